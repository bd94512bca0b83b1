/*
 * Prepares geometry for the edit tools. A drawn ring passes through mapEditPoints, which drops
 * repeats and refuses unusable coordinates, and then prepareEditRing, which runs the area test,
 * the crossing test and, if needed, the hull before closing the ring. mappedShapeCopy is a
 * separate path for shapes that already exist: it applies a caller's vertex mapping to a clone.
 * The functions share no state beyond fixed tolerances, and the area, crossing and hull steps
 * expect an open ring, without its closing vertex.
 */
#include "viewer/GisViewerEditGeometry.h"

#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Quillmere::Viewer::EditGeometry {

namespace {

constexpr double hullTurnTolerance = 1e-12;
// Serves both as a length, widening boxes, and as a bound on cross products, which are areas in
// squared layer units.
constexpr double crossingTolerance = 1e-9;

// Twice the signed area of triangle a, b, p: positive when p lies left of the direction a to b,
// negative when right, zero when the three are in line.
double cross(const Point& a, const Point& b, const Point& p)
{
    return (b.x() - a.x()) * (p.y() - a.y()) - (b.y() - a.y()) * (p.x() - a.x());
}

// p within the box of a and b widened by the crossing tolerance.
bool pointOnSegmentBox(const Point& p, const Point& a, const Point& b)
{
    return p.x() >= std::min(a.x(), b.x()) - crossingTolerance
        && p.x() <= std::max(a.x(), b.x()) + crossingTolerance
        && p.y() >= std::min(a.y(), b.y()) - crossingTolerance
        && p.y() <= std::max(a.y(), b.y()) + crossingTolerance;
}

// A proper crossing needs each edge's ends on opposite sides of the other. For (0,0)-(2,2) against
// (0,2)-(2,0) the four values are 4, -4, -4 and 4, so they cross.
bool edgesMeet(const Point& a, const Point& b, const Point& c, const Point& d)
{
    const double o1 = cross(a, b, c);
    const double o2 = cross(a, b, d);
    const double o3 = cross(c, d, a);
    const double o4 = cross(c, d, b);
    const auto opposite = [](double u, double v) {
        return (u > crossingTolerance && v < -crossingTolerance)
            || (u < -crossingTolerance && v > crossingTolerance);
    };
    if (opposite(o1, o2) && opposite(o3, o4))
        return true;
    // Touching ends and collinear overlaps have a cross product near zero and fail the test above.
    // The box check is needed because a point can be in line with an edge yet lie beyond its ends.
    return (std::abs(o1) <= crossingTolerance && pointOnSegmentBox(c, a, b))
        || (std::abs(o2) <= crossingTolerance && pointOnSegmentBox(d, a, b))
        || (std::abs(o3) <= crossingTolerance && pointOnSegmentBox(a, c, d))
        || (std::abs(o4) <= crossingTolerance && pointOnSegmentBox(b, c, d));
}

} // namespace

std::unique_ptr<Core::Shapes::GisShape> mappedShapeCopy(
    const Core::Shapes::GisShape& shape, const std::function<bool(Point&)>& mapOne)
{
    // All mapping is done on the clone, so a vertex refused half way discards the partly mapped
    // copy and leaves the caller's shape as it was.
    std::unique_ptr<Core::Shapes::GisShape> copy = shape.clone();
    if (!copy)
        return nullptr;
    const auto mapParts = [&mapOne](QList<QList<Point>>& parts) {
        for (QList<Point>& part : parts)
            for (Point& point : part)
                if (!mapOne(point))
                    return false;
        return true;
    };
    if (auto* point = dynamic_cast<Point*>(copy.get()))
        return mapOne(*point) ? std::move(copy) : nullptr;
    if (auto* polyline = dynamic_cast<Core::Shapes::GisShapePolyline*>(copy.get()))
        return mapParts(polyline->parts()) ? std::move(copy) : nullptr;
    if (auto* polygon = dynamic_cast<Core::Shapes::GisShapePolygon*>(copy.get()))
        return mapParts(polygon->parts()) ? std::move(copy) : nullptr;
    return nullptr;
}

