// Polygon booleans, list unions and splits on the inputs that go wrong for an
// engine that is not exact: neighbouring counties with an extra vertex on
// their shared border (a T-junction) in projected systems, triangles with
// edges running nearly along each other, shapes a metre wide in degrees,
// shapes far from the origin, and answers that touch themselves. Every answer
// is held against GEOS's through OGR on the same input.

#include "OgrOracle.h"
#include "TopologyTestShapes.h"
#include "core/topology/GisTopology.h"
#include "support/NorthCarolinaBorders.h"
#include "support/TestData.h"

#include <gtest/gtest.h>
#include <ogr_geometry.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace Quillmere::Tests::Topology;
using Quillmere::Core::Topology::GisTopology;
using Quillmere::Core::Topology::GisTopologyCombineType;
using Quillmere::Tests::NorthCarolinaCounty;

using Type = GisTopologyCombineType;

// What a row computed: the engine's answer and GEOS's.
struct Answers
{
    std::unique_ptr<GisShape> ours;
    OgrGeometry expected;
};

struct Row
{
    std::string name;
    std::function<Answers()> run;
};

void expectAgreement(const std::vector<Row>& rows)
{
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Answers answers = row.run();
        ASSERT_TRUE(answers.ours && answers.expected);
        EXPECT_EQ(disagreement(*answers.ours, *answers.expected), "");
    }
}

Answers pairAnswers(const GisShapePolygon& a, const GisShapePolygon& b, const OGRGeometry& ogrA,
    const OGRGeometry& ogrB, Type type)
{
    return { GisTopology().Combine(a, b, type), ogrCombine(ogrA, ogrB, type) };
}

// ---- North Carolina with T-junctions -------------------------------------

class NorthCarolinaBorders : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        QUILLMERE_REQUIRE_SAMPLE("vector/nc.shp");
        s_systems = new std::map<int, std::vector<NorthCarolinaCounty>>;
        for (const int epsg : { 32617, 2264, 3857 }) {
            (*s_systems)[epsg] = Quillmere::Tests::readNorthCarolinaCounties(
                Quillmere::Tests::testDataPath("vector/nc.shp").toStdString(), epsg);
        }
    }
    static void TearDownTestSuite() { delete s_systems; }

    static const NorthCarolinaCounty& county(int epsg, const std::string& name)
    {
        for (const NorthCarolinaCounty& c : s_systems->at(epsg)) {
            if (c.name == name)
                return c;
        }
        throw std::invalid_argument("no county " + name);
    }

    // first with an extra vertex on its border with second, combined with
    // second.
    static Row pairRow(int epsg, const std::string& first, const std::string& second, Type type)
    {
        const std::string name = "EPSG:" + std::to_string(epsg) + " " + first + " and " + second + " ("
            + operationName(type) + ")";
        return { name, [=] {
                    NorthCarolinaCounty withVertex;
                    NorthCarolinaCounty::XY added;
                    const NorthCarolinaCounty& b = county(epsg, second);
                    EXPECT_TRUE(county(epsg, first).withVertexOnBorder(b, withVertex, added));
                    return pairAnswers(
                        withVertex.shape(), b.shape(), *withVertex.geometry(), *b.geometry(), type);
                } };
    }

    static std::string operationName(Type type)
    {
        const char* names[] = { "union", "intersection", "difference", "symmetrical difference" };
        return names[static_cast<int>(type)];
    }

    static std::map<int, std::vector<NorthCarolinaCounty>>* s_systems;
};

std::map<int, std::vector<NorthCarolinaCounty>>* NorthCarolinaBorders::s_systems = nullptr;

// The county with its extra vertex on the border, cut by a slanted line
// through its middle: each piece (in either order) is the county clipped to
// its side of the line.
std::vector<Row> splitRows(const NorthCarolinaCounty& county, const std::string& name)
{
    const GisShapePolygon shape = county.shape();
    const GisExtent e = shape.extent();
    const double cx = (e.xMin() + e.xMax()) / 2;
    const double cy = (e.yMin() + e.yMax()) / 2;
    const double far = 2 * (e.width() + e.height());
    const Coordinates line = { { cx - far, cy - 0.2 * far }, { cx + far, cy + 0.2 * far } };
    const auto side = [line, far](double sign) {
        return ogrPolygon({ line[0], line[1], { line[1].first, line[1].second + sign * 2 * far },
            { line[0].first, line[0].second + sign * 2 * far } });
    };
    std::vector<Row> rows;
    for (const int piece : { 0, 1 }) {
        rows.push_back({ name + " split, piece " + std::to_string(piece), [=] {
                            auto pieces = GisTopology().SplitByArc(shape, polyline({ line }));
                            EXPECT_EQ(pieces.size(), 2u);
                            if (pieces.size() != 2)
                                return Answers { std::move(pieces.front()), OgrGeometry() };
                            // The lower piece is the one below the line.
                            const bool firstBelow = pieces[0]->extent().yMin() <= pieces[1]->extent().yMin();
                            const bool below = (piece == 0) == firstBelow;
                            return Answers { std::move(pieces[static_cast<size_t>(piece)]),
                                OgrGeometry(county.geometry()->Intersection(side(below ? -1 : 1).get())) };
                        } });
    }
    return rows;
}

