#pragma once

#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GisLayerGdalRaster.h"

namespace Quillmere::Formats::Raster::Ecw {

// An ECW image, or a JPEG 2000 image (.jp2, .j2k, .j2c, .jpc), read through
// GDAL's ECW plug-in drivers "ECW" and "JP2ECW". Debian's GDAL does not ship
// them; the application provides them in a plug-in folder beside it.
class QUILLMERE_FORMATS_EXPORT GisLayerECW : public Common::Gdal::GisLayerGdalRaster
{
public:
    explicit GisLayerECW(const QString& path);
    ~GisLayerECW() override;

    void open() override;
    // Throws std::runtime_error naming the missing driver when the plug-in
    // driver the file's suffix needs is not registered.
    void open(const std::function<void(int)>& progress) override;
};

} // namespace Quillmere::Formats::Raster::Ecw
