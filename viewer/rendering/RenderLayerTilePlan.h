#pragma once

#include "viewer/rendering/RenderComposeJob.h"
#include "viewer/rendering/RenderLayerTileJob.h"

#include <QList>

namespace Quillmere::Viewer::Rendering {

// The layer tile jobs and compose jobs of one render job, made once and kept
// for as long as the job runs.
struct RenderLayerTilePlan
{
    int layerCount = 0;
    int visibleLayerCount = 0;
    int tileCount = 0;
    // visibleLayerCount x tileCount.
    int layerTileJobCount = 0;
    // tileCount when there is at least one layer tile job, else 0.
    int composeJobCount = 0;
    // tileCount when an overlay pass is needed, whether or not any layer is
    // visible.
    int overlayJobCount = 0;
    // Layer-major: the job of the v-th visible layer and tile t is at
    // v x tileCount + t.
    QList<RenderLayerTileJob> layerTileJobs;
    // One per tile in tile order, or none.
    QList<RenderComposeJob> composeJobs;
};

} // namespace Quillmere::Viewer::Rendering
