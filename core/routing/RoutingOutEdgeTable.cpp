#include "core/routing/RoutingOutEdgeTable.h"

namespace Quillmere::Core::Routing {

namespace {
// Start ids below twice the edge count plus this slack are looked up directly:
// the direct table then stays in proportion to the edges, and graphs whose
// ids have a few gaps still use it.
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
