#include "core/symbology/GisSymbolStyleClasses.h"

#include "core/symbology/GisCategorizedSymbolRenderer.h"
#include "core/symbology/GisGraduatedSymbolRenderer.h"
#include "core/symbology/GisRuleBasedSymbolRenderer.h"
#include "core/symbology/GisSymbolRendererType.h"

#include <typeinfo>
#include <utility>

namespace Quillmere::Core::Symbology {

std::shared_ptr<const GisSymbolStyleClasses> GisSymbolStyleClasses::of(const GisSymbolRenderer& renderer)
{
    const std::type_info& type = typeid(renderer);
    if (type != typeid(GisCategorizedSymbolRenderer) && type != typeid(GisGraduatedSymbolRenderer)
        && type != typeid(GisRuleBasedSymbolRenderer))
        return nullptr;
    return std::shared_ptr<const GisSymbolStyleClasses>(new GisSymbolStyleClasses(renderer.clone()));
}

GisSymbolStyleClasses::GisSymbolStyleClasses(std::unique_ptr<GisSymbolRenderer> renderer)
    : m_renderer(std::move(renderer))
    , m_type(m_renderer->type())
{
    switch (static_cast<GisSymbolRendererType>(m_type)) {
    case GisSymbolRendererType::Categorized: {
        const auto& categorized = static_cast<const GisCategorizedSymbolRenderer&>(*m_renderer);
        if (!categorized.fieldName().isEmpty())
            m_fieldNames.append(categorized.fieldName());
        m_count = 1 + static_cast<int>(categorized.classes().size());
        break;
    }
    case GisSymbolRendererType::Graduated: {
        const auto& graduated = static_cast<const GisGraduatedSymbolRenderer&>(*m_renderer);
        if (!graduated.fieldName().isEmpty())
            m_fieldNames.append(graduated.fieldName());
        m_count = 1 + static_cast<int>(graduated.ranges().size());
        break;
    }
    case GisSymbolRendererType::RuleBased: {
        const auto& ruleBased = static_cast<const GisRuleBasedSymbolRenderer&>(*m_renderer);
        m_fieldNames = ruleBased.ruleFieldNames();
        m_count = 1 + static_cast<int>(ruleBased.rules().size());
        break;
    }
    default:
        break;
    }
}

GisSymbolStyleClasses::~GisSymbolStyleClasses() = default;

const Layers::GisLayerStyle& GisSymbolStyleClasses::style(int styleClass) const
{
    switch (static_cast<GisSymbolRendererType>(m_type)) {
    case GisSymbolRendererType::Categorized: {
        const auto& categorized = static_cast<const GisCategorizedSymbolRenderer&>(*m_renderer);
        return styleClass >= 1 && styleClass < m_count ? categorized.classes().at(styleClass - 1).style
                                                       : categorized.defaultStyle();
    }
    case GisSymbolRendererType::Graduated: {
        const auto& graduated = static_cast<const GisGraduatedSymbolRenderer&>(*m_renderer);
        return styleClass >= 1 && styleClass < m_count ? graduated.ranges().at(styleClass - 1).style
                                                       : graduated.defaultStyle();
    }
    default: {
        const auto& ruleBased = static_cast<const GisRuleBasedSymbolRenderer&>(*m_renderer);
        return styleClass >= 1 && styleClass < m_count ? ruleBased.rules().at(styleClass - 1).style
                                                       : ruleBased.defaultStyle();
    }
    }
}

int GisSymbolStyleClasses::classOf(const QVariant* const* values) const
{
    switch (static_cast<GisSymbolRendererType>(m_type)) {
    case GisSymbolRendererType::Categorized:
        return m_fieldNames.isEmpty()
            ? 0
            : 1 + static_cast<const GisCategorizedSymbolRenderer&>(*m_renderer).categoryIndexOf(values[0]);
    case GisSymbolRendererType::Graduated:
        return m_fieldNames.isEmpty()
            ? 0
            : 1 + static_cast<const GisGraduatedSymbolRenderer&>(*m_renderer).rangeIndexOf(values[0]);
    default:
        return 1 + static_cast<const GisRuleBasedSymbolRenderer&>(*m_renderer).ruleIndexOf(values);
    }
}

void GisSymbolStyleClasses::prefetch(const QVariant* const* values) const
{
    // Only a categorized renderer's lookup is large enough to miss the cache.
    if (m_type == int(GisSymbolRendererType::Categorized) && !m_fieldNames.isEmpty())
        static_cast<const GisCategorizedSymbolRenderer&>(*m_renderer).prefetchCategoryOf(values[0]);
}

} // namespace Quillmere::Core::Symbology
