// The map on screen: a shown 1920 x 1080 viewer with the 1,000,000-parcel
// GeoPackage of bench/ParcelGeoPackage.h, on a display server (run under
// `xvfb-run -a -s "-screen 0 1920x1200x24"`; with the offscreen platform a
// shown OpenGL widget has no context).
//
// - DragFrame_Quillmere: the pan tool drags the map 3 px per step; each step
//   is painted before the next: the time of a frame runs from the start of
//   paintGL to the end of the GL work it queued (glFinish): the stale frame
//   moved under the new view.
//   DragFrame_BareDrawImage: an OpenGL widget of the same size whose paintGL
//   fills the background and draws the same frame with QPainter::drawImage
//   at the same offset and the same smoothing, timed the same way. Goal: at
//   most 1.2 times the bare draw and at most 4 ms per frame.
// - ReleaseToCommit_Quillmere: a drag of 40 px, then the release; the time
//   runs from the release to the commit of the frame of the new view (every
//   tile is new: a pan changes every tile's key). ReleaseToCommit_FullRender:
//   renderMap of the same view into an image on the calling thread with the
//   painter backend, the source's caches as warm as the viewer's. Goal: at
//   most 1.0 times the full render.
// - TileCacheLookup_Quillmere: a hit in the viewer's tile cache holding 192
//   whole-view tile keys, round robin over the keys; TileCacheLookup_QHash:
//   QHash lookups of the same keys handing out a copy of the tile. Goal: at
//   most 2 times the QHash lookup and at most 20 µs.
//
// Every case reports its peak resident size; the run ends with the medians
// over the repetitions (run with --benchmark_repetitions=5) and the ratios.

#include "MedianReporter.h"
#include "ParcelGeoPackage.h"
#include "ParcelViewerBench.h"
#include "PeakMemory.h"
#include "core/shapes/GisExtent.h"
#include "tests/viewer/GisViewerTestAccess.h"
#include "viewer/GisViewer.h"
#include "viewer/rendering/QtPainterRenderBackend.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QImage>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPainter>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Quillmere::Bench::Parcels;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::Rendering::QtPainterRenderBackend;
using Quillmere::Viewer::Rendering::RenderTile;

constexpr int kFrameTimeoutMs = 300000;
constexpr int kCacheEntries = 192;

// Runs the event loop until the condition holds; false after the timeout.
bool waitFor(const std::function<bool()>& done, int timeoutMs = kFrameTimeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    tick.start(20);
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void sendMouse(GisViewer& viewer, QEvent::Type type, const QPoint& position)
{
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(position), viewer.mapToGlobal(QPointF(position)), Qt::LeftButton, buttons,
        Qt::NoModifier);
    QCoreApplication::sendEvent(&viewer, &event);
}

// Frames count from the start of paintGL to the end of the GL work it
// queued (glFinish), on both sides.
double finishedMs(QOpenGLWidget& widget, const QElapsedTimer& clock)
{
    widget.context()->functions()->glFinish();
    return double(clock.nsecsElapsed()) / 1e6;
}

class TimedViewer : public GisViewer
{
public:
    double lastPaintMs = 0.0;
    int paints = 0;

protected:
    void paintGL() override
    {
        QElapsedTimer clock;
        clock.start();
        GisViewer::paintGL();
        lastPaintMs = finishedMs(*this, clock);
        ++paints;
    }
};

// The bare peer of a drag frame: the background and one image drawn at an
// offset, timed inside paintGL.
class BareFrameWidget : public QOpenGLWidget
{
public:
    QImage frame;
    QColor background;
    QPointF offset;
    double lastPaintMs = 0.0;
    int paints = 0;

protected:
    void paintGL() override
    {
        QElapsedTimer clock;
        clock.start();
        QPainter painter(this);
        painter.fillRect(rect(), background);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(QRectF(offset, QSizeF(frame.size())), frame, QRectF(frame.rect()));
        painter.end();
        lastPaintMs = finishedMs(*this, clock);
        ++paints;
    }
};

struct Scene
{
    GisExtent extent { 0.0, 0.0, kWidth* kUnitsPerPixel, kHeight* kUnitsPerPixel };
    std::unique_ptr<TimedViewer> viewer;
    std::unique_ptr<BareFrameWidget> bare;

    Scene()
    {
        viewer = std::make_unique<TimedViewer>();
        loadParcelLayer(*viewer, parcelsPath(), extent);
        viewer->show();
        if (!settle())
            fail(QStringLiteral("the viewer's first frame was not committed"));
    }

    bool committed() const
    {
        return !GisViewerTestAccess::renderInProgress(*viewer)
            && !GisViewerTestAccess::renderDebounceTimer(*viewer).isActive()
            && GisViewerTestAccess::committedSnapshot(*viewer).generation
            == GisViewerTestAccess::renderGeneration(*viewer);
    }

