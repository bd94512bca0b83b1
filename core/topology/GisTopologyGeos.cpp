#include "core/topology/GisTopologyGeos.h"

#include <geos_c.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Quillmere::Core::Topology {

using Shapes::GisShapePoint;

namespace {

using Part = GisTopologyGeos::Part;
using Polygon = GisTopologyGeos::Polygon;

// Coordinates at or beyond this magnitude are dropped with the ones that are
// not numbers: GEOS's predicates multiply coordinate differences, and near
// 1e154 those products overflow into infinities.
constexpr double kCoordinateLimit = 1e128;

// The grid of the last attempt when an operation fails even after GEOS's own
// snapping: about a millionth of a millionth of the operands' magnitude.
constexpr double kFallbackGridFraction = 0x1p-40;

std::atomic<qint64> verticesCombined { 0 };

// A GEOS context of the calling thread. GEOS reports a failure by returning
// null and passing its message here.
class Context
{
public:
    Context()
        : m_handle(GEOS_init_r())
    {
        if (m_handle != nullptr)
            GEOSContext_setErrorMessageHandler_r(m_handle, &Context::keepMessage, this);
    }
    ~Context()
    {
        if (m_handle != nullptr)
            GEOS_finish_r(m_handle);
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    GEOSContextHandle_t handle() const { return m_handle; }
    const std::string& lastError() const { return m_lastError; }

private:
    static void keepMessage(const char* message, void* self)
    {
        static_cast<Context*>(self)->m_lastError = message != nullptr ? message : "";
    }

    GEOSContextHandle_t m_handle;
    std::string m_lastError;
};

Context& context()
{
    thread_local Context perThread;
    if (perThread.handle() == nullptr)
        throw std::bad_alloc();
    return perThread;
}

GEOSContextHandle_t geos()
{
    return context().handle();
}

struct Release
{
    void operator()(GEOSGeometry* geometry) const { GEOSGeom_destroy_r(geos(), geometry); }
};
using Geometry = std::unique_ptr<GEOSGeometry, Release>;

[[noreturn]] void fail(const char* what)
{
    throw std::runtime_error(std::string(what) + " failed in GEOS: " + context().lastError());
}

// A ring ready for GEOS: x, y pairs, closed, at least four points.
struct Ring
{
    std::vector<double> xy;
    // Positive when counter-clockwise.
    double area = 0.0;
    double xMin = 0.0;
    double yMin = 0.0;
    double xMax = 0.0;
    double yMax = 0.0;

