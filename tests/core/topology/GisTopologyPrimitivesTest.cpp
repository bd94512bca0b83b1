/*
 * Exercises the geometric helpers of GisTopology, mostly static ones that take their tolerance as
 * an argument, and the small state an engine object holds: its tolerance, a flag and a busy
 * callback. Most tests walk a local table whose rows pair an input with the expected answer, while
 * the segment rows feed a parameterised suite, so each of them runs as its own test. Coordinate
 * lists become parts and shapes on the way in, and results become lists again to be compared.
 * Rings are compared point by point, so a different start corner, direction or closing point fails
 * as surely as a wrong coordinate.
 */
#include "TopologyTestShapes.h"
#include "core/topology/GisTopology.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

using namespace Quillmere::Tests::Topology;
using Quillmere::Core::Shapes::GisShapeType;
using Quillmere::Core::Topology::GisTopology;

// As a coordinate it makes a point count as empty: the clean-up and vertex rows below expect such
// points to be skipped.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// As a tolerance it admits any finite distance, so a false answer with it can come only from the
// NaN or empty point in that row.
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(GisTopologyEngine, ToleranceStoresZeroForNonPositiveAndNaN)
{
    GisTopology engine;
    EXPECT_EQ(engine.Tolerance(), 1e-9);
    const struct
    {
        double value;
        double stored;
    } rows[] = { { -5, 0 }, { nan, 0 }, { 0, 0 }, { 0.5, 0.5 }, { -inf, 0 }, { inf, inf } };
    // One engine serves all rows, so a setter that merely ignored unusable values would fail: -5
    // must replace the initial 1e-9, and -inf must replace the 0.5 of the row before it.
    for (const auto& row : rows) {
        engine.SetTolerance(row.value);
        EXPECT_EQ(engine.Tolerance(), row.stored) << row.value;
    }
    EXPECT_FALSE(engine.ForceShapeFixing());
    engine.SetForceShapeFixing(true);
    EXPECT_TRUE(engine.ForceShapeFixing());
}

TEST(GisTopologyEngine, BusyCallbackAnswersAndCanBeRemoved)
{
    GisTopology engine;
    // With no callback installed the answer is true, so callers need not check for one first.
    EXPECT_TRUE(engine.reportBusy(1, 3));
    std::vector<std::pair<int, int>> calls;
    // The callback's own result must come back through reportBusy: 1 < 2 gives true and 2 < 2
    // gives false. The lambda holds a reference to calls, which therefore has to outlive its use.
    engine.SetBusyCallback([&calls](int current, int total) {
        calls.emplace_back(current, total);
        return current < 2;
    });
    EXPECT_TRUE(engine.reportBusy(1, 3));
    EXPECT_FALSE(engine.reportBusy(2, 3));
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>> { { 1, 3 }, { 2, 3 } }));
    // An empty function uninstalls the callback. The arguments 5 and 3 prove it, since the old
    // lambda would have answered false for 5.
    engine.SetBusyCallback({});
    EXPECT_TRUE(engine.reportBusy(5, 3));
}

