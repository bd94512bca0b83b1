#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace Quillmere::Bench {

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// Prints the usual table, then the median real time of every case over its
// repetitions (a case is the benchmark's function name) with the largest
// peak resident size it reported; subclasses add their goals in
// printGoals(), reading the medians through medianSeconds().
class MedianReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            Figures& figures = m_figures[run.run_name.function_name];
            figures.seconds.push_back(
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit));
            const auto peak = run.counters.find("peak_rss_MiB");
            if (peak != run.counters.end())
                figures.peakRssMiB = std::max(figures.peakRssMiB, peak->second.value);
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nMedians over the repetitions\n");
        for (const auto& [name, figures] : m_figures) {
            std::printf("%-28s %16.6f ms  peak RSS %7.1f MiB  (%zu runs)\n", name.c_str(),
                median(figures.seconds) * 1e3, figures.peakRssMiB, figures.seconds.size());
        }
        printGoals();
    }

protected:
    virtual void printGoals() { }

    // 0 for a case that did not run.
    double medianSeconds(const std::string& name) const
    {
        const auto found = m_figures.find(name);
        return found == m_figures.end() ? 0.0 : median(found->second.seconds);
    }

    double ratio(const std::string& ours, const std::string& peer) const
    {
        const double peerSeconds = medianSeconds(peer);
        return peerSeconds > 0 ? medianSeconds(ours) / peerSeconds : 0.0;
    }

private:
    struct Figures
    {
        std::vector<double> seconds;
        double peakRssMiB = 0.0;
    };
    std::map<std::string, Figures> m_figures;
};

} // namespace Quillmere::Bench
