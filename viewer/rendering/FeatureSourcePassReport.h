#pragma once

#include "core/common/LogField.h"
#include "viewer/QuillmereViewerExport.h"
#include "viewer/rendering/FeatureSourcePassCounters.h"

#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

namespace Quillmere::Viewer::FeatureSources {
struct GeometryCacheSnapshot;
struct GisFeatureGeometry;
} // namespace Quillmere::Viewer::FeatureSources

namespace Quillmere::Viewer::Rendering {

struct RenderContext;
struct VectorRenderChunkPlan;

// The texts a feature-source layer pass writes about itself: the details of
// its step rows and of the diagnostic events of GPX and OpenStreetMap layers.
// Log readers parse them by key, so keys, their order and number formats are
// fixed: counters in decimal, flags as 0 or 1, milliseconds from nanoseconds
// with three decimals, percentages with one (0.0 when nothing to divide by).
namespace FeatureSourcePassReport {

// How the record loop ended, for the chunk execution row.
enum class LoopEnd
{
    Finished,
    CancelledInChunk,
    CancelledBeforeFinalFlush,
};

QUILLMERE_VIEWER_EXPORT QString msFromNs(qint64 nanoseconds);
QUILLMERE_VIEWER_EXPORT QString percent(double numerator, double denominator);

// Step rows, in the order a pass can write them.
QUILLMERE_VIEWER_EXPORT QString queryEndDetail(const FeatureSourcePassCounters& counters);
QUILLMERE_VIEWER_EXPORT QString chunkPlanDetail(const VectorRenderChunkPlan& plan, const QString& layerName,
    const QString& backendName, bool labels);
QUILLMERE_VIEWER_EXPORT QString clipPolicyDetail(
    const FeatureSourcePassCounters& counters, const QRect& baseClip, const QRect& clip);
QUILLMERE_VIEWER_EXPORT QString cancelledInLoopDetail(const FeatureSourcePassCounters& counters);
QUILLMERE_VIEWER_EXPORT QString cancelledBeforeFinalFlushDetail(const FeatureSourcePassCounters& counters);
QUILLMERE_VIEWER_EXPORT QString chunkExecuteDetail(
    const FeatureSourcePassCounters& counters, const VectorRenderChunkPlan& plan, LoopEnd end);
QUILLMERE_VIEWER_EXPORT QString labelCollectDetail(const FeatureSourcePassCounters& counters);
// geometryCacheEntries: the source's cache entries at the time of writing.
QUILLMERE_VIEWER_EXPORT QString pipelineTimingDetail(
    const FeatureSourcePassCounters& counters, qint64 geometryCacheEntries);
// The sixteen fields of the slow-pipeline warning; detail is the whole
// pipeline timing text.
QUILLMERE_VIEWER_EXPORT QList<Core::Common::LogField> slowPipelineFields(
    const FeatureSourcePassCounters& counters, const QString& detail);
QUILLMERE_VIEWER_EXPORT QString geometryCacheDetail(const FeatureSourcePassCounters& counters, qint64 layerMs);
QUILLMERE_VIEWER_EXPORT QString screenGeometryDetail(const FeatureSourcePassCounters& counters);
QUILLMERE_VIEWER_EXPORT QString polygonFlushBreakdownDetail(
    const FeatureSourcePassCounters& counters, const QSize& contextSize);
QUILLMERE_VIEWER_EXPORT QString detailGuardDetail(
    const FeatureSourcePassCounters& counters, const RenderContext& context);
QUILLMERE_VIEWER_EXPORT QString layerRenderEndDetail(const FeatureSourcePassCounters& counters);

// Details of the diagnostic events of GPX and OpenStreetMap layers.
QUILLMERE_VIEWER_EXPORT QString layerStartEventDetail(
    const FeatureSourcePassCounters& counters, const RenderContext& context);
QUILLMERE_VIEWER_EXPORT QString queryEndEventDetail(const FeatureSourcePassCounters& counters);
QUILLMERE_VIEWER_EXPORT QString loopProgressEventDetail(const FeatureSourcePassCounters& counters, int recordOffset,
    int recordIndex, int chunkStart, int chunkEnd, const FeatureSources::GeometryCacheSnapshot& cache);
QUILLMERE_VIEWER_EXPORT QString geometryEmptyEventDetail(
    const FeatureSourcePassCounters& counters, int recordOffset, int recordIndex);
QUILLMERE_VIEWER_EXPORT QString geometryReadyEventDetail(
    int recordOffset, int recordIndex, const FeatureSources::GisFeatureGeometry& geometry);
QUILLMERE_VIEWER_EXPORT QString layerEndEventDetail(const FeatureSourcePassCounters& counters);

// Writes one diagnostic event of a GPX layer (a warning row on "gpx.render")
// and/or of an OpenStreetMap layer (a row of the OpenStreetMap render file);
// nothing for other layers.
QUILLMERE_VIEWER_EXPORT void writeLayerEvent(bool gpxLayer, bool osmLayer, const QString& event, int generation,
    const FeatureSourcePassCounters& counters, const QString& details, qint64 layerMs);

} // namespace FeatureSourcePassReport

} // namespace Quillmere::Viewer::Rendering
