// Hit tests of the map widget on the 1,000,000-polygon shapefile and
// GeoPackage of PolygonDatasets.h (first argument 0 and 1), each loaded as
// the only layer of a hidden 1920 x 1080 viewer the way a host adds a file
// (the load pipeline with its default options: the shapefile gets its locator
// table and R-tree, the GeoPackage is queried through its own R-tree).
//
// - PointHit: hitTestFeaturesAt with a 6-pixel tolerance (what a click uses)
//   at 10,000 random widget points (fixed seed) over the part of the widget
//   that shows the layer, in the view of the whole layer and in a view of a
//   hundredth of its area (second argument 0 and 1).
//   Every iteration starts with the feature source reopened, so its geometry
//   cache starts empty. Each call is timed on its own: p50_ms, p99_ms,
//   mean_ms and max_ms are per point. The OGR peer answers the same question
//   as OGR users write it: SetSpatialFilterRect on the tolerance box, then
//   Contains of the point (GEOS) for each feature it returns. The Quillmere
//   case checks every point's hits against that answer (mismatched_points).
//   PointQuery_Source times the source's query of each search box alone,
//   what no hit test can skip.
// - BoxSelect: hitTestFeaturesInExtent over a square window of 0.1 %, 1 % and
//   10 % of the layer's area around its centre (second argument 0, 1, 2),
//   with the geometry cache warm from the previous iteration (Quillmere) and
//   with the source reopened before each iteration (QuillmereCold), against
//   an OGR loop that sets SetSpatialFilterRect to the window, ignores the
//   attribute fields and collects every feature's geometry. The shapefile
//   peer reads through a .qix index made at set-up, the GeoPackage peer
//   through the GeoPackage's R-tree. Box hits are by bounding box while OGR's
//   rectangle filter tests the exact geometry, so the check is: every OGR
//   feature is hit (missing), and every extra hit is a feature whose
//   bounding box meets the window while its polygon does not
//   (bbox_only_extra; wrong_extra must stay 0). BoxQuery_Source times the
//   source's query of the window alone, BoxQuery_SourceReads the query and a
//   read of every row from a warm geometry cache.
//
// Each case reports the peak resident size it reached (peak_rss_MiB) and
// where it started (rss_before_MiB); the run ends with the largest of them. The
// table ends with each case's time as a ratio to the fastest peer.
//
// On a machine shared with other work, compare peers with
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true: the
// ratios then take each case's fastest repetition.
//
// The viewer is a hidden widget on the offscreen platform unless
// QT_QPA_PLATFORM says otherwise. The data goes to QUILLMERE_BENCH_DIR when
// set (several hundred MB), else to the system's temporary folder.

#include "PeakMemory.h"
#include "Percentile.h"
#include "PolygonDatasets.h"
#include "RatioReporter.h"
#include "core/layers/GisLayer.h"
#include "viewer/GisViewer.h"
#include "viewer/feature_sources/FeatureHitTestResult.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"
#include "viewer/loading/LayerLoadOptions.h"
#include "viewer/loading/LayerLoadPipeline.h"

#include <QApplication>
#include <QPointF>
#include <benchmark/benchmark.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::FeatureSources::FeatureHitTestResult;
using Quillmere::Viewer::FeatureSources::GdalShapefileFeatureSource;
using Quillmere::Viewer::Loading::LayerLoadOptions;
using Quillmere::Viewer::Loading::LayerLoadPipeline;
using Clock = std::chrono::steady_clock;

constexpr int kFeatureCount = 1000000;
constexpr int kPoints = 10000;
constexpr int kTolerancePixels = 6;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr double kWindowFractions[] = { 0.001, 0.01, 0.1 };

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// The datasets, with a .qix beside the shapefile so that its OGR peer reads
// through a spatial index as the GeoPackage peer does. Made once; the folder
// goes when the process ends.
struct HitTestData
{
    Quillmere::Bench::PolygonDatasets polygons { "hit-test-bench", kFeatureCount };

    HitTestData()
    {
        GDALDatasetUniquePtr shapefile(
            GDALDataset::FromHandle(GDALOpenEx(polygons.paths[0].toUtf8().constData(),
                GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr, nullptr, nullptr)));
        if (!shapefile)
            fail("cannot reopen the benchmark shapefile");
        shapefile->ExecuteSQL("CREATE SPATIAL INDEX ON polygons", nullptr, nullptr);
    }
};

const Quillmere::Bench::PolygonDatasets& datasets()
{
    static const HitTestData data;
    return data.polygons;
}

