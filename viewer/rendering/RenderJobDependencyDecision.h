#pragma once

#include "viewer/rendering/RenderJobDependencyAction.h"

#include <QString>

namespace Quillmere::Viewer::Rendering {

// What a render scheduling or commit decision chose; the deciding code applies
// the next* values to the viewer's flags.
struct RenderJobDependencyDecision
{
    RenderJobDependencyAction action = RenderJobDependencyAction::None;
    bool requestRender = false;
    // Repaint the widget.
    bool update = false;
    bool nextFullRenderPending = false;
    bool nextExternalTileRenderPending = false;
    bool nextWaitingExternalTiles = false;
    // Milliseconds before the external-tile refresh timer restarts; 0 for none.
    int followUpDelayMs = 0;
    QString reason;
};

} // namespace Quillmere::Viewer::Rendering
