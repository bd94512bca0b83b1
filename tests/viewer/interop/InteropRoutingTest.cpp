// Routing through the C interface on a street grid written by OGR, whose
// shortest distances and travel times are known: the graph's build and its
// counts, routes by distance and by time, snap distances, the route layers,
// and the summary record, whose reserved bytes stay the host's.

#include "core/layers/GisLayer.h"
#include "support/TestData.h"
#include "viewer/GisViewer.h"
#include "viewer/GisViewerRoutingSupport.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Tests::Routing::Road;
using Quillmere::Tests::Routing::writeTables;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Interop::InteropBridge;

constexpr unsigned char untouched = 0xAB;

// A summary record as a host leaves it before the call: every byte 0xAB.
QuillmereViewerRouteSummary filledSummary()
{
    QuillmereViewerRouteSummary summary;
    std::memset(&summary, untouched, sizeof summary);
    return summary;
}

void expectReservedBytesUntouched(const QuillmereViewerRouteSummary& summary)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(&summary);
    for (const int offset : { 1, 2, 3, 4, 5, 6, 7, 52, 53, 54, 55 })
        EXPECT_EQ(bytes[offset], untouched) << "byte " << offset;
}

// Junctions every 1000 m on a 3 x 3 grid (metres, EPSG:3857), each street
// one block long: east-west streets at 60 km/h, north-south ones at
// 30 km/h except the eastern avenue (x = 2000) at 120 km/h. From (0, 0) to
// (2000, 2000) every shortest way is 4000 m; the quickest runs east along
// y = 0 (120 s) and north up the avenue (60 s).
class InteropRoutingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        std::vector<Road> roads;
        for (int row = 0; row <= 2; ++row)
            for (int column = 0; column < 2; ++column)
                roads.push_back(
                    { { { column * 1000.0, row * 1000.0 }, { (column + 1) * 1000.0, row * 1000.0 } }, 60.0 });
        for (int column = 0; column <= 2; ++column)
            for (int row = 0; row < 2; ++row)
                roads.push_back(
                    { { { column * 1000.0, row * 1000.0 }, { column * 1000.0, (row + 1) * 1000.0 } },
                        column == 2 ? 120.0 : 30.0 });
        path = folder.filePath(QStringLiteral("streets.shp"));
        writeTables("ESRI Shapefile", path, { { "streets", roads, {} } }, 3857, "VMAX");
        handle = QuillmereViewer_Create(400, 300);
        ASSERT_TRUE(QuillmereViewer_AddLayerFile(handle, path.toStdWString().c_str()));
    }
    void TearDown() override { QuillmereViewer_Destroy(handle); }

    bool route(int metric, const wchar_t* name, QuillmereViewerRouteSummary* out)
    {
        return QuillmereViewer_AddShortestRouteLayerBetweenPoints(
            handle, metric, name, false, out, 0, -30, 2000, 2010, 100, 0);
    }

    QTemporaryDir folder;
    QString path;
    QuillmereViewerHandle handle = nullptr;
};

TEST_F(InteropRoutingTest, RoutesByDistanceAndByTimeOverTheGrid)
{
    EXPECT_EQ(QuillmereViewer_GetRoutingGraphLayerIndex(handle), -1);
    ASSERT_TRUE(QuillmereViewer_BuildRoutingGraphForLayer(handle, 0, true, L"VMAX", nullptr, 0, 36));
    EXPECT_TRUE(QuillmereViewer_HasRoutingGraph(handle));
    EXPECT_EQ(QuillmereViewer_GetRoutingGraphLayerIndex(handle), 0);
    EXPECT_EQ(QuillmereViewer_GetRoutingGraphNodeCount(handle), 9);
    EXPECT_EQ(QuillmereViewer_GetRoutingGraphEdgeCount(handle), 24);

    // Time: the avenue; the cost is the time.
    QuillmereViewerRouteSummary byTime = filledSummary();
    ASSERT_TRUE(route(1, nullptr, &byTime));
    EXPECT_EQ(*reinterpret_cast<const unsigned char*>(&byTime), 1);
    EXPECT_NEAR(byTime.distanceMeters, 4000, 1e-6);
    EXPECT_NEAR(byTime.timeSeconds, 180, 1e-6);
    EXPECT_NEAR(byTime.cost, 180, 1e-6);
    EXPECT_NEAR(byTime.fromSnapMeters, 30, 1e-6);
    EXPECT_NEAR(byTime.toSnapMeters, 10, 1e-6);
    EXPECT_EQ(byTime.layerIndex, 0);
    expectReservedBytesUntouched(byTime);
    GisViewer* viewer = InteropBridge::viewerFrom(handle);
    EXPECT_EQ(viewer->mapLayerAt(0)->name(), QStringLiteral("Route"));

    // Distance, for metric 0 and for any value but 1; a blank name is kept,
    // and every route is a new top layer.
    for (const int metric : { 0, 7 }) {
        QuillmereViewerRouteSummary byDistance = filledSummary();
        ASSERT_TRUE(route(metric, L"  ", &byDistance)) << metric;
        EXPECT_TRUE(byDistance.succeeded);
        EXPECT_NEAR(byDistance.distanceMeters, 4000, 1e-6) << metric;
        EXPECT_NEAR(byDistance.cost, 4000, 1e-6) << metric;
        EXPECT_GE(byDistance.timeSeconds, 180 - 1e-6);
        EXPECT_EQ(byDistance.layerIndex, 0);
        expectReservedBytesUntouched(byDistance);
        EXPECT_EQ(viewer->mapLayerAt(0)->name(), QStringLiteral("  "));
    }
    EXPECT_EQ(QuillmereViewer_GetLayerCount(handle), 4);
    EXPECT_EQ(viewer->mapLayerAt(1)->name(), QStringLiteral("  "));
    EXPECT_EQ(viewer->mapLayerAt(2)->name(), QStringLiteral("Route"));
    // The graph follows its layer down the list.
    EXPECT_EQ(QuillmereViewer_GetRoutingGraphLayerIndex(handle), 3);
    // Without a record the answer is the same.
    EXPECT_TRUE(route(0, L"", nullptr));
    EXPECT_EQ(viewer->mapLayerAt(0)->name(), QStringLiteral("Route"));

    QuillmereViewer_ClearRoutingGraph(handle);
    EXPECT_FALSE(QuillmereViewer_HasRoutingGraph(handle));
    EXPECT_EQ(QuillmereViewer_GetRoutingGraphLayerIndex(handle), -1);
    EXPECT_EQ(QuillmereViewer_GetRoutingGraphNodeCount(handle), 0);
}

