#include "viewer/feature_sources/GisAttributeCache.h"

namespace Quillmere::Viewer::FeatureSources {

namespace {

QString keyFor(int record, const QString& foldedName)
{
    QString key = QString::number(record);
    key.reserve(key.size() + 1 + foldedName.size());
    key += QChar(0x1F);
    key += foldedName;
    return key;
}

} // namespace

GisAttributeCache::GisAttributeCache()
    : m_records(kMaxRecords)
    , m_values(kMaxValues)
{
}

QString GisAttributeCache::foldedFieldName(const QString& fieldName)
{
    return fieldName.trimmed().toCaseFolded();
}

QString GisAttributeCache::valueKey(int record, const QString& fieldName)
{
    return keyFor(record, foldedFieldName(fieldName));
}

bool GisAttributeCache::cachedAttributes(int record, Core::Shapes::GisAttributes& out) const
{
    std::lock_guard lock(m_mutex);
    if (const Core::Shapes::GisAttributes* found = m_records.object(record)) {
        ++m_recordHits;
        out = *found;
        return true;
    }
    ++m_recordMisses;
    return false;
}

void GisAttributeCache::cacheAttributes(int record, const Core::Shapes::GisAttributes& attributes)
{
    if (record < 0)
        return;
    auto copy = new Core::Shapes::GisAttributes(attributes);
    std::lock_guard lock(m_mutex);
    m_records.insert(record, copy, 1);
}

bool GisAttributeCache::cachedValue(int record, const QString& fieldName, QVariant& out) const
{
    const QString key = valueKey(record, fieldName);
    std::lock_guard lock(m_mutex);
    if (const QVariant* found = m_values.object(key)) {
        ++m_valueHits;
        out = *found;
        return true;
    }
    ++m_valueMisses;
    return false;
}

void GisAttributeCache::cacheValue(int record, const QString& fieldName, const QVariant& value)
{
    const QString folded = foldedFieldName(fieldName);
    if (record < 0 || folded.isEmpty())
        return;
    const QString key = keyFor(record, folded);
    auto copy = new QVariant(value);
    std::lock_guard lock(m_mutex);
    m_values.insert(key, copy, 1);
}

void GisAttributeCache::cacheValues(
    const QString& foldedName, const std::vector<std::pair<int, QVariant>>& values)
{
    if (foldedName.isEmpty() || values.empty())
        return;
    // Keys and copies are made before the lock is taken, so readers wait only
    // for the insertions.
    std::vector<std::pair<QString, QVariant*>> prepared;
    prepared.reserve(values.size());
    for (const auto& [record, value] : values) {
        if (record >= 0)
            prepared.emplace_back(keyFor(record, foldedName), new QVariant(value));
    }
    std::lock_guard lock(m_mutex);
    for (auto& [key, copy] : prepared)
        m_values.insert(key, copy, 1);
}

bool GisAttributeCache::containsValue(int record, const QString& foldedName) const
{
    const QString key = keyFor(record, foldedName);
    std::lock_guard lock(m_mutex);
    return m_values.contains(key);
}

GisAttributeCache::Counters GisAttributeCache::counters() const
{
    std::lock_guard lock(m_mutex);
    Counters counters;
    counters.recordHits = m_recordHits;
    counters.recordMisses = m_recordMisses;
    counters.valueHits = m_valueHits;
    counters.valueMisses = m_valueMisses;
    counters.records = m_records.size();
    counters.values = m_values.size();
    return counters;
}

void GisAttributeCache::clear()
{
    std::lock_guard lock(m_mutex);
    m_records.clear();
    m_values.clear();
}

} // namespace Quillmere::Viewer::FeatureSources