TEST(GisTopologyPrimitives, PointComparisons)
{
    const GisShapePoint origin(0, 0);
    const struct
    {
        GisShapePoint b;
        double t;
        // The point (3, 4) lies exactly 5 from the origin, so the limit itself still counts as the
        // same point and 4.999 does not. The 1e-300 row rules out comparing squared distances,
        // because the square underflows to 0 and would match a tolerance of 0. An empty point
        // equals nothing, whatever the tolerance.
        bool same;
    } sameRows[] = {
        { GisShapePoint(3, 4), 5, true },
        { GisShapePoint(3, 4), 4.999, false },
        { GisShapePoint(0, 0), 0, true },
        { GisShapePoint(0, 1e-300), 0, false },
        { GisShapePoint(nan, 0), inf, false },
        { GisShapePoint(), 1, false },
    };
    for (const auto& row : sameRows)
        EXPECT_EQ(GisTopology::SamePoint(origin, row.b, row.t), row.same) << row.b.x() << "," << row.b.y();

    // Points are ordered by x, and y decides only when x is equal: (0, 9) comes before (1, 5)
    // despite its larger y. Equal points must give false, as sorting needs a strict order.
    EXPECT_TRUE(GisTopology::LessPoint(GisShapePoint(1, 5), GisShapePoint(1, 6)));
    EXPECT_FALSE(GisTopology::LessPoint(GisShapePoint(1, 6), GisShapePoint(1, 5)));
    EXPECT_FALSE(GisTopology::LessPoint(GisShapePoint(1, 5), GisShapePoint(1, 5)));
    EXPECT_TRUE(GisTopology::LessPoint(GisShapePoint(0, 9), GisShapePoint(1, 5)));
    EXPECT_FALSE(GisTopology::LessPoint(GisShapePoint(2, 0), GisShapePoint(1, 5)));

    // The limit is inclusive, and 0.5 is exact in binary, so no rounding blurs this check. NaN is
    // close to nothing, not even to itself under an infinite tolerance.
    EXPECT_TRUE(GisTopology::CloseTo(1.0, 1.5, 0.5));
    EXPECT_FALSE(GisTopology::CloseTo(1.0, 1.5, 0.4999));
    EXPECT_FALSE(GisTopology::CloseTo(nan, nan, inf));
    // The sign tells the side: positive when the third point lies to the left of the direction
    // from the first to the second, negative when it lies to the right.
    EXPECT_GT(GisTopology::Cross(GisShapePoint(0, 0), GisShapePoint(1, 0), GisShapePoint(0, 1)), 0);
    EXPECT_LT(GisTopology::Cross(GisShapePoint(0, 0), GisShapePoint(1, 0), GisShapePoint(0, -1)), 0);
}

TEST(GisTopologyPrimitives, DistanceAndPointOnSegment)
{
    const struct
    {
        GisShapePoint p;
        GisShapePoint a;
        GisShapePoint b;
        // The rows cover a segment without length, a foot point inside the segment, and one beyond
        // either end, where the distance is taken to that end. For (-3, -4) the nearest point is
        // (0, 0), giving 5, although the infinite line is only 4 away.
        double distance;
    } rows[] = {
        { GisShapePoint(5, 5), GisShapePoint(0, 0), GisShapePoint(0, 0), std::sqrt(50.0) },
        { GisShapePoint(5, 3), GisShapePoint(0, 0), GisShapePoint(10, 0), 3 },
        { GisShapePoint(15, 0), GisShapePoint(0, 0), GisShapePoint(10, 0), 5 },
        { GisShapePoint(-3, -4), GisShapePoint(0, 0), GisShapePoint(10, 0), 5 },
        // A segment shorter than the fixed epsilon counts as its first point.
        { GisShapePoint(0, 1), GisShapePoint(0, 0), GisShapePoint(1e-9, 0), 1 },
    };
    for (const auto& row : rows)
        EXPECT_DOUBLE_EQ(GisTopology::DistancePointToSegment(row.p, row.a, row.b), row.distance);

    const GisShapePoint a(0, 0);
    const GisShapePoint b(10, 0);
    // The tolerance reaches past the ends as well as sideways: (10.5, 0) is 0.5 beyond b and still
    // counts, while 10.5001 is too far.
    EXPECT_TRUE(GisTopology::PointOnSegment(GisShapePoint(5, 0.5), a, b, 0.5));
    EXPECT_FALSE(GisTopology::PointOnSegment(GisShapePoint(5, 0.5001), a, b, 0.5));
    EXPECT_TRUE(GisTopology::PointOnSegment(GisShapePoint(10.5, 0), a, b, 0.5));
    EXPECT_FALSE(GisTopology::PointOnSegment(GisShapePoint(10.5001, 0), a, b, 0.5));
    // An empty point lies on no segment, even when the tolerance is infinite.
    EXPECT_FALSE(GisTopology::PointOnSegment(GisShapePoint(), a, b, inf));
}

