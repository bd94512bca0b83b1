#pragma once

namespace Quillmere::Core::Routing {

// What an edge costs in a search. Every value other than Distance counts as
// travel time.
enum class RoutingCostMetric : int
{
    // The edge length: metres on a geographic graph, else coordinate units
    // (see RoutingCoordinates).
    Distance = 0,
    // The travel time in seconds, from the length in metres and the speed in km/h.
    TravelTime = 1
};

} // namespace Quillmere::Core::Routing
