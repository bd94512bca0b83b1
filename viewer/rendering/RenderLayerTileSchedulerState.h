#pragma once

#include <QList>

namespace Quillmere::Viewer::Rendering {

// One evaluation of a plan against its result slots; recomputed from scratch
// by every evaluation.
struct RenderLayerTileSchedulerState
{
    int layerTileJobCount = 0;
    // Includes jobs that have no result slot.
    int pendingLayerTileJobCount = 0;
    int completedLayerTileJobCount = 0;
    int renderedLayerTileJobCount = 0;
    int skippedLayerTileJobCount = 0;
    int cancelledLayerTileJobCount = 0;
    // Failed, or a state value outside the known ones.
    int failedLayerTileJobCount = 0;
    int composeJobCount = 0;
    int readyComposeJobCount = 0;
    int blockedComposeJobCount = 0;
    // Input indexes, over all compose jobs, that name no result slot.
    int invalidComposeDependencyCount = 0;
    // Ascending indexes of the pending layer tile jobs.
    QList<int> readyLayerTileJobs;
    // Ascending indexes of the compose jobs that can run, and of the others.
    QList<int> readyComposeJobs;
    QList<int> blockedComposeJobs;
};

} // namespace Quillmere::Viewer::Rendering