const char* formatName(int format)
{
    return format == 0 ? "shapefile" : "geopackage";
}

// One viewer per format holding the dataset as its only layer, in the view
// of the whole layer.
struct Scene
{
    std::unique_ptr<GisViewer> viewer;
    std::shared_ptr<GdalShapefileFeatureSource> source;
    GisExtent dataExtent;
    GisExtent fullView;

    explicit Scene(int format)
    {
        const QString& path = datasets().paths[format];
        Quillmere::Viewer::Loading::LayerLoadResult result
            = LayerLoadPipeline::loadFromPath(path, LayerLoadOptions());
        if (!result.layer || !result.featureSource)
            fail("the benchmark dataset does not load");
        source = std::dynamic_pointer_cast<GdalShapefileFeatureSource>(result.featureSource);
        if (!source)
            fail("the benchmark dataset has no GDAL feature source");
        dataExtent = source->extent();
        viewer = std::make_unique<GisViewer>();
        viewer->resize(kWidth, kHeight);
        viewer->addLayer(std::move(result.layer), result.featureSource);
        if (viewer->layerCount() != 1)
            fail("the viewer did not take the layer");
        viewer->fullExtent();
        fullView = viewer->viewExtent();
    }

    // The view of argument 0 (the whole layer) or 1 (a hundredth of its area
    // around its centre).
    void showView(int view)
    {
        if (view == 0) {
            viewer->setViewExtent(fullView);
            return;
        }
        const double cx = (dataExtent.xMin() + dataExtent.xMax()) * 0.5;
        const double cy = (dataExtent.yMin() + dataExtent.yMax()) * 0.5;
        const double w = dataExtent.width() * 0.1 * 0.5;
        const double h = w * kHeight / kWidth;
        viewer->setViewExtent(GisExtent(cx - w, cy - h, cx + w, cy + h));
    }

    // Empties the source's caches: open and close run with no readers, and
    // nothing else reads it here.
    void reopenSource(benchmark::State& state)
    {
        source->close();
        if (!source->open())
            state.SkipWithError("the feature source does not reopen");
    }
};

// Dropped at the end of main, while the application object still lives.
std::unique_ptr<Scene> scenes[2];

Scene& scene(int format)
{
    if (!scenes[format])
        scenes[format] = std::make_unique<Scene>(format);
    return *scenes[format];
}

// The dataset's one layer in plain OGR.
struct OgrLayer
{
    GDALDatasetUniquePtr dataset;
    OGRLayer* layer = nullptr;

    explicit OgrLayer(int format)
    {
        dataset.reset(GDALDataset::FromHandle(GDALOpenEx(
            datasets().paths[format].toUtf8().constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr)));
        if (!dataset || dataset->GetLayerCount() < 1)
            fail("OGR does not open the benchmark dataset");
        layer = dataset->GetLayer(0);
        // Geometry only, like the hit tests.
        const char* ignored[] = { "ID", "CODE", "AREA", "NAME", "SINCE", nullptr };
        layer->SetIgnoredFields(ignored);
    }
};

// Random widget points over the part of the widget that shows the layer
// (the whole widget in the close view; the full view has margins beside the
// layer, where a click finds nothing and costs nothing).
std::vector<QPointF> randomScreenPoints(const Scene& s)
{
    const QPointF a = s.viewer->worldToScreen(GisShapePoint(s.dataExtent.xMin(), s.dataExtent.yMin()));
    const QPointF b = s.viewer->worldToScreen(GisShapePoint(s.dataExtent.xMax(), s.dataExtent.yMax()));
    const double left = std::max(0.0, std::min(a.x(), b.x()));
    const double right = std::min(kWidth - 1.0, std::max(a.x(), b.x()));
    const double top = std::max(0.0, std::min(a.y(), b.y()));
    const double bottom = std::min(kHeight - 1.0, std::max(a.y(), b.y()));
    std::mt19937_64 random(20241214);
    std::uniform_real_distribution<double> x(left, right);
    std::uniform_real_distribution<double> y(top, bottom);
    std::vector<QPointF> points;
    points.reserve(kPoints);
    for (int i = 0; i < kPoints; ++i) {
        const double px = x(random);
        points.emplace_back(px, y(random));
    }
    return points;
}

