// Copying a 1,000,000-feature polygon dataset with pending edits, as a commit
// does, against GDALVectorTranslate (the library form of ogr2ogr) copying the
// same layer unedited, on a shapefile and a GeoPackage (argument 0 and 1), in
// one binary on the same files:
//   - Copy_Writer: copyVectorDataset with 1% of the rows deleted and 1% edited
//     (a new name and a new polygon each), written aside and moved into place;
//   - Copy_GDALVectorTranslate: GDALVectorTranslate into the same driver.
// The files (8- to 12-vertex polygons, one in ten with a hole; an integer, a
// 64-bit integer, a real, a text and a date field) are generated in set-up
// with a fixed seed, in a temporary folder (QUILLMERE_BENCH_DIR when set).
// Each case resets the process's peak resident size at its start and reports
// the peak it reached (peak_rss_MiB) and the resident size it started from.
// The table ends with each case's time as a ratio to the faster of the two.

#include "PeakMemory.h"
#include "PolygonFeatures.h"
#include "RatioReporter.h"
#include "core/shapes/GisShapePolygon.h"
#include "formats/gdal/GdalEnvironment.h"
#include "formats/gdal/GdalVectorLayer.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <gdal_priv.h>
#include <gdal_utils.h>
#include <ogrsf_frmts.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

namespace {

using namespace Quillmere::Formats::Common::Gdal;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;

constexpr int kFeatureCount = 1000000;
const char* const kDrivers[2] = { "ESRI Shapefile", "GPKG" };
const char* const kSuffixes[2] = { "shp", "gpkg" };

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "benchmark set-up failed: %s\n", what);
    std::abort();
}

QString benchFolderTemplate()
{
    const QString base = qEnvironmentVariableIsSet("QUILLMERE_BENCH_DIR")
        ? qEnvironmentVariable("QUILLMERE_BENCH_DIR")
        : QDir::tempPath();
    return QDir(base).filePath(QStringLiteral("vector-copy-bench-XXXXXX"));
}

// Both source files, written once per process, and the edits: every 100th
// row deleted, every 100th row from 50 on renamed and given a square.
struct Sources
{
    QTemporaryDir folder { benchFolderTemplate() };
    QString paths[2];
    GdalVectorDatasetEdits edits;

    Sources()
    {
        registerGdalVectorDrivers();
        GDALDatasetUniquePtr datasets[2];
        OGRLayer* layers[2] = {};
        for (int i = 0; i < 2; ++i) {
            paths[i] = folder.filePath(QStringLiteral("polygons.%1").arg(kSuffixes[i]));
            GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(kDrivers[i]);
            datasets[i].reset(driver->Create(paths[i].toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr));
            if (!datasets[i])
                fail("create");
            layers[i] = datasets[i]->CreateLayer("polygons", nullptr, wkbPolygon, nullptr);
            if (layers[i] == nullptr || !Quillmere::Bench::createPolygonFields(*layers[i]))
                fail("layer");
        }
        if (layers[1]->StartTransaction() != OGRERR_NONE)
            fail("transaction");
        std::mt19937_64 random(20240611);
        for (int i = 0; i < kFeatureCount; ++i) {
            OGRFeature feature(layers[0]->GetLayerDefn());
            Quillmere::Bench::fillPolygonFeature(feature, i, random);
            if (layers[0]->CreateFeature(&feature) != OGRERR_NONE)
                fail("feature");
            OGRFeature copy(layers[1]->GetLayerDefn());
            copy.SetFrom(&feature);
            copy.SetFID(OGRNullFID);
            if (layers[1]->CreateFeature(&copy) != OGRERR_NONE)
                fail("feature");
        }
        if (layers[1]->CommitTransaction() != OGRERR_NONE)
            fail("commit");

        for (int row = 0; row < kFeatureCount; row += 100) {
            edits.deletedRows.insert(row);
            const int edited = row + 50;
            edits.attributeEdits.insert(edited, { { "NAME", QStringLiteral("edited %1").arg(edited) } });
            auto square = std::make_shared<GisShapePolygon>();
            const double x = edited % 1000 * 100.0;
            const double y = edited / 1000 * 100.0;
            square->parts().append(
                { GisShapePoint(x, y), GisShapePoint(x, y + 10), GisShapePoint(x + 10, y + 10),
                    GisShapePoint(x + 10, y), GisShapePoint(x, y) });
            edits.geometryEdits.insert(edited, square);
        }
    }
};

const Sources& sources()
{
    static const Sources instance;
    return instance;
}

QString targetPath(const benchmark::State& state)
{
    return sources().folder.filePath(QStringLiteral("copy.%1").arg(kSuffixes[state.range(0)]));
}

// Removes the previous copy, outside the timed part.
void removeTarget(const benchmark::State& state)
{
    const QString target = targetPath(state);
    removeSidecars(target, { ".shp", ".shx", ".dbf", ".prj", ".cpg", ".gpkg" });
}

void startCase(benchmark::State& state)
{
    sources();
    state.SetLabel(state.range(0) == 0 ? "shapefile" : "geopackage");
    Quillmere::Bench::resetPeakMemory(state);
}

void Copy_Writer(benchmark::State& state)
{
    startCase(state);
    const QString source = sources().paths[state.range(0)];
    const QString target = targetPath(state);
    for (auto _ : state) {
        state.PauseTiming();
        removeTarget(state);
        state.ResumeTiming();
        copyVectorDataset(source, target, kDrivers[state.range(0)], "copy", sources().edits);
    }
    Quillmere::Bench::reportPeakMemory(state);
}

void Copy_GDALVectorTranslate(benchmark::State& state)
{
    startCase(state);
    const QByteArray source = sources().paths[state.range(0)].toUtf8();
    const QByteArray target = targetPath(state).toUtf8();
    for (auto _ : state) {
        state.PauseTiming();
        removeTarget(state);
        state.ResumeTiming();
        GDALDatasetH input = GDALOpenEx(source.constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
        CPLStringList arguments;
        arguments.AddString("-f");
        arguments.AddString(kDrivers[state.range(0)]);
        arguments.AddString("-nln");
        arguments.AddString("copy");
        GDALVectorTranslateOptions* options = GDALVectorTranslateOptionsNew(arguments.List(), nullptr);
        int usageError = 0;
        GDALDatasetH output = GDALVectorTranslate(target.constData(), nullptr, 1, &input, options, &usageError);
        GDALVectorTranslateOptionsFree(options);
        if (output == nullptr)
            state.SkipWithError("GDALVectorTranslate failed");
        GDALClose(output);
        GDALClose(input);
    }
    Quillmere::Bench::reportPeakMemory(state);
}

BENCHMARK(Copy_Writer)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Copy_GDALVectorTranslate)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return Quillmere::Bench::runBenchmarksWithRatios(argc, argv);
}
