#include "formats/gdal/GdalRasterProvider.h"

#include "formats/gdal/GdalDatasetStaging.h"
#include "formats/gdal/GdalEnvironment.h"
#include "formats/gdal/GdalGcpPlacement.h"
#include "formats/gdal/GdalRasterDatasetInfo.h"
#include "formats/gdal/GdalRasterProviderPrivate.h"

#include <QColor>
#include <QScopeGuard>
#include <gdal_priv.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <new>
#include <utility>

namespace Quillmere::Formats::Common::Gdal {

namespace {

// One read fills an image and the cache counts its cost in 32-bit signed
// numbers; at four bytes a pixel that caps an image at this many pixels.
constexpr qint64 maximumImagePixels = 536870911;

// A fractional window edge clamped to 0 .. limit; NaN, which no clamp can
// order, counts as 0.
double clampEdge(double value, int limit)
{
    return std::isnan(value) ? 0.0 : std::clamp(value, 0.0, double(std::max(0, limit)));
}

// Source pixels per output pixel of a normalised request, taken from its
// fractional window where that is valid and from its integer window otherwise.
double requestScale(const GdalRasterWindowRequest& r)
{
    const double sw = r.srcX1 - r.srcX0 > 0.0 ? r.srcX1 - r.srcX0 : double(r.xSize);
    const double sh = r.srcY1 - r.srcY0 > 0.0 ? r.srcY1 - r.srcY0 : double(r.ySize);
    return std::max(sh / r.outHeight, sw / r.outWidth);
}

bool isEmptyRequest(const GdalRasterWindowRequest& r)
{
    return r.xSize < 1 || r.ySize < 1 || r.outWidth < 1 || r.outHeight < 1;
}

bool isEmptyTileKey(const GdalRasterTileKey& key)
{
    return key.width < 1 || key.height < 1 || key.outWidth < 1 || key.outHeight < 1;
}

GdalRasterWindowRequest tileRequest(const GdalRasterTileKey& key)
{
    GdalRasterWindowRequest request;
    request.xOff = key.x;
    request.yOff = key.y;
    request.xSize = key.width;
    request.ySize = key.height;
    request.outWidth = key.outWidth;
    request.outHeight = key.outHeight;
    request.srcX0 = key.x;
    request.srcY0 = key.y;
    request.srcX1 = double(key.x) + key.width;
    request.srcY1 = double(key.y) + key.height;
    request.overviewLevel = key.overviewLevel;
    return request;
}

QString rasterWindowCacheKey(const GdalRasterWindowRequest& r, int level)
{
    const auto fixed = [](double value) { return QString::number(value, 'f', 4); };
    return QStringLiteral("%1;%2;%3;%4;%5;%6;%7;%8;%9;%10;%11;%12;%13")
        .arg(r.xOff)
        .arg(r.yOff)
        .arg(r.xSize)
        .arg(r.ySize)
        .arg(r.outWidth)
        .arg(r.outHeight)
        .arg(level)
        .arg(fixed(r.srcX0), fixed(r.srcY0), fixed(r.srcX1), fixed(r.srcY1),
            fixed(r.xSize < 1 ? 0.0 : double(r.outWidth) / r.xSize),
            fixed(r.ySize < 1 ? 0.0 : double(r.outHeight) / r.ySize));
}

// Byte offsets of red, green, blue and alpha inside one pixel of a 32-bit
// ARGB image, which Qt stores as a native-endian 0xAARRGGBB word.
constexpr std::array<int, 4> componentOffsets()
{
    if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN)
        return { 2, 1, 0, 3 };
    else
        return { 1, 2, 3, 0 };
}

GDALRIOResampleAlg resamplingFor(double factor)
{
    if (factor > 1.5)
        return GRIORA_Average;
    if (factor >= 0.75)
        return GRIORA_Bilinear;
    return GRIORA_NearestNeighbour;
}

// What one read asks of GDAL: the level, the integer window on that level and
// the fractional window GDAL resamples from.
struct ReadWindow
{
    int level = -1;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    double left = 0.0;
    double top = 0.0;
    double right = 0.0;
    double bottom = 0.0;
};

// The requested level, or the one the downsampling suggests; a level whose
// band-1 overview is missing or empty falls back to full resolution. Taken
// from the metadata, which lists band 1's overviews as GDAL gives them (a
// missing one as 0 x 0), so no dataset is needed to decide.
int levelFor(const GdalRasterProvider& provider, const GdalRasterWindowRequest& r)
{
    int level = r.overviewLevel;
    if (level < -1)
        level = provider.suggestedOverviewLevel(requestScale(r));
    const QList<GdalRasterOverviewInfo>& overviews = provider.metadata().overviews;
    if (level >= 0
        && (level >= overviews.size() || overviews.at(level).width < 1 || overviews.at(level).height < 1))
        level = -1;
    return level;
}

// The window of a normalised request on its level. On an overview the
// fractional window (or the integer one, per axis, where the fractional one is
// not valid) is scaled to the overview's pixels and the integer window covers
// it; false when that leaves nothing to read.
bool windowOnLevel(
    const GdalRasterMetadata& metadata, const GdalRasterWindowRequest& r, int level, ReadWindow& window)
{
    window = { level, r.xOff, r.yOff, r.xSize, r.ySize, r.srcX0, r.srcY0, r.srcX1, r.srcY1 };
    if (level < 0)
        return true;
    const int ovWidth = metadata.overviews.at(level).width;
    const int ovHeight = metadata.overviews.at(level).height;
    if (window.right <= window.left) {
        window.left = r.xOff;
        window.right = double(r.xOff) + r.xSize;
    }
    if (window.bottom <= window.top) {
        window.top = r.yOff;
        window.bottom = double(r.yOff) + r.ySize;
    }
    const double sx = double(ovWidth) / metadata.width;
    const double sy = double(ovHeight) / metadata.height;
    window.left *= sx;
    window.right *= sx;
    window.top *= sy;
    window.bottom *= sy;
    window.x = std::max(0, int(std::floor(window.left)));
    window.y = std::max(0, int(std::floor(window.top)));
    window.width = std::min(ovWidth, int(std::ceil(window.right))) - window.x;
    window.height = std::min(ovHeight, int(std::ceil(window.bottom))) - window.y;
    return window.width >= 1 && window.height >= 1;
}

// GDAL's read options: the fractional window where both of its axes are
// valid, and the resampling that suits the downsampling factor.
GDALRasterIOExtraArg readOptions(const ReadWindow& window, const GdalRasterWindowRequest& r)
{
    GDALRasterIOExtraArg options;
    INIT_RASTERIO_EXTRA_ARG(options);
    double w = window.right - window.left;
    double h = window.bottom - window.top;
    if (w > 0.0 && h > 0.0) {
        options.bFloatingPointWindowValidity = TRUE;
        options.dfXOff = window.left;
        options.dfYOff = window.top;
        options.dfXSize = w;
        options.dfYSize = h;
    } else {
        if (w <= 0.0)
            w = r.xSize;
        if (h <= 0.0)
            h = r.ySize;
    }
    options.eResampleAlg = resamplingFor(std::max(h / r.outHeight, w / r.outWidth));
    return options;
}

// The band's window as one byte a pixel of the image's size; null with the
// message when it cannot be allocated or read.
std::unique_ptr<GByte[]> readBandBytes(GDALRasterBand& band, const ReadWindow& window,
    GDALRasterIOExtraArg& options, const QImage& image, QString* error)
{
    const int outWidth = image.width();
    const int outHeight = image.height();
    std::unique_ptr<GByte[]> bytes(new (std::nothrow) GByte[size_t(outWidth) * size_t(outHeight)]);
    if (!bytes) {
        GdalRasterProvider::setError(error, QStringLiteral("Could not allocate GDAL raster tile image."));
        return nullptr;
    }
    if (band.RasterIO(GF_Read, window.x, window.y, window.width, window.height, bytes.get(), outWidth,
            outHeight, GDT_Byte, 0, 0, &options)
        != CE_None) {
        GdalRasterProvider::setError(error, QStringLiteral("GDAL RasterIO failed."));
        return nullptr;
    }
    return bytes;
}

// One band through its colour table (components clamped to 0 .. 255 as red,
// green, blue and alpha), or as opaque gray where a value has no entry or the
// band has no table. Writes premultiplied pixels.
bool readSingleBand(GDALRasterBand& band, const ReadWindow& window, GDALRasterIOExtraArg& options,
    QImage& image, QString* error)
{
    const int outWidth = image.width();
    const int outHeight = image.height();
    const std::unique_ptr<GByte[]> gray = readBandBytes(band, window, options, image, error);
    if (!gray)
        return false;

    std::array<QRgb, 256> palette;
    const GDALColorTable* table = band.GetColorTable();
    for (int value = 0; value < 256; ++value) {
        const GDALColorEntry* entry = table ? table->GetColorEntry(value) : nullptr;
        if (entry) {
            const auto component = [](short c) { return std::clamp<int>(c, 0, 255); };
            palette[value] = qPremultiply(qRgba(
                component(entry->c1), component(entry->c2), component(entry->c3), component(entry->c4)));
        } else {
            palette[value] = qRgba(value, value, value, 255);
        }
    }
    const GByte* source = gray.get();
    for (int row = 0; row < outHeight; ++row) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(row));
        for (int column = 0; column < outWidth; ++column)
            line[column] = palette[*source++];
    }
    return true;
}

