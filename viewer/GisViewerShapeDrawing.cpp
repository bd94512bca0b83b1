#include "core/common/Logger.h"
#include "core/coordinate_systems/CoordinateSystem.h"
#include "core/coordinate_systems/CoordinateTransformer.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"
#include "viewer/GisViewer.h"
#include "viewer/labeling/LabelCollectStats.h"
#include "viewer/labeling/LabelSettings.h"
#include "viewer/rendering/IRenderBackend.h"
#include "viewer/rendering/JobShapeScreens.h"
#include "viewer/rendering/PolygonRingOrientation.h"
#include "viewer/rendering/VectorDrawBatches.h"

#include <QMutex>
#include <QMutexLocker>
#include <QPen>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <memory>

namespace Quillmere::Viewer {

namespace {

using Core::Common::Logger;
using Core::Common::LogLevel;
using Core::CoordinateSystems::CoordinateTransformer;
using Core::Layers::GisLayer;
using Core::Layers::GisLayerStyle;
using Core::Shapes::GisExtent;
using Core::Shapes::GisShape;
using Core::Shapes::GisShapePart;
using Core::Shapes::GisShapePoint;
using Core::Shapes::GisShapePolygon;
using Core::Shapes::GisShapePolyline;
using Rendering::RenderContext;

// Screen-space tolerances (pixels): lines keep finer detail than polygon
// rings, whose fill hides what an outline would show.
constexpr double lineTolerance = 0.35;
constexpr double polygonTolerance = 0.75;

// One warning row for a layer some of whose points PROJ cannot bring into the
// map's system (beyond the domain of the map's projection, as the poles are
// in Web Mercator), which the drawing leaves out. Once per layer name and
// pair of systems for the process: every pass of every tile that meets them
// would write it again.
void reportDroppedPoints(
    const QString& layerName, const QString& source, const QString& target, std::size_t points)
{
    static QMutex mutex;
    static QSet<QString> reported;
    // A bound against a process that draws names without end.
    constexpr qsizetype maximumReported = 1024;
    const QString key = layerName + QLatin1Char('\n') + source + QLatin1Char('\n') + target;
    {
        const QMutexLocker lock(&mutex);
        if (reported.contains(key))
            return;
        if (reported.size() >= maximumReported)
            reported.clear();
        reported.insert(key);
    }
    Logger::writeEvent(QStringLiteral("viewer.render.projection"), QStringLiteral("points.dropped"),
        LogLevel::Warning, -1,
        { { QStringLiteral("layer"), layerName }, { QStringLiteral("source"), source },
            { QStringLiteral("target"), target }, { QStringLiteral("points"), QString::number(points) } });
}

// The screen parts of one polygon, sorted by what is left of each ring.
struct ScreenPolygon
{
    QList<QPolygonF> rings;
    QList<QPolygonF> lines;
    QList<QPointF> points;

    void add(const QPolygonF& screen)
    {
        if (screen.size() >= 3)
            rings.append(screen);
        else if (screen.size() == 2)
            lines.append(screen);
        else if (screen.size() == 1)
            points.append(screen.first());
    }

