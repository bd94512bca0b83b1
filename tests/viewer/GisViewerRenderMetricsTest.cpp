/*
 * Exercises the render metrics of a GisViewer from creation to log file and back. The tests build
 * a RenderMetrics record by hand, or let the viewer run a real render job. They pass hand-built
 * records to writeRenderMetricsLog and read the resulting tab-separated rows back through a
 * TemporaryLog. The same rows are then checked as plain text, through the logger's own summary,
 * and as input to the continuity steps, which compare the records of one render with those of the
 * render before. The logger is shared through static calls, so each test that writes rows sets up
 * its TemporaryLog before the viewer. Within one test the log only grows, so row counts include
 * what earlier renders wrote.
 */
#include "GisViewerTestAccess.h"
#include "GisViewerTestSupport.h"
#include "core/common/Logger.h"
#include "core/layers/GisLayerVector.h"
#include "viewer/GisViewer.h"
#include "viewer/feature_sources/GisFeatureSource.h"
#include "viewer/rendering/RenderLayerMetrics.h"
#include "viewer/rendering/RenderMetrics.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <memory>
#include <utility>

using Quillmere::Core::Common::Logger;
using Quillmere::Core::Common::LoggingMode;
using Quillmere::Core::Common::LogSummary;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Tests::Viewer::processEventsUntil;
using Quillmere::Tests::Viewer::squareLayer;
using Quillmere::Tests::Viewer::TemporaryLog;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::LayerEntry;
using Quillmere::Viewer::Rendering::RenderBackendPreference;
using Quillmere::Viewer::Rendering::RenderContext;
using Quillmere::Viewer::Rendering::RenderLayerMetrics;
using Quillmere::Viewer::Rendering::RenderMetrics;

namespace {

// A feature source known only by its path.
class PathSource final : public Quillmere::Viewer::FeatureSources::GisFeatureSource
{
public:
    explicit PathSource(QString path)
        : m_path(std::move(path))
    {
    }
    // The source reports itself open and answers queries with nothing, so the path is the one
    // distinctive value a metrics record can take from it.
    bool open() override { return true; }
    bool isOpen() const override { return true; }
    void releaseResources() override { }
    QString path() const override { return m_path; }
    Quillmere::Core::Shapes::GisShapeType shapeType() const override
    {
        return Quillmere::Core::Shapes::GisShapeType::Polygon;
    }
    GisExtent extent() const override { return {}; }
    int featureCount() const override { return 0; }
    QList<int> query(const GisExtent&) const override { return {}; }
    QList<int> query(const Quillmere::Viewer::FeatureSources::GisFeatureRequest&) const override
    {
        return {};
    }

private:
    QString m_path;
};

// One log line cut into its nine tab-separated columns.
QStringList columnsOf(const QString& line)
{
    // Empty columns are kept by split, so a column index stays valid even when an earlier column
    // is blank. A raw tab inside a logged text would add a column and shift those after it.
    return line.split(QLatin1Char('\t'));
}

// The fields column of a metrics row must hold exactly these pairs, in this
// order and nothing else.
void expectFieldsInOrder(const QString& fields, const QList<std::pair<const char*, QString>>& expected)
{
    // Walks the text with a cursor instead of splitting at ';', because the layers value contains
    // semicolons of its own.
    qsizetype position = 0;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        // The last pair gets no trailing ';'. With two pairs a=1 and b=2 the pieces compared are
        // "a=1;" and "b=2".
        const QString item = QString::fromUtf8(expected[i].first) + QLatin1Char('=') + expected[i].second
            + (i + 1 < expected.size() ? QStringLiteral(";") : QString());
        // A fatal assertion leaves only this helper, not the calling test. It stops at the first
        // wrong column, since the cursor would be out of step for all later ones.
        ASSERT_EQ(fields.mid(position, item.size()), item) << "column " << i + 1 << " of\n"
                                                           << fields.toStdString();
        position += item.size();
    }
    // The loop proves only that the text starts with the expected pairs. This check catches extra
    // text after the last one.
    EXPECT_EQ(position, fields.size()) << fields.toStdString();
}

// Uses the name as the source too, and leaves the extent, the record extents and the duplicate
// count at their defaults. Tests that need those go through drawnLayer, which builds on this.
RenderLayerMetrics layerMetrics(
    int index, const QString& name, qint64 elapsedMs, int features, int drawn, int skipped, int calls)
{
    RenderLayerMetrics layer;
    layer.layerIndex = index;
    layer.name = name;
    layer.source = name;
    layer.elapsedMs = elapsedMs;
    layer.featureCount = features;
    layer.drawnCount = drawn;
    layer.skippedCount = skipped;
    layer.drawCalls = calls;
    return layer;
}

} // namespace

