#pragma once

#include "core/serialization/geojson/GisGeoJsonReader.h"
#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"
#include "formats/web/WfsGeoJsonParser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QPointF>
#include <QRegularExpression>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace Quillmere::Tests {

// The features of a WFS answer as the plain reading through Qt's JSON
// document and GisGeoJsonReader gives them: the oracle for the streaming
// parser. ok is false when Qt cannot parse the text or it is no object.
struct ReferenceReading
{
    bool ok = false;
    std::vector<Formats::Raster::Wfs::WfsParsedFeature> features;
};

inline ReferenceReading referenceReading(const QByteArray& text)
{
    using Core::Serialization::GeoJson::GisGeoJsonReader;
    ReferenceReading reading;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return reading;
    reading.ok = true;
    const QJsonObject root = document.object();
    const auto readFeature = [&reading](const QJsonObject& feature) {
        const QJsonValue geometry = feature.value(QLatin1String("geometry"));
        if (!geometry.isObject())
            return;
        Formats::Raster::Wfs::WfsParsedFeature parsed;
        try {
            parsed.shape = GisGeoJsonReader::read(geometry.toObject());
        } catch (const std::runtime_error&) {
            return;
        }
        const QJsonObject properties = feature.value(QLatin1String("properties")).toObject();
        for (auto it = properties.constBegin(); it != properties.constEnd(); ++it) {
            const QString name = it.key().trimmed();
            if (!name.isEmpty())
                parsed.attributes.insert(name, it.value().toVariant());
        }
        reading.features.push_back(std::move(parsed));
    };
    const QString type = root.value(QLatin1String("type")).toString();
    if (type.compare(QLatin1String("FeatureCollection"), Qt::CaseInsensitive) == 0) {
        for (const QJsonValue& element : root.value(QLatin1String("features")).toArray())
            readFeature(element.toObject());
    } else if (type.compare(QLatin1String("Feature"), Qt::CaseInsensitive) == 0) {
        readFeature(root);
    } else {
        try {
            reading.features.push_back({ GisGeoJsonReader::read(root), {} });
        } catch (const std::runtime_error&) {
        }
    }
    return reading;
}

// The vertices of a shape, part by part (a point is one part of one vertex),
// with its type code.
inline QList<QList<QPointF>> shapeVertices(const Core::Shapes::GisShape& shape)
{
    using namespace Core::Shapes;
    QList<QList<QPointF>> parts;
    const auto add = [&parts](const GisShapePart& part) {
        QList<QPointF> points;
        for (const GisShapePoint& p : part)
            points.append(QPointF(p.x(), p.y()));
        parts.append(points);
    };
    if (const auto* point = dynamic_cast<const GisShapePoint*>(&shape)) {
        parts.append({ QPointF(point->x(), point->y()) });
    } else if (const auto* line = dynamic_cast<const GisShapePolyline*>(&shape)) {
        for (const GisShapePart& part : line->parts())
            add(part);
    } else if (const auto* polygon = dynamic_cast<const GisShapePolygon*>(&shape)) {
        for (const GisShapePart& part : polygon->parts())
            add(part);
    }
    return parts;
}

// Empty when both readings agree; otherwise what differs first.
inline QString readingDifference(const std::vector<Formats::Raster::Wfs::WfsParsedFeature>& a,
    const std::vector<Formats::Raster::Wfs::WfsParsedFeature>& b)
{
    if (a.size() != b.size())
        return QStringLiteral("%1 features against %2").arg(a.size()).arg(b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].shape->shapeType() != b[i].shape->shapeType())
            return QStringLiteral("feature %1: shape type").arg(i);
        // Compared bit for bit: NaN never occurs, and -0 must stay -0.
        const auto va = shapeVertices(*a[i].shape);
        const auto vb = shapeVertices(*b[i].shape);
        bool same = va.size() == vb.size();
        for (qsizetype p = 0; same && p < va.size(); ++p) {
            same = va[p].size() == vb[p].size();
            for (qsizetype k = 0; same && k < va[p].size(); ++k)
                same = std::memcmp(&va[p][k], &vb[p][k], sizeof(QPointF)) == 0;
        }
        if (!same)
            return QStringLiteral("feature %1: vertices").arg(i);
        if (a[i].attributes != b[i].attributes)
            return QStringLiteral("feature %1: attributes").arg(i);
        for (auto it = a[i].attributes.cbegin(); it != a[i].attributes.cend(); ++it) {
            if (it.value().typeId() != b[i].attributes.value(it.key()).typeId())
                return QStringLiteral("feature %1: type of %2").arg(i).arg(it.key());
        }
    }
    return QString();
}

// Qt's reader also takes some texts that are no JSON: a number without
// digits on one side of its point ("1.", ".5") and unknown escapes ("\\x").
// The parser refuses those, and nothing else that Qt reads.
inline bool refusedOnlyWhatQtToleratesBeyondJson(const QByteArray& text, const QString& error)
{
    static const QRegularExpression looseNumber(QStringLiteral(R"((^|[^0-9])\.[0-9]|[0-9]\.([^0-9]|$))"));
    static const QRegularExpression looseEscape(QStringLiteral(R"(\\[^"\\/bfnrtu])"));
    const QString latin = QString::fromLatin1(text);
    if (error == QLatin1String("illegal number") || error == QLatin1String("illegal value"))
        return looseNumber.match(latin).hasMatch();
    if (error == QLatin1String("invalid escape sequence"))
        return looseEscape.match(latin).hasMatch();
    return false;
}

} // namespace Quillmere::Tests
