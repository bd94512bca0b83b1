// Boolean operations and convex hulls of GisTopology. Two polygons are
// combined by GEOS (GisTopologyGeos); every other pair of shape kinds gets a
// fallback built from the predicates.

#include "core/topology/GisTopology.h"
#include "core/topology/GisTopologyGeos.h"

#include <algorithm>
#include <cmath>
#include <limits>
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

// Null unless both shapes are polygons; then the combined polygon carrying a's
// id and attributes, also when it has no ring.
std::unique_ptr<GisShapePolygon> polygonBoolean(
    const GisShape& a, const GisShape& b, GisTopologyCombineType type)
{
    const auto* polygonA = dynamic_cast<const GisShapePolygon*>(&a);
    const auto* polygonB = dynamic_cast<const GisShapePolygon*>(&b);
    if (polygonA == nullptr || polygonB == nullptr)
        return nullptr;
    auto result = std::make_unique<GisShapePolygon>();
    result->parts() = GisTopologyGeos::Combine(*polygonA, *polygonB, type);
    result->setId(a.id());
    result->attributes() = a.attributes();
    return result;
}

} // namespace

std::unique_ptr<GisShape> GisTopology::Union(const GisShape& a, const GisShape& b) const
{
    if (a.isEmpty())
        return CloneShape(b);
    if (b.isEmpty())
        return CloneShape(a);
    if (auto polygon = polygonBoolean(a, b, GisTopologyCombineType::Union))
        return polygon;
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

void GisTopology::UnionOfRings(const double* a, int countA, const double* b, int countB, FlatRings& rings)
{
    // Polygons that are not empty (a ring of two points or more each) are
    // GEOS's to combine; Union's other answers come from the shapes.
    if (a != nullptr && b != nullptr && countA >= 2 && countB >= 2) {
        GisTopologyGeos::Combine(a, static_cast<std::size_t>(countA), b, static_cast<std::size_t>(countB),
            GisTopologyCombineType::Union, rings);
        return;
    }
    const auto polygonOf = [](const double* xy, int count) {
        GisShapePolygon polygon;
        Part ring;
        for (int i = 0; xy != nullptr && i < count; ++i)
            ring.append(Point(xy[2 * i], xy[2 * i + 1]));
        polygon.parts().append(ring);
        return polygon;
    };
    const std::unique_ptr<GisShape> united = GisTopology().Union(polygonOf(a, countA), polygonOf(b, countB));
    rings.xy.clear();
    rings.sizes.clear();
    for (const Part& ring : static_cast<const GisShapePolygon&>(*united).parts()) {
        for (const Point& point : ring) {
            rings.xy.push_back(point.x());
            rings.xy.push_back(point.y());
        }
        rings.sizes.push_back(static_cast<std::size_t>(ring.size()));
    }
}

qint64 GisTopology::VerticesCombined()
{
    return GisTopologyGeos::VerticesCombined();
}

std::unique_ptr<GisShape> GisTopology::Intersection(const GisShape& a, const GisShape& b) const
{
    if (auto polygon = polygonBoolean(a, b, GisTopologyCombineType::Intersection))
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
    if (auto polygon = polygonBoolean(a, b, GisTopologyCombineType::Difference))
        return polygon;
    if (!Disjoint(a, b) && (Contains(b, a) || Equality(a, b)))
        return EmptyLike(a);
    return CloneShape(a);
}

std::unique_ptr<GisShape> GisTopology::SymmetricalDifference(const GisShape& a, const GisShape& b) const
{
    if (auto polygon = polygonBoolean(a, b, GisTopologyCombineType::SymmetricalDifference))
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
        for (int i = 0; i < n; ++i) {
            if (!reportBusy(i + 1, n))
                break;
            const GisShape* item = list[i];
            if (item == nullptr)
                continue;
            accumulated = accumulated ? Union(*accumulated, *item) : CloneShape(*item);
        }
        if (!accumulated)
            return std::make_unique<GisShapePolygon>();
        return accumulated;
    }

    // What the fold of Union would give: an empty polygon adds nothing and
    // gives way to the next item, so the answer carries the first non-empty
    // item's id and attributes; a lone non-empty item (or, when all are
    // empty, the last one) comes back as a plain copy. Without a callback
    // the polygons are united in one go; with one, in steps between the
    // calls, so that a cancellation finds the union of the items before it.
    GisTopologyGeos::ListUnion united(static_cast<bool>(m_busyCallback));
    const GisShape* first = nullptr;
    const GisShape* last = nullptr;
    int added = 0;
    for (int i = 0; i < n; ++i) {
        if (!reportBusy(i + 1, n))
            break;
        const GisShape* item = list[i];
        if (item == nullptr)
            continue;
        last = item;
        if (item->isEmpty())
            continue;
        // The first item waits for a second one: alone it is only copied.
        if (added == 0)
            first = item;
        else if (added == 1)
            united.add(static_cast<const GisShapePolygon&>(*first));
        if (added > 0)
            united.add(static_cast<const GisShapePolygon&>(*item));
        ++added;
    }
    if (last == nullptr)
        return std::make_unique<GisShapePolygon>();
    if (added == 0)
        return CloneShape(*last);
    if (added == 1)
        return CloneShape(*first);
    auto result = std::make_unique<GisShapePolygon>();
    result->parts() = united.rings();
    result->setId(first->id());
    result->attributes() = first->attributes();
    return result;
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
