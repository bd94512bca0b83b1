/*
 * Checks how an R-tree index is saved to a file and loaded back, comparing trees node by node and
 * files byte by byte. A file holds a header, an optional block written and read by the caller's
 * callbacks, and the nodes in pre-order; a small byte builder composes such files by hand, both as
 * the expected output and as damaged input. On load, stored ids are matched to the shapes the
 * caller passes in, so those must be numbered before saving. One fixture gives each test its own
 * temporary folder, and another adds an index that has to survive failed loads unchanged.
 */
#include "BoxShape.h"
#include "RTreeTestAccess.h"
#include "core/spatial/rtree/RTreeIndexHeader.h"
#include "core/spatial/rtree/RTreeSpatialIndex.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShape;
using Quillmere::Core::Spatial::SpatialIndexItem;
using Quillmere::Core::Spatial::RTree::RTreeBuildStrategy;
using Quillmere::Core::Spatial::RTree::RTreeIndexHeader;
using Quillmere::Core::Spatial::RTree::RTreeNode;
using Quillmere::Core::Spatial::RTree::RTreeSpatialIndex;
using Quillmere::Core::Spatial::RTree::RTreeSpatialIndexInspector;
using Quillmere::Tests::asVector;
using Quillmere::Tests::BoxShape;
using Quillmere::Tests::brokenInvariants;
using Quillmere::Tests::sameExtent;
using Quillmere::Tests::treeShape;

constexpr double kInf = std::numeric_limits<double>::infinity();
const GisExtent kEverything(-kInf, -kInf, kInf, kInf);
// These texts are compared in full, so the two failures, not being able to open and not being able
// to write, stay distinguishable.
const char* const kWriteFailed = "RTreeSpatialIndex::save failed while writing index data.";
const char* const kOpenFailed = "RTreeSpatialIndex::save could not open file for writing.";

// Owns the shapes in store and offers them as plain pointers in list, the form the index takes.
// Because each shape has its own allocation, growing store or moving the whole struct leaves those
// pointers valid. The struct must outlive any index built from it.
struct Shapes
{
    std::vector<std::unique_ptr<BoxShape>> store;
    QList<GisShape*> list;

    BoxShape* add(const GisExtent& extent, int id = 0)
    {
        store.push_back(std::make_unique<BoxShape>(extent));
        // An id of 0 means "number by position": the shape is already in store, so the first one
        // gets 1, the second 2 and so on. Zero itself can therefore not be given as an id.
        store.back()->setId(id ? id : int(store.size()));
        list.append(store.back().get());
        return store.back().get();
    }
};

Shapes randomShapes(unsigned seed, int count)
{
    Shapes shapes;
    // A fixed seed makes a failing run repeatable.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> position(0, 1000);
    std::uniform_real_distribution<double> size(0, 20);
    for (int i = 0; i < count; ++i) {
        // x and y are drawn in statements of their own because both are used twice in the extent
        // below.
        const double x = position(random);
        const double y = position(random);
        shapes.add(GisExtent(x, y, x + size(random), y + size(random)));
    }
    return shapes;
}

