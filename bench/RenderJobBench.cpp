// Background rendering of a full view: the 1,000,000-parcel GeoPackage of
// bench/ParcelGeoPackage.h shown whole in a hidden 1920 x 1080 viewer with
// the QtPainter backend preference, from the render request to the commit of
// the finished frame, with 1, 2, 3 and 4 pool threads drawing the tiles.
//
// - RequestToCommit_Quillmere/<workers>: the layer as a host loads it (the
//   load pipeline, with its feature source); the number of pool threads per
//   job is forced through the test access. Every iteration starts with the
//   source closed and opened again outside the timing (its geometry and
//   attribute caches empty, as for a first frame), then times
//   invalidateRenderCache, requestAsyncRender and the event loop up to the
//   job's busyChanged(false), and checks that a frame of that generation was
//   committed. first_tile_ms is the time from the request to the first tile
//   progress step the GUI thread receives (a finished tile), first_tile_share
//   that time over the whole frame's, tiles the number of tile steps.
// - RequestToCommit_BareLoop: plain OGR reads every feature of the same file
//   in sequence (attribute fields ignored) and one QPainter draws each polygon
//   into a 1920 x 1080 image with the brush and pen of the layer's style, on
//   the calling thread (the same loop as the file layer drawing benchmark's).
//
// Before the timed runs of a worker count one committed frame is compared
// with the bare loop's: iou is the intersection over union of the coverage
// (pixels that are not the background colour). Each case reports the peak
// resident size it reached (peak_rss_MiB) and where it started
// (rss_before_MiB).
//
// The run ends with the usual table and the medians over the repetitions
// (run with --benchmark_repetitions=5) against the goals: at least 2.5 times
// faster from 1 to 4 workers, 4 workers at most 0.5 of the bare loop, the
// first tile at most 0.15 of the whole frame; with the number of hardware
// threads, as the figures depend on it.
//
// QUILLMERE_FSRENDER_FEATURES sets another polygon count; the viewer is a
// hidden widget on the offscreen platform unless QT_QPA_PLATFORM says
// otherwise.

#include "MedianReporter.h"
#include "ParcelGeoPackage.h"
#include "ParcelViewerBench.h"
#include "PeakMemory.h"
#include "core/layers/GisLayerStyle.h"
#include "core/shapes/GisExtent.h"
#include "formats/gdal/GdalEnvironment.h"
#include "tests/viewer/GisViewerTestAccess.h"
#include "viewer/GisViewer.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QPolygonF>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Quillmere::Bench::Parcels;
using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::FeatureSources::GdalShapefileFeatureSource;
using Quillmere::Viewer::Rendering::RenderBackendPreference;

constexpr QImage::Format kFormat = QImage::Format_ARGB32_Premultiplied;
constexpr int kMaxWorkers = 4;
// A frame that takes longer than this is reported as an error, not waited
// for without end.
constexpr int kFrameTimeoutMs = 300000;

// What one request to its commit took.
struct Frame
{
    bool committed = false;
    double totalMs = 0.0;
    // Negative when no tile step arrived before the commit.
    double firstTileMs = -1.0;
    int tileSteps = 0;
};

// The viewer with the layer and the same file in plain OGR.
struct Scene
{
    QString path;
    GisExtent extent { 0.0, 0.0, kWidth* kUnitsPerPixel, kHeight* kUnitsPerPixel };
    std::unique_ptr<GisViewer> viewer;
    std::shared_ptr<GdalShapefileFeatureSource> source;
    QColor background;
    ScreenMapping mapping;
    std::unique_ptr<BareParcels> bare;
    QImage bareFrame;
    std::array<std::optional<double>, kMaxWorkers + 1> ious;

    Scene()
        : path(parcelsPath())
    {
        viewer = std::make_unique<GisViewer>();
        viewer->setRenderBackendPreference(RenderBackendPreference::QtPainter);
        source = loadParcelLayer(*viewer, path, extent);
        background = viewer->mapBackgroundColor();
        const auto context = viewer->createRenderContext(GisViewerTestAccess::renderGeneration(*viewer));
        if (context.size != QSize(kWidth, kHeight) || !(context.scale > 0.0))
            fail(QStringLiteral("the viewer's context does not show the layer"));
        mapping = { context.extent, context.scale, context.horizontalPadding, context.verticalPadding };
        // A render the set-up scheduled runs to its end first, so that no
        // debounce or job of it falls into a timed request.
        if (!settle())
            fail(QStringLiteral("the viewer's first render did not end"));

        bare = std::make_unique<BareParcels>(path);
        bareFrame = QImage(kWidth, kHeight, kFormat);
        paintBare(bareFrame);
    }

