#pragma once

#include "core/layers/providers/GisLayerProvider.h"
#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GdalRasterMemoryTileCacheStats.h"
#include "formats/gdal/GdalRasterMetadata.h"
#include "formats/gdal/GdalRasterTileKey.h"
#include "formats/gdal/GdalRasterWindowRequest.h"

#include <QImage>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace Quillmere::Formats::Common::Gdal {

// Serves one raster file through GDAL as 32-bit premultiplied images: a
// window of source pixels delivered at an output size. Picks an overview when
// the output is smaller than the window, GDAL's resampling from the
// downsampling factor (average above 1.5, bilinear from 0.75 to 1.5, nearest
// below), maps one to four bands onto red, green, blue and alpha (one band
// through its colour table when it has one; two bands leave blue at 255) and
// keeps delivered images in a memory cache bounded in pixels.
//
// A raster georeferenced by ground control points alone is read where GDAL's
// warp of its GCPs puts it, as gdalwarp does by default: on its own grid
// through the affine map that stands in for the warp where one does, else
// through GDAL's warp of it into a north-up grid, which reads then address
// and whose pixels outside the file's footprint are transparent (see
// GdalRasterMetadata).
//
// Failures never throw: they give false or a null image and write a message
// to the optional error pointer.
//
// Threads: render workers read concurrently, and their reads run side by
// side: each read leases a GDAL dataset of the raster for itself (a dataset
// is never used by two threads at once), opening another when every open one
// is in use, and up to eight stay open between reads. One mutex per provider
// guards the cache and its counters and is held only for them, never across
// a GDAL read. tryReadCachedWindow and tryReadCachedTile never wait: they
// give up when the lock is taken or any read of the raster is under way.
// open, close and buildOverviews change the metadata, which metadata() and
// the overview queries read without a lock: callers must not overlap them
// with reads.
class QUILLMERE_FORMATS_EXPORT GdalRasterProvider : public Core::Layers::Providers::GisLayerProvider
{
public:
    // Runs the process-wide GDAL set-up (data folders, driver registration).
    GdalRasterProvider();
    ~GdalRasterProvider() override;
    GdalRasterProvider(const GdalRasterProvider&) = delete;
    GdalRasterProvider& operator=(const GdalRasterProvider&) = delete;

    // 2, a raster data source.
    int providerType() const override;
    // "gdal-raster".
    QString providerName() const override;
    // The opened path; empty when never opened.
    QString source() const override;
    bool isOpen() const override;

    // Opens the file read-only, closing any previous one, and fills the
    // metadata. Reads no pixels. A path too long for GDAL to name the
    // raster's companion files (GdalDatasetStaging::gdalCanNameFilesOf) is
    // refused: "Raster path is too long for GDAL to name its files: <path>".
    bool open(const QString& path, QString* error = nullptr);
    // Empties the cache without counting, closes the dataset and resets the
    // metadata. The cache settings and counters stay.
    void close();
    const GdalRasterMetadata& metadata() const { return m_metadata; }

    // The overview to read when each output pixel covers `scale` source pixels:
    // the one with the largest factor not above the scale (a later overview
    // wins a tie), or -1 for full resolution.
    int suggestedOverviewLevel(double scale) const;
    // The level a read of the request would choose by itself.
    int selectedOverviewLevel(const GdalRasterWindowRequest& request) const;

    // Reads the window into a Format_ARGB32_Premultiplied image of the output
    // size, from the cache when it holds it. `overviewLevelUsed` receives the
    // level read (-1 full resolution). Any pointer may be null. Outputs above
    // 536870911 pixels are refused.
    QImage readWindow(const GdalRasterWindowRequest& request, QString* error = nullptr,
        bool* servedFromCache = nullptr, int* overviewLevelUsed = nullptr) const;
    // readWindow of the key's window with its fractional edges on the pixel
    // edges. A key with a non-positive size fails without touching the two
    // out-values.
    QImage readTile(const GdalRasterTileKey& key, QString* error = nullptr, bool* servedFromCache = nullptr,
        int* overviewLevelUsed = nullptr) const;

    // Memory tile cache. Settings apply at once; see
    // GdalRasterMemoryTileCacheStats for what the counters count.
    void setMemoryTileCacheEnabled(bool enabled);
    bool memoryTileCacheEnabled() const;
    void setMemoryTileCachePixelBudget(int pixels);
    int memoryTileCachePixelBudget() const;
    void setMemoryTileCacheMaximumItemPixels(int pixels);
    int memoryTileCacheMaximumItemPixels() const;
    // Empties the cache; counted nowhere.
    void clearMemoryTileCache() const;
    GdalRasterMemoryTileCacheStats memoryTileCacheStats() const;
    // Non-blocking probes for render threads: the cached image of the window
    // (or tile), or a null image when it is not cached, when another thread
    // holds the cache's lock or is reading the raster (nothing counted then),
    // when the provider is closed or when the cache is off.
    QImage tryReadCachedWindow(const GdalRasterWindowRequest& request, bool* servedFromCache = nullptr,
        int* overviewLevelUsed = nullptr) const;
    QImage tryReadCachedTile(const GdalRasterTileKey& key, bool* servedFromCache = nullptr,
        int* overviewLevelUsed = nullptr) const;

    // Overviews. Factors are whole ratios of the raster's size to an
    // overview's size, at least 2. They are those of the raster's file, which
    // overviews are built for; for a raster read through the warp of its
    // GCPs, the warp reads them (its overviews are in the metadata).
    static QList<int> defaultOverviewFactors();
    // The default factors that still leave at least one pixel on each axis.
    QList<int> recommendedOverviewFactors() const;
    // The factors of the existing overviews, distinct and ascending.
    QList<int> overviewFactors() const;
    // Every recommended factor is matched by an existing overview.
    bool hasRecommendedOverviewPyramid() const;
    // "<path>.ovr", the file GDAL writes overviews of a read-only raster to;
    // empty when never opened.
    QString overviewFilePath() const;
    // Builds the recommended pyramid into the overview file with GDAL's
    // resampling of that name ("AVERAGE" when empty). The file is built under
    // a temporary name and moved into place only when the build completes, so
    // a cancelled or failed build leaves any earlier overview file as it was.
    // The provider is closed while building and reopened afterwards with an
    // empty cache; reads meanwhile fail. Progress goes from 0 to 100; a cancel
    // callback returning true stops the build (false, no message).
    bool buildOverviews(const QString& resampling, const std::function<void(int)>& progress,
        const std::function<bool()>& cancel, QString* error = nullptr);

    // GDAL's corner-based geotransform as a pixel-centre world transform.
    static Core::Layers::Defs::GisRasterWorldTransform toWorldTransform(const double* geoTransform);
    // Clamps the request to a raster of the given size: offsets to the raster,
    // sizes to what remains after them, fractional edges to the raster, and
    // output sizes below 1 to the window's size.
    static GdalRasterWindowRequest normalizeRequest(
        const GdalRasterWindowRequest& request, int width, int height);
    // Writes the message when the pointer is not null.
    static void setError(QString* error, const QString& message);

private:
    struct Private;
    std::unique_ptr<Private> d;
    GdalRasterMetadata m_metadata;
};

} // namespace Quillmere::Formats::Common::Gdal