    std::size_t points() const { return xy.size() / 2; }
};

// Shoelace sum relative to the first vertex, so that rings far from the
// origin keep the precision they have at it.
double signedArea(const double* xy, std::size_t points)
{
    if (points < 3)
        return 0.0;
    const double x0 = xy[0];
    const double y0 = xy[1];
    double sum = 0.0;
    for (std::size_t i = 1; i + 1 < points; ++i)
        sum += (xy[2 * i] - x0) * (xy[2 * i + 3] - y0) - (xy[2 * i + 2] - x0) * (xy[2 * i + 1] - y0);
    return sum / 2.0;
}

// Unusable vertices and exact repeats dropped, closed; empty when fewer than
// four points remain. xyOf(i, x, y) reads point i of count.
template <typename XyOf>
Ring cleanRing(std::size_t count, XyOf xyOf)
{
    Ring ring;
    ring.xy.reserve(2 * count + 2);
    for (std::size_t i = 0; i < count; ++i) {
        double x = 0.0;
        double y = 0.0;
        xyOf(i, x, y);
        // Also false for NaN.
        if (!(std::abs(x) < kCoordinateLimit && std::abs(y) < kCoordinateLimit))
            continue;
        const std::size_t n = ring.xy.size();
        if (n >= 2 && ring.xy[n - 2] == x && ring.xy[n - 1] == y)
            continue;
        ring.xy.push_back(x);
        ring.xy.push_back(y);
    }
    std::size_t n = ring.points();
    if (n > 2 && (ring.xy[0] != ring.xy[2 * n - 2] || ring.xy[1] != ring.xy[2 * n - 1])) {
        ring.xy.push_back(ring.xy[0]);
        ring.xy.push_back(ring.xy[1]);
        ++n;
    }
    if (n < 4) {
        ring.xy.clear();
        return ring;
    }
    ring.area = signedArea(ring.xy.data(), n);
    ring.xMin = ring.xMax = ring.xy[0];
    ring.yMin = ring.yMax = ring.xy[1];
    for (std::size_t i = 1; i < n; ++i) {
        ring.xMin = std::min(ring.xMin, ring.xy[2 * i]);
        ring.xMax = std::max(ring.xMax, ring.xy[2 * i]);
        ring.yMin = std::min(ring.yMin, ring.xy[2 * i + 1]);
        ring.yMax = std::max(ring.yMax, ring.xy[2 * i + 1]);
    }
    return ring;
}

Ring cleanRing(const Part& part)
{
    return cleanRing(static_cast<std::size_t>(part.size()), [&part](std::size_t i, double& x, double& y) {
        const GisShapePoint& p = part[static_cast<qsizetype>(i)];
        x = p.x();
        y = p.y();
    });
}

Ring cleanRing(const double* xy, std::size_t count)
{
    return cleanRing(count, [xy](std::size_t i, double& x, double& y) {
        x = xy[2 * i];
        y = xy[2 * i + 1];
    });
}

GEOSCoordSequence* sequenceOf(const Ring& ring)
{
    GEOSCoordSequence* sequence
        = GEOSCoordSeq_copyFromBuffer_r(geos(), ring.xy.data(), static_cast<unsigned>(ring.points()), 0, 0);
    if (sequence == nullptr)
        fail("Building a ring");
    return sequence;
}

GEOSGeometry* linearRingOf(const Ring& ring)
{
    GEOSGeometry* linearRing = GEOSGeom_createLinearRing_r(geos(), sequenceOf(ring));
    if (linearRing == nullptr)
        fail("Building a ring");
    return linearRing;
}

Geometry polygonOf(const Ring& shell, const std::vector<const Ring*>& holes)
{
    GEOSGeometry* outer = linearRingOf(shell);
    std::vector<GEOSGeometry*> inner;
    inner.reserve(holes.size());
    for (const Ring* hole : holes)
        inner.push_back(linearRingOf(*hole));
    // GEOS takes the rings, also when it fails.
    Geometry polygon(GEOSGeom_createPolygon_r(
        geos(), outer, inner.empty() ? nullptr : inner.data(), static_cast<unsigned>(inner.size())));
    if (!polygon)
        fail("Building a polygon");
    return polygon;
}

// A collection of the geometries, which it takes.
Geometry collectionOf(int type, std::vector<Geometry>& members)
{
    std::vector<GEOSGeometry*> raw;
    raw.reserve(members.size());
    for (Geometry& member : members)
        raw.push_back(member.release());
    members.clear();
    Geometry collection(GEOSGeom_createCollection_r(
        geos(), type, raw.empty() ? nullptr : raw.data(), static_cast<unsigned>(raw.size())));
    if (!collection)
        fail("Building a collection");
    return collection;
}

bool isValid(const GEOSGeometry* geometry)
{
    return GEOSisValid_r(geos(), geometry) == 1;
}

// Even-odd test of a point against a closed ring.
bool insideRing(double x, double y, const Ring& ring)
{
    bool inside = false;
    const double* xy = ring.xy.data();
    for (std::size_t i = 0, j = ring.points() - 1; i < ring.points(); j = i++) {
        const double xi = xy[2 * i];
        const double yi = xy[2 * i + 1];
        const double xj = xy[2 * j];
        const double yj = xy[2 * j + 1];
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi)
            inside = !inside;
    }
    return inside;
}

bool envelopeWithin(const Ring& inner, const Ring& outer)
{
    return inner.xMin >= outer.xMin && inner.xMax <= outer.xMax && inner.yMin >= outer.yMin
        && inner.yMax <= outer.yMax;
}

int signOf(double value)
{
    return value > 0.0 ? 1 : (value < 0.0 ? -1 : 0);
}

// Which side of the line a->b the point c lies on, when the sign is certain:
// Shewchuk's first, filtered stage of orient2d, whose error bound covers the
// rounding of every step, without its exact stages (a near tie is left
// undecided for GEOS to settle).
enum class Side
{
    Left,
    Right,
    On,
    Unsure,
};

Side sideOf(const double* a, const double* b, const double* c)
{
    constexpr double kErrorBound = (3.0 + 16.0 * 0x1p-53) * 0x1p-53;
    const double left = (a[0] - c[0]) * (b[1] - c[1]);
    const double right = (a[1] - c[1]) * (b[0] - c[0]);
    const double det = left - right;
    double sum = 0.0;
    if (left > 0.0) {
        if (right <= 0.0)
            return det > 0.0 ? Side::Left : (det < 0.0 ? Side::Right : Side::On);
        sum = left + right;
    } else if (left < 0.0) {
        if (right >= 0.0)
            return det > 0.0 ? Side::Left : (det < 0.0 ? Side::Right : Side::On);
        sum = -left - right;
    } else {
        // A factor is exactly zero (a difference of doubles is zero only
        // when they are equal), so the other product decides exactly.
        return right < 0.0 ? Side::Left : (right > 0.0 ? Side::Right : Side::On);
    }
    const double bound = kErrorBound * sum;
    if (det >= bound && det > 0.0)
        return Side::Left;
    if (-det >= bound && det < 0.0)
        return Side::Right;
    return Side::Unsure;
}

// Whether p, known to lie on the line through a and b, lies on the segment.
bool withinSegment(const double* a, const double* b, const double* p)
{
    return std::min(a[0], b[0]) <= p[0] && p[0] <= std::max(a[0], b[0]) && std::min(a[1], b[1]) <= p[1]
        && p[1] <= std::max(a[1], b[1]);
}

enum class Simplicity
{
    Simple,
    NotSimple,
    Unsure,
};

// Whether two segments that share no end point meet anywhere.
Simplicity segmentsApart(const double* a, const double* b, const double* c, const double* d)
{
    const Side sides[4] = { sideOf(a, b, c), sideOf(a, b, d), sideOf(c, d, a), sideOf(c, d, b) };
    for (const Side side : sides) {
        if (side == Side::Unsure)
            return Simplicity::Unsure;
    }
    if ((sides[0] == Side::On && withinSegment(a, b, c)) || (sides[1] == Side::On && withinSegment(a, b, d))
        || (sides[2] == Side::On && withinSegment(c, d, a))
        || (sides[3] == Side::On && withinSegment(c, d, b)))
        return Simplicity::NotSimple;
    const bool straddleAB = sides[0] != Side::On && sides[1] != Side::On && sides[0] != sides[1];
    const bool straddleCD = sides[2] != Side::On && sides[3] != Side::On && sides[2] != sides[3];
    return straddleAB && straddleCD ? Simplicity::NotSimple : Simplicity::Simple;
}

// Whether a cleaned ring is simple, so that GEOS takes it as a valid shell:
// no two edges meet but neighbours at their shared vertex, and no neighbour
// turns straight back along the other. The edges are swept in order of their
// least x, so only edges whose boxes overlap are compared; a ring that would
// take many more comparisons than edges, or any test too close to call in
// doubles, is left Unsure for GEOS's own check.
Simplicity simplicityOf(const Ring& ring)
{
    const double* xy = ring.xy.data();
    const std::size_t n = ring.points() - 1;
    const auto at = [xy](std::size_t i) { return xy + 2 * i; };
    // The edge after edge i (the last is followed by the first).
    const auto next = [n](std::size_t i) { return i + 1 == n ? 0 : i + 1; };
    for (std::size_t i = 0; i < n; ++i) {
        const double* p = at(i);
        const double* q = at(i + 1);
        // Vertex n is the closing copy of vertex 0.
        const double* r = at(i + 2 <= n ? i + 2 : 1);
        // Going on ahead (a turn below a right angle) the two cannot overlap,
        // however nearly straight they run.
        if ((p[0] - q[0]) * (r[0] - q[0]) + (p[1] - q[1]) * (r[1] - q[1]) < 0.0)
            continue;
        // Turning back: collinear is a spike.
        const Side side = sideOf(p, q, r);
        if (side == Side::Unsure)
            return Simplicity::Unsure;
        if (side == Side::On)
            return Simplicity::NotSimple;
    }
    // The edges' boxes in order of their least x.
    struct Box
    {
        double xMin;
        double xMax;
        double yMin;
        double yMax;
        std::size_t edge;
    };
    // Small rings (most of them) reuse one list per thread: the allocation
    // would be much of the cost of so small a check. Large ones, whose list
    // should not stay behind, get their own.
    constexpr std::size_t kKeptBoxes = 4096;
    thread_local std::vector<Box> kept;
    std::vector<Box> own;
    std::vector<Box>& boxes = n <= kKeptBoxes ? kept : own;
    boxes.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double* a = at(i);
        const double* b = at(i + 1);
        boxes[i]
            = { std::min(a[0], b[0]), std::max(a[0], b[0]), std::min(a[1], b[1]), std::max(a[1], b[1]), i };
    }
    std::sort(boxes.begin(), boxes.end(), [](const Box& p, const Box& q) { return p.xMin < q.xMin; });
    std::size_t budget = 16 * n + 1024;
    for (std::size_t k = 0; k < n; ++k) {
        const Box& first = boxes[k];
        for (std::size_t m = k + 1; m < n && boxes[m].xMin <= first.xMax; ++m) {
            // Every pair looked at counts, also those the boxes tell apart.
            if (budget-- == 0)
                return Simplicity::Unsure;
            const Box& second = boxes[m];
            if (second.yMax < first.yMin || second.yMin > first.yMax)
                continue;
            const std::size_t i = first.edge;
            const std::size_t j = second.edge;
            // Neighbours share a vertex; their turn was checked above.
            if (j == next(i) || i == next(j))
                continue;
            const Simplicity apart = segmentsApart(at(i), at(i + 1), at(j), at(j + 1));
            if (apart != Simplicity::Simple)
                return apart;
        }
    }
    return Simplicity::Simple;
}

