/*
 * Checks cutting a polygon in two along an arc: exact vertices for one square, areas for a table
 * of shapes, the single-shape result when no cut is possible, and real county outlines against
 * GEOS. Input shapes get a known id, and most an attribute too, before SplitByArc runs, so the
 * pieces show whether identity survives. Pieces are then read back through BoundaryPartsOf and
 * compared as coordinates or as ring areas. RingArea is signed, positive for counter-clockwise
 * rings, so the area tests take absolute values where direction does not matter.
 */
#include "NorthCarolinaCounties.h"
#include "TopologyTestShapes.h"
#include "core/topology/GisTopology.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace Quillmere::Tests::Topology;
using Quillmere::Core::Topology::GisTopology;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Plain coordinate lists compare exactly with ==, so a different starting vertex, direction or
// part order counts as a difference, not just a different outline.
std::vector<Coordinates> partsOf(const GisShape& shape)
{
    std::vector<Coordinates> result;
    for (const GisShapePart& p : GisTopology::BoundaryPartsOf(shape))
        result.push_back(coordinatesOf(p));
    return result;
}

// Takes the shape by value, so the caller's table row or local stays unmarked. The id and the
// parcel value are what the tests look for on each piece.
GisShapePolygon withIdentity(GisShapePolygon shape)
{
    shape.setId(17);
    shape.attributes().insert("parcel", "A-17");
    return shape;
}

TEST(GisTopologySplit, SquareSplitByAVerticalArcGivesBothHalvesWithTheSquaresIdentity)
{
    const GisTopology engine;
    const GisShapePolygon shape = withIdentity(polygon({ square(0, 0, 10) }));
    const auto pieces = engine.SplitByArc(shape, polyline({ { { 5, -5 }, { 5, 15 } } }));
    ASSERT_EQ(pieces.size(), 2u);
    // The first piece lies to the right of the arc as drawn. Its ring starts where the arc enters
    // at (5, 0), follows the square's own vertices to the exit at (5, 10), then closes along the
    // arc.
    EXPECT_EQ(partsOf(*pieces[0]),
        std::vector<Coordinates>({ { { 5, 0 }, { 10, 0 }, { 10, 10 }, { 5, 10 }, { 5, 0 } } }));
    EXPECT_EQ(partsOf(*pieces[1]),
        std::vector<Coordinates>({ { { 5, 10 }, { 0, 10 }, { 0, 0 }, { 5, 0 }, { 5, 10 } } }));
    for (const auto& piece : pieces) {
        EXPECT_EQ(piece->id(), 17);
        EXPECT_EQ(piece->attributes().value("parcel").toString(), "A-17");
        EXPECT_NE(dynamic_cast<const GisShapePolygon*>(piece.get()), nullptr);
    }

    // Drawn downward, the hits come in the other order and the pieces swap.
    const auto swapped = engine.SplitByArc(shape, polyline({ { { 5, 15 }, { 5, -5 } } }));
    ASSERT_EQ(swapped.size(), 2u);
    // The area is compared without abs, so this also requires the piece to keep the square's
    // counter-clockwise direction.
    EXPECT_EQ(GisTopology::RingArea(GisTopology::BoundaryPartsOf(*swapped[0])[0]), 50);
    // Vertex 1 tells the halves apart because vertex 0 can lie on the cut itself, at x = 5, as it
    // does in the rings above.
    EXPECT_LT(GisTopology::BoundaryPartsOf(*swapped[0])[0][1].x(), 5);
    EXPECT_GT(GisTopology::BoundaryPartsOf(*swapped[1])[0][1].x(), 5);
}

struct SplitRow
{
    // Doubles as the test name suffix, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    GisShapePolygon shape;
    GisShapePolyline arc;
    // Absolute areas of the first and the second piece.
    double first;
    double second;
};

// Failures name the row rather than dump its bytes.
void PrintTo(const SplitRow& row, std::ostream* os)
{
    *os << row.name;
}

class SplitAreas : public testing::TestWithParam<SplitRow>
{
};

