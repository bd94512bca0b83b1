// Per-feature styling and vector-layer queries.
//
// Renderers: styleForFeature per second for each renderer kind with 20
// categories, ranges or rules, on 1 and 4 threads sharing one renderer (as the
// render workers do). Each call takes the next of 1,024 prepared contexts whose
// attribute hashes are shared between threads. Beside each configured
// renderer runs the same decision made through the renderers' static
// comparisons (valuesEqual, evaluateRule) on every call, which is what
// styleForFeature would cost without the keys its setters prepare.
//
// Queries: a layer of 1,000,000 shapes (points, two-vertex lines and small
// squares, uniform over 10,000 x 10,000 map units), for every index kind and
// without an index: findShapeAt with a tolerance of 2 units at random places,
// and extent queries with windows of 0.01% and 1% of the layer's extent. The
// index is built before timing; every query returns a fresh list, as callers
// get it.

#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"
#include "core/spatial/SpatialIndexType.h"
#include "core/symbology/GisCategorizedSymbolRenderer.h"
#include "core/symbology/GisGraduatedSymbolRenderer.h"
#include "core/symbology/GisRuleBasedSymbolRenderer.h"
#include "core/symbology/GisSimpleSymbolRenderer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace {

using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShape;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Shapes::GisShapePolyline;
using Quillmere::Core::Spatial::SpatialIndexType;
using Quillmere::Core::Symbology::GisCategorizedSymbolClass;
using Quillmere::Core::Symbology::GisCategorizedSymbolRenderer;
using Quillmere::Core::Symbology::GisGraduatedSymbolRange;
using Quillmere::Core::Symbology::GisGraduatedSymbolRenderer;
using Quillmere::Core::Symbology::GisRuleBasedSymbolRenderer;
using Quillmere::Core::Symbology::GisSimpleSymbolRenderer;
using Quillmere::Core::Symbology::GisSymbolContext;
using Quillmere::Core::Symbology::GisSymbolRenderer;
using Quillmere::Core::Symbology::GisSymbolRule;
using Quillmere::Core::Symbology::GisSymbolRuleOperator;

constexpr int kClasses = 20;
constexpr int kContexts = 1024;

GisLayerStyle styleNumber(int i)
{
    GisLayerStyle style;
    style.setFillColor(QString("#%1").arg(i * 9973 % 0xFFFFFF, 6, 16, QLatin1Char('0')));
    return style;
}

QString landUse(int i)
{
    return QString("Land use class %1").arg(i);
}

// Features as the drawing code fills them: a text field with one of the 20
// categories (one in eight matches none), a numeric field (every fourth as
// text), a name, and now and then a missing or null value.
const std::vector<GisSymbolContext>& contexts()
{
    static const std::vector<GisSymbolContext> result = [] {
        std::vector<GisSymbolContext> list;
        std::mt19937 random(42);
        std::uniform_int_distribution<int> category(0, kClasses * 8 / 7);
        std::uniform_real_distribution<double> number(0.0, 200.0);
        for (int i = 0; i < kContexts; ++i) {
            GisSymbolContext context;
            context.featureId = i + 1;
            const int c = category(random);
            context.attributes.insert("landuse", c < kClasses ? landUse(c) : QString("Unclassified"));
            const double value = number(random);
            context.attributes.insert(
                "population", i % 4 == 0 ? QVariant(QString::number(value)) : QVariant(value));
            context.attributes.insert("name",
                i % 16 == 0 ? QVariant(QMetaType::fromType<QString>())
                            : QVariant(QString("Place %1").arg(i)));
            if (i % 32 == 0)
                context.attributes.remove("population");
            list.push_back(context);
        }
        return list;
    }();
    return result;
}

std::unique_ptr<GisCategorizedSymbolRenderer> categorized()
{
    auto renderer = std::make_unique<GisCategorizedSymbolRenderer>("landuse");
    for (int i = 0; i < kClasses; ++i)
        renderer->addClass(
            GisCategorizedSymbolClass { QVariant(landUse(i)), styleNumber(i), QString(), true });
    return renderer;
}

std::unique_ptr<GisGraduatedSymbolRenderer> graduated()
{
    auto renderer = std::make_unique<GisGraduatedSymbolRenderer>("population");
    for (int i = 0; i < kClasses; ++i) {
        GisGraduatedSymbolRange range;
        range.lower = i * 10.0;
        range.upper = (i + 1) * 10.0;
        range.upperInclusive = i == kClasses - 1;
        range.style = styleNumber(i);
        renderer->addRange(range);
    }
    return renderer;
}

