// The topology engine side by side with GEOS (C API) on the same inputs.
//
// Data, all generated with fixed seeds:
// - pairs of real-shaped polygons of 100, 1,000, 5,000 and 20,000 vertices:
//   smooth irregular outlines (24 harmonics with random phases, plus a
//   per-vertex jitter below the vertex spacing, as a digitised boundary), the second one shifted so
//   that the two overlap by about half;
// - 1,000 neighbouring tracts: a 40 x 25 jittered grid whose shared edges carry
//   six wiggle vertices each, exactly the same on both sides of an edge;
// - 1,000,000 points uniform in a disc for the convex hull.
//
// Cases: intersection and union of each pair, UnionOnList of the 1,000 tracts
// in row order against GEOSUnaryUnion, ConvexHull against GEOSConvexHull and
// Relate against GEOSRelate (time only), and UnionOnList of 100, 1,000 and
// 10,000 overlapping octagons (radius 1, 1.5 apart on a square grid, in row
// order) against GEOSUnaryUnion of the same octagons. Inputs are built before
// timing on both sides; the timed part is the operation and its result, in
// wall-clock time. Before anything is timed, the areas of both engines'
// unions and intersections must agree, or the binary stops. The Relate case
// counts the answers GEOS's matrix does not match (the definitions differ).

#include "core/topology/GisTopology.h"

#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

