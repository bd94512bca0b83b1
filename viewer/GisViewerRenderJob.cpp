/*
 * Runs one background render from its start on the GUI thread to the hand-over of its tiles.
 * startRenderJob prepares the caches and starts a job thread; runRenderJob cuts the view into
 * tiles, plans the work and lets pool threads run runTileWorker, which takes tile numbers from a
 * shared counter until none is left. What the threads share lies in RenderTileWorkState, guarded
 * by atomics and a mutex. Results, progress and backend news return to the GUI thread through
 * postToViewer, where the generation is compared again. Cancellation is tested between the steps
 * of a tile, so a worker stops without publishing a half-drawn one.
 */
#include "core/layers/GisLayerRaster.h"
#include "core/layers/GisLayerVector.h"
#include "formats/web/GisLayerXYZ.h"
#include "viewer/GisViewer.h"
#include "viewer/GisViewerRenderWorkerPool.h"
#include "viewer/labeling/LabelSettings.h"
#include "viewer/rendering/IRenderBackend.h"
#include "viewer/rendering/JobLayerRead.h"
#include "viewer/rendering/JobShapeScreens.h"
#include "viewer/rendering/OsmRenderDiagnostics.h"
#include "viewer/rendering/QtPainterRenderBackend.h"
#include "viewer/rendering/RenderBackendFactory.h"
#include "viewer/rendering/RenderJobDependencyGraph.h"
#include "viewer/rendering/RenderLayerTileScheduler.h"
#include "viewer/rendering/RenderMetrics.h"
#include "viewer/rendering/SkiaGpuContextManager.h"

#include <QPainter>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace Quillmere::Viewer {

using Rendering::IRenderBackend;
using Rendering::RenderTile;

namespace {

// Gives left, top, width and height for the log, so a tile of 256 by 256 pixels that starts at
// 512,0 reads 512,0,256,256.
QString tileText(const QRect& rect)
{
    return QStringLiteral("%1,%2,%3,%4")
        .arg(QString::number(rect.left()), QString::number(rect.top()), QString::number(rect.width()),
            QString::number(rect.height()));
}

// The slot can be empty when no backend could be created, and the log rows that report this need a
// name as well.
QString backendName(const IRenderBackend* backend)
{
    return backend != nullptr ? backend->capabilities().name : QStringLiteral("<null>");
}

// How the plan names a layer's kind; web tile layers are rasters of their own
// kind once they exist as a layer class.
QString layerKindOf(const Core::Layers::GisLayer& layer)
{
    // The first match wins, so the web tile class is asked before the general raster class.
    // runRenderJob compares these texts when it decides on previews and worker counts; a changed
    // word has to be changed there too.
    if (dynamic_cast<const Formats::Raster::Xyz::GisLayerXYZ*>(&layer) != nullptr)
        return QStringLiteral("xyz");
    if (dynamic_cast<const Core::Layers::GisLayerRaster*>(&layer) != nullptr)
        return QStringLiteral("raster");
    if (dynamic_cast<const Core::Layers::GisLayerVector*>(&layer) != nullptr)
        return QStringLiteral("vector");
    return QStringLiteral("layer");
}

// Stops the backend in a pool thread's slot from painting when its scope is
// left by an exception. The backend paints into a tile image of the same
// scope, which the unwinding frees right after; the pool drops the backend
// once the failure reaches it, and a painter still active then would end on
// the freed image.
class StopPaintingOnFailure
{
public:
    // Holds the slot by reference, not the backend, since the backend may be created or replaced
    // after this guard is made. The number of exceptions in flight is noted to compare with later.
    explicit StopPaintingOnFailure(std::unique_ptr<IRenderBackend>& slot)
        : m_slot(slot)
        , m_exceptions(std::uncaught_exceptions())
    {
    }
    ~StopPaintingOnFailure()
    {
        // Leaving by return, continue or the end of the loop body leaves the count unchanged, and
        // nothing is done. A higher count means an exception thrown inside the scope is passing
        // through.
        if (std::uncaught_exceptions() <= m_exceptions || !m_slot)
            return;
        // An exception that escaped from here during unwinding would end the program, so whatever
        // cancel() throws is caught.
        try {
            m_slot->cancel();
        } catch (...) {
            // The image is still there: dropping the backend ends its painter.
            m_slot.reset();
        }
    }
    StopPaintingOnFailure(const StopPaintingOnFailure&) = delete;
    StopPaintingOnFailure& operator=(const StopPaintingOnFailure&) = delete;

private:
    std::unique_ptr<IRenderBackend>& m_slot;
    int m_exceptions;
};

} // namespace

// What one job shares between its job thread and its pool threads. It lives
// in the job thread's frame, which outlasts every worker call: the pool's
// dispatch returns only after all of them have returned. Calls posted to the
// GUI thread carry copies, never references into it.
struct GisViewer::RenderTileWorkState
{
    // The workers' view of the job. runRenderJob assigns it once everything in its own copy is
    // filled in, and the workers only read it.
    RenderContext context;
    QList<QRect> tiles;
    // Tells the workers to try composing a tile from its layers first; drawing the whole map at
    // once remains the way out when that gives no usable image.
    bool layerParallel = false;
    Rendering::RenderLayerTilePlan plan;
    // When set, a finished tile is also sent to the viewer at once and not only with the job's
    // results.
    bool progressivePreview = false;
    bool reportProgress = false;
    bool osmTrace = false;
    // The next tile to hand out. It can run past the number of tiles, because each worker takes
    // one more number before it learns that none is left.
    std::atomic<int> nextTileIndex { 0 };
    // Counts finished tiles for the progress bar only; whether the frame is complete is judged by
    // the size of the result list.
    std::atomic<int> completedTiles { 0 };
    // Turned to true by the first worker that has a backend ready, so that one job reports its
    // backend once and not for each thread.
    std::atomic<bool> backendReported { false };
    // Starts as true and is set to false by a tile that lacked web tiles; no worker sets it back,
    // so one such tile marks the whole frame.
    std::atomic<bool> externalComplete { true };
    // Guards the result list, to which several workers append. The order of the results is
    // therefore the order of finishing, not that of the tiles.
    std::mutex resultsMutex;
    QList<RenderTile> results;
};

