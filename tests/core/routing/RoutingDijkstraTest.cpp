/*
 * Checks single-source shortest-path searches over small hand-built graphs, a tied lattice and a
 * road network made from county boundaries. Graphs come from makeGraph or from polylines, are
 * searched through RoutingDijkstra, and the results are compared with three yardsticks: expected
 * values written by hand, a plain search with hash tables, and Boost Graph. The plain search must
 * match exactly, predecessors included, while Boost confirms costs within a tolerance because it
 * may pick other paths among equals. Both yardsticks take their edge weights from oracleCost, so a
 * change to the cost rules has to be made there too.
 */
#include "core/routing/RoutingDijkstra.h"

#include "NcRoadNetwork.h"
#include "core/routing/RoutingGraph.h"
#include "core/routing/RoutingSolution.h"

#include <QHash>
#include <QList>
#include <gtest/gtest.h>
#include <queue>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Quillmere::Core::Routing::RoutingCostMetric;
using Quillmere::Core::Routing::RoutingDijkstra;
using Quillmere::Core::Routing::RoutingDijkstraResult;
using Quillmere::Core::Routing::RoutingEdge;
using Quillmere::Core::Routing::RoutingGraph;
using Quillmere::Core::Routing::RoutingNode;
using Quillmere::Core::Routing::RoutingPoint;
using Quillmere::Core::Routing::RoutingRoute;
using Quillmere::Core::Routing::RoutingSolution;

// Stands both for an edge that may not be used and for a node that is not reached. Infinity equals
// itself exactly, so the tests can compare it with == and EXPECT_EQ.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr RoutingCostMetric kDistance = RoutingCostMetric::Distance;
constexpr RoutingCostMetric kTravelTime = RoutingCostMetric::TravelTime;

// Filled by position in braces, so the order of the fields matters: { 0, 1, 1000, 36 } is an edge
// from 0 to 1 of length 1000 at speed 36.
struct EdgeSpec
{
    int from;
    int to;
    double length;
    // Equal to the default speed that many of the tests pass, so leaving it out gives the same
    // travel time as having no speed there.
    double speed = 50;
};

// Nodes 0 .. nodeCount - 1 at (id, 0) (plus any listed extra ids), then the
// edges in the order given.
RoutingGraph makeGraph(int nodeCount, const QList<EdgeSpec>& edges, const QList<int>& extraIds = {})
{
    RoutingGraph graph;
    QList<int> ids;
    for (int id = 0; id < nodeCount; ++id)
        ids.append(id);
    ids.append(extraIds);
    // The x coordinate is the id itself, so geometry tests can tell from a point which node it
    // came from: node 3 lies at (3, 0).
    for (const int id : ids) {
        RoutingNode node;
        node.id = id;
        node.location = RoutingPoint { double(id), 0 };
        graph.addNode(node);
    }
    // The end ids are passed on unchecked, which lets a test lead edges through ids that were
    // never added as nodes.
    for (const EdgeSpec& spec : edges) {
        RoutingEdge edge;
        edge.from = spec.from;
        edge.to = spec.to;
        edge.length = spec.length;
        edge.speed = spec.speed;
        graph.addEdge(edge);
    }
    return graph;
}

// The cost rules of a search, written out independently for the oracles.
double oracleCost(const RoutingEdge& edge, RoutingCostMetric metric, double defaultSpeed)
{
    // Applies to both metrics, and must come first: a negative length would otherwise pass as a
    // finite negative cost, which this kind of search cannot handle.
    if (edge.length < 0)
        return kInf;
    double cost = edge.length;
    if (metric != kDistance) {
        // Zero and negative speeds both fall back to the default.
        const double speed = edge.speed > 0 ? edge.speed : defaultSpeed;
        // Written as a negation so that a default speed that is not a number is refused along with
        // zero and negative ones.
        if (!(speed > 0))
            return kInf;
        // Converts kilometres per hour to metres per second: speed 36 becomes 10, so a length of
        // 1000 costs 100 seconds.
        cost = edge.length / (speed * 1000 / 3600);
    }
    // An infinite length, or one that is not a number, passes the negative check above and is
    // caught here, so callers have one value to test for.
    return std::isfinite(cost) ? cost : kInf;
}

// Holds entries for reached nodes only. The source has a cost of 0 but no previous node or edge,
// and the size of the cost table is therefore the number of reached nodes.
struct LiteralTables
{
    QHash<int, double> costs;
    QHash<int, int> previousNode;
    QHash<int, int> previousEdge;
};