namespace {

using Quillmere::Core::Shapes::GisShape;
using Quillmere::Core::Shapes::GisShapePart;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Shapes::GisShapePolyline;
using Quillmere::Core::Topology::GisTopology;

GEOSContextHandle_t geos()
{
    static const GEOSContextHandle_t handle = GEOS_init_r();
    return handle;
}

struct GeosDeleter
{
    void operator()(GEOSGeometry* g) const { GEOSGeom_destroy_r(geos(), g); }
};
using GeosGeometry = std::unique_ptr<GEOSGeometry, GeosDeleter>;

GEOSGeometry* geosRing(const GisShapePart& ring)
{
    GEOSCoordSequence* sequence = GEOSCoordSeq_create_r(geos(), static_cast<unsigned>(ring.size()), 2);
    for (qsizetype i = 0; i < ring.size(); ++i)
        GEOSCoordSeq_setXY_r(geos(), sequence, static_cast<unsigned>(i), ring[i].x(), ring[i].y());
    return GEOSGeom_createLinearRing_r(geos(), sequence);
}

// One-ring polygons only: that is all the benchmark builds.
GeosGeometry geosPolygon(const GisShapePolygon& polygon)
{
    return GeosGeometry(GEOSGeom_createPolygon_r(geos(), geosRing(polygon.parts()[0]), nullptr, 0));
}

double geosArea(const GEOSGeometry* g)
{
    double area = 0;
    GEOSArea_r(geos(), g, &area);
    return area;
}

double regionArea(const GisShape& shape)
{
    double sum = 0;
    for (const GisShapePart& ring : GisTopology::BoundaryPartsOf(shape))
        sum += GisTopology::RingArea(ring);
    return std::abs(sum);
}

// A closed counter-clockwise outline around (cx, cy) of n distinct vertices.
GisShapePart realShapedOutline(int n, double cx, double cy, double radius, std::mt19937& rng)
{
    constexpr int kHarmonics = 24;
    std::uniform_real_distribution<double> phase(0, 2 * std::numbers::pi);
    // A third of the vertex spacing at most, so the outline never crosses itself.
    const double spacing = 2 * std::numbers::pi / n;
    std::uniform_real_distribution<double> jitter(-0.3 * spacing, 0.3 * spacing);
    double amplitude[kHarmonics];
    double offset[kHarmonics];
    for (int k = 0; k < kHarmonics; ++k) {
        // Amplitudes add up to less than 0.5, so the radius stays positive.
        amplitude[k] = 0.12 / (k + 1);
        offset[k] = phase(rng);
    }
    GisShapePart ring;
    ring.reserve(n + 1);
    for (int i = 0; i < n; ++i) {
        const double angle = 2 * std::numbers::pi * i / n;
        double r = 1.0 + jitter(rng);
        for (int k = 0; k < kHarmonics; ++k)
            r += amplitude[k] * std::sin((k + 1) * angle + offset[k]);
        ring.append(GisShapePoint(cx + radius * r * std::cos(angle), cy + radius * r * std::sin(angle)));
    }
    ring.append(ring.constFirst());
    return ring;
}

struct PolygonPair
{
    GisShapePolygon a;
    GisShapePolygon b;
    GeosGeometry geosA;
    GeosGeometry geosB;
};

const int kPairSizes[] = { 100, 1000, 5000, 20000 };

const std::vector<PolygonPair>& polygonPairs()
{
    static const std::vector<PolygonPair> pairs = [] {
        std::vector<PolygonPair> result;
        std::mt19937 rng(20240611);
        for (const int n : kPairSizes) {
            PolygonPair pair;
            // Metre-sized coordinates around a UTM-like origin.
            pair.a.parts().append(realShapedOutline(n, 500000, 4000000, 10000, rng));
            pair.b.parts().append(realShapedOutline(n, 509000, 4003000, 10000, rng));
            pair.geosA = geosPolygon(pair.a);
            pair.geosB = geosPolygon(pair.b);
            result.push_back(std::move(pair));
        }
        return result;
    }();
    return pairs;
}

const PolygonPair& pairOfSize(int n)
{
    for (size_t i = 0; i < std::size(kPairSizes); ++i) {
        if (kPairSizes[i] == n)
            return polygonPairs()[i];
    }
    std::abort();
}

struct Tracts
{
    std::vector<GisShapePolygon> shapes;
    GeosGeometry collection;
};

const Tracts& tracts()
{
    static const Tracts data = [] {
        constexpr int kColumns = 40;
        constexpr int kRows = 25;
        constexpr int kWiggles = 6;
        constexpr double kCell = 1000;
        std::mt19937 rng(77);
        std::uniform_real_distribution<double> jitter(-0.3 * kCell, 0.3 * kCell);
        std::uniform_real_distribution<double> bend(-0.08 * kCell, 0.08 * kCell);
        std::vector<GisShapePoint> nodes;
        for (int j = 0; j <= kRows; ++j) {
            for (int i = 0; i <= kColumns; ++i) {
                const bool border = i == 0 || j == 0 || i == kColumns || j == kRows;
                nodes.emplace_back(
                    i * kCell + (border ? 0 : jitter(rng)), j * kCell + (border ? 0 : jitter(rng)));
            }
        }
        const auto node = [&](int i, int j) { return nodes[static_cast<size_t>(j * (kColumns + 1) + i)]; };
        // The inner vertices of the edge from p to q, bent sideways.
        const auto wiggle = [&](const GisShapePoint& p, const GisShapePoint& q) {
            std::vector<GisShapePoint> inner;
            const double dx = q.x() - p.x();
            const double dy = q.y() - p.y();
            const double length = std::hypot(dx, dy);
            for (int k = 1; k <= kWiggles; ++k) {
                const double s = static_cast<double>(k) / (kWiggles + 1);
                const double side = bend(rng);
                inner.emplace_back(p.x() + s * dx - side * dy / length, p.y() + s * dy + side * dx / length);
            }
            return inner;
        };
        std::vector<std::vector<GisShapePoint>> horizontal(static_cast<size_t>(kColumns * (kRows + 1)));
        std::vector<std::vector<GisShapePoint>> vertical(static_cast<size_t>((kColumns + 1) * kRows));
        for (int j = 0; j <= kRows; ++j) {
            for (int i = 0; i < kColumns; ++i)
                horizontal[static_cast<size_t>(j * kColumns + i)] = wiggle(node(i, j), node(i + 1, j));
        }
        for (int j = 0; j < kRows; ++j) {
            for (int i = 0; i <= kColumns; ++i)
                vertical[static_cast<size_t>(j * (kColumns + 1) + i)] = wiggle(node(i, j), node(i, j + 1));
        }
        Tracts result;
        std::vector<GEOSGeometry*> members;
        for (int j = 0; j < kRows; ++j) {
            for (int i = 0; i < kColumns; ++i) {
                GisShapePart ring;
                const auto& bottom = horizontal[static_cast<size_t>(j * kColumns + i)];
                const auto& right = vertical[static_cast<size_t>(j * (kColumns + 1) + i + 1)];
                const auto& top = horizontal[static_cast<size_t>((j + 1) * kColumns + i)];
                const auto& left = vertical[static_cast<size_t>(j * (kColumns + 1) + i)];
                ring.append(node(i, j));
                ring.append(GisShapePart(bottom.begin(), bottom.end()));
                ring.append(node(i + 1, j));
                ring.append(GisShapePart(right.begin(), right.end()));
                ring.append(node(i + 1, j + 1));
                ring.append(GisShapePart(top.rbegin(), top.rend()));
                ring.append(node(i, j + 1));
                ring.append(GisShapePart(left.rbegin(), left.rend()));
                ring.append(node(i, j));
                GisShapePolygon shape;
                shape.setId(static_cast<int>(result.shapes.size()) + 1);
                shape.parts().append(ring);
                members.push_back(geosPolygon(shape).release());
                result.shapes.push_back(std::move(shape));
            }
        }
        result.collection = GeosGeometry(GEOSGeom_createCollection_r(
            geos(), GEOS_MULTIPOLYGON, members.data(), static_cast<unsigned>(members.size())));
        return result;
    }();
    return data;
}

struct HullInput
{
    GisShapePolyline line;
    GeosGeometry geosLine;
};

const HullInput& hullInput()
{
    static const HullInput data = [] {
        constexpr int kPoints = 1'000'000;
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> unit(0, 1);
        HullInput input;
        GisShapePart part;
        part.reserve(kPoints);
        GEOSCoordSequence* sequence = GEOSCoordSeq_create_r(geos(), kPoints, 2);
        for (int i = 0; i < kPoints; ++i) {
            const double r = 1000 * std::sqrt(unit(rng));
            const double angle = 2 * std::numbers::pi * unit(rng);
            const double x = 500000 + r * std::cos(angle);
            const double y = 4000000 + r * std::sin(angle);
            part.append(GisShapePoint(x, y));
            GEOSCoordSeq_setXY_r(geos(), sequence, static_cast<unsigned>(i), x, y);
        }
        input.line.parts().append(std::move(part));
        input.geosLine = GeosGeometry(GEOSGeom_createLineString_r(geos(), sequence));
        return input;
    }();
    return data;
}

// Relation answers: this engine's text read as a pattern against GEOS's full
// matrix, over the polygon pairs and each fifth tract with its right-hand and
// its second right-hand neighbour. Returns {differing, asked}.
std::pair<int, int> relateAnswersNotMatchingGeos()
{
    const GisTopology engine;
    int asked = 0;
    int differing = 0;
    const auto compare
        = [&](const GisShape& a, const GisShape& b, const GEOSGeometry* ga, const GEOSGeometry* gb) {
              char* matrix = GEOSRelate_r(geos(), ga, gb);
              const QByteArray pattern = engine.Relate(a, b).toLatin1();
              ++asked;
              if (GEOSRelatePatternMatch_r(geos(), matrix, pattern.constData()) != 1)
                  ++differing;
              GEOSFree_r(geos(), matrix);
          };
    for (const PolygonPair& pair : polygonPairs())
        compare(pair.a, pair.b, pair.geosA.get(), pair.geosB.get());
    const auto& shapes = tracts().shapes;
    for (size_t i = 0; i + 2 < shapes.size(); i += 5) {
        for (size_t j : { i + 1, i + 2 }) {
            const GeosGeometry ga = geosPolygon(shapes[i]);
            const GeosGeometry gb = geosPolygon(shapes[j]);
            compare(shapes[i], shapes[j], ga.get(), gb.get());
        }
    }
    return { differing, asked };
}

// One pair operation of each engine on the pair of the size given as argument.
template <typename Operation>
void pairCase(benchmark::State& state, Operation operation)
{
    const PolygonPair& pair = pairOfSize(static_cast<int>(state.range(0)));
    for (auto _ : state)
        operation(pair);
}

void BM_Intersection_Quillmere(benchmark::State& state)
{
    const GisTopology engine;
    pairCase(state, [&](const PolygonPair& p) { benchmark::DoNotOptimize(engine.Intersection(p.a, p.b)); });
}

void BM_Intersection_Geos(benchmark::State& state)
{
    pairCase(state,
        [](const PolygonPair& p) { GeosGeometry(GEOSIntersection_r(geos(), p.geosA.get(), p.geosB.get())); });
}

void BM_Union_Quillmere(benchmark::State& state)
{
    const GisTopology engine;
    pairCase(state, [&](const PolygonPair& p) { benchmark::DoNotOptimize(engine.Union(p.a, p.b)); });
}

void BM_Union_Geos(benchmark::State& state)
{
    pairCase(
        state, [](const PolygonPair& p) { GeosGeometry(GEOSUnion_r(geos(), p.geosA.get(), p.geosB.get())); });
}

void BM_Relate_Quillmere(benchmark::State& state)
{
    const GisTopology engine;
    pairCase(state, [&](const PolygonPair& p) { benchmark::DoNotOptimize(engine.Relate(p.a, p.b)); });
    static const std::pair<int, int> answers = relateAnswersNotMatchingGeos();
    state.counters["differing"] = answers.first;
    state.counters["asked"] = answers.second;
}

void BM_Relate_Geos(benchmark::State& state)
{
    pairCase(state,
        [](const PolygonPair& p) { GEOSFree_r(geos(), GEOSRelate_r(geos(), p.geosA.get(), p.geosB.get())); });
}

struct Octagons
{
    std::vector<GisShapePolygon> shapes;
    GeosGeometry collection;
};

const Octagons& octagons(int count)
{
    static std::map<int, Octagons> made;
    Octagons& result = made[count];
    if (!result.shapes.empty())
        return result;
    const int columns = static_cast<int>(std::ceil(std::sqrt(double(count))));
    std::vector<GEOSGeometry*> members;
    for (int i = 0; i < count; ++i) {
        const double cx = 1.5 * (i % columns);
        const double cy = 1.5 * (i / columns);
        GisShapePart ring;
        for (int k = 0; k <= 8; ++k) {
            const double angle = (k % 8) * std::numbers::pi / 4.0 + std::numbers::pi / 8.0;
            ring.append(GisShapePoint(cx + std::cos(angle), cy + std::sin(angle)));
        }
        GisShapePolygon shape;
        shape.parts().append(ring);
        members.push_back(geosPolygon(shape).release());
        result.shapes.push_back(std::move(shape));
    }
    result.collection = GeosGeometry(GEOSGeom_createCollection_r(
        geos(), GEOS_GEOMETRYCOLLECTION, members.data(), static_cast<unsigned>(members.size())));
    return result;
}

// Checks its own answer against GEOS's after timing.
void BM_OctagonUnion_Quillmere(benchmark::State& state)
{
    const Octagons& input = octagons(static_cast<int>(state.range(0)));
    GisTopology::ShapeList list;
    for (const GisShapePolygon& shape : input.shapes)
        list.append(&shape);
    const GisTopology engine;
    std::unique_ptr<GisShape> united;
    for (auto _ : state)
        united = engine.UnionOnList(list);
    const GeosGeometry expected(GEOSUnaryUnion_r(geos(), input.collection.get()));
    const double area = regionArea(*united);
    if (std::abs(area - geosArea(expected.get())) > 1e-9 * area) {
        std::fprintf(
            stderr, "octagon union areas differ: %.6f against %.6f\n", area, geosArea(expected.get()));
        std::exit(1);
    }
}

void BM_OctagonUnion_Geos(benchmark::State& state)
{
    const Octagons& input = octagons(static_cast<int>(state.range(0)));
    for (auto _ : state)
        GeosGeometry result(GEOSUnaryUnion_r(geos(), input.collection.get()));
}

// Checks its own answer against GEOS's after timing (it runs once).
void BM_UnionOnList_Quillmere(benchmark::State& state)
{
    GisTopology::ShapeList list;
    for (const GisShapePolygon& shape : tracts().shapes)
        list.append(&shape);
    const GisTopology engine;
    std::unique_ptr<GisShape> united;
    for (auto _ : state)
        united = engine.UnionOnList(list);
    const GeosGeometry expected(GEOSUnaryUnion_r(geos(), tracts().collection.get()));
    const double area = regionArea(*united);
    if (std::abs(area - geosArea(expected.get())) > 1e-9 * area) {
        std::fprintf(stderr, "tract union areas differ: %.3f against %.3f\n", area, geosArea(expected.get()));
        std::exit(1);
    }
}

void BM_UnaryUnion_Geos(benchmark::State& state)
{
    for (auto _ : state)
        GeosGeometry result(GEOSUnaryUnion_r(geos(), tracts().collection.get()));
}

void BM_ConvexHull_Quillmere(benchmark::State& state)
{
    const GisTopology engine;
    for (auto _ : state)
        benchmark::DoNotOptimize(engine.ConvexHull(hullInput().line));
}

void BM_ConvexHull_Geos(benchmark::State& state)
{
    for (auto _ : state)
        GeosGeometry result(GEOSConvexHull_r(geos(), hullInput().geosLine.get()));
}

void checkAgreement()
{
    const GisTopology engine;
    for (const PolygonPair& pair : polygonPairs()) {
        const GeosGeometry geosUnion(GEOSUnion_r(geos(), pair.geosA.get(), pair.geosB.get()));
        const GeosGeometry geosIntersection(GEOSIntersection_r(geos(), pair.geosA.get(), pair.geosB.get()));
        const double united = regionArea(*engine.Union(pair.a, pair.b));
        const double common = regionArea(*engine.Intersection(pair.a, pair.b));
        if (std::abs(united - geosArea(geosUnion.get())) > 1e-9 * united
            || std::abs(common - geosArea(geosIntersection.get())) > 1e-9 * united) {
            std::fprintf(
                stderr, "areas differ at %lld vertices\n", static_cast<long long>(pair.a.parts()[0].size()));
            std::exit(1);
        }
    }
}

// The pair cases, each over the four pair sizes.
void pairSizes(benchmark::internal::Benchmark* b)
{
    for (const int n : kPairSizes)
        b->Arg(n);
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

} // namespace

BENCHMARK(BM_Intersection_Quillmere)->Apply(pairSizes);
BENCHMARK(BM_Intersection_Geos)->Apply(pairSizes);
BENCHMARK(BM_Union_Quillmere)->Apply(pairSizes);
BENCHMARK(BM_Union_Geos)->Apply(pairSizes);
BENCHMARK(BM_UnionOnList_Quillmere)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_UnaryUnion_Geos)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OctagonUnion_Quillmere)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_OctagonUnion_Geos)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ConvexHull_Quillmere)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvexHull_Geos)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Relate_Quillmere)->Apply(pairSizes);
BENCHMARK(BM_Relate_Geos)->Apply(pairSizes);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    std::fprintf(stderr, "Preparing data and checking that both engines agree...\n");
    // Built here so that no case times the construction of its input.
    polygonPairs();
    tracts();
    hullInput();
    checkAgreement();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
