#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/routing/RoutingOutEdgeTable.h"

#include <QHash>

#include <memory>
#include <optional>

namespace Quillmere::Core::Routing {

// The tables of one search (RoutingDijkstra::run): the best cost of every
// reached node, and for every reached node but the source the node and the edge
// it was reached through.
//
// The tables are arrays over the search's own numbering of node ids (ids from
// 0 up to about the graph's node count index the arrays directly, others go
// through a small hash), so a search never pays for hash tables; the Qt table
// forms are built on request. The arrays come from the graph's pool of search
// tables and go back to it when the last copy of the result is destroyed, so
// that the next search need neither allocate nor clear them. Copies share the
// tables, which no longer change once the search is over. A result records the
// edge each node was reached through as its place in the graph's packed
// out-edges, and keeps those alive while it lives, even past the graph.
class QUILLMERE_CORE_EXPORT RoutingDijkstraResult
{
public:
    // The start node of the search; -1 for a default result.
    int source() const { return m_source; }

    bool hasPathTo(int id) const;
    // +inf for a node the search did not reach.
    double costTo(int id) const;
    // The node the search reached `id` from; none for the source and for nodes it
    // did not reach.
    std::optional<int> previousNodeOf(int id) const;
    std::optional<int> previousEdgeOf(int id) const;
    // Number of reached nodes, the source included.
    qsizetype reachedCount() const { return m_reachedCount; }

    // The tables as hashes keyed by node id.
    QHash<int, double> costs() const;
    QHash<int, int> previousNode() const;
    QHash<int, int> previousEdge() const;

private:
    friend class RoutingDijkstra;

    using Tables = RoutingOutEdgeTable::SearchTables;

    // Slot of a node the search reached, -1 for any other id.
    int reachedSlotOf(int id) const;
    int idOfSlot(size_t slot) const;
    // For reached slots other than the source's.
    int previousNodeOfSlot(size_t slot) const;
    int previousEdgeOfSlot(size_t slot) const;
    template <typename Value, typename Pick>
    QHash<int, Value> table(Pick pick, bool withSource) const;

    int m_source = -1;
    qsizetype m_reachedCount = 0;
    // Null when the search reached nothing.
    std::shared_ptr<const Tables> m_tables;
};

} // namespace Quillmere::Core::Routing
