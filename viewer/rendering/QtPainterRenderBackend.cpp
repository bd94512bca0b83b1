#include "viewer/rendering/QtPainterRenderBackend.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace Quillmere::Viewer::Rendering {

namespace {

// Every shape is drawn with its own pen and brush and leaves the painter's
// state as it found it for whoever draws next.
template <typename Draw>
void drawBracketed(QPainter& painter, const QPen& pen, const QBrush& brush, Draw draw)
{
    painter.save();
    painter.setPen(pen);
    painter.setBrush(brush);
    draw(painter);
    painter.restore();
}

// Twice the signed area by the shoelace sum: positive for a ring running
// clockwise on screen (y downwards).
double twiceSignedArea(const QPolygonF& ring)
{
    const qsizetype count = ring.size();
    double sum = 0.0;
    for (qsizetype i = 0, j = count - 1; i < count; j = i++)
        sum += ring.at(j).x() * ring.at(i).y() - ring.at(i).x() * ring.at(j).y();
    return sum;
}

} // namespace

QtPainterRenderBackend::QtPainterRenderBackend() = default;

QtPainterRenderBackend::QtPainterRenderBackend(QPainter& painter)
    : externalPainter(&painter)
{
}

QtPainterRenderBackend::~QtPainterRenderBackend()
{
    end();
}

QPainter* QtPainterRenderBackend::activePainter() const
{
    return externalPainter ? externalPainter : ownedPainter.get();
}

QPainter* QtPainterRenderBackend::painter() const
{
    return activePainter();
}

QPainter* QtPainterRenderBackend::drawingPainter()
{
    // The open batch's last polygon waits for its holes; anything drawn now
    // lies above it.
    drawBatchPolygon();
    return activePainter();
}

RenderBackendKind QtPainterRenderBackend::kind() const
{
    return RenderBackendKind::QtPainter;
}

RenderBackendCapabilities QtPainterRenderBackend::capabilities() const
{
    return { QStringLiteral("Qt QPainter"), false, 512, 65536 };
}

bool QtPainterRenderBackend::begin(QImage& target)
{
    end();
    externalPainter = nullptr;
    ownedPainter = std::make_unique<QPainter>();
    // QPainter warns about a null image; the answer is enough here.
    if (!target.isNull())
        ownedPainter->begin(&target);
    if (!ownedPainter->isActive()) {
        // An inactive painter kept here would make every later call warn and
        // unbalance save/restore; without one they are silent no-ops.
        ownedPainter.reset();
        return false;
    }
    return true;
}

void QtPainterRenderBackend::end()
{
    endPolygonBatch();
    if (ownedPainter) {
        if (ownedPainter->isActive())
            ownedPainter->end();
        ownedPainter.reset();
    }
}

void QtPainterRenderBackend::cancel()
{
    discardPolygonBatch();
    end();
}

void QtPainterRenderBackend::save()
{
    if (QPainter* p = drawingPainter())
        p->save();
}

void QtPainterRenderBackend::restore()
{
    if (QPainter* p = drawingPainter())
        p->restore();
}

void QtPainterRenderBackend::setAntialiasing(bool on)
{
    if (QPainter* p = drawingPainter())
        p->setRenderHint(QPainter::Antialiasing, on);
}

void QtPainterRenderBackend::setSmoothImageTransform(bool on)
{
    if (QPainter* p = drawingPainter())
        p->setRenderHint(QPainter::SmoothPixmapTransform, on);
}

void QtPainterRenderBackend::translate(double dx, double dy)
{
    if (QPainter* p = drawingPainter())
        p->translate(dx, dy);
}

void QtPainterRenderBackend::setClipRect(const QRect& rect)
{
    if (QPainter* p = drawingPainter())
        p->setClipRect(rect, Qt::ReplaceClip);
}

void QtPainterRenderBackend::fillRect(const QRect& rect, const QColor& color)
{
    if (QPainter* p = drawingPainter())
        p->fillRect(rect, color);
}

void QtPainterRenderBackend::drawImage(const QRectF& target, const QImage& image)
{
    if (QPainter* p = drawingPainter())
        p->drawImage(target.normalized(), image, QRectF(0.0, 0.0, image.width(), image.height()));
}

