// Reads of one raster provider from several threads at once: each read runs
// on a GDAL dataset of its own, reads overlap in time, and every image equals
// what a serial read gives.

#include "RasterTestSupport.h"
#include "formats/gdal/GdalRasterProvider.h"
#include "support/GcpRasters.h"

#include <QFile>
#include <QTemporaryDir>
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using Quillmere::Formats::Common::Gdal::GdalRasterProvider;
using Quillmere::Formats::Common::Gdal::GdalRasterWindowRequest;
using namespace Quillmere::Tests::Raster;

constexpr int checkedWidth = 300;
constexpr int checkedHeight = 200;

// What the datasets of the checking driver saw, over all its datasets.
struct LeaseCheck
{
    std::mutex mutex;
    std::condition_variable changed;
    int live = 0;
    int opened = 0;
    // Entries into a dataset while another thread was inside it.
    int sharedUses = 0;
    // Reads meet here until `wanted` datasets are inside a block read at once.
    int wanted = 0;
    bool met = false;
    std::set<const void*> inside;

    void arm(int datasets)
    {
        std::lock_guard lock(mutex);
        opened = 0;
        sharedUses = 0;
        wanted = datasets;
        met = false;
        inside.clear();
    }
};

LeaseCheck& leaseCheck()
{
    static LeaseCheck instance;
    return instance;
}

// A dataset that notes when two threads are inside it at the same time.
class CheckedDataset : public GDALDataset
{
public:
    CheckedDataset();
    ~CheckedDataset() override
    {
        std::lock_guard lock(leaseCheck().mutex);
        --leaseCheck().live;
    }

    void enter()
    {
        std::lock_guard lock(m_mutex);
        if (m_depth > 0 && m_owner != std::this_thread::get_id()) {
            std::lock_guard checkLock(leaseCheck().mutex);
            ++leaseCheck().sharedUses;
        }
        m_owner = std::this_thread::get_id();
        ++m_depth;
    }

    void leave()
    {
        std::lock_guard lock(m_mutex);
        --m_depth;
    }

    static GDALDataset* open(GDALOpenInfo* info)
    {
        return std::strncmp(info->pszFilename, "LEASECHECK:", 11) == 0 ? new CheckedDataset() : nullptr;
    }

private:
    std::mutex m_mutex;
    std::thread::id m_owner;
    int m_depth = 0;
};

class CheckedBand : public GDALRasterBand
{
public:
    explicit CheckedBand(CheckedDataset* dataset)
    {
        poDS = dataset;
        nBand = 1;
        nRasterXSize = checkedWidth;
        nRasterYSize = checkedHeight;
        eDataType = GDT_Byte;
        nBlockXSize = 64;
        nBlockYSize = 64;
    }

protected:
    CPLErr IReadBlock(int blockX, int blockY, void* data) override
    {
        auto* dataset = static_cast<CheckedDataset*>(poDS);
        dataset->enter();
        auto* bytes = static_cast<GByte*>(data);
        for (int y = 0; y < nBlockYSize; ++y) {
            for (int x = 0; x < nBlockXSize; ++x)
                bytes[y * nBlockXSize + x]
                    = GByte(noisyValue(1, blockX * nBlockXSize + x, blockY * nBlockYSize + y));
        }
        meet(dataset);
        dataset->leave();
        return CE_None;
    }

    CPLErr IRasterIO(GDALRWFlag flag, int x, int y, int width, int height, void* data, int bufferWidth,
        int bufferHeight, GDALDataType type, GSpacing pixelSpace, GSpacing lineSpace,
        GDALRasterIOExtraArg* options) override
    {
        auto* dataset = static_cast<CheckedDataset*>(poDS);
        dataset->enter();
        const CPLErr result = GDALRasterBand::IRasterIO(
            flag, x, y, width, height, data, bufferWidth, bufferHeight, type, pixelSpace, lineSpace, options);
        dataset->leave();
        return result;
    }

private:
    // Holds the read until the wanted number of datasets are inside a read at
    // the same time: reads that ran one after another never get there. Gives
    // up after a while, and then stops holding any read.
    static void meet(const CheckedDataset* dataset)
    {
        LeaseCheck& check = leaseCheck();
        std::unique_lock lock(check.mutex);
        if (check.wanted < 1 || check.met)
            return;
        check.inside.insert(dataset);
        if (int(check.inside.size()) >= check.wanted) {
            check.met = true;
            check.changed.notify_all();
        } else if (!check.changed.wait_for(lock, std::chrono::seconds(10), [&] { return check.met; })) {
            check.wanted = 0;
        }
        check.inside.erase(dataset);
    }
};

