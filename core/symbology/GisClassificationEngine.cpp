#include "core/symbology/GisClassificationEngine.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace Quillmere::Core::Symbology {

namespace {

// Upper bound on the breaks below the maximum that the interval and standard
// deviation methods produce: a class width tiny against the spread of the
// values (or a class count beyond any legend) must not exhaust memory.
constexpr qsizetype kMaxBreaks = 10000;

constexpr int kMaxKMeansPasses = 64;
constexpr double kKMeansTolerance = 1e-12;

QList<GisClassificationRange> singleValueRange(double value)
{
    return GisClassificationEngine::rangesFromBreaks(QList<double> { value });
}

// The number of distinct values of an ascending list.
qsizetype distinctCount(const QList<double>& sorted)
{
    qsizetype count = sorted.isEmpty() ? 0 : 1;
    for (qsizetype i = 1; i < sorted.size(); ++i) {
        if (sorted.at(i) != sorted.at(i - 1))
            ++count;
    }
    return count;
}

// The common start of the methods that take a class count and never make
// more classes than there are distinct values (quantile, geometrical
// interval, natural breaks, k-means). Degenerate input is settled here, the
// same way for all of them: no values or no classes give nothing, a single
// distinct value v the range v to v, a single class the range min to max.
struct ClassCountInput
{
    QList<double> sorted;
    // The class count capped at the distinct count; 0 when settled.
    qsizetype classes = 0;
    QList<GisClassificationRange> settled;

    double min() const { return sorted.first(); }
    double max() const { return sorted.last(); }
};

ClassCountInput prepareClassCount(const QList<double>& values, int classCount)
{
    ClassCountInput input;
    input.sorted = GisClassificationEngine::sortedFiniteValues(values);
    if (input.sorted.isEmpty() || classCount <= 0)
        return input;
    if (input.min() == input.max())
        input.settled = singleValueRange(input.min());
    else if (classCount == 1)
        input.settled = GisClassificationEngine::rangesFromBreaks(QList<double> { input.min(), input.max() });
    else
        input.classes = std::min<qsizetype>(classCount, distinctCount(input.sorted));
    return input;
}

// Equal interval over values already sorted, finite and spanning more than
// one value.
QList<GisClassificationRange> equalIntervalOfSorted(const QList<double>& sorted, int classCount)
{
    const double min = sorted.first();
    const double max = sorted.last();
    const int count = static_cast<int>(std::min<qsizetype>(classCount, kMaxBreaks));
    const double step = (max - min) / count;
    QList<double> breaks;
    breaks.reserve(count + 1);
    // The first break is min itself: 0 * step + min for any finite step, and
    // still min when the spread overflows and step is infinite (0 * inf is NaN,
    // which would drop the lowest values from every class).
    breaks.append(min);
    for (int i = 1; i < count; ++i)
        breaks.append(i * step + min);
    breaks.append(max);
    return GisClassificationEngine::rangesFromBreaks(std::move(breaks));
}

// --- Natural breaks -------------------------------------------------------
//
// Fisher's dynamic programme over the sorted values x[0..n-1]. For each row l
// (the first l values) and class count j it keeps the least sum of squared
// deviations cost(l, j) and the 1-based first value of the last class
// start(l, j). Row l walks the candidate last classes from the shortest
// (m = 1 value) to the longest, accumulating sum and sum of squares from
// x[l-1] downwards, and takes a candidate only when it is strictly better, so
// of equal costs the latest start wins.
//
// The work is n * n / 2 * (k - 1) candidate tests. The running sums of one
// row form a chain of dependent additions, so the kernel advances W
// consecutive rows side by side in one vector (W = 8, 4 or 2 lanes by
// instruction set): at step m lane t reads x[L + t - m], which is contiguous
// across the lanes, and every lane performs exactly the operations of its own
// row in the same order (no contraction into fused multiply-adds), so the
// results are bit for bit those of the row-by-row programme on every
// instruction set. The division by m stays a true division for that reason.

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

constexpr int kMaxLanes = 8;
// Vector types of W doubles and of W step numbers (GCC/Clang vector
// extensions; the compiler splits them where the instruction set is narrower).
template <int W>
struct LaneTypes;
template <>
struct LaneTypes<2>
{
    typedef double Values __attribute__((vector_size(16)));
    typedef std::int64_t Steps __attribute__((vector_size(16)));
};
template <>
struct LaneTypes<4>
{
    typedef double Values __attribute__((vector_size(32)));
    typedef std::int64_t Steps __attribute__((vector_size(32)));
};
template <>
struct LaneTypes<8>
{
    typedef double Values __attribute__((vector_size(64)));
    typedef std::int64_t Steps __attribute__((vector_size(64)));
};

// Class counts up to this keep their running minima in registers; larger ones
// use the same code with the count read at run time.
constexpr int kMaxUnrolledClasses = 12;
// Class counts up to this share one unrolled variant that skips the columns
// past the count. Above it the skip test makes the minima spill out of the
// registers, so each count has its own variant.
constexpr int kMaxSharedClasses = 8;

struct NaturalBreaksTable
{
    NaturalBreaksTable(const double* values, qsizetype count, int classes)
        : x(values)
        , n(count)
        , k(classes)
        , stride(static_cast<std::size_t>(count) + 1)
        // cost(l, j) is read for j = 1 .. k-1 only; column k is a running
        // minimum of the current row.
        , costs(static_cast<std::size_t>(classes) * stride, std::numeric_limits<double>::infinity())
        // start(l, j) for j = 2 .. k; start(l, 1) is always 1.
        , starts(static_cast<std::size_t>(classes + 1) * stride, 0)
    {
    }

