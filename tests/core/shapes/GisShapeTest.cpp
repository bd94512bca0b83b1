/*
 * Checks the shape classes from their shared defaults up to the geometry of points, polylines and
 * polygons: reading text, extents, hit tests, simplification, centroids and label points. Small
 * builders turn coordinate lists into parts and shapes, and samePart and isPoint compare the
 * results by coordinates. Whether a ring repeats its first vertex runs through the polygon tests,
 * since containment treats open and closed rings alike while boundary distance, and with it the
 * label position, does not. The expected numbers are chosen so that they can be worked out by
 * hand.
 */
#include "core/shapes/GisShape.h"

#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"
#include "support/BareShape.h"
#include "support/RuntimeErrorText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

using namespace Quillmere::Core::Shapes;
using Quillmere::Tests::BareShape;
using Quillmere::Tests::runtimeErrorText;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// The distance expected from a polygon that has no boundary segment to measure against.
constexpr double maxDouble = std::numeric_limits<double>::max();

// Vertices are stored exactly as listed and a ring is not closed here. A test that needs a closed
// ring must repeat the first vertex itself.
GisShapePart part(std::initializer_list<std::pair<double, double>> coordinates)
{
    GisShapePart p;
    for (const auto& [x, y] : coordinates)
        p.append(GisShapePoint(x, y));
    return p;
}

// Parts are appended unchecked, so empty and one-vertex parts reach the shape and can be used to
// test how it deals with them.
GisShapePolyline polyline(std::initializer_list<GisShapePart> parts)
{
    GisShapePolyline line;
    for (const GisShapePart& p : parts)
        line.parts().append(p);
    return line;
}

GisShapePolygon polygon(std::initializer_list<GisShapePart> rings)
{
    GisShapePolygon shape;
    for (const GisShapePart& r : rings)
        shape.parts().append(r);
    return shape;
}

