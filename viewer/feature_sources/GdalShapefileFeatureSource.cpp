#include "viewer/feature_sources/GdalShapefileFeatureSource.h"

#include "core/common/Logger.h"
#include "formats/gdal/GdalEnvironment.h"
#include "formats/gdal/GdalTableExtent.h"
#include "formats/gdal/GdalTableSystems.h"
#include "formats/gdal/GdalVectorDatasetOpening.h"
#include "formats/gdal/GdalVectorLayer.h"
#include "formats/vector/spreadsheet/GisLayerSpreadsheet.h"
#include "viewer/feature_sources/FeatureSourceDiagnostics.h"
#include "viewer/feature_sources/FeatureSourcePaths.h"
#include "viewer/feature_sources/FidRecords.h"
#include "viewer/feature_sources/GdalSqlTableKey.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QVarLengthArray>
#include <cpl_error.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <utility>

namespace Quillmere::Viewer::FeatureSources {

using Core::Shapes::GisExtent;
using Core::Shapes::GisShapeType;

namespace {

// Drivers whose FIDs are the features' positions in the file, from 0 or 1 on.
bool numbersByPosition(const GDALDriver* driver)
{
    if (driver == nullptr)
        return false;
    for (const char* name : { "ESRI Shapefile", "FlatGeobuf", "MapInfo File" }) {
        if (EQUAL(driver->GetDescription(), name))
            return true;
    }
    return false;
}

// Drivers that claim no random read, or answer a fetch by FID by reading the
// layer from its start whatever they claim.
bool fetchesByScan(const GDALDriver* driver)
{
    if (driver == nullptr)
        return true;
    for (const char* name : { "CSV", "GML", "GeoJSONSeq", "GPX", "KML", "LIBKML", "OSM" }) {
        if (EQUAL(driver->GetDescription(), name))
            return true;
    }
    return false;
}

// How the features of a layer read without a locator table are numbered:
// by their FIDs, or, for a GeoPackage or SQLite table whose FIDs are no
// records (negative FIDs, ids past the ints), by their FIDs' order, or
// through a locator table. A table says so from the ends of its key (and
// one lookup of OGR's "no FID", which a FID map cannot name), a driver that
// numbers features by position from its count; any other layer's FIDs are
// read once, without fields or geometry (GeoJSON, for one, takes them from
// the features' ids, which may be any 64-bit number; a layer read in
// sequence must give them ascending), asking stopRequested
// every 64 features (a stopped read answers Locators, which the open then
// does not build). A feature without a FID is no record either.
enum class FidKeying
{
    Records,
    Mapped,
    Locators,
};

FidKeying fidKeying(GDALDataset& dataset, OGRLayer& layer, bool sqlTable,
    const std::function<bool()>& stopRequested, GdalReadCounts& counts, bool inSequence)
{
    if (sqlTable) {
        const GdalSqlTableKey key(dataset, layer);
        if (const std::optional<GdalSqlTableKey::Range> range = key.range()) {
            if (range->empty || (fidIsRecord(range->first) && fidIsRecord(range->last)))
                return FidKeying::Records;
            if (range->first > -1 || range->last < -1)
                return FidKeying::Mapped;
            const std::optional<bool> noFid = key.holds(-1);
            return noFid && !*noFid ? FidKeying::Mapped : FidKeying::Locators;
        }
        // A key that does not answer: the FIDs as OGR reads them.
    }
    if (numbersByPosition(dataset.GetDriver()))
        return layer.GetFeatureCount(FALSE) < std::numeric_limits<int>::max() - 1 ? FidKeying::Records
                                                                                  : FidKeying::Locators;
    const OGRFeatureDefn* definition = layer.GetLayerDefn();
    QList<QByteArray> names;
    for (int i = 0; i < definition->GetFieldCount(); ++i)
        names.append(QByteArray(definition->GetFieldDefn(i)->GetNameRef()));
    names.append(QByteArrayLiteral("OGR_GEOMETRY"));
    names.append(QByteArrayLiteral("OGR_STYLE"));
    QVarLengthArray<const char*, 32> ignored;
    for (const QByteArray& name : names)
        ignored.append(name.constData());
    ignored.append(nullptr);
    const bool ignoring = layer.SetIgnoredFields(ignored.data()) == OGRERR_NONE;
    layer.SetSpatialFilter(nullptr);
    layer.ResetReading();
    GdalReadCounts::Snapshot counted;
    ++counted.sequentialPasses;
    bool records = true;
    GIntBig lastFid = std::numeric_limits<GIntBig>::min();
    for (qint64 read = 0; records; ++read) {
        if (read % 64 == 0 && stopRequested()) {
            records = false;
            break;
        }
        const OGRFeatureUniquePtr feature(layer.GetNextFeature());
        if (!feature)
            break;
        ++counted.featuresRead;
        // A layer read in sequence finds a record by reading on to its FID:
        // its FIDs must come in ascending order.
        records = fidIsRecord(feature->GetFID()) && (!inSequence || feature->GetFID() > lastFid);
        lastFid = feature->GetFID();
    }
    counts.add(counted);
    layer.ResetReading();
    if (ignoring)
        layer.SetIgnoredFields(nullptr);
    return records ? FidKeying::Records : FidKeying::Locators;
}

} // namespace

GdalShapefileFeatureSource::GdalShapefileFeatureSource(QString path,
    Core::Spatial::SpatialIndexType spatialIndexType, bool useSpatialIndex, std::function<void(int)> progress,
    std::function<void(SpatialIndexPreparationState)> stateChanged, std::function<bool()> cancelRequested,
    int sourceLayerIndex)
    : sourcePath(std::move(path))
    , sourceLayerIndex(sourceLayerIndex)
    , spatialIndexType(spatialIndexType)
    , useSpatialIndex(useSpatialIndex)
    , progressCallback(std::move(progress))
    , indexStateCallback(std::move(stateChanged))
    , cancelCallback(std::move(cancelRequested))
{
}

GdalShapefileFeatureSource::~GdalShapefileFeatureSource()
{
    close();
}

void GdalShapefileFeatureSource::adoptDataset(GDALDatasetUniquePtr dataset)
{
    adoptedDataset = std::move(dataset);
}

bool GdalShapefileFeatureSource::isOpen() const
{
    return opened;
}

void GdalShapefileFeatureSource::releaseResources()
{
    close();
}

QString GdalShapefileFeatureSource::path() const
{
    return sourcePath;
}

GisShapeType GdalShapefileFeatureSource::shapeType() const
{
    return static_cast<GisShapeType>(sourceShapeType);
}

GisExtent GdalShapefileFeatureSource::extent() const
{
    return sourceExtent;
}

int GdalShapefileFeatureSource::featureCount() const
{
    return sourceFeatureCount;
}

SpatialIndexPreparationState GdalShapefileFeatureSource::spatialIndexState() const
{
    return static_cast<SpatialIndexPreparationState>(indexState.load());
}

bool GdalShapefileFeatureSource::isSpatialIndexReady() const
{
    return spatialIndex && spatialIndex->isBuilt();
}

QList<int> GdalShapefileFeatureSource::query(const GisExtent& extent) const
{
    GisFeatureRequest request;
    request.extent = extent;
    return query(request);
}

// ---- State, progress and cancel reporting --------------------------------------

bool GdalShapefileFeatureSource::isCancellationRequested() const
{
    // The callback belongs to the open, and to its thread: a host may hand
    // its load call a context that ends with the call, so a read on another
    // thread, or after the open returned, never calls it.
    return openRunning.load(std::memory_order_relaxed) && cancelCallback && cancelCallback();
}

void GdalShapefileFeatureSource::reportIndexProgress(int percent) const
{
    if (isCancellationRequested() || !progressCallback)
        return;
    progressCallback(std::clamp(percent, 0, 100));
}

void GdalShapefileFeatureSource::setIndexState(SpatialIndexPreparationState state)
{
    const int previous = indexState.exchange(static_cast<int>(state));
    if (previous != static_cast<int>(state) && indexStateCallback)
        indexStateCallback(state);
}

void GdalShapefileFeatureSource::reportIndexState(SpatialIndexPreparationState state)
{
    setIndexState(state);
}

// ---- The reading strategy ---------------------------------------------------------

GdalShapefileFeatureSource::ReadingStrategy GdalShapefileFeatureSource::readingStrategy(
    const QString& path, bool useSpatialIndex, bool requiresLocator)
{
    ReadingStrategy strategy;
    strategy.usesLocatorTable = requiresLocator;
    if (useSpatialIndex && !isCsvVectorPath(path)
        && !Formats::Vector::Spreadsheet::GisLayerSpreadsheet::isSpreadsheetPath(path)
        && !isGeoPackageVectorPath(path)) {
        strategy.runtimeIndex = !isGmlVectorPath(path);
        strategy.usesLocatorTable = strategy.runtimeIndex || requiresLocator;
    }
    return strategy;
}

// ---- How each layer is read ----------------------------------------------------------

GdalShapefileFeatureSource::LayerReading GdalShapefileFeatureSource::layerReadingOf(
    GDALDataset& dataset, OGRLayer& layer)
{
    if (GdalFeatureReader::readsFidsOfSql(&dataset))
        return LayerReading::BySql;
    if (fetchesByScan(dataset.GetDriver()) || !layer.TestCapability(OLCRandomRead))
        return LayerReading::InSequence;
    return LayerReading::ByFid;
}

GdalShapefileFeatureSource::LayerReading GdalShapefileFeatureSource::readingOfLayer(int layerIndex) const
{
    return layerIndex >= 0 && std::size_t(layerIndex) < layerReadings.size()
        ? layerReadings[std::size_t(layerIndex)]
        : LayerReading::ByFid;
}

bool GdalShapefileFeatureSource::fetchesByFid(int layerIndex, qint64 fid) const
{
    // Negative FIDs go to the drivers that keep any 64-bit key; the others
    // (in-memory layers, for one) answer no negative FID, and their
    // features are found by their place in the layer, as are those of a
    // layer without random read.
    switch (readingOfLayer(layerIndex)) {
    case LayerReading::BySql:
        return fid != OGRNullFID;
    case LayerReading::ByFid:
        return fid >= 0;
    case LayerReading::InSequence:
        return false;
    }
    return false;
}

QString GdalShapefileFeatureSource::readModeText() const
{
    if (!opened || layerReadings.empty())
        return QStringLiteral("none");
    const int first = std::max(sourceLayerIndex, 0);
    const int pastLast = sourceLayerIndex < 0 ? int(layerReadings.size()) : sourceLayerIndex + 1;
    std::optional<LayerReading> common;
    for (int index = first; index < pastLast; ++index) {
        const LayerReading reading = readingOfLayer(index);
        if (common && *common != reading)
            return QStringLiteral("mixed");
        common = reading;
    }
    switch (common.value_or(LayerReading::ByFid)) {
    case LayerReading::BySql:
        return QStringLiteral("sql");
    case LayerReading::ByFid:
        return QStringLiteral("by_fid");
    case LayerReading::InSequence:
        return QStringLiteral("sequential");
    }
    return QStringLiteral("by_fid");
}

// ---- Datasets --------------------------------------------------------------------

GdalDatasetPool::Lease GdalShapefileFeatureSource::datasetForCurrentThread() const
{
    GdalDatasetPool::Lease lease = datasets.acquire();
    if (lease)
        lease.reader()->countInto(&readCounters);
    return lease;
}

// ---- Open and close ---------------------------------------------------------------

void GdalShapefileFeatureSource::writeOpenRow(
    const QString& status, qint64 elapsedMs, bool loadedPersistentIndex) const
{
    writeVectorSourceOpenLog(QStringLiteral("open"), status, sourcePath, elapsedMs, usesLocatorTable,
        cacheLocatorGeometry, useSpatialIndex, loadedPersistentIndex, locators.size(), sourceFeatureCount,
        sourceShapeType);
}

bool GdalShapefileFeatureSource::endOpenUnready(
    SpatialIndexPreparationState state, qint64 elapsedMs, bool loadedPersistentIndex)
{
    close();
    reportIndexState(state);
    writeOpenRow(state == SpatialIndexPreparationState::Cancelled ? QStringLiteral("cancelled")
                                                                  : QStringLiteral("failed"),
        elapsedMs, loadedPersistentIndex);
    return false;
}

bool GdalShapefileFeatureSource::open()
{
    QElapsedTimer clock;
    clock.start();
    close();
    // Before any read: what this open reads is of these files or newer.
    openedFiles = filesRead(sourcePath);
    struct Running
    {
        std::atomic<bool>& flag;
        explicit Running(std::atomic<bool>& running)
            : flag(running)
        {
            flag.store(true, std::memory_order_relaxed);
        }
        ~Running() { flag.store(false, std::memory_order_relaxed); }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
    } running(openRunning);
    Formats::Common::Gdal::registerGdalVectorDrivers();
    reportIndexState(SpatialIndexPreparationState::Loading);
    reportIndexProgress(0);

    bool loadedPersistentIndex = false;
    if (isCancellationRequested())
        return endOpenUnready(
            SpatialIndexPreparationState::Cancelled, clock.elapsed(), loadedPersistentIndex);

    diagChannel = vectorSourceDiagChannel(sourcePath);
    osmSource = isOsmVectorPath(sourcePath);

    // The name GDAL opens is settled here, once: translating a workbook
    // writes its virtual dataset and may throw, which readers on render
    // threads must never run into.
    QString datasetName;
    try {
        datasetName = Formats::Common::Gdal::gdalVectorDatasetPath(sourcePath);
    } catch (const std::exception&) {
        return endOpenUnready(SpatialIndexPreparationState::Failed, clock.elapsed(), loadedPersistentIndex);
    }
    GDALDatasetUniquePtr adopted = std::move(adoptedDataset);
    if (adopted && QString::fromUtf8(adopted->GetDescription()) != datasetName)
        adopted.reset();
    datasets.reset(datasetName, sourceLayerIndex, std::move(adopted));

    GdalDatasetPool::Lease lease = datasetForCurrentThread();
    GDALDataset* dataset = lease.dataset();
    OGRLayer* layer = nullptr;
    if (dataset != nullptr && sourceLayerIndex < dataset->GetLayerCount())
        layer = sourceLayerIndex >= 0 ? dataset->GetLayer(sourceLayerIndex)
                                      : Formats::Common::Gdal::firstLayer(dataset);
    if (layer == nullptr)
        return endOpenUnready(SpatialIndexPreparationState::Failed, clock.elapsed(), loadedPersistentIndex);

    // Tables in other systems than the layer's are carried into it as they
    // are read; a dataset of one table, or of tables in one system, has none.
    tableSystems = Formats::Common::Gdal::GdalTableSystems::of(*dataset, sourceLayerIndex);
    // How each layer read is read from now on, from what its driver can do.
    layerReadings.assign(std::size_t(dataset->GetLayerCount()), LayerReading::ByFid);
    {
        const int first = std::max(sourceLayerIndex, 0);
        const int pastLast = sourceLayerIndex < 0 ? dataset->GetLayerCount() : sourceLayerIndex + 1;
        for (int index = first; index < pastLast; ++index) {
            if (OGRLayer* each = dataset->GetLayer(index))
                layerReadings[std::size_t(index)] = layerReadingOf(*dataset, *each);
        }
    }
    openReadsWholeFile = GdalFeatureReader::opensByReadingWholeFile(dataset);
    const bool requiresLocator = useFeatureLocatorTableForDataset(dataset);
    cacheLocatorGeometry = shouldCacheLocatorGeometry(dataset);
    const ReadingStrategy strategy = readingStrategy(sourcePath, useSpatialIndex, requiresLocator);
    usesLocatorTable = strategy.usesLocatorTable;
    // The conversion is made where a feature's table is known: through the
    // locator table.
    if (tableSystems)
        usesLocatorTable = true;
    if (!usesLocatorTable) {
        if (const GDALDriver* driver = dataset->GetDriver())
            sqlLayer = EQUAL(driver->GetDescription(), "GPKG") || EQUAL(driver->GetDescription(), "SQLite");
        // Records are ints: a layer with a FID past them (GeoPackage FIDs are
        // 64-bit, negative ones included) or a feature without one is read
        // through its FIDs' order (a table) or the locator table, which
        // keeps each feature's FID whatever it is, rather than losing those
        // features. A table's order is read when first asked for: the open
        // reads no more of it than of a table keyed 1..n.
        CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
        lease.reader()->forgetReadPosition();
        const bool inSequence = readingOfLayer(std::max(sourceLayerIndex, 0)) == LayerReading::InSequence;
        switch (fidKeying(
            *dataset, *layer, sqlLayer, [this] { return isCancellationRequested(); }, readCounters,
            inSequence)) {
        case FidKeying::Records:
            break;
        case FidKeying::Mapped:
            fidsMapped = true;
            break;
        case FidKeying::Locators:
            usesLocatorTable = true;
            sqlLayer = false;
            break;
        }
        lease.reader()->forgetReadPosition();
    }

    if (!diagChannel.isEmpty()) {
        const GDALDriver* driver = dataset->GetDriver();
        writeVectorSourceDiag(diagChannel, sourcePath, QStringLiteral("open.inspect"),
            QStringLiteral("sourceLayerIndex=%1;driver=%2;layerCount=%3;requiresLocator=%4;cacheGeometry=%5;"
                           "useSpatialIndex=%6;useRuntimeSpatialIndex=%7;useFeatureLocator=%8")
                .arg(QString::number(sourceLayerIndex),
                    driver ? QString::fromUtf8(driver->GetDescription()) : QStringLiteral("unknown"),
                    QString::number(dataset->GetLayerCount()), diagFlag(requiresLocator),
                    diagFlag(cacheLocatorGeometry), diagFlag(useSpatialIndex),
                    diagFlag(strategy.runtimeIndex), diagFlag(usesLocatorTable)),
            clock.elapsed());
    }

    if (usesLocatorTable) {
        if (strategy.runtimeIndex && tryLoadSpatialIndexFromDisk()) {
            loadedPersistentIndex = true;
        } else {
            reportIndexState(SpatialIndexPreparationState::BuildingLocator);
            bool whole = buildFeatureLocatorTable(dataset, cacheLocatorGeometry);
            if (!whole && !isCancellationRequested()) {
                // An OpenStreetMap file whose node ids do not ascend: GDAL's
                // fast node index gave up and the pass read part of it.
                // Every dataset of the file opens with the driver's other
                // index from now on; those this source opened before go.
                Formats::Common::Gdal::useGdalOsmNodeIndex(datasetName);
                datasets.reset(datasetName, sourceLayerIndex);
                lease.release();
                lease = datasetForCurrentThread();
                dataset = lease.dataset();
                // A second failure (the file changed meanwhile) fails the
                // open: part of a file is never reported as loaded.
                whole = dataset != nullptr && buildFeatureLocatorTable(dataset, cacheLocatorGeometry);
                if (!whole && !isCancellationRequested())
                    return endOpenUnready(
                        SpatialIndexPreparationState::Failed, clock.elapsed(), loadedPersistentIndex);
            }
            // The pass moved the layers' read positions.
            if (lease)
                lease.reader()->forgetReadPosition();
            if (isCancellationRequested())
                return endOpenUnready(
                    SpatialIndexPreparationState::Cancelled, clock.elapsed(), loadedPersistentIndex);
            if (strategy.runtimeIndex) {
                reportIndexState(SpatialIndexPreparationState::BuildingIndex);
                if (!buildSpatialIndexFromLocators())
                    return endOpenUnready(
                        SpatialIndexPreparationState::Cancelled, clock.elapsed(), loadedPersistentIndex);
                trySaveSpatialIndexToDisk();
            }
        }
        findLocatorFidOrder();
        if (isCancellationRequested())
            return endOpenUnready(
                SpatialIndexPreparationState::Cancelled, clock.elapsed(), loadedPersistentIndex);
    } else {
        sourceShapeType = mapGeometryType(layer->GetGeomType());
        CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
        // The extent the driver knows without reading the features (for a
        // database, its spatial index's, never its stored bounds alone);
        // where it knows none (GeoJSON, for one), the one it finds by
        // reading them. A source without an extent has nothing to draw, and
        // its layer would not load at all.
        using Formats::Common::Gdal::GdalTableExtent;
        std::optional<GisExtent> extent = GdalTableExtent::read(*dataset, *layer, false);
        if (!extent)
            extent = GdalTableExtent::read(*dataset, *layer, true);
        sourceExtent = extent.value_or(GisExtent());
        sourceFeatureCount = static_cast<int>(
            std::clamp<GIntBig>(layer->GetFeatureCount(FALSE), 0, std::numeric_limits<int>::max()));
        // Room for FIDs up to twice the count (numbering from 1, gaps left by
        // deletions); records past it are read when asked for.
        recordMemo.reset(2 * qint64(sourceFeatureCount) + GdalShapefileFeatureSourceRecordMemo::kBlockSize);
    }
    lease.release();

    opened = true;
    configureGeometryCacheBudget();
    reportIndexProgress(100);
    reportIndexState(SpatialIndexPreparationState::Ready);
    if (!diagChannel.isEmpty()) {
        writeVectorSourceDiag(diagChannel, sourcePath, QStringLiteral("open.ready"),
            QStringLiteral("sourceLayerIndex=%1;locator=%2;runtimeSpatialIndex=%3;cacheGeometry=%4;"
                           "loadedPersistentIndex=%5;locatorCount=%6;featureCount=%7;extent=%8;shapeType=%9")
                .arg(QString::number(sourceLayerIndex), diagFlag(usesLocatorTable),
                    diagFlag(strategy.runtimeIndex), diagFlag(cacheLocatorGeometry),
                    diagFlag(loadedPersistentIndex), QString::number(locators.size()),
                    QString::number(sourceFeatureCount), diagExtentText(sourceExtent),
                    QString::number(sourceShapeType)),
            clock.elapsed());
    }
    writeOpenRow(QStringLiteral("ready"), clock.elapsed(), loadedPersistentIndex);
    return true;
}

void GdalShapefileFeatureSource::findLocatorFidOrder()
{
    locatorFidsAscending = true;
    int layerIndex = -1;
    GIntBig last = 0;
    for (const FeatureLocator& locator : std::as_const(locators)) {
        if (locator.fid == OGRNullFID || locator.layerIndex < layerIndex
            || (locator.layerIndex == layerIndex && locator.fid <= last)) {
            locatorFidsAscending = false;
            return;
        }
        layerIndex = locator.layerIndex;
        last = locator.fid;
    }
}

void GdalShapefileFeatureSource::close()
{
    datasets.reset(QString());
    opened = false;
    openedFiles.clear();
    sourceShapeType = 0;
    sourceExtent = GisExtent();
    sourceFeatureCount = 0;
    usesLocatorTable = false;
    tableSystems.reset();
    locatorFidsAscending = false;
    fidsMapped = false;
    currentFidRecords.store(nullptr);
    fidRecordMaps.clear();
    fidRecordsStamp = TableStamp();
    fidRecordsRead = std::vector<qint64>();
    fidRecordsFromIndex = true;
    sqlLayer = false;
    layerReadings.clear();
    openReadsWholeFile = false;
    cacheLocatorGeometry = false;
    indexState.store(static_cast<int>(SpatialIndexPreparationState::None));
    locators.clear();
    if (spatialIndex)
        spatialIndex->clear();
    spatialIndex.reset();
    indexShapes.clear();
    geometryCache.clear();
    attributeCache.clear();
    recordMemo.reset(0);
    layerRowTable.reset();
    tableParts.reset();
}

} // namespace Quillmere::Viewer::FeatureSources