    // Runs the event loop until no job runs and none is owed to the
    // debounce; false when that takes longer than a frame may.
    bool settle() { return settleRendering(*viewer, kFrameTimeoutMs); }

    // Empties the source's caches: close and open run with no readers, as
    // no job runs between two requests here.
    bool reopenSource()
    {
        source->close();
        return source->open();
    }

    // One request to its commit, timed on the GUI thread.
    Frame requestToCommit(int workers)
    {
        GisViewerTestAccess::setRenderWorkerCount(*viewer, workers);
        Frame frame;
        QEventLoop loop;
        QElapsedTimer clock;
        const QMetaObject::Connection progress = QObject::connect(viewer.get(), &GisViewer::drawingProgressChanged,
            [&](int value, const QString&) {
                // 20 is the start of drawing and 100 the commit; each value
                // between is one finished tile.
                if (value <= 20 || value >= 100)
                    return;
                if (frame.tileSteps++ == 0)
                    frame.firstTileMs = double(clock.nsecsElapsed()) / 1e6;
            });
        const QMetaObject::Connection busy = QObject::connect(viewer.get(), &GisViewer::busyChanged, [&](bool value) {
            if (!value)
                loop.quit();
        });
        QTimer timeout;
        timeout.setSingleShot(true);
        QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);

        clock.start();
        viewer->invalidateRenderCache(false, false);
        const int generation = GisViewerTestAccess::renderGeneration(*viewer);
        viewer->requestAsyncRender();
        if (GisViewerTestAccess::renderInProgress(*viewer)) {
            timeout.start(kFrameTimeoutMs);
            loop.exec();
        }
        frame.totalMs = double(clock.nsecsElapsed()) / 1e6;
        QObject::disconnect(progress);
        QObject::disconnect(busy);
        frame.committed = !GisViewerTestAccess::renderInProgress(*viewer)
            && GisViewerTestAccess::committedSnapshot(*viewer).generation == generation;
        return frame;
    }

    // The committed frame of a worker count against the bare loop's, on
    // first use.
    std::optional<double> iou(int workers)
    {
        if (!ious[workers]) {
            if (!reopenSource() || !requestToCommit(workers).committed)
                return std::nullopt;
            const QImage image = GisViewerTestAccess::committedSnapshot(*viewer).image;
            ious[workers] = compareFrames(image, bareFrame, background, 0).iou;
        }
        return ious[workers];
    }

    void paintBare(QImage& image)
    {
        // A hand-written loop for a plain style asks for no field.
        bare->ignoreFieldsBut(-1);

        const GisLayerStyle style;
        const QColor fill = GisViewer::polygonFillColor(style);

        QPainter painter(&image);
        painter.fillRect(QRect(0, 0, kWidth, kHeight), background);
        painter.setBrush(fill);
        painter.setPen(GisViewer::makeLinePen(style));
        QPolygonF ring;
        bare->forEachPolygon(
            [&](const OGRFeature&, const OGRPolygon& polygon) { mapping.drawPolygon(painter, polygon, ring); });
    }
};

// Made on the first case (the application exists by then) and destroyed in
// main while the application still exists, as the viewer is a widget.
std::unique_ptr<Scene> madeScene;

Scene& scene()
{
    if (!madeScene)
        madeScene = std::make_unique<Scene>();
    return *madeScene;
}

void RequestToCommit_Quillmere(benchmark::State& state)
{
    Scene& s = scene();
    const int workers = static_cast<int>(state.range(0));
    const std::optional<double> iou = s.iou(workers);
    if (!iou) {
        state.SkipWithError("no frame was committed");
        return;
    }
    double firstTileMs = 0.0;
    double totalMs = 0.0;
    int tileSteps = 0;
    Quillmere::Bench::startPeakMemory(state);
    for (auto _ : state) {
        state.PauseTiming();
        const bool opened = s.reopenSource();
        state.ResumeTiming();
        if (!opened) {
            state.SkipWithError("the feature source does not reopen");
            break;
        }
        const Frame frame = s.requestToCommit(workers);
        if (!frame.committed || frame.firstTileMs < 0.0) {
            state.SkipWithError("the request ended without a committed frame of its generation");
            break;
        }
        firstTileMs += frame.firstTileMs;
        totalMs += frame.totalMs;
        tileSteps = frame.tileSteps;
    }
    Quillmere::Bench::reportPeakMemory(state);
    state.counters["first_tile_ms"] = benchmark::Counter(firstTileMs, benchmark::Counter::kAvgIterations);
    state.counters["first_tile_share"] = totalMs > 0.0 ? firstTileMs / totalMs : 0.0;
    state.counters["tiles"] = tileSteps;
    state.counters["iou"] = *iou;
    state.SetLabel(std::to_string(workers) + (workers == 1 ? " worker, " : " workers, ") + parcelsLabel());
}