::testing::AssertionResult samePart(const GisShapePart& actual, const GisShapePart& expected)
{
    // Sizes are compared first so that the loop below can index both parts. Coordinates must match
    // exactly, and a NaN coordinate never matches, not even another NaN.
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << "size " << actual.size() << " vs " << expected.size();
    for (qsizetype i = 0; i < actual.size(); ++i) {
        if (actual[i].x() != expected[i].x() || actual[i].y() != expected[i].y())
            return ::testing::AssertionFailure()
                << "vertex " << i << ": " << actual[i].x() << " " << actual[i].y();
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult isPoint(const GisShapePoint& p, double x, double y, double tolerance = 0.0)
{
    // With the default tolerance of 0 the match is exact. A NaN coordinate fails both comparisons,
    // so empty points have to be checked with isEmpty() instead.
    if (std::abs(p.x() - x) <= tolerance && std::abs(p.y() - y) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
        << "got (" << p.x() << ", " << p.y() << "), expected (" << x << ", " << y << ")";
}

TEST(GisShapeTest, BaseDefaultsAndConversionsThrowFixedTexts)
{
    BareShape shape;
    EXPECT_EQ(shape.id(), 0);
    EXPECT_EQ(shape.shapeType(), GisShapeType::None);
    EXPECT_EQ(shape.clone(), nullptr);
    EXPECT_EQ(shape.simplify(1.0), nullptr);
    // The two extents together show that the default really looks at the position: one is met, the
    // other, starting half a unit further on, is missed.
    EXPECT_TRUE(shape.intersects(GisExtent(1, 1, 2, 2)));
    EXPECT_FALSE(shape.intersects(GisExtent(1.5, 1.5, 2, 2)));
    // The full text is compared, so rewording a message breaks this test. The result is cast to
    // void because the exception is all that counts.
    EXPECT_EQ(runtimeErrorText([&] { (void)shape.toWkb(); }),
        "WKB serialization is not implemented for this shape type.");
    EXPECT_EQ(runtimeErrorText([&] { shape.fromWkb(QByteArray("x")); }),
        "WKB deserialization is not implemented for this shape type.");
    EXPECT_EQ(runtimeErrorText([&] { (void)shape.toGeoJson(); }),
        "GeoJSON serialization is not implemented for this shape type.");
    EXPECT_EQ(runtimeErrorText([&] { shape.fromGeoJson(QStringLiteral("{}")); }),
        "GeoJSON deserialization is not implemented for this shape type.");
}

TEST(GisShapeTest, CopyAttributesToMergesAndTakesTheId)
{
    GisShapePoint source(1, 2);
    source.setId(42);
    source.attributes().insert(QStringLiteral("b"), 2);
    source.attributes().insert(QStringLiteral("c"), QStringLiteral("three"));
    GisShapePolyline target;
    target.setId(7);
    target.attributes().insert(QStringLiteral("a"), 1);
    target.attributes().insert(QStringLiteral("b"), 99);
    // The source wins on a shared key and the target keeps what the source lacks: b goes from 99
    // to 2, a stays, c is added, which makes 3 entries. The id is overwritten too, from 7 to 42,
    // but the shape type is not.
    source.copyAttributesTo(target);
    EXPECT_EQ(target.id(), 42);
    EXPECT_EQ(target.shapeType(), GisShapeType::Polyline);
    EXPECT_EQ(target.attributes().size(), 3);
    EXPECT_EQ(target.attributes().value(QStringLiteral("a")).toInt(), 1);
    EXPECT_EQ(target.attributes().value(QStringLiteral("b")).toInt(), 2);
    EXPECT_EQ(target.attributes().value(QStringLiteral("c")).toString(), QStringLiteral("three"));
}

TEST(GisShapeTest, PointBasics)
{
    const GisShapePoint empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.shapeType(), GisShapeType::Point);
    EXPECT_EQ(empty.toWkt(), QStringLiteral("POINT EMPTY"));
    EXPECT_TRUE(empty.extent().isEmpty());
    EXPECT_TRUE(GisShapePoint(nan, 1).isEmpty());
    EXPECT_TRUE(GisShapePoint(1, nan).isEmpty());

    const GisShapePoint p(3, -4);
    const GisExtent e = p.extent();
    // A point's extent is padded by 1e-9 on each side, which gives 2e-9 across. Doubles near 3 and
    // 4 are spaced roughly 4e-16 to 9e-16 apart, so the difference is rounded and needs the 1e-15
    // allowance.
    EXPECT_NEAR(e.width(), 2e-9, 1e-15);
    EXPECT_NEAR(e.height(), 2e-9, 1e-15);
    EXPECT_TRUE(p.intersects(GisExtent(3, -4, 5, 5))); // touches the point
    EXPECT_TRUE(p.intersects(GisExtent(0, -10, 3, -4))); // touches from the other side
    // The gap of 0.001 is a million times the padding, so the padding cannot bridge it.
    EXPECT_FALSE(p.intersects(GisExtent(3.001, -4, 5, 5)));
    // A point has nothing to simplify and gives null rather than a copy, so callers must test the
    // result before using it.
    EXPECT_EQ(p.simplify(1.0), nullptr);
    EXPECT_EQ(p.toWkt(), QStringLiteral("POINT (3 -4)"));
}

TEST(GisShapeTest, PointContainsWithinTolerance)
{
    struct Case
    {
        GisShapePoint other;
        double tolerance;
        bool expected;
    };
    // The 3-4-5 triangle makes the distance exact, so the first two rows show that the limit
    // itself still matches. A NaN coordinate or tolerance matches nothing, however large the other
    // value is.
    const Case cases[] = {
        { GisShapePoint(3, 4), 5.0, true }, // distance exactly 5
        { GisShapePoint(3, 4), 4.99, false },
        { GisShapePoint(0, 0), 0.0, true },
        { GisShapePoint(0, 0), -1.0, false }, // a negative tolerance never matches
        { GisShapePoint(nan, 0), 1e300, false },
        { GisShapePoint(0, 0), nan, false },
    };
    const GisShapePoint origin(0, 0);
    for (const Case& c : cases)
        EXPECT_EQ(origin.contains(c.other, c.tolerance), c.expected) << c.other.x() << " tol " << c.tolerance;
    // An empty point is near nothing, even with a tolerance that would cover any ordinary
    // coordinate.
    EXPECT_FALSE(GisShapePoint().contains(GisShapePoint(0, 0), 1e300));
}

TEST(GisShapeTest, PointCloneResetsTypeAndKeepsIdAndAttributes)
{
    GisShapePoint p(1, 2);
    p.setShapeType(GisShapeType::PointZ);
    p.setId(5);
    p.attributes().insert(QStringLiteral("name"), QStringLiteral("x"));
    const auto copy = p.clone();
    ASSERT_NE(copy, nullptr);
    // The clone goes back to the plain type although the source was set to PointZ; a caller that
    // needs the code must set it again.
    EXPECT_EQ(copy->shapeType(), GisShapeType::Point);
    EXPECT_EQ(copy->id(), 5);
    EXPECT_EQ(copy->attributes().value(QStringLiteral("name")).toString(), QStringLiteral("x"));
    // Casting to a reference throws std::bad_cast on a wrong dynamic type, which fails the test
    // instead of yielding a null pointer.
    const auto& point = dynamic_cast<const GisShapePoint&>(*copy);
    EXPECT_TRUE(isPoint(point, 1, 2));
}

TEST(GisShapeTest, FromWktReplacesOnlyTheGeometryAndKeepsItOnFailure)
{
    GisShapePoint p(7, 8);
    p.setId(3);
    p.attributes().insert(QStringLiteral("k"), 1);
    p.setShapeType(GisShapeType::PointZ);
    // An empty point's own text cannot be read back.
    EXPECT_THROW(p.fromWkt(GisShapePoint().toWkt()), std::runtime_error);
    // The failed read must leave both the coordinates and the type code as they were, so a caller
    // can catch the error and go on using the shape.
    EXPECT_TRUE(isPoint(p, 7, 8));
    EXPECT_EQ(p.shapeType(), GisShapeType::PointZ);
    p.fromWkt(QStringLiteral("POINT (1 2)"));
    EXPECT_TRUE(isPoint(p, 1, 2));
    // A successful read resets the type code from PointZ to Point, while id and attributes stay
    // with the shape.
    EXPECT_EQ(p.shapeType(), GisShapeType::Point);
    EXPECT_EQ(p.id(), 3);
    EXPECT_EQ(p.attributes().size(), 1);

    GisShapePolyline line = polyline({ part({ { 0, 0 }, { 1, 1 } }) });
    line.setId(9);
    // The bad number comes after a readable first vertex, so a reader that filled the shape as it
    // went along would leave traces here.
    EXPECT_THROW(line.fromWkt(QStringLiteral("LINESTRING (0 0, 1 x)")), std::runtime_error);
    EXPECT_TRUE(samePart(line.parts().value(0), part({ { 0, 0 }, { 1, 1 } })));
    // Leading blanks, a lower-case keyword and a missing space before the bracket are all
    // accepted, and each bracketed group becomes a part.
    line.fromWkt(QStringLiteral("  multilinestring((0 0,1 1),(2 2,3 3))"));
    ASSERT_EQ(line.parts().size(), 2);
    EXPECT_TRUE(samePart(line.parts()[1], part({ { 2, 2 }, { 3, 3 } })));
    line.fromWkt(QStringLiteral("LINESTRING (5 5, 6 6, 7 7)"));
    // One part, not three: a read replaces the earlier parts instead of adding to them.
    ASSERT_EQ(line.parts().size(), 1);
    EXPECT_EQ(line.id(), 9);

    GisShapePolygon shape = polygon({ part({ { 0, 0 }, { 1, 0 }, { 1, 1 } }) });
    EXPECT_THROW(shape.fromWkt(QStringLiteral("POLYGON ((0 0, 1 0, 1 x, 0 0))")), std::runtime_error);
    EXPECT_EQ(shape.parts().size(), 1);
    // No keyword check: any text with ring groups is read as rings.
    shape.fromWkt(QStringLiteral("LINESTRING ((0 0, 2 0, 2 2), (5 5, 6 5, 6 6))"));
    EXPECT_EQ(shape.parts().size(), 2);
    EXPECT_EQ(shape.shapeType(), GisShapeType::Polygon);
}

TEST(GisShapeTest, MultiPartEmptinessAndExtent)
{
    const GisShapePolyline noParts;
    EXPECT_TRUE(noParts.isEmpty());
    EXPECT_TRUE(noParts.extent().isEmpty());
    EXPECT_EQ(noParts.toWkt(), QStringLiteral("LINESTRING EMPTY"));

    const GisShapePolyline oneVertex = polyline({ part({ { 2, 3 } }) });
    EXPECT_TRUE(oneVertex.isEmpty());
    EXPECT_EQ(oneVertex.toWkt(), QStringLiteral("LINESTRING EMPTY"));
    // Emptiness and extent follow different rules. A single vertex makes no line, so the polyline
    // is empty, yet the vertex still has a place and gives an extent.
    EXPECT_FALSE(oneVertex.extent().isEmpty());
    EXPECT_EQ(oneVertex.extent().xMin(), 2);
    EXPECT_EQ(oneVertex.extent().yMax(), 3);
    // Containment measures against segments and one vertex forms none, so even a tolerance of 100
    // finds nothing at the vertex itself.
    EXPECT_FALSE(oneVertex.contains(GisShapePoint(2, 3), 100));

    const GisShapePolygon twoVertexRing = polygon({ part({ { 0, 0 }, { 4, 4 } }) });
    // Having a ring is enough for a polygon not to be empty, even if the ring has too few vertices
    // to enclose anything. Do not take a false isEmpty() to mean there is an area.
    EXPECT_FALSE(twoVertexRing.isEmpty());
    EXPECT_FALSE(twoVertexRing.extent().isEmpty());
    EXPECT_FALSE(twoVertexRing.contains(GisShapePoint(2, 2), 1));
    EXPECT_TRUE(polygon({}).isEmpty());
    EXPECT_EQ(polygon({}).toWkt(), QStringLiteral("POLYGON EMPTY"));

    // NaN coordinates are skipped; parts of any length count.
    const GisShapePolyline mixed = polyline({ part({ { nan, 50 }, { 1, nan } }), part({ { -3, 2 } }) });
    const GisExtent e = mixed.extent();
    // Each axis gathers its values independently: x from 1 and -3, y from 50 and 2. The vertex
    // (nan, 50) still supplies yMax although its x is unusable.
    EXPECT_EQ(e.xMin(), -3);
    EXPECT_EQ(e.xMax(), 1);
    EXPECT_EQ(e.yMin(), 2);
    EXPECT_EQ(e.yMax(), 50);
    // Infinite coordinates are skipped as NaN ones are, each axis on its own;
    // a shape with no finite coordinate on an axis has no extent (before,
    // the bounds of a shape of NaN stayed at their start values, and a ring
    // with a vertex at infinity stretched over the whole plane).
    const double inf = std::numeric_limits<double>::infinity();
    // In the ring through infinity the finite x values are all 12 and the finite y values are 12
    // and 14, which leaves an extent of zero width and height 2. That is not empty, whereas a
    // shape lacking finite values on just one axis is.
    const struct
    {
        const char* name;
        GisExtent extent;
        double xMin, yMin, xMax, yMax;
        bool empty;
    } extents[] = {
        { "line with one end at infinity", polyline({ part({ { 0, 0 }, { 20, 30 }, { inf, 10 } }) }).extent(),
            0, 0, 20, 30, false },
        { "ring through infinity",
            polygon(
                { part({ { 12, 12 }, { inf, 12 }, { inf, -inf }, { -inf, inf }, { 12, 14 }, { 12, 12 } }) })
                .extent(),
            12, 12, 12, 14, false },
        { "only NaN", polyline({ part({ { nan, nan } }) }).extent(), 0, 0, 0, 0, true },
        { "only infinities", polygon({ part({ { inf, -inf }, { -inf, inf }, { inf, inf } }) }).extent(), 0, 0,
            0, 0, true },
        { "no finite y", polyline({ part({ { 1, inf }, { 2, nan } }) }).extent(), 0, 0, 0, 0, true },
        { "point at infinity", GisShapePoint(inf, 3).extent(), 0, 0, 0, 0, true },
    };
    for (const auto& row : extents) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.extent.isEmpty(), row.empty);
        // The zeros in the empty rows are fillers; the bounds of an empty extent are NaN and would
        // never equal them.
        if (row.empty)
            continue;
        EXPECT_EQ(row.extent.xMin(), row.xMin);
        EXPECT_EQ(row.extent.yMin(), row.yMin);
        EXPECT_EQ(row.extent.xMax(), row.xMax);
        EXPECT_EQ(row.extent.yMax(), row.yMax);
    }

    GisShapePolyline coded = polyline({ part({ { 0, 0 }, { 1, 1 } }) });
    coded.setShapeType(GisShapeType::PolylineZ);
    EXPECT_EQ(coded.shapeType(), GisShapeType::PolylineZ);
    // The Z code is a label on the shape: the hit test works on x and y as before.
    EXPECT_TRUE(coded.contains(GisShapePoint(0.5, 0.5), 0));
}

