// The cost of the C interface over the C++ API for the same work, in one run:
//
// - StyleRoundTrip: one style document applied to a layer and the layer's
//   whole style read back as JSON. The C side goes through
//   QuillmereViewer_SetLayerStyleJson / QuillmereViewer_GetLayerStyleJson
//   (wide text in, a host buffer out, the catch-all boundary); the C++ side
//   does the same parse, replacement and serialisation on QStrings.
// - EventStorm: 100,000 emissions of the viewer's zoom signal, heard by a C
//   callback through the event bridge (a zeroed 72-byte record per
//   emission) against a direct Qt connection summing the same value.
//
// Run: bench_CInterfaceBench (a hidden viewer, offscreen platform unless one
// is set). The ratio table compares the peers of each family.

#include "PeakMemory.h"
#include "QtBenchmarkMain.h"
#include "RatioReporter.h"

#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapePolygon.h"
#include "viewer/GisViewer.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/InteropJson.h"
#include "viewer/interop/InteropStyleJson.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Interop::InteropBridge;
using Quillmere::Viewer::Interop::InteropJson;
using Quillmere::Viewer::Interop::InteropStyleJson;

constexpr int stormEmissions = 100000;
const wchar_t* const styleDocument
    = L"{\"fillColor\":\"#336699\",\"fillOpacity\":180,\"lineWidth\":1.5,\"showLabels\":true,"
      L"\"labelField\":\"name\",\"labelMaxCandidatesPerFeature\":12}";

// One viewer made through the interface, with one polygon layer, for the
// whole run.
struct Fixture
{
    QuillmereViewerHandle handle = nullptr;
    GisViewer* viewer = nullptr;
    std::unique_ptr<GisLayerVector> layer;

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
        layer = std::make_unique<GisLayerVector>(QString());
        layer->setName(QStringLiteral("parcels"));
        layer->open();
        GisShapePolygon square;
        square.parts().append({ GisShapePoint(0, 0), GisShapePoint(10, 0), GisShapePoint(10, 10),
            GisShapePoint(0, 10), GisShapePoint(0, 0) });
        layer->addPolygon(square);
        viewer->addLayer(*layer);
    }
};

void StyleRoundTrip_CInterface(benchmark::State& state)
{
    Fixture& f = Fixture::instance();
    std::vector<wchar_t> buffer(4096);
    Quillmere::Bench::resetPeakMemory(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(QuillmereViewer_SetLayerStyleJson(f.handle, 0, styleDocument));
        benchmark::DoNotOptimize(
            QuillmereViewer_GetLayerStyleJson(f.handle, 0, buffer.data(), static_cast<int>(buffer.size())));
    }
    Quillmere::Bench::reportPeakMemory(state);
}

void StyleRoundTrip_Cpp(benchmark::State& state)
{
    Fixture& f = Fixture::instance();
    const QString document = QString::fromWCharArray(styleDocument);
    Quillmere::Bench::resetPeakMemory(state);
    for (auto _ : state) {
        GisViewer::GisLayer* layer = f.viewer->mapLayerAt(0);
        const std::optional<QJsonObject> object = InteropJson::parseObject(document);
        benchmark::DoNotOptimize(InteropBridge::replaceLayerStyle(
            *f.viewer, *layer, InteropStyleJson::styleFromJson(*object, layer->style())));
        const QString text = InteropJson::toText(InteropStyleJson::styleToJson(f.viewer->mapLayerAt(0)->style()));
        benchmark::DoNotOptimize(text.size());
    }
    Quillmere::Bench::reportPeakMemory(state);
}

void sumZoom(const QuillmereViewerEventData* data, const wchar_t*, void* user)
{
    *static_cast<double*>(user) += data->numberValue;
}

void EventStorm_CBridge(benchmark::State& state)
{
    Fixture& f = Fixture::instance();
    double sum = 0;
    QuillmereViewer_SetEventCallback(f.handle, &sumZoom, &sum);
    Quillmere::Bench::resetPeakMemory(state);
    for (auto _ : state) {
        for (int i = 0; i < stormEmissions; ++i)
            emit f.viewer->zoomChanged(1.0);
    }
    QuillmereViewer_SetEventCallback(f.handle, nullptr, nullptr);
    benchmark::DoNotOptimize(sum);
    state.counters["ns_per_event"] = benchmark::Counter(
        double(state.iterations()) * stormEmissions, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    Quillmere::Bench::reportPeakMemory(state);
}

void EventStorm_QtConnection(benchmark::State& state)
{
    Fixture& f = Fixture::instance();
    double sum = 0;
    const QMetaObject::Connection connection
        = QObject::connect(f.viewer, &GisViewer::zoomChanged, f.viewer, [&sum](double zoom) { sum += zoom; });
    Quillmere::Bench::resetPeakMemory(state);
    for (auto _ : state) {
        for (int i = 0; i < stormEmissions; ++i)
            emit f.viewer->zoomChanged(1.0);
    }
    QObject::disconnect(connection);
    benchmark::DoNotOptimize(sum);
    state.counters["ns_per_event"] = benchmark::Counter(
        double(state.iterations()) * stormEmissions, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    Quillmere::Bench::reportPeakMemory(state);
}

BENCHMARK(StyleRoundTrip_CInterface);
BENCHMARK(StyleRoundTrip_Cpp);
BENCHMARK(EventStorm_CBridge)->Unit(benchmark::kMillisecond);
BENCHMARK(EventStorm_QtConnection)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return Quillmere::Bench::runWidgetBenchmarks<Quillmere::Bench::RatioReporter>(argc, argv, [] {
        QuillmereViewer_Destroy(Fixture::instance().handle);
    });
}
