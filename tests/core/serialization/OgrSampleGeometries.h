#pragma once

// Geometries of the real sample files read through GDAL/OGR, the independent
// side of the WKB and GeoJSON interoperability tests.

#include "ShapeVertices.h"
#include "core/shapes/GisShapePoint.h"
#include "support/TestData.h"

#include <QList>
#include <QString>
#include <gdal_priv.h>
#include <ogr_geometry.h>
#include <ogrsf_frmts.h>

#include <utility>
#include <vector>

namespace Quillmere::Tests {

// The polygon files every interoperability test runs over.
inline const char* const kSamplePolygonFiles[] = {
    "vector/naturalearth_lowres.shp",
    "vector/nc.shp",
    "vector/world.gpkg",
};

// Every non-null geometry of the first layer, as 2D geometries.
inline std::vector<OGRGeometryUniquePtr> readSampleGeometries(const QString& relativePath)
{
    GDALAllRegister();
    std::vector<OGRGeometryUniquePtr> result;
    GDALDatasetUniquePtr dataset(GDALDataset::Open(
        testDataPath(relativePath).toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    if (!dataset || dataset->GetLayerCount() < 1)
        return result;
    OGRLayer* layer = dataset->GetLayer(0);
    for (auto& feature : *layer) {
        if (const OGRGeometry* geometry = feature->GetGeometryRef()) {
            OGRGeometryUniquePtr copy(geometry->clone());
            copy->flattenTo2D();
            result.push_back(std::move(copy));
        }
    }
    return result;
}

// The rings of a Polygon or MultiPolygon, member after member, or the lines of
// a LineString or MultiLineString, as plain coordinate lists.
inline Vertices ogrVertices(const OGRGeometry& geometry)
{
    Vertices result;
    const auto addCurve = [&result](const OGRSimpleCurve& curve) {
        result.emplace_back();
        for (int i = 0; i < curve.getNumPoints(); ++i)
            result.back().emplace_back(curve.getX(i), curve.getY(i));
    };
    const auto addPolygon = [&addCurve](const OGRPolygon& polygon) {
        for (const OGRLinearRing* ring : polygon)
            addCurve(*ring);
    };
    switch (wkbFlatten(geometry.getGeometryType())) {
    case wkbPolygon:
        addPolygon(*geometry.toPolygon());
        break;
    case wkbMultiPolygon:
        for (const OGRPolygon* polygon : *geometry.toMultiPolygon())
            addPolygon(*polygon);
        break;
    case wkbLineString:
        addCurve(*geometry.toLineString());
        break;
    case wkbMultiLineString:
        for (const OGRLineString* line : *geometry.toMultiLineString())
            addCurve(*line);
        break;
    default:
        break;
    }
    return result;
}

} // namespace Quillmere::Tests
