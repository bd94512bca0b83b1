// The cost of the C interface's renderer exports over the C++ classes doing
// the same work, in one run:
//
// - RendererRoundTrip: a categorized renderer of 10,000 categories, each with
//   a style of its own. _CInterface installs it from its document through
//   QuillmereViewer_SetLayerSymbolRendererJson and reads the document back
//   through QuillmereViewer_GetLayerSymbolRendererJson, asking for its length
//   first and then for the text, as hosts do. _Cpp builds the same renderer
//   from GisCategorizedSymbolRenderer and its classes and installs it the
//   same way (once no render can read the old one). The document is read
//   straight from its text and written straight into it, so no JSON text
//   step of its own remains: _JsonParse, Qt's parser alone on the same text,
//   is shown for scale and taken off nothing. _TextCopies is the text
//   crossing the interface alone: the host's document widened to UTF-16 and
//   the written document copied out as UCS-4, which no C++ caller pays.
// - GraduatedBuild: natural breaks into 7 classes over 1,000,000 sampled
//   rows (and 100,000), through QuillmereViewer_ApplyLayerGraduatedRenderer against
//   GisSymbolRendererFactory::createGraduatedRenderer called directly.
//
// Goals: the object work of a round trip through the interface at most
// 1.1 x the C++ build, and the builder export at most 1.1 x the factory.
// The summary prints both ratios, the round trip's parts and the peak
// resident sizes.
//
// Run: bench_RendererInteropBench (a hidden viewer, offscreen platform
// unless one is set).

#include "PeakMemory.h"
#include "QtBenchmarkMain.h"
#include "RatioReporter.h"
#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/symbology/GisCategorizedSymbolRenderer.h"
#include "core/symbology/GisColorRampRegistry.h"
#include "core/symbology/GisSymbolRendererFactory.h"
#include "viewer/GisViewer.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/InteropJson.h"
#include "viewer/interop/InteropRendererJson.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QApplication>
#include <QJsonDocument>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Symbology::GisCategorizedSymbolClass;
using Quillmere::Core::Symbology::GisCategorizedSymbolRenderer;
using Quillmere::Core::Symbology::GisClassificationMethod;
using Quillmere::Core::Symbology::GisColorRampMode;
using Quillmere::Core::Symbology::GisColorRampRegistry;
using Quillmere::Core::Symbology::GisSymbolRendererFactory;
using Quillmere::Core::Symbology::GisSymbolStyleTarget;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Interop::InteropBridge;
using Quillmere::Viewer::Interop::InteropJson;
using Quillmere::Viewer::Interop::InteropRendererJson;

constexpr int categoryCount = 10000;

QString categoryColour(int i)
{
    return QStringLiteral("#%1").arg((i * 2654435761u) & 0xffffffu, 6, 16, QLatin1Char('0'));
}

// The renderer as C++ code builds it: each category's style is the default
// style with its own fill colour and label.
std::unique_ptr<GisCategorizedSymbolRenderer> builtRenderer()
{
    auto renderer = std::make_unique<GisCategorizedSymbolRenderer>(QStringLiteral("parcel"));
    GisLayerStyle style;
    renderer->setDefaultStyle(style);
    for (int i = 0; i < categoryCount; ++i) {
        GisCategorizedSymbolClass category;
        category.value = QStringLiteral("P%1").arg(i);
        category.label = QStringLiteral("Parcel %1").arg(i);
        category.style = style;
        category.style.setFillColor(categoryColour(i));
        renderer->addClass(category);
    }
    return renderer;
}

// A layer that holds no rows of its own and serves one number per row, as a
// layer backed by a data source does; its extent lets the viewer list it.
class SampledLayer : public GisLayerVector
{
public:
    SampledLayer()
        : GisLayerVector(QString())
    {
        setName(QStringLiteral("sampled"));
        open();
    }
    GisExtent extent() const override { return GisExtent(0, 0, 100, 100); }
    QVariant attributeValueForRow(int row, const QString&) const override
    {
        return static_cast<double>((static_cast<unsigned>(row) * 2654435761u) % 100000u) / 7.0;
    }
};

