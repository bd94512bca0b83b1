#include "core/symbology/GisCategorizedSymbolRenderer.h"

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

void GisCategorizedSymbolRenderer::prepareKeys()
{
    m_keys.clear();
    m_firstTexts.clear();
    m_firstTextData.clear();
    m_firstTextCount = 0;
    if (m_classes.size() > 8)
        m_firstTexts.assign(std::bit_ceil(std::size_t(2 * m_classes.size())), TextSlot());
    m_textsWithoutNumber.clear();
    m_textsWithNumber.clear();
    m_numbers.clear();
    m_triedAlways.clear();
    m_keys.reserve(m_classes.size());
    for (qsizetype i = 0; i < m_classes.size(); ++i) {
        m_keys.append(GisSymbolValueKey(m_classes.at(i).value));
        fileCategory(i);
    }
}

void GisCategorizedSymbolRenderer::fileCategory(qsizetype index)
{
    if (!m_classes.at(index).enabled)
        return;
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
        m_triedAlways.append(at);
        return;
    }
    if (key.textOnly() && fileFirstText(key.text(), at)) {
        // Categories are filed in order: the first of a text stays.
    } else if (!key.hasNumber()) {
        m_textsWithoutNumber.insert(key.text(), at);
    } else if (std::isfinite(key.number())) {
        m_numbers.emplace(key.number(), at);
        m_textsWithNumber.insert(key.text(), at);
    } else {
        m_triedAlways.append(at);
    }
}

namespace {

// Where a text's slot search starts, and what its slot keeps of the hash.
quint32 tagOf(std::size_t hash)
{
    return quint32(quint64(hash) >> 32) ^ quint32(hash);
}

} // namespace

QStringView GisCategorizedSymbolRenderer::slotText(const TextSlot& slot) const
{
    return slot.length <= ShortText ? QStringView(slot.head, qsizetype(slot.length))
                                    : QStringView(m_firstTextData.data() + slot.offset, qsizetype(slot.length));
}

bool GisCategorizedSymbolRenderer::fileFirstText(QStringView text, int index)
{
    constexpr qsizetype limit = std::numeric_limits<qint32>::max();
    if (text.size() > limit
        || (text.size() > ShortText && qsizetype(m_firstTextData.size()) > limit - text.size()))
        return false;
    if (2 * (m_firstTextCount + 1) > qsizetype(m_firstTexts.size())) {
        // Kept at most half full, so that a probe ends soon.
        std::vector<TextSlot> old = std::move(m_firstTexts);
        std::vector<char16_t> oldData = std::move(m_firstTextData);
        m_firstTexts.assign(std::max<std::size_t>(16, 2 * old.size()), TextSlot());
        m_firstTextData.clear();
        m_firstTextCount = 0;
        for (const TextSlot& slot : old) {
            if (slot.index >= 0) {
                fileFirstText(slot.length <= ShortText
                        ? QStringView(slot.head, qsizetype(slot.length))
                        : QStringView(oldData.data() + slot.offset, qsizetype(slot.length)),
                    slot.index);
            }
        }
    }
    const std::size_t hash = qHash(text);
    const quint32 tag = tagOf(hash);
    const std::size_t mask = m_firstTexts.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        TextSlot& slot = m_firstTexts[at];
        if (slot.index < 0) {
            slot.tag = tag;
            slot.index = index;
            slot.length = quint32(text.size());
            std::copy_n(text.utf16(), std::min<qsizetype>(text.size(), ShortText), slot.head);
            if (text.size() > ShortText) {
                slot.offset = quint32(m_firstTextData.size());
                m_firstTextData.insert(m_firstTextData.end(), text.utf16(), text.utf16() + text.size());
            }
            ++m_firstTextCount;
            return true;
        }
        // Categories are filed in order: the first of a text stays.
        if (slot.tag == tag && slotText(slot) == text)
            return true;
    }
}

int GisCategorizedSymbolRenderer::firstTextIndex(QStringView text) const
{
    const std::size_t hash = qHash(text);
    const quint32 tag = tagOf(hash);
    const std::size_t mask = m_firstTexts.size() - 1;
    const auto length = quint32(std::min<qsizetype>(text.size(), std::numeric_limits<qint32>::max() + qsizetype(1)));
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const TextSlot& slot = m_firstTexts[at];
        if (slot.index < 0)
            return -1;
        // The slot's own units first: a longer text is read from the
        // shared data only when those agree.
        if (slot.tag == tag && slot.length == length
            && std::equal(slot.head, slot.head + std::min<quint32>(length, ShortText), text.utf16())
            && (length <= ShortText
                || std::equal(text.utf16() + ShortText, text.utf16() + length,
                    m_firstTextData.data() + slot.offset + ShortText)))
            return slot.index;
    }
}

int GisCategorizedSymbolRenderer::categoryIndexOf(const QVariant* value) const
{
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
    if (m_firstTextCount > 0)
        first = firstTextIndex(feature.text());
    if (m_numbers.empty()) {
        tryText(m_textsWithoutNumber);
    } else if (feature.hasNumber()) {
        // Numbers decide between two numbers: only keys with no number are
        // compared by text. A value that is not finite equals no number.
        const double number = feature.number();
        if (std::isfinite(number)) {
            // Far wider than the fuzzy comparison reaches; each one found
            // is compared properly.
            const double reach = 1e-9 * (1.0 + std::abs(number));
            for (auto it = m_numbers.lower_bound(number - reach); it != m_numbers.end() && it->first <= number + reach;
                 ++it)
                tryCategory(it->second);
        }
        tryText(m_textsWithoutNumber);
    } else {
        tryText(m_textsWithoutNumber);
        tryText(m_textsWithNumber);
    }
    for (const int index : m_triedAlways)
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
    if (!value.isValid() || value.isNull())
        return QString();
    return value.toString().trimmed().toCaseFolded();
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
