// C interface calls a host makes over many features, each at n and 10n, so
// that the growth per ten times the work can be read off side by side:
//
// - SelectRect: QuillmereViewer_SelectFeaturesInScreenRect (mode 0) over a
//   square window of 17.2 % of a grid of 100,000 and 1,000,000 small squares
//   (argument: the grid), the whole layer shown in a 1000 x 1000 viewer.
//   Reports the features selected (selected) and the selection events the
//   host heard (events).
// - HitCount: QuillmereViewer_HitTestFeatureCountInExtent over the same
//   grids, a centred box of 10 % of the layer's area (second argument 0) and
//   a box around the whole layer (1). Reports the count (hits) and OGR's
//   count of the features whose bounding box meets the box (ogr_hits; the
//   squares are their bounding boxes, so the two agree).
// - AddPoints: QuillmereViewer_AddPointToEditLayerWithAttributes, 10,000 and
//   100,000 points with one text attribute added one by one to a new point
//   layer in an edit session. Reports ns_per_add, the resident growth of the
//   adds (growth_MiB) and, as the points' own memory, the growth of the same
//   points with the same attribute added straight to an in-memory layer
//   (own_MiB), and their ratio (memory_ratio).
//
// The grids are GeoPackages in EPSG:32633 (squares of 8 m on a 10 m pitch,
// fields ID and NAME), written once through OGR into
// "<QUILLMERE_BENCH_DIR or the temporary folder>/quillmere-scaling-calls".
// The viewer is a hidden widget on the offscreen platform unless
// QT_QPA_PLATFORM names another.

#include "PeakMemory.h"
#include "QtBenchmarkMain.h"
#include "RatioReporter.h"
#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisShapePoint.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <benchmark/benchmark.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <map>
#include <memory>
#include <string>

namespace {

using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapeType;

constexpr int kViewSize = 1000;
constexpr double kPitch = 10.0;
constexpr double kSide = 8.0;
constexpr double kOriginX = 500000.0;
constexpr double kOriginY = 5000000.0;

[[noreturn]] void fail(const QString& what)
{
    std::fprintf(stderr, "%s\n", qPrintable(what));
    std::abort();
}

int gridColumns(int count)
{
    return int(std::ceil(std::sqrt(double(count))));
}

void writeGrid(const QString& path, int count)
{
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
    GDALDatasetUniquePtr dataset(
        driver ? driver->Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr) : nullptr);
    if (!dataset)
        fail(QStringLiteral("cannot create %1").arg(path));
    OGRSpatialReference utm;
    utm.importFromEPSG(32633);
    OGRLayer* layer = dataset->CreateLayer("grid", &utm, wkbPolygon, nullptr);
    if (layer == nullptr)
        fail(QStringLiteral("cannot create the layer of %1").arg(path));
    OGRFieldDefn id("ID", OFTInteger);
    OGRFieldDefn name("NAME", OFTString);
    if (layer->CreateField(&id) != OGRERR_NONE || layer->CreateField(&name) != OGRERR_NONE)
        fail(QStringLiteral("cannot create the fields of %1").arg(path));
    const int columns = gridColumns(count);
    if (layer->StartTransaction() != OGRERR_NONE)
        fail(QStringLiteral("cannot write %1").arg(path));
    for (int i = 0; i < count; ++i) {
        const double x = kOriginX + (i % columns) * kPitch;
        const double y = kOriginY + (i / columns) * kPitch;
        OGRLinearRing ring;
        ring.addPoint(x, y);
        ring.addPoint(x + kSide, y);
        ring.addPoint(x + kSide, y + kSide);
        ring.addPoint(x, y + kSide);
        ring.closeRings();
        OGRPolygon polygon;
        polygon.addRing(&ring);
        OGRFeature feature(layer->GetLayerDefn());
        feature.SetField(0, i);
        feature.SetField(1, ("square " + std::to_string(i)).c_str());
        feature.SetGeometry(&polygon);
        if (layer->CreateFeature(&feature) != OGRERR_NONE)
            fail(QStringLiteral("cannot write %1").arg(path));
    }
    if (layer->CommitTransaction() != OGRERR_NONE)
        fail(QStringLiteral("cannot write %1").arg(path));
}

