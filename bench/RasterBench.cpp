// Reading raster tiles and building overviews: this system's GDAL raster
// provider against bare GDAL on the same files and windows, in one binary.
//
// Set-up writes a 20000 x 20000 RGB GeoTIFF (tiled, uncompressed, a fixed-seed
// pattern) with GDAL-built overviews, and an 8192 x 8192 RGB GeoTIFF for the
// overview builds, in a temporary folder (QUILLMERE_BENCH_DIR when set).
//
// Tiles are 256 x 256 images, requested as a viewer pans: a viewport of 4 x 3
// tiles moves one column per frame, so 9 of every 12 tiles were asked for the
// frame before. Full resolution reads 256 x 256 source windows; zoomed out
// reads 2048 x 2048 windows (factor 8) at 256 x 256. The provider serves the
// stream with its memory cache off and on; the peers read the same windows
// with GDALDataset::RasterIO into an RGBA buffer: one dataset shared under a
// mutex (a GDAL dataset is not safe across threads), and one dataset per
// thread, which the provider's leased datasets should match. Rates are tiles
// per second of wall time on 1, 4 and 8 threads; the summary gives the
// provider's time over the shared peer's (the goal is 1.2 or less with the
// cache off), the cache's hit rate, and the speed-up from 1 to 4 and 8
// threads of the provider and of the per-thread peer (the goal is 2.5 or more
// from 1 to 4 with the cache off at full resolution). A paired run reads
// every tile through both in turn, so that its ratio holds on a machine whose
// load changes during the run.
//
// Overview builds: GdalRasterProvider::buildOverviews("AVERAGE") against
// GDALBuildOverviews with "AVERAGE" and the same factors, each from a raster
// without overviews (goal 1.1 or less).

#include "BenchFolder.h"
#include "formats/gdal/GdalEnvironment.h"
#include "formats/gdal/GdalRasterProvider.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cpl_conv.h>
#include <gdal_priv.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using Quillmere::Formats::Common::Gdal::GdalRasterMemoryTileCacheStats;
using Quillmere::Formats::Common::Gdal::GdalRasterProvider;
using Quillmere::Formats::Common::Gdal::GdalRasterTileKey;

constexpr int bigSize = 20000;
constexpr int buildSize = 8192;
constexpr int tileSize = 256;

// Writes a 3-band tiled GeoTIFF row of blocks by row of blocks: smooth
// gradients plus fixed-seed noise, so that averaging has work to do and
// nothing compresses away.
bool writePattern(const QString& path, int size)
{
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    const char* options[]
        = { "TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", "INTERLEAVE=PIXEL", "BIGTIFF=YES", nullptr };
    std::unique_ptr<GDALDataset> dataset(
        driver->Create(path.toLocal8Bit().constData(), size, size, 3, GDT_Byte, const_cast<char**>(options)));
    if (!dataset)
        return false;
    const double transform[6] = { 500000.0, 0.5, 0.0, 5000000.0, 0.0, -0.5 };
    dataset->SetGeoTransform(const_cast<double*>(transform));
    std::uint32_t state = 2463534242u;
    std::vector<GByte> rows(size_t(size) * tileSize * 3);
    for (int y0 = 0; y0 < size; y0 += tileSize) {
        const int height = std::min(tileSize, size - y0);
        GByte* p = rows.data();
        for (int y = y0; y < y0 + height; ++y) {
            for (int x = 0; x < size; ++x) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                const int base = (x >> 4) + (y >> 4) * 3;
                *p++ = GByte(base + (state & 31));
                *p++ = GByte(base * 2 + ((state >> 8) & 31));
                *p++ = GByte(255 - base + ((state >> 16) & 31));
            }
        }
        int bands[3] = { 1, 2, 3 };
        if (dataset->RasterIO(GF_Write, 0, y0, size, height, rows.data(), size, height, GDT_Byte, 3, bands, 3,
                GSpacing(size) * 3, 1, nullptr)
            != CE_None)
            return false;
    }
    return true;
}

QList<int> pyramidFactors()
{
    return { 2, 4, 8, 16, 32, 64, 128 };
}