// FIDs of the features OGR finds under a world point: the rectangle filter on
// the tolerance box, then containment of the point.
std::vector<GIntBig> ogrPointHits(OGRLayer& layer, const GisShapePoint& point, double tolerance)
{
    std::vector<GIntBig> fids;
    OGRPoint probe(point.x(), point.y());
    layer.SetSpatialFilterRect(
        point.x() - tolerance, point.y() - tolerance, point.x() + tolerance, point.y() + tolerance);
    layer.ResetReading();
    for (;;) {
        OGRFeatureUniquePtr feature(layer.GetNextFeature());
        if (!feature)
            break;
        const OGRGeometry* geometry = feature->GetGeometryRef();
        if (geometry != nullptr && geometry->Contains(&probe))
            fids.push_back(feature->GetFID());
    }
    std::sort(fids.begin(), fids.end());
    return fids;
}

// Record index = FID for both formats here (the shapefile's locator table
// follows the file order), and a feature id is the record index + 1.
std::vector<GIntBig> hitFids(const QList<FeatureHitTestResult>& hits)
{
    std::vector<GIntBig> fids;
    fids.reserve(hits.size());
    for (const FeatureHitTestResult& hit : hits)
        fids.push_back(GIntBig(hit.featureId) - 1);
    std::sort(fids.begin(), fids.end());
    return fids;
}

// The largest per-case peak: each case resets the process's peak, so the
// run's peak is the largest of theirs.
double runPeakMiB = 0.0;

void reportPeak(benchmark::State& state)
{
    Quillmere::Bench::reportPeakMemory(state);
    runPeakMiB = std::max(runPeakMiB, Quillmere::Bench::memoryMiB("VmHWM:"));
}

void reportLatencies(benchmark::State& state, const std::vector<double>& milliseconds, double hits)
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
    state.counters["hits_per_point"] = milliseconds.empty() ? 0.0 : hits / double(milliseconds.size());
}

void pointLabel(benchmark::State& state)
{
    state.SetLabel(std::string(formatName(int(state.range(0))))
        + (state.range(1) == 0 ? ", whole layer in view" : ", 1% of the layer in view"));
}

void PointHit_Quillmere(benchmark::State& state)
{
    const int format = int(state.range(0));
    Scene& s = scene(format);
    s.showView(int(state.range(1)));
    const std::vector<QPointF> points = randomScreenPoints(s);
    pointLabel(state);
    Quillmere::Bench::resetPeakMemory(state);
    std::vector<double> milliseconds;
    double hits = 0;
    std::vector<std::vector<GIntBig>> found(points.size());
    for (auto _ : state) {
        state.PauseTiming();
        s.reopenSource(state);
        state.ResumeTiming();
        for (std::size_t i = 0; i < points.size(); ++i) {
            const auto start = Clock::now();
            const QList<FeatureHitTestResult> result
                = s.viewer->hitTestFeaturesAt(points[i], kTolerancePixels);
            milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            hits += double(result.size());
            found[i] = hitFids(result);
        }
    }
    reportPeak(state);
    reportLatencies(state, milliseconds, hits);

    // The same points through OGR, untimed.
    OgrLayer ogr(format);
    const double tolerance = kTolerancePixels / s.viewer->scale();
    int mismatched = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (ogrPointHits(*ogr.layer, s.viewer->screenToWorld(points[i]), tolerance) != found[i])
            ++mismatched;
    }
    state.counters["mismatched_points"] = mismatched;
}

void PointHit_OGR(benchmark::State& state)
{
    const int format = int(state.range(0));
    Scene& s = scene(format);
    s.showView(int(state.range(1)));
    const std::vector<QPointF> points = randomScreenPoints(s);
    // The same world points and tolerance as the viewer's, worked out before.
    std::vector<GisShapePoint> world;
    for (const QPointF& point : points)
        world.push_back(s.viewer->screenToWorld(point));
    const double tolerance = kTolerancePixels / s.viewer->scale();
    pointLabel(state);
    OgrLayer ogr(format);
    Quillmere::Bench::resetPeakMemory(state);
    std::vector<double> milliseconds;
    double hits = 0;
    for (auto _ : state) {
        for (const GisShapePoint& point : world) {
            const auto start = Clock::now();
            const std::vector<GIntBig> fids = ogrPointHits(*ogr.layer, point, tolerance);
            milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            hits += double(fids.size());
        }
    }
    reportPeak(state);
    reportLatencies(state, milliseconds, hits);
}

