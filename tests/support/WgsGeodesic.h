#pragma once

// The WGS 84 ellipsoid's geodesic lengths and areas from PROJ's geodesic
// routines (Karney's algorithms), the oracle of lengths and areas measured on
// longitude and latitude. Only tests link PROJ directly.

#include <cmath>
#include <geodesic.h>
#include <utility>
#include <vector>

namespace Quillmere::Tests {

// Longitude, latitude in degrees.
using LonLat = std::pair<double, double>;

class WgsGeodesic
{
public:
    WgsGeodesic() { geod_init(&m_geodesic, 6378137.0, 1.0 / 298.257223563); }

    // Metres along the geodesic between two points.
    double distance(const LonLat& a, const LonLat& b) const
    {
        double metres = 0.0;
        geod_inverse(&m_geodesic, a.second, a.first, b.second, b.first, &metres, nullptr, nullptr);
        return metres;
    }

    // Metres along the geodesics between consecutive points.
    double lineLength(const std::vector<LonLat>& points) const
    {
        double total = 0.0;
        for (std::size_t i = 1; i < points.size(); ++i)
            total += distance(points[i - 1], points[i]);
        return total;
    }

    // Square metres inside the ring (closed implicitly) whose edges are
    // geodesics between its points.
    double ringArea(const std::vector<LonLat>& ring) const
    {
        std::vector<double> lons, lats;
        for (const LonLat& point : ring) {
            lons.push_back(point.first);
            lats.push_back(point.second);
        }
        double area = 0.0;
        geod_polygonarea(&m_geodesic, lats.data(), lons.data(), int(ring.size()), &area, nullptr);
        return std::abs(area);
    }

    // The area of the region whose edges run straight in longitude and
    // latitude (as a map in degrees draws them): each edge cut into `pieces`
    // short geodesics, which follow it ever closer as they shorten.
    double straightEdgedRegionArea(const std::vector<LonLat>& ring, int pieces = 2000) const
    {
        std::vector<LonLat> dense;
        for (std::size_t i = 0; i < ring.size(); ++i) {
            const LonLat& a = ring[i];
            const LonLat& b = ring[(i + 1) % ring.size()];
            for (int k = 0; k < pieces; ++k) {
                const double t = double(k) / pieces;
                dense.push_back({ a.first + t * (b.first - a.first), a.second + t * (b.second - a.second) });
            }
        }
        return ringArea(dense);
    }

private:
    geod_geodesic m_geodesic {};
};

} // namespace Quillmere::Tests