    double* cost(int column) { return costs.data() + static_cast<std::size_t>(column) * stride; }
    std::int64_t* start(int column) { return starts.data() + static_cast<std::size_t>(column) * stride; }

    const double* x;
    qsizetype n;
    int k;
    std::size_t stride;
    std::vector<double> costs;
    std::vector<std::int64_t> starts;
};

// Vectors are passed by reference only: by value their calling convention
// would depend on the instruction set of the caller.
template <typename V>
inline void loadLanes(V& out, const double* p)
{
    std::memcpy(&out, p, sizeof out);
}

// Stores row l from the best candidate per column (cost and step m, 0 for
// none) and the cost of the whole prefix as one class.
inline void storeRow(NaturalBreaksTable& table, qsizetype l, const double* bestCost,
    const std::int64_t* bestStep, double wholeCost)
{
    table.cost(1)[l] = wholeCost;
    for (int j = 2; j <= table.k; ++j) {
        if (j < table.k)
            table.cost(j)[l] = bestCost[j];
        table.start(j)[l] = bestStep[j] == 0 ? 0 : l - bestStep[j] + 1;
    }
}

void runRow(NaturalBreaksTable& table, qsizetype l, double* bestCost, std::int64_t* bestStep)
{
    const int k = table.k;
    for (int j = 2; j <= k; ++j) {
        bestCost[j] = std::numeric_limits<double>::infinity();
        bestStep[j] = 0;
    }
    double sum = 0.0;
    double sumSquares = 0.0;
    double variance = 0.0;
    for (qsizetype m = 1; m <= l; ++m) {
        const qsizetype previousRow = l - m;
        const double value = table.x[previousRow];
        sum += value;
        sumSquares += value * value;
        variance = sumSquares - sum * sum / static_cast<double>(m);
        if (m == l)
            break;
        for (int j = 2; j <= k; ++j) {
            const double candidate = variance + table.cost(j - 1)[previousRow];
            if (candidate < bestCost[j]) {
                bestCost[j] = candidate;
                bestStep[j] = m;
            }
        }
    }
    storeRow(table, l, bestCost, bestStep, variance);
}

// Rows L .. L + kLanes - 1, with L >= 2 * kLanes. Classes is
// kMaxSharedClasses for any k up to it, k itself up to kMaxUnrolledClasses,
// else 0 (k read from the table).
//
// Steps m = 1 .. kLanes - 1 of lane t read rows L + t - m, some of which are
// rows of this batch; their variances are kept and their candidates tested
// last, lane by lane, once the rows below are complete. Being the earliest
// steps, they win ties against the later ones.
template <int W, int Classes>
[[gnu::always_inline]] inline void runBatch(
    NaturalBreaksTable& table, qsizetype L, double* rowCost, std::int64_t* rowStep)
{
    using Lanes = typename LaneTypes<W>::Values;
    using LaneSteps = typename LaneTypes<W>::Steps;
    constexpr int kLanes = W;
    constexpr bool kShared = Classes == kMaxSharedClasses;
    const int k = Classes > 0 && !kShared ? Classes : table.k;
    constexpr int kSlots = Classes > 0 ? Classes + 1 : kMaxUnrolledClasses + 1;
    const double* const x = table.x;

    Lanes sum {};
    Lanes sumSquares {};
    double earlyVariance[kLanes][kLanes]; // [m][t], m = 1 .. kLanes - 1
    for (qsizetype m = 1; m < kLanes; ++m) {
        Lanes value;
        loadLanes(value, x + (L - m));
        sum += value;
        sumSquares += value * value;
        const Lanes variance = sumSquares - sum * sum / (Lanes {} + static_cast<double>(m));
        for (int t = 0; t < kLanes; ++t)
            earlyVariance[m][t] = variance[t];
    }

    // Running minima per column over the steps every lane shares; they read
    // completed rows (< L) only.
    std::vector<Lanes> heapCost;
    std::vector<LaneSteps> heapStep;
    Lanes stackCost[kSlots];
    LaneSteps stackStep[kSlots];
    Lanes* bestCost = stackCost;
    LaneSteps* bestStep = stackStep;
    if (Classes == 0 && k + 1 > kSlots) {
        heapCost.resize(static_cast<std::size_t>(k) + 1);
        heapStep.resize(static_cast<std::size_t>(k) + 1);
        bestCost = heapCost.data();
        bestStep = heapStep.data();
    }
    for (int j = 2; j <= k; ++j) {
        bestCost[j] = Lanes {} + std::numeric_limits<double>::infinity();
        bestStep[j] = LaneSteps {};
    }

    for (qsizetype m = kLanes; m < L; ++m) {
        Lanes value;
        loadLanes(value, x + (L - m));
        sum += value;
        sumSquares += value * value;
        const Lanes variance = sumSquares - sum * sum / (Lanes {} + static_cast<double>(m));
        const LaneSteps step = LaneSteps {} + static_cast<std::int64_t>(m);
        for (int j = 2; j <= (kShared ? Classes : k); ++j) {
            if (kShared && j > k)
                break;
            Lanes previous;
            loadLanes(previous, table.cost(j - 1) + (L - m));
            const Lanes candidate = variance + previous;
            const LaneSteps better = candidate < bestCost[j];
            bestCost[j] = better ? candidate : bestCost[j];
            bestStep[j] = better ? step : bestStep[j];
        }
    }

    for (int t = 0; t < kLanes; ++t) {
        const qsizetype l = L + t;
        for (int j = 2; j <= k; ++j) {
            rowCost[j] = bestCost[j][t];
            rowStep[j] = bestStep[j][t];
        }
        // The lane's own last steps m = L .. l; step l is the whole prefix (a
        // first class starting at value 1), which has no candidate.
        double s = sum[t];
        double sq = sumSquares[t];
        double variance = 0.0;
        for (qsizetype m = L; m <= l; ++m) {
            const qsizetype previousRow = l - m;
            const double value = x[previousRow];
            s += value;
            sq += value * value;
            variance = sq - s * s / static_cast<double>(m);
            if (m == l)
                break;
            for (int j = 2; j <= k; ++j) {
                const double candidate = variance + table.cost(j - 1)[previousRow];
                if (candidate < rowCost[j]) {
                    rowCost[j] = candidate;
                    rowStep[j] = m;
                }
            }
        }

        // The early steps, now that the rows below l are complete; on equal
        // cost the earlier step wins.
        for (int j = 2; j <= k; ++j) {
            double early = std::numeric_limits<double>::infinity();
            std::int64_t earlyStep = 0;
            for (qsizetype m = 1; m < kLanes; ++m) {
                const double candidate = earlyVariance[m][t] + table.cost(j - 1)[l - m];
                if (candidate < early) {
                    early = candidate;
                    earlyStep = m;
                }
            }
            if (earlyStep != 0 && !(rowCost[j] < early)) {
                rowCost[j] = early;
                rowStep[j] = earlyStep;
            }
        }
        storeRow(table, l, rowCost, rowStep, variance);
    }
}

template <int W, int Classes>
[[gnu::always_inline]] inline qsizetype runBatches(
    NaturalBreaksTable& table, qsizetype first, qsizetype end, double* rowCost, std::int64_t* rowStep)
{
    qsizetype L = first;
    for (; L + W <= end; L += W)
        runBatch<W, Classes>(table, L, rowCost, rowStep);
    return L;
}

// Rows from first on in batches of W rows while a whole batch ends at or
// below end; returns the first row left over.
template <int W>
[[gnu::always_inline]] inline qsizetype runAllBatches(
    NaturalBreaksTable& table, qsizetype first, qsizetype end, double* rowCost, std::int64_t* rowStep)
{
    if (table.k <= kMaxSharedClasses)
        return runBatches<W, kMaxSharedClasses>(table, first, end, rowCost, rowStep);
    switch (table.k) {
    case 9:
        return runBatches<W, 9>(table, first, end, rowCost, rowStep);
    case 10:
        return runBatches<W, 10>(table, first, end, rowCost, rowStep);
    case 11:
        return runBatches<W, 11>(table, first, end, rowCost, rowStep);
    case 12:
        return runBatches<W, 12>(table, first, end, rowCost, rowStep);
    default:
        return runBatches<W, 0>(table, first, end, rowCost, rowStep);
    }
}

// The instruction set decides the batch width only; every variant performs
// the same IEEE operations per row. AVX-512 brings fused multiply-add, which
// is why contraction is switched off above.
#if defined(__x86_64__) && (defined(__clang__) || defined(__GNUC__))
#define QUILLMERE_NATURAL_BREAKS_X86_VARIANTS 1
[[gnu::target("avx512f")]] qsizetype runAllBatchesAvx512(
    NaturalBreaksTable& table, qsizetype first, qsizetype end, double* rowCost, std::int64_t* rowStep)
{
    return runAllBatches<8>(table, first, end, rowCost, rowStep);
}

[[gnu::target("avx2")]] qsizetype runAllBatchesAvx2(
    NaturalBreaksTable& table, qsizetype first, qsizetype end, double* rowCost, std::int64_t* rowStep)
{
    return runAllBatches<4>(table, first, end, rowCost, rowStep);
}
#endif

qsizetype runAllBatchesBaseline(
    NaturalBreaksTable& table, qsizetype first, qsizetype end, double* rowCost, std::int64_t* rowStep)
{
    return runAllBatches<2>(table, first, end, rowCost, rowStep);
}

qsizetype runAllBatchesBest(
    NaturalBreaksTable& table, qsizetype first, qsizetype end, double* rowCost, std::int64_t* rowStep)
{
#if defined(QUILLMERE_NATURAL_BREAKS_X86_VARIANTS)
    static const int level = __builtin_cpu_supports("avx512f") ? 2 : __builtin_cpu_supports("avx2") ? 1 : 0;
    if (level == 2)
        return runAllBatchesAvx512(table, first, end, rowCost, rowStep);
    if (level == 1)
        return runAllBatchesAvx2(table, first, end, rowCost, rowStep);
#endif
    return runAllBatchesBaseline(table, first, end, rowCost, rowStep);
}

void runNaturalBreaks(NaturalBreaksTable& table)
{
    const int k = table.k;
    for (int j = 1; j < k; ++j)
        table.cost(j)[1] = 0.0;
    for (int j = 2; j <= k; ++j)
        table.start(j)[1] = 1;

    std::vector<double> rowCost(static_cast<std::size_t>(k) + 1);
    std::vector<std::int64_t> rowStep(static_cast<std::size_t>(k) + 1);

    // A batch of W rows needs W - 1 complete rows below its first row.
    const qsizetype firstBatch = std::min<qsizetype>(2 * kMaxLanes, table.n + 1);
    qsizetype l = 2;
    for (; l < firstBatch; ++l)
        runRow(table, l, rowCost.data(), rowStep.data());
    l = runAllBatchesBest(table, l, table.n + 1, rowCost.data(), rowStep.data());
    for (; l <= table.n; ++l)
        runRow(table, l, rowCost.data(), rowStep.data());
}

} // namespace