struct Fixture
{
    QuillmereViewerHandle handle = nullptr;
    GisViewer* viewer = nullptr;
    std::unique_ptr<GisLayerVector> parcels;
    std::unique_ptr<SampledLayer> sampled;
    std::wstring document;

    static Fixture& instance()
    {
        static Fixture fixture;
        return fixture;
    }

private:
    Fixture()
    {
        handle = QuillmereViewer_Create(256, 256);
        viewer = InteropBridge::viewerFrom(handle);
        sampled = std::make_unique<SampledLayer>();
        viewer->addLayer(*sampled);
        parcels = std::make_unique<GisLayerVector>(QString());
        parcels->setName(QStringLiteral("parcels"));
        parcels->open();
        GisShapePolygon square;
        square.parts().append({ GisShapePoint(0, 0), GisShapePoint(10, 0), GisShapePoint(10, 10),
            GisShapePoint(0, 10), GisShapePoint(0, 0) });
        parcels->addPolygon(square);
        viewer->addLayer(*parcels);
        // Layer 0 is the parcels, layer 1 the sampled layer.
        document = InteropRendererJson::symbolRendererToText(*builtRenderer()).toStdWString();
    }
};

void RendererRoundTrip_CInterface(benchmark::State& state)
{
    Fixture& f = Fixture::instance();
    std::vector<wchar_t> buffer;
    Quillmere::Bench::startPeakMemory(state);
    for (auto _ : state) {
        if (!QuillmereViewer_SetLayerSymbolRendererJson(f.handle, 0, f.document.c_str()))
            state.SkipWithError("the document was refused");
        const int length = QuillmereViewer_GetLayerSymbolRendererJson(f.handle, 0, nullptr, 0);
        buffer.resize(static_cast<std::size_t>(length) + 1);
        benchmark::DoNotOptimize(
            QuillmereViewer_GetLayerSymbolRendererJson(f.handle, 0, buffer.data(), length + 1));
    }
    state.counters["document_chars"] = static_cast<double>(f.document.size());
    Quillmere::Bench::reportPeakMemoryGrowth(state);
}

void RendererRoundTrip_Cpp(benchmark::State& state)
{
    Fixture& f = Fixture::instance();
    Quillmere::Bench::startPeakMemory(state);
    for (auto _ : state) {
        std::unique_ptr<GisCategorizedSymbolRenderer> renderer = builtRenderer();
        GisViewer::GisLayer* layer = f.viewer->mapLayerAt(0);
        InteropBridge::changeRenderInput(
            *f.viewer, QStringLiteral("bench"), [&] { layer->setSymbolRenderer(std::move(renderer)); });
        benchmark::DoNotOptimize(
            static_cast<const GisCategorizedSymbolRenderer*>(layer->symbolRenderer())->classes().size());
    }
    Quillmere::Bench::reportPeakMemoryGrowth(state);
}

