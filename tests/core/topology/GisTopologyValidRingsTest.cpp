// Results are valid polygons wherever GEOS's are: rings that touch themselves
// at a vertex come back cut into the shells and holes the simple-feature
// rules expect. Every answer is held against GEOS through OGR (validity and
// area) on grids of squares, T-junctions and pairs with collinear oblique
// edges or a vertex on the other's edge.

#include "core/topology/GisTopologyValidRings.h"

#include "OgrOracle.h"
#include "TopologyTestShapes.h"
#include "core/topology/GisTopology.h"

#include <cpl_error.h>
#include <gtest/gtest.h>
#include <ogr_api.h>
#include <ogr_geometry.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace Quillmere::Tests::Topology;
using Quillmere::Core::Topology::GisTopology;
using Quillmere::Core::Topology::GisTopologyCombineType;
using Quillmere::Core::Topology::GisTopologyValidRings;

constexpr double kCell = 37.5;

// GEOS reports every invalid geometry it meets as a warning; the tests ask
// IsValid themselves and keep the log quiet.
class QuietGdal
{
public:
    QuietGdal() { CPLPushErrorHandler(CPLQuietErrorHandler); }
    ~QuietGdal() { CPLPopErrorHandler(); }
    QuietGdal(const QuietGdal&) = delete;
    QuietGdal& operator=(const QuietGdal&) = delete;
};

// Our answer against GEOS's: both valid and the same area within 1e-6 of it.
void expectSameAsGeos(const GisShape& ours, const OGRGeometry& geos, const std::string& label)
{
    const auto* polygon = dynamic_cast<const GisShapePolygon*>(&ours);
    ASSERT_NE(polygon, nullptr) << label;
    const OgrGeometry mine = ogrFromAnyOrder(*polygon);
    const double geosArea = OGR_G_Area(OGRGeometry::ToHandle(const_cast<OGRGeometry*>(&geos)));
    const double myArea = OGR_G_Area(OGRGeometry::ToHandle(mine.get()));
    EXPECT_NEAR(myArea, geosArea, 1e-6 * std::max(1.0, geosArea)) << label;
    if (geos.IsValid())
        EXPECT_TRUE(mine->IsValid()) << label << ": " << mine->exportToWkt();
}

// The cells of a 3 x 3 grid chosen by the bits of mask; with shifted, the
// middle row moves half a cell to the right, so its edges end in the middle
// of the cells above and below (T-junctions).
std::vector<Coordinates> gridCells(int mask, bool shifted)
{
    std::vector<Coordinates> cells;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            if ((mask & (1 << (row * 3 + column))) == 0)
                continue;
            const double x = column * kCell + (shifted && row == 1 ? kCell / 2 : 0.0);
            cells.push_back(square(x, row * kCell, kCell));
        }
    }
    return cells;
}

OgrGeometry geosUnion(const std::vector<Coordinates>& cells)
{
    OGRMultiPolygon all;
    for (const Coordinates& cell : cells)
        all.addGeometryDirectly(ogrPolygon(cell).release());
    return OgrGeometry(all.UnionCascaded());
}

std::unique_ptr<GisShape> ourUnion(const std::vector<Coordinates>& cells)
{
    std::vector<GisShapePolygon> polygons;
    for (const Coordinates& cell : cells)
        polygons.push_back(polygon({ cell }));
    GisTopology::ShapeList list;
    for (const GisShapePolygon& p : polygons)
        list.append(&p);
    return GisTopology().UnionOnList(list);
}

// Every choice of cells of the grid, plain and with the middle row shifted:
// a missing middle cell leaves a hole, a missing corner pair two pieces
// meeting at a point, and the shifted row T-junctions.
TEST(GisTopologyValidRingsTest, UnionOfGridCellsIsValidForEveryChoiceOfCells)
{
    const QuietGdal quiet;
    for (const bool shifted : { false, true }) {
        for (int mask = 1; mask < 512; ++mask) {
            const std::vector<Coordinates> cells = gridCells(mask, shifted);
            const std::unique_ptr<GisShape> ours = ourUnion(cells);
            const OgrGeometry geos = geosUnion(cells);
            ASSERT_NE(geos, nullptr);
            expectSameAsGeos(*ours, *geos, "cells " + std::to_string(mask) + (shifted ? " shifted" : ""));
        }
    }
}

