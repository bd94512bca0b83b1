// Boolean operations and convex hulls of GisTopology. Two polygons are
// combined by Qt's painter-path engine; every other pair of shape kinds gets a
// fallback built from the predicates.

#include "core/topology/GisTopology.h"
#include "core/topology/GisTopologyLocalFrame.h"
#include "core/topology/GisTopologyValidRings.h"

#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <new>
#include <pthread.h>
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

// Qt's path engine takes a coordinate only when it is finite and its
// magnitude below 1e128 (its own bound for path elements). Outside that it
// crashes in simplified() and in the boolean operations, so such vertices never
// reach it.
constexpr double kPathCoordinateLimit = 1e128;

bool pathCanHold(double x, double y)
{
    return std::abs(x) < kPathCoordinateLimit && std::abs(y) < kPathCoordinateLimit;
}

// A ring ready for the path engine, or read back from it: exact repeats and
// unusable vertices dropped, closed, and at least four points long, else
// empty. Written once for both directions, so that the points go straight
// from the shape into the path polygon and back without an extra copy.
template <typename Ring, typename Source>
Ring cleanPathRing(const Source& points)
{
    using Kept = typename Ring::value_type;
    Ring kept;
    kept.reserve(points.size() + 1);
    for (const auto& p : points) {
        // Also false for NaN, so empty points go too.
        if (!pathCanHold(p.x(), p.y()))
            continue;
        if (!kept.isEmpty() && kept.constLast().x() == p.x() && kept.constLast().y() == p.y())
            continue;
        kept.append(Kept(p.x(), p.y()));
    }
    if (kept.size() > 2
        && (kept.constFirst().x() != kept.constLast().x() || kept.constFirst().y() != kept.constLast().y()))
        kept.append(Kept(kept.constFirst().x(), kept.constFirst().y()));
    if (kept.size() < 4)
        return Ring();
    return kept;
}

// The polygon's region under the non-zero winding rule: a hole is a hole only
// when its ring runs opposite to the ring around it. A polygon made from a
// path result is already what simplification makes of it, so simplifying it
// again would only repeat the work (the costliest step for large rings).
// The path is built in the local frame: the path engine's fuzzy comparisons
// are relative to the magnitude of the coordinates, so at UTM and national
// grid coordinates they merged whole small shapes into nothing.
QPainterPath painterPathFromPolygon(
    const GisShapePolygon& polygon, bool isPathResult, const GisTopologyLocalFrame& frame)
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    const QPointF toLocal(-frame.originX(), -frame.originY());
    for (const Part& ring : polygon.parts()) {
        QPolygonF points = cleanPathRing<QPolygonF>(ring);
        if (points.size() > 3) {
            points.translate(toLocal);
            path.addPolygon(points);
        }
    }
    return isPathResult ? path : path.simplified();
}

// Every subpath of a path of straight lines (what the boolean operations
// give), as its points in one reused buffer. QPainterPath::toSubpathPolygons
// reads the same, but it clears its working polygon after handing a copy to
// its list, which makes Qt allocate a fresh buffer as large as the one given
// away: after a large ring every small hole cost the memory of that ring, and
// a union with thousands of holes spent most of its time allocating and
// faulting in buffers it hardly used.
template <typename Visit>
void forEachSubpath(const QPainterPath& path, Visit visit)
{
    std::vector<QPointF> subpath;
    const int count = path.elementCount();
    for (int i = 0; i < count; ++i) {
        const QPainterPath::Element element = path.elementAt(i);
        if (element.isMoveTo() && !subpath.empty()) {
            visit(std::as_const(subpath));
            subpath.clear();
        }
        subpath.emplace_back(element.x, element.y);
    }
    if (!subpath.empty())
        visit(std::as_const(subpath));
}

// The boolean of two polygons through painter paths, its rings into result.
// Both paths share one local frame, the middle of their joint box, and the
// result's rings are moved back from it as they are read out.
void combinePaths(const GisShapePolygon& a, const GisShapePolygon& b, GisTopologyCombineType type,
    bool aIsPathResult, bool bIsPathResult, GisShapePolygon& result)
{
    const GisTopologyLocalFrame frame(a.extent().expand(b.extent()));
    const QPainterPath pa = painterPathFromPolygon(a, aIsPathResult, frame);
    const QPainterPath pb = painterPathFromPolygon(b, bIsPathResult, frame);
    QPainterPath combined;
    switch (type) {
    case GisTopologyCombineType::Difference:
        combined = pa.subtracted(pb);
        break;
    case GisTopologyCombineType::SymmetricalDifference:
        combined = pa.united(pb).subtracted(pa.intersected(pb));
        break;
    case GisTopologyCombineType::Intersection:
        combined = pa.intersected(pb);
        break;
    default:
        combined = pa.united(pb);
        break;
    }
    if (combined.isEmpty())
        return;
    // Simplified in the local frame, then moved back before its rings are read.
    QPainterPath simplified = combined.simplified();
    simplified.translate(frame.originX(), frame.originY());
    forEachSubpath(simplified, [&](const std::vector<QPointF>& subpath) {
        Part ring = cleanPathRing<Part>(subpath);
        if (ring.size() > 3 && std::abs(GisTopology::RingArea(ring)) > 0.0)
            result.parts().append(std::move(ring));
    });
}

