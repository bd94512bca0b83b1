#include "core/symbology/GisCategorizedSymbolRenderer.h"

#include "core/common/LargeTableMemory.h"
#include "core/common/ParallelChunks.h"
#include "core/common/Prefetch.h"
#include "core/symbology/GisSymbolFeatureValue.h"
#include "core/symbology/GisSymbolValueKey.h"

#include <QMultiHash>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace Quillmere::Core::Symbology {

// The enabled categories a value may equal, by where to look for them. A key
// whose number is finite equals a value with a number only by that number
// (within the fuzzy comparison's reach), and a value without one only by
// text; a key without a number equals any value only by text. A key of any
// other type, or with a number that is not finite (which equals only
// itself), is tried for every value. Of text keys that are no number (equal
// exactly to the values of the same normalised text) only the first of each
// text is kept, in a table of their texts' hashes that holds the texts too
// (a short one in its slot, the rest of a longer one in firstTextData): a
// lookup reads one slot and compares texts only where the hashes agree,
// without reaching into the keys, which lie all over memory.
//
// Written only by the renderer's setters; read by any number of threads at
// once while the renderer is not changed.
struct GisCategorizedSymbolRenderer::Lookup
{
    static constexpr int ShortText = 8;
    struct TextSlot
    {
        quint32 tag = 0;
        qint32 index = -1;
        quint32 length = 0;
        // Where a text longer than ShortText lies whole in firstTextData.
        quint32 offset = 0;
        // The text's first units.
        char16_t head[ShortText] = {};
    };
    static_assert(sizeof(TextSlot) == 32, "two slots to a cache line");

    // One per category, in the categories' order.
    QList<GisSymbolValueKey> keys;
    std::vector<TextSlot, Common::LargeTableAllocator<TextSlot>> firstTexts;
    std::vector<char16_t> firstTextData;
    qsizetype firstTextCount = 0;
    QMultiHash<QString, int> textsWithoutNumber;
    QMultiHash<QString, int> textsWithNumber;
    std::multimap<double, int> numbers;
    QList<int> triedAlways;

    // Files the enabled category of keys[index]; the hash of its key's text
    // when it was made beforehand, else computed here.
    void fileCategory(qsizetype index, std::optional<std::size_t> textHash = std::nullopt);
    // False when the text is too long for the table (the caller files it
    // elsewhere).
    bool fileFirstText(QStringView text, int index, std::size_t hash);
    int firstTextIndex(QStringView text) const;
    // A slot's text: in the slot, or in data (the table's firstTextData).
    static QStringView slotText(const TextSlot& slot, const std::vector<char16_t>& data);
};

GisCategorizedSymbolRenderer::GisCategorizedSymbolRenderer()
    : m_lookup(std::make_shared<Lookup>())
{
}

GisCategorizedSymbolRenderer::GisCategorizedSymbolRenderer(QString fieldName)
    : m_fieldName(std::move(fieldName))
    , m_lookup(std::make_shared<Lookup>())
{
}

GisCategorizedSymbolRenderer::~GisCategorizedSymbolRenderer() = default;

void GisCategorizedSymbolRenderer::setClasses(QList<GisCategorizedSymbolClass> classes)
{
    m_classes = std::move(classes);
    rebuildLookup();
    touch();
}

void GisCategorizedSymbolRenderer::clearClasses()
{
    m_classes.clear();
    rebuildLookup();
    touch();
}

void GisCategorizedSymbolRenderer::addClass(const GisCategorizedSymbolClass& symbolClass)
{
    m_classes.append(symbolClass);
    Lookup& lookup = lookupToChange();
    lookup.keys.append(GisSymbolValueKey(symbolClass.value));
    if (symbolClass.enabled)
        lookup.fileCategory(m_classes.size() - 1);
    touch();
}

