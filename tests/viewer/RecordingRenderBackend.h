#pragma once

// A painter backend that also notes what the drawing code handed it, for
// tests that check how shapes reach the backend (batches, pens, boxes) beside
// the pixels they leave.

#include "viewer/rendering/QtPainterRenderBackend.h"

#include <QList>
#include <QPen>
#include <QPolygonF>
#include <QRectF>

namespace Quillmere::Tests::Viewer {

class RecordingRenderBackend : public Quillmere::Viewer::Rendering::QtPainterRenderBackend
{
public:
    struct PenCall
    {
        int count = 0; // polylines or points in the call
        QPen pen;
    };
    struct EllipseCall
    {
        QRectF rect;
        QColor fill;
        QPen pen;
    };

    // Point count of every ring, one list per polygon batch begun.
    QList<QList<int>> batches;
    // Ring counts of drawPolygons calls.
    QList<int> polygonCalls;
    QList<PenCall> polylineCalls;
    QList<PenCall> pointCalls;
    QList<EllipseCall> ellipseCalls;

    void beginPolygonBatch(const QColor& fill, const QPen& pen) override
    {
        QtPainterRenderBackend::beginPolygonBatch(fill, pen);
        batches.append(QList<int>());
    }
    void addPolygonBatchPart(const QPolygonF& ring) override
    {
        if (!batches.isEmpty())
            batches.last().append(static_cast<int>(ring.size()));
        QtPainterRenderBackend::addPolygonBatchPart(ring);
    }
    void drawPolygons(const QList<QPolygonF>& rings, const QColor& fill, const QPen& pen) override
    {
        polygonCalls.append(static_cast<int>(rings.size()));
        QtPainterRenderBackend::drawPolygons(rings, fill, pen);
    }
    void drawPolylines(const QList<QPolygonF>& polylines, const QPen& pen) override
    {
        polylineCalls.append({ static_cast<int>(polylines.size()), pen });
        QtPainterRenderBackend::drawPolylines(polylines, pen);
    }
    void drawPoints(const QPointF* points, int count, const QPen& pen) override
    {
        pointCalls.append({ count, pen });
        QtPainterRenderBackend::drawPoints(points, count, pen);
    }
    void drawEllipse(const QRectF& rect, const QColor& fill, const QPen& pen) override
    {
        ellipseCalls.append({ rect, fill, pen });
        QtPainterRenderBackend::drawEllipse(rect, fill, pen);
    }
};

} // namespace Quillmere::Tests::Viewer
