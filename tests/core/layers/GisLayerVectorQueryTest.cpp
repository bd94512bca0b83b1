/*
 * Checks what a vector layer returns for window queries, hit tests and level-of-detail queries,
 * and when it builds, clears or replaces its spatial index. Three of the parameterised tests fill
 * a layer with seeded random shapes, work out the expected ids by a plain loop over rawShapes and
 * compare them with the layer's answers. Ids follow row order, so a list gathered by that loop is
 * already ascending and just the layer's answer needs sorting. Further tests look into the
 * simplified copies and overview points and check how long returned pointers stay valid. The last
 * group installs an index that counts its calls.
 */
#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"
#include "core/spatial/SpatialIndexType.h"
#include "core/spatial/linear/LinearSpatialIndex.h"

#include <QtMath>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShape;
using Quillmere::Core::Shapes::GisShapePart;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Shapes::GisShapePolyline;
using Quillmere::Core::Spatial::SpatialIndexType;
using Quillmere::Core::Spatial::Linear::LinearSpatialIndex;

// Makes one closed ring of five points, with the first corner repeated at the end. For instance,
// square(101, 101, 2) covers 101 to 103 on both axes.
std::unique_ptr<GisShapePolygon> square(double x, double y, double size)
{
    auto shape = std::make_unique<GisShapePolygon>();
    shape->parts().append({ GisShapePoint(x, y), GisShapePoint(x + size, y),
        GisShapePoint(x + size, y + size), GisShapePoint(x, y + size), GisShapePoint(x, y) });
    return shape;
}

// A closed ring of many vertices, which the 0.8-unit simplification thins out.
std::unique_ptr<GisShapePolygon> circle(double cx, double cy, double radius, int vertices)
{
    auto shape = std::make_unique<GisShapePolygon>();
    GisShapePart ring;
    for (int i = 0; i < vertices; ++i) {
        // The last angle stops one step short of a full turn, so the loop does not produce the
        // first vertex twice. With 120 vertices the step is 3 degrees, and closing the ring
        // afterwards gives 121 points.
        const double angle = 2.0 * M_PI * i / vertices;
        ring.append(GisShapePoint(cx + radius * std::cos(angle), cy + radius * std::sin(angle)));
    }
    ring.append(ring.first());
    shape->parts().append(ring);
    return shape;
}

// A zig-zag whose small teeth fall under the simplification tolerance.
std::unique_ptr<GisShapePolyline> zigzag(double x, double y, int teeth, double amplitude)
{
    auto shape = std::make_unique<GisShapePolyline>();
    GisShapePart part;
    // Runs to teeth inclusive, so 40 teeth give 41 points. Even steps lie on y and odd ones on y +
    // amplitude: zigzag(20, 0, 40, 0.1) goes from (20, 0) to (60, 0) and touches 0.1 in between.
    for (int i = 0; i <= teeth; ++i)
        part.append(GisShapePoint(x + i, y + (i % 2 == 0 ? 0.0 : amplitude)));
    shape->parts().append(part);
    return shape;
}

std::vector<int> idsOf(const QList<GisShape*>& shapes)
{
    std::vector<int> result;
    for (const GisShape* shape : shapes)
        result.push_back(shape->id());
    return result;
}

// Takes a copy, so the caller's list keeps its order. Duplicates stay in, which lets a comparison
// catch a shape that was returned twice.
std::vector<int> sorted(std::vector<int> values)
{
    std::sort(values.begin(), values.end());
    return values;
}

// Keeps pointers instead of ids, so two results are equal when they hold the very same objects in
// the same order.
std::vector<GisShape*> asVector(const QList<GisShape*>& shapes)
{
    return std::vector<GisShape*>(shapes.begin(), shapes.end());
}

