#pragma once

#include <QtGlobal>

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

namespace Quillmere::Viewer::Rendering {

// What was worked out for the last few renderer revisions asked about, the
// one used longest ago going first when another comes. A revision names one
// renderer in one state in the whole process, so a kept value holds for as
// long as anyone can ask with its revision.
//
// Threads: not locked; each user keeps its own mutex around it.
template <typename Value, std::size_t Capacity>
class RecentByRevision
{
public:
    static constexpr std::size_t capacity = Capacity;

    // The value kept for that revision, made the one used last; null when
    // none is kept.
    const Value* find(quint64 revision)
    {
        const auto begin = m_entries.begin();
        const auto end = begin + static_cast<std::ptrdiff_t>(m_count);
        const auto found
            = std::find_if(begin, end, [revision](const Entry& entry) { return entry.revision == revision; });
        if (found == end)
            return nullptr;
        std::rotate(begin, found, found + 1);
        return &m_entries.front().value;
    }

    // Keeps the value of a revision find() did not give, as the one used
    // last.
    void put(quint64 revision, Value value)
    {
        m_count = std::min(m_count + 1, Capacity);
        const auto begin = m_entries.begin();
        std::rotate(begin, begin + static_cast<std::ptrdiff_t>(m_count) - 1,
            begin + static_cast<std::ptrdiff_t>(m_count));
        m_entries.front() = { revision, std::move(value) };
    }

private:
    struct Entry
    {
        quint64 revision = 0;
        Value value {};
    };
    // The first m_count, the one used last first.
    std::array<Entry, Capacity> m_entries {};
    std::size_t m_count = 0;
};

} // namespace Quillmere::Viewer::Rendering
