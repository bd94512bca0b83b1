// The simplification walks its spans with an explicit stack. These tests hold
// it to a plain recursive version of the same rule, written here on its own,
// and check that lines deep enough to overflow a recursive walk on a worker's
// stack simplify safely.

#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"

#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace {

using Quillmere::Core::Shapes::GisShapePart;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Shapes::GisShapePolyline;

// The rule as a recursion: the farthest vertex strictly between start and end
// (the first one on ties, the running maximum starting at -1) is kept when it
// lies farther than the tolerance, and both halves are treated the same way.
struct ReferenceSimplifier
{
    const GisShapePart& points;
    double tolerance;
    std::vector<bool>& keep;
    int maxDepth = 0;

    void run(int start, int end, int depth)
    {
        maxDepth = std::max(maxDepth, depth);
        if (end <= start + 1)
            return;
        double maxDistance = -1.0;
        int index = -1;
        for (int i = start + 1; i <= end - 1; ++i) {
            const double d = GisShapePolyline::distancePointToSegment(points[i], points[start], points[end]);
            if (d > maxDistance) {
                maxDistance = d;
                index = i;
            }
        }
        if (index != -1 && maxDistance > tolerance) {
            keep[index] = true;
            run(start, index, depth + 1);
            run(index, end, depth + 1);
        }
    }
};

struct ReferenceResult
{
    std::vector<bool> keep;
    int maxDepth = 0;
};

ReferenceResult referenceKeep(const GisShapePart& points, double tolerance)
{
    ReferenceResult result;
    const int n = static_cast<int>(points.size());
    result.keep.assign(points.size(), false);
    if (n == 0)
        return result;
    result.keep.front() = true;
    result.keep.back() = true;
    ReferenceSimplifier simplifier { points, tolerance, result.keep };
    simplifier.run(0, n - 1, 1);
    result.maxDepth = simplifier.maxDepth;
    return result;
}

GisShapePart pickKept(const GisShapePart& points, const std::vector<bool>& keep)
{
    GisShapePart kept;
    for (qsizetype i = 0; i < points.size(); ++i) {
        if (keep[static_cast<std::size_t>(i)])
            kept.append(points[i]);
    }
    return kept;
}

