/*
 * Checks the quadtree both through its public search and by looking into its private nodes, which
 * an inspector class reaches by a path of quadrant numbers from the root. The tests go from
 * constructor limits and the static geometry helpers to whole trees, covering which node an item
 * lands in, when a node splits, how the first insert sizes the root and what stops the splitting
 * of identical points. The inspector is declared in the index's own namespace, and an empty path
 * stands for the root.
 */
#include "core/spatial/quadtree/QuadTreeSpatialIndex.h"

#include "BoxShape.h"
#include "RTreeTestAccess.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quillmere::Core::Spatial::QuadTree {

// The tests' view of a quadtree's private nodes.
class QuadTreeSpatialIndexInspector
{
public:
    static bool hasRoot(const QuadTreeSpatialIndex& index) { return index.m_root != nullptr; }
    static Shapes::GisExtent extent(const QuadTreeSpatialIndex& index, const std::vector<int>& path)
    {
        return node(index, path)->extent;
    }
    static std::vector<Shapes::GisShape*> items(
        const QuadTreeSpatialIndex& index, const std::vector<int>& path)
    {
        // Only the items held by this node itself are listed, in stored order; those in its
        // children need their own path.
        std::vector<Shapes::GisShape*> shapes;
        for (const SpatialIndexItem& item : node(index, path)->items)
            shapes.push_back(item.shape());
        return shapes;
    }
    // Which quadrants of the node at path exist, e.g. "0--3".
    static std::string children(const QuadTreeSpatialIndex& index, const std::vector<int>& path)
    {
        std::string result;
        const QuadTreeSpatialIndex::Node* n = node(index, path);
        // Each missing quadrant leaves a dash, so the position in the string is the quadrant
        // number: children 0 and 2 give "0-2-".
        for (int q = 0; q < 4; ++q)
            result += n->children[size_t(q)] ? char('0' + q) : '-';
        return result;
    }

private:
    // Follows one quadrant number per level. A path that leads to no node throws instead of
    // returning null, so the callers above can dereference the result and a wrong path shows up as
    // a test failure.
    static const QuadTreeSpatialIndex::Node* node(
        const QuadTreeSpatialIndex& index, const std::vector<int>& path)
    {
        const QuadTreeSpatialIndex::Node* n = index.m_root.get();
        for (int q : path) {
            if (!n)
                break;
            n = n->children[size_t(q)].get();
        }
        if (!n)
            throw std::logic_error("no node at that path");
        return n;
    }
};

} // namespace Quillmere::Core::Spatial::QuadTree

