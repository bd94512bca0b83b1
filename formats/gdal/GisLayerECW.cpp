/*
 * Checks that the plug-in driver for the file's suffix is registered before GisLayerGdalRaster
 * opens the file, so that a missing plug-in is reported by name.
 */
#include "formats/gdal/GisLayerECW.h"

#include "formats/gdal/GdalEnvironment.h"

#include <QFileInfo>
#include <QStringList>
#include <gdal.h>

#include <stdexcept>

namespace Quillmere::Formats::Raster::Ecw {

GisLayerECW::GisLayerECW(const QString& path)
    : GisLayerGdalRaster(path)
{
}

GisLayerECW::~GisLayerECW() = default;

void GisLayerECW::open()
{
    open(std::function<void(int)>());
}

void GisLayerECW::open(const std::function<void(int)>& progress)
{
    static const QStringList jpeg2000Suffixes { QStringLiteral("jp2"), QStringLiteral("j2k"),
        QStringLiteral("j2c"), QStringLiteral("jpc") };
    // The suffix is compared in lower case: "photo.JP2" needs JP2ECW, while any suffix outside the
    // list, or none, needs ECW. The name serves this check alone; the base class is not told which
    // driver to use.
    const QString driver = jpeg2000Suffixes.contains(QFileInfo(path()).suffix().toLower())
        ? QStringLiteral("JP2ECW")
        : QStringLiteral("ECW");
    Common::Gdal::configureGdalEnvironment();
    if (!GDALGetDriverByName(driver.toLatin1().constData())) {
        throw std::runtime_error(
            QStringLiteral("Cannot open raster because the GDAL %1 driver is not available. "
                           "Package gdal_ECW_JP2ECW.dll and the ECW runtime DLLs.")
                .arg(driver)
                .toStdString());
    }
    GisLayerGdalRaster::open(progress);
}

} // namespace Quillmere::Formats::Raster::Ecw