    bool settle()
    {
        return waitFor([this] { return viewer->isVisible() && committed(); });
    }

    // Back to the whole extent with its frame committed, so that every drag
    // starts from the same picture.
    bool reset()
    {
        viewer->setViewExtent(extent);
        viewer->requestAsyncRender();
        return settle();
    }
};

std::unique_ptr<Scene> madeScene;

Scene& scene()
{
    if (!madeScene)
        madeScene = std::make_unique<Scene>();
    return *madeScene;
}

void DragFrame_Quillmere(benchmark::State& state)
{
    Scene& s = scene();
    if (!s.reset()) {
        state.SkipWithError("no committed frame");
        return;
    }
    const QPoint centre(kWidth / 2, kHeight / 2);
    QPoint pointer = centre;
    sendMouse(*s.viewer, QEvent::MouseButtonPress, pointer);
    Quillmere::Bench::startPeakMemory(state);
    for (auto _ : state) {
        pointer += QPoint(3, 2);
        sendMouse(*s.viewer, QEvent::MouseMove, pointer);
        const int paints = s.viewer->paints;
        s.viewer->update();
        if (!waitFor([&] { return s.viewer->paints > paints; }, 5000)) {
            state.SkipWithError("the frame was not painted");
            break;
        }
        state.SetIterationTime(s.viewer->lastPaintMs / 1e3);
    }
    Quillmere::Bench::reportPeakMemory(state);
    sendMouse(*s.viewer, QEvent::MouseButtonRelease, pointer);
    s.settle();
    state.SetLabel(parcelsLabel());
}

void DragFrame_BareDrawImage(benchmark::State& state)
{
    Scene& s = scene();
    if (!s.reset()) {
        state.SkipWithError("no committed frame");
        return;
    }
    if (!s.bare) {
        s.bare = std::make_unique<BareFrameWidget>();
        s.bare->resize(kWidth, kHeight);
    }
    s.bare->frame = GisViewerTestAccess::committedSnapshot(*s.viewer).image;
    s.bare->background = s.viewer->mapBackgroundColor();
    s.viewer->hide();
    s.bare->show();
    waitFor([&] { return s.bare->isVisible(); }, 5000);
    Quillmere::Bench::startPeakMemory(state);
    for (auto _ : state) {
        s.bare->offset += QPointF(3, 2);
        const int paints = s.bare->paints;
        s.bare->update();
        if (!waitFor([&] { return s.bare->paints > paints; }, 5000)) {
            state.SkipWithError("the frame was not painted");
            break;
        }
        state.SetIterationTime(s.bare->lastPaintMs / 1e3);
    }
    Quillmere::Bench::reportPeakMemory(state);
    s.bare->hide();
    s.viewer->show();
    state.SetLabel(parcelsLabel());
}

void ReleaseToCommit_Quillmere(benchmark::State& state)
{
    Scene& s = scene();
    int jobs = 0;
    const QMetaObject::Connection busy = QObject::connect(
        s.viewer.get(), &GisViewer::busyChanged, [&](bool value) { jobs += value ? 1 : 0; });
    Quillmere::Bench::startPeakMemory(state);
    int step = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!s.reset()) {
            state.SkipWithError("no committed frame");
            break;
        }
        // Each iteration drags somewhere else, and nothing of an earlier
        // repetition's drags is left in the tile cache.
        s.viewer->clearRenderTileCache();
        ++step;
        const QPoint start(kWidth / 2, kHeight / 2);
        const QPoint end = start + QPoint(20 + step % 7, 20 - step % 5);
        sendMouse(*s.viewer, QEvent::MouseButtonPress, start);
        sendMouse(*s.viewer, QEvent::MouseMove, (start + end) / 2);
        sendMouse(*s.viewer, QEvent::MouseMove, end);
        state.ResumeTiming();

        sendMouse(*s.viewer, QEvent::MouseButtonRelease, end);
        if (!s.settle()) {
            state.SkipWithError("the release ended without a committed frame");
            break;
        }
        state.PauseTiming();
        const GisExtent shown = GisViewerTestAccess::committedSnapshot(*s.viewer).extent;
        const GisExtent view = s.viewer->viewExtent();
        if (std::abs(shown.xMin() - view.xMin()) > 1e-6 || std::abs(shown.yMax() - view.yMax()) > 1e-6) {
            state.SkipWithError("the committed frame is not of the dragged view");
            break;
        }
        state.ResumeTiming();
    }
    state.counters["jobs"] = benchmark::Counter(double(jobs), benchmark::Counter::kAvgIterations);
    QObject::disconnect(busy);
    Quillmere::Bench::reportPeakMemory(state);
    state.SetLabel(parcelsLabel());
}

