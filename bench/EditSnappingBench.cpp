// Snapping of the map widget on every mouse move of the add tools, on a
// generated line shapefile of 10,000 random-walk lines of 100 vertices each
// (1,000,000 vertices, fixed seed) loaded as the only layer of a hidden
// 1920 x 1080 viewer the way a host adds a file, in an edit session as the
// active edit layer, with snapping on and a tolerance of 10 pixels.
//
// - Snap_Quillmere: snappedEditWorldPoint at 2,000 random widget points
//   (fixed seed) in three views (argument 0: the whole layer, 1: a tenth of
//   its width around its centre, 2: a hundredth). Each call is timed on its
//   own: p50_ms, p99_ms, mean_ms and max_ms are per mouse move (goal: p99 at
//   most 1 ms). Afterwards every answer is checked against the OGR peer's
//   (mismatched_points: whether it snapped, and the pixel distance).
// - Snap_OGR: the same question as an OGR user answers it: the layer's
//   rectangle filter (through a .qix index made at set-up) on the window of
//   ceil(tolerance + 2) pixels around the cursor, then a brute-force scan of
//   every returned line's vertices and segments for the nearest within the
//   tolerance, in pixels of the same view. Goal: Quillmere's total at most
//   0.2 of this loop's.
//
// - Snap_HitQuery: the viewer's hit query of the same windows alone
//   (hitTestFeaturesInExtent), the part of a snap that reads the layer.
//
// Each case reports its peak resident size (peak_rss_MiB); the table ends
// with each case's time as a ratio to the faster peer. The viewer is a hidden
// widget on the offscreen platform unless QT_QPA_PLATFORM says otherwise; the
// data goes to QUILLMERE_BENCH_DIR when set, else to the temporary folder.

#include "BenchFolder.h"
#include "PeakMemory.h"
#include "Percentile.h"
#include "QtBenchmarkMain.h"
#include "RatioReporter.h"
#include "viewer/GisViewer.h"
#include "viewer/loading/LayerLoadOptions.h"
#include "viewer/loading/LayerLoadPipeline.h"

#include <QPointF>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Loading::LayerLoadOptions;
using Quillmere::Viewer::Loading::LayerLoadPipeline;
using Clock = std::chrono::steady_clock;

constexpr int kLines = 10000;
constexpr int kVerticesPerLine = 100;
constexpr double kSide = 100000.0;
constexpr double kStep = 50.0;
constexpr int kMoves = 2000;
constexpr double kTolerancePixels = 10.0;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr double kViewFractions[] = { 1.0, 0.1, 0.01 };

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// The line shapefile with a .qix beside it, written once per process.
struct LineData
{
    QTemporaryDir folder { Quillmere::Bench::benchFolderTemplate("edit-snapping-bench") };
    QString path;

    LineData()
    {
        GDALAllRegister();
        path = folder.filePath(QStringLiteral("lines.shp"));
        GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("ESRI Shapefile");
        GDALDatasetUniquePtr dataset(
            driver ? driver->Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr) : nullptr);
        OGRLayer* layer = dataset ? dataset->CreateLayer("lines", nullptr, wkbLineString, nullptr) : nullptr;
        if (!layer)
            fail("cannot write the benchmark shapefile");
        std::mt19937_64 random(45);
        std::uniform_real_distribution<double> start(0.0, kSide);
        std::uniform_real_distribution<double> turn(-kStep, kStep);
        for (int i = 0; i < kLines; ++i) {
            OGRLineString line;
            double x = start(random);
            double y = start(random);
            for (int v = 0; v < kVerticesPerLine; ++v) {
                line.addPoint(x, y);
                x = std::clamp(x + turn(random), 0.0, kSide);
                y = std::clamp(y + turn(random), 0.0, kSide);
            }
            OGRFeature feature(layer->GetLayerDefn());
            feature.SetGeometry(&line);
            if (layer->CreateFeature(&feature) != OGRERR_NONE)
                fail("cannot write a benchmark line");
        }
        dataset->ExecuteSQL("CREATE SPATIAL INDEX ON lines", nullptr, nullptr);
    }
};

const LineData& lineData()
{
    static const LineData data;
    return data;
}

// The widget's view as numbers, the same arithmetic as worldToScreen.
struct ViewMapping
{
    GisExtent extent;
    double scale = 0;
    double horizontalPadding = 0;
    double verticalPadding = 0;

