#pragma once

// The level a tile set's metadata.json asks for through "maxzoom", read as the
// plain Qt JSON document reads it: the reference that the vector tile layer's
// own reading of the member must always agree with.

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cmath>
#include <limits>

namespace Quillmere::Tests {

// -1 when the document asks for no level: it does not parse, is no object, or
// its "maxzoom" is missing, not a whole number in the range of int, or a text
// that does not read as a decimal int.
inline int referenceWantedZoomLevel(const QByteArray& metadata)
{
    const QJsonDocument document = QJsonDocument::fromJson(metadata);
    if (!document.isObject())
        return -1;
    const QJsonValue maxZoom = document.object().value(QLatin1String("maxzoom"));
    if (maxZoom.isDouble()) {
        const double value = maxZoom.toDouble();
        if (std::isfinite(value) && value == std::floor(value) && value >= std::numeric_limits<int>::min()
            && value <= std::numeric_limits<int>::max())
            return static_cast<int>(value);
        return -1;
    }
    if (maxZoom.isString()) {
        bool ok = false;
        const int value = maxZoom.toString().toInt(&ok, 10);
        return ok ? value : -1;
    }
    return -1;
}

// The zoom folder chosen among the folders 0 to highest.
inline QString referenceSelectedLevel(const QByteArray& metadata, int highest)
{
    const int wanted = referenceWantedZoomLevel(metadata);
    return QString::number(wanted >= 0 && wanted <= highest ? wanted : highest);
}

} // namespace Quillmere::Tests
