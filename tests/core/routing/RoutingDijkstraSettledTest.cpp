// One search serving several targets gives each target the route that a
// search to it alone gives: same nodes, line and totals, ties included.

#include "core/routing/RoutingDijkstra.h"
#include "core/routing/RoutingGraph.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace Quillmere::Core::Routing;

// A grid of unit streets in both directions: many paths of equal cost, so the
// tie order decides every route.
RoutingGraph tiedGrid(int side)
{
    QList<QList<RoutingPoint>> lines;
    QList<QMap<QString, QVariant>> attributes;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            if (x + 1 < side)
                lines.append({ { double(x), double(y) }, { double(x + 1), double(y) } });
            if (y + 1 < side)
                lines.append({ { double(x), double(y) }, { double(x), double(y + 1) } });
        }
    }
    RoutingGraph graph;
    graph.buildFromPolylines(lines, attributes, 0.1, true);
    return graph;
}

TEST(RoutingDijkstraSettled, EachTargetGetsTheRouteOfItsOwnSearch)
{
    const RoutingGraph graph = tiedGrid(12);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> node(0, graph.nodeCount() - 1);
    for (int i = 0; i < 60; ++i) {
        const int from = node(random);
        // A missing node and a repeated target ride along.
        const QList<int> targets { node(random), node(random), from, -5, graph.nodeCount() + 3 };
        for (const RoutingCostMetric metric : { RoutingCostMetric::Distance, RoutingCostMetric::TravelTime }) {
            const RoutingDijkstraResult shared = RoutingDijkstra::runUntilSettled(graph, from, targets, metric, 40);
            for (const int to : targets) {
                SCOPED_TRACE(testing::Message() << from << " -> " << to);
                const RoutingRoute alone = RoutingDijkstra::shortestRoute(graph, from, to, metric, 40);
                const RoutingRoute served = RoutingDijkstra::routeFromResult(graph, shared, to, metric, 40);
                EXPECT_EQ(served.nodes, alone.nodes);
                EXPECT_EQ(served.geometry, alone.geometry);
                EXPECT_EQ(served.distance, alone.distance);
                EXPECT_EQ(served.time, alone.time);
                EXPECT_EQ(served.cost, alone.cost);
                EXPECT_EQ(served.found, alone.found);
                EXPECT_EQ(served.message, alone.message);
            }
        }
    }
    // A source that is no node reaches nothing.
    EXPECT_EQ(RoutingDijkstra::runUntilSettled(graph, -1, { 0 }, RoutingCostMetric::Distance, 40).reachedCount(), 0);
}

} // namespace