// A seeded mix of points, short lines, squares and tiny polygons (whose
// simplified copy is empty), plus two empty shapes that no index stores.
void fillRandomLayer(GisLayerVector& layer, unsigned seed, int count)
{
    // The seed makes a run repeatable, but the exact shapes may differ between compilers and
    // standard libraries: the distributions are implementation-defined, and the order in which two
    // random arguments of one call are drawn is unspecified. Tests therefore take their expected
    // values from the filled layer, not from fixed numbers.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> position(0.0, 1000.0);
    std::uniform_real_distribution<double> size(0.01, 30.0);
    for (int i = 0; i < count; ++i) {
        const double x = position(random);
        const double y = position(random);
        std::unique_ptr<GisShape> shape;
        switch (i % 4) {
        case 0:
            shape = std::make_unique<GisShapePoint>(x, y);
            break;
        case 1: {
            auto line = std::make_unique<GisShapePolyline>();
            line->parts().append({ GisShapePoint(x, y), GisShapePoint(x + size(random), y - size(random)),
                GisShapePoint(x + size(random), y + size(random)) });
            shape = std::move(line);
            break;
        }
        case 2:
            shape = square(x, y, size(random));
            break;
        default:
            shape = square(x, y, 0.1);
            break;
        }
        shape->attributes().insert("n", i);
        ASSERT_TRUE(layer.addShape(std::move(shape)));
    }
    // addShape refuses empty shapes, so these two go in by row. With a count of 2000 the polyline
    // lands at row 1000; the polygon at row 0 then pushes it to 1001 and shifts the ids once more,
    // so ids have to be read after this point.
    ASSERT_TRUE(layer.insertShapeAt(layer.count() / 2, std::make_unique<GisShapePolyline>()));
    ASSERT_TRUE(layer.insertShapeAt(0, std::make_unique<GisShapePolygon>()));
}

std::vector<GisExtent> randomWindows(unsigned seed, int count)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> position(-50.0, 1050.0);
    std::uniform_real_distribution<double> size(0.0, 120.0);
    std::vector<GisExtent> windows;
    for (int i = 0; i < count; ++i) {
        const double x = position(random);
        const double y = position(random);
        // Every tenth window is a single point.
        const double w = i % 10 == 0 ? 0.0 : size(random);
        // The height is drawn for each window, even where the width is zero, so windows 0, 10, 20
        // and so on shrink to a vertical segment.
        windows.emplace_back(x, y, x + w, y + size(random));
    }
    // Two fixed windows bring the result to count + 2 entries: one covers the whole data and one
    // lies far from it, as the shapes stay within about 1030.
    windows.emplace_back(-1e9, -1e9, 1e9, 1e9);
    windows.emplace_back(5000, 5000, 6000, 6000);
    return windows;
}

// How the layer is configured: an index kind, or no index at all.
struct IndexSetting
{
    std::string name;
    std::optional<SpatialIndexType> type;
};

// Called on a layer that is still empty, so the choice is in force before the first query. Without
// a type, the index is switched off and the kind stays at the layer's default.
void configure(GisLayerVector& layer, const IndexSetting& setting)
{
    if (setting.type)
        layer.setSpatialIndexType(*setting.type);
    else
        layer.setUseSpatialIndex(false);
}

class LayerQueryByIndexTest : public ::testing::TestWithParam<IndexSetting>
{
};

// Expects a query to be a bounding-box test: a shape belongs to the answer when its extent meets
// the window, whatever its geometry does inside that box.
TEST_P(LayerQueryByIndexTest, ExtentQueriesMatchBruteForce)
{
    GisLayerVector layer { QString() };
    configure(layer, GetParam());
    fillRandomLayer(layer, 7, 2000);

    for (const GisExtent& window : randomWindows(11, 300)) {
        std::vector<int> expected;
        for (const GisShape* shape : layer.rawShapes()) {
            if (shape->extent().intersects(window))
                expected.push_back(shape->id());
        }
        const std::vector<int> found = idsOf(layer.query(window));
        // An index may return its hits in a different order, so its answer is sorted first.
        // Without an index the row order is part of the contract and is compared as it comes.
        if (GetParam().type) {
            // Sound and complete as a multiset: no shape twice, none missing.
            EXPECT_EQ(sorted(found), expected) << window.toString().toStdString();
        } else {
            EXPECT_EQ(found, expected) << window.toString().toStdString(); // row order
        }
    }
    EXPECT_TRUE(layer.query(GisExtent()).isEmpty());
}

