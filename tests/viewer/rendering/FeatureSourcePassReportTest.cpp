/*
 * Pins down, character for character, the text that the report functions build from one pass's
 * counters. One set of counters is filled by hand and handed to the report functions, sometimes
 * with a chunk plan or a small render context, and the results are compared with literal strings.
 * Later tests change a copy of those counters, or start from empty ones, to reach cancelled
 * passes, zero divisors and cache counts that fell between snapshots. The last test writes through
 * a temporary log and reads the rows back. A renamed key, a moved field or a different rounding in
 * a report therefore shows up here as a failed comparison.
 */
#include "viewer/rendering/FeatureSourcePassReport.h"

#include "core/common/Logger.h"
#include "tests/viewer/GisViewerTestSupport.h"
#include "viewer/feature_sources/GisFeatureGeometry.h"
#include "viewer/rendering/RenderContext.h"
#include "viewer/rendering/VectorRenderChunkPlan.h"

#include <gtest/gtest.h>

namespace {

using Quillmere::Core::Common::LogField;
using Quillmere::Core::Common::LoggingMode;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Tests::Viewer::TemporaryLog;
using Quillmere::Viewer::FeatureSources::GisFeatureGeometry;
using Quillmere::Viewer::Rendering::FeatureSourcePassCounters;
using Quillmere::Viewer::Rendering::RenderContext;
using Quillmere::Viewer::Rendering::VectorRenderChunkPlan;
namespace Report = Quillmere::Viewer::Rendering::FeatureSourcePassReport;
using Report::LoopEnd;

// Every counter gets a value of its own, so a value written under a
// neighbour's key shows in the expected texts. The pass was cancelled inside
// its second chunk after the first one took 37 ms.
FeatureSourcePassCounters distinctCounters()
{
    FeatureSourcePassCounters c;
    c.layerName = QStringLiteral("parcels");
    c.layerPath = QStringLiteral("/data/parcels.gpx");
    c.backendName = QStringLiteral("QtPainter");
    c.sourceText = QStringLiteral("gdal");
    c.queryModeText = QStringLiteral("spatial_index");
    c.readModeText = QStringLiteral("sequential");
    c.indexStateText = QStringLiteral("ready");
    c.locator = true;
    c.indexReady = true;
    c.sourceShapeType = 5;
    c.sourceFeatures = 1234;
    c.queryExtent = GisExtent(0, 0, 100, 50);
    c.unitsPerPixel = 0.25;
    c.records = 900;
    c.queryNs = 12'345'678;
    // Without this flag the timing row prints record lookup, geometry read and screen geometry as
    // 0.000 even when their sums are filled in, as the test with empty counters shows.
    c.stageTiming = true;
    c.labelsActive = true;
    c.distributed = true;
    c.maxPlacements = 3;
    // The outcomes add up: 600 drawn, 150 skipped and 50 bboxSkipped make 800 candidates. The
    // percentages do not share one base: drawnPct is 600 of the 900 records, 66.7, while
    // providerSimplifiedPct is 120 of the 800 candidates, 15.0.
    c.candidates = 800;
    c.drawn = 600;
    c.skipped = 150;
    c.bboxSkipped = 50;
    // Taken off the drawn count to give fullGeometry: 600 - 120 = 480, which is 60.0 percent of
    // the 800 candidates.
    c.providerSimplified = 120;
    c.polylineBatchFeatures = 7;
    c.recordLookupNs = 1'500'000;
    // The odd last nanosecond must vanish in the text: 2.000001 ms is printed as 2.000.
    c.geometryReadNs = 2'000'001;
    c.labelPrefetchNs = 3'100'000;
    c.screenCalls = 40;
    c.screenEmptyParts = 2;
    c.screenInputVertices = 4000;
    c.screenOutputVertices = 1500;
    // Divided by the 40 calls this gives 150000 ns, printed in microseconds as avgUs=150.0, while
    // the total beside it is in milliseconds.
    c.screenNs = 6'000'000;
    c.screenMaxNs = 450'000;
    c.attemptedChunks = 2;
    c.completedChunks = 1;
    c.plannedRecords = 900;
    c.chunkTotalMs = 37;
    c.chunkMaxMs = 36;
    c.chunkMaxRecords = 450;
    // The time of the unfinished chunk is printed under its own key and stays out of the average,
    // which is chunkTotalMs over the completed chunks only.
    c.cancelledChunkMs = 12;

    auto& b = c.batches;
    b.pointBatchFeatures = 11;
    b.pointBatchVertices = 12;
    b.pointBatchDrawNs = 13'000'000;
    b.polylineBatchParts = 14;
    b.polylineBatchVertices = 15;
    b.polylineBatchDrawNs = 16'500'000;
    b.providerDrawPoints = 17;
    b.polygonBatches = 7;
    b.polygonBatchParts = 19;
    b.polygonBatchVertices = 2000;
    b.polygonBatchMaxVertices = 900;
    b.backendFlushes = 8;
    // Two backend totals exist and must not be swapped. The flush breakdown prints both, 9.000 as
    // backendMs and 8.000 as backendReportedMs, whereas polygonBackendMs in the timing row takes
    // the reported one.
    b.backendNs = 9'000'000;
    b.backendMaxNs = 4'000'000;
    b.backendStatsFlushes = 6;
    // The base for two derived values: backendOtherMs is what detach, fill and stroke leave over,
    // 8.0 - 1.0 - 5.0 - 1.5 = 0.5, and gpuFillDominancePct is fill over reported, 5.0 / 8.0 =
    // 62.5.
    b.backendReportedNs = 8'000'000;
    b.backendDetachNs = 1'000'000;
    b.backendFillNs = 5'000'000;
    b.backendStrokeNs = 1'500'000;
    b.backendFillFlushes = 5;
    b.backendStrokeFlushes = 4;
    b.backendFillAntiAliasFlushes = 3;
    b.backendStrokeAntiAliasFlushes = 2;
    b.backendSemiTransparentSourceFillFlushes = 1;
    b.backendDenseFillAaDisabledFlushes = 23;
    // Reaches past the left and bottom edges of a 100 by 80 view on purpose. Only x 0 to 50 and y
    // 20 to 80 count for the coverage, so it is 3000 of 8000 pixels, 37.5, where the unclipped
    // area would give 75.0. The bounds themselves are printed unclipped.
    b.backendPathBounds = QRectF(-10, 20, 60, 100);
    // Tells real bounds from unset ones; when the default is left in place the report prints
    // backendPathBounds=none and a coverage of 0.0.
    b.backendPathBoundsSet = true;
    b.lineFallbackDraws = 24;
    b.lineFallbackParts = 25;
    b.lineFallbackVertices = 70;
    b.lineFallbackNs = 800'000;
    b.lineFallbackMaxNs = 300'000;
    b.pointFallbackDraws = 26;
    b.pointFallbackPoints = 27;
    b.pointFallbackNs = 100'000;
    b.pointFallbackMaxNs = 50'000;
    // Flush time is held both in whole milliseconds and in nanoseconds. The chunk texts and the
    // layer end rows print 21, while the breakdown and timing rows print 21.400, so the fraction
    // shows which field was read.
    b.polygonFlushMs = 21;
    b.polygonFlushMaxMs = 9;
    b.polygonFlushNs = 21'400'000;
    b.polygonFlushMaxNs = 9'200'000;

    auto& l = c.labels;
    l.attempted = 101;
    l.geometryDecoded = 102;
    l.attributesRead = 103;
    // This is the count printed as labels=104 in the timing row and the slow pipeline fields; it
    // is separate from the 800 feature candidates above, which have the same field name.
    l.candidates = 104;
    l.obstacles = 105;
    l.obstaclesSkipped = 106;
    l.obstacleLimit = 107;
    l.alternatives = 108;
    l.rejected = 109;
    l.textRejected = 110;
    l.tinyTextRejected = 111;
    l.limitRejected = 112;
    l.limit = 113;
    l.collectMs = 4;
    // The label rows print this value, 4.200, and not the whole milliseconds of collectMs, which
    // would read 4.000.
    l.collectNs = 4'200'000;
    l.attributeNs = 1'100'000;
    l.fontNs = 1'200'000;
    l.placementNs = 1'300'000;
    c.fillAlpha = 200;

    // The order is hits, misses, stores, entries, total cost, maximum cost. The cache report
    // subtracts the first three from the later snapshot: 40 - 10 = 30 hits and 30 - 20 = 10
    // misses, so 40 requests and a hit rate of 75.0. Entries and costs come from the later
    // snapshot alone, 250 of 1000 being a budgetUse of 25.0.
    c.cacheBefore = { 10, 20, 15, 5, 100, 1000 };
    c.cacheAfter = { 40, 30, 18, 9, 250, 1000 };
    // These three are printed in the screen geometry row even though that row says cacheEnabled=0.
    c.screenCacheEntries = 6;
    c.screenCacheTotalCost = 7;
    c.screenCacheMaxCost = 8;
    return c;
}

// The extent is deliberately not the query extent of the counters, 200 by 100 against 100 by 50,
// so a report that mixes up the two prints the wrong numbers.
RenderContext smallContext()
{
    RenderContext context;
    context.extent = GisExtent(0, 0, 200, 100);
    context.size = QSize(100, 80);
    context.target = QRect(0, 0, 100, 80);
    context.scale = 5000;
    return context;
}

// One row of a comparison table: a label for the failure message, the text a report produced, and
// the text it must equal.
struct TextCase
{
    const char* name;
    QString actual;
    const char* expected;
};

// Compares each row in full and keeps going after a mismatch, so one run lists every report text
// that changed. Both sides become std::string, which compares characters rather than pointers and
// prints readably on failure.
void expectTexts(const std::initializer_list<TextCase>& cases)
{
    for (const TextCase& row : cases)
        EXPECT_EQ(row.actual.toStdString(), std::string(row.expected)) << row.name;
}

// The part that the three endings of a chunk run have in common. Only the completed count, the
// total and the average vary between the checks; the rest is fixed by distinctCounters, so a
// changed value there must be changed here too. plannedRecords is the counters' 900, not the 3000
// of the plan passed alongside.
const char* const ChunkCommon
    = "layer=parcels;enabled=1;parallelEnabled=0;mode=sequential;eligible=1;reason=eligible;"
      "attemptedChunks=2;completedChunks=%1;plannedRecords=900;chunkTotalMs=%2;"
      "chunkAvgMs=%3;chunkMaxMs=36;chunkMaxRecords=450;polygonBatchVertices=2000;"
      "polygonBatchMaxVertices=900;polygonFlushMs=21;polygonFlushMaxMs=9;";

std::string chunkText(int completed, int totalMs, int averageMs, const char* tail)
{
    // Each arg call replaces the lowest numbered marker still present, so the calls must stay in
    // the order completed, total, average. The tail is added afterwards and takes no part in the
    // replacement.
    return (QString::fromLatin1(ChunkCommon).arg(completed).arg(totalMs).arg(averageMs) + QLatin1String(tail))
        .toStdString();
}

} // namespace

