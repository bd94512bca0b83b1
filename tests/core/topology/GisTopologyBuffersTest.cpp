#include "TopologyTestShapes.h"
#include "core/topology/GisTopology.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <numbers>
#include <ostream>
#include <stdexcept>
#include <string>

namespace {

using namespace Quillmere::Tests::Topology;
using Quillmere::Core::Topology::GisTopology;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double pi = std::numbers::pi;

void expectCoordinatesNear(const GisShapePart& actual, const Coordinates& expected, double slack = 1e-12)
{
    ASSERT_EQ(actual.size(), static_cast<qsizetype>(expected.size()))
        << testing::PrintToString(coordinatesOf(actual));
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(actual[static_cast<qsizetype>(i)].x(), expected[i].first, slack) << "vertex " << i;
        EXPECT_NEAR(actual[static_cast<qsizetype>(i)].y(), expected[i].second, slack) << "vertex " << i;
    }
}

// A polyline buffer ring holds 2n - 1 + 2 * steps generated points (n left
// offsets, a cap, n - 1 right offsets, a cap) and a closing copy of the first
// unless the last cap point already equals it exactly.
qsizetype polylineRingSize(qsizetype n, int steps, const GisShapePart& ring)
{
    const qsizetype generated = 2 * n - 1 + 2 * static_cast<qsizetype>(steps);
    if (ring.size() < generated)
        return generated;
    const bool closed = GisTopology::SamePoint(ring[generated - 1], ring[0], 0);
    return generated + (closed ? 0 : 1);
}

const GisShapePolygon& asPolygon(const GisShape& shape)
{
    const auto* polygon = dynamic_cast<const GisShapePolygon*>(&shape);
    if (polygon == nullptr)
        throw std::logic_error("not a polygon");
    return *polygon;
}

// ---- Points -------------------------------------------------------------

TEST(GisTopologyBuffers, PointCircleHasTheRegularPolygonsVerticesAndArea)
{
    // n = max(8, 4 * segments), with the segment count clamped to 1024 before
    // it is multiplied, so no count overflows or asks for a huge ring.
    const struct
    {
        int segments;
        int vertices;
    } rows[] = { { 1, 8 }, { 2, 8 }, { 3, 12 }, { 8, 32 }, { 0, 8 }, { -5, 8 }, { INT_MIN, 8 },
        { 1024, 4096 }, { 1025, 4096 }, { INT_MAX / 4 + 1, 4096 }, { INT_MAX, 4096 } };
    const GisTopology engine;
    const GisShapePoint centre(3, -2);
    const double d = 2.5;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.segments);
        const auto buffer = engine.MakeBuffer(centre, d, row.segments);
        const GisShapePolygon& circle = asPolygon(*buffer);
        ASSERT_EQ(circle.parts().size(), 1);
        const GisShapePart& ring = circle.parts()[0];
        ASSERT_EQ(ring.size(), row.vertices + 1);
        EXPECT_EQ(ring.first().x(), 3 + d);
        EXPECT_EQ(ring.first().y(), -2);
        EXPECT_TRUE(GisTopology::SamePoint(ring.first(), ring.last(), 0));
        for (const GisShapePoint& p : ring)
            EXPECT_NEAR(std::hypot(p.x() - 3, p.y() + 2), d, 1e-12);
        const double n = row.vertices;
        // Counter-clockwise, with the area of the inscribed regular n-gon.
        EXPECT_NEAR(GisTopology::RingArea(ring), 0.5 * n * d * d * std::sin(2 * pi / n), 1e-9);
        EXPECT_EQ(buffer->id(), 0);
    }
}

// ---- Distances that give no buffer ----------------------------------------

