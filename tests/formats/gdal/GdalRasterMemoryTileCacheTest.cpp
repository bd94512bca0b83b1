/*
 * Checks the raster provider's in-memory cache of read windows through its public calls and its
 * counters. One test runs a script of reads, probes and setting changes on a single provider and
 * compares the counters after each step, so every row depends on those before it. Another stores
 * one window and probes it with variants of the request to find which ones share a key. The last
 * uses a small GDAL driver whose reads block on a shared gate, holding one thread inside a read
 * while a second probes the cache.
 */
#include "RasterTestSupport.h"
#include "formats/gdal/GdalRasterProvider.h"

#include <QTemporaryDir>
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <variant>

namespace {

using Quillmere::Formats::Common::Gdal::GdalRasterMemoryTileCacheStats;
using Quillmere::Formats::Common::Gdal::GdalRasterProvider;
using Quillmere::Formats::Common::Gdal::GdalRasterTileKey;
using Quillmere::Formats::Common::Gdal::GdalRasterWindowRequest;
using namespace Quillmere::Tests::Raster;

// Builds a square window at the top edge. The cost of a cached image is its output size, so
// square(0, 128, 128) costs 128 x 128 = 16384 pixels.
GdalRasterWindowRequest square(int x, int size, int outSize)
{
    GdalRasterWindowRequest request;
    request.xOff = x;
    request.xSize = size;
    request.ySize = size;
    request.outWidth = outSize;
    request.outHeight = outSize;
    return request;
}

// Steps of a cache script and the counters after each.
struct Read
{
    // Read and Probe hold the same data but are separate types, because the type alone selects the
    // call that the script makes.
    GdalRasterWindowRequest request;
};
// Looks in the cache only. A miss is counted but nothing is stored, so a probe never changes the
// number of items.
struct Probe
{
    GdalRasterWindowRequest request;
};
struct Enable
{
    bool on;
};
struct Budget
{
    // Upper bound for all cached images together.
    int pixels;
};
struct ItemLimit
{
    // Upper bound for a single image; a larger one is still read and returned, but not stored.
    int pixels;
};
struct Clear
{
};
using Step = std::variant<Read, Probe, Enable, Budget, ItemLimit, Clear>;

// The first two values describe the cache at that moment. The others are running totals that no
// step resets, not even clearing.
struct Expect
{
    int itemCount;
    int costPixels;
    qint64 hits;
    qint64 misses;
    qint64 inserts;
    qint64 rejected;
    qint64 evictions;
    // Left out in the rows where the cache did not supply the image, including the steps that read
    // nothing.
    bool served = false;
};

struct ScriptRow
{
    const char* what;
    Step step;
    Expect after;
};

TEST(GdalRasterMemoryTileCache, CountersFollowAScript)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cache.tif"));
    // The raster has to cover every window used below, which reach x = 384 and y = 256.
    RasterSpec spec = sized(600, 300, 3);
    ASSERT_TRUE(writeRaster(path, spec));

    const auto a = square(0, 256, 256); // 65536 pixels
    const auto wide = [] {
        GdalRasterWindowRequest r = square(0, 256, 256);
        // One column more than the 256 x 256 window, just enough to exceed an item limit of 65536.
        r.outWidth = 257; // 65792 pixels
        return r;
    }();
    const auto s1 = square(0, 128, 128); // 16384 pixels each
    const auto s2 = square(128, 128, 128);
    const auto s3 = square(256, 128, 128);

