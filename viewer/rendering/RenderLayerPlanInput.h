#pragma once

#include <QString>

namespace Quillmere::Viewer::Rendering {

// One layer entry of a render context, as the layer tile plan sees it. The
// render job makes one per entry that holds a layer, in list order.
struct RenderLayerPlanInput
{
    // Position in the context's layer list (0 = top layer).
    int layerIndex = -1;
    QString layerName;
    // "xyz" (web tiles), "raster", "vector" or "layer".
    QString layerKind;
    // Visible at the render scale; invisible layers get no jobs.
    bool visible = false;
};

} // namespace Quillmere::Viewer::Rendering
