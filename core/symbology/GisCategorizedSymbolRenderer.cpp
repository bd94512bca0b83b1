#include "core/symbology/GisCategorizedSymbolRenderer.h"

#include "core/symbology/GisSymbolFeatureValue.h"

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
    m_keys.clear();
    touch();
}

void GisCategorizedSymbolRenderer::addClass(const GisCategorizedSymbolClass& symbolClass)
{
    m_classes.append(symbolClass);
    m_keys.append(GisSymbolValueKey(symbolClass.value));
    touch();
}

void GisCategorizedSymbolRenderer::prepareKeys()
{
    m_keys.clear();
    m_keys.reserve(m_classes.size());
    for (const GisCategorizedSymbolClass& symbolClass : std::as_const(m_classes))
        m_keys.append(GisSymbolValueKey(symbolClass.value));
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
    GisSymbolFeatureValue value(found == context.attributes.cend() ? nullptr : &found.value());
    for (qsizetype i = 0; i < m_classes.size(); ++i) {
        const GisCategorizedSymbolClass& symbolClass = m_classes.at(i);
        if (symbolClass.enabled && m_keys.at(i).matches(value))
            return symbolClass.style;
    }
    return m_defaultStyle;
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