// The search step by step with hash tables and a priority queue of (cost, id)
// pairs, outdated pairs dropped only when more than 1e-12 above the recorded
// cost: the yardstick for which of several equal-cost paths a search keeps.
LiteralTables literalSearch(
    const RoutingGraph& graph, int from, int to, RoutingCostMetric metric, double speed)
{
    LiteralTables tables;
    // A negative target means a search of everything reachable. An unknown source or a named
    // target that is no node gives empty tables, without even the source in them.
    if (!graph.findNode(from) || (to >= 0 && !graph.findNode(to)))
        return tables;
    // A node without an entry counts as infinitely far, so the first usable path to it is always
    // cheaper and gets recorded.
    auto costTo = [&](int id) { return tables.costs.value(id, kInf); };
    // With std::greater the smallest pair is on top: lower cost first and, at equal cost, the
    // smaller id. (1, node 1) leaves before (1, node 2) whichever was pushed first.
    std::priority_queue<std::pair<double, int>, std::vector<std::pair<double, int>>, std::greater<>> queue;
    tables.costs.insert(from, 0);
    queue.emplace(0, from);
    while (!queue.empty()) {
        const auto [cost, node] = queue.top();
        queue.pop();
        // A node is pushed again each time its cost drops, and its older pairs stay in the queue.
        // If node 3 was pushed at 5 and later at 3, the pair at 5 comes up after 3 is recorded and
        // is skipped.
        if (cost - costTo(node) > 1e-12)
            continue;
        // Stops when the target leaves the queue, before its own out-edges are tried. Nodes still
        // waiting keep their provisional costs in the tables, so a search with a target checks the
        // stopping point as well as the route.
        if (node == to)
            break;
        for (const RoutingEdge* edge : graph.outEdges(node)) {
            const double weight = oracleCost(*edge, metric, speed);
            if (weight == kInf)
                continue;
            const double next = cost + weight;
            // An equal cost does not replace the recorded one, so the first path found stays.
            // Using > here would let the last of several tied paths win.
            if (next >= costTo(edge->to))
                continue;
            // Inserting overwrites the earlier entry, and all three tables change together so that
            // cost, previous node and previous edge describe the same path.
            tables.costs.insert(edge->to, next);
            tables.previousNode.insert(edge->to, node);
            tables.previousEdge.insert(edge->to, edge->id);
            queue.emplace(next, edge->to);
        }
    }
    return tables;
}

// Costs are compared without tolerance, so the search must add the same weights in the same order
// as the literal one. The previous nodes and edges show that ties were also settled alike, which
// costs alone would not reveal.
void expectLiteralTables(const RoutingGraph& graph, int from, int to, RoutingCostMetric metric, double speed)
{
    const RoutingDijkstraResult result = RoutingDijkstra::run(graph, from, to, metric, speed);
    const LiteralTables expected = literalSearch(graph, from, to, metric, speed);
    EXPECT_EQ(result.source(), from);
    EXPECT_EQ(result.costs(), expected.costs);
    EXPECT_EQ(result.previousNode(), expected.previousNode);
    EXPECT_EQ(result.previousEdge(), expected.previousEdge);
    EXPECT_EQ(result.reachedCount(), expected.costs.size());
}

// The path is the one expected node list among several that may cost the same; the name appears in
// the failure trace.
struct TieCase
{
    const char* name;
    QList<EdgeSpec> edges;
    int target;
    QList<int> path;
};

// Node 0 is the start of every case.
TEST(RoutingDijkstraTest, TiesAreSettledByQueueOrderThenFirstRecorded)
{
    // In the first case nodes 1 and 2 both cost 1; node 1 leaves first by id and records node 3 at
    // 2, and the equal offer from node 2 is refused. In the third, node 2 costs 0.5 and leaves
    // first, recording node 3 at 0.5 + 1.5 = 2, so the offer of 1 + 1 from node 1 comes too late.
    const QList<TieCase> cases {
        { "equal costs leave the queue by smaller id, whatever the edge order",
            { { 0, 2, 1 }, { 0, 1, 1 }, { 2, 3, 1 }, { 1, 3, 1 } }, 3, { 0, 1, 3 } },
        { "the same with the ids of the middle nodes swapped",
            { { 0, 1, 1 }, { 0, 2, 1 }, { 1, 3, 1 }, { 2, 3, 1 } }, 3, { 0, 1, 3 } },
        { "a cheaper node leaves the queue first and its equal-cost path stays",
            { { 0, 1, 1 }, { 0, 2, 0.5 }, { 1, 3, 1 }, { 2, 3, 1.5 } }, 3, { 0, 2, 3 } },
        { "zero-cost edges: node 1 reached at cost 0 leaves before node 2",
            { { 0, 2, 0 }, { 0, 1, 0 }, { 2, 3, 0 }, { 1, 3, 0 } }, 3, { 0, 1, 3 } },
        { "a later cheaper path replaces an earlier dearer one",
            { { 0, 3, 5 }, { 0, 1, 1 }, { 1, 2, 1 }, { 2, 3, 1 } }, 3, { 0, 1, 2, 3 } },
    };
    for (const TieCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RoutingGraph graph = makeGraph(4, c.edges);
        // The search that stops at the target and the full search below must give the same path:
        // once a node has left the queue, no later path can be cheaper, since no usable edge has a
        // negative cost.
        EXPECT_EQ(RoutingDijkstra::shortestNodePath(graph, 0, c.target, nullptr, kDistance, 50), c.path);
        EXPECT_EQ(
            RoutingDijkstra::extractNodePath(RoutingDijkstra::run(graph, 0, -1, kDistance, 50), c.target),
            c.path);
        expectLiteralTables(graph, 0, -1, kDistance, 50);
        expectLiteralTables(graph, 0, c.target, kDistance, 50);
    }
}

