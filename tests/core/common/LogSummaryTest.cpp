/*
 * Checks how Logger condenses a render log into a summary and how it compares two such summaries.
 * The helpers build tab-separated log text row by row, the fixture saves it to a numbered file,
 * and Logger reads that file back, so the tests cover parsing, filtering and arithmetic together.
 * The first tests look at the summary structure; the last ones let Logger write a summary or
 * comparison as a log row and check its fields, where the logging mode set beforehand decides
 * whether an info row is written.
 */
#include "core/common/Logger.h"
#include "tests/core/common/LoggerTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace Quillmere::Core::Common;
using Quillmere::Tests::LoggerTest;
using Quillmere::Tests::LogRow;
using Quillmere::Tests::writeFileBytes;

namespace {

// Builds one log line of nine tab-separated columns: the channel is the fifth, the event the sixth
// and the key=value fields the ninth. The elapsed column is fixed at -1, so the times in a summary
// must come from the fields.
QByteArray row(const char* channel, const char* event, const QString& fields)
{
    return QByteArray("2024-05-01T10:00:00.000\t1\tinfo\tviewer\t") + channel + '\t' + event + "\t7f3a\t-1\t"
        + fields.toUtf8() + '\n';
}

// The summary counts a row as a metric row by this exact pair of channel and event.
QByteArray metric(const QString& fields)
{
    return row("viewer.render.metrics", "metrics", fields);
}

// Step rows share one channel and differ by event, which selects the counter they add to. Fields
// default to empty because job events are counted without them.
QByteArray step(const char* event, const QString& fields = QString())
{
    return row("viewer.render.step", event, fields);
}

// The rows follow the header text directly, so that text has to bring its own line feed; otherwise
// the first row would be swallowed with the header.
QByteArray withHeader(const QByteArray& rows)
{
    return QByteArray(Quillmere::Tests::logHeaderLine()) + rows;
}

// Makes one metric row per value, in the order given. The extra text is appended right after the
// number, so it has to begin with a semicolon to form a field of its own.
QByteArray totals(const std::vector<qint64>& values, const QString& extra = QString())
{
    QByteArray rows;
    for (qint64 value : values)
        rows += metric(QStringLiteral("total_ms=%1").arg(value) + extra);
    return rows;
}

} // namespace

// Adds to the logger fixture the step from log text to summary: the content is written to a file
// first, because the summary is made from a path.
class LogSummaryTest : public LoggerTest
{
protected:
    // Gives each content a file of its own, so a test can hold two logs at once, as the
    // comparisons do. A failed write is reported with EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    QString log(const QByteArray& content)
    {
        const QString file = path(QStringLiteral("render%1.tsv").arg(m_logs++));
        EXPECT_TRUE(writeFileBytes(file, content));
        return file;
    }

    LogSummary summarize(
        const QByteArray& content, const QString& scenario = QString(), const QString& backend = QString())
    {
        return Logger::summarizeLogFile(log(content), scenario, backend);
    }

private:
    // Numbers the files within one test. GoogleTest builds a new fixture object per test, so the
    // first log of a test is render0.tsv.
    int m_logs = 0;
};

// A nearest-rank percentile is the value at rank ceil(p * n) of the sorted times, so it is a time
// that was really logged, with no interpolation.
TEST_F(LogSummaryTest, RenderTimeAverageAndNearestRankPercentiles)
{
    struct Case
    {
        std::vector<qint64> times;
        qint64 average;
        qint64 p50;
        qint64 p95;
        qint64 max;
    };
    // With four times, p50 is rank 2 (20) and p95 is rank ceil(3.8) = 4 (40). With the shuffled 1
    // to 20, p95 is rank 19, which keeps it apart from the maximum of 20, and the average 210 / 20
    // = 10.5 is cut to 10.
    const Case cases[] = {
        { { 10, 20, 30, 40 }, 25, 20, 40, 40 },
        { { 50, 10, 40, 30, 20 }, 30, 30, 50, 50 },
        { { 7 }, 7, 7, 7, 7 },
        { { 2, 1 }, 1, 1, 2, 2 }, // integer division of the average
        { { 20, 3, 17, 9, 1, 14, 6, 12, 19, 2, 8, 15, 4, 11, 18, 5, 13, 16, 10, 7 }, 10, 10, 19, 20 },
        { { 0, 0 }, 0, 0, 0, 0 },
    };
    for (const Case& c : cases) {
        const LogSummary s = summarize(withHeader(totals(c.times)));
        // The file number in the path tells which case failed: render2.tsv is the third one.
        SCOPED_TRACE(s.sourcePath.toStdString());
        EXPECT_TRUE(s.valid);
        EXPECT_TRUE(s.error.isEmpty());
        EXPECT_EQ(s.fullFrames, static_cast<int>(c.times.size()));
        EXPECT_EQ(s.avgRenderMs, c.average);
        EXPECT_EQ(s.p50RenderMs, c.p50);
        EXPECT_EQ(s.p95RenderMs, c.p95);
        EXPECT_EQ(s.maxRenderMs, c.max);
    }
}

