#include "formats/gdal/GisLayerGdalVector.h"

#include "core/common/LoadMetric.h"
#include "core/common/Logger.h"
#include "formats/gdal/GdalCoordinateSystems.h"
#include "formats/gdal/GdalDatasetStaging.h"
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

const std::shared_ptr<const GdalVectorDatasetEdits>& noEdits()
{
    static const auto empty = std::make_shared<const GdalVectorDatasetEdits>();
    return empty;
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

// Puts back what reportPreviousEdit reported.
template <typename Value>
void restorePreviousEdit(QHash<int, Value>& table, int row, bool hadEdit, Value previous)
{
    if (hadEdit && isEdit(previous))
        table.insert(row, std::move(previous));
    else
        table.remove(row);
}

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

} // namespace

GisLayerGdalVector::GisLayerGdalVector(QString path, QString formatName, QString loadMetricsChannel)
    : GisLayerVector(path)
    , m_provider(path, QStringLiteral("gdal-vector:%1").arg(formatName))
    , m_formatName(std::move(formatName))
    , m_loadMetricsChannel(std::move(loadMetricsChannel))
    , m_pendingEdits(noEdits())
{
}

GisLayerGdalVector::~GisLayerGdalVector() = default;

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

void GisLayerGdalVector::close()
{
    resetVectorLayerState();
    m_fileRowCount.store(-1);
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
    clearShapes();
    clearAttributeDefinitions();
    clearAttributeValueCache();
    m_fileRowCount.store(-1);
    forgetFieldCapacities();
    clearMetadataExtent();
    setShapeType(GisShapeType::None);

    // A write-back cut short by a crash is finished or undone first, so the
    // open reads one whole dataset, never a mix of old and new files.
    if (!path().isEmpty()) {
        GdalDatasetStaging::recover(path());
        GdalDatasetStaging::recover(writebackTempPath(path()));
    }
    GDALDatasetUniquePtr dataset = openGdalVectorDataset(path());
    if (!dataset) {
        QString message = QStringLiteral("Cannot open vector metadata with GDAL: %1").arg(path());
        const QString reason = QString::fromUtf8(CPLGetLastErrorMsg());
        if (!reason.isEmpty())
            message += QStringLiteral(" (%1)").arg(reason);
        throw std::runtime_error(message.toStdString());
    }
    if (dataset->GetLayerCount() < 1) {
        dataset.reset();
        throwNoReadableLayer(path());
    }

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
        m_featureKeysByRow.clear();
        m_featureKeysComplete = false;
        m_keepsFeatureIds = false;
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
    const std::shared_ptr<const GdalTableSystems> tableSystems
        = GdalTableSystems::of(*dataset, m_sourceLayerIndex);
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

        if (std::optional<Core::Shapes::GisExtent> extent = ogrLayerExtent(*layer, forceExtent)) {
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
    dataset.reset();
    if (layers.empty())
        throwNoReadableLayer(path());

    takeDataCoordinateSystem(std::move(dataSystem));
    if (!editsPending) {
        m_readFileState = fileState;
        m_keepsFeatureIds = keepsFeatureIds;
    }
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
    const std::shared_ptr<const GdalVectorDatasetEdits> edits = providerEditSnapshot();
    if (edits->deletedRows.contains(row))
        return {};

    GDALDatasetUniquePtr dataset = openGdalVectorDataset(path());
    if (!dataset)
        return {};
    GdalVectorRowScan scan(*dataset, m_sourceLayerIndex);
    while (scan.next()) {
        if (scan.row() != row)
            continue;
        GisAttributes attributes = attributesFromFeature(scan.feature());
        const auto edit = edits->attributeEdits.constFind(row);
        if (edit != edits->attributeEdits.cend()) {
            for (auto it = edit->cbegin(); it != edit->cend(); ++it)
                attributes.insert(it.key(), it.value());
        }
        return attributes;
    }
    // The scan read every row: the count comes for free.
    rememberFileRowCount(scan.row() + 1);
    return {};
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
    const std::shared_ptr<const GdalVectorDatasetEdits> edits = providerEditSnapshot();
    if (edits->deletedRows.contains(row))
        return {};
    // The edit is looked up by the exact name; the file by GDAL's lookup,
    // which ignores case.
    const auto edit = edits->attributeEdits.constFind(row);
    if (edit != edits->attributeEdits.cend()) {
        const auto value = edit->constFind(name);
        if (value != edit->cend())
            return value.value();
    }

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
    while (scan.next())
        column.append(fieldIndex >= 0 ? variantFromOgrField(scan.feature(), fieldIndex) : QVariant());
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
    return !providerEditSnapshot()->isEmpty();
}

bool GisLayerGdalVector::isProviderRowDeleted(int row) const
{
    return row >= 0 && providerEditSnapshot()->deletedRows.contains(row);
}

bool GisLayerGdalVector::isProviderFeatureDeleted(int featureId) const
{
    return isProviderRowDeleted(rowIndexForFeatureId(featureId));
}

const GisShape* GisLayerGdalVector::providerRowGeometryEdit(int row) const
{
    // The snapshot goes when this returns, the shape does not: the current
    // snapshot (or the entry's next owner) still holds it.
    return providerEditSnapshot()->geometryEdits.value(row).get();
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

void GisLayerGdalVector::commitProviderEdits(GdalVectorDatasetEdits edits, bool attributesChanged)
{
    replaceProviderEdits(std::move(edits));
    // Cached columns hold the file's values, which an attribute edit or a
    // deletion now hides; a new geometry leaves every value where it was.
    if (attributesChanged)
        clearAttributeValueCache();
    markContentDirty();
}

bool GisLayerGdalVector::applyProviderFeatureAttributesEdit(
    int featureId, const GisAttributes& attributes, bool* hadPreviousEdit, GisAttributes* previousAttributes)
{
    const int row = editableRow(featureId);
    if (row < 0 || attributes.isEmpty())
        return false;
    GdalVectorDatasetEdits edits = *providerEditSnapshot();
    if (edits.deletedRows.contains(row))
        return false;
    recordFeatureKey(edits, row);
    reportPreviousEdit(edits.attributeEdits, row, hadPreviousEdit, previousAttributes);
    edits.attributeEdits.insert(row, attributes);
    commitProviderEdits(std::move(edits), true);
    return true;
}

bool GisLayerGdalVector::restoreProviderFeatureAttributesEdit(
    int featureId, bool hadPreviousEdit, const GisAttributes& previousAttributes)
{
    const int row = editableRow(featureId);
    if (row < 0)
        return false;
    GdalVectorDatasetEdits edits = *providerEditSnapshot();
    if (edits.deletedRows.contains(row))
        return false;
    restorePreviousEdit(edits.attributeEdits, row, hadPreviousEdit, previousAttributes);
    commitProviderEdits(std::move(edits), true);
    return true;
}

bool GisLayerGdalVector::applyProviderFeatureDeleteEdit(int featureId, bool* hadAttributeEdit,
    GisAttributes* previousAttributes, bool* hadGeometryEdit,
    std::shared_ptr<const GisShape>* previousGeometry)
{
    const int row = editableRow(featureId);
    if (row < 0)
        return false;
    GdalVectorDatasetEdits edits = *providerEditSnapshot();
    if (edits.deletedRows.contains(row))
        return false;
    recordFeatureKey(edits, row);
    reportPreviousEdit(edits.attributeEdits, row, hadAttributeEdit, previousAttributes);
    reportPreviousEdit(edits.geometryEdits, row, hadGeometryEdit, previousGeometry);
    edits.attributeEdits.remove(row);
    edits.geometryEdits.remove(row);
    edits.deletedRows.insert(row);
    commitProviderEdits(std::move(edits), true);
    return true;
}

bool GisLayerGdalVector::restoreProviderFeatureDeleteEdit(int featureId, bool hadAttributeEdit,
    const GisAttributes& previousAttributes, bool hadGeometryEdit,
    std::shared_ptr<const GisShape> previousGeometry)
{
    const int row = editableRow(featureId);
    if (row < 0)
        return false;
    GdalVectorDatasetEdits edits = *providerEditSnapshot();
    edits.deletedRows.remove(row);
    restorePreviousEdit(edits.attributeEdits, row, hadAttributeEdit, previousAttributes);
    restorePreviousEdit(edits.geometryEdits, row, hadGeometryEdit, std::move(previousGeometry));
    commitProviderEdits(std::move(edits), true);
    return true;
}

bool GisLayerGdalVector::applyProviderFeatureGeometryEdit(int featureId, std::unique_ptr<GisShape> shape,
    bool* hadPreviousEdit, std::shared_ptr<const GisShape>* previousGeometry)
{
    const int row = editableRow(featureId);
    if (row < 0 || !shape)
        return false;
    GdalVectorDatasetEdits edits = *providerEditSnapshot();
    if (edits.deletedRows.contains(row))
        return false;
    recordFeatureKey(edits, row);
    reportPreviousEdit(edits.geometryEdits, row, hadPreviousEdit, previousGeometry);
    edits.geometryEdits.insert(row, std::shared_ptr<const GisShape>(std::move(shape)));
    commitProviderEdits(std::move(edits), false);
    return true;
}

bool GisLayerGdalVector::restoreProviderFeatureGeometryEdit(
    int featureId, bool hadPreviousEdit, std::shared_ptr<const GisShape> previousGeometry)
{
    const int row = editableRow(featureId);
    if (row < 0)
        return false;
    GdalVectorDatasetEdits edits = *providerEditSnapshot();
    if (edits.deletedRows.contains(row))
        return false;
    restorePreviousEdit(edits.geometryEdits, row, hadPreviousEdit, std::move(previousGeometry));
    commitProviderEdits(std::move(edits), false);
    return true;
}

void GisLayerGdalVector::recordFeatureKey(GdalVectorDatasetEdits& edits, int row)
{
    if (!m_keepsFeatureIds || row < 0 || edits.featureKeys.contains(row))
        return;
    const auto wanted = static_cast<std::size_t>(row);
    if (wanted >= m_featureKeysByRow.size() && !m_featureKeysComplete) {
        // The rows up to this one are read once and kept, so edits of rows
        // read before cost a lookup; only while the file is the one the layer
        // read, as the rows the edits name are that file's.
        if (datasetFileState() != m_readFileState)
            return;
        GDALDatasetUniquePtr dataset = openGdalVectorDataset(path());
        if (!dataset)
            return;
        // Read on to twice the rows kept (at least a few thousand), so that
        // edits made row after row cost one scan in all, not one each.
        const std::size_t target
            = std::max({ wanted + 1, 2 * m_featureKeysByRow.size(), static_cast<std::size_t>(4096) });
        std::vector<std::pair<int, qint64>> keys;
        keys.reserve(std::min(target, static_cast<std::size_t>(1) << 20));
        GdalVectorRowScan scan(*dataset, m_sourceLayerIndex, [](int, OGRLayer& layer) {
            // The ids and the geometry (which decides what takes a row) are
            // all the scan needs.
            CPLStringList ignored;
            const OGRFeatureDefn* definition = layer.GetLayerDefn();
            for (int i = 0; definition != nullptr && i < definition->GetFieldCount(); ++i)
                ignored.AddString(definition->GetFieldDefn(i)->GetNameRef());
            ignored.AddString("OGR_STYLE");
            layer.SetIgnoredFields(const_cast<const char**>(ignored.List()));
        });
        bool complete = true;
        while (scan.next()) {
            keys.emplace_back(scan.layerIndex(), static_cast<qint64>(scan.feature()->GetFID()));
            if (keys.size() >= target) {
                complete = false;
                break;
            }
        }
        dataset.reset();
        if (datasetFileState() != m_readFileState)
            return;
        m_featureKeysByRow = std::move(keys);
        m_featureKeysComplete = complete;
    }
    if (wanted < m_featureKeysByRow.size())
        edits.featureKeys.insert(row, m_featureKeysByRow[wanted]);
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
    return m_pendingEdits;
}

void GisLayerGdalVector::replaceProviderEdits(GdalVectorDatasetEdits edits)
{
    std::shared_ptr<const GdalVectorDatasetEdits> replacement
        = edits.isEmpty() ? noEdits() : std::make_shared<const GdalVectorDatasetEdits>(std::move(edits));
    {
        QMutexLocker locker(&m_pendingEditsMutex);
        m_pendingEdits.swap(replacement);
    }
    // The old snapshot goes here, outside the lock, unless a reader still
    // holds it.
}

} // namespace Quillmere::Formats::Common::Gdal
