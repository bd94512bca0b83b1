#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/coordinate_systems/GreatCircle.h"
#include "core/routing/RoutingCoordinates.h"
#include "core/routing/RoutingEdge.h"
#include "core/routing/RoutingNode.h"
#include "core/routing/RoutingPoint.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

#include <memory>

namespace Quillmere::Core::Routing {

class RoutingDijkstra;
class RoutingOutEdgeTable;

// The directed road network that routes are searched in: nodes keyed by id, edges
// in the order they were added, and for every start node the positions of its
// out-edges in that order. It knows no coordinate system: a build is told
// whether its coordinates lie in a plane or are longitude and latitude in
// degrees, which decides the unit of the lengths it gives its edges (see
// RoutingCoordinates); snapping of end points works in the coordinates as
// they are.
//
// Node and edge ids are handed out from two counters that start at 0 and always
// exceed every id the graph was given, so an assigned id never collides with an
// explicit one. When a counter has passed the largest int no further id can be
// assigned: adding an element that asks for one then does nothing and returns -1.
//
// Edges may name nodes that do not exist, and edge ids are not checked for
// uniqueness. Nothing throws.
//
// A plain copyable value over implicitly shared Qt containers. Pointers and
// references handed out stay valid until the graph is next modified. Const
// members may run in several threads at once while nobody modifies the graph.
//
// Searches read the out-edges from a packed copy that the first search after a
// change of the edge list builds (thread-safe) and that copies of the graph
// share until one of them changes its edges.
class QUILLMERE_CORE_EXPORT RoutingGraph
{
public:
    // Stores a copy under its id (the next free one when negative); a node with
    // that id is replaced and its edges stay. Returns the stored id.
    int addNode(const RoutingNode& node);
    // Assigns an id when negative, appends the edge and records it as an out-edge
    // of its start node. Returns the id.
    int addEdge(RoutingEdge edge);
    // Removes the node and every edge that starts or ends at it; the other edges
    // keep their ids and order. False, with nothing changed, for a missing id.
    bool removeNode(int id);
    // Removes the first edge (in list order) with this id.
    bool removeEdge(int id);
    // Empties the graph and sets both id counters back to 0.
    void clear();

    const RoutingNode* findNode(int id) const;
    RoutingNode* findNode(int id);
    // The first edge in list order with this id.
    const RoutingEdge* findEdge(int id) const;
    // The first out-edge of from (in out-edge order) that leads to `to`; edges in
    // the opposite direction are not considered.
    const RoutingEdge* findEdge(int from, int to) const;

    const QHash<int, RoutingNode>& nodes() const { return m_nodeById; }
    const QList<RoutingEdge>& edges() const { return m_edgeList; }
    int nodeCount() const { return int(m_nodeById.size()); }
    int edgeCount() const { return int(m_edgeList.size()); }

    // The out-edges of a node in the order they were added; empty for a node
    // without any or an unknown id.
    QList<const RoutingEdge*> outEdges(int nodeId) const;
    QList<int> outEdgeIds(int nodeId) const;
    // The end node of each out-edge, repeated when several edges lead there.
    QList<int> neighbors(int nodeId) const;

    // Length of findEdge(from, to), -1 when there is none.
    double edgeDistance(int from, int to) const;
    // Distance between two node locations, in the unit of the graph's
    // lengths (see coordinates()); -1 when either node is missing.
    double straightDistance(int a, int b) const;
    // False with both points at (0, 0) for a graph without nodes.
    bool boundingBox(RoutingPoint& min, RoutingPoint& max) const;

    void rebuildAdjacency();

