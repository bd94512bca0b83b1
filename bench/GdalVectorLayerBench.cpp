// The GDAL vector layer against plain OGR on a 1,000,000-feature polygon
// shapefile and the same features in a GeoPackage (argument 0 and 1), in one
// binary on the same files:
//   - MetadataOpen: GisLayerGdalVector::open (shape type, definitions, extent,
//     count) against GDALOpenEx + GetFeatureCount + GetExtent + close;
//   - ColumnSample: attributeValueForRow for every row of one real field,
//     starting from an empty column cache, against an OGR loop reading that
//     field of every feature;
//   - ReadDataset: readVectorDataset into shapes with attributes, against an
//     OGR loop fetching every feature with its geometry and every field.
// The files (8- to 12-vertex polygons, one in ten with a hole; an integer, a
// 64-bit integer, a real, a text and a date field) are generated in set-up
// with a fixed seed, in a temporary folder (QUILLMERE_BENCH_DIR when set).
// Each case resets the process's peak resident size at its start and reports
// the peak it reached (peak_rss_MiB) and the resident size it started from;
// ReadDataset_Layer also reports the heap the read shapes hold (held_MiB).
// ReadDataset runs twice: from a heap given back to the system (the pages of
// the shapes are faulted in anew, as in a first read) and from a warm heap.
// The table ends with each case's time as a ratio to its OGR peer.

#include "PolygonDatasets.h"
#include "RatioReporter.h"
#include "formats/gdal/GdalEnvironment.h"
#include "formats/gdal/GdalVectorLayer.h"
#include "formats/gdal/GisLayerGdalVector.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>

