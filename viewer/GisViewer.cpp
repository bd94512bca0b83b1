#include "viewer/GisViewer.h"

#include "core/common/Logger.h"
#include "viewer/GisViewerRenderWorkerPool.h"
#include "viewer/ProcessExitGuard.h"
#include "viewer/feature_sources/GisFeatureSource.h"
#include "viewer/rendering/GuiThreadCallQueue.h"
#include "viewer/rendering/RenderMetrics.h"
#include "viewer/rendering/SkiaGpuContextManager.h"
#include "viewer/rendering/SkiaGpuRenderBackend.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <thread>
#include <utility>

namespace Quillmere::Viewer {

namespace {

// How long a change of the render inputs waits for render jobs to notice the
// new generation. Jobs poll it between features, so they stop in
// milliseconds; the bound only keeps a stuck job from freezing the GUI. The
// viewer's destruction waits in slices of it, writing a warning per slice.
constexpr auto renderQuiesceTimeout = std::chrono::milliseconds(5000);

void registerViewerMetaTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<GisViewerTool>("Quillmere::Viewer::GisViewerTool");
        qRegisterMetaType<Core::Shapes::GisShapePoint>("Quillmere::Core::Shapes::GisShapePoint");
        qRegisterMetaType<Core::Shapes::GisExtent>("Quillmere::Core::Shapes::GisExtent");
        qRegisterMetaType<Core::Layers::GisLayer*>("Quillmere::Core::Layers::GisLayer*");
    });
}

} // namespace

GisViewer::GisViewer(QWidget* parent)
    : QOpenGLWidget(parent)
{
    registerViewerMetaTypes();

    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_MouseTracking, true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::OpenHandCursor);

    fpsTimer.start();
    scaleDriftTimer.start();
    screenGeometryCache.setMaxCost(1200000);
    Rendering::SkiaGpuContextManager::initializeGuiThreadContext();
    workerPool = std::make_unique<RenderWorkerPool>(*this, 4);
    ProcessExitGuard::viewerCreated(*this);

    renderDebounceTimer = new QTimer(this);
    renderDebounceTimer->setSingleShot(true);
    renderDebounceTimer->setInterval(150);
    connect(renderDebounceTimer, &QTimer::timeout, this, [this] { completeInteraction(); });

    // No interval of its own: each wheel event starts it with 12 ms.
    wheelZoomTimer = new QTimer(this);
    wheelZoomTimer->setSingleShot(true);
    connect(wheelZoomTimer, &QTimer::timeout, this, [this] { applyPendingWheelZoom(); });

    externalTileRefreshTimer = new QTimer(this);
    externalTileRefreshTimer->setSingleShot(true);
    externalTileRefreshTimer->setInterval(180);
    connect(externalTileRefreshTimer, &QTimer::timeout, this, [this] { decideExternalTileRefresh(); });
}

GisViewer::~GisViewer()
{
    ProcessExitGuard::viewerDestroyed(*this);
    // A job thread reads this viewer, its layers and the pool until it
    // gives its ticket back, so nothing may go before it has: the generation
    // moves on (jobs stop drawing within a few features), then the wait has
    // no limit, since going on early would free what a job still reads. The
    // wait also joins the job threads, so none is left when this returns.
    renderGeneration.fetch_add(1);
    while (!waitForRenderJobs(renderQuiesceTimeout, QStringLiteral("destroy")))
        ;
    // No dispatcher is left; the pool lets its threads finish and joins them.
    workerPool.reset();
    // The members go in reverse order: retired and owned shapes and layers are
    // deleted; layers and shapes only lent to the viewer are left alone.
}

void GisViewer::quiesceRendering()
{
    renderGeneration.fetch_add(1);
    waitForRenderJobs(renderQuiesceTimeout, QStringLiteral("quiesce"));
}

void GisViewer::stopRenderingForProcessEnd(bool joinThreads)
{
    renderingStoppedForProcessEnd.store(true);
    renderGeneration.fetch_add(1);
    if (!joinThreads) {
        while (!waitForRenderIdle(std::chrono::steady_clock::now() + renderQuiesceTimeout))
            ;
        return;
    }
    // As in the destructor: the wait has no limit, since going on early
    // would leave a thread drawing while the process tears down what it
    // reads; jobs stop within a few features of the new generation.
    while (!waitForRenderJobs(renderQuiesceTimeout, QStringLiteral("process-end")))
        ;
    workerPool.reset();
}

bool GisViewer::waitForRenderIdle(std::chrono::steady_clock::time_point deadline)
{
    bool idle = true;
    if (workerPool) {
        std::unique_lock lock(workerPool->mutex);
        idle = workerPool->doneCv.wait_until(lock, deadline, [this] { return !workerPool->jobActive; });
    }
    if (idle) {
        std::unique_lock lock(renderJobMutex);
        idle = renderJobIdle.wait_until(lock, deadline, [this] { return activeRenderJobs == 0; });
    }
    return idle;
}

