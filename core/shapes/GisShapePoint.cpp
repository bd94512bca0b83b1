#include "core/shapes/GisShapePoint.h"

#include "core/serialization/geojson/GisGeoJsonReader.h"
#include "core/serialization/geojson/GisGeoJsonWriter.h"
#include "core/serialization/wkb/GisWkbReader.h"
#include "core/serialization/wkb/GisWkbWriter.h"
#include "core/serialization/wkt/GisWktReader.h"
#include "core/serialization/wkt/GisWktWriter.h"

#include <QJsonDocument>

#include <cmath>

namespace Quillmere::Core::Shapes {

using Serialization::GeoJson::GisGeoJsonReader;
using Serialization::GeoJson::GisGeoJsonWriter;
using Serialization::Wkb::GisWkbReader;
using Serialization::Wkb::GisWkbWriter;
using Serialization::Wkt::GisWktReader;
using Serialization::Wkt::GisWktWriter;

namespace {
// Half the side of the square that stands for a point's extent, so that a point
// has a (tiny) area for the indexes.
constexpr double kPointHalfSize = 1e-9;
} // namespace

GisExtent GisShapePoint::extent() const
{
    // A point at infinity has no place on the map, like an empty one.
    if (!std::isfinite(m_x) || !std::isfinite(m_y))
        return GisExtent();
    return GisExtent(m_x - kPointHalfSize, m_y - kPointHalfSize, m_x + kPointHalfSize, m_y + kPointHalfSize);
}

bool GisShapePoint::isEmpty() const
{
    return std::isnan(m_x) || std::isnan(m_y);
}

bool GisShapePoint::contains(const GisShapePoint& point, double tolerance) const
{
    const double dx = point.m_x - m_x;
    const double dy = point.m_y - m_y;
    // Any NaN makes the comparison false.
    return std::sqrt(dx * dx + dy * dy) <= tolerance;
}

std::unique_ptr<GisShape> GisShapePoint::clone() const
{
    auto copy = std::make_unique<GisShapePoint>(m_x, m_y);
    copyAttributesTo(*copy);
    return copy;
}

QString GisShapePoint::toWkt() const
{
    if (isEmpty())
        return QStringLiteral("POINT EMPTY");
    return GisWktWriter::writePoint(*this);
}

void GisShapePoint::fromWkt(const QString& text)
{
    const GisShapePoint read = GisWktReader::readPoint(text);
    m_x = read.m_x;
    m_y = read.m_y;
    setShapeType(GisShapeType::Point);
}

// The writer rejects an empty point.
QByteArray GisShapePoint::toWkb() const
{
    return GisWkbWriter::writePoint(*this);
}

void GisShapePoint::fromWkb(const QByteArray& bytes)
{
    const GisShapePoint read = GisWkbReader::readPoint(bytes);
    m_x = read.m_x;
    m_y = read.m_y;
    setShapeType(GisShapeType::Point);
}

// The writer rejects an empty point.
QString GisShapePoint::toGeoJson() const
{
    return GisGeoJsonWriter::writePointString(*this);
}

void GisShapePoint::fromGeoJson(const QString& text)
{
    // Text that is not a JSON object yields an empty object, which the reader
    // rejects for naming no geometry type.
    const QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
    const GisShapePoint read = GisGeoJsonReader::readPoint(object);
    m_x = read.m_x;
    m_y = read.m_y;
    setShapeType(GisShapeType::Point);
}

} // namespace Quillmere::Core::Shapes