// The search result and the finished route may disagree when edges run in parallel. The search
// records the cheapest edge at cost 5, whereas the route is put together from node pairs and takes
// the first edge between them, so its distance, cost and line are those of the edge of length 10.
TEST(RoutingDijkstraTest, ParallelEdgesSearchTheCheapestButRouteOverTheFirst)
{
    RoutingGraph graph = makeGraph(2, {});
    RoutingEdge slow;
    slow.from = 0;
    slow.to = 1;
    slow.length = 10;
    slow.geometry = { { 0, 0 }, { 0.5, 3 }, { 1, 0 } };
    graph.addEdge(slow);
    RoutingEdge fast = slow;
    // The edge was copied from the first one, so its id is set anew before adding; the id that
    // addEdge returns is what the search must record.
    fast.id = -1;
    fast.length = 5;
    fast.geometry = { { 0, 0 }, { 1, 0 } };
    const int fastId = graph.addEdge(fast);
    // Equal-cost twins: the first in out-edge order is recorded.
    RoutingEdge twin = fast;
    twin.id = -1;
    graph.addEdge(twin);

    // The edge of length 10 is tried first and records 10, the next lowers it to 5, and the twin
    // offers 5 again and is refused, which leaves the second edge recorded.
    const RoutingDijkstraResult result = RoutingDijkstra::run(graph, 0, 1, kDistance, 50);
    EXPECT_EQ(result.costTo(1), 5);
    EXPECT_EQ(result.previousEdgeOf(1), fastId);
    EXPECT_EQ(result.previousNodeOf(1), 0);
    // The source is reached without an edge, so it has no previous node rather than some id that
    // might be mistaken for one.
    EXPECT_EQ(result.previousNodeOf(0), std::nullopt);

    const RoutingRoute route = RoutingDijkstra::shortestRoute(graph, 0, 1, kDistance, 50);
    EXPECT_TRUE(route.found);
    EXPECT_EQ(route.nodes, (QList<int> { 0, 1 }));
    EXPECT_EQ(route.distance, 10);
    EXPECT_EQ(route.cost, 10);
    EXPECT_DOUBLE_EQ(route.time, 10 / (50 / 3.6));
    EXPECT_EQ(route.geometry, (QList<RoutingPoint> { { 0, 0 }, { 0.5, 3 }, { 1, 0 } }));
}

// Covers the ends of the route range: a route from a node to itself is found with zero totals and
// a single point, while a failed one has infinite cost but zero distance and time. Callers must
// therefore look at the found flag or the cost, as a distance of 0 fits both.
TEST(RoutingDijkstraTest, RouteToItselfMissingAndUnreachable)
{
    const RoutingGraph graph = makeGraph(3, { { 0, 1, 4 } });
    const RoutingRoute self = RoutingDijkstra::shortestRoute(graph, 1, 1, kTravelTime, 50);
    EXPECT_TRUE(self.found);
    EXPECT_EQ(self.nodes, (QList<int> { 1 }));
    EXPECT_EQ(self.geometry, (QList<RoutingPoint> { { 1, 0 } }));
    EXPECT_EQ(self.distance, 0);
    EXPECT_EQ(self.time, 0);
    EXPECT_EQ(self.cost, 0);
    EXPECT_EQ(self.id, -1);
    EXPECT_TRUE(self.message.isEmpty());

    // In order: unknown source, unknown target, against the direction of the only edge, a node
    // without edges, and a negative source. All five must end in the same message and the same
    // empty route.
    const struct
    {
        int from;
        int to;
    } misses[] = { { 9, 1 }, { 0, 9 }, { 1, 0 }, { 0, 2 }, { -1, 0 } };
    for (const auto& miss : misses) {
        const RoutingRoute route = RoutingDijkstra::shortestRoute(graph, miss.from, miss.to, kDistance, 50);
        EXPECT_FALSE(route.found) << miss.from << "->" << miss.to;
        EXPECT_EQ(route.message, QStringLiteral("No route found."));
        EXPECT_EQ(route.cost, kInf);
        EXPECT_EQ(route.distance, 0);
        EXPECT_EQ(route.time, 0);
        EXPECT_TRUE(route.isEmpty());
        EXPECT_TRUE(route.geometry.isEmpty());
    }
    // A missing target leaves even the source unreached.
    EXPECT_EQ(RoutingDijkstra::run(graph, 0, 9, kDistance, 50).reachedCount(), 0);
    EXPECT_FALSE(RoutingDijkstra::run(graph, 0, 9, kDistance, 50).hasPathTo(0));

    // Starts at 0 so that the check for infinity proves the failed call writes the cost instead of
    // leaving the variable alone.
    double cost = 0;
    EXPECT_TRUE(RoutingDijkstra::shortestNodePath(graph, 0, 2, &cost, kDistance, 50).isEmpty());
    EXPECT_EQ(cost, kInf);
    EXPECT_EQ(RoutingDijkstra::shortestNodePath(graph, 0, 1, &cost, kDistance, 50), (QList<int> { 0, 1 }));
    EXPECT_EQ(cost, 4);

    // From a full result, the source gives a path of just itself, and an unreached node gives an
    // empty path, as does a result that no search has filled.
    const RoutingDijkstraResult all = RoutingDijkstra::run(graph, 0, -1, kDistance, 50);
    EXPECT_EQ(RoutingDijkstra::extractNodePath(all, 0), (QList<int> { 0 }));
    EXPECT_TRUE(RoutingDijkstra::extractNodePath(all, 2).isEmpty());
    EXPECT_TRUE(RoutingDijkstra::extractNodePath(RoutingDijkstraResult(), 0).isEmpty());
}

