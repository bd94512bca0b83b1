#include "core/common/Logger.h"
#include "core/coordinate_systems/CoordinateTransformer.h"
#include "formats/web/GisLayerXYZ.h"
#include "formats/web/XyzTileProvider.h"
#include "viewer/GisViewer.h"
#include "viewer/rendering/GuiThreadCallQueue.h"
#include "viewer/rendering/IRenderBackend.h"
#include "viewer/rendering/RenderMetrics.h"

#include <QElapsedTimer>
#include <QLineF>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace Quillmere::Viewer {

using Core::CoordinateSystems::CoordinateTransformer;
using Core::Shapes::GisExtent;
using Core::Shapes::GisShapePoint;
using Formats::Raster::Xyz::GisLayerXYZ;
using Formats::Raster::Xyz::XyzTileProviderDiagnostics;
using RequestOutcome = Formats::Raster::Xyz::XyzTileProvider::RequestOutcome;
using Rendering::RenderContext;

namespace {

// The Web Mercator square every web tile pyramid cuts: its width and half
// width in metres.
constexpr double WorldWidth = 40075016.68557849;
constexpr double HalfWorld = 20037508.342789244;

// More tiles than this are drawn at the next coarser zoom.
constexpr qint64 TileBudget = 256;
// Even at the layer's coarsest zoom no draw takes more tiles than this: a
// layer whose tiles start at a fine zoom, seen from far away, would
// otherwise ask for millions of tiles of a pixel or less each.
constexpr qint64 HardTileLimit = 4096;
constexpr int MaxPrefetchRequests = 24;
// Visible requests sit above this base and prefetches below its negative,
// so every visible tile outranks every prefetch.
constexpr int PriorityBase = 1000000;
constexpr quint64 PriorityEpochCap = 1000000;

// Tile columns and rows of one zoom covering an extent; the extent is
// clamped to the grid, so nothing wraps across the antimeridian.
struct TileRange
{
    int x0 = 0;
    int y0 = 0;
    int x1 = -1;
    int y1 = -1;

