/*
 * Exercises layer edit sessions through a viewer object: the diagnostic rows they write, the
 * signals they raise, the feature counts they leave and the messages shown after an add. A
 * temporary log captures rows, which the tests pick apart with a small field parser and compare
 * with exact text. Layers are addressed by index and a newly added layer takes index 0, so the
 * order of adding decides what later calls refer to. Signal recorders count from the moment they
 * are built, so where they stand among the calls decides the expected totals.
 */
#include "EditingTestSupport.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"
#include "viewer/GisViewerTestAccess.h"
#include "viewer/GisViewerTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using Quillmere::Core::Common::LoggingMode;
using Quillmere::Core::Layers::GisLayer;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Tests::Viewer::TemporaryLog;
using Quillmere::Viewer::GisViewer;
using namespace Quillmere::Tests::Viewer::Editing;

namespace {

// Keeps the pairs exactly as given: it neither closes a ring nor drops repeats, so the cases below
// can feed in deliberately bad geometry.
QList<GisShapePoint> points(std::initializer_list<std::pair<double, double>> xy)
{
    QList<GisShapePoint> result;
    for (const auto& [x, y] : xy)
        result.append(GisShapePoint(x, y));
    return result;
}

// A field of a row's fields column; the detail is the last field and may
// hold semicolons of its own.
QString fieldOf(const QString& row, const QString& key)
{
    // Taking the last tab-separated column works only while the detail holds no tab of its own; a
    // raw tab there would make this return the tail of the detail.
    const QString fields = row.section(QLatin1Char('\t'), -1);
    if (key == QLatin1String("detail")) {
        // The first match is the real start of the detail, so a later ";detail=" inside it stays
        // part of the text. The offset 8 is the length of ";detail=".
        const qsizetype at = fields.indexOf(QStringLiteral(";detail="));
        return at < 0 ? QStringLiteral("<missing>") : fields.mid(at + 8);
    }
    // The equals sign is part of the match, so "activeLayer" does not pick up
    // "activeLayerIndex=-1". The first hit wins, and pieces of the detail are searched too: asking
    // for "index" in a row with detail "reason=no-layer;index=5" gives "5".
    for (const QString& item : fields.split(QLatin1Char(';')))
        if (item.startsWith(key + QLatin1Char('=')))
            return item.mid(key.size() + 1);
    // A visible marker keeps an absent field apart from one that is present but empty.
    return QStringLiteral("<missing>");
}

// A vector layer of a kind no edit session can take.
class ReadOnlyLayer : public GisLayerVector
{
public:
    explicit ReadOnlyLayer(const QString& name)
        : GisLayerVector(QString())
    {
        setName(name);
        open();
        addPoint(GisShapePoint(1, 1));
    }
    bool canEdit() const override { return false; }
};

} // namespace

// Runs the same statuses through both logging modes. Case and surrounding whitespace must not
// matter, and a status that is empty or unknown, such as "done", is treated like "ok" rather than
// as a problem.
TEST(EditLog, LevelFollowsTheFoldedStatusAndDetailStaysOnOneLine)
{
    GisViewer viewer;
    struct Row
    {
        const char* status;
        const char* level; // nullptr: not written outside verbose mode
    };
    const Row rows[] = {
        { "ok", nullptr },
        { " OK ", nullptr },
        { "", nullptr },
        { "done", nullptr },
        { "failed", "warning" },
        { " Failed\t", "warning" },
        { "CANCELLED", "warning" },
        { "warning", "warning" },
        { "Error", "error" },
        { " error ", "error" },
    };
    // Outside verbose mode six rows are expected, four warnings and two errors; in verbose mode
    // the other four join them at level "debug", which makes ten.
    for (const bool verbose : { false, true }) {
        TemporaryLog log(verbose ? LoggingMode::Verbose : LoggingMode::None);
        // The detail carries a tab, a line feed and a carriage return, each of which would break
        // the row format if written raw. Each must come back as one space.
        for (const Row& row : rows)
            viewer.writeEditDiagnosticLog(
                QStringLiteral("edit.test"), QString::fromUtf8(row.status), QStringLiteral("a\tb\nc\rd"), 7);
        const QStringList written = log.rows(QStringLiteral("edit.test"));
        QStringList expectedLevels;
        for (const Row& row : rows)
            if (row.level || verbose)
                expectedLevels << QString::fromUtf8(row.level ? row.level : "debug");
        // Must be an assertion, because the loop below uses one index for both lists.
        ASSERT_EQ(written.size(), expectedLevels.size()) << "verbose " << verbose;
        for (qsizetype i = 0; i < written.size(); ++i) {
            // The tabs on both sides tie the match to a whole column, so "error" cannot be
            // satisfied by "status=error" in the last one.
            EXPECT_TRUE(written.at(i).contains(QLatin1Char('\t') + expectedLevels.at(i) + QLatin1Char('\t')))
                << written.at(i).toStdString();
            EXPECT_EQ(fieldOf(written.at(i), QStringLiteral("detail")), QStringLiteral("a b c d"));
        }
    }
    // The context fields, in order, with no active edit layer.
    TemporaryLog log(LoggingMode::None);
    viewer.writeEditDiagnosticLog(
        QStringLiteral("edit.test"), QStringLiteral("error"), QStringLiteral("x"), -1);
    // With no row written, value(0) gives an empty string, so the check below fails normally
    // instead of indexing past the end.
    const QString row = log.rows(QStringLiteral("edit.test")).value(0);
    EXPECT_TRUE(row.endsWith(QStringLiteral("status=error;tool=0;activeLayerIndex=-1;activeLayer=<none>;"
                                            "activeLayerEditing=false;sketchVertices=0;snapping=false;"
                                            "snapTolerancePx=10;detail=x")))
        << row.toStdString();
}

