#pragma once

#include "core/layers/GisLayerStyle.h"

#include <QString>

namespace Quillmere::Core::Symbology {

// One value range of a graduated renderer. The bounds are tested with plain
// IEEE comparisons, so infinite bounds work as open ends and NaN matches
// nothing.
struct GisGraduatedSymbolRange
{
    double lower = 0.0;
    double upper = 0.0;
    // The lower bound belongs to the range (>=) or not (>).
    bool lowerInclusive = true;
    // The upper bound belongs to the range (<=) or not (<).
    bool upperInclusive = false;
    Layers::GisLayerStyle style;
    // Legend text; when blank the legend shows the bounds.
    QString label;
    // A disabled range never matches but is still listed in the legend.
    bool enabled = true;
};

} // namespace Quillmere::Core::Symbology
