// Recognising and opening a large GeoJSON file against GDALOpenEx alone, and
// prefetching one field for a million records against a plain OGR loop that
// ignores every other field.
//
// Data is generated once per run with a fixed seed into a temporary folder:
// a GeoJSON of about 200 MB and a shapefile of 1,000,000 points.

#include "BenchFolder.h"
#include "PeakMemory.h"
#include "RatioReporter.h"
#include "viewer/feature_sources/GdalAttributePrefetch.h"
#include "viewer/feature_sources/GisAttributeCache.h"
#include "viewer/loading/JsonFormatSniffer.h"
#include "viewer/loading/LayerFormatRegistry.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using Quillmere::Viewer::FeatureSources::GdalAttributePrefetch;
using Quillmere::Viewer::FeatureSources::GisAttributeCache;
using Quillmere::Viewer::Loading::JsonFormatSniffer;
using Quillmere::Viewer::Loading::LayerFormatRegistry;

// Compared with the bytes already written out, not with the buffered text, so the finished file is
// slightly larger than this.
constexpr qint64 kGeoJsonBytes = qint64(200) << 20;
// Sets the records written to the shapefile, the items listed for the prefetch and the space
// reserved by the OGR loop, so the three stay in step.
constexpr int kRecords = 1000000;

// Made on the first call and kept until the program exits, when the folder is deleted with its
// files. The paths handed out below are valid for as long as the benchmarks run.
QTemporaryDir& folder()
{
    static QTemporaryDir dir(Quillmere::Bench::benchFolderTemplate("layer-load"));
    return dir;
}

// The static initialiser writes the file on the first call only; later calls return the same path.
// The local QFile is closed when the lambda returns, so the text is flushed before a caller opens
// the path.
const QString& geoJsonPath()
{
    static const QString path = [] {
        const QString file = folder().filePath(QStringLiteral("large.geojson.json"));
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        std::mt19937_64 random(42);
        std::uniform_real_distribution<double> lon(-180, 180), lat(-85, 85);
        out.write("{\"type\":\"FeatureCollection\",\"features\":[\n");
        QByteArray chunk;
        qint64 written = 0;
        // The size decides the number of features. written grows only when a chunk goes out, and
        // each chunk is just over 1 MiB (1,048,576 bytes), so 199 chunks fall short of 209,715,200
        // bytes and the 200th ends the loop.
        for (int i = 0; written < kGeoJsonBytes; ++i) {
            // The comma goes before each feature except the first, which leaves no trailing comma
            // to make the array invalid JSON.
            chunk += (i ? ",\n" : "");
            chunk += "{\"type\":\"Feature\",\"properties\":{\"id\":" + QByteArray::number(i)
                + ",\"name\":\"feature number " + QByteArray::number(i) + "\",\"value\":"
                + QByteArray::number(lat(random), 'f', 6) + "},\"geometry\":{\"type\":\"Point\",\"coordinates\":["
                + QByteArray::number(lon(random), 'f', 6) + "," + QByteArray::number(lat(random), 'f', 6) + "]}}";
            if (chunk.size() > (1 << 20)) {
                written += out.write(chunk);
                chunk.clear();
            }
        }
        out.write(chunk);
        out.write("\n]}\n");
        return file;
    }();
    return path;
}

// Written once, like the GeoJSON. The dataset pointer closes the shapefile when the lambda
// returns, so it is complete on disk before openVector reads it.
const QString& shapefilePath()
{
    static const QString path = [] {
        // Must come before the driver lookup, which finds registered drivers only.
        GDALAllRegister();
        const QString file = folder().filePath(QStringLiteral("points.shp"));
        GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("ESRI Shapefile");
        GDALDatasetUniquePtr dataset(driver->Create(file.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr));
        OGRLayer* layer = dataset->CreateLayer("points", nullptr, wkbPoint, nullptr);
        OGRFieldDefn id("id", OFTInteger);
        OGRFieldDefn name("name", OFTString);
        name.SetWidth(24);
        OGRFieldDefn value("value", OFTReal);
        // The order of creation fixes the indexes that SetField uses below: id 0, name 1, value 2.
        layer->CreateField(&id);
        layer->CreateField(&name);
        layer->CreateField(&value);
        std::mt19937_64 random(7);
        std::uniform_real_distribution<double> coordinate(0, 10000);
        for (int i = 0; i < kRecords; ++i) {
            OGRFeature feature(layer->GetLayerDefn());
            feature.SetField(0, i);
            // Names repeat every 5,000 records: records 0 and 5,000 are both "road 0", so each
            // name occurs 200 times in the million.
            feature.SetField(1, ("road " + std::to_string(i % 5000)).c_str());
            feature.SetField(2, coordinate(random));
            // The feature takes ownership of the point and frees it at the end of the turn.
            feature.SetGeometryDirectly(new OGRPoint(coordinate(random), coordinate(random)));
            // A file with missing records would be timed as if it held a million, so the run stops
            // instead.
            if (layer->CreateFeature(&feature) != OGRERR_NONE)
                std::abort();
        }
        return file;
    }();
    return path;
}

