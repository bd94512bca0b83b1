#include "viewer/GisViewer.h"

#include "viewer/feature_sources/GisFeatureSource.h"
#include "viewer/rendering/RenderMetrics.h"
#include "viewer/rendering/SkiaGpuContextManager.h"
#include "viewer/rendering/SkiaGpuRenderBackend.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <deque>
#include <thread>

namespace Quillmere::Viewer {

namespace {

// How long removing layers or destroying the viewer waits for render jobs to
// notice the new generation. Jobs poll it between features, so they stop in
// milliseconds; the bound only keeps a stuck job from freezing the GUI.
constexpr auto renderQuiesceTimeout = std::chrono::seconds(5);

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

// The persistent render threads. Work is handed over as closures; the render
// pipeline decides what a worker does with its index.
class GisViewer::RenderWorkerPool
{
public:
    explicit RenderWorkerPool(int threadCount)
    {
        threads.reserve(std::size_t(threadCount));
        for (int i = 0; i < threadCount; ++i)
            threads.emplace_back([this, i] { workerLoop(i); });
    }

    ~RenderWorkerPool()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        for (auto& thread : threads)
            thread.join();
    }

    RenderWorkerPool(const RenderWorkerPool&) = delete;
    RenderWorkerPool& operator=(const RenderWorkerPool&) = delete;

    void post(std::function<void(int)> task)
    {
        {
            std::lock_guard lock(mutex);
            tasks.push_back(std::move(task));
        }
        wake.notify_one();
    }

    void workerLoop(int index)
    {
        for (;;) {
            std::function<void(int)> task;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || !tasks.empty(); });
                if (stopping)
                    return;
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            task(index);
        }
    }

private:
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void(int)>> tasks;
    bool stopping = false;
    std::vector<std::thread> threads;
};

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
    workerPool = std::make_unique<RenderWorkerPool>(4);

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
    connect(externalTileRefreshTimer, &QTimer::timeout, this, [this] {
        externalTileRefreshQueued = false;
        if (externalTileRenderPending && !renderInProgress) {
            externalTileRenderPending = false;
            scheduleRender();
        }
    });
}

GisViewer::~GisViewer()
{
    quiesceRendering();
    workerPool.reset();
    // The members go in reverse order: retired and owned shapes and layers are
    // deleted; layers and shapes only lent to the viewer are left alone.
}

void GisViewer::quiesceRendering()
{
    renderGeneration.fetch_add(1);
    std::unique_lock lock(renderJobMutex);
    renderJobIdle.wait_for(lock, renderQuiesceTimeout, [this] { return activeRenderJobs == 0; });
}

void GisViewer::postToViewer(GisViewer* viewer, std::function<void(GisViewer&)> call)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || !viewer)
        return;
    // The guard is made here and tested on the GUI thread, where the viewer
    // is destroyed, so a call for a viewer that has gone does nothing.
    QPointer<GisViewer> guard(viewer);
    QMetaObject::invokeMethod(
        application,
        [guard, call = std::move(call)] {
            if (guard)
                call(*guard);
        },
        Qt::QueuedConnection);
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
