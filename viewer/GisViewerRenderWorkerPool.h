#pragma once

#include "viewer/GisViewer.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Quillmere::Viewer {

namespace Rendering {
class IRenderBackend;
}

// The persistent render threads of one map widget. The pool runs one job at
// a time: a job function is called once on each of the first n threads with
// the thread's index and its own backend slot, and dispatch returns when all
// n calls have returned. A thread keeps its backend from job to job;
// resetBackends makes every thread drop it.
//
// Lifetime: the viewer destroys the pool only after every job thread has
// left. Destruction lets running job calls return (they see the advanced
// generation and stop drawing), never marks a job finished while a thread
// still runs it (the job function may refer to its dispatcher's frame),
// counts a job a stopping thread had not begun as finished, waits for any
// dispatcher still inside dispatch, and joins the threads.
//
// mutex, doneCv and jobActive are also used by the viewer's edit preparation,
// which waits for a running job in short slices.
class GisViewer::RenderWorkerPool
{
public:
    using JobFunction = std::function<void(int threadIndex, std::unique_ptr<Rendering::IRenderBackend>& backend)>;

    // The viewer that owns the pool writes its diagnostic rows.
    RenderWorkerPool(const GisViewer& viewer, int threadCount);
    ~RenderWorkerPool();

    RenderWorkerPool(const RenderWorkerPool&) = delete;
    RenderWorkerPool& operator=(const RenderWorkerPool&) = delete;

    // Runs the job on threads 0 .. n-1 (n limited to the thread count, and 1
    // for a count of 0 or less) and returns when all have finished. Waits
    // first for a job already running. Returns at once, running nothing, once
    // the pool is stopping. Called by render job threads.
    void dispatch(int workerCount, JobFunction job);
    // Every thread destroys its backend; returns when all have done so.
    // Waits for a running job first. GUI thread.
    void resetBackends();
    int threadCount() const { return static_cast<int>(threads.size()); }

    std::mutex mutex;
    std::condition_variable doneCv;
    bool jobActive = false;

private:
    void workerLoop(int index);
    // One thread's part of a job or a reset, outside the mutex. Exceptions
    // end here: the thread's backend is dropped and the part counts as done.
    void runJob(int index, std::unique_ptr<Rendering::IRenderBackend>& backend, const JobFunction& function,
        std::uint64_t id);
    void performReset(int index, std::unique_ptr<Rendering::IRenderBackend>& backend, std::uint64_t id);
    // Counts one thread's part of job `id` as done (mutex held); the last one
    // ends the job and hands its function back to be destroyed unlocked.
    JobFunction finishJobPart(std::uint64_t id);

    const GisViewer& viewer;
    std::vector<std::thread> threads;
    std::condition_variable workCv;
    std::condition_variable resetCv;
    JobFunction job;
    bool stop = false;
    bool resetRequested = false;
    int activeWorkerCount = 0;
    int remainingWorkers = 0;
    int pendingResets = 0;
    std::uint64_t jobId = 0;
    std::uint64_t resetId = 0;
    // Threads inside dispatch; destruction waits until none is left.
    int dispatchers = 0;
};

} // namespace Quillmere::Viewer
