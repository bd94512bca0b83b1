#include "viewer/GisViewer.h"

#include "core/common/LogField.h"
#include "core/common/LogLevel.h"
#include "core/common/Logger.h"
#include "core/coordinate_systems/GreatCircle.h"
#include "core/layers/defs/GisAttributeDefinition.h"
#include "core/routing/RoutingDijkstra.h"
#include "core/shapes/GisShapePolyline.h"
#include "core/spatial/SpatialIndexType.h"
#include "formats/gdal/GdalRoutingGraphBuilder.h"
#include "formats/gdal/GisLayerGdalVector.h"
#include "viewer/RoutingEdgeSnapIndex.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <future>
#include <limits>
#include <optional>
#include <vector>

namespace Quillmere::Viewer {

using Core::Common::LogField;
using Core::Common::Logger;
using Core::Common::LogLevel;
using Core::CoordinateSystems::GreatCircle;
using Core::Layers::Defs::GisAttributeDefinition;
using Core::Layers::Defs::GisAttributeType;
using Core::Routing::RoutingCoordinates;
using Core::Routing::RoutingCostMetric;
using Core::Routing::RoutingDijkstra;
using Core::Routing::RoutingDijkstraResult;
using Core::Routing::RoutingEdge;
using Core::Routing::RoutingGraph;
using Core::Routing::RoutingNearestNodeResult;
using Core::Routing::RoutingPoint;
using Core::Routing::RoutingRoute;
using Formats::Common::Gdal::GdalRoutingGraphBuilder;
using Formats::Common::Gdal::GdalRoutingGraphBuildOptions;
using Formats::Common::Gdal::GdalRoutingGraphBuildResult;
using Formats::Common::Gdal::GisLayerGdalVector;

namespace {

const QString kRoutingChannel = QStringLiteral("viewer.routing");
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kFallbackSpeed = 50.0;
constexpr double kRadiansPerDegree = 0.017453292519943295;

// Snap tolerances chosen when the caller gives none: a millimetre-scale
// distance in degrees (about 0.1 m) or in metres and feet.
constexpr double kGeographicSnapTolerance = 1e-6;
constexpr double kProjectedSnapTolerance = 0.01;

LogField field(const char* key, const QString& value)
{
    return LogField { QString::fromLatin1(key), value };
}

LogField field(const char* key, qint64 value)
{
    return field(key, QString::number(value));
}

// How snapping measures around one query point. In the plane, in the
// coordinates as they are. On longitude and latitude, the nearest road is
// the nearest in a plane about the query point whose longitudes shrink by
// the cosine of its latitude (so both axes count degrees of latitude, true to
// the ground over the short reach of a snap), and the lengths reported are
// metres: the snap distance along the great circle, offsets along a road by
// its segments' great-circle lengths, as its edge length was measured.
struct SnapMeasure
{
    RoutingCoordinates coordinates = RoutingCoordinates::Planar;
    double xScale = 1.0;

