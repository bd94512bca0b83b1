#include "GisViewerTestAccess.h"
#include "GisViewerTestSupport.h"
#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisShapePolygon.h"
#include "viewer/GisViewer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <sched.h>
#include <sys/resource.h>
#include <thread>

using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Tests::Viewer::processEventsUntil;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;

namespace {

// A grid of small squares over (0, 0)-(1024, 768): enough features that a
// render is still drawing when the test interrupts it.
std::unique_ptr<GisLayerVector> gridLayer()
{
    auto layer = std::make_unique<GisLayerVector>(QString());
    layer->open();
    for (int y = 0; y < 768; y += 12) {
        for (int x = 0; x < 1024; x += 12) {
            GisShapePolygon polygon;
            polygon.parts().append({ GisShapePoint(x, y), GisShapePoint(x + 9, y),
                GisShapePoint(x + 9, y + 9), GisShapePoint(x, y + 9), GisShapePoint(x, y) });
            layer->addPolygon(polygon);
        }
    }
    GisLayerStyle style;
    style.setFillColor(QStringLiteral("#3060c0"));
    style.setFillOpacity(255);
    style.setLineColor(QStringLiteral("#00000000"));
    layer->style() = style;
    return layer;
}

std::unique_ptr<GisViewer> mapViewer()
{
    auto viewer = std::make_unique<GisViewer>();
    viewer->resize(1024, 768);
    viewer->addLayer(gridLayer());
    viewer->setViewExtent(GisExtent(0, 0, 1024, 768));
    return viewer;
}

void spinMicroseconds(int us)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.nsecsElapsed() < qint64(us) * 1000)
        QCoreApplication::processEvents();
}

} // namespace

TEST(GisViewerRenderJobLifetime, DestroyingTheViewerAtAnyMomentOfARenderIsSafe)
{
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> delay(0, 15000);
    for (int i = 0; i < 100; ++i) {
        auto viewer = mapViewer();
        viewer->requestAsyncRender();
        spinMicroseconds(delay(random));
        // The destructor waits for the job thread and the pool; the calls
        // they posted find the viewer gone and do nothing.
        viewer.reset();
        QCoreApplication::processEvents();
    }
}

TEST(GisViewerRenderJobLifetime, InvalidatingWhileTilesAreDrawnAlwaysEndsInACurrentFrame)
{
    auto viewer = mapViewer();
    ASSERT_TRUE(processEventsUntil([&] { return !GisViewerTestAccess::renderInProgress(*viewer); }));
    std::mt19937 random(7);
    std::uniform_int_distribution<int> delay(0, 3000);
    for (int i = 0; i < 1000; ++i) {
        if (!GisViewerTestAccess::renderInProgress(*viewer))
            viewer->requestAsyncRender();
        spinMicroseconds(delay(random));
        viewer->invalidateRenderCache(false, false);
    }
    viewer->requestAsyncRender();
    ASSERT_TRUE(processEventsUntil([&] {
        return !GisViewerTestAccess::renderInProgress(*viewer)
            && GisViewerTestAccess::committedSnapshot(*viewer).generation
            == GisViewerTestAccess::renderGeneration(*viewer);
    }));
    const QPointF inside = viewer->worldToScreen(GisShapePoint(4.5, 4.5));
    EXPECT_EQ(GisViewerTestAccess::committedSnapshot(*viewer).image.pixelColor(inside.toPoint()),
        QColor(0x30, 0x60, 0xc0));
}

namespace {

// The threads of this process that run the library's own code, by id: those
// started with std::thread take the name of the thread that started them,
// while Qt names the threads of its own pools.
QSet<int> threadsNamedLikeTheProcess()
{
    QSet<int> threads;
    QFile own(QStringLiteral("/proc/self/comm"));
    if (!own.open(QIODevice::ReadOnly))
        return threads;
    const QByteArray name = own.readAll();
    for (const QString& task :
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll() == name)
            threads.insert(task.toInt());
    }
    return threads;
}

// Whether the thread has left all of its own code: it is in the kernel's
// exit path (PF_EXITING in the flags of /proc/<pid>/task/<tid>/stat) or gone.
// A joined thread is released as soon as the kernel has cleared its id, which
// it does on the way out before the thread leaves the task list; on a busy
// machine a thread of the lowest priority may stay listed there for a while.
bool threadHasEnded(int thread)
{
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(thread));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The name in parentheses may hold blanks; the fields after it are
    // state, ppid, pgrp, session, tty_nr, tpgid and flags.
    const qsizetype nameEnd = line.lastIndexOf(')');
    if (nameEnd < 0)
        return true;
    const QList<QByteArray> fields = line.mid(nameEnd + 1).simplified().split(' ');
    constexpr quint64 kExiting = 0x4;
    return (fields.value(6).toULongLong() & kExiting) != 0;
}