RTreeIndexHeader header(int shapeCount)
{
    RTreeIndexHeader h;
    h.setVersion(3);
    // File size and write time both exceed 32 bits, so a field cut to 32 bits on the way would not
    // compare equal.
    h.setFileSize(123456789012LL);
    h.setLastWriteTicks(1700000000123LL);
    h.setShapeCount(shapeCount);
    return h;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so a test that relies on the content has to
    // check that it is not empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // ASSERT_* needs a function returning void, and a failure here leaves only this helper; the
    // calling test goes on. The file is flushed and closed when it goes out of scope.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Little-endian bytes for hand-made files.
struct Bytes
{
    QByteArray data;

    Bytes& i32(qint32 v)
    {
        // Converting first keeps the expected bytes the same on hosts of either byte order.
        const qint32 le = qToLittleEndian(v);
        data.append(reinterpret_cast<const char*>(&le), sizeof le);
        return *this;
    }
    Bytes& i64(qint64 v)
    {
        const qint64 le = qToLittleEndian(v);
        data.append(reinterpret_cast<const char*>(&le), sizeof le);
        return *this;
    }
    Bytes& u8(quint8 v)
    {
        data.append(char(v));
        return *this;
    }
    Bytes& f64(double v)
    {
        quint64 bits = 0;
        // Copies the bit pattern, not the number, so infinities and NaN come through unchanged and
        // share the byte order handling of i64.
        std::memcpy(&bits, &v, sizeof bits);
        return i64(qint64(bits));
    }
    Bytes& extent(const GisExtent& e) { return f64(e.xMin()).f64(e.yMin()).f64(e.xMax()).f64(e.yMax()); }
    Bytes& header(const RTreeIndexHeader& h)
    {
        // 4 + 8 + 8 + 4 = 24 bytes, the first term of the file sizes computed in the tests.
        return i32(h.version()).i64(h.fileSize()).i64(h.lastWriteTicks()).i32(h.shapeCount());
    }
    // Four doubles, a flag byte and a count: 32 + 1 + 4 = 37 bytes. The count means items in a
    // leaf and children in an inner node.
    Bytes& node(const GisExtent& e, bool leaf, qint32 count) { return extent(e).u8(leaf ? 1 : 0).i32(count); }
    // An id and four doubles: 4 + 32 = 36 bytes.
    Bytes& item(qint32 id, const GisExtent& e) { return i32(id).extent(e); }
};

// Two trees alike in shape, extents, flags and items (shape and stored extent),
// in order. Recursive: the trees compared here are shallow.
void expectSameTree(const RTreeNode& a, const RTreeNode& b, const std::string& where = "root")
{
    ASSERT_TRUE(sameExtent(a.extent(), b.extent())) << where;
    ASSERT_EQ(a.isLeaf(), b.isLeaf()) << where;
    // The flags are equal at this point, so checking one tree decides for both.
    if (a.isLeaf()) {
        ASSERT_EQ(a.items().size(), b.items().size()) << where;
        for (qsizetype i = 0; i < a.items().size(); ++i) {
            EXPECT_EQ(a.items()[i].shape(), b.items()[i].shape()) << where << " item " << i;
            EXPECT_TRUE(sameExtent(a.items()[i].extent(), b.items()[i].extent())) << where << " item " << i;
        }
        return;
    }
    // The counts must match before the loop indexes both lists. A failed ASSERT ends only this
    // level of the recursion, so siblings are still compared, and where names the path, such as
    // "root/2/0".
    ASSERT_EQ(a.children().size(), b.children().size()) << where;
    for (qsizetype i = 0; i < a.children().size(); ++i)
        expectSameTree(a.children()[i], b.children()[i], where + "/" + std::to_string(i));
}

class RTreeIndexFileTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works with a folder
    // that was not created.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const QString& name = QStringLiteral("layer.nqidx")) const { return dir.filePath(name); }

    // The framework makes a new fixture for each test, so no file carries over from one test to
    // the next, and the folder is removed with the fixture.
    QTemporaryDir dir;
};

TEST_F(RTreeIndexFileTest, SaveAndLoadKeepStructureExtentsOrderAndResults)
{
    for (RTreeBuildStrategy strategy : { RTreeBuildStrategy::SortAxis, RTreeBuildStrategy::Hilbert }) {
        Shapes shapes = randomShapes(21, 700);
        RTreeSpatialIndex original(16, strategy);
        original.build(shapes.list);
        // 700 items at 16 per node need 43.75, so 44 leaves under one root.
        ASSERT_EQ(RTreeSpatialIndexInspector::root(original)->children().size(), 44);
        original.save(path(), header(700), {});
        // 24 bytes of header, 45 nodes of 37 bytes and 700 items of 36 bytes make 26889 bytes.
        EXPECT_EQ(QFile(path()).size(), 24 + 37 * (44 + 1) + 36 * 700);

        // Inserts make the tree deeper; an empty extent is written as NaN.
        BoxShape* empty = shapes.add(GisExtent());
        // These shapes are in the tree already, so 200 of them are now stored twice. The header
        // still says 701, because it counts the shapes in the list (700 and the empty one) and not
        // the entries in the tree.
        for (int i = 0; i < 200; ++i)
            original.insert(shapes.list[i * 3]);
        original.insert(empty);
        original.save(path(), header(701), {});

        // Node size and strategy may differ from those of the saved index: the structure comes
        // from the file, not from building again.
        RTreeSpatialIndex loaded(64, RTreeBuildStrategy::SortAxis);
        ASSERT_TRUE(loaded.load(path(), header(701), shapes.list, {}));
        EXPECT_TRUE(loaded.isBuilt());
        expectSameTree(
            *RTreeSpatialIndexInspector::root(original), *RTreeSpatialIndexInspector::root(loaded));
        EXPECT_EQ(brokenInvariants(*RTreeSpatialIndexInspector::root(loaded)), 0);

        std::mt19937 random(4);
        // Queries start up to 50 outside the 0 to 1000 range of the data, so its borders are
        // covered too.
        std::uniform_real_distribution<double> position(-50, 1050);
        for (int q = 0; q < 100; ++q) {
            const double x = position(random);
            const double y = position(random);
            const GisExtent query(x, y, x + 60, y + 40);
            // Compared as sequences, so the order of the results must survive as well as the set.
            EXPECT_EQ(asVector(loaded.search(query)), asVector(original.search(query)));
        }
    }
}

