#pragma once

#include "viewer/GisViewer.h"

#include <QStringList>
#include <QTimer>

#include <array>
#include <mutex>

namespace Quillmere::Viewer {

// Reaches the viewer's private state for tests that must set up what only a
// later operation (a routing build, a render job) would otherwise create.
struct GisViewerTestAccess
{
    static void setRoutingLayerIndex(GisViewer& viewer, int index) { viewer.routingLayerIndex = index; }
    static int renderGeneration(const GisViewer& viewer) { return viewer.renderGeneration.load(); }
    // Supersedes every render in flight, as an invalidation does.
    static void advanceRenderGeneration(GisViewer& viewer) { ++viewer.renderGeneration; }
    static void setRenderInProgress(GisViewer& viewer, bool running) { viewer.renderInProgress = running; }
    // The metrics record a started job leaves behind.
    static void setLastRenderMetrics(GisViewer& viewer, std::shared_ptr<Rendering::RenderMetrics> metrics)
    {
        viewer.lastRenderMetrics = std::move(metrics);
    }
    static std::size_t retiredLayerCount(const GisViewer& viewer) { return viewer.retiredLayers.size(); }
    // The render tile cache as the list holds it: keys in list order, use
    // stamps and the pixel total.
    static QStringList renderTileCacheKeys(GisViewer& viewer)
    {
        std::lock_guard lock(viewer.renderTileCacheMutex);
        QStringList keys;
        for (const Rendering::RenderTileCacheEntry& entry : viewer.renderTileCache)
            keys << entry.key;
        return keys;
    }
    static long long renderTileCacheLastUse(GisViewer& viewer, const QString& key)
    {
        std::lock_guard lock(viewer.renderTileCacheMutex);
        for (const Rendering::RenderTileCacheEntry& entry : viewer.renderTileCache)
            if (entry.key == key)
                return entry.lastUse;
        return -1;
    }
    static long long renderTileCachePixels(GisViewer& viewer)
    {
        std::lock_guard lock(viewer.renderTileCacheMutex);
        return viewer.renderTileCachePixels;
    }
    // Entries, total cost and maximum cost of the screen-geometry cache.
    static std::array<qsizetype, 3> screenGeometryCacheStatistics(GisViewer& viewer)
    {
        std::lock_guard lock(viewer.screenGeometryCacheMutex);
        return { viewer.screenGeometryCache.count(), viewer.screenGeometryCache.totalCost(),
            viewer.screenGeometryCache.maxCost() };
    }
    static void putScreenGeometry(GisViewer& viewer, const QString& key)
    {
        std::lock_guard lock(viewer.screenGeometryCacheMutex);
        viewer.screenGeometryCache.insert(key, new QPolygonF(QPolygonF() << QPointF(0, 0)), 10);
    }
    // The list as a render context copies it.
    static QList<LayerEntry> layerEntries(const GisViewer& viewer) { return viewer.layers; }
    // The memory the viewer remembers a read of the layer's view took (or
    // would have taken), or -1.
    static qint64 rememberedLayerReadSize(const GisViewer& viewer, const Core::Layers::GisLayer* layer)
    {
        return viewer.layerReadBands.rememberedSizeOf(layer);
    }
    // The read of the layer the viewer keeps from its last job, or null.
    static std::shared_ptr<Rendering::JobLayerRead> keptLayerRead(
        const GisViewer& viewer, const Core::Layers::GisLayer* layer)
    {
        std::lock_guard lock(viewer.keptLayerReadsMutex);
        const auto found = viewer.keptLayerReads.find(layer);
        return found != viewer.keptLayerReads.end() ? found->second : nullptr;
    }
    // Hits the widget's hit tests have made so far.
    static qint64 hitTestHitsMade(const GisViewer& viewer) { return viewer.hitTestHitsMade; }
    // Rows of feature-source files the box searches and counts have read.
    static qint64 hitTestRowsRead(const GisViewer& viewer) { return viewer.hitTestRowsRead; }
    // Whole-view draws on the GUI thread and trims of the allocator so far.
    static qint64 immediateSnapshotsDrawn(const GisViewer& viewer) { return viewer.immediateSnapshotsDrawn; }
    static qint64 freedMemoryTrims(const GisViewer& viewer) { return viewer.freedMemoryTrims; }
    // The counters of the last render job, as it left them.
    static std::shared_ptr<Rendering::RenderMetrics> lastRenderMetrics(const GisViewer& viewer)
    {
        return viewer.lastRenderMetrics;
    }
    // Selects without a hit test, so that list operations can be seen to
    // clear the selection. Without the selection's checks either: the same
    // feature may be listed twice, and the membership table is left as it
    // was until an operation that rebuilds or clears the selection.
    static void appendSelection(GisViewer& viewer, const FeatureSources::FeatureHitTestResult& hit)
    {
        viewer.selection.append(hit);
    }
    // Stands for a render job thread still reading the viewer's layers until
    // the returned holder goes.
    static std::shared_ptr<void> holdRenderJob(GisViewer& viewer)
    {
        return std::make_shared<GisViewer::RenderJobTicket>(viewer);
    }
    // Places a sketch vertex and shows the snap marker, as the sketch tools
    // do, so that dropping the sketch can be seen.
    static void seedEditSketch(GisViewer& viewer, const Core::Shapes::GisShapePoint& point)
    {
        viewer.editSketchPoints.append(point);
        viewer.editSketchCursorPoint = point;
        viewer.editSketchCursorValid = true;
        viewer.editSnapPreviewPoint = point;
        viewer.editSnapPreviewVisible = true;
    }
    // The sketch's own state; the snap marker belongs to the cursor and
    // outlives a dropped sketch.
    static bool hasEditSketchState(const GisViewer& viewer)
    {
        return !viewer.editSketchPoints.isEmpty() || viewer.editSketchCursorValid
            || !viewer.editSketchCursorPoint.isEmpty();
    }
    static bool editSnapPreviewVisible(const GisViewer& viewer) { return viewer.editSnapPreviewVisible; }

