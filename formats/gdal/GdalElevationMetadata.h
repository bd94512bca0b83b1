#pragma once

#include "core/layers/defs/GisRasterWorldTransform.h"

#include <QString>

namespace Quillmere::Formats::Common::Gdal {

// What an elevation provider learned about its band when it opened it.
struct GdalElevationMetadata
{
    QString path;
    QString driverName;
    QString projectionWkt;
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
    bool hasGeoTransform = false;
    bool hasNoDataValue = false;
    // The band has values other than no-data, and minimumValue ..
    // maximumValue is their finite range.
    bool hasValidRange = false;
};

} // namespace Quillmere::Formats::Common::Gdal