// The expected areas are tied to piece order, so a row fails if the two pieces come back swapped,
// unless its halves are equal.
TEST_P(SplitAreas, PiecesAddUpToTheFirstRingAndCarryItsIdentity)
{
    const SplitRow& row = GetParam();
    const GisShapePolygon shape = withIdentity(row.shape);
    const auto pieces = GisTopology().SplitByArc(shape, row.arc);
    ASSERT_EQ(pieces.size(), 2u);
    double areas[2];
    for (size_t i = 0; i < 2; ++i) {
        const QList<GisShapePart> rings = GisTopology::BoundaryPartsOf(*pieces[i]);
        // Each piece must be a single ring. In the row with a hole this proves the hole is
        // dropped, and the expected 50 and 50 are halves of the full square of 100.
        ASSERT_EQ(rings.size(), 1);
        areas[i] = std::abs(GisTopology::RingArea(rings[0]));
        EXPECT_EQ(pieces[i]->id(), 17);
        EXPECT_EQ(pieces[i]->attributes().value("parcel").toString(), "A-17");
        EXPECT_FALSE(GisTopology::PartHasSelfIntersection(rings[0], true, 1e-9)) << i;
    }
    // One row has a NaN vertex in its ring, so the reference area is measured on the cleaned ring.
    // Only the first part counts, which leaves holes out of the sum.
    const double whole
        = std::abs(GisTopology::RingArea(GisTopology::CleanPart(shape.parts()[0], true, false, 0)));
    // Relative to the ring, because coordinates differ widely in size: 1e-6 for the square of area
    // 100, but 0.01 for the square of area 1000000 far from the origin.
    const double slack = 1e-8 * whole;
    EXPECT_NEAR(areas[0], row.first, slack);
    EXPECT_NEAR(areas[1], row.second, slack);
    EXPECT_NEAR(areas[0] + areas[1], whole, slack);
}

// A 10 by 10 square without its upper right 5 by 5 corner, area 75. The line y = 2 leaves 10 * 2 =
// 20 below and 55 above. It must stay defined before splitRows, which copies it during
// initialisation.
const Coordinates kLShape = { { 0, 0 }, { 10, 0 }, { 10, 5 }, { 5, 5 }, { 5, 10 }, { 0, 10 } };

// The first area belongs to the side right of the arc's direction. In ThroughOneVertex the arc
// passes the corner (10, 0) and leaves at (5, 10), so the right side is a triangle of 5 * 10 / 2 =
// 25. In BentArcWithVerticesInside the left side is 5 * 3 + 3.5 * 3 + 2 * 4 = 33.5, which leaves
// 66.5 on the right.
const SplitRow splitRows[] = {
    { "VerticalArc", polygon({ square(0, 0, 10) }), polyline({ { { 5, -5 }, { 5, 15 } } }), 50, 50 },
    { "DiagonalThroughTwoVertices", polygon({ square(0, 0, 10) }), polyline({ { { -1, -1 }, { 11, 11 } } }),
        50, 50 },
    { "ThroughOneVertex", polygon({ square(0, 0, 10) }), polyline({ { { 11, -2 }, { 4, 12 } } }), 25, 75 },
    { "BentArcWithVerticesInside", polygon({ square(0, 0, 10) }),
        polyline({ { { 5, -5 }, { 5, 3 }, { 2, 6 }, { 2, 15 } } }), 66.5, 33.5 },
    { "ConcaveRing", polygon({ kLShape }), polyline({ { { -1, 2 }, { 11, 2 } } }), 20, 55 },
    { "ClockwiseRing", polygon({ reversed(square(0, 0, 10)) }), polyline({ { { 5, -5 }, { 5, 15 } } }), 50,
        50 },
    { "HoleIsNotCarried", polygon({ square(0, 0, 10), reversed(square(1, 1, 2)) }),
        polyline({ { { 5, -5 }, { 5, 15 } } }), 50, 50 },
    { "FirstUsableArcPartCounts", polygon({ square(0, 0, 10) }),
        polyline(
            { { { 3, 3 } }, { { 7, 7 }, { 7, 7 } }, { { 5, -5 }, { 5, 15 } }, { { -5, 5 }, { 15, 5 } } }),
        50, 50 },
    { "EmptyVerticesAreSkipped", polygon({ { { 0, 0 }, { nan, 0 }, { 10, 0 }, { 10, 10 }, { 0, 10 } } }),
        polyline({ { { nan, nan }, { 5, -5 }, { 5, 15 }, { 5, nan } } }), 50, 50 },
    // Both crossings on the bottom edge: the bump between them is one piece,
    // the rest of the square the other.
    { "BumpThroughOneEdge", polygon({ square(0, 0, 10) }),
        polyline({ { { 3, -1 }, { 3, 5 }, { 7, 5 }, { 7, -1 } } }), 20, 80 },
    { "BumpThroughOneEdgeDrawnBackwards", polygon({ square(0, 0, 10) }),
        polyline({ { { 7, -1 }, { 7, 5 }, { 3, 5 }, { 3, -1 } } }), 80, 20 },
    { "BumpThroughTheClosingEdge", polygon({ square(0, 0, 10) }),
        polyline({ { { -1, 3 }, { 5, 3 }, { 5, 7 }, { -1, 7 } } }), 80, 20 },
    { "FarFromOrigin", polygon({ square(500000, 4000000, 1000) }),
        polyline({ { { 500250, 3999000 }, { 500250, 4002000 } } }), 750000, 250000 },
};

