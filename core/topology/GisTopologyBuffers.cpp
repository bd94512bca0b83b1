// Buffers of GisTopology, built from the engine's own vertex arithmetic: a
// point becomes a regular polygon, polygon rings are offset along their edge
// normals with mitred corners, a polyline becomes one ring of both offset
// sides and two semicircular caps. No boolean is applied to the result, and
// the cleaning here is exact (tolerance 0), whatever the engine's tolerance.

#include "core/topology/GisTopology.h"
#include "core/topology/GisTopologyLocalFrame.h"
#include "core/topology/GisTopologyValidRings.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace Quillmere::Core::Topology {

using Shapes::GisShape;
using Shapes::GisShapePoint;
using Shapes::GisShapePolygon;
using Shapes::GisShapePolyline;

namespace {

using Part = GisTopology::Part;
using Point = GisTopology::Point;

constexpr double kTwoPi = 6.283185307179586;

// The segment count the formulas see. Clamping first keeps 4 * segments and
// 2 * segments inside int and bounds the vertices a caller can ask for; a
// negative count acts as 0, where the formulas' lower bounds (8 and 4) hold.
int usableSegments(int segments)
{
    return std::clamp(segments, 0, GisTopology::kMaxBufferSegments);
}

bool sameExactly(const Point& a, const Point& b)
{
    return a.x() == b.x() && a.y() == b.y();
}

// One offset edge of a ring; an edge of degenerate length is not valid and
// keeps empty points and a zero normal.
struct OffsetSegment
{
    Point start;
    Point end;
    double normalX = 0.0;
    double normalY = 0.0;
    bool valid = false;
};

struct Normal
{
    double x;
    double y;
};

// The offset of polyline vertex i on the side s (+1 left, -1 right): the mitre
// point of the two neighbouring offset edges while it stays within 4 * d of
// the vertex, else the point at distance d along the bisector of the normals.
Point polylineOffsetVertex(const Part& p, const std::vector<Normal>& normals, qsizetype i, double s, double d)
{
    const qsizetype last = p.size() - 1;
    if (i == 0)
        return GisTopology::OffsetPoint(p[0], normals[0].x, normals[0].y, s * d);
    if (i == last)
        return GisTopology::OffsetPoint(p[last], normals[last - 1].x, normals[last - 1].y, s * d);

    const Normal& before = normals[static_cast<size_t>(i - 1)];
    const Normal& after = normals[static_cast<size_t>(i)];
    const double sd = s * d;
    Point mitre;
    if (GisTopology::IntersectInfiniteLines(GisTopology::OffsetPoint(p[i - 1], before.x, before.y, sd),
            GisTopology::OffsetPoint(p[i], before.x, before.y, sd),
            GisTopology::OffsetPoint(p[i], after.x, after.y, sd),
            GisTopology::OffsetPoint(p[i + 1], after.x, after.y, sd), mitre)
        && std::hypot(mitre.x() - p[i].x(), mitre.y() - p[i].y()) <= 4.0 * d)
        return mitre;

    const double bx = s * (before.x + after.x);
    const double by = s * (before.y + after.y);
    const double length = std::hypot(bx, by);
    // Opposite normals: the line turns fully back here.
    if (length <= 1e-12)
        return GisTopology::OffsetPoint(p[i], after.x, after.y, sd);
    return GisTopology::OffsetPoint(p[i], bx / length, by / length, d);
}

// steps points on the circle of radius d about centre, turning clockwise from
// the angle from towards the angle to through at most a full turn; the start
// point itself is not added, the last one lies at to.
void appendClockwiseCap(Part& ring, const Point& centre, double d, double from, double to, int steps)
{
    double sweep = to - from;
    if (sweep > 0.0)
        sweep -= kTwoPi;
    for (int k = 1; k <= steps; ++k) {
        const double angle = from + sweep * k / steps;
        ring.append(Point(centre.x() + d * std::cos(angle), centre.y() + d * std::sin(angle)));
    }
}

} // namespace

GisTopology::Part GisTopology::OffsetPolygonRing(const Part& ring, double distance)
{
    Part r = CleanPart(ring, true, false, 0.0);
    if (r.size() < 4 || distance == 0.0)
        return r;
    // An infinite or undefined offset has no vertices to give.
    if (!std::isfinite(distance))
        return Part();
    r.removeLast();
    const qsizetype n = r.size();
    // Normals, offset points and mitres are computed in the ring's local
    // frame, where they keep the precision they have at the origin; each
    // output vertex is moved back before it is compared with the last one.
    const GisTopologyLocalFrame frame(r);
    r = frame.toLocal(r);

    // The left normal points out of a clockwise ring, the right one out of a
    // counter-clockwise ring.
    const bool left = RingArea(r) < 0.0;
    std::vector<OffsetSegment> segments(static_cast<size_t>(n));
    for (qsizetype i = 0; i < n; ++i) {
        const Point& a = r[i];
        const Point& b = r[(i + 1) % n];
        OffsetSegment& segment = segments[static_cast<size_t>(i)];
        if (UnitNormal(a, b, left, segment.normalX, segment.normalY)) {
            segment.start = OffsetPoint(a, segment.normalX, segment.normalY, distance);
            segment.end = OffsetPoint(b, segment.normalX, segment.normalY, distance);
            segment.valid = true;
        }
    }

    const double mitreLimit = 8.0 * std::abs(distance);
    Part out;
    out.reserve(n + 1);
    for (qsizetype j = 0; j < n; ++j) {
        const OffsetSegment& prev = segments[static_cast<size_t>((j + n - 1) % n)];
        const OffsetSegment& cur = segments[static_cast<size_t>(j)];
        Point vertex;
        if (prev.valid && cur.valid) {
            Point mitre;
            const bool mitred = IntersectInfiniteLines(prev.start, prev.end, cur.start, cur.end, mitre)
                && DistancePointToSegment(mitre, prev.end, cur.start) <= mitreLimit;
            vertex = mitred ? mitre : cur.start;
        } else if (cur.valid) {
            vertex = cur.start;
        } else if (prev.valid) {
            vertex = prev.end;
        } else {
            continue;
        }
        vertex = frame.toWorld(vertex);
        if (out.isEmpty() || !sameExactly(out.constLast(), vertex))
            out.append(vertex);
    }
    if (out.size() <= 2)
        return Part();
    if (!sameExactly(out.constLast(), out.constFirst()))
        out.append(out.constFirst());
    if (out.size() < 4)
        return Part();
    return out;
}

