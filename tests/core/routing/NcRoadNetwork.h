#pragma once

#include "core/routing/RoutingPoint.h"
#include "support/TestData.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>
#include <gdal.h>
#include <ogr_api.h>

namespace Quillmere::Tests {

struct RoadNetworkInput
{
    QList<QList<Core::Routing::RoutingPoint>> polylines;
    QList<QMap<QString, QVariant>> attributes;
};

namespace Detail {

inline QVariant pieceSpeed(int piece)
{
    // Numbers, a text that is no number and a null; every eighth piece has no
    // speed at all, so that every speed rule of the graph and the search occurs.
    switch (piece % 8) {
    case 0:
        return 30;
    case 1:
        return 50.0;
    case 2:
        return 80;
    case 3:
        return 110;
    case 4:
        return 0;
    case 5:
        return QStringLiteral("fast");
    default:
        return QVariant();
    }
}

inline void addRing(OGRGeometryH ring, int step, const QString& county, RoadNetworkInput& roads)
{
    const int count = OGR_G_GetPointCount(ring);
    for (int start = 0; start + 1 < count; start += step) {
        QList<Core::Routing::RoutingPoint> piece;
        for (int i = start; i <= start + step && i < count; ++i)
            piece.append(Core::Routing::RoutingPoint { OGR_G_GetX(ring, i), OGR_G_GetY(ring, i) });
        const int index = int(roads.polylines.size());
        QMap<QString, QVariant> attributes;
        attributes.insert(QStringLiteral("AD"), QStringLiteral("%1 %2").arg(county).arg(index));
        if (index % 8 != 7)
            attributes.insert(QStringLiteral("SPEED"), pieceSpeed(index));
        roads.polylines.append(piece);
        roads.attributes.append(attributes);
    }
}

inline void addRings(OGRGeometryH geometry, int step, const QString& county, RoadNetworkInput& roads)
{
    const int parts = OGR_G_GetGeometryCount(geometry);
    if (parts == 0) {
        addRing(geometry, step, county, roads);
        return;
    }
    for (int i = 0; i < parts; ++i)
        addRings(OGR_G_GetGeometryRef(geometry, i), step, county, roads);
}

} // namespace Detail

// The county boundaries of North Carolina (vector/nc.shp, longitude and
// latitude) cut into road pieces of one, two or three segments by county, so
// that some borders join at every vertex and others only now and then, and
// shared borders give parallel edges with different speeds. "AD" holds the
// county name and the piece number. Empty when the file cannot be read.
inline RoadNetworkInput ncCountyBoundaryRoads()
{
    RoadNetworkInput roads;
    GDALAllRegister();
    const QByteArray path = testDataPath(QStringLiteral("vector/nc.shp")).toUtf8();
    GDALDatasetH dataset
        = GDALOpenEx(path.constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    if (!dataset)
        return roads;
    OGRLayerH layer = GDALDatasetGetLayer(dataset, 0);
    OGR_L_ResetReading(layer);
    int county = 0;
    while (OGRFeatureH feature = OGR_L_GetNextFeature(layer)) {
        const int nameField = OGR_F_GetFieldIndex(feature, "NAME");
        const QString name = QString::fromUtf8(OGR_F_GetFieldAsString(feature, nameField));
        if (OGRGeometryH geometry = OGR_F_GetGeometryRef(feature))
            Detail::addRings(geometry, 1 + county % 3, name, roads);
        OGR_F_Destroy(feature);
        ++county;
    }
    GDALClose(dataset);
    return roads;
}

} // namespace Quillmere::Tests