    bool isEmpty() const { return x0 > x1 || y0 > y1; }
    qint64 count() const { return isEmpty() ? 0 : qint64(x1 - x0 + 1) * qint64(y1 - y0 + 1); }
    QRect rect() const { return QRect(QPoint(x0, y0), QPoint(x1, y1)); }
};

int tileIndex(double fraction, int n)
{
    const double value = std::floor(fraction * n);
    if (!(value >= 0.0))
        return 0;
    return value >= n - 1 ? n - 1 : static_cast<int>(value);
}

TileRange tileRangeOf(const GisExtent& extent, int zoom)
{
    const int n = 1 << zoom;
    TileRange range;
    range.x0 = tileIndex((extent.xMin() + HalfWorld) / WorldWidth, n);
    range.x1 = tileIndex((extent.xMax() + HalfWorld) / WorldWidth, n);
    range.y0 = tileIndex((HalfWorld - extent.yMax()) / WorldWidth, n);
    range.y1 = tileIndex((HalfWorld - extent.yMin()) / WorldWidth, n);
    return range;
}

GisExtent tileExtent(int zoom, int x, int y)
{
    const double n = double(1 << zoom);
    return GisExtent(x / n * WorldWidth - HalfWorld, HalfWorld - (y + 1) / n * WorldWidth,
        (x + 1) / n * WorldWidth - HalfWorld, HalfWorld - y / n * WorldWidth);
}

struct XyzVisibleTile
{
    int x = 0;
    int y = 0;
    GisExtent extent;
    QRectF screenRect;
    double distance = 0.0;
};

struct XyzPrefetchTile
{
    int x = 0;
    int y = 0;
    double distance = 0.0;
};

struct XyzCounters
{
    qint64 requested = 0;
    int visible = 0;
    int drawn = 0;
    int missing = 0;
    // Missing tiles held back after a failure: nothing will come for them.
    int heldBack = 0;
    int queued = 0;
    int prefetchQueued = 0;
};

QRectF screenRectOf(const GisViewer& viewer, const GisExtent& extent, const RenderContext& context)
{
    return QRectF(viewer.worldToScreen(GisShapePoint(extent.xMin(), extent.yMax()), context),
        viewer.worldToScreen(GisShapePoint(extent.xMax(), extent.yMin()), context))
        .normalized();
}

QRectF grownByHalfPixel(const QRectF& rect)
{
    return rect.adjusted(-0.5, -0.5, 0.5, 0.5);
}

// Draws one tile. Under a map in another coordinate system the tile is cut
// into cells of about 32 pixels (4 to 32 per axis), each placed on its own,
// so that the image bends with the projection.
void drawTile(const GisViewer& viewer, Rendering::IRenderBackend& backend, const XyzVisibleTile& tile,
    const QImage& image, const CoordinateTransformer* transformer, const RenderContext& context,
    const QRectF& target)
{
    if (image.isNull())
        return;
    if (transformer == nullptr) {
        const QRectF rect = tile.screenRect.normalized();
        if (rect.width() > 0.0 && rect.height() > 0.0)
            backend.drawImage(grownByHalfPixel(rect), image);
        return;
    }
    const double w = image.width();
    const double h = image.height();
    const GisExtent& extent = tile.extent;
    if (w <= 0.0 || h <= 0.0 || extent.isEmpty())
        return;
    const double ew = extent.width();
    const double eh = extent.height();
    if (!std::isfinite(ew) || !std::isfinite(eh) || ew <= 0.0 || eh <= 0.0)
        return;
    const auto cellsFor
        = [](double pixels) { return std::clamp(static_cast<int>(std::ceil(pixels / 32.0)), 4, 32); };
    const int cols = cellsFor(tile.screenRect.width());
    const int rows = cellsFor(tile.screenRect.height());
    for (int j = 0; j < rows; ++j) {
        const double sy0 = j * h / rows;
        const double sy1 = (j + 1) * h / rows;
        if (!(sy1 > sy0))
            continue;
        for (int i = 0; i < cols; ++i) {
            const double sx0 = i * w / cols;
            const double sx1 = (i + 1) * w / cols;
            if (!(sx1 > sx0))
                continue;
            const GisExtent cell(extent.xMin() + sx0 / w * ew, extent.yMax() - sy1 / h * eh,
                extent.xMin() + sx1 / w * ew, extent.yMax() - sy0 / h * eh);
            const GisExtent mapped = viewer.transformExtent(cell, *transformer, 2);
            if (mapped.isEmpty())
                continue;
            const QRectF rect = screenRectOf(viewer, mapped, context);
            if (rect.width() <= 0.0 || rect.height() <= 0.0 || !rect.intersects(target))
                continue;
            backend.drawImage(grownByHalfPixel(rect), image, QRectF(sx0, sy0, sx1 - sx0, sy1 - sy0));
        }
    }
}

void raiseToAtLeast(std::atomic<int>& value, int candidate)
{
    int current = value.load();
    while (current < candidate && !value.compare_exchange_weak(current, candidate)) { }
}

// Milliseconds of the steady clock, which the providers time failures on.
qint64 steadyNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A view notes no more held-back tiles per layer than this; past it only
// the gathering of due tiles into one render is less exact.
constexpr size_t MaxNotedHeldBackTiles = 8192;

QString number(quint64 value)
{
    return QString::number(value);
}

QString number(qint64 value)
{
    return QString::number(value);
}

QString number(int value)
{
    return QString::number(value);
}

} // namespace

void GisViewer::stopLayerDownloads(GisLayer* layer)
{
    if (auto* web = dynamic_cast<GisLayerXYZ*>(layer))
        web->provider()->cancelDownloads();
}

void GisViewer::retryFailedWebTiles()
{
    for (const LayerEntry& entry : std::as_const(layers)) {
        if (auto* web = dynamic_cast<GisLayerXYZ*>(entry.layer))
            web->provider()->retryFailedTiles();
    }
}

