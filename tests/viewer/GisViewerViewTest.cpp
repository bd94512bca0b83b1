/*
 * Checks the geometry of the view: how an extent is fitted to the widget, how world and screen
 * points convert, how the map scale follows, and which signals, render generations and log rows a
 * change produces. The fixture gives each test a fresh viewer of 900 × 600 that is never shown, so
 * the aspect is 1.5 and the expected values can be worked out by hand. Setting an extent
 * determines the scale and padding that the conversions use. A new coordinate system discards the
 * extent, so the map scale test sets the system first.
 */
#include "core/common/Logger.h"
#include "core/coordinate_systems/CoordinateSystemFactory.h"
#include "core/layers/GisLayerVector.h"
#include "viewer/GisViewer.h"
#include "GisViewerTestAccess.h"
#include "GisViewerTestSupport.h"
#include "viewer/rendering/RenderContext.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <cmath>
#include <limits>
#include <optional>

namespace {

using Quillmere::Core::Common::Logger;
using Quillmere::Core::Common::LoggingMode;
using Quillmere::Core::CoordinateSystems::CoordinateSystem;
using Quillmere::Core::CoordinateSystems::CoordinateSystemFactory;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisShapeType;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::Rendering::RenderContext;
using Quillmere::Tests::Viewer::TemporaryLog;
using Quillmere::Tests::Viewer::expectExtent;

class GisViewerView : public ::testing::Test
{
protected:
    void SetUp() override { viewer.resize(900, 600); }

