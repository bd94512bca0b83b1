// Natural breaks (Fisher/Jenks) is quadratic in the number of values and the
// host chooses the sample size, so its cost is measured here at 1,000 to
// 100,000 values against the same programme computed one row after the other.
// Both give the same breaks; the engine advances several rows side by side.
#include "core/symbology/GisClassificationEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <limits>
#include <random>
#include <vector>

using Quillmere::Core::Symbology::GisClassificationEngine;

namespace {

// Skewed, partly repeated values, as attribute columns tend to be.
QList<double> sampleValues(int n)
{
    // The fixed seed gives the same values for a given n in each benchmark, so the cases time
    // identical input.
    std::mt19937_64 rng(42);
    std::lognormal_distribution<double> skewed(3.0, 1.0);
    QList<double> values;
    values.reserve(n);
    // Every fifth value is a whole number from 0 to 99, so n = 1,000 draws 200 of them from only
    // 100 possible values and must repeat some.
    for (int i = 0; i < n; ++i)
        values.append(i % 5 == 0 ? static_cast<double>(rng() % 100) : skewed(rng));
    return values;
}

// The dynamic programme exactly as usually written: one row at a time, tables
// as rows of columns.
std::vector<double> plainNaturalBreaks(const QList<double>& input, int classCount)
{
    const QList<double> values = GisClassificationEngine::sortedFiniteValues(input);
    const int n = static_cast<int>(values.size());
    // There can be no more classes than distinct values: three distinct values with classCount 5
    // give k = 3.
    const int k = std::min<int>(
        classCount, static_cast<int>(GisClassificationEngine::sortedUniqueValues(values).size()));
    // vc holds the least sum of squared deviations for the first row values split into column
    // classes, and lcl the 1-based position where the last of those classes starts. Row 0 and
    // column 0 are padding.
    std::vector<int> lcl(static_cast<std::size_t>(n + 1) * (k + 1), 0);
    std::vector<double> vc(
        static_cast<std::size_t>(n + 1) * (k + 1), std::numeric_limits<double>::infinity());
    const auto at = [k](int row, int column) { return static_cast<std::size_t>(row) * (k + 1) + column; };
    for (int j = 1; j <= k; ++j) {
        lcl[at(1, j)] = 1;
        vc[at(1, j)] = 0;
    }
    for (int l = 2; l <= n; ++l) {
        double sum = 0;
        double sumSquares = 0;
        double variance = 0;
        // The last class grows leftwards from value l, so running sums give its deviation without
        // a rescan. For values 1, 2, 4 and l = 3, m = 2 gives sum 6, squares 20 and variance 20 -
        // 36 / 2 = 2.
        for (int m = 1; m <= l; ++m) {
            const int start = l - m + 1;
            const double value = values[start - 1];
            sum += value;
            sumSquares += value * value;
            variance = sumSquares - sum * sum / m;
            // A class starting at 1 leaves no values for earlier classes; that case is column 1,
            // filled after the loop when variance covers all l values.
            if (start != 1) {
                for (int j = 2; j <= k; ++j) {
                    const double candidate = variance + vc[at(start - 1, j - 1)];
                    // Strict comparison keeps the shortest last class on a tie.
                    if (candidate < vc[at(l, j)]) {
                        lcl[at(l, j)] = start;
                        vc[at(l, j)] = candidate;
                    }
                }
            }
        }
        lcl[at(l, 1)] = 1;
        vc[at(l, 1)] = variance;
    }
    // The list must not be empty here, since first() and last() need an element.
    std::vector<double> breaks(k + 1);
    breaks[0] = values.first();
    breaks[k] = values.last();
    int row = n;
    // Walks back from the full set. For 1, 2, 10, 11 and k = 2, lcl gives 3, so the inner break is
    // 10 and row becomes 2, the end of the class before.
    for (int c = k; c >= 2; --c) {
        const int o = lcl[at(row, c)];
        breaks[c - 1] = values[std::clamp(o - 1, 0, n - 1)];
        row = std::max(o - 1, 1);
    }
    return breaks;
}

void BM_NaturalBreaks(benchmark::State& state)
{
    const QList<double> values = sampleValues(static_cast<int>(state.range(0)));
    const int classes = static_cast<int>(state.range(1));
    for (auto _ : state)
        benchmark::DoNotOptimize(GisClassificationEngine::naturalBreaks(values, classes));
    state.SetComplexityN(state.range(0));
}

void BM_NaturalBreaksPlain(benchmark::State& state)
{
    const QList<double> values = sampleValues(static_cast<int>(state.range(0)));
    const int classes = static_cast<int>(state.range(1));
    // Sorting and counting distinct values are timed along with the tables.
    for (auto _ : state)
        benchmark::DoNotOptimize(plainNaturalBreaks(values, classes));
}

void BM_KMeans(benchmark::State& state)
{
    const QList<double> values = sampleValues(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(GisClassificationEngine::kMeans(values, static_cast<int>(state.range(1))));
}

void BM_Quantile(benchmark::State& state)
{
    const QList<double> values = sampleValues(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(GisClassificationEngine::quantile(values, static_cast<int>(state.range(1))));
}

} // namespace

BENCHMARK(BM_NaturalBreaks)
    ->ArgsProduct({ { 1000, 10000, 100000 }, { 5, 10 } })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Same arguments as the engine's case, so rows pair up. At 100,000 values one call takes about 5
// billion inner steps.
BENCHMARK(BM_NaturalBreaksPlain)
    ->ArgsProduct({ { 1000, 10000, 100000 }, { 5, 10 } })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_KMeans)->ArgsProduct({ { 1000, 10000, 100000 }, { 5, 10 } })->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Quantile)->ArgsProduct({ { 100000 }, { 5 } })->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