// The byte layout, written out by hand: header, the caller's block, then the
// nodes in pre-order with little-endian numbers.
TEST_F(RTreeIndexFileTest, FileHasTheDocumentedLayout)
{
    Shapes shapes;
    // The boxes are 2 wide and start at x = 0, 10, 20, 30 and 40, with tops rising from 3 to 7.
    // The ids start at 100, so a position written in place of an id would show.
    for (int i = 0; i < 5; ++i)
        shapes.add(GisExtent(i * 10, 1, i * 10 + 2, 3 + i), 100 + i);
    RTreeSpatialIndex index(4, RTreeBuildStrategy::SortAxis);
    index.build(shapes.list);
    // The writer reports success through its return value, here whether the three bytes were
    // written.
    index.save(path(), header(5), [](QFile& file) { return file.write("XYZ", 3) == 3; });

    Bytes expected;
    expected.header(header(5));
    expected.data.append("XYZ");
    // Five items at four per node give two leaves. The first covers x 0 to 32 and y 1 to 6, the
    // second x 40 to 42 and y 1 to 7, and the root is their union.
    expected.node(GisExtent(0, 1, 42, 7), false, 2);
    expected.node(GisExtent(0, 1, 32, 6), true, 4);
    for (int i = 0; i < 4; ++i)
        expected.item(100 + i, GisExtent(i * 10, 1, i * 10 + 2, 3 + i));
    expected.node(GisExtent(40, 1, 42, 7), true, 1);
    expected.item(104, GisExtent(40, 1, 42, 7));
    // Compared as hex, so that a mismatch prints readable text.
    EXPECT_EQ(readAll(path()).toHex().toStdString(), expected.data.toHex().toStdString());
}

TEST_F(RTreeIndexFileTest, IndexOfNoShapesSavesOneEmptyRootLeaf)
{
    RTreeSpatialIndex index(64, RTreeBuildStrategy::Hilbert);
    // Building from an empty list still makes a tree, a lone leaf without items, so there is
    // something to save. An index that was never built has none.
    index.build({});
    index.save(path(), header(0), {});

    Bytes expected;
    expected.header(header(0)).node(GisExtent(), true, 0);
    EXPECT_EQ(readAll(path()), expected.data);
    EXPECT_EQ(expected.data.size(), 24 + 37);

    RTreeSpatialIndex loaded(64, RTreeBuildStrategy::Hilbert);
    // The list and the stored count are both empty, so the load succeeds and the index counts as
    // built.
    ASSERT_TRUE(loaded.load(path(), header(0), {}, {}));
    EXPECT_TRUE(loaded.isBuilt());
    EXPECT_TRUE(RTreeSpatialIndexInspector::root(loaded)->extent().isEmpty());
    EXPECT_TRUE(loaded.search(kEverything).isEmpty());
}

TEST_F(RTreeIndexFileTest, SavingWithoutATreeWritesNothing)
{
    Shapes shapes = randomShapes(1, 10);
    RTreeSpatialIndex index(4, RTreeBuildStrategy::SortAxis);
    // Before any build there is no tree, so not even an empty file appears.
    index.save(path(), header(0), {});
    EXPECT_FALSE(QFile::exists(path()));

    writeAll(path(), "keep me");
    index.build(shapes.list);
    index.clear();
    // After clear() the save must return before it runs the callback or touches the file; the
    // throw would give away a call.
    index.save(path(), header(10), [](QFile&) -> bool { throw std::logic_error("not called"); });
    EXPECT_EQ(readAll(path()), QByteArray("keep me"));
}

// Whatever makes load fail leaves the index exactly as it was.
class LoadFailureTest : public RTreeIndexFileTest
{
protected:
    void SetUp() override
    {
        RTreeIndexFileTest::SetUp();
        // The members are filled with a tree unrelated to the files under test, so a partly
        // applied load would change the root or the results.
        previousShapes = randomShapes(99, 40);
        previous = std::make_unique<RTreeSpatialIndex>(4, RTreeBuildStrategy::Hilbert);
        previous->build(previousShapes.list);
        previousRoot = RTreeSpatialIndexInspector::root(*previous);
        previousResults = asVector(previous->search(kEverything));
    }

    void expectLoadFails(const QString& file, const RTreeIndexHeader& expected,
        const QList<GisShape*>& shapes, const RTreeSpatialIndex::BlockReader& readBlock,
        const std::string& what)
    {
        // One index serves the whole test, so each failed load also has to leave it fit for the
        // next one.
        EXPECT_FALSE(previous->load(file, expected, shapes, readBlock)) << what;
        // Compares the node's address, so even an equal tree put in its place would be noticed.
        EXPECT_EQ(RTreeSpatialIndexInspector::root(*previous), previousRoot) << what;
        EXPECT_TRUE(previous->isBuilt()) << what;
        EXPECT_EQ(asVector(previous->search(kEverything)), previousResults) << what;
    }

    // Declared before the index that points at these shapes, so they are destroyed after it.
    Shapes previousShapes;
    std::unique_ptr<RTreeSpatialIndex> previous;
    const RTreeNode* previousRoot = nullptr;
    std::vector<GisShape*> previousResults;
};

