/*
 * Checks the viewer's conversion of points, tolerances and extents between a layer's coordinate
 * system and that of the view, with OGR's own transformation giving the expected numbers. The
 * shared helpers build coordinate systems by code, in-memory point layers, and a layer that has
 * nothing but an extent. Most tests set the view's system first, then compare a projection call
 * with the oracle or with a value that must come back unchanged. Others call the viewer's static
 * functions for cloning, comparing and clipping, which need no view state. Exact comparisons mark
 * places where no transformation may run, and tolerances mark places where one does.
 */
#include "core/coordinate_systems/CoordinateSystemFactory.h"
#include "core/coordinate_systems/CoordinateTransformer.h"
#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisShapePolygon.h"
#include "viewer/GisViewer.h"
#include "core/layers/GisLayerStyle.h"
#include "viewer/feature_sources/GisFeatureSource.h"
#include "GisViewerExtentSource.h"

#include <ogr_spatialref.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>

namespace {

using Quillmere::Core::CoordinateSystems::CoordinateSystem;
using Quillmere::Core::CoordinateSystems::CoordinateSystemFactory;
using Quillmere::Core::CoordinateSystems::CoordinateTransformer;
using Quillmere::Core::Layers::GisLayer;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapeType;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::LayerEntry;
using Quillmere::Viewer::Rendering::RenderContext;
using Quillmere::Tests::Viewer::ExtentSource;

// Compares false with everything, so a tolerance check written as "less than or equal to zero"
// would let it through; the tolerance table feeds it in for that reason.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Half the side of the box the extent transform puts around each sample.
constexpr double sampleBox = 1e-9;

// Records a failed lookup together with its code and still returns the pointer. EXPECT is needed
// here because gtest's ASSERT macros work only in functions returning void.
std::shared_ptr<CoordinateSystem> epsg(int code)
{
    auto system = CoordinateSystemFactory::fromEpsg(code);
    EXPECT_TRUE(system) << code;
    return system;
}

// GDAL's own transformation, set up as GDAL's documentation shows, as the
// independent answer for every point and extent below.
class OsrTransform
{
public:
    OsrTransform(int from, int to)
    {
        m_source.importFromEPSG(from);
        m_target.importFromEPSG(to);
        // Makes x the longitude and y the latitude for geographic systems. By default GDAL 3
        // follows the authority's axis order, which for EPSG:4326 is latitude first, and the point
        // (10, 20) would be read as 10° north, 20° east.
        m_source.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        m_target.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        // Has to come after the axis strategies are set, since the transformation is built from
        // the state both systems have at this moment.
        m_transformation = OGRCreateCoordinateTransformation(&m_source, &m_target);
    }
    ~OsrTransform() { OGRCoordinateTransformation::DestroyCT(m_transformation); }
    // The destructor frees the transformation, so a copied object would free the same pointer a
    // second time.
    OsrTransform(const OsrTransform&) = delete;
    OsrTransform& operator=(const OsrTransform&) = delete;

    // The coordinates are taken by value because Transform overwrites them in place. The caller
    // gets either a finite point or nothing, so a failed sample can be told from a real position.
    std::optional<GisShapePoint> operator()(double x, double y) const
    {
        if (!m_transformation->Transform(1, &x, &y))
            return std::nullopt;
        // Infinite or NaN results count as failures too; one of them in a sampled box would spoil
        // its bounds.
        if (!std::isfinite(x) || !std::isfinite(y))
            return std::nullopt;
        return GisShapePoint(x, y);
    }