TEST_F(LogSummaryTest, OnlyTheFirstLineIsSkippedAsHeader)
{
    // Without a header the first row counts; a header further down counts nowhere.
    const LogSummary s = summarize(totals({ 10 }) + Quillmere::Tests::logHeaderLine() + totals({ 20 }));
    // Both times count, (10 + 20) / 2 = 15. The first row survives although it stands where a
    // header is expected, so the first line is skipped by its content, not by its position alone.
    EXPECT_EQ(s.metricRows, 2);
    EXPECT_EQ(s.avgRenderMs, 15);
    EXPECT_EQ(s.sourcePath.right(11), QStringLiteral("render0.tsv"));
    // The label is an argument of the functions that write rows, so a summary made straight from a
    // file has none.
    EXPECT_TRUE(s.label.isEmpty());
}

TEST_F(LogSummaryTest, FrameKindsAndMeasuredValues)
{
    // Six rows: one preview, recognised whatever the case of its mode, and five full frames, four
    // of which name no mode at all. Of the full frames only two have a usable time, 30 and 10, and
    // the cancelled one is among them.
    const LogSummary s
        = summarize(withHeader(metric(QStringLiteral("mode=Preview;total_ms=999;drawn_feature_count=5"))
            + metric(QStringLiteral("cancelled=1;total_ms=30"))
            + metric(QStringLiteral("mode=full;total_ms=10;cancelled=0"))
            + metric(QStringLiteral("cancelled=yes")) + metric(QStringLiteral("total_ms=-5")) //
            + metric(QStringLiteral("TOTAL_MS=abc"))));
    EXPECT_TRUE(s.valid);
    EXPECT_EQ(s.metricRows, 6);
    EXPECT_EQ(s.previewFrames, 1);
    EXPECT_EQ(s.fullFrames, 5);
    EXPECT_EQ(s.cancelledFrames, 1); // an unparsable cancelled reads as 0
    EXPECT_EQ(s.avgRenderMs, 20); // preview, negative and unparsable times do not count
    EXPECT_EQ(s.p50RenderMs, 10);
    EXPECT_EQ(s.p95RenderMs, 30);
    EXPECT_EQ(s.maxRenderMs, 30);
    EXPECT_EQ(s.maxDrawnFeatures, 0); // drawn counts of preview frames are not read
}

// The average divides by the number of full frames, while minimum and maximum look at measured
// counts alone: (100 + 300) / 4 = 100, although two of the four rows have no valid count. A count
// of -1 means not measured and must not become the minimum.
TEST_F(LogSummaryTest, DrawnFeaturesAverageOverEveryFullFrame)
{
    LogSummary s = summarize(withHeader(metric(QStringLiteral("total_ms=1;drawn_feature_count=100"))
        + metric(QStringLiteral("total_ms=1")) //
        + metric(QStringLiteral("total_ms=1;drawn_feature_count=300"))
        + metric(QStringLiteral("total_ms=1;drawn_feature_count=-1"))));
    EXPECT_EQ(s.minDrawnFeatures, 100);
    EXPECT_EQ(s.maxDrawnFeatures, 300);
    EXPECT_DOUBLE_EQ(s.avgDrawnFeatures, 100.0);

    // Without a measured count the minimum has to end as 0, not as some starting value of the
    // search.
    s = summarize(withHeader(totals({ 1, 2 })));
    EXPECT_EQ(s.minDrawnFeatures, 0);
    EXPECT_EQ(s.maxDrawnFeatures, 0);
    EXPECT_DOUBLE_EQ(s.avgDrawnFeatures, 0.0);
}

