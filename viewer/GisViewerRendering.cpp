/*
 * Decides when the map view renders and when it only records that a render is owed. Changes
 * advance the render generation in invalidateRenderCache and restart a countdown in
 * scheduleRender; web tile arrivals gather behind a second timer until decideExternalTileRefresh
 * judges them. Both routes, and the end of a gesture, meet in requestAsyncRender, which starts a
 * job if none runs and otherwise leaves the pending flags set for later. The remaining code frees
 * retired layers and renderer caches once no job can read them, returns heap memory to the system,
 * and logs how a view change moved the map.
 */
#include "core/common/Logger.h"
#include "core/layers/GisLayerRaster.h"
#include "viewer/GisViewer.h"
#include "viewer/rendering/RenderJobDependencyGraph.h"
#include "viewer/rendering/RenderMetrics.h"
#include "viewer/rendering/RendererReachCache.h"
#include "viewer/rendering/StyleLooksCache.h"

#include <QPainter>
#include <QTimer>

#include <cmath>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace Quillmere::Viewer {

using Core::Common::Logger;

namespace {

// How many of the missing web tiles should have arrived before a render is
// worth it: four for a handful, else three quarters, rounded up. Logged only.
int externalTileReadinessTarget(int missing)
{
    // Adding 3 before the integer division rounds up: 8 missing give 27 / 4 = 6, and 10 give 33 /
    // 4 = 8. Up to 7 the result is a flat 4, which can exceed the number missing.
    return missing <= 7 ? 4 : (3 * missing + 3) / 4;
}

} // namespace

// Asks for a render without starting one. The request survives in deferredRender whichever way the
// call ends, so completeInteraction can still honour it when the countdown was not started.
void GisViewer::scheduleRender()
{
    deferredRender = true;
    const int generation = renderGeneration.load();
    if (renderSuppressed) {
        // While suppressed, neither the countdown nor a repaint is started; the two flags are all
        // that remains of the request.
        suppressedRenderPending = true;
        writeRenderStepLog(generation, QStringLiteral("render.schedule.suppressed"), -1,
            QStringLiteral("render scheduling suppressed;renderInProgress=%1;fullRenderPending=%2")
                .arg(GisViewer::diagnosticFlag(renderInProgress),
                    GisViewer::diagnosticFlag(fullRenderPending)));
        return;
    }
    writeRenderStepLog(generation, QStringLiteral("render.schedule"), -1,
        QStringLiteral("interacting=%1;renderInProgress=%2;fullRenderPending=%3;externalTileRenderPending=%4;"
                       "waitingExternalTiles=%5")
            .arg(GisViewer::diagnosticFlag(interacting), GisViewer::diagnosticFlag(renderInProgress),
                GisViewer::diagnosticFlag(fullRenderPending),
                GisViewer::diagnosticFlag(externalTileRenderPending),
                GisViewer::diagnosticFlag(waitingExternalTiles)));
    // Every call restarts the countdown, so a burst of changes renders once.
    // While the user pans or zooms the render waits for the gesture's end.
    if (!interacting)
        renderDebounceTimer->start();
    // The repaint is asked for at once, during a gesture too; it does not wait for the render.
    update();
}

// Makes running and finished work obsolete and drops the caches the flags name, but starts
// nothing: the caller has to ask for the render, which fullRenderPending marks as owed until a job
// starts.
void GisViewer::invalidateRenderCache(bool clearTileCache, bool clearLayerCache)
{
    // Jobs, tiles and previews of older generations see themselves obsolete.
    const int generation = renderGeneration.fetch_add(1) + 1;
    progressiveTiles.clear();
    if (clearLayerCache)
        interactionPreviewSnapshot = Rendering::RenderSnapshot();

    // The counts belong to the generation just left. With the expected number back at 0, a late
    // arrival can still restart the timer, but decideExternalTileRefresh then judges it stale
    // instead of rendering for it.
    waitingExternalTiles = false;
    externalTileRefreshQueued = false;
    externalTileRenderPending = false;
    completedExternalTiles = 0;
    expectedMissingExternalTiles = 0;
    heldBackExternalTiles = 0;
    externalTileRefreshTimer->stop();
    // The changed map renders now; a delayed retry of the old one is moot.
    resetRenderBackoff();

    if (clearLayerCache)
        clearLayerRenderCache();
    // Dropped whatever the two flags say, unlike the tile and layer caches around it.
    clearScreenGeometryCache();
    if (clearTileCache) {
        clearRenderTileCache();
        clearKeptLayerReads();
    }
    fullRenderPending = true;
    if (clearTileCache) {
        // A change of what is drawn (a renderer replaced, say) comes through
        // here, a move of the view does not: what was kept for the renderers
        // replaced goes now, not when a later draw asks, and the change's
        // frame gives the memory the old state held back.
        releaseEndedRendererCaches();
        // Only a mark: the memory goes back when giveFreedMemoryBack next runs, by which time more
        // of the old state may have been freed.
        freedMemoryToGiveBack = true;
    }

    writeRenderStepLog(generation, QStringLiteral("cache.invalidate"), -1,
        QStringLiteral("render generation advanced;renderTileCacheCleared=%1;layerRenderCacheCleared=%2;"
                       "rasterProviderCacheCleared=0")
            .arg(GisViewer::diagnosticFlag(clearTileCache), GisViewer::diagnosticFlag(clearLayerCache)));
}