// The grid's path; written on the first run under another name, then renamed.
QString gridPath(int count)
{
    GDALAllRegister();
    const QString base = qEnvironmentVariableIsSet("QUILLMERE_BENCH_DIR")
        ? qEnvironmentVariable("QUILLMERE_BENCH_DIR")
        : QDir::tempPath();
    const QDir folder(QDir(base).filePath(QStringLiteral("quillmere-scaling-calls")));
    if (!QDir().mkpath(folder.path()))
        fail(QStringLiteral("cannot create %1").arg(folder.path()));
    const QString path = folder.filePath(QStringLiteral("grid-v1-%1.gpkg").arg(count));
    if (QFile::exists(path))
        return path;
    const QString partial = folder.filePath(QStringLiteral("grid-v1-%1.partial.gpkg").arg(count));
    QFile::remove(partial);
    std::fprintf(stderr, "writing %d squares to %s\n", count, qPrintable(path));
    writeGrid(partial, count);
    if (!QFile::rename(partial, path))
        fail(QStringLiteral("cannot rename %1").arg(partial));
    return path;
}

GisExtent gridExtent(int count)
{
    const int columns = gridColumns(count);
    const int rows = (count + columns - 1) / columns;
    return GisExtent(kOriginX, kOriginY, kOriginX + (columns - 1) * kPitch + kSide,
        kOriginY + (rows - 1) * kPitch + kSide);
}

// A viewer showing one grid as its only layer, the whole layer in view.
struct GridViewer
{
    QuillmereViewerHandle handle = nullptr;
    int count = 0;
    GisExtent extent;
    int selectionEvents = 0;

    explicit GridViewer(int features)
        : count(features)
        , extent(gridExtent(features))
    {
        const QString path = gridPath(features);
        handle = QuillmereViewer_Create(kViewSize, kViewSize);
        if (!QuillmereViewer_AddLayerFile(handle, path.toStdWString().c_str()))
            fail(QStringLiteral("the viewer does not load %1").arg(path));
        const double side = std::max(extent.width(), extent.height());
        QuillmereViewer_SetViewExtent(
            handle, extent.xMin(), extent.yMin(), extent.xMin() + side, extent.yMin() + side);
        QuillmereViewer_SetEventCallback(
            handle,
            [](const QuillmereViewerEventData* data, const wchar_t*, void* user) {
                if (data->eventType == QuillmereViewerEvent_SelectionChanged)
                    ++static_cast<GridViewer*>(user)->selectionEvents;
            },
            this);
    }
    ~GridViewer()
    {
        QuillmereViewer_SetEventCallback(handle, nullptr, nullptr);
        QuillmereViewer_Destroy(handle);
    }
};

std::map<int, std::unique_ptr<GridViewer>> viewers;

GridViewer& gridViewer(int count)
{
    auto& viewer = viewers[count];
    if (!viewer)
        viewer = std::make_unique<GridViewer>(count);
    return *viewer;
}

void SelectRect_CInterface(benchmark::State& state)
{
    GridViewer& grid = gridViewer(int(state.range(0)));
    // 17.2 % of the layer's area: a square of 41.5 % of the layer's side.
    const double side = std::max(grid.extent.width(), grid.extent.height());
    const int pixels = int(std::lround(kViewSize * std::sqrt(0.172) * grid.extent.width() / side));
    int selected = 0;
    int events = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QuillmereViewer_ClearSelectedFeatures(grid.handle);
        QCoreApplication::processEvents();
        grid.selectionEvents = 0;
        state.ResumeTiming();
        selected = QuillmereViewer_SelectFeaturesInScreenRect(grid.handle, 0, 0, pixels, pixels, 0);
        state.PauseTiming();
        events = grid.selectionEvents;
        QuillmereViewer_ClearSelectedFeatures(grid.handle);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["selected"] = selected;
    state.counters["events"] = events;
}

