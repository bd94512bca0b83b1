// Overview queries and overview building of GdalRasterProvider.

#include "formats/gdal/GdalRasterProvider.h"
#include "formats/gdal/GdalRasterProviderPrivate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cpl_string.h>
#include <gdal_priv.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace Quillmere::Formats::Common::Gdal {

namespace {

bool overviewMatchesFactor(const GdalRasterOverviewInfo& overview, int width, int height, int factor)
{
    if (overview.width <= 0 || overview.height <= 0 || width <= 0 || height <= 0 || factor <= 1)
        return false;
    const int exactWidth = std::max(1, (width + factor - 1) / factor);
    const int exactHeight = std::max(1, (height + factor - 1) / factor);
    if (overview.width == exactWidth && overview.height == exactHeight)
        return true;
    // GDAL rounds overview sizes its own way (and other tools theirs), so a
    // ratio near the factor counts too; never closer than 1, so for factor 2
    // any ratio from 1 to 3 matches.
    const double ratio = std::max(double(height) / overview.height, double(width) / overview.width);
    return std::abs(ratio - factor) <= std::max(1.0, 0.02 * factor);
}

struct OverviewProgressContext
{
    const std::function<void(int)>& progress;
    const std::function<bool()>& cancel;
    int lastPercent = -1;
    bool cancelled = false;
};

int CPL_STDCALL overviewProgress(double fraction, const char*, void* context)
{
    auto* c = static_cast<OverviewProgressContext*>(context);
    if (!c)
        return TRUE;
    if (c->cancel && c->cancel()) {
        c->cancelled = true;
        return FALSE;
    }
    if (c->progress && std::isfinite(fraction)) {
        const int percent = int(std::clamp(std::round(fraction * 100.0), 0.0, 100.0));
        if (percent != c->lastPercent) {
            c->lastPercent = percent;
            c->progress(percent);
        }
    }
    return TRUE;
}

// A private folder beside the raster where GDAL builds the overview file.
// GDAL writes the overviews of a read-only dataset to "<dataset name>.ovr",
// so the staging folder holds links, under their own names, to the raster and
// the files GDAL reads with it, and a copy of an existing overview file, which
// GDAL then extends. Only a completed build is moved over the real overview
// file, in one rename; anything else is removed with the folder, so a
// cancelled, failed or interrupted build never leaves a partial pyramid that
// would look complete.
class OverviewStaging
{
public:
    // `datasetFiles` are the files GDAL reported for the open dataset.
    bool prepare(const QString& rasterPath, const QString& overviewPath, const QStringList& datasetFiles)
    {
        const QFileInfo raster(rasterPath);
        if (!raster.isFile())
            return false;
        m_folder.emplace(QDir(raster.absolutePath()).filePath(QStringLiteral(".quillmere-overviews-XXXXXX")));
        if (!m_folder->isValid())
            return false;
        m_rasterPath = m_folder->filePath(raster.fileName());
        m_overviewPath = overviewPath;
        m_stagedOverviewPath = m_rasterPath + QStringLiteral(".ovr");
        if (!QFile::link(raster.absoluteFilePath(), m_rasterPath))
            return false;
        const QString overviewName = QFileInfo(overviewPath).fileName();
        for (const QString& file : datasetFiles) {
            const QFileInfo info(file);
            if (info.absolutePath() != raster.absolutePath() || info.fileName() == raster.fileName()
                || info.fileName() == overviewName || !info.exists())
                continue;
            if (!QFile::link(info.absoluteFilePath(), m_folder->filePath(info.fileName())))
                return false;
        }
        return !QFileInfo::exists(overviewPath) || QFile::copy(overviewPath, m_stagedOverviewPath);
    }

    // The raster as GDAL opens it for building.
    const QString& rasterPath() const { return m_rasterPath; }

    // Moves the built overview file over the real one in one rename, which
    // replaces an existing file atomically. Like GDAL's own build it does not
    // wait for the disk: the file is derived data, and flushing a pyramid
    // first would cost about as much as building it from cached pixels.
    bool commit()
    {
        return std::rename(QFile::encodeName(m_stagedOverviewPath).constData(),
                   QFile::encodeName(m_overviewPath).constData())
            == 0;
    }

private:
    std::optional<QTemporaryDir> m_folder;
    QString m_rasterPath;
    QString m_overviewPath;
    QString m_stagedOverviewPath;
};

// How the overview file stores its pixels, as GDAL's GeoTIFF driver takes it
// from the *_OVERVIEW configuration options: like the raster itself, so that
// the pyramid of a compressed raster takes about a third of the raster's
// room (an uncompressed one took sixty times a DEFLATE file of a survey
// raster) and that of a JPEG raster keeps its look.
struct OverviewStorage
{
    QList<std::pair<QByteArray, QByteArray>> options;

