#pragma once

// What a benchmark host of the C interface needs to time the frames of a
// viewer it shows: whether the current view's frame is complete, and a
// settle of the host's loop until no render runs or is owed.

#include "tests/viewer/GisViewerTestAccess.h"
#include "viewer/GisViewer.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/QuillmereViewer.h"

#include <ctime>

namespace Quillmere::Bench {

// The frame of the current view is complete and nothing newer is owed: the
// busy signal that ends a job is emitted after its commit.
inline bool currentFrameComplete(const Viewer::GisViewer& viewer)
{
    using Viewer::GisViewerTestAccess;
    return !GisViewerTestAccess::renderInProgress(viewer) && !GisViewerTestAccess::fullRenderPending(viewer)
        && !GisViewerTestAccess::renderDebounceTimer(viewer).isActive()
        && GisViewerTestAccess::committedSnapshot(viewer).generation
        == GisViewerTestAccess::renderGeneration(viewer);
}

// What a host's event callback hears of its viewer's jobs: each job that
// starts is counted; true when a job ended with the frame that a host
// waiting for one is owed (the caller then takes the time).
inline bool jobEndedWithAwaitedFrame(
    const QuillmereViewerEventData& event, const Viewer::GisViewer& viewer, bool waiting, int& jobsStarted)
{
    if (event.eventType != QuillmereViewerEvent_BusyChanged)
        return false;
    if (event.intValue1 != 0) {
        ++jobsStarted;
        return false;
    }
    return waiting && currentFrameComplete(viewer);
}

inline double monotonicSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// A host of one shown viewer that waits for its frames: its event callback
// counts the jobs the viewer starts and takes the time when the frame the
// host waits for is complete.
struct FrameWaitingHost
{
    QuillmereViewerHandle handle = nullptr;
    Viewer::GisViewer* viewer = nullptr;
    int jobsStarted = 0;
    bool waiting = false;
    bool done = false;
    double end = 0.0;
};

inline void onFrameWaitingHostEvent(const QuillmereViewerEventData* data, const wchar_t*, void* user)
{
    auto* host = static_cast<FrameWaitingHost*>(user);
    if (jobEndedWithAwaitedFrame(*data, *host->viewer, host->waiting && !host->done, host->jobsStarted)) {
        host->end = monotonicSeconds();
        host->done = true;
    }
}

// Pumps the host's events for at least minimumSeconds and until no render
// runs or is owed, 30 seconds at the most; 1 ms pauses between, as a host's
// main loop.
inline void settleViewer(const Viewer::GisViewer& viewer, double minimumSeconds)
{
    using Viewer::GisViewerTestAccess;
    const double start = monotonicSeconds();
    for (;;) {
        QuillmereViewer_ProcessEvents();
        const bool idle = !GisViewerTestAccess::renderInProgress(viewer)
            && !GisViewerTestAccess::renderDebounceTimer(viewer).isActive();
        const double elapsed = monotonicSeconds() - start;
        if ((idle && elapsed >= minimumSeconds) || elapsed > 30.0)
            return;
        const timespec pause { 0, 1000000 };
        nanosleep(&pause, nullptr);
    }
}

// Creates the host's viewer at that size, with its event callback, shows
// it and lets it settle for half a second: ready for the call to be timed.
inline void showFrameWaitingHost(FrameWaitingHost& host, int width, int height)
{
    host.handle = QuillmereViewer_Create(width, height);
    host.viewer = Viewer::Interop::InteropBridge::viewerFrom(host.handle);
    QuillmereViewer_SetEventCallback(host.handle, &onFrameWaitingHostEvent, &host);
    QuillmereViewer_Show(host.handle);
    settleViewer(*host.viewer, 0.5);
}

} // namespace Quillmere::Bench