// When found is false, the expected cost is infinite and the expected time 0, as in every route
// that fails.
struct CostCase
{
    const char* name;
    EdgeSpec edge;
    RoutingCostMetric metric;
    double defaultSpeed;
    bool found;
    double cost;
    double time;
};

// Each case has a single edge, so the route cost is the cost of that edge and a refused edge shows
// up as a missing route. The case without any speed is found by distance at cost 7 although its
// time is infinite: speed decides whether an edge is usable only when searching by travel time.
TEST(RoutingDijkstraTest, EdgeCostRules)
{
    const CostCase cases[] = {
        { "travel time at the edge speed", { 0, 1, 1000, 36 }, kTravelTime, 50, true, 100, 100 },
        { "speed 0 takes the default speed", { 0, 1, 1000, 0 }, kTravelTime, 36, true, 100, 100 },
        { "negative speed takes the default speed", { 0, 1, 1000, -5 }, kTravelTime, 36, true, 100, 100 },
        { "no speed at all: never used", { 0, 1, 1000, 0 }, kTravelTime, 0, false, kInf, 0 },
        { "any metric but 0 is travel time", { 0, 1, 1000, 36 }, RoutingCostMetric(7), 50, true, 100, 100 },
        { "negative length: never used", { 0, 1, -1, 50 }, kDistance, 50, false, kInf, 0 },
        { "distance route without speed: time +inf", { 0, 1, 7, 0 }, kDistance, 0, true, 7, kInf },
        { "infinite length: never used", { 0, 1, kInf, 50 }, kDistance, 50, false, kInf, 0 },
    };
    for (const CostCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RoutingGraph graph = makeGraph(2, { c.edge });
        const RoutingRoute route = RoutingDijkstra::shortestRoute(graph, 0, 1, c.metric, c.defaultSpeed);
        EXPECT_EQ(route.found, c.found);
        EXPECT_DOUBLE_EQ(route.cost, c.cost);
        EXPECT_DOUBLE_EQ(route.time, c.time);
    }
}

// The line starts at the first node's location (0, 0), and the first edge begins at that same
// point, so it is not repeated. The second edge begins 0.001 away from the line's end at (1, 0),
// so both points appear. Steps without a usable edge line add the location of the node they lead
// to, which gives (3, 0) and (4, 0).
TEST(RoutingDijkstraTest, RouteLineJoinsEdgeGeometries)
{
    RoutingGraph graph = makeGraph(5, {});
    auto addEdge = [&graph](int from, int to, QList<RoutingPoint> geometry) {
        RoutingEdge edge;
        edge.from = from;
        edge.to = to;
        edge.length = 1;
        edge.geometry = std::move(geometry);
        graph.addEdge(edge);
    };
    addEdge(0, 1, { { 0, 0 }, { 0.5, 1 }, { 1, 0 } }); // starts at the line's end: joined
    addEdge(1, 2, { { 1, 0.001 }, { 2, 0 } }); // snapped end point: both points stay
    addEdge(2, 3, { { 2, 0 } }); // too short: the node location
    // no edge 3 -> 4 at all: the node location
    EXPECT_EQ(RoutingDijkstra::pathToGeometry(graph, { 0, 1, 2, 3, 4 }),
        (QList<RoutingPoint> { { 0, 0 }, { 0.5, 1 }, { 1, 0 }, { 1, 0.001 }, { 2, 0 }, { 3, 0 }, { 4, 0 } }));
    EXPECT_TRUE(RoutingDijkstra::pathToGeometry(graph, {}).isEmpty());
    // A first node that does not exist adds no point; the edge still does.
    EXPECT_EQ(RoutingDijkstra::pathToGeometry(graph, { 9, 4 }), (QList<RoutingPoint> { { 4, 0 } }));
    // With neither node known and no edge between them there is no point to add, so the line stays
    // empty.
    EXPECT_EQ(RoutingDijkstra::pathToGeometry(graph, { 9, 7 }), QList<RoutingPoint> {});
}