CheckedDataset::CheckedDataset()
{
    nRasterXSize = checkedWidth;
    nRasterYSize = checkedHeight;
    SetBand(1, new CheckedBand(this));
    std::lock_guard lock(leaseCheck().mutex);
    ++leaseCheck().live;
    ++leaseCheck().opened;
}

void registerCheckingDriver()
{
    static std::once_flag once;
    std::call_once(once, [] {
        auto* driver = new GDALDriver();
        driver->SetDescription("QuillmereLeaseCheckTest");
        driver->SetMetadataItem(GDAL_DCAP_RASTER, "YES");
        driver->pfnOpen = CheckedDataset::open;
        GetGDALDriverManager()->RegisterDriver(driver);
    });
}

// Overlapping windows of many sizes, with fractional edges, reduced and
// enlarged, so that reads take every resampling.
std::vector<GdalRasterWindowRequest> overlappingWindows(int width, int height)
{
    std::vector<GdalRasterWindowRequest> windows;
    for (int i = 0; i < 36; ++i) {
        GdalRasterWindowRequest r;
        r.xSize = 30 + (i * 17) % 110;
        r.ySize = 25 + (i * 29) % 90;
        r.xOff = (i * 37) % std::max(1, width - r.xSize);
        r.yOff = (i * 23) % std::max(1, height - r.ySize);
        r.outWidth = 16 + (i * 13) % 120;
        r.outHeight = 16 + (i * 11) % 100;
        if (i % 3 != 0) {
            r.srcX0 = r.xOff + 0.25 * (i % 4);
            r.srcY0 = r.yOff + 0.5;
            r.srcX1 = r.xOff + r.xSize - 0.75;
            r.srcY1 = r.yOff + r.ySize - 0.25 * (i % 3);
        }
        windows.push_back(r);
    }
    return windows;
}

std::vector<QImage> serialReads(const QString& path, const std::vector<GdalRasterWindowRequest>& windows)
{
    GdalRasterProvider serial;
    std::vector<QImage> images;
    if (!serial.open(path))
        return images;
    serial.setMemoryTileCacheEnabled(false);
    for (const GdalRasterWindowRequest& window : windows)
        images.push_back(serial.readWindow(window));
    return images;
}

