#include "viewer/feature_sources/GdalAttributePrefetch.h"
#include "viewer/feature_sources/GdalFeatureReader.h"

#include <cpl_error.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <string>
#include <utility>

namespace Quillmere::Viewer::FeatureSources {

namespace {

// Restricts what the layer decodes to the kept fields while a pass runs (no
// geometry, no other attribute), and gives every field back afterwards, also
// when the pass ends early.
class IgnoredFieldsScope
{
public:
    IgnoredFieldsScope(OGRLayer& layer, const std::vector<int>& keptFields)
        : m_layer(layer)
    {
        const OGRFeatureDefn* definition = m_layer.GetLayerDefn();
        if (definition == nullptr)
            return;
        std::vector<const char*> names;
        for (int i = 0; i < definition->GetFieldCount(); ++i) {
            if (std::find(keptFields.begin(), keptFields.end(), i) == keptFields.end())
                names.push_back(definition->GetFieldDefn(i)->GetNameRef());
        }
        names.push_back("OGR_GEOMETRY");
        names.push_back("OGR_STYLE");
        names.push_back(nullptr);
        m_active = m_layer.SetIgnoredFields(names.data()) == OGRERR_NONE;
    }
    ~IgnoredFieldsScope()
    {
        if (m_active)
            m_layer.SetIgnoredFields(nullptr);
    }
    IgnoredFieldsScope(const IgnoredFieldsScope&) = delete;
    IgnoredFieldsScope& operator=(const IgnoredFieldsScope&) = delete;

private:
    OGRLayer& m_layer;
    bool m_active = false;
};

// Collects values and hands them to the cache a batch at a time. Of more
// values than the cache holds, the first ones would only be evicted by the
// later ones of the same pass: they are left out from the start, which
// leaves the cache exactly as inserting all of them would.
class CacheBatch
{
public:
    CacheBatch(GisAttributeCache& cache, const QString& foldedName, std::size_t total)
        : m_cache(cache)
        , m_foldedName(foldedName)
        , m_skip(total > std::size_t(GisAttributeCache::kMaxValues) ? total - std::size_t(GisAttributeCache::kMaxValues)
                                                                   : 0)
    {
        m_values.reserve(GdalAttributePrefetch::kCacheBatch);
        m_cache.reserveValues(qsizetype(total - m_skip));
    }
    ~CacheBatch() { flush(); }
    CacheBatch(const CacheBatch&) = delete;
    CacheBatch& operator=(const CacheBatch&) = delete;

