#include "viewer/rendering/StyleLooksCache.h"

#include "core/symbology/GisSymbolRenderer.h"
#include "viewer/rendering/RecentByRevision.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace Quillmere::Viewer::Rendering {

namespace {

std::mutex g_mutex;
RecentByRevision<std::shared_ptr<StyleLooks>> g_kept(StyleLooksCache::Capacity, StyleLooksCache::ByteBudget);
std::atomic<qint64> g_made { 0 };

} // namespace

std::shared_ptr<StyleLooks> StyleLooksCache::looksOf(const Core::Symbology::GisSymbolRenderer& renderer,
    std::shared_ptr<const Core::Symbology::GisSymbolStyleClasses> classes, const StyleLooks::FillOf& fillOf,
    const StyleLooks::LinePenOf& linePenOf)
{
    const quint64 revision = renderer.revision();
    // Made under the lock: the tiles of a job ask for the same renderer's
    // looks at once, and a renderer of many classes makes them on several
    // threads already, so that the others would only make them again.
    std::lock_guard lock(g_mutex);
    if (const auto* found = g_kept.find(revision))
        return *found;
    auto looks = std::make_shared<StyleLooks>(std::move(classes), fillOf, linePenOf);
    g_made.fetch_add(1, std::memory_order_relaxed);
    g_kept.put(revision, renderer.revisionLife(), looks, looks->heldBytes());
    return looks;
}

void StyleLooksCache::releaseEnded()
{
    std::lock_guard lock(g_mutex);
    g_kept.dropEnded();
}

std::size_t StyleLooksCache::keptCount()
{
    std::lock_guard lock(g_mutex);
    return g_kept.count();
}

std::size_t StyleLooksCache::keptBytes()
{
    std::lock_guard lock(g_mutex);
    return g_kept.bytes();
}

qint64 StyleLooksCache::madeCount()
{
    return g_made.load(std::memory_order_relaxed);
}

} // namespace Quillmere::Viewer::Rendering