// One pair of segments, p1-p2 and p3-p4, with the answers of both intersection functions. The two
// answers are separate because segments can meet without crossing properly, as they do when they
// share an end point.
struct SegmentRow
{
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    GisShapePoint p1, p2, p3, p4;
    double t;
    bool meet;
    // Read only when meet is true, so rows that do not meet leave it as an empty point.
    GisShapePoint at;
    bool proper;
};

class SegmentIntersection : public testing::TestWithParam<SegmentRow>
{
};

TEST_P(SegmentIntersection, MeetingPointAndProperCrossing)
{
    const SegmentRow& row = GetParam();
    // No row expects -7, so this start value shows whether the call wrote to the point.
    GisShapePoint out(-7, -7);
    EXPECT_EQ(GisTopology::SegmentIntersectionPoint(row.p1, row.p2, row.p3, row.p4, row.t, &out), row.meet);
    // The output point is optional: a null pointer must give the same answer as the call above.
    EXPECT_EQ(
        GisTopology::SegmentIntersectionPoint(row.p1, row.p2, row.p3, row.p4, row.t, nullptr), row.meet);
    if (row.meet) {
        // The allowed error grows with the coordinate but never falls below 1e-9. Near 4000000
        // neighbouring doubles are already about 5e-10 apart, so a fixed 1e-9 would leave room for
        // only two steps of rounding, whereas this allows about 0.004.
        EXPECT_NEAR(out.x(), row.at.x(), 1e-9 * std::max(1.0, std::abs(row.at.x())));
        EXPECT_NEAR(out.y(), row.at.y(), 1e-9 * std::max(1.0, std::abs(row.at.y())));
    } else {
        // When nothing meets, the caller's point must keep its old value.
        EXPECT_EQ(out.x(), -7);
    }
    // A proper crossing excludes contact at an end point and collinear overlap.
    // ParameterSlackInside still counts: its point is 5e-9 past p2, which is a position of 1 +
    // 5e-10 along a segment of length 10. At 10.00000002 the excess is 2e-9, and the segments no
    // longer meet at all.
    EXPECT_EQ(GisTopology::ProperSegmentIntersection(row.p1, row.p2, row.p3, row.p4, row.t), row.proper);
}

using P = GisShapePoint;
// Projected (metres, UTM-sized) and geographic (degrees) coordinates: the
// direction determinant is compared with the tolerance itself, so in degrees
// two crossing segments about 1e-5 long (about a metre) have a determinant of
// 1e-10 and take the parallel branch, which finds only end points.
const SegmentRow segmentRows[] = {
    { "Crossing", P(0, 0), P(10, 0), P(5, -5), P(5, 5), 1e-9, true, P(5, 0), true },
    { "SharedEndPoint", P(0, 0), P(10, 0), P(10, 0), P(10, 5), 1e-9, true, P(10, 0), false },
    { "CollinearOverlapGivesP2", P(0, 0), P(10, 0), P(5, 0), P(20, 0), 1e-9, true, P(10, 0), false },
    { "CollinearOverlapGivesP1", P(0, 0), P(10, 0), P(-5, 0), P(5, 0), 1e-9, true, P(0, 0), false },
    { "ParallelApart", P(0, 0), P(10, 0), P(0, 1), P(10, 1), 1e-9, false, P(), false },
    { "CollinearApart", P(0, 0), P(10, 0), P(11, 0), P(20, 0), 1e-9, false, P(), false },
    { "DeterminantWithinToleranceTakesParallelPath", P(0, 0), P(1, 0), P(0, 0.5), P(1, 1), 1, true, P(0, 0),
        false },
    { "ParameterSlackInside", P(0, 0), P(10, 0), P(10.000000005, -1), P(10.000000005, 1), 1e-9, true,
        P(10.000000005, 0), true },
    { "ParameterSlackOutside", P(0, 0), P(10, 0), P(10.00000002, -1), P(10.00000002, 1), 1e-9, false, P(),
        false },
    { "NaNNeverMeets", P(0, 0), P(10, 0), P(nan, -1), P(5, 1), 1e-9, false, P(), false },
    { "ProjectedCrossing", P(500000, 4000000), P(500100, 4000100), P(500000, 4000100), P(500100, 4000000),
        1e-9, true, P(500050, 4000050), true },
    { "ProjectedMetreSegmentsCross", P(500000, 4000000), P(500001, 4000001), P(500000, 4000001),
        P(500001, 4000000), 1e-9, true, P(500000.5, 4000000.5), true },
    { "GeographicShortSegmentsMissTheirCrossing", P(10, 50), P(10.00001, 50.00001), P(10, 50.00001),
        P(10.00001, 50), 1e-9, false, P(), false },
    { "GeographicShortSegmentsMeetAtEndPoint", P(10, 50), P(10.00001, 50.00001), P(10.00001, 50.00001),
        P(10.00002, 50), 1e-9, true, P(10.00001, 50.00001), false },
    { "GeographicLongerSegmentsCross", P(10, 50), P(10.0001, 50.0001), P(10, 50.0001), P(10.0001, 50), 1e-9,
        true, P(10.00005, 50.00005), true },
};

