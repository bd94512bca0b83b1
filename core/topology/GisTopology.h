#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/shapes/GisExtent.h"
#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"
#include "core/topology/GisTopologyCombineType.h"

#include <QList>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace Quillmere::Core::Topology {

// The geometry operation engine: relates and combines shapes within a distance
// tolerance. A plain object with no virtual operations; construct it, set the
// tolerance when the default does not fit, call operations, drop it.
//
// Shapes passed in are borrowed and never changed; every shape an operation
// returns is new, owned by the caller, and never null (an empty answer is a
// shape without points). Operations throw
// std::invalid_argument("Unsupported shape type.") for a shape that is neither
// a point, a polyline nor a polygon, where they have to copy it, and
// std::runtime_error with GEOS's message for a polygon boolean that GEOS
// cannot compute even on a fixed grid after its own snapping (no such input
// is known); nothing else.
//
// Predicates work on vertices and segments, not on true interiors: containment
// is decided vertex by vertex, and the relation texts are this engine's own
// eight answers, not a full intersection matrix.
//
// Static members are pure functions and may run on any thread. One engine is
// used by one thread at a time; its const members may run concurrently as
// long as nobody changes the settings (each thread's polygon booleans use a
// GEOS context of that thread's own).
class QUILLMERE_CORE_EXPORT GisTopology
{
public:
    using Point = Shapes::GisShapePoint;
    using Part = Shapes::GisShapePart;
    using ShapeList = QList<const Shapes::GisShape*>;
    // A line network for the arc operations; null entries are skipped.
    using ArcList = QList<const Shapes::GisShapePolyline*>;
    // Progress and cancel hook of the list operations: (current, total),
    // current counting from 1; returning false stops the operation.
    using BusyCallback = std::function<bool(int current, int total)>;

    static constexpr double kDefaultTolerance = 1e-9;
    // Squared lengths, lengths and determinants not above this count as zero
    // (the double machine epsilon, 2^-52), whatever the tolerance is.
    static constexpr double kDegenerate = 2.220446049250313e-16;
    // Segment counts of the buffers are clamped to this before anything is
    // computed from them: a point circle has at most 4 * 1024 vertices and a
    // polyline cap at most 2 * 1024 steps, whatever number a caller passes.
    static constexpr int kMaxBufferSegments = 1024;

    GisTopology() = default;

    // Distance within which two points are the same; also the slack of every
    // segment test. Values <= 0 and NaN store 0 (exact comparisons).
    double Tolerance() const { return m_tolerance; }
    void SetTolerance(double value);

    // Kept for callers that set it; no operation of the engine reads it.
    bool ForceShapeFixing() const { return m_forceShapeFixing; }
    void SetForceShapeFixing(bool value) { m_forceShapeFixing = value; }

    // An empty function removes the callback.
    void SetBusyCallback(BusyCallback callback);
    // True without a callback, else the callback's answer.
    bool reportBusy(int current, int total) const;

    // Remembers the shape's address; nothing reads it yet, and the shape is
    // not owned.
    void RelatePrepare(const Shapes::GisShape& shape) { m_preparedShape = &shape; }

    // ---- Vertex and segment primitives (t is a distance tolerance) ----------

    static bool CloseTo(double x, double y, double t);
    // Squared distance <= t²; an empty (NaN) point is never the same as anything.
    static bool SamePoint(const Point& a, const Point& b, double t);
    // Strict order by x, then y.
    static bool LessPoint(const Point& a, const Point& b);
    // Positive when c lies to the left of the direction a->b.
    static double Cross(const Point& a, const Point& b, const Point& c);
    static double DistancePointToSegment(const Point& p, const Point& a, const Point& b);
    static bool PointOnSegment(const Point& p, const Point& a, const Point& b, double t);
    // Whether p1-p2 and p3-p4 meet, the meeting point into out (may be null).
    // The direction determinant is compared with t itself, so in geographic
    // degrees short segments (below about sqrt(t)) always take the parallel
    // branch, which only finds end points lying on the other segment.
    static bool SegmentIntersectionPoint(
        const Point& p1, const Point& p2, const Point& p3, const Point& p4, double t, Point* out);
    // A meeting that is not within t of any of the four end points.
    static bool ProperSegmentIntersection(
        const Point& p1, const Point& p2, const Point& p3, const Point& p4, double t);
    // Intersection of the infinite lines p1p2 and p3p4; out stays unchanged
    // when they are parallel.
    static bool IntersectInfiniteLines(
        const Point& p1, const Point& p2, const Point& p3, const Point& p4, Point& out);
    // Unit normal of a->b, to the left when left is true; false (nx, ny
    // unchanged) for a degenerate segment.
    static bool UnitNormal(const Point& a, const Point& b, bool left, double& nx, double& ny);
    static Point OffsetPoint(const Point& p, double nx, double ny, double d);