INSTANTIATE_TEST_SUITE_P(GisTopologySplit, SplitAreas, testing::ValuesIn(splitRows),
    [](const testing::TestParamInfo<SplitRow>& info) { return std::string(info.param.name); });

TEST(GisTopologySplit, InputsThatAllowNoCutGiveOneShape)
{
    const GisTopology engine;
    // A repeated vertex shows whether the single shape was cleaned.
    const GisShapePolygon squareWithRepeat
        = withIdentity(polygon({ { { 0, 0 }, { 10, 0 }, { 10, 0 }, { 10, 10 }, { 0, 10 }, { 0, 0 } } }));
    // Crossed once by the test arc and given a repeated vertex, so the result shows both that a
    // line stays whole and that it is cleaned.
    GisShapePolyline line = polyline({ { { 0, 5 }, { 5, 5 }, { 5, 5 }, { 10, 5 } } });
    line.setId(17);
    const GisShapePoint point(5, 5);
    // The first ring has only two distinct points, while the second is a square the arc would cut.
    // Getting one shape back shows that the second ring does not stand in for the first.
    const GisShapePolygon shortFirstRing
        = withIdentity(polygon({ { { 0, 0 }, { 10, 0 }, { 0, 0 } }, square(0, 0, 10) }));

    const struct
    {
        const char* name;
        // A reference, so the shapes declared above must outlive the table. It also keeps the
        // dynamic type, which lets polygons, a line and a point share one table.
        const GisShape& shape;
        GisShapePolyline arc;
        // False where the arc lies wholly outside the shape's extent or has fewer than two points:
        // the result must then equal a plain clone, repeated vertex included. True where the
        // result must equal FixShape's.
        bool cleaned;
    } rows[] = {
        { "ArcMisses", squareWithRepeat, polyline({ { { 20, -5 }, { 20, 15 } } }), false },
        { "ArcWithoutTwoPoints", squareWithRepeat, polyline({ { { 5, 5 } } }), false },
        { "ArcEndsInside", squareWithRepeat, polyline({ { { 5, -5 }, { 5, 5 } } }), true },
        { "ArcCrossesFourTimes", squareWithRepeat,
            polyline({ { { 2, -1 }, { 2, 11 }, { 8, 11 }, { 8, -1 } } }), true },
        { "ArcAlongAnEdgeOnly", squareWithRepeat, polyline({ { { 2, 0 }, { 8, 0 } } }), true },
        { "PolylineIsNotSplit", line, polyline({ { { 5, -5 }, { 5, 15 } } }), true },
        { "PointIsNotSplit", point, polyline({ { { 5, -5 }, { 5, 15 } } }), true },
        { "FirstRingTooShort", shortFirstRing, polyline({ { { 5, -5 }, { 5, 15 } } }), true },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto pieces = engine.SplitByArc(row.shape, row.arc);
        ASSERT_EQ(pieces.size(), 1u);
        const auto expected = row.cleaned ? engine.FixShape(row.shape) : GisTopology::CloneShape(row.shape);
        EXPECT_EQ(partsOf(*pieces[0]), partsOf(*expected));
        EXPECT_EQ(pieces[0]->shapeType(), row.shape.shapeType());
        EXPECT_EQ(pieces[0]->id(), row.shape.id());
    }
    EXPECT_THROW(
        engine.SplitByArc(ForeignShape(), polyline({ { { -5, -5 }, { 5, 5 } } })), std::invalid_argument);
}