TEST_P(LayerQueryByIndexTest, FindShapeAtReturnsAHitOrNullLikeBruteForce)
{
    GisLayerVector layer { QString() };
    configure(layer, GetParam());
    fillRandomLayer(layer, 21, 2000);
    // Without an index, and with the linear one (which keeps row order), the
    // hit in the highest row wins; the trees only promise some hit.
    const bool rowOrder = !GetParam().type || *GetParam().type == SpatialIndexType::Linear;

    std::mt19937 random(5);
    std::uniform_real_distribution<double> position(0.0, 1000.0);
    int probesWithHits = 0;
    for (int i = 0; i < 600; ++i) {
        const GisShapePoint probe(position(random), position(random));
        const double tolerance = (i % 3) * 1.5;
        std::vector<GisShape*> hits;
        for (GisShape* shape : layer.rawShapes()) {
            // A hit needs both steps: the extent widened by the tolerance contains the probe, and
            // then the shape itself does. As the loop follows the rows, hits.back() is the hit in
            // the highest row.
            if (shape->extent().inflate(tolerance, tolerance).contains(probe)
                && shape->contains(probe, tolerance))
                hits.push_back(shape);
        }
        GisShape* found = layer.findShapeAt(probe, tolerance);
        if (hits.empty()) {
            EXPECT_EQ(found, nullptr);
            continue;
        }
        ++probesWithHits;
        ASSERT_NE(found, nullptr);
        EXPECT_NE(std::find(hits.begin(), hits.end(), found), hits.end());
        if (rowOrder)
            EXPECT_EQ(found, hits.back());
    }
    EXPECT_GT(probesWithHits, 50); // the probes do exercise hits
}

TEST_P(LayerQueryByIndexTest, LevelOfDetailQueriesMatchBruteForce)
{
    GisLayerVector layer { QString() };
    configure(layer, GetParam());
    fillRandomLayer(layer, 3, 800);

    // The expected copies, made independently of the layer's cache.
    std::vector<std::pair<int, GisExtent>> simplifiedExtents;
    // Gets an entry for each shape, while the simplified list leaves out shapes without a copy.
    std::vector<std::pair<int, GisExtent>> overviewExtents;
    for (const GisShape* shape : layer.rawShapes()) {
        // A null result at 0.8 gets a second attempt at tolerance 0, so a shape that is lost at
        // the first tolerance may still have a copy. A point has no simplified form either way and
        // drops out of the expected list.
        std::unique_ptr<GisShape> copy = shape->simplify(0.8);
        if (!copy)
            copy = shape->simplify(0.0);
        if (copy)
            simplifiedExtents.emplace_back(shape->id(), copy->extent());
        overviewExtents.emplace_back(shape->id(), GisLayerVector::getOverviewPoint(*shape)->extent());
    }

    // The window is tested against the extent of the copy or point, not that of the source. A
    // square that reaches into the window is thus absent at level 2 if its overview point lies
    // outside.
    for (const GisExtent& window : randomWindows(13, 200)) {
        std::vector<int> expectedSimplified;
        for (const auto& [id, extent] : simplifiedExtents) {
            if (extent.intersects(window))
                expectedSimplified.push_back(id);
        }
        std::vector<int> expectedOverview;
        for (const auto& [id, extent] : overviewExtents) {
            if (extent.intersects(window))
                expectedOverview.push_back(id);
        }
        EXPECT_EQ(sorted(idsOf(layer.queryLod(window, 1))), expectedSimplified);
        EXPECT_EQ(sorted(idsOf(layer.queryLod(window, 2))), expectedOverview);
        // Levels from 2 up share the overview points, and levels of 0 or below give the source
        // shapes. Comparing addresses shows that 7 and -3 get no copies of their own.
        EXPECT_EQ(asVector(layer.queryLod(window, 7)), asVector(layer.queryLod(window, 2)));
        EXPECT_EQ(asVector(layer.queryLod(window, 0)), asVector(layer.query(window)));
        EXPECT_EQ(asVector(layer.queryLod(window, -3)), asVector(layer.query(window)));
    }
}

