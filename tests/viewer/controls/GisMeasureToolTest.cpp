#include "viewer/controls/GisMeasureTool.h"

#include "support/WgsGeodesic.h"
#include "viewer/GisViewer.h"
#include "viewer/controls/ControlsTestSupport.h"

#include <QImage>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace {

using namespace Quillmere::Tests::Viewer::Controls;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Tests::LonLat;
using Quillmere::Tests::WgsGeodesic;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Controls::Measure::GisMeasureMode;
using Quillmere::Viewer::Controls::Measure::GisMeasureTool;

constexpr double radius = 6378137.0;

// A 400 x 300 viewer at one unit per pixel: world (x, y) is widget
// (x, 300 - y).
std::unique_ptr<GisViewer> plainViewer(std::shared_ptr<CoordinateSystem> system)
{
    return viewerShowing(QSize(400, 300), std::move(system), GisExtent(0, 0, 400, 300));
}

void click(GisMeasureTool& tool, const QPointF& position)
{
    sendMouse(tool, QEvent::MouseButtonPress, position);
    sendMouse(tool, QEvent::MouseButtonRelease, position, Qt::LeftButton, Qt::NoButton);
}

TEST(GisMeasureTool, FollowsItsViewerAndStartsHiddenAndInactive)
{
    auto viewer = plainViewer(projectedSystem(1.0));
    auto* tool = new GisMeasureTool(viewer.get());
    EXPECT_EQ(tool->viewer(), viewer.get());
    EXPECT_EQ(tool->parentWidget(), viewer.get());
    EXPECT_FALSE(tool->active());
    EXPECT_TRUE(tool->isHidden());
    EXPECT_EQ(tool->mode(), GisMeasureMode::Distance);
    EXPECT_EQ(tool->geometry(), QRect(0, 0, 400, 300));
    viewer->resize(500, 320);
    QApplication::sendPostedEvents();
    QResizeEvent resize(QSize(500, 320), QSize(400, 300));
    QApplication::sendEvent(viewer.get(), &resize);
    EXPECT_EQ(tool->geometry(), QRect(0, 0, 500, 320));

    // A tool made without a parent moves into the viewer it is given.
    auto other = plainViewer(nullptr);
    GisMeasureTool loose;
    loose.setViewer(other.get());
    EXPECT_EQ(loose.parentWidget(), other.get());
    QPointer<GisMeasureTool> guard(tool);
    viewer.reset();
    EXPECT_TRUE(guard.isNull());
}