// Each thread walks the windows `rounds` times from its own start, probing the
// cache first as a render thread does, and keeps what it got.
std::vector<std::vector<QImage>> concurrentReads(const GdalRasterProvider& provider,
    const std::vector<GdalRasterWindowRequest>& windows, int threadCount, int rounds,
    std::vector<QString>& errors)
{
    std::vector<std::vector<QImage>> results(size_t(threadCount), std::vector<QImage>(windows.size()));
    errors.assign(size_t(threadCount), QString());
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < rounds; ++round) {
                for (size_t i = 0; i < windows.size(); ++i) {
                    const size_t k = (i + size_t(t) * 7) % windows.size();
                    QImage image = provider.tryReadCachedWindow(windows[k]);
                    if (image.isNull())
                        image = provider.readWindow(windows[k], &errors[size_t(t)]);
                    results[size_t(t)][k] = image;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    return results;
}

// Threads up to the number of idle datasets kept, and more than that.
struct ConcurrencyCase
{
    const char* name;
    int threads;
    bool cache;
};

TEST(GdalRasterProviderConcurrency, ReadsRunSideBySideOnADatasetEachAndMatchSerialReads)
{
    registerCheckingDriver();
    const std::vector<GdalRasterWindowRequest> windows = overlappingWindows(checkedWidth, checkedHeight);
    const std::vector<QImage> expected = serialReads(QStringLiteral("LEASECHECK:serial"), windows);
    ASSERT_EQ(expected.size(), windows.size());
    for (const QImage& image : expected)
        ASSERT_FALSE(image.isNull());

    for (const ConcurrencyCase& c : { ConcurrencyCase { "6 threads, cache off", 6, false },
             ConcurrencyCase { "6 threads, cache on", 6, true },
             ConcurrencyCase { "12 threads, more than the idle datasets kept", 12, true } }) {
        SCOPED_TRACE(c.name);
        LeaseCheck& check = leaseCheck();
        check.arm(c.threads);
        {
            GdalRasterProvider provider;
            ASSERT_TRUE(provider.open(QStringLiteral("LEASECHECK:shared")));
            provider.setMemoryTileCacheEnabled(c.cache);
            std::vector<QString> errors;
            const auto results = concurrentReads(provider, windows, c.threads, 3, errors);
            for (int t = 0; t < c.threads; ++t) {
                EXPECT_TRUE(errors[size_t(t)].isEmpty()) << errors[size_t(t)].toStdString();
                for (size_t k = 0; k < windows.size(); ++k)
                    ASSERT_TRUE(sameImage(results[size_t(t)][k], expected[k]))
                        << "thread " << t << " window " << k;
            }

            if (c.cache)
                EXPECT_GT(provider.memoryTileCacheStats().hits, 0);
            std::lock_guard lock(check.mutex);
            EXPECT_EQ(check.sharedUses, 0) << "a dataset was used by two threads at once";
            EXPECT_TRUE(check.met) << "reads on different threads never ran at the same time";
            // Datasets are kept for the next read, not opened per read; with
            // no more threads than idle places, no dataset is ever closed.
            if (c.threads <= 8)
                EXPECT_LE(check.opened, c.threads);
            EXPECT_LE(check.live, 8) << "more idle datasets kept than the bound";
        }
        std::lock_guard lock(check.mutex);
        EXPECT_EQ(check.live, 0) << "datasets left open after the provider went";
    }
}

// A raster that can no longer be opened (its file removed after the provider
// opened it) is still read by every thread: a read that cannot open a dataset
// of its own waits for one another thread gives back. Run many times in one
// process, as a read that missed the dataset changing hands came back empty
// in about one run of thirty.
TEST(GdalRasterProviderConcurrency, ReadsGoOnWhenTheFileCannotBeOpenedAgain)
{
    QTemporaryDir dir;
    const QString kept = dir.filePath(QStringLiteral("kept.tif"));
    const QString path = dir.filePath(QStringLiteral("removed.tif"));
    RasterSpec spec = sized(240, 160, 3);
    spec.creationOptions
        = { QStringLiteral("TILED=YES"), QStringLiteral("BLOCKXSIZE=64"), QStringLiteral("BLOCKYSIZE=64") };
    ASSERT_TRUE(writeRaster(kept, spec));
    const std::vector<GdalRasterWindowRequest> windows = overlappingWindows(spec.width, spec.height);
    const std::vector<QImage> expected = serialReads(kept, windows);
    ASSERT_EQ(expected.size(), windows.size());

    QuietGdalErrors quiet;
    for (int run = 0; run < 25; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(QFile::copy(kept, path));
        GdalRasterProvider provider;
        ASSERT_TRUE(provider.open(path));
        provider.setMemoryTileCacheEnabled(false);
        ASSERT_TRUE(QFile::remove(path));
        std::vector<QString> errors;
        const auto results = concurrentReads(provider, windows, 4, 2, errors);
        for (int t = 0; t < 4; ++t) {
            ASSERT_TRUE(errors[size_t(t)].isEmpty()) << errors[size_t(t)].toStdString();
            for (size_t k = 0; k < windows.size(); ++k)
                ASSERT_TRUE(sameImage(results[size_t(t)][k], expected[k]))
                    << "thread " << t << " window " << k;
        }
    }
}

// A raster read through GDAL's warp of its GCPs is read side by side too:
// each thread's dataset is a warp of its own over a dataset of the file, and
// every image equals a serial read.
TEST(GdalRasterProviderConcurrency, WarpedGcpRasterReadsMatchSerialReads)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bent.tif"));
    ASSERT_TRUE(Quillmere::Tests::writeGcpRaster(path, Quillmere::Tests::bentUtmGcps(), 3,
        [](int band, int x, int y) { return int(noisyValue(band, x, y)); }));
    GdalRasterProvider provider;
    ASSERT_TRUE(provider.open(path));
    ASSERT_TRUE(provider.metadata().warpedByGcps);
    const std::vector<GdalRasterWindowRequest> windows
        = overlappingWindows(provider.metadata().width, provider.metadata().height);
    const std::vector<QImage> expected = serialReads(path, windows);
    ASSERT_EQ(expected.size(), windows.size());

    provider.setMemoryTileCacheEnabled(false);
    std::vector<QString> errors;
    const auto results = concurrentReads(provider, windows, 6, 2, errors);
    for (int t = 0; t < 6; ++t) {
        EXPECT_TRUE(errors[size_t(t)].isEmpty()) << errors[size_t(t)].toStdString();
        for (size_t k = 0; k < windows.size(); ++k)
            ASSERT_TRUE(sameImage(results[size_t(t)][k], expected[k])) << "thread " << t << " window " << k;
    }
}

} // namespace
