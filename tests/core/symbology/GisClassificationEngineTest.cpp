/*
 * Exercises GisClassificationEngine with GoogleTest: how it turns values into class breaks and
 * ranges, the statistics and texts it uses, and the styles it gives to ranges. Most classification
 * tests run the same path: values go through classify or one method's own function, breaksOf
 * reduces the resulting ranges to a list of breaks, and expectWellFormed checks how the ranges
 * join, close and are labelled. Worked tables pin exact breaks, while seeded random data check
 * properties such as one class per value. Natural breaks are also held against a plain dynamic
 * programme and an exhaustive search written here. The tests share constants and helpers but no
 * changing state, apart from the default QLocale, which one test replaces and puts back.
 */
#include "core/symbology/GisClassificationEngine.h"

#include "core/symbology/GisColorRampRegistry.h"
#include "tests/core/symbology/QStringPrinting.h"

#include <QLocale>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

using namespace Quillmere::Core::Symbology;
using Quillmere::Core::Layers::GisLayerStyle;
using Method = GisClassificationMethod;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The breaks behind a list of ranges: every lower bound and the last upper
// bound (a single degenerate range gives its one value).
std::vector<double> breaksOf(const QList<GisClassificationRange>& ranges)
{
    // Inner upper bounds are left out, so a gap between two ranges does not show in this list;
    // expectWellFormed checks that neighbours meet. Ranges 1 to 3 and 3 to 5 give 1, 3, 5.
    std::vector<double> breaks;
    for (const GisClassificationRange& range : ranges)
        breaks.push_back(range.lower);
    // The isEmpty test must come first, because last() needs an element. A degenerate range 7 to 7
    // gives just 7 and not 7 twice.
    if (!ranges.isEmpty() && ranges.last().upper != ranges.last().lower)
        breaks.push_back(ranges.last().upper);
    return breaks;
}

// Every non-empty result has the shape of rangesFromBreaks.
void expectWellFormed(const QList<GisClassificationRange>& ranges)
{
    // Empty passes silently, so a caller that needs a result has to check for one itself.
    if (ranges.isEmpty())
        return;
    // One distinct value gives a single range with equal bounds. It is handled apart because the
    // strict lower < upper check below would reject it, and because its label is one number
    // instead of a pair.
    if (ranges.size() == 1 && ranges.first().lower == ranges.first().upper) {
        EXPECT_TRUE(ranges.first().lowerInclusive);
        EXPECT_TRUE(ranges.first().upperInclusive);
        // The expected label comes from the engine's own text functions, so this checks that they
        // are used; the exact texts are pinned in the statistics tests.
        EXPECT_EQ(ranges.first().label, GisClassificationEngine::numberText(ranges.first().lower));
        return;
    }
    for (qsizetype i = 0; i < ranges.size(); ++i) {
        const GisClassificationRange& range = ranges.at(i);
        SCOPED_TRACE(i);
        EXPECT_LT(range.lower, range.upper);
        EXPECT_TRUE(range.lowerInclusive);
        // Only the last range is closed at the top. With breaks 1, 3, 5 the value 3 therefore
        // belongs to the second class alone, while the maximum 5 still has a class.
        EXPECT_EQ(range.upperInclusive, i + 1 == ranges.size());
        EXPECT_EQ(range.label, GisClassificationEngine::label(range.lower, range.upper));
        // Neighbours share their break exactly, with no tolerance, since any difference would
        // leave values in no class or in two.
        if (i > 0)
            EXPECT_EQ(range.lower, ranges.at(i - 1).upper);
    }
}

// One row of the table below. The rows are brace-initialised by position, so a change in field
// order has to be carried through all of them.
struct ExampleCase
{
    const char* name;
    Method method;
    std::vector<double> values;
    // Rows whose method takes no class count pass 0 here. Where it is used, it can be more than
    // the data allow: quantile with 5 classes on 1 and 2 is cut to the two distinct values and
    // gives 1, 1.5, 2.
    int classCount;
    // Read in two ways: as the class width for DefinedInterval, and as a multiplier of the
    // standard deviation for the two deviation methods. A multiplier that is zero, negative or NaN
    // counts as 1, as three rows show.
    double interval;
    std::vector<double> manualBreaks;
    // Ascending and without repeats, even where a method proposes the same break twice. Quantile
    // on seven 1s and a 2 has its median at 1, so 1, 1, 2 becomes 1, 2.
    std::vector<double> expectedBreaks;
};

QList<double> toList(const std::vector<double>& values)
{
    return QList<double>(values.begin(), values.end());
}

