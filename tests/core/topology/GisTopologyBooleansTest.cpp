#include "NorthCarolinaCounties.h"
#include "TopologyTestShapes.h"
#include "core/topology/GisTopology.h"

#include <QPainterPath>
#include <QTransform>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <pthread.h>
#include <set>
#include <stdexcept>
#include <string>

namespace {

using namespace Quillmere::Tests::Topology;
using Quillmere::Core::Shapes::GisShapeType;
using Quillmere::Core::Topology::GisTopology;
using Quillmere::Core::Topology::GisTopologyCombineType;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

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
    return std::abs(sum);
}

GisShapePolygon withIdentity(GisShapePolygon shape, int id, const char* name)
{
    shape.setId(id);
    shape.attributes().insert("name", name);
    return shape;
}

// The path steps written out plainly, one conversion, boolean and
// simplification after another, as the reference for the engine's results.
GisShapePolygon referencePathOperation(
    const GisShapePolygon& a, const GisShapePolygon& b, GisTopologyCombineType type)
{
    const auto toPath = [](const GisShapePolygon& polygon) {
        QPainterPath path;
        path.setFillRule(Qt::WindingFill);
        for (const GisShapePart& ring : polygon.parts()) {
            QPolygonF points;
            for (const GisShapePoint& p : ring) {
                if (points.isEmpty() || points.last() != QPointF(p.x(), p.y()))
                    points.append(QPointF(p.x(), p.y()));
            }
            if (points.size() > 2 && points.first() != points.last())
                points.append(points.first());
            if (points.size() > 3)
                path.addPolygon(points);
        }
        return path.simplified();
    };
    const QPainterPath pa = toPath(a);
    const QPainterPath pb = toPath(b);
    QPainterPath combined;
    switch (type) {
    case GisTopologyCombineType::Intersection:
        combined = pa.intersected(pb);
        break;
    case GisTopologyCombineType::Difference:
        combined = pa.subtracted(pb);
        break;
    case GisTopologyCombineType::SymmetricalDifference:
        combined = pa.united(pb).subtracted(pa.intersected(pb));
        break;
    default:
        combined = pa.united(pb);
        break;
    }
    GisShapePolygon result;
    if (combined.isEmpty())
        return result;
    for (const QPolygonF& subpath : combined.simplified().toSubpathPolygons(QTransform())) {
        GisShapePart ring;
        for (const QPointF& p : subpath) {
            if (ring.isEmpty() || ring.last().x() != p.x() || ring.last().y() != p.y())
                ring.append(GisShapePoint(p.x(), p.y()));
        }
        if (ring.size() > 2 && (ring.first().x() != ring.last().x() || ring.first().y() != ring.last().y()))
            ring.append(ring.first());
        if (ring.size() > 3 && std::abs(GisTopology::RingArea(ring)) > 0)
            result.parts().append(ring);
    }
    return result;
}

const GisTopologyCombineType kAllTypes[]
    = { GisTopologyCombineType::Union, GisTopologyCombineType::Intersection,
          GisTopologyCombineType::Difference, GisTopologyCombineType::SymmetricalDifference };

class NorthCarolina : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        QUILLMERE_REQUIRE_SAMPLE("vector/nc.shp");
        s_geos = new GeosContext;
        s_counties = new std::vector<County>(readNorthCarolina(*s_geos));
    }
    static void TearDownTestSuite()
    {
        delete s_counties;
        delete s_geos;
    }

    // Pairs of counties that share a border (GEOS says they intersect).
    static std::vector<std::pair<int, int>> neighbours()
    {
        std::vector<std::pair<int, int>> pairs;
        const auto& c = *s_counties;
        for (size_t i = 0; i < c.size(); ++i) {
            for (size_t j = i + 1; j < c.size(); ++j) {
                if (GEOSIntersects_r(s_geos->handle(), c[i].geometry.get(), c[j].geometry.get()) == 1)
                    pairs.emplace_back(static_cast<int>(i), static_cast<int>(j));
            }
        }
        return pairs;
    }

    static GeosContext* s_geos;
    static std::vector<County>* s_counties;
};

GeosContext* NorthCarolina::s_geos = nullptr;
std::vector<County>* NorthCarolina::s_counties = nullptr;