std::atomic<qint64> pathVerticesCombined { 0 };

qsizetype vertexCount(const GisShapePolygon& polygon)
{
    qsizetype count = 0;
    for (const Part& ring : polygon.parts())
        count += ring.size();
    return count;
}

// Qt's path engine recurses about once per point on ordered input (any
// digitised boundary), some 20 to 40 bytes of stack a level: a ring of a
// quarter of a million vertices overflows an 8 MB stack, and far smaller ones
// a worker thread's. Path work on more than a few thousand points therefore
// runs on a helper thread whose stack is sized from the point count, with
// room for the crossing points the operation adds; the caller waits for it,
// so the call stays synchronous. Smaller work runs in place.
constexpr qsizetype kInPlacePoints = 2048;
constexpr size_t kBaseStack = size_t(16) << 20;
constexpr size_t kStackPerPoint = 512;

struct StackJob
{
    const std::function<void()>* work;
    std::exception_ptr error;
};

void* runStackJob(void* data)
{
    auto* job = static_cast<StackJob*>(data);
    try {
        (*job->work)();
    } catch (...) {
        job->error = std::current_exception();
    }
    return nullptr;
}

// Throws std::bad_alloc when no such thread can be had.
void runWithStackFor(qsizetype points, const std::function<void()>& work)
{
    if (points <= kInPlacePoints) {
        work();
        return;
    }
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        throw std::bad_alloc();
    const size_t stack = kBaseStack + static_cast<size_t>(points) * kStackPerPoint;
    StackJob job { &work, nullptr };
    pthread_t thread;
    const bool started = pthread_attr_setstacksize(&attributes, stack) == 0
        && pthread_create(&thread, &attributes, runStackJob, &job) == 0;
    pthread_attr_destroy(&attributes);
    if (!started)
        throw std::bad_alloc();
    pthread_join(thread, nullptr);
    if (job.error)
        std::rethrow_exception(job.error);
}

// Null unless both shapes are polygons; then the combined polygon carrying a's
// id and attributes, also when it has no ring.
std::unique_ptr<GisShapePolygon> internalPolygonPathOperation(const GisShape& a, const GisShape& b,
    GisTopologyCombineType type, bool aIsPathResult = false, bool bIsPathResult = false)
{
    const auto* polygonA = dynamic_cast<const GisShapePolygon*>(&a);
    const auto* polygonB = dynamic_cast<const GisShapePolygon*>(&b);
    if (polygonA == nullptr || polygonB == nullptr)
        return nullptr;
    auto result = std::make_unique<GisShapePolygon>();
    const qsizetype points = vertexCount(*polygonA) + vertexCount(*polygonB);
    pathVerticesCombined.fetch_add(points, std::memory_order_relaxed);
    runWithStackFor(
        points, [&] { combinePaths(*polygonA, *polygonB, type, aIsPathResult, bIsPathResult, *result); });
    // The path engine joins a hole to its shell, or two pieces to each other,
    // where they meet at a point: one ring through that point twice.
    GisTopologyValidRings::SplitSelfTouching(*result);
    result->setId(a.id());
    result->attributes() = a.attributes();
    return result;
}

} // namespace

std::unique_ptr<GisShape> GisTopology::Union(const GisShape& a, const GisShape& b) const
{
    return unite(a, b, false, false, nullptr);
}

qint64 GisTopology::PathVerticesCombined()
{
    return pathVerticesCombined.load(std::memory_order_relaxed);
}

std::unique_ptr<GisShape> GisTopology::unite(
    const GisShape& a, const GisShape& b, bool aIsPathResult, bool bIsPathResult, bool* pathResult) const
{
    if (pathResult != nullptr)
        *pathResult = false;
    if (a.isEmpty())
        return CloneShape(b);
    if (b.isEmpty())
        return CloneShape(a);
    if (auto polygon
        = internalPolygonPathOperation(a, b, GisTopologyCombineType::Union, aIsPathResult, bIsPathResult)) {
        if (pathResult != nullptr)
            *pathResult = true;
        return polygon;
    }
    if (Contains(a, b))
        return CloneShape(a);
    if (Contains(b, a))
        return CloneShape(b);
    const auto* lineA = dynamic_cast<const GisShapePolyline*>(&a);
    const auto* lineB = dynamic_cast<const GisShapePolyline*>(&b);
    if (lineA != nullptr && lineB != nullptr) {
        // a's attributes but not its id: the joined line is a new feature.
        auto joined = std::make_unique<GisShapePolyline>();
        joined->parts() = lineA->parts() + lineB->parts();
        joined->attributes() = a.attributes();
        return joined;
    }
    return ConvexHull(a, b);
}

