// Routing in the map widget against the core search and Boost Graph, in one
// binary and one run, over a generated line layer of about 1,000,000 roads
// (a jittered grid of three-point streets, fixed seed), written as a
// shapefile and as a GeoPackage:
//
// - Route: shortestRouteBetweenPoints between two points near opposite
//   corners (snapping both, the partial roads, one search per start node,
//   the line in view coordinates) against RoutingDijkstra::shortestRoute
//   between the two end nodes it chose, and Boost's dijkstra_shortest_paths
//   on a compressed sparse row graph with the same weights, stopped at the
//   target, with its arrays allocated per search and reused;
// - Snap: snapping both points within 80 units (the start lies amid a block,
//   the end off every road, so the request stops right after the two snaps)
//   against a scan of every road segment;
// - Build: buildRoutingGraphForLayer against a plain OGR loop reading the
//   same lines, with the build's peak resident memory.
//
// The viewer is a hidden widget on the offscreen platform unless
// QT_QPA_PLATFORM says otherwise. QUILLMERE_BENCH_DIR names a folder for the
// generated data.

#include "BenchFolder.h"
#include "PeakMemory.h"
#include "RatioReporter.h"
#include "core/coordinate_systems/CoordinateSystemFactory.h"
#include "core/routing/RoutingDijkstra.h"
#include "core/routing/RoutingGraph.h"
#include "formats/vector/geopackage/GisLayerGPKG.h"
#include "formats/vector/shapefile/GisLayerSHP.h"
#include "viewer/GisViewer.h"

#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <boost/graph/compressed_sparse_row_graph.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

using Quillmere::Core::CoordinateSystems::CoordinateSystemFactory;
using Quillmere::Core::Layers::GisLayer;
using Quillmere::Core::Routing::RoutingCostMetric;
using Quillmere::Core::Routing::RoutingDijkstra;
using Quillmere::Core::Routing::RoutingEdge;
using Quillmere::Core::Routing::RoutingGraph;
using Quillmere::Core::Routing::RoutingPoint;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerRouteResult;
using Quillmere::Viewer::GisViewerRoutingBuildOptions;

// 2 · 708 · 707 = 1,001,112 roads.
constexpr int kSide = 708;
constexpr double kSpacing = 100.0;
constexpr double kJitter = 20.0;
constexpr double kInf = std::numeric_limits<double>::infinity();

using CsrGraph = boost::compressed_sparse_row_graph<boost::directedS, boost::no_property,
    boost::property<boost::edge_weight_t, double>>;

struct StopAtTarget
{
};

struct TargetVisitor : boost::default_dijkstra_visitor
{
    size_t target = 0;
    template <typename Graph>
    void examine_vertex(size_t u, const Graph&)
    {
        if (u == target)
            throw StopAtTarget();
    }
};

void writeRoads(const char* driver, const QString& path)
{
    GDALAllRegister();
    GDALDriver* gdalDriver = GetGDALDriverManager()->GetDriverByName(driver);
    GDALDatasetUniquePtr dataset(gdalDriver->Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr));
    OGRSpatialReference srs;
    srs.importFromEPSG(3857);
    OGRLayer* layer = dataset->CreateLayer("roads", &srs, wkbLineString, nullptr);
    OGRFieldDefn speedField("SPEED", OFTReal);
    auto check = [](OGRErr error) {
        if (error != OGRERR_NONE) {
            std::fprintf(stderr, "writing the roads failed\n");
            std::abort();
        }
    };
    check(layer->CreateField(&speedField));
    std::mt19937_64 random(20261215);
    std::uniform_real_distribution<double> jitter(-kJitter, kJitter);
    std::uniform_int_distribution<int> pick(0, 4);
    const double speeds[] = { 30, 50, 70, 90, 110 };
    std::vector<std::pair<double, double>> junctions(size_t(kSide) * kSide);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            junctions[size_t(y) * kSide + size_t(x)] = { x * kSpacing + jitter(random), y * kSpacing + jitter(random) };
    check(layer->StartTransaction());
    qint64 written = 0;
    auto street = [&](const std::pair<double, double>& a, const std::pair<double, double>& b) {
        OGRFeature feature(layer->GetLayerDefn());
        feature.SetField(0, speeds[pick(random)]);
        OGRLineString line;
        line.addPoint(a.first, a.second);
        line.addPoint((a.first + b.first) / 2 + jitter(random) / 4, (a.second + b.second) / 2 + jitter(random) / 4);
        line.addPoint(b.first, b.second);
        feature.SetGeometry(&line);
        check(layer->CreateFeature(&feature));
        if (++written % 100000 == 0) {
            check(layer->CommitTransaction());
            check(layer->StartTransaction());
        }
    };
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const auto& here = junctions[size_t(y) * kSide + size_t(x)];
            if (x + 1 < kSide)
                street(here, junctions[size_t(y) * kSide + size_t(x) + 1]);
            if (y + 1 < kSide)
                street(here, junctions[size_t(y + 1) * kSide + size_t(x)]);
        }
    }
    check(layer->CommitTransaction());
}