QList<GisClassificationRange> GisClassificationEngine::classify(const QList<double>& values,
    GisClassificationMethod method, int classCount, double interval, QList<double> manualBreaks)
{
    switch (method) {
    case GisClassificationMethod::Manual:
        return GisClassificationEngine::manualBreaks(manualBreaks);
    case GisClassificationMethod::DefinedInterval:
        return definedInterval(values, interval);
    case GisClassificationMethod::EqualInterval:
        return equalInterval(values, classCount);
    case GisClassificationMethod::Quantile:
        return quantile(values, classCount);
    case GisClassificationMethod::NaturalBreaks:
        return naturalBreaks(values, classCount);
    case GisClassificationMethod::Quartile:
        return quartile(values);
    case GisClassificationMethod::StandardDeviation:
        return standardDeviation(values, interval);
    case GisClassificationMethod::StandardDeviationWithCentral:
        return standardDeviationWithCentral(values, interval);
    case GisClassificationMethod::GeometricalInterval:
        return geometricalInterval(values, classCount);
    case GisClassificationMethod::KMeans:
        return kMeans(values, classCount);
    case GisClassificationMethod::KMeansSpatial:
        return kMeansSpatial(values, classCount);
    }
    return {};
}

QList<GisClassificationRange> GisClassificationEngine::manualBreaks(const QList<double>& breaks)
{
    return rangesFromBreaks(breaks);
}

