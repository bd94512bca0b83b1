/*
 * Passes the path to GisLayerGdalRaster and adds no behaviour of its own.
 */
#include "formats/gdal/GisLayerJPEG.h"

namespace Quillmere::Formats::Raster::Jpeg {

GisLayerJPEG::GisLayerJPEG(const QString& path)
    : GisLayerGdalRaster(path)
{
}

GisLayerJPEG::~GisLayerJPEG() = default;

} // namespace Quillmere::Formats::Raster::Jpeg
