// Snapped routes at their edges: tolerance forms and the error texts, a run
// along one road in either direction, a layer in degrees under a Web Mercator
// view, and the layer that shows a route.

#include "GisViewerRoutingSupport.h"

#include "core/layers/defs/GisAttributeType.h"
#include "core/routing/RoutingCostMetric.h"
#include "core/shapes/GisShapePolyline.h"
#include "support/WgsGeodesic.h"
#include "viewer/RouteResultVectorLayer.h"

#include <gtest/gtest.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

using namespace Quillmere::Tests::Routing;
using Quillmere::Core::Common::Logger;
using Quillmere::Core::Common::LogLevel;
using Quillmere::Core::CoordinateSystems::CoordinateSystemFactory;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Layers::Defs::GisAttributeType;
using Quillmere::Core::Routing::RoutingCostMetric;
using Quillmere::Core::Routing::RoutingPoint;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolyline;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerRouteResult;
using Quillmere::Viewer::GisViewerRoutingBuildOptions;
using Quillmere::Viewer::RouteResultVectorLayer;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A square of four roads (0,0)-(100,100) and an island road far away.
std::vector<Road> squareAndIsland()
{
    // The bottom road has a vertex at (50,0) that shapes the line without becoming a node: routes
    // pass through it, yet it is not counted among their nodes. The island shares no end with the
    // square, so points on it can be snapped to but not reached.
    return {
        { { { 0, 0 }, { 50, 0 }, { 100, 0 } }, 50.0 },
        { { { 100, 0 }, { 100, 100 } }, 50.0 },
        { { { 100, 100 }, { 0, 100 } }, 50.0 },
        { { { 0, 100 }, { 0, 0 } }, 50.0 },
        { { { 1000, 1000 }, { 1100, 1000 } }, 50.0 },
    };
}

