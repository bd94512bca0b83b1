#pragma once

#include "core/symbology/GisSymbolRenderer.h"

#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace Quillmere::Viewer::Rendering {

// What was worked out for the last few renderer revisions asked about, the
// one used longest ago going first when another comes. A revision names one
// renderer in one state in the whole process, so a kept value holds for as
// long as anyone can ask with its revision; each entry holds a weak
// reference to the revision's life, and goes as soon as the table sees that
// life ended (the renderer changed, was replaced or destroyed), so nothing
// is kept for revisions nobody uses any more. The table is bounded by the
// bytes its values hold as well as by their count: the value just kept
// stays whatever its size, the ones used longest ago go to make room.
//
// Threads: not locked; each user keeps its own mutex around it.
template <typename Value>
class RecentByRevision
{
public:
    using Life = Core::Symbology::GisSymbolRenderer::RevisionLife;

    RecentByRevision(std::size_t capacity, std::size_t byteBudget)
        : m_capacity(capacity)
        , m_byteBudget(byteBudget)
    {
    }

    // The value kept for that revision, made the one used last; null when
    // none is kept.
    const Value* find(quint64 revision)
    {
        dropEnded();
        const auto found = std::find_if(m_entries.begin(), m_entries.end(),
            [revision](const Entry& entry) { return entry.revision == revision; });
        if (found == m_entries.end())
            return nullptr;
        std::rotate(m_entries.begin(), found, found + 1);
        return &m_entries.front().value;
    }

    // Keeps the value of a revision find() did not give, as the one used
    // last, for as long as `life` lasts; `bytes` is what the value holds.
    // A revision whose life has ended already is not kept.
    void put(quint64 revision, std::weak_ptr<const Life> life, Value value, std::size_t bytes)
    {
        if (life.expired())
            return;
        m_entries.insert(m_entries.begin(), Entry { revision, std::move(life), std::move(value), bytes });
        m_bytes += bytes;
        while (m_entries.size() > 1 && (m_entries.size() > m_capacity || m_bytes > m_byteBudget)) {
            m_bytes -= m_entries.back().bytes;
            m_entries.pop_back();
        }
    }

    // Lets the values of revisions whose life ended go.
    void dropEnded()
    {
        const auto ended = std::remove_if(m_entries.begin(), m_entries.end(), [this](const Entry& entry) {
            if (!entry.life.expired())
                return false;
            m_bytes -= entry.bytes;
            return true;
        });
        m_entries.erase(ended, m_entries.end());
        if (m_entries.empty())
            m_entries.shrink_to_fit();
    }

    std::size_t count() const { return m_entries.size(); }
    std::size_t bytes() const { return m_bytes; }

private:
    struct Entry
    {
        quint64 revision = 0;
        std::weak_ptr<const Life> life;
        Value value {};
        std::size_t bytes = 0;
    };
    std::size_t m_capacity;
    std::size_t m_byteBudget;
    // The one used last first.
    std::vector<Entry> m_entries;
    std::size_t m_bytes = 0;
};

} // namespace Quillmere::Viewer::Rendering
