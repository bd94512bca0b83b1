// The engine object, its vertex, segment and ring primitives, and the shape
// utilities the other operations share. Predicates and booleans live in their
// own sources beside this one.

#include "core/topology/GisTopology.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace Quillmere::Core::Topology {

using Shapes::GisExtent;
using Shapes::GisShape;
using Shapes::GisShapePoint;
using Shapes::GisShapePolygon;
using Shapes::GisShapePolyline;
using Shapes::GisShapeType;

void GisTopology::SetTolerance(double value)
{
    // NaN fails the comparison and so stores 0 as well.
    m_tolerance = value > 0.0 ? value : 0.0;
}

void GisTopology::SetBusyCallback(BusyCallback callback)
{
    m_busyCallback = std::move(callback);
}

bool GisTopology::reportBusy(int current, int total) const
{
    return !m_busyCallback || m_busyCallback(current, total);
}

bool GisTopology::CloseTo(double x, double y, double t)
{
    return std::abs(x - y) <= t;
}

bool GisTopology::SamePoint(const Point& a, const Point& b, double t)
{
    // A zero tolerance means exact equality; the squared form alone would
    // call points apart by less than about 1e-154 the same (the square
    // underflows to 0).
    if (t == 0.0)
        return a.x() == b.x() && a.y() == b.y();
    const double dx = a.x() - b.x();
    const double dy = a.y() - b.y();
    // Squared on both sides: no root, and NaN anywhere makes it false.
    return dx * dx + dy * dy <= t * t;
}

bool GisTopology::LessPoint(const Point& a, const Point& b)
{
    if (a.x() < b.x())
        return true;
    if (a.x() > b.x())
        return false;
    return a.y() < b.y();
}

double GisTopology::Cross(const Point& a, const Point& b, const Point& c)
{
    return (b.x() - a.x()) * (c.y() - a.y()) - (c.x() - a.x()) * (b.y() - a.y());
}

double GisTopology::DistancePointToSegment(const Point& p, const Point& a, const Point& b)
{
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    const double length2 = dx * dx + dy * dy;
    if (length2 <= kDegenerate)
        return std::hypot(p.x() - a.x(), p.y() - a.y());
    const double s = std::clamp(((p.x() - a.x()) * dx + (p.y() - a.y()) * dy) / length2, 0.0, 1.0);
    return std::hypot(p.x() - (a.x() + s * dx), p.y() - (a.y() + s * dy));
}

bool GisTopology::PointOnSegment(const Point& p, const Point& a, const Point& b, double t)
{
    // The box test first: it is cheaper and rejects almost every pair.
    return std::min(a.x(), b.x()) - t <= p.x() && p.x() <= std::max(a.x(), b.x()) + t
        && std::min(a.y(), b.y()) - t <= p.y() && p.y() <= std::max(a.y(), b.y()) + t
        && DistancePointToSegment(p, a, b) <= t;
}

bool GisTopology::SegmentIntersectionPoint(
    const Point& p1, const Point& p2, const Point& p3, const Point& p4, double t, Point* out)
{
    const double d1x = p2.x() - p1.x();
    const double d1y = p2.y() - p1.y();
    const double d2x = p4.x() - p3.x();
    const double d2y = p4.y() - p3.y();
    const double determinant = d1x * d2y - d1y * d2x;

    if (std::abs(determinant) <= t) {
        // Parallel, or too short to tell at this tolerance: they meet only
        // where an end point lies on the other segment, the first one found.
        const Point* found = nullptr;
        if (PointOnSegment(p1, p3, p4, t))
            found = &p1;
        else if (PointOnSegment(p2, p3, p4, t))
            found = &p2;
        else if (PointOnSegment(p3, p1, p2, t))
            found = &p3;
        else if (PointOnSegment(p4, p1, p2, t))
            found = &p4;
        if (found == nullptr)
            return false;
        if (out != nullptr)
            *out = Point(found->x(), found->y());
        return true;
    }

    const double ex = p3.x() - p1.x();
    const double ey = p3.y() - p1.y();
    const double s = (ex * d2y - ey * d2x) / determinant;
    const double u = (ex * d1y - ey * d1x) / determinant;
    // Written so that a NaN parameter (NaN input) answers false.
    if (!(s >= -t && s <= 1.0 + t && u >= -t && u <= 1.0 + t))
        return false;
    if (out != nullptr)
        *out = Point(p1.x() + s * d1x, p1.y() + s * d1y);
    return true;
}