// The threads of the set that still run code of their own.
QSet<int> threadsStillRunning(const QSet<int>& threads)
{
    QSet<int> running;
    for (const int thread : threads) {
        if (!threadHasEnded(thread))
            running.insert(thread);
    }
    return running;
}

// Keeps the calling thread, and every thread it starts meanwhile, on one
// processor, so that a thread of low priority runs only when the others
// wait.
class OneProcessor
{
public:
    OneProcessor()
    {
        m_pinned = sched_getaffinity(0, sizeof m_previous, &m_previous) == 0;
        if (!m_pinned)
            return;
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &m_previous)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        m_pinned = sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~OneProcessor()
    {
        if (m_pinned)
            sched_setaffinity(0, sizeof m_previous, &m_previous);
    }
    OneProcessor(const OneProcessor&) = delete;
    OneProcessor& operator=(const OneProcessor&) = delete;

private:
    cpu_set_t m_previous;
    bool m_pinned = false;
};

// A layer whose every query takes a few milliseconds, so that a render is
// still running when the test destroys its viewer.
class SlowLayer : public GisLayerVector
{
public:
    SlowLayer()
        : GisLayerVector(QString())
    {
        open();
        GisShapePolygon polygon;
        polygon.parts().append({ GisShapePoint(0, 0), GisShapePoint(50, 0), GisShapePoint(50, 50),
            GisShapePoint(0, 50), GisShapePoint(0, 0) });
        addPolygon(polygon);
    }
    QList<Quillmere::Core::Shapes::GisShape*> query(const GisExtent& extent) override
    {
        // Workers may ask at once: the spread of 2 to 3 ms comes from a
        // shared counter.
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + m_calls.fetch_add(1) * 397 % 1000));
        return GisLayerVector::query(extent);
    }

private:
    std::atomic<int> m_calls { 0 };
};

} // namespace

TEST(GisViewerRenderJobLifetime, NoThreadOfTheViewerOutlivesItsDestructor)
{
    // A render's job thread gives its ticket back as it ends, and a
    // destructor that waits for nothing more may return before the thread
    // has ended (its thread-local storage going last). On one processor,
    // with the job thread at the lowest priority, whatever of the thread
    // the destructor does not wait for is still there when it returns.
    const OneProcessor oneProcessor;
    std::mt19937 random(20260412);
    std::uniform_int_distribution<int> delay(0, 5000);
    const QSet<int> before = threadsNamedLikeTheProcess();
    ASSERT_FALSE(before.isEmpty());
    int outlived = 0;
    for (int round = 0; round < 200; ++round) {
        auto viewer = std::make_unique<GisViewer>();
        viewer->resize(200, 120);
        viewer->addLayer(std::make_unique<SlowLayer>());
        viewer->setViewExtent(GisExtent(0, 0, 200, 120));
        const QSet<int> withPool = threadsNamedLikeTheProcess();
        viewer->requestAsyncRender();
        for (const int job : threadsNamedLikeTheProcess() - withPool)
            setpriority(PRIO_PROCESS, static_cast<id_t>(job), 19);
        spinMicroseconds(delay(random));
        viewer.reset();
        if (!threadsStillRunning(threadsNamedLikeTheProcess() - before).isEmpty())
            ++outlived;
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(outlived, 0) << "rounds in which a render thread outlived the viewer's destructor";
}

TEST(GisViewerRenderJobLifetime, JobThreadsStillRunningWhenAnotherJobStartsAreJoinedLater)
{
    const QSet<int> before = threadsNamedLikeTheProcess();
    {
        GisViewer viewer;
        viewer.resize(200, 120);
        viewer.addLayer(std::make_unique<SlowLayer>());
        viewer.setViewExtent(GisExtent(0, 0, 200, 120));
        // Jobs run one at a time, but the start of each joins only the
        // earlier threads that have ended: the others stay for later.
        for (int job = 0; job < 3; ++job) {
            viewer.requestAsyncRender();
            GisViewerTestAccess::setRenderInProgress(viewer, false);
        }
        viewer.requestAsyncRender();
        EXPECT_TRUE(processEventsUntil([&viewer] { return !GisViewerTestAccess::renderInProgress(viewer); }));
    }
    EXPECT_TRUE(threadsStillRunning(threadsNamedLikeTheProcess() - before).isEmpty());
}
