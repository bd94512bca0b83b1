#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/shapes/GisExtent.h"
#include "core/spatial/ISpatialIndex.h"
#include "core/spatial/SpatialIndexItem.h"
#include "core/spatial/rtree/RTreeBuildStrategy.h"
#include "core/spatial/rtree/RTreeIndexHeader.h"
#include "core/spatial/rtree/RTreeNode.h"

#include <QList>
#include <QString>
#include <QtEndian>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>

QT_BEGIN_NAMESPACE
class QFile;
QT_END_NAMESPACE

namespace Quillmere::Core::Spatial::RTree {

// The default spatial index of vector layers, and the only one kept in a file.
//
// build sorts all entries once (by the centre along the longer axis of the
// total extent, or by the Hilbert position of the centre), cuts the sequence
// into leaves of maxItemsPerNode consecutive entries and hangs every leaf
// directly under one root: a built tree has two levels and a wide root.
// insert descends to the child that grows least and turns an overflowing leaf
// into an inner node over groups cut the same way; inner nodes never split, so
// a tree grown by inserts deepens where it overflows.
//
// Results come depth first, children and items in stored order; for a built
// tree that is the sort order restricted to the matches. Nothing is sorted or
// de-duplicated afterwards.
//
// No lock: the const operations may run concurrently on an unchanged tree;
// build, insert, clear and load need exclusive access.
class QUILLMERE_CORE_EXPORT RTreeSpatialIndex : public ISpatialIndex
{
public:
    // A cursor over the memory-mapped index file that refuses to read past its
    // end. It owns nothing. Every read either consumes its whole width and
    // returns true, or consumes nothing and returns false.
    class MappedReader
    {
    public:
        // A negative size counts as no bytes.
        MappedReader(const unsigned char* data, qint64 size)
            : m_cursor(data)
            , m_end(data && size > 0 ? data + size : data)
        {
        }

        // Bytes left before the end, to bound what a count read from the file
        // may claim before anything is reserved for it.
        qint64 remaining() const { return m_cursor ? qint64(m_end - m_cursor) : 0; }

        // Little-endian IEEE 754 binary64.
        bool readDouble(double& value)
        {
            std::uint64_t bits = 0;
            if (!readValue(bits))
                return false;
            std::memcpy(&value, &bits, sizeof value);
            return true;
        }

        // Four doubles xMin, yMin, xMax, yMax; the extent's constructor orders
        // each pair. On failure extent is unchanged, but the doubles read
        // before the failing one stay consumed.
        bool readExtent(Shapes::GisExtent& extent)
        {
            double xMin = 0;
            double yMin = 0;
            double xMax = 0;
            double yMax = 0;
            if (!readDouble(xMin) || !readDouble(yMin) || !readDouble(xMax) || !readDouble(yMax))
                return false;
            extent = Shapes::GisExtent(xMin, yMin, xMax, yMax);
            return true;
        }

        // A little-endian integer of 1, 4 or 8 bytes.
        template <typename T>
        bool readValue(T& value)
        {
            static_assert(std::is_integral_v<T> && (sizeof(T) == 1 || sizeof(T) == 4 || sizeof(T) == 8),
                "readValue reads integers of 1, 4 or 8 bytes");
            if (!m_cursor || m_end - m_cursor < qint64(sizeof(T)))
                return false;
            value = qFromLittleEndian<T>(m_cursor);
            m_cursor += sizeof(T);
            return true;
        }

    private:
        const unsigned char* m_cursor;
        const unsigned char* m_end;
    };

    // Writes the caller's block between header and tree; false on failure.
    using BlockWriter = std::function<bool(QFile&)>;
    // Reads the caller's block and must leave the reader at the first byte of
    // the tree; false rejects the file.
    using BlockReader = std::function<bool(MappedReader&)>;

    // Throws std::out_of_range when maxItemsPerNode is below 4. Any strategy
    // value is accepted; values other than Hilbert sort along an axis.
    RTreeSpatialIndex(int maxItemsPerNode, RTreeBuildStrategy buildStrategy);
    ~RTreeSpatialIndex() override;

    RTreeSpatialIndex(const RTreeSpatialIndex&) = delete;
    RTreeSpatialIndex& operator=(const RTreeSpatialIndex&) = delete;