namespace {

using namespace Quillmere::Formats::Common::Gdal;

constexpr int kFeatureCount = 1000000;

const QString& datasetPath(const benchmark::State& state)
{
    static const Quillmere::Bench::PolygonDatasets instance(
        "vector-layer-bench", kFeatureCount);
    return instance.paths[state.range(0)];
}

const char* formatName(const benchmark::State& state)
{
    return state.range(0) == 0 ? "shapefile" : "geopackage";
}

// A memory figure of this process from /proc/self/status ("VmRSS:" now,
// "VmHWM:" the peak since the last reset), in MiB.
double memoryMiB(const char* key)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qsizetype(qstrlen(key))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// Heap the process has allocated and not freed, in MiB.
double heapInUseMiB()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// Gives freed heap back, resets the peak to the current resident size and
// reports that as the starting point.
void startCase(benchmark::State& state)
{
    datasetPath(state);
    state.SetLabel(formatName(state));
    malloc_trim(0);
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (file.open(QIODevice::WriteOnly))
        file.write("5");
    state.counters["rss_before_MiB"] = memoryMiB("VmRSS:");
}

void endCase(benchmark::State& state)
{
    state.counters["peak_rss_MiB"] = memoryMiB("VmHWM:");
}

GDALDatasetUniquePtr openWithOgr(const benchmark::State& state)
{
    return GDALDatasetUniquePtr(GDALDataset::FromHandle(
        GDALOpenEx(datasetPath(state).toUtf8().constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr)));
}

void MetadataOpen_Layer(benchmark::State& state)
{
    startCase(state);
    GisLayerGdalVector layer(datasetPath(state), formatName(state), QString(formatName(state)) + ".load");
    for (auto _ : state) {
        layer.open();
        benchmark::DoNotOptimize(layer.extent());
    }
    endCase(state);
}

void MetadataOpen_OGR(benchmark::State& state)
{
    startCase(state);
    for (auto _ : state) {
        GDALDatasetUniquePtr dataset = openWithOgr(state);
        OGRLayer* layer = dataset->GetLayer(0);
        benchmark::DoNotOptimize(layer->GetFeatureCount());
        OGREnvelope envelope;
        benchmark::DoNotOptimize(layer->GetExtent(&envelope));
    }
    endCase(state);
}

void ColumnSample_Layer(benchmark::State& state)
{
    startCase(state);
    GisLayerGdalVector layer(datasetPath(state), formatName(state), QString());
    layer.open();
    const QString field = QStringLiteral("AREA");
    for (auto _ : state) {
        layer.clearAttributeValueCache();
        double sum = 0;
        for (int row = 0; row < kFeatureCount; ++row)
            sum += layer.attributeValueForRow(row, field).toDouble();
        benchmark::DoNotOptimize(sum);
    }
    endCase(state);
}

void ColumnSample_OGR(benchmark::State& state)
{
    startCase(state);
    for (auto _ : state) {
        GDALDatasetUniquePtr dataset = openWithOgr(state);
        OGRLayer* layer = dataset->GetLayer(0);
        const int index = layer->GetLayerDefn()->GetFieldIndex("AREA");
        double sum = 0;
        for (auto& feature : *layer)
            sum += feature->GetFieldAsDouble(index);
        benchmark::DoNotOptimize(sum);
    }
    endCase(state);
}

// Second argument 0: every read starts from a heap given back to the system,
// so the read pays for faulting in the pages its shapes take, as a first read
// in a process does; 1: the pages of an earlier read are reused (the binary
// runs with glibc's trim threshold raised, so freed heap stays with it).
void ReadDataset_Layer(benchmark::State& state)
{
    startCase(state);
    const bool warm = state.range(1) != 0;
    if (warm) {
        state.SetLabel(std::string(formatName(state)) + ", warm heap");
        readVectorDataset(datasetPath(state), {});
    }
    std::size_t shapes = 0;
    for (auto _ : state) {
        const double before = heapInUseMiB();
        GdalVectorDatasetContents contents = readVectorDataset(datasetPath(state), {});
        shapes = contents.shapes.size();
        state.PauseTiming();
        state.counters["held_MiB"] = heapInUseMiB() - before;
        contents = {};
        if (!warm)
            malloc_trim(0);
        state.ResumeTiming();
    }
    state.counters["shapes"] = static_cast<double>(shapes);
    endCase(state);
}

void ReadDataset_OGR(benchmark::State& state)
{
    startCase(state);
    if (state.range(1) != 0)
        state.SetLabel(std::string(formatName(state)) + ", warm heap");
    for (auto _ : state) {
        GDALDatasetUniquePtr dataset = openWithOgr(state);
        OGRLayer* layer = dataset->GetLayer(0);
        for (auto& feature : *layer) {
            const OGRGeometry* geometry = feature->GetGeometryRef();
            benchmark::DoNotOptimize(geometry);
            benchmark::DoNotOptimize(feature->GetFieldAsInteger(0));
            benchmark::DoNotOptimize(feature->GetFieldAsInteger64(1));
            benchmark::DoNotOptimize(feature->GetFieldAsDouble(2));
            benchmark::DoNotOptimize(feature->GetFieldAsString(3));
            int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, zone = 0;
            feature->GetFieldAsDateTime(4, &year, &month, &day, &hour, &minute, &second, &zone);
            benchmark::DoNotOptimize(day);
        }
    }
    endCase(state);
}

BENCHMARK(MetadataOpen_Layer)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(MetadataOpen_OGR)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(ColumnSample_Layer)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ColumnSample_OGR)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadDataset_Layer)
    ->ArgsProduct({ { 0, 1 }, { 0, 1 } })
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(ReadDataset_OGR)
    ->ArgsProduct({ { 0, 1 }, { 0, 1 } })
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // glibc gives the freed top of its heap back to the system, so a second
    // read would fault its pages in again: run once more with a threshold
    // that keeps them (the cold cases give them back with malloc_trim). A
    // fixed threshold ends glibc's own raising of the size it maps blocks
    // for, which is set here to where that raising ends (32 MiB), so that
    // GDAL's index buffers of a few MiB come from the heap as they would.
    if (std::getenv("GLIBC_TUNABLES") == nullptr) {
        setenv("GLIBC_TUNABLES",
            "glibc.malloc.trim_threshold=68719476736:glibc.malloc.mmap_threshold=33554432", 1);
        execv("/proc/self/exe", argv);
    }
    return Quillmere::Bench::runBenchmarksWithRatios(argc, argv);
}
