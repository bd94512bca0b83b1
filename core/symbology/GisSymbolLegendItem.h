#pragma once

#include "core/layers/GisLayerStyle.h"

#include <QString>

namespace Quillmere::Core::Symbology {

// One entry of a renderer's legend: a class, range or rule with the style it
// draws.
struct GisSymbolLegendItem
{
    QString label;
    Layers::GisLayerStyle style;
    // False when the class, range or rule is switched off: it is still listed
    // but matches no feature.
    bool enabled = true;
};

} // namespace Quillmere::Core::Symbology