// What no hit test of a source can skip: the source's query for each
// point's search box, timed per point like the hit tests, from a reopened
// source. The record indexes are all it gives; nothing is decoded.
void PointQuery_Source(benchmark::State& state)
{
    const int format = int(state.range(0));
    Scene& s = scene(format);
    s.showView(int(state.range(1)));
    const std::vector<QPointF> points = randomScreenPoints(s);
    const double tolerance = kTolerancePixels / s.viewer->scale();
    pointLabel(state);
    Quillmere::Bench::resetPeakMemory(state);
    std::vector<double> milliseconds;
    double rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        s.reopenSource(state);
        state.ResumeTiming();
        for (const QPointF& point : points) {
            const auto start = Clock::now();
            Quillmere::Viewer::FeatureSources::GisFeatureRequest request;
            request.extent = GisViewer::pointToleranceExtent(s.viewer->screenToWorld(point), tolerance);
            rows += double(s.source->query(request).size());
            milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    reportPeak(state);
    reportLatencies(state, milliseconds, 0);
    state.counters.erase("hits_per_point");
    state.counters["rows_per_point"] = rows / double(milliseconds.size());
}

GisExtent window(const Scene& s, int which)
{
    const GisExtent& e = s.dataExtent;
    const double side = std::sqrt(kWindowFractions[which] * e.width() * e.height());
    const double cx = (e.xMin() + e.xMax()) * 0.5;
    const double cy = (e.yMin() + e.yMax()) * 0.5;
    return GisExtent(cx - side * 0.5, cy - side * 0.5, cx + side * 0.5, cy + side * 0.5);
}

void boxLabel(benchmark::State& state)
{
    const char* windows[] = { "0.1% window", "1% window", "10% window" };
    state.SetLabel(std::string(formatName(int(state.range(0)))) + ", " + windows[state.range(1)]);
}

// The features OGR's rectangle filter returns for the window, by FID.
std::set<GIntBig> ogrBoxFids(OGRLayer& layer, const GisExtent& box)
{
    std::set<GIntBig> fids;
    layer.SetSpatialFilterRect(box.xMin(), box.yMin(), box.xMax(), box.yMax());
    layer.ResetReading();
    for (;;) {
        OGRFeatureUniquePtr feature(layer.GetNextFeature());
        if (!feature)
            break;
        fids.insert(feature->GetFID());
    }
    layer.SetSpatialFilter(nullptr);
    return fids;
}

// Compares the box hits with OGR's answer (see the header comment).
void checkBox(
    benchmark::State& state, int format, const GisExtent& box, const QList<FeatureHitTestResult>& hits)
{
    OgrLayer ogr(format);
    const std::set<GIntBig> expected = ogrBoxFids(*ogr.layer, box);
    std::set<GIntBig> found;
    for (const FeatureHitTestResult& hit : hits)
        found.insert(GIntBig(hit.featureId) - 1);
    int missing = 0;
    for (const GIntBig fid : expected)
        missing += found.count(fid) == 0 ? 1 : 0;
    OGRPolygon rectangle;
    {
        auto ring = std::make_unique<OGRLinearRing>();
        ring->addPoint(box.xMin(), box.yMin());
        ring->addPoint(box.xMax(), box.yMin());
        ring->addPoint(box.xMax(), box.yMax());
        ring->addPoint(box.xMin(), box.yMax());
        ring->closeRings();
        rectangle.addRingDirectly(ring.release());
    }
    int bboxOnly = 0;
    int wrong = 0;
    ogr.layer->SetSpatialFilter(nullptr);
    for (const GIntBig fid : found) {
        if (expected.count(fid) != 0)
            continue;
        OGRFeatureUniquePtr feature(ogr.layer->GetFeature(fid));
        const OGRGeometry* geometry = feature ? feature->GetGeometryRef() : nullptr;
        OGREnvelope envelope;
        if (geometry != nullptr)
            geometry->getEnvelope(&envelope);
        const bool boxMeets = geometry != nullptr && envelope.MinX <= box.xMax()
            && envelope.MaxX >= box.xMin() && envelope.MinY <= box.yMax() && envelope.MaxY >= box.yMin();
        if (boxMeets && !geometry->Intersects(&rectangle))
            ++bboxOnly;
        else
            ++wrong;
    }
    state.counters["hits"] = double(hits.size());
    state.counters["ogr_features"] = double(expected.size());
    state.counters["missing"] = missing;
    state.counters["bbox_only_extra"] = bboxOnly;
    state.counters["wrong_extra"] = wrong;
}

void boxSelect(benchmark::State& state, bool cold)
{
    const int format = int(state.range(0));
    Scene& s = scene(format);
    s.showView(0);
    const GisExtent box = window(s, int(state.range(1)));
    boxLabel(state);
    if (!cold) {
        // The warm case starts from a cache the window's features filled.
        s.reopenSource(state);
        s.viewer->hitTestFeaturesInExtent(box);
    }
    Quillmere::Bench::resetPeakMemory(state);
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            s.reopenSource(state);
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(s.viewer->hitTestFeaturesInExtent(box));
    }
    reportPeak(state);
    const auto snapshot = s.source->geometryCacheSnapshot();
    state.counters["cache_entries"] = double(snapshot.entries);
    checkBox(state, format, box, s.viewer->hitTestFeaturesInExtent(box));
}

