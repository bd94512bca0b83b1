#pragma once

#include "viewer/QuillmereViewerExport.h"

#include <QString>

namespace Quillmere::Viewer::Rendering {

// What a render scheduling or commit decision chose. Stored as an int; any
// value outside the list reads as None.
enum class RenderJobDependencyAction : int
{
    None = 0,
    StartRender = 1,
    DirectPaint = 2,
    DeferRenderInProgress = 3,
    IgnoreStaleExternalTiles = 4,
    CoalesceExternalTiles = 5,
    RenderExternalTiles = 6,
    DeferExternalRenderInProgress = 7,
    DeferExternalInteraction = 8,
    PreserveSnapshotWaitExternal = 9,
    PreserveSnapshotFollowup = 10,
    CommitSnapshot = 11,
};

// The action's name in diagnostic rows, e.g. "start-render"; "none" for None
// and for any value outside the list.
QUILLMERE_VIEWER_EXPORT QString renderJobDependencyActionText(RenderJobDependencyAction action);

} // namespace Quillmere::Viewer::Rendering
