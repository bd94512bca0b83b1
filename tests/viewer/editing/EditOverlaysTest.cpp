#include "EditInput.h"
#include "EditingTestSupport.h"
#include "core/coordinate_systems/CoordinateSystemFactory.h"
#include "core/shapes/GisShapePolyline.h"

#include <QImage>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using Quillmere::Core::CoordinateSystems::CoordinateSystemFactory;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolyline;
using Quillmere::Viewer::GisViewerTool;
using namespace Quillmere::Tests::Viewer::Editing;

namespace {

const QColor background(228, 228, 228);

// A colour drawn at an alpha over the map's background.
QColor over(const QColor& colour, int alpha)
{
    const auto mix
        = [alpha](int top, int bottom) { return (top * alpha + bottom * (255 - alpha) + 127) / 255; };
    return QColor(mix(colour.red(), background.red()), mix(colour.green(), background.green()),
        mix(colour.blue(), background.blue()));
}

::testing::AssertionResult near(const QColor& actual, const QColor& expected, int tolerance = 4)
{
    if (std::abs(actual.red() - expected.red()) <= tolerance
        && std::abs(actual.green() - expected.green()) <= tolerance
        && std::abs(actual.blue() - expected.blue()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
        << "pixel " << actual.name().toStdString() << " is not near " << expected.name().toStdString();
}

// The square from (20, 20) to (60, 60) that the drag tests move about.
void addDragSquare(GisLayerVector& layer)
{
    Quillmere::Core::Shapes::GisShapePolygon square;
    square.parts().append({ GisShapePoint(20, 20), GisShapePoint(60, 20), GisShapePoint(60, 60),
        GisShapePoint(20, 60), GisShapePoint(20, 20) });
    layer.addPolygon(square);
}

// A shown pixel map over one editable, active layer filled before it is
// listed; the layer draws in a style that keeps its own pixels apart from
// the overlays'.
class OverlayMap : public ShownPixelMap
{
public:
    explicit OverlayMap(const std::function<void(GisLayerVector&)>& fill)
    {
        auto owned = squaresLayer(QStringLiteral("overlay"), {});
        owned->setMetadataExtent(GisExtent(0, 0, 200, 200));
        fill(*owned);
        Quillmere::Core::Layers::GisLayerStyle style;
        style.setFillColor(QStringLiteral("#ff0000"));
        style.setFillOpacity(255);
        style.setLineColor(QStringLiteral("#000000"));
        style.setLineWidth(1);
        style.setPointColor(QStringLiteral("#000000"));
        owned->style() = style;
        layer = addOwned(viewer, std::move(owned));
        viewer.setViewExtent(GisExtent(0, 0, 200, 200));
        EXPECT_TRUE(viewer.beginEditLayer(0));
    }

    // The widget's frame as painted now, at the pixel whose top-left corner
    // is the world point moved by (dx, dy) pixels.
    QColor at(double x, double y, int dx = 0, int dy = 0)
    {
        if (frame.isNull())
            frame = viewer.grabFramebuffer();
        const QPointF pixel = screen(x, y);
        return frame.pixelColor(int(pixel.x()) + dx, int(pixel.y()) + dy);
    }
    void repaint()
    {
        EXPECT_TRUE(settle());
        frame = viewer.grabFramebuffer();
    }

    GisLayerVector* layer = nullptr;
    QImage frame;
};

} // namespace

TEST(EditOverlays, APolygonSketchIsAnOpenLineWithDotsAndARubberBand)
{
    ASSERT_TRUE(onDisplayServer());
    OverlayMap map([](GisLayerVector&) {});
    map.viewer.setActiveTool(GisViewerTool::AddPolygon);
    for (const auto& [x, y] : { std::pair { 40.0, 40.0 }, { 160.0, 40.0 }, { 160.0, 160.0 } })
        map.input.click(map.screen(x, y));
    map.input.moveTo(map.screen(100, 180));
    map.repaint();

    const QColor line = over(QColor(35, 110, 230), 230);
    EXPECT_TRUE(near(map.at(100, 40), line)) << "first segment";
    EXPECT_TRUE(near(map.at(160, 100, -1), line)) << "second segment";
    const QColor band = map.at(130, 170);
    EXPECT_GT(band.blue() - band.red(), 60) << "rubber band " << band.name().toStdString();
    EXPECT_EQ(map.at(100, 100), background) << "no closing line from the last vertex";
    EXPECT_EQ(map.at(70, 110), background) << "no closing line from the rubber band";

    // Dots on the vertices, drawn over the lines, with a white rim; none at
    // the rubber band's end.
    for (const auto& [x, y] : { std::pair { 40.0, 40.0 }, { 160.0, 40.0 }, { 160.0, 160.0 } }) {
        EXPECT_EQ(map.at(x, y, 1, 1), QColor(35, 110, 230)) << x << "," << y;
        const QColor rim = map.at(x, y, 0, -4);
        EXPECT_GT(std::min({ rim.red(), rim.green(), rim.blue() }), 232)
            << "white rim " << rim.name().toStdString();
    }
    EXPECT_NE(map.at(100, 180, 1, 1), QColor(35, 110, 230));
}

TEST(EditOverlays, ARubberBandOnItsVertexDrawsOnlyTheDot)
{
    ASSERT_TRUE(onDisplayServer());
    OverlayMap map([](GisLayerVector&) {});
    map.viewer.setActiveTool(GisViewerTool::AddPolyline);
    map.input.click(map.screen(60, 100));
    map.input.moveTo(map.screen(60, 100));
    map.repaint();
    EXPECT_EQ(map.at(60, 100, 1, 1), QColor(35, 110, 230));
    EXPECT_EQ(map.at(80, 100), background);

    map.input.moveTo(map.screen(140, 100));
    map.repaint();
    EXPECT_TRUE(near(map.at(80, 100), over(QColor(35, 110, 230), 230)));
    EXPECT_EQ(map.at(140, 100, 2, 2), background) << "the band's end has no dot";
}

TEST(EditOverlays, TheSnapMarkerShowsWithoutASketch)
{
    ASSERT_TRUE(onDisplayServer());
    OverlayMap map([](GisLayerVector& layer) { layer.addPoint(GisShapePoint(100, 100)); });
    map.viewer.setEditSnappingEnabled(true);
    map.viewer.setActiveTool(GisViewerTool::AddPoint);
    map.input.moveTo(map.screen(100, 100) + QPointF(3, 2));
    map.repaint();

    const QColor marker = over(QColor(245, 170, 40), 240);
    // The circle of radius 7 (pixel (4, -6) from the centre lies wholly
    // inside its pen) and the ticks, which leave the centre free.
    EXPECT_TRUE(near(map.at(100, 100, 4, -6), marker)) << "circle";
    for (const auto& [dx, dy] : { std::pair { 0, -10 }, { 0, 9 }, { -10, 0 }, { 9, 0 } })
        EXPECT_TRUE(near(map.at(100, 100, dx, dy), marker)) << "tick " << dx << "," << dy;
    EXPECT_FALSE(near(map.at(100, 100, 0, 0), marker, 40)) << "the centre stays open";

    // Away from every feature the marker goes.
    map.input.moveTo(map.screen(20, 180));
    map.repaint();
    EXPECT_EQ(map.at(100, 100, 4, -6), background);
}

TEST(EditOverlays, AMoveDragShowsTheFeatureTranslucentWhereItWillLand)
{
    ASSERT_TRUE(onDisplayServer());
    OverlayMap map(addDragSquare);
    map.viewer.setActiveTool(GisViewerTool::MoveFeature);
    map.input.press(map.screen(40, 40));
    map.input.moveTo(map.screen(140, 140), Qt::LeftButton);
    map.repaint();

    // The selected colour at the preview's fill opacity, over the map.
    EXPECT_TRUE(near(map.at(140, 140), over(QColor(0xF5, 0x9E, 0x0B), 56)));
    EXPECT_EQ(map.at(100, 100), background);

    map.input.release(map.screen(140, 140));
    map.repaint();
    EXPECT_EQ(map.viewer.extraInfoText(), QStringLiteral("Feature moved"));
    EXPECT_EQ(map.at(30, 30), background) << "moved away";
    EXPECT_FALSE(near(map.at(140, 140), over(QColor(0xF5, 0x9E, 0x0B), 56)))
        << "no preview once the drag ended";
}

// The move translates a layer in another system in the view, and the
// preview shows it there: a drag of 60 pixels shows the feature 60 pixels on.
TEST(EditOverlays, AMovePreviewOfALayerInAnotherSystemFollowsTheCursor)
{
    ASSERT_TRUE(onDisplayServer());
    ShownPixelMap map;
    Quillmere::Core::Layers::GisLayerStyle style;
    style.setFillColor(QStringLiteral("#ff0000"));
    const int index = map.viewer.addPolygonLayer(QStringLiteral("wgs84"),
        { { GisShapePoint(9.998, 49.998), GisShapePoint(10.002, 49.998), GisShapePoint(10.002, 50.002),
            GisShapePoint(9.998, 50.002) } },
        style, CoordinateSystemFactory::fromEpsg(4326));
    ASSERT_EQ(index, 0);
    map.viewer.setCoordinateSystem(CoordinateSystemFactory::fromEpsg(3857));
    const GisShapePoint centre = map.viewer.projectPoint(GisShapePoint(10, 50), map.viewer.layerAt(0));
    map.viewer.setViewExtent(
        GisExtent(centre.x() - 1000, centre.y() - 1000, centre.x() + 1000, centre.y() + 1000));
    ASSERT_TRUE(map.viewer.beginEditLayer(0));
    map.viewer.setActiveTool(GisViewerTool::MoveFeature);

    const QPointF press = map.viewer.worldToScreen(centre);
    map.input.press(press);
    map.input.moveTo(press + QPointF(60, 0), Qt::LeftButton);
    ASSERT_TRUE(map.settle());
    const QImage frame = map.viewer.grabFramebuffer();
    const QPoint landed = (press + QPointF(60, 0)).toPoint();
    EXPECT_TRUE(near(frame.pixelColor(landed), over(QColor(0xF5, 0x9E, 0x0B), 56)));
    EXPECT_EQ(frame.pixelColor(landed + QPoint(30, 0)), background);
    map.input.release(press + QPointF(60, 0));
}

TEST(EditOverlays, VertexHandlesShowForFeaturesInAnEditSession)
{
    ASSERT_TRUE(onDisplayServer());
    OverlayMap map([](GisLayerVector& layer) {
        GisShapePolyline line;
        line.parts().append({ GisShapePoint(40, 100), GisShapePoint(160, 100) });
        layer.addPolyline(line);
    });
    // A layer outside any session, with a line of its own, on top.
    auto idle = squaresLayer(QStringLiteral("idle"), {});
    idle->setMetadataExtent(GisExtent(0, 0, 200, 200));
    GisShapePolyline idleLine;
    idleLine.parts().append({ GisShapePoint(40, 60), GisShapePoint(160, 60) });
    idle->addPolyline(idleLine);
    GisLayerVector* idleLayer = addOwned(map.viewer, std::move(idle));
    map.viewer.setActiveTool(GisViewerTool::VertexEdit);

    selectShape(map.viewer, idleLayer, 1);
    map.repaint();
    EXPECT_EQ(map.at(40, 60, 0, -3), background) << "no handles outside an edit session";

    selectShape(map.viewer, map.layer, 1);
    map.viewer.setActiveEditVertex(map.viewer.selectedFeatures().constFirst(), 0, 1);
    map.repaint();

    // White inside a dark ring of radius 4.5; the active one amber inside
    // a white ring of radius 5.5.
    EXPECT_EQ(map.at(40, 100, 0, -3), QColor(255, 255, 255));
    EXPECT_TRUE(near(map.at(40, 100, 0, -5), QColor(37, 50, 56), 8));
    EXPECT_EQ(map.at(160, 100, 0, -3), QColor(245, 158, 11));
    EXPECT_TRUE(near(map.at(160, 100, 0, -6), QColor(255, 255, 255), 8));

    // Other tools show no handles.
    map.viewer.setActiveTool(GisViewerTool::Select);
    map.repaint();
    EXPECT_EQ(map.at(40, 100, 0, -3), background);
}

// Dragging the first vertex of a closed ring: its handle follows the cursor
// and the ring's closing point, which follows it, has no handle of its own.
TEST(EditOverlays, ADraggedFirstVertexTakesItsHandleAlong)
{
    ASSERT_TRUE(onDisplayServer());
    OverlayMap map(addDragSquare);
    map.viewer.setActiveTool(GisViewerTool::VertexEdit);
    map.input.press(map.screen(20, 20));
    map.input.moveTo(map.screen(30, 5), Qt::LeftButton);
    map.repaint();

    EXPECT_EQ(map.at(30, 5, 0, -3), QColor(245, 158, 11)) << "the dragged handle, active";
    EXPECT_NE(map.at(20, 20, 0, -3), QColor(255, 255, 255)) << "no handle left at the old place";
    for (const auto& [x, y] : { std::pair { 60.0, 20.0 }, { 60.0, 60.0 }, { 20.0, 60.0 } })
        EXPECT_EQ(map.at(x, y, 0, -3), QColor(255, 255, 255)) << x << "," << y;

    map.input.release(map.screen(30, 5));
    EXPECT_EQ(map.viewer.extraInfoText(), QStringLiteral("Vertex moved"));
}

// A press beside a vertex grabs it where it is: its handle stays there
// until the pointer is more than the drag distance (2 pixels) from the
// press, and comes back when the pointer does, as the release then moves
// nothing.
TEST(EditOverlays, AGrabbedVertexStaysInPlaceUntilThePointerPassesTheDragDistance)
{
    ASSERT_TRUE(onDisplayServer());
    OverlayMap map(addDragSquare);
    // The highlight's outline runs through the vertex; in blue it cannot
    // pass for the active handle's amber.
    map.layer->style().setSelectedLineColor(QStringLiteral("#0000ff"));
    selectShape(map.viewer, map.layer, 1);
    map.viewer.setActiveTool(GisViewerTool::VertexEdit);
    const QColor activeHandle(245, 158, 11);
    const QPointF pressed = map.screen(60, 20) + QPointF(4, 0);
    const struct
    {
        const char* name;
        QPointF pointer;
        double handleX; // world x of the active handle, on y = 20
    } steps[] = {
        { "at the press", pressed, 60 },
        { "2 px from the press", pressed + QPointF(1, 1), 60 },
        { "past the drag distance", map.screen(80, 20), 80 },
        { "back at the press", pressed, 60 },
    };
    map.input.press(pressed);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        map.input.moveTo(step.pointer, Qt::LeftButton);
        map.repaint();
        EXPECT_EQ(map.at(step.handleX, 20, 0, -3).name().toStdString(), activeHandle.name().toStdString());
        const double otherX = step.handleX == 60 ? 80 : 60;
        EXPECT_NE(map.at(otherX, 20, 0, -3).name().toStdString(), activeHandle.name().toStdString());
    }
    map.input.release(pressed);
    EXPECT_FALSE(map.layer->canUndoEdit());
}

// A hit keeps the list position its layer had when it was taken; once
// another layer took that position, only the hit's own layer decides.
TEST(EditOverlays, HandlesFollowTheHitsOwnLayerAfterTheListChanged)
{
    ASSERT_TRUE(onDisplayServer());
    OverlayMap map([](GisLayerVector& layer) { layer.addPoint(GisShapePoint(60, 100)); });
    map.viewer.setActiveTool(GisViewerTool::VertexEdit);
    selectShape(map.viewer, map.layer, 1);
    ASSERT_EQ(map.viewer.selectedFeatures().constFirst().layerIndex, 0);

    // Another editing layer takes position 0; the selected one leaves its
    // session.
    auto other = squaresLayer(QStringLiteral("other"), {});
    other->setMetadataExtent(GisExtent(0, 0, 200, 200));
    other->addPoint(GisShapePoint(140, 100));
    addOwned(map.viewer, std::move(other));
    ASSERT_TRUE(map.viewer.beginEditLayer(0));
    ASSERT_TRUE(map.viewer.commitEditLayer(1));
    ASSERT_EQ(map.viewer.selectedFeatureCount(), 1);
    map.repaint();
    EXPECT_NE(map.at(60, 100, 0, -3), QColor(255, 255, 255)) << "a handle for a layer outside its session";

    // Back in a session, the handle is drawn where its own layer has it.
    ASSERT_TRUE(map.viewer.beginEditLayer(1));
    map.repaint();
    EXPECT_EQ(map.at(60, 100, 0, -3), QColor(255, 255, 255));
}