// Ends a pan or zoom and starts what was put off during it: renders asked for through
// scheduleRender and web tiles deferred by decideExternalTileRefresh.
void GisViewer::completeInteraction()
{
    // Cleared first, because the request below records this flag in its dependency state.
    interacting = false;
    writeRenderStepLog(renderGeneration.load(), QStringLiteral("interaction.complete"), -1,
        QStringLiteral(
            "deferredRender=%1;renderInProgress=%2;fullRenderPending=%3;externalTileRenderPending=%4;"
            "waitingExternalTiles=%5")
            .arg(GisViewer::diagnosticFlag(deferredRender), GisViewer::diagnosticFlag(renderInProgress),
                GisViewer::diagnosticFlag(fullRenderPending),
                GisViewer::diagnosticFlag(externalTileRenderPending),
                GisViewer::diagnosticFlag(waitingExternalTiles)));
    // Owed tiles alone do not ask while a job runs, since that job's end starts the owed render. A
    // deferred render does ask, and requestAsyncRender then turns it into fullRenderPending.
    if (deferredRender || (externalTileRenderPending && !renderInProgress)) {
        deferredRender = false;
        requestAsyncRender();
    }
    update();
}

// Starts a full render at once, without the countdown, or notes why it cannot. At most one job
// runs, so requests made meanwhile collapse into the single fullRenderPending flag.
void GisViewer::requestAsyncRender()
{
    // A collapsed widget has nothing to draw; its next resize schedules again.
    // At the process's end nothing renders any more.
    if (width() < 1 || height() < 1 || renderingStoppedForProcessEnd.load())
        return;
    // Tested here as well as in scheduleRender, because completeInteraction and
    // decideExternalTileRefresh come here directly. deferredRender is set again since
    // completeInteraction has just cleared it.
    if (renderSuppressed) {
        deferredRender = true;
        suppressedRenderPending = true;
        writeRenderStepLog(renderGeneration.load(), QStringLiteral("job.request.suppressed"), -1,
            QStringLiteral("async render request suppressed;renderInProgress=%1;fullRenderPending=%2")
                .arg(GisViewer::diagnosticFlag(renderInProgress),
                    GisViewer::diagnosticFlag(fullRenderPending)));
        return;
    }
    deferredRender = false;
    // This request covers whatever the countdown was waiting for; left running, it would ask again
    // for the same change.
    renderDebounceTimer->stop();

    const int generation = renderGeneration.load();
    // The state only feeds the log row; the choice below rests on renderInProgress alone.
    const Rendering::RenderJobDependencyState state = renderDependencyState(generation, true);

    Rendering::RenderJobDependencyDecision decision;
    if (renderInProgress) {
        decision.action = Rendering::RenderJobDependencyAction::DeferRenderInProgress;
        decision.nextFullRenderPending = true;
        decision.reason = QStringLiteral("render worker is already running");
    } else {
        decision.action = Rendering::RenderJobDependencyAction::StartRender;
        decision.requestRender = true;
        decision.reason = QStringLiteral("all render dependencies are ready");
    }
    writeRenderStepLog(generation, QStringLiteral("render.graph"), -1,
        Rendering::RenderJobDependencyGraph::diagnostic(
            QStringLiteral("async-render-request"), state, decision));

    if (decision.action == Rendering::RenderJobDependencyAction::DeferRenderInProgress) {
        // One job at a time: the running job's end starts the owed render.
        fullRenderPending = true;
        writeRenderStepLog(generation, QStringLiteral("job.pending"), -1,
            QStringLiteral("reason=render-already-running;interacting=%1;externalTileRenderPending=%2;"
                           "waitingExternalTiles=%3")
                .arg(GisViewer::diagnosticFlag(interacting),
                    GisViewer::diagnosticFlag(externalTileRenderPending),
                    GisViewer::diagnosticFlag(waitingExternalTiles)));
        return;
    }

    RenderContext context = createRenderContext(generation);
    context.preview = false;
    context.metrics = createRenderMetrics(context);
    lastRenderMetrics = context.metrics;
    // Both debts are settled by the job about to start. They are cleared before it starts, so a
    // change or tile arriving afterwards sets them anew and is not lost.
    fullRenderPending = false;
    externalTileRenderPending = false;
    writeRenderStepLog(generation, QStringLiteral("job.request"), -1,
        QStringLiteral("async full render requested;obsoletePreview=0;obsoletePreviewGap=0"));
    // The context is moved into the job and must not be used here afterwards.
    startRenderJob(std::move(context));
}

