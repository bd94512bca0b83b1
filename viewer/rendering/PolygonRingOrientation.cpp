#include "viewer/rendering/PolygonRingOrientation.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace Quillmere::Viewer::Rendering {

namespace {

// Screen coordinates: a vertex this close to another ring's edge is taken to
// lie on it, and so tells nothing about being inside or outside.
constexpr double onEdgeTolerance = 1e-9;
// Vertices and edge midpoints tried before a ring that touches another
// everywhere it is probed is taken to lie outside it.
constexpr qsizetype maximumProbes = 8;

struct Box
{
    double left;
    double top;
    double right;
    double bottom;

    bool contains(const Box& other) const
    {
        return left <= other.left && right >= other.right && top <= other.top && bottom >= other.bottom;
    }
};

Box boundsOf(const QPolygonF& ring)
{
    Box box { ring.constFirst().x(), ring.constFirst().y(), ring.constFirst().x(), ring.constFirst().y() };
    for (const QPointF& point : ring) {
        box.left = std::min(box.left, point.x());
        box.right = std::max(box.right, point.x());
        box.top = std::min(box.top, point.y());
        box.bottom = std::max(box.bottom, point.y());
    }
    return box;
}

// Twice the signed area; positive for a ring running clockwise on screen
// (y grows downwards). A stored closing vertex adds an edge of length 0.
double shoelace(const QPolygonF& ring)
{
    const qsizetype count = ring.size();
    double sum = 0.0;
    for (qsizetype i = 0, j = count - 1; i < count; j = i++)
        sum += ring.at(j).x() * ring.at(i).y() - ring.at(i).x() * ring.at(j).y();
    return sum;
}

enum class Location { Outside, Inside, OnEdge };

// Even-odd crossing test with a check for the point lying on an edge.
Location locate(const QPointF& point, const QPolygonF& ring)
{
    const double px = point.x();
    const double py = point.y();
    bool inside = false;
    const qsizetype count = ring.size();
    for (qsizetype i = 0, j = count - 1; i < count; j = i++) {
        const QPointF& a = ring.at(j);
        const QPointF& b = ring.at(i);
        const double ex = b.x() - a.x();
        const double ey = b.y() - a.y();
        const double qx = px - a.x();
        const double qy = py - a.y();
        const double lengthSquared = ex * ex + ey * ey;
        const double cross = ex * qy - ey * qx;
        if (lengthSquared > 0.0) {
            const double dot = ex * qx + ey * qy;
            if (cross * cross <= onEdgeTolerance * onEdgeTolerance * lengthSquared && dot >= -onEdgeTolerance
                && dot <= lengthSquared + onEdgeTolerance)
                return Location::OnEdge;
        } else if (qx * qx + qy * qy <= onEdgeTolerance * onEdgeTolerance) {
            return Location::OnEdge;
        }
        if ((a.y() > py) != (b.y() > py)) {
            const double crossingX = a.x() + ex * (py - a.y()) / ey;
            if (px < crossingX)
                inside = !inside;
        }
    }
    return inside ? Location::Inside : Location::Outside;
}

// Whether the ring lies inside the container, judged by the first probe
// point of the ring that is not on the container's edge: vertices spread
// along the ring, then midpoints of its edges (a ring may touch its
// container at every vertex yet lie inside it).
bool liesInside(const QPolygonF& ring, const QPolygonF& container)
{
    const qsizetype count = ring.size();
    const qsizetype probes = std::min(count, maximumProbes);
    for (qsizetype k = 0; k < probes; ++k) {
        const Location where = locate(ring.at(k * count / probes), container);
        if (where != Location::OnEdge)
            return where == Location::Inside;
    }
    for (qsizetype k = 0; k < probes; ++k) {
        const qsizetype i = k * count / probes;
        const QPointF middle = (ring.at(i) + ring.at((i + 1) % count)) / 2.0;
        const Location where = locate(middle, container);
        if (where != Location::OnEdge)
            return where == Location::Inside;
    }
    return false;
}

// Only a ring that runs the wrong way is touched, so the list and its rings
// stay shared with the caller's copies when nothing changes.
void orient(QList<QPolygonF>& rings, qsizetype index, bool shell)
{
    const double area = shoelace(rings.at(index));
    if (area == 0.0 || std::isnan(area))
        return;
    if ((area > 0.0) != shell) {
        QPolygonF& ring = rings[index];
        std::reverse(ring.begin(), ring.end());
    }
}

} // namespace

