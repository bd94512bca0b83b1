// Reading a 1,000,000-feature polygon shapefile into core shapes with their
// attributes, against a plain OGR loop that only fetches each feature and its
// geometry, in one binary on the same file:
//   - OgrFetchLoop: GetNextFeature and GetGeometryRef, nothing else;
//   - ConvertToShapes/0: shapeFromOgrGeometry plus every field through
//     variantFromOgrField into the shape's attribute hash, each shape dropped
//     after conversion (the conversion cost alone);
//   - ConvertToShapes/1: the same, keeping every shape, as reading a dataset
//     into memory does.
// The shapefile (8- to 12-vertex polygons, one in ten with a hole; an integer,
// a 64-bit integer, a real, a text and a date field) is generated in set-up
// with a fixed seed. Each case reports the process's peak resident set size
// so far (getrusage); run a case alone (--benchmark_filter) for its own peak.
// After the table, each case is printed as a ratio to the OGR loop.

#include "PolygonFeatures.h"
#include "core/shapes/GisShape.h"
#include "formats/gdal/GdalVectorLayer.h"

#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using namespace Quillmere::Formats::Common::Gdal;
using Quillmere::Core::Shapes::GisAttributes;
using Quillmere::Core::Shapes::GisShape;

constexpr int kFeatureCount = 1000000;

// The shapefile, written once per process into a temporary folder.
struct Dataset
{
    QTemporaryDir folder;
    std::string path;

    Dataset()
    {
        GDALAllRegister();
        path = (folder.path() + "/polygons.shp").toStdString();
        GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("ESRI Shapefile");
        GDALDatasetUniquePtr dataset(driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
        OGRLayer* layer = dataset->CreateLayer("polygons", nullptr, wkbPolygon, nullptr);
        if (layer == nullptr || !Quillmere::Bench::createPolygonFields(*layer)) {
            std::fprintf(stderr, "cannot write the benchmark shapefile\n");
            std::abort();
        }
        std::mt19937_64 random(20240611);
        for (int i = 0; i < kFeatureCount; ++i) {
            OGRFeature feature(layer->GetLayerDefn());
            Quillmere::Bench::fillPolygonFeature(feature, i, random);
            if (layer->CreateFeature(&feature) != OGRERR_NONE) {
                std::fprintf(stderr, "cannot write the benchmark shapefile\n");
                std::abort();
            }
        }
    }
};

const Dataset& dataset()
{
    static const Dataset instance;
    return instance;
}

GDALDatasetUniquePtr openDataset()
{
    return GDALDatasetUniquePtr(GDALDataset::Open(dataset().path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
}

void reportPeakMemory(benchmark::State& state, std::size_t features)
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["features"] = static_cast<double>(features);
}

void OgrFetchLoop(benchmark::State& state)
{
    dataset();
    std::size_t features = 0;
    for (auto _ : state) {
        GDALDatasetUniquePtr source = openDataset();
        features = 0;
        for (auto& feature : *source->GetLayer(0)) {
            const OGRGeometry* geometry = feature->GetGeometryRef();
            benchmark::DoNotOptimize(geometry);
            ++features;
        }
    }
    reportPeakMemory(state, features);
}

void ConvertToShapes(benchmark::State& state)
{
    dataset();
    const bool keep = state.range(0) != 0;
    std::size_t features = 0;
    for (auto _ : state) {
        GDALDatasetUniquePtr source = openDataset();
        OGRLayer* layer = source->GetLayer(0);
        // Field names once per layer; the shapes share them.
        QList<QString> names;
        const OGRFeatureDefn* definition = layer->GetLayerDefn();
        for (int i = 0; i < definition->GetFieldCount(); ++i)
            names.append(attributeDefinitionFromOgrField(definition->GetFieldDefn(i)).name);

        std::vector<std::unique_ptr<GisShape>> shapes;
        if (keep)
            shapes.reserve(static_cast<std::size_t>(layer->GetFeatureCount()));
        features = 0;
        for (auto& feature : *layer) {
            std::unique_ptr<GisShape> shape = shapeFromOgrGeometry(feature->GetGeometryRef());
            if (!shape)
                continue;
            GisAttributes& attributes = shape->attributes();
            attributes.reserve(names.size());
            for (int i = 0; i < names.size(); ++i)
                attributes.emplace(names[i], variantFromOgrField(feature.get(), i));
            ++features;
            if (keep)
                shapes.push_back(std::move(shape));
            else
                benchmark::DoNotOptimize(shape.get());
        }
        state.PauseTiming();
        shapes.clear();
        shapes.shrink_to_fit();
        state.ResumeTiming();
    }
    reportPeakMemory(state, features);
}

BENCHMARK(OgrFetchLoop)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ConvertToShapes)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The usual table, then every case as a ratio to the OGR loop: medians when
// run with --benchmark_repetitions (best with
// --benchmark_enable_random_interleaving=true on a busy machine), else the
// single run.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                m_medians[name] = run.GetAdjustedRealTime();
            else if (run.run_type == Run::RT_Iteration)
                m_singles[name] = run.GetAdjustedRealTime();
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::map<std::string, double> times = m_singles;
        for (const auto& [name, time] : m_medians)
            times[name] = time;
        const auto peer = times.find("OgrFetchLoop/iterations:3/real_time");
        if (peer == times.end())
            return;
        std::printf("\nRatio to the plain OGR loop (%.0f ms%s):\n", peer->second,
            m_medians.empty() ? "" : ", medians");
        for (const auto& [name, time] : times)
            std::printf("  %-45s %.2fx\n", name.c_str(), time / peer->second);
    }

private:
    std::map<std::string, double> m_singles;
    std::map<std::string, double> m_medians;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
