#pragma once

#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GisLayerGdalRaster.h"

namespace Quillmere::Formats::Raster::Dem {

// An SRTM HGT elevation tile (.hgt) read through GDAL.
class QUILLMERE_FORMATS_EXPORT GisLayerSrtmHgt : public Common::Gdal::GisLayerGdalRaster
{
public:
    explicit GisLayerSrtmHgt(const QString& path);
    ~GisLayerSrtmHgt() override;
};

} // namespace Quillmere::Formats::Raster::Dem