std::unique_ptr<GisShape> GisTopology::Intersection(const GisShape& a, const GisShape& b) const
{
    if (auto polygon = internalPolygonPathOperation(a, b, GisTopologyCombineType::Intersection))
        return polygon;
    if (Disjoint(a, b))
        return EmptyLike(a);
    if (Within(a, b))
        return CloneShape(a);
    if (Within(b, a))
        return CloneShape(b);
    const QList<Point> crossings = GetCrossings(a, b);
    if (crossings.isEmpty())
        return EmptyLike(a);
    if (crossings.size() == 1)
        return std::make_unique<GisShapePoint>(crossings[0].x(), crossings[0].y());
    auto line = std::make_unique<GisShapePolyline>();
    line->parts().append(crossings);
    return line;
}

std::unique_ptr<GisShape> GisTopology::Difference(const GisShape& a, const GisShape& b) const
{
    if (auto polygon = internalPolygonPathOperation(a, b, GisTopologyCombineType::Difference))
        return polygon;
    if (!Disjoint(a, b) && (Contains(b, a) || Equality(a, b)))
        return EmptyLike(a);
    return CloneShape(a);
}

std::unique_ptr<GisShape> GisTopology::SymmetricalDifference(const GisShape& a, const GisShape& b) const
{
    if (auto polygon = internalPolygonPathOperation(a, b, GisTopologyCombineType::SymmetricalDifference))
        return polygon;
    const std::unique_ptr<GisShape> aMinusB = Difference(a, b);
    const std::unique_ptr<GisShape> bMinusA = Difference(b, a);
    return Union(*aMinusB, *bMinusA);
}

std::unique_ptr<GisShape> GisTopology::Combine(
    const GisShape& a, const GisShape& b, GisTopologyCombineType type) const
{
    switch (type) {
    case GisTopologyCombineType::Union:
        return Union(a, b);
    case GisTopologyCombineType::Intersection:
        return Intersection(a, b);
    case GisTopologyCombineType::Difference:
        return Difference(a, b);
    case GisTopologyCombineType::SymmetricalDifference:
        return SymmetricalDifference(a, b);
    }
    // A value from outside the enumeration (hosts pass plain ints).
    return EmptyLike(a);
}

std::unique_ptr<GisShape> GisTopology::UnionOnList(const ShapeList& list) const
{
    const int n = static_cast<int>(std::min<qsizetype>(list.size(), std::numeric_limits<int>::max()));
    const bool allPolygons = std::all_of(list.begin(), list.begin() + n, [](const GisShape* item) {
        return item == nullptr || dynamic_cast<const GisShapePolygon*>(item) != nullptr;
    });
    if (!allPolygons) {
        // The fallbacks for other kinds (hulls, joined lines) depend on the
        // order of the steps, so those lists keep the plain fold.
        std::unique_ptr<GisShape> accumulated;
        bool accumulatedIsPathResult = false;
        for (int i = 0; i < n; ++i) {
            if (!reportBusy(i + 1, n))
                break;
            const GisShape* item = list[i];
            if (item == nullptr)
                continue;
            if (accumulated)
                accumulated
                    = unite(*accumulated, *item, accumulatedIsPathResult, false, &accumulatedIsPathResult);
            else
                accumulated = CloneShape(*item);
        }
        if (!accumulated)
            return std::make_unique<GisShapePolygon>();
        return accumulated;
    }

    // A stack of partial unions of runs of the list, their sizes falling
    // powers of two (a binary counter): an item comes in as a run of one and
    // is united with the run on top while both are of the same size. Every
    // union thus joins neighbours of about the same size, and a vertex goes
    // through about log2(n) operations. An item still stands for itself
    // until it is first united, so nothing is copied for it.
    struct Run
    {
        std::unique_ptr<GisShape> owned;
        const GisShape* shape = nullptr;
        bool isPathResult = false;
        int level = 0;
    };
    std::vector<Run> stack;
    const auto join = [this](Run& left, Run& right) {
        bool pathResult = false;
        Run joined;
        joined.owned = unite(*left.shape, *right.shape, left.isPathResult, right.isPathResult, &pathResult);
        joined.shape = joined.owned.get();
        joined.isPathResult = pathResult;
        joined.level = std::max(left.level, right.level) + 1;
        return joined;
    };
    for (int i = 0; i < n; ++i) {
        if (!reportBusy(i + 1, n))
            break;
        const GisShape* item = list[i];
        if (item == nullptr)
            continue;
        Run run;
        run.shape = item;
        while (!stack.empty() && stack.back().level <= run.level) {
            run = join(stack.back(), run);
            stack.pop_back();
        }
        stack.push_back(std::move(run));
    }
    // What is left, or what was united before a cancellation: the smaller
    // runs on top first, the earlier run always on the left, so the result
    // keeps the first item's id and attributes.
    if (stack.empty())
        return std::make_unique<GisShapePolygon>();
    while (stack.size() > 1) {
        Run right = std::move(stack.back());
        stack.pop_back();
        stack.back() = join(stack.back(), right);
    }
    if (!stack.back().owned)
        return CloneShape(*stack.back().shape);
    return std::move(stack.back().owned);
}

