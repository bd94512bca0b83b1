/*
 * Answers how far a renderer's symbols reach from a small table keyed by revision, and measures
 * only on a miss. A question takes the mutex to look up, lets go of it to measure, then takes it
 * again to store. Pruning and counting the table take the same mutex, while the tally of
 * measurements is an atomic beside it.
 */
#include "viewer/rendering/RendererReachCache.h"

#include "core/symbology/GisSymbolRenderer.h"
#include "viewer/rendering/RecentByRevision.h"

#include <atomic>
#include <mutex>

namespace Quillmere::Viewer::Rendering {

namespace {

std::mutex cacheMutex;
// A reach is a number: the count alone bounds the bytes.
RecentByRevision<double> remembered(
    RendererReachCache::capacity, RendererReachCache::capacity * sizeof(double));
std::atomic<qint64> measurements { 0 };

} // namespace

double RendererReachCache::reach(
    const Core::Symbology::GisSymbolRenderer& renderer, const std::function<double()>& measure)
{
    const quint64 revision = renderer.revision();
    {
        // The inner block ends this lock before measure() runs; std::mutex is not recursive, so a
        // measure() that asked this cache again must not find it held.
        std::lock_guard lock(cacheMutex);
        if (const double* known = remembered.find(revision))
            return *known;
    }
    const double measured = measure();
    measurements.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock(cacheMutex);
    // Another thread may have measured the same revision meanwhile: kept
    // once.
    if (remembered.find(revision) == nullptr)
        remembered.put(revision, renderer.revisionLife(), measured, sizeof(double));
    return measured;
}

void RendererReachCache::releaseEnded()
{
    std::lock_guard lock(cacheMutex);
    remembered.dropEnded();
}

std::size_t RendererReachCache::keptCount()
{
    std::lock_guard lock(cacheMutex);
    return remembered.count();
}

qint64 RendererReachCache::measuredCount()
{
    return measurements.load(std::memory_order_relaxed);
}

} // namespace Quillmere::Viewer::Rendering
