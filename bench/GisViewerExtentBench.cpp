// The map widget's extent work against GDAL alone, in one binary and one run:
//
// - the full extent of 100 layers in EPSG:4326 shown in EPSG:3857, through
//   calculateFullExtent, against OGRCoordinateTransformation::TransformBounds
//   (21 densify points) over the same extents with one transformation set up
//   per computation. Three inputs: in-memory layers of 1 and of 16 polygons
//   (the viewer transforms every shape's extent), and layers whose extent
//   comes from a feature source (one extent per layer, 64 samples per edge);
// - adding 100 shapefiles through addLayerFromPath against loading the same
//   files through LayerLoadPipeline::loadFromPath alone. Every file is loaded
//   once before timing, so both sides read warm spatial-index cache files.
//
// The viewer is a hidden widget on the offscreen platform unless
// QT_QPA_PLATFORM says otherwise.

#include "BenchFolder.h"
#include "PeakMemory.h"
#include "PolygonFeatures.h"
#include "RatioReporter.h"
#include "core/coordinate_systems/CoordinateSystemFactory.h"
#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisShapePolygon.h"
#include "formats/gdal/GdalEnvironment.h"
#include "tests/viewer/GisViewerExtentSource.h"
#include "viewer/GisViewer.h"
#include "viewer/feature_sources/GisFeatureSource.h"
#include "viewer/loading/LayerLoadOptions.h"
#include "viewer/loading/LayerLoadPipeline.h"

#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

using Quillmere::Core::CoordinateSystems::CoordinateSystem;
using Quillmere::Core::CoordinateSystems::CoordinateSystemFactory;
using Quillmere::Core::Layers::GisLayer;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Shapes::GisShapeType;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Loading::LayerLoadOptions;
using Quillmere::Viewer::Loading::LayerLoadPipeline;
using Quillmere::Viewer::Loading::LayerLoadResult;
using Quillmere::Tests::Viewer::ExtentSource;

constexpr int kLayers = 100;
constexpr int kFeaturesPerFile = 2000;

// Layer i covers one cell of a 10 × 10 grid over the world between 80° south
// and 80° north, so no extent reaches beyond the web map.
GisExtent cell(int i)
{
    const double west = -180.0 + 36.0 * (i % 10);
    const double south = -80.0 + 16.0 * (i / 10);
    return GisExtent(west, south, west + 30.0, south + 12.0);
}

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

GisShapePolygon rectangle(const GisExtent& e)
{
    GisShapePolygon polygon;
    polygon.parts().append({ GisShapePoint(e.xMin(), e.yMin()), GisShapePoint(e.xMax(), e.yMin()),
        GisShapePoint(e.xMax(), e.yMax()), GisShapePoint(e.xMin(), e.yMax()), GisShapePoint(e.xMin(), e.yMin()) });
    return polygon;
}

// 100 layers, each with its own coordinate system object as separately
// loaded layers have, in a viewer shown in Web Mercator. Input 0 and 1: that
// many polygons per layer tiling its cell; input -1: one polygon per layer and
// a feature source whose extent is the cell.
struct FullExtentScene
{
    std::vector<std::unique_ptr<GisLayerVector>> layers;
    std::vector<GisExtent> extents;
    std::unique_ptr<GisViewer> viewer;

    explicit FullExtentScene(int shapesPerLayer)
    {
        const bool withSource = shapesPerLayer < 0;
        const int shapes = withSource ? 1 : shapesPerLayer;
        viewer = std::make_unique<GisViewer>();
        viewer->resize(900, 600);
        const int side = int(std::lround(std::sqrt(double(shapes))));
        for (int i = 0; i < kLayers; ++i) {
            const GisExtent extent = cell(i);
            auto layer = GisLayerVector::createInMemory(
                QStringLiteral("layer %1").arg(i), GisShapeType::Polygon, GisExtent());
            layer->setCoordinateSystem(CoordinateSystemFactory::fromEpsg(4326));
            const double w = extent.width() / side;
            const double h = extent.height() / side;
            for (int k = 0; k < side * side; ++k) {
                const double x = extent.xMin() + w * (k % side);
                const double y = extent.yMin() + h * (k / side);
                layer->addPolygon(rectangle(GisExtent(x, y, x + w, y + h)));
            }
            extents.push_back(layer->extent());
            if (withSource)
                viewer->addLayer(*layer, std::make_shared<ExtentSource>(extent));
            else
                viewer->addLayer(static_cast<const GisLayerVector*>(layer.get()));
            layers.push_back(std::move(layer));
        }
        if (viewer->layerCount() != kLayers)
            fail("the viewer did not take every layer");
        // The first layer gave the view its system; the map is shown in
        // Web Mercator instead.
        viewer->setCoordinateSystem(CoordinateSystemFactory::fromEpsg(3857));
    }
};