void RequestToCommit_BareLoop(benchmark::State& state)
{
    Scene& s = scene();
    QImage image(kWidth, kHeight, kFormat);
    Quillmere::Bench::startPeakMemory(state);
    for (auto _ : state) {
        s.paintBare(image);
        benchmark::DoNotOptimize(image.constBits());
    }
    Quillmere::Bench::reportPeakMemory(state);
    state.SetLabel("one thread, " + parcelsLabel());
}

BENCHMARK(RequestToCommit_Quillmere)
    ->DenseRange(1, kMaxWorkers)
    ->ArgName("workers")
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(RequestToCommit_BareLoop)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

using Quillmere::Bench::median;

// The usual table, then the medians of every case over its repetitions and
// the three figures with goals.
class GoalReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            // Workers 1..4, and 0 for the bare loop.
            int workers = 0;
            const std::string name = run.benchmark_name();
            const auto argument = name.find("/workers:");
            if (argument != std::string::npos)
                workers = std::stoi(name.substr(argument + 9));
            Figures& figures = m_figures[workers];
            figures.frameMs.push_back(run.GetAdjustedRealTime());
            const auto firstTile = run.counters.find("first_tile_ms");
            if (firstTile != run.counters.end())
                figures.firstTileMs.push_back(firstTile->second.value);
            const auto peak = run.counters.find("peak_rss_MiB");
            if (peak != run.counters.end())
                figures.peakRssMiB = std::max(figures.peakRssMiB, peak->second.value);
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nMedians over the repetitions (%u hardware threads)\n", std::thread::hardware_concurrency());
        for (const auto& [workers, figures] : m_figures) {
            const double frame = median(figures.frameMs);
            if (workers == 0) {
                std::printf("%-12s frame %9.1f ms                              peak RSS %7.1f MiB  (%zu runs)\n",
                    "bare loop", frame, figures.peakRssMiB, figures.frameMs.size());
                continue;
            }
            const double firstTile = median(figures.firstTileMs);
            std::printf("%d worker%-4s frame %9.1f ms  first tile %8.1f ms (%.3f)  peak RSS %7.1f MiB  (%zu runs)\n",
                workers, workers == 1 ? "" : "s", frame, firstTile, frame > 0 ? firstTile / frame : 0.0,
                figures.peakRssMiB, figures.frameMs.size());
        }
        const auto frameOf = [this](int workers) {
            const auto found = m_figures.find(workers);
            return found == m_figures.end() ? 0.0 : median(found->second.frameMs);
        };
        std::printf("\nGoals: 1 -> 4 workers >= 2.50x, 4 workers / bare loop <= 0.50, first tile / frame <= 0.15\n");
        const double one = frameOf(1);
        const double four = frameOf(kMaxWorkers);
        const double bare = frameOf(0);
        if (one > 0 && four > 0)
            std::printf("1 -> 4 workers             %.2fx\n", one / four);
        if (four > 0 && bare > 0)
            std::printf("4 workers / bare loop      %.2f\n", four / bare);
        for (const auto& [workers, figures] : m_figures) {
            const double frame = median(figures.frameMs);
            if (workers > 0 && frame > 0)
                std::printf("first tile / frame, %d     %.3f\n", workers, median(figures.firstTileMs) / frame);
        }
    }

private:
    struct Figures
    {
        std::vector<double> frameMs;
        std::vector<double> firstTileMs;
        double peakRssMiB = 0.0;
    };
    std::map<int, Figures> m_figures;
};

} // namespace

int main(int argc, char** argv)
{
    return Quillmere::Bench::Parcels::runViewerBenchmarks<GoalReporter>(argc, argv, [] { madeScene.reset(); });
}