// Copies the current flags into one record for the diagnostics. The web tile counts are not filled
// in; decideExternalTileRefresh adds them itself.
Rendering::RenderJobDependencyState GisViewer::renderDependencyState(
    int generation, bool externalComplete) const
{
    Rendering::RenderJobDependencyState state;
    state.generation = generation;
    state.renderInProgress = renderInProgress;
    state.interacting = interacting;
    state.fullRenderPending = fullRenderPending;
    state.externalTileRenderPending = externalTileRenderPending;
    state.waitingExternalTiles = waitingExternalTiles;
    state.externalComplete = externalComplete;
    return state;
}

void GisViewer::queueExternalTileRefresh()
{
    // Adds up until the next decision takes the sum. When idle, tiles arriving at 0, 50 and 100 ms
    // lead to one decision at about 220 ms with a count of 3.
    ++completedExternalTiles;
    externalTileRefreshQueued = true;
    // Every arrival restarts the countdown, so a burst of downloads leads to
    // one decision; the window is longer while the user or a job is busy.
    externalTileRefreshTimer->start(interacting ? 320 : (renderInProgress ? 240 : 120));
}

// Turns the arrivals counted since the last decision into one of four outcomes: nothing, stale,
// deferred or render. Only the last two touch the pending flags.
void GisViewer::decideExternalTileRefresh()
{
    // Copied before the counters are reset, so the log rows show the values the decision was based
    // on.
    const bool waiting = waitingExternalTiles;
    const int completed = completedExternalTiles;
    const int missing = expectedMissingExternalTiles.load();
    const int readinessTarget = externalTileReadinessTarget(missing);

    // Arrivals from here on count towards the next decision. The expected number is not reset, as
    // it still describes the last job.
    completedExternalTiles = 0;
    externalTileRefreshQueued = false;
    const long long revision = externalTileRefreshRevision.fetch_add(1) + 1;

    const int generation = renderGeneration.load();
    Rendering::RenderJobDependencyState state = renderDependencyState(generation, true);
    state.completedExternalTiles = completed;
    state.expectedExternalMissing = missing;
    state.readinessTarget = readinessTarget;

    using Action = Rendering::RenderJobDependencyAction;
    Rendering::RenderJobDependencyDecision decision;
    if (completed <= 0) {
        decision.reason = QStringLiteral("no completed external tiles");
    } else if (missing <= 0) {
        // The last job missed no web tile: the arrivals are for a view that
        // has been drawn already.
        decision.action = Action::IgnoreStaleExternalTiles;
        decision.reason = QStringLiteral("external tile completion is stale");
    } else {
        // One arrival is enough to get here: 1 completed of 20 missing leads to a render although
        // the logged target is 15.
        decision.update = true;
        decision.nextFullRenderPending = true;
        decision.nextExternalTileRenderPending = true;
        // A running job is tested before the gesture, so with both active the row names the job as
        // the reason.
        if (renderInProgress) {
            decision.action = Action::DeferExternalRenderInProgress;
            decision.reason = QStringLiteral("render worker is already running");
        } else if (interacting) {
            decision.action = Action::DeferExternalInteraction;
            decision.reason = QStringLiteral("user interaction is still active");
        } else {
            decision.action = Action::RenderExternalTiles;
            decision.requestRender = true;
            decision.reason = QStringLiteral("external tiles are ready enough");
        }
    }
    writeRenderStepLog(generation, QStringLiteral("render.graph"), -1,
        Rendering::RenderJobDependencyGraph::diagnostic(
            QStringLiteral("external-tile-refresh"), state, decision));

    if (decision.action == Action::None)
        return;
    if (decision.action == Action::IgnoreStaleExternalTiles) {
        writeRenderStepLog(generation, QStringLiteral("xyz.refresh"), -1,
            QStringLiteral("completed=%1;revision=%2;action=ignore-stale;renderInProgress=%3;interacting=%4;"
                           "waitingExternalTiles=%5;expectedMissing=%6;readinessTarget=%7")
                .arg(QString::number(completed), QString::number(revision),
                    GisViewer::diagnosticFlag(renderInProgress), GisViewer::diagnosticFlag(interacting),
                    GisViewer::diagnosticFlag(waiting), QString::number(missing),
                    QString::number(readinessTarget)));
        return;
    }

    // Set even when the render is requested just below: requestAsyncRender clears them only when
    // it really starts a job, so a suppressed or collapsed view keeps the debt.
    fullRenderPending = decision.nextFullRenderPending;
    externalTileRenderPending = decision.nextExternalTileRenderPending;
    // No branch above sets this value, so the flag takes whatever a fresh decision starts with.
    waitingExternalTiles = decision.nextWaitingExternalTiles;
    const QString actionText = decision.action == Action::RenderExternalTiles
        ? QStringLiteral("render")
        : (decision.action == Action::DeferExternalRenderInProgress
                ? QStringLiteral("defer-render-in-progress")
                : QStringLiteral("defer-interaction"));
    writeRenderStepLog(generation, QStringLiteral("xyz.refresh"), -1,
        QStringLiteral("completed=%1;revision=%2;action=%3;renderInProgress=%4;interacting=%5;"
                       "waitingExternalTiles=%6;expectedMissing=%7;readinessTarget=%8")
            .arg(QString::number(completed), QString::number(revision), actionText,
                GisViewer::diagnosticFlag(renderInProgress), GisViewer::diagnosticFlag(interacting),
                GisViewer::diagnosticFlag(waiting), QString::number(missing),
                QString::number(readinessTarget)));
    if (decision.requestRender) {
        requestAsyncRender();
        update();
    } else if (interacting) {
        update();
    }
}