bool sameVertex(const Point& a, const Point& b)
{
    // Each axis is compared alone and strictly, so a NaN coordinate matches nothing.
    return std::abs(a.x() - b.x()) < sameVertexTolerance && std::abs(a.y() - b.y()) < sameVertexTolerance;
}

bool mapEditPoints(
    const QList<Point>& points, const std::function<Point(const Point&)>& map, QList<Point>& kept)
{
    // kept must be a different list from points, since it is emptied before points is read. After
    // a false return it holds just the vertices before the failing one.
    kept.clear();
    kept.reserve(points.size());
    for (const Point& point : points) {
        const Point mapped = map(point);
        // An infinite coordinate is as unusable as a missing one.
        if (!std::isfinite(mapped.x()) || !std::isfinite(mapped.y()))
            return false;
        // Compares with the last kept vertex only, so a closing vertex equal to the first survives
        // here; prepareEditRing removes it.
        if (!kept.isEmpty() && sameVertex(kept.constLast(), mapped))
            continue;
        kept.append(Point(mapped.x(), mapped.y()));
    }
    return true;
}

bool hasNonZeroPolygonArea(const QList<Point>& ring)
{
    const qsizetype n = ring.size();
    if (n < 3)
        return false;
    double xMin = ring.at(0).x(), xMax = xMin, yMin = ring.at(0).y(), yMax = yMin;
    double twiceArea = 0.0;
    for (qsizetype i = 0; i < n; ++i) {
        const Point& p = ring.at(i);
        const Point& q = ring.at((i + 1) % n);
        xMin = std::min(xMin, p.x());
        xMax = std::max(xMax, p.x());
        yMin = std::min(yMin, p.y());
        yMax = std::max(yMax, p.y());
        twiceArea += p.x() * q.y() - q.x() * p.y();
    }
    const double size = std::max(xMax - xMin, yMax - yMin);
    // The bound grows with the square of the larger extent: a ring 1000 units across needs more
    // than 1e-6 square units. Below an extent of 0.001 the fixed floor of 1e-18 takes over.
    const double tolerance = std::max(size * size * 1e-12, 1e-18);
    // The absolute value accepts both clockwise and counter-clockwise rings.
    return std::abs(0.5 * twiceArea) > tolerance;
}

bool hasSelfIntersection(const QList<Point>& ring)
{
    const qsizetype n = ring.size();
    // In a triangle each pair of edges shares a vertex, so there is nothing to test.
    if (n < 4)
        return false;
    // Every pair of edges that share no vertex is tested (the first and the
    // last edge share the ring's first vertex). Two edges can only meet when
    // their boxes, widened by the tolerance, overlap; so the edges are swept
    // by their left ends and only pairs overlapping in x are compared, which
    // gives the same answer as comparing every pair without the quadratic
    // cost on rings whose edges are short.
    struct Edge
    {
        double xMin, xMax, yMin, yMax;
        qsizetype index;
    };
    std::vector<Edge> edges;
    edges.reserve(std::size_t(n));
    for (qsizetype k = 0; k < n; ++k) {
        const Point& a = ring.at(k);
        const Point& b = ring.at((k + 1) % n);
        edges.push_back(
            { std::min(a.x(), b.x()) - crossingTolerance, std::max(a.x(), b.x()) + crossingTolerance,
                std::min(a.y(), b.y()) - crossingTolerance, std::max(a.y(), b.y()) + crossingTolerance, k });
    }
    // The inner loop stops at the first edge starting right of e.xMax, which is valid only in this
    // order.
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.xMin < b.xMin; });
    for (std::size_t u = 0; u < edges.size(); ++u) {
        const Edge& e = edges[u];
        for (std::size_t v = u + 1; v < edges.size() && edges[v].xMin <= e.xMax; ++v) {
            const Edge& f = edges[v];
            if (f.yMin > e.yMax || f.yMax < e.yMin)
                continue;
            // Sorting lost the ring order, so it is restored from the stored indices. As j is the
            // smaller, j + 1 stays inside the ring; only i + 1 can wrap.
            const qsizetype j = std::min(e.index, f.index);
            const qsizetype i = std::max(e.index, f.index);
            if (i - j < 2 || (j == 0 && i == n - 1))
                continue;
            if (edgesMeet(ring.at(j), ring.at(j + 1), ring.at(i), ring.at((i + 1) % n)))
                return true;
        }
    }
    return false;
}

