/*
 * Checks a spatial index of label boxes against plain expectations. One test inserts thousands of
 * random boxes and compares each query with a scan over all of them. The others pin down small
 * cases: edges that only touch, degenerate boxes, repeated entries, the order in which a split
 * leaf is searched, and the static area and union helpers. The predicate at the top has to keep
 * the same notion of a storable box as the index, since the expected sizes and matches are worked
 * out from it.
 */
#include "viewer/labeling/LabelCollisionIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using Quillmere::Viewer::Labeling::LabelCollisionIndex;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A box the index stores and matches: finite, with positive width and
// height.
bool positive(const QRectF& r)
{
    // The finite tests are not covered by the size tests: a NaN size already fails "> 0", but an
    // infinite size passes it, and a NaN or infinite position would not show up in the size at
    // all.
    return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) && std::isfinite(r.height())
        && r.width() > 0 && r.height() > 0;
}

// Random screen boxes with a share of degenerate ones (zero, negative or
// NaN sizes) and of exact repeats, which the index must neither store nor
// match with.
std::vector<QRectF> randomRects(std::mt19937& random, int count)
{
    std::uniform_real_distribution<double> position(-50.0, 1000.0);
    std::uniform_real_distribution<double> size(0.5, 60.0);
    std::uniform_int_distribution<int> kind(0, 19);
    std::vector<QRectF> rects;
    for (int i = 0; i < count; ++i) {
        QRectF r(position(random), position(random), size(random), size(random));
        // Kinds 0 to 5 out of 20 are special, so about 30 percent of the boxes are odd and the
        // rest stay ordinary.
        switch (kind(random)) {
        case 0:
            r.setWidth(0.0);
            break;
        case 1:
            r.setHeight(-r.height());
            break;
        case 2:
            r.setWidth(nan);
            break;
        case 3:
            // The box is rebuilt rather than moved with setX, which keeps the right edge in place
            // and would turn the width into NaN too. Here only the position is bad.
            r = QRectF(nan, r.y(), r.width(), r.height());
            break;
        case 4:
            if (!rects.empty()) {
                r = rects[random() % rects.size()];
            }
            break;
        case 5:
            // Whole-pixel boxes, so that edges meet exactly.
            r = QRectF(std::round(r.x()), std::round(r.y()), std::ceil(r.width()), std::ceil(r.height()));
            break;
        default:
            break;
        }
        rects.push_back(r);
    }
    return rects;
}

TEST(LabelCollisionIndexTest, AgreesWithAnAllPairsScan)
{
    std::mt19937 random(20261215);
    const std::vector<QRectF> stored = randomRects(random, 4000);
    LabelCollisionIndex index;
    int expectedSize = 0;
    for (size_t i = 0; i < stored.size(); ++i) {
        // Repeated identifiers are allowed; every fifth entry shares one.
        index.insert(stored[i], i % 5 == 0 ? -7 : static_cast<int>(i));
        expectedSize += positive(stored[i]) ? 1 : 0;
    }
    EXPECT_EQ(index.size(), expectedSize);

    std::vector<QRectF> queries = randomRects(random, 1500);
    // Queries that meet stored boxes exactly along an edge or at a corner.
    for (size_t i = 0; i < 300; ++i) {
        // For a stored box at (10, 20) of size 30 x 40 these are a query at (40, 20) along its
        // right edge, one at (5, 60) that meets only its bottom left corner, and the box itself.
        const QRectF& r = stored[i];
        queries.push_back(QRectF(r.right(), r.top(), 5, r.height()));
        queries.push_back(QRectF(r.left() - 5, r.bottom(), 5, 5));
        queries.push_back(r);
    }
    queries.push_back(QRectF(-1e9, -1e9, 2e9, 2e9));

    for (const QRectF& query : queries) {
        std::vector<int> expected;
        // A degenerate query must find nothing. The guard is needed because QRectF::intersects
        // treats a negative width or height as a box drawn backwards and could report an overlap.
        if (positive(query)) {
            for (size_t i = 0; i < stored.size(); ++i) {
                if (positive(stored[i]) && stored[i].intersects(query)) {
                    expected.push_back(i % 5 == 0 ? -7 : static_cast<int>(i));
                }
            }
        }
        const QList<int> found = index.search(query);
        std::vector<int> actual(found.begin(), found.end());
        // The search order depends on the shape of the tree, so both sides are sorted. Duplicates
        // stay in, which means that the shared identifier -7 has to turn up the right number of
        // times.
        std::sort(expected.begin(), expected.end());
        std::sort(actual.begin(), actual.end());
        ASSERT_EQ(actual, expected) << query.x() << "," << query.y() << " " << query.width() << "x"
                                    << query.height();
        ASSERT_EQ(index.intersects(query), !expected.empty());
    }

    // Taken before clear(), so that the last two checks show the copy does not share its contents
    // with the original.
    const LabelCollisionIndex copy = index;
    index.clear();
    EXPECT_TRUE(index.isEmpty());
    EXPECT_EQ(index.size(), 0);
    EXPECT_TRUE(index.search(QRectF(-1e9, -1e9, 2e9, 2e9)).isEmpty());
    EXPECT_FALSE(index.intersects(QRectF(-1e9, -1e9, 2e9, 2e9)));
    EXPECT_EQ(copy.size(), expectedSize) << "a copy keeps its own tree";
    EXPECT_EQ(copy.search(QRectF(-1e9, -1e9, 2e9, 2e9)).size(), expectedSize);
}

