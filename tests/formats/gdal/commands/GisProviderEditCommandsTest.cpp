// Pending edits of dataset features and their three undo commands: scripted
// sequences of edits, undos and redos with the three tables checked after
// every step, the refusals (which push nothing), the attribute-value cache,
// rollback, and the snapshot that readers on other threads hold.

#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapePolyline.h"
#include "formats/gdal/GisLayerGdalVector.h"
#include "formats/gdal/VectorTestSupport.h"
#include "formats/gdal/commands/GisDeleteProviderFeatureCommand.h"
#include "formats/gdal/commands/GisUpdateProviderFeatureAttributesCommand.h"
#include "formats/gdal/commands/GisUpdateProviderFeatureGeometryCommand.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>

namespace {

using namespace Quillmere::Formats::Common::Gdal;
using namespace Quillmere::Formats::Common::Gdal::Commands;
using namespace Quillmere::Tests;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisAttributes;
using Quillmere::Core::Shapes::GisShape;
using Quillmere::Core::Shapes::GisShapePoint;

// Four points with NAME "p0".."p3" and other = 10, 11, 12, 13.
class ProviderEdits : public ::testing::Test
{
protected:
    // Writes the GeoPackage that the tests open. All four points lie at (1, 1), so a coordinate
    // other than that in a test comes from an edit and not from the file.
    void SetUp() override
    {
        path = folder.filePath("points.gpkg");
        std::vector<FeatureFixture> features;
        // The strings are completed in a loop of their own because the next loop takes c_str()
        // pointers into them. A push_back that reallocates the vector moves the strings, and
        // pointers taken before it could then dangle.
        for (int i = 0; i < 4; ++i) {
            names.push_back(QString("p%1").arg(i).toStdString());
            others.push_back(std::to_string(10 + i));
        }
        for (int i = 0; i < 4; ++i)
            features.push_back({ "POINT (1 1)", { names[i].c_str(), others[i].c_str() } });
        writeVectorLayers("GPKG", path,
            { { "points", wkbPoint, { { "NAME", OFTString }, { "other", OFTInteger } }, features } });
    }

    // Declared before the other members and destroyed after them. The folder and the file in it
    // are removed when the fixture goes, which is after the layers local to a test body are gone.
    QTemporaryDir folder;
    QString path;
    // Own the characters behind the c_str() pointers in the feature list, so they must not change
    // before writeVectorLayers has returned.
    std::vector<std::string> names;
    std::vector<std::string> others;
};

// The three tables as plain values, for comparing a whole state at once.
struct Tables
{
    // Zero-based rows, not feature ids: in this dataset feature 2 is row 1.
    std::set<int> deleted;
    // Row to field name to value, the value as text. The integer 5 and the string "5" therefore
    // compare equal, and the variant's type is not checked.
    std::map<int, std::map<std::string, std::string>> attributes;
    // Row to the point's x, which tells the geometries of a script apart.
    std::map<int, double> geometries;

