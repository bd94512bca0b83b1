/*
 * Turns the counters of one feature-source layer pass into the texts of its diagnostic rows. The
 * pass fills a FeatureSourcePassCounters record; the detail functions take it, or a plan or
 * geometry, as const input, collect key=value items in Pairs and return a string or a field list,
 * keeping no state between calls. Rows differ in form: some open with the bare layer name, some
 * are joined by semicolons and others by blanks. Nanosecond times go through msFromNs and shares
 * through percent, so they look alike in every row. Only writeLayerEvent passes anything on to a
 * log; the other functions leave that to their caller.
 */
#include "viewer/rendering/FeatureSourcePassReport.h"

#include "core/common/LogLevel.h"
#include "core/common/Logger.h"
#include "viewer/GisViewer.h"
#include "viewer/feature_sources/GeometryCacheSnapshot.h"
#include "viewer/feature_sources/GisFeatureGeometry.h"
#include "viewer/rendering/OsmRenderDiagnostics.h"
#include "viewer/rendering/RenderContext.h"
#include "viewer/rendering/VectorRenderChunkPlan.h"

#include <QRectF>
#include <QStringList>

#include <algorithm>

namespace Quillmere::Viewer::Rendering::FeatureSourcePassReport {

using Core::Common::LogField;
using Core::Common::Logger;
using Core::Common::LogLevel;

namespace {

// The fixed thresholds of the pass, written as the shortest decimal so that
// the texts read "0.75" and "1.5".
constexpr double ScreenTolerancePx = 0.75;
constexpr double ProviderMinPx = 1.5;

// Collects key=value items in the order they are added; the separator
// decides between the ";"-joined and the blank-separated forms.
class Pairs
{
public:
    // The overloads of text() choose the written form from the value's type. A double converts
    // equally well to bool, int and qint64, so passing one does not compile; format it first with
    // msFromNs, percent or a diagnostic helper.
    template <typename Value>
    Pairs& add(const char* key, const Value& value)
    {
        m_items.append(QLatin1String(key) + QLatin1Char('=') + text(value));
        return *this;
    }
    // A fixed tail that is not built from a value of the pass.
    Pairs& literal(const char* item)
    {
        // The item may hold several pairs, as the fixed columns further down do. Separators inside
        // it are kept as written, so they have to match the character later given to joined().
        m_items.append(QLatin1String(item));
        return *this;
    }
    QString joined(QChar separator) const { return m_items.join(separator); }

private:
    static QString text(const QString& value) { return value; }
    // Needed beside the QString overload: without it a string literal would convert to bool, a
    // built-in conversion that wins over constructing a QString, and "sequential" would be written
    // as 1.
    static QString text(const char* value) { return QLatin1String(value); }
    static QString text(bool value) { return value ? QStringLiteral("1") : QStringLiteral("0"); }
    static QString text(int value) { return QString::number(value); }
    static QString text(qint64 value) { return QString::number(value); }