// Checks the fallbacks that createRenderMetrics uses for names and sources. A layer's name is its
// own name, or "Layer N" counted from one when the entry has no layer or the name is empty. The
// source is the feature source's path, or the layer's name when there is no feature source.
TEST(GisViewerRenderMetrics, ARecordNamesEachEntryOfTheContext)
{
    GisViewer viewer;
    GisLayerVector named(QStringLiteral("/data/roads.gpkg"));
    named.setName(QStringLiteral("Roads"));
    GisLayerVector plain(QStringLiteral("/data/rivers.shp"));
    plain.setName(QStringLiteral("Rivers"));
    // The braces matter: with QString() in their place the line would declare a function instead
    // of an object.
    GisLayerVector unnamed(QString {});

    RenderContext context;
    context.generation = 17;
    context.preview = true;
    context.useHardware = false;
    context.backendPreference = RenderBackendPreference::SkiaCpu;
    // The entries hold the addresses of layers on the stack. Those are declared before the context
    // and so outlive it.
    context.layers = {
        LayerEntry {
            &named, std::make_shared<PathSource>(QStringLiteral("/data/roads.gpkg|layername=roads")) },
        LayerEntry { &plain, nullptr },
        LayerEntry { nullptr, nullptr },
        LayerEntry { &unnamed, nullptr },
    };

    const std::shared_ptr<RenderMetrics> metrics = viewer.createRenderMetrics(context);
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->generation, 17);
    EXPECT_TRUE(metrics->preview);
    EXPECT_FALSE(metrics->hardwareRequested);
    EXPECT_EQ(metrics->backendPreference, QStringLiteral("SkiaCpu"));
    // The preference is known as soon as the record is created, while the backend text is still
    // empty at this point. A reader must not take one for the other.
    EXPECT_TRUE(metrics->backend.isEmpty());
    EXPECT_EQ(metrics->totalMs, 0);

    struct Expected
    {
        const char* name;
        const char* source;
    };
    // The third entry has no layer and the fourth a layer without a name. Both get a name from
    // their position but an empty source, so the made-up name does not leak into the source.
    // Rivers shows its layer name as the source, not the path it was constructed with.
    const Expected expected[] = {
        { "Roads", "/data/roads.gpkg|layername=roads" },
        { "Rivers", "Rivers" },
        { "Layer 3", "" },
        { "Layer 4", "" },
    };
    // Must be fatal, because the loop below reads four elements by index.
    ASSERT_EQ(metrics->layers.size(), 4);
    for (int i = 0; i < 4; ++i) {
        const RenderLayerMetrics& layer = metrics->layers.at(i);
        // The index counts from zero while the fallback name counts from one, so the entry at
        // index 2 is called "Layer 3".
        EXPECT_EQ(layer.layerIndex, i);
        EXPECT_EQ(layer.name, QString::fromUtf8(expected[i].name)) << i;
        EXPECT_EQ(layer.source, QString::fromUtf8(expected[i].source)) << i;
        EXPECT_FALSE(layer.hasExtent);
        EXPECT_TRUE(layer.featureExtents.isEmpty());
        EXPECT_EQ(layer.drawCalls + layer.featureCount + layer.elapsedMs, 0);
    }
}