TEST(RoutingDijkstraTest, MatricesAndSolutions)
{
    const RoutingGraph graph = makeGraph(3, { { 0, 1, 1000, 36 }, { 1, 2, 2000, 72 }, { 2, 0, 500, 0 } });
    // Rows and columns follow the order of the ids given. From 0 to 2 is 1000 + 2000 = 3000 and
    // from 2 to 0 is 500; the unknown id 42 has infinity throughout its row and column, even
    // against itself.
    const QList<QList<double>> distances = RoutingDijkstra::allPairsDistances(graph, { 0, 2, 42 });
    const QList<QList<double>> expected { { 0, 3000, kInf }, { 500, 0, kInf }, { kInf, kInf, kInf } };
    EXPECT_EQ(distances, expected);
    const QList<QList<double>> times = RoutingDijkstra::allPairsTravelTimes(graph, { 0, 1 }, 18);
    ASSERT_EQ(times.size(), 2);
    EXPECT_DOUBLE_EQ(times[0][1], 100);
    // The way back from 1 leads over node 2: 2000 at speed 72 takes 100 seconds, and the edge of
    // length 500 without a speed takes 100 more at the default of 18.
    EXPECT_DOUBLE_EQ(times[1][0], 100 + 100);
    EXPECT_TRUE(RoutingDijkstra::allPairsDistances(graph, {}).isEmpty());
    // Without a default speed the speed-less edge 2 -> 0 is not used.
    EXPECT_EQ(RoutingDijkstra::allPairsTravelTimes(graph, { 1, 0 }, 0)[0][1], kInf);

    RoutingSolution solution;
    EXPECT_EQ(solution.vehiclesUsed(), 0);
    EXPECT_EQ(solution.totalDistance(), 0);
    EXPECT_EQ(solution.totalTime(), 0);
    RoutingRoute first = RoutingDijkstra::shortestRoute(graph, 0, 2, kDistance, 50);
    RoutingRoute second = RoutingDijkstra::shortestRoute(graph, 2, 1, kDistance, 50);
    // The empty route in the middle must not count as a vehicle or add to the totals. The second
    // route runs from 2 over 0 to 1, which is 500 + 1000 = 1500.
    solution.routes = { first, RoutingRoute(), second };
    EXPECT_EQ(solution.vehiclesUsed(), 2);
    EXPECT_DOUBLE_EQ(solution.totalDistance(), 3000 + 1500);
    EXPECT_DOUBLE_EQ(solution.totalTime(), first.time + second.time);
}

