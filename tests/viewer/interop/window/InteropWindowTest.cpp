/*
 * Checks the window half of the C interface: creating a top-level window, giving it a central
 * viewer and a navigation toolbar, finding icons, closing, and destroying. Calls go through the
 * exported functions, while InteropBridge turns handles back into Qt objects so that the tests can
 * inspect the real widgets. Ownership is followed with guarded pointers and a layer that reports
 * its own end. Most tests work on hidden windows; the last two show one, need the xcb platform,
 * and pump events until the window or its frame is ready.
 */
#include "support/TestData.h"
#include "viewer/interop/InteropTestSupport.h"
#include "viewer/GisViewerTestAccess.h"
#include "viewer/GisViewerTestSupport.h"

#include "viewer/GisViewer.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QMainWindow>
#include <QPointer>
#include <QTemporaryDir>
#include <QToolBar>

#include <gdal.h>
#include <ogr_api.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using Quillmere::Tests::Viewer::processEventsUntil;
using Quillmere::Tests::Viewer::squareLayer;
using Quillmere::Tests::Viewer::Interop::EventRecorder;
using Quillmere::Tests::Viewer::Interop::ObservedLayer;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::GisViewerTool;
using Quillmere::Viewer::Interop::InteropBridge;

QMainWindow* windowOf(QuillmereViewerHandle handle)
{
    return InteropBridge::viewerWindow(InteropBridge::viewerFrom(handle));
}

// The handle is the widget's own address. Taking a QWidget pointer makes a QMainWindow convert to
// that base before the cast, so the handle holds the QWidget address and not that of the derived
// type.
QuillmereWindowHandle windowHandle(QWidget* window)
{
    return reinterpret_cast<QuillmereWindowHandle>(window);
}

// Looks at direct children only, so a toolbar nested deeper in the central widget would not be
// counted as the window's own.
QList<QToolBar*> toolbars(QMainWindow* window)
{
    return window->findChildren<QToolBar*>(Qt::FindDirectChildrenOnly);
}