// Works out the number of workers from its input alone, without touching the viewer. The cases are
// tried in order: vector layers on the GPU, other layers on the GPU, a single GPU worker, and then
// steps by processor threads.
Rendering::RenderWorkerPlan GisViewer::chooseRenderWorkerPlan(const Rendering::RenderWorkerPlanInput& input)
{
    Rendering::RenderWorkerPlan plan;
    const int hardware = std::max(1, input.hardwareThreads);
    const int tiles = std::max(0, input.tileCount);
    // The limit for vector maps on the GPU: 3 threads give 1, 4 or 5 threads give 2 by
    // whole-number division, and 6 or more give 3.
    plan.gpuVectorWorkerLimit = hardware <= 3 ? 1 : (hardware <= 5 ? hardware / 2 : 3);

    const bool gpuRule = input.useHardware
        && (input.backendPreference == RenderBackendPreference::Auto
            || input.backendPreference == RenderBackendPreference::SkiaGpu)
        && !input.singleGpuWorker;
    // The count is tested as well, because the caller's all-vector flag is also true when no layer
    // is visible.
    plan.gpuVectorOnlyWorkers = gpuRule && input.visibleLayerCount > 0 && input.visibleLayersAllVector;

    if (gpuRule && plan.gpuVectorOnlyWorkers) {
        // With 8 threads the limit is 3, so 12 tiles get 3 workers and 2 tiles get 2; there are no
        // more workers than tiles.
        plan.workers = std::min(tiles, plan.gpuVectorWorkerLimit);
    } else if (gpuRule && tiles >= 3) {
        // Other maps on the GPU get two workers from 3 tiles on. With fewer tiles the choice falls
        // through to the steps by processor threads below.
        plan.workers = 2;
        plan.gpuReadbackPipelineWorkers = 1;
    } else if (input.singleGpuWorker) {
        plan.workers = 1;
    } else if (hardware <= 5) {
        plan.workers = 1;
    } else if (hardware <= 11) {
        // From 6 to 11 threads a third of them draw: 8 threads and 20 tiles give 2 workers, 9
        // threads give 3. The outer max keeps one worker even without tiles.
        plan.workers = std::max(1, std::min(tiles, hardware / 3));
    } else {
        plan.workers = std::max(1, std::min(tiles, 4));
    }
    return plan;
}

// Must run on the GUI thread, as it emits signals and changes the viewer's state directly. It
// marks the viewer busy, prepares what the workers will only read, and starts the job thread; that
// busy state ends in commitRenderJob, in cancelRenderJob or, if no thread starts, right here.
void GisViewer::startRenderJob(RenderContext context)
{
    // Copied out because the context is moved into the thread's lambda, and the catch branch still
    // needs the number afterwards.
    const int generation = context.generation;
    bool reportProgress = false;
    // One visible layer is enough to show progress. The answer is fixed here and travels with the
    // job, so the calls that end the progress display agree with the one that began it.
    for (const LayerEntry& entry : context.layers) {
        if (entry.layer != nullptr && entry.layer->isVisibleAtScale(context.scale)) {
            reportProgress = true;
            break;
        }
    }

    // Started before the caches are prepared, so the job's total time includes that work.
    QElapsedTimer jobTimer;
    jobTimer.start();
    renderInProgress = true;
    // Both counters are started afresh for this job; commitRenderJob reads them to tell tiles
    // still on their way from tiles held back after a failure.
    expectedMissingExternalTiles = 0;
    heldBackExternalTiles = 0;
    emit busyChanged(true);
    if (reportProgress)
        emit drawingProgressChanged(-1, QStringLiteral("Preparing drawing... %p%"));
    writeRenderStepLog(
        generation, QStringLiteral("job.start"), -1, QStringLiteral("background render started"));

    // Indexes of in-memory layers are built here, on the GUI thread, so the
    // pool threads only read them and hit tests never meet a half-built one.
    writeRenderStepLog(generation, QStringLiteral("cache.prepare.start"), -1, QString());
    QElapsedTimer preparation;
    preparation.start();
    prepareRenderCaches(context);
    writeRenderStepLog(generation, QStringLiteral("cache.prepare.end"), preparation.elapsed(), QString());

    // Threads of earlier jobs that have ended are joined here, so the list
    // holds only threads that may still run.
    joinRenderJobThreads(false);
    // The room is made before the thread exists. If push_back had to allocate and failed, the
    // running std::thread would be destroyed while still joinable, which ends the program.
    renderJobThreads.reserve(renderJobThreads.size() + 1);
    // The ticket is taken before the thread exists, so the viewer's
    // destructor can never miss a job that is about to start.
    auto ticket = std::make_unique<RenderJobTicket>(*this);
    // Owned by both the thread and its list entry, so either may go first without leaving the
    // other with a dangling flag.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // Read here on the GUI thread and passed by value, so the job thread does not read a member
    // that may change meanwhile.
    const int forcedWorkers = renderWorkerCountOverride;
    try {
        // The ticket moves into the lambda and lives as long as the job. If the thread cannot be
        // started, the lambda is destroyed and the ticket with it, so no job stays counted that
        // never ran.
        std::thread thread([this, ticket = std::move(ticket), context = std::move(context), reportProgress,
                               jobTimer, forcedWorkers, ended]() mutable {
            runRenderJob(std::move(context), reportProgress, jobTimer, forcedWorkers);
            // Once the ticket is back, the viewer's waits go on and join
            // this thread, which has nothing left to do but end.
            ticket.reset();
            // Touches only the flag that the lambda itself shares in, not the viewer.
            ended->store(true);
        });
        renderJobThreads.push_back({ std::move(thread), std::move(ended) });
    } catch (const std::system_error&) {
        // No thread could be started: the job ends here, drawing nothing, and
        // the next change of the view asks again.
        renderInProgress = false;
        emit busyChanged(false);
        if (reportProgress)
            emit drawingProgressChanged(0, QStringLiteral("%p%"));
        writeRenderStepLog(generation, QStringLiteral("job.cancelled"), jobTimer.elapsed(),
            QStringLiteral("stage=thread-start;currentGeneration=%1;fullRenderPending=%2;interacting=%3")
                .arg(QString::number(renderGeneration.load()), GisViewer::diagnosticFlag(fullRenderPending),
                    GisViewer::diagnosticFlag(interacting)));
    }
}

