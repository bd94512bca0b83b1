// WKB, GeoJSON and point transformation side by side with their public peers,
// in one binary on the same inputs:
//   - WKB read and write: GDAL/OGR and the GEOS C API;
//   - GeoJSON read and write: GDAL/OGR;
//   - transforming 1,000,000 points from EPSG:4326 to EPSG:3857, point by
//     point through CoordinateTransformer, against one batched
//     OGRCoordinateTransformation::Transform call over the same arrays.
// Inputs: every polygon of the sample files (naturalearth_lowres.shp, nc.shp,
// world.gpkg) and one generated polygon of 1,000,000 vertices (fixed seed).
// After the usual table, each case is printed as a ratio to its fastest peer.

#include "RatioReporter.h"
#include "core/coordinate_systems/CoordinateSystemFactory.h"
#include "core/coordinate_systems/CoordinateTransformer.h"
#include "core/serialization/geojson/GisGeoJsonReader.h"
#include "core/serialization/geojson/GisGeoJsonWriter.h"
#include "core/serialization/wkb/GisWkbReader.h"
#include "core/serialization/wkb/GisWkbWriter.h"
#include "core/shapes/GisShapePolygon.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <benchmark/benchmark.h>
#include <cpl_conv.h>
#include <gdal_priv.h>
#include <geos_c.h>
#include <ogr_api.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

using Quillmere::Core::CoordinateSystems::CoordinateSystemFactory;
using Quillmere::Core::CoordinateSystems::CoordinateTransformer;
using Quillmere::Core::Serialization::GeoJson::GisGeoJsonReader;
using Quillmere::Core::Serialization::GeoJson::GisGeoJsonWriter;
using Quillmere::Core::Serialization::Wkb::GisWkbReader;
using Quillmere::Core::Serialization::Wkb::GisWkbWriter;
using Quillmere::Core::Shapes::GisShapePart;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;

// The count includes the closing vertex: bigInputs fills indexes 0 to 999,998 with positions of
// their own and index 999,999 with a copy of the first.
constexpr int kBigVertexCount = 1000000;
constexpr int kTransformPointCount = 1000000;

// One input set in every form the peers take, built once.
struct Inputs
{
    std::vector<QByteArray> wkb; // little-endian ISO WKB from OGR
    // The lists from here to jsonUtf8 run parallel to wkb: entry i of each is the polygon of
    // wkb[i] in another form. The cases walk one list each, so an entry missing from one list
    // would give its case less work than its peers.
    std::vector<GisShapePolygon> shapes;
    // Plain pointers, as the OGR and GEOS calls return them. The sets live in function-local
    // statics and serve every later case, so a case may read these geometries but must not destroy
    // them.
    std::vector<OGRGeometry*> ogr;
    std::vector<GEOSGeometry*> geos;
    std::vector<QString> json; // compact GeoJSON text
    std::vector<std::string> jsonUtf8; // the same text for OGR
    // Points over all rings of shapes, which is the work of one pass over the set; setCounters
    // turns it into a rate.
    qsizetype vertices = 0;
};

// The one GEOS context is made on the first call and shared by the set-up and the GEOS cases, so
// geometries, readers and writers are used with the handle they were created with. A GEOS context
// must not be used by two threads at once; the cases here run on one thread.
GEOSContextHandle_t geosContext()
{
    static GEOSContextHandle_t context = GEOS_init_r();
    return context;
}

// Derives every other form from wkb, which must be filled beforehand. It appends to the lists and
// adds to vertices, so it has to run once per set; a second call would double the work of every
// case except the WKB reads.
void completeInputs(Inputs& inputs)
{
    GEOSWKBReader* reader = GEOSWKBReader_create_r(geosContext());
    for (const QByteArray& bytes : inputs.wkb) {
        inputs.shapes.push_back(GisWkbReader::readPolygon(bytes));
        // OGR returns the new geometry through this pointer, and the caller owns it. The null
        // argument in the call is the spatial reference, so the geometries carry none.
        OGRGeometry* geometry = nullptr;
        OGRGeometryFactory::createFromWkb(bytes.constData(), nullptr, &geometry, bytes.size());
        inputs.ogr.push_back(geometry);
        inputs.geos.push_back(GEOSWKBReader_read_r(geosContext(), reader,
            reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<size_t>(bytes.size())));
    }
    // The geometries do not depend on the reader that made them, so it can go as soon as the last
    // one is read.
    GEOSWKBReader_destroy_r(geosContext(), reader);
    for (const GisShapePolygon& shape : inputs.shapes) {
        // The text comes from this library's own writer, and both GeoJSON read cases parse it: the
        // one as QString, the other as UTF-8. The conversion is done here so that neither case is
        // timed for it.
        inputs.json.push_back(GisGeoJsonWriter::writePolygonString(shape));
        inputs.jsonUtf8.push_back(inputs.json.back().toStdString());
        for (const GisShapePart& ring : shape.parts())
            inputs.vertices += ring.size();
    }
}

