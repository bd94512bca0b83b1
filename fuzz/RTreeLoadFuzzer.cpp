// Feeds arbitrary bytes to the R-tree index file reader, as a damaged or
// hostile index file beside a dataset would. The expected header and the
// shapes are fixed; the input is the whole file. Whatever happens, load must
// not crash, allocate out of proportion to the file or recurse through its
// depth; a rejected file must leave the index as it was, and an accepted one
// must answer searches with the given shapes only, ids and shapes agreeing.

#include "core/shapes/GisExtent.h"
#include "core/shapes/GisShape.h"
#include "core/spatial/rtree/RTreeIndexHeader.h"
#include "core/spatial/rtree/RTreeSpatialIndex.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

namespace {

using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShape;
using Quillmere::Core::Spatial::RTree::RTreeBuildStrategy;
using Quillmere::Core::Spatial::RTree::RTreeIndexHeader;
using Quillmere::Core::Spatial::RTree::RTreeSpatialIndex;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

class ExtentShape : public GisShape
{
public:
    ExtentShape(int id, const GisExtent& extent)
        : m_extent(extent)
    {
        setId(id);
    }
    GisExtent extent() const override { return m_extent; }
    bool isEmpty() const override { return m_extent.isEmpty(); }
    bool contains(const Quillmere::Core::Shapes::GisShapePoint&, double) const override { return false; }
    QString toWkt() const override { return QString(); }
    void fromWkt(const QString&) override { }

private:
    GisExtent m_extent;
};

// The seeds in fuzz/corpus/RTreeLoadFuzzer were saved with this header and
// eight shapes with ids 1 to 8.
RTreeIndexHeader expectedHeader()
{
    RTreeIndexHeader header;
    header.setVersion(3);
    header.setFileSize(1000);
    header.setLastWriteTicks(2000);
    header.setShapeCount(-1);
    return header;
}

struct Fixture
{
    QTemporaryDir dir;
    QString path;
    std::vector<std::unique_ptr<ExtentShape>> store;
    QList<GisShape*> shapes;
    QSet<GisShape*> known;
    RTreeSpatialIndex index { 4, RTreeBuildStrategy::Hilbert };
    std::vector<GisShape*> before;

    Fixture()
    {
        path = dir.filePath(QStringLiteral("input.nqidx"));
        for (int i = 0; i < 8; ++i) {
            store.push_back(std::make_unique<ExtentShape>(i + 1, GisExtent(i, i, i + 2, i + 1)));
            shapes.append(store.back().get());
            known.insert(store.back().get());
        }
        index.build(shapes);
        const QList<GisShape*> all = index.search(everything());
        before.assign(all.begin(), all.end());
    }

    static GisExtent everything()
    {
        constexpr double inf = std::numeric_limits<double>::infinity();
        return GisExtent(-inf, -inf, inf, inf);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture fixture;
    {
        QFile file(fixture.path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        if (file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
            return 0;
    }

    RTreeSpatialIndex& index = fixture.index;
    if (!index.load(fixture.path, expectedHeader(), fixture.shapes, {})) {
        const QList<GisShape*> after = index.search(Fixture::everything());
        require(std::vector<GisShape*>(after.begin(), after.end()) == fixture.before);
        return 0;
    }

    require(index.isBuilt());
    for (const GisExtent& query : { Fixture::everything(), GisExtent(0, 0, 3, 3), GisExtent(5, 5, 5, 5) }) {
        const QList<GisShape*> results = index.search(query);
        const QList<int> ids = index.searchShapeIds(query);
        require(ids.size() == results.size());
        for (qsizetype i = 0; i < results.size(); ++i) {
            require(fixture.known.contains(results[i]));
            require(results[i]->id() == ids[i]);
        }
    }
    // Put the reference tree back for the next input.
    index.build(fixture.shapes);
    return 0;
}