    // The pan gesture's step, from the last pan position the press set.
    static void panTo(GisViewer& viewer, const QPoint& last, const QPointF& pointer)
    {
        viewer.lastPanPosition = last;
        viewer.applyPanStep(pointer);
    }
    static QPoint lastPanPosition(const GisViewer& viewer) { return viewer.lastPanPosition; }
    static bool deferredRender(const GisViewer& viewer) { return viewer.deferredRender; }
    static bool interacting(const GisViewer& viewer) { return viewer.interacting; }
    static const QTimer& renderDebounceTimer(const GisViewer& viewer) { return *viewer.renderDebounceTimer; }
    // A finished frame as the render pipeline leaves it.
    static void setCommittedFrame(GisViewer& viewer, const QImage& image, double scale, int generation)
    {
        viewer.committedSnapshot.image = image;
        viewer.committedSnapshot.scale = scale;
        viewer.committedSnapshot.generation = generation;
    }
    static void setActiveEditVertex(GisViewer& viewer, const FeatureSources::FeatureHitTestResult& hit)
    {
        viewer.activeEditVertexHit = hit;
        viewer.activeEditVertexPart = 0;
        viewer.activeEditVertexIndex = 0;
    }
    static bool hasActiveEditVertex(const GisViewer& viewer) { return viewer.activeEditVertexHit.isValid(); }

    // The viewer's persistent render threads.
    static GisViewer::RenderWorkerPool& workerPool(GisViewer& viewer) { return *viewer.workerPool; }
    static bool renderSuppressed(const GisViewer& viewer) { return viewer.renderSuppressed; }
    static int renderInputMutationDepth(const GisViewer& viewer) { return viewer.renderInputMutationDepth; }

    // Holds a render-job ticket, as a job thread does while it may touch the
    // viewer or the layers of its context.
    using RenderJobTicket = GisViewer::RenderJobTicket;