    QStringList m_items;
};

// What the provider's query found, as written when the query ends.
Pairs queryPairs(const FeatureSourcePassCounters& counters)
{
    // Shared by queryEndDetail and queryEndEventDetail, which differ in separator and in what they
    // append. A key added here shows up in both rows.
    Pairs pairs;
    pairs.add("source", counters.sourceText)
        .add("queryMode", counters.queryModeText)
        .add("indexState", counters.indexStateText)
        .add("locator", counters.locator)
        .add("indexReady", counters.indexReady)
        .add("records", counters.records);
    return pairs;
}

// The polyline and point batches of a pass that ran to its end.
Pairs& addLineAndPointBatches(Pairs& pairs, const FeatureSourcePassCounters& counters)
{
    const VectorDrawBatchCounters& batches = counters.batches;
    // Hands back the Pairs it was given, not a copy, so callers go on chaining and the later items
    // land in the same row.
    return pairs.add("polylineBatchFeatures", counters.polylineBatchFeatures)
        .add("polylineBatchParts", batches.polylineBatchParts)
        .add("polylineBatchVertices", batches.polylineBatchVertices)
        .add("polylineBatchDrawMs", msFromNs(batches.polylineBatchDrawNs))
        .add("pointBatchFeatures", batches.pointBatchFeatures)
        .add("pointBatchVertices", batches.pointBatchVertices)
        .add("pointBatchDrawMs", msFromNs(batches.pointBatchDrawNs));
}

qint64 nonNegativeDifference(qint64 after, qint64 before)
{
    // Clamps a falling counter to nothing: 40 before and 55 after give 15, while 40 before and 10
    // after give 0 instead of -30.
    return after < before ? 0 : after - before;
}

// Times that are measured only while stage timing is on; without it they are
// written as 0 whatever the pass happened to add up.
qint64 stageNs(const FeatureSourcePassCounters& counters, qint64 nanoseconds)
{
    // Applied to record lookup, geometry reading and screen geometry only. The query, flush and
    // label times in the same rows are written whether or not stage timing is on.
    return counters.stageTiming ? nanoseconds : 0;
}

// Table D and the slow-pipeline warning share their values; this keeps the
// keys and their order in one place.
QList<LogField> pipelineTimingFields(const FeatureSourcePassCounters& counters)
{
    const Labeling::LabelCollectStats& labels = counters.labels;
    // Values are already formatted text, and the list order is the column order of
    // pipelineTimingDetail. slowPipelineFields finds its values here by key, so renaming a key
    // means renaming it there too, or the warning carries an empty value.
    return {
        { QStringLiteral("layer"), counters.layerName },
        { QStringLiteral("providerQueryMs"), msFromNs(counters.queryNs) },
        { QStringLiteral("recordLookupMs"), msFromNs(stageNs(counters, counters.recordLookupNs)) },
        { QStringLiteral("geometryReadMs"), msFromNs(stageNs(counters, counters.geometryReadNs)) },
        { QStringLiteral("screenGeometryMs"), msFromNs(stageNs(counters, counters.screenNs)) },
        { QStringLiteral("polygonFlushMs"), msFromNs(counters.batches.polygonFlushNs) },
        { QStringLiteral("polygonBackendMs"), msFromNs(counters.batches.backendReportedNs) },
        { QStringLiteral("polygonBackendFillMs"), msFromNs(counters.batches.backendFillNs) },
        { QStringLiteral("polygonBackendStrokeMs"), msFromNs(counters.batches.backendStrokeNs) },
        { QStringLiteral("labelPrefetchMs"), msFromNs(counters.labelPrefetchNs) },
        { QStringLiteral("labelCollectMs"), msFromNs(labels.collectNs) },
        { QStringLiteral("labelAttributeMs"), msFromNs(labels.attributeNs) },
        { QStringLiteral("labelFontMs"), msFromNs(labels.fontNs) },
        { QStringLiteral("labelPlacementMs"), msFromNs(labels.placementNs) },
        { QStringLiteral("records"), QString::number(counters.records) },
        { QStringLiteral("candidates"), QString::number(counters.candidates) },
        { QStringLiteral("drawn"), QString::number(counters.drawn) },
        { QStringLiteral("labels"), QString::number(labels.candidates) },
        { QStringLiteral("labelLimit"), QString::number(labels.limit) },
        { QStringLiteral("distributedLabels"),
            counters.distributed ? QStringLiteral("1") : QStringLiteral("0") },
    };
}

QString fieldValue(const QList<LogField>& fields, const QString& key)
{
    // A linear search is enough for a list of this length. The first match wins, and an unknown
    // key gives an empty string instead of an error.
    for (const LogField& field : fields) {
        if (field.key == key)
            return field.value;
    }
    return {};
}

// Share of the target covered by the united bounds of the filled paths.
QString pathCoverage(const VectorDrawBatchCounters& batches, const QSize& size)
{
    // Without recorded bounds, or with a target lacking width or height, there is no share to work
    // out, so the text is a plain zero.
    if (!batches.backendPathBoundsSet || size.width() < 1 || size.height() < 1)
        return QStringLiteral("0.0");
    // Normalizing first turns a rectangle of negative width or height into its positive
    // equivalent; the intersection then drops what lies outside the target. For a 200 by 100
    // target, bounds from x -50 to 100 over the full height leave 100 by 100, that is 10000 of
    // 20000 pixels, written as "50.0".
    const QRectF covered
        = batches.backendPathBounds.normalized().intersected(QRectF(0.0, 0.0, size.width(), size.height()));
    const double area = std::max(0.0, covered.width()) * std::max(0.0, covered.height());
    // Each side becomes a double before the multiplication, since the product of two large int
    // sides, such as 50000 by 50000, does not fit in 32 bits.
    return percent(area, static_cast<double>(size.width()) * static_cast<double>(size.height()));
}

} // namespace

// Three decimals keep microsecond resolution: 1234567 ns reads "1.235", and 400 ns reads "0.000".
// The division is done in double, because whole-number division would lose everything below a
// millisecond.
QString msFromNs(qint64 nanoseconds)
{
    return QString::number(static_cast<double>(nanoseconds) / 1'000'000.0, 'f', 3);
}

// One decimal, without a percent sign, so 1 of 8 reads "12.5". The result is not limited to 100: a
// numerator above the denominator, such as 3 of 2, reads "150.0".
QString percent(double numerator, double denominator)
{
    // Also covers a negative or NaN denominator (a cache without a budget).
    if (!(denominator > 0.0))
        return QStringLiteral("0.0");
    // Reached only with a denominator above zero, so a count of nothing never puts "inf" or "nan"
    // into a row.
    return QString::number(numerator * 100.0 / denominator, 'f', 1);
}

// The layer name leads without a key and everything after it is separated by blanks. Query time
// and read mode are appended here because the event form of this row does not carry them.
QString queryEndDetail(const FeatureSourcePassCounters& counters)
{
    return counters.layerName + QLatin1Char(' ')
        + queryPairs(counters)
              .add("providerQueryMs", msFromNs(counters.queryNs))
              .add("readMode", counters.readModeText)
              .joined(QLatin1Char(' '));
}

// Writes the plan's own ranges beside the proposed ones, each with its eligibility, reason and
// worker count, so that the two can be compared within one row. The record total is summed in 64
// bits from the proposal: ranges of 400, 400 and 200 give records=1000, and an empty proposal
// gives 0.
QString chunkPlanDetail(
    const VectorRenderChunkPlan& plan, const QString& layerName, const QString& backendName, bool labels)
{
    // The proposal covers every record once, so its counts add up to R.
    qint64 records = 0;
    for (const VectorRenderChunkRange& range : plan.proposedRanges)
        records += range.count;
    // The temporary Pairs lives until the end of the whole expression, and joined() returns a new
    // string, so nothing refers to it afterwards. Container sizes are cast to qint64 to select
    // that text() overload whatever type size() returns.
    return Pairs()
        .add("layer", layerName)
        .add("enabled", true)
        .add("eligible", plan.eligible)
        .add("reason", plan.reason)
        .add("records", records)
        .add("chunks", static_cast<qint64>(plan.ranges.size()))
        .add("workers", plan.workers)
        .add("targetRecords", plan.targetRecords)
        .add("ranges", vectorRenderChunkRangesText(plan.ranges))
        .add("proposedEligible", plan.proposedEligible)
        .add("proposedReason", plan.proposedReason)
        .add("proposedChunks", static_cast<qint64>(plan.proposedRanges.size()))
        .add("proposedWorkers", plan.proposedWorkers)
        .add("proposedRanges", vectorRenderChunkRangesText(plan.proposedRanges))
        .add("backend", backendName)
        .add("labels", labels)
        .joined(QLatin1Char(';'));
}

// Names and rectangles come from the arguments, while tightClip and padding are constants of the
// row. If the clipping of the pass changes, these two have to be edited here by hand.
QString clipPolicyDetail(const FeatureSourcePassCounters& counters, const QRect& baseClip, const QRect& clip)
{
    return Pairs()
        .add("layer", counters.layerName)
        .add("backend", counters.backendName)
        .add("tightClip", 0)
        .add("padding", 1000)
        .add("baseClip", GisViewer::diagnosticRect(baseClip))
        .add("clip", GisViewer::diagnosticRect(clip))
        .joined(QLatin1Char(';'));
}

// The candidates counted up to the stop serve as the processed figure, so a layer Roads stopped
// after 120 reads "Roads processed=120".
QString cancelledInLoopDetail(const FeatureSourcePassCounters& counters)
{
    return QStringLiteral("%1 processed=%2").arg(counters.layerName).arg(counters.candidates);
}

// Mixed form: the layer name is set off by a blank, and the items behind it are joined by
// semicolons. The stage text matches the cancelledStage value that chunkExecuteDetail writes for
// the same end, so both rows can be found with one search.
QString cancelledBeforeFinalFlushDetail(const FeatureSourcePassCounters& counters)
{
    return counters.layerName + QLatin1Char(' ')
        + Pairs()
              .add("stage", "before-final-flush")
              .add("attemptedChunks", counters.attemptedChunks)
              .add("completedChunks", counters.completedChunks)
              .add("processed", counters.candidates)
              .joined(QLatin1Char(';'));
}

// One row for all three ways the record loop can end. The leading keys are common to them, and the
// switch adds a tail that depends on the end, so a reader has to look at the cancelled key before
// expecting the columns after polygonFlushMaxMs.
QString chunkExecuteDetail(
    const FeatureSourcePassCounters& counters, const VectorRenderChunkPlan& plan, LoopEnd end)
{
    const VectorDrawBatchCounters& batches = counters.batches;
    Pairs pairs;
    // The average is a whole-number division over completed chunks: 100 ms over 3 chunks reads 33.
    // With no completed chunk, as when the first one is cancelled, it is written as 0, which also
    // avoids dividing by zero. The parallelEnabled and mode values are constants, not read from
    // the plan.
    pairs.add("layer", counters.layerName)
        .add("enabled", true)
        .add("parallelEnabled", false)
        .add("mode", "sequential")
        .add("eligible", plan.eligible)
        .add("reason", plan.reason)
        .add("attemptedChunks", counters.attemptedChunks)
        .add("completedChunks", counters.completedChunks)
        .add("plannedRecords", counters.plannedRecords)
        .add("chunkTotalMs", counters.chunkTotalMs)
        .add(
            "chunkAvgMs", counters.completedChunks > 0 ? counters.chunkTotalMs / counters.completedChunks : 0)
        .add("chunkMaxMs", counters.chunkMaxMs)
        .add("chunkMaxRecords", counters.chunkMaxRecords)
        .add("polygonBatchVertices", batches.polygonBatchVertices)
        .add("polygonBatchMaxVertices", batches.polygonBatchMaxVertices)
        .add("polygonFlushMs", batches.polygonFlushMs)
        .add("polygonFlushMaxMs", batches.polygonFlushMaxMs);
    // There is no default branch, so compilers that check switches over enums can point out a
    // LoopEnd value added later without a tail of its own.
    switch (end) {
    case LoopEnd::Finished:
        // Line and point batch totals appear only in this branch; the cancelled rows leave the
        // keys out instead of showing partial sums.
        addLineAndPointBatches(pairs, counters).literal("cancelled=0");
        break;
    case LoopEnd::CancelledInChunk:
        // The time of the interrupted chunk gets a key of its own, apart from the total, average
        // and maximum above.
        pairs.add("cancelledChunkMs", counters.cancelledChunkMs).literal("cancelled=1");
        break;
    case LoopEnd::CancelledBeforeFinalFlush:
        // Two pairs in one literal; the semicolon between them is the separator used by the join
        // below.
        pairs.literal("cancelled=1;cancelledStage=before-final-flush");
        break;
    }
    return pairs.joined(QLatin1Char(';'));
}

// Blank-separated and without the layer name. Most values come from the label statistics, but
// maxPlacements, distributed and prefetchMs are kept in the pass counters themselves. The times
// are written as measured, not passed through stageNs.
QString labelCollectDetail(const FeatureSourcePassCounters& counters)
{
    const Labeling::LabelCollectStats& labels = counters.labels;
    return Pairs()
        .add("attempted", labels.attempted)
        .add("geometryDecoded", labels.geometryDecoded)
        .add("attributesRead", labels.attributesRead)
        .add("candidates", labels.candidates)
        .add("alternatives", labels.alternatives)
        .add("obstacles", labels.obstacles)
        .add("obstaclesSkipped", labels.obstaclesSkipped)
        .add("obstacleLimit", labels.obstacleLimit)
        .add("rejected", labels.rejected)
        .add("textRejected", labels.textRejected)
        .add("tinyTextRejected", labels.tinyTextRejected)
        .add("limitRejected", labels.limitRejected)
        .add("limit", labels.limit)
        .add("maxPlacements", counters.maxPlacements)
        .add("distributed", counters.distributed)
        .add("prefetchMs", msFromNs(counters.labelPrefetchNs))
        .add("collectMs", msFromNs(labels.collectNs))
        .add("attributeMs", msFromNs(labels.attributeNs))
        .add("fontMs", msFromNs(labels.fontNs))
        .add("placementMs", msFromNs(labels.placementNs))
        .joined(QLatin1Char(' '));
}

// Flattens the shared timing fields into one semicolon-joined text, in their list order. The cache
// entry count is supplied by the caller and added last; as it is not one of the shared fields,
// slowPipelineFields cannot look it up.
QString pipelineTimingDetail(const FeatureSourcePassCounters& counters, qint64 geometryCacheEntries)
{
    QStringList items;
    for (const LogField& field : pipelineTimingFields(counters))
        items.append(field.key + QLatin1Char('=') + field.value);
    items.append(QStringLiteral("geometryCacheEntries=%1").arg(geometryCacheEntries));
    return items.join(QLatin1Char(';'));
}

// Picks a subset of the timing fields for the warning and adds the caller's detail text as the
// last field. Because the values come from pipelineTimingFields, the warning and the timing row
// agree for the same counters, including the zeros written while stage timing is off.
QList<LogField> slowPipelineFields(const FeatureSourcePassCounters& counters, const QString& detail)
{
    const QList<LogField> timing = pipelineTimingFields(counters);
    // Each key must be spelled exactly as in pipelineTimingFields, and this order is the order of
    // the fields in the warning. The three polygon backend times, candidates and distributedLabels
    // are left out.
    static const char* const keys[] = { "layer", "providerQueryMs", "recordLookupMs", "geometryReadMs",
        "screenGeometryMs", "polygonFlushMs", "labelPrefetchMs", "labelCollectMs", "labelAttributeMs",
        "labelFontMs", "labelPlacementMs", "records", "drawn", "labels", "labelLimit" };
    QList<LogField> fields;
    // Fifteen looked-up keys plus the detail field; raise it along with the key list to keep the
    // appends within one allocation.
    fields.reserve(16);
    for (const char* key : keys) {
        const QString name = QLatin1String(key);
        fields.append({ name, fieldValue(timing, name) });
    }
    fields.append({ QStringLiteral("detail"), detail });
    return fields;
}

// Hits, misses and stores are what was gained between the two snapshots, whereas entries,
// totalCost and maxCost are the state at the end. The gains may include work of other passes that
// used the cache in the meantime.
QString geometryCacheDetail(const FeatureSourcePassCounters& counters, qint64 layerMs)
{
    const FeatureSources::GeometryCacheSnapshot& before = counters.cacheBefore;
    const FeatureSources::GeometryCacheSnapshot& after = counters.cacheAfter;
    // The cache is shared with other passes and may have been cleared in
    // between, so a counter can go down; that reads as nothing gained.
    const qint64 hits = nonNegativeDifference(after.hits, before.hits);
    // A miss is counted as a decode. With hits going from 100 to 190 and decodes from 40 to 50,
    // the row shows 90 hits, 10 misses, 100 requests and a hit rate of 90.0.
    const qint64 misses = nonNegativeDifference(after.decodes, before.decodes);
    const qint64 stores = nonNegativeDifference(after.inserts, before.inserts);
    const qint64 requests = hits + misses;
    // Both shares rely on percent for their empty cases: a pass without requests and a cache with
    // a maximum cost of 0 each read "0.0".
    return Pairs()
        .add("layer", counters.layerName)
        .add("hits", hits)
        .add("misses", misses)
        .add("stores", stores)
        .add("requests", requests)
        .add("hitRate", percent(static_cast<double>(hits), static_cast<double>(requests)))
        .add("entries", after.entries)
        .add("totalCost", after.totalCost)
        .add("maxCost", after.maxCost)
        .add("budgetUse", percent(static_cast<double>(after.totalCost), static_cast<double>(after.maxCost)))
        .add("layerElapsedMs", layerMs)
        .joined(QLatin1Char(';'));
}

QString screenGeometryDetail(const FeatureSourcePassCounters& counters)
{
    // Nanoseconds divided by calls times 1000 give microseconds per call: 3000000 ns over 400
    // calls reads "7.5". The factor is applied in double, so a large call count cannot overflow an
    // int, and zero calls skip the division.
    const QString averageUs = counters.screenCalls > 0
        ? QString::number(
            static_cast<double>(counters.screenNs) / (static_cast<double>(counters.screenCalls) * 1000.0),
            'f', 1)
        : QStringLiteral("0.0");
    // Total and maximum are written as counted, without the stage-timing switch that
    // pipelineTimingDetail applies to the same total. Among the cache columns the hit, miss and
    // store figures are constants, while entries, total cost and maximum cost are real readings
    // from the counters.
    return Pairs()
        .add("layer", counters.layerName)
        .add("mode", "screen")
        .add("calls", counters.screenCalls)
        .add("emptyParts", counters.screenEmptyParts)
        .add("inputVertices", counters.screenInputVertices)
        .add("outputVertices", counters.screenOutputVertices)
        .add("totalMs", msFromNs(counters.screenNs))
        .add("avgUs", averageUs)
        .add("maxMs", msFromNs(counters.screenMaxNs))
        .add("cacheMode", "disabled")
        .add("cacheEnabled", 0)
        .add("cacheHits", 0)
        .add("cacheMisses", 0)
        .add("cacheStores", 0)
        .add("cacheRequests", 0)
        .add("cacheHitRate", "0.0")
        .add("cacheHitVertices", 0)
        .add("cacheStoreVertices", 0)
        .add("cacheEntries", counters.screenCacheEntries)
        .add("cacheTotalCost", counters.screenCacheTotalCost)
        .add("cacheMaxCost", counters.screenCacheMaxCost)
        .add("cacheMinPartVertices", 32)
        .joined(QLatin1Char(';'));
}

QString polygonFlushBreakdownDetail(const FeatureSourcePassCounters& counters, const QSize& contextSize)
{
    const VectorDrawBatchCounters& b = counters.batches;
    // What is left of the reported backend time after detach, fill and stroke: 10 ms reported with
    // 1, 6 and 2 ms in those stages leaves 1 ms. If the stages add up to more than the reported
    // time, the result is held at 0. The explicit qint64 is needed because the literal 0 is an int
    // and std::max would not deduce one common type.
    const qint64 otherNs
        = std::max<qint64>(b.backendReportedNs - b.backendDetachNs - b.backendFillNs - b.backendStrokeNs, 0);
    // The flush times stand at three levels: totalMs from polygonFlushNs, backendMs from backendNs
    // and backendReportedMs from backendReportedNs. Only the last one is the base for
    // backendOtherMs and for gpuFillDominancePct, so 6 ms of fill in 10 ms reported reads "60.0".
    // Without recorded bounds, backendPathBounds reads "none" and the coverage "0.0".
    return Pairs()
        .add("layer", counters.layerName)
        .add("flushes", b.polygonBatches)
        .add("totalMs", msFromNs(b.polygonFlushNs))
        .add("maxMs", msFromNs(b.polygonFlushMaxNs))
        .add("backendFlushes", b.backendFlushes)
        .add("backendMs", msFromNs(b.backendNs))
        .add("backendMaxMs", msFromNs(b.backendMaxNs))
        .add("backendStatsFlushes", b.backendStatsFlushes)
        .add("backendReportedMs", msFromNs(b.backendReportedNs))
        .add("backendDetachMs", msFromNs(b.backendDetachNs))
        .add("backendFillMs", msFromNs(b.backendFillNs))
        .add("backendStrokeMs", msFromNs(b.backendStrokeNs))
        .add("backendOtherMs", msFromNs(otherNs))
        .add("backendFillFlushes", b.backendFillFlushes)
        .add("backendStrokeFlushes", b.backendStrokeFlushes)
        .add("backendFillAntiAliasFlushes", b.backendFillAntiAliasFlushes)
        .add("backendStrokeAntiAliasFlushes", b.backendStrokeAntiAliasFlushes)
        .add("backendSemiTransparentSourceFillFlushes", b.backendSemiTransparentSourceFillFlushes)
        .add("backendDenseFillAaDisabledFlushes", b.backendDenseFillAaDisabledFlushes)
        .add("backendPathBounds",
            b.backendPathBoundsSet ? GisViewer::diagnosticRectF(b.backendPathBounds) : QStringLiteral("none"))
        .add("backendPathCoverage", pathCoverage(b, contextSize))
        .add("lineFallbackDraws", b.lineFallbackDraws)
        .add("lineFallbackParts", b.lineFallbackParts)
        .add("lineFallbackVertices", b.lineFallbackVertices)
        .add("lineFallbackMs", msFromNs(b.lineFallbackNs))
        .add("lineFallbackMaxMs", msFromNs(b.lineFallbackMaxNs))
        .add("pointFallbackDraws", b.pointFallbackDraws)
        .add("pointFallbackPoints", b.pointFallbackPoints)
        .add("pointFallbackMs", msFromNs(b.pointFallbackNs))
        .add("pointFallbackMaxMs", msFromNs(b.pointFallbackMaxNs))
        // Paths this pass does not take; their keys stay so that readers
        // comparing passes find a stable set of columns.
        .literal("rectFastPathDraws=0;rectFastPathVertices=0;rectFastPathMs=0.000;rectFastPathMaxMs=0.000")
        .literal("screenClipEnabled=0;screenClipParts=0;screenClipCulled=0;screenClipInputVertices=0;"
                 "screenClipOutputVertices=0;screenClipMs=0.000;screenClipMaxMs=0.000")
        .literal("denseStrokePolicy=0;denseStrokeMaxPx=9.0;denseStrokeCandidates=0;denseStrokeSkippedParts=0;"
                 "denseStrokeSkippedVertices=0;denseStrokeKeptParts=0;denseStrokeKeptVertices=0")
        .literal("gpuDenseFillPolicy=0;gpuDenseFillMinArea=0.0;gpuDenseFillCulledParts=0;"
                 "gpuDenseFillCulledVertices=0;gpuDenseFillBboxCulled=0;gpuFillHotPath=0;"
                 "gpuFillHotThresholdMs=50.0")
        .add("gpuFillDominancePct",
            percent(static_cast<double>(b.backendFillNs), static_cast<double>(b.backendReportedNs)))
        .add("polygonBatchParts", b.polygonBatchParts)
        .add("polygonBatchVertices", b.polygonBatchVertices)
        .add("polygonBatchMaxVertices", b.polygonBatchMaxVertices)
        .add("polygonFillAlpha", counters.fillAlpha)
        .literal("cacheMode=passive")
        .joined(QLatin1Char(';'));
}

QString detailGuardDetail(const FeatureSourcePassCounters& counters, const RenderContext& context)
{
    // Drawn features that were not simplified by the provider count as full geometry. Both
    // differences are held at 0, so that counters which do not nest cannot produce a negative
    // count.
    const int fullGeometry = std::max(counters.drawn - counters.providerSimplified, 0);
    const int geometryReadCandidates
        = std::max(counters.candidates - counters.bboxSkipped - counters.providerSimplified, 0);
    // The percentages have different bases: drawnPct is a share of the queried records, the other
    // two are shares of the candidates. With 1000 records, 800 candidates, 100 skipped by bounds,
    // 200 simplified and 600 drawn, the row shows drawnPct=60.0, fullGeometry=400 at 50.0,
    // geometryReadCandidates=500 and providerSimplifiedPct=25.0. providerDirectPoints is a 1 or 0
    // flag, not a count.
    return Pairs()
        .add("layer", counters.layerName)
        .add("backend", counters.backendName)
        .add("preview", context.preview)
        .add("scale", GisViewer::diagnosticNumber(context.scale))
        .add("mapUnitsPerPixel", GisViewer::diagnosticNumber(counters.unitsPerPixel))
        .add("providerMinPx", GisViewer::diagnosticNumber(ProviderMinPx))
        .add("screenTol", GisViewer::diagnosticNumber(ScreenTolerancePx))
        .add("queryRecords", counters.records)
        .add("candidates", counters.candidates)
        .add("drawn", counters.drawn)
        .add("drawnPct", percent(counters.drawn, counters.records))
        .add("fullGeometry", fullGeometry)
        .add("fullGeometryPct", percent(fullGeometry, counters.candidates))
        .add("geometryReadCandidates", geometryReadCandidates)
        .add("providerSimplified", counters.providerSimplified)
        .add("providerSimplifiedPct", percent(counters.providerSimplified, counters.candidates))
        .add("providerDrawPoints", counters.batches.providerDrawPoints)
        .add("providerDirectPoints", counters.providerPointListUsed)
        .add("bboxSkipped", counters.bboxSkipped)
        .add("bboxAreaCulled", 0)
        .add("areaCulled", 0)
        .add("queryExtent", GisViewer::diagnosticExtent(counters.queryExtent))
        .add("renderExtent", GisViewer::diagnosticExtent(context.extent))
        .add("targetRect", GisViewer::diagnosticRect(context.target))
        .joined(QLatin1Char(';'));
}

// The layer name, then blank-separated pairs, which is why the fixed tail here uses blanks where
// the flush breakdown uses semicolons. The flush times come from the millisecond counters of the
// batches, not from msFromNs, so they can look different from the same keys in the timing row.
QString layerRenderEndDetail(const FeatureSourcePassCounters& counters)
{
    const VectorDrawBatchCounters& b = counters.batches;
    return counters.layerName + QLatin1Char(' ')
        + Pairs()
              .add("candidates", counters.candidates)
              .add("drawn", counters.drawn)
              .add("skipped", counters.skipped)
              .add("bboxSkipped", counters.bboxSkipped)
              .add("providerSimplified", counters.providerSimplified)
              .add("providerDrawPoints", b.providerDrawPoints)
              .add("providerPointDedup", 0)
              .add("polygonBatches", b.polygonBatches)
              .add("polygonBatchParts", b.polygonBatchParts)
              .add("polygonBatchVertices", b.polygonBatchVertices)
              .add("polygonBatchMaxVertices", b.polygonBatchMaxVertices)
              .add("polygonFlushMs", b.polygonFlushMs)
              .add("polygonFlushMaxMs", b.polygonFlushMaxMs)
              .add("areaCulled", 0)
              .add("bboxAreaCulled", 0)
              .add("screenTol", QString::number(ScreenTolerancePx))
              .add("providerMinPx", QString::number(ProviderMinPx))
              .literal(
                  "rectFastPath=0 rectFastPathMs=0.000 screenClip=0 screenClipParts=0 screenClipMs=0.000 "
                  "denseStrokePolicy=0 denseStrokeSkippedParts=0 denseStrokeSkippedVertices=0 "
                  "gpuDenseFillPolicy=0 gpuDenseFillCulledParts=0 gpuDenseFillCulledVertices=0 "
                  "gpuDenseFillBboxCulled=0")
              .joined(QLatin1Char(' '));
}

// Leaves out the layer name, because writeLayerEvent takes it from the counters and passes it on
// separately. The extent used for the query and that of the render context stand side by side, so
// a difference between them shows at once.
QString layerStartEventDetail(const FeatureSourcePassCounters& counters, const RenderContext& context)
{
    return Pairs()
        .add("source", counters.sourceText)
        .add("queryExtent", GisViewer::diagnosticExtent(counters.queryExtent))
        .add("contextExtent", GisViewer::diagnosticExtent(context.extent))
        .add("targetRect", GisViewer::diagnosticRect(context.target))
        .add("scale", GisViewer::diagnosticNumber(context.scale))
        .add("backend", counters.backendName)
        .add("sourceShapeType", counters.sourceShapeType)
        .add("sourceFeatures", counters.sourceFeatures)
        .add("locator", counters.locator)
        .add("indexReady", counters.indexReady)
        .add("indexState", counters.indexStateText)
        .joined(QLatin1Char(';'));
}

// The event form of queryEndDetail: the same leading pairs joined by semicolons, without layer
// name, query time or read mode.
QString queryEndEventDetail(const FeatureSourcePassCounters& counters)
{
    return queryPairs(counters).joined(QLatin1Char(';'));
}

// The cache snapshot is a parameter because the one in the counters is taken at the end of the
// pass, too late for a row written inside the loop. Its figures are running totals of the cache,
// not gains since the start of the pass as in geometryCacheDetail. Cost and maximum share one
// column, such as "500/2000".
QString loopProgressEventDetail(const FeatureSourcePassCounters& counters, int recordOffset, int recordIndex,
    int chunkStart, int chunkEnd, const FeatureSources::GeometryCacheSnapshot& cache)
{
    return Pairs()
        .add("recordOffset", recordOffset)
        .add("recordIndex", recordIndex)
        .add("chunkStart", chunkStart)
        .add("chunkEnd", chunkEnd)
        .add("candidate", counters.candidates)
        .add("drawn", counters.drawn)
        .add("skipped", counters.skipped)
        .add("cacheHits", cache.hits)
        .add("cacheMisses", cache.decodes)
        .add("cacheStores", cache.inserts)
        .add("cacheEntries", cache.entries)
        .add("cacheCost", QStringLiteral("%1/%2").arg(cache.totalCost).arg(cache.maxCost))
        .joined(QLatin1Char(';'));
}

// The counters are written as they stand at the call, so whether the empty record is already among
// the skipped ones depends on the caller counting it before or after.
QString geometryEmptyEventDetail(const FeatureSourcePassCounters& counters, int recordOffset, int recordIndex)
{
    return Pairs()
        .add("recordOffset", recordOffset)
        .add("recordIndex", recordIndex)
        .add("candidate", counters.candidates)
        .add("drawn", counters.drawn)
        .add("skipped", counters.skipped)
        .joined(QLatin1Char(';'));
}

// Describes a single geometry without any pass counters: the sizes of its point and part lists and
// its extent, not the coordinates, so the row stays short however large the shape is.
QString geometryReadyEventDetail(
    int recordOffset, int recordIndex, const FeatureSources::GisFeatureGeometry& geometry)
{
    return Pairs()
        .add("recordOffset", recordOffset)
        .add("recordIndex", recordIndex)
        .add("shapeType", geometry.shapeType)
        .add("points", static_cast<qint64>(geometry.points.size()))
        .add("partStarts", static_cast<qint64>(geometry.partStarts.size()))
        .add("extent", GisViewer::diagnosticExtent(geometry.extent))
        .joined(QLatin1Char(';'));
}

QString layerEndEventDetail(const FeatureSourcePassCounters& counters)
{
    Pairs pairs;
    pairs.add("records", counters.records)
        .add("candidate", counters.candidates)
        .add("drawn", counters.drawn)
        .add("skipped", counters.skipped)
        .add("bboxSkipped", counters.bboxSkipped)
        .add("providerSimplified", counters.providerSimplified);
    // The helper returns the same Pairs, so the flush time and chunk columns follow the batch
    // totals in this row. One arg() call fills both marks, so 4 attempted chunks read "4/4".
    addLineAndPointBatches(pairs, counters)
        .add("polygonFlushMs", counters.batches.polygonFlushMs)
        .add("chunks", QStringLiteral("%1/%1").arg(counters.attemptedChunks));
    return pairs.joined(QLatin1Char(';'));
}

// The two flags are independent: with both set the event is written twice, once to each
// destination, and with neither set nothing is written. The details arrive as a finished string,
// so a caller that wants to spare the formatting has to test the flags before building it.
void writeLayerEvent(bool gpxLayer, bool osmLayer, const QString& event, int generation,
    const FeatureSourcePassCounters& counters, const QString& details, qint64 layerMs)
{
    // GPX rows are warnings so that they reach the log whether or not the
    // logger is verbose.
    if (gpxLayer) {
        // The elapsed time goes in as the event's own argument, and the layer, path and generation
        // as separate fields, which is why the event detail texts need not repeat them.
        Logger::writeEvent(QStringLiteral("gpx.render"), event, LogLevel::Warning, layerMs,
            { { QStringLiteral("layer"), counters.layerName }, { QStringLiteral("path"), counters.layerPath },
                { QStringLiteral("generation"), QString::number(generation) },
                { QStringLiteral("details"), details } });
    }
    if (osmLayer)
        writeOsmRenderDiag(event, generation, counters.layerName, counters.layerPath, details, layerMs);
}

} // namespace Quillmere::Viewer::Rendering::FeatureSourcePassReport