std::unique_ptr<GisShapePolygon> GisTopology::BufferPolygonByOffset(
    const GisShapePolygon& polygon, double distance)
{
    auto result = std::make_unique<GisShapePolygon>();
    for (const Part& ring : polygon.parts()) {
        Part offset = OffsetPolygonRing(ring, distance);
        if (!offset.isEmpty())
            result->parts().append(std::move(offset));
    }
    // An offset ring that comes back to one of its own points is cut there.
    GisTopologyValidRings::SplitSelfTouching(*result);
    result->setId(polygon.id());
    result->attributes() = polygon.attributes();
    return result;
}

std::unique_ptr<GisShapePolygon> GisTopology::BufferPolylineByOffset(
    const GisShapePolyline& polyline, double distance, int segments)
{
    auto result = std::make_unique<GisShapePolygon>();
    // Written so that NaN lands here too.
    if (!(distance > 0.0) || !std::isfinite(distance))
        return result;
    const int steps = std::max(4, 2 * usableSegments(segments));
    const double d = distance;

    std::vector<Normal> normals;
    for (const Part& part : polyline.parts()) {
        // In the part's local frame, as the ring offsets are.
        const Part cleaned = CleanPart(part, false, false, 0.0);
        const GisTopologyLocalFrame frame(cleaned);
        const Part p = frame.toLocal(cleaned);
        const qsizetype n = p.size();
        if (n < 2)
            continue;
        normals.assign(static_cast<size_t>(n - 1), Normal { 0.0, 0.0 });
        bool usable = true;
        for (qsizetype i = 0; i + 1 < n && usable; ++i) {
            Normal& normal = normals[static_cast<size_t>(i)];
            usable = UnitNormal(p[i], p[i + 1], true, normal.x, normal.y);
        }
        if (!usable)
            continue;

        // Forward along the left side, about the end, back along the right
        // side, about the start: both caps turn clockwise.
        Part ring;
        ring.reserve(2 * n + 2 * static_cast<qsizetype>(steps) + 1);
        for (qsizetype i = 0; i < n; ++i)
            ring.append(polylineOffsetVertex(p, normals, i, 1.0, d));
        const Normal& lastNormal = normals.back();
        appendClockwiseCap(ring, p[n - 1], d, std::atan2(lastNormal.y, lastNormal.x),
            std::atan2(-lastNormal.y, -lastNormal.x), steps);
        for (qsizetype i = n - 2; i >= 0; --i)
            ring.append(polylineOffsetVertex(p, normals, i, -1.0, d));
        const Normal& firstNormal = normals.front();
        appendClockwiseCap(ring, p[0], d, std::atan2(-firstNormal.y, -firstNormal.x),
            std::atan2(firstNormal.y, firstNormal.x), steps);
        ring = frame.toWorld(ring);
        if (!ring.isEmpty() && !sameExactly(ring.constLast(), ring.constFirst()))
            ring.append(ring.constFirst());
        if (ring.size() > 3)
            result->parts().append(std::move(ring));
    }
    result->setId(polyline.id());
    result->attributes() = polyline.attributes();
    return result;
}

std::unique_ptr<GisShape> GisTopology::MakeBuffer(const GisShape& shape, double distance, int segments) const
{
    // A distance that is not a finite number has no buffer to give, like a
    // negative one.
    if (shape.isEmpty() || distance < 0.0 || !std::isfinite(distance))
        return EmptyLike(shape);
    if (const auto* point = dynamic_cast<const GisShapePoint*>(&shape)) {
        const int n = std::max(8, 4 * usableSegments(segments));
        Part ring;
        ring.reserve(n + 1);
        for (int i = 0; i < n; ++i) {
            const double angle = kTwoPi * i / n;
            ring.append(
                Point(point->x() + distance * std::cos(angle), point->y() + distance * std::sin(angle)));
        }
        ring.append(ring.constFirst());
        auto circle = std::make_unique<GisShapePolygon>();
        circle->parts().append(std::move(ring));
        return circle;
    }
    if (const auto* polygon = dynamic_cast<const GisShapePolygon*>(&shape))
        return BufferPolygonByOffset(*polygon, distance);
    if (const auto* line = dynamic_cast<const GisShapePolyline*>(&shape))
        return BufferPolylineByOffset(*line, distance, segments);
    return PolygonFromExtent(shape.extent().inflate(distance, distance));
}

} // namespace Quillmere::Core::Topology
