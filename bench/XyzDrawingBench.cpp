// A web tile basemap behind a local tile server that answers every tile after
// 50 ms (tests/viewer/LocalTileServer.h, shared with the viewer's tests), in
// a hidden 1024 x 768 map with the background render pipeline: per change of
// the view (a pan by half the view, a zoom in and a zoom out by 2), the time
// from the change to the first complete frame, the renders it took and the
// downloads the server saw, each tile counted once and every repeat as a
// duplicate. The caches start cold for each change: every layer is new.
//
// Counters: renders (per view change; goal at most 3), duplicates (repeated
// downloads per view change; goal 0), downloads, missingRenders (renders that
// found tiles missing), complete (1 when the frame completed within 10 s),
// goalMet, and the peak resident size.

#include "bench/PeakMemory.h"
#include "core/coordinate_systems/CoordinateSystemFactory.h"
#include "formats/web/GisLayerXYZ.h"
#include "formats/web/XyzTileProvider.h"
#include "tests/viewer/LocalTileServer.h"
#include "viewer/GisViewer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThreadPool>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

using Quillmere::Core::CoordinateSystems::CoordinateSystemFactory;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Formats::Raster::Xyz::GisLayerXYZ;
using Quillmere::Formats::Raster::Xyz::XyzTileProvider;
using Quillmere::Tests::Viewer::LocalTileServer;
using Quillmere::Viewer::GisViewer;

namespace {

constexpr double HalfWorld = 20037508.342789244;
constexpr int LatencyMs = 50;

LocalTileServer* server = nullptr;

// A view of 1024 x 768 px around a point of Europe with 256-px tiles drawn
// between 128 and 256 px wide.
GisExtent startView()
{
    const double metresPerPixel = 2.0 * HalfWorld / (256.0 * 1024.0) * 0.7;
    const double cx = 1.0e6;
    const double cy = 6.0e6;
    return GisExtent(cx - 512 * metresPerPixel, cy - 384 * metresPerPixel, cx + 512 * metresPerPixel,
        cy + 384 * metresPerPixel);
}

GisExtent scaled(const GisExtent& view, double factor)
{
    const double cx = (view.xMin() + view.xMax()) / 2.0;
    const double cy = (view.yMin() + view.yMax()) / 2.0;
    const double hw = view.width() / 2.0 * factor;
    const double hh = view.height() / 2.0 * factor;
    return GisExtent(cx - hw, cy - hh, cx + hw, cy + hh);
}

GisExtent changedView(const GisExtent& view, int change)
{
    switch (change) {
    case 0: // pan east by half the view
        return GisExtent(view.xMin() + view.width() / 2, view.yMin(), view.xMax() + view.width() / 2, view.yMax());
    case 1: // zoom in
        return scaled(view, 0.5);
    default: // zoom out
        return scaled(view, 2.0);
    }
}

struct ChangeResult
{
    int renders = 0;
    int missingRenders = 0;
    bool complete = false;
    double ms = 0.0;
};

// Waits until the viewer commits a complete frame (progress 100), counting
// the renders started meanwhile.
ChangeResult waitForCompleteFrame(GisViewer& viewer, const std::function<void()>& change)
{
    ChangeResult result;
    QEventLoop loop;
    const QMetaObject::Connection busy = QObject::connect(&viewer, &GisViewer::busyChanged, [&](bool on) {
        if (on)
            ++result.renders;
    });
    const QMetaObject::Connection progress
        = QObject::connect(&viewer, &GisViewer::drawingProgressChanged, [&](int value, const QString&) {
              if (value == 100) {
                  result.complete = true;
                  loop.quit();
              } else if (value == 0) {
                  ++result.missingRenders;
              }
          });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    change();
    if (!result.complete)
        loop.exec();
    result.ms = double(clock.nsecsElapsed()) / 1e6;
    QObject::disconnect(busy);
    QObject::disconnect(progress);
    return result;
}

void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_ViewChange(benchmark::State& state)
{
    const int change = static_cast<int>(state.range(0));
    Quillmere::Bench::resetPeakMemory(state);
    double renders = 0;
    double missingRenders = 0;
    double duplicates = 0;
    double downloads = 0;
    double complete = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh layer: cold memory cache, epochs from 1.
        GisLayerXYZ layer(QStringLiteral("Base"), server->urlTemplate(), 0, 19, 256, QString());
        layer.open();
        auto viewer = std::make_unique<GisViewer>();
        viewer->resize(1024, 768);
        viewer->setCoordinateSystem(CoordinateSystemFactory::fromEpsg(3857));
        viewer->addLayer(&layer);
        const GisExtent start = startView();
        const ChangeResult first = waitForCompleteFrame(*viewer, [&] { viewer->setViewExtent(start); });
        if (!first.complete) {
            state.SkipWithError("the first view never completed");
            break;
        }
        // Prefetches of the first view finish before the change, as they
        // would while a user looks at the map.
        XyzTileProvider::tileDownloadPool()->waitForDone(10000);
        server->clearLog();
        state.ResumeTiming();

        const ChangeResult result
            = waitForCompleteFrame(*viewer, [&] { viewer->setViewExtent(changedView(viewer->viewExtent(), change)); });

        state.PauseTiming();
        renders += result.renders;
        missingRenders += result.missingRenders;
        complete += result.complete ? 1 : 0;
        // Downloads still running (prefetches) count too.
        XyzTileProvider::tileDownloadPool()->waitForDone(10000);
        settle(50);
        duplicates += double(server->duplicateRequests());
        downloads += double(server->requestCount());
        viewer.reset();
        XyzTileProvider::tileDownloadPool()->waitForDone(10000);
        state.ResumeTiming();
    }
    const double n = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["renders"] = renders / n;
    state.counters["missingRenders"] = missingRenders / n;
    state.counters["duplicates"] = duplicates / n;
    state.counters["downloads"] = downloads / n;
    state.counters["complete"] = complete / n;
    Quillmere::Bench::reportPeakMemory(state);
    state.counters["goalMet"] = (renders / n <= 3.0 && duplicates == 0 && complete == n) ? 1 : 0;
    state.SetLabel(change == 0 ? "pan" : (change == 1 ? "zoom in" : "zoom out"));
}
BENCHMARK(BM_ViewChange)->Arg(0)->Arg(1)->Arg(2)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // A hidden widget renders in the background like a shown one; no display
    // is needed.
    if (!std::getenv("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    LocalTileServer tiles;
    if (!tiles.isListening()) {
        std::fprintf(stderr, "the local tile server does not listen\n");
        return 1;
    }
    tiles.setLatencyMs(LatencyMs);
    server = &tiles;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    XyzTileProvider::tileDownloadPool()->waitForDone(30000);
    return 0;
}
