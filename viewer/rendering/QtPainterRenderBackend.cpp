#include "viewer/rendering/QtPainterRenderBackend.h"

#include <QPainter>

namespace Quillmere::Viewer::Rendering {

QtPainterRenderBackend::QtPainterRenderBackend(QPainter& painter)
    : m_painter(&painter)
{
}

QtPainterRenderBackend::~QtPainterRenderBackend() = default;

void QtPainterRenderBackend::drawEllipse(const QRectF& rect, const QColor& fill, const QPen& pen)
{
    if (!m_painter)
        return;
    m_painter->save();
    m_painter->setPen(pen);
    m_painter->setBrush(fill.isValid() ? QBrush(fill) : QBrush(Qt::NoBrush));
    m_painter->drawEllipse(rect);
    m_painter->restore();
}

void QtPainterRenderBackend::drawPolyline(const QPolygonF& polyline, const QPen& pen)
{
    if (!m_painter)
        return;
    m_painter->save();
    m_painter->setPen(pen);
    m_painter->setBrush(Qt::NoBrush);
    m_painter->drawPolyline(polyline);
    m_painter->restore();
}

void QtPainterRenderBackend::drawPolygon(const QPolygonF& polygon, const QColor& fill, const QPen& pen)
{
    if (!m_painter)
        return;
    m_painter->save();
    m_painter->setPen(pen);
    m_painter->setBrush(fill.isValid() ? QBrush(fill) : QBrush(Qt::NoBrush));
    m_painter->drawPolygon(polygon, Qt::OddEvenFill);
    m_painter->restore();
}

} // namespace Quillmere::Viewer::Rendering