    // Three images of 16384 make 49152, over the budget of 40000, so one has to go and 32768
    // remain. Reading s1 again had left s2 the oldest, so s2 is dropped. The probe of s1 then
    // refreshes it, and storing s2 once more pushes out s3. A changed item limit, a lower budget
    // and switching off count as evictions; clearing does not. A new row in the middle shifts the
    // totals of all rows after it.
    const ScriptRow script[] = {
        { "first read misses and stores", Read { a }, { 1, 65536, 0, 1, 1, 0, 0 } },
        { "second read hits", Read { a }, { 1, 65536, 1, 1, 1, 0, 0, true } },
        { "probe hits", Probe { a }, { 1, 65536, 2, 1, 1, 0, 0, true } },
        { "probe of another window misses", Probe { s1 }, { 1, 65536, 2, 2, 1, 0, 0 } },
        { "a new item limit empties the cache", ItemLimit { 65536 }, { 0, 0, 2, 2, 1, 0, 1 } },
        { "a 256 x 256 image fits the limit", Read { a }, { 1, 65536, 2, 3, 2, 0, 1 } },
        { "the same limit keeps the cache", ItemLimit { 65536 }, { 1, 65536, 2, 3, 2, 0, 1 } },
        { "a 257 x 256 image is rejected", Read { wide }, { 1, 65536, 2, 4, 2, 1, 1 } },
        { "switching off evicts what is cached", Enable { false }, { 0, 0, 2, 4, 2, 1, 2 } },
        { "switching off again does nothing", Enable { false }, { 0, 0, 2, 4, 2, 1, 2 } },
        { "reads with the cache off count nothing", Read { a }, { 0, 0, 2, 4, 2, 1, 2 } },
        { "probes with the cache off count nothing", Probe { a }, { 0, 0, 2, 4, 2, 1, 2 } },
        { "switching on starts empty", Enable { true }, { 0, 0, 2, 4, 2, 1, 2 } },
        { "restoring the default limit evicts nothing", ItemLimit { 4194304 }, { 0, 0, 2, 4, 2, 1, 2 } },
        { "store s1", Read { s1 }, { 1, 16384, 2, 5, 3, 1, 2 } },
        { "store s2", Read { s2 }, { 2, 32768, 2, 6, 4, 1, 2 } },
        { "store s3", Read { s3 }, { 3, 49152, 2, 7, 5, 1, 2 } },
        { "s1 becomes most recently used", Read { s1 }, { 3, 49152, 3, 7, 5, 1, 2, true } },
        { "a lower budget drops the least recently used", Budget { 40000 }, { 2, 32768, 3, 7, 5, 1, 3 } },
        { "s2 was dropped", Probe { s2 }, { 2, 32768, 3, 8, 5, 1, 3 } },
        { "s1 stayed", Probe { s1 }, { 2, 32768, 4, 8, 5, 1, 3, true } },
        { "storing s2 again trims s3", Read { s2 }, { 2, 32768, 4, 9, 6, 1, 4 } },
        { "clearing counts nothing", Clear {}, { 0, 0, 4, 9, 6, 1, 4 } },
        { "switching off with three cached", Budget { 16777216 }, { 0, 0, 4, 9, 6, 1, 4 } },
        { "  store s1", Read { s1 }, { 1, 16384, 4, 10, 7, 1, 4 } },
        { "  store s2", Read { s2 }, { 2, 32768, 4, 11, 8, 1, 4 } },
        { "  store s3", Read { s3 }, { 3, 49152, 4, 12, 9, 1, 4 } },
        { "  adds three evictions", Enable { false }, { 0, 0, 4, 12, 9, 1, 7 } },
        { "budget 0", Enable { true }, { 0, 0, 4, 12, 9, 1, 7 } },
        { "  set", Budget { 0 }, { 0, 0, 4, 12, 9, 1, 7 } },
        { "  rejects every read", Read { s1 }, { 0, 0, 4, 13, 9, 2, 7 } },
        { "  and the next", Read { s1 }, { 0, 0, 4, 14, 9, 3, 7 } },
    };

    GdalRasterProvider provider;
    ASSERT_TRUE(provider.open(path));
    // Fixes the defaults before any step changes them. The script later restores these same two
    // numbers, and the budget holds exactly four images of the largest size.
    const GdalRasterMemoryTileCacheStats initial = provider.memoryTileCacheStats();
    EXPECT_TRUE(initial.enabled);
    EXPECT_EQ(initial.pixelBudget, 16777216);
    EXPECT_EQ(initial.maxItemPixels, 4194304);