QList<GisClassificationRange> GisClassificationEngine::definedInterval(
    const QList<double>& values, double interval)
{
    const QList<double> sorted = sortedFiniteValues(values);
    if (sorted.isEmpty() || !std::isfinite(interval) || interval <= 0.0)
        return {};
    const double min = sorted.first();
    const double max = sorted.last();
    if (min == max)
        return singleValueRange(min);

    QList<double> breaks { min };
    double x = min + interval;
    while (max > x) {
        if (breaks.size() > kMaxBreaks - 1)
            break;
        breaks.append(x);
        const double next = x + interval;
        // Once the width is lost against the magnitude of x every further break
        // would repeat this one.
        if (next == x)
            break;
        x = next;
    }
    breaks.append(max);
    return rangesFromBreaks(std::move(breaks));
}

QList<GisClassificationRange> GisClassificationEngine::equalInterval(
    const QList<double>& values, int classCount)
{
    const QList<double> sorted = sortedFiniteValues(values);
    if (sorted.isEmpty() || classCount <= 0)
        return {};
    if (sorted.first() == sorted.last())
        return singleValueRange(sorted.first());
    return equalIntervalOfSorted(sorted, classCount);
}

QList<GisClassificationRange> GisClassificationEngine::quantile(const QList<double>& values, int classCount)
{
    const ClassCountInput input = prepareClassCount(values, classCount);
    if (input.classes == 0)
        return input.settled;

    const qsizetype k = input.classes;
    QList<double> breaks;
    breaks.reserve(k + 1);
    for (qsizetype i = 0; i <= k; ++i)
        breaks.append(percentile(input.sorted, static_cast<double>(i) / static_cast<double>(k)));
    return rangesFromBreaks(std::move(breaks));
}

