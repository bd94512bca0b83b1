#pragma once

#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GisLayerGdalRaster.h"

namespace Quillmere::Formats::Raster::Dem {

// A USGS DEM elevation file (.dem) read through GDAL.
class QUILLMERE_FORMATS_EXPORT GisLayerUsgsDem : public Common::Gdal::GisLayerGdalRaster
{
public:
    explicit GisLayerUsgsDem(const QString& path);
    ~GisLayerUsgsDem() override;
};

} // namespace Quillmere::Formats::Raster::Dem