    // Replaces the graph's content: one edge from the node of the first point to
    // the node of the last point for every polyline of two or more points, and
    // its reverse when bidirectional is set and the two nodes differ. End points
    // in the same snapping cell (see snapKey) share a node; intermediate points
    // only shape the edge. Attribute maps match polylines by position. "SPEED"
    // gives the edge speed in km/h (a value that is not a number gives 0; no
    // value, or a null one, gives 50); "AD" also becomes the "name" of the
    // forward edge. A tolerance that is not a positive finite number becomes 1e-9;
    // it is in the coordinates' unit (degrees on a geographic graph). Edge
    // lengths are polylineLength in the given coordinates: metres on a
    // geographic graph, coordinate units on a planar one.
    void buildFromPolylines(const QList<QList<RoutingPoint>>& polylines,
        const QList<QMap<QString, QVariant>>& attributes, double tolerance, bool bidirectional,
        RoutingCoordinates coordinates = RoutingCoordinates::Planar);

    // How the last build read its points; Planar for a graph that was never
    // built from polylines (whose lengths are what its callers gave).
    RoutingCoordinates coordinates() const { return m_coordinates; }

    // The node of the point's snapping cell as recorded in keyToNode, created
    // (with the next free id) when the cell has none yet. -1 when no id is left.
    int findOrCreateNode(const RoutingPoint& point, double tolerance, QHash<QString, int>& keyToNode);

    // "%1_%2" with both coordinates divided by the tolerance and rounded to the
    // nearest integer, halves away from zero: cells are squares of side
    // `tolerance` centred on its multiples. Where a quotient does not fit a signed
    // 64-bit integer (or is not finite), neighbouring doubles lie more than a
    // tolerance apart, and that part of the key is "=" and the coordinate itself
    // (shortest form, "=nan" for NaN): only equal coordinates share it. A
    // tolerance that is not a positive finite number becomes 1e-9, as in
    // buildFromPolylines.
    static QString snapKey(const RoutingPoint& point, double tolerance);
    // The length of the segment from a to b: the straight-line distance in the
    // plane, or metres along the great circle for geographic coordinates.
    // Inline: snapping calls it for every segment it walks.
    static double segmentLength(const RoutingPoint& a, const RoutingPoint& b, RoutingCoordinates coordinates)
    {
        if (coordinates == RoutingCoordinates::Geographic)
            return CoordinateSystems::GreatCircle::distance(a.x, a.y, b.x, b.y);
        return a.distanceTo(b);
    }
    // Sum of the segment lengths between consecutive points; 0 below two points.
    static double polylineLength(
        const QList<RoutingPoint>& points, RoutingCoordinates coordinates = RoutingCoordinates::Planar);

private:
    friend class RoutingDijkstra;

    // A new node at the location with the next free id; -1 when none is left.
    int createNode(const RoutingPoint& location);
    void appendEdge(RoutingEdge&& edge);
    // Records the edge at `position` as the last out-edge of `from`.
    void linkOutEdge(int from, int position);
    // Calls visit(edge) for the out-edges of `from` in order while it returns true.
    template <typename Visit>
    void forEachOutEdge(int from, Visit&& visit) const;
    // Called on every change of the edge list: the packed out-edges no longer
    // match it.
    void edgesChanged();
    // The packed out-edges of the current edge list; null for a graph that never
    // had an edge. Search results hold on to it, as their paths name its edges.
    std::shared_ptr<const RoutingOutEdgeTable> outEdgeTable() const;

    QHash<int, RoutingNode> m_nodeById;
    QList<RoutingEdge> m_edgeList;
    // The out-edges of each start node as a chain of edge positions, ascending:
    // the first and last position per start node, and for every position the
    // next one of the same start node (-1 after the last). Appending an edge
    // touches two numbers and allocates nothing per node.
    struct OutEdgeChain
    {
        int first;
        int last;
    };
    QHash<int, OutEdgeChain> m_adjacency;
    QList<int> m_nextOutEdge;
    // Wider than int so that they can exceed an id of INT_MAX.
    qint64 m_nextNodeId = 0;
    qint64 m_nextEdgeId = 0;
    RoutingCoordinates m_coordinates = RoutingCoordinates::Planar;
    std::shared_ptr<RoutingOutEdgeTable> m_outEdgeTable;
};

} // namespace Quillmere::Core::Routing
