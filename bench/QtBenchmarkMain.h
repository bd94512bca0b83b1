#pragma once

#include <QApplication>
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

// The main of benchmarks with widgets: an application that holds them (on
// the offscreen platform unless QT_QPA_PLATFORM names another), the
// benchmarks run with the reporter, and beforeExit drops what still holds
// widgets while the application exists.
template <typename Reporter>
int runWidgetBenchmarks(int argc, char** argv, const std::function<void()>& beforeExit)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    beforeExit();
    return 0;
}

} // namespace Quillmere::Bench