// Finds an action by its exact label and returns the first match, or null if there is none.
// Separators are in the list too, with an empty text.
QAction* action(QToolBar* toolbar, const QString& text)
{
    for (QAction* a : toolbar->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

// Sets or clears QUILLMERE_ICON_DIR for one test, restoring it after.
class IconDirectory
{
public:
    // The old state is read in the initialisers, before the body changes the variable. A null
    // value unsets it, while an empty but non-null one sets it to empty.
    explicit IconDirectory(const QByteArray& value)
        : m_had(qEnvironmentVariableIsSet("QUILLMERE_ICON_DIR"))
        , m_old(qgetenv("QUILLMERE_ICON_DIR"))
    {
        if (value.isNull())
            qunsetenv("QUILLMERE_ICON_DIR");
        else
            qputenv("QUILLMERE_ICON_DIR", value);
    }
    ~IconDirectory()
    {
        // A variable that was set to nothing and one that was not set both read back as empty, so
        // the separate flag decides whether to put the value back or remove it.
        if (m_had)
            qputenv("QUILLMERE_ICON_DIR", m_old);
        else
            qunsetenv("QUILLMERE_ICON_DIR");
    }

private:
    bool m_had;
    QByteArray m_old;
};

::testing::AssertionResult onDisplay()
{
    // Gives a failure with an explanation instead of skipping, so a run on another platform can't
    // pass without having shown a window.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "shown windows need the xcb platform (run the binary under "
                                            "`xvfb-run -a` with DISPLAY set); the platform is \""
                                         << QGuiApplication::platformName().toStdString() << "\"";
}

TEST(InteropWindow, CreateGivesAHiddenTitledWindowOfAtLeastOnePixel)
{
    struct Case
    {
        const wchar_t* title;
        QString expected;
    };
    // A null title falls back to the default name, but an empty one is a choice and stays empty.
    // Outer spaces are kept, and the character beyond 16 bits must survive the conversion from
    // wchar_t.
    for (const Case& c : std::vector<Case> { { nullptr, QStringLiteral("Quillmere") }, { L"", QString() },
             { L"  Map \U0001D11E ", QString::fromUcs4(U"  Map \U0001D11E ") } }) {
        QuillmereWindowHandle handle = QuillmereWindow_Create(0, -3, c.title);
        ASSERT_NE(handle, nullptr);
        auto* window = qobject_cast<QMainWindow*>(InteropBridge::widgetFrom(handle));
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->windowTitle(), c.expected);
        // The requested size was 0 x -3; both sides are raised to 1.
        EXPECT_EQ(window->size(), QSize(1, 1));
        EXPECT_FALSE(window->isVisible());
        // With this attribute set, closing the window would delete it and leave the host with a
        // dangling handle. Its life ends only through a destroy call.
        EXPECT_FALSE(window->testAttribute(Qt::WA_DeleteOnClose));
        QuillmereWindow_Destroy(handle);
    }
    // A null window, or a viewer passed as one, gets no viewer and no toolbar.
    EXPECT_EQ(QuillmereWindow_SetCentralViewer(nullptr), nullptr);
    // The last argument asks for no toolbar, so the window starts with none and the check below
    // would notice one added by a refused call.
    QuillmereViewerHandle viewer = QuillmereViewer_CreateWindow(300, 200, L"t", false);
    EXPECT_EQ(QuillmereWindow_SetCentralViewer(reinterpret_cast<QuillmereWindowHandle>(viewer)), nullptr);
    // Three refusals in turn: a viewer in place of the window, a null viewer for a real window,
    // and a null window for a real viewer.
    QuillmereWindow_AddNavigationToolbar(reinterpret_cast<QuillmereWindowHandle>(viewer), viewer);
    QuillmereWindow_AddNavigationToolbar(windowHandle(windowOf(viewer)), nullptr);
    QuillmereWindow_AddNavigationToolbar(nullptr, viewer);
    EXPECT_TRUE(toolbars(windowOf(viewer)).isEmpty());
    QuillmereViewer_Destroy(viewer);
}

TEST(InteropWindow, ToolbarHoldsTheFiveActionsWithPanCheckedButNotTriggered)
{
    // Must come before the toolbar is built, since icons are looked up then. With the variable
    // unset, a folder configured on the machine can't supply icons that the checks below expect to
    // be missing.
    IconDirectory noIcons { QByteArray() };
    QuillmereWindowHandle window = QuillmereWindow_Create(800, 600, L"Map");
    QuillmereViewerHandle viewer = QuillmereWindow_SetCentralViewer(window);
    ASSERT_NE(viewer, nullptr);
    // Pan is shown as checked from the start and would set tool 0 if it were triggered. Starting
    // from 3, which neither checkable button sets, makes such a trigger visible at the end.
    QuillmereViewer_SetTool(viewer, 3);
    QuillmereWindow_AddNavigationToolbar(window, viewer);
    auto* main = qobject_cast<QMainWindow*>(InteropBridge::widgetFrom(window));
    EXPECT_EQ(main->centralWidget(), InteropBridge::viewerFrom(viewer));
    EXPECT_EQ(windowOf(viewer), main);

    ASSERT_EQ(toolbars(main).size(), 1);
    QToolBar* toolbar = toolbars(main).first();
    EXPECT_FALSE(toolbar->isMovable());
    EXPECT_EQ(toolbar->iconSize(), QSize(32, 32));
    EXPECT_EQ(toolbar->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_EQ(main->toolBarArea(toolbar), Qt::TopToolBarArea);

    struct Expected
    {
        QString text;
        bool separator;
        bool checkable;
        bool checked;
    };
    // Five actions and one separator, in display order. The position counts: the group checks
    // below take Zoom Rect at index 4 and Pan at index 5.
    const std::vector<Expected> expected = {
        { QStringLiteral("Zoom In"), false, false, false },
        { QStringLiteral("Zoom Out"), false, false, false },
        { QStringLiteral("Full Extent"), false, false, false },
        { QString(), true, false, false },
        { QStringLiteral("Zoom Rect"), false, true, false },
        { QStringLiteral("Pan"), false, true, true },
    };
    const QList<QAction*> actions = toolbar->actions();
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        QAction* a = actions[static_cast<qsizetype>(i)];
        EXPECT_EQ(a->isSeparator(), expected[i].separator);
        EXPECT_EQ(a->isCheckable(), expected[i].checkable);
        EXPECT_EQ(a->isChecked(), expected[i].checked);
        if (expected[i].separator)
            continue;
        EXPECT_EQ(a->text(), expected[i].text);
        EXPECT_EQ(a->toolTip(), expected[i].text);
        EXPECT_EQ(a->statusTip(), expected[i].text);
        // No icon anywhere: null icons, and everything else works.
        EXPECT_TRUE(a->icon().isNull());
        // The two checkable tools belong to a group and the plain commands to none, so a zoom
        // click can't clear the mark of the current tool.
        EXPECT_EQ(a->actionGroup() != nullptr, expected[i].checkable);
    }
    EXPECT_TRUE(actions[4]->actionGroup()->isExclusive());
    EXPECT_EQ(actions[4]->actionGroup(), actions[5]->actionGroup());
    EXPECT_TRUE(main->windowIcon().isNull());
    // Building the toolbar left the host's tool alone.
    EXPECT_EQ(QuillmereViewer_GetTool(viewer), 3);

    // The call is not idempotent: a second one adds another toolbar and does not replace the
    // first.
    QuillmereWindow_AddNavigationToolbar(window, viewer);
    EXPECT_EQ(toolbars(main).size(), 2);
    QuillmereViewer_Destroy(viewer);
}

TEST(InteropWindow, ActionsDriveTheViewerAndChecksFollowOnlyTheButtons)
{
    QuillmereViewerHandle handle = QuillmereViewer_CreateWindow(400, 300, nullptr, true);
    GisViewer* viewer = InteropBridge::viewerFrom(handle);
    // Makes the viewer 2:1 like the extent set below, so the view is exactly 200 units wide and
    // the zoom results are round numbers.
    viewer->resize(400, 200);
    viewer->addLayer(squareLayer(0, 0, 100, 100, QStringLiteral("#ff0000")));
    QuillmereViewer_SetViewExtent(handle, 0, 0, 200, 100);
    QToolBar* toolbar = toolbars(windowOf(handle)).first();
    QAction* zoomRect = action(toolbar, QStringLiteral("Zoom Rect"));
    QAction* pan = action(toolbar, QStringLiteral("Pan"));

    zoomRect->trigger();
    EXPECT_EQ(QuillmereViewer_GetTool(handle), 1);
    EXPECT_TRUE(zoomRect->isChecked());
    EXPECT_FALSE(pan->isChecked());
    // A tool set another way leaves the check marks as they were.
    QuillmereViewer_SetTool(handle, 0);
    EXPECT_TRUE(zoomRect->isChecked());
    // The tool is 0 at this point, which is also what Pan sets. Moving it to 2 first makes sure
    // that the 0 read afterwards comes from the button.
    QuillmereViewer_SetTool(handle, 2);
    pan->trigger();
    EXPECT_EQ(QuillmereViewer_GetTool(handle), 0);

    auto width = [&] { return viewer->viewExtent().width(); };
    // Each button zooms by 2: 200 becomes 100, then the two steps out give 200 and 400.
    action(toolbar, QStringLiteral("Zoom In"))->trigger();
    EXPECT_NEAR(width(), 100, 1e-9);
    action(toolbar, QStringLiteral("Zoom Out"))->trigger();
    action(toolbar, QStringLiteral("Zoom Out"))->trigger();
    EXPECT_NEAR(width(), 400, 1e-9);
    action(toolbar, QStringLiteral("Full Extent"))->trigger();
    const auto extent = viewer->viewExtent();
    EXPECT_LT(extent.yMin(), 0);
    EXPECT_GT(extent.yMax(), 100);
    // The view was 400 x 200 after the zooms, so only this upper limit proves that the action
    // changed it: the layer is 100 high, and the margins may add less than 20.
    EXPECT_LT(extent.height(), 120);
    QuillmereViewer_Destroy(handle);
}

TEST(InteropWindow, IconsComeFromTheEnvironmentFolderWithTheSvgPngTwin)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("icons")));
    QImage red(8, 8, QImage::Format_ARGB32);
    red.fill(QColor(255, 0, 0));
    ASSERT_TRUE(red.save(dir.filePath(QStringLiteral("icons/ZoomIn.png"))));
    // The format is named explicitly and the save is asserted, so a Qt installation that can't
    // write ICO files fails here and not later at the window icon.
    ASSERT_TRUE(red.save(dir.filePath(QStringLiteral("icons/QuillmereAppIcon.ico")), "ICO"));

    struct Case
    {
        const char* name;
        QByteArray value;
    };
    // The current folder belongs to the whole process and is changed only for the relative case.
    // It is put back at the end, before the temporary folder is removed.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    for (const Case& c : std::vector<Case> { { "absolute", QDir(dir.filePath(QStringLiteral("icons"))).path().toUtf8() },
             { "relative to the current folder", QByteArray("icons") } }) {
        SCOPED_TRACE(c.name);
        // Lives for one round and must exist before the window is created, because that call
        // builds the toolbar and loads its icons.
        IconDirectory icons(c.value);
        QuillmereViewerHandle handle = QuillmereViewer_CreateWindow(200, 100, L"Map", true);
        QMainWindow* window = windowOf(handle);
        QToolBar* toolbar = toolbars(window).first();
        // ZoomIn.svg is asked for; its png twin in the same folder is found.
        const QIcon zoomIn = action(toolbar, QStringLiteral("Zoom In"))->icon();
        ASSERT_FALSE(zoomIn.isNull());
        // Reads a pixel in the middle of the 8 x 8 image: its red shows that the saved file was
        // really loaded, where a non-null icon alone would not.
        EXPECT_EQ(zoomIn.pixmap(8, 8).toImage().pixelColor(4, 4), QColor(255, 0, 0));
        // No file was saved for Pan, so one missing icon leaves only that button without a
        // picture.
        EXPECT_TRUE(action(toolbar, QStringLiteral("Pan"))->icon().isNull());
        EXPECT_FALSE(window->windowIcon().isNull());
        QuillmereViewer_Destroy(handle);
    }
    ASSERT_TRUE(QDir::setCurrent(previous));
}