    // ---- Ring and part primitives ----------------------------------------

    // Signed shoelace area, positive counter-clockwise; closed or open rings
    // give the same value, fewer than 3 points give 0.
    static double RingArea(const Part& points);
    // Two non-adjacent segments cross properly (touching vertices and
    // collinear overlaps do not count). A closed ring comes with its closing
    // point; its first and last segment count as adjacent.
    static bool PartHasSelfIntersection(const Part& points, bool closed, double t);
    // Copy without empty points and repeats within t; closeRing closes a ring
    // of more than 2 points. Unless keepDegenerate, a ring of 1 to 3 points
    // and a line of 1 point come back empty.
    static Part CleanPart(const Part& points, bool closeRing, bool keepDegenerate, double t);

    // ---- Extents and shape utilities --------------------------------------

    static Point CentroidOfExtent(const Shapes::GisExtent& extent);
    static bool ExtentsEqual(const Shapes::GisExtent& e, const Shapes::GisExtent& f, double t);
    // A new shape without points, id or attributes, chosen by the type code:
    // 5/15 polygon, 3/13 polyline, 1/11 point, anything else a polygon.
    static std::unique_ptr<Shapes::GisShape> EmptyLike(const Shapes::GisShape& shape);
    // Deep copy with id and attributes; throws std::invalid_argument for a
    // shape that is not a point, polyline or polygon.
    static std::unique_ptr<Shapes::GisShape> CloneShape(const Shapes::GisShape& shape);
    // The closed five-point rectangle; no ring for an empty extent.
    static std::unique_ptr<Shapes::GisShapePolygon> PolygonFromExtent(const Shapes::GisExtent& extent);
    // Every non-empty vertex, part after part (closing points included).
    static Part VerticesOf(const Shapes::GisShape& shape);
    // The parts a boundary test walks: polyline parts, polygon rings, a
    // non-empty point as one part of one point.
    static QList<Part> BoundaryPartsOf(const Shapes::GisShape& shape);
    static bool IsExtentRectanglePolygon(const Shapes::GisShapePolygon& polygon, double t);
    // Rectangle a minus a rectangle b sharing one of its corners (an L);
    // whether b lies inside a is not checked.
    static std::unique_ptr<Shapes::GisShapePolygon> DifferenceOfExtentRectangles(
        const Shapes::GisExtent& a, const Shapes::GisExtent& b, double t);

    // ---- Predicates and relations -----------------------------------------

    // The shape's own contains test, or p on its boundary.
    static bool ContainsPoint(const Shapes::GisShape& shape, const Point& p, double t);
    static bool PointOnBoundary(const Shapes::GisShape& shape, const Point& p, double t);
    // Some boundary part of a meets some boundary part of b; with properOnly,
    // segment pairs must cross away from their end points.
    static bool BoundariesIntersect(
        const Shapes::GisShape& a, const Shapes::GisShape& b, double t, bool properOnly);
    // a has a vertex, and every vertex of a is ContainsPoint of b.
    static bool ShapeWithin(const Shapes::GisShape& a, const Shapes::GisShape& b, double t);
    // Some vertex of a is contained in b but not on b's boundary.
    static bool HasInteriorPointInOther(const Shapes::GisShape& a, const Shapes::GisShape& b, double t);
    // Same type code and the same vertices in the same order, within t.
    static bool SameGeometry(const Shapes::GisShape& a, const Shapes::GisShape& b, double t);

    // SameGeometry; two polylines are also equal when each part of one has
    // the same vertices as its own part of the other walked the other way
    // round, in any order of the parts. So no relation of two lines depends
    // on the direction either is given in.
    bool Equality(const Shapes::GisShape& a, const Shapes::GisShape& b) const;
    bool Disjoint(const Shapes::GisShape& a, const Shapes::GisShape& b) const;
    bool Intersect(const Shapes::GisShape& a, const Shapes::GisShape& b) const;
    bool Cross(const Shapes::GisShape& a, const Shapes::GisShape& b) const;
    bool Touch(const Shapes::GisShape& a, const Shapes::GisShape& b) const;
    bool Within(const Shapes::GisShape& a, const Shapes::GisShape& b) const;
    bool Contains(const Shapes::GisShape& a, const Shapes::GisShape& b) const;
    bool Overlap(const Shapes::GisShape& a, const Shapes::GisShape& b) const;
    // Index of the first non-null item with the same geometry, -1 when none.
    int FindSameOnList(const ShapeList& list, const Shapes::GisShape& shape) const;

