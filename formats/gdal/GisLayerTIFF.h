#pragma once

#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GisLayerGdalRaster.h"

namespace Quillmere::Formats::Raster::Tiff {

// A TIFF or GeoTIFF image read through GDAL.
class QUILLMERE_FORMATS_EXPORT GisLayerTIFF : public Common::Gdal::GisLayerGdalRaster
{
public:
    explicit GisLayerTIFF(const QString& path);
    ~GisLayerTIFF() override;
};

} // namespace Quillmere::Formats::Raster::Tiff
