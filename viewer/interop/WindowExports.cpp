// The ready-made main window for hosts that do not embed the viewer in a
// window of their own: the window, its viewer, the navigation toolbar and
// the icons they show.

#include "viewer/interop/QuillmereViewer.h"

#include "viewer/GisViewer.h"
#include "viewer/interop/InteropBridge.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QMainWindow>
#include <QSize>
#include <QToolBar>

#include <algorithm>
#include <memory>

using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTool;
using Quillmere::Viewer::Interop::InteropBridge;

namespace {

// Gives the viewer its own native window without making its siblings native.
// Qt would otherwise make every other child of the window native too, and a
// native toolbar has a raster surface, which the window's OpenGL compositing
// then fails to make current on every flush ("QOpenGLContext::makeCurrent()
// called with non-opengl surface"). The viewer and the toolbar never overlap,
// so their stacking needs no native sibling; the application's own setting is
// put back at once.
void createNativeViewerWindow(GisViewer& viewer)
{
    const bool siblingsWereLeft = QCoreApplication::testAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings, true);
    viewer.setAttribute(Qt::WA_NativeWindow);
    viewer.winId();
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings, siblingsWereLeft);
}

// The icon of that name from the first folder that has it (or its svg/png
// twin): the folder a host names in QUILLMERE_ICON_DIR, then the folders an
// application ships beside its executable. A null icon when none has it,
// which is no failure: the button or window just shows none.
QIcon interopIcon(const QString& fileName)
{
    QStringList folders;
    const QString iconDir = qEnvironmentVariable("QUILLMERE_ICON_DIR");
    if (!iconDir.isEmpty())
        folders << QDir(iconDir).absolutePath();
    const QDir applicationDir(QCoreApplication::applicationDirPath());
    for (const char* folder :
        { "images/svg", "images/png", "assets/images", "../assets/images", "../../assets/images" })
        folders << QDir::cleanPath(applicationDir.absoluteFilePath(QString::fromLatin1(folder)));

    QStringList names { fileName };
    const QFileInfo requested(fileName);
    const QString suffix = requested.suffix();
    if (suffix.compare(QLatin1String("svg"), Qt::CaseInsensitive) == 0)
        names << QStringLiteral("%1.png").arg(requested.completeBaseName());
    else if (suffix.compare(QLatin1String("png"), Qt::CaseInsensitive) == 0)
        names << QStringLiteral("%1.svg").arg(requested.completeBaseName());

    for (const QString& folder : std::as_const(folders)) {
        const QDir dir(folder);
        for (const QString& name : std::as_const(names)) {
            const QString path = dir.absoluteFilePath(name);
            if (QFileInfo(path).isFile())
                return QIcon(path);
        }
    }
    return {};
}

QAction* addNavigationAction(QToolBar& toolbar, const QString& text, const QString& iconFile)
{
    QAction* action = toolbar.addAction(interopIcon(iconFile), text);
    action->setToolTip(text);
    action->setStatusTip(text);
    return action;
}

void addNavigationActions(QToolBar* toolbar, GisViewer& viewer)
{
    GisViewer* target = &viewer;
    // The viewer is each connection's context, so the buttons go dead with it.
    QAction* zoomIn = addNavigationAction(*toolbar, QStringLiteral("Zoom In"), QStringLiteral("ZoomIn.svg"));
    QObject::connect(zoomIn, &QAction::triggered, target, [target] { target->zoomIn(2.0); });
    QAction* zoomOut = addNavigationAction(*toolbar, QStringLiteral("Zoom Out"), QStringLiteral("ZoomOut.svg"));
    QObject::connect(zoomOut, &QAction::triggered, target, [target] { target->zoomOut(2.0); });
    QAction* full = addNavigationAction(*toolbar, QStringLiteral("Full Extent"), QStringLiteral("FullExtent.svg"));
    QObject::connect(full, &QAction::triggered, target, [target] { target->fullExtent(); });
    toolbar->addSeparator();

    auto* tools = new QActionGroup(toolbar);
    tools->setExclusive(true);
    QAction* zoomRect
        = addNavigationAction(*toolbar, QStringLiteral("Zoom Rect"), QStringLiteral("RectangularZoom.svg"));
    zoomRect->setCheckable(true);
    tools->addAction(zoomRect);
    QObject::connect(
        zoomRect, &QAction::triggered, target, [target] { target->setActiveTool(GisViewerTool::ZoomRect); });
    QAction* pan = addNavigationAction(*toolbar, QStringLiteral("Pan"), QStringLiteral("Pan.svg"));
    pan->setCheckable(true);
    tools->addAction(pan);
    QObject::connect(pan, &QAction::triggered, target, [target] { target->setActiveTool(GisViewerTool::Pan); });
    // Checking is not triggering: building the toolbar leaves the viewer's
    // tool as it is.
    pan->setChecked(true);
}