TEST_P(LayerQueryByIndexTest, QueriesFollowChangesOfTheLayer)
{
    GisLayerVector layer { QString() };
    configure(layer, GetParam());
    ASSERT_TRUE(layer.addShape(square(0, 0, 10)));
    const GisExtent window(100, 100, 110, 110);
    // Querying before the next change matters: the layer may build its index and level-of-detail
    // cache here, and an outdated one would then show in the checks below.
    EXPECT_TRUE(layer.query(window).isEmpty());
    EXPECT_TRUE(layer.queryLod(window, 2).isEmpty());

    ASSERT_TRUE(layer.addShape(square(101, 101, 2)));
    EXPECT_EQ(idsOf(layer.query(window)), std::vector<int>({ 2 }));
    EXPECT_EQ(idsOf(layer.queryLod(window, 1)), std::vector<int>({ 2 }));
    EXPECT_EQ(idsOf(layer.queryLod(window, 2)), std::vector<int>({ 2 }));
    ASSERT_NE(layer.findShapeAt(GisShapePoint(102, 102), 0.0), nullptr);

    // Removing id 1 renumbers the other shape from 2 to 1, so the { 1 } below is the square at
    // 101. The level 2 check makes sure that the overview point carries the new id too.
    ASSERT_TRUE(layer.removeShapeById(1));
    EXPECT_EQ(idsOf(layer.query(GisExtent(-1, -1, 200, 200))), std::vector<int>({ 1 }));
    EXPECT_EQ(layer.findShapeAt(GisShapePoint(5, 5), 0.0), nullptr);
    EXPECT_EQ(idsOf(layer.queryLod(GisExtent(-1, -1, 200, 200), 2)), std::vector<int>({ 1 }));

    // A moved shape is found at its new place only.
    ASSERT_TRUE(layer.replaceShapeById(1, square(500, 500, 1)));
    EXPECT_TRUE(layer.query(window).isEmpty());
    EXPECT_EQ(idsOf(layer.query(GisExtent(499, 499, 502, 502))), std::vector<int>({ 1 }));
    EXPECT_EQ(idsOf(layer.queryLod(GisExtent(499, 499, 502, 502), 1)), std::vector<int>({ 1 }));

    layer.clearShapes();
    EXPECT_TRUE(layer.query(GisExtent(-1e9, -1e9, 1e9, 1e9)).isEmpty());
    EXPECT_TRUE(layer.queryOverviewPoints(GisExtent(-1e9, -1e9, 1e9, 1e9)).isEmpty());
}

// The lambda turns each name into a suffix of the test's name; gtest requires these to be unique
// and made of letters, digits or underscores. The cast of 42 stands for a kind the layer does not
// know, which must still give correct answers.
INSTANTIATE_TEST_SUITE_P(IndexKinds, LayerQueryByIndexTest,
    ::testing::Values(IndexSetting { "Unindexed", std::nullopt },
        IndexSetting { "Linear", SpatialIndexType::Linear },
        IndexSetting { "RTree", SpatialIndexType::RTree },
        IndexSetting { "RTreeHilbert", SpatialIndexType::RTreeHilbert },
        IndexSetting { "QuadTree", SpatialIndexType::QuadTree },
        IndexSetting { "UnknownKindActsAsRTree", static_cast<SpatialIndexType>(42) }),
    [](const ::testing::TestParamInfo<IndexSetting>& info) { return info.param.name; });

// A layer of three kinds of shape, with attributes, for the level contents.
struct LodFixture
{
    GisLayerVector layer { QString() };
    // The order of the additions fixes the ids that the tests rely on: 1 for the polygon, 2 for
    // the line, 3 for the point. EXPECT is used because a fatal ASSERT cannot be used in a
    // constructor.
    LodFixture()
    {
        auto polygon = circle(0, 0, 10, 120);
        polygon->attributes().insert("kind", "polygon");
        auto line = zigzag(20, 0, 40, 0.1);
        line->attributes().insert("kind", "line");
        auto point = std::make_unique<GisShapePoint>(50, 50);
        point->attributes().insert("kind", "point");
        EXPECT_TRUE(layer.addShape(std::move(polygon)));
        EXPECT_TRUE(layer.addShape(std::move(line)));
        EXPECT_TRUE(layer.addShape(std::move(point)));
    }
};