// Twenty rules over three fields, cycling through the operators; the last
// ones are the ones most features reach.
std::unique_ptr<GisRuleBasedSymbolRenderer> ruleBased()
{
    auto renderer = std::make_unique<GisRuleBasedSymbolRenderer>();
    const GisSymbolRuleOperator ops[] = { GisSymbolRuleOperator::Equals, GisSymbolRuleOperator::GreaterThan,
        GisSymbolRuleOperator::Contains, GisSymbolRuleOperator::StartsWith,
        GisSymbolRuleOperator::LessOrEqual };
    for (int i = 0; i < kClasses; ++i) {
        GisSymbolRule rule;
        rule.ruleOperator = ops[i % 5];
        switch (rule.ruleOperator) {
        case GisSymbolRuleOperator::Equals:
            rule.fieldName = "landuse";
            rule.value = landUse(i);
            break;
        case GisSymbolRuleOperator::GreaterThan:
            rule.fieldName = "population";
            rule.value = 195.0 + i * 0.1;
            break;
        case GisSymbolRuleOperator::LessOrEqual:
            rule.fieldName = "population";
            rule.value = QString::number(i * 0.25);
            break;
        default:
            rule.fieldName = "name";
            rule.value = QString("place 9%1").arg(i);
            break;
        }
        rule.style = styleNumber(i);
        renderer->addRule(rule);
    }
    return renderer;
}

// One renderer for all threads of a benchmark, as a layer has one.
template <typename Make>
const GisSymbolRenderer& shared(Make make)
{
    static const auto renderer = make();
    return *renderer;
}

void runStyles(benchmark::State& state, const GisSymbolRenderer& renderer)
{
    const std::vector<GisSymbolContext>& list = contexts();
    size_t i = static_cast<size_t>(state.thread_index()) * 97;
    for (auto _ : state) {
        GisLayerStyle style = renderer.styleForFeature(list[i++ % list.size()]);
        benchmark::DoNotOptimize(style);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_StyleSimple(benchmark::State& state)
{
    runStyles(state, shared([] { return std::make_unique<GisSimpleSymbolRenderer>(styleNumber(1)); }));
}

void BM_StyleCategorized(benchmark::State& state)
{
    runStyles(state, shared(categorized));
}

void BM_StyleGraduated(benchmark::State& state)
{
    runStyles(state, shared(graduated));
}

void BM_StyleRuleBased(benchmark::State& state)
{
    runStyles(state, shared(ruleBased));
}

// The categorized decision through the static comparison, converting and
// normalising both sides on every call.
void BM_StyleCategorizedStaticPeer(benchmark::State& state)
{
    const auto& renderer = static_cast<const GisCategorizedSymbolRenderer&>(shared(categorized));
    const std::vector<GisSymbolContext>& list = contexts();
    size_t i = static_cast<size_t>(state.thread_index()) * 97;
    for (auto _ : state) {
        const GisSymbolContext& context = list[i++ % list.size()];
        const QVariant value = context.attributes.value(renderer.fieldName());
        GisLayerStyle style = renderer.defaultStyle();
        for (const GisCategorizedSymbolClass& symbolClass : renderer.classes()) {
            if (symbolClass.enabled && GisCategorizedSymbolRenderer::valuesEqual(value, symbolClass.value)) {
                style = symbolClass.style;
                break;
            }
        }
        benchmark::DoNotOptimize(style);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_StyleRuleBasedStaticPeer(benchmark::State& state)
{
    const auto& renderer = static_cast<const GisRuleBasedSymbolRenderer&>(shared(ruleBased));
    const std::vector<GisSymbolContext>& list = contexts();
    size_t i = static_cast<size_t>(state.thread_index()) * 97;
    for (auto _ : state) {
        const GisSymbolContext& context = list[i++ % list.size()];
        GisLayerStyle style = renderer.defaultStyle();
        for (const GisSymbolRule& rule : renderer.rules()) {
            if (rule.enabled && GisRuleBasedSymbolRenderer::evaluateRule(rule, context)) {
                style = rule.style;
                break;
            }
        }
        benchmark::DoNotOptimize(style);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_StyleSimple)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_StyleCategorized)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_StyleCategorizedStaticPeer)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_StyleGraduated)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_StyleRuleBased)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_StyleRuleBasedStaticPeer)->Threads(1)->Threads(4)->UseRealTime();

