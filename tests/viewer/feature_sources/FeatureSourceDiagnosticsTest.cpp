// What a feature source writes about itself: the open rows in verbose mode
// only, the GPX and OpenStreetMap events always, at warning level, and the
// OpenStreetMap source log beside the application.

#include "core/common/Logger.h"
#include "core/common/LoggerTestSupport.h"
#include "viewer/feature_sources/FeatureSourceTestSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cpl_conv.h>
#include <gtest/gtest.h>

namespace {

using namespace Quillmere::Tests;
using Quillmere::Core::Common::Logger;
using Quillmere::Core::Common::LoggingMode;

class FeatureSourceDiagnostics : public LoggerTest
{
protected:
    QList<LogRow> rowsOn(const QString& channel) const
    {
        QList<LogRow> found;
        for (const LogRow& row : rows()) {
            if (row.channel() == channel)
                found.append(row);
        }
        return found;
    }
};

TEST_F(FeatureSourceDiagnostics, ShapefileWritesNothingOutsideVerboseMode)
{
    auto source = makeSource(copySample(m_dir, "vector/nc.shp"));
    ASSERT_TRUE(source->open());
    GisFeatureGeometry geometry;
    ASSERT_TRUE(source->readGeometry(2, geometry));
    source->close();
    EXPECT_TRUE(rows().isEmpty());
}

// One open row per open, with its status deciding the level; the row of an
// open that stopped is written after closing, so only the index request
// keeps its value.
TEST_F(FeatureSourceDiagnostics, OpenRowsInVerboseMode)
{
    Logger::setMode(LoggingMode::Verbose);
    const QString path = copySample(m_dir, "vector/nc.shp");
    struct Case
    {
        QString path;
        bool useSpatialIndex;
        bool cancel;
        const char* status;
        const char* level;
        const char* useIndex;
        const char* featureCount;
        const char* shapeType;
    };
    const Case cases[] = {
        { path, false, false, "ready", "info", "0", "100", "5" },
        { path, true, true, "cancelled", "warning", "1", "0", "0" },
        { m_dir.filePath("missing.shp"), false, false, "failed", "error", "0", "0", "0" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const qsizetype before = rowsOn("vector.source.open").size();
        auto source = makeSource(c.path, c.useSpatialIndex, -1, {}, {}, [&c] { return c.cancel; });
        source->open();
        const QList<LogRow> written = rowsOn("vector.source.open");
        ASSERT_EQ(written.size(), before + 1);
        const LogRow& row = written.last();
        EXPECT_EQ(row.level(), c.level);
        EXPECT_EQ(row.event(), "open");
        EXPECT_EQ(row.fieldKeys(),
            QStringList({ "phase", "status", "path", "elapsed_ms", "uses_locator", "cache_locator_geometry",
                "use_spatial_index", "loaded_persistent_index", "locator_count", "feature_count",
                "shape_type" }));
        EXPECT_EQ(row.field("phase"), "open");
        EXPECT_EQ(row.field("status"), c.status);
        EXPECT_EQ(row.field("path"), c.path);
        EXPECT_GE(row.field("elapsed_ms").toLongLong(), 0);
        EXPECT_EQ(row.elapsed(), row.field("elapsed_ms"));
        EXPECT_EQ(row.field("uses_locator"), "0");
        EXPECT_EQ(row.field("use_spatial_index"), c.useIndex);
        EXPECT_EQ(row.field("loaded_persistent_index"), "0");
        EXPECT_EQ(row.field("locator_count"), "0");
        EXPECT_EQ(row.field("feature_count"), c.featureCount);
        EXPECT_EQ(row.field("shape_type"), c.shapeType);
    }
}

QString writeWaypoints(const QTemporaryDir& folder, int count)
{
    const QString path = folder.filePath("walk.gpx");
    GDALDatasetUniquePtr dataset = createVectorDataset("GPX", path);
    EXPECT_TRUE(dataset);
    if (!dataset)
        return path;
    OGRLayer* layer = dataset->CreateLayer("waypoints", nullptr, wkbPoint, nullptr);
    EXPECT_NE(layer, nullptr);
    for (int i = 0; layer != nullptr && i < count; ++i) {
        OGRFeature feature(layer->GetLayerDefn());
        OGRPoint point(10.0 + i, 50.0 + i * 0.5);
        feature.SetGeometry(&point);
        EXPECT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
    return path;
}

TEST_F(FeatureSourceDiagnostics, GpxOpenEventsAreWrittenOutsideVerboseMode)
{
    const QString path = writeWaypoints(m_dir, 3);
    auto source = makeSource(path);
    ASSERT_TRUE(source->open());
    const QList<LogRow> written = rowsOn("gpx.source");
    ASSERT_EQ(written.size(), 4);
    EXPECT_EQ(written[0].event(), "open.inspect");
    EXPECT_EQ(written[0].level(), "warning");
    // The five layers of a GPX file are read together through a locator
    // table, which keeps the geometry.
    EXPECT_EQ(written[0].fields(),
        "path=" + path
            + ";details=sourceLayerIndex=-1;driver=GPX;layerCount=5;requiresLocator=1;cacheGeometry=1;"
              "useSpatialIndex=0;useRuntimeSpatialIndex=0;useFeatureLocator=1");
    EXPECT_EQ(written[1].event(), "locator.start");
    EXPECT_TRUE(written[1].fields().contains(";details=sourceLayerIndex=-1;firstLayer=0;pastLastLayer=5;cacheGeometry=1;"));
    EXPECT_EQ(written[2].event(), "locator.ready");
    EXPECT_TRUE(written[2].fields().contains(";processedFeatures=3;locatorCount=3;cachedGeometry=3;"));
    EXPECT_EQ(written[3].event(), "open.ready");
    EXPECT_EQ(written[3].level(), "warning");
    EXPECT_EQ(written[3].fields(),
        "path=" + path
            + ";details=sourceLayerIndex=-1;locator=1;runtimeSpatialIndex=0;cacheGeometry=1;"
              "loadedPersistentIndex=0;locatorCount=3;featureCount=3;extent=10, 50, 12, 51;shapeType=1");
    EXPECT_TRUE(rowsOn("vector.source.open").isEmpty());
}

// The OpenStreetMap source log sits beside the application: a header in an
// empty file, then one line per event, appended by every open; tabs and line
// breaks in its texts become spaces.
TEST_F(FeatureSourceDiagnostics, OpenStreetMapSourceLog)
{
    QUILLMERE_REQUIRE_SAMPLE("vector/overpass.osm");
    const QString logPath = QDir(QCoreApplication::applicationDirPath()).filePath("osm_source_diag.tsv");
    QFile::remove(logPath);
    // The sample needs GDAL's own node index rather than the custom one.
    CPLSetConfigOption("OSM_USE_CUSTOM_INDEXING", "NO");
    const QString path = m_dir.filePath("over\tpass\nwalk.osm");
    ASSERT_TRUE(QFile::copy(testDataPath("vector/overpass.osm"), path));

    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-1);
    for (int open = 0; open < 2; ++open) {
        auto source = makeSource(path);
        ASSERT_TRUE(source->open());
    }
    CPLSetConfigOption("OSM_USE_CUSTOM_INDEXING", nullptr);

    const QByteArray text = readFileBytes(logPath);
    QFile::remove(logPath);
    // Other test processes of this folder open OpenStreetMap files too and
    // write to the same log beside the binary: only this test's rows count.
    const QList<QByteArray> lines = text.split('\n');
    ASSERT_GE(lines.size(), 10) << text.constData();
    EXPECT_EQ(lines[0], "timestamp\tevent\telapsed_ms\tpath\tfields");
    EXPECT_TRUE(lines.last().isEmpty());
    EXPECT_EQ(lines.count(lines[0]), 1) << "the header is written once";
    QList<QList<QByteArray>> rows;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> columns = lines[i].split('\t');
        if (columns.size() > 3 && QString::fromUtf8(columns[3]) == m_dir.filePath("over pass walk.osm"))
            rows.append(columns);
    }
    ASSERT_EQ(rows.size(), 8) << text.constData();
    const char* events[] = { "open.inspect", "locator.start", "locator.ready", "open.ready", "open.inspect",
        "locator.start", "locator.ready", "open.ready" };
    for (int i = 0; i < 8; ++i) {
        const QList<QByteArray>& columns = rows[i];
        ASSERT_EQ(columns.size(), 5) << columns.join('\t').constData();
        const QDateTime when = QDateTime::fromString(QString::fromUtf8(columns[0]), Qt::ISODateWithMs);
        EXPECT_TRUE(when.isValid() && when >= start) << columns[0].constData();
        EXPECT_EQ(columns[1], events[i]);
        EXPECT_GE(columns[2].toLongLong(), 0);
        EXPECT_TRUE(columns[4].startsWith("sourceLayerIndex=-1;")) << columns[4].constData();
    }
    EXPECT_TRUE(rows[0][4].contains(";driver=OSM;"));

    const QList<LogRow> written = rowsOn("osm.source");
    ASSERT_EQ(written.size(), 8);
    EXPECT_EQ(written[0].level(), "warning");
}

} // namespace