TEST_F(InteropRoutingTest, ANullSpeedFieldReadsNoSpeedsAndTheDefaultSpeedApplies)
{
    // 36 km/h is 10 m/s: 4000 m take 400 s whichever way.
    ASSERT_TRUE(QuillmereViewer_BuildRoutingGraphForLayer(handle, 0, true, nullptr, nullptr, -1, 36));
    QuillmereViewerRouteSummary summary = filledSummary();
    ASSERT_TRUE(route(1, nullptr, &summary));
    EXPECT_NEAR(summary.timeSeconds, 400, 1e-6);
    EXPECT_NEAR(summary.cost, 400, 1e-6);
}

TEST_F(InteropRoutingTest, FailedBuildsAndRequestsReportThroughTheRecord)
{
    // A request without a graph fills the record with the figures of no route.
    QuillmereViewerRouteSummary summary = filledSummary();
    EXPECT_FALSE(route(0, nullptr, &summary));
    EXPECT_EQ(*reinterpret_cast<const unsigned char*>(&summary), 0);
    EXPECT_EQ(summary.distanceMeters, 0);
    EXPECT_EQ(summary.timeSeconds, 0);
    EXPECT_EQ(summary.cost, 0);
    EXPECT_EQ(summary.fromSnapMeters, std::numeric_limits<double>::infinity());
    EXPECT_EQ(summary.toSnapMeters, std::numeric_limits<double>::infinity());
    EXPECT_EQ(summary.layerIndex, -1);
    expectReservedBytesUntouched(summary);
    EXPECT_EQ(QuillmereViewer_GetLayerCount(handle), 1);

    // Layers a graph cannot be built from; nothing is built.
    GisViewer* viewer = InteropBridge::viewerFrom(handle);
    ASSERT_EQ(viewer->addPointLayer(QStringLiteral("memory"), { GisShapePoint(1, 1) }, {}, nullptr), 0);
    QUILLMERE_REQUIRE_SAMPLE("raster/elev.tif");
    ASSERT_TRUE(QuillmereViewer_AddLayerFile(
        handle, Quillmere::Tests::testDataPath(QStringLiteral("raster/elev.tif")).toStdWString().c_str()));
    for (const int index : { -1, 3, 0, 1 })
        EXPECT_FALSE(QuillmereViewer_BuildRoutingGraphForLayer(handle, index, true, L"VMAX", L"", 0, 50))
            << index;
    EXPECT_FALSE(QuillmereViewer_HasRoutingGraph(handle));

    // A point off every street by more than the snap tolerance.
    ASSERT_TRUE(QuillmereViewer_BuildRoutingGraphForLayer(handle, 2, true, L"VMAX", L"", 0, 50));
    summary = filledSummary();
    EXPECT_FALSE(QuillmereViewer_AddShortestRouteLayerBetweenPoints(
        handle, 0, nullptr, false, &summary, 500, 500, 2000, 2000, 10, 0));
    EXPECT_FALSE(summary.succeeded);
    EXPECT_EQ(summary.layerIndex, -1);
    expectReservedBytesUntouched(summary);
    EXPECT_EQ(QuillmereViewer_GetLayerCount(handle), 3);
}

TEST(InteropRoutingNullViewer, EveryExportGivesItsFailureResultAndLeavesTheRecord)
{
    EXPECT_FALSE(QuillmereViewer_BuildRoutingGraphForLayer(nullptr, 0, true, L"SPEED", L"AD", 0, 50));
    EXPECT_FALSE(QuillmereViewer_HasRoutingGraph(nullptr));
    QuillmereViewer_ClearRoutingGraph(nullptr);
    EXPECT_EQ(QuillmereViewer_GetRoutingGraphLayerIndex(nullptr), -1);
    EXPECT_EQ(QuillmereViewer_GetRoutingGraphNodeCount(nullptr), 0);
    EXPECT_EQ(QuillmereViewer_GetRoutingGraphEdgeCount(nullptr), 0);
    QuillmereViewerRouteSummary summary = filledSummary();
    EXPECT_FALSE(QuillmereViewer_AddShortestRouteLayerBetweenPoints(
        nullptr, 0, L"r", false, &summary, 0, 0, 1, 1, 1, 0));
    const auto* bytes = reinterpret_cast<const unsigned char*>(&summary);
    for (std::size_t i = 0; i < sizeof summary; ++i)
        EXPECT_EQ(bytes[i], untouched) << i;
    EXPECT_FALSE(QuillmereViewer_SaveLayerAsShapefile(nullptr, 0, L"/tmp/never.shp"));
}

} // namespace
