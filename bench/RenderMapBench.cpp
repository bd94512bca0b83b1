// Drawing a whole map into an image on one thread: 100,000 in-memory polygons
// (fixed seed; star-shaped rings of 8 to 40 vertices, from about 3 to 16
// pixels across, spread over the whole view) as the only layer of a hidden
// 1920 x 1080 viewer in the view of that layer.
//
// - RenderMap_Quillmere: createRenderContext, QtPainterRenderBackend::begin on
//   the image, renderMap, end: what a render worker does with a whole-view
//   tile.
// - RenderMap_QPainter: the same screen rings, projected before the run, each
//   drawn with QPainter::drawPolygon onto the same kind of image over the same
//   background, with the brush and pen the layer's style gives.
//
// Both images are made once before the timed runs and compared: iou is the
// intersection over union of their coverage (pixels that are not the
// background), reported by both cases and expected to be at least 0.98. The
// map drawing simplifies rings at 0.75 pixels, which the bare loop does not;
// on polygons of a pixel or two that alone takes the IoU well below 0.98, so
// the sizes start at 3 pixels. Each
// case reports the peak resident size it reached (peak_rss_MiB) and where it
// started (rss_before_MiB). The table ends with each case's time as a ratio to
// the faster one.
//
// On a machine shared with other work, compare with --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true: the ratios then take each
// case's fastest repetition.
//
// The viewer is a hidden widget on the offscreen platform unless
// QT_QPA_PLATFORM says otherwise.

#include "PeakMemory.h"
#include "RatioReporter.h"
#include "core/layers/GisLayerStyle.h"
#include "core/shapes/GisExtent.h"
#include "core/shapes/GisShapePoint.h"
#include "tests/viewer/GisViewerTestAccess.h"
#include "viewer/GisViewer.h"
#include "viewer/rendering/QtPainterRenderBackend.h"
#include "viewer/rendering/RenderContext.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPolygonF>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace {

using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::Rendering::QtPainterRenderBackend;
using Quillmere::Viewer::Rendering::RenderContext;

constexpr int kPolygonCount = 100000;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// Map units per pixel of the view: the extent below fills the widget exactly.
constexpr double kUnitsPerPixel = 100.0;
constexpr double kMinRadiusPixels = 1.5;
constexpr double kMaxRadiusPixels = 8.0;
constexpr double kMinimumIou = 0.98;
constexpr QImage::Format kFormat = QImage::Format_ARGB32_Premultiplied;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// A ring around (cx, cy) whose vertices go round the centre once at strictly
// increasing angles, so it never crosses itself.
QList<GisShapePoint> starRing(std::mt19937_64& random, double cx, double cy, double radius, int vertices)
{
    std::uniform_real_distribution<double> angleJitter(0.0, 0.8);
    std::uniform_real_distribution<double> radiusJitter(0.8, 1.0);
    QList<GisShapePoint> ring;
    ring.reserve(vertices + 1);
    for (int i = 0; i < vertices; ++i) {
        const double angle = 2.0 * std::numbers::pi * (i + angleJitter(random)) / vertices;
        const double r = radius * radiusJitter(random);
        ring.append(GisShapePoint(cx + r * std::cos(angle), cy + r * std::sin(angle)));
    }
    ring.append(ring.constFirst());
    return ring;
}

// The viewer with its polygon layer, the same rings in screen pixels of the
// viewer's context, and the two images compared once.
struct Scene
{
    std::unique_ptr<GisViewer> viewer;
    GisExtent extent { 0.0, 0.0, kWidth* kUnitsPerPixel, kHeight* kUnitsPerPixel };
    GisLayerStyle style;
    QColor background;
    QColor fill;
    QPen pen;
    std::vector<QPolygonF> screenRings;
    qint64 vertexCount = 0;
    double iou = 0.0;