    void set(const char* key, const QByteArray& value) { options.append({ QByteArray(key), value }); }
};

bool gtiffCanCompress(const QByteArray& method)
{
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    const char* list = driver ? driver->GetMetadataItem(GDAL_DMD_CREATIONOPTIONLIST) : nullptr;
    return list != nullptr && QByteArray(list).contains("<Value>" + method + "</Value>");
}

// Bytes of a raster's files, without the overviews and side-car metadata
// GDAL lists among them.
qint64 rasterFileBytes(const QStringList& files)
{
    qint64 bytes = 0;
    for (const QString& file : files) {
        if (file.endsWith(QLatin1String(".ovr"), Qt::CaseInsensitive)
            || file.endsWith(QLatin1String(".aux.xml"), Qt::CaseInsensitive))
            continue;
        bytes += std::max<qint64>(0, QFileInfo(file).size());
    }
    return bytes;
}

// `files` are the raster's own files, whose size tells a compressed raster
// that does not name its compression (a PNG, say) from a plain one.
OverviewStorage overviewStorageOf(GDALDataset& dataset, const QStringList& files)
{
    OverviewStorage storage;
    const int bands = dataset.GetRasterCount();
    GDALRasterBand* first = bands > 0 ? dataset.GetRasterBand(1) : nullptr;
    if (first == nullptr)
        return storage;
    const auto item = [&](const char* key) {
        return QByteArray(dataset.GetMetadataItem(key, "IMAGE_STRUCTURE")).trimmed().toUpper();
    };
    const QByteArray compression = item("COMPRESSION");
    const GDALDataType type = first->GetRasterDataType();
    const bool paletted = first->GetColorTable() != nullptr;
    // JPEG in a GeoTIFF takes bytes in one or three bands; a colour table's
    // indexes must not be blurred.
    const bool jpegFits = type == GDT_Byte && (bands == 1 || bands == 3) && !paletted;

    QByteArray method;
    QByteArray predictor = item("PREDICTOR");
    if (compression.contains("JPEG") && !compression.contains("JPEG2000")) {
        method = jpegFits ? QByteArrayLiteral("JPEG") : QByteArrayLiteral("DEFLATE");
    } else if (compression == "DEFLATE" || compression == "ZIP" || compression == "ADOBE_DEFLATE") {
        method = QByteArrayLiteral("DEFLATE");
    } else if (compression == "LZW" || compression == "PACKBITS" || compression == "ZSTD"
        || compression == "LZMA" || compression == "WEBP" || compression == "LERC"
        || compression == "LERC_DEFLATE" || compression == "LERC_ZSTD" || compression == "JXL") {
        method = gtiffCanCompress(compression) ? compression : QByteArrayLiteral("DEFLATE");
    } else if (!compression.isEmpty()) {
        // Schemes the overview's bytes cannot take (CCITT faxes of one bit,
        // JPEG 2000 and the like): lossless DEFLATE, which fits any.
        method = QByteArrayLiteral("DEFLATE");
    } else if (QByteArray(dataset.GetDriverName()) != "GTiff") {
        // A format that does not name its compression: compressed when its
        // files hold much fewer bytes than its pixels.
        const qint64 pixelBytes = qint64(dataset.GetRasterXSize()) * dataset.GetRasterYSize() * bands
            * std::max(1, GDALGetDataTypeSizeBytes(type));
        const qint64 bytes = rasterFileBytes(files);
        if (bytes > 0 && bytes * 2 < pixelBytes) {
            method = QByteArrayLiteral("DEFLATE");
            // Such formats (PNG first) filter their rows before deflating;
            // the horizontal predictor is GeoTIFF's like.
            if (!GDALDataTypeIsFloating(type) && !GDALDataTypeIsComplex(type) && !paletted)
                predictor = QByteArrayLiteral("2");
        }
    }
    if (method.isEmpty())
        return storage; // stored plain, as the raster is

    storage.set("COMPRESS_OVERVIEW", method);
    if (method == "JPEG") {
        // YCbCr keeps three-band JPEG at the size of the raster's own; only a
        // GeoTIFF whose JPEG was itself stored in RGB stays RGB.
        const bool ycbcr = bands == 3
            && (compression.startsWith("YCBCR") || item("SOURCE_COLOR_SPACE") == "YCBCR"
                || QByteArray(dataset.GetDriverName()) != "GTiff");
        if (ycbcr)
            storage.set("PHOTOMETRIC_OVERVIEW", QByteArrayLiteral("YCBCR"));
        if (bands > 1)
            storage.set("INTERLEAVE_OVERVIEW", QByteArrayLiteral("PIXEL"));
        bool ok = false;
        const int quality = item("JPEG_QUALITY").toInt(&ok);
        if (ok && quality >= 1 && quality <= 100)
            storage.set("JPEG_QUALITY_OVERVIEW", QByteArray::number(quality));
        return storage;
    }
    if (bands > 1) {
        const QByteArray interleave = item("INTERLEAVE");
        if (interleave == "PIXEL" || interleave == "BAND")
            storage.set("INTERLEAVE_OVERVIEW", interleave);
    }
    const bool predicts = method == "DEFLATE" || method == "LZW" || method == "ZSTD" || method == "LZMA";
    if (predicts && (predictor == "2" || (predictor == "3" && GDALDataTypeIsFloating(type))))
        storage.set("PREDICTOR_OVERVIEW", predictor);
    return storage;
}

// Sets GDAL configuration options for the calling thread alone while it
// lives, and puts back what the thread had before: the options reach only
// the one build, never another thread of the host's process.
class ThreadConfigScope
{
public:
    explicit ThreadConfigScope(const OverviewStorage& storage)
    {
        for (const auto& [key, value] : storage.options) {
            const char* before = CPLGetThreadLocalConfigOption(key.constData(), nullptr);
            m_saved.append({ key, before ? std::optional<QByteArray>(QByteArray(before)) : std::nullopt });
            CPLSetThreadLocalConfigOption(key.constData(), value.constData());
        }
    }
    ~ThreadConfigScope()
    {
        for (auto it = m_saved.crbegin(); it != m_saved.crend(); ++it)
            CPLSetThreadLocalConfigOption(
                it->first.constData(), it->second ? it->second->constData() : nullptr);
    }
    ThreadConfigScope(const ThreadConfigScope&) = delete;
    ThreadConfigScope& operator=(const ThreadConfigScope&) = delete;

private:
    QList<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
};

QStringList datasetFileList(GDALDataset& dataset)
{
    QStringList files;
    char** list = dataset.GetFileList();
    for (char** item = list; item && *item; ++item)
        files.append(QString::fromLocal8Bit(*item));
    CSLDestroy(list);
    return files;
}

} // namespace

