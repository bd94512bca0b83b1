// Polygon booleans through the C interface, side by side with GEOS's C API
// on the same coordinates, and how often the engine's answers differ from
// GEOS's on North Carolina's counties.
//
// Timed cases (wall-clock time):
// - CountyPairUnion: every pair of neighbouring counties of
//   tests/data/vector/nc.shp in UTM 17N (EPSG:32617), each county's outer
//   ring as a host holds it (one coordinate array). _CInterface calls
//   QuillmereViewer_UnionPolygonsJson with a buffer large enough for the
//   answer; _Geos builds the two polygons from the same arrays
//   (GEOSCoordSeq_copyFromBuffer_r), calls GEOSUnion_r and copies every
//   ring of the answer out (GEOSCoordSeq_copyToBuffer_r), as a host using
//   GEOS directly does. _Cpp, for reference, is GisTopology::Union on the
//   same rings as polygons built before timing, without the JSON text.
// - OctagonUnion: 10,000 octagons of radius 1, 1.5 apart in rows of 100, so
//   that each overlaps its neighbours and small holes stay between four of
//   them. _CInterface calls QuillmereViewer_UnionPolygonsOnListJson;
//   _Geos builds the octagons, unites them with GEOSUnaryUnion_r and copies
//   the answer's rings out.
// Goal: each _CInterface case at most 1.2 x its _Geos peer; the summary
// prints the medians over the repetitions and the two ratios.
//
// The case AgreementWithGeos (run once) prints the agreement table: in each
// system (the file's NAD27 degrees, UTM 17N, North Carolina State Plane in
// US feet EPSG:2264, Web Mercator), for every pair of neighbours as read and
// with one extra vertex at the midpoint of the longest border edge of the
// first county (a T-junction), the number of pairs whose union,
// intersection, difference (first minus second) or symmetrical difference
// through GisTopology differs from GEOS's through OGR, and the list unions
// of the first 10 and 30 counties and of the whole state (each county with
// an extra vertex on the border with its first neighbour in the T-junction
// rows). An answer differs when the area of its symmetric difference with
// GEOS's exceeds a millionth of the larger area, when it has another number
// of polygons or holes, or when it is not valid; in brackets, the answers
// off by more than a thousandth of the two counties' area (a face lost or
// invented rather than a sliver).
//
// Run: bench_BooleanInteropBench --benchmark_repetitions=5
//      --benchmark_enable_random_interleaving=true
// (a hidden viewer, offscreen platform unless one is set).

#include "MedianReporter.h"
#include "QtBenchmarkMain.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/topology/GisTopology.h"
#include "tests/core/topology/OgrOracle.h"
#include "tests/support/NorthCarolinaBorders.h"
#include "viewer/interop/QuillmereViewer.h"

#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace {

using Quillmere::Core::Shapes::GisShape;
using Quillmere::Core::Shapes::GisShapePart;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Topology::GisTopology;
using Quillmere::Core::Topology::GisTopologyCombineType;
using Quillmere::Tests::NorthCarolinaCounty;

const std::string kCountiesPath = QUILLMERE_TEST_DATA_DIR "/vector/nc.shp";

QuillmereViewerHandle viewer()
{
    static const QuillmereViewerHandle handle = QuillmereViewer_Create(400, 300);
    return handle;
}

GEOSContextHandle_t geos()
{
    static const GEOSContextHandle_t handle = GEOS_init_r();
    return handle;
}

// ---- Timed data ----------------------------------------------------------

// Host rings: x, y pairs, closed.
using HostRing = std::vector<double>;

struct CountyPairs
{
    std::vector<HostRing> rings;
    std::vector<std::pair<int, int>> pairs;
};

const CountyPairs& countyPairs()
{
    static const CountyPairs data = [] {
        CountyPairs result;
        const std::vector<NorthCarolinaCounty> counties
            = Quillmere::Tests::readNorthCarolinaCounties(kCountiesPath, 32617);
        if (counties.size() != 100) {
            std::fprintf(stderr, "cannot read %s\n", kCountiesPath.c_str());
            std::exit(1);
        }
        for (const NorthCarolinaCounty& county : counties) {
            HostRing ring;
            for (const auto& [x, y] : county.polygons.front().front()) {
                ring.push_back(x);
                ring.push_back(y);
            }
            result.rings.push_back(std::move(ring));
        }
        result.pairs = Quillmere::Tests::northCarolinaNeighbours(counties);
        return result;
    }();
    return data;
}

struct Octagons
{
    std::vector<double> xy;
    std::vector<int> sizes;
};

