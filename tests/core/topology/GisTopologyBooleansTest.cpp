/*
 * Checks the polygon booleans and convex hulls of GisTopology against two outside references, GEOS
 * called directly and GEOS reached through OGR, and against results worked out by hand. Real
 * county borders and small built shapes go through Combine, its named forms, UnionOnList and
 * ConvexHull, and the results come back as plain coordinate lists, areas or difference texts that
 * can be compared. The county tests share one GEOS context and one list of counties, created
 * before the first of them and released after the last; the other tests build their own data.
 * Further tests cover broken input, cancelling, use from several threads, stack use and growth
 * with the number of vertices.
 */
#include "NorthCarolinaCounties.h"
#include "OgrOracle.h"
#include "TopologyTestShapes.h"
#include "core/topology/GisTopology.h"
#include "support/NorthCarolinaBorders.h"

#include <gtest/gtest.h>
#include <ogr_geometry.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <pthread.h>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Quillmere::Tests::Topology;
using Quillmere::Core::Shapes::GisShapeType;
using Quillmere::Core::Topology::GisTopology;
using Quillmere::Core::Topology::GisTopologyCombineType;

// Stands in for a missing coordinate. It compares unequal even to itself, so tests that feed it in
// compare results, from which such vertices have been dropped, and not the input rings.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Turns a shape's boundary into nested vectors of coordinates, which compare with ==. Such a
// comparison is strict: the order of rings, the start point, the direction and every coordinate
// must match.
std::vector<Coordinates> ringsOf(const GisShape& shape)
{
    std::vector<Coordinates> rings;
    for (const GisShapePart& p : GisTopology::BoundaryPartsOf(shape))
        rings.push_back(coordinatesOf(p));
    return rings;
}

// Area of a path result: the engine closes outer rings and holes in opposite
// directions, so the signed areas add up to the region's area.
double regionArea(const GisShape& shape)
{
    double sum = 0;
    for (const GisShapePart& ring : GisTopology::BoundaryPartsOf(shape))
        sum += GisTopology::RingArea(ring);
    // The absolute value makes the result independent of which of the two directions the outer
    // rings run in. A 10 by 10 shell with a 2 by 2 hole gives 100 - 4 or -100 + 4, and 96 either
    // way.
    return std::abs(sum);
}

// Takes the shape by value, so the caller's object is left alone and the labelled copy is
// returned. The id and name let a test see which operand a result took its identity from.
GisShapePolygon withIdentity(GisShapePolygon shape, int id, const char* name)
{
    shape.setId(id);
    shape.attributes().insert("name", name);
    return shape;
}

// The area test pairs this list by index with its own array of GEOS results, so the order here has
// to stay the same as there.
const GisTopologyCombineType kAllTypes[]
    = { GisTopologyCombineType::Union, GisTopologyCombineType::Intersection,
          GisTopologyCombineType::Difference, GisTopologyCombineType::SymmetricalDifference };

class NorthCarolina : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Comes before the allocations because everything below depends on the county file being
        // there.
        QUILLMERE_REQUIRE_SAMPLE("vector/nc.shp");
        // The context is created first since the county reader needs it to build its geometries.
        s_geos = new GeosContext;
        s_counties = new std::vector<County>(readNorthCarolina(*s_geos));
    }
    static void TearDownTestSuite()
    {
        // The counties hold geometries made in the shared context, and GEOS needs that context to
        // release them, so they go before it. Both pointers start as null, which makes this
        // harmless when nothing was created.
        delete s_counties;
        delete s_geos;
    }

    // Pairs of counties that share a border (GEOS says they intersect).
    static std::vector<std::pair<int, int>> neighbours()
    {
        std::vector<std::pair<int, int>> pairs;
        const auto& c = *s_counties;
        for (size_t i = 0; i < c.size(); ++i) {
            // Starting at i + 1 gives every unordered pair once and leaves out a county with
            // itself: 100 counties make 4950 tests.
            for (size_t j = i + 1; j < c.size(); ++j) {
                // GEOS answers 1 for true, 0 for false and 2 when the test itself fails, so
                // comparing with 1 keeps a failed test from counting as a neighbour. Counties that
                // meet only in a point count too.
                if (GEOSIntersects_r(s_geos->handle(), c[i].geometry.get(), c[j].geometry.get()) == 1)
                    pairs.emplace_back(static_cast<int>(i), static_cast<int>(j));
            }
        }
        return pairs;
    }

    // Static because GoogleTest makes a new fixture object for each test, while reading the
    // counties is done once for the whole suite.
    static GeosContext* s_geos;
    static std::vector<County>* s_counties;
};

GeosContext* NorthCarolina::s_geos = nullptr;
std::vector<County>* NorthCarolina::s_counties = nullptr;

TEST_F(NorthCarolina, BooleanAreasMatchGeosOnNeighbouringCounties)
{
    ASSERT_EQ(s_counties->size(), 100u);
    const auto pairs = neighbours();
    // Guards against an empty or nearly empty list of pairs, with which the loop below would pass
    // without having compared much.
    ASSERT_GT(pairs.size(), 200u);
    const GisTopology engine;
    const GEOSContextHandle_t h = s_geos->handle();
    for (const auto& [i, j] : pairs) {
        const County& a = (*s_counties)[i];
        const County& b = (*s_counties)[j];
        // Listed in the order of kAllTypes, as index k below picks the operation and its expected
        // geometry together. Each geometry is handed to the context wrapper, which releases it at
        // the end of the round.
        const GeosContext::Geometry expected[] = {
            s_geos->own(GEOSUnion_r(h, a.geometry.get(), b.geometry.get())),
            s_geos->own(GEOSIntersection_r(h, a.geometry.get(), b.geometry.get())),
            s_geos->own(GEOSDifference_r(h, a.geometry.get(), b.geometry.get())),
            s_geos->own(GEOSSymDifference_r(h, a.geometry.get(), b.geometry.get())),
        };
        // The tolerance is relative to the size of the operands and not to that of the result.
        // Neighbours that only share a border have an intersection of almost no area, and a
        // tolerance relative to that would leave no room for rounding.
        const double scale = s_geos->area(a.geometry.get()) + s_geos->area(b.geometry.get());
        for (int k = 0; k < 4; ++k) {
            const auto result = engine.Combine(a.shape, b.shape, kAllTypes[k]);
            ASSERT_NE(dynamic_cast<const GisShapePolygon*>(result.get()), nullptr);
            EXPECT_NEAR(regionArea(*result), s_geos->area(expected[k].get()), 1e-9 * scale)
                << "pair " << i << "/" << j << " operation " << k;
            // The result takes its identity from the first operand for all four operations,
            // including those that treat both operands alike.
            EXPECT_EQ(result->id(), a.shape.id());
            EXPECT_EQ(result->attributes(), a.shape.attributes());
        }
    }
}

using Quillmere::Tests::NorthCarolinaCounty;

// Works on a copy and moves every point by the same amount, so closed rings stay closed and holes
// stay in their shells. The input remains usable as the unmoved operand.
NorthCarolinaCounty shifted(NorthCarolinaCounty county, double dx, double dy)
{
    for (auto& member : county.polygons) {
        for (auto& ring : member) {
            for (auto& [x, y] : ring) {
                x += dx;
                y += dy;
            }
        }
    }
    return county;
}

