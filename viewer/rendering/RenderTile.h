#pragma once

#include "core/shapes/GisExtent.h"

#include <QImage>
#include <QRect>

namespace Quillmere::Viewer::Rendering {

// One rendered piece of the view: its pixels and where they go.
struct RenderTile
{
    QRect rect;
    QImage image;
    Core::Shapes::GisExtent extent;
    int generation = -1;
    // A preview tile is never composed into a committed frame.
    bool preview = false;
};

} // namespace Quillmere::Viewer::Rendering
