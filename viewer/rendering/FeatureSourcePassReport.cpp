#include "viewer/rendering/FeatureSourcePassReport.h"

namespace Quillmere::Viewer::Rendering::FeatureSourcePassReport {

QString msFromNs(qint64 nanoseconds)
{
    return {};
}

QString percent(double numerator, double denominator)
{
    return {};
}

QString queryEndDetail(const FeatureSourcePassCounters& counters)
{
    return {};
}

QString chunkPlanDetail(const VectorRenderChunkPlan& plan, const QString& layerName, const QString& backendName, bool labels)
{
    return {};
}

QString clipPolicyDetail( const FeatureSourcePassCounters& counters, const QRect& baseClip, const QRect& clip)
{
    return {};
}

QString cancelledInLoopDetail(const FeatureSourcePassCounters& counters)
{
    return {};
}

QString cancelledBeforeFinalFlushDetail(const FeatureSourcePassCounters& counters)
{
    return {};
}

QString chunkExecuteDetail( const FeatureSourcePassCounters& counters, const VectorRenderChunkPlan& plan, LoopEnd end)
{
    return {};
}

QString labelCollectDetail(const FeatureSourcePassCounters& counters)
{
    return {};
}

QString pipelineTimingDetail( const FeatureSourcePassCounters& counters, qint64 geometryCacheEntries)
{
    return {};
}

QList<Core::Common::LogField> slowPipelineFields( const FeatureSourcePassCounters& counters, const QString& detail)
{
    return {};
}

QString geometryCacheDetail(const FeatureSourcePassCounters& counters, qint64 layerMs)
{
    return {};
}

QString screenGeometryDetail(const FeatureSourcePassCounters& counters)
{
    return {};
}

QString polygonFlushBreakdownDetail( const FeatureSourcePassCounters& counters, const QSize& contextSize)
{
    return {};
}

QString detailGuardDetail( const FeatureSourcePassCounters& counters, const RenderContext& context)
{
    return {};
}

QString layerRenderEndDetail(const FeatureSourcePassCounters& counters)
{
    return {};
}

QString layerStartEventDetail( const FeatureSourcePassCounters& counters, const RenderContext& context)
{
    return {};
}

QString queryEndEventDetail(const FeatureSourcePassCounters& counters)
{
    return {};
}

QString loopProgressEventDetail(const FeatureSourcePassCounters& counters, int recordOffset, int recordIndex, int chunkStart, int chunkEnd, const FeatureSources::GeometryCacheSnapshot& cache)
{
    return {};
}

QString geometryEmptyEventDetail( const FeatureSourcePassCounters& counters, int recordOffset, int recordIndex)
{
    return {};
}

QString geometryReadyEventDetail( int recordOffset, int recordIndex, const FeatureSources::GisFeatureGeometry& geometry)
{
    return {};
}

QString layerEndEventDetail(const FeatureSourcePassCounters& counters)
{
    return {};
}

void writeLayerEvent(bool gpxLayer, bool osmLayer, const QString& event, int generation, const FeatureSourcePassCounters& counters, const QString& details, qint64 layerMs)
{
}

} // namespace Quillmere::Viewer::Rendering::FeatureSourcePassReport