TEST(InteropWindow, DestroyingByViewerOrWindowTakesBothAndTheLoadedLayers)
{
    // Runs the same setup twice, because a host may hold either handle and each must bring down
    // the window, the viewer and the adopted layer.
    for (bool byWindow : { false, true }) {
        SCOPED_TRACE(byWindow ? "window" : "viewer");
        QuillmereViewerHandle handle = QuillmereViewer_CreateWindow(200, 100, L"Map", true);
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        QPointer<QMainWindow> window = windowOf(handle);
        // A QPointer turns null when its object is destroyed, so it can be asked after the call,
        // unlike the plain pointer beside it.
        QPointer<GisViewer> guard = viewer;
        bool freed = false;
        auto layer = std::make_unique<ObservedLayer>(QStringLiteral("loaded"), [&] { freed = true; });
        // The layer is added by reference while the local pointer still owns it, and only then
        // handed over. After the move the local pointer is empty, so the two steps can't be
        // swapped.
        viewer->addLayer(*layer);
        InteropBridge::adoptOwnedLayer(viewer, std::move(layer));
        // Declared in the loop body so that it outlives the destroy call below, during which the
        // viewer still holds its address as callback context.
        EventRecorder recorder;
        QuillmereViewer_SetEventCallback(handle, &EventRecorder::callback, &recorder);

        if (byWindow)
            QuillmereWindow_Destroy(windowHandle(window.data()));
        else
            QuillmereViewer_Destroy(handle);
        EXPECT_TRUE(window.isNull());
        EXPECT_TRUE(guard.isNull());
        EXPECT_TRUE(freed);
        // The viewer is gone by now; its old address serves only as a key for the lookup and must
        // not be dereferenced.
        EXPECT_FALSE(InteropBridge::isRegistered(viewer));
    }
}

