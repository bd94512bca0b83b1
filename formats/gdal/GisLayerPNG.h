#pragma once

#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GisLayerGdalRaster.h"

namespace Quillmere::Formats::Raster::Png {

// A PNG image, georeferenced by a world file or not, read through GDAL.
class QUILLMERE_FORMATS_EXPORT GisLayerPNG : public Common::Gdal::GisLayerGdalRaster
{
public:
    explicit GisLayerPNG(const QString& path);
    ~GisLayerPNG() override;
};

} // namespace Quillmere::Formats::Raster::Png