// The deviation rows use values with mean 5 and deviation 2. Steps of 2 from the mean give 3, 5,
// 7, and the minimum 2 and maximum 9 close the ends. The central variant puts the mean in the
// middle of a class, so its breaks start half a step away at 4 and 6, go on to 8, and end in the
// same 2 and 9.
TEST(GisClassificationEngineMethods, WorkedExamples)
{
    // Geometric breaks on 1 to 16 with four classes grow by 16^(1/4) = 2. A minimum of 0 has no
    // ratio, so 0 to 15 is computed as 1 to 16 and moved back: 0, 1, 3, 7, 15. K-means puts its
    // break midway between neighbouring means: 2 and 11 give 6.5. Natural breaks use the first
    // value of the upper class instead, which is 10 for the same data.
    const ExampleCase cases[] = {
        { "manual ignores values", Method::Manual, {}, 0, 0, { 5, 1, 3, 3, kNaN }, { 1, 3, 5 } },
        { "manual ignores values 2", Method::Manual, { 100, 200 }, 3, 1, { 5, 1, 3 }, { 1, 3, 5 } },
        { "equal interval", Method::EqualInterval, { 0, 3, 10, 7 }, 4, 0, {}, { 0, 2.5, 5, 7.5, 10 } },
        { "defined interval", Method::DefinedInterval, { 0, 10, 4 }, 0, 3, {}, { 0, 3, 6, 9, 10 } },
        { "defined interval exact end", Method::DefinedInterval, { 0, 9 }, 0, 3, {}, { 0, 3, 6, 9 } },
        { "quantile", Method::Quantile, { 4, 3, 2, 1 }, 2, 0, {}, { 1, 2.5, 4 } },
        { "quantile capped by distinct", Method::Quantile, { 1, 2 }, 5, 0, {}, { 1, 1.5, 2 } },
        { "quantile merges repeats", Method::Quantile, { 1, 1, 1, 1, 1, 1, 1, 2 }, 4, 0, {}, { 1, 2 } },
        { "quartile", Method::Quartile, { 1, 2, 3, 4, 5 }, 0, 0, {}, { 1, 2, 3, 4, 5 } },
        { "geometric", Method::GeometricalInterval, { 1, 2, 3, 16 }, 4, 0, {}, { 1, 2, 4, 8, 16 } },
        { "geometric shifted", Method::GeometricalInterval, { 0, 1, 2, 15 }, 4, 0, {}, { 0, 1, 3, 7, 15 } },
        { "geometric one class", Method::GeometricalInterval, { 1, 2, 3, 16 }, 1, 0, {}, { 1, 16 } },
        { "natural breaks 2", Method::NaturalBreaks, { 1, 2, 3, 10, 11, 12 }, 2, 0, {}, { 1, 10, 12 } },
        { "natural breaks 3", Method::NaturalBreaks, { 1, 2, 3, 10, 11, 12, 20, 21 }, 3, 0, {},
            { 1, 10, 20, 21 } },
        { "natural breaks top merges", Method::NaturalBreaks, { 5, 5, 5, 6 }, 2, 0, {}, { 5, 6 } },
        { "natural breaks tie keeps later start", Method::NaturalBreaks, { 1, 2, 3 }, 2, 0, {}, { 1, 3 } },
        { "natural breaks one class", Method::NaturalBreaks, { 1, 2, 3, 10 }, 1, 0, {}, { 1, 10 } },
        { "k-means", Method::KMeans, { 1, 2, 3, 10, 11, 12 }, 2, 0, {}, { 1, 6.5, 12 } },
        { "k-means spatial", Method::KMeansSpatial, { 12, 11, 10, 3, 2, 1 }, 2, 0, {}, { 1, 6.5, 12 } },
        { "k-means capped by distinct", Method::KMeans, { 5, 5, 5, 6 }, 3, 0, {}, { 5, 5.5, 6 } },
        { "k-means one class", Method::KMeans, { 1, 2, 3, 10 }, 1, 0, {}, { 1, 10 } },
        { "std dev", Method::StandardDeviation, { 2, 4, 4, 4, 5, 5, 7, 9 }, 0, 1, {}, { 2, 3, 5, 7, 9 } },
        { "std dev zero multiplier", Method::StandardDeviation, { 2, 4, 4, 4, 5, 5, 7, 9 }, 0, 0, {},
            { 2, 3, 5, 7, 9 } },
        { "std dev negative multiplier", Method::StandardDeviation, { 2, 4, 4, 4, 5, 5, 7, 9 }, 0, -2, {},
            { 2, 3, 5, 7, 9 } },
        { "std dev NaN multiplier", Method::StandardDeviation, { 2, 4, 4, 4, 5, 5, 7, 9 }, 0, kNaN, {},
            { 2, 3, 5, 7, 9 } },
        { "std dev half", Method::StandardDeviation, { 2, 4, 4, 4, 5, 5, 7, 9 }, 0, 0.5, {},
            { 2, 3, 4, 5, 6, 7, 8, 9 } },
        { "std dev central", Method::StandardDeviationWithCentral, { 2, 4, 4, 4, 5, 5, 7, 9 }, 0, 1, {},
            { 2, 4, 6, 8, 9 } },
        { "ignores non-finite", Method::EqualInterval, { kNaN, 0, kInf, 10, -kInf }, 2, 0, {}, { 0, 5, 10 } },
    };
    for (const ExampleCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<GisClassificationRange> ranges = GisClassificationEngine::classify(
            toList(c.values), c.method, c.classCount, c.interval, toList(c.manualBreaks));
        // Compared without tolerance, so the numbers in the table are chosen to come out exactly
        // in double arithmetic, and a changed order of operations in the engine can show here.
        EXPECT_EQ(breaksOf(ranges), c.expectedBreaks);
        expectWellFormed(ranges);
    }
}

TEST(GisClassificationEngineMethods, RangesFromBreaksIncludeLowerAndLastUpper)
{
    // Unsorted input with a repeat and a NaN: sorting, dropping the NaN and merging the two 3s
    // leaves 1, 3, 5, hence two ranges.
    const QList<GisClassificationRange> ranges
        = GisClassificationEngine::rangesFromBreaks({ 5, 3, 1, 3, kNaN });
    ASSERT_EQ(ranges.size(), 2);
    EXPECT_TRUE(ranges.at(0).contains(1));
    EXPECT_TRUE(ranges.at(0).contains(2.999));
    EXPECT_FALSE(ranges.at(0).contains(3));
    EXPECT_FALSE(ranges.at(0).contains(0.999));
    EXPECT_TRUE(ranges.at(1).contains(3));
    EXPECT_TRUE(ranges.at(1).contains(5));
    EXPECT_FALSE(ranges.at(1).contains(5.001));
    EXPECT_EQ(ranges.at(0).label, QStringLiteral("1 - 3"));
    EXPECT_EQ(ranges.at(1).label, QStringLiteral("3 - 5"));
    for (const GisClassificationRange& range : ranges) {
        EXPECT_FALSE(range.contains(kNaN));
        EXPECT_FALSE(range.contains(kInf));
        EXPECT_FALSE(range.contains(-kInf));
    }

    // Two equal breaks still make one closed range holding just that value, so data with a single
    // distinct value get a class.
    const QList<GisClassificationRange> single = GisClassificationEngine::rangesFromBreaks({ 4, 4 });
    ASSERT_EQ(single.size(), 1);
    EXPECT_TRUE(single.first().contains(4));
    EXPECT_EQ(single.first().label, QStringLiteral("4"));

    EXPECT_TRUE(GisClassificationEngine::rangesFromBreaks({}).isEmpty());
    EXPECT_TRUE(GisClassificationEngine::rangesFromBreaks({ kNaN, kInf }).isEmpty());

    // Open and closed ends as flagged; infinite bounds are still no value.
    const GisClassificationRange open { 0, kInf, false, true, QString() };
    EXPECT_FALSE(open.contains(0));
    EXPECT_TRUE(open.contains(1e308));
    EXPECT_FALSE(open.contains(kInf));
}