    // Compares member by member. Exact equality of the doubles is fine here because the scripts
    // use small whole numbers, which a double holds exactly.
    bool operator==(const Tables&) const = default;
};

// GoogleTest prints a failed comparison through this operator. It finds it by argument-dependent
// lookup, so it has to stay in the same namespace as Tables.
std::ostream& operator<<(std::ostream& out, const Tables& tables)
{
    out << "deleted {";
    for (int row : tables.deleted)
        out << row << ' ';
    out << "} attributes {";
    for (const auto& [row, values] : tables.attributes) {
        out << row << ":(";
        for (const auto& [name, value] : values)
            out << name << '=' << value << ' ';
        out << ") ";
    }
    out << "} geometries {";
    for (const auto& [row, x] : tables.geometries)
        out << row << ":x=" << x << ' ';
    return out << '}';
}

// Copies the layer's pending edits into ordered standard containers, so the result stays
// comparable after the layer changes and does not depend on the iteration order of the source
// tables.
Tables tablesOf(const GisLayerGdalVector& layer)
{
    Tables tables;
    const GdalVectorDatasetEdits edits = layer.providerDatasetEdits();
    for (int row : edits.deletedRows)
        tables.deleted.insert(row);
    for (auto it = edits.attributeEdits.cbegin(); it != edits.attributeEdits.cend(); ++it) {
        // Indexing creates the row's entry before its values are read, so a row with an empty hash
        // would still show up in a comparison.
        auto& values = tables.attributes[it.key()];
        for (auto value = it->cbegin(); value != it->cend(); ++value)
            values[value.key().toStdString()] = value.value().toString().toStdString();
    }
    // The cast is unchecked: this helper may be used only while the pending geometries are points.
    // Only x is kept, so a change in y alone would go unnoticed.
    for (auto it = edits.geometryEdits.cbegin(); it != edits.geometryEdits.cend(); ++it)
        tables.geometries[it.key()] = static_cast<const GisShapePoint&>(*it.value()).x();
    return tables;
}

// Runs one continuous script on one layer, so each step starts from the state the previous one
// left. Five edits are pushed and three are refused. Had a refusal been pushed, the first undo
// would not bring back the state before the deletion.
TEST_F(ProviderEdits, ScriptedEditsUndosAndRedosLeaveTheTablesAsExpected)
{
    GisLayerGdalVector layer(path, "geopackage", QString());
    layer.open();
    ASSERT_TRUE(layer.beginEdit());

    struct Step
    {
        const char* what;
        std::function<bool()> action;
        // The expected return value of the action. A refused step has false here and repeats the
        // tables and flags of the step before it.
        bool result;
        Tables tables;
        bool canUndo;
        bool canRedo;
    };
    const auto point = [](double x) { return std::make_unique<GisShapePoint>(x, 0.0); };
    // The tables are keyed by row, so an edit of feature 2 is expected under key 1.
    const Tables named = { {}, { { 1, { { "NAME", "a" } } } }, {} };
    const Tables other = { {}, { { 1, { { "other", "5" } } } }, {} };
    // The expected states build on each other in script order: the second attributes, then x = 9
    // on row 1, then x = 7 on row 2. The deletion of row 1 takes away its two edits and leaves row
    // 2 at x = 7.
    Tables otherMoved = other;
    otherMoved.geometries[1] = 9.0;
    Tables moved = otherMoved;
    moved.geometries[2] = 7.0;
    Tables deleted = moved;
    deleted.attributes.clear();
    deleted.geometries.erase(1);
    deleted.deleted = { 1 };

    const std::vector<Step> steps = {
        { "attributes of feature 2", [&] { return layer.setProviderFeatureAttributesEdit(2, { { "NAME", "a" } }); },
            true, named, true, false },
        // A second edit replaces the first hash whole.
        { "other attributes of feature 2",
            [&] { return layer.setProviderFeatureAttributesEdit(2, { { "other", 5 } }); }, true, other, true,
            false },
        { "geometry of feature 2", [&] { return layer.setProviderFeatureGeometryEdit(2, point(9)); }, true,
            otherMoved, true, false },
        { "geometry of feature 3", [&] { return layer.setProviderFeatureGeometryEdit(3, point(7)); }, true, moved,
            true, false },
        // Deleting drops the row's attribute and geometry edits.
        { "delete feature 2", [&] { return layer.deleteProviderFeatureEdit(2); }, true, deleted, true, false },
        { "attributes of the deleted feature",
            [&] { return layer.setProviderFeatureAttributesEdit(2, { { "NAME", "b" } }); }, false, deleted, true,
            false },
        { "geometry of the deleted feature", [&] { return layer.setProviderFeatureGeometryEdit(2, point(1)); },
            false, deleted, true, false },
        { "delete it again", [&] { return layer.deleteProviderFeatureEdit(2); }, false, deleted, true, false },
        // Undoing the deletion brings both edits back unchanged.
        { "undo the deletion", [&] { return layer.undoEdit(); }, true, moved, true, true },
        { "undo geometry 3", [&] { return layer.undoEdit(); }, true, otherMoved, true, true },
        { "undo geometry 2", [&] { return layer.undoEdit(); }, true, other, true, true },
        // Undoing the second attribute edit restores the first hash exactly.
        { "undo the second attributes", [&] { return layer.undoEdit(); }, true, named, true, true },
        { "undo the first attributes", [&] { return layer.undoEdit(); }, true, Tables(), false, true },
        { "nothing left to undo", [&] { return layer.undoEdit(); }, false, Tables(), false, true },
        { "redo the first attributes", [&] { return layer.redoEdit(); }, true, named, true, true },
        { "redo the second attributes", [&] { return layer.redoEdit(); }, true, other, true, true },
        { "redo geometry 2", [&] { return layer.redoEdit(); }, true, otherMoved, true, true },
        // A new edit empties the redo stack.
        { "delete feature 4 instead", [&] { return layer.deleteProviderFeatureEdit(4); }, true,
            [&] {
                // Three redos have brought back both attribute edits and the geometry of feature
                // 2, but not the geometry of feature 3 or the deletion. Deleting feature 4
                // therefore adds row 3 to otherMoved and not to moved.
                Tables t = otherMoved;
                t.deleted = { 3 };
                return t;
            }(),
            true, false },
        { "nothing left to redo", [&] { return layer.redoEdit(); }, false,
            [&] {
                // A redo that finds nothing must leave the state of the previous step, so the same
                // tables are expected again.
                Tables t = otherMoved;
                t.deleted = { 3 };
                return t;
            }(),
            true, false },
    };
    // The checks do not stop the loop, so after one failing step the later ones may fail as a
    // consequence. Read the first reported step first.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(step.action(), step.result);
        EXPECT_EQ(tablesOf(layer), step.tables);
        EXPECT_EQ(layer.canUndoEdit(), step.canUndo);
        EXPECT_EQ(layer.canRedoEdit(), step.canRedo);
    }
}

