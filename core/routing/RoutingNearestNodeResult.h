#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/routing/RoutingPoint.h"

#include <limits>

namespace Quillmere::Core::Routing {

// The answer of RoutingNodeIndex::nearestNode; the default is "nothing found".
struct QUILLMERE_CORE_EXPORT RoutingNearestNodeResult
{
    int nodeId = -1;
    // The found node's location; (0, 0) when nothing was found.
    RoutingPoint point;
    double distance = std::numeric_limits<double>::infinity();

    bool found() const { return nodeId >= 0; }
};

} // namespace Quillmere::Core::Routing
