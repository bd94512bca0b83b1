#include "core/coordinate_systems/CoordinateTransformer.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"
#include "viewer/GisViewer.h"
#include "viewer/GisViewerEditGeometry.h"
#include "viewer/rendering/QtPainterRenderBackend.h"

#include <QPainter>
#include <QPen>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

namespace Quillmere::Viewer {

using Core::CoordinateSystems::CoordinateTransformer;
using Core::Shapes::GisShape;
using Core::Shapes::GisShapePart;
using Core::Shapes::GisShapePoint;
using Core::Shapes::GisShapePolygon;
using Core::Shapes::GisShapePolyline;

namespace {

const QColor sketchLineColor(35, 110, 230, 230);
const QColor sketchVertexFill(35, 110, 230, 255);
const QColor snapMarkerColor(245, 170, 40, 240);
const QColor handleOutline(37, 50, 56, 255);
const QColor activeHandleFill(245, 158, 11, 255);
constexpr double sketchVertexRadius = 4.0;
constexpr double snapCircleRadius = 7.0;
// The ticks run from this far from the centre out to the circle's outside.
constexpr double snapTickInner = 3.0;
constexpr double snapTickOuter = 10.0;
constexpr double handleRadius = 4.5;
constexpr double activeHandleRadius = 5.5;
constexpr double handlePenWidth = 1.2;
// The moved features stand out from the selection they were taken from.
constexpr int movePreviewFillOpacity = 56;
constexpr float movePreviewSmallestLineWidth = 2.0f;
constexpr float movePreviewSmallestPointSize = 10.0f;
constexpr float movePreviewPointGrowth = 4.0f;
// A rubber-band end this close to the last vertex adds no segment; a drag
// shorter than this shows no preview.
constexpr double sameSketchPoint = 1e-9;
constexpr double zeroMove = 1e-12;

QRectF circleBox(const QPointF& centre, double radius)
{
    return QRectF(centre.x() - radius, centre.y() - radius, 2.0 * radius, 2.0 * radius);
}

bool isDrawable(const QPointF& point)
{
    return std::isfinite(point.x()) && std::isfinite(point.y());
}

// A copy of a point, polyline or polygon with every stored vertex mapped;
// null for other kinds or a vertex that maps to no point.
std::unique_ptr<GisShape> mappedShape(
    const GisShape& shape, const std::function<GisShapePoint(const GisShapePoint&)>& map)
{
    return EditGeometry::mappedShapeCopy(shape, [&map](GisShapePoint& point) {
        const GisShapePoint mapped = map(point);
        if (mapped.isEmpty())
            return false;
        point.setX(mapped.x());
        point.setY(mapped.y());
        return true;
    });
}

} // namespace

void GisViewer::drawEditSketchOverlay(QPainter& painter) const
{
    if (editSketchPoints.isEmpty() && !editSnapPreviewVisible)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);

    QPolygonF line;
    line.reserve(editSketchPoints.size() + 1);
    for (const GisShapePoint& vertex : editSketchPoints)
        line.append(worldToScreen(vertex));
    const qsizetype vertexCount = line.size();
    if (editSketchCursorValid && !editSketchPoints.isEmpty()) {
        const GisShapePoint& last = editSketchPoints.constLast();
        if (std::abs(editSketchCursorPoint.x() - last.x()) >= sameSketchPoint
            || std::abs(editSketchCursorPoint.y() - last.y()) >= sameSketchPoint)
            line.append(worldToScreen(editSketchCursorPoint));
    }