TEST(FeatureSourcePassReport, NumberFormats)
{
    // Milliseconds carry three decimals and percentages one, rounded: 12345678 ns becomes 12.346,
    // and 499 ns falls to 0.000. A whole of zero or less gives 0.0 instead of a division.
    expectTexts({
        { "ms 0", Report::msFromNs(0), "0.000" },
        { "ms below rounding", Report::msFromNs(499), "0.000" },
        { "ms rounded", Report::msFromNs(12'345'678), "12.346" },
        { "ms long", Report::msFromNs(2'000'000'000), "2000.000" },
        { "percent", Report::percent(1, 3), "33.3" },
        { "percent whole", Report::percent(3, 4), "75.0" },
        { "percent of nothing", Report::percent(5, 0), "0.0" },
        { "percent of a negative budget", Report::percent(5, -1), "0.0" },
    });
}

TEST(FeatureSourcePassReport, StepRowDetails)
{
    const FeatureSourcePassCounters c = distinctCounters();
    // With a target of 2048 records a chunk, 3000 records need two chunks, shared out evenly as
    // 1500 each. The ranges read as start and count, so the second is 1500:1500 and not 1500:3000.
    const VectorRenderChunkPlan plan = VectorRenderChunkPlan::build(3000, false, false, 8);
    // Separators are part of what is checked: some rows join their fields with semicolons, others
    // with spaces after a bare layer name. In the clip policy row the padding of 1000 is added on
    // each side, so a width of 100 becomes 2100 and a height of 80 becomes 2080. Keys whose
    // counters were never filled, such as screenTol and denseStrokeMaxPx, show the defaults of the
    // counters type.
    expectTexts({
        { "query end", Report::queryEndDetail(c),
            "parcels source=gdal queryMode=spatial_index indexState=ready locator=1 indexReady=1 records=900 "
            "providerQueryMs=12.346 readMode=sequential" },
        { "chunk plan", Report::chunkPlanDetail(plan, c.layerName, c.backendName, true),
            "layer=parcels;enabled=1;eligible=1;reason=eligible;records=3000;chunks=2;workers=4;"
            "targetRecords=2048;ranges=0:1500,1500:1500;proposedEligible=1;proposedReason=eligible;"
            "proposedChunks=2;proposedWorkers=4;proposedRanges=0:1500,1500:1500;backend=QtPainter;labels=1" },
        { "empty chunk plan",
            Report::chunkPlanDetail(
                VectorRenderChunkPlan::build(0, false, false, 8), c.layerName, c.backendName, false),
            "layer=parcels;enabled=1;eligible=0;reason=below-threshold;records=0;chunks=1;workers=1;"
            "targetRecords=2048;ranges=0:0;proposedEligible=0;proposedReason=below-threshold;proposedChunks="
            "1;"
            "proposedWorkers=1;proposedRanges=0:0;backend=QtPainter;labels=0" },
        { "clip policy", Report::clipPolicyDetail(c, QRect(0, 0, 100, 80), QRect(-1000, -1000, 2100, 2080)),
            "layer=parcels;backend=QtPainter;tightClip=0;padding=1000;baseClip=0,0,100,80;"
            "clip=-1000,-1000,2100,2080" },
        { "cancelled in loop", Report::cancelledInLoopDetail(c), "parcels processed=800" },
        { "cancelled before flush", Report::cancelledBeforeFinalFlushDetail(c),
            "parcels stage=before-final-flush;attemptedChunks=2;completedChunks=1;processed=800" },
        { "label collection", Report::labelCollectDetail(c),
            "attempted=101 geometryDecoded=102 attributesRead=103 candidates=104 alternatives=108 "
            "obstacles=105 "
            "obstaclesSkipped=106 obstacleLimit=107 rejected=109 textRejected=110 tinyTextRejected=111 "
            "limitRejected=112 limit=113 maxPlacements=3 distributed=1 prefetchMs=3.100 collectMs=4.200 "
            "attributeMs=1.100 fontMs=1.200 placementMs=1.300" },
        { "pipeline timing", Report::pipelineTimingDetail(c, 9),
            "layer=parcels;providerQueryMs=12.346;recordLookupMs=1.500;geometryReadMs=2.000;"
            "screenGeometryMs=6.000;polygonFlushMs=21.400;polygonBackendMs=8.000;polygonBackendFillMs=5.000;"
            "polygonBackendStrokeMs=1.500;labelPrefetchMs=3.100;labelCollectMs=4.200;labelAttributeMs=1.100;"
            "labelFontMs=1.200;labelPlacementMs=1.300;records=900;candidates=800;drawn=600;labels=104;"
            "labelLimit=113;distributedLabels=1;geometryCacheEntries=9" },
        { "geometry cache", Report::geometryCacheDetail(c, 2345),
            "layer=parcels;hits=30;misses=10;stores=3;requests=40;hitRate=75.0;entries=9;totalCost=250;"
            "maxCost=1000;budgetUse=25.0;layerElapsedMs=2345" },
        { "screen geometry", Report::screenGeometryDetail(c),
            "layer=parcels;mode=screen;calls=40;emptyParts=2;inputVertices=4000;outputVertices=1500;"
            "totalMs=6.000;avgUs=150.0;maxMs=0.450;cacheMode=disabled;cacheEnabled=0;cacheHits=0;cacheMisses="
            "0;"
            "cacheStores=0;cacheRequests=0;cacheHitRate=0.0;cacheHitVertices=0;cacheStoreVertices=0;"
            "cacheEntries=6;cacheTotalCost=7;cacheMaxCost=8;cacheMinPartVertices=32" },
        { "polygon flush breakdown", Report::polygonFlushBreakdownDetail(c, QSize(100, 80)),
            "layer=parcels;flushes=7;totalMs=21.400;maxMs=9.200;backendFlushes=8;backendMs=9.000;"
            "backendMaxMs=4.000;backendStatsFlushes=6;backendReportedMs=8.000;backendDetachMs=1.000;"
            "backendFillMs=5.000;backendStrokeMs=1.500;backendOtherMs=0.500;backendFillFlushes=5;"
            "backendStrokeFlushes=4;backendFillAntiAliasFlushes=3;backendStrokeAntiAliasFlushes=2;"
            "backendSemiTransparentSourceFillFlushes=1;backendDenseFillAaDisabledFlushes=23;"
            "backendPathBounds=-10,20,60,100;backendPathCoverage=37.5;lineFallbackDraws=24;"
            "lineFallbackParts=25;lineFallbackVertices=70;lineFallbackMs=0.800;lineFallbackMaxMs=0.300;"
            "pointFallbackDraws=26;pointFallbackPoints=27;pointFallbackMs=0.100;pointFallbackMaxMs=0.050;"
            "rectFastPathDraws=0;rectFastPathVertices=0;rectFastPathMs=0.000;rectFastPathMaxMs=0.000;"
            "screenClipEnabled=0;screenClipParts=0;screenClipCulled=0;screenClipInputVertices=0;"
            "screenClipOutputVertices=0;screenClipMs=0.000;screenClipMaxMs=0.000;denseStrokePolicy=0;"
            "denseStrokeMaxPx=9.0;denseStrokeCandidates=0;denseStrokeSkippedParts=0;"
            "denseStrokeSkippedVertices=0;denseStrokeKeptParts=0;denseStrokeKeptVertices=0;"
            "gpuDenseFillPolicy=0;gpuDenseFillMinArea=0.0;gpuDenseFillCulledParts=0;"
            "gpuDenseFillCulledVertices=0;gpuDenseFillBboxCulled=0;gpuFillHotPath=0;gpuFillHotThresholdMs=50."
            "0;"
            "gpuFillDominancePct=62.5;polygonBatchParts=19;polygonBatchVertices=2000;"
            "polygonBatchMaxVertices=900;polygonFillAlpha=200;cacheMode=passive" },
        { "detail guard", Report::detailGuardDetail(c, smallContext()),
            "layer=parcels;backend=QtPainter;preview=0;scale=5000;mapUnitsPerPixel=0.25;providerMinPx=1.5;"
            "screenTol=0.75;queryRecords=900;candidates=800;drawn=600;drawnPct=66.7;fullGeometry=480;"
            "fullGeometryPct=60.0;geometryReadCandidates=630;providerSimplified=120;providerSimplifiedPct=15."
            "0;"
            "providerDrawPoints=17;providerDirectPoints=0;bboxSkipped=50;bboxAreaCulled=0;areaCulled=0;"
            "queryExtent=0,0,100,50;renderExtent=0,0,200,100;targetRect=0,0,100,80" },
        { "layer render end", Report::layerRenderEndDetail(c),
            "parcels candidates=800 drawn=600 skipped=150 bboxSkipped=50 providerSimplified=120 "
            "providerDrawPoints=17 providerPointDedup=0 polygonBatches=7 polygonBatchParts=19 "
            "polygonBatchVertices=2000 polygonBatchMaxVertices=900 polygonFlushMs=21 polygonFlushMaxMs=9 "
            "areaCulled=0 bboxAreaCulled=0 screenTol=0.75 providerMinPx=1.5 rectFastPath=0 "
            "rectFastPathMs=0.000 "
            "screenClip=0 screenClipParts=0 screenClipMs=0.000 denseStrokePolicy=0 denseStrokeSkippedParts=0 "
            "denseStrokeSkippedVertices=0 gpuDenseFillPolicy=0 gpuDenseFillCulledParts=0 "
            "gpuDenseFillCulledVertices=0 gpuDenseFillBboxCulled=0" },
    });
    // Sixty values and the fixed tail.
    EXPECT_EQ(Report::polygonFlushBreakdownDetail(c, QSize(100, 80)).split(QLatin1Char(';')).size(), 61);
}

TEST(FeatureSourcePassReport, ChunkExecutionHasThreeEndings)
{
    // A changeable copy: the steps below alter it in turn, and each expectation depends on the
    // values set before it.
    FeatureSourcePassCounters c = distinctCounters();
    const VectorRenderChunkPlan plan = VectorRenderChunkPlan::build(3000, false, false, 8);

    // Cancelled inside the second chunk: only the first finished, and the
    // average is its time alone.
    EXPECT_EQ(Report::chunkExecuteDetail(c, plan, LoopEnd::CancelledInChunk).toStdString(),
        chunkText(1, 37, 37, "cancelledChunkMs=12;cancelled=1"));

    // Now both chunks are done. The average is a whole number cut off, not rounded: 75 / 2 is 37.5
    // and prints as 37.
    c.completedChunks = 2;
    c.chunkTotalMs = 75;
    // Only the finished ending lists the polyline and point batches; the two cancelled endings
    // leave them out.
    EXPECT_EQ(Report::chunkExecuteDetail(c, plan, LoopEnd::Finished).toStdString(),
        chunkText(2, 75, 37,
            "polylineBatchFeatures=7;polylineBatchParts=14;polylineBatchVertices=15;polylineBatchDrawMs=16."
            "500;"
            "pointBatchFeatures=11;pointBatchVertices=12;pointBatchDrawMs=13.000;cancelled=0"));
    // The same counters with another ending. cancelledChunkMs still holds 12 but is not printed,
    // because no chunk was interrupted; the stage is named instead.
    EXPECT_EQ(Report::chunkExecuteDetail(c, plan, LoopEnd::CancelledBeforeFinalFlush).toStdString(),
        chunkText(2, 75, 37, "cancelled=1;cancelledStage=before-final-flush"));

    // Cancelled inside the very first chunk: nothing completed, so the average must come out as 0
    // without dividing by zero.
    c.completedChunks = 0;
    c.chunkTotalMs = 0;
    EXPECT_EQ(Report::chunkExecuteDetail(c, plan, LoopEnd::CancelledInChunk).toStdString(),
        chunkText(0, 0, 0, "cancelledChunkMs=12;cancelled=1"));
}

TEST(FeatureSourcePassReport, NothingToDivideByAndNothingMeasured)
{
    // Starts from default counters, so candidates, records, calls and flushes are zero and each
    // ratio below has nothing to divide by.
    FeatureSourcePassCounters c;
    c.layerName = QStringLiteral("empty");
    c.drawn = 0;
    // More simplified features than drawn ones would make fullGeometry 0 - 5 = -5; the report must
    // stop at 0, and geometryReadCandidates likewise.
    c.providerSimplified = 5;
    c.bboxSkipped = 2;
    // A cache cleared between the two snapshots: counters went down.
    c.cacheBefore = { 50, 40, 20, 30, 900, 1000 };
    // Hits, misses and stores all fell, so their differences are reported as 0 rather than as
    // negative numbers. The current entries and cost, 1 and 3, still appear, and the maximum cost
    // of 0 gives a budgetUse of 0.0.
    c.cacheAfter = { 4, 0, 1, 1, 3, 0 };
    // Times summed without stage timing are not reported.
    c.recordLookupNs = 7'000'000;
    c.geometryReadNs = 8'000'000;
    // The two reports treat this sum differently: the timing row prints 0.000 because stage timing
    // is off, while the screen geometry row prints totalMs=9.000 regardless. Its average stays
    // 0.0, as there were no calls.
    c.screenNs = 9'000'000;

    const QString guard = Report::detailGuardDetail(c, smallContext());
    const QString flush = Report::polygonFlushBreakdownDetail(c, QSize(100, 80));
    // A second copy with bounds set, so the coverage is tested apart from the missing bounds. A
    // view of zero width gives 0.0, and in a 20 by 10 view the 10 by 10 bounds fill 100 of 200
    // pixels, 50.0.
    FeatureSourcePassCounters bounded = c;
    bounded.batches.backendPathBounds = QRectF(0, 0, 10, 10);
    bounded.batches.backendPathBoundsSet = true;
    // Looks for fragments only, since the full layout is compared elsewhere. The semicolon at the
    // start of most fragments ties the match to a whole key and not to the end of a longer one.
    for (const auto& [text, item] :
        std::initializer_list<std::pair<QString, const char*>> {
            { guard, ";drawnPct=0.0;fullGeometry=0;fullGeometryPct=0.0;geometryReadCandidates=0;" },
            { guard, ";providerSimplifiedPct=0.0;" },
            { flush, ";flushes=0;totalMs=0.000;" },
            { flush, ";backendOtherMs=0.000;" },
            { flush, ";backendPathBounds=none;backendPathCoverage=0.0;" },
            { flush, ";gpuFillDominancePct=0.0;" },
            { Report::polygonFlushBreakdownDetail(bounded, QSize(0, 80)), ";backendPathCoverage=0.0;" },
            { Report::polygonFlushBreakdownDetail(bounded, QSize(20, 10)), ";backendPathCoverage=50.0;" },
            { Report::screenGeometryDetail(c),
                ";calls=0;emptyParts=0;inputVertices=0;outputVertices=0;"
                "totalMs=9.000;avgUs=0.0;" },
            { Report::geometryCacheDetail(c, 0),
                "layer=empty;hits=0;misses=0;stores=0;requests=0;hitRate=0.0;entries=1;totalCost=3;maxCost=0;"
                "budgetUse=0.0;layerElapsedMs=0" },
            { Report::pipelineTimingDetail(c, 0),
                ";recordLookupMs=0.000;geometryReadMs=0.000;"
                "screenGeometryMs=0.000;" },
        })
        EXPECT_TRUE(text.contains(QLatin1String(item))) << item << "\n" << text.toStdString();
}

// The structured fields must carry the same formatted values as the timing row, so the two can be
// matched in a log. They are a selection: candidates, the polygon backend times and
// geometryCacheEntries, for example, appear only inside the detail text.
TEST(FeatureSourcePassReport, SlowPipelineFieldsRepeatTheTimingRow)
{
    const FeatureSourcePassCounters c = distinctCounters();
    const QString detail = Report::pipelineTimingDetail(c, 9);
    const QList<LogField> fields = Report::slowPipelineFields(c, detail);
    const std::pair<const char*, const char*> expected[]
        = { { "layer", "parcels" }, { "providerQueryMs", "12.346" }, { "recordLookupMs", "1.500" },
              { "geometryReadMs", "2.000" }, { "screenGeometryMs", "6.000" }, { "polygonFlushMs", "21.400" },
              { "labelPrefetchMs", "3.100" }, { "labelCollectMs", "4.200" }, { "labelAttributeMs", "1.100" },
              { "labelFontMs", "1.200" }, { "labelPlacementMs", "1.300" }, { "records", "900" },
              { "drawn", "600" }, { "labels", "104" }, { "labelLimit", "113" } };
    // An ASSERT, because the loop and the last two checks index the list directly; with a shorter
    // list they would read past its end. A new field means changing this count, the loop bound and
    // the index of the detail field together.
    ASSERT_EQ(fields.size(), 16);
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(fields[i].key.toStdString(), expected[i].first);
        EXPECT_EQ(fields[i].value.toStdString(), expected[i].second) << expected[i].first;
    }
    EXPECT_EQ(fields[15].key, QStringLiteral("detail"));
    // The whole timing row is passed through unchanged as the last field.
    EXPECT_EQ(fields[15].value, detail);
}

TEST(FeatureSourcePassReport, LayerEventDetails)
{
    const FeatureSourcePassCounters c = distinctCounters();
    GisFeatureGeometry geometry;
    geometry.shapeType = 5;
    geometry.extent = GisExtent(1, 2, 3, 4);
    // Two parts starting at points 0 and 5. The report prints how many starts there are,
    // partStarts=2, and not their positions.
    geometry.partStarts = { 0, 5 };
    for (int i = 0; i < 10; ++i)
        geometry.points.append(GisShapePoint(i, i));
    // Both attempted chunks are completed in this copy, which gives chunks=2/2 in the layer end
    // row; the other rows use the unchanged counters.
    FeatureSourcePassCounters finished = c;
    finished.completedChunks = 2;

    // These texts go into layer events and differ from the step rows of similar name: the query
    // end event, for one, uses semicolons and has no layer name or query time. Loop progress
    // prints the snapshot it is given as it stands, 40 hits, and not the difference of 30 that the
    // cache report shows.
    expectTexts({
        { "layer start", Report::layerStartEventDetail(c, smallContext()),
            "source=gdal;queryExtent=0,0,100,50;contextExtent=0,0,200,100;targetRect=0,0,100,80;scale=5000;"
            "backend=QtPainter;sourceShapeType=5;sourceFeatures=1234;locator=1;indexReady=1;indexState="
            "ready" },
        { "query end", Report::queryEndEventDetail(c),
            "source=gdal;queryMode=spatial_index;indexState=ready;locator=1;indexReady=1;records=900" },
        { "loop progress", Report::loopProgressEventDetail(c, 4095, 77, 0, 1500, c.cacheAfter),
            "recordOffset=4095;recordIndex=77;chunkStart=0;chunkEnd=1500;candidate=800;drawn=600;skipped=150;"
            "cacheHits=40;cacheMisses=30;cacheStores=18;cacheEntries=9;cacheCost=250/1000" },
        { "geometry empty", Report::geometryEmptyEventDetail(c, 3, 44),
            "recordOffset=3;recordIndex=44;candidate=800;drawn=600;skipped=150" },
        { "geometry ready", Report::geometryReadyEventDetail(3, 44, geometry),
            "recordOffset=3;recordIndex=44;shapeType=5;points=10;partStarts=2;extent=1,2,3,4" },
        { "layer end", Report::layerEndEventDetail(finished),
            "records=900;candidate=800;drawn=600;skipped=150;bboxSkipped=50;providerSimplified=120;"
            "polylineBatchFeatures=7;polylineBatchParts=14;polylineBatchVertices=15;polylineBatchDrawMs=16."
            "500;"
            "pointBatchFeatures=11;pointBatchVertices=12;pointBatchDrawMs=13.000;polygonFlushMs=21;chunks=2/"
            "2" },
    });
}

TEST(FeatureSourcePassReport, GpxEventsAreWarningsWhateverTheMode)
{
    // Logging is off for this test, so a row that still arrives proves the event is written
    // whatever the mode.
    TemporaryLog log(LoggingMode::None);
    ASSERT_TRUE(log.isValid());
    const FeatureSourcePassCounters c = distinctCounters();

    // Neither GPX nor OpenStreetMap: nothing is written.
    Report::writeLayerEvent(
        false, false, QStringLiteral("query.end"), 4, c, QStringLiteral("records=900"), 11);
    EXPECT_TRUE(log.rows(QStringLiteral("gpx.render")).isEmpty());

    // The first flag alone is enough to get the event written; the arguments are otherwise those
    // of the silent call above, so the flag is the only difference between them.
    Report::writeLayerEvent(
        true, false, QStringLiteral("query.end"), 4, c, QStringLiteral("records=900"), 11);
    const QStringList rows = log.rows(QStringLiteral("gpx.render"));
    // Exactly one row also shows that the first call left nothing behind, and the ASSERT guards
    // the rows[0] access below.
    ASSERT_EQ(rows.size(), 1);
    // The tabs around the event name and 11 require them to fill a column of their own, so an 11
    // inside some other number does not count. Layer and path come from the counters, while the
    // text passed in appears after details=.
    for (const char* item : { "\tquery.end\t", "\t11\t", "layer=parcels", "path=/data/parcels.gpx",
             "generation=4", "details=records=900" })
        EXPECT_TRUE(rows[0].contains(QLatin1String(item))) << item << "\n" << rows[0].toStdString();
}