// Every pair of neighbours as read, and the county against its neighbour
// moved by a tenth of a degree so that the two overlap: GEOS's pieces and
// holes, in the engine's form.
TEST_F(NorthCarolina, CombinedNeighboursHaveGeosPiecesAndHoles)
{
    // Read separately from the fixture's counties, since this form can give both an engine shape
    // and an OGR geometry. The index pairs from neighbours() are applied to it below, which relies
    // on both readers keeping the same order of counties.
    const std::vector<NorthCarolinaCounty> read = Quillmere::Tests::readNorthCarolinaCounties(
        Quillmere::Tests::testDataPath("vector/nc.shp").toStdString(), 0);
    const GisTopology engine;
    // Builds both forms of each operand from the same coordinates and runs all four operations on
    // them. disagreement() gives a text that is empty when the two results match, so a failure
    // prints what differs.
    const auto check = [&](const NorthCarolinaCounty& a, const NorthCarolinaCounty& b,
                           const std::string& what) {
        const GisShapePolygon shapeA = a.shape();
        const GisShapePolygon shapeB = b.shape();
        const OgrGeometry ogrA = a.geometry();
        const OgrGeometry ogrB = b.geometry();
        for (const GisTopologyCombineType type : kAllTypes) {
            EXPECT_EQ(
                disagreement(*engine.Combine(shapeA, shapeB, type), *ogrCombine(*ogrA, *ogrB, type)), "")
                << what << ", operation " << static_cast<int>(type);
        }
    };
    const auto pairs = neighbours();
    for (size_t k = 0; k < pairs.size(); ++k) {
        const auto& [i, j] = pairs[k];
        const std::string what = read[i].name + " and " + read[j].name;
        check(read[i], read[j], what);
        // Every other pair moved apart as well, to keep the test short.
        if (k % 2 == 0)
            check(read[i], shifted(read[j], 0.1, -0.05), what + " moved");
    }
}

// The factory allocates the geometry and the returned pointer takes ownership of it. A text that
// does not parse leaves the pointer null, which the table test checks before it uses a row.
OgrGeometry fromWkt(const char* wkt)
{
    OGRGeometry* geometry = nullptr;
    OGRGeometryFactory::createFromWkt(wkt, nullptr, &geometry);
    return OgrGeometry(geometry);
}

// Each ring a polygon of its own, all in one multi-polygon.
OgrGeometry ogrPolygons(std::initializer_list<Coordinates> rings)
{
    auto multi = std::make_unique<OGRMultiPolygon>();
    for (const Coordinates& ring : rings) {
        OGRLinearRing linear = ogrRing(part(ring));
        OGRPolygon polygon;
        // OGR copies the ring here and the polygon in the next call, so both can be locals that
        // end with each round of the loop.
        polygon.addRing(&linear);
        multi->addGeometry(&polygon);
    }
    return multi;
}

// A ring zigzagging teeth times between x = 0 and x = 100 on its way up, and
// back down at x = -10: every edge of the zigzag spans the whole width.
Coordinates zigzag(int teeth)
{
    // The ring has 2 * teeth + 4 points. With 400 teeth that is 804, and a narrow upright strip
    // through the middle is crossed by all 800 slanted edges.
    Coordinates ring;
    for (int k = 0; k < teeth; ++k) {
        ring.emplace_back(0, k);
        ring.emplace_back(100, k + 0.5);
    }
    // The last tooth ends at x = 100, so the edge to (0, teeth) completes the zigzag. The way back
    // at x = -10 stays clear of the teeth, which keeps the ring simple, and the final point
    // repeats the first to close it.
    ring.insert(ring.end(), { { 0, teeth }, { -10, teeth }, { -10, 0 }, { 0, 0 } });
    return ring;
}

// A star of five points drawn in one stroke; its middle is wound twice.
Coordinates pentagram(double radius)
{
    Coordinates ring;
    for (int k = 0; k <= 5; ++k) {
        // Each step turns by 4π/5, or 144 degrees, which skips one point of the star. Five steps
        // make 720 degrees, two full turns, hence the doubly wound middle. Taking k % 5 makes the
        // sixth point equal the first bit for bit, which 4π added to the angle might not.
        const double angle = std::numbers::pi / 2 + (k % 5) * 4 * std::numbers::pi / 5;
        ring.emplace_back(radius * std::cos(angle), radius * std::sin(angle));
    }
    return ring;
}

// Its outline: the five points and the five corners between them.
OgrGeometry pentagramOutline(double radius)
{
    // Distance from the centre to the corners where two strokes cross. For radius 10 it is 10 *
    // 0.309 / 0.809, about 3.82.
    const double inner = radius * std::cos(2 * std::numbers::pi / 5) / std::cos(std::numbers::pi / 5);
    OGRLinearRing ring;
    // Eleven points for ten corners, the last repeating the first exactly through k % 10. Even k
    // are the tips and odd k the inner corners, 36 degrees apart.
    for (int k = 0; k <= 10; ++k) {
        const double angle = std::numbers::pi / 2 + (k % 10) * std::numbers::pi / 5;
        const double r = k % 2 == 0 ? radius : inner;
        ring.addPoint(r * std::cos(angle), r * std::sin(angle));
    }
    auto outline = std::make_unique<OGRPolygon>();
    outline->addRing(&ring);
    return outline;
}

