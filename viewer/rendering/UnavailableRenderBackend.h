#pragma once

#include "viewer/rendering/IRenderBackend.h"

namespace Quillmere::Viewer::Rendering {

// What the backends whose engine this build does not carry have in common:
// they refuse to begin, draw nothing and only remember the render hints asked
// for. Each stand-in adds its own kind and capabilities.
class QUILLMERE_VIEWER_EXPORT UnavailableRenderBackend : public IRenderBackend
{
public:
    UnavailableRenderBackend();
    ~UnavailableRenderBackend() override;

    UnavailableRenderBackend(const UnavailableRenderBackend&) = delete;
    UnavailableRenderBackend& operator=(const UnavailableRenderBackend&) = delete;

    // Ends any previous drawing; there is no engine to start, so false.
    bool begin(QImage& target) override;
    void end() override;
    // Drops the open polygon batch; nothing else was begun.
    void cancel() override;
    void save() override;
    void restore() override;
    void setAntialiasing(bool on) override;
    void setSmoothImageTransform(bool on) override;
    void translate(double dx, double dy) override;
    void setClipRect(const QRect& rect) override;
    void fillRect(const QRect& rect, const QColor& color) override;
    void drawImage(const QRectF& target, const QImage& image) override;
    void drawImage(const QRectF& target, const QImage& image, const QRectF& source) override;
    void drawPoints(const QPointF* points, int count, const QPen& pen) override;
    void drawEllipse(const QRectF& rect, const QColor& fill, const QPen& pen) override;
    void drawRect(const QRectF& rect, const QColor& fill, const QPen& pen) override;
    void drawPolyline(const QPolygonF& polyline, const QPen& pen) override;
    void drawPolygon(const QPolygonF& ring, const QColor& fill, const QPen& pen) override;
    void drawLine(const QPointF& a, const QPointF& b, const QPen& pen) override;
    void drawPoint(const QPointF& point, const QPen& pen) override;
    void drawText(const QRectF& box, const QString& text, const QFont& font, const QColor& color, bool halo,
        const QColor& haloColor, double haloWidth, double rotationDegrees) override;
    bool drawTextOnPath(const QPolygonF& path, const QString& text, const QFont& font, const QColor& color,
        bool halo, const QColor& haloColor, double haloWidth) override;
    // Nothing is ever measured: an all-zero record (not valid).
    PolygonBatchStats lastPolygonBatchStats() const override;
    // No QPainter lies underneath: null.
    QPainter* qtPainterBridge() override;

    // The render hints last asked for (both start on).
    bool antialiasing() const;
    bool smoothImageTransform() const;

private:
    bool antialiasingOn = true;
    bool smoothImageTransformOn = true;
};

} // namespace Quillmere::Viewer::Rendering
