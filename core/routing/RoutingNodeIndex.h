#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/routing/RoutingNearestNodeResult.h"
#include "core/routing/RoutingPoint.h"

#include <QHash>
#include <QList>
#include <QString>

#include <vector>

namespace Quillmere::Core::Routing {

class RoutingGraph;

// A uniform grid of square cells over the node locations of a routing graph,
// answering which node lies nearest to a point and which lie within a radius.
// It keeps copies of the ids and locations taken at build time and does not
// follow later changes of the graph.
//
// A point lies in column floor(x / cellSize) and row floor(y / cellSize).
// Searches walk square rings of cells around the query cell, and only the part
// of each ring inside the box of occupied cells, so a query far from the graph
// costs no more than one near its edge. When the box is too sparse for the walk
// to pay (for example two distant clusters with a small cell size), a query
// reads the occupied cells instead; both ways give the same answer.
//
// Nodes whose location is not finite are counted but lie in no cell and are
// never found. Column and row numbers are clamped to ±2^61, so that ring
// arithmetic cannot overflow; clamping only ever brings cells closer together,
// which keeps every search exact.
//
// Nothing throws. Queries only read and may run concurrently while nobody
// rebuilds or clears the index.
class QUILLMERE_CORE_EXPORT RoutingNodeIndex
{
public:
    struct IndexedNode
    {
        int nodeId = -1;
        RoutingPoint point;
    };

    // Rebuilds the index from the graph's nodes. A cell size that is not greater
    // than 0 (NaN included) asks for chooseCellSize; a size that ends up not
    // finite becomes 1. Over a graph without nodes the index is built and empty.
    void build(const RoutingGraph& graph, double cellSize);
    // Back to the starting state: no nodes, not built, cell size 1, bounds 0.
    void clear();

    bool isBuilt() const { return m_built; }
    int nodeCount() const { return int(m_indexedNodes.size()); }
    double cellSize() const { return m_gridCellSize; }

    // The nearest node within maxDistance (a node exactly at it qualifies); among
    // nodes at the same distance the smallest id. +inf or NaN searches the whole
    // grid, a negative distance or a point that is not finite finds nothing.
    RoutingNearestNodeResult nearestNode(const RoutingPoint& point, double maxDistance) const;
    // Ids of the nodes within the radius (bounds included), ascending. Empty for
    // a negative or NaN radius or a point that is not finite; +inf takes all.
    QList<int> nodesInRadius(const RoutingPoint& point, double radius) const;

    // Column and row of a coordinate, clamped to ±2^61; NaN gives 0.
    qint64 cellX(double x) const;
    qint64 cellY(double y) const;
    // "%1:%2" with the column and the row.
    static QString cellKey(qint64 cx, qint64 cy);
    // One more than the largest column or row distance from (cx, cy) to the
    // bounds of the occupied cells: the ring that reaches every indexed cell.
    // INT_MAX when that does not fit an int.
    int maximumRingFrom(qint64 cx, qint64 cy) const;

    // The larger side of the graph's bounding box divided by √(node count) (about
    // one node per cell on evenly spread nodes), at least 1e-9; 1 without nodes
    // or without a positive finite span.
    static double chooseCellSize(const RoutingGraph& graph);

private:
    struct CellCoord
    {
        qint64 x = 0;
        qint64 y = 0;
        bool operator==(const CellCoord& other) const { return x == other.x && y == other.y; }
    };
    friend size_t qHash(const CellCoord& cell, size_t seed) noexcept;

    qint64 cellOf(double value) const;
    qint64 maximumRing(qint64 cx, qint64 cy) const;
    // Slot of an occupied cell, -1 for an empty one.
    int slotOf(qint64 cx, qint64 cy) const;
    // Calls visit(slot) for every occupied cell within `ring` columns and rows of
    // (cx, cy), reading whichever is cheaper: the clipped square or the list of
    // occupied cells.
    template <typename Visit>
    void forEachCellWithin(qint64 cx, qint64 cy, qint64 ring, Visit&& visit) const;
    // The ring walk of an unbounded nearest-node query, ring by ring from the
    // first ring that meets the box, stopping as soon as no farther ring can hold
    // a closer node.
    RoutingNearestNodeResult nearestUnbounded(const RoutingPoint& point, qint64 cx, qint64 cy) const;
    // The same answer from the list of occupied cells, taken in ring order.
    RoutingNearestNodeResult nearestUnboundedFromCellList(
        const RoutingPoint& point, qint64 cx, qint64 cy) const;
    // Cell visits a query may spend walking the box before the list of occupied
    // cells is cheaper.
    qint64 walkBudget() const { return 2 * qint64(m_cells.size()) + 64; }

    QList<IndexedNode> m_indexedNodes;
    double m_gridCellSize = 1.0;
    qint64 m_minCellX = 0;
    qint64 m_minCellY = 0;
    qint64 m_maxCellX = 0;
    qint64 m_maxCellY = 0;
    bool m_built = false;

    // The entries of occupied cell s are m_cellEntries[m_cellStart[s] ..
    // m_cellStart[s + 1]), in build order; m_cells[s] is its column and row.
    std::vector<CellCoord> m_cells;
    std::vector<int> m_cellStart;
    std::vector<IndexedNode> m_cellEntries;
    // Cell → slot: a table over the whole box (row-major, -1 for empty cells)
    // when the box holds few cells per node, else a hash of the occupied cells.
    std::vector<int> m_denseSlots;
    QHash<CellCoord, int> m_sparseSlots;
    qint64 m_boxColumns = 0;
};

} // namespace Quillmere::Core::Routing