// Each operand with the region its rings enclose by the non-zero winding
// rule, written out by hand; the engine's answer must be GEOS's on those
// regions, both ways round. Rings that GEOS finds invalid (crossing or
// touching themselves or each other, spikes, rings given twice) are read as
// that rule reads them.
TEST(GisTopologyBooleans, HandBuiltPairsCombineAsGeosDoesOnTheirWindingRegions)
{
    // The two diagonals cross at (5, 5). The left triangle is wound once counter-clockwise and the
    // right one once clockwise, so the signed areas cancel to 0 although both triangles belong to
    // the region under the non-zero rule.
    const Coordinates bowTie = { { 0, 0 }, { 10, 10 }, { 10, 0 }, { 0, 10 }, { 0, 0 } };
    const char* bowTieRegion = "MULTIPOLYGON(((0 0,5 5,0 10,0 0)),((10 0,10 10,5 5,10 0)))";
    // In each row the region is what is left after adding up windings. A reversed inner square
    // gives 1 - 1 = 0 and is a hole; one running the same way gives 2 and stays filled. In the row
    // with a vertex a hair off an edge, the vertex lies one representable double above the edge,
    // which passes y = 0.5 at x = 1.5, so the ring stays one piece. With the vertex exactly on the
    // edge, two pieces are expected.
    const struct
    {
        const char* name;
        GisShapePolygon a;
        OgrGeometry regionA;
        GisShapePolygon b;
        OgrGeometry regionB;
    } rows[] = {
        { "same square", polygon({ square(0, 0, 10) }), fromWkt("POLYGON((0 0,10 0,10 10,0 10,0 0))"),
            polygon({ square(0, 0, 10) }), fromWkt("POLYGON((0 0,10 0,10 10,0 10,0 0))") },
        { "square inside a square", polygon({ square(2, 2, 2) }), fromWkt("POLYGON((2 2,4 2,4 4,2 4,2 2))"),
            polygon({ square(0, 0, 10) }), fromWkt("POLYGON((0 0,10 0,10 10,0 10,0 0))") },
        { "disjoint squares", polygon({ square(0, 0, 1) }), fromWkt("POLYGON((0 0,1 0,1 1,0 1,0 0))"),
            polygon({ square(5, 5, 1) }), fromWkt("POLYGON((5 5,6 5,6 6,5 6,5 5))") },
        { "squares sharing an edge", polygon({ square(0, 0, 1) }), fromWkt("POLYGON((0 0,1 0,1 1,0 1,0 0))"),
            polygon({ square(1, 0, 1) }), fromWkt("POLYGON((1 0,2 0,2 1,1 1,1 0))") },
        { "squares touching at a corner", polygon({ square(0, 0, 1) }),
            fromWkt("POLYGON((0 0,1 0,1 1,0 1,0 0))"), polygon({ square(1, 1, 1) }),
            fromWkt("POLYGON((1 1,2 1,2 2,1 2,1 1))") },
        { "ring given twice", polygon({ square(0, 0, 10), square(0, 0, 10) }),
            fromWkt("POLYGON((0 0,10 0,10 10,0 10,0 0))"), polygon({ square(5, 5, 10) }),
            fromWkt("POLYGON((5 5,15 5,15 15,5 15,5 5))") },
        { "hole", polygon({ square(0, 0, 10), reversed(square(2, 2, 2)) }),
            fromWkt("POLYGON((0 0,10 0,10 10,0 10,0 0),(2 2,2 4,4 4,4 2,2 2))"),
            polygon({ square(3, 3, 10) }), fromWkt("POLYGON((3 3,13 3,13 13,3 13,3 3))") },
        { "clockwise shell with its hole", polygon({ reversed(square(0, 0, 10)), square(2, 2, 2) }),
            fromWkt("POLYGON((0 0,10 0,10 10,0 10,0 0),(2 2,2 4,4 4,4 2,2 2))"),
            polygon({ square(3, 3, 10) }), fromWkt("POLYGON((3 3,13 3,13 13,3 13,3 3))") },
        { "inner ring running the same way", polygon({ square(0, 0, 10), square(2, 2, 2) }),
            fromWkt("POLYGON((0 0,10 0,10 10,0 10,0 0))"), polygon({ square(3, 3, 10) }),
            fromWkt("POLYGON((3 3,13 3,13 13,3 13,3 3))") },
        { "overlapping rings in one polygon", polygon({ square(0, 0, 10), square(5, 5, 10) }),
            fromWkt("POLYGON((0 0,10 0,10 5,15 5,15 15,5 15,5 10,0 10,0 0))"), polygon({ square(8, -2, 4) }),
            fromWkt("POLYGON((8 -2,12 -2,12 2,8 2,8 -2))") },
        { "islands and a hole in two polygons",
            polygon({ square(0, 0, 10), reversed(square(2, 2, 6)), square(4, 4, 2), square(20, 0, 5) }),
            fromWkt("MULTIPOLYGON(((0 0,10 0,10 10,0 10,0 0),(2 2,2 8,8 8,8 2,2 2)),((4 4,6 4,6 6,4 6,4 4)),"
                    "((20 0,25 0,25 5,20 5,20 0)))"),
            polygon({ square(5, 5, 18) }), fromWkt("POLYGON((5 5,23 5,23 23,5 23,5 5))") },
        { "bow tie", polygon({ bowTie }), fromWkt(bowTieRegion), polygon({ square(5, 2, 10) }),
            fromWkt("POLYGON((5 2,15 2,15 12,5 12,5 2))") },
        { "bow tie against itself", polygon({ bowTie }), fromWkt(bowTieRegion), polygon({ bowTie }),
            fromWkt(bowTieRegion) },
        { "spike",
            polygon({ { { 0, 0 }, { 10, 0 }, { 10, 10 }, { 10, 15 }, { 10, 10 }, { 0, 10 }, { 0, 0 } } }),
            fromWkt("POLYGON((0 0,10 0,10 10,0 10,0 0))"), polygon({ square(5, 5, 10) }),
            fromWkt("POLYGON((5 5,15 5,15 15,5 15,5 5))") },
        { "ring through its own vertex",
            polygon({ { { 0, 0 }, { 2, 0 }, { 2, 2 }, { 4, 2 }, { 4, 4 }, { 2, 4 }, { 2, 2 }, { 0, 2 },
                { 0, 0 } } }),
            fromWkt("MULTIPOLYGON(((0 0,2 0,2 2,0 2,0 0)),((2 2,4 2,4 4,2 4,2 2)))"),
            polygon({ square(1, 1, 2) }), fromWkt("POLYGON((1 1,3 1,3 3,1 3,1 1))") },
        { "ring folding a hole in through its own vertex",
            polygon({ { { 0, 0 }, { 6, 0 }, { 6, 6 }, { 3, 6 }, { 4, 4 }, { 2, 4 }, { 3, 6 }, { 0, 6 },
                { 0, 0 } } }),
            fromWkt("POLYGON((0 0,6 0,6 6,3 6,0 6,0 0),(3 6,2 4,4 4,3 6))"), polygon({ square(2, 3, 3) }),
            fromWkt("POLYGON((2 3,5 3,5 6,2 6,2 3))") },
        { "vertex a hair off another edge of its ring",
            polygon(
                { { { 0, 0 }, { 3, 1 }, { 3, 2 }, { 1.5, std::nextafter(0.5, 1.0) }, { 0, 2 }, { 0, 0 } } }),
            ogrPolygons(
                { { { 0, 0 }, { 3, 1 }, { 3, 2 }, { 1.5, std::nextafter(0.5, 1.0) }, { 0, 2 }, { 0, 0 } } }),
            polygon({ square(1, 0, 1) }), fromWkt("POLYGON((1 0,2 0,2 1,1 1,1 0))") },
        { "vertex on another edge of its ring",
            polygon({ { { 0, 0 }, { 3, 1 }, { 3, 2 }, { 1.5, 0.5 }, { 0, 2 }, { 0, 0 } } }),
            ogrPolygons({ { { 0, 0 }, { 1.5, 0.5 }, { 0, 2 }, { 0, 0 } },
                { { 1.5, 0.5 }, { 3, 1 }, { 3, 2 }, { 1.5, 0.5 } } }),
            polygon({ square(1, 0, 1) }), fromWkt("POLYGON((1 0,2 0,2 1,1 1,1 0))") },
        { "zigzag of edges that all span its width", polygon({ zigzag(400) }), ogrPolygons({ zigzag(400) }),
            polygon({ { { 40, -1 }, { 60, -1 }, { 60, 401 }, { 40, 401 }, { 40, -1 } } }),
            fromWkt("POLYGON((40 -1,60 -1,60 401,40 401,40 -1))") },
        { "pentagram", polygon({ pentagram(10) }), pentagramOutline(10), polygon({ square(-2, -2, 20) }),
            fromWkt("POLYGON((-2 -2,18 -2,18 18,-2 18,-2 -2))") },
        { "degenerate rings", polygon({ { { 1, 1 }, { 2, 2 }, { 3, 3 }, { 1, 1 } }, { { 4, 4 } } }),
            fromWkt("POLYGON EMPTY"), polygon({ square(0, 0, 4) }),
            fromWkt("POLYGON((0 0,4 0,4 4,0 4,0 0))") },
        { "open rings", polygon({ { { 0, 0 }, { 6, 0 }, { 6, 6 } } }), fromWkt("POLYGON((0 0,6 0,6 6,0 0))"),
            polygon({ { { 1, 1 }, { 8, 1 }, { 1, 8 } } }), fromWkt("POLYGON((1 1,8 1,1 8,1 1))") },
    };
    const GisTopology engine;
    for (const auto& row : rows) {
        // Stops at a region text that did not parse, since the geometries are dereferenced right
        // after this.
        ASSERT_TRUE(row.regionA && row.regionB) << row.name;
        for (const GisTopologyCombineType type : kAllTypes) {
            EXPECT_EQ(disagreement(
                          *engine.Combine(row.a, row.b, type), *ogrCombine(*row.regionA, *row.regionB, type)),
                "")
                << row.name << ", operation " << static_cast<int>(type);
            // The swapped run matters most for the difference, where a minus b and b minus a are
            // different regions. For the other operations it checks that the order of the operands
            // has no effect on the region.
            EXPECT_EQ(disagreement(
                          *engine.Combine(row.b, row.a, type), *ogrCombine(*row.regionB, *row.regionA, type)),
                "")
                << row.name << " swapped, operation " << static_cast<int>(type);
        }
    }
}