// The lambda names each test after its row, so a failure reads as "Crossing" rather than as an
// index. On the parallel path the rows also fix which end point is reported when several qualify:
// for 0..10 and 5..20 both p2 and p3 lie on the other segment, and p2 is expected.
INSTANTIATE_TEST_SUITE_P(GisTopologyPrimitives, SegmentIntersection, testing::ValuesIn(segmentRows),
    [](const testing::TestParamInfo<SegmentRow>& info) { return std::string(info.param.name); });

TEST(GisTopologyPrimitives, InfiniteLinesAndNormals)
{
    GisShapePoint out(-1, -1);
    // The second line is given by points at y = 3 and y = 4, and the first by x from 0 to 1. They
    // meet at (5, 0), outside both pairs, which a test limited to segments would miss.
    EXPECT_TRUE(GisTopology::IntersectInfiniteLines(P(0, 0), P(1, 0), P(5, 3), P(5, 4), out));
    EXPECT_DOUBLE_EQ(out.x(), 5);
    EXPECT_DOUBLE_EQ(out.y(), 0);

    // Set back so that the next call, on parallel lines, can be seen to leave the point alone.
    out = GisShapePoint(-1, -1);
    EXPECT_FALSE(GisTopology::IntersectInfiniteLines(P(0, 0), P(1, 0), P(0, 1), P(1, 1), out));
    EXPECT_EQ(out.x(), -1);
    // The intersection overflows to infinity: not a usable point.
    EXPECT_FALSE(
        GisTopology::IntersectInfiniteLines(P(0, 0), P(1, 0), P(-1e300, 1), P(1e300, 1 + 1e-10), out));

    // Values that no unit normal can have, so a missing write shows.
    double nx = 7;
    double ny = 7;
    // With true the normal points to the left of the direction of travel, with false to the right.
    // Its length is 1 although the segment is 2 long.
    EXPECT_TRUE(GisTopology::UnitNormal(P(0, 0), P(2, 0), true, nx, ny));
    EXPECT_DOUBLE_EQ(nx, 0);
    EXPECT_DOUBLE_EQ(ny, 1);
    EXPECT_TRUE(GisTopology::UnitNormal(P(0, 0), P(2, 0), false, nx, ny));
    EXPECT_DOUBLE_EQ(ny, -1);
    nx = ny = 7;
    // Two equal points have no direction, so the call fails and must leave the outputs untouched
    // rather than divide by a length of zero.
    EXPECT_FALSE(GisTopology::UnitNormal(P(1, 1), P(1, 1), true, nx, ny));
    EXPECT_EQ(nx, 7);
    // The normal is scaled by the distance and added to the point: (1, 2) + 3 * (0, -1) = (1, -1).
    const GisShapePoint moved = GisTopology::OffsetPoint(P(1, 2), 0, -1, 3);
    EXPECT_EQ(coordinatesOf({ moved }), (Coordinates { { 1, -1 } }));
}