TEST(GisShapeTest, DistancePointToSegment)
{
    struct Case
    {
        GisShapePoint p, a, b;
        double expected;
    };
    // The nearest point is clamped to the segment. For (-3, 4) it is the end (0, 0), giving sqrt(9
    // + 16) = 5 rather than the 4 to the endless line. A segment of zero length is measured as a
    // point, which also avoids dividing by its length.
    const Case cases[] = {
        { GisShapePoint(5, 3), GisShapePoint(0, 0), GisShapePoint(10, 0), 3 },
        { GisShapePoint(-3, 4), GisShapePoint(0, 0), GisShapePoint(10, 0), 5 }, // before a: to a
        { GisShapePoint(13, -4), GisShapePoint(0, 0), GisShapePoint(10, 0), 5 }, // beyond b: to b
        { GisShapePoint(4, 5), GisShapePoint(1, 1), GisShapePoint(1, 1), 5 }, // degenerate segment
        { GisShapePoint(1, 1), GisShapePoint(0, 0), GisShapePoint(2, 2), 0 },
    };
    for (const Case& c : cases) {
        // The function can be called through both classes, and the two must agree.
        EXPECT_DOUBLE_EQ(GisShapePolyline::distancePointToSegment(c.p, c.a, c.b), c.expected);
        EXPECT_DOUBLE_EQ(GisShapePolygon::distancePointToSegment(c.p, c.a, c.b), c.expected);
    }
}

