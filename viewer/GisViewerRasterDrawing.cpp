#include "core/layers/GisLayerRaster.h"
#include "formats/web/GisLayerXYZ.h"
#include "viewer/GisViewer.h"
#include "viewer/rendering/IRenderBackend.h"

#include <QPainter>

namespace Quillmere::Viewer {

using Rendering::IRenderBackend;
using Rendering::RasterTilePreviewStats;

void GisViewer::drawRasterLayer(IRenderBackend& backend, const Core::Layers::GisLayerRaster& raster, int layerIndex,
    const RenderContext& context, RasterTilePreviewStats* stats, bool draw) const
{
    if (const auto* xyz = dynamic_cast<const Formats::Raster::Xyz::GisLayerXYZ*>(&raster)) {
        drawXyzLayer(backend, *xyz, layerIndex, context);
        return;
    }
    Q_UNUSED(stats);
    Q_UNUSED(draw);
}

RasterTilePreviewStats GisViewer::drawFileRasterTilePreview(
    QPainter& painter, const RenderContext& context, bool draw) const
{
    Q_UNUSED(painter);
    Q_UNUSED(context);
    Q_UNUSED(draw);
    return {};
}

RasterTilePreviewStats GisViewer::collectFileRasterTilePreviewStats(const RenderContext& context) const
{
    Q_UNUSED(context);
    return {};
}

} // namespace Quillmere::Viewer