// Every North Carolina county's outer ring cut by the vertical line through
// the middle of its extent. Where the line crosses the ring exactly twice, the
// piece west of the line must have the area GEOS gives for the ring clipped
// to the half-plane, and the two pieces must add up to the ring.
TEST(GisTopologySplit, NorthCarolinaCountiesCutInTwoMatchGeosClippedAreas)
{
    QUILLMERE_REQUIRE_SAMPLE("vector/nc.shp");
    // Declared before the counties so that it is destroyed after them: their geometries are
    // released through its handle.
    const GeosContext geos;
    const std::vector<County> counties = readNorthCarolina(geos);
    // The reader returns an empty list when the dataset cannot be opened, so this stops the test
    // before the loop passes over nothing.
    ASSERT_EQ(counties.size(), 100u);
    const GEOSContextHandle_t h = geos.handle();
    // GEOS takes ownership of the sequence and then of the ring, so only the finished polygon
    // needs an owner. The ring passed in must already be closed.
    const auto geosPolygon = [&](const GisShapePart& ring) {
        GEOSCoordSequence* sequence = GEOSCoordSeq_create_r(h, static_cast<unsigned>(ring.size()), 2);
        for (qsizetype i = 0; i < ring.size(); ++i)
            GEOSCoordSeq_setXY_r(h, sequence, static_cast<unsigned>(i), ring[i].x(), ring[i].y());
        return geos.own(GEOSGeom_createPolygon_r(h, GEOSGeom_createLinearRing_r(h, sequence), nullptr, 0));
    };

    const GisTopology engine;
    int split = 0;
    for (const County& county : counties) {
        GisShapePolygon outer;
        outer.parts().append(county.shape.parts()[0]);
        outer.setId(county.shape.id());
        const GisExtent e = outer.extent();
        const double cut = (e.xMin() + e.xMax()) / 2;
        // The line runs one unit past the extent at both ends, so neither end can fall inside the
        // ring.
        const auto pieces
            = engine.SplitByArc(outer, polyline({ { { cut, e.yMin() - 1 }, { cut, e.yMax() + 1 } } }));
        if (pieces.size() != 2)
            continue;
        ++split;
        SCOPED_TRACE(county.shape.attributes().value("NAME").toString().toStdString());
        double westArea = 0;
        double total = 0;
        for (const auto& piece : pieces) {
            EXPECT_EQ(piece->id(), county.shape.id());
            const double area = std::abs(GisTopology::RingArea(GisTopology::BoundaryPartsOf(*piece)[0]));
            total += area;
            // Both pieces touch the cut, but only the western one has its maximum x there. The
            // small allowance absorbs rounding in the cut's coordinates.
            if (piece->extent().xMax() <= cut + 1e-12)
                westArea += area;
        }
        const double whole = std::abs(GisTopology::RingArea(outer.parts()[0]));
        EXPECT_NEAR(total, whole, 1e-9 * whole);

        const auto ring = geosPolygon(outer.parts()[0]);
        // The half-plane is stood in for by a box that reaches one unit past the extent on the
        // west, south and north and ends exactly at the cut.
        const auto westBox = geosPolygon(part({ { e.xMin() - 1, e.yMin() - 1 }, { cut, e.yMin() - 1 },
            { cut, e.yMax() + 1 }, { e.xMin() - 1, e.yMax() + 1 }, { e.xMin() - 1, e.yMin() - 1 } }));
        const auto clipped = geos.own(GEOSIntersection_r(h, ring.get(), westBox.get()));
        EXPECT_NEAR(westArea, geos.area(clipped.get()), 1e-7 * whole);
    }
    // Most counties are cut by their middle line exactly twice.
    EXPECT_GT(split, 60);
}

} // namespace
