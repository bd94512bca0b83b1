/*
 * Checks the ring helpers behind editing in three ways. Worked rings go through prepareEditRing
 * and are compared with the outcome and the stored ring, one point set is compared with its exact
 * hull, and thousands of random rings compare hasSelfIntersection with an independent check of
 * every edge pair. That check uses integer arithmetic, so its rings must have whole coordinates.
 */
#include "viewer/GisViewerEditGeometry.h"

#include <gtest/gtest.h>

#include <random>

using Quillmere::Core::Shapes::GisShapePoint;
namespace EditGeometry = Quillmere::Viewer::EditGeometry;
using EditGeometry::RingCheck;

namespace {

// Keeps the points as listed and adds no closing point, so each case spells out whether its ring
// is open or closed.
QList<GisShapePoint> ring(std::initializer_list<std::pair<double, double>> points)
{
    QList<GisShapePoint> result;
    for (const auto& [x, y] : points)
        result.append(GisShapePoint(x, y));
    return result;
}

// Start vertex and direction count too: a rotated or reversed ring fails. The size assertion
// leaves only this helper, which keeps the loop within both lists while the calling test goes on.
void expectRing(const QList<GisShapePoint>& actual, const QList<GisShapePoint>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (qsizetype i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual.at(i).x(), expected.at(i).x()) << "vertex " << i;
        EXPECT_EQ(actual.at(i).y(), expected.at(i).y()) << "vertex " << i;
    }
}

// Exact tests on whole coordinates: the sign of the cross product, and
// whether two closed segments share a point (touching and overlapping
// included), the way a textbook states it.
long long orientation(const GisShapePoint& a, const GisShapePoint& b, const GisShapePoint& c)
{
    // The casts drop fractions, hence whole coordinates only. For (0,0), (2,0), (0,1) this is 2 *
    // 1 - 0 * 0 = 2, a left turn, returned as 1.
    const long long v = (static_cast<long long>(b.x()) - static_cast<long long>(a.x()))
            * (static_cast<long long>(c.y()) - static_cast<long long>(a.y()))
        - (static_cast<long long>(b.y()) - static_cast<long long>(a.y()))
            * (static_cast<long long>(c.x()) - static_cast<long long>(a.x()));
    return (v > 0) - (v < 0);
}

// Only a bounding box test, so the caller must first know that p is collinear with a and b: (1,0)
// passes for (0,0)-(2,2) without lying on it.
bool onSegment(const GisShapePoint& p, const GisShapePoint& a, const GisShapePoint& b)
{
    return std::min(a.x(), b.x()) <= p.x() && p.x() <= std::max(a.x(), b.x())
        && std::min(a.y(), b.y()) <= p.y() && p.y() <= std::max(a.y(), b.y());
}

bool segmentsShareAPoint(
    const GisShapePoint& a, const GisShapePoint& b, const GisShapePoint& c, const GisShapePoint& d)
{
    const long long o1 = orientation(a, b, c), o2 = orientation(a, b, d);
    const long long o3 = orientation(c, d, a), o4 = orientation(c, d, b);
    // A proper crossing has each segment's ends strictly on opposite sides of the other. Any zero
    // means an end lies on the other's line, which the box tests below decide.
    if (o1 != o2 && o3 != o4 && o1 != 0 && o2 != 0 && o3 != 0 && o4 != 0)
        return true;
    return (o1 == 0 && onSegment(c, a, b)) || (o2 == 0 && onSegment(d, a, b))
        || (o3 == 0 && onSegment(a, c, d)) || (o4 == 0 && onSegment(b, c, d));
}

// Every pair of edges that are not neighbours along the ring.
bool bruteForceSelfIntersection(const QList<GisShapePoint>& r)
{
    const qsizetype n = r.size();
    for (qsizetype i = 0; i < n; ++i)
        for (qsizetype j = i + 1; j < n; ++j) {
            // Neighbours always share a vertex and would report every ring. Edge n - 1 runs back
            // to vertex 0, so it neighbours edge 0; with n = 4 only the pairs 0-2 and 1-3 are
            // tested.
            const bool neighbours = j == i + 1 || (i == 0 && j == n - 1);
            if (!neighbours && segmentsShareAPoint(r.at(i), r.at((i + 1) % n), r.at(j), r.at((j + 1) % n)))
                return true;
        }
    return false;
}

} // namespace