TEST(GisTopologyPrimitives, RingAreaAndSelfIntersection)
{
    const Coordinates unit = { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } };
    // The area is signed: positive for counter-clockwise rings and negative once reversed. The
    // ring here is open and the square further down is closed, yet both give 1, so a repeated
    // first point does not change the result.
    EXPECT_DOUBLE_EQ(GisTopology::RingArea(part(unit)), 1);
    EXPECT_DOUBLE_EQ(GisTopology::RingArea(part(reversed(unit))), -1);
    EXPECT_DOUBLE_EQ(GisTopology::RingArea(part(square(0, 0, 1))), 1);
    EXPECT_DOUBLE_EQ(GisTopology::RingArea(part({ { 0, 0 }, { 5, 5 } })), 0);

    const struct
    {
        const char* name;
        Coordinates points;
        // Tells that the last segment joins the first, so the point they share is not taken for a
        // crossing.
        bool closed;
        // Only segments that cut through each other count. The bow tie crosses at (0.5, 0.5) and
        // the zigzag at (1.5, 0), whereas passing through (1, 1) twice or running back over 2..4
        // on the same line is allowed.
        bool crosses;
    } rows[] = {
        { "bow tie", { { 0, 0 }, { 1, 1 }, { 1, 0 }, { 0, 1 }, { 0, 0 } }, true, true },
        { "square", square(0, 0, 1), true, false },
        { "touches itself at a vertex",
            { { 0, 0 }, { 2, 0 }, { 1, 1 }, { 2, 2 }, { 0, 2 }, { 1, 1 }, { 0, 0 } }, true, false },
        { "open zigzag crossing", { { 0, 0 }, { 2, 0 }, { 2, 1 }, { 1, -1 } }, false, true },
        { "closed triangle, first and last segment adjacent", { { 0, 0 }, { 1, 0 }, { 0, 1 }, { 0, 0 } },
            true, false },
        { "one point", { { 0, 0 } }, false, false },
        { "collinear overlap is no crossing", { { 0, 0 }, { 4, 0 }, { 4, 1 }, { 2, 0 }, { 6, 0 } }, false,
            false },
    };
    for (const auto& row : rows)
        EXPECT_EQ(GisTopology::PartHasSelfIntersection(part(row.points), row.closed, 1e-9), row.crosses)
            << row.name;
}

