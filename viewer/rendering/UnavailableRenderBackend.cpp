/*
 * Supplies the shared behaviour of backends that cannot draw. Beginning fails after closing
 * earlier work, and the drawing calls discard their arguments. Two things still have an effect:
 * ending or cancelling settles the polygon batch kept by the interface class, and the two render
 * hints are stored for their getters.
 */
#include "viewer/rendering/UnavailableRenderBackend.h"

namespace Quillmere::Viewer::Rendering {

UnavailableRenderBackend::UnavailableRenderBackend() = default;

UnavailableRenderBackend::~UnavailableRenderBackend() = default;

bool UnavailableRenderBackend::begin(QImage&)
{
    // A virtual call, so a derived class's end() runs too and can close what it holds; the image
    // passed in is not touched.
    end();
    return false;
}

void UnavailableRenderBackend::end()
{
    endPolygonBatch();
}

void UnavailableRenderBackend::cancel()
{
    // Discards the batch where end() finishes it, so the two are not interchangeable for a caller
    // with a batch open.
    discardPolygonBatch();
}

// No state is stacked here or in restore(), so a hint changed between the two keeps its new value
// afterwards.
void UnavailableRenderBackend::save() { }

void UnavailableRenderBackend::restore() { }

void UnavailableRenderBackend::setAntialiasing(bool on)
{
    // Remembered until the next set call; beginning, ending and cancelling leave it as it is.
    antialiasingOn = on;
}

void UnavailableRenderBackend::setSmoothImageTransform(bool on)
{
    smoothImageTransformOn = on;
}

void UnavailableRenderBackend::translate(double, double) { }

void UnavailableRenderBackend::setClipRect(const QRect&) { }

void UnavailableRenderBackend::fillRect(const QRect&, const QColor&) { }

void UnavailableRenderBackend::drawImage(const QRectF&, const QImage&) { }

void UnavailableRenderBackend::drawImage(const QRectF&, const QImage&, const QRectF&) { }

void UnavailableRenderBackend::drawPoints(const QPointF*, int, const QPen&) { }

void UnavailableRenderBackend::drawEllipse(const QRectF&, const QColor&, const QPen&) { }

void UnavailableRenderBackend::drawRect(const QRectF&, const QColor&, const QPen&) { }

void UnavailableRenderBackend::drawPolyline(const QPolygonF&, const QPen&) { }

void UnavailableRenderBackend::drawPolygon(const QPolygonF&, const QColor&, const QPen&) { }

void UnavailableRenderBackend::drawLine(const QPointF&, const QPointF&, const QPen&) { }

void UnavailableRenderBackend::drawPoint(const QPointF&, const QPen&) { }

void UnavailableRenderBackend::drawText(
    const QRectF&, const QString&, const QFont&, const QColor&, bool, const QColor&, double, double)
{
}

bool UnavailableRenderBackend::drawTextOnPath(
    const QPolygonF&, const QString&, const QFont&, const QColor&, bool, const QColor&, double)
{
    // Tells the caller that no text was placed along the path.
    return false;
}

PolygonBatchStats UnavailableRenderBackend::lastPolygonBatchStats() const
{
    return {};
}

QPainter* UnavailableRenderBackend::qtPainterBridge()
{
    return nullptr;
}

bool UnavailableRenderBackend::antialiasing() const
{
    return antialiasingOn;
}

bool UnavailableRenderBackend::smoothImageTransform() const
{
    return smoothImageTransformOn;
}

} // namespace Quillmere::Viewer::Rendering