void ReleaseToCommit_FullRender(benchmark::State& state)
{
    Scene& s = scene();
    if (!s.reset()) {
        state.SkipWithError("no committed frame");
        return;
    }
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    Quillmere::Bench::startPeakMemory(state);
    for (auto _ : state) {
        const auto context = s.viewer->createRenderContext(GisViewerTestAccess::renderGeneration(*s.viewer));
        QtPainterRenderBackend backend;
        if (!backend.begin(image)) {
            state.SkipWithError("the painter backend does not begin");
            break;
        }
        s.viewer->renderMap(backend, context);
        backend.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    Quillmere::Bench::reportPeakMemory(state);
    state.SetLabel(parcelsLabel());
}

// The keys of a full cache: whole-view tiles of 192 different views.
QStringList cacheKeys(const GisViewer& viewer)
{
    QStringList keys;
    auto context = viewer.createRenderContext(0);
    for (int i = 0; i < kCacheEntries; ++i) {
        context.extent = GisExtent(i, i, i + kWidth * kUnitsPerPixel, i + kHeight * kUnitsPerPixel);
        keys << viewer.renderTileCacheKey(context, QRect(0, 0, kWidth, kHeight));
    }
    return keys;
}

RenderTile smallTile()
{
    RenderTile tile;
    tile.rect = QRect(0, 0, 16, 16);
    tile.image = QImage(16, 16, QImage::Format_ARGB32_Premultiplied);
    tile.image.fill(Qt::white);
    return tile;
}

void TileCacheLookup_Quillmere(benchmark::State& state)
{
    Scene& s = scene();
    const QStringList keys = cacheKeys(*s.viewer);
    s.viewer->clearRenderTileCache();
    for (const QString& key : keys)
        s.viewer->storeCachedRenderTile(key, smallTile());
    Quillmere::Bench::startPeakMemory(state);
    int i = 0;
    RenderTile tile;
    for (auto _ : state) {
        const bool hit = s.viewer->tryGetCachedRenderTile(keys.at(i), 1, false, tile);
        benchmark::DoNotOptimize(hit);
        i = (i + 1) % kCacheEntries;
    }
    Quillmere::Bench::reportPeakMemory(state);
    s.viewer->clearRenderTileCache();
    state.counters["key_chars"] = double(keys.first().size());
    state.SetLabel("192 entries");
}

void TileCacheLookup_QHash(benchmark::State& state)
{
    Scene& s = scene();
    const QStringList keys = cacheKeys(*s.viewer);
    QHash<QString, RenderTile> cache;
    for (const QString& key : keys)
        cache.insert(key, smallTile());
    Quillmere::Bench::startPeakMemory(state);
    int i = 0;
    RenderTile tile;
    for (auto _ : state) {
        const auto found = cache.constFind(keys.at(i));
        if (found != cache.constEnd())
            tile = found.value();
        benchmark::DoNotOptimize(tile);
        i = (i + 1) % kCacheEntries;
    }
    Quillmere::Bench::reportPeakMemory(state);
    state.counters["key_chars"] = double(keys.first().size());
    state.SetLabel("192 entries");
}

BENCHMARK(DragFrame_Quillmere)->Iterations(60)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(DragFrame_BareDrawImage)->Iterations(60)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ReleaseToCommit_Quillmere)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ReleaseToCommit_FullRender)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(TileCacheLookup_Quillmere)->Unit(benchmark::kMicrosecond);
BENCHMARK(TileCacheLookup_QHash)->Unit(benchmark::kMicrosecond);

// The medians and the three comparisons with their goals.
class PaintReporter : public Quillmere::Bench::MedianReporter
{
protected:
    void printGoals() override
    {
        std::printf("\nGoals\n");
        std::printf("drag frame / bare drawImage     %.2f  (<= 1.2), frame %.2f ms (<= 4)\n",
            ratio("DragFrame_Quillmere", "DragFrame_BareDrawImage"),
            medianSeconds("DragFrame_Quillmere") * 1e3);
        std::printf("release to commit / full render %.2f  (<= 1.0)\n",
            ratio("ReleaseToCommit_Quillmere", "ReleaseToCommit_FullRender"));
        std::printf("tile cache hit / QHash          %.2f  (<= 2), hit %.3f us (<= 20)\n",
            ratio("TileCacheLookup_Quillmere", "TileCacheLookup_QHash"),
            medianSeconds("TileCacheLookup_Quillmere") * 1e6);
    }
};

} // namespace

int main(int argc, char** argv)
{
    return Quillmere::Bench::Parcels::runViewerBenchmarks<PaintReporter>(
        argc, argv, [] { madeScene.reset(); });
}