    for (const ScriptRow& row : script) {
        SCOPED_TRACE(row.what);
        // Reset for every row, so a step that reports nothing compares as not served.
        bool served = false;
        std::visit(
            [&](const auto& step) {
                using T = std::decay_t<decltype(step)>;
                // The alternatives have different members, so each branch must be discarded at
                // compile time for the types it does not fit.
                if constexpr (std::is_same_v<T, Read>) {
                    const QImage image = provider.readWindow(step.request, nullptr, &served);
                    // Holds for rejected reads and for a disabled cache too: caching never decides
                    // whether the caller gets an image.
                    EXPECT_FALSE(image.isNull());
                } else if constexpr (std::is_same_v<T, Probe>) {
                    const QImage image = provider.tryReadCachedWindow(step.request, &served);
                    EXPECT_EQ(image.isNull(), !served);
                } else if constexpr (std::is_same_v<T, Enable>) {
                    provider.setMemoryTileCacheEnabled(step.on);
                } else if constexpr (std::is_same_v<T, Budget>) {
                    provider.setMemoryTileCachePixelBudget(step.pixels);
                } else if constexpr (std::is_same_v<T, ItemLimit>) {
                    provider.setMemoryTileCacheMaximumItemPixels(step.pixels);
                } else {
                    // This branch takes whatever is not named above. A new step type needs its own
                    // branch, or it would clear the cache.
                    provider.clearMemoryTileCache();
                }
            },
            row.step);
        const GdalRasterMemoryTileCacheStats stats = provider.memoryTileCacheStats();
        EXPECT_EQ(stats.itemCount, row.after.itemCount);
        EXPECT_EQ(stats.costPixels, row.after.costPixels);
        EXPECT_EQ(stats.hits, row.after.hits);
        EXPECT_EQ(stats.misses, row.after.misses);
        EXPECT_EQ(stats.inserts, row.after.inserts);
        EXPECT_EQ(stats.rejected, row.after.rejected);
        EXPECT_EQ(stats.evictions, row.after.evictions);
        EXPECT_EQ(served, row.after.served);
    }

    // Settings read back as set; negative values count as 0.
    provider.setMemoryTileCachePixelBudget(-5);
    provider.setMemoryTileCacheMaximumItemPixels(-5);
    EXPECT_EQ(provider.memoryTileCachePixelBudget(), 0);
    EXPECT_EQ(provider.memoryTileCacheMaximumItemPixels(), 0);
    // A budget of 0 stores nothing but leaves the switch on; the two settings are independent.
    EXPECT_TRUE(provider.memoryTileCacheEnabled());

    // Closing empties the cache without counting; the counters stay.
    provider.setMemoryTileCachePixelBudget(16777216);
    // Both limits must be back before the read, or s1 would be rejected and closing would have
    // nothing to empty.
    provider.setMemoryTileCacheMaximumItemPixels(4194304);
    ASSERT_FALSE(provider.readWindow(s1).isNull());
    const GdalRasterMemoryTileCacheStats beforeClose = provider.memoryTileCacheStats();
    provider.close();
    const GdalRasterMemoryTileCacheStats afterClose = provider.memoryTileCacheStats();
    EXPECT_EQ(afterClose.itemCount, 0);
    EXPECT_EQ(afterClose.evictions, beforeClose.evictions);
    EXPECT_EQ(afterClose.inserts, beforeClose.inserts);
    // Starts as true so that the check below proves the probe wrote false.
    bool served = true;
    EXPECT_TRUE(provider.tryReadCachedWindow(s1, &served).isNull());
    EXPECT_FALSE(served);
    // A probe on a closed provider is not a lookup and adds no miss.
    EXPECT_EQ(provider.memoryTileCacheStats().misses, afterClose.misses);
}