// The tile stream of a pan over a grid of `columns` x `rows` tiles, each tile
// `source` pixels wide in the raster and 256 pixels in the image.
std::vector<GdalRasterTileKey> panStream(int columns, int rows, int source)
{
    std::vector<GdalRasterTileKey> stream;
    for (int r0 = 0; r0 + 3 <= rows; r0 += 3) {
        for (int c0 = 0; c0 + 4 <= columns; ++c0) {
            for (int r = r0; r < r0 + 3; ++r) {
                for (int c = c0; c < c0 + 4; ++c)
                    stream.push_back({ c * source, r * source, source, source, tileSize, tileSize, -2 });
            }
        }
    }
    return stream;
}

// Written once per process, on first use, so that a filtered run only writes
// what it needs; flushed to disk before timing starts so that the write-back
// does not disturb the measurements.
struct TileData
{
    QTemporaryDir dir { Quillmere::Bench::benchFolderTemplate("raster-bench") };
    QString path;
    std::vector<GdalRasterTileKey> fullStream;
    std::vector<GdalRasterTileKey> zoomedStream;
    GdalRasterProvider cacheOff;
    GdalRasterProvider cacheOn;
    std::unique_ptr<GDALDataset> shared;
    std::mutex sharedMutex;
    bool ready = false;

    TileData()
    {
        Quillmere::Formats::Common::Gdal::configureGdalEnvironment();
        const auto started = std::chrono::steady_clock::now();
        path = dir.filePath(QStringLiteral("big.tif"));
        if (!dir.isValid() || !writePattern(path, bigSize))
            return;
        GDALDatasetH dataset = GDALOpen(path.toLocal8Bit().constData(), GA_ReadOnly);
        const QList<int> factors = pyramidFactors();
        const bool built = dataset
            && GDALBuildOverviews(dataset, "AVERAGE", int(factors.size()),
                   const_cast<int*>(factors.constData()), 0, nullptr, nullptr, nullptr)
                == CE_None;
        if (dataset)
            GDALClose(dataset);
        ::sync();
        if (!built)
            return;
        fullStream = panStream(bigSize / tileSize, bigSize / tileSize, tileSize);
        zoomedStream = panStream(bigSize / 2048, bigSize / 2048, 2048);
        if (!cacheOff.open(path) || !cacheOn.open(path))
            return;
        cacheOff.setMemoryTileCacheEnabled(false);
        shared.reset(GDALDataset::Open(path.toLocal8Bit().constData(), GDAL_OF_RASTER));
        // Warm the operating system's file cache for every reader alike.
        for (const auto& stream : { fullStream, zoomedStream }) {
            for (const GdalRasterTileKey& key : stream)
                cacheOff.readTile(key);
        }
        std::fprintf(stderr, "tile set-up: %lld s\n",
            (long long)std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::steady_clock::now() - started)
                .count());
        ready = static_cast<bool>(shared);
    }
};

TileData& tileData()
{
    static TileData instance;
    return instance;
}

struct BuildData
{
    QTemporaryDir dir { Quillmere::Bench::benchFolderTemplate("raster-bench") };
    QString path;
    bool ready = false;

    BuildData()
    {
        Quillmere::Formats::Common::Gdal::configureGdalEnvironment();
        path = dir.filePath(QStringLiteral("build.tif"));
        ready = dir.isValid() && writePattern(path, buildSize);
        // One build ahead of the measured ones, so that neither side pays for
        // a cold start.
        if (ready) {
            GDALDatasetH dataset = GDALOpen(path.toLocal8Bit().constData(), GA_ReadOnly);
            const QList<int> factors = pyramidFactors();
            ready = dataset
                && GDALBuildOverviews(dataset, "AVERAGE", int(factors.size()),
                       const_cast<int*>(factors.constData()), 0, nullptr, nullptr, nullptr)
                    == CE_None;
            if (dataset)
                GDALClose(dataset);
            QFile::remove(path + QStringLiteral(".ovr"));
        }
        ::sync();
    }
};

BuildData& buildData()
{
    static BuildData instance;
    return instance;
}

const std::vector<GdalRasterTileKey>& streamFor(bool zoomed)
{
    return zoomed ? tileData().zoomedStream : tileData().fullStream;
}

double peakRssMiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// Threads walk the stream from evenly spaced starts.
size_t startOf(const benchmark::State& state, size_t size)
{
    return size * size_t(state.thread_index()) / size_t(state.threads());
}

void BM_Provider(benchmark::State& state, bool zoomed, bool cache)
{
    TileData& d = tileData();
    if (!d.ready) {
        state.SkipWithError("set-up failed");
        return;
    }
    GdalRasterProvider& provider = cache ? d.cacheOn : d.cacheOff;
    const std::vector<GdalRasterTileKey>& stream = streamFor(zoomed);
    GdalRasterMemoryTileCacheStats before;
    if (state.thread_index() == 0) {
        provider.clearMemoryTileCache();
        before = provider.memoryTileCacheStats();
    }
    size_t i = startOf(state, stream.size());
    for (auto _ : state) {
        QImage image = provider.readTile(stream[i]);
        benchmark::DoNotOptimize(image.constBits());
        if (++i == stream.size())
            i = 0;
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        const GdalRasterMemoryTileCacheStats after = provider.memoryTileCacheStats();
        const double hits = double(after.hits - before.hits);
        const double lookups = hits + double(after.misses - before.misses);
        if (cache)
            state.counters["hit_rate"] = lookups > 0 ? hits / lookups : 0.0;
        state.counters["peak_rss_MiB"] = peakRssMiB();
    }
}

// The bare read of one tile: the window at 256 x 256 into an RGBA buffer,
// averaged when reduced (GDAL then picks the overview itself).
CPLErr gdalTile(GDALDataset& dataset, const GdalRasterTileKey& key, std::vector<GByte>& rgba)
{
    GDALRasterIOExtraArg options;
    INIT_RASTERIO_EXTRA_ARG(options);
    options.eResampleAlg = key.width > key.outWidth ? GRIORA_Average : GRIORA_NearestNeighbour;
    int bands[3] = { 1, 2, 3 };
    return dataset.RasterIO(GF_Read, key.x, key.y, key.width, key.height, rgba.data(), key.outWidth,
        key.outHeight, GDT_Byte, 3, bands, 4, GSpacing(key.outWidth) * 4, 1, &options);
}

