// The cost of the C interface over the C++ API for editing, in one run:
//
// - PointAdds: 10,000 points added one by one to a point layer in an edit
//   session, each an undoable edit. The C side calls
//   QuillmereViewer_AddPointToEditLayer (handle lookup, catch-all boundary,
//   the point built from two doubles); the C++ side calls
//   GisViewer::addPointToEditLayer with the same points. Each batch starts
//   from a new empty layer, made and dropped outside the timing.
//
// Run: bench_EditingInteropBench (a hidden viewer, offscreen platform unless
// one is set). The ratio table compares the two peers; peak_rss_mib is the
// process's peak resident size.

#include "PeakMemory.h"
#include "QtBenchmarkMain.h"
#include "RatioReporter.h"
#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisExtent.h"
#include "core/shapes/GisShapePoint.h"
#include "viewer/GisViewer.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

namespace {

using Quillmere::Core::Layers::GisLayer;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapeType;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Interop::InteropBridge;

constexpr int pointCount = 10000;

QuillmereViewerHandle& handle()
{
    static QuillmereViewerHandle viewer = QuillmereViewer_Create(256, 256);
    return viewer;
}

// Runs batches of pointCount adds through add(viewer, x, y), each onto a
// new, empty point layer in an edit session.
void runPointAdds(benchmark::State& state, const std::function<bool(double, double)>& add)
{
    GisViewer& viewer = *InteropBridge::viewerFrom(handle());
    Quillmere::Bench::resetPeakMemory(state);
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<GisLayer> layer = GisLayerVector::createInMemory(
            QStringLiteral("points"), GisShapeType::Point, GisExtent(0, 0, 100, 100));
        viewer.addLayer(layer);
        if (!viewer.beginEditLayer(0))
            state.SkipWithError("no edit session");
        state.ResumeTiming();
        int added = 0;
        for (int i = 0; i < pointCount; ++i)
            added += add(i % 100 + 0.5, i / 100 + 0.5) ? 1 : 0;
        state.PauseTiming();
        if (added != pointCount)
            state.SkipWithError("an add was refused");
        // The edits' deferred ends run, then the layer goes.
        QCoreApplication::processEvents();
        viewer.clearLayers();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["ns_per_add"] = benchmark::Counter(
        double(state.iterations()) * pointCount, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    Quillmere::Bench::reportPeakMemory(state);
}

void PointAdds_CInterface(benchmark::State& state)
{
    const QuillmereViewerHandle viewer = handle();
    runPointAdds(
        state, [viewer](double x, double y) { return QuillmereViewer_AddPointToEditLayer(viewer, 0, x, y); });
}

void PointAdds_Cpp(benchmark::State& state)
{
    GisViewer& viewer = *InteropBridge::viewerFrom(handle());
    runPointAdds(
        state, [&viewer](double x, double y) { return viewer.addPointToEditLayer(0, GisShapePoint(x, y)); });
}

BENCHMARK(PointAdds_CInterface)->Unit(benchmark::kMillisecond);
BENCHMARK(PointAdds_Cpp)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return Quillmere::Bench::runWidgetBenchmarks<Quillmere::Bench::RatioReporter>(
        argc, argv, [] { QuillmereViewer_Destroy(handle()); });
}