// Bands 1 .. n (n at most 4) as red, green, blue and alpha, read straight
// into the image's bytes. At full resolution one dataset read fills every
// component; on an overview each band's overview is read on its own. A
// component without band keeps its 255.
bool readColourBands(GDALDataset& dataset, int bandCount, const ReadWindow& window,
    GDALRasterIOExtraArg& options, QImage& image, QString* error)
{
    const int n = std::min(bandCount, 4);
    constexpr std::array<int, 4> offsets = componentOffsets();
    // Two bands leave blue at 255; fewer than four leave alpha at 255.
    image.fill(n == 2 ? 0xFF0000FFu : 0xFF000000u);
    uchar* bits = image.bits();
    const GSpacing lineSpace = image.bytesPerLine();
    const int outWidth = image.width();
    const int outHeight = image.height();

    if (window.level < 0) {
        // The components bands fill lie next to each other in every pixel, so
        // one read with bands ordered by byte offset writes them all.
        std::array<std::pair<int, int>, 4> byOffset {};
        for (int k = 0; k < n; ++k)
            byOffset[k] = { offsets[k], k + 1 };
        std::sort(byOffset.begin(), byOffset.begin() + n);
        std::array<int, 4> bandMap {};
        for (int k = 0; k < n; ++k)
            bandMap[k] = byOffset[k].second;
        if (dataset.RasterIO(GF_Read, window.x, window.y, window.width, window.height,
                bits + byOffset[0].first, outWidth, outHeight, GDT_Byte, n, bandMap.data(), 4, lineSpace, 1,
                &options)
            != CE_None) {
            GdalRasterProvider::setError(error, QStringLiteral("GDAL RasterIO failed."));
            return false;
        }
    } else {
        for (int k = 0; k < n; ++k) {
            GDALRasterBand* overview = rasterBandOnLevel(dataset, k + 1, window.level);
            if (!overview) {
                GdalRasterProvider::setError(error, QStringLiteral("GDAL raster overview band is missing."));
                return false;
            }
            if (overview->RasterIO(GF_Read, window.x, window.y, window.width, window.height,
                    bits + offsets[k], outWidth, outHeight, GDT_Byte, 4, lineSpace, &options)
                != CE_None) {
                GdalRasterProvider::setError(error, QStringLiteral("GDAL RasterIO failed."));
                return false;
            }
        }
    }

    if (n == 4) {
        for (int row = 0; row < outHeight; ++row) {
            QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(row));
            for (int column = 0; column < outWidth; ++column) {
                if (qAlpha(line[column]) != 255)
                    line[column] = qPremultiply(line[column]);
            }
        }
    }
    return true;
}