// All counties in file order, then the first 40 each with a moved copy of
// itself (the union then has islands and holes), united in one go and in
// steps (with a busy callback), against GEOS's unary union.
TEST_F(NorthCarolina, UnionOnListIsGeosUnaryUnion)
{
    const std::vector<NorthCarolinaCounty> read = Quillmere::Tests::readNorthCarolinaCounties(
        Quillmere::Tests::testDataPath("vector/nc.shp").toStdString(), 0);
    // Ends up with the 100 counties at indices 0 to 99 and then 40 pairs of an original and its
    // moved copy at 100 to 179. The two calls of unite() at the end depend on this layout.
    std::vector<NorthCarolinaCounty> items = read;
    for (int i = 0; i < 40; ++i) {
        items.push_back(read[i]);
        items.push_back(shifted(read[i], 0.07, 0.03));
    }
    // Filled completely before any pointer to its elements is taken. The lists below hold plain
    // pointers into it, and growing it later could leave them dangling.
    std::vector<GisShapePolygon> shapes;
    for (const NorthCarolinaCounty& item : items)
        shapes.push_back(item.shape());
    GisTopology inSteps;
    // The callback goes on every time, so this engine must reach the same union as the one without
    // a callback.
    inSteps.SetBusyCallback([](int, int) { return true; });
    const auto unite = [&](size_t begin, size_t end) {
        GisTopology::ShapeList list;
        std::vector<OgrGeometry> geometries;
        for (size_t i = begin; i < end; ++i) {
            list.append(&shapes[i]);
            geometries.push_back(items[i].geometry());
        }
        // The expected union comes from the same slice of items as the list, so both sides see the
        // same members in the same order.
        const OgrGeometry expected = ogrUnionOfAll(geometries);
        EXPECT_EQ(disagreement(*GisTopology().UnionOnList(list), *expected), "") << begin << ", in one go";
        EXPECT_EQ(disagreement(*inSteps.UnionOnList(list), *expected), "") << begin << ", in steps";
    };
    unite(0, 100);
    unite(100, items.size());
}

// Each thread has a GEOS context of its own: four threads combining the same
// pairs at once get, ring for ring, what one thread gets alone.
TEST_F(NorthCarolina, BooleansOnSeveralThreadsAtOnceAnswerAsOnOne)
{
    const auto pairs = neighbours();
    // Does the whole piece of work for one thread, with an engine of its own. The threads share
    // just the pairs and the counties, and they only read those.
    const auto answersOf = [&] {
        std::vector<std::vector<Coordinates>> answers;
        const GisTopology engine;
        // One pair in four keeps the run short, as the same work is done five times in all: once
        // alone and once on each thread.
        for (size_t k = 0; k < pairs.size(); k += 4) {
            const auto& [i, j] = pairs[k];
            for (const GisTopologyCombineType type : kAllTypes)
                answers.push_back(
                    ringsOf(*engine.Combine((*s_counties)[i].shape, (*s_counties)[j].shape, type)));
        }
        return answers;
    };
    const auto alone = answersOf();
    // Sized up front and not resized afterwards, so the references handed to the threads stay
    // valid. Each thread writes to its own element, which is why no lock is needed.
    std::vector<std::vector<std::vector<Coordinates>>> together(4);
    std::vector<std::thread> threads;
    for (auto& answers : together)
        threads.emplace_back([&answers, &answersOf] { answers = answersOf(); });
    // All threads have to be joined before the answers are read: it makes their writes visible
    // here and ends the use of the locals they refer to.
    for (std::thread& thread : threads)
        thread.join();
    for (const auto& answers : together)
        EXPECT_EQ(answers, alone);
}

std::set<XY> geosHullVertices(const GeosContext& geos, const GEOSGeometry* g)
{
    // The ring and the coordinate sequence taken from the hull below are borrowed from it and not
    // released separately, so the hull has to live until the loop is done.
    auto hull = geos.own(GEOSConvexHull_r(geos.handle(), g));
    // A set drops the repeated closing point and ignores where the ring starts, so hulls from two
    // engines can be compared by their corners alone.
    std::set<XY> result;
    const GEOSGeometry* ring = GEOSGetExteriorRing_r(geos.handle(), hull.get());
    const GEOSCoordSequence* sequence = GEOSGeom_getCoordSeq_r(geos.handle(), ring);
    unsigned size = 0;
    GEOSCoordSeq_getSize_r(geos.handle(), sequence, &size);
    for (unsigned k = 0; k < size; ++k) {
        double x = 0;
        double y = 0;
        GEOSCoordSeq_getXY_r(geos.handle(), sequence, k, &x, &y);
        result.emplace(x, y);
    }
    return result;
}

TEST_F(NorthCarolina, ConvexHullsHaveTheVerticesOfGeosHulls)
{
    const GisTopology engine;
    // An ASSERT in here leaves the lambda and not the whole test, so the remaining shapes are
    // still checked.
    const auto check = [](const GisShapePolygon& hull, const std::set<XY>& expected, const char* what) {
        ASSERT_EQ(hull.parts().size(), 1) << what;
        const Coordinates ring = coordinatesOf(hull.parts()[0]);
        // Needed before the checks below, which index the last and the last but one point.
        ASSERT_GE(ring.size(), 4u);
        // Counter-clockwise, ending with its start point twice.
        EXPECT_GT(GisTopology::RingArea(hull.parts()[0]), 0) << what;
        EXPECT_EQ(ring[ring.size() - 1], ring[0]);
        EXPECT_EQ(ring[ring.size() - 2], ring[0]);
        EXPECT_EQ(std::set<XY>(ring.begin(), ring.end()), expected) << what;
        // Together with the set comparison this rules out repeated points in the middle of the
        // ring: a hull with 4 corners must have exactly 6 points, the start standing first and
        // twice at the end.
        EXPECT_EQ(ring.size(), expected.size() + 2) << what;
    };
    for (const County& county : *s_counties)
        check(*engine.ConvexHull(county.shape), geosHullVertices(*s_geos, county.geometry.get()), "county");
    // Takes entries next to each other in the file, 15 pairs from 0 and 1 up to 98 and 99. They
    // need not share a border, since the hull of a union in two pieces is as well defined as that
    // of one.
    for (int i = 0; i + 1 < 100; i += 7) {
        const County& a = (*s_counties)[i];
        const County& b = (*s_counties)[i + 1];
        auto both = s_geos->own(GEOSUnion_r(s_geos->handle(), a.geometry.get(), b.geometry.get()));
        check(*engine.ConvexHull(a.shape, b.shape), geosHullVertices(*s_geos, both.get()), "pair");
    }
}

