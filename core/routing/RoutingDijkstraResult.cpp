#include "core/routing/RoutingDijkstraResult.h"

namespace Quillmere::Core::Routing {

int RoutingDijkstraResult::slotOf(int id) const
{
    if (id >= 0 && id < m_directSlots)
        return id;
    return m_extraSlots.value(id, -1);
}

int RoutingDijkstraResult::idOfSlot(size_t slot) const
{
    return slot < size_t(m_directSlots) ? int(slot) : m_extraIds[slot - size_t(m_directSlots)];
}

const RoutingDijkstraResult::Entry* RoutingDijkstraResult::entryOf(int id) const
{
    const int slot = slotOf(id);
    if (slot < 0 || size_t(slot) >= m_entries.size())
        return nullptr;
    const Entry& entry = m_entries[size_t(slot)];
    return entry.cost < std::numeric_limits<double>::infinity() ? &entry : nullptr;
}

bool RoutingDijkstraResult::hasPathTo(int id) const
{
    return entryOf(id) != nullptr;
}

double RoutingDijkstraResult::costTo(int id) const
{
    const Entry* entry = entryOf(id);
    return entry ? entry->cost : std::numeric_limits<double>::infinity();
}

std::optional<int> RoutingDijkstraResult::previousNodeOf(int id) const
{
    const Entry* entry = entryOf(id);
    if (!entry || id == m_source)
        return std::nullopt;
    return entry->previousNode;
}

std::optional<int> RoutingDijkstraResult::previousEdgeOf(int id) const
{
    const Entry* entry = entryOf(id);
    if (!entry || id == m_source)
        return std::nullopt;
    return entry->previousEdge;
}

template <typename Value, typename Pick>
QHash<int, Value> RoutingDijkstraResult::table(Pick pick, bool withSource) const
{
    QHash<int, Value> result;
    result.reserve(m_reachedCount);
    for (size_t slot = 0; slot < m_entries.size(); ++slot) {
        const Entry& entry = m_entries[slot];
        if (!(entry.cost < std::numeric_limits<double>::infinity()))
            continue;
        const int id = idOfSlot(slot);
        if (withSource || id != m_source)
            result.insert(id, pick(entry));
    }
    return result;
}

QHash<int, double> RoutingDijkstraResult::costs() const
{
    return table<double>([](const Entry& entry) { return entry.cost; }, true);
}

QHash<int, int> RoutingDijkstraResult::previousNode() const
{
    return table<int>([](const Entry& entry) { return entry.previousNode; }, false);
}

QHash<int, int> RoutingDijkstraResult::previousEdge() const
{
    return table<int>([](const Entry& entry) { return entry.previousEdge; }, false);
}

} // namespace Quillmere::Core::Routing
