#include "core/routing/RoutingOutEdgeTable.h"

#include <algorithm>

namespace Quillmere::Core::Routing {

namespace {
// Start ids below twice the edge count plus this slack are looked up directly:
// the direct table then stays in proportion to the edges, and graphs whose
// ids have a few gaps still use it.
constexpr qint64 kDirectSlack = 1024;
} // namespace

void RoutingOutEdgeTable::SearchTables::begin(int directSlotCount)
{
    if (++generation == 0) {
        // After 2^32 searches the stamps come round again: clear them once.
        for (Slot& slot : entries)
            slot.stamp = 0;
        generation = 1;
    }
    directSlots = directSlotCount;
    // Dropping the previous search's extra slots and growing to the direct
    // range writes only the slots that are new; all others keep an old stamp.
    entries.resize(size_t(directSlotCount), Slot { 0.0, 0, -1 });
    extraIds.clear();
    extraSlots.clear();
}

std::shared_ptr<RoutingOutEdgeTable::SearchTables> RoutingOutEdgeTable::TablesPool::acquire(
    int directSlots, std::shared_ptr<const RoutingOutEdgeTable> edges)
{
    std::unique_ptr<SearchTables> tables;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_idle.empty()) {
            tables = std::move(m_idle.back());
            m_idle.pop_back();
        }
    }
    if (!tables)
        tables = std::make_unique<SearchTables>();
    tables->begin(directSlots);
    tables->edges = std::move(edges);
    std::shared_ptr<TablesPool> pool = shared_from_this();
    return std::shared_ptr<SearchTables>(
        tables.release(), [pool = std::move(pool)](SearchTables* done) { pool->release(done); });
}

void RoutingOutEdgeTable::TablesPool::release(SearchTables* tables)
{
    std::unique_ptr<SearchTables> owned(tables);
    // Idle tables must not keep the edge table, which owns this pool, alive.
    owned->edges.reset();
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_idle.size() < kMaxIdle)
        m_idle.push_back(std::move(owned));
}

const RoutingOutEdgeTable& RoutingOutEdgeTable::ensureBuilt(const QList<RoutingEdge>& edges)
{
    std::call_once(m_once, [this, &edges] {
        build(edges);
        m_built.store(true, std::memory_order_release);
    });
    return *this;
}

void RoutingOutEdgeTable::build(const QList<RoutingEdge>& edges)
{
    m_pool = std::make_shared<TablesPool>();

    // Count per start node, then lay the lists out one after the other:
    // direct start ids first, the others after them.
    const qint64 directLimit = 2 * qint64(edges.size()) + kDirectSlack;
    std::vector<int> counts;
    QHash<int, int> otherCounts;
    for (const RoutingEdge& edge : edges) {
        if (edge.from >= 0 && edge.from < directLimit) {
            if (size_t(edge.from) >= counts.size())
                counts.resize(size_t(edge.from) + 1, 0);
            ++counts[size_t(edge.from)];
        } else {
            ++otherCounts[edge.from];
        }
    }
    m_directCount = int(counts.size());
    m_begin.assign(counts.size() + 1, 0);
    for (size_t i = 0; i < counts.size(); ++i)
        m_begin[i + 1] = m_begin[i] + counts[i];
    int next = m_begin.back();
    for (auto it = otherCounts.cbegin(); it != otherCounts.cend(); ++it) {
        m_otherRanges.insert(it.key(), { next, next });
        m_otherStarts.emplace_back(next, it.key());
        next += it.value();
    }

    std::vector<int> fill(m_begin.begin(), m_begin.end() - 1);
    const size_t count = size_t(edges.size());
    m_targets.resize(count);
    m_ids.resize(count);
    m_distanceCosts.resize(count);
    m_travelTimeCosts.resize(count);
    for (const RoutingEdge& edge : edges) {
        int position;
        if (edge.from >= 0 && edge.from < m_directCount)
            position = fill[size_t(edge.from)]++;
        else
            position = m_otherRanges[edge.from].second++;
        const size_t at = size_t(position);
        m_targets[at] = edge.to;
        m_ids[at] = edge.id;
        m_distanceCosts[at] = distanceCost(edge.length);
        if (edge.speed > 0.0) {
            // The default speed plays no part: any value gives the same cost.
            m_travelTimeCosts[at] = travelTimeCost(edge.length, edge.speed, 0.0);
        } else {
            m_travelTimeCosts[at] = std::numeric_limits<double>::quiet_NaN();
            m_defaultSpeedLengths.insert(position, edge.length);
        }
    }
}

int RoutingOutEdgeTable::sourceOf(int position) const
{
    // The last range starting at or before the position; empty ranges share
    // their start with the next one, which comes later and so wins.
    if (position < m_begin.back()) {
        const auto after = std::upper_bound(m_begin.begin(), m_begin.end(), position);
        return int(after - m_begin.begin()) - 1;
    }
    const auto after = std::upper_bound(m_otherStarts.begin(), m_otherStarts.end(), position,
        [](int value, const std::pair<int, int>& start) { return value < start.first; });
    return std::prev(after)->second;
}

RoutingOutEdgeTable::Range RoutingOutEdgeTable::otherOutEdges(int from) const
{
    const auto it = m_otherRanges.constFind(from);
    if (it == m_otherRanges.cend())
        return { 0, 0 };
    return *it;
}

} // namespace Quillmere::Core::Routing