TEST(GisClassificationEngineMethods, ClassifyDispatchesEveryMethod)
{
    // Repeated small integers with enough spread for the methods to work on. Class count 3 and
    // interval 2 differ on purpose in the calls below, so passing one in place of the other
    // changes the breaks.
    const QList<double> values { 3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3, 2, 3, 8, 4 };
    using E = GisClassificationEngine;
    // Compares breaks instead of range objects, which is enough to tell which method ran.
    const auto key = [](const QList<GisClassificationRange>& r) { return breaksOf(r); };
    EXPECT_EQ(key(E::classify(values, Method::Manual, 3, 2, { 1, 2 })), key(E::manualBreaks({ 1, 2 })));
    EXPECT_EQ(
        key(E::classify(values, Method::DefinedInterval, 3, 2, {})), key(E::definedInterval(values, 2)));
    EXPECT_EQ(key(E::classify(values, Method::EqualInterval, 3, 2, {})), key(E::equalInterval(values, 3)));
    EXPECT_EQ(key(E::classify(values, Method::Quantile, 3, 2, {})), key(E::quantile(values, 3)));
    EXPECT_EQ(key(E::classify(values, Method::NaturalBreaks, 3, 2, {})), key(E::naturalBreaks(values, 3)));
    // Quartile disregards the class count of 3 and equals quantile with four classes.
    EXPECT_EQ(key(E::classify(values, Method::Quartile, 3, 2, {})), key(E::quantile(values, 4)));
    EXPECT_EQ(key(E::classify(values, Method::StandardDeviation, 3, 0.5, {})),
        key(E::standardDeviation(values, 0.5)));
    EXPECT_EQ(key(E::classify(values, Method::StandardDeviationWithCentral, 3, 0.5, {})),
        key(E::standardDeviationWithCentral(values, 0.5)));
    EXPECT_EQ(key(E::classify(values, Method::GeometricalInterval, 3, 2, {})),
        key(E::geometricalInterval(values, 3)));
    EXPECT_EQ(key(E::classify(values, Method::KMeans, 3, 2, {})), key(E::kMeans(values, 3)));
    EXPECT_EQ(key(E::classify(values, Method::KMeansSpatial, 3, 2, {})), key(E::kMeans(values, 3)));
    // Without this the two deviation checks above could pass with the methods swapped, if both
    // gave the same breaks for these values.
    EXPECT_NE(key(E::standardDeviation(values, 0.5)), key(E::standardDeviationWithCentral(values, 0.5)));

    // Numbers that stand for no method must give an empty result, even though the values and the
    // manual breaks passed along are usable.
    EXPECT_TRUE(E::classify(values, static_cast<Method>(11), 3, 2, { 1, 2 }).isEmpty());
    EXPECT_TRUE(E::classify(values, static_cast<Method>(-1), 3, 2, { 1, 2 }).isEmpty());
}

// The methods that derive breaks from the values. Manual is left out because its breaks come from
// the caller, so the checks on covering the data do not apply to it.
const Method kValueMethods[] = {
    Method::DefinedInterval,
    Method::EqualInterval,
    Method::Quantile,
    Method::NaturalBreaks,
    Method::Quartile,
    Method::StandardDeviation,
    Method::StandardDeviationWithCentral,
    Method::GeometricalInterval,
    Method::KMeans,
    Method::KMeansSpatial,
};

TEST(GisClassificationEngineMethods, DegenerateData)
{
    for (const Method method : kValueMethods) {
        SCOPED_TRACE(static_cast<int>(method));
        // One value, one value repeated, and one value among non-finite ones all reduce to the
        // single distinct value 7. No method may divide by the zero spread or deviation that
        // follows; each gives the closed range 7 to 7.
        for (const QList<double>& values : { QList<double> { 7 }, QList<double> { 7, 7, 7, 7 },
                 QList<double> { kNaN, 7, kInf, 7, -kInf } }) {
            const QList<GisClassificationRange> ranges
                = GisClassificationEngine::classify(values, method, 3, 1.5, {});
            // ASSERT and not EXPECT, because first() on an empty list below would be invalid.
            ASSERT_EQ(ranges.size(), 1);
            EXPECT_EQ(ranges.first().lower, 7);
            EXPECT_EQ(ranges.first().upper, 7);
            EXPECT_TRUE(ranges.first().lowerInclusive);
            EXPECT_TRUE(ranges.first().upperInclusive);
            EXPECT_EQ(ranges.first().label, QStringLiteral("7"));
        }
        EXPECT_TRUE(GisClassificationEngine::classify({}, method, 3, 1.5, {}).isEmpty());
        EXPECT_TRUE(GisClassificationEngine::classify({ kNaN, kInf, -kInf }, method, 3, 1.5, {}).isEmpty());
    }

    // Methods with a class count classify nothing for a count of 0 or less.
    for (const Method method : { Method::EqualInterval, Method::Quantile, Method::NaturalBreaks,
             Method::GeometricalInterval, Method::KMeans, Method::KMeansSpatial }) {
        SCOPED_TRACE(static_cast<int>(method));
        EXPECT_TRUE(GisClassificationEngine::classify({ 1, 2, 3 }, method, 0, 1, {}).isEmpty());
        EXPECT_TRUE(GisClassificationEngine::classify({ 1, 2, 3 }, method, -4, 1, {}).isEmpty());
    }
    // A class width must be finite and above zero. Unlike a bad deviation multiplier, which falls
    // back to 1, a bad width gives no classes.
    for (const double interval : { 0.0, -3.0, kNaN, kInf, -kInf })
        EXPECT_TRUE(GisClassificationEngine::definedInterval({ 0, 10 }, interval).isEmpty()) << interval;
}