TEST(GisTopologyPrimitives, CleanPart)
{
    const struct
    {
        const char* name;
        Coordinates points;
        // Adds the first point at the end unless the last point is already within the tolerance of
        // it. With 0.2 the end (0.1, 0) counts as closed and stays where it is instead of moving
        // to (0, 0). Two points alone are not closed.
        bool closeRing;
        // Without it, a line left with one point or a closed ring with only two distinct points
        // comes back empty. With it, whatever remained is returned.
        bool keepDegenerate;
        // At 0 exact repeats are still dropped; at 0.5 the point (0.3, 0) merges into (0, 0), and
        // the earlier point is the one kept.
        double t;
        Coordinates expected;
    } rows[] = {
        { "repeat dropped, ring closed", { { 0, 0 }, { 0, 0 }, { 1, 0 }, { 1, 1 } }, true, false, 0,
            { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 0 } } },
        { "closed ring of two distinct points is degenerate", { { 0, 0 }, { 1, 0 }, { 0, 0 } }, true, false,
            1e-9, {} },
        { "kept when degenerate allowed", { { 0, 0 }, { 1, 0 }, { 0, 0 } }, true, true, 1e-9,
            { { 0, 0 }, { 1, 0 }, { 0, 0 } } },
        { "points within the tolerance merge", { { 0, 0 }, { 0.3, 0 }, { 2, 0 } }, false, false, 0.5,
            { { 0, 0 }, { 2, 0 } } },
        { "empty points skipped", { { nan, 0 }, { 0, 0 }, { 1, nan }, { 1, 0 } }, false, false, 0,
            { { 0, 0 }, { 1, 0 } } },
        { "line of one point is empty", { { 3, 3 }, { 3, 3 } }, false, false, 0, {} },
        { "line of one point kept when degenerate allowed", { { 3, 3 }, { 3, 3 } }, false, true, 0,
            { { 3, 3 } } },
        { "closing point within the tolerance is not added again",
            { { 0, 0 }, { 4, 0 }, { 4, 4 }, { 0.1, 0 } }, true, false, 0.2,
            { { 0, 0 }, { 4, 0 }, { 4, 4 }, { 0.1, 0 } } },
        { "two-point ring is not closed", { { 0, 0 }, { 4, 0 } }, true, true, 0, { { 0, 0 }, { 4, 0 } } },
    };
    for (const auto& row : rows) {
        const GisShapePart cleaned
            = GisTopology::CleanPart(part(row.points), row.closeRing, row.keepDegenerate, row.t);
        EXPECT_EQ(coordinatesOf(cleaned), row.expected) << row.name;
    }
}

TEST(GisTopologyPrimitives, EmptyLikeFollowsTheTypeCode)
{
    const struct
    {
        GisShapeType type;
        // Z codes lose their Z, and codes without a matching class here, None and the multipoints,
        // become a polygon.
        GisShapeType made;
    } rows[] = {
        { GisShapeType::None, GisShapeType::Polygon },
        { GisShapeType::Point, GisShapeType::Point },
        { GisShapeType::Polyline, GisShapeType::Polyline },
        { GisShapeType::Polygon, GisShapeType::Polygon },
        { GisShapeType::MultiPoint, GisShapeType::Polygon },
        { GisShapeType::PointZ, GisShapeType::Point },
        { GisShapeType::PolylineZ, GisShapeType::Polyline },
        { GisShapeType::PolygonZ, GisShapeType::Polygon },
        { GisShapeType::MultiPointZ, GisShapeType::Polygon },
    };
    for (const auto& row : rows) {
        // The object is a polyline in each row and only its code changes, so the result can follow
        // the code alone and not the class.
        GisShapePolyline source = polyline({ { { 0, 0 }, { 1, 1 } } });
        source.setShapeType(row.type);
        source.setId(9);
        source.attributes().insert("name", "x");
        const auto empty = GisTopology::EmptyLike(source);
        EXPECT_EQ(empty->shapeType(), row.made) << static_cast<int>(row.type);
        EXPECT_TRUE(empty->isEmpty());
        // Only the type carries over: the id is 0 rather than 9, and the attributes stay behind.
        EXPECT_EQ(empty->id(), 0);
        EXPECT_TRUE(empty->attributes().isEmpty());
    }
}