GisCategorizedSymbolRenderer::Lookup& GisCategorizedSymbolRenderer::lookupToChange()
{
    if (m_lookup.use_count() > 1)
        m_lookup = std::make_shared<Lookup>(*m_lookup);
    return *m_lookup;
}

void GisCategorizedSymbolRenderer::rebuildLookup()
{
    // A new lookup: copies of the renderer keep the one they share.
    m_lookup = std::make_shared<Lookup>();
    Lookup& lookup = *m_lookup;
    if (m_classes.size() > 8) {
        const std::size_t slotCount = std::bit_ceil(std::size_t(2 * m_classes.size()));
        lookup.firstTexts.reserve(slotCount);
        Common::prefaultLargeTable(lookup.firstTexts.data(), slotCount * sizeof(Lookup::TextSlot));
        lookup.firstTexts.assign(slotCount, Lookup::TextSlot());
    }
    // The keys of many categories are made by several threads at once; they
    // are filed in order.
    const qsizetype count = m_classes.size();
    lookup.keys.reserve(count);
    Common::prefaultLargeTable(lookup.keys.constData(), std::size_t(count) * sizeof(GisSymbolValueKey));
    lookup.keys.resize(count);
    GisSymbolValueKey* const keys = lookup.keys.data();
    // The hashes of the texts too: filing then only looks for each text's
    // slot, starting to load the slot of a text a few categories ahead.
    std::vector<std::size_t> hashes(static_cast<std::size_t>(count));
    const QList<GisCategorizedSymbolClass>& classes = m_classes;
    Common::forEachChunk(count, 4096, [keys, &classes, &hashes](qsizetype first, qsizetype last) {
        for (qsizetype i = first; i < last; ++i) {
            keys[i] = GisSymbolValueKey(classes.at(i).value);
            hashes[std::size_t(i)] = qHash(QStringView(keys[i].text()));
        }
    });
    constexpr qsizetype Ahead = 8;
    const std::size_t mask = lookup.firstTexts.empty() ? 0 : lookup.firstTexts.size() - 1;
    for (qsizetype i = 0; i < count; ++i) {
        if (i + Ahead < count && mask != 0)
            Common::prefetch(&lookup.firstTexts[hashes[std::size_t(i + Ahead)] & mask]);
        if (m_classes.at(i).enabled)
            lookup.fileCategory(i, hashes[std::size_t(i)]);
    }
}

void GisCategorizedSymbolRenderer::Lookup::fileCategory(qsizetype index, std::optional<std::size_t> textHash)
{
    const GisSymbolValueKey& key = keys.at(index);
    const int at = static_cast<int>(index);
    // Types whose equal values always write the same text (so that the
    // same-type test of valuesEqual adds no match the texts miss).
    switch (key.type().id()) {
    case QMetaType::UnknownType:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::QString:
        break;
    default:
        triedAlways.append(at);
        return;
    }
    if (key.textOnly()
        && fileFirstText(key.text(), at, textHash ? *textHash : qHash(QStringView(key.text())))) {
        // Categories are filed in order: the first of a text stays.
    } else if (!key.hasNumber()) {
        textsWithoutNumber.insert(key.text(), at);
    } else if (std::isfinite(key.number())) {
        numbers.emplace(key.number(), at);
        textsWithNumber.insert(key.text(), at);
    } else {
        triedAlways.append(at);
    }
}

namespace {

// Where a text's slot search starts, and what its slot keeps of the hash.
quint32 tagOf(std::size_t hash)
{
    return quint32(quint64(hash) >> 32) ^ quint32(hash);
}

// ASCII without capitals and without blanks at either end: what trimming
// and case folding leave as it is, found without converting anything (the
// usual text of a category or a field value).
bool alreadyNormal(QStringView text)
{
    const auto blank = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
    if (!text.isEmpty() && (blank(text.front().unicode()) || blank(text.back().unicode())))
        return false;
    for (const QChar c : text) {
        if (c.unicode() >= 0x80 || (c.unicode() >= u'A' && c.unicode() <= u'Z'))
            return false;
    }
    return true;
}

} // namespace

