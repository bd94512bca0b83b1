#pragma once

#include "core/QuillmereCoreExport.h"

#include <QHash>

#include <limits>
#include <optional>
#include <vector>

namespace Quillmere::Core::Routing {

// The tables of one search (RoutingDijkstra::run): the best cost of every
// reached node, and for every reached node but the source the node and the edge
// it was reached through.
//
// The tables are stored as arrays over the search's own numbering of node ids
// (ids from 0 up to about the graph's node count index the arrays directly,
// others go through a small hash), so a search never pays for hash tables; the
// Qt table forms are built on request.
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

    struct Entry
    {
        double cost = std::numeric_limits<double>::infinity();
        int previousNode = -1;
        int previousEdge = -1;
    };

    // Slot of a node id, -1 when the search never met it.
    int slotOf(int id) const;
    int idOfSlot(size_t slot) const;
    const Entry* entryOf(int id) const;
    template <typename Value, typename Pick>
    QHash<int, Value> table(Pick pick, bool withSource) const;

    int m_source = -1;
    qsizetype m_reachedCount = 0;
    // Ids 0 .. m_directSlots - 1 are their own slots; other ids get slots from
    // m_directSlots on, in the order the search met them.
    int m_directSlots = 0;
    std::vector<Entry> m_entries;
    std::vector<int> m_extraIds;
    QHash<int, int> m_extraSlots;
};

} // namespace Quillmere::Core::Routing