QList<int> GdalRasterProvider::defaultOverviewFactors()
{
    return { 2, 4, 8, 16, 32, 64, 128 };
}

// The factors and the pyramid are those of the file, which overviews are
// built for: for a raster read through the warp of its GCPs, the grid beneath
// the warp (whose own overviews GDAL derives from the file's).
QList<int> GdalRasterProvider::recommendedOverviewFactors() const
{
    QList<int> factors;
    if (d->fileWidth <= 0 || d->fileHeight <= 0)
        return factors;
    for (const int factor : defaultOverviewFactors()) {
        if (factor >= 2 && d->fileWidth / factor >= 1 && d->fileHeight / factor >= 1)
            factors.append(factor);
    }
    return factors;
}

QList<int> GdalRasterProvider::overviewFactors() const
{
    QList<int> factors;
    if (d->fileWidth <= 0 || d->fileHeight <= 0)
        return factors;
    for (const GdalRasterOverviewInfo& overview : d->fileOverviews) {
        if (overview.width <= 0 || overview.height <= 0)
            continue;
        const double ratio
            = std::max(double(d->fileHeight) / overview.height, double(d->fileWidth) / overview.width);
        const int factor = std::max(2, int(std::round(ratio)));
        if (!factors.contains(factor))
            factors.append(factor);
    }
    std::sort(factors.begin(), factors.end());
    return factors;
}

bool GdalRasterProvider::hasRecommendedOverviewPyramid() const
{
    const QList<int> factors = recommendedOverviewFactors();
    return std::all_of(factors.begin(), factors.end(), [this](int factor) {
        return std::any_of(
            d->fileOverviews.begin(), d->fileOverviews.end(), [&](const GdalRasterOverviewInfo& overview) {
                return overviewMatchesFactor(overview, d->fileWidth, d->fileHeight, factor);
            });
    });
}