// A second central viewer replaces the first, which goes as a destroyed viewer
// does: its loaded layers are freed and nothing of it stays registered for a
// later viewer at its address.
TEST(InteropWindow, SecondCentralViewerDestroysTheFirstCompletely)
{
    QuillmereWindowHandle window = QuillmereWindow_Create(300, 200, L"Map");
    QuillmereViewerHandle first = QuillmereWindow_SetCentralViewer(window);
    GisViewer* firstViewer = InteropBridge::viewerFrom(first);
    QPointer<GisViewer> guard = firstViewer;
    // Set from the layer's callback, this tells whether replacing the viewer also released the
    // layers adopted for it, which a check of the widget alone would miss.
    bool freed = false;
    auto layer = std::make_unique<ObservedLayer>(QStringLiteral("loaded"), [&] { freed = true; });
    firstViewer->addLayer(*layer);
    InteropBridge::adoptOwnedLayer(firstViewer, std::move(layer));
    EventRecorder recorder;
    QuillmereViewer_SetEventCallback(first, &EventRecorder::callback, &recorder);

    // The window is passed again while it still has its first viewer. That one must be gone when
    // the call returns, as the checks follow without pumping events.
    QuillmereViewerHandle second = QuillmereWindow_SetCentralViewer(window);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(guard.isNull());
    EXPECT_TRUE(freed);
    EXPECT_FALSE(InteropBridge::isRegistered(firstViewer));
    auto* main = qobject_cast<QMainWindow*>(InteropBridge::widgetFrom(window));
    EXPECT_EQ(main->centralWidget(), InteropBridge::viewerFrom(second));
    EXPECT_EQ(windowOf(second), main);
    EXPECT_TRUE(InteropBridge::viewerFrom(second)->testAttribute(Qt::WA_NativeWindow));
    // The window survived the first viewer and still pumps.
    QCoreApplication::processEvents();
    QuillmereViewer_Destroy(second);
}