// The body of the job thread. Both of its ways out post a closing call to the GUI thread,
// cancelRenderJob before the planning or commitRenderJob after the drawing; without one the viewer
// would stay busy.
void GisViewer::runRenderJob(
    RenderContext context, bool reportProgress, QElapsedTimer jobTimer, int forcedWorkers)
{
    const int generation = context.generation;

    if (reportProgress) {
        postToViewer(this, [generation](GisViewer& viewer) {
            // Compared when the call is delivered, since a newer job may own the progress bar by
            // then.
            if (viewer.renderGeneration.load() == generation)
                emit viewer.drawingProgressChanged(20, QStringLiteral("Drawing... %p%"));
        });
    }
    // Tested before the planning, so a view that has already changed costs neither tiles nor
    // workers.
    if (isRenderCancelled(context)) {
        postToViewer(this, [context, elapsed = jobTimer.elapsed(), reportProgress](GisViewer& viewer) {
            viewer.cancelRenderJob(context, elapsed, reportProgress);
        });
        return;
    }

    // hardware_concurrency() may return 0 when the number is not known; it then counts as one
    // thread.
    const int hardwareThreads = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    const bool singleGpuWorker
        = shouldUseSingleGpuRenderWorker(context.backendPreference, context.useHardware);

    RenderTileWorkState state;
    state.tiles = createRenderTiles(context);
    const int tileCount = static_cast<int>(state.tiles.size());
    writeRenderStepLog(generation, QStringLiteral("tiles.created"), -1,
        QStringLiteral("count=%1;tileSize=%2;gpuSingleCanvas=%3")
            .arg(QString::number(tileCount), QString::number(renderTileSize(context)),
                GisViewer::diagnosticFlag(singleGpuWorker)));

    QList<Rendering::RenderLayerPlanInput> inputs;
    for (int i = 0; i < context.layers.size(); ++i) {
        const Core::Layers::GisLayer* layer = context.layers.at(i).layer;
        if (layer == nullptr)
            continue;
        Rendering::RenderLayerPlanInput input;
        // The index is the layer's place in context.layers, not in this list. With a null entry
        // between two layers, the inputs hold the indexes 0 and 2.
        input.layerIndex = i;
        input.layerName = layerDisplayName(*layer);
        input.layerKind = layerKindOf(*layer);
        // Hidden layers go into the plan's input too, marked as not visible.
        input.visible = layer->isVisibleAtScale(context.scale);
        inputs.append(input);
    }
    // Overlay shapes and labels are drawn over the whole tile, never layer by
    // layer.
    bool needsOverlayPass = !context.shapes.isEmpty();
    // Stops at the first layer that needs labels, and does not run at all when overlay shapes
    // already call for the pass.
    for (int i = 0; i < context.layers.size() && !needsOverlayPass; ++i) {
        const Core::Layers::GisLayer* layer = context.layers.at(i).layer;
        if (layer == nullptr || !layer->isVisibleAtScale(context.scale))
            continue;
        const Labeling::LabelSettings settings = labelSettingsFromStyle(layer->style());
        // Labels have a scale range of their own, so a visible layer can still have its labels
        // switched off at this scale.
        needsOverlayPass = settings.enabled() && settings.isVisibleAtScale(context.scale);
    }
    bool visibleLayersAllVector = true;
    for (const Rendering::RenderLayerPlanInput& input : inputs) {
        if (!input.visible)
            continue;
        // One visible layer of these kinds is enough to send tiles to the preview as they finish.
        // A single visible layer that is not a vector one clears the all-vector flag.
        if (input.layerKind == QLatin1String("raster") || input.layerKind == QLatin1String("xyz")
            || input.layerKind == QLatin1String("vector"))
            state.progressivePreview = true;
        if (input.layerKind != QLatin1String("vector"))
            visibleLayersAllVector = false;
    }

    state.plan
        = Rendering::RenderJobDependencyGraph::createLayerTilePlan(inputs, state.tiles, needsOverlayPass);
    const Rendering::RenderLayerTilePlan& plan = state.plan;
    // Only the number of slots is used here, for the log rows below.
    const QList<Rendering::RenderLayerTileResult> resultSlots
        = Rendering::RenderJobDependencyGraph::createLayerTileResultSlots(plan);
    long long composeEdges = 0;
    for (const Rendering::RenderComposeJob& job : plan.composeJobs)
        composeEdges += job.inputJobIndexes.size();
    writeRenderStepLog(generation, QStringLiteral("layer.tile.plan"), -1,
        QStringLiteral(
            "mode=planning-only;layers=%1;visibleLayers=%2;tiles=%3;layerTileJobs=%4;composeJobs=%5;"
            "overlayJobs=%6;composeEdges=%7")
            .arg(QString::number(plan.layerCount), QString::number(plan.visibleLayerCount),
                QString::number(plan.tileCount), QString::number(plan.layerTileJobCount),
                QString::number(plan.composeJobCount), QString::number(plan.overlayJobCount),
                QString::number(composeEdges)));
    writeRenderStepLog(generation, QStringLiteral("layer.tile.compose.plan"), -1,
        QStringLiteral("mode=result-slots;layerTileJobs=%1;layerTileResultSlots=%2;composeJobs=%3;"
                       "composeResultSlots=%4;overlayJobs=%5")
            .arg(QString::number(plan.layerTileJobCount), QString::number(resultSlots.size()),
                QString::number(plan.composeJobCount), QString::number(plan.composeJobs.size()),
                QString::number(plan.overlayJobCount)));
    writeRenderStepLog(generation, QStringLiteral("layer.tile.scheduler.plan"), -1,
        Rendering::RenderLayerTileScheduler::diagnostic(
            Rendering::RenderLayerTileScheduler::createInitialState(plan)));

    QString parallelReason;
    state.layerParallel = shouldUseLayerParallelRendering(context, plan, singleGpuWorker, &parallelReason);
    writeRenderStepLog(generation, QStringLiteral("layer.parallel.decision"), -1,
        QStringLiteral(
            "enabled=%1;reason=%2;visibleLayers=%3;tiles=%4;layerTileJobs=%5;composeJobs=%6;overlayJobs=%7")
            .arg(GisViewer::diagnosticFlag(state.layerParallel), parallelReason,
                QString::number(plan.visibleLayerCount), QString::number(plan.tileCount),
                QString::number(plan.layerTileJobCount), QString::number(plan.composeJobCount),
                QString::number(plan.overlayJobCount)));
    QString smokeReason;
    shouldRunLayerTileSmokeDiagnostic(context, plan, &smokeReason);
    writeRenderStepLog(generation, QStringLiteral("layer.tile.smoke.plan"), -1,
        QStringLiteral("enabled=0;reason=%1;jobIndex=-1").arg(smokeReason));
    QString passiveReason;
    shouldRunLayerTilePassiveExecutionDiagnostic(context, plan, &passiveReason);
    writeRenderStepLog(generation, QStringLiteral("layer.tile.execute.passive.plan"), -1,
        QStringLiteral(
            "enabled=0;reason=%1;tileIndex=-1;selectedJobs=0;resultSlots=%2;visibleLayers=%3;tiles=%4")
            .arg(passiveReason, QString::number(resultSlots.size()), QString::number(plan.visibleLayerCount),
                QString::number(plan.tileCount)));

    Rendering::RenderWorkerPlanInput workerInput;
    workerInput.hardwareThreads = hardwareThreads;
    workerInput.tileCount = tileCount;
    workerInput.singleGpuWorker = singleGpuWorker;
    workerInput.useHardware = context.useHardware;
    workerInput.backendPreference = context.backendPreference;
    workerInput.visibleLayerCount = plan.visibleLayerCount;
    workerInput.visibleLayersAllVector = visibleLayersAllVector;
    const Rendering::RenderWorkerPlan workerPlan = chooseRenderWorkerPlan(workerInput);
    // A forced count replaces only the number of workers; the other values of the plan are still
    // logged as they were computed.
    const int workers = forcedWorkers > 0 ? forcedWorkers : workerPlan.workers;
    writeRenderStepLog(generation, QStringLiteral("render.worker.plan"), -1,
        QStringLiteral(
            "workers=%1;singleGpuWorker=%2;preference=%3;hardwareRequested=%4;gpuVectorOnlyWorkers=%5;"
            "gpuVectorWorkerLimit=%6;gpuReadbackPipelineWorkers=%7;pipelineWorkerLimit=2")
            .arg(QString::number(workers), GisViewer::diagnosticFlag(singleGpuWorker),
                renderBackendPreferenceText(context.backendPreference),
                GisViewer::diagnosticFlag(context.useHardware),
                GisViewer::diagnosticFlag(workerPlan.gpuVectorOnlyWorkers),
                QString::number(workerPlan.gpuVectorWorkerLimit),
                QString::number(workerPlan.gpuReadbackPipelineWorkers)));
    // Set before the context is copied into the shared state, so the workers see the final number.
    context.workerCount = workers;

    if (context.metrics) {
        Rendering::RenderMetrics& metrics = *context.metrics;
        // The metrics object is shared through the context, and the workers and the GUI thread
        // write to it as well, each under this lock.
        std::lock_guard lock(metrics.mutex);
        metrics.tileCount = tileCount;
        metrics.workerCount = workers;
        metrics.layerCount = plan.layerCount;
        metrics.visibleLayerCount = plan.visibleLayerCount;
        metrics.layerTileJobCount = plan.layerTileJobCount;
        metrics.composeJobCount = plan.composeJobCount;
        metrics.overlayJobCount = plan.overlayJobCount;
    }

    // The tiles draw each file-backed layer from one read of it, made when
    // the first tile that is not in the cache asks for it.
    context.layerReads = std::make_shared<Rendering::JobLayerReads>(context, state.tiles);
    // Likewise the screen parts of the overlay shapes, which every tile draws
    // whole.
    if (!context.shapes.isEmpty())
        context.shapeScreens = std::make_shared<Rendering::JobShapeScreens>();
    // Copied only now that the worker count, the layer reads and the shape parts are set; a later
    // change to the local context would not reach the workers.
    state.context = context;
    state.reportProgress = reportProgress;
    state.osmTrace = Rendering::contextHasOsmLayer(context);
    state.results.reserve(tileCount);

    if (workerPool) {
        // The lambda may hold the state by reference because dispatch returns only when the
        // workers are done with it. Without a pool nothing is drawn, and commitRenderJob receives
        // an empty list to compare with the expected count.
        workerPool->dispatch(
            workers, [this, &state](int /*threadIndex*/, std::unique_ptr<IRenderBackend>& backend) {
                runTileWorker(state, backend);
            });
    }

    QList<RenderTile> results;
    {
        std::lock_guard lock(state.resultsMutex);
        results = std::move(state.results);
    }
    // Every tile is drawn: the job's reads of its layers are kept for the
    // next job (a pan at this scale takes what it shares with them) and go
    // from the job now.
    if (state.context.layerReads && !isRenderCancelled(state.context))
        keepLayerReads(*state.context.layerReads);
    if (state.context.layerReads)
        state.context.layerReads->release();
    // Both holders let go before the context is copied into the call below. Otherwise a call
    // waiting in the GUI thread's queue would keep the reads alive.
    state.context.layerReads.reset();
    context.layerReads.reset();
    // Everything is captured by value, because the state ends with this function and the call may
    // be delivered later. A cancelled job is posted too; commitRenderJob recognises it by its
    // generation.
    postToViewer(this,
        [context = state.context, elapsed = jobTimer.elapsed(), tileCount, results = std::move(results),
            externalComplete = state.externalComplete.load(), reportProgress](GisViewer& viewer) {
            viewer.commitRenderJob(context, elapsed, tileCount, results, externalComplete, reportProgress);
        });
}

