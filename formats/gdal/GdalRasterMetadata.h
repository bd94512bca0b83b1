#pragma once

#include "core/layers/defs/GisRasterWorldTransform.h"
#include "formats/gdal/GdalRasterOverviewInfo.h"

#include <QList>
#include <QString>

namespace Quillmere::Formats::Common::Gdal {

// What a raster provider learned about its file when it opened it.
struct GdalRasterMetadata
{
    QString path;
    // Description of the dataset's GDAL driver ("GTiff", "PNG" ...).
    QString driverName;
    // The dataset's projection as GDAL reports it; empty when it has none.
    QString projectionWkt;
    // Maps pixel centres to map coordinates; the default puts the centre of
    // pixel (0, 0) at (0.5, -0.5), one map unit per pixel, rows downwards.
    Core::Layers::Defs::GisRasterWorldTransform worldTransform { 1.0, 0.0, 0.0, -1.0, 0.5, -0.5 };
    // Band 1's overviews in GDAL's order; the list index is the overview level
    // that window requests name.
    QList<GdalRasterOverviewInfo> overviews;
    int width = 0;
    int height = 0;
    int bandCount = 0;
    // EPSG code identified from the projection, 0 when none.
    int epsg = 0;
    bool hasGeoTransform = false;
};

} // namespace Quillmere::Formats::Common::Gdal
