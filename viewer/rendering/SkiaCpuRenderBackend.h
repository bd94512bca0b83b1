#pragma once

#include "viewer/rendering/IRenderBackend.h"

namespace Quillmere::Viewer::Rendering {

// The software Skia backend. This build carries no Skia, so the class is a
// stand-in that keeps the interface of the accelerated path: it reports itself
// unavailable, refuses to begin and draws nothing, and the factory never hands
// it out. Callers that hold one take their fallback branches.
class QUILLMERE_VIEWER_EXPORT SkiaCpuRenderBackend : public IRenderBackend
{
public:
    SkiaCpuRenderBackend();
    ~SkiaCpuRenderBackend() override;

    SkiaCpuRenderBackend(const SkiaCpuRenderBackend&) = delete;
    SkiaCpuRenderBackend& operator=(const SkiaCpuRenderBackend&) = delete;

    // Whether this build can draw with Skia on the CPU: never.
    static bool isAvailable();

    RenderBackendKind kind() const override;
    RenderBackendCapabilities capabilities() const override;
    // Ends any previous drawing; there is no engine to start, so false.
    bool begin(QImage& target) override;
    void end() override;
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
    PolygonBatchStats lastPolygonBatchStats() const override;
    // No QPainter lies underneath: null.
    QPainter* qtPainterBridge() override;

    // A quick solid fill of a rectangle where the engine offers one; false
    // when nothing was filled, so the caller fills the usual way.
    bool tryFillRectFast(const QRect& rect, const QColor& color);

    // The render hints last asked for (both start on).
    bool antialiasing() const;
    bool smoothImageTransform() const;

private:
    bool antialiasingOn = true;
    bool smoothImageTransformOn = true;
    // Nothing is ever measured, so the record stays all zero (not valid).
    PolygonBatchStats batchStats;
};

} // namespace Quillmere::Viewer::Rendering
