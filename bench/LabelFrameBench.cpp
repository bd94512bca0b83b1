// What labels add to a frame: the same view of the same layer drawn by
// renderMap into a 1600 x 1200 image on the calling thread, without labels
// and with them.
//
// Data: in-memory layers made before timing with a fixed seed, as a host
// fills them through the C interface: 10,000 and 100,000 points uniform over
// the view, each with a name ("P12345"); 1,000 and 10,000 polygons (squares
// and U shapes with one square hole in every fourth) on a grid over the
// view, each with a name. World units are pixels.
//
// Cases, each at both sizes:
// - Points_NoLabels: the points alone, the peer the others are measured by;
// - Points_OverlapLabels: labels with "labelAllowOverlap" (no collision
//   tests);
// - Points_Labels: labels placed without overlap;
// - Polygons_NoLabels and Polygons_Labels: the polygons, filled, without and
//   with labels (the label point of every polygon is computed in the frame).
//
// Counters: labels (texts drawn in the frame). The ratio table at the end
// compares every case with the fastest of its family on the same input.

#include "QtBenchmarkMain.h"
#include "RatioReporter.h"
#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapePolygon.h"
#include "viewer/GisViewer.h"
#include "viewer/rendering/QtPainterRenderBackend.h"
#include "viewer/rendering/RenderContext.h"

#include <QImage>
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>

namespace {

using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePart;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Rendering::QtPainterRenderBackend;
using Quillmere::Viewer::Rendering::RenderContext;

constexpr int kWidth = 1600;
constexpr int kHeight = 1200;

enum class Labels
{
    None,
    Overlap,
    Placed,
};

GisLayerStyle styleWith(Labels labels)
{
    GisLayerStyle style;
    style.setPointColor(QStringLiteral("#0000FF"));
    style.setPointSize(3.0f);
    style.setFillColor(QStringLiteral("#C8C8C8"));
    style.setLineColor(QStringLiteral("#404040"));
    style.setShowLabels(labels != Labels::None);
    style.setLabelField(QStringLiteral("name"));
    style.setLabelFontFamily(QStringLiteral("DejaVu Sans"));
    style.setLabelFontSize(9.0f);
    style.setLabelColor(QStringLiteral("#202020"));
    style.setLabelHaloEnabled(true);
    style.setLabelHaloWidth(1.5f);
    style.setLabelHaloColor(QStringLiteral("#FFFFFF"));
    style.setLabelAllowOverlap(labels == Labels::Overlap);
    return style;
}

std::unique_ptr<GisLayerVector> pointLayer(int count)
{
    auto layer = std::make_unique<GisLayerVector>(QString());
    layer->setName(QStringLiteral("points"));
    layer->open();
    std::mt19937 random(1234);
    std::uniform_real_distribution<double> x(0.0, kWidth);
    std::uniform_real_distribution<double> y(0.0, kHeight);
    for (int i = 0; i < count; ++i) {
        GisShapePoint point(x(random), y(random));
        point.attributes().insert(QStringLiteral("name"), QStringLiteral("P%1").arg(i));
        layer->addPoint(point);
    }
    return layer;
}

GisShapePart ring(std::initializer_list<std::pair<double, double>> points, double x, double y, double size)
{
    GisShapePart part;
    for (const auto& [px, py] : points)
        part.append(GisShapePoint(x + px * size, y + py * size));
    part.append(part.constFirst());
    return part;
}

std::unique_ptr<GisLayerVector> polygonLayer(int count)
{
    auto layer = std::make_unique<GisLayerVector>(QString());
    layer->setName(QStringLiteral("polygons"));
    layer->open();
    const int columns = static_cast<int>(std::ceil(std::sqrt(count * double(kWidth) / kHeight)));
    const double cell = double(kWidth) / columns;
    const double size = 0.9 * cell;
    for (int i = 0; i < count; ++i) {
        const double x = (i % columns) * cell;
        const double y = (i / columns) * cell;
        GisShapePolygon polygon;
        if (i % 2 == 1) {
            polygon.parts().append(ring({ { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0.7, 1 }, { 0.7, 0.3 },
                                            { 0.3, 0.3 }, { 0.3, 1 }, { 0, 1 } },
                x, y, size));
        } else {
            polygon.parts().append(ring({ { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } }, x, y, size));
            if (i % 4 == 0)
                polygon.parts().append(
                    ring({ { 0.3, 0.3 }, { 0.3, 0.7 }, { 0.7, 0.7 }, { 0.7, 0.3 } }, x, y, size));
        }
        polygon.attributes().insert(QStringLiteral("name"), QStringLiteral("A%1").arg(i));
        layer->addPolygon(polygon);
    }
    return layer;
}

// One layer of each kind and size, made once.
GisLayerVector& layerOf(bool polygons, int count)
{
    static std::map<std::pair<bool, int>, std::unique_ptr<GisLayerVector>> layers;
    auto& layer = layers[{ polygons, count }];
    if (!layer)
        layer = polygons ? polygonLayer(count) : pointLayer(count);
    return *layer;
}

// Counts the texts drawn.
class CountingBackend : public QtPainterRenderBackend
{
public:
    int texts = 0;
    void drawText(const QRectF& box, const QString& text, const QFont& font, const QColor& color, bool halo,
        const QColor& haloColor, double haloWidth, double rotationDegrees) override
    {
        ++texts;
        QtPainterRenderBackend::drawText(box, text, font, color, halo, haloColor, haloWidth, rotationDegrees);
    }
};

void frame(benchmark::State& state, bool polygons, Labels labels)
{
    const int count = static_cast<int>(state.range(0));
    GisLayerVector& layer = layerOf(polygons, count);
    layer.style() = styleWith(labels);
    GisViewer viewer;
    RenderContext context;
    context.extent = GisExtent(0, 0, kWidth, kHeight);
    context.queryExtent = context.extent;
    context.size = QSize(kWidth, kHeight);
    context.target = QRect(0, 0, kWidth, kHeight);
    context.scale = 1.0;
    context.layers = { { &layer, nullptr } };
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    int texts = 0;
    for (auto _ : state) {
        image.fill(Qt::white);
        CountingBackend backend;
        if (!backend.begin(image)) {
            state.SkipWithError("the painter backend does not begin");
            break;
        }
        viewer.renderMap(backend, context);
        backend.end();
        texts = backend.texts;
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["labels"] = texts;
}

void Points_NoLabels(benchmark::State& state)
{
    frame(state, false, Labels::None);
}

void Points_OverlapLabels(benchmark::State& state)
{
    frame(state, false, Labels::Overlap);
}

void Points_Labels(benchmark::State& state)
{
    frame(state, false, Labels::Placed);
}

void Polygons_NoLabels(benchmark::State& state)
{
    frame(state, true, Labels::None);
}

void Polygons_Labels(benchmark::State& state)
{
    frame(state, true, Labels::Placed);
}

} // namespace

BENCHMARK(Points_NoLabels)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Points_OverlapLabels)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Points_Labels)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Polygons_NoLabels)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Polygons_Labels)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return Quillmere::Bench::runWidgetBenchmarks<Quillmere::Bench::RatioReporter>(argc, argv, [] {});
}