TEST(GisTopologyPrimitives, CloneShapeCopiesIdAttributesAndPoints)
{
    GisShapePoint point(1, 2);
    // The one-point parts here and in the polygon show that cloning copies parts as they are,
    // without the clean-up a repair would do.
    GisShapePolyline line = polyline({ { { 0, 0 }, { 1, 1 } }, { { 5, 5 } } });
    line.setShapeType(GisShapeType::PolylineZ);
    GisShapePolygon area = polygon({ square(0, 0, 2), { { 9, 9 } } });
    for (GisShape* shape : std::initializer_list<GisShape*> { &point, &line, &area }) {
        shape->setId(42);
        shape->attributes().insert("name", "county");
        const auto copy = GisTopology::CloneShape(*shape);
        EXPECT_EQ(copy->id(), 42);
        EXPECT_EQ(copy->attributes().value("name").toString(), "county");
        EXPECT_EQ(GisTopology::VerticesOf(*copy).size(), GisTopology::VerticesOf(*shape).size());
        // The line is exempt because its code was set to PolylineZ and the copy's is Polyline; its
        // vertex count and new code are checked separately.
        EXPECT_TRUE(GisTopology::SameGeometry(*copy, *shape, 0) || shape == &line);
    }
    // The copy gets the type code of its class.
    EXPECT_EQ(GisTopology::CloneShape(line)->shapeType(), GisShapeType::Polyline);

    // A shape that is neither point, polyline nor polygon cannot be cloned.
    ForeignShape foreign;
    try {
        GisTopology::CloneShape(foreign);
        // Without this a call that returned normally would let the test pass.
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Unsupported shape type.");
    }
}

TEST(GisTopologyPrimitives, VerticesAndBoundaryParts)
{
    // The vertex list runs through the parts in order and skips empty points, while the part list
    // keeps all three parts, including the one with no points.
    const GisShapePolygon area = polygon({ { { 0, 0 }, { nan, 1 }, { 1, 0 } }, {}, { { 2, 2 } } });
    EXPECT_EQ(coordinatesOf(GisTopology::VerticesOf(area)), (Coordinates { { 0, 0 }, { 1, 0 }, { 2, 2 } }));
    EXPECT_EQ(GisTopology::BoundaryPartsOf(area).size(), 3);
    EXPECT_EQ(coordinatesOf(GisTopology::VerticesOf(GisShapePoint(3, 4))), (Coordinates { { 3, 4 } }));
    EXPECT_TRUE(GisTopology::VerticesOf(GisShapePoint()).isEmpty());
    EXPECT_EQ(GisTopology::BoundaryPartsOf(GisShapePoint(3, 4)).size(), 1);
    EXPECT_TRUE(GisTopology::BoundaryPartsOf(GisShapePoint()).isEmpty());
    // Unlike cloning, these queries answer with an empty list for an unsupported shape instead of
    // throwing.
    EXPECT_TRUE(GisTopology::VerticesOf(ForeignShape()).isEmpty());
    EXPECT_TRUE(GisTopology::BoundaryPartsOf(ForeignShape()).isEmpty());
}

TEST(GisTopologyPrimitives, ExtentHelpers)
{
    EXPECT_TRUE(GisTopology::CentroidOfExtent(GisExtent()).isEmpty());
    // The arguments are the smallest x and y, then the largest: (0 + 4) / 2 = 2 and (2 + 6) / 2 =
    // 4.
    const GisShapePoint c = GisTopology::CentroidOfExtent(GisExtent(0, 2, 4, 6));
    EXPECT_EQ(coordinatesOf({ c }), (Coordinates { { 2, 4 } }));
    // Each side is compared on its own. Two sides differ by 0.5 here, and the differences are not
    // added up.
    EXPECT_TRUE(GisTopology::ExtentsEqual(GisExtent(0, 0, 1, 1), GisExtent(0.5, 0, 1, 1.5), 0.5));
    EXPECT_FALSE(GisTopology::ExtentsEqual(GisExtent(0, 0, 1, 1), GisExtent(0.5, 0, 1, 1.5), 0.4999));

    // An empty extent gives a polygon without parts, not a null pointer.
    EXPECT_TRUE(GisTopology::PolygonFromExtent(GisExtent())->parts().isEmpty());
    // The corners are passed in swapped order and must be sorted: the ring starts at the lower
    // left, runs counter-clockwise and repeats its first point.
    const auto rectangle = GisTopology::PolygonFromExtent(GisExtent(4, 3, 0, 1));
    ASSERT_EQ(rectangle->parts().size(), 1);
    EXPECT_EQ(coordinatesOf(rectangle->parts()[0]),
        (Coordinates { { 0, 1 }, { 4, 1 }, { 4, 3 }, { 0, 3 }, { 0, 1 } }));

    const struct
    {
        const char* name;
        GisShapePolygon shape;
        // True needs a single closed ring whose points are the corners of its own extent; any
        // corner may come first. The diamond fails because its points sit at the middle of the
        // sides, and (1.5, 2) fails although it lies on the top side.
        bool rectangle;
    } rows[] = {
        { "rectangle", polygon({ square(0, 0, 2) }), true },
        { "rectangle from another corner", polygon({ { { 2, 2 }, { 0, 2 }, { 0, 0 }, { 2, 0 }, { 2, 2 } } }),
            true },
        { "open rectangle", polygon({ { { 0, 0 }, { 2, 0 }, { 2, 2 }, { 0, 2 } } }), false },
        { "two rings", polygon({ square(0, 0, 2), square(5, 5, 1) }), false },
        { "a corner moved inward", polygon({ { { 0, 0 }, { 2, 0 }, { 1.5, 2 }, { 0, 2 }, { 0, 0 } } }),
            false },
        { "diamond", polygon({ { { 1, 0 }, { 2, 1 }, { 1, 2 }, { 0, 1 }, { 1, 0 } } }), false },
    };
    for (const auto& row : rows)
        EXPECT_EQ(GisTopology::IsExtentRectanglePolygon(row.shape, 1e-9), row.rectangle) << row.name;
}

