// Predicates, relation texts and boundary crossings of GisTopology. Every test
// walks vertices and segments within the tolerance; containment is decided
// vertex by vertex, never from true interiors.

#include "core/topology/GisTopology.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace Quillmere::Core::Topology {

using Shapes::GisShape;
using Shapes::GisShapePolyline;

namespace {

using Part = GisTopology::Part;
using Point = GisTopology::Point;

bool pointOnPart(const Point& p, const Part& part, double t)
{
    for (qsizetype i = 0; i + 1 < part.size(); ++i) {
        if (GisTopology::PointOnSegment(p, part[i], part[i + 1], t))
            return true;
    }
    return false;
}

// The meeting rule of two boundary parts (a one-point part stands for a point).
bool partsMeet(const Part& a, const Part& b, double t, bool properOnly)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    if (a.size() == 1 && b.size() == 1)
        return GisTopology::SamePoint(a[0], b[0], t);
    if (a.size() == 1)
        return pointOnPart(a[0], b, t);
    if (b.size() == 1)
        return pointOnPart(b[0], a, t);
    for (qsizetype i = 0; i + 1 < a.size(); ++i) {
        for (qsizetype j = 0; j + 1 < b.size(); ++j) {
            const bool meet = properOnly
                ? GisTopology::ProperSegmentIntersection(a[i], a[i + 1], b[j], b[j + 1], t)
                : GisTopology::SegmentIntersectionPoint(a[i], a[i + 1], b[j], b[j + 1], t, nullptr);
            if (meet)
                return true;
        }
    }
    return false;
}

// The same vertices within t, in the same order or in the reverse one.
bool samePartEitherWay(const Part& a, const Part& b, double t)
{
    if (a.size() != b.size())
        return false;
    const qsizetype n = a.size();
    bool forward = true;
    bool backward = true;
    for (qsizetype i = 0; i < n && (forward || backward); ++i) {
        forward = forward && GisTopology::SamePoint(a[i], b[i], t);
        backward = backward && GisTopology::SamePoint(a[i], b[n - 1 - i], t);
    }
    return forward || backward;
}

// Two polylines cover the same line whichever way each part is walked and in
// whichever order the parts come: every part of a pairs with its own part of
// b that has the same vertices forwards or backwards. A line and the same
// line reversed are one line.
bool sameLines(const GisShapePolyline& a, const GisShapePolyline& b, double t)
{
    if (a.parts().size() != b.parts().size())
        return false;
    std::vector<bool> used(static_cast<size_t>(b.parts().size()), false);
    for (const Part& partA : a.parts()) {
        bool paired = false;
        for (qsizetype j = 0; j < b.parts().size() && !paired; ++j) {
            if (!used[static_cast<size_t>(j)] && samePartEitherWay(partA, b.parts()[j], t)) {
                used[static_cast<size_t>(j)] = true;
                paired = true;
            }
        }
        if (!paired)
            return false;
    }
    return true;
}

// Appends p once for every segment of part it lies on, so a point on a vertex
// shared by two segments is listed twice.
void appendPerSegment(QList<Point>& result, const Point& p, const Part& part, double t)
{
    for (qsizetype i = 0; i + 1 < part.size(); ++i) {
        if (GisTopology::PointOnSegment(p, part[i], part[i + 1], t))
            result.append(p);
    }
}

// The relations of one pair of shapes. Each underlying test is computed at
// most once and only when a relation asks for it, so Relate, which tries the
// relations in turn, does not repeat the quadratic walks the earlier ones
// already made. The answers are those of the tests run one after another.
class RelationFacts
{
public:
    RelationFacts(const GisShape& a, const GisShape& b, double t)
        : m_a(a)
        , m_b(b)
        , m_t(t)
    {
    }

    bool equality()
    {
        return cached(m_equality, [this] {
            if (GisTopology::SameGeometry(m_a, m_b, m_t))
                return true;
            // A line has no direction as a set of points, so its relations
            // must not have one either; rings keep the vertex-order rule.
            const auto* lineA = dynamic_cast<const GisShapePolyline*>(&m_a);
            const auto* lineB = dynamic_cast<const GisShapePolyline*>(&m_b);
            return lineA != nullptr && lineB != nullptr && sameLines(*lineA, *lineB, m_t);
        });
    }

