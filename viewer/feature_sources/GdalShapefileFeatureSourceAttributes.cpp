// Attribute reading of GdalShapefileFeatureSource: whole records, single
// values and the one-pass prefetch, all through the source's attribute cache.

#include "viewer/feature_sources/GdalAttributePrefetch.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace Quillmere::Viewer::FeatureSources {

using Core::Shapes::GisAttributes;

namespace {

// Expects a name that is already trimmed, since it compares the whole string. Case is ignored, so
// "OGR_FID" and "ogr_fid" both match.
bool isFidPseudoField(const QString& trimmedName)
{
    return trimmedName.compare(QLatin1String("ogr_fid"), Qt::CaseInsensitive) == 0;
}

} // namespace

GisAttributes GdalShapefileFeatureSource::attributes(int record) const
{
    // A closed source, a negative record and a feature that cannot be read all give an empty map,
    // so callers cannot tell these apart from a record without fields.
    if (!opened || record < 0)
        return {};
    GisAttributes result;
    // The cache is asked before a dataset is leased, so a record that is already cached costs no
    // file access.
    if (attributeCache.cachedAttributes(record, result))
        return result;
    GdalDatasetPool::Lease lease = datasetForCurrentThread();
    OGRFeatureUniquePtr feature = featureForRecord(lease, record, nullptr, true);
    if (!feature)
        return {};
    const OGRFeatureDefn* definition = feature->GetDefnRef();
    for (int i = 0; definition != nullptr && i < definition->GetFieldCount(); ++i) {
        const OGRFieldDefn* field = definition->GetFieldDefn(i);
        if (field != nullptr)
            result.insert(QString::fromUtf8(field->GetNameRef()),
                GdalAttributePrefetch::variantFromFeatureField(feature.get(), i));
    }
    // The feature goes first, while the lease still holds the dataset it was read from. The cache
    // is then filled without keeping the dataset leased.
    feature.reset();
    lease.release();
    attributeCache.cacheAttributes(record, result);
    return result;
}

// Tries the cheapest source first: the record's FID, then the single value cache, then a cached
// whole record, and only then a feature read. An invalid QVariant stands for an absent field as
// well as for a failed read.
QVariant GdalShapefileFeatureSource::attributeValue(int record, const QString& fieldName) const
{
    const QString name = fieldName.trimmed();
    if (!opened || record < 0 || name.isEmpty())
        return {};
    if (isFidPseudoField(name)) {
        // The FID is no field of the layer, so it never goes through the attribute cache. Without
        // a locator table it is worked out from the record, and OGRNullFID becomes an invalid
        // value; with one it is read from the locator, after a check against the table's end.
        if (!usesLocatorTable) {
            const qint64 fid = fidOfRecord(record);
            return fid != OGRNullFID ? QVariant(fid) : QVariant();
        }
        return record < locators.size() ? QVariant(static_cast<qint64>(locators[record].fid)) : QVariant();
    }
    QVariant value;
    if (attributeCache.cachedValue(record, name, value))
        return value;

    GisAttributes recordAttributes;
    if (attributeCache.cachedAttributes(record, recordAttributes)) {
        // The exact spelling is a direct lookup. Only when it fails are the keys scanned without
        // regard to case, so a request for "name" still finds "NAME", and the first such key wins.
        auto found = recordAttributes.constFind(name);
        if (found == recordAttributes.constEnd()) {
            for (auto it = recordAttributes.constBegin(); it != recordAttributes.constEnd(); ++it) {
                if (it.key().compare(name, Qt::CaseInsensitive) == 0) {
                    found = it;
                    break;
                }
            }
        }
        if (found != recordAttributes.constEnd())
            value = found.value();
        // Stored even when no key matched, so the next request for this absent field is answered
        // by the single value cache without another scan.
        attributeCache.cacheValue(record, name, value);
        return value;
    }

    GdalDatasetPool::Lease lease = datasetForCurrentThread();
    OGRFeatureUniquePtr feature = featureForRecord(lease, record, nullptr, true);
    // A failed read leaves before anything is cached, so a later call tries the file again.
    if (!feature)
        return {};
    const OGRFeatureDefn* definition = feature->GetDefnRef();
    // An index of -1 means the layer has no such field. The value then stays invalid and is cached
    // like that below.
    const int index = definition != nullptr ? definition->GetFieldIndex(name.toUtf8().constData()) : -1;
    if (index >= 0)
        value = GdalAttributePrefetch::variantFromFeatureField(feature.get(), index);
    feature.reset();
    lease.release();
    attributeCache.cacheValue(record, name, value);
    return value;
}