// Where b covers one corner of a, that corner gives way to three points. For the upper right, (10,
// 10) becomes (10, 5), (5, 5), (5, 10), leaving an L of area 75. At the lower left the usual start
// point is cut away, so the ring begins at (5, 0).
TEST(GisTopologyPrimitives, DifferenceOfExtentRectangles)
{
    const GisExtent a(0, 0, 10, 10);
    const struct
    {
        const char* name;
        GisExtent b;
        Coordinates ring;
    } rows[] = {
        { "upper right", GisExtent(5, 5, 10, 10),
            { { 0, 0 }, { 10, 0 }, { 10, 5 }, { 5, 5 }, { 5, 10 }, { 0, 10 }, { 0, 0 } } },
        { "upper left", GisExtent(0, 5, 5, 10),
            { { 0, 0 }, { 10, 0 }, { 10, 10 }, { 5, 10 }, { 5, 5 }, { 0, 5 }, { 0, 0 } } },
        { "lower right", GisExtent(5, 0, 10, 5),
            { { 0, 0 }, { 5, 0 }, { 5, 5 }, { 10, 5 }, { 10, 10 }, { 0, 10 }, { 0, 0 } } },
        { "lower left", GisExtent(0, 0, 5, 5),
            { { 5, 0 }, { 10, 0 }, { 10, 10 }, { 0, 10 }, { 0, 5 }, { 5, 5 }, { 5, 0 } } },
        { "no shared corner gives a", GisExtent(2, 2, 4, 4),
            { { 0, 0 }, { 10, 0 }, { 10, 10 }, { 0, 10 }, { 0, 0 } } },
    };
    for (const auto& row : rows) {
        const auto result = GisTopology::DifferenceOfExtentRectangles(a, row.b, 1e-9);
        ASSERT_EQ(result->parts().size(), 1) << row.name;
        EXPECT_EQ(coordinatesOf(result->parts()[0]), row.ring) << row.name;
    }
    // The tops differ by 0.1, within the tolerance of 0.2, so b counts as equal to a and nothing
    // remains.
    EXPECT_TRUE(
        GisTopology::DifferenceOfExtentRectangles(a, GisExtent(0, 0, 10, 10.1), 0.2)->parts().isEmpty());
    // An empty b gives an empty result too, not a whole.
    EXPECT_TRUE(GisTopology::DifferenceOfExtentRectangles(a, GisExtent(), 1)->parts().isEmpty());
}

} // namespace