TEST(GisTopologyBuffers, NegativeOrUnusableDistanceAndEmptyShapesGiveEmptyShapesOfTheSameKind)
{
    GisShapePoint point(1, 1);
    GisShapePolyline line = polyline({ { { 0, 0 }, { 1, 0 } } });
    GisShapePolygon square10 = polygon({ square(0, 0, 10) });
    for (GisShape* shape : { static_cast<GisShape*>(&point), static_cast<GisShape*>(&line),
             static_cast<GisShape*>(&square10) }) {
        shape->setId(7);
        shape->attributes().insert("k", 1);
    }
    const GisTopology engine;
    for (const double d : { -1.0, -1e-300, -inf, nan, inf }) {
        for (const GisShape* shape : { static_cast<const GisShape*>(&point),
                 static_cast<const GisShape*>(&line), static_cast<const GisShape*>(&square10) }) {
            SCOPED_TRACE(testing::Message() << "d " << d << " type " << static_cast<int>(shape->shapeType()));
            const auto buffer = engine.MakeBuffer(*shape, d, 8);
            EXPECT_EQ(buffer->shapeType(), shape->shapeType());
            EXPECT_TRUE(buffer->isEmpty());
            EXPECT_EQ(buffer->id(), 0);
            EXPECT_TRUE(buffer->attributes().isEmpty());
        }
    }
    // An empty shape, even with a positive distance.
    EXPECT_TRUE(engine.MakeBuffer(GisShapePoint(), 1, 8)->isEmpty());
    EXPECT_EQ(engine.MakeBuffer(GisShapePolyline(), 1, 8)->shapeType(), GisShapePolyline().shapeType());

    // A polyline with a zero distance: a polygon without rings and without
    // the line's id (the polyline rule), not EmptyLike.
    const auto zero = engine.MakeBuffer(line, 0, 8);
    EXPECT_TRUE(asPolygon(*zero).parts().isEmpty());
    EXPECT_EQ(zero->id(), 0);
    EXPECT_TRUE(GisTopology::BufferPolylineByOffset(line, nan, 8)->parts().isEmpty());
    EXPECT_TRUE(GisTopology::BufferPolylineByOffset(line, inf, 8)->parts().isEmpty());
    EXPECT_TRUE(GisTopology::OffsetPolygonRing(part(square(0, 0, 1)), nan).isEmpty());
    // A zero distance keeps the cleaned rings of a polygon, and a point's
    // circle collapses onto the point.
    const auto same = engine.MakeBuffer(square10, 0, 8);
    EXPECT_EQ(coordinatesOf(asPolygon(*same).parts()[0]), square(0, 0, 10));
    EXPECT_EQ(same->id(), 7);
    const auto dot = engine.MakeBuffer(point, 0, 1);
    for (const GisShapePoint& p : asPolygon(*dot).parts()[0])
        EXPECT_TRUE(GisTopology::SamePoint(p, point, 0));
}

// ---- Polygon rings ----------------------------------------------------------

struct RingOffsetRow
{
    const char* name;
    Coordinates ring;
    double d;
    // The mitred offset of a simple ring has the area A + P * d + d² * K, with
    // K the sum of tan(turn / 2) over the corners (negative at reflex ones).
    double area;
    double perimeter;
    double k;
};

// Failures name the row rather than dump its bytes.
void PrintTo(const RingOffsetRow& row, std::ostream* os)
{
    *os << row.name;
}

class RingOffset : public testing::TestWithParam<RingOffsetRow>
{
};

TEST_P(RingOffset, AreaIsTheAnalyticMitredOffsetArea)
{
    const RingOffsetRow& row = GetParam();
    GisShapePolygon shape = polygon({ row.ring });
    shape.setId(42);
    shape.attributes().insert("name", "ring");
    // Called directly, because MakeBuffer gives nothing for an inward offset.
    const auto buffer = GisTopology::BufferPolygonByOffset(shape, row.d);
    const GisShapePolygon& result = *buffer;
    ASSERT_EQ(result.parts().size(), 1);
    const GisShapePart& ring = result.parts()[0];
    const double expected = row.area + row.perimeter * row.d + row.d * row.d * row.k;
    const double inputArea = GisTopology::RingArea(part(row.ring));
    // The orientation of the input is kept.
    EXPECT_NEAR(std::copysign(1.0, inputArea) * GisTopology::RingArea(ring), expected, 1e-8 * expected);
    EXPECT_TRUE(GisTopology::SamePoint(ring.first(), ring.last(), 0));
    EXPECT_EQ(result.id(), 42);
    EXPECT_EQ(result.attributes().value("name").toString(), "ring");
}

const double sqrt3 = std::sqrt(3.0);

Coordinates regularPolygon(int n, double radius)
{
    Coordinates ring;
    for (int i = 0; i <= n; ++i)
        ring.emplace_back(radius * std::cos(2 * pi * (i % n) / n), radius * std::sin(2 * pi * (i % n) / n));
    return ring;
}

