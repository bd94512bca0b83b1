// Reading a DXF drawing of 1,000,000 entities (a quarter each of LINE,
// LWPOLYLINE, ARC and CIRCLE, generated once with a fixed seed in the form
// AutoCAD writes them, subclass markers and handles included):
//   - DxfRead_Quillmere: GisLayerDXF::open into in-memory shapes with their
//     attributes, the layer destroyed inside the timed loop;
//   - DxfRead_OGR: GDAL's own DXF driver, every feature fetched with
//     GetNextFeature (geometry and fields) and destroyed at once;
//   - DxfRead_OGRKept: the same, with every feature kept until the read ends,
//     as the layer keeps its shapes, and destroyed inside the timed loop.
// Counters: entities per second, the file's megabytes per second, and the
// heap the result holds when the read ends.
//
// Before the table, each reader reads the drawing once untimed and that first
// read's time is printed: it includes the cost of fresh memory pages, which
// on some virtual machines is many times that of the reading itself. The
// table then measures reads in a warm process: the heap is told to keep freed
// memory (no trimming), so later reads reuse the pages of earlier ones, as in
// a viewer that has opened layers before. After the table come the ratios to
// the fastest reader, the first reads' times and the peak resident size.

#include "core/shapes/GisShape.h"
#include "formats/vector/dxf/GisLayerDXF.h"
#include "RatioReporter.h"

#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <gdal.h>
#include <ogr_api.h>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using Quillmere::Formats::Vector::Dxf::GisLayerDXF;

constexpr int kEntities = 1000000;
constexpr unsigned kSeed = 20240517;

std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

// Appends the common entity head: type, handle, layer and subclass markers.
void head(std::string& out, const char* type, int handle, int layer, const char* subclass)
{
    char text[160];
    std::snprintf(text, sizeof text, "  0\n%s\n  5\n%X\n100\nAcDbEntity\n  8\nLayer%02d\n100\n%s\n", type,
        handle + 0x100, layer, subclass);
    out += text;
}

void pair(std::string& out, const char* code, double value)
{
    out += code;
    out += '\n';
    out += number(value);
    out += '\n';
}

struct Drawing
{
    QTemporaryDir folder;
    QString path;
    qint64 bytes = 0;
};

// The generated drawing, written once per process.
const Drawing& drawing()
{
    static Drawing d = [] {
        Drawing result;
        result.path = result.folder.filePath("million.dxf");
        std::mt19937_64 random(kSeed);
        std::uniform_real_distribution<double> coordinate(0.0, 100000.0);
        std::uniform_real_distribution<double> offset(-50.0, 50.0);
        std::uniform_real_distribution<double> radius(0.5, 40.0);
        std::uniform_real_distribution<double> angle(0.0, 360.0);
        std::uniform_int_distribution<int> layer(0, 11);
        std::uniform_int_distribution<int> vertices(2, 12);
        std::ofstream file(result.path.toStdString(), std::ios::binary);
        std::string out = "  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\nAC1015\n  0\nENDSEC\n"
                          "  0\nSECTION\n  2\nENTITIES\n";
        for (int i = 0; i < kEntities; ++i) {
            const double x = coordinate(random);
            const double y = coordinate(random);
            switch (i % 4) {
            case 0:
                head(out, "LINE", i, layer(random), "AcDbLine");
                pair(out, " 10", x), pair(out, " 20", y), pair(out, " 30", 0.0);
                pair(out, " 11", x + offset(random)), pair(out, " 21", y + offset(random)), pair(out, " 31", 0.0);
                break;
            case 1: {
                const int n = vertices(random);
                head(out, "LWPOLYLINE", i, layer(random), "AcDbPolyline");
                out += " 90\n" + std::to_string(n) + "\n 70\n" + (i % 3 == 0 ? "1" : "0") + "\n";
                for (int v = 0; v < n; ++v)
                    pair(out, " 10", x + offset(random)), pair(out, " 20", y + offset(random));
                break;
            }
            case 2:
                head(out, "ARC", i, layer(random), "AcDbCircle");
                pair(out, " 10", x), pair(out, " 20", y), pair(out, " 30", 0.0), pair(out, " 40", radius(random));
                out += "100\nAcDbArc\n";
                pair(out, " 50", angle(random)), pair(out, " 51", angle(random));
                break;
            default:
                head(out, "CIRCLE", i, layer(random), "AcDbCircle");
                pair(out, " 10", x), pair(out, " 20", y), pair(out, " 30", 0.0), pair(out, " 40", radius(random));
                break;
            }
            if (out.size() > (std::size_t(1) << 24)) {
                file.write(out.data(), std::streamsize(out.size()));
                out.clear();
            }
        }
        out += "  0\nENDSEC\n  0\nEOF\n";
        file.write(out.data(), std::streamsize(out.size()));
        file.close();
        result.bytes = QFileInfo(result.path).size();
        return result;
    }();
    return d;
}

