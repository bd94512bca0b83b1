#pragma once

#include "core/QuillmereCoreExport.h"

#include <cmath>

namespace Quillmere::Core::Routing {

// A point of a routing graph in the graph's own coordinates (longitude and
// latitude in degrees on a geographic graph).
struct QUILLMERE_CORE_EXPORT RoutingPoint
{
    double x = 0.0;
    double y = 0.0;

    // Euclidean distance in coordinate units, whatever the unit of the graph's
    // lengths (RoutingGraph::segmentLength measures edges). Written out as the
    // square root of the summed squares (not std::hypot), so that every
    // caller, the node index included, measures exactly the same value for
    // the same two points.
    double distanceTo(const RoutingPoint& other) const
    {
        const double dx = other.x - x;
        const double dy = other.y - y;
        return std::sqrt(dx * dx + dy * dy);
    }

    bool isNull() const { return x == 0.0 && y == 0.0; }

    // Exact comparison; a NaN coordinate is never equal.
    bool operator==(const RoutingPoint& other) const { return x == other.x && y == other.y; }
    bool operator!=(const RoutingPoint& other) const { return !(*this == other); }
};

} // namespace Quillmere::Core::Routing
