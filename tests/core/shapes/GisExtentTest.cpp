/*
 * Pins down how an axis-aligned extent behaves at its borders: the bounds are closed, corners are
 * put in order on construction, and a NaN bound makes the extent empty. The cases run largely as
 * tables of literal inputs and expected results, with sameExtent comparing whole extents. Empty
 * extents are also used as operands of the queries and of the union, because NaN must neither
 * match nor leak into a result. Expected extents go through the same constructor as the tested
 * ones, so they are written with their corners already in order.
 */
#include "core/shapes/GisExtent.h"

#include "core/shapes/GisShapePoint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

::testing::AssertionResult sameExtent(const GisExtent& actual, const GisExtent& expected)
{
    // NaN never equals itself, so a plain == would fail the row expecting (nan, 0, nan, 5) even
    // when the result is right.
    auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    if (same(actual.xMin(), expected.xMin()) && same(actual.yMin(), expected.yMin())
        && same(actual.xMax(), expected.xMax()) && same(actual.yMax(), expected.yMax()))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
        << "got " << actual.toString().toStdString() << ", expected " << expected.toString().toStdString();
}

TEST(GisExtentTest, DefaultIsEmptyAndAnswersFalseEverywhere)
{
    const GisExtent e;
    EXPECT_TRUE(e.isEmpty());
    EXPECT_TRUE(GisExtent::empty().isEmpty());
    EXPECT_TRUE(std::isnan(e.xMin()) && std::isnan(e.yMin()) && std::isnan(e.xMax()) && std::isnan(e.yMax()));
    EXPECT_TRUE(std::isnan(e.width()));
    EXPECT_TRUE(std::isnan(e.height()));
    EXPECT_FALSE(e.intersects(e));
    // The huge extent rules out a miss for lack of reach: the answer is false because the left
    // side is empty.
    EXPECT_FALSE(e.intersects(GisExtent(-1e300, -1e300, 1e300, 1e300)));
    EXPECT_FALSE(e.contains(GisShapePoint(0, 0)));
    EXPECT_TRUE(e.inflate(5, 5).isEmpty());
    EXPECT_TRUE(e.expand(e).isEmpty());
}

// std::min and std::max return their first argument when the comparison with NaN is false. With x1
// = 0 and x2 = NaN both bounds become 0 and the extent stays usable; with x1 = NaN and x2 = 5 both
// become NaN and it is empty.
TEST(GisExtentTest, TwoCornerConstructorOrdersCornersAndFollowsMinMaxOnNan)
{
    struct Case
    {
        double x1, y1, x2, y2;
        double xMin, yMin, xMax, yMax;
        bool empty;
    };
    const Case cases[] = {
        { 5, 8, 1, 2, 1, 2, 5, 8, false },
        { 1, 2, 5, 8, 1, 2, 5, 8, false },
        { 3, 3, 3, 3, 3, 3, 3, 3, false }, // a point extent is not empty
        // A NaN in a pair gives both bounds of that axis the first corner's value.
        { 0, 0, nan, 5, 0, 0, 0, 5, false },
        { nan, 0, 5, 5, nan, 0, nan, 5, true },
        { 0, 0, 5, nan, 0, 0, 5, 0, false },
        { 0, nan, 5, 5, 0, nan, 5, nan, true },
    };
    for (const Case& c : cases) {
        const GisExtent e(c.x1, c.y1, c.x2, c.y2);
        EXPECT_TRUE(sameExtent(e, GisExtent(c.xMin, c.yMin, c.xMax, c.yMax)))
            << c.x1 << " " << c.y1 << " " << c.x2 << " " << c.y2;
        EXPECT_EQ(e.isEmpty(), c.empty);
    }
    const GisExtent e(5, 8, 1, 2);
    EXPECT_EQ(e.width(), 4);
    EXPECT_EQ(e.height(), 6);
    // NaN on one axis: that axis measures NaN, the other does not.
    const GisExtent halfNan(nan, 0, 5, 5);
    EXPECT_TRUE(std::isnan(halfNan.width()));
    EXPECT_EQ(halfNan.height(), 5);
}