// Unlike the drawn features, these averages divide by the number of measured values: the wait time
// of -2 is left out, so the average stays 9, and the third row adds to neither figure.
TEST_F(LogSummaryTest, GpuReadbackTimes)
{
    const LogSummary s
        = summarize(withHeader(metric(QStringLiteral("gpu_readback_queue_ms=3;gpu_readback_wait_ms=9"))
            + metric(QStringLiteral("gpu_readback_queue_ms=4;gpu_readback_wait_ms=-2"))
            + metric(QStringLiteral("gpu_readback_queue_ms=x"))));
    EXPECT_EQ(s.avgGpuReadbackQueueMs, 3); // (3 + 4) / 2 in integers
    EXPECT_EQ(s.maxGpuReadbackQueueMs, 4);
    EXPECT_EQ(s.avgGpuReadbackWaitMs, 9);
    EXPECT_EQ(s.maxGpuReadbackWaitMs, 9);
    // Metric rows without any render time still make a valid summary.
    EXPECT_TRUE(s.valid);
    EXPECT_EQ(s.avgRenderMs, 0);
}

TEST_F(LogSummaryTest, StepRows)
{
    // Preview draws count even when their drift is missing or unreadable, which gives 5. The drift
    // is compared with its sign, so -3 does not beat 0.25, and neither nan nor abc may replace the
    // maximum. The last two rows pair a known event with the wrong channel and must not raise the
    // commit count.
    const LogSummary s = summarize(withHeader(step("job.cancelled") + step("job.commit")
        + step("job.commit", QStringLiteral("backend=vulkan"))
        + step("snapshot.preview.draw", QStringLiteral("mode=Transformed_Unclamped;scaleDrift=0.25"))
        + step("snapshot.preview.draw", QStringLiteral("mode=transformed;SCALEDRIFT=-3"))
        + step("snapshot.preview.draw", QStringLiteral("scaleDrift=nan"))
        + step("snapshot.preview.draw", QStringLiteral("scaleDrift=abc")) + step("snapshot.preview.draw")
        + step("job.other") + row("viewer.render.steps", "job.commit", QString())
        + row("viewer.render.metrics", "job.commit", QString())));
    EXPECT_EQ(s.jobCancelled, 1);
    EXPECT_EQ(s.jobCommitted, 2);
    EXPECT_EQ(s.previewDraws, 5);
    EXPECT_EQ(s.previewUnclamped, 1);
    EXPECT_DOUBLE_EQ(s.maxSnapshotScaleDrift, 0.25);
    EXPECT_EQ(s.metricRows, 0);
    EXPECT_TRUE(s.valid); // committed jobs and preview draws make a summary valid
    EXPECT_EQ(s.avgRenderMs, 0);
}

// One committed job or one preview draw is enough for a valid summary, but cancelled jobs alone
// are not. They are still counted in the invalid summary, so a caller can see what the log held.
TEST_F(LogSummaryTest, ValidityWithoutRenderTimes)
{
    LogSummary s = summarize(withHeader(step("job.commit")));
    EXPECT_TRUE(s.valid);
    EXPECT_TRUE(s.error.isEmpty());
    EXPECT_EQ(s.p95RenderMs, 0);

    s = summarize(withHeader(step("job.cancelled") + step("job.cancelled")));
    EXPECT_FALSE(s.valid);
    EXPECT_EQ(s.error, QStringLiteral("no-render-metrics"));
    EXPECT_EQ(s.jobCancelled, 2);

    s = summarize(withHeader(step("snapshot.preview.draw")));
    EXPECT_TRUE(s.valid);
}

