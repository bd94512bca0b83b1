#pragma once

#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GisLayerGdalRaster.h"

namespace Quillmere::Formats::Raster::MrSid {

// A MrSID image read through GDAL's "MrSID" plug-in driver. Debian's GDAL
// does not ship it; the application provides it in a plug-in folder beside it.
class QUILLMERE_FORMATS_EXPORT GisLayerMrSID : public Common::Gdal::GisLayerGdalRaster
{
public:
    explicit GisLayerMrSID(const QString& path);
    ~GisLayerMrSID() override;

    void open() override;
    // Throws std::runtime_error when the "MrSID" driver is not registered.
    void open(const std::function<void(int)>& progress) override;
};

} // namespace Quillmere::Formats::Raster::MrSid
