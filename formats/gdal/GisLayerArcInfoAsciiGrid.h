#pragma once

#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GisLayerGdalRaster.h"

namespace Quillmere::Formats::Raster::Dem {

// An ARC/INFO ASCII grid (.asc) read through GDAL.
class QUILLMERE_FORMATS_EXPORT GisLayerArcInfoAsciiGrid : public Common::Gdal::GisLayerGdalRaster
{
public:
    explicit GisLayerArcInfoAsciiGrid(const QString& path);
    ~GisLayerArcInfoAsciiGrid() override;
};

} // namespace Quillmere::Formats::Raster::Dem