TEST_F(LoadFailureTest, HeaderMismatchOrWrongShapeCount)
{
    Shapes shapes = randomShapes(2, 30);
    RTreeSpatialIndex index(4, RTreeBuildStrategy::SortAxis);
    index.build(shapes.list);
    index.save(path(), header(30), {});

    struct Case
    {
        const char* name;
        void (*change)(RTreeIndexHeader&);
    };
    // Each case changes a single field of a header that otherwise matches, so every field has to
    // be compared for all of them to fail. The lambdas capture nothing and so convert to plain
    // function pointers.
    const Case cases[] = {
        { "version", [](RTreeIndexHeader& h) { h.setVersion(4); } },
        { "fileSize", [](RTreeIndexHeader& h) { h.setFileSize(h.fileSize() + 1); } },
        { "lastWriteTicks", [](RTreeIndexHeader& h) { h.setLastWriteTicks(h.lastWriteTicks() - 1); } },
        { "shapeCount", [](RTreeIndexHeader& h) { h.setShapeCount(31); } },
    };
    for (const Case& c : cases) {
        RTreeIndexHeader expected = header(30);
        c.change(expected);
        expectLoadFails(path(), expected, shapes.list, {}, c.name);
    }

    // A negative expected count skips the comparison, but the stored count
    // must still match the shapes given.
    expectLoadFails(path(), header(-1), shapes.list.mid(1), {}, "one shape short");
    // With the full list the same file and the same -1 load, so the case before failed on the
    // missing shape alone.
    EXPECT_TRUE(index.load(path(), header(-1), shapes.list, {}));

    // The remaining cases have no header to read: no file, a file without bytes, and a folder in
    // place of a file.
    expectLoadFails(path() + "-missing", header(30), shapes.list, {}, "missing file");
    writeAll(path("empty.nqidx"), QByteArray());
    expectLoadFails(path("empty.nqidx"), header(30), shapes.list, {}, "empty file");
    expectLoadFails(dir.path(), header(30), shapes.list, {}, "a folder");
}

TEST_F(LoadFailureTest, ReaderCallbackDecidesAndMayFillTheShapes)
{
    Shapes shapes = randomShapes(3, 25);
    RTreeSpatialIndex index(4, RTreeBuildStrategy::Hilbert);
    index.build(shapes.list);
    // The four bytes are the little-endian number 7, which the readers below take back as a
    // qint32.
    index.save(path(), header(25), [](QFile& file) { return file.write("\x07\x00\x00\x00", 4) == 4; });

    expectLoadFails(
        path(), header(25), shapes.list,
        [](RTreeSpatialIndex::MappedReader& reader) {
            // The read succeeds and gives 7; it is the comparison with 8 that makes the callback
            // refuse.
            qint32 value = 0;
            return reader.readValue(value) && value == 8;
        },
        "reader callback refuses");
    // Without a reader the nodes are taken to start right after the header, so the four block
    // bytes are read as part of the root record.
    expectLoadFails(path(), header(25), shapes.list, {}, "block not consumed");

    // The callback fills the very list given as shapes, as the feature source
    // does from its own block.
    QList<GisShape*> filled;
    RTreeSpatialIndex loaded(4, RTreeBuildStrategy::Hilbert);
    // The list is still empty when load is called and holds 25 shapes once the callback returns.
    // The stored count can therefore only be compared, and ids looked up, after the callback has
    // run.
    ASSERT_TRUE(loaded.load(path(), header(-1), filled, [&](RTreeSpatialIndex::MappedReader& reader) {
        qint32 value = 0;
        if (!reader.readValue(value) || value != 7)
            return false;
        filled = shapes.list;
        return true;
    }));
    expectSameTree(*RTreeSpatialIndexInspector::root(index), *RTreeSpatialIndexInspector::root(loaded));
}

TEST_F(LoadFailureTest, EveryTruncationFails)
{
    Shapes shapes = randomShapes(5, 23);
    RTreeSpatialIndex index(4, RTreeBuildStrategy::SortAxis);
    index.build(shapes.list);
    // Adds a second entry for the first shape, so the file holds 24 items while the header still
    // counts 23 shapes.
    index.insert(shapes.list[0]);
    index.save(path(), header(23), [](QFile& file) { return file.write("abc", 3) == 3; });
    const QByteArray whole = readAll(path());
    // Takes exactly the three bytes the writer added, and fails by itself when the cut falls
    // inside them.
    auto readBlock = [](RTreeSpatialIndex::MappedReader& reader) {
        quint8 byte = 0;
        return reader.readValue(byte) && reader.readValue(byte) && reader.readValue(byte);
    };

    // Tries each length from 0 to one byte short of the whole, so cuts fall inside the header, the
    // block, the node records and the items.
    for (qsizetype length = 0; length < whole.size(); ++length) {
        writeAll(path("cut.nqidx"), whole.left(length));
        expectLoadFails(path("cut.nqidx"), header(23), shapes.list, readBlock,
            "cut at " + std::to_string(length) + " of " + std::to_string(whole.size()));
    }
    // Bytes after the root record are ignored.
    writeAll(path("longer.nqidx"), whole + QByteArray(100, '\xFF'));
    EXPECT_TRUE(index.load(path("longer.nqidx"), header(23), shapes.list, readBlock));
}

