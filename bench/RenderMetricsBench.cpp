// What the render diagnostics cost: one metrics row, and a whole render with
// the logger verbose against the same render with it quiet.
//
// - MetricsRow_Verbose / MetricsRow_Quiet: writeRenderMetricsLog of a record
//   of eight layers (six of them drawn, so the layers column has six
//   entries) with the logger verbose, writing its row to a log file in a
//   temporary folder, and with the logger quiet (the writer returns at once).
//   The layers carry no per-record extents, so no continuity step is
//   written: this is the row alone.
// - Render_Quiet / Render_Verbose: the 1,000,000-parcel GeoPackage of
//   bench/ParcelGeoPackage.h shown whole in a hidden 1920 x 1080 viewer
//   (QtPainter backend, the pool's own worker count), timed from the render
//   request to the commit of the finished frame as in the render job
//   benchmark, with the source closed and opened again outside the timing.
//   Verbose writes every step row, the metrics row and the worker rows to
//   the log file, and has the drawers collect the records they met (queries
//   of at most 250,000 records).
//
// The run ends with the usual table and the medians over the repetitions:
// verbose over quiet for the render, and the quiet writer's cost per job as
// a share of a quiet frame, against the goal that the writers cost nothing
// measurable when the logger is quiet (under 2 %). Run with
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true, as
// the two renders are compared with each other.
//
// QUILLMERE_FSRENDER_FEATURES sets another polygon count.

#include "MedianReporter.h"
#include "ParcelGeoPackage.h"
#include "ParcelViewerBench.h"
#include "PeakMemory.h"
#include "core/common/Logger.h"
#include "core/shapes/GisExtent.h"
#include "tests/viewer/GisViewerTestAccess.h"
#include "viewer/GisViewer.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"
#include "viewer/rendering/RenderLayerMetrics.h"
#include "viewer/rendering/RenderMetrics.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Quillmere::Bench::Parcels;
using Quillmere::Core::Common::Logger;
using Quillmere::Core::Common::LoggingMode;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::FeatureSources::GdalShapefileFeatureSource;
using Quillmere::Viewer::Rendering::RenderBackendPreference;
using Quillmere::Viewer::Rendering::RenderLayerMetrics;
using Quillmere::Viewer::Rendering::RenderMetrics;

constexpr int kFrameTimeoutMs = 300000;

// The log goes to a private folder for the whole run; the logger is put
// back to quiet at the end of every case.
struct LogFolder
{
    QTemporaryDir folder;
    LogFolder()
    {
        if (!folder.isValid())
            fail(QStringLiteral("cannot create a temporary folder for the log"));
        Logger::setLogPath(folder.filePath(QStringLiteral("render-metrics-bench.tsv")));
    }
};

struct Scene
{
    LogFolder log;
    GisExtent extent { 0.0, 0.0, kWidth* kUnitsPerPixel, kHeight* kUnitsPerPixel };
    std::unique_ptr<GisViewer> viewer;
    std::shared_ptr<GdalShapefileFeatureSource> source;

    Scene()
    {
        Logger::setMode(LoggingMode::None);
        viewer = std::make_unique<GisViewer>();
        viewer->setRenderBackendPreference(RenderBackendPreference::QtPainter);
        source = loadParcelLayer(*viewer, parcelsPath(), extent);
        if (!settle())
            fail(QStringLiteral("the viewer's first render did not end"));
    }

    bool settle() { return settleRendering(*viewer, kFrameTimeoutMs); }

    bool reopenSource()
    {
        source->close();
        return source->open();
    }

    // One request to its commit; false when no frame of its generation was
    // committed.
    bool requestToCommit()
    {
        QEventLoop loop;
        const QMetaObject::Connection busy
            = QObject::connect(viewer.get(), &GisViewer::busyChanged, [&](bool value) {
                  if (!value)
                      loop.quit();
              });
        QTimer timeout;
        timeout.setSingleShot(true);
        QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
        // The tile cache is cleared, so that the frame is drawn, not reused.
        viewer->invalidateRenderCache(true, false);
        const int generation = GisViewerTestAccess::renderGeneration(*viewer);
        viewer->requestAsyncRender();
        if (GisViewerTestAccess::renderInProgress(*viewer)) {
            timeout.start(kFrameTimeoutMs);
            loop.exec();
        }
        QObject::disconnect(busy);
        return !GisViewerTestAccess::renderInProgress(*viewer)
            && GisViewerTestAccess::committedSnapshot(*viewer).generation == generation;
    }
};