// Every column in its place with its own value: each counter of the record
// holds a different number, so a column written from the wrong field shows.
TEST(GisViewerRenderMetrics, TheRowHoldsTheFortyThreeColumnsInOrder)
{
    TemporaryLog log(LoggingMode::Verbose);
    ASSERT_TRUE(log.isValid());
    GisViewer viewer;

    auto metrics = std::make_shared<RenderMetrics>();
    RenderMetrics& m = *metrics;
    // Each number is the one-based position of its column in the row: mode is column 1, generation
    // column 2, and so on up to 31. The texts and flags take columns 32 to 38, and the feature
    // counts continue with 39 to 41. A new column in the middle means renumbering everything after
    // it.
    m.generation = 2;
    m.totalMs = 3;
    m.tileCount = 4;
    m.completedTiles = 5;
    m.workerCount = 6;
    m.layerCount = 7;
    m.visibleLayerCount = 8;
    m.layerTileJobCount = 9;
    m.composeJobCount = 10;
    m.overlayJobCount = 11;
    m.layerTileSchedulerDispatchCount = 12;
    m.layerTileSchedulerJobCount = 13;
    m.layerTileSchedulerComposeCount = 14;
    m.layerTileSchedulerCancelledJobCount = 15;
    m.layerTileParallelDispatchCount = 16;
    m.layerTileParallelJobCount = 17;
    m.layerTileParallelBackendFallbackCount = 18;
    m.layerTileParallelCancelledJobCount = 19;
    m.gpuReadbackQueuedCount = 20;
    m.gpuReadbackCompletedCount = 21;
    m.gpuReadbackFailedCount = 22;
    m.gpuReadbackMaxPending = 23;
    m.gpuReadbackReadyDrainCount = 24;
    m.gpuReadbackPendingLimitDrainCount = 25;
    m.gpuReadbackWorkerFinishDrainCount = 26;
    m.gpuReadbackQueueMs = 27;
    m.gpuReadbackWaitMs = 28;
    m.gpuReadbackPendingMs = 29;
    m.gpuReadbackMaxPendingMs = 30;
    m.gpuReadbackPendingSampleCount = 31;
    // The control characters in these texts would break the row if written as they are: a tab
    // would start a new column and a line break a new row. The expected values below show each
    // such character turned into one space, so "\r\n" becomes two.
    m.backendPreference = QStringLiteral("Skia\tGpu");
    m.backend = QStringLiteral("Qt\tPainter");
    m.backendHardware = true;
    m.backendFallback = false;
    m.backendDiagnostic = QStringLiteral("GL context\tlost\r\nretrying");
    m.backendFallbackReason = QStringLiteral("first\nsecond\tthird");
    m.hardwareRequested = true;
    m.featureCount = 39;
    m.drawnFeatureCount = 40;
    m.skippedFeatureCount = 41;
    m.cancelled = false;
    // One layer for each way to pass or fail the filter on the layers column. Roads has features,
    // Rivers only elapsed time and Parks only a draw call, while Idle has zero everywhere and is
    // expected to be left out. The '|' in the first name would clash with the separator inside a
    // layer's entry, so it is expected back as '/'.
    m.layers = {
        layerMetrics(0, QStringLiteral("Roads|main\tnorth"), 12, 35, 30, 5, 2),
        layerMetrics(1, QStringLiteral("Idle"), 0, 0, 0, 0, 0),
        layerMetrics(2, QStringLiteral("Rivers"), 3, 0, 0, 0, 0),
        layerMetrics(3, QStringLiteral("Parks"), 0, 0, 0, 0, 1),
    };
    viewer.writeRenderMetricsLog(metrics);

    const QStringList rows = log.rows(QStringLiteral("viewer.render.metrics"));
    ASSERT_EQ(rows.size(), 1) << "one line, whatever line breaks the texts held";
    const QStringList columns = columnsOf(rows.constFirst());
    // Must be fatal, since columns 5, 7 and 8 are read by index below.
    ASSERT_EQ(columns.size(), 9) << rows.constFirst().toStdString();
    EXPECT_EQ(columns[5], QStringLiteral("metrics"));
    EXPECT_EQ(columns[7], QStringLiteral("3")) << "the row's elapsed time is total_ms";
    expectFieldsInOrder(columns[8],
        {
            { "mode", QStringLiteral("full") },
            { "generation", QStringLiteral("2") },
            { "total_ms", QStringLiteral("3") },
            { "tile_count", QStringLiteral("4") },
            { "completed_tiles", QStringLiteral("5") },
            { "worker_count", QStringLiteral("6") },
            { "layer_count", QStringLiteral("7") },
            { "visible_layer_count", QStringLiteral("8") },
            { "layer_tile_job_count", QStringLiteral("9") },
            { "compose_job_count", QStringLiteral("10") },
            { "overlay_job_count", QStringLiteral("11") },
            { "layer_tile_scheduler_dispatch_count", QStringLiteral("12") },
            { "layer_tile_scheduler_job_count", QStringLiteral("13") },
            { "layer_tile_scheduler_compose_count", QStringLiteral("14") },
            { "layer_tile_scheduler_cancelled_job_count", QStringLiteral("15") },
            { "layer_tile_parallel_dispatch_count", QStringLiteral("16") },
            { "layer_tile_parallel_job_count", QStringLiteral("17") },
            { "layer_tile_parallel_backend_fallback_count", QStringLiteral("18") },
            { "layer_tile_parallel_cancelled_job_count", QStringLiteral("19") },
            { "gpu_readback_queued_count", QStringLiteral("20") },
            { "gpu_readback_completed_count", QStringLiteral("21") },
            { "gpu_readback_failed_count", QStringLiteral("22") },
            { "gpu_readback_max_pending", QStringLiteral("23") },
            { "gpu_readback_ready_drain_count", QStringLiteral("24") },
            { "gpu_readback_pending_limit_drain_count", QStringLiteral("25") },
            { "gpu_readback_worker_finish_drain_count", QStringLiteral("26") },
            { "gpu_readback_queue_ms", QStringLiteral("27") },
            { "gpu_readback_wait_ms", QStringLiteral("28") },
            { "gpu_readback_pending_ms", QStringLiteral("29") },
            { "gpu_readback_max_pending_ms", QStringLiteral("30") },
            { "gpu_readback_pending_sample_count", QStringLiteral("31") },
            { "backend_preference", QStringLiteral("Skia Gpu") },
            { "backend", QStringLiteral("Qt Painter") },
            { "backend_hardware", QStringLiteral("1") },
            { "backend_fallback", QStringLiteral("0") },
            { "backend_diagnostic", QStringLiteral("GL context lost  retrying") },
            { "backend_fallback_reason", QStringLiteral("first second third") },
            { "hardware_requested", QStringLiteral("1") },
            { "feature_count", QStringLiteral("39") },
            { "drawn_feature_count", QStringLiteral("40") },
            { "skipped_feature_count", QStringLiteral("41") },
            { "cancelled", QStringLiteral("0") },
            // Only layers that drew, spent time or were asked for features.
            { "layers",
                QStringLiteral("Roads/main north|12ms|35features|30drawn|5skipped|2calls;"
                               "Rivers|3ms|0features|0drawn|0skipped|0calls;"
                               "Parks|0ms|0features|0drawn|0skipped|1calls") },
        });
}