    // Background rendering: a fixed number of pool threads per job, the last
    // committed frame and the scheduling flags.
    static void setRenderWorkerCount(GisViewer& viewer, int count)
    {
        viewer.renderWorkerCountOverride = count;
    }
    static Rendering::RenderSnapshot committedSnapshot(const GisViewer& viewer)
    {
        return viewer.committedSnapshot;
    }
    static bool renderInProgress(const GisViewer& viewer) { return viewer.renderInProgress; }
    // No render runs, and none is owed or waits on a timer: the viewer
    // starts none until something changes.
    static bool renderSettled(const GisViewer& viewer)
    {
        return !viewer.renderInProgress && !viewer.fullRenderPending && !viewer.externalTileRenderPending
            && !viewer.renderDebounceTimer->isActive() && !viewer.externalTileRefreshTimer->isActive()
            && !(viewer.renderBackoffTimer != nullptr && viewer.renderBackoffTimer->isActive())
            && !viewer.renderAfterPaintQueued;
    }
    // The layers whose retry timer for held-back web tiles is running, each
    // with the milliseconds left on it.
    static QHash<const Core::Layers::GisLayer*, int> webTileRetries(const GisViewer& viewer)
    {
        QHash<const Core::Layers::GisLayer*, int> running;
        for (auto it = viewer.webTileRetryTimers.cbegin(); it != viewer.webTileRetryTimers.cend(); ++it) {
            if (it.value()->isActive())
                running.insert(it.key(), it.value()->remainingTime());
        }
        return running;
    }
    // The feature source the viewer reads the layer at that index through.
    static std::shared_ptr<GisViewer::GisFeatureSource> featureSource(const GisViewer& viewer, int index)
    {
        return viewer.layers.at(index).featureSource;
    }
    // No job runs and the committed frame is of the current generation.
    static bool frameIsCurrent(const GisViewer& viewer)
    {
        return !viewer.renderInProgress
            && viewer.committedSnapshot.generation == viewer.renderGeneration.load();
    }
    static bool fullRenderPending(const GisViewer& viewer) { return viewer.fullRenderPending; }
    static bool externalTileRenderPending(const GisViewer& viewer)
    {
        return viewer.externalTileRenderPending;
    }
    static void setInteracting(GisViewer& viewer, bool interacting) { viewer.interacting = interacting; }
    // Web tiles that arrived since the last refresh decision, and the most the
    // last job found missing.
    static void setExternalTiles(GisViewer& viewer, int completed, int missing)
    {
        viewer.completedExternalTiles = completed;
        viewer.expectedMissingExternalTiles = missing;
    }

    // The end of a job as its thread posts it, and the holders it fills.
    static void commitRenderJob(GisViewer& viewer, const Rendering::RenderContext& context, int expectedTiles,
        QList<Rendering::RenderTile> results, bool externalComplete)
    {
        viewer.commitRenderJob(context, 0, expectedTiles, std::move(results), externalComplete, true);
    }
    static QList<Rendering::RenderTile> progressiveTiles(const GisViewer& viewer)
    {
        return viewer.progressiveTiles;
    }
    static Rendering::RenderSnapshot interactionPreviewSnapshot(const GisViewer& viewer)
    {
        return viewer.interactionPreviewSnapshot;
    }
    // Every tile of a render reports missing web tiles, as with a tile
    // server that never answers.
    static void forceMissingExternalTiles(GisViewer& viewer, bool missing)
    {
        viewer.forceMissingExternalTiles = missing;
    }
    static int renderBackoffMs(const GisViewer& viewer) { return viewer.renderBackoffMs; }
    // What web tile drawing leaves for the scheduling: the most tiles one
    // draw missed, and the number of refresh decisions that tile arrivals
    // led to.
    static int expectedMissingExternalTiles(const GisViewer& viewer)
    {
        return viewer.expectedMissingExternalTiles.load();
    }
    static long long externalTileRefreshRevision(const GisViewer& viewer)
    {
        return viewer.externalTileRefreshRevision.load();
    }

    // Painting: what the frame is composed from, and what holds renders back.
    static void setRenderSuppressed(GisViewer& viewer, bool suppressed)
    {
        viewer.renderSuppressed = suppressed;
    }
    static void setWaitingExternalTiles(GisViewer& viewer, bool waiting)
    {
        viewer.waitingExternalTiles = waiting;
    }
    static void setSnapshots(GisViewer& viewer, const Rendering::RenderSnapshot& committed,
        const Rendering::RenderSnapshot& preview)
    {
        viewer.committedSnapshot = committed;
        viewer.interactionPreviewSnapshot = preview;
    }
    static void setProgressiveTiles(GisViewer& viewer, const QList<Rendering::RenderTile>& tiles)
    {
        viewer.progressiveTiles = tiles;
    }
    // The rubber bands of a zoom-box or selection-box drag in progress;
    // an empty rectangle ends the drag.
    static void setRubberBands(GisViewer& viewer, const QRect& zoomBox, const QRect& selectionBox)
    {
        viewer.zoomRectActive = !zoomBox.isNull();
        viewer.zoomRectStart = zoomBox.topLeft();
        viewer.zoomRectEnd = zoomBox.bottomRight();
        viewer.selectionBoxActive = !selectionBox.isNull();
        viewer.selectionBoxStart = selectionBox.topLeft();
        viewer.selectionBoxEnd = selectionBox.bottomRight();
    }
};

} // namespace Quillmere::Viewer
