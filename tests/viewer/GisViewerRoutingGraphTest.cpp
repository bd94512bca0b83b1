// The routing graph over a listed line layer: tolerance defaults, the
// default speed, failures that keep or clear the graph with their rows, the
// table the graph is read from, and the routing index through list changes.

#include "GisViewerRoutingSupport.h"

#include "core/routing/RoutingCostMetric.h"
#include "core/routing/RoutingGraph.h"
#include "core/shapes/GisShapePolyline.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace Quillmere::Tests::Routing;
using Quillmere::Core::Common::Logger;
using Quillmere::Core::Common::LogLevel;
using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Routing::RoutingCostMetric;
using Quillmere::Core::Routing::RoutingEdge;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerRoutingBuildOptions;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Changes the snap tolerance alone, so the other options, the default speed among them, stay as a
// default-constructed options object has them.
GisViewerRoutingBuildOptions withTolerance(double tolerance)
{
    GisViewerRoutingBuildOptions options;
    options.snapTolerance = tolerance;
    return options;
}

// Four roads in a row whose ends miss each other by 4e-7, 0.004 and 0.2: the
// tolerance in use shows in how many of the gaps close.
std::vector<Road> gappedRoads()
{
    // Without snapping the four roads have eight separate ends. A tolerance of 1e-6 closes the
    // first gap alone and leaves 7 nodes, 0.01 closes the first two and leaves 6, and 0.5 closes
    // all three and leaves 5. Moving any coordinate here changes the node counts the tests expect.
    return {
        { { { 0, 0 }, { 10, 0 } }, 60.0 },
        { { { 10.0000004, 0 }, { 20, 0 } }, 60.0 },
        { { { 20.004, 0 }, { 30, 0 } }, 60.0 },
        { { { 30.2, 0 }, { 40, 0 } }, 60.0 },
    };
}

// Builds the graph again and again on one viewer, once for each tolerance form, so every build
// also has to replace the graph of the one before it. The closing 0.5 case shows that a usable
// value is taken as given: the node count falls to 5 in each system.
TEST(GisViewerRoutingGraph, SnapToleranceDefaultsByCoordinateSystem)
{
    QTemporaryDir folder;
    struct System
    {
        int epsg;
        double automatic;
        int automaticNodes;
    };
    // The same coordinates are written under each code, so only the automatic tolerance can change
    // the node count. Degrees (4326) get 1e-6, which closes the 4e-7 gap but not the 0.004 one;
    // 3857 and code 0 get 0.01, which closes both.
    const System systems[] = { { 4326, 1e-6, 7 }, { 3857, 0.01, 6 }, { 0, 0.01, 6 } };
    // Zero, a negative number, NaN and either infinity all mean that no usable tolerance was
    // given. Each must lead to the same automatic value, and that value, not the given one, is
    // what the log row reports.
    const double automaticForms[] = { 0.0, -1.0, kNaN, kInf, -kInf };
    for (const System& system : systems) {
        SCOPED_TRACE(system.epsg);
        const QString path = folder.filePath(QStringLiteral("gaps%1.shp").arg(system.epsg));
        writeTables("ESRI Shapefile", path, { Table { "gaps", gappedRoads(), {} } }, system.epsg);
        GisViewer viewer;
        addGdalLayer(viewer, path, system.epsg);
        // Created once the layer is listed, and emptied by take() after every build, so that the
        // single row expected in each round belongs to that build.
        RoutingLog log;
        struct Case
        {
            double given;
            double used;
            int nodes;
        };
        std::vector<Case> cases;
        for (const double form : automaticForms)
            cases.push_back({ form, system.automatic, system.automaticNodes });
        cases.push_back({ 0.5, 0.5, 5 });
        for (const Case& c : cases) {
            SCOPED_TRACE(c.given);
            ASSERT_TRUE(viewer.buildRoutingGraphForLayer(0, withTolerance(c.given)));
            EXPECT_EQ(viewer.routingGraphNodeCount(), c.nodes);
            // Each two-point road gives two edges, one for each direction: 4 roads make 8.
            // Snapping merges nodes but never drops one of these edges, so the count is the same
            // for all tolerances here.
            EXPECT_EQ(viewer.routingGraphEdgeCount(), 8);
            const std::vector<LogRow> rows = log.take();
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0].event, "routing.graph.build");
            EXPECT_EQ(rows[0].level, Logger::logLevelText(LogLevel::Info));
            // The whole field text is compared, so the order, the spelling and the number format
            // of the fields are all fixed by this test. The cell size is worked out again from the
            // graph just built, with the function that chooses it, because it depends on that
            // graph and not on a constant.
            EXPECT_EQ(
                QStringLiteral("status=ok;layerIndex=0;layer=gaps%1;snapTolerance=%2;nodes=%3;edges=8;"
                               "featuresRead=4;polylinesAccepted=4;skippedNonPolyline=0;"
                               "skippedInvalidPolyline=0;nodeIndexBuilt=true;nodeIndexCellSize=%4")
                    .arg(system.epsg)
                    .arg(GisViewer::diagnosticNumber(c.used))
                    .arg(c.nodes)
                    .arg(GisViewer::diagnosticNumber(
                        Quillmere::Core::Routing::RoutingNodeIndex::chooseCellSize(*viewer.routingGraph())))
                    .toStdString(),
                rows[0].fields.toStdString());
        }
    }
}

