// Spatial indexes side by side on the same precomputed boxes: the R-tree (both
// build strategies) and the quadtree against Boost.Geometry's packed R-tree
// (linear<64>, range constructor) and GEOS's STRtree (node capacity 64), plus
// the R-tree's index file against a rebuild.
//
// Data: 1,000,000 uniform boxes and 1,000,000 clustered boxes over a
// 10,000 x 10,000 extent; windows covering 0.0001%, 0.01%, 1% and 10% of that
// extent, centred on the centres of random boxes. One thread. Before anything
// is timed, every engine must return the same set of items for a few windows
// of each size, or the binary stops.
//
// Queries count as one iteration each, cycling through 1,024 windows; results
// go into a list that is reused, so no engine pays for growing it.

#include "core/shapes/GisExtent.h"
#include "core/shapes/GisShape.h"
#include "core/spatial/quadtree/QuadTreeSpatialIndex.h"
#include "core/spatial/rtree/RTreeSpatialIndex.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <algorithm>
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShape;
using Quillmere::Core::Spatial::QuadTree::QuadTreeSpatialIndex;
using Quillmere::Core::Spatial::RTree::RTreeBuildStrategy;
using Quillmere::Core::Spatial::RTree::RTreeIndexHeader;
using Quillmere::Core::Spatial::RTree::RTreeSpatialIndex;

// Besides sizing both data sets, this is the reference count from which benchTinyQueryBySize
// scales its smaller worlds, and the shape count written into the index file's header.
constexpr int kEntries = 1'000'000;
// Shared by every engine, so that differences come from the structures and not from the node size.
// It is a template argument of BoostTree, so it has to stay a compile-time constant.
constexpr int kNodeCapacity = 64;
constexpr double kWorld = 10'000.0;
constexpr int kWindowCount = 1024;
// Fractions of the world's area, not of its side: makeDataSet takes the square root, which gives
// window sides of 10, 100, 1,000 and about 3,162 units.
constexpr double kWindowFractions[] = { 1e-6, 1e-4, 1e-2, 1e-1 };
// Parallel to kWindowFractions. registerAll counts the fractions and indexes both arrays with the
// same number, so an entry added to one needs its partner here at the same position.
const char* const kWindowNames[] = { "0.0001%", "0.01%", "1%", "10%" };

// A shape that is only an extent, as the feature source fills its indexes.
class BenchBox : public GisShape
{
public:
    BenchBox(int id, const GisExtent& box)
        : m_box(box)
    {
        // The id is the only thing idsOf reads from a hit, so it has to equal the number that the
        // Boost and GEOS entries carry for the same box.
        setId(id);
    }
    GisExtent extent() const override { return m_box; }
    bool isEmpty() const override { return m_box.isEmpty(); }
    bool contains(const Quillmere::Core::Shapes::GisShapePoint&, double) const override { return false; }
    QString toWkt() const override { return QString(); }
    void fromWkt(const QString&) override { }

private:
    GisExtent m_box;
};

using BoostPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using BoostBox = bg::model::box<BoostPoint>;
using BoostValue = std::pair<BoostBox, unsigned>;
using BoostTree = bgi::rtree<BoostValue, bgi::linear<kNodeCapacity>>;

GEOSContextHandle_t geosContext()
{
    // Created on the first call and kept for the whole run. The handle is a plain pointer without
    // a destructor, so it is still usable when the static data sets and trees are destroyed at
    // exit and call GEOS from their own destructors.
    static GEOSContextHandle_t context = GEOS_init_r();
    return context;
}

GEOSGeometry* geosRectangle(const GisExtent& e)
{
    // The caller owns the geometry: those stored in a DataSet are released by its destructor,
    // while buildGeos releases its helper window itself.
    return GEOSGeom_createRectangle_r(geosContext(), e.xMin(), e.yMin(), e.xMax(), e.yMax());
}

