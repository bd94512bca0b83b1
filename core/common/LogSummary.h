#pragma once

#include <QString>

namespace Quillmere::Core::Common {

// Render statistics read back from a diagnostic log by Logger::summarizeLogFile.
// Render times and read-back times are in milliseconds; averages of integer
// times use integer division.
struct LogSummary
{
    QString sourcePath;
    QString label; // empty from summarizeLogFile, set by writeLogSummary
    QString scenario; // named by the metric rows, "mixed" when they disagree, else the filter
    QString backend; // likewise
    bool valid = false;
    QString error; // "cannot-open", "no-render-metrics" or empty
    int metricRows = 0;
    int fullFrames = 0;
    int previewFrames = 0;
    int cancelledFrames = 0;
    int jobCancelled = 0;
    int jobCommitted = 0;
    int previewDraws = 0;
    int previewUnclamped = 0;
    qint64 avgRenderMs = 0;
    qint64 p50RenderMs = 0;
    qint64 p95RenderMs = 0;
    qint64 maxRenderMs = 0;
    qint64 minDrawnFeatures = 0;
    qint64 maxDrawnFeatures = 0;
    double avgDrawnFeatures = 0.0; // divided by every full frame, with or without a drawn count
    qint64 avgGpuReadbackQueueMs = 0;
    qint64 maxGpuReadbackQueueMs = 0;
    qint64 avgGpuReadbackWaitMs = 0;
    qint64 maxGpuReadbackWaitMs = 0;
    double maxSnapshotScaleDrift = 0.0;
};

} // namespace Quillmere::Core::Common