// Windows are told apart by their normalised request and the level actually
// read, with fractional edges to four decimals.
TEST(GdalRasterMemoryTileCache, KeysFollowTheNormalisedRequestAndTheLevelRead)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("keys.tif"));
    RasterSpec spec = sized(512, 512, 1);
    ASSERT_TRUE(writeRaster(path, spec));
    // The overview at factor 2 is 256 x 256. A 256 pixel window shown at 128 needs exactly that
    // resolution, so the automatic choice takes level 0.
    ASSERT_TRUE(addOverviews(path, { 2 }, false));

    // x0 is the fractional left edge. As level, -2 lets the provider choose, -1 means full
    // resolution, and 0 or more names an overview. With four decimals 0.00004 becomes 0.0000 and
    // shares the key of 0.0, while 0.0001 stays apart.
    const auto tileRequest = [](double x0, int outSize, int level) {
        GdalRasterWindowRequest r;
        r.xSize = 256;
        r.ySize = 256;
        r.outWidth = outSize;
        r.outHeight = outSize;
        r.srcX0 = x0;
        r.srcX1 = 256;
        r.srcY1 = 256;
        r.overviewLevel = level;
        return r;
    };
    struct Case
    {
        const char* name;
        GdalRasterWindowRequest probe;
        bool hit;
        // The level the probe must report, which it does on a miss as well as on a hit.
        int level;
    };
    // Stored: the window at 128 x 128 read from overview 0 (chosen by itself).
    const Case cases[] = {
        { "the same request", tileRequest(0.0, 128, -2), true, 0 },
        { "the level named instead of chosen", tileRequest(0.0, 128, 0), true, 0 },
        { "an edge differing below the fourth decimal", tileRequest(0.00004, 128, -2), true, 0 },
        { "an edge differing in the fourth decimal", tileRequest(0.0001, 128, -2), false, 0 },
        { "full resolution instead", tileRequest(0.0, 128, -1), false, -1 },
        { "another output size", tileRequest(0.0, 127, -2), false, 0 },
        { "a level beyond the overviews reads full resolution", tileRequest(0.0, 128, 3), false, -1 },
        { "offsets and edges outside the raster normalise to the same request",
            [&] {
                // Negative origins and edges of different sizes must all be cut back to the raster
                // before the key is formed, or the stored window would not be found.
                GdalRasterWindowRequest r = tileRequest(-3.0, 128, -2);
                r.xOff = -4;
                r.yOff = -4;
                r.srcY0 = -1e9;
                return r;
            }(),
            true, 0 },
    };

    GdalRasterProvider provider;
    ASSERT_TRUE(provider.open(path));
    // No valid level, so a call that leaves the output alone is noticed.
    int level = -9;
    // The only read in this test. Probes store nothing, so each case is compared with this one
    // entry whatever their order.
    ASSERT_FALSE(provider.readWindow(tileRequest(0.0, 128, -2), nullptr, nullptr, &level).isNull());
    EXPECT_EQ(level, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool served = false;
        int used = -9;
        const QImage image = provider.tryReadCachedWindow(c.probe, &served, &used);
        EXPECT_EQ(served, c.hit);
        EXPECT_EQ(image.isNull(), !c.hit);
        EXPECT_EQ(used, c.level);
    }

    // Tiles use their pixel edges as the fractional window.
    const GdalRasterTileKey tile { 0, 0, 256, 256, 128, 128, -2 };
    bool served = false;
    EXPECT_FALSE(provider.tryReadCachedTile(tile, &served).isNull());
    EXPECT_TRUE(served);
    int used = -9;
    // The third value makes the window zero pixels wide. Such a request has no level to report,
    // and served, still true from the hit before, must be set back to false.
    EXPECT_TRUE(provider.tryReadCachedTile({ 0, 0, 0, 256, 128, 128, -2 }, &served, &used).isNull());
    EXPECT_FALSE(served);
    EXPECT_EQ(used, -1);
}

// A GDAL driver whose reads wait until the test lets them go, so that a read
// can be held inside GDAL, with the provider's lock taken, for as long as the
// test needs.
struct BlockingGate
{
    // Guards the three flags below, which the test thread and the thread inside GDAL share.
    std::mutex mutex;
    std::condition_variable changed;
    // While false, reads pass straight through, which lets the test fill the cache first.
    bool armed = false;
    bool entered = false;
    bool released = false;
};

// GDAL creates the bands itself, so the test cannot hand them a gate; this single instance is
// shared by all of them.
BlockingGate& gate()
{
    static BlockingGate instance;
    return instance;
}

class BlockingBand : public GDALRasterBand
{
public:
    // Fills the base class fields that GDAL works from. Each block is one full row, so a window of
    // 8 rows calls IReadBlock up to 8 times.
    explicit BlockingBand(GDALDataset* dataset)
    {
        poDS = dataset;
        nBand = 1;
        nRasterXSize = dataset->GetRasterXSize();
        nRasterYSize = dataset->GetRasterYSize();
        eDataType = GDT_Byte;
        nBlockXSize = nRasterXSize;
        nBlockYSize = 1;
    }

protected:
    CPLErr IReadBlock(int, int row, void* data) override
    {
        BlockingGate& g = gate();
        std::unique_lock lock(g.mutex);
        if (g.armed) {
            g.entered = true;
            g.changed.notify_all();
            // Waiting gives up the mutex so that the test can set released. The predicate also
            // covers a release that comes before the wait begins.
            g.changed.wait(lock, [&] { return g.released; });
        }
        // Fills the row with its own number; 64 rows fit in a byte.
        std::memset(data, row, size_t(nBlockXSize));
        return CE_None;
    }
};