// Outside verbose mode refusals must leave rows and successes must not, so the expected lists
// below also prove what was not logged.
TEST(EditSessions, SessionOperationsLogTheirOutcomes)
{
    TemporaryLog log(LoggingMode::None);
    GisViewer viewer;
    GisLayerVector* layer
        = addOwned(viewer, squaresLayer(QStringLiteral("parcels"), { GisShapePoint(0, 0) }));
    // Goes on top at index 0 and pushes "parcels" to 1; the indexes used from here on depend on
    // that shift.
    viewer.addLayer(std::make_unique<ReadOnlyLayer>(QStringLiteral("r.tif")));
    ASSERT_EQ(viewer.mapLayerIndex(layer), 1);

    // Built before the first begin, so a signal wrongly raised by a refused call would show up in
    // the counts.
    LayerSignalLog started(viewer, &GisViewer::layerEditSessionStarted);
    LayerSignalLog state(viewer, &GisViewer::layerEditStateChanged);

    // Out of range: an error row even outside verbose mode.
    EXPECT_FALSE(viewer.beginEditLayer(5));
    // The bad indexes lie on both sides of the range: -1 is below it, and 2 is the first one past
    // the two layers. Each is repeated in its row's detail.
    EXPECT_FALSE(viewer.commitEditLayer(-1));
    EXPECT_FALSE(viewer.rollbackEditLayer(2));
    EXPECT_FALSE(viewer.undoEditLayer(7));
    EXPECT_FALSE(viewer.redoEditLayer(7));
    // A read-only kind of layer refuses a session.
    EXPECT_FALSE(viewer.canEditLayer(0));
    EXPECT_FALSE(viewer.beginEditLayer(0));
    // A successful begin writes no row outside verbose mode.
    EXPECT_TRUE(viewer.canEditLayer(1));
    EXPECT_TRUE(viewer.beginEditLayer(1));
    EXPECT_EQ(viewer.activeEditLayerIndex(), 1);
    EXPECT_TRUE(viewer.isLayerEditing(1));
    // The layer is already in a session, so a second begin is refused. It adds a warning row but
    // no signal, which is why both counts stay at 1.
    EXPECT_FALSE(viewer.beginEditLayer(1));
    EXPECT_EQ(started.size(), 1);
    EXPECT_EQ(state.size(), 1);

    // Reads the log again on each call, so a later call also sees rows written in between. Each
    // row becomes its status, a space and its detail.
    const auto details = [&log](const char* event) {
        QStringList result;
        for (const QString& row : log.rows(QString::fromUtf8(event)))
            result << fieldOf(row, QStringLiteral("status")) + QLatin1Char(' ')
                    + fieldOf(row, QStringLiteral("detail"));
        return result;
    };
    // Four begins but three rows: the successful one for index 1 is missing between the two
    // warnings.
    EXPECT_EQ(details("edit.session.begin"),
        QStringList({ QStringLiteral("error reason=no-layer;index=5"),
            QStringLiteral("warning reason=beginEdit-failed;index=0;layer=r.tif"),
            QStringLiteral("warning reason=beginEdit-failed;index=1;layer=parcels") }));
    EXPECT_EQ(details("edit.commit.end"), QStringList({ QStringLiteral("error reason=no-layer;index=-1") }));
    EXPECT_EQ(details("edit.rollback.end"), QStringList({ QStringLiteral("error reason=no-layer;index=2") }));
    EXPECT_EQ(details("edit.undo.end"), QStringList({ QStringLiteral("error reason=no-layer;index=7") }));
    EXPECT_EQ(details("edit.redo.end"), QStringList({ QStringLiteral("error reason=no-layer;index=7") }));

    // An empty undo stack: refused, after the quiescing moved the generation.
    const int generation = Quillmere::Viewer::GisViewerTestAccess::renderGeneration(viewer);
    EXPECT_FALSE(viewer.undoEditLayer(1));
    EXPECT_GT(Quillmere::Viewer::GisViewerTestAccess::renderGeneration(viewer), generation);
    // The first row came from index 7 above, the second from this refusal.
    EXPECT_EQ(details("edit.undo.end").size(), 2);
}

