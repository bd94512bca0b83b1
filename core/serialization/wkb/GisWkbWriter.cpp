/*
 * Encodes points, polylines and polygons as little-endian WKB. The shape writers first add up the
 * exact byte size, checking list counts on the way, and then fill a WkbBuffer of that size; both
 * passes have to agree on every header, count and point. The append-style functions that take a
 * QByteArray produce the same encoding piece by piece and are not used by the shape writers.
 */
#include "core/serialization/wkb/GisWkbWriter.h"

#include "core/shapes/GisShapeParts.h"

#include <QtEndian>

#include <bit>
#include <cstdint>
#include <stdexcept>

namespace Quillmere::Core::Serialization::Wkb {

using Shapes::GisShapePart;
using Shapes::GisShapePoint;
using Shapes::GisShapePolygon;
using Shapes::GisShapePolyline;

namespace {

// The same codes that GisWkbReader accepts. A polygon is written as type 3 however many rings it
// holds.
constexpr unsigned int kPointType = 1;
constexpr unsigned int kLineStringType = 2;
constexpr unsigned int kPolygonType = 3;
constexpr unsigned int kMultiLineStringType = 5;

// One byte for the byte order and four for the type.
constexpr qsizetype kHeaderSize = 5;
constexpr qsizetype kCountSize = 4;
constexpr qsizetype kPointSize = 16;

// The output is sized exactly before anything is written, then filled through
// a plain pointer: one allocation per geometry, no per-value growth checks.
class WkbBuffer
{
public:
    // The bytes start uninitialized and later writes are not bounds-checked, so the calls that
    // follow must fill exactly this size.
    explicit WkbBuffer(qsizetype size)
        : m_bytes(size, Qt::Uninitialized)
        , m_cursor(reinterpret_cast<unsigned char*>(m_bytes.data()))
    {
    }

    // The leading 1 marks little-endian, matching the conversions below. The type shares count
    // because both are 32-bit fields; a point starts with the bytes 01 01 00 00 00.
    void header(unsigned int type)
    {
        *m_cursor++ = 1;
        count(type);
    }
    // The cast keeps only the low 32 bits, so 4294967296 would be stored as 0. List sizes
    // therefore go through checkCount first.
    void count(qsizetype value)
    {
        qToLittleEndian<quint32>(static_cast<quint32>(value), m_cursor);
        m_cursor += kCountSize;
    }
    void point(const GisShapePoint& point)
    {
        // Copies the bit pattern, so NaN and infinity are written as they are, unlike in
        // GisGeoJsonWriter.
        qToLittleEndian<quint64>(std::bit_cast<quint64>(point.x()), m_cursor);
        qToLittleEndian<quint64>(std::bit_cast<quint64>(point.y()), m_cursor + 8);
        m_cursor += kPointSize;
    }
    void points(const GisShapePart& part)
    {
        count(part.size());
        for (const GisShapePoint& p : part)
            point(p);
    }
    // Gives the storage away, so it has to be the last call on the buffer.
    QByteArray take() { return std::move(m_bytes); }

private:
    // Must be declared before m_cursor: members are initialized in declaration order, and the
    // cursor is taken from this array's data.
    QByteArray m_bytes;
    unsigned char* m_cursor = nullptr;
};

// WKB counts are 32-bit; a larger list has no WKB form.
void checkCount(qsizetype count)
{
    if (count > static_cast<qsizetype>(UINT32_MAX))
        throw std::runtime_error("Geometry is too large for WKB.");
}

} // namespace

void GisWkbWriter::writeByte(QByteArray& out, unsigned char value)
{
    out.append(static_cast<char>(value));
}

void GisWkbWriter::writeUInt32(QByteArray& out, unsigned int value)
{
    unsigned char bytes[4];
    qToLittleEndian<quint32>(value, bytes);
    out.append(reinterpret_cast<const char*>(bytes), sizeof(bytes));
}

void GisWkbWriter::writeDouble(QByteArray& out, double value)
{
    unsigned char bytes[8];
    qToLittleEndian<quint64>(std::bit_cast<quint64>(value), bytes);
    out.append(reinterpret_cast<const char*>(bytes), sizeof(bytes));
}

void GisWkbWriter::writeGeometryHeader(QByteArray& out, unsigned int type)
{
    writeByte(out, 1);
    writeUInt32(out, type);
}

QByteArray GisWkbWriter::writePoint(const GisShapePoint& point)
{
    if (point.isEmpty())
        throw std::runtime_error("POINT EMPTY cannot be written as standard OGC WKB.");
    WkbBuffer buffer(kHeaderSize + kPointSize);
    buffer.header(kPointType);
    buffer.point(point);
    return buffer.take();
}

QByteArray GisWkbWriter::writePolyline(const GisShapePolyline& line)
{
    const QList<GisShapePart>& parts = line.parts();
    if (parts.size() < 2) {
        const qsizetype count = parts.isEmpty() ? 0 : parts.constFirst().size();
        checkCount(count);
        // A line of two points takes 5 + 4 + 2 * 16 = 41 bytes, a line without parts 9.
        WkbBuffer buffer(kHeaderSize + kCountSize + count * kPointSize);
        buffer.header(kLineStringType);
        if (parts.isEmpty())
            buffer.count(0);
        else
            buffer.points(parts.constFirst());
        return buffer.take();
    }

    checkCount(parts.size());
    qsizetype size = kHeaderSize + kCountSize;
    for (const GisShapePart& part : parts) {
        checkCount(part.size());
        // Each member is a complete LineString with its own header. Two parts of two points give 9
        // + 2 * 41 = 91 bytes.
        size += kHeaderSize + kCountSize + part.size() * kPointSize;
    }
    WkbBuffer buffer(size);
    buffer.header(kMultiLineStringType);
    buffer.count(parts.size());
    for (const GisShapePart& part : parts) {
        buffer.header(kLineStringType);
        buffer.points(part);
    }
    return buffer.take();
}

QByteArray GisWkbWriter::writePolygon(const GisShapePolygon& polygon)
{
    const QList<GisShapePart>& rings = polygon.parts();
    checkCount(rings.size());
    qsizetype size = kHeaderSize + kCountSize;
    for (const GisShapePart& ring : rings) {
        // Counts the closing point before the check and the sizing. An open ring of three points
        // has count 4, so a polygon with just that ring takes 9 + 4 + 64 = 77 bytes.
        const qsizetype count = ring.size() + (Shapes::Detail::ringNeedsClosing(ring) ? 1 : 0);
        checkCount(count);
        size += kCountSize + count * kPointSize;
    }
    WkbBuffer buffer(size);
    buffer.header(kPolygonType);
    buffer.count(rings.size());
    for (const GisShapePart& ring : rings) {
        // Has to give the same answer as in the sizing loop, or the points would not fit the
        // buffer. Rings carry a count but no header.
        const bool close = Shapes::Detail::ringNeedsClosing(ring);
        buffer.count(ring.size() + (close ? 1 : 0));
        for (const GisShapePoint& p : ring)
            buffer.point(p);
        if (close)
            buffer.point(ring.constFirst());
    }
    return buffer.take();
}

} // namespace Quillmere::Core::Serialization::Wkb