// The rings as GEOS polygons when they read as shells (running the way the
// largest ring runs) with holes (running the other way) inside them, and GEOS
// finds the result valid; null otherwise. Under the winding rule such rings
// cover exactly what the polygons do.
Geometry asShellsAndHoles(const std::vector<Ring>& rings, std::size_t largest)
{
    if (rings.size() == 1) {
        // A ring that is certainly simple needs no check by GEOS.
        const Simplicity simplicity = simplicityOf(rings[0]);
        if (simplicity == Simplicity::NotSimple)
            return Geometry();
        Geometry polygon = polygonOf(rings[0], {});
        return simplicity == Simplicity::Simple || isValid(polygon.get()) ? std::move(polygon) : Geometry();
    }
    const int sign = signOf(rings[largest].area);
    if (sign == 0)
        return Geometry();
    std::vector<std::size_t> shells;
    std::vector<std::size_t> holes;
    for (std::size_t i = 0; i < rings.size(); ++i) {
        const int ringSign = signOf(rings[i].area);
        if (ringSign == 0)
            return Geometry();
        (ringSign == sign ? shells : holes).push_back(i);
    }
    // Each hole goes to the smallest shell around its first vertex. A vertex
    // on a shell's boundary may pick the wrong one; the validity check below
    // then sends the polygon the general way.
    std::vector<std::vector<const Ring*>> holesOf(shells.size());
    for (const std::size_t h : holes) {
        const Ring& hole = rings[h];
        std::size_t best = shells.size();
        for (std::size_t s = 0; s < shells.size(); ++s) {
            const Ring& shell = rings[shells[s]];
            if (!envelopeWithin(hole, shell))
                continue;
            if (best < shells.size() && std::abs(shell.area) >= std::abs(rings[shells[best]].area))
                continue;
            if (shells.size() == 1 || insideRing(hole.xy[0], hole.xy[1], shell))
                best = s;
        }
        if (best == shells.size())
            return Geometry();
        holesOf[best].push_back(&hole);
    }
    Geometry result;
    if (shells.size() == 1) {
        result = polygonOf(rings[shells[0]], holesOf[0]);
    } else {
        std::vector<Geometry> polygons;
        polygons.reserve(shells.size());
        for (std::size_t s = 0; s < shells.size(); ++s)
            polygons.push_back(polygonOf(rings[shells[s]], holesOf[s]));
        result = collectionOf(GEOS_MULTIPOLYGON, polygons);
    }
    return isValid(result.get()) ? std::move(result) : Geometry();
}