    // The box of the extent's boundary sampled n + 1 times per edge and of its
    // centre, each sample widened by 1e-9: what the viewer promises.
    GisExtent sampledExtent(const GisExtent& e, int n) const
    {
        // Zero and negative counts become 1, which leaves the four corners and the centre. The
        // viewer is held to the same rule by the sample counts -3 and 0 further down.
        n = std::max(n, 1);
        GisExtent result;
        // Samples that cannot be transformed are skipped, so the box covers those that can. If
        // none can, the result stays the empty extent it started as.
        const auto add = [&](double x, double y) {
            if (const auto p = (*this)(x, y))
                result = result.expand(GisExtent(p->x() - sampleBox, p->y() - sampleBox, p->x() + sampleBox,
                    p->y() + sampleBox));
        };
        // Runs up to and including n, so both ends of each edge are hit: with n = 2 and x from
        // -180 to 180 the samples are -180, 0 and 180. Corners are visited twice, which does not
        // change a box.
        for (int i = 0; i <= n; ++i) {
            const double t = double(i) / n;
            const double x = e.xMin() + e.width() * t;
            const double y = e.yMin() + e.height() * t;
            add(x, e.yMin());
            add(x, e.yMax());
            add(e.xMin(), y);
            add(e.xMax(), y);
        }
        // An extreme may lie inside the extent, away from its edges. For the band from 60° to 90°
        // north this adds the point (0, 75).
        add((e.xMin() + e.xMax()) / 2, (e.yMin() + e.yMax()) / 2);
        return result;
    }

private:
    OGRSpatialReference m_source;
    OGRSpatialReference m_target;
    OGRCoordinateTransformation* m_transformation = nullptr;
};

// Emptiness is checked before the bounds, since an empty extent has no bounds worth comparing. A
// failing ASSERT leaves this helper but not the test that called it.
void expectExtentNear(const GisExtent& actual, const GisExtent& expected, double tolerance)
{
    ASSERT_FALSE(expected.isEmpty());
    ASSERT_FALSE(actual.isEmpty());
    EXPECT_NEAR(actual.xMin(), expected.xMin(), tolerance);
    EXPECT_NEAR(actual.yMin(), expected.yMin(), tolerance);
    EXPECT_NEAR(actual.xMax(), expected.xMax(), tolerance);
    EXPECT_NEAR(actual.yMax(), expected.yMax(), tolerance);
}

// Builds a layer whose points are already in the given system; setting the system labels the
// coordinates and does not convert them. A null system is allowed and gives a layer without one.
// The caller owns the layer and must keep it alive while raw pointers to it are in use.
std::unique_ptr<GisLayerVector> pointLayer(
    std::shared_ptr<const CoordinateSystem> system, const QList<GisShapePoint>& points)
{
    auto layer = GisLayerVector::createInMemory(QStringLiteral("points"), GisShapeType::Point, GisExtent());
    for (const GisShapePoint& point : points)
        layer->addPoint(point);
    layer->setCoordinateSystem(std::move(system));
    return layer;
}

// A layer that is not a vector layer, as rasters and tile layers are: only
// its extent is known.
class ExtentLayer final : public GisLayer
{
public:
    ExtentLayer(const GisExtent& extent, std::shared_ptr<const CoordinateSystem> system)
        : m_extent(extent)
    {
        setCoordinateSystem(std::move(system));
    }
    GisExtent extent() const override { return m_extent; }
    // There is no data behind this layer, so opening and closing have nothing to do.
    void open() override { }
    void close() override { }

private:
    GisExtent m_extent;
};

// gtest builds a new fixture for each test, so the view's system, layers and shapes set in one
// test do not reach the next.
class GisViewerProjection : public ::testing::Test
{
protected:
    void SetUp() override { viewer.resize(900, 600); }

