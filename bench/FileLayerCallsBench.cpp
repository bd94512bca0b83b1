// Layer calls a host makes on a shown map of many small file layers, through
// the C interface, at 100 and 1,000 layers (the second argument), so that the
// growth per ten times the layers can be read off side by side. The first
// argument is the kind of file, one layer per file, all files in one folder
// as a user keeps them: 0 GeoPackage, 1 shapefile, 2 GeoJSON.
//
// - AddFiles: QuillmereViewer_AddLayerFile of each file, then events until
//   the first frame of them all is drawn. Reports us_per_layer (the calls)
//   and the peak resident growth per layer over the calls and the frame
//   (peak_per_layer_MiB), what of it stays after the frame
//   (kept_per_layer_MiB) and the files held open per layer after it
//   (files_per_layer).
// - LayersInfo: QuillmereViewer_GetLayersInfoJson of the settled map.
//   Reports us_per_layer.
// - OpenProject: QuillmereViewer_OpenProject of the saved project of the n
//   layers into a fresh shown viewer, then events until its first frame.
//   Reports ms_open (the call) and the memory figures of AddFiles.
// - RemoveAndHide: QuillmereViewer_SetLayerVisible(false) of every other
//   layer and QuillmereViewer_RemoveLayer of a quarter of them, then events
//   until the frame is drawn. Reports us_per_call and the memory figures.
//
// Each file holds one square in its own cell of a grid; the viewer is
// 1000 x 750, shown and zoomed to all the layers. Run it on a display, e.g.
// QT_QPA_PLATFORM=xcb xvfb-run -a bench_FileLayerCallsBench: Qt 6.4 ends a
// shown widget's flush on the offscreen platform in a crash. The files are made once per kind
// and count, outside the timed part, in a folder under QUILLMERE_BENCH_DIR
// (or the system's temporary folder).

#include "BenchFolder.h"
#include "LayersInfoTiming.h"
#include "PeakMemory.h"
#include "QtBenchmarkMain.h"
#include "ShownViewerFrames.h"
#include "tests/support/OgrSquare.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <ogrsf_frmts.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Quillmere::Viewer::Interop::InteropBridge;

constexpr int kWidth = 1000;
constexpr int kHeight = 750;

struct Kind
{
    const char* driver;
    const char* suffix;
};

constexpr Kind kKinds[] = { { "GPKG", "gpkg" }, { "ESRI Shapefile", "shp" }, { "GeoJSON", "geojson" } };

// The n files of a kind, made once.
struct LayerFiles
{
    std::unique_ptr<QTemporaryDir> folder;
    std::vector<std::wstring> paths;
    std::wstring project;
};

bool writeSquareFile(const Kind& kind, const QString& path, int index, int columns)
{
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(kind.driver);
    if (driver == nullptr)
        return false;
    GDALDataset* dataset = driver->Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr);
    if (dataset == nullptr)
        return false;
    OGRSpatialReference wgs84;
    wgs84.SetWellKnownGeogCS("WGS84");
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    OGRLayer* layer = dataset->CreateLayer("squares", &wgs84, wkbPolygon, nullptr);
    bool ok = layer != nullptr;
    if (ok) {
        OGRFieldDefn name("name", OFTString);
        ok = layer->CreateField(&name) == OGRERR_NONE;
    }
    if (ok) {
        const double x = -170.0 + (index % columns) * 0.3;
        const double y = -80.0 + (index / columns) * 0.3;
        const OGRPolygon polygon = Quillmere::Tests::ogrSquare(x, y, 0.2);
        OGRFeature* feature = OGRFeature::CreateFeature(layer->GetLayerDefn());
        feature->SetField("name", index);
        feature->SetGeometry(&polygon);
        ok = layer->CreateFeature(feature) == OGRERR_NONE;
        OGRFeature::DestroyFeature(feature);
    }
    GDALClose(dataset);
    return ok;
}

QuillmereViewerHandle shownViewer()
{
    QuillmereViewerHandle viewer = QuillmereViewer_Create(kWidth, kHeight);
    QuillmereViewer_Show(viewer);
    return viewer;
}

// Events until no render runs or is owed (at least the debounce).
void settle(QuillmereViewerHandle viewer)
{
    Quillmere::Bench::settleViewer(*InteropBridge::viewerFrom(viewer), 0.3);
}

void addAll(QuillmereViewerHandle viewer, const LayerFiles& files)
{
    for (const std::wstring& path : files.paths)
        QuillmereViewer_AddLayerFile(viewer, path.c_str());
}

const LayerFiles& layerFiles(int kindIndex, int n)
{
    static std::map<std::pair<int, int>, LayerFiles> made;
    LayerFiles& files = made[{ kindIndex, n }];
    if (files.folder)
        return files;
    GDALAllRegister();
    const Kind& kind = kKinds[kindIndex];
    files.folder = std::make_unique<QTemporaryDir>(Quillmere::Bench::benchFolderTemplate("file-layer-calls"));
    const QDir dir(files.folder->path());
    const int columns = int(std::ceil(std::sqrt(double(n))));
    for (int i = 0; i < n; ++i) {
        const QString path = dir.filePath(
            QStringLiteral("L%1.%2").arg(i, 5, 10, QLatin1Char('0')).arg(QLatin1String(kind.suffix)));
        if (!writeSquareFile(kind, path, i, columns))
            qFatal("could not write %s", qPrintable(path));
        files.paths.push_back(path.toStdWString());
    }
    files.project = dir.filePath(QStringLiteral("project.qmp")).toStdWString();
    QuillmereViewerHandle viewer = QuillmereViewer_Create(kWidth, kHeight);
    addAll(viewer, files);
    if (!QuillmereViewer_SaveProject(viewer, files.project.c_str()))
        qFatal("could not save the project");
    QuillmereViewer_Destroy(viewer);
    return files;
}