// A premultiplied pixel with its coverage scaled by alpha / 255.
QRgb scaledBy(QRgb pixel, int alpha)
{
    const auto scale = [alpha](int c) { return (c * alpha + 127) / 255; };
    return qRgba(scale(qRed(pixel)), scale(qGreen(pixel)), scale(qBlue(pixel)), scale(qAlpha(pixel)));
}

// The alpha band a warp of GCPs adds after the file's bands, read over the
// same window, masks the image: transparent outside the file's footprint,
// partly covered along its edge where the read averages.
bool applyWarpAlpha(GDALDataset& dataset, int alphaBand, const ReadWindow& window,
    GDALRasterIOExtraArg& options, QImage& image, QString* error)
{
    GDALRasterBand* band = rasterBandOnLevel(dataset, alphaBand, window.level);
    if (!band) {
        GdalRasterProvider::setError(error,
            window.level < 0 ? QStringLiteral("GDAL raster band is missing.")
                             : QStringLiteral("GDAL raster overview band is missing."));
        return false;
    }
    const std::unique_ptr<GByte[]> alpha = readBandBytes(*band, window, options, image, error);
    if (!alpha)
        return false;
    const int outWidth = image.width();
    const int outHeight = image.height();
    const GByte* coverage = alpha.get();
    for (int row = 0; row < outHeight; ++row) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(row));
        for (int column = 0; column < outWidth; ++column, ++coverage) {
            if (*coverage != 255)
                line[column] = *coverage == 0 ? 0u : scaledBy(line[column], *coverage);
        }
    }
    return true;
}

} // namespace

