/*
 * Covers the yes-or-no check of a shape and the repairs that return a corrected copy. Two tables
 * drive parameterised suites: a row builds its shape through a factory, sets the engine's
 * tolerance and gives the expected verdict or the expected parts. The check settles a polygon by
 * its first usable ring, whereas the repairs go through the parts one by one, so the same rings
 * can fare differently in the two tables. Separate tests cover the removal of self-crossing rings
 * and shapes of an unsupported class.
 */
#include "TopologyTestShapes.h"
#include "core/topology/GisTopology.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace Quillmere::Tests::Topology;
using Quillmere::Core::Topology::GisTopology;

// A vertex with such a coordinate counts as empty and is skipped.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Unlike NaN it does not make a point empty, so the point row with it is valid and the cleaned
// ring keeps the vertex.
constexpr double inf = std::numeric_limits<double>::infinity();

// Its two triangles run in opposite directions and cancel to an area of 0, so this ring alone
// cannot show that the crossing was noticed. The next ring has an area of 75 and can.
const Coordinates kBowTie = { { 0, 0 }, { 10, 10 }, { 10, 0 }, { 0, 10 }, { 0, 0 } };
// Crosses itself where the last-but-one edge cuts the first, with an area.
const Coordinates kLoop = { { 0, 0 }, { 10, 0 }, { 10, 10 }, { 0, 10 }, { 5, -5 }, { 0, 0 } };
const Coordinates kTriangle = { { 0, 0 }, { 4, 0 }, { 0, 3 }, { 0, 0 } };

struct CheckRow
{
    const char* name;
    // A factory rather than a pointer, because the table rows are copied into the suite and a
    // unique_ptr cannot be copied.
    std::function<std::unique_ptr<GisShape>()> shape;
    double tolerance;
    bool valid;
};

// Failures name the row rather than dump its bytes.
void PrintTo(const CheckRow& row, std::ostream* os)
{
    *os << row.name;
}

// The lambda keeps its own copy of the shape, so the temporary passed in may go. Each call returns
// a new object of the concrete class, and tests can change it without touching the table.
template <typename Shape>
std::function<std::unique_ptr<GisShape>()> make(Shape shape)
{
    return [shape] { return std::make_unique<Shape>(shape); };
}

class CheckShape : public testing::TestWithParam<CheckRow>
{
};

TEST_P(CheckShape, Answers)
{
    const CheckRow& row = GetParam();
    GisTopology engine;
    engine.SetTolerance(row.tolerance);
    EXPECT_EQ(engine.CheckShape(*row.shape()), row.valid);
}

// A polyline needs one part that still has two points after merging. A polygon's first ring that
// is long enough decides: a short one is passed over, and a bow tie behind a good ring goes
// unseen. The area must exceed the tolerance: the tiny triangle has 1e-5 * 1e-4 / 2 = 5e-10, below
// 1e-9.
const CheckRow checkRows[] = {
    { "EmptyPoint", make(GisShapePoint()), 1e-9, false },
    { "Point", make(GisShapePoint(1, 2)), 1e-9, true },
    { "PointWithInfiniteCoordinate", make(GisShapePoint(inf, 0)), 1e-9, true },
    { "PolylineOfRepeatsOnly", make(polyline({ { { 0, 0 }, { 0, 0 } } })), 1e-9, false },
    { "PolylineWithOneUsablePart", make(polyline({ { { 0, 0 }, { 0, 0 } }, { { 1, 1 }, { 2, 2 } } })), 1e-9,
        true },
    { "PolylineShorterThanTolerance", make(polyline({ { { 0, 0 }, { 0.3, 0 } } })), 0.5, false },
    { "PolylineWithEmptyVertices", make(polyline({ { { 0, 0 }, { nan, 5 }, { 0, 0 } } })), 1e-9, false },
    { "Triangle", make(polygon({ kTriangle })), 1e-9, true },
    { "OpenTriangle", make(polygon({ { { 0, 0 }, { 4, 0 }, { 0, 3 } } })), 1e-9, true },
    { "BowTie", make(polygon({ kBowTie })), 1e-9, false },
    { "SelfCrossingRing", make(polygon({ kLoop })), 1e-9, false },
    { "TinyTriangleAreaBelowTolerance", make(polygon({ { { 0, 0 }, { 1e-5, 0 }, { 0, 1e-4 } } })), 1e-9,
        false },
    { "CollinearRing", make(polygon({ { { 0, 0 }, { 1, 1 }, { 2, 2 }, { 0, 0 } } })), 1e-9, false },
    { "PolygonWithoutRings", make(GisShapePolygon()), 1e-9, false },
    { "ShortFirstRingIsPassedOver", make(polygon({ { { 0, 0 }, { 1, 0 }, { 0, 0 } }, square(0, 0, 5) })),
        1e-9, true },
    { "BowTieBehindAValidFirstRingIsNotLookedAt", make(polygon({ square(0, 0, 20), kBowTie })), 1e-9, true },
    { "SelfCrossingFirstRingDecides", make(polygon({ kLoop, square(0, 0, 20) })), 1e-9, false },
    { "TouchingVerticesAreNoCrossing",
        make(polygon({ { { 0, 0 }, { 10, 0 }, { 5, 5 }, { 10, 10 }, { 0, 10 }, { 5, 5 }, { 0, 0 } } })), 1e-9,
        true },
    { "ForeignShapeIsNotUsable", make(ForeignShape()), 1e-9, false },
};

