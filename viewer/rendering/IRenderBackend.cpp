/*
 * Supplies the fallbacks a backend inherits when it implements just the pure virtual operations:
 * lists are drawn item by item, batch calls do nothing, and text along a path is declined.
 */
#include "viewer/rendering/IRenderBackend.h"

namespace Quillmere::Viewer::Rendering {

IRenderBackend::~IRenderBackend() = default;

void IRenderBackend::cancel()
{
    // Before end(), so an override can still drop its open batch while drawing is active.
    discardPolygonBatch();
    end();
}

void IRenderBackend::drawImage(const QRectF& target, const QImage& image, const QRectF& source)
{
    if (image.isNull() || target.width() <= 0.0 || target.height() <= 0.0)
        return;
    const QRectF inside = source.normalized().intersected(QRectF(0.0, 0.0, image.width(), image.height()));
    // Widens to whole pixels: x from 1.5 to 3.2 takes columns 1 to 3.
    const QRect pixels = inside.toAlignedRect().intersected(image.rect());
    // QImage::copy takes a null rectangle to mean the whole image, so an empty crop must stop
    // here.
    if (pixels.right() < pixels.left() || pixels.bottom() < pixels.top())
        return;
    drawImage(target, image.copy(pixels));
}

void IRenderBackend::drawPolylines(const QList<QPolygonF>& polylines, const QPen& pen)
{
    for (const QPolygonF& polyline : polylines)
        drawPolyline(polyline, pen);
}

void IRenderBackend::beginPolygonBatch(const QColor&, const QPen&) {}

void IRenderBackend::addPolygonBatchPart(const QPolygonF&) {}

void IRenderBackend::endPolygonBatch() {}

void IRenderBackend::discardPolygonBatch()
{
    endPolygonBatch();
}

void IRenderBackend::drawPolygons(const QList<QPolygonF>& rings, const QColor& fill, const QPen& pen)
{
    for (const QPolygonF& ring : rings)
        drawPolygon(ring, fill, pen);
}

bool IRenderBackend::drawTextOnPath(
    const QPolygonF&, const QString&, const QFont&, const QColor&, bool, const QColor&, double)
{
    return false;
}

PolygonBatchStats IRenderBackend::lastPolygonBatchStats() const
{
    return {};
}

} // namespace Quillmere::Viewer::Rendering
