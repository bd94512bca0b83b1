#include "core/coordinate_systems/CoordinateTransformer.h"
#include "core/layers/GisLayerRaster.h"
#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"
#include "viewer/GisViewer.h"
#include "viewer/labeling/LabelCollectStats.h"
#include "viewer/labeling/LabelEngine.h"
#include "viewer/labeling/LabelSettings.h"
#include "viewer/rendering/IRenderBackend.h"
#include "viewer/rendering/RenderMetrics.h"
#include "viewer/rendering/VectorDrawBatches.h"

#include <QElapsedTimer>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>

namespace Quillmere::Viewer {

namespace {

using Core::CoordinateSystems::CoordinateTransformer;
using Core::Layers::GisLayer;
using Core::Layers::GisLayerStyle;
using Core::Layers::GisLayerVector;
using Core::Shapes::GisExtent;
using Core::Shapes::GisShape;
using Core::Shapes::GisShapePart;
using Core::Shapes::GisShapePolygon;
using Rendering::RenderContext;

// Screen-space tolerance of polygon rings: below a pixel, so outlines keep
// their look while dense rings lose the vertices no one can see.
constexpr double polygonTolerance = 0.75;

// A layer's extent as its driver reports it may lie just inside its data:
// GDAL's GeoPackage driver keeps it to 15 significant digits, rounded to the
// nearest, so a point on the layer's lowest row can fall below its reported
// minimum and out of a query clipped to it. A query is clipped to the extent
// widened by a ten-millionth of its largest coordinate, far above that
// rounding (and above a float's): what it lets in beyond the data is at most
// two metres on the ground in degrees or Web Mercator metres.
GisExtent paddedLayerExtent(const GisExtent& extent)
{
    constexpr double share = 1e-7;
    const double size = std::max({ std::abs(extent.xMin()), std::abs(extent.xMax()), std::abs(extent.yMin()),
        std::abs(extent.yMax()) });
    if (!std::isfinite(size))
        return extent;
    return extent.inflate(size * share, size * share);
}

// The query clipped to the layer's own extent, widened as above; the query
// alone when the layer's extent is not known.
GisExtent clippedToLayer(const GisExtent& query, const GisLayer& layer)
{
    const GisExtent own = layer.extent();
    return own.isEmpty() ? query : GisViewer::intersectExtents(query, paddedLayerExtent(own));
}

// The context's query extent in the layer's coordinate system. Without a
// transformation the layer shares the map's system; with one, the extent is
// sampled along its edges (a straight map edge bends in the layer's system).
GisExtent queryExtentInLayer(
    const GisViewer& viewer, const GisLayer* layer, const RenderContext& context, bool clipToLayerExtent)
{
    const GisExtent query = context.queryExtent;
    if (query.isEmpty())
        return query;
    if (!viewer.canTransform(layer, context)) {
        if (!clipToLayerExtent || layer == nullptr)
            return query;
        return clippedToLayer(query, *layer);
    }
    try {
        // Beyond the map system's area of use the inverse projection of a
        // view edge lands anywhere (Mercator past its latitude limit); a
        // geographic layer is only asked for what the map can show. The view
        // is cut to that area before it is transformed as well: far beyond
        // it GDAL's shortcut from Web Mercator to longitude and latitude
        // takes time that grows with the coordinate (a third of a second per
        // point at 1e16 m, and no end in sight at 1e300).
        const bool geographicLayer = layer->coordinateSystem()->isGeographic();
        GisExtent view = query;
        if (geographicLayer) {
            const GisExtent usable = GisViewer::areaOfUseInOwnUnits(context.crs.get());
            if (!usable.isEmpty()) {
                view = GisViewer::intersectExtents(view, usable);
                if (view.isEmpty())
                    return {};
            }
        }
        const CoordinateTransformer toLayer(*context.crs, *layer->coordinateSystem());
        GisExtent extent = viewer.transformExtent(view, toLayer, 24);
        if (extent.isEmpty())
            return {};
        const GisExtent area = GisViewer::geographicAreaOfUse(context.crs.get());
        if (!area.isEmpty() && geographicLayer) {
            extent = GisViewer::intersectExtents(extent, area);
            if (extent.isEmpty())
                return {};
        }
        if (!clipToLayerExtent)
            return extent;
        return clippedToLayer(extent, *layer);
    } catch (const std::exception&) {
        return {};
    }
}

struct PassCounts
{
    int features = 0;
    int drawn = 0;
    int skipped = 0;
};

// A polygon of a layer drawn in one style: its screen rings join the open
// batch, all of them at once so that its holes stay holes. True when any ring
// left a trace on screen.
bool addBatchedPolygon(const GisViewer& viewer, Rendering::VectorDrawBatches& batches,
    const GisShapePolygon& polygon, const GisLayerVector& layer, const RenderContext& context,
    const CoordinateTransformer* transformer)
{
    QList<QPolygonF> rings;
    bool visible = false;
    for (const GisShapePart& ring : polygon.parts()) {
        if (ring.size() <= 2)
            continue;
        const QPolygonF screen
            = viewer.buildSimplifiedScreenPart(ring, &layer, context, transformer, polygonTolerance, true);
        if (screen.isEmpty())
            continue;
        visible = true;
        if (screen.size() >= 3)
            rings.append(screen);
        else
            batches.addPolygonRing(screen); // collapsed: drawn as a line or a point
    }
    if (!rings.isEmpty())
        batches.addPolygonRings(rings);
    return visible;
}

void addToMetrics(const RenderContext& context, int layerIndex, const PassCounts& counts, qint64 elapsedMs)
{
    if (layerIndex < 0 || !context.metrics)
        return;
    Rendering::RenderMetrics& metrics = *context.metrics;
    std::lock_guard lock(metrics.mutex);
    metrics.featureCount += counts.features;
    metrics.drawnFeatureCount += counts.drawn;
    metrics.skippedFeatureCount += counts.skipped;
    if (layerIndex >= metrics.layers.size())
        return;
    Rendering::RenderLayerMetrics& layerMetrics = metrics.layers[layerIndex];
    layerMetrics.elapsedMs += elapsedMs;
    layerMetrics.featureCount += counts.features;
    layerMetrics.drawnCount += counts.drawn;
    layerMetrics.skippedCount += counts.skipped;
    layerMetrics.drawCalls += 1;
}

// A vector layer drawn from the shapes it holds in memory; its drawn
// features hand their labels to the engine when one is given.
void drawInMemoryVectorLayer(const GisViewer& viewer, Rendering::IRenderBackend& backend,
    const LayerEntry& entry, const GisLayerVector& layer, int layerIndex, const RenderContext& context,
    Labeling::LabelEngine* labelEngine)
{
    QElapsedTimer timer;
    timer.start();
    const GisExtent query = viewer.layerQueryExtent(&layer, context);
    if (query.isEmpty())
        return;
    // query() may build the layer's index on first use; nothing a reader of
    // the shapes can observe changes.
    const QList<GisShape*> shapes = const_cast<GisLayerVector&>(layer).query(query);

    const bool featureDependent = viewer.layerUsesFeatureDependentSymbology(layer);
    const GisLayerStyle passStyle
        = featureDependent ? layer.style() : viewer.layerStyleForPass(layer, context);
    const std::unique_ptr<CoordinateTransformer> transformer = viewer.passTransformer(layer, context);

    const Rendering::RenderBackendCapabilities capabilities = backend.capabilities();
    Rendering::VectorDrawBatches::Resources resources;
    resources.fillColor = GisViewer::polygonFillColor(passStyle);
    resources.linePen = GisViewer::makeLinePen(passStyle);
    resources.maxPolygonBatchParts = capabilities.maxPolygonBatchParts;
    resources.maxPolygonBatchPoints = capabilities.maxPolygonBatchPoints;
    Rendering::VectorDrawBatches batches(backend, resources);

    // Labels follow the layer's own style, also under a renderer.
    const Labeling::LabelSettings labelSettings = viewer.labelSettingsFromStyle(layer.style());
    const bool labelsActive
        = labelEngine != nullptr && labelSettings.enabled() && labelSettings.isVisibleAtScale(context.scale);
    Labeling::LabelCollectStats labelStats;
    if (labelsActive) {
        labelStats.limit = GisViewer::labelCollectionLimitForQuery(
            context.size, static_cast<int>(shapes.size()), labelSettings);
        labelStats.obstacleLimit = GisViewer::labelObstacleLimit(context.size);
    }
    int offset = -1;
    const auto collectLabel = [&](const GisShape& shape) {
        if (!labelsActive)
            return;
        if (!GisViewer::labelOffsetCollected(offset, labelStats.limit, static_cast<int>(shapes.size()))) {
            labelStats.limitRejected += 1;
            return;
        }
        viewer.collectShapeLabelCandidate(
            *labelEngine, entry, shape, context, transformer.get(), labelSettings, labelStats);
    };

    PassCounts counts;
    for (const GisShape* shape : shapes) {
        ++offset;
        if (viewer.isRenderCancelled(context)) {
            // A stale render is abandoned: what is still pending is never
            // drawn, and its counts would describe a frame nobody sees.
            batches.discard();
            return;
        }
        if (shape == nullptr || shape->isEmpty())
            continue;
        ++counts.features;

        const auto* polygon = dynamic_cast<const GisShapePolygon*>(shape);
        if (polygon != nullptr && !featureDependent) {
            const GisExtent mapExtent = viewer.shapeMapExtent(*shape, &layer, context, transformer.get());
            if (mapExtent.intersects(context.queryExtent)
                && addBatchedPolygon(viewer, batches, *polygon, layer, context, transformer.get())) {
                ++counts.drawn;
                collectLabel(*shape);
            } else {
                ++counts.skipped;
            }
            continue;
        }

        // Drawn on its own, so above every polygon batched before it.
        batches.flushPolygons();
        const GisLayerStyle style
            = featureDependent ? viewer.symbolStyleForFeature(layer, *shape, context) : passStyle;
        if (viewer.drawShapeIfVisible(backend, *shape, style, &layer, context, transformer.get(), true)) {
            ++counts.drawn;
            collectLabel(*shape);
        } else {
            ++counts.skipped;
        }
    }
    batches.flushPolygons();
    addToMetrics(context, layerIndex, counts, timer.elapsed());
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
    context.mapBackgroundColor = backgroundColor;
    context.layerCacheSignature = renderLayerCacheSignature();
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

void GisViewer::renderMap(Rendering::IRenderBackend& backend, const RenderContext& context) const
{
    if (!context.size.isEmpty()) {
        backend.fillRect(QRect(QPoint(0, 0), QPoint(context.size.width() - 1, context.size.height() - 1)),
            context.mapBackgroundColor);
    }
    // Labels are collected while the layers are drawn and drawn above
    // everything; a cancelled render draws neither overlay nor labels.
    Labeling::LabelEngine labelEngine;
    for (int index = static_cast<int>(context.layers.size()) - 1; index >= 0; --index) {
        if (isRenderCancelled(context))
            return;
        renderLayerPass(backend, context.layers.at(index), index, context, &labelEngine);
    }
    renderShapeOverlayPass(backend, context);
    drawLabels(backend, labelEngine, context);
}

void GisViewer::renderLayerPass(Rendering::IRenderBackend& backend, const LayerEntry& entry, int layerIndex,
    const RenderContext& context, Labeling::LabelEngine* labelEngine) const
{
    drawLayer(backend, entry, layerIndex, context, labelEngine);
}

void GisViewer::drawLayer(Rendering::IRenderBackend& backend, const LayerEntry& entry, int layerIndex,
    const RenderContext& context, Labeling::LabelEngine* labelEngine) const
{
    if (entry.layer == nullptr || !entry.layer->isVisibleAtScale(context.scale))
        return;
    if (const auto* raster = dynamic_cast<const Core::Layers::GisLayerRaster*>(entry.layer)) {
        drawRasterLayer(backend, *raster, layerIndex, context, nullptr, true);
        return;
    }
    const auto* vector = dynamic_cast<const GisLayerVector*>(entry.layer);
    if (vector == nullptr)
        return;
    if (entry.featureSource && drawFeatureSourceLayer(backend, entry, layerIndex, context, labelEngine)) {
        // Shapes added in memory on top of a file-backed layer.
        drawInMemoryVectorLayerShapes(backend, *vector, context, labelEngine);
        return;
    }
    drawInMemoryVectorLayer(*this, backend, entry, *vector, layerIndex, context, labelEngine);
}

GisViewer::GisExtent GisViewer::layerQueryExtent(const GisLayer* layer, const RenderContext& context) const
{
    return queryExtentInLayer(*this, layer, context, true);
}

GisViewer::GisExtent GisViewer::layerViewportQueryExtent(
    const GisLayer* layer, const RenderContext& context) const
{
    return queryExtentInLayer(*this, layer, context, false);
}

} // namespace Quillmere::Viewer
