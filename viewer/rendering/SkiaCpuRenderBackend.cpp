#include "viewer/rendering/SkiaCpuRenderBackend.h"

namespace Quillmere::Viewer::Rendering {

SkiaCpuRenderBackend::SkiaCpuRenderBackend() = default;

SkiaCpuRenderBackend::~SkiaCpuRenderBackend() = default;

bool SkiaCpuRenderBackend::isAvailable()
{
    return false;
}

RenderBackendKind SkiaCpuRenderBackend::kind() const
{
    return RenderBackendKind::SkiaCpu;
}

RenderBackendCapabilities SkiaCpuRenderBackend::capabilities() const
{
    return { QStringLiteral("Skia CPU"), false, 4096, 24576 };
}

bool SkiaCpuRenderBackend::begin(QImage&)
{
    end();
    return false;
}

void SkiaCpuRenderBackend::end()
{
    endPolygonBatch();
}

void SkiaCpuRenderBackend::cancel()
{
    discardPolygonBatch();
}

void SkiaCpuRenderBackend::save() { }

void SkiaCpuRenderBackend::restore() { }

void SkiaCpuRenderBackend::setAntialiasing(bool on)
{
    antialiasingOn = on;
}

void SkiaCpuRenderBackend::setSmoothImageTransform(bool on)
{
    smoothImageTransformOn = on;
}

void SkiaCpuRenderBackend::translate(double, double) { }

void SkiaCpuRenderBackend::setClipRect(const QRect&) { }

void SkiaCpuRenderBackend::fillRect(const QRect&, const QColor&) { }

void SkiaCpuRenderBackend::drawImage(const QRectF&, const QImage&) { }

void SkiaCpuRenderBackend::drawImage(const QRectF&, const QImage&, const QRectF&) { }

void SkiaCpuRenderBackend::drawPoints(const QPointF*, int, const QPen&) { }

void SkiaCpuRenderBackend::drawEllipse(const QRectF&, const QColor&, const QPen&) { }

void SkiaCpuRenderBackend::drawRect(const QRectF&, const QColor&, const QPen&) { }

void SkiaCpuRenderBackend::drawPolyline(const QPolygonF&, const QPen&) { }

void SkiaCpuRenderBackend::drawPolygon(const QPolygonF&, const QColor&, const QPen&) { }

void SkiaCpuRenderBackend::drawLine(const QPointF&, const QPointF&, const QPen&) { }

void SkiaCpuRenderBackend::drawPoint(const QPointF&, const QPen&) { }

void SkiaCpuRenderBackend::drawText(
    const QRectF&, const QString&, const QFont&, const QColor&, bool, const QColor&, double, double)
{
}

bool SkiaCpuRenderBackend::drawTextOnPath(
    const QPolygonF&, const QString&, const QFont&, const QColor&, bool, const QColor&, double)
{
    return false;
}

PolygonBatchStats SkiaCpuRenderBackend::lastPolygonBatchStats() const
{
    return batchStats;
}

QPainter* SkiaCpuRenderBackend::qtPainterBridge()
{
    return nullptr;
}

bool SkiaCpuRenderBackend::tryFillRectFast(const QRect&, const QColor&)
{
    return false;
}

bool SkiaCpuRenderBackend::antialiasing() const
{
    return antialiasingOn;
}

bool SkiaCpuRenderBackend::smoothImageTransform() const
{
    return smoothImageTransformOn;
}

} // namespace Quillmere::Viewer::Rendering