bool GisViewer::waitForRenderJobs(std::chrono::milliseconds limit, const QString& reason)
{
    const auto started = std::chrono::steady_clock::now();
    const bool idle = waitForRenderIdle(started + limit);
    if (idle)
        joinRenderJobThreads(true);
    if (!idle) {
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        Core::Common::Logger::writeEvent(QStringLiteral("viewer.render"),
            QStringLiteral("render.quiesce.timeout"), Core::Common::LogLevel::Warning, waited.count(),
            { { QStringLiteral("reason"), Core::Common::Logger::tsvSafe(reason) },
                { QStringLiteral("waitedMs"), QString::number(waited.count()) } });
    }
    return idle;
}

void GisViewer::joinRenderJobThreads(bool all)
{
    // A thread that has given its ticket back, or set its flag, has nothing
    // left to do but end: joining it waits only for that.
    // The threads kept move to the front; a std::thread may only be
    // assigned to once it is no longer joinable, never to itself.
    auto kept = renderJobThreads.begin();
    for (auto job = renderJobThreads.begin(); job != renderJobThreads.end(); ++job) {
        if (all || job->ended->load()) {
            if (job->thread.joinable())
                job->thread.join();
            continue;
        }
        if (kept != job)
            *kept = std::move(*job);
        ++kept;
    }
    renderJobThreads.erase(kept, renderJobThreads.end());
}

void GisViewer::beginRenderInputMutation(const QString& reason)
{
    if (renderInputMutationDepth++ == 0)
        renderSuppressedBeforeMutation = renderSuppressed;
    // Nothing may start a job until the mutation ends: neither a timer nor a
    // paint (both see the suppression), and the wait dispatches no events.
    renderSuppressed = true;
    renderGeneration.fetch_add(1);
    // What was read of the layers may be about to change or close.
    clearKeptLayerReads();
    renderDebounceTimer->stop();
    externalTileRefreshTimer->stop();
    waitForRenderJobs(renderQuiesceTimeout, reason);
}

void GisViewer::endRenderInputMutation()
{
    if (renderInputMutationDepth == 0 || --renderInputMutationDepth > 0)
        return;
    renderSuppressed = renderSuppressedBeforeMutation;
    // Whatever was drawn or cached from the old inputs is stale.
    invalidateRenderCache(true, true);
    scheduleRender();
}

GisViewer::RenderInputMutation::RenderInputMutation(GisViewer& viewer, const QString& reason)
    : m_viewer(viewer)
{
    m_viewer.beginRenderInputMutation(reason);
}

GisViewer::RenderInputMutation::~RenderInputMutation()
{
    m_viewer.endRenderInputMutation();
}

void GisViewer::prepareForEditMutation(const QString& reason)
{
    beginRenderInputMutation(reason);
    // The edit follows this call on the same call stack; the end step runs
    // once control is back in the event loop, so the edit is made with no
    // job running and rendering suppressed, and is invalidated after it.
    // One queued step ends every edit mutation begun before it runs: a host
    // that edits in a loop without returning to the event loop queues one
    // call (and wakes the loop once), not one per edit held until the turn.
    if (editMutationsAwaitingEnd++ > 0)
        return;
    QTimer::singleShot(0, this, [this] {
        for (int ends = std::exchange(editMutationsAwaitingEnd, 0); ends > 0; --ends)
            endRenderInputMutation();
    });
}

void GisViewer::postToViewer(GisViewer* viewer, std::function<void(GisViewer&)> call)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || !viewer)
        return;
    // The guard is made here and tested on the GUI thread, where the viewer
    // is destroyed, so a call for a viewer that has gone does nothing.
    QPointer<GisViewer> guard(viewer);
    Rendering::postToGuiThread([guard, call = std::move(call)] {
        if (guard)
            call(*guard);
    });
}

GisViewer::RenderJobTicket::RenderJobTicket(GisViewer& viewer)
    : m_viewer(viewer)
{
    std::lock_guard lock(m_viewer.renderJobMutex);
    ++m_viewer.activeRenderJobs;
}

GisViewer::RenderJobTicket::~RenderJobTicket()
{
    std::lock_guard lock(m_viewer.renderJobMutex);
    if (--m_viewer.activeRenderJobs == 0)
        m_viewer.renderJobIdle.notify_all();
}

bool GisViewer::event(QEvent* event)
{
    // Qt's widget handling reads the type of every event it is given, so a
    // null event stops here, unhandled, rather than crash the host.
    if (!event)
        return false;
    if (event->type() != QEvent::UpdateRequest)
        return QOpenGLWidget::event(event);
    emit beforeUpdate();
    const bool result = QOpenGLWidget::event(event);
    emit updateEventOccurred();
    emit afterUpdate();
    return result;
}

QSize GisViewer::sizeHint() const
{
    return QSize(900, 600);
}

QSize GisViewer::minimumSizeHint() const
{
    return QSize(240, 160);
}

} // namespace Quillmere::Viewer