TEST(GisViewerRoutingGraph, NonPositiveDefaultSpeedReachesTheRoadsButRoutesTake50)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("slow.shp"));
    // One road without a speed of its own.
    writeTables("ESRI Shapefile", path, { Table { "slow", { { { { 0, 0 }, { 1000, 0 } }, std::nullopt } }, {} } }, 3857);
    GisViewer viewer;
    addGdalLayer(viewer, path, 3857);
    // The road carries no speed, so its edges take the default from the build options. Zero and
    // -20 arrive on the edges unchanged; the replacement by 50 km/h takes place when a route is
    // asked for, not when the graph is built.
    for (const double given : { 0.0, -20.0 }) {
        GisViewerRoutingBuildOptions options;
        options.defaultSpeed = given;
        ASSERT_TRUE(viewer.buildRoutingGraphForLayer(0, options));
        // The builder received the value as it was given.
        for (const RoutingEdge& edge : viewer.routingGraph()->edges())
            EXPECT_EQ(edge.speed, given);
        // Requests without a speed of their own run at 50 km/h: 72 s for 1 km.
        for (const double requested : { 0.0, -5.0, kNaN }) {
            const auto route = viewer.shortestRouteBetweenNodes(0, 1, RoutingCostMetric::TravelTime, requested);
            ASSERT_TRUE(route.found);
            EXPECT_DOUBLE_EQ(route.time, 72.0);
            // The two points lie 5 off the road on opposite sides and snap to x = 100 and x = 600.
            // The 500 m between them at 50 km/h take 36 s, which shows that the way from each
            // point to the road adds no time.
            const auto snapped = viewer.shortestRouteBetweenPoints(
                GisShapePoint(100, 5), GisShapePoint(600, -5), RoutingCostMetric::TravelTime, kInf, requested);
            ASSERT_TRUE(snapped.succeeded());
            EXPECT_DOUBLE_EQ(snapped.route.time, 36.0);
        }
    }
    // A positive request speed wins: 100 km/h.
    EXPECT_DOUBLE_EQ(viewer.shortestRouteBetweenNodes(0, 1, RoutingCostMetric::TravelTime, 100).time, 36.0);
}