// Every polygon of the sample files, as single polygons: multipolygons are
// merged into one polygon holding all rings, the form this library reads them
// into, so every peer parses exactly the same bytes.
const Inputs& realInputs()
{
    // Built on the first call and kept. The cases fetch their inputs ahead of the benchmark loop,
    // where the clock is not yet running, so reading the files is not timed.
    static const Inputs inputs = [] {
        Inputs result;
        const QDir data(QString::fromUtf8(QUILLMERE_TEST_DATA_DIR));
        for (const char* file : { "vector/naturalearth_lowres.shp", "vector/nc.shp", "vector/world.gpkg" }) {
            GDALDatasetUniquePtr dataset(
                GDALDataset::Open(data.filePath(QString::fromUtf8(file)).toUtf8().constData(),
                    GDAL_OF_VECTOR | GDAL_OF_READONLY));
            // A file that does not open is left out and the rest still run. The set is then
            // smaller, so its times cannot be compared with those of a full run, though the peers
            // within the run still share the same input.
            if (!dataset) {
                std::fprintf(stderr, "sample file missing: %s\n", file);
                continue;
            }
            for (auto& feature : *dataset->GetLayer(0)) {
                const OGRGeometry* geometry = feature->GetGeometryRef();
                if (geometry == nullptr)
                    continue;
                OGRPolygon merged;
                // The rings belong to the feature, which is freed at the end of its loop step,
                // while addRingDirectly takes ownership of what it is given; hence the clone. The
                // first ring added becomes the exterior and later ones interior. A multipolygon of
                // A with one hole and B without gives three rings: A's outline, A's hole, then B's
                // outline stored as an interior ring.
                const auto addPolygon = [&merged](const OGRPolygon& polygon) {
                    for (const OGRLinearRing* ring : polygon)
                        merged.addRingDirectly(ring->clone());
                };
                // wkbFlatten drops the Z and M flags from the type, so a polygon with heights also
                // takes this branch. The other branch casts without a check, so a file added to
                // the list may hold only polygons and multipolygons in its first layer.
                if (wkbFlatten(geometry->getGeometryType()) == wkbPolygon) {
                    addPolygon(*geometry->toPolygon());
                } else {
                    for (const OGRPolygon* polygon : *geometry->toMultiPolygon())
                        addPolygon(*polygon);
                }
                // Must come before WkbSize, because heights would change the size of each point.
                // Afterwards a point takes 16 bytes: a single ring of 5 points needs 1 + 4 + 4 + 4
                // + 80 = 93 bytes, for the byte order, type, ring count, point count and
                // coordinates.
                merged.flattenTo2D();
                QByteArray bytes(static_cast<qsizetype>(merged.WkbSize()), Qt::Uninitialized);
                merged.exportToWkb(wkbNDR, reinterpret_cast<unsigned char*>(bytes.data()), wkbVariantIso);
                result.wkb.push_back(bytes);
            }
        }
        completeInputs(result);
        return result;
    }();
    return inputs;
}

