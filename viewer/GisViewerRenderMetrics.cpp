/*
 * Turns the counters of a render job into one tab-separated log row, and checks between full
 * renders whether features that were on view have vanished. createRenderMetrics prepares a record
 * with a layer entry for each layer of the context, ready to be filled in during rendering.
 * writeRenderMetricsLog later copies that record under its lock, formats the copy and hands the
 * same copy to writeFeatureContinuityLog. That last step keeps a snapshot per layer in the viewer,
 * guarded by its own mutex, and compares each new full render with the stored one. Both logging
 * methods do nothing unless verbose logging is on.
 */
#include "core/common/Logger.h"
#include "core/layers/GisLayer.h"
#include "viewer/GisViewer.h"
#include "viewer/feature_sources/GisFeatureSource.h"
#include "viewer/rendering/RenderLayerMetrics.h"
#include "viewer/rendering/RenderMetrics.h"

#include <algorithm>

namespace Quillmere::Viewer {

using Core::Common::Logger;
using Rendering::RenderLayerMetrics;
using Rendering::RenderMetrics;

namespace {

// Everything of a metrics record but its lock, copied so that the row is
// formatted without holding up the render threads.
struct MetricsCopy : Rendering::RenderMetricsCounters
{
    // Copied separately from the counters. QList shares its data until one side changes it, so
    // taking the copy is cheap even with many layers.
    QList<RenderLayerMetrics> layers;
};

MetricsCopy copyMetrics(RenderMetrics& metrics)
{
    // Held across both assignments, so that counters and layers belong to the same moment as long
    // as writers take this mutex too.
    std::lock_guard lock(metrics.mutex);
    MetricsCopy copy;
    // The cast selects the assignment of the base type, which takes just the counters part of the
    // record. The record as a whole can't be copied along with its mutex.
    static_cast<Rendering::RenderMetricsCounters&>(copy) = metrics;
    copy.layers = metrics.layers;
    return copy;
}

// A tab inside a value would shift the columns after it. The text is taken by value, so the
// caller's string stays as it was.
QString withoutTabs(QString text)
{
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return text;
}

// For free text that may span lines: a line break would split the row in two. Each character is
// replaced by one space, so "\r\n" becomes two spaces.
QString withoutTabsOrLineBreaks(QString text)
{
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// A name or source inside a text that '|' separates.
QString pipeSafe(QString text)
{
    // The result also ends up in a tab-separated row, hence the tab. With both replacements
    // "roads|main" becomes "roads/main" and still reads as one field.
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    text.replace(QLatin1Char('|'), QLatin1Char('/'));
    return text;
}

// One nonzero value is enough, so a layer that took time but found no features still counts as
// drawn.
bool layerWasDrawn(const RenderLayerMetrics& layer)
{
    return layer.drawCalls != 0 || layer.featureCount != 0 || layer.elapsedMs != 0;
}

// Readers of the log pick columns by these names.
const QStringList& metricsColumns()
{
    // Built once, on first use. The order must match the values list in writeRenderMetricsLog
    // position by position, so a new column has to be inserted at the same place in both.
    static const QStringList columns {
        QStringLiteral("mode"),
        QStringLiteral("generation"),
        QStringLiteral("total_ms"),
        QStringLiteral("tile_count"),
        QStringLiteral("completed_tiles"),
        QStringLiteral("worker_count"),
        QStringLiteral("layer_count"),
        QStringLiteral("visible_layer_count"),
        QStringLiteral("layer_tile_job_count"),
        QStringLiteral("compose_job_count"),
        QStringLiteral("overlay_job_count"),
        QStringLiteral("layer_tile_scheduler_dispatch_count"),
        QStringLiteral("layer_tile_scheduler_job_count"),
        QStringLiteral("layer_tile_scheduler_compose_count"),
        QStringLiteral("layer_tile_scheduler_cancelled_job_count"),
        QStringLiteral("layer_tile_parallel_dispatch_count"),
        QStringLiteral("layer_tile_parallel_job_count"),
        QStringLiteral("layer_tile_parallel_backend_fallback_count"),
        QStringLiteral("layer_tile_parallel_cancelled_job_count"),
        QStringLiteral("gpu_readback_queued_count"),
        QStringLiteral("gpu_readback_completed_count"),
        QStringLiteral("gpu_readback_failed_count"),
        QStringLiteral("gpu_readback_max_pending"),
        QStringLiteral("gpu_readback_ready_drain_count"),
        QStringLiteral("gpu_readback_pending_limit_drain_count"),
        QStringLiteral("gpu_readback_worker_finish_drain_count"),
        QStringLiteral("gpu_readback_queue_ms"),
        QStringLiteral("gpu_readback_wait_ms"),
        QStringLiteral("gpu_readback_pending_ms"),
        QStringLiteral("gpu_readback_max_pending_ms"),
        QStringLiteral("gpu_readback_pending_sample_count"),
        QStringLiteral("backend_preference"),
        QStringLiteral("backend"),
        QStringLiteral("backend_hardware"),
        QStringLiteral("backend_fallback"),
        QStringLiteral("backend_diagnostic"),
        QStringLiteral("backend_fallback_reason"),
        QStringLiteral("hardware_requested"),
        QStringLiteral("feature_count"),
        QStringLiteral("drawn_feature_count"),
        QStringLiteral("skipped_feature_count"),
        QStringLiteral("cancelled"),
        QStringLiteral("layers"),
    };
    return columns;
}

} // namespace

// Needs no lock, because no other thread can reach the record before it is returned. Layers are
// appended in context order without skipping null ones, so an entry's position in the list equals
// its layerIndex.
std::shared_ptr<RenderMetrics> GisViewer::createRenderMetrics(const RenderContext& context) const
{
    auto metrics = std::make_shared<RenderMetrics>();
    metrics->generation = context.generation;
    metrics->preview = context.preview;
    metrics->hardwareRequested = context.useHardware;
    metrics->backendPreference = renderBackendPreferenceText(context.backendPreference);
    metrics->layers.reserve(context.layers.size());
    for (int i = 0; i < context.layers.size(); ++i) {
        const LayerEntry& entry = context.layers.at(i);
        RenderLayerMetrics layer;
        layer.layerIndex = i;
        if (entry.layer)
            layer.name = entry.layer->name();
        // Covers a missing layer as well as a layer with an empty name. Numbering starts at one
        // here, so index 0 becomes "Layer 1".
        if (layer.name.isEmpty())
            layer.name = QStringLiteral("Layer %1").arg(i + 1);
        // Without a feature source the layer's own name stands in, not the numbered fallback
        // above. With neither, source keeps its default value.
        if (entry.featureSource)
            layer.source = entry.featureSource->path();
        else if (entry.layer)
            layer.source = entry.layer->name();
        metrics->layers.append(std::move(layer));
    }
    return metrics;
}

void GisViewer::writeRenderMetricsLog(const std::shared_ptr<RenderMetrics>& metrics) const
{
    // Leaving here also skips the continuity check, so no snapshot is stored for this render.
    if (!metrics || !Logger::isVerbose())
        return;

    // Everything below reads this copy, and the record's lock is already released.
    const MetricsCopy m = copyMetrics(*metrics);

    QStringList drawnLayers;
    for (const RenderLayerMetrics& layer : m.layers) {
        if (!layerWasDrawn(layer))
            continue;
        // Gives for example "Roads|12ms|340features|300drawn|40skipped|5calls"; the entries are
        // later joined with ';' into the last column.
        drawnLayers << pipeSafe(layer.name) + QLatin1Char('|') + QString::number(layer.elapsedMs)
                + QStringLiteral("ms|") + QString::number(layer.featureCount) + QStringLiteral("features|")
                + QString::number(layer.drawnCount) + QStringLiteral("drawn|")
                + QString::number(layer.skippedCount) + QStringLiteral("skipped|")
                + QString::number(layer.drawCalls) + QStringLiteral("calls");
    }

    // One value per name in metricsColumns, in the same order. Free text goes through a helper
    // that removes tabs first.
    const QStringList values {
        m.preview ? QStringLiteral("preview") : QStringLiteral("full"),
        QString::number(m.generation),
        QString::number(m.totalMs),
        QString::number(m.tileCount),
        QString::number(m.completedTiles),
        QString::number(m.workerCount),
        QString::number(m.layerCount),
        QString::number(m.visibleLayerCount),
        QString::number(m.layerTileJobCount),
        QString::number(m.composeJobCount),
        QString::number(m.overlayJobCount),
        QString::number(m.layerTileSchedulerDispatchCount),
        QString::number(m.layerTileSchedulerJobCount),
        QString::number(m.layerTileSchedulerComposeCount),
        QString::number(m.layerTileSchedulerCancelledJobCount),
        QString::number(m.layerTileParallelDispatchCount),
        QString::number(m.layerTileParallelJobCount),
        QString::number(m.layerTileParallelBackendFallbackCount),
        QString::number(m.layerTileParallelCancelledJobCount),
        QString::number(m.gpuReadbackQueuedCount),
        QString::number(m.gpuReadbackCompletedCount),
        QString::number(m.gpuReadbackFailedCount),
        QString::number(m.gpuReadbackMaxPending),
        QString::number(m.gpuReadbackReadyDrainCount),
        QString::number(m.gpuReadbackPendingLimitDrainCount),
        QString::number(m.gpuReadbackWorkerFinishDrainCount),
        QString::number(m.gpuReadbackQueueMs),
        QString::number(m.gpuReadbackWaitMs),
        QString::number(m.gpuReadbackPendingMs),
        QString::number(m.gpuReadbackMaxPendingMs),
        QString::number(m.gpuReadbackPendingSampleCount),
        withoutTabs(m.backendPreference),
        withoutTabs(m.backend),
        diagnosticFlag(m.backendHardware),
        diagnosticFlag(m.backendFallback),
        withoutTabsOrLineBreaks(m.backendDiagnostic),
        withoutTabsOrLineBreaks(m.backendFallbackReason),
        diagnosticFlag(m.hardwareRequested),
        QString::number(m.featureCount),
        QString::number(m.drawnFeatureCount),
        QString::number(m.skippedFeatureCount),
        diagnosticFlag(m.cancelled),
        drawnLayers.join(QLatin1Char(';')),
    };
    Logger::writeTsv(QStringLiteral("viewer.render.metrics"), metricsColumns(), values);

    // Gets the full layer list, including layers left out of the row as not drawn; the callee
    // applies its own filter.
    writeFeatureContinuityLog(m.generation, m.layers, m.preview, m.cancelled);
}

// For each layer, looks up the snapshot of an earlier full render, logs how many of its features
// are still found, then stores the current state as the new snapshot.
void GisViewer::writeFeatureContinuityLog(
    int generation, const QList<RenderLayerMetrics>& layers, bool preview, bool cancelled) const
{
    // A preview or a cancelled job drew only part of what it was asked for;
    // comparing it would report records as lost that were never looked for.
    if (!Logger::isVerbose() || preview || cancelled)
        return;

    // Limits just the ids listed in the log line; the missing count still covers all of them.
    constexpr int MaxMissingSamples = 12;
    // Held to the end, so that lookup, comparison and replacement of a snapshot are one step for
    // concurrent callers.
    std::lock_guard lock(featureContinuityMutex);
    for (const RenderLayerMetrics& layer : layers) {
        // A layer skipped here keeps its older snapshot, and the next usable render is compared
        // with that one.
        if (layer.featureExtentsOmitted || layer.featureExtents.isEmpty() || !layer.hasExtent)
            continue;
        const QString name = pipeSafe(layer.name);
        const QString source = pipeSafe(layer.source);
        // pipeSafe has removed '|' from both texts, so the parts can't run into each other. A
        // layer that is moved, renamed or given another source gets a new key and starts without a
        // snapshot.
        const QString key
            = QString::number(layer.layerIndex) + QLatin1Char('|') + name + QLatin1Char('|') + source;

        const auto previous = featureContinuitySnapshots.constFind(key);
        // Comparing needs a different generation and overlapping extents; otherwise nothing is
        // logged and the snapshot is just replaced.
        if (previous != featureContinuitySnapshots.cend() && previous->generation != generation
            && !previous->extent.isEmpty() && previous->extent.intersects(layer.extent)) {
            const FeatureContinuitySnapshot& snapshot = *previous;
            int expected = 0;
            int retained = 0;
            int present = 0;
            QStringList samples;
            for (auto it = snapshot.featureExtents.cbegin(); it != snapshot.featureExtents.cend(); ++it) {
                const bool current = layer.featureExtents.contains(it.key());
                // Counted before the extent test below, so a known feature outside the current
                // extent isn't taken for a new one.
                present += current ? 1 : 0;
                // A feature that lay outside the current extent isn't expected to reappear. One
                // with an empty extent can't be placed, so it stays expected.
                if (!it.value().isEmpty() && !it.value().intersects(layer.extent))
                    continue;
                ++expected;
                if (current)
                    ++retained;
                else if (samples.size() < MaxMissingSamples)
                    samples << QString::number(it.key());
            }
            // Say 10 features were stored, 4 of them outside the current extent, and 5 of the
            // other 6 are found again: expected is 6, retained 5, missing 1 and the share 83.33.
            // If one of the 4 is found too, present is 6, and 8 current records mean 2 new ones.
            const int missing = expected - retained;
            // With nothing expected nothing can be lost, so the share is 100 and the division by
            // zero is avoided.
            const double retainedPct = expected > 0 ? retained * 100.0 / expected : 100.0;
            const int currentRecords = static_cast<int>(layer.featureExtents.size());
            // Concatenated: a name or source may hold '%' and digits.
            const QString detail = QStringLiteral("layer=") + name + QStringLiteral(";layerIndex=")
                + QString::number(layer.layerIndex) + QStringLiteral(";source=") + source
                + QStringLiteral(";previousGeneration=") + QString::number(snapshot.generation)
                + QStringLiteral(";previousRecords=") + QString::number(snapshot.featureExtents.size())
                + QStringLiteral(";currentRecords=") + QString::number(currentRecords)
                + QStringLiteral(";expectedFromPrevious=") + QString::number(expected)
                + QStringLiteral(";retainedFromPrevious=") + QString::number(retained)
                + QStringLiteral(";missingFromPrevious=") + QString::number(missing)
                + QStringLiteral(";retainedPct=") + QString::number(retainedPct, 'f', 2)
                + QStringLiteral(";newCurrentRecords=")
                + QString::number(std::max(0, currentRecords - present))
                + QStringLiteral(";duplicateFeatureHits=") + QString::number(layer.duplicateFeatureHits)
                + QStringLiteral(";previousExtent=") + diagnosticExtent(snapshot.extent)
                + QStringLiteral(";currentExtent=") + diagnosticExtent(layer.extent)
                + QStringLiteral(";missingSamples=") + samples.join(QLatin1Char(','));
            writeRenderStepLog(generation, QStringLiteral("vector.feature_continuity.end"), -1, detail);
        }

        // Stored whether or not a comparison took place, so the next render is measured against
        // this one. A feature missing now is therefore not reported again by the next comparison
        // unless it comes back first.
        FeatureContinuitySnapshot next;
        next.generation = generation;
        next.extent = layer.extent;
        next.featureExtents = layer.featureExtents;
        featureContinuitySnapshots.insert(key, std::move(next));
    }
}

} // namespace Quillmere::Viewer
