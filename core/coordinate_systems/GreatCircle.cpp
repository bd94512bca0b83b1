/*
 * Computes ground distance on a sphere by the haversine formula, after reducing the longitude
 * difference to the shorter way round.
 */
#include "core/coordinate_systems/GreatCircle.h"

#include <algorithm>
#include <cmath>

namespace Quillmere::Core::CoordinateSystems {

namespace {

constexpr double kDiameter = 2.0 * GreatCircle::radius;
constexpr double kRadiansPerDegree = 0.017453292519943295;

} // namespace

double GreatCircle::distance(double longitude1, double latitude1, double longitude2, double latitude2)
{
    // A bounded reduction, so that an enormous or infinite difference cannot
    // loop.
    double dLon = longitude2 - longitude1;
    if (std::isfinite(dLon) && std::abs(dLon) > 180.0) {
        // From 179 to -179 the difference is -358, which fmod keeps and the +360 below turns into
        // 2.
        dLon = std::fmod(dLon, 360.0);
        if (dLon > 180.0)
            dLon -= 360.0;
        else if (dLon < -180.0)
            dLon += 360.0;
    }
    const double sinLat = std::sin((latitude2 - latitude1) * kRadiansPerDegree / 2.0);
    const double sinLon = std::sin(dLon * kRadiansPerDegree / 2.0);
    const double h = sinLat * sinLat
        + std::cos(latitude1 * kRadiansPerDegree) * std::cos(latitude2 * kRadiansPerDegree) * sinLon * sinLon;
    // Rounding can lift the root just above 1 for opposite points, where asin would give NaN.
    return kDiameter * std::asin(std::min(std::sqrt(h), 1.0));
}

} // namespace Quillmere::Core::CoordinateSystems