const Octagons& octagons()
{
    static const Octagons data = [] {
        Octagons result;
        for (int i = 0; i < 10000; ++i) {
            const double cx = 1.5 * (i % 100);
            const double cy = 1.5 * (i / 100);
            for (int k = 0; k <= 8; ++k) {
                const double angle = (k % 8) * std::numbers::pi / 4.0 + std::numbers::pi / 8.0;
                result.xy.push_back(cx + std::cos(angle));
                result.xy.push_back(cy + std::sin(angle));
            }
            result.sizes.push_back(9);
        }
        return result;
    }();
    return data;
}

int pointCount(const HostRing& ring)
{
    return static_cast<int>(ring.size() / 2);
}

GEOSGeometry* geosPolygon(const double* xy, int points)
{
    GEOSCoordSequence* sequence
        = GEOSCoordSeq_copyFromBuffer_r(geos(), xy, static_cast<unsigned>(points), 0, 0);
    return GEOSGeom_createPolygon_r(geos(), GEOSGeom_createLinearRing_r(geos(), sequence), nullptr, 0);
}

void copyRingOut(const GEOSGeometry* ring, std::vector<double>& out)
{
    const GEOSCoordSequence* sequence = GEOSGeom_getCoordSeq_r(geos(), ring);
    unsigned size = 0;
    GEOSCoordSeq_getSize_r(geos(), sequence, &size);
    out.resize(2 * static_cast<size_t>(size));
    GEOSCoordSeq_copyToBuffer_r(geos(), sequence, out.data(), 0, 0);
}

// Every ring of the polygons in the answer copied out; the points copied.
size_t copyPolygonsOut(const GEOSGeometry* geometry, std::vector<double>& out)
{
    const int type = GEOSGeomTypeId_r(geos(), geometry);
    if (type == GEOS_MULTIPOLYGON || type == GEOS_GEOMETRYCOLLECTION) {
        size_t points = 0;
        for (int k = 0; k < GEOSGetNumGeometries_r(geos(), geometry); ++k)
            points += copyPolygonsOut(GEOSGetGeometryN_r(geos(), geometry, k), out);
        return points;
    }
    if (type != GEOS_POLYGON || GEOSisEmpty_r(geos(), geometry) == 1)
        return 0;
    copyRingOut(GEOSGetExteriorRing_r(geos(), geometry), out);
    size_t points = out.size() / 2;
    for (int k = 0; k < GEOSGetNumInteriorRings_r(geos(), geometry); ++k) {
        copyRingOut(GEOSGetInteriorRingN_r(geos(), geometry, k), out);
        points += out.size() / 2;
    }
    return points;
}

void CountyPairUnion_CInterface(benchmark::State& state)
{
    const CountyPairs& input = countyPairs();
    std::vector<wchar_t> buffer(1 << 20);
    long long characters = 0;
    for (auto _ : state) {
        characters = 0;
        for (const auto& [i, j] : input.pairs) {
            const HostRing& a = input.rings[static_cast<size_t>(i)];
            const HostRing& b = input.rings[static_cast<size_t>(j)];
            characters += QuillmereViewer_UnionPolygonsJson(viewer(), a.data(), pointCount(a), b.data(),
                pointCount(b), buffer.data(), static_cast<int>(buffer.size()));
        }
        benchmark::DoNotOptimize(characters);
    }
    state.counters["pairs"] = static_cast<double>(input.pairs.size());
    state.counters["json_chars"] = static_cast<double>(characters);
}

// The engine's own share: GisTopology::Union on polygons built before
// timing, no JSON.
void CountyPairUnion_Cpp(benchmark::State& state)
{
    const CountyPairs& input = countyPairs();
    std::vector<GisShapePolygon> polygons(input.rings.size());
    for (size_t k = 0; k < input.rings.size(); ++k) {
        GisShapePart ring;
        for (size_t i = 0; i + 1 < input.rings[k].size(); i += 2)
            ring.append(Quillmere::Core::Shapes::GisShapePoint(input.rings[k][i], input.rings[k][i + 1]));
        polygons[k].parts().append(ring);
    }
    const GisTopology engine;
    qsizetype rings = 0;
    for (auto _ : state) {
        rings = 0;
        for (const auto& [i, j] : input.pairs) {
            const std::unique_ptr<GisShape> united
                = engine.Union(polygons[static_cast<size_t>(i)], polygons[static_cast<size_t>(j)]);
            rings += static_cast<const GisShapePolygon&>(*united).parts().size();
        }
        benchmark::DoNotOptimize(rings);
    }
    state.counters["rings"] = static_cast<double>(rings);
}