// A fresh record (a job that never reached a backend and drew nothing): all
// columns are still there, zero, empty or "0", and the layers column empty.
TEST(GisViewerRenderMetrics, ARecordOfNothingStillWritesEveryColumn)
{
    // No validity check here: if the log could not be written, the row count below fails instead.
    TemporaryLog log(LoggingMode::Verbose);
    GisViewer viewer;
    auto metrics = std::make_shared<RenderMetrics>();
    metrics->preview = true;
    metrics->cancelled = true;
    // The record does have a layer, but an idle one, so the empty layers column comes from the
    // filter and not from an empty list.
    metrics->layers = { layerMetrics(0, QStringLiteral("Idle"), 0, 0, 0, 0, 0) };
    viewer.writeRenderMetricsLog(metrics);
    // A null record is accepted and adds no row, which is why exactly one row is expected after
    // two calls.
    viewer.writeRenderMetricsLog(nullptr);

    const QStringList rows = log.rows(QStringLiteral("viewer.render.metrics"));
    ASSERT_EQ(rows.size(), 1);
    // Unlike operator[], value() yields an empty string when the column is absent, so a short row
    // fails in the comparison below instead of reading out of range.
    const QString fields = columnsOf(rows.constFirst()).value(8);
    QList<std::pair<const char*, QString>> expected;
    for (const char* name : { "mode", "generation", "total_ms", "tile_count", "completed_tiles",
             "worker_count", "layer_count", "visible_layer_count", "layer_tile_job_count",
             "compose_job_count", "overlay_job_count", "layer_tile_scheduler_dispatch_count",
             "layer_tile_scheduler_job_count", "layer_tile_scheduler_compose_count",
             "layer_tile_scheduler_cancelled_job_count", "layer_tile_parallel_dispatch_count",
             "layer_tile_parallel_job_count", "layer_tile_parallel_backend_fallback_count",
             "layer_tile_parallel_cancelled_job_count", "gpu_readback_queued_count",
             "gpu_readback_completed_count", "gpu_readback_failed_count", "gpu_readback_max_pending",
             "gpu_readback_ready_drain_count", "gpu_readback_pending_limit_drain_count",
             "gpu_readback_worker_finish_drain_count", "gpu_readback_queue_ms", "gpu_readback_wait_ms",
             "gpu_readback_pending_ms", "gpu_readback_max_pending_ms", "gpu_readback_pending_sample_count",
             "backend_preference", "backend", "backend_hardware", "backend_fallback", "backend_diagnostic",
             "backend_fallback_reason", "hardware_requested", "feature_count", "drawn_feature_count",
             "skipped_feature_count", "cancelled", "layers" })
        expected.append({ name, QStringLiteral("0") });
    // Guards the numeric indices used next. A name added to or dropped from the list would
    // otherwise move the corrections to the wrong columns.
    ASSERT_EQ(expected.size(), 43);
    expected[0].second = QStringLiteral("preview");
    // Zero-based positions of the text columns: 31 and 32 are the backend preference and the
    // backend, 35 and 36 the diagnostic and the fallback reason, and 42 the layers. They start as
    // "0" like the rest and are emptied here, because an unset text is written as nothing after
    // the '='.
    for (int textColumn : { 31, 32, 35, 36, 42 })
        expected[textColumn].second.clear();
    expected[41].second = QStringLiteral("1");
    expectFieldsInOrder(fields, expected);

    // Nothing at all when the logger is quiet.
    Logger::setMode(LoggingMode::None);
    // The same record that produced a row before is written again, so the unchanged count can only
    // come from the logging mode.
    viewer.writeRenderMetricsLog(metrics);
    EXPECT_EQ(log.rows(QStringLiteral("viewer.render.metrics")).size(), 1);
}

