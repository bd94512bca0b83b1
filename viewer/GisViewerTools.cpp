#include "viewer/GisViewer.h"

namespace Quillmere::Viewer {

GisViewerTool GisViewer::activeTool() const
{
    return currentTool;
}

void GisViewer::setActiveTool(GisViewerTool tool)
{
    currentTool = tool;
}

QCursor GisViewer::cursorForTool(GisViewerTool tool)
{
    return QCursor(Qt::OpenHandCursor);
}

QRect GisViewer::normalizedRect(const QPoint& a, const QPoint& b)
{
    return QRect(a, b).normalized();
}

void GisViewer::mousePressEvent(QMouseEvent* event)
{
    QOpenGLWidget::mousePressEvent(event);
}

void GisViewer::mouseReleaseEvent(QMouseEvent* event)
{
    QOpenGLWidget::mouseReleaseEvent(event);
}

void GisViewer::mouseDoubleClickEvent(QMouseEvent* event)
{
    QOpenGLWidget::mouseDoubleClickEvent(event);
}

void GisViewer::mouseMoveEvent(QMouseEvent* event)
{
    QOpenGLWidget::mouseMoveEvent(event);
}

void GisViewer::keyPressEvent(QKeyEvent* event)
{
    QOpenGLWidget::keyPressEvent(event);
}

} // namespace Quillmere::Viewer