namespace {

using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShape;
using Quillmere::Core::Spatial::QuadTree::QuadTreeSpatialIndex;
using Quillmere::Core::Spatial::QuadTree::QuadTreeSpatialIndexInspector;
using Quillmere::Tests::asVector;
using Quillmere::Tests::BoxShape;
using Quillmere::Tests::sameExtent;
using Inspector = QuadTreeSpatialIndexInspector;

constexpr double kInf = std::numeric_limits<double>::infinity();
// Infinite bounds overlap any non-empty extent, so a search with this box lists the whole content
// in tree order.
const GisExtent kEverything(-kInf, -kInf, kInf, kInf);

// The extent of a point shape: 1e-9 on each side.
GisExtent pointBox(double x, double y)
{
    return GisExtent(x - 1e-9, y - 1e-9, x + 1e-9, y + 1e-9);
}

TEST(QuadTreeSpatialIndexTest, ConstructorLimits)
{
    struct Case
    {
        int maxItems;
        int maxDepth;
        const char* message;
    };
    // With both values at 0 the message is the one for the item limit, so that check has to come
    // before the depth check.
    const Case cases[] = {
        { 0, 16, "QuadTreeSpatialIndex maxItemsPerNode must be at least 1." },
        { 64, 0, "QuadTreeSpatialIndex maxDepth must be at least 1." },
        { 0, 0, "QuadTreeSpatialIndex maxItemsPerNode must be at least 1." },
        { -5, 16, "QuadTreeSpatialIndex maxItemsPerNode must be at least 1." },
    };
    for (const Case& c : cases) {
        try {
            QuadTreeSpatialIndex index(c.maxItems, c.maxDepth);
            FAIL() << "expected std::out_of_range for " << c.maxItems << ", " << c.maxDepth;
        } catch (const std::out_of_range& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
    // 1 and 1 are the smallest values accepted.
    EXPECT_NO_THROW(QuadTreeSpatialIndex(1, 1));
}

TEST(QuadTreeSpatialIndexTest, Helpers)
{
    // padExtent: 1e-9 of the larger side, at least 1e-9.
    const GisExtent padded = QuadTreeSpatialIndex::padExtent(GisExtent(0, 0, 1000, 10));
    // The larger side is 1000, so the pad is 1e-9 * 1000 = 1e-6 on both axes, also on the short
    // one. The tolerances grow with the coordinate, because doubles near 1000 are spaced far more
    // widely than those near 1e-6.
    EXPECT_NEAR(padded.xMin(), -1e-6, 1e-18);
    EXPECT_NEAR(padded.yMin(), -1e-6, 1e-18);
    EXPECT_NEAR(padded.xMax(), 1000 + 1e-6, 1e-12);
    EXPECT_NEAR(padded.yMax(), 10 + 1e-6, 1e-14);
    // A point has no side to scale from, so the minimum pad of 1e-9 applies.
    EXPECT_TRUE(sameExtent(QuadTreeSpatialIndex::padExtent(GisExtent(5, 5, 5, 5)),
        GisExtent(5 - 1e-9, 5 - 1e-9, 5 + 1e-9, 5 + 1e-9)));
    EXPECT_TRUE(QuadTreeSpatialIndex::padExtent(GisExtent()).isEmpty());

    // The centre is (5, 2). Quadrants 0 and 1 are the lower pair, 2 and 3 the upper pair, and the
    // odd numbers lie on the right.
    const GisExtent rect(0, 0, 10, 4);
    EXPECT_TRUE(sameExtent(QuadTreeSpatialIndex::childExtent(rect, 0), GisExtent(0, 0, 5, 2)));
    EXPECT_TRUE(sameExtent(QuadTreeSpatialIndex::childExtent(rect, 1), GisExtent(5, 0, 10, 2)));
    EXPECT_TRUE(sameExtent(QuadTreeSpatialIndex::childExtent(rect, 2), GisExtent(0, 2, 5, 4)));
    EXPECT_TRUE(sameExtent(QuadTreeSpatialIndex::childExtent(rect, 3), GisExtent(5, 2, 10, 4)));
    // Numbers outside 0 to 3 are not rejected; they fall through to quadrant 3.
    EXPECT_TRUE(sameExtent(QuadTreeSpatialIndex::childExtent(rect, 9), GisExtent(5, 2, 10, 4)));
    EXPECT_TRUE(sameExtent(QuadTreeSpatialIndex::childExtent(rect, -1), GisExtent(5, 2, 10, 4)));

    EXPECT_TRUE(QuadTreeSpatialIndex::containsExtent(rect, rect));
    // Edges are inclusive, so a point on the far corner is contained. An empty extent neither
    // contains nor is contained.
    EXPECT_TRUE(QuadTreeSpatialIndex::containsExtent(rect, GisExtent(10, 4, 10, 4)));
    EXPECT_FALSE(QuadTreeSpatialIndex::containsExtent(rect, GisExtent(9, 3, 10.5, 4)));
    EXPECT_FALSE(QuadTreeSpatialIndex::containsExtent(rect, GisExtent()));
    EXPECT_FALSE(QuadTreeSpatialIndex::containsExtent(GisExtent(), rect));

    EXPECT_EQ(QuadTreeSpatialIndex::childIndexContaining(rect, GisExtent(1, 1, 2, 1.5)), 0);
    EXPECT_EQ(QuadTreeSpatialIndex::childIndexContaining(rect, GisExtent(6, 3, 7, 3.5)), 3);
    // x runs from 4 to 6 across the centre line at 5, so no single quadrant holds it and -1 is
    // returned.
    EXPECT_EQ(QuadTreeSpatialIndex::childIndexContaining(rect, GisExtent(4, 1, 6, 1.5)), -1);
    // On a dividing line: contained by two quadrants, the lower number wins.
    EXPECT_EQ(QuadTreeSpatialIndex::childIndexContaining(rect, GisExtent(5, 3, 5, 3.5)), 2);
    // The exact centre lies in all four quadrants, and 0 is the lowest number.
    EXPECT_EQ(QuadTreeSpatialIndex::childIndexContaining(rect, GisExtent(5, 2, 5, 2)), 0);

    EXPECT_TRUE(QuadTreeSpatialIndex::canSplit(rect));
    // One side of 1e-12 is enough to refuse a split, however long the other is; twice that on both
    // sides is accepted.
    EXPECT_FALSE(QuadTreeSpatialIndex::canSplit(GisExtent(0, 0, 1e-12, 1)));
    EXPECT_TRUE(QuadTreeSpatialIndex::canSplit(GisExtent(0, 0, 2e-12, 2e-12)));
    EXPECT_FALSE(QuadTreeSpatialIndex::canSplit(GisExtent()));
}

TEST(QuadTreeSpatialIndexTest, BuildOfOnlyEmptyShapesHasNoRoot)
{
    BoxShape empty { GisExtent() };
    QuadTreeSpatialIndex index(64, 16);
    // Building counts as done even when nothing could be stored, so isBuilt() is true without a
    // root and search has to cope with that.
    index.build({ &empty, nullptr });
    EXPECT_FALSE(Inspector::hasRoot(index));
    EXPECT_TRUE(index.isBuilt());
    EXPECT_TRUE(index.search(kEverything).isEmpty());
}

TEST(QuadTreeSpatialIndexTest, TwoPointsWithOneItemPerNode)
{
    BoxShape a(pointBox(0, 0));
    BoxShape b(pointBox(10, 10));
    QuadTreeSpatialIndex index(1, 16);
    index.build({ &a, &b });

    const GisExtent total(-1e-9, -1e-9, 10 + 1e-9, 10 + 1e-9);
    // The extent is square, so its width is also the larger side that padExtent scales by: about
    // 1e-9 * 10 = 1e-8 on each side.
    const double pad = 1e-9 * total.width();
    EXPECT_TRUE(sameExtent(Inspector::extent(index, {}), total.inflate(pad, pad)));
    EXPECT_TRUE(Inspector::items(index, {}).empty());
    // Two items exceed the limit of one, so the root splits at about (5, 5). The point at 0 goes
    // to quadrant 0, the one at 10 to quadrant 3, and the quadrants without items are not created.
    EXPECT_EQ(Inspector::children(index, {}), "0--3");
    EXPECT_EQ(Inspector::items(index, { 0 }), std::vector<GisShape*> { &a });
    EXPECT_EQ(Inspector::items(index, { 3 }), std::vector<GisShape*> { &b });
    EXPECT_EQ(Inspector::children(index, { 0 }), "----");
}

TEST(QuadTreeSpatialIndexTest, BuildKeepsStraddlersHighAndSplitsOnlyFullNodes)
{
    BoxShape straddler(GisExtent(4, 4, 6, 6));
    BoxShape a(GisExtent(0, 0, 1, 1));
    BoxShape b(GisExtent(9, 9, 10, 10));
    BoxShape c(GisExtent(1, 8, 2, 9));
    // On the vertical centre line (x = 5) in the lower half: quadrant 0.
    BoxShape onLine(GisExtent(5, 1, 5, 2));
    // The combined extent is 0 to 10 on both axes, so the root's centre lies at (5, 5), and five
    // items exceed the limit of two.
    QuadTreeSpatialIndex index(2, 16);
    index.build({ &straddler, &a, &b, &c, &onLine });
    // The straddler spans 4 to 6 on both axes and fits in no quadrant, so it stays in the root.
    EXPECT_EQ(Inspector::items(index, {}), std::vector<GisShape*> { &straddler });
    // Nothing lies in the lower right, so quadrant 1 is missing.
    EXPECT_EQ(Inspector::children(index, {}), "0-23");
    EXPECT_EQ(Inspector::items(index, { 0 }), (std::vector<GisShape*> { &a, &onLine }));
    EXPECT_EQ(Inspector::children(index, { 0 }), "----") << "two items do not exceed two per node";
    EXPECT_EQ(Inspector::items(index, { 2 }), std::vector<GisShape*> { &c });

    // Results: node before children, quadrants in order.
    EXPECT_EQ(
        asVector(index.search(kEverything)), (std::vector<GisShape*> { &straddler, &a, &onLine, &c, &b }));

    // Insert always descends as far as the extent fits.
    BoxShape small(GisExtent(0.1, 0.1, 0.2, 0.2));
    // Unlike build, which left quadrant 0 unsplit with its two items, insert creates nodes on the
    // way down.
    index.insert(&small);
    std::vector<int> path;
    // Follows quadrant 0 for as long as it exists; the bound on depth keeps the loop finite. The
    // sides halve from 10 to 5, 2.5, 1.25, 0.625 and 0.3125, where 0.1 to 0.2 still fits; the next
    // centre line, near 0.156, cuts it. That makes a path of five steps.
    for (int depth = 0; depth < 16 && Inspector::children(index, path).find('0') != std::string::npos;
         ++depth)
        path.push_back(0);
    EXPECT_GT(path.size(), 4u);
    EXPECT_EQ(Inspector::items(index, path), std::vector<GisShape*> { &small });
}

TEST(QuadTreeSpatialIndexTest, FirstInsertMakesAPaddedRootAndOutsideInsertsRebuild)
{
    BoxShape a(GisExtent(0, 0, 0.5, 0.5));
    QuadTreeSpatialIndex index(64, 16);
    BoxShape empty { GisExtent() };
    // An ignored insert does not count as building, whereas build() with only empty shapes does.
    index.insert(&empty);
    EXPECT_FALSE(index.isBuilt()) << "an empty extent is ignored";
    EXPECT_FALSE(Inspector::hasRoot(index));

    index.insert(&a);
    EXPECT_TRUE(index.isBuilt());
    // 1e-9 of the side 0.5 would be less than the minimum, so the pad is 1e-9.
    EXPECT_TRUE(sameExtent(Inspector::extent(index, {}), GisExtent(-1e-9, -1e-9, 0.5 + 1e-9, 0.5 + 1e-9)));
    EXPECT_EQ(Inspector::items(index, {}), std::vector<GisShape*> { &a });

    BoxShape far(GisExtent(100, 100, 101, 101));
    // This box lies outside the root made for the first shape, so the root has to grow to cover
    // both, and the first shape must survive the change.
    index.insert(&far);
    const GisExtent root = Inspector::extent(index, {});
    EXPECT_LE(root.xMin(), 0);
    EXPECT_GE(root.xMax(), 101);
    EXPECT_EQ(asVector(index.search(kEverything)), (std::vector<GisShape*> { &a, &far }));
}

TEST(QuadTreeSpatialIndexTest, IdenticalPointsStopAtTheDepthLimit)
{
    // The vector owns the shapes and the list only points at them, so the vector must outlive the
    // index's use of them.
    std::vector<std::unique_ptr<BoxShape>> points;
    QList<GisShape*> list;
    for (int i = 0; i < 300; ++i) {
        // Splitting can never separate equal points, so the item limit of 4 is never met and only
        // the depth limit ends it. At 1e7 neighbouring doubles are about 1.9e-9 apart, so the 1e-9
        // padding is itself smaller than one rounding step.
        points.push_back(std::make_unique<BoxShape>(GisExtent(1e7, 1e7, 1e7, 1e7)));
        list.append(points.back().get());
    }
    QuadTreeSpatialIndex index(4, 16);
    index.build(list);
    EXPECT_EQ(index.search(GisExtent(1e7, 1e7, 1e7, 1e7)).size(), 300);
    // The same pointers go in again one by one: 300 built plus 300 inserted are 600 entries, with
    // none merged or lost at the depth limit.
    for (GisShape* shape : list)
        index.insert(shape);
    EXPECT_EQ(index.search(kEverything).size(), 600);
}

} // namespace
