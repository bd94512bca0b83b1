#pragma once

#include "core/routing/RoutingPoint.h"
#include "core/routing/RoutingRoute.h"
#include "core/shapes/GisShapePoint.h"
#include "viewer/QuillmereViewerExport.h"

#include <QList>
#include <QString>

#include <limits>

namespace Quillmere::Viewer {

// A route between two map points snapped onto the routing graph
// (GisViewer::shortestRouteBetweenPoints). Points are in the routing layer's
// coordinates, and only worldPoints in the view's. Snap and route distances
// are metres when the routing layer is in a geographic system, else in the
// layer's units (metres for the usual projected systems); times are seconds.
struct QUILLMERE_VIEWER_EXPORT GisViewerRouteResult
{
    // The chosen route through the graph, its line running from the start's
    // snap point to the end's.
    Core::Routing::RoutingRoute route;
    // Node where the start's piece of its snapped road ends (for a route
    // along one road: that road's first node).
    int fromNode = -1;
    // Where the start point lies on the graph.
    Core::Routing::RoutingPoint fromPoint;
    // Distance from the start point to fromPoint.
    double fromSnap = std::numeric_limits<double>::infinity();
    // Node where the end's piece of its snapped road begins (for a route along
    // one road: that road's last node).
    int toNode = -1;
    Core::Routing::RoutingPoint toPoint;
    double toSnap = std::numeric_limits<double>::infinity();
    // The route line in view coordinates.
    QList<Core::Shapes::GisShapePoint> worldPoints;
    // Why there is no route or no route layer; empty on success.
    QString errorMessage;
    // Position of the route layer in the viewer's layer list; -1 when none was
    // added.
    int layerIndex = -1;

    // No error, and a found route that passes at least one node.
    bool succeeded() const;
};

} // namespace Quillmere::Viewer