// Winding numbers of points against a set of rings. The edges are filed in
// bands of y, so that a point is tested only against the edges that reach
// its height.
class WindingIndex
{
public:
    explicit WindingIndex(const std::vector<Ring>& rings)
    {
        for (const Ring& ring : rings) {
            const double* xy = ring.xy.data();
            for (std::size_t i = 0; i + 1 < ring.points(); ++i)
                m_edges.push_back({ xy[2 * i], xy[2 * i + 1], xy[2 * i + 2], xy[2 * i + 3] });
        }
        if (m_edges.empty())
            return;
        m_yMin = m_edges[0].y0;
        double yMax = m_yMin;
        for (const Edge& e : m_edges) {
            m_yMin = std::min({ m_yMin, e.y0, e.y1 });
            yMax = std::max({ yMax, e.y0, e.y1 });
        }
        // About one band per square root of the edges, fewer while tall
        // edges would fill more than eight entries per edge.
        std::size_t bands = std::max<std::size_t>(1, static_cast<std::size_t>(std::sqrt(m_edges.size())));
        while (true) {
            m_bands = bands;
            m_height = (yMax - m_yMin) / static_cast<double>(bands);
            if (!(m_height > 0.0) || !std::isfinite(m_height)) {
                m_bands = 1;
                m_height = 0.0;
                break;
            }
            std::size_t entries = 0;
            for (const Edge& e : m_edges)
                entries += bandOf(std::max(e.y0, e.y1)) - bandOf(std::min(e.y0, e.y1)) + 1;
            if (bands == 1 || entries <= 8 * m_edges.size() + bands)
                break;
            bands /= 2;
        }
        m_start.assign(m_bands + 1, 0);
        for (const Edge& e : m_edges) {
            for (std::size_t b = bandOf(std::min(e.y0, e.y1)); b <= bandOf(std::max(e.y0, e.y1)); ++b)
                ++m_start[b + 1];
        }
        for (std::size_t b = 0; b < m_bands; ++b)
            m_start[b + 1] += m_start[b];
        m_items.resize(m_start[m_bands]);
        std::vector<std::size_t> next(m_start.begin(), m_start.end() - 1);
        for (std::size_t k = 0; k < m_edges.size(); ++k) {
            const Edge& e = m_edges[k];
            for (std::size_t b = bandOf(std::min(e.y0, e.y1)); b <= bandOf(std::max(e.y0, e.y1)); ++b)
                m_items[next[b]++] = k;
        }
    }

