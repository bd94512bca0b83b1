#include "core/common/ThreadScratch.h"
#include "core/coordinate_systems/CoordinateSystemFactory.h"
#include "core/coordinate_systems/CoordinateTransformer.h"
#include "core/layers/GisLayerVector.h"
#include "viewer/ExtentSamples.h"
#include "viewer/GisViewer.h"
#include "viewer/ScreenLineSimplifier.h"

#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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
using Quillmere::Viewer::ScreenLineSimplifier;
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

// Ordinary lines in screen pixels, made by formula so that they are the same
// on every machine.
struct OrdinaryLine
{
    const char* name;
    QPolygonF points;
    double tolerance;
    bool closed;
};

// A small linear congruential generator: the same numbers on every standard library.
struct Lcg
{
    unsigned long long state;
    double next() // in [-1, 1)
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return double(state >> 11) / double(1ULL << 52) - 1.0;
    }
};

std::vector<OrdinaryLine> ordinaryLines()
{
    std::vector<OrdinaryLine> lines;
    {
        QPolygonF wave;
        for (int i = 0; i < 2000; ++i)
            wave.append(QPointF(i * 0.9, 500 + 120 * std::sin(i * 0.013) + 8 * std::sin(i * 0.21)));
        lines.push_back({ "wave", wave, 0.35, false });
    }
    {
        QPolygonF track;
        Lcg random { 7 };
        QPointF at(100, 100);
        QPointF heading(1.5, 0.4);
        for (int i = 0; i < 5000; ++i) {
            heading += QPointF(0.3 * random.next(), 0.3 * random.next());
            heading *= 1.6 / std::max(1.0, std::hypot(heading.x(), heading.y()));
            at += heading + QPointF(0.2 * random.next(), 0.2 * random.next());
            track.append(at);
        }
        lines.push_back({ "gps_track", track, 0.35, false });
    }
    {
        QPolygonF spiral;
        for (int i = 0; i < 3000; ++i) {
            const double angle = i * 0.01;
            spiral.append(QPointF(960 + 10 * angle * std::cos(angle), 540 + 10 * angle * std::sin(angle)));
        }
        lines.push_back({ "spiral", spiral, 0.35, false });
    }
    {
        QPolygonF road;
        for (int i = 0; i < 1200; ++i) {
            const double t = i / 1199.0;
            const int leg = i / 150;
            const double along = (i % 150) / 149.0;
            road.append(QPointF(
                200 + 600 * (leg % 2 ? 1 - along : along) + 3 * std::sin(i * 0.3), 100 + 40 * leg + 20 * t));
        }
        lines.push_back({ "switchbacks", road, 0.35, false });
    }
    {
        // A coastline: midpoint displacement between two far points.
        std::vector<QPointF> coast(4097);
        coast.front() = QPointF(0, 300);
        coast.back() = QPointF(1900, 700);
        Lcg random { 11 };
        for (int step = 4096; step > 1; step /= 2) {
            for (int i = 0; i + step < 4097; i += step) {
                const QPointF a = coast[i];
                const QPointF b = coast[i + step];
                const QPointF normal(-(b.y() - a.y()), b.x() - a.x());
                coast[i + step / 2] = (a + b) / 2 + normal * (0.25 * random.next());
            }
        }
        lines.push_back({ "coastline", QPolygonF(QList<QPointF>(coast.begin(), coast.end())), 0.35, false });
    }
    {
        QPolygonF lake;
        Lcg random { 3 };
        for (int i = 0; i < 1500; ++i) {
            const double angle = i * 2 * M_PI / 1500;
            const double radius = 300 + 40 * std::sin(angle * 7) + 6 * random.next();
            lake.append(QPointF(960 + radius * std::cos(angle), 540 + radius * std::sin(angle)));
        }
        lake.append(lake.constFirst());
        lines.push_back({ "lake_ring", lake, 0.75, true });
    }
    {
        QPolygonF contour;
        for (int i = 0; i < 800; ++i) {
            const double t = i * 0.02;
            contour.append(
                QPointF(100 + 50 * t + 30 * std::cos(3 * t), 400 + 80 * std::sin(t) + 30 * std::sin(3 * t)));
        }
        lines.push_back({ "contour", contour, 0.75, false });
    }
    return lines;
}

// FNV-1a over the kept points' indices in the line.
unsigned long long keptFingerprint(const QPolygonF& line, const QPolygonF& kept, int& count)
{
    unsigned long long hash = 1469598103934665603ULL;
    count = 0;
    int at = 0;
    for (const QPointF& point : kept) {
        while (at < line.size() && !(line[at] == point))
            ++at;
        for (int shift = 0; shift < 32; shift += 8) {
            hash ^= (static_cast<unsigned>(at) >> shift) & 0xffU;
            hash *= 1099511628211ULL;
        }
        ++count;
    }
    return hash;
}