    explicit ViewMapping(const GisViewer& viewer)
        : extent(viewer.viewExtent())
        , scale(viewer.scale())
        , horizontalPadding(viewer.horizontalPadding())
        , verticalPadding(viewer.verticalPadding())
    {
    }
    QPointF toScreen(double x, double y) const
    {
        return QPointF(
            scale * (x - extent.xMin()) + horizontalPadding, scale * (extent.yMax() - y) + verticalPadding);
    }
};

struct Scene
{
    std::unique_ptr<GisViewer> viewer;
    GisExtent dataExtent;

    Scene()
    {
        Quillmere::Viewer::Loading::LayerLoadResult result
            = LayerLoadPipeline::loadFromPath(lineData().path, LayerLoadOptions());
        if (!result.layer || !result.featureSource)
            fail("the benchmark shapefile does not load");
        dataExtent = result.featureSource->extent();
        viewer = std::make_unique<GisViewer>();
        viewer->resize(kWidth, kHeight);
        viewer->addLayer(std::move(result.layer), result.featureSource);
        if (viewer->layerCount() != 1 || !viewer->beginEditLayer(0))
            fail("the viewer does not edit the layer");
        viewer->setEditSnappingEnabled(true);
        viewer->setEditSnappingTolerancePixels(kTolerancePixels);
    }

    void showView(int which)
    {
        const double cx = (dataExtent.xMin() + dataExtent.xMax()) * 0.5;
        const double cy = (dataExtent.yMin() + dataExtent.yMax()) * 0.5;
        const double w = dataExtent.width() * kViewFractions[which] * 0.5;
        const double h = w * kHeight / kWidth;
        viewer->setViewExtent(GisExtent(cx - w, cy - h, cx + w, cy + h));
    }
};

// Dropped at the end of main, while the application object still lives.
std::unique_ptr<Scene> sharedScene;

Scene& scene()
{
    if (!sharedScene)
        sharedScene = std::make_unique<Scene>();
    return *sharedScene;
}

std::vector<QPointF> randomMoves()
{
    std::mt19937_64 random(20261215);
    std::uniform_real_distribution<double> x(0.0, kWidth - 1.0);
    std::uniform_real_distribution<double> y(0.0, kHeight - 1.0);
    std::vector<QPointF> moves;
    moves.reserve(kMoves);
    for (int i = 0; i < kMoves; ++i) {
        const double px = x(random);
        moves.emplace_back(px, y(random));
    }
    return moves;
}

// The pixel distance to the nearest vertex or segment within the tolerance
// (negative when none), brute force over OGR's lines in the cursor's window.
double ogrNearestPixels(OGRLayer& layer, const ViewMapping& view, const QPointF& cursor)
{
    const double window = std::ceil(kTolerancePixels + 2.0) / view.scale;
    const double wx = (cursor.x() - view.horizontalPadding) / view.scale + view.extent.xMin();
    const double wy = view.extent.yMax() - (cursor.y() - view.verticalPadding) / view.scale;
    layer.SetSpatialFilterRect(wx - window, wy - window, wx + window, wy + window);
    layer.ResetReading();
    double best2 = kTolerancePixels * kTolerancePixels;
    bool found = false;
    std::vector<QPointF> screen;
    for (;;) {
        OGRFeatureUniquePtr feature(layer.GetNextFeature());
        if (!feature)
            break;
        const auto* line = dynamic_cast<const OGRLineString*>(feature->GetGeometryRef());
        if (!line)
            continue;
        screen.clear();
        for (int i = 0; i < line->getNumPoints(); ++i)
            screen.push_back(view.toScreen(line->getX(i), line->getY(i)));
        for (const QPointF& p : screen) {
            const double d2
                = (p.x() - cursor.x()) * (p.x() - cursor.x()) + (p.y() - cursor.y()) * (p.y() - cursor.y());
            if (d2 <= best2) {
                best2 = d2;
                found = true;
            }
        }
        for (std::size_t i = 0; i + 1 < screen.size(); ++i) {
            const double d2 = GisViewer::distancePointToSegmentSquared(cursor, screen[i], screen[i + 1]);
            if (d2 <= best2) {
                best2 = d2;
                found = true;
            }
        }
    }
    return found ? std::sqrt(best2) : -1.0;
}

struct OgrLines
{
    GDALDatasetUniquePtr dataset;
    OGRLayer* layer = nullptr;

    OgrLines()
    {
        dataset.reset(GDALDataset::FromHandle(
            GDALOpenEx(lineData().path.toUtf8().constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr)));
        layer = dataset ? dataset->GetLayer(0) : nullptr;
        if (!layer)
            fail("OGR does not open the benchmark shapefile");
    }
};

