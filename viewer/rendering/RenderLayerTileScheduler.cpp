/*
 * Works out the progress of a layer tile plan from the states in its result slots; it starts no
 * job itself. A full evaluation first sorts the layer tile jobs into pending and ended ones, then
 * asks for each compose job whether its inputs have all ended. The caller passes the current
 * results each time, since nothing is remembered between calls. The remaining methods answer the
 * same questions for a single compose job or print the counts.
 */
#include "viewer/rendering/RenderLayerTileScheduler.h"

#include "viewer/rendering/RenderJobDependencyGraph.h"

namespace Quillmere::Viewer::Rendering {

namespace {

// Guards each read of the result list, because QList::at requires an index inside the list.
bool isValidInput(int index, const QList<RenderLayerTileResult>& results)
{
    return index >= 0 && index < results.size();
}

bool isPending(const RenderLayerTileResult& slot)
{
    return slot.state == RenderLayerTileResultState::Pending;
}

} // namespace

// The slots made here are dropped after the evaluation; only the counts and index lists are
// returned, so the caller needs its own slots to store results in.
RenderLayerTileSchedulerState RenderLayerTileScheduler::createInitialState(const RenderLayerTilePlan& plan)
{
    return evaluate(plan, RenderJobDependencyGraph::createLayerTileResultSlots(plan));
}

RenderLayerTileSchedulerState RenderLayerTileScheduler::evaluate(
    const RenderLayerTilePlan& plan, const QList<RenderLayerTileResult>& results)
{
    RenderLayerTileSchedulerState state;
    // Both counts are taken from the lists, not from the plan's own count fields, so the loops
    // below cannot index past the end of either list.
    state.layerTileJobCount = static_cast<int>(plan.layerTileJobs.size());
    state.composeJobCount = static_cast<int>(plan.composeJobs.size());

    for (int i = 0; i < state.layerTileJobCount; ++i) {
        // The validity test has to come first, since isPending reads the slot. Layer tile jobs
        // depend on no other job, so a pending one is at once listed as ready.
        if (!isValidInput(i, results) || isPending(results.at(i))) {
            ++state.pendingLayerTileJobCount;
            state.readyLayerTileJobs.append(i);
            continue;
        }
        // Each job that gets here also raises exactly one of the four counters below, so they add
        // up to the completed count, and pending plus completed equals the job count.
        ++state.completedLayerTileJobCount;
        switch (results.at(i).state) {
        case RenderLayerTileResultState::Rendered:
            ++state.renderedLayerTileJobCount;
            break;
        case RenderLayerTileResultState::Skipped:
            ++state.skippedLayerTileJobCount;
            break;
        case RenderLayerTileResultState::Cancelled:
            ++state.cancelledLayerTileJobCount;
            break;
        default:
            // Failed, or a value no job should have written.
            ++state.failedLayerTileJobCount;
            break;
        }
    }

    for (int j = 0; j < state.composeJobCount; ++j) {
        int pending = 0;
        int invalid = 0;
        const bool ready = isComposeJobReady(plan.composeJobs.at(j), results, &pending, &invalid);
        // Summed per compose job, so an index missing for two jobs counts twice. Two visible
        // layers and four tiles give 8 jobs; with only 6 slots, jobs 6 and 7 are pending above,
        // while the compose jobs of tiles 2 and 3 each add 1 here and are blocked.
        state.invalidComposeDependencyCount += invalid;
        if (ready) {
            ++state.readyComposeJobCount;
            state.readyComposeJobs.append(j);
        } else {
            ++state.blockedComposeJobCount;
            state.blockedComposeJobs.append(j);
        }
    }
    return state;
}

bool RenderLayerTileScheduler::isComposeJobReady(const RenderComposeJob& job,
    const QList<RenderLayerTileResult>& results, int* pendingInputs, int* invalidInputs)
{
    int pending = 0;
    int invalid = 0;
    // The loop does not stop at the first blocking input, because the callers want complete
    // counts. Skipped, cancelled and failed inputs add to neither count: a job that ended without
    // an image does not hold up its tile.
    for (const int index : job.inputJobIndexes) {
        if (!isValidInput(index, results))
            ++invalid;
        else if (isPending(results.at(index)))
            ++pending;
    }
    if (pendingInputs)
        *pendingInputs = pending;
    if (invalidInputs)
        *invalidInputs = invalid;
    return pending == 0 && invalid == 0;
}

QList<int> RenderLayerTileScheduler::readyLayerTileJobsForCompose(
    const RenderComposeJob& job, const QList<RenderLayerTileResult>& results)
{
    QList<int> ready;
    for (const int index : job.inputJobIndexes) {
        // Invalid inputs are left out, so an empty result does not by itself mean the compose job
        // is ready; isComposeJobReady tells the two cases apart.
        if (isValidInput(index, results) && isPending(results.at(index)))
            ready.append(index);
    }
    return ready;
}

QString RenderLayerTileScheduler::diagnostic(const RenderLayerTileSchedulerState& state)
{
    // The index lists are ascending, so the first entry is the lowest job number; -1 stands for an
    // empty list.
    const int nextLayerTileJob = state.readyLayerTileJobs.isEmpty() ? -1 : state.readyLayerTileJobs.first();
    const int nextComposeJob = state.readyComposeJobs.isEmpty() ? -1 : state.readyComposeJobs.first();
    // Each arg() call fills the lowest-numbered marker still left, so the calls must keep the
    // order of the markers. The inserted values are all numbers and cannot bring in a new marker.
    return QStringLiteral("mode=scheduler-skeleton;layerTileJobs=%1;pendingLayerTileJobs=%2;"
                          "completedLayerTileJobs=%3;renderedLayerTileJobs=%4;skippedLayerTileJobs=%5;"
                          "cancelledLayerTileJobs=%6;failedLayerTileJobs=%7;readyLayerTileJobs=%8;"
                          "composeJobs=%9;readyComposeJobs=%10;blockedComposeJobs=%11;"
                          "invalidComposeDependencies=%12;nextLayerTileJob=%13;nextComposeJob=%14")
        .arg(state.layerTileJobCount)
        .arg(state.pendingLayerTileJobCount)
        .arg(state.completedLayerTileJobCount)
        .arg(state.renderedLayerTileJobCount)
        .arg(state.skippedLayerTileJobCount)
        .arg(state.cancelledLayerTileJobCount)
        .arg(state.failedLayerTileJobCount)
        .arg(state.readyLayerTileJobs.size())
        .arg(state.composeJobCount)
        .arg(state.readyComposeJobCount)
        .arg(state.blockedComposeJobCount)
        .arg(state.invalidComposeDependencyCount)
        .arg(nextLayerTileJob)
        .arg(nextComposeJob);
}

QString RenderLayerTileScheduler::composeDiagnostic(
    const RenderComposeJob& job, const QList<RenderLayerTileResult>& results)
{
    int terminal = 0;
    int rendered = 0;
    int pending = 0;
    int invalid = 0;
    for (const int index : job.inputJobIndexes) {
        if (!isValidInput(index, results)) {
            ++invalid;
            continue;
        }
        const RenderLayerTileResult& slot = results.at(index);
        if (isPending(slot)) {
            ++pending;
            continue;
        }
        ++terminal;
        // A slot whose image has been released, as RenderTileStack does after drawing it, still
        // counts as terminal but no longer as rendered.
        if (slot.state == RenderLayerTileResultState::Rendered && !slot.image.isNull())
            ++rendered;
    }
    // The same rule as isComposeJobReady, applied to counts from this loop, which also needs the
    // terminal and rendered inputs.
    const bool ready = pending == 0 && invalid == 0;
    return QStringLiteral("tileIndex=%1;dependencies=%2;ready=%3;terminalInputs=%4;renderedInputs=%5;"
                          "pendingInputs=%6;invalidInputs=%7;overlay=%8")
        .arg(job.tileIndex)
        .arg(job.inputJobIndexes.size())
        .arg(ready ? 1 : 0)
        .arg(terminal)
        .arg(rendered)
        .arg(pending)
        .arg(invalid)
        .arg(job.overlay ? 1 : 0);
}

} // namespace Quillmere::Viewer::Rendering
