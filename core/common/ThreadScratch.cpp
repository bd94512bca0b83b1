#include "core/common/ThreadScratch.h"

#include <atomic>

namespace Quillmere::Core::Common {

namespace {

// Changed only when a list's room changes, which a stream of small parts
// does not do.
std::atomic<std::ptrdiff_t> heldBytes { 0 };

} // namespace

std::size_t ThreadScratchBytes::held()
{
    const std::ptrdiff_t held = heldBytes.load(std::memory_order_relaxed);
    return held > 0 ? static_cast<std::size_t>(held) : 0;
}

void ThreadScratchBytes::change(std::ptrdiff_t bytes)
{
    heldBytes.fetch_add(bytes, std::memory_order_relaxed);
}

} // namespace Quillmere::Core::Common
