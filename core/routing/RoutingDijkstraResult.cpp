/*
 * Answers queries on a finished search by translating between node ids and array slots. Single-id
 * queries go through reachedSlotOf, which turns missing tables, unknown ids and infinite costs
 * into -1; the hash forms walk the slots through table and translate back with idOfSlot.
 * Predecessors are not stored as ids but resolved from the packed edge position recorded for each
 * slot.
 */
#include "core/routing/RoutingDijkstraResult.h"

namespace Quillmere::Core::Routing {

int RoutingDijkstraResult::reachedSlotOf(int id) const
{
    if (!m_tables)
        return -1;
    int slot;
    // With directSlots at 100, id 42 is slot 42, while 5000 and -3 are looked up in extraSlots.
    if (id >= 0 && id < m_tables->directSlots)
        slot = id;
    else
        slot = m_tables->extraSlots.value(id, -1);
    if (slot < 0 || size_t(slot) >= m_tables->entries.size())
        return -1;
    return m_tables->costOf(size_t(slot)) < std::numeric_limits<double>::infinity() ? slot : -1;
}

// Inverse of the lookup in reachedSlotOf: with directSlots at 100, slot 103 is extraIds[3]. The
// tables must exist.
int RoutingDijkstraResult::idOfSlot(size_t slot) const
{
    const size_t direct = size_t(m_tables->directSlots);
    return slot < direct ? int(slot) : m_tables->extraIds[slot - direct];
}

bool RoutingDijkstraResult::hasPathTo(int id) const
{
    return reachedSlotOf(id) >= 0;
}

double RoutingDijkstraResult::costTo(int id) const
{
    const int slot = reachedSlotOf(id);
    return slot >= 0 ? m_tables->entries[size_t(slot)].cost : std::numeric_limits<double>::infinity();
}

int RoutingDijkstraResult::previousNodeOfSlot(size_t slot) const
{
    return m_tables->edges->sourceOf(m_tables->entries[slot].via);
}

int RoutingDijkstraResult::previousEdgeOfSlot(size_t slot) const
{
    return m_tables->edges->ids()[m_tables->entries[slot].via];
}

std::optional<int> RoutingDijkstraResult::previousNodeOf(int id) const
{
    const int slot = reachedSlotOf(id);
    // The source is reached too, but through no edge, so it must be turned away before its slot's
    // via is read.
    if (slot < 0 || id == m_source)
        return std::nullopt;
    return previousNodeOfSlot(size_t(slot));
}

std::optional<int> RoutingDijkstraResult::previousEdgeOf(int id) const
{
    const int slot = reachedSlotOf(id);
    if (slot < 0 || id == m_source)
        return std::nullopt;
    return previousEdgeOfSlot(size_t(slot));
}

template <typename Value, typename Pick>
QHash<int, Value> RoutingDijkstraResult::table(Pick pick, bool withSource) const
{
    QHash<int, Value> result;
    if (!m_tables)
        return result;
    result.reserve(m_reachedCount);
    for (size_t slot = 0; slot < m_tables->entries.size(); ++slot) {
        if (!(m_tables->costOf(slot) < std::numeric_limits<double>::infinity()))
            continue;
        const int id = idOfSlot(slot);
        // The source is dropped before pick runs, because the predecessor picks hold only for
        // slots reached through an edge.
        if (withSource || id != m_source)
            result.insert(id, pick(slot));
    }
    return result;
}

QHash<int, double> RoutingDijkstraResult::costs() const
{
    return table<double>([this](size_t slot) { return m_tables->entries[slot].cost; }, true);
}

QHash<int, int> RoutingDijkstraResult::previousNode() const
{
    return table<int>([this](size_t slot) { return previousNodeOfSlot(slot); }, false);
}

QHash<int, int> RoutingDijkstraResult::previousEdge() const
{
    return table<int>([this](size_t slot) { return previousEdgeOfSlot(slot); }, false);
}

} // namespace Quillmere::Core::Routing