void QtPainterRenderBackend::drawImage(const QRectF& target, const QImage& image, const QRectF& source)
{
    if (QPainter* p = drawingPainter())
        p->drawImage(target.normalized(), image, source.normalized());
}

void QtPainterRenderBackend::drawPoints(const QPointF* points, int count, const QPen& pen)
{
    QPainter* p = drawingPainter();
    if (!p || !points || count < 1)
        return;
    drawBracketed(*p, pen, Qt::NoBrush, [&](QPainter& painter) { painter.drawPoints(points, count); });
}

void QtPainterRenderBackend::drawEllipse(const QRectF& rect, const QColor& fill, const QPen& pen)
{
    if (QPainter* p = drawingPainter())
        drawBracketed(*p, pen, QBrush(fill), [&](QPainter& painter) { painter.drawEllipse(rect); });
}

void QtPainterRenderBackend::drawRect(const QRectF& rect, const QColor& fill, const QPen& pen)
{
    QPainter* p = drawingPainter();
    if (!p || rect.width() <= 0.0 || rect.height() <= 0.0)
        return;
    drawBracketed(*p, pen, QBrush(fill), [&](QPainter& painter) { painter.drawRect(rect.normalized()); });
}

void QtPainterRenderBackend::drawPolylines(const QList<QPolygonF>& polylines, const QPen& pen)
{
    QPainter* p = drawingPainter();
    if (!p || polylines.isEmpty())
        return;
    drawBracketed(*p, pen, Qt::NoBrush, [&](QPainter& painter) {
        for (const QPolygonF& polyline : polylines) {
            if (polyline.size() >= 2)
                painter.drawPolyline(polyline);
        }
    });
}

void QtPainterRenderBackend::drawPolyline(const QPolygonF& polyline, const QPen& pen)
{
    QPainter* p = drawingPainter();
    if (!p || polyline.size() < 2)
        return;
    drawBracketed(*p, pen, Qt::NoBrush, [&](QPainter& painter) { painter.drawPolyline(polyline); });
}

void QtPainterRenderBackend::beginPolygonBatch(const QColor& fill, const QPen& pen)
{
    QPainter* p = drawingPainter();
    if (!p) {
        batchOpen = false;
        return;
    }
    if (!batchOpen) {
        p->save();
        p->setBrush(fillBrush(fill));
        p->setPen(batchPainterPen(pen));
    } else {
        // A batch that follows an open one closes it: the painter's state
        // from before the first is still saved, so only what differs is set
        // (a change of fill costs no saved state), and the closing batch
        // restores it.
        if (fill != batchColor)
            p->setBrush(fillBrush(fill));
        if (!(pen == batchPen)) {
            p->setPen(batchPainterPen(pen));
            batchPen = pen;
        }
        batchColor = fill;
        return;
    }
    batchColor = fill;
    batchPen = pen;
    batchOpen = true;
}

const QBrush& QtPainterRenderBackend::fillBrush(const QColor& fill)
{
    const quint64 value = fill.rgba64();
    const std::size_t slot = std::size_t((value * 0x9E3779B97F4A7C15ull) >> 58) % fillBrushes.size();
    FillBrush& known = fillBrushes[slot];
    // The colour as given (its spec too), as a new brush of it would hold.
    if (known.brush.style() != Qt::SolidPattern || known.color != fill) {
        known.color = fill;
        known.brush = QBrush(fill);
    }
    return known.brush;
}

const QPen& QtPainterRenderBackend::batchPainterPen(const QPen& pen)
{
    if (pen == painterPenSource)
        return painterPen;
    painterPenSource = pen;
    painterPen = pen;
    // A new brush of the same colour: the pen draws the same, from data of
    // its own.
    if (pen.brush().style() == Qt::SolidPattern)
        painterPen.setBrush(QBrush(pen.brush().color()));
    return painterPen;
}

void QtPainterRenderBackend::addPolygonBatchPart(const QPolygonF& ring)
{
    if (!batchOpen || !activePainter() || ring.size() < 3)
        return;
    // Callers hand over each polygon as its shell (running clockwise on
    // screen) followed by its holes (running the other way). A shell closes
    // the polygon before it.
    if (twiceSignedArea(ring) >= 0.0)
        drawBatchPolygon();
    batchPolygon.append(ring);
}

void QtPainterRenderBackend::endPolygonBatch()
{
    drawBatchPolygon();
    closeBatch();
}