// --- Properties on random data ------------------------------------------------

std::vector<QList<double>> randomDataSets()
{
    // A fixed seed repeats the same generator output on each run. The standard does not fix the
    // algorithms of the distributions, so the sets can still differ between standard libraries.
    std::mt19937_64 rng(20240611);
    std::vector<QList<double>> sets;
    for (int s = 0; s < 60; ++s) {
        // Between 2 and 301 values. Two is the least that works for the fourth kind, whose element
        // 0 is always NaN: element 1 is then finite, so the tests can take the first and last
        // finite value.
        const int n = 2 + static_cast<int>(rng() % 300);
        QList<double> values;
        // The kinds repeat in steps of four, and RangesCoverEveryValueOnce relies on that: it
        // takes sets with s % 4 == 0 as the continuous ones. Reordering the cases means changing
        // that test too.
        const int kind = s % 4;
        for (int i = 0; i < n; ++i) {
            switch (kind) {
            case 0: // continuous, can be negative
                values.append(std::uniform_real_distribution<double>(-50, 150)(rng));
                break;
            case 1: // skewed positive
                values.append(std::exp(std::normal_distribution<double>(2, 1.5)(rng)));
                break;
            case 2: // few distinct integers
                values.append(static_cast<double>(rng() % 6));
                break;
            default: // normal with NaN and infinities mixed in
                // NaN is tested first, so index 0, a multiple of both 17 and 23, becomes NaN.
                // Later, index 17 is NaN and index 23 is infinity.
                values.append(i % 17 == 0 ? kNaN
                        : i % 23 == 0     ? kInf
                                          : std::normal_distribution<double>(0, 10)(rng));
            }
        }
        sets.push_back(values);
    }
    return sets;
}

TEST(GisClassificationEngineProperties, RangesCoverEveryValueOnce)
{
    const std::vector<QList<double>> sets = randomDataSets();
    for (std::size_t s = 0; s < sets.size(); ++s) {
        const QList<double>& values = sets[s];
        // The engine ignores non-finite values, so the expected ends and the covered values are
        // taken from this list and not from the raw one.
        const QList<double> finite = GisClassificationEngine::sortedFiniteValues(values);
        const qsizetype distinct = GisClassificationEngine::sortedUniqueValues(values).size();
        for (const Method method : kValueMethods) {
            for (const int classCount : { 1, 2, 3, 5, 7, 12 }) {
                SCOPED_TRACE(testing::Message()
                    << "set " << s << " method " << static_cast<int>(method) << " classes " << classCount);
                // For DefinedInterval the width is the spread divided by the class count, which
                // keeps the number of classes near the count asked for. For the deviation methods
                // the same argument becomes a multiplier from 0.25 to 3; the other methods do not
                // use it.
                const double interval = method == Method::DefinedInterval
                    ? (finite.last() - finite.first()) / classCount
                    : classCount * 0.25;
                const QList<GisClassificationRange> ranges
                    = GisClassificationEngine::classify(values, method, classCount, interval, {});
                ASSERT_FALSE(ranges.isEmpty());
                expectWellFormed(ranges);
                EXPECT_EQ(ranges.first().lower, finite.first());
                EXPECT_EQ(ranges.last().upper, finite.last());
                for (const double value : finite) {
                    // Exactly one holder rules out both faults at once: 0 would mean a gap between
                    // classes, 2 an overlap at a shared break.
                    const auto holders = std::count_if(ranges.begin(), ranges.end(),
                        [value](const GisClassificationRange& r) { return r.contains(value); });
                    ASSERT_EQ(holders, 1) << value;
                }

                // These methods cannot fill more classes than there are distinct values: six
                // different integers with 12 classes asked for allow at most 6.
                const qsizetype possible = std::min<qsizetype>(classCount, distinct);
                switch (method) {
                case Method::EqualInterval:
                    // Equal steps depend on the spread alone, so this count is not capped by the
                    // distinct values: integers from 0 to 5 still give 12 classes when 12 are
                    // asked for.
                    EXPECT_EQ(ranges.size(), classCount);
                    break;
                case Method::Quantile:
                case Method::NaturalBreaks:
                case Method::GeometricalInterval:
                case Method::KMeans:
                case Method::KMeansSpatial:
                    EXPECT_LE(ranges.size(), possible);
                    // Continuous data leave every requested class possible.
                    if (s % 4 == 0 && method != Method::NaturalBreaks && method != Method::KMeans
                        && method != Method::KMeansSpatial)
                        EXPECT_EQ(ranges.size(), possible);
                    break;
                case Method::Quartile:
                    // At most four, since quartiles that fall on the same repeated value merge.
                    EXPECT_LE(ranges.size(), 4);
                    break;
                default:
                    break;
                }
            }
        }
    }
}

