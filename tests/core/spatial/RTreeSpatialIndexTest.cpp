/*
 * Checks an R-tree spatial index from the outside, through build, insert, search and clear, and
 * from the inside, by reading the node tree those calls leave behind. A typical test fills a
 * Shapes holder, passes its pointer list to an index, then compares the tree's layout, its
 * broken-invariant count and the search results with literal values or a brute-force scan. The
 * static helpers behind the ordering (grid mapping, Hilbert key, rotation, child choice) are also
 * tested alone, so a wrong order can be traced to one step. The index hands back the same raw
 * pointers it was given, so the shapes have to outlive it. The last two tests work on nodes
 * directly, without an index.
 */
#include "core/spatial/rtree/RTreeSpatialIndex.h"

#include "BoxShape.h"
#include "RTreeTestAccess.h"
#include "core/spatial/rtree/RTreeNode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShape;
using Quillmere::Core::Spatial::SpatialIndexItem;
using Quillmere::Core::Spatial::RTree::RTreeBuildStrategy;
using Quillmere::Core::Spatial::RTree::RTreeNode;
using Quillmere::Core::Spatial::RTree::RTreeSpatialIndex;
using Quillmere::Core::Spatial::RTree::RTreeSpatialIndexInspector;
using Quillmere::Tests::asVector;
using Quillmere::Tests::BoxShape;
using Quillmere::Tests::brokenInvariants;
using Quillmere::Tests::treeShape;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Search window over the whole plane. It returns every stored shape whose extent is not empty, in
// leaf order, so tests use it to read the index's order as well as its content.
const GisExtent kEverything(-kInf, -kInf, kInf, kInf);

// Owns test shapes and hands out the pointer list an index takes.
struct Shapes
{
    // Holding the boxes by unique_ptr keeps their addresses fixed when the vector grows; storing
    // BoxShape by value would leave the pointers in list dangling after a reallocation.
    std::vector<std::unique_ptr<BoxShape>> store;
    QList<GisShape*> list;

    BoxShape* add(const GisExtent& extent)
    {
        store.push_back(std::make_unique<BoxShape>(extent));
        // Ids start at 1 because the size is read after push_back: the shape at list[0] gets id 1.
        store.back()->setId(int(store.size()));
        list.append(store.back().get());
        return store.back().get();
    }
    // A point is a box with equal minimum and maximum: zero area, but not an empty extent, so
    // build keeps it.
    BoxShape* addPoint(double x, double y) { return add(GisExtent(x, y, x, y)); }
};

// Turns a null root, the state before any build or insert and after clear, into an exception that
// fails the test instead of a null dereference. The reference points into the index, so fetch it
// again after changing the tree.
const RTreeNode& rootOf(const RTreeSpatialIndex& index)
{
    const RTreeNode* root = RTreeSpatialIndexInspector::root(index);
    if (!root)
        throw std::logic_error("index has no root");
    return *root;
}

// Returns a set so that callers compare which shapes share a leaf, whatever their order inside it.
std::set<GisShape*> leafMembers(const RTreeNode& leaf)
{
    std::set<GisShape*> members;
    for (const SpatialIndexItem& item : leaf.items())
        members.insert(item.shape());
    return members;
}

// The classic Hilbert loop written out literally, as the oracle for the keys.
std::uint64_t referenceHilbert(unsigned x, unsigned y, int order)
{
    // order must stay below 32, because shifting a 32-bit unsigned by its full width is undefined.
    // At order 31 the key stays below 4^31, which fits in 64 bits.
    const unsigned n = 1u << order;
    std::uint64_t d = 0;
    for (unsigned s = n / 2; s > 0; s /= 2) {
        const unsigned rx = (x & s) ? 1 : 0;
        const unsigned ry = (y & s) ? 1 : 0;
        // Each level adds one base-4 digit: (rx, ry) of (0,0), (0,1), (1,1), (1,0) give 0, 1, 2,
        // 3, weighted by the s * s cells in a quadrant.
        d += std::uint64_t(s) * s * ((3 * rx) ^ ry);
        // Turns the remaining lower bits into the quadrant's own orientation before the next level
        // reads them. This is the index's own rotation, so the oracle relies on the separate test
        // that fixes rotateHilbert with literal values.
        RTreeSpatialIndex::rotateHilbert(s, x, y, rx, ry);
    }
    return d;
}

