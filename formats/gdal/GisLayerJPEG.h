#pragma once

#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GisLayerGdalRaster.h"

namespace Quillmere::Formats::Raster::Jpeg {

// A JPEG image, georeferenced by a world file or not, read through GDAL.
class QUILLMERE_FORMATS_EXPORT GisLayerJPEG : public Common::Gdal::GisLayerGdalRaster
{
public:
    explicit GisLayerJPEG(const QString& path);
    ~GisLayerJPEG() override;
};

} // namespace Quillmere::Formats::Raster::Jpeg
