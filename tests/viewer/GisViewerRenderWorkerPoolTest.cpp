/*
 * Exercises the threads that draw for a viewer. A dispatched job is called once on each of the
 * first threads with the thread's index and its backend slot; the slot keeps its backend between
 * jobs until a reset, a throwing job or the end of the thread empties it. Dispatch returns only
 * after the calls have ended, which lets a job use its caller's locals. Later tests run jobs that
 * loop until the viewer's render generation moves on, then change layers, prepare an edit or
 * destroy the viewer, each of which has to end the job and wait for it. If the generation did not
 * move, such a test would hang until its watchdog steps in.
 */
#include "viewer/GisViewerRenderWorkerPool.h"

#include "GisViewerTestAccess.h"
#include "GisViewerTestSupport.h"
#include "core/common/Logger.h"
#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisShapePoint.h"
#include "core/symbology/GisDefaultSymbolStyles.h"
#include "support/Watchdog.h"
#include "viewer/rendering/QtPainterRenderBackend.h"

#include <QCoreApplication>
#include <QImage>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using Quillmere::Core::Common::LoggingMode;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Tests::Viewer::TemporaryLog;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::Rendering::IRenderBackend;
using Quillmere::Viewer::Rendering::QtPainterRenderBackend;
using Pool = GisViewer::RenderWorkerPool;
using BackendSlot = std::unique_ptr<IRenderBackend>;
using namespace std::chrono_literals;

// A painter backend that counts its destruction, so a test sees when (and
// whether) a pool thread dropped its backend.
class CountedBackend : public QtPainterRenderBackend
{
public:
    // Only a reference to the counter is kept, so the counter must outlive the backends. The tests
    // declare it before the viewer and the pool for that reason.
    explicit CountedBackend(std::atomic<int>& destroyed)
        : m_destroyed(destroyed)
    {
    }
    // The count is atomic because several pool threads can drop their backends at the same moment.
    ~CountedBackend() override { m_destroyed.fetch_add(1); }

private:
    std::atomic<int>& m_destroyed;
};

using Quillmere::Tests::Watchdog;

// Sanitized builds run several times slower, and a loaded machine slower
// again; the limit only catches hangs, just inside the test runner's own
// 600 s so that the message names what hung.
constexpr auto hangLimit = 540s;

struct WorkerRow
{
    QString action;
    int worker = 0;
    QString backend;
    QString detail;
};

// The rows of the worker channel, read back from their fields column
// ("action=…;worker=…;backend=…;" then the detail, whose own key=value items
// the logger keeps as they are).
std::vector<WorkerRow> workerRows(const TemporaryLog& log)
{
    std::vector<WorkerRow> rows;
    for (const QString& line : log.rows(QStringLiteral("viewer.render.worker"))) {
        const QStringList items = line.section(QLatin1Char('\t'), -1).split(QLatin1Char(';'));
        // Rows with fewer than action, worker, backend and one detail item are skipped, which also
        // keeps the indexing below in range.
        if (items.size() < 4)
            continue;
        // Takes everything after the first equals sign, so a value that contains another one stays
        // whole.
        const auto value = [](const QString& item) { return item.section(QLatin1Char('='), 1); };
        // The detail may itself hold semicolons, so the remaining items are joined again. A
        // "detail=" prefix is removed, while an item such as "resetId=1" keeps its key:
        // "detail=waiting_for_idle" is read as "waiting_for_idle", but "resetId=1" as it stands.
        QString detail = items.mid(3).join(QLatin1Char(';'));
        if (detail.startsWith(QStringLiteral("detail=")))
            detail = value(detail);
        rows.push_back({ value(items[0]), value(items[1]).toInt(), value(items[2]), detail });
    }
    return rows;
}

// The caller owns the layer. The tests create their layers before the viewer that shows them, so
// the viewer is destroyed first.
std::unique_ptr<GisLayerVector> pointLayer(const QString& name)
{
    auto layer = std::make_unique<GisLayerVector>(QString());
    layer->setName(name);
    layer->addPoint(GisShapePoint(1, 1));
    layer->addPoint(GisShapePoint(5, 5));
    layer->open();
    return layer;
}

} // namespace

