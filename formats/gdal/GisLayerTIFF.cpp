/*
 * Passes the path on to GisLayerGdalRaster; no TIFF option is set here.
 */
#include "formats/gdal/GisLayerTIFF.h"

namespace Quillmere::Formats::Raster::Tiff {

GisLayerTIFF::GisLayerTIFF(const QString& path)
    : GisLayerGdalRaster(path)
{
}

GisLayerTIFF::~GisLayerTIFF() = default;

} // namespace Quillmere::Formats::Raster::Tiff
