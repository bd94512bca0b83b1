#include "core/spatial/rtree/RTreeNode.h"

#include <utility>
#include <vector>

namespace Quillmere::Core::Spatial::RTree {

namespace {

// Sizes the four bound arrays to the entries and copies each entry's extent
// into them, entry i at index i.
template <typename Entry, typename ExtentOf>
void fillBounds(const QList<Entry>& entries, ExtentOf extentOf, QList<double>& xMinList,
    QList<double>& yMinList, QList<double>& xMaxList, QList<double>& yMaxList)
{
    const qsizetype count = entries.size();
    // Reserved first: resize alone gives an empty list room to grow, nearly
    // twice what these arrays ever hold, and every leaf of a large tree has
    // four of them.
    xMinList.reserve(count);
    yMinList.reserve(count);
    xMaxList.reserve(count);
    yMaxList.reserve(count);
    xMinList.resize(count);
    yMinList.resize(count);
    xMaxList.resize(count);
    yMaxList.resize(count);
    double* xMin = xMinList.data();
    double* yMin = yMinList.data();
    double* xMax = xMaxList.data();
    double* yMax = yMaxList.data();
    const Entry* source = entries.constData();
    for (qsizetype i = 0; i < count; ++i) {
        const Shapes::GisExtent& e = extentOf(source[i]);
        xMin[i] = e.xMin();
        yMin[i] = e.yMin();
        xMax[i] = e.xMax();
        yMax[i] = e.yMax();
    }
}

} // namespace

RTreeNode& RTreeNode::operator=(RTreeNode&& other) noexcept
{
    if (this == &other)
        return *this;
    // other may lie inside this node's own subtree: take it out before that
    // subtree is released.
    RTreeNode taken(std::move(other));
    releaseChildren();
    m_extent = taken.m_extent;
    m_children = std::move(taken.m_children);
    m_items = std::move(taken.m_items);
    m_childXMin = std::move(taken.m_childXMin);
    m_childYMin = std::move(taken.m_childYMin);
    m_childXMax = std::move(taken.m_childXMax);
    m_childYMax = std::move(taken.m_childYMax);
    m_itemXMin = std::move(taken.m_itemXMin);
    m_itemYMin = std::move(taken.m_itemYMin);
    m_itemXMax = std::move(taken.m_itemXMax);
    m_itemYMax = std::move(taken.m_itemYMax);
    return *this;
}

RTreeNode::~RTreeNode()
{
    releaseChildren();
}

void RTreeNode::releaseChildren() noexcept
{
    if (m_children.isEmpty())
        return;
    // Each round takes the grandchildren out of a list of children before that
    // list dies, so every node is destroyed without children below it and no
    // destructor recurses. A list shared with a copy of the tree is only
    // dereferenced: nothing under it is freed while the copy holds it. A
    // two-level tree needs no work list at all.
    std::vector<QList<RTreeNode>> pending;
    QList<RTreeNode> current = std::move(m_children);
    m_children = QList<RTreeNode>();
    for (;;) {
        if (current.isDetached()) {
            for (RTreeNode& child : current) {
                if (child.m_children.isEmpty())
                    continue;
                try {
                    pending.push_back(std::move(child.m_children));
                } catch (...) {
                    // Out of memory: this child then frees its own subtree
                    // when it dies, one level deeper than usual.
                }
            }
        }
        current = QList<RTreeNode>();
        if (pending.empty())
            break;
        current = std::move(pending.back());
        pending.pop_back();
    }
}

void RTreeNode::setChildren(QList<RTreeNode> children)
{
    m_items = QList<SpatialIndexItem>();
    m_itemXMin = QList<double>();
    m_itemYMin = QList<double>();
    m_itemXMax = QList<double>();
    m_itemYMax = QList<double>();

    fillBounds(
        children, [](const RTreeNode& child) -> const Shapes::GisExtent& { return child.extent(); },
        m_childXMin, m_childYMin, m_childXMax, m_childYMax);
    m_children = std::move(children);
}

void RTreeNode::setItems(QList<SpatialIndexItem> items)
{
    releaseChildren();
    m_childXMin = QList<double>();
    m_childYMin = QList<double>();
    m_childXMax = QList<double>();
    m_childYMax = QList<double>();

    fillBounds(
        items, [](const SpatialIndexItem& item) { return item.extent(); }, m_itemXMin, m_itemYMin, m_itemXMax,
        m_itemYMax);
    m_items = std::move(items);
}

void RTreeNode::refreshChildBounds(qsizetype index)
{
    const Shapes::GisExtent& e = m_children.at(index).m_extent;
    m_childXMin[index] = e.xMin();
    m_childYMin[index] = e.yMin();
    m_childXMax[index] = e.xMax();
    m_childYMax[index] = e.yMax();
}

} // namespace Quillmere::Core::Spatial::RTree
