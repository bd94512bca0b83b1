#include "core/spatial/rtree/RTreeSpatialIndex.h"

#include "core/common/Prefetch.h"
#include "core/shapes/GisShape.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryFile>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Quillmere::Core::Spatial::RTree {

using Shapes::GisExtent;
using Shapes::GisShape;

namespace {

constexpr qsizetype kSearchReserve = 64;
constexpr int kHilbertOrder = 16;

// Byte sizes of the file's records.
constexpr qint64 kNodeRecordBytes = 4 * 8 + 1 + 4;
constexpr qint64 kItemRecordBytes = 4 + 4 * 8;

const char* const kOpenFailed = "RTreeSpatialIndex::save could not open file for writing.";
const char* const kWriteFailed = "RTreeSpatialIndex::save failed while writing index data.";

// The query's bounds as plain numbers for the scan loops.
struct Window
{
    double xMin;
    double yMin;
    double xMax;
    double yMax;
};

// Entries are scanned in blocks of 64, one bit per entry, so a block's hits
// are found with a count of trailing zeros and the scan itself is a branch-free
// loop over the four bound arrays that the compiler vectorises.
constexpr qsizetype kBlock = 64;
inline std::uint64_t hitMask(const double* xMin, const double* yMin, const double* xMax, const double* yMax,
    qsizetype count, const Window& w)
{
    std::uint64_t mask = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const bool hit
            = (xMax[i] >= w.xMin) & (xMin[i] <= w.xMax) & (yMax[i] >= w.yMin) & (yMin[i] <= w.yMax);
        mask |= std::uint64_t(hit) << i;
    }
    return mask;
}

// A full block of children is first tested on x alone: the root of a built
// tree holds one child per 64 entries and is scanned from end to end by every
// query, and for a small window almost every block misses in x, so reading two
// of the four arrays settles it.
inline std::uint64_t childHitMask(const double* xMin, const double* yMin, const double* xMax,
    const double* yMax, qsizetype count, const Window& w)
{
    if (count != kBlock)
        return hitMask(xMin, yMin, xMax, yMax, count, w);
    int anyX = 0;
    for (qsizetype i = 0; i < kBlock; ++i)
        anyX |= (xMax[i] >= w.xMin) & (xMin[i] <= w.xMax);
    return anyX ? hitMask(xMin, yMin, xMax, yMax, kBlock, w) : 0;
}

// Hands the items of one block whose bits are set to the sink, in order.
template <typename Sink>
inline void visitItems(const RTreeNode& leaf, const Window& w, Sink& sink)
{
    const qsizetype count = leaf.items().size();
    const SpatialIndexItem* items = leaf.items().constData();
    const double* xMin = leaf.itemXMin().constData();
    const double* yMin = leaf.itemYMin().constData();
    const double* xMax = leaf.itemXMax().constData();
    const double* yMax = leaf.itemYMax().constData();
    for (qsizetype base = 0; base < count; base += kBlock) {
        const qsizetype n = std::min(kBlock, count - base);
        const std::uint64_t mask = hitMask(xMin + base, yMin + base, xMax + base, yMax + base, n, w);
        if (mask)
            sink.append(items + base, mask);
    }
}

// The depth-first walk: a node is entered only when its bounds in the
// parent's arrays meet the query and its own extent does too; children and
// items come in stored order. An explicit stack instead of recursion, since a
// tree grown by inserts or read from a file may be very deep; the inline room
// covers every tree that build makes, so a search allocates nothing itself.
template <typename Sink>
void walkTree(const RTreeNode& root, const GisExtent& q, Sink& sink)
{
    if (!RTreeSpatialIndex::intersects(root.extent(), q))
        return;
    const Window w { q.xMin(), q.yMin(), q.xMax(), q.yMax() };
    if (root.isLeaf()) {
        visitItems(root, w, sink);
        return;
    }

    struct Frame
    {
        const RTreeNode* node;
        qsizetype next; // first child not yet scanned
        qsizetype base; // first child of the block in mask
        std::uint64_t mask; // hits of that block not yet entered
    };
    QVarLengthArray<Frame, 32> stack;
    stack.append(Frame { &root, 0, 0, 0 });
    while (!stack.isEmpty()) {
        Frame& frame = stack.last();
        const RTreeNode& node = *frame.node;
        if (frame.mask == 0) {
            const qsizetype count = node.children().size();
            const double* xMin = node.childXMin().constData();
            const double* yMin = node.childYMin().constData();
            const double* xMax = node.childXMax().constData();
            const double* yMax = node.childYMax().constData();
            while (frame.mask == 0 && frame.next < count) {
                const qsizetype base = frame.next;
                const qsizetype n = std::min(kBlock, count - base);
                frame.mask = childHitMask(xMin + base, yMin + base, xMax + base, yMax + base, n, w);
                frame.base = base;
                frame.next = base + n;
            }
            if (frame.mask == 0) {
                stack.removeLast();
                continue;
            }
        }
        const qsizetype index = frame.base + std::countr_zero(frame.mask);
        frame.mask &= frame.mask - 1;
        const RTreeNode& child = node.children().at(index);
        if (!RTreeSpatialIndex::intersects(child.extent(), q))
            continue;
        if (child.isLeaf())
            visitItems(child, w, sink);
        else
            stack.append(Frame { &child, 0, 0, 0 }); // frame is not used after this
    }
}