QList<GisClassificationRange> GisClassificationEngine::quartile(const QList<double>& values)
{
    return quantile(values, 4);
}

QList<GisClassificationRange> GisClassificationEngine::geometricalInterval(
    const QList<double>& values, int classCount)
{
    const ClassCountInput input = prepareClassCount(values, classCount);
    if (input.classes == 0)
        return input.settled;

    const qsizetype k = input.classes;
    const double min = input.min();
    const double max = input.max();
    const double shift = min <= 0.0 ? 1.0 - min : 0.0;
    const double g = min + shift;
    if (g > 0.0 && g < max + shift) {
        const double ratio = std::pow((max + shift) / g, 1.0 / static_cast<double>(k));
        if (std::isfinite(ratio) && ratio > 0.0 && ratio != 1.0) {
            QList<double> breaks;
            breaks.reserve(k + 1);
            breaks.append(min);
            for (qsizetype p = 1; p < k; ++p) {
                const double b = std::pow(ratio, static_cast<double>(p)) * g - shift;
                if (std::isfinite(b) && b > min && b < max)
                    breaks.append(b);
            }
            breaks.append(max);
            return rangesFromBreaks(std::move(breaks));
        }
    }
    return equalIntervalOfSorted(input.sorted, static_cast<int>(k));
}

