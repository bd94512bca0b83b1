#pragma once

#include <cstdint>

namespace Quillmere::Core::Shapes {

// Geometry kind codes in the numbering of the ESRI shapefile format. The shape
// classes only ever set None, Point, Polyline and Polygon themselves; the other
// codes are stored when read from shapefiles or set at layer level. No shape
// stores z values, so the Z codes add none.
enum class GisShapeType : std::int32_t
{
    None = 0,
    Point = 1,
    Polyline = 3,
    Polygon = 5,
    MultiPoint = 8,
    PointZ = 11,
    PolylineZ = 13,
    PolygonZ = 15,
    MultiPointZ = 18,
};

} // namespace Quillmere::Core::Shapes