GDALRasterBand* rasterBandOnLevel(GDALDataset& dataset, int bandIndex, int level)
{
    if (bandIndex < 1 || bandIndex > dataset.GetRasterCount())
        return nullptr;
    GDALRasterBand* band = dataset.GetRasterBand(bandIndex);
    if (!band || level < 0)
        return band;
    if (level >= band->GetOverviewCount())
        return nullptr;
    return band->GetOverview(level);
}

QList<GdalRasterOverviewInfo> rasterOverviews(GDALDataset& dataset)
{
    QList<GdalRasterOverviewInfo> list;
    GDALRasterBand* first = rasterBandOnLevel(dataset, 1, -1);
    if (!first)
        return list;
    const int count = first->GetOverviewCount();
    for (int i = 0; i < count; ++i) {
        GDALRasterBand* overview = first->GetOverview(i);
        list.append(overview ? GdalRasterOverviewInfo { overview->GetXSize(), overview->GetYSize() }
                             : GdalRasterOverviewInfo {});
    }
    return list;
}

GdalRasterProvider::GdalRasterProvider()
    : d(std::make_unique<Private>())
{
    configureGdalEnvironment();
}

GdalRasterProvider::~GdalRasterProvider()
{
    close();
}

int GdalRasterProvider::providerType() const
{
    return 2;
}

QString GdalRasterProvider::providerName() const
{
    return QStringLiteral("gdal-raster");
}

QString GdalRasterProvider::source() const
{
    return m_metadata.path;
}

bool GdalRasterProvider::isOpen() const
{
    return d->open.load();
}

bool GdalRasterProvider::open(const QString& path, QString* error)
{
    close();
    // GDAL would open the main file without its world file, and an overview
    // file built for it would be written but never found.
    if (!GdalDatasetStaging::gdalCanNameFilesOf(path)) {
        setError(error, QStringLiteral("Raster path is too long for GDAL to name its files: %1").arg(path));
        return false;
    }
    GdalRasterDatasetPool::DatasetPtr dataset = GdalRasterDatasetPool::openDataset(path, false);
    if (!dataset) {
        setError(error, QStringLiteral("GDAL could not open raster: %1").arg(path));
        return false;
    }

    GdalRasterMetadata metadata;
    metadata.path = path;
    metadata.bandCount = dataset->GetRasterCount();
    GdalRasterDatasetInfo info = GdalRasterDatasetInfo::read(*dataset);
    const int fileWidth = dataset->GetRasterXSize();
    const int fileHeight = dataset->GetRasterYSize();
    QList<GdalRasterOverviewInfo> fileOverviews = rasterOverviews(*dataset);
    if (info.gcpsNeedWarp) {
        // Read from here on through GDAL's warp of the GCPs, which holds the
        // file's dataset. When GDAL cannot warp them after all, the raster
        // keeps its pixel grid, with GDAL's reason.
        QString problem;
        if (GdalRasterDatasetPool::DatasetPtr warped = GdalGcpPlacement::warp(dataset, false, &problem)) {
            dataset = std::move(warped);
            double geoTransform[6] = {};
            if (dataset->GetGeoTransform(geoTransform) == CE_None)
                info.worldTransform = toWorldTransform(geoTransform);
            metadata.warpedByGcps = true;
        } else {
            info = GdalRasterDatasetInfo::read(*dataset, GdalRasterDatasetInfo::GcpWarps::NotAllowed);
            info.gcpProblem = problem;
        }
    }
    metadata.width = dataset->GetRasterXSize();
    metadata.height = dataset->GetRasterYSize();
    metadata.driverName = info.driverName;
    metadata.projectionWkt = info.projectionWkt;
    metadata.epsg = info.epsg;
    metadata.worldTransform = info.worldTransform;
    metadata.hasGeoTransform = info.hasGeoTransform;
    metadata.georeferencing = info.georeferencing;
    metadata.gcpCount = info.gcpCount;
    metadata.gcpProblem = info.gcpProblem;
    metadata.overviews = rasterOverviews(*dataset);
    m_metadata = metadata;
    d->fileWidth = fileWidth;
    d->fileHeight = fileHeight;
    d->fileOverviews = metadata.warpedByGcps ? fileOverviews : metadata.overviews;
    d->warpAlphaBand = metadata.warpedByGcps ? metadata.bandCount + 1 : 0;

    // The dataset that filled the metadata serves the first read; reading
    // threads open more as they need them.
    d->datasets.reset(path, std::move(dataset), Private::opener(m_metadata));
    std::lock_guard lock(d->mutex);
    ++d->generation;
    d->open = true;
    return true;
}