// One data set with everything each engine needs, built once.
struct DataSet
{
    std::string name;
    std::vector<GisExtent> boxes;
    // Owns the shapes. Each is allocated on its own, so its address stays the same however the
    // vector moves, and the raw pointers in shapes remain valid as long as the DataSet lives.
    std::vector<std::unique_ptr<BenchBox>> shapeStore;
    QList<GisShape*> shapes;
    // Box i is stored with the number i + 1, the same as the id of shape i and the item given to
    // GEOS. The result check rests on this shared numbering.
    std::vector<BoostValue> boostValues;
    // Raw owning pointers. An STRtree does not take over the geometries inserted into it, so they
    // are released here and not with the tree.
    std::vector<GEOSGeometry*> geosBoxes;
    // windows[size][i]
    std::vector<std::vector<GisExtent>> windows;
    // The same windows at the same indexes as in windows, converted beforehand so that a timed
    // GEOS query does not include creating its geometry.
    std::vector<std::vector<GEOSGeometry*>> geosWindows;

    // The raw GEOS pointers need explicit release, whereas the shapes go with shapeStore.
    // Declaring this destructor also suppresses the implicit move, and the unique_ptr members rule
    // out copies, so a DataSet is handed around by pointer or reference.
    ~DataSet()
    {
        for (GEOSGeometry* geometry : geosBoxes)
            GEOSGeom_destroy_r(geosContext(), geometry);
        for (const std::vector<GEOSGeometry*>& list : geosWindows) {
            for (GEOSGeometry* geometry : list)
                GEOSGeom_destroy_r(geosContext(), geometry);
        }
    }
};

GisExtent clampedBox(double cx, double cy, double w, double h)
{
    // Only the centre is clamped, so a box may reach past the world by half its size: a centre at
    // 10,000 with a width of 10 ends at 10,005. Centres drawn outside are moved to the border and
    // not drawn again.
    const double x = std::clamp(cx, 0.0, kWorld);
    const double y = std::clamp(cy, 0.0, kWorld);
    return GisExtent(x - w / 2, y - h / 2, x + w / 2, y + h / 2);
}

std::vector<GisExtent> uniformBoxes(int count)
{
    // The fixed seed gives the same boxes on every run of one build. Another compiler or standard
    // library may give others, since neither the distributions' algorithms nor the evaluation
    // order of the four arguments below is prescribed.
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> position(0, kWorld);
    std::uniform_real_distribution<double> size(0, 10);
    std::vector<GisExtent> boxes;
    boxes.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        boxes.push_back(clampedBox(position(random), position(random), size(random), size(random)));
    return boxes;
}

// 60 Gaussian clusters of very different spread (10 to 600 units) and weight,
// small boxes: dense towns in an empty country.
std::vector<GisExtent> clusteredBoxes(int count)
{
    std::mt19937_64 random(4242);
    std::uniform_real_distribution<double> position(0, kWorld);
    std::uniform_real_distribution<double> unit(0, 1);
    struct Cluster
    {
        double x, y, sigma, weight;
    };
    std::vector<Cluster> clusters;
    double totalWeight = 0;
    for (int i = 0; i < 60; ++i) {
        // The exponent is uniform, so the spread is even on a logarithmic scale: a draw of 0 gives
        // 10, 0.5 about 77 and 1 would give 600. The squared weight favours light clusters, and
        // the added 0.01 keeps every weight above zero.
        const Cluster c { position(random), position(random), 10 * std::pow(60.0, unit(random)),
            std::pow(unit(random), 2) + 0.01 };
        totalWeight += c.weight;
        clusters.push_back(c);
    }
    // Running sums of the normalised weights, rising to about 1. Each cluster owns the stretch
    // between its predecessor's sum and its own, as long as its share of the total weight.
    std::vector<double> cumulative;
    double running = 0;
    for (const Cluster& c : clusters)
        cumulative.push_back(running += c.weight / totalWeight);
    std::normal_distribution<double> normal(0, 1);
    std::uniform_real_distribution<double> size(0, 2);
    std::vector<GisExtent> boxes;
    boxes.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const double pick = unit(random);
        // Finds the first sum that is not below the pick. With sums 0.2, 0.7 and 1.0, a pick of
        // 0.5 gives index 1, which therefore comes up for half of all picks.
        const size_t k
            = size_t(std::lower_bound(cumulative.begin(), cumulative.end(), pick) - cumulative.begin());
        // Rounding can leave the last sum slightly below 1. A pick above it would give an index
        // one past the end, which the minimum turns into the last cluster.
        const Cluster& c = clusters[std::min(k, clusters.size() - 1)];
        // Wide clusters near the edge throw some centres out of the world. clampedBox puts these
        // on the border, which makes the border denser than the bell curve alone would.
        boxes.push_back(clampedBox(
            c.x + c.sigma * normal(random), c.y + c.sigma * normal(random), size(random), size(random)));
    }
    return boxes;
}

