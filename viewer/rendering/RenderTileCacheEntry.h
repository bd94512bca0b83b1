#pragma once

#include "viewer/rendering/RenderTile.h"

#include <QImage>
#include <QString>

namespace Quillmere::Viewer::Rendering {

// A finished tile of the whole map, kept by its key.
struct RenderTileCacheEntry
{
    QString key;
    RenderTile tile;
    long long lastUse = 0;
};

} // namespace Quillmere::Viewer::Rendering
