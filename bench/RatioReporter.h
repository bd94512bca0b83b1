#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace Quillmere::Bench {

// Prints the usual table, then every case as a ratio to the fastest peer on
// the same input: "WkbRead_GEOS/1" is compared with every "WkbRead_*/1".
// Repetition aggregates are skipped; each repetition counts as a run and the
// fastest run of a case is taken.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            // "Family_Peer/arg/real_time"
            const std::string name = run.benchmark_name();
            const auto underscore = name.find('_');
            const auto slash = name.find('/', underscore);
            const std::string family = name.substr(0, underscore);
            const std::string peer = name.substr(underscore + 1, slash - underscore - 1);
            const std::string group = family + " (" + run.report_label + ")";
            if (m_times.find(group) == m_times.end())
                m_order.push_back(group);
            double& time = m_times[group][peer];
            const double measured = run.GetAdjustedRealTime();
            time = time == 0 ? measured : std::min(time, measured);
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nRatio to the fastest peer (1.00 = fastest)\n");
        for (const std::string& group : m_order) {
            const auto& peers = m_times[group];
            double fastest = peers.begin()->second;
            for (const auto& entry : peers)
                fastest = std::min(fastest, entry.second);
            std::printf("%-40s", group.c_str());
            for (const auto& [peer, time] : peers)
                std::printf("  %s %.2f", peer.c_str(), time / fastest);
            std::printf("\n");
        }
    }

protected:
    // The fastest run of every peer, by group ("Family (label)").
    const std::map<std::string, std::map<std::string, double>>& fastestTimes() const { return m_times; }

private:
    std::vector<std::string> m_order;
    std::map<std::string, std::map<std::string, double>> m_times;
};

// Runs the benchmarks the command line selects and prints their table with
// the ratios; 1 for an argument the library does not know.
inline int runBenchmarksWithRatios(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace Quillmere::Bench