// Frees layers and shapes taken out of use, once no job can still read them. It returns without
// effect when busy, so it has to be called again after the job has ended.
void GisViewer::releaseRetiredRenderObjectsIfIdle()
{
    if (renderInProgress)
        return;
    {
        // A job thread that still holds a ticket may read a retired object
        // through its context.
        std::lock_guard lock(renderJobMutex);
        // Checked besides renderInProgress because a job thread can hold its ticket after that
        // flag has fallen.
        if (activeRenderJobs > 0)
            return;
    }
    // Noted before the lists are emptied. Retired shapes alone do not cause a trim.
    const bool layersFreed = !retiredLayers.empty();
    retiredShapes.clear();
    retiredLayers.clear();
    releaseEndedRendererCaches();
    if (layersFreed) {
        freedMemoryToGiveBack = true;
        giveFreedMemoryBack();
    }
}

void GisViewer::giveFreedMemoryBack()
{
    // The flag limits the trim to once per batch of freed state, however many callers ask.
    if (!freedMemoryToGiveBack)
        return;
    freedMemoryToGiveBack = false;
    ++freedMemoryTrims;
#if defined(__GLIBC__)
    // Asks glibc to hand free heap pages back to the system, which it may otherwise keep for
    // reuse. On other platforms only the flag and the counter change.
    malloc_trim(0);
#endif
}

// Gathers the layer changes of one event loop pass into a single follow-up step, which returns
// memory first and then, if asked, rebuilds the snapshot. The viewer is the timer's context
// object, so the step is dropped if the viewer is destroyed first.
void GisViewer::queueLayerChangeStep(bool drawNow)
{
    // Merged before the early return, so a later call can still add the drawing: calls with false,
    // true, false give one step that draws.
    immediateSnapshotOwed = immediateSnapshotOwed || drawNow;
    if (layerChangeStepQueued)
        return;
    layerChangeStepQueued = true;
    // Queued before the paint the change asks for (a paint request waits
    // behind the queued calls), so the next frame shown is the final state.
    QTimer::singleShot(0, this, [this] {
        // Lowered before the work, so a layer change raised by the step itself queues another
        // step.
        layerChangeStepQueued = false;
        giveFreedMemoryBack();
        // Reads and clears the debt in one go before drawing, so a request made during the
        // snapshot update stays for the next step.
        if (std::exchange(immediateSnapshotOwed, false)) {
            updateRenderSnapshotImmediately();
            update();
        }
    });
}

void GisViewer::releaseEndedRendererCaches()
{
    // Both caches are reached through static calls, so this needs no viewer object and is not
    // limited to one viewer's renderers.
    Rendering::StyleLooksCache::releaseEnded();
    Rendering::RendererReachCache::releaseEnded();
}

