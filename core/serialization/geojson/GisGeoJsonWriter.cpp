/*
 * Builds GeoJSON geometry objects from shapes, and compact text from those objects. A shape is
 * broken down into parts, then points, and each point ends in writeCoordinate, so one bad
 * coordinate aborts the whole geometry. The string variants wrap the object ones and therefore
 * reject the same input.
 */
#include "core/serialization/geojson/GisGeoJsonWriter.h"

#include "core/shapes/GisShapeParts.h"

#include <QJsonDocument>

#include <cmath>
#include <stdexcept>

namespace Quillmere::Core::Serialization::GeoJson {

using Shapes::GisShapePart;
using Shapes::GisShapePoint;
using Shapes::GisShapePolygon;
using Shapes::GisShapePolyline;

namespace {

const QString kType = QStringLiteral("type");
const QString kCoordinates = QStringLiteral("coordinates");

// QJsonObject orders its members by key, so the insertion order here does not show: the text reads
// {"coordinates":[1,2],"type":"Point"}.
QJsonObject geometry(const QString& type, const QJsonArray& coordinates)
{
    QJsonObject object;
    object.insert(kType, type);
    object.insert(kCoordinates, coordinates);
    return object;
}

} // namespace

QJsonObject GisGeoJsonWriter::writePoint(const GisShapePoint& point)
{
    // Tested first, so an empty point gets this message whatever its coordinates hold.
    if (point.isEmpty())
        throw std::runtime_error("Empty POINT cannot be written as GeoJSON geometry.");
    return geometry(QStringLiteral("Point"), writeCoordinate(point));
}

QJsonObject GisGeoJsonWriter::writePolyline(const GisShapePolyline& line)
{
    const QList<GisShapePart>& parts = line.parts();
    // No parts gives a LineString with an empty array, and one part gives a plain LineString.
    // GisGeoJsonReader turns that empty array into one empty part, so a line without parts does
    // not come back with the same part count.
    if (parts.size() < 2) {
        return geometry(QStringLiteral("LineString"),
            parts.isEmpty() ? QJsonArray() : writePointArray(parts.constFirst()));
    }
    QJsonArray members;
    // Each part becomes one nested array; an empty part stays in its place as [].
    for (const GisShapePart& part : parts)
        members.append(writePointArray(part));
    return geometry(QStringLiteral("MultiLineString"), members);
}

QJsonObject GisGeoJsonWriter::writePolygon(const GisShapePolygon& polygon)
{
    QJsonArray rings;
    // All rings go into a single Polygon, also those that were gathered from several members of a
    // MultiPolygon. An open ring of three points is written with four positions.
    for (const GisShapePart& ring : polygon.parts())
        rings.append(writePointArray(ensureClosed(ring)));
    return geometry(QStringLiteral("Polygon"), rings);
}

QString GisGeoJsonWriter::writePointString(const GisShapePoint& point)
{
    return toCompactJson(writePoint(point));
}

QString GisGeoJsonWriter::writePolylineString(const GisShapePolyline& line)
{
    return toCompactJson(writePolyline(line));
}

QString GisGeoJsonWriter::writePolygonString(const GisShapePolygon& polygon)
{
    return toCompactJson(writePolygon(polygon));
}

QJsonArray GisGeoJsonWriter::writeCoordinate(const GisShapePoint& point)
{
    // Qt writes a NaN or infinite number as null, which no GeoJSON reader
    // (ours included) accepts as a coordinate.
    if (!std::isfinite(point.x()) || !std::isfinite(point.y()))
        throw std::runtime_error("Non-finite coordinate cannot be written as GeoJSON geometry.");
    return QJsonArray { point.x(), point.y() };
}

QJsonArray GisGeoJsonWriter::writePointArray(const QList<GisShapePoint>& points)
{
    QJsonArray array;
    for (const GisShapePoint& point : points)
        array.append(writeCoordinate(point));
    return array;
}

QList<GisShapePoint> GisGeoJsonWriter::ensureClosed(const QList<GisShapePoint>& ring)
{
    return Shapes::Detail::closedRing(ring);
}

QString GisGeoJsonWriter::toCompactJson(const QJsonObject& object)
{
    // toJson returns UTF-8 bytes, hence fromUtf8; the compact form has no line breaks or
    // indentation.
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace Quillmere::Core::Serialization::GeoJson
