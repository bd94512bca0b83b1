#pragma once

#include "formats/gdal/GdalRasterDatasetPool.h"
#include "formats/gdal/GdalRasterMemoryTileCache.h"
#include "formats/gdal/GdalRasterOverviewInfo.h"
#include "formats/gdal/GdalRasterProvider.h"

#include <QList>

#include <atomic>
#include <mutex>

class GDALDataset;
class GDALRasterBand;

namespace Quillmere::Formats::Common::Gdal {

// The state of a GdalRasterProvider, shared by the sources that implement the
// provider's reads and its overview building.
//
// The mutex guards the cache, its counters and `generation`, and is held only
// for those: reads run GDAL on datasets leased from `datasets`, one per
// reading thread, without it.
struct GdalRasterProvider::Private
{
    // The raster's datasets; empty while the provider is closed.
    GdalRasterDatasetPool datasets;
    // Set by open and cleared by close (and while overviews are built), under
    // the mutex; read without it by isOpen and at the start of a read.
    std::atomic<bool> open { false };
    // Raised whenever the datasets change (open, close, overview building),
    // so that a read that began before does not cache what it read.
    quint64 generation = 0;
    // Reads inside GDAL right now. A cache probe gives up while any runs, so
    // a probe still answers only while no read of the raster is under way.
    std::atomic<int> readsInProgress { 0 };
    std::mutex mutex;
    GdalRasterMemoryTileCache cache;

    // The grid of the raster's file, which its overviews belong to and
    // overview building addresses: the grid reads address, except for a
    // raster read through the warp of its GCPs, whose warped grid lies over
    // it. Set with the metadata (open, close, overview building).
    int fileWidth = 0;
    int fileHeight = 0;
    QList<GdalRasterOverviewInfo> fileOverviews;
    // For a raster read through the warp of its GCPs, the band of the warp
    // that masks the pixels outside the file's footprint (the one after the
    // file's bands); 0 otherwise. Set with the metadata.
    int warpAlphaBand = 0;

    // Opens the file as reads see it: the file's own dataset, or GDAL's warp
    // of its GCPs over it when `warped`. `fileOverviews` receives the file's
    // band-1 overviews. Null when either cannot be opened.
    static GdalRasterDatasetPool::DatasetPtr openForReading(
        const QString& path, bool warped, bool quiet, QList<GdalRasterOverviewInfo>* fileOverviews = nullptr);
    // Whether a warp opened again gives the grid of the one the metadata
    // was read from (size and world transform): reads rely on it.
    static bool givesGridOf(GDALDataset& dataset, const GdalRasterMetadata& metadata);
    // What a pool opens further datasets with: for a warped raster
    // openForReading with the check above, else the pool's own.
    static GdalRasterDatasetPool::Opener opener(const GdalRasterMetadata& metadata);
};

// Band `bandIndex` (1-based) of the dataset, or its overview `level` when the
// level is 0 or more; null when either does not exist.
GDALRasterBand* rasterBandOnLevel(GDALDataset& dataset, int bandIndex, int level);

// Band 1's overviews in GDAL's order. An overview GDAL lists but does not
// hand out keeps its place as 0 x 0, so that list positions stay the indexes
// GDAL's GetOverview expects.
QList<GdalRasterOverviewInfo> rasterOverviews(GDALDataset& dataset);

} // namespace Quillmere::Formats::Common::Gdal
