#pragma once

#include "core/layers/defs/GisRasterWorldTransform.h"

#include <QString>

class GDALDataset;

namespace Quillmere::Formats::Common::Gdal {

// What the raster and elevation providers read from an opened dataset besides
// its pixels: driver, projection with its EPSG code, and georeferencing.
struct GdalRasterDatasetInfo
{
    QString driverName;
    QString projectionWkt;
    int epsg = 0;
    Core::Layers::Defs::GisRasterWorldTransform worldTransform { 1.0, 0.0, 0.0, -1.0, 0.5, -0.5 };
    bool hasGeoTransform = false;

    // The EPSG code is GDAL's identification of the projection (0 when GDAL
    // finds none); the world transform stays at its default without a
    // geotransform.
    static GdalRasterDatasetInfo read(GDALDataset& dataset);
};

} // namespace Quillmere::Formats::Common::Gdal