TEST_F(NorthCarolina, BooleanAreasMatchGeosOnNeighbouringCounties)
{
    ASSERT_EQ(s_counties->size(), 100u);
    const auto pairs = neighbours();
    ASSERT_GT(pairs.size(), 200u);
    const GisTopology engine;
    const GEOSContextHandle_t h = s_geos->handle();
    for (const auto& [i, j] : pairs) {
        const County& a = (*s_counties)[i];
        const County& b = (*s_counties)[j];
        const GeosContext::Geometry expected[] = {
            s_geos->own(GEOSUnion_r(h, a.geometry.get(), b.geometry.get())),
            s_geos->own(GEOSIntersection_r(h, a.geometry.get(), b.geometry.get())),
            s_geos->own(GEOSDifference_r(h, a.geometry.get(), b.geometry.get())),
            s_geos->own(GEOSSymDifference_r(h, a.geometry.get(), b.geometry.get())),
        };
        const double scale = s_geos->area(a.geometry.get()) + s_geos->area(b.geometry.get());
        for (int k = 0; k < 4; ++k) {
            const auto result = engine.Combine(a.shape, b.shape, kAllTypes[k]);
            ASSERT_NE(dynamic_cast<const GisShapePolygon*>(result.get()), nullptr);
            EXPECT_NEAR(regionArea(*result), s_geos->area(expected[k].get()), 1e-9 * scale)
                << "pair " << i << "/" << j << " operation " << k;
            EXPECT_EQ(result->id(), a.shape.id());
            EXPECT_EQ(result->attributes(), a.shape.attributes());
        }
    }
}

GisShapePolygon shifted(const GisShapePolygon& shape, double dx, double dy)
{
    GisShapePolygon moved;
    for (const GisShapePart& ring : shape.parts()) {
        GisShapePart copy;
        for (const GisShapePoint& p : ring)
            copy.append(GisShapePoint(p.x() + dx, p.y() + dy));
        moved.parts().append(copy);
    }
    return moved;
}

void expectSameAsReference(const GisShapePolygon& a, const GisShapePolygon& b, const std::string& what)
{
    const GisTopology engine;
    for (const GisTopologyCombineType type : kAllTypes) {
        EXPECT_EQ(ringsOf(*engine.Combine(a, b, type)), ringsOf(referencePathOperation(a, b, type)))
            << what << ", operation " << static_cast<int>(type);
    }
}

// Every pair of neighbours, and each county against its neighbour moved by a
// tenth of a degree so that the two overlap.
TEST_F(NorthCarolina, PathResultsEqualThePlainStepsRingForRing)
{
    for (const auto& [i, j] : neighbours()) {
        const GisShapePolygon& a = (*s_counties)[i].shape;
        const GisShapePolygon& b = (*s_counties)[j].shape;
        const std::string what = "pair " + std::to_string(i) + "/" + std::to_string(j);
        expectSameAsReference(a, b, what);
        expectSameAsReference(a, shifted(b, 0.1, -0.05), what + " shifted");
    }
}

TEST(GisTopologyBooleans, PathResultsEqualThePlainStepsForHandBuiltPairs)
{
    const Coordinates bowTie = { { 0, 0 }, { 10, 10 }, { 10, 0 }, { 0, 10 }, { 0, 0 } };
    const struct
    {
        const char* name;
        GisShapePolygon a;
        GisShapePolygon b;
    } rows[] = {
        { "same square", polygon({ square(0, 0, 10) }), polygon({ square(0, 0, 10) }) },
        { "square inside a rectangle", polygon({ square(2, 2, 2) }), polygon({ square(0, 0, 10) }) },
        { "rectangle around a square", polygon({ square(0, 0, 10) }), polygon({ square(2, 2, 2) }) },
        { "disjoint squares", polygon({ square(0, 0, 1) }), polygon({ square(5, 5, 1) }) },
        { "squares sharing an edge", polygon({ square(0, 0, 1) }), polygon({ square(1, 0, 1) }) },
        { "squares touching at a corner", polygon({ square(0, 0, 1) }), polygon({ square(1, 1, 1) }) },
        { "ring given twice", polygon({ square(0, 0, 10), square(0, 0, 10) }),
            polygon({ square(50, 50, 1) }) },
        { "ring given twice, overlapping", polygon({ square(0, 0, 10), square(0, 0, 10) }),
            polygon({ square(5, 5, 10) }) },
        { "hole", polygon({ square(0, 0, 10), reversed(square(2, 2, 2)) }), polygon({ square(3, 3, 10) }) },
        { "inner ring running the same way", polygon({ square(0, 0, 10), square(2, 2, 2) }),
            polygon({ square(3, 3, 10) }) },
        { "overlapping rings in one polygon", polygon({ square(0, 0, 10), square(5, 5, 10) }),
            polygon({ square(8, -2, 4) }) },
        { "bow tie", polygon({ bowTie }), polygon({ square(5, 2, 10) }) },
        { "bow tie against itself", polygon({ bowTie }), polygon({ bowTie }) },
        { "degenerate rings", polygon({ { { 1, 1 }, { 2, 2 }, { 3, 3 }, { 1, 1 } }, { { 4, 4 } } }),
            polygon({ square(0, 0, 4) }) },
        { "empty polygon", GisShapePolygon(), polygon({ square(0, 0, 4) }) },
        { "open rings", polygon({ { { 0, 0 }, { 6, 0 }, { 6, 6 } } }),
            polygon({ { { 1, 1 }, { 8, 1 }, { 1, 8 } } }) },
    };
    for (const auto& row : rows) {
        expectSameAsReference(row.a, row.b, row.name);
        expectSameAsReference(row.b, row.a, std::string(row.name) + ", swapped");
    }
}

