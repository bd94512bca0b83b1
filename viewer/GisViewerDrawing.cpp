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

void GisViewer::renderMap(Rendering::IRenderBackend&, const RenderContext&) const {}

void GisViewer::renderLayerPass(Rendering::IRenderBackend&, const LayerEntry&, int, const RenderContext&,
    Labeling::LabelEngine*) const
{
}

void GisViewer::drawLayer(Rendering::IRenderBackend&, const LayerEntry&, int, const RenderContext&,
    Labeling::LabelEngine*) const
{
}

bool GisViewer::drawFeatureSourceLayer(Rendering::IRenderBackend&, const LayerEntry&, int, const RenderContext&,
    Labeling::LabelEngine*) const
{
    return false;
}

GisViewer::GisExtent GisViewer::layerQueryExtent(const GisLayer*, const RenderContext&) const
{
    return {};
}

GisViewer::GisExtent GisViewer::layerViewportQueryExtent(const GisLayer*, const RenderContext&) const
{
    return {};
}

} // namespace Quillmere::Viewer
