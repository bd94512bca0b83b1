// Routes between map points over road nets written through OGR, against
// brute-force oracles: the projection onto every segment of every road, then
// either Floyd-Warshall over the roads with the best of the run along a shared
// road and the four ways through the roads' ends, or Dijkstra over the roads
// with the two snap points made nodes of the roads they lie on.

#include "GisViewerRoutingSupport.h"

#include "core/routing/RoutingCostMetric.h"
#include "core/routing/RoutingGraph.h"
#include "support/WgsGeodesic.h"

#include <gtest/gtest.h>
#include <ogr_geometry.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <queue>
#include <random>

namespace {

using namespace Quillmere::Tests::Routing;
using Quillmere::Core::Routing::RoutingCostMetric;
using Quillmere::Core::Routing::RoutingPoint;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerRouteResult;
using Quillmere::Viewer::GisViewerRoutingBuildOptions;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kDefaultSpeed = 50.0;

double length(const std::vector<XY>& points)
{
    double total = 0;
    for (size_t i = 1; i < points.size(); ++i)
        total += std::hypot(points[i].first - points[i - 1].first, points[i].second - points[i - 1].second);
    return total;
}

double lineLength(const QList<RoutingPoint>& points)
{
    double total = 0;
    for (qsizetype i = 1; i < points.size(); ++i)
        total += points[i - 1].distanceTo(points[i]);
    return total;
}

// A jittered grid of junctions joined by three-point streets, some streets
// missing, with mixed speeds and some roads without one (fixed seed), and one
// long road out of the grid.
struct RoadNet
{
    std::vector<XY> junctions;
    std::vector<Road> roads;
    // Junction indexes of each road's ends.
    std::vector<std::pair<int, int>> ends;
};

RoadNet makeRoadNet()
{
    constexpr int kSide = 6;
    constexpr double kSpacing = 100;
    std::mt19937 random(31);
    std::uniform_real_distribution<double> jitter(-20, 20);
    std::uniform_int_distribution<int> pick(0, 9);
    const double speeds[] = { 30, 50, 70, 90 };
    RoadNet net;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            net.junctions.push_back({ x * kSpacing + jitter(random), y * kSpacing + jitter(random) });
    auto street = [&](int a, int b) {
        const XY& p = net.junctions[size_t(a)];
        const XY& q = net.junctions[size_t(b)];
        const XY middle { (p.first + q.first) / 2 + jitter(random) / 2, (p.second + q.second) / 2 + jitter(random) / 2 };
        const int draw = pick(random);
        if (draw == 0)
            return; // a missing street
        Road road { { p, middle, q }, std::nullopt };
        if (draw > 2)
            road.speed = speeds[draw % 4];
        net.roads.push_back(road);
        net.ends.push_back({ a, b });
    };
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            if (x + 1 < kSide)
                street(y * kSide + x, y * kSide + x + 1);
            if (y + 1 < kSide)
                street(y * kSide + x, (y + 1) * kSide + x);
        }
    }
    // A long road from the first junction far out across the net, spread
    // over more grid cells than the snap grid holds for one segment.
    net.junctions.push_back({ 2500, 2000 });
    net.roads.push_back(Road { { net.junctions[0], { 700, 420 }, net.junctions.back() }, 70.0 });
    net.ends.push_back({ 0, int(net.junctions.size()) - 1 });
    return net;
}

double roadCost(const Road& road, double distance, RoutingCostMetric metric)
{
    if (metric == RoutingCostMetric::Distance)
        return distance;
    const double speed = road.speed.value_or(kDefaultSpeed);
    return distance / (speed * 1000 / 3600);
}

struct Snap
{
    int road = -1;
    double offset = 0;
    XY point;
    double distance = kInf;
};

// The nearest point of every segment of every road; ties keep the first.
Snap snapToRoads(const RoadNet& net, const XY& p)
{
    Snap best;
    for (size_t r = 0; r < net.roads.size(); ++r) {
        const std::vector<XY>& line = net.roads[r].points;
        double walked = 0;
        for (size_t i = 1; i < line.size(); ++i) {
            const XY& a = line[i - 1];
            const XY& b = line[i];
            const double dx = b.first - a.first, dy = b.second - a.second;
            const double segment = std::hypot(dx, dy);
            const double u = std::clamp(((p.first - a.first) * dx + (p.second - a.second) * dy) / (segment * segment), 0.0, 1.0);
            const XY q { a.first + u * dx, a.second + u * dy };
            const double d = std::hypot(p.first - q.first, p.second - q.second);
            if (d < best.distance)
                best = Snap { int(r), walked + u * segment, q, d };
            walked += segment;
        }
    }
    return best;
}

