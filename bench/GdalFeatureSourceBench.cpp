// Geometry reads of the GDAL feature source against plain OGR loops reading
// the same geometries, on the 1,000,000-polygon shapefile and GeoPackage of
// PolygonDatasets.h (first argument 0 and 1), on 1, 4 and 8 threads (second
// argument); each thread takes one contiguous slice of the records:
//   - ReadCold: a source opened anew (outside the timing) reads every record
//     with readGeometry from an empty cache; the OGR peer opens a dataset per
//     thread and reads its slice in sequence (SetNextByIndex on the
//     shapefile, a FID range filter on the GeoPackage), touching each
//     geometry's point count.
//   - ReadWarm: the first 100,000 records (about 1.2 million points, within
//     the cache budget of 1.5 million) read 16 times over from a cache
//     already holding them; the OGR peer reads the same records from files
//     the system already caches.
//   - QueryMost: windows over 35, 60 and 90 per cent of the GeoPackage's
//     area (argument), four at fixed places, on one thread: the source's
//     query, which reads such a window in sequence and keeps what OGR's
//     filter keeps, against OGR's SetSpatialFilterRect over the R-tree,
//     both reading geometry and FID only. Records are the records answered.
// Each case reports records per second (items_per_second), records per
// second of processor time used by the reading threads (reads_per_cpu_s),
// the peak resident size it reached (peak_rss_MiB) and where it started
// (rss_before_MiB). The table ends with each case's time as a ratio to its
// OGR peer.

#include "PeakMemory.h"
#include "PolygonDatasets.h"
#include "RatioReporter.h"
#include "core/shapes/GisExtent.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"

#include <QList>
#include <QString>
#include <benchmark/benchmark.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Viewer::FeatureSources::GdalShapefileFeatureSource;
using Quillmere::Viewer::FeatureSources::GisFeatureGeometry;

constexpr int kFeatureCount = 1000000;
constexpr int kWarmRecords = 100000;
constexpr int kWarmPasses = 16;

const QString& datasetPath(const benchmark::State& state)
{
    static const Quillmere::Bench::PolygonDatasets instance(
        "feature-source-bench", kFeatureCount);
    return instance.paths[state.range(0)];
}

bool isGeoPackage(const benchmark::State& state)
{
    return state.range(0) == 1;
}

int threadCount(const benchmark::State& state)
{
    return static_cast<int>(state.range(1));
}

double threadCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Processor time the reading threads used, summed over them: on a machine
// shared with other work the threads get less than a processor each, and
// records per processor second show what the reading itself costs.
std::atomic<double> readingCpuSeconds { 0.0 };

void startCase(benchmark::State& state, const char* what)
{
    readingCpuSeconds = 0.0;
    datasetPath(state);
    state.SetLabel(std::string(isGeoPackage(state) ? "geopackage" : "shapefile") + ", " + what + ", "
        + std::to_string(threadCount(state)) + (threadCount(state) == 1 ? " thread" : " threads"));
    Quillmere::Bench::resetPeakMemory(state);
}

void endCase(benchmark::State& state, int recordsPerIteration)
{
    state.SetItemsProcessed(state.iterations() * recordsPerIteration);
    state.counters["reads_per_cpu_s"]
        = static_cast<double>(state.iterations()) * recordsPerIteration / readingCpuSeconds.load();
    Quillmere::Bench::reportPeakMemory(state);
}

// Runs `read(first, last)` for each thread's slice of [0, count) on
// threadCount threads and waits for them.
template <typename Read>
void onThreads(int threads, int count, const Read& read)
{
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        const int first = static_cast<int>(static_cast<qint64>(count) * t / threads);
        const int last = static_cast<int>(static_cast<qint64>(count) * (t + 1) / threads);
        running.emplace_back([&read, first, last] {
            const double start = threadCpuSeconds();
            read(first, last);
            readingCpuSeconds += threadCpuSeconds() - start;
        });
    }
    for (std::thread& thread : running)
        thread.join();
}