void GdalRasterProvider::close()
{
    {
        std::lock_guard lock(d->mutex);
        d->cache.clear();
        d->open = false;
        ++d->generation;
    }
    // Idle datasets close now, outside the cache's lock; one still leased
    // closes when its read ends.
    d->datasets.reset(QString(), nullptr);
    m_metadata = GdalRasterMetadata();
    d->fileWidth = 0;
    d->fileHeight = 0;
    d->fileOverviews.clear();
    d->warpAlphaBand = 0;
}

GdalRasterDatasetPool::DatasetPtr GdalRasterProvider::Private::openForReading(
    const QString& path, bool warped, bool quiet, QList<GdalRasterOverviewInfo>* fileOverviews)
{
    GdalRasterDatasetPool::DatasetPtr dataset = GdalRasterDatasetPool::openDataset(path, quiet);
    if (!dataset)
        return {};
    if (fileOverviews)
        *fileOverviews = rasterOverviews(*dataset);
    return warped ? GdalGcpPlacement::warp(dataset, quiet) : std::move(dataset);
}

bool GdalRasterProvider::Private::givesGridOf(GDALDataset& dataset, const GdalRasterMetadata& metadata)
{
    double geoTransform[6] = {};
    if (dataset.GetRasterXSize() != metadata.width || dataset.GetRasterYSize() != metadata.height
        || dataset.GetGeoTransform(geoTransform) != CE_None)
        return false;
    const Core::Layers::Defs::GisRasterWorldTransform t = GdalRasterProvider::toWorldTransform(geoTransform);
    const Core::Layers::Defs::GisRasterWorldTransform& grid = metadata.worldTransform;
    return t.pixelSizeX == grid.pixelSizeX && t.rotationY == grid.rotationY && t.rotationX == grid.rotationX
        && t.pixelSizeY == grid.pixelSizeY && t.originX == grid.originX && t.originY == grid.originY;
}

GdalRasterDatasetPool::Opener GdalRasterProvider::Private::opener(const GdalRasterMetadata& metadata)
{
    if (!metadata.warpedByGcps)
        return {};
    // The warp is worked out again for every dataset; reads rely on it giving
    // the grid it gave at open, so a dataset that does not is not used.
    return [metadata](const QString& path) -> GdalRasterDatasetPool::DatasetPtr {
        GdalRasterDatasetPool::DatasetPtr dataset = openForReading(path, true, true);
        if (!dataset || !givesGridOf(*dataset, metadata))
            return {};
        return dataset;
    };
}

int GdalRasterProvider::suggestedOverviewLevel(double scale) const
{
    if (!(scale > 1.0) || m_metadata.overviews.isEmpty())
        return -1;
    int best = -1;
    double bestFactor = 1.0;
    for (int i = 0; i < m_metadata.overviews.size(); ++i) {
        const GdalRasterOverviewInfo& overview = m_metadata.overviews.at(i);
        if (overview.width <= 0 || overview.height <= 0)
            continue;
        const double factor = double(m_metadata.width) / overview.width;
        if (scale >= factor && factor >= bestFactor) {
            best = i;
            bestFactor = factor;
        }
    }
    return best;
}

int GdalRasterProvider::selectedOverviewLevel(const GdalRasterWindowRequest& request) const
{
    if (m_metadata.width <= 0 || m_metadata.height <= 0)
        return -1;
    const GdalRasterWindowRequest r = normalizeRequest(request, m_metadata.width, m_metadata.height);
    if (r.outWidth <= 0 || r.outHeight <= 0)
        return -1;
    return suggestedOverviewLevel(requestScale(r));
}