// The core library's summariser picks the columns it needs by name.
TEST(GisViewerRenderMetrics, TheLogSummaryReadsTheRowsByName)
{
    TemporaryLog log(LoggingMode::Verbose);
    GisViewer viewer;
    struct Row
    {
        bool preview;
        bool cancelled;
        qint64 totalMs;
        int drawn;
        qint64 queueMs;
        qint64 waitMs;
    };
    // The preview row holds values that would spoil the results if it were counted with the full
    // frames: its 99 drawn features would become the maximum and its 5 ms would pull the average
    // down.
    const Row rows[] = {
        { false, false, 40, 10, 6, 2 },
        { false, true, 20, 4, 0, 8 },
        { true, false, 5, 99, 0, 0 },
    };
    for (const Row& row : rows) {
        auto metrics = std::make_shared<RenderMetrics>();
        metrics->preview = row.preview;
        metrics->cancelled = row.cancelled;
        metrics->totalMs = row.totalMs;
        metrics->drawnFeatureCount = row.drawn;
        metrics->gpuReadbackQueueMs = row.queueMs;
        metrics->gpuReadbackWaitMs = row.waitMs;
        metrics->backend = QStringLiteral("Qt Painter");
        viewer.writeRenderMetricsLog(metrics);
    }

    // The file is read back through the logger's current path, so this must run while the
    // TemporaryLog is still alive.
    const LogSummary summary
        = Logger::summarizeLogFile(Logger::logPath(), QString(), QStringLiteral("Qt Painter"));
    EXPECT_TRUE(summary.valid) << summary.error.toStdString();
    EXPECT_EQ(summary.metricRows, 3);
    // The cancelled row counts as a full frame as well, so the full and preview counts add up to
    // the three rows and the cancelled count overlaps them.
    EXPECT_EQ(summary.fullFrames, 2);
    EXPECT_EQ(summary.previewFrames, 1);
    EXPECT_EQ(summary.cancelledFrames, 1);
    EXPECT_EQ(summary.backend, QStringLiteral("Qt Painter"));
    // The average of the two full frames, (40 + 20) / 2. With the preview it would be 65 / 3,
    // about 21.
    EXPECT_EQ(summary.avgRenderMs, 30);
    EXPECT_EQ(summary.maxRenderMs, 40);
    // The minimum comes from the cancelled frame, which shows that its figures take part in the
    // ranges. The longest readback wait of 8 comes from it too, while the longest queue time of 6
    // comes from the other full frame.
    EXPECT_EQ(summary.minDrawnFeatures, 4);
    EXPECT_EQ(summary.maxDrawnFeatures, 10);
    EXPECT_EQ(summary.maxGpuReadbackQueueMs, 6);
    EXPECT_EQ(summary.maxGpuReadbackWaitMs, 8);
}

namespace {

// What one render of a layer drew: its query extent and its records with
// their extents (an empty extent for a record whose extent is unknown).
struct Drawn
{
    GisExtent extent;
    QList<std::pair<int, GisExtent>> records;
    // The members from here on have defaults, so a plain render is written as { extent, records }.
    // The tests fill this struct by position, so reordering the members changes what those lists
    // mean.
    bool hasExtent = true;
    bool omitted = false;
    int duplicates = 0;
};

RenderLayerMetrics drawnLayer(int index, const QString& name, const Drawn& drawn)
{
    // One millisecond and one draw call keep the layer from looking idle even when it has no
    // records.
    RenderLayerMetrics layer = layerMetrics(index, name, 1, int(drawn.records.size()), 0, 0, 1);
    // Replaces the name that layerMetrics put here, so a step shows different texts for layer and
    // source.
    layer.source = QStringLiteral("/data/%1.gpkg").arg(index);
    layer.extent = drawn.extent;
    layer.hasExtent = drawn.hasExtent;
    layer.featureExtentsOmitted = drawn.omitted;
    layer.duplicateFeatureHits = drawn.duplicates;
    for (const auto& [record, extent] : drawn.records)
        layer.featureExtents.insert(record, extent);
    return layer;
}

// Records 0..count-1, each a unit box along the diagonal from `origin`.
QList<std::pair<int, GisExtent>> diagonal(int first, int count, double origin)
{
    QList<std::pair<int, GisExtent>> records;
    // Ids run on from first and boxes on from origin: diagonal(110, 5, 110) gives records 110 to
    // 114, the first covering 110 to 111 on both axes. Using the same number for id and origin
    // makes a record's place readable from its id.
    for (int i = 0; i < count; ++i)
        records.append({ first + i, GisExtent(origin + i, origin + i, origin + i + 1, origin + i + 1) });
    return records;
}

// The value of one key of a step's detail, read up to the next ';'.
QString detailValue(const QString& row, const QString& key)
{
    // The leading ';' ties the match to a whole key, so a key that merely ends in the same letters
    // is not found. It also means that a key with no ';' before it cannot be read this way.
    const QString needle = QLatin1Char(';') + key + QLatin1Char('=');
    const qsizetype start = row.indexOf(needle);
    // A marker instead of an empty string, because an empty value is a legitimate result, as with
    // missingSamples when nothing is missing.
    if (start < 0)
        return QStringLiteral("<missing>");
    const qsizetype from = start + needle.size();
    const qsizetype end = row.indexOf(QLatin1Char(';'), from);
    // When no ';' follows, a length of -1 takes the rest of the row, which is how the last key is
    // read.
    return row.mid(from, end < 0 ? -1 : end - from);
}

} // namespace