std::unique_ptr<GisLayer> openLayer(const QString& path)
{
    std::unique_ptr<Quillmere::Formats::Common::Gdal::GisLayerGdalVector> layer;
    if (path.endsWith(QStringLiteral(".gpkg")))
        layer = std::make_unique<Quillmere::Formats::Vector::GeoPackage::GisLayerGPKG>(path);
    else
        layer = std::make_unique<Quillmere::Formats::Vector::Shapefile::GisLayerSHP>(path);
    layer->open();
    layer->setCoordinateSystem(CoordinateSystemFactory::fromEpsg(3857));
    return layer;
}

struct DataSet
{
    QTemporaryDir folder { Quillmere::Bench::benchFolderTemplate("routing") };
    QString paths[2];
    // A viewer per format with the graph built, for the route benchmarks.
    std::unique_ptr<GisViewer> viewers[2];
    CsrGraph csr[2];
    GisShapePoint start;
    GisShapePoint end;
    // Amid a block, and off every road by far more than the snap tolerance.
    GisShapePoint inBlock;
    GisShapePoint offRoads;
};

CsrGraph makeCsr(const RoutingGraph& graph)
{
    std::vector<std::pair<size_t, size_t>> ends;
    std::vector<double> weights;
    ends.reserve(size_t(graph.edgeCount()));
    weights.reserve(size_t(graph.edgeCount()));
    for (const RoutingEdge& edge : graph.edges()) {
        ends.emplace_back(size_t(edge.from), size_t(edge.to));
        weights.push_back(edge.length);
    }
    return CsrGraph(boost::edges_are_unsorted_multi_pass, ends.begin(), ends.end(), weights.begin(),
        size_t(graph.nodeCount()));
}

// Made on first use and destroyed by main while the application still runs,
// as its viewers are widgets; destroying it removes the generated files.
std::unique_ptr<DataSet> sharedDataSet;

DataSet& dataSet()
{
    if (!sharedDataSet) {
        auto d = std::make_unique<DataSet>();
        d->paths[0] = d->folder.filePath(QStringLiteral("roads.shp"));
        d->paths[1] = d->folder.filePath(QStringLiteral("roads.gpkg"));
        writeRoads("ESRI Shapefile", d->paths[0]);
        writeRoads("GPKG", d->paths[1]);
        d->start = GisShapePoint(5 * kSpacing + 37, 6 * kSpacing + 11);
        d->end = GisShapePoint((kSide - 6) * kSpacing + 29, (kSide - 7) * kSpacing + 53);
        // Amid a block, some 30 to 70 units from its roads.
        d->inBlock = GisShapePoint(350 * kSpacing + 50, 350 * kSpacing + 50);
        d->offRoads = GisShapePoint(-10 * kSpacing, -10 * kSpacing);
        sharedDataSet = std::move(d);
    }
    return *sharedDataSet;
}