// Runs one table of point pairs against a single graph. A tolerance limits how far each point may
// lie from a road: infinity and NaN set no limit, a positive number is a distance, and a negative
// one accepts only points exactly on a road.
TEST(GisViewerRoutingPoints, ToleranceFormsAndErrorTexts)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("square.shp"));
    writeTables("ESRI Shapefile", path, { Table { "square", squareAndIsland(), {} } }, 3857);
    GisViewer viewer;
    viewer.resize(900, 600);
    const GisShapePoint onBottom(30, 0);
    const GisShapePoint nearBottom(70, 4);
    // Asked before any layer is listed, so the missing graph is reported ahead of any trouble with
    // the points.
    EXPECT_EQ(viewer.shortestRouteBetweenPoints(onBottom, nearBottom, RoutingCostMetric::Distance, kInf, 0).errorMessage,
        "Routing graph is not built.");
    addGdalLayer(viewer, path, 3857);
    ASSERT_TRUE(viewer.buildRoutingGraphForLayer(0, GisViewerRoutingBuildOptions()));

    struct Case
    {
        const char* what;
        GisShapePoint start;
        GisShapePoint end;
        double tolerance;
        const char* error; // null: a route
        double distance;
    };
    // The distance counts only the way along the roads between the snapped points. From x = 30 to
    // x = 70 it is 40, even when the start lies 40 below the road. From (30,0) to (100,30) it is
    // 70 along the bottom and 30 up the side, which makes 100. With a tolerance of 5 an offset of
    // 3 or 4 passes and 6 fails, and the error names the end that failed.
    const Case cases[] = {
        { "no limit", GisShapePoint(30, -40), GisShapePoint(70, 4), kInf, nullptr, 40 },
        { "NaN is no limit", GisShapePoint(30, -40), GisShapePoint(70, 4), kNaN, nullptr, 40 },
        { "within the tolerance", GisShapePoint(30, 3), GisShapePoint(70, 4), 5, nullptr, 40 },
        { "start beyond it", GisShapePoint(30, 6), GisShapePoint(70, 4), 5, "Start point could not be snapped to a routing edge.", 0 },
        { "end beyond it", GisShapePoint(30, 3), GisShapePoint(70, 6), 5, "End point could not be snapped to a routing edge.", 0 },
        { "negative on the roads", onBottom, GisShapePoint(100, 30), -1, nullptr, 100 },
        { "negative off them", GisShapePoint(30, 0.5), GisShapePoint(100, 30), -1, "Start point could not be snapped to a routing edge.", 0 },
        { "against the road's direction", GisShapePoint(70, 2), GisShapePoint(30, -2), kInf, nullptr, 40 },
        { "unreachable island", onBottom, GisShapePoint(1050, 1003), kInf, "No route found between snapped road segments.", 0 },
        { "a point that cannot be mapped", GisShapePoint(kNaN, 3), nearBottom, kInf, "Route points could not be transformed to the routing layer CRS.", 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const GisViewerRouteResult result
            = viewer.shortestRouteBetweenPoints(c.start, c.end, RoutingCostMetric::Distance, c.tolerance, 0);
        // A failed request must carry its text and no points to draw. The rest of the loop body
        // reads route values, so these cases stop here.
        if (c.error) {
            EXPECT_FALSE(result.succeeded());
            EXPECT_EQ(result.errorMessage, c.error);
            EXPECT_TRUE(result.worldPoints.isEmpty());
            continue;
        }
        ASSERT_TRUE(result.succeeded()) << result.errorMessage.toStdString();
        EXPECT_DOUBLE_EQ(result.route.distance, c.distance);
    }

    // Both ends on the first road, the end before the start: the run along the
    // road backwards, of two points, between the road's own nodes.
    const GisViewerRouteResult back
        = viewer.shortestRouteBetweenPoints(GisShapePoint(70, 2), GisShapePoint(30, -2), RoutingCostMetric::Distance, kInf, 0);
    ASSERT_TRUE(back.succeeded());
    // The inner vertex at (50,0) stays in the geometry when the road is run backwards. Both ends
    // lie within the road, yet the node list still holds two nodes, and the from and to nodes are
    // its first and last.
    EXPECT_EQ(back.route.geometry, (QList<RoutingPoint> { { 70, 0 }, { 50, 0 }, { 30, 0 } }));
    EXPECT_EQ(back.route.nodes.size(), 2);
    EXPECT_EQ(back.fromNode, back.route.nodes.first());
    EXPECT_EQ(back.toNode, back.route.nodes.last());
    EXPECT_DOUBLE_EQ(back.fromSnap, 2.0);
    EXPECT_DOUBLE_EQ(back.toSnap, 2.0);

    // Nearest nodes: any distance, or only one exactly at the point.
    EXPECT_EQ(viewer.nearestRoutingNode(GisShapePoint(90, 90), kInf).point.x, 100.0);
    // The nearest node, (100,100), is about 14.14 away, so a limit of 5 finds nothing and the id
    // is -1. With a negative tolerance the exact point is found, while one only 0.5 off is not.
    EXPECT_EQ(viewer.nearestRoutingNode(GisShapePoint(90, 90), 5).nodeId, -1);
    EXPECT_EQ(viewer.nearestRoutingNode(GisShapePoint(100, 100), -1).point.y, 100.0);
    EXPECT_EQ(viewer.nearestRoutingNode(GisShapePoint(100, 100.5), -1).nodeId, -1);
}

