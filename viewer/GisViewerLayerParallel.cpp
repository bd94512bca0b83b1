/*
 * Draws one map tile layer by layer, each layer into an image of its own, and stacks those images
 * into the finished tile. The compose method drives the work in cycles: it asks the scheduler
 * which layer jobs are ready, runs them on the calling thread or in batches of short-lived
 * threads, stores their results by job index, lets the tile stack take what it can, and asks
 * again. The results list is the state that links scheduler, stack and counters, and only the
 * composing thread writes to it. Cancellation is polled between steps, so a tile can end composed,
 * blocked or cancelled, and the returned diagnostic says which. The eligibility check is separate:
 * composing a tile does not consult it.
 */
#include "core/layers/GisLayerVector.h"
#include "viewer/GisViewer.h"
#include "viewer/rendering/IRenderBackend.h"
#include "viewer/rendering/OsmRenderDiagnostics.h"
#include "viewer/rendering/RenderBackendFactory.h"
#include "viewer/rendering/RenderComposeOptions.h"
#include "viewer/rendering/RenderLayerTileScheduler.h"
#include "viewer/rendering/RenderMetrics.h"
#include "viewer/rendering/RenderTileStack.h"

#include <QElapsedTimer>
#include <QImage>

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace Quillmere::Viewer {

using Rendering::IRenderBackend;
using Rendering::RenderComposeJob;
using Rendering::RenderComposeResult;
using Rendering::RenderLayerTileJob;
using Rendering::RenderLayerTilePlan;
using Rendering::RenderLayerTileResult;
using Rendering::RenderLayerTileResultState;
using Rendering::RenderLayerTileScheduler;

namespace {

void setReason(QString* reason, const QString& text)
{
    // A null reason is allowed, for callers that want only the yes or no.
    if (reason != nullptr)
        *reason = text;
}

// One executed layer tile job of a tile.
struct LayerTileExecution
{
    // Index into both the plan's layer tile jobs and the results list. While it is -1, record()
    // still counts the execution but stores nothing.
    int jobIndex = -1;
    RenderLayerTileResult result;
    bool offscreenRendered = false;
    bool externalIncomplete = false;
    // Set when creating a worker's backend reported a fallback. The sequential path uses the
    // caller's backend and leaves this false.
    bool backendFallback = false;
};

// How one dispatch cycle of a tile runs its ready jobs.
struct LayerTileParallelExecutionDecision
{
    bool parallel = false;
    // Stays 1 unless parallel is true, so the figure can be logged for either mode.
    int workers = 1;
    int readyJobs = 0;
    int outerWorkers = 1;
    int hardwareThreads = 1;
    // Hardware threads divided among the outer workers, at least 1: with 8 threads and 3 workers,
    // 8 / 3 gives 2.
    int perTileWorkerBudget = 1;
    QString reason;
};

// Counters of one tile's composition.
struct ComposeCounters
{
    int rendered = 0;
    int skipped = 0;
    int cancelled = 0;
    int failed = 0;
    int offscreenRendered = 0;
    int externalIncomplete = 0;
    int executed = 0;
    // Counts loop passes that found ready jobs. One pass may run many jobs, so this can be far
    // below executed.
    int dispatchCycles = 0;
    int parallelDispatches = 0;
    // Counts the jobs of parallel batches, including one that ran on the composing thread because
    // no thread could be started.
    int parallelJobs = 0;
    int parallelFallbacks = 0;
    // Starts true and can only turn false: one result with incomplete external resources marks the
    // whole tile incomplete.
    bool allExternalComplete = true;
};

// A tile never runs more layer threads than this, whatever the hardware.
constexpr int maxLayerThreadsPerTile = 4;

// Chooses sequential or parallel for one set of ready jobs; the first test that fails supplies the
// reason. The worker count is the smallest of ready jobs, per-tile budget, hardware threads and
// the fixed cap. With 16 hardware threads, 3 outer workers and 6 ready jobs the budget is 5, the
// cap cuts it to 4, and 4 workers run. With 4 hardware threads and 4 outer workers the budget is
// 1, so the jobs run sequentially.
LayerTileParallelExecutionDecision decideExecution(
    int readyJobs, const GisViewer::RenderContext& ctx, const IRenderBackend& backend)
{
    LayerTileParallelExecutionDecision decision;
    // hardware_concurrency() may return 0 when the count is unknown; the floor of 1 keeps the
    // budget and the cap below from becoming zero.
    decision.hardwareThreads = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    // The floor of 1 also guards the division on the next line against a worker count of zero.
    decision.outerWorkers = std::max(1, ctx.workerCount);
    decision.perTileWorkerBudget = std::max(1, decision.hardwareThreads / decision.outerWorkers);
    decision.readyJobs = readyJobs;
    if (readyJobs <= 1) {
        decision.reason = QStringLiteral("insufficient-ready-jobs");
        return decision;
    }
    if (ctx.preview) {
        decision.reason = QStringLiteral("preview-render");
        return decision;
    }
    // A GPU context per thread would cost more than the layers gain.
    if (backend.capabilities().gpuAccelerated) {
        decision.reason = QStringLiteral("hardware-backend-context-cost-guard");
        return decision;
    }
    const int cap = std::min(decision.hardwareThreads, maxLayerThreadsPerTile);
    const int budget = std::min(decision.perTileWorkerBudget, cap);
    decision.workers = readyJobs < budget ? readyJobs : budget;
    if (decision.workers <= 1) {
        decision.workers = 1;
        decision.reason = QStringLiteral("insufficient-worker-budget");
        return decision;
    }
    decision.parallel = true;
    decision.reason = QStringLiteral("enabled");
    return decision;
}

// Fills in only what identifies the job: layer, tile, rectangle and names. State, image and
// diagnostic keep their defaults until the caller sets them, so even a job that failed before
// drawing can be traced to its layer.
RenderLayerTileResult identityResult(const RenderLayerTileJob& job)
{
    RenderLayerTileResult result;
    result.layerIndex = job.layerIndex;
    result.tileIndex = job.tileIndex;
    result.tileRect = job.tileRect;
    result.layerName = job.layerName;
    result.layerKind = job.layerKind;
    return result;
}

// Adds one finished execution to the counters and then moves its result into the job's slot. Call
// it from the composing thread only, since neither the list nor the counters are locked. The
// execution's result must not be read afterwards, because its image has gone with it.
void record(LayerTileExecution& execution, QList<RenderLayerTileResult>& results, ComposeCounters& counters)
{
    ++counters.executed;
    if (execution.offscreenRendered)
        ++counters.offscreenRendered;
    if (execution.backendFallback)
        ++counters.parallelFallbacks;
    if (execution.externalIncomplete)
        ++counters.externalIncomplete;
    counters.allExternalComplete = counters.allExternalComplete && execution.result.externalComplete;
    switch (execution.result.state) {
    case RenderLayerTileResultState::Rendered:
        ++counters.rendered;
        break;
    case RenderLayerTileResultState::Skipped:
        ++counters.skipped;
        break;
    case RenderLayerTileResultState::Cancelled:
        ++counters.cancelled;
        break;
    case RenderLayerTileResultState::Failed:
        ++counters.failed;
        break;
    default:
        break;
    }
    // The move comes last because the switch above still reads the state. An index outside the
    // list is counted but not stored.
    if (execution.jobIndex >= 0 && execution.jobIndex < results.size())
        results[execution.jobIndex] = std::move(execution.result);
}

// Formats the counters as key=value pairs for the diagnostic of a composed or an abandoned tile.
// The three cache figures are fixed zeros in the text, not counters.
QString countersText(const ComposeCounters& c)
{
    return QStringLiteral(
        "renderedLayers=%1;skippedLayers=%2;cancelledLayers=%3;failedLayers=%4;"
        "cacheEligibleLayers=0;cacheHitLayers=0;cacheStoreLayers=0;offscreenRenderedLayers=%5;"
        "externalIncompleteLayers=%6;parallelDispatches=%7;parallelLayerTileJobs=%8;"
        "parallelBackendFallbacks=%9")
        .arg(QString::number(c.rendered), QString::number(c.skipped), QString::number(c.cancelled),
            QString::number(c.failed), QString::number(c.offscreenRendered),
            QString::number(c.externalIncomplete), QString::number(c.parallelDispatches),
            QString::number(c.parallelJobs), QString::number(c.parallelFallbacks));
}

} // namespace

// Tells whether a plan qualifies for layer-by-layer rendering, and writes a reason on success as
// well as on refusal. The order of the tests decides which reason is reported: a SkiaGpu
// preference with a single visible layer reports the backend, not the layer count.
bool GisViewer::shouldUseLayerParallelRendering(
    const RenderContext& ctx, const RenderLayerTilePlan& plan, bool singleGpuWorker, QString* reason) const
{
    const RenderBackendPreference preference = ctx.backendPreference;
    if (preference == RenderBackendPreference::SkiaGpu) {
        setReason(reason, QStringLiteral("gpu-backend-disabled-by-feature-flag"));
        return false;
    }
    // Auto passes here although the backend is not yet chosen; the success reason at the end tells
    // that case apart.
    if (preference != RenderBackendPreference::Auto && preference != RenderBackendPreference::QtPainter
        && preference != RenderBackendPreference::SkiaCpu) {
        setReason(reason, QStringLiteral("backend-not-eligible"));
        return false;
    }
    if (singleGpuWorker) {
        setReason(reason, QStringLiteral("single-gpu-worker"));
        return false;
    }
    // With fewer than two layers there is nothing to draw side by side.
    if (plan.visibleLayerCount < 2) {
        setReason(reason, QStringLiteral("requires-multiple-visible-layers"));
        return false;
    }
    if (plan.tileCount < 1 || plan.layerTileJobCount < 1 || plan.composeJobCount < 1) {
        setReason(reason, QStringLiteral("empty-plan"));
        return false;
    }
    // A single overlay job in the plan is enough to refuse the whole plan.
    if (plan.overlayJobCount > 0) {
        setReason(reason, QStringLiteral("overlay-pass-not-supported-yet"));
        return false;
    }
    setReason(reason,
        preference == RenderBackendPreference::Auto ? QStringLiteral("enabled-deferred-backend")
                                                    : QStringLiteral("enabled"));
    return true;
}

// Refuses whatever the context and plan hold, and gives the same fixed reason each time.
bool GisViewer::shouldRunLayerTileSmokeDiagnostic(
    const RenderContext& /*ctx*/, const RenderLayerTilePlan& /*plan*/, QString* reason) const
{
    setReason(reason, QStringLiteral("disabled-by-feature-flag"));
    return false;
}

bool GisViewer::shouldRunLayerTilePassiveExecutionDiagnostic(
    const RenderContext& /*ctx*/, const RenderLayerTilePlan& /*plan*/, QString* reason) const
{
    setReason(reason, QStringLiteral("disabled-by-feature-flag"));
    return false;
}

// Draws one layer of one tile into a transparent image of the tile's size and returns it with
// state, diagnostic and elapsed time. Empty tiles and hidden layers come back as Skipped, a bad
// layer index or a backend that will not begin as Failed, and only Rendered carries an image.
// Exceptions from the drawing are passed on to the caller. Parallel jobs call this at the same
// time, so each needs a backend that no other thread is using.
RenderLayerTileResult GisViewer::renderLayerTileOffscreen(
    IRenderBackend& backend, const RenderLayerTileJob& job, const RenderContext& ctx) const
{
    QElapsedTimer timer;
    timer.start();
    RenderLayerTileResult result = identityResult(job);
    // Each return goes through here, so state, diagnostic and time are set together. It returns a
    // copy of result; the image inside is implicitly shared, so its pixels are not duplicated.
    const auto finish = [&](RenderLayerTileResultState state, const QString& text) {
        result.state = state;
        result.diagnostic = text;
        result.elapsedMs = timer.elapsed();
        return result;
    };

    const QRect& rect = job.tileRect;
    if (rect.isEmpty())
        return finish(RenderLayerTileResultState::Skipped, QStringLiteral("state=skipped;reason=empty-tile"));
    if (job.layerIndex < 0 || job.layerIndex >= ctx.layers.size())
        return finish(
            RenderLayerTileResultState::Failed, QStringLiteral("state=failed;reason=invalid-layer-index"));
    const LayerEntry& entry = ctx.layers.at(job.layerIndex);
    // The plan's visibility may be older than this context: asked again.
    if (entry.layer == nullptr || !entry.layer->isVisibleAtScale(ctx.scale))
        return finish(
            RenderLayerTileResultState::Skipped, QStringLiteral("state=skipped;reason=hidden-or-null-layer"));

    const auto* vector = dynamic_cast<const GisLayerVector*>(entry.layer);
    // The flag turns on only the extra diagnostics below; OSM layers are drawn by the same steps
    // as the others.
    const bool osm = vector != nullptr && Rendering::isOsmRenderPath(vector->path());
    const QString tileText = QStringLiteral("%1,%2,%3,%4")
                                 .arg(QString::number(rect.left()), QString::number(rect.top()),
                                     QString::number(rect.width()), QString::number(rect.height()));
    if (osm) {
        // Written before the cancellation check, so a start entry can stand without a matching end
        // when the render is cancelled or fails.
        Rendering::writeOsmRenderDiag(QStringLiteral("layer.tile.start"), ctx.generation, vector->name(),
            vector->path(),
            QStringLiteral("layerIndex=%1;tileIndex=%2;tile=%3;layerKind=%4;scale=%5;backend=%6")
                .arg(QString::number(job.layerIndex), QString::number(job.tileIndex), tileText, job.layerKind,
                    QString::number(ctx.scale, 'f', 6), backend.capabilities().name),
            timer.elapsed());
    }

    // Checked before the image is allocated, so a cancelled render does not pay for tile-sized
    // memory or a layer pass.
    if (isRenderCancelled(ctx))
        return finish(
            RenderLayerTileResultState::Cancelled, QStringLiteral("state=cancelled;stage=before-begin"));

    const RenderContext tileContext = createTileRenderContext(ctx, rect);
    QImage image(rect.size(), QImage::Format_ARGB32_Premultiplied);
    // The rectangle is known to be non-empty here, so a null image means that its memory could not
    // be allocated. It shares its reason text with a failed begin().
    if (image.isNull())
        return finish(
            RenderLayerTileResultState::Failed, QStringLiteral("state=failed;reason=backend-begin-failed"));
    // A new QImage holds undefined pixels. They must be cleared to transparent, or whatever the
    // layer leaves unpainted would cover the layers below.
    image.fill(Qt::transparent);
    if (!backend.begin(image))
        return finish(
            RenderLayerTileResultState::Failed, QStringLiteral("state=failed;reason=backend-begin-failed"));

    try {
        backend.setAntialiasing(true);
        // Moves the tile's top-left corner to the image origin, so the layer draws in the same
        // coordinates for each tile. For a tile at left 512, top 256, the point (520, 260) lands
        // on pixel (8, 4). The clip that follows is given as the unshifted tile rectangle.
        backend.translate(-rect.left(), -rect.top());
        backend.setClipRect(rect);
        renderLayerPass(backend, entry, job.layerIndex, tileContext, nullptr);
    } catch (...) {
        // The image goes with this frame while the failure travels on, and
        // whoever owns the backend drops it later: it must not be painting
        // into the image by then.
        backend.cancel();
        throw;
    }
    // A context without this flag counts as complete. It is read after the layer pass, so that
    // what happened during the drawing is included.
    const bool externalComplete
        = !tileContext.externalResourcesComplete || tileContext.externalResourcesComplete->load();

    // A pass that was cancelled midway may have drawn only part of the layer. The image is dropped
    // rather than returned, because a partial layer would look like a finished one.
    if (isRenderCancelled(ctx)) {
        backend.cancel();
        return finish(
            RenderLayerTileResultState::Cancelled, QStringLiteral("state=cancelled;stage=after-layer-pass"));
    }
    // Painting has to end before the pixels are counted below and before the image is moved into
    // the result.
    backend.end();

    if (osm) {
        // Counts pixels with any alpha above zero, so a faint pixel of alpha 1 counts as much as a
        // solid one. A count of 0 shows that the layer left the tile empty. The scan visits each
        // pixel, which is why it runs for OSM layers only.
        long long opaque = 0;
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                if (qAlpha(line[x]) != 0)
                    ++opaque;
            }
        }
        Rendering::writeOsmRenderDiag(QStringLiteral("layer.tile.end"), ctx.generation, vector->name(),
            vector->path(),
            QStringLiteral(
                "layerIndex=%1;tileIndex=%2;tile=%3;opaquePixels=%4;externalComplete=%5;elapsedMs=%6")
                .arg(QString::number(job.layerIndex), QString::number(job.tileIndex), tileText,
                    QString::number(opaque), GisViewer::diagnosticFlag(externalComplete),
                    QString::number(timer.elapsed())),
            timer.elapsed());
    }

    result.image = std::move(image);
    result.externalComplete = externalComplete;
    return finish(RenderLayerTileResultState::Rendered,
        QStringLiteral("state=rendered;backend=%1;labels=0;externalComplete=%2")
            .arg(backend.capabilities().name, GisViewer::diagnosticFlag(externalComplete)));
}