void RendererRoundTrip_JsonParse(benchmark::State& state)
{
    Fixture& f = Fixture::instance();
    const QString text = QString::fromStdWString(f.document);
    Quillmere::Bench::startPeakMemory(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(InteropJson::parseObject(text));
    Quillmere::Bench::reportPeakMemoryGrowth(state);
}

void RendererRoundTrip_TextCopies(benchmark::State& state)
{
    Fixture& f = Fixture::instance();
    const QString written = QString::fromStdWString(f.document);
    std::vector<wchar_t> buffer(static_cast<std::size_t>(written.size()) + 1);
    Quillmere::Bench::startPeakMemory(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(InteropBridge::fromWide(f.document.c_str()));
        benchmark::DoNotOptimize(
            InteropBridge::copyString(written, buffer.data(), static_cast<int>(buffer.size())));
    }
    Quillmere::Bench::reportPeakMemoryGrowth(state);
}

// The two halves of the interface's round trip without the wide text and
// the install: the document read into a renderer, and the renderer written
// as text.
void RendererRoundTrip_DocumentRead(benchmark::State& state)
{
    Fixture& f = Fixture::instance();
    const QString text = QString::fromStdWString(f.document);
    const GisLayerStyle base;
    Quillmere::Bench::startPeakMemory(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(InteropRendererJson::symbolRendererFromJson(text, base));
    Quillmere::Bench::reportPeakMemoryGrowth(state);
}

void RendererRoundTrip_DocumentWrite(benchmark::State& state)
{
    const std::unique_ptr<GisCategorizedSymbolRenderer> renderer = builtRenderer();
    Quillmere::Bench::startPeakMemory(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(InteropRendererJson::symbolRendererToText(*renderer));
    Quillmere::Bench::reportPeakMemoryGrowth(state);
}

void GraduatedBuild_CInterface(benchmark::State& state)
{
    Fixture& f = Fixture::instance();
    const int rows = static_cast<int>(state.range(0));
    state.SetLabel(std::to_string(rows) + " rows");
    Quillmere::Bench::startPeakMemory(state);
    for (auto _ : state) {
        if (!QuillmereViewer_ApplyLayerGraduatedRenderer(
                f.handle, 1, L"value", 4, 7, L"Viridis", nullptr, 0, 1, false, rows, 0, 0.0, 1.0, 4.0))
            state.SkipWithError("no renderer was built");
    }
    Quillmere::Bench::reportPeakMemoryGrowth(state);
}

void GraduatedBuild_Factory(benchmark::State& state)
{
    Fixture& f = Fixture::instance();
    const auto ramp = GisColorRampRegistry::defaultRamp();
    const int rows = static_cast<int>(state.range(0));
    state.SetLabel(std::to_string(rows) + " rows");
    Quillmere::Bench::startPeakMemory(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(GisSymbolRendererFactory::createGraduatedRenderer(*f.sampled,
            QStringLiteral("value"), GisClassificationMethod::NaturalBreaks, 7, ramp, f.sampled->style(), 0.0,
            {}, GisColorRampMode::ClassCenters, false, rows, GisSymbolStyleTarget::Color, 1.0, 4.0));
    }
    Quillmere::Bench::reportPeakMemoryGrowth(state);
}

BENCHMARK(RendererRoundTrip_CInterface)->Unit(benchmark::kMillisecond);
BENCHMARK(RendererRoundTrip_Cpp)->Unit(benchmark::kMillisecond);
BENCHMARK(RendererRoundTrip_JsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(RendererRoundTrip_TextCopies)->Unit(benchmark::kMillisecond);
BENCHMARK(RendererRoundTrip_DocumentRead)->Unit(benchmark::kMillisecond);
BENCHMARK(RendererRoundTrip_DocumentWrite)->Unit(benchmark::kMillisecond);
// Natural breaks take time in proportion to the square of the rows: the
// 1,000,000-row case runs for minutes.
BENCHMARK(GraduatedBuild_CInterface)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(GraduatedBuild_Factory)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The ratio table, then the goals.
class GoalReporter : public Quillmere::Bench::RatioReporter
{
public:
    void Finalize() override
    {
        RatioReporter::Finalize();
        for (const auto& [group, peers] : fastestTimes()) {
            if (group.rfind("RendererRoundTrip", 0) == 0 && peers.size() == 6) {
                const double c = peers.at("CInterface");
                const double cpp = peers.at("Cpp");
                const double text = peers.at("TextCopies");
                std::printf("\nRound trip: %.2f x the C++ build with nothing taken off (goal <= 1.10); "
                            "the text crossing the interface %.1f ms, the document read %.1f ms and written "
                            "%.1f ms (once for both calls; Qt's parser alone would take %.1f ms); "
                            "less the text crossing %.2f x\n",
                    c / cpp, text, peers.at("DocumentRead"), peers.at("DocumentWrite"), peers.at("JsonParse"),
                    (c - text) / cpp);
            }
            if (group.rfind("GraduatedBuild", 0) == 0 && peers.size() == 2) {
                std::printf("%s: export %.2f x the factory (goal <= 1.10)\n", group.c_str(),
                    peers.at("CInterface") / peers.at("Factory"));
            }
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    return Quillmere::Bench::runWidgetBenchmarks<GoalReporter>(argc, argv, [] {
        QuillmereViewer_Destroy(Fixture::instance().handle);
    });
}
