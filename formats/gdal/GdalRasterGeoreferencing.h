#pragma once

#include "formats/QuillmereFormatsExport.h"

#include <QString>

namespace Quillmere::Formats::Common::Gdal {

// What places a raster's pixels on the map.
enum class GdalRasterGeoreferencing
{
    // Nothing GDAL can use: the raster lies on its own pixel grid.
    None,
    // The file's geotransform (its own, or that of a world file beside it).
    GeoTransform,
    // The file's ground control points, where GDAL's warp of them puts the
    // pixels.
    Gcps,
};

// "none", "geotransform" or "gcps", as log rows name them.
QUILLMERE_FORMATS_EXPORT QString georeferencingName(GdalRasterGeoreferencing georeferencing);

} // namespace Quillmere::Formats::Common::Gdal