// Roads whose coordinates span nearly the range of a double: the snapping
// grid must size its cells without overflowing, and still find the roads.
TEST(GisViewerRoutingPoints, RoadsAtTheLimitsOfADoubleStillSnap)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("wide.shp"));
    // The three roads form one chain from -1e300 to 1e150. Squaring a coordinate of 1e300 would
    // already pass the largest double, about 1.8e308, so an extent, area or length worked out
    // without care turns infinite. The first road has ordinary size, to show that small roads are
    // still found in so wide a grid.
    writeTables("ESRI Shapefile", path,
        { Table { "wide",
            { { { { 0, 0 }, { 100, 0 } }, 50.0 }, { { { 100, 0 }, { 1e150, 1e150 } }, 50.0 },
                { { { -1e300, -1e300 }, { 0, 0 } }, 50.0 } },
            {} } },
        3857);
    GisViewer viewer;
    addGdalLayer(viewer, path, 3857);
    ASSERT_TRUE(viewer.buildRoutingGraphForLayer(0, GisViewerRoutingBuildOptions()));
    // The tolerance of 5 is tiny beside the extent of the data. Both points lie 1 off the first
    // road, and the way from 20 to 70 must still come out as 50.
    const GisViewerRouteResult near
        = viewer.shortestRouteBetweenPoints(GisShapePoint(20, 1), GisShapePoint(70, -1), RoutingCostMetric::Distance, 5, 0);
    ASSERT_TRUE(near.succeeded()) << near.errorMessage.toStdString();
    EXPECT_DOUBLE_EQ(near.route.distance, 50.0);
    const GisViewerRouteResult far = viewer.shortestRouteBetweenPoints(
        GisShapePoint(50, 0), GisShapePoint(5e149, 5e149), RoutingCostMetric::Distance, kInf, 0);
    ASSERT_TRUE(far.succeeded()) << far.errorMessage.toStdString();
    // The point lies halfway along the second road. Neighbouring doubles near 5e149 are about
    // 1e134 apart, so 1e140 leaves room for rounding but is still a very small part of the
    // coordinate.
    EXPECT_NEAR(far.toPoint.x, 5e149, 1e140);
    EXPECT_LT(far.toSnap, 1e140);
}

// Transforms lon/lat to Web Mercator the way GDAL does.
GisShapePoint toMercator(double lon, double lat)
{
    OGRSpatialReference wgs84, mercator;
    wgs84.importFromEPSG(4326);
    mercator.importFromEPSG(3857);
    // EPSG:4326 lists latitude first, and GDAL would follow that order by default. The traditional
    // order makes x the longitude and y the latitude, as the callers pass them, and it has to be
    // set before the transformation is created.
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    mercator.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> transform(OGRCreateCoordinateTransformation(&wgs84, &mercator));
    double x = lon, y = lat;
    // The pointer is tested before it is used, because creating a transformation can fail and give
    // null. The failure is recorded without ending the test.
    EXPECT_TRUE(transform && transform->Transform(1, &x, &y));
    return GisShapePoint(x, y);
}

