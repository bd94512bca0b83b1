// Opening the layers of the formats that translate or resolve their paths
// (OpenStreetMap, vector tile sets, XLSX and ODS workbooks, JSON-FG, GTFS) as
// the loading pipeline does, metadata only (construct the format class and
// open it), against GDALOpenEx + GetLayerCount + close on the same dataset:
//   0 osm:     the shared OpenStreetMap extract tests/data/vector/overpass.osm;
//   1 mvt:     a tile set root (zoom levels 0 to 5) written by GDAL's MVT driver
//              from 2,000 points; OGR opens the zoom folder the layer resolves to;
//   2 xlsx, 3 ods: a workbook of 2,000 points in lon/lat columns and a sheet
//              of notes; the layer reads it through its virtual dataset;
//   4 jsonfg:  a JSON-FG file of 2,000 points (GDAL 3.6 reads it with its
//              GeoJSON driver);
//   5 gtfs:    a 50 MiB .zip that is no feed: the feed check reads the end
//              of the archive before GDAL is asked; the open fails on both
//              sides. read_MiB is what the process read per open.
// Data is generated in set-up with a fixed seed, in a temporary folder
// (QUILLMERE_BENCH_DIR when set). The table ends with each case's time as a
// ratio to its OGR peers: GDALOpenEx and the layer count (OGR), and the same
// plus the metadata the layer reads of each layer (OGRMetadata).

#include "BenchFolder.h"
#include "RatioReporter.h"
#include "formats/gdal/GdalEnvironment.h"
#include "formats/gdal/GisLayerGdalVector.h"
#include "formats/vector/gtfs/GisLayerGTFS.h"
#include "formats/vector/jsonfg/GisLayerJSONFG.h"
#include "formats/vector/mvt/GisLayerMVT.h"
#include "formats/vector/osm/GisLayerOSM.h"
#include "formats/vector/spreadsheet/GisLayerSpreadsheet.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>

namespace {

using namespace Quillmere::Formats;

constexpr int kPointCount = 2000;
constexpr qint64 kArchiveBytes = qint64(50) << 20;

enum Format
{
    Osm,
    Mvt,
    Xlsx,
    Ods,
    JsonFg,
    Gtfs,
};

const char* const kFormatNames[] = { "osm", "mvt", "xlsx", "ods", "jsonfg", "gtfs" };

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "cannot write the benchmark data: %s\n", what);
    std::abort();
}

struct Point
{
    double lon;
    double lat;
};

std::vector<Point> randomPoints()
{
    std::mt19937_64 random(20240611);
    std::uniform_real_distribution<double> lon(6.0, 15.0);
    std::uniform_real_distribution<double> lat(47.5, 55.0);
    std::vector<Point> points(kPointCount);
    for (Point& point : points)
        point = { lon(random), lat(random) };
    return points;
}

GDALDatasetUniquePtr create(const char* driverName, const QString& path, const char* const* options = nullptr)
{
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(driverName);
    if (driver == nullptr)
        fail(driverName);
    GDALDatasetUniquePtr dataset(
        driver->Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, const_cast<char**>(options)));
    if (!dataset)
        fail(driverName);
    return dataset;
}

void writeTileset(const QString& root, const std::vector<Point>& points)
{
    const char* options[] = { "MINZOOM=0", "MAXZOOM=5", nullptr };
    GDALDatasetUniquePtr dataset = create("MVT", root, options);
    OGRSpatialReference wgs84;
    wgs84.importFromEPSG(4326);
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    OGRLayer* layer = dataset->CreateLayer("places", &wgs84, wkbPoint, nullptr);
    OGRFieldDefn id("id", OFTInteger);
    if (layer == nullptr || layer->CreateField(&id) != OGRERR_NONE)
        fail("mvt layer");
    for (std::size_t i = 0; i < points.size(); ++i) {
        OGRFeature feature(layer->GetLayerDefn());
        feature.SetField(0, static_cast<int>(i));
        feature.SetGeometry(std::make_unique<OGRPoint>(points[i].lon, points[i].lat).get());
        if (layer->CreateFeature(&feature) != OGRERR_NONE)
            fail("mvt feature");
    }
}

