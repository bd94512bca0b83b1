#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/routing/RoutingPoint.h"

#include <QList>
#include <QString>

namespace Quillmere::Core::Routing {

// One route from a search: the nodes it passes, its line and its totals.
struct QUILLMERE_CORE_EXPORT RoutingRoute
{
    int id = -1;
    QList<int> nodes;
    QList<RoutingPoint> geometry;
    // Sum of the edge lengths, in the graph's length unit (RoutingCoordinates).
    double distance = 0.0;
    // Sum of the edge travel times, seconds.
    double time = 0.0;
    // Kept for callers; the search neither fills nor reads it.
    double reservedValue = 0.0;
    // time or distance, by the search's metric; +inf when no route was found.
    double cost = 0.0;
    bool found = true;
    // Empty, or "No route found.".
    QString message;

    int size() const { return int(nodes.size()); }
    bool isEmpty() const { return nodes.isEmpty(); }
};

} // namespace Quillmere::Core::Routing
