/*
 * Answers attribute lookups for one feature source from three stores behind a single mutex: whole
 * attribute hashes per record, single values per record and field, and blocks of rows read ahead.
 * Single values sit in a vector of slots, which a hash index finds by key and which slot numbers
 * chain from newest to oldest. Lookups by field name fold the name first, and a lookup of several
 * fields tries a whole row before the single slots. The private helpers take no lock themselves,
 * so their callers must hold it, and the pointers they return are good only while it is held.
 */
#include "viewer/feature_sources/GisAttributeCache.h"

#include <algorithm>

namespace Quillmere::Viewer::FeatureSources {

namespace {

// The record in decimal, U+001F, the folded name, written into one
// allocation: a prefetch makes a key for each of up to a quarter of a
// million values.
QString keyFor(int record, const QString& foldedName)
{
    // Ten digits and a minus sign are the most a 32-bit record needs, so 12 places are enough. The
    // unsigned negation below also holds for the lowest int, whose magnitude does not fit an int.
    char16_t digits[12];
    qsizetype count = 0;
    // Negative records never reach a key, but the text stays right for them.
    unsigned magnitude = record < 0 ? 0u - unsigned(record) : unsigned(record);
    // Digits come out lowest first: record 120 gives 0, 2, 1, and the loop further down writes
    // them back to front. Testing at the end makes record 0 give one digit.
    do {
        digits[count++] = char16_t(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (record < 0)
        digits[count++] = u'-';
    QString key(count + 1 + foldedName.size(), Qt::Uninitialized);
    QChar* out = key.data();
    for (qsizetype i = 0; i < count; ++i)
        out[i] = QChar(digits[count - 1 - i]);
    out[count] = QChar(0x1F);
    std::copy(foldedName.cbegin(), foldedName.cend(), out + count + 1);
    return key;
}

} // namespace

GisAttributeCache::GisAttributeCache()
    : m_records(kMaxRecords)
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
    // The pointer belongs to the QCache, and a later insert by another thread may delete its
    // object, so the copy is made before the lock is let go.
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
    // The copy is made before the lock, so other threads do not wait for it. The QCache owns it
    // from insert on and deletes any hash it replaces.
    auto copy = new Core::Shapes::GisAttributes(attributes);
    std::lock_guard lock(m_mutex);
    m_records.insert(record, copy, 1);
}

bool GisAttributeCache::cachedValue(int record, const QString& fieldName, QVariant& out) const
{
    const ValueKey key { record, foldedFieldName(fieldName) };
    std::lock_guard lock(m_mutex);
    // Single values come before the row blocks, so a value stored by cacheValue hides one for the
    // same record and field in a block. Only a hit in a slot changes the order of use; blocks go
    // by age alone.
    const qint32 slot = findValue(key);
    if (slot >= 0) {
        ++m_valueHits;
        touchValue(slot);
        out = m_valueSlots[std::size_t(slot)].value;
        return true;
    }
    if (const QVariant* value = findRowValue(record, key.name)) {
        ++m_valueHits;
        out = *value;
        return true;
    }
    ++m_valueMisses;
    return false;
}

const QVariant* GisAttributeCache::findRow(int record, const QStringList& names) const
{
    // Newest block first, so a row read again hides its older copy. front() and back() are valid
    // because cacheRows keeps no block without records.
    for (auto block = m_rowBlocks.rbegin(); block != m_rowBlocks.rend(); ++block) {
        // The block's span of records is the cheaper test.
        if (record < block->records.front() || record > block->records.back() || block->names != names)
            continue;
        // The binary search relies on the records being ascending. With records 4, 7, 9 and two
        // names, record 7 has index 1, so its row starts at value 2.
        const auto found = std::lower_bound(block->records.begin(), block->records.end(), record);
        if (found != block->records.end() && *found == record)
            return block->values.data() + (found - block->records.begin()) * block->names.size();
    }
    return nullptr;
}

const QVariant* GisAttributeCache::findRowValue(int record, const QString& foldedName) const
{
    for (auto block = m_rowBlocks.rbegin(); block != m_rowBlocks.rend(); ++block) {
        if (record < block->records.front() || record > block->records.back())
            continue;
        // Unlike findRow, this takes a block with any set of names as long as this one is among
        // them; a block without the name is passed over and the search goes on to older ones.
        const qsizetype column = block->names.indexOf(foldedName);
        if (column < 0)
            continue;
        const auto found = std::lower_bound(block->records.begin(), block->records.end(), record);
        if (found != block->records.end() && *found == record)
            return block->values.data() + (found - block->records.begin()) * block->names.size() + column;
    }
    return nullptr;
}

void GisAttributeCache::cacheRows(
    const QStringList& foldedNames, std::vector<int> records, std::vector<QVariant> values)
{
    const qsizetype count = qsizetype(values.size());
    // The value count must be exactly records times names, since the lookups compute positions
    // from it without a further check.
    if (foldedNames.isEmpty() || records.empty() || count != qsizetype(records.size()) * foldedNames.size()
        || count > kMaxRowValues)
        return;
    std::lock_guard lock(m_mutex);
    // Whole blocks go until the new one fits. With blocks of 120000 and 80000 values held and
    // 100000 coming, dropping the first leaves 80000, and the total becomes 180000.
    while (!m_rowBlocks.empty() && m_rowValues + count > kMaxRowValues) {
        m_rowValues -= qsizetype(m_rowBlocks.front().values.size());
        m_rowBlocks.erase(m_rowBlocks.begin());
    }
    m_rowBlocks.push_back(RowBlock { foldedNames, std::move(records), std::move(values) });
    m_rowValues += count;
}

std::vector<qint64> GisAttributeCache::recordsWithoutRow(
    const QList<int>& records, const QStringList& foldedNames) const
{
    std::vector<qint64> missing;
    missing.reserve(std::size_t(records.size()));
    std::lock_guard lock(m_mutex);
    for (const int record : records) {
        // The names must match in order as well as in content, because findRow compares the lists.
        // Values held singly do not count, so such a record is still reported.
        if (findRow(record, foldedNames) == nullptr)
            missing.push_back(record);
    }
    return missing;
}

bool GisAttributeCache::cachedValues(int record, const QStringList& foldedNames, QList<QVariant>& out) const
{
    std::lock_guard lock(m_mutex);
    if (const QVariant* row = findRow(record, foldedNames)) {
        out = QList<QVariant>(row, row + foldedNames.size());
        m_valueHits += foldedNames.size();
        return true;
    }
    // Without a matching row every name must have its own slot; blocks with other name lists are
    // not consulted. On a miss `out` is left resized and perhaps partly filled, so callers must
    // not use it then.
    out.resize(foldedNames.size());
    for (qsizetype i = 0; i < foldedNames.size(); ++i) {
        const qint32 slot = findValue(ValueKey { record, foldedNames.at(i) });
        if (slot < 0) {
            ++m_valueMisses;
            return false;
        }
        out[i] = m_valueSlots[std::size_t(slot)].value;
    }
    // Slots are touched only once all names are found, so a miss leaves the order of use as it
    // was.
    for (qsizetype i = 0; i < foldedNames.size(); ++i)
        touchValue(findValue(ValueKey { record, foldedNames.at(i) }));
    m_valueHits += foldedNames.size();
    return true;
}

void GisAttributeCache::cacheValue(int record, const QString& fieldName, const QVariant& value)
{
    QString folded = foldedFieldName(fieldName);
    if (record < 0 || folded.isEmpty())
        return;
    std::lock_guard lock(m_mutex);
    storeValue(ValueKey { record, std::move(folded) }, value);
}

void GisAttributeCache::cacheValues(const QString& foldedName, std::vector<std::pair<int, QVariant>>& values)
{
    if (foldedName.isEmpty() || values.empty())
        return;
    std::lock_guard lock(m_mutex);
    for (auto& [record, value] : values) {
        // Entries with a negative record are skipped and keep their value; the others are moved
        // from.
        if (record >= 0)
            storeValue(ValueKey { record, foldedName }, std::move(value));
    }
}

bool GisAttributeCache::containsValue(int record, const QString& foldedName) const
{
    const ValueKey key { record, foldedName };
    std::lock_guard lock(m_mutex);
    // Neither counts a hit or miss nor marks the value as used, so asking does not affect what is
    // evicted next.
    return findValue(key) >= 0 || findRowValue(record, foldedName) != nullptr;
}

void GisAttributeCache::reserveValues(qsizetype count)
{
    std::lock_guard lock(m_mutex);
    // With 249000 values held and 5000 announced, this asks for 250000, not 254000. A negative
    // count is taken as 0.
    const qsizetype wanted
        = std::min<qsizetype>(kMaxValues, m_valueIndex.size() + std::max<qsizetype>(count, 0));
    if (wanted > m_valueIndex.capacity())
        m_valueIndex.reserve(wanted);
    if (std::size_t(wanted) > m_valueSlots.capacity())
        m_valueSlots.reserve(std::size_t(wanted));
}

qint32 GisAttributeCache::findValue(const ValueKey& key) const
{
    const auto found = m_valueIndex.constFind(key);
    // The index holds slot plus one, so an entry still at 0, with no slot chosen, also comes out
    // as -1, the same as a missing key.
    return found == m_valueIndex.constEnd() ? -1 : found.value() - 1;
}

void GisAttributeCache::unlinkValue(qint32 slot) const
{
    ValueSlot& entry = m_valueSlots[std::size_t(slot)];
    // A missing neighbour means the slot is an end of the chain, so that end moves to the other
    // neighbour. Unlinking the only slot sets both ends to -1.
    if (entry.newer >= 0)
        m_valueSlots[std::size_t(entry.newer)].older = entry.older;
    else
        m_newest = entry.older;
    if (entry.older >= 0)
        m_valueSlots[std::size_t(entry.older)].newer = entry.newer;
    else
        m_oldest = entry.newer;
    entry.newer = -1;
    entry.older = -1;
}

void GisAttributeCache::touchValue(qint32 slot) const
{
    // Besides saving work for repeated reads, this leaves the slot linked; otherwise it must be
    // unlinked first, as linkNewest expects.
    if (slot == m_newest)
        return;
    unlinkValue(slot);
    linkNewest(slot);
}

void GisAttributeCache::linkNewest(qint32 slot) const
{
    ValueSlot& entry = m_valueSlots[std::size_t(slot)];
    entry.newer = -1;
    entry.older = m_newest;
    if (m_newest >= 0)
        m_valueSlots[std::size_t(m_newest)].newer = slot;
    m_newest = slot;
    // Only the first slot of an empty chain becomes the oldest as well.
    if (m_oldest < 0)
        m_oldest = slot;
}

void GisAttributeCache::storeValue(ValueKey key, QVariant value)
{
    // One lookup finds the key or makes its entry (0 until a slot is
    // chosen); the index holds slot numbers plus one.
    qint32& place = m_valueIndex[key];
    if (place > 0) {
        const qint32 slot = place - 1;
        m_valueSlots[std::size_t(slot)].value = std::move(value);
        touchValue(slot);
        return;
    }
    qint32 slot = -1;
    // Slots are never given back singly, so the vector only grows up to the maximum, and from then
    // on each new key takes over the oldest slot.
    if (m_valueSlots.size() < std::size_t(kMaxValues)) {
        slot = qint32(m_valueSlots.size());
        m_valueSlots.emplace_back();
        place = slot + 1;
    } else {
        // Full: the least recently used value gives up its slot. Removing
        // its key may move the entries of the index, the new one too.
        slot = m_oldest;
        unlinkValue(slot);
        // The old key is read from the slot before it is overwritten below. `place` may no longer
        // be valid after the removal, so the new key is looked up again.
        m_valueIndex.remove(m_valueSlots[std::size_t(slot)].key);
        m_valueIndex[key] = slot + 1;
    }
    ValueSlot& entry = m_valueSlots[std::size_t(slot)];
    entry.value = std::move(value);
    // The key is moved last, as the index lookups above still need it.
    entry.key = std::move(key);
    linkNewest(slot);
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
    // Values in row blocks count too, so one held both singly and in a block is counted twice, and
    // the sum can exceed kMaxValues.
    counters.values = m_valueIndex.size() + m_rowValues;
    return counters;
}

void GisAttributeCache::clear()
{
    std::lock_guard lock(m_mutex);
    m_records.clear();
    m_valueSlots.clear();
    // clear() alone would keep the capacity of the slot vector; this asks for the memory back.
    m_valueSlots.shrink_to_fit();
    m_valueIndex.clear();
    m_rowBlocks.clear();
    m_rowValues = 0;
    // The ends must be reset along with the slots, or the next store would link to a slot number
    // that no longer exists.
    m_newest = -1;
    m_oldest = -1;
}

} // namespace Quillmere::Viewer::FeatureSources
