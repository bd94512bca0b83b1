#pragma once

#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GisLayerGdalRaster.h"

namespace Quillmere::Formats::Raster::Bmp {

// A Windows bitmap (.bmp) read through GDAL.
class QUILLMERE_FORMATS_EXPORT GisLayerBMP : public Common::Gdal::GisLayerGdalRaster
{
public:
    explicit GisLayerBMP(const QString& path);
    ~GisLayerBMP() override;
};

} // namespace Quillmere::Formats::Raster::Bmp