INSTANTIATE_TEST_SUITE_P(GisTopologyRepair, CheckShape, testing::ValuesIn(checkRows),
    [](const testing::TestParamInfo<CheckRow>& info) { return std::string(info.param.name); });

struct FixRow
{
    const char* name;
    std::function<std::unique_ptr<GisShape>()> shape;
    double tolerance;
    // Expected from FixShape, ClearShape and FixShapeEx with false, which must all agree.
    std::vector<Coordinates> fixed;
    // Expected from FixShapeEx with true: points are still merged and rings closed, but parts that
    // are too short, flat or empty stay.
    std::vector<Coordinates> keptDegenerate;
};

// Failures name the row rather than dump its bytes.
void PrintTo(const FixRow& row, std::ostream* os)
{
    *os << row.name;
}

class FixShape : public testing::TestWithParam<FixRow>
{
};

// Turns a shape into plain lists that compare with ==. A point comes out as one part with one
// vertex.
std::vector<Coordinates> partsOf(const GisShape& shape)
{
    std::vector<Coordinates> result;
    for (const GisShapePart& p : GisTopology::BoundaryPartsOf(shape))
        result.push_back(coordinatesOf(p));
    return result;
}

TEST_P(FixShape, CleansPartByPartAndKeepsIdAndAttributes)
{
    const FixRow& row = GetParam();
    GisTopology engine;
    engine.SetTolerance(row.tolerance);
    std::unique_ptr<GisShape> shape = row.shape();
    shape->setId(11);
    shape->attributes().insert("name", "x");

    // All three read the same source, so a repair that changed its input could upset the ones
    // after it.
    const std::unique_ptr<GisShape> results[]
        = { engine.FixShape(*shape), engine.ClearShape(*shape), engine.FixShapeEx(*shape, false) };
    for (const auto& fixed : results) {
        EXPECT_EQ(partsOf(*fixed), row.fixed);
        EXPECT_EQ(fixed->shapeType(), shape->shapeType());
        EXPECT_EQ(fixed->id(), 11);
        EXPECT_EQ(fixed->attributes().value("name").toString(), "x");
    }
    const auto kept = engine.FixShapeEx(*shape, true);
    EXPECT_EQ(partsOf(*kept), row.keptDegenerate);
    EXPECT_EQ(kept->id(), 11);
}

