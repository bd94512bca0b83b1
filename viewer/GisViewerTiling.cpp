#include "core/layers/GisLayerRaster.h"
#include "core/layers/GisLayerVector.h"
#include "core/symbology/GisSymbolRenderer.h"
#include "core/symbology/GisSymbolRendererEntries.h"
#include "viewer/GisViewer.h"
#include "viewer/rendering/RendererReachCache.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace Quillmere::Viewer {

namespace {

// Side of the square grid tiles in pixels: large enough that the per-tile
// overhead stays small, small enough that a full view gives the pool threads
// several tiles to share.
constexpr int gridTileSide = 512;

// Pixels added at least on every side of a tile when its world extent is
// taken, so a line or point symbol whose centre lies just outside the tile
// still draws its part inside it.
constexpr double minimumTileQueryMargin = 8.0;
// A margin beyond this would make every tile query most of the view; no
// sensible symbol is that large.
constexpr double maximumTileQueryMargin = 2048.0;

// How far, in pixels, a symbol drawn with this style can reach from the point
// or line it stands for: a point marker's radius plus its whole outline width
// (the outline straddles the marker's edge; the full width keeps the estimate
// on the safe side), or half a line's width, plus one pixel of anti-aliasing.
// Widths under one pixel are drawn one pixel wide; values that are no number
// draw the smallest symbol.
double symbolReach(const Quillmere::Core::Layers::GisLayerStyle& style)
{
    const auto finiteOr = [](double value, double fallback) {
        return std::isfinite(value) && value > fallback ? value : fallback;
    };
    const double line = finiteOr(style.lineWidth(), 1.0);
    const double point = finiteOr(style.pointSize(), 1.0);
    return std::max(point / 2.0 + line, line / 2.0) + 1.0;
}

// The farthest reach of the styles a renderer draws enabled entries with.
// The renderers that list their entries are read through those entries: a
// legend item carries a label written out for it, which for a renderer of
// many categories costs far more than the reach itself.
double rendererReach(const Quillmere::Core::Symbology::GisSymbolRenderer& renderer)
{
    using namespace Quillmere::Core::Symbology;
    const std::optional<GisSymbolRendererEntries> entries = GisSymbolRendererEntries::of(renderer);
    if (!entries) {
        double reach = 0.0;
        for (const GisSymbolLegendItem& item : renderer.legendItems()) {
            if (item.enabled)
                reach = std::max(reach, symbolReach(item.style));
        }
        return reach;
    }
    // Those renderers change only through setters that give a new revision,
    // so a renderer of many entries is read once, not for every tile.
    return Rendering::RendererReachCache::reach(renderer, [&entries] {
        double reach = 0.0;
        for (int entry = 0; entry < entries->count(); ++entry) {
            if (entries->enabled(entry))
                reach = std::max(reach, symbolReach(entries->style(entry)));
        }
        return reach;
    });
}

} // namespace

double GisViewer::tileQueryMargin(const RenderContext& context) const
{
    // A symbol larger than the fixed margin would be cut at a seam: the tile
    // that holds its centre draws it whole, but the neighbour that holds the
    // rest never queries its feature. The margin grows with the largest
    // symbol any visible vector layer or overlay shape can draw.
    double reach = 0.0;
    for (const LayerEntry& entry : context.layers) {
        const auto* vector = dynamic_cast<const Core::Layers::GisLayerVector*>(entry.layer);
        if (vector == nullptr || !vector->isVisibleAtScale(context.scale))
            continue;
        reach = std::max(reach, symbolReach(vector->style()));
        if (const auto* renderer = vector->symbolRenderer()) {
            reach = std::max(reach, symbolReach(layerStyleForPass(*vector, context)));
            reach = std::max(reach, rendererReach(*renderer));
        }
    }
    for (const ShapeEntry& entry : context.shapes) {
        if (entry.shape != nullptr)
            reach = std::max(reach, symbolReach(entry.style));
    }
    return std::clamp(std::ceil(reach), minimumTileQueryMargin, maximumTileQueryMargin);
}

int GisViewer::renderTileSize(const RenderContext& /*context*/)
{
    return gridTileSide;
}

bool GisViewer::shouldUseSingleGpuRenderWorker(
    RenderBackendPreference /*preference*/, bool /*hardwareRequested*/)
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
    // Labels are placed against each other over the whole view: one engine
    // must see every candidate, so a labelled view is one tile too.
    if (hasVisibleLabels(context)) {
        tiles.append(QRect(0, 0, w, h));
        return tiles;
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
    const double margin = tileQueryMargin(context);
    // The inverse of pixel x = (world x - xMin) * s + hp and pixel y =
    // (yMax - world y) * s + vp over the tile's inclusive pixel bounds,
    // widened by the margin.
    const double xMin = e.xMin() + (tile.left() - margin - hp) / s;
    const double xMax = e.xMin() + (tile.right() + margin - hp) / s;
    const double yMax = e.yMax() - (tile.top() - margin - vp) / s;
    const double yMin = e.yMax() - (tile.bottom() + margin - vp) / s;
    return GisExtent(xMin, yMin, xMax, yMax);
}

GisViewer::RenderContext GisViewer::createTileRenderContext(
    const RenderContext& context, const QRect& tile) const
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