void reportLatencies(benchmark::State& state, const std::vector<double>& milliseconds, double snaps)
{
    double sum = 0.0;
    double worst = 0.0;
    for (const double ms : milliseconds) {
        sum += ms;
        worst = std::max(worst, ms);
    }
    state.counters["p50_ms"] = Quillmere::Bench::percentile(milliseconds, 0.50);
    state.counters["p99_ms"] = Quillmere::Bench::percentile(milliseconds, 0.99);
    state.counters["mean_ms"] = milliseconds.empty() ? 0.0 : sum / double(milliseconds.size());
    state.counters["max_ms"] = worst;
    state.counters["snapped_share"] = milliseconds.empty() ? 0.0 : snaps / double(milliseconds.size());
    Quillmere::Bench::reportPeakMemory(state);
}

void viewLabel(benchmark::State& state)
{
    const char* labels[] = { "whole layer in view", "a tenth of its width", "a hundredth of its width" };
    state.SetLabel(labels[state.range(0)]);
}

void Snap_Quillmere(benchmark::State& state)
{
    Scene& s = scene();
    s.showView(int(state.range(0)));
    const std::vector<QPointF> moves = randomMoves();
    viewLabel(state);
    Quillmere::Bench::startPeakMemory(state);
    std::vector<double> milliseconds;
    std::vector<double> distances(moves.size());
    double snaps = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < moves.size(); ++i) {
            bool snapped = false;
            const auto start = Clock::now();
            const GisShapePoint point = s.viewer->snappedEditWorldPoint(moves[i], &snapped);
            milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            const QPointF landed = s.viewer->worldToScreen(point);
            distances[i] = snapped ? std::hypot(landed.x() - moves[i].x(), landed.y() - moves[i].y()) : -1.0;
            snaps += snapped ? 1 : 0;
        }
    }
    reportLatencies(state, milliseconds, snaps);

    // The same moves through OGR, untimed.
    OgrLines ogr;
    const ViewMapping view(*s.viewer);
    int mismatched = 0;
    for (std::size_t i = 0; i < moves.size(); ++i) {
        const double expected = ogrNearestPixels(*ogr.layer, view, moves[i]);
        if ((expected < 0) != (distances[i] < 0) || std::abs(expected - distances[i]) > 1e-6)
            ++mismatched;
    }
    state.counters["mismatched_points"] = mismatched;
}

void Snap_OGR(benchmark::State& state)
{
    Scene& s = scene();
    s.showView(int(state.range(0)));
    const std::vector<QPointF> moves = randomMoves();
    const ViewMapping view(*s.viewer);
    viewLabel(state);
    OgrLines ogr;
    Quillmere::Bench::startPeakMemory(state);
    std::vector<double> milliseconds;
    double snaps = 0;
    for (auto _ : state) {
        for (const QPointF& move : moves) {
            const auto start = Clock::now();
            const double distance = ogrNearestPixels(*ogr.layer, view, move);
            milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            snaps += distance >= 0 ? 1 : 0;
        }
    }
    reportLatencies(state, milliseconds, snaps);
}

// What no snap can skip: the viewer's hit query of each move's window alone,
// timed per move like the snaps.
void Snap_HitQuery(benchmark::State& state)
{
    Scene& s = scene();
    s.showView(int(state.range(0)));
    const std::vector<QPointF> moves = randomMoves();
    viewLabel(state);
    Quillmere::Bench::startPeakMemory(state);
    const double window = std::ceil(kTolerancePixels + 2.0) / s.viewer->scale();
    std::vector<double> milliseconds;
    double hits = 0;
    for (auto _ : state) {
        for (const QPointF& move : moves) {
            const auto start = Clock::now();
            const GisShapePoint centre = s.viewer->screenToWorld(move);
            hits += double(s.viewer
                               ->hitTestFeaturesInExtent(GisExtent(centre.x() - window, centre.y() - window,
                                   centre.x() + window, centre.y() + window))
                               .size());
            milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    reportLatencies(state, milliseconds, 0);
    state.counters.erase("snapped_share");
    state.counters["hits_per_move"] = milliseconds.empty() ? 0.0 : hits / double(milliseconds.size());
}

BENCHMARK(Snap_Quillmere)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Snap_OGR)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Snap_HitQuery)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return Quillmere::Bench::runWidgetBenchmarks<Quillmere::Bench::RatioReporter>(
        argc, argv, [] { sharedScene.reset(); });
}
