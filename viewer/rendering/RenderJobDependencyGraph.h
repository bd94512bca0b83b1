#pragma once

#include "viewer/QuillmereViewerExport.h"
#include "viewer/rendering/RenderJobDependencyDecision.h"
#include "viewer/rendering/RenderJobDependencyState.h"
#include "viewer/rendering/RenderLayerPlanInput.h"
#include "viewer/rendering/RenderLayerTilePlan.h"
#include "viewer/rendering/RenderLayerTileResult.h"

#include <QList>
#include <QRect>
#include <QString>

namespace Quillmere::Viewer::Rendering {

// Plans which layer is drawn into which tile and which layer images each tile
// is stacked from. Stateless and pure: callable from any thread.
class QUILLMERE_VIEWER_EXPORT RenderJobDependencyGraph
{
public:
    RenderJobDependencyGraph() = delete;

    // One layer tile job per visible input and tile (layer-major), and one
    // compose job per tile whose inputs run from the bottom-most visible
    // layer to the top one. Invisible inputs count only in layerCount.
    static RenderLayerTilePlan createLayerTilePlan(
        const QList<RenderLayerPlanInput>& inputs, const QList<QRect>& tiles, bool needsOverlayPass);

    // One pending slot per layer tile job, in job order, carrying the job's
    // identifying fields.
    static QList<RenderLayerTileResult> createLayerTileResultSlots(const RenderLayerTilePlan& plan);

    // The one-line "render.graph" detail text of a scheduling decision.
    static QString diagnostic(const QString& event, const RenderJobDependencyState& state,
        const RenderJobDependencyDecision& decision);
};

} // namespace Quillmere::Viewer::Rendering
