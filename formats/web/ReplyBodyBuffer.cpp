/*
 * Holds bytes in anonymous memory mapped straight from the kernel. A writer calls reserve(), fills
 * the room at tail(), then reports the count to append(), the step that makes the bytes visible to
 * view() and toByteArray(). Size stays between 0 and capacity, and capacity is the exact mapped
 * length that mremap and munmap need.
 */
#include "formats/web/ReplyBodyBuffer.h"

#include <algorithm>
#include <limits>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace Quillmere::Formats::Raster::Xyz {

namespace {

qsizetype pageSize()
{
    // sysconf returns -1 on failure, so the maximum falls back to 4096.
    static const qsizetype size = std::max<long>(4096, ::sysconf(_SC_PAGESIZE));
    return size;
}

qsizetype roundedToPages(qsizetype bytes)
{
    const qsizetype page = pageSize();
    // With 4096-byte pages, 5000 becomes 9095 / 4096 = 2 pages, or 8192 bytes.
    return (bytes + page - 1) / page * page;
}

} // namespace

ReplyBodyBuffer::~ReplyBodyBuffer()
{
    clear();
}

ReplyBodyBuffer::ReplyBodyBuffer(ReplyBodyBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0))
    , m_capacity(std::exchange(other.m_capacity, 0))
{
}

ReplyBodyBuffer& ReplyBodyBuffer::operator=(ReplyBodyBuffer&& other) noexcept
{
    if (this != &other) {
        clear();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
    }
    return *this;
}

bool ReplyBodyBuffer::reserve(qsizetype bytes)
{
    if (bytes <= m_capacity)
        return true;
    if (bytes > std::numeric_limits<qsizetype>::max() - pageSize())
        return false;
    const qsizetype capacity = roundedToPages(bytes);
    void* mapped = m_data == nullptr
        ? ::mmap(nullptr, size_t(capacity), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
        // The kernel moves the pages instead of copying the bytes.
        : ::mremap(m_data, size_t(m_capacity), size_t(capacity), MREMAP_MAYMOVE);
    // A failed mremap leaves the old mapping in place, so the members still describe it.
    if (mapped == MAP_FAILED)
        return false;
    m_data = static_cast<char*>(mapped);
    m_capacity = capacity;
    return true;
}

void ReplyBodyBuffer::append(qsizetype bytes)
{
    // A negative count, such as a failed read's -1, adds nothing.
    m_size += std::clamp<qsizetype>(bytes, 0, m_capacity - m_size);
}

void ReplyBodyBuffer::clear()
{
    if (m_data != nullptr)
        ::munmap(m_data, size_t(m_capacity));
    m_data = nullptr;
    m_size = 0;
    m_capacity = 0;
}

QByteArray ReplyBodyBuffer::view() const
{
    return m_size == 0 ? QByteArray() : QByteArray::fromRawData(m_data, m_size);
}

QByteArray ReplyBodyBuffer::toByteArray() const
{
    return m_size == 0 ? QByteArray() : QByteArray(m_data, m_size);
}

} // namespace Quillmere::Formats::Raster::Xyz
