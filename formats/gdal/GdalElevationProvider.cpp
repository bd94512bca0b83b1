/*
 * Reads one raster band as float heights through a GDAL dataset that stays open between calls.
 * Opening checks the path and band, gathers the metadata including the exact value range, and only
 * then hands the dataset to the private state; closing undoes all of that. Window reads go through
 * the stored band under the same mutex that guards closing, and a full read is a window read
 * covering the whole band. Request normalisation, transform conversion and error writing are
 * passed on to GdalRasterProvider, so both providers treat them alike.
 */
#include "formats/gdal/GdalElevationProvider.h"

#include "formats/gdal/GdalDatasetStaging.h"
#include "formats/gdal/GdalEnvironment.h"
#include "formats/gdal/GdalRasterDatasetInfo.h"
#include "formats/gdal/GdalRasterProvider.h"

#include <cpl_error.h>
#include <gdal_priv.h>

#include <climits>
#include <cmath>
#include <mutex>
#include <new>

namespace Quillmere::Formats::Common::Gdal {

struct GdalElevationProvider::Private
{
    // Owned; closed with GDALClose.
    GDALDataset* dataset = nullptr;
    // Belongs to the dataset.
    GDALRasterBand* band = nullptr;
    // Held for the whole of a read, because a GDAL dataset must not be used by two threads at
    // once, and by close, so the band cannot vanish under a running read.
    std::mutex mutex;
};

namespace {

// The band's exact value range. GDAL fails on a band without a single valid
// value (every value no-data) and then leaves 0 .. 0, which is no range at
// all: a failure leaves the metadata without one.
void readValueRange(GDALRasterBand& band, GdalElevationMetadata& metadata)
{
    // Needs the no-data fields of the metadata filled in beforehand, since the last step compares
    // the range with them. The quiet handler is pushed for this one call and must be popped again,
    // or later GDAL errors of the thread would stay silent.
    double minMax[2] = { 0.0, 0.0 };
    CPLPushErrorHandler(CPLQuietErrorHandler);
    const CPLErr status = band.ComputeRasterMinMax(FALSE, minMax);
    CPLPopErrorHandler();
    const float minimum = float(minMax[0]);
    const float maximum = float(minMax[1]);
    // Checked after narrowing to float, the type the heights are read in, so a bound that is not
    // finite as a float gives no range.
    if (status != CE_None || !std::isfinite(minimum) || !std::isfinite(maximum) || !(minimum <= maximum))
        return;
    metadata.minimumValue = minimum;
    metadata.maximumValue = maximum;
    // A range made of the no-data value alone is not valid: with no-data -9999, a range of -9999
    // .. -9999 gives false, while -9999 .. 120 gives true.
    metadata.hasValidRange
        = !metadata.hasNoDataValue || minimum != metadata.noDataValue || maximum != metadata.noDataValue;
}

} // namespace

GdalElevationProvider::GdalElevationProvider()
    : d(std::make_unique<Private>())
{
    // Must come before any open, since GDALOpen finds only drivers that are already registered.
    configureGdalEnvironment();
}

// Defined here because the unique_ptr can delete Private only where that type is complete. Private
// does not close its dataset itself, so close() has to run first.
GdalElevationProvider::~GdalElevationProvider()
{
    close();
}

int GdalElevationProvider::providerType() const
{
    return 2;
}

QString GdalElevationProvider::providerName() const
{
    return QStringLiteral("gdal-elevation");
}

QString GdalElevationProvider::source() const
{
    return m_metadata.path;
}

bool GdalElevationProvider::isOpen() const
{
    return d->dataset != nullptr && d->band != nullptr;
}

bool GdalElevationProvider::open(const QString& path, int bandIndex, QString* error)
{
    // Runs before any check, so a failed open leaves the provider closed with empty metadata, not
    // on its former file.
    close();
    if (bandIndex < 1) {
        setError(error, QStringLiteral("GDAL elevation band index must be greater than zero."));
        return false;
    }

    // At a longer path GDAL would read the heights without the raster's world
    // file, at the wrong places.
    if (!GdalDatasetStaging::gdalCanNameFilesOf(path)) {
        setError(error,
            QStringLiteral("Elevation raster path is too long for GDAL to name its files: %1").arg(path));
        return false;
    }
    // GDAL keeps the last message of the thread; without the reset a failure
    // that sets none would report an older, unrelated one.
    CPLErrorReset();
    GDALDataset* dataset = GDALDataset::FromHandle(GDALOpen(path.toLocal8Bit().constData(), GA_ReadOnly));
    if (!dataset) {
        const QString message = QString::fromUtf8(CPLGetLastErrorMsg());
        setError(error,
            message.isEmpty()
                ? QStringLiteral("GDAL could not open elevation raster: %1").arg(path)
                : QStringLiteral("GDAL could not open elevation raster: %1\n%2").arg(path, message));
        return false;
    }
    // Until the end of this method the dataset belongs to the local pointer, so each early return
    // from here on must close it.
    if (dataset->GetRasterCount() < bandIndex) {
        GDALClose(GDALDataset::ToHandle(dataset));
        setError(error,
            QStringLiteral("GDAL elevation raster does not contain band %1: %2").arg(bandIndex).arg(path));
        return false;
    }
    GDALRasterBand* band = dataset->GetRasterBand(bandIndex);
    if (!band) {
        GDALClose(GDALDataset::ToHandle(dataset));
        setError(error, QStringLiteral("GDAL elevation raster band is missing: %1").arg(path));
        return false;
    }

    GdalElevationMetadata metadata;
    metadata.path = path;
    metadata.width = dataset->GetRasterXSize();
    metadata.height = dataset->GetRasterYSize();
    metadata.bandIndex = bandIndex;
    int hasNoData = FALSE;
    const double noData = band->GetNoDataValue(&hasNoData);
    if (hasNoData) {
        metadata.hasNoDataValue = true;
        // Stored as float to match the heights: a no-data value of 0.1 would differ as a double
        // from the same value read as a float.
        metadata.noDataValue = float(noData);
    }
    // Heights are read on the band's own grid, never resampled by a warp: GCPs
    // place it only where an affine map stands in for GDAL's warp of them.
    const GdalRasterDatasetInfo info
        = GdalRasterDatasetInfo::read(*dataset, GdalRasterDatasetInfo::GcpWarps::NotAllowed);
    metadata.driverName = info.driverName;
    metadata.projectionWkt = info.projectionWkt;
    metadata.epsg = info.epsg;
    metadata.worldTransform = info.worldTransform;
    metadata.hasGeoTransform = info.hasGeoTransform;
    metadata.georeferencing = info.georeferencing;
    // Runs after the no-data fields are set, which it reads. It scans the band, so this is the
    // slow step of opening a large raster.
    readValueRange(*band, metadata);
    m_metadata = metadata;

    // Ownership passes to the private state here; from now on close() releases the dataset.
    std::lock_guard lock(d->mutex);
    d->dataset = dataset;
    d->band = band;
    return true;
}

void GdalElevationProvider::close()
{
    // Waits for a running read to finish. Calling it again, or without an open dataset, only
    // resets the metadata.
    std::lock_guard lock(d->mutex);
    d->band = nullptr;
    if (d->dataset) {
        GDALClose(GDALDataset::ToHandle(d->dataset));
        d->dataset = nullptr;
    }
    m_metadata = GdalElevationMetadata();
}

QList<float> GdalElevationProvider::readWindow(const GdalRasterWindowRequest& request, QString* error) const
{
    std::lock_guard lock(d->mutex);
    if (!d->band) {
        setError(error, QStringLiteral("GDAL elevation dataset is not open."));
        return {};
    }
    // The band size is read under the lock, since close() resets the metadata while holding the
    // same mutex.
    const GdalRasterWindowRequest r = normalizeRequest(request, m_metadata.width, m_metadata.height);
    if (r.xSize < 1 || r.ySize < 1 || r.outWidth < 1 || r.outHeight < 1) {
        setError(error, QStringLiteral("Invalid GDAL elevation window request."));
        return {};
    }
    // Refused before anything is allocated.
    const qint64 count = qint64(r.outWidth) * r.outHeight;
    // The product is formed in 64 bits because it can exceed an int: 50000 x 50000 gives
    // 2500000000, above 2147483647, and is refused.
    if (count > INT_MAX) {
        setError(error, QStringLiteral("GDAL elevation window request is too large."));
        return {};
    }

    QList<float> values;
    try {
        values.resize(count);
    } catch (const std::bad_alloc&) {
        setError(error, QStringLiteral("Could not allocate GDAL elevation values."));
        return {};
    }

    GDALRasterIOExtraArg options;
    INIT_RASTERIO_EXTRA_ARG(options);
    options.eResampleAlg = GRIORA_Bilinear;
    // Source bounds that enclose an area give GDAL the precise window to sample, so srcX0 = 10 and
    // srcX1 = 30 become offset 10 and size 20. Empty or reversed bounds leave the whole-pixel
    // window below to decide alone.
    if (r.srcX1 > r.srcX0 && r.srcY1 > r.srcY0) {
        options.bFloatingPointWindowValidity = TRUE;
        options.dfXOff = r.srcX0;
        options.dfYOff = r.srcY0;
        options.dfXSize = r.srcX1 - r.srcX0;
        options.dfYSize = r.srcY1 - r.srcY0;
    }
    // The two zeros ask for tightly packed values, which puts row y, column x at index y *
    // outWidth + x. GDAL converts the band's own type to float on the way. A failed read may have
    // filled part of the buffer, so the list is dropped.
    if (d->band->RasterIO(GF_Read, r.xOff, r.yOff, r.xSize, r.ySize, values.data(), r.outWidth, r.outHeight,
            GDT_Float32, 0, 0, &options)
        != CE_None) {
        setError(error, QStringLiteral("GDAL elevation RasterIO failed."));
        return {};
    }
    return values;
}

QList<float> GdalElevationProvider::readAll(QString* error) const
{
    // Output size equals window size, so nothing is resampled. The lock is left to readWindow, as
    // the mutex is not recursive and taking it here too would deadlock. On a closed provider the
    // sizes do not matter, because readWindow reports that state first.
    GdalRasterWindowRequest request;
    request.xSize = m_metadata.width;
    request.ySize = m_metadata.height;
    request.outWidth = m_metadata.width;
    request.outHeight = m_metadata.height;
    request.srcX1 = m_metadata.width;
    request.srcY1 = m_metadata.height;
    return readWindow(request, error);
}

Core::Layers::Defs::GisRasterWorldTransform GdalElevationProvider::toWorldTransform(
    const double* geoTransform)
{
    return GdalRasterProvider::toWorldTransform(geoTransform);
}

GdalRasterWindowRequest GdalElevationProvider::normalizeRequest(
    const GdalRasterWindowRequest& request, int width, int height)
{
    return GdalRasterProvider::normalizeRequest(request, width, height);
}

void GdalElevationProvider::setError(QString* error, const QString& message)
{
    GdalRasterProvider::setError(error, message);
}

} // namespace Quillmere::Formats::Common::Gdal
