#pragma once

#include "formats/gdal/GdalRasterMemoryTileCache.h"
#include "formats/gdal/GdalRasterOverviewInfo.h"
#include "formats/gdal/GdalRasterProvider.h"

#include <QList>

#include <mutex>

class GDALDataset;
class GDALRasterBand;

namespace Quillmere::Formats::Common::Gdal {

// The state a GdalRasterProvider guards with its mutex, shared by the sources
// that implement the provider's reads and its overview building.
struct GdalRasterProvider::Private
{
    // Owned; closed with GDALClose. Null while the provider is closed.
    GDALDataset* dataset = nullptr;
    std::mutex mutex;
    GdalRasterMemoryTileCache cache;
};

// Band `bandIndex` (1-based) of the dataset, or its overview `level` when the
// level is 0 or more; null when either does not exist.
GDALRasterBand* rasterBandOnLevel(GDALDataset& dataset, int bandIndex, int level);

// Band 1's overviews in GDAL's order. An overview GDAL lists but does not
// hand out keeps its place as 0 x 0, so that list positions stay the indexes
// GDAL's GetOverview expects.
QList<GdalRasterOverviewInfo> rasterOverviews(GDALDataset& dataset);

} // namespace Quillmere::Formats::Common::Gdal