// Appends a block's hits in one step: the list grows once per block and the
// values are written straight into it.
template <typename T, typename Value>
inline void appendMasked(QList<T>& list, const SpatialIndexItem* items, std::uint64_t mask, Value value)
{
    const qsizetype before = list.size();
    list.resize(before + std::popcount(mask));
    T* out = list.data() + before;
    while (mask) {
        *out++ = value(items[std::countr_zero(mask)]);
        mask &= mask - 1;
    }
}

struct ShapeSink
{
    QList<GisShape*>& results;
    void append(const SpatialIndexItem* items, std::uint64_t mask)
    {
        appendMasked(results, items, mask, [](const SpatialIndexItem& item) { return item.shape(); });
    }
};

struct IdSink
{
    QList<int>& ids;
    void append(const SpatialIndexItem* items, std::uint64_t mask)
    {
        appendMasked(ids, items, mask, [](const SpatialIndexItem& item) { return item.shape()->id(); });
    }
};

// Union of the non-empty extents, each taken from an element by get.
template <typename Range, typename Get>
GisExtent unionOf(const Range& range, Get get)
{
    GisExtent total;
    for (const auto& element : range) {
        const GisExtent e = get(element);
        if (e.isEmpty())
            continue;
        total = total.isEmpty() ? e : total.expand(e);
    }
    return total;
}

GisExtent extentOfChildren(const QList<RTreeNode>& children)
{
    return unionOf(children, [](const RTreeNode& node) { return node.extent(); });
}

// An element index with its sort key, for the one sort of a build.
struct KeyedIndex
{
    std::uint64_t key;
    quint32 index;
};

// Sorts by key. Large inputs go through a least-significant-digit radix sort
// (bytes that are the same in every key are skipped, so the 32-bit Hilbert
// keys take four passes); it is stable, which is one of the orders allowed for
// equal keys. Small ones, as in a leaf split, through std::sort.
void sortByKey(std::vector<KeyedIndex>& entries)
{
    constexpr size_t kRadixThreshold = 4096;
    if (entries.size() < kRadixThreshold) {
        std::sort(entries.begin(), entries.end(),
            [](const KeyedIndex& a, const KeyedIndex& b) { return a.key < b.key; });
        return;
    }
    std::vector<std::array<size_t, 256>> counts(8);
    for (std::array<size_t, 256>& c : counts)
        c.fill(0);
    for (const KeyedIndex& e : entries) {
        for (int digit = 0; digit < 8; ++digit)
            ++counts[size_t(digit)][(e.key >> (8 * digit)) & 0xFF];
    }
    std::vector<KeyedIndex> scratch(entries.size());
    for (int digit = 0; digit < 8; ++digit) {
        std::array<size_t, 256>& c = counts[size_t(digit)];
        if (c[(entries.front().key >> (8 * digit)) & 0xFF] == entries.size())
            continue; // the same byte everywhere: nothing to reorder
        size_t offset = 0;
        for (size_t& bucket : c) {
            const size_t n = bucket;
            bucket = offset;
            offset += n;
        }
        for (const KeyedIndex& e : entries)
            scratch[c[(e.key >> (8 * digit)) & 0xFF]++] = e;
        entries.swap(scratch);
    }
}