TEST(GisTopologyBooleans, SquaresThroughThePathEngine)
{
    const GisTopology engine;
    const GisShapePolygon first = withIdentity(polygon({ square(0, 0, 10) }), 7, "first");
    const GisShapePolygon overlapping = withIdentity(polygon({ square(5, 5, 10) }), 8, "second");
    const GisShapePolygon apart = withIdentity(polygon({ square(20, 20, 10) }), 9, "third");
    // Spans -1 to 11 both ways, so it covers the first square with a margin and no edges coincide.
    const GisShapePolygon cover = polygon({ square(-1, -1, 12) });

    // The areas follow from an overlap of 5 by 5: the union is 100 + 100 - 25 = 175, the
    // difference 100 - 25 = 75 and the symmetrical difference 75 + 75 = 150. The last has two
    // rings, one for what each square keeps. Later checks use row numbers, so the unknown type has
    // to stay last.
    const struct
    {
        const char* name;
        std::unique_ptr<GisShape> result;
        size_t rings;
        double area;
    } rows[] = {
        { "union of overlapping squares is one ring", engine.Union(first, overlapping), 1, 175 },
        { "union of disjoint squares keeps two rings", engine.Union(first, apart), 2, 200 },
        { "intersection of overlapping squares", engine.Intersection(first, overlapping), 1, 25 },
        { "intersection of disjoint squares has no ring", engine.Intersection(first, apart), 0, 0 },
        { "difference", engine.Difference(first, overlapping), 1, 75 },
        { "difference by a covering square has no ring", engine.Difference(first, cover), 0, 0 },
        { "symmetrical difference", engine.SymmetricalDifference(first, overlapping), 2, 150 },
        { "combine with an unknown type", engine.Combine(first, overlapping, GisTopologyCombineType(7)), 0,
            0 },
    };
    for (const auto& row : rows) {
        // The type is checked for empty results as well: no region is still a polygon, one without
        // rings, and not a null pointer.
        ASSERT_NE(dynamic_cast<const GisShapePolygon*>(row.result.get()), nullptr) << row.name;
        EXPECT_EQ(ringsOf(*row.result).size(), row.rings) << row.name;
        EXPECT_DOUBLE_EQ(regionArea(*row.result), row.area) << row.name;
        for (const Coordinates& ring : ringsOf(*row.result)) {
            EXPECT_GE(ring.size(), 4u) << row.name;
            EXPECT_EQ(ring.front(), ring.back()) << row.name;
        }
    }
    // Path results keep the first shape's id and attributes, even when empty;
    // the unknown combine type gives a fresh empty polygon.
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(rows[k].result->id(), 7) << rows[k].name;
        EXPECT_EQ(rows[k].result->attributes().value("name").toString(), "first") << rows[k].name;
    }
    EXPECT_EQ(rows[7].result->id(), 0);
}

TEST(GisTopologyBooleans, WindingRuleDecidesWhatARingAdds)
{
    const GisTopology engine;
    const GisShapePolygon outer = polygon({ square(0, 0, 10) });
    const GisShapePolygon twice = polygon({ square(0, 0, 10), square(0, 0, 10) });
    const GisShapePolygon withHole = polygon({ square(0, 0, 10), reversed(square(2, 2, 2)) });
    const GisShapePolygon sameWayInside = polygon({ square(0, 0, 10), square(2, 2, 2) });
    const GisShapePolygon far = polygon({ square(50, 50, 1) });
    // The area is 100 + 1, so the ring given twice counts once. The distant unit square gives the
    // union a second operand that adds its own area and touches nothing.
    EXPECT_DOUBLE_EQ(regionArea(*engine.Union(twice, far)), 101);
    EXPECT_DOUBLE_EQ(regionArea(*engine.Union(withHole, far)), 97);
    // The three rings are the shell, its hole and the distant square.
    EXPECT_EQ(ringsOf(*engine.Union(withHole, far)).size(), 3u);
    // The inner square is wound twice and stays part of the shell, giving 101. Adding up the rings
    // separately would give 105, and treating it as a hole 97.
    EXPECT_DOUBLE_EQ(regionArea(*engine.Union(sameWayInside, far)), 101);
    EXPECT_DOUBLE_EQ(regionArea(*engine.Intersection(withHole, outer)), 96);
}

TEST(GisTopologyBooleans, FallbacksForOtherKinds)
{
    const GisTopology engine;
    // Has an id and an attribute so that the checks can tell a result that copies the whole shape
    // from one that takes over just part of its identity.
    GisShapePolyline horizontal = polyline({ { { 0, 0 }, { 10, 0 } } });
    horizontal.setId(3);
    horizontal.attributes().insert("road", "A1");
    const GisShapePolyline vertical = polyline({ { { 5, -5 }, { 5, 5 } } });
    const GisShapePolyline zigzag = polyline({ { { 2, -1 }, { 2, 1 }, { 8, 1 }, { 8, -1 } } });
    const GisShapePoint far(50, 50);
    const GisShapePolygon box = polygon({ square(0, 0, 10) });
    const GisShapePolygon inner = polygon({ square(2, 2, 2) });

    // Two lines are joined by listing the parts of both, without cutting them where they cross at
    // (5, 0). The result carries the attributes of the first shape but not its id, which is 3.
    const auto joined = engine.Union(horizontal, vertical);
    EXPECT_EQ(
        ringsOf(*joined), (std::vector<Coordinates> { { { 0, 0 }, { 10, 0 } }, { { 5, -5 }, { 5, 5 } } }));
    EXPECT_EQ(joined->id(), 0);
    EXPECT_EQ(joined->attributes().value("road").toString(), "A1");

    // A point and a line have no common form to be joined in, so the result is the convex hull of
    // both, closed with its start point twice as ConvexHull does.
    const auto hull = engine.Union(GisShapePoint(5, 5), horizontal);
    EXPECT_EQ(
        ringsOf(*hull), (std::vector<Coordinates> { { { 0, 0 }, { 10, 0 }, { 5, 5 }, { 0, 0 }, { 0, 0 } } }));
    // With an empty first operand the other one comes back as it is, including its id.
    EXPECT_EQ(ringsOf(*engine.Union(GisShapePolygon(), horizontal)), ringsOf(horizontal));
    EXPECT_EQ(engine.Union(GisShapePolygon(), horizontal)->id(), 3);
    // The point lies within the box, so the box itself comes back. Its hull would end with the
    // start point twice and would not compare equal.
    EXPECT_EQ(ringsOf(*engine.Union(box, GisShapePoint(5, 5))), ringsOf(box));

    // The kind of result depends on the number of crossings. One crossing gives a point, two or
    // more here give a line through them, and none gives an empty line. The bent line crosses y =
    // 0 at x = 2 and x = 8, hence the two points further down.
    const auto point = engine.Intersection(horizontal, vertical);
    ASSERT_EQ(point->shapeType(), GisShapeType::Point);
    EXPECT_EQ(ringsOf(*point), (std::vector<Coordinates> { { { 5, 0 } } }));
    const auto twoPoints = engine.Intersection(horizontal, zigzag);
    ASSERT_EQ(twoPoints->shapeType(), GisShapeType::Polyline);
    EXPECT_EQ(ringsOf(*twoPoints), (std::vector<Coordinates> { { { 2, 0 }, { 8, 0 } } }));
    const auto nothing = engine.Intersection(horizontal, far);
    EXPECT_EQ(nothing->shapeType(), GisShapeType::Polyline);
    EXPECT_TRUE(nothing->isEmpty());
    EXPECT_EQ(
        ringsOf(*engine.Intersection(GisShapePoint(5, 5), box)), (std::vector<Coordinates> { { { 5, 5 } } }));

    // The point lies inside the box, so nothing of it is left, yet the empty result is still of
    // the point kind.
    EXPECT_TRUE(engine.Difference(GisShapePoint(5, 5), box)->isEmpty());
    EXPECT_EQ(engine.Difference(GisShapePoint(5, 5), box)->shapeType(), GisShapeType::Point);
    EXPECT_EQ(ringsOf(*engine.Difference(horizontal, far)), ringsOf(horizontal));
    // Subtracting a shape from itself leaves nothing, for lines as well as for polygons.
    EXPECT_TRUE(engine.Difference(horizontal, horizontal)->isEmpty());
    // Two differences united: the line stays, the point inside the box goes.
    EXPECT_EQ(ringsOf(*engine.SymmetricalDifference(GisShapePoint(3, 3), inner)), ringsOf(inner));
}

