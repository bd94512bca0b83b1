#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/routing/RoutingPoint.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

namespace Quillmere::Core::Routing {

// A directed edge of a routing graph. Its end nodes need not exist in the graph.
struct QUILLMERE_CORE_EXPORT RoutingEdge
{
    // A negative id asks RoutingGraph::addEdge to assign the next one.
    int id = -1;
    int from = -1;
    int to = -1;
    // For edges built from polylines, the polyline's length: metres on a
    // geographic graph, coordinate units on a planar one (RoutingCoordinates).
    double length = 0.0;
    // km/h.
    double speed = 50.0;
    // Kept and copied for callers; nothing here reads it.
    bool reservedFlag = false;
    // Runs from the start of the edge to its end.
    QList<RoutingPoint> geometry;
    // Free attributes; edges built from polylines carry the road name under "name".
    QMap<QString, QVariant> attributes;

    // Seconds when the length is in metres. Without a positive speed the answer is
    // 0: the edge has no fallback speed of its own (searches apply theirs).
    double travelTime() const { return speed > 0.0 ? length / (speed * 1000.0 / 3600.0) : 0.0; }
};

} // namespace Quillmere::Core::Routing