// Turns one list of boxes into the input form of every engine and prepares the query windows. The
// list must not be empty: with a count of zero, the upper bound of the window picker would wrap
// around to the largest size_t.
std::unique_ptr<DataSet> makeDataSet(const std::string& name, std::vector<GisExtent> boxes)
{
    auto data = std::make_unique<DataSet>();
    data->name = name;
    // The parameter is moved from here, so everything below reads data->boxes.
    data->boxes = std::move(boxes);
    const int count = int(data->boxes.size());
    data->shapeStore.reserve(size_t(count));
    data->shapes.reserve(count);
    data->boostValues.reserve(size_t(count));
    data->geosBoxes.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const GisExtent& e = data->boxes[size_t(i)];
        // Numbering starts at 1, so no GEOS item, which is this number cast to a pointer, is a
        // null pointer.
        data->shapeStore.push_back(std::make_unique<BenchBox>(i + 1, e));
        data->shapes.append(data->shapeStore.back().get());
        data->boostValues.emplace_back(
            BoostBox(BoostPoint(e.xMin(), e.yMin()), BoostPoint(e.xMax(), e.yMax())), unsigned(i + 1));
        data->geosBoxes.push_back(geosRectangle(e));
    }
    // One generator runs on through all sizes, so each window size gets its own series of centres,
    // the same on every run.
    std::mt19937_64 random(7);
    std::uniform_int_distribution<size_t> pick(0, size_t(count) - 1);
    for (double fraction : kWindowFractions) {
        // The fraction is one of area, so the side grows with its root: 0.01 of the world gives
        // 10,000 * 0.1 = 1,000 units.
        const double side = kWorld * std::sqrt(fraction);
        std::vector<GisExtent> windows;
        std::vector<GEOSGeometry*> geosWindows;
        for (int i = 0; i < kWindowCount; ++i) {
            // Picking boxes and not positions makes the windows follow the density of the data: in
            // the clustered set most of them land in the heavy clusters. Each window also holds
            // the centre of a box, so it has at least one hit.
            const GisExtent& around = data->boxes[pick(random)];
            const double cx = (around.xMin() + around.xMax()) / 2;
            const double cy = (around.yMin() + around.yMax()) / 2;
            windows.emplace_back(cx - side / 2, cy - side / 2, cx + side / 2, cy + side / 2);
            geosWindows.push_back(geosRectangle(windows.back()));
        }
        data->windows.push_back(std::move(windows));
        data->geosWindows.push_back(std::move(geosWindows));
    }
    return data;
}

// Zero selects the uniform set and any other number the clustered one. Each is built on first use
// and kept until exit, so callers may hold the reference and pay for the building once.
DataSet& dataSet(int which)
{
    static std::unique_ptr<DataSet> uniform;
    static std::unique_ptr<DataSet> clustered;
    if (which == 0) {
        if (!uniform)
            uniform = makeDataSet("uniform", uniformBoxes(kEntries));
        return *uniform;
    }
    if (!clustered)
        clustered = makeDataSet("clustered", clusteredBoxes(kEntries));
    return *clustered;
}

// ---- engines

enum class Engine
{
    RTreeSortAxis,
    RTreeHilbert,
    QuadTree,
    Boost,
    Geos
};
// These strings end the names of the build, query, save and load benchmarks, so a change here also
// changes what a benchmark filter has to match.
const char* engineName(Engine engine)
{
    switch (engine) {
    case Engine::RTreeSortAxis:
        return "RTreeSortAxis";
    case Engine::RTreeHilbert:
        return "RTreeHilbert";
    case Engine::QuadTree:
        return "QuadTree";
    case Engine::Boost:
        return "BoostPackedLinear64";
    case Engine::Geos:
        return "GeosSTRtree64";
    }
    return "?";
}

struct GeosTree
{
    // Owned by this struct. Destroying the tree frees its nodes only: the geometries belong to the
    // DataSet, and the items are numbers and not memory.
    GEOSSTRtree* tree = nullptr;
    ~GeosTree()
    {
        if (tree)
            GEOSSTRtree_destroy_r(geosContext(), tree);
    }
};

