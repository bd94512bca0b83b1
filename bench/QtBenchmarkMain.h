#pragma once

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <functional>

namespace Quillmere::Bench {

// The main of benchmarks that download: network managers need an application
// object. setUp prepares the data outside the timed runs and returns false
// when something is missing (a local server that does not listen).
inline int runBenchmarksInApplication(int argc, char** argv, const std::function<bool()>& setUp)
{
    QCoreApplication application(argc, argv);
    if (!setUp())
        return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace Quillmere::Bench