// Builds that fail on the index or the kind of layer, or whose builder
// throws, keep the graph; a build that finds no lines clears it.
TEST(GisViewerRoutingGraph, FailuresKeepOrClearTheGraphAndSayWhy)
{
    QTemporaryDir folder;
    const QString roads = folder.filePath(QStringLiteral("roads.shp"));
    writeTables("ESRI Shapefile", roads, { Table { "roads", gappedRoads(), {} } }, 3857);
    const QString stops = folder.filePath(QStringLiteral("stops.shp"));
    writeTables("ESRI Shapefile", stops, { Table { "stops", {}, { { 1, 1 }, { 2, 2 } } } }, 3857);
    const QString doomed = folder.filePath(QStringLiteral("doomed.gpkg"));
    writeTables("GPKG", doomed, { Table { "doomed", gappedRoads(), {} } }, 3857);

    GisViewer viewer;
    viewer.resize(900, 600);
    // A new layer goes in at index 0 and pushes the earlier ones down. After the four additions
    // the list reads sketch 0, doomed 1, stops 2, roads 3, and the case table below relies on
    // these numbers.
    addGdalLayer(viewer, roads, 3857); // ends at index 3
    addGdalLayer(viewer, stops, 3857); // index 2
    addGdalLayer(viewer, doomed, 3857); // index 1
    GisLayerStyle style;
    viewer.addPolylineLayer(QStringLiteral("sketch"), { { GisShapePoint(0, 0), GisShapePoint(5, 5) } }, style, nullptr);
    ASSERT_EQ(viewer.layerCount(), 4);
    // The GeoPackage goes away after it was listed.
    ASSERT_TRUE(QFile::remove(doomed));

    RoutingLog log;
    ASSERT_TRUE(viewer.buildRoutingGraphForLayer(3, GisViewerRoutingBuildOptions()));
    log.take();
    // The graph of the roads layer is the one the failing builds must leave alone. Its node count
    // is kept here, so that a graph replaced without notice would show up as well as one that was
    // cleared.
    const int nodes = viewer.routingGraphNodeCount();

    struct Case
    {
        int index;
        bool cleared;
        const char* reason;
        // Holds the complete field text, since the check in the loop tests for equality and not
        // for a prefix.
        QString fieldsStart;
    };
    const QString warning = Logger::logLevelText(LogLevel::Warning);
    // The order matters: the cases that keep the graph come first, and the one that clears it must
    // be last, because the others expect the graph of layer 3 to be there still. With four layers
    // listed, 4 is the first index past the end. The tolerance appears only in the rows of builds
    // that got past the checks of index and layer kind.
    const Case cases[] = {
        { -1, false, "invalid_layer_index", "status=failed;reason=invalid_layer_index;layerIndex=-1" },
        { 4, false, "invalid_layer_index", "status=failed;reason=invalid_layer_index;layerIndex=4" },
        { 0, false, "layer_is_not_gdal_vector",
            "status=failed;reason=layer_is_not_gdal_vector;layerIndex=0;layer=sketch" },
        { 1, false, "graph_builder_error",
            "status=failed;reason=graph_builder_error;layerIndex=1;layer=doomed;snapTolerance=0.01;"
            "error=Cannot open vector dataset with GDAL: "
                + doomed },
        { 2, true, "empty_graph",
            "status=failed;reason=empty_graph;layerIndex=2;layer=stops;snapTolerance=0.01;featuresRead=2;"
            "polylinesAccepted=0;skippedNonPolyline=2;skippedInvalidPolyline=0" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_FALSE(viewer.buildRoutingGraphForLayer(c.index, GisViewerRoutingBuildOptions()));
        const std::vector<LogRow> rows = log.take();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].level, warning);
        EXPECT_EQ(rows[0].event, "routing.graph.build");
        EXPECT_EQ(rows[0].fields.toStdString(), c.fieldsStart.toStdString());
        // A build refused for its index reports an elapsed time of -1. For the other failures the
        // time is left unchecked.
        if (c.index < 0 || c.index >= viewer.layerCount())
            EXPECT_EQ(rows[0].elapsed, "-1");
        // Four answers have to agree after each failure: has-graph flag, layer index, node count
        // and pointer. Kept means layer 3 with its old count; cleared means -1, 0 and null.
        EXPECT_EQ(viewer.hasRoutingGraph(), !c.cleared);
        EXPECT_EQ(viewer.routingGraphLayerIndex(), c.cleared ? -1 : 3);
        EXPECT_EQ(viewer.routingGraphNodeCount(), c.cleared ? 0 : nodes);
        EXPECT_EQ(viewer.routingGraph() != nullptr, !c.cleared);
    }

    // Without a graph every question has its empty answer.
    const auto none = viewer.nearestRoutingNode(GisShapePoint(0, 0), kInf);
    // The stops case has just cleared the graph, so node 0 no longer exists. The answer is marked
    // by id -1 and an infinite distance, so a caller must test the id before using the point.
    EXPECT_EQ(none.nodeId, -1);
    EXPECT_EQ(none.distance, kInf);
    const auto route = viewer.shortestRouteBetweenNodes(0, 1, RoutingCostMetric::Distance, 50);
    EXPECT_FALSE(route.found);
    EXPECT_EQ(route.message, "Routing graph is not built.");
    EXPECT_EQ(route.cost, 0.0);
    EXPECT_TRUE(route.nodes.isEmpty());
    // Asking for a node or a route without a graph is answered in the return value alone and
    // writes no log row.
    EXPECT_TRUE(log.take().empty());
}