TEST(GisLayerVectorLodTest, LevelOneHoldsSimplifiedCopiesWithTheSourceIds)
{
    LodFixture fixture;
    const QList<GisShape*> copies = fixture.layer.queryLod(GisExtent(-100, -100, 100, 100), 1);
    // The point has no simplified form and so no copy.
    ASSERT_EQ(sorted(idsOf(copies)), std::vector<int>({ 1, 2 }));
    for (const GisShape* copy : copies) {
        const GisShape* source = fixture.layer.getShape(copy->id());
        EXPECT_NE(copy, source);
        EXPECT_EQ(copy->toWkt(), source->simplify(0.8)->toWkt());
        // The circle has 121 points and the zig-zag 41. More than half of the text has to go, so a
        // copy that merely repeats its source fails here.
        EXPECT_LT(copy->toWkt().size(), source->toWkt().size() / 2);
        EXPECT_EQ(copy->attributes(), source->attributes());
    }
}

TEST(GisLayerVectorLodTest, OverviewPointsStandForEachShape)
{
    LodFixture fixture;
    const GisExtent all(-100, -100, 100, 100);
    const QList<GisShapePoint*> points = fixture.layer.queryOverviewPoints(all);
    ASSERT_EQ(points.size(), 3);

    std::vector<int> seen;
    for (const GisShapePoint* point : points) {
        const GisShape* source = fixture.layer.getShape(point->id());
        ASSERT_NE(source, nullptr);
        seen.push_back(point->id());
        EXPECT_EQ(point->attributes(), source->attributes());
        const QString kind = source->attributes().value("kind").toString();
        if (kind == "polygon") {
            const GisShapePoint label = static_cast<const GisShapePolygon*>(source)->labelPoint();
            EXPECT_DOUBLE_EQ(point->x(), label.x());
            EXPECT_DOUBLE_EQ(point->y(), label.y());
        } else if (kind == "line") {
            const GisExtent bounds = source->extent();
            // The overview point of a line is the middle of its bounding box: x runs from 20 to 60
            // and y from 0 to 0.1, which gives (40, 0.05). Such a point need not lie on the line.
            EXPECT_DOUBLE_EQ(point->x(), (bounds.xMin() + bounds.xMax()) * 0.5);
            EXPECT_DOUBLE_EQ(point->y(), (bounds.yMin() + bounds.yMax()) * 0.5);
        } else {
            EXPECT_DOUBLE_EQ(point->x(), 50);
            EXPECT_DOUBLE_EQ(point->y(), 50);
        }
    }
    EXPECT_EQ(sorted(seen), std::vector<int>({ 1, 2, 3 }));

    // Level 2 and above return the same points as shape pointers.
    std::vector<GisShape*> asShapes(points.begin(), points.end());
    EXPECT_EQ(asVector(fixture.layer.queryLod(all, 2)), asShapes);
    EXPECT_EQ(asVector(fixture.layer.queryLod(all, 5)), asShapes);
}

TEST(GisLayerVectorLodTest, EmptyExtentGivesEmptyListsAtEveryLevel)
{
    LodFixture fixture;
    // The levels reach each kind of result: source shapes for -1 and 0, simplified copies for 1,
    // overview points for 2 and 9.
    for (int level : { -1, 0, 1, 2, 9 })
        EXPECT_TRUE(fixture.layer.queryLod(GisExtent(), level).isEmpty()) << level;
    EXPECT_TRUE(fixture.layer.queryOverviewPoints(GisExtent()).isEmpty());
}

