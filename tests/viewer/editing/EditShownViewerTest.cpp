#include "EditingTestSupport.h"
#include "viewer/GisViewerTestAccess.h"
#include "viewer/GisViewerTestSupport.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <chrono>
#include <dlfcn.h>
#include <thread>

using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Tests::Viewer::processEventsUntil;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using namespace Quillmere::Tests::Viewer::Editing;

namespace {

::testing::AssertionResult onDisplayServer()
{
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
        << "shown-widget tests need the xcb platform (run under `xvfb-run -a`)";
}

// A shown 200 x 200 map whose world units are pixels, over an editable
// layer with one red square at (20, 20)-(60, 60).
class ShownEditMap
{
public:
    ShownEditMap()
    {
        auto owned = squaresLayer(QStringLiteral("edit"), {});
        owned->addPolygon(square(20, 20, 40));
        owned->clearMetadataExtent();
        Quillmere::Core::Layers::GisLayerStyle style;
        style.setFillColor(QStringLiteral("#ff0000"));
        style.setFillOpacity(255);
        style.setLineColor(QStringLiteral("#00000000"));
        owned->style() = style;
        layer = addOwned(viewer, std::move(owned));
        viewer.resize(200, 200);
        viewer.setViewExtent(GisExtent(0, 0, 200, 200));
        viewer.show();
    }

    static Quillmere::Core::Shapes::GisShapePolygon square(double x, double y, double size)
    {
        Quillmere::Core::Shapes::GisShapePolygon polygon;
        polygon.parts().append({ GisShapePoint(x, y), GisShapePoint(x + size, y),
            GisShapePoint(x + size, y + size), GisShapePoint(x, y + size), GisShapePoint(x, y) });
        return polygon;
    }

    bool settle()
    {
        return processEventsUntil([this] {
            return viewer.isVisible() && !GisViewerTestAccess::renderInProgress(viewer)
                && !GisViewerTestAccess::renderDebounceTimer(viewer).isActive()
                && GisViewerTestAccess::committedSnapshot(viewer).generation
                == GisViewerTestAccess::renderGeneration(viewer);
        });
    }

    QColor at(double x, double y)
    {
        const QImage frame = viewer.grabFramebuffer();
        const QPointF pixel = viewer.worldToScreen(GisShapePoint(x, y));
        return frame.pixelColor(int(pixel.x()), int(pixel.y()));
    }

    GisViewer viewer;
    GisLayerVector* layer = nullptr;
};

// A GeoPackage of one square with a name, for commits of a shown map.
QString writeOneSquare(const QTemporaryDir& folder)
{
    GDALAllRegister();
    const QString path = folder.filePath(QStringLiteral("one.gpkg"));
    std::unique_ptr<GDALDataset> dataset(GetGDALDriverManager()->GetDriverByName("GPKG")->Create(
        path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr));
    OGRLayer* layer = dataset ? dataset->CreateLayer("one", nullptr, wkbPolygon, nullptr) : nullptr;
    if (!layer)
        return {};
    OGRLinearRing ring;
    for (const auto& [x, y] : { std::pair { 20, 20 }, { 60, 20 }, { 60, 60 }, { 20, 60 }, { 20, 20 } })
        ring.addPoint(x, y);
    OGRPolygon polygon;
    polygon.addRing(&ring);
    OGRFeature feature(layer->GetLayerDefn());
    feature.SetGeometry(&polygon);
    return layer->CreateFeature(&feature) == OGRERR_NONE ? path : QString();
}

// Clicks through the X server's test extension, as a user's click arrives:
// the event reaches the platform's connection, not the widget directly.
class XTestClicker
{
public:
    XTestClicker()
    {
        m_x11 = dlopen("libX11.so.6", RTLD_NOW);
        m_xtst = dlopen("libXtst.so.6", RTLD_NOW);
        if (!m_x11 || !m_xtst)
            return;
        open = reinterpret_cast<void* (*)(const char*)>(dlsym(m_x11, "XOpenDisplay"));
        flush = reinterpret_cast<int (*)(void*)>(dlsym(m_x11, "XFlush"));
        close = reinterpret_cast<int (*)(void*)>(dlsym(m_x11, "XCloseDisplay"));
        motion = reinterpret_cast<int (*)(void*, int, int, int, unsigned long)>(
            dlsym(m_xtst, "XTestFakeMotionEvent"));
        button = reinterpret_cast<int (*)(void*, unsigned, int, unsigned long)>(
            dlsym(m_xtst, "XTestFakeButtonEvent"));
        if (open && flush && close && motion && button)
            m_display = open(nullptr);
    }
    ~XTestClicker()
    {
        if (m_display)
            close(m_display);
        if (m_xtst)
            dlclose(m_xtst);
        if (m_x11)
            dlclose(m_x11);
    }
    bool isValid() const { return m_display != nullptr; }
    void click(const QPoint& global)
    {
        motion(m_display, -1, global.x(), global.y(), 0);
        button(m_display, 1, 1, 0);
        button(m_display, 1, 0, 0);
        flush(m_display);
    }

private:
    void* m_x11 = nullptr;
    void* m_xtst = nullptr;
    void* m_display = nullptr;
    void* (*open)(const char*) = nullptr;
    int (*flush)(void*) = nullptr;
    int (*close)(void*) = nullptr;
    int (*motion)(void*, int, int, int, unsigned long) = nullptr;
    int (*button)(void*, unsigned, int, unsigned long) = nullptr;
};

// Notes each mouse press the widget receives and whether a flag was set then.
class PressRecorder : public QObject
{
public:
    explicit PressRecorder(const bool& flag)
        : m_flag(flag)
    {
    }
    QList<bool> presses;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            presses << m_flag;
        return QObject::eventFilter(watched, event);
    }

private:
    const bool& m_flag;
};

} // namespace