bool GisTopology::ProperSegmentIntersection(
    const Point& p1, const Point& p2, const Point& p3, const Point& p4, double t)
{
    // Relative to p1: far from the origin the meeting point could not be held
    // closer than a unit in the last place of its coordinates (about 2e-9 at
    // 1e7), so a meeting at a shared vertex would miss the default tolerance
    // and count as a crossing there, and not at the origin.
    const Point q2(p2.x() - p1.x(), p2.y() - p1.y());
    const Point q3(p3.x() - p1.x(), p3.y() - p1.y());
    const Point q4(p4.x() - p1.x(), p4.y() - p1.y());
    const Point q1(0.0, 0.0);
    Point x;
    return SegmentIntersectionPoint(q1, q2, q3, q4, t, &x) && !SamePoint(x, q1, t) && !SamePoint(x, q2, t)
        && !SamePoint(x, q3, t) && !SamePoint(x, q4, t);
}

bool GisTopology::IntersectInfiniteLines(
    const Point& p1, const Point& p2, const Point& p3, const Point& p4, Point& out)
{
    const double determinant = (p1.x() - p2.x()) * (p3.y() - p4.y()) - (p1.y() - p2.y()) * (p3.x() - p4.x());
    // Also false for NaN.
    if (!(std::abs(determinant) > kDegenerate))
        return false;
    // The cross products are taken relative to p1, where the line p1p2 passes
    // through the origin: on absolute coordinates near 1e7 they are sums of
    // terms near 1e14 and keep nothing of a small offset (mitred buffer
    // corners came out a tenth of the distance off).
    const double x2 = p2.x() - p1.x();
    const double y2 = p2.y() - p1.y();
    const double x3 = p3.x() - p1.x();
    const double y3 = p3.y() - p1.y();
    const double x4 = p4.x() - p1.x();
    const double y4 = p4.y() - p1.y();
    const double e = x3 * y4 - y3 * x4;
    const double x = p1.x() + x2 * e / determinant;
    const double y = p1.y() + y2 * e / determinant;
    out = Point(x, y);
    constexpr double largest = std::numeric_limits<double>::max();
    return !out.isEmpty() && std::abs(x) <= largest && std::abs(y) <= largest;
}

bool GisTopology::UnitNormal(const Point& a, const Point& b, bool left, double& nx, double& ny)
{
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    const double length = std::hypot(dx, dy);
    if (!(length > kDegenerate))
        return false;
    if (left) {
        nx = -dy / length;
        ny = dx / length;
    } else {
        nx = dy / length;
        ny = -dx / length;
    }
    return true;
}

GisTopology::Point GisTopology::OffsetPoint(const Point& p, double nx, double ny, double d)
{
    return Point(p.x() + d * nx, p.y() + d * ny);
}

double GisTopology::RingArea(const Part& points)
{
    const qsizetype n = points.size();
    if (n < 3)
        return 0.0;
    // Relative to the first vertex: the shoelace on absolute coordinates near
    // 1e7 sums terms near 1e14 and cannot see an area below about 0.01.
    const double x0 = points[0].x();
    const double y0 = points[0].y();
    double twice = 0.0;
    for (qsizetype i = 0; i < n; ++i) {
        const Point& a = points[i];
        const Point& b = points[i + 1 < n ? i + 1 : 0];
        twice += (a.x() - x0) * (b.y() - y0) - (b.x() - x0) * (a.y() - y0);
    }
    return 0.5 * twice;
}

bool GisTopology::PartHasSelfIntersection(const Part& points, bool closed, double t)
{
    const qsizetype n = points.size();
    if (n < 2)
        return false;
    for (qsizetype i = 0; i + 3 <= n; ++i) {
        // The first and last segment of a closed ring meet at the closing
        // point, so they count as adjacent.
        const qsizetype lastJ = (closed && i == 0) ? n - 3 : n - 2;
        for (qsizetype j = i + 2; j <= lastJ; ++j) {
            if (ProperSegmentIntersection(points[i], points[i + 1], points[j], points[j + 1], t))
                return true;
        }
    }
    return false;
}

