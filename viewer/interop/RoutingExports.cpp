// The viewer's routing graph and route requests through the C interface:
// options and texts converted at the boundary, and a route's figures copied
// into the host's fixed record field by field.

#include "core/routing/RoutingCostMetric.h"
#include "core/shapes/GisShapePoint.h"
#include "viewer/GisViewer.h"
#include "viewer/GisViewerRouteResult.h"
#include "viewer/GisViewerRoutingBuildOptions.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/QuillmereViewer.h"

using Quillmere::Core::Routing::RoutingCostMetric;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerRouteResult;
using Quillmere::Viewer::GisViewerRoutingBuildOptions;
using Quillmere::Viewer::Interop::InteropBridge;

namespace {

// Each field on its own: the reserved bytes are the host's and stay as they
// were, which a whole-record assignment would not guarantee.
void fillSummary(QuillmereViewerRouteSummary& out, const GisViewerRouteResult& result)
{
    out.succeeded = result.succeeded();
    out.distanceMeters = result.route.distance;
    out.timeSeconds = result.route.time;
    out.cost = result.route.cost;
    out.fromSnapMeters = result.fromSnap;
    out.toSnapMeters = result.toSnap;
    out.layerIndex = result.succeeded() ? result.layerIndex : -1;
}

} // namespace

extern "C" {

bool QuillmereViewer_BuildRoutingGraphForLayer(QuillmereViewerHandle handle, int layerIndex,
    bool bidirectional, const wchar_t* speedField, const wchar_t* nameField, double snapTolerance,
    double defaultSpeed)
{
    return InteropBridge::onViewer(handle, false, [&](GisViewer& viewer) {
        GisViewerRoutingBuildOptions options;
        options.snapTolerance = snapTolerance;
        options.bidirectional = bidirectional;
        // Untrimmed; a null text is no field, not the defaults the options
        // carry for the widget's own callers.
        options.speedField = InteropBridge::fromWide(speedField);
        options.nameField = InteropBridge::fromWide(nameField);
        options.defaultSpeed = defaultSpeed;
        return viewer.buildRoutingGraphForLayer(layerIndex, options);
    });
}

bool QuillmereViewer_HasRoutingGraph(QuillmereViewerHandle handle)
{
    return InteropBridge::onViewer(handle, false, [](GisViewer& viewer) { return viewer.hasRoutingGraph(); });
}

void QuillmereViewer_ClearRoutingGraph(QuillmereViewerHandle handle)
{
    InteropBridge::onViewer(handle, 0, [](GisViewer& viewer) {
        viewer.clearRoutingGraph();
        return 0;
    });
}

int QuillmereViewer_GetRoutingGraphLayerIndex(QuillmereViewerHandle handle)
{
    return InteropBridge::onViewer(
        handle, -1, [](GisViewer& viewer) { return viewer.routingGraphLayerIndex(); });
}

int QuillmereViewer_GetRoutingGraphNodeCount(QuillmereViewerHandle handle)
{
    return InteropBridge::onViewer(
        handle, 0, [](GisViewer& viewer) { return viewer.routingGraphNodeCount(); });
}

int QuillmereViewer_GetRoutingGraphEdgeCount(QuillmereViewerHandle handle)
{
    return InteropBridge::onViewer(
        handle, 0, [](GisViewer& viewer) { return viewer.routingGraphEdgeCount(); });
}

bool QuillmereViewer_AddShortestRouteLayerBetweenPoints(QuillmereViewerHandle handle, int metric,
    const wchar_t* name, bool zoomToRoute, QuillmereViewerRouteSummary* out, double startX, double startY,
    double endX, double endY, double snapTolerance, double speed)
{
    return InteropBridge::onViewer(handle, false, [&](GisViewer& viewer) {
        const QString given = InteropBridge::fromWide(name);
        const GisViewerRouteResult result = viewer.addShortestRouteLayerBetweenPoints(
            GisShapePoint(startX, startY), GisShapePoint(endX, endY),
            metric == 1 ? RoutingCostMetric::TravelTime : RoutingCostMetric::Distance, snapTolerance, speed,
            given.isEmpty() ? QStringLiteral("Route") : given, zoomToRoute);
        if (out)
            fillSummary(*out, result);
        return result.succeeded();
    });
}

} // extern "C"
