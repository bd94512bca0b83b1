#include "core/routing/RoutingDijkstra.h"

#include "core/common/Prefetch.h"
#include "core/routing/RoutingGraph.h"
#include "core/routing/RoutingOutEdgeTable.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace Quillmere::Core::Routing {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kDistanceMetricSpeed = 50.0;
// Direct slots beyond the node count, so that graphs whose ids have a few gaps
// still index every node directly.
constexpr qint64 kDirectSlotSlack = 1024;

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

    using Tables = RoutingOutEdgeTable::SearchTables;
    std::shared_ptr<const RoutingOutEdgeTable> edgeTable = graph.outEdgeTable();
    const RoutingOutEdgeTable* outEdges = edgeTable.get();
    // Node ids lie below the graph's id counter; index them directly when that
    // range is not much larger than the graph, anything else through the hash.
    // A graph without edges reaches its source only, which the hash holds.
    int directSlots = 0;
    if (outEdges) {
        directSlots = int(std::min<qint64>(
            { graph.m_nextNodeId, 2 * qint64(graph.nodeCount()) + kDirectSlotSlack, qint64(INT_MAX) }));
    }
    std::shared_ptr<Tables> tables;
    if (outEdges) {
        tables = outEdges->tablesPool().acquire(directSlots, std::move(edgeTable));
    } else {
        tables = std::make_shared<Tables>();
        tables->begin(directSlots);
    }
    result.m_tables = tables;
    Tables& t = *tables;
    const std::uint32_t generation = t.generation;
    // Ids outside the direct range, met rarely: a slot after the direct ones.
    auto extraSlotFor = [&t](int id) {
        const auto it = t.extraSlots.constFind(id);
        if (it != t.extraSlots.cend())
            return it.value();
        const int slot = int(t.entries.size());
        t.entries.push_back(Tables::Slot { 0.0, 0, -1 });
        t.extraIds.push_back(id);
        t.extraSlots.insert(id, slot);
        return slot;
    };
    auto slotFor = [directSlots, &extraSlotFor](int id) {
        if (id >= 0 && id < directSlots)
            return id;
        return extraSlotFor(id);
    };

    const int sourceSlot = slotFor(from);
    t.entries[size_t(sourceSlot)] = Tables::Slot { 0.0, generation, -1 };
    result.m_reachedCount = 1;
    if (!outEdges) {
        settled(from);
        return result;
    }

    const bool byDistance = metric == RoutingCostMetric::Distance;
    const int* targets = outEdges->targets();
    const double* costs = byDistance ? outEdges->distanceCosts() : outEdges->travelTimeCosts();

    SearchQueue queue;
    queue.push(QueueItem { 0.0, from, sourceSlot });
    while (!queue.isEmpty()) {
        const QueueItem item = queue.pop();
        // Costs only fall, so an item above its node's recorded cost is outdated.
        // Once a node has left the queue at its recorded cost no later item can
        // lower a cost through it, so each node is expanded exactly once.
        if (item.cost > t.entries[size_t(item.slot)].cost)
            continue;
        if (settled(item.id))
            break;
        const auto [begin, end] = outEdges->outEdges(item.id);
        // The node most likely expanded next is the queue's new top: start
        // fetching its record and out-edges while this node's are relaxed.
        if (!queue.isEmpty()) {
            const QueueItem& next = queue.top();
            Common::prefetch(&t.entries[size_t(next.slot)]);
            const int nextBegin = outEdges->outEdges(next.id).first;
            Common::prefetch(targets + nextBegin);
            Common::prefetch(costs + nextBegin);
        }
        for (int position = begin; position != end; ++position) {
            double weight = costs[position];
            // +inf: never used; NaN: a travel time at the default speed.
            if (!(weight < kInfinity)) {
                if (!std::isnan(weight))
                    continue;
                weight = RoutingOutEdgeTable::travelTimeCost(
                    outEdges->defaultSpeedLength(position), 0.0, defaultSpeed);
                if (weight == kInfinity)
                    continue;
            }
            const double cost = item.cost + weight;
            const int to = targets[position];
            const int slot = slotFor(to);
            Tables::Slot& target = t.entries[size_t(slot)];
            const bool met = target.stamp == generation;
            if (cost >= (met ? target.cost : kInfinity))
                continue;
            if (!met)
                ++result.m_reachedCount;
            target = Tables::Slot { cost, generation, position };
            queue.push(QueueItem { cost, to, slot });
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
            route.time += RoutingOutEdgeTable::travelSeconds(edge->length, edge->speed, defaultSpeed);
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
