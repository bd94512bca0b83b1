/*
 * Runs the GisTopology engine over small hand-built shapes and compares its answers with expected
 * values. The first half is table driven: each row holds a pair of shapes, a tolerance, the
 * relation text and the predicate results, and one parameterised test asks a new engine for all of
 * them. Separate tests then pin the text matcher, the points and order returned for crossings, the
 * static helpers and the list search. The last part reverses lines and requires the text and
 * predicates to stay as they were. Shapes are held through pointers to const, so rows can be
 * copied and read without changing the geometry.
 */
#include "TopologyTestShapes.h"
#include "core/topology/GisTopology.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>

namespace {

using namespace Quillmere::Tests::Topology;
using Quillmere::Core::Topology::GisTopology;

using ShapePtr = std::shared_ptr<const GisShape>;

// Moves a concrete shape into shared storage and returns it as a pointer to the base type. The
// object is created as its own type, so a polygon stays a polygon behind the pointer and one table
// column can hold points, lines and polygons alike.
template <typename Shape>
ShapePtr share(Shape shape)
{
    return std::make_shared<Shape>(std::move(shape));
}

// One pair and every answer the engine gives for it, in the order Relate
// tries the relations.
struct RelationRow
{
    // Doubles as the source of the generated test name, so two rows must still differ after
    // punctuation and spaces have been replaced; googletest refuses duplicate names within one
    // instantiation.
    const char* name;
    ShapePtr a;
    ShapePtr b;
    // Tolerance given to the engine before the pair is queried. Rows that differ in nothing else
    // show its effect: the point (5, 5.4) is disjoint from the diagonal line at the default and
    // crosses it at 0.5.
    double t;
    // Expected relation text of nine characters. The first one is also used by the test to work
    // out the answer to a pattern query, so it must be the real leading character and not a
    // placeholder.
    const char* matrix;
    // The flags are filled by position, so their order must match the initialisers in the table.
    // They are not exclusive: two empty polygons are both equal and disjoint, and the text then
    // follows equality because that relation is tried first. Likewise, a pair that is both within
    // and contains gets the within text.
    bool equality, disjoint, touch, cross, within, contains, overlap;
};

// Builds the rows by value. Copies of a row share the same shapes through their pointers, which is
// harmless because the shapes are const.
std::vector<RelationRow> relationRows()
{
    // A square of side 10 with a notch cut from the top, between x = 3 and x = 7 and down to y =
    // 3. The bar from (1, 8) to (9, 9) has two corners in each arm, yet its long edges pass over
    // the notch and cut x = 3 and x = 7. All its vertices are therefore inside while its edges
    // leave, so both cross and within hold and the text is that of cross.
    const Coordinates u
        = { { 0, 0 }, { 10, 0 }, { 10, 10 }, { 7, 10 }, { 7, 3 }, { 3, 3 }, { 3, 10 }, { 0, 10 }, { 0, 0 } };
    const double t = GisTopology::kDefaultTolerance;
    // clang-format off
    return {
        { "lines sharing only an end vertex", share(polyline({ { { 0, 0 }, { 5, 0 } } })),
            share(polyline({ { { 5, 0 }, { 5, 5 } } })), t, "F***T****",
            false, false, true, false, false, false, true },
        { "squares overlapping with crossing edges", share(polygon({ square(0, 0, 10) })),
            share(polygon({ square(5, 5, 10) })), t, "T*T******",
            false, false, false, true, false, false, true },
        { "outer square around an inner one", share(polygon({ square(0, 0, 10) })),
            share(polygon({ square(2, 2, 2) })), t, "T*****FF*",
            false, false, false, false, false, true, false },
        { "inner square in an outer one", share(polygon({ square(2, 2, 2) })),
            share(polygon({ square(0, 0, 10) })), t, "T*F**F***",
            false, false, false, false, true, false, false },
        { "same ring twice", share(polygon({ square(0, 0, 10) })), share(polygon({ square(0, 0, 10) })), t,
            "T*F**FFF*", true, false, false, false, false, false, false },
        { "same square from another vertex is within, not equal", share(polygon({ square(0, 0, 10) })),
            share(polygon({ { { 10, 0 }, { 10, 10 }, { 0, 10 }, { 0, 0 }, { 10, 0 } } })), t, "T*F**F***",
            false, false, false, false, true, true, false },
        { "square whose edges leave a concave polygon", share(polygon({ { { 1, 8 }, { 9, 8 }, { 9, 9 }, { 1, 9 },
            { 1, 8 } } })), share(polygon({ u })), t, "T*T******",
            false, false, false, true, true, false, false },
        { "squares sharing an edge", share(polygon({ square(0, 0, 10) })), share(polygon({ square(10, 0, 10) })),
            t, "F***T****", false, false, true, false, false, false, true },
        { "polygons overlapping through shared vertices only", share(polygon({ square(0, 0, 10) })),
            share(polygon({ { { 5, 5 }, { 10, 0 }, { 15, 5 }, { 10, 10 }, { 5, 5 } } })), t, "T*T***T**",
            false, false, false, false, false, false, true },
        { "point inside a polygon", share(GisShapePoint(5, 5)), share(polygon({ square(0, 0, 10) })), t,
            "T*F**F***", false, false, false, false, true, false, false },
        { "polygon around a point", share(polygon({ square(0, 0, 10) })), share(GisShapePoint(5, 5)), t,
            "T*****FF*", false, false, false, false, false, true, false },
        // A one-point boundary part meets a segment by lying on it, proper or
        // not, so the point crosses the edge before it counts as within.
        { "point on a polygon edge crosses it", share(GisShapePoint(10, 5)),
            share(polygon({ square(0, 0, 10) })), t, "T*T******",
            false, false, false, true, true, false, false },
        { "line leaving a polygon through its corner", share(polyline({ { { 5, 5 }, { 15, 15 } } })),
            share(polygon({ square(0, 0, 10) })), t, "T********",
            false, false, false, false, false, false, false },
        { "collinear overlapping lines touch", share(polyline({ { { 0, 0 }, { 10, 0 } } })),
            share(polyline({ { { 5, 0 }, { 20, 0 } } })), t, "F***T****",
            false, false, true, false, false, false, true },
        { "point near a line under the default tolerance", share(polyline({ { { 0, 0 }, { 10, 10 } } })),
            share(GisShapePoint(5, 5.4)), t, "FF*FF****",
            false, true, false, false, false, false, false },
        { "point near a line within a tolerance of 0.5", share(polyline({ { { 0, 0 }, { 10, 10 } } })),
            share(GisShapePoint(5, 5.4)), 0.5, "T*T******",
            false, false, false, true, false, true, false },
        { "extents are not widened by the tolerance", share(GisShapePoint(5, 0.4)),
            share(polyline({ { { 0, 0 }, { 10, 0 } } })), 1, "FF*FF****",
            // Within has no extent test: the point is within the line's tolerance.
            false, true, false, false, true, false, false },
        { "empty polygon against a square", share(GisShapePolygon()), share(polygon({ square(0, 0, 1) })), t,
            "FF*FF****", false, true, false, false, false, false, false },
        { "two empty polygons are equal", share(GisShapePolygon()), share(GisShapePolygon()), t, "T*F**FFF*",
            true, true, false, false, false, false, false },
        { "empty polygon and empty polyline differ in type", share(GisShapePolygon()), share(GisShapePolyline()),
            t, "FF*FF****", false, true, false, false, false, false, false },
        { "foreign shape kind has no vertices", share(ForeignShape()), share(polygon({ square(0, 0, 1) })), t,
            "FF*FF****", false, true, false, false, false, false, false },
    };
    // clang-format on
}

// Carries the row type and no state of its own; the engine is created inside the test, so a
// tolerance set for one row can't reach another.
class Relations : public testing::TestWithParam<RelationRow>
{
};

TEST_P(Relations, EveryPredicateAndTheRelationText)
{
    const RelationRow& row = GetParam();
    GisTopology engine;
    // Must come before the queries, since the row's expected answers hold for this tolerance and
    // not necessarily for the default.
    engine.SetTolerance(row.t);
    const GisShape& a = *row.a;
    const GisShape& b = *row.b;
    EXPECT_EQ(engine.Relate(a, b).toStdString(), row.matrix);
    EXPECT_EQ(engine.Equality(a, b), row.equality);
    EXPECT_EQ(engine.Disjoint(a, b), row.disjoint);
    // Intersect has no column because it is expected to be the exact opposite of Disjoint, even
    // for two empty polygons, which are equal and still don't intersect.
    EXPECT_EQ(engine.Intersect(a, b), !row.disjoint);
    EXPECT_EQ(engine.Touch(a, b), row.touch);
    EXPECT_EQ(engine.Cross(a, b), row.cross);
    EXPECT_EQ(engine.Within(a, b), row.within);
    EXPECT_EQ(engine.Contains(a, b), row.contains);
    EXPECT_EQ(engine.Overlap(a, b), row.overlap);
    // The pattern form is the matcher over the text: "T********" refuses only
    // the disjoint and touch texts.
    EXPECT_EQ(engine.Relate(a, b, "T********"), row.matrix[0] == 'T');
    // An empty pattern asks for nothing, so it is accepted whatever the relation, including for
    // disjoint pairs.
    EXPECT_TRUE(engine.Relate(a, b, ""));
}

INSTANTIATE_TEST_SUITE_P(GisTopologyPredicates, Relations, testing::ValuesIn(relationRows()),
    [](const testing::TestParamInfo<RelationRow>& info) {
        // Test names may hold letters, digits and underscores, so other characters are replaced
        // one for one: "a tolerance of 0.5" becomes "a_tolerance_of_0_5". The cast to unsigned
        // char is needed because isalnum is undefined for negative values other than EOF.
        std::string name;
        for (const char* c = info.param.name; *c != '\0'; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

TEST(GisTopologyPredicates, RelationMatches)
{
    // The rows pin a comparison that runs over the shorter of the two strings: an empty side
    // matches, and the surplus "FFFF" is ignored. A star in the pattern accepts what stands there.
    // A star in the text is not symmetrical: it satisfies a wanted T, as in "TTF" against
    // "T*F**F***", but not a wanted F, which is why "T*F**FF" fails at its seventh character.
    const struct
    {
        const char* matrix;
        const char* pattern;
        bool matches;
    } rows[] = {
        { "T*F**FFF*", "T********", true },
        { "FF*FF****", "T********", false },
        { "F***T****", "F***T****", true },
        { "T*T******", "", true },
        { "", "FFF", true },
        { "T*T******", "T*T******FFFF", true },
        { "T*T******", "T*F", false },
        { "T*T******", "2", false },
        { "T*F**F***", "T*F**FF", false },
        { "T*F**F***", "TTF", true },
        { "F***T****", "*", true },
    };
    for (const auto& row : rows)
        EXPECT_EQ(GisTopology::RelationMatches(row.matrix, row.pattern), row.matches)
            << row.matrix << " / " << row.pattern;
}

TEST(GisTopologyPredicates, GetCrossingsInOrderOfDiscovery)
{
    const struct
    {
        const char* name;
        ShapePtr a;
        ShapePtr b;
        // Expected points in the order found, with repeats kept. A point lying on the joint of two
        // segments is reported for both, while a line passing through a ring corner reports that
        // corner once. For the crossing squares, x = 10 meets y = 5 at (10, 5), and y = 10 meets x
        // = 5 at (5, 10).
        Coordinates crossings;
    } rows[] = {
        { "lines sharing an end vertex list it once", share(polyline({ { { 0, 0 }, { 5, 0 } } })),
            share(polyline({ { { 5, 0 }, { 5, 5 } } })), { { 5, 0 } } },
        { "point on a vertex shared by two segments is listed twice", share(GisShapePoint(5, 0)),
            share(polyline({ { { 0, 0 }, { 5, 0 }, { 5, 5 } } })), { { 5, 0 }, { 5, 0 } } },
        { "line against a point on it", share(polyline({ { { 0, 0 }, { 5, 0 } } })),
            share(GisShapePoint(2, 0)), { { 2, 0 } } },
        { "point off the line", share(GisShapePoint(5, 1)), share(polyline({ { { 0, 0 }, { 10, 0 } } })),
            {} },
        { "two equal points", share(GisShapePoint(1, 1)), share(GisShapePoint(1, 1)), { { 1, 1 } } },
        { "crossing squares", share(polygon({ square(0, 0, 10) })), share(polygon({ square(5, 5, 10) })),
            { { 10, 5 }, { 5, 10 } } },
        { "line through a ring vertex lists it once", share(polyline({ { { -1, -1 }, { 1, 1 } } })),
            share(polygon({ square(0, 0, 10) })), { { 0, 0 } } },
        { "empty shapes have no boundary", share(GisShapePolygon()), share(polygon({ square(0, 0, 1) })),
            {} },
    };
    const GisTopology engine;
    for (const auto& row : rows) {
        Coordinates found;
        for (const GisShapePoint& p : engine.GetCrossings(*row.a, *row.b))
            found.emplace_back(p.x(), p.y());
        // Compares length, order and coordinates without any tolerance, so new rows need crossings
        // that come out exactly in floating point, such as whole numbers.
        EXPECT_EQ(found, row.crossings) << row.name;
    }
}

TEST(GisTopologyPredicates, StaticTestsOnBoundariesAndVertices)
{
    const GisShapePolygon box = polygon({ square(0, 0, 10) });
    // The static helpers take the tolerance as an argument, so no engine and no SetTolerance call
    // is involved here.
    const double t = 1e-9;
    EXPECT_TRUE(GisTopology::PointOnBoundary(box, GisShapePoint(10, 5), t));
    EXPECT_FALSE(GisTopology::PointOnBoundary(box, GisShapePoint(5, 5), t));
    EXPECT_TRUE(GisTopology::ContainsPoint(box, GisShapePoint(5, 5), t));
    // The edge belongs to the polygon: (10, 5) is on the boundary and contained, whereas (5, 5) is
    // contained without being on the boundary.
    EXPECT_TRUE(GisTopology::ContainsPoint(box, GisShapePoint(10, 5), t));
    // A default-constructed point must not be taken for the origin, which is a corner of the box;
    // it is refused even with a tolerance of 1.
    EXPECT_FALSE(GisTopology::ContainsPoint(box, GisShapePoint(), 1));
    // A part with one vertex has no segment to measure against, yet that vertex still counts as
    // boundary.
    EXPECT_TRUE(GisTopology::PointOnBoundary(polyline({ { { 3, 3 } } }), GisShapePoint(3, 3), t));

    const GisShapePolygon crossing = polygon({ square(5, 5, 10) });
    const GisShapePolygon cornerTouch = polygon({ square(10, 10, 10) });
    // The last argument restricts the answer to proper crossings. The overlapping squares pass
    // with it set; the squares that meet just at (10, 10) pass when it is false and fail when it
    // is true.
    EXPECT_TRUE(GisTopology::BoundariesIntersect(box, crossing, t, true));
    EXPECT_TRUE(GisTopology::BoundariesIntersect(box, cornerTouch, t, false));
    EXPECT_FALSE(GisTopology::BoundariesIntersect(box, cornerTouch, t, true));

    // With no vertices to test, "all vertices are inside" would be vacuously true, so the empty
    // shape has to be refused explicitly.
    EXPECT_FALSE(GisTopology::ShapeWithin(GisShapePolygon(), box, t));
    // The corner (5, 5) of the second square lies strictly inside the box. The square in the next
    // check reaches the box at (10, 10) alone, which is on the boundary and so not interior.
    EXPECT_TRUE(GisTopology::HasInteriorPointInOther(crossing, box, t));
    EXPECT_FALSE(GisTopology::HasInteriorPointInOther(cornerTouch, box, t));
    EXPECT_TRUE(GisTopology::SameGeometry(GisShapePolyline(), GisShapePolyline(), 0));
    EXPECT_FALSE(GisTopology::SameGeometry(GisShapePolyline(), GisShapePolygon(), 0));
    // Each vertex is off by exactly 0.5, the first in x and the second in y, so this also pins the
    // tolerance as inclusive.
    EXPECT_TRUE(GisTopology::SameGeometry(
        polyline({ { { 0, 0 }, { 1, 1 } } }), polyline({ { { 0.5, 0 }, { 1, 1.5 } } }), 0.5));
    // Vertices are compared in order: the reversed line is another line.
    EXPECT_FALSE(GisTopology::SameGeometry(
        polyline({ { { 0, 0 }, { 1, 1 } } }), polyline({ { { 1, 1 }, { 0, 0 } } }), 0.1));
}

// The result is an index into the list as passed: null items are skipped but still counted, and
// the first match wins, hence 2 and not 1 or 3 in the last check. A reversed line is no match
// here, although the engine's relations treat it as equal.
TEST(GisTopologyPredicates, FindSameOnListSkipsNullItems)
{
    const GisTopology engine;
    const GisShapePolyline line = polyline({ { { 0, 0 }, { 1, 1 } } });
    const GisShapePolyline reverse = polyline({ { { 1, 1 }, { 0, 0 } } });
    EXPECT_EQ(engine.FindSameOnList({}, line), -1);
    EXPECT_EQ(engine.FindSameOnList({ nullptr, &reverse }, line), -1);
    EXPECT_EQ(engine.FindSameOnList({ nullptr, &reverse, &line, &line }, line), 2);
}

} // namespace

namespace {

// Every answer the engine gives for a pair, as one text to compare.
std::string allAnswers(const GisTopology& engine, const GisShape& a, const GisShape& b)
{
    // The text goes first and is nine characters long, which the caller relies on when it cuts it
    // off again. The digits follow in the order of the calls: for (0, 0)-(10, 0) against (5,
    // 0)-(20, 0) the result is "F***T**** 0010001", with touch and overlap set.
    std::string answers = engine.Relate(a, b).toStdString() + " ";
    for (const bool answer : { engine.Equality(a, b), engine.Disjoint(a, b), engine.Touch(a, b),
             engine.Cross(a, b), engine.Within(a, b), engine.Contains(a, b), engine.Overlap(a, b) })
        answers += answer ? '1' : '0';
    return answers;
}

// Walks the parts from last to first and the vertices of each part backwards, so the parts {A, B},
// {C, D} become {D, C}, {B, A}. Part limits are kept, no segment is added or lost, and the input
// is left alone.
GisShapePolyline reversedLine(const GisShapePolyline& line)
{
    GisShapePolyline result;
    for (auto it = line.parts().crbegin(); it != line.parts().crend(); ++it)
        result.parts().append(GisShapePart(it->crbegin(), it->crend()));
    return result;
}

} // namespace

// A line is a set of points without a direction: each pair gives the same
// text and predicates whichever way either line is given.
TEST(GisTopologyPredicates, LineRelationsDoNotDependOnDirection)
{
    // The first and last segments cross near (22.6, 16.1), so the line has a crossing with itself
    // besides its vertices. Its oblique segments and uneven coordinates also let rounding differ
    // with the end a calculation starts from, which axis-parallel lines would hardly show.
    const Coordinates zigzag = { { 31, 22 }, { 0.2747, 0.5010 }, { 13.9439, 35.4210 }, { 29.3353, 1.2251 } };
    struct Row
    {
        const char* name;
        GisShapePolyline a;
        GisShapePolyline b;
        // Expected text, or null when the row checks just that all directions agree.
        const char* matrix;
    };
    // clang-format off
    const Row rows[] = {
        { "a self-crossing line and the same line reversed", polyline({ zigzag }), polyline({ reversed(zigzag) }),
            "T*F**FFF*" },
        { "the same two parts in the other order", polyline({ { { 0, 0 }, { 5, 5 } }, { { 9, 0 }, { 9, 9 } } }),
            polyline({ { { 9, 9 }, { 9, 0 } }, { { 0, 0 }, { 5, 5 } } }), "T*F**FFF*" },
        { "partial overlap along an axis", polyline({ { { 0, 0 }, { 10, 0 } } }),
            polyline({ { { 5, 0 }, { 20, 0 } } }), "F***T****" },
        { "partial overlap along an oblique line", polyline({ { { 0, 0 }, { 4, 4 }, { 10, 10 } } }),
            polyline({ { { 5, 5 }, { 20, 20 } } }), "F***T****" },
        { "a line inside a longer one", polyline({ { { 2, 2 }, { 5, 5 } } }),
            polyline({ { { 0, 0 }, { 3, 3 }, { 10, 10 } } }), "T*F**F***" },
        // Lines that cross properly come out as touching (no vertex of either
        // is inside the other, which is how touch is told from cross), so
        // the text is not pinned here; only that direction does not change it.
        { "crossing lines", polyline({ { { 0, 0 }, { 10, 10 } } }), polyline({ { { 0, 10 }, { 3, 6 }, { 10, 0 } } }),
            nullptr },
        { "disjoint lines", polyline({ { { 0, 0 }, { 10, 10 } } }), polyline({ { { 0, 1 }, { 9, 10 } } }),
            "FF*FF****" },
    };
    // clang-format on
    const GisTopology engine;
    for (const Row& row : rows) {
        // The answers for the lines as given are the reference for the three reversed forms below.
        const std::string expected = allAnswers(engine, row.a, row.b);
        // Without a pinned text the loop would also pass if the four forms agreed on a wrong
        // relation.
        if (row.matrix != nullptr)
            EXPECT_EQ(expected.substr(0, 9), row.matrix) << row.name;
        const GisShapePolyline ra = reversedLine(row.a);
        const GisShapePolyline rb = reversedLine(row.b);
        EXPECT_EQ(allAnswers(engine, ra, row.b), expected) << row.name << ", first reversed";
        EXPECT_EQ(allAnswers(engine, row.a, rb), expected) << row.name << ", second reversed";
        // Reversing both lines is checked on its own because a dependence on their relative
        // direction would show when one is turned and cancel out when both are.
        EXPECT_EQ(allAnswers(engine, ra, rb), expected) << row.name << ", both reversed";
    }
    // Vertex order still decides for rings: a ring starting elsewhere is not
    // the same ring (its relation stays within).
    EXPECT_FALSE(engine.Equality(polygon({ square(0, 0, 10) }),
        polygon({ { { 10, 0 }, { 10, 10 }, { 0, 10 }, { 0, 0 }, { 10, 0 } } })));
}