void GisViewer::noteHeldBackWebTiles(
    const GisLayer& layer, int generation, const std::vector<qint64>& heldBackMs) const
{
    const qint64 now = steadyNowMs();
    std::lock_guard lock(heldBackWebTilesMutex);
    HeldBackWebTiles& noted = heldBackWebTiles[&layer];
    // Draws of an older view (a job overtaken by a change) note nothing.
    if (generation < noted.generation)
        return;
    if (generation > noted.generation) {
        noted.generation = generation;
        noted.dueAtMs.clear();
    }
    for (const qint64 ms : heldBackMs) {
        if (noted.dueAtMs.size() >= MaxNotedHeldBackTiles)
            break;
        noted.dueAtMs.push_back(now + ms);
    }
}

void GisViewer::scheduleWebTileRetries(int generation)
{
    QHash<const GisLayer*, HeldBackWebTiles> noted;
    {
        std::lock_guard lock(heldBackWebTilesMutex);
        noted.swap(heldBackWebTiles);
    }
    const auto shown
        = [this](const GisLayer* layer) { return mapLayerIndex(layer) >= 0 && layer->visible(); };
    // A layer whose view no longer holds a held-back tile (it arrived, the
    // view moved, the layer went out of its scale range) waits for nothing.
    for (auto it = webTileRetryTimers.cbegin(); it != webTileRetryTimers.cend(); ++it) {
        const auto found = noted.constFind(it.key());
        if (found == noted.constEnd() || found->generation != generation || found->dueAtMs.empty())
            it.value()->stop();
    }
    const qint64 now = steadyNowMs();
    for (auto it = noted.cbegin(); it != noted.cend(); ++it) {
        const GisLayer* layer = it.key();
        const std::vector<qint64>& due = it->dueAtMs;
        if (it->generation != generation || due.empty() || !shown(layer))
            continue;
        const qint64 first = *std::min_element(due.cbegin(), due.cend());
        qint64 last = first;
        for (const qint64 at : due) {
            if (at <= first + WebTileRetryGatherMs)
                last = std::max(last, at);
        }
        // A millisecond on top: the provider's own reading of the clock may
        // come a little later than the one the wait was taken from.
        const qint64 delay = std::clamp<qint64>(last - now + 1, 0, std::numeric_limits<int>::max());
        QTimer*& timer = webTileRetryTimers[layer];
        if (timer == nullptr) {
            timer = new QTimer(this);
            timer->setSingleShot(true);
            // A coarse timer may end a few percent early, before the tiles
            // are due, and each early end would cost a render.
            timer->setTimerType(Qt::PreciseTimer);
            connect(timer, &QTimer::timeout, this, [this, layer] { webTileRetryDue(layer); });
        }
        timer->start(static_cast<int>(delay));
        writeRenderStepLog(generation, QStringLiteral("xyz.retry.schedule"), -1,
            QStringLiteral("layer=%1;heldBack=%2;delayMs=%3")
                .arg(layerDisplayName(*layer), QString::number(due.size()), QString::number(delay)));
    }
}

void GisViewer::stopWebTileRetry(const GisLayer* layer)
{
    QTimer* timer = webTileRetryTimers.take(layer);
    if (timer == nullptr)
        return;
    timer->stop();
    // A host may remove the layer from a slot of a signal the timer's own
    // end emitted.
    timer->deleteLater();
}

void GisViewer::webTileRetryDue(const GisLayer* layer)
{
    if (mapLayerIndex(layer) < 0 || !layer->visible()) {
        stopWebTileRetry(layer);
        return;
    }
    const int generation = renderGeneration.load();
    writeRenderStepLog(generation, QStringLiteral("xyz.retry"), -1,
        QStringLiteral("layer=%1;renderInProgress=%2;interacting=%3")
            .arg(layerDisplayName(*layer), diagnosticFlag(renderInProgress), diagnosticFlag(interacting)));
    // A gesture renders when it ends; a running job owes a render when it
    // commits, and its own end arms the timer again for tiles it still held
    // back.
    if (interacting) {
        deferredRender = true;
        return;
    }
    requestAsyncRender();
}