    GisViewer viewer;
};

TEST_F(GisViewerView, IsUndefinedBeforeAnythingIsShown)
{
    EXPECT_TRUE(viewer.viewExtent().isEmpty());
    // Without an extent the pixel factors are 0 and the conversions give an empty point, but the
    // map scale is NaN, so callers have to test for it differently.
    EXPECT_EQ(viewer.scale(), 0.0);
    EXPECT_EQ(viewer.pixelsPerMapUnit(), 0.0);
    EXPECT_TRUE(viewer.screenToWorld(QPointF(10, 10)).isEmpty());
    EXPECT_TRUE(viewer.ScreenToWorld(QPointF(450, 300)).isEmpty());
    EXPECT_TRUE(std::isnan(viewer.getMapScale()));

    // A coordinate system alone shows nothing either.
    viewer.setCoordinateSystem(CoordinateSystemFactory::fromEpsg(3857));
    EXPECT_TRUE(viewer.viewExtent().isEmpty());
    EXPECT_TRUE(std::isnan(viewer.getMapScale()));
    EXPECT_TRUE(std::isnan(viewer.property("MapScale").toDouble()));
}

TEST_F(GisViewerView, SetViewExtentFitsTheWidgetAspect)
{
    viewer.setViewExtent(GisExtent(0, 0, 100, 100));
    // The height is the limit: 600 / 100 gives 6 pixels per unit, so 900 / 6 = 150 units fit
    // across, and the extra 50 are shared as 25 on each side.
    expectExtent(viewer.viewExtent(), -25, 0, 125, 100);
    EXPECT_DOUBLE_EQ(viewer.scale(), 6.0);
    EXPECT_DOUBLE_EQ(viewer.pixelsPerMapUnit(), 6.0);
    EXPECT_DOUBLE_EQ(viewer.horizontalPadding(), 0.0);
    EXPECT_DOUBLE_EQ(viewer.verticalPadding(), 0.0);

    // Wider than the widget: the height grows instead.
    viewer.setViewExtent(GisExtent(0, 0, 300, 100));
    expectExtent(viewer.viewExtent(), 0, -50, 300, 150);
    // Now the width is the limit: 900 / 300 = 3, so 600 / 3 = 200 units fit in height, 50 more
    // below and 50 above.
    EXPECT_DOUBLE_EQ(viewer.scale(), 3.0);

    // An empty extent is ignored, and so is one that cannot be fitted.
    constexpr double infinity = std::numeric_limits<double>::infinity();
    for (const GisExtent& unusable : { GisExtent(), GisExtent(0, 0, infinity, 10), GisExtent(-infinity, 0, 0, 10),
             GisExtent(0, -1e308, 10, 1e308) }) {
        // The last extent has finite corners, but its height of 2e308 is beyond the largest
        // double, about 1.8e308, and becomes infinite. The view set before must remain.
        viewer.setViewExtent(unusable);
        expectExtent(viewer.viewExtent(), 0, -50, 300, 150);
    }
}

TEST_F(GisViewerView, AdjustsExtentsToTheWidgetAspect)
{
    struct Case
    {
        const char* name;
        GisExtent input;
        GisExtent expected;
    };
    // The point first becomes 9.5 to 10.5 by 19.5 to 20.5, and a height of 1 then asks for a width
    // of 1.5, so x runs from 9.25 to 10.75. The horizontal line of 30 gets a height of 30 / 1.5 =
    // 20, hence −7 to 13.
    const Case cases[] = {
        { "square", { 0, 0, 100, 100 }, { -25, 0, 125, 100 } },
        { "already fitted", { 0, 0, 150, 100 }, { 0, 0, 150, 100 } },
        { "wide", { 0, 0, 300, 100 }, { 0, -50, 300, 150 } },
        // A point gets half a unit on each side, then the widget's aspect.
        { "point", { 10, 20, 10, 20 }, { 9.25, 19.5, 10.75, 20.5 } },
        { "vertical line", { 5, 0, 5, 10 }, { -2.5, 0, 12.5, 10 } },
        { "horizontal line", { 0, 3, 30, 3 }, { 0, -7, 30, 13 } },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const GisExtent fitted = viewer.adjustExtentToViewport(row.input);
        expectExtent(fitted, row.expected.xMin(), row.expected.yMin(), row.expected.xMax(), row.expected.yMax());
        EXPECT_DOUBLE_EQ(fitted.width() / fitted.height(), 1.5);
    }
    EXPECT_TRUE(viewer.adjustExtentToViewport(GisExtent()).isEmpty());
}

TEST_F(GisViewerView, ConvertsBetweenWorldAndScreen)
{
    viewer.setViewExtent(GisExtent(0, 0, 100, 100));
    struct Case
    {
        GisShapePoint world;
        QPointF screen;
    };
    // The fitted view starts at x −25 and y 100 with 6 pixels per unit, so world (12.5, 37.25)
    // lies at x = 37.5 × 6 = 225 and y = 62.75 × 6 = 376.5.
    const Case cases[] = {
        { { -25, 100 }, { 0, 0 } },
        { { 125, 0 }, { 900, 600 } },
        { { 50, 50 }, { 450, 300 } },
        { { 0, 100 }, { 150, 0 } },
        { { 12.5, 37.25 }, { 225, 376.5 } },
    };
    for (const Case& row : cases) {
        const QPointF screen = viewer.worldToScreen(row.world);
        EXPECT_DOUBLE_EQ(screen.x(), row.screen.x());
        EXPECT_DOUBLE_EQ(screen.y(), row.screen.y());
        EXPECT_EQ(viewer.WorldToScreen(row.world), screen);
        const GisShapePoint world = viewer.screenToWorld(row.screen);
        EXPECT_NEAR(world.x(), row.world.x(), 1e-12);
        EXPECT_NEAR(world.y(), row.world.y(), 1e-12);
        EXPECT_EQ(viewer.ScreenToWorld(row.screen).x(), world.x());
    }

    // The widget grew taller while hidden: the stored extent stays and is
    // centred vertically.
    viewer.resize(600, 600);
    // The stored extent is 150 × 100. The width allows 600 / 150 = 4 pixels per unit, so the
    // height takes 400 pixels and the other 200 are split evenly above and below.
    EXPECT_DOUBLE_EQ(viewer.scale(), 4.0);
    EXPECT_DOUBLE_EQ(viewer.horizontalPadding(), 0.0);
    EXPECT_DOUBLE_EQ(viewer.verticalPadding(), 100.0);
    EXPECT_EQ(viewer.worldToScreen(GisShapePoint(-25, 100)), QPointF(0, 100));
    const GisShapePoint corner = viewer.screenToWorld(QPointF(600, 500));
    EXPECT_DOUBLE_EQ(corner.x(), 125);
    EXPECT_DOUBLE_EQ(corner.y(), 0);

    // Render threads convert with the context they were given, not the widget.
    RenderContext context;
    context.extent = GisExtent(0, 0, 10, 10);
    context.scale = 2;
    context.horizontalPadding = 5;
    context.verticalPadding = 7;
    // From the context, x = 1 × 2 + 5 = 7 and y = (10 − 1) × 2 + 7 = 25; the widget's own scale of
    // 4 plays no part.
    EXPECT_EQ(viewer.worldToScreen(GisShapePoint(1, 1), context), QPointF(7, 25));
}

TEST_F(GisViewerView, MapScaleIsGroundSizeOverPixelSize)
{
    const double dpi = viewer.logicalDpiX();
    ASSERT_GT(dpi, 0);
    // An inch is 0.0254 metres. The DPI is read from the widget, so the expectations also hold on
    // displays that do not have 96 DPI.
    const double metresPerPixel = 0.0254 / dpi;

    // One pixel per degree on the equator: at 96 DPI about 1 : 420,735,083.
    viewer.setCoordinateSystem(CoordinateSystemFactory::fromEpsg(4326));
    viewer.setViewExtent(GisExtent(-450, -300, 450, 300));
    ASSERT_DOUBLE_EQ(viewer.scale(), 1.0);
    EXPECT_NEAR(viewer.getMapScale(), 111319.49079327357 / metresPerPixel, 1e-3);
    EXPECT_EQ(viewer.property("MapScale").toDouble(), viewer.getMapScale());
    if (dpi == 96)
        EXPECT_NEAR(viewer.getMapScale(), 420735083.0, 1.0);

    // At 60° a degree of longitude is half as long.
    viewer.setViewExtent(GisExtent(-450, -240, 450, 360));
    // The extent runs from −240 to 360 in latitude, so its centre is at 60, where the cosine is
    // 0.5.
    EXPECT_NEAR(viewer.getMapScale(), 0.5 * 111319.49079327357 / metresPerPixel, 1e-3);

    // Metres in a projected view; two pixels per metre.
    viewer.setCoordinateSystem(CoordinateSystemFactory::fromEpsg(3857));
    viewer.setViewExtent(GisExtent(0, 0, 450, 300));
    EXPECT_NEAR(viewer.getMapScale(), 0.5 / metresPerPixel, 1e-9);

    // US survey feet.
    viewer.setCoordinateSystem(CoordinateSystemFactory::fromEpsg(2227));
    viewer.setViewExtent(GisExtent(0, 0, 900, 600));
    EXPECT_NEAR(viewer.getMapScale(), (1200.0 / 3937.0) / metresPerPixel, 1e-6);

    // A projected system whose unit is unknown has no map scale.
    const auto mercator = CoordinateSystemFactory::fromEpsg(3857);
    // The definition is borrowed from EPSG:3857, which gave a map scale above, so the missing unit
    // is what leads to NaN.
    viewer.setCoordinateSystem(std::make_shared<CoordinateSystem>(
        0, QStringLiteral("No unit"), false, mercator->definition(), std::nullopt));
    viewer.setViewExtent(GisExtent(0, 0, 900, 600));
    EXPECT_TRUE(std::isnan(viewer.getMapScale()));
}

TEST_F(GisViewerView, SetViewExtentAnnouncesTheChangeInOrder)
{
    QStringList events;
    GisExtent announced;
    double zoom = 0;
    QObject::connect(&viewer, &GisViewer::visibleExtentChanged, [&](const GisExtent& extent) {
        events << QStringLiteral("visibleExtentChanged");
        announced = extent;
    });
    QObject::connect(&viewer, &GisViewer::zoomChanged, [&](double value) {
        events << QStringLiteral("zoomChanged");
        zoom = value;
    });
    QObject::connect(&viewer, &GisViewer::viewChanged, [&] { events << QStringLiteral("viewChanged"); });

    viewer.setViewExtent(GisExtent());
    EXPECT_TRUE(events.isEmpty());

    viewer.setViewExtent(GisExtent(0, 0, 100, 100));
    // Comparing the whole list pins the count as well as the order, so a signal sent twice fails
    // too.
    EXPECT_EQ(events,
        QStringList({ QStringLiteral("visibleExtentChanged"), QStringLiteral("zoomChanged"),
            QStringLiteral("viewChanged") }));
    // The signal carries the fitted extent, not the requested square.
    expectExtent(announced, -25, 0, 125, 100);
    EXPECT_DOUBLE_EQ(zoom, 6.0);
}

TEST_F(GisViewerView, FullExtentLeavesAMarginAroundTheMap)
{
    struct Case
    {
        const char* name;
        GisExtent layerExtent;
        GisExtent expected;
    };
    const Case cases[] = {
        // 5 % on each side, then fitted to the widget.
        { "area", { 0, 0, 100, 50 }, { -5, -11.666666666666664, 105, 61.666666666666664 } },
        // No width: one map unit on the left and right.
        { "vertical line", { 5, 0, 5, 10 }, { -3.25, -0.5, 13.25, 10.5 } },
        // No size at all: one unit each way.
        { "point", { 5, 5, 5, 5 }, { 3.5, 4, 6.5, 6 } },
    };
    // The area grows by 5 % to 110 × 55. A width of 110 needs a height of 110 / 1.5 ≈ 73.33 around
    // y 25, so about −11.67 to 61.67. The vertical line becomes 2 × 11 and is then widened to 16.5
    // around x 5.
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        GisViewer map;
        map.resize(900, 600);
        auto layer = GisLayerVector::createInMemory(QStringLiteral("layer"), GisShapeType::Point, row.layerExtent);
        layer->addPoint(row.layerExtent.center());
        map.addLayer(layer.get());
        ASSERT_EQ(map.layerCount(), 1);

        // Moves the view away first, so the expected extent must come from the next call and not
        // from adding the layer.
        map.setViewExtent(GisExtent(1000, 1000, 2000, 2000));
        map.fullExtent();
        const GisExtent& e = row.expected;
        expectExtent(map.viewExtent(), e.xMin(), e.yMin(), e.xMax(), e.yMax());

        map.setViewExtent(GisExtent(1000, 1000, 2000, 2000));
        map.resetViewExtent();
        expectExtent(map.viewExtent(), e.xMin(), e.yMin(), e.xMax(), e.yMax());
    }
}