// The dynamic programme exactly as written down, one row after the other: the
// oracle for the engine's batched kernel.
std::vector<double> referenceNaturalBreaks(QList<double> values, int classCount)
{
    // The parameter is taken by value and replaced by its sorted, finite part; the programme
    // relies on classes being runs of neighbouring values in sorted order.
    values = GisClassificationEngine::sortedFiniteValues(values);
    const int n = static_cast<int>(values.size());
    const int distinct = static_cast<int>(GisClassificationEngine::sortedUniqueValues(values).size());
    if (n == 0 || classCount <= 0)
        return {};
    if (distinct == 1)
        return { values.first() };
    if (classCount == 1)
        return { values.first(), values.last() };
    // More classes than distinct values would only produce repeated breaks.
    const int k = std::min(classCount, distinct);
    // Both tables count values and classes from 1. For the first l values in j classes, vc holds
    // the lowest cost found and lcl the position at which the last class starts.
    std::vector<std::vector<int>> lcl(n + 1, std::vector<int>(k + 1, 0));
    std::vector<std::vector<double>> vc(n + 1, std::vector<double>(k + 1, kInf));
    // A single value costs nothing in any number of classes. This row is what the later rows build
    // on, and its start of 1 also lets the walk back end cleanly.
    for (int j = 1; j <= k; ++j) {
        lcl[1][j] = 1;
        vc[1][j] = 0;
    }
    // Rows must go upwards, because row l reads the finished rows below it.
    for (int l = 2; l <= n; ++l) {
        double sum = 0;
        double sumSquares = 0;
        double variance = 0;
        // The last class grows downwards from value l, one value per step, so its sums are
        // extended instead of recomputed. The latest start is therefore tried first.
        for (int m = 1; m <= l; ++m) {
            const int start = l - m + 1;
            const double value = values[start - 1];
            sum += value;
            sumSquares += value * value;
            // The sum of squared deviations from the class mean, not divided by the size. For 1,
            // 2, 3 it is 14 - 36 / 3 = 2.
            variance = sumSquares - sum * sum / m;
            // A last class that starts at 1 takes all the values and leaves none for the classes
            // before it; that case is stored as the one-class cost after the loop.
            if (start != 1) {
                for (int j = 2; j <= k; ++j) {
                    const double candidate = variance + vc[start - 1][j - 1];
                    // Strictly less, so the first candidate wins a tie, which is the latest start.
                    // For 1, 2, 3 in two classes, starts 3 and 2 both cost 0.5 and start 3 stays;
                    // its break equals the maximum, so the result is 1, 3.
                    if (candidate < vc[l][j]) {
                        lcl[l][j] = start;
                        vc[l][j] = candidate;
                    }
                }
            }
        }
        // After the loop, variance covers all l values, which is exactly the cost of one class.
        // Later rows read it as vc[start - 1][1].
        lcl[l][1] = 1;
        vc[l][1] = variance;
    }
    std::vector<double> breaks(k + 1);
    breaks[0] = values.first();
    breaks[k] = values.last();
    // Walks back from the full data: the start of the last class gives a break, and the values
    // before it form the next smaller problem. For 1, 2, 3, 10, 11, 12 in two classes the start is
    // 4, so the break is 10 and three values remain.
    int row = n;
    for (int c = k; c >= 2; --c) {
        const int o = lcl[row][c];
        breaks[c - 1] = values[std::clamp(o - 1, 0, n - 1)];
        // Row 1 is the lowest usable row. Once there, lcl gives 1 again and the minimum is
        // repeated as a break, which the unique step below removes.
        row = std::max(o - 1, 1);
    }
    std::sort(breaks.begin(), breaks.end());
    breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());
    return breaks;
}

TEST(GisClassificationEngineNaturalBreaks, MatchesRowByRowProgramme)
{
    std::mt19937_64 rng(7);
    // Sizes around the kernel's batch boundaries and beyond; values with many
    // exact ties (small integers, repeated halves) as well as continuous ones,
    // since ties are where an evaluation order could show.
    const int sizes[] = { 1, 2, 3, 5, 8, 15, 16, 17, 23, 24, 25, 31, 32, 33, 40, 63, 64, 65, 100, 257, 700 };
    // Counts the finished comparisons, so that a change to the loops which skips cases does not
    // pass unnoticed.
    int compared = 0;
    for (const int n : sizes) {
        for (int kind = 0; kind < 4; ++kind) {
            QList<double> values;
            for (int i = 0; i < n; ++i) {
                switch (kind) {
                case 0:
                    values.append(static_cast<double>(rng() % 5));
                    break;
                case 1:
                    values.append(static_cast<double>(rng() % 40) * 0.5);
                    break;
                case 2:
                    values.append(std::uniform_real_distribution<double>(0, 1e6)(rng));
                    break;
                default:
                    // Squares near 1e18 lie beyond the 53 bits a double holds exactly, so the
                    // variances here are mostly rounding. The engine matches only if it rounds as
                    // the reference does.
                    values.append(1e9 + static_cast<double>(rng() % 1000) * 0.1);
                }
            }
            // 8 and 12 are the largest counts of the kernel's shared and of
            // its per-count variants; 40 takes the variant for any count.
            for (const int classCount : { 1, 2, 3, 4, 5, 8, 9, 12, 40 }) {
                SCOPED_TRACE(
                    testing::Message() << "n " << n << " kind " << kind << " classes " << classCount);
                const std::vector<double> expected = referenceNaturalBreaks(values, classCount);
                const QList<GisClassificationRange> ranges
                    = GisClassificationEngine::naturalBreaks(values, classCount);
                // Exact comparison is right here, since the breaks are copies of input values:
                // either the same starts were chosen or the lists differ.
                ASSERT_EQ(breaksOf(ranges), expected);
                ++compared;
            }
        }
    }
    EXPECT_EQ(compared, 21 * 4 * 9);
}

