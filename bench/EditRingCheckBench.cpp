// Adding a polygon: the checks a new ring goes through before the layer
// takes it (area, then the crossing test over every pair of edges that share
// no vertex), against GEOS deciding whether the same ring is simple.
//
// The ring is a star of 10,000 vertices (fixed seed) that does not cross
// itself, so the whole crossing test runs. A second ring of the same size
// has its middle vertex pulled far out on the opposite side, so its edges
// cross the star's boundary. Both sides must give the same answers;
// setUp stops with an error when they do not. Goal: at most 2x GEOS.
//
// Cases: EditRing/<vertices> (prepareEditRing: area, crossing test, closing)
// and GeosIsSimple/<vertices> (GEOSisSimple_r on the closed linear ring,
// including building the GEOS geometry, as the edit check includes
// reading its input).

#include "viewer/GisViewerEditGeometry.h"

#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <cmath>
#include <cstdio>
#include <random>

namespace {

using Quillmere::Core::Shapes::GisShapePoint;
namespace EditGeometry = Quillmere::Viewer::EditGeometry;

// A star: one vertex per angle step, at a random radius, so no two edges
// cross. With `crossing`, the middle vertex moves far out beyond the first
// one, so the two edges to it run through the star and out across its
// boundary.
QList<GisShapePoint> starRing(int vertices, bool crossing)
{
    std::mt19937 random(42);
    std::uniform_real_distribution<double> radius(500.0, 1000.0);
    QList<GisShapePoint> ring;
    ring.reserve(vertices);
    for (int i = 0; i < vertices; ++i) {
        const double angle = 2.0 * M_PI * i / vertices;
        const double r = radius(random);
        ring.append(GisShapePoint(r * std::cos(angle), r * std::sin(angle)));
    }
    if (crossing)
        ring[vertices / 2] = GisShapePoint(2000.0, 0.0);
    return ring;
}

GEOSGeometry* geosRing(GEOSContextHandle_t context, const QList<GisShapePoint>& ring)
{
    GEOSCoordSequence* sequence = GEOSCoordSeq_create_r(context, unsigned(ring.size() + 1), 2);
    for (qsizetype i = 0; i <= ring.size(); ++i) {
        const GisShapePoint& p = ring.at(i % ring.size());
        GEOSCoordSeq_setXY_r(context, sequence, unsigned(i), p.x(), p.y());
    }
    return GEOSGeom_createLinearRing_r(context, sequence);
}

bool geosSimple(GEOSContextHandle_t context, const QList<GisShapePoint>& ring)
{
    GEOSGeometry* geometry = geosRing(context, ring);
    const char simple = GEOSisSimple_r(context, geometry);
    GEOSGeom_destroy_r(context, geometry);
    return simple == 1;
}

void EditRing(benchmark::State& state)
{
    const QList<GisShapePoint> ring = starRing(int(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        QList<GisShapePoint> copy = ring;
        bool repaired = false;
        benchmark::DoNotOptimize(EditGeometry::prepareEditRing(copy, &repaired));
        benchmark::DoNotOptimize(repaired);
    }
}

void GeosIsSimple(benchmark::State& state)
{
    const QList<GisShapePoint> ring = starRing(int(state.range(0)), state.range(1) != 0);
    GEOSContextHandle_t context = GEOS_init_r();
    for (auto _ : state)
        benchmark::DoNotOptimize(geosSimple(context, ring));
    GEOS_finish_r(context);
}

BENCHMARK(EditRing)->ArgsProduct({ { 1000, 10000 }, { 0, 1 } })->Unit(benchmark::kMicrosecond);
BENCHMARK(GeosIsSimple)->ArgsProduct({ { 1000, 10000 }, { 0, 1 } })->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // The answers must agree before any time is worth comparing.
    GEOSContextHandle_t context = GEOS_init_r();
    for (const int vertices : { 1000, 10000 }) {
        for (const bool crossing : { false, true }) {
            const QList<GisShapePoint> ring = starRing(vertices, crossing);
            const bool edit = EditGeometry::hasSelfIntersection(ring);
            const bool geos = !geosSimple(context, ring);
            if (edit != geos || edit != crossing) {
                std::fprintf(stderr, "answers differ for %d vertices (crossing %d): edit %d, GEOS %d\n",
                    vertices, int(crossing), int(edit), int(geos));
                GEOS_finish_r(context);
                return 1;
            }
        }
    }
    GEOS_finish_r(context);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