// Maps a double to an unsigned integer of the same order. NaN, which has no
// order, is taken as +infinity (an empty extent, or infinite bounds of both
// signs, has a NaN centre), so it sorts last.
std::uint64_t orderedBits(double value)
{
    if (std::isnan(value))
        value = std::numeric_limits<double>::infinity();
    const auto bits = std::bit_cast<std::uint64_t>(value);
    return (bits & 0x8000000000000000ULL) ? ~bits : bits | 0x8000000000000000ULL;
}

QList<QList<SpatialIndexItem>> cutSorted(
    const QList<SpatialIndexItem>& items, const std::vector<KeyedIndex>& sorted, int groupSize)
{
    QList<QList<SpatialIndexItem>> groups;
    const qsizetype count = items.size();
    groups.reserve((count + groupSize - 1) / groupSize);
    const SpatialIndexItem* source = items.constData();
    // The items are gathered in sorted order, which is no order in memory.
    constexpr qsizetype kAhead = 8;
    for (qsizetype start = 0; start < count; start += groupSize) {
        const qsizetype end = std::min<qsizetype>(count, start + groupSize);
        QList<SpatialIndexItem> group;
        group.reserve(end - start);
        for (qsizetype i = start; i < end; ++i) {
            if (i + kAhead < count)
                Common::prefetch(source + sorted[size_t(i + kAhead)].index);
            group.append(source[sorted[size_t(i)].index]);
        }
        groups.append(std::move(group));
    }
    return groups;
}

// The shapes given to load, by id; a later shape with the same id replaces an
// earlier one. A vector layer numbers its shapes 1..n in list order, so the
// list itself serves as the table when every shape's id is the first one's
// plus its position; otherwise a flat table is used when the ids are dense
// enough, and a hash when they are not.
class ShapeLookup
{
public:
    explicit ShapeLookup(const QList<GisShape*>& shapes)
    {
        const qsizetype total = shapes.size();
        GisShape* const* list = shapes.constData();
        if (total == 0)
            return;
        // Each id read is a cache miss (the shapes lie anywhere in memory), so
        // the shapes are announced a little ahead of the read.
        constexpr qsizetype kAhead = 16;
        for (qsizetype i = 0; i < std::min(kAhead, total); ++i) {
            if (list[i])
                Common::prefetch(list[i]);
        }
        const auto announce = [&](qsizetype i) {
            if (i + kAhead < total && list[i + kAhead])
                Common::prefetch(list[i + kAhead]);
        };

        // The leading run of shapes numbered consecutively from the first.
        qsizetype run = 0;
        const qint64 first = list[0] ? list[0]->id() : 0;
        if (list[0]) {
            for (run = 1; run < total; ++run) {
                announce(run);
                if (!list[run] || list[run]->id() != first + run)
                    break;
            }
        }
        if (run == total) {
            // Consecutive ids cannot repeat, so no later shape overrides one.
            m_list = list;
            m_minId = first;
            m_size = total;
            return;
        }

        // One pass over the remaining shapes (the run's ids are known); the
        // table is then filled from the copied ids.
        std::vector<qint32> ids(static_cast<size_t>(total));
        qint64 minId = std::numeric_limits<qint64>::max();
        qint64 maxId = std::numeric_limits<qint64>::min();
        qint64 count = run;
        if (run > 0) {
            for (qsizetype i = 0; i < run; ++i)
                ids[size_t(i)] = qint32(first + i);
            minId = first;
            maxId = first + run - 1;
        }
        for (qsizetype i = run; i < total; ++i) {
            announce(i);
            if (GisShape* shape = list[i]) {
                const qint32 id = shape->id();
                ids[size_t(i)] = id;
                minId = std::min<qint64>(minId, id);
                maxId = std::max<qint64>(maxId, id);
                ++count;
            }
        }
        if (count == 0)
            return;
        m_minId = minId;
        m_dense = maxId - minId < 2 * count + 1024;
        if (m_dense)
            m_table.assign(size_t(maxId - minId + 1), nullptr);
        else
            m_hash.reserve(count);
        for (qsizetype i = 0; i < total; ++i) {
            GisShape* shape = list[i];
            if (!shape)
                continue;
            if (m_dense)
                m_table[size_t(ids[size_t(i)] - m_minId)] = shape;
            else
                m_hash.insert(ids[size_t(i)], shape);
        }
        if (m_dense) {
            m_list = m_table.data();
            m_size = qint64(m_table.size());
        }
    }

    GisShape* find(qint32 id) const
    {
        if (m_list) {
            const qint64 slot = qint64(id) - m_minId;
            return slot >= 0 && slot < m_size ? m_list[slot] : nullptr;
        }
        return m_hash.value(id, nullptr);
    }