constexpr int kShapes = 1'000'000;
constexpr double kWorld = 10'000.0;
constexpr int kProbes = 4096;

GisLayerVector& bigLayer()
{
    static GisLayerVector* layer = [] {
        auto* result = new GisLayerVector(QString());
        std::mt19937 random(7);
        std::uniform_real_distribution<double> position(0.0, kWorld);
        std::uniform_real_distribution<double> size(0.5, 20.0);
        std::vector<std::unique_ptr<GisShape>> shapes;
        shapes.reserve(kShapes);
        for (int i = 0; i < kShapes; ++i) {
            const double x = position(random);
            const double y = position(random);
            if (i % 2 == 0) {
                shapes.push_back(std::make_unique<GisShapePoint>(x, y));
            } else if (i % 4 == 1) {
                auto line = std::make_unique<GisShapePolyline>();
                line->parts().append(
                    { GisShapePoint(x, y), GisShapePoint(x + size(random), y + size(random)) });
                shapes.push_back(std::move(line));
            } else {
                const double s = size(random);
                auto square = std::make_unique<GisShapePolygon>();
                square->parts().append({ GisShapePoint(x, y), GisShapePoint(x + s, y),
                    GisShapePoint(x + s, y + s), GisShapePoint(x, y + s), GisShapePoint(x, y) });
                shapes.push_back(std::move(square));
            }
        }
        result->replaceShapes(std::move(shapes));
        return result;
    }();
    return *layer;
}

// Arguments: -1 for no index, otherwise a SpatialIndexType.
GisLayerVector& layerWithIndex(int kind)
{
    GisLayerVector& layer = bigLayer();
    layer.setUseSpatialIndex(kind >= 0);
    if (kind >= 0) {
        layer.setSpatialIndexType(static_cast<SpatialIndexType>(kind));
        layer.buildSpatialIndex();
    }
    return layer;
}

const char* kindName(int kind)
{
    switch (kind) {
    case 0:
        return "Linear";
    case 1:
        return "RTree";
    case 2:
        return "RTreeHilbert";
    case 3:
        return "QuadTree";
    default:
        return "NoIndex";
    }
}

void BM_FindShapeAt(benchmark::State& state)
{
    GisLayerVector& layer = layerWithIndex(static_cast<int>(state.range(0)));
    state.SetLabel(kindName(static_cast<int>(state.range(0))));
    std::mt19937 random(3);
    std::uniform_real_distribution<double> position(0.0, kWorld);
    std::vector<GisShapePoint> probes;
    for (int i = 0; i < kProbes; ++i)
        probes.emplace_back(position(random), position(random));
    size_t i = 0;
    int64_t hits = 0;
    for (auto _ : state) {
        GisShape* found = layer.findShapeAt(probes[i++ % probes.size()], 2.0);
        hits += found != nullptr;
        benchmark::DoNotOptimize(found);
    }
    state.counters["hitRate"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}

// Arguments: index kind, window side in thousandths of the world's side.
void BM_ExtentQuery(benchmark::State& state)
{
    GisLayerVector& layer = layerWithIndex(static_cast<int>(state.range(0)));
    const double side = kWorld * static_cast<double>(state.range(1)) / 1000.0;
    state.SetLabel(kindName(static_cast<int>(state.range(0))));
    std::mt19937 random(9);
    std::uniform_real_distribution<double> position(0.0, kWorld - side);
    std::vector<GisExtent> windows;
    for (int i = 0; i < kProbes; ++i) {
        const double x = position(random);
        const double y = position(random);
        windows.emplace_back(x, y, x + side, y + side);
    }
    size_t i = 0;
    int64_t found = 0;
    for (auto _ : state) {
        const QList<GisShape*> result = layer.query(windows[i++ % windows.size()]);
        found += result.size();
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["hits"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}

// Index kinds: none, Linear, RTree, RTreeHilbert, QuadTree. Windows of 1% and
// 10% of the side are 0.01% and 1% of the area.
BENCHMARK(BM_FindShapeAt)->Arg(-1)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExtentQuery)->ArgsProduct({ { -1, 0, 1, 2, 3 }, { 10, 100 } })->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