    bool disjoint()
    {
        return cached(m_disjoint, [this] {
            if (m_a.isEmpty() || m_b.isEmpty())
                return true;
            // Not widened by the tolerance: extents that miss each other by
            // less than the tolerance are still disjoint.
            if (!m_a.extent().intersects(m_b.extent()))
                return true;
            if (boundariesMeet())
                return false;
            if (aWithinB())
                return false;
            return !bWithinA();
        });
    }

    bool touch()
    {
        return !disjoint() && !equality() && boundariesMeet() && !aInteriorInB() && !bInteriorInA()
            && !aWithinB() && !bWithinA();
    }

    bool cross() { return !disjoint() && boundariesCross(); }

    bool within() { return bothNonEmpty() && !equality() && aWithinB(); }

    // Within(b, a); equality is symmetric, so it is shared.
    bool contains() { return bothNonEmpty() && !equality() && bWithinA(); }

    bool overlap()
    {
        return !disjoint() && !equality() && !within() && !contains() && m_a.shapeType() == m_b.shapeType();
    }

private:
    template <typename Compute>
    static bool cached(std::optional<bool>& slot, Compute compute)
    {
        if (!slot)
            slot = compute();
        return *slot;
    }

    bool bothNonEmpty() { return !m_a.isEmpty() && !m_b.isEmpty(); }

    bool boundariesMeet()
    {
        return cached(m_meet, [this] { return GisTopology::BoundariesIntersect(m_a, m_b, m_t, false); });
    }
    bool boundariesCross()
    {
        return cached(m_cross, [this] { return GisTopology::BoundariesIntersect(m_a, m_b, m_t, true); });
    }
    bool aWithinB()
    {
        return cached(m_aWithinB, [this] { return GisTopology::ShapeWithin(m_a, m_b, m_t); });
    }
    bool bWithinA()
    {
        return cached(m_bWithinA, [this] { return GisTopology::ShapeWithin(m_b, m_a, m_t); });
    }
    bool aInteriorInB()
    {
        return cached(m_aInB, [this] { return GisTopology::HasInteriorPointInOther(m_a, m_b, m_t); });
    }
    bool bInteriorInA()
    {
        return cached(m_bInA, [this] { return GisTopology::HasInteriorPointInOther(m_b, m_a, m_t); });
    }

    const GisShape& m_a;
    const GisShape& m_b;
    const double m_t;
    std::optional<bool> m_equality;
    std::optional<bool> m_disjoint;
    std::optional<bool> m_meet;
    std::optional<bool> m_cross;
    std::optional<bool> m_aWithinB;
    std::optional<bool> m_bWithinA;
    std::optional<bool> m_aInB;
    std::optional<bool> m_bInA;
};

} // namespace

bool GisTopology::ContainsPoint(const GisShape& shape, const Point& p, double t)
{
    return shape.contains(p, t) || PointOnBoundary(shape, p, t);
}

bool GisTopology::PointOnBoundary(const GisShape& shape, const Point& p, double t)
{
    const QList<Part> parts = BoundaryPartsOf(shape);
    for (const Part& part : parts) {
        if (part.size() == 1 ? SamePoint(part[0], p, t) : pointOnPart(p, part, t))
            return true;
    }
    return false;
}

bool GisTopology::BoundariesIntersect(const GisShape& a, const GisShape& b, double t, bool properOnly)
{
    const QList<Part> partsA = BoundaryPartsOf(a);
    const QList<Part> partsB = BoundaryPartsOf(b);
    for (const Part& partA : partsA) {
        for (const Part& partB : partsB) {
            if (partsMeet(partA, partB, t, properOnly))
                return true;
        }
    }
    return false;
}

bool GisTopology::ShapeWithin(const GisShape& a, const GisShape& b, double t)
{
    const Part vertices = VerticesOf(a);
    if (vertices.isEmpty())
        return false;
    for (const Point& v : vertices) {
        if (!ContainsPoint(b, v, t))
            return false;
    }
    return true;
}

bool GisTopology::HasInteriorPointInOther(const GisShape& a, const GisShape& b, double t)
{
    const Part vertices = VerticesOf(a);
    for (const Point& v : vertices) {
        if (ContainsPoint(b, v, t) && !PointOnBoundary(b, v, t))
            return true;
    }
    return false;
}