bool sameCoordinate(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

// Vertex lists equal coordinate by coordinate (NaN matching NaN).
::testing::AssertionResult samePoints(const GisShapePart& actual, const GisShapePart& expected)
{
    if (actual.size() != expected.size()) {
        return ::testing::AssertionFailure()
            << "sizes differ: " << actual.size() << " vs " << expected.size();
    }
    for (qsizetype i = 0; i < actual.size(); ++i) {
        if (!sameCoordinate(actual[i].x(), expected[i].x())
            || !sameCoordinate(actual[i].y(), expected[i].y()))
            return ::testing::AssertionFailure() << "vertex " << i << " differs";
    }
    return ::testing::AssertionSuccess();
}

std::vector<bool> iterativeKeep(const GisShapePart& points, double tolerance)
{
    const qsizetype n = points.size();
    QList<bool> keep(n, false);
    if (n > 0) {
        keep.first() = true;
        keep.last() = true;
        GisShapePolyline::simplifyDouglasPeucker(points, 0, static_cast<int>(n - 1), tolerance, keep);
    }
    return std::vector<bool>(keep.begin(), keep.end());
}

// Small enough that a walk one level deeper per vertex overflows it after a
// few thousand vertices, with or without sanitizers.
constexpr uint kSmallWorkerStack = 64u << 10;

// Runs work on a thread with the given stack size, as a render worker would.
void runWithStack(uint stackBytes, const std::function<void()>& work)
{
    std::unique_ptr<QThread> thread(QThread::create(work));
    thread->setStackSize(stackBytes);
    thread->start();
    thread->wait();
}

GisShapePart randomLine(std::mt19937_64& rng, int n, double spread)
{
    std::uniform_real_distribution<double> coordinate(-spread, spread);
    GisShapePart line;
    line.reserve(n);
    for (int i = 0; i < n; ++i)
        line.append(GisShapePoint(coordinate(rng), coordinate(rng)));
    return line;
}

GisShapePart randomWalk(std::mt19937_64& rng, int n)
{
    std::normal_distribution<double> step(0.0, 1.0);
    GisShapePart line;
    line.reserve(n);
    double x = 0.0;
    double y = 0.0;
    for (int i = 0; i < n; ++i) {
        x += step(rng);
        y += step(rng);
        line.append(GisShapePoint(x, y));
    }
    return line;
}

// A zig-zag of growing amplitude: the farthest vertex of every span is the one
// next to its end, so a recursive walk goes one level deeper per vertex.
GisShapePart deepZigZag(int n)
{
    GisShapePart line;
    line.reserve(n);
    for (int i = 0; i < n; ++i)
        line.append(GisShapePoint(i, (i % 2 == 0 ? 1.0 : -1.0) * i));
    return line;
}

TEST(DouglasPeuckerTest, SeededRandomLinesKeepTheSameVerticesAsTheRecursiveRule)
{
    std::mt19937_64 rng(20240601);
    std::uniform_int_distribution<int> length(0, 200);
    std::uniform_real_distribution<double> tolerance(-1.0, 40.0);
    for (int round = 0; round < 2000; ++round) {
        // Integer coordinates on a small grid make equal distances common, so
        // the first-index-on-ties rule is exercised too.
        const bool grid = round % 2 == 0;
        GisShapePart line = randomLine(rng, length(rng), grid ? 5.0 : 100.0);
        if (grid) {
            for (GisShapePoint& p : line)
                p = GisShapePoint(std::round(p.x()), std::round(p.y()));
        }
        const double tol = tolerance(rng);
        const GisShapePart simplified = GisShapePolyline::simplifyPart(line, tol);
        if (line.size() <= 2 || tol <= 0.0) {
            EXPECT_EQ(simplified.size(), line.size());
            continue;
        }
        const std::vector<bool> expected = referenceKeep(line, tol).keep;
        ASSERT_EQ(iterativeKeep(line, tol), expected) << "round " << round;
        ASSERT_TRUE(samePoints(simplified, pickKept(line, expected))) << "round " << round;
        ASSERT_TRUE(samePoints(GisShapePolygon::simplifyPart(line, tol), pickKept(line, expected)))
            << "round " << round;
    }
}

TEST(DouglasPeuckerTest, SubRangeMarksOnlyVerticesStrictlyBetween)
{
    std::mt19937_64 rng(7);
    const GisShapePart line = randomLine(rng, 60, 50.0);
    for (const auto& [start, end] :
        std::vector<std::pair<int, int>> { { 10, 40 }, { 0, 1 }, { 5, 5 }, { 20, 22 } }) {
        QList<bool> keep(line.size(), false);
        GisShapePolyline::simplifyDouglasPeucker(line, start, end, 3.0, keep);
        std::vector<bool> expected(line.size(), false);
        ReferenceSimplifier reference { line, 3.0, expected };
        reference.run(start, end, 1);
        EXPECT_EQ(std::vector<bool>(keep.begin(), keep.end()), expected) << start << ".." << end;
        // The caller owns the end flags; the walk never sets them.
        EXPECT_FALSE(keep[start]);
        EXPECT_FALSE(keep[end]);
    }
}

TEST(DouglasPeuckerTest, NanCoordinatesFollowTheComparisonRule)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const GisShapePart line { GisShapePoint(0, 0), GisShapePoint(1, nan), GisShapePoint(2, 5),
        GisShapePoint(nan, 1), GisShapePoint(4, -3), GisShapePoint(5, 0) };
    for (double tol : { 0.5, 2.0, 10.0 }) {
        EXPECT_TRUE(samePoints(
            GisShapePolyline::simplifyPart(line, tol), pickKept(line, referenceKeep(line, tol).keep)))
            << tol;
    }
}

TEST(DouglasPeuckerTest, PolygonRingsMatchTheRecursiveRuleOnTheirDistinctVertices)
{
    std::mt19937_64 rng(99);
    for (int round = 0; round < 300; ++round) {
        GisShapePart ring = randomLine(rng, 3 + round % 40, 20.0);
        const bool closed = round % 3 != 0;
        if (closed)
            ring.append(ring.first());
        GisShapePolygon polygon;
        polygon.parts().append(ring);
        const double tol = 1.0 + round % 7;

        GisShapePart prepared = ring;
        if (closed)
            prepared.removeLast();
        const std::vector<bool> keep = referenceKeep(prepared, tol).keep;
        GisShapePart expected;
        for (qsizetype i = 0; i < prepared.size(); ++i) {
            if (keep[i])
                expected.append(prepared[i]);
        }
        const auto simplified = polygon.simplify(tol);
        const auto& rings = static_cast<const GisShapePolygon&>(*simplified).parts();
        if (expected.size() < 3) {
            EXPECT_TRUE(rings.isEmpty()) << "round " << round;
            continue;
        }
        if (closed)
            expected.append(expected.first());
        ASSERT_EQ(rings.size(), 1) << "round " << round;
        ASSERT_TRUE(samePoints(rings.first(), expected)) << "round " << round;
    }
}