// Follows one polygon through undo, redo and rollback, then a second one through commit. Verbose
// mode is needed because the rows checked at the end record successes.
TEST(EditSessions, UndoRedoRollbackAndCommitOfAnInMemoryLayer)
{
    TemporaryLog log(LoggingMode::Verbose);
    GisViewer viewer;
    GisLayerVector* layer
        = addOwned(viewer, squaresLayer(QStringLiteral("parcels"), { GisShapePoint(0, 0) }));
    ASSERT_TRUE(viewer.beginEditLayer(0));
    LayerSignalLog committed(viewer, &GisViewer::layerEditSessionCommitted);
    LayerSignalLog rolledBack(viewer, &GisViewer::layerEditSessionRolledBack);
    // Created after the begin, so the three changes expected below are the add, the undo and the
    // redo.
    LayerSignalLog state(viewer, &GisViewer::layerEditStateChanged);

    ASSERT_TRUE(viewer.addPolygonToEditLayer(0, points({ { 5, 5 }, { 6, 5 }, { 6, 6 } })));
    EXPECT_EQ(layer->count(), 2);
    EXPECT_TRUE(viewer.canUndoEditLayer(0));
    EXPECT_TRUE(viewer.undoEditLayer(0));
    EXPECT_EQ(layer->count(), 1);
    EXPECT_TRUE(viewer.canRedoEditLayer(0));
    EXPECT_TRUE(viewer.redoEditLayer(0));
    EXPECT_EQ(layer->count(), 2);
    EXPECT_EQ(state.size(), 3);

    // Drops the polygon even though redo had just put it back: the count returns to the single
    // square from before the session, and no layer is active any more.
    EXPECT_TRUE(viewer.rollbackEditLayer(0));
    EXPECT_EQ(layer->count(), 1);
    EXPECT_EQ(viewer.activeEditLayerIndex(), -1);
    EXPECT_EQ(rolledBack.size(), 1);

    // A rollback ends the session, so the layer needs a new begin before it takes another edit.
    ASSERT_TRUE(viewer.beginEditLayer(0));
    ASSERT_TRUE(viewer.addPolygonToEditLayer(0, points({ { 5, 5 }, { 6, 5 }, { 6, 6 } })));
    EXPECT_TRUE(viewer.commitEditLayer(0));
    EXPECT_EQ(layer->count(), 2);
    EXPECT_FALSE(layer->isEditing());
    EXPECT_EQ(viewer.activeEditLayerIndex(), -1);
    EXPECT_EQ(committed.size(), 1);
    // Read before the second commit further down, so the single row belongs to the successful one.
    const QStringList ends = log.rows(QStringLiteral("edit.commit.end"));
    ASSERT_EQ(ends.size(), 1);
    EXPECT_EQ(fieldOf(ends.at(0), QStringLiteral("detail")),
        QStringLiteral("index=0;layer=parcels;committed=true;refreshFeatureSource=false"));
    EXPECT_EQ(fieldOf(log.rows(QStringLiteral("edit.commit.start")).value(0), QStringLiteral("detail")),
        QStringLiteral("index=0;layer=parcels;dirty=true;gdal=false;refreshFeatureSource=false"));
    // A second commit has no session to end.
    EXPECT_FALSE(viewer.commitEditLayer(0));
}