    // Counter-clockwise turns of the rings around (x, y): each edge that
    // crosses the line through the point to its right counts +1 upward and
    // -1 downward (lower end in, upper end out).
    int winding(double x, double y) const
    {
        if (m_edges.empty())
            return 0;
        const std::size_t b = bandOf(y);
        int w = 0;
        for (std::size_t i = m_start[b]; i < m_start[b + 1]; ++i) {
            const Edge& e = m_edges[m_items[i]];
            const double side = (e.x1 - e.x0) * (y - e.y0) - (x - e.x0) * (e.y1 - e.y0);
            if (e.y0 <= y) {
                if (e.y1 > y && side > 0.0)
                    ++w;
            } else if (e.y1 <= y && side < 0.0) {
                --w;
            }
        }
        return w;
    }

private:
    struct Edge
    {
        double x0;
        double y0;
        double x1;
        double y1;
    };

    std::size_t bandOf(double y) const
    {
        if (!(m_height > 0.0) || !(y > m_yMin))
            return 0;
        return std::min(m_bands - 1, static_cast<std::size_t>((y - m_yMin) / m_height));
    }

    std::vector<Edge> m_edges;
    double m_yMin = 0.0;
    double m_height = 0.0;
    std::size_t m_bands = 1;
    std::vector<std::size_t> m_start;
    std::vector<std::size_t> m_items;
};

// GEOS's operation, and when even its own snapping fails, the same on a
// fixed grid of the operands' magnitude.
template <typename Plain, typename OnGrid>
Geometry robustly(const char* what, double magnitude, Plain plain, OnGrid onGrid)
{
    Geometry result(plain());
    if (!result && magnitude > 0.0)
        result.reset(onGrid(magnitude * kFallbackGridFraction));
    if (!result)
        fail(what);
    return result;
}

Geometry unaryUnion(const GEOSGeometry* geometry, double magnitude)
{
    return robustly(
        "A union", magnitude, [&] { return GEOSUnaryUnion_r(geos(), geometry); },
        [&](double grid) { return GEOSUnaryUnionPrec_r(geos(), geometry, grid); });
}

