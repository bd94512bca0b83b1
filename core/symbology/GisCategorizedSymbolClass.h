#pragma once

#include "core/layers/GisLayerStyle.h"

#include <QString>
#include <QVariant>

namespace Quillmere::Core::Symbology {

// One category of a categorized renderer.
struct GisCategorizedSymbolClass
{
    // Compared with the feature's attribute by
    // GisCategorizedSymbolRenderer::valuesEqual.
    QVariant value;
    Layers::GisLayerStyle style;
    // Legend text; when blank the legend shows the value's text.
    QString label;
    // A disabled category never matches but is still listed in the legend.
    bool enabled = true;
};

} // namespace Quillmere::Core::Symbology
