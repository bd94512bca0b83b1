/*
 * Picks an origin for each axis from a bounding box, subtracts it from coordinates before a
 * computation and adds it back to the results. The constructors fix that origin, and every later
 * conversion only reads it, so one frame must serve both directions: a shape moved by one frame
 * and returned by another would land elsewhere. Points and parts come back as new values,
 * localCopy builds a new shape, and moveToWorld changes its argument in place.
 */
#include "core/topology/GisTopologyLocalFrame.h"

#include "core/shapes/GisShapeParts.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"

namespace Quillmere::Core::Topology {

using Shapes::GisShape;
using Shapes::GisShapePart;
using Shapes::GisShapePoint;
using Shapes::GisShapePolygon;
using Shapes::GisShapePolyline;

namespace {

// The middle of [low, high] when the interval lies within a factor of two on
// one side of zero, else 0. high - low is then exact, and so is its half, so
// the middle stays inside the interval and every value of it minus the middle
// is exact.
double axisOrigin(double low, double high)
{
    // For 4 to 6 the test 6 <= 8 holds and the middle is 5; for 1 to 3, 3 > 2 fails and the axis
    // stays put. An interval that touches or spans zero fails both tests, as does a NaN bound.
    const bool positive = low > 0.0 && high <= 2.0 * low;
    const bool negative = high < 0.0 && low >= 2.0 * high;
    if (!positive && !negative)
        return 0.0;
    return low + (high - low) / 2.0;
}

void translateParts(QList<GisShapePart>& parts, double dx, double dy)
{
    for (GisShapePart& part : parts) {
        for (GisShapePoint& p : part) {
            p.setX(p.x() + dx);
            p.setY(p.y() + dy);
        }
    }
}

// A new part of move(p) for each point p of the part, in order.
template <typename Move>
GisShapePart eachPointMoved(const GisShapePart& part, Move move)
{
    GisShapePart moved;
    moved.reserve(part.size());
    for (const GisShapePoint& p : part)
        moved.append(move(p));
    return moved;
}

} // namespace

// The axes are decided separately: x from 4 to 6 with y from -1 to 3 gives the origin (5, 0), so
// only x moves.
GisTopologyLocalFrame::GisTopologyLocalFrame(const Shapes::GisExtent& box)
{
    if (box.isEmpty())
        return;
    m_x = axisOrigin(box.xMin(), box.xMax());
    m_y = axisOrigin(box.yMin(), box.yMax());
}

GisTopologyLocalFrame::GisTopologyLocalFrame(const Part& points)
    : GisTopologyLocalFrame(Shapes::Detail::partsExtent(QList<Part> { points }))
{
}

GisTopologyLocalFrame::Point GisTopologyLocalFrame::toLocal(const Point& p) const
{
    return Point(p.x() - m_x, p.y() - m_y);
}

GisTopologyLocalFrame::Point GisTopologyLocalFrame::toWorld(const Point& p) const
{
    // An input vertex returns exactly, but a vertex computed in local coordinates is rounded to
    // the nearest double by this addition.
    return Point(p.x() + m_x, p.y() + m_y);
}

GisTopologyLocalFrame::Part GisTopologyLocalFrame::toLocal(const Part& part) const
{
    if (isIdentity())
        return part;
    return eachPointMoved(part, [this](const Point& p) { return toLocal(p); });
}

GisTopologyLocalFrame::Part GisTopologyLocalFrame::toWorld(const Part& part) const
{
    if (isIdentity())
        return part;
    return eachPointMoved(part, [this](const Point& p) { return toWorld(p); });
}

QList<GisTopologyLocalFrame::Part> GisTopologyLocalFrame::toLocal(const QList<Part>& parts) const
{
    // The list shares its data until translateParts writes to it and detaches it, so the caller's
    // parts keep their world coordinates.
    QList<Part> moved = parts;
    if (!isIdentity())
        translateParts(moved, -m_x, -m_y);
    return moved;
}

std::unique_ptr<GisShape> GisTopologyLocalFrame::localCopy(const GisShape& shape) const
{
    std::unique_ptr<GisShape> copy;
    if (const auto* point = dynamic_cast<const GisShapePoint*>(&shape)) {
        copy = std::make_unique<GisShapePoint>(toLocal(*point));
    } else if (const auto* line = dynamic_cast<const GisShapePolyline*>(&shape)) {
        auto result = std::make_unique<GisShapePolyline>();
        result->parts() = toLocal(line->parts());
        copy = std::move(result);
    } else if (const auto* polygon = dynamic_cast<const GisShapePolygon*>(&shape)) {
        auto result = std::make_unique<GisShapePolygon>();
        result->parts() = toLocal(polygon->parts());
        copy = std::move(result);
    } else {
        return nullptr;
    }
    // The branches above fill in coordinates only, so type, id and attributes have to be carried
    // over here.
    copy->setShapeType(shape.shapeType());
    copy->setId(shape.id());
    copy->attributes() = shape.attributes();
    return copy;
}

void GisTopologyLocalFrame::moveToWorld(GisShape& shape) const
{
    // Nothing records that a shape has been moved, so call this once per result: a second call
    // would shift it by the origin again.
    if (isIdentity())
        return;
    if (auto* point = dynamic_cast<GisShapePoint*>(&shape)) {
        point->setX(point->x() + m_x);
        point->setY(point->y() + m_y);
    } else if (auto* line = dynamic_cast<GisShapePolyline*>(&shape)) {
        translateParts(line->parts(), m_x, m_y);
    } else if (auto* polygon = dynamic_cast<GisShapePolygon*>(&shape)) {
        translateParts(polygon->parts(), m_x, m_y);
    }
}

} // namespace Quillmere::Core::Topology
