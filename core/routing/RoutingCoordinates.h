#pragma once

namespace Quillmere::Core::Routing {

// How a routing graph reads the coordinates of its points, and so what unit
// its lengths are in.
enum class RoutingCoordinates : int
{
    // Points in a plane: lengths are straight-line distances in the
    // coordinates' own unit (metres for the usual projected systems).
    Planar = 0,
    // Longitude (x) and latitude (y) in degrees: lengths are metres on the
    // ground, each segment the great-circle distance between its ends
    // (Core::CoordinateSystems::GreatCircle).
    Geographic = 1
};

} // namespace Quillmere::Core::Routing
