// A saved project naming each table of one GeoPackage as its own layer,
// opened through the C interface in a viewer until its frame has settled, at 100 and 1,000 tables (the
// argument), against GDAL's own open of the file (the peer: GDALOpenEx and the table count, as any reader of
// one of its tables starts).
//
// Counters: open_s (QuillmereViewer_OpenProject), frame_s (from the call to
// the end of the job that drew the whole view), gdal_open_ms (the peer,
// best of 3), frame_per_gdal_open (frame_s over the peer's time),
// gdal_definitions_ms (the second peer: GDAL's open and its read of every
// table's definition, best of 3), frame_per_gdal_definitions, and
// rss_per_layer_MiB (resident growth from before the open to the frame,
// over the tables), dataset_opens (GDAL vector dataset opens by the engine
// during the open and the frame). Each table holds one square in its own cell of a grid.
// The viewer is shown, so run it on a display, e.g.
// QT_QPA_PLATFORM=xcb xvfb-run -a bench_TablesOfOneFileBench: Qt 6.4 ends a
// shown widget's flush on the offscreen platform in a crash. The frame
// counted is the render the open starts, until no render runs or is owed.

#include "PeakMemory.h"
#include "QtBenchmarkMain.h"
#include "ShownViewerFrames.h"
#include "formats/gdal/GdalVectorDatasetOpening.h"
#include "tests/support/OgrSquare.h"
#include "viewer/GisViewer.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>

namespace {

using Quillmere::Bench::FrameWaitingHost;
using Quillmere::Bench::monotonicSeconds;
using Quillmere::Bench::onFrameWaitingHostEvent;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Interop::InteropBridge;

constexpr int kWidth = 1000;
constexpr int kHeight = 750;

// The GeoPackage of n tables and its project, written once per n.
struct TablesFile
{
    QString package;
    QString project;
};

QTemporaryDir& folder()
{
    static QTemporaryDir dir;
    return dir;
}

const TablesFile& tablesFile(int n)
{
    static std::map<int, TablesFile> files;
    auto found = files.find(n);
    if (found != files.end())
        return found->second;
    TablesFile file;
    file.package = QDir(folder().path()).filePath(QStringLiteral("tables%1.gpkg").arg(n));
    file.project = QDir(folder().path()).filePath(QStringLiteral("tables%1.qmp").arg(n));
    GDALAllRegister();
    GDALDatasetUniquePtr dataset(GetGDALDriverManager()->GetDriverByName("GPKG")->Create(
        file.package.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr));
    OGRSpatialReference wgs84;
    wgs84.importFromEPSG(4326);
    const int columns = int(std::ceil(std::sqrt(double(n))));
    QString layers;
    dataset->StartTransaction();
    for (int i = 0; i < n; ++i) {
        OGRLayer* layer = dataset->CreateLayer(
            QByteArray("t" + QByteArray::number(i)).constData(), &wgs84, wkbPolygon, nullptr);
        OGRFeature feature(layer->GetLayerDefn());
        const double x = i % columns * 0.1;
        const double y = i / columns * 0.1;
        const OGRPolygon polygon = Quillmere::Tests::ogrSquare(x, y, 0.08);
        feature.SetGeometry(&polygon);
        if (layer->CreateFeature(&feature) != OGRERR_NONE)
            qFatal("cannot write table %d", i);
        layers += QStringLiteral("<Layer type=\"gpkg\" name=\"t%1\" path=\"%2\" sourceLayerIndex=\"%1\"/>")
                      .arg(QString::number(i), file.package.toHtmlEscaped());
    }
    dataset->CommitTransaction();
    dataset.reset();
    QFile project(file.project);
    project.open(QIODevice::WriteOnly);
    project.write(
        QStringLiteral("<?xml version=\"1.0\"?>\n<QuillmereProject version=\"2\">%1</QuillmereProject>\n")
            .arg(layers)
            .toUtf8());
    return files.emplace(n, file).first->second;
}

// The best of three GDAL opens of the file, each followed by `read`: the
// peers.
template <typename Read>
double gdalBestSeconds(const QString& package, Read read)
{
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const double start = monotonicSeconds();
        GDALDatasetUniquePtr dataset(GDALDataset::FromHandle(
            GDALOpenEx(package.toUtf8().constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr)));
        read(*dataset);
        dataset.reset();
        best = std::min(best, monotonicSeconds() - start);
    }
    return best;
}