    // Ids in a file written from a Hilbert-sorted tree come in no useful
    // order, so each lookup misses the cache; the reader announces the ids of
    // a leaf before it resolves them.
    void prefetch(qint32 id) const
    {
        const qint64 slot = qint64(id) - m_minId;
        if (m_list && slot >= 0 && slot < m_size)
            Common::prefetch(m_list + slot);
    }

private:
    // The id-ordered table that find reads: the caller's list or m_table.
    GisShape* const* m_list = nullptr;
    qint64 m_minId = 0;
    qint64 m_size = 0;
    bool m_dense = false;
    std::vector<GisShape*> m_table;
    QHash<qint32, GisShape*> m_hash;
};

// Buffered little-endian output of the node records.
class RecordWriter
{
public:
    explicit RecordWriter(QFile& file)
        : m_file(file)
        , m_buffer(kCapacity)
    {
    }

    void putByte(quint8 value) { put(&value, 1); }
    void putInt32(qint32 value)
    {
        const qint32 le = qToLittleEndian(value);
        put(&le, sizeof le);
    }
    void putInt64(qint64 value)
    {
        const qint64 le = qToLittleEndian(value);
        put(&le, sizeof le);
    }
    void putDouble(double value)
    {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        bits = qToLittleEndian(bits);
        put(&bits, sizeof bits);
    }
    void putExtent(const GisExtent& e)
    {
        putDouble(e.xMin());
        putDouble(e.yMin());
        putDouble(e.xMax());
        putDouble(e.yMax());
    }

    void flush()
    {
        if (m_used == 0)
            return;
        if (m_file.write(reinterpret_cast<const char*>(m_buffer.data()), qint64(m_used)) != qint64(m_used))
            throw std::runtime_error(kWriteFailed);
        m_used = 0;
    }

private:
    static constexpr size_t kCapacity = size_t(1) << 18;

    void put(const void* bytes, size_t size)
    {
        if (m_used + size > kCapacity)
            flush();
        std::memcpy(m_buffer.data() + m_used, bytes, size);
        m_used += size;
    }

    QFile& m_file;
    std::vector<unsigned char> m_buffer;
    size_t m_used = 0;
};

void writeNodeRecord(RecordWriter& out, const RTreeNode& node)
{
    out.putExtent(node.extent());
    out.putByte(node.isLeaf() ? 1 : 0);
    if (node.isLeaf()) {
        out.putInt32(qint32(node.items().size()));
        for (const SpatialIndexItem& item : node.items()) {
            out.putInt32(item.shape()->id());
            out.putExtent(item.extent());
        }
    } else {
        out.putInt32(qint32(node.children().size()));
    }
}

// Pre-order, without recursion (trees grown by inserts can be very deep).
void writeTree(RecordWriter& out, const RTreeNode& root)
{
    writeNodeRecord(out, root);
    struct Frame
    {
        const RTreeNode* node;
        qsizetype next;
    };
    std::vector<Frame> stack;
    if (!root.isLeaf())
        stack.push_back(Frame { &root, 0 });
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.node->children().size()) {
            stack.pop_back();
            continue;
        }
        const RTreeNode& child = frame.node->children().at(frame.next++);
        writeNodeRecord(out, child);
        if (!child.isLeaf())
            stack.push_back(Frame { &child, 0 });
    }
}