// A star-shaped ring of 1,000,000 vertices (the last closing it), in degrees.
const Inputs& bigInputs()
{
    static const Inputs inputs = [] {
        // The fixed seed gives the same ring on each run with the same standard library.
        std::mt19937_64 random(20240601);
        std::uniform_real_distribution<double> radius(8.0, 12.0);
        OGRLinearRing ring;
        // FALSE skips zeroing the new points, since each of them is set below.
        ring.setNumPoints(kBigVertexCount, FALSE);
        for (int i = 0; i < kBigVertexCount - 1; ++i) {
            // Dividing by the count less one spreads 999,999 vertices over the full turn, so the
            // last falls one step short of the first instead of on it. The angle only grows and
            // the radius stays positive, so the ring does not cross itself. With radii of 8 to 12,
            // x stays within -2 to 22 and y within 38 to 62, valid as longitude and latitude.
            const double angle = 2 * std::numbers::pi * i / (kBigVertexCount - 1);
            const double r = radius(random);
            ring.setPoint(i, 10 + r * std::cos(angle), 50 + r * std::sin(angle));
        }
        // Copies the stored first point instead of computing it again at a full turn, where
        // rounding could leave the ring not exactly closed.
        ring.setPoint(kBigVertexCount - 1, ring.getX(0), ring.getY(0));
        OGRPolygon polygon;
        // addRing copies the ring, which is needed here because the ring is a local object;
        // addRingDirectly would try to own it.
        polygon.addRing(&ring);
        QByteArray bytes(static_cast<qsizetype>(polygon.WkbSize()), Qt::Uninitialized);
        polygon.exportToWkb(wkbNDR, reinterpret_cast<unsigned char*>(bytes.data()), wkbVariantIso);
        Inputs result;
        result.wkb.push_back(bytes);
        completeInputs(result);
        return result;
    }();
    return inputs;
}

// Maps the benchmark argument to a set: 0 is the sample files, anything else the big ring. Call it
// before the benchmark loop, as the first call for a set builds it.
const Inputs& inputsFor(const benchmark::State& state)
{
    return state.range(0) == 0 ? realInputs() : bigInputs();
}

