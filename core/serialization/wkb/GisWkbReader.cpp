#include "core/serialization/wkb/GisWkbReader.h"

#include <QtEndian>

#include <bit>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace Quillmere::Core::Serialization::Wkb {

using Shapes::GisShape;
using Shapes::GisShapePart;
using Shapes::GisShapePoint;
using Shapes::GisShapePolygon;
using Shapes::GisShapePolyline;

namespace {

enum WkbType : std::uint32_t
{
    WkbPoint = 1,
    WkbLineString = 2,
    WkbPolygon = 3,
    WkbMultiPoint = 4,
    WkbMultiLineString = 5,
    WkbMultiPolygon = 6,
};

constexpr qsizetype kPointSize = 16;
constexpr qsizetype kCountSize = 4;

[[noreturn]] void fail(const char* message)
{
    throw std::runtime_error(message);
}

[[noreturn]] void failEndOfData()
{
    fail("Invalid WKB: unexpected end of data.");
}

// Reading position in one input. The position is 64-bit, so inputs of 2 GiB
// and more are read like any other, and every check compares a need with the
// bytes left (never offset + need, which could wrap).
struct WkbCursor
{
    const unsigned char* data = nullptr;
    qsizetype size = 0;
    qsizetype offset = 0;

    explicit WkbCursor(const QByteArray& bytes)
        : data(reinterpret_cast<const unsigned char*>(bytes.constData()))
        , size(bytes.size())
    {
    }

    qsizetype remaining() const { return size - offset; }
    void require(qsizetype need) const
    {
        if (need > remaining())
            failEndOfData();
    }
    const unsigned char* position() const { return data + offset; }
};

struct WkbHeader
{
    bool littleEndian = true;
    std::uint32_t type = 0;
};

template <bool LittleEndian>
std::uint32_t loadUInt32(const unsigned char* bytes)
{
    if constexpr (LittleEndian)
        return qFromLittleEndian<quint32>(bytes);
    else
        return qFromBigEndian<quint32>(bytes);
}

template <bool LittleEndian>
double loadDouble(const unsigned char* bytes)
{
    if constexpr (LittleEndian)
        return std::bit_cast<double>(qFromLittleEndian<quint64>(bytes));
    else
        return std::bit_cast<double>(qFromBigEndian<quint64>(bytes));
}

std::uint32_t readUInt32(WkbCursor& cursor, bool littleEndian)
{
    cursor.require(kCountSize);
    const std::uint32_t value
        = littleEndian ? loadUInt32<true>(cursor.position()) : loadUInt32<false>(cursor.position());
    cursor.offset += kCountSize;
    return value;
}

GisShapePoint readCoordinate(WkbCursor& cursor, bool littleEndian)
{
    cursor.require(kPointSize);
    const unsigned char* p = cursor.position();
    GisShapePoint point = littleEndian ? GisShapePoint(loadDouble<true>(p), loadDouble<true>(p + 8))
                                       : GisShapePoint(loadDouble<false>(p), loadDouble<false>(p + 8));
    cursor.offset += kPointSize;
    return point;
}

// Sized once, then filled in place: cheaper than appending point by point.
template <bool LittleEndian>
void loadPoints(const unsigned char* p, std::uint32_t count, GisShapePart& points)
{
    points.resize(static_cast<qsizetype>(count));
    GisShapePoint* out = points.data();
    for (std::uint32_t i = 0; i < count; ++i, p += kPointSize) {
        out[i].setX(loadDouble<LittleEndian>(p));
        out[i].setY(loadDouble<LittleEndian>(p + 8));
    }
}

// A count followed by that many coordinate pairs.
GisShapePart readPointList(WkbCursor& cursor, bool littleEndian)
{
    const std::uint32_t count = readUInt32(cursor, littleEndian);
    // A list is nothing but coordinates, so a count the remaining bytes cannot
    // hold fails here, before any storage is sized from it.
    if (static_cast<qsizetype>(count) > cursor.remaining() / kPointSize)
        failEndOfData();
    GisShapePart points;
    if (littleEndian)
        loadPoints<true>(cursor.position(), count, points);
    else
        loadPoints<false>(cursor.position(), count, points);
    cursor.offset += static_cast<qsizetype>(count) * kPointSize;
    return points;
}

WkbHeader readHeader(WkbCursor& cursor)
{
    cursor.require(1);
    const unsigned char order = *cursor.position();
    cursor.offset += 1;
    if (order > 1)
        fail("Invalid WKB byte order.");
    WkbHeader header;
    header.littleEndian = order == 1;
    header.type = readUInt32(cursor, header.littleEndian);
    return header;
}

GisShapePolyline readLineStringBody(WkbCursor& cursor, bool littleEndian)
{
    GisShapePolyline line;
    GisShapePart points = readPointList(cursor, littleEndian);
    if (!points.isEmpty())
        line.parts().append(std::move(points));
    return line;
}

GisShapePolygon readPolygonBody(WkbCursor& cursor, bool littleEndian)
{
    GisShapePolygon polygon;
    const std::uint32_t ringCount = readUInt32(cursor, littleEndian);
    // Every ring takes at least its 4-byte count. The rings list is left to
    // grow as rings arrive rather than sized from the untrusted count.
    if (static_cast<qsizetype>(ringCount) > cursor.remaining() / kCountSize)
        failEndOfData();
    for (std::uint32_t i = 0; i < ringCount; ++i) {
        GisShapePart ring = readPointList(cursor, littleEndian);
        if (!ring.isEmpty())
            polygon.parts().append(std::move(ring));
    }
    return polygon;
}

// The members of a MultiLineString or MultiPolygon: a count in the parent's
// byte order, then that many complete geometries of memberType, each in its
// own byte order, whose parts or rings are gathered in order. No storage is
// sized from the count: a member needs at least nine bytes, so a false count
// runs out of data quickly.
template <typename Shape>
Shape readMultiBody(WkbCursor& cursor, bool littleEndian, std::uint32_t memberType, const char* wrongMember,
    Shape (*readMemberBody)(WkbCursor&, bool))
{
    Shape shape;
    const std::uint32_t count = readUInt32(cursor, littleEndian);
    for (std::uint32_t i = 0; i < count; ++i) {
        const WkbHeader member = readHeader(cursor);
        if (member.type != memberType)
            fail(wrongMember);
        Shape memberShape = readMemberBody(cursor, member.littleEndian);
        shape.parts().append(std::move(memberShape.parts()));
    }
    return shape;
}

GisShapePolyline readMultiLineStringBody(WkbCursor& cursor, bool littleEndian)
{
    return readMultiBody(cursor, littleEndian, WkbLineString, "Invalid MULTILINESTRING WKB child geometry.",
        readLineStringBody);
}

GisShapePolygon readMultiPolygonBody(WkbCursor& cursor, bool littleEndian)
{
    return readMultiBody(
        cursor, littleEndian, WkbPolygon, "Invalid MULTIPOLYGON WKB child geometry.", readPolygonBody);
}

// The header of a typed reader: it accepts one type code only.
WkbHeader readExpectedHeader(WkbCursor& cursor, std::uint32_t type, const char* mismatch)
{
    const WkbHeader header = readHeader(cursor);
    if (header.type != type)
        fail(mismatch);
    return header;
}

} // namespace

