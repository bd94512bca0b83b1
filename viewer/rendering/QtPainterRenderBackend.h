#pragma once

#include "viewer/rendering/IRenderBackend.h"

namespace Quillmere::Viewer::Rendering {

// Draws through a painter that the caller lends, already active; the painter
// stays the caller's and is left open.
class QUILLMERE_VIEWER_EXPORT QtPainterRenderBackend : public IRenderBackend
{
public:
    explicit QtPainterRenderBackend(QPainter& painter);
    ~QtPainterRenderBackend() override;

    void drawEllipse(const QRectF& rect, const QColor& fill, const QPen& pen) override;
    void drawPolyline(const QPolygonF& polyline, const QPen& pen) override;
    void drawPolygon(const QPolygonF& polygon, const QColor& fill, const QPen& pen) override;
    QPainter* qtPainterBridge() override { return m_painter; }

    QPainter* painter() const { return m_painter; }

private:
    QPainter* m_painter = nullptr;
};

} // namespace Quillmere::Viewer::Rendering
