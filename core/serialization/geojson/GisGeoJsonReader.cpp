/*
 * Turns GeoJSON geometry, as text or as a parsed object, into shapes. Text first becomes an object
 * in parseJsonObject; read then picks a typed reader from the type string, and that reader checks
 * the type again, fetches the coordinates array and passes it down through part, point and
 * coordinate parsing. Each level checks that its elements are arrays before going deeper, so the
 * nesting depth has to match the geometry type. Malformed input leaves through the fail helpers,
 * and nothing is kept between calls.
 */
#include "core/serialization/geojson/GisGeoJsonReader.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <stdexcept>

namespace Quillmere::Core::Serialization::GeoJson {

using Shapes::GisShape;
using Shapes::GisShapePart;
using Shapes::GisShapePoint;
using Shapes::GisShapePolygon;
using Shapes::GisShapePolyline;

namespace {

// Being noreturn, it lets read end in a call to it with no return value after it.
[[noreturn]] void fail(const char* message)
{
    throw std::runtime_error(message);
}

// For messages put together at run time. They are stored as UTF-8, so a type name from the input
// keeps its non-ASCII characters.
[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toUtf8().toStdString());
}

// Compares the whole string: "POINT" matches Point, "Points" does not.
bool isType(const QString& type, QLatin1StringView name)
{
    return type.compare(name, Qt::CaseInsensitive) == 0;
}

// The type check comes before the coordinates are fetched, so a wrong type is
// reported as such even when the coordinates are missing too.
void requireType(const QJsonObject& object, QLatin1StringView name, const char* mismatch)
{
    if (!isType(GisGeoJsonReader::geometryType(object), name))
        fail(mismatch);
}

// The parts of a MultiLineString or the rings of a Polygon: a list of point
// lists, each element of which must be an array.
QList<GisShapePart> parsePartArray(const QJsonArray& array, const char* notAnArray)
{
    QList<GisShapePart> parts;
    parts.reserve(array.size());
    for (const QJsonValue& element : array) {
        if (!element.isArray())
            fail(notAnArray);
        // An empty inner array is kept as an empty part, so [[], [[1,2],[3,4]]] gives two parts,
        // the first without points.
        parts.append(GisGeoJsonReader::parsePointArray(element.toArray()));
    }
    return parts;
}

} // namespace

std::unique_ptr<GisShape> GisGeoJsonReader::read(const QString& text)
{
    return read(parseJsonObject(text));
}

// The typed readers are public and check the type themselves, so the dispatch here only chooses
// among them. A type outside the five, MultiPoint or Feature for example, reaches the last line
// and is quoted in the message.
std::unique_ptr<GisShape> GisGeoJsonReader::read(const QJsonObject& object)
{
    const QString type = geometryType(object);
    if (isType(type, QLatin1StringView("Point")))
        return std::make_unique<GisShapePoint>(readPoint(object));
    if (isType(type, QLatin1StringView("LineString")))
        return std::make_unique<GisShapePolyline>(readLineString(object));
    if (isType(type, QLatin1StringView("MultiLineString")))
        return std::make_unique<GisShapePolyline>(readMultiLineString(object));
    if (isType(type, QLatin1StringView("Polygon")))
        return std::make_unique<GisShapePolygon>(readPolygon(object));
    if (isType(type, QLatin1StringView("MultiPolygon")))
        return std::make_unique<GisShapePolygon>(readMultiPolygon(object));
    fail(QStringLiteral("Unsupported GeoJSON geometry type: ") + type);
}

// An empty coordinates array fails here, because parseCoordinate needs two numbers; the line and
// polygon readers accept one.
GisShapePoint GisGeoJsonReader::readPoint(const QJsonObject& object)
{
    requireType(object, QLatin1StringView("Point"), "GeoJSON geometry is not Point.");
    return parseCoordinate(coordinates(object));
}