// Drives the command directly, without the layer's undo stack, to check who owns which shape. The
// command has to keep its own geometry, because a redo after an undo needs it again.
TEST_F(ProviderEdits, TheGeometryCommandHandsTheLayerAFreshCopyOnEveryRedo)
{
    GisLayerGdalVector layer(path, "geopackage", QString());
    layer.open();
    ASSERT_TRUE(layer.beginEdit());
    auto polyline = std::make_unique<Quillmere::Core::Shapes::GisShapePolyline>();
    polyline->parts().append({ GisShapePoint(0, 0), GisShapePoint(1, 1) });
    GisUpdateProviderFeatureGeometryCommand command(1, std::move(polyline));
    // Remembered only to compare addresses: the shape that the layer holds must be a different
    // object.
    const GisShape* own = command.newGeometry();

    ASSERT_TRUE(command.redo(layer));
    const GisShape* first = layer.providerFeatureGeometryEdit(1);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, own);
    // Feature 1 had no geometry edit before the command, so undoing it leaves no entry. The
    // pointer in first is not used from here on, since the layer no longer has to keep that shape.
    ASSERT_TRUE(command.undo(layer));
    EXPECT_EQ(layer.providerFeatureGeometryEdit(1), nullptr);
    ASSERT_TRUE(command.redo(layer));
    // Looked up by row 0, which is feature 1. The dynamic cast also checks that the copy is still
    // a polyline and not some simpler shape.
    const auto* second
        = dynamic_cast<const Quillmere::Core::Shapes::GisShapePolyline*>(layer.providerRowGeometryEdit(0));
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, own);
    // Flattens the parts into one list of coordinates, so two shapes are compared by value and not
    // by address. The cast is unchecked and needs a polyline.
    const auto vertices = [](const GisShape* shape) {
        std::vector<std::pair<double, double>> points;
        for (const auto& part : static_cast<const Quillmere::Core::Shapes::GisShapePolyline*>(shape)->parts()) {
            for (const GisShapePoint& p : part)
                points.emplace_back(p.x(), p.y());
        }
        return points;
    };
    const std::vector<std::pair<double, double>> expected = { { 0, 0 }, { 1, 1 } };
    EXPECT_EQ(vertices(second), expected);
    // After two redos the command still holds the same object with the same vertices, so neither
    // redo moved it out.
    EXPECT_EQ(command.newGeometry(), own);
    EXPECT_EQ(vertices(own), expected);
}

