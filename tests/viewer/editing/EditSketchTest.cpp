/*
 * Drives the viewer's sketch tools with synthetic clicks, double clicks and keys on a shown map,
 * then checks the status text, the stored geometry, the undo step and the log rows. A SketchMap
 * opens an edit session on one layer; a test picks a tool, places vertices through the input
 * helper and finishes or cancels, and lastPart reads the stored shape back. The view spans 200 by
 * 200 units at one unit to a pixel with y growing upwards, so screen (10, 20) is world (10, 180).
 */
#include "EditInput.h"
#include "EditingTestSupport.h"
#include "core/common/Logger.h"
#include "core/shapes/GisShapePolyline.h"

#include <gtest/gtest.h>

#include <limits>

using Quillmere::Core::Common::Logger;
using Quillmere::Core::Common::LoggingMode;
using Quillmere::Core::Shapes::GisShapePart;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Shapes::GisShapePolyline;
using Quillmere::Tests::Viewer::TemporaryLog;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::GisViewerTool;
using namespace Quillmere::Tests::Viewer::Editing;

namespace {

// A shown pixel map over one editable layer: an empty one that takes any
// kind, or one that already holds a unit square (a polygon layer).
class SketchMap : public ShownPixelMap
{
public:
    explicit SketchMap(bool polygonLayer = false)
    {
        auto owned = squaresLayer(QStringLiteral("edit"), {});
        // Added before the session begins, so the square is not one of the session's edits. Tests
        // on such a layer start from a count of one.
        if (polygonLayer)
            owned->addPolygon(ShapesOf::unitSquare());
        // An extent over the whole view keeps the layer listed while empty
        // and every feature drawn.
        owned->setMetadataExtent(Quillmere::Core::Shapes::GisExtent(0, 0, 200, 200));
        layer = addOwned(viewer, std::move(owned));
        viewer.setViewExtent(Quillmere::Core::Shapes::GisExtent(0, 0, 200, 200));
        // GoogleTest's ASSERT macros cannot be used in a constructor, so a failure here is only
        // recorded and the test runs on. The session has to be open before a sketch tool takes a
        // vertex.
        EXPECT_TRUE(viewer.beginEditLayer(0));
        EXPECT_TRUE(viewer.setActiveEditLayerIndex(0));
    }

    struct ShapesOf
    {
        static GisShapePolygon unitSquare()
        {
            GisShapePolygon polygon;
            // The ring repeats its first corner, five points for four corners, which is also the
            // form in which a finished sketch is stored.
            polygon.parts().append({ GisShapePoint(0, 0), GisShapePoint(1, 0), GisShapePoint(1, 1),
                GisShapePoint(0, 1), GisShapePoint(0, 0) });
            return polygon;
        }
    };

    // The stored points of the last shape's first part.
    GisShapePart lastPart() const
    {
        // Shapes are numbered from one here, so the count is itself the index of the last shape. A
        // null shape fails both casts and gives an empty part, as does a shape without parts.
        const auto* shape = layer->getShape(layer->count());
        if (const auto* line = dynamic_cast<const GisShapePolyline*>(shape))
            return line->parts().value(0);
        if (const auto* polygon = dynamic_cast<const GisShapePolygon*>(shape))
            return polygon->parts().value(0);
        return {};
    }

    GisLayerVector* layer = nullptr;
};

// Reduces the points to plain pairs so that a whole part can be compared with one ==.
QList<std::pair<double, double>> coordinates(const GisShapePart& part)
{
    QList<std::pair<double, double>> result;
    for (const GisShapePoint& point : part)
        result.append({ point.x(), point.y() });
    return result;
}

} // namespace