GisTopology::Part GisTopology::CleanPart(const Part& points, bool closeRing, bool keepDegenerate, double t)
{
    Part kept;
    kept.reserve(points.size() + 1);
    for (const Point& p : points) {
        if (p.isEmpty())
            continue;
        if (!kept.isEmpty() && SamePoint(kept.constLast(), p, t))
            continue;
        kept.append(Point(p.x(), p.y()));
    }
    if (closeRing && kept.size() > 2 && !SamePoint(kept.constFirst(), kept.constLast(), t))
        kept.append(kept.constFirst());
    if (keepDegenerate)
        return kept;
    if (closeRing ? (kept.size() >= 1 && kept.size() <= 3) : kept.size() == 1)
        return Part();
    return kept;
}

GisTopology::Point GisTopology::CentroidOfExtent(const GisExtent& extent)
{
    if (extent.isEmpty())
        return Point();
    return Point((extent.xMin() + extent.xMax()) / 2.0, (extent.yMin() + extent.yMax()) / 2.0);
}

bool GisTopology::ExtentsEqual(const GisExtent& e, const GisExtent& f, double t)
{
    return CloseTo(e.xMin(), f.xMin(), t) && CloseTo(e.yMin(), f.yMin(), t) && CloseTo(e.xMax(), f.xMax(), t)
        && CloseTo(e.yMax(), f.yMax(), t);
}

std::unique_ptr<GisShape> GisTopology::EmptyLike(const GisShape& shape)
{
    switch (shape.shapeType()) {
    case GisShapeType::Polyline:
    case GisShapeType::PolylineZ:
        return std::make_unique<GisShapePolyline>();
    case GisShapeType::Point:
    case GisShapeType::PointZ:
        return std::make_unique<GisShapePoint>();
    default:
        return std::make_unique<GisShapePolygon>();
    }
}

std::unique_ptr<GisShape> GisTopology::CloneShape(const GisShape& shape)
{
    std::unique_ptr<GisShape> copy;
    if (const auto* point = dynamic_cast<const GisShapePoint*>(&shape)) {
        copy = std::make_unique<GisShapePoint>(point->x(), point->y());
    } else if (const auto* line = dynamic_cast<const GisShapePolyline*>(&shape)) {
        auto result = std::make_unique<GisShapePolyline>();
        result->parts() = line->parts();
        copy = std::move(result);
    } else if (const auto* polygon = dynamic_cast<const GisShapePolygon*>(&shape)) {
        auto result = std::make_unique<GisShapePolygon>();
        result->parts() = polygon->parts();
        copy = std::move(result);
    } else {
        throw std::invalid_argument("Unsupported shape type.");
    }
    copy->setId(shape.id());
    copy->attributes() = shape.attributes();
    return copy;
}

std::unique_ptr<GisShapePolygon> GisTopology::PolygonFromExtent(const GisExtent& extent)
{
    auto polygon = std::make_unique<GisShapePolygon>();
    if (extent.isEmpty())
        return polygon;
    polygon->parts().append(Part { Point(extent.xMin(), extent.yMin()), Point(extent.xMax(), extent.yMin()),
        Point(extent.xMax(), extent.yMax()), Point(extent.xMin(), extent.yMax()),
        Point(extent.xMin(), extent.yMin()) });
    return polygon;
}

namespace {

// The parts of a polyline or polygon, null for any other kind.
const QList<GisTopology::Part>* partsOf(const GisShape& shape)
{
    if (const auto* line = dynamic_cast<const GisShapePolyline*>(&shape))
        return &line->parts();
    if (const auto* polygon = dynamic_cast<const GisShapePolygon*>(&shape))
        return &polygon->parts();
    return nullptr;
}

} // namespace