TEST_F(NorthCarolinaBorders, NeighboursWithAVertexOnTheirBorderCombineAndSplitAsGeosDoes)
{
    // The vertex lands where it was found on the Davidson side of the
    // Montgomery border in UTM 17N.
    NorthCarolinaCounty davidson;
    NorthCarolinaCounty::XY added;
    ASSERT_TRUE(county(32617, "Davidson").withVertexOnBorder(county(32617, "Montgomery"), davidson, added));
    EXPECT_NEAR(added.first, 579538.7057502377, 1e-3);
    EXPECT_NEAR(added.second, 3929459.4329820024, 1e-3);

    std::vector<Row> rows = {
        pairRow(32617, "Davidson", "Montgomery", Type::Union),
        pairRow(32617, "Caswell", "Orange", Type::Difference),
        pairRow(32617, "Guilford", "Alamance", Type::Difference),
        pairRow(32617, "Davidson", "Montgomery", Type::SymmetricalDifference),
        pairRow(2264, "Caswell", "Alamance", Type::Difference),
        pairRow(2264, "Surry", "Yadkin", Type::Difference),
        pairRow(2264, "Iredell", "Cabarrus", Type::Union),
        pairRow(3857, "Granville", "Vance", Type::Intersection),
        pairRow(3857, "Person", "Orange", Type::Difference),
    };
    for (Row& row : splitRows(davidson, "Davidson"))
        rows.push_back(std::move(row));
    expectAgreement(rows);
}

// Each of the first thirty counties with a vertex on its border with its
// first neighbour, united in one go and in steps (with a busy callback).
TEST_F(NorthCarolinaBorders, ListUnionOfCountiesWithVerticesOnTheirBordersIsGeosUnaryUnion)
{
    const std::vector<NorthCarolinaCounty>& read = s_systems->at(32617);
    const auto pairs = Quillmere::Tests::northCarolinaNeighbours(read);
    std::vector<GisShapePolygon> shapes;
    std::vector<OgrGeometry> geometries;
    for (int i = 0; i < 30; ++i) {
        NorthCarolinaCounty item = read[static_cast<size_t>(i)];
        for (const auto& [first, second] : pairs) {
            NorthCarolinaCounty::XY added;
            if (first == i
                && read[static_cast<size_t>(i)].withVertexOnBorder(
                    read[static_cast<size_t>(second)], item, added))
                break;
        }
        shapes.push_back(item.shape());
        geometries.push_back(item.geometry());
    }
    shapes.front().setId(5);
    GisTopology::ShapeList list;
    for (const GisShapePolygon& shape : shapes)
        list.append(&shape);
    const OgrGeometry expected = ogrUnionOfAll(geometries);
    GisTopology stepwise;
    int calls = 0;
    stepwise.SetBusyCallback([&calls](int, int) { return ++calls > 0; });
    expectAgreement({
        { "in one go",
            [&] {
                return Answers { GisTopology().UnionOnList(list), OgrGeometry(expected->clone()) };
            } },
        { "in steps",
            [&] {
                return Answers { stepwise.UnionOnList(list), OgrGeometry(expected->clone()) };
            } },
    });
    EXPECT_EQ(calls, 30);
    EXPECT_EQ(GisTopology().UnionOnList(list)->id(), 5);
}

// ---- Shapes at the origin, a metre wide in degrees, and far out ----------

Row ringRow(const std::string& name, const Coordinates& a, const Coordinates& b, Type type)
{
    return { name,
        [=] { return pairAnswers(polygon({ a }), polygon({ b }), *ogrPolygon(a), *ogrPolygon(b), type); } };
}

TEST(GisTopologyBooleansAgainstGeos, TrianglesWithEdgesNearlyAlongEachOther)
{
    const Coordinates intersectA = { { -257.9958892067869, 498.07836432572446 },
        { -837.4930844719796, 191.38172169885172 }, { 97.42692040243516, 757.7140548744312 } };
    const Coordinates intersectB = { { 29.973433442061324, 650.4850112561195 },
        { -967.3966347198439, 337.42530723244715 }, { -878.5918183795287, 169.63037620719285 } };
    const Coordinates unionA
        = { { -245.45143458830282, -765.1124020496189 }, { -234.8407578238624, -360.96661933571755 },
              { 667.9775821371169, -81.74833216538177 }, { 332.37081600291486, -310.57351353477065 } };
    const Coordinates unionB
        = { { -363.38484571143937, -393.15930382250383 }, { -374.81193647227434, -828.401149578983 },
              { -247.20101648313678, -831.7515203648045 }, { -235.77392572230178, -396.50967460832527 } };
    const Coordinates symA = { { -389.2534106242614, 560.8154319437483 },
        { -441.31352992400264, 130.59033432576575 }, { -844.4247433899279, 57.14107887986613 } };
    const Coordinates symB = { { -329.8218750634008, 150.9047755131842 },
        { -826.9633238090712, 60.32265315614407 }, { -369.0715376620566, 366.31851963107044 } };
    // GEOS's areas as reported, so that the oracle is the one meant.
    EXPECT_NEAR(ogrArea(*ogrCombine(*ogrPolygon(intersectA), *ogrPolygon(intersectB), Type::Intersection)),
        16926.9, 0.1);
    EXPECT_NEAR(ogrArea(*ogrCombine(*ogrPolygon(unionA), *ogrPolygon(unionB), Type::Union)), 226370.6, 0.1);
    EXPECT_NEAR(ogrArea(*ogrCombine(*ogrPolygon(symA), *ogrPolygon(symB), Type::SymmetricalDifference)),
        63209.2, 0.1);
    expectAgreement({
        ringRow("intersection", intersectA, intersectB, Type::Intersection),
        ringRow("union", unionA, unionB, Type::Union),
        ringRow("symmetrical difference", symA, symB, Type::SymmetricalDifference),
        ringRow("difference", unionA, unionB, Type::Difference),
    });
}

