#pragma once

#include "core/shapes/GisShape.h"
#include "viewer/QuillmereViewerExport.h"

#include <QCache>
#include <QString>
#include <QVariant>
#include <QtGlobal>

#include <mutex>
#include <utility>
#include <vector>

namespace Quillmere::Viewer::FeatureSources {

// What the threads reading one feature source have learnt of its attributes:
// whole attribute hashes per record and single values per record and field,
// each in a least-recently-used cache with cost 1 per entry. Absent and null
// values are kept too (as invalid QVariants), so a question that found
// nothing is not sent to GDAL again.
//
// A value is keyed by the record and the field name trimmed and case-folded,
// so Name, " NAME " and name share one entry of a record.
//
// Threads: every operation takes the one mutex for its own duration only;
// nobody calls GDAL while holding it.
class QUILLMERE_VIEWER_EXPORT GisAttributeCache
{
public:
    static constexpr qsizetype kMaxRecords = 50000;
    static constexpr qsizetype kMaxValues = 250000;

    // Lookups answered and lookups that found nothing, per cache.
    struct Counters
    {
        qint64 recordHits = 0;
        qint64 recordMisses = 0;
        qint64 valueHits = 0;
        qint64 valueMisses = 0;
        qsizetype records = 0;
        qsizetype values = 0;
    };

    GisAttributeCache();
    GisAttributeCache(const GisAttributeCache&) = delete;
    GisAttributeCache& operator=(const GisAttributeCache&) = delete;

    // The key of a value: the record in decimal, U+001F, the folded name.
    static QString valueKey(int record, const QString& fieldName);
    // The name as it appears in a key: trimmed, case-folded.
    static QString foldedFieldName(const QString& fieldName);

    // On a hit marks the entry most recently used and copies it out.
    bool cachedAttributes(int record, Core::Shapes::GisAttributes& out) const;
    // Keeps a copy for a record >= 0, replacing an older one.
    void cacheAttributes(int record, const Core::Shapes::GisAttributes& attributes);
    bool cachedValue(int record, const QString& fieldName, QVariant& out) const;
    // Keeps a copy (an invalid one too) for a record >= 0 and a name that is
    // not blank.
    void cacheValue(int record, const QString& fieldName, const QVariant& value);
    // cacheValue for many records of one field under one lock; the name is
    // already folded (foldedFieldName).
    void cacheValues(const QString& foldedName, const std::vector<std::pair<int, QVariant>>& values);
    bool containsValue(int record, const QString& foldedName) const;

    Counters counters() const;
    // Drops every entry; the maxima and the counters stay.
    void clear();

private:
    mutable std::mutex m_mutex;
    mutable QCache<int, Core::Shapes::GisAttributes> m_records;
    mutable QCache<QString, QVariant> m_values;
    mutable qint64 m_recordHits = 0;
    mutable qint64 m_recordMisses = 0;
    mutable qint64 m_valueHits = 0;
    mutable qint64 m_valueMisses = 0;
};

} // namespace Quillmere::Viewer::FeatureSources
