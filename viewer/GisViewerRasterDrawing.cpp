#include "core/coordinate_systems/CoordinateSystem.h"
#include "core/coordinate_systems/CoordinateTransformer.h"
#include "core/layers/GisLayerRaster.h"
#include "formats/gdal/GisLayerGdalRaster.h"
#include "formats/web/GisLayerXYZ.h"
#include "viewer/GisViewer.h"
#include "viewer/rendering/IRenderBackend.h"
#include "viewer/rendering/QtPainterRenderBackend.h"
#include "viewer/rendering/RenderMetrics.h"

#include <QElapsedTimer>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Quillmere::Viewer {

using Core::CoordinateSystems::CoordinateTransformer;
using Core::Layers::GisLayerRaster;
using Core::Shapes::GisExtent;
using Core::Shapes::GisShapePoint;
using Formats::Common::Gdal::GdalRasterMemoryTileCacheStats;
using Formats::Common::Gdal::GdalRasterProvider;
using Formats::Common::Gdal::GdalRasterTileKey;
using Formats::Common::Gdal::GdalRasterWindowRequest;
using Formats::Common::Gdal::GisLayerGdalRaster;
using Rendering::IRenderBackend;
using Rendering::RasterTilePreviewStats;

namespace {

// Tiles are 512 pixels of the level they are read from, on a grid fixed to
// the raster (a pan asks for the same keys again and finds them in the
// provider's cache). Counted in that level's pixels, a zoomed-out view has
// about as many tiles as a view at full resolution: the work of a pass
// follows the window, not the raster.
constexpr int tileSize = 512;
// Far beyond any raster GDAL opens; keeps a tile's span a positive int.
constexpr qint64 maximumTileSpan = qint64(1) << 30;
// Bounds the doubling of a tile's reduction for views that show the raster
// as a speck.
constexpr int maximumTileReduction = 1 << 20;
// From this many source pixels per screen pixel an overview may serve the
// read and the image is smoothed; below it pixels are magnified crisp.
constexpr double smoothingRatio = 0.75;
constexpr double degenerateDeterminant = 1e-12;
constexpr double rotationTolerance = 1e-12;
// Samples per edge when the clipped view is taken into the raster's system.
constexpr int drawExtentSamples = 8;
// Samples per edge when the raster's extent is taken into the view's system:
// one large area whose edges bend under most projections.
constexpr int layerExtentSamples = 24;
// A warped raster is read with at most this many source pixels per
// destination pixel: enough for averaging to show, bounded for any view.
constexpr double warpReadPixelsPerTargetPixel = 2.0;
// The exactly transformed grid of a warp has this many cells per axis (one
// cell per this many screen pixels, within the bounds).
constexpr int warpCellPixels = 32;
constexpr int warpMinimumCells = 4;
constexpr int warpMaximumCells = 32;

qint64 elapsedMs(const QElapsedTimer& timer)
{
    return timer.elapsed();
}

// The raster's pixel grid in both directions. Pixel-edge coordinates (u, v)
// put u = 0 on the left edge of column 0; the world transform names pixel
// centres, hence the half pixel between them.
struct PixelGrid
{
    double a = 0.0;
    double d = 0.0;
    double b = 0.0;
    double e = 0.0;
    double c = 0.0;
    double f = 0.0;
    double det = 0.0;

    explicit PixelGrid(const Core::Layers::Defs::GisRasterWorldTransform& transform)
        : a(transform.pixelSizeX)
        , d(transform.rotationY)
        , b(transform.rotationX)
        , e(transform.pixelSizeY)
        , c(transform.originX)
        , f(transform.originY)
        , det(a * e - b * d)
    {
    }

    GisShapePoint worldOfEdge(double u, double v) const
    {
        return GisShapePoint(a * (u - 0.5) + b * (v - 0.5) + c, d * (u - 0.5) + e * (v - 0.5) + f);
    }