TEST(GisShapeTest, PolylineContainsWithinToleranceOfSomeSegment)
{
    // The parts leave a gap from (10, 0) to (20, 0) that must not be bridged. The point (12, 0)
    // lies in it, 2 from the first part, so a tolerance of 1.9 misses; a joined line would pass
    // right through the point.
    const GisShapePolyline line
        = polyline({ part({ { 0, 0 }, { 10, 0 } }), part({ { 20, 0 }, { 20, 10 } }) });
    struct Case
    {
        double x, y, tolerance;
        bool expected;
    };
    // The limit is inclusive, so a point on the line matches at tolerance 0. A negative tolerance
    // matches nothing, even there.
    const Case cases[] = {
        { 5, 0.5, 0.5, true },
        { 5, 0.5, 0.4, false },
        { 12, 0, 2, true },
        { 12, 0, 1.9, false },
        { 21, 5, 1, true },
        { 20, 11, 1, true },
        { 15, 5, 4.9, false },
        { 5, 0, -0.1, false },
        { 5, 0, 0, true },
    };
    for (const Case& c : cases)
        EXPECT_EQ(line.contains(GisShapePoint(c.x, c.y), c.tolerance), c.expected) << c.x << ", " << c.y;
}

// The square (0,0)-(10,10) with a square hole (4,4)-(6,6); the even-odd
// crossing rule counts the left and bottom edges in and the right and top
// edges out, and does not subtract the hole.
TEST(GisShapeTest, PolygonContainsIgnoresToleranceAndHoles)
{
    const GisShapePart outer = part({ { 0, 0 }, { 10, 0 }, { 10, 10 }, { 0, 10 } });
    const GisShapePart hole = part({ { 4, 4 }, { 6, 4 }, { 6, 6 }, { 4, 6 } });
    GisShapePart closedOuter = outer;
    closedOuter.append(outer.first());
    struct Case
    {
        double x, y, tolerance;
        bool expected;
    };
    const Case cases[] = {
        { 5, 5, 0, true }, // inside the hole, still contained
        { 4, 5, 0, true }, // on the hole's edge
        { 2, 8, 0, true },
        { 0, 5, 0, true },
        { 5, 0, 0, true },
        { 0, 0, 0, true },
        { 10, 5, 0, false },
        { 5, 10, 0, false },
        { 10, 10, 0, false },
        { 10.1, 5, 1, false }, // the tolerance is not used
        { -0.1, 5, 100, false },
        { nan, 5, 0, false },
    };
    // Containment closes the ring by itself, so the repeated first vertex adds a side of zero
    // length and changes no answer.
    for (const GisShapePart& ring : { outer, closedOuter }) {
        const GisShapePolygon shape = polygon({ ring, hole });
        for (const Case& c : cases) {
            EXPECT_EQ(shape.contains(GisShapePoint(c.x, c.y), c.tolerance), c.expected)
                << c.x << ", " << c.y << " ring of " << ring.size();
        }
    }
    // Any ring counts: a point only in a later ring is contained.
    const GisShapePolygon members = polygon(
        { part({ { 0, 0 }, { 1, 0 }, { 1, 1 } }), part({ { 5, 5 }, { 8, 5 }, { 8, 8 }, { 5, 8 } }) });
    // The extent over both rings is (0,0)-(8,8), so (3, 3) shows that passing an extent check is
    // not enough and the rings themselves decide.
    EXPECT_TRUE(members.contains(GisShapePoint(6, 6), 0));
    EXPECT_FALSE(members.contains(GisShapePoint(3, 3), 0)); // in the extent, in no ring
    // Two vertices enclose no area, so such a ring contains nothing.
    EXPECT_FALSE(GisShapePolygon::pointInPolygon(GisShapePoint(0.5, 0.1), part({ { 0, 0 }, { 1, 0 } })));
}