TEST(EditShownViewer, AnEditAppearsInTheNextFrame)
{
    ASSERT_TRUE(onDisplayServer());
    ShownEditMap map;
    ASSERT_TRUE(map.settle());
    EXPECT_EQ(map.at(40, 40), QColor(255, 0, 0));
    EXPECT_EQ(map.at(140, 140), QColor(228, 228, 228));

    ASSERT_TRUE(map.viewer.beginEditLayer(0));
    ASSERT_TRUE(map.viewer.addPolygonToEditLayer(0,
        { GisShapePoint(120, 120), GisShapePoint(160, 120), GisShapePoint(160, 160),
            GisShapePoint(120, 160) }));
    ASSERT_TRUE(map.settle());
    EXPECT_EQ(map.at(140, 140), QColor(255, 0, 0));

    selectShape(map.viewer, map.layer, 1);
    ASSERT_TRUE(map.viewer.moveSelectedFeaturesInEditLayer(100, 0));
    ASSERT_TRUE(map.settle());
    EXPECT_EQ(map.at(40, 40), QColor(228, 228, 228));

    ASSERT_TRUE(map.viewer.undoEditLayer(0));
    ASSERT_TRUE(map.settle());
    EXPECT_EQ(map.at(40, 40), QColor(255, 0, 0));
}

TEST(EditShownViewer, AFailedCommitIsFollowedByARender)
{
    ASSERT_TRUE(onDisplayServer());
    QTemporaryDir folder;
    const QString path = writeOneSquare(folder);
    ASSERT_FALSE(path.isEmpty());
    ShownEditMap map;
    ASSERT_TRUE(map.viewer.addLayerFromPath(path, nullptr));
    map.viewer.setViewExtent(GisExtent(0, 0, 200, 200));
    ASSERT_TRUE(map.settle());

    bool busy = false;
    QObject context;
    QObject::connect(
        &map.viewer, &GisViewer::busyChanged, &context, [&busy](bool value) { busy = busy || value; });
    // The file layer is not in a session: the commit fails after its source
    // was released and reopened.
    ASSERT_FALSE(map.viewer.commitEditLayer(0));
    EXPECT_TRUE(processEventsUntil([&busy] { return busy; }));
    ASSERT_TRUE(map.settle());
}