const RingOffsetRow ringOffsetRows[] = {
    { "Square", square(0, 0, 10), 1, 100, 40, 4 },
    { "ClockwiseSquare", reversed(square(0, 0, 10)), 1, 100, 40, 4 },
    { "SquareInward", square(0, 0, 10), -1, 100, 40, 4 },
    { "OpenSquareWithRepeatedVertex", { { 0, 0 }, { 10, 0 }, { 10, 0 }, { 10, 10 }, { 0, 10 } }, 2, 100, 40,
        4 },
    { "EquilateralTriangle", { { 0, 0 }, { 6, 0 }, { 3, 3 * sqrt3 }, { 0, 0 } }, 0.5, 9 * sqrt3, 18,
        3 * sqrt3 },
    { "Hexagon", regularPolygon(6, 4), 1.5, 1.5 * sqrt3 * 16, 24, 2 * sqrt3 },
    { "LShapeWithReflexCorner", { { 0, 0 }, { 10, 0 }, { 10, 5 }, { 5, 5 }, { 5, 10 }, { 0, 10 } }, 1, 75, 40,
        4 },
    { "FarFromOrigin", square(500000, 4000000, 1000), 25, 1e6, 4000, 4 },
};

INSTANTIATE_TEST_SUITE_P(GisTopologyBuffers, RingOffset, testing::ValuesIn(ringOffsetRows),
    [](const testing::TestParamInfo<RingOffsetRow>& info) { return std::string(info.param.name); });

TEST(GisTopologyBuffers, SquareOffsetGivesTheMitredCornersInTheInputOrientation)
{
    const GisTopology engine;
    const auto ccw = engine.MakeBuffer(polygon({ square(0, 0, 10) }), 1, 8);
    expectCoordinatesNear(
        asPolygon(*ccw).parts()[0], { { -1, -1 }, { 11, -1 }, { 11, 11 }, { -1, 11 }, { -1, -1 } });
    // Drawn clockwise from (0, 0): the same corners, clockwise, starting at the
    // vertex between the last and the first edge.
    const auto cw = engine.MakeBuffer(polygon({ reversed(square(0, 0, 10)) }), 1, 8);
    expectCoordinatesNear(
        asPolygon(*cw).parts()[0], { { -1, -1 }, { -1, 11 }, { 11, 11 }, { 11, -1 }, { -1, -1 } });
}

TEST(GisTopologyBuffers, SharpSpikeIsBluntedBeyondEightTimesTheDistance)
{
    // The apex (100, 0.5) turns by nearly 180 degrees; its mitre would lie
    // about 200 units out, so the corner becomes the start of the next offset
    // edge. The blunt base corners keep their mitres.
    const GisShapePart ring = part({ { 0, 0 }, { 100, 0.5 }, { 0, 1 }, { 0, 0 } });
    const GisShapePart offset = GisTopology::OffsetPolygonRing(ring, 1);
    ASSERT_EQ(offset.size(), 4);
    double nx = 0;
    double ny = 0;
    ASSERT_TRUE(GisTopology::UnitNormal(ring[1], ring[2], false, nx, ny));
    EXPECT_NEAR(offset[1].x(), 100 + nx, 1e-12);
    EXPECT_NEAR(offset[1].y(), 0.5 + ny, 1e-12);
    for (const GisShapePoint& p : offset)
        EXPECT_LE(p.x(), 101);
    // With a limit wide enough, the same corner is mitred far out.
    const GisShapePart blunt = GisTopology::OffsetPolygonRing(part({ { 0, 0 }, { 100, 20 }, { 0, 40 } }), 1);
    EXPECT_GT(blunt[1].x(), 101);
}

TEST(GisTopologyBuffers, HolesAndUnusableRingsOfAPolygon)
{
    // Every ring moves away from its own inside, so a hole ring grows: the
    // rings are offset one by one, no boolean is applied. Rings of fewer than
    // three distinct points are left out; id and attributes stay.
    GisShapePolygon shape = polygon({ square(0, 0, 10), reversed(square(4, 4, 2)),
        { { 1, 1 }, { 2, 2 }, { 1, 1 } }, { { nan, 0 }, { 20, 20 }, { 21, 20 }, { nan, nan }, { 21, 21 } } });
    shape.setId(3);
    const auto buffer = GisTopology().MakeBuffer(shape, 1, 8);
    const GisShapePolygon& result = asPolygon(*buffer);
    ASSERT_EQ(result.parts().size(), 3);
    EXPECT_NEAR(GisTopology::RingArea(result.parts()[0]), 144, 1e-9);
    EXPECT_NEAR(GisTopology::RingArea(result.parts()[1]), -16, 1e-9);
    EXPECT_EQ(result.parts()[2].size(), 4);
    EXPECT_EQ(result.id(), 3);
}

// ---- Polylines ----------------------------------------------------------