TEST(GisShapeTest, PolylineSimplification)
{
    const GisShapePart bump = part({ { 0, 0 }, { 5, 1 }, { 10, 0 } });
    struct Case
    {
        double tolerance;
        qsizetype expectedVertices;
    };
    // The middle vertex lies exactly 1 from the chord: kept only when strictly farther.
    const Case cases[] = { { 1.0, 2 }, { 0.99, 3 }, { 0.0, 3 }, { -5.0, 3 } };
    for (const Case& c : cases) {
        EXPECT_EQ(GisShapePolyline::simplifyPart(bump, c.tolerance).size(), c.expectedVertices)
            << c.tolerance;
    }

    // The four parts cover a part that shrinks, two that are too short to be lines, and one
    // already at the two-vertex minimum, which has to survive.
    GisShapePolyline line = polyline({ bump, part({ { 3, 3 } }), part({}), part({ { 0, 0 }, { 1, 1 } }) });
    line.setId(11);
    line.setShapeType(GisShapeType::PolylineZ);
    line.attributes().insert(QStringLiteral("k"), 1);
    const auto simplified = line.simplify(1.0);
    const auto& result = dynamic_cast<const GisShapePolyline&>(*simplified);
    ASSERT_EQ(result.parts().size(), 2); // the one- and zero-vertex parts drop
    EXPECT_TRUE(samePart(result.parts()[0], part({ { 0, 0 }, { 10, 0 } })));
    EXPECT_EQ(result.id(), 11);
    // Simplifying resets PolylineZ to the plain type, as cloning does, while id and attributes are
    // carried over.
    EXPECT_EQ(result.shapeType(), GisShapeType::Polyline);
    EXPECT_EQ(result.attributes().size(), 1);

    // Tolerance 0: a copy without the short parts; clone keeps every part.
    EXPECT_EQ(dynamic_cast<const GisShapePolyline&>(*line.simplify(0)).parts().size(), 2);
    EXPECT_EQ(dynamic_cast<const GisShapePolyline&>(*line.clone()).parts().size(), 4);
    EXPECT_EQ(line.clone()->shapeType(), GisShapeType::Polyline);
    // When no part survives, the result is still a shape, with zero parts, and not the null that a
    // point returns.
    EXPECT_EQ(
        dynamic_cast<const GisShapePolyline&>(*polyline({ part({ { 1, 1 } }) }).simplify(1)).parts().size(),
        0);
}

