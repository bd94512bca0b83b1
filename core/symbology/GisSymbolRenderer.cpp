#include "core/symbology/GisSymbolRenderer.h"

namespace Quillmere::Core::Symbology {

GisSymbolRenderer::~GisSymbolRenderer() = default;

QList<GisSymbolLegendItem> GisSymbolRenderer::legendItems() const
{
    return {};
}

bool GisSymbolRenderer::usesFeatureAttributes() const
{
    return true;
}

} // namespace Quillmere::Core::Symbology
