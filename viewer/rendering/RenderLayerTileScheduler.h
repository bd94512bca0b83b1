#pragma once

#include "viewer/QuillmereViewerExport.h"
#include "viewer/rendering/RenderComposeJob.h"
#include "viewer/rendering/RenderLayerTilePlan.h"
#include "viewer/rendering/RenderLayerTileResult.h"
#include "viewer/rendering/RenderLayerTileSchedulerState.h"

#include <QList>
#include <QString>

namespace Quillmere::Viewer::Rendering {

// Reads a layer tile plan against its result slots: which layer tile jobs are
// still to run and which compose jobs can run. An input index is valid when it
// names an existing result slot; invalid ones are counted, never read, and
// keep their compose job blocked. A result list shorter than the plan is
// allowed: the missing slots are pending. Stateless and pure: callable from
// any thread.
class QUILLMERE_VIEWER_EXPORT RenderLayerTileScheduler
{
public:
    RenderLayerTileScheduler() = delete;

    // The evaluation over fresh result slots: every job pending, every compose
    // job with inputs blocked.
    static RenderLayerTileSchedulerState createInitialState(const RenderLayerTilePlan& plan);

    static RenderLayerTileSchedulerState evaluate(
        const RenderLayerTilePlan& plan, const QList<RenderLayerTileResult>& results);

    // Ready when no input is invalid or pending, so a job without inputs is
    // ready. Either out pointer may be null.
    static bool isComposeJobReady(const RenderComposeJob& job, const QList<RenderLayerTileResult>& results,
        int* pendingInputs, int* invalidInputs);

    // The valid pending inputs in input order; an index named twice is
    // returned twice.
    static QList<int> readyLayerTileJobsForCompose(
        const RenderComposeJob& job, const QList<RenderLayerTileResult>& results);

    static QString diagnostic(const RenderLayerTileSchedulerState& state);

    static QString composeDiagnostic(
        const RenderComposeJob& job, const QList<RenderLayerTileResult>& results);
};

} // namespace Quillmere::Viewer::Rendering
