// The decode events of geometry reads, which all sources of a process share
// an allowance of 40 reads for. A binary of its own: the allowance is never
// given back, so no other read may run in this process before.

#include "core/common/LoggerTestSupport.h"
#include "viewer/feature_sources/FeatureSourceTestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace Quillmere::Tests;

class DecodeDiagnostics : public LoggerTest
{
};

// Reads of a shapefile take from the allowance without writing anything; the
// GPX reads that follow write a start and an end event each while the rest
// lasts, then nothing. Hits of the cache take nothing.
TEST_F(DecodeDiagnostics, FortyReadsOfTheProcessAreDiagnosed)
{
    auto shapefile = makeSource(copySample(m_dir, "vector/nc.shp"));
    ASSERT_TRUE(shapefile->open());
    for (int record = 0; record < 10; ++record) {
        GisFeatureGeometry geometry;
        ASSERT_TRUE(shapefile->readGeometry(record, geometry));
        ASSERT_TRUE(shapefile->readGeometry(record, geometry));
    }

    const QString path = m_dir.filePath("walk.gpx");
    {
        GDALDatasetUniquePtr dataset = createVectorDataset("GPX", path);
        ASSERT_TRUE(dataset);
        OGRLayer* layer = dataset->CreateLayer("waypoints", nullptr, wkbPoint, nullptr);
        ASSERT_NE(layer, nullptr);
        for (int i = 0; i < 50; ++i) {
            OGRFeature feature(layer->GetLayerDefn());
            OGRPoint point(i * 0.25, -i * 0.5);
            feature.SetGeometry(&point);
            ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
        }
    }
    // The waypoints layer alone: read by FID, without a locator table.
    auto gpx = makeSource(path, false, 0);
    ASSERT_TRUE(gpx->open());
    std::vector<GIntBig> fids;
    for (const OgrRow& row : ogrRows(path, 0))
        fids.push_back(row.feature->GetFID());
    ASSERT_EQ(fids.size(), 50u);
    for (const GIntBig fid : fids) {
        GisFeatureGeometry geometry;
        ASSERT_TRUE(gpx->readGeometry(static_cast<int>(fid), geometry));
    }
    // A record that does not exist, past the allowance: no event.
    GisFeatureGeometry none;
    EXPECT_FALSE(gpx->readGeometry(1000, none));

    QList<LogRow> reads;
    for (const LogRow& row : rows()) {
        if (row.channel() == "gpx.source" && row.event().startsWith("read."))
            reads.append(row);
    }
    ASSERT_EQ(reads.size(), 2 * 30);
    for (int i = 0; i < 30; ++i) {
        const LogRow& start = reads[2 * i];
        const LogRow& end = reads[2 * i + 1];
        const QString record = QString::number(fids[static_cast<std::size_t>(i)]);
        EXPECT_EQ(start.event(), "read.gdal_decode_start");
        EXPECT_EQ(start.level(), "warning");
        EXPECT_EQ(start.elapsed(), "-1");
        EXPECT_EQ(start.fields(), "path=" + path + ";details=record=" + record);
        EXPECT_EQ(end.event(), "read.gdal_decode");
        const QString x = QString::number(i * 0.25, 'g');
        const QString y = QString::number(-i * 0.5, 'g');
        EXPECT_EQ(end.fields(),
            "path=" + path + ";details=record=" + record + ";ok=1;points=1;partStarts=1;extent="
                + QStringLiteral("%1, %2, %1, %2").arg(x, y) + ";first=" + x + "," + y);
    }
}

} // namespace
