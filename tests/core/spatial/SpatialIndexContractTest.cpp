// The contract every spatial index kind keeps, run against each kind listed in
// indexKinds(). A new kind joins by adding one row there.

#include "BoxShape.h"
#include "core/spatial/ISpatialIndex.h"
#include "core/spatial/linear/LinearSpatialIndex.h"
#include "core/spatial/quadtree/QuadTreeSpatialIndex.h"
#include "core/spatial/rtree/RTreeSpatialIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShape;
using Quillmere::Core::Spatial::ISpatialIndex;
using Quillmere::Tests::asVector;
using Quillmere::Tests::BoxShape;

// A NaN in any one bound makes an extent empty for these tests, which is how meets reads it and
// how the half-empty shapes and queries are made.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One row of the parameter table: a factory, and the points on which the kinds may differ. The
// tests read those points through GetParam(), so behaviour that has no field here must be the same
// for every kind.
struct IndexKind
{
    // Becomes the suffix of the generated test names, so it must be unique among the rows and a
    // valid part of a gtest name, without blanks.
    std::string name;
    // Must hand out a fresh, empty index on each call, since some tests hold two at once and
    // compare them with the same expectation.
    std::function<std::unique_ptr<ISpatialIndex>()> make;
    // The what() of insert(nullptr).
    std::string nullInsertMessage;
    // Whether insert of a shape with a non-empty extent sets the built flag.
    bool insertSetsBuilt;
    // Whether insert of a shape with an empty extent sets it.
    bool emptyInsertSetsBuilt;
};

// The rows pair each tree with a large and a small first constructor argument. The flags record
// two real differences: only Linear leaves the built flag unset after an ordinary insert, and only
// the R-tree rows set it after inserting an empty extent.
std::vector<IndexKind> indexKinds()
{
    using Quillmere::Core::Spatial::Linear::LinearSpatialIndex;
    using Quillmere::Core::Spatial::QuadTree::QuadTreeSpatialIndex;
    using Quillmere::Core::Spatial::RTree::RTreeBuildStrategy;
    using Quillmere::Core::Spatial::RTree::RTreeSpatialIndex;
    // Shared by the rows of one class and compared with what() character by character, so
    // rewording the exception means changing the text here too.
    const std::string quadTreeNull = "QuadTreeSpatialIndex::insert shape cannot be null.";
    const std::string rTreeNull = "RTreeSpatialIndex::insert shape cannot be null.";
    // Small nodes too, so that the random data builds deep trees and splits.
    return {
        { "Linear", [] { return std::make_unique<LinearSpatialIndex>(); },
            "LinearSpatialIndex::insert shape cannot be null.", false, false },
        { "QuadTree", [] { return std::make_unique<QuadTreeSpatialIndex>(64, 16); }, quadTreeNull, true,
            false },
        { "QuadTreeSmallNodes", [] { return std::make_unique<QuadTreeSpatialIndex>(2, 16); }, quadTreeNull,
            true, false },
        { "RTreeSortAxis",
            [] { return std::make_unique<RTreeSpatialIndex>(64, RTreeBuildStrategy::SortAxis); }, rTreeNull,
            true, true },
        { "RTreeHilbert", [] { return std::make_unique<RTreeSpatialIndex>(64, RTreeBuildStrategy::Hilbert); },
            rTreeNull, true, true },
        { "RTreeSortAxisSmallNodes",
            [] { return std::make_unique<RTreeSpatialIndex>(4, RTreeBuildStrategy::SortAxis); }, rTreeNull,
            true, true },
        { "RTreeHilbertSmallNodes",
            [] { return std::make_unique<RTreeSpatialIndex>(4, RTreeBuildStrategy::Hilbert); }, rTreeNull,
            true, true },
    };
}

// Matching as the contract states it, written out independently of GisExtent.
bool meets(const GisExtent& a, const GisExtent& b)
{
    // Has to be asked first: a comparison with NaN is false, so the negated test below would
    // otherwise report that an empty extent meets everything.
    auto empty = [](const GisExtent& e) {
        return std::isnan(e.xMin()) || std::isnan(e.yMin()) || std::isnan(e.xMax()) || std::isnan(e.yMax());
    };
    if (empty(a) || empty(b))
        return false;
    // Two boxes miss each other only if one starts strictly beyond the other's end on some axis.
    // With a ending at x = 10 and b starting at x = 10, 10 > 10 is false and they meet; b starting
    // at the next double above 10 is apart.
    return !(b.xMin() > a.xMax() || a.xMin() > b.xMax() || b.yMin() > a.yMax() || a.yMin() > b.yMax());
}

