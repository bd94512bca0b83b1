// Buffering real polylines: the topology engine side by side with GEOS (C API).
//
// Data: the rings of the 100 North Carolina counties (tests/data/vector/nc.shp,
// 2,529 vertices) cut into polylines of 12 vertices each (consecutive pieces
// share their end vertex), the whole set repeated on a grid of shifted copies
// until there are 100,000 polylines (about 1.1 million vertices). Both engines
// get the same coordinates, built before timing.
//
// Cases: every polyline buffered by 0.01 degrees with 8 segments, which gives
// this engine's caps 16 steps; GEOSBuffer gets 8 quadrant segments, which
// gives its round caps the same 16 steps. The outputs differ by design: GEOS
// rounds the joins and dissolves the overlaps of a line that folds back, the
// engine mitres and keeps one ring per part. Time only, in wall-clock time;
// the timed part is the buffer and the release of its result. Counters report
// the output vertices of each engine.

#include "RatioReporter.h"
#include "core/topology/GisTopology.h"

#include <benchmark/benchmark.h>
#include <gdal_priv.h>
#include <geos_c.h>
#include <ogrsf_frmts.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using Quillmere::Core::Shapes::GisShape;
using Quillmere::Core::Shapes::GisShapePart;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Shapes::GisShapePolyline;
using Quillmere::Core::Topology::GisTopology;

constexpr int kPolylines = 100'000;
constexpr int kPieceVertices = 12;
constexpr int kSegments = 8;
constexpr double kDistance = 0.01;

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

struct Lines
{
    std::vector<GisShapePolyline> shapes;
    std::vector<GeosGeometry> geometries;
};

// Every ring of every county, as read by OGR.
std::vector<GisShapePart> countyRings()
{
    std::vector<GisShapePart> rings;
    const GDALDatasetUniquePtr dataset(
        GDALDataset::Open(QUILLMERE_TEST_DATA_DIR "/vector/nc.shp", GDAL_OF_VECTOR | GDAL_OF_READONLY));
    if (!dataset) {
        std::fprintf(stderr, "cannot open " QUILLMERE_TEST_DATA_DIR "/vector/nc.shp\n");
        std::exit(1);
    }
    const auto addPolygon = [&rings](const OGRPolygon& polygon) {
        for (const OGRLinearRing* ring : polygon) {
            GisShapePart part;
            for (int i = 0; i < ring->getNumPoints(); ++i)
                part.append(GisShapePoint(ring->getX(i), ring->getY(i)));
            rings.push_back(part);
        }
    };
    for (auto& feature : *dataset->GetLayer(0)) {
        const OGRGeometry* geometry = feature->GetGeometryRef();
        if (const auto* multi = dynamic_cast<const OGRMultiPolygon*>(geometry)) {
            for (const OGRPolygon* member : multi)
                addPolygon(*member);
        } else if (const auto* single = dynamic_cast<const OGRPolygon*>(geometry)) {
            addPolygon(*single);
        }
    }
    return rings;
}

// Pieces of kPieceVertices vertices; the last piece of a ring may be shorter.
std::vector<GisShapePart> cutIntoPieces(const std::vector<GisShapePart>& rings)
{
    std::vector<GisShapePart> pieces;
    for (const GisShapePart& ring : rings) {
        for (qsizetype start = 0; start + 1 < ring.size(); start += kPieceVertices - 1)
            pieces.push_back(ring.mid(start, kPieceVertices));
    }
    return pieces;
}

const Lines& lines()
{
    static const Lines data = [] {
        const std::vector<GisShapePart> pieces = cutIntoPieces(countyRings());
        // Copies shifted on a grid of 10 by 4 degree cells, clear of each other
        // (the state spans about 9 by 2.7 degrees).
        constexpr int kColumns = 20;
        Lines result;
        result.shapes.reserve(kPolylines);
        result.geometries.reserve(kPolylines);
        for (int copy = 0; static_cast<int>(result.shapes.size()) < kPolylines; ++copy) {
            const double dx = 10.0 * (copy % kColumns);
            const double dy = 4.0 * (copy / kColumns);
            for (const GisShapePart& piece : pieces) {
                if (static_cast<int>(result.shapes.size()) == kPolylines)
                    break;
                GisShapePolyline line;
                GisShapePart shifted;
                shifted.reserve(piece.size());
                GEOSCoordSequence* sequence
                    = GEOSCoordSeq_create_r(geos(), static_cast<unsigned>(piece.size()), 2);
                for (qsizetype i = 0; i < piece.size(); ++i) {
                    const double x = piece[i].x() + dx;
                    const double y = piece[i].y() + dy;
                    shifted.append(GisShapePoint(x, y));
                    GEOSCoordSeq_setXY_r(geos(), sequence, static_cast<unsigned>(i), x, y);
                }
                line.parts().append(std::move(shifted));
                result.shapes.push_back(std::move(line));
                result.geometries.emplace_back(GEOSGeom_createLineString_r(geos(), sequence));
            }
        }
        return result;
    }();
    return data;
}

qsizetype vertexCount(const GisShape& shape)
{
    qsizetype count = 0;
    for (const GisShapePart& part : GisTopology::BoundaryPartsOf(shape))
        count += part.size();
    return count;
}

void Buffer_Quillmere(benchmark::State& state)
{
    const GisTopology engine;
    const Lines& input = lines();
    qsizetype vertices = 0;
    for (auto _ : state) {
        vertices = 0;
        for (const GisShapePolyline& line : input.shapes) {
            const std::unique_ptr<GisShape> buffer = engine.MakeBuffer(line, kDistance, kSegments);
            vertices += vertexCount(*buffer);
        }
        benchmark::DoNotOptimize(vertices);
    }
    state.counters["polylines"] = static_cast<double>(input.shapes.size());
    state.counters["out_vertices"] = static_cast<double>(vertices);
}

void Buffer_Geos(benchmark::State& state)
{
    const Lines& input = lines();
    long long vertices = 0;
    for (auto _ : state) {
        vertices = 0;
        for (const GeosGeometry& line : input.geometries) {
            const GeosGeometry buffer(GEOSBuffer_r(geos(), line.get(), kDistance, kSegments));
            vertices += GEOSGetNumCoordinates_r(geos(), buffer.get());
        }
        benchmark::DoNotOptimize(vertices);
    }
    state.counters["polylines"] = static_cast<double>(input.geometries.size());
    state.counters["out_vertices"] = static_cast<double>(vertices);
}

} // namespace

BENCHMARK(Buffer_Quillmere)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Buffer_Geos)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    GDALAllRegister();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::fprintf(stderr, "Cutting the county boundaries into %d polylines...\n", kPolylines);
    lines();
    Quillmere::Bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