bool GisTopology::SameGeometry(const GisShape& a, const GisShape& b, double t)
{
    if (a.shapeType() != b.shapeType())
        return false;
    const Part va = VerticesOf(a);
    const Part vb = VerticesOf(b);
    if (va.size() != vb.size())
        return false;
    for (qsizetype i = 0; i < va.size(); ++i) {
        if (!SamePoint(va[i], vb[i], t))
            return false;
    }
    return true;
}

bool GisTopology::Equality(const GisShape& a, const GisShape& b) const
{
    return RelationFacts(a, b, m_tolerance).equality();
}

bool GisTopology::Disjoint(const GisShape& a, const GisShape& b) const
{
    return RelationFacts(a, b, m_tolerance).disjoint();
}

bool GisTopology::Intersect(const GisShape& a, const GisShape& b) const
{
    return !Disjoint(a, b);
}

bool GisTopology::Cross(const GisShape& a, const GisShape& b) const
{
    return RelationFacts(a, b, m_tolerance).cross();
}

bool GisTopology::Touch(const GisShape& a, const GisShape& b) const
{
    return RelationFacts(a, b, m_tolerance).touch();
}

bool GisTopology::Within(const GisShape& a, const GisShape& b) const
{
    return RelationFacts(a, b, m_tolerance).within();
}

bool GisTopology::Contains(const GisShape& a, const GisShape& b) const
{
    return RelationFacts(a, b, m_tolerance).contains();
}

bool GisTopology::Overlap(const GisShape& a, const GisShape& b) const
{
    return RelationFacts(a, b, m_tolerance).overlap();
}

int GisTopology::FindSameOnList(const ShapeList& list, const GisShape& shape) const
{
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list[i] != nullptr && SameGeometry(*list[i], shape, m_tolerance))
            return static_cast<int>(i);
    }
    return -1;
}

QString GisTopology::Relate(const GisShape& a, const GisShape& b) const
{
    RelationFacts facts(a, b, m_tolerance);
    if (facts.equality())
        return QStringLiteral("T*F**FFF*");
    if (facts.disjoint())
        return QStringLiteral("FF*FF****");
    if (facts.touch())
        return QStringLiteral("F***T****");
    if (facts.cross())
        return QStringLiteral("T*T******");
    if (facts.within())
        return QStringLiteral("T*F**F***");
    if (facts.contains())
        return QStringLiteral("T*****FF*");
    if (facts.overlap())
        return QStringLiteral("T*T***T**");
    return QStringLiteral("T********");
}

bool GisTopology::Relate(const GisShape& a, const GisShape& b, const QString& pattern) const
{
    return RelationMatches(Relate(a, b), pattern);
}

bool GisTopology::RelationMatches(const QString& matrix, const QString& pattern)
{
    const qsizetype n = std::min(matrix.size(), pattern.size());
    for (qsizetype i = 0; i < n; ++i) {
        const QChar wanted = pattern[i];
        if (wanted == QLatin1Char('*'))
            continue;
        if (wanted == QLatin1Char('T') ? matrix[i] == QLatin1Char('F') : matrix[i] != wanted)
            return false;
    }
    return true;
}

QList<GisTopology::Point> GisTopology::GetCrossings(const GisShape& a, const GisShape& b) const
{
    const double t = m_tolerance;
    QList<Point> result;
    const QList<Part> partsA = BoundaryPartsOf(a);
    const QList<Part> partsB = BoundaryPartsOf(b);
    for (const Part& partA : partsA) {
        for (const Part& partB : partsB) {
            if (partA.isEmpty() || partB.isEmpty())
                continue;
            if (partA.size() == 1 && partB.size() == 1) {
                if (SamePoint(partA[0], partB[0], t))
                    result.append(partA[0]);
            } else if (partA.size() == 1) {
                appendPerSegment(result, partA[0], partB, t);
            } else if (partB.size() == 1) {
                appendPerSegment(result, partB[0], partA, t);
            } else {
                for (qsizetype i = 0; i + 1 < partA.size(); ++i) {
                    for (qsizetype j = 0; j + 1 < partB.size(); ++j) {
                        Point x;
                        if (!SegmentIntersectionPoint(partA[i], partA[i + 1], partB[j], partB[j + 1], t, &x))
                            continue;
                        const bool known = std::any_of(result.cbegin(), result.cend(),
                            [&](const Point& p) { return SamePoint(p, x, t); });
                        if (!known)
                            result.append(x);
                    }
                }
            }
        }
    }
    return result;
}

} // namespace Quillmere::Core::Topology
