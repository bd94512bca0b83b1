#pragma once

// Rings as the C interface's JSON exports give them, read back into flat
// x, y lists so that tests can hold them against OGR's polygons.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <vector>

namespace Quillmere::Tests::Viewer::Interop {

// The x, y pairs of a JSON array of {"x", "y"} points, in order.
inline std::vector<double> coordinatesOf(const QJsonArray& points)
{
    std::vector<double> xy;
    for (const QJsonValue& point : points) {
        xy.push_back(point.toObject().value(QStringLiteral("x")).toDouble());
        xy.push_back(point.toObject().value(QStringLiteral("y")).toDouble());
    }
    return xy;
}

// The rings of a JSON array of point arrays.
inline std::vector<std::vector<double>> ringsOf(const QString& json)
{
    std::vector<std::vector<double>> rings;
    for (const QJsonValue& ring : QJsonDocument::fromJson(json.toUtf8()).array())
        rings.push_back(coordinatesOf(ring.toArray()));
    return rings;
}

} // namespace Quillmere::Tests::Viewer::Interop