TEST(InteropWindow, ClosingHidesAndShowBringsTheWindowBack)
{
    ASSERT_TRUE(onDisplay());
    QuillmereViewerHandle handle = QuillmereViewer_CreateWindow(300, 200, L"Map", true);
    QPointer<QMainWindow> window = windowOf(handle);
    const QuillmereWindowHandle asWindow = windowHandle(window.data());
    QuillmereViewer_Show(handle);
    ASSERT_TRUE(processEventsUntil([&] { return window->isVisible(); }));
    EXPECT_TRUE(QuillmereWindow_IsVisible(asWindow));
    window->close();
    QCoreApplication::processEvents();
    // Asserted rather than expected, because the calls below go on using the window through its
    // handle.
    ASSERT_FALSE(window.isNull());
    EXPECT_FALSE(QuillmereWindow_IsVisible(asWindow));
    EXPECT_FALSE(QuillmereWindow_IsVisible(reinterpret_cast<QuillmereWindowHandle>(handle)));
    // Showing through the viewer's handle brings back the window around it, and visibility is
    // expected at once, without waiting for events.
    QuillmereViewer_Show(handle);
    EXPECT_TRUE(QuillmereWindow_IsVisible(asWindow));
    QuillmereViewer_Destroy(handle);
}

// A point that OGR places inside a county of the sample file shows the
// default fill over the background in the shown window's frame.
TEST(InteropWindow, ShownWindowDrawsTheLoadedCountiesInTheDefaultFill)
{
    ASSERT_TRUE(onDisplay());
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = Quillmere::Tests::copySample(folder, QStringLiteral("vector/nc.shp"));
    // Starts as not a number, so a file with no usable polygon stops at the finite check below
    // instead of testing an arbitrary point.
    double px = NAN, py = NAN;
    {
        // Drivers must be registered before the file can be opened. The block closes this dataset
        // again before the viewer opens the same path.
        GDALAllRegister();
        GDALDatasetH dataset = GDALOpenEx(path.toUtf8().constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
        ASSERT_NE(dataset, nullptr);
        OGRLayerH layer = GDALDatasetGetLayer(dataset, 0);
        double largest = 0;
        OGRFeatureH feature = nullptr;
        while ((feature = OGR_L_GetNextFeature(layer)) != nullptr) {
            // This geometry belongs to the feature and goes with it. The point made further down
            // is a new object and has to be destroyed separately, as does each feature the loop
            // fetches.
            OGRGeometryH geometry = OGR_F_GetGeometryRef(feature);
            const double area = OGR_G_Area(geometry);
            // Keeps the point of the county with the largest area, where there is the most room
            // between the sampled pixel and an outline. A point on the surface lies inside even a
            // concave shape, which a centroid need not.
            if (area > largest) {
                OGRGeometryH inside = OGR_G_PointOnSurface(geometry);
                largest = area;
                px = OGR_G_GetX(inside, 0);
                py = OGR_G_GetY(inside, 0);
                OGR_G_DestroyGeometry(inside);
            }
            OGR_F_Destroy(feature);
        }
        GDALClose(dataset);
    }
    ASSERT_TRUE(std::isfinite(px));

    QuillmereViewerHandle handle = QuillmereViewer_CreateWindow(640, 480, L"Map", true);
    GisViewer* viewer = InteropBridge::viewerFrom(handle);
    QString error;
    ASSERT_TRUE(viewer->addLayerFromPath(path, &error)) << error.toStdString();
    QuillmereViewer_Show(handle);
    // Being visible is not enough. The committed frame must also carry the current render
    // generation and hold an image; otherwise the grab could catch an empty or outdated map.
    ASSERT_TRUE(processEventsUntil([&] {
        return viewer->isVisible() && !GisViewerTestAccess::renderInProgress(*viewer)
            && GisViewerTestAccess::committedSnapshot(*viewer).generation
            == GisViewerTestAccess::renderGeneration(*viewer)
            && !GisViewerTestAccess::committedSnapshot(*viewer).image.isNull();
    }));
    double sx = 0, sy = 0;
    ASSERT_TRUE(QuillmereViewer_WorldToScreen(handle, &sx, &sy, px, py));
    const QImage frame = windowOf(handle)->grab().toImage();
    // The grab covers the whole window, toolbar included, while the export gives pixels relative
    // to the viewer, so the point has to be shifted into window coordinates.
    const QPoint inWindow = viewer->mapTo(windowOf(handle), QPoint(qRound(sx), qRound(sy)));
    const QColor fill = frame.pixelColor(inWindow);
    // A tolerance of 3 per channel leaves room for rounding when the fill is drawn over the
    // background.
    EXPECT_NEAR(fill.red(), 204, 3);
    EXPECT_NEAR(fill.green(), 216, 3);
    EXPECT_NEAR(fill.blue(), 213, 3);
    // A corner of the map is background.
    const QColor corner = frame.pixelColor(viewer->mapTo(windowOf(handle), QPoint(2, viewer->height() - 3)));
    // 228 is E4 in hexadecimal, the default map background in each channel. Nothing is drawn over
    // it here, so the match is exact.
    EXPECT_EQ(corner, QColor(228, 228, 228));
    QuillmereViewer_Destroy(handle);
}

} // namespace
