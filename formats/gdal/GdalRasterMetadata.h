#pragma once

#include "core/layers/defs/GisRasterWorldTransform.h"
#include "formats/gdal/GdalRasterGeoreferencing.h"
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
    // The projection of the georeferencing as GDAL reports it (the GCPs'
    // system for a raster placed by its GCPs); empty when it has none.
    QString projectionWkt;
    // Maps pixel centres to map coordinates; the default puts the centre of
    // pixel (0, 0) at (0.5, -0.5), one map unit per pixel, rows downwards.
    Core::Layers::Defs::GisRasterWorldTransform worldTransform { 1.0, 0.0, 0.0, -1.0, 0.5, -0.5 };
    // Band 1's overviews in GDAL's order; the list index is the overview level
    // that window requests name.
    QList<GdalRasterOverviewInfo> overviews;
    // The size of the grid reads address: the file's, or that of the warp of
    // its GCPs (warpedByGcps).
    int width = 0;
    int height = 0;
    // The file's bands.
    int bandCount = 0;
    // EPSG code identified from the projection, 0 when none.
    int epsg = 0;
    // The file has a geotransform of its own (or a world file).
    bool hasGeoTransform = false;
    // What places the pixels: the geotransform, the GCPs, or nothing (the
    // default world transform, the pixel grid).
    GdalRasterGeoreferencing georeferencing = GdalRasterGeoreferencing::None;
    // The file's ground control points, whether they place it or not.
    int gcpCount = 0;
    // Read through GDAL's warp of the GCPs, where no affine map stands in for
    // it: the size, world transform and overviews are those of the warped
    // grid (north-up, in the GCPs' system), whose pixels outside the file's
    // footprint read as transparent.
    bool warpedByGcps = false;
    // Why the file's GCPs place nothing, the raster then lying on its pixel
    // grid; empty when they do or there are none.
    QString gcpProblem;
};

} // namespace Quillmere::Formats::Common::Gdal