QString GdalRasterProvider::overviewFilePath() const
{
    return m_metadata.path.isEmpty() ? QString() : QStringLiteral("%1.ovr").arg(m_metadata.path);
}

bool GdalRasterProvider::buildOverviews(const QString& resampling, const std::function<void(int)>& progress,
    const std::function<bool()>& cancel, QString* error)
{
    if (!isOpen()) {
        setError(error, QStringLiteral("GDAL dataset is not open."));
        return false;
    }
    if (cancel && cancel())
        return false;
    const QString path = m_metadata.path;
    const QString overviewPath = overviewFilePath();
    if (progress)
        progress(0);

    QStringList datasetFiles;
    const bool warped = m_metadata.warpedByGcps;
    if (warped) {
        // A warp names only the file it reads, not the file's companions.
        if (GdalRasterDatasetPool::DatasetPtr file = GdalRasterDatasetPool::openDataset(path, true))
            datasetFiles = datasetFileList(*file);
    } else if (GdalRasterDatasetPool::Lease lease = d->datasets.acquire()) {
        datasetFiles = datasetFileList(*lease.dataset());
    }
    {
        std::lock_guard lock(d->mutex);
        d->cache.clear();
        d->open = false;
        ++d->generation;
    }
    d->datasets.reset(QString(), nullptr);

    // Every way out reopens the raster for reading; the build decides the
    // result only when that succeeds.
    QString failure;
    bool cancelled = false;
    const QList<int> factors = recommendedOverviewFactors();
    if (!factors.isEmpty()) {
        OverviewStaging staging;
        GDALDataset* dataset = nullptr;
        if (!staging.prepare(path, overviewPath, datasetFiles)
            || !(dataset = GDALDataset::FromHandle(
                     GDALOpen(staging.rasterPath().toLocal8Bit().constData(), GA_ReadOnly)))) {
            failure = QStringLiteral("GDAL could not reopen raster for overview generation: %1").arg(path);
        } else {
            const QByteArray method
                = resampling.isEmpty() ? QByteArrayLiteral("AVERAGE") : resampling.toUtf8();
            OverviewProgressContext context { progress, cancel };
            // A host that chose how overviews are stored keeps its choice.
            const OverviewStorage storage = CPLGetConfigOption("COMPRESS_OVERVIEW", nullptr) != nullptr
                ? OverviewStorage()
                : overviewStorageOf(*dataset, datasetFiles);
            const ThreadConfigScope scope(storage);
            const CPLErr built = dataset->BuildOverviews(method.constData(), int(factors.size()),
                factors.constData(), 0, nullptr, overviewProgress, &context, nullptr);
            GDALClose(GDALDataset::ToHandle(dataset));
            cancelled = context.cancelled || (cancel && cancel());
            if (!cancelled && (built != CE_None || !staging.commit()))
                failure = QStringLiteral("GDAL overview generation failed: %1").arg(path);
        }
    }

    bool reopened = false;
    QList<GdalRasterOverviewInfo> fileOverviews;
    GdalRasterDatasetPool::DatasetPtr dataset = Private::openForReading(path, warped, false, &fileOverviews);
    if (dataset && warped && !Private::givesGridOf(*dataset, m_metadata))
        dataset.reset();
    if (dataset) {
        m_metadata.overviews = rasterOverviews(*dataset);
        d->fileOverviews = warped ? fileOverviews : m_metadata.overviews;
        d->datasets.reset(path, std::move(dataset), Private::opener(m_metadata));
        std::lock_guard lock(d->mutex);
        ++d->generation;
        d->open = true;
        reopened = true;
    }
    if (!reopened) {
        // The provider stays closed; the caller must not take the build for
        // a success. An earlier failure is the cause worth reporting (a
        // raster moved away fails the reopening for the build first); without
        // a pyramid to build, this reopening is the one for the build.
        if (failure.isEmpty()) {
            failure = factors.isEmpty()
                ? QStringLiteral("GDAL could not reopen raster for overview generation: %1").arg(path)
                : QStringLiteral("GDAL could not reopen raster after overview generation: %1").arg(path);
        }
        setError(error, failure);
        return false;
    }
    if (cancelled)
        return false;
    if (!failure.isEmpty()) {
        setError(error, failure);
        return false;
    }
    if (progress)
        progress(100);
    return true;
}

} // namespace Quillmere::Formats::Common::Gdal
