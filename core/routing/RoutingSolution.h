#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/routing/RoutingRoute.h"

#include <QList>

namespace Quillmere::Core::Routing {

// A set of routes, one per vehicle; a value type with its totals.
struct QUILLMERE_CORE_EXPORT RoutingSolution
{
    QList<RoutingRoute> routes;

    double totalDistance() const
    {
        double total = 0.0;
        for (const RoutingRoute& route : routes)
            total += route.distance;
        return total;
    }

    double totalTime() const
    {
        double total = 0.0;
        for (const RoutingRoute& route : routes)
            total += route.time;
        return total;
    }

    // Routes that hold at least one node.
    int vehiclesUsed() const
    {
        int used = 0;
        for (const RoutingRoute& route : routes)
            used += route.isEmpty() ? 0 : 1;
        return used;
    }
};

} // namespace Quillmere::Core::Routing