// Takes one polygon from the first click to undo, with a finish that comes too early and a
// repeated click on the way.
TEST(EditSketch, ClicksAndEnterAddAPolygonWithTheToolTexts)
{
    ASSERT_TRUE(onDisplayServer());
    SketchMap map;
    map.viewer.setActiveTool(GisViewerTool::AddPolygon);
    const QString hint = QStringLiteral(" (Enter/double-click to finish, Esc to cancel)");

    map.input.click(map.screen(20, 20));
    EXPECT_EQ(map.viewer.extraInfoText(), QStringLiteral("Add polygon: 1 vertices") + hint);
    map.input.click(map.screen(80, 20));
    // Too few vertices: the sketch stays for more.
    EXPECT_TRUE(map.input.key(Qt::Key_Return));
    EXPECT_EQ(map.viewer.extraInfoText(), QStringLiteral("Polygon needs at least three vertices"));
    // The refusal goes to the edit message as well as to the status text, and the key still counts
    // as handled.
    EXPECT_EQ(map.viewer.lastEditMessageText(), QStringLiteral("Polygon needs at least three vertices"));
    EXPECT_TRUE(map.viewer.hasActiveEditSketch());

    map.input.click(map.screen(80, 80));
    EXPECT_EQ(map.viewer.extraInfoText(), QStringLiteral("Add polygon: 3 vertices") + hint);
    // A click on the last vertex again is taken without a new vertex.
    map.input.click(map.screen(80, 80));
    EXPECT_EQ(map.viewer.extraInfoText(), QStringLiteral("Add polygon: 3 vertices") + hint);
    // Leaves the rubber band reaching to (50, 150) when Enter arrives, so a band point stored by
    // mistake would show up in the ring.
    map.input.moveTo(map.screen(50, 150));
    EXPECT_TRUE(map.input.key(Qt::Key_Enter));

    EXPECT_EQ(map.viewer.extraInfoText(), QStringLiteral("Polygon added"));
    EXPECT_FALSE(map.viewer.hasActiveEditSketch());
    EXPECT_FALSE(GisViewerTestAccess::hasEditSketchState(map.viewer));
    ASSERT_EQ(map.layer->count(), 1);
    const GisShapePart ring = map.lastPart();
    // Three clicked vertices and the closing one make 4; the repeated click or the rubber band
    // would make it 5.
    ASSERT_EQ(ring.size(), 4) << "closed once, the rubber band not included";
    EXPECT_EQ(ring.first().x(), ring.last().x());
    EXPECT_EQ(ring.first().y(), ring.last().y());
    // A single undo takes the count from 1 to 0, so the clicks are not undone one by one.
    EXPECT_EQ(map.viewer.undoEditLayer(0), true) << "one undo step";
    EXPECT_EQ(map.layer->count(), 0);
}

TEST(EditSketch, ADoubleClickFinishesAPolylineWithoutRepeatingItsLastVertex)
{
    ASSERT_TRUE(onDisplayServer());
    SketchMap map;
    map.viewer.setActiveTool(GisViewerTool::AddPolyline);
    map.input.click(map.screen(10, 10));
    // The double click both places (100, 40) and finishes, although it presses twice at that spot.
    // Exactly two stored points prove that the second press added none.
    map.input.doubleClick(map.screen(100, 40));

    EXPECT_EQ(map.viewer.extraInfoText(), QStringLiteral("Polyline added"));
    ASSERT_EQ(map.layer->count(), 1);
    EXPECT_EQ(coordinates(map.lastPart()), (QList<std::pair<double, double>> { { 10, 10 }, { 100, 40 } }));
    EXPECT_FALSE(map.viewer.hasActiveEditSketch());

    // A double click on an empty sketch adds its point and finds it too short.
    map.input.doubleClick(map.screen(60, 60));
    // The count stays at 1 because a single vertex is below the polyline's minimum of two.
    EXPECT_EQ(map.viewer.extraInfoText(), QStringLiteral("Polyline needs at least two vertices"));
    EXPECT_EQ(map.layer->count(), 1);
}