// Walks the three add methods through their refusals and successes, checking the return value, the
// exact message and the feature count each time.
TEST(EditAdding, RefusalsAndOutcomesSetTheirMessages)
{
    GisViewer viewer;
    using Quillmere::Core::Shapes::GisShapeType;
    addOwned(viewer, squaresLayer(QStringLiteral("points"), {}))->setShapeType(GisShapeType::Point);
    addOwned(viewer, squaresLayer(QStringLiteral("lines"), {}))->setShapeType(GisShapeType::Polyline);
    addOwned(viewer, squaresLayer(QStringLiteral("any"), {}));
    // 0 "any" (no type), 1 "lines", 2 "points", all editing; then a layer
    // that is not editing goes on top, so "any" is 1, "lines" 2, "points" 3.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(viewer.beginEditLayer(i));
    addOwned(viewer, squaresLayer(QStringLiteral("idle"), {}));
    const double nan = std::numeric_limits<double>::quiet_NaN();

    enum Kind
    {
        Point,
        Line,
        Polygon
    };
    // One call to make and its expected result; the kind selects which add method is called.
    struct Case
    {
        Kind kind;
        int index;
        QList<GisShapePoint> points;
        bool added;
        const char* message;
    };
    // Some rows fix the order of the checks. One vertex on the idle layer reports the vertex
    // count, two report the missing session. Vertices 1e-10 apart count as the same. Both crossed
    // quadrilaterals intersect themselves, but the shoelace sum of the first is 0 - 1 + 1 + 0 = 0,
    // so it is refused for its area, while the second gives 0 - 4 + 2 + 0 = -2, an area of 1, and
    // is repaired.
    const Case cases[] = {
        { Point, 0, points({ { 1, 1 } }), false, "No active editable point layer" },
        { Point, 2, points({ { 1, 1 } }), false, "Active layer does not accept point geometries" },
        { Point, 3, points({ { 1, 1 } }), true, "Point added" },
        { Line, 0, points({ { 1, 1 } }), false, "Polyline needs at least two vertices" },
        { Line, 0, points({ { 1, 1 }, { 2, 2 } }), false, "No active editable polyline layer" },
        { Line, 2, points({ { 1, 1 }, { nan, 2 } }), false, "Polyline contains an invalid coordinate" },
        { Line, 2, points({ { 1, 1 }, { 1 + 1e-10, 1 }, { 1, 1 - 1e-10 } }), false,
            "Polyline needs at least two distinct vertices" },
        { Line, 2, points({ { 1, 1 }, { 2, 2 } }), true, "Polyline added" },
        { Polygon, 2, points({ { 0, 0 }, { 1, 0 }, { 0, 1 } }), false,
            "Active layer does not accept polygon geometries" },
        { Polygon, 1, points({ { 0, 0 }, { 1, 0 } }), false, "Polygon needs at least three vertices" },
        { Polygon, 0, points({ { 0, 0 }, { 1, 0 }, { 0, 1 } }), false, "No active editable polygon layer" },
        { Polygon, 1, points({ { 0, 0 }, { 1, 0 }, { 0, 0 } }), false,
            "Polygon needs at least three distinct vertices" },
        { Polygon, 1, points({ { 0, 0 }, { 1, 1 }, { 1, 0 }, { 0, 1 } }), false, "Polygon area is zero" },
        { Polygon, 1, points({ { 0, 0 }, { 1, 0 }, { nan, 1 } }), false,
            "Polygon contains an invalid coordinate" },
        { Polygon, 1, points({ { 0, 0 }, { 1, 0 }, { 1, std::numeric_limits<double>::infinity() } }), false,
            "Polygon contains an invalid coordinate" },
        { Polygon, 1, points({ { 0, 0 }, { 2, 2 }, { 2, 0 }, { 0, 1 } }), true,
            "Polygon added; self-intersection was repaired" },
        { Polygon, 1, points({ { 0, 0 }, { 1, 0 }, { 0, 1 } }), true, "Polygon added" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Taken anew for each case, since the layers are shared and successful adds pile up. A
        // refusal must leave the count untouched.
        const int before = viewer.layerAt(c.index)->count();
        bool added = false;
        if (c.kind == Point)
            added = viewer.addPointToEditLayer(c.index, c.points.at(0));
        else if (c.kind == Line)
            added = viewer.addPolylineToEditLayer(c.index, c.points);
        else
            added = viewer.addPolygonToEditLayer(c.index, c.points);
        EXPECT_EQ(added, c.added);
        EXPECT_EQ(viewer.lastEditMessageText(), QString::fromUtf8(c.message));
        EXPECT_EQ(viewer.layerAt(c.index)->count(), before + (c.added ? 1 : 0));
    }
    // The repaired polygon is stored as its hull, closed once.
    GisLayerVector* any = viewer.layerAt(1);
    ASSERT_EQ(any->count(), 2);
    // Shape numbers start at 1 here, so this is the repaired polygon, added before the plain
    // triangle.
    const auto* repaired = dynamic_cast<const GisShapePolygon*>(any->getShape(1));
    ASSERT_NE(repaired, nullptr);
    // All four input corners lie on the hull; they are reordered counterclockwise and the first is
    // repeated, which makes five points.
    const QList<GisShapePoint> expected = points({ { 0, 0 }, { 2, 0 }, { 2, 2 }, { 0, 1 }, { 0, 0 } });
    ASSERT_EQ(repaired->parts().at(0).size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        // Exact comparison is fine because the corners are small whole numbers, which a double
        // holds without rounding.
        EXPECT_EQ(repaired->parts().at(0).at(i).x(), expected.at(i).x());
        EXPECT_EQ(repaired->parts().at(0).at(i).y(), expected.at(i).y());
    }
}

TEST(EditAdding, AttributesAreLayerDefaultsOverlaidAndUnknownKeysKept)
{
    TemporaryLog log(LoggingMode::Verbose);
    GisViewer viewer;
    auto owned = squaresLayer(QStringLiteral("named"), {});
    // The nameless definition is there to be skipped: it counts towards fieldCount=3 below but
    // gets no name in the list and no attribute on a feature.
    for (const char* name : { "name", "Area", "" })
        owned->addAttributeDefinition({ QString::fromUtf8(name) });
    GisLayerVector* layer = addOwned(viewer, std::move(owned));
    ASSERT_TRUE(viewer.beginEditLayer(0));

    // 2^53 + 1 is the smallest positive whole number a double cannot hold, so a value that passed
    // through one would come back as 2^53.
    const qlonglong big = (qlonglong(1) << 53) + 1;
    viewer.setNewFeatureAttributes({ { QStringLiteral("name"), QStringLiteral("from viewer") } });
    ASSERT_TRUE(viewer.addPointToEditLayer(0, GisShapePoint(1, 1)));
    // Passing attributes replaces the viewer's set for this feature, so "name" falls back to the
    // layer default rather than "from viewer".
    ASSERT_TRUE(viewer.addPointToEditLayer(
        0, GisShapePoint(2, 2), { { QStringLiteral("osm_id"), big }, { QStringLiteral("Area"), 3.5 } }));
    const auto first = layer->getShape(1)->attributes();
    EXPECT_EQ(first.value(QStringLiteral("name")).toString(), QStringLiteral("from viewer"));
    EXPECT_TRUE(first.contains(QStringLiteral("Area")));
    // The key exists but its value is an invalid QVariant: a default stands for a field without a
    // value, not for a missing field.
    EXPECT_FALSE(first.value(QStringLiteral("Area")).isValid());
    const auto second = layer->getShape(2)->attributes();
    EXPECT_FALSE(second.value(QStringLiteral("name")).isValid());
    EXPECT_EQ(second.value(QStringLiteral("osm_id")).userType(), QMetaType::LongLong);
    EXPECT_EQ(second.value(QStringLiteral("osm_id")).toLongLong(), big);
    // Two named fields plus the undeclared "osm_id"; the nameless definition adds nothing.
    EXPECT_EQ(second.size(), 3);

    // The direct rows: defaults for the overload without attributes, then
    // one add row per feature.
    const QStringList defaults = log.rows(QStringLiteral("edit.feature.defaultAttributes"));
    // Two features were added but one row is expected, because the overload given attributes does
    // not write it.
    ASSERT_EQ(defaults.size(), 1);
    EXPECT_TRUE(defaults.at(0).endsWith(
        QStringLiteral("layerIndex=0;layer=named;fieldCount=3;fields=Area,name;attrCount=2;attrs=Area,name")))
        << defaults.at(0).toStdString();
    const QStringList adds = log.rows(QStringLiteral("edit.feature.add"));
    // The second row lists "osm_id" among the attributes but not among the fields, so keeping an
    // unknown key does not extend the layer's definitions.
    ASSERT_EQ(adds.size(), 2);
    EXPECT_TRUE(adds.at(1).contains(QStringLiteral("\tinfo\t")));
    EXPECT_TRUE(adds.at(1).endsWith(QStringLiteral("status=ok;layerIndex=0;layer=named;shapeId=0;fieldCount="
                                                   "3;fields=Area,name;attrCount=3;attrs=Area,name,osm_id")))
        << adds.at(1).toStdString();
}
