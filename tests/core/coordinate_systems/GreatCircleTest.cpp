/*
 * Checks great-circle lengths in two stages: first against arcs whose angle is known in advance,
 * then as a ratio to the WGS 84 geodesic between the same two points. Coordinates are degrees,
 * longitude first, and lengths are metres.
 */
#include "core/coordinate_systems/GreatCircle.h"

#include "support/WgsGeodesic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace {

using Quillmere::Core::CoordinateSystems::GreatCircle;
using Quillmere::Tests::LonLat;

// Lengths on the sphere against the arc they must be, and against the WGS 84
// geodesic (PROJ), which a sphere of the semi-major axis follows within
// 0.5 % in any direction.
TEST(GreatCircleTest, ArcsOnTheSphereFollowTheEllipsoid)
{
    const double perDegree = GreatCircle::radius * std::numbers::pi / 180.0;
    EXPECT_DOUBLE_EQ(GreatCircle::metresPerDegree, perDegree);
    EXPECT_NEAR(GreatCircle::distance(10, 0, 40, 0), 30 * perDegree, 1e-6);
    EXPECT_NEAR(GreatCircle::distance(30, -10, 30, 20), 30 * perDegree, 1e-6);
    // The shorter way round, however many turns apart.
    EXPECT_NEAR(GreatCircle::distance(179, 0, -179, 0), 2 * perDegree, 1e-6);
    // 530 is 170 plus a full turn. The raw differences of 700 and 340 degrees both come down to 20
    // degrees the short way round.
    EXPECT_NEAR(GreatCircle::distance(-170, 10, 530, 10), GreatCircle::distance(-170, 10, 170, 10), 1e-6);
    EXPECT_EQ(GreatCircle::distance(15, 60, 15, 60), 0.0);
    constexpr double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(std::isnan(GreatCircle::distance(0, 0, inf, 0)));
    EXPECT_TRUE(std::isnan(GreatCircle::distance(0, std::nan(""), 1, 0)));

    const Quillmere::Tests::WgsGeodesic geodesic;
    struct Case
    {
        LonLat a;
        LonLat b;
    };
    // The pairs run from about 22 m to an ocean crossing. The last lies on opposite meridians 0.1
    // degrees from the pole, so its shortest path crosses the pole.
    const Case cases[] = {
        { { 15, 60 }, { 15.01, 60 } },
        { { 15, 60 }, { 15, 60.01 } },
        { { 15.0025, 60.0002 }, { 15.0025, 60 } },
        { { 0, 0 }, { 1, 0 } },
        { { -74, 40.7 }, { 2.35, 48.86 } },
        { { 10, 89.9 }, { -170, 89.9 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            testing::Message() << c.a.first << "," << c.a.second << " to " << c.b.first << "," << c.b.second);
        const double sphere = GreatCircle::distance(c.a.first, c.a.second, c.b.first, c.b.second);
        EXPECT_NEAR(sphere / geodesic.distance(c.a, c.b), 1.0, 0.005);
        // Exact equality: swapping the ends must not change even the last bit.
        EXPECT_EQ(sphere, GreatCircle::distance(c.b.first, c.b.second, c.a.first, c.a.second));
    }
}

} // namespace
