#include "core/symbology/GisCategorizedSymbolRenderer.h"

#include "core/common/LargeTableMemory.h"
#include "core/common/ParallelChunks.h"
#include "core/common/Prefetch.h"
#include "core/symbology/GisSymbolFeatureValue.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

namespace Quillmere::Core::Symbology {

GisCategorizedSymbolRenderer::GisCategorizedSymbolRenderer() = default;

GisCategorizedSymbolRenderer::GisCategorizedSymbolRenderer(QString fieldName)
    : m_fieldName(std::move(fieldName))
{
}

GisCategorizedSymbolRenderer::~GisCategorizedSymbolRenderer() = default;

void GisCategorizedSymbolRenderer::setClasses(QList<GisCategorizedSymbolClass> classes)
{
    m_classes = std::move(classes);
    prepareKeys();
    touch();
}

void GisCategorizedSymbolRenderer::clearClasses()
{
    m_classes.clear();
    prepareKeys();
    touch();
}

void GisCategorizedSymbolRenderer::addClass(const GisCategorizedSymbolClass& symbolClass)
{
    m_classes.append(symbolClass);
    m_keys.append(GisSymbolValueKey(symbolClass.value));
    fileCategory(m_classes.size() - 1);
    touch();
}

GisCategorizedSymbolRenderer::Lookup& GisCategorizedSymbolRenderer::lookupToChange()
{
    if (m_lookup.use_count() > 1)
        m_lookup = std::make_shared<Lookup>(*m_lookup);
    return *m_lookup;
}

void GisCategorizedSymbolRenderer::prepareKeys()
{
    m_keys.clear();
    // A new lookup: copies of the renderer keep the one they share.
    m_lookup = std::make_shared<Lookup>();
    if (m_classes.size() > 8) {
        const std::size_t slotCount = std::bit_ceil(std::size_t(2 * m_classes.size()));
        m_lookup->firstTexts.reserve(slotCount);
        Common::prefaultLargeTable(m_lookup->firstTexts.data(), slotCount * sizeof(TextSlot));
        m_lookup->firstTexts.assign(slotCount, TextSlot());
    }
    // The keys of many categories are made by several threads at once; they
    // are filed in order.
    const qsizetype count = m_classes.size();
    m_keys.reserve(count);
    Common::prefaultLargeTable(m_keys.constData(), std::size_t(count) * sizeof(GisSymbolValueKey));
    m_keys.resize(count);
    GisSymbolValueKey* const keys = m_keys.data();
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
    const std::size_t mask = m_lookup->firstTexts.empty() ? 0 : m_lookup->firstTexts.size() - 1;
    for (qsizetype i = 0; i < count; ++i) {
        if (i + Ahead < count && mask != 0)
            Common::prefetch(&m_lookup->firstTexts[hashes[std::size_t(i + Ahead)] & mask]);
        fileCategory(i, hashes[std::size_t(i)]);
    }
}

void GisCategorizedSymbolRenderer::fileCategory(qsizetype index, std::optional<std::size_t> textHash)
{
    if (!m_classes.at(index).enabled)
        return;
    Lookup& lookup = lookupToChange();
    const GisSymbolValueKey& key = m_keys.at(index);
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
        lookup.triedAlways.append(at);
        return;
    }
    if (key.textOnly()
        && lookup.fileFirstText(key.text(), at, textHash ? *textHash : qHash(QStringView(key.text())))) {
        // Categories are filed in order: the first of a text stays.
    } else if (!key.hasNumber()) {
        lookup.textsWithoutNumber.insert(key.text(), at);
    } else if (std::isfinite(key.number())) {
        lookup.numbers.emplace(key.number(), at);
        lookup.textsWithNumber.insert(key.text(), at);
    } else {
        lookup.triedAlways.append(at);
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
        if ((first < 0 || index < first) && m_keys.at(index).matches(feature))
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