// All-pairs costs between junctions over the roads in both directions.
std::vector<std::vector<double>> floydWarshall(const RoadNet& net, RoutingCostMetric metric)
{
    const size_t n = net.junctions.size();
    std::vector<std::vector<double>> cost(n, std::vector<double>(n, kInf));
    for (size_t i = 0; i < n; ++i)
        cost[i][i] = 0;
    for (size_t r = 0; r < net.roads.size(); ++r) {
        const double c = roadCost(net.roads[r], length(net.roads[r].points), metric);
        const auto [a, b] = net.ends[r];
        cost[size_t(a)][size_t(b)] = std::min(cost[size_t(a)][size_t(b)], c);
        cost[size_t(b)][size_t(a)] = std::min(cost[size_t(b)][size_t(a)], c);
    }
    for (size_t k = 0; k < n; ++k)
        for (size_t i = 0; i < n; ++i)
            for (size_t j = 0; j < n; ++j)
                cost[i][j] = std::min(cost[i][j], cost[i][k] + cost[k][j]);
    return cost;
}

double oracleCost(const RoadNet& net, const std::vector<std::vector<double>>& all, const Snap& s, const Snap& e,
    RoutingCostMetric metric)
{
    const Road& startRoad = net.roads[size_t(s.road)];
    const Road& endRoad = net.roads[size_t(e.road)];
    double best = kInf;
    if (s.road == e.road)
        best = roadCost(startRoad, std::abs(e.offset - s.offset), metric);
    const double startLength = length(startRoad.points);
    const double endLength = length(endRoad.points);
    const std::pair<int, double> starts[] = {
        { net.ends[size_t(s.road)].first, roadCost(startRoad, s.offset, metric) },
        { net.ends[size_t(s.road)].second, roadCost(startRoad, startLength - s.offset, metric) },
    };
    const std::pair<int, double> ends[] = {
        { net.ends[size_t(e.road)].first, roadCost(endRoad, e.offset, metric) },
        { net.ends[size_t(e.road)].second, roadCost(endRoad, endLength - e.offset, metric) },
    };
    for (const auto& [a, ac] : starts)
        for (const auto& [b, bc] : ends)
            best = std::min(best, ac + all[size_t(a)][size_t(b)] + bc);
    return best;
}

void expectNear(double actual, double expected, const char* what)
{
    EXPECT_NEAR(actual, expected, 1e-9 * std::max(1.0, std::abs(expected))) << what;
}