// Serves sources with a locator table, reading one field for many records in a pass over each
// layer involved. It returns nothing: the results go to the cache, where attributeValue finds
// them.
void GdalShapefileFeatureSource::prefetchAttributeValues(
    const QList<int>& records, const QString& fieldName) const
{
    const QString name = fieldName.trimmed();
    if (!opened || records.isEmpty() || name.isEmpty() || isFidPseudoField(name) || !usesLocatorTable)
        return;
    const QString folded = GisAttributeCache::foldedFieldName(name);

    // Groups the wanted records by layer, so each layer is visited once and in ascending order.
    // Records 5, 9 and 2 in layers 1, 0 and 1 give group 0 with 9 and group 1 with 5 and 2.
    std::map<int, std::vector<GdalAttributePrefetch::PendingAttribute>> groups;
    for (const int record : records) {
        if (record < 0 || record >= locators.size() || attributeCache.containsValue(record, folded))
            continue;
        const FeatureLocator& locator = locators[record];
        groups[locator.layerIndex].push_back({ record, locator.sequence, locator.fid });
    }
    if (groups.empty())
        return;
    GdalDatasetPool::Lease lease = datasetForCurrentThread();
    GDALDataset* dataset = lease.dataset();
    if (dataset == nullptr)
        return;
    // The pass moves the read position behind the reader's back, and reads
    // fields, which the reader may have switched off for geometry reads.
    GdalFeatureReader& reader = *lease.reader();
    reader.forgetReadPosition();
    for (auto& [layerIndex, items] : groups) {
        OGRLayer* layer = layerIndex >= 0 && layerIndex < dataset->GetLayerCount()
            ? dataset->GetLayer(layerIndex)
            : nullptr;
        // The records of a layer that cannot be had stay uncached, so attributeValue will try them
        // one by one.
        if (layer == nullptr)
            continue;
        reader.readFields(*layer, true);
        const OGRFeatureDefn* definition = layer->GetLayerDefn();
        const int index
            = definition != nullptr ? GdalAttributePrefetch::fieldIndexForName(*definition, name) : -1;
        if (index < 0) {
            // The layer lacks the field, so an invalid value is cached for each of its records.
            // Without this, each later request would read a feature just to learn the same.
            std::vector<std::pair<int, QVariant>> absent;
            absent.reserve(items.size());
            for (const auto& item : items)
                absent.emplace_back(item.record, QVariant());
            attributeCache.cacheValues(folded, absent);
            continue;
        }
        GdalAttributePrefetch::readLayer(*layer, index, items, attributeCache, folded);
    }
    reader.forgetReadPosition();
}

GdalShapefileFeatureSource::FieldNames::FieldNames(const QStringList& fieldNames)
    : names(fieldNames)
{
    folded.reserve(names.size());
    for (const QString& name : names) {
        const QString trimmed = name.trimmed();
        // One blank or FID name clears the flag for the whole list, which sends attributeValues
        // down the path that asks name by name. The folded name is still appended, so both lists
        // keep matching positions.
        if (trimmed.isEmpty() || isFidPseudoField(trimmed))
            plain = false;
        folded.append(GisAttributeCache::foldedFieldName(trimmed));
    }
}

QList<QVariant> GdalShapefileFeatureSource::attributeValues(int record, const FieldNames& fields) const
{
    QList<QVariant> values;
    if (!opened || record < 0) {
        // The result has one entry per requested name even here, so callers can index it by field
        // position.
        values.resize(fields.names.size());
        return values;
    }
    if (fields.plain && attributeCache.cachedValues(record, fields.folded, values))
        return values;
    // Drops whatever the failed row lookup may have left, since the loop appends from the start.
    values.clear();
    values.reserve(fields.names.size());
    for (const QString& name : fields.names)
        values.append(attributeValue(record, name));
    return values;
}

int GdalShapefileFeatureSource::attributePrefetchRecords(int fieldCount)
{
    // Half the room for rows, so that other passes keep room for theirs.
    constexpr qsizetype kShare = GisAttributeCache::kMaxRowValues / 2;
    // The share is divided by the row width: a share of 1000 values and 3 fields would give 333
    // records. A count of 0 is taken as 1 to avoid dividing by zero, and the result stays between
    // 1 and 16384.
    return static_cast<int>(std::clamp<qsizetype>(kShare / std::max(fieldCount, 1), 1, 16384));
}

