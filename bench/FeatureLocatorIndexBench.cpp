// Opening a large dataset through the feature source and querying it by
// extent, side by side with OGR on the same files.
//
// Set-up writes 1,000,000 polygons (bench/PolygonFeatures.h, fixed seed) as a
// shapefile with a .qix index and as a GeoPackage (with its R-tree).
// - FirstOpen: the source's open with no cache file (locator pass, R-tree,
//   save) against a plain OGR loop over the same features reading each
//   geometry's envelope. A GeoPackage source reads by FID and prepares
//   nothing, so its open is metadata only.
// - Reopen: the shapefile source opened again from its cache file.
// - Query: windows of 0.1 %, 1 % and 10 % of the area (argument in per
//   mille), the source's R-tree against OGR's SetSpatialFilterRect on the
//   shapefile with .qix and on the GeoPackage, collecting the ids. The id sets
//   are compared once in set-up: OGR tests the geometries themselves, the
//   source the bounds, so OGR's set lies within the source's.
//
// QUILLMERE_BENCH_FEATURES overrides the count (for a quick run).

#include "BenchFolder.h"
#include "PeakMemory.h"
#include "PolygonFeatures.h"
#include "RatioReporter.h"

#include "core/shapes/GisExtent.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace {

using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Spatial::SpatialIndexType;
using Quillmere::Viewer::FeatureSources::GdalShapefileFeatureSource;

constexpr double kWorld = 100000.0;

struct Data
{
    std::unique_ptr<QTemporaryDir> folder;
    QString shapefile;
    QString geopackage;
    int features = 1000000;
};

Data& data()
{
    static Data d;
    return d;
}

bool writeDataset(const char* driverName, const QString& path, int count)
{
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(driverName);
    if (driver == nullptr)
        return false;
    GDALDatasetUniquePtr dataset(driver->Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!dataset)
        return false;
    OGRLayer* layer = dataset->CreateLayer("parcels", nullptr, wkbPolygon, nullptr);
    if (layer == nullptr || !Quillmere::Bench::createPolygonFields(*layer))
        return false;
    std::mt19937_64 random(20240521);
    if (layer->StartTransaction() != OGRERR_NONE)
        return false;
    for (int i = 0; i < count; ++i) {
        OGRFeature feature(layer->GetLayerDefn());
        Quillmere::Bench::fillPolygonFeature(feature, i, random);
        if (layer->CreateFeature(&feature) != OGRERR_NONE)
            return false;
    }
    return layer->CommitTransaction() == OGRERR_NONE;
}

GDALDatasetUniquePtr openOgr(const QString& path)
{
    return GDALDatasetUniquePtr(GDALDataset::FromHandle(
        GDALOpenEx(path.toUtf8().constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr)));
}

std::unique_ptr<GdalShapefileFeatureSource> openSource(const QString& path)
{
    auto source = std::make_unique<GdalShapefileFeatureSource>(
        path, SpatialIndexType::RTree, true, nullptr, nullptr, nullptr, -1);
    return source->open() ? std::move(source) : nullptr;
}

QString cacheOf(const QString& path)
{
    return GdalShapefileFeatureSource::spatialIndexCachePathForSource(path, -1, false);
}

// Sixteen windows of the given share of the area at fixed places.
std::vector<GisExtent> windows(int perMille)
{
    const double side = kWorld * std::sqrt(perMille / 1000.0);
    std::mt19937 random(99);
    std::uniform_real_distribution<double> corner(0.0, kWorld - side);
    std::vector<GisExtent> result;
    for (int i = 0; i < 16; ++i) {
        const double x = corner(random);
        const double y = corner(random);
        result.emplace_back(x, y, x + side, y + side);
    }
    return result;
}

std::vector<int> ogrIds(OGRLayer& layer, const GisExtent& window, int offset)
{
    layer.SetSpatialFilterRect(window.xMin(), window.yMin(), window.xMax(), window.yMax());
    layer.ResetReading();
    std::vector<int> ids;
    for (;;) {
        OGRFeatureUniquePtr feature(layer.GetNextFeature());
        if (!feature)
            break;
        ids.push_back(static_cast<int>(feature->GetFID()) - offset);
    }
    layer.SetSpatialFilter(nullptr);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// ---- Opening -------------------------------------------------------------------------

void FirstOpen_Quillmere(benchmark::State& state)
{
    const QString path = state.range(0) == 0 ? data().shapefile : data().geopackage;
    Quillmere::Bench::resetPeakMemory(state);
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(cacheOf(path));
        state.ResumeTiming();
        auto source = openSource(path);
        if (!source) {
            state.SkipWithError("open failed");
            return;
        }
        benchmark::DoNotOptimize(source->featureCount());
    }
    Quillmere::Bench::reportPeakMemory(state);
    state.SetLabel(state.range(0) == 0 ? "shp" : "gpkg");
}

