/*
 * Leaves all work on the file to GisLayerGdalRaster, given the path.
 */
#include "formats/gdal/GisLayerUsgsDem.h"

namespace Quillmere::Formats::Raster::Dem {

GisLayerUsgsDem::GisLayerUsgsDem(const QString& path)
    : GisLayerGdalRaster(path)
{
}

GisLayerUsgsDem::~GisLayerUsgsDem() = default;

} // namespace Quillmere::Formats::Raster::Dem
