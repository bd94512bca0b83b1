/*
 * Paints each widget frame from snapshots rendered earlier and starts a new render when they no
 * longer fit the view. A frame compares the committed snapshot with the current render generation
 * and widget size, then draws it as is, draws it fitted to the moved view, or lays cached file
 * raster tiles over it. Finished tiles of the running generation, rubber bands and editing
 * overlays go on top in that order. A frame that does not match queues one render request, which
 * runs after the paint and checks the state again.
 */
#include "core/common/Logger.h"
#include "core/layers/GisLayerRaster.h"
#include "formats/web/GisLayerXYZ.h"
#include "viewer/GisViewer.h"
#include "viewer/rendering/SkiaGpuContextManager.h"

#include <QPainter>
#include <QPen>

#include <cmath>

namespace Quillmere::Viewer {

using Core::Common::Logger;
using Core::Layers::GisLayerRaster;
using Formats::Raster::Xyz::GisLayerXYZ;
using Rendering::RasterTilePreviewStats;
using Rendering::RenderSnapshot;
using Rendering::RenderTile;

namespace {

const QColor zoomRectFill(80, 160, 255, 24);
const QColor zoomRectOutline(20, 90, 220);
const QColor selectionBoxFill(255, 64, 64, 28);
const QColor selectionBoxOutline(220, 30, 30);

// A rubber band: the filled rectangle, then its dashed outline on the last
// pixel row and column inside it.
void drawRubberBand(QPainter& painter, const QRect& rect, const QColor& fill, const QColor& outline)
{
    painter.fillRect(rect, fill);
    painter.save();
    painter.setPen(QPen(outline, 1, Qt::DashLine));
    painter.setBrush(Qt::NoBrush);
    // A one pixel pen draws the right and bottom edges of a QRect one pixel outside it, so the
    // rectangle is made one smaller each way. For columns 10 to 19, right() is 19, the drawn
    // rectangle ends at 18 and its outline lands on 19.
    painter.drawRect(QRect(rect.topLeft(), QPoint(rect.right() - 1, rect.bottom() - 1)));
    painter.restore();
}

// How far a snapshot's scale is from the view's, as a factor of at least 1;
// unusable snapshots are infinitely far.
double scaleDrift(const RenderSnapshot& snapshot, const GisViewer::RenderContext& context)
{
    if (snapshot.image.isNull() || snapshot.extent.isEmpty() || snapshot.scale <= 0.0 || context.scale <= 0.0)
        return 1e30;
    // The negated test below also catches a NaN scale, which passes the <= 0 guards above, and an
    // infinite snapshot scale, which gives a ratio of 0.
    const double ratio = context.scale / snapshot.scale;
    if (!(ratio > 0.0))
        return 1e30;
    // Zooming in and out count alike: a view scale of 50 or 200 against a snapshot scale of 100
    // gives 2 both times.
    return std::max(ratio, 1.0 / ratio);
}

// File and NonFile split the layers between them: a layer that is no raster at all, such as a
// vector layer, counts as NonFile, and so does an XYZ layer although it is a raster.
enum class VisibleRaster
{
    Any,
    File,
    NonFile
};

bool matchesVisibleRaster(const Core::Layers::GisLayer* layer, VisibleRaster kind)
{
    // A null layer would come out as NonFile here, so callers must sort out null first, as
    // hasVisibleLayerOf does.
    const auto* raster = dynamic_cast<const GisLayerRaster*>(layer);
    switch (kind) {
    case VisibleRaster::Any:
        return raster != nullptr;
    case VisibleRaster::File:
        return raster != nullptr && dynamic_cast<const GisLayerXYZ*>(raster) == nullptr;
    case VisibleRaster::NonFile:
        return raster == nullptr || dynamic_cast<const GisLayerXYZ*>(raster) != nullptr;
    }
    return false;
}

bool hasVisibleLayerOf(const QList<LayerEntry>& layers, double scale, VisibleRaster kind)
{
    for (const LayerEntry& entry : layers) {
        if (entry.layer != nullptr && entry.layer->isVisibleAtScale(scale)
            && matchesVisibleRaster(entry.layer, kind))
            return true;
    }
    return false;
}

} // namespace

void GisViewer::initializeGL()
{
    // Frames are painted with QPainter over the framebuffer; a GPU build
    // prepares the GUI thread's context here, and without one nothing needs it.
    Rendering::SkiaGpuContextManager::initializeGuiThreadContext();
}

void GisViewer::paintGL()
{
    paintBufferedFrame();
}

bool GisViewer::shouldPaintDirectGpuFrame() const
{
    // The GPU backends are not available, so every frame is painted from the
    // buffered snapshots.
    return false;
}

bool GisViewer::hasVisibleRasterLayer() const
{
    return hasVisibleLayerOf(layers, scale(), VisibleRaster::Any);
}

bool GisViewer::hasVisibleFileRasterLayer() const
{
    return hasVisibleLayerOf(layers, scale(), VisibleRaster::File);
}

// Despite the name, a visible vector layer is enough to make this true, which is what lets
// paintBufferedFrame tell that file rasters are alone on the map.
bool GisViewer::hasVisibleNonFileRasterLayer() const
{
    return hasVisibleLayerOf(layers, scale(), VisibleRaster::NonFile);
}

void GisViewer::paintBufferedFrame()
{
    emit beforePaint();
    QPainter painter(this);
    const QRect widgetRect(0, 0, width(), height());

    // Without an extent there is no view to place a snapshot in, so only the background and two
    // overlays are drawn. The closing signals are the same three, in the same order, as at the end
    // of a full frame, so receivers see both kinds of frame alike.
    if (viewExtent().isEmpty()) {
        painter.fillRect(widgetRect, mapBackgroundColor());
        updateFpsCounter();
        drawFpsOverlay(painter);
        drawExtraInfoOverlay(painter);
        emit paintEventOccurred();
        emit afterPaint();
        emit frameRendered();
        return;
    }

    // Read once, so that the context, the match test, the tile filter and the log of this frame
    // all refer to the same generation even if the atomic changes meanwhile.
    const int generation = renderGeneration.load();
    const RenderContext context = createRenderContext(generation);
    const bool rasterVisible = hasVisibleRasterLayer();
    // One file raster alone gives true; adding a visible vector or XYZ layer gives false, and a
    // stale frame is then drawn by the Transformed policy.
    const bool fileRasterOnly = hasVisibleFileRasterLayer() && !hasVisibleNonFileRasterLayer();
    const bool snapshotMatches = committedFrameMatches(generation);

    enum class Policy
    {
        Matched,
        FileRasterTileGrid,
        Transformed
    };
    const Policy policy = snapshotMatches
        ? Policy::Matched
        : (fileRasterOnly ? Policy::FileRasterTileGrid : Policy::Transformed);
    // Indexed by the Policy value, so the texts must keep the order of the enumerators.
    static const QString policyTexts[] = { QStringLiteral("matched"), QStringLiteral("file_raster_tilegrid"),
        QStringLiteral("transformed") };
    RasterTilePreviewStats stats;
    if (policy == Policy::FileRasterTileGrid)
        stats = collectFileRasterTilePreviewStats(context);

    if (Logger::isVerbose()) {
        // Concatenated: the context text may hold '%' and digits.
        writeRenderStepLog(generation, QStringLiteral("paint.frame"), -1,
            diagnosticContext(context) + QStringLiteral(";snapshotMatches=") + diagnosticFlag(snapshotMatches)
                + QStringLiteral(";interacting=") + diagnosticFlag(interacting)
                + QStringLiteral(";renderInProgress=") + diagnosticFlag(renderInProgress)
                + QStringLiteral(";fullRenderPending=") + diagnosticFlag(fullRenderPending)
                + QStringLiteral(";externalTileRenderPending=") + diagnosticFlag(externalTileRenderPending)
                + QStringLiteral(";waitingExternalTiles=") + diagnosticFlag(waitingExternalTiles)
                + QStringLiteral(";lastSnapshotGeneration=") + QString::number(committedSnapshot.generation)
                + QStringLiteral(";lastSnapshotSize=") + diagnosticSize(committedSnapshot.size)
                + QStringLiteral(";lastSnapshotExtent=") + diagnosticExtent(committedSnapshot.extent)
                + QStringLiteral(";lastSnapshotScale=") + diagnosticNumber(committedSnapshot.scale)
                + QStringLiteral(";renderTiles=") + QString::number(progressiveTiles.size())
                + QStringLiteral(";rasterLayerVisible=") + diagnosticFlag(rasterVisible)
                + QStringLiteral(";previewPolicy=") + policyTexts[static_cast<int>(policy)]
                + QStringLiteral(";rasterPreviewLayers=") + QString::number(stats.layers)
                + QStringLiteral(";rasterPreviewDrawn=") + QString::number(stats.drawnTiles)
                + QStringLiteral(";rasterPreviewMisses=") + QString::number(stats.cacheMisses));
    }

    // A repaint of a frame that does not match the view is how a render
    // begins when nothing else started one, and no retry delay owns the
    // next render of this generation; it starts after this paint.
    if (frameWantsRender(generation))
        requestRenderAfterPaint();

    painter.fillRect(widgetRect, mapBackgroundColor());
    switch (policy) {
    case Policy::Matched:
        painter.drawImage(QPoint(0, 0), committedSnapshot.image);
        break;
    // The stale frame is left out only when at least one layer and one tile were counted, no tile
    // was missed and no render is running. With 1 layer, 12 tiles and 0 misses on an idle viewer
    // the tiles stand alone; a single miss brings the stale frame back beneath them.
    case Policy::FileRasterTileGrid:
        // The stale frame only fills what the cached raster tiles leave open.
        if (stats.layers < 1 || stats.drawnTiles < 1 || stats.cacheMisses != 0 || renderInProgress)
            drawRenderSnapshot(painter, context);
        drawFileRasterTilePreview(painter, context, true);
        break;
    case Policy::Transformed:
        drawRenderSnapshot(painter, context);
        break;
    }

    // Tiles of another generation belong to a different state of the view and would show in the
    // wrong place or with old content, so they are skipped, as are preview tiles.
    for (const RenderTile& tile : std::as_const(progressiveTiles)) {
        if (!tile.image.isNull() && tile.generation == generation && !tile.preview)
            painter.drawImage(tile.rect.topLeft(), tile.image);
    }

    if (zoomRectActive)
        drawRubberBand(painter, normalizedRect(zoomRectStart, zoomRectEnd), zoomRectFill, zoomRectOutline);
    if (selectionBoxActive) {
        drawRubberBand(painter, normalizedRect(selectionBoxStart, selectionBoxEnd), selectionBoxFill,
            selectionBoxOutline);
    }

    drawSelectionOverlay(painter, context);
    // The sketch draws the snap marker too, so the marker shows without one.
    drawEditSketchOverlay(painter);
    drawEditMoveOverlay(painter, context);
    drawVertexEditOverlay(painter, context);
    drawMetricsOverlay(painter);
    updateFpsCounter();
    drawFpsOverlay(painter);
    drawExtraInfoOverlay(painter);

    emit paintEventOccurred();
    emit afterPaint();
    emit frameRendered();
}

// The size is compared as well as the generation, so a snapshot made for another widget size is
// not drawn unscaled even when its generation is current.
bool GisViewer::committedFrameMatches(int generation) const
{
    return !committedSnapshot.image.isNull() && committedSnapshot.generation == generation
        && committedSnapshot.size == QSize(width(), height());
}

// Asked twice for each request, during the paint and again when the queued call runs, so any state
// that must hold back a render belongs here rather than in one of the callers.
bool GisViewer::frameWantsRender(int generation) const
{
    return !viewExtent().isEmpty() && !committedFrameMatches(generation) && !renderSuppressed && !interacting
        && !waitingExternalTiles && !renderInProgress && !renderBackoffPending(generation);
}

void GisViewer::requestRenderAfterPaint()
{
    if (renderAfterPaintQueued)
        return;
    renderAfterPaintQueued = true;
    // Queued on the viewer itself, so a request of a viewer that has gone
    // is dropped with it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the render is requested, so a later paint can queue again even if
            // this call decides against rendering.
            renderAfterPaintQueued = false;
            // The generation is loaded afresh rather than captured: between the paint and this
            // call an interaction or a render may have begun, or a matching frame may have been
            // committed.
            if (frameWantsRender(renderGeneration.load()))
                requestAsyncRender();
        },
        Qt::QueuedConnection);
}