std::unique_ptr<GdalShapefileFeatureSource> openSource(benchmark::State& state)
{
    auto source = std::make_unique<GdalShapefileFeatureSource>(datasetPath(state),
        Quillmere::Core::Spatial::SpatialIndexType::RTree, false, nullptr, nullptr, nullptr, -1);
    if (!source->open())
        state.SkipWithError("the source does not open");
    return source;
}

// Shapefile FIDs start at 0, GeoPackage FIDs at 1.
int firstFid(const benchmark::State& state)
{
    return isGeoPackage(state) ? 1 : 0;
}

// Reads records [first, last) of the source; returns the points read.
qint64 readRecords(const GdalShapefileFeatureSource& source, int fidBase, int first, int last)
{
    qint64 points = 0;
    GisFeatureGeometry geometry;
    for (int i = first; i < last; ++i) {
        if (source.readGeometry(fidBase + i, geometry))
            points += geometry.points.size();
    }
    return points;
}

// Reads records [first, last) with plain OGR on a dataset of its own.
qint64 readWithOgr(const benchmark::State& state, int first, int last)
{
    GDALDatasetUniquePtr dataset(GDALDataset::FromHandle(
        GDALOpenEx(datasetPath(state).toUtf8().constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr)));
    OGRLayer* layer = dataset->GetLayer(0);
    if (isGeoPackage(state)) {
        const std::string filter
            = "fid >= " + std::to_string(first + 1) + " AND fid < " + std::to_string(last + 1);
        layer->SetAttributeFilter(filter.c_str());
    } else {
        layer->SetNextByIndex(first);
    }
    qint64 points = 0;
    for (int i = first; i < last; ++i) {
        OGRFeatureUniquePtr feature(layer->GetNextFeature());
        if (!feature)
            break;
        const OGRGeometry* geometry = feature->GetGeometryRef();
        for (const OGRLinearRing* ring : *geometry->toPolygon())
            points += ring->getNumPoints();
    }
    return points;
}

