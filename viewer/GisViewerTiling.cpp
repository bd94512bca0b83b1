#include "core/layers/GisLayerRaster.h"
#include "core/layers/GisLayerVector.h"
#include "viewer/GisViewer.h"

namespace Quillmere::Viewer {

namespace {

// Side of the square grid tiles in pixels: large enough that the per-tile
// overhead stays small, small enough that a full view gives the pool threads
// several tiles to share.
constexpr int gridTileSide = 512;

// Pixels added on every side of a tile when its world extent is taken, so a
// line or point symbol whose centre lies just outside the tile still draws
// its part inside it.
constexpr double tileQueryMargin = 8.0;

} // namespace

int GisViewer::renderTileSize(const RenderContext& /*context*/)
{
    return gridTileSide;
}

bool GisViewer::shouldUseSingleGpuRenderWorker(RenderBackendPreference /*preference*/, bool /*hardwareRequested*/)
{
    // No GPU backend can draw a whole canvas here; tiles always go to the
    // pool threads.
    return false;
}

QList<QRect> GisViewer::createRenderTiles(const RenderContext& context) const
{
    QList<QRect> tiles;
    const int w = context.size.width();
    const int h = context.size.height();
    if (w <= 0 || h <= 0)
        return tiles;

    // Raster and web tile layers resample their images for the whole view;
    // cut into tiles they would show seams, so such a view is one tile.
    for (const LayerEntry& entry : context.layers) {
        if (entry.layer != nullptr && entry.layer->isVisibleAtScale(context.scale)
            && dynamic_cast<const Core::Layers::GisLayerRaster*>(entry.layer) != nullptr) {
            tiles.append(QRect(0, 0, w, h));
            return tiles;
        }
    }

    const int side = renderTileSize(context);
    for (int y = 0; y < h; y += side) {
        for (int x = 0; x < w; x += side)
            tiles.append(QRect(x, y, std::min(side, w - x), std::min(side, h - y)));
    }
    return tiles;
}

GisViewer::GisExtent GisViewer::tileWorldExtent(const RenderContext& context, const QRect& tile) const
{
    const double s = context.scale;
    if (!(s > 0.0))
        return context.extent;
    const GisExtent& e = context.extent;
    const double hp = context.horizontalPadding;
    const double vp = context.verticalPadding;
    // The inverse of pixel x = (world x - xMin) * s + hp and pixel y =
    // (yMax - world y) * s + vp over the tile's inclusive pixel bounds.
    const double xMin = e.xMin() + (tile.left() - tileQueryMargin - hp) / s;
    const double xMax = e.xMin() + (tile.right() + tileQueryMargin - hp) / s;
    const double yMax = e.yMax() - (tile.top() - tileQueryMargin - vp) / s;
    const double yMin = e.yMax() - (tile.bottom() + tileQueryMargin - vp) / s;
    return GisExtent(xMin, yMin, xMax, yMax);
}

GisViewer::RenderContext GisViewer::createTileRenderContext(const RenderContext& context, const QRect& tile) const
{
    RenderContext tileContext = context;
    tileContext.queryExtent = tileWorldExtent(context, tile);
    tileContext.target = tile;
    // A tile that misses web tiles marks only itself incomplete.
    tileContext.externalResourcesComplete = std::make_shared<std::atomic<bool>>(true);
    return tileContext;
}

void GisViewer::prepareRenderCaches(const RenderContext& context) const
{
    for (const LayerEntry& entry : context.layers) {
        if (isRenderCancelled(context))
            return;
        if (entry.layer == nullptr || !entry.layer->isVisibleAtScale(context.scale))
            continue;
        auto* vector = dynamic_cast<Core::Layers::GisLayerVector*>(entry.layer);
        if (vector != nullptr && vector->useSpatialIndex())
            vector->buildSpatialIndex();
    }
}

} // namespace Quillmere::Viewer
