#include "core/layers/GisLayerVector.h"
#include "core/layers/commands/GisAddShapeCommand.h"
#include "core/layers/commands/GisDeleteShapeCommand.h"
#include "core/layers/commands/GisEditCommand.h"
#include "core/layers/commands/GisUpdateShapeAttributesCommand.h"
#include "core/layers/commands/GisUpdateShapeGeometryCommand.h"
#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapePolygon.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Layers::Commands::GisAddShapeCommand;
using Quillmere::Core::Layers::Commands::GisDeleteShapeCommand;
using Quillmere::Core::Layers::Commands::GisEditCommand;
using Quillmere::Core::Layers::Commands::GisUpdateShapeAttributesCommand;
using Quillmere::Core::Layers::Commands::GisUpdateShapeGeometryCommand;
using Quillmere::Core::Shapes::GisAttributes;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShape;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;

// A point whose tag attribute and x coordinate follow it through the edits.
std::unique_ptr<GisShapePoint> tagged(const QString& tag, double x)
{
    auto shape = std::make_unique<GisShapePoint>(x, 0);
    shape->attributes().insert("tag", tag);
    return shape;
}

// "tag@x" per row, with each shape's id checked against its row.
std::string state(const GisLayerVector& layer)
{
    QStringList rows;
    int row = 0;
    for (const GisShape* shape : layer.rawShapes()) {
        const auto* point = dynamic_cast<const GisShapePoint*>(shape);
        QString text = QStringLiteral("%1@%2")
                           .arg(shape->attributes().value("tag").toString())
                           .arg(point ? point->x() : -1);
        if (shape->id() != ++row)
            text += QStringLiteral("#%1").arg(shape->id());
        rows.append(text);
    }
    return rows.join(' ').toStdString();
}

// An open layer in an edit session holding a@1 b@2 c@3 (ids 1 to 3).
std::unique_ptr<GisLayerVector> editingLayer()
{
    auto layer = std::make_unique<GisLayerVector>(QString());
    layer->open();
    EXPECT_TRUE(layer->addShape(tagged("a", 1)));
    EXPECT_TRUE(layer->addShape(tagged("b", 2)));
    EXPECT_TRUE(layer->addShape(tagged("c", 3)));
    EXPECT_TRUE(layer->beginEdit());
    return layer;
}

enum class Op
{
    Add, // addShapeEdit of tagged(tag, x)
    Delete, // deleteShapeEdit(id)
    SetGeometry, // setShapeGeometryEdit(id, tagged(tag, x))
    SetAttributes, // setShapeAttributesEdit(id, {tag})
    Undo,
    Redo,
    RemoveDirectly, // removeShapeById(id), outside the history
    AddDirectly, // addShape(tagged(tag, x)), outside the history
    Rollback,
    Commit,
};

struct Step
{
    Op op;
    bool expected;
    int id = 0;
    const char* tag = "";
    double x = 0;
};

struct EditCase
{
    const char* name;
    std::vector<Step> steps;
    std::string finalState;
    bool canUndo;
    bool canRedo;
    bool editing;
    bool dirty;
    // Change of contentRevision over the steps.
    quint64 revisionDelta;
};

std::ostream& operator<<(std::ostream& os, const EditCase& c)
{
    return os << c.name;
}

bool run(GisLayerVector& layer, const Step& step)
{
    switch (step.op) {
    case Op::Add:
        return layer.addShapeEdit(tagged(step.tag, step.x));
    case Op::Delete:
        return layer.deleteShapeEdit(step.id);
    case Op::SetGeometry:
        return layer.setShapeGeometryEdit(step.id, tagged(step.tag, step.x));
    case Op::SetAttributes:
        return layer.setShapeAttributesEdit(step.id, { { "tag", QString(step.tag) } });
    case Op::Undo:
        return layer.undoEdit();
    case Op::Redo:
        return layer.redoEdit();
    case Op::RemoveDirectly:
        return layer.removeShapeById(step.id);
    case Op::AddDirectly:
        return layer.addShape(tagged(step.tag, step.x));
    case Op::Rollback:
        return layer.rollbackEdit();
    case Op::Commit:
        return layer.commitEdit();
    }
    return false;
}

class EditHistoryTest : public ::testing::TestWithParam<EditCase>
{
};