TEST(GisLayerVectorLodTest, EmptyShapesGetAnEmptyOverviewPointThatNoQueryReturns)
{
    GisLayerVector layer { QString() };
    ASSERT_TRUE(layer.insertShapeAt(0, std::make_unique<GisShapePolygon>()));
    ASSERT_TRUE(layer.insertShapeAt(1, std::make_unique<GisShapePolyline>()));
    ASSERT_TRUE(layer.addShape(std::make_unique<GisShapePoint>(1, 1)));
    EXPECT_TRUE(GisLayerVector::getOverviewPoint(*layer.getShape(1))->isEmpty());
    EXPECT_TRUE(GisLayerVector::getOverviewPoint(*layer.getShape(2))->isEmpty());
    EXPECT_EQ(idsOf(layer.queryLod(GisExtent(-1e9, -1e9, 1e9, 1e9), 2)), std::vector<int>({ 3 }));
    // Level 1 is empty for two reasons: the empty shapes match no window, and the point has no
    // simplified copy.
    EXPECT_TRUE(layer.queryLod(GisExtent(-1e9, -1e9, 1e9, 1e9), 1).isEmpty());
}

// Regression: a layer of points has no simplified copies, and its cache used to
// be rebuilt on every query, freeing the points that earlier results held.
TEST(GisLayerVectorLodTest, PointLayerOverviewPointsSurviveASecondQuery)
{
    for (const bool indexed : { true, false }) {
        SCOPED_TRACE(indexed);
        GisLayerVector layer { QString() };
        layer.setUseSpatialIndex(indexed);
        for (int i = 0; i < 50; ++i)
            ASSERT_TRUE(layer.addShape(std::make_unique<GisShapePoint>(i, i)));
        const GisExtent all(-1, -1, 100, 100);

        const QList<GisShapePoint*> first = layer.queryOverviewPoints(all);
        ASSERT_EQ(first.size(), 50);
        const quint64 revision = layer.contentRevision();
        // The empty answer is the case that matters: a cache without simplified copies must still
        // count as filled, or the next query would rebuild it.
        EXPECT_TRUE(layer.queryLod(all, 1).isEmpty());
        const QList<GisShapePoint*> second = layer.queryOverviewPoints(all);
        const QList<GisShape*> third = layer.queryLod(all, 2);
        EXPECT_EQ(layer.contentRevision(), revision);

        // Same objects, still alive (AddressSanitizer would flag a freed one).
        EXPECT_EQ(std::vector<GisShapePoint*>(second.begin(), second.end()),
            std::vector<GisShapePoint*>(first.begin(), first.end()));
        ASSERT_EQ(third.size(), 50);
        double sum = 0;
        // Reads through the oldest pointers after three more queries. The x values are 0 to 49,
        // whose sum is 49 * 50 / 2 = 1225.
        for (const GisShapePoint* point : first)
            sum += point->x();
        EXPECT_DOUBLE_EQ(sum, 49 * 50 / 2);

        // A change rebuilds the cache, and the new point shows up.
        ASSERT_TRUE(layer.addShape(std::make_unique<GisShapePoint>(60, 60)));
        // The pointers gathered above date from before the change, so they are not read after this
        // addition.
        EXPECT_EQ(layer.queryOverviewPoints(all).size(), 51);
    }
}

TEST(GisLayerVectorLodTest, MixedLayerResultsSurviveFurtherQueries)
{
    LodFixture fixture;
    const GisExtent all(-100, -100, 100, 100);
    const QList<GisShape*> simplified = fixture.layer.queryLod(all, 1);
    const QList<GisShape*> points = fixture.layer.queryLod(all, 2);
    fixture.layer.query(all);
    fixture.layer.findShapeAt(GisShapePoint(0, 0), 1.0);
    EXPECT_EQ(asVector(fixture.layer.queryLod(all, 1)), asVector(simplified));
    EXPECT_EQ(asVector(fixture.layer.queryLod(all, 2)), asVector(points));
    for (const GisShape* shape : simplified)
        EXPECT_FALSE(shape->toWkt().isEmpty());
}