TEST_F(ProviderEdits, RefusedEditsChangeNothingAndPushNothing)
{
    GisLayerGdalVector layer(path, "geopackage", QString());
    layer.open();
    // Not editing.
    EXPECT_FALSE(layer.setProviderFeatureAttributesEdit(1, { { "NAME", "x" } }));
    // The file does have a feature 1, and the same kind of call succeeds in other tests once a
    // session has begun.
    EXPECT_FALSE(layer.deleteProviderFeatureEdit(1));
    EXPECT_FALSE(layer.setProviderFeatureGeometryEdit(1, std::make_unique<GisShapePoint>(1, 1)));
    EXPECT_FALSE(layer.applyProviderFeatureDeleteEdit(1, nullptr, nullptr, nullptr, nullptr));

    ASSERT_TRUE(layer.beginEdit());
    // Read after beginEdit, so that only refused calls lie between the two readings.
    const quint64 revision = layer.contentRevision();
    // Ids start at 1 in this dataset, so 0 names no row. The calls below add an empty hash, a
    // negative id and a missing shape, the empty hash and the missing shape with a valid id.
    EXPECT_FALSE(layer.setProviderFeatureAttributesEdit(0, { { "NAME", "x" } }));
    EXPECT_FALSE(layer.setProviderFeatureAttributesEdit(1, {}));
    EXPECT_FALSE(layer.deleteProviderFeatureEdit(-3));
    EXPECT_FALSE(layer.setProviderFeatureGeometryEdit(1, nullptr));
    EXPECT_FALSE(layer.setProviderFeatureGeometryEdit(0, std::make_unique<GisShapePoint>(1, 1)));
    EXPECT_FALSE(layer.canUndoEdit());
    EXPECT_FALSE(layer.hasProviderEditChanges());
    EXPECT_EQ(layer.contentRevision(), revision);

    // A layer whose ids map to no row refuses as well.
    class NoRows : public GisLayerGdalVector
    {
    public:
        using GisLayerGdalVector::GisLayerGdalVector;
        // Id 1 exists in the file, so the refusal below can come only from this mapping.
        int rowIndexForFeatureId(int) const override { return -1; }
    };
    NoRows noRows(path, "geopackage", QString());
    noRows.open();
    ASSERT_TRUE(noRows.beginEdit());
    EXPECT_FALSE(noRows.deleteProviderFeatureEdit(1));
    EXPECT_FALSE(noRows.canUndoEdit());

    // The commands act on GDAL vector layers only.
    GisLayerVector plain(QString{});
    GisDeleteProviderFeatureCommand command(1);
    EXPECT_FALSE(command.redo(plain));
    EXPECT_FALSE(command.undo(plain));
    // The layer is still in its edit session and feature 1 exists, which leaves the missing
    // geometry as the reason for the refusal.
    GisUpdateProviderFeatureGeometryCommand empty(1, nullptr);
    EXPECT_FALSE(empty.redo(layer));
}

