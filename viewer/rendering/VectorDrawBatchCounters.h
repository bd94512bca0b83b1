#pragma once

#include <QRectF>
#include <QtGlobal>

namespace Quillmere::Viewer::Rendering {

// What the draw batches of one vector layer pass handed to the backend, for
// the pass's diagnostic rows. Times are nanoseconds unless the name says
// whole milliseconds (the two polygon flush totals).
struct VectorDrawBatchCounters
{
    int pointBatchFeatures = 0;
    qint64 pointBatchVertices = 0;
    qint64 pointBatchDrawNs = 0;
    int polylineBatchParts = 0;
    qint64 polylineBatchVertices = 0;
    qint64 polylineBatchDrawNs = 0;
    int providerDrawPoints = 0;

    int polygonBatches = 0;
    qint64 polygonBatchParts = 0;
    qint64 polygonBatchVertices = 0;
    qint64 polygonBatchMaxVertices = 0;

    int backendFlushes = 0;
    qint64 backendNs = 0;
    qint64 backendMaxNs = 0;
    int backendStatsFlushes = 0;
    qint64 backendReportedNs = 0;
    qint64 backendDetachNs = 0;
    qint64 backendFillNs = 0;
    qint64 backendStrokeNs = 0;
    int backendFillFlushes = 0;
    int backendStrokeFlushes = 0;
    int backendFillAntiAliasFlushes = 0;
    int backendStrokeAntiAliasFlushes = 0;
    int backendSemiTransparentSourceFillFlushes = 0;
    int backendDenseFillAaDisabledFlushes = 0;
    QRectF backendPathBounds;
    bool backendPathBoundsSet = false;

    int lineFallbackDraws = 0;
    int lineFallbackParts = 0;
    qint64 lineFallbackVertices = 0;
    qint64 lineFallbackNs = 0;
    qint64 lineFallbackMaxNs = 0;
    int pointFallbackDraws = 0;
    int pointFallbackPoints = 0;
    qint64 pointFallbackNs = 0;
    qint64 pointFallbackMaxNs = 0;

    qint64 polygonFlushMs = 0;
    qint64 polygonFlushMaxMs = 0;
    qint64 polygonFlushNs = 0;
    qint64 polygonFlushMaxNs = 0;
};

} // namespace Quillmere::Viewer::Rendering
