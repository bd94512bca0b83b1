// What a host waits for when it reads or edits the features of a file layer
// through the C interface, at 10,000 and 100,000 features, in one run:
//
// - AttributeRows: every row of a layer read once through
//   QuillmereViewer_GetLayerFeatureAttributesJson, in row order, right after
//   the file was added. The peers are the same grid of squares (EPSG:32633,
//   an integer, a text and a real field) from a GeoPackage and from a
//   shapefile.
// - AttributeEdits, AttributeUndos, AttributeRedos: n calls of
//   QuillmereViewer_SetFeatureAttributesInEditLayerJson, one per feature of
//   a GeoPackage in an edit session; then n calls of
//   QuillmereViewer_UndoEditLayer; then n of QuillmereViewer_RedoEditLayer.
//   Each case times its own phase, the phases before it made untimed.
// - DeleteSelected: one call of
//   QuillmereViewer_DeleteSelectedFeaturesFromEditLayer with every feature
//   of a GeoPackage selected (selected untimed, through
//   QuillmereViewer_SelectFeaturesInScreenRect over the whole view).
//
// A batch starts from a new viewer with the file just added; the viewer is
// hidden and no events run between the calls, as in a host's loop.
//
// Run: bench_FileLayerEditingInteropBench (offscreen platform unless one is
// set); --benchmark_filter picks families or sizes, since a slow build may
// take long at the larger size. The ratio table compares the two formats of
// AttributeRows.

#include "BenchFolder.h"
#include "PeakMemory.h"
#include "QtBenchmarkMain.h"
#include "RatioReporter.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

QTemporaryDir& folder()
{
    static QTemporaryDir dir(Quillmere::Bench::benchFolderTemplate("file-layer-editing"));
    return dir;
}

// A grid of n squares of 50 m, 100 m apart, written once per driver and size.
QString gridFile(const char* driverName, const char* suffix, int n)
{
    static std::map<std::pair<std::string, int>, QString> made;
    const auto key = std::make_pair(std::string(driverName), n);
    if (const auto found = made.find(key); found != made.end())
        return found->second;
    const QString path = QDir(folder().path()).filePath(QStringLiteral("grid%1.%2").arg(n).arg(suffix));
    GDALAllRegister();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(driverName);
    GDALDatasetUniquePtr dataset(
        driver ? driver->Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr) : nullptr);
    if (!dataset)
        return {};
    OGRSpatialReference utm;
    utm.importFromEPSG(32633);
    OGRLayer* layer = dataset->CreateLayer("grid", &utm, wkbPolygon, nullptr);
    OGRFieldDefn id("id", OFTInteger);
    OGRFieldDefn name("name", OFTString);
    name.SetWidth(32);
    OGRFieldDefn area("area", OFTReal);
    layer->CreateField(&id);
    layer->CreateField(&name);
    layer->CreateField(&area);
    const int side = int(std::ceil(std::sqrt(double(n))));
    bool written = layer->StartTransaction() == OGRERR_NONE;
    for (int i = 0; i < n; ++i) {
        const double x = 500000.0 + (i % side) * 100.0;
        const double y = 5000000.0 + (i / side) * 100.0;
        OGRLinearRing ring;
        ring.addPoint(x, y);
        ring.addPoint(x + 50, y);
        ring.addPoint(x + 50, y + 50);
        ring.addPoint(x, y + 50);
        ring.addPoint(x, y);
        OGRPolygon square;
        square.addRing(&ring);
        OGRFeature feature(layer->GetLayerDefn());
        feature.SetField(0, i);
        feature.SetField(1, ("square " + std::to_string(i)).c_str());
        feature.SetField(2, 2500.0 + i);
        feature.SetGeometry(&square);
        written = written && layer->CreateFeature(&feature) == OGRERR_NONE;
    }
    written = written && layer->CommitTransaction() == OGRERR_NONE;
    dataset.reset();
    if (!written)
        return {};
    made[key] = path;
    return path;
}

// A viewer made through the interface with the file added as layer 0.
struct FileViewer
{
    QuillmereViewerHandle handle = QuillmereViewer_Create(512, 512);
    explicit FileViewer(const QString& path)
    {
        added = !path.isEmpty() && QuillmereViewer_AddLayerFile(handle, path.toStdWString().c_str())
            && QuillmereViewer_ZoomToLayer(handle, 0);
    }
    ~FileViewer()
    {
        QuillmereViewer_Destroy(handle);
        QCoreApplication::processEvents();
    }
    bool added = false;
};