GisShapePolyline GisGeoJsonReader::readLineString(const QJsonObject& object)
{
    requireType(object, QLatin1StringView("LineString"), "GeoJSON geometry is not LineString.");
    GisShapePolyline line;
    // The point list is added as one part even when it is empty, so "coordinates": [] gives a
    // polyline with one empty part, not one without parts.
    line.parts().append(parsePointArray(coordinates(object)));
    return line;
}

GisShapePolyline GisGeoJsonReader::readMultiLineString(const QJsonObject& object)
{
    requireType(object, QLatin1StringView("MultiLineString"), "GeoJSON geometry is not MultiLineString.");
    GisShapePolyline line;
    line.parts() = parsePartArray(coordinates(object), "Invalid GeoJSON MultiLineString coordinates.");
    return line;
}

GisShapePolygon GisGeoJsonReader::readPolygon(const QJsonObject& object)
{
    requireType(object, QLatin1StringView("Polygon"), "GeoJSON geometry is not Polygon.");
    GisShapePolygon polygon;
    // Rings are stored as they come: neither closure nor a minimum number of points is checked.
    polygon.parts() = parsePartArray(coordinates(object), "Invalid GeoJSON Polygon coordinates.");
    return polygon;
}

GisShapePolygon GisGeoJsonReader::readMultiPolygon(const QJsonObject& object)
{
    requireType(object, QLatin1StringView("MultiPolygon"), "GeoJSON geometry is not MultiPolygon.");
    GisShapePolygon polygon;
    // A reference to the polygon's own list, so the loop fills the polygon directly.
    QList<GisShapePart>& rings = polygon.parts();
    for (const QJsonValue& member : coordinates(object)) {
        if (!member.isArray())
            fail("Invalid GeoJSON MultiPolygon coordinates.");
        // Appending a list adds its elements one after another. Members with two rings and one
        // ring give three rings in a row, and the border between the members is not recorded.
        rings.append(parsePartArray(member.toArray(), "Invalid GeoJSON MultiPolygon ring coordinates."));
    }
    return polygon;
}

QJsonObject GisGeoJsonReader::parseJsonObject(const QString& text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Tested before the root, because a failed parse leaves a null document, which would otherwise
    // be reported as a root that is not an object.
    if (error.error != QJsonParseError::NoError)
        fail(QStringLiteral("Invalid GeoJSON: ") + error.errorString());
    if (!document.isObject())
        fail("Invalid GeoJSON: root is not an object.");
    return document.object();
}

QString GisGeoJsonReader::geometryType(const QJsonObject& object)
{
    // A missing key yields an undefined value, so the one isString test covers both an absent type
    // and one that is not a string.
    const QJsonValue type = object.value(QLatin1StringView("type"));
    if (!type.isString())
        fail("Invalid GeoJSON: missing geometry type.");
    return type.toString();
}

QJsonArray GisGeoJsonReader::coordinates(const QJsonObject& object)
{
    const QJsonValue value = object.value(QLatin1StringView("coordinates"));
    // Rejects an absent key, null and any other value that is not an array; an empty array passes
    // and is left to the caller.
    if (!value.isArray())
        fail("Invalid GeoJSON: missing coordinates.");
    return value.toArray();
}

QList<GisShapePoint> GisGeoJsonReader::parsePointArray(const QJsonArray& array)
{
    QList<GisShapePoint> points;
    points.reserve(array.size());
    for (const QJsonValue& element : array) {
        if (!element.isArray())
            fail("Invalid GeoJSON coordinate array.");
        points.append(parseCoordinate(element.toArray()));
    }
    return points;
}

GisShapePoint GisGeoJsonReader::parseCoordinate(const QJsonArray& array)
{
    // Makes sure that elements 0 and 1 exist before they are read; [5] fails here.
    if (array.size() < 2)
        fail("Invalid GeoJSON coordinate.");
    const QJsonValue x = array.at(0);
    const QJsonValue y = array.at(1);
    // isDouble holds for every JSON number, integer or not.
    if (!x.isDouble() || !y.isDouble())
        fail("Invalid GeoJSON coordinate value.");
    return GisShapePoint(x.toDouble(), y.toDouble());
}

} // namespace Quillmere::Core::Serialization::GeoJson
