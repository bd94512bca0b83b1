#pragma once

#include "viewer/rendering/RenderTile.h"

#include <QImage>
#include <QString>

namespace Quillmere::Viewer::Rendering {

// A layer drawn into an image, kept for redraws that change nothing of it.
struct LayerRenderCacheEntry
{
    QString key;
    QImage image;
    int generation = -1;
    long long lastUse = 0;
};

} // namespace Quillmere::Viewer::Rendering
