#pragma once

#include "core/shapes/GisExtent.h"
#include "viewer/GisViewer.h"
#include "viewer/GisViewerTestAccess.h"
#include "viewer/GisViewerTestSupport.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <gtest/gtest.h>

namespace Quillmere::Tests::Viewer::Editing {

// Pointer and key events sent to a viewer in the order a user's input
// arrives, the left button unless told otherwise.
class UserInput
{
public:
    explicit UserInput(Quillmere::Viewer::GisViewer& viewer)
        : m_viewer(viewer)
    {
    }

    void press(const QPointF& at) { send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton); }
    void release(const QPointF& at) { send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton); }
    void moveTo(const QPointF& at, Qt::MouseButtons held = Qt::NoButton)
    {
        send(QEvent::MouseMove, at, Qt::NoButton, held);
    }
    void click(const QPointF& at)
    {
        press(at);
        release(at);
    }
    // The second press of a double click arrives as the double click itself.
    void doubleClick(const QPointF& at)
    {
        click(at);
        send(QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
        release(at);
    }
    // Whether the viewer took the key.
    bool key(int key)
    {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(&m_viewer, &event);
        return event.isAccepted();
    }

private:
    void send(QEvent::Type type, const QPointF& at, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QMouseEvent event(type, at, m_viewer.mapToGlobal(at), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&m_viewer, &event);
    }

    Quillmere::Viewer::GisViewer& m_viewer;
};

inline ::testing::AssertionResult onDisplayServer()
{
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
        << "shown-widget tests need the xcb platform (run under `xvfb-run -a`)";
}

// A shown 200 x 200 map over the world square (0, 0)-(200, 200), so a world
// unit is a pixel (y grows upwards in the world, downwards on screen).
class ShownPixelMap
{
public:
    ShownPixelMap()
    {
        viewer.resize(200, 200);
        viewer.setViewExtent(Core::Shapes::GisExtent(0, 0, 200, 200));
        viewer.show();
    }

    // The last render of the current view is on screen.
    bool settle()
    {
        using Quillmere::Viewer::GisViewerTestAccess;
        return processEventsUntil([this] {
            return viewer.isVisible() && !GisViewerTestAccess::renderInProgress(viewer)
                && !GisViewerTestAccess::renderDebounceTimer(viewer).isActive()
                && GisViewerTestAccess::committedSnapshot(viewer).generation
                == GisViewerTestAccess::renderGeneration(viewer);
        });
    }

    QPointF screen(double x, double y) const
    {
        return viewer.worldToScreen(Core::Shapes::GisShapePoint(x, y));
    }

    Quillmere::Viewer::GisViewer viewer;
    UserInput input { viewer };
};

} // namespace Quillmere::Tests::Viewer::Editing
