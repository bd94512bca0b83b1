#include "viewer/GisViewerRenderWorkerPool.h"

#include "viewer/rendering/IRenderBackend.h"

#include <algorithm>

namespace Quillmere::Viewer {

namespace {

// The name a backend reports, empty without one; asking must not throw out of
// the handlers that describe a failure.
QString backendName(const std::unique_ptr<Rendering::IRenderBackend>& backend)
{
    if (!backend)
        return {};
    try {
        return backend->capabilities().name;
    } catch (...) {
        return {};
    }
}

// A row written from a failure handler on a pool thread: a second failure
// there would end the process, so it loses the row instead.
void writeRowQuietly(const GisViewer& viewer, const QString& event, int index, const QString& backend,
    const QString& detail) noexcept
{
    try {
        viewer.writeRenderWorkerLog(event, index, backend, detail);
    } catch (...) {
    }
}

} // namespace

GisViewer::RenderWorkerPool::RenderWorkerPool(const GisViewer& owner, int threadCount)
    : viewer(owner)
{
    const int count = std::max(threadCount, 0);
    threads.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i)
        threads.emplace_back([this, i] { workerLoop(i); });
}

GisViewer::RenderWorkerPool::~RenderWorkerPool()
{
    {
        std::lock_guard lock(mutex);
        stop = true;
        // jobActive stays as it is: a thread inside a job function still
        // counts down when it returns, and the job's dispatcher, whose frame
        // the function may refer to, waits for exactly that.
    }
    workCv.notify_all();
    doneCv.notify_all();
    for (std::thread& thread : threads) {
        if (thread.joinable())
            thread.join();
    }
    // Every job part has been run or counted by now, so a dispatcher still
    // inside dispatch is about to leave; the mutex and the condition
    // variables must outlive it.
    std::unique_lock lock(mutex);
    doneCv.wait(lock, [this] { return dispatchers == 0; });
}

void GisViewer::RenderWorkerPool::dispatch(int workerCount, JobFunction function)
{
    const int n = std::clamp(workerCount, 1, std::max(threadCount(), 1));
    std::unique_lock lock(mutex);
    ++dispatchers;
    doneCv.wait(lock, [this] { return stop || !jobActive; });
    if (!stop && !threads.empty()) {
        job = std::move(function);
        const std::uint64_t id = ++jobId;
        activeWorkerCount = n;
        remainingWorkers = n;
        jobActive = true;
        lock.unlock();
        workCv.notify_all();
        lock.lock();
        // Not cut short by a stop: the threads may still be inside the job
        // function, which may refer to the caller's frame. A stopping pool
        // counts the parts no thread has begun, so this ends as soon as the
        // running calls return.
        doneCv.wait(lock, [this, id] { return !jobActive || jobId != id; });
    }
    --dispatchers;
    if (stop)
        doneCv.notify_all();
    // Nothing of the pool is touched after this: a stopping pool may be
    // freed as soon as the mutex is free. The function, when it never ran,
    // is destroyed with the caller's argument.
    lock.unlock();
}

void GisViewer::RenderWorkerPool::resetBackends()
{
    viewer.writeRenderWorkerLog(
        QStringLiteral("reset.request"), -1, QString(), QStringLiteral("waiting_for_idle"));
    {
        std::unique_lock lock(mutex);
        doneCv.wait(lock, [this] { return stop || !jobActive; });
        if (stop || threads.empty())
            return;
        resetRequested = true;
        ++resetId;
        pendingResets = threadCount();
    }
    viewer.writeRenderWorkerLog(
        QStringLiteral("reset.dispatch"), -1, QString(), QStringLiteral("notifying_workers"));
    workCv.notify_all();
    {
        std::unique_lock lock(mutex);
        resetCv.wait(lock, [this] { return !resetRequested; });
    }
    viewer.writeRenderWorkerLog(
        QStringLiteral("reset.complete"), -1, QString(), QStringLiteral("all_workers_reset"));
}

void GisViewer::RenderWorkerPool::workerLoop(int index)
{
    std::unique_ptr<Rendering::IRenderBackend> backend;
    std::uint64_t lastJobId = 0;
    std::uint64_t lastResetId = 0;

    std::unique_lock lock(mutex);
    for (;;) {
        // A reset asked for while this thread slept comes before a new job,
        // so the job gets a backend made under the new settings.
        if (resetRequested && resetId != lastResetId) {
            const std::uint64_t id = resetId;
            lastResetId = id;
            lock.unlock();
            performReset(index, backend, id);
            lock.lock();
            if (resetRequested && resetId == id && --pendingResets == 0) {
                resetRequested = false;
                resetCv.notify_all();
            }
            continue;
        }

        const bool jobForThisThread = jobActive && index < activeWorkerCount && jobId != lastJobId;
        if (stop) {
            // A part not yet begun is not begun now, but it is counted, so
            // the dispatcher is released once the running parts return.
            JobFunction finished;
            if (jobForThisThread) {
                lastJobId = jobId;
                finished = finishJobPart(jobId);
            }
            lock.unlock();
            finished = nullptr;
            break;
        }

        if (jobForThisThread) {
            const std::uint64_t id = jobId;
            lastJobId = id;
            JobFunction function = job;
            lock.unlock();
            runJob(index, backend, function, id);
            lock.lock();
            JobFunction finished = finishJobPart(id);
            lock.unlock();
            // The copies may own captured state; they go outside the mutex.
            finished = nullptr;
            function = nullptr;
            lock.lock();
            continue;
        }

        workCv.wait(lock);
    }
    backend.reset();
}

void GisViewer::RenderWorkerPool::runJob(int index, std::unique_ptr<Rendering::IRenderBackend>& backend,
    const JobFunction& function, std::uint64_t id)
{
    if (!function)
        return;
    try {
        function(index, backend);
    } catch (...) {
        // The backend may be left mid-frame by the failure; the thread's
        // next job starts from an empty slot.
        writeRowQuietly(viewer, QStringLiteral("backend.reset.exception"), index, backendName(backend),
            QStringLiteral("jobId=%1").arg(id));
        backend.reset();
    }
}

void GisViewer::RenderWorkerPool::performReset(
    int index, std::unique_ptr<Rendering::IRenderBackend>& backend, std::uint64_t id)
{
    const QString detail = QStringLiteral("resetId=%1").arg(id);
    const QString name = backendName(backend);
    try {
        viewer.writeRenderWorkerLog(QStringLiteral("backend.reset.start"), index, name, detail);
        backend.reset();
        viewer.writeRenderWorkerLog(QStringLiteral("backend.reset.end"), index, name, detail);
    } catch (...) {
        backend.reset();
        writeRowQuietly(viewer, QStringLiteral("backend.reset.exception"), index, name, detail);
    }
}

GisViewer::RenderWorkerPool::JobFunction GisViewer::RenderWorkerPool::finishJobPart(std::uint64_t id)
{
    if (!jobActive || jobId != id || --remainingWorkers > 0)
        return {};
    jobActive = false;
    doneCv.notify_all();
    JobFunction finished = std::move(job);
    job = nullptr;
    return finished;
}

} // namespace Quillmere::Viewer