// Orders by address, so two results compare equal whatever order an index returns them in.
// Duplicates are kept, which makes the comparison also check how often each shape occurs.
std::vector<GisShape*> sorted(QList<GisShape*> shapes)
{
    std::vector<GisShape*> result(shapes.begin(), shapes.end());
    std::sort(result.begin(), result.end());
    return result;
}

// Integer boxes on a small grid so that edges and corners often coincide, with
// points, segments and a few empty extents mixed in.
std::vector<std::unique_ptr<BoxShape>> randomBoxes(std::mt19937& random, int count)
{
    // Whole numbers are exact as doubles, so edges that coincide are truly equal and no rounding
    // can blur the contact cases.
    std::uniform_int_distribution<int> position(0, 100);
    std::uniform_int_distribution<int> size(0, 12);
    // Twenty equally likely values of which three are special, so 600 boxes hold about 30 each of
    // empty extents, points and horizontal segments.
    std::uniform_int_distribution<int> kind(0, 19);
    // The vector owns the shapes while the lists and indexes made from it carry raw pointers, so
    // callers keep it alive for as long as they search.
    std::vector<std::unique_ptr<BoxShape>> boxes;
    for (int i = 0; i < count; ++i) {
        const double x = position(random);
        const double y = position(random);
        switch (kind(random)) {
        case 0:
            boxes.push_back(std::make_unique<BoxShape>(GisExtent()));
            break;
        case 1:
            boxes.push_back(std::make_unique<BoxShape>(GisExtent(x, y, x, y)));
            break;
        case 2:
            boxes.push_back(std::make_unique<BoxShape>(GisExtent(x, y, x + size(random), y)));
            break;
        default:
            // A size of 0 is possible here too, so this case also yields some segments and points.
            // The two draws may be evaluated in either order, so a seed need not give the same
            // boxes with every compiler; the expectations are computed from the boxes themselves
            // and do not depend on it.
            boxes.push_back(std::make_unique<BoxShape>(GisExtent(x, y, x + size(random), y + size(random))));
        }
    }
    return boxes;
}

// Each TEST_P below runs once for every row of indexKinds().
class SpatialIndexContractTest : public ::testing::TestWithParam<IndexKind>
{
protected:
    std::unique_ptr<ISpatialIndex> make() const { return GetParam().make(); }
};

// Both ways of filling an index, checked for soundness (every result meets the
// query) and completeness (every stored shape that meets it is returned, as
// often as it was stored) against a brute-force scan.
TEST_P(SpatialIndexContractTest, RandomBoxesMatchBruteForce)
{
    // Fixed seeds make a failure repeatable, and the seed is part of the failure message.
    for (const unsigned seed : { 1u, 7u, 2024u }) {
        std::mt19937 random(seed);
        const auto boxes = randomBoxes(random, 600);
        QList<GisShape*> list;
        for (const auto& box : boxes)
            list.append(box.get());
        // Duplicates and nulls in the list given to build.
        for (int i = 0; i < 40; ++i)
            list.append(boxes[static_cast<size_t>(i * 13)].get());
        // One null among the shapes and one at the end: build has to step over both. The list now
        // holds 642 entries: 600 boxes, 40 repeats (the last is box 39 * 13 = 507) and 2 nulls.
        list.insert(5, nullptr);
        list.append(nullptr);

        auto built = make();
        built->build(list);
        auto inserted = make();
        for (GisShape* shape : list) {
            // Unlike build, insert throws on null, so the nulls are left out here. Both indexes
            // then hold the same shapes with the same repeats.
            if (shape)
                inserted->insert(shape);
        }

        // Starts up to 10 units outside the grid on either side, so that some queries overlap the
        // data only partly or not at all.
        std::uniform_int_distribution<int> position(-10, 110);
        std::uniform_int_distribution<int> size(0, 40);
        for (int q = 0; q < 300; ++q) {
            const double x = position(random);
            const double y = position(random);
            // Every tenth query is a single point, which finds a shape only if the point lies in
            // it or on its boundary.
            const GisExtent query
                = (q % 10 == 0) ? GisExtent(x, y, x, y) : GisExtent(x, y, x + size(random), y + size(random));
            // The plain scan visits repeated entries again, so a shape listed twice is expected
            // twice.
            QList<GisShape*> expected;
            for (GisShape* shape : list) {
                if (shape && meets(shape->extent(), query))
                    expected.append(shape);
            }
            for (ISpatialIndex* index : { built.get(), inserted.get() }) {
                QList<GisShape*> results;
                const int added = index->search(query, results);
                // The list was empty before the call, so the returned count must equal its size.
                ASSERT_EQ(added, results.size());
                ASSERT_EQ(sorted(results), sorted(expected))
                    << "seed " << seed << " query " << query.toString().toStdString()
                    << (index == built.get() ? " (built)" : " (inserted)");
                // The order of results may differ between kinds and is not compared with the scan,
                // but one unchanged index must give the same order through both overloads.
                ASSERT_EQ(asVector(index->search(query)), asVector(results))
                    << "both search forms agree, in order";
            }
        }
    }
}