// Reads the node tree at the reader's position. The file is outside input, so
// nothing read from it is trusted before it is checked against the bytes that
// are left:
// - every child record still owed by an open inner node needs at least
//   kNodeRecordBytes, every item kItemRecordBytes; a count that the rest of
//   the file cannot hold fails before anything is reserved for it, which
//   bounds all reservations together by the file's size;
// - an inner node must have at least two children: build cuts more than one
//   group whenever it makes an inner node and a leaf split always yields two
//   leaves, and nothing ever removes a child, so a record with fewer comes
//   only from a damaged file (and a long chain of one-child records, which
//   would cost far more memory than its bytes, fails at its first node);
// - the tree is read with an explicit stack, so depth costs no call stack.
bool readTree(RTreeSpatialIndex::MappedReader& reader, const ShapeLookup& shapes, RTreeNode& result)
{
    struct Pending
    {
        GisExtent extent;
        qint32 count;
        QList<RTreeNode> children;
    };
    std::vector<Pending> open;
    qint64 owedRecords = 0; // child records promised by open nodes, not yet started

    for (;;) {
        if (!open.empty())
            --owedRecords;
        GisExtent extent;
        quint8 leafFlag = 0;
        qint32 count = 0;
        if (!reader.readExtent(extent) || !reader.readValue(leafFlag) || !reader.readValue(count)
            || count < 0)
            return false;

        RTreeNode done;
        if (leafFlag != 0) {
            if (qint64(count) * kItemRecordBytes + owedRecords * kNodeRecordBytes > reader.remaining())
                return false;
            QList<SpatialIndexItem> items;
            items.reserve(count);
            // In runs: read the records, then resolve their ids.
            struct Record
            {
                qint32 id;
                GisExtent extent;
            };
            Record run[64];
            for (qint32 start = 0; start < count; start += 64) {
                const qint32 length = std::min<qint32>(64, count - start);
                for (qint32 i = 0; i < length; ++i) {
                    if (!reader.readValue(run[i].id) || !reader.readExtent(run[i].extent))
                        return false;
                    shapes.prefetch(run[i].id);
                }
                for (qint32 i = 0; i < length; ++i) {
                    if (GisShape* shape = shapes.find(run[i].id))
                        items.append(SpatialIndexItem(shape, run[i].extent));
                }
            }
            done.setExtent(extent);
            done.setItems(std::move(items));
        } else {
            if (count < 2 || (owedRecords + count) * kNodeRecordBytes > reader.remaining())
                return false;
            owedRecords += count;
            open.push_back(Pending { extent, count, {} });
            open.back().children.reserve(count);
            continue;
        }

        // Hand the finished node to its parent, closing every inner node that
        // thereby received its last child.
        for (;;) {
            if (open.empty()) {
                result = std::move(done);
                return true;
            }
            Pending& parent = open.back();
            parent.children.append(std::move(done));
            if (parent.children.size() < parent.count)
                break;
            RTreeNode inner;
            inner.setExtent(parent.extent);
            inner.setChildren(std::move(parent.children));
            open.pop_back();
            done = std::move(inner);
        }
    }
}

// Steps of the Hilbert key. rotateHilbert only ever complements the remaining
// low bits of both coordinates (s - 1 - v) and swaps them, and those two
// transformations commute, so what the steps so far have done to the bits
// still to come is one of four states: bit 0 swapped, bit 1 complemented.
// One step of the classic loop over the next bit of x and of y: returns the
// base-4 digit it adds and moves the state on.
constexpr unsigned hilbertStep(unsigned& state, unsigned xBit, unsigned yBit)
{
    unsigned rx = state & 2 ? xBit ^ 1 : xBit;
    unsigned ry = state & 2 ? yBit ^ 1 : yBit;
    if (state & 1) {
        const unsigned t = rx;
        rx = ry;
        ry = t;
    }
    if (ry == 0)
        state ^= rx == 1 ? 3 : 1;
    return (3 * rx) ^ ry;
}

// Four steps at once: for a state and four bits each of x and y (x in the high
// nibble of the index), the four digits in the low byte and the state after
// them above it.
constexpr std::array<std::array<std::uint16_t, 256>, 4> makeHilbertSteps()
{
    std::array<std::array<std::uint16_t, 256>, 4> table {};
    for (unsigned start = 0; start < 4; ++start) {
        for (unsigned bits = 0; bits < 256; ++bits) {
            unsigned state = start;
            unsigned digits = 0;
            for (int bit = 3; bit >= 0; --bit)
                digits = (digits << 2) | hilbertStep(state, (bits >> (4 + bit)) & 1, (bits >> bit) & 1);
            table[start][bits] = std::uint16_t(digits | (state << 8));
        }
    }
    return table;
}

constexpr std::array<std::array<std::uint16_t, 256>, 4> kHilbertSteps = makeHilbertSteps();

} // namespace

RTreeSpatialIndex::RTreeSpatialIndex(int maxItemsPerNode, RTreeBuildStrategy buildStrategy)
    : m_maxItemsPerNode(maxItemsPerNode)
    , m_buildStrategy(buildStrategy)
{
    if (maxItemsPerNode < 4)
        throw std::out_of_range("RTreeSpatialIndex maxItemsPerNode must be at least 4.");
}

RTreeSpatialIndex::~RTreeSpatialIndex() = default;

bool RTreeSpatialIndex::isBuilt() const
{
    return m_built;
}

void RTreeSpatialIndex::clear()
{
    m_root.reset();
    m_built = false;
}