void setCounters(benchmark::State& state, const Inputs& inputs)
{
    // The counter takes the vertices of one iteration; the library multiplies by the iterations
    // and divides by the time. For 1,000,000 vertices, 10 iterations in 2 s show as 5,000,000
    // vertices/s.
    state.counters["vertices/s"] = benchmark::Counter(
        static_cast<double>(inputs.vertices), benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(state.range(0) == 0 ? "sample polygons" : "1M-vertex polygon");
}

// ---- WKB read ---------------------------------------------------------------

void WkbRead_Quillmere(benchmark::State& state)
{
    const Inputs& inputs = inputsFor(state);
    for (auto _ : state) {
        for (const QByteArray& bytes : inputs.wkb) {
            // This times the general read, not the readPolygon call that completeInputs uses.
            auto shape = GisWkbReader::read(bytes);
            benchmark::DoNotOptimize(shape.get());
        }
    }
    setCounters(state, inputs);
}

void WkbRead_OGR(benchmark::State& state)
{
    const Inputs& inputs = inputsFor(state);
    for (auto _ : state) {
        for (const QByteArray& bytes : inputs.wkb) {
            OGRGeometry* geometry = nullptr;
            OGRGeometryFactory::createFromWkb(bytes.constData(), nullptr, &geometry, bytes.size());
            benchmark::DoNotOptimize(geometry);
            // Freeing the geometry is part of the timed work, as it is in the GEOS case.
            delete geometry;
        }
    }
    setCounters(state, inputs);
}

void WkbRead_GEOS(benchmark::State& state)
{
    const Inputs& inputs = inputsFor(state);
    // One reader serves all iterations, so creating it is not timed.
    GEOSWKBReader* reader = GEOSWKBReader_create_r(geosContext());
    for (auto _ : state) {
        for (const QByteArray& bytes : inputs.wkb) {
            GEOSGeometry* geometry = GEOSWKBReader_read_r(geosContext(), reader,
                reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<size_t>(bytes.size()));
            benchmark::DoNotOptimize(geometry);
            GEOSGeom_destroy_r(geosContext(), geometry);
        }
    }
    GEOSWKBReader_destroy_r(geosContext(), reader);
    setCounters(state, inputs);
}

// ---- WKB write --------------------------------------------------------------

void WkbWrite_Quillmere(benchmark::State& state)
{
    const Inputs& inputs = inputsFor(state);
    for (auto _ : state) {
        for (const GisShapePolygon& shape : inputs.shapes) {
            QByteArray bytes = GisWkbWriter::writePolygon(shape);
            benchmark::DoNotOptimize(bytes.data());
        }
    }
    setCounters(state, inputs);
}

// Each output gets a fresh buffer, as ours does.
void WkbWrite_OGR(benchmark::State& state)
{
    const Inputs& inputs = inputsFor(state);
    for (auto _ : state) {
        for (const OGRGeometry* geometry : inputs.ogr) {
            // A plain array new leaves the bytes uninitialised; std::make_unique would zero them
            // first and add that to OGR's time. WkbSize is timed too, as a caller needs it to size
            // the buffer.
            std::unique_ptr<unsigned char[]> bytes(new unsigned char[geometry->WkbSize()]);
            geometry->exportToWkb(wkbNDR, bytes.get(), wkbVariantIso);
            benchmark::DoNotOptimize(bytes.get());
        }
    }
    setCounters(state, inputs);
}

void WkbWrite_GEOS(benchmark::State& state)
{
    const Inputs& inputs = inputsFor(state);
    GEOSWKBWriter* writer = GEOSWKBWriter_create_r(geosContext());
    // Little-endian and two dimensions match what the OGR case writes. Both are set explicitly so
    // that the output does not hang on the defaults of the GEOS library in use.
    GEOSWKBWriter_setByteOrder_r(geosContext(), writer, GEOS_WKB_NDR);
    GEOSWKBWriter_setOutputDimension_r(geosContext(), writer, 2);
    for (auto _ : state) {
        for (const GEOSGeometry* geometry : inputs.geos) {
            size_t size = 0;
            // GEOS allocates the output itself, so it must be released with GEOSFree_r and not
            // with delete or free.
            unsigned char* bytes = GEOSWKBWriter_write_r(geosContext(), writer, geometry, &size);
            benchmark::DoNotOptimize(bytes);
            GEOSFree_r(geosContext(), bytes);
        }
    }
    GEOSWKBWriter_destroy_r(geosContext(), writer);
    setCounters(state, inputs);
}

// ---- GeoJSON read -----------------------------------------------------------

void GeoJsonRead_Quillmere(benchmark::State& state)
{
    const Inputs& inputs = inputsFor(state);
    for (auto _ : state) {
        for (const QString& text : inputs.json) {
            auto shape = GisGeoJsonReader::read(text);
            benchmark::DoNotOptimize(shape.get());
        }
    }
    setCounters(state, inputs);
}

void GeoJsonRead_OGR(benchmark::State& state)
{
    const Inputs& inputs = inputsFor(state);
    for (auto _ : state) {
        for (const std::string& text : inputs.jsonUtf8) {
            OGRGeometryH geometry = OGR_G_CreateGeometryFromJson(text.c_str());
            benchmark::DoNotOptimize(geometry);
            OGR_G_DestroyGeometry(geometry);
        }
    }
    setCounters(state, inputs);
}

// ---- GeoJSON write ----------------------------------------------------------

void GeoJsonWrite_Quillmere(benchmark::State& state)
{
    const Inputs& inputs = inputsFor(state);
    for (auto _ : state) {
        for (const GisShapePolygon& shape : inputs.shapes) {
            QString text = GisGeoJsonWriter::writePolygonString(shape);
            benchmark::DoNotOptimize(text.data());
        }
    }
    setCounters(state, inputs);
}

// OGR with its default options: 15 significant digits, which is less text
// than the shortest exact form written by ours.
void GeoJsonWrite_OGR(benchmark::State& state)
{
    const Inputs& inputs = inputsFor(state);
    for (auto _ : state) {
        for (const OGRGeometry* geometry : inputs.ogr) {
            // The string is allocated by GDAL and belongs to the caller, who must release it with
            // CPLFree.
            char* text = geometry->exportToJson();
            benchmark::DoNotOptimize(text);
            CPLFree(text);
        }
    }
    setCounters(state, inputs);
}

// ---- Point transformation ---------------------------------------------------

struct TransformInputs
{
    // The same coordinates in two layouts: points[i] is (x[i], y[i]), for the calls point by point
    // and for the batched call.
    std::vector<GisShapePoint> points;
    std::vector<double> x;
    std::vector<double> y;
};

const TransformInputs& transformInputs()
{
    static const TransformInputs inputs = [] {
        TransformInputs result;
        std::mt19937_64 random(7);
        std::uniform_real_distribution<double> longitude(-180, 180);
        // Web Mercator's y grows without bound towards the poles, so the latitudes stop at 85
        // degrees.
        std::uniform_real_distribution<double> latitude(-85, 85);
        for (int i = 0; i < kTransformPointCount; ++i) {
            // Longitude and latitude are drawn in separate statements, which fixes their order;
            // drawn as two arguments of one call, the order would be up to the compiler.
            result.x.push_back(longitude(random));
            result.y.push_back(latitude(random));
            result.points.emplace_back(result.x.back(), result.y.back());
        }
        return result;
    }();
    return inputs;
}

void Transform_Quillmere(benchmark::State& state)
{
    const TransformInputs& inputs = transformInputs();
    const auto source = CoordinateSystemFactory::fromEpsg(4326);
    const auto target = CoordinateSystemFactory::fromEpsg(3857);
    const CoordinateTransformer transformer(*source, *target);
    // Sized before the loop, so the timed part only overwrites existing points and the vector
    // never grows.
    std::vector<GisShapePoint> output(inputs.points.size());
    for (auto _ : state) {
        for (size_t i = 0; i < inputs.points.size(); ++i)
            output[i] = transformer.transform(inputs.points[i]);
        benchmark::DoNotOptimize(output.data());
    }
    state.counters["points/s"] = benchmark::Counter(
        static_cast<double>(inputs.points.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel("1M points 4326->3857");
}

// One batched call per iteration, in place on copies of the coordinates; the
// copying is not timed.
void Transform_GDALBatched(benchmark::State& state)
{
    const TransformInputs& inputs = transformInputs();
    OGRSpatialReference source;
    OGRSpatialReference target;
    source.importFromEPSG(4326);
    target.importFromEPSG(3857);
    // EPSG:4326 defines latitude as its first axis. Without this setting x would be taken as
    // latitude, and a point at longitude 120 would be out of range. Both strategies must be set
    // before the transformation is created from the two systems.
    source.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    target.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> transformation(
        OGRCreateCoordinateTransformation(&source, &target));
    // Declared outside the loop so that later iterations reuse the memory of the first.
    std::vector<double> x;
    std::vector<double> y;
    std::vector<double> z;
    for (auto _ : state) {
        state.PauseTiming();
        // Transform overwrites its arrays, so each iteration needs fresh degrees; otherwise the
        // second would take the metres of the first as input.
        x = inputs.x;
        y = inputs.y;
        z.assign(inputs.x.size(), 0.0);
        state.ResumeTiming();
        transformation->Transform(static_cast<int>(x.size()), x.data(), y.data(), z.data(), nullptr);
        benchmark::DoNotOptimize(x.data());
    }
    state.counters["points/s"] = benchmark::Counter(
        static_cast<double>(inputs.x.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel("1M points 4326->3857");
}

// The two arguments are the values inputsFor and setCounters tell apart, so each case runs once
// per input set. The macro ends without a semicolon; the line that uses it supplies one.
#define QUILLMERE_FORMAT_BENCH(fn) BENCHMARK(fn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()

QUILLMERE_FORMAT_BENCH(WkbRead_Quillmere);
QUILLMERE_FORMAT_BENCH(WkbRead_OGR);
QUILLMERE_FORMAT_BENCH(WkbRead_GEOS);
QUILLMERE_FORMAT_BENCH(WkbWrite_Quillmere);
QUILLMERE_FORMAT_BENCH(WkbWrite_OGR);
QUILLMERE_FORMAT_BENCH(WkbWrite_GEOS);
QUILLMERE_FORMAT_BENCH(GeoJsonRead_Quillmere);
QUILLMERE_FORMAT_BENCH(GeoJsonRead_OGR);
QUILLMERE_FORMAT_BENCH(GeoJsonWrite_Quillmere);
QUILLMERE_FORMAT_BENCH(GeoJsonWrite_OGR);
// The transform cases take no argument and so must not call inputsFor or setCounters, which read
// one.
BENCHMARK(Transform_Quillmere)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Transform_GDALBatched)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Has to come before any case runs: realInputs opens the sample files on first use, and
    // without registered drivers none of them would open.
    GDALAllRegister();
    return Quillmere::Bench::runBenchmarksWithRatios(argc, argv);
}
