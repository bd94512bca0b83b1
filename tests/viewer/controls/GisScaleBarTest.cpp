#include "viewer/controls/GisScaleBar.h"

#include "viewer/GisViewer.h"
#include "viewer/controls/ControlsTestSupport.h"

#include <QImage>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using namespace Quillmere::Tests::Viewer::Controls;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Viewer::Controls::ScaleBar::GisScaleBar;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

TEST(GisScaleBar, NiceDistanceIsTheLargestOneTwoOrFiveStepNotAboveItsInput)
{
    struct Case
    {
        double input;
        double expected;
    };
    for (const Case& c : std::vector<Case> { { 904.8, 500 }, { 90.48, 50 }, { 1, 1 }, { 1.99, 1 }, { 2, 2 },
             { 4.999, 2 }, { 0.3, 0.2 }, { 7e6, 5e6 }, { 0, 0 }, { -5, 0 }, { nan, 0 }, { infinity, 0 } }) {
        const double nice = GisScaleBar::niceDistance(c.input);
        EXPECT_NEAR(nice, c.expected, c.expected * 1e-12) << c.input;
        if (c.input > 0 && std::isfinite(c.input))
            EXPECT_LE(nice, c.input);
    }
    struct Label
    {
        double metres;
        const char* text;
    };
    for (const Label& l : std::vector<Label> { { 500, "500 m" }, { 2000, "2 km" }, { 50000, "50 km" },
             { 5, "5.0 m" }, { 2500, "2.5 km" }, { 0.5, "0.5 m" } })
        EXPECT_EQ(GisScaleBar::formatDistance(l.metres), QString::fromLatin1(l.text)) << l.metres;
}

// At 10 m a pixel the 180 px panel has 156 px of room, aims at 904.8 m and
// shows 500 m as 50 px; on a geographic view the resolution follows the
// cosine of the view's central latitude.
TEST(GisScaleBar, MetricsFollowTheViewsGroundResolution)
{
    auto viewer = viewerShowing(QSize(400, 300), projectedSystem(1.0), GisExtent(0, 0, 4000, 3000));
    GisScaleBar scaleBar(viewer.get());
    scaleBar.setViewer(viewer.get());
    scaleBar.resize(scaleBar.sizeHint());
    EXPECT_DOUBLE_EQ(scaleBar.metersPerPixel(), 10.0);
    auto metrics = scaleBar.calculateMetrics();
    EXPECT_TRUE(metrics.valid);
    EXPECT_DOUBLE_EQ(metrics.distanceMeters, 500.0);
    EXPECT_DOUBLE_EQ(metrics.barWidthPixels, 50.0);
    EXPECT_EQ(metrics.label, QStringLiteral("500 m"));
    viewer->setViewExtent(GisExtent(0, 0, 400, 300));
    metrics = scaleBar.calculateMetrics();
    EXPECT_DOUBLE_EQ(metrics.distanceMeters, 50.0);
    EXPECT_DOUBLE_EQ(metrics.barWidthPixels, 50.0);

    viewer->setCoordinateSystem(geographicSystem());
    viewer->setViewExtent(GisExtent(10, -1.5, 14, 1.5));
    const double equator = scaleBar.metersPerPixel();
    viewer->setViewExtent(GisExtent(10, 58.5, 14, 61.5));
    EXPECT_NEAR(scaleBar.metersPerPixel() / equator, 0.5, 1e-12);
    EXPECT_NEAR(equator, 4.0 / 400 * 111319.49079327357, 1e-9);

    // No metres: no system, or a projected one without a unit length.
    for (auto system : { std::shared_ptr<CoordinateSystem>(), projectedSystem(std::nullopt) }) {
        auto other = viewerShowing(QSize(400, 300), system, GisExtent(0, 0, 400, 300));
        GisScaleBar bar(other.get());
        bar.setViewer(other.get());
        EXPECT_TRUE(std::isnan(bar.metersPerPixel()));
        EXPECT_FALSE(bar.calculateMetrics().valid);
    }
    GisScaleBar unbound;
    EXPECT_TRUE(std::isnan(unbound.metersPerPixel()));
}

TEST(GisScaleBar, PaintsPanelBarTicksAndLabelOrNothingAtAll)
{
    auto viewer = viewerShowing(QSize(400, 300), projectedSystem(1.0), GisExtent(0, 0, 4000, 3000));
    GisScaleBar scaleBar(viewer.get());
    scaleBar.setViewer(viewer.get());
    scaleBar.resize(180, 52);
    QImage image = rendered(scaleBar);
    const QColor line(37, 50, 56);
    const QColor panel(250, 251, 250, 210);
    // The bar on y = 36 from x = 12 to 62, ticks from y = 28 to 37.
    for (const QPoint& p : { QPoint(37, 36), QPoint(13, 36), QPoint(61, 36), QPoint(12, 30), QPoint(62, 30) })
        EXPECT_TRUE(colorNear(image, p.x(), p.y(), line, 40)) << p.x() << ", " << p.y();
    for (const QPoint& p : { QPoint(37, 30), QPoint(70, 36), QPoint(150, 40), QPoint(5, 46) })
        EXPECT_TRUE(colorNear(image, p.x(), p.y(), panel, 3)) << p.x() << ", " << p.y();
    int labelInk = 0;
    for (int y = 7; y < 25; ++y)
        for (int x = 12; x < 60; ++x)
            labelInk += image.pixelColor(x, y).lightness() < 150 ? 1 : 0;
    EXPECT_GT(labelInk, 10);

    // A transparent panel leaves only the bar, ticks and label.
    scaleBar.setMapBackgroundColor(QColor::fromRgba(0x00000000));
    image = rendered(scaleBar);
    EXPECT_EQ(image.pixelColor(150, 40).alpha(), 0);
    EXPECT_TRUE(colorNear(image, 37, 36, line, 40));

    viewer->setCoordinateSystem(projectedSystem(std::nullopt));
    EXPECT_TRUE(isClear(rendered(scaleBar)));
}

} // namespace