void RTreeSpatialIndex::insert(GisShape* shape)
{
    if (!shape)
        throw std::invalid_argument("RTreeSpatialIndex::insert shape cannot be null.");
    SpatialIndexItem item(shape, shape->extent());
    if (!m_root)
        m_root = std::make_unique<RTreeNode>();
    insert(*m_root, item);
    m_built = true;
}

void RTreeSpatialIndex::build(const QList<GisShape*>& shapes)
{
    clear();
    QList<SpatialIndexItem> items;
    items.reserve(shapes.size());
    for (GisShape* shape : shapes) {
        if (!shape)
            continue;
        const GisExtent extent = shape->extent();
        if (extent.isEmpty())
            continue;
        items.append(SpatialIndexItem(shape, extent));
    }
    m_root = std::make_unique<RTreeNode>(buildNode(items));
    m_built = true;
}

QList<GisShape*> RTreeSpatialIndex::search(const GisExtent& extent) const
{
    QList<GisShape*> results;
    results.reserve(kSearchReserve);
    search(extent, results);
    return results;
}

int RTreeSpatialIndex::search(const GisExtent& extent, QList<GisShape*>& results) const
{
    if (!m_root || extent.isEmpty())
        return 0;
    const qsizetype before = results.size();
    searchNode(*m_root, extent, results);
    return int(results.size() - before);
}

int RTreeSpatialIndex::searchShapeIds(const GisExtent& extent, QList<int>& ids) const
{
    if (!m_root || extent.isEmpty())
        return 0;
    const qsizetype before = ids.size();
    searchShapeIdNode(*m_root, extent, ids);
    return int(ids.size() - before);
}

QList<int> RTreeSpatialIndex::searchShapeIds(const GisExtent& extent) const
{
    QList<int> ids;
    ids.reserve(kSearchReserve);
    searchShapeIds(extent, ids);
    return ids;
}

void RTreeSpatialIndex::searchNode(const RTreeNode& node, const GisExtent& q, QList<GisShape*>& results)
{
    ShapeSink sink { results };
    walkTree(node, q, sink);
}

void RTreeSpatialIndex::searchShapeIdNode(const RTreeNode& node, const GisExtent& q, QList<int>& ids)
{
    IdSink sink { ids };
    walkTree(node, q, sink);
}

// ---- helpers

bool RTreeSpatialIndex::intersects(const GisExtent& a, const GisExtent& b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    if (b.xMin() > a.xMax() || a.xMin() > b.xMax() || b.yMin() > a.yMax())
        return false;
    return a.yMin() <= b.yMax();
}

GisExtent RTreeSpatialIndex::calculateExtent(const QList<GisExtent>& extents)
{
    return unionOf(extents, [](const GisExtent& e) { return e; });
}

GisExtent RTreeSpatialIndex::calculateExtent(const QList<SpatialIndexItem>& items)
{
    return unionOf(items, [](const SpatialIndexItem& item) { return item.extent(); });
}

double RTreeSpatialIndex::enlargement(const GisExtent& e, const GisExtent& add)
{
    return area(e.expand(add)) - area(e);
}

unsigned RTreeSpatialIndex::normalizeCoordinate(double value, double min, double max)
{
    if (min >= max)
        return 0;
    const double t = (value - min) / (max - min);
    // The negated test also catches NaN (a NaN value or bound), which has no
    // cell and must not reach the integer conversion.
    if (!(t >= 0.0))
        return 0;
    if (t > 1.0)
        return 65535;
    return unsigned(std::round(t * 65535.0));
}

void RTreeSpatialIndex::rotateHilbert(unsigned n, unsigned& x, unsigned& y, unsigned rx, unsigned ry)
{
    if (ry != 0)
        return;
    if (rx != 0) {
        x = n - 1 - x;
        y = n - 1 - y;
    }
    std::swap(x, y);
}

std::uint64_t RTreeSpatialIndex::hilbertIndex(unsigned x, unsigned y, int order)
{
    if (order < 1 || order > 31)
        return 0;
    // The classic loop (one bit of x and y per step, d += s * s * digit, then
    // rotateHilbert(s, ...)) taken four bits at a time through a table, since a
    // build computes one key per entry. d is a base-4 number with one digit
    // per step, most significant first.
    std::uint64_t d = 0;
    unsigned state = 0;
    int bit = order;
    for (; bit % 4 != 0; --bit)
        d = (d << 2) | hilbertStep(state, (x >> (bit - 1)) & 1, (y >> (bit - 1)) & 1);
    for (; bit > 0; bit -= 4) {
        const std::uint16_t step
            = kHilbertSteps[state][(((x >> (bit - 4)) & 0xF) << 4) | ((y >> (bit - 4)) & 0xF)];
        d = (d << 8) | (step & 0xFF);
        state = step >> 8;
    }
    return d;
}