TEST(GisViewerRoutingPoints, DegreesUnderAWebMercatorView)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("degrees.shp"));
    // A short road at 50° north, a long one up to 60° and a short one there.
    writeTables("ESRI Shapefile", path,
        { Table { "degrees",
            { { { { 10.0, 50.0 }, { 10.01, 50.0 } }, 50.0 }, { { { 10.01, 50.0 }, { 10.01, 55.0 }, { 10.01, 60.0 } }, 50.0 },
                { { { 10.01, 60.0 }, { 10.02, 60.0 } }, 50.0 } },
            {} } },
        4326);
    GisViewer viewer;
    viewer.resize(900, 600);
    addGdalLayer(viewer, path, 4326);
    // From here the view works in Web Mercator metres while the layer and its graph stay in
    // degrees. Points and tolerances given to the viewer must therefore be converted to the
    // layer's system before they can be compared with the roads.
    viewer.setCoordinateSystem(CoordinateSystemFactory::fromEpsg(3857));
    ASSERT_TRUE(viewer.buildRoutingGraphForLayer(0, GisViewerRoutingBuildOptions()));

    // The start lies 0.001° north of the first road, the end 0.00095° north of
    // the last. The tolerance in view metres becomes degrees around the start
    // (Mercator metres per degree of longitude, the largest of the four
    // directions): just above 0.001° takes both points, just below misses the
    // start.
    const double d = 0.001;
    const GisShapePoint start = toMercator(10.005, 50.0 + d);
    const GisShapePoint end = toMercator(10.015, 60.0 + 0.95 * d);
    // A tolerance of 1000 view metres is converted around the start and divided again to get the
    // rate. One degree of longitude is 111319.49 Mercator metres at every latitude. A degree of
    // latitude near 50° north covers about 173000 of them, so the east-west direction gives the
    // larger number of degrees.
    const double degreesPerMetre = viewer.mapToleranceToLayerCrs(start, 1000.0, viewer.mapLayerAt(0)) / 1000.0;
    EXPECT_NEAR(degreesPerMetre, 1.0 / 111319.49079327357, 1e-12);
    // 0.001° comes to about 111.3 view metres, and 2 % more gives a limit of 0.00102°, enough for
    // the start at 0.001° and the end at 0.00095°. With 2 % less the limit is 0.00098°: the end
    // would still fit, but the start does not, so the error names the start.
    const GisViewerRouteResult route = viewer.shortestRouteBetweenPoints(
        start, end, RoutingCostMetric::Distance, 1.02 * d / degreesPerMetre, 0);
    ASSERT_TRUE(route.succeeded()) << route.errorMessage.toStdString();
    EXPECT_EQ(viewer.shortestRouteBetweenPoints(start, end, RoutingCostMetric::Distance, 0.98 * d / degreesPerMetre, 0)
                  .errorMessage,
        "Start point could not be snapped to a routing edge.");

    // Distances are metres on the ground, within 1 % of the WGS 84 geodesics.
    const Quillmere::Tests::WgsGeodesic geodesic;
    // Ratios are compared so that one bound of 1 % serves a snap of about 111 m and a route of
    // over a thousand kilometres alike. Lengths taken in degrees or in Mercator metres would miss
    // it by far, since Mercator stretches distances to about double at 60° north.
    EXPECT_NEAR(route.fromSnap / geodesic.distance({ 10.005, 50.0 + d }, { 10.005, 50.0 }), 1.0, 0.01);
    EXPECT_NEAR(route.toSnap / geodesic.distance({ 10.015, 60.0 + 0.95 * d }, { 10.015, 60.0 }), 1.0, 0.01);
    std::vector<Quillmere::Tests::LonLat> line;
    for (const RoutingPoint& point : route.route.geometry)
        line.push_back({ point.x, point.y });
    EXPECT_NEAR(route.route.distance / geodesic.lineLength(line), 1.0, 0.01);
    // The line in view coordinates is GDAL's projection of the route.
    ASSERT_EQ(route.worldPoints.size(), route.route.geometry.size());
    // The route geometry is in the layer's degrees and the world points are in view metres, one
    // for each vertex in the same order. The sizes are asserted first, because the loop uses one
    // index for both lists.
    for (qsizetype i = 0; i < route.worldPoints.size(); ++i) {
        const GisShapePoint expected = toMercator(route.route.geometry[i].x, route.route.geometry[i].y);
        EXPECT_NEAR(route.worldPoints[i].x(), expected.x(), 1e-6) << i;
        EXPECT_NEAR(route.worldPoints[i].y(), expected.y(), 1e-6) << i;
    }
}