// Counts and nesting come from the file and are checked against the bytes
// that are left before anything is reserved for them.
TEST_F(LoadFailureTest, DamagedCountsFailWithoutHugeAllocations)
{
    const GisExtent box(0, 0, 1, 1);
    BoxShape shape(box);
    shape.setId(1);
    const QList<GisShape*> shapes { &shape };
    struct Case
    {
        const char* name;
        QByteArray bytes;
    };
    // Puts a valid header for one shape in front of the records, so a case can only fail on the
    // records themselves.
    auto file = [&](auto&& build) {
        Bytes b;
        b.header(header(1));
        build(b);
        return b.data;
    };
    const Case cases[] = {
        { "negative leaf count", file([&](Bytes& b) { b.node(box, true, -1).item(1, box); }) },
        { "negative inner count", file([&](Bytes& b) { b.node(box, false, -2).node(box, true, 0); }) },
        { "huge leaf count", file([&](Bytes& b) { b.node(box, true, 0x7FFFFFFF).item(1, box); }) },
        { "huge inner count", file([&](Bytes& b) { b.node(box, false, 0x7FFFFFFF).node(box, true, 0); }) },
        { "huge count below the root", file([&](Bytes& b) {
             // The root's own count of 2 is plausible; the huge one sits in its first child, so
             // counts need checking at each level.
             b.node(box, false, 2).node(box, true, 0x7FFFFFFF).node(box, true, 1).item(1, box);
         }) },
        // The root owes three children, the second level two more: five
        // records needed, three there.
        { "children owed by two levels exceed the bytes", file([&](Bytes& b) {
             // Either count alone would fit. After the second record, two children of the root and
             // two of its own are outstanding, 4 * 37 = 148 bytes, while the three records left
             // hold only 111.
             b.node(box, false, 3)
                 .node(box, false, 2)
                 .node(box, true, 0)
                 .node(box, true, 0)
                 .node(box, true, 0);
         }) },
        { "inner node with one child",
            file([&](Bytes& b) { b.node(box, false, 1).node(box, true, 1).item(1, box); }) },
        { "inner node with no children", file([&](Bytes& b) { b.node(box, false, 0); }) },
    };
    for (const Case& c : cases) {
        writeAll(path(), c.bytes);
        expectLoadFails(path(), header(1), shapes, {}, c.name);
    }

    // The well-formed neighbour of those cases loads.
    writeAll(path(),
        file([&](Bytes& b) { b.node(box, false, 2).node(box, true, 0).node(box, true, 1).item(1, box); }));
    // Here the root has two children, one of them a leaf without items. Such a leaf is valid, so
    // the cases above failed on their counts and not on empty leaves.
    RTreeSpatialIndex index(4, RTreeBuildStrategy::SortAxis);
    ASSERT_TRUE(index.load(path(), header(1), shapes, {}));
    EXPECT_EQ(asVector(index.search(box)), std::vector<GisShape*> { &shape });
}

// A million nested one-child records (37 MB): refused at the first of them,
// without reading the chain, reserving for it or recursing through it.
TEST_F(LoadFailureTest, MillionDeepChainOfOneChildNodesFails)
{
    const GisExtent box(0, 0, 1, 1);
    Bytes b;
    // A count of 0 matches the empty list passed below, so the header is accepted and the chain is
    // what makes the load fail.
    b.header(header(0));
    // The exact final size, header plus 1000001 records, reserved once to avoid repeated regrowth.
    b.data.reserve(24 + 37 * 1000001);
    for (int i = 0; i < 1000000; ++i)
        b.node(box, false, 1);
    b.node(box, true, 0);
    writeAll(path(), b.data);
    expectLoadFails(path(), header(0), {}, {}, "chain of one-child nodes");
}

