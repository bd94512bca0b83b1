#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"

#include <QByteArray>

#include <memory>

namespace Quillmere::Core::Serialization::Wkb {

// Reads two-dimensional Well-Known Binary (types 1 Point, 2 LineString,
// 3 Polygon, 5 MultiLineString, 6 MultiPolygon) in either byte order; each
// member of a multi geometry may use its own. Z, M, ZM and EWKB codes are
// rejected. A MultiPolygon comes back as one polygon holding the rings of all
// members; LineStrings and rings of 0 points are dropped.
//
// The input is untrusted: every field is bounds-checked before it is read and
// no storage is reserved beyond what the remaining bytes can hold, whatever a
// count in the data says. Failures throw std::runtime_error with fixed texts
// (std::invalid_argument for empty input to read); nothing partial is
// returned. Bytes after the geometry are ignored. Stateless: any thread may call.
class QUILLMERE_CORE_EXPORT GisWkbReader
{
public:
    GisWkbReader() = delete;

    static std::unique_ptr<Shapes::GisShape> read(const QByteArray& bytes);
    static Shapes::GisShapePoint readPoint(const QByteArray& bytes);
    static Shapes::GisShapePolyline readLineString(const QByteArray& bytes);
    static Shapes::GisShapePolygon readPolygon(const QByteArray& bytes);
    static Shapes::GisShapePolyline readMultiLineString(const QByteArray& bytes);
    static Shapes::GisShapePolygon readMultiPolygon(const QByteArray& bytes);
};

} // namespace Quillmere::Core::Serialization::Wkb
