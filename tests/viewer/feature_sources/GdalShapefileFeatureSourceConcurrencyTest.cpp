// A feature source read by many threads at once, as render workers, per-tile
// threads, hit tests and the GUI thread read it: the answers of a serial
// read, one decode per record while the cache keeps it, datasets never
// shared, and no dataset left open by threads that have ended. Built once
// under ThreadSanitizer (QUILLMERE_TSAN) as well.

#include "support/GeoPackageFids.h"
#include "viewer/feature_sources/FeatureSourceTestSupport.h"
#include "viewer/feature_sources/GdalDatasetPool.h"

#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace Quillmere::Tests;
using Quillmere::Viewer::FeatureSources::GdalDatasetPool;
using Quillmere::Viewer::FeatureSources::GisFeatureRequest;

struct ConcurrencyCase
{
    const char* name;
    const char* driver;
    const char* file;
    // Vertices per polygon: with 150 the records hold more points than the
    // budget of 250000, so the cache evicts while the threads read; with 4
    // it keeps them all.
    int vertices;
    bool evicts;
    // A GeoPackage keyed by large ids: its records are its FIDs' places,
    // found on the first read, which all the threads make at once.
    bool keyedByIds = false;
};

void PrintTo(const ConcurrencyCase& c, std::ostream* os)
{
    *os << c.name;
}

class FeatureSourceConcurrency : public ::testing::TestWithParam<ConcurrencyCase>
{
};

constexpr int kRecords = 2000;
constexpr int kThreads = 8;

