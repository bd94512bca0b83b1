#pragma once

#include "viewer/rendering/RenderLayerMetrics.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <mutex>

namespace Quillmere::Viewer::Rendering {

// The counters and texts of one render job, without its lock and its
// per-layer list: a plain value that readers copy out under the lock and
// format afterwards. The log row made from them is read back by column
// name, so the fields keep their meaning.
struct RenderMetricsCounters
{
    qint64 totalMs = 0;
    int generation = 0;
    int tileCount = 0;
    int completedTiles = 0;
    int workerCount = 0;
    int layerCount = 0;
    int visibleLayerCount = 0;
    int layerTileJobCount = 0;
    int composeJobCount = 0;
    int overlayJobCount = 0;
    int layerTileSchedulerDispatchCount = 0;
    int layerTileSchedulerJobCount = 0;
    int layerTileSchedulerComposeCount = 0;
    int layerTileSchedulerCancelledJobCount = 0;
    int layerTileParallelDispatchCount = 0;
    int layerTileParallelJobCount = 0;
    int layerTileParallelBackendFallbackCount = 0;
    int layerTileParallelCancelledJobCount = 0;
    // The most drawn layer images one tile held at once before they were
    // stacked on it; not written to the log.
    int layerTileImagesHeldPeak = 0;
    int gpuReadbackQueuedCount = 0;
    int gpuReadbackCompletedCount = 0;
    int gpuReadbackFailedCount = 0;
    int gpuReadbackMaxPending = 0;
    int gpuReadbackReadyDrainCount = 0;
    int gpuReadbackPendingLimitDrainCount = 0;
    int gpuReadbackWorkerFinishDrainCount = 0;
    qint64 gpuReadbackQueueMs = 0;
    qint64 gpuReadbackWaitMs = 0;
    qint64 gpuReadbackPendingMs = 0;
    qint64 gpuReadbackMaxPendingMs = 0;
    int gpuReadbackPendingSampleCount = 0;
    int featureCount = 0;
    int drawnFeatureCount = 0;
    int skippedFeatureCount = 0;
    QString backendPreference;
    QString backend;
    QString backendDiagnostic;
    QString backendFallbackReason;
    bool backendHardware = false;
    bool backendFallback = false;
    bool hardwareRequested = false;
    bool preview = false;
    bool cancelled = false;
};

// Counters of one render job, shared by its job thread, workers and drawers;
// every field is read and written under the mutex.
struct RenderMetrics : RenderMetricsCounters
{
    std::mutex mutex;
    QList<RenderLayerMetrics> layers;
};

} // namespace Quillmere::Viewer::Rendering