void orientPolygonShell(QPolygonF& ring)
{
    const double area = shoelace(ring);
    if (area < 0.0)
        std::reverse(ring.begin(), ring.end());
}

void orientPolygonRings(QList<QPolygonF>& rings)
{
    const qsizetype count = rings.size();
    if (count == 0)
        return;
    if (count == 1) {
        orient(rings, 0, true);
        return;
    }

    // Rings of fewer than three points enclose nothing and have no way to
    // run; they take no part.
    std::vector<Box> boxes;
    boxes.reserve(static_cast<std::size_t>(count));
    for (const QPolygonF& ring : std::as_const(rings))
        boxes.push_back(ring.size() < 3 ? Box {} : boundsOf(ring));

    // Depth: how many of the polygon's other rings enclose a ring; the
    // parent of a hole is its deepest container, the shell it cuts into.
    std::vector<int> depth(static_cast<std::size_t>(count), 0);
    std::vector<qsizetype> containers;
    std::vector<std::vector<qsizetype>> enclosing(static_cast<std::size_t>(count));
    for (qsizetype i = 0; i < count; ++i) {
        const QPolygonF& ring = rings.at(i);
        if (ring.size() < 3)
            continue;
        const Box& box = boxes[static_cast<std::size_t>(i)];
        for (qsizetype j = 0; j < count; ++j) {
            if (j == i || rings.at(j).size() < 3 || !boxes[static_cast<std::size_t>(j)].contains(box))
                continue;
            if (liesInside(ring, rings.at(j)))
                enclosing[static_cast<std::size_t>(i)].push_back(j);
        }
        depth[static_cast<std::size_t>(i)] = static_cast<int>(enclosing[static_cast<std::size_t>(i)].size());
    }

    for (qsizetype i = 0; i < count; ++i) {
        if (rings.at(i).size() >= 3)
            orient(rings, i, depth[static_cast<std::size_t>(i)] % 2 == 0);
    }

    // Every shell is followed by the holes it encloses, so a painter can draw
    // a polygon shell by shell; rings too short to enclose anything go last.
    std::vector<qsizetype> parent(static_cast<std::size_t>(count), -1);
    for (qsizetype i = 0; i < count; ++i) {
        const int own = depth[static_cast<std::size_t>(i)];
        if (own % 2 == 0)
            continue;
        for (qsizetype j : enclosing[static_cast<std::size_t>(i)]) {
            if (depth[static_cast<std::size_t>(j)] == own - 1)
                parent[static_cast<std::size_t>(i)] = j;
        }
    }
    std::vector<qsizetype> order;
    order.reserve(static_cast<std::size_t>(count));
    std::vector<bool> placed(static_cast<std::size_t>(count), false);
    const auto place = [&](qsizetype index) {
        order.push_back(index);
        placed[static_cast<std::size_t>(index)] = true;
    };
    for (qsizetype i = 0; i < count; ++i) {
        if (rings.at(i).size() < 3 || depth[static_cast<std::size_t>(i)] % 2 != 0)
            continue;
        place(i);
        for (qsizetype h = 0; h < count; ++h) {
            if (parent[static_cast<std::size_t>(h)] == i && !placed[static_cast<std::size_t>(h)])
                place(h);
        }
    }
    for (qsizetype i = 0; i < count; ++i) {
        if (!placed[static_cast<std::size_t>(i)])
            place(i);
    }
    bool inOrder = true;
    for (qsizetype i = 0; i < count; ++i)
        inOrder = inOrder && order[static_cast<std::size_t>(i)] == i;
    if (inOrder)
        return;
    QList<QPolygonF> ordered;
    ordered.reserve(count);
    for (qsizetype index : order)
        ordered.append(rings.at(index));
    rings = std::move(ordered);
}

} // namespace Quillmere::Viewer::Rendering