// Checks that edits and queries by feature id go through the virtual mapping, while queries by row
// take the row as it is.
TEST_F(ProviderEdits, QueriesTextsAndTheVirtualRowMapping)
{
    // Feature ids count from 10 here: id 11 is row 1.
    class Offset : public GisLayerGdalVector
    {
    public:
        using GisLayerGdalVector::GisLayerGdalVector;
        // With this mapping id 11 gives row 1 and id 12 gives row 2. Code that assumed id minus
        // one would look at rows 10 and 11, which the file does not have.
        int rowIndexForFeatureId(int featureId) const override { return featureId - 10; }
    };
    Offset layer(path, "geopackage", QString());
    layer.open();
    layer.setSourceLayerIndex(0);
    ASSERT_TRUE(layer.beginEdit());
    // A row outside the table is answered with false, so callers need not check the range first.
    EXPECT_FALSE(layer.isProviderRowDeleted(-1));
    EXPECT_EQ(layer.providerRowGeometryEdit(1), nullptr);
    ASSERT_TRUE(layer.deleteProviderFeatureEdit(11));
    ASSERT_TRUE(layer.setProviderFeatureGeometryEdit(12, std::make_unique<GisShapePoint>(3, 4)));
    EXPECT_TRUE(layer.isProviderRowDeleted(1));
    EXPECT_TRUE(layer.isProviderFeatureDeleted(11));
    EXPECT_FALSE(layer.isProviderFeatureDeleted(12));
    EXPECT_NE(layer.providerFeatureGeometryEdit(12), nullptr);
    // Both lookups must return the same object, not two equal copies.
    EXPECT_EQ(layer.providerRowGeometryEdit(2), layer.providerFeatureGeometryEdit(12));
    EXPECT_TRUE(layer.hasProviderEditChanges());
    EXPECT_EQ(layer.providerDatasetEdits().sourceLayerIndex, 0);

    // The texts need no layer, and building a command with an empty hash or a null shape is
    // allowed: such input is refused when the edit is made.
    EXPECT_EQ(GisUpdateProviderFeatureAttributesCommand(1, {}).text(), "Update provider feature attributes");
    EXPECT_EQ(GisDeleteProviderFeatureCommand(1).text(), "Delete provider feature");
    EXPECT_EQ(GisUpdateProviderFeatureGeometryCommand(1, nullptr).text(), "Update provider feature geometry");
}

