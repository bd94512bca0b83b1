#pragma once

#include "core/QuillmereCoreExport.h"

#include <cstddef>
#include <vector>

namespace Quillmere::Core::Common {

// The bytes that the threads' scratch lists (ThreadScratch) hold, in the
// whole process.
class QUILLMERE_CORE_EXPORT ThreadScratchBytes
{
public:
    ThreadScratchBytes() = delete;

    // What one list keeps from one use to the next: room for the parts a
    // map is mostly made of (a hundred thousand coordinates and more), so
    // that a stream of them allocates nothing. A list that a rare larger
    // part grew past it gives all of its room back once that use is over.
    static constexpr std::size_t WorkingBytes = std::size_t(1) << 20;

    // The bytes held by all threads' lists now: for tests and diagnostics.
    static std::size_t held();
    // Called by the lists as their room changes.
    static void change(std::ptrdiff_t bytes);
};

// A list a thread keeps from call to call (a thread_local), so that a stream
// of parts reuses one block: each use takes it through a Use, whose end
// gives the room back when the use grew it past ThreadScratchBytes::
// WorkingBytes, so that one large part does not leave its room with every
// thread that once drew it.
//
// Threads: one object per thread; the count of bytes is shared.
template <typename T>
class ThreadScratch
{
public:
    ThreadScratch() = default;
    ThreadScratch(const ThreadScratch&) = delete;
    ThreadScratch& operator=(const ThreadScratch&) = delete;
    ~ThreadScratch() { ThreadScratchBytes::change(-static_cast<std::ptrdiff_t>(m_counted)); }

    // The list for the length of one use; not taken again before it ends.
    class Use
    {
    public:
        explicit Use(ThreadScratch& scratch)
            : m_scratch(scratch)
        {
        }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        ~Use() { m_scratch.settle(); }
        std::vector<T>& operator*() const { return m_scratch.m_items; }
        std::vector<T>* operator->() const { return &m_scratch.m_items; }

    private:
        ThreadScratch& m_scratch;
    };

    // The bytes of room the list holds.
    std::size_t bytes() const { return m_items.capacity() * sizeof(T); }

private:
    void settle()
    {
        if (bytes() > ThreadScratchBytes::WorkingBytes)
            std::vector<T>().swap(m_items);
        const std::size_t now = bytes();
        if (now != m_counted) {
            ThreadScratchBytes::change(
                static_cast<std::ptrdiff_t>(now) - static_cast<std::ptrdiff_t>(m_counted));
            m_counted = now;
        }
    }

    std::vector<T> m_items;
    std::size_t m_counted = 0;
};

} // namespace Quillmere::Core::Common