TEST(LabelCollisionIndexTest, TouchingDegenerateAndRepeatedEntries)
{
    LabelCollisionIndex index;
    EXPECT_TRUE(index.search(QRectF(0, 0, 10, 10)).isEmpty());
    EXPECT_FALSE(index.intersects(QRectF(0, 0, 10, 10)));

    index.insert(QRectF(0, 0, 10, 10), 1);
    index.insert(QRectF(0, 0, 10, 10), 1);
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Neither storing nor querying accepts these. The queries run while two real boxes are in the
    // index, so an empty answer comes from the query's own shape and not from an empty tree.
    for (const QRectF& degenerate : { QRectF(0, 0, 0, 10), QRectF(0, 0, 10, -3), QRectF(0, 0, nan, 10),
             QRectF(nan, nan, 10, 10), QRectF(-inf, 0, inf, 10), QRectF(0, 0, 10, inf) }) {
        index.insert(degenerate, 9);
        EXPECT_FALSE(index.intersects(degenerate));
        EXPECT_TRUE(index.search(degenerate).isEmpty());
    }
    EXPECT_EQ(index.size(), 2);
    EXPECT_EQ(index.search(QRectF(2, 2, 1, 1)), QList<int>({ 1, 1 }));

    // Right, left and bottom edges, then two opposite corners: shared borders have no common area
    // and do not count as an overlap.
    const QRectF touching[] = { QRectF(10, 0, 5, 10), QRectF(-5, 0, 5, 10), QRectF(0, 10, 10, 5),
        QRectF(10, 10, 5, 5), QRectF(-5, -5, 5, 5) };
    for (const QRectF& q : touching) {
        EXPECT_FALSE(index.intersects(q)) << q.x() << "," << q.y();
    }
    EXPECT_TRUE(index.intersects(QRectF(9.999, 0, 5, 10)));
    // A query of negative width is degenerate, not normalized: it would
    // overlap the stored box if it were.
    EXPECT_FALSE(index.intersects(QRectF(15, 0, -10, 10)));
    EXPECT_TRUE(index.search(QRectF(15, 0, -10, 10)).isEmpty());
}

TEST(LabelCollisionIndexTest, LeafSplitsAtTheMedianOfCentresAlongTheLongerSide)
{
    // Boxes inserted right to left, one per column, so the search order
    // shows whether the root split: a leaf returns entries in insertion
    // order, a split root returns its left child (the lower centres) first.
    const struct
    {
        const char* name;
        bool tall;
    } layouts[] = { { "wide", false }, { "tall", true } };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        LabelCollisionIndex index;
        // The boxes are 10 long and 20 apart, so none touch: entry 0 lies at 1000, entry 16 at
        // 680.
        auto rectAt = [&](int i) {
            const double along = 1000.0 - 20.0 * i;
            return layout.tall ? QRectF(0, along, 10, 10) : QRectF(along, 0, 10, 10);
        };
        const QRectF everything(-1e6, -1e6, 2e6, 2e6);
        for (int i = 0; i < 16; ++i) {
            index.insert(rectAt(i), i);
        }
        QList<int> leafOrder;
        for (int i = 0; i < 16; ++i) {
            leafOrder.append(i);
        }
        EXPECT_EQ(index.search(everything), leafOrder);

        index.insert(rectAt(16), 16);
        // The whole order is reversed, not just the two halves swapped, so the entries within each
        // half must also come out by rising centre.
        QList<int> splitOrder;
        for (int i = 16; i >= 0; --i) {
            splitOrder.append(i);
        }
        EXPECT_EQ(index.search(everything), splitOrder);
        EXPECT_EQ(index.size(), 17);
    }
}

TEST(LabelCollisionIndexTest, StaticHelpers)
{
    EXPECT_EQ(LabelCollisionIndex::area(QRectF(0, 0, 3, 4)), 12.0);
    // A negative size counts as no area here, while unitedBounds below turns (5, 5, -1, -1) into
    // (4, 4, 1, 1) and leaves out a box of zero width.
    EXPECT_EQ(LabelCollisionIndex::area(QRectF(3, 4, -3, -4)), 0.0);
    EXPECT_EQ(LabelCollisionIndex::area(QRectF(0, 0, nan, 4)), 0.0);
    EXPECT_EQ(LabelCollisionIndex::unitedBounds(QRectF(0, 0, 1, 1), QRectF(4, 4, 1, 1)), QRectF(0, 0, 5, 5));
    EXPECT_EQ(LabelCollisionIndex::unitedBounds(QRectF(0, 0, 0, 1), QRectF(5, 5, -1, -1)), QRectF(4, 4, 1, 1));
    EXPECT_EQ(LabelCollisionIndex::unitedBounds(QRectF(1, 1, 2, 2), QRectF(0, 0, 0, 9)), QRectF(1, 1, 2, 2));
    // The union is 4 x 2 = 8 and the first box covers 4, so taking in the second one adds 4.
    EXPECT_EQ(LabelCollisionIndex::enlargement(QRectF(0, 0, 2, 2), QRectF(2, 0, 2, 2)), 4.0);
}

} // namespace