// The fold, step by step through the plain steps, against UnionOnList: all
// counties in file order, then the first 40 each with a moved copy of itself
// (the accumulated polygon then has islands and holes).
TEST_F(NorthCarolina, UnionOnListEqualsTheFoldOfPlainSteps)
{
    std::vector<GisShapePolygon> items;
    for (const County& county : *s_counties)
        items.push_back(county.shape);
    for (int i = 0; i < 40; ++i) {
        items.push_back((*s_counties)[i].shape);
        items.push_back(shifted((*s_counties)[i].shape, 0.07, 0.03));
    }
    const GisTopology engine;
    const auto fold = [&](size_t begin, size_t end) {
        GisTopology::ShapeList list;
        GisShapePolygon expected = items[begin];
        for (size_t i = begin; i < end; ++i) {
            list.append(&items[i]);
            if (i > begin)
                expected = referencePathOperation(expected, items[i], GisTopologyCombineType::Union);
        }
        EXPECT_EQ(ringsOf(*engine.UnionOnList(list)), ringsOf(expected)) << begin;
    };
    fold(0, 100);
    fold(100, items.size());
}

TEST_F(NorthCarolina, UnionOnListMatchesGeosUnaryUnion)
{
    const GisTopology engine;
    GisTopology::ShapeList list;
    std::vector<GEOSGeometry*> members;
    for (int i = 0; i < 30; ++i) {
        list.append(&(*s_counties)[i].shape);
        members.push_back(GEOSGeom_clone_r(s_geos->handle(), (*s_counties)[i].geometry.get()));
    }
    const auto united = engine.UnionOnList(list);
    auto collection = s_geos->own(GEOSGeom_createCollection_r(
        s_geos->handle(), GEOS_GEOMETRYCOLLECTION, members.data(), static_cast<unsigned>(members.size())));
    auto expected = s_geos->own(GEOSUnaryUnion_r(s_geos->handle(), collection.get()));
    EXPECT_NEAR(regionArea(*united), s_geos->area(expected.get()), 1e-9 * s_geos->area(expected.get()));
    EXPECT_EQ(united->id(), 1);
}

std::set<XY> geosHullVertices(const GeosContext& geos, const GEOSGeometry* g)
{
    auto hull = geos.own(GEOSConvexHull_r(geos.handle(), g));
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
    const auto check = [](const GisShapePolygon& hull, const std::set<XY>& expected, const char* what) {
        ASSERT_EQ(hull.parts().size(), 1) << what;
        const Coordinates ring = coordinatesOf(hull.parts()[0]);
        ASSERT_GE(ring.size(), 4u);
        // Counter-clockwise, ending with its start point twice.
        EXPECT_GT(GisTopology::RingArea(hull.parts()[0]), 0) << what;
        EXPECT_EQ(ring[ring.size() - 1], ring[0]);
        EXPECT_EQ(ring[ring.size() - 2], ring[0]);
        EXPECT_EQ(std::set<XY>(ring.begin(), ring.end()), expected) << what;
        EXPECT_EQ(ring.size(), expected.size() + 2) << what;
    };
    for (const County& county : *s_counties)
        check(*engine.ConvexHull(county.shape), geosHullVertices(*s_geos, county.geometry.get()), "county");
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
    const GisShapePolygon cover = polygon({ square(-1, -1, 12) });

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
    EXPECT_DOUBLE_EQ(regionArea(*engine.Union(twice, far)), 101);
    EXPECT_DOUBLE_EQ(regionArea(*engine.Union(withHole, far)), 97);
    EXPECT_EQ(ringsOf(*engine.Union(withHole, far)).size(), 3u);
    EXPECT_DOUBLE_EQ(regionArea(*engine.Union(sameWayInside, far)), 101);
    EXPECT_DOUBLE_EQ(regionArea(*engine.Intersection(withHole, outer)), 96);
}