// One dataset shared by the threads under a mutex, or one dataset per thread
// (opened before the timed loop, its lock never contended).
void BM_Gdal(benchmark::State& state, bool zoomed, bool perThread)
{
    TileData& d = tileData();
    if (!d.ready) {
        state.SkipWithError("set-up failed");
        return;
    }
    std::unique_ptr<GDALDataset> own;
    if (perThread)
        own.reset(GDALDataset::Open(d.path.toLocal8Bit().constData(), GDAL_OF_RASTER));
    std::mutex unshared;
    std::mutex& mutex = perThread ? unshared : d.sharedMutex;
    GDALDataset& dataset = perThread ? *own : *d.shared;
    const std::vector<GdalRasterTileKey>& stream = streamFor(zoomed);
    std::vector<GByte> rgba(size_t(tileSize) * tileSize * 4, 255);
    size_t i = startOf(state, stream.size());
    for (auto _ : state) {
        {
            std::lock_guard lock(mutex);
            benchmark::DoNotOptimize(gdalTile(dataset, stream[i], rgba));
        }
        if (++i == stream.size())
            i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

// The provider (cache off) and the shared-dataset peer read each tile in
// turn, timed apart: a machine whose load changes during the run slows both
// alike, so their ratio holds where separate runs drift.
void BM_Paired(benchmark::State& state, bool zoomed)
{
    TileData& d = tileData();
    if (!d.ready) {
        state.SkipWithError("set-up failed");
        return;
    }
    const std::vector<GdalRasterTileKey>& stream = streamFor(zoomed);
    std::vector<GByte> rgba(size_t(tileSize) * tileSize * 4, 255);
    std::int64_t providerNs = 0;
    std::int64_t gdalNs = 0;
    const auto readProvider = [&](size_t k) {
        QImage image = d.cacheOff.readTile(stream[k]);
        benchmark::DoNotOptimize(image.constBits());
    };
    const auto readGdal = [&](size_t k) {
        std::lock_guard lock(d.sharedMutex);
        benchmark::DoNotOptimize(gdalTile(*d.shared, stream[k], rgba));
    };
    const auto elapsed = [](auto from, auto to) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
    };
    size_t i = startOf(state, stream.size());
    bool providerFirst = true;
    for (auto _ : state) {
        // Whoever reads a tile second finds its file pages in the processor's
        // caches, so the order alternates.
        const auto t0 = std::chrono::steady_clock::now();
        providerFirst ? readProvider(i) : readGdal(i);
        const auto t1 = std::chrono::steady_clock::now();
        providerFirst ? readGdal(i) : readProvider(i);
        const auto t2 = std::chrono::steady_clock::now();
        providerNs += providerFirst ? elapsed(t0, t1) : elapsed(t1, t2);
        gdalNs += providerFirst ? elapsed(t1, t2) : elapsed(t0, t1);
        providerFirst = !providerFirst;
        if (++i == stream.size())
            i = 0;
    }
    state.SetItemsProcessed(state.iterations());
    // Summed over the threads by the library; the summary divides them.
    state.counters["provider_ns"] = double(providerNs);
    state.counters["gdal_ns"] = double(gdalNs);
}

void removeOverviews()
{
    QFile::remove(buildData().path + QStringLiteral(".ovr"));
}

void BM_BuildProvider(benchmark::State& state)
{
    BuildData& d = buildData();
    if (!d.ready) {
        state.SkipWithError("set-up failed");
        return;
    }
    GdalRasterProvider provider;
    for (auto _ : state) {
        state.PauseTiming();
        removeOverviews();
        const bool opened = provider.open(d.path);
        state.ResumeTiming();
        if (!opened || !provider.buildOverviews(QStringLiteral("AVERAGE"), {}, {})) {
            state.SkipWithError("build failed");
            break;
        }
    }
    state.counters["peak_rss_MiB"] = peakRssMiB();
}

void BM_BuildGdal(benchmark::State& state)
{
    BuildData& d = buildData();
    if (!d.ready) {
        state.SkipWithError("set-up failed");
        return;
    }
    const QList<int> factors = pyramidFactors();
    for (auto _ : state) {
        state.PauseTiming();
        removeOverviews();
        state.ResumeTiming();
        GDALDatasetH dataset = GDALOpen(d.path.toLocal8Bit().constData(), GA_ReadOnly);
        const CPLErr result = GDALBuildOverviews(dataset, "AVERAGE", int(factors.size()),
            const_cast<int*>(factors.constData()), 0, nullptr, nullptr, nullptr);
        GDALClose(dataset);
        if (result != CE_None) {
            state.SkipWithError("build failed");
            break;
        }
    }
    state.counters["peak_rss_MiB"] = peakRssMiB();
}

void registerTileBenchmarks()
{
    for (const bool zoomed : { false, true }) {
        const std::string view = zoomed ? "ZoomedOut" : "FullResolution";
        const auto configure = [](benchmark::internal::Benchmark* b) {
            b->Threads(1)->Threads(4)->Threads(8)->UseRealTime()->MinTime(2.0);
        };
        configure(benchmark::RegisterBenchmark(
            ("Tiles" + view + "/ProviderCacheOff").c_str(), BM_Provider, zoomed, false));
        configure(benchmark::RegisterBenchmark(
            ("Tiles" + view + "/ProviderCacheOn").c_str(), BM_Provider, zoomed, true));
        configure(benchmark::RegisterBenchmark(
            ("Tiles" + view + "/GdalSharedDataset").c_str(), BM_Gdal, zoomed, false));
        configure(benchmark::RegisterBenchmark(
            ("Tiles" + view + "/GdalDatasetPerThread").c_str(), BM_Gdal, zoomed, true));
        // Alone: with several threads the two would time each other's lock
        // waits.
        benchmark::RegisterBenchmark(("Tiles" + view + "/PairedProviderAndGdal").c_str(), BM_Paired, zoomed)
            ->Threads(1)
            ->UseRealTime()
            ->MinTime(2.0);
    }
    benchmark::RegisterBenchmark("BuildOverviews/GdalBuildOverviews", BM_BuildGdal)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BuildOverviews/Provider", BM_BuildProvider)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5)
        ->UseRealTime();
}

// Keeps each run's rate (tiles/s), time and hit rate for the summary.
class RateCollector : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Single runs, or the median when runs are repeated (reported
            // after the runs it sums up, so it takes their place).
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if ((run.run_type != Run::RT_Iteration && !median) || run.error_occurred)
                continue;
            const std::string name = run.run_name.function_name + "/" + std::to_string(run.threads);
            const auto rate = run.counters.find("items_per_second");
            if (rate != run.counters.end())
                rates[name] = rate->second.value;
            seconds[name] = run.GetAdjustedRealTime();
            const auto hitRate = run.counters.find("hit_rate");
            if (hitRate != run.counters.end())
                hitRates[name] = hitRate->second.value;
            const auto provider = run.counters.find("provider_ns");
            const auto gdal = run.counters.find("gdal_ns");
            if (provider != run.counters.end() && gdal != run.counters.end() && gdal->second.value > 0)
                timeRatios[name] = provider->second.value / gdal->second.value;
        }
    }

    std::map<std::string, double> rates;
    std::map<std::string, double> seconds;
    std::map<std::string, double> hitRates;
    std::map<std::string, double> timeRatios;
};