TEST_F(LogSummaryTest, BackendFilterAppliesToMetricRowsOnly)
{
    // The vulkan commit step is there to show that the filter leaves step rows alone: it is
    // counted even when the filter asks for opengl. The metric row without a backend matches no
    // filter and drops out.
    const QByteArray rows = metric(QStringLiteral("backend=opengl;total_ms=10"))
        + metric(QStringLiteral("backend=vulkan;total_ms=100")) + metric(QStringLiteral("total_ms=1000"))
        + step("job.commit", QStringLiteral("backend=vulkan"));
    LogSummary s = summarize(withHeader(rows), QString(), QStringLiteral(" OpenGL "));
    EXPECT_EQ(s.metricRows, 1);
    EXPECT_EQ(s.avgRenderMs, 10);
    EXPECT_EQ(s.jobCommitted, 1);
    // The filter is trimmed and compared without regard to case, but the reported name keeps the
    // spelling of the row: the filter says OpenGL, the row opengl.
    EXPECT_EQ(s.backend, QStringLiteral("opengl"));

    // No metric row of the filtered backend: the name comes from the filter.
    s = summarize(withHeader(metric(QStringLiteral("backend=vulkan;total_ms=100"))), QString(),
        QStringLiteral(" opengl "));
    EXPECT_EQ(s.metricRows, 0);
    EXPECT_EQ(s.backend, QStringLiteral("opengl"));
    EXPECT_FALSE(s.valid);
    EXPECT_EQ(s.error, QStringLiteral("no-render-metrics"));

    // Disagreeing rows make the name "mixed"; names differing in case agree.
    s = summarize(withHeader(rows));
    EXPECT_EQ(s.metricRows, 3);
    EXPECT_EQ(s.backend, QStringLiteral("mixed"));
    s = summarize(
        withHeader(metric(QStringLiteral("backend=OpenGL")) + metric(QStringLiteral("backend= opengl"))));
    // When names agree apart from case and outer spaces, the spelling of the first row is kept.
    EXPECT_EQ(s.backend, QStringLiteral("OpenGL"));
}

TEST_F(LogSummaryTest, ScenarioFilterAppliesToEveryRow)
{
    // Two rows name the pan scenario in different case, two name none and one names zoom, spread
    // over metric and step rows so that both kinds can be seen to pass through the filter.
    const QByteArray rows = metric(QStringLiteral("baseline_scenario=Pan;total_ms=10"))
        + metric(QStringLiteral("total_ms=20")) + step("job.commit", QStringLiteral("baseline_scenario=pan"))
        + step("job.commit") + metric(QStringLiteral("baseline_scenario=zoom;total_ms=90"));

    LogSummary s = summarize(withHeader(rows));
    EXPECT_EQ(s.metricRows, 3);
    EXPECT_EQ(s.jobCommitted, 2);
    EXPECT_EQ(s.scenario, QStringLiteral("mixed"));

    // One metric row and one commit remain: unlike the backend filter, this one removes step rows
    // as well, and rows that name no scenario. The name is reported as the first matching row
    // spells it, Pan.
    s = summarize(withHeader(rows), QStringLiteral(" pan "));
    EXPECT_EQ(s.metricRows, 1);
    EXPECT_EQ(s.avgRenderMs, 10);
    EXPECT_EQ(s.jobCommitted, 1);
    EXPECT_EQ(s.scenario, QStringLiteral("Pan"));

    s = summarize(withHeader(rows), QStringLiteral("tilt"));
    EXPECT_FALSE(s.valid);
    // No row matches, so the name falls back to the filter text, which tells the reader what was
    // looked for.
    EXPECT_EQ(s.scenario, QStringLiteral("tilt"));
}

// Each appended line is damaged or unusual in its own way. Lines that lack columns or name another
// channel or event are skipped; the time of 1000 in several of them would upset the maximum if one
// were read.
TEST_F(LogSummaryTest, MalformedLinesAreSkippedOrReadAsNotMeasured)
{
    QByteArray content = withHeader(QByteArray());
    content += "\n   \t  \n";
    content += "too\tfew\tcolumns\tviewer\tviewer.render.metrics\tmetrics\tx\t-1\n"; // eight columns
    content += row("Viewer.render.metrics", "metrics", QStringLiteral("total_ms=1000")); // channel is exact
    content += row("viewer.render.metrics", "Metrics", QStringLiteral("total_ms=1000")); // event is exact
    content += metric(QStringLiteral("total_ms;=7;total_ms=5;Total_MS=100;;junk")); // first occurrence wins
    content += metric(QStringLiteral(" total_ms = 15 \tlater\tcolumns\ttotal_ms=1000")); // column 9 only
    content += metric(QStringLiteral("total_ms=2x"));
    content += "2024\t1\tinfo\tviewer\tviewer.render.metrics\tmetrics\tx\t-1\ttotal_ms=25\r\n"; // CRLF
    // The broken bytes sit in the seventh column, so they must not cost the row its time of 35.
    content
        += "2024\t1\tinfo\tviewer\tviewer.render.metrics\tmetrics\t\xff\xfe\t-1\ttotal_ms=35\n"; // bad UTF-8
    content += "2024\t1\tinfo\tviewer\tviewer.render.step\tjob.commit\tx\t-1\t\n"; // empty fields column
    content += metric(QStringLiteral("total_ms=40")).chopped(1); // last line without a line feed

    const LogSummary s = summarize(content);
    EXPECT_TRUE(s.valid);
    // The six are the rows with times 5, 15, 25, 35 and 40 and the one with 2x, which is a full
    // frame without a usable time.
    EXPECT_EQ(s.metricRows, 6);
    EXPECT_EQ(s.fullFrames, 6);
    EXPECT_EQ(s.jobCommitted, 1);
    EXPECT_EQ(s.maxRenderMs, 40);
    // Divided by five, not six, because the 2x row has no measured time: 120 / 5 = 24.
    EXPECT_EQ(s.avgRenderMs, (5 + 15 + 25 + 35 + 40) / 5);
}