// The region the rings enclose by the non-zero winding rule, as valid GEOS
// polygons: the faces of the noded rings whose winding number is not zero,
// united.
Geometry byWindingRule(const std::vector<Ring>& rings, double magnitude)
{
    std::vector<Geometry> lines;
    lines.reserve(rings.size());
    for (const Ring& ring : rings) {
        lines.emplace_back(GEOSGeom_createLineString_r(geos(), sequenceOf(ring)));
        if (!lines.back())
            fail("Building a line");
    }
    const Geometry linework = collectionOf(GEOS_MULTILINESTRING, lines);
    // The union of lines nodes them where they cross or touch and merges
    // what they share.
    const Geometry noded = unaryUnion(linework.get(), magnitude);
    const GEOSGeometry* nodedLines = noded.get();
    const Geometry faces(GEOSPolygonize_r(geos(), &nodedLines, 1));
    if (!faces)
        fail("Forming faces");
    const WindingIndex index(rings);
    std::vector<Geometry> kept;
    const int count = GEOSGetNumGeometries_r(geos(), faces.get());
    for (int i = 0; i < count; ++i) {
        const GEOSGeometry* face = GEOSGetGeometryN_r(geos(), faces.get(), i);
        // A point inside the face, away from its edges and off the height of
        // any of its vertices.
        const Geometry inside(GEOSPointOnSurface_r(geos(), face));
        double x = 0.0;
        double y = 0.0;
        if (!inside || GEOSGeomGetX_r(geos(), inside.get(), &x) != 1
            || GEOSGeomGetY_r(geos(), inside.get(), &y) != 1)
            continue;
        if (index.winding(x, y) != 0)
            kept.emplace_back(GEOSGeom_clone_r(geos(), face));
    }
    if (kept.empty())
        return Geometry(GEOSGeom_createEmptyPolygon_r(geos()));
    const Geometry pieces = collectionOf(GEOS_GEOMETRYCOLLECTION, kept);
    return unaryUnion(pieces.get(), magnitude);
}

// An engine polygon as a valid GEOS geometry.
struct Operand
{
    Geometry geometry;
    // The direction of the largest ring: 1 counter-clockwise, -1 clockwise,
    // 0 when there is none or it has no area.
    int sign = 0;
    qint64 vertices = 0;
    double magnitude = 0.0;
};

// The rings cleaned (those that clean down to nothing dropped) as one
// operand.
Operand operandOf(std::vector<Ring>& rings)
{
    Operand operand;
    std::size_t largest = 0;
    for (std::size_t i = 0; i < rings.size(); ++i) {
        const Ring& ring = rings[i];
        operand.vertices += static_cast<qint64>(ring.points());
        operand.magnitude = std::max({ operand.magnitude, std::abs(ring.xMin), std::abs(ring.xMax),
            std::abs(ring.yMin), std::abs(ring.yMax) });
        if (std::abs(ring.area) > std::abs(rings[largest].area))
            largest = i;
    }
    if (rings.empty()) {
        operand.geometry.reset(GEOSGeom_createEmptyPolygon_r(geos()));
        if (!operand.geometry)
            fail("Building a polygon");
        return operand;
    }
    operand.sign = signOf(rings[largest].area);
    operand.geometry = asShellsAndHoles(rings, largest);
    if (!operand.geometry)
        operand.geometry = byWindingRule(rings, operand.magnitude);
    return operand;
}

Operand operandOf(const Polygon& polygon)
{
    std::vector<Ring> rings;
    rings.reserve(static_cast<std::size_t>(polygon.parts().size()));
    for (const Part& part : polygon.parts()) {
        Ring ring = cleanRing(part);
        if (!ring.xy.empty())
            rings.push_back(std::move(ring));
    }
    return operandOf(rings);
}

Operand operandOf(const double* xy, std::size_t count)
{
    std::vector<Ring> rings;
    Ring ring = cleanRing(xy, count);
    if (!ring.xy.empty())
        rings.push_back(std::move(ring));
    return operandOf(rings);
}

// The rings of an answer as engine parts.
class PartSink
{
public:
    // A ring of size points (at least four) from GEOS's sequence, reversed
    // or not; nothing when its area is zero.
    void ring(const GEOSCoordSequence* sequence, unsigned size, int sign)
    {
        std::vector<double> xy(2 * static_cast<std::size_t>(size));
        if (GEOSCoordSeq_copyToBuffer_r(geos(), sequence, xy.data(), 0, 0) == 0)
            fail("Reading a ring");
        const double area = signedArea(xy.data(), size);
        if (area == 0.0)
            return;
        const bool reverse = (area > 0.0) != (sign > 0);
        Part part;
        part.reserve(static_cast<qsizetype>(size));
        for (unsigned k = 0; k < size; ++k) {
            const std::size_t i = reverse ? size - 1 - k : k;
            part.append(GisShapePoint(xy[2 * i], xy[2 * i + 1]));
        }
        m_rings.append(std::move(part));
    }

    QList<Part> take() { return std::move(m_rings); }

private:
    QList<Part> m_rings;
};