    // Open also for a polygon: the ring closes only when it is added.
    if (line.size() >= 2) {
        painter.setPen(QPen(sketchLineColor, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPolyline(line);
    }
    painter.setPen(QPen(QColor(255, 255, 255, 255), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(sketchVertexFill);
    for (qsizetype i = 0; i < vertexCount; ++i)
        painter.drawEllipse(circleBox(line.at(i), sketchVertexRadius));

    painter.restore();
    drawEditSnapOverlay(painter);
}

void GisViewer::drawEditSnapOverlay(QPainter& painter) const
{
    if (!editSnapPreviewVisible)
        return;
    const QPointF c = worldToScreen(editSnapPreviewPoint);
    if (!isDrawable(c))
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(snapMarkerColor, 2.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(circleBox(c, snapCircleRadius));
    painter.drawLine(QPointF(c.x() - snapTickOuter, c.y()), QPointF(c.x() - snapTickInner, c.y()));
    painter.drawLine(QPointF(c.x() + snapTickInner, c.y()), QPointF(c.x() + snapTickOuter, c.y()));
    painter.drawLine(QPointF(c.x(), c.y() - snapTickOuter), QPointF(c.x(), c.y() - snapTickInner));
    painter.drawLine(QPointF(c.x(), c.y() + snapTickInner), QPointF(c.x(), c.y() + snapTickOuter));
    painter.restore();
}

const GisShape* GisViewer::editOverlayShape(const FeatureHitTestResult& hit) const
{
    // The hit's own layer, found again in the list: its index may name
    // another layer since a layer was added or moved.
    if (!hit.isValid() || editingLayerIndexOfHit(hit) < 0)
        return nullptr;
    if (hit.ownedShape && hit.ownedShape.get() == hit.shape)
        return hit.shape;
    // A shape of the layer is drawn only while the layer still holds it; an
    // undo may have dropped it since the hit was taken.
    return hit.layer->getShape(hit.featureId) == hit.shape ? hit.shape : nullptr;
}

void GisViewer::drawEditMoveOverlay(QPainter& painter, const RenderContext& context) const
{
    if (!moveDragActive || moveDragFeatures.isEmpty())
        return;
    const double dx = moveDragCurrentWorld.x() - moveDragStartWorld.x();
    const double dy = moveDragCurrentWorld.y() - moveDragStartWorld.y();
    if (!(std::abs(dx) >= zeroMove || std::abs(dy) >= zeroMove))
        return;

    painter.save();
    {
        Rendering::QtPainterRenderBackend backend(painter);
        for (const FeatureHitTestResult& hit : moveDragFeatures) {
            const GisShape* shape = editOverlayShape(hit);
            if (!shape)
                continue;
            // The move translates each vertex in the view, whatever the
            // layer's system; the preview is the shape as it will land,
            // drawn in view coordinates.
            const std::unique_ptr<CoordinateTransformer> transformer = passTransformer(*hit.layer, context);
            const std::unique_ptr<GisShape> moved
                = mappedShape(*shape, [&](const GisShapePoint& point) -> GisShapePoint {
                      const GisShapePoint view = projectPoint(point, hit.layer, context, transformer.get());
                      if (view.isEmpty())
                          return GisShapePoint();
                      return GisShapePoint(view.x() + dx, view.y() + dy);
                  });
            if (!moved)
                continue;
            GisLayerStyle style = hit.layer->style();
            const QString highlight = style.selectedLineColor();
            style.setFillColor(highlight);
            style.setLineColor(highlight);
            style.setPointColor(highlight);
            style.setFillOpacity(movePreviewFillOpacity);
            style.setLineWidth(std::max(movePreviewSmallestLineWidth, style.selectedLineWidth()));
            style.setPointSize(
                std::max(movePreviewSmallestPointSize, style.pointSize() + movePreviewPointGrowth));
            drawShape(backend, *moved, style, nullptr, context, nullptr, true);
        }
    }
    painter.restore();
}

void GisViewer::drawVertexEditOverlay(QPainter& painter, const RenderContext& context) const
{
    if ((currentTool != GisViewerTool::VertexEdit && !vertexDragActive) || selection.isEmpty())
        return;

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QPen normalPen(QBrush(handleOutline), handlePenWidth, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    const QPen activePen(
        QBrush(QColor(255, 255, 255, 255)), handlePenWidth, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);

    for (const FeatureHitTestResult& hit : selection) {
        const GisShape* shape = editOverlayShape(hit);
        if (!shape)
            continue;
        // While a vertex is dragged its feature shows the shape it will get:
        // the one it has until the pointer is past the drag distance.
        const bool dragged = vertexDragActive && sameFeatureHit(vertexDragHit, hit);
        std::unique_ptr<GisShape> moved;
        if (dragged && vertexDragPastThreshold)
            moved = shapeWithMovedVertex(*shape, vertexDragPart, vertexDragVertex, vertexDragPoint);
        const GisShape& drawn = moved ? *moved : *shape;

        int activePart = -1;
        int activeVertex = -1;
        if (dragged) {
            activePart = vertexDragPart;
            activeVertex = vertexDragVertex;
        } else if (!vertexDragActive && sameFeatureHit(activeEditVertexHit, hit)) {
            activePart = activeEditVertexPart;
            activeVertex = activeEditVertexIndex;
        }

        const std::unique_ptr<CoordinateTransformer> transformer = passTransformer(*hit.layer, context);
        const auto handle = [&](const GisShapePoint& vertex, int part, int index) {
            const GisShapePoint view = projectPoint(vertex, hit.layer, context, transformer.get());
            if (view.isEmpty())
                return;
            const QPointF centre = worldToScreen(view, context);
            if (!isDrawable(centre))
                return;
            const bool active = part == activePart && index == activeVertex;
            painter.setPen(active ? activePen : normalPen);
            painter.setBrush(active ? activeHandleFill : QColor(255, 255, 255, 255));
            painter.drawEllipse(circleBox(centre, active ? activeHandleRadius : handleRadius));
        };

        if (const auto* point = dynamic_cast<const GisShapePoint*>(&drawn)) {
            handle(*point, 0, 0);
        } else if (const auto* polyline = dynamic_cast<const GisShapePolyline*>(&drawn)) {
            const QList<GisShapePart>& parts = polyline->parts();
            for (int p = 0; p < parts.size(); ++p)
                for (int v = 0; v < parts.at(p).size(); ++v)
                    handle(parts.at(p).at(v), p, v);
        } else if (const auto* polygon = dynamic_cast<const GisShapePolygon*>(&drawn)) {
            // A closed ring's closing point is vertex 0 again and gets no
            // handle of its own.
            const QList<GisShapePart>& rings = polygon->parts();
            for (int p = 0; p < rings.size(); ++p) {
                const int editable = editableVertexCount(drawn, p);
                for (int v = 0; v < editable; ++v)
                    handle(rings.at(p).at(v), p, v);
            }
        }
    }
    painter.restore();
}

} // namespace Quillmere::Viewer