// A ring is closed before it is judged: the collinear one gains its end point, has an area of 0
// and is dropped, or is kept closed when degenerate parts are allowed.
const FixRow fixRows[] = {
    { "PolylineDropsPartOfOnePoint", make(polyline({ { { 0, 0 }, { 0, 0 } }, { { 1, 1 }, { 2, 2 } } })), 1e-9,
        { { { 1, 1 }, { 2, 2 } } }, { { { 0, 0 } }, { { 1, 1 }, { 2, 2 } } } },
    { "PolylineKeepsEmptyPartOnlyWhenAsked", make(polyline({ {}, { { 1, 1 }, { nan, 0 }, { 2, 2 } } })), 1e-9,
        { { { 1, 1 }, { 2, 2 } } }, { {}, { { 1, 1 }, { 2, 2 } } } },
    { "VerticesWithinToleranceMerge", make(polyline({ { { 0, 0 }, { 0.3, 0 }, { 2, 0 } } })), 0.5,
        { { { 0, 0 }, { 2, 0 } } }, { { { 0, 0 }, { 2, 0 } } } },
    { "OpenRingIsClosed", make(polygon({ { { 0, 0 }, { 1, 0 }, { 1, 1 } } })), 1e-9,
        { { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 0 } } }, { { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 0 } } } },
    { "CollinearRingIsDropped", make(polygon({ { { 0, 0 }, { 1, 1 }, { 2, 2 } }, square(5, 5, 1) })), 1e-9,
        { square(5, 5, 1) }, { { { 0, 0 }, { 1, 1 }, { 2, 2 }, { 0, 0 } }, square(5, 5, 1) } },
    { "ShortRingIsDropped", make(polygon({ { { 0, 0 }, { 1, 0 }, { 0, 0 } } })), 1e-9, {},
        { { { 0, 0 }, { 1, 0 }, { 0, 0 } } } },
    { "RingOfEmptyAndInfiniteVertices",
        make(polygon({ { { nan, nan }, { 0, 0 }, { inf, 0 }, { 0, 1 }, { nan, 1 } } })), 1e-9,
        // The infinite vertex makes the area NaN, which is not above the
        // tolerance, so the ring goes.
        {}, { { { 0, 0 }, { inf, 0 }, { 0, 1 }, { 0, 0 } } } },
    { "PointIsCopied", make(GisShapePoint(3, 4)), 1e-9, { { { 3, 4 } } }, { { { 3, 4 } } } },
};

INSTANTIATE_TEST_SUITE_P(GisTopologyRepair, FixShape, testing::ValuesIn(fixRows),
    [](const testing::TestParamInfo<FixRow>& info) { return std::string(info.param.name); });

TEST(GisTopologyRepair, FindAndDeleteLoopsRemovesSelfCrossingRings)
{
    const GisTopology engine;
    GisShapePolygon shape = polygon({ kLoop, square(20, 20, 5), { { 30, 30 }, { 30, 30 } } });
    ASSERT_EQ(engine.FixShape(shape)->isEmpty(), false);
    // Only the ring of repeated points goes in an ordinary repair. The crossing ring survives it,
    // so its absence further down is the work of the loop removal.
    ASSERT_EQ(GisTopology::BoundaryPartsOf(*engine.FixShape(shape)).size(), 2);
    shape.setId(5);
    shape.attributes().insert("k", 2);
    // A crossing ring is removed whole, not split at the crossing, while the id and attributes
    // carry over.
    const auto result = engine.FindAndDeleteLoops(shape);
    EXPECT_EQ(partsOf(*result), std::vector<Coordinates> { square(20, 20, 5) });
    EXPECT_EQ(result->id(), 5);
    EXPECT_EQ(result->attributes().value("k").toInt(), 2);

    // A polyline, even a crossing one, is only fixed.
    GisShapePolyline line = polyline({ kLoop, { { 1, 1 }, { 1, 1 } } });
    EXPECT_EQ(partsOf(*engine.FindAndDeleteLoops(line)), partsOf(*engine.FixShape(line)));
}

// The repairs must return a shape of the same kind, so an unsupported class is an error here,
// whereas CheckShape simply answers false for it.
TEST(GisTopologyRepair, ForeignShapesThrowFromTheRepairs)
{
    const GisTopology engine;
    const ForeignShape foreign;
    EXPECT_THROW(engine.FixShape(foreign), std::invalid_argument);
    EXPECT_THROW(engine.FixShapeEx(foreign, true), std::invalid_argument);
    EXPECT_THROW(engine.ClearShape(foreign), std::invalid_argument);
    EXPECT_THROW(engine.FindAndDeleteLoops(foreign), std::invalid_argument);
}

} // namespace