void countGeosItem(void* item, void* userdata)
{
    auto* out = static_cast<std::vector<unsigned>*>(userdata);
    // The item is the box number that buildGeos cast to a pointer, so it is converted back and
    // never dereferenced. The tree compares envelopes only, which for these axis-parallel
    // rectangles is the same test as the other engines make.
    out->push_back(unsigned(reinterpret_cast<std::uintptr_t>(item)));
}

// GEOS builds its tree on the first query; an empty window far away forces it.
std::unique_ptr<GeosTree> buildGeos(const DataSet& data)
{
    auto tree = std::make_unique<GeosTree>();
    tree->tree = GEOSSTRtree_create_r(geosContext(), kNodeCapacity);
    // All inserts have to come before the query below, because an STRtree accepts no more items
    // once it has been built.
    for (size_t i = 0; i < data.geosBoxes.size(); ++i)
        GEOSSTRtree_insert_r(
            geosContext(), tree->tree, data.geosBoxes[i], reinterpret_cast<void*>(std::uintptr_t(i + 1)));
    // Spans -30,000 to -20,000 on both axes, while the boxes reach only a few units below zero, so
    // nothing is found and sink stays empty. Without this query, the first timed one would carry
    // the cost of the build.
    GEOSGeometry* nowhere = geosRectangle(GisExtent(-3 * kWorld, -3 * kWorld, -2 * kWorld, -2 * kWorld));
    std::vector<unsigned> sink;
    GEOSSTRtree_query_r(geosContext(), tree->tree, nowhere, countGeosItem, &sink);
    GEOSGeom_destroy_r(geosContext(), nowhere);
    return tree;
}

std::unique_ptr<RTreeSpatialIndex> buildRTree(const DataSet& data, RTreeBuildStrategy strategy)
{
    auto index = std::make_unique<RTreeSpatialIndex>(kNodeCapacity, strategy);
    index->build(data.shapes);
    return index;
}

// Built indexes, kept for the query benchmarks.
struct Built
{
    // Filled first and also the mark by which built() sees that the whole set exists.
    std::unique_ptr<RTreeSpatialIndex> sortAxis;
    std::unique_ptr<RTreeSpatialIndex> hilbert;
    std::unique_ptr<QuadTreeSpatialIndex> quadTree;
    std::unique_ptr<BoostTree> boost;
    std::unique_ptr<GeosTree> geos;
};

Built& built(int which)
{
    // A map keeps its elements in place when others are added, so a reference to the first set's
    // indexes survives the building of the second.
    static std::map<int, Built> all;
    Built& b = all[which];
    if (!b.sortAxis) {
        DataSet& data = dataSet(which);
        b.sortAxis = buildRTree(data, RTreeBuildStrategy::SortAxis);
        b.hilbert = buildRTree(data, RTreeBuildStrategy::Hilbert);
        // The same arguments as in benchBuild, so that the build and query benchmarks measure the
        // same quadtree. Change both together.
        b.quadTree = std::make_unique<QuadTreeSpatialIndex>(kNodeCapacity, 16);
        b.quadTree->build(data.shapes);
        b.boost = std::make_unique<BoostTree>(data.boostValues.begin(), data.boostValues.end());
        b.geos = buildGeos(data);
    }
    return b;
}

