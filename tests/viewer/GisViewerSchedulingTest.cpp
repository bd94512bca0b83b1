/*
 * Drives a viewer through render requests and web tile refresh decisions, and judges each outcome
 * mainly by the rows the viewer writes to its log. A test forces the viewer's state through
 * GisViewerTestAccess, calls one entry point, then counts or reads the rows of a step. Rows pile
 * up for the life of a fixture, so later checks compare against a count taken just before the
 * call. Timers need the event loop, so the tests pump it while they wait.
 */
#include "GisViewerTestAccess.h"
#include "GisViewerTestSupport.h"
#include "viewer/GisViewer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

using Quillmere::Core::Common::LoggingMode;
using Quillmere::Tests::Viewer::processEventsUntil;
using Quillmere::Tests::Viewer::TemporaryLog;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;

namespace {

// Keeps the event loop running for about `ms` milliseconds.
void spin(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        // processEvents returns early once nothing is pending; the short sleep keeps the loop from
        // spinning the CPU. The last pass may overshoot `ms` slightly.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

// No job runs and none is owed to a timer.
bool idle(const GisViewer& viewer)
{
    return !GisViewerTestAccess::renderInProgress(viewer)
        && !GisViewerTestAccess::renderDebounceTimer(viewer).isActive();
}

class GisViewerScheduling : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so no test reads rows from an
        // unusable log.
        ASSERT_TRUE(log.isValid());
        // Hidden, so no paint starts a render of its own.
        viewer.resize(1024, 768);
    }

    // The render step rows of one step, in the order written.
    QStringList steps(const QString& step) const
    {
        QStringList result;
        // The semicolons on both sides match the whole field, so a step whose name merely begins
        // with this one is not counted.
        const QString tag = QStringLiteral(";step=%1;").arg(step);
        for (const QString& row : log.rows(QStringLiteral("viewer.render.step")))
            if (row.contains(tag))
                result << row;
        return result;
    }
    qsizetype count(const QString& step) const { return steps(step).size(); }
    QString last(const QString& step) const
    {
        const QStringList rows = steps(step);
        // With no rows, an empty string makes a caller's contains() check fail cleanly, where
        // constLast() on an empty list would be invalid.
        return rows.isEmpty() ? QString() : rows.constLast();
    }

    // Declared before the viewer, so it is constructed first and outlives it.
    TemporaryLog log { LoggingMode::Verbose };
    GisViewer viewer;
};

} // namespace

TEST_F(GisViewerScheduling, ABurstOfRequestsRendersOnceAfterTheLastOne)
{
    QElapsedTimer sinceLast;
    qint64 busyAt = -1;
    QObject::connect(&viewer, &GisViewer::busyChanged, [&](bool busy) {
        // Keeps the first busy moment; a later render must not overwrite the measured delay.
        if (busy && busyAt < 0)
            busyAt = sinceLast.elapsed();
    });

    // Nine gaps of 50 ms make the burst about 450 ms long, so a countdown that did not restart
    // would have run out before the counts below.
    for (int i = 0; i < 10; ++i) {
        if (i > 0)
            spin(50);
        viewer.scheduleRender();
        sinceLast.start();
    }
    EXPECT_EQ(count(QStringLiteral("render.schedule")), 10);
    EXPECT_EQ(count(QStringLiteral("interaction.complete")), 0) << "the countdown restarts with every request";

    // Being idle is not enough, as a viewer that has not begun is idle too; busyAt shows that a
    // render really started.
    ASSERT_TRUE(processEventsUntil([&] { return busyAt >= 0 && idle(viewer); }));
    // Leaves time for an unwanted second render to show up in the counts.
    spin(300);
    EXPECT_EQ(count(QStringLiteral("interaction.complete")), 1);
    EXPECT_EQ(count(QStringLiteral("job.start")), 1);
    EXPECT_EQ(count(QStringLiteral("job.commit")), 1);
    // Qt's coarse timers may fire up to 5% early.
    EXPECT_GE(busyAt, 142);
}

TEST_F(GisViewerScheduling, ARequestWhileAJobRunsIsOwedNotStarted)
{
    // No real job stands behind this flag, so nothing finishes to clear it; the test resets it
    // itself.
    GisViewerTestAccess::setRenderInProgress(viewer, true);
    viewer.requestAsyncRender();
    EXPECT_TRUE(last(QStringLiteral("render.graph"))
                    .contains(QStringLiteral("event=async-render-request;action=defer-render-in-progress;"
                                             "reason=render worker is already running;")));
    EXPECT_TRUE(last(QStringLiteral("job.pending"))
                    .contains(QStringLiteral(
                        "reason=render-already-running;interacting=0;externalTileRenderPending=0;waitingExternalTiles=0")));
    EXPECT_EQ(count(QStringLiteral("job.start")), 0);
    EXPECT_TRUE(GisViewerTestAccess::fullRenderPending(viewer));
    GisViewerTestAccess::setRenderInProgress(viewer, false);

    // A collapsed widget asks for nothing and writes nothing.
    const qsizetype graphs = count(QStringLiteral("render.graph"));
    viewer.resize(0, 768);
    viewer.requestAsyncRender();
    EXPECT_EQ(count(QStringLiteral("render.graph")), graphs);
}