// The viewer of a format with its graph built, made on first use.
GisViewer& routeViewer(int format)
{
    DataSet& d = dataSet();
    if (!d.viewers[format]) {
        d.viewers[format] = std::make_unique<GisViewer>();
        d.viewers[format]->resize(900, 600);
        d.viewers[format]->addLayer(openLayer(d.paths[format]));
        if (!d.viewers[format]->buildRoutingGraphForLayer(0, GisViewerRoutingBuildOptions()))
            std::fprintf(stderr, "building the graph failed\n");
        d.csr[format] = makeCsr(*d.viewers[format]->routingGraph());
    }
    return *d.viewers[format];
}

const char* formatLabel(int format)
{
    return format == 0 ? "shapefile, 1001112 roads" : "GeoPackage, 1001112 roads";
}

void Route_Viewer(benchmark::State& state)
{
    DataSet& d = dataSet();
    const GisViewer& viewer = routeViewer(int(state.range(0)));
    double distance = 0;
    for (auto _ : state) {
        const GisViewerRouteResult result
            = viewer.shortestRouteBetweenPoints(d.start, d.end, RoutingCostMetric::Distance, kInf, 0);
        if (!result.succeeded())
            state.SkipWithError("no route");
        distance = result.route.distance;
        benchmark::DoNotOptimize(result);
    }
    state.counters["distance"] = distance;
    state.SetLabel(formatLabel(int(state.range(0))));
}

void Route_Dijkstra(benchmark::State& state)
{
    DataSet& d = dataSet();
    const GisViewer& viewer = routeViewer(int(state.range(0)));
    const GisViewerRouteResult snapped
        = viewer.shortestRouteBetweenPoints(d.start, d.end, RoutingCostMetric::Distance, kInf, 0);
    for (auto _ : state) {
        const auto route = RoutingDijkstra::shortestRoute(
            *viewer.routingGraph(), snapped.fromNode, snapped.toNode, RoutingCostMetric::Distance, 50);
        benchmark::DoNotOptimize(route);
    }
    state.SetLabel(formatLabel(int(state.range(0))));
}

// Boost's search stopped at the target, with the path read back as the other
// two hand one back. Its distance and predecessor arrays are allocated per
// search, as a caller of dijkstra_shortest_paths does, or, with `reuse`, once
// for all searches, as the routing search reuses its tables (Boost still
// initialises them and allocates its colour and heap maps each time).
void routeBoost(benchmark::State& state, bool reuse)
{
    DataSet& d = dataSet();
    const int format = int(state.range(0));
    const GisViewerRouteResult snapped
        = routeViewer(format).shortestRouteBetweenPoints(d.start, d.end, RoutingCostMetric::Distance, kInf, 0);
    const CsrGraph& graph = d.csr[format];
    const size_t n = boost::num_vertices(graph);
    std::vector<double> distances;
    std::vector<size_t> predecessors;
    for (auto _ : state) {
        if (!reuse || distances.empty()) {
            distances = std::vector<double>(n);
            predecessors = std::vector<size_t>(n);
        }
        const auto index = boost::get(boost::vertex_index, graph);
        TargetVisitor visitor;
        visitor.target = size_t(snapped.toNode);
        try {
            boost::dijkstra_shortest_paths(graph, size_t(snapped.fromNode),
                boost::distance_map(boost::make_iterator_property_map(distances.begin(), index))
                    .predecessor_map(boost::make_iterator_property_map(predecessors.begin(), index))
                    .distance_inf(kInf)
                    .visitor(visitor));
        } catch (const StopAtTarget&) {
        }
        std::vector<size_t> path;
        for (size_t v = size_t(snapped.toNode); v != size_t(snapped.fromNode); v = predecessors[v])
            path.push_back(v);
        benchmark::DoNotOptimize(path);
    }
    state.SetLabel(formatLabel(format));
}

void Route_BoostCsr(benchmark::State& state)
{
    routeBoost(state, false);
}

void Route_BoostCsrReused(benchmark::State& state)
{
    routeBoost(state, true);
}

