#include "viewer/rendering/StyleLooksCache.h"

#include <atomic>
#include <list>
#include <mutex>
#include <utility>

namespace Quillmere::Viewer::Rendering {

namespace {

std::mutex g_mutex;
// Used last first.
std::list<std::pair<quint64, std::shared_ptr<StyleLooks>>> g_kept;
std::atomic<qint64> g_made { 0 };

// The kept looks of that revision, moved to the front; null when none are
// kept. Under g_mutex.
std::shared_ptr<StyleLooks> takeKept(quint64 revision)
{
    for (auto it = g_kept.begin(); it != g_kept.end(); ++it) {
        if (it->first == revision) {
            g_kept.splice(g_kept.begin(), g_kept, it);
            return it->second;
        }
    }
    return nullptr;
}

} // namespace

std::shared_ptr<StyleLooks> StyleLooksCache::looksOf(quint64 revision,
    std::shared_ptr<const Core::Symbology::GisSymbolStyleClasses> classes, const StyleLooks::FillOf& fillOf,
    const StyleLooks::LinePenOf& linePenOf)
{
    // Made under the lock: the tiles of a job ask for the same renderer's
    // looks at once, and a renderer of many classes makes them on several
    // threads already, so that the others would only make them again.
    std::lock_guard lock(g_mutex);
    if (auto kept = takeKept(revision))
        return kept;
    auto looks = std::make_shared<StyleLooks>(std::move(classes), fillOf, linePenOf);
    g_made.fetch_add(1, std::memory_order_relaxed);
    g_kept.emplace_front(revision, looks);
    if (g_kept.size() > std::size_t(Capacity))
        g_kept.pop_back();
    return looks;
}

qint64 StyleLooksCache::madeCount()
{
    return g_made.load(std::memory_order_relaxed);
}

} // namespace Quillmere::Viewer::Rendering