TEST(GisTopologyBooleans, UnionOnListFoldsWithBusyCalls)
{
    const GisShapePolygon a = withIdentity(polygon({ square(0, 0, 10) }), 1, "a");
    const GisShapePolygon b = polygon({ square(5, 0, 10) });
    const GisShapePolygon c = polygon({ square(10, 0, 10) });

    GisTopology engine;
    // Both a list without entries and one holding only a null pointer give an empty result and not
    // an error. The second is a polygon without parts.
    EXPECT_TRUE(engine.UnionOnList({})->isEmpty());
    EXPECT_EQ(dynamic_cast<GisShapePolygon*>(engine.UnionOnList({ nullptr }).get())->parts().size(), 0);

    std::vector<std::pair<int, int>> calls;
    engine.SetBusyCallback([&calls](int current, int total) {
        calls.emplace_back(current, total);
        return true;
    });
    // The null entry is skipped in the union but still counts as a step, which is why the total is
    // 4 and the callback is called four times. The three squares cover x from 0 to 20, so the area
    // is 20 * 10 = 200.
    const auto all = engine.UnionOnList({ &a, nullptr, &b, &c });
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>> { { 1, 4 }, { 2, 4 }, { 3, 4 }, { 4, 4 } }));
    EXPECT_DOUBLE_EQ(regionArea(*all), 200);
    EXPECT_EQ(all->id(), 1);

    // Goes on at step 1 and stops at step 2. The callback is asked before the shape of its step is
    // added, so the result is the first square alone, with its id.
    engine.SetBusyCallback([](int current, int) { return current < 2; });
    const auto cancelled = engine.UnionOnList({ &a, &b, &c });
    EXPECT_EQ(ringsOf(*cancelled), ringsOf(a));
    EXPECT_EQ(cancelled->id(), 1);
    // Stopping at the first step leaves no shape added at all, so even a list of one gives an
    // empty result.
    engine.SetBusyCallback([](int, int) { return false; });
    EXPECT_TRUE(engine.UnionOnList({ &a })->isEmpty());
}

// Octagons of radius 1 on a grid of 20 columns, 1.5 apart, in row order:
// each overlaps its neighbours, and small holes stay between four of them,
// so the union's boundary grows with the count. Uniting them one at a time
// into the growing union hands the booleans some n² vertices (about 100
// times more for 10 times the octagons); the list union must stay near
// n log n, and agree with GEOS's union of the same octagons.
TEST(GisTopologyBooleans, UnionOnListOfOctagonsGrowsAsNLogN)
{
    GeosContext geos;
    // Unites a grid of count octagons with both libraries, checks that they agree, and returns how
    // many vertices the engine handed to its booleans. The GEOS area goes out through the
    // reference so that the caller can check that the two grids really differ in size.
    const auto unionOf = [&](int count, double& geosArea) {
        std::vector<GisShapePolygon> octagons;
        std::vector<GEOSGeometry*> members;
        for (int i = 0; i < count; ++i) {
            const double cx = 1.5 * (i % 20);
            const double cy = 1.5 * (i / 20);
            Coordinates ring;
            for (int k = 0; k <= 8; ++k) {
                // The offset of π/8 turns flat sides towards the neighbours. Sides lie cos(π/8),
                // about 0.924, from the centre, so octagons 1.5 apart overlap, while the point
                // amid four of them is about 1.06 from each centre and stays open as a hole.
                // Taking k % 8 closes the ring exactly, which GEOS demands of a linear ring.
                const double angle = (k % 8) * std::numbers::pi / 4.0 + std::numbers::pi / 8.0;
                ring.push_back({ cx + std::cos(angle), cy + std::sin(angle) });
            }
            octagons.push_back(polygon({ ring }));
            // Ownership passes on step by step: the ring takes the sequence, the polygon takes the
            // ring and the collection takes the polygons. Only the collection is released, through
            // its owner, and the vector just lends its array of pointers.
            GEOSCoordSequence* sequence = GEOSCoordSeq_create_r(geos.handle(), 9, 2);
            for (unsigned k = 0; k < 9; ++k)
                GEOSCoordSeq_setXY_r(geos.handle(), sequence, k, ring[k].first, ring[k].second);
            members.push_back(GEOSGeom_createPolygon_r(
                geos.handle(), GEOSGeom_createLinearRing_r(geos.handle(), sequence), nullptr, 0));
        }
        // Gives the first octagon an id that the union has to carry, however its members are
        // grouped on the way.
        octagons.front().setId(7);
        auto collection = geos.own(GEOSGeom_createCollection_r(
            geos.handle(), GEOS_MULTIPOLYGON, members.data(), static_cast<unsigned>(members.size())));
        geosArea = geos.area(geos.own(GEOSUnaryUnion_r(geos.handle(), collection.get())).get());

        GisTopology::ShapeList list;
        for (const GisShapePolygon& octagon : octagons)
            list.append(&octagon);
        int busyCalls = 0;
        GisTopology engine;
        // Checks on every call that the steps rise by one from 1 and that the total stays the
        // number of shapes, so the order in which shapes are really united must not show in the
        // progress.
        engine.SetBusyCallback([&](int current, int total) {
            EXPECT_EQ(current, ++busyCalls);
            EXPECT_EQ(total, count);
            return true;
        });
        // The counter is shared by all engines and keeps running, so the work of one union is the
        // difference between two readings, with no other boolean run in between.
        const qint64 before = GisTopology::VerticesCombined();
        const auto united = engine.UnionOnList(list);
        const qint64 work = GisTopology::VerticesCombined() - before;
        EXPECT_EQ(busyCalls, count);
        EXPECT_NEAR(regionArea(*united), geosArea, 1e-9 * geosArea) << count;
        EXPECT_EQ(united->id(), 7);
        return work;
    };
    double smallArea = 0;
    double largeArea = 0;
    const qint64 small = unionOf(200, smallArea);
    const qint64 large = unionOf(2000, largeArea);
    // Ten times the octagons should cover about ten times the area. This makes sure that the
    // comparison of work below is between grids of really different size.
    EXPECT_GT(largeArea, 9.0 * smallArea);
    // n log n: 10 × log(2000) / log(200) ≈ 14.3; the fold's ratio is near 100.
    EXPECT_LT(large, 20 * small) << small << " then " << large;
}

