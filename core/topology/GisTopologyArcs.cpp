// Arc operations of GisTopology: polylines treated as arcs of a line network,
// found in a list, extended by the arcs that continue them, and cut where
// other arcs cross them. End points are compared and crossings found under
// the engine's tolerance.

#include "core/topology/GisTopology.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace Quillmere::Core::Topology {

using Shapes::GisShapePolyline;

namespace {

using Part = GisTopology::Part;
using Point = GisTopology::Point;

// Joins q to r when an end of one is an end of the other, tried in the order
// r's end to q's start, r's end to q's end, r's start to q's end, r's start to
// q's start. The shared point is kept once.
bool joinAtEnds(Part& r, const Part& q, double t)
{
    const qsizetype m = q.size();
    if (GisTopology::SamePoint(r.constLast(), q.constFirst(), t)) {
        r.append(q.mid(1));
        return true;
    }
    if (GisTopology::SamePoint(r.constLast(), q.constLast(), t)) {
        for (qsizetype i = m - 2; i >= 0; --i)
            r.append(q[i]);
        return true;
    }
    if (GisTopology::SamePoint(r.constFirst(), q.constLast(), t)) {
        r = q.first(m - 1) + r;
        return true;
    }
    if (GisTopology::SamePoint(r.constFirst(), q.constFirst(), t)) {
        Part joined;
        joined.reserve(m - 1 + r.size());
        for (qsizetype i = m - 1; i >= 1; --i)
            joined.append(q[i]);
        joined.append(r);
        r = std::move(joined);
        return true;
    }
    return false;
}

} // namespace

bool GisTopology::ArcFind(const GisShapePolyline& arc, const ArcList& list, int& index) const
{
    index = -1;
    // Positions are reported as int; a longer list is searched as far as an
    // int counts.
    const int n = static_cast<int>(std::min<qsizetype>(list.size(), std::numeric_limits<int>::max()));
    for (int i = 0; i < n; ++i) {
        if (list[i] != nullptr && SameGeometry(arc, *list[i], m_tolerance)) {
            index = i;
            return true;
        }
    }
    return false;
}

std::unique_ptr<GisShapePolyline> GisTopology::ArcMakeConnected(
    const GisShapePolyline& arc, const ArcList& list) const
{
    auto result = std::make_unique<GisShapePolyline>();
    result->parts() = arc.parts();
    result->setId(arc.id());
    result->attributes() = arc.attributes();
    QList<Part>& parts = result->parts();
    for (const GisShapePolyline* line : list) {
        if (line == nullptr)
            continue;
        for (const Part& q : line->parts()) {
            if (q.size() < 2)
                continue;
            // Joined to the first part it meets, and only once; the grown part
            // takes part in the tests of the parts that follow.
            for (Part& r : parts) {
                if (r.size() >= 2 && joinAtEnds(r, q, m_tolerance))
                    break;
            }
        }
    }
    return result;
}

std::unique_ptr<GisShapePolyline> GisTopology::ArcSplitOnCross(
    const GisShapePolyline& arc, const ArcList& list) const
{
    const double t = m_tolerance;
    auto result = std::make_unique<GisShapePolyline>();
    result->setId(arc.id());
    result->attributes() = arc.attributes();

    // The first proper crossing of a-b with a segment of the list, in list
    // order, into x.
    const auto firstCrossing = [&](const Point& a, const Point& b, Point& x) {
        for (const GisShapePolyline* line : list) {
            if (line == nullptr)
                continue;
            for (const Part& part : line->parts()) {
                for (qsizetype i = 0; i + 1 < part.size(); ++i) {
                    if (ProperSegmentIntersection(a, b, part[i], part[i + 1], t)
                        && SegmentIntersectionPoint(a, b, part[i], part[i + 1], t, &x))
                        return true;
                }
            }
        }
        return false;
    };

    for (const Part& p : arc.parts()) {
        if (p.size() < 2)
            continue;
        Part current { p[0] };
        for (qsizetype k = 1; k < p.size(); ++k) {
            current.append(p[k]);
            Point x;
            // Each segment is cut at most once, at its first crossing.
            if (!firstCrossing(p[k - 1], p[k], x))
                continue;
            current.last() = x;
            result->parts().append(std::move(current));
            current = Part { x };
            if (!SamePoint(x, p[k], t))
                current.append(p[k]);
        }
        if (current.size() > 1)
            result->parts().append(std::move(current));
    }
    return result;
}

} // namespace Quillmere::Core::Topology
