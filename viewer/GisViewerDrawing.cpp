#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"
#include "viewer/GisViewer.h"
#include "viewer/rendering/IRenderBackend.h"

#include <QPen>

#include <algorithm>

namespace Quillmere::Viewer {

using Core::Shapes::GisShapePart;
using Core::Shapes::GisShapePolygon;
using Core::Shapes::GisShapePolyline;

namespace {

// Colours are stored as text in styles; a text that is no colour falls back
// to the style's built-in colour rather than to black.
QColor parseStyleColor(const QString& text, const QColor& fallback)
{
    QColor color;
    color.setNamedColor(text);
    return color.isValid() ? color : fallback;
}

// Lines are at least one device pixel wide whatever the view's scale, so thin
// styles stay visible.
QPen linePen(const Core::Layers::GisLayerStyle& style)
{
    QPen pen(parseStyleColor(style.lineColor(), QColor(111, 131, 128)));
    pen.setWidthF(std::max(1.0, double(style.lineWidth())));
    pen.setCosmetic(true);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

QColor polygonFillColor(const Core::Layers::GisLayerStyle& style)
{
    QColor fill = parseStyleColor(style.fillColor(), QColor(200, 214, 210));
    fill.setAlpha(std::clamp(style.fillOpacity(), 0, 255));
    return fill;
}

// A dot of one device pixel for a ring or line that collapsed to one point.
void drawCollapsedPoint(Rendering::IRenderBackend& backend, const QPointF& point, const QColor& color)
{
    backend.drawEllipse(QRectF(point.x() - 0.5, point.y() - 0.5, 1.0, 1.0), color, QPen(Qt::NoPen));
}

} // namespace

bool GisViewer::isRenderCancelled(const RenderContext& context) const
{
    // A context newer than the viewer (made before a generation was rolled
    // back, which never happens) counts as cancelled too: only an exact match
    // is current.
    return context.generation != renderGeneration.load();
}

GisViewer::RenderContext GisViewer::createRenderContext(int generation) const
{
    RenderContext context;
    context.extent = viewExtent();
    context.queryExtent = context.extent;
    context.size = QSize(width(), height());
    context.target = QRect(QPoint(0, 0), QPoint(width() - 1, height() - 1));
    context.scale = scale();
    context.horizontalPadding = horizontalPadding();
    context.verticalPadding = verticalPadding();
    context.crs = viewCoordinateSystem;
    context.layers = layers;
    context.shapes = shapes;
    context.generation = generation;
    context.externalResourcesComplete = std::make_shared<std::atomic<bool>>(true);
    context.backendPreference = backendPreference;
    context.useHardware = hardwareRequested
        && (backendPreference == RenderBackendPreference::Auto
            || backendPreference == RenderBackendPreference::SkiaGpu);

    // GML layers are drawn through the painter backend only: the first visible
    // one decides for the whole render.
    for (const LayerEntry& entry : context.layers) {
        const auto* vector = dynamic_cast<const GisLayerVector*>(entry.layer);
        if (!vector || !vector->isVisibleAtScale(context.scale)
            || !vector->path().endsWith(QLatin1String(".gml"), Qt::CaseInsensitive))
            continue;
        if (context.backendPreference != RenderBackendPreference::QtPainter) {
            context.useHardware = false;
            context.backendPreference = RenderBackendPreference::QtPainter;
        }
        break;
    }
    return context;
}

void GisViewer::drawShape(Rendering::IRenderBackend& backend, const GisShape& shape,
    const GisLayerStyle& style, const GisLayer* layer, const RenderContext& context,
    const CoordinateTransformer* transformer, bool drawOutline) const
{
    // Cull in map coordinates: the shape's own extent, projected from the
    // layer's system when the layer has another one.
    GisExtent mapExtent = shape.extent();
    if (!mapExtent.isEmpty() && canTransform(layer, context)) {
        GisExtent projected;
        if (transformer) {
            projected = transformExtent(mapExtent, *transformer, 4);
        } else {
            const GisShapePoint corners[]
                = { { mapExtent.xMin(), mapExtent.yMin() }, { mapExtent.xMin(), mapExtent.yMax() },
                      { mapExtent.xMax(), mapExtent.yMin() }, { mapExtent.xMax(), mapExtent.yMax() } };
            for (const GisShapePoint& corner : corners) {
                const GisShapePoint point = projectPoint(corner, layer, context, nullptr);
                if (!point.isEmpty())
                    projected = projected.expand(GisExtent(point.x(), point.y(), point.x(), point.y()));
            }
        }
        if (!projected.isEmpty())
            mapExtent = projected;
    }
    if (!mapExtent.intersects(context.queryExtent))
        return;

    const auto toScreen = [&](const GisShapePoint& point) {
        return worldToScreen(projectPoint(point, layer, context, transformer), context);
    };
    // Consecutive vertices that land on the same screen position add nothing.
    const auto screenPart = [&](const GisShapePart& part) {
        QPolygonF screen;
        screen.reserve(part.size());
        for (const GisShapePoint& point : part) {
            const QPointF position = toScreen(point);
            if (screen.isEmpty() || screen.constLast() != position)
                screen.append(position);
        }
        return screen;
    };

    if (const auto* point = dynamic_cast<const GisShapePoint*>(&shape)) {
        const double diameter = style.pointSize() > 1.0f ? double(style.pointSize()) : 1.0;
        const QPointF centre = toScreen(*point);
        QPen outline(parseStyleColor(style.lineColor(), QColor(111, 131, 128)));
        outline.setWidthF(style.lineWidth() > 0.0f ? double(style.lineWidth()) : 0.0);
        outline.setCosmetic(true);
        outline.setJoinStyle(Qt::RoundJoin);
        outline.setCapStyle(Qt::RoundCap);
        backend.drawEllipse(
            QRectF(centre.x() - diameter / 2.0, centre.y() - diameter / 2.0, diameter, diameter),
            parseStyleColor(style.pointColor(), QColor(47, 128, 194)), outline);
        return;
    }

    if (const auto* polyline = dynamic_cast<const GisShapePolyline*>(&shape)) {
        const QPen pen = linePen(style);
        for (const GisShapePart& part : polyline->parts()) {
            if (part.size() < 2)
                continue;
            const QPolygonF screen = screenPart(part);
            if (screen.size() >= 2)
                backend.drawPolyline(screen, pen);
        }
        return;
    }

    if (const auto* polygon = dynamic_cast<const GisShapePolygon*>(&shape)) {
        const QColor fill = polygonFillColor(style);
        const QPen outlinePen = linePen(style);
        const QPen ringPen = drawOutline ? outlinePen : QPen(Qt::NoPen);
        // Without an outline, a ring that collapsed to a line still shows, in
        // the fill colour.
        const QPen collapsedPen = drawOutline ? outlinePen : QPen(fill);
        // Each ring, holes included, is filled by itself. Rings go first, so
        // that collapsed rings drawn as lines and dots stay on top.
        QList<QPolygonF> rings;
        QList<QPolygonF> lines;
        QList<QPointF> dots;
        for (const GisShapePart& ring : polygon->parts()) {
            if (ring.size() < 3)
                continue;
            const QPolygonF screen = screenPart(ring);
            if (screen.size() >= 3)
                rings.append(screen);
            else if (screen.size() == 2)
                lines.append(screen);
            else if (screen.size() == 1)
                dots.append(screen.constFirst());
        }
        for (const QPolygonF& ring : rings)
            backend.drawPolygon(ring, fill, ringPen);
        for (const QPolygonF& line : lines)
            backend.drawPolyline(line, collapsedPen);
        for (const QPointF& dot : dots)
            drawCollapsedPoint(backend, dot, collapsedPen.color());
    }
}

} // namespace Quillmere::Viewer