// A star of n points around (cx, cy) whose radii are drawn between half the
// size and the size: simple, and with many edges at every angle.
Coordinates star(std::mt19937& rng, double cx, double cy, double size, int n)
{
    std::uniform_real_distribution<double> radius(0.5 * size, size);
    Coordinates ring;
    for (int k = 0; k < n; ++k) {
        const double angle = 2 * std::numbers::pi * k / n;
        const double r = radius(rng);
        ring.emplace_back(cx + r * std::cos(angle), cy + r * std::sin(angle));
    }
    ring.push_back(ring.front());
    return ring;
}

// Pairs of stars overlapping by about half, every operation on each.
std::vector<Row> starRows(
    const std::string& where, double cx, double cy, double size, int points, int pairs, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> shift(-0.6 * size, 0.6 * size);
    std::vector<Row> rows;
    for (int i = 0; i < pairs; ++i) {
        const Coordinates a = star(rng, cx, cy, size, points);
        const Coordinates b = star(rng, cx + shift(rng), cy + shift(rng), size, points);
        for (const Type type :
            { Type::Union, Type::Intersection, Type::Difference, Type::SymmetricalDifference })
            rows.push_back(ringRow(
                where + " pair " + std::to_string(i) + " operation " + std::to_string(static_cast<int>(type)),
                a, b, type));
    }
    return rows;
}

TEST(GisTopologyBooleansAgainstGeos, ShapesAMetreWideInDegrees)
{
    std::vector<Row> rows = starRows("near (-122.4, 37.8)", -122.4, 37.8, 1e-5, 7, 30, 11);
    for (Row& row : starRows("at the origin", 0, 0, 1e-5, 7, 30, 12))
        rows.push_back(std::move(row));
    expectAgreement(rows);
}

// Shapes a tenth of a millimetre wide at 1e7, where a double keeps about
// fifty thousand steps across them.
TEST(GisTopologyBooleansAgainstGeos, SmallShapesFarFromTheOrigin)
{
    expectAgreement(starRows("at 1e7", 1e7, 1e7, 1e-4, 12, 30, 13));

    // Twenty such stars in one list union.
    std::mt19937 rng(14);
    std::uniform_real_distribution<double> place(-1.5e-4, 1.5e-4);
    std::vector<GisShapePolygon> stars;
    std::vector<OgrGeometry> geometries;
    for (int i = 0; i < 20; ++i) {
        const Coordinates ring = star(rng, 1e7 + place(rng), 1e7 + place(rng), 1e-4, 7);
        stars.push_back(polygon({ ring }));
        geometries.push_back(ogrPolygon(ring));
    }
    GisTopology::ShapeList list;
    for (const GisShapePolygon& shape : stars)
        list.append(&shape);
    expectAgreement({ Row { "list union of stars at 1e7", [&] {
                               return Answers { GisTopology().UnionOnList(list), ogrUnionOfAll(geometries) };
                           } } });
}

// Answers whose pieces touch: a hole meeting its shell at one point, and two
// squares meeting at a corner. Each touching piece is a ring of its own.
TEST(GisTopologyBooleansAgainstGeos, AnswersThatTouchThemselves)
{
    const Coordinates box = square(0, 0, 4);
    const Coordinates notch = { { 2, 0 }, { 3, 1 }, { 2, 2 }, { 1, 1 }, { 2, 0 } };
    expectAgreement({
        ringRow("hole meeting the shell", box, notch, Type::Difference),
        ringRow("squares meeting at a corner", square(0, 0, 1), square(1, 1, 1), Type::Union),
        ringRow("L-shapes closing around a hole",
            { { 0, 0 }, { 3, 0 }, { 3, 1 }, { 1, 1 }, { 1, 3 }, { 0, 3 }, { 0, 0 } },
            { { 3, 1 }, { 3, 3 }, { 0, 3 }, { 0, 2 }, { 2, 2 }, { 2, 1 }, { 3, 1 } }, Type::Union),
    });
    const auto differenceAnswer = GisTopology().Difference(polygon({ box }), polygon({ notch }));
    EXPECT_EQ(GisTopology::BoundaryPartsOf(*differenceAnswer).size(), 2);
}

} // namespace