TEST(GisTopologyBuffers, StraightLineRingRunsClockwiseWithItsCaps)
{
    const GisTopology engine;
    const auto buffer = engine.MakeBuffer(polyline({ { { 0, 0 }, { 10, 0 } } }), 1, 1);
    const double h = std::sqrt(0.5);
    // Left side forward, end cap clockwise from the left normal to the right,
    // right side back, start cap clockwise back to the left, closing point.
    expectCoordinatesNear(asPolygon(*buffer).parts()[0],
        { { 0, 1 }, { 10, 1 }, { 10 + h, h }, { 11, 0 }, { 10 + h, -h }, { 10, -1 }, { 0, -1 }, { -h, -h },
            { -1, 0 }, { -h, h }, { 0, 1 }, { 0, 1 } });
}

struct LineBufferRow
{
    const char* name;
    Coordinates line;
    double d;
    int segments;
    // Both caps together form a regular polygon of 2 * steps sides.
    double bodyArea;
    int steps;
};

// Failures name the row rather than dump its bytes.
void PrintTo(const LineBufferRow& row, std::ostream* os)
{
    *os << row.name;
}

class LineBuffer : public testing::TestWithParam<LineBufferRow>
{
};

TEST_P(LineBuffer, AreaVertexCountAndCapDirection)
{
    const LineBufferRow& row = GetParam();
    GisShapePolyline line = polyline({ row.line });
    line.setId(9);
    line.attributes().insert("road", "A1");
    const auto buffer = GisTopology().MakeBuffer(line, row.d, row.segments);
    const GisShapePolygon& result = asPolygon(*buffer);
    ASSERT_EQ(result.parts().size(), 1);
    const GisShapePart& ring = result.parts()[0];

    const GisShapePart p = GisTopology::CleanPart(part(row.line), false, false, 0);
    const qsizetype n = p.size();
    EXPECT_EQ(ring.size(), polylineRingSize(n, row.steps, ring));
    const double caps = row.steps * row.d * row.d * std::sin(pi / row.steps);
    // Clockwise: the signed area is negative.
    EXPECT_NEAR(-GisTopology::RingArea(ring), row.bodyArea + caps, 1e-9 * (row.bodyArea + caps));
    EXPECT_EQ(result.id(), 9);
    EXPECT_EQ(result.attributes().value("road").toString(), "A1");

    // The first cap point turns clockwise from the end's left offset: it lies
    // ahead of the end and still on the left; likewise at the start, behind
    // the start and still on the right.
    const auto aheadAndLeft = [](const GisShapePoint& a, const GisShapePoint& b, const GisShapePoint& q) {
        const double forward = (q.x() - b.x()) * (b.x() - a.x()) + (q.y() - b.y()) * (b.y() - a.y());
        return forward > 0 && GisTopology::Cross(a, b, q) > 0;
    };
    EXPECT_TRUE(aheadAndLeft(p[n - 2], p[n - 1], ring[n]));
    EXPECT_TRUE(aheadAndLeft(p[1], p[0], ring[2 * n - 1 + row.steps]));
}

const LineBufferRow lineBufferRows[] = {
    { "OneSegment", { { 0, 0 }, { 10, 0 } }, 1, 1, 20, 4 },
    { "EightSegments", { { 0, 0 }, { 10, 0 } }, 1, 8, 20, 16 },
    { "Diagonal", { { 1, 2 }, { 4, 6 } }, 0.5, 3, 5, 6 },
    { "RepeatedVertexRemoved", { { 1, 2 }, { 1, 2 }, { 4, 6 } }, 0.5, 3, 5, 6 },
    { "EmptyVertexRemoved", { { 1, 2 }, { nan, nan }, { 4, 6 } }, 0.5, 3, 5, 6 },
    // A right-angle turn: both sides are mitred, the body is the L between
    // (10 + d)² and (10 - d)².
    { "RightAngleTurn", { { 0, 0 }, { 10, 0 }, { 10, 10 } }, 1, 8, 40, 16 },
    { "ZeroSegmentsKeepFourSteps", { { 0, 0 }, { 10, 0 } }, 1, 0, 20, 4 },
    { "NegativeSegmentsKeepFourSteps", { { 0, 0 }, { 10, 0 } }, 1, INT_MIN, 20, 4 },
    { "MaximumSegments", { { 0, 0 }, { 10, 0 } }, 1, 1024, 20, 2048 },
    { "HugeSegmentCountIsClamped", { { 0, 0 }, { 10, 0 } }, 1, INT_MAX, 20, 2048 },
    { "SegmentCountWhoseDoubleOverflows", { { 0, 0 }, { 10, 0 } }, 1, INT_MAX / 2 + 1, 20, 2048 },
};

INSTANTIATE_TEST_SUITE_P(GisTopologyBuffers, LineBuffer, testing::ValuesIn(lineBufferRows),
    [](const testing::TestParamInfo<LineBufferRow>& info) { return std::string(info.param.name); });

