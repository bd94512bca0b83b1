#include "viewer/rendering/QtPainterRenderBackend.h"

#include <QPainter>

namespace Quillmere::Viewer::Rendering {

namespace {

// An invalid colour means no fill.
QBrush fillBrush(const QColor& fill)
{
    return fill.isValid() ? QBrush(fill) : QBrush(Qt::NoBrush);
}

// Every shape is drawn with its own pen and brush, and leaves the painter's
// state as it found it for whoever draws next; no painter, nothing drawn.
template <typename Draw>
void drawWith(QPainter* painter, const QPen& pen, const QBrush& brush, Draw draw)
{
    if (!painter)
        return;
    painter->save();
    painter->setPen(pen);
    painter->setBrush(brush);
    draw(*painter);
    painter->restore();
}

} // namespace

QtPainterRenderBackend::QtPainterRenderBackend(QPainter& painter)
    : m_painter(&painter)
{
}

QtPainterRenderBackend::~QtPainterRenderBackend() = default;

void QtPainterRenderBackend::drawEllipse(const QRectF& rect, const QColor& fill, const QPen& pen)
{
    drawWith(m_painter, pen, fillBrush(fill), [&rect](QPainter& painter) { painter.drawEllipse(rect); });
}

void QtPainterRenderBackend::drawPolyline(const QPolygonF& polyline, const QPen& pen)
{
    drawWith(m_painter, pen, QBrush(Qt::NoBrush),
        [&polyline](QPainter& painter) { painter.drawPolyline(polyline); });
}

void QtPainterRenderBackend::drawPolygon(const QPolygonF& polygon, const QColor& fill, const QPen& pen)
{
    drawWith(m_painter, pen, fillBrush(fill),
        [&polygon](QPainter& painter) { painter.drawPolygon(polygon, Qt::OddEvenFill); });
}

} // namespace Quillmere::Viewer::Rendering