void CountyPairUnion_Geos(benchmark::State& state)
{
    const CountyPairs& input = countyPairs();
    std::vector<double> out;
    size_t points = 0;
    for (auto _ : state) {
        points = 0;
        for (const auto& [i, j] : input.pairs) {
            const HostRing& a = input.rings[static_cast<size_t>(i)];
            const HostRing& b = input.rings[static_cast<size_t>(j)];
            GEOSGeometry* ga = geosPolygon(a.data(), pointCount(a));
            GEOSGeometry* gb = geosPolygon(b.data(), pointCount(b));
            GEOSGeometry* united = GEOSUnion_r(geos(), ga, gb);
            points += copyPolygonsOut(united, out);
            GEOSGeom_destroy_r(geos(), united);
            GEOSGeom_destroy_r(geos(), gb);
            GEOSGeom_destroy_r(geos(), ga);
        }
        benchmark::DoNotOptimize(points);
    }
    state.counters["pairs"] = static_cast<double>(input.pairs.size());
    state.counters["points"] = static_cast<double>(points);
}

void OctagonUnion_CInterface(benchmark::State& state)
{
    const Octagons& input = octagons();
    const int count = static_cast<int>(input.sizes.size());
    const int length = QuillmereViewer_UnionPolygonsOnListJson(
        viewer(), input.xy.data(), input.sizes.data(), count, nullptr, 0);
    std::vector<wchar_t> buffer(static_cast<size_t>(length) + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(QuillmereViewer_UnionPolygonsOnListJson(
            viewer(), input.xy.data(), input.sizes.data(), count, buffer.data(), length + 1));
    }
    state.counters["json_chars"] = length;
}

void OctagonUnion_Geos(benchmark::State& state)
{
    const Octagons& input = octagons();
    std::vector<double> out;
    size_t points = 0;
    for (auto _ : state) {
        std::vector<GEOSGeometry*> members;
        members.reserve(input.sizes.size());
        const double* xy = input.xy.data();
        for (const int size : input.sizes) {
            members.push_back(geosPolygon(xy, size));
            xy += 2 * size;
        }
        GEOSGeometry* collection = GEOSGeom_createCollection_r(
            geos(), GEOS_GEOMETRYCOLLECTION, members.data(), static_cast<unsigned>(members.size()));
        GEOSGeometry* united = GEOSUnaryUnion_r(geos(), collection);
        points = copyPolygonsOut(united, out);
        GEOSGeom_destroy_r(geos(), united);
        GEOSGeom_destroy_r(geos(), collection);
        benchmark::DoNotOptimize(points);
    }
    state.counters["points"] = static_cast<double>(points);
}

BENCHMARK(CountyPairUnion_CInterface)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CountyPairUnion_Cpp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CountyPairUnion_Geos)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OctagonUnion_CInterface)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OctagonUnion_Geos)->Unit(benchmark::kMillisecond)->UseRealTime();

class Reporter : public Quillmere::Bench::MedianReporter
{
protected:
    void printGoals() override
    {
        std::printf("\nCounty pair union, C interface / GEOS: %.2f (goal <= 1.2); C++ / GEOS: %.2f\n",
            ratio("CountyPairUnion_CInterface", "CountyPairUnion_Geos"),
            ratio("CountyPairUnion_Cpp", "CountyPairUnion_Geos"));
        std::printf("Octagon list union, C interface / GEOS: %.2f (goal <= 1.2)\n",
            ratio("OctagonUnion_CInterface", "OctagonUnion_Geos"));
    }
};

// ---- Agreement with GEOS ---------------------------------------------------

bool agrees(const GisShape& ours, const OGRGeometry& expected)
{
    return Quillmere::Tests::Topology::disagreement(
        ours, expected, Quillmere::Tests::Topology::Form::AnyOrder)
        .empty();
}

// Off by more than a thousandth of the operands' area: a face lost or
// invented, not a sliver.
bool grosslyOff(const GisShape& ours, const OGRGeometry& expected, double operands)
{
    using namespace Quillmere::Tests::Topology;
    const OgrGeometry region = ogrFromAnyOrder(ours);
    const OgrGeometry valid(region ? region->MakeValid() : nullptr);
    const OgrGeometry apart(valid ? valid->SymDifference(&expected) : nullptr);
    return !apart || ogrArea(*apart) > 1e-3 * operands;
}

