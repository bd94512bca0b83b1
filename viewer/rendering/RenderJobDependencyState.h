#pragma once

namespace Quillmere::Viewer::Rendering {

// The viewer's render flags at the moment a scheduling or commit decision is
// taken, as the decision's diagnostic row shows them.
struct RenderJobDependencyState
{
    int generation = 0;
    // The frame is painted on the direct GPU path; not printed.
    bool directGpuFrame = false;
    bool renderInProgress = false;
    bool interacting = false;
    bool fullRenderPending = false;
    bool externalTileRenderPending = false;
    bool waitingExternalTiles = false;
    bool externalComplete = false;
    int completedExternalTiles = 0;
    int expectedExternalMissing = 0;
    int externalDeferrals = 0;
    // Logged only; nothing waits on it.
    int readinessTarget = 0;
};

} // namespace Quillmere::Viewer::Rendering
