#include "viewer/labeling/LabelCollisionIndex.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace Quillmere::Viewer::Labeling {

namespace {

// A leaf keeps up to this many entries in one contiguous list.
constexpr int maxLeafEntries = 16;
// Leaves at this depth or deeper never split, so the tree has at most 17
// levels however the data falls.
constexpr int maxSplitDepth = 15;

// A box the index stores and matches. Beyond a positive width and height
// (NaN compares false) every coordinate must be finite: QRectF::intersects
// reports a box with a NaN corner as meeting everything, and such a box
// would also spread NaN into the bounds of every node above it.
bool isUsable(const QRectF& rect)
{
    return std::isfinite(rect.x()) && std::isfinite(rect.y()) && std::isfinite(rect.width())
        && std::isfinite(rect.height()) && rect.width() > 0.0 && rect.height() > 0.0;
}

bool hasPositiveSize(const QRectF& rect)
{
    return rect.width() > 0.0 && rect.height() > 0.0;
}

// QRectF::intersects for rectangles of non-negative size (every stored
// entry, every node's bounds and every usable query), inlined: the
// collision pass spends most of its time here. As in Qt, an empty
// rectangle (left equal to right, or top to bottom) meets nothing, and
// rectangles that only touch do not meet.
inline bool meets(const QRectF& a, const QRectF& b)
{
    const double l1 = a.x();
    const double r1 = l1 + a.width();
    const double l2 = b.x();
    const double r2 = l2 + b.width();
    if (l1 == r1 || l2 == r2 || l2 >= r1 || l1 >= r2) {
        return false;
    }
    const double t1 = a.y();
    const double b1 = t1 + a.height();
    const double t2 = b.y();
    const double b2 = t2 + b.height();
    return !(t1 == b1 || t2 == b2 || t2 >= b1 || t1 >= b2);
}

std::unique_ptr<LabelCollisionIndex::Node> copyNode(const LabelCollisionIndex::Node& node)
{
    auto copy = std::make_unique<LabelCollisionIndex::Node>();
    copy->bounds = node.bounds;
    copy->entries = node.entries;
    copy->children.reserve(node.children.size());
    for (const auto& child : node.children) {
        copy->children.push_back(child ? copyNode(*child) : nullptr);
    }
    return copy;
}

} // namespace

LabelCollisionIndex::LabelCollisionIndex() = default;

LabelCollisionIndex::~LabelCollisionIndex() = default;

LabelCollisionIndex::LabelCollisionIndex(const LabelCollisionIndex& other)
    : m_root(other.m_root ? copyNode(*other.m_root) : nullptr)
    , m_count(other.m_count)
{
}

LabelCollisionIndex& LabelCollisionIndex::operator=(const LabelCollisionIndex& other)
{
    if (this != &other) {
        m_root = other.m_root ? copyNode(*other.m_root) : nullptr;
        m_count = other.m_count;
    }
    return *this;
}

LabelCollisionIndex::LabelCollisionIndex(LabelCollisionIndex&& other) noexcept
    : m_root(std::move(other.m_root))
    , m_count(std::exchange(other.m_count, 0))
{
}

LabelCollisionIndex& LabelCollisionIndex::operator=(LabelCollisionIndex&& other) noexcept
{
    if (this != &other) {
        m_root = std::move(other.m_root);
        m_count = std::exchange(other.m_count, 0);
    }
    return *this;
}

void LabelCollisionIndex::insert(const QRectF& rect, int id)
{
    if (!isUsable(rect)) {
        return;
    }
    if (!m_root) {
        m_root = std::make_unique<Node>();
    }
    insert(*m_root, Entry { rect, id }, 0);
    ++m_count;
}

QList<int> LabelCollisionIndex::search(const QRectF& rect) const
{
    QList<int> out;
    if (m_root && isUsable(rect)) {
        searchNode(*m_root, rect, out);
    }
    return out;
}

bool LabelCollisionIndex::intersects(const QRectF& rect) const
{
    return m_root && isUsable(rect) && meets(m_root->bounds, rect) && anyInNode(*m_root, rect);
}

void LabelCollisionIndex::clear()
{
    m_root.reset();
    m_count = 0;
}

QRectF LabelCollisionIndex::unitedBounds(const QRectF& a, const QRectF& b)
{
    if (!hasPositiveSize(a)) {
        return b.normalized();
    }
    if (!hasPositiveSize(b)) {
        return a.normalized();
    }
    return a.normalized().united(b.normalized());
}

QRectF LabelCollisionIndex::entryBounds(const Entry& entry)
{
    return entry.bounds.normalized();
}