TEST(GisViewerRoutingRoutes, RandomPairsMatchABruteForceOracle)
{
    const RoadNet net = makeRoadNet();
    const std::vector<std::vector<double>> oracle[2]
        = { floydWarshall(net, RoutingCostMetric::Distance), floydWarshall(net, RoutingCostMetric::TravelTime) };
    QTemporaryDir folder;
    struct Format
    {
        const char* driver;
        const char* file;
        // The GeoPackage's first table holds bus stops; the roads are the
        // second.
        bool stopsFirst;
    };
    for (const Format format : { Format { "ESRI Shapefile", "roads.shp", false }, Format { "GPKG", "roads.gpkg", true } }) {
        SCOPED_TRACE(format.driver);
        const QString path = folder.filePath(QString::fromLatin1(format.file));
        std::vector<Table> tables;
        if (format.stopsFirst)
            tables.push_back(Table { "stops", {}, { { 10, 10 }, { 250, 130 }, { 400, 400 } } });
        tables.push_back(Table { "roads", net.roads, {} });
        writeTables(format.driver, path, tables, 3857);

        GisViewer viewer;
        viewer.resize(900, 600);
        addGdalLayer(viewer, path, 3857);
        GisViewerRoutingBuildOptions options;
        options.defaultSpeed = kDefaultSpeed;
        ASSERT_TRUE(viewer.buildRoutingGraphForLayer(0, options));
        ASSERT_EQ(viewer.routingGraphEdgeCount(), int(2 * net.roads.size()));

        std::mt19937 random(150);
        std::uniform_real_distribution<double> coordinate(-60, 560);
        for (int pair = 0; pair < 150; ++pair) {
            const XY start { coordinate(random), coordinate(random) };
            const XY end { coordinate(random), coordinate(random) };
            const Snap s = snapToRoads(net, start);
            const Snap e = snapToRoads(net, end);
            for (const RoutingCostMetric metric : { RoutingCostMetric::Distance, RoutingCostMetric::TravelTime }) {
                SCOPED_TRACE(testing::Message() << "pair " << pair << " metric " << int(metric));
                const GisViewerRouteResult result = viewer.shortestRouteBetweenPoints(GisShapePoint(start.first, start.second),
                    GisShapePoint(end.first, end.second), metric, kInf, 0);
                ASSERT_TRUE(result.succeeded()) << result.errorMessage.toStdString();
                expectNear(result.fromSnap, s.distance, "start snap distance");
                expectNear(result.toSnap, e.distance, "end snap distance");
                expectNear(result.fromPoint.x, s.point.first, "start snap x");
                expectNear(result.fromPoint.y, s.point.second, "start snap y");
                expectNear(result.toPoint.x, e.point.first, "end snap x");
                expectNear(result.toPoint.y, e.point.second, "end snap y");
                expectNear(result.route.cost, oracleCost(net, oracle[int(metric)], s, e, metric), "cost");
                const QList<RoutingPoint>& line = result.route.geometry;
                ASSERT_GE(line.size(), 2);
                expectNear(lineLength(line), result.route.distance, "line length against distance");
                // The line's ends are cut at the snap offsets along the roads,
                // so they meet the snap points up to rounding.
                expectNear(line.first().x, result.fromPoint.x, "line start x");
                expectNear(line.first().y, result.fromPoint.y, "line start y");
                expectNear(line.last().x, result.toPoint.x, "line end x");
                expectNear(line.last().y, result.toPoint.y, "line end y");
                // The view shows the layer's own system: the line as it is.
                ASSERT_EQ(result.worldPoints.size(), line.size());
                for (qsizetype i = 0; i < line.size(); ++i) {
                    expectNear(result.worldPoints[i].x(), line[i].x, "view x");
                    expectNear(result.worldPoints[i].y(), line[i].y, "view y");
                }
            }
        }
    }
}

// Dijkstra over the roads in both directions, with the start's and the
// end's snap point inserted as nodes into the roads they lie on: the route a
// traveller would take, found without the engine's partial edges.
double snapNodeOracle(const RoadNet& net, const Snap& s, const Snap& e, RoutingCostMetric metric)
{
    const int junctions = int(net.junctions.size());
    const int startNode = junctions;
    const int endNode = junctions + 1;
    std::vector<std::vector<std::pair<int, double>>> arcs(size_t(junctions + 2));
    for (size_t r = 0; r < net.roads.size(); ++r) {
        const Road& road = net.roads[r];
        std::vector<std::pair<double, int>> stops
            = { { 0.0, net.ends[r].first }, { length(road.points), net.ends[r].second } };
        if (s.road == int(r))
            stops.push_back({ s.offset, startNode });
        if (e.road == int(r))
            stops.push_back({ e.offset, endNode });
        std::stable_sort(stops.begin(), stops.end(),
            [](const std::pair<double, int>& a, const std::pair<double, int>& b) { return a.first < b.first; });
        for (size_t i = 1; i < stops.size(); ++i) {
            const double cost = roadCost(road, stops[i].first - stops[i - 1].first, metric);
            arcs[size_t(stops[i - 1].second)].push_back({ stops[i].second, cost });
            arcs[size_t(stops[i].second)].push_back({ stops[i - 1].second, cost });
        }
    }
    std::vector<double> best(arcs.size(), kInf);
    using Entry = std::pair<double, int>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
    best[size_t(startNode)] = 0;
    queue.push({ 0.0, startNode });
    while (!queue.empty()) {
        const auto [cost, node] = queue.top();
        queue.pop();
        if (cost > best[size_t(node)])
            continue;
        for (const auto& [next, step] : arcs[size_t(node)]) {
            if (cost + step < best[size_t(next)]) {
                best[size_t(next)] = cost + step;
                queue.push({ cost + step, next });
            }
        }
    }
    return best[size_t(endNode)];
}