const char* fullExtentLabel(int shapesPerLayer)
{
    switch (shapesPerLayer) {
    case 1:
        return "100 layers of 1 shape";
    case 16:
        return "100 layers of 16 shapes";
    default:
        return "100 layers, source extents";
    }
}

void FullExtent_Quillmere(benchmark::State& state)
{
    FullExtentScene scene(int(state.range(0)));
    Quillmere::Bench::resetPeakMemory(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(scene.viewer->calculateFullExtent());
    Quillmere::Bench::reportPeakMemory(state);
    const GisExtent full = scene.viewer->calculateFullExtent();
    state.counters["xMin"] = full.xMin();
    state.counters["yMax"] = full.yMax();
    state.SetLabel(fullExtentLabel(int(state.range(0))));
}

// The peer's transformation from the layers' EPSG:4326 to the view's
// EPSG:3857, both in x/y order.
std::unique_ptr<OGRCoordinateTransformation> wgs84ToWebMercator()
{
    OGRSpatialReference source;
    OGRSpatialReference target;
    source.importFromEPSG(4326);
    target.importFromEPSG(3857);
    source.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    target.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return std::unique_ptr<OGRCoordinateTransformation>(OGRCreateCoordinateTransformation(&source, &target));
}

// The union of the extents after TransformBounds with the given densify
// points; an extent it cannot transform is left out.
GisExtent transformedFullExtent(
    OGRCoordinateTransformation& transformation, const std::vector<GisExtent>& extents, int densifyPoints)
{
    GisExtent full;
    for (const GisExtent& e : extents) {
        double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
        if (transformation.TransformBounds(e.xMin(), e.yMin(), e.xMax(), e.yMax(), &xMin, &yMin, &xMax, &yMax, densifyPoints))
            full = full.expand(GisExtent(xMin, yMin, xMax, yMax));
    }
    return full;
}

// The peer as GDAL users write it: one transformation per computation and
// TransformBounds over every layer's extent.
void osrFullExtent(benchmark::State& state, int densifyPoints)
{
    FullExtentScene scene(int(state.range(0)));
    Quillmere::Bench::resetPeakMemory(state);
    GisExtent full;
    for (auto _ : state) {
        const std::unique_ptr<OGRCoordinateTransformation> transformation = wgs84ToWebMercator();
        full = transformedFullExtent(*transformation, scene.extents, densifyPoints);
        benchmark::DoNotOptimize(full);
    }
    Quillmere::Bench::reportPeakMemory(state);
    state.counters["xMin"] = full.xMin();
    state.counters["yMax"] = full.yMax();
    state.SetLabel(fullExtentLabel(int(state.range(0))));
}

// 21 densify points: 88 points per extent.
void FullExtent_OsrTransformBounds(benchmark::State& state)
{
    osrFullExtent(state, 21);
}

// 63 densify points: 256 points per extent, about the 257 of the viewer's
// 64 samples per edge for a feature source's extent.
void FullExtent_OsrTransformBoundsDense(benchmark::State& state)
{
    osrFullExtent(state, 63);
}

// The transformation set up once outside the timing: the cost of the points
// alone, which no full-extent computation from scratch gets.
void FullExtent_OsrTransformBoundsPrepared(benchmark::State& state)
{
    FullExtentScene scene(int(state.range(0)));
    const std::unique_ptr<OGRCoordinateTransformation> transformation = wgs84ToWebMercator();
    Quillmere::Bench::resetPeakMemory(state);
    GisExtent full;
    for (auto _ : state) {
        full = transformedFullExtent(*transformation, scene.extents, 21);
        benchmark::DoNotOptimize(full);
    }
    Quillmere::Bench::reportPeakMemory(state);
    state.SetLabel(fullExtentLabel(int(state.range(0))));
}

// 100 shapefiles in EPSG:4326 of 2000 polygons each, one per grid cell,
// written once per process and loaded once so that their index cache files
// exist before anything is timed.
struct ShapefileSet
{
    QTemporaryDir folder { Quillmere::Bench::benchFolderTemplate("viewer-extent") };
    QStringList paths;

    ShapefileSet()
    {
        Quillmere::Formats::Common::Gdal::registerGdalVectorDrivers();
        GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("ESRI Shapefile");
        OGRSpatialReference wgs84;
        wgs84.importFromEPSG(4326);
        std::mt19937_64 random(20240612);
        for (int i = 0; i < kLayers; ++i) {
            const QString path = folder.filePath(QStringLiteral("layer%1.shp").arg(i));
            GDALDatasetUniquePtr dataset(driver->Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr));
            if (!dataset)
                fail("cannot write the benchmark shapefiles");
            OGRLayer* layer = dataset->CreateLayer("polygons", &wgs84, wkbPolygon, nullptr);
            if (layer == nullptr || !Quillmere::Bench::createPolygonFields(*layer))
                fail("cannot write the benchmark shapefiles");
            const GisExtent area = cell(i);
            std::uniform_real_distribution<double> x(area.xMin() + 0.1, area.xMax() - 0.1);
            std::uniform_real_distribution<double> y(area.yMin() + 0.1, area.yMax() - 0.1);
            for (int k = 0; k < kFeaturesPerFile; ++k) {
                OGRFeature feature(layer->GetLayerDefn());
                Quillmere::Bench::fillPolygonFeature(feature, k, random);
                OGRPolygon polygon;
                Quillmere::Bench::addRing(polygon, random, x(random), y(random), 0.05, 10);
                feature.SetGeometry(&polygon);
                if (layer->CreateFeature(&feature) != OGRERR_NONE)
                    fail("cannot write the benchmark shapefiles");
            }
            paths << path;
        }
        for (const QString& path : paths) {
            if (!LayerLoadPipeline::loadFromPath(path, LayerLoadOptions()).layer)
                fail("cannot load a benchmark shapefile");
        }
    }
};

