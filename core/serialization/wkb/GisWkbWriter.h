#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"

#include <QByteArray>

namespace Quillmere::Core::Serialization::Wkb {

// Writes shapes as little-endian two-dimensional WKB, whatever the host's byte
// order. A polyline of two or more parts becomes a MultiLineString, otherwise a
// LineString; a polygon is always one Polygon holding all its rings, each ring
// closed on output. Stateless: any thread may call.
class QUILLMERE_CORE_EXPORT GisWkbWriter
{
public:
    GisWkbWriter() = delete;

    static void writeByte(QByteArray& out, unsigned char value);
    static void writeUInt32(QByteArray& out, unsigned int value);
    static void writeDouble(QByteArray& out, double value);
    // The little-endian byte-order byte followed by the type code.
    static void writeGeometryHeader(QByteArray& out, unsigned int type);

    // Throws std::runtime_error for an empty point: standard WKB has no form
    // for it.
    static QByteArray writePoint(const Shapes::GisShapePoint& point);
    static QByteArray writePolyline(const Shapes::GisShapePolyline& line);
    static QByteArray writePolygon(const Shapes::GisShapePolygon& polygon);
};

} // namespace Quillmere::Core::Serialization::Wkb
