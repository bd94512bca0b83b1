// Cutting result rings where they pass through one of their own vertices
// again, in one pass over each ring's vertices with a hash of the vertices
// on the current walk.

#include "core/topology/GisTopologyValidRings.h"

#include "core/shapes/GisShapePolygon.h"
#include "core/topology/GisTopology.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Quillmere::Core::Topology {

using Shapes::GisShapePart;
using Shapes::GisShapePoint;

namespace {

// Exact coordinates; -0 and 0 are the same place.
struct VertexKey
{
    double x;
    double y;
    bool operator==(const VertexKey& other) const { return x == other.x && y == other.y; }
};

struct VertexKeyHash
{
    size_t operator()(const VertexKey& key) const
    {
        const double x = key.x == 0.0 ? 0.0 : key.x;
        const double y = key.y == 0.0 ? 0.0 : key.y;
        quint64 bx = 0;
        quint64 by = 0;
        std::memcpy(&bx, &x, sizeof bx);
        std::memcpy(&by, &y, sizeof by);
        return static_cast<size_t>(bx * 0x9E3779B97F4A7C15ULL ^ (by + 0x632BE59BD9B4E019ULL + (bx << 6)));
    }
};

bool samePlace(const GisShapePoint& a, const GisShapePoint& b)
{
    return a.x() == b.x() && a.y() == b.y();
}

// Whether some vertex other than the closing one comes twice; the common
// case, a ring that does not meet itself, is answered without a copy.
bool hasRepeatedVertex(
    const GisShapePart& ring, qsizetype open, std::unordered_map<VertexKey, qsizetype, VertexKeyHash>& seen)
{
    seen.clear();
    seen.reserve(static_cast<size_t>(open));
    for (qsizetype i = 0; i < open; ++i) {
        if (!seen.emplace(VertexKey { ring[i].x(), ring[i].y() }, i).second)
            return true;
    }
    return false;
}

void appendLoop(const std::vector<GisShapePoint>& walk, size_t from, QList<GisShapePart>& out)
{
    // walk[from] is the vertex the loop starts and ends at.
    GisShapePart loop;
    loop.reserve(static_cast<qsizetype>(walk.size() - from + 1));
    for (size_t i = from; i < walk.size(); ++i)
        loop.append(walk[i]);
    loop.append(walk[from]);
    if (loop.size() > 3 && GisTopology::RingArea(loop) != 0.0)
        out.append(std::move(loop));
}

// Whether v lies on the segment a-b strictly between its ends, up to the
// rounding of the orientation determinant (relative to its terms, so the
// test reads the same at any scale and offset).
bool onSegmentInterior(const GisShapePoint& v, const GisShapePoint& a, const GisShapePoint& b)
{
    if (samePlace(v, a) || samePlace(v, b))
        return false;
    if (v.x() < std::min(a.x(), b.x()) || v.x() > std::max(a.x(), b.x()) || v.y() < std::min(a.y(), b.y())
        || v.y() > std::max(a.y(), b.y()))
        return false;
    const double left = (b.x() - a.x()) * (v.y() - a.y());
    const double right = (b.y() - a.y()) * (v.x() - a.x());
    return std::abs(left - right) <= 1e-12 * (std::abs(left) + std::abs(right));
}

// The ring with every one of its own vertices that lies on one of its edges
// put into that edge, so that a pass through a point in the middle of an
// edge becomes a repeated vertex the cut below finds. A walk that merges
// collinear edges takes such a vertex out of the edge that goes straight
// through it while the other pass keeps it as a corner. Vertices are kept in their order by x and in their order by y, and
// an edge looks at the vertices of its own x range or of its own y range,
// whichever holds fewer: an edge along an axis sees only the vertices on its
// line, so a comb of long parallel edges stays near n log n. The input is
// open (no closing point); false when nothing was inserted.
bool insertVerticesOnEdges(GisShapePart& ring)
{
    const qsizetype n = ring.size();
    std::vector<qsizetype> byX(static_cast<size_t>(n));
    for (qsizetype i = 0; i < n; ++i)
        byX[static_cast<size_t>(i)] = i;
    std::vector<qsizetype> byY = byX;
    std::sort(byX.begin(), byX.end(), [&](qsizetype i, qsizetype j) { return ring[i].x() < ring[j].x(); });
    std::sort(byY.begin(), byY.end(), [&](qsizetype i, qsizetype j) { return ring[i].y() < ring[j].y(); });
    // The vertices whose coordinate (x or y by the order) lies in [low, high].
    const auto range = [&](const std::vector<qsizetype>& order, bool alongX, double low, double high) {
        const auto coordinate = [&](qsizetype i) { return alongX ? ring[i].x() : ring[i].y(); };
        const auto first = std::lower_bound(
            order.begin(), order.end(), low, [&](qsizetype i, double c) { return coordinate(i) < c; });
        const auto last = std::upper_bound(
            first, order.end(), high, [&](double c, qsizetype i) { return c < coordinate(i); });
        return std::make_pair(first, last);
    };
    // (edge, squared distance from the edge's start, vertex) of each insertion.
    struct Insertion
    {
        qsizetype edge;
        double along;
        qsizetype vertex;
    };
    std::vector<Insertion> insertions;
    for (qsizetype e = 0; e < n; ++e) {
        const GisShapePoint& a = ring[e];
        const GisShapePoint& b = ring[(e + 1) % n];
        const auto inX = range(byX, true, std::min(a.x(), b.x()), std::max(a.x(), b.x()));
        const auto inY = range(byY, false, std::min(a.y(), b.y()), std::max(a.y(), b.y()));
        const auto [from, to] = inX.second - inX.first <= inY.second - inY.first ? inX : inY;
        for (auto it = from; it != to; ++it) {
            const GisShapePoint& v = ring[*it];
            if (onSegmentInterior(v, a, b)) {
                const double dx = v.x() - a.x();
                const double dy = v.y() - a.y();
                insertions.push_back({ e, dx * dx + dy * dy, *it });
            }
        }
    }
    if (insertions.empty())
        return false;
    std::sort(insertions.begin(), insertions.end(), [](const Insertion& p, const Insertion& q) {
        return p.edge < q.edge || (p.edge == q.edge && p.along < q.along);
    });
    GisShapePart noded;
    noded.reserve(n + static_cast<qsizetype>(insertions.size()));
    size_t next = 0;
    for (qsizetype e = 0; e < n; ++e) {
        noded.append(ring[e]);
        for (; next < insertions.size() && insertions[next].edge == e; ++next) {
            const GisShapePoint& v = ring[insertions[next].vertex];
            if (!samePlace(noded.constLast(), v))
                noded.append(GisShapePoint(v.x(), v.y()));
        }
    }
    ring = std::move(noded);
    return true;
}

// Rings up to this size are checked pair by pair, without the copy, sort
// and hash of the general case: a boolean of many small shapes gives
// thousands of small rings (holes), almost none of which meet themselves.
constexpr qsizetype kSmallRing = 32;

bool smallRingMeetsItself(const GisShapePart& ring, qsizetype open)
{
    for (qsizetype i = 0; i < open; ++i) {
        for (qsizetype j = 0; j < open; ++j) {
            if (j != i && samePlace(ring[i], ring[j]))
                return true;
            if (onSegmentInterior(ring[i], ring[j], ring[(j + 1) % open]))
                return true;
        }
    }
    return false;
}

void splitRing(const GisShapePart& input, QList<GisShapePart>& out,
    std::unordered_map<VertexKey, qsizetype, VertexKeyHash>& seen)
{
    qsizetype open = input.size();
    const bool closed = open > 1 && samePlace(input.constFirst(), input.constLast());
    if (closed)
        --open;
    if (open < 3) {
        out.append(input);
        return;
    }
    // A ring with a coordinate that is not a finite number has no order to
    // sort its vertices by (and no area to split); it stays as it is.
    const bool finite = std::all_of(input.cbegin(), input.cbegin() + open,
        [](const GisShapePoint& p) { return std::isfinite(p.x()) && std::isfinite(p.y()); });
    if (!finite || (open <= kSmallRing && !smallRingMeetsItself(input, open))) {
        out.append(input);
        return;
    }
    GisShapePart ring = input.first(open);
    const bool noded = insertVerticesOnEdges(ring);
    open = ring.size();
    if (!noded && !hasRepeatedVertex(ring, open, seen)) {
        out.append(input);
        return;
    }
    // The walk so far, with the position of each vertex on it. Coming back
    // to a vertex on the walk closes the loop from there, which leaves the
    // walk; the vertex itself stays as the place the walk goes on from.
    std::vector<GisShapePoint> walk;
    walk.reserve(static_cast<size_t>(open));
    seen.clear();
    seen.reserve(static_cast<size_t>(open));
    for (qsizetype i = 0; i <= open; ++i) {
        const GisShapePoint& p = ring[i % open];
        const VertexKey key { p.x(), p.y() };
        const auto found = seen.find(key);
        if (found == seen.end()) {
            seen.emplace(key, static_cast<qsizetype>(walk.size()));
            walk.push_back(p);
            continue;
        }
        const auto from = static_cast<size_t>(found->second);
        appendLoop(walk, from, out);
        for (size_t j = from + 1; j < walk.size(); ++j)
            seen.erase(VertexKey { walk[j].x(), walk[j].y() });
        walk.resize(from + 1);
    }
}

} // namespace

QList<GisShapePart> GisTopologyValidRings::SplitSelfTouching(const QList<GisShapePart>& rings)
{
    QList<GisShapePart> result;
    result.reserve(rings.size());
    std::unordered_map<VertexKey, qsizetype, VertexKeyHash> seen;
    for (const GisShapePart& ring : rings)
        splitRing(ring, result, seen);
    return result;
}

void GisTopologyValidRings::SplitSelfTouching(Shapes::GisShapePolygon& polygon)
{
    polygon.parts() = SplitSelfTouching(polygon.parts());
}

} // namespace Quillmere::Core::Topology
