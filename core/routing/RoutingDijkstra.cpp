#include "core/routing/RoutingDijkstra.h"

#include "core/routing/RoutingGraph.h"
#include "core/routing/RoutingOutEdgeTable.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

namespace Quillmere::Core::Routing {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kDistanceMetricSpeed = 50.0;
// Direct slots beyond the node count, so that graphs whose ids have a few gaps
// still index every node directly.
constexpr qint64 kDirectSlotSlack = 1024;

// Seconds for a length and a speed in km/h; +inf without a usable speed or with
// a negative length.
double travelSeconds(double length, double speed, double defaultSpeed)
{
    const double kmh = speed > 0.0 ? speed : defaultSpeed;
    if (length < 0.0 || !(kmh > 0.0))
        return kInfinity;
    return length / (kmh * 1000.0 / 3600.0);
}

// The cost of an edge in a search; +inf marks an edge the search must not use.
double searchCost(double length, double speed, bool byDistance, double defaultSpeed)
{
    const double cost
        = byDistance ? (length < 0.0 ? kInfinity : length) : travelSeconds(length, speed, defaultSpeed);
    return std::isfinite(cost) ? cost : kInfinity;
}

struct QueueItem
{
    double cost;
    int id;
    int slot;
};

// A min-heap of queue items in one growing array, ordered by cost and, among
// equal costs, by the smaller node id. Four children per node instead of two
// halve its depth, so a removal touches fewer cache lines; which item leaves
// first is the same as in any heap with this order.
class SearchQueue
{
public:
    bool isEmpty() const { return m_items.empty(); }
    const QueueItem& top() const { return m_items.front(); }

    void push(const QueueItem& item)
    {
        size_t i = m_items.size();
        m_items.push_back(item);
        while (i > 0) {
            const size_t parent = (i - 1) / kArity;
            if (!before(item, m_items[parent]))
                break;
            m_items[i] = m_items[parent];
            i = parent;
        }
        m_items[i] = item;
    }

    QueueItem pop()
    {
        const QueueItem top = m_items.front();
        const QueueItem last = m_items.back();
        m_items.pop_back();
        const size_t count = m_items.size();
        if (count == 0)
            return top;
        size_t i = 0;
        for (;;) {
            const size_t first = i * kArity + 1;
            if (first >= count)
                break;
            size_t best = first;
            const size_t end = std::min(first + kArity, count);
            for (size_t child = first + 1; child < end; ++child) {
                if (before(m_items[child], m_items[best]))
                    best = child;
            }
            if (!before(m_items[best], last))
                break;
            m_items[i] = m_items[best];
            i = best;
        }
        m_items[i] = last;
        return top;
    }

private:
    static constexpr size_t kArity = 4;

    static bool before(const QueueItem& a, const QueueItem& b)
    {
        return a.cost < b.cost || (a.cost == b.cost && a.id < b.id);
    }

    std::vector<QueueItem> m_items;
};

} // namespace

RoutingDijkstraResult RoutingDijkstra::run(
    const RoutingGraph& graph, int from, int to, RoutingCostMetric metric, double defaultSpeed)
{
    if (to >= 0 && !graph.findNode(to)) {
        RoutingDijkstraResult result;
        result.m_source = from;
        return result;
    }
    return search(graph, from, metric, defaultSpeed, [to](int id) { return id == to; });
}

RoutingDijkstraResult RoutingDijkstra::runUntilSettled(const RoutingGraph& graph, int from,
    const QList<int>& targets, RoutingCostMetric metric, double defaultSpeed)
{
    // Distinct targets that are nodes; the others would keep the search going
    // through everything without ever being reached.
    QList<int> pending;
    for (const int target : targets) {
        if (graph.findNode(target) && !pending.contains(target))
            pending.append(target);
    }
    if (pending.isEmpty()) {
        RoutingDijkstraResult result;
        result.m_source = from;
        return result;
    }
    return search(graph, from, metric, defaultSpeed, [&pending](int id) {
        pending.removeOne(id);
        return pending.isEmpty();
    });
}

template <typename Settled>
RoutingDijkstraResult RoutingDijkstra::search(
    const RoutingGraph& graph, int from, RoutingCostMetric metric, double defaultSpeed, Settled&& settled)
{
    RoutingDijkstraResult result;
    result.m_source = from;
    if (!graph.findNode(from))
        return result;

    // Node ids lie below the graph's id counter; index them directly when that
    // range is not much larger than the graph, anything else through the hash.
    result.m_directSlots = int(std::min<qint64>(
        { graph.m_nextNodeId, 2 * qint64(graph.nodeCount()) + kDirectSlotSlack, qint64(INT_MAX) }));
    result.m_entries.assign(size_t(result.m_directSlots), RoutingDijkstraResult::Entry {});
    auto slotFor = [&result](int id) {
        if (id >= 0 && id < result.m_directSlots)
            return id;
        const auto it = result.m_extraSlots.constFind(id);
        if (it != result.m_extraSlots.cend())
            return it.value();
        const int slot = int(result.m_entries.size());
        result.m_entries.emplace_back();
        result.m_extraIds.push_back(id);
        result.m_extraSlots.insert(id, slot);
        return slot;
    };

    const bool byDistance = metric == RoutingCostMetric::Distance;
    const RoutingOutEdgeTable* outEdges = graph.outEdgeTable();

    SearchQueue queue;
    const int sourceSlot = slotFor(from);
    result.m_entries[size_t(sourceSlot)].cost = 0.0;
    result.m_reachedCount = 1;
    queue.push(QueueItem { 0.0, from, sourceSlot });

    while (!queue.isEmpty()) {
        const QueueItem item = queue.pop();
        // Costs only fall, so an item above its node's recorded cost is outdated.
        // Once a node has left the queue at its recorded cost no later item can
        // lower a cost through it, so each node is expanded exactly once.
        if (item.cost > result.m_entries[size_t(item.slot)].cost)
            continue;
        if (settled(item.id))
            break;
        if (!outEdges)
            continue;
        const auto [begin, end] = outEdges->outEdges(item.id);
        // The node most likely expanded next is the queue's new top: start
        // fetching its out-edges while this node's are relaxed.
        if (!queue.isEmpty())
            __builtin_prefetch(outEdges->outEdges(queue.top().id).first);
        for (const RoutingOutEdgeTable::PackedEdge* edge = begin; edge != end; ++edge) {
            const double weight = searchCost(edge->length, edge->speed, byDistance, defaultSpeed);
            if (weight == kInfinity)
                continue;
            const double cost = item.cost + weight;
            const int slot = slotFor(edge->to);
            RoutingDijkstraResult::Entry& target = result.m_entries[size_t(slot)];
            if (cost >= target.cost)
                continue;
            if (target.cost == kInfinity)
                ++result.m_reachedCount;
            target.cost = cost;
            target.previousNode = item.id;
            target.previousEdge = edge->id;
            queue.push(QueueItem { cost, edge->to, slot });
        }
    }
    return result;
}