TEST(GisTopologyBooleans, ConvexHullRings)
{
    GisTopology engine;
    // Expected rings run counter-clockwise and repeat the start point twice at the end: 4 corners
    // make 6 points. Points inside or along an edge are dropped. Fewer corners are filled up with
    // the start point to 4 points in all, so one repeated point gives four copies and collinear
    // points give just the two ends plus two repeats.
    const struct
    {
        const char* name;
        GisShapePolyline shape;
        Coordinates ring;
    } rows[] = {
        { "square", polyline({ { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } } }),
            { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 }, { 0, 0 }, { 0, 0 } } },
        { "square with inner and collinear points",
            polyline(
                { { { 0.5, 0.5 }, { 0, 0 }, { 1, 0 }, { 0.5, 0 }, { 1, 1 } }, { { 0, 1 }, { 0, 0.5 } } }),
            { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 }, { 0, 0 }, { 0, 0 } } },
        { "two points", polyline({ { { 3, 3 }, { 1, 1 } } }), { { 1, 1 }, { 3, 3 }, { 1, 1 }, { 1, 1 } } },
        { "collinear points", polyline({ { { 0, 0 }, { 2, 2 }, { 1, 1 } } }),
            { { 0, 0 }, { 2, 2 }, { 0, 0 }, { 0, 0 } } },
        { "one point repeated", polyline({ { { 4, 2 }, { 4, 2 } } }),
            { { 4, 2 }, { 4, 2 }, { 4, 2 }, { 4, 2 } } },
        { "points within the tolerance merge", polyline({ { { 0, 0 }, { 1e-10, 0 } } }),
            { { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 } } },
        { "empty vertices are skipped", polyline({ { { nan, 0 }, { 0, 0 }, { 2, 0 }, { 0, 2 } } }),
            { { 0, 0 }, { 2, 0 }, { 0, 2 }, { 0, 0 }, { 0, 0 } } },
    };
    for (const auto& row : rows) {
        const auto hull = engine.ConvexHull(row.shape);
        EXPECT_EQ(ringsOf(*hull), std::vector<Coordinates> { row.ring }) << row.name;
        EXPECT_EQ(hull->id(), 0);
    }
    // Without vertices there is no ring at all, in contrast to a single point, which gives a ring
    // of four. A shape of a foreign kind counts as having no vertices.
    EXPECT_TRUE(engine.ConvexHull(GisShapePolygon())->parts().isEmpty());
    EXPECT_TRUE(engine.ConvexHull(ForeignShape())->parts().isEmpty());
    EXPECT_EQ(ringsOf(*engine.ConvexHull(GisShapePoint(1, 1), GisShapePoint(0, 0))),
        (std::vector<Coordinates> { { { 0, 0 }, { 1, 1 }, { 0, 0 }, { 0, 0 } } }));
    // Changes the engine, so it comes after the rows, one of which relies on the default tolerance
    // to merge points 1e-10 apart.
    engine.SetTolerance(0);
    EXPECT_EQ(engine.ConvexHull(polyline({ { { 0, 0 }, { 1e-300, 0 } } }))->parts()[0].size(), 4);
}

TEST(GisTopologyBooleans, UnusableVerticesAreDroppedBeforeTheBooleans)
{
    // Vertices that are not finite numbers, or lie at 1e128 or beyond (where
    // the products of coordinate differences overflow), are dropped, so the
    // result is that of the ring without them.
    const GisTopology engine;
    const GisShapePolygon clean = polygon({ { { 0, 0 }, { 10, 0 }, { 10, 10 }, { 0, 10 }, { 0, 0 } } });
    const GisShapePolygon other = polygon({ square(5, 5, 10) });
    // The bad vertices sit between good ones, in x, in y or in both. The third ring has -1e128
    // exactly, which tests that the limit itself is already out and that the sign does not matter.
    const GisShapePolygon dirty[] = {
        polygon({ { { 0, 0 }, { nan, 5 }, { 10, 0 }, { 10, 10 }, { 0, 10 }, { 0, 0 } } }),
        polygon({ { { 0, 0 }, { 10, 0 }, { inf, 3 }, { 10, 10 }, { 0, -inf }, { 0, 10 }, { 0, 0 } } }),
        polygon(
            { { { 0, 0 }, { 10, 0 }, { 1e300, 1e300 }, { 10, 10 }, { 0, 10 }, { -1e128, 5 }, { 0, 0 } } }),
    };
    for (const GisShapePolygon& shape : dirty) {
        for (const GisTopologyCombineType type : kAllTypes) {
            // Compared ring for ring, so a dropped vertex may not even change the start point or
            // the order of the result. The second check puts the unclean shape on the other side.
            EXPECT_EQ(
                ringsOf(*engine.Combine(shape, other, type)), ringsOf(*engine.Combine(clean, other, type)));
            EXPECT_EQ(
                ringsOf(*engine.Combine(other, shape, type)), ringsOf(*engine.Combine(other, clean, type)));
        }
    }
    // A ring made only of unusable vertices adds nothing.
    const GisShapePolygon allBad = polygon({ { { nan, nan }, { inf, 0 }, { 0, -inf }, { 1e200, 1 } } });
    // Compared with the union of an empty polygon, so such a ring must behave just like no ring.
    EXPECT_EQ(ringsOf(*engine.Union(allBad, other)), ringsOf(*engine.Union(GisShapePolygon(), other)));
    EXPECT_TRUE(ringsOf(*engine.Intersection(allBad, other)).empty());
}

// A digitised boundary: many vertices in order along a circle.
GisShapePolygon circle(int vertices, double radius)
{
    GisShapePart ring;
    for (int i = 0; i < vertices; ++i) {
        const double angle = 2 * std::numbers::pi * i / vertices;
        ring.append(GisShapePoint(radius * std::cos(angle), radius * std::sin(angle)));
    }
    ring.append(ring.constFirst());
    GisShapePolygon shape;
    shape.parts().append(ring);
    return shape;
}

// A boolean engine that recurses once per vertex needs stack in proportion
// to the vertex count (Qt's path engine overflowed 8 MB at a quarter of a
// million). Run from a thread with a 256 KB stack, the union of a
// 30,000-vertex ring must return what it returns on the main thread.
TEST(GisTopologyBooleans, LargeRingsDoNotOverflowTheCallersStack)
{
    // Holds the operands and the answer for the thread. The shapes are built on the main thread,
    // so just the union and the copying of its rings run on the small stack.
    struct Work
    {
        GisShapePolygon big = circle(30000, 100);
        GisShapePolygon small = polygon({ square(90, -5, 20) });
        std::vector<Coordinates> rings;
    } work;
    // Has no captures because it must convert to the plain function pointer that pthread_create
    // takes; everything it needs comes through data.
    const auto run = [](void* data) -> void* {
        auto* w = static_cast<Work*>(data);
        w->rings = ringsOf(*GisTopology().Union(w->big, w->small));
        return nullptr;
    };
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    // The reason for using pthreads here: std::thread offers no way to set the size of the stack.
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, run, &work), 0);
    // The thread works on a local of this test, so it must have ended before the answer is read or
    // the test returns.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    // The square reaches over the circle's edge near (100, 0), with its left corners inside, so
    // both merge into one outline without a hole.
    ASSERT_EQ(work.rings.size(), 1u);
    EXPECT_EQ(work.rings, ringsOf(*GisTopology().Union(work.big, work.small)));
}

