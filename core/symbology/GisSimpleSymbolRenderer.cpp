/*
 * Gives every feature the one stored style without looking at the context, and shows that same
 * style as a single legend entry.
 */
#include "core/symbology/GisSimpleSymbolRenderer.h"

#include <utility>

namespace Quillmere::Core::Symbology {

GisSimpleSymbolRenderer::GisSimpleSymbolRenderer() = default;

GisSimpleSymbolRenderer::GisSimpleSymbolRenderer(Layers::GisLayerStyle style)
    : m_style(std::move(style))
{
}

GisSimpleSymbolRenderer::~GisSimpleSymbolRenderer() = default;

int GisSimpleSymbolRenderer::type() const
{
    return static_cast<int>(GisSymbolRendererType::Simple);
}

Layers::GisLayerStyle GisSimpleSymbolRenderer::styleForFeature(const GisSymbolContext&) const
{
    return m_style;
}

std::unique_ptr<GisSymbolRenderer> GisSimpleSymbolRenderer::clone() const
{
    // Copying runs the base's copy constructor, which draws a fresh revision, so the clone has
    // equal contents but never the original's revision number.
    return std::make_unique<GisSimpleSymbolRenderer>(*this);
}

QList<GisSymbolLegendItem> GisSimpleSymbolRenderer::legendItems() const
{
    return { GisSymbolLegendItem { QStringLiteral("Symbol"), m_style, true } };
}

bool GisSimpleSymbolRenderer::usesFeatureAttributes() const
{
    return false;
}

} // namespace Quillmere::Core::Symbology
