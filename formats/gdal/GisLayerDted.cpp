/*
 * Leaves opening, placement and pixel reading to GisLayerGdalRaster without changing them.
 */
#include "formats/gdal/GisLayerDted.h"

namespace Quillmere::Formats::Raster::Dem {

GisLayerDted::GisLayerDted(const QString& path)
    : GisLayerGdalRaster(path)
{
}

GisLayerDted::~GisLayerDted() = default;

} // namespace Quillmere::Formats::Raster::Dem