TEST(GisTopologyBooleans, FallbacksForOtherKinds)
{
    const GisTopology engine;
    GisShapePolyline horizontal = polyline({ { { 0, 0 }, { 10, 0 } } });
    horizontal.setId(3);
    horizontal.attributes().insert("road", "A1");
    const GisShapePolyline vertical = polyline({ { { 5, -5 }, { 5, 5 } } });
    const GisShapePolyline zigzag = polyline({ { { 2, -1 }, { 2, 1 }, { 8, 1 }, { 8, -1 } } });
    const GisShapePoint far(50, 50);
    const GisShapePolygon box = polygon({ square(0, 0, 10) });
    const GisShapePolygon inner = polygon({ square(2, 2, 2) });

    const auto joined = engine.Union(horizontal, vertical);
    EXPECT_EQ(
        ringsOf(*joined), (std::vector<Coordinates> { { { 0, 0 }, { 10, 0 } }, { { 5, -5 }, { 5, 5 } } }));
    EXPECT_EQ(joined->id(), 0);
    EXPECT_EQ(joined->attributes().value("road").toString(), "A1");

    const auto hull = engine.Union(GisShapePoint(5, 5), horizontal);
    EXPECT_EQ(
        ringsOf(*hull), (std::vector<Coordinates> { { { 0, 0 }, { 10, 0 }, { 5, 5 }, { 0, 0 }, { 0, 0 } } }));
    EXPECT_EQ(ringsOf(*engine.Union(GisShapePolygon(), horizontal)), ringsOf(horizontal));
    EXPECT_EQ(engine.Union(GisShapePolygon(), horizontal)->id(), 3);
    EXPECT_EQ(ringsOf(*engine.Union(box, GisShapePoint(5, 5))), ringsOf(box));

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

    EXPECT_TRUE(engine.Difference(GisShapePoint(5, 5), box)->isEmpty());
    EXPECT_EQ(engine.Difference(GisShapePoint(5, 5), box)->shapeType(), GisShapeType::Point);
    EXPECT_EQ(ringsOf(*engine.Difference(horizontal, far)), ringsOf(horizontal));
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
    EXPECT_TRUE(engine.UnionOnList({})->isEmpty());
    EXPECT_EQ(dynamic_cast<GisShapePolygon*>(engine.UnionOnList({ nullptr }).get())->parts().size(), 0);

    std::vector<std::pair<int, int>> calls;
    engine.SetBusyCallback([&calls](int current, int total) {
        calls.emplace_back(current, total);
        return true;
    });
    const auto all = engine.UnionOnList({ &a, nullptr, &b, &c });
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>> { { 1, 4 }, { 2, 4 }, { 3, 4 }, { 4, 4 } }));
    EXPECT_DOUBLE_EQ(regionArea(*all), 200);
    EXPECT_EQ(all->id(), 1);

    engine.SetBusyCallback([](int current, int) { return current < 2; });
    const auto cancelled = engine.UnionOnList({ &a, &b, &c });
    EXPECT_EQ(ringsOf(*cancelled), ringsOf(a));
    EXPECT_EQ(cancelled->id(), 1);
    engine.SetBusyCallback([](int, int) { return false; });
    EXPECT_TRUE(engine.UnionOnList({ &a })->isEmpty());
}

