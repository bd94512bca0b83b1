/*
 * Drives feature editing through the viewer on in-memory layers of squares: deleting, moving,
 * replacing attributes, undoing and rolling back, by direct calls and by simulated mouse input.
 * Each test builds its own viewer, hands it layers, opens an edit session with beginEditLayer,
 * selects shapes as hits and then runs the edit. The checks compare three things that have to
 * agree afterwards: the geometry in the layer, the hits left in the selection and what the undo
 * stack can take back. Shape ids are row positions starting at 1, so a delete renumbers the shapes
 * above it; layer indexes start at 0 with the newest layer on top.
 */
#include "EditingTestSupport.h"
#include "core/coordinate_systems/CoordinateSystemFactory.h"
#include "core/shapes/GisShapePolygon.h"
#include "viewer/GisViewerTestAccess.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <gtest/gtest.h>

using Quillmere::Core::CoordinateSystems::CoordinateSystemFactory;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::GisViewerTool;
using namespace Quillmere::Tests::Viewer::Editing;

namespace {

// Spaces the corners 10 apart along y = 0, so a square's x tells which one it was even after its
// id changed: in corners(6) the shape with id 4 starts at x = 30.
QList<GisShapePoint> corners(int count)
{
    QList<GisShapePoint> result;
    for (int i = 0; i < count; ++i)
        result.append(GisShapePoint(10.0 * i, 0));
    return result;
}

// The lower-left corners of the layer's squares, by x, in row order.
QList<double> cornerXs(const GisLayerVector& layer)
{
    // Ids run from 1 to count() inclusive, so the list index is id - 1. Comparing the whole list
    // shows in one check which squares are left and in what order.
    QList<double> result;
    for (int id = 1; id <= layer.count(); ++id)
        result << firstVertex(layer, id).x();
    return result;
}

// Delivers one left-to-right step of a gesture. `button` is the button that caused the event and
// `buttons` those held once it happened, so a release passes the left button with no buttons held,
// and a move passes no button with the left one held.
void sendMouse(GisViewer& viewer, QEvent::Type type, const QPointF& position, Qt::MouseButton button,
    Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // sendEvent runs the handler before it returns and does not take ownership, so the event can
    // live on the stack and a test can read the viewer's state right after the call.
    QMouseEvent event(type, position, viewer.mapToGlobal(position), button, buttons, modifiers);
    QCoreApplication::sendEvent(&viewer, &event);
}

void click(GisViewer& viewer, const QPointF& at, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    sendMouse(viewer, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, modifiers);
    sendMouse(viewer, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, modifiers);
}

// Sends a single move straight to the end point, then releases there. The tool gets no
// intermediate positions, so the whole offset comes from `from` and `to`.
void drag(GisViewer& viewer, const QPointF& from, const QPointF& to)
{
    sendMouse(viewer, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    sendMouse(viewer, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    sendMouse(viewer, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

} // namespace

// Two editing layers each hold a shape with id 1; the selection names the
// first one's, and the list changes under it before the edit.
TEST(EditFeatures, EditsFollowTheSelectedLayerAfterTheListChanged)
{
    // Runs the same list changes for a delete and for a move, with a fresh viewer each time
    // because either edit alters the layers.
    for (const bool deleting : { true, false }) {
        SCOPED_TRACE(deleting ? "delete" : "move");
        GisViewer viewer;
        GisLayerVector* other = addOwned(viewer, squaresLayer(QStringLiteral("other"), corners(1)));
        GisLayerVector* selected = addOwned(viewer, squaresLayer(QStringLiteral("selected"), corners(1)));
        ASSERT_TRUE(viewer.beginEditLayer(0));
        ASSERT_TRUE(viewer.beginEditLayer(1));
        selectShape(viewer, selected, 1);
        // The hit records index 0 here. The list then goes from selected, other to other, selected
        // and finally to top, other, selected, so the recorded index ends up naming `top`, which
        // is also being edited and also has a shape 1. Only following the hit's layer pointer
        // reaches the right square.
        ASSERT_EQ(viewer.selectedFeatures().at(0).layerIndex, 0);
        ASSERT_TRUE(viewer.moveLayer(0, 1));
        // A third editing layer with a shape 1 on top shifts both again.
        GisLayerVector* top = addOwned(viewer, squaresLayer(QStringLiteral("top"), corners(1)));
        ASSERT_TRUE(viewer.beginEditLayer(0));
        ASSERT_TRUE(viewer.canEditSelectedFeatures());

        LayerSignalLog state(viewer, &GisViewer::layerEditStateChanged);
        if (deleting) {
            EXPECT_TRUE(viewer.deleteSelectedFeaturesFromEditLayer());
            EXPECT_EQ(selected->count(), 0);
            EXPECT_EQ(viewer.selectedFeatureCount(), 0);
        } else {
            EXPECT_TRUE(viewer.moveSelectedFeaturesInEditLayer(100, 0));
            EXPECT_EQ(firstVertex(*selected, 1).x(), 100);
            ASSERT_EQ(viewer.selectedFeatureCount(), 1);
            EXPECT_EQ(viewer.selectedFeatures().at(0).layer, selected);
            EXPECT_EQ(viewer.selectedFeatures().at(0).shape, selected->getShape(1));
        }
        // One signal, for the edited layer alone: the layer now standing at the recorded index
        // must not be announced.
        EXPECT_EQ(state.layers(), QList<Quillmere::Core::Layers::GisLayer*>({ selected }));
        // All three layers are in an edit session, so an edit sent to the wrong one would succeed
        // there. The count, the corner and the empty undo stack would each give it away.
        for (GisLayerVector* untouched : { other, top }) {
            EXPECT_EQ(untouched->count(), 1);
            EXPECT_EQ(firstVertex(*untouched, 1).x(), 0);
            EXPECT_FALSE(untouched->canUndoEdit());
        }
    }
}

// Covers deletes of several shapes in one layer, where each delete shifts the ids above it, and
// the refusals for an empty selection, an unknown id and an unknown layer index.
TEST(EditFeatures, SelectionDeletesHighestIdsFirstAndEmptySelectionsChangeNothing)
{
    GisViewer viewer;
    GisLayerVector* layer = addOwned(viewer, squaresLayer(QStringLiteral("six"), corners(6)));
    ASSERT_TRUE(viewer.beginEditLayer(0));

    // An unchanged generation shows that the refused calls did not disturb the renderer, which
    // their return value alone would not tell.
    const int generation = GisViewerTestAccess::renderGeneration(viewer);
    EXPECT_FALSE(viewer.deleteSelectedFeaturesFromEditLayer());
    EXPECT_FALSE(viewer.moveSelectedFeaturesInEditLayer(1, 1));
    EXPECT_EQ(GisViewerTestAccess::renderGeneration(viewer), generation);

    // Selected out of order on purpose. Deleting 2, 5, 3 as listed would remove x = 10, then x =
    // 50 (the old 6, now 5), then x = 30. Going 5, 3, 2 removes x = 40, 20 and 10, the squares
    // that were selected, and leaves 0, 30 and 50.
    for (const int id : { 2, 5, 3 }) {
        auto* shape = layer->getShape(id);
        viewer.addSelectedFeature(viewer.createHitTestResult(layer, shape, 0, shape->extent().center()));
    }
    ASSERT_EQ(viewer.selectedFeatureCount(), 3);
    EXPECT_TRUE(viewer.deleteSelectedFeaturesFromEditLayer());
    EXPECT_EQ(cornerXs(*layer), QList<double>({ 0, 30, 50 }));
    // One undo per deleted shape, the last deleted (id 2) back first.
    ASSERT_TRUE(viewer.undoEditLayer(0));
    EXPECT_EQ(cornerXs(*layer), QList<double>({ 0, 10, 30, 50 }));
    // The next two undos bring back ids 3 and 5, the reverse of the delete order, so each shape
    // returns to the row it had when it was deleted.
    ASSERT_TRUE(viewer.undoEditLayer(0));
    ASSERT_TRUE(viewer.undoEditLayer(0));
    EXPECT_EQ(cornerXs(*layer), QList<double>({ 0, 10, 20, 30, 40, 50 }));

    // Deleting by id; ids above it move down and a hit on them goes.
    selectShape(viewer, layer, 6);
    EXPECT_TRUE(viewer.deleteShapeFromEditLayer(0, 2));
    EXPECT_EQ(cornerXs(*layer), QList<double>({ 0, 20, 30, 40, 50 }));
    EXPECT_EQ(viewer.selectedFeatureCount(), 0);
    // The layer has five squares and the viewer one layer, so id 99 and layer index 3 name
    // nothing; both calls return false.
    EXPECT_FALSE(viewer.deleteShapeFromEditLayer(0, 99));
    EXPECT_FALSE(viewer.deleteShapeFromEditLayer(3, 1));
}

// Setting attributes swaps the whole hash instead of merging into it, and a single undo brings the
// whole old hash back.
TEST(EditFeatures, AttributeHashReplacesTheShapesWhole)
{
    GisViewer viewer;
    GisLayerVector* layer = addOwned(viewer, squaresLayer(QStringLiteral("a"), corners(1)));
    // Written straight to the shape before the session opens, so it is the state the undo has to
    // restore and not an edit itself.
    layer->getShape(1)->attributes() = Quillmere::Core::Shapes::GisAttributes(
        { { QStringLiteral("name"), QStringLiteral("x") }, { QStringLiteral("keep"), 1 } });
    const int generation = GisViewerTestAccess::renderGeneration(viewer);
    // Not editing: refused before the renderer is disturbed.
    EXPECT_FALSE(
        viewer.setShapeAttributesInEditLayer(0, 1, { { QStringLiteral("name"), QStringLiteral("y") } }));
    EXPECT_EQ(GisViewerTestAccess::renderGeneration(viewer), generation);

    ASSERT_TRUE(viewer.beginEditLayer(0));
    // 2^53 + 1 is 9007199254740993, the first positive whole number a double cannot hold; a detour
    // through a double would give 9007199254740992.
    const qlonglong big = (qlonglong(1) << 53) + 1;
    EXPECT_TRUE(viewer.setShapeAttributesInEditLayer(0, 1, { { QStringLiteral("osm_id"), big } }));
    const auto attributes = layer->getShape(1)->attributes();
    // A size of 1 means that both `name` and `keep` are gone; a merge would have left three
    // entries.
    EXPECT_EQ(attributes.size(), 1);
    EXPECT_EQ(attributes.value(QStringLiteral("osm_id")).toLongLong(), big);
    EXPECT_FALSE(viewer.setShapeAttributesInEditLayer(0, 2, { { QStringLiteral("a"), 1 } }));
    // The refused call for shape 2 must not have left a command on the stack, or this one undo
    // would not reach the old attributes.
    EXPECT_TRUE(viewer.undoEditLayer(0));
    EXPECT_EQ(layer->getShape(1)->attributes().value(QStringLiteral("name")).toString(), QStringLiteral("x"));
}

TEST(EditFeatures, MovesTranslateEveryVertexAndRebuildTheSelection)
{
    GisViewer viewer;
    GisLayerVector* layer = addOwned(viewer, squaresLayer(QStringLiteral("a"), corners(2)));
    ASSERT_TRUE(viewer.beginEditLayer(0));
    selectShape(viewer, layer, 1);
    auto* second = layer->getShape(2);
    viewer.addSelectedFeature(viewer.createHitTestResult(layer, second, 0, second->extent().center()));

    // A zero move does nothing and succeeds.
    EXPECT_TRUE(viewer.moveSelectedFeaturesInEditLayer(1e-13, -1e-13));
    // Unlike a move with an empty selection, which returns false, an offset this small returns
    // true but records no command, so there is nothing to undo.
    EXPECT_FALSE(layer->canUndoEdit());

    LayerSignalLog state(viewer, &GisViewer::layerEditStateChanged);
    EXPECT_TRUE(viewer.moveSelectedFeaturesInEditLayer(2.5, -1));
    // Two shapes move, yet the layer is announced once for the whole call.
    EXPECT_EQ(state.size(), 1);
    for (int id : { 1, 2 }) {
        const auto* polygon = dynamic_cast<const GisShapePolygon*>(layer->getShape(id));
        ASSERT_NE(polygon, nullptr);
        const auto& ring = polygon->parts().at(0);
        // The corners started at x = 0 and 10, so they are expected at 2.5 and 12.5. The
        // comparisons with the last vertex check that the ring is still closed: translating the
        // first point but not its repeat at the end would open it.
        EXPECT_EQ(ring.constFirst().x(), 10.0 * (id - 1) + 2.5);
        EXPECT_EQ(ring.constFirst().y(), -1);
        EXPECT_EQ(ring.constFirst().x(), ring.constLast().x());
        EXPECT_EQ(ring.constFirst().y(), ring.constLast().y());
    }
    const auto selection = viewer.selectedFeatures();
    ASSERT_EQ(selection.size(), 2);
    // The hits are in the order they were selected and point at the shapes the layer holds now, so
    // a following move starts from the new geometry.
    EXPECT_EQ(selection.at(0).shape, layer->getShape(1));
    EXPECT_EQ(selection.at(1).shape, layer->getShape(2));
    // Two commands, undone one at a time.
    EXPECT_TRUE(viewer.undoEditLayer(0));
    EXPECT_TRUE(viewer.undoEditLayer(0));
    EXPECT_EQ(firstVertex(*layer, 1).x(), 0);
    EXPECT_FALSE(viewer.canUndoEditLayer(0));
}

// The drag is measured in the view; a layer in degrees under a view in
// metres moves by the same distance on the ground, vertex by vertex.
TEST(EditFeatures, MoveOfALayerInAnotherSystemIsMeasuredInTheView)
{
    GisViewer viewer;
    auto owned = squaresLayer(QStringLiteral("degrees"), { GisShapePoint(0, 0) });
    owned->setCoordinateSystem(CoordinateSystemFactory::fromEpsg(4326));
    GisLayerVector* layer = addOwned(viewer, std::move(owned));
    viewer.setCoordinateSystem(CoordinateSystemFactory::fromEpsg(3857));
    ASSERT_EQ(viewer.coordinateSystem()->epsgCode(), 3857);
    ASSERT_TRUE(viewer.beginEditLayer(0));
    selectShape(viewer, layer, 1);

    // Takes the square's upper right corner, vertex 2 of the ring, into view coordinates before
    // the move, to be compared with the same vertex afterwards.
    const GisShapePoint before = viewer.projectPoint(GisShapePoint(1, 1), layer);
    ASSERT_TRUE(viewer.moveSelectedFeaturesInEditLayer(111319.49079327357, 0));
    const auto* polygon = dynamic_cast<const GisShapePolygon*>(layer->getShape(1));
    ASSERT_NE(polygon, nullptr);
    const auto& ring = polygon->parts().at(0);
    // One degree of longitude at the equator, in degrees again.
    EXPECT_NEAR(ring.at(0).x(), 1.0, 1e-9);
    EXPECT_NEAR(ring.at(0).y(), 0.0, 1e-9);
    // Web Mercator's x is linear in longitude, so the same shift in metres is one degree at
    // latitude 1 too: (1, 1) becomes (2, 1).
    EXPECT_NEAR(ring.at(2).x(), 2.0, 1e-9);
    EXPECT_NEAR(ring.at(2).y(), 1.0, 1e-9);
    const GisShapePoint after = viewer.projectPoint(ring.at(2), layer);
    EXPECT_NEAR(after.x() - before.x(), 111319.49079327357, 1e-6);
    EXPECT_NEAR(after.y(), before.y(), 1e-6);
}

// Goes through the mouse handlers: a press without a session, a press that hardly moves, and a
// real drag, each starting on the same square.
TEST(EditFeatures, MoveToolDragsTheFeatureUnderThePress)
{
    GisViewer viewer;
    // 400 pixels over the 100 units set below make 4 pixels a unit, so a 40 pixel drag is 10
    // units.
    viewer.resize(400, 400);
    GisLayerVector* layer = addOwned(viewer, squaresLayer(QStringLiteral("a"), { GisShapePoint(40, 40) }));
    viewer.setViewExtent(GisExtent(0, 0, 100, 100));
    viewer.setActiveTool(GisViewerTool::MoveFeature);

    // Not editing: the press explains, nothing moves.
    const QPointF onSquare = viewer.worldToScreen(GisShapePoint(40.5, 40.5));
    drag(viewer, onSquare, onSquare + QPointF(40, 0));
    EXPECT_EQ(viewer.extraInfoText(), QStringLiteral("Select an editable in-memory feature to move"));
    EXPECT_EQ(firstVertex(*layer, 1).x(), 40);

    ASSERT_TRUE(viewer.beginEditLayer(0));
    // Empties the selection so that the hit counted after the click can only come from that click.
    viewer.clearSelectedFeatures();
    // A click (within 2 pixels) selects and moves nothing.
    drag(viewer, onSquare, onSquare + QPointF(1, 1));
    EXPECT_EQ(viewer.selectedFeatureCount(), 1);
    EXPECT_FALSE(layer->canUndoEdit());

    // Both ends are converted before the drag and the expected offset is their difference. Screen
    // y runs downwards, so -20 pixels raises the square by 5 units.
    const GisShapePoint start = viewer.screenToWorld(onSquare);
    const GisShapePoint end = viewer.screenToWorld(onSquare + QPointF(40, -20));
    drag(viewer, onSquare, onSquare + QPointF(40, -20));
    EXPECT_EQ(viewer.extraInfoText(), QStringLiteral("Feature moved"));
    EXPECT_DOUBLE_EQ(firstVertex(*layer, 1).x(), 40 + end.x() - start.x());
    EXPECT_DOUBLE_EQ(firstVertex(*layer, 1).y(), 40 + end.y() - start.y());
    EXPECT_EQ(viewer.selectedFeatures().value(0).shape, layer->getShape(1));
}

// Two of three squares selected by a click and a Shift+click, as a user
// selects them; a move drag from either of them, or from empty ground, moves
// both by the same offset, while one from the third square moves it alone.
TEST(EditFeatures, MoveToolDragsEverySelectedFeatureFromAnyOfThem)
{
    // A press on a selected square or on empty ground keeps the selection, while a press on an
    // unselected square replaces it before the move, which is why the last row expects only id 3.
    const struct
    {
        const char* name;
        GisShapePoint pressed; // world point under the press
        QList<int> selection; // ids selected after the drag, in order
        QList<bool> moved; // by square id - 1
    } rows[] = {
        { "from the first selected square", GisShapePoint(40.5, 40.5), { 1, 2 }, { true, true, false } },
        { "from the second selected square", GisShapePoint(60.5, 40.5), { 1, 2 }, { true, true, false } },
        { "from empty ground", GisShapePoint(50, 70), { 1, 2 }, { true, true, false } },
        { "from the unselected square", GisShapePoint(80.5, 40.5), { 3 }, { false, false, true } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        GisViewer viewer;
        viewer.resize(400, 400);
        GisLayerVector* layer = addOwned(viewer,
            squaresLayer(QStringLiteral("a"),
                { GisShapePoint(40, 40), GisShapePoint(60, 40), GisShapePoint(80, 40) }));
        viewer.setViewExtent(GisExtent(0, 0, 100, 100));
        ASSERT_TRUE(viewer.beginEditLayer(0));
        // The clicks need the Select tool; the switch to MoveFeature afterwards has to keep both
        // hits for the drag to move them.
        viewer.setActiveTool(GisViewerTool::Select);
        click(viewer, viewer.worldToScreen(GisShapePoint(40.5, 40.5)));
        click(viewer, viewer.worldToScreen(GisShapePoint(60.5, 40.5)), Qt::ShiftModifier);
        ASSERT_EQ(viewer.selectedFeatureCount(), 2);

        // 40 pixels right and 20 up are 10 units east and 5 north.
        viewer.setActiveTool(GisViewerTool::MoveFeature);
        const QPointF from = viewer.worldToScreen(row.pressed);
        drag(viewer, from, from + QPointF(40, -20));
        EXPECT_EQ(viewer.extraInfoText(), QStringLiteral("Feature moved"));

        QList<int> selected;
        for (const auto& hit : viewer.selectedFeatures())
            selected << hit.shape->id();
        EXPECT_EQ(selected, row.selection);
        for (int id = 1; id <= 3; ++id) {
            SCOPED_TRACE(id);
            const GisShapePoint corner = firstVertex(*layer, id);
            // Gives the starting corners 40, 60 and 80 for ids 1, 2 and 3. Squares that should
            // stay are checked as well, so a drag that moved too much fails too.
            const double x = 20.0 + 20.0 * id;
            EXPECT_DOUBLE_EQ(corner.x(), row.moved.at(id - 1) ? x + 10 : x);
            EXPECT_DOUBLE_EQ(corner.y(), row.moved.at(id - 1) ? 45 : 40);
        }
    }
}

// An undo or rollback that takes an added shape out of the layer takes its
// hit out of the selection too, so nothing reads the shape through it later.
TEST(EditFeatures, HitsOnShapesAnEditDroppedLeaveTheSelection)
{
    // The added polygon is the session's only edit, so one undo and a full rollback must leave the
    // same layer and the same selection.
    for (const bool rollback : { false, true }) {
        SCOPED_TRACE(rollback ? "rollback" : "undo");
        GisViewer viewer;
        GisLayerVector* layer = addOwned(viewer, squaresLayer(QStringLiteral("a"), corners(1)));
        ASSERT_TRUE(viewer.beginEditLayer(0));
        ASSERT_TRUE(viewer.addPolygonToEditLayer(
            0, { GisShapePoint(5, 5), GisShapePoint(6, 5), GisShapePoint(6, 6) }));
        selectShape(viewer, layer, 1);
        auto* added = layer->getShape(2);
        viewer.addSelectedFeature(viewer.createHitTestResult(layer, added, 0, added->extent().center()));
        QList<int> counts;
        // Declared after `counts` and so destroyed before it, which cuts the connection while the
        // list the lambda writes to still exists.
        QObject context;
        QObject::connect(
            &viewer, &GisViewer::selectionChanged, &context, [&counts](int count) { counts << count; });
        ASSERT_TRUE(rollback ? viewer.rollbackEditLayer(0) : viewer.undoEditLayer(0));
        // Connected after both shapes were selected, so the list holds only what the undo or
        // rollback sent: one signal, with one hit left.
        EXPECT_EQ(counts, QList<int>({ 1 }));
        ASSERT_EQ(viewer.selectedFeatureCount(), 1);
        EXPECT_EQ(viewer.selectedFeatures().at(0).shape, layer->getShape(1));
        EXPECT_EQ(viewer.selectedFeaturesExtent().xMin(), 0);
    }
}
