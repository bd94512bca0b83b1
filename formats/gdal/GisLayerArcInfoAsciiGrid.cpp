/*
 * Hands the path to GisLayerGdalRaster, which does the opening and reading for this layer.
 */
#include "formats/gdal/GisLayerArcInfoAsciiGrid.h"

namespace Quillmere::Formats::Raster::Dem {

GisLayerArcInfoAsciiGrid::GisLayerArcInfoAsciiGrid(const QString& path)
    : GisLayerGdalRaster(path)
{
}

GisLayerArcInfoAsciiGrid::~GisLayerArcInfoAsciiGrid() = default;

} // namespace Quillmere::Formats::Raster::Dem