QList<int> RoutingDijkstra::extractNodePath(const RoutingDijkstraResult& result, int target)
{
    QList<int> reversed;
    if (!result.hasPathTo(target))
        return reversed;
    const int source = result.source();
    reversed.append(target);
    if (target == source)
        return reversed;
    // The tables a search writes hold no cycle; the step limit keeps the walk
    // finite whatever they hold.
    int current = target;
    for (qsizetype step = 0; step <= result.reachedCount(); ++step) {
        const std::optional<int> previous = result.previousNodeOf(current);
        if (!previous)
            return {};
        reversed.append(*previous);
        if (*previous == source) {
            std::reverse(reversed.begin(), reversed.end());
            return reversed;
        }
        current = *previous;
    }
    return {};
}

QList<int> RoutingDijkstra::shortestNodePath(
    const RoutingGraph& graph, int from, int to, double* cost, RoutingCostMetric metric, double defaultSpeed)
{
    const RoutingDijkstraResult result = run(graph, from, to, metric, defaultSpeed);
    if (cost)
        *cost = result.costTo(to);
    return extractNodePath(result, to);
}

QList<RoutingPoint> RoutingDijkstra::pathToGeometry(const RoutingGraph& graph, const QList<int>& path)
{
    QList<RoutingPoint> line;
    if (path.isEmpty())
        return line;
    if (const RoutingNode* first = graph.findNode(path.first()))
        line.append(first->location);
    for (qsizetype i = 1; i < path.size(); ++i) {
        const RoutingEdge* edge = graph.findEdge(path.at(i - 1), path.at(i));
        if (edge && edge->geometry.size() >= 2) {
            const bool joins = !line.isEmpty() && line.last() == edge->geometry.first();
            line.append(edge->geometry.mid(joins ? 1 : 0));
        } else if (const RoutingNode* next = graph.findNode(path.at(i))) {
            line.append(next->location);
        }
    }
    return line;
}

RoutingRoute RoutingDijkstra::shortestRoute(
    const RoutingGraph& graph, int from, int to, RoutingCostMetric metric, double defaultSpeed)
{
    return routeFromResult(graph, run(graph, from, to, metric, defaultSpeed), to, metric, defaultSpeed);
}

RoutingRoute RoutingDijkstra::routeFromResult(const RoutingGraph& graph, const RoutingDijkstraResult& result,
    int to, RoutingCostMetric metric, double defaultSpeed)
{
    RoutingRoute route;
    route.nodes = extractNodePath(result, to);
    if (route.nodes.isEmpty()) {
        route.found = false;
        route.message = QStringLiteral("No route found.");
        route.cost = kInfinity;
        return route;
    }
    route.geometry = pathToGeometry(graph, route.nodes);
    for (qsizetype i = 1; i < route.nodes.size(); ++i) {
        if (const RoutingEdge* edge = graph.findEdge(route.nodes.at(i - 1), route.nodes.at(i))) {
            route.distance += edge->length;
            route.time += travelSeconds(edge->length, edge->speed, defaultSpeed);
        }
    }
    route.cost = metric == RoutingCostMetric::Distance ? route.distance : route.time;
    return route;
}

QList<QList<double>> RoutingDijkstra::allPairs(
    const RoutingGraph& graph, const QList<int>& nodeIds, RoutingCostMetric metric, double defaultSpeed)
{
    QList<QList<double>> matrix;
    matrix.reserve(nodeIds.size());
    for (const int from : nodeIds) {
        const RoutingDijkstraResult result = run(graph, from, -1, metric, defaultSpeed);
        QList<double> row;
        row.reserve(nodeIds.size());
        for (const int to : nodeIds)
            row.append(result.costTo(to));
        matrix.append(row);
    }
    return matrix;
}

QList<QList<double>> RoutingDijkstra::allPairsDistances(const RoutingGraph& graph, const QList<int>& nodeIds)
{
    return allPairs(graph, nodeIds, RoutingCostMetric::Distance, kDistanceMetricSpeed);
}

QList<QList<double>> RoutingDijkstra::allPairsTravelTimes(
    const RoutingGraph& graph, const QList<int>& nodeIds, double defaultSpeed)
{
    return allPairs(graph, nodeIds, RoutingCostMetric::TravelTime, defaultSpeed);
}

} // namespace Quillmere::Core::Routing
