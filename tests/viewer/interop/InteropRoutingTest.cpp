// Routing through the C interface on a street grid written by OGR, whose
// shortest distances and travel times are known: the graph's build and its
// counts, routes by distance and by time, snap distances, the route layers,
// and the summary record, whose reserved bytes stay the host's. A grid in
// longitude and latitude reports metres, against WGS 84 geodesics.

#include "core/layers/GisLayer.h"
#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisShapePolyline.h"
#include "support/TestData.h"
#include "support/WgsGeodesic.h"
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

using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolyline;
using Quillmere::Tests::LonLat;
using Quillmere::Tests::WgsGeodesic;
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

// The line of the route layer on top, in the view's coordinates.
std::vector<LonLat> topRouteLine(GisViewer& viewer)
{
    std::vector<LonLat> line;
    const auto* layer = dynamic_cast<const GisLayerVector*>(viewer.mapLayerAt(0));
    if (layer == nullptr || layer->count() != 1) {
        ADD_FAILURE() << "no route layer on top";
        return line;
    }
    const auto* polyline = dynamic_cast<const GisShapePolyline*>(layer->rawShapes().first());
    if (polyline == nullptr || polyline->parts().size() != 1) {
        ADD_FAILURE() << "the route layer holds no line of one part";
        return line;
    }
    for (const GisShapePoint& point : polyline->parts().first())
        line.push_back({ point.x(), point.y() });
    return line;
}

// Two-way streets without speeds on a grid in EPSG:4326 at 60° N, junctions
// every 0.005°: 279 m apart east-west and 557 m north-south on the ground.
// The view takes the layer's system, so points and the snap tolerance are in
// degrees. Lengths, snap distances and times must be metres and seconds
// (a degree taken as a metre made the corner-to-corner route 0.02 long).
TEST(InteropRoutingGeographic, RoutesOverLongitudeAndLatitudeAreInMetres)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::vector<Road> roads;
    for (int i = 0; i <= 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            roads.push_back(
                { { { 15 + j * 0.005, 60 + i * 0.005 }, { 15 + (j + 1) * 0.005, 60 + i * 0.005 } },
                    std::nullopt });
            roads.push_back(
                { { { 15 + i * 0.005, 60 + j * 0.005 }, { 15 + i * 0.005, 60 + (j + 1) * 0.005 } },
                    std::nullopt });
        }
    }
    const QString path = folder.filePath(QStringLiteral("grid.shp"));
    writeTables("ESRI Shapefile", path, { { "grid", roads, {} } }, 4326);
    QuillmereViewerHandle handle = QuillmereViewer_Create(400, 300);
    ASSERT_TRUE(QuillmereViewer_AddLayerFile(handle, path.toStdWString().c_str()));
    GisViewer* viewer = InteropBridge::viewerFrom(handle);
    ASSERT_TRUE(QuillmereViewer_BuildRoutingGraphForLayer(handle, 0, true, nullptr, nullptr, 0, 0));
    EXPECT_EQ(QuillmereViewer_GetRoutingGraphNodeCount(handle), 9);
    const WgsGeodesic geodesic;

    struct Case
    {
        const char* what;
        LonLat start;
        LonLat end;
        // Where the two points lie on the streets.
        LonLat startOnStreet;
        LonLat endOnStreet;
        // The route's length on the ground, roughly.
        double metres;
    };
    const Case cases[] = {
        { "corner to corner", { 15, 60 }, { 15.01, 60.01 }, { 15, 60 }, { 15.01, 60.01 }, 1670 },
        // 22 m north of the bottom street's first block, 6 m east of the
        // eastern street's upper block.
        { "mid-street to mid-street", { 15.0025, 60.0002 }, { 15.0101, 60.0075 }, { 15.0025, 60 },
            { 15.01, 60.0075 }, 1253 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const int metric : { 0, 1 }) {
            SCOPED_TRACE(metric);
            QuillmereViewerRouteSummary summary = filledSummary();
            ASSERT_TRUE(QuillmereViewer_AddShortestRouteLayerBetweenPoints(handle, metric, nullptr, false,
                &summary, c.start.first, c.start.second, c.end.first, c.end.second, 0.0005, 0));
            const std::vector<LonLat> line = topRouteLine(*viewer);
            ASSERT_GE(line.size(), 2u);
            EXPECT_NEAR(line.front().first, c.startOnStreet.first, 1e-9);
            EXPECT_NEAR(line.front().second, c.startOnStreet.second, 1e-9);
            EXPECT_NEAR(line.back().first, c.endOnStreet.first, 1e-9);
            EXPECT_NEAR(line.back().second, c.endOnStreet.second, 1e-9);
            const double onTheGround = geodesic.lineLength(line);
            EXPECT_NEAR(onTheGround, c.metres, 0.01 * c.metres);
            EXPECT_NEAR(summary.distanceMeters / onTheGround, 1.0, 0.01);
            // 50 km/h, the default speed: 13.9 m/s.
            EXPECT_NEAR(summary.timeSeconds, summary.distanceMeters / (50 / 3.6), 1e-9 * summary.timeSeconds);
            EXPECT_EQ(summary.cost, metric == 1 ? summary.timeSeconds : summary.distanceMeters);
            EXPECT_NEAR(summary.fromSnapMeters, geodesic.distance(c.start, c.startOnStreet),
                0.01 * summary.fromSnapMeters + 1e-9);
            EXPECT_NEAR(summary.toSnapMeters, geodesic.distance(c.end, c.endOnStreet),
                0.01 * summary.toSnapMeters + 1e-9);
            // The route layer holds the same figures.
            const auto* layer = dynamic_cast<const GisLayerVector*>(viewer->mapLayerAt(0));
            ASSERT_NE(layer, nullptr);
            EXPECT_EQ(layer->rawShapes().first()->attributes().value(QStringLiteral("distance_m")).toDouble(),
                summary.distanceMeters);
        }
    }
    QuillmereViewer_Destroy(handle);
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
