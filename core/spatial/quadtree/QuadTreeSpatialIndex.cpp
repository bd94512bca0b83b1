/*
 * Sorts entries into nested quarter rectangles, so that a search can skip a whole subtree whose
 * rectangle misses the query. build, and an insert outside the root, pad the total extent of a
 * list of entries and hand both to buildNode; an insert inside the root walks down from it
 * instead. Both ways pick the quadrant with childIndexContaining and cut it with childExtent, so
 * an entry's extent lies inside the rectangle of its node and of the nodes above. searchNode
 * relies on that when it prunes.
 */
#include "core/spatial/quadtree/QuadTreeSpatialIndex.h"

#include "core/shapes/GisShape.h"

#include <stdexcept>

namespace Quillmere::Core::Spatial::QuadTree {

using Shapes::GisExtent;
using Shapes::GisShape;

namespace {
constexpr qsizetype kSearchReserve = 64;
constexpr double kMinPad = 1e-9;
constexpr double kMinSplitSide = 1e-12;
} // namespace

QuadTreeSpatialIndex::QuadTreeSpatialIndex(int maxItemsPerNode, int maxDepth)
    : m_maxItemsPerNode(maxItemsPerNode)
    , m_maxDepth(maxDepth)
{
    if (maxItemsPerNode < 1)
        throw std::out_of_range("QuadTreeSpatialIndex maxItemsPerNode must be at least 1.");
    if (maxDepth < 1)
        throw std::out_of_range("QuadTreeSpatialIndex maxDepth must be at least 1.");
}

QuadTreeSpatialIndex::~QuadTreeSpatialIndex() = default;

bool QuadTreeSpatialIndex::isBuilt() const
{
    return m_built;
}

void QuadTreeSpatialIndex::clear()
{
    m_root.reset();
    m_built = false;
}

void QuadTreeSpatialIndex::insert(GisShape* shape)
{
    if (!shape)
        throw std::invalid_argument("QuadTreeSpatialIndex::insert shape cannot be null.");
    const GisExtent extent = shape->extent();
    // Returns before the flag is set, so an empty shape alone does not make a new tree count as
    // built.
    if (extent.isEmpty())
        return;
    const SpatialIndexItem item(shape, extent);
    if (!m_root) {
        // The first root covers little more than this one extent, so a second shape elsewhere
        // already causes a rebuild. For many shapes, build does that work once.
        m_root = std::make_unique<Node>(padExtent(extent));
        m_root->items.append(item);
    } else if (containsExtent(m_root->extent, extent)) {
        insert(*m_root, item, 0);
    } else {
        // The root's rectangle cannot grow in place, because the quadrants below are cut from it.
        // The old entries keep the extents captured earlier, and the insert costs as much as a
        // full build over all of them.
        QList<SpatialIndexItem> all;
        collectItems(*m_root, all);
        all.append(item);
        m_root = buildNode(padExtent(calculateExtent(all)), all, 0);
    }
    m_built = true;
}

void QuadTreeSpatialIndex::build(const QList<GisShape*>& shapes)
{
    clear();
    QList<SpatialIndexItem> items;
    items.reserve(shapes.size());
    for (GisShape* shape : shapes) {
        if (!shape)
            continue;
        const GisExtent extent = shape->extent();
        if (!extent.isEmpty())
            items.append(SpatialIndexItem(shape, extent));
    }
    // With nothing to index the root stays null, which search answers with 0.
    if (!items.isEmpty())
        m_root = buildNode(padExtent(calculateExtent(items)), items, 0);
    m_built = true;
}

QList<GisShape*> QuadTreeSpatialIndex::search(const GisExtent& extent) const
{
    QList<GisShape*> results;
    results.reserve(kSearchReserve);
    search(extent, results);
    return results;
}

int QuadTreeSpatialIndex::search(const GisExtent& extent, QList<GisShape*>& results) const
{
    if (!m_root || extent.isEmpty())
        return 0;
    // The list may already hold hits from other searches, so the count is the growth, not the
    // size.
    const qsizetype before = results.size();
    searchNode(*m_root, extent, results);
    return int(results.size() - before);
}

GisExtent QuadTreeSpatialIndex::calculateExtent(const QList<SpatialIndexItem>& items)
{
    GisExtent total;
    for (const SpatialIndexItem& item : items)
        total = total.expand(item.extent());
    return total;
}

GisExtent QuadTreeSpatialIndex::padExtent(const GisExtent& extent)
{
    if (extent.isEmpty())
        return extent;
    // An extent of 200 by 50 is padded by 2e-7 on each side, one of 0.5 by 0.25 by 1e-9.
    const double size = std::max(extent.width(), extent.height());
    const double pad = size < 1.0 ? kMinPad : kMinPad * size;
    return extent.inflate(pad, pad);
}

GisExtent QuadTreeSpatialIndex::childExtent(const GisExtent& extent, int quadrant)
{
    // All four quadrants use the same midpoints, so neighbours share an edge exactly and leave no
    // gap. For 0..8 by 0..4 the centre is (4, 2), and quadrant 1 is 4..8 by 0..2.
    const double cx = (extent.xMin() + extent.xMax()) * 0.5;
    const double cy = (extent.yMin() + extent.yMax()) * 0.5;
    switch (quadrant) {
    case 0:
        return GisExtent(extent.xMin(), extent.yMin(), cx, cy);
    case 1:
        return GisExtent(cx, extent.yMin(), extent.xMax(), cy);
    case 2:
        return GisExtent(extent.xMin(), cy, cx, extent.yMax());
    default:
        return GisExtent(cx, cy, extent.xMax(), extent.yMax());
    }
}

bool QuadTreeSpatialIndex::containsExtent(const GisExtent& outer, const GisExtent& inner)
{
    if (outer.isEmpty() || inner.isEmpty())
        return false;
    return inner.xMin() >= outer.xMin() && inner.xMax() <= outer.xMax() && inner.yMin() >= outer.yMin()
        && inner.yMax() <= outer.yMax();
}

int QuadTreeSpatialIndex::childIndexContaining(const GisExtent& nodeExtent, const GisExtent& itemExtent)
{
    // In a node of 0..8 by 0..8, an item of 1..2 by 1..3 gives 0, and one of 3..5 by 1..2 crosses
    // x = 4 and gives -1. The point (4, 4) fits all four quadrants and gives 0.
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        if (containsExtent(childExtent(nodeExtent, quadrant), itemExtent))
            return quadrant;
    }
    return -1;
}

