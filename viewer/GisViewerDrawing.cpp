#include "viewer/GisViewer.h"

namespace Quillmere::Viewer {

bool GisViewer::isRenderCancelled(const RenderContext& context) const
{
    return false;
}

GisViewer::RenderContext GisViewer::createRenderContext(int generation) const
{
    return {};
}

void GisViewer::drawShape(Rendering::IRenderBackend& backend, const GisShape& shape, const GisLayerStyle& style, const GisLayer* layer, const RenderContext& context, const CoordinateTransformer* transformer, bool drawOutline) const
{
}

} // namespace Quillmere::Viewer
