#pragma once

#include "viewer/rendering/IRenderBackend.h"
#include "viewer/rendering/SkiaGpuRenderTarget.h"

#include <QSize>

#include <memory>

namespace Quillmere::Viewer::Rendering {

// The GPU Skia backend, drawing into an image or straight into a GL
// framebuffer with asynchronous read-back. This build carries no Skia, so the
// class is a stand-in that keeps the interface of the accelerated path: it
// reports itself unavailable, refuses to begin and draws nothing, and the
// factory never hands it out. Callers that hold one take their fallback
// branches.
class QUILLMERE_VIEWER_EXPORT SkiaGpuRenderBackend : public IRenderBackend
{
public:
    SkiaGpuRenderBackend();
    ~SkiaGpuRenderBackend() override;

    SkiaGpuRenderBackend(const SkiaGpuRenderBackend&) = delete;
    SkiaGpuRenderBackend& operator=(const SkiaGpuRenderBackend&) = delete;

    // Whether this build can draw with Skia on the GPU: never.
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

    // Draws straight into the GL framebuffer of that id and size (multisample
    // count, stencil bits); ends any previous drawing first. False: nothing
    // can begin in this build.
    bool beginFramebuffer(unsigned int framebufferId, const QSize& size, int sampleCount, int stencilBits);
    // Sets the map's world-to-screen mapping on the canvas, so world
    // coordinates can be drawn directly: x' = (x - worldXMin) * scale +
    // horizontalPadding, y' = (worldYMax - y) * scale + verticalPadding.
    void concatWorldToScreenTransform(
        double scale, double horizontalPadding, double verticalPadding, double worldXMin, double worldYMax);
    // Ends drawing and starts reading the pixels back; empty when nothing was
    // started.
    std::shared_ptr<SkiaGpuRenderTarget::AsyncReadback> endAsyncReadback();
    bool waitForAsyncReadback(const std::shared_ptr<SkiaGpuRenderTarget::AsyncReadback>& handle);
    bool isAsyncReadbackReady(const std::shared_ptr<SkiaGpuRenderTarget::AsyncReadback>& handle);

    // The render hints last asked for (both start on).
    bool antialiasing() const;
    bool smoothImageTransform() const;

private:
    // The target being drawn into; never made in this build.
    std::unique_ptr<SkiaGpuRenderTarget> renderTarget;
    bool antialiasingOn = true;
    bool smoothImageTransformOn = true;
};

} // namespace Quillmere::Viewer::Rendering