class BlockingDataset : public GDALDataset
{
public:
    BlockingDataset()
    {
        // The size must be set before the band is created, because the band copies it. SetBand
        // passes ownership of the band to the dataset.
        nRasterXSize = 64;
        nRasterYSize = 64;
        SetBand(1, new BlockingBand(this));
    }

    static GDALDataset* open(GDALOpenInfo* info)
    {
        // Returning null tells GDAL to try its other drivers, so registering this one does not
        // disturb ordinary files.
        return std::strncmp(info->pszFilename, "BLOCKING:", 9) == 0 ? new BlockingDataset() : nullptr;
    }
};

void registerBlockingDriver()
{
    static std::once_flag once;
    // The driver list belongs to the whole process and takes ownership of the driver, so it is
    // added once however many tests ask.
    std::call_once(once, [] {
        auto* driver = new GDALDriver();
        driver->SetDescription("QuillmereBlockingTest");
        driver->SetMetadataItem(GDAL_DCAP_RASTER, "YES");
        driver->pfnOpen = BlockingDataset::open;
        GetGDALDriverManager()->RegisterDriver(driver);
    });
}

// A probe never waits for a read in progress: with another thread inside
// GDAL it gives up at once, even for a cached window, and counts nothing.
TEST(GdalRasterMemoryTileCache, ProbeGivesUpWhileAReadHoldsTheProvider)
{
    GdalRasterProvider provider;
    registerBlockingDriver();
    ASSERT_TRUE(provider.open(QStringLiteral("BLOCKING:probe")));
    GdalRasterWindowRequest top = square(0, 8, 8);
    GdalRasterWindowRequest lower = top;
    // Rows 32 to 39 have not been read yet. Rows near the top could come from GDAL's own block
    // cache without calling IReadBlock, and the gate would never be reached.
    lower.yOff = 32;
    ASSERT_FALSE(provider.readWindow(top).isNull());
    // Proves that the window can be served, so the later failure can only come from the read in
    // progress.
    ASSERT_FALSE(provider.tryReadCachedWindow(top).isNull());
    const GdalRasterMemoryTileCacheStats before = provider.memoryTileCacheStats();

    BlockingGate& g = gate();
    {
        std::lock_guard lock(g.mutex);
        g.armed = true;
        g.entered = false;
        g.released = false;
    }
    std::thread reader([&] { EXPECT_FALSE(provider.readWindow(lower).isNull()); });
    // Disarms as well as releases, so the remaining rows of the blocked read run through without
    // stopping.
    const auto release = [&] {
        std::lock_guard lock(g.mutex);
        g.armed = false;
        g.released = true;
        g.changed.notify_all();
    };
    {
        std::unique_lock lock(g.mutex);
        // Goes on only when the reader is known to be inside IReadBlock; probing earlier could
        // find the provider free.
        ASSERT_TRUE(g.changed.wait_for(lock, std::chrono::seconds(30), [&] { return g.entered; }));
    }

    // Runs on its own thread so that a probe that does wait shows up as a timeout instead of
    // hanging the test. Both outputs start with values the call has to overwrite.
    auto probe = std::async(std::launch::async, [&] {
        bool served = true;
        int level = -9;
        const QImage image = provider.tryReadCachedWindow(top, &served, &level);
        return std::make_tuple(image.isNull(), served, level);
    });
    const bool answered = probe.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Comes before the assertion on purpose: the reader, and a probe that was waiting, can finish
    // whether or not the test passes.
    release();
    reader.join();
    ASSERT_TRUE(answered) << "the probe waited for the read";
    const auto [isNull, served, level] = probe.get();
    EXPECT_TRUE(isNull);
    EXPECT_FALSE(served);
    EXPECT_EQ(level, -1);

    // Only the blocked read counted: its miss and its insert.
    const GdalRasterMemoryTileCacheStats after = provider.memoryTileCacheStats();
    EXPECT_EQ(after.hits, before.hits);
    EXPECT_EQ(after.misses, before.misses + 1);
    EXPECT_EQ(after.inserts, before.inserts + 1);
}

} // namespace