TEST_F(GisViewerView, EveryAppliedExtentStartsANewRenderGeneration)
{
    const int start = GisViewerTestAccess::renderGeneration(viewer);
    viewer.setViewExtent(GisExtent());
    EXPECT_EQ(GisViewerTestAccess::renderGeneration(viewer), start);
    viewer.setViewExtent(GisExtent(0, 0, 10, 10));
    EXPECT_EQ(GisViewerTestAccess::renderGeneration(viewer), start + 1);
    // Null is ignored and costs no generation. A real system must advance the number, but by how
    // much is left open.
    viewer.setCoordinateSystem(nullptr);
    EXPECT_EQ(GisViewerTestAccess::renderGeneration(viewer), start + 1);
    viewer.setCoordinateSystem(CoordinateSystemFactory::fromEpsg(3857));
    EXPECT_GT(GisViewerTestAccess::renderGeneration(viewer), start + 1);
}

TEST_F(GisViewerView, AppliedExtentIsLoggedWithTheNewRenderContextInVerboseMode)
{
    std::optional<TemporaryLog> log(std::in_place);
    ASSERT_TRUE(log->isValid());
    const auto viewRows = [&] { return log->rows(QStringLiteral("view.extent.changed")); };

    Logger::setMode(LoggingMode::None);
    viewer.setViewExtent(GisExtent(0, 0, 10, 10));
    EXPECT_TRUE(viewRows().isEmpty());

    Logger::setMode(LoggingMode::Verbose);
    viewer.setViewExtent(GisExtent(0, 0, 100, 100));
    // Read after the change, because the row must carry the number of the new context.
    const int generation = GisViewerTestAccess::renderGeneration(viewer);
    const QStringList rows = viewRows();
    log.reset();
    ASSERT_EQ(rows.size(), 1);
    const QString& row = rows[0];
    for (const QString& part : { QStringLiteral("generation=%1;").arg(generation), QStringLiteral("elapsed_ms=-1;"),
             QStringLiteral("reason=setViewExtent;"), QStringLiteral("extent=-25,0,125,100;"),
             QStringLiteral("scale=6;") })
        EXPECT_TRUE(row.contains(part)) << part.toStdString() << " in " << row.toStdString();
}

TEST_F(GisViewerView, ChangingTheCoordinateSystemForgetsTheViewExtent)
{
    viewer.setViewExtent(GisExtent(0, 0, 100, 100));
    viewer.setCoordinateSystem(nullptr);
    EXPECT_EQ(viewer.coordinateSystem(), nullptr);
    expectExtent(viewer.viewExtent(), -25, 0, 125, 100);

    const auto mercator = CoordinateSystemFactory::fromEpsg(3857);
    viewer.setCoordinateSystem(mercator);
    // The pointers are compared, so the viewer must hand out the very object it was given.
    EXPECT_EQ(viewer.coordinateSystem(), mercator.get());
    // Nothing to show yet, so the view follows the (empty) full extent.
    EXPECT_TRUE(viewer.viewExtent().isEmpty());

    viewer.setViewExtent(GisExtent(0, 0, 100, 100));
    // Without layers the full extent is empty. Unlike setViewExtent, which ignores an empty
    // extent, the reset takes it over and clears the view.
    viewer.resetViewExtent();
    EXPECT_TRUE(viewer.viewExtent().isEmpty());
    viewer.setCoordinateSystem(nullptr);
    EXPECT_EQ(viewer.coordinateSystem(), mercator.get());
}

} // namespace