    Scene()
    {
        std::mt19937_64 random(20240611);
        std::uniform_real_distribution<double> x(extent.xMin(), extent.xMax());
        std::uniform_real_distribution<double> y(extent.yMin(), extent.yMax());
        // Sizes spread evenly over their logarithm: many small polygons, a
        // few large ones, as parcels at a city-wide view.
        std::uniform_real_distribution<double> logRadius(
            std::log(kMinRadiusPixels), std::log(kMaxRadiusPixels));
        std::uniform_int_distribution<int> vertices(8, 40);
        QList<QList<GisShapePoint>> rings;
        rings.reserve(kPolygonCount);
        for (int i = 0; i < kPolygonCount; ++i) {
            const double cx = x(random);
            const double cy = y(random);
            const double radius = std::exp(logRadius(random)) * kUnitsPerPixel;
            rings.append(starRing(random, cx, cy, radius, vertices(random)));
        }

        viewer = std::make_unique<GisViewer>();
        viewer->resize(kWidth, kHeight);
        if (viewer->addPolygonLayer(QStringLiteral("polygons"), rings, style, nullptr) < 0)
            fail("the viewer did not take the polygon layer");
        viewer->setViewExtent(extent);
        background = viewer->mapBackgroundColor();
        fill = GisViewer::parseColor(style.fillColor(), QColor(200, 214, 210));
        fill.setAlpha(std::clamp(style.fillOpacity(), 0, 255));
        pen = GisViewer::makeLinePen(style);

        const RenderContext context = currentContext();
        if (context.size != QSize(kWidth, kHeight) || !(context.scale > 0.0))
            fail("the viewer's context does not show the layer");
        screenRings.reserve(rings.size());
        for (const QList<GisShapePoint>& ring : std::as_const(rings)) {
            QPolygonF screen;
            screen.reserve(ring.size());
            for (const GisShapePoint& point : ring)
                screen.append(viewer->worldToScreen(point, context));
            vertexCount += screen.size();
            screenRings.push_back(std::move(screen));
        }

        QImage rendered(kWidth, kHeight, kFormat);
        QImage painted(kWidth, kHeight, kFormat);
        renderQuillmere(rendered);
        paintRings(painted);
        iou = coverageIou(rendered, painted);
        if (iou < kMinimumIou)
            std::fprintf(stderr, "coverage IoU %.4f is below %.2f\n", iou, kMinimumIou);
    }

    RenderContext currentContext() const
    {
        return viewer->createRenderContext(GisViewerTestAccess::renderGeneration(*viewer));
    }

    void renderQuillmere(QImage& image) const
    {
        QtPainterRenderBackend backend;
        if (!backend.begin(image))
            fail("the painter backend cannot draw on the image");
        viewer->renderMap(backend, currentContext());
        backend.end();
    }

    void paintRings(QImage& image) const
    {
        QPainter painter(&image);
        painter.fillRect(QRect(0, 0, kWidth, kHeight), background);
        painter.setBrush(fill);
        painter.setPen(pen);
        for (const QPolygonF& ring : screenRings)
            painter.drawPolygon(ring);
    }

    // Coverage is every pixel that is not the (opaque) background colour.
    double coverageIou(const QImage& a, const QImage& b) const
    {
        const QRgb empty = background.rgba();
        qint64 both = 0;
        qint64 either = 0;
        for (int row = 0; row < kHeight; ++row) {
            const auto* lineA = reinterpret_cast<const QRgb*>(a.constScanLine(row));
            const auto* lineB = reinterpret_cast<const QRgb*>(b.constScanLine(row));
            for (int column = 0; column < kWidth; ++column) {
                const bool coveredA = lineA[column] != empty;
                const bool coveredB = lineB[column] != empty;
                both += coveredA && coveredB ? 1 : 0;
                either += coveredA || coveredB ? 1 : 0;
            }
        }
        return either == 0 ? 1.0 : double(both) / double(either);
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

void reportScene(benchmark::State& state, const Scene& s)
{
    state.SetLabel("100000 polygons 1920x1080");
    state.counters["iou"] = s.iou;
    state.counters["vertices"] = double(s.vertexCount);
    state.counters["polygons_per_s"]
        = benchmark::Counter(double(s.screenRings.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void RenderMap_Quillmere(benchmark::State& state)
{
    Scene& s = scene();
    QImage image(kWidth, kHeight, kFormat);
    Quillmere::Bench::resetPeakMemory(state);
    for (auto _ : state) {
        s.renderQuillmere(image);
        benchmark::DoNotOptimize(image.constBits());
    }
    Quillmere::Bench::reportPeakMemory(state);
    reportScene(state, s);
}

void RenderMap_QPainter(benchmark::State& state)
{
    Scene& s = scene();
    QImage image(kWidth, kHeight, kFormat);
    Quillmere::Bench::resetPeakMemory(state);
    for (auto _ : state) {
        s.paintRings(image);
        benchmark::DoNotOptimize(image.constBits());
    }
    Quillmere::Bench::reportPeakMemory(state);
    reportScene(state, s);
}

BENCHMARK(RenderMap_Quillmere)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RenderMap_QPainter)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int status = Quillmere::Bench::runBenchmarksWithRatios(argc, argv);
    madeScene.reset();
    return status;
}
