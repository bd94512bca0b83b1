#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace Quillmere::Formats::Raster::Xyz {

// The bytes of one reply body, kept in a page mapping of its own instead of
// on the heap. A body read on a download thread would otherwise come from
// that thread's malloc arena: once glibc has seen a large block freed it
// raises its mmap threshold to that size (up to 32 MiB), after which bodies of
// megabytes are carved from the download threads' arenas, and the free top
// of such an arena stays resident, malloc_trim does not give it back. A
// removed layer whose server streamed endless tiles kept well over 100 MB
// that way. A mapping goes back to the system the moment the buffer lets it
// go, and never moves the allocator's thresholds.
//
// Move-only; not thread-safe.
class ReplyBodyBuffer
{
public:
    ReplyBodyBuffer() = default;
    ~ReplyBodyBuffer();
    ReplyBodyBuffer(ReplyBodyBuffer&& other) noexcept;
    ReplyBodyBuffer& operator=(ReplyBodyBuffer&& other) noexcept;
    ReplyBodyBuffer(const ReplyBodyBuffer&) = delete;
    ReplyBodyBuffer& operator=(const ReplyBodyBuffer&) = delete;

    qsizetype size() const { return m_size; }
    qsizetype capacity() const { return m_capacity; }
    bool isEmpty() const { return m_size == 0; }

    // Makes room for at least `bytes` in all (whole pages; the bytes held
    // are kept). False when the system refuses the pages; nothing changes
    // then.
    bool reserve(qsizetype bytes);
    // The room after the bytes held: capacity() - size() bytes from here.
    char* tail() { return m_data + m_size; }
    // Counts `bytes` written at tail() as held (at most the room there).
    void append(qsizetype bytes);
    // Returns the pages to the system.
    void clear();

    // The bytes without a copy, valid until the buffer changes or goes: only
    // for work that keeps no reference to them (decoding, writing a file).
    QByteArray view() const;
    // The bytes in a QByteArray of their own.
    QByteArray toByteArray() const;

private:
    char* m_data = nullptr;
    qsizetype m_size = 0;
    qsizetype m_capacity = 0;
};

} // namespace Quillmere::Formats::Raster::Xyz