void FirstOpen_OgrLoop(benchmark::State& state)
{
    const QString path = state.range(0) == 0 ? data().shapefile : data().geopackage;
    for (auto _ : state) {
        GDALDatasetUniquePtr dataset = openOgr(path);
        OGRLayer* layer = dataset->GetLayer(0);
        double sum = 0;
        for (auto& feature : *layer) {
            OGREnvelope envelope;
            if (const OGRGeometry* geometry = feature->GetGeometryRef()) {
                geometry->getEnvelope(&envelope);
                sum += envelope.MinX;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetLabel(state.range(0) == 0 ? "shp" : "gpkg");
}

void Reopen_Quillmere(benchmark::State& state)
{
    const QString path = data().shapefile;
    if (!QFile::exists(cacheOf(path)))
        openSource(path);
    Quillmere::Bench::resetPeakMemory(state);
    for (auto _ : state) {
        auto source = openSource(path);
        benchmark::DoNotOptimize(source->featureCount());
    }
    Quillmere::Bench::reportPeakMemory(state);
    state.SetLabel("shp");
}

// ---- Queries -----------------------------------------------------------------------------

void Query_Quillmere(benchmark::State& state)
{
    static std::unique_ptr<GdalShapefileFeatureSource> source = openSource(data().shapefile);
    const std::vector<GisExtent> list = windows(static_cast<int>(state.range(0)));
    std::size_t next = 0;
    qint64 found = 0;
    for (auto _ : state) {
        const QList<int> ids = source->query(list[next++ % list.size()]);
        found += ids.size();
        benchmark::DoNotOptimize(ids.constData());
    }
    state.counters["ids_per_query"] = double(found) / double(state.iterations());
}

void queryOgr(benchmark::State& state, const QString& path)
{
    GDALDatasetUniquePtr dataset = openOgr(path);
    OGRLayer* layer = dataset->GetLayer(0);
    const std::vector<GisExtent> list = windows(static_cast<int>(state.range(0)));
    std::size_t next = 0;
    qint64 found = 0;
    for (auto _ : state) {
        const std::vector<int> ids = ogrIds(*layer, list[next++ % list.size()], 0);
        found += qint64(ids.size());
        benchmark::DoNotOptimize(ids.data());
    }
    state.counters["ids_per_query"] = double(found) / double(state.iterations());
}

void Query_OgrShpQix(benchmark::State& state)
{
    queryOgr(state, data().shapefile);
}

void Query_OgrGpkg(benchmark::State& state)
{
    queryOgr(state, data().geopackage);
}

BENCHMARK(FirstOpen_Quillmere)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(FirstOpen_OgrLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Reopen_Quillmere)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(Query_Quillmere)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(Query_OgrShpQix)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(Query_OgrGpkg)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

// The id sets of the three sides for every window: OGR's exact answers on
// both files are equal and lie within the source's bounds answers.
bool checkIdSets()
{
    auto source = openSource(data().shapefile);
    GDALDatasetUniquePtr shp = openOgr(data().shapefile);
    GDALDatasetUniquePtr gpkg = openOgr(data().geopackage);
    if (!source || !shp || !gpkg)
        return false;
    bool ok = true;
    for (int perMille : { 1, 10, 100 }) {
        qint64 ours = 0;
        qint64 theirs = 0;
        for (const GisExtent& window : windows(perMille)) {
            const QList<int> list = source->query(window);
            const std::vector<int> mine(list.cbegin(), list.cend());
            const std::vector<int> viaQix = ogrIds(*shp->GetLayer(0), window, 0);
            // GeoPackage FIDs count from 1.
            const std::vector<int> viaGpkg = ogrIds(*gpkg->GetLayer(0), window, 1);
            ok = ok && viaQix == viaGpkg && std::includes(mine.begin(), mine.end(), viaQix.begin(), viaQix.end());
            ours += qint64(mine.size());
            theirs += qint64(viaQix.size());
        }
        std::printf("windows of %d per mille: %lld ids by bounds, %lld by OGR's exact test\n", perMille,
            static_cast<long long>(ours), static_cast<long long>(theirs));
    }
    std::printf("id sets %s\n", ok ? "agree" : "DIFFER");
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    GDALAllRegister();
    Data& d = data();
    if (qEnvironmentVariableIsSet("QUILLMERE_BENCH_FEATURES"))
        d.features = qEnvironmentVariableIntValue("QUILLMERE_BENCH_FEATURES");
    d.folder = std::make_unique<QTemporaryDir>(Quillmere::Bench::benchFolderTemplate("locator-index"));
    d.shapefile = d.folder->filePath("parcels.shp");
    d.geopackage = d.folder->filePath("parcels.gpkg");
    if (!writeDataset("ESRI Shapefile", d.shapefile, d.features) || !writeDataset("GPKG", d.geopackage, d.features))
        return 1;
    {
        GDALDatasetUniquePtr dataset(GDALDataset::Open(
            d.shapefile.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr, nullptr, nullptr));
        dataset->ExecuteSQL("CREATE SPATIAL INDEX ON parcels", nullptr, nullptr);
    }
    if (!QFile::exists(d.folder->filePath("parcels.qix")) || !checkIdSets())
        return 1;
    return Quillmere::Bench::runBenchmarksWithRatios(argc, argv);
}
