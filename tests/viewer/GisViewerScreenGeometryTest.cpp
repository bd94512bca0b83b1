#include "core/common/ThreadScratch.h"
#include "core/coordinate_systems/CoordinateSystemFactory.h"
#include "core/coordinate_systems/CoordinateTransformer.h"
#include "core/layers/GisLayerVector.h"
#include "viewer/ExtentSamples.h"
#include "viewer/GisViewer.h"

#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using Quillmere::Core::Common::ThreadScratchBytes;
using Quillmere::Core::CoordinateSystems::CoordinateSystemFactory;
using Quillmere::Core::CoordinateSystems::CoordinateTransformer;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Rendering::RenderContext;

// World (x, y) lands on screen (x * scale, (100 - y) * scale).
RenderContext plainContext(double scale = 1.0)
{
    RenderContext context;
    context.extent = GisExtent(0, 0, 100, 100);
    context.queryExtent = context.extent;
    context.size = QSize(static_cast<int>(100 * scale), static_cast<int>(100 * scale));
    context.scale = scale;
    return context;
}

QList<GisShapePoint> world(std::initializer_list<QPointF> points)
{
    QList<GisShapePoint> result;
    for (const QPointF& p : points)
        result.append(GisShapePoint(p.x(), p.y()));
    return result;
}

QPolygonF screen(std::initializer_list<QPointF> points)
{
    return QPolygonF(QList<QPointF>(points));
}

double segmentDistanceSquared(const QPointF& p, const QPointF& a, const QPointF& b)
{
    const QPointF d = b - a;
    const double length = QPointF::dotProduct(d, d);
    double t = length > 0 ? QPointF::dotProduct(p - a, d) / length : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const QPointF e = (p - a) - t * d;
    return QPointF::dotProduct(e, e);
}

