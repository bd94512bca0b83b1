#pragma once

#include "viewer/QuillmereViewerExport.h"
#include "viewer/rendering/VectorDrawBatchCounters.h"

#include <QColor>
#include <QList>
#include <QPen>
#include <QPointF>
#include <QPolygonF>
#include <QRect>
#include <QRectF>

namespace Quillmere::Viewer::Rendering {

class IRenderBackend;

// The pending drawing of one vector layer pass: screen geometry of point,
// line and polygon records is collected here and handed to the backend in few
// calls (polygon rings through the backend's polygon batch, line parts
// through drawPolylines, points through drawPoints). Owned by the pass and
// used on its thread only.
//
// Order on the backend: polygon rings and the dots of polygons drawn as
// points reach it in the order they are added; whatever the pass draws itself
// after a polygon flush lies above them; batched line parts are drawn when
// their batch overflows and at the end; point records are drawn last.
class QUILLMERE_VIEWER_EXPORT VectorDrawBatches
{
public:
    struct Resources
    {
        // Polygon fill (alpha already set from the style's opacity) and the
        // line pen, used for polygon outlines, collapsed rings (in the
        // fill's colour when the pen's is invisible) and line parts.
        QColor fillColor;
        QPen linePen;
        // Point records: the style's point colour and size, and the halo
        // drawn beneath them from the line colour and width.
        QColor pointColor;
        double pointSize = 1.0;
        QColor lineColor;
        double lineWidth = 0.0;
        // From the backend's capabilities.
        int maxPolygonBatchParts = 0;
        int maxPolygonBatchPoints = 0;
        // Provider points are kept only inside the target; point records
        // only inside the clip rectangle.
        QRect targetRect;
        QRect clipRect;
        // Whether polygons drawn as points are drawn at all, and with what.
        bool providerPointsUsed = false;
        QPen providerPointPen;
    };

    VectorDrawBatches(IRenderBackend& backend, const Resources& resources);

    VectorDrawBatches(const VectorDrawBatches&) = delete;
    VectorDrawBatches& operator=(const VectorDrawBatches&) = delete;

    // The screen positions of one point record.
    void addPointRecord(const QPointF* points, int count);
    // One screen part of a line record (at least 2 points).
    void addLinePart(const QPolygonF& part);
    // One screen ring of a polygon record: 3 points or more go to the polygon
    // batch, 2 to the line fallback, 1 to the point fallback.
    void addPolygonRing(const QPolygonF& ring);
    // All screen rings of one polygon record, classified into shells and
    // holes and oriented so that holes stay empty; the record's rings never
    // straddle two batches.
    void addPolygonRings(const QList<QPolygonF>& rings);
    // The one screen ring of a polygon that has no other, already running as
    // a shell (orientPolygonShell): addPolygonRings of that ring alone.
    void addPolygonShell(const QPolygonF& ring);
    // One screen position of a polygon drawn as a point, in its place among
    // the polygons: drawn after those added before it and under those added
    // after it.
    void addProviderPoint(const QPointF& point);
    // A dot the pass has placed itself (a small polygon of a layer styled
    // per feature), drawn with that pen in its place as a provider point is.
    void addDot(const QPointF& point, const QPen& pen);
    // The fill and pen of the polygons added from now on (and of their rings
    // that collapse to a line or a point); what is pending in another style
    // is drawn first, so the stacking of records stays as added. The next
    // batch begins while the open one is still open when nothing else is
    // pending (the protocol lets a batch close the one before it).
    void setPolygonStyle(const QColor& fill, const QPen& linePen);

    // The pen of a polygon's rings that collapsed to a line or a point: the
    // outline's, or the fill's colour when the outline is invisible, so that a
    // polygon of a fill-only style too small to fill anything still shows.
    static QPen collapsedRingPen(const QPen& linePen, const QColor& fill);

    // Before a record drawn outside the batches, and at the end.
    void flushPolygons();
    // When the line batch is full, and at the end.
    void flushPolylines();
    // Polygon flush, polyline flush, then the point records (halo and dot).
    void drawEndOfPass();
    // What is left of the provider points after drawEndOfPass (nothing: they
    // are drawn in their place).
    void drawProviderPoints();
    // On cancellation: the open polygon batch is discarded on the backend and
    // everything pending is dropped undrawn.
    void discard();

    const VectorDrawBatchCounters& counters() const { return m_counters; }

private:
    // An open polygon batch with room for that many more parts and vertices:
    // one that has not is drawn first, and a fresh one takes any number.
    void openPolygonBatchFor(qsizetype parts, qint64 vertices);
    // The counters of the batch the backend has just closed, in that time.
    void countClosedBatch(qint64 backendNs);
    IRenderBackend& m_backend;
    Resources m_resources;
    VectorDrawBatchCounters m_counters;
    void drawDots();
    bool m_polygonBatchOpen = false;
    // The style the open batch was begun with.
    QColor m_batchFill;
    QPen m_batchPen;
    int m_polygonBatchPartCount = 0;
    qint64 m_polygonBatchVertexCount = 0;
    QList<QPolygonF> m_lineFallback;
    QList<QPointF> m_pointFallback;
    QList<QPolygonF> m_polylineBatch;
    qint64 m_polylineBatchVertexCount = 0;
    QList<QPointF> m_pointBatch;
    // Dots waiting to be drawn in one call, all of one pen; drawn before
    // anything else of the polygon stream.
    QList<QPointF> m_dots;
    QPen m_dotPen;
};

} // namespace Quillmere::Viewer::Rendering