TEST(GisViewerRoutingLayers, RouteLayerContentStyleNamesRowsAndZoom)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("square.shp"));
    writeTables("ESRI Shapefile", path, { Table { "square", squareAndIsland(), {} } }, 3857);
    GisViewer viewer;
    viewer.resize(900, 600);
    addGdalLayer(viewer, path, 3857);
    ASSERT_TRUE(viewer.buildRoutingGraphForLayer(0, GisViewerRoutingBuildOptions()));
    RoutingLog log;
    // From the bottom road round the corner node, which both partial roads
    // reach: a route of that one node.
    const GisViewerRouteResult route
        = viewer.shortestRouteBetweenPoints(GisShapePoint(30, -3), GisShapePoint(97, 60), RoutingCostMetric::TravelTime, kInf, 0);
    ASSERT_TRUE(route.succeeded());
    // The start snaps to (30,0) and the end to (100,60). The way is 70 along the bottom and 60 up
    // the right side, which gives the 130 found in the log row, the attributes and the layer
    // checks below.
    EXPECT_EQ(route.route.geometry, (QList<RoutingPoint> { { 30, 0 }, { 50, 0 }, { 100, 0 }, { 100, 60 } }));
    std::vector<LogRow> rows = log.take();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].event, "routing.route.calculate");
    // Roads get two edges each in the order they were written, so edge 0 belongs to the bottom
    // road and edge 2 to the right side. Node ids and cost are taken from the result, so the test
    // does not depend on how nodes are numbered.
    EXPECT_EQ(rows[0].fields.toStdString(),
        QStringLiteral("status=ok;fromEdge=0;toEdge=2;fromNode=%1;toNode=%2;fromSnap=3;toSnap=3;routeNodes=1;"
                       "routePoints=4;distance=130;cost=%3")
            .arg(route.fromNode)
            .arg(route.toNode)
            .arg(GisViewer::diagnosticNumber(route.route.cost))
            .toStdString());

    struct Name
    {
        QString given;
        QString used;
    };
    // Only a name that is not given is replaced by the default. Two blanks count as a name and are
    // kept without trimming.
    for (const Name& name : { Name { QString(), "Route" }, Name { "  ", "  " }, Name { "To work", "To work" } }) {
        const std::unique_ptr<RouteResultVectorLayer> layer = viewer.createRouteLayer(route, name.given);
        ASSERT_TRUE(layer);
        EXPECT_EQ(layer->name(), name.used);
    }
    const std::unique_ptr<RouteResultVectorLayer> layer = viewer.createRouteLayer(route, QString());
    EXPECT_EQ(int(layer->shapeType()), 3);
    ASSERT_NE(layer->coordinateSystem(), nullptr);
    EXPECT_EQ(layer->coordinateSystem()->epsgCode(), 3857);
    // A route layer is ready for use as soon as it is made, and its one generated line does not
    // count as an unsaved edit.
    EXPECT_TRUE(layer->isOpen());
    EXPECT_FALSE(layer->isDirty());
    struct Field
    {
        const char* name;
        GisAttributeType type;
        int decimals;
        QVariant value;
    };
    // The rows stand in the order of the layer's attribute definitions, since the loop compares
    // them by position. The C++ type of each value matters too, because the variant types are
    // compared: node_count must be a 64-bit integer, while route_id is a plain int. At 50 km/h the
    // 130 m take 9.36 s.
    const Field fields[] = {
        { "route_id", GisAttributeType::Integer, 0, 1 },
        { "from_node", GisAttributeType::Integer, 0, route.fromNode },
        { "to_node", GisAttributeType::Integer, 0, route.toNode },
        { "node_count", GisAttributeType::Integer, 0, qlonglong(1) },
        { "distance_m", GisAttributeType::Real, 3, 130.0 },
        { "time_s", GisAttributeType::Real, 3, 130.0 / (50 / 3.6) },
        { "cost", GisAttributeType::Real, 3, route.route.cost },
        { "from_snap_m", GisAttributeType::Real, 3, 3.0 },
        { "to_snap_m", GisAttributeType::Real, 3, 3.0 },
    };
    const auto& definitions = layer->attributeDefinitions();
    // Both counts are asserted before use: the loop reads nine definitions by index, and taking
    // the first shape of an empty list would be invalid.
    ASSERT_EQ(definitions.size(), 9);
    ASSERT_EQ(layer->count(), 1);
    const auto* line = dynamic_cast<const GisShapePolyline*>(layer->rawShapes().first());
    ASSERT_NE(line, nullptr);
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(fields[i].name);
        EXPECT_EQ(definitions[i].name, fields[i].name);
        EXPECT_EQ(definitions[i].type, fields[i].type);
        EXPECT_EQ(definitions[i].length, 0);
        EXPECT_EQ(definitions[i].decimalCount, fields[i].decimals);
        const QVariant value = line->attributes().value(fields[i].name);
        EXPECT_EQ(value.metaType(), fields[i].value.metaType());
        EXPECT_DOUBLE_EQ(value.toDouble(), fields[i].value.toDouble());
    }
    ASSERT_EQ(line->parts().size(), 1);
    EXPECT_EQ(line->parts().first().size(), route.worldPoints.size());
    EXPECT_EQ(layer->style().lineColor(), "#E53935");
    EXPECT_EQ(layer->style().lineWidth(), 4.0f);
    EXPECT_EQ(layer->style().selectedLineColor(), "#FF1744");
    EXPECT_EQ(layer->style().selectedLineWidth(), 5.0f);
    EXPECT_FALSE(layer->style().showLabels());

    // Adding puts the route on top, the routing layer one down, and zooms.
    log.take();
    EXPECT_EQ(viewer.addRouteLayer(route, QString(), true), 0);
    EXPECT_EQ(viewer.layerCount(), 2);
    EXPECT_EQ(viewer.routingGraphLayerIndex(), 1);
    EXPECT_TRUE(viewer.hasRoutingGraph());
    EXPECT_EQ(viewer.mapLayerAt(0)->name(), "Route");
    EXPECT_FALSE(viewer.isLayerDirty(0));
    const auto view = viewer.viewExtent();
    // The view may show more than the route's box, which runs from (30,0) to (100,60), so the
    // checks ask only that the box is covered. The upper bound on the width then rules out a zoom
    // to the whole data, which is 1100 wide.
    EXPECT_LE(view.xMin(), 30.0);
    EXPECT_GE(view.xMax(), 100.0);
    EXPECT_LE(view.yMin(), 0.0);
    EXPECT_GE(view.yMax(), 60.0);
    EXPECT_LT(view.xMax() - view.xMin(), 400.0); // the route, not the island
    rows = log.take();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].event, "routing.route.layer.add");
    EXPECT_EQ(rows[0].fields.toStdString(),
        QStringLiteral("status=ok;layerIndex=0;layer=Route;points=4;fromNode=%1;toNode=%2;distance_m=130;time_s=%3;"
                       "zoomToRoute=true")
            .arg(route.fromNode)
            .arg(route.toNode)
            .arg(GisViewer::diagnosticNumber(route.route.time))
            .toStdString());

    // A route of a single point, and a failed one, make no layer.
    GisViewerRouteResult single = route;
    // Cut down on a copy, as the full route is still needed for comparison. The copy still counts
    // as succeeded, so it is turned down for its single point alone, which cannot make a line.
    single.worldPoints.resize(1);
    const GisViewerRouteResult failed = viewer.shortestRouteBetweenPoints(
        GisShapePoint(30, 0), GisShapePoint(1050, 1000), RoutingCostMetric::Distance, kInf, 0);
    ASSERT_FALSE(failed.succeeded());
    log.take();
    // The two addresses differ in constness, and a braced list in a range-for needs a single
    // element type, hence the cast of the first.
    for (const GisViewerRouteResult* r : { static_cast<const GisViewerRouteResult*>(&single), &failed }) {
        EXPECT_EQ(viewer.createRouteLayer(*r, QString()), nullptr);
        EXPECT_EQ(viewer.addRouteLayer(*r, QString(), false), -1);
    }
    rows = log.take();
    // Four calls leave two rows, one for each result in loop order. The fields tell the two causes
    // apart: a good route with too few points, and a route that failed with none.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].level, Logger::logLevelText(LogLevel::Warning));
    EXPECT_EQ(rows[0].fields.toStdString(), "status=failed;reason=invalid_route_result;routeSucceeded=true;worldPoints=1");
    EXPECT_EQ(rows[1].fields.toStdString(), "status=failed;reason=invalid_route_result;routeSucceeded=false;worldPoints=0");
    EXPECT_EQ(viewer.layerCount(), 2);

    // The route and its layer in one call.
    const GisViewerRouteResult added = viewer.addShortestRouteLayerBetweenPoints(GisShapePoint(30, -3),
        GisShapePoint(97, 60), RoutingCostMetric::Distance, kInf, 0, QStringLiteral("Again"), false);
    ASSERT_TRUE(added.succeeded());
    EXPECT_EQ(added.layerIndex, 0);
    EXPECT_EQ(viewer.mapLayerAt(0)->name(), "Again");
    // The list now holds Again, Route and the square layer, so the routing layer has moved down to
    // index 2.
    EXPECT_EQ(viewer.routingGraphLayerIndex(), 2);
    const GisViewerRouteResult notAdded = viewer.addShortestRouteLayerBetweenPoints(GisShapePoint(30, 0),
        GisShapePoint(1050, 1000), RoutingCostMetric::Distance, kInf, 0, QString(), false);
    // When no route is found nothing is added: the index stays -1 and the error is the text of the
    // route search itself.
    EXPECT_EQ(notAdded.layerIndex, -1);
    EXPECT_EQ(notAdded.errorMessage, "No route found between snapped road segments.");
}

} // namespace
