#pragma once

#include <QList>
#include <QRect>

namespace Quillmere::Viewer::Rendering {

// The stacking of one tile from its layer images.
struct RenderComposeJob
{
    int tileIndex = -1;
    // Widget pixels, inclusive right and bottom edges.
    QRect tileRect;
    // Indexes into the plan's layer tile jobs (and so into its result slots)
    // in drawing order: the bottom-most visible layer first, the top layer
    // last.
    QList<int> inputJobIndexes;
    // Overlay shapes or labels would still have to be drawn on this tile.
    bool overlay = false;
};

} // namespace Quillmere::Viewer::Rendering
