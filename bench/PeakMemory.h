#pragma once

#include <QByteArray>
#include <QFile>
#include <benchmark/benchmark.h>

#include <cstring>
#include <malloc.h>

namespace Quillmere::Bench {

// A memory figure of this process from /proc/self/status ("VmRSS:" now,
// "VmHWM:" the peak since the last reset), in MiB.
inline double memoryMiB(const char* key)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// Resets the peak to the current resident size and reports that as the
// starting point (the set-up data is part of it).
inline void resetPeakMemory(benchmark::State& state)
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (file.open(QIODevice::WriteOnly))
        file.write("5");
    state.counters["rss_before_MiB"] = memoryMiB("VmRSS:");
}

// Freed set-up memory goes back to the system first, so the peak of a case
// starts from what is still in use.
inline void startPeakMemory(benchmark::State& state)
{
    malloc_trim(0);
    resetPeakMemory(state);
}

// The peak since resetPeakMemory, as the counter "peak_rss_MiB".
inline void reportPeakMemory(benchmark::State& state)
{
    state.counters["peak_rss_MiB"] = memoryMiB("VmHWM:");
}

// The peak as reportPeakMemory gives it, and "peak_growth_MiB": what the
// case added over where it started.
inline void reportPeakMemoryGrowth(benchmark::State& state)
{
    reportPeakMemory(state);
    state.counters["peak_growth_MiB"] = state.counters["peak_rss_MiB"] - state.counters["rss_before_MiB"];
}

} // namespace Quillmere::Bench