// A deep but well-formed tree (each inner node has an empty leaf beside the
// next level) loads, and can be searched, saved and destroyed without
// recursion through its depth.
TEST_F(RTreeIndexFileTest, DeepWellFormedTreeLoadsSearchesSavesAndDies)
{
    constexpr int kDepth = 100000;
    const GisExtent box(0, 0, 1, 1);
    BoxShape shape(box);
    shape.setId(1);
    Bytes b;
    b.header(header(1));
    b.data.reserve(24 + 37 * (2 * kDepth + 1) + 36);
    // In pre-order the first child of each inner node is the next inner node, so the chain of
    // records comes first, then the deepest leaf with the only item, then one empty leaf for each
    // level, the innermost first. That is 2 * 100000 + 1 records.
    for (int i = 0; i < kDepth; ++i)
        b.node(box, false, 2);
    b.node(box, true, 1).item(1, box);
    for (int i = 0; i < kDepth; ++i)
        b.node(GisExtent(), true, 0);
    writeAll(path(), b.data);

    auto index = std::make_unique<RTreeSpatialIndex>(4, RTreeBuildStrategy::SortAxis);
    ASSERT_TRUE(index->load(path(), header(1), { &shape }, {}));
    // The only item sits below 100000 levels, so finding it means going down the whole chain.
    EXPECT_EQ(asVector(index->search(GisExtent(0.5, 0.5, 0.5, 0.5))), std::vector<GisShape*> { &shape });
    EXPECT_EQ(index->searchShapeIds(box).size(), 1);
    // The shape goes in a second time and counts as a second result.
    index->insert(&shape);
    EXPECT_EQ(index->search(box).size(), 2);

    index->save(path("again.nqidx"), header(1), {});
    // Exactly one item record of 36 bytes more, so the insert split no node and added none.
    EXPECT_EQ(QFile(path("again.nqidx")).size(), b.data.size() + 36);
    // Destroys the tree here, inside the test body, as the last step being tested.
    index.reset();
}

TEST_F(RTreeIndexFileTest, UnknownIdsAreLeftOutAndTheLastDuplicateWins)
{
    Shapes shapes;
    for (int i = 1; i <= 5; ++i)
        shapes.add(GisExtent(i, i, i + 0.5, i + 0.5), i);
    // Five items at four per node give two leaves, so ids are resolved in more than one of them.
    RTreeSpatialIndex index(4, RTreeBuildStrategy::SortAxis);
    index.build(shapes.list);
    index.save(path(), header(5), {});

    BoxShape stranger(GisExtent(0, 0, 1, 1));
    stranger.setId(99);
    BoxShape secondTwo(GisExtent(50, 50, 51, 51));
    secondTwo.setId(2);
    // Seven entries: id 3 is missing, 99 is not in the file, 2 occurs twice and the last is null.
    // A null entry still counts towards the total.
    const QList<GisShape*> given { shapes.list[0], shapes.list[1], &stranger, shapes.list[3], shapes.list[4],
        &secondTwo, nullptr };
    // The stored count must equal the number of pointers given.
    Bytes seven;
    seven.header(header(7));
    QByteArray bytes = readAll(path());
    // Replaces just the 24 header bytes, so the count becomes 7 while the five stored items stay
    // as they were.
    bytes.replace(0, 24, seven.data);
    writeAll(path(), bytes);
    const RTreeIndexHeader expected = header(-1);

    RTreeSpatialIndex loaded(4, RTreeBuildStrategy::SortAxis);
    ASSERT_TRUE(loaded.load(path(), expected, given, {}));
    // Id 3 has no shape; id 2 goes to the later shape, at the stored extent.
    EXPECT_EQ(asVector(loaded.search(kEverything)),
        (std::vector<GisShape*> { shapes.list[0], &secondTwo, shapes.list[3], shapes.list[4] }));
    // The later shape lies at 50 itself but is found at 2, where the stored extent is, and not at
    // its own place.
    EXPECT_EQ(asVector(loaded.search(GisExtent(2, 2, 2, 2))), std::vector<GisShape*> { &secondTwo });
    EXPECT_TRUE(loaded.search(GisExtent(50, 50, 51, 51)).isEmpty());
}

