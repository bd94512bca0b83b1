#include "formats/gdal/GdalRasterDatasetInfo.h"

#include "formats/gdal/GdalGcpPlacement.h"
#include "formats/gdal/GdalRasterProvider.h"

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <array>
#include <cmath>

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

void setProjection(GdalRasterDatasetInfo& info, const char* wkt)
{
    info.projectionWkt.clear();
    info.epsg = 0;
    if (wkt && *wkt) {
        info.projectionWkt = QString::fromUtf8(wkt);
        info.epsg = identifyEpsg(wkt);
    }
}

// What GDAL reports when a dataset has no geotransform of its own, and what
// its warp then passes over for the GCPs.
bool isStandInGeoTransform(const std::array<double, 6>& g)
{
    return g[0] == 0.0 && g[1] == 1.0 && g[2] == 0.0 && g[3] == 0.0 && g[4] == 0.0 && std::abs(g[5]) == 1.0;
}

} // namespace

GdalRasterDatasetInfo GdalRasterDatasetInfo::read(GDALDataset& dataset, GcpWarps warps)
{
    GdalRasterDatasetInfo info;
    if (GDALDriver* driver = dataset.GetDriver())
        info.driverName = QString::fromUtf8(driver->GetDescription());
    setProjection(info, dataset.GetProjectionRef());
    info.gcpCount = std::max(0, dataset.GetGCPCount());

    std::array<double, 6> geoTransform {};
    info.hasGeoTransform = dataset.GetGeoTransform(geoTransform.data()) == CE_None;
    if (info.hasGeoTransform && (info.gcpCount == 0 || !isStandInGeoTransform(geoTransform))) {
        info.worldTransform = GdalRasterProvider::toWorldTransform(geoTransform.data());
        info.georeferencing = GdalRasterGeoreferencing::GeoTransform;
        return info;
    }
    if (info.gcpCount > 0) {
        const GdalGcpPlacement placement = GdalGcpPlacement::of(dataset);
        const bool places = placement.kind() == GdalGcpPlacement::Kind::Affine
            || (placement.kind() == GdalGcpPlacement::Kind::Warp && warps == GcpWarps::Allowed);
        if (places) {
            info.georeferencing = GdalRasterGeoreferencing::Gcps;
            setProjection(info, dataset.GetGCPProjection());
            if (placement.kind() == GdalGcpPlacement::Kind::Affine)
                info.worldTransform = GdalRasterProvider::toWorldTransform(placement.geoTransform().data());
            else
                info.gcpsNeedWarp = true;
            return info;
        }
        info.gcpProblem = placement.kind() == GdalGcpPlacement::Kind::Warp
            ? QStringLiteral("Only a warp places the raster by its ground control points.")
            : placement.problem();
    }
    // GDAL's stand-in geotransform of a raster whose GCPs place nothing is
    // taken as before: the grid it describes.
    if (info.hasGeoTransform) {
        info.worldTransform = GdalRasterProvider::toWorldTransform(geoTransform.data());
        info.georeferencing = GdalRasterGeoreferencing::GeoTransform;
    }
    return info;
}

} // namespace Quillmere::Formats::Common::Gdal