QImage GdalRasterProvider::readWindow(const GdalRasterWindowRequest& request, QString* error,
    bool* servedFromCache, int* overviewLevelUsed) const
{
    if (servedFromCache)
        *servedFromCache = false;
    if (overviewLevelUsed)
        *overviewLevelUsed = -1;

    // The metadata does not change while reads run (open, close and overview
    // building are not overlapped with them), so the window is worked out
    // without a lock.
    if (!d->open.load()) {
        setError(error, QStringLiteral("GDAL dataset is not open."));
        return {};
    }
    const GdalRasterWindowRequest r = normalizeRequest(request, m_metadata.width, m_metadata.height);
    if (isEmptyRequest(r)) {
        setError(error, QStringLiteral("Invalid GDAL raster window request."));
        return {};
    }
    ReadWindow window;
    if (!windowOnLevel(m_metadata, r, levelFor(*this, r), window)) {
        setError(error, QStringLiteral("Invalid GDAL raster overview window request."));
        return {};
    }
    if (overviewLevelUsed)
        *overviewLevelUsed = window.level;

    // The lock covers the cache alone; GDAL reads below run without it.
    quint64 generation = 0;
    QString key;
    {
        std::lock_guard lock(d->mutex);
        if (!d->open.load()) {
            setError(error, QStringLiteral("GDAL dataset is not open."));
            return {};
        }
        generation = d->generation;
        // With the cache off nothing is looked up or stored, so no key is
        // needed.
        if (d->cache.enabled())
            key = rasterWindowCacheKey(r, window.level);
        QImage cached = d->cache.lookup(key);
        if (!cached.isNull()) {
            if (servedFromCache)
                *servedFromCache = true;
            return cached;
        }
    }

    // Refused before anything is allocated: a huge output would otherwise
    // cost gigabytes before GDAL is even asked.
    if (qint64(r.outWidth) * r.outHeight > maximumImagePixels) {
        setError(error, QStringLiteral("GDAL raster window request is too large."));
        return {};
    }
    QImage image(r.outWidth, r.outHeight, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        setError(error, QStringLiteral("Could not allocate GDAL raster tile image."));
        return {};
    }

    {
        ++d->readsInProgress;
        const auto readDone = qScopeGuard([this] { --d->readsInProgress; });
        // A dataset of this thread's alone for the read: GDAL datasets are not
        // safe across threads, and leasing one per read lets reads of one
        // raster on several threads run side by side.
        GdalRasterDatasetPool::Lease lease = d->datasets.acquire();
        if (!lease) {
            setError(error, QStringLiteral("GDAL dataset is not open."));
            return {};
        }
        GDALDataset& dataset = *lease.dataset();
        // A warp of GCPs reads the file's bands and masks them with the alpha
        // band it adds after them.
        const int bandCount = d->warpAlphaBand > 0 ? d->warpAlphaBand - 1 : dataset.GetRasterCount();
        if (bandCount < 1) {
            setError(error, QStringLiteral("GDAL raster has no bands."));
            return {};
        }

        GDALRasterIOExtraArg options = readOptions(window, r);
        if (bandCount == 1) {
            GDALRasterBand* band = rasterBandOnLevel(dataset, 1, window.level);
            if (!band) {
                setError(error, QStringLiteral("GDAL raster band is missing."));
                return {};
            }
            if (!readSingleBand(*band, window, options, image, error))
                return {};
        } else if (!readColourBands(dataset, bandCount, window, options, image, error)) {
            return {};
        }
        if (d->warpAlphaBand > 0 && !applyWarpAlpha(dataset, d->warpAlphaBand, window, options, image, error))
            return {};
    }

    if (!key.isEmpty()) {
        std::lock_guard lock(d->mutex);
        // Not cached when the raster was closed, reopened or given new
        // overviews meanwhile, and not cached twice when another thread read
        // the same window at the same time.
        if (d->generation == generation && !d->cache.contains(key))
            d->cache.store(key, image);
    }
    return image;
}

QImage GdalRasterProvider::readTile(
    const GdalRasterTileKey& key, QString* error, bool* servedFromCache, int* overviewLevelUsed) const
{
    if (isEmptyTileKey(key)) {
        setError(error, QStringLiteral("Invalid GDAL raster tile key."));
        return {};
    }
    return readWindow(tileRequest(key), error, servedFromCache, overviewLevelUsed);
}