TEST_F(LogSummaryTest, EmptyMissingAndUnreadableFiles)
{
    // An empty file can be opened, so it is reported as having no metrics, which is a different
    // error from a file that cannot be read.
    LogSummary s = summarize(QByteArray());
    EXPECT_FALSE(s.valid);
    EXPECT_EQ(s.error, QStringLiteral("no-render-metrics"));

    // With a header but no rows the names still come from the filters, in contrast to the files
    // below that cannot be opened.
    s = summarize(Quillmere::Tests::logHeaderLine(), QStringLiteral("pan"), QStringLiteral("gl"));
    EXPECT_FALSE(s.valid);
    EXPECT_EQ(s.error, QStringLiteral("no-render-metrics"));
    EXPECT_EQ(s.scenario, QStringLiteral("pan"));
    EXPECT_EQ(s.backend, QStringLiteral("gl"));

    // Three ways to fail on opening: a file that does not exist, a directory and an empty path.
    // The path is kept in the summary so that the failure can be traced to its source.
    for (const QString& unreadable : { path(QStringLiteral("missing.tsv")), m_dir.path(), QString() }) {
        s = Logger::summarizeLogFile(unreadable, QStringLiteral("pan"), QStringLiteral("gl"));
        EXPECT_FALSE(s.valid);
        EXPECT_EQ(s.error, QStringLiteral("cannot-open"));
        EXPECT_EQ(s.sourcePath, unreadable);
        EXPECT_TRUE(s.scenario.isEmpty()); // returned at once, before the filters are applied
        EXPECT_TRUE(s.backend.isEmpty());
    }
}

// Three times the largest qint64 does not fit in a qint64, so a plain running sum would overflow.
// The average of three equal values must still come out as that value.
TEST_F(LogSummaryTest, HugeLoggedValuesDoNotOverflowTheSums)
{
    const qint64 huge = std::numeric_limits<qint64>::max();
    // QString::arg replaces every occurrence of %1, so one call puts the huge number in all three
    // fields.
    const QString fields
        = QStringLiteral("total_ms=%1;drawn_feature_count=%1;gpu_readback_queue_ms=%1").arg(huge);
    const LogSummary s = summarize(withHeader(metric(fields) + metric(fields) + metric(fields)));
    EXPECT_EQ(s.avgRenderMs, huge);
    EXPECT_EQ(s.p95RenderMs, huge);
    EXPECT_EQ(s.avgGpuReadbackQueueMs, huge);
    EXPECT_DOUBLE_EQ(s.avgDrawnFeatures, static_cast<double>(huge));
}

TEST_F(LogSummaryTest, OverlongLineIsSkippedWithoutHoldingIt)
{
    QByteArray content = withHeader(totals({ 10 }));
    // The line carries more than 17 MiB of padding but is otherwise a proper metric row. Were it
    // read, there would be three rows with an average of 139 / 3 = 46 instead of two with 20. The
    // row after it shows that reading resumes at the next line.
    content += metric(QStringLiteral("total_ms=99;pad=") + QString(17 * 1024 * 1024, u'x'));
    content += totals({ 30 });
    const LogSummary s = summarize(content);
    EXPECT_EQ(s.metricRows, 2);
    EXPECT_EQ(s.avgRenderMs, 20);
}