TEST(RTreeSpatialIndexTest, ConstructorRejectsFewerThanFourItemsPerNode)
{
    // A try block instead of EXPECT_THROW lets the test check the message too. An exception of
    // another type escapes the handler and fails the test.
    try {
        RTreeSpatialIndex index(3, RTreeBuildStrategy::SortAxis);
        FAIL() << "expected std::out_of_range";
    } catch (const std::out_of_range& error) {
        EXPECT_EQ(std::string(error.what()), "RTreeSpatialIndex maxItemsPerNode must be at least 4.");
    }
    EXPECT_NO_THROW(RTreeSpatialIndex(4, RTreeBuildStrategy::Hilbert));
    EXPECT_NO_THROW(RTreeSpatialIndex(100000, RTreeBuildStrategy::SortAxis));
}

TEST(RTreeSpatialIndexTest, BuildOfNothingLeavesAnEmptyRootLeaf)
{
    RTreeSpatialIndex index(64, RTreeBuildStrategy::SortAxis);
    // Three states are told apart here: a new index has no root, building an empty list gives a
    // real but empty root leaf and counts as built, and clear goes back to no root.
    EXPECT_EQ(RTreeSpatialIndexInspector::root(index), nullptr);
    index.build({});
    ASSERT_NE(RTreeSpatialIndexInspector::root(index), nullptr);
    EXPECT_TRUE(rootOf(index).isLeaf());
    EXPECT_TRUE(rootOf(index).items().isEmpty());
    EXPECT_TRUE(rootOf(index).extent().isEmpty());
    EXPECT_TRUE(index.isBuilt());
    EXPECT_TRUE(index.search(kEverything).isEmpty());
    EXPECT_TRUE(index.searchShapeIds(kEverything).isEmpty());

    index.clear();
    EXPECT_EQ(RTreeSpatialIndexInspector::root(index), nullptr);
    EXPECT_FALSE(index.isBuilt());
}

// Build cuts the sorted entries into consecutive leaves of maxItemsPerNode,
// all hung under one root.
TEST(RTreeSpatialIndexTest, BuildCutsLeavesOfMaxItemsPerNode)
{
    struct Case
    {
        int entries;
        int maxItems;
        // Expected treeShape text: a number is a leaf with that many items, brackets are an inner
        // node. Thirteen entries at four per leaf give 4+4+4+1, so "[4,4,4,1]"; entries that fit
        // in one leaf make the root itself a leaf.
        const char* shape;
    };
    const Case cases[] = {
        { 4, 4, "4" },
        { 5, 4, "[4,1]" },
        { 13, 4, "[4,4,4,1]" },
        { 16, 4, "[4,4,4,4]" },
        { 64, 64, "64" },
        { 130, 64, "[64,64,2]" },
    };
    // The layout depends only on the entry count and the leaf size, so both strategies must give
    // the same text although they sort differently.
    for (RTreeBuildStrategy strategy : { RTreeBuildStrategy::SortAxis, RTreeBuildStrategy::Hilbert }) {
        for (const Case& c : cases) {
            Shapes shapes;
            for (int i = 0; i < c.entries; ++i)
                shapes.add(GisExtent(i, i % 3, i + 0.5, i % 3 + 0.5));
            RTreeSpatialIndex index(c.maxItems, strategy);
            index.build(shapes.list);
            EXPECT_EQ(treeShape(rootOf(index)).toStdString(), c.shape)
                << c.entries << " entries, strategy " << int(strategy);
            EXPECT_EQ(brokenInvariants(rootOf(index)), 0);
            EXPECT_EQ(index.search(kEverything).size(), c.entries);
        }
    }
}

