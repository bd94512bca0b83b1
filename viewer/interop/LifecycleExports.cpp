// Creating, sizing, showing, pumping, clearing and destroying viewers and
// windows through the C interface.

#include "viewer/interop/QuillmereViewer.h"

#include "viewer/GisViewer.h"
#include "viewer/interop/InteropBridge.h"

#include <QCoreApplication>
#include <QMainWindow>
#include <QPointer>

#include <algorithm>
#include <memory>

using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Interop::InteropBridge;

extern "C" {

// The new viewer has no parent, so the host owns it through the returned handle until it passes
// that handle to a destroy call.
QuillmereViewerHandle QuillmereViewer_Create(int width, int height)
{
    // The lambda spells out its return type because its returns, a bare nullptr and a handle,
    // would not deduce to one type.
    return InteropBridge::guarded(static_cast<QuillmereViewerHandle>(nullptr), [&]() -> QuillmereViewerHandle {
        // A QWidget cannot be constructed without an application object that supports widgets, so
        // this has to come before the viewer is made.
        if (!InteropBridge::ensureApplication())
            return nullptr;
        // Held by unique_ptr so that an exception in the setup below deletes the half-prepared
        // viewer; release() gives up ownership only at the end.
        auto viewer = std::make_unique<GisViewer>(nullptr);
        viewer->setWindowFlag(Qt::FramelessWindowHint);
        // Sizes below 1 are raised to 1: a request for -5 x 300 gives 1 x 300.
        viewer->resize(std::max(1, width), std::max(1, height));
        // The host embeds the viewer by its native window, so it exists from
        // the start.
        viewer->setAttribute(Qt::WA_NativeWindow);
        // The id is not used here. winId() is called for its side effect of creating the native
        // window, after the frameless flag and the size are set, so the window starts out with
        // both.
        viewer->winId();
        return InteropBridge::handleOf(viewer.release());
    });
}

uintptr_t QuillmereViewer_GetNativeHandle(QuillmereViewerHandle handle)
{
    return InteropBridge::guarded(static_cast<uintptr_t>(0), [&]() -> uintptr_t {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        if (!viewer)
            return 0;
        // Asked for again because a viewer need not come from QuillmereViewer_Create; winId() then
        // creates the native window if there is none yet.
        viewer->setAttribute(Qt::WA_NativeWindow);
        return static_cast<uintptr_t>(viewer->winId());
    });
}

void QuillmereViewer_Resize(QuillmereViewerHandle handle, int width, int height)
{
    InteropBridge::guarded([&] {
        if (GisViewer* viewer = InteropBridge::viewerFrom(handle))
            viewer->resize(std::max(1, width), std::max(1, height));
    });
}

void QuillmereViewer_Show(QuillmereViewerHandle handle)
{
    InteropBridge::guarded([&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        if (!viewer)
            return;
        // Showing a child widget does not show its parent, so a viewer inside a main window
        // appears only when that window is shown.
        if (QMainWindow* window = InteropBridge::viewerWindow(viewer))
            window->show();
        else
            viewer->show();
    });
}

void QuillmereWindow_Show(QuillmereWindowHandle handle)
{
    InteropBridge::guarded([&] {
        if (QWidget* widget = InteropBridge::widgetFrom(handle))
            widget->show();
    });
}

bool QuillmereWindow_IsVisible(QuillmereWindowHandle handle)
{
    return InteropBridge::guarded(false, [&] {
        QWidget* widget = InteropBridge::widgetFrom(handle);
        // Qt counts a widget as visible only when its ancestors are shown too; a null widget gives
        // false.
        return widget && widget->isVisible();
    });
}

void QuillmereViewer_ProcessEvents(void)
{
    InteropBridge::guarded([] {
        // The result is not needed: an application object of the host that cannot carry widgets
        // still has events to pump, so the test below asks only whether there is one.
        InteropBridge::ensureApplication();
        // One pass over what is pending; a host loop calls this repeatedly.
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    });
}

void QuillmereViewer_InvalidateRenderCache(QuillmereViewerHandle handle, bool clearTileCache, bool clearLayerCache)
{
    InteropBridge::guarded([&] {
        if (GisViewer* viewer = InteropBridge::viewerFrom(handle))
            viewer->invalidateRenderCache(clearTileCache, clearLayerCache);
    });
}

void QuillmereViewer_ClearLayers(QuillmereViewerHandle handle)
{
    // Differs from QuillmereViewer_ClearAll only in the flag given to clearViewer, which here
    // leaves the overlay shapes in place.
    InteropBridge::guarded([&] {
        if (GisViewer* viewer = InteropBridge::viewerFrom(handle))
            InteropBridge::clearViewer(*viewer, false);
    });
}

void QuillmereViewer_ClearAll(QuillmereViewerHandle handle)
{
    InteropBridge::guarded([&] {
        if (GisViewer* viewer = InteropBridge::viewerFrom(handle))
            InteropBridge::clearViewer(*viewer, true);
    });
}

void QuillmereViewer_Destroy(QuillmereViewerHandle handle)
{
    // The looked-up pointer is passed on without a null test, so destroyViewer itself has to
    // accept null.
    InteropBridge::guarded([&] { InteropBridge::destroyViewer(InteropBridge::viewerFrom(handle)); });
}

void QuillmereWindow_Destroy(QuillmereWindowHandle handle)
{
    // Works on any widget handle, not just main windows; destroyWindow likewise receives an
    // untested pointer.
    InteropBridge::guarded([&] { InteropBridge::destroyWindow(InteropBridge::widgetFrom(handle)); });
}

} // extern "C"
