/*
 * Expands a list of layers and a list of tiles into numbered jobs, and formats scheduling
 * decisions as text. The plan comes first: its layer tile jobs get their indexes from their place
 * in the list, and the compose jobs refer to them by those indexes. The result slots are then made
 * from the plan in the same order, so one index serves for both a job and its result. No state is
 * kept between calls.
 */
#include "viewer/rendering/RenderJobDependencyGraph.h"

#include <QStringList>

namespace Quillmere::Viewer::Rendering {

namespace {

QString flag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

RenderLayerTilePlan RenderJobDependencyGraph::createLayerTilePlan(
    const QList<RenderLayerPlanInput>& inputs, const QList<QRect>& tiles, bool needsOverlayPass)
{
    RenderLayerTilePlan plan;
    plan.layerCount = static_cast<int>(inputs.size());
    plan.tileCount = static_cast<int>(tiles.size());

    // First job index of each visible layer, in input order.
    QList<int> firstJobIndexes;
    for (const RenderLayerPlanInput& input : inputs) {
        if (!input.visible)
            continue;
        // Taken before the layer's own jobs are appended. With three inputs of which the second is
        // invisible, and four tiles, the list becomes 0, 4: the invisible layer leaves no gap in
        // the job numbering.
        firstJobIndexes.append(static_cast<int>(plan.layerTileJobs.size()));
        for (int t = 0; t < plan.tileCount; ++t) {
            RenderLayerTileJob job;
            job.layerIndex = input.layerIndex;
            job.tileIndex = t;
            job.tileRect = tiles.at(t);
            job.layerName = input.layerName;
            job.layerKind = input.layerKind;
            plan.layerTileJobs.append(job);
        }
    }
    plan.visibleLayerCount = static_cast<int>(firstJobIndexes.size());
    plan.layerTileJobCount = static_cast<int>(plan.layerTileJobs.size());
    // Without a visible layer there is nothing to stack, so no compose jobs are made even when
    // there are tiles.
    plan.composeJobCount = plan.layerTileJobCount >= 1 ? plan.tileCount : 0;
    // Counted apart from the compose jobs: with four tiles, no visible layer and an overlay pass,
    // this is 4 while composeJobs stays empty.
    plan.overlayJobCount = needsOverlayPass ? plan.tileCount : 0;

    if (plan.composeJobCount > 0 && plan.tileCount > 0) {
        plan.composeJobs.reserve(plan.tileCount);
        for (int t = 0; t < plan.tileCount; ++t) {
            RenderComposeJob job;
            job.tileIndex = t;
            job.tileRect = tiles.at(t);
            job.overlay = needsOverlayPass;
            // The layer list keeps the top layer first, so walking it
            // backwards gives the order in which the images are drawn.
            job.inputJobIndexes.reserve(firstJobIndexes.size());
            // With first indexes 0, 4 and tile 1 the inputs are 5, then 1, so the top layer is
            // drawn last. The index is signed, which lets the loop end below 0 and skip an empty
            // list.
            for (qsizetype v = firstJobIndexes.size() - 1; v >= 0; --v)
                job.inputJobIndexes.append(firstJobIndexes.at(v) + t);
            plan.composeJobs.append(job);
        }
    }
    return plan;
}

QList<RenderLayerTileResult> RenderJobDependencyGraph::createLayerTileResultSlots(
    const RenderLayerTilePlan& plan)
{
    QList<RenderLayerTileResult> resultSlots;
    resultSlots.reserve(plan.layerTileJobs.size());
    for (const RenderLayerTileJob& job : plan.layerTileJobs) {
        // The slot starts as Pending with a null image, and only the identifying fields are filled
        // in. Appending exactly one slot per job keeps the compose jobs' indexes valid for this
        // list.
        RenderLayerTileResult slot;
        slot.layerIndex = job.layerIndex;
        slot.tileIndex = job.tileIndex;
        slot.tileRect = job.tileRect;
        slot.layerName = job.layerName;
        slot.layerKind = job.layerKind;
        resultSlots.append(slot);
    }
    return resultSlots;
}

// The pending and waiting flags printed here come from the state passed in. The decision's next*
// values and its follow-up delay are not part of the text.
QString RenderJobDependencyGraph::diagnostic(
    const QString& event, const RenderJobDependencyState& state, const RenderJobDependencyDecision& decision)
{
    // Built piece by piece rather than with chained arg(), so that a '%' in
    // the event or reason text is printed as it is.
    const QStringList items {
        QStringLiteral("event=") + event,
        QStringLiteral("action=") + renderJobDependencyActionText(decision.action),
        QStringLiteral("reason=") + decision.reason,
        QStringLiteral("generation=") + QString::number(state.generation),
        QStringLiteral("renderInProgress=") + flag(state.renderInProgress),
        QStringLiteral("interacting=") + flag(state.interacting),
        QStringLiteral("fullRenderPending=") + flag(state.fullRenderPending),
        QStringLiteral("externalTileRenderPending=") + flag(state.externalTileRenderPending),
        QStringLiteral("waitingExternalTiles=") + flag(state.waitingExternalTiles),
        QStringLiteral("externalComplete=") + flag(state.externalComplete),
        QStringLiteral("completedExternalTiles=") + QString::number(state.completedExternalTiles),
        QStringLiteral("expectedExternalMissing=") + QString::number(state.expectedExternalMissing),
        QStringLiteral("readinessTarget=") + QString::number(state.readinessTarget),
        QStringLiteral("externalDeferrals=") + QString::number(state.externalDeferrals),
        QStringLiteral("requestRender=") + flag(decision.requestRender),
        QStringLiteral("update=") + flag(decision.update),
    };
    return items.join(QLatin1Char(';'));
}

} // namespace Quillmere::Viewer::Rendering