std::unique_ptr<GisShape> GisWkbReader::read(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        throw std::invalid_argument("WKB data cannot be empty.");
    WkbCursor cursor(bytes);
    const WkbHeader header = readHeader(cursor);
    switch (header.type) {
    case WkbPoint:
        return std::make_unique<GisShapePoint>(readCoordinate(cursor, header.littleEndian));
    case WkbLineString:
        return std::make_unique<GisShapePolyline>(readLineStringBody(cursor, header.littleEndian));
    case WkbPolygon:
        return std::make_unique<GisShapePolygon>(readPolygonBody(cursor, header.littleEndian));
    case WkbMultiPoint:
        fail("MULTIPOINT WKB is not supported yet.");
    case WkbMultiLineString:
        return std::make_unique<GisShapePolyline>(readMultiLineStringBody(cursor, header.littleEndian));
    case WkbMultiPolygon:
        return std::make_unique<GisShapePolygon>(readMultiPolygonBody(cursor, header.littleEndian));
    default:
        fail("Unsupported WKB geometry type.");
    }
}

GisShapePoint GisWkbReader::readPoint(const QByteArray& bytes)
{
    WkbCursor cursor(bytes);
    const WkbHeader header = readExpectedHeader(cursor, WkbPoint, "WKB geometry is not POINT.");
    return readCoordinate(cursor, header.littleEndian);
}

GisShapePolyline GisWkbReader::readLineString(const QByteArray& bytes)
{
    WkbCursor cursor(bytes);
    const WkbHeader header = readExpectedHeader(cursor, WkbLineString, "WKB geometry is not LINESTRING.");
    return readLineStringBody(cursor, header.littleEndian);
}

GisShapePolygon GisWkbReader::readPolygon(const QByteArray& bytes)
{
    WkbCursor cursor(bytes);
    const WkbHeader header = readExpectedHeader(cursor, WkbPolygon, "WKB geometry is not POLYGON.");
    return readPolygonBody(cursor, header.littleEndian);
}

GisShapePolyline GisWkbReader::readMultiLineString(const QByteArray& bytes)
{
    WkbCursor cursor(bytes);
    const WkbHeader header
        = readExpectedHeader(cursor, WkbMultiLineString, "WKB geometry is not MULTILINESTRING.");
    return readMultiLineStringBody(cursor, header.littleEndian);
}

GisShapePolygon GisWkbReader::readMultiPolygon(const QByteArray& bytes)
{
    WkbCursor cursor(bytes);
    const WkbHeader header = readExpectedHeader(cursor, WkbMultiPolygon, "WKB geometry is not MULTIPOLYGON.");
    return readMultiPolygonBody(cursor, header.littleEndian);
}

} // namespace Quillmere::Core::Serialization::Wkb
