#pragma once

#include "core/routing/RoutingEdge.h"
#include "core/routing/RoutingPoint.h"

#include <QHash>
#include <QList>

#include <memory>
#include <vector>

namespace Quillmere::Core::Routing {
class RoutingGraph;
}

namespace Quillmere::Viewer {

// A uniform grid over the segments of a routing graph's edges, so that
// finding the edge a map point snaps to reads a few cells instead of every
// edge. It decides nothing itself: it names the segments that may be the
// nearest, and the caller applies its own rule (and its own tie order) to
// them, so the answer is the one a scan of every edge would give.
//
// An edge's line is its geometry when that has two points or more, else the
// locations of its end nodes (edgeLine). Segments are numbered by the
// position of their first point in that line; zero-length segments are left
// out, as snapping skips them.
//
// Immutable once built; it keeps its own (implicitly shared) copy of the
// edge list and does not follow later changes of the graph. Internal to the
// viewer library.
class RoutingEdgeSnapIndex
{
public:
    struct SegmentRef
    {
        // Position of the edge in RoutingGraph::edges.
        int edge;
        // Position of the segment's first point in the edge's line.
        int segment;
    };

    // Where a point falls on the segment from a to b.
    struct SegmentProjection
    {
        // Position along the segment from a (0) to b (1).
        double u;
        Core::Routing::RoutingPoint point;
        // Squared distance from the point projected to `point`.
        double distance2;
    };

    static std::shared_ptr<const RoutingEdgeSnapIndex> build(const Core::Routing::RoutingGraph& graph);

    // The projection of p onto the segment a-b (of non-zero length), clamped
    // to its ends, in a plane whose x coordinates are multiplied by xScale
    // (1 measures in the coordinates as they are; snapping on longitude and
    // latitude shrinks longitudes by the cosine of the latitude). The point
    // is in the coordinates as they are, the squared distance in the scaled
    // plane. It is worked out from the segment's lesser end (by x, then y)
    // whichever way round the segment is given, so that the two edges of a
    // two-way road, whose lines run the same points in opposite order, give
    // bit-identical points and distances and tie exactly: projecting from
    // each edge's own first point differs in the last bits, and the start and
    // the end of one trip could then snap to different directions of the
    // same road.
    static SegmentProjection project(const Core::Routing::RoutingPoint& p,
        const Core::Routing::RoutingPoint& a, const Core::Routing::RoutingPoint& b, double xScale);

    // The line snapping walks for an edge: its geometry when it has at least
    // two points, else the locations of those of its end nodes that exist.
    static QList<Core::Routing::RoutingPoint> edgeLine(
        const Core::Routing::RoutingGraph& graph, const Core::Routing::RoutingEdge& edge);

    // Every segment whose squared distance from p (as project measures it
    // with xScale, which must be positive) comes within a hair (a relative
    // 1e-9) of the smallest one and does not exceed limitSquared (+inf for no
    // limit), ordered by edge and segment, each once. False when the grid
    // cannot answer (p not finite); the caller then reads every edge.
    bool nearestCandidates(const Core::Routing::RoutingPoint& p, double limitSquared, double xScale,
        std::vector<SegmentRef>& out) const;

private:
    const QList<Core::Routing::RoutingPoint>& lineOf(int edge) const;
    double squaredDistance(const Core::Routing::RoutingPoint& p, const SegmentRef& ref, double xScale) const;

    qint64 column(double x) const;
    qint64 row(double y) const;

    QList<Core::Routing::RoutingEdge> m_edges;
    // Lines of the edges whose geometry has fewer than two points, by edge
    // position.
    QHash<int, QList<Core::Routing::RoutingPoint>> m_nodeLines;
    std::vector<SegmentRef> m_segments;
    // Segments that the grid does not hold (not finite, or spread over too
    // many cells); every query reads them.
    std::vector<int> m_everywhere;
    double m_originX = 0.0;
    double m_originY = 0.0;
    double m_cellSize = 1.0;
    qint64 m_columns = 0;
    qint64 m_rows = 0;
    // The segments of cell (c, r) are m_cellEntries[m_cellStart[r * m_columns
    // + c] .. m_cellStart[r * m_columns + c + 1]).
    std::vector<std::size_t> m_cellStart;
    std::vector<int> m_cellEntries;
};

} // namespace Quillmere::Viewer