void GdalRasterProvider::setMemoryTileCacheEnabled(bool enabled)
{
    std::lock_guard lock(d->mutex);
    d->cache.setEnabled(enabled);
}

bool GdalRasterProvider::memoryTileCacheEnabled() const
{
    std::lock_guard lock(d->mutex);
    return d->cache.enabled();
}

void GdalRasterProvider::setMemoryTileCachePixelBudget(int pixels)
{
    std::lock_guard lock(d->mutex);
    d->cache.setPixelBudget(pixels);
}

int GdalRasterProvider::memoryTileCachePixelBudget() const
{
    std::lock_guard lock(d->mutex);
    return d->cache.pixelBudget();
}

void GdalRasterProvider::setMemoryTileCacheMaximumItemPixels(int pixels)
{
    std::lock_guard lock(d->mutex);
    d->cache.setMaximumItemPixels(pixels);
}

int GdalRasterProvider::memoryTileCacheMaximumItemPixels() const
{
    std::lock_guard lock(d->mutex);
    return d->cache.maximumItemPixels();
}

void GdalRasterProvider::clearMemoryTileCache() const
{
    std::lock_guard lock(d->mutex);
    d->cache.clear();
}

GdalRasterMemoryTileCacheStats GdalRasterProvider::memoryTileCacheStats() const
{
    std::lock_guard lock(d->mutex);
    return d->cache.stats();
}

QImage GdalRasterProvider::tryReadCachedWindow(
    const GdalRasterWindowRequest& request, bool* servedFromCache, int* overviewLevelUsed) const
{
    if (servedFromCache)
        *servedFromCache = false;
    if (overviewLevelUsed)
        *overviewLevelUsed = -1;

    std::unique_lock lock(d->mutex, std::try_to_lock);
    if (!lock.owns_lock() || d->readsInProgress.load() > 0 || !d->open.load() || !d->cache.enabled())
        return {};
    const GdalRasterWindowRequest r = normalizeRequest(request, m_metadata.width, m_metadata.height);
    if (isEmptyRequest(r))
        return {};
    const int level = levelFor(*this, r);
    if (overviewLevelUsed)
        *overviewLevelUsed = level;
    QImage cached = d->cache.lookup(rasterWindowCacheKey(r, level));
    if (servedFromCache)
        *servedFromCache = !cached.isNull();
    return cached;
}

QImage GdalRasterProvider::tryReadCachedTile(
    const GdalRasterTileKey& key, bool* servedFromCache, int* overviewLevelUsed) const
{
    if (isEmptyTileKey(key)) {
        if (servedFromCache)
            *servedFromCache = false;
        if (overviewLevelUsed)
            *overviewLevelUsed = -1;
        return {};
    }
    return tryReadCachedWindow(tileRequest(key), servedFromCache, overviewLevelUsed);
}

Core::Layers::Defs::GisRasterWorldTransform GdalRasterProvider::toWorldTransform(const double* g)
{
    return { g[1], g[4], g[2], g[5], g[0] + 0.5 * g[1] + 0.5 * g[2], g[3] + 0.5 * g[4] + 0.5 * g[5] };
}

GdalRasterWindowRequest GdalRasterProvider::normalizeRequest(
    const GdalRasterWindowRequest& request, int width, int height)
{
    GdalRasterWindowRequest r = request;
    r.xOff = std::clamp(r.xOff, 0, std::max(0, width));
    r.yOff = std::clamp(r.yOff, 0, std::max(0, height));
    r.xSize = r.xSize < 0 ? 0 : std::min(r.xSize, width - r.xOff);
    r.ySize = r.ySize < 0 ? 0 : std::min(r.ySize, height - r.yOff);
    if (r.outWidth < 1)
        r.outWidth = r.xSize;
    if (r.outHeight < 1)
        r.outHeight = r.ySize;
    r.srcX0 = clampEdge(r.srcX0, width);
    r.srcX1 = clampEdge(r.srcX1, width);
    r.srcY0 = clampEdge(r.srcY0, height);
    r.srcY1 = clampEdge(r.srcY1, height);
    return r;
}

void GdalRasterProvider::setError(QString* error, const QString& message)
{
    if (error)
        *error = message;
}

} // namespace Quillmere::Formats::Common::Gdal