// Without the middle cell and the top right one the hole meets the notch at
// (75, 75): walked as one ring, shell and hole would pass through that point
// twice.
TEST(GisTopologyValidRingsTest, HoleMeetingTheShellAtAPointIsAHoleOfItsOwn)
{
    const std::unique_ptr<GisShape> ours = ourUnion(gridCells(511 & ~(1 << 4) & ~(1 << 8), false));
    const auto& rings = dynamic_cast<const GisShapePolygon&>(*ours).parts();
    ASSERT_EQ(rings.size(), 2);
    // Opposite directions, so the winding rule and the even-odd rule agree.
    EXPECT_LT(GisTopology::RingArea(rings[0]) * GisTopology::RingArea(rings[1]), 0.0);
    const OgrGeometry mine = ogrFromAnyOrder(*ours);
    ASSERT_EQ(wkbFlatten(mine->getGeometryType()), wkbPolygon);
    EXPECT_EQ(mine->toPolygon()->getNumInteriorRings(), 1);
    EXPECT_TRUE(mine->IsValid());
    EXPECT_DOUBLE_EQ(OGR_G_Area(OGRGeometry::ToHandle(mine.get())), 7 * kCell * kCell);
}

struct PairCase
{
    const char* name;
    Coordinates a;
    Coordinates b;
};

constexpr GisTopologyCombineType kAllTypes[]
    = { GisTopologyCombineType::Union, GisTopologyCombineType::Intersection,
          GisTopologyCombineType::Difference, GisTopologyCombineType::SymmetricalDifference };

void expectBooleansSameAsGeos(const Coordinates& a, const Coordinates& b, const std::string& label)
{
    const GisShapePolygon pa = polygon({ a });
    const GisShapePolygon pb = polygon({ b });
    const OgrGeometry ga = ogrPolygon(a);
    const OgrGeometry gb = ogrPolygon(b);
    for (const GisTopologyCombineType type : kAllTypes) {
        const std::unique_ptr<GisShape> ours = GisTopology().Combine(pa, pb, type);
        const OgrGeometry geos = ogrCombine(*ga, *gb, type);
        ASSERT_NE(geos, nullptr);
        expectSameAsGeos(*ours, *geos, label + " type " + std::to_string(static_cast<int>(type)));
    }
}

// Pairs whose booleans make a ring meet itself: a hole whose corner sits on
// the shell's edge, a cut that pinches a square into two pieces, and
// triangles along one oblique line.
TEST(GisTopologyValidRingsTest, BooleansOfTouchingPairsAreValid)
{
    const QuietGdal quiet;
    const PairCase cases[] = {
        { "hole touching the edge", square(0, 0, 10), { { 5, 0 }, { 7, 5 }, { 3, 5 }, { 5, 0 } } },
        { "pinched into two", square(0, 0, 10), { { 5, 0 }, { 8, 5 }, { 5, 10 }, { 5, 0 } } },
        { "hole touching a corner", square(0, 0, 10), { { 0, 0 }, { 6, 2 }, { 2, 6 }, { 0, 0 } } },
        { "collinear oblique edges", { { 0, 0 }, { 30, 0 }, { 30, 30 }, { 0, 0 } },
            { { 7.5, 7.5 }, { 22.5, 22.5 }, { 0, 30 }, { 7.5, 7.5 } } },
        { "oblique notch", { { 0, 0 }, { 75, 0 }, { 75, 75 }, { 0, 75 }, { 0, 0 } },
            { { 0, 0 }, { 37.5, 37.5 }, { 0, 75 }, { 0, 0 } } },
        { "vertex on oblique edge", { { 0, 0 }, { 75, 37.5 }, { 0, 75 }, { 0, 0 } },
            { { 37.5, 18.75 }, { 75, 0 }, { 75, 75 }, { 37.5, 56.25 }, { 50, 37.5 }, { 37.5, 18.75 } } },
    };
    for (const PairCase& c : cases) {
        expectBooleansSameAsGeos(c.a, c.b, c.name);
        expectBooleansSameAsGeos(c.b, c.a, std::string(c.name) + " swapped");
        expectBooleansSameAsGeos(reversed(c.a), c.b, std::string(c.name) + " reversed");
    }
}