double gdalOpenSeconds(const QString& package)
{
    return gdalBestSeconds(
        package, [](GDALDataset& dataset) { benchmark::DoNotOptimize(dataset.GetLayerCount()); });
}

// GDAL's own read of every table's definition (its fields), as any reader
// of all the tables does once: the driver scans the file's schema table for
// each table, so this grows faster than the tables.
double gdalDefinitionsSeconds(const QString& package)
{
    return gdalBestSeconds(package, [](GDALDataset& dataset) {
        for (int layer = 0; layer < dataset.GetLayerCount(); ++layer)
            benchmark::DoNotOptimize(dataset.GetLayer(layer)->GetLayerDefn()->GetFieldCount());
    });
}

void OpenProject(benchmark::State& state)
{
    const int n = int(state.range(0));
    const TablesFile& file = tablesFile(n);
    const std::wstring project = file.project.toStdWString();
    for (auto _ : state) {
        FrameWaitingHost host;
        host.handle = QuillmereViewer_Create(kWidth, kHeight);
        QuillmereViewer_Show(host.handle);
        host.viewer = InteropBridge::viewerFrom(host.handle);
        QuillmereViewer_SetEventCallback(host.handle, &onFrameWaitingHostEvent, &host);
        Quillmere::Bench::settleViewer(*host.viewer, 0.5);
        const double rssBefore = Quillmere::Bench::memoryMiB("VmRSS:");
        const qint64 opensBefore = Quillmere::Formats::Common::Gdal::gdalVectorDatasetOpens();
        const double start = monotonicSeconds();
        const bool opened = QuillmereViewer_OpenProject(host.handle, project.c_str());
        state.counters["open_s"] = monotonicSeconds() - start;
        if (opened)
            Quillmere::Bench::settleViewer(*host.viewer, 0.0);
        host.end = monotonicSeconds();
        host.done = opened && QuillmereViewer_GetLayerCount(host.handle) == n;
        if (!host.done) {
            state.SkipWithError(opened ? "not every table became a layer" : "the project did not open");
        } else {
            state.SetIterationTime(host.end - start);
            state.counters["frame_s"] = host.end - start;
            state.counters["jobs"] = host.jobsStarted;
            state.counters["dataset_opens"]
                = double(Quillmere::Formats::Common::Gdal::gdalVectorDatasetOpens() - opensBefore);
            state.counters["rss_per_layer_MiB"]
                = (Quillmere::Bench::memoryMiB("VmRSS:") - rssBefore) / double(n);
        }
        QuillmereViewer_SetEventCallback(host.handle, nullptr, nullptr);
        QuillmereViewer_Destroy(host.handle);
        if (!host.done)
            break;
    }
    const double peer = gdalOpenSeconds(file.package);
    state.counters["gdal_open_ms"] = peer * 1000.0;
    const double definitions = gdalDefinitionsSeconds(file.package);
    state.counters["gdal_definitions_ms"] = definitions * 1000.0;
    if (state.counters.count("frame_s") > 0) {
        state.counters["frame_per_gdal_open"] = state.counters["frame_s"] / peer;
        state.counters["frame_per_gdal_definitions"] = state.counters["frame_s"] / definitions;
    }
}

} // namespace

BENCHMARK(OpenProject)->Arg(100)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv)
{
    return Quillmere::Bench::runWidgetBenchmarks<benchmark::ConsoleReporter>(argc, argv, [] {});
}
