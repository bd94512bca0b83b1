/*
 * Turns a path into an opened layer and, where the layer allows it, a feature source, reporting
 * through the callbacks in the options. The load runs in a fixed order: create the layer, open it,
 * build the source from it, then check that a vector layer has something to draw. Each stage gets
 * a copy of the options whose progress callback maps 0 to 100 onto its own share of the whole.
 * Cancellation is polled between the steps and silences further reports. Standard exceptions
 * become error text in the result, which is logged unless the load was cancelled.
 */
#include "viewer/loading/LayerLoadPipeline.h"

#include "core/common/Logger.h"
#include "core/layers/GisLayerVector.h"
#include "formats/gdal/GdalRasterProvider.h"
#include "formats/gdal/GisLayerGdalRaster.h"
#include "formats/gdal/GisLayerGdalVector.h"
#include "formats/vector/dxf/GisLayerDXF.h"
#include "formats/web/GisLayerWFS.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"
#include "viewer/loading/LayerFormatRegistry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>

#include <cpl_string.h>
#include <cpl_vsi.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>
#include <utility>

namespace Quillmere::Viewer::Loading {

namespace {

using Core::Common::Logger;
using Core::Layers::GisLayer;
using Core::Layers::GisLayerVector;
using Formats::Common::Gdal::GdalRasterProvider;
using Formats::Common::Gdal::GisLayerGdalRaster;
using Formats::Common::Gdal::GisLayerGdalVector;
using Formats::Vector::Dxf::GisLayerDXF;

QString boolText(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// Factors 2, 4 and 8 give "2,4,8"; an empty list gives an empty column.
QString factorListText(const QList<int>& factors)
{
    QStringList parts;
    parts.reserve(factors.size());
    for (const int factor : factors)
        parts.append(QString::number(factor));
    return parts.join(QLatin1Char(','));
}

// Reads the limits back from the provider, not from the options, so the row shows what is in force
// after the setters have run.
void writeRasterCachePolicy(const GisLayerGdalRaster& raster)
{
    const auto stats = raster.provider().memoryTileCacheStats();
    Logger::writeTsv(QStringLiteral("raster.cache.policy"),
        { QStringLiteral("path"), QStringLiteral("enabled"), QStringLiteral("pixel_budget"),
            QStringLiteral("max_item_pixels") },
        { raster.metadata().path, boolText(stats.enabled), QString::number(stats.pixelBudget),
            QString::number(stats.maxItemPixels) });
}

void writeRasterPyramidLifecycle(const GisLayerGdalRaster& raster, const QString& action, const QString& status,
    qint64 elapsedMs, qint64 pixels, const QString& error)
{
    if (!Logger::isVerbose())
        return;
    const GdalRasterProvider& provider = raster.provider();
    const auto stats = provider.memoryTileCacheStats();
    // Names and values are matched by position, so a new column has to go into both lists at the
    // same place.
    Logger::writeTsv(QStringLiteral("raster.pyramid.lifecycle"),
        { QStringLiteral("action"), QStringLiteral("status"), QStringLiteral("path"), QStringLiteral("overview_path"),
            QStringLiteral("elapsed_ms"), QStringLiteral("pixels"), QStringLiteral("overview_count"),
            QStringLiteral("overview_factors"), QStringLiteral("recommended_factors"), QStringLiteral("cache_items"),
            QStringLiteral("cache_pixels"), QStringLiteral("cache_budget"), QStringLiteral("cache_enabled"),
            QStringLiteral("cache_max_item_pixels"), QStringLiteral("error") },
        { action, status, raster.metadata().path, provider.overviewFilePath(), QString::number(elapsedMs),
            QString::number(pixels), QString::number(raster.metadata().overviews.size()),
            factorListText(provider.overviewFactors()), factorListText(provider.recommendedOverviewFactors()),
            QString::number(stats.itemCount), QString::number(stats.costPixels), QString::number(stats.pixelBudget),
            boolText(stats.enabled), QString::number(stats.maxItemPixels), error });
}

// ECW and MrSID files, and JPEG 2000 read through the same two libraries, are wavelet coded and
// hold reduced resolutions themselves. Upper-casing is needed because GDAL spells one of the names
// MrSID. Any other name passes, an empty one included.
bool isPyramidEligibleDriver(const QString& driverName)
{
    const QString driver = driverName.trimmed().toUpper();
    return driver != QLatin1String("ECW") && driver != QLatin1String("JP2ECW") && driver != QLatin1String("MRSID")
        && driver != QLatin1String("JP2MRSID");
}

// A build that returns false does not fail the load, since the raster is already open and can be
// used without a pyramid. The reason goes to the log row, and the status callback gets only a
// short notice.
void buildRasterPyramid(GisLayerGdalRaster& raster, const LayerLoadOptions& options, qint64 pixels)
{
    LayerLoadPipeline::reportStatus(options, QStringLiteral("Raster pyramid is preparing..."));
    QElapsedTimer timer;
    timer.start();
    QString message;
    // The build has the second half of the bar: 40 percent of the build is reported as 50 * 40 /
    // 100 + 50 = 70.
    const LayerLoadOptions buildOptions = LayerLoadPipeline::scaledProgressOptions(options, 50, 100, QString());
    GdalRasterProvider& provider = raster.provider();
    const bool built
        = provider.buildOverviews(options.rasterOverviewResampling, buildOptions.progress, options.cancel, &message);
    // Cancellation is asked about first, because a build stopped on request may return false too
    // and would be logged as an error. A build that succeeded is still only partial when the
    // recommended levels are not all there afterwards.
    QString outcome;
    if (LayerLoadPipeline::isCancellationRequested(options))
        outcome = QStringLiteral("cancelled");
    else if (built)
        outcome = provider.hasRecommendedOverviewPyramid() ? QStringLiteral("built") : QStringLiteral("built_partial");
    else
        outcome = QStringLiteral("error");
    writeRasterPyramidLifecycle(raster, QStringLiteral("build"), outcome, timer.elapsed(), pixels, message);
    if (LayerLoadPipeline::isCancellationRequested(options))
        return;
    if (!built || !message.isEmpty())
        LayerLoadPipeline::reportStatus(options, QStringLiteral("Raster pyramid skipped."));
    LayerLoadPipeline::reportProgress(options, 100);
}

// Works in three steps: open, set the cache limits, decide on the pyramid. It returns silently
// when cancelled, so the caller has to poll to tell a finished raster from a stopped one.
void openRaster(GisLayerGdalRaster& raster, const LayerLoadOptions& options)
{
    QElapsedTimer timer;
    timer.start();
    // The first half of the bar belongs to the open even when no pyramid follows; progress then
    // goes from 50 straight to 100.
    raster.open(LayerLoadPipeline::scaledProgressOptions(options, 0, 50, QString()).progress);

    GdalRasterProvider& provider = raster.provider();
    provider.setMemoryTileCacheEnabled(options.rasterTileCacheEnabled);
    provider.setMemoryTileCachePixelBudget(options.rasterTileCachePixelBudget);
    provider.setMemoryTileCacheMaximumItemPixels(options.rasterTileCacheMaximumItemPixels);
    if (Logger::isVerbose())
        writeRasterCachePolicy(raster);
    if (LayerLoadPipeline::isCancellationRequested(options))
        return;

    const auto& metadata = raster.metadata();
    // Widened before the multiplication, since 60000 x 60000 is 3.6 billion and does not fit an
    // int. A negative size counts as 0.
    const qint64 pixels = qint64(std::max(metadata.width, 0)) * qint64(std::max(metadata.height, 0));
    const bool hasPyramid = provider.hasRecommendedOverviewPyramid();
    // The default minimum is 2048 * 2048 = 4194304 pixels. A raster of exactly that size gets a
    // pyramid; one of 2048 x 2047, with 4192256 pixels, does not.
    const bool build = options.prepareRasterOverviews && isPyramidEligibleDriver(metadata.driverName) && !hasPyramid
        && pixels >= options.rasterOverviewMinimumPixels;
    // "missing" means that a build follows. "skipped" means there is no pyramid and none will be
    // made, because preparation is off, the driver is excluded or the raster is too small.
    const QString status = build ? QStringLiteral("missing")
        : hasPyramid             ? QStringLiteral("ready")
                                 : QStringLiteral("skipped");
    writeRasterPyramidLifecycle(raster, QStringLiteral("inspect"), status, timer.elapsed(), pixels, QString());
    if (!build) {
        LayerLoadPipeline::reportProgress(options, 100);
        return;
    }
    buildRasterPyramid(raster, options, pixels);
}

// The poll after a failure: a cancel callback that throws again must not
// carry its exception out of the load.
bool cancelRequestedAfterFailure(const LayerLoadOptions& options)
{
    try {
        return LayerLoadPipeline::isCancellationRequested(options);
    } catch (const std::exception&) {
        // Taken as not cancelled, so the first failure stays the one reported.
        return false;
    }
}

// The source settles the question only when it has both features and an extent. Otherwise the
// layer is asked, and either a feature or an extent is enough. A null source is normal, as for DXF
// or when sources are switched off.
bool hasDrawableContent(const GisLayerVector& layer, const FeatureSources::GisFeatureSource* source)
{
    if (source != nullptr && source->featureCount() > 0 && !source->extent().isEmpty())
        return true;
    return layer.count() >= 1 || !layer.extent().isEmpty();
}

} // namespace

bool LayerLoadPipeline::isSupportedPath(const QString& path)
{
    return LayerFormatRegistry::isSupportedPath(path);
}

QString LayerLoadPipeline::formatNameForPath(const QString& path)
{
    return LayerFormatRegistry::formatNameForPath(path);
}

// Has two ways to refuse: null for an unrecognised format, an exception for a stream. The layer is
// built with the absolute path, so a later change of the working directory does not affect it.
std::unique_ptr<GisLayer> LayerLoadPipeline::createLayerForPath(const QString& path)
{
    const QString absolute = absoluteDataPath(path);
    // Refused before any format looks at it: GDAL (and the JSON and XML
    // sniffers) would block in the open of a pipe, or read a device forever.
    if (isFileSystemPath(absolute) && isEndlessStream(absolute))
        throw std::runtime_error(
            QStringLiteral("%1 is not a file but a pipe, a device or a socket, whose reading would never end.")
                .arg(absolute)
                .toStdString());
    return LayerFormatRegistry::createLayerForPath(absolute);
}

bool LayerLoadPipeline::isEndlessStream(const QString& path)
{
    // QFileInfo follows links for all three: a link to /dev/zero is a device.
    const QFileInfo info(path);
    // A missing path is not a stream; its failure is left to the open. Folders pass as well, since
    // some formats are folders.
    return info.exists() && !info.isFile() && !info.isDir();
}

// Tells paths on disk from GDAL's virtual files, connection strings and addresses by the text
// alone, without touching the disk.
bool LayerLoadPipeline::isFileSystemPath(const QString& path)
{
    if (path.isEmpty())
        return false;
    // The beginning alone is not enough, because a real folder may be called /vsidata. Only a
    // prefix that GDAL has registered, such as /vsizip/, makes the path virtual.
    if (path.startsWith(QLatin1String("/vsi"))) {
        const QByteArray bytes = path.toUtf8();
        char** prefixes = VSIGetFileSystemsPrefixes();
        bool virtualFile = false;
        for (char** prefix = prefixes; prefix && *prefix && !virtualFile; ++prefix)
            virtualFile = bytes.startsWith(*prefix);
        // The list belongs to the caller and has to be freed on both outcomes, so this stands
        // before the return.
        CSLDestroy(prefixes);
        if (virtualFile)
            return false;
    }
    // A colon counts only before the first slash. PG:dbname=gis is therefore no file path, while
    // data/a:b.shp is one, and so is an absolute path, where nothing stands before the slash.
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    return !QStringView(path).left(slash < 0 ? path.size() : slash).contains(QLatin1Char(':'));
}

// With /work as the current directory, data/roads.shp becomes /work/data/roads.shp. Links are not
// resolved and the file need not exist. Anything that is not a file path comes back unchanged,
// since a directory put before it would spoil it.
QString LayerLoadPipeline::absoluteDataPath(const QString& path)
{
    if (!isFileSystemPath(path) || QDir::isAbsolutePath(path))
        return path;
    return QFileInfo(path).absoluteFilePath();
}

// Asks the callback afresh each time and remembers nothing, so a callback that has said true must
// go on saying it until the load returns. Whatever it throws passes to the caller.
bool LayerLoadPipeline::isCancellationRequested(const LayerLoadOptions& options)
{
    return options.cancel && options.cancel();
}

void LayerLoadPipeline::reportProgress(const LayerLoadOptions& options, int percent)
{
    // Each report is also a poll of the cancel callback, and nothing is reported once it says
    // stop.
    if (isCancellationRequested(options) || !options.progress)
        return;
    options.progress(std::clamp(percent, 0, 100));
}

void LayerLoadPipeline::reportStatus(const LayerLoadOptions& options, const QString& text)
{
    if (isCancellationRequested(options) || !options.status)
        return;
    options.status(text);
}

// Takes the options by value and wraps the callbacks of that copy. Calls can be nested, each
// mapping its range into that of the one outside it.
LayerLoadOptions LayerLoadPipeline::scaledProgressOptions(
    LayerLoadOptions options, int start, int end, QString statusText)
{
    // Set even when there was no callback, so whoever receives the copy can call it unchecked; the
    // empty case is caught inside.
    options.progress = [inner = std::move(options.progress), start, end](int value) {
        if (!inner)
            return;
        const int clamped = std::clamp(value, 0, 100);
        // In the range 70 to 100 a value of 50 gives 30 * 50 / 100 + 70 = 85. The division drops
        // fractions, so 33 in the range 0 to 70 gives 23.
        inner(std::clamp((end - start) * clamped / 100 + start, 0, 100));
    };
    // With a text given, whatever the stage reports is replaced by that text. An empty text leaves
    // the status callback as it was.
    if (!statusText.isEmpty()) {
        options.status = [inner = std::move(options.status), text = std::move(statusText)](const QString&) {
            if (inner)
                inner(text);
        };
    }
    return options;
}

// Picks the way of opening by the layer's class. A cancelled call returns as quietly as a finished
// one, so the caller polls afterwards; failures come as exceptions.
void LayerLoadPipeline::openLayer(GisLayer& layer, const LayerLoadOptions& options)
{
    reportStatus(options, QStringLiteral("Layer is loading..."));
    if (isCancellationRequested(options))
        return;
    if (auto* vector = dynamic_cast<GisLayerVector*>(&layer)) {
        // The index settings are handed over before any of the opens below, which may already
        // depend on them.
        vector->setSpatialIndexType(options.spatialIndexType);
        vector->setUseSpatialIndex(options.useSpatialIndex);
    }
    if (auto* gdalVector = dynamic_cast<GisLayerGdalVector*>(&layer)) {
        gdalVector->openMetadataOnly(options.progress);
        return;
    }
    auto* raster = dynamic_cast<GisLayerGdalRaster*>(&layer);
    if (raster == nullptr) {
        // This open takes no progress callback, so the bar goes to the end in one step.
        layer.open();
        reportProgress(options, 100);
        return;
    }
    openRaster(*raster, options);
}

std::shared_ptr<FeatureSources::GisFeatureSource> LayerLoadPipeline::createFeatureSourceForLayer(
    const GisLayer& layer, const LayerLoadOptions& options)
{
    return createFeatureSourceForLayer(layer, options, nullptr);
}

// Null means that the layer gets no source or that the load was cancelled; a source that fails to
// open throws. The dataset is owned from here on and is closed on the early returns too.
std::shared_ptr<FeatureSources::GisFeatureSource> LayerLoadPipeline::createFeatureSourceForLayer(
    const GisLayer& layer, const LayerLoadOptions& options, GDALDatasetUniquePtr dataset)
{
    const auto* vector = dynamic_cast<const GisLayerVector*>(&layer);
    if (vector == nullptr || vector->path().isEmpty() || dynamic_cast<const GisLayerDXF*>(&layer) != nullptr)
        return nullptr;
    // A WFS layer holds the features it downloaded; its path is the service's
    // request, which GDAL would download a second time, without the layer's
    // time and size limits.
    if (dynamic_cast<const Formats::Raster::Wfs::GisLayerWFS*>(&layer) != nullptr)
        return nullptr;
    reportStatus(options, QStringLiteral("Spatial Index is preparing..."));
    // Both the options and the layer must want the index; either one can switch it off.
    const bool useIndex = options.useSpatialIndex && vector->useSpatialIndex();
    const auto* gdalVector = dynamic_cast<const GisLayerGdalVector*>(&layer);
    const int sourceLayerIndex = gdalVector != nullptr ? gdalVector->sourceLayerIndex() : -1;
    auto source = std::make_shared<FeatureSources::GdalShapefileFeatureSource>(vector->path(),
        options.spatialIndexType, useIndex, options.progress, options.spatialIndexState, options.cancel,
        sourceLayerIndex);
    // Handed over before the open, which could not use it otherwise. The pointer may be empty.
    source->adoptDataset(std::move(dataset));
    if (source->open())
        return source;
    // A source stopped on request fails to open as well, and that must not surface as an error.
    if (isCancellationRequested(options))
        return nullptr;
    throw std::runtime_error("GDAL feature source could not be prepared.");
}

namespace {

// A load that failed, as an error row on the log with the path and the
// reason (GDAL's, where GDAL gave one): error rows are written in every
// logging mode, so a host that reads the log can tell its user why a file
// did not open, not only a console.
void writeLoadFailure(const QString& path, const QString& error, qint64 elapsedMs)
{
    Core::Common::LoadMetric metric;
    // Gives "Layer" when the format was not recognised, so the row has a format in that case too.
    metric.format = LayerFormatRegistry::formatNameForPath(path);
    metric.component = QStringLiteral("layer");
    metric.path = path;
    metric.status = QStringLiteral("error");
    metric.error = error;
    metric.action = QStringLiteral("load");
    metric.elapsedMs = elapsedMs;
    Logger::writeLoadMetric(QStringLiteral("layer.load"), metric);
}

// Whether the process has (next to) no file descriptor left: a load that
// failed then failed for that, whatever GDAL said ("Unable to open" a file
// that is there). Probed after the failure with a few opens of /dev/null,
// since the failed open has let go of what it had opened by then.
bool descriptorsRunOut()
{
    // Several probes let a nearly full table count as well: with five descriptors free the sixth
    // open fails and the answer is true.
    constexpr int kProbes = 8;
    std::array<int, kProbes> probes {};
    // Marks the slots that were never opened, so the closing loop passes over them.
    probes.fill(-1);
    bool runOut = false;
    for (int& probe : probes) {
        probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (probe < 0) {
            // EMFILE is the limit of the process and ENFILE that of the system. Any other reason,
            // such as a missing /dev/null, says nothing about descriptors.
            runOut = errno == EMFILE || errno == ENFILE;
            break;
        }
    }
    // The probes are given back whatever the answer, or the test itself would use up what is left.
    for (const int probe : probes) {
        if (probe >= 0)
            ::close(probe);
    }
    return runOut;
}

// The load itself; its failures are in the result, as loadFromPath gives it.
LayerLoadResult loadOrFail(const QString& path, const LayerLoadOptions& options)
{
    LayerLoadResult result;
    try {
        if (LayerLoadPipeline::isCancellationRequested(options)) {
            result.cancelled = true;
            return result;
        }
        result.layer = LayerLoadPipeline::createLayerForPath(path);
        if (!result.layer) {
            result.errorMessage = QStringLiteral("Unsupported layer format.");
            return result;
        }
        if (options.applyDefaultStyle)
            result.layer->style() = options.defaultStyle;

        // Null for a raster. The casts made from it then give null too, so the vector steps below
        // are skipped without a test of their own.
        auto* vector = dynamic_cast<GisLayerVector*>(result.layer.get());
        const bool withSource
            = options.buildFeatureSource && vector != nullptr && dynamic_cast<GisLayerDXF*>(vector) == nullptr;
        // The source opened next reads the file through the dataset the
        // layer's open read, and where it reads every feature as it opens
        // (its locator table) gives the layer the extent the format does
        // not store: each is then read once instead of twice.
        auto* gdalVector = dynamic_cast<GisLayerGdalVector*>(vector);
        const bool extentFromSource = withSource && gdalVector != nullptr
            && FeatureSources::GdalShapefileFeatureSource::keepsLocatorTable(
                gdalVector->path(), options.useSpatialIndex);
        // Both settings have to be made before the open, which decides there whether to keep its
        // dataset and whether to work out the extent.
        if (withSource && gdalVector != nullptr) {
            gdalVector->setKeepLoadDataset(true);
            if (extentFromSource)
                gdalVector->leaveExtentToFeatureSource();
        }
        // The last 30 percent are kept for the source. When none is made after all, as for WFS,
        // the final report closes the gap from 70 to 100.
        const int openEnd = withSource ? 70 : 100;
        LayerLoadPipeline::openLayer(*result.layer,
            LayerLoadPipeline::scaledProgressOptions(
                options, 0, openEnd, QStringLiteral("Layer is loading...")));
        // Taken before the cancel check, so that a stopped load closes the dataset on return
        // instead of leaving it with the layer.
        GDALDatasetUniquePtr loadDataset = gdalVector != nullptr ? gdalVector->takeLoadDataset() : nullptr;
        if (LayerLoadPipeline::isCancellationRequested(options)) {
            // The result may still hold the layer here, so callers must look at the cancelled flag
            // before using it.
            result.cancelled = true;
            return result;
        }
        if (withSource) {
            result.featureSource = LayerLoadPipeline::createFeatureSourceForLayer(*result.layer,
                LayerLoadPipeline::scaledProgressOptions(
                    options, 70, 100, QStringLiteral("Spatial Index is preparing...")),
                std::move(loadDataset));
            // Cancelled while the source opened: no error, whatever the
            // layer holds so far.
            if (!result.featureSource && LayerLoadPipeline::isCancellationRequested(options)) {
                result.cancelled = true;
                return result;
            }
            // A source that knows its features' bounds gives the extent;
            // any other (none is expected) leaves the layer to read it.
            const auto* source
                = dynamic_cast<const FeatureSources::GdalShapefileFeatureSource*>(result.featureSource.get());
            // The extent has to be settled before the check for drawable content, which reads it.
            // The second open of the metadata reports no progress, because the bar has already
            // passed that stage.
            if (gdalVector != nullptr && gdalVector->extentAwaitsFeatureSource()) {
                if (source != nullptr && source->usesFeatureLocatorTable())
                    vector->setMetadataExtent(source->extent());
                else if (result.featureSource)
                    gdalVector->openMetadataOnly({});
            }
        }
        // Applies to vector layers only; a raster is accepted as opened.
        if (vector != nullptr && !hasDrawableContent(*vector, result.featureSource.get())) {
            result.errorMessage = QStringLiteral("Vector dataset contains no drawable geometry.");
            // The source is let go before the layer it was made for, and the caller receives only
            // the message.
            result.featureSource.reset();
            result.layer.reset();
            return result;
        }
        // A request that arrives after the work is done still counts as a cancelled load.
        if (LayerLoadPipeline::isCancellationRequested(options)) {
            result.cancelled = true;
            return result;
        }
        LayerLoadPipeline::reportProgress(options, 100);
    } catch (const std::exception& error) {
        // A stop may surface as an exception from deep within a library, so the callback is asked
        // before the text is taken as an error.
        if (cancelRequestedAfterFailure(options))
            result.cancelled = true;
        else
            result.errorMessage = QString::fromUtf8(error.what());
    }
    return result;
}

} // namespace

// The timer spans the whole load, so the logged time includes creating the layer and its source. A
// cancelled load is neither probed nor logged, while an unsupported format is logged like any
// other failure.
LayerLoadResult LayerLoadPipeline::loadFromPath(const QString& path, const LayerLoadOptions& options)
{
    QElapsedTimer timer;
    timer.start();
    LayerLoadResult result = loadOrFail(path, options);
    if (!result.cancelled && !result.errorMessage.isEmpty()) {
        // Probed before the log row is written, so the added reason appears both in the result and
        // on the log.
        if (descriptorsRunOut())
            result.errorMessage += QStringLiteral(" (too many open files: the process has no file descriptor left)");
        writeLoadFailure(path, result.errorMessage, timer.elapsed());
    }
    return result;
}

} // namespace Quillmere::Viewer::Loading
