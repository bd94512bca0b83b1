#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace Quillmere::Core::Serialization::GeoJson {

// Writes shapes as GeoJSON geometry objects: a point as Point, a polyline as
// LineString (at most one part) or MultiLineString, a polygon as one Polygon
// with every ring closed. Text is compact JSON with the members in key order.
//
// JSON has no form for NaN or infinity, so a coordinate that is not finite
// throws std::runtime_error instead of turning into null. Stateless: any
// thread may call.
class QUILLMERE_CORE_EXPORT GisGeoJsonWriter
{
public:
    GisGeoJsonWriter() = delete;

    static QJsonObject writePoint(const Shapes::GisShapePoint& point);
    static QJsonObject writePolyline(const Shapes::GisShapePolyline& line);
    static QJsonObject writePolygon(const Shapes::GisShapePolygon& polygon);
    static QString writePointString(const Shapes::GisShapePoint& point);
    static QString writePolylineString(const Shapes::GisShapePolyline& line);
    static QString writePolygonString(const Shapes::GisShapePolygon& polygon);

    // [x, y]; throws for a coordinate that is not finite.
    static QJsonArray writeCoordinate(const Shapes::GisShapePoint& point);
    static QJsonArray writePointArray(const QList<Shapes::GisShapePoint>& points);
    // The ring with its first point appended when its last point differs.
    static QList<Shapes::GisShapePoint> ensureClosed(const QList<Shapes::GisShapePoint>& ring);
    static QString toCompactJson(const QJsonObject& object);
};

} // namespace Quillmere::Core::Serialization::GeoJson
