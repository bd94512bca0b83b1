/*
 * Turns a feature's attribute value into a symbol style by sorting it into numeric ranges.
 * styleForFeature looks up the attribute and leaves the classification to rangeIndexOf, which
 * converts the value and tries the ranges in list order with rangeContains. The index it returns
 * selects the style, and -1 means the default style, so both entry points classify a given value
 * alike.
 */
#include "core/symbology/GisGraduatedSymbolRenderer.h"

#include <cmath>
#include <limits>
#include <utility>

namespace Quillmere::Core::Symbology {

GisGraduatedSymbolRenderer::GisGraduatedSymbolRenderer() = default;

GisGraduatedSymbolRenderer::GisGraduatedSymbolRenderer(QString fieldName)
    : m_fieldName(std::move(fieldName))
{
}

GisGraduatedSymbolRenderer::~GisGraduatedSymbolRenderer() = default;

void GisGraduatedSymbolRenderer::setRanges(QList<GisGraduatedSymbolRange> ranges)
{
    m_ranges = std::move(ranges);
    touch();
}

int GisGraduatedSymbolRenderer::type() const
{
    return static_cast<int>(GisSymbolRendererType::Graduated);
}

Layers::GisLayerStyle GisGraduatedSymbolRenderer::styleForFeature(const GisSymbolContext& context) const
{
    // An empty name must stop here: the lookup below would otherwise accept an attribute stored
    // under an empty key, and rangeIndexOf cannot tell since it sees only the value.
    if (m_fieldName.isEmpty())
        return m_defaultStyle;
    const auto found = context.attributes.constFind(m_fieldName);
    const int index = rangeIndexOf(found == context.attributes.cend() ? nullptr : &found.value());
    return index < 0 ? m_defaultStyle : m_ranges.at(index).style;
}

int GisGraduatedSymbolRenderer::rangeIndexOf(const QVariant* value) const
{
    if (value == nullptr)
        return -1;
    bool ok = false;
    // Text that reads as a number is converted too, so "12.5" is classified as 12.5. An infinite
    // value is turned away below even when a range has an infinite bound.
    const double number = value->toDouble(&ok);
    // Written so that NaN fails the test too.
    if (!ok || !(std::abs(number) <= std::numeric_limits<double>::max()))
        return -1;
    // A disabled range is passed over, not treated as a match, so a later overlapping range can
    // take the value: with 0 to 10 disabled and 5 to 20 enabled, 7 gives index 1.
    for (qsizetype i = 0; i < m_ranges.size(); ++i) {
        const GisGraduatedSymbolRange& range = m_ranges.at(i);
        if (range.enabled && rangeContains(range, number))
            return static_cast<int>(i);
    }
    return -1;
}

std::unique_ptr<GisSymbolRenderer> GisGraduatedSymbolRenderer::clone() const
{
    return std::make_unique<GisGraduatedSymbolRenderer>(*this);
}

QList<GisSymbolLegendItem> GisGraduatedSymbolRenderer::legendItems() const
{
    QList<GisSymbolLegendItem> items;
    items.reserve(m_ranges.size());
    for (const GisGraduatedSymbolRange& range : m_ranges) {
        // QString::arg formats doubles in the C locale: a point as decimal
        // separator and no group separators, whatever the user's locale.
        const QString label = range.label.trimmed().isEmpty()
            ? QStringLiteral("%1 - %2")
                  .arg(range.lower, 0, 'g', 6, QLatin1Char(' '))
                  .arg(range.upper, 0, 'g', 6, QLatin1Char(' '))
            : range.label;
        items.append(GisSymbolLegendItem { label, range.style, range.enabled });
    }
    return items;
}

bool GisGraduatedSymbolRenderer::rangeContains(const GisGraduatedSymbolRange& range, double value)
{
    // With the default flags, adjoining ranges 0 to 10 and 10 to 20 share no value: 10 fails 10 <
    // 10 in the first and passes 10 >= 10 in the second.
    const bool aboveLower = range.lowerInclusive ? value >= range.lower : value > range.lower;
    const bool belowUpper = range.upperInclusive ? value <= range.upper : value < range.upper;
    return aboveLower && belowUpper;
}

} // namespace Quillmere::Core::Symbology