QList<GisClassificationRange> GisClassificationEngine::naturalBreaks(
    const QList<double>& values, int classCount)
{
    const ClassCountInput input = prepareClassCount(values, classCount);
    if (input.classes == 0)
        return input.settled;

    const QList<double>& sorted = input.sorted;
    const qsizetype n = sorted.size();
    const int k = static_cast<int>(input.classes);
    // The tables take (n + 1) * (k + 1) entries each; an allocation the
    // process cannot make classifies nothing rather than ending it.
    std::optional<NaturalBreaksTable> table;
    try {
        table.emplace(sorted.constData(), n, k);
    } catch (const std::bad_alloc&) {
        return {};
    }
    runNaturalBreaks(*table);

    QList<double> breaks(k + 1, 0.0);
    breaks[0] = input.min();
    breaks[k] = input.max();
    qsizetype row = n;
    for (int c = k; c >= 2; --c) {
        const std::int64_t start = table->start(c)[row];
        const qsizetype index = std::clamp<qsizetype>(start - 1, 0, n - 1);
        breaks[c - 1] = sorted.at(index);
        row = std::max<qsizetype>(start - 1, 1);
    }
    return rangesFromBreaks(std::move(breaks));
}

QList<GisClassificationRange> GisClassificationEngine::kMeans(const QList<double>& values, int classCount)
{
    const ClassCountInput input = prepareClassCount(values, classCount);
    if (input.classes == 0)
        return input.settled;

    const QList<double>& sorted = input.sorted;
    const double min = input.min();
    const double max = input.max();
    const qsizetype k = input.classes;
    const qsizetype n = sorted.size();
    std::vector<double> centres(static_cast<std::size_t>(k));
    for (qsizetype i = 0; i < k; ++i)
        centres[i] = percentile(sorted, (static_cast<double>(i) + 0.5) / static_cast<double>(k));

    std::vector<qsizetype> assignment(static_cast<std::size_t>(n), -1);
    std::vector<double> sums(static_cast<std::size_t>(k));
    std::vector<qsizetype> counts(static_cast<std::size_t>(k));
    for (int pass = 0; pass < kMaxKMeansPasses; ++pass) {
        std::fill(sums.begin(), sums.end(), 0.0);
        std::fill(counts.begin(), counts.end(), 0);
        bool changed = false;
        for (qsizetype v = 0; v < n; ++v) {
            const double value = sorted.at(v);
            qsizetype nearest = 0;
            double nearestDistance = std::numeric_limits<double>::max();
            for (qsizetype c = 0; c < k; ++c) {
                const double distance = std::abs(value - centres[c]);
                if (distance < nearestDistance) {
                    nearestDistance = distance;
                    nearest = c;
                }
            }
            if (assignment[v] != nearest) {
                changed = true;
                assignment[v] = nearest;
            }
            sums[nearest] += value;
            ++counts[nearest];
        }
        double largestShift = 0.0;
        for (qsizetype c = 0; c < k; ++c) {
            if (counts[c] > 0) {
                const double centre = sums[c] / static_cast<double>(counts[c]);
                largestShift = std::max(largestShift, std::abs(centre - centres[c]));
                centres[c] = centre;
            }
        }
        if (!changed && largestShift <= kKMeansTolerance)
            break;
    }

    std::sort(centres.begin(), centres.end());
    QList<double> breaks;
    breaks.reserve(k + 1);
    breaks.append(min);
    for (qsizetype c = 0; c + 1 < k; ++c) {
        const double mid = (centres[c] + centres[c + 1]) * 0.5;
        if (std::isfinite(mid) && mid > min && mid < max)
            breaks.append(mid);
    }
    breaks.append(max);
    return rangesFromBreaks(std::move(breaks));
}