TEST_F(LogSummaryTest, SummaryRow)
{
    // The values are chosen to give distinct results where possible: full frames of 10 and 20 ms
    // average 15, and the drawn count of 5 is spread over two full frames, giving 2.5. The preview
    // frame adds to the metric rows but not to these averages.
    const QString input = log(
        withHeader(metric(QStringLiteral("baseline_scenario=pan;backend=gl;total_ms=10;drawn_feature_count=5;"
                                         "gpu_readback_queue_ms=2;gpu_readback_wait_ms=3"))
            + metric(QStringLiteral("baseline_scenario=pan;backend=gl;total_ms=20;cancelled=1"))
            + metric(QStringLiteral("baseline_scenario=pan;backend=gl;mode=preview")) + step("job.cancelled")
            + step("job.commit")
            + step("snapshot.preview.draw", QStringLiteral("mode=transformed_unclamped;scaleDrift=0.5"))));
    Logger::setMode(LoggingMode::Verbose);
    EXPECT_TRUE(Logger::writeLogSummary(input, QStringLiteral("run 1"), QString(), QString()));

    // Without the verbose mode the row of a valid summary is an info row and
    // is dropped; the one of an invalid summary is a warning and is written.
    Logger::setMode(LoggingMode::None);
    // The return value reports whether the summary is valid, not whether a row was written: this
    // call returns true although its row is dropped.
    EXPECT_TRUE(Logger::writeLogSummary(input, QStringLiteral("quiet"), QString(), QString()));
    const QString missing = path(QStringLiteral("missing.tsv"));
    EXPECT_FALSE(Logger::writeLogSummary(missing, QStringLiteral("run 2"), QStringLiteral("pan"), QString()));

    const QList<LogRow> written = rows();
    // The two rows are those of run 1 and run 2, in the order of the calls; a third would mean
    // that the quiet one was written.
    ASSERT_EQ(written.size(), 2);
    // The order counts, because fieldKeys is compared as a list. The values in the next list are
    // matched to these keys by index, so a new field has to be added at the same place in both.
    const QStringList keys { "source_path", "label", "status", "error", "scenario", "backend", "metric_rows",
        "full_frames", "preview_frames", "cancelled_frames", "job_cancelled", "job_committed",
        "preview_draws", "preview_unclamped", "avg_render_ms", "p50_render_ms", "p95_render_ms",
        "max_render_ms", "min_drawn_features", "max_drawn_features", "avg_drawn_features",
        "avg_gpu_readback_queue_ms", "max_gpu_readback_queue_ms", "avg_gpu_readback_wait_ms",
        "max_gpu_readback_wait_ms", "max_snapshot_scale_drift" };
    const QStringList valid { input, "run 1", "ok", "", "pan", "gl", "3", "2", "1", "1", "1", "1", "1", "1",
        "15", "10", "20", "20", "5", "5", "2.5", "2", "2", "3", "3", "0.500000" };
    EXPECT_EQ(written[0].channel(), QStringLiteral("diagnostics.baseline"));
    EXPECT_EQ(written[0].category(), QStringLiteral("diagnostics"));
    EXPECT_EQ(written[0].event(), QStringLiteral("baseline.summary"));
    EXPECT_EQ(written[0].level(), QStringLiteral("info"));
    EXPECT_EQ(written[0].elapsed(), QStringLiteral("-1"));
    EXPECT_EQ(written[0].fieldKeys(), keys);
    for (qsizetype i = 0; i < keys.size(); ++i)
        EXPECT_EQ(written[0].field(keys[i]), valid[i]) << keys[i].toStdString();

    EXPECT_EQ(written[1].level(), QStringLiteral("warning"));
    // An invalid summary is written with the full set of fields, so a reader of the log finds the
    // same columns whatever the outcome.
    EXPECT_EQ(written[1].fieldKeys(), keys);
    EXPECT_EQ(written[1].field(QStringLiteral("source_path")), missing);
    EXPECT_EQ(written[1].field(QStringLiteral("label")), QStringLiteral("run 2"));
    EXPECT_EQ(written[1].field(QStringLiteral("status")), QStringLiteral("empty"));
    EXPECT_EQ(written[1].field(QStringLiteral("error")), QStringLiteral("cannot-open"));
    // The pan filter was given, but the file could not be opened, so the scenario stays empty as
    // in the summary itself.
    EXPECT_EQ(written[1].field(QStringLiteral("scenario")), QString());
    EXPECT_EQ(written[1].field(QStringLiteral("avg_drawn_features")), QStringLiteral("0.0"));
    EXPECT_EQ(written[1].field(QStringLiteral("max_snapshot_scale_drift")), QStringLiteral("0.000000"));
}

