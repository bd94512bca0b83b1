#pragma once

// The time of QuillmereViewer_GetLayersInfoJson per layer, as the layer call
// benchmarks report it.

#include "viewer/interop/QuillmereViewer.h"

#include <QElapsedTimer>
#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

namespace Quillmere::Bench {

// Times the call once per iteration into a buffer large enough for the
// answer, and reports the microseconds per layer of n as "us_per_layer".
inline void timeLayersInfo(benchmark::State& state, QuillmereViewerHandle viewer, int n)
{
    std::vector<wchar_t> buffer(std::size_t(QuillmereViewer_GetLayersInfoJson(viewer, nullptr, 0)) + 1);
    double total = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        benchmark::DoNotOptimize(
            QuillmereViewer_GetLayersInfoJson(viewer, buffer.data(), int(buffer.size())));
        total += double(clock.nsecsElapsed());
    }
    state.counters["us_per_layer"] = total / 1000.0 / double(state.iterations()) / double(n);
}

} // namespace Quillmere::Bench
