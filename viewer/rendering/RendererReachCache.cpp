#include "viewer/rendering/RendererReachCache.h"

#include "viewer/rendering/RecentByRevision.h"

#include <atomic>
#include <mutex>

namespace Quillmere::Viewer::Rendering {

namespace {

std::mutex cacheMutex;
RecentByRevision<double, RendererReachCache::capacity> remembered;
std::atomic<qint64> measurements { 0 };

} // namespace

double RendererReachCache::reach(quint64 revision, const std::function<double()>& measure)
{
    {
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
        remembered.put(revision, measured);
    return measured;
}

qint64 RendererReachCache::measuredCount()
{
    return measurements.load(std::memory_order_relaxed);
}

} // namespace Quillmere::Viewer::Rendering