TEST_P(SpatialIndexContractTest, EdgeAndCornerContactCountsAsMeeting)
{
    BoxShape box(GisExtent(0, 0, 10, 10));
    auto index = make();
    index->build({ &box });

    struct Case
    {
        const char* name;
        GisExtent query;
        bool found;
    };
    // The smallest double above 10. An index that compares with a tolerance, or keeps its bounds
    // in lower precision, would wrongly report the box for the queries that start here.
    const double justRight = std::nextafter(10.0, kInf);
    const Case cases[] = {
        { "touches the right edge", GisExtent(10, 2, 20, 3), true },
        { "touches the bottom edge", GisExtent(2, -5, 3, 0), true },
        { "touches a corner", GisExtent(10, 10, 12, 12), true },
        { "touches the opposite corner", GisExtent(-3, -3, 0, 0), true },
        { "a point on the boundary", GisExtent(0, 5, 0, 5), true },
        { "inside", GisExtent(4, 4, 6, 6), true },
        { "encloses", GisExtent(-1, -1, 11, 11), true },
        { "the whole plane", GisExtent(-kInf, -kInf, kInf, kInf), true },
        { "one ulp to the right", GisExtent(justRight, 0, 20, 10), false },
        { "corner diagonal gap", GisExtent(justRight, justRight, 20, 20), false },
        { "far away", GisExtent(100, 100, 101, 101), false },
    };
    // The index holds a single shape, so the result size is 1 or 0 and says directly whether the
    // box was found.
    for (const Case& c : cases)
        EXPECT_EQ(index->search(c.query).size(), c.found ? 1 : 0) << c.name;
}

TEST_P(SpatialIndexContractTest, EmptyQueryAppendsNothing)
{
    BoxShape box(GisExtent(0, 0, 10, 10));
    // Never given to the index. It stands in the result list beforehand to show that the search
    // neither clears nor extends it.
    BoxShape sentinel(GisExtent(1, 1, 2, 2));
    auto index = make();
    index->build({ &box });

    // NaN in the first corner: the constructor's std::min/max would drop a NaN
    // given in the second corner.
    const GisExtent queries[] = {
        GisExtent(),
        GisExtent(kNaN, 0, 10, 10),
        GisExtent(0, kNaN, 10, 10),
    };
    // In the second and third query only one axis has a NaN, while the other axis overlaps the
    // box. A test that looked at the axes separately, without checking for emptiness, could let
    // these through.
    for (const GisExtent& query : queries) {
        QList<GisShape*> results { &sentinel };
        EXPECT_EQ(index->search(query, results), 0) << query.toString().toStdString();
        EXPECT_EQ(asVector(results), std::vector<GisShape*> { &sentinel });
        EXPECT_TRUE(index->search(query).isEmpty());
    }
}

TEST_P(SpatialIndexContractTest, SearchAppendsAfterExistingEntriesAndCountsOnlyItsOwn)
{
    BoxShape a(GisExtent(0, 0, 1, 1));
    BoxShape b(GisExtent(0.5, 0.5, 2, 2));
    BoxShape sentinel(GisExtent(50, 50, 51, 51));
    auto index = make();
    index->build({ &a, &b });

    QList<GisShape*> results { &sentinel, &sentinel };
    // Two shapes are added to a list that already has two entries: the return value is 2, not the
    // new size 4.
    EXPECT_EQ(index->search(GisExtent(0, 0, 2, 2), results), 2);
    ASSERT_EQ(results.size(), 4);
    EXPECT_EQ(results[0], &sentinel);
    EXPECT_EQ(results[1], &sentinel);
    // Skips the two sentinels, since the order of the appended part is left to the index.
    EXPECT_EQ(sorted(results.mid(2)), sorted({ &a, &b }));

    // A search without hits must leave the entries of the previous search in place as well.
    EXPECT_EQ(index->search(GisExtent(30, 30, 31, 31), results), 0);
    EXPECT_EQ(results.size(), 4);
}