TEST(GisViewerRenderWorkerPool, RunsAJobOnTheFirstThreadsOnly)
{
    Watchdog watchdog(hangLimit, "render worker pool test");
    GisViewer viewer;
    // Declared after the viewer it is given, so the pool is destroyed first.
    Pool pool(viewer, 4);
    ASSERT_EQ(pool.threadCount(), 4);

    struct Case
    {
        int workerCount;
        int expectedThreads;
    };
    // The requested count is limited to between 1 and the 4 threads of the pool: 0 and -3 still
    // run one call, and 9 runs four.
    const Case cases[] = { { 2, 2 }, { 0, 1 }, { -3, 1 }, { 1, 1 }, { 4, 4 }, { 9, 4 } };
    // Filled in the first time an index is seen and compared from then on; a default id means not
    // seen yet. The first case fills indexes 0 and 1, and the case with 4 fills 2 and 3.
    std::array<std::thread::id, 4> threadOfIndex {};
    for (const Case& row : cases) {
        std::array<std::atomic<int>, 4> calls {};
        std::atomic<int> returned { 0 };
        std::mutex idsMutex;
        std::array<std::thread::id, 4> ids {};
        pool.dispatch(row.workerCount, [&](int index, BackendSlot&) {
            // A failed ASSERT leaves only this lambda, not the test. The call then never reaches
            // the increment of returned, so the count after the dispatch is wrong as well.
            ASSERT_GE(index, 0);
            ASSERT_LT(index, 4);
            calls[std::size_t(index)].fetch_add(1);
            {
                std::lock_guard lock(idsMutex);
                ids[std::size_t(index)] = std::this_thread::get_id();
            }
            // Long enough that a dispatch returning early would be seen.
            std::this_thread::sleep_for(5ms);
            returned.fetch_add(1);
        });
        EXPECT_EQ(returned.load(), row.expectedThreads) << "count " << row.workerCount;
        for (int i = 0; i < 4; ++i) {
            // The job runs exactly once on each thread below the limit and not at all on the
            // others.
            EXPECT_EQ(calls[std::size_t(i)].load(), i < row.expectedThreads ? 1 : 0)
                << "count " << row.workerCount << ", thread " << i;
            if (i >= row.expectedThreads)
                continue;
            // Each index is one persistent thread of its own, never the caller.
            EXPECT_NE(ids[std::size_t(i)], std::this_thread::get_id());
            if (threadOfIndex[std::size_t(i)] == std::thread::id())
                threadOfIndex[std::size_t(i)] = ids[std::size_t(i)];
            EXPECT_EQ(ids[std::size_t(i)], threadOfIndex[std::size_t(i)])
                << "thread " << i << " was replaced";
        }
        // jobActive belongs to the state under the pool's mutex, so it is read with the lock held.
        // The lock ends with this pass, before the next dispatch.
        std::lock_guard lock(pool.mutex);
        EXPECT_FALSE(pool.jobActive);
    }
    // Four different ids prove that no two indexes share a thread.
    EXPECT_EQ(std::set<std::thread::id>(threadOfIndex.begin(), threadOfIndex.end()).size(), 4u);
}