TEST(GisExtentTest, IntersectsIsInclusive)
{
    struct Case
    {
        GisExtent a, b;
        bool expected;
    };
    const GisExtent unit(0, 0, 1, 1);
    const Case cases[] = {
        { unit, GisExtent(1, 0, 2, 1), true }, // shared edge
        { unit, GisExtent(1, 1, 2, 2), true }, // shared corner
        { unit, GisExtent(1.000001, 0, 2, 1), false },
        { unit, GisExtent(0, 1.000001, 1, 2), false },
        { unit, GisExtent(-1, -1, -0.000001, 2), false },
        { unit, GisExtent(0.25, 0.25, 0.75, 0.75), true }, // contained
        { unit, GisExtent(-5, -5, 5, 5), true }, // containing
        { unit, GisExtent(0.5, 0.5, 0.5, 0.5), true }, // point extent inside
        { unit, GisExtent(1, 1, 1, 1), true }, // point extent on the corner
        { unit, GisExtent(), false },
        { unit, GisExtent(nan, 0, 1, 1), false },
    };
    for (const Case& c : cases) {
        // The relation must be symmetric, so each pair is asked both ways. In each row a is the
        // unit square, so the message prints b alone.
        EXPECT_EQ(c.a.intersects(c.b), c.expected) << c.b.toString().toStdString();
        EXPECT_EQ(c.b.intersects(c.a), c.expected) << c.b.toString().toStdString();
    }
}

TEST(GisExtentTest, ExpandAndInflate)
{
    const GisExtent a(0, 0, 1, 1);
    const GisExtent b(2, -3, 4, 0.5);
    // x runs from min(0, 2) to max(1, 4) and y from min(0, -3) to max(1, 0.5), so the result takes
    // bounds from both operands and equals neither.
    EXPECT_TRUE(sameExtent(a.expand(b), GisExtent(0, -3, 4, 1)));
    EXPECT_TRUE(sameExtent(b.expand(a), GisExtent(0, -3, 4, 1)));
    // An empty operand is neutral on either side, so a union can be accumulated from an empty
    // start.
    EXPECT_TRUE(sameExtent(a.expand(GisExtent()), a));
    EXPECT_TRUE(sameExtent(GisExtent().expand(a), a));
    // An extent with one NaN is empty and counts as such in a union.
    EXPECT_TRUE(sameExtent(GisExtent(nan, 0, 9, 9).expand(a), a));

    const GisExtent ten(0, 0, 10, 10);
    EXPECT_TRUE(sameExtent(ten.inflate(1, 2), GisExtent(-1, -2, 11, 12)));
    EXPECT_TRUE(sameExtent(ten.inflate(-2, -3), GisExtent(2, 3, 8, 7)));
    // 0 + 6 = 6 and 10 - 6 = 4 cross over; putting them in order gives 4 to 6 rather than an empty
    // extent.
    EXPECT_TRUE(sameExtent(ten.inflate(-6, -6), GisExtent(4, 4, 6, 6))); // past the middle: re-ordered
    EXPECT_TRUE(sameExtent(ten, GisExtent(0, 0, 10, 10))); // the original is untouched
}

TEST(GisExtentTest, ContainsPointOnEveryEdgeAndCorner)
{
    // Unequal sides expose swapped axes: (10, 2) is inside, while (2, 10) would not be.
    const GisExtent e(0, 0, 10, 5);
    struct Case
    {
        double x, y;
        bool expected;
    };
    const Case cases[] = {
        { 5, 2, true },
        { 0, 0, true },
        { 10, 5, true },
        { 0, 5, true },
        { 10, 0, true },
        { 5, 0, true },
        { 5, 5, true },
        { 0, 2, true },
        { 10, 2, true },
        { -1e-9, 2, false },
        { 5, 5.1, false },
        { nan, 2, false },
        { 5, nan, false },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(e.contains(GisShapePoint(c.x, c.y)), c.expected) << c.x << ", " << c.y;
        EXPECT_EQ(e.contains(c.x, c.y), c.expected) << c.x << ", " << c.y;
    }
    EXPECT_FALSE(GisExtent().contains(GisShapePoint(0, 0)));
}

TEST(GisExtentTest, CenterAndText)
{
    const GisShapePoint c = GisExtent(2, 4, 6, 10).center();
    EXPECT_EQ(c.x(), 4);
    EXPECT_EQ(c.y(), 7);
    EXPECT_EQ(c.id(), 0);
    EXPECT_TRUE(c.attributes().isEmpty());
    // The order is xMin, yMin, xMax, yMax with six significant digits: 1234567 becomes
    // 1.23457e+06, so the text cannot restore the exact bounds.
    EXPECT_EQ(GisExtent(0.1, -0.000012345, 1234567, 2).toString(),
        QStringLiteral("0.1, -1.2345e-05, 1.23457e+06, 2"));
    EXPECT_EQ(GisExtent(0, 0, 1000000, 0.5).toString(), QStringLiteral("0, 0, 1e+06, 0.5"));
}

} // namespace
