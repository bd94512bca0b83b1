/*
 * Adds nothing to GisLayerGdalRaster but a type of its own.
 */
#include "formats/gdal/GisLayerBMP.h"

namespace Quillmere::Formats::Raster::Bmp {

GisLayerBMP::GisLayerBMP(const QString& path)
    : GisLayerGdalRaster(path)
{
}

GisLayerBMP::~GisLayerBMP() = default;

} // namespace Quillmere::Formats::Raster::Bmp
