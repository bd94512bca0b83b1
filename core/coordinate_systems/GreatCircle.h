#pragma once

#include "core/QuillmereCoreExport.h"

namespace Quillmere::Core::CoordinateSystems {

// Lengths on the ground for coordinates in degrees, x the longitude and y the
// latitude, on a sphere of the WGS 84 semi-major axis. The measure tool and
// routing over geographic layers share it, so that a length measured on the
// map and a route's length agree. Against the WGS 84 ellipsoid its lengths
// are within about 0.5 %.
class QUILLMERE_CORE_EXPORT GreatCircle
{
public:
    // Metres.
    static constexpr double radius = 6378137.0;
    // radius × π / 180: the length of one degree along a great circle.
    static constexpr double metresPerDegree = 111319.49079327357;

    // The great-circle distance in metres between two points, by the
    // haversine formula. Longitudes more than 180° apart are taken the
    // shorter way round (179° and -179° are two degrees apart); a coordinate
    // that is not finite gives NaN.
    static double distance(double longitude1, double latitude1, double longitude2, double latitude2);
};

} // namespace Quillmere::Core::CoordinateSystems
