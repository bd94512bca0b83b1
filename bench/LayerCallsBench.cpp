// Layer calls a host makes on a map of many small layers, through the C
// interface, at 100 and 1,000 layers (the argument), so that the growth per
// ten times the layers can be read off side by side:
//
// - RemoveHalf: QuillmereViewer_RemoveLayer of half the layers, alternately
//   the top and the bottom one, then one turn of the event loop (which draws
//   the map once). Reports us_per_call.
// - HideHalf: QuillmereViewer_SetLayerVisible(false) of every other layer,
//   then one turn of the event loop. Reports us_per_call.
// - LayersInfo: QuillmereViewer_GetLayersInfoJson. Reports us_per_layer.
// - Render: the layers added and one full render of them (events until no
//   render is owed). Reports the peak resident growth per layer
//   (peak_per_layer_MiB).
//
// Each layer is one small square in its own cell of a grid, drawn in a
// 1000 x 750 viewer on the offscreen platform unless QT_QPA_PLATFORM names
// another.

#include "LayersInfoTiming.h"
#include "PeakMemory.h"
#include "QtBenchmarkMain.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QElapsedTimer>
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1000;
constexpr int kHeight = 750;

// A viewer with n one-square polygon layers, each in its own cell.
QuillmereViewerHandle viewerWithLayers(int n)
{
    QuillmereViewerHandle viewer = QuillmereViewer_Create(kWidth, kHeight);
    const int columns = int(std::ceil(std::sqrt(double(n))));
    for (int i = 0; i < n; ++i) {
        const double x = (i % columns) * 10.0;
        const double y = (i / columns) * 10.0;
        const double ring[] = { x, y, x + 8, y, x + 8, y + 8, x, y + 8 };
        const int sizes[] = { 4 };
        const std::wstring name = L"layer " + std::to_wstring(i);
        QuillmereViewer_AddPolygonLayer(viewer, name.c_str(), ring, sizes, 1, nullptr);
    }
    return viewer;
}

// Events for long enough that no render is owed any more: the debounce, the
// job and its commit.
void settle()
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1500)
        QuillmereViewer_ProcessEvents();
}

// Times the n / 2 calls that `calls` makes on a viewer of n settled layers,
// with the turn of the event loop after them, and reports the time per call.
template <typename Calls>
void timeCallsOnHalf(benchmark::State& state, Calls calls)
{
    const int n = int(state.range(0));
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QuillmereViewerHandle viewer = viewerWithLayers(n);
        settle();
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        calls(viewer, n);
        QuillmereViewer_ProcessEvents();
        total += double(clock.nsecsElapsed());
        state.PauseTiming();
        QuillmereViewer_Destroy(viewer);
        state.ResumeTiming();
    }
    state.counters["us_per_call"] = total / 1000.0 / double(state.iterations()) / double(n / 2);
}

void RemoveHalf(benchmark::State& state)
{
    timeCallsOnHalf(state, [](QuillmereViewerHandle viewer, int n) {
        for (int k = 0; k < n / 2; ++k)
            QuillmereViewer_RemoveLayer(viewer, k % 2 == 0 ? 0 : QuillmereViewer_GetLayerCount(viewer) - 1);
    });
}

void HideHalf(benchmark::State& state)
{
    timeCallsOnHalf(state, [](QuillmereViewerHandle viewer, int n) {
        for (int index = 0; index < n; index += 2)
            QuillmereViewer_SetLayerVisible(viewer, index, false);
    });
}

void LayersInfo(benchmark::State& state)
{
    const int n = int(state.range(0));
    QuillmereViewerHandle viewer = viewerWithLayers(n);
    settle();
    Quillmere::Bench::timeLayersInfo(state, viewer, n);
    QuillmereViewer_Destroy(viewer);
}

void Render(benchmark::State& state)
{
    const int n = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Quillmere::Bench::startPeakMemory(state);
        state.ResumeTiming();
        QuillmereViewerHandle viewer = viewerWithLayers(n);
        settle();
        state.PauseTiming();
        Quillmere::Bench::reportPeakMemoryGrowth(state);
        state.counters["peak_per_layer_MiB"] = state.counters["peak_growth_MiB"] / double(n);
        QuillmereViewer_Destroy(viewer);
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(RemoveHalf)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(HideHalf)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LayersInfo)->Arg(100)->Arg(1000)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(Render)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return Quillmere::Bench::runWidgetBenchmarks<benchmark::ConsoleReporter>(argc, argv, [] {});
}
