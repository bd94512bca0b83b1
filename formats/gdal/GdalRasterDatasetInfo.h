#pragma once

#include "core/layers/defs/GisRasterWorldTransform.h"
#include "formats/gdal/GdalRasterGeoreferencing.h"

#include <QString>

class GDALDataset;

namespace Quillmere::Formats::Common::Gdal {

// What the raster and elevation providers read from an opened dataset besides
// its pixels: driver, projection with its EPSG code, and georeferencing.
struct GdalRasterDatasetInfo
{
    // Whether GCPs that only GDAL's warp places count (the reader then warps
    // the raster itself), or place nothing.
    enum class GcpWarps
    {
        Allowed,
        NotAllowed,
    };

    QString driverName;
    // The system the georeferencing is in: the file's projection, or its
    // GCPs' system when they place the raster.
    QString projectionWkt;
    int epsg = 0;
    // The file's geotransform, or the affine map that stands in for GDAL's
    // warp of its GCPs; the default (the pixel grid) otherwise, also for GCPs
    // that only a warp places.
    Core::Layers::Defs::GisRasterWorldTransform worldTransform { 1.0, 0.0, 0.0, -1.0, 0.5, -0.5 };
    // The file has a geotransform of its own (or a world file).
    bool hasGeoTransform = false;
    GdalRasterGeoreferencing georeferencing = GdalRasterGeoreferencing::None;
    int gcpCount = 0;
    // The GCPs place the raster, but no affine map stands in for GDAL's warp
    // of them: the reader warps the raster (GdalGcpPlacement::warp).
    bool gcpsNeedWarp = false;
    // Why the file's GCPs place nothing; empty when they do or there are
    // none.
    QString gcpProblem;

    // The EPSG code is GDAL's identification of the projection (0 when GDAL
    // finds none). A geotransform wins over GCPs, as in GDAL's warp, unless
    // it is GDAL's stand-in for none ({0, 1, 0, 0, 0, 1}).
    static GdalRasterDatasetInfo read(GDALDataset& dataset, GcpWarps warps = GcpWarps::Allowed);
};

} // namespace Quillmere::Formats::Common::Gdal