    double segmentLength(const RoutingPoint& a, const RoutingPoint& b) const
    {
        return RoutingGraph::segmentLength(a, b, coordinates);
    }
    // From the query point to the point it snaps to, given the squared
    // distance as project measured it.
    double snapDistance(const RoutingPoint& p, const RoutingPoint& q, double distance2) const
    {
        if (coordinates == RoutingCoordinates::Geographic)
            return GreatCircle::distance(p.x, p.y, q.x, q.y);
        return std::sqrt(distance2);
    }
};

SnapMeasure snapMeasure(RoutingCoordinates coordinates, const RoutingPoint& p)
{
    SnapMeasure measure;
    measure.coordinates = coordinates;
    if (coordinates == RoutingCoordinates::Geographic)
        measure.xScale = std::abs(std::cos(p.y * kRadiansPerDegree));
    return measure;
}

// Where a point snaps onto the graph.
struct RoutingEdgeSnap
{
    bool found = false;
    int edgeId = -1;
    int fromNode = -1;
    int toNode = -1;
    RoutingPoint point;
    // In the graph's length unit (metres on longitude and latitude).
    double distance = kInfinity;
    // The distance squared, as it was compared (in the snapping plane): the
    // square of the square root may differ from it in the last bit, and ties
    // must compare exactly.
    double distance2 = kInfinity;
    // Along the edge's line, from its first point to the snap point, in the
    // graph's length unit.
    double offset = 0.0;
    double edgeLength = 0.0;
    double speed = kFallbackSpeed;
    QList<RoutingPoint> geometry;
};

// The piece of a snapped edge between the snap point and one of its nodes.
struct RoutingPartialEndpoint
{
    int nodeId = -1;
    double length = 0.0;
    double time = 0.0;
    double cost = 0.0;
    // In travel direction.
    QList<RoutingPoint> geometry;
};

double travelSeconds(double length, double speed)
{
    if (std::isinf(length) || !(speed > 0.0))
        return kInfinity;
    return length / (speed * 1000.0 / 3600.0);
}

// Walks the segments of one edge's line, keeping a segment only when it is
// strictly nearer than the best so far, so that ties keep the earlier edge and
// segment. The two edges of a two-way road tie exactly (see
// RoutingEdgeSnapIndex::project), so both ends of a trip along it snap to the
// same one of them. `segments` limits the walk to the given first-point
// positions (ascending); null walks every segment.
void snapToEdge(RoutingEdgeSnap& best, const RoutingEdge& edge, const QList<RoutingPoint>& line,
    const RoutingPoint& p, const SnapMeasure& measure, double limit, const int* segments,
    std::size_t segmentCount)
{
    if (line.size() < 2)
        return;
    double walked = 0.0;
    std::size_t next = 0;
    for (int i = 0; i + 1 < int(line.size()); ++i) {
        const RoutingPoint& a = line.at(i);
        const RoutingPoint& b = line.at(i + 1);
        const double dx = b.x - a.x;
        const double dy = b.y - a.y;
        if (dx * dx + dy * dy == 0.0)
            continue;
        const double length = measure.segmentLength(a, b);
        const bool wanted = segments == nullptr || (next < segmentCount && segments[next] == i);
        if (wanted) {
            if (segments)
                ++next;
            const RoutingEdgeSnapIndex::SegmentProjection projection
                = RoutingEdgeSnapIndex::project(p, a, b, measure.xScale);
            const double e = projection.distance2;
            if (e <= limit && e < best.distance2) {
                best.found = true;
                best.edgeId = edge.id;
                best.fromNode = edge.from;
                best.toNode = edge.to;
                best.point = projection.point;
                best.distance = measure.snapDistance(p, projection.point, e);
                best.distance2 = e;
                best.offset = walked + projection.u * length;
                best.edgeLength = edge.length > 0.0 ? edge.length
                                                    : RoutingGraph::polylineLength(line, measure.coordinates);
                best.speed = edge.speed;
                best.geometry = line;
            }
        }
        walked += length;
        if (segments && next >= segmentCount)
            return;
    }
}

// The edge nearest to p within maxDistance (in the graph's coordinate units,
// degrees of latitude on longitude and latitude), as a scan of every edge in
// list order finds it. With an index only the segments it names are read;
// they include every segment that scan could end on, so the answer is the
// same.
RoutingEdgeSnap nearestRoutingEdge(
    const RoutingGraph& graph, const RoutingEdgeSnapIndex* index, const RoutingPoint& p, double maxDistance)
{
    const double limit = std::isfinite(maxDistance) ? maxDistance * maxDistance : kInfinity;
    const SnapMeasure measure = snapMeasure(graph.coordinates(), p);
    RoutingEdgeSnap best;
    const QList<RoutingEdge>& edges = graph.edges();
    std::vector<RoutingEdgeSnapIndex::SegmentRef> candidates;
    if (index && index->nearestCandidates(p, limit, measure.xScale, candidates)) {
        std::vector<int> segments;
        for (std::size_t i = 0; i < candidates.size();) {
            const int edge = candidates[i].edge;
            segments.clear();
            for (; i < candidates.size() && candidates[i].edge == edge; ++i)
                segments.push_back(candidates[i].segment);
            const RoutingEdge& record = edges.at(edge);
            snapToEdge(best, record, RoutingEdgeSnapIndex::edgeLine(graph, record), p, measure, limit,
                segments.data(), segments.size());
        }
        return best;
    }
    for (const RoutingEdge& edge : edges)
        snapToEdge(best, edge, RoutingEdgeSnapIndex::edgeLine(graph, edge), p, measure, limit, nullptr, 0);
    return best;
}

RoutingPoint routingPointAtDistance(
    const QList<RoutingPoint>& points, const QList<double>& cumulative, double distance)
{
    if (points.isEmpty())
        return RoutingPoint {};
    if (points.size() == 1 || cumulative.size() != points.size())
        return points.first();
    const double d = std::clamp(distance, 0.0, cumulative.last());
    for (qsizetype i = 1; i < cumulative.size(); ++i) {
        if (cumulative.at(i) >= d) {
            const double span = cumulative.at(i) - cumulative.at(i - 1);
            if (span <= 0.0)
                return points.at(i);
            const double t = std::clamp((d - cumulative.at(i - 1)) / span, 0.0, 1.0);
            const RoutingPoint& a = points.at(i - 1);
            const RoutingPoint& b = points.at(i);
            return RoutingPoint { a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t };
        }
    }
    return points.last();
}

// The piece of a line from one distance along it to another, in that
// direction; distances measured as the graph measures its edges.
QList<RoutingPoint> routingSubGeometry(
    const QList<RoutingPoint>& points, double fromDistance, double toDistance, RoutingCoordinates coordinates)
{
    if (points.size() <= 1)
        return points;
    QList<double> cumulative;
    cumulative.reserve(points.size());
    cumulative.append(0.0);
    for (qsizetype i = 1; i < points.size(); ++i)
        cumulative.append(
            cumulative.last() + RoutingGraph::segmentLength(points.at(i - 1), points.at(i), coordinates));
    const double total = cumulative.last();
    const double f = fromDistance < 0.0 ? 0.0 : std::min(fromDistance, total);
    const double t = toDistance < 0.0 ? 0.0 : std::min(toDistance, total);
    const double lo = std::min(f, t);
    const double hi = std::max(f, t);
    QList<RoutingPoint> piece;
    piece.append(routingPointAtDistance(points, cumulative, lo));
    for (qsizetype i = 1; i + 1 < points.size(); ++i) {
        if (lo < cumulative.at(i) && cumulative.at(i) < hi)
            piece.append(points.at(i));
    }
    piece.append(routingPointAtDistance(points, cumulative, hi));
    if (f > t)
        std::reverse(piece.begin(), piece.end());
    return piece;
}

RoutingPartialEndpoint routingPartialEndpoint(int nodeId, double length, double speed, RoutingCostMetric metric,
    double defaultSpeed, QList<RoutingPoint> geometry)
{
    RoutingPartialEndpoint endpoint;
    endpoint.nodeId = nodeId;
    endpoint.length = length > 0.0 ? length : 0.0;
    const double v = speed > 0.0 ? speed : defaultSpeed;
    endpoint.time = travelSeconds(endpoint.length, v);
    endpoint.cost = metric == RoutingCostMetric::Distance ? endpoint.length : endpoint.time;
    endpoint.geometry = std::move(geometry);
    return endpoint;
}

// Joins a line onto another, writing a junction point that both share once.
void appendRoutingGeometry(QList<RoutingPoint>& target, const QList<RoutingPoint>& source)
{
    if (source.isEmpty())
        return;
    if (target.isEmpty()) {
        target = source;
        return;
    }
    const qsizetype first = target.last() == source.first() ? 1 : 0;
    for (qsizetype i = first; i < source.size(); ++i)
        target.append(source.at(i));
}

struct RouteCandidate
{
    bool valid = false;
    int fromNode = -1;
    int toNode = -1;
    RoutingRoute route;
};

RouteCandidate noCandidate()
{
    RouteCandidate candidate;
    candidate.route.found = false;
    candidate.route.cost = kInfinity;
    return candidate;
}

} // namespace

bool GisViewer::buildRoutingGraphForLayer(int layerIndex, const GisViewerRoutingBuildOptions& options)
{
    QElapsedTimer timer;
    timer.start();
    const QString event = QStringLiteral("routing.graph.build");
    const QString failed = QStringLiteral("failed");

    if (layerIndex < 0 || layerIndex >= layers.size() || layers.at(layerIndex).layer == nullptr) {
        Logger::writeEvent(kRoutingChannel, event, LogLevel::Warning, -1,
            { field("status", failed), field("reason", QStringLiteral("invalid_layer_index")),
                field("layerIndex", layerIndex) });
        return false;
    }
    const GisLayer* layer = layers.at(layerIndex).layer;
    const QString layerName = layerDisplayName(*layer);
    const auto* gdalLayer = dynamic_cast<const GisLayerGdalVector*>(layer);
    if (gdalLayer == nullptr) {
        Logger::writeEvent(kRoutingChannel, event, LogLevel::Warning, timer.elapsed(),
            { field("status", failed), field("reason", QStringLiteral("layer_is_not_gdal_vector")),
                field("layerIndex", layerIndex), field("layer", layerName) });
        return false;
    }

    // A layer in longitude and latitude gets lengths in metres on the
    // ground; any other keeps them in its own units.
    const CoordinateSystem* system = layer->coordinateSystem();
    const bool geographic = system && system->isGeographic();
    double tolerance = options.snapTolerance;
    if (!(tolerance > 0.0) || !std::isfinite(tolerance)) {
        tolerance = geographic ? kGeographicSnapTolerance : kProjectedSnapTolerance;
    }
    GdalRoutingGraphBuildOptions builderOptions;
    builderOptions.snapTolerance = tolerance;
    builderOptions.bidirectional = options.bidirectional;
    builderOptions.speedField = options.speedField;
    builderOptions.nameField = options.nameField;
    builderOptions.defaultSpeed = options.defaultSpeed;
    builderOptions.coordinates = geographic ? RoutingCoordinates::Geographic : RoutingCoordinates::Planar;
    builderOptions.progress = options.progress;

    GdalRoutingGraphBuildResult result;
    try {
        result = GdalRoutingGraphBuilder::buildFromLayer(*gdalLayer, builderOptions);
    } catch (const std::exception& error) {
        // The dataset went away or became unreadable after it was loaded.
        // Nothing was built, so the installed graph stays, as for the other
        // failures that build nothing.
        Logger::writeEvent(kRoutingChannel, event, LogLevel::Warning, timer.elapsed(),
            { field("status", failed), field("reason", QStringLiteral("graph_builder_error")),
                field("layerIndex", layerIndex), field("layer", layerName),
                field("snapTolerance", diagnosticNumber(tolerance)),
                field("error", QString::fromUtf8(error.what())) });
        return false;
    } catch (...) {
        Logger::writeEvent(kRoutingChannel, event, LogLevel::Warning, timer.elapsed(),
            { field("status", failed), field("reason", QStringLiteral("graph_builder_error")),
                field("layerIndex", layerIndex), field("layer", layerName),
                field("snapTolerance", diagnosticNumber(tolerance)),
                field("error", QStringLiteral("unknown error")) });
        return false;
    }

    if (result.isEmpty()) {
        clearRoutingGraph();
        Logger::writeEvent(kRoutingChannel, event, LogLevel::Warning, timer.elapsed(),
            { field("status", failed), field("reason", QStringLiteral("empty_graph")),
                field("layerIndex", layerIndex), field("layer", layerName),
                field("snapTolerance", diagnosticNumber(tolerance)), field("featuresRead", result.featuresRead),
                field("polylinesAccepted", result.polylinesAccepted),
                field("skippedNonPolyline", result.skippedNonPolyline),
                field("skippedInvalidPolyline", result.skippedInvalidPolyline) });
        return false;
    }

    routingGraphModel = result.graph;
    routingNodeIndex.build(routingGraphModel, 0.0);
    routingEdgeSnapIndex = RoutingEdgeSnapIndex::build(routingGraphModel);
    routingLayerIndex = layerIndex;
    routingDefaultSpeed = options.defaultSpeed > 0.0 ? options.defaultSpeed : kFallbackSpeed;
    Logger::writeEvent(kRoutingChannel, event, LogLevel::Info, timer.elapsed(),
        { field("status", QStringLiteral("ok")), field("layerIndex", layerIndex), field("layer", layerName),
            field("snapTolerance", diagnosticNumber(tolerance)), field("nodes", routingGraphModel.nodeCount()),
            field("edges", routingGraphModel.edgeCount()), field("featuresRead", result.featuresRead),
            field("polylinesAccepted", result.polylinesAccepted),
            field("skippedNonPolyline", result.skippedNonPolyline),
            field("skippedInvalidPolyline", result.skippedInvalidPolyline),
            field("nodeIndexBuilt", boolText(routingNodeIndex.isBuilt())),
            field("nodeIndexCellSize", diagnosticNumber(routingNodeIndex.cellSize())) });
    return true;
}

bool GisViewer::hasRoutingGraph() const
{
    if (routingLayerIndex < 0 || routingLayerIndex >= layers.size())
        return false;
    if (routingGraphModel.nodeCount() < 1 || routingGraphModel.edgeCount() < 1)
        return false;
    return routingNodeIndex.isBuilt();
}

void GisViewer::clearRoutingGraph()
{
    routingGraphModel.clear();
    routingNodeIndex.clear();
    routingEdgeSnapIndex.reset();
    routingLayerIndex = -1;
    routingDefaultSpeed = kFallbackSpeed;
}

int GisViewer::routingGraphLayerIndex() const
{
    return routingLayerIndex;
}

int GisViewer::routingGraphNodeCount() const
{
    return routingGraphModel.nodeCount();
}

int GisViewer::routingGraphEdgeCount() const
{
    return routingGraphModel.edgeCount();
}

const RoutingGraph* GisViewer::routingGraph() const
{
    return hasRoutingGraph() ? &routingGraphModel : nullptr;
}

RoutingNearestNodeResult GisViewer::nearestRoutingNode(const GisShapePoint& viewPoint, double maxDistance) const
{
    if (!hasRoutingGraph())
        return RoutingNearestNodeResult {};
    const GisLayer* layer = layers.at(routingLayerIndex).layer;
    const GisShapePoint layerPoint = mapPointToLayerCrs(viewPoint, layer);
    if (layerPoint.isEmpty())
        return RoutingNearestNodeResult {};
    double distance = maxDistance;
    if (std::isfinite(maxDistance))
        distance = mapToleranceToLayerCrs(viewPoint, std::max(maxDistance, 0.0), layer);
    return routingNodeIndex.nearestNode(RoutingPoint { layerPoint.x(), layerPoint.y() }, distance);
}

RoutingRoute GisViewer::shortestRouteBetweenNodes(
    int fromNode, int toNode, RoutingCostMetric metric, double speed) const
{
    if (!hasRoutingGraph()) {
        RoutingRoute none;
        none.found = false;
        none.message = QStringLiteral("Routing graph is not built.");
        return none;
    }
    const double used = speed > 0.0 ? speed : routingDefaultSpeed;
    return RoutingDijkstra::shortestRoute(routingGraphModel, fromNode, toNode, metric, used);
}

GisViewerRouteResult GisViewer::shortestRouteBetweenPoints(const GisShapePoint& start, const GisShapePoint& end,
    RoutingCostMetric metric, double tolerance, double speed) const
{
    QElapsedTimer timer;
    timer.start();
    GisViewerRouteResult result;
    if (!hasRoutingGraph()) {
        result.errorMessage = QStringLiteral("Routing graph is not built.");
        return result;
    }
    const GisLayer* layer = layers.at(routingLayerIndex).layer;
    const GisShapePoint layerStart = mapPointToLayerCrs(start, layer);
    const GisShapePoint layerEnd = mapPointToLayerCrs(end, layer);
    if (layerStart.isEmpty() || layerEnd.isEmpty()) {
        result.errorMessage = QStringLiteral("Route points could not be transformed to the routing layer CRS.");
        return result;
    }
    // The tolerance is in view units, as callers give it, and becomes layer
    // units around the start. On longitude and latitude it then reaches that
    // many degrees of latitude on the ground in every direction (see
    // SnapMeasure): east and west a little farther in degrees than before,
    // so every point that snapped within it still does.
    double maxDistance = tolerance;
    if (std::isfinite(tolerance))
        maxDistance = mapToleranceToLayerCrs(start, std::max(tolerance, 0.0), layer);

    const RoutingGraph& graph = routingGraphModel;
    const RoutingCoordinates lengths = graph.coordinates();
    const RoutingEdgeSnap s = nearestRoutingEdge(
        graph, routingEdgeSnapIndex.get(), RoutingPoint { layerStart.x(), layerStart.y() }, maxDistance);
    if (!s.found) {
        result.errorMessage = QStringLiteral("Start point could not be snapped to a routing edge.");
        return result;
    }
    const RoutingEdgeSnap e = nearestRoutingEdge(
        graph, routingEdgeSnapIndex.get(), RoutingPoint { layerEnd.x(), layerEnd.y() }, maxDistance);
    if (!e.found) {
        result.errorMessage = QStringLiteral("End point could not be snapped to a routing edge.");
        return result;
    }
    if (!(speed > 0.0))
        speed = routingDefaultSpeed;

    RouteCandidate best = noCandidate();

    // Along the one shared edge, in whichever direction leads from the start
    // to the end.
    if (s.edgeId == e.edgeId) {
        RouteCandidate along;
        along.route.nodes = { s.fromNode, s.toNode };
        along.route.geometry = routingSubGeometry(s.geometry, s.offset, e.offset, lengths);
        along.route.distance = std::abs(e.offset - s.offset);
        along.route.time = travelSeconds(along.route.distance, s.speed > 0.0 ? s.speed : speed);
        along.route.cost = metric == RoutingCostMetric::Distance ? along.route.distance : along.route.time;
        if (along.route.geometry.size() >= 2) {
            along.valid = true;
            along.fromNode = s.fromNode;
            along.toNode = e.toNode;
            best = std::move(along);
        }
    }

    // From the start's snap point to either end of its edge, through the graph,
    // and from either end of the end's edge to its snap point.
    const RoutingPartialEndpoint starts[2] = {
        routingPartialEndpoint(s.fromNode, s.offset, s.speed, metric, speed,
            routingSubGeometry(s.geometry, s.offset, 0.0, lengths)),
        routingPartialEndpoint(s.toNode, s.edgeLength - s.offset, s.speed, metric, speed,
            routingSubGeometry(s.geometry, s.offset, s.edgeLength, lengths)),
    };
    const RoutingPartialEndpoint ends[2] = {
        routingPartialEndpoint(e.fromNode, e.offset, e.speed, metric, speed,
            routingSubGeometry(e.geometry, 0.0, e.offset, lengths)),
        routingPartialEndpoint(e.toNode, e.edgeLength - e.offset, e.speed, metric, speed,
            routingSubGeometry(e.geometry, e.edgeLength, e.offset, lengths)),
    };
    auto usable = [](const RoutingPartialEndpoint& endpoint) {
        return endpoint.nodeId >= 0 && std::isfinite(endpoint.cost);
    };
    QList<int> targets;
    for (const RoutingPartialEndpoint& b : ends) {
        if (usable(b))
            targets.append(b.nodeId);
    }
    // One search per start node serves both end nodes: it runs until both
    // have left the queue, and a node's path no longer changes once it has,
    // so each route equals the one a search to that node alone finds. The two
    // searches read the graph only and are independent, so the second runs on
    // a thread of its own while this one runs the first; the candidates are
    // still weighed in their fixed order below.
    auto runSearch = [&](const RoutingPartialEndpoint& a) {
        return RoutingDijkstra::runUntilSettled(graph, a.nodeId, targets, metric, speed);
    };
    const bool searchFrom[2] = { usable(starts[0]) && !targets.isEmpty(), usable(starts[1]) && !targets.isEmpty() };
    std::future<RoutingDijkstraResult> secondSearch;
    if (searchFrom[0] && searchFrom[1])
        secondSearch = std::async(std::launch::async, runSearch, std::cref(starts[1]));
    std::optional<RoutingDijkstraResult> searches[2];
    if (searchFrom[0])
        searches[0] = runSearch(starts[0]);
    if (searchFrom[1])
        searches[1] = secondSearch.valid() ? secondSearch.get() : runSearch(starts[1]);
    for (int startIndex = 0; startIndex < 2; ++startIndex) {
        if (!searches[startIndex])
            continue;
        const RoutingPartialEndpoint& a = starts[startIndex];
        const RoutingDijkstraResult& search = *searches[startIndex];
        for (const RoutingPartialEndpoint& b : ends) {
            if (!usable(b))
                continue;
            const RoutingRoute core = RoutingDijkstra::routeFromResult(graph, search, b.nodeId, metric, speed);
            if (!core.found || core.nodes.isEmpty())
                continue;
            RouteCandidate candidate;
            candidate.route.nodes = core.nodes;
            candidate.route.geometry = a.geometry;
            appendRoutingGeometry(candidate.route.geometry, core.geometry);
            appendRoutingGeometry(candidate.route.geometry, b.geometry);
            candidate.route.distance = core.distance + a.length + b.length;
            candidate.route.time = core.time + a.time + b.time;
            candidate.route.cost = a.cost + core.cost + b.cost;
            candidate.fromNode = a.nodeId;
            candidate.toNode = b.nodeId;
            candidate.valid = candidate.route.geometry.size() >= 2 && std::isfinite(candidate.route.cost);
            if (candidate.valid && (!best.valid || candidate.route.cost < best.route.cost))
                best = std::move(candidate);
        }
    }
    if (!best.valid)
        best.route.message = QStringLiteral("No route found between snapped road segments.");

    result.route = best.route;
    result.fromNode = best.fromNode;
    result.toNode = best.toNode;
    result.fromPoint = s.point;
    result.fromSnap = s.distance;
    result.toPoint = e.point;
    result.toSnap = e.distance;

    if (!(result.route.found && !result.route.nodes.isEmpty())) {
        result.errorMessage
            = result.route.message.isEmpty() ? QStringLiteral("No route found.") : result.route.message;
        return result;
    }
    result.worldPoints.reserve(result.route.geometry.size());
    for (const RoutingPoint& point : result.route.geometry) {
        const GisShapePoint projected = projectPoint(GisShapePoint(point.x, point.y), layer);
        if (!projected.isEmpty())
            result.worldPoints.append(projected);
    }
    if (result.worldPoints.isEmpty())
        result.errorMessage = QStringLiteral("Route geometry could not be projected to viewer coordinates.");

    const bool ok = result.succeeded();
    Logger::writeEvent(kRoutingChannel, QStringLiteral("routing.route.calculate"),
        ok ? LogLevel::Info : LogLevel::Warning, timer.elapsed(),
        { field("status", ok ? QStringLiteral("ok") : QStringLiteral("failed")), field("fromEdge", s.edgeId),
            field("toEdge", e.edgeId), field("fromNode", result.fromNode), field("toNode", result.toNode),
            field("fromSnap", diagnosticNumber(result.fromSnap)), field("toSnap", diagnosticNumber(result.toSnap)),
            field("routeNodes", qint64(result.route.nodes.size())),
            field("routePoints", qint64(result.route.geometry.size())),
            field("distance", diagnosticNumber(result.route.distance)),
            field("cost", diagnosticNumber(result.route.cost)) });
    return result;
}

std::unique_ptr<RouteResultVectorLayer> GisViewer::createRouteLayer(
    const GisViewerRouteResult& result, const QString& name) const
{
    if (!result.succeeded() || result.worldPoints.size() < 2)
        return nullptr;
    auto layer = std::make_unique<RouteResultVectorLayer>();
    layer->setName(name.isEmpty() ? QStringLiteral("Route") : name);
    layer->setShapeType(Core::Shapes::GisShapeType::Polyline);
    layer->setUseSpatialIndex(true);
    layer->setSpatialIndexType(SpatialIndexType::RTree);
    layer->setCoordinateSystem(cloneCoordinateSystem(coordinateSystem()));

    const auto integer = [](const char* fieldName) {
        return GisAttributeDefinition { QString::fromLatin1(fieldName), GisAttributeType::Integer, 0, 0 };
    };
    const auto real = [](const char* fieldName) {
        return GisAttributeDefinition { QString::fromLatin1(fieldName), GisAttributeType::Real, 0, 3 };
    };
    for (const GisAttributeDefinition& definition : { integer("route_id"), integer("from_node"),
             integer("to_node"), integer("node_count"), real("distance_m"), real("time_s"), real("cost"),
             real("from_snap_m"), real("to_snap_m") })
        layer->addAttributeDefinition(definition);

    // The "_m" values are metres on a routing layer in longitude and
    // latitude, and the layer's own units (metres for the usual systems) on
    // a projected one.
    auto line = std::make_unique<Core::Shapes::GisShapePolyline>();
    line->parts().append(result.worldPoints);
    Core::Shapes::GisAttributes& attributes = line->attributes();
    attributes.insert(QStringLiteral("route_id"), 1);
    attributes.insert(QStringLiteral("from_node"), result.fromNode);
    attributes.insert(QStringLiteral("to_node"), result.toNode);
    attributes.insert(QStringLiteral("node_count"), qlonglong(result.route.nodes.size()));
    attributes.insert(QStringLiteral("distance_m"), result.route.distance);
    attributes.insert(QStringLiteral("time_s"), result.route.time);
    attributes.insert(QStringLiteral("cost"), result.route.cost);
    attributes.insert(QStringLiteral("from_snap_m"), result.fromSnap);
    attributes.insert(QStringLiteral("to_snap_m"), result.toSnap);

    GisLayerStyle& style = layer->style();
    style.setLineColor(QStringLiteral("#E53935"));
    style.setLineWidth(4.0f);
    style.setSelectedLineColor(QStringLiteral("#FF1744"));
    style.setSelectedLineWidth(5.0f);
    style.setShowLabels(false);

    layer->addShape(std::move(line));
    layer->open();
    layer->buildSpatialIndex();
    layer->clearEditHistory();
    return layer;
}

int GisViewer::addRouteLayer(const GisViewerRouteResult& result, const QString& name, bool zoomToRoute)
{
    QElapsedTimer timer;
    timer.start();
    const QString event = QStringLiteral("routing.route.layer.add");
    std::unique_ptr<RouteResultVectorLayer> layer = createRouteLayer(result, name);
    if (!layer) {
        Logger::writeEvent(kRoutingChannel, event, LogLevel::Warning, timer.elapsed(),
            { field("status", QStringLiteral("failed")), field("reason", QStringLiteral("invalid_route_result")),
                field("routeSucceeded", boolText(result.succeeded())),
                field("worldPoints", qint64(result.worldPoints.size())) });
        return -1;
    }
    const int index = insertOwnedLayer(std::move(layer), nullptr);
    if (index < 0) {
        Logger::writeEvent(kRoutingChannel, event, LogLevel::Warning, timer.elapsed(),
            { field("status", QStringLiteral("failed")),
                field("reason", QStringLiteral("viewer_add_layer_rejected")) });
        return -1;
    }
    if (zoomToRoute)
        zoomToLayer(index);
    Logger::writeEvent(kRoutingChannel, event, LogLevel::Info, timer.elapsed(),
        { field("status", QStringLiteral("ok")), field("layerIndex", QString::number(index)),
            field("layer", name.isEmpty() ? QStringLiteral("Route") : name),
            field("points", qint64(result.worldPoints.size())), field("fromNode", result.fromNode),
            field("toNode", result.toNode), field("distance_m", diagnosticNumber(result.route.distance)),
            field("time_s", diagnosticNumber(result.route.time)), field("zoomToRoute", boolText(zoomToRoute)) });
    return index;
}

GisViewerRouteResult GisViewer::addShortestRouteLayerBetweenPoints(const GisShapePoint& start,
    const GisShapePoint& end, RoutingCostMetric metric, double tolerance, double speed, const QString& name,
    bool zoomToRoute)
{
    GisViewerRouteResult result = shortestRouteBetweenPoints(start, end, metric, tolerance, speed);
    if (result.succeeded()) {
        result.layerIndex = addRouteLayer(result, name, zoomToRoute);
        if (result.layerIndex < 0)
            result.errorMessage = QStringLiteral("Route layer could not be added.");
    }
    return result;
}

} // namespace Quillmere::Viewer