namespace {

struct HullVertex
{
    double x;
    double y;
};

void collectVertices(const GisShape& shape, std::vector<HullVertex>& out)
{
    // VerticesOf, without building point objects for every input vertex.
    if (const auto* point = dynamic_cast<const GisShapePoint*>(&shape)) {
        if (!point->isEmpty())
            out.push_back({ point->x(), point->y() });
        return;
    }
    const QList<Part>* parts = nullptr;
    if (const auto* line = dynamic_cast<const GisShapePolyline*>(&shape))
        parts = &line->parts();
    else if (const auto* polygon = dynamic_cast<const GisShapePolygon*>(&shape))
        parts = &polygon->parts();
    if (parts == nullptr)
        return;
    size_t count = out.size();
    for (const Part& part : *parts)
        count += static_cast<size_t>(part.size());
    out.reserve(count);
    for (const Part& part : *parts) {
        for (const Point& p : part) {
            if (!p.isEmpty())
                out.push_back({ p.x(), p.y() });
        }
    }
}

// GisTopology::SamePoint on plain coordinates.
bool sameVertex(const HullVertex& a, const HullVertex& b, double t)
{
    if (t == 0.0)
        return a.x == b.x && a.y == b.y;
    const double dx = a.x - b.x;
    const double dy = a.y - b.y;
    return dx * dx + dy * dy <= t * t;
}

double cross(const HullVertex& a, const HullVertex& b, const HullVertex& c)
{
    return (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
}

// Monotone chain over the vertices, sorted by x then y, with points within
// the tolerance of the last kept one merged.
std::unique_ptr<GisShapePolygon> hullOf(std::vector<HullVertex>& vertices, double t)
{
    auto result = std::make_unique<GisShapePolygon>();
    if (vertices.empty())
        return result;
    std::sort(vertices.begin(), vertices.end(),
        [](const HullVertex& a, const HullVertex& b) { return a.x < b.x || (!(a.x > b.x) && a.y < b.y); });
    size_t kept = 1;
    for (size_t i = 1; i < vertices.size(); ++i) {
        if (!sameVertex(vertices[i], vertices[kept - 1], t))
            vertices[kept++] = vertices[i];
    }
    vertices.resize(kept);

    Part ring;
    if (kept == 1) {
        const Point p(vertices[0].x, vertices[0].y);
        ring = { p, p, p, p };
        result->parts().append(std::move(ring));
        return result;
    }

    std::vector<HullVertex> chain;
    chain.reserve(2 * kept + 1);
    for (const HullVertex& v : vertices) {
        while (chain.size() >= 2 && cross(chain[chain.size() - 2], chain.back(), v) <= 0.0)
            chain.pop_back();
        chain.push_back(v);
    }
    const size_t lowerLength = chain.size();
    for (size_t i = kept - 1; i-- > 0;) {
        while (chain.size() > lowerLength && cross(chain[chain.size() - 2], chain.back(), vertices[i]) <= 0.0)
            chain.pop_back();
        chain.push_back(vertices[i]);
    }
    chain.push_back(chain.front());

    ring.reserve(static_cast<qsizetype>(chain.size()));
    for (const HullVertex& v : chain)
        ring.append(Point(v.x, v.y));
    result->parts().append(std::move(ring));
    return result;
}

} // namespace

std::unique_ptr<GisShapePolygon> GisTopology::ConvexHull(const GisShape& shape) const
{
    std::vector<HullVertex> vertices;
    collectVertices(shape, vertices);
    return hullOf(vertices, m_tolerance);
}

std::unique_ptr<GisShapePolygon> GisTopology::ConvexHull(const GisShape& a, const GisShape& b) const
{
    std::vector<HullVertex> vertices;
    collectVertices(a, vertices);
    collectVertices(b, vertices);
    return hullOf(vertices, m_tolerance);
}

} // namespace Quillmere::Core::Topology