void printSummary(const RateCollector& collected)
{
    const auto value = [](const std::map<std::string, double>& map, const std::string& key) {
        const auto it = map.find(key);
        return it == map.end() ? 0.0 : it->second;
    };
    std::printf(
        "\ntiles per second; ratio = provider time over the shared-dataset peer's (goal <= 1.2), from\n"
        "separate runs and from the paired run that alternates the two on every tile\n");
    for (const char* view : { "TilesFullResolution", "TilesZoomedOut" }) {
        for (const int threads : { 1, 4, 8 }) {
            const auto key = [&](const char* who) {
                return std::string(view) + "/" + who + "/" + std::to_string(threads);
            };
            const double off = value(collected.rates, key("ProviderCacheOff"));
            const double on = value(collected.rates, key("ProviderCacheOn"));
            const double shared = value(collected.rates, key("GdalSharedDataset"));
            const double perThread = value(collected.rates, key("GdalDatasetPerThread"));
            std::printf(
                "%-20s %d thread(s): cache off %9.0f  cache on %9.0f (hit rate %.2f)  gdal shared %9.0f  "
                "gdal per thread %9.0f  ratio %.2f, paired %.2f (per-thread peer %.2f)\n",
                view + 5, threads, off, on, value(collected.hitRates, key("ProviderCacheOn")), shared,
                perThread, off > 0 ? shared / off : 0.0,
                value(collected.timeRatios, key("PairedProviderAndGdal")), off > 0 ? perThread / off : 0.0);
        }
    }
    const double provider = value(collected.seconds, "BuildOverviews/Provider/1");
    const double gdal = value(collected.seconds, "BuildOverviews/GdalBuildOverviews/1");
    std::printf("\nspeed-up over 1 thread (tiles/s at n threads over tiles/s at 1; goal >= 2.5 at 4 threads, "
                "cache off, full resolution)\n");
    for (const char* view : { "TilesFullResolution", "TilesZoomedOut" }) {
        for (const char* who :
            { "ProviderCacheOff", "ProviderCacheOn", "GdalSharedDataset", "GdalDatasetPerThread" }) {
            const auto rate = [&](int threads) {
                return value(collected.rates, std::string(view) + "/" + who + "/" + std::to_string(threads));
            };
            const double one = rate(1);
            std::printf("%-20s %-22s 1: %9.0f  4: %9.0f (x%.2f)  8: %9.0f (x%.2f)\n", view + 5, who, one,
                rate(4), one > 0 ? rate(4) / one : 0.0, rate(8), one > 0 ? rate(8) / one : 0.0);
        }
    }
    std::printf("overview build %dx%d RGB, AVERAGE: provider %.0f ms  GDALBuildOverviews %.0f ms  ratio %.2f "
                "(goal <= 1.1)\n",
        buildSize, buildSize, provider, gdal, gdal > 0 ? provider / gdal : 0.0);
    std::printf("peak RSS %.0f MiB\n", peakRssMiB());
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    registerTileBenchmarks();
    RateCollector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printSummary(reporter);
    return 0;
}
