/*
 * Leaves all work on the tile to GisLayerGdalRaster, given the path.
 */
#include "formats/gdal/GisLayerSrtmHgt.h"

namespace Quillmere::Formats::Raster::Dem {

GisLayerSrtmHgt::GisLayerSrtmHgt(const QString& path)
    : GisLayerGdalRaster(path)
{
}

GisLayerSrtmHgt::~GisLayerSrtmHgt() = default;

} // namespace Quillmere::Formats::Raster::Dem
