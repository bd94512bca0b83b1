#include "core/common/Logger.h"
#include "core/layers/GisLayerRaster.h"
#include "viewer/GisViewer.h"

#include <QPainter>
#include <QTimer>

#include <cmath>

namespace Quillmere::Viewer {

using Core::Common::Logger;

namespace {

// Scheduling rows print their flags as digits, which readers of the log sum.
QString flagText(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

void GisViewer::scheduleRender()
{
    deferredRender = true;
    const int generation = renderGeneration.load();
    if (renderSuppressed) {
        suppressedRenderPending = true;
        writeRenderStepLog(generation, QStringLiteral("render.schedule.suppressed"), -1,
            QStringLiteral("render scheduling suppressed;renderInProgress=%1;fullRenderPending=%2")
                .arg(flagText(renderInProgress), flagText(fullRenderPending)));
        return;
    }
    writeRenderStepLog(generation, QStringLiteral("render.schedule"), -1,
        QStringLiteral("interacting=%1;renderInProgress=%2;fullRenderPending=%3;externalTileRenderPending=%4;"
                       "waitingExternalTiles=%5")
            .arg(flagText(interacting), flagText(renderInProgress), flagText(fullRenderPending),
                flagText(externalTileRenderPending), flagText(waitingExternalTiles)));
    // Every call restarts the countdown, so a burst of changes renders once.
    // While the user pans or zooms the render waits for the gesture's end.
    if (!interacting)
        renderDebounceTimer->start();
    update();
}

void GisViewer::invalidateRenderCache(bool clearTileCache, bool clearLayerCache)
{
    // Jobs, tiles and previews of older generations see themselves obsolete.
    const int generation = renderGeneration.fetch_add(1) + 1;
    progressiveTiles.clear();
    if (clearLayerCache)
        interactionPreviewSnapshot = Rendering::RenderSnapshot();

    waitingExternalTiles = false;
    externalTileRefreshQueued = false;
    externalTileRenderPending = false;
    completedExternalTiles = 0;
    expectedMissingExternalTiles = 0;
    externalTileRefreshTimer->stop();

    if (clearLayerCache) {
        {
            std::lock_guard lock(layerRenderCacheMutex);
            layerRenderCache.clear();
        }
        std::lock_guard lock(screenGeometryCacheMutex);
        screenGeometryCache.clear();
    }
    if (clearTileCache) {
        std::lock_guard lock(renderTileCacheMutex);
        renderTileCache.clear();
        renderTileCachePixels = 0;
    }
    fullRenderPending = true;

    writeRenderStepLog(generation, QStringLiteral("cache.invalidate"), -1,
        QStringLiteral("render generation advanced;renderTileCacheCleared=%1;layerRenderCacheCleared=%2;"
                       "rasterProviderCacheCleared=0")
            .arg(flagText(clearTileCache), flagText(clearLayerCache)));
}

void GisViewer::completeInteraction()
{
    interacting = false;
    writeRenderStepLog(renderGeneration.load(), QStringLiteral("interaction.complete"), -1,
        QStringLiteral(
            "deferredRender=%1;renderInProgress=%2;fullRenderPending=%3;externalTileRenderPending=%4;"
            "waitingExternalTiles=%5")
            .arg(flagText(deferredRender), flagText(renderInProgress), flagText(fullRenderPending),
                flagText(externalTileRenderPending), flagText(waitingExternalTiles)));
    // The owed render is taken off the books here; the background job that
    // draws it belongs to the render pipeline.
    if (deferredRender || (externalTileRenderPending && !renderInProgress))
        deferredRender = false;
    update();
}

void GisViewer::releaseRetiredRenderObjectsIfIdle()
{
    if (renderInProgress)
        return;
    {
        // A job thread that still holds a ticket may read a retired object
        // through its context.
        std::lock_guard lock(renderJobMutex);
        if (activeRenderJobs > 0)
            return;
    }
    retiredShapes.clear();
    retiredLayers.clear();
}

void GisViewer::updateRenderSnapshotImmediately()
{
    interactionPreviewSnapshot = Rendering::RenderSnapshot();
    update();
}

bool GisViewer::hasVisibleRasterLayer() const
{
    const double currentScale = scale();
    for (const LayerEntry& entry : layers) {
        const auto* raster = dynamic_cast<const Core::Layers::GisLayerRaster*>(entry.layer);
        if (raster && raster->isVisibleAtScale(currentScale))
            return true;
    }
    return false;
}

bool GisViewer::shouldPaintDirectGpuFrame() const
{
    // The GPU backends are not available, so every frame is painted from the
    // buffered snapshots.
    return false;
}

void GisViewer::writeViewContinuityLog(int generation, const QString& reason, const GisExtent& before,
    const GisExtent& requested, const GisExtent& applied, const QPointF* screenAnchor,
    const GisShapePoint* worldAnchor, double factor, const QString& detail) const
{
    if (!Logger::isVerbose())
        return;

    const int viewWidth = width();
    const int viewHeight = height();
    const auto scaleOf = [viewWidth](const GisExtent& extent) {
        return !extent.isEmpty() && extent.width() > 0.0 ? viewWidth / extent.width() : 0.0;
    };
    const double beforeScale = scaleOf(before);
    const double afterScale = scaleOf(applied);
    const double scaleRatio = beforeScale > 0.0 && afterScale > 0.0 ? afterScale / beforeScale : 0.0;

    const auto centreOf = [](const GisExtent& extent) {
        return QPointF((extent.xMin() + extent.xMax()) / 2.0, (extent.yMin() + extent.yMax()) / 2.0);
    };
    double centreShiftMap = 0.0;
    if (!before.isEmpty() && !applied.isEmpty()) {
        const QPointF shift = centreOf(applied) - centreOf(before);
        centreShiftMap = std::hypot(shift.x(), shift.y());
    }
    const double centreShiftPx = afterScale > 0.0 ? centreShiftMap * afterScale : 0.0;

    const auto pointText = [](double x, double y) {
        return QStringLiteral("%1,%2").arg(diagnosticNumber(x), diagnosticNumber(y));
    };
    const auto centreText = [&](const GisExtent& extent) {
        if (extent.isEmpty())
            return QStringLiteral("empty");
        const QPointF centre = centreOf(extent);
        return pointText(centre.x(), centre.y());
    };
    const QString screenAnchorText
        = screenAnchor ? pointText(screenAnchor->x(), screenAnchor->y()) : QStringLiteral("none");
    const QString worldAnchorText = worldAnchor && !worldAnchor->isEmpty()
        ? pointText(worldAnchor->x(), worldAnchor->y())
        : QStringLiteral("none");
    const QString factorText = factor > 0.0 ? diagnosticNumber(factor) : QStringLiteral("none");

    // Built by concatenation: the texts may contain '%' followed by digits,
    // which chained placeholders would take for their own.
    const QString text = QStringLiteral("reason=") + reason + QStringLiteral(";before=")
        + diagnosticExtent(before) + QStringLiteral(";requested=") + diagnosticExtent(requested)
        + QStringLiteral(";after=") + diagnosticExtent(applied) + QStringLiteral(";beforeScale=")
        + diagnosticNumber(beforeScale) + QStringLiteral(";afterScale=") + diagnosticNumber(afterScale)
        + QStringLiteral(";scaleRatio=") + diagnosticNumber(scaleRatio) + QStringLiteral(";beforeCenter=")
        + centreText(before) + QStringLiteral(";afterCenter=") + centreText(applied)
        + QStringLiteral(";centerShiftMap=") + diagnosticNumber(centreShiftMap)
        + QStringLiteral(";centerShiftPx=") + diagnosticNumber(centreShiftPx)
        + QStringLiteral(";screenAnchor=") + screenAnchorText + QStringLiteral(";worldAnchor=")
        + worldAnchorText + QStringLiteral(";factor=") + factorText + QStringLiteral(";viewSize=")
        + diagnosticSize(QSize(viewWidth, viewHeight)) + QLatin1Char(';') + detail + QLatin1Char(';')
        + diagnosticContext(createRenderContext(generation));
    writeRenderStepLog(generation, QStringLiteral("view.continuity"), -1, text);
}

void GisViewer::initializeGL()
{
    // Frames are painted with QPainter over the widget's framebuffer; the
    // context needs no state of its own.
}

void GisViewer::paintGL()
{
    emit beforePaint();
    {
        QPainter painter(this);
        painter.fillRect(rect(), backgroundColor);
    }
    emit paintEventOccurred();
    emit afterPaint();
    emit frameRendered();
}

} // namespace Quillmere::Viewer
