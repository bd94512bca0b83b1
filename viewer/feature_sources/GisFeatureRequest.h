#pragma once

#include "core/shapes/GisExtent.h"

namespace Quillmere::Viewer::FeatureSources {

// What a reader asks a feature source for. Queries look only at the extent;
// geometry reads only at the other three members.
struct GisFeatureRequest
{
    // Query window in layer coordinates; empty means no restriction.
    Core::Shapes::GisExtent extent;
    // 1: a polygon no larger than minimumPixelSize pixels may come back as
    // its centre point; 0: always the exact geometry.
    int mode = 0;
    // Map units per device pixel at the scale being drawn.
    double unitsPerPixel = 0.0;
    // Largest polygon size, in pixels, that mode 1 collapses.
    double minimumPixelSize = 1.5;
};

} // namespace Quillmere::Viewer::FeatureSources