// Everything but the booleans stays linear or n log n on a ring of a
// million vertices: cleaning, area, hull, and the predicates and crossings
// against a small shape.
TEST(GisTopologyBooleans, MillionVertexRingOutsideTheBooleans)
{
    const GisShapePolygon big = circle(1'000'000, 1000);
    const GisShapePart& ring = big.parts()[0];
    const GisShapePolygon small = polygon({ square(990, -5, 20) });
    GisTopology engine;
    // Neighbouring vertices are about 2π * 1000 / 1,000,000 = 0.0063 apart, far more than the
    // tolerance of 1e-9, so cleaning must not drop one.
    EXPECT_EQ(GisTopology::CleanPart(ring, true, false, 1e-9).size(), ring.size());
    // The polygon falls short of the full circle of π * 1000² by only about 0.00002, so a
    // tolerance of 1 leaves its room to rounding over a million terms.
    EXPECT_NEAR(GisTopology::RingArea(ring), std::numbers::pi * 1e6, 1);
    const auto hull = engine.ConvexHull(big);
    // All million vertices are corners of the hull. The ring has 1,000,001 points including its
    // closing one, and the hull closes twice, which makes one more.
    EXPECT_EQ(hull->parts()[0].size(), ring.size() + 1);
    // Each shape has a part inside the other and a part outside it, so the answer is the same both
    // ways round.
    EXPECT_EQ(engine.Relate(big, small).toStdString(), "T*T******");
    EXPECT_EQ(engine.Relate(small, big).toStdString(), "T*T******");
    // The square spans x from 990 to 1010 and y from -5 to 15. Its left corners are inside the
    // circle and its right ones outside, so only the bottom and top edges cross the boundary, once
    // each.
    EXPECT_EQ(engine.GetCrossings(big, small).size(), 2);
    EXPECT_FALSE(engine.Equality(big, *hull));
}

TEST(GisTopologyBooleans, DegenerateRingsAddNothing)
{
    const GisTopology engine;
    const GisShapePolygon other = polygon({ square(0, 0, 4) });
    // One point, two points, a line there and back, three points in a row and one point repeated:
    // none encloses any area, so as operands they count as an empty region.
    const GisShapePolygon degenerate[] = {
        polygon({ { { 1, 1 } } }),
        polygon({ { { 1, 1 }, { 2, 2 } } }),
        polygon({ { { 1, 1 }, { 2, 2 }, { 1, 1 } } }),
        polygon({ { { 1, 1 }, { 2, 2 }, { 3, 3 }, { 1, 1 } } }),
        polygon({ { { 1, 1 }, { 1, 1 }, { 1, 1 }, { 1, 1 }, { 1, 1 } } }),
    };
    for (const GisShapePolygon& shape : degenerate) {
        // Compared without a tolerance, since the corners are small whole numbers and the area of
        // the 4 by 4 square comes out exactly.
        EXPECT_EQ(regionArea(*engine.Union(shape, other)), 16);
        EXPECT_TRUE(ringsOf(*engine.Intersection(shape, other)).empty());
        EXPECT_EQ(regionArea(*engine.SymmetricalDifference(other, shape)), 16);
    }
}

TEST(GisTopologyBooleans, UnsupportedKindsThrowWhereACopyIsNeeded)
{
    const GisTopology engine;
    const ForeignShape foreign;
    const GisShapePolygon empty;
    const GisShapePolygon box = polygon({ square(0, 0, 1) });
    // Expects one particular exception with its exact text. A call that returns normally is
    // reported as a failure, and an exception of another type leaves the lambda and fails the
    // test.
    const auto expectUnsupported = [](auto operation) {
        try {
            operation();
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "Unsupported shape type.");
        }
    };
    // In these three calls the result starts from a copy of the foreign shape: as the only shape
    // with content, as the shape to subtract from, and as the first in the list.
    expectUnsupported([&] { engine.Union(empty, foreign); });
    expectUnsupported([&] { engine.Difference(foreign, box); });
    expectUnsupported([&] { engine.UnionOnList({ &foreign }); });
    // Without a copy the foreign shape is just a shape without vertices.
    EXPECT_TRUE(engine.Intersection(foreign, box)->isEmpty());
    // The foreign shape has no vertices to add, so the hull of both is that of the box, closed
    // with its start point twice.
    EXPECT_EQ(ringsOf(*engine.Union(foreign, box)), ringsOf(*engine.ConvexHull(box)));
}

// The union of two rings given as coordinate arrays is exactly Union's on
// the polygons of those rings: the same points in the same order, ring by
// ring, for overlapping, disjoint, crossing and nested rings, rings with
// unusable or repeated vertices, and rings too short to be combined.
TEST(GisTopologyBooleans, UnionOfRingArraysIsUnionOfTheirPolygons)
{
    const Coordinates bowTie { { 0, 0 }, { 10, 10 }, { 10, 0 }, { 0, 10 } };
    const Coordinates spike { { 0, 0 }, { 10, 0 }, { 10, 10 }, { 5, 10 }, { 5, 20 }, { 5, 10 }, { 0, 10 } };
    // Mixes an unusable vertex with a repeated one. Its decimals have no exact binary form, so a
    // difference in rounding between the two ways would show.
    const Coordinates withNan { { 0.1, 0.2 }, { 0.7, 0.2 }, { nan, 5 }, { 0.4, 0.9 }, { 0.4, 0.9 } };
    const std::vector<Coordinates> rings { square(0, 0, 10), square(5, 5, 10), reversed(square(20, 0, 3)),
        square(2, 2, 2), bowTie, spike, withNan, { { 1, 1 } }, { { 1, 1 }, { 4, 4 } }, {} };
    // Lays a ring out as x, y, x, y and so on, the form that UnionOfRings takes and returns.
    const auto flat = [](const Coordinates& ring) {
        std::vector<double> xy;
        for (const auto& [x, y] : ring) {
            xy.push_back(x);
            xy.push_back(y);
        }
        return xy;
    };
    const GisTopology engine;
    for (const Coordinates& a : rings) {
        for (const Coordinates& b : rings) {
            const std::unique_ptr<GisShape> united = engine.Union(polygon({ a }), polygon({ b }));
            std::vector<double> expected;
            std::vector<std::size_t> sizes;
            // Collects the polygons' result in the same flat form: all coordinates in a row, plus
            // the number of points in each ring, which tells where one ring ends and the next
            // begins.
            for (const GisShapePart& ring : static_cast<const GisShapePolygon&>(*united).parts()) {
                const std::vector<double> xy = flat(coordinatesOf(ring));
                expected.insert(expected.end(), xy.begin(), xy.end());
                sizes.push_back(static_cast<std::size_t>(ring.size()));
            }
            const std::vector<double> xyA = flat(a);
            const std::vector<double> xyB = flat(b);
            // Starts with leftover content so that a call which adds to the answer, or leaves it
            // untouched when there is no result, is noticed.
            GisTopology::FlatRings answer { { 99.0 }, { 1 } };
            // The counts are in points and not in doubles, half the length of the arrays. An empty
            // ring is passed as a null pointer with a count of 0.
            GisTopology::UnionOfRings(xyA.empty() ? nullptr : xyA.data(), static_cast<int>(a.size()),
                xyB.empty() ? nullptr : xyB.data(), static_cast<int>(b.size()), answer);
            // Comparing bit patterns is stricter than ==, which takes 0.0 and -0.0 for equal. Both
            // ways must give the very same numbers, not just close ones.
            const auto bits = [](const std::vector<double>& xy) {
                std::vector<std::uint64_t> result;
                for (const double v : xy)
                    result.push_back(std::bit_cast<std::uint64_t>(v));
                return result;
            };
            // The loops run over references into rings, so subtracting the start of the array
            // gives the index of each ring for the failure message.
            EXPECT_EQ(bits(answer.xy), bits(expected)) << &a - rings.data() << " with " << &b - rings.data();
            EXPECT_EQ(answer.sizes, sizes) << &a - rings.data() << " with " << &b - rings.data();
        }
    }
}

} // namespace