// An index that counts what the layer asks of it.
class CountingIndex : public LinearSpatialIndex
{
public:
    // Kept outside the index because the layer owns and destroys that object, and its destruction
    // must still be on record afterwards.
    struct Counts
    {
        int builds = 0;
        int clears = 0;
        int destroyed = 0;
    };
    explicit CountingIndex(Counts* counts)
        : m_counts(counts)
    {
    }
    ~CountingIndex() override { ++m_counts->destroyed; }
    void build(const QList<GisShape*>& shapes) override
    {
        ++m_counts->builds;
        // The base class calls the virtual clear from within its build, which lands in the
        // override below. The flag keeps that call out of the count.
        m_building = true;
        LinearSpatialIndex::build(shapes);
        m_building = false;
    }
    // Counts the layer's calls, not the one build makes itself.
    void clear() override
    {
        if (!m_building)
            ++m_counts->clears;
        LinearSpatialIndex::clear();
    }

private:
    Counts* m_counts;
    bool m_building = false;
};

TEST(GisLayerVectorIndexTest, IndexIsBuiltOncePerChangeAndOnlyWhenUsed)
{
    CountingIndex::Counts counts; // outlives the layer and its index
    GisLayerVector layer { QString() };
    ASSERT_TRUE(layer.addShape(square(0, 0, 1)));
    layer.setSpatialIndex(std::make_unique<CountingIndex>(&counts));

    // Installed but never built: the first query builds it, later ones don't.
    const GisExtent all(-10, -10, 10, 10);
    EXPECT_EQ(layer.query(all).size(), 1);
    layer.query(all);
    layer.findShapeAt(GisShapePoint(0.5, 0.5), 0);
    EXPECT_EQ(counts.builds, 1);

    // A change alone builds nothing; the next query rebuilds the index and the one after it does
    // not, so the count goes from 1 to 2.
    ASSERT_TRUE(layer.addShape(square(2, 2, 1)));
    EXPECT_EQ(layer.query(all).size(), 2);
    layer.query(all);
    EXPECT_EQ(counts.builds, 2);

    // Not in use: cleared once, no longer consulted or built by queries...
    layer.setUseSpatialIndex(false);
    EXPECT_EQ(counts.clears, 1);
    EXPECT_EQ(layer.query(all).size(), 2);
    EXPECT_EQ(counts.builds, 2);
    // ...but buildSpatialIndex still prepares it.
    layer.buildSpatialIndex();
    // The earlier clear left the index unbuilt, so the first call builds it and raises the count
    // to 3. The second call finds it up to date.
    EXPECT_EQ(counts.builds, 3);
    layer.buildSpatialIndex();
    EXPECT_EQ(counts.builds, 3);
    layer.setUseSpatialIndex(false); // unchanged: nothing happens
    EXPECT_EQ(counts.clears, 1);

    // A new kind replaces the installed index at the next build.
    layer.setUseSpatialIndex(true);
    layer.setSpatialIndexType(SpatialIndexType::QuadTree);
    // The old index is already destroyed when the setter returns, before a query asks for the new
    // kind.
    EXPECT_EQ(counts.destroyed, 1);
    EXPECT_EQ(layer.spatialIndexType(), SpatialIndexType::QuadTree);
    EXPECT_EQ(layer.query(all).size(), 2);
}

TEST(GisLayerVectorIndexTest, InstalledIndexIsTakenAsUpToDate)
{
    CountingIndex::Counts counts;
    GisLayerVector layer { QString() };
    ASSERT_TRUE(layer.addShape(square(0, 0, 1)));
    ASSERT_TRUE(layer.addShape(square(5, 5, 1)));
    // An index over the first shape only, built by the caller (as a file
    // loader does): the layer answers from it until the next change.
    auto index = std::make_unique<CountingIndex>(&counts);
    index->build({ layer.getShape(1) });
    layer.setSpatialIndex(std::move(index));
    // The second square lies in the window as well. Its absence shows that the layer takes a built
    // index as it is; the addition below then forces a rebuild that brings this square in.
    EXPECT_EQ(idsOf(layer.query(GisExtent(-10, -10, 10, 10))), std::vector<int>({ 1 }));
    EXPECT_EQ(counts.builds, 1);

    ASSERT_TRUE(layer.addShape(square(7, 7, 1)));
    EXPECT_EQ(sorted(idsOf(layer.query(GisExtent(-10, -10, 10, 10)))), std::vector<int>({ 1, 2, 3 }));
    EXPECT_EQ(counts.builds, 2);
}