// Stored ids resolve the same way however the given shapes are numbered: in
// list order from 1 or from elsewhere, with gaps, nulls, repeats or ids so
// sparse that no flat table fits them. The oracle maps each stored id to the
// last given shape with that id.
TEST_F(RTreeIndexFileTest, StoredIdsResolveUnderEveryNumberingOfTheShapes)
{
    constexpr int kStored = 300;
    Shapes stored = randomShapes(5, kStored); // ids 1..300
    RTreeSpatialIndex original(16, RTreeBuildStrategy::Hilbert);
    original.build(stored.list);

    const auto consecutive = [](int first, int count) {
        std::vector<int> ids;
        for (int i = 0; i < count; ++i)
            ids.push_back(first + i);
        return ids;
    };
    // Usable as a marker because no stored id is 0. In the run from -99 to 200 the 0 becomes a
    // null pointer as well.
    constexpr int kNull = 0; // a null pointer in the given list
    // The stored ids are 1 to 300. The run 101 to 400 misses 1 to 100, the run -99 to 200 misses
    // 201 to 300, and the last one ends at the largest int, where computing one past the last id
    // would overflow.
    std::vector<std::vector<int>> numberings {
        consecutive(1, kStored), consecutive(101, kStored), // the lowest stored ids are unknown
        consecutive(-99, kStored), // the highest stored ids are unknown
        consecutive(std::numeric_limits<int>::max() - 99, 100), // none known
    };
    numberings.push_back(consecutive(1, kStored));
    // Position 150 held id 151, so that id becomes unknown in the middle of an otherwise unbroken
    // run.
    numberings.back()[150] = kNull;
    numberings.push_back(consecutive(1, kStored));
    numberings.back().push_back(7); // a later duplicate after a consecutive run
    numberings.push_back(consecutive(1, kStored));
    std::reverse(numberings.back().begin(), numberings.back().end());
    numberings.push_back(consecutive(1, kStored));
    // One id far from the others stretches the range to two billion for 301 shapes, and it comes
    // first, ahead of the run from 1 to 300.
    numberings.back().insert(numberings.back().begin(), 2'000'000'000); // sparse: hashed

    for (const std::vector<int>& ids : numberings) {
        SCOPED_TRACE(testing::Message() << "first id " << ids.front() << ", " << ids.size() << " shapes");
        Shapes given;
        QList<GisShape*> list;
        std::map<int, GisShape*> byId;
        for (int id : ids) {
            if (id == kNull) {
                list.append(nullptr);
                continue;
            }
            // All given shapes have the same small box, unlike the stored ones. If load used their
            // own extents, the second query below, which starts at 100, would find nothing.
            GisShape* shape = given.add(GisExtent(0, 0, 1, 1), id);
            list.append(shape);
            // Assigning overwrites, so the last shape with an id wins, as it must in load.
            byId[id] = shape;
        }
        // The same tree is saved again, with the count set to the length of this list including
        // nulls, since load compares the two.
        original.save(path(), header(int(list.size())), {});
        RTreeSpatialIndex loaded(16, RTreeBuildStrategy::Hilbert);
        ASSERT_TRUE(loaded.load(path(), header(-1), list, {}));

        for (const GisExtent& query : { kEverything, GisExtent(100, 100, 400, 700) }) {
            std::vector<GisShape*> expected;
            // Walking the original's results keeps their order; ids without a given shape are
            // dropped without leaving a gap.
            for (GisShape* match : original.search(query)) {
                const auto found = byId.find(match->id());
                if (found != byId.end())
                    expected.push_back(found->second);
            }
            EXPECT_EQ(asVector(loaded.search(query)), expected);
        }
    }
}

TEST_F(RTreeIndexFileTest, StoredExtentsAreOrderedOnReading)
{
    BoxShape shape(GisExtent(0, 0, 1, 1));
    shape.setId(1);
    Bytes b;
    b.header(header(1));
    // The root is written with its corners swapped, x from 10 to 0 and y from 20 to 0, followed by
    // the leaf flag and a count of one. The item below is swapped too: x from 8 to 2 and y from 4
    // to 1.
    b.f64(10).f64(20).f64(0).f64(0).u8(1).i32(1);
    b.i32(1).f64(8).f64(4).f64(2).f64(1);
    writeAll(path(), b.data);

    RTreeSpatialIndex index(4, RTreeBuildStrategy::SortAxis);
    ASSERT_TRUE(index.load(path(), header(1), { &shape }, {}));
    const RTreeNode& root = *RTreeSpatialIndexInspector::root(index);
    EXPECT_TRUE(sameExtent(root.extent(), GisExtent(0, 0, 10, 20)));
    EXPECT_TRUE(sameExtent(root.items()[0].extent(), GisExtent(2, 1, 8, 4)));
    // The separate array of minimum x values has to hold the ordered 2 as well, not the 8 that
    // comes first in the file.
    EXPECT_EQ(root.itemXMin()[0], 2);
    // The point (3, 3) lies within 2 to 8 and 1 to 4, but in neither range as it was written.
    EXPECT_EQ(asVector(index.search(GisExtent(3, 3, 3, 3))), std::vector<GisShape*> { &shape });
}

TEST_F(RTreeIndexFileTest, MappedReaderRefusesToReadPastTheEnd)
{
    // Nine bytes: one full 64-bit value and a single byte left over.
    const unsigned char bytes[] = { 1, 2, 3, 4, 5, 6, 7, 8, 9 };
    RTreeSpatialIndex::MappedReader reader(bytes, sizeof bytes);
    qint64 wide = 0;
    ASSERT_TRUE(reader.readValue(wide));
    // Little-endian, so the first byte, 1, is the lowest.
    EXPECT_EQ(wide, 0x0807060504030201LL);
    qint32 four = 77;
    // Four bytes are asked for and one is left. The target keeps its value and the position does
    // not move, which is why the last byte can still be read below.
    EXPECT_FALSE(reader.readValue(four));
    EXPECT_EQ(four, 77);
    double value = 1.5;
    EXPECT_FALSE(reader.readDouble(value));
    EXPECT_EQ(value, 1.5);
    quint8 last = 0;
    ASSERT_TRUE(reader.readValue(last));
    EXPECT_EQ(last, 9);
    EXPECT_EQ(reader.remaining(), 0);

    // A null pointer counts as no data whatever the length says, and a negative length counts as
    // zero.
    RTreeSpatialIndex::MappedReader nothing(nullptr, 100);
    EXPECT_FALSE(nothing.readValue(last));
    RTreeSpatialIndex::MappedReader negative(bytes, -5);
    EXPECT_FALSE(negative.readValue(last));

    // An extent cut short leaves the target alone but consumes what it read.
    Bytes b;
    // Three of the four doubles an extent needs, 24 of 32 bytes.
    b.f64(1).f64(2).f64(3);
    RTreeSpatialIndex::MappedReader partial(
        reinterpret_cast<const unsigned char*>(b.data.constData()), b.data.size());
    GisExtent extent(9, 9, 9, 9);
    EXPECT_FALSE(partial.readExtent(extent));
    EXPECT_TRUE(sameExtent(extent, GisExtent(9, 9, 9, 9)));
    EXPECT_EQ(partial.remaining(), 0);
}

// save writes beside the file and renames: a failure keeps the old file and
// leaves no temporary file behind.
TEST_F(RTreeIndexFileTest, FailedSaveLeavesTheOldFileIntact)
{
    Shapes shapes = randomShapes(6, 50);
    RTreeSpatialIndex index(8, RTreeBuildStrategy::Hilbert);
    index.build(shapes.list);
    index.save(path(), header(50), {});
    const QByteArray old = readAll(path());
    ASSERT_FALSE(old.isEmpty());

    // One more entry, so a completed save would differ from the old content and could not pass for
    // an untouched file.
    index.insert(shapes.list[0]);
    try {
        // The callback writes something and then reports failure, so the save is given up with
        // data already in the new file.
        index.save(path(), header(50), [](QFile& file) {
            file.write("partial");
            return false;
        });
        FAIL() << "expected std::runtime_error";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), kWriteFailed);
    }
    EXPECT_EQ(readAll(path()), old);

    // An exception from the callback reaches the caller with its own type, not turned into the
    // write error, and the old file still has to survive.
    EXPECT_THROW(
        index.save(path(), header(50), [](QFile&) -> bool { throw std::logic_error("caller failed"); }),
        std::logic_error);
    EXPECT_EQ(readAll(path()), old);
    // Hidden files are listed too, so a leftover temporary file with a leading dot would be seen.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { "layer.nqidx" });

    // A successful save replaces the content and keeps the file's permissions.
    ASSERT_TRUE(QFile::setPermissions(
        path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    index.save(path(), header(50), {});
    // The entry inserted earlier is now in the file, so its content has to differ.
    EXPECT_NE(readAll(path()), old);
    // Looks at two bits only: reading by the group must be kept, and reading by others must not be
    // added.
    EXPECT_EQ(QFile::permissions(path()) & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
        QFileDevice::ReadGroup);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { "layer.nqidx" });
}

