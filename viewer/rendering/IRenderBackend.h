#pragma once

#include "viewer/QuillmereViewerExport.h"
#include "viewer/rendering/PolygonBatchStats.h"
#include "viewer/rendering/RenderBackendCapabilities.h"
#include "viewer/rendering/RenderBackendKind.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QPen>
#include <QPointF>
#include <QPolygonF>
#include <QRect>
#include <QRectF>
#include <QString>

class QPainter;

namespace Quillmere::Viewer::Rendering {

// The drawing surface every painter of the map draws through, whichever
// engine fills the pixels. Coordinates are device pixels of the current target
// (after any translate). A backend belongs to one thread at a time; nothing in
// it is locked. Backends of other libraries derive from it, so the order of
// the virtual operations is binding.
//
// Polygon batches: beginPolygonBatch(fill, pen), any number of
// addPolygonBatchPart(ring), then endPolygonBatch() to draw, followed by
// lastPolygonBatchStats(); discardPolygonBatch() abandons the batch. A new
// beginPolygonBatch closes an open batch first. Callers hand each polygon over
// as oriented by orientPolygonRings: its shell (clockwise on screen) followed
// by the holes it encloses (the other way), and never split a polygon's rings
// over two batches. A backend fills each polygon with the non-zero rule, so
// holes stay empty while the polygons of a batch still cover each other.
class QUILLMERE_VIEWER_EXPORT IRenderBackend
{
public:
    virtual ~IRenderBackend();

    virtual RenderBackendKind kind() const = 0;
    virtual RenderBackendCapabilities capabilities() const = 0;
    // Starts drawing onto the image; false when that cannot start.
    virtual bool begin(QImage& target) = 0;
    // Finishes drawing and flushes.
    virtual void end() = 0;
    // Abandons drawing: discards an open batch, then ends.
    virtual void cancel();
    virtual void save() = 0;
    virtual void restore() = 0;
    virtual void setAntialiasing(bool on) = 0;
    virtual void setSmoothImageTransform(bool on) = 0;
    virtual void translate(double dx, double dy) = 0;
    virtual void setClipRect(const QRect& rect) = 0;
    virtual void fillRect(const QRect& rect, const QColor& color) = 0;
    virtual void drawImage(const QRectF& target, const QImage& image) = 0;
    // Draws the part of the image inside source (cropped to the image) into
    // target; nothing when the crop is empty.
    virtual void drawImage(const QRectF& target, const QImage& image, const QRectF& source);
    virtual void drawPoints(const QPointF* points, int count, const QPen& pen) = 0;
    virtual void drawEllipse(const QRectF& rect, const QColor& fill, const QPen& pen) = 0;
    virtual void drawRect(const QRectF& rect, const QColor& fill, const QPen& pen) = 0;
    virtual void drawPolylines(const QList<QPolygonF>& polylines, const QPen& pen);
    virtual void drawPolyline(const QPolygonF& polyline, const QPen& pen) = 0;
    virtual void beginPolygonBatch(const QColor& fill, const QPen& pen);
    virtual void addPolygonBatchPart(const QPolygonF& ring);
    virtual void endPolygonBatch();
    virtual void discardPolygonBatch();
    // The rings of one polygon, filled together with the non-zero rule, so
    // oppositely oriented holes stay empty.
    virtual void drawPolygons(const QList<QPolygonF>& rings, const QColor& fill, const QPen& pen);
    // One ring, filled with the odd-even rule.
    virtual void drawPolygon(const QPolygonF& ring, const QColor& fill, const QPen& pen) = 0;
    virtual void drawLine(const QPointF& a, const QPointF& b, const QPen& pen) = 0;
    virtual void drawPoint(const QPointF& point, const QPen& pen) = 0;
    // The text centred in the box, turned by rotationDegrees about the box
    // centre, with an optional halo stroked 2 × haloWidth wide beneath it.
    virtual void drawText(const QRectF& box, const QString& text, const QFont& font, const QColor& color,
        bool halo, const QColor& haloColor, double haloWidth, double rotationDegrees)
        = 0;
    // False when the backend cannot draw text along a path; the caller then
    // falls back to drawText.
    virtual bool drawTextOnPath(const QPolygonF& path, const QString& text, const QFont& font,
        const QColor& color, bool halo, const QColor& haloColor, double haloWidth);
    virtual PolygonBatchStats lastPolygonBatchStats() const;
    // The painter underneath, for drawing that needs one; may be null.
    virtual QPainter* qtPainterBridge() = 0;
};

} // namespace Quillmere::Viewer::Rendering
