/*
 * Checks RoutingNodeIndex by handing the same graph and query to the index and to a slower
 * reference, then comparing the answers without tolerance. Fixed or seeded random points become a
 * RoutingGraph, and build() fills the index from it before any query. A full scan over the nodes
 * is the reference for large layouts, a plain walk over grid rings the one for small grids.
 * Hand-worked cases pin down inclusive bounds, ties by id and non-finite input. The last test runs
 * its queries in a child process, so that an endless search ends as a failure.
 */
#include "core/routing/RoutingNodeIndex.h"

#include "NcRoadNetwork.h"
#include "core/routing/RoutingGraph.h"

#include <QHash>
#include <QList>
#include <QString>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <unistd.h>

namespace {

using Quillmere::Core::Routing::RoutingGraph;
using Quillmere::Core::Routing::RoutingNearestNodeResult;
using Quillmere::Core::Routing::RoutingNode;
using Quillmere::Core::Routing::RoutingNodeIndex;
using Quillmere::Core::Routing::RoutingPoint;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Ids run upwards from firstId in list order, so tests can tell a node's id from its place:
// firstId 100 gives 100, 101 and so on. Equal points still get separate ids.
RoutingGraph graphOf(const QList<RoutingPoint>& points, int firstId = 0)
{
    RoutingGraph graph;
    for (int i = 0; i < points.size(); ++i) {
        RoutingNode node;
        node.id = firstId + i;
        node.location = points.at(i);
        graph.addNode(node);
    }
    return graph;
}

// The smallest (distance, id) within the bound, over every node of the graph.
RoutingNearestNodeResult bruteNearest(
    const RoutingGraph& graph, const RoutingPoint& point, double maxDistance)
{
    RoutingNearestNodeResult best;
    // NaN means no bound, the same reading the index is held to in NearestNodeBoundsAndTies.
    const double bound = std::isnan(maxDistance) ? kInf : maxDistance;
    for (const RoutingNode& node : graph.nodes()) {
        const double d = point.distanceTo(node.location);
        // Only a strictly greater distance is dropped, so a node exactly on the bound counts.
        // Locations must be finite here: a NaN distance is not greater than the bound and would be
        // taken as the first candidate.
        if (d > bound)
            continue;
        if (!best.found() || d < best.distance || (d == best.distance && node.id < best.nodeId))
            best = RoutingNearestNodeResult { node.id, node.location, d };
    }
    return best;
}

// A negative or NaN radius matches nothing, since the comparison is then false. The ids are sorted
// because the index returns them in ascending order and the lists are compared element by element.
QList<int> bruteRadius(const RoutingGraph& graph, const RoutingPoint& point, double radius)
{
    QList<int> ids;
    for (const RoutingNode& node : graph.nodes()) {
        if (point.distanceTo(node.location) <= radius)
            ids.append(node.id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The grid search written out literally: every ring of cells around the query
// cell, each cell looked up by its text key, up to the ring that reaches the
// farthest occupied cell. Only usable on small grids; it is the yardstick for
// the index's own walk, which skips the empty rings and cells.
class LiteralRingWalk
{
public:
    LiteralRingWalk(const RoutingGraph& graph, double cellSize)
        : m_size(cellSize)
    {
        // The first node sets the box outright. Starting from the zero fields instead would pull
        // cell 0 into it: nodes in cells 5 to 8 would give a minimum of 0.
        bool first = true;
        for (const RoutingNode& node : graph.nodes()) {
            const qint64 cx = cell(node.location.x);
            const qint64 cy = cell(node.location.y);
            m_nodes.append(node);
            m_cells[key(cx, cy)].append(int(m_nodes.size() - 1));
            m_minX = first ? cx : std::min(m_minX, cx);
            m_maxX = first ? cx : std::max(m_maxX, cx);
            m_minY = first ? cy : std::min(m_minY, cy);
            m_maxY = first ? cy : std::max(m_maxY, cy);
            first = false;
        }
    }

    // Walks outwards from the query's cell. A finite bound fixes the number of rings in advance;
    // an infinite or NaN one runs until the best hit cannot be improved or the occupied box is
    // used up.
    RoutingNearestNodeResult nearest(const RoutingPoint& point, double maxDistance) const
    {
        RoutingNearestNodeResult result;
        const qint64 cx = cell(point.x);
        const qint64 cy = cell(point.y);
        const bool bounded = std::isfinite(maxDistance);
        // Two points d apart differ by at most ceil(d / size) cells along each axis, so these
        // rings hold every node within the bound. A bound of 0.35 with cells of 0.1 needs 4 rings.
        const qint64 limit = bounded ? qint64(std::ceil(maxDistance / m_size)) : maximumRing(cx, cy);
        double best = bounded ? maxDistance : kInf;
        for (qint64 r = 0; r <= limit; ++r) {
            forRing(cx, cy, r, [&](int position) {
                const RoutingNode& node = m_nodes.at(position);
                const double d = point.distanceTo(node.location);
                if (d > best)
                    return;
                // A distance equal to best is either the first hit lying right on the bound or a
                // tie. With bound 0.5 and nodes 5 and 2 both at 0.5, node 5 is taken because
                // nothing was found yet, then node 2 replaces it for its smaller id.
                if (d != best || !result.found() || node.id < result.nodeId) {
                    result = RoutingNearestNodeResult { node.id, node.location, d };
                    best = d;
                }
            });
            // The query may sit at the edge of its cell, so cells beyond ring r are only known to
            // be r cell widths away. A hit closer than that can be neither beaten nor tied; at
            // equality the walk goes on for another ring.
            if (!bounded && result.found() && result.distance < double(r) * m_size)
                break;
        }
        return result;
    }

    // Looks up the full square of cells around the query, (2r + 1) squared of them: radius 1.2
    // with cells of 0.1 means 625 lookups. The radius must be finite, because the ring count is
    // converted to an integer.
    QList<int> radius(const RoutingPoint& point, double radius) const
    {
        QList<int> ids;
        const qint64 cx = cell(point.x);
        const qint64 cy = cell(point.y);
        const qint64 r = qint64(std::ceil(radius / m_size));
        for (qint64 y = cy - r; y <= cy + r; ++y) {
            for (qint64 x = cx - r; x <= cx + r; ++x) {
                // value() gives an empty list for a missing key, so unoccupied cells add nothing
                // and the const map stays unchanged.
                for (const int position : m_cells.value(key(x, y))) {
                    if (point.distanceTo(m_nodes.at(position).location) <= radius)
                        ids.append(m_nodes.at(position).id);
                }
            }
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    }

private:
    // Floor, not truncation: -0.5 and 0.5 belong to cells -1 and 0 at size 1. Truncation would
    // make cell 0 twice as wide and upset the ring distances.
    qint64 cell(double v) const { return qint64(std::floor(v / m_size)); }
    static QString key(qint64 x, qint64 y) { return QStringLiteral("%1:%2").arg(x).arg(y); }
    // The larger axis distance to the far sides of the occupied box, plus one. For a box of x 0 to
    // 10 and y 0, cell (5, -3) gives max(5, 5, 3, 3) + 1 = 6.
    qint64 maximumRing(qint64 cx, qint64 cy) const
    {
        return std::max({ std::abs(cx - m_minX), std::abs(cx - m_maxX), std::abs(cy - m_minY),
                   std::abs(cy - m_maxY) })
            + 1;
    }

    // Visits each cell of the square ring once: the two full rows with the corners, then the side
    // columns without them. Ring 1 is 3 + 3 + 1 + 1 = 8 cells.
    template <typename Visit>
    void forRing(qint64 cx, qint64 cy, qint64 r, Visit visit) const
    {
        auto visitCell = [&](qint64 x, qint64 y) {
            for (const int position : m_cells.value(key(x, y)))
                visit(position);
        };
        // Without this case both row visits would hit the centre cell, handing over its nodes
        // twice.
        if (r == 0) {
            visitCell(cx, cy);
            return;
        }
        for (qint64 x = cx - r; x <= cx + r; ++x) {
            visitCell(x, cy - r);
            visitCell(x, cy + r);
        }
        for (qint64 y = cy - r + 1; y <= cy + r - 1; ++y) {
            visitCell(cx - r, y);
            visitCell(cx + r, y);
        }
    }

    double m_size;
    QList<RoutingNode> m_nodes;
    // The lists hold positions in m_nodes, not node ids.
    QHash<QString, QList<int>> m_cells;
    qint64 m_minX = 0;
    qint64 m_maxX = 0;
    qint64 m_minY = 0;
    qint64 m_maxY = 0;
};

// The checks are non-fatal, so a mismatch reports id, point and distance together. Distances must
// be equal, not merely close.
void expectSameNearest(const RoutingNearestNodeResult& actual, const RoutingNearestNodeResult& expected)
{
    EXPECT_EQ(actual.nodeId, expected.nodeId);
    EXPECT_EQ(actual.point, expected.point);
    EXPECT_EQ(actual.distance, expected.distance);
}

// One index is built again and again, so each build has to replace the former state entirely: the
// count must stay at 2 through the repeated builds below.
TEST(RoutingNodeIndexTest, CellSizeChoiceAndCells)
{
    RoutingNodeIndex index;
    EXPECT_FALSE(index.isBuilt());
    EXPECT_EQ(index.cellSize(), 1);

    // An empty graph still counts as built, but the requested size of 5 is not kept.
    index.build(RoutingGraph(), 5);
    EXPECT_TRUE(index.isBuilt());
    EXPECT_EQ(index.nodeCount(), 0);
    EXPECT_EQ(index.cellSize(), 1);
    EXPECT_FALSE(index.nearestNode(RoutingPoint { 0, 0 }, kInf).found());
    EXPECT_TRUE(index.nodesInRadius(RoutingPoint { 0, 0 }, kInf).isEmpty());

    const RoutingGraph pair = graphOf({ { 0, 0 }, { 10, 0 } });
    // The expected size is the extent of 10 divided by the square root of the two nodes.
    EXPECT_DOUBLE_EQ(RoutingNodeIndex::chooseCellSize(pair), 10 / std::sqrt(2.0));
    // A single point, or several at one place, has no extent to divide, so the size is 1.
    EXPECT_EQ(RoutingNodeIndex::chooseCellSize(graphOf({ { 3, 4 } })), 1);
    EXPECT_EQ(RoutingNodeIndex::chooseCellSize(graphOf({ { 3, 4 }, { 3, 4 }, { 3, 4 } })), 1);
    // 1e-12 / sqrt(4) would be 5e-13; the expected 1e-9 is the lower limit.
    EXPECT_EQ(
        RoutingNodeIndex::chooseCellSize(graphOf({ { 0, 0 }, { 1e-12, 0 }, { 0, 0 }, { 0, 0 } })), 1e-9);
    EXPECT_EQ(RoutingNodeIndex::chooseCellSize(RoutingGraph()), 1);

    // Zero, negative and NaN requests fall back to the automatic size, while infinity gives 1.
    const struct
    {
        double requested;
        double used;
    } sizes[] = { { 2, 2 }, { 0, 10 / std::sqrt(2.0) }, { -3, 10 / std::sqrt(2.0) },
        { kNaN, 10 / std::sqrt(2.0) }, { kInf, 1 } };
    for (const auto& size : sizes) {
        index.build(pair, size.requested);
        EXPECT_DOUBLE_EQ(index.cellSize(), size.used) << size.requested;
        EXPECT_EQ(index.nodeCount(), 2);
    }

    index.build(pair, 1);
    EXPECT_EQ(index.cellX(-0.5), -1);
    EXPECT_EQ(index.cellX(0.5), 0);
    EXPECT_EQ(index.cellY(-1), -1);
    // NaN maps to cell 0 and huge values stop at 2^61 either way. The difference of two such cells
    // is at most 2^62, which still fits a qint64.
    EXPECT_EQ(index.cellX(kNaN), 0);
    EXPECT_EQ(index.cellX(1e300), qint64(1) << 61);
    EXPECT_EQ(index.cellX(-kInf), -(qint64(1) << 61));
    EXPECT_EQ(RoutingNodeIndex::cellKey(-1, 20), QStringLiteral("-1:20"));
    // At size 1 the pair occupies cells 0 and 10 in x. From (0, 0) the farthest is 10 away, plus
    // one gives 11. An extreme cell number must saturate at INT_MAX instead of wrapping.
    EXPECT_EQ(index.maximumRingFrom(0, 0), 11);
    EXPECT_EQ(index.maximumRingFrom(5, -3), 6);
    EXPECT_EQ(index.maximumRingFrom(std::numeric_limits<qint64>::max(), 0), INT_MAX);

    index.clear();
    EXPECT_FALSE(index.isBuilt());
    EXPECT_EQ(index.nodeCount(), 0);
    EXPECT_EQ(index.cellSize(), 1);
    EXPECT_EQ(index.maximumRingFrom(0, 0), 1);
}

TEST(RoutingNodeIndexTest, NearestNodeBoundsAndTies)
{
    RoutingNodeIndex index;
    index.build(graphOf({ { 5, 0 } }), 1);
    EXPECT_FALSE(index.nearestNode(RoutingPoint { 0, 0 }, -1).found());
    EXPECT_FALSE(index.nearestNode(RoutingPoint { 0, 0 }, 4.999).found());
    const RoutingNearestNodeResult atLimit = index.nearestNode(RoutingPoint { 0, 0 }, 5);
    EXPECT_EQ(atLimit.nodeId, 0);
    EXPECT_EQ(atLimit.distance, 5);
    EXPECT_EQ(atLimit.point, (RoutingPoint { 5, 0 }));
    // A bound of zero is valid and matches only a node at the very same place.
    EXPECT_EQ(index.nearestNode(RoutingPoint { 5, 0 }, 0).nodeId, 0);
    EXPECT_FALSE(index.nearestNode(RoutingPoint { 5, 0.1 }, 0).found());
    // NaN differs by role: in the query point it finds nothing, as the bound it means unbounded.
    EXPECT_FALSE(index.nearestNode(RoutingPoint { kNaN, 0 }, kInf).found());
    EXPECT_EQ(index.nearestNode(RoutingPoint { -3e9, 7e12 }, kNaN).nodeId, 0);

    // Two nodes at the same distance: the smaller id wins, whether its cell is
    // visited first (ring 0) or last (ring 1).
    for (const bool smallerInOwnCell : { true, false }) {
        RoutingGraph graph;
        RoutingNode own;
        own.id = smallerInOwnCell ? 2 : 5;
        // The query at (0.5, 0.5) is 0.5 from both nodes, and x = 1.0 floors into the neighbouring
        // cell. A search that stopped after ring 0 would return id 5 when the smaller id lies next
        // door.
        own.location = RoutingPoint { 0.0, 0.5 };
        RoutingNode next;
        next.id = smallerInOwnCell ? 5 : 2;
        next.location = RoutingPoint { 1.0, 0.5 };
        graph.addNode(own);
        graph.addNode(next);
        index.build(graph, 1);
        // Infinity leaves the end of the search to the stopping test, while 0.5 puts both nodes
        // exactly on the bound.
        for (const double maxDistance : { kInf, 0.5, 3.0 }) {
            const RoutingNearestNodeResult result = index.nearestNode(RoutingPoint { 0.5, 0.5 }, maxDistance);
            EXPECT_EQ(result.nodeId, 2) << smallerInOwnCell << " " << maxDistance;
            EXPECT_EQ(result.distance, 0.5);
        }
    }
}

TEST(RoutingNodeIndexTest, RadiusIncludesItsBoundAndSortsIds)
{
    RoutingGraph graph;
    // Nodes 9 and 4 are 3-4-5 triangles and node 2 lies on the axis, all exactly 5 from the
    // origin, with node 1 just outside. They are added out of id order so that the sorting shows.
    const struct
    {
        int id;
        RoutingPoint at;
    } nodes[]
        = { { 9, { 3, 4 } }, { 4, { -3, -4 } }, { 7, { 0, 0 } }, { 1, { 5.0001, 0 } }, { 2, { 0, -5 } } };
    for (const auto& n : nodes) {
        RoutingNode node;
        node.id = n.id;
        node.location = n.at;
        graph.addNode(node);
    }
    RoutingNodeIndex index;
    index.build(graph, 0.7);
    EXPECT_EQ(index.nodesInRadius(RoutingPoint { 0, 0 }, 5), (QList<int> { 2, 4, 7, 9 }));
    EXPECT_EQ(index.nodesInRadius(RoutingPoint { 0, 0 }, 0), (QList<int> { 7 }));
    EXPECT_EQ(index.nodesInRadius(RoutingPoint { 0, 0 }, kInf), (QList<int> { 1, 2, 4, 7, 9 }));
    EXPECT_TRUE(index.nodesInRadius(RoutingPoint { 0, 0 }, -1).isEmpty());
    // Unlike the bound of nearestNode, a NaN radius matches nothing.
    EXPECT_TRUE(index.nodesInRadius(RoutingPoint { 0, 0 }, kNaN).isEmpty());
    EXPECT_TRUE(index.nodesInRadius(RoutingPoint { kInf, 0 }, 5).isEmpty());
}

TEST(RoutingNodeIndexTest, NodesWithoutFiniteLocationAreCountedButNeverFound)
{
    RoutingNodeIndex index;
    // Ids are list positions, so only id 1 is findable. Size 0 asks for the automatic choice while
    // NaN and infinite coordinates are present.
    index.build(graphOf({ { kNaN, 0 }, { 2, 2 }, { kInf, 1 } }), 0);
    EXPECT_EQ(index.nodeCount(), 3);
    EXPECT_EQ(index.nearestNode(RoutingPoint { 0, 0 }, kInf).nodeId, 1);
    EXPECT_EQ(index.nodesInRadius(RoutingPoint { 0, 0 }, kInf), (QList<int> { 1 }));

    index.build(graphOf({ { kNaN, kNaN } }), 1);
    EXPECT_TRUE(index.isBuilt());
    EXPECT_FALSE(index.nearestNode(RoutingPoint { 0, 0 }, kInf).found());
}

// Lattice nodes and queries on cell borders, where floor and the stopping test
// are most delicate, and random ones: the index answers exactly as the literal
// walk over every ring.
TEST(RoutingNodeIndexTest, AnswersLikeTheLiteralRingWalk)
{
    std::mt19937 random(12);
    for (int round = 0; round < 8; ++round) {
        const bool lattice = round % 2 == 0;
        // Lattice rounds alternate between 0.1 and 0.3, so the 0.1 steps fall on cell borders; the
        // other rounds use 0.15, 0.35, 0.55 and 0.75.
        const double cellSize = lattice ? (round % 4 == 0 ? 0.1 : 0.3) : 0.05 + round * 0.1;
        std::uniform_int_distribution<int> step(-20, 20);
        std::uniform_real_distribution<double> coordinate(-2.0, 2.0);
        // Braced initialisers are evaluated left to right, so x is drawn before y and a seed gives
        // the same points on each run.
        auto draw = [&] {
            return lattice ? RoutingPoint { step(random) * 0.1, step(random) * 0.1 }
                           : RoutingPoint { coordinate(random), coordinate(random) };
        };
        QList<RoutingPoint> points;
        for (int i = 0; i < 60; ++i)
            points.append(draw());
        // First ids go from 100 down to 79, so a list position returned in place of an id would
        // show up.
        const RoutingGraph graph = graphOf(points, 100 - 3 * round);
        RoutingNodeIndex index;
        index.build(graph, cellSize);
        const LiteralRingWalk literal(graph, cellSize);
        for (int q = 0; q < 60; ++q) {
            RoutingPoint query = draw();
            // Every tenth query is tripled and can reach 6 while nodes end at 2, which puts some
            // queries outside the occupied box.
            if (q % 10 == 0)
                query = RoutingPoint { query.x * 3, query.y * 3 };
            for (const double bound : { kInf, 0.0, 0.1, 0.35, 1.2 }) {
                SCOPED_TRACE(testing::Message()
                    << "round " << round << " query " << query.x << "," << query.y << " bound " << bound);
                expectSameNearest(index.nearestNode(query, bound), literal.nearest(query, bound));
                // The literal radius walk cannot take an infinite radius.
                if (std::isfinite(bound))
                    EXPECT_EQ(index.nodesInRadius(query, bound), literal.radius(query, bound));
            }
        }
    }
}

// Uniform, clustered and two-far-clusters layouts (the last one with a small
// cell size, so that most of the box is empty) against brute force.
TEST(RoutingNodeIndexTest, MatchesBruteForceOnVariedLayouts)
{
    std::mt19937 random(99);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> spread(0.0, 1.0);
    const struct
    {
        const char* name;
        double cellSize;
    } layouts[] = { { "uniform", 0 }, { "clustered", 0 }, { "two far clusters", 1 } };
    for (int layout = 0; layout < 3; ++layout) {
        QList<RoutingPoint> points;
        // The remainders by 5 and 7 combine into 35 cluster centres with about 85 nodes each. The
        // far layout alternates between two centres a million apart on both axes.
        for (int i = 0; i < 3000; ++i) {
            if (layout == 0)
                points.append(RoutingPoint { unit(random) * 1000, unit(random) * 1000 });
            else if (layout == 1)
                points.append(
                    RoutingPoint { (i % 5) * 200 + spread(random) * 3, (i % 7) * 150 + spread(random) * 3 });
            else
                points.append(RoutingPoint {
                    (i % 2) * 1e6 + spread(random) * 20, (i % 2) * 1e6 + spread(random) * 20 });
        }
        const RoutingGraph graph = graphOf(points);
        RoutingNodeIndex index;
        index.build(graph, layouts[layout].cellSize);
        const double reach = layout == 2 ? 1.2e6 : 1200;
        for (int q = 0; q < 200; ++q) {
            // Queries span -0.1 to 0.9 of reach, so some start outside the box of nodes.
            const RoutingPoint query { unit(random) * reach - reach / 10, unit(random) * reach - reach / 10 };
            // In the far layout reach / 3 is 400,000 cells of size 1. The full square would have
            // some 640 billion cells, hence the node scan as reference.
            for (const double bound : { kInf, reach / 50, reach / 3 }) {
                SCOPED_TRACE(testing::Message()
                    << layouts[layout].name << " " << query.x << "," << query.y << " " << bound);
                expectSameNearest(index.nearestNode(query, bound), bruteNearest(graph, query, bound));
                if (std::isfinite(bound))
                    EXPECT_EQ(index.nodesInRadius(query, bound), bruteRadius(graph, query, bound));
            }
        }
    }
}

TEST(RoutingNodeIndexTest, MatchesBruteForceOnCountyBoundaryNetwork)
{
    QUILLMERE_REQUIRE_SAMPLE("vector/nc.shp");
    const Quillmere::Tests::RoadNetworkInput roads = Quillmere::Tests::ncCountyBoundaryRoads();
    ASSERT_FALSE(roads.polylines.isEmpty());
    RoutingGraph graph;
    graph.buildFromPolylines(roads.polylines, roads.attributes, 1e-7, true);
    // Guards against a nearly empty graph, on which the comparisons would prove little.
    ASSERT_GT(graph.nodeCount(), 1000);
    RoutingNodeIndex index;
    index.build(graph, 0);

    std::mt19937 random(4);
    std::uniform_real_distribution<double> lon(-86.0, -74.0);
    std::uniform_real_distribution<double> lat(33.0, 37.5);
    for (int q = 0; q < 300; ++q) {
        const RoutingPoint query { lon(random), lat(random) };
        // Bounds are in the units of the coordinates, here degrees.
        for (const double bound : { kInf, 0.02, 0.3 }) {
            SCOPED_TRACE(testing::Message() << query.x << "," << query.y << " " << bound);
            expectSameNearest(index.nearestNode(query, bound), bruteNearest(graph, query, bound));
            // The infinite radius is compared too; it must list every node.
            EXPECT_EQ(index.nodesInRadius(query, bound), bruteRadius(graph, query, bound));
        }
    }
    // Every node finds itself (or a node at the same place with a smaller id).
    for (const RoutingNode& node : graph.nodes())
        EXPECT_EQ(index.nearestNode(node.location, kInf).distance, 0);
}

// A graph in metres with 100 m cells asked with a longitude and latitude: the
// query lies some 5,000 rings away and a lone far node makes the box of
// occupied cells mostly empty. A walk over every ring, or over the full square
// of a large radius, would not finish.
bool farQueriesMatchBruteForce()
{
    QList<RoutingPoint> points;
    for (int i = 0; i < 150; ++i) {
        // The offsets 7 and 3 keep nodes off the cell borders, and each of the 22,500 gets a cell
        // of its own.
        for (int j = 0; j < 150; ++j)
            points.append(RoutingPoint { 500000.0 + 100.0 * i + 7, 3900000.0 + 100.0 * j + 3 });
    }
    // Stretches the occupied box to about 85,000 by 59,000 cells, roughly five billion for 22,501
    // nodes.
    points.append(RoutingPoint { 9.0e6, -2.0e6 });
    const RoutingGraph graph = graphOf(points);
    RoutingNodeIndex index;
    index.build(graph, 100);
    bool same = true;
    for (const RoutingPoint query : { RoutingPoint { -79.05, 35.9 }, RoutingPoint { 4.5e6, 1.0e6 } }) {
        // 1e300 divided by the cell size is far beyond any integer type, so the ring count has to
        // be limited before it is converted.
        for (const double bound : { kInf, 1e7, 1e300 }) {
            const RoutingNearestNodeResult found = index.nearestNode(query, bound);
            const RoutingNearestNodeResult expected = bruteNearest(graph, query, bound);
            // The outcome is gathered in a bool because the child process reports only through its
            // exit status.
            same = same && found.nodeId == expected.nodeId && found.distance == expected.distance;
            same = same && index.nodesInRadius(query, bound) == bruteRadius(graph, query, bound);
        }
    }
    return same;
}

// Run in a child that an alarm ends, so that a hang fails instead of stalling.
TEST(RoutingNodeIndexDeathTest, FarQueriesAnswerPromptly)
{
    // The threadsafe style starts the test binary afresh for the child instead of continuing in a
    // forked copy of this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A mismatch exits with 1, and a hang is ended by the alarm signal after 20 seconds, which is
    // no normal exit; both fail the expectation. _Exit skips static destructors and exit handlers.
    EXPECT_EXIT(
        {
            alarm(20);
            std::_Exit(farQueriesMatchBruteForce() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