TEST_P(SpatialIndexContractTest, DuplicatesAreReportedAsOftenAsStored)
{
    BoxShape box(GisExtent(0, 0, 1, 1));
    auto index = make();
    // The same pointer twice makes two entries: the index is a multiset and does not look for
    // shapes it already has.
    index->insert(&box);
    index->insert(&box);
    EXPECT_EQ(asVector(index->search(GisExtent(0, 0, 1, 1))), (std::vector<GisShape*> { &box, &box }));

    // Expecting 3 rather than 5 also shows that build dropped the two inserted entries.
    index->build({ &box, &box, &box });
    EXPECT_EQ(index->search(GisExtent(0.5, 0.5, 0.5, 0.5)).size(), 3);
}

TEST_P(SpatialIndexContractTest, NullInsertThrowsAndLeavesTheIndexUnchanged)
{
    BoxShape box(GisExtent(0, 0, 1, 1));
    auto index = make();
    index->build({ &box });
    // Written out instead of EXPECT_THROW because the message has to be compared too. Any other
    // exception type leaves the test body and fails the test.
    try {
        index->insert(nullptr);
        FAIL() << "expected std::invalid_argument";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()), GetParam().nullInsertMessage);
    }
    // The null must be refused before anything is altered: the flag and the stored box are as they
    // were after build.
    EXPECT_TRUE(index->isBuilt());
    EXPECT_EQ(asVector(index->search(GisExtent(0, 0, 1, 1))), (std::vector<GisShape*> { &box }));
}

TEST_P(SpatialIndexContractTest, BuildSkipsNullAndEmptyShapesAndAlwaysSetsBuilt)
{
    BoxShape empty { GisExtent() };
    // Only xMin is NaN. One such bound is enough for the shape to count as empty and be skipped.
    BoxShape halfEmpty(GisExtent(kNaN, 0, 1, 1));

    auto index = make();
    EXPECT_FALSE(index->isBuilt());
    // Building from nothing still counts as built, so the flag tells that build ran, not that
    // there is content.
    index->build({});
    EXPECT_TRUE(index->isBuilt());

    index->build({ nullptr, &empty, &halfEmpty, nullptr });
    EXPECT_TRUE(index->isBuilt());
    // A query over the whole plane meets every non-empty extent, so no result means that nothing
    // searchable was kept.
    EXPECT_TRUE(index->search(GisExtent(-kInf, -kInf, kInf, kInf)).isEmpty());
}

TEST_P(SpatialIndexContractTest, BuildReplacesEarlierContent)
{
    // Both shapes have the same extent, so only the pointer in the result tells them apart and a
    // leftover a would appear as a second entry.
    BoxShape a(GisExtent(0, 0, 1, 1));
    BoxShape b(GisExtent(0, 0, 1, 1));
    auto index = make();
    // Puts a in by insert and then by build, so that the last build has content from both ways to
    // replace.
    index->insert(&a);
    index->build({ &a });
    index->build({ &b });
    EXPECT_EQ(asVector(index->search(GisExtent(0, 0, 1, 1))), (std::vector<GisShape*> { &b }));
}

TEST_P(SpatialIndexContractTest, InsertedShapeWithEmptyExtentIsNeverReturned)
{
    BoxShape empty { GisExtent() };
    BoxShape box(GisExtent(0, 0, 1, 1));
    auto index = make();
    // Must not throw, unlike null. Whether it sets the flag depends on the kind: true for the
    // R-tree rows, false for the others.
    index->insert(&empty);
    EXPECT_EQ(index->isBuilt(), GetParam().emptyInsertSetsBuilt);
    // The empty shape went in first, so its NaN bounds must not spoil the bounds the index keeps;
    // otherwise this box could be missed.
    index->insert(&box);
    EXPECT_EQ(
        asVector(index->search(GisExtent(-kInf, -kInf, kInf, kInf))), (std::vector<GisShape*> { &box }));
}