TEST(GisTopologyBuffers, PolylineJoinsMitreWithinFourTimesTheDistanceElseFollowTheBisector)
{
    const double d = 1;
    const struct
    {
        const char* name;
        Coordinates line;
        // Distance of the left (index 1) and right offset of the middle vertex.
        double left;
        double right;
        // The right offset of the middle vertex lies at n + steps in the ring.
    } rows[] = {
        // A gentle left turn of 45 degrees: both mitres at d / cos(22.5°).
        { "GentleTurn", { { 0, 0 }, { 10, 0 }, { 20, 10 } }, d / std::cos(pi / 8), d / std::cos(pi / 8) },
        // A turn of almost 180 degrees: the mitres would lie about 20 d away,
        // so both sides take the point at d along the bisector.
        { "SharpTurn", { { 0, 0 }, { 10, 0 }, { 0, 1 } }, d, d },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto buffer = GisTopology().MakeBuffer(polyline({ row.line }), d, 1);
        const GisShapePart& ring = asPolygon(*buffer).parts()[0];
        const GisShapePoint middle(row.line[1].first, row.line[1].second);
        EXPECT_NEAR(std::hypot(ring[1].x() - middle.x(), ring[1].y() - middle.y()), row.left, 1e-12);
        EXPECT_NEAR(std::hypot(ring[3 + 4].x() - middle.x(), ring[3 + 4].y() - middle.y()), row.right, 1e-12);
    }

    // Doubling back: the normals are opposite, the offset lines parallel, so
    // the middle vertex takes the normal of the following segment on each side.
    const auto back = GisTopology().MakeBuffer(polyline({ { { 0, 0 }, { 10, 0 }, { 5, 0 } } }), d, 1);
    const GisShapePart& ring = asPolygon(*back).parts()[0];
    EXPECT_NEAR(ring[1].x(), 10, 1e-12);
    EXPECT_NEAR(ring[1].y(), -1, 1e-12);
    EXPECT_NEAR(ring[3 + 4].x(), 10, 1e-12);
    EXPECT_NEAR(ring[3 + 4].y(), 1, 1e-12);
}

TEST(GisTopologyBuffers, PolylinePartsThatCannotStandAreLeftOut)
{
    GisShapePolyline line = polyline({ { { 0, 0 }, { 0, 0 } }, { { 5, 5 } }, {}, { { 0, 0 }, { 10, 0 } },
        { { nan, 1 }, { 3, 3 } }, { { 0, 5 }, { 0, 6 }, { 1, 6 } } });
    line.setId(4);
    const auto buffer = GisTopology().MakeBuffer(line, 1, 2);
    const GisShapePolygon& result = asPolygon(*buffer);
    ASSERT_EQ(result.parts().size(), 2);
    EXPECT_EQ(result.parts()[0].size(), polylineRingSize(2, 4, result.parts()[0]));
    EXPECT_EQ(result.parts()[1].size(), polylineRingSize(3, 4, result.parts()[1]));
    EXPECT_NEAR(result.parts()[0].first().y(), 1, 1e-12);
    EXPECT_NEAR(result.parts()[1].first().x(), -1, 1e-12);
    EXPECT_EQ(result.id(), 4);
}

TEST(GisTopologyBuffers, UnusableCoordinatesNeitherCrashNorHang)
{
    // Infinite and overflowing coordinates make meaningless offsets, but every
    // loop is bounded by the vertex and segment counts.
    const double big = std::numeric_limits<double>::max();
    const GisShapePolyline lines[] = {
        polyline({ { { 0, 0 }, { inf, 0 }, { inf, inf } } }),
        polyline({ { { -big, -big }, { big, big }, { -big, big } } }),
        polyline({ { { 0, 0 }, { 1e-300, 0 }, { 2e-300, 1e-300 } } }),
    };
    const GisTopology engine;
    for (const GisShapePolyline& line : lines) {
        EXPECT_LE(asPolygon(*engine.MakeBuffer(line, 1, INT_MAX)).parts().size(), 1);
        GisShapePolygon ring;
        ring.parts() = line.parts();
        EXPECT_LE(asPolygon(*engine.MakeBuffer(ring, 1e300, 8)).parts().size(), 1);
    }
}

TEST(GisTopologyBuffers, OtherShapeKindsGetTheirExtentGrown)
{
    const auto buffer = GisTopology().MakeBuffer(ForeignShape(), 2, 8);
    expectCoordinatesNear(
        asPolygon(*buffer).parts()[0], { { -2, -2 }, { 3, -2 }, { 3, 3 }, { -2, 3 }, { -2, -2 } });
}

} // namespace