// Seeded triangles and quadrilaterals on a coarse lattice: shared vertices,
// vertices on the other's edges and collinear oblique edges all come often.
TEST(GisTopologyValidRingsTest, BooleansOfLatticePolygonsAreValid)
{
    const QuietGdal quiet;
    std::mt19937 random(97);
    std::uniform_int_distribution<int> coordinate(0, 4);
    const auto lattice = [&](int corners) {
        for (;;) {
            Coordinates ring;
            for (int i = 0; i < corners; ++i)
                ring.emplace_back(coordinate(random) * kCell, coordinate(random) * kCell);
            ring.push_back(ring.front());
            const GisShapePolygon shape = polygon({ ring });
            if (ogrPolygon(ring)->IsValid() && std::abs(GisTopology::RingArea(shape.parts()[0])) > 0)
                return ring;
        }
    };
    for (int i = 0; i < 150; ++i) {
        const Coordinates a = lattice(3 + i % 2);
        const Coordinates b = lattice(3 + (i / 2) % 2);
        expectBooleansSameAsGeos(a, b, "lattice pair " + std::to_string(i));
    }
}

TEST(GisTopologyValidRingsTest, SplitSelfTouchingCutsAtTheRepeatedVertex)
{
    // A figure of eight through (1, 1): two shells, the same way round.
    const GisShapePart eight = part({ { 0, 0 }, { 1, 1 }, { 2, 0 }, { 2, 2 }, { 1, 1 }, { 0, 2 }, { 0, 0 } });
    QList<GisShapePart> rings = GisTopologyValidRings::SplitSelfTouching({ eight });
    ASSERT_EQ(rings.size(), 2);
    EXPECT_EQ(rings[0].constFirst().x(), rings[0].constLast().x());
    EXPECT_GT(GisTopology::RingArea(rings[0]) * GisTopology::RingArea(rings[1]), 0.0);
    EXPECT_DOUBLE_EQ(
        std::abs(GisTopology::RingArea(rings[0])) + std::abs(GisTopology::RingArea(rings[1])), 2.0);

    // A spike out and back has no area and goes; a ring that does not meet
    // itself comes back as it was, open or closed.
    const GisShapePart spiked
        = part({ { 0, 0 }, { 4, 0 }, { 6, 0 }, { 4, 0 }, { 4, 4 }, { 0, 4 }, { 0, 0 } });
    rings = GisTopologyValidRings::SplitSelfTouching({ spiked });
    ASSERT_EQ(rings.size(), 1);
    EXPECT_DOUBLE_EQ(GisTopology::RingArea(rings[0]), 16.0);
    // A pass through the middle of an edge is a touch too: the vertex goes
    // into the edge first. A comb's long edges do not make that quadratic.
    const GisShapePart onEdge = part({ { 0, 0 }, { 4, 0 }, { 4, 4 }, { 2, 0 }, { 0, 4 }, { 0, 0 } });
    rings = GisTopologyValidRings::SplitSelfTouching({ onEdge });
    ASSERT_EQ(rings.size(), 2);
    EXPECT_DOUBLE_EQ(
        std::abs(GisTopology::RingArea(rings[0])) + std::abs(GisTopology::RingArea(rings[1])), 8.0);
    // Coordinates that are not finite numbers leave the ring as it is.
    const double inf = std::numeric_limits<double>::infinity();
    const GisShapePart unusable = part({ { 0, 0 }, { inf, 0 }, { 4, 4 }, { 0, 0 }, { 0, 4 }, { 0, 0 } });
    rings = GisTopologyValidRings::SplitSelfTouching({ unusable });
    ASSERT_EQ(rings.size(), 1);
    EXPECT_EQ(rings[0].size(), unusable.size());
    const GisShapePart open = part({ { 0, 0 }, { 4, 0 }, { 4, 4 } });
    rings = GisTopologyValidRings::SplitSelfTouching({ open });
    ASSERT_EQ(rings.size(), 1);
    EXPECT_EQ(rings[0].size(), 3);
}

} // namespace
