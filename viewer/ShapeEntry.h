#pragma once

#include "core/layers/GisLayerStyle.h"

namespace Quillmere::Core::Shapes {
class GisShape;
}

namespace Quillmere::Viewer {

// One shape of the overlay drawn above all layers, in view coordinates. The
// shape is not owned by the entry; the style is a copy.
struct ShapeEntry
{
    const Core::Shapes::GisShape* shape = nullptr;
    Core::Layers::GisLayerStyle style;
};

} // namespace Quillmere::Viewer