// The rings of an answer as x, y pairs, straight from GEOS's sequences.
class FlatSink
{
public:
    explicit FlatSink(GisTopologyGeos::FlatRings& rings)
        : m_rings(rings)
    {
        m_rings.xy.clear();
        m_rings.sizes.clear();
    }

    void ring(const GEOSCoordSequence* sequence, unsigned size, int sign)
    {
        std::vector<double>& all = m_rings.xy;
        const std::size_t start = all.size();
        all.resize(start + 2 * static_cast<std::size_t>(size));
        double* const xy = all.data() + start;
        if (GEOSCoordSeq_copyToBuffer_r(geos(), sequence, xy, 0, 0) == 0)
            fail("Reading a ring");
        const double area = signedArea(xy, size);
        if (area == 0.0) {
            all.resize(start);
            return;
        }
        if ((area > 0.0) != (sign > 0)) {
            for (std::size_t i = 0, j = size - 1; i < j; ++i, --j) {
                std::swap(xy[2 * i], xy[2 * j]);
                std::swap(xy[2 * i + 1], xy[2 * j + 1]);
            }
        }
        m_rings.sizes.push_back(size);
    }

private:
    GisTopologyGeos::FlatRings& m_rings;
};

// A ring of the answer, running the way sign says (1 counter-clockwise);
// rings below four points or without area are left out.
template <typename Sink>
void appendRing(const GEOSGeometry* ring, int sign, Sink& sink)
{
    const GEOSCoordSequence* sequence = GEOSGeom_getCoordSeq_r(geos(), ring);
    unsigned size = 0;
    if (sequence == nullptr || GEOSCoordSeq_getSize_r(geos(), sequence, &size) == 0 || size < 4)
        return;
    sink.ring(sequence, size, sign);
}

// Every polygon of the answer, shell first and then its holes. Lines and
// points that an answer may hold beside its polygons are not part of a
// polygon result.
template <typename Sink>
void appendPolygons(const GEOSGeometry* geometry, int shellSign, Sink& sink)
{
    switch (GEOSGeomTypeId_r(geos(), geometry)) {
    case GEOS_POLYGON: {
        if (GEOSisEmpty_r(geos(), geometry) != 0)
            return;
        appendRing(GEOSGetExteriorRing_r(geos(), geometry), shellSign, sink);
        const int holes = GEOSGetNumInteriorRings_r(geos(), geometry);
        for (int k = 0; k < holes; ++k)
            appendRing(GEOSGetInteriorRingN_r(geos(), geometry, k), -shellSign, sink);
        return;
    }
    case GEOS_MULTIPOLYGON:
    case GEOS_GEOMETRYCOLLECTION: {
        const int count = GEOSGetNumGeometries_r(geos(), geometry);
        for (int k = 0; k < count; ++k)
            appendPolygons(GEOSGetGeometryN_r(geos(), geometry, k), shellSign, sink);
        return;
    }
    default:
        return;
    }
}

QList<Part> ringsOf(const GEOSGeometry* geometry, int shellSign)
{
    PartSink sink;
    appendPolygons(geometry, shellSign == 0 ? 1 : shellSign, sink);
    return sink.take();
}

Geometry combined(const GEOSGeometry* a, const GEOSGeometry* b, GisTopologyCombineType type, double magnitude)
{
    const auto plain = [&]() -> GEOSGeometry* {
        switch (type) {
        case GisTopologyCombineType::Intersection:
            return GEOSIntersection_r(geos(), a, b);
        case GisTopologyCombineType::Difference:
            return GEOSDifference_r(geos(), a, b);
        case GisTopologyCombineType::SymmetricalDifference:
            return GEOSSymDifference_r(geos(), a, b);
        case GisTopologyCombineType::Union:
            break;
        }
        return GEOSUnion_r(geos(), a, b);
    };
    const auto onGrid = [&](double grid) -> GEOSGeometry* {
        switch (type) {
        case GisTopologyCombineType::Intersection:
            return GEOSIntersectionPrec_r(geos(), a, b, grid);
        case GisTopologyCombineType::Difference:
            return GEOSDifferencePrec_r(geos(), a, b, grid);
        case GisTopologyCombineType::SymmetricalDifference:
            return GEOSSymDifferencePrec_r(geos(), a, b, grid);
        case GisTopologyCombineType::Union:
            break;
        }
        return GEOSUnionPrec_r(geos(), a, b, grid);
    };
    return robustly("A polygon boolean", magnitude, plain, onGrid);
}

} // namespace