// Octagons of radius 1 on a grid of 20 columns, 1.5 apart, in row order:
// each overlaps its neighbours, and small holes stay between four of them,
// so the union's boundary grows with the count. Uniting them one at a time
// into the growing union hands the path engine some n² vertices (about 100
// times more for 10 times the octagons); the list union must stay near
// n log n, and agree with GEOS's union of the same octagons.
TEST(GisTopologyBooleans, UnionOnListOfOctagonsGrowsAsNLogN)
{
    GeosContext geos;
    const auto unionOf = [&](int count, double& geosArea) {
        std::vector<GisShapePolygon> octagons;
        std::vector<GEOSGeometry*> members;
        for (int i = 0; i < count; ++i) {
            const double cx = 1.5 * (i % 20);
            const double cy = 1.5 * (i / 20);
            Coordinates ring;
            for (int k = 0; k <= 8; ++k) {
                const double angle = (k % 8) * std::numbers::pi / 4.0 + std::numbers::pi / 8.0;
                ring.push_back({ cx + std::cos(angle), cy + std::sin(angle) });
            }
            octagons.push_back(polygon({ ring }));
            GEOSCoordSequence* sequence = GEOSCoordSeq_create_r(geos.handle(), 9, 2);
            for (unsigned k = 0; k < 9; ++k)
                GEOSCoordSeq_setXY_r(geos.handle(), sequence, k, ring[k].first, ring[k].second);
            members.push_back(GEOSGeom_createPolygon_r(
                geos.handle(), GEOSGeom_createLinearRing_r(geos.handle(), sequence), nullptr, 0));
        }
        octagons.front().setId(7);
        auto collection = geos.own(GEOSGeom_createCollection_r(
            geos.handle(), GEOS_MULTIPOLYGON, members.data(), static_cast<unsigned>(members.size())));
        geosArea = geos.area(geos.own(GEOSUnaryUnion_r(geos.handle(), collection.get())).get());

        GisTopology::ShapeList list;
        for (const GisShapePolygon& octagon : octagons)
            list.append(&octagon);
        int busyCalls = 0;
        GisTopology engine;
        engine.SetBusyCallback([&](int current, int total) {
            EXPECT_EQ(current, ++busyCalls);
            EXPECT_EQ(total, count);
            return true;
        });
        const qint64 before = GisTopology::PathVerticesCombined();
        const auto united = engine.UnionOnList(list);
        const qint64 work = GisTopology::PathVerticesCombined() - before;
        EXPECT_EQ(busyCalls, count);
        EXPECT_NEAR(regionArea(*united), geosArea, 1e-9 * geosArea) << count;
        EXPECT_EQ(united->id(), 7);
        return work;
    };
    double smallArea = 0;
    double largeArea = 0;
    const qint64 small = unionOf(200, smallArea);
    const qint64 large = unionOf(2000, largeArea);
    EXPECT_GT(largeArea, 9.0 * smallArea);
    // n log n: 10 × log(2000) / log(200) ≈ 14.3; the fold's ratio is near 100.
    EXPECT_LT(large, 20 * small) << small << " then " << large;
}

TEST(GisTopologyBooleans, ConvexHullRings)
{
    GisTopology engine;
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
    EXPECT_TRUE(engine.ConvexHull(GisShapePolygon())->parts().isEmpty());
    EXPECT_TRUE(engine.ConvexHull(ForeignShape())->parts().isEmpty());
    EXPECT_EQ(ringsOf(*engine.ConvexHull(GisShapePoint(1, 1), GisShapePoint(0, 0))),
        (std::vector<Coordinates> { { { 0, 0 }, { 1, 1 }, { 0, 0 }, { 0, 0 } } }));
    engine.SetTolerance(0);
    EXPECT_EQ(engine.ConvexHull(polyline({ { { 0, 0 }, { 1e-300, 0 } } }))->parts()[0].size(), 4);
}