TEST(GisViewerRenderWorkerPool, KeepsBackendsAcrossJobsUntilAResetDropsThemAll)
{
    Watchdog watchdog(hangLimit, "render worker pool test");
    TemporaryLog log(LoggingMode::Verbose);
    ASSERT_TRUE(log.isValid());
    std::atomic<int> destroyed { 0 };
    GisViewer viewer;
    Pool pool(viewer, 4);

    // These pointers are only compared, never followed, since the backends behind them are gone
    // after the reset. Each call writes its own element, so no lock is needed.
    std::array<IRenderBackend*, 4> made {};
    pool.dispatch(2, [&](int index, BackendSlot& backend) {
        EXPECT_EQ(backend, nullptr);
        backend = std::make_unique<CountedBackend>(destroyed);
        made[std::size_t(index)] = backend.get();
    });
    std::array<IRenderBackend*, 4> seen {};
    // This job runs on all four threads but only looks. Threads 0 and 1 still hold what the first
    // job made, while 2 and 3 have had no job and so have no backend.
    pool.dispatch(4, [&](int index, BackendSlot& backend) { seen[std::size_t(index)] = backend.get(); });
    EXPECT_EQ(seen, (std::array<IRenderBackend*, 4> { made[0], made[1], nullptr, nullptr }));
    EXPECT_EQ(destroyed.load(), 0);

    pool.resetBackends();
    // Read straight after the call, so the reset must have waited until both backends were gone.
    EXPECT_EQ(destroyed.load(), 2);
    pool.dispatch(4, [&](int index, BackendSlot& backend) { seen[std::size_t(index)] = backend.get(); });
    EXPECT_EQ(seen, (std::array<IRenderBackend*, 4> {}));

    const std::vector<WorkerRow> rows = workerRows(log);
    // Two rows open the reset, each of the four threads writes a start and an end, and one row
    // closes it: 2 + 8 + 1 = 11. The three dispatches add none to this channel.
    ASSERT_EQ(rows.size(), 11u);
    const auto poolRow = [](const WorkerRow& row, const char* action, const char* detail) {
        EXPECT_EQ(row.action, QString::fromUtf8(action));
        EXPECT_EQ(row.worker, -1);
        EXPECT_EQ(row.backend, QStringLiteral("<none>"));
        EXPECT_EQ(row.detail, QString::fromUtf8(detail));
    };
    poolRow(rows.front(), "reset.request", "waiting_for_idle");
    poolRow(rows[1], "reset.dispatch", "notifying_workers");
    poolRow(rows.back(), "reset.complete", "all_workers_reset");
    // The threads run in any order, each writing its start before its end.
    std::map<int, std::vector<WorkerRow>> byThread;
    // Rows 2 to 9 belong to the threads. Grouping them by thread checks the order within a thread
    // without demanding one between threads.
    for (std::size_t i = 2; i < 10; ++i)
        byThread[rows[i].worker].push_back(rows[i]);
    ASSERT_EQ(byThread.size(), 4u);
    for (const auto& [thread, own] : byThread) {
        ASSERT_EQ(own.size(), 2u) << "thread " << thread;
        EXPECT_EQ(own[0].action, QStringLiteral("backend.reset.start"));
        EXPECT_EQ(own[1].action, QStringLiteral("backend.reset.end"));
        // Only threads 0 and 1 had a backend. The end row must still name it although it has been
        // dropped by then, and threads with an empty slot write their rows too.
        const QString name = thread < 2 ? QStringLiteral("Qt QPainter") : QStringLiteral("<none>");
        for (const WorkerRow& row : own) {
            EXPECT_EQ(row.backend, name) << "thread " << thread;
            // The number counts resets, not jobs: two dispatches came before this one and it is
            // still 1.
            EXPECT_EQ(row.detail, QStringLiteral("resetId=1"));
        }
    }
}