    // Centre-based column and row of a world point.
    QPointF centreOf(double x, double y) const
    {
        return QPointF((e * (x - c) - b * (y - f)) / det, (a * (y - f) - d * (x - c)) / det);
    }
};

QString cacheDetail(const GdalRasterMemoryTileCacheStats& cache)
{
    return QStringLiteral("providerCacheItems=%1;providerCachePixels=%2;providerCacheBudget=%3;"
                          "providerCacheEnabled=%4;providerCacheMaxItemPixels=%5")
        .arg(QString::number(cache.itemCount), QString::number(cache.costPixels), QString::number(cache.pixelBudget),
            GisViewer::diagnosticFlag(cache.enabled), QString::number(cache.maxItemPixels));
}

void addToMetrics(const Rendering::RenderContext& context, int layerIndex, qint64 elapsed, bool window)
{
    if (layerIndex < 0 || !context.metrics)
        return;
    Rendering::RenderMetrics& metrics = *context.metrics;
    std::lock_guard lock(metrics.mutex);
    metrics.featureCount += 1;
    metrics.drawnFeatureCount += 1;
    if (layerIndex >= metrics.layers.size())
        return;
    Rendering::RenderLayerMetrics& layerMetrics = metrics.layers[layerIndex];
    layerMetrics.elapsedMs += elapsed;
    layerMetrics.featureCount += 1;
    layerMetrics.drawnCount += 1;
    if (window)
        layerMetrics.drawCalls += 1;
}

// First and last tile of a window [offset, end) on a grid of `span`
// full-resolution pixels.
int firstTile(int offset, int span)
{
    return offset >= span ? offset / span : 0;
}

int lastTile(int end, int span)
{
    return end > span ? (end - 1) / span : 0;
}

// a/256 of premultiplied pixel x plus b/256 of y (a + b = 256), two
// channels at a time.
inline uint blend(uint x, uint a, uint y, uint b)
{
    uint low = (x & 0xff00ffu) * a + (y & 0xff00ffu) * b;
    low = (low >> 8) & 0xff00ffu;
    const uint high = (((x >> 8) & 0xff00ffu) * a + ((y >> 8) & 0xff00ffu) * b) & 0xff00ff00u;
    return high | low;
}

// Puts the read window onto the destination rectangle through the exact
// pixel mapping: a grid of cells over the destination whose nodes are taken
// exactly from screen to source pixel, interpolated linearly inside each
// cell (what GDAL's own warper does with its approximating transformer).
// Each destination pixel takes the source pixel under its centre, or the
// bilinear blend of the four nearest when smoothing. Pixels whose centre
// falls outside the window, or in a cell with a node that cannot be
// transformed, stay transparent.
//
// `sourceOf` maps a screen point to source pixel-edge coordinates.
template<typename SourceOf>
QImage warpWindow(const QImage& window, const QRect& destination, double xOff, double yOff, double xScale,
    double yScale, bool smooth, const SourceOf& sourceOf)
{
    QImage result(destination.size(), QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    const int width = destination.width();
    const int height = destination.height();
    const int cellsX = std::clamp((width + warpCellPixels - 1) / warpCellPixels, warpMinimumCells, warpMaximumCells);
    const int cellsY = std::clamp((height + warpCellPixels - 1) / warpCellPixels, warpMinimumCells, warpMaximumCells);

    // Nodes in image coordinates of the read window (edge-based).
    struct Node
    {
        double x = 0.0;
        double y = 0.0;
        bool valid = false;
    };
    std::vector<Node> nodes(static_cast<size_t>(cellsX + 1) * static_cast<size_t>(cellsY + 1));
    const auto node = [&](int i, int j) -> Node& { return nodes[static_cast<size_t>(j) * (cellsX + 1) + i]; };
    for (int j = 0; j <= cellsY; ++j) {
        const double sy = destination.top() + double(height) * j / cellsY;
        for (int i = 0; i <= cellsX; ++i) {
            const double sx = destination.left() + double(width) * i / cellsX;
            const std::optional<QPointF> source = sourceOf(sx, sy);
            Node& n = node(i, j);
            if (source && std::isfinite(source->x()) && std::isfinite(source->y())) {
                n.x = (source->x() - xOff) * xScale;
                n.y = (source->y() - yOff) * yScale;
                n.valid = true;
            }
        }
    }

    const QImage source = window.format() == QImage::Format_ARGB32_Premultiplied
        ? window
        : window.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int sourceWidth = source.width();
    const int sourceHeight = source.height();
    const uchar* sourceBits = source.constBits();
    const qsizetype sourceStride = source.bytesPerLine();
    const auto pixel = [&](int x, int y) {
        return reinterpret_cast<const QRgb*>(sourceBits + y * sourceStride)[x];
    };

    // Destination pixels [start[i], start[i + 1]) have their centre in cell
    // i along an axis.
    const auto cellStarts = [](int cells, int pixels) {
        std::vector<int> start(static_cast<size_t>(cells) + 1);
        for (int i = 0; i < cells; ++i)
            start[static_cast<size_t>(i)]
                = std::clamp(static_cast<int>(std::ceil(double(pixels) * i / cells - 0.5)), 0, pixels);
        start[static_cast<size_t>(cells)] = pixels;
        return start;
    };
    const std::vector<int> columnStart = cellStarts(cellsX, width);
    const std::vector<int> rowStart = cellStarts(cellsY, height);
    const double perPixelX = double(cellsX) / width;
    const double perPixelY = double(cellsY) / height;

    // Cell by cell, so that the source pixels one cell reads stay in the
    // processor's cache however the mapping turns them.
    for (int j = 0; j < cellsY; ++j) {
        for (int i = 0; i < cellsX; ++i) {
            const Node& n00 = node(i, j);
            const Node& n10 = node(i + 1, j);
            const Node& n01 = node(i, j + 1);
            const Node& n11 = node(i + 1, j + 1);
            const int begin = columnStart[static_cast<size_t>(i)];
            const int end = columnStart[static_cast<size_t>(i) + 1];
            if (!n00.valid || !n10.valid || !n01.valid || !n11.valid || begin >= end)
                continue;
            const double t0 = (begin + 0.5) * perPixelX - i;
            for (int py = rowStart[static_cast<size_t>(j)]; py < rowStart[static_cast<size_t>(j) + 1]; ++py) {
                const double ty = (py + 0.5) * perPixelY - j;
                const double lx = n00.x + (n01.x - n00.x) * ty;
                const double ly = n00.y + (n01.y - n00.y) * ty;
                const double rx = n10.x + (n11.x - n10.x) * ty;
                const double ry = n10.y + (n11.y - n10.y) * ty;
                // Linear along the cell: one step per destination pixel.
                const double stepX = (rx - lx) * perPixelX;
                const double stepY = (ry - ly) * perPixelX;
                double ix = lx + (rx - lx) * t0;
                double iy = ly + (ry - ly) * t0;
                QRgb* out = reinterpret_cast<QRgb*>(result.scanLine(py));
                for (int px = begin; px < end; ++px, ix += stepX, iy += stepY) {
                    if (!(ix >= 0.0 && iy >= 0.0 && ix < sourceWidth && iy < sourceHeight))
                        continue;
                    if (!smooth) {
                        out[px] = pixel(static_cast<int>(ix), static_cast<int>(iy));
                        continue;
                    }
                    // Bilinear between the four pixel centres around the point
                    // in 1/256 steps; at the window's border the outer pixel
                    // repeats. ix + 0.5 is positive, so truncation is the floor.
                    const int fx = static_cast<int>((ix + 0.5) * 256.0);
                    const int fy = static_cast<int>((iy + 0.5) * 256.0);
                    const int x0 = (fx >> 8) - 1;
                    const int y0 = (fy >> 8) - 1;
                    const uint wx = static_cast<uint>(fx & 255);
                    const uint wy = static_cast<uint>(fy & 255);
                    const int xa = std::max(x0, 0);
                    const int xb = std::min(x0 + 1, sourceWidth - 1);
                    const int ya = std::max(y0, 0);
                    const int yb = std::min(y0 + 1, sourceHeight - 1);
                    const uint top = blend(pixel(xa, ya), 256 - wx, pixel(xb, ya), wx);
                    const uint bottom = blend(pixel(xa, yb), 256 - wx, pixel(xb, yb), wx);
                    out[px] = blend(top, 256 - wy, bottom, wy);
                }
            }
        }
    }
    return result;
}

} // namespace

void GisViewer::drawRasterLayer(IRenderBackend& backend, const GisLayerRaster& raster, int layerIndex,
    const RenderContext& context, RasterTilePreviewStats* stats, bool draw) const
{
    const GisExtent layerExtent = raster.extent();
    if (layerExtent.isEmpty())
        return;
    if (const auto* xyz = dynamic_cast<const Formats::Raster::Xyz::GisLayerXYZ*>(&raster)) {
        drawXyzLayer(backend, *xyz, layerIndex, context);
        return;
    }
    QElapsedTimer timer;
    timer.start();

    // The raster's extent in the context's system, taken from the context
    // rather than the widget so that a render thread never reads the view's
    // live settings.
    const bool transform = canTransform(&raster, context);
    std::unique_ptr<CoordinateTransformer> toView;
    std::unique_ptr<CoordinateTransformer> toLayer;
    GisExtent projected = layerExtent;
    try {
        if (transform) {
            toView = std::make_unique<CoordinateTransformer>(*raster.coordinateSystem(), *context.crs);
            GisExtent window = layerExtent;
            if (raster.coordinateSystem()->isGeographic()) {
                const GisExtent area = geographicAreaOfUse(context.crs.get());
                if (!area.isEmpty())
                    window = intersectExtents(window, area);
            }
            projected = window.isEmpty() ? GisExtent() : transformExtent(window, *toView, layerExtentSamples);
        }
    } catch (const std::exception&) {
        return;
    }
    if (!projected.intersects(context.queryExtent))
        return;
    const GisExtent visible = intersectExtents(projected, context.queryExtent);
    if (visible.isEmpty() || !(visible.width() > 0.0) || !(visible.height() > 0.0))
        return;

    const QRectF targetF = QRectF(worldToScreen(GisShapePoint(visible.xMin(), visible.yMax()), context),
        worldToScreen(GisShapePoint(visible.xMax(), visible.yMin()), context))
                               .normalized();
    const QRect targetPixel = targetF.toAlignedRect() & context.target;
    if (targetPixel.isEmpty())
        return;
    const QRectF targetArea(context.target.left(), context.target.top(),
        context.target.right() - context.target.left() + 1, context.target.bottom() - context.target.top() + 1);
    const QRectF clippedTarget = targetF.intersected(targetArea);

    const auto* fileRaster = dynamic_cast<const GisLayerGdalRaster*>(&raster);
    // No other raster kind exists; one would need its own reader here.
    if (fileRaster == nullptr)
        return;
    const GdalRasterProvider& provider = fileRaster->provider();

    const double s0 = context.scale;
    if (!(s0 > 0.0))
        return;
    const double xLeft = (clippedTarget.left() - context.horizontalPadding) / s0 + context.extent.xMin();
    const double xRight = (clippedTarget.right() - context.horizontalPadding) / s0 + context.extent.xMin();
    const double yTop = context.extent.yMax() - (clippedTarget.top() - context.verticalPadding) / s0;
    const double yBottom = context.extent.yMax() - (clippedTarget.bottom() - context.verticalPadding) / s0;
    const double kxMin = std::max(xLeft, projected.xMin());
    const double kyMin = std::max(yBottom, projected.yMin());
    const double kxMax = std::min(xRight, projected.xMax());
    const double kyMax = std::min(yTop, projected.yMax());
    if (!(kxMax - kxMin > 0.0) || !(kyMax - kyMin > 0.0))
        return;
    const GisExtent clipped(kxMin, kyMin, kxMax, kyMax);

    const QRectF gdalDrawF = QRectF(worldToScreen(GisShapePoint(clipped.xMin(), clipped.yMax()), context),
        worldToScreen(GisShapePoint(clipped.xMax(), clipped.yMin()), context))
                                 .normalized();

    GisExtent layerDraw = clipped;
    if (transform) {
        try {
            toLayer = std::make_unique<CoordinateTransformer>(*context.crs, *raster.coordinateSystem());
            layerDraw = transformExtent(clipped, *toLayer, drawExtentSamples);
        } catch (const std::exception&) {
            return;
        }
        if (layerDraw.isEmpty())
            return;
    }

    const PixelGrid grid(raster.worldTransform());
    if (std::abs(grid.det) <= degenerateDeterminant)
        return;

    double minU = 0.0;
    double maxU = 0.0;
    double minV = 0.0;
    double maxV = 0.0;
    {
        const std::array<QPointF, 4> corners { grid.centreOf(layerDraw.xMin(), layerDraw.yMin()),
            grid.centreOf(layerDraw.xMin(), layerDraw.yMax()), grid.centreOf(layerDraw.xMax(), layerDraw.yMin()),
            grid.centreOf(layerDraw.xMax(), layerDraw.yMax()) };
        minU = maxU = corners[0].x();
        minV = maxV = corners[0].y();
        for (const QPointF& corner : corners) {
            minU = std::min(minU, corner.x());
            maxU = std::max(maxU, corner.x());
            minV = std::min(minV, corner.y());
            maxV = std::max(maxV, corner.y());
        }
    }

    // A transformation that gave no usable number draws nothing rather than
    // an undefined window.
    if (!std::isfinite(minU) || !std::isfinite(maxU) || !std::isfinite(minV) || !std::isfinite(maxV))
        return;

    const int rasterWidth = raster.width();
    const int rasterHeight = raster.height();
    // Pixel bounds far beyond the raster (a view much larger than it) are
    // clamped before they become integers.
    const auto clampedFloor = [](double value, int high) {
        return static_cast<int>(std::clamp(std::floor(value), -1.0, double(high) + 1.0));
    };
    const auto clampedCeil = [](double value, int high) {
        return static_cast<int>(std::clamp(std::ceil(value), -1.0, double(high) + 1.0));
    };
    GdalRasterWindowRequest request;
    request.xOff = std::max(0, clampedFloor(minU + 0.5, rasterWidth));
    request.yOff = std::max(0, clampedFloor(minV + 0.5, rasterHeight));
    const int x1 = std::min(rasterWidth, clampedCeil(maxU + 0.5, rasterWidth));
    const int y1 = std::min(rasterHeight, clampedCeil(maxV + 0.5, rasterHeight));
    request.xSize = x1 - request.xOff;
    request.ySize = y1 - request.yOff;
    request.outWidth = std::max(1, static_cast<int>(std::lround(gdalDrawF.width())));
    request.outHeight = std::max(1, static_cast<int>(std::lround(gdalDrawF.height())));
    request.srcX0 = std::max(minU + 0.5, 0.0);
    request.srcY0 = std::max(minV + 0.5, 0.0);
    request.srcX1 = std::min(maxU + 0.5, double(rasterWidth));
    request.srcY1 = std::min(maxV + 0.5, double(rasterHeight));
    request.overviewLevel = -2;
    if (request.xSize <= 0 || request.ySize <= 0)
        return;

    const double sourcePerTarget = std::max((request.srcY1 - request.srcY0) / request.outHeight,
        (request.srcX1 - request.srcX0) / request.outWidth);
    const bool smoothing = sourcePerTarget >= smoothingRatio;
    const QString layerName = layerDisplayName(raster);

    // The tile grid puts column 0 on the left and row 0 at the top of each
    // tile: only a grid without rotation whose columns run east and whose
    // rows run south lands that way. A south-up or mirrored grid goes
    // through the window path, which maps every pixel through the grid.
    const bool northUp = std::abs(grid.b) <= rotationTolerance && std::abs(grid.d) <= rotationTolerance
        && grid.a > 0.0 && grid.e < 0.0;
    if (!transform && northUp) {
        const int level
            = sourcePerTarget < smoothingRatio ? -1 : provider.suggestedOverviewLevel(sourcePerTarget);
        double factorX = 1.0;
        double factorY = 1.0;
        const auto& metadata = provider.metadata();
        if (level >= 0 && level < metadata.overviews.size() && metadata.overviews.at(level).width > 0
            && metadata.overviews.at(level).height > 0) {
            factorX = double(std::max(1, metadata.width)) / metadata.overviews.at(level).width;
            factorY = double(std::max(1, metadata.height)) / metadata.overviews.at(level).height;
        }
        // Where no overview comes within half the view's ratio (none built,
        // or the view further out than the coarsest), tiles are read reduced
        // by a further power of two, as the missing levels of a pyramid
        // would give them: each tile then delivers between one and two
        // pixels per screen pixel, never the thousands of pixels per screen
        // pixel of the level it is read from.
        int reduction = 1;
        while (reduction < maximumTileReduction
            && std::max(factorX, factorY) * reduction * 2.0 <= sourcePerTarget)
            reduction *= 2;
        const qint64 stepFactor = std::max<qint64>(1, std::llround(std::max(factorX, factorY))) * reduction;
        // Full-resolution pixels per tile edge.
        const int span = static_cast<int>(std::min(maximumTileSpan, tileSize * stepFactor));
        const int firstColumn = firstTile(request.xOff, span);
        const int lastColumn = lastTile(x1, span);
        const int firstRow = firstTile(request.yOff, span);
        const int lastRow = lastTile(y1, span);

        int visitedTiles = 0;
        int drawnTiles = 0;
        int cacheHits = 0;
        int cacheMisses = 0;
        bool cancelled = false;
        if (draw) {
            backend.save();
            backend.setSmoothImageTransform(smoothing);
        }
        const auto stale = [&] { return !context.preview && isRenderCancelled(context); };
        for (int row = firstRow; row <= lastRow && !cancelled; ++row) {
            if (stale()) {
                cancelled = true;
                break;
            }
            for (int column = firstColumn; column <= lastColumn; ++column) {
                if (stale()) {
                    cancelled = true;
                    break;
                }
                ++visitedTiles;
                const int tx0 = static_cast<int>(qint64(column) * span);
                const int tx1 = static_cast<int>(std::min<qint64>(qint64(tx0) + span, rasterWidth));
                const int ty0 = static_cast<int>(qint64(row) * span);
                const int ty1 = static_cast<int>(std::min<qint64>(qint64(ty0) + span, rasterHeight));
                if (tx1 <= tx0 || ty1 <= ty0)
                    continue;
                const std::array<QPointF, 4> corners {
                    worldToScreen(grid.worldOfEdge(tx0, ty0), context),
                    worldToScreen(grid.worldOfEdge(tx1, ty0), context),
                    worldToScreen(grid.worldOfEdge(tx0, ty1), context),
                    worldToScreen(grid.worldOfEdge(tx1, ty1), context),
                };
                double left = corners[0].x();
                double right = left;
                double top = corners[0].y();
                double bottom = top;
                for (const QPointF& corner : corners) {
                    left = std::min(left, corner.x());
                    right = std::max(right, corner.x());
                    top = std::min(top, corner.y());
                    bottom = std::max(bottom, corner.y());
                }
                const QRectF tileRect(left, top, right - left, bottom - top);
                if (!tileRect.intersects(targetArea))
                    continue;

                GdalRasterTileKey key;
                key.x = tx0;
                key.y = ty0;
                key.width = tx1 - tx0;
                key.height = ty1 - ty0;
                key.outWidth = std::max(1, static_cast<int>(std::ceil(key.width / (factorX * reduction))));
                key.outHeight = std::max(1, static_cast<int>(std::ceil(key.height / (factorY * reduction))));
                key.overviewLevel = level;

                bool fromCache = false;
                int levelUsed = -1;
                QImage image;
                if (context.preview) {
                    image = provider.tryReadCachedTile(key, &fromCache, &levelUsed);
                } else {
                    if (isRenderCancelled(context)) {
                        cancelled = true;
                        break;
                    }
                    image = provider.readTile(key, nullptr, &fromCache, &levelUsed);
                    if (isRenderCancelled(context)) {
                        cancelled = true;
                        break;
                    }
                }
                if (image.isNull()) {
                    if (context.preview)
                        ++cacheMisses;
                    continue;
                }
                if (fromCache)
                    ++cacheHits;
                ++drawnTiles;
                if (draw) {
                    // Half a pixel more on every side closes the hairline
                    // seams that antialiased edges of neighbours leave.
                    const QRectF destination = tileRect.width() > 0.0 && tileRect.height() > 0.0
                        ? tileRect.adjusted(-0.5, -0.5, 0.5, 0.5)
                        : tileRect;
                    backend.drawImage(destination, image);
                }
            }
        }
        if (draw)
            backend.restore();
        if (stats != nullptr && context.preview) {
            stats->visitedTiles += visitedTiles;
            stats->drawnTiles += drawnTiles;
            stats->cacheHits += cacheHits;
            stats->cacheMisses += cacheMisses;
        }

        const GdalRasterMemoryTileCacheStats cache = provider.memoryTileCacheStats();
        const auto detail = [&] {
            return QStringLiteral("layer=%1;%2;tiles=%3;cacheHits=%4;cacheMisses=%5;overview=%6;source=%7,%8,%9,")
                       .arg(layerName, diagnosticContext(context), QString::number(drawnTiles),
                           QString::number(cacheHits), QString::number(cacheMisses), QString::number(level),
                           QString::number(request.xOff), QString::number(request.yOff),
                           QString::number(request.xSize))
                + QStringLiteral("%1;sourcePerTarget=%2;smooth=%3;preview=%4;")
                      .arg(QString::number(request.ySize), QString::number(sourcePerTarget, 'g', 17),
                          diagnosticFlag(smoothing), diagnosticFlag(context.preview))
                + cacheDetail(cache);
        };
        if (cancelled) {
            writeRenderStepLog(context.generation, QStringLiteral("raster.tilegrid.cancelled"), elapsedMs(timer),
                detail());
            return;
        }
        if (draw || !context.preview)
            writeRenderStepLog(context.generation, QStringLiteral("raster.tilegrid.end"), elapsedMs(timer), detail());
        addToMetrics(context, layerIndex, elapsedMs(timer), false);
        return;
    }

    // Rotated or reprojected: one read of the covering window, warped onto
    // the screen through the exact pixel mapping. A counting preview has no
    // cached tiles to count here.
    if (!draw && context.preview)
        return;

    // The destination: the screen box of the clipped view in whole pixels.
    const QRect destination = gdalDrawF.toAlignedRect() & context.target;
    if (destination.isEmpty())
        return;

    // The whole window at full resolution when the view is not zoomed out
    // and that is at most about twice the destination's pixels; otherwise a
    // reduced output, which the provider reads from an overview and averages.
    const double targetPixels = double(destination.width()) * double(destination.height());
    const double sourcePixels = double(request.xSize) * double(request.ySize);
    const double limit = warpReadPixelsPerTargetPixel * targetPixels;
    request.srcX0 = request.xOff;
    request.srcY0 = request.yOff;
    request.srcX1 = x1;
    request.srcY1 = y1;
    // Zoomed out, the read follows the linear ratio of source pixels to
    // screen pixels over the clipped view (its area in source pixels over its
    // area on screen, which a rotation does not change), so that the provider
    // can serve it from the overview of that factor.
    const double viewSourcePixels = layerDraw.width() * layerDraw.height() / std::abs(grid.det);
    const double viewScreenPixels = std::max(1.0, gdalDrawF.width() * gdalDrawF.height());
    const double linearRatio = std::sqrt(viewSourcePixels / viewScreenPixels);
    const double reduction = std::max(
        { 1.0, std::isfinite(linearRatio) ? linearRatio : 1.0, std::sqrt(sourcePixels / limit) });
    if (reduction > 1.0) {
        request.outWidth = std::max(1, static_cast<int>(std::ceil(request.xSize / reduction)));
        request.outHeight = std::max(1, static_cast<int>(std::ceil(request.ySize / reduction)));
    } else {
        request.outWidth = request.xSize;
        request.outHeight = request.ySize;
    }

    writeRenderStepLog(context.generation, QStringLiteral("raster.window"), elapsedMs(timer),
        QStringLiteral("layer=%1;%2;drawExtent=%3;layerDrawExtent=%4;targetF=%5;targetPixel=%6;gdalDrawF=%7;")
                .arg(layerName, diagnosticContext(context), diagnosticExtent(visible), diagnosticExtent(layerDraw),
                    diagnosticRectF(targetF), diagnosticRect(targetPixel), diagnosticRectF(gdalDrawF))
            + QStringLiteral("source=%1,%2,%3,%4;targetSize=%5x%6;pixelBounds=%7,%8,")
                  .arg(QString::number(request.xOff), QString::number(request.yOff), QString::number(request.xSize),
                      QString::number(request.ySize), QString::number(request.outWidth),
                      QString::number(request.outHeight), diagnosticNumber(minU), diagnosticNumber(minV))
            + QStringLiteral("%1,%2").arg(diagnosticNumber(maxU), diagnosticNumber(maxV)));

    bool cacheHit = false;
    int levelUsed = -1;
    const QImage image = provider.readWindow(request, nullptr, &cacheHit, &levelUsed);
    const GdalRasterMemoryTileCacheStats cache = provider.memoryTileCacheStats();
    writeRenderStepLog(context.generation, QStringLiteral("raster.read.end"), elapsedMs(timer),
        QStringLiteral("layer=%1;cacheHit=%2;overview=%3;targetSize=%4x%5;source=%6,%7,%8,%9;")
                .arg(layerName, diagnosticFlag(cacheHit), QString::number(levelUsed),
                    QString::number(request.outWidth), QString::number(request.outHeight),
                    QString::number(request.xOff), QString::number(request.yOff), QString::number(request.xSize),
                    QString::number(request.ySize))
            + cacheDetail(cache));
    if (image.isNull() || !draw)
        return;

    // Screen point -> view world -> raster system -> source pixel edges.
    const CoordinateTransformer* reproject = toLayer.get();
    const double scale = context.scale;
    const auto sourceOf = [&](double sx, double sy) -> std::optional<QPointF> {
        double x = (sx - context.horizontalPadding) / scale + context.extent.xMin();
        double y = context.extent.yMax() - (sy - context.verticalPadding) / scale;
        if (reproject != nullptr) {
            try {
                const GisShapePoint point = reproject->transform(GisShapePoint(x, y));
                if (point.isEmpty())
                    return std::nullopt;
                x = point.x();
                y = point.y();
            } catch (const std::exception&) {
                return std::nullopt;
            }
        }
        const QPointF centre = grid.centreOf(x, y);
        return QPointF(centre.x() + 0.5, centre.y() + 0.5);
    };
    const QImage warped = warpWindow(image, destination, request.xOff, request.yOff,
        double(image.width()) / request.xSize, double(image.height()) / request.ySize, smoothing, sourceOf);

    backend.save();
    backend.setSmoothImageTransform(false);
    backend.drawImage(QRectF(destination), warped);
    backend.restore();
    addToMetrics(context, layerIndex, elapsedMs(timer), true);
}

RasterTilePreviewStats GisViewer::drawFileRasterTilePreview(
    QPainter& painter, const RenderContext& context, bool draw) const
{
    QElapsedTimer timer;
    timer.start();
    Rendering::QtPainterRenderBackend backend(painter);
    backend.setAntialiasing(false);

    RasterTilePreviewStats statistics;
    for (int index = 0; index < context.layers.size(); ++index) {
        const Core::Layers::GisLayer* layer = context.layers.at(index).layer;
        if (layer == nullptr || !layer->isVisibleAtScale(context.scale))
            continue;
        const auto* raster = dynamic_cast<const GisLayerRaster*>(layer);
        if (raster == nullptr || dynamic_cast<const Formats::Raster::Xyz::GisLayerXYZ*>(layer) != nullptr)
            continue;
        RenderContext copy = context;
        copy.preview = true;
        ++statistics.layers;
        drawRasterLayer(backend, *raster, index, copy, &statistics, draw);
    }
    if (statistics.layers > 0) {
        writeRenderStepLog(context.generation,
            draw ? QStringLiteral("raster.preview.tilegrid.draw")
                 : QStringLiteral("raster.preview.tilegrid.collect"),
            elapsedMs(timer),
            QStringLiteral("%1;layers=%2;drawnTiles=%3;cacheHits=%4;cacheMisses=%5;visitedTiles=%6")
                .arg(diagnosticContext(context), QString::number(statistics.layers),
                    QString::number(statistics.drawnTiles), QString::number(statistics.cacheHits),
                    QString::number(statistics.cacheMisses), QString::number(statistics.visitedTiles)));
    }
    return statistics;
}

RasterTilePreviewStats GisViewer::collectFileRasterTilePreviewStats(const RenderContext& context) const
{
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    return drawFileRasterTilePreview(painter, context, false);
}

} // namespace Quillmere::Viewer
