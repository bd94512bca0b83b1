#pragma once

#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GisLayerGdalRaster.h"

namespace Quillmere::Formats::Raster::Dem {

// A DTED elevation cell (.dt0, .dt1, .dt2) read through GDAL.
class QUILLMERE_FORMATS_EXPORT GisLayerDted : public Common::Gdal::GisLayerGdalRaster
{
public:
    explicit GisLayerDted(const QString& path);
    ~GisLayerDted() override;
};

} // namespace Quillmere::Formats::Raster::Dem
