#pragma once

#include "core/layers/defs/GisRasterWorldTransform.h"
#include "formats/gdal/GdalRasterGeoreferencing.h"

#include <QString>

namespace Quillmere::Formats::Common::Gdal {

// What an elevation provider learned about its band when it opened it.
struct GdalElevationMetadata
{
    QString path;
    QString driverName;
    // The projection of the georeferencing (the GCPs' system for a band
    // placed by its GCPs).
    QString projectionWkt;
    // Places the band's pixels: the file's geotransform, or the affine map of
    // its GCPs where that stands in for GDAL's warp of them within a quarter
    // of a pixel; the pixel grid otherwise (GCPs that only a warp places
    // included, since heights are not warped).
    Core::Layers::Defs::GisRasterWorldTransform worldTransform { 1.0, 0.0, 0.0, -1.0, 0.5, -0.5 };
    int width = 0;
    int height = 0;
    // 1-based index of the band read.
    int bandIndex = 1;
    // EPSG code identified from the projection, 0 when none.
    int epsg = 0;
    float noDataValue = 0.0f;
    float minimumValue = 0.0f;
    float maximumValue = 0.0f;
    // The file has a geotransform of its own (or a world file).
    bool hasGeoTransform = false;
    // What worldTransform comes from.
    GdalRasterGeoreferencing georeferencing = GdalRasterGeoreferencing::None;
    bool hasNoDataValue = false;
    // The band has values other than no-data, and minimumValue ..
    // maximumValue is their finite range.
    bool hasValidRange = false;
};

} // namespace Quillmere::Formats::Common::Gdal