RTreeNode& RTreeSpatialIndex::chooseBestChild(RTreeNode& node, const GisExtent& extent)
{
    QList<RTreeNode>& children = node.children();
    qsizetype best = 0;
    double bestEnlargement = enlargement(children[0].extent(), extent);
    double bestArea = area(children[0].extent());
    for (qsizetype i = 1; i < children.size(); ++i) {
        const GisExtent& candidate = children[i].extent();
        const double grow = enlargement(candidate, extent);
        const double size = area(candidate);
        if (grow < bestEnlargement || (grow == bestEnlargement && size < bestArea)) {
            best = i;
            bestEnlargement = grow;
            bestArea = size;
        }
    }
    return children[best];
}

// ---- grouping and building

QList<QList<SpatialIndexItem>> RTreeSpatialIndex::splitItems(const QList<SpatialIndexItem>& items) const
{
    if (m_buildStrategy == RTreeBuildStrategy::Hilbert)
        return splitItemsHilbert(items);
    return splitItemsSortAxis(items);
}

QList<QList<SpatialIndexItem>> RTreeSpatialIndex::splitItemsSortAxis(
    const QList<SpatialIndexItem>& items) const
{
    const GisExtent total = calculateExtent(items);
    // An empty total compares false and so sorts along y.
    const bool alongX = total.width() >= total.height();
    std::vector<KeyedIndex> keyed(size_t(items.size()));
    for (qsizetype i = 0; i < items.size(); ++i) {
        const GisExtent e = items[i].extent();
        keyed[size_t(i)] = KeyedIndex { orderedBits(alongX ? centerX(e) : centerY(e)), quint32(i) };
    }
    sortByKey(keyed);
    return cutSorted(items, keyed, m_maxItemsPerNode);
}

QList<QList<SpatialIndexItem>> RTreeSpatialIndex::splitItemsHilbert(
    const QList<SpatialIndexItem>& items) const
{
    const GisExtent total = calculateExtent(items);
    std::vector<KeyedIndex> keyed(size_t(items.size()));
    for (qsizetype i = 0; i < items.size(); ++i) {
        const GisExtent e = items[i].extent();
        const unsigned x = normalizeCoordinate(centerX(e), total.xMin(), total.xMax());
        const unsigned y = normalizeCoordinate(centerY(e), total.yMin(), total.yMax());
        keyed[size_t(i)] = KeyedIndex { hilbertIndex(x, y, kHilbertOrder), quint32(i) };
    }
    sortByKey(keyed);
    return cutSorted(items, keyed, m_maxItemsPerNode);
}

RTreeNode RTreeSpatialIndex::buildNode(const QList<SpatialIndexItem>& items) const
{
    RTreeNode node;
    if (items.isEmpty())
        return node;
    if (items.size() > m_maxItemsPerNode) {
        const QList<QList<SpatialIndexItem>> groups = splitItems(items);
        QList<RTreeNode> children;
        children.reserve(groups.size());
        for (const QList<SpatialIndexItem>& group : groups)
            children.append(buildNode(group)); // a group fits in one leaf: no deeper recursion
        node.setExtent(extentOfChildren(children));
        node.setChildren(std::move(children));
        return node;
    }
    node.setItems(items);
    node.setExtent(calculateExtent(items));
    return node;
}

void RTreeSpatialIndex::splitLeaf(RTreeNode& node, const QList<SpatialIndexItem>& items) const
{
    const QList<QList<SpatialIndexItem>> groups = splitItems(items);
    QList<RTreeNode> leaves;
    leaves.reserve(groups.size());
    for (const QList<SpatialIndexItem>& group : groups) {
        RTreeNode leaf;
        leaf.setExtent(calculateExtent(group));
        leaf.setItems(group);
        leaves.append(std::move(leaf));
    }
    node.setItems({});
    node.setExtent(extentOfChildren(leaves));
    node.setChildren(std::move(leaves));
}