// Returns null when GDALOpenEx fails. Registers the drivers itself because the GeoJSON cases reach
// it without going through shapefilePath; repeated registration is harmless.
GDALDatasetUniquePtr openVector(const QString& path)
{
    GDALAllRegister();
    return GDALDatasetUniquePtr(GDALDataset::FromHandle(
        GDALOpenEx(path.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
}

// The sniff as the registry makes it for a file it has not seen: the bounded
// prefix read and scanned (the remembered answer is left out on purpose).
QString coldSniff(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const QByteArray prefix = file.read(LayerFormatRegistry::kJsonSniffPrefixBytes);
    // atEnd is asked after the read, so it tells the sniffer whether the prefix is the whole file
    // or was cut short.
    return JsonFormatSniffer::formatNameForBytes(prefix, file.atEnd());
}

void Sniff_Quillmere(benchmark::State& state)
{
    // Fetched before the peak is reset and the loop starts, so generating the file is not part of
    // the timing.
    const QString& path = geoJsonPath();
    Quillmere::Bench::resetPeakMemory(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(coldSniff(path));
    Quillmere::Bench::reportPeakMemory(state);
    state.SetLabel("200 MB GeoJSON");
}

// Does the same open and count as GeoJsonOpen_GdalOpenEx with the sniff in front, so the
// difference between the two is the cost of recognising the format.
void GeoJsonOpen_SniffAndGdalOpen(benchmark::State& state)
{
    const QString& path = geoJsonPath();
    Quillmere::Bench::resetPeakMemory(state);
    for (auto _ : state) {
        // A wrong answer ends the case with an error, so a time is reported only for a correct
        // recognition.
        if (coldSniff(path) != QLatin1String("GeoJSON")) {
            state.SkipWithError("wrong format");
            break;
        }
        GDALDatasetUniquePtr dataset = openVector(path);
        if (!dataset) {
            state.SkipWithError(CPLGetLastErrorMsg());
            break;
        }
        // TRUE makes GDAL count even where that needs a full scan. The dataset is closed at the
        // end of the turn, so closing is timed as well.
        benchmark::DoNotOptimize(dataset->GetLayer(0)->GetFeatureCount(TRUE));
    }
    Quillmere::Bench::reportPeakMemory(state);
    state.SetLabel("200 MB GeoJSON");
}

void GeoJsonOpen_GdalOpenEx(benchmark::State& state)
{
    const QString& path = geoJsonPath();
    Quillmere::Bench::resetPeakMemory(state);
    for (auto _ : state) {
        GDALDatasetUniquePtr dataset = openVector(path);
        if (!dataset) {
            state.SkipWithError(CPLGetLastErrorMsg());
            break;
        }
        benchmark::DoNotOptimize(dataset->GetLayer(0)->GetFeatureCount(TRUE));
    }
    Quillmere::Bench::reportPeakMemory(state);
    state.SetLabel("200 MB GeoJSON");
}

// One field of every record in one pass into the attribute value cache, the
// records listed as the locator table of the file lists them.
void Prefetch_Quillmere(benchmark::State& state)
{
    const QString& path = shapefilePath();
    GDALDatasetUniquePtr dataset = openVector(path);
    OGRLayer& layer = *dataset->GetLayer(0);
    const int field = GdalAttributePrefetch::fieldIndexForName(*layer.GetLayerDefn(), QStringLiteral("name"));
    std::vector<GdalAttributePrefetch::PendingAttribute> items;
    for (auto _ : state) {
        state.PauseTiming();
        // The list is rebuilt with the clock stopped, so each iteration starts from the same
        // order, record 999,999 down to 0, whatever the previous read did to it.
        items.clear();
        for (int record = kRecords - 1; record >= 0; --record)
            items.push_back({ record, record, record });
        // A new cache per iteration keeps values from an earlier pass out of this one; it is also
        // freed with the clock stopped.
        auto cache = std::make_unique<GisAttributeCache>();
        state.ResumeTiming();
        GdalAttributePrefetch::readLayer(layer, field, items, *cache, QStringLiteral("name"));
        state.PauseTiming();
        cache.reset();
        state.ResumeTiming();
    }
    state.SetLabel("1M records");
}

// The plain peer of Prefetch_Quillmere: the same field of the same file, read in file order into a
// vector of strings.
void Prefetch_OgrIgnoredFields(benchmark::State& state)
{
    const QString& path = shapefilePath();
    GDALDatasetUniquePtr dataset = openVector(path);
    OGRLayer& layer = *dataset->GetLayer(0);
    // Everything but "name" is skipped, geometry and style included through OGR's special names.
    // The list must end with a null pointer.
    const char* ignored[] = { "id", "value", "OGR_GEOMETRY", "OGR_STYLE", nullptr };
    layer.SetIgnoredFields(ignored);
    // Ignored fields stay in the layer definition, so the index is the same as without the list.
    const int field = layer.GetLayerDefn()->GetFieldIndex("name");
    std::vector<std::string> values;
    for (auto _ : state) {
        // clear keeps the capacity, so the reserve below allocates in the first iteration only.
        values.clear();
        values.reserve(kRecords);
        layer.ResetReading();
        for (auto& feature : layer)
            values.emplace_back(feature->GetFieldAsString(field));
        benchmark::DoNotOptimize(values.data());
    }
    state.SetLabel("1M records");
}

// The iteration counts are fixed because each pass is long; otherwise the library would choose
// them from the measured time.
BENCHMARK(Sniff_Quillmere)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(GeoJsonOpen_SniffAndGdalOpen)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(GeoJsonOpen_GdalOpenEx)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(Prefetch_Quillmere)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Prefetch_OgrIgnoredFields)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return Quillmere::Bench::runBenchmarksWithRatios(argc, argv);
}
