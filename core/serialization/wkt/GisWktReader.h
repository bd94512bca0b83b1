#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace Quillmere::Core::Serialization::Wkt {

// A lenient Well-Known Text scanner for POINT, LINESTRING, MULTILINESTRING,
// POLYGON and MULTIPOLYGON. It recognises the kind by a case-insensitive
// prefix, reads what stands between the first "(" and the last ")", and takes
// the first two numbers of each coordinate (so Z and M values are dropped).
// A MULTIPOLYGON comes back as one polygon holding all member rings.
//
// Failures throw std::runtime_error (std::invalid_argument for empty input to
// read) with fixed texts; nothing is kept between calls, so any thread may call.
class QUILLMERE_CORE_EXPORT GisWktReader
{
public:
    GisWktReader() = delete;

    static std::unique_ptr<Shapes::GisShape> read(const QString& text);
    static Shapes::GisShapePoint readPoint(const QString& text);
    static Shapes::GisShapePolyline readLineString(const QString& text);
    static Shapes::GisShapePolyline readMultiLineString(const QString& text);
    static Shapes::GisShapePolygon readPolygon(const QString& text);
    static Shapes::GisShapePolygon readMultiPolygon(const QString& text);

    static bool startsWith(const QString& text, const QString& prefix);
    // The trimmed text ends with "EMPTY" in any letter case.
    static bool isEmpty(const QString& text);
    static QString trimOuterParentheses(const QString& text);
    static QString extractContent(const QString& text);
    static QStringList splitTopLevelGroups(const QString& text);
    static Shapes::GisShapePoint parsePoint(const QString& text);
    static QList<Shapes::GisShapePoint> parsePointList(const QString& text);
};

} // namespace Quillmere::Core::Serialization::Wkt