// Eight threads read overlapping windows of records, forwards and backwards,
// three times over, the last time partly with collapsing requests: every
// answer is the serial one. With a cache that holds everything each record
// is decoded exactly once, however many threads ask for it at the same
// moment.
TEST_P(FeatureSourceConcurrency, EightThreadsAgreeWithASerialRead)
{
    const ConcurrencyCase& c = GetParam();
    QTemporaryDir folder;
    const QString path = folder.filePath(c.file);
    writePolygons(c.driver, path, kRecords, c.vertices, 5);
    if (c.keyedByIds)
        ASSERT_TRUE(runGeoPackageSql(
            path, { "UPDATE polygons SET fid = -fid", "UPDATE polygons SET fid = 5000000000 - 37 * fid" }));

    // The serial answers, from a source of its own.
    std::vector<GisFeatureGeometry> serial(kRecords);
    auto reference = makeSource(path);
    ASSERT_TRUE(reference->open());
    const int firstFid = reference->readGeometry(0, serial[0]) ? 0 : 1;
    for (int i = 0; i < kRecords; ++i)
        ASSERT_TRUE(reference->readGeometry(firstFid + i, serial[i])) << i;
    qint64 allPoints = 0;
    for (const GisFeatureGeometry& geometry : serial)
        allPoints += geometry.points.size();
    ASSERT_EQ(allPoints > 250000, c.evicts);

    auto source = makeSource(path);
    ASSERT_TRUE(source->open());
    GisFeatureRequest collapsing;
    collapsing.mode = 1;
    collapsing.unitsPerPixel = 100.0;
    std::atomic<int> mismatches { 0 };
    std::atomic<int> reads { 0 };
    // Each pass starts together; the first two have read every record
    // exactly before any collapsing request is made.
    std::barrier passes(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const int window = kRecords / 2;
            const int begin = t * (kRecords - window) / (kThreads - 1);
            for (int pass = 0; pass < 3; ++pass) {
                passes.arrive_and_wait();
                for (int k = 0; k < window; ++k) {
                    const int i = (t + pass) % 2 == 0 ? begin + k : begin + window - 1 - k;
                    GisFeatureGeometry out;
                    const bool collapse = pass == 2 && i % 3 == 0;
                    const bool read = collapse ? source->readGeometry(firstFid + i, collapsing, out)
                                               : source->readGeometry(firstFid + i, out);
                    ++reads;
                    if (!read
                        || (collapse ? !(out.simplified && out.points.size() == 1)
                                     : !sameGeometry(out, serial[i])))
                        ++mismatches;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);

    const auto snapshot = source->geometryCacheSnapshot();
    EXPECT_EQ(snapshot.hits + snapshot.decodes, reads.load()) << "every read is a hit or a decode";
    EXPECT_LE(snapshot.totalCost, snapshot.maxCost);
    if (!c.evicts) {
        EXPECT_EQ(snapshot.decodes, kRecords) << "one decode per record";
        EXPECT_EQ(snapshot.inserts, kRecords);
    } else {
        EXPECT_GT(snapshot.decodes, kRecords);
    }
}

INSTANTIATE_TEST_SUITE_P(Datasets, FeatureSourceConcurrency,
    ::testing::Values(ConcurrencyCase { "shapefile_kept", "ESRI Shapefile", "kept.shp", 4, false },
        ConcurrencyCase { "shapefile_evicting", "ESRI Shapefile", "evicting.shp", 150, true },
        ConcurrencyCase { "geopackage_evicting", "GPKG", "evicting.gpkg", 150, true },
        ConcurrencyCase { "geopackage_keyed_by_ids", "GPKG", "keyed.gpkg", 4, false, true }));

int openDescriptors()
{
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

// A thread that reads a few records and ends, on a stack of its own size so
// that the system does not hand every such thread the same id.
class ShortLivedReader : public QThread
{
public:
    ShortLivedReader(const GdalShapefileFeatureSource& source, int first)
        : m_source(source)
        , m_first(first)
    {
    }
    std::atomic<int> read { 0 };

protected:
    void run() override
    {
        // Collapsed polygons are never cached: every read opens a dataset
        // or takes an idle one.
        GisFeatureRequest request;
        request.mode = 1;
        request.unitsPerPixel = 1000.0;
        for (int i = 0; i < 3; ++i) {
            GisFeatureGeometry out;
            if (m_source.readGeometry(m_first + i, request, out))
                ++read;
        }
    }

private:
    const GdalShapefileFeatureSource& m_source;
    int m_first;
};

// Hundreds of short-lived threads, a dozen at a time, read through one
// source: the datasets they opened are closed again, so the number of open
// descriptors stays within the idle datasets the source keeps.
TEST(GdalShapefileFeatureSource, ShortLivedThreadsLeaveNoDatasetOpen)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("parcels.shp");
    writePolygons("ESRI Shapefile", path, 100, 6);
    auto source = makeSource(path);
    ASSERT_TRUE(source->open());
    const int before = openDescriptors();

    constexpr int kWaves = 25;
    constexpr int kPerWave = 12;
    int reads = 0;
    for (int wave = 0; wave < kWaves; ++wave) {
        std::vector<std::unique_ptr<ShortLivedReader>> threads;
        for (int i = 0; i < kPerWave; ++i) {
            threads.push_back(std::make_unique<ShortLivedReader>(*source, (wave * kPerWave + i) % 97));
            threads.back()->setStackSize(static_cast<uint>(256 * 1024 + 4096 * ((wave * kPerWave + i) % 64)));
            threads.back()->start();
        }
        for (auto& thread : threads) {
            thread->wait();
            reads += thread->read;
        }
    }
    EXPECT_EQ(reads, kWaves * kPerWave * 3);
    // A shapefile dataset holds its .shp, .shx and .dbf open.
    const int after = openDescriptors();
    EXPECT_LE(after - before, static_cast<int>(GdalDatasetPool::kMaxIdleDatasets) * 3)
        << before << " descriptors before, " << after << " after " << kWaves * kPerWave << " threads";

    source->close();
    EXPECT_LE(openDescriptors(), before);
}

// Leases held at the same time are different datasets; a thread that gives
// its dataset back finds the same one on its next lease; at most the idle
// limit stays open; a reset closes even what was leased before it.
TEST(GdalDatasetPool, LeasesAreExclusiveAndBounded)
{
    QTemporaryDir folder;
    const QString path = copySample(folder, "vector/nc.shp");
    GdalDatasetPool pool;
    EXPECT_FALSE(pool.acquire()) << "no name yet";
    pool.reset(path);

    constexpr int kHolders = 12;
    std::vector<GDALDataset*> held(kHolders);
    std::barrier together(kHolders);
    std::vector<std::thread> threads;
    for (int t = 0; t < kHolders; ++t) {
        threads.emplace_back([&, t] {
            GdalDatasetPool::Lease lease = pool.acquire();
            held[t] = lease.dataset();
            together.arrive_and_wait();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    const std::set<GDALDataset*> distinct(held.begin(), held.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kHolders));
    EXPECT_EQ(distinct.count(nullptr), 0u);
    EXPECT_EQ(pool.idleCount(), GdalDatasetPool::kMaxIdleDatasets);

    // The same thread gets its own dataset back while it waits idle.
    GDALDataset* mine = nullptr;
    {
        GdalDatasetPool::Lease first = pool.acquire();
        mine = first.dataset();
    }
    {
        GdalDatasetPool::Lease other = pool.acquire();
        GdalDatasetPool::Lease second = pool.acquire();
        EXPECT_TRUE(other.dataset() == mine || second.dataset() == mine);
        EXPECT_EQ(other.dataset(), mine) << "a thread's own idle dataset comes first";
        pool.reset(path);
        EXPECT_EQ(pool.idleCount(), 0u);
    }
    EXPECT_EQ(pool.idleCount(), 0u) << "leases from before a reset are closed on return";
}

// A name that cannot be opened gives an empty lease (no exception, nothing
// kept), and the next lease tries again.
TEST(GdalDatasetPool, FailedOpensAreRetried)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("later.geojson");
    GdalDatasetPool pool;
    pool.reset(path);
    EXPECT_FALSE(pool.acquire());
    writeTextFile(path,
        R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{},)"
        R"("geometry":{"type":"Point","coordinates":[1,2]}}]})");
    GdalDatasetPool::Lease lease = pool.acquire();
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease.dataset()->GetLayerCount(), 1);
}

} // namespace
