/*
 * Checks the bookkeeping that leads from visible layers and tiles to jobs, and from job results to
 * tiles that may be composed. A plan lists layer tile jobs and compose jobs; compose inputs are
 * indexes into the layer tile jobs, and the result slots use the same numbering. The scheduler
 * tests combine such jobs with hand-made slots and check what is ready, blocked or invalid. Two
 * further tests fix the wording of the decision diagnostic and of the action names.
 */
#include "viewer/rendering/RenderJobDependencyGraph.h"
#include "viewer/rendering/RenderLayerTileScheduler.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

using namespace Quillmere::Viewer::Rendering;

// A layer's index is its position in the list, hidden layers included, so hiding one layer changes
// neither the index nor the name of the others.
QList<RenderLayerPlanInput> inputsWithVisibility(const QList<bool>& visible)
{
    QList<RenderLayerPlanInput> inputs;
    for (int i = 0; i < visible.size(); ++i)
        inputs.append({ i, QStringLiteral("layer %1").arg(i), QStringLiteral("vector"), visible.at(i) });
    return inputs;
}

// Tiles lie side by side in one row, so their rectangles differ; tile 2 starts at x = 1024.
QList<QRect> tileRects(int count)
{
    QList<QRect> tiles;
    for (int t = 0; t < count; ++t)
        tiles.append(QRect(t * 512, 0, 512, 512));
    return tiles;
}

// "layer:tile" per layer tile job.
QString jobsText(const RenderLayerTilePlan& plan)
{
    QStringList items;
    // Layer 2 on tile 0 reads "2:0", so the joined text shows the order of the jobs as well as
    // their content.
    for (const RenderLayerTileJob& job : plan.layerTileJobs)
        items.append(QStringLiteral("%1:%2").arg(job.layerIndex).arg(job.tileIndex));
    return items.join(QLatin1Char(' '));
}

// The input indexes of each compose job, "|" between tiles.
QString composeText(const RenderLayerTilePlan& plan)
{
    QStringList tiles;
    // A plan without compose jobs and one with a single job without inputs both give an empty
    // text, so the caller checks the number of jobs as well.
    for (const RenderComposeJob& job : plan.composeJobs) {
        QStringList inputs;
        for (const int index : job.inputJobIndexes)
            inputs.append(QString::number(index));
        tiles.append(inputs.join(QLatin1Char(',')));
    }
    return tiles.join(QLatin1Char('|'));
}

// A rendered slot can be made without an image: the scheduler treats it as ended but does not
// count it among the rendered inputs.
RenderLayerTileResult slotInState(RenderLayerTileResultState state, bool withImage = true)
{
    RenderLayerTileResult slot;
    slot.state = state;
    if (withImage && state == RenderLayerTileResultState::Rendered) {
        slot.image = QImage(4, 4, QImage::Format_ARGB32_Premultiplied);
        slot.image.fill(Qt::transparent);
    }
    return slot;
}

