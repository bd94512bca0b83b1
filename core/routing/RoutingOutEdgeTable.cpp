#include "core/routing/RoutingOutEdgeTable.h"

#include <algorithm>

namespace Quillmere::Core::Routing {

namespace {
// Direct slots beyond the edge count, so that start ids with a few gaps are
// still looked up directly.
constexpr qint64 kDirectSlack = 1024;
} // namespace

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
    int maxFrom = -1;
    for (const RoutingEdge& edge : edges)
        maxFrom = std::max(maxFrom, edge.from);
    m_directCount = int(std::min<qint64>(qint64(maxFrom) + 1, 2 * qint64(edges.size()) + kDirectSlack));

    // Count per start node, then lay the lists out one after the other:
    // direct start ids first, the others after them.
    m_begin.assign(size_t(m_directCount) + 1, 0);
    QHash<int, int> otherCounts;
    for (const RoutingEdge& edge : edges) {
        if (edge.from >= 0 && edge.from < m_directCount)
            ++m_begin[size_t(edge.from) + 1];
        else
            ++otherCounts[edge.from];
    }
    for (size_t i = 1; i < m_begin.size(); ++i)
        m_begin[i] += m_begin[i - 1];
    int next = m_begin.back();
    for (auto it = otherCounts.cbegin(); it != otherCounts.cend(); ++it) {
        m_otherRanges.insert(it.key(), { next, next });
        next += it.value();
    }

    std::vector<int> fill(m_begin.begin(), m_begin.end() - 1);
    m_edges.resize(size_t(edges.size()));
    for (const RoutingEdge& edge : edges) {
        int position;
        if (edge.from >= 0 && edge.from < m_directCount)
            position = fill[size_t(edge.from)]++;
        else
            position = m_otherRanges[edge.from].second++;
        m_edges[size_t(position)] = PackedEdge { edge.to, edge.id, edge.length, edge.speed };
    }
}

RoutingOutEdgeTable::Range RoutingOutEdgeTable::otherOutEdges(int from) const
{
    const auto it = m_otherRanges.constFind(from);
    if (it == m_otherRanges.cend())
        return { nullptr, nullptr };
    const PackedEdge* base = m_edges.data();
    return { base + it->first, base + it->second };
}

} // namespace Quillmere::Core::Routing