// A click delivered through the display server while a commit writes the
// file is dispatched to the widget only after the commit returned.
TEST(EditShownViewer, InputDuringACommitWaitsForItsEnd)
{
    ASSERT_TRUE(onDisplayServer());
    XTestClicker clicker;
    ASSERT_TRUE(clicker.isValid());
    QTemporaryDir folder;
    const QString path = writeOneSquare(folder);
    ShownEditMap map;
    ASSERT_TRUE(map.viewer.addLayerFromPath(path, nullptr));
    ASSERT_TRUE(map.settle());
    map.viewer.raise();
    map.viewer.activateWindow();
    ASSERT_TRUE(map.viewer.beginEditLayer(0));
    ASSERT_TRUE(map.viewer.addPolygonToEditLayer(
        0, { GisShapePoint(120, 120), GisShapePoint(160, 120), GisShapePoint(160, 160) }));

    bool committed = false;
    PressRecorder recorder(committed);
    map.viewer.installEventFilter(&recorder);
    bool clicked = false;
    const QPoint global = map.viewer.mapToGlobal(QPoint(100, 100));
    const bool ok = map.viewer.commitEditLayer(0, [&](int) {
        if (clicked)
            return;
        clicked = true;
        clicker.click(global);
        // Long enough for the server to deliver the click to the platform.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    committed = true;
    ASSERT_TRUE(ok);
    ASSERT_TRUE(clicked);
    ASSERT_TRUE(processEventsUntil([&recorder] { return !recorder.presses.isEmpty(); }));
    EXPECT_EQ(recorder.presses, QList<bool>({ true }));
    map.viewer.removeEventFilter(&recorder);
}

// Edits, moves, deletes, undos and commits, each made while a render runs
// when one can be caught running. Runs in a child process of this binary
// (EditingWhileRenderingInAChild starts it), so a hang ends in a time limit
// and a crash in an exit status instead of taking the whole run down.
static void editWhileRendering()
{
    ASSERT_TRUE(onDisplayServer());
    QTemporaryDir folder;
    const QString path = writeOneSquare(folder);
    ShownEditMap map;
    ASSERT_TRUE(map.viewer.addLayerFromPath(path, nullptr));
    ASSERT_TRUE(map.settle());
    int caughtRunning = 0;
    int step = 0;
    // A new view starts a render; the edit follows once the job runs (or
    // once the frame of the new view is there, when the job already ended;
    // the bound only stops a wait that would never end).
    const auto duringRender = [&] {
        ++step;
        map.viewer.setViewExtent(GisExtent(-step % 7, -step % 5, 200 + step % 3, 200 + step % 11));
        QElapsedTimer clock;
        clock.start();
        while (!GisViewerTestAccess::renderInProgress(map.viewer) && !GisViewerTestAccess::frameIsCurrent(map.viewer)
            && clock.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        caughtRunning += GisViewerTestAccess::renderInProgress(map.viewer) ? 1 : 0;
    };
    for (int round = 0; round < 8; ++round) {
        for (const int index : { 0, 1 })
            ASSERT_TRUE(map.viewer.beginEditLayer(index));
        for (int i = 0; i < 4; ++i) {
            const double x = 5.0 * i + round;
            duringRender();
            ASSERT_TRUE(map.viewer.addPolygonToEditLayer(
                i % 2, { GisShapePoint(x, 100), GisShapePoint(x + 4, 100), GisShapePoint(x + 4, 104) }));
        }
        selectShape(map.viewer, map.layer, 1);
        duringRender();
        ASSERT_TRUE(map.viewer.moveFeatureVertexInEditLayer(
            map.viewer.selectedFeatures().at(0), 0, 1, GisShapePoint(62 + round, 18)));
        duringRender();
        ASSERT_TRUE(map.viewer.insertFeatureVertexInEditLayer(
            map.viewer.selectedFeatures().at(0), 0, 1, GisShapePoint(40, 15 - round)));
        duringRender();
        ASSERT_TRUE(map.viewer.moveSelectedFeaturesInEditLayer(1, 1));
        duringRender();
        ASSERT_TRUE(map.viewer.undoEditLayer(1));
        duringRender();
        ASSERT_TRUE(map.viewer.deleteShapeFromEditLayer(1, map.layer->count()));
        duringRender();
        ASSERT_TRUE(map.viewer.commitEditLayer(0));
        duringRender();
        ASSERT_TRUE(round % 2 ? map.viewer.commitEditLayer(1) : map.viewer.rollbackEditLayer(1));
    }
    ASSERT_TRUE(map.settle());
    // Most edits met a running render; otherwise this tested nothing.
    EXPECT_GT(caughtRunning, 30);
}

TEST(EditShownViewer, EditingWhileRenderingChild)
{
    if (qEnvironmentVariableIsEmpty("QUILLMERE_EDIT_STRESS_CHILD"))
        GTEST_SKIP() << "run by EditingWhileRenderingInAChild";
    editWhileRendering();
}

TEST(EditShownViewer, EditingWhileRenderingInAChild)
{
    ASSERT_TRUE(onDisplayServer());
    if (!qEnvironmentVariableIsEmpty("QUILLMERE_EDIT_STRESS_CHILD"))
        GTEST_SKIP() << "the child runs only the stress";
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
    // The thread sanitizer's runtime cannot fork a process that runs threads;
    // its own checks watch the same edits in this process.
    editWhileRendering();
    return;
#endif
#endif
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUILLMERE_EDIT_STRESS_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--gtest_filter=EditShownViewer.EditingWhileRenderingChild") });
    ASSERT_TRUE(child.waitForStarted(10000));
    const bool finished = child.waitForFinished(240000);
    if (!finished) {
        child.kill();
        child.waitForFinished(5000);
    }
    ASSERT_TRUE(finished) << "the editing child did not end within its time limit";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
}