// Sum of squared deviations from the class means of a partition of sorted
// values into classes starting at the given indexes.
double partitionCost(const std::vector<double>& sorted, const std::vector<int>& starts)
{
    // Starts must ascend, begin with 0 and stay below the size, or values are missed or an empty
    // class divides by zero. For 1, 2, 3, 10 with starts 0 and 3 the costs are 2 and 0, in total
    // 2.
    double cost = 0;
    for (std::size_t c = 0; c < starts.size(); ++c) {
        const int begin = starts[c];
        const int end = c + 1 < starts.size() ? starts[c + 1] : static_cast<int>(sorted.size());
        double mean = 0;
        for (int i = begin; i < end; ++i)
            mean += sorted[i];
        mean /= end - begin;
        for (int i = begin; i < end; ++i)
            cost += (sorted[i] - mean) * (sorted[i] - mean);
    }
    return cost;
}

double bestCost(const std::vector<double>& sorted, int classes, std::vector<int>& starts, int from)
{
    // Tries each way to place the remaining starts. The vector is shared by the whole recursion,
    // so each push is undone before the next candidate. Going on from s + 1 keeps the starts
    // ascending and the classes non-empty.
    if (static_cast<int>(starts.size()) == classes)
        return partitionCost(sorted, starts);
    // Stays infinite when too few values are left for the missing classes, so that branch never
    // wins the minimum.
    double best = kInf;
    for (int s = from; s < static_cast<int>(sorted.size()); ++s) {
        starts.push_back(s);
        best = std::min(best, bestCost(sorted, classes, starts, s + 1));
        starts.pop_back();
    }
    return best;
}

TEST(GisClassificationEngineNaturalBreaks, IsOptimalAgainstBruteForce)
{
    std::mt19937_64 rng(11);
    for (int trial = 0; trial < 40; ++trial) {
        // Sizes from 4 to 11 and two to four classes keep the search small: the largest case has
        // 10 * 9 * 8 / 6 = 120 partitions.
        const int n = 4 + trial % 8;
        const int classes = 2 + trial % 3;
        QList<double> values;
        for (int i = 0; i < n; ++i)
            values.append(std::uniform_real_distribution<double>(0, 100)(rng));
        const QList<double> sortedList = GisClassificationEngine::sortedFiniteValues(values);
        const std::vector<double> sorted(sortedList.begin(), sortedList.end());

        // The first class always starts at index 0, so the search places only the others, from
        // index 1 on.
        std::vector<int> starts { 0 };
        const double optimum = bestCost(sorted, classes, starts, 1);

        const QList<GisClassificationRange> ranges = GisClassificationEngine::naturalBreaks(values, classes);
        // Turns each lower bound back into an index. The exact search works because natural breaks
        // are input values; for a repeated value it would find the first occurrence.
        std::vector<int> found;
        for (const GisClassificationRange& range : ranges)
            found.push_back(
                static_cast<int>(std::find(sorted.begin(), sorted.end(), range.lower) - sorted.begin()));
        // A top class of the maximum alone merges into the class below; it
        // still counts as a class of its own for the cost.
        if (static_cast<int>(found.size()) == classes - 1)
            found.push_back(n - 1);
        ASSERT_EQ(static_cast<int>(found.size()), classes) << trial;
        // The tolerance grows with the cost. Two partitions of almost equal cost can be ranked
        // differently by the engine's running sums and by the means used here.
        EXPECT_NEAR(partitionCost(sorted, found), optimum, 1e-9 * std::max(1.0, optimum)) << trial;
    }
}

TEST(GisClassificationEngineProperties, BoundedBreakCounts)
{
    // A class width tiny against the spread, and one lost against the
    // magnitude of the values, end instead of running on.
    const QList<GisClassificationRange> tiny = GisClassificationEngine::definedInterval({ 0, 1 }, 1e-300);
    EXPECT_LE(tiny.size(), 10000);
    EXPECT_EQ(tiny.last().upper, 1);
    // Doubles near 1e20 lie 16384 apart, so adding 1 changes nothing and a loop that waits for the
    // sum to reach the maximum would never end.
    const QList<GisClassificationRange> lost = GisClassificationEngine::definedInterval({ 1e20, 2e20 }, 1);
    ASSERT_FALSE(lost.isEmpty());
    EXPECT_EQ(lost.first().lower, 1e20);
    EXPECT_EQ(lost.last().upper, 2e20);

    const QList<GisClassificationRange> many
        = GisClassificationEngine::equalInterval({ 0, 1 }, std::numeric_limits<int>::max());
    EXPECT_EQ(many.size(), 10000);
    EXPECT_EQ(many.last().upper, 1);

    // The deviation is about 4e5, so a multiplier of 1e-12 gives steps of about 4e-7 across a
    // spread of 1e6. The cap then leaves 10001 breaks, which bound 10000 classes, and both data
    // ends are kept.
    const QList<GisClassificationRange> deviations
        = GisClassificationEngine::standardDeviation({ 0, 1, 2, 3, 1e6 }, 1e-12);
    EXPECT_EQ(breaksOf(deviations).size(), 10001u);
    EXPECT_EQ(deviations.last().upper, 1e6);
    EXPECT_EQ(deviations.first().lower, 0);
    const QList<GisClassificationRange> central
        = GisClassificationEngine::standardDeviationWithCentral({ 0, 1, 2, 3, 1e6 }, 1e-300);
    EXPECT_LE(central.size(), 10000);
    EXPECT_EQ(central.last().upper, 1e6);
}