QList<GisClassificationRange> GisClassificationEngine::kMeansSpatial(
    const QList<double>& values, int classCount)
{
    return kMeans(values, classCount);
}

QList<GisClassificationRange> GisClassificationEngine::standardDeviationRanges(
    const QList<double>& values, double multiplier, bool withCentral)
{
    const QList<double> sorted = sortedFiniteValues(values);
    if (sorted.isEmpty())
        return {};
    const double min = sorted.first();
    const double max = sorted.last();
    if (min == max)
        return singleValueRange(min);

    if (!std::isfinite(multiplier) || multiplier <= 0.0)
        multiplier = 1.0;
    const double average = mean(sorted);
    const double step = standardDeviationValue(sorted, average) * multiplier;
    if (!std::isfinite(step) || step <= 0.0)
        return rangesFromBreaks(QList<double> { min, max });

    QList<double> breaks { min };
    bool bounded = false;
    for (double x = withCentral ? average - step / 2.0 : average; x > min; x -= step) {
        if (breaks.size() > kMaxBreaks - 1) {
            bounded = true;
            break;
        }
        breaks.append(x);
    }
    if (!bounded) {
        for (double y = withCentral ? average + step / 2.0 : average + step; max > y; y += step) {
            if (breaks.size() > kMaxBreaks - 1)
                break;
            breaks.append(y);
        }
    }
    breaks.append(max);
    return rangesFromBreaks(std::move(breaks));
}

QList<GisClassificationRange> GisClassificationEngine::standardDeviation(
    const QList<double>& values, double multiplier)
{
    return standardDeviationRanges(values, multiplier, false);
}

QList<GisClassificationRange> GisClassificationEngine::standardDeviationWithCentral(
    const QList<double>& values, double multiplier)
{
    return standardDeviationRanges(values, multiplier, true);
}

QList<GisClassificationRange> GisClassificationEngine::rangesFromBreaks(QList<double> breaks)
{
    const QList<double> unique = sortedUniqueValues(breaks);
    QList<GisClassificationRange> ranges;
    if (unique.isEmpty())
        return ranges;
    if (unique.size() == 1) {
        const double b = unique.first();
        ranges.append(GisClassificationRange { b, b, true, true, label(b, b) });
        return ranges;
    }
    ranges.reserve(unique.size() - 1);
    for (qsizetype i = 0; i + 1 < unique.size(); ++i) {
        const double lower = unique.at(i);
        const double upper = unique.at(i + 1);
        const bool last = i + 2 == unique.size();
        ranges.append(GisClassificationRange { lower, upper, true, last, label(lower, upper) });
    }
    return ranges;
}