TEST(GisViewerRenderWorkerPool, ResetWaitsForTheRunningJob)
{
    Watchdog watchdog(hangLimit, "render worker pool test");
    std::atomic<int> destroyed { 0 };
    GisViewer viewer;
    Pool pool(viewer, 4);

    std::atomic<bool> started { false };
    std::atomic<bool> release { false };
    std::atomic<bool> jobReturned { false };
    // Starts as true, so the check at the end fails if the job never records a result.
    std::atomic<bool> backendGoneAtJobEnd { true };
    // Dispatch blocks until the job ends, and the job ends only when this test releases it, so it
    // needs a thread of its own.
    std::thread dispatcher([&] {
        pool.dispatch(1, [&](int, BackendSlot& backend) {
            backend = std::make_unique<CountedBackend>(destroyed);
            started.store(true);
            while (!release.load())
                std::this_thread::sleep_for(1ms);
            backendGoneAtJobEnd.store(destroyed.load() != 0);
            jobReturned.store(true);
        });
    });
    // The reset may start only once the job is running and has made its backend; otherwise it
    // could find an idle pool and prove nothing.
    while (!started.load())
        std::this_thread::sleep_for(1ms);

    std::atomic<bool> resetDone { false };
    std::thread resetter([&] {
        pool.resetBackends();
        resetDone.store(true);
    });
    // Gives the resetter time to reach its wait. If that thread starts late the check still
    // passes, so a slow machine cannot make it fail.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(resetDone.load()) << "the reset did not wait for the job";
    // Must come before the joins, since both threads wait for the job to end.
    release.store(true);
    resetter.join();
    dispatcher.join();
    EXPECT_TRUE(jobReturned.load());
    EXPECT_FALSE(backendGoneAtJobEnd.load()) << "the job's backend was dropped under it";
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(GisViewerRenderWorkerPool, AThrowingJobDropsItsThreadsBackendAndStillEnds)
{
    Watchdog watchdog(hangLimit, "render worker pool test");
    TemporaryLog log(LoggingMode::Verbose);
    ASSERT_TRUE(log.isValid());
    std::atomic<int> destroyed { 0 };
    GisViewer viewer;
    Pool pool(viewer, 4);

    std::atomic<int> returned { 0 };
    pool.dispatch(2, [&](int index, BackendSlot& backend) {
        // Made before the throw, so the failing thread has a backend to lose.
        backend = std::make_unique<CountedBackend>(destroyed);
        if (index == 1)
            throw std::runtime_error("drawing failed");
        returned.fetch_add(1);
    });
    // Only thread 0 reaches the increment. That this line runs at all shows that the exception
    // neither escaped from dispatch nor left it waiting for thread 1.
    EXPECT_EQ(returned.load(), 1);
    // Thread 1 dropped its backend before dispatch returned, and thread 0 kept its own.
    EXPECT_EQ(destroyed.load(), 1);

    std::array<bool, 2> hadBackend {};
    pool.dispatch(
        2, [&](int index, BackendSlot& backend) { hadBackend[std::size_t(index)] = backend != nullptr; });
    EXPECT_TRUE(hadBackend[0]);
    EXPECT_FALSE(hadBackend[1]) << "the thread that failed kept its backend";

    const std::vector<WorkerRow> rows = workerRows(log);
    // The failure writes a single row, naming the backend that was dropped and the job that threw.
    // The second job, which ran without an exception, adds nothing.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].action, QStringLiteral("backend.reset.exception"));
    EXPECT_EQ(rows[0].worker, 1);
    EXPECT_EQ(rows[0].backend, QStringLiteral("Qt QPainter"));
    EXPECT_EQ(rows[0].detail, QStringLiteral("jobId=1"));
}

TEST(GisViewerRenderWorkerPool, DestroyingThePoolMidJobLetsEveryCallReturnFirst)
{
    Watchdog watchdog(hangLimit, "render worker pool test");
    GisViewer viewer;
    auto pool = std::make_unique<Pool>(viewer, 4);
    std::atomic<int> started { 0 };
    std::atomic<int> returned { 0 };
    // A plain int is enough: the dispatcher writes it and this thread reads it only after the
    // join. The -1 shows up if dispatch never returned normally.
    int returnedWhenDispatchReturned = -1;
    std::thread dispatcher([&] {
        pool->dispatch(4, [&](int, BackendSlot&) {
            started.fetch_add(1);
            std::this_thread::sleep_for(30ms);
            returned.fetch_add(1);
        });
        returnedWhenDispatchReturned = returned.load();
    });
    // Waiting for all four calls makes sure that the destruction lands in the middle of the job.
    // It also means that the dispatcher has already read the pool pointer that is cleared next.
    while (started.load() < 4)
        std::this_thread::sleep_for(1ms);
    // This is the unique_ptr's reset and destroys the pool; it does not reset the backends.
    pool.reset();
    dispatcher.join();
    // A dispatcher let go early would free the frame its job still uses.
    EXPECT_EQ(returnedWhenDispatchReturned, 4);
}

TEST(GisViewerRenderWorkerPool, WorkerRowsStayOneLineWithTheirColumns)
{
    TemporaryLog quiet;
    ASSERT_TRUE(quiet.isValid());
    GisViewer viewer;
    viewer.writeRenderWorkerLog(QStringLiteral("reset.request"), -1, QString(), QStringLiteral("x"));
    EXPECT_TRUE(workerRows(quiet).empty()) << "worker rows are written in verbose mode only";

    TemporaryLog log(LoggingMode::Verbose);
    ASSERT_TRUE(log.isValid());
    // Each tab, carriage return and line feed becomes one space, so "a\tb\r\nc" is expected as "a
    // b  c" with two spaces before the c. A break left in the detail would split the row, and a
    // tab would shift its columns.
    viewer.writeRenderWorkerLog(
        QStringLiteral("backend.reset.start"), 3, QStringLiteral("Qt\tPainter"), QStringLiteral("a\tb\r\nc"));
    const QStringList lines = log.rows(QStringLiteral("viewer.render.worker"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(
        QStringLiteral("action=backend.reset.start;worker=3;backend=Qt Painter;detail=a b  c")))
        << lines[0].toStdString();
}

// A job thread as the render pipeline runs one: holds a ticket for its whole
// life and dispatches a job whose calls draw until the generation moves on.
class DrawingJobThread
{
public:
    DrawingJobThread(GisViewer& viewer, int workerCount, std::chrono::microseconds dispatchDelay,
        std::atomic<int>& destroyedBackends)
    {
        // Taken on the caller's thread before the new one starts, so the viewer knows of the job
        // as soon as the constructor returns. A ticket taken after the delay could come too late
        // for a viewer destroyed in the meantime.
        auto ticket = std::make_unique<GisViewerTestAccess::RenderJobTicket>(viewer);
        // Read here for the same reason. If the generation moved during the delay and were read
        // only afterwards, the job would wait for another change that might not come.
        const int generation = GisViewerTestAccess::renderGeneration(viewer);
        Pool& pool = GisViewerTestAccess::workerPool(viewer);
        // The ticket moves into the lambda, which therefore owns it, and mutable is needed to
        // release it at the end.
        m_thread = std::thread([this, &viewer, &pool, &destroyedBackends, workerCount, dispatchDelay,
                                   generation, ticket = std::move(ticket)]() mutable {
            std::this_thread::sleep_for(dispatchDelay);
            // The frame a real job shares with its workers; they must be
            // done with it before dispatch returns.
            std::vector<int> passesPerThread(4, 0);
            pool.dispatch(workerCount, [&](int index, BackendSlot& backend) {
                // A thread makes a backend only if its slot is empty, so one job creates at most
                // one on each thread it uses.
                if (!backend)
                    backend = std::make_unique<CountedBackend>(destroyedBackends);
                QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
                // Counted before the generation is looked at, so a call that finds itself
                // superseded at once is still counted.
                m_started.fetch_add(1);
                while (GisViewerTestAccess::renderGeneration(viewer) == generation) {
                    // end is called only after a begin that succeeded.
                    if (backend->begin(image)) {
                        backend->fillRect(QRect(0, 0, 64, 64), QColor(index * 60, 90, 200));
                        backend->end();
                    }
                    // Each call writes only the element of its own index, so the shared vector
                    // needs no lock.
                    ++passesPerThread[std::size_t(index)];
                }
            });
            // Stored before the ticket is released. The release can let the viewer's destructor
            // finish, and the tests look at this flag right after that.
            m_dispatched.store(true);
            // The last step of the thread: once the ticket is gone the viewer may be too, so
            // nothing after it may touch the viewer or the pool.
            ticket.reset();
        });
    }
    // The thread uses this object's counters, so it has to end before they do.
    ~DrawingJobThread() { m_thread.join(); }
    // The running thread holds the object's address, so the object can be neither copied nor
    // moved.
    DrawingJobThread(const DrawingJobThread&) = delete;
    DrawingJobThread& operator=(const DrawingJobThread&) = delete;

    int started() const { return m_started.load(); }
    bool dispatched() const { return m_dispatched.load(); }

private:
    std::atomic<int> m_started { 0 };
    std::atomic<bool> m_dispatched { false };
    std::thread m_thread;
};

TEST(GisViewerRenderWorkerPool, DestroyingTheViewerMidJobEndsEveryThread)
{
    Watchdog watchdog(hangLimit, "render worker pool test");
    std::atomic<int> destroyedBackends { 0 };
    auto viewer = std::make_unique<GisViewer>();
    DrawingJobThread job(*viewer, 4, 0us, destroyedBackends);
    // All four calls are drawing when the viewer is destroyed, so the destructor has to end them
    // itself.
    while (job.started() < 4)
        std::this_thread::sleep_for(1ms);

    viewer.reset();
    // Each pool thread drops its backend as the last thing before it ends,
    // and the destructor joined them all.
    EXPECT_EQ(destroyedBackends.load(), 4);
    EXPECT_TRUE(job.dispatched());
}

TEST(GisViewerRenderWorkerPool, DestroyingTheViewerAtRandomMomentsOfAJob)
{
    Watchdog watchdog(hangLimit, "render worker pool test");
    // The fixed seed repeats the same worker counts and delays in each run, though the scheduling
    // of the threads still varies.
    QRandomGenerator random(20260415);
    for (int round = 0; round < 100; ++round) {
        std::atomic<int> destroyedBackends { 0 };
        // The upper bound is excluded, so this gives 0 to 4. A count of 0 still runs on one
        // thread, hence the clamp in the checks below.
        const int workers = random.bounded(0, 5);
        auto viewer = std::make_unique<GisViewer>();
        {
            // The job's delay and the sleep before the destruction are both drawn from 0 to 1499
            // microseconds, so the viewer may go before the dispatch, while the threads start or
            // while they draw.
            DrawingJobThread job(
                *viewer, workers, std::chrono::microseconds(random.bounded(0, 1500)), destroyedBackends);
            std::this_thread::sleep_for(std::chrono::microseconds(random.bounded(0, 1500)));
            viewer.reset();
            EXPECT_TRUE(job.dispatched()) << "round " << round;
            // Holds even if the viewer's destruction began before the dispatch: a job that has its
            // ticket is still run on all its threads, not dropped.
            EXPECT_EQ(job.started(), std::clamp(workers, 1, 4)) << "round " << round;
        }
        // Every thread the job ran on dropped its backend on the way out.
        EXPECT_EQ(destroyedBackends.load(), std::clamp(workers, 1, 4)) << "round " << round;
    }
}

namespace {

// Layer operations the render threads must never overlap with.
struct Mutation
{
    const char* name;
    std::function<void(GisViewer&)> apply;
};

} // namespace

TEST(GisViewerRenderWorkerPool, LayerChangesWaitForTheRunningJobWithoutDispatchingEvents)
{
    Watchdog watchdog(hangLimit, "render worker pool test");
    const Mutation mutations[] = {
        { "setLayerVisible", [](GisViewer& viewer) { viewer.setLayerVisible(1, false); } },
        { "moveLayer", [](GisViewer& viewer) { viewer.moveLayer(0, 1); } },
        { "removeLayer", [](GisViewer& viewer) { viewer.removeLayer(0); } },
        { "removeLayerByName",
            [](GisViewer& viewer) { viewer.removeLayerByName(QStringLiteral("second")); } },
        { "setMapStyle",
            [](GisViewer& viewer) {
                viewer.setMapStyle(Quillmere::Core::Symbology::GisDefaultSymbolStyles::defaultTheme(), true);
            } },
        { "clearLayers", [](GisViewer& viewer) { viewer.clearLayers(); } },
        { "clearAll", [](GisViewer& viewer) { viewer.clearAll(); } },
    };
    for (const Mutation& mutation : mutations) {
        SCOPED_TRACE(mutation.name);
        auto first = pointLayer(QStringLiteral("first"));
        auto second = pointLayer(QStringLiteral("second"));
        GisViewer viewer;
        viewer.resize(200, 200);
        viewer.addLayer(*first);
        viewer.addLayer(*second);
        // Runs what adding the layers may have queued, so that it is not mistaken later for an
        // effect of the mutation.
        QCoreApplication::processEvents();

        // A pool job that reads every layer's flags until it is superseded;
        // dispatched without a ticket, so only the pool's state shows it.
        const QList<Quillmere::Viewer::LayerEntry> entries = GisViewerTestAccess::layerEntries(viewer);
        const int generation = GisViewerTestAccess::renderGeneration(viewer);
        std::atomic<int> started { 0 };
        std::atomic<long long> visibleReads { 0 };
        std::atomic<bool> jobEnded { false };
        Pool& pool = GisViewerTestAccess::workerPool(viewer);
        std::thread dispatcher([&] {
            pool.dispatch(2, [&](int, BackendSlot&) {
                started.fetch_add(1);
                // Only a new generation ends this loop, so the mutation must supersede the job
                // before it waits; waiting first would never finish.
                while (GisViewerTestAccess::renderGeneration(viewer) == generation) {
                    for (const auto& entry : entries)
                        visibleReads.fetch_add(entry.layer->visible() ? 1 : 0, std::memory_order_relaxed);
                }
            });
            jobEnded.store(true);
        });
        while (started.load() < 2)
            std::this_thread::sleep_for(1ms);

        bool postedCallRan = false;
        // Probes for a nested event loop: the queued call can run only when this thread processes
        // events. It refers to a local flag, so it has to be delivered before the end of this
        // pass.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&postedCallRan] { postedCallRan = true; }, Qt::QueuedConnection);
        const int generationBefore = GisViewerTestAccess::renderGeneration(viewer);
        mutation.apply(viewer);
        {
            // The lock has its own block so that it is released before the join below.
            std::lock_guard lock(pool.mutex);
            EXPECT_FALSE(pool.jobActive) << "the layers changed while a job ran";
        }
        EXPECT_FALSE(postedCallRan) << "the wait dispatched events";
        // Unlike the preparation of an edit, these operations are complete when they return, so
        // rendering is allowed again at once.
        EXPECT_FALSE(GisViewerTestAccess::renderSuppressed(viewer));
        EXPECT_GT(GisViewerTestAccess::renderGeneration(viewer), generationBefore);
        dispatcher.join();
        EXPECT_TRUE(jobEnded.load());
        QCoreApplication::processEvents();
        // Shows that the call really was pending, without which the earlier check of the flag
        // would mean nothing.
        EXPECT_TRUE(postedCallRan);
    }
}

TEST(GisViewerRenderWorkerPool, EditPreparationKeepsRenderingSuppressedUntilTheEventLoopRuns)
{
    Watchdog watchdog(hangLimit, "render worker pool test");
    auto layer = pointLayer(QStringLiteral("edited"));
    GisViewer viewer;
    viewer.resize(200, 200);
    viewer.addLayer(*layer);
    QCoreApplication::processEvents();

    const int generation = GisViewerTestAccess::renderGeneration(viewer);
    std::atomic<int> started { 0 };
    Pool& pool = GisViewerTestAccess::workerPool(viewer);
    std::thread dispatcher([&] {
        pool.dispatch(1, [&](int, BackendSlot&) {
            started.fetch_add(1);
            // The job touches no layer; it only keeps the pool busy until the preparation
            // supersedes it.
            while (GisViewerTestAccess::renderGeneration(viewer) == generation)
                std::this_thread::sleep_for(100us);
        });
    });
    while (started.load() < 1)
        std::this_thread::sleep_for(1ms);

    // Returns only after the running job has ended, which the check of jobActive confirms before
    // the dispatcher is joined.
    viewer.prepareForEditMutation(QStringLiteral("move vertex"));
    {
        std::lock_guard lock(pool.mutex);
        EXPECT_FALSE(pool.jobActive);
    }
    dispatcher.join();
    // The edit is made now, on the same call stack; nothing may render it
    // half done.
    EXPECT_TRUE(GisViewerTestAccess::renderSuppressed(viewer));
    // Taken while rendering is still suppressed, so the comparison at the end sees only the later
    // invalidation and not the one that stopped the job.
    const int generationAfterWait = GisViewerTestAccess::renderGeneration(viewer);

    // The suppression is lifted from the event loop, which cannot run before the code making the
    // edit has returned to it.
    ASSERT_TRUE(Quillmere::Tests::Viewer::processEventsUntil(
        [&] { return !GisViewerTestAccess::renderSuppressed(viewer); }));
    // Invalidated after the edit, so nothing drawn before it is kept.
    EXPECT_GT(GisViewerTestAccess::renderGeneration(viewer), generationAfterWait);
}

namespace {

TEST(GisViewerRenderWorkerPool, BackendSettingsMakeEveryThreadDropItsBackend)
{
    Watchdog watchdog(hangLimit, "render worker pool test");
    TemporaryLog log(LoggingMode::Verbose);
    ASSERT_TRUE(log.isValid());
    GisViewer viewer;
    // Counts in the whole log, so the numbers below are running totals: 1 after the first change,
    // 2 after the second, and still 2 after a call that changes nothing.
    const auto resets = [&] {
        int count = 0;
        for (const WorkerRow& row : workerRows(log))
            count += row.action == QStringLiteral("reset.complete") ? 1 : 0;
        return count;
    };
    // A new viewer prefers Auto, so this is a real change. The count is read right after the call,
    // so the reset must be complete when the setter returns.
    viewer.setRenderBackendPreference(Quillmere::Viewer::Rendering::RenderBackendPreference::QtPainter);
    EXPECT_EQ(resets(), 1);
    // Negating the current value makes this a change whatever the default is.
    viewer.setUseHardwareAcceleration(!viewer.useHardwareAcceleration());
    EXPECT_EQ(resets(), 2);
    // No change, no reset.
    viewer.setUseHardwareAcceleration(viewer.useHardwareAcceleration());
    EXPECT_EQ(resets(), 2);
}

} // namespace
