// Committing one attribute edit to a 1,000,000-feature polygon layer, the
// whole commit (the copy with the edit written under temporary names, the
// swap over the dataset, the reopen of the layer's metadata), against
// GDALVectorTranslate (the library form of ogr2ogr) copying the same layer,
// on a shapefile and a GeoPackage (argument 0 and 1), in one binary on the
// same files:
//   - Commit_Layer: GisLayerGdalVector::commitEdit after one attribute edit;
//     the counter swap_ms is the swap's own time (from its journal to the
//     removal of the backups), averaged over the iterations;
//   - Commit_GDALVectorTranslate: GDALVectorTranslate into the same driver.
// The files are generated in set-up with a fixed seed, in a temporary folder
// (QUILLMERE_BENCH_DIR when set). The table ends with each case's time as a
// ratio to the faster of the two.

#include "BenchFolder.h"
#include "PeakMemory.h"
#include "PolygonFeatures.h"
#include "RatioReporter.h"
#include "formats/gdal/GdalDatasetStaging.h"
#include "formats/gdal/GdalEnvironment.h"
#include "formats/gdal/GdalVectorLayer.h"
#include "formats/vector/geopackage/GisLayerGPKG.h"
#include "formats/vector/shapefile/GisLayerSHP.h"

#include <QString>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <gdal_priv.h>
#include <gdal_utils.h>
#include <ogrsf_frmts.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

namespace {

using namespace Quillmere::Formats::Common::Gdal;

constexpr int kFeatureCount = 1000000;
const char* const kDrivers[2] = { "ESRI Shapefile", "GPKG" };
const char* const kSuffixes[2] = { "shp", "gpkg" };

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "benchmark set-up failed: %s\n", what);
    std::abort();
}

struct Sources
{
    QTemporaryDir folder { Quillmere::Bench::benchFolderTemplate("vector-commit-bench") };
    QString paths[2];

    Sources()
    {
        registerGdalVectorDrivers();
        for (int i = 0; i < 2; ++i) {
            paths[i] = folder.filePath(QStringLiteral("polygons.%1").arg(kSuffixes[i]));
            if (const char* failure = Quillmere::Bench::writePolygonDataset(
                    kDrivers[i], paths[i].toUtf8().constData(), kFeatureCount, 20240611))
                fail(failure);
        }
    }
};

const Sources& sources()
{
    static const Sources instance;
    return instance;
}

void startCase(benchmark::State& state)
{
    sources();
    state.SetLabel(state.range(0) == 0 ? "shapefile" : "geopackage");
    Quillmere::Bench::resetPeakMemory(state);
}

void Commit_Layer(benchmark::State& state)
{
    startCase(state);
    const QString path = sources().paths[state.range(0)];
    std::unique_ptr<GisLayerGdalVector> layer;
    if (state.range(0) == 0)
        layer = std::make_unique<Quillmere::Formats::Vector::Shapefile::GisLayerSHP>(path);
    else
        layer = std::make_unique<Quillmere::Formats::Vector::GeoPackage::GisLayerGPKG>(path);
    layer->open();
    // A commit runs two swaps, the copy's onto the temporary names and the
    // one over the dataset; the last one is timed, from its start (the
    // flush of the new files) to the removal of the backups.
    using Clock = std::chrono::steady_clock;
    Clock::time_point start;
    double swapSeconds = 0;
    GdalDatasetStaging::setStepHook([&](const char* step) {
        if (std::strcmp(step, "start") == 0)
            start = Clock::now();
        else if (std::strcmp(step, "cleaned") == 0)
            swapSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    });
    double swapTotal = 0;
    int edit = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!layer->beginEdit()
            || !layer->setProviderFeatureAttributesEdit(
                1, { { "NAME", QStringLiteral("edit %1").arg(++edit) } }))
            state.SkipWithError("edit refused");
        swapSeconds = 0;
        state.ResumeTiming();
        if (!layer->commitEdit())
            state.SkipWithError("commit failed");
        swapTotal += swapSeconds;
    }
    GdalDatasetStaging::setStepHook({});
    state.counters["swap_ms"] = swapTotal * 1000.0 / static_cast<double>(state.iterations());
    Quillmere::Bench::reportPeakMemory(state);
}

void Commit_GDALVectorTranslate(benchmark::State& state)
{
    startCase(state);
    const QByteArray source = sources().paths[state.range(0)].toUtf8();
    const QString targetPath
        = sources().folder.filePath(QStringLiteral("copy.%1").arg(kSuffixes[state.range(0)]));
    const QByteArray target = targetPath.toUtf8();
    for (auto _ : state) {
        state.PauseTiming();
        removeSidecars(targetPath, { ".shp", ".shx", ".dbf", ".prj", ".cpg", ".gpkg" });
        state.ResumeTiming();
        GDALDatasetH input = GDALOpenEx(source.constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
        CPLStringList arguments;
        arguments.AddString("-f");
        arguments.AddString(kDrivers[state.range(0)]);
        GDALVectorTranslateOptions* options = GDALVectorTranslateOptionsNew(arguments.List(), nullptr);
        int usageError = 0;
        GDALDatasetH output
            = GDALVectorTranslate(target.constData(), nullptr, 1, &input, options, &usageError);
        GDALVectorTranslateOptionsFree(options);
        if (output == nullptr)
            state.SkipWithError("GDALVectorTranslate failed");
        GDALClose(output);
        GDALClose(input);
    }
    Quillmere::Bench::reportPeakMemory(state);
}

BENCHMARK(Commit_Layer)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Commit_GDALVectorTranslate)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return Quillmere::Bench::runBenchmarksWithRatios(argc, argv);
}