// Heap bytes in use, in megabytes: what a result holds, whether its pages
// were fresh or reused.
double heapMegabytes()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

void setCounters(benchmark::State& state, qint64 features, double heldMegabytes)
{
    state.counters["entities/s"]
        = benchmark::Counter(double(features), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB/s"] = benchmark::Counter(
        double(drawing().bytes) / (1024.0 * 1024.0), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["held_MB"] = heldMegabytes;
}

void DxfRead_Quillmere(benchmark::State& state)
{
    const QString path = drawing().path;
    qint64 features = 0;
    double held = 0;
    for (auto _ : state) {
        const double before = heapMegabytes();
        GisLayerDXF layer(path);
        layer.open();
        features = layer.count();
        held = std::max(held, heapMegabytes() - before);
        benchmark::DoNotOptimize(layer.items().constLast());
    }
    if (features != kEntities)
        state.SkipWithError("not every entity was read");
    setCounters(state, features, held);
}

// Reads every feature; kept collects them when not null.
qint64 readWithOgr(const std::string& path, std::vector<OGRFeatureH>* kept)
{
    GDALDatasetH dataset = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    if (dataset == nullptr)
        return -1;
    OGRLayerH layer = GDALDatasetGetLayer(dataset, 0);
    qint64 features = 0;
    while (OGRFeatureH feature = OGR_L_GetNextFeature(layer)) {
        benchmark::DoNotOptimize(OGR_F_GetGeometryRef(feature));
        if (kept != nullptr)
            kept->push_back(feature);
        else
            OGR_F_Destroy(feature);
        ++features;
    }
    GDALClose(dataset);
    return features;
}

void benchOgr(benchmark::State& state, bool keep)
{
    const std::string path = drawing().path.toStdString();
    qint64 features = 0;
    double held = 0;
    for (auto _ : state) {
        const double before = heapMegabytes();
        std::vector<OGRFeatureH> kept;
        features = readWithOgr(path, keep ? &kept : nullptr);
        held = std::max(held, heapMegabytes() - before);
        for (OGRFeatureH feature : kept)
            OGR_F_Destroy(feature);
    }
    if (features != kEntities)
        state.SkipWithError("OGR did not return every entity");
    setCounters(state, features, held);
}

void DxfRead_OGR(benchmark::State& state)
{
    benchOgr(state, false);
}

void DxfRead_OGRKept(benchmark::State& state)
{
    benchOgr(state, true);
}

BENCHMARK(DxfRead_Quillmere)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(DxfRead_OGR)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(DxfRead_OGRKept)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    mallopt(M_TRIM_THRESHOLD, -1);
    GDALAllRegister();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // The first read of each reader in this process, untimed by the table.
    const auto seconds = [](const auto& read) {
        const auto start = std::chrono::steady_clock::now();
        read();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const double quillmere = seconds([] {
        GisLayerDXF layer(drawing().path);
        layer.open();
    });
    const double ogr = seconds([] { readWithOgr(drawing().path.toStdString(), nullptr); });
    const double ogrKept = seconds([] {
        std::vector<OGRFeatureH> kept;
        readWithOgr(drawing().path.toStdString(), &kept);
        for (OGRFeatureH feature : kept)
            OGR_F_Destroy(feature);
    });
    Quillmere::Bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("\nDrawing: %d entities, %.1f MB\n", kEntities, double(drawing().bytes) / (1024.0 * 1024.0));
    std::printf("First read in this process: Quillmere %.2f s, OGR %.2f s, OGR kept %.2f s\n", quillmere, ogr, ogrKept);
    std::printf("Peak resident size of the process: %.0f MB\n", double(usage.ru_maxrss) / 1024.0);
    benchmark::Shutdown();
    return 0;
}