void setLabel(benchmark::State& state)
{
    state.SetLabel(kKinds[state.range(0)].suffix);
}

// The files this process holds open, per layer.
void reportOpenFilesPerLayer(benchmark::State& state, int n)
{
    state.counters["files_per_layer"]
        = double(
              QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size())
        / double(n);
}

void reportPeakPerLayer(benchmark::State& state, int n)
{
    Quillmere::Bench::reportPeakMemoryGrowth(state);
    state.counters["peak_per_layer_MiB"] = state.counters["peak_growth_MiB"] / double(n);
    // What stays after the frame, against the peak: data kept per layer, or
    // work that passed.
    state.counters["kept_per_layer_MiB"]
        = (Quillmere::Bench::memoryMiB("VmRSS:") - state.counters["rss_before_MiB"]) / double(n);
}

// Each iteration makes a new shown viewer, readies it untimed (`prepare`,
// then its frame), and times the host's calls on it (then, untimed, the view
// fitted to the layers when asked, and the frame); reports the peak and kept
// memory and the open files per layer. Gives the calls' nanoseconds in all.
template <typename Prepare, typename Calls>
double timeCallsOnNewViewers(
    benchmark::State& state, int n, const Prepare& prepare, const Calls& calls, bool fitToLayers)
{
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QuillmereViewerHandle viewer = shownViewer();
        prepare(viewer);
        settle(viewer);
        Quillmere::Bench::startPeakMemory(state);
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        calls(viewer);
        total += double(clock.nsecsElapsed());
        if (fitToLayers)
            QuillmereViewer_FullExtent(viewer);
        settle(viewer);
        state.PauseTiming();
        reportPeakPerLayer(state, n);
        reportOpenFilesPerLayer(state, n);
        QuillmereViewer_Destroy(viewer);
        state.ResumeTiming();
    }
    return total;
}

void AddFiles(benchmark::State& state)
{
    const int n = int(state.range(1));
    const LayerFiles& files = layerFiles(int(state.range(0)), n);
    const double calls = timeCallsOnNewViewers(
        state, n, [](QuillmereViewerHandle) {},
        [&files](QuillmereViewerHandle viewer) { addAll(viewer, files); }, true);
    state.counters["us_per_layer"] = calls / 1000.0 / double(state.iterations()) / double(n);
    setLabel(state);
}

void LayersInfo(benchmark::State& state)
{
    const int n = int(state.range(1));
    const LayerFiles& files = layerFiles(int(state.range(0)), n);
    QuillmereViewerHandle viewer = shownViewer();
    addAll(viewer, files);
    QuillmereViewer_FullExtent(viewer);
    settle(viewer);
    Quillmere::Bench::timeLayersInfo(state, viewer, n);
    QuillmereViewer_Destroy(viewer);
    setLabel(state);
}

void OpenProject(benchmark::State& state)
{
    const int n = int(state.range(1));
    const LayerFiles& files = layerFiles(int(state.range(0)), n);
    const double open = timeCallsOnNewViewers(
        state, n, [](QuillmereViewerHandle) {},
        [&files, &state](QuillmereViewerHandle viewer) {
            if (!QuillmereViewer_OpenProject(viewer, files.project.c_str()))
                state.SkipWithError("the project did not open");
        },
        false);
    state.counters["ms_open"] = open / 1e6 / double(state.iterations());
    setLabel(state);
}

void RemoveAndHide(benchmark::State& state)
{
    const int n = int(state.range(1));
    const LayerFiles& files = layerFiles(int(state.range(0)), n);
    int callCount = 0;
    const double total = timeCallsOnNewViewers(
        state, n,
        [&files](QuillmereViewerHandle viewer) {
            addAll(viewer, files);
            QuillmereViewer_FullExtent(viewer);
        },
        [n, &callCount](QuillmereViewerHandle viewer) {
            for (int index = 0; index < n; index += 2, ++callCount)
                QuillmereViewer_SetLayerVisible(viewer, index, false);
            for (int k = 0; k < n / 4; ++k, ++callCount)
                QuillmereViewer_RemoveLayer(
                    viewer, k % 2 == 0 ? 0 : QuillmereViewer_GetLayerCount(viewer) - 1);
        },
        false);
    state.counters["us_per_call"] = total / 1000.0 / double(callCount);
    setLabel(state);
}

void kindsAndCounts(benchmark::internal::Benchmark* benchmark)
{
    for (int kind = 0; kind < 3; ++kind) {
        benchmark->Args({ kind, 100 });
        benchmark->Args({ kind, 1000 });
    }
}

} // namespace

BENCHMARK(AddFiles)->Apply(kindsAndCounts)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LayersInfo)->Apply(kindsAndCounts)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenProject)->Apply(kindsAndCounts)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(RemoveAndHide)->Apply(kindsAndCounts)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return Quillmere::Bench::runWidgetBenchmarks<benchmark::ConsoleReporter>(argc, argv, [] {});
}
