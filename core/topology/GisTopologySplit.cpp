// Splitting a polygon by a cutting polyline (the arc) in GisTopology: the arc
// must enter and leave the polygon's first ring exactly once each; the two
// pieces are the ring walked from one crossing to the other and back along
// the arc, in both directions.

#include "core/topology/GisTopology.h"
#include "core/topology/GisTopologyLocalFrame.h"
#include "core/topology/GisTopologyValidRings.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Quillmere::Core::Topology {

using Shapes::GisShape;
using Shapes::GisShapePolygon;
using Shapes::GisShapePolyline;

namespace {

using Part = GisTopology::Part;
using Point = GisTopology::Point;

// One meeting of the arc with the ring.
struct SplitHit
{
    Point point;
    // Edge i runs from ring vertex i to vertex i + 1 (wrapping).
    int ringEdge = 0;
    // Segment j runs from arc vertex j to j + 1.
    int cutterSegment = 0;
    // Arc length from the arc's first vertex to the point.
    double distanceAlongCutter = 0.0;
};

double squaredDistance(const Point& a, const Point& b)
{
    const double dx = a.x() - b.x();
    const double dy = a.y() - b.y();
    return dx * dx + dy * dy;
}

// The ring from hit a to hit b: a's point, the ring vertices after a's edge up
// to and including the first vertex of b's edge, then b's point. When both
// hits lie on one edge and b comes after a along it, the way from a to b is
// that stretch of the edge alone, with no vertex; otherwise at least one vertex
// is taken, so the walk goes once around the ring.
Part ringPath(const Part& ring, const SplitHit& a, const SplitHit& b, double t)
{
    const qsizetype n = ring.size();
    Part path;
    path.append(a.point);
    const Point& edgeStart = ring[a.ringEdge];
    const bool direct = a.ringEdge == b.ringEdge
        && squaredDistance(edgeStart, b.point) >= squaredDistance(edgeStart, a.point);
    if (!direct) {
        qsizetype index = (a.ringEdge + 1) % n;
        // b's edge index is below n, so this ends within one turn.
        while (true) {
            path.append(ring[index]);
            if (index == b.ringEdge)
                break;
            index = (index + 1) % n;
        }
    }
    if (!GisTopology::SamePoint(path.constLast(), b.point, t))
        path.append(b.point);
    return path;
}

} // namespace

std::vector<std::unique_ptr<GisShape>> GisTopology::SplitByArc(
    const GisShape& shape, const GisShapePolyline& arc) const
{
    // A polygon is cut in the local frame of the polygon and the arc: the
    // crossings, the sameness of points within the tolerance and the pieces'
    // areas are all computed there, and the pieces moved back. The copies'
    // box straddles the origin, so the call on them works in place.
    if (dynamic_cast<const GisShapePolygon*>(&shape) != nullptr) {
        const GisTopologyLocalFrame frame(shape.extent().expand(arc.extent()));
        if (!frame.isIdentity()) {
            const std::unique_ptr<GisShape> localShape = frame.localCopy(shape);
            const std::unique_ptr<GisShape> localArc = frame.localCopy(arc);
            std::vector<std::unique_ptr<GisShape>> pieces
                = SplitByArc(*localShape, static_cast<const GisShapePolyline&>(*localArc));
            for (const std::unique_ptr<GisShape>& piece : pieces)
                frame.moveToWorld(*piece);
            return pieces;
        }
    }

    const double t = m_tolerance;
    std::vector<std::unique_ptr<GisShape>> pieces;
    const auto alone = [&pieces](std::unique_ptr<GisShape> single) {
        pieces.push_back(std::move(single));
        return std::move(pieces);
    };

    if (Disjoint(shape, arc))
        return alone(CloneShape(shape));
    const auto* polygon = dynamic_cast<const GisShapePolygon*>(&shape);
    if (polygon == nullptr || polygon->parts().isEmpty())
        return alone(FixShape(shape));

    // Only the first ring takes part; further rings are not carried into the
    // pieces.
    Part ring = CleanPart(polygon->parts().constFirst(), true, false, t);
    if (ring.size() < 4)
        return alone(FixShape(shape));
    ring.removeLast();
    const qsizetype n = ring.size();

    Part cutter;
    for (const Part& part : arc.parts()) {
        cutter = CleanPart(part, false, false, t);
        if (cutter.size() >= 2)
            break;
    }
    if (cutter.size() < 2)
        return alone(FixShape(shape));

    // Two hits make a cut; a third one already rules it out, so the search
    // stops there instead of collecting every crossing of a long arc.
    QList<SplitHit> hits;
    double walked = 0.0;
    for (qsizetype j = 0; j + 1 < cutter.size() && hits.size() <= 2; ++j) {
        const Point& c0 = cutter[j];
        const Point& c1 = cutter[j + 1];
        const double dx = c1.x() - c0.x();
        const double dy = c1.y() - c0.y();
        const double length2 = dx * dx + dy * dy;
        const double length = std::sqrt(length2);
        for (qsizetype i = 0; i < n && hits.size() <= 2; ++i) {
            Point x;
            if (!SegmentIntersectionPoint(c0, c1, ring[i], ring[(i + 1) % n], t, &x))
                continue;
            const bool known = std::any_of(
                hits.cbegin(), hits.cend(), [&](const SplitHit& hit) { return SamePoint(hit.point, x, t); });
            if (known)
                continue;
            const double s = length2 > 0.0
                ? std::clamp(((x.x() - c0.x()) * dx + (x.y() - c0.y()) * dy) / length2, 0.0, 1.0)
                : 0.0;
            hits.append(SplitHit { x, static_cast<int>(i), static_cast<int>(j), walked + s * length });
        }
        walked += length;
    }
    if (hits.size() != 2)
        return alone(FixShape(shape));

    std::stable_sort(hits.begin(), hits.end(),
        [](const SplitHit& a, const SplitHit& b) { return a.distanceAlongCutter < b.distanceAlongCutter; });
    const SplitHit& h1 = hits[0];
    const SplitHit& h2 = hits[1];

    // The arc between the two hits, and the same reversed.
    Part forward;
    forward.append(h1.point);
    for (qsizetype k = h1.cutterSegment + 1; k <= h2.cutterSegment; ++k) {
        if (k > 0 && k < cutter.size() && !SamePoint(forward.constLast(), cutter[k], t))
            forward.append(cutter[k]);
    }
    if (!SamePoint(forward.constLast(), h2.point, t))
        forward.append(h2.point);
    Part backward(forward.crbegin(), forward.crend());

    // Each piece: the ring from one hit to the other, then the arc back to its
    // start (without the hit the ring path already ends on).
    const auto piece = [&](const SplitHit& from, const SplitHit& to, const Part& back) {
        Part points = ringPath(ring, from, to, t);
        points.append(back.mid(1));
        if (!SamePoint(points.constFirst(), points.constLast(), t))
            points.append(points.constFirst());
        return CleanPart(points, true, false, t);
    };
    for (const Part& points : { piece(h1, h2, backward), piece(h2, h1, forward) }) {
        if (points.size() <= 3 || std::abs(RingArea(points)) <= t)
            continue;
        auto result = std::make_unique<GisShapePolygon>();
        // A cut through a vertex of the ring can leave a piece that passes
        // through one point twice.
        result->parts() = GisTopologyValidRings::SplitSelfTouching({ points });
        result->setId(shape.id());
        result->attributes() = shape.attributes();
        pieces.push_back(std::move(result));
    }
    if (pieces.empty())
        return alone(FixShape(shape));
    return pieces;
}

} // namespace Quillmere::Core::Topology
