#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/routing/RoutingCostMetric.h"
#include "core/routing/RoutingDijkstraResult.h"
#include "core/routing/RoutingPoint.h"
#include "core/routing/RoutingRoute.h"

#include <QList>

namespace Quillmere::Core::Routing {

class RoutingGraph;

// Shortest paths in a routing graph with Dijkstra's algorithm, by length or by
// travel time.
//
// An edge costs its length, or under travel time length / (speed × 1000 / 3600)
// seconds with the edge's speed when positive, else the default speed (km/h).
// Edges with a negative length, without a positive speed, or with a cost that is
// not finite are never used.
//
// Ties are settled the same way every time: nodes leave the queue by cost and,
// among equal costs, by the smaller node id, and a cost equal to the one already
// recorded never replaces it, so among paths of equal cost the one found first
// stays.
//
// The functions only read the graph and may run concurrently while nobody
// modifies it. A search borrows its node tables from the graph's pool of
// search tables (its result hands them back), so repeated searches over the
// same graph neither allocate nor clear them; nothing else is kept between
// calls. Nothing throws.
class QUILLMERE_CORE_EXPORT RoutingDijkstra
{
public:
    // Searches from `from` until `to` leaves the queue, or through everything
    // reachable when `to` is negative. Nothing is reached, not even the source,
    // when from is not a node, or to is neither negative nor a node.
    static RoutingDijkstraResult run(
        const RoutingGraph& graph, int from, int to, RoutingCostMetric metric, double defaultSpeed);
    // Searches from `from` until every node of `targets` has left the queue, or
    // through everything reachable. One search answers several targets exactly
    // as separate runs to each would: a node's entry no longer changes once it
    // has left the queue. Targets that are not nodes are never reached; nothing
    // is reached, not even the source, when from is not a node.
    static RoutingDijkstraResult runUntilSettled(const RoutingGraph& graph, int from, const QList<int>& targets,
        RoutingCostMetric metric, double defaultSpeed);
    // The route a search found to `to`, with its line and totals as
    // shortestRoute gives them (which is this over run(graph, from, to, …)).
    static RoutingRoute routeFromResult(const RoutingGraph& graph, const RoutingDijkstraResult& result, int to,
        RoutingCostMetric metric, double defaultSpeed);
    // The nodes from the search's source to target; [source] for the source
    // itself, empty for a node the search did not reach.
    static QList<int> extractNodePath(const RoutingDijkstraResult& result, int target);
    // The node path of a search, with its cost (+inf when unreached) written
    // through `cost` when that is not null.
    static QList<int> shortestNodePath(const RoutingGraph& graph, int from, int to, double* cost,
        RoutingCostMetric metric, double defaultSpeed);
    // The route line: the first node's location, then for each step the geometry
    // of the first edge between the two nodes (without its first point when that
    // repeats the line's last one), or the next node's location when there is no
    // such edge or it has fewer than two points.
    static QList<RoutingPoint> pathToGeometry(const RoutingGraph& graph, const QList<int>& path);
    // The route with its line and totals. The totals and the line follow the
    // first edge between each two consecutive nodes, which need not be the
    // cheapest of several parallel edges. Not found: "No route found.", cost +inf.
    static RoutingRoute shortestRoute(
        const RoutingGraph& graph, int from, int to, RoutingCostMetric metric, double defaultSpeed);
    // Row i, column j: the shortest length from nodeIds[i] to nodeIds[j]; +inf
    // when unreachable or when either id is not a node.
    static QList<QList<double>> allPairsDistances(const RoutingGraph& graph, const QList<int>& nodeIds);
    // The same in seconds of travel time.
    static QList<QList<double>> allPairsTravelTimes(
        const RoutingGraph& graph, const QList<int>& nodeIds, double defaultSpeed);

private:
    // The search behind run and runUntilSettled: settled(id) is called as each
    // node leaves the queue and ends the search by returning true.
    template <typename Settled>
    static RoutingDijkstraResult search(
        const RoutingGraph& graph, int from, RoutingCostMetric metric, double defaultSpeed, Settled&& settled);
    static QList<QList<double>> allPairs(
        const RoutingGraph& graph, const QList<int>& nodeIds, RoutingCostMetric metric, double defaultSpeed);
};

} // namespace Quillmere::Core::Routing