// SortAxis sorts along the longer side of the total extent, x for a square.
TEST(RTreeSpatialIndexTest, SortAxisGroupsAlongTheLongerSide)
{
    // Eight points whose x order and y order give different groups of four.
    const double along[] = { 0, 1, 2, 3, 4, 5, 6, 7 };
    // Values below 4 sit at positions 1, 3, 5 and 7, while sorting by along puts positions 0 to 3
    // in the first leaf. The two groups differ, so the first leaf reveals which axis was used.
    const double across[] = { 7, 0, 6, 1, 5, 2, 4, 3 };
    struct Case
    {
        const char* name;
        double xScale;
        double yScale;
        bool transposed; // points given as (across, along)
        // Says which array should decide the first leaf. In the transposed square x holds the
        // across values, so the tie rule that picks x groups by across and this is false.
        bool groupsByAlong;
    };
    const Case cases[] = {
        { "10 wide, 5 high", 10.0 / 7, 5.0 / 7, false, true },
        { "5 wide, 10 high", 5.0 / 7, 10.0 / 7, true, true },
        { "square", 1, 1, false, true },
        { "square, transposed", 1, 1, true, false },
    };
    for (const Case& c : cases) {
        Shapes shapes;
        for (int i = 0; i < 8; ++i) {
            const double a = along[i];
            const double b = across[i];
            if (c.transposed)
                shapes.addPoint(b * c.xScale, a * c.yScale);
            else
                shapes.addPoint(a * c.xScale, b * c.yScale);
        }
        RTreeSpatialIndex index(4, RTreeBuildStrategy::SortAxis);
        // The list order must not matter.
        QList<GisShape*> list = shapes.list;
        // Reversed input would put points 7 to 4 in the first leaf if build cut the list without
        // sorting it.
        std::reverse(list.begin(), list.end());
        index.build(list);
        // Has to be an ASSERT, since children()[0] below is valid only if the root really has
        // children.
        ASSERT_EQ(treeShape(rootOf(index)).toStdString(), "[4,4]") << c.name;

        std::set<GisShape*> firstExpected;
        for (int i = 0; i < 8; ++i) {
            const double key = c.groupsByAlong ? along[i] : across[i];
            if (key < 4)
                firstExpected.insert(shapes.list[i]);
        }
        EXPECT_EQ(leafMembers(rootOf(index).children()[0]), firstExpected) << c.name;
    }
}

TEST(RTreeSpatialIndexTest, UnknownStrategyValueSortsLikeSortAxis)
{
    Shapes shapes;
    std::mt19937 random(5);
    std::uniform_real_distribution<double> position(0, 100);
    // Halving y makes the total extent about 100 by 50, so x is the longer side and therefore the
    // sort axis.
    for (int i = 0; i < 300; ++i)
        shapes.addPoint(position(random), position(random) * 0.5);
    RTreeSpatialIndex sortAxis(8, RTreeBuildStrategy::SortAxis);
    // A value outside the named strategies must take the SortAxis path rather than leave the
    // entries unsorted. Comparing whole result sequences checks the order, not just the
    // membership.
    RTreeSpatialIndex seven(8, static_cast<RTreeBuildStrategy>(7));
    sortAxis.build(shapes.list);
    seven.build(shapes.list);
    // Centres are distinct, so the groups are fully determined.
    EXPECT_EQ(asVector(seven.search(kEverything)), asVector(sortAxis.search(kEverything)));
}