    // Whether the next value is kept; a value that is not is counted as
    // added without being made.
    bool wantsNext()
    {
        if (m_skip == 0)
            return true;
        --m_skip;
        return false;
    }
    void add(int record, const QVariant& value)
    {
        m_values.emplace_back(record, value);
        if (m_values.size() >= static_cast<std::size_t>(GdalAttributePrefetch::kCacheBatch))
            flush();
    }
    void flush()
    {
        m_cache.cacheValues(m_foldedName, m_values);
        m_values.clear();
    }

private:
    GisAttributeCache& m_cache;
    const QString& m_foldedName;
    std::size_t m_skip = 0;
    std::vector<std::pair<int, QVariant>> m_values;
};

} // namespace

QVariant GdalAttributePrefetch::variantFromFeatureField(const OGRFeature* feature, int fieldIndex)
{
    if (feature == nullptr || fieldIndex < 0 || fieldIndex >= feature->GetFieldCount()
        || !feature->IsFieldSetAndNotNull(fieldIndex))
        return {};
    const OGRFieldDefn* definition = feature->GetFieldDefnRef(fieldIndex);
    if (definition == nullptr)
        return {};
    switch (definition->GetType()) {
    case OFTReal:
        return feature->GetFieldAsDouble(fieldIndex);
    case OFTInteger64:
        return static_cast<qint64>(feature->GetFieldAsInteger64(fieldIndex));
    case OFTInteger:
        return feature->GetFieldAsInteger(fieldIndex);
    default:
        return QString::fromUtf8(feature->GetFieldAsString(fieldIndex));
    }
}

int GdalAttributePrefetch::fieldIndexForName(const OGRFeatureDefn& definition, const QString& fieldName)
{
    const int index = definition.GetFieldIndex(fieldName.toUtf8().constData());
    if (index >= 0)
        return index;
    for (int i = 0; i < definition.GetFieldCount(); ++i) {
        const OGRFieldDefn* field = definition.GetFieldDefn(i);
        if (field != nullptr
            && QString::fromUtf8(field->GetNameRef()).compare(fieldName, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

qint64 GdalAttributePrefetch::readLayer(OGRLayer& layer, int fieldIndex, std::vector<PendingAttribute>& items,
    GisAttributeCache& cache, const QString& foldedName)
{
    const auto before = [](const PendingAttribute& a, const PendingAttribute& b) {
        return a.sequence != b.sequence ? a.sequence < b.sequence : a.record < b.record;
    };
    // Lists often come in order already, or in reverse (drawing from the top
    // of a stack): those need one look instead of a sort.
    const auto after = [&](const PendingAttribute& a, const PendingAttribute& b) { return before(b, a); };
    if (std::is_sorted(items.begin(), items.end(), after))
        std::reverse(items.begin(), items.end());
    else if (!std::is_sorted(items.begin(), items.end(), before))
        std::sort(items.begin(), items.end(), before);

    CacheBatch batch(cache, foldedName, items.size());
    // Items served by a fetch by FID once the pass is over: the read position
    // stays untouched while the pass runs, whatever a driver's fetch does.
    std::vector<std::size_t> byFid;
    qint64 read = 0;
    {
        IgnoredFieldsScope scope(layer, { fieldIndex });
        layer.SetSpatialFilter(nullptr);
        layer.ResetReading();
        std::size_t k = 0;
        int sequence = 0;
        while (k < items.size()) {
            OGRFeatureUniquePtr feature(layer.GetNextFeature());
            if (!feature) {
                for (; k < items.size(); ++k)
                    byFid.push_back(k);
                break;
            }
            ++read;
            for (; k < items.size() && items[k].sequence < sequence; ++k) {
                if (batch.wantsNext())
                    batch.add(items[k].record, QVariant());
            }
            if (k < items.size() && items[k].sequence == sequence) {
                const GIntBig fid = feature->GetFID();
                QVariant value;
                bool converted = false;
                for (; k < items.size() && items[k].sequence == sequence; ++k) {
                    if (items[k].fid != fid) {
                        byFid.push_back(k);
                    } else if (batch.wantsNext()) {
                        if (!converted) {
                            value = variantFromFeatureField(feature.get(), fieldIndex);
                            converted = true;
                        }
                        batch.add(items[k].record, value);
                    }
                }
            }
            ++sequence;
        }
        // A FID that is no longer in the file is an expected miss, not an
        // error to print.
        CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
        for (const std::size_t index : byFid) {
            if (!batch.wantsNext())
                continue;
            const PendingAttribute& item = items[index];
            QVariant value;
            if (item.fid >= 0) {
                OGRFeatureUniquePtr feature(layer.GetFeature(item.fid));
                if (feature && feature->GetFID() == item.fid)
                    value = variantFromFeatureField(feature.get(), fieldIndex);
            }
            batch.add(item.record, value);
        }
    }
    batch.flush();
    layer.ResetReading();
    return read;
}

qint64 GdalAttributePrefetch::readByFid(OGRLayer& layer, const std::vector<int>& fieldIndexes,
    const std::vector<qint64>& fids, bool rangeStatements, std::vector<QVariant>& values)
{
    const std::size_t fieldCount = fieldIndexes.size();
    values.assign(fids.size() * fieldCount, QVariant());
    if (fids.empty() || fieldCount == 0)
        return 0;
    const auto keep = [&](std::size_t k, const OGRFeature* feature) {
        for (std::size_t f = 0; f < fieldCount; ++f)
            values[k * fieldCount + f] = variantFromFeatureField(feature, fieldIndexes[f]);
    };

    // A FID that is no longer in the file is an expected miss, not an error
    // to print.
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    std::vector<std::size_t> byFid;
    qint64 read = 0;
    {
        IgnoredFieldsScope scope(layer, fieldIndexes);
        layer.SetSpatialFilter(nullptr);
        const char* fidColumn = layer.GetFIDColumn();
        if (rangeStatements && fidColumn != nullptr && *fidColumn != '\0') {
            const std::string column = GdalFeatureReader::quotedIdentifier(fidColumn);
            std::size_t first = 0;
            while (first < fids.size()) {
                // A run of nearby FIDs is read through one statement; its span
                // stays within a few times its count, so rows read in between
                // cost less than a statement each would.
                std::size_t last = first;
                while (last + 1 < fids.size()
                    && fids[last + 1] - fids[first] + 1 <= 4 * qint64(last + 2 - first) + 64)
                    ++last;
                const std::string filter = column + " >= " + std::to_string(fids[first]) + " AND " + column
                    + " <= " + std::to_string(fids[last]);
                if (layer.SetAttributeFilter(filter.c_str()) != OGRERR_NONE) {
                    for (std::size_t k = first; k <= last; ++k)
                        byFid.push_back(k);
                    first = last + 1;
                    continue;
                }
                layer.ResetReading();
                std::size_t k = first;
                for (;;) {
                    OGRFeatureUniquePtr feature(layer.GetNextFeature());
                    if (!feature)
                        break;
                    ++read;
                    const GIntBig fid = feature->GetFID();
                    // Rows come in FID order; one that does not is left to
                    // the fetch by FID below.
                    while (k <= last && fids[k] < fid)
                        byFid.push_back(k++);
                    if (k <= last && fids[k] == fid)
                        keep(k++, feature.get());
                    if (k > last)
                        break;
                }
                for (; k <= last; ++k)
                    byFid.push_back(k);
                first = last + 1;
            }
            layer.SetAttributeFilter(nullptr);
        } else {
            for (std::size_t k = 0; k < fids.size(); ++k)
                byFid.push_back(k);
        }
        for (const std::size_t k : byFid) {
            OGRFeatureUniquePtr feature(layer.GetFeature(fids[k]));
            keep(k, feature && feature->GetFID() == fids[k] ? feature.get() : nullptr);
        }
    }
    layer.ResetReading();
    return read;
}

} // namespace Quillmere::Viewer::FeatureSources
