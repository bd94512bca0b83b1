/*
 * Turns the outcome of a scheduling or commit decision into the hyphenated word that stands for it
 * in diagnostic text. RenderJobDependencyGraph::diagnostic calls it and prints the word after
 * "action=".
 */
#include "viewer/rendering/RenderJobDependencyAction.h"

namespace Quillmere::Viewer::Rendering {

QString renderJobDependencyActionText(RenderJobDependencyAction action)
{
    // There is no default case, so a compiler that checks enum switches can point at an enumerator
    // added without a text here.
    switch (action) {
    case RenderJobDependencyAction::StartRender:
        return QStringLiteral("start-render");
    case RenderJobDependencyAction::DirectPaint:
        return QStringLiteral("direct-paint");
    case RenderJobDependencyAction::DeferRenderInProgress:
        return QStringLiteral("defer-render-in-progress");
    case RenderJobDependencyAction::IgnoreStaleExternalTiles:
        return QStringLiteral("ignore-stale-external-tiles");
    case RenderJobDependencyAction::CoalesceExternalTiles:
        return QStringLiteral("coalesce-external-tiles");
    case RenderJobDependencyAction::RenderExternalTiles:
        return QStringLiteral("render-external-tiles");
    case RenderJobDependencyAction::DeferExternalRenderInProgress:
        return QStringLiteral("defer-external-render-in-progress");
    case RenderJobDependencyAction::DeferExternalInteraction:
        return QStringLiteral("defer-external-interaction");
    case RenderJobDependencyAction::PreserveSnapshotWaitExternal:
        return QStringLiteral("preserve-snapshot-wait-external");
    case RenderJobDependencyAction::PreserveSnapshotFollowup:
        return QStringLiteral("preserve-snapshot-followup");
    case RenderJobDependencyAction::CommitSnapshot:
        return QStringLiteral("commit-snapshot");
    // None leaves the switch and shares the final return with values that match no case: an int 12
    // cast to the enum also gives "none".
    case RenderJobDependencyAction::None:
        break;
    }
    return QStringLiteral("none");
}

} // namespace Quillmere::Viewer::Rendering