void GdalShapefileFeatureSource::prefetchAttributeValues(
    const QList<int>& records, const QStringList& fieldNames) const
{
    if (!opened || records.isEmpty())
        return;
    QStringList names;
    QStringList folded;
    for (const QString& fieldName : fieldNames) {
        const QString name = fieldName.trimmed();
        if (name.isEmpty() || isFidPseudoField(name))
            continue;
        const QString key = GisAttributeCache::foldedFieldName(name);
        // Names that fold to the same key are taken once, under their first spelling. names and
        // folded therefore stay parallel, and each key is one column of the cached rows.
        if (folded.contains(key))
            continue;
        names.append(name);
        folded.append(key);
    }
    if (names.isEmpty())
        return;
    if (usesLocatorTable) {
        for (const QString& name : std::as_const(names))
            prefetchAttributeValues(records, name);
        return;
    }

    // The records not in a block of these rows yet, ascending.
    std::vector<qint64> missing = attributeCache.recordsWithoutRow(records, folded);
    missing.erase(std::remove_if(missing.begin(), missing.end(), [](qint64 record) { return record < 0; }),
        missing.end());
    if (missing.empty())
        return;
    // The order matters twice: std::unique drops only neighbouring duplicates, and the cut to the
    // limit below keeps the lowest records. Missing records 7, 3, 7 become 3, 7.
    if (!std::is_sorted(missing.begin(), missing.end()))
        std::sort(missing.begin(), missing.end());
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    const std::size_t limit
        = std::size_t(attributePrefetchRecords(int(std::min<qsizetype>(folded.size(), 1 << 20))));
    if (missing.size() > limit)
        missing.resize(limit);

    GdalDatasetPool::Lease lease = datasetForCurrentThread();
    GDALDataset* dataset = lease.dataset();
    if (dataset == nullptr)
        return;
    const int layerIndex = std::max(sourceLayerIndex, 0);
    OGRLayer* layer = layerIndex < dataset->GetLayerCount() ? dataset->GetLayer(layerIndex) : nullptr;
    if (layer == nullptr)
        return;
    // Records are FIDs, or places in the map of a table's FIDs, whose FIDs
    // ascend with them.
    std::vector<qint64> fids;
    std::vector<int> rowRecords;
    fids.reserve(missing.size());
    rowRecords.reserve(missing.size());
    for (const qint64 record : missing) {
        const qint64 fid = fidOfRecord(int(record), dataset);
        // A record without a FID is left out of both vectors, so fids[k] always belongs to
        // rowRecords[k].
        if (fid == OGRNullFID)
            continue;
        fids.push_back(fid);
        rowRecords.push_back(int(record));
    }
    // The read moves the read position behind the reader's back, and reads
    // fields, which the reader may have switched off for geometry reads.
    GdalFeatureReader& reader = *lease.reader();
    reader.forgetReadPosition();
    reader.readFields(*layer, true);

    // Fields the layer does not have stay invalid for every record.
    const OGRFeatureDefn* definition = layer->GetLayerDefn();
    // present holds field indexes in the layer, columns the matching positions in names. If names
    // are A, B, C and the layer lacks B, columns is 0, 2.
    std::vector<int> present;
    std::vector<qsizetype> columns;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const int index
            = definition != nullptr ? GdalAttributePrefetch::fieldIndexForName(*definition, names.at(i)) : -1;
        if (index >= 0) {
            present.push_back(index);
            columns.push_back(i);
        }
    }
    std::vector<QVariant> read;
    if (!present.empty()) {
        const GDALDriver* driver = dataset->GetDriver();
        const bool rangeStatements = driver != nullptr
            && (EQUAL(driver->GetDescription(), "GPKG") || EQUAL(driver->GetDescription(), "SQLite"));
        GdalAttributePrefetch::readByFid(*layer, present, fids, rangeStatements, read);
    }
    reader.forgetReadPosition();
    lease.release();

    const std::size_t width = std::size_t(names.size());
    // Spreads the compact result, one value per present field, over rows as wide as names. With
    // three names and the second absent, row 1 takes read[1 * 2 + 1] into rows[1 * 3 + 2], while
    // rows[4] stays invalid.
    std::vector<QVariant> rows(fids.size() * width);
    for (std::size_t k = 0; k < fids.size(); ++k) {
        for (std::size_t c = 0; c < columns.size(); ++c)
            rows[k * width + std::size_t(columns[c])] = std::move(read[k * present.size() + c]);
    }
    attributeCache.cacheRows(folded, std::move(rowRecords), std::move(rows));
}

} // namespace Quillmere::Viewer::FeatureSources