ShapefileSet& shapefiles()
{
    static ShapefileSet set;
    return set;
}

void AddLayers_Quillmere(benchmark::State& state)
{
    const QStringList& paths = shapefiles().paths;
    Quillmere::Bench::resetPeakMemory(state);
    for (auto _ : state) {
        state.PauseTiming();
        auto viewer = std::make_unique<GisViewer>();
        viewer->resize(900, 600);
        state.ResumeTiming();
        for (const QString& path : paths) {
            QString error;
            if (!viewer->addLayerFromPath(path, LayerLoadOptions(), &error)) {
                state.SkipWithError(error.toStdString().c_str());
                break;
            }
        }
        state.PauseTiming();
        if (viewer->layerCount() != kLayers)
            state.SkipWithError("the viewer did not take every layer");
        viewer.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    Quillmere::Bench::reportPeakMemory(state);
    state.SetLabel("100 shapefiles of 2000 polygons");
}

void AddLayers_LoadPipeline(benchmark::State& state)
{
    const QStringList& paths = shapefiles().paths;
    Quillmere::Bench::resetPeakMemory(state);
    std::vector<LayerLoadResult> results;
    for (auto _ : state) {
        for (const QString& path : paths) {
            results.push_back(LayerLoadPipeline::loadFromPath(path, LayerLoadOptions()));
            if (!results.back().layer) {
                state.SkipWithError(results.back().errorMessage.toStdString().c_str());
                break;
            }
        }
        state.PauseTiming();
        results.clear();
        state.ResumeTiming();
    }
    Quillmere::Bench::reportPeakMemory(state);
    state.SetLabel("100 shapefiles of 2000 polygons");
}

BENCHMARK(FullExtent_Quillmere)->Arg(1)->Arg(16)->Arg(-1)->Unit(benchmark::kMillisecond);
BENCHMARK(FullExtent_OsrTransformBounds)->Arg(1)->Arg(16)->Arg(-1)->Unit(benchmark::kMillisecond);
BENCHMARK(FullExtent_OsrTransformBoundsDense)->Arg(1)->Arg(16)->Arg(-1)->Unit(benchmark::kMillisecond);
BENCHMARK(FullExtent_OsrTransformBoundsPrepared)->Arg(1)->Arg(16)->Arg(-1)->Unit(benchmark::kMillisecond);
BENCHMARK(AddLayers_Quillmere)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(AddLayers_LoadPipeline)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return Quillmere::Bench::runBenchmarksWithRatios(argc, argv);
}