quint64 GisViewer::xyzRequestEpoch(const GisLayerXYZ& layer, int zoom, const QRect& range) const
{
    const Formats::Raster::Xyz::XyzTileProvider& provider = *layer.provider();
    const int tileSize = layer.tileSize();
    std::lock_guard lock(xyzRequestEpochMutex);
    const auto it = xyzRequestEpochs.constFind(&provider);
    // Another viewer, or a draw of other tiles, may have moved the provider
    // on since: an epoch no longer current would have every request dropped.
    if (it != xyzRequestEpochs.constEnd() && it->zoom == zoom && it->range == range
        && it->tileSize == tileSize && it->epoch == provider.currentRequestEpoch())
        return it->epoch;
    // Entries of layers long gone are forgotten now and then; at worst a
    // layer then takes one epoch more than it needed.
    if (xyzRequestEpochs.size() >= 64)
        xyzRequestEpochs.clear();
    const quint64 epoch = provider.beginRequestEpoch();
    xyzRequestEpochs.insert(&provider, XyzRequestEpoch { epoch, zoom, tileSize, range });
    return epoch;
}

void GisViewer::drawXyzLayer(Rendering::IRenderBackend& backend, const GisLayerXYZ& layer, int layerIndex,
    const RenderContext& context) const
{
    QElapsedTimer timer;
    timer.start();

    const GisExtent query = layerQueryExtent(&layer, context);
    if (query.isEmpty() || query.width() <= 0.0 || query.height() <= 0.0)
        return;
    const GisExtent view = intersectExtents(query, layer.extent());
    if (view.isEmpty())
        return;

    const QRect& target = context.target;
    const double targetWidth = std::max(1, target.right() - target.left() + 1);
    const double targetHeight = std::max(1, target.bottom() - target.top() + 1);
    const double resolution = std::max(view.height() / targetHeight, view.width() / targetWidth);
    if (!std::isfinite(resolution) || resolution <= 0.0)
        return;

    // The zoom whose tiles are at least as fine as the view's pixels, in the
    // layer's range; worked out in floating point, as far-out views give
    // values no int holds.
    const int minZoom = layer.minZoom();
    const int maxZoom = layer.maxZoom();
    const double wanted = std::ceil(std::log2(WorldWidth / (std::max(1, layer.tileSize()) * resolution)));
    int zoom = wanted < minZoom ? minZoom : static_cast<int>(std::min<double>(wanted, maxZoom));

    TileRange range = tileRangeOf(view, zoom);
    if (range.isEmpty())
        return;
    while (zoom > minZoom && range.count() > TileBudget) {
        --zoom;
        range = tileRangeOf(view, zoom);
    }
    if (range.isEmpty() || range.count() > HardTileLimit)
        return;

    const bool transform = canTransform(&layer, context);
    const std::unique_ptr<CoordinateTransformer> transformer = passTransformer(layer, context);
    if (transform && transformer == nullptr)
        return;

    XyzCounters counters;
    counters.requested = range.count();
    const Formats::Raster::Xyz::XyzTileProvider& provider = *layer.provider();

    backend.save();
    backend.setSmoothImageTransform(true);

    const quint64 epoch = xyzRequestEpoch(layer, zoom, range.rect());

    const QRectF targetRect(target.left(), target.top(), targetWidth, targetHeight);
    const QPointF targetCentre(target.left() + targetWidth * 0.5, target.top() + targetHeight * 0.5);
    std::vector<XyzVisibleTile> visible;
    visible.reserve(static_cast<size_t>(counters.requested));
    for (int y = range.y0; y <= range.y1; ++y) {
        for (int x = range.x0; x <= range.x1; ++x) {
            XyzVisibleTile tile;
            tile.x = x;
            tile.y = y;
            tile.extent = tileExtent(zoom, x, y);
            const GisExtent mapped
                = transformer != nullptr ? transformExtent(tile.extent, *transformer, 4) : tile.extent;
            if (mapped.isEmpty())
                continue;
            tile.screenRect = screenRectOf(*this, mapped, context);
            if (!tile.screenRect.intersects(targetRect))
                continue;
            tile.distance = QLineF(targetCentre, tile.screenRect.center()).length();
            visible.push_back(tile);
        }
    }
    std::sort(visible.begin(), visible.end(),
        [](const XyzVisibleTile& a, const XyzVisibleTile& b) { return a.distance < b.distance; });
    counters.visible = static_cast<int>(visible.size());

    // The arrival callback runs on a download thread, where the viewer may be
    // being destroyed: it only posts to the GUI thread, and the guard is read
    // there, where the viewer is destroyed. The guard itself is made here,
    // while the render keeps the viewer alive.
    std::function<void()> onArrival;
    const auto arrivalCallback = [&]() -> const std::function<void()>& {
        if (!onArrival) {
            const QPointer<GisViewer> guard(const_cast<GisViewer*>(this));
            onArrival = [guard] {
                Rendering::postToGuiThread([guard] {
                    if (GisViewer* viewer = guard.data())
                        viewer->queueExternalTileRefresh();
                });
            };
        }
        return onArrival;
    };

    // How long each held-back tile of the view is held back still.
    std::vector<qint64> heldBackMs;
    const int basePriority = PriorityBase + 512 * static_cast<int>(std::min(epoch, PriorityEpochCap));
    for (int i = 0; i < counters.visible; ++i) {
        const XyzVisibleTile& tile = visible[static_cast<size_t>(i)];
        QImage image = provider.readMemoryTile(zoom, tile.x, tile.y);
        if (image.isNull()) {
            const int priority = basePriority + std::max(0, counters.visible - i);
            qint64 heldBackFor = 0;
            const RequestOutcome outcome = provider.submitTileRequest(
                zoom, tile.x, tile.y, arrivalCallback(), priority, epoch, &heldBackFor);
            if (outcome == RequestOutcome::Queued) {
                ++counters.queued;
                ++counters.missing;
                continue;
            }
            if (outcome == RequestOutcome::FailedRecently) {
                ++counters.heldBack;
                ++counters.missing;
                heldBackMs.push_back(heldBackFor);
                continue;
            }
            // Refused: the tile may have arrived since the first look.
            image = provider.readMemoryTile(zoom, tile.x, tile.y);
            if (image.isNull()) {
                ++counters.missing;
                continue;
            }
        }
        drawTile(*this, backend, tile, image, transformer.get(), context, targetRect);
        ++counters.drawn;
    }

    if (!visible.empty()) {
        const int n = 1 << zoom;
        const double cx = (range.x0 + range.x1) / 2.0;
        const double cy = (range.y0 + range.y1) / 2.0;
        std::vector<XyzPrefetchTile> ring;
        for (int y = std::max(0, range.y0 - 1); y <= std::min(n - 1, range.y1 + 1); ++y) {
            for (int x = std::max(0, range.x0 - 1); x <= std::min(n - 1, range.x1 + 1); ++x) {
                if (x >= range.x0 && x <= range.x1 && y >= range.y0 && y <= range.y1)
                    continue;
                ring.push_back({ x, y, (x - cx) * (x - cx) + (y - cy) * (y - cy) });
            }
        }
        std::sort(ring.begin(), ring.end(),
            [](const XyzPrefetchTile& a, const XyzPrefetchTile& b) { return a.distance < b.distance; });
        for (const XyzPrefetchTile& tile : ring) {
            if (counters.prefetchQueued >= MaxPrefetchRequests)
                break;
            const int priority = -basePriority - counters.prefetchQueued;
            if (provider.requestTile(zoom, tile.x, tile.y, {}, priority, epoch))
                ++counters.prefetchQueued;
        }
    }

    backend.restore();

    // The counts belong to the scheduling of the (non-const) viewer;
    // drawing, a const pass over a context, only ever raises them. Only
    // tiles on their way are waited for: a tile held back after a failure
    // must not start renders of its own (each would find it held back
    // again); the layer's retry timer asks for them when they come due. The
    // frame still counts as incomplete, so it is not kept for a later view
    // where the tile may come.
    raiseToAtLeast(expectedMissingExternalTiles, counters.missing - counters.heldBack);
    raiseToAtLeast(heldBackExternalTiles, counters.heldBack);
    if (!heldBackMs.empty())
        noteHeldBackWebTiles(layer, context.generation, heldBackMs);
    if (counters.missing > 0 && context.externalResourcesComplete)
        context.externalResourcesComplete->store(false);

    const qint64 elapsed = timer.elapsed();
    if (Core::Common::Logger::isVerbose()) {
        const XyzTileProviderDiagnostics d = provider.diagnosticsSnapshot();
        // Joined rather than filled in with arg(): a layer name holding "%2"
        // would otherwise take the place of a later field.
        const std::pair<const char*, QString> fields[] = { { "layer", layerDisplayName(layer) },
            { "zoom", number(zoom) },
            { "range",
                QStringLiteral("%1,%2,%3,%4")
                    .arg(number(range.x0), number(range.y0), number(range.x1), number(range.y1)) },
            { "requested", number(counters.requested) }, { "visible", number(counters.visible) },
            { "drawn", number(counters.drawn) }, { "missing", number(counters.missing) },
            { "heldBack", number(counters.heldBack) }, { "queued", number(counters.queued) },
            { "prefetchQueued", number(counters.prefetchQueued) }, { "requestEpoch", number(epoch) },
            { "smooth", number(1) }, { "cacheHit", number(counters.drawn) },
            { "memoryHit", number(counters.drawn) }, { "providerMemoryHits", number(d.memoryHits) },
            { "providerMemoryMisses", number(d.memoryMisses) }, { "diskHit", number(d.diskHits) },
            { "diskMiss", number(d.diskMisses) }, { "downloadsStarted", number(d.downloadsStarted) },
            { "downloadsSucceeded", number(d.downloadsSucceeded) },
            { "downloadsFailed", number(d.downloadsFailed) }, { "downloadBytes", number(d.downloadBytes) },
            { "download_ms", number(d.downloadMs) }, { "diskRead_ms", number(d.diskReadMs) },
            { "decode_ms", number(d.decodeMs) }, { "networkQueueDepth", number(d.networkQueueDepth) },
            { "maxNetworkQueueDepth", number(d.maxNetworkQueueDepth) } };
        QString detail;
        for (const auto& [key, value] : fields)
            detail += QLatin1String(key) + QLatin1Char('=') + value + QLatin1Char(';');
        detail += diagnosticContext(context);
        writeRenderStepLog(context.generation, QStringLiteral("xyz.tiles"), elapsed, detail);
    }

    // A cancelled render's counts would describe a frame nobody sees.
    if (layerIndex < 0 || !context.metrics || isRenderCancelled(context))
        return;
    Rendering::RenderMetrics& metrics = *context.metrics;
    std::lock_guard lock(metrics.mutex);
    metrics.featureCount += static_cast<int>(counters.requested);
    metrics.drawnFeatureCount += counters.drawn;
    if (layerIndex < metrics.layers.size()) {
        Rendering::RenderLayerMetrics& layerMetrics = metrics.layers[layerIndex];
        layerMetrics.elapsedMs += elapsed;
        layerMetrics.featureCount += static_cast<int>(counters.requested);
        layerMetrics.drawnCount += counters.drawn;
        layerMetrics.drawCalls += 1;
    }
}

} // namespace Quillmere::Viewer