void Snap_Viewer(benchmark::State& state)
{
    DataSet& d = dataSet();
    const GisViewer& viewer = routeViewer(0);
    for (auto _ : state) {
        const GisViewerRouteResult result
            = viewer.shortestRouteBetweenPoints(d.inBlock, d.offRoads, RoutingCostMetric::Distance, 80.0, 0);
        if (result.errorMessage != QStringLiteral("End point could not be snapped to a routing edge."))
            state.SkipWithError("the request did not stop after snapping");
        benchmark::DoNotOptimize(result);
    }
    state.SetLabel("both points, 2002224 edges");
}

// What snapping costs without an index: the nearest segment of every edge,
// for both points.
void Snap_LinearScan(benchmark::State& state)
{
    DataSet& d = dataSet();
    const RoutingGraph& graph = *routeViewer(0).routingGraph();
    const RoutingPoint points[] = { { d.inBlock.x(), d.inBlock.y() }, { d.offRoads.x(), d.offRoads.y() } };
    for (auto _ : state) {
        for (const RoutingPoint& p : points) {
            double best = kInf;
            int bestEdge = -1;
            for (const RoutingEdge& edge : graph.edges()) {
                const QList<RoutingPoint>& g = edge.geometry;
                for (qsizetype i = 1; i < g.size(); ++i) {
                    const double dx = g[i].x - g[i - 1].x, dy = g[i].y - g[i - 1].y;
                    const double l2 = dx * dx + dy * dy;
                    if (l2 == 0)
                        continue;
                    const double u = std::clamp(((p.x - g[i - 1].x) * dx + (p.y - g[i - 1].y) * dy) / l2, 0.0, 1.0);
                    const double ex = p.x - (g[i - 1].x + u * dx), ey = p.y - (g[i - 1].y + u * dy);
                    const double e = ex * ex + ey * ey;
                    if (e < best) {
                        best = e;
                        bestEdge = edge.id;
                    }
                }
            }
            benchmark::DoNotOptimize(bestEdge);
        }
    }
    state.SetLabel("both points, 2002224 edges");
}

void Build_Viewer(benchmark::State& state)
{
    DataSet& d = dataSet();
    const int format = int(state.range(0));
    GisViewer viewer;
    viewer.addLayer(openLayer(d.paths[format]));
    Quillmere::Bench::resetPeakMemory(state);
    for (auto _ : state) {
        if (!viewer.buildRoutingGraphForLayer(0, GisViewerRoutingBuildOptions()))
            state.SkipWithError("build failed");
        state.PauseTiming();
        viewer.clearRoutingGraph();
        state.ResumeTiming();
    }
    Quillmere::Bench::reportPeakMemory(state);
    state.SetLabel(formatLabel(format));
}

void Build_OgrLoop(benchmark::State& state)
{
    DataSet& d = dataSet();
    const int format = int(state.range(0));
    for (auto _ : state) {
        GDALDatasetUniquePtr dataset(GDALDataset::Open(d.paths[format].toUtf8().constData(), GDAL_OF_VECTOR));
        OGRLayer* layer = dataset->GetLayer(0);
        double sum = 0;
        std::vector<OGRRawPoint> points;
        for (auto& feature : *layer) {
            const OGRGeometry* geometry = feature->GetGeometryRef();
            if (geometry && wkbFlatten(geometry->getGeometryType()) == wkbLineString) {
                const auto* line = geometry->toLineString();
                points.resize(size_t(line->getNumPoints()));
                line->getPoints(points.data());
                sum += points.front().x + feature->GetFieldAsDouble(0);
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetLabel(formatLabel(format));
}

// The builds run first, before the route viewers hold their graphs, so that
// their peak memory is their own.
BENCHMARK(Build_Viewer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(Build_OgrLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(Route_Viewer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Route_Dijkstra)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Route_BoostCsr)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Route_BoostCsrReused)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Snap_Viewer)->Unit(benchmark::kMillisecond);
BENCHMARK(Snap_LinearScan)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int result = Quillmere::Bench::runBenchmarksWithRatios(argc, argv);
    sharedDataSet.reset();
    return result;
}
