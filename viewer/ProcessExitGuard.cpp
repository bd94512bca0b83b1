#include "viewer/ProcessExitGuard.h"

#include "formats/web/XyzTileProvider.h"
#include "viewer/GisViewer.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace Quillmere::Viewer {

namespace {

struct TrackedViewer
{
    GisViewer* viewer = nullptr;
    // The thread the viewer was made on, which owns it.
    QThread* thread = nullptr;
};

struct LiveViewers
{
    std::mutex mutex;
    std::vector<TrackedViewer> viewers;
    bool atExitRegistered = false;
};

// Never destroyed: the atexit handler reads it after static objects may
// already have gone.
LiveViewers& liveViewers()
{
    static auto* const viewers = new LiveViewers;
    return *viewers;
}

} // namespace

// The registry's mutex is not held while waiting: a job's last steps never
// take it, but a viewer's destruction on its own thread may.
void ProcessExitGuard::stopViewers(bool onlyThisThread, bool downloads)
{
    QThread* const current = QThread::currentThread();
    std::vector<TrackedViewer> chosen;
    {
        LiveViewers& live = liveViewers();
        const std::lock_guard lock(live.mutex);
        for (const TrackedViewer& tracked : live.viewers) {
            if ((!onlyThisThread || tracked.thread == current)
                && !tracked.viewer->renderingStoppedForProcessEnd.load())
                chosen.push_back(tracked);
        }
    }
    // Every job is told first, so that they all wind down together.
    for (const TrackedViewer& tracked : chosen) {
        tracked.viewer->renderingStoppedForProcessEnd.store(true);
        tracked.viewer->renderGeneration.fetch_add(1);
    }
    // A job that waits for a tile stops waiting once the downloads fail.
    if (downloads)
        Formats::Raster::Xyz::XyzTileProvider::stopDownloadsForProcessEnd();
    for (const TrackedViewer& tracked : chosen)
        tracked.viewer->stopRenderingForProcessEnd(tracked.thread == current);
}

// Destroyed first of all when its thread ends the process (exit() or a
// return from main on that thread): the C library runs the exiting
// thread's thread_local destructors before any atexit handler or static
// destructor.
struct ProcessExitGuard::ThreadEndSentinel
{
    ThreadEndSentinel() = default;
    ThreadEndSentinel(const ThreadEndSentinel&) = delete;
    ThreadEndSentinel& operator=(const ThreadEndSentinel&) = delete;
    // The downloads are the process's: they stop only when the thread that
    // ends is the application's (or the application has gone), not when a
    // thread that happened to make a viewer ends before the process.
    ~ThreadEndSentinel()
    {
        const QCoreApplication* application = QCoreApplication::instance();
        stopViewers(true, application == nullptr || application->thread() == QThread::currentThread());
    }
};

// The downloads are left alone here: the pool's own static may already be
// gone by the time atexit handlers run.
void ProcessExitGuard::stopAllViewersAtExit()
{
    stopViewers(false, false);
}

void ProcessExitGuard::viewerCreated(GisViewer& viewer)
{
    thread_local ThreadEndSentinel sentinel;
    static_cast<void>(sentinel);
    LiveViewers& live = liveViewers();
    const std::lock_guard lock(live.mutex);
    live.viewers.push_back({ &viewer, QThread::currentThread() });
    if (!live.atExitRegistered)
        live.atExitRegistered = std::atexit(stopAllViewersAtExit) == 0;
}

void ProcessExitGuard::viewerDestroyed(GisViewer& viewer)
{
    LiveViewers& live = liveViewers();
    const std::lock_guard lock(live.mutex);
    live.viewers.erase(std::remove_if(live.viewers.begin(), live.viewers.end(),
                           [&viewer](const TrackedViewer& tracked) { return tracked.viewer == &viewer; }),
        live.viewers.end());
}

} // namespace Quillmere::Viewer
