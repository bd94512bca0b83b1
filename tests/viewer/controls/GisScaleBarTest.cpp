#include "viewer/controls/GisScaleBar.h"

#include "core/coordinate_systems/CoordinateSystemFactory.h"
#include "core/coordinate_systems/CoordinateTransformer.h"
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
using Quillmere::Core::CoordinateSystems::CoordinateSystemFactory;
using Quillmere::Core::CoordinateSystems::CoordinateTransformer;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Tests::WgsGeodesic;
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
// cosine of the view's central latitude. (The projected views are Web
// Mercator's on the equator, where its scale is 1.)
TEST(GisScaleBar, MetricsFollowTheViewsGroundResolution)
{
    auto viewer = viewerShowing(QSize(400, 300), projectedSystem(1.0), GisExtent(-2000, -1500, 2000, 1500));
    GisScaleBar scaleBar(viewer.get());
    scaleBar.setViewer(viewer.get());
    scaleBar.resize(scaleBar.sizeHint());
    EXPECT_NEAR(scaleBar.metersPerPixel(), 10.0, 1e-9);
    auto metrics = scaleBar.calculateMetrics();
    EXPECT_TRUE(metrics.valid);
    EXPECT_DOUBLE_EQ(metrics.distanceMeters, 500.0);
    EXPECT_NEAR(metrics.barWidthPixels, 50.0, 1e-9);
    EXPECT_EQ(metrics.label, QStringLiteral("500 m"));
    viewer->setViewExtent(GisExtent(-200, -150, 200, 150));
    metrics = scaleBar.calculateMetrics();
    EXPECT_DOUBLE_EQ(metrics.distanceMeters, 50.0);
    EXPECT_NEAR(metrics.barWidthPixels, 50.0, 1e-9);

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

// The bar covers on the ground what its label says, at the view's centre:
// its length in pixels times the ground metres a pixel spans there (PROJ's
// geodesic on WGS 84 between the ends of a pixel's span) is within 1 % of
// the label, in systems whose scale varies from place to place as in those
// whose scale is nearly 1 everywhere. On Web Mercator at 50° N a pixel of 80
// m spans 51.5 m of ground: the bar shows 2 km as 38.8 px, not 5 km as
// 62.5 px, which would cover 3.2 km.
TEST(GisScaleBar, BarCoversItsLabelledGroundLengthAtTheViewsCentre)
{
    struct Case
    {
        const char* label;
        int epsg;
        // The view's centre in longitude and latitude, and its map units a
        // pixel.
        double longitude;
        double latitude;
        double unitsPerPixel;
    };
    const std::vector<Case> cases {
        { "Web Mercator at 50° N", 3857, 10.0, 50.0, 80.0 },
        { "Web Mercator at 75° S", 3857, -60.0, -75.0, 2000.0 },
        { "Web Mercator on the equator", 3857, 30.0, 0.0, 80.0 },
        { "north polar stereographic at 80° N", 3413, 20.0, 80.0, 50.0 },
        { "north polar stereographic at the pole", 3413, 0.0, 90.0, 50.0 },
        { "Lambert conformal conic of France", 2154, 2.0, 51.0, 40.0 },
        { "UTM zone 32 north", 32632, 11.5, 50.0, 80.0 },
        { "longitude and latitude", 4326, 10.0, 50.0, 0.001 },
    };
    const auto degrees = CoordinateSystemFactory::fromEpsg(4326);
    ASSERT_TRUE(degrees);
    const WgsGeodesic geodesic;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.label);
        const auto system = CoordinateSystemFactory::fromEpsg(row.epsg);
        ASSERT_TRUE(system);
        const CoordinateTransformer toMap(*degrees, *system);
        const GisShapePoint centre = toMap.transform(GisShapePoint(row.longitude, row.latitude));
        const double halfWidth = 200.0 * row.unitsPerPixel;
        const double halfHeight = 150.0 * row.unitsPerPixel;
        auto viewer = viewerShowing(QSize(400, 300), system,
            GisExtent(centre.x() - halfWidth, centre.y() - halfHeight, centre.x() + halfWidth,
                centre.y() + halfHeight));
        GisScaleBar scaleBar(viewer.get());
        scaleBar.setViewer(viewer.get());
        scaleBar.resize(scaleBar.sizeHint());

        // The ground under the pixel-wide span that the view's centre halves.
        const CoordinateTransformer toDegrees(*system, *degrees);
        const GisShapePoint west
            = toDegrees.transform(GisShapePoint(centre.x() - row.unitsPerPixel / 2.0, centre.y()));
        const GisShapePoint east
            = toDegrees.transform(GisShapePoint(centre.x() + row.unitsPerPixel / 2.0, centre.y()));
        const double groundPerPixel = geodesic.distance({ west.x(), west.y() }, { east.x(), east.y() });

        EXPECT_NEAR(scaleBar.metersPerPixel() / groundPerPixel, 1.0, 0.01);
        const auto metrics = scaleBar.calculateMetrics();
        ASSERT_TRUE(metrics.valid);
        EXPECT_NEAR(metrics.barWidthPixels * groundPerPixel / metrics.distanceMeters, 1.0, 0.01);
        if (row.epsg == 3857) {
            // Web Mercator's closed form: its scale is 1 / cos φ.
            EXPECT_NEAR(
                groundPerPixel / (row.unitsPerPixel * std::cos(row.latitude * std::numbers::pi / 180.0)), 1.0,
                0.01);
        }
        if (row.epsg == 3857 && row.latitude == 50.0) {
            EXPECT_EQ(metrics.label, QStringLiteral("2 km"));
            EXPECT_NEAR(metrics.barWidthPixels, 38.8, 0.1);
        }
    }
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
