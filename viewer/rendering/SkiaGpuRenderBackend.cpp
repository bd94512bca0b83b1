#include "viewer/rendering/SkiaGpuRenderBackend.h"

namespace Quillmere::Viewer::Rendering {

SkiaGpuRenderBackend::SkiaGpuRenderBackend() = default;

SkiaGpuRenderBackend::~SkiaGpuRenderBackend() = default;

bool SkiaGpuRenderBackend::isAvailable()
{
    return false;
}

RenderBackendKind SkiaGpuRenderBackend::kind() const
{
    return RenderBackendKind::SkiaGpu;
}

RenderBackendCapabilities SkiaGpuRenderBackend::capabilities() const
{
    return { QStringLiteral("Skia GPU"), true, 1048576, 67108864 };
}

bool SkiaGpuRenderBackend::begin(QImage&)
{
    end();
    return false;
}

void SkiaGpuRenderBackend::end()
{
    endPolygonBatch();
    if (renderTarget)
        renderTarget->end();
}

void SkiaGpuRenderBackend::cancel()
{
    discardPolygonBatch();
    if (renderTarget)
        renderTarget->cancel();
}

void SkiaGpuRenderBackend::save() { }

void SkiaGpuRenderBackend::restore() { }

void SkiaGpuRenderBackend::setAntialiasing(bool on)
{
    antialiasingOn = on;
}

void SkiaGpuRenderBackend::setSmoothImageTransform(bool on)
{
    smoothImageTransformOn = on;
}

void SkiaGpuRenderBackend::translate(double, double) { }

void SkiaGpuRenderBackend::setClipRect(const QRect&) { }

void SkiaGpuRenderBackend::fillRect(const QRect&, const QColor&) { }

void SkiaGpuRenderBackend::drawImage(const QRectF&, const QImage&) { }

void SkiaGpuRenderBackend::drawImage(const QRectF&, const QImage&, const QRectF&) { }

void SkiaGpuRenderBackend::drawPoints(const QPointF*, int, const QPen&) { }

void SkiaGpuRenderBackend::drawEllipse(const QRectF&, const QColor&, const QPen&) { }

void SkiaGpuRenderBackend::drawRect(const QRectF&, const QColor&, const QPen&) { }

void SkiaGpuRenderBackend::drawPolyline(const QPolygonF&, const QPen&) { }

void SkiaGpuRenderBackend::drawPolygon(const QPolygonF&, const QColor&, const QPen&) { }

void SkiaGpuRenderBackend::drawLine(const QPointF&, const QPointF&, const QPen&) { }

void SkiaGpuRenderBackend::drawPoint(const QPointF&, const QPen&) { }

void SkiaGpuRenderBackend::drawText(
    const QRectF&, const QString&, const QFont&, const QColor&, bool, const QColor&, double, double)
{
}

bool SkiaGpuRenderBackend::drawTextOnPath(
    const QPolygonF&, const QString&, const QFont&, const QColor&, bool, const QColor&, double)
{
    return false;
}

PolygonBatchStats SkiaGpuRenderBackend::lastPolygonBatchStats() const
{
    return {};
}

QPainter* SkiaGpuRenderBackend::qtPainterBridge()
{
    return nullptr;
}

bool SkiaGpuRenderBackend::beginFramebuffer(unsigned int, const QSize&, int, int)
{
    end();
    return false;
}

void SkiaGpuRenderBackend::concatWorldToScreenTransform(double, double, double, double, double) { }

std::shared_ptr<SkiaGpuRenderTarget::AsyncReadback> SkiaGpuRenderBackend::endAsyncReadback()
{
    return {};
}

bool SkiaGpuRenderBackend::waitForAsyncReadback(const std::shared_ptr<SkiaGpuRenderTarget::AsyncReadback>&)
{
    return false;
}

bool SkiaGpuRenderBackend::isAsyncReadbackReady(const std::shared_ptr<SkiaGpuRenderTarget::AsyncReadback>&)
{
    return false;
}

bool SkiaGpuRenderBackend::antialiasing() const
{
    return antialiasingOn;
}

bool SkiaGpuRenderBackend::smoothImageTransform() const
{
    return smoothImageTransformOn;
}

} // namespace Quillmere::Viewer::Rendering