// Two way roads are two edges, one per direction, over the same line. The
// start and the end of a trip along one road snap onto that road however the
// two edges' projections round, and the route runs between the snap points.
TEST(GisViewerRoutingRoutes, TwoWayRoadRunsBetweenTheSnapPoints)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("road.shp"));
    writeTables("ESRI Shapefile", path, { Table { "road", { Road { { { 0, 0 }, { 50, 120 } }, std::nullopt } }, {} } },
        3857);
    GisViewer viewer;
    viewer.resize(900, 600);
    addGdalLayer(viewer, path, 3857);
    GisViewerRoutingBuildOptions options;
    options.bidirectional = true;
    options.snapTolerance = 0;
    ASSERT_TRUE(viewer.buildRoutingGraphForLayer(0, options));
    ASSERT_EQ(viewer.routingGraphEdgeCount(), 2);

    // The road is 130 long; (10,30) projects to 4100/130 along it and (20,40)
    // to 5800/130.
    const GisShapePoint a(10, 30);
    const GisShapePoint b(20, 40);
    for (const auto& [from, to] : { std::pair { a, b }, std::pair { b, a } }) {
        SCOPED_TRACE(testing::Message() << "from " << from.x() << "," << from.y());
        const GisViewerRouteResult result
            = viewer.shortestRouteBetweenPoints(from, to, RoutingCostMetric::Distance, kInf, 0);
        ASSERT_TRUE(result.succeeded()) << result.errorMessage.toStdString();
        expectNear(result.route.distance, 1700.0 / 130.0, "distance");
        expectNear(result.route.cost, 1700.0 / 130.0, "cost");
        ASSERT_EQ(result.route.geometry.size(), 2);
        expectNear(result.route.geometry.first().x, result.fromPoint.x, "line start x");
        expectNear(result.route.geometry.first().y, result.fromPoint.y, "line start y");
        expectNear(result.route.geometry.last().x, result.toPoint.x, "line end x");
        expectNear(result.route.geometry.last().y, result.toPoint.y, "line end y");
    }
}

TEST(GisViewerRoutingRoutes, TripsAlongOneRoadMatchAnOracleWithTheSnapPointsAsNodes)
{
    const RoadNet net = makeRoadNet();
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("roads.shp"));
    writeTables("ESRI Shapefile", path, { Table { "roads", net.roads, {} } }, 3857);
    GisViewer viewer;
    viewer.resize(900, 600);
    addGdalLayer(viewer, path, 3857);
    GisViewerRoutingBuildOptions options;
    options.defaultSpeed = kDefaultSpeed;
    ASSERT_TRUE(viewer.buildRoutingGraphForLayer(0, options));

    // Both ends near one road, picked at random, a little off to either side.
    std::mt19937 random(55);
    std::uniform_int_distribution<size_t> pickRoad(0, net.roads.size() - 1);
    std::uniform_real_distribution<double> along(0, 1);
    std::uniform_real_distribution<double> aside(-6, 6);
    auto nearRoad = [&](const Road& road) {
        const std::vector<XY>& line = road.points;
        double left = along(random) * length(line);
        size_t i = 1;
        for (; i + 1 < line.size(); ++i) {
            const double segment
                = std::hypot(line[i].first - line[i - 1].first, line[i].second - line[i - 1].second);
            if (left <= segment)
                break;
            left -= segment;
        }
        const double dx = line[i].first - line[i - 1].first;
        const double dy = line[i].second - line[i - 1].second;
        const double segment = std::hypot(dx, dy);
        const double t = std::min(left / segment, 1.0);
        const double offset = aside(random);
        return XY { line[i - 1].first + t * dx - offset * dy / segment,
            line[i - 1].second + t * dy + offset * dx / segment };
    };
    for (int trip = 0; trip < 120; ++trip) {
        const Road& road = net.roads[pickRoad(random)];
        const XY start = nearRoad(road);
        const XY end = nearRoad(road);
        const Snap s = snapToRoads(net, start);
        const Snap e = snapToRoads(net, end);
        for (const RoutingCostMetric metric : { RoutingCostMetric::Distance, RoutingCostMetric::TravelTime }) {
            SCOPED_TRACE(testing::Message() << "trip " << trip << " metric " << int(metric));
            const GisViewerRouteResult result = viewer.shortestRouteBetweenPoints(
                GisShapePoint(start.first, start.second), GisShapePoint(end.first, end.second), metric, kInf, 0);
            ASSERT_TRUE(result.succeeded()) << result.errorMessage.toStdString();
            expectNear(result.fromSnap, s.distance, "start snap distance");
            expectNear(result.toSnap, e.distance, "end snap distance");
            expectNear(result.route.cost, snapNodeOracle(net, s, e, metric), "cost");
            expectNear(lineLength(result.route.geometry), result.route.distance, "line length against distance");
        }
    }
}