void writeWorkbook(const char* driver, const QString& path, const std::vector<Point>& points)
{
    GDALDatasetUniquePtr dataset = create(driver, path);
    OGRLayer* places = dataset->CreateLayer("Places", nullptr, wkbNone, nullptr);
    OGRFieldDefn name("name", OFTString);
    OGRFieldDefn lon("lon", OFTReal);
    OGRFieldDefn lat("lat", OFTReal);
    if (places == nullptr || places->CreateField(&name) != OGRERR_NONE
        || places->CreateField(&lon) != OGRERR_NONE || places->CreateField(&lat) != OGRERR_NONE)
        fail(driver);
    for (std::size_t i = 0; i < points.size(); ++i) {
        OGRFeature feature(places->GetLayerDefn());
        feature.SetField(0, QStringLiteral("place %1").arg(i).toUtf8().constData());
        feature.SetField(1, points[i].lon);
        feature.SetField(2, points[i].lat);
        if (places->CreateFeature(&feature) != OGRERR_NONE)
            fail(driver);
    }
    OGRLayer* notes = dataset->CreateLayer("Notes", nullptr, wkbNone, nullptr);
    OGRFieldDefn text("text", OFTString);
    if (notes == nullptr || notes->CreateField(&text) != OGRERR_NONE)
        fail(driver);
    for (int i = 0; i < 20; ++i) {
        OGRFeature feature(notes->GetLayerDefn());
        feature.SetField(0, "note");
        if (notes->CreateFeature(&feature) != OGRERR_NONE)
            fail(driver);
    }
}

void writeJsonFg(const QString& path, const std::vector<Point>& points)
{
    QByteArray text
        = R"({"type":"FeatureCollection","conformsTo":["http://www.opengis.net/spec/json-fg-1/0.2/conf/core"],)"
          R"("coordRefSys":"http://www.opengis.net/def/crs/OGC/0/CRS84","features":[)";
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i > 0)
            text += ',';
        text += QStringLiteral(R"({"type":"Feature","id":%1,"time":null,"place":null,)"
                               R"("geometry":{"type":"Point","coordinates":[%2,%3]},"properties":{"n":%1}})")
                    .arg(i)
                    .arg(points[i].lon, 0, 'f', 6)
                    .arg(points[i].lat, 0, 'f', 6)
                    .toUtf8();
    }
    text += "]}";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        fail("jsonfg");
}

// A zip archive of one 50 MiB member of random bytes, stored as written.
void writeArchive(const QString& path)
{
    const QByteArray name = ("/vsizip/" + path + "/payload.bin").toUtf8();
    VSILFILE* file = VSIFOpenL(name.constData(), "wb");
    if (file == nullptr)
        fail("zip");
    std::mt19937_64 random(7);
    std::vector<std::uint64_t> block(1 << 16);
    for (qint64 written = 0; written < kArchiveBytes;) {
        for (std::uint64_t& value : block)
            value = random();
        const std::size_t bytes = block.size() * sizeof(std::uint64_t);
        if (VSIFWriteL(block.data(), 1, bytes, file) != bytes)
            fail("zip");
        written += static_cast<qint64>(bytes);
    }
    VSIFCloseL(file);
}

struct Datasets
{
    QTemporaryDir folder { Quillmere::Bench::benchFolderTemplate("format-open-bench") };
    QString layerPaths[6];
    QString ogrPaths[6];
    QString metadataPaths[6];

    Datasets()
    {
        Common::Gdal::registerGdalVectorDrivers();
        const std::vector<Point> points = randomPoints();
        layerPaths[Osm] = QStringLiteral(QUILLMERE_TEST_DATA_DIR "/vector/overpass.osm");
        layerPaths[Mvt] = folder.filePath("tiles");
        writeTileset(layerPaths[Mvt], points);
        layerPaths[Xlsx] = folder.filePath("places.xlsx");
        writeWorkbook("XLSX", layerPaths[Xlsx], points);
        layerPaths[Ods] = folder.filePath("places.ods");
        writeWorkbook("ODS", layerPaths[Ods], points);
        layerPaths[JsonFg] = folder.filePath("places.fg.json");
        writeJsonFg(layerPaths[JsonFg], points);
        layerPaths[Gtfs] = folder.filePath("archive.zip");
        writeArchive(layerPaths[Gtfs]);
        for (int i = 0; i < 6; ++i)
            ogrPaths[i] = layerPaths[i];
        ogrPaths[Mvt] = Vector::Mvt::GisLayerMVT::resolveDatasetPath(layerPaths[Mvt]);
        for (int i = 0; i < 6; ++i)
            metadataPaths[i] = ogrPaths[i];
        metadataPaths[Xlsx] = Vector::Spreadsheet::GisLayerSpreadsheet::virtualDatasetPath(layerPaths[Xlsx]);
        metadataPaths[Ods] = Vector::Spreadsheet::GisLayerSpreadsheet::virtualDatasetPath(layerPaths[Ods]);
    }
};

