#include "viewer/rendering/RendererReachCache.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

namespace Quillmere::Viewer::Rendering {

namespace {

struct Remembered
{
    quint64 revision = 0;
    double reach = 0.0;
};

std::mutex cacheMutex;
// The first `rememberedCount` entries, the one used last first.
std::array<Remembered, RendererReachCache::capacity> remembered;
std::size_t rememberedCount = 0;
std::atomic<qint64> measurements { 0 };

// The reach of that revision, made the one used last; null when not kept.
// Called with cacheMutex held.
const Remembered* use(quint64 revision)
{
    const auto begin = remembered.begin();
    const auto end = begin + static_cast<std::ptrdiff_t>(rememberedCount);
    const auto found
        = std::find_if(begin, end, [revision](const Remembered& each) { return each.revision == revision; });
    if (found == end)
        return nullptr;
    std::rotate(begin, found, found + 1);
    return &remembered.front();
}

} // namespace

double RendererReachCache::reach(quint64 revision, const std::function<double()>& measure)
{
    {
        std::lock_guard lock(cacheMutex);
        if (const Remembered* known = use(revision))
            return known->reach;
    }
    const double measured = measure();
    measurements.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock(cacheMutex);
    // Another thread may have measured the same revision meanwhile: kept
    // once.
    if (use(revision) == nullptr) {
        rememberedCount = std::min(rememberedCount + 1, remembered.size());
        std::rotate(remembered.begin(), remembered.begin() + static_cast<std::ptrdiff_t>(rememberedCount) - 1,
            remembered.begin() + static_cast<std::ptrdiff_t>(rememberedCount));
        remembered.front() = { revision, measured };
    }
    return measured;
}

qint64 RendererReachCache::measuredCount()
{
    return measurements.load(std::memory_order_relaxed);
}

} // namespace Quillmere::Viewer::Rendering