// Two ways round a block at 60° N in longitude and latitude, where a degree
// of longitude is half a degree of latitude on the ground: a north way that
// runs up 0.013° and across 0.01°, and an east way that runs across 0.015°
// and up 0.01°. In degrees the north way is shorter (0.026 against 0.030); on
// the ground the east way is (about 2.23 km against 2.34 km), and the route
// must take it, with its length in metres.
TEST(GisViewerRoutingRoutes, ShortestOnTheGroundOverLongitudeAndLatitude)
{
    using Quillmere::Tests::LonLat;
    const std::vector<XY> north { { 15, 60 }, { 15, 60.013 }, { 15.01, 60.013 }, { 15.01, 60.01 } };
    const std::vector<XY> east { { 15, 60 }, { 15.015, 60 }, { 15.015, 60.01 }, { 15.01, 60.01 } };
    const Quillmere::Tests::WgsGeodesic geodesic;
    const double northMetres = geodesic.lineLength({ north.begin(), north.end() });
    const double eastMetres = geodesic.lineLength({ east.begin(), east.end() });
    ASSERT_LT(length(north), length(east));
    ASSERT_LT(eastMetres, 0.97 * northMetres);

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("block.shp"));
    // Each way as two roads, so that its corner is a node of the graph.
    writeTables("ESRI Shapefile", path,
        { Table { "block",
            { Road { { north[0], north[1], north[2] }, std::nullopt },
                Road { { north[2], north[3] }, std::nullopt },
                Road { { east[0], east[1], east[2] }, std::nullopt },
                Road { { east[2], east[3] }, std::nullopt } },
            {} } },
        4326);
    GisViewer viewer;
    viewer.resize(900, 600);
    addGdalLayer(viewer, path, 4326);
    ASSERT_TRUE(viewer.buildRoutingGraphForLayer(0, GisViewerRoutingBuildOptions()));
    ASSERT_EQ(viewer.routingGraphNodeCount(), 4);

    for (const RoutingCostMetric metric : { RoutingCostMetric::Distance, RoutingCostMetric::TravelTime }) {
        SCOPED_TRACE(int(metric));
        // The two corners, and the same trip from points a little off them.
        const std::pair<GisShapePoint, GisShapePoint> trips[]
            = { { GisShapePoint(15, 60), GisShapePoint(15.01, 60.01) },
                  { GisShapePoint(15.0001, 59.9999), GisShapePoint(15.0099, 60.0101) } };
        for (const auto& [from, to] : trips) {
            const GisViewerRouteResult result = viewer.shortestRouteBetweenPoints(from, to, metric, 0.001, 0);
            ASSERT_TRUE(result.succeeded()) << result.errorMessage.toStdString();
            EXPECT_TRUE(result.route.geometry.contains(RoutingPoint { 15.015, 60 }));
            EXPECT_FALSE(result.route.geometry.contains(RoutingPoint { 15, 60.013 }));
            std::vector<LonLat> line;
            for (const RoutingPoint& point : result.route.geometry)
                line.push_back({ point.x, point.y });
            EXPECT_NEAR(result.route.distance / geodesic.lineLength(line), 1.0, 0.01);
            EXPECT_NEAR(result.route.distance / eastMetres, 1.0, 0.01);
            EXPECT_NEAR(result.route.time, result.route.distance / (kDefaultSpeed / 3.6), 1e-9);
        }
    }
}

} // namespace
