#pragma once

#include "core/shapes/GisShape.h"
#include "viewer/QuillmereViewerExport.h"

#include <QCache>
#include <QHash>
#include <QString>
#include <QList>
#include <QStringList>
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
// so Name, " NAME " and name share one entry of a record. Values read ahead
// for many records and fields at once are kept apart, as blocks of rows
// (cacheRows), with no key of their own per value: a pass over a large layer
// reads ahead a quarter of a million values at a time.
//
// Threads: every operation takes the one mutex for its own duration only;
// nobody calls GDAL while holding it.
class QUILLMERE_VIEWER_EXPORT GisAttributeCache
{
public:
    static constexpr qsizetype kMaxRecords = 50000;
    static constexpr qsizetype kMaxValues = 250000;
    static constexpr qsizetype kMaxRowValues = 250000;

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
    // The values of several fields of a record under one lock, names
    // already folded: true, with `out` in the order of the names, only when
    // every one is cached; counted as that many hits, or as one miss.
    bool cachedValues(int record, const QStringList& foldedNames, QList<QVariant>& out) const;
    // Keeps a copy (an invalid one too) for a record >= 0 and a name that is
    // not blank.
    void cacheValue(int record, const QString& fieldName, const QVariant& value);
    // cacheValue for many records of one field under one lock; the name is
    // already folded (foldedFieldName). The values are moved into the cache:
    // the list keeps its entries, moved from.
    void cacheValues(const QString& foldedName, std::vector<std::pair<int, QVariant>>& values);
    bool containsValue(int record, const QString& foldedName) const;
    // Keeps the values of several fields for many records as one block of
    // rows: `records` ascending and unique, `values` record by record, each
    // row in the order of `foldedNames`. Blocks are searched by record
    // without a key per value, and are dropped oldest first once together
    // they hold more than kMaxRowValues values. A block that does not fit on
    // its own is not kept.
    void cacheRows(const QStringList& foldedNames, std::vector<int> records, std::vector<QVariant> values);
    // Of the records, those no block of rows of exactly these names holds,
    // in their order, under one lock.
    std::vector<qint64> recordsWithoutRow(const QList<int>& records, const QStringList& foldedNames) const;
    // Room for this many more values (up to the maximum) in one step, before
    // a batch of them is stored.
    void reserveValues(qsizetype count);

    Counters counters() const;
    // Drops every entry; the maxima and the counters stay.
    void clear();

private:
    // A value's key: the record and the folded name. It stands for the text
    // key (valueKey) one to one, without a text made per value.
    struct ValueKey
    {
        int record = -1;
        QString name;
        friend bool operator==(const ValueKey& a, const ValueKey& b)
        {
            return a.record == b.record && a.name == b.name;
        }
        friend size_t qHash(const ValueKey& key, size_t seed = 0)
        {
            return qHashMulti(seed, key.record, key.name);
        }
    };
    // One value in the least-recently-used order, linked by slot numbers.
    struct ValueSlot
    {
        ValueKey key;
        QVariant value;
        qint32 newer = -1;
        qint32 older = -1;
    };

    struct RowBlock
    {
        QStringList names;
        std::vector<int> records;
        std::vector<QVariant> values;
    };
    // Under the lock: the record's row in the newest block of exactly these
    // names, or null.
    const QVariant* findRow(int record, const QStringList& names) const;
    // Under the lock: the record's value of the name in the newest block
    // that has both, or null.
    const QVariant* findRowValue(int record, const QString& foldedName) const;

    // Under the lock: the slot of a key, or -1.
    qint32 findValue(const ValueKey& key) const;
    // Under the lock: the slot becomes the most recently used.
    void touchValue(qint32 slot) const;
    void unlinkValue(qint32 slot) const;
    // Under the lock: a slot that is in no order becomes the newest.
    void linkNewest(qint32 slot) const;
    // Under the lock: inserts or replaces, evicting the least recently used
    // value when the cache is full.
    void storeValue(ValueKey key, QVariant value);

    mutable std::mutex m_mutex;
    mutable QCache<int, Core::Shapes::GisAttributes> m_records;
    // The value cache: the slots (at most kMaxValues, reused once full), the
    // slot of each key plus one, and the ends of the order. Values live in their slots:
    // a prefetch stores a quarter of a million of them at a time, and one
    // allocation for each, with a text key each, cost more than reading them.
    mutable std::vector<ValueSlot> m_valueSlots;
    QHash<ValueKey, qint32> m_valueIndex;
    // Newest last.
    std::vector<RowBlock> m_rowBlocks;
    qsizetype m_rowValues = 0;
    mutable qint32 m_newest = -1;
    mutable qint32 m_oldest = -1;
    mutable qint64 m_recordHits = 0;
    mutable qint64 m_recordMisses = 0;
    mutable qint64 m_valueHits = 0;
    mutable qint64 m_valueMisses = 0;
};

} // namespace Quillmere::Viewer::FeatureSources