TEST_F(GisViewerScheduling, TheWebTileRefreshDecisionFollowsItsTable)
{
    struct Case
    {
        int completed;
        int missing;
        bool renderInProgress;
        bool interacting;
        QString action;
        // The "xyz.refresh" action; empty when no such row is written.
        QString refreshAction;
        // The expected values fit three quarters of `missing`, rounded up, with a floor of 4: 9
        // gives 6.75, so 7; 100 gives 75; 0 gives 4.
        int readinessTarget;
    };
    // The last row renders with 3 tiles completed against a target of 75: the target is reported
    // there but does not hold the render back.
    const QList<Case> cases {
        { 0, 5, false, false, "none", "", 4 },
        { 3, 0, false, false, "ignore-stale-external-tiles", "ignore-stale", 4 },
        { 3, 8, true, false, "defer-external-render-in-progress", "defer-render-in-progress", 6 },
        { 3, 9, false, true, "defer-external-interaction", "defer-interaction", 7 },
        { 3, 100, false, false, "render-external-tiles", "render", 75 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action.toStdString());
        ASSERT_TRUE(processEventsUntil([&] { return idle(viewer); }));
        GisViewerTestAccess::setRenderInProgress(viewer, c.renderInProgress);
        GisViewerTestAccess::setInteracting(viewer, c.interacting);
        GisViewerTestAccess::setExternalTiles(viewer, c.completed, c.missing);
        const qsizetype refreshes = count(QStringLiteral("xyz.refresh"));
        const qsizetype jobs = count(QStringLiteral("job.start"));

        // Reads the log afresh at each call, and filters by event so that graph rows from ordinary
        // render requests are not counted.
        const auto decisions = [&] {
            return steps(QStringLiteral("render.graph")).filter(QStringLiteral("event=external-tile-refresh;"));
        };
        const qsizetype before = decisions().size();
        viewer.decideExternalTileRefresh();
        // Stops here if no row was added, since constLast() would then return an earlier case's
        // decision.
        ASSERT_EQ(decisions().size(), before + 1);
        const QString graph = decisions().constLast();
        EXPECT_TRUE(graph.contains(QStringLiteral("event=external-tile-refresh;action=%1;").arg(c.action)))
            << graph.toStdString();
        EXPECT_TRUE(graph.contains(QStringLiteral("readinessTarget=%1;").arg(c.readinessTarget)))
            << graph.toStdString();
        if (c.refreshAction.isEmpty()) {
            EXPECT_EQ(count(QStringLiteral("xyz.refresh")), refreshes);
        } else {
            ASSERT_EQ(count(QStringLiteral("xyz.refresh")), refreshes + 1);
            const QString row = last(QStringLiteral("xyz.refresh"));
            EXPECT_TRUE(row.contains(QStringLiteral("completed=%1;").arg(c.completed))) << row.toStdString();
            EXPECT_TRUE(row.contains(QStringLiteral(";action=%1;").arg(c.refreshAction))) << row.toStdString();
            EXPECT_TRUE(row.contains(
                QStringLiteral("expectedMissing=%1;readinessTarget=%2").arg(c.missing).arg(c.readinessTarget)))
                << row.toStdString();
        }
        const bool deferred = c.action.startsWith(QLatin1String("defer"));
        if (deferred) {
            EXPECT_TRUE(GisViewerTestAccess::fullRenderPending(viewer));
            EXPECT_TRUE(GisViewerTestAccess::externalTileRenderPending(viewer));
        }
        // No events are processed since the decision, so the job's row must be written within the
        // call itself.
        EXPECT_EQ(count(QStringLiteral("job.start")), jobs + (c.action == "render-external-tiles" ? 1 : 0));
        // After the rendering case a real job is running, and clearing the flag would make idle()
        // true too soon. The other cases drop the forced value.
        GisViewerTestAccess::setRenderInProgress(viewer, c.action == "render-external-tiles");
        GisViewerTestAccess::setInteracting(viewer, false);
    }
    ASSERT_TRUE(processEventsUntil([&] { return idle(viewer); }));

    // Ten arrivals in a burst, nothing missing: one decision, 120 ms after the
    // last, that counts all ten and renders nothing.
    GisViewerTestAccess::setExternalTiles(viewer, 0, 0);
    const qsizetype refreshes = count(QStringLiteral("xyz.refresh"));
    const qsizetype jobs = count(QStringLiteral("job.start"));
    for (int i = 0; i < 10; ++i) {
        viewer.queueExternalTileRefresh();
        spin(10);
    }
    // About 90 ms after the last arrival but some 180 ms after the first, so a window counted from
    // the first would already have closed.
    spin(80);
    EXPECT_EQ(count(QStringLiteral("xyz.refresh")), refreshes) << "decided before the window closed";
    ASSERT_TRUE(processEventsUntil([&] { return count(QStringLiteral("xyz.refresh")) > refreshes; }));
    // Longer than the 120 ms window, so a second decision would be seen.
    spin(200);
    ASSERT_EQ(count(QStringLiteral("xyz.refresh")), refreshes + 1);
    EXPECT_TRUE(last(QStringLiteral("xyz.refresh")).contains(QStringLiteral("completed=10;")));
    EXPECT_TRUE(last(QStringLiteral("xyz.refresh")).contains(QStringLiteral("action=ignore-stale;")));
    EXPECT_EQ(count(QStringLiteral("job.start")), jobs);
}