// Runs the layer jobs of one tile until the scheduler calls the compose job ready, then finishes
// the stack. "Sequential" in the name does not rule out threads: decideExecution() picks the mode
// anew for each cycle. The backend passed in serves the sequential mode, and in parallel mode it
// is asked only for its name and capabilities. An exception from a sequential job leaves this
// method, while one from a parallel job becomes a Failed result.
RenderComposeResult GisViewer::renderLayerTileComposeSequential(IRenderBackend& backend,
    const RenderComposeJob& job, const RenderLayerTilePlan& plan, const RenderContext& ctx) const
{
    QElapsedTimer timer;
    timer.start();
    const int generation = ctx.generation;
    const auto step = [&](const char* name, const QString& detail) {
        writeRenderStepLog(generation, QString::fromLatin1(name), timer.elapsed(), detail);
    };

    QList<RenderLayerTileResult> results;
    // One slot per job of the whole plan, not just of this tile, because the scheduler's job
    // indices refer to the plan's list.
    results.resize(plan.layerTileJobs.size());
    ComposeCounters counters;
    const auto jobCount = plan.layerTileJobs.size();
    const auto validIndex = [&](int i) { return i >= 0 && i < jobCount && i < results.size(); };
    const auto stateText = [&]() {
        return QStringLiteral("%1;%2").arg(RenderLayerTileScheduler::composeDiagnostic(job, results),
            RenderLayerTileScheduler::diagnostic(RenderLayerTileScheduler::evaluate(plan, results)));
    };

    step("layer.tile.scheduler.execute.start", stateText());

    // Each layer image goes onto the tile as soon as the layers below it are
    // there, so a tile holds the images drawn ahead of their turn (a batch
    // of parallel jobs at most), never one per layer of the map.
    Rendering::RenderComposeOptions options;
    // The colour copied when the job started; the GUI thread's setting may
    // change meanwhile.
    options.backgroundColor = ctx.mapBackgroundColor;
    options.transparent = false;
    Rendering::RenderTileStack stack(job, options);
    int imagesDrawn = 0;
    int imagesHeldPeak = 0;
    // Call this after new results are recorded. The peak is taken before the stack consumes them,
    // when the most images are held: with 4 drawn and none stacked it is 4. If the stack takes
    // those 4 and another 4 are drawn, 8 - 4 is again 4.
    const auto stackEnded = [&] {
        imagesHeldPeak = std::max(imagesHeldPeak, imagesDrawn - stack.stackedImages());
        stack.stackEnded(results);
    };
    // Must run before record(), which moves the image out of the execution and would leave nothing
    // to count.
    const auto countImage = [&](const LayerTileExecution& execution) {
        if (execution.result.state == RenderLayerTileResultState::Rendered
            && !execution.result.image.isNull())
            ++imagesDrawn;
    };

    for (;;) {
        if (isRenderCancelled(ctx))
            break;
        const QString schedulerText
            = RenderLayerTileScheduler::diagnostic(RenderLayerTileScheduler::evaluate(plan, results));
        // Tested before asking for more work, so a tile whose dependencies are already met goes
        // straight to composing.
        if (RenderLayerTileScheduler::isComposeJobReady(job, results, nullptr, nullptr))
            break;
        const QList<int> ready = RenderLayerTileScheduler::readyLayerTileJobsForCompose(job, results);
        // Not ready to compose, yet nothing left to run: no later pass could change that, so
        // leaving here prevents an endless loop. The tile is then reported as blocked.
        if (ready.isEmpty()) {
            step("layer.tile.scheduler.execute.blocked",
                QStringLiteral("%1;%2").arg(
                    RenderLayerTileScheduler::composeDiagnostic(job, results), schedulerText));
            break;
        }

        const LayerTileParallelExecutionDecision decision
            = decideExecution(static_cast<int>(ready.size()), ctx, backend);
        step("layer.tile.scheduler.dispatch",
            QStringLiteral(
                "tileIndex=%1;readyJobs=%2;nextJob=%3;mode=%4;parallelReason=%5;parallelWorkers=%6;"
                "outerWorkers=%7;hardwareThreads=%8;perTileWorkerBudget=%9;%10")
                .arg(QString::number(job.tileIndex), QString::number(decision.readyJobs),
                    QString::number(ready.first()),
                    decision.parallel ? QStringLiteral("parallel") : QStringLiteral("sequential"),
                    decision.reason, QString::number(decision.workers),
                    QString::number(decision.outerWorkers), QString::number(decision.hardwareThreads),
                    QString::number(decision.perTileWorkerBudget), schedulerText));
        ++counters.dispatchCycles;

        if (!decision.parallel) {
            // The ready jobs share the caller's backend one after another, each finishing with it
            // before the next begins. The stack is offered the results after each job, so an image
            // need not wait for the rest of the list.
            for (const int i : ready) {
                LayerTileExecution execution;
                execution.jobIndex = i;
                if (validIndex(i)) {
                    execution.result = renderLayerTileOffscreen(backend, plan.layerTileJobs.at(i), ctx);
                    execution.offscreenRendered = true;
                    execution.externalIncomplete = !execution.result.externalComplete;
                } else {
                    execution.result.state = RenderLayerTileResultState::Failed;
                    execution.result.diagnostic = QStringLiteral("state=failed;reason=invalid-result-index");
                }
                countImage(execution);
                record(execution, results, counters);
                stackEnded();
                // Leaves only the inner loop. If a job reported Cancelled, the test at the end of
                // the pass ends the outer loop; otherwise the check at its top does.
                if (counters.cancelled > 0 || isRenderCancelled(ctx))
                    break;
            }
        } else {
            ++counters.parallelDispatches;
            // Jobs beyond the batch size wait for the next batch: 10 ready jobs with 4 workers run
            // as 4, 4 and 2.
            const int batch = std::max(1, std::min(decision.readyJobs, decision.workers));
            const QString backendName = backend.capabilities().name;
            step("layer.tile.scheduler.parallel.dispatch",
                QStringLiteral("tileIndex=%1;readyJobs=%2;workers=%3;backend=%4;reason=%5")
                        .arg(QString::number(job.tileIndex), QString::number(decision.readyJobs),
                            QString::number(batch), backendName, decision.reason)
                    + QStringLiteral(";outerWorkers=%1;hardwareThreads=%2;perTileWorkerBudget=%3")
                          .arg(QString::number(decision.outerWorkers),
                              QString::number(decision.hardwareThreads),
                              QString::number(decision.perTileWorkerBudget)));
            // Worker backends are requested as QtPainter whatever preference the context carries.
            // The backend name logged above is that of the caller's backend.
            constexpr RenderBackendPreference preference = RenderBackendPreference::QtPainter;
            for (qsizetype start = 0; start < ready.size();) {
                const qsizetype n = std::min<qsizetype>(batch, ready.size() - start);
                // Sized in full before any thread starts and not resized afterwards, so the
                // references the threads take to their elements stay valid.
                std::vector<LayerTileExecution> executions(static_cast<size_t>(n));
                // Each thread writes only its own execution and draws only
                // with the backend it made; nothing else is shared but const
                // reads of the plan, the context and its layers.
                const auto runOne = [&](qsizetype k) {
                    LayerTileExecution& execution = executions[static_cast<size_t>(k)];
                    const int i = ready.at(start + k);
                    execution.jobIndex = i;
                    // An exception that escapes a thread's function ends the program, so the whole
                    // job runs inside this try and a throw becomes a Failed result for that layer
                    // alone.
                    try {
                        if (!validIndex(i)) {
                            execution.result.state = RenderLayerTileResultState::Failed;
                            execution.result.diagnostic
                                = QStringLiteral("state=failed;reason=invalid-result-index");
                            return;
                        }
                        Rendering::RenderBackendCreateResult created
                            = Rendering::createRenderBackendWithDiagnostics(preference, false);
                        execution.backendFallback = created.fallbackUsed;
                        if (!created.backend) {
                            execution.result = identityResult(plan.layerTileJobs.at(i));
                            execution.result.state = RenderLayerTileResultState::Failed;
                            execution.result.diagnostic
                                = QStringLiteral("state=failed;reason=missing-layer-backend");
                            return;
                        }
                        execution.result
                            = renderLayerTileOffscreen(*created.backend, plan.layerTileJobs.at(i), ctx);
                        execution.offscreenRendered = true;
                        execution.externalIncomplete = !execution.result.externalComplete;
                    } catch (...) {
                        // The result is rebuilt from the job, because the exception may have come
                        // before anything was assigned. External resources are set to complete, so
                        // the layer counts as failed and not also as waiting for outside data.
                        execution.result = validIndex(i) ? identityResult(plan.layerTileJobs.at(i))
                                                         : RenderLayerTileResult();
                        execution.result.externalComplete = true;
                        execution.result.state = RenderLayerTileResultState::Failed;
                        execution.result.diagnostic
                            = QStringLiteral("state=failed;reason=parallel-worker-exception");
                        execution.offscreenRendered = false;
                        execution.externalIncomplete = false;
                    }
                };
                std::vector<std::thread> threads;
                // Reserving first means emplace_back does not have to grow the vector while
                // threads are running. An exception there would destroy joinable threads, which
                // ends the program.
                threads.reserve(static_cast<size_t>(n));
                for (qsizetype k = 0; k < n; ++k) {
                    try {
                        threads.emplace_back(runOne, k);
                    } catch (const std::system_error&) {
                        // No thread to spare: this job runs here instead,
                        // still with a backend of its own.
                        runOne(k);
                    }
                }
                // The join must come before the executions are read: it makes the threads' writes
                // visible here, and the threads hold references to locals of this scope.
                for (std::thread& thread : threads)
                    thread.join();
                // Results are recorded in job order, not in the order the threads finished, and on
                // this thread only, so the counters and the list need no lock.
                for (LayerTileExecution& execution : executions) {
                    ++counters.parallelJobs;
                    countImage(execution);
                    record(execution, results, counters);
                }
                stackEnded();
                start += n;
                // Cancellation is looked at between batches. A batch that has started is always
                // joined, and its threads notice a cancelled render through their own checks.
                if (counters.cancelled > 0 || isRenderCancelled(ctx))
                    break;
            }
            step("layer.tile.scheduler.parallel.end",
                QStringLiteral(
                    "tileIndex=%1;parallelDispatches=%2;parallelLayerTileJobs=%3;backendFallbacks=%4;"
                    "rendered=%5;skipped=%6;cancelled=%7;failed=%8")
                    .arg(QString::number(job.tileIndex), QString::number(counters.parallelDispatches),
                        QString::number(counters.parallelJobs), QString::number(counters.parallelFallbacks),
                        QString::number(counters.rendered), QString::number(counters.skipped),
                        QString::number(counters.cancelled), QString::number(counters.failed)));
        }
        if (counters.cancelled > 0)
            break;
    }

    // Asked again because the loop also ends on cancellation or when blocked, so leaving it does
    // not prove that the layers are there.
    const bool ready = RenderLayerTileScheduler::isComposeJobReady(job, results, nullptr, nullptr);
    const QString readyComposeText = RenderLayerTileScheduler::composeDiagnostic(job, results);
    const QString readySchedulerText
        = RenderLayerTileScheduler::diagnostic(RenderLayerTileScheduler::evaluate(plan, results));
    step("layer.tile.scheduler.compose.ready",
        QStringLiteral("%1;%2").arg(readyComposeText, readySchedulerText));

    // Called once on either way out, so abandoned tiles still add their jobs to the totals. Counts
    // are summed, while the held-image peak keeps the maximum: tiles peaking at 3 and 4 leave 4,
    // not 7.
    const auto updateMetrics = [&](bool composed) {
        if (!ctx.metrics)
            return;
        Rendering::RenderMetrics& metrics = *ctx.metrics;
        {
            std::lock_guard lock(metrics.mutex);
            metrics.layerTileSchedulerDispatchCount += counters.dispatchCycles;
            metrics.layerTileSchedulerJobCount += counters.executed;
            if (composed)
                metrics.layerTileSchedulerComposeCount += 1;
            metrics.layerTileSchedulerCancelledJobCount += counters.cancelled;
            metrics.layerTileImagesHeldPeak = std::max(metrics.layerTileImagesHeldPeak, imagesHeldPeak);
        }
        if (counters.parallelDispatches > 0) {
            std::lock_guard lock(metrics.mutex);
            metrics.layerTileParallelDispatchCount += counters.parallelDispatches;
            metrics.layerTileParallelJobCount += counters.parallelJobs;
            metrics.layerTileParallelBackendFallbackCount += counters.parallelFallbacks;
            metrics.layerTileParallelCancelledJobCount += counters.cancelled;
        }
    };

    // Read once and reused, so the decision to compose and the state text below cannot disagree if
    // a cancellation arrives in between.
    const bool cancelled = isRenderCancelled(ctx);
    if (ready && !cancelled) {
        RenderComposeResult result = stack.finish(results);
        // The stack's own verdict is combined with that of the jobs run here; either one can mark
        // the tile incomplete.
        result.externalComplete = result.externalComplete && counters.allExternalComplete;
        result.diagnostic
            += QStringLiteral(";mode=%1;%2;elapsed=%3")
                   .arg(counters.parallelJobs > 0 ? QStringLiteral("scheduler-controlled-parallel-compose")
                                                  : QStringLiteral("scheduler-controlled-sequential-compose"),
                       countersText(counters), QString::number(timer.elapsed()));
        updateMetrics(true);
        return result;
    }

    // The tile was not composed, so the result carries its identity, timing and diagnostic but no
    // picture.
    RenderComposeResult result;
    result.tileIndex = job.tileIndex;
    result.tileRect = job.tileRect;
    result.elapsedMs = timer.elapsed();
    result.externalComplete = counters.allExternalComplete;
    result.composed = false;
    // State and reason are chosen separately. A render cancelled after its layers were ready gives
    // state=cancelled with reason=render-cancelled; one cancelled earlier gives state=cancelled
    // with reason=compose-dependencies-not-ready. Without cancellation the state is blocked.
    result.diagnostic = QStringLiteral("state=%1;mode=scheduler-controlled;reason=%2;%3;%4;%5;elapsed=%6")
                            .arg(cancelled ? QStringLiteral("cancelled") : QStringLiteral("blocked"),
                                ready ? QStringLiteral("render-cancelled")
                                      : QStringLiteral("compose-dependencies-not-ready"),
                                readyComposeText, readySchedulerText, countersText(counters),
                                QString::number(timer.elapsed()));
    updateMetrics(false);
    return result;
}

} // namespace Quillmere::Viewer
