#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/shapes/GisExtent.h"
#include "core/spatial/SpatialIndexItem.h"

#include <QList>

namespace Quillmere::Core::Spatial::RTree {

class RTreeSpatialIndex;

// One node of an R-tree, held by value: a node owns its children, so copying a
// node copies its subtree (cheaply, through the lists' implicit sharing).
//
// A node is a leaf exactly when it has no children; it never holds children
// and items at once. Beside the children or items it keeps their bounds in
// four parallel arrays of doubles, so a search compares plain numbers in a
// tight loop instead of copying each extent. The arrays are written only by
// setChildren and setItems and copy the extents as they were at that call.
//
// Trees grown by insert can be thousands of levels deep, and a loaded file can
// describe any depth, so nothing that walks a node's subtree recurses: the
// destructor and move assignment take the subtree apart level by level.
class QUILLMERE_CORE_EXPORT RTreeNode
{
public:
    RTreeNode() = default;
    RTreeNode(const RTreeNode& other) = default;
    RTreeNode(RTreeNode&& other) noexcept = default;
    RTreeNode& operator=(RTreeNode&& other) noexcept;
    ~RTreeNode();

    // Bounds of everything below the node; empty (all NaN) for a new node.
    const Shapes::GisExtent& extent() const { return m_extent; }
    void setExtent(const Shapes::GisExtent& extent) { m_extent = extent; }

    // Changing a child's extent through the non-const form leaves the bound
    // arrays stale until the next setChildren.
    const QList<RTreeNode>& children() const { return m_children; }
    QList<RTreeNode>& children() { return m_children; }
    const QList<SpatialIndexItem>& items() const { return m_items; }
    QList<SpatialIndexItem>& items() { return m_items; }

    const QList<double>& childXMin() const { return m_childXMin; }
    const QList<double>& childYMin() const { return m_childYMin; }
    const QList<double>& childXMax() const { return m_childXMax; }
    const QList<double>& childYMax() const { return m_childYMax; }
    const QList<double>& itemXMin() const { return m_itemXMin; }
    const QList<double>& itemYMin() const { return m_itemYMin; }
    const QList<double>& itemXMax() const { return m_itemXMax; }
    const QList<double>& itemYMax() const { return m_itemYMax; }

    bool isLeaf() const { return m_children.isEmpty(); }

    // Stores the children, drops every item and fills the child bound arrays
    // from each child's extent. The node's own extent is not touched.
    void setChildren(QList<RTreeNode> children);
    // Stores the items, drops every child and fills the item bound arrays from
    // each item's stored extent. The node's own extent is not touched.
    void setItems(QList<SpatialIndexItem> items);

private:
    friend class RTreeSpatialIndex;

    // Copies child i's current extent into the bound arrays: what setChildren
    // with the node's own children does, for the one child that changed.
    void refreshChildBounds(qsizetype index);
    // Empties the children without recursion (see the class comment).
    void releaseChildren() noexcept;

    Shapes::GisExtent m_extent;
    QList<RTreeNode> m_children;
    QList<SpatialIndexItem> m_items;
    QList<double> m_childXMin;
    QList<double> m_childYMin;
    QList<double> m_childXMax;
    QList<double> m_childYMax;
    QList<double> m_itemXMin;
    QList<double> m_itemYMin;
    QList<double> m_itemXMax;
    QList<double> m_itemYMax;
};

} // namespace Quillmere::Core::Spatial::RTree