    // The nine-character text of the first relation that holds, in the order
    // equality "T*F**FFF*", disjoint "FF*FF****", touch "F***T****", cross
    // "T*T******", within "T*F**F***", contains "T*****FF*", overlap
    // "T*T***T**"; "T********" when none does. Only these eight texts are
    // given: a name for the relation written in the matrix's letters, not
    // the intersection matrix of the two shapes (no digits, '*' where the
    // test does not look).
    QString Relate(const Shapes::GisShape& a, const Shapes::GisShape& b) const;
    bool Relate(const Shapes::GisShape& a, const Shapes::GisShape& b, const QString& pattern) const;
    // '*' accepts anything, 'T' anything but 'F', other characters themselves;
    // compared over the shorter length, so an empty side always matches.
    static bool RelationMatches(const QString& matrix, const QString& pattern);
    // Where the two boundaries meet, in order of discovery. Line against line,
    // a point is listed once; a single point is listed once per segment it
    // lies on.
    QList<Point> GetCrossings(const Shapes::GisShape& a, const Shapes::GisShape& b) const;

    // ---- Booleans and hulls -----------------------------------------------

    // Two polygons are combined by GEOS and keep a's id and attributes, even
    // when the result has no ring. Their rings are read by the non-zero
    // winding rule (a ring inside another is a hole only when it runs the
    // other way); rings that cross or touch themselves or each other are
    // taken as the region that rule gives. The result is a valid polygon:
    // each piece's shell followed by its holes, in GEOS's order, the shells
    // running the way a's outer ring runs (b's when a has none) and the holes
    // the other way; a hole meeting its shell at a point, or two pieces
    // meeting at a corner, are rings of their own, so no ring passes through
    // one point twice. Other pairs of kinds get fixed fallbacks built from
    // the predicates; they may return a point, a polyline or a hull.
    std::unique_ptr<Shapes::GisShape> Union(const Shapes::GisShape& a, const Shapes::GisShape& b) const;
    std::unique_ptr<Shapes::GisShape> Intersection(
        const Shapes::GisShape& a, const Shapes::GisShape& b) const;
    // a minus b.
    std::unique_ptr<Shapes::GisShape> Difference(const Shapes::GisShape& a, const Shapes::GisShape& b) const;
    std::unique_ptr<Shapes::GisShape> SymmetricalDifference(
        const Shapes::GisShape& a, const Shapes::GisShape& b) const;
    // One of the four above; any other type value gives EmptyLike(a).
    std::unique_ptr<Shapes::GisShape> Combine(
        const Shapes::GisShape& a, const Shapes::GisShape& b, GisTopologyCombineType type) const;
    // Union of the non-null items, asking reportBusy(i + 1, n) before every
    // item (null ones too); a cancellation keeps what was united so far. A
    // polygon without rings when nothing was united. The answer is what
    // folding Union over the list gives: it carries the first non-empty
    // item's id and attributes, and a lone non-empty item comes back as a
    // copy. Without a busy callback the polygons are united in one GEOS
    // unary union; with one, in steps between the calls, pairwise in a
    // balanced tree over the list order (neighbours first, then the pairs'
    // unions, and so on), so every vertex goes through about log2(n) unions.
    // Lists holding other kinds are folded from the left.
    std::unique_ptr<Shapes::GisShape> UnionOnList(const ShapeList& list) const;
    // Rings as x, y pairs, ring after ring, and the number of points of each.
    struct FlatRings
    {
        std::vector<double> xy;
        std::vector<std::size_t> sizes;
    };
    // The rings of Union(a, b) for the polygons whose only rings are the
    // countA points of a and the countB points of b (x, y pairs), written to
    // rings; no shape or point list is built on either side, so hosts that
    // hold and take flat coordinates pay only for the boolean itself.
    static void UnionOfRings(const double* a, int countA, const double* b, int countB, FlatRings& rings);
    // Vertices handed to GEOS's polygon booleans by this process so far: a
    // count of the work done, read by tests and profiles.
    static qint64 VerticesCombined();
    // Counter-clockwise hull ring ending with its start point twice; a single
    // point gives four copies of it, collinear input the ring p, q, p, p. No
    // id or attributes; a polygon without rings when there is no vertex.
    std::unique_ptr<Shapes::GisShapePolygon> ConvexHull(const Shapes::GisShape& shape) const;
    std::unique_ptr<Shapes::GisShapePolygon> ConvexHull(
        const Shapes::GisShape& a, const Shapes::GisShape& b) const;