TEST(GisClassificationEngineProperties, OverflowingSpreadStillCoversEveryValue)
{
    // max - min overflows to infinity, so an equal step is infinite.
    const QList<double> sets[]
        = { { -1e308, 1e308 }, { -1e308, 0, 5, 1e308 }, { -1.7e308, -1e308, 1e308, 1.7e308, 3 } };
    // The bounds are finite but their difference is not: 1e308 - (-1e308) exceeds the largest
    // double, about 1.8e308. The ranges must still have finite, ascending bounds that cover the
    // data.
    for (const QList<double>& values : sets) {
        for (const Method method : kValueMethods) {
            SCOPED_TRACE(
                testing::Message() << "method " << static_cast<int>(method) << " first " << values.first());
            // A width of 1e307 splits the spread of 2e308 into about 20 classes, well below the
            // cap; for the deviation methods the 1 is the multiplier.
            const QList<GisClassificationRange> ranges = GisClassificationEngine::classify(
                values, method, 3, method == Method::DefinedInterval ? 1e307 : 1, {});
            ASSERT_FALSE(ranges.isEmpty());
            expectWellFormed(ranges);
            for (const double value : values) {
                const auto holders = std::count_if(ranges.begin(), ranges.end(),
                    [value](const GisClassificationRange& r) { return r.contains(value); });
                EXPECT_EQ(holders, 1) << value;
            }
        }
    }
}

// --- Statistics and texts -----------------------------------------------------