GisExtent countBox(const GridViewer& grid, int box)
{
    const GisExtent& e = grid.extent;
    if (box == 1)
        return GisExtent(e.xMin() - 100, e.yMin() - 100, e.xMax() + 100, e.yMax() + 100);
    const double cx = (e.xMin() + e.xMax()) * 0.5;
    const double cy = (e.yMin() + e.yMax()) * 0.5;
    const double h = std::sqrt(0.1) * 0.5;
    return GisExtent(cx - h * e.width(), cy - h * e.height(), cx + h * e.width(), cy + h * e.height());
}

int ogrCount(int count, const GisExtent& box)
{
    GDALDatasetUniquePtr dataset(GDALDataset::FromHandle(
        GDALOpenEx(gridPath(count).toUtf8().constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr)));
    OGRLayer* layer = dataset ? dataset->GetLayer(0) : nullptr;
    if (layer == nullptr)
        return -1;
    layer->SetSpatialFilterRect(box.xMin(), box.yMin(), box.xMax(), box.yMax());
    return int(layer->GetFeatureCount(TRUE));
}

void HitCount_CInterface(benchmark::State& state)
{
    GridViewer& grid = gridViewer(int(state.range(0)));
    const GisExtent box = countBox(grid, int(state.range(1)));
    int hits = 0;
    for (auto _ : state)
        hits = QuillmereViewer_HitTestFeatureCountInExtent(
            grid.handle, box.xMin(), box.yMin(), box.xMax(), box.yMax());
    state.counters["hits"] = hits;
    state.counters["ogr_hits"] = ogrCount(grid.count, box);
}

QuillmereViewerHandle& pointViewer()
{
    static QuillmereViewerHandle viewer = QuillmereViewer_Create(256, 256);
    return viewer;
}

double residentMiB()
{
    malloc_trim(0);
    return Quillmere::Bench::memoryMiB("VmRSS:");
}

void AddPoints_CInterface(benchmark::State& state)
{
    const int count = int(state.range(0));
    const QuillmereViewerHandle viewer = pointViewer();
    double growth = 0.0;
    double own = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        // The points' own memory: the same points and attribute straight in
        // an in-memory layer.
        {
            const double before = residentMiB();
            auto layer = GisLayerVector::createInMemory(
                QStringLiteral("own"), GisShapeType::Point, GisExtent(0, 0, 1000, 1000));
            for (int i = 0; i < count; ++i) {
                auto point = std::make_unique<GisShapePoint>(i % 1000 + 0.5, i / 1000 + 0.5);
                point->attributes().insert(QStringLiteral("NAME"), QStringLiteral("point"));
                layer->addShape(std::move(point));
            }
            own = residentMiB() - before;
        }
        if (QuillmereViewer_AddEmptyVectorLayer(viewer, L"points", 1, nullptr) != 0
            || !QuillmereViewer_AddLayerAttributeDefinition(viewer, 0, L"NAME", 0, 32, 0)
            || !QuillmereViewer_BeginEditLayer(viewer, 0))
            state.SkipWithError("no edit session");
        QCoreApplication::processEvents();
        const double before = residentMiB();
        state.ResumeTiming();
        int added = 0;
        for (int i = 0; i < count; ++i)
            added += QuillmereViewer_AddPointToEditLayerWithAttributes(
                         viewer, 0, L"{\"NAME\":\"point\"}", i % 1000 + 0.5, i / 1000 + 0.5)
                ? 1
                : 0;
        state.PauseTiming();
        growth = residentMiB() - before;
        if (added != count)
            state.SkipWithError("an add was refused");
        QCoreApplication::processEvents();
        QuillmereViewer_ClearLayers(viewer);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["ns_per_add"] = benchmark::Counter(
        double(state.iterations()) * count, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["growth_MiB"] = growth;
    state.counters["own_MiB"] = own;
    state.counters["memory_ratio"] = own > 0.0 ? growth / own : 0.0;
}

BENCHMARK(SelectRect_CInterface)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(HitCount_CInterface)
    ->Args({ 100000, 0 })
    ->Args({ 1000000, 0 })
    ->Args({ 100000, 1 })
    ->Args({ 1000000, 1 })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(AddPoints_CInterface)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    return Quillmere::Bench::runWidgetBenchmarks<Quillmere::Bench::RatioReporter>(argc, argv, [] {
        viewers.clear();
        QuillmereViewer_Destroy(pointViewer());
    });
}
