#include "viewer/rendering/VectorDrawBatches.h"

#include "viewer/rendering/IRenderBackend.h"
#include "viewer/rendering/PolygonRingOrientation.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>

namespace Quillmere::Viewer::Rendering {

namespace {

// A line batch is drawn before it would hold more parts or vertices than
// this; a single larger part still goes alone.
constexpr int MaxPolylineBatchParts = 8192;
constexpr qint64 MaxPolylineBatchVertices = 100000;

// Whether the point, rounded to the nearest pixel (halves away from
// zero), lies in the rectangle. Points far off screen or not finite are
// outside; they are tested before rounding so that no conversion to int
// can overflow.
bool roundedPointInside(const QRect& rect, const QPointF& point)
{
    constexpr double Limit = 1e9;
    if (!(std::abs(point.x()) < Limit && std::abs(point.y()) < Limit))
        return false;
    return rect.contains(QPoint(qRound(point.x()), qRound(point.y())));
}

QPen roundDotPen(const QColor& color, double width)
{
    QPen pen(color, width, Qt::SolidLine, Qt::RoundCap);
    pen.setCosmetic(true);
    return pen;
}

void keepLargest(qint64& largest, qint64 value)
{
    largest = std::max(largest, value);
}

} // namespace

VectorDrawBatches::VectorDrawBatches(IRenderBackend& backend, const Resources& resources)
    : m_backend(backend)
    , m_resources(resources)
{
}

void VectorDrawBatches::addPointRecord(const QPointF* points, int count)
{
    if (count < 0)
        count = 0;
    for (int i = 0; i < count; ++i) {
        if (roundedPointInside(m_resources.clipRect, points[i]))
            m_pointBatch.append(points[i]);
    }
    m_counters.pointBatchFeatures += 1;
    m_counters.pointBatchVertices += count;
}

void VectorDrawBatches::addLinePart(const QPolygonF& part)
{
    const qint64 size = part.size();
    if (!m_polylineBatch.isEmpty()
        && (m_polylineBatch.size() >= MaxPolylineBatchParts
            || m_polylineBatchVertexCount + size > MaxPolylineBatchVertices)) {
        flushPolylines();
    }
    m_polylineBatchVertexCount += size;
    m_counters.polylineBatchParts += 1;
    m_counters.polylineBatchVertices += size;
    m_polylineBatch.append(part);
}

void VectorDrawBatches::addPolygonRing(const QPolygonF& ring)
{
    addPolygonRings(QList<QPolygonF> { ring });
}

void VectorDrawBatches::addPolygonRings(const QList<QPolygonF>& rings)
{
    drawDots();
    QList<QPolygonF> filled;
    qint64 filledVertices = 0;
    for (const QPolygonF& ring : rings) {
        if (ring.size() >= 3) {
            filled.append(ring);
            filledVertices += ring.size();
        }
    }

    if (!filled.isEmpty()) {
        // Shells and holes are told apart only within one batch (the backend
        // fills a batch with the non-zero rule), so the rings of one polygon
        // go into the same batch: an open batch that cannot take them all is
        // drawn first, and a fresh batch takes them however many they are.
        orientPolygonRings(filled);
        openPolygonBatchFor(filled.size(), filledVertices);
        for (const QPolygonF& ring : std::as_const(filled)) {
            m_polygonBatchVertexCount += ring.size();
            m_polygonBatchPartCount += 1;
            m_backend.addPolygonBatchPart(ring);
        }
    }

    // Rings that shrank below three screen points are still drawn, as a line
    // or a dot, at the next flush.
    for (const QPolygonF& ring : rings) {
        if (ring.size() == 2)
            m_lineFallback.append(ring);
        else if (ring.size() == 1)
            m_pointFallback.append(ring.first());
    }
}

void VectorDrawBatches::openPolygonBatchFor(qsizetype parts, qint64 vertices)
{
    const bool samePen = m_batchPen == m_resources.linePen;
    const bool styleChanged = m_polygonBatchOpen && !(samePen && m_batchFill == m_resources.fillColor);
    if (styleChanged && m_lineFallback.isEmpty() && m_pointFallback.isEmpty() && m_dots.isEmpty()) {
        // A batch of the new style begins while the open one is open, which
        // closes that one: a painter then keeps the state it saved before
        // the first batch of the run instead of restoring and saving it
        // again for every change of style.
        QElapsedTimer backendTimer;
        backendTimer.start();
        m_backend.beginPolygonBatch(m_resources.fillColor, m_resources.linePen);
        countClosedBatch(backendTimer.nsecsElapsed());
        m_batchFill = m_resources.fillColor;
        if (!samePen)
            m_batchPen = m_resources.linePen;
        m_polygonBatchOpen = true;
        return;
    }
    if (m_polygonBatchOpen
        && (styleChanged || m_polygonBatchPartCount + parts > m_resources.maxPolygonBatchParts
            || m_polygonBatchVertexCount + vertices > m_resources.maxPolygonBatchPoints)) {
        flushPolygons();
    }
    if (!m_polygonBatchOpen) {
        m_backend.beginPolygonBatch(m_resources.fillColor, m_resources.linePen);
        m_batchFill = m_resources.fillColor;
        m_batchPen = m_resources.linePen;
        m_polygonBatchOpen = true;
    }
}

void VectorDrawBatches::addPolygonShell(const QPolygonF& ring)
{
    drawDots();
    const qint64 size = ring.size();
    if (size >= 3) {
        openPolygonBatchFor(1, size);
        m_polygonBatchVertexCount += size;
        m_polygonBatchPartCount += 1;
        m_backend.addPolygonBatchPart(ring);
    } else if (size == 2) {
        m_lineFallback.append(ring);
    } else if (size == 1) {
        m_pointFallback.append(ring.first());
    }
}

void VectorDrawBatches::addProviderPoint(const QPointF& point)
{
    if (!m_resources.providerPointsUsed || !roundedPointInside(m_resources.targetRect, point))
        return;
    addDot(point, m_resources.providerPointPen);
}

void VectorDrawBatches::addDot(const QPointF& point, const QPen& pen)
{
    // Polygons before it lie beneath it: what is pending is drawn first.
    if (m_polygonBatchOpen || !m_lineFallback.isEmpty() || !m_pointFallback.isEmpty())
        flushPolygons();
    if (!m_dots.isEmpty() && !(m_dotPen == pen))
        drawDots();
    if (m_dots.isEmpty())
        m_dotPen = pen;
    m_dots.append(point);
    m_counters.providerDrawPoints += 1;
}

void VectorDrawBatches::drawDots()
{
    if (m_dots.isEmpty())
        return;
    m_backend.drawPoints(m_dots.constData(), static_cast<int>(m_dots.size()), m_dotPen);
    m_dots.clear();
}

void VectorDrawBatches::setPolygonStyle(const QColor& fill, const QPen& linePen)
{
    // Styles of many classes share their pens: a pen is copied only when it
    // changes (every copy counts references that the drawing threads share).
    const bool samePen = m_resources.linePen == linePen;
    if (samePen && m_resources.fillColor == fill)
        return;
    // Rings that collapsed to lines or points are drawn in the style they
    // came in, after the batch before them. An open batch without them stays
    // open until a ring of the new style comes.
    if (!m_lineFallback.isEmpty() || !m_pointFallback.isEmpty())
        flushPolygons();
    m_resources.fillColor = fill;
    if (!samePen)
        m_resources.linePen = linePen;
}

QPen VectorDrawBatches::collapsedRingPen(const QPen& linePen, const QColor& fill)
{
    if (linePen.color().alpha() != 0)
        return linePen;
    QPen pen = linePen;
    pen.setColor(fill);
    return pen;
}

void VectorDrawBatches::flushPolygons()
{
    if (!m_polygonBatchOpen && m_lineFallback.isEmpty() && m_pointFallback.isEmpty() && m_dots.isEmpty())
        return;

    VectorDrawBatchCounters& c = m_counters;
    QElapsedTimer flushTimer;
    flushTimer.start();
    drawDots();

    if (m_polygonBatchOpen) {
        QElapsedTimer backendTimer;
        backendTimer.start();
        m_backend.endPolygonBatch();
        countClosedBatch(backendTimer.nsecsElapsed());
        m_polygonBatchOpen = false;
    }

    if (!m_lineFallback.isEmpty()) {
        QElapsedTimer timer;
        timer.start();
        m_backend.drawPolylines(m_lineFallback, collapsedRingPen(m_resources.linePen, m_resources.fillColor));
        const qint64 ns = timer.nsecsElapsed();
        c.lineFallbackDraws += 1;
        c.lineFallbackParts += m_lineFallback.size();
        for (const QPolygonF& line : std::as_const(m_lineFallback))
            c.lineFallbackVertices += line.size();
        c.lineFallbackNs += ns;
        keepLargest(c.lineFallbackMaxNs, ns);
        m_lineFallback.clear();
    }

    if (!m_pointFallback.isEmpty()) {
        QElapsedTimer timer;
        timer.start();
        const int count = static_cast<int>(m_pointFallback.size());
        m_backend.drawPoints(
            m_pointFallback.constData(), count, collapsedRingPen(m_resources.linePen, m_resources.fillColor));
        const qint64 ns = timer.nsecsElapsed();
        c.pointFallbackDraws += 1;
        c.pointFallbackPoints += count;
        c.pointFallbackNs += ns;
        keepLargest(c.pointFallbackMaxNs, ns);
        m_pointFallback.clear();
    }

    const qint64 flushNs = flushTimer.nsecsElapsed();
    const qint64 flushMs = flushNs / 1000000;
    c.polygonFlushMs += flushMs;
    keepLargest(c.polygonFlushMaxMs, flushMs);
    c.polygonFlushNs += flushNs;
    keepLargest(c.polygonFlushMaxNs, flushNs);
}

void VectorDrawBatches::countClosedBatch(qint64 backendNs)
{
    VectorDrawBatchCounters& c = m_counters;
    const PolygonBatchStats stats = m_backend.lastPolygonBatchStats();
    c.backendFlushes += 1;
    c.backendNs += backendNs;
    keepLargest(c.backendMaxNs, backendNs);

    if (stats.valid) {
        c.backendStatsFlushes += 1;
        c.backendReportedNs += std::max<qint64>(stats.reportedNs, 0);
        c.backendDetachNs += std::max<qint64>(stats.detachNs, 0);
        c.backendFillNs += std::max<qint64>(stats.fillNs, 0);
        c.backendStrokeNs += std::max<qint64>(stats.strokeNs, 0);
        if (stats.filled) {
            c.backendFillFlushes += 1;
            if (stats.fillAntialiased)
                c.backendFillAntiAliasFlushes += 1;
            if (stats.denseFillAntialiasingDisabled)
                c.backendDenseFillAaDisabledFlushes += 1;
            if (stats.semiTransparentSourceFill)
                c.backendSemiTransparentSourceFillFlushes += 1;
        }
        if (stats.stroked) {
            c.backendStrokeFlushes += 1;
            if (stats.strokeAntialiased)
                c.backendStrokeAntiAliasFlushes += 1;
        }
        if (stats.pathBounds.width() > 0 && stats.pathBounds.height() > 0) {
            c.backendPathBounds
                = c.backendPathBoundsSet ? c.backendPathBounds.united(stats.pathBounds) : stats.pathBounds;
            c.backendPathBoundsSet = true;
        }
    }

    c.polygonBatches += 1;
    c.polygonBatchParts += m_polygonBatchPartCount;
    c.polygonBatchVertices += m_polygonBatchVertexCount;
    c.polygonBatchMaxVertices = std::max(c.polygonBatchMaxVertices, m_polygonBatchVertexCount);
    m_polygonBatchPartCount = 0;
    m_polygonBatchVertexCount = 0;
}

void VectorDrawBatches::flushPolylines()
{
    if (m_polylineBatch.isEmpty())
        return;
    QElapsedTimer timer;
    timer.start();
    m_backend.drawPolylines(m_polylineBatch, m_resources.linePen);
    m_counters.polylineBatchDrawNs += timer.nsecsElapsed();
    m_polylineBatch.clear();
    m_polylineBatchVertexCount = 0;
}

void VectorDrawBatches::drawEndOfPass()
{
    flushPolygons();
    flushPolylines();
    if (m_pointBatch.isEmpty())
        return;

    QElapsedTimer timer;
    timer.start();
    const int count = static_cast<int>(m_pointBatch.size());
    const double pointSize = m_resources.pointSize > 1.0 ? m_resources.pointSize : 1.0;
    // The halo: a dot of the line colour, one line width wider on every side,
    // beneath the point's own dot.
    if (m_resources.lineWidth > 0.0 && m_resources.lineColor.alpha() > 0) {
        m_backend.drawPoints(m_pointBatch.constData(), count,
            roundDotPen(m_resources.lineColor, 2.0 * m_resources.lineWidth + pointSize));
    }
    m_backend.drawPoints(m_pointBatch.constData(), count, roundDotPen(m_resources.pointColor, pointSize));
    m_pointBatch.clear();
    m_counters.pointBatchDrawNs += timer.nsecsElapsed();
}

void VectorDrawBatches::drawProviderPoints()
{
    drawDots();
}

void VectorDrawBatches::discard()
{
    m_backend.discardPolygonBatch();
    m_polygonBatchOpen = false;
    m_polygonBatchPartCount = 0;
    m_polygonBatchVertexCount = 0;
    m_lineFallback.clear();
    m_pointFallback.clear();
    m_polylineBatch.clear();
    m_polylineBatchVertexCount = 0;
    m_pointBatch.clear();
    m_dots.clear();
}

} // namespace Quillmere::Viewer::Rendering
