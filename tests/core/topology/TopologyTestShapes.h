#pragma once

// Small builders for the topology tests: parts, polygons and polylines from
// coordinate lists, and a shape kind the engine does not know.

#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"

#include <initializer_list>
#include <ostream>
#include <utility>
#include <vector>

namespace Quillmere::Tests::Topology {

using Core::Shapes::GisExtent;
using Core::Shapes::GisShape;
using Core::Shapes::GisShapePart;
using Core::Shapes::GisShapePoint;
using Core::Shapes::GisShapePolygon;
using Core::Shapes::GisShapePolyline;

using XY = std::pair<double, double>;
using Coordinates = std::vector<XY>;

inline GisShapePart part(const Coordinates& coordinates)
{
    GisShapePart p;
    for (const auto& [x, y] : coordinates)
        p.append(GisShapePoint(x, y));
    return p;
}

inline Coordinates coordinatesOf(const GisShapePart& p)
{
    Coordinates result;
    for (const GisShapePoint& v : p)
        result.emplace_back(v.x(), v.y());
    return result;
}

inline GisShapePolygon polygon(std::initializer_list<Coordinates> rings)
{
    GisShapePolygon shape;
    for (const Coordinates& r : rings)
        shape.parts().append(part(r));
    return shape;
}

inline GisShapePolyline polyline(std::initializer_list<Coordinates> parts)
{
    GisShapePolyline shape;
    for (const Coordinates& p : parts)
        shape.parts().append(part(p));
    return shape;
}

// Closed counter-clockwise square with its lower left corner at (x, y).
inline Coordinates square(double x, double y, double size)
{
    return { { x, y }, { x + size, y }, { x + size, y + size }, { x, y + size }, { x, y } };
}

inline Coordinates reversed(Coordinates c)
{
    return Coordinates(c.rbegin(), c.rend());
}

// A shape of a kind the engine does not handle, as the viewer library defines
// its own.
class ForeignShape : public GisShape
{
public:
    GisExtent extent() const override { return GisExtent(0, 0, 1, 1); }
    bool isEmpty() const override { return false; }
    bool contains(const GisShapePoint&, double) const override { return false; }
    QString toWkt() const override { return QString(); }
    void fromWkt(const QString&) override { }
};

} // namespace Quillmere::Tests::Topology