TEST(DouglasPeuckerTest, MillionVertexRandomWalkMatchesTheRecursiveRule)
{
    std::mt19937_64 rng(1234567);
    const GisShapePart line = randomWalk(rng, 1'000'000);
    for (double tol : { 2.0, 50.0 }) {
        ReferenceResult reference;
        // The recursive reference gets a generous stack of its own.
        runWithStack(256u << 20, [&] { reference = referenceKeep(line, tol); });
        const GisShapePart simplified = GisShapePolyline::simplifyPart(line, tol);
        EXPECT_LT(simplified.size(), line.size());
        EXPECT_TRUE(samePoints(simplified, pickKept(line, reference.keep))) << "tolerance " << tol;
        EXPECT_TRUE(iterativeKeep(line, tol) == reference.keep) << "tolerance " << tol;
    }
}

TEST(DouglasPeuckerTest, MillionVertexConvexArcKeepsEveryVertex)
{
    // Every vertex of a finely sampled arc bends away from its neighbours'
    // chord by far more than the tolerance, so all of them are kept.
    constexpr int n = 1'000'000;
    GisShapePart arc;
    arc.reserve(n);
    for (int i = 0; i < n; ++i) {
        const double angle = std::numbers::pi * i / (n - 1);
        arc.append(GisShapePoint(1e6 * std::cos(angle), 1e6 * std::sin(angle)));
    }
    const GisShapePart simplified = GisShapePolyline::simplifyPart(arc, 1e-9);
    ASSERT_EQ(simplified.size(), arc.size());
    EXPECT_EQ(simplified[n / 2].x(), arc[n / 2].x());
    ReferenceResult reference;
    runWithStack(256u << 20, [&] { reference = referenceKeep(arc, 1e-9); });
    EXPECT_TRUE(std::all_of(reference.keep.begin(), reference.keep.end(), [](bool k) { return k; }));
}

TEST(DouglasPeuckerTest, RecursionDepthOnWorkerStackRegression)
{
    // The zig-zag really forces a walk one level deeper per vertex.
    const GisShapePart small = deepZigZag(2'000);
    EXPECT_GE(referenceKeep(small, 1e-9).maxDepth, 1'990);

    // 6,000 levels do not fit a recursive walk on a small worker stack (see
    // the next test); the simplification must finish there and keep every vertex.
    const GisShapePart deep = deepZigZag(6'000);
    GisShapePart simplified;
    GisShapePart polygonRing;
    runWithStack(kSmallWorkerStack, [&] {
        simplified = GisShapePolyline::simplifyPart(deep, 1e-9);
        GisShapePolygon polygon;
        polygon.parts().append(deep);
        const auto result = polygon.simplify(1e-9);
        polygonRing = static_cast<const GisShapePolygon&>(*result).parts().value(0);
    });
    EXPECT_EQ(simplified.size(), deep.size());
    EXPECT_EQ(polygonRing.size(), deep.size());
    ReferenceResult reference;
    runWithStack(256u << 20, [&] { reference = referenceKeep(deep, 1e-9); });
    EXPECT_GE(reference.maxDepth, 5'990);
    EXPECT_TRUE(samePoints(simplified, pickKept(deep, reference.keep)));
}

TEST(DouglasPeuckerTest, RecursiveWalkOverflowsTheSmallWorkerStack)
{
    // Shows that the stack of the test above is small enough for the line to
    // matter: the recursive walk of the same line dies on it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const GisShapePart deep = deepZigZag(6'000);
    EXPECT_DEATH(runWithStack(kSmallWorkerStack, [&] { (void)referenceKeep(deep, 1e-9); }), "");
}

} // namespace
