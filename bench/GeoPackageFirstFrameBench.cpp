// Opening the million-parcel GeoPackage (ParcelGeoPackage.h) through the C
// interface until its first complete frame, against what GDAL itself needs
// for the same table, in one run:
//
// - FirstFrame_CInterface: QuillmereViewer_AddLayerFile on a shown
//   1920 x 1080 viewer, timed from the call to the end of the render job
//   whose frame shows the whole layer (the host's event callback). The
//   counter add_s is the call's own part: the layer's open, before any
//   drawing.
// - Summary_Ogr: what `ogrinfo -so` reads: the dataset opened, the table's
//   fields, feature count and extent.
// - TableRead_Ogr: GDAL's own full read of the table, every feature with
//   its geometry and fields.
//
// The ratios of the first frame to each peer are printed at the end. An
// open that scans the whole table before the first frame shows in the ratio
// to TableRead_Ogr and in add_s. Run under an X server, as the viewer is
// shown: xvfb-run -a -s "-screen 0 2560x1600x24" with QT_QPA_PLATFORM=xcb
// bench_GeoPackageFirstFrameBench (the first run writes the GeoPackage).

#include "MedianReporter.h"
#include "ParcelGeoPackage.h"
#include "QtBenchmarkMain.h"
#include "ShownViewerFrames.h"
#include "viewer/GisViewer.h"
#include "viewer/interop/QuillmereViewer.h"

#include <benchmark/benchmark.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <cstdio>
#include <ctime>
#include <string>

namespace {

using Quillmere::Bench::FrameWaitingHost;
using Quillmere::Bench::monotonicSeconds;
using Quillmere::Viewer::GisViewer;

constexpr double kFrameTimeoutSeconds = 180.0;

const QString& parcels()
{
    static const QString path = Quillmere::Bench::Parcels::parcelsPath();
    return path;
}

void FirstFrame_CInterface(benchmark::State& state)
{
    using namespace Quillmere::Bench::Parcels;
    const std::wstring path = parcels().toStdWString();
    for (auto _ : state) {
        FrameWaitingHost host;
        Quillmere::Bench::showFrameWaitingHost(host, kWidth, kHeight);
        host.waiting = true;
        const double start = monotonicSeconds();
        const bool added = QuillmereViewer_AddLayerFile(host.handle, path.c_str());
        state.counters["add_s"] = monotonicSeconds() - start;
        const timespec pause { 0, 1000000 };
        while (added && !host.done && monotonicSeconds() < start + kFrameTimeoutSeconds) {
            QuillmereViewer_ProcessEvents();
            if (!host.done)
                nanosleep(&pause, nullptr);
        }
        host.waiting = false;
        if (!added || !host.done)
            state.SkipWithError(added ? "no complete frame within the time-out" : "the layer was not added");
        else
            state.SetIterationTime(host.end - start);
        QuillmereViewer_SetEventCallback(host.handle, nullptr, nullptr);
        QuillmereViewer_Destroy(host.handle);
        QuillmereViewer_ProcessEvents();
        if (!host.done)
            break;
    }
}

GDALDatasetUniquePtr openParcels()
{
    return GDALDatasetUniquePtr(
        GDALDataset::Open(parcels().toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
}

void Summary_Ogr(benchmark::State& state)
{
    for (auto _ : state) {
        GDALDatasetUniquePtr dataset = openParcels();
        OGRLayer* layer = dataset ? dataset->GetLayer(0) : nullptr;
        if (layer == nullptr) {
            state.SkipWithError("open failed");
            break;
        }
        OGREnvelope extent;
        benchmark::DoNotOptimize(layer->GetLayerDefn()->GetFieldCount());
        benchmark::DoNotOptimize(layer->GetFeatureCount(TRUE));
        benchmark::DoNotOptimize(layer->GetExtent(&extent, TRUE));
    }
}

void TableRead_Ogr(benchmark::State& state)
{
    for (auto _ : state) {
        GDALDatasetUniquePtr dataset = openParcels();
        OGRLayer* layer = dataset ? dataset->GetLayer(0) : nullptr;
        if (layer == nullptr) {
            state.SkipWithError("open failed");
            break;
        }
        long long points = 0;
        for (auto& feature : *layer) {
            if (const OGRGeometry* geometry = feature->GetGeometryRef())
                points += geometry->getDimension() + 1;
        }
        benchmark::DoNotOptimize(points);
    }
}

class Reporter : public Quillmere::Bench::MedianReporter
{
protected:
    void printGoals() override
    {
        std::printf("\nFirst frame through the C interface / ogrinfo -so read: %.3f (time ratio)\n",
            ratio("FirstFrame_CInterface", "Summary_Ogr"));
        std::printf(
            "First frame through the C interface / GDAL's full read of the table: %.3f (time ratio)\n",
            ratio("FirstFrame_CInterface", "TableRead_Ogr"));
    }
};

BENCHMARK(FirstFrame_CInterface)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5);
BENCHMARK(Summary_Ogr)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(TableRead_Ogr)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    GDALAllRegister();
    // The GeoPackage is written (on the first run) before any case is timed.
    if (parcels().isEmpty())
        return 1;
    return Quillmere::Bench::runWidgetBenchmarks<Reporter>(argc, argv, [] {});
}