void ReadCold_Source(benchmark::State& state)
{
    startCase(state, "cold");
    std::atomic<qint64> points { 0 };
    for (auto _ : state) {
        state.PauseTiming();
        auto source = openSource(state);
        state.ResumeTiming();
        onThreads(threadCount(state), kFeatureCount,
            [&](int first, int last) { points += readRecords(*source, firstFid(state), first, last); });
        state.PauseTiming();
        source.reset();
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(points.load());
    endCase(state, kFeatureCount);
}

void ReadCold_OGR(benchmark::State& state)
{
    startCase(state, "cold");
    std::atomic<qint64> points { 0 };
    for (auto _ : state) {
        onThreads(threadCount(state), kFeatureCount,
            [&](int first, int last) { points += readWithOgr(state, first, last); });
    }
    benchmark::DoNotOptimize(points.load());
    endCase(state, kFeatureCount);
}

void ReadWarm_Source(benchmark::State& state)
{
    startCase(state, "warm");
    auto source = openSource(state);
    readRecords(*source, firstFid(state), 0, kWarmRecords);
    const auto filled = source->geometryCacheSnapshot();
    if (filled.entries != kWarmRecords)
        state.SkipWithError("the warm records do not fit the cache");
    std::atomic<qint64> points { 0 };
    for (auto _ : state) {
        onThreads(threadCount(state), kWarmRecords, [&](int first, int last) {
            for (int pass = 0; pass < kWarmPasses; ++pass)
                points += readRecords(*source, firstFid(state), first, last);
        });
    }
    benchmark::DoNotOptimize(points.load());
    const auto snapshot = source->geometryCacheSnapshot();
    if (snapshot.decodes != filled.decodes)
        state.SkipWithError("warm reads decoded");
    endCase(state, kWarmRecords * kWarmPasses);
}

void ReadWarm_OGR(benchmark::State& state)
{
    startCase(state, "warm");
    readWithOgr(state, 0, kWarmRecords);
    std::atomic<qint64> points { 0 };
    for (auto _ : state) {
        onThreads(threadCount(state), kWarmRecords, [&](int first, int last) {
            for (int pass = 0; pass < kWarmPasses; ++pass)
                points += readWithOgr(state, first, last);
        });
    }
    benchmark::DoNotOptimize(points.load());
    endCase(state, kWarmRecords * kWarmPasses);
}

// Four square windows of `percent` of the area of the polygons' square
// (PolygonFeatures.h: centres in 0 … 100,000), at fixed places.
std::vector<GisExtent> mostWindows(int percent)
{
    constexpr double kSide = 100000.0;
    const double side = kSide * std::sqrt(percent / 100.0);
    std::mt19937 random(57);
    std::uniform_real_distribution<double> corner(0.0, kSide - side);
    std::vector<GisExtent> windows;
    for (int i = 0; i < 4; ++i) {
        const double x = corner(random);
        const double y = corner(random);
        windows.emplace_back(x, y, x + side, y + side);
    }
    return windows;
}

void startQueryCase(benchmark::State& state)
{
    readingCpuSeconds = 0.0;
    datasetPath(state);
    state.SetLabel("geopackage, " + std::to_string(state.range(1)) + "% windows");
    Quillmere::Bench::resetPeakMemory(state);
}

// The GeoPackage (argument 0 = 1) with windows of argument 1 per cent.
void QueryMost_Source(benchmark::State& state)
{
    startQueryCase(state);
    auto source = openSource(state);
    const std::vector<GisExtent> windows = mostWindows(static_cast<int>(state.range(1)));
    qint64 records = 0;
    for (auto _ : state) {
        const double start = threadCpuSeconds();
        for (const GisExtent& window : windows) {
            const QList<int> found = source->query(window);
            records += found.size();
            benchmark::DoNotOptimize(found.constData());
        }
        readingCpuSeconds += threadCpuSeconds() - start;
    }
    endCase(state, static_cast<int>(records / std::max<qint64>(state.iterations(), 1)));
}

void QueryMost_OGR(benchmark::State& state)
{
    startQueryCase(state);
    GDALDatasetUniquePtr dataset(GDALDataset::FromHandle(
        GDALOpenEx(datasetPath(state).toUtf8().constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr)));
    OGRLayer* layer = dataset->GetLayer(0);
    // Geometry and FID only, as the source reads them.
    const char* ignored[] = { "ID", "CODE", "AREA", "NAME", "SINCE", "OGR_STYLE", nullptr };
    layer->SetIgnoredFields(ignored);
    const std::vector<GisExtent> windows = mostWindows(static_cast<int>(state.range(1)));
    qint64 records = 0;
    for (auto _ : state) {
        const double start = threadCpuSeconds();
        for (const GisExtent& window : windows) {
            layer->SetSpatialFilterRect(window.xMin(), window.yMin(), window.xMax(), window.yMax());
            std::vector<GIntBig> found;
            for (;;) {
                OGRFeatureUniquePtr feature(layer->GetNextFeature());
                if (!feature)
                    break;
                found.push_back(feature->GetFID());
            }
            records += qint64(found.size());
            benchmark::DoNotOptimize(found.data());
        }
        layer->SetSpatialFilter(nullptr);
        readingCpuSeconds += threadCpuSeconds() - start;
    }
    endCase(state, static_cast<int>(records / std::max<qint64>(state.iterations(), 1)));
}

BENCHMARK(ReadCold_Source)
    ->ArgsProduct({ { 0, 1 }, { 1, 4, 8 } })
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(ReadCold_OGR)
    ->ArgsProduct({ { 0, 1 }, { 1, 4, 8 } })
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(ReadWarm_Source)
    ->ArgsProduct({ { 0, 1 }, { 1, 4, 8 } })
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(ReadWarm_OGR)
    ->ArgsProduct({ { 0, 1 }, { 1, 4, 8 } })
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(QueryMost_Source)
    ->ArgsProduct({ { 1 }, { 35, 60, 90 } })
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(QueryMost_OGR)
    ->ArgsProduct({ { 1 }, { 35, 60, 90 } })
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return Quillmere::Bench::runBenchmarksWithRatios(argc, argv);
}