// Edges may lead through ids that are no nodes, negative or far beyond the
// others, and node ids may have large gaps; the tables still hold them.
TEST(RoutingDijkstraTest, WalksThroughIdsOutsideTheNodeTable)
{
    // Still fits in an int, but is far too large to serve as an index into a table sized by the
    // highest id.
    const int far = 2'000'000'000;
    const RoutingGraph graph = makeGraph(3,
        { { 0, -5, 1 }, { -5, far, 1 }, { far, 1, 1 }, { 0, 1, 5 }, { 1, 77, 1 }, { 77, 2, 1 },
            { 2, 1'500'000'000, 1 } },
        { 1'500'000'000 });
    // The detour over -5 and the far id reaches node 1 at cost 3, ahead of the direct edge at 5.
    // Two more edges over 77 bring node 2 to 5, and the listed extra node follows at 6.
    const RoutingRoute route = RoutingDijkstra::shortestRoute(graph, 0, 2, kDistance, 50);
    EXPECT_EQ(route.nodes, (QList<int> { 0, -5, far, 1, 77, 2 }));
    EXPECT_EQ(route.distance, 5);
    const RoutingDijkstraResult result = RoutingDijkstra::run(graph, 0, -1, kDistance, 50);
    EXPECT_EQ(result.costTo(1'500'000'000), 6);
    EXPECT_EQ(result.costTo(-5), 1);
    EXPECT_FALSE(result.hasPathTo(12345));
    expectLiteralTables(graph, 0, -1, kDistance, 50);
    expectLiteralTables(graph, 0, 2, kDistance, 50);
}

// A lattice of unit edges, where almost every node has several equal-cost
// paths, with duplicated and zero-length edges: the same tables as the
// literal search, from every corner and with targets.
TEST(RoutingDijkstraTest, LatticeTiesMatchTheLiteralSearch)
{
    // Gives 576 nodes numbered row by row. The generator has a fixed seed and is read directly, so
    // every run builds the same edges.
    const int side = 24;
    QList<EdgeSpec> edges;
    std::mt19937 random(3);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const int id = y * side + x;
            if (x + 1 < side) {
                edges.append({ id, id + 1, 1, 30 });
                edges.append({ id + 1, id, 1, 30 });
            }
            if (y + 1 < side) {
                edges.append({ id, id + side, 1, 30 });
                edges.append({ id + side, id, 1, 30 });
            }
            // Zero length costs nothing under either metric, as the speed of 0 takes the default
            // of 45. At the end of a row the next id is the start of the following row, so some of
            // these edges jump across the lattice, and the last node wraps to node 0.
            if (random() % 11 == 0)
                edges.append({ id, (id + 1) % (side * side), 0, 0 });
            // Beside a street already there, this copy ties by distance but is twice as fast by
            // travel time, so the two metrics must record different edges. From the last row it
            // wraps to the first.
            if (random() % 13 == 0)
                edges.append({ id, (id + side) % (side * side), 1, 60 });
        }
    }
    const RoutingGraph graph = makeGraph(side * side, edges);
    // These are nodes 0, 23, 291 and 575; the targets worked out from them below are 11, 172, 320
    // and 4.
    for (const int from : { 0, side - 1, side * side / 2 + 3, side * side - 1 }) {
        for (const RoutingCostMetric metric : { kDistance, kTravelTime }) {
            expectLiteralTables(graph, from, -1, metric, 45);
            expectLiteralTables(graph, from, (from * 7 + 11) % (side * side), metric, 45);
        }
    }
}

// Searches read a packed copy of the out-edges; every change of the edge list,
// in the graph or in a copy of it, must show in the next search and nowhere
// else.
TEST(RoutingDijkstraTest, SearchesFollowEdgeChangesAndGraphCopies)
{
    // Runs a new search at each call, so the answer depends on the edges the graph has at that
    // moment.
    auto costFrom0To2 = [](const RoutingGraph& graph) {
        return RoutingDijkstra::run(graph, 0, 2, kDistance, 50).costTo(2);
    };
    // Searching before the first change matters: it means packed edges already exist when the
    // shortcut is added, so outdated ones would still answer 10 instead of 4.
    RoutingGraph graph = makeGraph(3, { { 0, 1, 5 }, { 1, 2, 5 } });
    EXPECT_EQ(costFrom0To2(graph), 10);

    RoutingEdge shortcut;
    shortcut.from = 0;
    shortcut.to = 2;
    shortcut.length = 4;
    const int shortcutId = graph.addEdge(shortcut);
    EXPECT_EQ(costFrom0To2(graph), 4);

    // Taken after the original was searched. The removal must bring the copy back to 10 by way of
    // node 1 and leave the original at 4.
    RoutingGraph copy = graph;
    ASSERT_TRUE(copy.removeEdge(shortcutId));
    EXPECT_EQ(costFrom0To2(copy), 10);
    EXPECT_EQ(costFrom0To2(graph), 4);

    // A copy taken before any search, then changed on the original's side.
    RoutingGraph early = makeGraph(3, { { 0, 1, 5 }, { 1, 2, 5 } });
    RoutingGraph unchanged = early;
    early.addEdge(shortcut);
    EXPECT_EQ(costFrom0To2(unchanged), 10);
    EXPECT_EQ(costFrom0To2(early), 4);

    // The shortcut does not touch node 1, so it survives the removal, while the path over node 1
    // goes.
    ASSERT_TRUE(graph.removeNode(1));
    EXPECT_EQ(costFrom0To2(graph), 4);
    // Building replaces the earlier content: the one line of length 1 gives nodes 0 and 1, and the
    // cost to node 1 is 1, no longer 5.
    graph.buildFromPolylines({ { { 0, 0 }, { 1, 0 } } }, {}, 0.1, false);
    EXPECT_EQ(RoutingDijkstra::run(graph, 0, -1, kDistance, 50).costTo(1), 1);
    // Without nodes the source is unknown, so not even node 0 is reached. Adding a single node
    // afterwards gives a count of one, the source itself.
    graph.clear();
    EXPECT_FALSE(RoutingDijkstra::run(graph, 0, -1, kDistance, 50).hasPathTo(0));
    graph.addNode(RoutingNode {});
    EXPECT_EQ(RoutingDijkstra::run(graph, 0, -1, kDistance, 50).reachedCount(), 1);
}

// The first searches after a change may run at the same time; they all see one
// packed table and give the same answers.
TEST(RoutingDijkstraTest, ConcurrentFirstSearchesAgree)
{
    // Edges lead only to the right and to the next row, which still reaches all 1600 nodes from
    // node 0. The lengths are whole numbers, so the sums are exact and can be compared without
    // tolerance.
    const int side = 40;
    QList<EdgeSpec> edges;
    for (int id = 0; id < side * side; ++id) {
        if ((id + 1) % side != 0)
            edges.append({ id, id + 1, 1.0 + id % 7 });
        if (id + side < side * side)
            edges.append({ id, id + side, 1.0 + id % 5 });
    }
    const RoutingGraph graph = makeGraph(side * side, edges);
    // Built apart, so that it shares no packed table with `graph`.
    const RoutingGraph reference = makeGraph(side * side, edges);
    const QHash<int, double> expected = RoutingDijkstra::run(reference, 0, -1, kDistance, 50).costs();

    // Sized before the threads start, so the vector never moves its elements and each thread
    // writes to its own slot without a lock.
    std::vector<QHash<int, double>> answers(8);
    std::vector<std::thread> threads;
    // The index is captured by value, as the loop changes it while the threads run; the graph and
    // the answers outlive the threads, so references suffice.
    for (size_t t = 0; t < answers.size(); ++t)
        threads.emplace_back([&graph, &answers, t] {
            answers[t] = RoutingDijkstra::run(graph, 0, -1, kDistance, 50).costs();
        });
    // All threads must have finished before the answers are read, and a thread destroyed without
    // being joined would end the program.
    for (std::thread& thread : threads)
        thread.join();
    for (const QHash<int, double>& answer : answers)
        EXPECT_EQ(answer, expected);
}

// Searches over one graph reuse their node tables once a result is gone: a
// result must show only its own search, whatever ran before it on the same
// tables, and stay as it was while later searches run and after the graph is
// gone.
TEST(RoutingDijkstraTest, ReusedSearchTablesKeepEachResultApart)
{
    // 0 -> 1 -> 2 -> 3 and on through ids beyond the node table; 4 -> 5 apart.
    RoutingGraph graph = makeGraph(6,
        { { 0, 1, 1 }, { 1, 2, 1 }, { 2, 3, 1 }, { 3, 900, 1 }, { 900, -7, 1 }, { -7, 2, 1 }, { 4, 5, 2 } });
    // Computes the expected tables from the graph as it is at the time of the call, so a result
    // can be checked again after later searches.
    auto expectOwnTables = [&graph](const RoutingDijkstraResult& result, int from, int to) {
        const LiteralTables expected = literalSearch(graph, from, to, kDistance, 50);
        EXPECT_EQ(result.costs(), expected.costs);
        EXPECT_EQ(result.previousNode(), expected.previousNode);
        EXPECT_EQ(result.previousEdge(), expected.previousEdge);
        EXPECT_EQ(result.reachedCount(), expected.costs.size());
    };
    // Held to the end of the test, so its tables must not be handed to any other search. It
    // reaches 900 and -7, which the searches from 4 must not show.
    const RoutingDijkstraResult wide = RoutingDijkstra::run(graph, 0, -1, kDistance, 50);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // One search held while others come and go on freed tables.
        const RoutingDijkstraResult narrow = RoutingDijkstra::run(graph, 4, -1, kDistance, 50);
        expectOwnTables(narrow, 4, -1);
        EXPECT_FALSE(narrow.hasPathTo(900));
        EXPECT_FALSE(narrow.hasPathTo(-7));
        // Each result here is a temporary that is gone at the end of its statement, which frees
        // its tables for the search on the next line. They differ in source, target and reach, so
        // leftovers of one would show in another.
        expectOwnTables(RoutingDijkstra::run(graph, 2, -1, kDistance, 50), 2, -1);
        expectOwnTables(RoutingDijkstra::run(graph, 1, 3, kDistance, 50), 1, 3);
        expectOwnTables(RoutingDijkstra::run(graph, 5, -1, kDistance, 50), 5, -1);
        // Checked a second time because three searches have come and gone since it was made.
        expectOwnTables(narrow, 4, -1);
    }
    expectOwnTables(wide, 0, -1);

    // A new node widens the ids searches index directly while the edges, and
    // so the pool of tables, stay the same.
    RoutingNode far;
    // Until now 900 was only the end of an edge; as a node it must give the same tables, since the
    // edges have not changed.
    far.id = 900;
    graph.addNode(far);
    expectOwnTables(RoutingDijkstra::run(graph, 0, -1, kDistance, 50), 0, -1);
    expectOwnTables(RoutingDijkstra::run(graph, 4, -1, kDistance, 50), 4, -1);
    expectOwnTables(wide, 0, -1);

    // Copies share the tables and outlive the graph.
    RoutingDijkstraResult kept;
    {
        const RoutingGraph gone = makeGraph(3, { { 0, 1, 2 }, { 1, 2, 3 } });
        // The assignment outlives the block while the graph does not, so the checks after it read
        // costs and previous nodes with no graph behind them.
        kept = RoutingDijkstra::run(gone, 0, -1, kDistance, 50);
        const RoutingDijkstraResult copy = kept;
        EXPECT_EQ(copy.costTo(2), 5);
    }
    EXPECT_EQ(kept.costTo(2), 5);
    EXPECT_EQ(kept.previousNodeOf(2), 1);
    EXPECT_EQ(RoutingDijkstra::extractNodePath(kept, 2), (QList<int> { 0, 1, 2 }));
}

using BoostGraph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
    boost::property<boost::edge_weight_t, double>>;

// Shortest costs from `from` to every node by Boost Graph, over the edges the
// search may use; +inf for unreachable nodes. Node ids must be 0 .. n - 1.
std::vector<double> boostCosts(
    const RoutingGraph& graph, int from, RoutingCostMetric metric, double defaultSpeed)
{
    BoostGraph boostGraph(size_t(graph.nodeCount()));
    for (const RoutingEdge& edge : graph.edges()) {
        // Unusable edges are left out instead of being added with infinite weight. This also keeps
        // negative lengths away from Boost, whose Dijkstra search rejects negative weights.
        const double weight = oracleCost(edge, metric, defaultSpeed);
        if (weight != kInf)
            boost::add_edge(size_t(edge.from), size_t(edge.to), weight, boostGraph);
    }
    std::vector<double> distances(size_t(graph.nodeCount()));
    // Boost marks unreachable nodes with the largest finite double unless told otherwise; setting
    // infinity lets the caller compare with kInf. Only costs are asked for, as Boost may choose
    // another of several equal paths.
    boost::dijkstra_shortest_paths(boostGraph, size_t(from),
        boost::distance_map(
            boost::make_iterator_property_map(distances.begin(), get(boost::vertex_index, boostGraph)))
            .distance_inf(kInf));
    return distances;
}

// Runs both yardsticks on a large network with parallel edges and mixed, missing and unreadable
// speeds. Every 37th node is a source, under both metrics, and for each search eight random
// targets are followed edge by edge.
TEST(RoutingDijkstraTest, CountyBoundaryNetworkAgreesWithBoostGraph)
{
    QUILLMERE_REQUIRE_SAMPLE("vector/nc.shp");
    const Quillmere::Tests::RoadNetworkInput roads = Quillmere::Tests::ncCountyBoundaryRoads();
    ASSERT_FALSE(roads.polylines.isEmpty());
    RoutingGraph graph;
    graph.buildFromPolylines(roads.polylines, roads.attributes, 1e-7, true);
    const int n = graph.nodeCount();
    ASSERT_GT(n, 1000);

    const double defaultSpeed = 40;
    std::mt19937 random(21);
    // Counts the cost comparisons really made, so that the test cannot pass on a network where
    // hardly anything is connected.
    int reachedPairs = 0;
    for (int from = 0; from < n; from += 37) {
        for (const RoutingCostMetric metric : { kDistance, kTravelTime }) {
            SCOPED_TRACE(testing::Message() << "from " << from << " metric " << int(metric));
            const std::vector<double> expected = boostCosts(graph, from, metric, defaultSpeed);
            const RoutingDijkstraResult result = RoutingDijkstra::run(graph, from, -1, metric, defaultSpeed);
            for (int to = 0; to < n; ++to) {
                if (expected[size_t(to)] == kInf) {
                    EXPECT_FALSE(result.hasPathTo(to)) << to;
                } else {
                    ++reachedPairs;
                    // The allowance grows with the cost and stays at 1e-9 for cost 0, because
                    // equal paths added up in a different order may differ in the last digits.
                    EXPECT_NEAR(result.costTo(to), expected[size_t(to)], 1e-9 * (1 + expected[size_t(to)]))
                        << to;
                }
            }
            expectLiteralTables(graph, from, -1, metric, defaultSpeed);

            // Routes: the path is made of edges, costs what Boost says over its
            // cheapest parallel edges, and its totals follow the first edges.
            for (int sample = 0; sample < 8; ++sample) {
                // The target may turn out to be the source; the route then has one node, the loop
                // over its steps does not run and all sums stay 0.
                const int to = int(random() % unsigned(n));
                const RoutingRoute route
                    = RoutingDijkstra::shortestRoute(graph, from, to, metric, defaultSpeed);
                ASSERT_EQ(route.found, expected[size_t(to)] != kInf) << to;
                if (!route.found)
                    continue;
                double cheapest = 0;
                double distance = 0;
                double time = 0;
                for (qsizetype i = 1; i < route.nodes.size(); ++i) {
                    const int a = route.nodes.at(i - 1);
                    const int b = route.nodes.at(i);
                    // Two sums run side by side: the cheapest of the parallel edges, which is what
                    // the search minimised, and the first edge between the nodes, which is what
                    // the route reports.
                    double best = kInf;
                    for (const RoutingEdge* edge : graph.outEdges(a)) {
                        if (edge->to == b)
                            best = std::min(best, oracleCost(*edge, metric, defaultSpeed));
                    }
                    cheapest += best;
                    const RoutingEdge* first = graph.findEdge(a, b);
                    ASSERT_NE(first, nullptr);
                    distance += first->length;
                    // Repeats the fallback for edges without a speed. The default is 40 here, so
                    // the time is finite even on routes searched by distance.
                    const double speed = first->speed > 0 ? first->speed : defaultSpeed;
                    time += first->length / (speed * 1000 / 3600);
                }
                EXPECT_NEAR(cheapest, expected[size_t(to)], 1e-9 * (1 + cheapest)) << to;
                EXPECT_DOUBLE_EQ(route.distance, distance);
                EXPECT_DOUBLE_EQ(route.time, time);
                // The cost is the route's own total for the chosen metric, so it can be higher
                // than the cost Boost found where the first of several parallel edges is not the
                // cheapest.
                EXPECT_EQ(route.cost, metric == kDistance ? route.distance : route.time);
                EXPECT_EQ(route.geometry.first(), graph.findNode(from)->location);
                EXPECT_EQ(route.nodes.first(), from);
                EXPECT_EQ(route.nodes.last(), to);
            }
        }
    }
    // With about n / 37 sources and two metrics, this asks for roughly 185 reached nodes per
    // search on average.
    EXPECT_GT(reachedPairs, n * 10);
}

} // namespace
