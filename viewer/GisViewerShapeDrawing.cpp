#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"
#include "viewer/GisViewer.h"
#include "viewer/rendering/IRenderBackend.h"

namespace Quillmere::Viewer {

bool GisViewer::drawShapeIfVisible(Rendering::IRenderBackend&, const GisShape&, const GisLayerStyle&,
    const GisLayer*, const RenderContext&, const CoordinateTransformer*, bool) const
{
    return false;
}

bool GisViewer::drawShape(Rendering::IRenderBackend& backend, const GisShape& shape, const GisLayerStyle& style,
    const GisLayer* layer, const RenderContext& context, const CoordinateTransformer* transformer,
    bool strokeOutline) const
{
    return drawShapeIfVisible(backend, shape, style, layer, context, transformer, strokeOutline);
}

void GisViewer::drawShape(Rendering::IRenderBackend&, const ShapeEntry&) const {}

void GisViewer::renderShapeOverlayPass(Rendering::IRenderBackend&, const RenderContext&) const {}

void GisViewer::drawPoint(Rendering::IRenderBackend&, const GisShapePoint&, const GisLayerStyle&, const GisLayer*,
    const RenderContext&, const CoordinateTransformer*) const
{
}

void GisViewer::drawPolyline(Rendering::IRenderBackend&, const Core::Shapes::GisShapePolyline&,
    const GisLayerStyle&, const GisLayer*, const RenderContext&, const CoordinateTransformer*) const
{
}

void GisViewer::drawPolygon(Rendering::IRenderBackend&, const Core::Shapes::GisShapePolygon&, const GisLayerStyle&,
    const GisLayer*, const RenderContext&, const CoordinateTransformer*, bool) const
{
}

void GisViewer::drawFeatureGeometry(Rendering::IRenderBackend&, const FeatureSources::GisFeatureGeometry&,
    const GisLayerStyle&, const GisLayer*, const RenderContext&, const CoordinateTransformer*) const
{
}

bool GisViewer::drawInMemoryVectorLayerShapes(
    Rendering::IRenderBackend&, const GisLayerVector&, const RenderContext&) const
{
    return false;
}

} // namespace Quillmere::Viewer
