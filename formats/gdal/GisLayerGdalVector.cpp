#include "formats/gdal/GisLayerGdalVector.h"

#include "core/common/LoadMetric.h"
#include "core/common/Logger.h"
#include "formats/gdal/GdalCoordinateSystems.h"
#include "formats/gdal/GdalDatasetStaging.h"
#include "formats/gdal/GdalSharedVectorDatasets.h"
#include "formats/gdal/GdalTableExtent.h"
#include "formats/gdal/GdalTableRowIds.h"
#include "formats/gdal/GdalTableSystems.h"
#include "formats/gdal/GdalVectorLayer.h"
#include "formats/gdal/GdalVectorRowScan.h"
#include "formats/gdal/commands/GisDeleteProviderFeatureCommand.h"
#include "formats/gdal/commands/GisUpdateProviderFeatureAttributesCommand.h"
#include "formats/gdal/commands/GisUpdateProviderFeatureGeometryCommand.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSet>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

namespace Quillmere::Formats::Common::Gdal {

using Core::Layers::Defs::GisAttributeDefinition;
using Core::Shapes::GisAttributes;
using Core::Shapes::GisShape;
using Core::Shapes::GisShapeType;

namespace {

// Formats whose drivers store no extent of their own (or one not to be
// trusted) and whose GetExtent therefore has to read the features.
bool extentNeedsForce(const QString& formatName)
{
    static const char* const formats[] = { "mif", "csv", "geopackage", "gpkg", "georss", "gml", "gpx", "gtfs",
        "jsonfg", "mapml", "esrijson", "osm", "spreadsheet", "topojson" };
    for (const char* format : formats) {
        if (formatName.compare(QLatin1String(format), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

[[noreturn]] void throwNoReadableLayer(const QString& path)
{
    throw std::runtime_error(
        QStringLiteral("Vector dataset has no readable GDAL layer: %1").arg(path).toStdString());
}

// Reports what an edit table held for a row before an edit replaces or drops
// it, for the undo command to put back.
template <typename Value>
void reportPreviousEdit(const QHash<int, Value>& table, int row, bool* hadEdit, Value* previous)
{
    const auto found = table.constFind(row);
    const bool present = found != table.cend();
    if (hadEdit)
        *hadEdit = present;
    if (previous)
        *previous = present ? found.value() : Value();
}

// An empty attribute hash or a null geometry is no edit: the tables never
// hold one.
bool isEdit(const GisAttributes& attributes)
{
    return !attributes.isEmpty();
}

bool isEdit(const std::shared_ptr<const GisShape>& geometry)
{
    return geometry != nullptr;
}

// A scan that needs the ids and the geometry (which decides what takes a
// row) only.
void ignoreEveryField(int, OGRLayer& layer)
{
    CPLStringList ignored;
    const OGRFeatureDefn* definition = layer.GetLayerDefn();
    for (int i = 0; definition != nullptr && i < definition->GetFieldCount(); ++i)
        ignored.AddString(definition->GetFieldDefn(i)->GetNameRef());
    ignored.AddString("OGR_STYLE");
    layer.SetIgnoredFields(const_cast<const char**>(ignored.List()));
}

// The (layer index, feature id) of every row of the selected layers in row
// order, read through SQLite where GdalTableRowIds is sure of each layer
// (a GeoPackage table): the OGR scan would decode every geometry. Nothing
// when it is not sure of one of them; the scan numbers the rows then.
std::optional<std::vector<std::pair<int, qint64>>> quickRowKeys(GDALDataset& dataset, int sourceLayerIndex)
{
    std::vector<std::pair<int, qint64>> keys;
    for (const auto& [index, layer] : GdalVectorRowScan::selectedLayers(dataset, sourceLayerIndex)) {
        std::optional<std::vector<qint64>> ids = GdalTableRowIds::read(dataset, *layer);
        if (!ids)
            return std::nullopt;
        for (const qint64 id : *ids)
            keys.emplace_back(index, id);
        // Rows are ints, as the scan numbers them.
        if (keys.size() + 2 >= std::size_t(std::numeric_limits<int>::max()))
            return std::nullopt;
    }
    if (keys.empty())
        return std::nullopt;
    return keys;
}

// The dataset a load reads: the file's own open, or a dataset shared by the
// readers of the tables of a database file (GdalSharedVectorDatasets), which
// goes back to them as an open leaves it: no read under way (an unfinished
// statement would hold the file's read lock), no filter, no field ignored.
class LoadDataset
{
public:
    explicit LoadDataset(const QString& path)
    {
        if (GdalSharedVectorDatasets::sharesDatasetsOf(path)) {
            m_pool = GdalSharedVectorDatasets::poolOf(path);
            m_lease = m_pool->lease();
            m_dataset = m_lease ? m_lease.get()->dataset() : nullptr;
        } else {
            m_owned = openGdalVectorDataset(path);
            m_dataset = m_owned.get();
        }
    }
    LoadDataset(const LoadDataset&) = delete;
    LoadDataset& operator=(const LoadDataset&) = delete;
    // A load cut short may have left filters or a read on its layers: the
    // dataset is closed, not given back.
    ~LoadDataset() { m_lease.discard(); }

    GDALDataset* get() const { return m_dataset; }
    // The file's shared datasets, if the load leases one of them.
    const std::shared_ptr<GdalSharedVectorDatasets::Pool>& pool() const { return m_pool; }

    // Gives the dataset back (or closes it) with the layers the load read
    // left as they were opened.
    void release(const std::vector<std::pair<int, OGRLayer*>>& layers = {})
    {
        if (m_lease) {
            for (const auto& [index, layer] : layers) {
                layer->SetIgnoredFields(nullptr);
                GdalSharedVectorDatasets::leaveTableAsOpened(*layer);
            }
        }
        m_dataset = nullptr;
        m_lease.release();
        m_owned.reset();
        m_pool.reset();
    }

    // The dataset the load opened for this layer alone, with the layers it
    // read left as they were opened, for another reader to go on with; null
    // for one of the file's shared datasets, which goes back to them.
    GDALDatasetUniquePtr keepOwned(const std::vector<std::pair<int, OGRLayer*>>& layers)
    {
        if (!m_owned)
            return nullptr;
        for (const auto& [index, layer] : layers) {
            layer->SetIgnoredFields(nullptr);
            GdalSharedVectorDatasets::leaveTableAsOpened(*layer);
        }
        m_dataset = nullptr;
        return std::move(m_owned);
    }

private:
    std::shared_ptr<GdalSharedVectorDatasets::Pool> m_pool;
    GdalSharedVectorDatasets::Lease m_lease;
    GDALDatasetUniquePtr m_owned;
    GDALDataset* m_dataset = nullptr;
};

// Whether each selected layer keeps its features' ids whatever else changes
// in the file: a table with an id column in a database file. A shapefile's or
// a CSV file's ids are record numbers, which another program's rewrite moves.
bool keepsFeatureIdsOf(GDALDataset& dataset, const std::vector<std::pair<int, OGRLayer*>>& layers)
{
    const GDALDriver* driver = dataset.GetDriver();
    if (driver == nullptr || layers.empty()
        || (!EQUAL(driver->GetDescription(), "GPKG") && !EQUAL(driver->GetDescription(), "SQLite")))
        return false;
    return std::all_of(layers.cbegin(), layers.cend(), [](const std::pair<int, OGRLayer*>& layer) {
        const char* column = layer.second->GetFIDColumn();
        return column != nullptr && column[0] != '\0';
    });
}

// Every GDAL vector layer of the process, so that a write over a file lets
// the other layers over it read their rows' feature ids first.
struct LayerRegistry
{
    QMutex mutex;
    std::vector<const GisLayerGdalVector*> layers;
};

// Never destroyed: layers a host keeps in its own static objects are
// destroyed at exit after this file's statics, and must still find it.
LayerRegistry& layerRegistry()
{
    static auto* registry = new LayerRegistry;
    return *registry;
}

} // namespace

GisLayerGdalVector::GisLayerGdalVector(QString path, QString formatName, QString loadMetricsChannel)
    : GisLayerVector(path)
    , m_provider(path, QStringLiteral("gdal-vector:%1").arg(formatName))
    , m_formatName(std::move(formatName))
    , m_loadMetricsChannel(std::move(loadMetricsChannel))
    , m_pendingEdits(std::make_shared<GdalVectorDatasetEdits>())
{
    LayerRegistry& registry = layerRegistry();
    QMutexLocker locker(&registry.mutex);
    registry.layers.push_back(this);
}

GisLayerGdalVector::~GisLayerGdalVector()
{
    // Waits for a write's read of this layer's ids to end.
    LayerRegistry& registry = layerRegistry();
    QMutexLocker locker(&registry.mutex);
    registry.layers.erase(
        std::remove(registry.layers.begin(), registry.layers.end(), this), registry.layers.end());
}

void GisLayerGdalVector::open()
{
    openMetadataOnly({});
}

void GisLayerGdalVector::open(const ProgressCallback& progress)
{
    openMetadataOnly(progress);
}

void GisLayerGdalVector::open(const ProgressCallback& progress, bool)
{
    openMetadataOnly(progress);
}

void GisLayerGdalVector::setKeepLoadDataset(bool keep)
{
    m_keepLoadDataset = keep;
}

GDALDatasetUniquePtr GisLayerGdalVector::takeLoadDataset()
{
    return std::move(m_loadDataset);
}

void GisLayerGdalVector::leaveExtentToFeatureSource()
{
    m_extentLeftToSource = true;
}

void GisLayerGdalVector::close()
{
    m_loadDataset.reset();
    m_sharedDatasets.reset();
    resetVectorLayerState();
    m_fileRowCount.store(-1);
    forgetKeptRows();
    forgetFieldCapacities();
    m_provider.setOpen(false);
}

const Core::Layers::Providers::GisLayerProvider* GisLayerGdalVector::layerProvider() const
{
    return &m_provider;
}

Core::Layers::Providers::GisLayerProvider* GisLayerGdalVector::layerProvider()
{
    return &m_provider;
}

void GisLayerGdalVector::openMetadataOnly(const ProgressCallback& progress)
{
    QElapsedTimer timer;
    timer.start();
    if (progress)
        progress(0);
    // Both are asked of this open alone.
    const bool keepDataset = std::exchange(m_keepLoadDataset, false);
    const bool extentLeftToSource = std::exchange(m_extentLeftToSource, false);
    m_extentAwaitsSource = false;
    m_loadDataset.reset();
    // Held through this load (a reload of the same file leases the same
    // datasets), let go of after it: a failed load holds nothing.
    const std::shared_ptr<void> previousDatasets = std::move(m_sharedDatasets);
    clearShapes();
    clearAttributeDefinitions();
    clearAttributeValueCache();
    m_fileRowCount.store(-1);
    forgetKeptRows();
    forgetFieldCapacities();
    clearMetadataExtent();
    setShapeType(GisShapeType::None);

    // A write-back cut short by a crash is finished or undone first, so the
    // open reads one whole dataset, never a mix of old and new files.
    if (!path().isEmpty()) {
        GdalDatasetStaging::recover(path());
        GdalDatasetStaging::recover(writebackTempPath(path()));
        rollBackInterruptedWrite();
    }
    // The tables of one database file are often loaded one after the other,
    // each as its own layer: they share the file's datasets.
    LoadDataset load(path());
    GDALDataset* dataset = load.get();
    if (!dataset) {
        QString message = QStringLiteral("Cannot open vector metadata with GDAL: %1").arg(path());
        const QString reason = QString::fromUtf8(CPLGetLastErrorMsg());
        if (!reason.isEmpty())
            message += QStringLiteral(" (%1)").arg(reason);
        throw std::runtime_error(message.toStdString());
    }
    if (dataset->GetLayerCount() < 1) {
        load.release();
        throwNoReadableLayer(path());
    }

    // Held for the loads of the file's other tables; a file of one table
    // (the usual GeoPackage of one layer) keeps nothing open once loaded.
    std::shared_ptr<void> sharedDatasets;
    if (load.pool() && dataset->GetLayerCount() > 1)
        sharedDatasets = load.pool();

    const bool forceExtent = extentNeedsForce(m_formatName);
    // The feature total goes only into the load-metric row. Some drivers
    // count by opening every part of the dataset even when not forced (a tile
    // set opens each of its tiles), so it is asked only when the row will be
    // written: with the channel switched off an open reads nothing for it.
    const bool writesLoadMetric
        = !m_loadMetricsChannel.isEmpty() && Core::Common::Logger::isEnabled(m_loadMetricsChannel);
    // Pending edits name rows of the file as it was read when they were
    // made: a reopen during the session keeps that state, so that a file
    // changed meanwhile is still seen as changed at the commit. Otherwise
    // the files are taken before they are read: a change made meanwhile
    // shows at the write as a change.
    const bool editsPending = hasProviderEditChanges();
    if (!editsPending) {
        m_readFileState.clear();
        m_keepsFeatureIds = false;
        QMutexLocker locker(&m_featureKeysMutex);
        m_featureKeys.clear();
        m_keysFileState.clear();
        m_keysKept = false;
    }
    const QStringList fileState = datasetFileState();
    bool mixedTypes = false;
    QSet<QString> namesSeen;
    qint64 featureCount = 0;
    const auto layers = GdalVectorRowScan::selectedLayers(*dataset, m_sourceLayerIndex);
    const bool keepsFeatureIds = keepsFeatureIdsOf(*dataset, layers);
    std::shared_ptr<const Core::CoordinateSystems::CoordinateSystem> dataSystem;
    // Tables in other systems than the layer's: their extents in the
    // layer's system, as their features are read.
    std::shared_ptr<const GdalTableSystems> tableSystems = GdalTableSystems::of(*dataset, m_sourceLayerIndex);
    // An extent the format does not store is found by reading every
    // feature: left to the feature source the load opens next, whose open
    // reads them all anyway, it is read once. Not for tables in several
    // systems, whose extents are carried into the layer's here.
    const bool readsExtent = !(forceExtent && extentLeftToSource && !tableSystems);
    for (const auto& [index, layer] : layers) {
        // One system stands for the layer: the first that a selected layer
        // declares and that can be drawn in (geographic or projected).
        if (!dataSystem)
            dataSystem = GdalCoordinateSystems::fromSpatialReference(layer->GetSpatialRef());

        const GisShapeType type = shapeTypeFromOgrGeometryType(layer->GetGeomType());
        if (!mixedTypes && type != GisShapeType::None) {
            if (shapeType() == GisShapeType::None) {
                setShapeType(type);
            } else if (shapeType() != type) {
                setShapeType(GisShapeType::None);
                mixedTypes = true;
            }
        }

        std::optional<Core::Shapes::GisExtent> extent;
        if (readsExtent)
            extent = GdalTableExtent::read(*dataset, *layer, forceExtent);
        if (extent) {
            if (tableSystems)
                extent = tableSystems->extentInLayerSystem(index, *extent);
            if (extent)
                expandMetadataExtent(*extent);
        }

        if (const OGRFeatureDefn* definition = layer->GetLayerDefn()) {
            for (int i = 0; i < definition->GetFieldCount(); ++i) {
                const GisAttributeDefinition field
                    = attributeDefinitionFromOgrField(definition->GetFieldDefn(i));
                if (field.name.isEmpty())
                    continue;
                const QString folded = field.name.toCaseFolded();
                if (namesSeen.contains(folded))
                    continue;
                namesSeen.insert(folded);
                addAttributeDefinition(field);
            }
        }

        // -1 (not known without a scan) and 0 add nothing; the total stops
        // at INT_MAX, checked before adding so that it cannot overflow.
        const GIntBig count = writesLoadMetric ? layer->GetFeatureCount(FALSE) : 0;
        if (count > 0) {
            constexpr qint64 cap = std::numeric_limits<int>::max();
            featureCount = count >= cap - featureCount ? cap : featureCount + count;
        }
    }
    // Made of the dataset's layers: gone before the dataset is given back.
    tableSystems.reset();
    if (layers.empty()) {
        load.release();
        throwNoReadableLayer(path());
    }

    if (!editsPending) {
        m_readFileState = fileState;
        m_keepsFeatureIds = keepsFeatureIds;
        // The rows' feature ids are read when first needed, not here: that
        // read decodes every feature's geometry.
        QMutexLocker locker(&m_featureKeysMutex);
        m_keysFileState = fileState;
        m_keysKept = keepsFeatureIds;
    }
    if (keepDataset)
        m_loadDataset = load.keepOwned(layers);
    m_extentAwaitsSource = !readsExtent;
    load.release(layers);
    m_sharedDatasets = std::move(sharedDatasets);
    takeDataCoordinateSystem(std::move(dataSystem));
    setIsOpen(true);
    m_provider.setOpen(true);
    if (progress)
        progress(100);

    if (writesLoadMetric) {
        Core::Common::LoadMetric metric;
        metric.format = m_formatName;
        metric.component = QStringLiteral("metadata");
        metric.path = path();
        metric.status = QStringLiteral("ok");
        metric.action = QStringLiteral("open_gdal_metadata");
        metric.elapsedMs = timer.elapsed();
        metric.bytes = sourceByteSize();
        metric.featureCount = featureCount;
        metric.rebuildIndex = false;
        Core::Common::Logger::writeLoadMetric(m_loadMetricsChannel, metric);
    }
}

void GisLayerGdalVector::setDefaultCoordinateSystem(
    std::shared_ptr<const Core::CoordinateSystems::CoordinateSystem> system)
{
    m_assignedCoordinateSystem = system;
    m_assignedFromData = false;
    setCoordinateSystem(std::move(system));
}

void GisLayerGdalVector::takeDataCoordinateSystem(
    std::shared_ptr<const Core::CoordinateSystems::CoordinateSystem> system)
{
    const Core::CoordinateSystems::CoordinateSystem* current = coordinateSystem();
    if (!system || current != m_assignedCoordinateSystem.get())
        return;
    m_assignedFromData = true;
    if (GdalCoordinateSystems::sameValue(current, system.get()))
        return;
    m_assignedCoordinateSystem = system;
    setCoordinateSystem(std::move(system));
}

const Core::CoordinateSystems::CoordinateSystem* GisLayerGdalVector::coordinateSystemToWrite() const
{
    const Core::CoordinateSystems::CoordinateSystem* own = coordinateSystem();
    if (own != nullptr && own == m_assignedCoordinateSystem.get() && !m_assignedFromData)
        return nullptr;
    return own;
}

GisAttributes GisLayerGdalVector::attributesForFeatureId(int featureId) const
{
    return attributesForRow(rowIndexForFeatureId(featureId));
}

GisAttributes GisLayerGdalVector::attributesForRow(int row) const
{
    if (row < 0)
        return {};
    // Shapes added while editing follow the file's rows, where the commit
    // appends them; without any, every row is the file's.
    if (count() > 0) {
        const int fileRows = fileRowCount();
        if (fileRows < 0)
            return {};
        if (row >= fileRows)
            return GisLayerVector::attributesForRow(row - fileRows);
    }
    const ProviderRowEdit edit = providerRowEdit(row);
    if (edit.deleted)
        return {};
    const auto withEdit = [&edit](GisAttributes attributes) {
        for (auto it = edit.attributes.cbegin(); it != edit.attributes.cend(); ++it)
            attributes.insert(it.key(), it.value());
        return attributes;
    };
    if (KeptRow kept = keptRowAttributes(row); kept.answered)
        return kept.present ? withEdit(std::move(kept.attributes)) : GisAttributes();

    GDALDatasetUniquePtr dataset = openGdalVectorDataset(path());
    if (!dataset)
        return {};
    GdalVectorRowScan scan(*dataset, m_sourceLayerIndex);
    while (scan.next()) {
        m_attributeFeaturesRead.fetch_add(1, std::memory_order_relaxed);
        if (scan.row() == row)
            return withEdit(attributesFromFeature(scan.feature()));
    }
    // The scan read every row: the count comes for free.
    rememberFileRowCount(scan.row() + 1);
    return {};
}

GisLayerGdalVector::KeptRow GisLayerGdalVector::keptRowAttributes(int row) const
{
    // Only where a feature id names a feature for good and the driver finds
    // it by id: elsewhere a row is found by reading up to it.
    if (!m_keepsFeatureIds)
        return {};
    QMutexLocker locker(&m_keptRowsMutex);
    if (!m_keptRowKeys) {
        GDALDatasetUniquePtr dataset = openGdalVectorDataset(path());
        if (!dataset)
            return {};
        std::vector<FeatureKey> keys;
        if (std::optional<std::vector<FeatureKey>> quick = quickRowKeys(*dataset, m_sourceLayerIndex)) {
            keys = std::move(*quick);
            m_attributeFeaturesRead.fetch_add(qint64(keys.size()), std::memory_order_relaxed);
        } else {
            GdalVectorRowScan scan(*dataset, m_sourceLayerIndex, ignoreEveryField);
            while (scan.next()) {
                m_attributeFeaturesRead.fetch_add(1, std::memory_order_relaxed);
                keys.emplace_back(scan.layerIndex(), static_cast<qint64>(scan.feature()->GetFID()));
            }
        }
        rememberFileRowCount(int(keys.size()));
        m_keptRowKeys = std::move(keys);
    }
    const std::vector<FeatureKey>& keys = *m_keptRowKeys;
    if (row >= int(keys.size()))
        return { true, false, {} };

    const int block = row / kKeptRowBlock;
    auto found = std::find_if(m_keptRowBlocks.begin(), m_keptRowBlocks.end(),
        [block](const KeptRowBlock& kept) { return kept.block == block; });
    if (found == m_keptRowBlocks.end()) {
        std::optional<std::vector<GisAttributes>> rows = readRowBlock(block);
        if (!rows)
            return {};
        // The blocks read last are kept: reading the rows in order reads
        // each block once, and the memory stays bounded.
        if (m_keptRowBlocks.size() >= kKeptRowBlocks)
            m_keptRowBlocks.pop_back();
        m_keptRowBlocks.push_front({ block, std::move(*rows) });
        found = m_keptRowBlocks.begin();
    }
    return { true, true, found->rows[std::size_t(row - block * kKeptRowBlock)] };
}

std::optional<std::vector<GisAttributes>> GisLayerGdalVector::readRowBlock(int block) const
{
    const std::vector<FeatureKey>& keys = *m_keptRowKeys;
    const std::size_t first = std::size_t(block) * kKeptRowBlock;
    const std::size_t end = std::min(keys.size(), first + kKeptRowBlock);
    GDALDatasetUniquePtr dataset = openGdalVectorDataset(path());
    if (!dataset)
        return std::nullopt;
    std::vector<GisAttributes> rows(end - first);
    std::vector<bool> read(end - first, false);
    // Rows of one dataset layer in a run are read by one statement over the
    // range of their ids; features of the range that take no row are passed
    // over.
    for (std::size_t start = first; start < end;) {
        const int layerIndex = keys[start].first;
        std::size_t stop = start;
        qint64 lowest = keys[start].second;
        qint64 highest = lowest;
        QHash<qint64, std::size_t> rowOfFid;
        for (; stop < end && keys[stop].first == layerIndex; ++stop) {
            lowest = std::min(lowest, keys[stop].second);
            highest = std::max(highest, keys[stop].second);
            rowOfFid.insert(keys[stop].second, stop - first);
        }
        OGRLayer* layer = dataset->GetLayer(layerIndex);
        const char* fidColumn = layer ? layer->GetFIDColumn() : nullptr;
        if (layer == nullptr || fidColumn == nullptr || fidColumn[0] == '\0')
            return std::nullopt;
        const QByteArray quoted = QByteArray(fidColumn).replace('"', "\"\"");
        const QByteArray filter = "\"" + quoted + "\" BETWEEN " + QByteArray::number(lowest) + " AND "
            + QByteArray::number(highest);
        // A range that holds many more features than rows (ids far out of
        // order) is read by id, feature by feature.
        const bool byRange = quint64(highest) - quint64(lowest) <= 4 * quint64(stop - start) + 64;
        layer->SetSpatialFilter(nullptr);
        if (byRange && layer->SetAttributeFilter(filter.constData()) == OGRERR_NONE) {
            layer->ResetReading();
            while (OGRFeatureUniquePtr feature { layer->GetNextFeature() }) {
                m_attributeFeaturesRead.fetch_add(1, std::memory_order_relaxed);
                const auto at = rowOfFid.constFind(static_cast<qint64>(feature->GetFID()));
                if (at == rowOfFid.cend())
                    continue;
                rows[*at] = attributesFromFeature(feature.get());
                read[*at] = true;
            }
            layer->SetAttributeFilter(nullptr);
        }
        for (std::size_t row = start; row < stop; ++row) {
            if (read[row - first])
                continue;
            OGRFeatureUniquePtr feature { layer->GetFeature(keys[row].second) };
            m_attributeFeaturesRead.fetch_add(1, std::memory_order_relaxed);
            // A feature gone from the file since its ids were read: another
            // program changed it, and the rows may no longer be these.
            if (!feature)
                return std::nullopt;
            rows[row - first] = attributesFromFeature(feature.get());
        }
        start = stop;
    }
    return rows;
}

void GisLayerGdalVector::forgetKeptRows() const
{
    QMutexLocker locker(&m_keptRowsMutex);
    m_keptRowKeys.reset();
    m_keptRowBlocks.clear();
}

qint64 GisLayerGdalVector::attributeFeaturesRead() const
{
    return m_attributeFeaturesRead.load(std::memory_order_relaxed);
}

QVariant GisLayerGdalVector::attributeValueForRow(int row, const QString& fieldName) const
{
    const QString name = fieldName.trimmed();
    if (row < 0 || name.isEmpty())
        return {};
    if (count() > 0) {
        const int fileRows = fileRowCount();
        if (fileRows < 0)
            return {};
        if (row >= fileRows) {
            // Not GisLayerVector::attributeValueForRow: it would ask this
            // class's attributesForRow, which numbers rows from the file.
            return attributeValueByName(GisLayerVector::attributesForRow(row - fileRows), name);
        }
    }
    const ProviderRowEdit edit = providerRowEdit(row);
    if (edit.deleted)
        return {};
    // The edit is looked up by the exact name; the file by GDAL's lookup,
    // which ignores case.
    const auto edited = edit.attributes.constFind(name);
    if (edited != edit.attributes.cend())
        return edited.value();

    const QString key = name.toCaseFolded();
    QVariant value;
    if (tryGetCachedAttributeValue(key, row, value))
        return value;
    const std::optional<QList<QVariant>> column = readColumn(name);
    if (!column)
        return {};
    setCachedAttributeValues(key, *column);
    return row < column->size() ? column->at(row) : QVariant();
}

std::optional<QList<QVariant>> GisLayerGdalVector::readColumn(const QString& fieldName) const
{
    GDALDatasetUniquePtr dataset = openGdalVectorDataset(path());
    if (!dataset)
        return std::nullopt;
    const QByteArray name = fieldName.toUtf8();
    int fieldIndex = -1;
    GdalVectorRowScan scan(*dataset, m_sourceLayerIndex, [&](int, OGRLayer& layer) {
        const OGRFeatureDefn* definition = layer.GetLayerDefn();
        fieldIndex = definition ? definition->GetFieldIndex(name.constData()) : -1;
    });
    QList<QVariant> column;
    while (scan.next()) {
        m_attributeFeaturesRead.fetch_add(1, std::memory_order_relaxed);
        column.append(fieldIndex >= 0 ? variantFromOgrField(scan.feature(), fieldIndex) : QVariant());
    }
    rememberFileRowCount(int(column.size()));
    return column;
}

int GisLayerGdalVector::fileRowCount() const
{
    const int known = m_fileRowCount.load();
    if (known >= 0)
        return known;
    GDALDatasetUniquePtr dataset = openGdalVectorDataset(path());
    if (!dataset)
        return -1;
    GdalVectorRowScan scan(*dataset, m_sourceLayerIndex);
    while (scan.next()) { }
    const int rows = scan.row() + 1;
    rememberFileRowCount(rows);
    return rows;
}

void GisLayerGdalVector::forgetFieldCapacities() const
{
    QMutexLocker lock(&m_fieldCapacitiesMutex);
    m_fieldCapacities.reset();
    m_tableWriteRefusal.reset();
}

QString GisLayerGdalVector::attributeEditRefusal(const GisAttributes& attributes) const
{
    if (attributes.isEmpty())
        return {};
    std::shared_ptr<const GdalFieldCapacities> capacities;
    {
        QMutexLocker lock(&m_fieldCapacitiesMutex);
        if (!m_fieldCapacities) {
            GDALDatasetUniquePtr dataset = openGdalVectorDataset(path());
            if (!dataset)
                return {};
            m_fieldCapacities = std::make_shared<const GdalFieldCapacities>(
                GdalFieldCapacities::read(*dataset, m_sourceLayerIndex, writebackDriverName()));
        }
        capacities = m_fieldCapacities;
    }
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
        QString refusal = capacities->refusal(it.key(), it.value());
        if (!refusal.isEmpty())
            return refusal;
    }
    return {};
}

int GisLayerGdalVector::rowIndexForFeatureId(int featureId) const
{
    // Ids below 1 name no row; INT_MIN - 1 would wrap to a valid-looking one.
    return featureId < 1 ? -1 : featureId - 1;
}

qint64 GisLayerGdalVector::sourceByteSize() const
{
    const qint64 size = QFileInfo(path()).size();
    return size < 0 ? 0 : size;
}

QString GisLayerGdalVector::writebackDriverName() const
{
    return {};
}

QList<QString> GisLayerGdalVector::writebackSidecars() const
{
    return {};
}

QString GisLayerGdalVector::writebackLayerName(const QString& path) const
{
    return QFileInfo(path).completeBaseName();
}

void GisLayerGdalVector::afterWriteback(const QString&) const { }

// ---- Pending edits of dataset features ------------------------------------

bool GisLayerGdalVector::setProviderFeatureAttributesEdit(int featureId, const GisAttributes& attributes)
{
    return executeEditCommand(
        std::make_unique<Commands::GisUpdateProviderFeatureAttributesCommand>(featureId, attributes));
}

bool GisLayerGdalVector::deleteProviderFeatureEdit(int featureId)
{
    return executeEditCommand(std::make_unique<Commands::GisDeleteProviderFeatureCommand>(featureId));
}

bool GisLayerGdalVector::setProviderFeatureGeometryEdit(int featureId, std::unique_ptr<GisShape> shape)
{
    return executeEditCommand(
        std::make_unique<Commands::GisUpdateProviderFeatureGeometryCommand>(featureId, std::move(shape)));
}

bool GisLayerGdalVector::hasProviderEditChanges() const
{
    QMutexLocker locker(&m_pendingEditsMutex);
    return !m_pendingEdits->isEmpty();
}

bool GisLayerGdalVector::isProviderRowDeleted(int row) const
{
    if (row < 0)
        return false;
    QMutexLocker locker(&m_pendingEditsMutex);
    return m_pendingEdits->deletedRows.contains(row);
}

bool GisLayerGdalVector::isProviderFeatureDeleted(int featureId) const
{
    return isProviderRowDeleted(rowIndexForFeatureId(featureId));
}

GisLayerGdalVector::ProviderRowEdit GisLayerGdalVector::providerRowEdit(int row) const
{
    ProviderRowEdit edit;
    if (row < 0)
        return edit;
    QMutexLocker locker(&m_pendingEditsMutex);
    edit.deleted = m_pendingEdits->deletedRows.contains(row);
    // The hash is shared, not copied; the tables only ever replace an entry
    // whole, so it stays as it is.
    edit.attributes = m_pendingEdits->attributeEdits.value(row);
    return edit;
}

const GisShape* GisLayerGdalVector::providerRowGeometryEdit(int row) const
{
    // The lock goes when this returns, the shape does not: the current
    // edits (or the entry's next owner) still hold it.
    QMutexLocker locker(&m_pendingEditsMutex);
    return m_pendingEdits->geometryEdits.value(row).get();
}

const GisShape* GisLayerGdalVector::providerFeatureGeometryEdit(int featureId) const
{
    return providerRowGeometryEdit(rowIndexForFeatureId(featureId));
}

GdalVectorDatasetEdits GisLayerGdalVector::providerDatasetEdits() const
{
    GdalVectorDatasetEdits edits = *providerEditSnapshot();
    edits.sourceLayerIndex = m_sourceLayerIndex;
    return edits;
}

void GisLayerGdalVector::clearProviderEditChanges()
{
    replaceProviderEdits({});
    clearAttributeValueCache();
}

int GisLayerGdalVector::editableRow(int featureId) const
{
    if (featureId < 1 || !isEditing())
        return -1;
    const int row = rowIndexForFeatureId(featureId);
    return row < 0 ? -1 : row;
}

void GisLayerGdalVector::providerEditsChanged(bool attributesChanged)
{
    // Cached columns hold the file's values, which an attribute edit or a
    // deletion now hides; a new geometry leaves every value where it was.
    if (attributesChanged)
        clearAttributeValueCache();
    markContentDirty();
}

GdalVectorDatasetEdits& GisLayerGdalVector::editsToChange()
{
    // A reader holds the edits as one whole: a change made while it may
    // still read them goes to a new object, which shares the tables until
    // each is changed (ownedTable).
    if (m_pendingEditsLent) {
        m_pendingEdits = std::make_shared<GdalVectorDatasetEdits>(*m_pendingEdits);
        m_pendingEditsLent = false;
    }
    return *m_pendingEdits;
}

template <typename Table>
Table& GisLayerGdalVector::ownedTable(Table& table, unsigned tableBit)
{
    if (m_lentTables & tableBit) {
        // A snapshot handed out may share the table: it is copied once, and
        // later changes until the next snapshot are made in place. The copy
        // is detached while `table` still refers to the shared data, so it
        // is a real copy whatever the readers release meanwhile.
        Table copy = table;
        copy.detach();
        table = std::move(copy);
        m_providerEditEntriesCopied.fetch_add(table.size(), std::memory_order_relaxed);
        m_lentTables &= ~tableBit;
    }
    return table;
}

namespace {

// The bits of GisLayerGdalVector::m_lentTables, one per table.
constexpr unsigned kDeletedRowsTable = 1;
constexpr unsigned kAttributeEditsTable = 2;
constexpr unsigned kGeometryEditsTable = 4;
constexpr unsigned kFeatureKeysTable = 8;
constexpr unsigned kEveryTable
    = kDeletedRowsTable | kAttributeEditsTable | kGeometryEditsTable | kFeatureKeysTable;

} // namespace

template <typename Value>
void GisLayerGdalVector::restoreEntry(
    QHash<int, Value>& table, unsigned tableBit, int row, bool hadEdit, Value previous)
{
    if (hadEdit && isEdit(previous))
        ownedTable(table, tableBit).insert(row, std::move(previous));
    else if (table.contains(row))
        ownedTable(table, tableBit).remove(row);
}

bool GisLayerGdalVector::applyProviderFeatureAttributesEdit(
    int featureId, const GisAttributes& attributes, bool* hadPreviousEdit, GisAttributes* previousAttributes)
{
    const int row = editableRow(featureId);
    if (row < 0 || attributes.isEmpty() || isProviderRowDeleted(row))
        return false;
    const std::optional<FeatureKey> key = featureKeyToRecord(row);
    {
        QMutexLocker locker(&m_pendingEditsMutex);
        GdalVectorDatasetEdits& edits = editsToChange();
        if (key)
            ownedTable(edits.featureKeys, kFeatureKeysTable).insert(row, *key);
        reportPreviousEdit(edits.attributeEdits, row, hadPreviousEdit, previousAttributes);
        ownedTable(edits.attributeEdits, kAttributeEditsTable).insert(row, attributes);
    }
    providerEditsChanged(true);
    return true;
}

bool GisLayerGdalVector::restoreProviderFeatureAttributesEdit(
    int featureId, bool hadPreviousEdit, const GisAttributes& previousAttributes)
{
    const int row = editableRow(featureId);
    if (row < 0 || isProviderRowDeleted(row))
        return false;
    {
        QMutexLocker locker(&m_pendingEditsMutex);
        GdalVectorDatasetEdits& edits = editsToChange();
        restoreEntry(edits.attributeEdits, kAttributeEditsTable, row, hadPreviousEdit, previousAttributes);
    }
    providerEditsChanged(true);
    return true;
}

bool GisLayerGdalVector::applyProviderFeatureDeleteEdit(int featureId, bool* hadAttributeEdit,
    GisAttributes* previousAttributes, bool* hadGeometryEdit,
    std::shared_ptr<const GisShape>* previousGeometry)
{
    const int row = editableRow(featureId);
    if (row < 0 || isProviderRowDeleted(row))
        return false;
    const std::optional<FeatureKey> key = featureKeyToRecord(row);
    {
        QMutexLocker locker(&m_pendingEditsMutex);
        GdalVectorDatasetEdits& edits = editsToChange();
        if (key)
            ownedTable(edits.featureKeys, kFeatureKeysTable).insert(row, *key);
        reportPreviousEdit(edits.attributeEdits, row, hadAttributeEdit, previousAttributes);
        reportPreviousEdit(edits.geometryEdits, row, hadGeometryEdit, previousGeometry);
        restoreEntry(edits.attributeEdits, kAttributeEditsTable, row, false, GisAttributes());
        restoreEntry(edits.geometryEdits, kGeometryEditsTable, row, false, std::shared_ptr<const GisShape>());
        ownedTable(edits.deletedRows, kDeletedRowsTable).insert(row);
    }
    providerEditsChanged(true);
    return true;
}

bool GisLayerGdalVector::restoreProviderFeatureDeleteEdit(int featureId, bool hadAttributeEdit,
    const GisAttributes& previousAttributes, bool hadGeometryEdit,
    std::shared_ptr<const GisShape> previousGeometry)
{
    const int row = editableRow(featureId);
    if (row < 0)
        return false;
    {
        QMutexLocker locker(&m_pendingEditsMutex);
        GdalVectorDatasetEdits& edits = editsToChange();
        if (edits.deletedRows.contains(row))
            ownedTable(edits.deletedRows, kDeletedRowsTable).remove(row);
        restoreEntry(edits.attributeEdits, kAttributeEditsTable, row, hadAttributeEdit, previousAttributes);
        restoreEntry(
            edits.geometryEdits, kGeometryEditsTable, row, hadGeometryEdit, std::move(previousGeometry));
    }
    providerEditsChanged(true);
    return true;
}

bool GisLayerGdalVector::applyProviderFeatureGeometryEdit(int featureId, std::unique_ptr<GisShape> shape,
    bool* hadPreviousEdit, std::shared_ptr<const GisShape>* previousGeometry)
{
    const int row = editableRow(featureId);
    if (row < 0 || !shape || isProviderRowDeleted(row))
        return false;
    const std::optional<FeatureKey> key = featureKeyToRecord(row);
    {
        QMutexLocker locker(&m_pendingEditsMutex);
        GdalVectorDatasetEdits& edits = editsToChange();
        if (key)
            ownedTable(edits.featureKeys, kFeatureKeysTable).insert(row, *key);
        reportPreviousEdit(edits.geometryEdits, row, hadPreviousEdit, previousGeometry);
        ownedTable(edits.geometryEdits, kGeometryEditsTable)
            .insert(row, std::shared_ptr<const GisShape>(std::move(shape)));
    }
    providerEditsChanged(false);
    return true;
}

bool GisLayerGdalVector::restoreProviderFeatureGeometryEdit(
    int featureId, bool hadPreviousEdit, std::shared_ptr<const GisShape> previousGeometry)
{
    const int row = editableRow(featureId);
    if (row < 0 || isProviderRowDeleted(row))
        return false;
    {
        QMutexLocker locker(&m_pendingEditsMutex);
        GdalVectorDatasetEdits& edits = editsToChange();
        restoreEntry(
            edits.geometryEdits, kGeometryEditsTable, row, hadPreviousEdit, std::move(previousGeometry));
    }
    providerEditsChanged(false);
    return true;
}

std::optional<GisLayerGdalVector::FeatureKey> GisLayerGdalVector::RowFeatureKeys::at(std::size_t row) const
{
    // Unsigned, as the run may end at the largest id: every id of it is one
    // that was read, so the sum is exact.
    if (row < m_runRows)
        return FeatureKey(m_runFirst.first, static_cast<qint64>(quint64(m_runFirst.second) + quint64(row)));
    if (row - m_runRows < m_rest.size())
        return m_rest[row - m_runRows];
    return std::nullopt;
}

int GisLayerGdalVector::RowFeatureKeys::rowOf(const FeatureKey& key) const
{
    if (m_runRows > 0 && key.first == m_runFirst.first && key.second >= m_runFirst.second
        && quint64(key.second) - quint64(m_runFirst.second) < quint64(m_runRows))
        return int(quint64(key.second) - quint64(m_runFirst.second));
    if (m_restByKey.size() != m_rest.size()) {
        m_restByKey.clear();
        m_restByKey.reserve(m_rest.size());
        for (std::size_t i = 0; i < m_rest.size(); ++i)
            m_restByKey.emplace_back(m_rest[i], int(m_runRows + i));
        std::sort(m_restByKey.begin(), m_restByKey.end());
    }
    const auto found = std::lower_bound(m_restByKey.begin(), m_restByKey.end(),
        std::pair<FeatureKey, int>(key, std::numeric_limits<int>::min()));
    return found != m_restByKey.end() && found->first == key ? found->second : -1;
}

std::optional<int> GisLayerGdalVector::rowOfReadFeature(int layerIndex, qint64 fid) const
{
    if (!m_keepsFeatureIds)
        return std::nullopt;
    QMutexLocker locker(&m_featureKeysMutex);
    if (!haveFeatureKeysLocked())
        return std::nullopt;
    return m_featureKeys.rowOf({ layerIndex, fid });
}

void GisLayerGdalVector::RowFeatureKeys::append(const FeatureKey& key)
{
    const bool extendsRun = m_rest.empty()
        && (m_runRows == 0
            || (key.first == m_runFirst.first && key.second > m_runFirst.second
                && quint64(key.second) - quint64(m_runFirst.second) == quint64(m_runRows)));
    if (!extendsRun) {
        m_rest.push_back(key);
        return;
    }
    if (m_runRows == 0)
        m_runFirst = key;
    ++m_runRows;
}

GisLayerGdalVector::RowFeatureKeys GisLayerGdalVector::readFeatureKeys(GDALDataset& dataset) const
{
    RowFeatureKeys keys;
    keys.complete = true;
    if (const std::optional<std::vector<FeatureKey>> quick = quickRowKeys(dataset, m_sourceLayerIndex)) {
        for (const FeatureKey& key : *quick)
            keys.append(key);
        m_featureKeyRowsRead.fetch_add(qint64(quick->size()), std::memory_order_relaxed);
        return keys;
    }
    GdalVectorRowScan scan(dataset, m_sourceLayerIndex, ignoreEveryField);
    while (scan.next()) {
        m_featureKeyRowsRead.fetch_add(1, std::memory_order_relaxed);
        keys.append({ scan.layerIndex(), static_cast<qint64>(scan.feature()->GetFID()) });
    }
    return keys;
}

bool GisLayerGdalVector::haveFeatureKeysLocked() const
{
    if (m_featureKeys.complete)
        return true;
    // The rows the edits name are those of the file the layer read: ids
    // read from another version would name other features.
    if (!m_keysKept || m_keysFileState.isEmpty() || datasetFileState() != m_keysFileState)
        return false;
    GDALDatasetUniquePtr dataset = openGdalVectorDataset(path());
    if (!dataset)
        return false;
    RowFeatureKeys keys = readFeatureKeys(*dataset);
    dataset.reset();
    if (datasetFileState() != m_keysFileState)
        return false;
    m_featureKeys = std::move(keys);
    return true;
}

qint64 GisLayerGdalVector::featureKeyRowsRead() const
{
    return m_featureKeyRowsRead.load(std::memory_order_relaxed);
}

void GisLayerGdalVector::takeFeatureKeysOfLayersOver(const QString& target) const
{
    const QString file = QFileInfo(target).canonicalFilePath();
    if (file.isEmpty())
        return;
    LayerRegistry& registry = layerRegistry();
    QMutexLocker registryLocker(&registry.mutex);
    for (const GisLayerGdalVector* layer : registry.layers) {
        if (layer == this)
            continue;
        QMutexLocker locker(&layer->m_featureKeysMutex);
        if (!layer->m_keysKept || layer->m_featureKeys.complete
            || QFileInfo(layer->path()).canonicalFilePath() != file)
            continue;
        // A layer whose ids cannot be read (its file already changed) keeps
        // none: its edits' commit is refused, as for any other change.
        layer->haveFeatureKeysLocked();
    }
}

std::optional<GisLayerGdalVector::FeatureKey> GisLayerGdalVector::featureKeyToRecord(int row)
{
    if (!m_keepsFeatureIds || row < 0)
        return std::nullopt;
    {
        // Only this thread changes the edits: what it sees here holds until
        // its change.
        QMutexLocker locker(&m_pendingEditsMutex);
        if (m_pendingEdits->featureKeys.contains(row))
            return std::nullopt;
    }
    // Every row's id at once: a later change by another program must find
    // the ids of all rows the session may still edit.
    QMutexLocker locker(&m_featureKeysMutex);
    if (!haveFeatureKeysLocked())
        return std::nullopt;
    return m_featureKeys.at(static_cast<std::size_t>(row));
}

bool GisLayerGdalVector::beginEditCore()
{
    clearProviderEditChanges();
    return GisLayerVector::beginEditCore();
}

bool GisLayerGdalVector::rollbackEditCore()
{
    const bool undone = GisLayerVector::rollbackEditCore();
    clearProviderEditChanges();
    return undone;
}

std::shared_ptr<const GdalVectorDatasetEdits> GisLayerGdalVector::providerEditSnapshot() const
{
    QMutexLocker locker(&m_pendingEditsMutex);
    // From here on the holder may read any table: the next change of each
    // copies it first.
    m_pendingEditsLent = true;
    m_lentTables = kEveryTable;
    return m_pendingEdits;
}

void GisLayerGdalVector::replaceProviderEdits(GdalVectorDatasetEdits edits)
{
    std::shared_ptr<const GdalVectorDatasetEdits> old;
    {
        auto replacement = std::make_shared<GdalVectorDatasetEdits>(std::move(edits));
        QMutexLocker locker(&m_pendingEditsMutex);
        old = std::exchange(m_pendingEdits, std::move(replacement));
        // The tables given may be shared with the caller's copies.
        m_pendingEditsLent = false;
        m_lentTables = kEveryTable;
    }
    // The old edits go here, outside the lock, unless a reader still holds
    // them.
}

qint64 GisLayerGdalVector::providerEditEntriesCopied() const
{
    return m_providerEditEntriesCopied.load(std::memory_order_relaxed);
}

} // namespace Quillmere::Formats::Common::Gdal