    GisViewer viewer;
};

// The three forms of projectPoint must agree: using the view's system, using the one in a render
// context, and using a transformer prepared in advance.
TEST_F(GisViewerProjection, ProjectsPointsBothWaysAsOsrDoes)
{
    viewer.setCoordinateSystem(epsg(3857));
    const auto layer = pointLayer(epsg(4326), {});
    const OsrTransform toView(4326, 3857);
    const OsrTransform toLayer(3857, 4326);
    RenderContext context;
    // A separate object from the one the viewer holds, with the same code, so the context's system
    // is a value of its own.
    context.crs = epsg(3857);
    // The direction matters: from the layer's system to that of the context, the same way
    // projectPoint goes.
    const CoordinateTransformer prepared(*layer->coordinateSystem(), *context.crs);

    // Covers the origin, all four sign combinations but one, and a point close to the corner of
    // the Web Mercator square, where y changes fastest with latitude.
    const GisShapePoint points[]
        = { { 0, 0 }, { 10, 20 }, { -122.4194, 37.7749 }, { 179.9, -84.9 }, { 151.2093, -33.8688 } };
    for (const GisShapePoint& point : points) {
        SCOPED_TRACE(point.toWkt().toStdString());
        const auto expected = toView(point.x(), point.y());
        ASSERT_TRUE(expected);
        for (const GisShapePoint& projected : { viewer.projectPoint(point, layer.get()),
                 viewer.projectPoint(point, layer.get(), context),
                 viewer.projectPoint(point, layer.get(), context, &prepared) }) {
            EXPECT_NEAR(projected.x(), expected->x(), 1e-6);
            EXPECT_NEAR(projected.y(), expected->y(), 1e-6);
        }
        // The way back starts from the projected point and is compared with the oracle's own
        // inverse, not with the original input, so rounding in the round trip is the same on both
        // sides. The 1e-9 here is in degrees, about a tenth of a millimetre on the ground.
        const auto back = toLayer(expected->x(), expected->y());
        const GisShapePoint mapped = viewer.mapPointToLayerCrs(*expected, layer.get());
        EXPECT_NEAR(mapped.x(), back->x(), 1e-9);
        EXPECT_NEAR(mapped.y(), back->y(), 1e-9);
    }
}

TEST_F(GisViewerProjection, MapsTolerancesToLayerUnitsAsOsrDoes)
{
    viewer.setCoordinateSystem(epsg(3857));
    const auto layer = pointLayer(epsg(4326), {});
    const OsrTransform toLayer(3857, 4326);
    const GisShapePoint centre = viewer.projectPoint(GisShapePoint(10, 50), layer.get());

    // 10 metres around a point at 50° north: the largest offset in degrees of
    // the four neighbours, which is the east-west one (a degree of longitude
    // is shorter there).
    const auto c = toLayer(centre.x(), centre.y());
    // Ten view units east come to about 8.98e-5 degrees, while ten units north come to about
    // 5.8e-5 at this latitude, so the maximum is the first. A tolerance taken from the north-south
    // offset would be too small for features to the side.
    double expected = 0;
    for (const auto& [dx, dy] : { std::pair { 10.0, 0.0 }, { -10.0, 0.0 }, { 0.0, 10.0 }, { 0.0, -10.0 } }) {
        const auto n = toLayer(centre.x() + dx, centre.y() + dy);
        expected = std::max(expected, std::hypot(n->x() - c->x(), n->y() - c->y()));
    }
    // The bound is tiny next to a value near 9e-5, so the viewer has to follow the same
    // four-neighbour rule and not an approximation such as a fixed metres-per-degree factor.
    EXPECT_NEAR(viewer.mapToleranceToLayerCrs(centre, 10, layer.get()), expected, 1e-15);
    EXPECT_GT(expected, 0.0);
    // About 9.01e-5, just above the expected 8.98e-5; together with the line before, it keeps the
    // oracle's own value plausible.
    EXPECT_LT(expected, 10.0 / 111000.0);

    const auto plain = pointLayer(nullptr, {});
    struct Case
    {
        double tolerance;
        const GisLayer* layer;
        double expected;
    };
    // Negative, zero and NaN tolerances give 0, even for a layer that needs no transformation, so
    // that check comes before the shortcut. A positive tolerance passes through unchanged when the
    // layer has no system or is null.
    for (const Case& row : { Case { -1, layer.get(), 0 }, Case { 0, layer.get(), 0 }, Case { nan, layer.get(), 0 },
             Case { 5, plain.get(), 5 }, Case { -1, plain.get(), 0 }, Case { 5, nullptr, 5 } }) {
        EXPECT_EQ(viewer.mapToleranceToLayerCrs(centre, row.tolerance, row.layer), row.expected) << row.tolerance;
    }
}

// Covers the reasons for doing nothing: no view system, no layer system, the same system object on
// both sides, and two objects of equal value. Comparisons are exact because even a transformation
// between equal systems could alter the last digits.
TEST_F(GisViewerProjection, LeavesLayersInTheirOwnCoordinatesWhenNothingIsToTransform)
{
    GisShapePoint point(12.5, 41.9);
    // The id and the attribute show that the whole point is handed on, not just its coordinates.
    point.setId(7);
    point.attributes().insert(QStringLiteral("name"), QStringLiteral("Rome"));
    const GisExtent extent(12, 41, 13, 42);

    const auto noSystem = pointLayer(nullptr, { GisShapePoint(12, 41), GisShapePoint(13, 42) });
    // Gets its system later, when it is given the very object the view uses; the next layer has an
    // equal one made separately.
    auto sameObject = pointLayer(nullptr, { GisShapePoint(12, 41), GisShapePoint(13, 42) });
    const auto equalValue = pointLayer(epsg(4326), { GisShapePoint(12, 41), GisShapePoint(13, 42) });
    const auto geographic = pointLayer(epsg(4326), { GisShapePoint(12, 41), GisShapePoint(13, 42) });

    // A view without a system transforms nothing.
    EXPECT_FALSE(viewer.canTransform(geographic.get()));
    EXPECT_EQ(viewer.projectPoint(point, geographic.get()).id(), 7);
    EXPECT_EQ(viewer.projectedExtent(*geographic).xMin(), geographic->extent().xMin());

    const auto view = epsg(4326);
    viewer.setCoordinateSystem(view);
    sameObject->setCoordinateSystem(view);
    for (const GisLayerVector* layer : { noSystem.get(), sameObject.get(), equalValue.get() }) {
        EXPECT_FALSE(viewer.canTransform(layer));
        const GisShapePoint projected = viewer.projectPoint(point, layer);
        EXPECT_EQ(projected.x(), point.x());
        EXPECT_EQ(projected.y(), point.y());
        EXPECT_EQ(projected.id(), 7);
        EXPECT_EQ(projected.attributes().value(QStringLiteral("name")).toString(), QStringLiteral("Rome"));
        const GisShapePoint mapped = viewer.mapPointToLayerCrs(point, layer);
        EXPECT_EQ(mapped.x(), point.x());
        EXPECT_EQ(mapped.id(), 7);
        const GisExtent projectedExtent = viewer.projectedExtent(*layer);
        EXPECT_EQ(projectedExtent.xMin(), layer->extent().xMin());
        EXPECT_EQ(projectedExtent.yMax(), layer->extent().yMax());
    }
    EXPECT_FALSE(viewer.canTransform(nullptr));
}

// The two directions fail differently. Projecting into the view returns the input point with its
// id, mapping back to the layer gives an empty point, and a tolerance that cannot be mapped is
// returned as given.
TEST_F(GisViewerProjection, FailedPointsFallBackAndNothingThrows)
{
    const GisShapePoint beyondThePole(0, 95);
    {
        viewer.setCoordinateSystem(epsg(3857));
        const auto layer = pointLayer(epsg(4326), {});
        GisShapePoint point = beyondThePole;
        point.setId(3);
        const GisShapePoint projected = viewer.projectPoint(point, layer.get());
        EXPECT_EQ(projected.x(), 0);
        EXPECT_EQ(projected.y(), 95);
        EXPECT_EQ(projected.id(), 3);
    }
    {
        // Roles are swapped here: the view is geographic, so latitude 95 is now a view position
        // that has no counterpart in the layer's Web Mercator.
        viewer.setCoordinateSystem(epsg(4326));
        const auto layer = pointLayer(epsg(3857), {});
        EXPECT_TRUE(viewer.mapPointToLayerCrs(beyondThePole, layer.get()).isEmpty());
        EXPECT_EQ(viewer.mapToleranceToLayerCrs(beyondThePole, 2.5, layer.get()), 2.5);
    }
    {
        // A system GDAL cannot read: no transformation can be built for it.
        auto broken = std::make_shared<CoordinateSystem>(0, QStringLiteral("Broken"), false,
            QStringLiteral("PROJCS[\"not a system\""), 1.0);
        const auto layer = pointLayer(broken, { GisShapePoint(1, 2), GisShapePoint(3, 4) });
        ExtentLayer raster(GisExtent(0, 0, 10, 10), broken);
        // True because the two systems differ; it does not promise that a transformation can be
        // built, so callers still have to cope with failure.
        EXPECT_TRUE(viewer.canTransform(layer.get()));
        const GisShapePoint projected = viewer.projectPoint(GisShapePoint(1, 2), layer.get());
        EXPECT_EQ(projected.x(), 1);
        EXPECT_EQ(projected.y(), 2);
        EXPECT_TRUE(viewer.mapPointToLayerCrs(GisShapePoint(1, 2), layer.get()).isEmpty());
        EXPECT_EQ(viewer.mapToleranceToLayerCrs(GisShapePoint(1, 2), 4, layer.get()), 4);
        EXPECT_TRUE(viewer.projectedExtent(*layer).isEmpty());
        EXPECT_TRUE(viewer.projectedExtent(raster).isEmpty());
        // An entry with a feature source takes its extent from that source, and this too must end
        // up empty when there is no transformation. Untransformed layer coordinates would
        // otherwise be mixed into the view's extent.
        EXPECT_TRUE(viewer.projectedExtent(LayerEntry { layer.get(),
                                               std::make_shared<ExtentSource>(GisExtent(0, 0, 5, 5)) })
                        .isEmpty());
    }
}

TEST_F(GisViewerProjection, TransformsExtentsBySamplingEdgesAndCentre)
{
    // Seen from a polar stereographic projection, the band north of 60° has
    // all four corners on two points; the edge samples and the centre each
    // move the box, so the box tells which points were sampled.
    const GisExtent band(-180, 60, 180, 90);
    const OsrTransform oracle(4326, 3413);
    // Passed in directly, so the viewer's own system plays no part and is left unset in this test.
    const CoordinateTransformer transformer(*epsg(4326), *epsg(3413));
    for (const int samples : { -3, 0, 1, 2, 5, 24, 64 }) {
        SCOPED_TRACE(samples);
        expectExtentNear(viewer.transformExtent(band, transformer, samples), oracle.sampledExtent(band, samples), 1e-6);
    }
    // Without the centre, the four corners alone span only one side of the pole.
    GisExtent corners;
    // Longitudes -180 and 180 are the same meridian, and at 90° north both fall on the pole, so
    // four corners give two distinct points.
    for (const auto& [x, y] : { std::pair { -180.0, 60.0 }, { 180.0, 60.0 }, { -180.0, 90.0 }, { 180.0, 90.0 } })
        corners = corners.expand(oracle(x, y)->extent());
    const GisExtent nine = viewer.transformExtent(band, transformer, 0);
    // Zero samples still means corners plus centre. The centre (0, 75) lies across the pole from
    // the 180° meridian, which widens the box by far more than the margin of 1e5 metres.
    EXPECT_GT(nine.xMax() - nine.xMin(), corners.xMax() - corners.xMin() + 1e5);
    // With two samples per edge the midpoint (0, 60) is added. It is farther from the pole than
    // the centre (0, 75) and pushes the lower bound outwards.
    EXPECT_NE(nine.yMin(), viewer.transformExtent(band, transformer, 2).yMin());

    EXPECT_TRUE(viewer.transformExtent(GisExtent(), transformer, 4).isEmpty());
}

TEST_F(GisViewerProjection, TransformsExtentsPartlyOrWhollyOutsideTheTargetDomain)
{
    const OsrTransform oracle(4326, 3857);
    const CoordinateTransformer transformer(*epsg(4326), *epsg(3857));

    // Beyond 90° north Web Mercator fails; the samples up to the pole remain.
    const GisExtent halfOutside(-10, 80, 10, 100);
    ASSERT_FALSE(oracle(0, 95));
    const GisExtent partial = viewer.transformExtent(halfOutside, transformer, 4);
    expectExtentNear(partial, oracle.sampledExtent(halfOutside, 4), 1e-3);
    // Longitude 10 is reached by samples that succeed, so the eastern bound is kept in full.
    EXPECT_NEAR(partial.xMax(), oracle(10, 80)->x(), 1e-6);

    // Starts above the pole, so no sample succeeds and the result is empty instead of the
    // untransformed input.
    EXPECT_TRUE(viewer.transformExtent(GisExtent(-10, 91, 10, 95), transformer, 4).isEmpty());
}

TEST_F(GisViewerProjection, ClipsGeographicLayersToTheViewAreaOfUse)
{
    // The bounds are compared exactly, as fixed values in degrees. At this latitude the Mercator y
    // equals the x of longitude 180, which makes the area a square on the map; the end of the test
    // checks that equality.
    const GisExtent mercatorArea = GisViewer::geographicAreaOfUse(epsg(3857).get());
    EXPECT_EQ(mercatorArea.xMin(), -180);
    EXPECT_EQ(mercatorArea.yMin(), -85.0511287798066);
    EXPECT_EQ(mercatorArea.xMax(), 180);
    EXPECT_EQ(mercatorArea.yMax(), 85.0511287798066);
    EXPECT_TRUE(GisViewer::geographicAreaOfUse(nullptr).isEmpty());
    // UTM zone 33 is six degrees wide, from 12° to 18° east.
    const GisExtent utm = GisViewer::geographicAreaOfUse(epsg(32633).get());
    EXPECT_DOUBLE_EQ(utm.xMin(), 12);
    EXPECT_DOUBLE_EQ(utm.xMax(), 18);

    viewer.setCoordinateSystem(epsg(3857));
    const OsrTransform oracle(4326, 3857);

    // The point near the pole lies outside the area and is left out; without
    // the clip it would stretch the map to 88° north.
    const auto points = pointLayer(epsg(4326), { GisShapePoint(10, 20), GisShapePoint(30, 88) });
    // For a vector layer the choice is made per shape. Cutting the layer's box instead would leave
    // it reaching from (10, 20) to (30, 85.05), although no remaining point lies there.
    const GisExtent vector = viewer.projectedExtent(*points);
    const auto inside = oracle(10, 20);
    expectExtentNear(vector, GisExtent(inside->x(), inside->y(), inside->x(), inside->y()), 1e-3);

    // Both points are north of 85.05°, so nothing is left and the extent is empty.
    const auto polar = pointLayer(epsg(4326), { GisShapePoint(30, 86), GisShapePoint(40, 89) });
    EXPECT_TRUE(viewer.projectedExtent(*polar).isEmpty());

    // A world raster is cut to the square of the web map.
    const ExtentLayer world(GisExtent(-180, -90, 180, 90), epsg(4326));
    const double edge = oracle(180, 85.0511287798066)->x();
    expectExtentNear(viewer.projectedExtent(world), GisExtent(-edge, -edge, edge, edge), 1e-3);
    EXPECT_NEAR(oracle(0, 85.0511287798066)->y(), edge, 1e-3);

    // A projected layer is not clipped: its extent is its own.
    const ExtentLayer projected(GisExtent(500000, 0, 600000, 9000000), epsg(32633));
    EXPECT_FALSE(viewer.projectedExtent(projected).isEmpty());
}

TEST_F(GisViewerProjection, FeatureSourceExtentOutranksTheLayerExtent)
{
    viewer.setCoordinateSystem(epsg(3413));
    const OsrTransform oracle(4326, 3413);
    const auto layer = pointLayer(epsg(4326), { GisShapePoint(0, 70) });
    // Much larger than the layer's single point at (0, 70), so the result shows which of the two
    // extents was used.
    const GisExtent sourceExtent(-180, 60, 180, 90);

    // Also fixes the sampling density at 64 steps per edge, since the expected box is computed
    // with that number.
    expectExtentNear(viewer.projectedExtent(LayerEntry { layer.get(), std::make_shared<ExtentSource>(sourceExtent) }),
        oracle.sampledExtent(sourceExtent, 64), 1e-6);
    // Without a source the layer's own shapes count.
    const auto point = oracle(0, 70);
    expectExtentNear(viewer.projectedExtent(LayerEntry { layer.get(), nullptr }),
        GisExtent(point->x(), point->y(), point->x(), point->y()), 1e-3);
    // An empty source extent is passed on as it is.
    EXPECT_TRUE(
        viewer.projectedExtent(LayerEntry { layer.get(), std::make_shared<ExtentSource>(GisExtent()) }).isEmpty());
    // A null layer gives an empty extent even with a usable source, because there is no layer
    // system to project from.
    EXPECT_TRUE(viewer.projectedExtent(LayerEntry { nullptr, std::make_shared<ExtentSource>(sourceExtent) }).isEmpty());

    // Indexes on either side of the valid range give an empty extent; the layer count itself is
    // one past the last entry.
    EXPECT_TRUE(viewer.layerProjectedExtent(-1).isEmpty());
    EXPECT_TRUE(viewer.layerProjectedExtent(viewer.layerCount()).isEmpty());
}

TEST_F(GisViewerProjection, FullExtentCountsVisibleLayersAndOverlayShapes)
{
    // Without a system, these coordinates are taken as view coordinates.
    const auto local = pointLayer(nullptr, { GisShapePoint(0, 0), GisShapePoint(10, 10) });
    const auto geographic = pointLayer(epsg(4326), { GisShapePoint(10, 20) });
    const auto hidden = pointLayer(nullptr, { GisShapePoint(1e6, 1e6) });
    viewer.addLayer(local.get());
    viewer.addLayer(geographic.get());
    viewer.addLayer(hidden.get());
    ASSERT_EQ(viewer.layerCount(), 3);
    hidden->setVisible(false);
    viewer.setCoordinateSystem(epsg(3857));

    // Within a millimetre: a point's extent is a box of 1e-9 degrees.
    const auto inMercator = OsrTransform(4326, 3857)(10, 20);
    // The union of (0, 0)-(10, 10) and the projected point, roughly (1113195, 2273031).
    expectExtentNear(viewer.calculateFullExtent(), GisExtent(0, 0, inMercator->x(), inMercator->y()), 1e-3);
    // The top entry is the layer added last, and its extent counts even
    // though it is hidden when asked for alone.
    EXPECT_NEAR(viewer.layerProjectedExtent(0).xMin(), 1e6, 1e-3);
    expectExtentNear(viewer.layerProjectedExtent(1), GisExtent(inMercator->x(), inMercator->y(), inMercator->x(),
                                                          inMercator->y()), 1e-3);

    // Overlay shapes are in view coordinates already and always count.
    const GisShapePoint overlay(-5e6, -3e6);
    viewer.addShape(&overlay, Quillmere::Core::Layers::GisLayerStyle());
    expectExtentNear(
        viewer.calculateFullExtent(), GisExtent(-5e6, -3e6, inMercator->x(), inMercator->y()), 1e-3);

    local->setVisible(false);
    geographic->setVisible(false);
    // With all three layers hidden the overlay point stands alone. A hidden layer still being
    // counted would show at once, for instance as an upper bound of 1e6.
    expectExtentNear(viewer.calculateFullExtent(), GisExtent(-5e6, -3e6, -5e6, -3e6), 1e-3);
    viewer.clearShapes();
    EXPECT_TRUE(viewer.calculateFullExtent().isEmpty());
}

TEST_F(GisViewerProjection, AdoptsTheSystemOfTheTopmostLayerThatHasOne)
{
    const auto bottom = pointLayer(epsg(4326), { GisShapePoint(1, 1) });
    const auto middle = pointLayer(epsg(3857), { GisShapePoint(2, 2) });
    // Has no system, so the search must go on downwards to the next layer and stop there, before
    // it reaches the bottom one.
    const auto top = pointLayer(nullptr, { GisShapePoint(3, 3) });
    viewer.addLayer(bottom.get());
    viewer.addLayer(middle.get());
    viewer.addLayer(top.get());

    viewer.adoptCoordinateSystemFromFirstLayer();
    ASSERT_NE(viewer.coordinateSystem(), nullptr);
    EXPECT_EQ(viewer.coordinateSystem()->epsgCode(), 3857);
    // A copy of its own, not the layer's object.
    EXPECT_NE(viewer.coordinateSystem(), middle->coordinateSystem());

    middle->setCoordinateSystem(nullptr);
    bottom->setCoordinateSystem(nullptr);
    // When no layer has a system, the one adopted earlier is dropped rather than kept.
    viewer.adoptCoordinateSystemFromFirstLayer();
    EXPECT_EQ(viewer.coordinateSystem(), nullptr);
}

// The clone is made from the code if it is known, otherwise from the WKT, and otherwise falls back
// to EPSG:4326, so a result always exists in these cases, even for null.
TEST(GisViewerCoordinateSystems, ClonesIntoAnIndependentEqualSystem)
{
    const auto utm = epsg(32633);
    // A Lambert projection with no EPSG code: only its WKT describes it.
    const auto custom = CoordinateSystemFactory::fromUserInput(QStringLiteral(
        "+proj=lcc +lat_1=40 +lat_2=50 +lat_0=45 +lon_0=10 +x_0=0 +y_0=0 +ellps=GRS80 +units=m +no_defs"));
    ASSERT_TRUE(custom);
    // The table relies on this: with a code of its own, the custom system would not exercise the
    // path through the WKT.
    ASSERT_EQ(custom->epsgCode(), 0);

    struct Case
    {
        const char* name;
        std::shared_ptr<CoordinateSystem> input;
        int expectedCode;
        // Borrowed from the shared pointers above, which have to outlive the table.
        const CoordinateSystem* equivalentTo;
    };
    const auto wgs84 = epsg(4326);
    // The unknown code 999999 shows both fallbacks: with the UTM definition the clone regains code
    // 32633 from the text, and with a blank definition it becomes 4326.
    const Case cases[] = {
        { "null", nullptr, 4326, wgs84.get() },
        { "code", utm, 32633, utm.get() },
        { "code 0, blank", std::make_shared<CoordinateSystem>(0, "x", false, " \t", 1.0), 4326, wgs84.get() },
        { "code 0, WKT", std::make_shared<CoordinateSystem>(0, "x", false, custom->definition(), 1.0), 0,
            custom.get() },
        { "unknown code, WKT", std::make_shared<CoordinateSystem>(999999, "x", false, utm->definition(), 1.0),
            32633, utm.get() },
        { "unknown code, blank", std::make_shared<CoordinateSystem>(999999, "x", false, "", 1.0), 4326,
            wgs84.get() },
        { "unreadable WKT", std::make_shared<CoordinateSystem>(0, "x", false, "GEOGCS[broken", 1.0), 4326,
            wgs84.get() },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const auto clone = GisViewer::cloneCoordinateSystem(row.input.get());
        ASSERT_TRUE(clone);
        // Equal in value but a separate object, so the clone does not share state with its input.
        EXPECT_NE(clone.get(), row.input.get());
        EXPECT_EQ(clone->epsgCode(), row.expectedCode);
        EXPECT_TRUE(CoordinateSystemFactory::areEquivalent(*clone, *row.equivalentTo));
    }
}

TEST(GisViewerCoordinateSystems, DecidesEquivalence)
{
    const auto wgs84 = epsg(4326);
    const auto wgs84Again = CoordinateSystemFactory::fromUserInput(QStringLiteral("EPSG:4326"));
    // The same definition text with code 0, so a match cannot come from comparing codes.
    const auto wgs84WithoutCode = std::make_shared<CoordinateSystem>(0, "x", true, wgs84->definition(), std::nullopt);
    const auto mercator = epsg(3857);
    // Web Mercator as other sources spell it: the ESRI .prj a shapefile gets,
    // the WKT a GeoPackage stores (its code, another text), and the same
    // WKT with no code at all.
    const auto esriMercator = CoordinateSystemFactory::fromUserInput(QStringLiteral(
        "PROJCS[\"WGS_1984_Web_Mercator_Auxiliary_Sphere\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\","
        "SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],PRIMEM[\"Greenwich\",0.0],"
        "UNIT[\"Degree\",0.0174532925199433]],PROJECTION[\"Mercator_Auxiliary_Sphere\"],"
        "PARAMETER[\"False_Easting\",0.0],PARAMETER[\"False_Northing\",0.0],"
        "PARAMETER[\"Central_Meridian\",0.0],PARAMETER[\"Standard_Parallel_1\",0.0],"
        "PARAMETER[\"Auxiliary_Sphere_Type\",0.0],UNIT[\"Meter\",1.0]]"));
    ASSERT_TRUE(esriMercator);
    // The definition is a short identifier instead of full WKT, so here the equal code has to
    // settle the matter, not the text.
    const auto storedMercator = std::make_shared<CoordinateSystem>(
        3857, "WGS 84 / Pseudo-Mercator", false, QStringLiteral("EPSG:3857"), 1.0);
    const auto mercatorWithoutCode
        = std::make_shared<CoordinateSystem>(0, "unnamed", false, mercator->definition(), 1.0);
    // Also a Mercator projection on WGS 84, but computed on the ellipsoid where Web Mercator uses
    // spherical formulas; sharing the projection's kind must not make two systems equivalent.
    const auto worldMercator = epsg(3395);
    struct Case
    {
        const char* name;
        const CoordinateSystem* a;
        const CoordinateSystem* b;
        bool expected;
    };
    // Two nulls are equivalent, while null and a system are not. Several pairs appear with their
    // sides swapped because the answer may not depend on the order of the arguments.
    const Case cases[] = {
        { "both null", nullptr, nullptr, true },
        { "one null", wgs84.get(), nullptr, false },
        { "other null", nullptr, wgs84.get(), false },
        { "same object", mercator.get(), mercator.get(), true },
        { "equal values", wgs84.get(), wgs84Again.get(), true },
        { "same WKT without code", wgs84.get(), wgs84WithoutCode.get(), true },
        { "different systems", wgs84.get(), mercator.get(), false },
        { "ESRI form of Web Mercator", esriMercator.get(), mercator.get(), true },
        { "same code, other text", storedMercator.get(), mercator.get(), true },
        { "Web Mercator without its code", mercatorWithoutCode.get(), mercator.get(), true },
        { "Web Mercator without its code, other side", mercator.get(), mercatorWithoutCode.get(), true },
        { "two Mercators", mercator.get(), worldMercator.get(), false },
        { "WGS 84 without its code and Web Mercator", wgs84WithoutCode.get(), mercatorWithoutCode.get(),
            false },
    };
    // Asked twice, as drawing does over and over: the same answers.
    for (int round = 0; round < 2; ++round)
        for (const Case& row : cases)
            EXPECT_EQ(GisViewer::coordinateSystemsEquivalent(row.a, row.b), row.expected) << row.name;
    // Equivalent systems need no transformation.
    GisViewer viewer;
    // Ties the comparison to its use: a layer with the ESRI spelling is drawn in a Web Mercator
    // view without being transformed.
    viewer.setCoordinateSystem(epsg(3857));
    const auto layer = pointLayer(esriMercator, {});
    EXPECT_FALSE(viewer.canTransform(layer.get()));
}

TEST(GisViewerExtents, IntersectsInclusivelyOfTouchingEdges)
{
    struct Case
    {
        const char* name;
        GisExtent a;
        GisExtent b;
        GisExtent expected;
    };
    // Touching extents give a result of zero width or height that still counts as non-empty: x
    // from 0 to 10 against 10 to 20 leaves x = 10. A gap of 0.5 gives an empty one.
    const Case cases[] = {
        { "overlap", { 0, 0, 10, 10 }, { 5, -5, 15, 5 }, { 5, 0, 10, 5 } },
        { "inside", { 0, 0, 10, 10 }, { 2, 3, 4, 5 }, { 2, 3, 4, 5 } },
        { "shared edge", { 0, 0, 10, 10 }, { 10, 2, 20, 8 }, { 10, 2, 10, 8 } },
        { "shared corner", { 0, 0, 10, 10 }, { 10, 10, 20, 20 }, { 10, 10, 10, 10 } },
        { "apart", { 0, 0, 10, 10 }, { 10.5, 0, 20, 10 }, {} },
        { "empty", { 0, 0, 10, 10 }, {}, {} },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Both argument orders must give the same intersection.
        for (const GisExtent& result :
            { GisViewer::intersectExtents(row.a, row.b), GisViewer::intersectExtents(row.b, row.a) }) {
            ASSERT_EQ(result.isEmpty(), row.expected.isEmpty());
            if (result.isEmpty())
                continue;
            // Exact equality is fair because each bound of an intersection is one of the input
            // bounds, with no arithmetic in between.
            EXPECT_EQ(result.xMin(), row.expected.xMin());
            EXPECT_EQ(result.yMin(), row.expected.yMin());
            EXPECT_EQ(result.xMax(), row.expected.xMax());
            EXPECT_EQ(result.yMax(), row.expected.yMax());
        }
    }
}

} // namespace