// The layer reads one table of a GeoPackage, or all of them; the graph is
// built from what the layer shows, not from the dataset's first table.
TEST(GisViewerRoutingGraph, GraphComesFromTheTablesTheLayerReads)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("city.gpkg"));
    // A lone road far from the others, so it cannot join them at the tolerance of 0.5. A graph
    // with its 2 edges instead of the 8 of the roads would show that the wrong table was read.
    const std::vector<Road> decoy = { { { { 500, 500 }, { 600, 500 } }, 30.0 } };
    writeTables("GPKG", path,
        { Table { "stops", {}, { { 0, 1 }, { 5, 1 }, { 9, 1 } } }, Table { "roads", gappedRoads(), {} },
            Table { "decoy", decoy, {} } },
        3857);
    struct Case
    {
        int sourceLayer;
        int edges;
        qint64 featuresRead;
        qint64 skippedNonPolyline;
    };
    // The source layer is the table's position in the order written above, and -1 stands for all
    // tables. Then 3 stops, 4 roads and 1 decoy make 8 features, of which the 3 stops are skipped
    // and the 5 roads give 10 edges.
    const Case cases[] = {
        { -1, 10, 8, 3 }, // every table: the stops are skipped
        { 1, 8, 4, 0 }, // the roads alone
        { 2, 2, 1, 0 }, // the decoy alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sourceLayer);
        GisViewer viewer;
        addGdalLayer(viewer, path, 3857, c.sourceLayer);
        RoutingLog log;
        ASSERT_TRUE(viewer.buildRoutingGraphForLayer(0, withTolerance(0.5)));
        EXPECT_EQ(viewer.routingGraphEdgeCount(), c.edges);
        const std::vector<LogRow> rows = log.take();
        ASSERT_EQ(rows.size(), 1u);
        // The semicolon closes the value, so a search for 1 cannot be met by a longer number such
        // as 10.
        EXPECT_TRUE(rows[0].fields.contains(QStringLiteral("featuresRead=%1;").arg(c.featuresRead)))
            << rows[0].fields.toStdString();
        EXPECT_TRUE(rows[0].fields.contains(QStringLiteral("skippedNonPolyline=%1;").arg(c.skippedNonPolyline)))
            << rows[0].fields.toStdString();
    }
}

// The graph belongs to a layer and not to a position, so its index must shift whenever layers are
// added, moved or removed around it, and the graph itself must stay. Only the removal of that
// layer, or clearing the whole list, ends the graph.
TEST(GisViewerRoutingGraph, RoutingIndexFollowsItsLayerThroughTheList)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("roads.shp"));
    writeTables("ESRI Shapefile", path, { Table { "roads", gappedRoads(), {} } }, 3857);
    GisViewer viewer;
    viewer.resize(900, 600);
    addGdalLayer(viewer, path, 3857);
    ASSERT_TRUE(viewer.buildRoutingGraphForLayer(0, GisViewerRoutingBuildOptions()));
    const GisLayerStyle style;
    auto addSketch = [&] {
        viewer.addPolylineLayer(QStringLiteral("sketch"), { { GisShapePoint(0, 0), GisShapePoint(5, 5) } }, style, nullptr);
    };
    addSketch();
    EXPECT_EQ(viewer.routingGraphLayerIndex(), 1);
    addSketch();
    EXPECT_EQ(viewer.routingGraphLayerIndex(), 2);
    EXPECT_TRUE(viewer.hasRoutingGraph());
    // The list is now sketch, sketch, roads. Moving roads to the front gives index 0, and the next
    // move puts it between the sketches at index 1.
    ASSERT_TRUE(viewer.moveLayer(2, 0));
    EXPECT_EQ(viewer.routingGraphLayerIndex(), 0);
    ASSERT_TRUE(viewer.moveLayer(0, 1));
    EXPECT_EQ(viewer.routingGraphLayerIndex(), 1);
    // Takes away the sketch above the roads, so the routing index drops from 1 to 0 with the graph
    // intact. The same call repeated below then hits the roads layer itself and clears the graph.
    ASSERT_TRUE(viewer.removeLayer(0));
    EXPECT_EQ(viewer.routingGraphLayerIndex(), 0);
    EXPECT_TRUE(viewer.hasRoutingGraph());
    ASSERT_TRUE(viewer.removeLayer(0));
    EXPECT_EQ(viewer.routingGraphLayerIndex(), -1);
    EXPECT_FALSE(viewer.hasRoutingGraph());
    EXPECT_EQ(viewer.routingGraphNodeCount(), 0);

    // One sketch is still listed, but the new layer goes on top of it, so index 0 is the right one
    // to build from.
    addGdalLayer(viewer, path, 3857);
    ASSERT_TRUE(viewer.buildRoutingGraphForLayer(0, GisViewerRoutingBuildOptions()));
    viewer.clearLayers();
    EXPECT_EQ(viewer.routingGraphLayerIndex(), -1);
    EXPECT_EQ(viewer.routingGraph(), nullptr);
}

} // namespace