// Ties the release to the end of an object's life, so it also happens on an early return or an
// exception. Being a destructor, it must not let an exception out: that would end the process.
GisViewer::EndedRendererCachesRelease::~EndedRendererCachesRelease()
{
    releaseEndedRendererCaches();
}

// Logs how a view change moved the map, comparing the extent before, the one requested and the one
// applied. Either anchor may be null and a factor of 0 or less means there was none; these are
// written as "none".
void GisViewer::writeViewContinuityLog(int generation, const QString& reason, const GisExtent& before,
    const GisExtent& requested, const GisExtent& applied, const QPointF* screenAnchor,
    const GisShapePoint* worldAnchor, double factor, const QString& detail) const
{
    // Leaves before any of the text is built, including the render context that is created only to
    // be described.
    if (!Logger::isVerbose())
        return;

    const int viewWidth = width();
    const int viewHeight = height();
    // Pixels per map unit: a widget 800 pixels wide showing 400 units gives 2. An empty or
    // zero-width extent gives 0, which the code below treats as unknown, and avoids a division by
    // zero.
    const auto scaleOf = [viewWidth](const GisExtent& extent) {
        return !extent.isEmpty() && extent.width() > 0.0 ? viewWidth / extent.width() : 0.0;
    };
    const double beforeScale = scaleOf(before);
    const double afterScale = scaleOf(applied);
    // Above 1 the view zoomed in, below 1 it zoomed out: from 2 to 4 pixels per unit gives 2. It
    // is 0 if either scale is unknown.
    const double scaleRatio = beforeScale > 0.0 && afterScale > 0.0 ? afterScale / beforeScale : 0.0;

    const auto centreOf = [](const GisExtent& extent) {
        return QPointF((extent.xMin() + extent.xMax()) / 2.0, (extent.yMin() + extent.yMax()) / 2.0);
    };
    double centreShiftMap = 0.0;
    if (!before.isEmpty() && !applied.isEmpty()) {
        const QPointF shift = centreOf(applied) - centreOf(before);
        centreShiftMap = std::hypot(shift.x(), shift.y());
    }
    // Measured at the new scale: a centre moved from (0, 0) to (3, 4) shifts 5 map units, which is
    // 10 pixels at 2 pixels per unit.
    const double centreShiftPx = afterScale > 0.0 ? centreShiftMap * afterScale : 0.0;

    const auto pointText = [](double x, double y) {
        return QStringLiteral("%1,%2").arg(diagnosticNumber(x), diagnosticNumber(y));
    };
    const auto centreText = [&](const GisExtent& extent) {
        if (extent.isEmpty())
            return QStringLiteral("empty");
        const QPointF centre = centreOf(extent);
        return pointText(centre.x(), centre.y());
    };
    const QString screenAnchorText
        = screenAnchor ? pointText(screenAnchor->x(), screenAnchor->y()) : QStringLiteral("none");
    const QString worldAnchorText = worldAnchor && !worldAnchor->isEmpty()
        ? pointText(worldAnchor->x(), worldAnchor->y())
        : QStringLiteral("none");
    const QString factorText = factor > 0.0 ? diagnosticNumber(factor) : QStringLiteral("none");

    // Built by concatenation: the texts may contain '%' followed by digits,
    // which chained placeholders would take for their own.
    const QString text = QStringLiteral("reason=") + reason + QStringLiteral(";before=")
        + diagnosticExtent(before) + QStringLiteral(";requested=") + diagnosticExtent(requested)
        + QStringLiteral(";after=") + diagnosticExtent(applied) + QStringLiteral(";beforeScale=")
        + diagnosticNumber(beforeScale) + QStringLiteral(";afterScale=") + diagnosticNumber(afterScale)
        + QStringLiteral(";scaleRatio=") + diagnosticNumber(scaleRatio) + QStringLiteral(";beforeCenter=")
        + centreText(before) + QStringLiteral(";afterCenter=") + centreText(applied)
        + QStringLiteral(";centerShiftMap=") + diagnosticNumber(centreShiftMap)
        + QStringLiteral(";centerShiftPx=") + diagnosticNumber(centreShiftPx)
        + QStringLiteral(";screenAnchor=") + screenAnchorText + QStringLiteral(";worldAnchor=")
        + worldAnchorText + QStringLiteral(";factor=") + factorText + QStringLiteral(";viewSize=")
        + diagnosticSize(QSize(viewWidth, viewHeight)) + QLatin1Char(';') + detail + QLatin1Char(';')
        + diagnosticContext(createRenderContext(generation));
    writeRenderStepLog(generation, QStringLiteral("view.continuity"), -1, text);
}

} // namespace Quillmere::Viewer