GisTopology::Part GisTopology::VerticesOf(const GisShape& shape)
{
    Part vertices;
    if (const auto* point = dynamic_cast<const GisShapePoint*>(&shape)) {
        if (!point->isEmpty())
            vertices.append(Point(point->x(), point->y()));
        return vertices;
    }
    const QList<Part>* parts = partsOf(shape);
    if (parts == nullptr)
        return vertices;
    qsizetype count = 0;
    for (const Part& part : *parts)
        count += part.size();
    vertices.reserve(count);
    for (const Part& part : *parts) {
        for (const Point& p : part) {
            if (!p.isEmpty())
                vertices.append(Point(p.x(), p.y()));
        }
    }
    return vertices;
}

QList<GisTopology::Part> GisTopology::BoundaryPartsOf(const GisShape& shape)
{
    if (const auto* point = dynamic_cast<const GisShapePoint*>(&shape)) {
        if (point->isEmpty())
            return {};
        return { Part { Point(point->x(), point->y()) } };
    }
    if (const QList<Part>* parts = partsOf(shape))
        return *parts;
    return {};
}

bool GisTopology::IsExtentRectanglePolygon(const GisShapePolygon& polygon, double t)
{
    if (polygon.parts().size() != 1)
        return false;
    const Part& ring = polygon.parts().constFirst();
    if (ring.size() != 5 || !SamePoint(ring[0], ring[4], t))
        return false;
    const GisExtent e = polygon.extent();
    if (e.isEmpty())
        return false;
    const Point corners[] = { Point(e.xMin(), e.yMin()), Point(e.xMax(), e.yMin()), Point(e.xMax(), e.yMax()),
        Point(e.xMin(), e.yMax()) };
    for (int i = 0; i < 4; ++i) {
        const bool onCorner = std::any_of(
            std::begin(corners), std::end(corners), [&](const Point& c) { return SamePoint(ring[i], c, t); });
        if (!onCorner)
            return false;
    }
    return true;
}

std::unique_ptr<GisShapePolygon> GisTopology::DifferenceOfExtentRectangles(
    const GisExtent& a, const GisExtent& b, double t)
{
    if (a.isEmpty() || b.isEmpty() || ExtentsEqual(a, b, t))
        return std::make_unique<GisShapePolygon>();

    const bool right = CloseTo(b.xMax(), a.xMax(), t);
    const bool left = CloseTo(b.xMin(), a.xMin(), t);
    const bool top = CloseTo(b.yMax(), a.yMax(), t);
    const bool bottom = CloseTo(b.yMin(), a.yMin(), t);

    Part ring;
    if (right && top) {
        ring = { Point(a.xMin(), a.yMin()), Point(a.xMax(), a.yMin()), Point(a.xMax(), b.yMin()),
            Point(b.xMin(), b.yMin()), Point(b.xMin(), a.yMax()), Point(a.xMin(), a.yMax()),
            Point(a.xMin(), a.yMin()) };
    } else if (left && top) {
        ring = { Point(a.xMin(), a.yMin()), Point(a.xMax(), a.yMin()), Point(a.xMax(), a.yMax()),
            Point(b.xMax(), a.yMax()), Point(b.xMax(), b.yMin()), Point(a.xMin(), b.yMin()),
            Point(a.xMin(), a.yMin()) };
    } else if (right && bottom) {
        ring = { Point(a.xMin(), a.yMin()), Point(b.xMin(), a.yMin()), Point(b.xMin(), b.yMax()),
            Point(a.xMax(), b.yMax()), Point(a.xMax(), a.yMax()), Point(a.xMin(), a.yMax()),
            Point(a.xMin(), a.yMin()) };
    } else if (left && bottom) {
        ring = { Point(b.xMax(), a.yMin()), Point(a.xMax(), a.yMin()), Point(a.xMax(), a.yMax()),
            Point(a.xMin(), a.yMax()), Point(a.xMin(), b.yMax()), Point(b.xMax(), b.yMax()),
            Point(b.xMax(), a.yMin()) };
    } else {
        return PolygonFromExtent(a);
    }
    auto polygon = std::make_unique<GisShapePolygon>();
    polygon->parts().append(std::move(ring));
    return polygon;
}

} // namespace Quillmere::Core::Topology