TEST_P(SpatialIndexContractTest, InsertsAreSearchableWithoutBuild)
{
    BoxShape a(GisExtent(0, 0, 1, 1));
    BoxShape b(GisExtent(5, 5, 6, 6));
    auto index = make();
    index->insert(&a);
    index->insert(&b);
    // Linear reports false here and is still searched below, so callers cannot take isBuilt() as a
    // condition for searching.
    EXPECT_EQ(index->isBuilt(), GetParam().insertSetsBuilt);
    // The query is the lower corner of b as a point, which a does not reach.
    EXPECT_EQ(asVector(index->search(GisExtent(5, 5, 5, 5))), (std::vector<GisShape*> { &b }));
    EXPECT_EQ(index->search(GisExtent(0, 0, 6, 6)).size(), 2);
}

TEST_P(SpatialIndexContractTest, ClearDropsEntriesAndTheBuiltFlag)
{
    BoxShape box(GisExtent(0, 0, 1, 1));
    auto index = make();
    index->build({ &box });
    index->clear();
    // After clear the index reports the same state as a new one: not built, and nothing found.
    EXPECT_FALSE(index->isBuilt());
    EXPECT_TRUE(index->search(GisExtent(0, 0, 1, 1)).isEmpty());

    // Usable again after clearing.
    index->insert(&box);
    EXPECT_EQ(asVector(index->search(GisExtent(0, 0, 1, 1))), (std::vector<GisShape*> { &box }));
}

