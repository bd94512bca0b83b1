#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace Quillmere::Viewer::FeatureSources {

// Asks the kernel to back a large table that is about to be filled (the
// locators and the index proxies of a source, a million records each at
// every open of a large file) with 2 MiB pages: the table is then faulted
// in once per 2 MiB instead of once per 4 KiB, which otherwise costs as much
// as filling it. Only the whole 2 MiB stretches inside the block are named,
// so nothing outside it changes. A hint: where the system does not take it,
// nothing happens.
inline void adviseLargeTable(const void* data, std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
    if (data == nullptr || bytes < 2 * kHugePage)
        return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

} // namespace Quillmere::Viewer::FeatureSources
