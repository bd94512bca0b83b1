/*
 * Turns shapes into text through static calls that share no state; the format calls give bare
 * fragments without a keyword.
 */
#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"

#include <QList>
#include <QString>

namespace Quillmere::Core::Serialization::Wkt {

// Writes shapes as Well-Known Text with 16 fixed decimals and trailing zeros
// stripped. Never throws.
class QUILLMERE_CORE_EXPORT GisWktWriter
{
public:
    GisWktWriter() = delete;

    static QString writePoint(const Shapes::GisShapePoint& point);
    // No parts gives LINESTRING EMPTY, one part a LINESTRING, more a MULTILINESTRING.
    static QString writePolyline(const Shapes::GisShapePolyline& line);
    static QString writePolygon(const Shapes::GisShapePolygon& polygon);
    // Halves round away from zero: 2.0 gives "2", -1e-17 gives "0" without a sign.
    static QString formatDouble(double value);
    static QString formatPoint(const Shapes::GisShapePoint& point);
    static QString formatPointList(const QList<Shapes::GisShapePoint>& points);
    // writePolygon does not call this; it repeats the first point while writing, without copying
    // the ring.
    static QList<Shapes::GisShapePoint> ensureClosed(const QList<Shapes::GisShapePoint>& ring);
};

} // namespace Quillmere::Core::Serialization::Wkt
