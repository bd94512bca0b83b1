// Loading a WFS answer of 100,000 features.
//
// A local HTTP server (the tests' in-process fixture) serves one GeoJSON
// FeatureCollection made in set-up from a fixed seed: 100,000 polygons of
// eight corners with an integer, a real and a text property, about 37 MB.
// GisLayerWFS::open() downloads it, parses it into shapes with their
// attributes and type inference, and builds the R-tree. The peer is GDAL's
// GeoJSON driver reading the same bytes from /vsimem/ (no download) through
// GDALOpenEx and a loop over every feature that fetches its geometry and
// fields. Both report features per second and the peak resident memory of
// their own run (the peak is reset before each benchmark).

#include "bench/PeakMemory.h"
#include "bench/QtBenchmarkMain.h"
#include "formats/web/GisLayerWFS.h"
#include "tests/formats/web/HttpTestServer.h"

#include <QFile>
#include <benchmark/benchmark.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <ogr_api.h>

#include <cmath>
#include <random>

namespace {

using Quillmere::Bench::reportPeakMemory;
using Quillmere::Bench::resetPeakMemory;
using Quillmere::Formats::Raster::Wfs::GisLayerWFS;
using Quillmere::Tests::HttpTestReply;
using Quillmere::Tests::HttpTestRequest;
using Quillmere::Tests::HttpTestServer;

constexpr int kFeatures = 100000;
constexpr int kCorners = 8;

QByteArray number(double value)
{
    return QByteArray::number(value, 'f', 6);
}

// Polygons scattered over a continent-sized area, each a closed ring of
// eight corners around its centre.
const QByteArray& body()
{
    static const QByteArray text = [] {
        std::mt19937 random(20240611u);
        std::uniform_real_distribution<double> lon(-10.0, 30.0);
        std::uniform_real_distribution<double> lat(35.0, 60.0);
        std::uniform_real_distribution<double> radius(0.001, 0.05);
        std::uniform_int_distribution<int> letter('a', 'z');
        QByteArray json;
        json.reserve(40 * 1024 * 1024);
        json += R"({"type":"FeatureCollection","features":[)";
        for (int i = 0; i < kFeatures; ++i) {
            const double cx = lon(random);
            const double cy = lat(random);
            const double r = radius(random);
            QByteArray ring;
            for (int k = 0; k <= kCorners; ++k) {
                const double angle = 2.0 * 3.141592653589793 * (k % kCorners) / kCorners;
                ring += (k ? ",[" : "[") + number(cx + r * std::cos(angle)) + ','
                    + number(cy + r * std::sin(angle)) + ']';
            }
            QByteArray name;
            for (int c = 0; c < 8; ++c)
                name += char(letter(random));
            json += (i ? "," : "")
                + QByteArray(R"({"type":"Feature","geometry":{"type":"Polygon","coordinates":[[)") + ring
                + R"(]]},"properties":{"id":)" + QByteArray::number(i) + R"(,"area":)" + number(r * r * 3.0)
                + R"(,"name":")" + name + R"("}})";
        }
        json += "]}";
        return json;
    }();
    return text;
}

HttpTestServer& server()
{
    static HttpTestServer instance(
        [](const HttpTestRequest&) { return HttpTestReply::ok(body(), "application/geo+json"); }, 2);
    return instance;
}

void report(benchmark::State& state, qint64 features)
{
    state.SetItemsProcessed(features);
    state.counters["features_per_s"] = benchmark::Counter(double(features), benchmark::Counter::kIsRate);
    reportPeakMemory(state);
    state.counters["body_MiB"] = double(body().size()) / (1024.0 * 1024.0);
}

void BM_WfsOpen(benchmark::State& state)
{
    const QString url = server().baseUrl() + QStringLiteral("/wfs");
    qint64 done = 0;
    resetPeakMemory(state);
    for (auto _ : state) {
        GisLayerWFS layer(QStringLiteral("bench"), url, QStringLiteral("t"), QString(),
            QStringLiteral("EPSG:4326"), QString(), 0);
        layer.open();
        if (layer.count() != kFeatures || layer.attributeDefinitions().size() != 3) {
            state.SkipWithError("the layer did not load every feature");
            break;
        }
        done += layer.count();
    }
    report(state, done);
}

void BM_GdalGeoJsonFromVsimem(benchmark::State& state)
{
    GDALAllRegister();
    const char* path = "/vsimem/wfs_bench.geojson";
    qint64 done = 0;
    resetPeakMemory(state);
    for (auto _ : state) {
        // The driver reads the bytes in place; nothing is copied.
        VSIFCloseL(VSIFileFromMemBuffer(path, reinterpret_cast<GByte*>(const_cast<char*>(body().constData())),
            vsi_l_offset(body().size()), FALSE));
        GDALDatasetH dataset = GDALOpenEx(path, GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
        if (!dataset) {
            state.SkipWithError("GDAL could not open the body");
            break;
        }
        OGRLayerH layer = GDALDatasetGetLayer(dataset, 0);
        qint64 features = 0;
        double sum = 0;
        OGR_L_ResetReading(layer);
        while (OGRFeatureH feature = OGR_L_GetNextFeature(layer)) {
            OGRGeometryH ring = OGR_G_GetGeometryRef(OGR_F_GetGeometryRef(feature), 0);
            sum += OGR_G_GetX(ring, 0) + OGR_F_GetFieldAsDouble(feature, 1);
            benchmark::DoNotOptimize(OGR_F_GetFieldAsString(feature, 2));
            OGR_F_Destroy(feature);
            ++features;
        }
        benchmark::DoNotOptimize(sum);
        GDALClose(dataset);
        VSIUnlink(path);
        if (features != kFeatures) {
            state.SkipWithError("GDAL did not read every feature");
            break;
        }
        done += features;
    }
    report(state, done);
}

BENCHMARK(BM_WfsOpen)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GdalGeoJsonFromVsimem)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return Quillmere::Bench::runBenchmarksInApplication(argc, argv, [] {
        body(); // set-up outside the timed runs
        return server().isListening();
    });
}