void GisViewer::drawRenderSnapshot(QPainter& painter, const RenderContext& context) const
{
    const RenderSnapshot& preview = interactionPreviewSnapshot;
    const RenderSnapshot& committed = committedSnapshot;
    // Negative when the preview is newer than the context being painted; such a preview is refused
    // below.
    const int behind = context.generation - preview.generation;
    // The preview must be newer than the committed frame and share the context's size and layer
    // signature. Up to 3 generations behind it wins outright; beyond that it must be closer in
    // scale. At 5 behind with a view scale of 100, a committed scale of 25 drifts by 4 and a
    // preview scale of 80 by 1.25, so the preview is used. Equal drifts keep the committed frame.
    const bool usePreview = !preview.image.isNull() && !preview.extent.isEmpty() && preview.scale > 0.0
        && preview.size == context.size && preview.generation > committed.generation && behind >= 0
        && (behind <= 3 || scaleDrift(committed, context) > scaleDrift(preview, context))
        && preview.layerCacheSignature == context.layerCacheSignature;
    if (usePreview)
        drawRenderSnapshotImage(painter, preview, context, QStringLiteral("interaction_progressive"), true);
    else
        drawRenderSnapshotImage(painter, committed, context, QStringLiteral("last_full"), true);
}

} // namespace Quillmere::Viewer