TEST(GisLayerVectorIndexTest, CreatedIndexesAreEmptyAndUnbuilt)
{
    GisLayerVector layer { QString() };
    for (const SpatialIndexType type :
        { SpatialIndexType::Linear, SpatialIndexType::RTree, SpatialIndexType::RTreeHilbert,
            SpatialIndexType::QuadTree, static_cast<SpatialIndexType>(-1) }) {
        layer.setSpatialIndexType(type);
        const std::unique_ptr<Quillmere::Core::Spatial::ISpatialIndex> index = layer.createSpatialIndex();
        ASSERT_NE(index, nullptr);
        EXPECT_FALSE(index->isBuilt());
        EXPECT_TRUE(index->search(GisExtent(-1e9, -1e9, 1e9, 1e9)).isEmpty());
        // The cast tells the linear class from the others. A kind of -1 must give a usable index
        // too, and not the linear one.
        const bool isLinear = dynamic_cast<LinearSpatialIndex*>(index.get()) != nullptr;
        EXPECT_EQ(isLinear, type == SpatialIndexType::Linear);
    }
}

TEST(GisLayerVectorIndexTest, FindShapeAtWidensBothTestsByTheTolerance)
{
    for (const bool indexed : { true, false }) {
        SCOPED_TRACE(indexed);
        GisLayerVector layer { QString() };
        layer.setUseSpatialIndex(indexed);
        auto line = std::make_unique<GisShapePolyline>();
        // The extent of this line has no height, so a probe above it is found just when the extent
        // test and the shape test are both widened.
        line->parts().append({ GisShapePoint(0, 0), GisShapePoint(10, 0) });
        ASSERT_TRUE(layer.addShape(std::move(line)));
        // Outside the bare extent, within the tolerance of the line.
        EXPECT_NE(layer.findShapeAt(GisShapePoint(5, 0.4), 0.5), nullptr);
        // The probe lies 0.3 beyond the end of the line, within the tolerance of 0.5, while (5,
        // 0.6) below is 0.1 too far away.
        EXPECT_NE(layer.findShapeAt(GisShapePoint(10.3, 0), 0.5), nullptr);
        EXPECT_EQ(layer.findShapeAt(GisShapePoint(5, 0.6), 0.5), nullptr);
        EXPECT_EQ(layer.findShapeAt(GisShapePoint(5, 0.4), 0.0), nullptr);
        // A NaN tolerance must lead to no hit rather than to a match with everything.
        EXPECT_EQ(layer.findShapeAt(GisShapePoint(5, 0.4), std::nan("")), nullptr);
        EXPECT_EQ(layer.findShapeAt(GisShapePoint(), 1.0), nullptr);
    }
}

TEST(GisLayerVectorIndexTest, WithoutIndexTheLodCacheHasNoIndexesButAnswersTheSame)
{
    LodFixture indexed;
    LodFixture plain;
    plain.layer.setUseSpatialIndex(false);
    // The window meets the polygon and the line but not the point at (50, 50). At level 2 it holds
    // the line's overview point, (40, 0.05).
    const GisExtent window(-5, -5, 45, 5);
    EXPECT_EQ(
        sorted(idsOf(plain.layer.queryLod(window, 1))), sorted(idsOf(indexed.layer.queryLod(window, 1))));
    EXPECT_EQ(
        sorted(idsOf(plain.layer.queryLod(window, 2))), sorted(idsOf(indexed.layer.queryLod(window, 2))));
    // Unindexed results come in row order.
    EXPECT_EQ(idsOf(plain.layer.queryLod(window, 2)), std::vector<int>({ 1, 2 }));
}

} // namespace
