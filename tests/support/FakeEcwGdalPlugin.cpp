// A GDAL plug-in standing in for the ECW, JP2ECW and MrSID drivers, which
// Debian's GDAL does not ship. It registers drivers under those three names
// that open files of their suffixes as GeoTIFF, so tests can write a GeoTIFF
// under an .ecw, .jp2 or .sid name and open it through the format classes.
// GDAL loads it from a plug-in folder as gdal_FakeEcw.so and calls
// GDALRegister_FakeEcw.

#include <QByteArray>
#include <QFileInfo>
#include <QStringList>
#include <gdal_priv.h>

namespace {

GDALDataset* openAsGeoTiff(GDALOpenInfo* info, const QStringList& suffixes)
{
    const QString suffix = QFileInfo(QString::fromLocal8Bit(info->pszFilename)).suffix().toLower();
    if (!suffixes.contains(suffix))
        return nullptr;
    const char* const drivers[] = { "GTiff", nullptr };
    return GDALDataset::FromHandle(
        GDALOpenEx(info->pszFilename, GDAL_OF_RASTER | (info->eAccess == GA_Update ? GDAL_OF_UPDATE : 0),
            drivers, info->papszOpenOptions, nullptr));
}

GDALDataset* openEcw(GDALOpenInfo* info)
{
    return openAsGeoTiff(info, { QStringLiteral("ecw") });
}

GDALDataset* openJpeg2000(GDALOpenInfo* info)
{
    return openAsGeoTiff(
        info, { QStringLiteral("jp2"), QStringLiteral("j2k"), QStringLiteral("j2c"), QStringLiteral("jpc") });
}

GDALDataset* openMrSid(GDALOpenInfo* info)
{
    return openAsGeoTiff(info, { QStringLiteral("sid") });
}

void registerDriver(const char* name, const char* longName, GDALDataset* (*open)(GDALOpenInfo*))
{
    if (GDALGetDriverByName(name))
        return;
    auto* driver = new GDALDriver();
    driver->SetDescription(name);
    driver->SetMetadataItem(GDAL_DMD_LONGNAME, longName);
    driver->SetMetadataItem(GDAL_DCAP_RASTER, "YES");
    driver->pfnOpen = open;
    GetGDALDriverManager()->RegisterDriver(driver);
}

} // namespace

extern "C" __attribute__((visibility("default"))) void GDALRegister_FakeEcw()
{
    registerDriver("ECW", "Stand-in ECW driver (GeoTIFF content)", openEcw);
    registerDriver("JP2ECW", "Stand-in JPEG 2000 ECW driver (GeoTIFF content)", openJpeg2000);
    registerDriver("MrSID", "Stand-in MrSID driver (GeoTIFF content)", openMrSid);
}