    bool isBuilt() const override;
    void clear() override;
    // Throws std::invalid_argument for null. The extent is not tested: an
    // empty one is stored and never matches.
    void insert(Shapes::GisShape* shape) override;
    void build(const QList<Shapes::GisShape*>& shapes) override;
    QList<Shapes::GisShape*> search(const Shapes::GisExtent& extent) const override;
    int search(const Shapes::GisExtent& extent, QList<Shapes::GisShape*>& results) const override;

    // The same walk as search, appending the shapes' ids instead.
    int searchShapeIds(const Shapes::GisExtent& extent, QList<int>& ids) const;
    QList<int> searchShapeIds(const Shapes::GisExtent& extent) const;

    // Writes the index file: header, the caller's block (when writeBlock is
    // set) and the node tree. Without a tree nothing is written. The file is
    // written beside path under a temporary name and then renamed over path,
    // so a reader that has the old file mapped keeps a whole file and a failed
    // save leaves the old file as it was. Throws std::runtime_error.
    void save(const QString& path, const RTreeIndexHeader& header, const BlockWriter& writeBlock) const;

    // Replaces the tree by the one stored at path when the stored header
    // matches expected and the stored shape count equals the number of shapes
    // (counted after readBlock ran, so the callback may fill that very list).
    // Stored ids are matched against the shapes' ids; unknown ids are left
    // out. Any failure returns false and leaves the index as it was.
    bool load(const QString& path, const RTreeIndexHeader& expected, const QList<Shapes::GisShape*>& shapes,
        const BlockReader& readBlock);

    // Inclusive overlap test; false when either extent is empty.
    static bool intersects(const Shapes::GisExtent& a, const Shapes::GisExtent& b);
    // The same over plain bounds, without an emptiness test: a NaN bound fails.
    static bool intersectsFast(double xMin, double yMin, double xMax, double yMax, const Shapes::GisExtent& q)
    {
        return xMax >= q.xMin() && xMin <= q.xMax() && yMax >= q.yMin() && yMin <= q.yMax();
    }
    // Union of the non-empty extents; empty when there is none.
    static Shapes::GisExtent calculateExtent(const QList<Shapes::GisExtent>& extents);
    static Shapes::GisExtent calculateExtent(const QList<SpatialIndexItem>& items);
    static double centerX(const Shapes::GisExtent& e) { return (e.xMin() + e.xMax()) * 0.5; }
    static double centerY(const Shapes::GisExtent& e) { return (e.yMin() + e.yMax()) * 0.5; }
    static double area(const Shapes::GisExtent& e) { return e.width() * e.height(); }
    // Growth of e's area when add is merged into it.
    static double enlargement(const Shapes::GisExtent& e, const Shapes::GisExtent& add);
    // Position of value on a grid of 65536 cells over min..max, clamped to
    // 0..65535; 0 when the range is empty or the value is NaN.
    static unsigned normalizeCoordinate(double value, double min, double max);
    static void rotateHilbert(unsigned n, unsigned& x, unsigned& y, unsigned rx, unsigned ry);
    // Position of cell (x, y) on the Hilbert curve over 2^order by 2^order
    // cells; 0 for an order outside 1..31.
    static std::uint64_t hilbertIndex(unsigned x, unsigned y, int order);
    // The child insert descends into: least enlargement, then least area, then
    // the earliest. node must have at least one child.
    static RTreeNode& chooseBestChild(RTreeNode& node, const Shapes::GisExtent& extent);

private:
    friend class RTreeSpatialIndexInspector;

    QList<QList<SpatialIndexItem>> splitItems(const QList<SpatialIndexItem>& items) const;
    QList<QList<SpatialIndexItem>> splitItemsSortAxis(const QList<SpatialIndexItem>& items) const;
    QList<QList<SpatialIndexItem>> splitItemsHilbert(const QList<SpatialIndexItem>& items) const;
    RTreeNode buildNode(const QList<SpatialIndexItem>& items) const;
    void splitLeaf(RTreeNode& node, const QList<SpatialIndexItem>& items) const;
    void insert(RTreeNode& root, const SpatialIndexItem& item);

    // The depth-first walk below a node, with the children's and the items'
    // bound tests; iterative, so a deep tree costs no call stack.
    static void searchNode(
        const RTreeNode& node, const Shapes::GisExtent& q, QList<Shapes::GisShape*>& results);
    static void searchShapeIdNode(const RTreeNode& node, const Shapes::GisExtent& q, QList<int>& ids);

    int m_maxItemsPerNode;
    RTreeBuildStrategy m_buildStrategy;
    std::unique_ptr<RTreeNode> m_root;
    bool m_built = false;
};

} // namespace Quillmere::Core::Spatial::RTree