TEST(EditGeometry, WorkedRingsGiveTheirOutcome)
{
    struct Case
    {
        const char* name;
        QList<GisShapePoint> input;
        RingCheck check;
        // Compared only when check is Ok, as is stored.
        bool repaired;
        QList<GisShapePoint> stored;
    };
    const QList<GisShapePoint> square = ring({ { 0, 0 }, { 4, 0 }, { 4, 4 }, { 0, 4 }, { 0, 0 } });
    // The first two rings both cross themselves, but their shoelace sums differ: -4 + 2 = -2 for
    // the first, -1 + 1 = 0 for the bow tie, which is refused although its hull would have an
    // area.
    const Case cases[] = {
        { "crossing ring is replaced by its hull", ring({ { 0, 0 }, { 2, 2 }, { 2, 0 }, { 0, 1 } }),
            RingCheck::Ok, true, ring({ { 0, 0 }, { 2, 0 }, { 2, 2 }, { 0, 1 }, { 0, 0 } }) },
        { "bow tie has no area", ring({ { 0, 0 }, { 1, 1 }, { 1, 0 }, { 0, 1 } }), RingCheck::ZeroArea, false,
            {} },
        { "collinear points have no area", ring({ { 0, 0 }, { 1, 1 }, { 2, 2 } }), RingCheck::ZeroArea, false,
            {} },
        { "open square is closed once", ring({ { 0, 0 }, { 4, 0 }, { 4, 4 }, { 0, 4 } }), RingCheck::Ok,
            false, square },
        { "closed square stays closed once", square, RingCheck::Ok, false, square },
        { "closing within 1e-9 counts as closed",
            ring({ { 0, 0 }, { 4, 0 }, { 4, 4 }, { 0, 4 }, { 5e-10, -5e-10 } }), RingCheck::Ok, false,
            square },
        { "three points of which two repeat", ring({ { 0, 0 }, { 1, 0 }, { 0, 0 } }),
            RingCheck::TooFewDistinct, false, {} },
        { "a triangle never crosses itself", ring({ { 0, 0 }, { 3, 0 }, { 0, 3 } }), RingCheck::Ok, false,
            ring({ { 0, 0 }, { 3, 0 }, { 0, 3 }, { 0, 0 } }) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<GisShapePoint> r = c.input;
        // Starts as the wrong answer, so a call that never writes the flag fails.
        bool repaired = !c.repaired;
        EXPECT_EQ(EditGeometry::prepareEditRing(r, &repaired), c.check);
        if (c.check != RingCheck::Ok) {
            // A refused ring must come back unchanged.
            expectRing(r, c.input);
            continue;
        }
        EXPECT_EQ(repaired, c.repaired);
        expectRing(r, c.stored);
    }
}

TEST(EditGeometry, HullRunsCounterClockwiseWithoutCollinearVertices)
{
    // A square with a point in the middle of each side and one inside.
    const QList<GisShapePoint> points = ring({ { 2, 2 }, { 0, 0 }, { 2, 0 }, { 4, 0 }, { 4, 2 }, { 4, 4 },
        { 2, 4 }, { 0, 4 }, { 0, 2 }, { 4, 0 } });
    // The hull comes back open and starts at (0,0), though the input starts inside the square and
    // holds (4,0) twice.
    expectRing(EditGeometry::convexHullForEditRing(points), ring({ { 0, 0 }, { 4, 0 }, { 4, 4 }, { 0, 4 } }));
}

TEST(EditGeometry, CrossingTestAgreesWithBruteForceOnRandomRings)
{
    std::mt19937 random(20261215);
    // A grid this small makes touching, overlapping and revisited vertices frequent.
    std::uniform_int_distribution<int> coordinate(0, 12);
    // Four is the smallest size with edges that are not neighbours.
    std::uniform_int_distribution<int> size(4, 12);
    int crossing = 0;
    for (int round = 0; round < 4000; ++round) {
        QList<GisShapePoint> r;
        const int n = size(random);
        while (r.size() < n) {
            const GisShapePoint p(coordinate(random), coordinate(random));
            // The ring the test is given is open and has no repeated
            // neighbours, as after cleaning.
            if (!r.isEmpty() && (EditGeometry::sameVertex(r.constLast(), p)))
                continue;
            r.append(p);
        }
        // The last and first vertices are neighbours too, which the loop above does not compare.
        if (EditGeometry::sameVertex(r.constFirst(), r.constLast()))
            continue;
        const bool expected = bruteForceSelfIntersection(r);
        crossing += expected ? 1 : 0;
        ASSERT_EQ(EditGeometry::hasSelfIntersection(r), expected) << "round " << round;
    }
    // Both answers were exercised.
    EXPECT_GT(crossing, 100);
    EXPECT_LT(crossing, 3990);
}