TEST_F(RTreeIndexFileTest, SaveThatCannotCreateItsFileThrowsTheOpenText)
{
    Shapes shapes = randomShapes(7, 5);
    RTreeSpatialIndex index(8, RTreeBuildStrategy::Hilbert);
    index.build(shapes.list);
    // The first target lies in a folder that does not exist, the second is a folder itself; both
    // must give the same message.
    for (const QString& target : { dir.filePath("missing/folder/layer.nqidx"), dir.path() }) {
        try {
            index.save(target, header(5), {});
            FAIL() << "expected std::runtime_error for " << target.toStdString();
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), kOpenFailed);
        }
    }
}

// Another viewer over the same data may have the old file mapped while this
// one saves: truncating the file in place would make that reader fault.
TEST_F(RTreeIndexFileTest, SaveDoesNotDisturbAReaderOfTheOldFile)
{
    Shapes shapes = randomShapes(8, 400);
    RTreeSpatialIndex index(8, RTreeBuildStrategy::SortAxis);
    index.build(shapes.list);
    index.save(path(), header(400), {});
    const QByteArray old = readAll(path());

    QFile mapped(path());
    ASSERT_TRUE(mapped.open(QIODevice::ReadOnly));
    // The mapping stays open during the save below and stands in for the other viewer.
    const uchar* view = mapped.map(0, mapped.size());
    ASSERT_NE(view, nullptr);

    RTreeSpatialIndex small(8, RTreeBuildStrategy::SortAxis);
    small.build(shapes.list.mid(0, 3));
    // Three shapes in place of 400 make the new file much shorter, so cutting the old one in place
    // would take away the bytes behind most of the mapping.
    small.save(path(), header(3), {});
    EXPECT_LT(QFile(path()).size(), old.size());
    // The view must still show the full old content although the path now leads to the new file.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(view), old.size()), old);
    // unmap takes a non-const pointer, so the const added for reading is cast away.
    mapped.unmap(const_cast<uchar*>(view));

    RTreeSpatialIndex loaded(8, RTreeBuildStrategy::SortAxis);
    // A new load by path gets the new file, with its count of 3.
    EXPECT_TRUE(loaded.load(path(), header(3), shapes.list.mid(0, 3), {}));
}

} // namespace