TEST(GisShapeTest, PolygonSimplificationOfRings)
{
    const GisShapePart closedSquare = part({ { 0, 0 }, { 10, 0 }, { 10, 10 }, { 0, 10 }, { 0, 0 } });
    struct Case
    {
        GisShapePart ring;
        double tolerance;
        GisShapePart expected; // empty: the ring is dropped
    };
    // Closed square, tolerance 8: (10,0) and (10,10) both lie 10 from the chord, and the first of
    // them is kept. (10,10) is then 10 / sqrt(2), about 7.07, from the new chord (10,0)-(0,10) and
    // is dropped. Three distinct vertices remain and the ring is closed again. At tolerance 10
    // neither vertex is strictly farther than the limit, so two remain and the whole ring goes.
    // The minimum of three distinct vertices holds at tolerance 0 as well.
    const Case cases[] = {
        // The chord runs from the first to the last distinct vertex (0,0)-(0,10).
        { closedSquare, 8, part({ { 0, 0 }, { 10, 0 }, { 0, 10 }, { 0, 0 } }) }, { closedSquare, 10, {} },
        { closedSquare, 0, closedSquare },
        { part({ { 0, 0 }, { 10, 0 }, { 5, 5 } }), 0,
            part({ { 0, 0 }, { 10, 0 }, { 5, 5 } }) }, // open, three
        { part({ { 0, 0 }, { 10, 0 }, { 0, 0 } }), 0, {} }, // closed, two distinct vertices
        { part({ { 0, 0 }, { 10, 0 } }), 0, {} }, // two vertices: dropped
        { part({ { 0, 0 }, { 10, 0 }, { 10, 10 }, { 0, 10 } }), 8,
            part({ { 0, 0 }, { 10, 0 }, { 0, 10 } }) }, // open: not re-closed
    };
    for (const Case& c : cases) {
        GisShapePolygon shape = polygon({ c.ring });
        shape.setId(4);
        const auto simplified = shape.simplify(c.tolerance);
        const auto& result = dynamic_cast<const GisShapePolygon&>(*simplified);
        EXPECT_EQ(result.id(), 4);
        // A dropped ring leaves a polygon without parts that still has its id, so callers should
        // check for parts before using the result.
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(result.parts().isEmpty()) << "tolerance " << c.tolerance;
        } else {
            // This must stop the test on failure, because the next line indexes the first part.
            ASSERT_EQ(result.parts().size(), 1) << "tolerance " << c.tolerance;
            EXPECT_TRUE(samePart(result.parts()[0], c.expected)) << "tolerance " << c.tolerance;
        }
    }
}

