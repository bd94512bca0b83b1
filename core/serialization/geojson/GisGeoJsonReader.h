#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>

namespace Quillmere::Core::Serialization::GeoJson {

// Reads bare GeoJSON geometry objects of the types Point, LineString,
// MultiLineString, Polygon and MultiPolygon (the "type" value in any letter
// case) into shapes. Only "type" and "coordinates" are looked at; a position's
// elements after x and y are ignored. A MultiPolygon comes back as one polygon
// holding the rings of all members. Features and collections are the caller's
// to unpack.
//
// Every failure is a std::runtime_error with a fixed text; nothing partial is
// returned. Stateless: any thread may call.
class QUILLMERE_CORE_EXPORT GisGeoJsonReader
{
public:
    GisGeoJsonReader() = delete;

    static std::unique_ptr<Shapes::GisShape> read(const QString& text);
    static std::unique_ptr<Shapes::GisShape> read(const QJsonObject& object);
    static Shapes::GisShapePoint readPoint(const QJsonObject& object);
    static Shapes::GisShapePolyline readLineString(const QJsonObject& object);
    static Shapes::GisShapePolyline readMultiLineString(const QJsonObject& object);
    static Shapes::GisShapePolygon readPolygon(const QJsonObject& object);
    static Shapes::GisShapePolygon readMultiPolygon(const QJsonObject& object);

    // The root object of a JSON text.
    static QJsonObject parseJsonObject(const QString& text);
    // The "type" string, unchanged.
    static QString geometryType(const QJsonObject& object);
    // The "coordinates" array.
    static QJsonArray coordinates(const QJsonObject& object);
    static QList<Shapes::GisShapePoint> parsePointArray(const QJsonArray& array);
    static Shapes::GisShapePoint parseCoordinate(const QJsonArray& array);
};

} // namespace Quillmere::Core::Serialization::GeoJson
