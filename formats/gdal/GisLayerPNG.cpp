/*
 * Passes the path to GisLayerGdalRaster without adding behaviour of its own.
 */
#include "formats/gdal/GisLayerPNG.h"

namespace Quillmere::Formats::Raster::Png {

GisLayerPNG::GisLayerPNG(const QString& path)
    : GisLayerGdalRaster(path)
{
}

GisLayerPNG::~GisLayerPNG() = default;

} // namespace Quillmere::Formats::Raster::Png