std::vector<unsigned> idsOf(const QList<GisShape*>& shapes)
{
    std::vector<unsigned> ids;
    for (GisShape* shape : shapes)
        ids.push_back(unsigned(shape->id()));
    // Engines report hits in different orders, so the lists are compared sorted. Duplicates are
    // kept, so an engine that returns an item twice fails the comparison too.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Every engine must return the same set for a few windows of every size.
void checkSameResults(int which)
{
    // Fetching the indexes here builds all five for the set, so the query, save and load
    // benchmarks later find them ready.
    DataSet& data = dataSet(which);
    Built& b = built(which);
    for (size_t size = 0; size < data.windows.size(); ++size) {
        for (int w = 0; w < 4; ++w) {
            const GisExtent& window = data.windows[size][size_t(w)];
            // The sort-axis R-tree serves as the reference for the other four. A mismatch shows
            // that two engines disagree, not which of them is wrong.
            const std::vector<unsigned> expected = idsOf(b.sortAxis->search(window));
            std::vector<unsigned> boost;
            for (auto it = b.boost->qbegin(bgi::intersects(BoostBox(
                     BoostPoint(window.xMin(), window.yMin()), BoostPoint(window.xMax(), window.yMax()))));
                 it != b.boost->qend(); ++it)
                boost.push_back(it->second);
            std::sort(boost.begin(), boost.end());
            std::vector<unsigned> geos;
            GEOSSTRtree_query_r(
                geosContext(), b.geos->tree, data.geosWindows[size][size_t(w)], countGeosItem, &geos);
            std::sort(geos.begin(), geos.end());
            const std::vector<unsigned> results[]
                = { idsOf(b.hilbert->search(window)), idsOf(b.quadTree->search(window)), boost, geos };
            const char* names[] = { "RTreeHilbert", "QuadTree", "Boost", "GEOS" };
            for (int e = 0; e < 4; ++e) {
                if (results[e] != expected) {
                    std::fprintf(stderr,
                        "%s: %s differs from RTreeSortAxis for window %s (%zu vs %zu items)\n",
                        data.name.c_str(), names[e], window.toString().toUtf8().constData(),
                        results[e].size(), expected.size());
                    // Leaves before main has registered any benchmark, so no timings are printed
                    // for engines that disagree.
                    std::exit(1);
                }
            }
        }
    }
}

// ---- benchmarks

void benchBuild(benchmark::State& state, int which, Engine engine)
{
    DataSet& data = dataSet(which);
    for (auto _ : state) {
        switch (engine) {
        case Engine::RTreeSortAxis:
        case Engine::RTreeHilbert: {
            auto index = buildRTree(data,
                engine == Engine::RTreeHilbert ? RTreeBuildStrategy::Hilbert : RTreeBuildStrategy::SortAxis);
            // Makes the pointer count as used, so the compiler cannot drop the build as work
            // without effect.
            benchmark::DoNotOptimize(index.get());
            // The tree is freed while the clock is stopped, because tearing down a million entries
            // would otherwise count as build time. The other engines below do the same.
            state.PauseTiming();
            index.reset();
            state.ResumeTiming();
            break;
        }
        case Engine::QuadTree: {
            auto index = std::make_unique<QuadTreeSpatialIndex>(kNodeCapacity, 16);
            index->build(data.shapes);
            benchmark::DoNotOptimize(index.get());
            state.PauseTiming();
            index.reset();
            state.ResumeTiming();
            break;
        }
        case Engine::Boost: {
            auto tree = std::make_unique<BoostTree>(data.boostValues.begin(), data.boostValues.end());
            benchmark::DoNotOptimize(tree.get());
            state.PauseTiming();
            tree.reset();
            state.ResumeTiming();
            break;
        }
        case Engine::Geos: {
            // Includes the inserts and the forced first query, and so the actual construction of
            // the tree.
            auto tree = buildGeos(data);
            benchmark::DoNotOptimize(tree.get());
            state.PauseTiming();
            tree.reset();
            state.ResumeTiming();
            break;
        }
        }
    }
}

void benchQuery(benchmark::State& state, int which, Engine engine, size_t windowSize)
{
    DataSet& data = dataSet(which);
    Built& b = built(which);
    const std::vector<GisExtent>& windows = data.windows[windowSize];
    const std::vector<GEOSGeometry*>& geosWindows = data.geosWindows[windowSize];
    size_t next = 0;
    qint64 hits = 0;
    QList<GisShape*> results;
    std::vector<BoostValue> boostResults;
    std::vector<unsigned> geosResults;
    for (auto _ : state) {
        // Wraps around after the last window: iteration 1,025 uses window 0 again.
        const size_t w = next++ % windows.size();
        const GisExtent& window = windows[w];
        switch (engine) {
        case Engine::RTreeSortAxis:
        case Engine::RTreeHilbert:
            results.clear();
            hits += (engine == Engine::RTreeHilbert ? b.hilbert : b.sortAxis)->search(window, results);
            break;
        case Engine::QuadTree:
            results.clear();
            hits += b.quadTree->search(window, results);
            break;
        case Engine::Boost:
            boostResults.clear();
            b.boost->query(bgi::intersects(BoostBox(BoostPoint(window.xMin(), window.yMin()),
                               BoostPoint(window.xMax(), window.yMax()))),
                std::back_inserter(boostResults));
            hits += qint64(boostResults.size());
            break;
        case Engine::Geos:
            geosResults.clear();
            // Uses the same index w as the other engines, so GEOS gets the very same rectangle in
            // its own form.
            GEOSSTRtree_query_r(geosContext(), b.geos->tree, geosWindows[w], countGeosItem, &geosResults);
            hits += qint64(geosResults.size());
            break;
        }
        // Makes the compiler assume that memory is read here, so it cannot leave out filling the
        // result lists.
        benchmark::ClobberMemory();
    }
    // Average hits per query. Engines run different numbers of iterations, and a last incomplete
    // round through the windows weighs some of them more, so the averages may differ slightly
    // although the results agree.
    state.counters["hits"] = benchmark::Counter(double(hits) / double(state.iterations()));
}

// The index file against a rebuild of the same tree.
RTreeIndexHeader benchHeader()
{
    // Fixed values, so that the header benchSave and benchLoad write and the one benchLoad expects
    // come from the same source.
    RTreeIndexHeader header;
    header.setVersion(3);
    header.setFileSize(123456789);
    header.setLastWriteTicks(1700000000000);
    header.setShapeCount(kEntries);
    return header;
}

QString indexPath(int which, RTreeBuildStrategy strategy)
{
    // The directory lasts for the whole run and is removed at exit. Data set and strategy are both
    // part of the file name, so the four combinations do not overwrite each other.
    static QTemporaryDir dir;
    return dir.filePath(QStringLiteral("bench-%1-%2.nqidx").arg(which).arg(int(strategy)));
}

void benchSave(benchmark::State& state, int which, RTreeBuildStrategy strategy)
{
    Built& b = built(which);
    const RTreeSpatialIndex& index = strategy == RTreeBuildStrategy::Hilbert ? *b.hilbert : *b.sortAxis;
    const QString path = indexPath(which, strategy);
    for (auto _ : state)
        index.save(path, benchHeader(), {});
    // Read after the loop, when the file is there, and given in units of 1,000,000 bytes.
    state.counters["MB"] = double(QFile(path).size()) / 1e6;
}

void benchLoad(benchmark::State& state, int which, RTreeBuildStrategy strategy)
{
    DataSet& data = dataSet(which);
    Built& b = built(which);
    // The file is written by this benchmark itself before the clock starts, so loading also works
    // when a filter leaves out the save benchmarks.
    const QString path = indexPath(which, strategy);
    (strategy == RTreeBuildStrategy::Hilbert ? *b.hilbert : *b.sortAxis).save(path, benchHeader(), {});
    RTreeIndexHeader expected = benchHeader();
    // The only difference from the header just written: -1 in place of 1,000,000, with version,
    // file size and ticks equal.
    expected.setShapeCount(-1);
    for (auto _ : state) {
        RTreeSpatialIndex index(kNodeCapacity, strategy);
        if (!index.load(path, expected, data.shapes, {})) {
            // SkipWithError only records the error and does not leave the function, so the loop
            // has to be left explicitly.
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(&index);
        state.PauseTiming();
        // The destruction of the tree is not part of loading.
        index.clear();
        // The index object itself goes out of scope after the clock has resumed, but clear() has
        // run by then.
        state.ResumeTiming();
    }
}

// Where the time of a tiny query goes: the built tree's root is scanned from
// end to end, so its cost grows with the number of leaves (entries / 64) while
// the hits stay the same.
void benchTinyQueryBySize(benchmark::State& state, bool peer)
{
    const int count = int(state.range(0));
    struct Sized
    {
        std::unique_ptr<DataSet> data;
        std::unique_ptr<RTreeSpatialIndex> hilbert;
        std::unique_ptr<BoostTree> boost;
    };
    // Shared by the R-tree and Boost runs, and by the repeated calls with which the library finds
    // its iteration count, so each size is built once.
    static std::map<int, Sized> cache;
    Sized& s = cache[count];
    if (!s.data) {
        std::vector<GisExtent> boxes = uniformBoxes(count);
        // Keep the density of the big set: shrink the world with the count.
        const double scale = std::sqrt(double(count) / kEntries);
        // Only the lower corner is scaled. Width and height stay as they were, so a window of
        // fixed size meets about as many boxes at every count.
        for (GisExtent& e : boxes)
            e = GisExtent(e.xMin() * scale, e.yMin() * scale, e.xMin() * scale + e.width(),
                e.yMin() * scale + e.height());
        s.data = makeDataSet("uniform-" + std::to_string(count), std::move(boxes));
        s.hilbert = buildRTree(*s.data, RTreeBuildStrategy::Hilbert);
        s.boost = std::make_unique<BoostTree>(s.data->boostValues.begin(), s.data->boostValues.end());
    }
    // Windows of the same absolute size (10 x 10) as the 0.0001% windows of
    // the full set.
    std::vector<GisExtent> windows;
    // Seeded anew on each call, so both engines get the same windows for a given count.
    std::mt19937_64 random(11);
    std::uniform_int_distribution<size_t> pick(0, s.data->boxes.size() - 1);
    for (int i = 0; i < kWindowCount; ++i) {
        const GisExtent& around = s.data->boxes[pick(random)];
        const double cx = (around.xMin() + around.xMax()) / 2;
        const double cy = (around.yMin() + around.yMax()) / 2;
        windows.emplace_back(cx - 5, cy - 5, cx + 5, cy + 5);
    }
    QList<GisShape*> results;
    std::vector<BoostValue> boostResults;
    size_t next = 0;
    for (auto _ : state) {
        const GisExtent& window = windows[next++ % windows.size()];
        if (peer) {
            boostResults.clear();
            s.boost->query(bgi::intersects(BoostBox(BoostPoint(window.xMin(), window.yMin()),
                               BoostPoint(window.xMax(), window.yMax()))),
                std::back_inserter(boostResults));
        } else {
            results.clear();
            s.hilbert->search(window, results);
        }
        benchmark::ClobberMemory();
    }
}

void registerAll()
{
    const Engine engines[]
        = { Engine::RTreeSortAxis, Engine::RTreeHilbert, Engine::QuadTree, Engine::Boost, Engine::Geos };
    // The position is the number passed to dataSet(), so the order has to match its choice: 0
    // uniform, 1 clustered.
    const char* sets[] = { "uniform", "clustered" };
    for (int which = 0; which < 2; ++which) {
        for (Engine engine : engines) {
            // A fixed number of iterations keeps the library from repeating these long builds to
            // find a count of its own.
            benchmark::RegisterBenchmark(
                (std::string("Build/") + sets[which] + "/" + engineName(engine)).c_str(), benchBuild, which,
                engine)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(3);
        }
        for (size_t size = 0; size < std::size(kWindowFractions); ++size) {
            for (Engine engine : engines) {
                benchmark::RegisterBenchmark((std::string("Query/") + sets[which] + "/" + kWindowNames[size]
                                                 + "/" + engineName(engine))
                                                 .c_str(),
                    benchQuery, which, engine, size)
                    ->Unit(benchmark::kMicrosecond)
                    ->MinTime(0.3);
            }
        }
        for (RTreeBuildStrategy strategy : { RTreeBuildStrategy::SortAxis, RTreeBuildStrategy::Hilbert }) {
            const std::string suffix = std::string(sets[which]) + "/"
                + engineName(
                    strategy == RTreeBuildStrategy::Hilbert ? Engine::RTreeHilbert : Engine::RTreeSortAxis);
            benchmark::RegisterBenchmark(("Save/" + suffix).c_str(), benchSave, which, strategy)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(3);
            benchmark::RegisterBenchmark(("Load/" + suffix).c_str(), benchLoad, which, strategy)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(5);
        }
    }
    // The flag chooses both the name and the engine: false runs the Hilbert R-tree, true the Boost
    // tree. With three counts each, this adds six benchmarks.
    for (bool peer : { false, true }) {
        benchmark::RegisterBenchmark(
            peer ? "TinyQueryBySize/BoostPackedLinear64" : "TinyQueryBySize/RTreeHilbert",
            benchTinyQueryBySize, peer)
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(0.2)
            ->Arg(10'000)
            ->Arg(100'000)
            ->Arg(1'000'000);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Comes first because it takes the library's own options, such as the filter, out of the
    // argument list.
    benchmark::Initialize(&argc, argv);
    // Goes to stderr, so it does not mix with results written to stdout.
    std::fprintf(stderr, "Preparing data sets and checking that all engines agree...\n");
    // Both checks run whatever the filter selects, so every start builds both data sets and all
    // their indexes before the first measurement.
    checkSameResults(0);
    checkSameResults(1);
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
