#pragma once

#include "core/routing/RoutingEdge.h"

#include <QHash>
#include <QList>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace Quillmere::Core::Routing {

// The out-edges of a graph packed for searches: for every start node its edges
// in out-edge order, each reduced to what a search reads, in one array. A graph
// keeps one per state of its edge list and builds it on the first search that
// needs it, so repeated routes over an unchanged graph walk compact memory
// instead of the full edge records. Internal to the library.
//
// Built at most once (the first caller builds it, concurrent callers wait);
// immutable afterwards, so graphs with the same edge list may share it.
class RoutingOutEdgeTable
{
public:
    struct PackedEdge
    {
        int to;
        int id;
        double length;
        double speed;
    };

    using Range = std::pair<const PackedEdge*, const PackedEdge*>;

    // The table for these edges, built on the first call; later calls must pass
    // the same edge list. Safe to call from several threads at once.
    const RoutingOutEdgeTable& ensureBuilt(const QList<RoutingEdge>& edges);
    bool isBuilt() const { return m_built.load(std::memory_order_acquire); }

    // The out-edges of a start node in out-edge order; empty for none.
    Range outEdges(int from) const
    {
        if (from >= 0 && from < m_directCount) {
            const PackedEdge* base = m_edges.data();
            return { base + m_begin[size_t(from)], base + m_begin[size_t(from) + 1] };
        }
        return otherOutEdges(from);
    }

private:
    void build(const QList<RoutingEdge>& edges);
    Range otherOutEdges(int from) const;

    std::once_flag m_once;
    std::atomic<bool> m_built { false };
    // Start nodes 0 .. m_directCount - 1 find their edges through m_begin;
    // others (negative, or far beyond the edge count) through m_otherRanges.
    int m_directCount = 0;
    std::vector<int> m_begin;
    QHash<int, std::pair<int, int>> m_otherRanges;
    std::vector<PackedEdge> m_edges;
};

} // namespace Quillmere::Core::Routing
