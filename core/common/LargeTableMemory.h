#pragma once

#include "core/common/ParallelChunks.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace Quillmere::Core::Common {

// Asks the kernel to back a large table that is about to be filled (the
// locators and the index proxies of a source, a million records each at
// every open of a large file; a host's style document and the categories
// read from it) with 2 MiB pages: the table is then faulted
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

// Advises a table as adviseLargeTable does, then has its pages given to it
// at once, several threads each asking for a share: for a table that is
// filled at once by one thread, whose first touch of each page would
// otherwise cost more than filling it. Only the pages wholly inside the
// block are named, and their contents are not changed.
inline void prefaultLargeTable(const void* data, std::size_t bytes)
{
    adviseLargeTable(data, bytes);
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    constexpr std::uintptr_t kPage = 4096;
    constexpr qsizetype kPagesPerChunk = 512;
    if (data == nullptr || bytes < 2 * kPagesPerChunk * kPage)
        return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kPage - 1);
    forEachChunk(qsizetype((last - first) / kPage), kPagesPerChunk, [first](qsizetype from, qsizetype to) {
        // A kernel without it refuses, and the pages come at first touch.
        madvise(reinterpret_cast<void*>(first + std::uintptr_t(from) * kPage), std::size_t(to - from) * kPage,
            MADV_POPULATE_WRITE);
    });
#endif
}

// Memory for a table that is read at random places once per record (a
// lookup of a large style): tables of several MiB are mapped on their own,
// on a 2 MiB boundary and advised as adviseLargeTable does, so that the
// kernel can back the whole table with 2 MiB pages and a lookup does not
// also miss the address translation; smaller ones come from the heap.
template <typename T>
struct LargeTableAllocator
{
    using value_type = T;

    LargeTableAllocator() = default;
    template <typename U>
    LargeTableAllocator(const LargeTableAllocator<U>&) noexcept
    {
    }

    static constexpr std::size_t kHugePage = std::size_t(2) << 20;

    static bool mapped(std::size_t count) { return count >= 2 * kHugePage / sizeof(T); }
    static std::size_t mappedBytes(std::size_t count)
    {
        return (count * sizeof(T) + kHugePage - 1) & ~(kHugePage - 1);
    }

    T* allocate(std::size_t count)
    {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        if (mapped(count)) {
            if (count > (std::size_t(-1) - 2 * kHugePage) / sizeof(T))
                throw std::bad_alloc();
            const std::size_t bytes = mappedBytes(count);
            void* const area = mmap(
                nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (area == MAP_FAILED)
                throw std::bad_alloc();
            // Only the aligned stretch is kept.
            const auto begin = reinterpret_cast<std::uintptr_t>(area);
            const std::uintptr_t aligned = (begin + kHugePage - 1) & ~(kHugePage - 1);
            if (aligned > begin)
                munmap(area, aligned - begin);
            if (const std::uintptr_t tail = begin + bytes + kHugePage - (aligned + bytes); tail > 0)
                munmap(reinterpret_cast<void*>(aligned + bytes), tail);
            madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
            return reinterpret_cast<T*>(aligned);
        }
#endif
        return std::allocator<T>().allocate(count);
    }

    void deallocate(T* table, std::size_t count) noexcept
    {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        if (mapped(count)) {
            munmap(table, mappedBytes(count));
            return;
        }
#endif
        std::allocator<T>().deallocate(table, count);
    }

    template <typename U>
    bool operator==(const LargeTableAllocator<U>&) const noexcept
    {
        return true;
    }
};

} // namespace Quillmere::Core::Common