QMainWindow* mainWindowFrom(QuillmereWindowHandle handle)
{
    // A viewer handle passed as a window is a widget but no main window.
    return qobject_cast<QMainWindow*>(InteropBridge::widgetFrom(handle));
}

} // namespace

extern "C" {

QuillmereWindowHandle QuillmereWindow_Create(int width, int height, const wchar_t* title)
{
    return InteropBridge::guarded(static_cast<QuillmereWindowHandle>(nullptr), [&]() -> QuillmereWindowHandle {
        // A host's own QCoreApplication or QGuiApplication cannot hold widgets.
        if (!InteropBridge::ensureApplication())
            return nullptr;
        auto window = std::make_unique<QMainWindow>();
        window->resize(std::max(1, width), std::max(1, height));
        window->setWindowTitle(title ? InteropBridge::fromWide(title) : QStringLiteral("Quillmere"));
        window->setWindowIcon(interopIcon(QStringLiteral("QuillmereAppIcon.ico")));
        return reinterpret_cast<QuillmereWindowHandle>(static_cast<QWidget*>(window.release()));
    });
}

QuillmereViewerHandle QuillmereWindow_SetCentralViewer(QuillmereWindowHandle handle)
{
    return InteropBridge::guarded(static_cast<QuillmereViewerHandle>(nullptr), [&]() -> QuillmereViewerHandle {
        QMainWindow* window = mainWindowFrom(handle);
        if (!window)
            return nullptr;
        GisViewer* previous = qobject_cast<GisViewer*>(window->centralWidget());
        auto* viewer = new GisViewer(window);
        createNativeViewerWindow(*viewer);
        // The window lets go of the previous viewer here (Qt would only
        // delete it later).
        window->setCentralWidget(viewer);
        if (previous) {
            // The previous viewer goes as QuillmereViewer_Destroy takes a
            // viewer: callback, controls, registry entries, and its loaded
            // layers once its renders have ended. Otherwise its loaded layers
            // would stay registered and pass to a later viewer at its address.
            // It leaves the window first, so that only it is deleted.
            InteropBridge::registerViewerWindow(previous, nullptr);
            InteropBridge::destroyViewer(previous);
        }
        InteropBridge::registerViewerWindow(viewer, window);
        return InteropBridge::handleOf(viewer);
    });
}

void QuillmereWindow_AddNavigationToolbar(QuillmereWindowHandle windowHandle, QuillmereViewerHandle viewerHandle)
{
    InteropBridge::guarded([&] {
        QMainWindow* window = mainWindowFrom(windowHandle);
        GisViewer* viewer = InteropBridge::viewerFrom(viewerHandle);
        if (!window || !viewer)
            return;
        auto* toolbar = new QToolBar(window);
        toolbar->setMovable(false);
        toolbar->setIconSize(QSize(32, 32));
        toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
        window->addToolBar(toolbar);
        addNavigationActions(toolbar, *viewer);
    });
}

QuillmereViewerHandle QuillmereViewer_CreateWindow(int width, int height, const wchar_t* title, bool toolbar)
{
    return InteropBridge::guarded(static_cast<QuillmereViewerHandle>(nullptr), [&]() -> QuillmereViewerHandle {
        QuillmereWindowHandle window = QuillmereWindow_Create(width, height, title);
        if (!window)
            return nullptr;
        QuillmereViewerHandle viewer = QuillmereWindow_SetCentralViewer(window);
        if (!viewer) {
            QuillmereWindow_Destroy(window);
            return nullptr;
        }
        if (toolbar)
            QuillmereWindow_AddNavigationToolbar(window, viewer);
        return viewer;
    });
}

} // extern "C"