void printAgreement()
{
    const struct
    {
        int epsg;
        const char* name;
    } systems[] = { { 0, "NAD27 degrees" }, { 32617, "UTM 17N" }, { 2264, "State Plane ftUS" },
        { 3857, "Web Mercator" } };
    std::printf(
        "Answers that differ from GEOS's, of the pairs of neighbours (in brackets: off by more than a "
        "thousandth of the two counties' area):\n");
    std::printf("%-17s %-8s %5s %9s %9s %9s %9s %9s  %s\n", "system", "border", "pairs", "union", "inter",
        "diff", "sym", "any", "list unions of 10, 30, 100");
    const GisTopology engine;
    for (const auto& system : systems) {
        const std::vector<NorthCarolinaCounty> read
            = Quillmere::Tests::readNorthCarolinaCounties(kCountiesPath, system.epsg);
        const std::vector<std::pair<int, int>> pairs = Quillmere::Tests::northCarolinaNeighbours(read);
        for (const bool junction : { false, true }) {
            int wrong[4] = { 0, 0, 0, 0 };
            int gross[4] = { 0, 0, 0, 0 };
            int any = 0;
            int anyGross = 0;
            for (const auto& [i, j] : pairs) {
                NorthCarolinaCounty a = read[static_cast<size_t>(i)];
                NorthCarolinaCounty::XY added;
                if (junction
                    && !read[static_cast<size_t>(i)].withVertexOnBorder(
                        read[static_cast<size_t>(j)], a, added))
                    continue;
                const NorthCarolinaCounty& b = read[static_cast<size_t>(j)];
                const GisShapePolygon shapeA = a.shape();
                const GisShapePolygon shapeB = b.shape();
                const std::unique_ptr<OGRGeometry> ga = a.geometry();
                const std::unique_ptr<OGRGeometry> gb = b.geometry();
                const std::unique_ptr<OGRGeometry> expected[]
                    = { std::unique_ptr<OGRGeometry>(ga->Union(gb.get())),
                          std::unique_ptr<OGRGeometry>(ga->Intersection(gb.get())),
                          std::unique_ptr<OGRGeometry>(ga->Difference(gb.get())),
                          std::unique_ptr<OGRGeometry>(ga->SymDifference(gb.get())) };
                const double operands
                    = Quillmere::Tests::Topology::ogrArea(*ga) + Quillmere::Tests::Topology::ogrArea(*gb);
                bool anyWrong = false;
                bool anyGrosslyOff = false;
                for (int k = 0; k < 4; ++k) {
                    const auto result
                        = engine.Combine(shapeA, shapeB, static_cast<GisTopologyCombineType>(k));
                    if (!agrees(*result, *expected[k])) {
                        ++wrong[k];
                        anyWrong = true;
                    }
                    if (grosslyOff(*result, *expected[k], operands)) {
                        ++gross[k];
                        anyGrosslyOff = true;
                    }
                }
                any += anyWrong ? 1 : 0;
                anyGross += anyGrosslyOff ? 1 : 0;
            }
            // List unions: each county with a vertex on its border with its
            // first neighbour in the T-junction rows.
            std::vector<NorthCarolinaCounty> items = read;
            if (junction) {
                for (const auto& [i, j] : pairs) {
                    NorthCarolinaCounty::XY added;
                    NorthCarolinaCounty copy;
                    if (items[static_cast<size_t>(i)].polygons == read[static_cast<size_t>(i)].polygons
                        && read[static_cast<size_t>(i)].withVertexOnBorder(
                            read[static_cast<size_t>(j)], copy, added))
                        items[static_cast<size_t>(i)] = copy;
                }
            }
            std::string lists;
            for (const size_t count : { size_t(10), size_t(30), items.size() }) {
                std::vector<GisShapePolygon> shapes;
                std::vector<std::unique_ptr<OGRGeometry>> geometries;
                for (size_t k = 0; k < count; ++k) {
                    shapes.push_back(items[k].shape());
                    geometries.push_back(items[k].geometry());
                }
                GisTopology::ShapeList list;
                for (const GisShapePolygon& shape : shapes)
                    list.append(&shape);
                const std::unique_ptr<OGRGeometry> expected
                    = Quillmere::Tests::Topology::ogrUnionOfAll(geometries);
                lists += agrees(*engine.UnionOnList(list), *expected) ? " right" : " WRONG";
            }
            const auto both
                = [](int all, int off) { return std::to_string(all) + " (" + std::to_string(off) + ")"; };
            std::printf("%-17s %-8s %5zu %9s %9s %9s %9s %9s %s\n", system.name,
                junction ? "T-vertex" : "as read", pairs.size(), both(wrong[0], gross[0]).c_str(),
                both(wrong[1], gross[1]).c_str(), both(wrong[2], gross[2]).c_str(),
                both(wrong[3], gross[3]).c_str(), both(any, anyGross).c_str(), lists.c_str());
        }
    }
    std::fflush(stdout);
}

// The table once, untimed in effect: a case of its own so that a filter
// (as a profile of one case wants) leaves it out.
void AgreementWithGeos(benchmark::State& state)
{
    for (auto _ : state)
        printAgreement();
}
BENCHMARK(AgreementWithGeos)->Iterations(1)->Repetitions(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    GDALAllRegister();
    countyPairs();
    octagons();
    return Quillmere::Bench::runWidgetBenchmarks<Reporter>(
        argc, argv, [] { QuillmereViewer_Destroy(viewer()); });
}