const Datasets& datasets()
{
    static const Datasets instance;
    return instance;
}

std::unique_ptr<Common::Gdal::GisLayerGdalVector> makeLayer(Format format, const QString& path)
{
    switch (format) {
    case Osm:
        return std::make_unique<Vector::Osm::GisLayerOSM>(path);
    case Mvt:
        return std::make_unique<Vector::Mvt::GisLayerMVT>(path);
    case Xlsx:
    case Ods:
        return std::make_unique<Vector::Spreadsheet::GisLayerSpreadsheet>(path);
    case JsonFg:
        return std::make_unique<Vector::JsonFg::GisLayerJSONFG>(path);
    case Gtfs:
        return std::make_unique<Vector::Gtfs::GisLayerGTFS>(path);
    }
    return nullptr;
}

// Bytes this process has read through read(2) and friends so far.
qint64 bytesRead()
{
    QFile file(QStringLiteral("/proc/self/io"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return 0;
}

void reportRead(benchmark::State& state, qint64 before)
{
    state.counters["read_MiB"] = static_cast<double>(bytesRead() - before) / (1024.0 * 1024.0)
        / static_cast<double>(state.iterations());
}

void Open_Layer(benchmark::State& state)
{
    const auto format = static_cast<Format>(state.range(0));
    const QString& path = datasets().layerPaths[format];
    state.SetLabel(kFormatNames[format]);
    const qint64 before = bytesRead();
    for (auto _ : state) {
        std::unique_ptr<Common::Gdal::GisLayerGdalVector> layer = makeLayer(format, path);
        try {
            layer->open();
        } catch (const std::runtime_error&) {
            if (format != Gtfs)
                state.SkipWithError("the layer does not open");
        }
        benchmark::DoNotOptimize(layer->isOpen());
    }
    reportRead(state, before);
}

void Open_OGR(benchmark::State& state)
{
    const auto format = static_cast<Format>(state.range(0));
    const QByteArray path = datasets().ogrPaths[format].toUtf8();
    state.SetLabel(kFormatNames[format]);
    const qint64 before = bytesRead();
    for (auto _ : state) {
        GDALDatasetUniquePtr dataset(
            GDALDataset::FromHandle(GDALOpenEx(path.constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr)));
        if (!dataset && format != Gtfs)
            state.SkipWithError("OGR does not open the dataset");
        benchmark::DoNotOptimize(dataset ? dataset->GetLayerCount() : 0);
    }
    reportRead(state, before);
}

// The metadata the layer reads, asked of OGR directly on the dataset the layer
// opens (a workbook's virtual dataset as written once in set-up): each
// layer's definition, geometry type and extent, forced where the layer forces
// it. Open_OGR stops at the layer count, before any driver that reads lazily
// (the XLSX driver parses a sheet only when its definition is asked) has read
// a sheet; this peer shows what the same answers cost in OGR itself.
void Open_OGRMetadata(benchmark::State& state)
{
    const auto format = static_cast<Format>(state.range(0));
    const QByteArray path = datasets().metadataPaths[format].toUtf8();
    const bool force = format == Osm || format == Xlsx || format == Ods || format == JsonFg || format == Gtfs;
    state.SetLabel(kFormatNames[format]);
    const qint64 before = bytesRead();
    for (auto _ : state) {
        GDALDatasetUniquePtr dataset(
            GDALDataset::FromHandle(GDALOpenEx(path.constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr)));
        if (!dataset) {
            if (format != Gtfs)
                state.SkipWithError("OGR does not open the dataset");
            continue;
        }
        for (OGRLayer* layer : dataset->GetLayers()) {
            OGREnvelope extent;
            benchmark::DoNotOptimize(layer->GetLayerDefn()->GetFieldCount());
            benchmark::DoNotOptimize(layer->GetGeomType());
            benchmark::DoNotOptimize(layer->GetExtent(&extent, force));
        }
    }
    reportRead(state, before);
}

BENCHMARK(Open_Layer)->DenseRange(Osm, Gtfs)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Open_OGR)->DenseRange(Osm, Gtfs)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Open_OGRMetadata)->DenseRange(Osm, Gtfs)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // GDAL reports the failed opens of the archive that is no feed.
    CPLSetErrorHandler(CPLQuietErrorHandler);
    return Quillmere::Bench::runBenchmarksWithRatios(argc, argv);
}