// A U whose notch holds the area centroid (5, 4.41667): the label falls back
// to the best grid candidate.
GisShapePart uShape(bool closed)
{
    // The full square has area 100 and the notch 4 x 7 = 28, leaving 72. The moment in y is 100 x
    // 5 - 28 x 6.5 = 318, so the centroid lies at y = 318 / 72, above the notch floor at 3.
    GisShapePart ring
        = part({ { 0, 0 }, { 10, 0 }, { 10, 10 }, { 7, 10 }, { 7, 3 }, { 3, 3 }, { 3, 10 }, { 0, 10 } });
    // The repeated vertex stores the left side as a segment. The area is the same either way, but
    // the distance to the boundary is not.
    if (closed)
        ring.append(ring.first());
    return ring;
}

TEST(GisShapeTest, CentroidsAndLabelPoints)
{
    const GisShapePart square = part({ { 0, 0 }, { 10, 0 }, { 10, 10 }, { 0, 10 } });
    GisShapePart closedSquare = square;
    closedSquare.append(square.first());
    const GisShapePart offCentreHole = part({ { 6, 6 }, { 9, 6 }, { 9, 9 }, { 6, 9 } });
    const GisShapePart collinear = part({ { 0, 0 }, { 1, 1 }, { 2, 2 }, { 6, 6 } });

    struct Case
    {
        const char* name;
        GisShapePolygon shape;
        double centroidX, centroidY;
        double labelX, labelY;
    };
    // In the closed U the label (2, 2) is 2 from the left and bottom sides and sqrt(2) from the
    // notch corner (3, 3). In the open U the left side is not stored, so (0, 3) counts as 3 from
    // the nearest boundary, the bottom and the notch wall at x = 3, and beats it. It is still
    // contained because left edges count as inside.
    const Case cases[] = {
        { "open square", polygon({ square }), 5, 5, 5, 5 },
        { "closed square", polygon({ closedSquare }), 5, 5, 5, 5 },
        // Holes are not subtracted: the first ring alone gives the centroid.
        { "square with hole", polygon({ square, offCentreHole }), 5, 5, 5, 5 },
        // A centroid inside a hole still counts as contained.
        { "centred hole", polygon({ square, part({ { 4, 4 }, { 6, 4 }, { 6, 6 }, { 4, 6 } }) }), 5, 5, 5, 5 },
        // A degenerate first ring is passed over for the next one.
        { "degenerate first ring", polygon({ collinear, offCentreHole }), 7.5, 7.5, 7.5, 7.5 },
        { "closed U", polygon({ uShape(true) }), 5, 318.0 / 72.0, 2, 2 },
        // Open ring: its closing edge (the left side) is no boundary for the
        // distance, so a candidate on that side wins.
        { "open U", polygon({ uShape(false) }), 5, 318.0 / 72.0, 0, 3 },
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(isPoint(c.shape.centroid(), c.centroidX, c.centroidY, 1e-12)) << c.name;
        EXPECT_TRUE(isPoint(c.shape.labelPoint(), c.labelX, c.labelY, 1e-12)) << c.name;
        // Wherever the label came from, it has to pass the polygon's own hit test, which ignores
        // holes; a label may therefore sit inside one.
        EXPECT_TRUE(c.shape.contains(c.shape.labelPoint(), 0)) << c.name;
    }
    // The U's centroid is in the notch, outside the polygon.
    EXPECT_FALSE(polygon({ uShape(true) }).contains(polygon({ uShape(true) }).centroid(), 0));

    // All vertices on one line: the mean of every vertex, counted as stored.
    EXPECT_TRUE(isPoint(polygon({ collinear }).centroid(), 2.25, 2.25, 1e-12));
    const GisShapePolygon closedLine
        = polygon({ part({ { 0, 0 }, { 3, 0 }, { 0, 0 } }), part({ { 9, 9 } }) });
    // The mean takes in all rings and counts the closing vertex again: x = (0 + 3 + 0 + 9) / 4 = 3
    // and y = 9 / 4 = 2.25.
    EXPECT_TRUE(isPoint(closedLine.centroid(), 3.0, 2.25, 1e-12));
    const GisShapePoint fresh = polygon({ square }).centroid();
    EXPECT_EQ(fresh.id(), 0);
    EXPECT_EQ(fresh.shapeType(), GisShapeType::Point);
    // The static function reports a ring without area as an empty point. Trying the next ring and
    // falling back to the vertex mean is left to centroid(), which gives (2.25, 2.25) for this
    // same ring.
    EXPECT_TRUE(GisShapePolygon::calculatePolygonCentroid(collinear).isEmpty());
    EXPECT_TRUE(GisShapePolygon::calculatePolygonCentroid({}).isEmpty());
}