TEST_P(EditHistoryTest, StepsLeaveTheExpectedLayerAndHistory)
{
    const EditCase& c = GetParam();
    auto layer = editingLayer();
    const quint64 start = layer->contentRevision();
    for (size_t i = 0; i < c.steps.size(); ++i)
        EXPECT_EQ(run(*layer, c.steps[i]), c.steps[i].expected) << "step " << i;
    EXPECT_EQ(state(*layer), c.finalState);
    EXPECT_EQ(layer->canUndoEdit(), c.canUndo);
    EXPECT_EQ(layer->canRedoEdit(), c.canRedo);
    EXPECT_EQ(layer->isEditing(), c.editing);
    EXPECT_EQ(layer->isDirty(), c.dirty);
    EXPECT_EQ(layer->contentRevision() - start, c.revisionDelta);
}

// Revision: each change of the layer counts one, and refreshing the dirty
// state after a successful execute, undo or redo counts one more while
// something is left to undo.
INSTANTIATE_TEST_SUITE_P(Sequences, EditHistoryTest,
    ::testing::Values(
        EditCase { "AddUndoRedo", { { Op::Add, true, 0, "d", 4 }, { Op::Undo, true }, { Op::Redo, true } },
            "a@1 b@2 c@3 d@4", true, false, true, true, 2 + 1 + 2 },
        EditCase { "AddUndoLeavesTheLayerClean", { { Op::Add, true, 0, "d", 4 }, { Op::Undo, true } },
            "a@1 b@2 c@3", false, true, true, false, 2 + 1 },
        EditCase { "DeleteMiddleUndo", { { Op::Delete, true, 2 }, { Op::Undo, true } }, "a@1 b@2 c@3", false,
            true, true, false, 2 + 1 },
        EditCase { "DeleteUndoRedo", { { Op::Delete, true, 1 }, { Op::Undo, true }, { Op::Redo, true } },
            "b@2 c@3", true, false, true, true, 2 + 1 + 2 },
        EditCase { "NewEditAfterUndoEmptiesTheRedoStack",
            { { Op::Add, true, 0, "d", 4 }, { Op::Undo, true }, { Op::SetAttributes, true, 1, "z" },
                { Op::Redo, false } },
            "z@1 b@2 c@3", true, false, true, true, 2 + 1 + 2 },
        EditCase { "GeometryUpdateReplacesAttributesToo",
            { { Op::SetGeometry, true, 2, "g", 9 }, { Op::Undo, true }, { Op::Redo, true } }, "a@1 g@9 c@3",
            true, false, true, true, 2 + 1 + 2 },
        EditCase { "GeometryUpdateUndo", { { Op::SetGeometry, true, 3, "g", 9 }, { Op::Undo, true } },
            "a@1 b@2 c@3", false, true, true, false, 2 + 1 },
        EditCase { "AttributeUpdateUndoRedo",
            { { Op::SetAttributes, true, 3, "z" }, { Op::Undo, true }, { Op::Redo, true } }, "a@1 b@2 z@3",
            true, false, true, true, 2 + 1 + 2 },
        EditCase { "FailedEditsPushNothing",
            { { Op::SetAttributes, false, 9, "z" }, { Op::Delete, false, 0 },
                { Op::SetGeometry, false, 7, "g", 1 }, { Op::Undo, false }, { Op::Redo, false } },
            "a@1 b@2 c@3", false, false, true, false, 0 },
        EditCase { "InterleavedUndoAndRedo",
            { { Op::Add, true, 0, "d", 4 }, // a b c d
                { Op::Delete, true, 1 }, // b c d
                { Op::SetAttributes, true, 2, "y" }, // b y d
                { Op::Undo, true }, // b c d
                { Op::Undo, true }, // a b c d
                { Op::Redo, true }, // b c d
                { Op::SetGeometry, true, 3, "g", 7 }, // b c g, redo stack emptied
                { Op::Redo, false }, { Op::Undo, true }, // b c d
                { Op::Undo, true }, // a b c d
                { Op::Redo, true } }, // b c d
            "b@2 c@3 d@4", true, true, true, true, 10 * 2 },
        EditCase { "UndoOfAnAddWhoseShapeWasRemovedDirectlyFailsAndStays",
            { { Op::Add, true, 0, "d", 4 }, { Op::RemoveDirectly, true, 4 }, { Op::Undo, false } },
            "a@1 b@2 c@3", true, false, true, true, 2 + 1 },
        // Regression: a delete whose row no longer exists used to hand its shape
        // to the layer, which destroyed it; the feature was lost for good.
        EditCase { "DeleteUndoKeepsTheShapeWhenTheRowIsGone",
            { { Op::Delete, true, 3 }, { Op::RemoveDirectly, true, 1 }, { Op::Undo, false },
                { Op::Undo, false }, { Op::AddDirectly, true, 0, "x", 5 }, { Op::Undo, true } },
            "b@2 x@5 c@3", false, true, true, false, 2 + 1 + 1 + 1 },
        // Regression: the same for an add redone after the layer shrank.
        EditCase { "AddRedoKeepsTheShapeWhenTheRowIsGone",
            { { Op::Add, true, 0, "d", 4 }, { Op::Undo, true }, { Op::RemoveDirectly, true, 1 },
                { Op::Redo, false }, { Op::Redo, false }, { Op::AddDirectly, true, 0, "x", 5 },
                { Op::Redo, true } },
            "b@2 c@3 x@5 d@4", true, false, true, true, 2 + 1 + 1 + 1 + 2 },
        EditCase { "RollbackRestoresTheStartOfTheSession",
            { { Op::Add, true, 0, "d", 4 }, { Op::Delete, true, 2 }, { Op::SetAttributes, true, 1, "z" },
                { Op::SetGeometry, true, 2, "g", 8 }, { Op::Undo, true }, { Op::Rollback, true } },
            "a@1 b@2 c@3", false, false, false, false, 4 * 2 + 2 + (2 + 2 + 1) },
        EditCase { "RollbackStopsAtACommandThatCannotBeUndone",
            { { Op::Add, true, 0, "d", 4 }, { Op::RemoveDirectly, true, 4 },
                { Op::SetAttributes, true, 1, "z" }, { Op::Rollback, false } },
            "a@1 b@2 c@3", true, true, true, true, 2 + 1 + 2 + 2 },
        EditCase { "CommitKeepsTheChangesAndEmptiesTheHistory",
            { { Op::Add, true, 0, "d", 4 }, { Op::Undo, true }, { Op::Add, true, 0, "e", 5 },
                { Op::Commit, true } },
            "a@1 b@2 c@3 e@5", false, false, false, false, 2 + 1 + 2 }),
    [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

TEST(GisLayerVectorEditTest, EntryPointsOutsideASessionChangeNothing)
{
    GisLayerVector layer { QString() };
    layer.open();
    ASSERT_TRUE(layer.addShape(tagged("a", 1)));
    const quint64 revision = layer.contentRevision();
    EXPECT_FALSE(layer.addShapeEdit(tagged("b", 2)));
    EXPECT_FALSE(layer.addShapeEdit(tagged("b", 2), { { "tag", "c" } }));
    EXPECT_FALSE(layer.deleteShapeEdit(1));
    EXPECT_FALSE(layer.setShapeAttributesEdit(1, {}));
    EXPECT_FALSE(layer.setShapeGeometryEdit(1, tagged("g", 3)));
    EXPECT_FALSE(layer.executeEditCommand(std::make_unique<GisDeleteShapeCommand>(1)));
    EXPECT_FALSE(layer.undoEdit());
    EXPECT_FALSE(layer.redoEdit());
    EXPECT_EQ(state(layer), "a@1");
    EXPECT_EQ(layer.contentRevision(), revision);
}

TEST(GisLayerVectorEditTest, NullArgumentsAreRejected)
{
    auto layer = editingLayer();
    EXPECT_FALSE(layer->executeEditCommand(nullptr));
    EXPECT_FALSE(layer->addShapeEdit(nullptr));
    EXPECT_FALSE(layer->addShapeEdit(nullptr, { { "tag", "x" } }));
    EXPECT_FALSE(layer->setShapeGeometryEdit(1, nullptr));
    EXPECT_FALSE(layer->canUndoEdit());
    EXPECT_FALSE(layer->isDirty());
}

TEST(GisLayerVectorEditTest, AddWithAttributesReplacesTheShapesHash)
{
    auto layer = editingLayer();
    auto shape = tagged("lost", 4);
    shape->attributes().insert("other", 1);
    ASSERT_TRUE(layer->addShapeEdit(std::move(shape), { { "tag", "d" } }));
    EXPECT_EQ(layer->getShape(4)->attributes(), GisAttributes({ { "tag", "d" } }));
}

TEST(GisLayerVectorEditTest, AddGoesToTheEndAndComesBackInItsRow)
{
    auto layer = editingLayer();
    ASSERT_TRUE(layer->addShapeEdit(tagged("d", 4)));
    ASSERT_TRUE(layer->undoEdit());
    ASSERT_TRUE(layer->redoEdit());
    EXPECT_EQ(layer->getShape(4)->attributes().value("tag"), "d");
    EXPECT_EQ(layer->indexOfShapeId(4), 3);
    EXPECT_FALSE(layer->canRedoEdit());
    // The re-inserted shape is found by the queries again.
    EXPECT_EQ(layer->findShapeAt(GisShapePoint(4, 0), 0.1), layer->getShape(4));
}

TEST(GisLayerVectorEditTest, CommandsRunDirectlyAndKeepWhatUndoNeeds)
{
    GisLayerVector layer { QString() };
    ASSERT_TRUE(layer.addShape(tagged("a", 1)));
    ASSERT_TRUE(layer.addShape(tagged("b", 2)));
    const GisShape* original = layer.getShape(2);

    GisUpdateShapeGeometryCommand geometry(2, tagged("g", 9));
    EXPECT_EQ(geometry.text(), "Update shape geometry");
    ASSERT_TRUE(geometry.redo(layer));
    // The layer holds a clone, never the prototype.
    EXPECT_NE(layer.getShape(2), geometry.newGeometry());
    EXPECT_EQ(geometry.oldGeometry(), original);
    ASSERT_TRUE(geometry.undo(layer));
    EXPECT_EQ(state(layer), "a@1 b@2");
    EXPECT_NE(layer.getShape(2), original); // a clone of the original came back
    ASSERT_TRUE(geometry.redo(layer));
    EXPECT_EQ(state(layer), "a@1 g@9");
    EXPECT_EQ(geometry.oldGeometry(), original); // still the first replaced shape

    GisUpdateShapeAttributesCommand attributes(1, { { "tag", "z" } });
    EXPECT_EQ(attributes.text(), "Update shape attributes");
    EXPECT_FALSE(attributes.undo(layer)); // nothing captured yet
    ASSERT_TRUE(attributes.redo(layer));
    EXPECT_TRUE(attributes.oldAttributesCaptured());
    ASSERT_TRUE(attributes.redo(layer)); // the hash of the first redo is kept
    EXPECT_EQ(attributes.oldAttributes().value("tag"), "a");
    ASSERT_TRUE(attributes.undo(layer));
    EXPECT_EQ(state(layer), "a@1 g@9");

    GisAddShapeCommand add(tagged("d", 4));
    EXPECT_EQ(add.text(), "Add shape");
    EXPECT_EQ(add.row(), -1);
    ASSERT_TRUE(add.redo(layer));
    EXPECT_EQ(add.row(), 2);
    EXPECT_EQ(add.shapeId(), 3);
    EXPECT_EQ(add.shape(), nullptr);
    EXPECT_FALSE(add.redo(layer)); // nothing held while the shape is in the layer

    GisDeleteShapeCommand remove(1);
    EXPECT_EQ(remove.text(), "Delete shape");
    EXPECT_FALSE(remove.undo(layer)); // nothing held yet
    ASSERT_TRUE(remove.redo(layer));
    EXPECT_EQ(remove.row(), 0);
    ASSERT_NE(remove.removedShape(), nullptr);
    EXPECT_EQ(state(layer), "g@9 d@4");

    // The base command has an empty text.
    struct NoOp : GisEditCommand
    {
        bool redo(GisLayerVector&) override { return true; }
        bool undo(GisLayerVector&) override { return true; }
    };
    EXPECT_TRUE(NoOp().text().isEmpty());
}

TEST(GisLayerVectorEditTest, GeometryOfAnotherTypeIsRefusedInATypedLayer)
{
    auto layer = editingLayer();
    auto polygon = std::make_unique<GisShapePolygon>();
    polygon->parts().append({ GisShapePoint(0, 0), GisShapePoint(1, 0), GisShapePoint(0, 1) });
    EXPECT_FALSE(layer->setShapeGeometryEdit(1, std::move(polygon)));
    EXPECT_FALSE(layer->canUndoEdit());
    EXPECT_EQ(state(*layer), "a@1 b@2 c@3");
}

TEST(GisLayerVectorEditTest, ClosingEndsTheSessionAndTheNextOneStartsWithoutHistory)
{
    auto layer = editingLayer();
    ASSERT_TRUE(layer->addShapeEdit(tagged("d", 4)));
    ASSERT_TRUE(layer->undoEdit());
    ASSERT_TRUE(layer->addShapeEdit(tagged("e", 5)));
    layer->close();
    EXPECT_FALSE(layer->isEditing());
    EXPECT_FALSE(layer->canUndoEdit());
    layer->open();
    ASSERT_TRUE(layer->beginEdit());
    EXPECT_FALSE(layer->canUndoEdit());
    EXPECT_FALSE(layer->canRedoEdit());
    EXPECT_EQ(state(*layer), "a@1 b@2 c@3 e@5");
}

TEST(GisLayerVectorEditTest, RefreshAndClearOnlyActOnTheDirtyFlag)
{
    auto layer = editingLayer();
    ASSERT_TRUE(layer->addShapeEdit(tagged("d", 4)));
    const quint64 revision = layer->contentRevision();
    layer->refreshEditDirtyState();
    EXPECT_TRUE(layer->isDirty());
    EXPECT_EQ(layer->contentRevision(), revision + 1);
    layer->clearEditHistory();
    EXPECT_FALSE(layer->isDirty());
    EXPECT_FALSE(layer->canUndoEdit());
    EXPECT_EQ(state(*layer), "a@1 b@2 c@3 d@4");
    layer->refreshEditDirtyState();
    EXPECT_FALSE(layer->isDirty());
    EXPECT_EQ(layer->contentRevision(), revision + 1);

    GisLayerVector closed { QString() };
    closed.refreshEditDirtyState(); // outside a session: nothing
    EXPECT_EQ(closed.contentRevision(), 0u);
}

} // namespace

// Shape ids are rows + 1: adds in a session number only the new shape, so
// n adds write n ids, not n²/2; inserts in the middle, deletes, undo and
// redo renumber the rows they move, and every id still finds its shape.
// The oracle is a list of the tags in row order.
TEST(GisLayerVectorEditTest, AddsDoNotRenumberTheOtherShapes)
{
    for (const int count : { 2000, 20000 }) {
        SCOPED_TRACE(count);
        auto layer = std::make_unique<GisLayerVector>(QString());
        layer->open();
        ASSERT_TRUE(layer->beginEdit());
        std::vector<QString> rows;
        for (int i = 0; i + 1 < count; ++i) {
            ASSERT_TRUE(layer->addShapeEdit(tagged(QString::number(i), i)));
            rows.push_back(QString::number(i));
        }
        // The ids an append writes: every shape's id is marked, then one
        // more shape is added.
        for (GisShape* shape : layer->rawShapes())
            shape->setId(-shape->id());
        ASSERT_TRUE(layer->addShapeEdit(tagged(QString::number(count - 1), count - 1)));
        rows.push_back(QString::number(count - 1));
        const QList<GisShape*> added = layer->rawShapes();
        EXPECT_EQ(std::count_if(
                      added.cbegin(), added.cend(), [](const GisShape* shape) { return shape->id() > 0; }),
            1)
            << "ids written by one append";
        for (GisShape* shape : added)
            shape->setId(std::abs(shape->id()));

        const auto expectRows = [&](const char* step) {
            SCOPED_TRACE(step);
            ASSERT_EQ(layer->count(), int(rows.size()));
            const QList<GisShape*> shapes = layer->rawShapes();
            for (int row = 0; row < int(rows.size()); row += 97) {
                EXPECT_EQ(shapes.at(row)->id(), row + 1);
                EXPECT_EQ(shapes.at(row)->attributes().value("tag").toString(), rows[std::size_t(row)]);
                EXPECT_EQ(layer->getShape(row + 1), shapes.at(row));
                EXPECT_EQ(layer->indexOfShapeId(row + 1), row);
            }
            const int last = int(rows.size());
            EXPECT_EQ(shapes.at(last - 1)->id(), last);
            EXPECT_EQ(layer->getShape(last), shapes.at(last - 1));
            EXPECT_EQ(layer->getShape(last + 1), nullptr);
            EXPECT_EQ(layer->getShape(0), nullptr);
        };
        expectRows("appended");

        // A delete in the middle moves the rows after it down by one.
        const int middle = count / 2;
        ASSERT_TRUE(layer->deleteShapeEdit(middle + 1));
        rows.erase(rows.begin() + middle);
        expectRows("deleted in the middle");
        // Its undo puts the shape back in its row.
        ASSERT_TRUE(layer->undoEdit());
        rows.insert(rows.begin() + middle, QString::number(middle));
        expectRows("delete undone");
        // The last add undone and redone: the shape leaves and comes back last.
        ASSERT_TRUE(layer->undoEdit());
        rows.pop_back();
        expectRows("last add undone");
        ASSERT_TRUE(layer->redoEdit());
        rows.push_back(QString::number(count - 1));
        expectRows("last add redone");
        // An insert in front of every row moves them all up.
        ASSERT_TRUE(layer->insertShapeAt(0, tagged(QStringLiteral("front"), -1)));
        rows.insert(rows.begin(), QStringLiteral("front"));
        expectRows("inserted in front");
    }
}