// Jobs run through all tiles of one visible layer before the next layer, so a job's index is
// (position among visible layers) x tiles + tile. With three layers and three tiles, tile 1 needs
// jobs 2 x 3 + 1 = 7, then 4, then 1. The highest layer index comes first because it is the bottom
// of the stack.
TEST(RenderLayerTilePlan, JobsAreLayerMajorAndComposeInputsRunBottomLayerFirst)
{
    struct Row
    {
        const char* name;
        QList<bool> visible;
        int tiles;
        bool overlay;
        int visibleLayers;
        int layerTileJobs;
        int composeJobs;
        int overlayJobs;
        // Expected plan in the notation of jobsText and, below, composeText.
        const char* jobs;
        const char* compose;
    };
    // In the first row hidden layer 1 gets no jobs, so layer 2 owns jobs 2 and 3. Without a
    // visible layer there are no compose jobs, yet the overlay count still follows the tiles.
    // Without tiles the overlay count is 0 although two layers are visible.
    const Row rows[] = {
        { "middle layer hidden", { true, false, true }, 2, false, 2, 4, 2, 0, "0:0 0:1 2:0 2:1", "2,0|3,1" },
        { "three visible, three tiles, overlay", { true, true, true }, 3, true, 3, 9, 3, 3,
            "0:0 0:1 0:2 1:0 1:1 1:2 2:0 2:1 2:2", "6,3,0|7,4,1|8,5,2" },
        { "nothing visible, overlay still counts tiles", { false, false }, 3, true, 0, 0, 0, 3, "", "" },
        { "no tiles", { true, true }, 0, true, 2, 0, 0, 0, "", "" },
        { "no layers", {}, 2, false, 0, 0, 0, 0, "", "" },
        { "one layer, one tile", { true }, 1, false, 1, 1, 1, 0, "0:0", "0" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QList<QRect> tiles = tileRects(row.tiles);
        const RenderLayerTilePlan plan = RenderJobDependencyGraph::createLayerTilePlan(
            inputsWithVisibility(row.visible), tiles, row.overlay);
        // layerCount includes hidden layers, visibleLayerCount leaves them out.
        EXPECT_EQ(plan.layerCount, row.visible.size());
        EXPECT_EQ(plan.visibleLayerCount, row.visibleLayers);
        EXPECT_EQ(plan.tileCount, row.tiles);
        // The plan stores its counts beside the lists, so the two have to be kept in step.
        EXPECT_EQ(plan.layerTileJobCount, row.layerTileJobs);
        EXPECT_EQ(plan.layerTileJobs.size(), row.layerTileJobs);
        EXPECT_EQ(plan.composeJobCount, row.composeJobs);
        EXPECT_EQ(plan.composeJobs.size(), row.composeJobs);
        EXPECT_EQ(plan.overlayJobCount, row.overlayJobs);
        EXPECT_EQ(jobsText(plan), QString::fromLatin1(row.jobs));
        EXPECT_EQ(composeText(plan), QString::fromLatin1(row.compose));
        for (const RenderLayerTileJob& job : plan.layerTileJobs) {
            EXPECT_EQ(job.tileRect, tiles.at(job.tileIndex));
            // With layer 1 hidden the next name must still be "layer 2"; this fails if the plan
            // renumbers the visible layers.
            EXPECT_EQ(job.layerName, QStringLiteral("layer %1").arg(job.layerIndex));
            EXPECT_EQ(job.layerKind, QStringLiteral("vector"));
        }
        // Compose jobs follow tile order, so position t in the list is tile t.
        for (int t = 0; t < plan.composeJobs.size(); ++t) {
            EXPECT_EQ(plan.composeJobs.at(t).tileIndex, t);
            EXPECT_EQ(plan.composeJobs.at(t).tileRect, tiles.at(t));
            EXPECT_EQ(plan.composeJobs.at(t).overlay, row.overlay);
        }
    }
}

// Slot i belongs to job i, which is what lets the inputs of a compose job address the slots
// directly. Reordering one list without the other would compose the wrong layers.
TEST(RenderLayerTilePlan, ResultSlotsArePendingCopiesOfTheJobs)
{
    const RenderLayerTilePlan plan = RenderJobDependencyGraph::createLayerTilePlan(
        inputsWithVisibility({ true, false, true }), tileRects(2), false);
    const QList<RenderLayerTileResult> resultSlots
        = RenderJobDependencyGraph::createLayerTileResultSlots(plan);
    // Two visible layers on two tiles give 2 x 2 = 4 slots.
    ASSERT_EQ(resultSlots.size(), 4);
    for (int i = 0; i < resultSlots.size(); ++i) {
        const RenderLayerTileJob& job = plan.layerTileJobs.at(i);
        EXPECT_EQ(resultSlots.at(i).layerIndex, job.layerIndex);
        EXPECT_EQ(resultSlots.at(i).tileIndex, job.tileIndex);
        EXPECT_EQ(resultSlots.at(i).tileRect, job.tileRect);
        EXPECT_EQ(resultSlots.at(i).layerName, job.layerName);
        EXPECT_EQ(resultSlots.at(i).layerKind, job.layerKind);
        EXPECT_EQ(resultSlots.at(i).state, RenderLayerTileResultState::Pending);
        EXPECT_TRUE(resultSlots.at(i).image.isNull());
        // -1 marks a job that has not been timed, since 0 can be a real duration.
        EXPECT_EQ(resultSlots.at(i).elapsedMs, -1);
        EXPECT_TRUE(resultSlots.at(i).externalComplete);
        EXPECT_TRUE(resultSlots.at(i).diagnostic.isEmpty());
    }
}

// All four layer tile jobs can start at once, while both tiles wait because their inputs are still
// pending.
TEST(RenderLayerTileScheduler, InitialStateHasEveryJobPendingAndEveryComposeJobBlocked)
{
    const RenderLayerTilePlan plan = RenderJobDependencyGraph::createLayerTilePlan(
        inputsWithVisibility({ true, false, true }), tileRects(2), true);
    const RenderLayerTileSchedulerState state = RenderLayerTileScheduler::createInitialState(plan);
    EXPECT_EQ(state.readyLayerTileJobs, QList<int>({ 0, 1, 2, 3 }));
    EXPECT_EQ(state.blockedComposeJobs, QList<int>({ 0, 1 }));
    EXPECT_TRUE(state.readyComposeJobs.isEmpty());
    // The two "next" fields hold the first entry of the matching ready list, or -1 when that list
    // is empty, as it is here for compose jobs.
    EXPECT_EQ(RenderLayerTileScheduler::diagnostic(state),
        QStringLiteral(
            "mode=scheduler-skeleton;layerTileJobs=4;pendingLayerTileJobs=4;completedLayerTileJobs=0;"
            "renderedLayerTileJobs=0;skippedLayerTileJobs=0;cancelledLayerTileJobs=0;"
            "failedLayerTileJobs=0;readyLayerTileJobs=4;composeJobs=2;readyComposeJobs=0;"
            "blockedComposeJobs=2;invalidComposeDependencies=0;nextLayerTileJob=0;nextComposeJob=-1"));

    // A plan without jobs: nothing to run and nothing ready.
    const RenderLayerTilePlan empty
        = RenderJobDependencyGraph::createLayerTilePlan(inputsWithVisibility({ false }), tileRects(1), true);
    // The hidden layer yields neither a layer tile job nor a compose job, even with one tile and
    // the overlay on.
    EXPECT_EQ(RenderLayerTileScheduler::diagnostic(RenderLayerTileScheduler::createInitialState(empty)),
        QStringLiteral(
            "mode=scheduler-skeleton;layerTileJobs=0;pendingLayerTileJobs=0;completedLayerTileJobs=0;"
            "renderedLayerTileJobs=0;skippedLayerTileJobs=0;cancelledLayerTileJobs=0;"
            "failedLayerTileJobs=0;readyLayerTileJobs=0;composeJobs=0;readyComposeJobs=0;"
            "blockedComposeJobs=0;invalidComposeDependencies=0;nextLayerTileJob=-1;nextComposeJob=-1"));
}

// A job has ended when its slot is rendered, skipped, cancelled, failed or in an unknown state,
// and an unknown state counts as failed. Slots 0, 2, 3 and 4 therefore make completed = 1 + 1 + 1
// + 1 = 4, which leaves jobs 1 and 5 pending.
TEST(RenderLayerTileScheduler, EvaluateCountsEndStatesUnknownStatesAndMissingSlots)
{
    // Three visible layers over two tiles: jobs 0..5, tile 0 composes 4,2,0
    // and tile 1 composes 5,3,1.
    const RenderLayerTilePlan plan = RenderJobDependencyGraph::createLayerTilePlan(
        inputsWithVisibility({ true, true, true }), tileRects(2), false);
    // Slot 5 is missing, so job 5 is pending and tile 1's input 5 is invalid.
    const QList<RenderLayerTileResult> results {
        slotInState(RenderLayerTileResultState::Rendered),
        slotInState(RenderLayerTileResultState::Pending),
        slotInState(RenderLayerTileResultState::Skipped),
        slotInState(RenderLayerTileResultState::Cancelled),
        slotInState(static_cast<RenderLayerTileResultState>(7)),
    };
    const RenderLayerTileSchedulerState state = RenderLayerTileScheduler::evaluate(plan, results);
    EXPECT_EQ(state.readyLayerTileJobs, QList<int>({ 1, 5 }));
    // Tile 0 is ready although just one of its inputs was rendered: 4 failed, 2 was skipped and 0
    // has an image. Tile 1 is held back by missing slot 5 and pending slot 1.
    EXPECT_EQ(state.readyComposeJobs, QList<int>({ 0 }));
    EXPECT_EQ(state.blockedComposeJobs, QList<int>({ 1 }));
    EXPECT_EQ(RenderLayerTileScheduler::diagnostic(state),
        QStringLiteral(
            "mode=scheduler-skeleton;layerTileJobs=6;pendingLayerTileJobs=2;completedLayerTileJobs=4;"
            "renderedLayerTileJobs=1;skippedLayerTileJobs=1;cancelledLayerTileJobs=1;"
            "failedLayerTileJobs=1;readyLayerTileJobs=2;composeJobs=2;readyComposeJobs=1;"
            "blockedComposeJobs=1;invalidComposeDependencies=1;nextLayerTileJob=1;nextComposeJob=0"));

    // Failed proper counts as failed too.
    QList<RenderLayerTileResult> allFailed(6, slotInState(RenderLayerTileResultState::Failed));
    const RenderLayerTileSchedulerState failed = RenderLayerTileScheduler::evaluate(plan, allFailed);
    EXPECT_EQ(failed.failedLayerTileJobCount, 6);
    EXPECT_EQ(failed.completedLayerTileJobCount, 6);
    // Composing waits for jobs to end, not to succeed, so six failures leave both tiles ready.
    EXPECT_EQ(failed.readyComposeJobs, QList<int>({ 0, 1 }));
}

// A compose job is ready when it has neither pending nor invalid inputs; without inputs it is
// ready at once.
TEST(RenderLayerTileScheduler, ComposeReadinessCountsInvalidAndPendingInputs)
{
    const QList<RenderLayerTileResult> results {
        slotInState(RenderLayerTileResultState::Pending),
        slotInState(RenderLayerTileResultState::Rendered),
        slotInState(RenderLayerTileResultState::Rendered, false),
        slotInState(RenderLayerTileResultState::Failed),
    };
    struct Row
    {
        const char* name;
        QList<int> inputs;
        bool ready;
        int pending;
        int invalid;
        // The pending jobs this tile still needs, in the order its inputs name them, repeats
        // included.
        QList<int> readyJobs;
        const char* text;
    };
    // Ended, pending and invalid inputs add up to the dependencies: 0, 1, 0 gives 1 + 2 + 0 = 3.
    // In the second row slot 3 failed and slot 2 has no image, so three inputs ended but one
    // counts as rendered. With four slots the valid indexes are 0 to 3, which makes 4 and -1
    // invalid.
    const Row rows[] = {
        { "no inputs", {}, true, 0, 0, {},
            "tileIndex=3;dependencies=0;ready=1;terminalInputs=0;renderedInputs=0;pendingInputs=0;"
            "invalidInputs=0;overlay=1" },
        { "all ended", { 3, 2, 1 }, true, 0, 0, {},
            "tileIndex=3;dependencies=3;ready=1;terminalInputs=3;renderedInputs=1;pendingInputs=0;"
            "invalidInputs=0;overlay=1" },
        { "pending named twice", { 0, 1, 0 }, false, 2, 0, { 0, 0 },
            "tileIndex=3;dependencies=3;ready=0;terminalInputs=1;renderedInputs=1;pendingInputs=2;"
            "invalidInputs=0;overlay=1" },
        { "index equal to slot count", { 1, 4 }, false, 0, 1, {},
            "tileIndex=3;dependencies=2;ready=0;terminalInputs=1;renderedInputs=1;pendingInputs=0;"
            "invalidInputs=1;overlay=1" },
        { "negative index and pending", { -1, 0 }, false, 1, 1, { 0 },
            "tileIndex=3;dependencies=2;ready=0;terminalInputs=0;renderedInputs=0;pendingInputs=1;"
            "invalidInputs=1;overlay=1" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RenderComposeJob job;
        job.tileIndex = 3;
        job.overlay = true;
        job.inputJobIndexes = row.inputs;
        // -5 cannot be a count, so a call that leaves an output unwritten fails the checks below.
        int pending = -5;
        int invalid = -5;
        EXPECT_EQ(RenderLayerTileScheduler::isComposeJobReady(job, results, &pending, &invalid), row.ready);
        EXPECT_EQ(pending, row.pending);
        EXPECT_EQ(invalid, row.invalid);
        // Both outputs are optional, and passing null must not change the answer.
        EXPECT_EQ(RenderLayerTileScheduler::isComposeJobReady(job, results, nullptr, nullptr), row.ready);
        // An invalid index is left out of this list, so an empty list does not mean that the tile
        // is ready.
        EXPECT_EQ(RenderLayerTileScheduler::readyLayerTileJobsForCompose(job, results), row.readyJobs);
        EXPECT_EQ(RenderLayerTileScheduler::composeDiagnostic(job, results), QString::fromLatin1(row.text));
    }
}

// The numbers all differ, so two swapped fields would show in the text. The text prints
// readinessTarget before externalDeferrals, the reverse of the order in which they are set here.
TEST(RenderJobDependencyGraph, DecisionDiagnosticPrintsEveryFieldInOrder)
{
    RenderJobDependencyState state;
    state.generation = 42;
    state.directGpuFrame = true;
    state.renderInProgress = true;
    state.interacting = false;
    state.fullRenderPending = true;
    state.externalTileRenderPending = false;
    state.waitingExternalTiles = true;
    state.externalComplete = false;
    state.completedExternalTiles = 7;
    state.expectedExternalMissing = 3;
    state.externalDeferrals = 2;
    state.readinessTarget = 9;
    RenderJobDependencyDecision decision;
    decision.action = RenderJobDependencyAction::DeferRenderInProgress;
    decision.requestRender = false;
    decision.update = true;
    // The "%1" in the reason must come out unchanged. Building the text with successive
    // QString::arg calls could let a later value replace that marker.
    decision.reason = QStringLiteral("render worker is already running (100%1)");
    EXPECT_EQ(RenderJobDependencyGraph::diagnostic(QStringLiteral("async-render-request"), state, decision),
        QStringLiteral(
            "event=async-render-request;action=defer-render-in-progress;"
            "reason=render worker is already running (100%1);generation=42;renderInProgress=1;"
            "interacting=0;fullRenderPending=1;externalTileRenderPending=0;waitingExternalTiles=1;"
            "externalComplete=0;completedExternalTiles=7;expectedExternalMissing=3;readinessTarget=9;"
            "externalDeferrals=2;requestRender=0;update=1"));
}

// Ties each text to the numeric value of its action, so inserting or moving an enumerator breaks
// the table. The values just past both ends, 12 and -1, fall back to "none", the text that value 0
// has as well.
TEST(RenderJobDependencyGraph, ActionTextsAndNoneOutsideTheList)
{
    const std::pair<int, const char*> rows[] = {
        { 0, "none" },
        { 1, "start-render" },
        { 2, "direct-paint" },
        { 3, "defer-render-in-progress" },
        { 4, "ignore-stale-external-tiles" },
        { 5, "coalesce-external-tiles" },
        { 6, "render-external-tiles" },
        { 7, "defer-external-render-in-progress" },
        { 8, "defer-external-interaction" },
        { 9, "preserve-snapshot-wait-external" },
        { 10, "preserve-snapshot-followup" },
        { 11, "commit-snapshot" },
        { 12, "none" },
        { -1, "none" },
    };
    for (const auto& [value, text] : rows) {
        SCOPED_TRACE(value);
        EXPECT_EQ(renderJobDependencyActionText(static_cast<RenderJobDependencyAction>(value)),
            QString::fromLatin1(text));
    }
}

} // namespace