QList<GisGraduatedSymbolRange> GisClassificationEngine::graduatedRanges(
    const QList<GisClassificationRange>& ranges, const GisColorRamp& ramp,
    const Layers::GisLayerStyle& baseStyle, GisColorRampMode mode, bool reversed)
{
    QList<GisGraduatedSymbolRange> result;
    if (ranges.isEmpty())
        return result;
    const QList<QString> colors = ramp.colors(static_cast<int>(ranges.size()), mode, reversed);
    result.reserve(ranges.size());
    for (qsizetype i = 0; i < ranges.size(); ++i) {
        const GisClassificationRange& range = ranges.at(i);
        GisGraduatedSymbolRange graduated;
        graduated.lower = range.lower;
        graduated.upper = range.upper;
        graduated.lowerInclusive = range.lowerInclusive;
        graduated.upperInclusive = range.upperInclusive;
        graduated.label = range.label;
        graduated.enabled = true;
        const bool colored = i < colors.size() && !colors.at(i).isEmpty();
        graduated.style = colored ? styleWithColor(baseStyle, colors.at(i)) : baseStyle;
        result.append(std::move(graduated));
    }
    return result;
}

Layers::GisLayerStyle GisClassificationEngine::styleWithColor(
    const Layers::GisLayerStyle& style, const QString& color)
{
    Layers::GisLayerStyle result = style;
    result.setFillColor(color);
    result.setLineColor(color);
    result.setPointColor(color);
    return result;
}

QList<double> GisClassificationEngine::numericValues(const QList<QVariant>& values)
{
    QList<double> result;
    result.reserve(values.size());
    for (const QVariant& value : values) {
        bool ok = false;
        const double number = value.toDouble(&ok);
        if (ok && std::isfinite(number))
            result.append(number);
    }
    return result;
}

QList<double> GisClassificationEngine::sortedFiniteValues(const QList<double>& values)
{
    QList<double> result;
    result.reserve(values.size());
    for (const double value : values) {
        if (std::isfinite(value))
            result.append(value);
    }
    std::sort(result.begin(), result.end());
    return result;
}

QList<double> GisClassificationEngine::sortedUniqueValues(const QList<double>& values)
{
    QList<double> result = sortedFiniteValues(values);
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
}

double GisClassificationEngine::mean(const QList<double>& values)
{
    if (values.isEmpty())
        return std::numeric_limits<double>::quiet_NaN();
    double sum = 0.0;
    for (const double value : values)
        sum += value;
    return sum / static_cast<double>(values.size());
}

double GisClassificationEngine::standardDeviationValue(const QList<double>& values, double mean)
{
    if (values.isEmpty() || !std::isfinite(mean))
        return std::numeric_limits<double>::quiet_NaN();
    double sum = 0.0;
    for (const double value : values) {
        const double d = value - mean;
        sum += d * d;
    }
    return std::sqrt(sum / static_cast<double>(values.size()));
}

double GisClassificationEngine::percentile(const QList<double>& sortedValues, double fraction)
{
    if (sortedValues.isEmpty())
        return std::numeric_limits<double>::quiet_NaN();
    if (sortedValues.size() == 1)
        return sortedValues.first();
    // A NaN fraction has no place in the list.
    if (std::isnan(fraction))
        return std::numeric_limits<double>::quiet_NaN();
    const double f = std::clamp(fraction, 0.0, 1.0);
    const double pos = f * static_cast<double>(sortedValues.size() - 1);
    const auto lo = static_cast<qsizetype>(std::floor(pos));
    const auto hi = static_cast<qsizetype>(std::ceil(pos));
    if (lo == hi)
        return sortedValues.at(lo);
    return sortedValues.at(lo)
        + (pos - static_cast<double>(lo)) * (sortedValues.at(hi) - sortedValues.at(lo));
}

QString GisClassificationEngine::numberText(double value)
{
    return QLocale::c().toString(value, 'g', 12);
}

QString GisClassificationEngine::label(double lower, double upper)
{
    if (lower == upper)
        return numberText(lower);
    return QStringLiteral("%1 - %2").arg(numberText(lower), numberText(upper));
}

} // namespace Quillmere::Core::Symbology