    // Rings first, oriented so that holes stay empty under the non-zero fill
    // of drawPolygons; rings that collapsed to a line or a point still show,
    // in the fill's colour when the collapsed pen's is invisible.
    void draw(
        Rendering::IRenderBackend& backend, const QColor& fill, const QPen& ringPen, const QPen& collapsedPen)
    {
        if (!rings.isEmpty()) {
            Rendering::orientPolygonRings(rings);
            backend.drawPolygons(rings, fill, ringPen);
        }
        if (lines.isEmpty() && points.isEmpty())
            return;
        const QPen pen = Rendering::VectorDrawBatches::collapsedRingPen(collapsedPen, fill);
        if (!lines.isEmpty())
            backend.drawPolylines(lines, pen);
        if (!points.isEmpty())
            backend.drawPoints(points.constData(), static_cast<int>(points.size()), pen);
    }
};

// Part k of a decoded geometry runs from its start to the next part's start.
// Starts are clamped to the point list, so a malformed record draws less
// instead of reading past its points.
QList<QPair<int, int>> partRanges(const FeatureSources::GisFeatureGeometry& geometry)
{
    const int count = static_cast<int>(geometry.points.size());
    QList<QPair<int, int>> ranges;
    const QList<int>& starts = geometry.partStarts;
    for (qsizetype k = 0; k < starts.size(); ++k) {
        const int begin = std::clamp(starts.at(k), 0, count);
        const int end = k + 1 < starts.size() ? std::clamp(starts.at(k + 1), begin, count) : count;
        ranges.append({ begin, end });
    }
    return ranges;
}

} // namespace

QColor GisViewer::polygonFillColor(const GisLayerStyle& style)
{
    QColor fill = parseColor(style.fillColor(), QColor(200, 214, 210));
    fill.setAlpha(std::clamp(style.fillOpacity(), 0, 255));
    return fill;
}

std::unique_ptr<GisViewer::CoordinateTransformer> GisViewer::passTransformer(
    const GisLayer& layer, const RenderContext& context) const
{
    if (!canTransform(&layer, context))
        return nullptr;
    try {
        auto transformer = std::make_unique<CoordinateTransformer>(*layer.coordinateSystem(), *context.crs);
        transformer->setFailureReport([layerName = layer.name(), source = layer.coordinateSystem()->name(),
                                          target = context.crs->name()](std::size_t points) {
            reportDroppedPoints(layerName, source, target, points);
        });
        return transformer;
    } catch (const std::exception&) {
        return nullptr;
    }
}

GisViewer::GisExtent GisViewer::shapeMapExtent(const GisShape& shape, const GisLayer* layer,
    const RenderContext& context, const CoordinateTransformer* transformer) const
{
    const GisExtent own = shape.extent();
    if (own.isEmpty() || !canTransform(layer, context))
        return own;
    GisExtent mapped;
    if (transformer != nullptr) {
        mapped = transformExtent(own, *transformer, 4);
    } else {
        for (const GisShapePoint& corner :
            { GisShapePoint(own.xMin(), own.yMin()), GisShapePoint(own.xMin(), own.yMax()),
                GisShapePoint(own.xMax(), own.yMin()), GisShapePoint(own.xMax(), own.yMax()) }) {
            const GisShapePoint projected = projectPoint(corner, layer, context, nullptr);
            if (!projected.isEmpty())
                mapped = mapped.expand(projected.extent());
        }
    }
    return mapped.isEmpty() ? own : mapped;
}

bool GisViewer::drawShapeIfVisible(Rendering::IRenderBackend& backend, const GisShape& shape,
    const GisLayerStyle& style, const GisLayer* layer, const RenderContext& context,
    const CoordinateTransformer* transformer, bool strokeOutline) const
{
    if (!shapeMapExtent(shape, layer, context, transformer).intersects(context.queryExtent))
        return false;
    if (const auto* point = dynamic_cast<const GisShapePoint*>(&shape))
        drawPoint(backend, *point, style, layer, context, transformer);
    else if (const auto* polyline = dynamic_cast<const GisShapePolyline*>(&shape))
        drawPolyline(backend, *polyline, style, layer, context, transformer);
    else if (const auto* polygon = dynamic_cast<const GisShapePolygon*>(&shape))
        drawPolygon(backend, *polygon, style, layer, context, transformer, strokeOutline);
    return true;
}

bool GisViewer::drawShape(Rendering::IRenderBackend& backend, const GisShape& shape,
    const GisLayerStyle& style, const GisLayer* layer, const RenderContext& context,
    const CoordinateTransformer* transformer, bool strokeOutline) const
{
    return drawShapeIfVisible(backend, shape, style, layer, context, transformer, strokeOutline);
}

void GisViewer::drawShape(Rendering::IRenderBackend& backend, const ShapeEntry& entry) const
{
    if (entry.shape == nullptr || !entry.shape->extent().intersects(viewExtent()))
        return;
    const RenderContext context = createRenderContext(renderGeneration.load());
    drawShape(backend, *entry.shape, entry.style, nullptr, context, nullptr, true);
}

void GisViewer::renderShapeOverlayPass(Rendering::IRenderBackend& backend, const RenderContext& context) const
{
    for (const ShapeEntry& entry : context.shapes) {
        if (isRenderCancelled(context))
            return;
        if (entry.shape == nullptr || !entry.shape->extent().intersects(context.queryExtent))
            continue;
        const auto* polyline = dynamic_cast<const GisShapePolyline*>(entry.shape);
        const auto* polygon = dynamic_cast<const GisShapePolygon*>(entry.shape);
        if (!context.shapeScreens || (polyline == nullptr && polygon == nullptr)) {
            drawShape(backend, *entry.shape, entry.style, nullptr, context, nullptr, true);
            continue;
        }
        // The job's tiles share the view: the shape's screen parts are made
        // once for all of them.
        const QList<QPolygonF>& parts = context.shapeScreens->parts(
            entry.shape, [&] { return shapeScreenParts(*entry.shape, nullptr, context, nullptr); });
        if (polyline != nullptr)
            drawScreenLines(backend, parts, entry.style);
        else
            drawScreenRings(backend, parts, entry.style, true);
    }
}

void GisViewer::drawPoint(Rendering::IRenderBackend& backend, const GisShapePoint& point,
    const GisLayerStyle& style, const GisLayer* layer, const RenderContext& context,
    const CoordinateTransformer* transformer) const
{
    // With the pass's transformer, a point it rejects is left out rather
    // than drawn at its own coordinates, which mean nothing in the map's
    // system (as projectPoint would fall back to).
    if (transformer != nullptr && layer != nullptr && layer->coordinateSystem() != nullptr && context.crs
        && layer->coordinateSystem() != context.crs.get()) {
        try {
            drawPointMarker(backend, worldToScreen(transformer->transform(point), context), style);
        } catch (const std::exception&) {
            // Left out; the transformer counts it for the pass's report.
        }
        return;
    }
    drawPointMarker(backend, worldToScreen(projectPoint(point, layer, context, transformer), context), style);
}

void GisViewer::drawPointMarker(Rendering::IRenderBackend& backend, const QPointF& centre, const GisLayerStyle& style)
{
    if (!std::isfinite(centre.x()) || !std::isfinite(centre.y()))
        return;
    // Even the smallest marker stays one pixel wide.
    const double diameter = style.pointSize() > 1.0f ? style.pointSize() : 1.0;
    const QRectF box(centre.x() - diameter / 2.0, centre.y() - diameter / 2.0, diameter, diameter);
    QPen outline(GisViewer::parseColor(style.lineColor(), QColor(111, 131, 128)));
    outline.setWidthF(style.lineWidth() > 0.0f ? style.lineWidth() : 0.0);
    outline.setCosmetic(true);
    outline.setJoinStyle(Qt::RoundJoin);
    outline.setCapStyle(Qt::RoundCap);
    backend.drawEllipse(box, GisViewer::parseColor(style.pointColor(), QColor(47, 128, 194)), outline);
}

void GisViewer::drawPolyline(Rendering::IRenderBackend& backend, const GisShapePolyline& polyline,
    const GisLayerStyle& style, const GisLayer* layer, const RenderContext& context,
    const CoordinateTransformer* transformer) const
{
    drawScreenLines(backend, shapeScreenParts(polyline, layer, context, transformer), style);
}

void GisViewer::drawPolygon(Rendering::IRenderBackend& backend, const GisShapePolygon& polygon,
    const GisLayerStyle& style, const GisLayer* layer, const RenderContext& context,
    const CoordinateTransformer* transformer, bool strokeOutline) const
{
    drawScreenRings(backend, shapeScreenParts(polygon, layer, context, transformer), style, strokeOutline);
}

QList<QPolygonF> GisViewer::shapeScreenParts(const GisShape& shape, const GisLayer* layer,
    const RenderContext& context, const CoordinateTransformer* transformer) const
{
    QList<QPolygonF> parts;
    if (const auto* polyline = dynamic_cast<const GisShapePolyline*>(&shape)) {
        for (const GisShapePart& part : polyline->parts()) {
            if (part.size() < 2)
                continue;
            QPolygonF screen
                = buildSimplifiedScreenPart(part, layer, context, transformer, lineTolerance, false);
            if (screen.size() >= 2)
                parts.append(std::move(screen));
        }
    } else if (const auto* polygon = dynamic_cast<const GisShapePolygon*>(&shape)) {
        for (const GisShapePart& ring : polygon->parts()) {
            if (ring.size() >= 3)
                parts.append(
                    buildSimplifiedScreenPart(ring, layer, context, transformer, polygonTolerance, true));
        }
    }
    return parts;
}

void GisViewer::drawScreenLines(
    Rendering::IRenderBackend& backend, const QList<QPolygonF>& lines, const GisLayerStyle& style)
{
    if (!lines.isEmpty())
        backend.drawPolylines(lines, makeLinePen(style));
}

void GisViewer::drawScreenRings(Rendering::IRenderBackend& backend, const QList<QPolygonF>& rings,
    const GisLayerStyle& style, bool strokeOutline)
{
    const QColor fill = polygonFillColor(style);
    const QPen linePen = makeLinePen(style);
    ScreenPolygon screen;
    for (const QPolygonF& ring : rings)
        screen.add(ring);
    // Without an outline a ring that collapsed would vanish entirely; it is
    // drawn in the fill colour instead.
    if (strokeOutline)
        screen.draw(backend, fill, linePen, linePen);
    else
        screen.draw(backend, fill, QPen(Qt::NoPen), QPen(fill));
}

void GisViewer::drawFeatureGeometry(Rendering::IRenderBackend& backend,
    const FeatureSources::GisFeatureGeometry& geometry, const GisLayerStyle& style, const GisLayer* layer,
    const RenderContext& context, const CoordinateTransformer* transformer) const
{
    const int pointCount = static_cast<int>(geometry.points.size());
    switch (geometry.shapeType) {
    case 1:
    case 8:
        for (const GisShapePoint& point : geometry.points)
            drawPoint(backend, point, style, layer, context, transformer);
        return;
    case 3:
    case 13: {
        // A line without part starts is one part.
        const QList<QPair<int, int>> parts = geometry.partStarts.isEmpty()
            ? QList<QPair<int, int>> { { 0, pointCount } }
            : partRanges(geometry);
        QList<QPolygonF> lines;
        for (const auto& [begin, end] : parts) {
            const QPolygonF screen = buildFeatureScreenPart(
                geometry.points, begin, end, layer, context, transformer, 0.0, false, -1.0);
            if (screen.size() >= 2)
                lines.append(screen);
        }
        if (!lines.isEmpty())
            backend.drawPolylines(lines, makeLinePen(style));
        return;
    }
    case 5:
    case 15: {
        // Without part starts there is no ring to fill.
        const QPen linePen = makeLinePen(style);
        ScreenPolygon screen;
        for (const auto& [begin, end] : partRanges(geometry))
            screen.add(buildFeatureScreenPart(
                geometry.points, begin, end, layer, context, transformer, 0.0, true, -1.0));
        screen.draw(backend, polygonFillColor(style), linePen, linePen);
        return;
    }
    default:
        return;
    }
}

bool GisViewer::drawInMemoryVectorLayerShapes(Rendering::IRenderBackend& backend, const GisLayerVector& layer,
    const RenderContext& context, Labeling::LabelEngine* labelEngine) const
{
    const GisExtent query = layerViewportQueryExtent(&layer, context);
    if (query.isEmpty())
        return false;
    // query() may build the layer's index on first use; nothing a reader of
    // the shapes can observe changes.
    auto& shapeLayer = const_cast<GisLayerVector&>(layer);
    const QList<GisShape*> shapes = shapeLayer.query(query);
    if (shapes.isEmpty())
        return false;
    const std::unique_ptr<CoordinateTransformer> transformer = passTransformer(layer, context);

    // Labels follow the layer's own style, as the file's features do. The
    // entry is read for its layer alone: the shapes' labels come from their
    // own attributes, never from the layer's source.
    const LayerEntry labelEntry { &shapeLayer, nullptr };
    Labeling::LabelSettings labelSettings;
    bool labelsActive = false;
    if (labelEngine != nullptr) {
        labelSettings = labelSettingsFromStyle(layer.style());
        labelsActive = labelSettings.enabled() && labelSettings.isVisibleAtScale(context.scale);
    }
    Labeling::LabelCollectStats labelStats;
    if (labelsActive) {
        labelStats.limit
            = labelCollectionLimitForQuery(context.size, static_cast<int>(shapes.size()), labelSettings);
        labelStats.obstacleLimit = labelObstacleLimit(context.size);
    }

    int drawn = 0;
    int offset = -1;
    for (const GisShape* shape : shapes) {
        ++offset;
        if (shape == nullptr)
            continue;
        const GisLayerStyle style = symbolStyleForFeature(layer, *shape, context);
        if (!drawShapeIfVisible(backend, *shape, style, &layer, context, transformer.get(), true))
            continue;
        ++drawn;
        if (!labelsActive)
            continue;
        if (!GisViewer::labelOffsetCollected(offset, labelStats.limit, static_cast<int>(shapes.size())))
            labelStats.limitRejected += 1;
        else
            collectShapeLabelCandidate(
                *labelEngine, labelEntry, *shape, context, transformer.get(), labelSettings, labelStats);
    }
    return drawn > 0;
}

} // namespace Quillmere::Viewer
