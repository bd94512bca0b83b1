// The geometry conversions and hit tests of the C interface against the same
// work without it, in one run:
//
// - PolygonWktWrite: a 1,000,000-point ring (interleaved doubles, as a host
//   holds it) written as WKT. The C side is QuillmereViewer_WriteWktPolygon
//   into a host buffer already sized by an earlier call; the C++ side builds
//   the polygon from the same array and calls GisWktWriter::writePolygon.
// - PolygonWktRead: the WKT of that ring read back as the interface's ring
//   list JSON. The C side is QuillmereViewer_ReadWktPolygonJson from a wide
//   string into a sized host buffer; the C++ side is GisWktReader::readPolygon
//   on a QString and the same JSON written to a QString.
// - HitJson: the JSON of all 100,000 polygons of a generated shapefile
//   (fields of PolygonFeatures.h) loaded as a host loads it, found by
//   QuillmereViewer_HitTestFeaturesInExtentJson called twice as a host does
//   (the length with a null buffer, then the text), against a plain OGR
//   loop with SetSpatialFilterRect over the same extent that reads every
//   feature's envelope and fields. hits is the number of features each side
//   found; peak_rss_MiB and peak_growth_MiB the memory each side needed.
//   HitSearch_Cpp is GisViewer::hitTestFeaturesInExtent alone, once, on the
//   same extent: the part of the C side's time that is searching.
//
// Run: bench_GeometryConversionInteropBench (a hidden viewer, offscreen platform
// unless one is set). The ratio table compares the peers of each family.

#include "BenchFolder.h"
#include "PeakMemory.h"
#include "PolygonFeatures.h"
#include "QtBenchmarkMain.h"
#include "RatioReporter.h"
#include "core/serialization/wkt/GisWktReader.h"
#include "core/serialization/wkt/GisWktWriter.h"
#include "core/shapes/GisShapePolygon.h"
#include "viewer/GisViewer.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/InteropGeometryArrays.h"
#include "viewer/interop/InteropJson.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Quillmere::Core::Serialization::Wkt::GisWktReader;
using Quillmere::Core::Serialization::Wkt::GisWktWriter;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Interop::InteropBridge;
using Quillmere::Viewer::Interop::InteropGeometryArrays;
using Quillmere::Viewer::Interop::InteropJson;

constexpr int ringPoints = 1000000;
constexpr int hitFeatures = 100000;

// A wavy ring of ringPoints points, a hidden viewer made through the
// interface, and the generated shapefile listed in it; made once per run.
struct Fixture
{
    std::vector<double> xy;
    int ringSize = ringPoints;
    std::wstring wkt;
    QuillmereViewerHandle handle = nullptr;
    QTemporaryDir folder { Quillmere::Bench::benchFolderTemplate("geometry-interop") };
    QString shapefile;
    bool ready = false;

    static Fixture& instance()
    {
        static Fixture fixture;
        return fixture;
    }

private:
    Fixture()
    {
        xy.reserve(2 * std::size_t(ringPoints));
        for (int i = 0; i < ringPoints; ++i) {
            const double angle = 2 * M_PI * i / ringPoints;
            const double radius = 1000.0 + 10.0 * std::sin(angle * 4000.0);
            xy.push_back(500000.0 + radius * std::cos(angle));
            xy.push_back(4000000.0 + radius * std::sin(angle));
        }
        GisShapePolygon polygon;
        polygon.parts() = InteropGeometryArrays::partsFromPairs(xy.data(), &ringSize, 1);
        wkt = GisWktWriter::writePolygon(polygon).toStdWString();

        handle = QuillmereViewer_Create(1024, 768);
        GDALAllRegister();
        shapefile = folder.filePath(QStringLiteral("polygons.shp"));
        const char* failure = Quillmere::Bench::writePolygonDataset(
            "ESRI Shapefile", shapefile.toUtf8().constData(), hitFeatures, 44);
        if (failure != nullptr) {
            std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(shapefile), failure);
            return;
        }
        ready = QuillmereViewer_AddLayerFile(handle, shapefile.toStdWString().c_str());
    }
};

