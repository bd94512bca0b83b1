#include "formats/web/GisLayerXYZ.h"
#include "viewer/GisViewer.h"
#include "viewer/rendering/IRenderBackend.h"

namespace Quillmere::Viewer {

void GisViewer::drawXyzLayer(Rendering::IRenderBackend& backend, const Formats::Raster::Xyz::GisLayerXYZ& layer,
    int layerIndex, const RenderContext& context) const
{
    Q_UNUSED(backend);
    Q_UNUSED(layer);
    Q_UNUSED(layerIndex);
    Q_UNUSED(context);
}

} // namespace Quillmere::Viewer