void QtPainterRenderBackend::discardPolygonBatch()
{
    batchPolygon.clear();
    closeBatch();
}

void QtPainterRenderBackend::closeBatch()
{
    if (batchOpen) {
        if (QPainter* p = activePainter())
            p->restore();
    }
    batchOpen = false;
}

// One polygon of the batch, filled with the non-zero rule so its holes stay
// empty. Polygons are drawn one by one rather than as one path per batch:
// each then blends over what lies beneath it, whatever the batch boundaries,
// and Qt's painter keeps small fills on this thread instead of splitting a
// batch-sized fill over its thread pool, which costs more than it saves.
void QtPainterRenderBackend::drawBatchPolygon()
{
    if (batchPolygon.isEmpty())
        return;
    if (QPainter* p = activePainter()) {
        if (batchPolygon.size() == 1) {
            p->drawPolygon(batchPolygon.constFirst(), Qt::WindingFill);
        } else {
            QPainterPath path;
            path.setFillRule(Qt::WindingFill);
            for (const QPolygonF& ring : std::as_const(batchPolygon)) {
                path.addPolygon(ring);
                path.closeSubpath();
            }
            p->drawPath(path);
        }
    }
    batchPolygon.clear();
}

void QtPainterRenderBackend::drawPolygons(const QList<QPolygonF>& rings, const QColor& fill, const QPen& pen)
{
    QPainter* p = drawingPainter();
    if (!p || rings.isEmpty())
        return;
    if (rings.size() == 1) {
        // Most polygons have one ring: no path to build.
        if (rings.constFirst().size() >= 3)
            drawBracketed(*p, pen, QBrush(fill),
                [&](QPainter& painter) { painter.drawPolygon(rings.constFirst(), Qt::WindingFill); });
        return;
    }
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    for (const QPolygonF& ring : rings) {
        if (ring.size() >= 3) {
            path.addPolygon(ring);
            path.closeSubpath();
        }
    }
    if (path.isEmpty())
        return;
    drawBracketed(*p, pen, QBrush(fill), [&](QPainter& painter) { painter.drawPath(path); });
}

void QtPainterRenderBackend::drawPolygon(const QPolygonF& ring, const QColor& fill, const QPen& pen)
{
    QPainter* p = drawingPainter();
    if (!p || ring.size() < 3)
        return;
    drawBracketed(
        *p, pen, QBrush(fill), [&](QPainter& painter) { painter.drawPolygon(ring, Qt::OddEvenFill); });
}

void QtPainterRenderBackend::drawLine(const QPointF& a, const QPointF& b, const QPen& pen)
{
    if (QPainter* p = drawingPainter())
        drawBracketed(*p, pen, Qt::NoBrush, [&](QPainter& painter) { painter.drawLine(a, b); });
}

void QtPainterRenderBackend::drawPoint(const QPointF& point, const QPen& pen)
{
    if (QPainter* p = drawingPainter())
        drawBracketed(*p, pen, Qt::NoBrush, [&](QPainter& painter) { painter.drawPoint(point); });
}

void QtPainterRenderBackend::drawText(const QRectF& box, const QString& text, const QFont& font,
    const QColor& color, bool halo, const QColor& haloColor, double haloWidth, double rotationDegrees)
{
    QPainter* p = drawingPainter();
    if (!p || text.isEmpty() || box.width() <= 0.0 || box.height() <= 0.0)
        return;
    p->save();
    p->setFont(font);
    const QRectF bounds = QFontMetricsF(font).boundingRect(text);
    p->translate(box.x() + 0.5 * box.width(), box.y() + 0.5 * box.height());
    if (std::abs(rotationDegrees) > 0.001)
        p->rotate(rotationDegrees);
    QPainterPath path;
    path.addText(
        QPointF(-0.5 * bounds.width() - bounds.x(), -0.5 * bounds.height() - bounds.y()), font, text);
    if (halo && haloWidth > 0.0) {
        QPen haloPen(haloColor, 2.0 * haloWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p->strokePath(path, haloPen);
    }
    p->fillPath(path, QBrush(color));
    p->restore();
}

QPainter* QtPainterRenderBackend::qtPainterBridge()
{
    return drawingPainter();
}

} // namespace Quillmere::Viewer::Rendering