// Each case fills the cache, makes one edit or undo and looks whether the cache survived. The
// cases must stay in this order, because each undo reverts the edit just before it.
TEST_F(ProviderEdits, AttributeEditsAndDeletionsEmptyTheColumnCacheGeometryEditsKeepIt)
{
    GisLayerGdalVector layer(path, "geopackage", QString());
    layer.open();
    ASSERT_TRUE(layer.beginEdit());
    // Asks for row 0 although the loop reads row 3, so a hit shows that reading one value cached
    // the column and not just that row.
    const auto cached = [&layer] {
        QVariant value;
        return layer.tryGetCachedAttributeValue("other", 0, value);
    };
    struct Case
    {
        const char* what;
        std::function<bool()> edit;
        // False also for the edit of NAME, although the column looked at is "other": an attribute
        // edit empties the cache for other fields too.
        bool keepsCache;
    };
    const Case cases[] = {
        { "geometry", [&] { return layer.setProviderFeatureGeometryEdit(1, std::make_unique<GisShapePoint>(5, 5)); },
            true },
        { "undo geometry", [&] { return layer.undoEdit(); }, true },
        { "attributes", [&] { return layer.setProviderFeatureAttributesEdit(1, { { "NAME", "z" } }); }, false },
        { "undo attributes", [&] { return layer.undoEdit(); }, false },
        { "deletion", [&] { return layer.deleteProviderFeatureEdit(2); }, false },
        { "undo deletion", [&] { return layer.undoEdit(); }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Refills the cache that the previous case may have emptied. The value stays 13 (10 + 3)
        // throughout, as the edits touch only features 1 and 2, and a pending deletion of row 1
        // does not renumber the rows after it.
        EXPECT_EQ(layer.attributeValueForRow(3, "other").toInt(), 13);
        ASSERT_TRUE(cached());
        const quint64 revision = layer.contentRevision();
        ASSERT_TRUE(c.edit());
        EXPECT_EQ(cached(), c.keepsCache);
        // The revision has to grow even where the cache is kept, and on an undo as well as on an
        // edit.
        EXPECT_GT(layer.contentRevision(), revision);
    }
    // The values read after the edits are the file's and the edits'.
    ASSERT_TRUE(layer.setProviderFeatureAttributesEdit(4, { { "other", 99 } }));
    // Feature 4 is row 3: its 99 comes from the pending edit, while row 2 still gives the file's
    // 12.
    EXPECT_EQ(layer.attributeValueForRow(3, "other").toInt(), 99);
    EXPECT_EQ(layer.attributeValueForRow(2, "other").toInt(), 12);
}

TEST_F(ProviderEdits, RollbackAndANewSessionLeaveNoPendingEdits)
{
    GisLayerGdalVector layer(path, "geopackage", QString());
    layer.open();
    ASSERT_TRUE(layer.beginEdit());
    // One edit of each kind, so the rollback has something to clear in all three tables.
    ASSERT_TRUE(layer.setProviderFeatureAttributesEdit(1, { { "NAME", "a" } }));
    ASSERT_TRUE(layer.setProviderFeatureGeometryEdit(2, std::make_unique<GisShapePoint>(1, 2)));
    ASSERT_TRUE(layer.deleteProviderFeatureEdit(3));
    ASSERT_TRUE(layer.rollbackEdit());
    EXPECT_EQ(tablesOf(layer), Tables());
    EXPECT_FALSE(layer.isEditing());
    EXPECT_FALSE(layer.canUndoEdit());
    EXPECT_FALSE(layer.canRedoEdit());

    // Edits left from an earlier session do not reach the next one. A layer
    // without a write-back driver cannot commit them: the session stays open
    // until it is rolled back.
    ASSERT_TRUE(layer.beginEdit());
    ASSERT_TRUE(layer.deleteProviderFeatureEdit(1));
    ASSERT_FALSE(layer.commitEdit());
    EXPECT_TRUE(layer.isEditing());
    // The failed commit must not consume the edits: feature 1, row 0, is still marked as deleted.
    EXPECT_TRUE(layer.isProviderRowDeleted(0));
    ASSERT_TRUE(layer.rollbackEdit());
    ASSERT_TRUE(layer.beginEdit());
    EXPECT_FALSE(layer.hasProviderEditChanges());
    layer.close();
    EXPECT_FALSE(layer.hasProviderEditChanges());
}

// The edits made after the snapshot was taken must go into other tables than the ones it holds, or
// a reader on another thread would see them change.
TEST_F(ProviderEdits, ASnapshotStaysAsItWasWhileLaterEditsGoOn)
{
    GisLayerGdalVector layer(path, "geopackage", QString());
    layer.open();
    ASSERT_TRUE(layer.beginEdit());
    ASSERT_TRUE(layer.setProviderFeatureGeometryEdit(1, std::make_unique<GisShapePoint>(6, 6)));
    const std::shared_ptr<const GdalVectorDatasetEdits> snapshot = layer.providerEditSnapshot();
    // The raw pointer outlives the temporary returned by value(), because the snapshot's own table
    // still holds the shape.
    const GisShape* geometry = snapshot->geometryEdits.value(0).get();

    // A render worker holding the snapshot keeps reading the same state,
    // geometry included, whatever the edits do meanwhile.
    ASSERT_TRUE(layer.deleteProviderFeatureEdit(1));
    ASSERT_TRUE(layer.setProviderFeatureAttributesEdit(2, { { "NAME", "b" } }));
    EXPECT_TRUE(snapshot->deletedRows.isEmpty());
    EXPECT_TRUE(snapshot->attributeEdits.isEmpty());
    // Fatal on a mismatch, so the next line does not read through a pointer whose shape the
    // snapshot no longer holds.
    ASSERT_EQ(snapshot->geometryEdits.value(0).get(), geometry);
    EXPECT_EQ(static_cast<const GisShapePoint*>(geometry)->x(), 6.0);
    // The layer itself has moved on: the deletion is visible and has dropped the row's geometry
    // edit, which the snapshot still has.
    EXPECT_TRUE(layer.isProviderRowDeleted(0));
    EXPECT_EQ(layer.providerRowGeometryEdit(0), nullptr);
}

} // namespace