void PolygonWktWrite_CInterface(benchmark::State& state)
{
    Fixture& f = Fixture::instance();
    std::vector<wchar_t> buffer(
        std::size_t(QuillmereViewer_WriteWktPolygon(f.handle, f.xy.data(), &f.ringSize, 1, nullptr, 0)) + 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(QuillmereViewer_WriteWktPolygon(
            f.handle, f.xy.data(), &f.ringSize, 1, buffer.data(), int(buffer.size())));
}

void PolygonWktWrite_Cpp(benchmark::State& state)
{
    Fixture& f = Fixture::instance();
    for (auto _ : state) {
        GisShapePolygon polygon;
        polygon.parts() = InteropGeometryArrays::partsFromPairs(f.xy.data(), &f.ringSize, 1);
        const QString text = GisWktWriter::writePolygon(polygon);
        benchmark::DoNotOptimize(text.size());
    }
}

void PolygonWktRead_CInterface(benchmark::State& state)
{
    Fixture& f = Fixture::instance();
    std::vector<wchar_t> buffer(
        std::size_t(QuillmereViewer_ReadWktPolygonJson(f.handle, f.wkt.c_str(), false, nullptr, 0)) + 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(QuillmereViewer_ReadWktPolygonJson(
            f.handle, f.wkt.c_str(), false, buffer.data(), int(buffer.size())));
}

void PolygonWktRead_Cpp(benchmark::State& state)
{
    Fixture& f = Fixture::instance();
    const QString wkt = QString::fromStdWString(f.wkt);
    for (auto _ : state) {
        const GisShapePolygon polygon = GisWktReader::readPolygon(wkt);
        const QString json = InteropJson::toText(InteropGeometryArrays::partListToJson(polygon.parts()));
        benchmark::DoNotOptimize(json.size());
    }
}

void HitJson_CInterface(benchmark::State& state)
{
    Fixture& f = Fixture::instance();
    if (!f.ready) {
        state.SkipWithError("the polygon shapefile could not be made or loaded");
        return;
    }
    Quillmere::Bench::resetPeakMemory(state);
    double hits = 0;
    for (auto _ : state) {
        const int length
            = QuillmereViewer_HitTestFeaturesInExtentJson(f.handle, nullptr, 0, -1e9, -1e9, 1e9, 1e9);
        std::vector<wchar_t> buffer(std::size_t(length) + 1);
        QuillmereViewer_HitTestFeaturesInExtentJson(
            f.handle, buffer.data(), int(buffer.size()), -1e9, -1e9, 1e9, 1e9);
        state.PauseTiming();
        hits = double(QuillmereViewer_HitTestFeatureCountInExtent(f.handle, -1e9, -1e9, 1e9, 1e9));
        state.ResumeTiming();
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["hits"] = hits;
    Quillmere::Bench::reportPeakMemoryGrowth(state);
}

// The widget's search alone, once: what the JSON of the hits and the host's
// second call add to it.
void HitSearch_Cpp(benchmark::State& state)
{
    Fixture& f = Fixture::instance();
    GisViewer* viewer = InteropBridge::viewerFrom(f.handle);
    for (auto _ : state)
        benchmark::DoNotOptimize(viewer->hitTestFeaturesInExtent(GisExtent(-1e9, -1e9, 1e9, 1e9)).size());
}

void HitJson_OgrSpatialFilter(benchmark::State& state)
{
    Fixture& f = Fixture::instance();
    GDALDatasetUniquePtr dataset(GDALDataset::Open(f.shapefile.toUtf8().constData(), GDAL_OF_VECTOR));
    if (!dataset) {
        state.SkipWithError("the polygon shapefile could not be opened");
        return;
    }
    OGRLayer* layer = dataset->GetLayer(0);
    Quillmere::Bench::resetPeakMemory(state);
    double hits = 0;
    for (auto _ : state) {
        layer->SetSpatialFilterRect(-1e9, -1e9, 1e9, 1e9);
        layer->ResetReading();
        double sum = 0;
        int count = 0;
        for (auto& feature : *layer) {
            OGREnvelope envelope;
            feature->GetGeometryRef()->getEnvelope(&envelope);
            sum += envelope.MinX;
            for (int i = 0; i < feature->GetFieldCount(); ++i)
                sum += double(std::strlen(feature->GetFieldAsString(i)));
            ++count;
        }
        hits = count;
        benchmark::DoNotOptimize(sum);
    }
    state.counters["hits"] = hits;
    Quillmere::Bench::reportPeakMemoryGrowth(state);
}

BENCHMARK(PolygonWktWrite_CInterface)->Unit(benchmark::kMillisecond);
BENCHMARK(PolygonWktWrite_Cpp)->Unit(benchmark::kMillisecond);
BENCHMARK(PolygonWktRead_CInterface)->Unit(benchmark::kMillisecond);
BENCHMARK(PolygonWktRead_Cpp)->Unit(benchmark::kMillisecond);
BENCHMARK(HitJson_CInterface)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(HitSearch_Cpp)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(HitJson_OgrSpatialFilter)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return Quillmere::Bench::runWidgetBenchmarks<Quillmere::Bench::RatioReporter>(
        argc, argv, [] { QuillmereViewer_Destroy(Fixture::instance().handle); });
}
