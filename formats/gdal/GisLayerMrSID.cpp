/*
 * Puts a driver check in front of GisLayerGdalRaster::open, so a missing plug-in is reported by
 * name.
 */
#include "formats/gdal/GisLayerMrSID.h"

#include "formats/gdal/GdalEnvironment.h"

#include <gdal.h>

#include <stdexcept>

namespace Quillmere::Formats::Raster::MrSid {

GisLayerMrSID::GisLayerMrSID(const QString& path)
    : GisLayerGdalRaster(path)
{
}

GisLayerMrSID::~GisLayerMrSID() = default;

void GisLayerMrSID::open()
{
    // Empty callback, so both overloads share the driver check.
    open(std::function<void(int)>());
}

void GisLayerMrSID::open(const std::function<void(int)>& progress)
{
    Common::Gdal::configureGdalEnvironment();
    // Finds registered drivers only, hence the environment call first.
    if (!GDALGetDriverByName("MrSID")) {
        throw std::runtime_error("Cannot open MrSID raster because the GDAL MrSID driver is not available. "
                                 "Package gdal_MrSID.dll and the MrSID runtime DLLs.");
    }
    GisLayerGdalRaster::open(progress);
}

} // namespace Quillmere::Formats::Raster::MrSid
