// Attribute reading of GdalShapefileFeatureSource: whole records, single
// values and the one-pass prefetch, all through the source's attribute cache.

#include "viewer/feature_sources/GdalAttributePrefetch.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <map>
#include <utility>
#include <vector>

namespace Quillmere::Viewer::FeatureSources {

using Core::Shapes::GisAttributes;

namespace {

bool isFidPseudoField(const QString& trimmedName)
{
    return trimmedName.compare(QLatin1String("ogr_fid"), Qt::CaseInsensitive) == 0;
}

} // namespace

GisAttributes GdalShapefileFeatureSource::attributes(int record) const
{
    if (!opened || record < 0)
        return {};
    GisAttributes result;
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
    feature.reset();
    lease.release();
    attributeCache.cacheAttributes(record, result);
    return result;
}

QVariant GdalShapefileFeatureSource::attributeValue(int record, const QString& fieldName) const
{
    const QString name = fieldName.trimmed();
    if (!opened || record < 0 || name.isEmpty())
        return {};
    if (isFidPseudoField(name)) {
        if (!usesLocatorTable)
            return static_cast<qint64>(record);
        return record < locators.size() ? QVariant(static_cast<qint64>(locators[record].fid)) : QVariant();
    }
    QVariant value;
    if (attributeCache.cachedValue(record, name, value))
        return value;

    GisAttributes recordAttributes;
    if (attributeCache.cachedAttributes(record, recordAttributes)) {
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
        attributeCache.cacheValue(record, name, value);
        return value;
    }

    GdalDatasetPool::Lease lease = datasetForCurrentThread();
    OGRFeatureUniquePtr feature = featureForRecord(lease, record, nullptr, true);
    if (!feature)
        return {};
    const OGRFeatureDefn* definition = feature->GetDefnRef();
    const int index = definition != nullptr ? definition->GetFieldIndex(name.toUtf8().constData()) : -1;
    if (index >= 0)
        value = GdalAttributePrefetch::variantFromFeatureField(feature.get(), index);
    feature.reset();
    lease.release();
    attributeCache.cacheValue(record, name, value);
    return value;
}

void GdalShapefileFeatureSource::prefetchAttributeValues(const QList<int>& records, const QString& fieldName) const
{
    const QString name = fieldName.trimmed();
    if (!opened || records.isEmpty() || name.isEmpty() || isFidPseudoField(name) || !usesLocatorTable)
        return;
    const QString folded = GisAttributeCache::foldedFieldName(name);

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
        OGRLayer* layer = layerIndex >= 0 && layerIndex < dataset->GetLayerCount() ? dataset->GetLayer(layerIndex)
                                                                                     : nullptr;
        if (layer == nullptr)
            continue;
        reader.readFields(*layer, true);
        const OGRFeatureDefn* definition = layer->GetLayerDefn();
        const int index = definition != nullptr ? GdalAttributePrefetch::fieldIndexForName(*definition, name) : -1;
        if (index < 0) {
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

} // namespace Quillmere::Viewer::FeatureSources