void BoxSelect_Quillmere(benchmark::State& state)
{
    boxSelect(state, false);
}

void BoxSelect_QuillmereCold(benchmark::State& state)
{
    boxSelect(state, true);
}

// The source's query for the window alone: the part of a box select that
// the hit test cannot go below.
void BoxQuery_Source(benchmark::State& state)
{
    const int format = int(state.range(0));
    Scene& s = scene(format);
    const GisExtent box = window(s, int(state.range(1)));
    boxLabel(state);
    Quillmere::Bench::resetPeakMemory(state);
    qsizetype rows = 0;
    for (auto _ : state) {
        Quillmere::Viewer::FeatureSources::GisFeatureRequest request;
        request.extent = box;
        rows = s.source->query(request).size();
    }
    reportPeak(state);
    state.counters["rows"] = double(rows);
}

// The source's query for the window and a read of every row it returns from
// a warm geometry cache: what a box select of a source costs before any hit
// is made of a row.
void BoxQuery_SourceReads(benchmark::State& state)
{
    const int format = int(state.range(0));
    Scene& s = scene(format);
    const GisExtent box = window(s, int(state.range(1)));
    boxLabel(state);
    Quillmere::Viewer::FeatureSources::GisFeatureRequest request;
    request.extent = box;
    s.reopenSource(state);
    Quillmere::Viewer::FeatureSources::GisFeatureGeometry geometry;
    for (const int row : s.source->query(request))
        s.source->readGeometry(row, request, geometry);
    Quillmere::Bench::resetPeakMemory(state);
    qint64 points = 0;
    for (auto _ : state) {
        for (const int row : s.source->query(request)) {
            if (s.source->readGeometry(row, request, geometry))
                points += geometry.points.size();
        }
    }
    benchmark::DoNotOptimize(points);
    reportPeak(state);
}

void BoxSelect_OGR(benchmark::State& state)
{
    const int format = int(state.range(0));
    const GisExtent box = window(scene(format), int(state.range(1)));
    boxLabel(state);
    OgrLayer ogr(format);
    Quillmere::Bench::resetPeakMemory(state);
    std::size_t collected = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<OGRGeometry>> geometries;
        ogr.layer->SetSpatialFilterRect(box.xMin(), box.yMin(), box.xMax(), box.yMax());
        ogr.layer->ResetReading();
        for (;;) {
            OGRFeatureUniquePtr feature(ogr.layer->GetNextFeature());
            if (!feature)
                break;
            geometries.emplace_back(feature->StealGeometry());
        }
        ogr.layer->SetSpatialFilter(nullptr);
        collected = geometries.size();
        benchmark::DoNotOptimize(geometries.data());
    }
    reportPeak(state);
    state.counters["ogr_features"] = double(collected);
}

BENCHMARK(PointQuery_Source)
    ->ArgsProduct({ { 0, 1 }, { 0, 1 } })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(PointHit_Quillmere)
    ->ArgsProduct({ { 0, 1 }, { 0, 1 } })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(PointHit_OGR)
    ->ArgsProduct({ { 0, 1 }, { 0, 1 } })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BoxSelect_Quillmere)
    ->ArgsProduct({ { 0, 1 }, { 0, 1, 2 } })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BoxSelect_QuillmereCold)
    ->ArgsProduct({ { 0, 1 }, { 0, 1, 2 } })
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BoxQuery_Source)
    ->ArgsProduct({ { 0, 1 }, { 0, 1, 2 } })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BoxQuery_SourceReads)
    ->ArgsProduct({ { 0, 1 }, { 0, 1, 2 } })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BoxSelect_OGR)
    ->ArgsProduct({ { 0, 1 }, { 0, 1, 2 } })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int status = Quillmere::Bench::runBenchmarksWithRatios(argc, argv);
    for (std::unique_ptr<Scene>& made : scenes)
        made.reset();
    std::printf("largest peak RSS of a case: %.0f MiB\n", runPeakMiB);
    return status;
}