void readEveryRow(benchmark::State& state, const char* driverName, const char* suffix)
{
    const int n = int(state.range(0));
    const QString path = gridFile(driverName, suffix, n);
    std::vector<wchar_t> buffer(4096);
    Quillmere::Bench::resetPeakMemory(state);
    for (auto _ : state) {
        state.PauseTiming();
        auto viewer = std::make_unique<FileViewer>(path);
        if (!viewer->added || QuillmereViewer_GetLayerFeatureCount(viewer->handle, 0) != n)
            state.SkipWithError("the file was not added whole");
        state.ResumeTiming();
        qint64 characters = 0;
        for (int row = 0; row < n; ++row)
            characters += QuillmereViewer_GetLayerFeatureAttributesJson(
                viewer->handle, 0, row, buffer.data(), int(buffer.size()));
        benchmark::DoNotOptimize(characters);
        state.PauseTiming();
        viewer.reset();
        state.ResumeTiming();
    }
    state.counters["per_row"] = benchmark::Counter(
        double(state.iterations()) * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    Quillmere::Bench::reportPeakMemory(state);
}

void AttributeRows_GeoPackage(benchmark::State& state)
{
    readEveryRow(state, "GPKG", "gpkg");
}

void AttributeRows_Shapefile(benchmark::State& state)
{
    readEveryRow(state, "ESRI Shapefile", "shp");
}

enum class EditPhase
{
    Edits,
    Undos,
    Redos,
};

// n attribute edits, then n undos, then n redos; the phase named is timed.
void editUndoRedo(benchmark::State& state, EditPhase timed)
{
    const int n = int(state.range(0));
    const QString path = gridFile("GPKG", "gpkg", n);
    Quillmere::Bench::resetPeakMemory(state);
    for (auto _ : state) {
        state.PauseTiming();
        auto viewer = std::make_unique<FileViewer>(path);
        if (!viewer->added || !QuillmereViewer_BeginEditLayer(viewer->handle, 0))
            state.SkipWithError("no edit session");
        const QuillmereViewerHandle handle = viewer->handle;
        int done = 0;
        const auto phase = [&](EditPhase which, const std::function<bool(int)>& call) {
            if (which == timed)
                state.ResumeTiming();
            for (int i = 0; i < n; ++i)
                done += call(i) ? 1 : 0;
            if (which == timed)
                state.PauseTiming();
        };
        phase(EditPhase::Edits, [handle](int i) {
            const std::wstring json = L"{\"name\":\"edited " + std::to_wstring(i) + L"\"}";
            return QuillmereViewer_SetFeatureAttributesInEditLayerJson(handle, 0, 0, i + 1, json.c_str());
        });
        if (timed != EditPhase::Edits)
            phase(EditPhase::Undos, [handle](int) { return QuillmereViewer_UndoEditLayer(handle, 0); });
        if (timed == EditPhase::Redos)
            phase(EditPhase::Redos, [handle](int) { return QuillmereViewer_RedoEditLayer(handle, 0); });
        const int expected = timed == EditPhase::Edits ? n : timed == EditPhase::Undos ? 2 * n : 3 * n;
        if (done != expected)
            state.SkipWithError("a call was refused");
        QuillmereViewer_RollbackEditLayer(handle, 0);
        viewer.reset();
        state.ResumeTiming();
    }
    Quillmere::Bench::reportPeakMemory(state);
}

void AttributeEdits_GeoPackage(benchmark::State& state)
{
    editUndoRedo(state, EditPhase::Edits);
}

void AttributeUndos_GeoPackage(benchmark::State& state)
{
    editUndoRedo(state, EditPhase::Undos);
}

void AttributeRedos_GeoPackage(benchmark::State& state)
{
    editUndoRedo(state, EditPhase::Redos);
}

void DeleteSelected_GeoPackage(benchmark::State& state)
{
    const int n = int(state.range(0));
    const QString path = gridFile("GPKG", "gpkg", n);
    Quillmere::Bench::resetPeakMemory(state);
    for (auto _ : state) {
        state.PauseTiming();
        auto viewer = std::make_unique<FileViewer>(path);
        const QuillmereViewerHandle handle = viewer->handle;
        if (!viewer->added || !QuillmereViewer_BeginEditLayer(handle, 0)
            || QuillmereViewer_SelectFeaturesInScreenRect(handle, 0, 0, 512, 512, 0) != n)
            state.SkipWithError("the features were not all selected");
        state.ResumeTiming();
        const bool deleted = QuillmereViewer_DeleteSelectedFeaturesFromEditLayer(handle);
        state.PauseTiming();
        if (!deleted || QuillmereViewer_GetSelectedFeatureCount(handle) != 0)
            state.SkipWithError("the delete was refused");
        QuillmereViewer_RollbackEditLayer(handle, 0);
        viewer.reset();
        state.ResumeTiming();
    }
    Quillmere::Bench::reportPeakMemory(state);
}

BENCHMARK(AttributeRows_GeoPackage)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(AttributeRows_Shapefile)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(AttributeEdits_GeoPackage)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(AttributeUndos_GeoPackage)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(AttributeRedos_GeoPackage)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(DeleteSelected_GeoPackage)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return Quillmere::Bench::runWidgetBenchmarks<Quillmere::Bench::RatioReporter>(argc, argv, [] {});
}