// Left clicks add, a move previews, a right click, a double click or Return
// finish, a click after finishing starts anew, Backspace and Escape remove.
TEST(GisMeasureTool, InputBuildsAndEndsMeasurements)
{
    auto viewer = plainViewer(projectedSystem(1.0));
    auto* tool = new GisMeasureTool(viewer.get());
    tool->startDistance();
    ASSERT_TRUE(tool->active());

    click(*tool, QPointF(100, 200));
    sendMouse(*tool, QEvent::MouseMove, QPointF(100, 100), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(tool->points().size(), 1);
    EXPECT_DOUBLE_EQ(tool->totalDistance(), 0.0);
    EXPECT_EQ(tool->resultText(), QStringLiteral("100.0 m"));
    click(*tool, QPointF(200, 200));
    // Right after a click the preview waits for the next move.
    EXPECT_EQ(tool->displayPoints().size(), 2);
    EXPECT_EQ(tool->resultText(), QStringLiteral("100.0 m"));
    sendMouse(*tool, QEvent::MouseMove, QPointF(200, 100), Qt::NoButton, Qt::NoButton);
    EXPECT_DOUBLE_EQ(tool->totalDistance(), 100.0);
    EXPECT_EQ(tool->resultText(), QStringLiteral("200.0 m"));

    sendMouse(*tool, QEvent::MouseButtonPress, QPointF(300, 50), Qt::RightButton, Qt::RightButton);
    EXPECT_EQ(tool->resultText(), QStringLiteral("100.0 m"));
    sendMouse(*tool, QEvent::MouseMove, QPointF(300, 50), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(tool->displayPoints().size(), 2);

    click(*tool, QPointF(10, 10));
    ASSERT_EQ(tool->points().size(), 1);
    EXPECT_DOUBLE_EQ(tool->points().at(0).x(), 10.0);
    EXPECT_DOUBLE_EQ(tool->points().at(0).y(), 290.0);

    // A double click adds the point of its first press, then finishes.
    sendMouse(*tool, QEvent::MouseButtonPress, QPointF(10, 110));
    sendMouse(*tool, QEvent::MouseButtonDblClick, QPointF(10, 110));
    EXPECT_EQ(tool->points().size(), 2);
    sendMouse(*tool, QEvent::MouseMove, QPointF(50, 50), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(tool->resultText(), QStringLiteral("100.0 m"));

    sendKey(*tool, Qt::Key_Backspace);
    EXPECT_EQ(tool->points().size(), 1);
    sendMouse(*tool, QEvent::MouseMove, QPointF(10, 60), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(tool->resultText(), QStringLiteral("50.0 m"));
    sendKey(*tool, Qt::Key_Return);
    EXPECT_EQ(tool->resultText(), QString());
    sendKey(*tool, Qt::Key_Backspace);
    EXPECT_TRUE(tool->points().isEmpty());

    click(*tool, QPointF(1, 1));
    click(*tool, QPointF(5, 4));
    sendKey(*tool, Qt::Key_Escape);
    EXPECT_TRUE(tool->points().isEmpty());

    // The same mode keeps the points, the other one clears them; an
    // inactive tool takes no clicks.
    click(*tool, QPointF(1, 1));
    tool->setMode(GisMeasureMode::Distance);
    EXPECT_EQ(tool->points().size(), 1);
    tool->setMode(GisMeasureMode::Area);
    EXPECT_TRUE(tool->points().isEmpty());
    tool->setActive(false);
    EXPECT_TRUE(tool->isHidden());
    click(*tool, QPointF(1, 1));
    EXPECT_TRUE(tool->points().isEmpty());
}

// Totals count committed points only, the text also the preview; area mode
// closes the path, and the area is there in either mode.
TEST(GisMeasureTool, TotalsLeaveOutThePreviewWhileTheTextCountsIt)
{
    auto viewer = plainViewer(projectedSystem(1.0));
    auto* tool = new GisMeasureTool(viewer.get());
    tool->startArea();
    for (const QPointF& p : { QPointF(100, 200), QPointF(200, 200), QPointF(200, 100) })
        click(*tool, p);
    EXPECT_DOUBLE_EQ(tool->totalDistance(), 200.0 + std::hypot(100.0, 100.0));
    EXPECT_DOUBLE_EQ(tool->area(), 5000.0);
    EXPECT_EQ(tool->resultText(), QStringLiteral("5000.0 m2\nPerimeter: 341.4 m"));
    sendMouse(*tool, QEvent::MouseMove, QPointF(100, 100), Qt::NoButton, Qt::NoButton);
    EXPECT_DOUBLE_EQ(tool->area(), 5000.0);
    EXPECT_EQ(tool->resultText(), QStringLiteral("10000.0 m2\nPerimeter: 400.0 m"));

    tool->setMode(GisMeasureMode::Distance);
    for (const QPointF& p : { QPointF(100, 200), QPointF(200, 200), QPointF(200, 100) })
        click(*tool, p);
    EXPECT_DOUBLE_EQ(tool->totalDistance(), 200.0);
    EXPECT_DOUBLE_EQ(tool->area(), 5000.0);

    // Collinear points have no area, so no text in area mode.
    tool->setMode(GisMeasureMode::Area);
    for (const QPointF& p : { QPointF(0, 0), QPointF(10, 10), QPointF(20, 20) })
        click(*tool, p);
    EXPECT_EQ(tool->resultText(), QString());
}

// The lengths and areas of each kind of view, against formulas worked out
// here: a great circle along the equator is the radius times the angle.
TEST(GisMeasureTool, MeasuresInMetresWhereTheViewAllowsElseInMapUnits)
{
    const double perDegree = radius * std::numbers::pi / 180.0;
    {
        auto viewer = plainViewer(geographicSystem());
        GisMeasureTool tool(viewer.get());
        bool metric = false;
        EXPECT_NEAR(tool.segmentDistance(GisShapePoint(179, 0), GisShapePoint(-179, 0), &metric),
            2 * perDegree, 1e-6);
        EXPECT_TRUE(metric);
        EXPECT_NEAR(tool.geographicDistance(GisShapePoint(-170, 10), GisShapePoint(530, 10)),
            tool.geographicDistance(GisShapePoint(-170, 10), GisShapePoint(170, 10)), 1e-6);
        // Along a meridian the haversine is the arc too.
        EXPECT_NEAR(
            tool.geographicDistance(GisShapePoint(30, -10), GisShapePoint(30, 20)), 30 * perDegree, 1e-6);
        // A longitude that is not finite gives no length instead of a hang.
        EXPECT_TRUE(std::isnan(tool.geographicDistance(
            GisShapePoint(0, 0), GisShapePoint(std::numeric_limits<double>::infinity(), 0))));

        // Between two parallels the sphere holds R² Δλ (sin φ2 - sin φ1).
        const QList<GisShapePoint> square { GisShapePoint(0, 0), GisShapePoint(1, 0), GisShapePoint(1, 1),
            GisShapePoint(0, 1) };
        const double expected = perDegree * radius * std::sin(std::numbers::pi / 180.0);
        EXPECT_EQ(tool.area(), 0.0);
        EXPECT_NEAR(tool.polygonArea(square) / expected, 1.0, 1e-12);
        EXPECT_EQ(tool.formatArea(tool.polygonArea(square)), QStringLiteral("12391.4 km2"));
    }
    {
        // US survey feet: lengths and areas scale by the unit and its square.
        const double foot = 0.3048006096012192;
        auto viewer = plainViewer(projectedSystem(foot));
        GisMeasureTool tool(viewer.get());
        tool.setMode(GisMeasureMode::Area);
        const QList<GisShapePoint> ring { GisShapePoint(0, 0), GisShapePoint(30, 0), GisShapePoint(30, 40),
            GisShapePoint(0, 40) };
        EXPECT_NEAR(tool.pathDistance(ring), 140 * foot, 1e-9);
        EXPECT_NEAR(tool.polygonArea(ring), 1200 * foot * foot, 1e-9);
    }
    struct Case
    {
        std::shared_ptr<CoordinateSystem> system;
        QString text;
    };
    // Without a unit length a projected view measures in map units, while
    // its text names metres; without a system the text says so.
    for (const Case& c : std::vector<Case> { { projectedSystem(std::nullopt), QStringLiteral("50.0 m") },
             { nullptr, QStringLiteral("50.0 map units") } }) {
        auto viewer = plainViewer(c.system);
        GisMeasureTool tool(viewer.get());
        bool metric = true;
        EXPECT_DOUBLE_EQ(tool.segmentDistance(GisShapePoint(0, 0), GisShapePoint(30, 40), &metric), 50.0);
        EXPECT_FALSE(metric);
        EXPECT_EQ(tool.formatDistance(50.0), c.text);
    }
}

// The area on a geographic view is that of the region drawn, whose edges
// run straight in longitude and latitude: points clicked along an edge leave
// it as it was, and it is within 1 % of the WGS 84 ellipsoid's area of that
// region (PROJ's geodesic area of the ring with every edge cut into short
// geodesics). An area from the points' mean latitude grew by 8.6 % when four
// points were clicked along the south edge of the box below.
TEST(GisMeasureTool, GeographicAreaIsTheRegionsWhateverPointsLieOnItsEdges)
{
    auto viewer = plainViewer(geographicSystem());
    GisMeasureTool tool(viewer.get());
    const WgsGeodesic geodesic;
    auto ring = [](const std::vector<LonLat>& points) {
        QList<GisShapePoint> list;
        for (const LonLat& point : points)
            list.append(GisShapePoint(point.first, point.second));
        return list;
    };
    struct Case
    {
        const char* what;
        std::vector<LonLat> corners;
        // The same region with points along its edges.
        std::vector<LonLat> withEdgePoints;
    };
    const Case cases[] = {
        { "box 0-10 E, 60-70 N", { { 0, 60 }, { 10, 60 }, { 10, 70 }, { 0, 70 } },
            { { 0, 60 }, { 2, 60 }, { 4, 60 }, { 6, 60 }, { 8, 60 }, { 10, 60 }, { 10, 70 }, { 0, 70 } } },
        { "sloped edges, a point on each", { { 20, -40 }, { 30, -35 }, { 28, -20 }, { 18, -25 } },
            { { 20, -40 }, { 25, -37.5 }, { 30, -35 }, { 29, -27.5 }, { 28, -20 }, { 23, -22.5 }, { 18, -25 },
                { 19, -32.5 } } },
        { "a continent's outline",
            { { 113, -22 }, { 122, -17 }, { 131, -12 }, { 137, -12 }, { 142, -11 }, { 146, -19 },
                { 153, -27 }, { 150, -37 }, { 147, -39 }, { 141, -38 }, { 135, -35 }, { 129, -32 },
                { 122, -34 }, { 115, -34 } },
            {} },
        { "a wide box 10 W-40 E, 35-70 N", { { -10, 35 }, { 40, 35 }, { 40, 70 }, { -10, 70 } },
            { { -10, 35 }, { 15, 35 }, { 40, 35 }, { 40, 52.5 }, { 40, 70 }, { 15, 70 }, { -10, 70 } } },
        { "a field of 100 m at 60 N", { { 15, 60 }, { 15.0018, 60 }, { 15.0018, 60.0009 }, { 15, 60.0009 } },
            {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double area = tool.polygonArea(ring(c.corners));
        const double wgs84 = geodesic.straightEdgedRegionArea(c.corners);
        EXPECT_NEAR(area / wgs84, 1.0, 0.01);
        if (!c.withEdgePoints.empty()) {
            EXPECT_NEAR(tool.polygonArea(ring(c.withEdgePoints)) / area, 1.0, 1e-12);
            // Points added on the other side round give the same.
            std::vector<LonLat> reversed(c.withEdgePoints.rbegin(), c.withEdgePoints.rend());
            EXPECT_NEAR(tool.polygonArea(ring(reversed)) / area, 1.0, 1e-12);
        }
    }
    // The box's corners alone and with the points on its south edge, against
    // PROJ's geodesic area of each list of points as clicked: 5.233e11 and
    // 5.271e11 m² (the geodesic edges of the two lists bound slightly
    // different regions).
    const Case& box = cases[0];
    const double boxArea = tool.polygonArea(ring(box.corners));
    EXPECT_NEAR(boxArea / geodesic.ringArea(box.corners), 1.0, 0.01);
    EXPECT_NEAR(boxArea / geodesic.ringArea(box.withEdgePoints), 1.0, 0.01);
}

TEST(GisMeasureTool, FormatsLengthsAndAreasInTheCLocale)
{
    auto metric = plainViewer(projectedSystem(1.0));
    auto plain = plainViewer(nullptr);
    GisMeasureTool metres(metric.get());
    GisMeasureTool units(plain.get());
    struct Case
    {
        double value;
        const char* distance;
        const char* area;
    };
    for (const Case& c : std::vector<Case> { { 5.237, "5.24 m", "5.24 m2" }, { 523.7, "523.7 m", "523.7 m2" },
             { 1523.0, "1.52 km", "1523.0 m2" }, { 15230.0, "15.2 km", "15230.0 m2" },
             { 2500000.0, "2500.0 km", "2.5 km2" }, { 12345678.0, "12345.7 km", "12.3 km2" } }) {
        EXPECT_EQ(metres.formatDistance(c.value), QString::fromLatin1(c.distance)) << c.value;
        EXPECT_EQ(metres.formatArea(c.value), QString::fromLatin1(c.area)) << c.value;
    }
    EXPECT_EQ(units.formatDistance(5.237), QStringLiteral("5.24 map units"));
    EXPECT_EQ(units.formatArea(12345.67), QStringLiteral("12345.7 map units^2"));
}

// The path over its halo, the vertex markers and the label box up and to
// the right of the last point; an area's fill.
TEST(GisMeasureTool, PaintsPathHaloVerticesLabelAndFill)
{
    auto viewer = plainViewer(projectedSystem(1.0));
    auto* tool = new GisMeasureTool(viewer.get());
    tool->startDistance();
    // Pixel centres, so the strokes cover whole rows.
    click(*tool, QPointF(100.5, 200.5));
    click(*tool, QPointF(300.5, 200.5));
    QImage image = rendered(*tool);

    const QColor line(14, 116, 144);
    EXPECT_TRUE(colorNear(image, 200, 200, line, 3));
    EXPECT_TRUE(colorNear(image, 200, 198, QColor(255, 255, 255, 230), 3));
    EXPECT_EQ(image.pixelColor(200, 196).alpha(), 0);
    EXPECT_TRUE(colorNear(image, 100, 200, QColor(255, 255, 255), 2));
    EXPECT_TRUE(colorNear(image, 100, 196, line.darker(130), 6));
    EXPECT_TRUE(colorNear(image, 316, 186, QColor(250, 251, 250, 230), 3));
    EXPECT_EQ(image.pixelColor(316, 193).alpha(), 0);

    // Near the top-right corner the box is kept 4 px inside.
    tool->clear();
    click(*tool, QPointF(200.5, 20.5));
    click(*tool, QPointF(395.5, 20.5));
    image = rendered(*tool);
    EXPECT_EQ(image.pixelColor(397, 10).alpha(), 0);
    EXPECT_EQ(image.pixelColor(390, 2).alpha(), 0);
    EXPECT_TRUE(colorNear(image, 393, 6, QColor(250, 251, 250, 230), 3));

    tool->startArea();
    for (const QPointF& p :
        { QPointF(100.5, 100.5), QPointF(200.5, 100.5), QPointF(200.5, 200.5), QPointF(100.5, 200.5) })
        click(*tool, p);
    tool->setFillColor(QColor(200, 0, 0, 128));
    image = rendered(*tool);
    EXPECT_TRUE(colorNear(image, 130, 180, QColor(200, 0, 0, 128), 3));
    EXPECT_TRUE(colorNear(image, 150, 200, line, 3));
    EXPECT_EQ(image.pixelColor(250, 180).alpha(), 0);

    // Inactive, the tool paints nothing.
    tool->setActive(false);
    EXPECT_TRUE(isClear(rendered(*tool)));
}

// A viewer without layers or a view has no scale: its clicks are points
// without coordinates, which measure and show nothing (and do not upset
// the painter).
TEST(GisMeasureTool, ClicksWithoutAViewScaleGiveNoMeasurement)
{
    auto viewer = std::make_unique<GisViewer>();
    viewer->resize(200, 100);
    auto* tool = new GisMeasureTool(viewer.get());
    tool->startArea();
    for (const QPointF& p : { QPointF(10, 10), QPointF(60, 10), QPointF(60, 60) })
        click(*tool, p);
    sendMouse(*tool, QEvent::MouseMove, QPointF(10, 60), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(tool->points().size(), 3);
    EXPECT_TRUE(std::isnan(tool->totalDistance()));
    EXPECT_EQ(tool->resultText(), QString());
    const QImage image = rendered(*tool);
    EXPECT_EQ(image.size(), QSize(200, 100));
}

} // namespace