// Runs on a pool thread and draws tiles until the counter is used up or the view has changed. The
// backend slot is passed in from the pool and reused from tile to tile, so a backend is created
// only when the slot is empty. Each tile tries the cache, then layer composing, then drawing the
// whole map.
void GisViewer::runTileWorker(RenderTileWorkState& state, std::unique_ptr<IRenderBackend>& backend)
{
    const RenderContext& context = state.context;
    const int generation = context.generation;
    // Kept from tile to tile within this call.
    QString fallbackReason;
    bool fallback = false;

    for (;;) {
        if (isRenderCancelled(context))
            return;
        // The atomic step gives every number to one worker only. With 2 tiles and 3 workers the
        // numbers are 0, 1 and 2, and the worker that gets 2 returns.
        const int tileIndex = state.nextTileIndex.fetch_add(1);
        if (tileIndex >= state.tiles.size())
            return;
        // However the tile ends, the job's reads learn it: a layer read in
        // bands reads its next band once the tiles before are done.
        struct TileFinished
        {
            const RenderContext& context;
            int tileIndex;
            // As a destructor this also runs on each continue and when an exception leaves the
            // loop body, so no way out of a tile needs its own call.
            ~TileFinished()
            {
                if (context.layerReads)
                    context.layerReads->tileFinished(tileIndex);
            }
        } tileFinished { context, tileIndex };
        const QRect rect = state.tiles.at(tileIndex);
        QElapsedTimer tileTimer;
        tileTimer.start();
        const QString index = QString::number(tileIndex);
        writeRenderStepLog(generation, QStringLiteral("tile.render.start"), -1,
            QStringLiteral("tile=%1").arg(tileText(rect)));
        if (state.osmTrace) {
            Rendering::writeOsmRenderDiag(QStringLiteral("tile.render.start"), generation, QString(),
                QString(),
                QStringLiteral("tileIndex=%1;tile=%2;scale=%3;backend=%4")
                    .arg(index, tileText(rect), QString::number(context.scale, 'f', 6),
                        backend ? backend->capabilities().name : QStringLiteral("none")),
                tileTimer.elapsed());
        }
        const RenderContext tileContext = createTileRenderContext(context, rect);

        // The same view with the same inputs was drawn before: no image, no
        // backend, no drawing.
        RenderTile cached;
        // The key is made from the job's context and not the tile's, just as publishRenderTile
        // does when it stores; otherwise the two would not be sure to match. A hit leaves
        // externalComplete alone, since publishRenderTile does not store a tile that lacked web
        // tiles.
        if (tryGetCachedRenderTile(renderTileCacheKey(context, rect), generation, false, cached)) {
            if (context.metrics) {
                std::lock_guard lock(context.metrics->mutex);
                ++context.metrics->completedTiles;
            }
            reportRenderTileProgress(state);
            {
                std::lock_guard lock(state.resultsMutex);
                state.results.append(cached);
            }
            if (state.progressivePreview)
                postProgressiveRenderTile(context, cached);
            writeRenderStepLog(generation, QStringLiteral("tile.cache.hit"), tileTimer.elapsed(),
                QStringLiteral("tileIndex=%1;progressivePreview=%2")
                    .arg(index, GisViewer::diagnosticFlag(state.progressivePreview)));
            continue;
        }

        if (isRenderCancelled(context)) {
            writeRenderStepLog(generation, QStringLiteral("tile.render.cancelled"), tileTimer.elapsed(),
                QStringLiteral("tileIndex=%1;stage=before-image").arg(index));
            // The test at the head of the loop then ends the worker; the tile is left out of the
            // results.
            continue;
        }
        // Only as large as the tile, with its own origin at 0,0, which is why the backend is
        // shifted further down. The fill comes first so that places no layer covers show the
        // background colour.
        QImage image(rect.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(context.mapBackgroundColor);
        // Declared after the image, so it is destroyed before it: when an exception passes,
        // painting stops while the image still exists.
        const StopPaintingOnFailure stopOnFailure(backend);

        if (!backend) {
            QElapsedTimer createTimer;
            createTimer.start();
            // The factory may itself settle for another backend than the preferred one. Its
            // message and flag are kept, so the report can give the reason even if it is made
            // later.
            Rendering::RenderBackendCreateResult created = Rendering::createRenderBackendWithDiagnostics(
                context.backendPreference, context.useHardware);
            fallbackReason = created.message;
            fallback = created.fallbackUsed;
            backend = std::move(created.backend);
            writeRenderStepLog(generation, QStringLiteral("tile.backend.create"), tileTimer.elapsed(),
                QStringLiteral("tileIndex=%1;elapsed=%2;backend=%3;fallback=%4;reason=%5")
                    .arg(index, QString::number(createTimer.elapsed()), backendName(backend.get()),
                        GisViewer::diagnosticFlag(fallback), fallbackReason));
        }

        // Composing by layers is for backends that do not draw on the GPU. A true result means the
        // tile is dealt with; after false the whole map is drawn for it below.
        if (state.layerParallel && backend && !backend->capabilities().gpuAccelerated) {
            if (drawLayerParallelTile(
                    state, *backend, tileContext, rect, tileIndex, tileTimer, fallback, fallbackReason))
                continue;
        }

        QElapsedTimer beginTimer;
        beginTimer.start();
        const bool begun = backend && backend->begin(image);
        writeRenderStepLog(generation,
            begun ? QStringLiteral("tile.backend.begin") : QStringLiteral("tile.backend.begin.failed"),
            tileTimer.elapsed(),
            QStringLiteral("tileIndex=%1;elapsed=%2;backend=%3")
                .arg(index, QString::number(beginTimer.elapsed()), backendName(backend.get())));
        if (!begun) {
            // A reason already given by the factory is kept, since it names the earlier cause.
            if (fallbackReason.isEmpty())
                fallbackReason = QStringLiteral("%1 begin() failed").arg(backendName(backend.get()));
            // The replacement stays in the slot, so this thread's following tiles use it directly
            // and do not run into the same failure again.
            backend = std::make_unique<Rendering::QtPainterRenderBackend>();
            beginTimer.restart();
            const bool fallbackBegun = backend->begin(image);
            writeRenderStepLog(generation, QStringLiteral("tile.backend.fallback.begin"), tileTimer.elapsed(),
                QStringLiteral("tileIndex=%1;elapsed=%2;backend=%3")
                    .arg(index, QString::number(beginTimer.elapsed()), backendName(backend.get())));
            fallback = true;
            if (!fallbackBegun) {
                // Nothing can be drawn into this tile (its image could not
                // be made): publishing the bare background would show the
                // map as empty there, so the tile is left out and the frame
                // counts as incomplete.
                writeRenderStepLog(generation, QStringLiteral("tile.render.end"), tileTimer.elapsed(),
                    QStringLiteral("tileIndex=%1;cacheable=0;published=0").arg(index));
                continue;
            }
        }
        // exchange() returns the former value, so only the first worker to get here sees false and
        // reports.
        if (!state.backendReported.exchange(true))
            reportRenderBackend(state, *backend, fallback, fallbackReason);

        backend->setAntialiasing(true);
        // Layers are drawn in view coordinates and moved into the tile's image: for a tile at
        // 512,256 the view's pixel 600,300 lands on 88,44. The clip rectangle is given in view
        // coordinates as well, so the shift has to come first.
        backend->translate(-rect.left(), -rect.top());
        backend->setClipRect(rect);
        const QString name = backendName(backend.get());
        writeRenderStepLog(generation, QStringLiteral("tile.backend.configured"), tileTimer.elapsed(),
            QStringLiteral("tileIndex=%1;backend=%2").arg(index, name));

        if (isRenderCancelled(context)) {
            // Ends the painting before the image goes out of scope; the guard above acts only on
            // exceptions, not on this continue.
            backend->cancel();
            writeRenderStepLog(generation, QStringLiteral("tile.render.cancelled"), tileTimer.elapsed(),
                QStringLiteral("tileIndex=%1;stage=before-map").arg(index));
            continue;
        }

        QElapsedTimer mapTimer;
        mapTimer.start();
        if (state.layerParallel) {
            writeRenderStepLog(generation, QStringLiteral("tile.layer.parallel.path"), tileTimer.elapsed(),
                QStringLiteral("tileIndex=%1;active=1;fallback=classic-render-map").arg(index));
        }
        renderMap(*backend, tileContext);
        // A context without the flag counts as complete. The value is passed on as the tile's
        // permission to be cached.
        const bool externalOk
            = !tileContext.externalResourcesComplete || tileContext.externalResourcesComplete->load();
        writeRenderStepLog(generation, QStringLiteral("tile.render.map.end"), tileTimer.elapsed(),
            QStringLiteral("tileIndex=%1;elapsed=%2;backend=%3;externalComplete=%4")
                .arg(
                    index, QString::number(mapTimer.elapsed()), name, GisViewer::diagnosticFlag(externalOk)));

        // A cancelled drawing may have stopped in the middle of the map, so the tile is neither
        // cached nor added to the results.
        if (isRenderCancelled(context)) {
            backend->cancel();
            writeRenderStepLog(generation, QStringLiteral("tile.render.cancelled"), tileTimer.elapsed(),
                QStringLiteral("tileIndex=%1;stage=after-map").arg(index));
            continue;
        }

        QElapsedTimer endTimer;
        endTimer.start();
        // The image counts as finished only after end(), so publishing has to follow it.
        backend->end();
        writeRenderStepLog(generation, QStringLiteral("tile.backend.end"), tileTimer.elapsed(),
            QStringLiteral("tileIndex=%1;elapsed=%2;backend=%3")
                .arg(index, QString::number(endTimer.elapsed()), name));

        publishRenderTile(state, image, rect, tileIndex, tileTimer.elapsed(), externalOk);
    }
}

// Returns true when the tile needs no more work, either published or given up because the view
// changed, and false when the caller should draw it in the ordinary way. The caller has not yet
// called begin() on the backend at this point.
bool GisViewer::drawLayerParallelTile(RenderTileWorkState& state, IRenderBackend& backend,
    const RenderContext& tileContext, const QRect& rect, int tileIndex, const QElapsedTimer& tileTimer,
    bool fallback, const QString& fallbackReason)
{
    const int generation = state.context.generation;
    const QString index = QString::number(tileIndex);
    const Rendering::RenderComposeJob* composeJob = nullptr;
    // Looked up by tile number, so the plan's compose jobs need not stand in the order of the
    // tiles.
    for (const Rendering::RenderComposeJob& job : state.plan.composeJobs) {
        if (job.tileIndex == tileIndex) {
            composeJob = &job;
            break;
        }
    }
    if (composeJob == nullptr) {
        writeRenderStepLog(generation, QStringLiteral("tile.layer.parallel.fallback"), tileTimer.elapsed(),
            QStringLiteral("tileIndex=%1;reason=compose-job-not-found").arg(index));
        return false;
    }
    // Uses the same flag as the ordinary path, so a tile that falls back afterwards does not
    // report the backend a second time.
    if (!state.backendReported.exchange(true))
        reportRenderBackend(state, backend, fallback, fallbackReason);
    QElapsedTimer composeTimer;
    composeTimer.start();
    writeRenderStepLog(generation, QStringLiteral("tile.layer.parallel.path"), tileTimer.elapsed(),
        QStringLiteral("tileIndex=%1;active=1;mode=sequential-compose;inputs=%2")
            .arg(index, QString::number(composeJob->inputJobIndexes.size())));
    Rendering::RenderComposeResult composed
        = renderLayerTileComposeSequential(backend, *composeJob, state.plan, tileContext);
    writeRenderStepLog(generation, QStringLiteral("tile.layer.parallel.compose.end"), tileTimer.elapsed(),
        QStringLiteral("tileIndex=%1;elapsed=%2;composed=%3;image=%4x%5;externalComplete=%6;diagnostic=%7")
            .arg(index, QString::number(composeTimer.elapsed()), GisViewer::diagnosticFlag(composed.composed),
                QString::number(composed.image.width()), QString::number(composed.image.height()),
                GisViewer::diagnosticFlag(composed.externalComplete), composed.diagnostic));
    // Cancellation is tested once more after the composing, which may have taken long enough for
    // the view to change.
    if (composed.composed && !composed.image.isNull() && !isRenderCancelled(state.context)) {
        publishRenderTile(
            state, composed.image, rect, tileIndex, tileTimer.elapsed(), composed.externalComplete);
        return true;
    }
    if (isRenderCancelled(state.context)) {
        writeRenderStepLog(generation, QStringLiteral("tile.layer.parallel.cancelled"), tileTimer.elapsed(),
            QStringLiteral("tileIndex=%1;stage=after-scheduler-compose;diagnostic=%2")
                .arg(index, composed.diagnostic));
        // Still true: with false the caller would go on to draw the whole map for a view that is
        // no longer wanted.
        return true;
    }
    writeRenderStepLog(generation, QStringLiteral("tile.layer.parallel.fallback"), tileTimer.elapsed(),
        QStringLiteral("tileIndex=%1;reason=compose-not-usable").arg(index));
    return false;
}

// The common end of both drawing paths: counts the tile, caches it if allowed, adds it to the
// results and sends it to the preview when that is on.
void GisViewer::publishRenderTile(RenderTileWorkState& state, const QImage& image, const QRect& rect,
    int tileIndex, long long elapsedMs, bool cacheable)
{
    const RenderContext& context = state.context;
    const int generation = context.generation;
    // With this switch on, a tile is treated as if it lacked web tiles: it is not cached, and the
    // frame counts as incomplete.
    if (forceMissingExternalTiles.load())
        cacheable = false;
    if (context.metrics) {
        std::lock_guard lock(context.metrics->mutex);
        ++context.metrics->completedTiles;
    }
    reportRenderTileProgress(state);
    if (state.osmTrace) {
        Rendering::writeOsmRenderDiag(QStringLiteral("tile.render.publish"), generation, QString(), QString(),
            QStringLiteral("tileIndex=%1;tile=%2;elapsedMs=%3;cacheable=%4;image=%5x%6")
                .arg(QString::number(tileIndex), tileText(rect), QString::number(elapsedMs),
                    GisViewer::diagnosticFlag(cacheable), QString::number(image.width()),
                    QString::number(image.height())),
            elapsedMs);
    }

    RenderTile tile;
    tile.rect = rect;
    // Shares the pixels with the caller's image and copies nothing; the callers have finished
    // painting when they get here.
    tile.image = image;
    tile.generation = generation;
    if (!cacheable) {
        // Some web tiles were still missing: the tile is shown with what was
        // there but never cached, and the job's end knows its frame is
        // incomplete.
        state.externalComplete.store(false);
    } else if (!isRenderCancelled(context)) {
        // Inputs outside the key (background colour, renderer contents)
        // clear the cache as they advance the generation; a tile of an older
        // generation may still show the old ones and must not come back.
        storeCachedRenderTile(renderTileCacheKey(context, rect), tile);
    }
    {
        // A tile with missing web tiles is added as well. It counts towards the complete set, so
        // commitRenderJob can still show the frame as a partial one.
        std::lock_guard lock(state.resultsMutex);
        state.results.append(tile);
    }
    if (state.progressivePreview)
        postProgressiveRenderTile(context, tile);
    writeRenderStepLog(generation, QStringLiteral("tile.render.end"), elapsedMs,
        QStringLiteral("tileIndex=%1;cacheable=%2;progressivePreview=%3")
            .arg(QString::number(tileIndex), GisViewer::diagnosticFlag(cacheable),
                GisViewer::diagnosticFlag(state.progressivePreview)));
}

void GisViewer::reportRenderTileProgress(RenderTileWorkState& state)
{
    const int tileCount = static_cast<int>(state.tiles.size());
    if (!state.reportProgress || tileCount <= 0)
        return;
    // fetch_add returns the value before the addition, hence the plus one for the tile that has
    // just finished.
    const int done = std::min(tileCount, state.completedTiles.fetch_add(1) + 1);
    // The tiles fill the range from 20, announced at the job's start, to 99; 100 is left to the
    // commit. With 3 of 12 tiles done, 3 * 79 / 12 is 19 and the bar shows 39. The product is
    // formed in long long so that it cannot overflow.
    const int value = 20 + std::clamp(static_cast<int>(static_cast<long long>(done) * 79 / tileCount), 0, 79);
    const int generation = state.context.generation;
    postToViewer(this, [generation, value](GisViewer& viewer) {
        if (viewer.renderGeneration.load() == generation)
            emit viewer.drawingProgressChanged(value, QStringLiteral("Drawing... %p%"));
    });
}

// Records the backend in two places: in the metrics directly from the worker, under their lock,
// and in the viewer through a posted call.
void GisViewer::reportRenderBackend(const RenderTileWorkState& state, const IRenderBackend& backend,
    bool fallback, const QString& fallbackReason)
{
    const RenderContext& context = state.context;
    const Rendering::RenderBackendCapabilities capabilities = backend.capabilities();
    // Read here on the worker and kept as text, so the posted call reports the state of this
    // moment. For a backend without GPU it stays empty.
    const QString diagnostic
        = capabilities.gpuAccelerated ? Rendering::SkiaGpuContextManager::statusText() : QString();
    const QString preference = renderBackendPreferenceText(context.backendPreference);
    if (context.metrics) {
        Rendering::RenderMetrics& metrics = *context.metrics;
        std::lock_guard lock(metrics.mutex);
        metrics.backendPreference = preference;
        metrics.backend = capabilities.name;
        metrics.backendHardware = capabilities.gpuAccelerated;
        metrics.backendFallback = fallback;
        metrics.backendDiagnostic = diagnostic;
        metrics.backendFallbackReason = fallbackReason;
        metrics.hardwareRequested = context.useHardware;
    }
    // Carries the backend's properties by value and no reference to it, since the backend belongs
    // to the pool thread and may be replaced before the call is delivered.
    postToViewer(this,
        [generation = context.generation, name = capabilities.name, hardware = capabilities.gpuAccelerated,
            fallback, diagnostic, fallbackReason, preference,
            requested = context.useHardware](GisViewer& viewer) {
            if (viewer.renderGeneration.load() != generation)
                return;
            viewer.updateCurrentRenderBackend(name, hardware, fallback);
            viewer.writeRenderStepLog(generation,
                fallback ? QStringLiteral("render.backend.fallback")
                         : QStringLiteral("render.backend.selected"),
                -1,
                QStringLiteral(
                    "preference=%1;backend=%2;hardware=%3;requestedHardware=%4;diagnostic=%5;reason=%6")
                    .arg(preference, name, GisViewer::diagnosticFlag(hardware),
                        GisViewer::diagnosticFlag(requested), diagnostic, fallbackReason));
        });
}

// Closes a job that stopped before its planning, so there are no tiles to drop. The steps match
// those commitRenderJob takes for an outdated frame.
void GisViewer::cancelRenderJob(const RenderContext& context, qint64 elapsedMs, bool reportProgress)
{
    if (renderGeneration.load() == context.generation)
        return;
    renderInProgress = false;
    releaseRetiredRenderObjectsIfIdle();
    emit busyChanged(false);
    if (reportProgress)
        emit drawingProgressChanged(0, QStringLiteral("%p%"));
    if (context.metrics) {
        std::lock_guard lock(context.metrics->mutex);
        context.metrics->totalMs = elapsedMs;
        context.metrics->cancelled = true;
    }
    writeRenderMetricsLog(context.metrics);
    writeRenderStepLog(context.generation, QStringLiteral("job.cancelled"), elapsedMs,
        QStringLiteral("stage=after-cache-prepare;currentGeneration=%1;fullRenderPending=%2;interacting=%3")
            .arg(QString::number(renderGeneration.load()), GisViewer::diagnosticFlag(fullRenderPending),
                GisViewer::diagnosticFlag(interacting)));
    // The change that made this job obsolete may have left a render owed. It is requested only
    // after renderInProgress has been cleared, and not during a gesture.
    if (fullRenderPending && !interacting)
        requestAsyncRender();
    update();
}

} // namespace Quillmere::Viewer