QStringView GisCategorizedSymbolRenderer::Lookup::slotText(
    const TextSlot& slot, const std::vector<char16_t>& data)
{
    return slot.length <= ShortText ? QStringView(slot.head, qsizetype(slot.length))
                                    : QStringView(data.data() + slot.offset, qsizetype(slot.length));
}

bool GisCategorizedSymbolRenderer::Lookup::fileFirstText(QStringView text, int index, std::size_t hash)
{
    constexpr qsizetype limit = std::numeric_limits<qint32>::max();
    if (text.size() > limit
        || (text.size() > ShortText && qsizetype(firstTextData.size()) > limit - text.size()))
        return false;
    if (2 * (firstTextCount + 1) > qsizetype(firstTexts.size())) {
        // Kept at most half full, so that a probe ends soon.
        std::vector<TextSlot, Common::LargeTableAllocator<TextSlot>> old = std::move(firstTexts);
        std::vector<char16_t> oldData = std::move(firstTextData);
        firstTexts.assign(std::max<std::size_t>(16, 2 * old.size()), TextSlot());
        firstTextData.clear();
        firstTextCount = 0;
        for (const TextSlot& slot : old) {
            if (slot.index >= 0) {
                const QStringView kept = slotText(slot, oldData);
                fileFirstText(kept, slot.index, qHash(kept));
            }
        }
    }
    const quint32 tag = tagOf(hash);
    const std::size_t mask = firstTexts.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        TextSlot& slot = firstTexts[at];
        if (slot.index < 0) {
            slot.tag = tag;
            slot.index = index;
            slot.length = quint32(text.size());
            std::copy_n(text.utf16(), std::min<qsizetype>(text.size(), ShortText), slot.head);
            if (text.size() > ShortText) {
                slot.offset = quint32(firstTextData.size());
                firstTextData.insert(firstTextData.end(), text.utf16(), text.utf16() + text.size());
            }
            ++firstTextCount;
            return true;
        }
        // Categories are filed in order: the first of a text stays.
        if (slot.tag == tag && slotText(slot, firstTextData) == text)
            return true;
    }
}

int GisCategorizedSymbolRenderer::Lookup::firstTextIndex(QStringView text) const
{
    const std::size_t hash = qHash(text);
    const quint32 tag = tagOf(hash);
    const std::size_t mask = firstTexts.size() - 1;
    const auto length
        = quint32(std::min<qsizetype>(text.size(), std::numeric_limits<qint32>::max() + qsizetype(1)));
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const TextSlot& slot = firstTexts[at];
        if (slot.index < 0)
            return -1;
        // The slot's own units first: a longer text is read from the
        // shared data only when those agree.
        if (slot.tag == tag && slot.length == length
            && std::equal(slot.head, slot.head + std::min<quint32>(length, ShortText), text.utf16())
            && (length <= ShortText
                || std::equal(text.utf16() + ShortText, text.utf16() + length,
                    firstTextData.data() + slot.offset + ShortText)))
            return slot.index;
    }
}

void GisCategorizedSymbolRenderer::prefetchCategoryOf(const QVariant* value) const
{
    const Lookup& lookup = *m_lookup;
    if (lookup.firstTextCount == 0 || value == nullptr)
        return;
    GisSymbolFeatureValue feature(value);
    Common::prefetch(&lookup.firstTexts[qHash(feature.text()) & (lookup.firstTexts.size() - 1)]);
}