    // ---- Checking and repair (cleaning under the engine's tolerance) --------

    // A point is usable when not empty; a polyline when some part keeps two
    // points after cleaning; a polygon is decided by its first ring that keeps
    // more than three points (area above the tolerance and no self-crossing).
    // Never throws: a shape of any other kind is simply not usable.
    bool CheckShape(const Shapes::GisShape& shape) const;
    // Copy with every part cleaned (repeats within the tolerance and empty
    // vertices gone, rings closed); unless keepDegenerate, parts too short to
    // stand and rings without area are dropped. Id and attributes are kept; the
    // result may have no parts.
    std::unique_ptr<Shapes::GisShape> FixShapeEx(const Shapes::GisShape& shape, bool keepDegenerate) const;
    std::unique_ptr<Shapes::GisShape> FixShape(const Shapes::GisShape& shape) const;
    // The same as FixShape.
    std::unique_ptr<Shapes::GisShape> ClearShape(const Shapes::GisShape& shape) const;
    // FixShape, and for a polygon also without the rings that cross themselves.
    std::unique_ptr<Shapes::GisShape> FindAndDeleteLoops(const Shapes::GisShape& shape) const;

    // ---- Buffers (exact comparisons, whatever the tolerance) --------------

    // A point becomes a regular polygon of max(8, 4 * segments) vertices, a
    // polygon gets every ring offset outward with mitred corners (segments
    // unused), a polyline one clockwise ring per part with semicircular caps.
    // No boolean is applied, so the ring of a self-overlapping line may cross
    // itself. A negative or non-finite distance gives EmptyLike(shape), as
    // does an empty shape. Segment counts are clamped to kMaxBufferSegments.
    std::unique_ptr<Shapes::GisShape> MakeBuffer(
        const Shapes::GisShape& shape, double distance, int segments) const;
    // Every ring offset by OffsetPolygonRing, cut where it passes through one
    // of its points twice; id and attributes kept.
    static std::unique_ptr<Shapes::GisShapePolygon> BufferPolygonByOffset(
        const Shapes::GisShapePolygon& polygon, double distance);
    // One clockwise ring per part of two or more distinct points: the left
    // side forward, a cap of max(4, 2 * segments) steps about the end, the
    // right side back, the same cap about the start. No rings, id or
    // attributes for a distance <= 0 or one that is not a finite number.
    static std::unique_ptr<Shapes::GisShapePolygon> BufferPolylineByOffset(
        const Shapes::GisShapePolyline& polyline, double distance, int segments);
    // The ring moved outward by distance (inward when negative) along its
    // edge normals, closed, in the input orientation. A mitre reaching more
    // than 8 * |distance| beyond the chord between the two offset edges is cut.
    // A zero distance gives the cleaned closed ring; fewer than three distinct
    // vertices, or a distance that is not a finite number, give an empty list.
    static Part OffsetPolygonRing(const Part& ring, double distance);

    // ---- Splitting --------------------------------------------------------

    // Cuts a polygon's first ring into two pieces along the first usable part
    // of arc, which must cross that ring exactly twice; both pieces carry the
    // shape's id and attributes, and further rings (holes) are not carried
    // into them; a piece that passes through one point twice comes as the
    // rings cut there. Whenever no such cut exists the answer is one shape: a copy
    // when the arc misses the shape, otherwise FixShape(shape). Never empty.
    std::vector<std::unique_ptr<Shapes::GisShape>> SplitByArc(
        const Shapes::GisShape& shape, const Shapes::GisShapePolyline& arc) const;

    // ---- Arc operations ---------------------------------------------------

    // index becomes the position of the first non-null item with the same
    // vertices in the same order as arc, or -1 (and false) when there is none.
    bool ArcFind(const Shapes::GisShapePolyline& arc, const ArcList& list, int& index) const;
    // A copy of arc whose parts are extended by the list's parts that start
    // or end where they start or end, in list order, each joined at most once.
    std::unique_ptr<Shapes::GisShapePolyline> ArcMakeConnected(
        const Shapes::GisShapePolyline& arc, const ArcList& list) const;
    // The arc's parts of two or more points, each segment cut at the first
    // proper crossing with a segment of the list (in list order), if any.
    std::unique_ptr<Shapes::GisShapePolyline> ArcSplitOnCross(
        const Shapes::GisShapePolyline& arc, const ArcList& list) const;

private:
    double m_tolerance = kDefaultTolerance;
    bool m_forceShapeFixing = false;
    BusyCallback m_busyCallback;
    const Shapes::GisShape* m_preparedShape = nullptr;
};

} // namespace Quillmere::Core::Topology