QList<Point> convexHullForEditRing(const QList<Point>& ring)
{
    QList<Point> points;
    for (const Point& point : ring) {
        const bool seen = std::any_of(
            points.cbegin(), points.cend(), [&](const Point& kept) { return sameVertex(kept, point); });
        if (!seen)
            points.append(Point(point.x(), point.y()));
    }
    if (points.size() <= 2)
        return points;
    std::sort(points.begin(), points.end(),
        [](const Point& a, const Point& b) { return a.x() < b.x() || (a.x() == b.x() && a.y() < b.y()); });

    QList<Point> hull;
    hull.reserve(points.size() + 1);
    for (const Point& p : points) {
        // Pops the last point while it makes a right turn or lies in line, leaving only left
        // turns. With (0,0), (0,2) and next (1,1) the cross product is -2, so (0,2) leaves the
        // lower chain.
        while (hull.size() >= 2 && cross(hull.at(hull.size() - 2), hull.constLast(), p) <= hullTurnTolerance)
            hull.removeLast();
        hull.append(p);
    }
    const qsizetype lower = hull.size();
    // The rightmost point already ends the lower chain, so the way back starts one before it. The
    // limit lower keeps this pass from removing points of the first chain.
    for (qsizetype k = points.size() - 2; k >= 0; --k) {
        const Point& p = points.at(k);
        while (
            hull.size() > lower && cross(hull.at(hull.size() - 2), hull.constLast(), p) <= hullTurnTolerance)
            hull.removeLast();
        hull.append(p);
    }
    // The way back ends on the starting point, which would otherwise appear twice.
    hull.removeLast();
    return hull;
}

RingCheck prepareEditRing(QList<Point>& ring, bool* repaired)
{
    if (repaired)
        *repaired = false;
    // Work goes on in a copy, so each early return leaves ring unchanged.
    QList<Point> open = ring;
    if (open.size() > 1 && sameVertex(open.constFirst(), open.constLast()))
        open.removeLast();
    if (open.size() < 3)
        return RingCheck::TooFewDistinct;
    // The area comes first: a symmetric bow tie crosses itself but encloses
    // no signed area, and no hull of it is what the user drew.
    if (!hasNonZeroPolygonArea(open))
        return RingCheck::ZeroArea;
    bool hullUsed = false;
    // For example (0,0), (4,0), (1,2), (3,2) crosses itself but has signed area 2; its hull (0,0),
    // (4,0), (3,2), (1,2) replaces it.
    if (hasSelfIntersection(open)) {
        QList<Point> hull = convexHullForEditRing(open);
        if (hull.size() <= 2 || !hasNonZeroPolygonArea(hull) || hasSelfIntersection(hull))
            return RingCheck::Unrepairable;
        open = hull;
        hullUsed = true;
    }
    // The closing vertex is a copy of the first, so the ends match exactly even if the input's
    // differed within the tolerance.
    if (!sameVertex(open.constLast(), open.constFirst()))
        open.append(open.constFirst());
    ring = open;
    if (repaired)
        *repaired = hullUsed;
    return RingCheck::Ok;
}

} // namespace Quillmere::Viewer::EditGeometry