TEST(GisViewerScreenGeometry, OrdinaryLinesKeepThePointsTheyKept)
{
    // The points kept before the work of the simplification was bounded:
    // their count, and a fingerprint of their indices.
    struct Expected
    {
        const char* name;
        int kept;
        qsizetype points;
        unsigned long long fingerprint;
    };
    const Expected expected[] = {
        { "wave", 553, 2000, 0xd179d6254554ce04ULL },
        { "gps_track", 956, 5000, 0xea95011a38248390ULL },
        { "spiral", 285, 3000, 0x1c2ac8843eb36303ULL },
        { "switchbacks", 16, 1200, 0x97137907e5740ce3ULL },
        { "coastline", 1432, 4097, 0xf84ff0ee33e30f96ULL },
        { "lake_ring", 1138, 1501, 0x001c8b75959eaa46ULL },
        { "contour", 137, 800, 0x17e30cd87467e1f8ULL },
    };
    const std::vector<OrdinaryLine> lines = ordinaryLines();
    ASSERT_EQ(lines.size(), std::size(expected));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const OrdinaryLine& line = lines[i];
        SCOPED_TRACE(line.name);
        ASSERT_STREQ(line.name, expected[i].name);
        ASSERT_EQ(line.points.size(), expected[i].points);
        const QPolygonF simplified
            = GisViewer::simplifyScreenPoints(line.points, line.tolerance, line.closed);
        int kept = 0;
        EXPECT_EQ(keptFingerprint(line.points, simplified, kept), expected[i].fingerprint);
        EXPECT_EQ(kept, expected[i].kept);
        // Split as the textbook method splits them, never past the depth
        // where the work is bounded.
        std::vector<unsigned char> keep;
        const qsizetype working = line.closed ? line.points.size() - 1 : line.points.size();
        const ScreenLineSimplifier::Marks marks
            = ScreenLineSimplifier::mark(line.points.constData(), working, line.tolerance, keep);
        EXPECT_EQ(marks.bounded, 0);
        if (!line.closed)
            EXPECT_EQ(simplified, referenceSimplify(line.points, line.tolerance));
    }
}

// Lines that go back and forth over the same ground, in screen pixels.
QPolygonF backAndForth(const char* kind, int count)
{
    QPolygonF line;
    line.reserve(count);
    Lcg random { 17 };
    for (int i = 0; i < count; ++i) {
        const double side = i % 2 ? 700.0 : 300.0;
        if (std::strcmp(kind, "creeping") == 0) // each visit a little further on
            line.append(QPointF(side, 200 + 400.0 * i / count));
        else if (std::strcmp(kind, "two_places") == 0)
            line.append(QPointF(side, 400));
        else if (std::strcmp(kind, "jitter") == 0) // a sensor at rest
            line.append(QPointF(side + 2 * random.next(), 400 + 2 * random.next()));
        else // a walker pacing a path, each turn a pixel further on
            line.append(QPointF(300 + (i % 400 < 200 ? i % 200 : 200 - i % 200) * 2.0, 300 + i / 400));
    }
    return line;
}

TEST(GisViewerScreenGeometry, BackAndForthLinesAreSimplifiedWithBoundedWork)
{
    constexpr int count = 200000;
    for (const char* kind : { "creeping", "two_places", "jitter", "pacing" }) {
        SCOPED_TRACE(kind);
        const QPolygonF line = backAndForth(kind, count);
        std::vector<unsigned char> keep;
        const ScreenLineSimplifier::Marks marks
            = ScreenLineSimplifier::mark(line.constData(), count, 0.35, keep);
        // Each point is looked at no more than once per level of splitting
        // and once more by the one-pass thinning: about n log n, where the
        // textbook method took about n squared / 2 on the creeping line.
        EXPECT_LE(marks.visited, qsizetype(count) * (ScreenLineSimplifier::maximumDepth(count) + 1));
        EXPECT_EQ(marks.kept, std::count(keep.begin(), keep.end(), 1));
        EXPECT_TRUE(keep.front() && keep.back());
    }
}

// Each point of the line lies within the tolerance of the simplified line,
// and each point of the simplified line near the line: the same ground.
TEST(GisViewerScreenGeometry, BackAndForthLinesKeepTheGroundTheyCover)
{
    constexpr double tolerance = 0.35;
    for (const char* kind : { "creeping", "two_places", "jitter", "pacing" }) {
        SCOPED_TRACE(kind);
        const QPolygonF line = backAndForth(kind, 3000);
        const QPolygonF simplified = GisViewer::simplifyScreenPoints(line, tolerance, false);
        ASSERT_GE(simplified.size(), 2);
        EXPECT_EQ(simplified.constFirst(), line.constFirst());
        EXPECT_EQ(simplified.constLast(), line.constLast());
        const auto nearest = [](const QPointF& p, const QPolygonF& polyline) {
            double best = std::numeric_limits<double>::infinity();
            for (qsizetype i = 1; i < polyline.size(); ++i)
                best = std::min(best, segmentDistanceSquared(p, polyline[i - 1], polyline[i]));
            return std::sqrt(best);
        };
        for (qsizetype i = 0; i < line.size(); i += 5)
            ASSERT_LE(nearest(line[i], simplified), tolerance + 1e-9) << "point " << i;
        for (qsizetype i = 1; i < simplified.size(); ++i)
            ASSERT_LE(nearest((simplified[i - 1] + simplified[i]) / 2, line), 2 * tolerance + 1e-9)
                << "segment " << i;
    }
    // Those that a split peels one point at a time thin to far fewer points.
    EXPECT_LT(
        GisViewer::simplifyScreenPoints(backAndForth("creeping", 200000), tolerance, false).size(), 20000);
    EXPECT_LT(
        GisViewer::simplifyScreenPoints(backAndForth("two_places", 200000), tolerance, false).size(), 10);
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
        { "infinite points are skipped as empty ones are",
            world({ { 10, 10 }, { INFINITY, 3 }, { 20, -INFINITY }, { 30, 10 } }), 0.35, false,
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