// One layer rendered again and again; each render goes through the metrics
// row, which hands its layers on to the continuity comparison.
TEST(GisViewerRenderMetrics, ContinuityStepsCompareEachRenderWithTheLast)
{
    TemporaryLog log(LoggingMode::Verbose);
    GisViewer viewer;
    const QString name = QStringLiteral("Parcels|2024");
    // A second layer that never qualifies keeps no snapshot and writes no step.
    const auto render
        = [&](int generation, const Drawn& drawn, bool preview = false, bool cancelled = false) {
              auto metrics = std::make_shared<RenderMetrics>();
              metrics->generation = generation;
              metrics->preview = preview;
              metrics->cancelled = cancelled;
              // Variants of the same drawing, each of which must stay silent: one with its record
              // extents marked as omitted, one without a query extent, and below them one with an
              // extent but no records. Only layer 0 is meant to be compared.
              Drawn omitted = drawn;
              omitted.omitted = true;
              Drawn noExtent = drawn;
              noExtent.hasExtent = false;
              metrics->layers = { drawnLayer(0, name, drawn), drawnLayer(1, QStringLiteral("Big"), omitted),
                  drawnLayer(2, QStringLiteral("Unbounded"), noExtent),
                  drawnLayer(3, QStringLiteral("Empty"), Drawn { drawn.extent, {} }) };
              viewer.writeRenderMetricsLog(metrics);
              // Returns all steps logged so far, not just those of this render. The counts in the
              // test therefore grow by one for each comparison, and the newest step is the last.
              return log.stepRows(QStringLiteral("vector.feature_continuity.end"));
          };

    const GisExtent west(0, 0, 10, 10);
    QList<std::pair<int, GisExtent>> first { { 1, GisExtent(1, 1, 2, 2) }, { 2, GisExtent(3, 3, 4, 4) },
        { 3, GisExtent(8, 8, 9, 9) }, { 4, GisExtent() } };
    EXPECT_TRUE(render(1, { west, first }).isEmpty()) << "the first render only keeps its records";
    EXPECT_TRUE(render(1, { west, first }).isEmpty()) << "the same generation again";
    // The preview and the cancelled job carry no records on purpose. Had either replaced the kept
    // snapshot, the next step could not report previousGeneration=1 with four previous records.
    EXPECT_TRUE(render(2, { west, {} }, true).isEmpty()) << "a preview";
    EXPECT_TRUE(render(2, { west, {} }, false, true).isEmpty()) << "a cancelled job";

    // Shifted east by half: records 1 and 2 fall outside and are not
    // expected; 3 is kept, 4 (extent unknown) is expected and missing; 5 and
    // 6 are new.
    const GisExtent middle(5, 0, 15, 10);
    QStringList steps = render(
        2, { middle, { first[2], { 5, GisExtent(12, 1, 13, 2) }, { 6, GisExtent() } }, true, false, 2 });
    ASSERT_EQ(steps.size(), 1);
    // Two of the four earlier records are expected and one of them returns, hence 50.00 percent.
    // New records are those the previous render did not have, here 5 and 6, whether or not their
    // extent is known. The '|' in the layer name is expected as '/'.
    EXPECT_TRUE(steps[0].contains(QStringLiteral(
        "generation=2;step=vector.feature_continuity.end;elapsed_ms=-1;layer=Parcels/2024;layerIndex=0;"
        "source=/data/0.gpkg;previousGeneration=1;previousRecords=4;currentRecords=3;expectedFromPrevious=2;"
        "retainedFromPrevious=1;missingFromPrevious=1;retainedPct=50.00;newCurrentRecords=2;"
        "duplicateFeatureHits=2;previousExtent=0,0,10,10;currentExtent=5,0,15,10;missingSamples=4")))
        << steps[0].toStdString();

    // Panned away without overlap: no step, but the far view becomes the one
    // the next render is compared with.
    const GisExtent far(100, 100, 130, 130);
    EXPECT_EQ(render(3, { far, diagonal(100, 20, 100) }).size(), 1);
    steps = render(4, { far, diagonal(110, 5, 110) });
    // The previous step count was still one after the jump to the far view, so this second step
    // belongs to generation 4.
    ASSERT_EQ(steps.size(), 2);
    EXPECT_EQ(detailValue(steps[1], QStringLiteral("previousGeneration")), QStringLiteral("3"));
    // The view did not move, so all 20 records of generation 3 are expected. Only 110 to 114 are
    // drawn again: 5 of 20 is 25 percent, and 100 to 109 and 115 to 119 are missing.
    EXPECT_EQ(detailValue(steps[1], QStringLiteral("expectedFromPrevious")), QStringLiteral("20"));
    EXPECT_EQ(detailValue(steps[1], QStringLiteral("retainedFromPrevious")), QStringLiteral("5"));
    EXPECT_EQ(detailValue(steps[1], QStringLiteral("missingFromPrevious")), QStringLiteral("15"));
    EXPECT_EQ(detailValue(steps[1], QStringLiteral("retainedPct")), QStringLiteral("25.00"));
    EXPECT_EQ(detailValue(steps[1], QStringLiteral("newCurrentRecords")), QStringLiteral("0"));
    // At most twelve of the fifteen missing records, each one of them.
    const QStringList samples
        = detailValue(steps[1], QStringLiteral("missingSamples")).split(QLatin1Char(','));
    EXPECT_EQ(samples.size(), 12);
    EXPECT_EQ(QSet<QString>(samples.begin(), samples.end()).size(), 12);
    for (const QString& sample : samples) {
        const int record = sample.toInt();
        // The test accepts any twelve of the missing ids, so it does not depend on the order in
        // which they are sampled. The gap from 110 to 114 rules out records that were in fact
        // retained.
        EXPECT_TRUE((record >= 100 && record < 110) || (record >= 115 && record < 120)) << record;
    }

    // Overlapping views whose previous records all lie outside the new one:
    // nothing was expected, so all of it was retained.
    steps = render(5, { GisExtent(114.5, 114.5, 140, 140), { { 7, GisExtent(120, 120, 121, 121) } } });
    ASSERT_EQ(steps.size(), 3);
    // Of records 110 to 114 only 114, whose box spans 114 to 115, reaches past the new lower edge
    // at 114.5. Record 113 ends at 114 and is not expected.
    EXPECT_EQ(detailValue(steps[2], QStringLiteral("expectedFromPrevious")), QStringLiteral("1"));
    steps = render(6, { GisExtent(130, 130, 140, 140), { { 8, GisExtent(131, 131, 132, 132) } } });
    ASSERT_EQ(steps.size(), 4);
    // The views overlap from 130 to 140, so a step is written, but the single earlier record
    // covers 120 to 121. The percentage would be zero divided by zero and is defined as 100
    // instead.
    EXPECT_EQ(detailValue(steps[3], QStringLiteral("expectedFromPrevious")), QStringLiteral("0"));
    EXPECT_EQ(detailValue(steps[3], QStringLiteral("retainedPct")), QStringLiteral("100.00"));
    EXPECT_EQ(detailValue(steps[3], QStringLiteral("missingSamples")), QString());
    for (const QString& step : steps)
        EXPECT_TRUE(step.contains(QStringLiteral(";layerIndex=0;"))) << step.toStdString();
}