QList<GisTopologyGeos::Part> GisTopologyGeos::Combine(
    const Polygon& a, const Polygon& b, GisTopologyCombineType type)
{
    const Operand first = operandOf(a);
    const Operand second = operandOf(b);
    verticesCombined.fetch_add(first.vertices + second.vertices, std::memory_order_relaxed);
    const Geometry result = combined(
        first.geometry.get(), second.geometry.get(), type, std::max(first.magnitude, second.magnitude));
    return ringsOf(result.get(), first.sign != 0 ? first.sign : second.sign);
}

void GisTopologyGeos::Combine(const double* a, std::size_t countA, const double* b, std::size_t countB,
    GisTopologyCombineType type, FlatRings& rings)
{
    const Operand first = operandOf(a, countA);
    const Operand second = operandOf(b, countB);
    verticesCombined.fetch_add(first.vertices + second.vertices, std::memory_order_relaxed);
    const Geometry result = combined(
        first.geometry.get(), second.geometry.get(), type, std::max(first.magnitude, second.magnitude));
    const int sign = first.sign != 0 ? first.sign : second.sign;
    FlatSink sink(rings);
    appendPolygons(result.get(), sign == 0 ? 1 : sign, sink);
}

struct GisTopologyGeos::ListUnion::State
{
    // A partial union of a run of consecutive polygons.
    struct Run
    {
        Geometry geometry;
        qint64 vertices = 0;
        int level = 0;
    };

    Run join(Run& left, Run& right)
    {
        verticesCombined.fetch_add(left.vertices + right.vertices, std::memory_order_relaxed);
        Run joined;
        joined.geometry
            = combined(left.geometry.get(), right.geometry.get(), GisTopologyCombineType::Union, magnitude);
        joined.vertices = GEOSGetNumCoordinates_r(geos(), joined.geometry.get());
        joined.level = std::max(left.level, right.level) + 1;
        return joined;
    }

    bool inSteps = false;
    int sign = 0;
    double magnitude = 0.0;
    // All at once: every polygon, for one unary union.
    std::vector<Geometry> items;
    qint64 itemVertices = 0;
    // In steps: partial unions whose sizes fall in powers of two (a binary
    // counter), each new polygon joined with the run on top while both are
    // of the same size, so every union joins neighbours of about the same
    // size and a vertex goes through about log2(n) of them.
    std::vector<Run> stack;
};

GisTopologyGeos::ListUnion::ListUnion(bool inSteps)
    : m_state(std::make_unique<State>())
{
    m_state->inSteps = inSteps;
}

GisTopologyGeos::ListUnion::~ListUnion() = default;

void GisTopologyGeos::ListUnion::add(const Polygon& polygon)
{
    State& s = *m_state;
    Operand operand = operandOf(polygon);
    if (s.sign == 0)
        s.sign = operand.sign;
    s.magnitude = std::max(s.magnitude, operand.magnitude);
    if (!s.inSteps) {
        s.itemVertices += operand.vertices;
        s.items.push_back(std::move(operand.geometry));
        return;
    }
    State::Run run { std::move(operand.geometry), operand.vertices, 0 };
    while (!s.stack.empty() && s.stack.back().level <= run.level) {
        run = s.join(s.stack.back(), run);
        s.stack.pop_back();
    }
    s.stack.push_back(std::move(run));
}

QList<GisTopologyGeos::Part> GisTopologyGeos::ListUnion::rings()
{
    State& s = *m_state;
    Geometry united;
    if (!s.inSteps) {
        if (s.items.empty())
            return {};
        verticesCombined.fetch_add(s.itemVertices, std::memory_order_relaxed);
        s.itemVertices = 0;
        const Geometry all = collectionOf(GEOS_GEOMETRYCOLLECTION, s.items);
        united = unaryUnion(all.get(), s.magnitude);
    } else {
        if (s.stack.empty())
            return {};
        // The smaller runs on top first, the earlier run always on the left.
        while (s.stack.size() > 1) {
            State::Run right = std::move(s.stack.back());
            s.stack.pop_back();
            s.stack.back() = s.join(s.stack.back(), right);
        }
        united = std::move(s.stack.back().geometry);
        s.stack.clear();
    }
    return ringsOf(united.get(), s.sign);
}

qint64 GisTopologyGeos::VerticesCombined()
{
    return verticesCombined.load(std::memory_order_relaxed);
}

} // namespace Quillmere::Core::Topology
