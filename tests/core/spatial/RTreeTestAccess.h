#pragma once

#include "core/spatial/rtree/RTreeNode.h"
#include "core/spatial/rtree/RTreeSpatialIndex.h"

#include <QString>
#include <QStringList>

#include <cmath>
#include <vector>

namespace Quillmere::Core::Spatial::RTree {

// The tests' view of an R-tree's private root.
class RTreeSpatialIndexInspector
{
public:
    static const RTreeNode* root(const RTreeSpatialIndex& index) { return index.m_root.get(); }
};

} // namespace Quillmere::Core::Spatial::RTree

namespace Quillmere::Tests {

// The shape of a tree as text: a leaf is its item count, an inner node its
// children in brackets, e.g. "[4,4,1]".
inline QString treeShape(const Core::Spatial::RTree::RTreeNode& node)
{
    if (node.isLeaf())
        return QString::number(node.items().size());
    QStringList parts;
    for (const Core::Spatial::RTree::RTreeNode& child : node.children())
        parts << treeShape(child);
    return QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
}

inline bool sameBound(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

inline bool sameExtent(const Core::Shapes::GisExtent& a, const Core::Shapes::GisExtent& b)
{
    return sameBound(a.xMin(), b.xMin()) && sameBound(a.yMin(), b.yMin()) && sameBound(a.xMax(), b.xMax())
        && sameBound(a.yMax(), b.yMax());
}

// Every node's bound arrays hold its entries' extents, and no node holds items
// and children at once. Walks without recursion, so deep trees are fine.
// Returns the number of nodes with a broken invariant.
inline int brokenInvariants(const Core::Spatial::RTree::RTreeNode& root)
{
    using Core::Spatial::RTree::RTreeNode;
    int broken = 0;
    std::vector<const RTreeNode*> pending { &root };
    while (!pending.empty()) {
        const RTreeNode* node = pending.back();
        pending.pop_back();
        bool ok = true;
        if (node->isLeaf()) {
            const qsizetype n = node->items().size();
            ok = node->itemXMin().size() == n && node->itemYMin().size() == n && node->itemXMax().size() == n
                && node->itemYMax().size() == n && node->childXMin().isEmpty();
            for (qsizetype i = 0; ok && i < n; ++i) {
                const Core::Shapes::GisExtent e = node->items()[i].extent();
                ok = sameExtent(e,
                    Core::Shapes::GisExtent(
                        node->itemXMin()[i], node->itemYMin()[i], node->itemXMax()[i], node->itemYMax()[i]));
            }
        } else {
            const qsizetype n = node->children().size();
            ok = node->items().isEmpty() && node->itemXMin().isEmpty() && node->childXMin().size() == n
                && node->childYMin().size() == n && node->childXMax().size() == n
                && node->childYMax().size() == n;
            for (qsizetype i = 0; ok && i < n; ++i) {
                const Core::Shapes::GisExtent& e = node->children()[i].extent();
                ok = sameBound(e.xMin(), node->childXMin()[i]) && sameBound(e.yMin(), node->childYMin()[i])
                    && sameBound(e.xMax(), node->childXMax()[i]) && sameBound(e.yMax(), node->childYMax()[i]);
                pending.push_back(&node->children()[i]);
            }
        }
        if (!ok)
            ++broken;
    }
    return broken;
}

} // namespace Quillmere::Tests
