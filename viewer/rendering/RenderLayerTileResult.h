#pragma once

#include "viewer/rendering/RenderLayerTileResultState.h"

#include <QImage>
#include <QRect>
#include <QString>
#include <QtGlobal>

namespace Quillmere::Viewer::Rendering {

// The result slot of one layer tile job; slot i belongs to job i of the plan.
struct RenderLayerTileResult
{
    // Copied from the job.
    int layerIndex = -1;
    int tileIndex = -1;
    QRect tileRect;
    QString layerName;
    QString layerKind;
    // Tile-sized premultiplied ARGB, transparent where the layer drew
    // nothing; null unless the job rendered.
    QImage image;
    // Milliseconds the job took, set when it ends.
    qint64 elapsedMs = -1;
    // False when a web tile or other external resource was missing.
    bool externalComplete = true;
    RenderLayerTileResultState state = RenderLayerTileResultState::Pending;
    // How the job ended, beginning "state=".
    QString diagnostic;
};

} // namespace Quillmere::Viewer::Rendering