TEST(EditSketch, TheKindFollowsTheToolAndRefusalsNameIt)
{
    ASSERT_TRUE(onDisplayServer());
    SketchMap map(true);

    // A polygon layer takes no polyline vertex.
    map.viewer.setActiveTool(GisViewerTool::AddPolyline);
    // The refusal speaks of a polyline because the tool decides the kind wanted, not the layer,
    // which already holds a polygon.
    map.input.click(map.screen(20, 20));
    EXPECT_EQ(map.viewer.extraInfoText(), QStringLiteral("No active editable polyline layer"));
    EXPECT_FALSE(map.viewer.hasActiveEditSketch());

    // Vertices placed with one sketch tool are finished by the other.
    map.viewer.setActiveTool(GisViewerTool::AddPolygon);
    map.input.click(map.screen(20, 20));
    map.input.click(map.screen(60, 20));
    // Going to the polyline tool and back keeps both vertices, so one more click makes the three
    // that a polygon needs.
    map.viewer.setActiveTool(GisViewerTool::AddPolyline);
    EXPECT_TRUE(map.viewer.hasActiveEditSketch());
    map.viewer.setActiveTool(GisViewerTool::AddPolygon);
    map.input.click(map.screen(60, 60));
    EXPECT_TRUE(map.input.key(Qt::Key_Return));
    EXPECT_EQ(map.viewer.extraInfoText(), QStringLiteral("Polygon added"));
    // The unit square from the constructor plus the new polygon.
    EXPECT_EQ(map.layer->count(), 2);

    // Escape drops the sketch; without an active layer nothing is placed.
    map.input.click(map.screen(100, 100));
    EXPECT_TRUE(map.input.key(Qt::Key_Escape));
    EXPECT_EQ(map.viewer.extraInfoText(), QStringLiteral("Polygon cancelled"));
    EXPECT_FALSE(map.viewer.hasActiveEditSketch());
    // An index of -1 means no active layer. The layer's session stays open, which lets index 0 be
    // made active again further down.
    ASSERT_TRUE(map.viewer.setActiveEditLayerIndex(-1));
    map.input.click(map.screen(100, 100));
    EXPECT_EQ(map.viewer.extraInfoText(), QStringLiteral("No active editable polygon layer"));
    // With nothing placed, Enter reports the missing vertices and not the missing layer.
    EXPECT_TRUE(map.input.key(Qt::Key_Return));
    EXPECT_EQ(map.viewer.extraInfoText(), QStringLiteral("Polygon needs at least three vertices"));

    // A layer outside a session refuses the vertex and the finish.
    ASSERT_TRUE(map.viewer.setActiveEditLayerIndex(0));
    map.input.click(map.screen(100, 100));
    map.input.click(map.screen(150, 100));
    // The two clicks before this left a sketch in progress. Rolling back ends the session, and the
    // click that follows is refused although the layer is still listed.
    ASSERT_TRUE(map.viewer.rollbackEditLayer(0));
    EXPECT_FALSE(map.viewer.hasActiveEditSketch()) << "the session's end drops the sketch";
    map.input.click(map.screen(150, 150));
    EXPECT_EQ(map.viewer.extraInfoText(), QStringLiteral("No active editable polygon layer"));
}

TEST(EditSketch, ASnappedVertexSaysSoAndLandsOnTheFeature)
{
    ASSERT_TRUE(onDisplayServer());
    SketchMap map(true);
    map.viewer.setEditSnappingEnabled(true);
    map.viewer.setActiveTool(GisViewerTool::AddPolygon);
    const QString hint = QStringLiteral(" (Enter/double-click to finish, Esc to cancel)");
    // 3 pixels beside the unit square's corner (1, 1).
    map.input.click(map.screen(4, 1));
    // The word "snapped" belongs to the vertex just placed, not to the sketch: the next click at
    // (100, 100) has nothing within reach and the text drops it again.
    EXPECT_EQ(map.viewer.extraInfoText(), QStringLiteral("Add polygon: 1 vertices snapped") + hint);
    map.input.click(map.screen(100, 100));
    EXPECT_EQ(map.viewer.extraInfoText(), QStringLiteral("Add polygon: 2 vertices") + hint);
    map.input.doubleClick(map.screen(100, 10));
    ASSERT_EQ(map.viewer.extraInfoText(), QStringLiteral("Polygon added"));
    const GisShapePart ring = map.lastPart();
    ASSERT_FALSE(ring.isEmpty());
    // The click was at x = 4, so a first vertex at x = 1 shows that the snapped position was
    // stored and not the cursor's. The tolerance allows for rounding between pixels and world
    // units.
    EXPECT_NEAR(ring.first().x(), 1, 1e-9);
    EXPECT_NEAR(ring.first().y(), 1, 1e-9);
}