// A real job writes its row when it ends, committed or overtaken.
TEST(GisViewerRenderMetrics, EveryJobEndsWithItsRow)
{
    TemporaryLog log(LoggingMode::Verbose);
    GisViewer viewer;
    viewer.resize(200, 100);
    auto layer = squareLayer(20, 20, 60, 60, QStringLiteral("#ff0000"));
    layer->setName(QStringLiteral("Squares"));
    viewer.addLayer(std::move(layer));
    viewer.setViewExtent(GisExtent(0, 0, 200, 100));
    // Waits for the debounce timer as well as the running job, because a timer still pending could
    // start another render after the viewer looked idle.
    const auto idle = [&] {
        return processEventsUntil([&] {
            return !GisViewerTestAccess::renderInProgress(viewer)
                && !GisViewerTestAccess::renderDebounceTimer(viewer).isActive();
        });
    };
    // Lets the renders caused by the setup finish first, so they cannot mix with the job examined
    // below.
    ASSERT_TRUE(idle());

    const auto rowsOfGeneration = [&](int generation) {
        // The semicolons on both sides make the number match whole, so generation 1 does not also
        // select 12. It works because mode, not generation, is the first column.
        return log.rows(QStringLiteral("viewer.render.metrics"))
            .filter(QStringLiteral(";generation=%1;").arg(generation));
    };
    viewer.invalidateRenderCache(true, false);
    // Read after the cache is invalidated and before the job is requested. This is the number the
    // job's row is expected to carry.
    const int committed = GisViewerTestAccess::renderGeneration(viewer);
    viewer.requestAsyncRender();
    ASSERT_TRUE(idle());
    QStringList rows = rowsOfGeneration(committed);
    ASSERT_EQ(rows.size(), 1);
    // "mode=full;" has no leading ';' since mode opens the fields column.
    for (const char* item : { "mode=full;", ";cancelled=0;", ";tile_count=1;completed_tiles=1;",
             ";backend=Qt QPainter;", ";layers=Squares|" })
        EXPECT_TRUE(rows[0].contains(QString::fromUtf8(item))) << item << "\n" << rows[0].toStdString();
    // The elapsed time between the name and this ending varies from run to run, so only the parts
    // around it are compared. Checking the end works because layers is the last column and has a
    // single entry.
    EXPECT_TRUE(rows[0].endsWith(QStringLiteral("|1features|1drawn|0skipped|1calls")))
        << rows[0].toStdString();

    // Overtaken before its end reaches the GUI thread.
    viewer.invalidateRenderCache(true, false);
    const int overtaken = GisViewerTestAccess::renderGeneration(viewer);
    viewer.requestAsyncRender();
    // Moves the generation on before any events are processed, so the job's completion cannot have
    // been handled on this thread yet. The row must still appear under the old number, now marked
    // as cancelled.
    GisViewerTestAccess::advanceRenderGeneration(viewer);
    ASSERT_TRUE(idle());
    rows = rowsOfGeneration(overtaken);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows[0].contains(QStringLiteral(";cancelled=1;"))) << rows[0].toStdString();
}