// Textbook recursive Douglas-Peucker over [a, b], the earlier of equally far
// points splitting.
void referenceSplit(const QPolygonF& points, int a, int b, double tolerance, std::vector<bool>& keep)
{
    if (b - a < 2)
        return;
    int best = -1;
    double bestDistance = -1;
    for (int i = a + 1; i < b; ++i) {
        const double d = segmentDistanceSquared(points[i], points[a], points[b]);
        if (d > bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    if (bestDistance <= tolerance * tolerance)
        return;
    keep[best] = true;
    referenceSplit(points, a, best, tolerance, keep);
    referenceSplit(points, best, b, tolerance, keep);
}

QPolygonF referenceSimplify(const QPolygonF& points, double tolerance)
{
    std::vector<bool> keep(points.size(), false);
    keep.front() = keep.back() = true;
    referenceSplit(points, 0, static_cast<int>(points.size()) - 1, tolerance, keep);
    QPolygonF result;
    for (int i = 0; i < points.size(); ++i)
        if (keep[i])
            result.append(points[i]);
    return result;
}

TEST(GisViewerScreenGeometry, SimplificationMatchesTheRecursiveReferenceAndStaysWithinTolerance)
{
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> length(13, 400);
    std::uniform_real_distribution<double> step(-3.0, 3.0);
    // Integer steps too, so that equal distances (ties) occur.
    std::uniform_int_distribution<int> integerStep(-2, 2);
    const double tolerances[] = { 0.35, 0.75, 1.0, 2.5, 10.0 };
    for (int trial = 0; trial < 200; ++trial) {
        QPolygonF line;
        QPointF at(0, 0);
        const int n = length(random);
        for (int i = 0; i < n; ++i) {
            at += trial % 2 ? QPointF(1.0, integerStep(random)) : QPointF(step(random), step(random));
            line.append(at);
        }
        const double tolerance = tolerances[trial % 5];
        const QPolygonF simplified = GisViewer::simplifyScreenPoints(line, tolerance, false);
        ASSERT_EQ(simplified, referenceSimplify(line, tolerance)) << "trial " << trial;

        // Every dropped point lies within the tolerance of the kept segment
        // spanning it.
        int kept = 0;
        for (int i = 0; i < n; ++i) {
            if (kept < simplified.size() && line[i] == simplified[kept]) {
                ++kept;
                continue;
            }
            ASSERT_GT(kept, 0);
            ASSERT_LT(kept, simplified.size());
            EXPECT_LE(segmentDistanceSquared(line[i], simplified[kept - 1], simplified[kept]),
                tolerance * tolerance + 1e-9)
                << "trial " << trial << " point " << i;
        }
        EXPECT_EQ(kept, simplified.size());

        // A closed ring is simplified without its closing point, which comes
        // back at the end.
        QPolygonF ring = line;
        ring.append(line.first());
        const QPolygonF simplifiedRing = GisViewer::simplifyScreenPoints(ring, tolerance, true);
        QPolygonF expectedRing = referenceSimplify(line, tolerance);
        if (expectedRing.size() > 2) {
            expectedRing.append(expectedRing.first());
            EXPECT_EQ(simplifiedRing, expectedRing) << "trial " << trial;
        } else {
            EXPECT_EQ(simplifiedRing, ring) << "trial " << trial;
        }
    }
}

TEST(GisViewerScreenGeometry, SimplificationCases)
{
    QPolygonF collinear;
    for (int i = 0; i < 13; ++i)
        collinear.append(QPointF(i, 2 * i));
    // The two ends of a straight open line are all that is needed.
    EXPECT_EQ(GisViewer::simplifyScreenPoints(collinear, 0.5, false), screen({ { 0, 0 }, { 12, 24 } }));
    // A ring that would shrink to a line stays as it was.
    EXPECT_EQ(GisViewer::simplifyScreenPoints(collinear, 0.5, true), collinear);
    // Twelve points or fewer, or no tolerance: untouched.
    const QPolygonF twelve = collinear.mid(0, 12);
    EXPECT_EQ(GisViewer::simplifyScreenPoints(twelve, 0.5, false), twelve);
    EXPECT_EQ(GisViewer::simplifyScreenPoints(collinear, 0.0, false), collinear);
    EXPECT_EQ(GisViewer::simplifyScreenPoints(collinear, std::numeric_limits<double>::quiet_NaN(), false),
        collinear);

    // (5, 5) and (6, 5) lie equally far from the first segment; the earlier
    // one is kept and the later then falls within the tolerance.
    QPolygonF tie;
    for (int i = 0; i < 13; ++i)
        tie.append(QPointF(i, i == 5 || i == 6 ? 5 : 0));
    EXPECT_EQ(GisViewer::simplifyScreenPoints(tie, 3.0, false), screen({ { 0, 0 }, { 5, 5 }, { 12, 0 } }));
}

TEST(GisViewerScreenGeometry, ShapePartsAreMappedThinnedAndClosed)
{
    GisViewer viewer;
    const RenderContext context = plainContext();
    struct Case
    {
        const char* name;
        QList<GisShapePoint> points;
        double tolerance;
        bool closed;
        QPolygonF expected;
    };
    const Case cases[] = {
        { "closing duplicate dropped, then the ring closed again",
            world({ { 10, 10 }, { 20, 10 }, { 20, 20 }, { 10, 20 }, { 10, 10 } }), 0.75, true,
            screen({ { 10, 90 }, { 20, 90 }, { 20, 80 }, { 10, 80 }, { 10, 90 } }) },
        { "open line keeps its close last point but not a close middle one",
            world({ { 10, 10 }, { 10.1, 10 }, { 20, 10 }, { 20.1, 10 } }), 0.35, false,
            screen({ { 10, 90 }, { 20, 90 }, { 20.1, 90 } }) },
        { "ring collapsing within the tolerance is one point",
            world({ { 10, 10 }, { 10.2, 10 }, { 10.2, 10.2 }, { 10, 10.2 }, { 10, 10 } }), 0.75, true,
            screen({ { 10, 90 } }) },
        { "empty points are skipped", world({ { 10, 10 }, { NAN, 3 }, { 30, 10 } }), 0.35, false,
            screen({ { 10, 90 }, { 30, 90 } }) },
        { "no points", {}, 0.35, false, {} },
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            viewer.buildSimplifiedScreenPart(c.points, nullptr, context, nullptr, c.tolerance, c.closed),
            c.expected)
            << c.name;
}

TEST(GisViewerScreenGeometry, FeatureRangesAreClampedAndThinnedInLayerUnits)
{
    GisViewer viewer;
    // Ten pixels per map unit: thinning by 1 map unit keeps points that
    // thinning by pixels would drop, and the reverse.
    const RenderContext context = plainContext(10.0);
    const QList<GisShapePoint> points
        = world({ { 0, 0 }, { 0.5, 0 }, { 1.2, 0 }, { 1.5, 0 }, { 3, 0 }, { 3.2, 0 } });
    const auto build = [&](int begin, int end, double minimumDistance, bool closed) {
        return viewer.buildFeatureScreenPartBulk(
            points, begin, end, context, nullptr, false, minimumDistance, closed, 0.0);
    };
    EXPECT_TRUE(build(5, 3, 0.0, false).isEmpty());
    EXPECT_TRUE(build(3, 3, 0.0, false).isEmpty());
    EXPECT_TRUE(build(7, 9, 0.0, false).isEmpty());
    EXPECT_EQ(build(-4, 2, 0.0, false), screen({ { 0, 1000 }, { 5, 1000 } }));
    // First and last of the range always stay; between them a point closer
    // than 1 unit to the last kept one is dropped.
    EXPECT_EQ(build(0, 5, 1.0, false), screen({ { 0, 1000 }, { 12, 1000 }, { 30, 1000 } }));
    EXPECT_EQ(build(0, 100, 1.0, false), screen({ { 0, 1000 }, { 12, 1000 }, { 30, 1000 }, { 32, 1000 } }));

    // A closed range is closed with its first point.
    const QList<GisShapePoint> ring = world({ { 1, 1 }, { 5, 1 }, { 5, 5 } });
    EXPECT_EQ(viewer.buildFeatureScreenPart(ring, 0, 3, nullptr, context, nullptr, 0.0, true, 0.0),
        screen({ { 10, 990 }, { 50, 990 }, { 50, 950 }, { 10, 990 } }));
}

// GDAL's own transformation, as the independent answer.
GisShapePoint osrTransform(int from, int to, double x, double y)
{
    OGRSpatialReference source;
    OGRSpatialReference target;
    source.importFromEPSG(from);
    target.importFromEPSG(to);
    source.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    target.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    OGRCoordinateTransformation* transformation = OGRCreateCoordinateTransformation(&source, &target);
    EXPECT_NE(transformation, nullptr);
    EXPECT_TRUE(transformation->Transform(1, &x, &y));
    OGRCoordinateTransformation::DestroyCT(transformation);
    return GisShapePoint(x, y);
}

// Both builders put each point where GDAL's own reprojection puts it; a
// point the map's system cannot take (beyond a pole, on a Web Mercator map)
// is left out rather than placed at its own coordinates read as the map's,
// and the points around it keep their places.
TEST(GisViewerScreenGeometry, ProjectedPointsLandWhereGdalPutsThem)
{
    GisViewer viewer;
    GisLayerVector layer(QStringLiteral("lonlat.shp"));
    layer.setCoordinateSystem(CoordinateSystemFactory::fromEpsg(4326));
    RenderContext context;
    context.crs = CoordinateSystemFactory::fromEpsg(3857);
    ASSERT_TRUE(layer.coordinateSystem() && context.crs);
    context.extent = GisExtent(500000, 5000000, 1500000, 6000000);
    context.scale = 0.0005;
    context.horizontalPadding = 3;
    context.verticalPadding = 7;

    struct Case
    {
        const char* name;
        QList<GisShapePoint> points;
        // The points that are drawn.
        std::vector<int> kept;
    };
    const Case cases[] = {
        { "all in the map's domain", world({ { 5, 45 }, { 10, 47 }, { 12, 50 } }), { 0, 1, 2 } },
        { "two beyond the poles", world({ { 5, 45 }, { 10, 95 }, { 12, 50 }, { 8, -91 } }), { 0, 2 } },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        QPolygonF expected;
        for (const int kept : row.kept) {
            const GisShapePoint& p = row.points.at(kept);
            expected.append(viewer.worldToScreen(osrTransform(4326, 3857, p.x(), p.y()), context));
        }
        const int count = int(row.points.size());
        for (const auto& [name, part] :
            { std::pair { "shape part",
                  viewer.buildSimplifiedScreenPart(row.points, &layer, context, nullptr, 0.0, false) },
                { "range",
                    viewer.buildFeatureScreenPart(
                        row.points, 0, count, &layer, context, nullptr, 0.0, false, 0.0) } }) {
            SCOPED_TRACE(name);
            ASSERT_EQ(part.size(), expected.size());
            for (int i = 0; i < expected.size(); ++i) {
                EXPECT_NEAR(part[i].x(), expected[i].x(), 1e-6) << i;
                EXPECT_NEAR(part[i].y(), expected[i].y(), 1e-6) << i;
            }
        }
    }
}

// A reprojected ring of three million vertices is drawn through the lists
// the drawing thread keeps from part to part (the transformed coordinates,
// their flags, the simplification's marks); once drawn, they hold no more
// than their small working room again, rather than the ring's tens of
// megabytes for the life of the thread. The ring is still drawn whole.
TEST(GisViewerScreenGeometry, AHugeReprojectedRingLeavesTheThreadsScratchAtItsWorkingSize)
{
    GisViewer viewer;
    GisLayerVector layer(QStringLiteral("lonlat.shp"));
    layer.setCoordinateSystem(CoordinateSystemFactory::fromEpsg(4326));
    RenderContext context;
    context.crs = CoordinateSystemFactory::fromEpsg(3857);
    ASSERT_TRUE(layer.coordinateSystem() && context.crs);
    // A circle of a degree around (10, 47), in a view of it 2000 pixels
    // wide.
    context.extent = GisExtent(1.0e6, 5.8e6, 1.3e6, 6.1e6);
    context.scale = 2000.0 / 3.0e5;
    context.size = QSize(2000, 2000);
    constexpr int Vertices = 3'000'000;
    QList<GisShapePoint> ring;
    ring.reserve(Vertices + 1);
    for (int i = 0; i < Vertices; ++i) {
        const double angle = 2.0 * M_PI * i / Vertices;
        ring.append(GisShapePoint(10.0 + std::cos(angle), 47.0 + std::sin(angle)));
    }
    ring.append(ring.constFirst());

    // Working room each list may keep: far less than the ring took.
    constexpr std::size_t Lists = 8;
    const std::size_t before = ThreadScratchBytes::held();
    const std::size_t ringBytes = std::size_t(Vertices) * 2 * sizeof(double);

    const QPolygonF shape = viewer.buildSimplifiedScreenPart(ring, &layer, context, nullptr, 0.5, true);
    EXPECT_LE(ThreadScratchBytes::held(), before + Lists * ThreadScratchBytes::WorkingBytes);
    const QPolygonF range
        = viewer.buildFeatureScreenPart(ring, 0, int(ring.size()), &layer, context, nullptr, 0.0, true, 0.5);
    EXPECT_LE(ThreadScratchBytes::held(), before + Lists * ThreadScratchBytes::WorkingBytes);
    EXPECT_LT(Lists * ThreadScratchBytes::WorkingBytes, ringBytes / 4) << "the bound tells a kept ring";

    // Drawn whole: simplified to a closed ring around the circle's centre,
    // whose screen box is the circle's.
    for (const auto& [name, part] : { std::pair { "shape part", shape }, { "range", range } }) {
        SCOPED_TRACE(name);
        ASSERT_GT(part.size(), 100);
        EXPECT_EQ(part.constFirst(), part.constLast());
        const QRectF box = part.boundingRect();
        const QPointF west = viewer.worldToScreen(osrTransform(4326, 3857, 9.0, 47.0), context);
        const QPointF east = viewer.worldToScreen(osrTransform(4326, 3857, 11.0, 47.0), context);
        EXPECT_NEAR(box.left(), west.x(), 1.0);
        EXPECT_NEAR(box.right(), east.x(), 1.0);
    }

    // Extents sampled as finely are transformed through the same kind of
    // lists.
    const CoordinateTransformer transformer(*layer.coordinateSystem(), *context.crs);
    const GisExtent sampled
        = Quillmere::Viewer::ExtentSamples::transformed(GisExtent(9, 46, 11, 48), transformer, 1'000'000);
    EXPECT_FALSE(sampled.isEmpty());
    EXPECT_LE(ThreadScratchBytes::held(), before + Lists * ThreadScratchBytes::WorkingBytes);
}

} // namespace