// A view without a scale maps the cursor to no point; such a vertex would
// keep the sketch from ever being added.
TEST(EditSketch, APointWithoutCoordinatesIsNoVertex)
{
    // The viewer is neither shown nor sent input; points go straight into appendEditSketchPoint,
    // so no display server is needed.
    GisViewer viewer;
    addOwned(viewer, squaresLayer(QStringLiteral("edit"), {}));
    ASSERT_TRUE(viewer.beginEditLayer(0));
    viewer.setActiveTool(GisViewerTool::AddPolyline);
    EXPECT_FALSE(viewer.appendEditSketchPoint(GisShapePoint()));
    // One coordinate that is not finite is enough for a refusal, even beside a good x.
    EXPECT_FALSE(viewer.appendEditSketchPoint(GisShapePoint(1, std::numeric_limits<double>::infinity())));
    EXPECT_FALSE(viewer.hasActiveEditSketch());
    // A finite point is accepted in the same state, so the refusals above came from the
    // coordinates and not from the layer or the tool.
    EXPECT_TRUE(viewer.appendEditSketchPoint(GisShapePoint(1, 2)));
    EXPECT_TRUE(viewer.hasActiveEditSketch());
}

// A finish refused by the geometry, not by the vertex count, must leave the vertices in place so
// that the user can carry on.
TEST(EditSketch, AFailedAddKeepsTheSketchAndItsMessage)
{
    ASSERT_TRUE(onDisplayServer());
    SketchMap map;
    map.viewer.setActiveTool(GisViewerTool::AddPolygon);
    // Three vertices on one line enclose nothing.
    for (const double x : { 20.0, 60.0, 100.0 })
        map.input.click(map.screen(x, 50));
    EXPECT_TRUE(map.input.key(Qt::Key_Return));
    EXPECT_EQ(map.viewer.extraInfoText(), QStringLiteral("Polygon area is zero"));
    EXPECT_EQ(map.layer->count(), 0);
    EXPECT_TRUE(map.viewer.hasActiveEditSketch());
    // The fourth vertex lifts the shape off the line y = 50: a base of 80 and a height of 70
    // enclose 2800 square units. Four vertices and the closing one give the 5 points checked
    // below.
    map.input.click(map.screen(60, 120));
    EXPECT_TRUE(map.input.key(Qt::Key_Return));
    EXPECT_EQ(map.viewer.extraInfoText(), QStringLiteral("Polygon added"));
    EXPECT_EQ(map.lastPart().size(), 5);
}

TEST(EditSketch, FinishingWritesItsEditLogRows)
{
    ASSERT_TRUE(onDisplayServer());
    TemporaryLog log(LoggingMode::Verbose);
    ASSERT_TRUE(log.isValid());
    SketchMap map;
    map.viewer.setActiveTool(GisViewerTool::AddPolyline);
    // Raw pixel positions are used so that the numbers in the rows are known: y = 20 from the top
    // is world y = 200 - 20 = 180.
    map.input.click(QPointF(10, 20));
    // One vertex is too few, which yields the failed row; the double click then adds the second
    // vertex and yields the row with status ok.
    EXPECT_TRUE(map.input.key(Qt::Key_Enter));
    map.input.doubleClick(QPointF(50, 20.5));

    const QStringList rows = log.rows(QStringLiteral("viewer.edit"));
    // Finds the first row that has the event as a whole field between tabs, so a longer event name
    // does not match. Without such a row the result is empty and the contains checks fail.
    const auto rowOf = [&rows](const QString& event) {
        for (const QString& row : rows)
            if (row.contains(QLatin1Char('\t') + event + QLatin1Char('\t')))
                return row;
        return QString();
    };
    const QString key = rowOf(QStringLiteral("sketch.finish.key"));
    EXPECT_TRUE(key.contains(QStringLiteral("status=failed;"))) << key.toStdString();
    EXPECT_TRUE(key.contains(QStringLiteral("detail=key=enter message=Polyline needs at least two vertices")))
        << key.toStdString();
    const QString doubleClick = rowOf(QStringLiteral("sketch.finish.doubleclick"));
    EXPECT_TRUE(doubleClick.contains(QStringLiteral("status=ok;"))) << doubleClick.toStdString();
    // The half pixel in 20.5 has to reach the log unrounded.
    EXPECT_TRUE(doubleClick.contains(QStringLiteral("detail=screen=50,20.5 message=Polyline added")))
        << doubleClick.toStdString();
    // The double click adds a vertex too, but the first match is the row of the click at (10, 20).
    const QString append = rowOf(QStringLiteral("sketch.point.append"));
    EXPECT_TRUE(append.contains(QStringLiteral("status=ok;"))) << append.toStdString();
    EXPECT_TRUE(append.contains(QStringLiteral("detail=screen=10,20 world=10,180 snapped=false")))
        << append.toStdString();
}