// The drawers, the job and the comparison together: a file layer rendered,
// then panned half a view east. Every record the second view can show was
// drawn by the first and is drawn again.
TEST(GisViewerRenderMetrics, APanKeepsTheRecordsBothViewsShow)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("boxes.shp"));
    {
        // The inner block ends the life of the writing handle before the viewer opens the same
        // path.
        const auto file = Quillmere::Tests::Viewer::createShapefile(path, wkbPolygon);
        OGRLayer* layer = file.layer;
        ASSERT_NE(layer, nullptr);
        // Ten squares of 10 units along y = 40..50, from x = 10 to x = 200.
        for (int i = 0; i < 10; ++i) {
            const double x = 10.0 + 20.0 * i;
            OGRLinearRing ring;
            ring.addPoint(x, 40);
            ring.addPoint(x, 50);
            ring.addPoint(x + 10, 50);
            ring.addPoint(x + 10, 40);
            // Repeats the first point, since a polygon ring has to be closed.
            ring.addPoint(x, 40);
            OGRPolygon polygon;
            // addRing and SetGeometry both copy what they are given, so the ring, polygon and
            // feature can live on the stack of one iteration.
            polygon.addRing(&ring);
            OGRFeature row(layer->GetLayerDefn());
            row.SetGeometry(&polygon);
            ASSERT_EQ(layer->CreateFeature(&row), OGRERR_NONE);
        }
    }

    TemporaryLog log(LoggingMode::Verbose);
    GisViewer viewer;
    viewer.resize(200, 100);
    QString error;
    ASSERT_TRUE(viewer.addLayerFromPath(path, &error)) << error.toStdString();
    const auto settle = [&] {
        return processEventsUntil([&] {
            return !GisViewerTestAccess::renderInProgress(viewer)
                && !GisViewerTestAccess::renderDebounceTimer(viewer).isActive();
        });
    };
    viewer.setViewExtent(GisExtent(0, 0, 200, 100));
    ASSERT_TRUE(settle());
    // Forces one more render of the full view, so the snapshot kept before the pan holds all ten
    // squares.
    viewer.invalidateRenderCache(true, false);
    viewer.requestAsyncRender();
    ASSERT_TRUE(settle());
    viewer.setViewExtent(GisExtent(100, 0, 300, 100));
    ASSERT_TRUE(settle());
    viewer.invalidateRenderCache(true, false);
    viewer.requestAsyncRender();
    ASSERT_TRUE(settle());

    const QStringList steps = log.stepRows(QStringLiteral("vector.feature_continuity.end"));
    ASSERT_FALSE(steps.isEmpty());
    // The first step after the pan compares the east view with the full one.
    const auto panned = std::find_if(steps.cbegin(), steps.cend(), [](const QString& step) {
        // Several renders ran, so steps may also compare the full view or the east view with
        // itself. Those have ten current records or fewer than ten previous ones, and this pair of
        // conditions passes over both.
        return detailValue(step, QStringLiteral("previousRecords")) == QLatin1String("10")
            && detailValue(step, QStringLiteral("currentRecords")) != QLatin1String("10");
    });
    // Must be fatal, as the iterator is dereferenced next.
    ASSERT_NE(panned, steps.cend()) << steps.join(QLatin1Char('\n')).toStdString();
    const QString& step = *panned;
    EXPECT_EQ(detailValue(step, QStringLiteral("layer")), QStringLiteral("boxes")) << step.toStdString();
    EXPECT_EQ(detailValue(step, QStringLiteral("source")), path);
    const int current = detailValue(step, QStringLiteral("currentRecords")).toInt();
    // The squares starting at 110, 130, 150, 170 and 190 lie inside the view from 100 to 300. The
    // one from 90 to 100 only touches its edge, so both five and six are accepted.
    EXPECT_GE(current, 5);
    EXPECT_LE(current, 6);
    // Whichever way the touching square is treated, drawing and comparison must agree on it. If
    // only one of them counted it, the expected number would differ from the current one.
    EXPECT_EQ(detailValue(step, QStringLiteral("expectedFromPrevious")).toInt(), current);
    EXPECT_EQ(detailValue(step, QStringLiteral("retainedFromPrevious")).toInt(), current);
    EXPECT_EQ(detailValue(step, QStringLiteral("missingFromPrevious")), QStringLiteral("0"));
    EXPECT_EQ(detailValue(step, QStringLiteral("retainedPct")), QStringLiteral("100.00"));
    EXPECT_EQ(detailValue(step, QStringLiteral("newCurrentRecords")), QStringLiteral("0"));
}