TEST(GisTopologyBooleans, UnusableVerticesNeverReachThePathEngine)
{
    // Qt's path engine crashes on a non-finite vertex and on coordinates of
    // 1e128 or more; such vertices are dropped, so the result is that of the
    // ring without them.
    const GisTopology engine;
    const GisShapePolygon clean = polygon({ { { 0, 0 }, { 10, 0 }, { 10, 10 }, { 0, 10 }, { 0, 0 } } });
    const GisShapePolygon other = polygon({ square(5, 5, 10) });
    const GisShapePolygon dirty[] = {
        polygon({ { { 0, 0 }, { nan, 5 }, { 10, 0 }, { 10, 10 }, { 0, 10 }, { 0, 0 } } }),
        polygon({ { { 0, 0 }, { 10, 0 }, { inf, 3 }, { 10, 10 }, { 0, -inf }, { 0, 10 }, { 0, 0 } } }),
        polygon(
            { { { 0, 0 }, { 10, 0 }, { 1e300, 1e300 }, { 10, 10 }, { 0, 10 }, { -1e128, 5 }, { 0, 0 } } }),
    };
    for (const GisShapePolygon& shape : dirty) {
        for (const GisTopologyCombineType type : kAllTypes) {
            EXPECT_EQ(
                ringsOf(*engine.Combine(shape, other, type)), ringsOf(*engine.Combine(clean, other, type)));
            EXPECT_EQ(
                ringsOf(*engine.Combine(other, shape, type)), ringsOf(*engine.Combine(other, clean, type)));
        }
    }
    // A ring made only of unusable vertices adds nothing.
    const GisShapePolygon allBad = polygon({ { { nan, nan }, { inf, 0 }, { 0, -inf }, { 1e200, 1 } } });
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

// Qt's path engine needs stack in proportion to the vertex count (a quarter
// of a million vertices overflow 8 MB). Run from a thread with a 256 KB
// stack, a 30,000-vertex ring would overflow it; the engine gives the path
// work a stack of its own and returns what it returns on the main thread.
TEST(GisTopologyBooleans, LargeRingsDoNotOverflowTheCallersStack)
{
    struct Work
    {
        GisShapePolygon big = circle(30000, 100);
        GisShapePolygon small = polygon({ square(90, -5, 20) });
        std::vector<Coordinates> rings;
    } work;
    const auto run = [](void* data) -> void* {
        auto* w = static_cast<Work*>(data);
        w->rings = ringsOf(*GisTopology().Union(w->big, w->small));
        return nullptr;
    };
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, run, &work), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(work.rings.size(), 1u);
    EXPECT_EQ(work.rings, ringsOf(*GisTopology().Union(work.big, work.small)));
}

// Everything but the path engine stays linear or n log n on a ring of a
// million vertices: cleaning, area, hull, and the predicates and crossings
// against a small shape.
TEST(GisTopologyBooleans, MillionVertexRingOutsideThePathEngine)
{
    const GisShapePolygon big = circle(1'000'000, 1000);
    const GisShapePart& ring = big.parts()[0];
    const GisShapePolygon small = polygon({ square(990, -5, 20) });
    GisTopology engine;
    EXPECT_EQ(GisTopology::CleanPart(ring, true, false, 1e-9).size(), ring.size());
    EXPECT_NEAR(GisTopology::RingArea(ring), std::numbers::pi * 1e6, 1);
    const auto hull = engine.ConvexHull(big);
    EXPECT_EQ(hull->parts()[0].size(), ring.size() + 1);
    EXPECT_EQ(engine.Relate(big, small).toStdString(), "T*T******");
    EXPECT_EQ(engine.Relate(small, big).toStdString(), "T*T******");
    EXPECT_EQ(engine.GetCrossings(big, small).size(), 2);
    EXPECT_FALSE(engine.Equality(big, *hull));
}

TEST(GisTopologyBooleans, DegenerateRingsAddNothing)
{
    const GisTopology engine;
    const GisShapePolygon other = polygon({ square(0, 0, 4) });
    const GisShapePolygon degenerate[] = {
        polygon({ { { 1, 1 } } }),
        polygon({ { { 1, 1 }, { 2, 2 } } }),
        polygon({ { { 1, 1 }, { 2, 2 }, { 1, 1 } } }),
        polygon({ { { 1, 1 }, { 2, 2 }, { 3, 3 }, { 1, 1 } } }),
        polygon({ { { 1, 1 }, { 1, 1 }, { 1, 1 }, { 1, 1 }, { 1, 1 } } }),
    };
    for (const GisShapePolygon& shape : degenerate) {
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
    const auto expectUnsupported = [](auto operation) {
        try {
            operation();
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "Unsupported shape type.");
        }
    };
    expectUnsupported([&] { engine.Union(empty, foreign); });
    expectUnsupported([&] { engine.Difference(foreign, box); });
    expectUnsupported([&] { engine.UnionOnList({ &foreign }); });
    // Without a copy the foreign shape is just a shape without vertices.
    EXPECT_TRUE(engine.Intersection(foreign, box)->isEmpty());
    EXPECT_EQ(ringsOf(*engine.Union(foreign, box)), ringsOf(*engine.ConvexHull(box)));
}

} // namespace