TEST(GisShapeTest, PolygonWithoutRingsHasNoCentroidOrLabel)
{
    const GisShapePolygon none;
    EXPECT_TRUE(none.centroid().isEmpty());
    EXPECT_TRUE(none.findInteriorPoint().isEmpty());
    EXPECT_TRUE(none.labelPoint().isEmpty());
    // With nothing to measure, the distance is the largest double, not NaN or a negative number,
    // so it would win any search for the greatest distance.
    EXPECT_EQ(none.distanceToBoundary(GisShapePoint(0, 0)), maxDouble);
    // A line-like ring: no candidate is inside, the label is the vertex mean.
    const GisShapePolygon flat = polygon({ part({ { 0, 0 }, { 4, 0 }, { 8, 0 } }) });
    EXPECT_TRUE(flat.findInteriorPoint().isEmpty());
    // (0 + 4 + 8) / 3 = 4. An empty result from findInteriorPoint() therefore does not mean an
    // empty label, and this label is not inside any area.
    EXPECT_TRUE(isPoint(flat.labelPoint(), 4, 0));
}

TEST(GisShapeTest, DistanceToBoundaryUsesStoredSegmentsOnly)
{
    const GisShapePart open = part({ { 0, 0 }, { 10, 0 }, { 10, 10 }, { 0, 10 } });
    GisShapePart closed = open;
    closed.append(open.first());
    // Without a stored left side the nearest segments to (1, 5) are the bottom and the top, both 5
    // away. Closing the ring brings in the left side at distance 1.
    EXPECT_DOUBLE_EQ(polygon({ open }).distanceToBoundary(GisShapePoint(1, 5)), 5);
    EXPECT_DOUBLE_EQ(polygon({ closed }).distanceToBoundary(GisShapePoint(1, 5)), 1);
    // Segments of all rings count here: the hole's sides are 1 away and the outer ones 5. Holes
    // thus limit the distance although containment ignores them.
    EXPECT_DOUBLE_EQ(polygon({ closed, part({ { 4, 4 }, { 6, 4 }, { 6, 6 }, { 4, 6 }, { 4, 4 } }) })
                         .distanceToBoundary(GisShapePoint(5, 5)),
        1);
}

} // namespace