std::unique_ptr<Scene> madeScene;

Scene& scene()
{
    if (!madeScene)
        madeScene = std::make_unique<Scene>();
    return *madeScene;
}

// A finished job's record as a busy map leaves it: eight layers, six drawn.
std::shared_ptr<RenderMetrics> typicalRecord()
{
    auto metrics = std::make_shared<RenderMetrics>();
    metrics->generation = 42;
    metrics->totalMs = 180;
    metrics->tileCount = metrics->completedTiles = 12;
    metrics->workerCount = 3;
    metrics->layerCount = metrics->visibleLayerCount = 8;
    metrics->layerTileJobCount = 96;
    metrics->composeJobCount = metrics->overlayJobCount = 12;
    metrics->backendPreference = QStringLiteral("Auto");
    metrics->backend = QStringLiteral("Qt QPainter");
    metrics->backendFallback = true;
    metrics->backendFallbackReason
        = QStringLiteral("Hardware acceleration was requested, but Skia GPU is unavailable");
    metrics->hardwareRequested = true;
    for (int i = 0; i < 8; ++i) {
        RenderLayerMetrics layer;
        layer.layerIndex = i;
        layer.name = QStringLiteral("Layer %1 | parcels").arg(i + 1);
        layer.source = QStringLiteral("/data/layer-%1.gpkg").arg(i + 1);
        if (i < 6) {
            layer.elapsedMs = 10 + i;
            layer.featureCount = 10000 * (i + 1);
            layer.drawnCount = 9000 * (i + 1);
            layer.skippedCount = 1000 * (i + 1);
            layer.drawCalls = 12;
        }
        metrics->featureCount += layer.featureCount;
        metrics->drawnFeatureCount += layer.drawnCount;
        metrics->skippedFeatureCount += layer.skippedCount;
        metrics->layers.append(layer);
    }
    return metrics;
}

void metricsRow(benchmark::State& state, LoggingMode mode)
{
    Scene& s = scene();
    const std::shared_ptr<RenderMetrics> metrics = typicalRecord();
    Logger::setMode(mode);
    for (auto _ : state)
        s.viewer->writeRenderMetricsLog(metrics);
    Logger::setMode(LoggingMode::None);
    state.SetLabel("8 layers, 6 drawn");
}

void MetricsRow_Verbose(benchmark::State& state)
{
    metricsRow(state, LoggingMode::Verbose);
}

void MetricsRow_Quiet(benchmark::State& state)
{
    metricsRow(state, LoggingMode::None);
}

void render(benchmark::State& state, LoggingMode mode)
{
    Scene& s = scene();
    Quillmere::Bench::startPeakMemory(state);
    for (auto _ : state) {
        state.PauseTiming();
        Logger::setMode(mode);
        const bool opened = s.reopenSource();
        state.ResumeTiming();
        if (!opened) {
            state.SkipWithError("the feature source does not reopen");
            break;
        }
        if (!s.requestToCommit()) {
            state.SkipWithError("the request ended without a committed frame of its generation");
            break;
        }
    }
    Logger::setMode(LoggingMode::None);
    Quillmere::Bench::reportPeakMemory(state);
    state.SetLabel(parcelsLabel());
}

void Render_Quiet(benchmark::State& state)
{
    render(state, LoggingMode::None);
}

void Render_Verbose(benchmark::State& state)
{
    render(state, LoggingMode::Verbose);
}

BENCHMARK(MetricsRow_Verbose)->Unit(benchmark::kMicrosecond);
BENCHMARK(MetricsRow_Quiet)->Unit(benchmark::kNanosecond);
BENCHMARK(Render_Quiet)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Render_Verbose)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The medians, the verbose render against the quiet one, and the quiet
// writer's share of a frame.
class CostReporter : public Quillmere::Bench::MedianReporter
{
protected:
    void printGoals() override
    {
        const double quiet = medianSeconds("Render_Quiet");
        const double verbose = medianSeconds("Render_Verbose");
        const double quietRow = medianSeconds("MetricsRow_Quiet");
        if (quiet > 0 && verbose > 0)
            std::printf("\nrender verbose / quiet             %.4f\n", verbose / quiet);
        if (quiet > 0)
            std::printf("quiet writer per job / quiet frame %.2e   (goal: under 0.02)\n", quietRow / quiet);
    }
};

} // namespace

int main(int argc, char** argv)
{
    return Quillmere::Bench::Parcels::runViewerBenchmarks<CostReporter>(
        argc, argv, [] { madeScene.reset(); });
}