QRectF LabelCollisionIndex::nodeBounds(const Node& node)
{
    return node.bounds.normalized();
}

double LabelCollisionIndex::area(const QRectF& rect)
{
    return hasPositiveSize(rect) ? rect.width() * rect.height() : 0.0;
}

double LabelCollisionIndex::enlargement(const QRectF& a, const QRectF& addition)
{
    return area(unitedBounds(a, addition)) - area(a);
}

LabelCollisionIndex::Node* LabelCollisionIndex::chooseBestChild(Node& node, const QRectF& rect)
{
    Node* best = nullptr;
    double bestEnlargement = std::numeric_limits<double>::max();
    double bestArea = std::numeric_limits<double>::max();
    for (const auto& child : node.children) {
        if (!child) {
            continue;
        }
        const double e = enlargement(child->bounds, rect);
        const double a = area(child->bounds);
        if (e < bestEnlargement || (e == bestEnlargement && a < bestArea)) {
            best = child.get();
            bestEnlargement = e;
            bestArea = a;
        }
    }
    if (!best) {
        node.children.push_back(std::make_unique<Node>());
        best = node.children.back().get();
    }
    return best;
}

void LabelCollisionIndex::splitLeaf(Node& node)
{
    if (!node.isLeaf() || node.entries.size() <= maxLeafEntries) {
        return;
    }
    QList<Entry> taken = std::move(node.entries);
    node.entries = QList<Entry>();
    node.children.clear();

    const QRectF b = node.bounds.normalized();
    if (b.width() >= b.height()) {
        std::sort(taken.begin(), taken.end(), [](const Entry& l, const Entry& r) {
            return l.bounds.x() + l.bounds.width() / 2.0 < r.bounds.x() + r.bounds.width() / 2.0;
        });
    } else {
        std::sort(taken.begin(), taken.end(), [](const Entry& l, const Entry& r) {
            return l.bounds.y() + l.bounds.height() / 2.0 < r.bounds.y() + r.bounds.height() / 2.0;
        });
    }

    const qsizetype half = taken.size() / 2;
    auto first = std::make_unique<Node>();
    auto second = std::make_unique<Node>();
    first->entries = taken.mid(0, half);
    second->entries = taken.mid(half);
    for (Node* child : { first.get(), second.get() }) {
        QRectF bounds;
        for (const Entry& entry : std::as_const(child->entries)) {
            bounds = unitedBounds(bounds, entry.bounds);
        }
        child->bounds = bounds;
    }
    node.children.push_back(std::move(first));
    node.children.push_back(std::move(second));
    updateBounds(node);
}

void LabelCollisionIndex::updateBounds(Node& node)
{
    QRectF r;
    for (const Entry& entry : std::as_const(node.entries)) {
        r = unitedBounds(r, entryBounds(entry));
    }
    for (const auto& child : node.children) {
        if (child) {
            r = unitedBounds(r, nodeBounds(*child));
        }
    }
    node.bounds = r;
}

void LabelCollisionIndex::insert(Node& node, const Entry& entry, int depth)
{
    if (node.isLeaf()) {
        node.entries.append(entry);
        // A leaf's bounds are the union of its entries folded in list order,
        // so adding the new entry to them gives exactly what a fresh fold
        // would, without walking a leaf that has stopped splitting.
        node.bounds = unitedBounds(node.bounds, entry.bounds);
        if (node.entries.size() > maxLeafEntries && depth <= maxSplitDepth) {
            splitLeaf(node);
        }
        return;
    }
    insert(*chooseBestChild(node, entry.bounds), entry, depth + 1);
    updateBounds(node);
}

void LabelCollisionIndex::searchNode(const Node& node, const QRectF& rect, QList<int>& out)
{
    if (!meets(node.bounds, rect)) {
        return;
    }
    if (!node.isLeaf()) {
        for (const auto& child : node.children) {
            if (child) {
                searchNode(*child, rect, out);
            }
        }
        return;
    }
    for (const Entry& entry : node.entries) {
        if (meets(entry.bounds, rect)) {
            out.append(entry.id);
        }
    }
}

bool LabelCollisionIndex::anyInNode(const Node& node, const QRectF& rect)
{
    // Depth first like searchNode; the caller has checked that the node's
    // bounds meet the query, and a child is entered only when its bounds do.
    if (node.isLeaf()) {
        for (const Entry& entry : node.entries) {
            if (meets(entry.bounds, rect)) {
                return true;
            }
        }
        return false;
    }
    for (const auto& child : node.children) {
        if (child && meets(child->bounds, rect) && anyInNode(*child, rect)) {
            return true;
        }
    }
    return false;
}

} // namespace Quillmere::Viewer::Labeling
