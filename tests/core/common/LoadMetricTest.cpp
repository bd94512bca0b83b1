/*
 * Checks how a load metric becomes a log row: the columns and field order of one filled-in record,
 * then how status, error text and action decide the level and the event name. Both tests start
 * from the same sample record, write it through Logger and read the log back as parsed rows with
 * the fixture's help. The logging mode matters to the order of steps, since info rows are dropped
 * until verbose mode is on.
 */
#include "core/common/Logger.h"
#include "tests/core/common/LoggerTestSupport.h"

#include <gtest/gtest.h>

using namespace Quillmere::Core::Common;
using Quillmere::Tests::LoggerTest;
using Quillmere::Tests::LogRow;

namespace {

// Leaves error unset, so the row is expected to carry an empty "error=" field. The level test
// overwrites the fields it varies.
LoadMetric openedShapefile()
{
    LoadMetric metric;
    metric.format = QStringLiteral("ESRI Shapefile");
    metric.component = QStringLiteral("metadata");
    metric.path = QStringLiteral("/data/nc.shp");
    metric.status = QStringLiteral("ok");
    metric.action = QStringLiteral("open");
    metric.elapsedMs = 35;
    metric.bytes = 2048;
    metric.featureCount = 10;
    metric.rebuildIndex = true;
    return metric;
}

} // namespace

TEST_F(LoggerTest, LoadMetricRow)
{
    // An info-level metric appears only in verbose mode.
    Logger::writeLoadMetric(QStringLiteral("formats.shp.load"), openedShapefile());
    // Read before the switch to verbose mode, so the single row found later must come from the
    // second write.
    EXPECT_TRUE(rows().isEmpty());

    Logger::setMode(LoggingMode::Verbose);
    Logger::writeLoadMetric(QStringLiteral("formats.shp.load"), openedShapefile());
    const QList<LogRow> written = rows();
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(written[0].level(), QStringLiteral("info"));
    EXPECT_EQ(written[0].channel(), QStringLiteral("formats.shp.load"));
    EXPECT_EQ(written[0].category(), QStringLiteral("formats"));
    EXPECT_EQ(written[0].event(), QStringLiteral("open"));
    EXPECT_EQ(written[0].elapsed(), QStringLiteral("35"));
    // The action comes last although the record holds it before the numbers.
    EXPECT_EQ(written[0].fields(),
        QStringLiteral("format=ESRI Shapefile;component=metadata;path=/data/nc.shp;status=ok;error=;"
                       "elapsed_ms=35;bytes=2048;feature_count=10;rebuild_index=1;action=open"));
}

TEST_F(LoggerTest, LoadMetricLevelsFollowTheOutcome)
{
    struct Case
    {
        const char* name;
        const char* status;
        const char* error;
        const char* action;
        const char* level; // nullptr: not written in mode None
        const char* event;
    };
    // Whitespace alone is no error text. The action's name can set the level too: open_failed
    // gives an error and index.fallback a warning, both with status ok. Without an action the
    // event is the part of x.load after the dot.
    const Case cases[] = {
        { "ok", "ok", "", "open", nullptr, "open" },
        { "failed status", "failed", "", "open", "error", "open" },
        { "error text", "ok", "no such file", "open", "error", "open" },
        { "blank error text", "ok", "  ", "open", nullptr, "open" },
        { "cancelled status", "cancelled", "", "open", "warning", "open" },
        { "failing action", "ok", "", "open_failed", "error", "open_failed" },
        { "fallback action", "ok", "", "index.fallback", "warning", "index.fallback" },
        { "empty action uses the channel's last part", "failed", "", "", "error", "load" },
    };
    QStringList expectedLevels;
    QStringList expectedEvents;
    for (const Case& c : cases) {
        LoadMetric metric = openedShapefile();
        metric.status = QString::fromUtf8(c.status);
        metric.error = QString::fromUtf8(c.error);
        metric.action = QString::fromUtf8(c.action);
        metric.rebuildIndex = false;
        // The metric is passed twice to check that a batch gives one row per record: six of the
        // eight cases are written, so twelve rows are expected.
        Logger::writeLoadMetrics(QStringLiteral("x.load"), { metric, metric });
        if (c.level) {
            expectedLevels << QString::fromUtf8(c.level) << QString::fromUtf8(c.level);
            expectedEvents << QString::fromUtf8(c.event) << QString::fromUtf8(c.event);
        }
    }
    QStringList levels;
    QStringList events;
    for (const LogRow& row : rows()) {
        levels.append(row.level());
        events.append(row.event());
        EXPECT_EQ(row.field(QStringLiteral("rebuild_index")), QStringLiteral("0"));
    }
    EXPECT_EQ(levels, expectedLevels);
    EXPECT_EQ(events, expectedEvents);
}
