#include "formats/gdal/GdalRasterDatasetInfo.h"

#include "formats/gdal/GdalRasterProvider.h"

#include <gdal_priv.h>
#include <ogr_spatialref.h>

namespace Quillmere::Formats::Common::Gdal {

namespace {

int identifyEpsg(const char* wkt)
{
    OGRSpatialReference reference;
    if (reference.importFromWkt(wkt) != OGRERR_NONE)
        return 0;
    // Fills in the authority code when GDAL recognises the definition; the
    // code read below is 0 either way when it does not.
    reference.AutoIdentifyEPSG();
    const char* code = reference.GetAuthorityCode(nullptr);
    if (!code || !*code)
        return 0;
    bool ok = false;
    const int epsg = QString::fromLatin1(code).toInt(&ok, 10);
    return ok ? epsg : 0;
}

} // namespace

GdalRasterDatasetInfo GdalRasterDatasetInfo::read(GDALDataset& dataset)
{
    GdalRasterDatasetInfo info;
    if (GDALDriver* driver = dataset.GetDriver())
        info.driverName = QString::fromUtf8(driver->GetDescription());
    const char* wkt = dataset.GetProjectionRef();
    if (wkt && *wkt) {
        info.projectionWkt = QString::fromUtf8(wkt);
        info.epsg = identifyEpsg(wkt);
    }
    double geoTransform[6] = {};
    if (dataset.GetGeoTransform(geoTransform) == CE_None) {
        info.worldTransform = GdalRasterProvider::toWorldTransform(geoTransform);
        info.hasGeoTransform = true;
    }
    return info;
}

} // namespace Quillmere::Formats::Common::Gdal
