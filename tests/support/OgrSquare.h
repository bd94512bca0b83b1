#pragma once

#include <ogr_geometry.h>

namespace Quillmere::Tests {

// The axis-aligned square of side `side` whose lower left corner is (x, y),
// as one closed outer ring: the shape test and benchmark fixtures put in
// their cells.
inline OGRPolygon ogrSquare(double x, double y, double side)
{
    OGRLinearRing ring;
    ring.addPoint(x, y);
    ring.addPoint(x + side, y);
    ring.addPoint(x + side, y + side);
    ring.addPoint(x, y + side);
    ring.closeRings();
    OGRPolygon polygon;
    polygon.addRing(&ring);
    return polygon;
}

} // namespace Quillmere::Tests