void RTreeSpatialIndex::insert(RTreeNode& root, const SpatialIndexItem& item)
{
    const GisExtent extent = item.extent();
    // Descend without recursion: a tree grown by sorted inserts gets about one
    // level deeper per maxItemsPerNode entries.
    QVarLengthArray<std::pair<RTreeNode*, qsizetype>, 32> path;
    RTreeNode* node = &root;
    while (!node->isLeaf()) {
        RTreeNode& child = chooseBestChild(*node, extent);
        path.append({ node, qsizetype(&child - node->children().data()) });
        node = &child;
    }

    QList<SpatialIndexItem> items = node->items();
    items.append(item);
    node->setExtent(node->extent().expand(extent));
    if (items.size() > m_maxItemsPerNode)
        splitLeaf(*node, items);
    else
        node->setItems(std::move(items));

    // Every node on the way down grows by the new extent, and its parent's
    // bound arrays take the grown child's extent.
    for (qsizetype level = path.size() - 1; level >= 0; --level) {
        RTreeNode* parent = path[level].first;
        parent->setExtent(parent->extent().expand(extent));
        parent->refreshChildBounds(path[level].second);
    }
}

// ---- file

void RTreeSpatialIndex::save(
    const QString& path, const RTreeIndexHeader& header, const BlockWriter& writeBlock) const
{
    if (!m_root)
        return;

    // Replace the file a link points to, not the link.
    QFileInfo target(path);
    if (target.isSymLink())
        target = QFileInfo(target.symLinkTarget());
    if (target.exists() && (target.isDir() || !target.isWritable()))
        throw std::runtime_error(kOpenFailed);

    // Written under a temporary name in the same folder and renamed over the
    // old file only when complete: another viewer may have the old file mapped,
    // and cutting a mapped file short kills it with SIGBUS; a failure keeps
    // the old file. The temporary file is removed on every failure path.
    QTemporaryFile file(target.absoluteDir().filePath(target.fileName() + QStringLiteral(".XXXXXX")));
    if (!file.open())
        throw std::runtime_error(kOpenFailed);
    file.setPermissions(target.exists()
            ? target.permissions()
            : QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                | QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther);

    RecordWriter out(file);
    out.putInt32(header.version());
    out.putInt64(header.fileSize());
    out.putInt64(header.lastWriteTicks());
    out.putInt32(header.shapeCount());
    out.flush();
    if (writeBlock && !writeBlock(file))
        throw std::runtime_error(kWriteFailed);
    writeTree(out, *m_root);
    out.flush();

    // Data on disk before the rename, so a crash leaves the old file or the
    // whole new one.
    if (!file.flush() || ::fsync(file.handle()) != 0)
        throw std::runtime_error(kWriteFailed);
    file.close();
    if (std::rename(QFile::encodeName(file.fileName()).constData(),
            QFile::encodeName(target.absoluteFilePath()).constData())
        != 0)
        throw std::runtime_error(kWriteFailed);
    file.setAutoRemove(false);
}

bool RTreeSpatialIndex::load(const QString& path, const RTreeIndexHeader& expected,
    const QList<GisShape*>& shapes, const BlockReader& readBlock)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    if (size <= 0)
        return false;
    uchar* data = file.map(0, size);
    if (!data)
        return false;
    // Unmapped on every path; nothing of the new tree points into the file.
    struct Unmap
    {
        QFile& file;
        uchar* data;
        ~Unmap() { file.unmap(data); }
    } unmap { file, data };

    MappedReader reader(data, size);
    qint32 version = 0;
    qint64 fileSize = 0;
    qint64 lastWriteTicks = 0;
    qint32 shapeCount = 0;
    if (!reader.readValue(version) || !reader.readValue(fileSize) || !reader.readValue(lastWriteTicks)
        || !reader.readValue(shapeCount))
        return false;
    if (version != expected.version() || fileSize != expected.fileSize()
        || lastWriteTicks != expected.lastWriteTicks())
        return false;
    if (expected.shapeCount() >= 0 && shapeCount != expected.shapeCount())
        return false;
    if (readBlock && !readBlock(reader))
        return false;
    // Counted only now: the callback may have filled this very list.
    if (shapeCount != shapes.size())
        return false;

    const ShapeLookup lookup(shapes);
    RTreeNode root;
    if (!readTree(reader, lookup, root))
        return false;
    m_root = std::make_unique<RTreeNode>(std::move(root));
    m_built = true;
    return true;
}

} // namespace Quillmere::Core::Spatial::RTree
