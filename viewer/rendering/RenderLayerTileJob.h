#pragma once

#include <QRect>
#include <QString>

namespace Quillmere::Viewer::Rendering {

// One layer drawn into one tile of the view.
struct RenderLayerTileJob
{
    // Position in the context's layer list (0 = top layer).
    int layerIndex = -1;
    // Position of the tile in the job's tile list.
    int tileIndex = -1;
    // Widget pixels, inclusive right and bottom edges.
    QRect tileRect;
    QString layerName;
    QString layerKind;
};

} // namespace Quillmere::Viewer::Rendering