TEST_P(SpatialIndexContractTest, ConcurrentSearchesAgree)
{
    std::mt19937 random(99);
    const auto boxes = randomBoxes(random, 2000);
    QList<GisShape*> list;
    for (const auto& box : boxes)
        list.append(box.get());
    auto index = make();
    index->build(list);

    // Fifty squares with side 15, sliding from (0, 0) to (98, 49), so that neighbouring queries
    // overlap and the threads visit the same parts of the index.
    std::vector<GisExtent> queries;
    for (int i = 0; i < 50; ++i)
        queries.emplace_back(i * 2, i, i * 2 + 15, i + 15);
    // Taken on one thread before the others start. The later comparison includes the order, so
    // even a changed order under concurrency counts as a mismatch.
    std::vector<std::vector<GisShape*>> expected;
    for (const GisExtent& query : queries)
        expected.push_back(asVector(index->search(query)));

    // One counter per thread, so no two threads write the same element and no lock is needed. The
    // main thread reads them only after the joins.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads run. Everything
        // else is captured by reference and outlives them, since they are joined before the test
        // ends.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                for (size_t q = 0; q < queries.size(); ++q) {
                    if (asVector(index->search(queries[q])) != expected[q])
                        ++mismatches[static_cast<size_t>(t)];
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

// Shapes of data the random grid above does not produce: dense clusters in an
// empty plane, long thin boxes across the whole extent, many identical points,
// and coordinates as large as projected ones.
std::vector<std::unique_ptr<BoxShape>> dataSet(const std::string& name, std::mt19937& random)
{
    // Stays empty for a name that matches none of the branches, so a new data set needs both a
    // branch here and its name in the test below.
    std::vector<std::unique_ptr<BoxShape>> boxes;
    std::uniform_real_distribution<double> unit(0, 1);
    std::normal_distribution<double> normal(0, 1);
    if (name == "clustered") {
        // Eight clusters of 150 boxes each. The spread is a standard deviation between 0.5 and
        // 30.5, so tight and loose clusters occur together with large empty areas between them.
        for (int cluster = 0; cluster < 8; ++cluster) {
            const double cx = unit(random) * 1000;
            const double cy = unit(random) * 1000;
            const double spread = 0.5 + unit(random) * 30;
            for (int i = 0; i < 150; ++i) {
                const double x = cx + normal(random) * spread;
                const double y = cy + normal(random) * spread;
                boxes.push_back(
                    std::make_unique<BoxShape>(GisExtent(x, y, x + unit(random), y + unit(random))));
            }
        }
    } else if (name == "long thin boxes") {
        // Every box covers at least the stretch from 200 to 800 along one axis, alternating
        // between horizontal and vertical. Any grouping of them has strongly overlapping bounds.
        // Every third one has no thickness at all, in both directions.
        for (int i = 0; i < 600; ++i) {
            const double at = unit(random) * 1000;
            const double from = unit(random) * 200;
            const double to = 800 + unit(random) * 200;
            const double thickness = (i % 3 == 0) ? 0 : unit(random) * 0.01;
            if (i % 2 == 0)
                boxes.push_back(std::make_unique<BoxShape>(GisExtent(from, at, to, at + thickness)));
            else
                boxes.push_back(std::make_unique<BoxShape>(GisExtent(at, from, at + thickness, to)));
        }
    } else if (name == "identical points") {
        // 100 points lie at x = 3 and 600 at x = 250.5. No split can separate points that are
        // identical, so a tree has to stop dividing although its nodes hold more than their usual
        // number.
        for (int i = 0; i < 700; ++i) {
            const double x = (i % 7 == 0) ? 3 : 250.5;
            boxes.push_back(std::make_unique<BoxShape>(GisExtent(x, 250.5, x, 250.5)));
        }
        // These enclose the larger group of points, so the query at (250.5, 250.5) must return 600
        // points and 100 boxes.
        for (int i = 0; i < 100; ++i)
            boxes.push_back(std::make_unique<BoxShape>(GisExtent(100, 100, 400, 400)));
    } else if (name == "projected coordinates") {
        // Around y = 6,000,000 a float can only step by 0.5 while the boxes are smaller than 5
        // units, so bounds kept as float would give wrong answers. Every fourth shape is a point.
        for (int i = 0; i < 800; ++i) {
            const double x = 500000 + unit(random) * 2000;
            const double y = 6000000 + unit(random) * 2000;
            const double size = (i % 4 == 0) ? 0 : unit(random) * 5;
            boxes.push_back(std::make_unique<BoxShape>(GisExtent(x, y, x + size, y + size)));
        }
    }
    return boxes;
}

TEST_P(SpatialIndexContractTest, DataSetsMatchBruteForce)
{
    for (const std::string name :
        { "clustered", "long thin boxes", "identical points", "projected coordinates" }) {
        // Restarted for each data set, so adding or reordering names does not change the data of
        // the others.
        std::mt19937 random(31);
        const auto boxes = dataSet(name, random);
        QList<GisShape*> list;
        for (const auto& box : boxes)
            list.append(box.get());
        // The sum starts from an empty extent, which expand must treat as adding nothing.
        // Otherwise the total, and every query derived from it, would be NaN.
        const GisExtent total = std::accumulate(list.begin(), list.end(), GisExtent(),
            [](const GisExtent& sum, GisShape* shape) { return sum.expand(shape->extent()); });

        auto built = make();
        built->build(list);
        auto inserted = make();
        for (GisShape* shape : list)
            inserted->insert(shape);

        std::uniform_real_distribution<double> unit(0, 1);
        // The total extent must return every shape. The two points hit the identical groups
        // exactly, which randomly drawn queries would hardly ever do.
        std::vector<GisExtent> queries { total, GisExtent(250.5, 250.5, 250.5, 250.5),
            GisExtent(3, 250.5, 3, 250.5) };
        for (int q = 0; q < 150; ++q) {
            const double x = total.xMin() + unit(random) * total.width();
            const double y = total.yMin() + unit(random) * total.height();
            // The cube favours small queries: a draw of 0.5 gives 0.125 of the total width, so
            // half of them are at most an eighth as wide as the data. Every fifth query has no
            // height.
            const double w = total.width() * std::pow(unit(random), 3);
            const double h = (q % 5 == 0) ? 0 : total.height() * std::pow(unit(random), 3);
            queries.emplace_back(x, y, x + w, y + h);
        }
        for (const GisExtent& query : queries) {
            QList<GisShape*> expected;
            for (GisShape* shape : list) {
                if (meets(shape->extent(), query))
                    expected.append(shape);
            }
            for (ISpatialIndex* index : { built.get(), inserted.get() }) {
                ASSERT_EQ(sorted(index->search(query)), sorted(expected))
                    << name << " query " << query.toString().toStdString()
                    << (index == built.get() ? " (built)" : " (inserted)");
            }
        }
    }
}

// Runs the whole contract for every row, with the row's name in place of the running number gtest
// would otherwise use.
INSTANTIATE_TEST_SUITE_P(AllKinds, SpatialIndexContractTest, ::testing::ValuesIn(indexKinds()),
    [](const ::testing::TestParamInfo<IndexKind>& info) { return info.param.name; });

} // namespace
