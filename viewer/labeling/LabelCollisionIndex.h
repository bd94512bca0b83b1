#pragma once

#include "viewer/QuillmereViewerExport.h"

#include <QList>
#include <QRectF>

#include <memory>
#include <vector>

namespace Quillmere::Viewer::Labeling {

// A grow-only tree of screen rectangles, each stored with an identifier of
// the caller's choice (identifiers may repeat). Rectangles are inserted one
// by one and never removed. A leaf holding more than 16 entries splits into
// two children at the median of the entries' centres along the longer side
// of its bounds, unless it lies at depth 16 or deeper, which bounds the
// recursion of insert and search at 17 levels; the tree is shaped by the
// data rather than balanced.
//
// "Intersect" is QRectF::intersects: an area greater than zero is shared, so
// rectangles that only touch along an edge or at a corner do not meet. A
// rectangle whose width or height is not > 0, or with a coordinate that is
// not finite (NaN, infinity), is never stored and never matches as a query.
//
// Not synchronised: one index belongs to one thread at a time.
class QUILLMERE_VIEWER_EXPORT LabelCollisionIndex
{
public:
    struct Entry
    {
        // Width and height > 0.
        QRectF bounds;
        int id = 0;
    };

    struct Node
    {
        // Union of everything below the node; (0, 0, 0, 0) when empty.
        QRectF bounds;
        // Entries of a leaf; empty in an inner node.
        QList<Entry> entries;
        // Children of an inner node; empty in a leaf.
        std::vector<std::unique_ptr<Node>> children;

        bool isLeaf() const { return children.empty(); }
    };

    LabelCollisionIndex();
    ~LabelCollisionIndex();
    // Copies the whole tree.
    LabelCollisionIndex(const LabelCollisionIndex& other);
    LabelCollisionIndex& operator=(const LabelCollisionIndex& other);
    LabelCollisionIndex(LabelCollisionIndex&& other) noexcept;
    LabelCollisionIndex& operator=(LabelCollisionIndex&& other) noexcept;

    // Stores the rectangle; a rectangle without positive width and height or
    // with a coordinate that is not finite is ignored.
    void insert(const QRectF& rect, int id);
    // Identifiers of the stored rectangles that intersect rect, depth first
    // in tree order. Callers use the result as a set.
    QList<int> search(const QRectF& rect) const;
    // Whether search(rect) would return anything; stops at the first match.
    bool intersects(const QRectF& rect) const;
    void clear();
    bool isEmpty() const { return m_count == 0; }
    int size() const { return m_count; }

    // The smallest rectangle holding both normalized rectangles; a rectangle
    // without positive width and height is passed over, and the union of two
    // such is the second one normalized.
    static QRectF unitedBounds(const QRectF& a, const QRectF& b);
    static QRectF entryBounds(const Entry& entry);
    static QRectF nodeBounds(const Node& node);
    // Width × height when both are > 0, else 0 (not normalized first).
    static double area(const QRectF& rect);
    // How much area a gains when addition is added to it.
    static double enlargement(const QRectF& a, const QRectF& addition);

private:
    static Node* chooseBestChild(Node& node, const QRectF& rect);
    static void splitLeaf(Node& node);
    static void updateBounds(Node& node);
    static void insert(Node& node, const Entry& entry, int depth);
    static void searchNode(const Node& node, const QRectF& rect, QList<int>& out);
    static bool anyInNode(const Node& node, const QRectF& rect);

    std::unique_ptr<Node> m_root;
    int m_count = 0;
};

} // namespace Quillmere::Viewer::Labeling
