#pragma once

#include "viewer/rendering/IRenderBackend.h"

#include <QBrush>
#include <QColor>

#include <array>
#include <memory>

namespace Quillmere::Viewer::Rendering {

// The backend that always works: Qt's QPainter, either on an image it opens
// itself with begin() or on an active painter a caller lends it. A lent
// painter stays the caller's: it is never ended or deleted here. Every
// drawing operation is a silent no-op without a painter or for degenerate
// input, and leaves no pen, brush or transform behind.
class QUILLMERE_VIEWER_EXPORT QtPainterRenderBackend : public IRenderBackend
{
public:
    QtPainterRenderBackend();
    explicit QtPainterRenderBackend(QPainter& painter);
    ~QtPainterRenderBackend() override;

    QtPainterRenderBackend(const QtPainterRenderBackend&) = delete;
    QtPainterRenderBackend& operator=(const QtPainterRenderBackend&) = delete;

    RenderBackendKind kind() const override;
    RenderBackendCapabilities capabilities() const override;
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
    void drawPolylines(const QList<QPolygonF>& polylines, const QPen& pen) override;
    void drawPolyline(const QPolygonF& polyline, const QPen& pen) override;
    void beginPolygonBatch(const QColor& fill, const QPen& pen) override;
    void addPolygonBatchPart(const QPolygonF& ring) override;
    void endPolygonBatch() override;
    void discardPolygonBatch() override;
    void drawPolygons(const QList<QPolygonF>& rings, const QColor& fill, const QPen& pen) override;
    void drawPolygon(const QPolygonF& ring, const QColor& fill, const QPen& pen) override;
    void drawLine(const QPointF& a, const QPointF& b, const QPen& pen) override;
    void drawPoint(const QPointF& point, const QPen& pen) override;
    void drawText(const QRectF& box, const QString& text, const QFont& font, const QColor& color, bool halo,
        const QColor& haloColor, double haloWidth, double rotationDegrees) override;
    QPainter* qtPainterBridge() override;

    // The lent painter when there is one, else the painter begin() opened;
    // null when neither is there. Returned as it stands, nothing drawn
    // first: outside a polygon batch it is in the state its callers left it;
    // while a batch is open it holds the batch's pen and brush over the
    // state from before the batch (saved on its stack, restored when the
    // batch ends or is discarded), and the batch's last polygon is not drawn
    // yet. To draw on it, ask qtPainterBridge(), which draws that polygon
    // first.
    QPainter* painter() const;

private:
    std::unique_ptr<QPainter> ownedPainter;
    QPainter* externalPainter = nullptr;
    QColor batchColor;
    QPen batchPen;
    // A batch is open and the painter's state from before it is saved (a
    // batch begun while another is open keeps that saved state).
    bool batchOpen = false;
    // The polygon of the open batch being collected: a shell and the holes
    // that follow it, drawn when the next shell comes, when the batch ends
    // or before anything else is drawn.
    QList<QPolygonF> batchPolygon;
    // Solid brushes of the fills batches began with lately, by a hash of
    // the colour: a layer of a few classes changes its fill at nearly every
    // polygon, and each new brush would allocate its data (and drop it
    // again) for a fill the painter had a moment before.
    struct FillBrush
    {
        QColor color;
        QBrush brush;
    };
    std::array<FillBrush, 64> fillBrushes;
    const QBrush& fillBrush(const QColor& fill);
    // The pen set on the painter for batches: a copy of the caller's pen
    // (painterPenSource) whose data, and a solid pen's brush, are this
    // backend's own. A renderer's pens are shared by every drawing thread,
    // and the painter takes and drops references to its pen and the pen's
    // brush at each change of fill (QPainter::setBrush copies the pen's
    // brush) and at each save and restore: on a shared pen, every thread
    // would count on the same memory.
    QPen painterPen;
    QPen painterPenSource;
    const QPen& batchPainterPen(const QPen& pen);

    void drawBatchPolygon();
    // Restores the state saved for an open batch; the batch is closed.
    void closeBatch();
    // The painter, with what the open batch holds drawn first.
    QPainter* drawingPainter();
    QPainter* activePainter() const;
};

} // namespace Quillmere::Viewer::Rendering