TEST(GisClassificationEngineStatistics, MeanDeviationPercentile)
{
    using E = GisClassificationEngine;
    const QList<double> values { 2, 4, 4, 4, 5, 5, 7, 9 };
    EXPECT_EQ(E::mean(values), 5);
    // The squared deviations add up to 32, and 32 / 8 = 4 has the root 2. The sum is divided by
    // the number of values; dividing by one less would give about 2.14.
    EXPECT_EQ(E::standardDeviationValue(values, 5), 2);
    EXPECT_TRUE(std::isnan(E::mean({})));
    EXPECT_TRUE(std::isnan(E::standardDeviationValue({}, 1)));
    EXPECT_TRUE(std::isnan(E::standardDeviationValue(values, kNaN)));
    EXPECT_TRUE(std::isnan(E::standardDeviationValue(values, kInf)));

    struct Case
    {
        QList<double> sorted;
        double fraction;
        double expected;
    };
    // The fraction is scaled to the positions 0 to n - 1 and interpolated between neighbours: 0.5
    // of four values is position 1.5, so 2.5. Fractions outside 0 to 1, infinities included, are
    // clamped to the ends, and a single value is the answer for any fraction, even NaN.
    const Case cases[] = {
        { { 1, 2, 3, 4 }, 0.5, 2.5 },
        { { 1, 2, 3, 4 }, 0, 1 },
        { { 1, 2, 3, 4 }, 1, 4 },
        { { 1, 2, 3, 4 }, -3, 1 },
        { { 1, 2, 3, 4 }, 7, 4 },
        { { 1, 2, 3, 4 }, 1.0 / 3, 2 },
        { { 0, 10 }, 0.25, 2.5 },
        { { 8 }, 0.3, 8 },
        { { 8 }, -1, 8 },
        { { 8 }, kNaN, 8 },
        { { 1, 2, 3, 4 }, -kInf, 1 },
        { { 1, 2, 3, 4 }, kInf, 4 },
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(E::percentile(c.sorted, c.fraction), c.expected) << c.fraction;
    EXPECT_TRUE(std::isnan(E::percentile({}, 0.5)));
    // No defined answer, but no read outside the list either.
    EXPECT_TRUE(std::isnan(E::percentile({ 1, 2 }, kNaN)));
}

TEST(GisClassificationEngineStatistics, PreparesValues)
{
    using E = GisClassificationEngine;
    const QList<QVariant> variants {
        QVariant(3),
        QVariant(qint64(1) << 40),
        QVariant(true),
        QVariant(QStringLiteral("2.5")),
        QVariant(QStringLiteral("abc")),
        QVariant(),
        QVariant(QMetaType::fromType<QString>()),
        QVariant(kNaN),
        QVariant(QStringLiteral("inf")),
        QVariant(3),
        QVariant(1.25f),
        QVariant(QStringLiteral("12abc")),
    };
    // Order and repeats are kept, true counts as 1, and text counts only if all of it is a number,
    // so 2.5 stays while 12abc goes. Invalid and null variants, NaN and the text inf are dropped.
    const QList<double> expected { 3, 1099511627776.0, 1, 2.5, 3, 1.25 };
    EXPECT_EQ(E::numericValues(variants), expected);

    const QList<double> raw { 3, kNaN, -1, kInf, 3, -kInf, 0, -1 };
    // The sorted list keeps repeats, which weigh in quantiles and means; the unique list serves to
    // count distinct values.
    EXPECT_EQ(E::sortedFiniteValues(raw), (QList<double> { -1, -1, 0, 3, 3 }));
    EXPECT_EQ(E::sortedUniqueValues(raw), (QList<double> { -1, 0, 3 }));
}

TEST(GisClassificationEngineStatistics, NumberTextIsPrintfG12InTheCLocale)
{
    // Covers the switches of the %g format: 1e-4 stays 0.0001 but 1e-5 becomes 1e-05, 13 digits
    // before the point force an exponent, and 0.30000000000000004 shortens to 0.3 at 12
    // significant digits.
    const double values[]
        = { 0, 1, 0.1, -2.5, 1e20, 1e-5, 1e-4, 0.0001234, 123456789012.0, 1234567890123.0, 999999999999.5,
              3.14159265358979, 1e300, 5e-324, 100000, 1e12, 2.0 / 3, 0.30000000000000004, -1234.5678 };
    for (const double value : values) {
        char expected[64];
        // snprintf follows the C library's numeric locale, so the expected texts have a decimal
        // point only while that locale is "C", the state a C++ program starts in.
        std::snprintf(expected, sizeof expected, "%.12g", value);
        EXPECT_EQ(GisClassificationEngine::numberText(value), QString::fromLatin1(expected)) << expected;
    }

    // The process locale does not reach the text.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(GisClassificationEngine::numberText(1234.5), QStringLiteral("1234.5"));
    QLocale::setDefault(previous);

    EXPECT_EQ(GisClassificationEngine::label(3, 3), QStringLiteral("3"));
    EXPECT_EQ(GisClassificationEngine::label(0.1, 1e20), QStringLiteral("0.1 - 1e+20"));
    EXPECT_EQ(GisClassificationEngine::label(-1.5, 2), QStringLiteral("-1.5 - 2"));
}

TEST(GisClassificationEngineStyles, StyleWithColorSetsTheThreeColoursOnly)
{
    GisLayerStyle base;
    base.setFillOpacity(17);
    base.setLineWidth(4.5f);
    base.setSelectedLineColor(QStringLiteral("#010101"));
    base.setLabelField(QStringLiteral("name"));
    // Fields set to unusual values beforehand would show if the function began from a fresh style.
    // The result is a separate style; the last check confirms that the base keeps its own fill
    // colour.
    const GisLayerStyle styled = GisClassificationEngine::styleWithColor(base, QStringLiteral("#ABCDEF"));
    EXPECT_EQ(styled.fillColor(), QStringLiteral("#ABCDEF"));
    EXPECT_EQ(styled.lineColor(), QStringLiteral("#ABCDEF"));
    EXPECT_EQ(styled.pointColor(), QStringLiteral("#ABCDEF"));
    EXPECT_EQ(styled.fillOpacity(), 17);
    EXPECT_EQ(styled.lineWidth(), 4.5f);
    EXPECT_EQ(styled.selectedLineColor(), QStringLiteral("#010101"));
    EXPECT_EQ(styled.labelField(), QStringLiteral("name"));
    EXPECT_EQ(styled.pointSize(), base.pointSize());
    EXPECT_EQ(base.fillColor(), GisLayerStyle().fillColor());
}

TEST(GisClassificationEngineStyles, GraduatedRangesTakeRampColoursInOrder)
{
    GisLayerStyle base;
    base.setFillOpacity(99);
    base.setPointSize(3.5f);
    const QList<GisClassificationRange> ranges = GisClassificationEngine::rangesFromBreaks({ 0, 1, 2, 3 });
    const GisColorRamp viridis = GisColorRampRegistry::ramp(QStringLiteral("Viridis"));

    const QList<GisGraduatedSymbolRange> graduated
        = GisClassificationEngine::graduatedRanges(ranges, viridis, base, GisColorRampMode::Endpoints, false);
    ASSERT_EQ(graduated.size(), 3);
    // With Endpoints the first and last classes take the ends of the ramp, so three classes sit at
    // positions 0, 0.5 and 1.
    const QString expectedColors[]
        = { QStringLiteral("#440154"), QStringLiteral("#21918C"), QStringLiteral("#FDE725") };
    // The bounds, flags and label must pass through unchanged, since they decide which values a
    // symbol applies to; only the three colours differ from the base style.
    for (qsizetype i = 0; i < graduated.size(); ++i) {
        SCOPED_TRACE(i);
        const GisGraduatedSymbolRange& range = graduated.at(i);
        EXPECT_EQ(range.lower, ranges.at(i).lower);
        EXPECT_EQ(range.upper, ranges.at(i).upper);
        EXPECT_EQ(range.lowerInclusive, ranges.at(i).lowerInclusive);
        EXPECT_EQ(range.upperInclusive, ranges.at(i).upperInclusive);
        EXPECT_EQ(range.label, ranges.at(i).label);
        EXPECT_TRUE(range.enabled);
        EXPECT_EQ(range.style.fillColor(), expectedColors[i]);
        EXPECT_EQ(range.style.lineColor(), expectedColors[i]);
        EXPECT_EQ(range.style.pointColor(), expectedColors[i]);
        EXPECT_EQ(range.style.fillOpacity(), 99);
        EXPECT_EQ(range.style.pointSize(), 3.5f);
    }
    EXPECT_TRUE(graduated.last().upperInclusive);

    const QList<GisGraduatedSymbolRange> centres = GisClassificationEngine::graduatedRanges(
        ranges, viridis, base, GisColorRampMode::ClassCenters, true);
    ASSERT_EQ(centres.size(), 3);
    // ClassCenters samples the middle of each equal share of the ramp, at 1/6, 1/2 and 5/6 for
    // three classes, so the ramp's ends are not reached. The final true must have the same effect
    // as it has in colorAt.
    for (qsizetype i = 0; i < centres.size(); ++i)
        EXPECT_EQ(centres.at(i).style.fillColor(), viridis.colorAt((static_cast<double>(i) + 0.5) / 3, true));

    // A default-constructed ramp supplies no colours, so the ranges are still produced and keep
    // those of the base style.
    const QList<GisGraduatedSymbolRange> plain = GisClassificationEngine::graduatedRanges(
        ranges, GisColorRamp(), base, GisColorRampMode::Endpoints, false);
    ASSERT_EQ(plain.size(), 3);
    for (const GisGraduatedSymbolRange& range : plain) {
        EXPECT_EQ(range.style.fillColor(), base.fillColor());
        EXPECT_EQ(range.style.lineColor(), base.lineColor());
        EXPECT_EQ(range.style.pointColor(), base.pointColor());
        EXPECT_EQ(range.style.fillOpacity(), 99);
    }

    EXPECT_TRUE(
        GisClassificationEngine::graduatedRanges({}, viridis, base, GisColorRampMode::Endpoints, false)
            .isEmpty());
}

} // namespace