TEST_F(LogSummaryTest, ComparisonPercentages)
{
    struct Case
    {
        std::vector<qint64> baseline;
        std::vector<qint64> candidate;
        const char* avgDeltaMs;
        const char* avgDeltaPct;
    };
    // The percentage is the candidate's change relative to the baseline: 40 to 50 is 10 / 40 = 25
    // %, but 50 to 40 is -10 / 50 = -20 %. A baseline of 0 gives 0.00 when nothing changed and nan
    // when something did, since there is nothing to divide by.
    const Case cases[] = {
        { { 40 }, { 50 }, "10", "25.00" },
        { { 50 }, { 40 }, "-10", "-20.00" },
        { { 0 }, { 0 }, "0", "0.00" },
        { { 0 }, { 5 }, "5", "nan" },
        { { 3 }, { 4 }, "1", "33.33" },
    };
    Logger::setMode(LoggingMode::Verbose);
    for (const Case& c : cases) {
        // One row is written per case and in the same order, which is what lets the loop below
        // match rows to cases by index.
        EXPECT_TRUE(Logger::writeLogComparison(log(withHeader(totals(c.baseline))),
            log(withHeader(totals(c.candidate))), QString(), QString(), QString()));
    }
    const QList<LogRow> written = rows();
    ASSERT_EQ(written.size(), static_cast<qsizetype>(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const LogRow& r = written[static_cast<qsizetype>(i)];
        SCOPED_TRACE(i);
        EXPECT_EQ(r.field(QStringLiteral("avg_render_delta_ms")), QString::fromUtf8(cases[i].avgDeltaMs));
        EXPECT_EQ(r.field(QStringLiteral("avg_render_delta_pct")), QString::fromUtf8(cases[i].avgDeltaPct));
        // A single frame: the p95 equals the average.
        EXPECT_EQ(r.field(QStringLiteral("p95_render_delta_pct")), QString::fromUtf8(cases[i].avgDeltaPct));
    }
}

TEST_F(LogSummaryTest, ComparisonRow)
{
    // Deltas are candidate minus baseline, so improvements are negative. The candidate averages
    // (50 + 70) / 2 = 60 against 40, which is +20 or 50 %, and its p95 of 70 is +30 or 75 %.
    const QString baseline = log(withHeader(
        metric(QStringLiteral("backend=gl;total_ms=40;drawn_feature_count=100;gpu_readback_queue_ms=4;"
                              "gpu_readback_wait_ms=1;cancelled=1"))
        + step("job.cancelled") + step("snapshot.preview.draw", QStringLiteral("scaleDrift=0.25"))));
    const QString candidate = log(withHeader(
        metric(QStringLiteral("backend=gl;total_ms=50;drawn_feature_count=150;gpu_readback_queue_ms=6"))
        + metric(QStringLiteral("backend=gl;total_ms=70;drawn_feature_count=151"))
        + step("snapshot.preview.draw", QStringLiteral("mode=transformed_unclamped;scaleDrift=0.125"))));
    Logger::setMode(LoggingMode::Verbose);
    // The blank scenario filter lets the rows through although they name no scenario, and "GL "
    // still matches gl. The row logs both filters as they were passed, spaces included.
    EXPECT_TRUE(Logger::writeLogComparison(
        baseline, candidate, QStringLiteral("cmp"), QStringLiteral(" "), QStringLiteral("GL ")));

    // A missing candidate: a warning row, written in either mode, with the
    // baseline's values.
    Logger::setMode(LoggingMode::None);
    const QString missing = path(QStringLiteral("missing.tsv"));
    EXPECT_FALSE(Logger::writeLogComparison(baseline, missing, QStringLiteral("cmp"), QString(), QString()));

    const QList<LogRow> written = rows();
    ASSERT_EQ(written.size(), 2);
    // Serves twice: the values are checked against the first row, and the keys, in this order,
    // against both rows.
    const QList<std::pair<const char*, QString>> expected {
        { "label", "cmp" },
        { "status", "ok" },
        { "baseline_path", baseline },
        { "candidate_path", candidate },
        { "scenario_filter", " " },
        { "backend_filter", "GL " },
        { "baseline_valid", "1" },
        { "candidate_valid", "1" },
        { "baseline_error", "" },
        { "candidate_error", "" },
        { "baseline_scenario", "" },
        { "candidate_scenario", "" },
        { "baseline_backend", "gl" },
        { "candidate_backend", "gl" },
        { "baseline_full_frames", "1" },
        { "candidate_full_frames", "2" },
        { "baseline_avg_render_ms", "40" },
        { "candidate_avg_render_ms", "60" },
        { "avg_render_delta_ms", "20" },
        { "avg_render_delta_pct", "50.00" },
        { "baseline_p95_render_ms", "40" },
        { "candidate_p95_render_ms", "70" },
        { "p95_render_delta_ms", "30" },
        { "p95_render_delta_pct", "75.00" },
        { "baseline_max_render_ms", "40" },
        { "candidate_max_render_ms", "70" },
        { "max_render_delta_ms", "30" },
        { "baseline_avg_drawn_features", "100.0" },
        { "candidate_avg_drawn_features", "150.5" },
        { "avg_drawn_feature_delta", "50.5" },
        { "baseline_cancelled_frames", "1" },
        { "candidate_cancelled_frames", "0" },
        { "cancelled_frame_delta", "-1" },
        { "baseline_job_cancelled", "1" },
        { "candidate_job_cancelled", "0" },
        { "job_cancelled_delta", "-1" },
        { "baseline_preview_draws", "1" },
        { "candidate_preview_draws", "1" },
        { "preview_draw_delta", "0" },
        { "baseline_preview_unclamped", "0" },
        { "candidate_preview_unclamped", "1" },
        { "preview_unclamped_delta", "1" },
        { "baseline_max_snapshot_scale_drift", "0.250000" },
        { "candidate_max_snapshot_scale_drift", "0.125000" },
        { "max_snapshot_scale_drift_delta", "-0.125000" },
        { "baseline_avg_gpu_readback_queue_ms", "4" },
        { "candidate_avg_gpu_readback_queue_ms", "6" },
        { "avg_gpu_readback_queue_delta_ms", "2" },
        { "baseline_avg_gpu_readback_wait_ms", "1" },
        { "candidate_avg_gpu_readback_wait_ms", "0" },
        { "avg_gpu_readback_wait_delta_ms", "-1" },
    };
    // A field added to the comparison needs an entry at its place in the table and a new count
    // here.
    ASSERT_EQ(expected.size(), 51);
    const LogRow& ok = written[0];
    EXPECT_EQ(ok.channel(), QStringLiteral("diagnostics.baseline"));
    EXPECT_EQ(ok.event(), QStringLiteral("baseline.compare"));
    EXPECT_EQ(ok.level(), QStringLiteral("info"));
    QStringList keys;
    for (const auto& [key, value] : expected) {
        keys.append(QString::fromUtf8(key));
        EXPECT_EQ(ok.field(QString::fromUtf8(key)), value) << key;
    }
    EXPECT_EQ(ok.fieldKeys(), keys);

    const LogRow& failed = written[1];
    EXPECT_EQ(failed.level(), QStringLiteral("warning"));
    EXPECT_EQ(failed.fieldKeys(), keys);
    // One unusable side is enough to make the whole comparison fail, although the baseline is
    // valid and its values are still logged.
    EXPECT_EQ(failed.field(QStringLiteral("status")), QStringLiteral("empty"));
    EXPECT_EQ(failed.field(QStringLiteral("baseline_valid")), QStringLiteral("1"));
    EXPECT_EQ(failed.field(QStringLiteral("candidate_valid")), QStringLiteral("0"));
    EXPECT_EQ(failed.field(QStringLiteral("candidate_error")), QStringLiteral("cannot-open"));
    EXPECT_EQ(failed.field(QStringLiteral("baseline_avg_render_ms")), QStringLiteral("40"));
    // The missing candidate enters the arithmetic with an average of 0, so the delta is 0 - 40 =
    // -40, or -100 %. It is the status and the candidate's error that tell this apart from a real
    // speed-up.
    EXPECT_EQ(failed.field(QStringLiteral("avg_render_delta_ms")), QStringLiteral("-40"));
    EXPECT_EQ(failed.field(QStringLiteral("avg_render_delta_pct")), QStringLiteral("-100.00"));
}