TEST(RTreeSpatialIndexTest, NormalizeCoordinateMapsOntoTheGrid)
{
    struct Case
    {
        double value, min, max;
        unsigned expected;
    };
    // Values outside the range clamp to 0 or 65535, and a range of zero or negative width gives 0.
    // The middle of the range expects 32768: half of 65535 is 32767.5, so truncating that product
    // would fail. NaN must be caught before the conversion, as turning it into an unsigned integer
    // is undefined.
    const Case cases[] = {
        { 5, 0, 10, 32768 },
        { -1, 0, 10, 0 },
        { 11, 0, 10, 65535 },
        { 1, 1, 1, 0 },
        { 10, 0, 10, 65535 },
        { 0, 0, 10, 0 },
        { 7, 10, 0, 0 }, // min above max
        { kNaN, 0, 10, 0 },
        { 5, kNaN, 10, 0 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(RTreeSpatialIndex::normalizeCoordinate(c.value, c.min, c.max), c.expected)
            << c.value << " in " << c.min << ".." << c.max;
}

TEST(RTreeSpatialIndexTest, HilbertIndexOfTheListedCells)
{
    struct Case
    {
        unsigned x, y;
        std::uint64_t expected;
    };
    // Cell (1, 0) has key 1, although quadrant (1, 0) counts as digit 3. At order 16 the fifteen
    // upper levels are all quadrant (0, 0) and each swaps x and y; an odd number of swaps makes it
    // (0, 1), digit 1, at the last level. The three corners repeat one digit sixteen times: digit
    // 1 gives (4^16 - 1) / 3 = 1431655765, and digits 2 and 3 give two and three times that.
    const Case cases[] = {
        { 0, 0, 0 },
        { 1, 0, 1 },
        { 1, 1, 2 },
        { 0, 1, 3 },
        { 0, 65535, 1431655765 },
        { 65535, 65535, 2863311530 },
        { 65535, 0, 4294967295 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(RTreeSpatialIndex::hilbertIndex(c.x, c.y, 16), c.expected) << c.x << ", " << c.y;
    // Order 0 is a grid of a single cell, so any coordinates give key 0.
    EXPECT_EQ(RTreeSpatialIndex::hilbertIndex(12345, 678, 0), 0u);
}

TEST(RTreeSpatialIndexTest, HilbertIndexAgreesWithTheLiteralLoopForEveryOrder)
{
    std::mt19937 random(17);
    for (int order = 1; order <= 31; ++order) {
        for (int i = 0; i < 2000; ++i) {
            unsigned x = random();
            unsigned y = random();
            // Even rounds keep the cell inside the grid. Odd rounds leave the higher bits set, so
            // both versions must also agree on coordinates beyond the grid.
            if (i % 2 == 0) {
                x &= (1u << order) - 1;
                y &= (1u << order) - 1;
            }
            ASSERT_EQ(RTreeSpatialIndex::hilbertIndex(x, y, order), referenceHilbert(x, y, order))
                << "order " << order << " cell " << x << ", " << y;
        }
    }
}

TEST(RTreeSpatialIndexTest, RotateHilbertComplementsAndSwapsOnlyInTheLowerHalf)
{
    unsigned x = 0;
    unsigned y = 1;
    // With s = 4, rx = 1 and ry = 0 the cell (0, 1) is first complemented against 3 to (3, 2),
    // then swapped to (2, 3).
    RTreeSpatialIndex::rotateHilbert(4, x, y, 1, 0);
    EXPECT_EQ(x, 2u);
    EXPECT_EQ(y, 3u);
    // The call changes x and y in place, so the starting cell is set again. With rx = 0 there is
    // no complement, only the swap to (1, 0).
    x = 0;
    y = 1;
    RTreeSpatialIndex::rotateHilbert(4, x, y, 0, 0);
    EXPECT_EQ(x, 1u);
    EXPECT_EQ(y, 0u);
    // Starts from the (1, 0) left by the previous call: ry = 1 is the upper half, where nothing
    // may change.
    RTreeSpatialIndex::rotateHilbert(4, x, y, 1, 1);
    EXPECT_EQ(x, 1u);
    EXPECT_EQ(y, 0u);
}

// With the total extent 0..65535 on both axes every point's grid cell is its
// own coordinates, so the leaves and results follow the listed keys.
TEST(RTreeSpatialIndexTest, HilbertBuildOrdersEntriesByKey)
{
    Shapes shapes;
    // Each variable is named after its expected key, and the shapes are added out of key order so
    // that keeping the input order cannot pass. The far corners stretch the total extent to
    // 0..65535, which the cell mapping depends on.
    GisShape* k4294967295 = shapes.addPoint(65535, 0);
    GisShape* k2 = shapes.addPoint(1, 1);
    GisShape* k1431655765 = shapes.addPoint(0, 65535);
    GisShape* k0 = shapes.addPoint(0, 0);
    GisShape* k3 = shapes.addPoint(0, 1);
    GisShape* k2863311530 = shapes.addPoint(65535, 65535);
    GisShape* k1 = shapes.addPoint(1, 0);
    RTreeSpatialIndex index(4, RTreeBuildStrategy::Hilbert);
    index.build(shapes.list);
    EXPECT_EQ(treeShape(rootOf(index)).toStdString(), "[4,3]");
    EXPECT_EQ(asVector(index.search(kEverything)),
        (std::vector<GisShape*> { k0, k1, k2, k3, k1431655765, k2863311530, k4294967295 }));
    // A window keeps the order among its matches.
    EXPECT_EQ(asVector(index.search(GisExtent(0, 0, 65535, 1))),
        (std::vector<GisShape*> { k0, k1, k2, k3, k4294967295 }));
}

TEST(RTreeSpatialIndexTest, SortAxisResultsComeInCentreOrder)
{
    Shapes shapes;
    std::vector<int> xs(40);
    for (int i = 0; i < 40; ++i)
        xs[size_t(i)] = i;
    std::shuffle(xs.begin(), xs.end(), std::mt19937(3));
    for (int x : xs)
        shapes.add(GisExtent(x, 0, x + 0.25, 1));
    RTreeSpatialIndex index(4, RTreeBuildStrategy::SortAxis);
    index.build(shapes.list);
    // Box 5 ends at 5.25, short of the window, and box 30 only touches its right edge. Touching
    // counts as a match, so boxes 6 to 30 remain, 25 in total.
    const QList<GisShape*> results = index.search(GisExtent(5.5, 0, 30, 1));
    ASSERT_EQ(results.size(), 25);
    for (qsizetype i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i]->extent().xMin(), 6 + i);
}

TEST(RTreeSpatialIndexTest, FifthInsertSplitsTheRootLeafInStrategyOrder)
{
    for (RTreeBuildStrategy strategy : { RTreeBuildStrategy::SortAxis, RTreeBuildStrategy::Hilbert }) {
        Shapes shapes;
        for (double x : { 3.0, 1.0, 4.0, 0.0, 2.0 })
            shapes.add(GisExtent(x * 10, 0, x * 10 + 1, 1));
        RTreeSpatialIndex index(4, strategy);
        // Inserting into an index that was never built is allowed: the first insert makes the
        // root, and four entries still fit in one leaf.
        for (int i = 0; i < 4; ++i)
            index.insert(shapes.list[i]);
        EXPECT_EQ(treeShape(rootOf(index)).toStdString(), "4");
        // The fifth entry exceeds the limit of four, so the leaf is sorted and cut as build would
        // do it: x 0, 10, 20, 30 in the first leaf and 40 in the second.
        index.insert(shapes.list[4]);
        ASSERT_EQ(treeShape(rootOf(index)).toStdString(), "[4,1]");
        EXPECT_EQ(brokenInvariants(rootOf(index)), 0);
        // Both orders put the entry at x 40 last.
        EXPECT_EQ(leafMembers(rootOf(index).children()[1]), std::set<GisShape*> { shapes.list[2] });
        EXPECT_EQ(rootOf(index).extent().xMin(), 0);
        EXPECT_EQ(rootOf(index).extent().xMax(), 41);
        EXPECT_TRUE(index.isBuilt());
    }
}

TEST(RTreeSpatialIndexTest, InsertDescendsIntoTheLeastEnlargedChildAndRefreshesBounds)
{
    Shapes shapes;
    // Two distant clusters: boxes spanning x 0 to 4 and boxes spanning x 104 to 108.
    for (int i = 0; i < 8; ++i)
        shapes.add(GisExtent(i < 4 ? i : 100 + i, 0, (i < 4 ? i : 100 + i) + 1, 1));
    RTreeSpatialIndex index(4, RTreeBuildStrategy::SortAxis);
    index.build(shapes.list);
    ASSERT_EQ(treeShape(rootOf(index)).toStdString(), "[4,4]");

    // By area the right child grows from 4 to 17 * 2 = 34, while the left would grow from 4 to 121
    // * 2 = 242, so the right child takes the box.
    BoxShape* nearRight = shapes.add(GisExtent(120, 0, 121, 2));
    index.insert(nearRight);
    // The overfull right leaf becomes an inner node in its own place instead of giving the root a
    // third child, so branches can differ in depth.
    EXPECT_EQ(treeShape(rootOf(index)).toStdString(), "[4,[4,1]]");
    EXPECT_EQ(rootOf(index).childYMax()[1], 2) << "the parent's bound arrays see the grown child";
    EXPECT_EQ(rootOf(index).extent().yMax(), 2);
    EXPECT_EQ(brokenInvariants(rootOf(index)), 0);
    // This point lies above the old top of the right cluster at y 1. It is found only if the
    // bounds were refreshed on the path down from the root.
    EXPECT_EQ(asVector(index.search(GisExtent(120, 1.5, 120, 1.5))), std::vector<GisShape*> { nearRight });
}

TEST(RTreeSpatialIndexTest, ChooseBestChildPrefersLeastEnlargementThenLeastAreaThenTheFirst)
{
    auto nodeWith = [](const std::vector<GisExtent>& extents) {
        QList<RTreeNode> children;
        for (const GisExtent& e : extents) {
            RTreeNode child;
            // The extent is set before the child goes into the node, because setChildren fills the
            // node's bound arrays from the children's extents.
            child.setExtent(e);
            children.append(std::move(child));
        }
        RTreeNode node;
        node.setChildren(std::move(children));
        return node;
    };
    struct Case
    {
        const char* name;
        std::vector<GisExtent> children;
        GisExtent added;
        int expected;
    };
    // By area, the full tie grows each child from 4 to 16. In the fourth case the small box would
    // grow from 1 to 16 * 16 = 256, while the large one already contains the addition and grows by
    // nothing.
    const Case cases[] = {
        { "both contain it: the smaller area", { GisExtent(0, 0, 10, 10), GisExtent(0, 0, 2, 2) },
            GisExtent(1, 1, 1.5, 1.5), 1 },
        { "both contain it, equal areas: the first", { GisExtent(0, 0, 2, 2), GisExtent(-1, -1, 1, 1) },
            GisExtent(0.5, 0.5, 0.5, 0.5), 0 },
        { "full tie: the first", { GisExtent(0, 0, 2, 2), GisExtent(0, 0, 2, 2), GisExtent(0, 0, 2, 2) },
            GisExtent(3, 3, 4, 4), 0 },
        { "least enlargement beats a smaller area", { GisExtent(20, 20, 21, 21), GisExtent(0, 0, 10, 10) },
            GisExtent(5, 5, 6, 6), 1 },
        { "equal enlargement: the smaller area", { GisExtent(0, 0, 4, 1), GisExtent(0, 0, 2, 1) },
            GisExtent(0, 1, 1, 1), 1 },
    };
    for (const Case& c : cases) {
        RTreeNode node = nodeWith(c.children);
        const RTreeNode& chosen = RTreeSpatialIndex::chooseBestChild(node, c.added);
        // Compares addresses, since tied children can have equal extents and only their position
        // tells them apart.
        EXPECT_EQ(&chosen, &node.children()[c.expected]) << c.name;
    }
}

TEST(RTreeSpatialIndexTest, EmptyExtentIsStoredByInsertButNotByBuild)
{
    Shapes shapes;
    BoxShape* empty = shapes.add(GisExtent());
    BoxShape* box = shapes.add(GisExtent(0, 0, 1, 1));

    RTreeSpatialIndex inserted(4, RTreeBuildStrategy::SortAxis);
    // The empty shape occupies a leaf slot, yet no window matches it, not even the unbounded one.
    inserted.insert(empty);
    EXPECT_TRUE(inserted.isBuilt());
    EXPECT_EQ(rootOf(inserted).items().size(), 1);
    EXPECT_TRUE(inserted.search(kEverything).isEmpty());

    RTreeSpatialIndex built(4, RTreeBuildStrategy::SortAxis);
    built.build(shapes.list);
    // Two shapes went in and one item is stored: build filters out the empty extent.
    EXPECT_EQ(rootOf(built).items().size(), 1);
    EXPECT_EQ(asVector(built.search(kEverything)), std::vector<GisShape*> { box });
}

// Entries whose sort key is NaN (empty extents stored by insert, or infinite
// bounds of both signs) must not upset the sorts of a split or a build.
TEST(RTreeSpatialIndexTest, NaNSortKeysAreOrderedLast)
{
    for (RTreeBuildStrategy strategy : { RTreeBuildStrategy::SortAxis, RTreeBuildStrategy::Hilbert }) {
        for (int count : { 30, 6000 }) {
            Shapes shapes;
            std::mt19937 random { static_cast<unsigned>(count) };
            std::uniform_real_distribution<double> position(0, 100);
            for (int i = 0; i < count; ++i) {
                // One shape in five spans x from minus to plus infinity, whose centre is NaN, and
                // one in five is empty. A plain less-than treats NaN as equivalent to every key,
                // which breaks the strict weak ordering that standard sorts require.
                switch (i % 5) {
                case 0:
                    shapes.add(GisExtent(-kInf, position(random), kInf, position(random)));
                    break;
                case 1:
                    shapes.add(GisExtent());
                    break;
                default: {
                    const double x = position(random);
                    const double y = position(random);
                    shapes.add(GisExtent(x, y, x + 1, y + 1));
                }
                }
            }
            RTreeSpatialIndex built(4, strategy);
            built.build(shapes.list);
            // Inserts split leaves of five entries: a few hundred are plenty.
            RTreeSpatialIndex inserted(4, strategy);
            const QList<GisShape*> insertedShapes = shapes.list.mid(0, 300);
            for (GisShape* shape : insertedShapes)
                inserted.insert(shape);
            for (const GisExtent& query :
                { GisExtent(10, 10, 20, 20), GisExtent(50, 0, 50, 100), kEverything }) {
                // Brute-force answer to compare with. A multiset ignores result order but still
                // shows a shape reported twice or dropped.
                auto matching = [&query](const QList<GisShape*>& list) {
                    std::multiset<GisShape*> result;
                    for (GisShape* shape : list) {
                        if (shape->extent().intersects(query))
                            result.insert(shape);
                    }
                    return result;
                };
                const QList<GisShape*> fromBuilt = built.search(query);
                const QList<GisShape*> fromInserted = inserted.search(query);
                EXPECT_EQ(
                    std::multiset<GisShape*>(fromBuilt.begin(), fromBuilt.end()), matching(shapes.list));
                EXPECT_EQ(std::multiset<GisShape*>(fromInserted.begin(), fromInserted.end()),
                    matching(insertedShapes));
            }
            EXPECT_EQ(brokenInvariants(rootOf(inserted)), 0);
        }
    }
}

TEST(RTreeSpatialIndexTest, SearchShapeIdsFollowsSearch)
{
    Shapes shapes;
    std::mt19937 random(8);
    std::uniform_real_distribution<double> position(0, 100);
    for (int i = 0; i < 500; ++i) {
        const double x = position(random);
        const double y = position(random);
        shapes.add(GisExtent(x, y, x + 3, y + 3));
    }
    RTreeSpatialIndex index(8, RTreeBuildStrategy::Hilbert);
    index.build(shapes.list);
    // These thirty shapes are already in the index, so the two searches must also agree on how
    // repeated entries are reported and in what order.
    for (int i = 0; i < 30; ++i)
        index.insert(shapes.list[i * 7]);
    for (int q = 0; q < 50; ++q) {
        const double x = position(random);
        const double y = position(random);
        const GisExtent query(x, y, x + 20, y + 10);
        std::vector<int> expected;
        for (GisShape* shape : index.search(query))
            expected.push_back(shape->id());
        // The overload with an output list appends to it: the -1 must stay in front, and the
        // return value counts only the ids added by this call.
        QList<int> ids { -1 };
        EXPECT_EQ(index.searchShapeIds(query, ids), int(expected.size()));
        EXPECT_EQ(ids.front(), -1);
        EXPECT_EQ(std::vector<int>(ids.begin() + 1, ids.end()), expected);
        const QList<int> fresh = index.searchShapeIds(query);
        EXPECT_EQ(std::vector<int>(fresh.begin(), fresh.end()), expected);
    }
    QList<int> untouched { 7 };
    // A window with a NaN bound matches nothing and leaves the caller's list as it was; so does an
    // index that was never built.
    EXPECT_EQ(index.searchShapeIds(GisExtent(kNaN, 0, 1, 1), untouched), 0);
    EXPECT_EQ(untouched.size(), 1);
    RTreeSpatialIndex empty(8, RTreeBuildStrategy::Hilbert);
    EXPECT_EQ(empty.searchShapeIds(kEverything, untouched), 0);
}

// Sorted inserts deepen the tree by about one level per maxItemsPerNode
// entries; search, copy and destruction must cope.
TEST(RTreeSpatialIndexTest, TreeGrownBySortedInsertsStaysSearchable)
{
    Shapes shapes;
    for (int i = 0; i < 3000; ++i)
        shapes.add(GisExtent(i, i % 7, i + 0.5, i % 7 + 0.5));
    // Held by pointer so that the index can be destroyed in the middle of the test.
    auto index = std::make_unique<RTreeSpatialIndex>(4, RTreeBuildStrategy::SortAxis);
    for (GisShape* shape : shapes.list)
        index->insert(shape);

    int depth = 0;
    // Follows the last child because ascending x makes the newest entries split off at that end.
    // Each split leaves four entries behind, so 3000 inserts could give up to about 750 levels.
    for (const RTreeNode* node = &rootOf(*index); !node->isLeaf(); node = &node->children().back())
        ++depth;
    // A loose lower bound that proves the tree is really deep; on a shallow tree the checks below
    // would say little about depth.
    EXPECT_GT(depth, 200);
    EXPECT_EQ(brokenInvariants(rootOf(*index)), 0);

    for (double x : { 0.0, 1234.0, 2999.0 }) {
        const GisExtent query(x, 0, x + 10, 10);
        std::multiset<GisShape*> expected;
        for (GisShape* shape : shapes.list) {
            if (shape->extent().intersects(query))
                expected.insert(shape);
        }
        const QList<GisShape*> results = index->search(query);
        EXPECT_EQ(std::multiset<GisShape*>(results.begin(), results.end()), expected);
    }

    // A copy shares the subtree; both copies can go, in either order.
    RTreeNode copy = rootOf(*index);
    index.reset();
    EXPECT_EQ(brokenInvariants(copy), 0);
}

TEST(RTreeNodeTest, SetChildrenAndSetItemsReplaceEachOther)
{
    BoxShape a(GisExtent(0, 0, 1, 1));
    BoxShape b(GisExtent(2, 3, 4, 5));
    RTreeNode node;
    node.setItems({ SpatialIndexItem(&a, a.extent()), SpatialIndexItem(&b, b.extent()) });
    EXPECT_TRUE(node.isLeaf());
    // A leaf keeps its item bounds in one array per coordinate, in item order, so index 1 in each
    // array belongs to b. The node's own extent has to be set separately.
    EXPECT_EQ(node.itemXMax(), (QList<double> { 1, 4 }));
    EXPECT_EQ(node.itemYMin(), (QList<double> { 0, 3 }));
    EXPECT_TRUE(node.extent().isEmpty()) << "setItems leaves the extent alone";

    RTreeNode child;
    child.setExtent(GisExtent(-1, -2, 3, 4));
    node.setChildren({ child, RTreeNode() });
    EXPECT_FALSE(node.isLeaf());
    // A node holds either items or children. Switching kind must also clear the other kind's bound
    // arrays, or they would no longer line up with the content.
    EXPECT_TRUE(node.items().isEmpty());
    EXPECT_TRUE(node.itemXMin().isEmpty());
    ASSERT_EQ(node.childXMin().size(), 2);
    EXPECT_EQ(node.childXMin()[0], -1);
    EXPECT_EQ(node.childYMax()[0], 4);
    // A default node has an empty extent, stored as NaN bounds. NaN is not equal to itself, so the
    // check needs isnan rather than EXPECT_EQ.
    EXPECT_TRUE(std::isnan(node.childXMin()[1]));

    node.setItems({ SpatialIndexItem(&a, a.extent()) });
    EXPECT_TRUE(node.isLeaf());
    EXPECT_TRUE(node.childXMin().isEmpty());
    EXPECT_EQ(node.items().size(), 1);
}

TEST(RTreeNodeTest, MoveAssignmentFromOwnDescendant)
{
    BoxShape a(GisExtent(0, 0, 1, 1));
    RTreeNode leaf;
    leaf.setExtent(a.extent());
    leaf.setItems({ SpatialIndexItem(&a, a.extent()) });
    RTreeNode inner;
    inner.setChildren({ leaf });
    RTreeNode root;
    root.setChildren({ inner, leaf });

    // The source lives inside the target's own child list. An assignment that released the old
    // children before taking over the source's content would read a destroyed node.
    root = std::move(root.children()[0]);
    // The old root had two children and inner has one, so a size of 1 shows that the content was
    // replaced.
    ASSERT_EQ(root.children().size(), 1);
    EXPECT_EQ(root.children()[0].items().size(), 1);
    EXPECT_EQ(root.children()[0].items()[0].shape(), &a);
}

} // namespace
