#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/shapes/GisExtent.h"
#include "core/spatial/ISpatialIndex.h"
#include "core/spatial/SpatialIndexItem.h"

#include <QList>

#include <array>
#include <memory>

namespace Quillmere::Core::Spatial::QuadTree {

// A region quadtree. Every node covers a rectangle, and a split node divides it
// into four equal quadrants (0 lower left, 1 lower right, 2 upper left, 3 upper
// right). An entry sits in the deepest node whose quadrant contains its whole
// extent; an entry that straddles a dividing line stays in the node above.
// build splits a node only when more than maxItemsPerNode entries reach it,
// while insert passes an entry down as far as it fits. The root covers the
// padded total extent of the entries; an insert outside it rebuilds the tree
// over a larger rectangle.
//
// Results come node before children, quadrants 0 to 3; nothing is
// de-duplicated. The depth of the tree is bounded by maxDepth and by the 1e-12
// floor on the rectangle's sides, so the recursive walks stay shallow.
//
// No lock: the const searches may run concurrently on an unchanged tree;
// build, insert and clear need exclusive access.
class QUILLMERE_CORE_EXPORT QuadTreeSpatialIndex : public ISpatialIndex
{
public:
    // Throws std::out_of_range when maxItemsPerNode or maxDepth is below 1
    // (maxItemsPerNode is tested first).
    QuadTreeSpatialIndex(int maxItemsPerNode, int maxDepth);
    ~QuadTreeSpatialIndex() override;

    QuadTreeSpatialIndex(const QuadTreeSpatialIndex&) = delete;
    QuadTreeSpatialIndex& operator=(const QuadTreeSpatialIndex&) = delete;

    bool isBuilt() const override;
    void clear() override;
    // Throws std::invalid_argument for null; a shape with an empty extent is
    // ignored.
    void insert(Shapes::GisShape* shape) override;
    void build(const QList<Shapes::GisShape*>& shapes) override;
    QList<Shapes::GisShape*> search(const Shapes::GisExtent& extent) const override;
    int search(const Shapes::GisExtent& extent, QList<Shapes::GisShape*>& results) const override;

    // Union of the items' non-empty extents.
    static Shapes::GisExtent calculateExtent(const QList<SpatialIndexItem>& items);
    // Grown on all sides by 1e-9 of its larger side, at least by 1e-9, so that
    // even identical points give a root of non-zero size.
    static Shapes::GisExtent padExtent(const Shapes::GisExtent& extent);
    // The rectangle of a quadrant; any value but 0, 1 and 2 gives quadrant 3.
    static Shapes::GisExtent childExtent(const Shapes::GisExtent& extent, int quadrant);
    // Edges included; false when either extent is empty.
    static bool containsExtent(const Shapes::GisExtent& outer, const Shapes::GisExtent& inner);
    // The first quadrant that contains the item's extent, -1 for none; an
    // extent on a dividing line goes to the lower-numbered quadrant.
    static int childIndexContaining(const Shapes::GisExtent& nodeExtent, const Shapes::GisExtent& itemExtent);
    // Non-empty and wider and higher than 1e-12.
    static bool canSplit(const Shapes::GisExtent& extent);

private:
    friend class QuadTreeSpatialIndexInspector;

    struct Node
    {
        explicit Node(const Shapes::GisExtent& rect)
            : extent(rect)
        {
        }
        Node(const Node&) = delete;
        Node& operator=(const Node&) = delete;

        Shapes::GisExtent extent;
        QList<SpatialIndexItem> items;
        std::array<std::unique_ptr<Node>, 4> children;
    };

    std::unique_ptr<Node> buildNode(
        const Shapes::GisExtent& rect, const QList<SpatialIndexItem>& items, int depth) const;
    void insert(Node& node, const SpatialIndexItem& item, int depth);
    static void collectItems(const Node& node, QList<SpatialIndexItem>& items);
    static void searchNode(const Node& node, const Shapes::GisExtent& q, QList<Shapes::GisShape*>& results);

    int m_maxItemsPerNode;
    int m_maxDepth;
    std::unique_ptr<Node> m_root;
    bool m_built = false;
};

} // namespace Quillmere::Core::Spatial::QuadTree