bool QuadTreeSpatialIndex::canSplit(const GisExtent& extent)
{
    if (extent.isEmpty())
        return false;
    // Both sides must pass, so a long rectangle with one tiny side stays whole.
    return extent.width() > kMinSplitSide && extent.height() > kMinSplitSide;
}

std::unique_ptr<QuadTreeSpatialIndex::Node> QuadTreeSpatialIndex::buildNode(
    const GisExtent& rect, const QList<SpatialIndexItem>& items, int depth) const
{
    auto node = std::make_unique<Node>(rect);
    // The root has depth 0, so with a maximum depth of 1 the root may split but its children may
    // not. With a limit of 64, 64 entries stay together and 65 are distributed.
    if (items.size() > m_maxItemsPerNode && depth < m_maxDepth && canSplit(rect)) {
        std::array<QList<SpatialIndexItem>, 4> buckets;
        bool anyBucket = false;
        for (const SpatialIndexItem& item : items) {
            const int quadrant = childIndexContaining(rect, item.extent());
            if (quadrant < 0) {
                // Straddling entries stay here however many there are, so a split node can hold
                // more than the limit.
                node->items.append(item);
            } else {
                buckets[size_t(quadrant)].append(item);
                anyBucket = true;
            }
        }
        // When nothing fits a quadrant every item is already in node->items,
        // in order.
        if (anyBucket) {
            for (int quadrant = 0; quadrant < 4; ++quadrant) {
                const QList<SpatialIndexItem>& bucket = buckets[size_t(quadrant)];
                // An empty quadrant keeps a null child, which the walks skip and insert fills on
                // demand.
                if (!bucket.isEmpty())
                    node->children[size_t(quadrant)]
                        = buildNode(childExtent(rect, quadrant), bucket, depth + 1);
            }
        }
    } else {
        node->items = items;
    }
    return node;
}

void QuadTreeSpatialIndex::insert(Node& start, const SpatialIndexItem& item, int depth)
{
    // Unlike build, an inserted entry goes down as far as its extent, the
    // rectangles and the depth allow, whatever the nodes hold.
    const GisExtent extent = item.extent();
    Node* node = &start;
    // In a root of 0..16 by 0..16 with a maximum depth of 3, the point (1, 1) passes through the
    // squares 0..8 and 0..4 and ends in 0..2.
    while (depth < m_maxDepth && canSplit(node->extent)) {
        const int quadrant = childIndexContaining(node->extent, extent);
        if (quadrant < 0)
            break;
        // A reference to the slot itself, so a child made here belongs to its parent at once.
        std::unique_ptr<Node>& child = node->children[size_t(quadrant)];
        if (!child)
            child = std::make_unique<Node>(childExtent(node->extent, quadrant));
        node = child.get();
        ++depth;
    }
    node->items.append(item);
}

// Each entry sits in one node, so it is gathered once per insertion. The order is that of the
// walk, not of insertion.
void QuadTreeSpatialIndex::collectItems(const Node& node, QList<SpatialIndexItem>& items)
{
    items.append(node.items);
    for (const std::unique_ptr<Node>& child : node.children) {
        if (child)
            collectItems(*child, items);
    }
}

void QuadTreeSpatialIndex::searchNode(const Node& node, const GisExtent& q, QList<GisShape*>& results)
{
    // A miss rules out everything below, since those entries lie inside this rectangle. A hit
    // proves nothing about a single entry, so each one is still tested.
    if (!node.extent.intersects(q))
        return;
    for (const SpatialIndexItem& item : node.items) {
        if (item.extent().intersects(q))
            results.append(item.shape());
    }
    for (const std::unique_ptr<Node>& child : node.children) {
        if (child)
            searchNode(*child, q, results);
    }
}

} // namespace Quillmere::Core::Spatial::QuadTree