int GisCategorizedSymbolRenderer::categoryIndexOf(const QVariant* value) const
{
    const Lookup& lookup = *m_lookup;
    GisSymbolFeatureValue feature(value);
    int first = -1;
    const auto tryCategory = [&](int index) {
        if ((first < 0 || index < first) && lookup.keys.at(index).matches(feature))
            first = index;
    };
    const auto tryText = [&](const QMultiHash<QString, int>& texts) {
        if (texts.isEmpty())
            return;
        const QString& text = feature.text();
        for (auto it = texts.constFind(text); it != texts.cend() && it.key() == text; ++it)
            tryCategory(it.value());
    };
    // Keys without a number equal a value only by text, whether the value
    // has a number or not.
    if (lookup.firstTextCount > 0)
        first = lookup.firstTextIndex(feature.text());
    if (lookup.numbers.empty()) {
        tryText(lookup.textsWithoutNumber);
    } else if (feature.hasNumber()) {
        // Numbers decide between two numbers: only keys with no number are
        // compared by text. A value that is not finite equals no number.
        const double number = feature.number();
        if (std::isfinite(number)) {
            // Far wider than the fuzzy comparison reaches; each one found
            // is compared properly.
            const double reach = 1e-9 * (1.0 + std::abs(number));
            for (auto it = lookup.numbers.lower_bound(number - reach);
                 it != lookup.numbers.end() && it->first <= number + reach; ++it)
                tryCategory(it->second);
        }
        tryText(lookup.textsWithoutNumber);
    } else {
        tryText(lookup.textsWithoutNumber);
        tryText(lookup.textsWithNumber);
    }
    for (const int index : lookup.triedAlways)
        tryCategory(index);
    return first;
}

int GisCategorizedSymbolRenderer::type() const
{
    return static_cast<int>(GisSymbolRendererType::Categorized);
}

Layers::GisLayerStyle GisCategorizedSymbolRenderer::styleForFeature(const GisSymbolContext& context) const
{
    if (m_fieldName.isEmpty())
        return m_defaultStyle;
    const auto found = context.attributes.constFind(m_fieldName);
    const int index = categoryIndexOf(found == context.attributes.cend() ? nullptr : &found.value());
    return index < 0 ? m_defaultStyle : m_classes.at(index).style;
}

std::unique_ptr<GisSymbolRenderer> GisCategorizedSymbolRenderer::clone() const
{
    return std::make_unique<GisCategorizedSymbolRenderer>(*this);
}

QList<GisSymbolLegendItem> GisCategorizedSymbolRenderer::legendItems() const
{
    QList<GisSymbolLegendItem> items;
    items.reserve(m_classes.size());
    for (const GisCategorizedSymbolClass& symbolClass : m_classes) {
        const QString label
            = symbolClass.label.trimmed().isEmpty() ? symbolClass.value.toString() : symbolClass.label;
        items.append(GisSymbolLegendItem { label, symbolClass.style, symbolClass.enabled });
    }
    return items;
}

QString GisCategorizedSymbolRenderer::normalizedValue(const QVariant& value)
{
    QString storage;
    return normalizedText(value, storage);
}

const QString& GisCategorizedSymbolRenderer::normalizedText(const QVariant& value, QString& storage)
{
    if (!value.isValid() || value.isNull()) {
        storage = QString();
        return storage;
    }
    if (value.metaType() == QMetaType::fromType<QString>()) {
        const QString& text = *static_cast<const QString*>(value.constData());
        if (alreadyNormal(text))
            return text;
    }
    storage = value.toString().trimmed().toCaseFolded();
    return storage;
}

bool GisCategorizedSymbolRenderer::valuesEqual(const QVariant& a, const QVariant& b)
{
    if (!a.isValid() && !b.isValid())
        return true;
    if (a.metaType() == b.metaType() && a == b)
        return true;
    bool aIsNumber = false;
    bool bIsNumber = false;
    const double aNumber = a.toDouble(&aIsNumber);
    const double bNumber = b.toDouble(&bIsNumber);
    if (aIsNumber && bIsNumber)
        return GisSymbolValueKey::numbersEqual(aNumber, bNumber);
    return normalizedValue(a) == normalizedValue(b);
}

} // namespace Quillmere::Core::Symbology
