// One seeded layer of small polygons (and, for CSV with X/Y columns and GPX
// waypoints, of points at the same places) written by OGR in every vector
// format a user keeps such data in, each drawn through the C interface on a
// shown 1920 x 1080 viewer, beside OGR's own one-thread read of every feature
// of the same file, in one run:
//
// - Viewer/<format>/<n>: QuillmereViewer_AddLayerFile, timed from the call
//   to the end of the render job whose frame shows the whole layer (the
//   time of the case); add_s is the call's own part. Then three zooms to a
//   window of about 40 features at different places (SetViewExtent), each
//   timed from the call to its complete frame: zoom1_s .. zoom3_s and their
//   largest, zoom_s (a zoom with no frame within the time-out of 240 s
//   counts as 240 s, and zoom_timeouts as 1). hits is what a hit test of the
//   last zoom's window finds, ogr_hits what OGR's spatial filter finds there.
// - Ogr/<format>/<n>: GDALOpenEx, then every feature of every layer with its
//   geometry and fields, on one thread (a GPX file has five layers, each
//   read by a pass of GDAL's driver over the file, as the engine reads
//   them).
//
// Formats: gpkg, shp, geojson, geojsonseq, fgb (with its spatial index),
// fgb_noindex, csv_wkt, csv_xy (points), gml, kml, sqlite, tab, gpx
// (waypoints). Counts: 10,000 and 100,000 for every format, 1,000,000 for
// those named in QUILLMERE_FORMATS_MILLION (default gpkg, shp, geojson,
// geojsonseq, fgb_noindex, csv_xy). QUILLMERE_FORMATS restricts the formats,
// QUILLMERE_FORMAT_COUNTS the counts (comma-separated); --benchmark_filter
// chooses cases as usual. The files are written once (each format beside a
// marker of its completion) into "<QUILLMERE_BENCH_DIR or the temporary
// folder>/quillmere-vector-formats" and reused by later runs; before each
// add the index cache file a previous add wrote beside the data is removed,
// so every add is a first open.
//
// At the end a table gives per format and count the medians, the first frame
// as a ratio to OGR's read, the slowest zoom as a ratio to the first frame,
// and the growth of the first frame and of OGR's read per 10x features.
//
// Run under an X server, as the viewer is shown:
//   xvfb-run -a -s "-screen 0 2560x1600x24" env QT_QPA_PLATFORM=xcb
//   bench_VectorFormatFramesBench --benchmark_repetitions=3

#include "QtBenchmarkMain.h"
#include "ShownViewerFrames.h"
#include "formats/gdal/GdalEnvironment.h"
#include "viewer/GisViewer.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <benchmark/benchmark.h>
#include <gdal_priv.h>
#include <gdal_utils.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

using Quillmere::Bench::FrameWaitingHost;
using Quillmere::Bench::monotonicSeconds;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr double kFrameTimeoutSeconds = 240.0;
// The layer's extent, in degrees (EPSG:4326, which KML and GPX require).
constexpr double kX0 = 0.0;
constexpr double kX1 = 20.0;
constexpr double kY0 = 40.0;
constexpr double kY1 = 50.0;
constexpr int kZoomFeatures = 40;

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "cannot write the benchmark data: %s\n", what.c_str());
    std::abort();
}

struct Format
{
    const char* name;
    const char* driver;
    const char* suffix;
    bool points;
    std::vector<const char*> options;
};

const std::vector<Format>& formats()
{
    static const std::vector<Format> all = {
        { "gpkg", "GPKG", "gpkg", false, {} },
        { "shp", "ESRI Shapefile", "shp", false, {} },
        { "geojson", "GeoJSON", "geojson", false, {} },
        { "geojsonseq", "GeoJSONSeq", "geojsonl", false, {} },
        { "fgb", "FlatGeobuf", "fgb", false, {} },
        { "fgb_noindex", "FlatGeobuf", "fgb", false, { "-lco", "SPATIAL_INDEX=NO" } },
        { "csv_wkt", "CSV", "csv", false, { "-lco", "GEOMETRY=AS_WKT" } },
        { "csv_xy", "CSV", "csv", true, { "-lco", "GEOMETRY=AS_XY" } },
        { "gml", "GML", "gml", false, {} },
        { "kml", "KML", "kml", false, {} },
        { "sqlite", "SQLite", "sqlite", false, {} },
        { "tab", "MapInfo File", "tab", false, {} },
        { "gpx", "GPX", "gpx", true, { "-dsco", "GPX_USE_EXTENSIONS=YES", "-nln", "waypoints" } },
    };
    return all;
}

QStringList listFromEnvironment(const char* name, const QString& fallback)
{
    const QString text = qEnvironmentVariableIsSet(name) ? qEnvironmentVariable(name) : fallback;
    return text.split(QLatin1Char(','), Qt::SkipEmptyParts);
}

QDir dataFolder()
{
    const QString base = qEnvironmentVariableIsSet("QUILLMERE_BENCH_DIR")
        ? qEnvironmentVariable("QUILLMERE_BENCH_DIR")
        : QDir::tempPath();
    const QDir folder(QDir(base).filePath(QStringLiteral("quillmere-vector-formats")));
    if (!QDir().mkpath(folder.path()))
        fail(folder.path().toStdString());
    return folder;
}

// Small polygons of 5 to 8 vertices round random centres, from about one to
// six pixels across in the whole-layer view whatever their number (so that
// about a third of them are drawn as dots there and the rest read), or
// those centres as points; fields id, cls (0..9), name.
void writeMaster(const QString& path, int count, bool points)
{
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
    GDALDatasetUniquePtr dataset(
        driver ? driver->Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr) : nullptr);
    if (!dataset)
        fail(path.toStdString());
    OGRSpatialReference wgs84;
    wgs84.importFromEPSG(4326);
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    OGRLayer* layer
        = dataset->CreateLayer(points ? "places" : "parcels", &wgs84, points ? wkbPoint : wkbPolygon);
    OGRFieldDefn id("id", OFTInteger);
    OGRFieldDefn cls("cls", OFTInteger);
    OGRFieldDefn name("name", OFTString);
    name.SetWidth(24);
    for (OGRFieldDefn* field : { &id, &cls, &name }) {
        if (layer == nullptr || layer->CreateField(field) != OGRERR_NONE)
            fail(path.toStdString());
    }
    std::mt19937_64 random(20261218);
    std::uniform_real_distribution<double> x(kX0, kX1);
    std::uniform_real_distribution<double> y(kY0, kY1);
    std::uniform_real_distribution<double> jitter(0.7, 1.0);
    std::uniform_int_distribution<int> vertexCount(5, 8);
    const double unitsPerPixel = (kX1 - kX0) / kWidth;
    std::uniform_real_distribution<double> logRadius(std::log(0.5), std::log(3.0));
    if (layer->StartTransaction() != OGRERR_NONE)
        fail(path.toStdString());
    for (int i = 0; i < count; ++i) {
        const double cx = x(random);
        const double cy = y(random);
        OGRFeature feature(layer->GetLayerDefn());
        feature.SetField(0, i);
        feature.SetField(1, i % 10);
        feature.SetField(2, ("feature " + std::to_string(i)).c_str());
        if (points) {
            OGRPoint point(cx, cy);
            feature.SetGeometry(&point);
        } else {
            OGRLinearRing ring;
            const int vertices = vertexCount(random);
            const double radius = std::exp(logRadius(random)) * unitsPerPixel;
            for (int v = 0; v < vertices; ++v) {
                const double angle = 2.0 * std::numbers::pi * v / vertices;
                const double r = radius * jitter(random);
                ring.addPoint(cx + r * std::cos(angle), cy + r * std::sin(angle));
            }
            ring.closeRings();
            OGRPolygon polygon;
            polygon.addRing(&ring);
            feature.SetGeometry(&polygon);
        }
        if (layer->CreateFeature(&feature) != OGRERR_NONE)
            fail(path.toStdString());
    }
    if (layer->CommitTransaction() != OGRERR_NONE)
        fail(path.toStdString());
}

// The file of a format at a count, written (through GDALVectorTranslate from
// the master GeoPackage) when no marker says it was written whole.
QString fileOf(const Format& format, int count)
{
    const QDir folder = dataFolder();
    const QString kind = format.points ? QStringLiteral("points") : QStringLiteral("polygons");
    const QString master = folder.filePath(QStringLiteral("%1-v2-%2.gpkg").arg(kind).arg(count));
    if (!QFile::exists(master + QStringLiteral(".complete"))) {
        for (const QString& name : folder.entryList({ QStringLiteral("*-%1-v2-%2.*").arg(kind).arg(count) }))
            QFile::remove(folder.filePath(name));
        QFile::remove(master);
        std::fprintf(stderr, "writing %d %s to %s\n", count, qPrintable(kind), qPrintable(master));
        writeMaster(master, count, format.points);
        QFile(master + QStringLiteral(".complete")).open(QIODevice::WriteOnly);
    }
    if (QLatin1String(format.driver) == QLatin1String("GPKG"))
        return master;
    const QString path = folder.filePath(
        QStringLiteral("%1-%2-v2-%3.%4").arg(QLatin1String(format.name), kind).arg(count).arg(format.suffix));
    if (QFile::exists(path + QStringLiteral(".complete")))
        return path;
    std::fprintf(stderr, "writing %s\n", qPrintable(path));
    std::vector<const char*> arguments = { "-f", format.driver };
    arguments.insert(arguments.end(), format.options.begin(), format.options.end());
    arguments.push_back(nullptr);
    GDALVectorTranslateOptions* options
        = GDALVectorTranslateOptionsNew(const_cast<char**>(arguments.data()), nullptr);
    GDALDatasetH source = GDALOpenEx(master.toUtf8().constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
    int usageError = 0;
    GDALDatasetH written
        = GDALVectorTranslate(path.toUtf8().constData(), nullptr, 1, &source, options, &usageError);
    GDALVectorTranslateOptionsFree(options);
    GDALClose(source);
    if (written == nullptr)
        fail(path.toStdString());
    GDALClose(written);
    QFile(path + QStringLiteral(".complete")).open(QIODevice::WriteOnly);
    return path;
}

// What an earlier add left beside the file that a first open would not find.
void removeIndexCache(const QString& path)
{
    const QFileInfo file(path);
    QFile::remove(file.dir().filePath(file.completeBaseName() + QStringLiteral(".nqidx")));
    QFile::remove(file.dir().filePath(file.completeBaseName() + QStringLiteral(".layer0.nqidx")));
    QFile::remove(path + QStringLiteral(".nqidx"));
}

bool waitForFrame(FrameWaitingHost& host, double start)
{
    const timespec pause { 0, 1000000 };
    while (!host.done && monotonicSeconds() < start + kFrameTimeoutSeconds) {
        QuillmereViewer_ProcessEvents();
        if (!host.done)
            nanosleep(&pause, nullptr);
    }
    host.waiting = false;
    return host.done;
}

// Zoom windows of about kZoomFeatures features, at three fixed places.
struct ZoomWindow
{
    double x0, y0, x1, y1;
};

ZoomWindow zoomWindow(int count, int which)
{
    const double area = (kX1 - kX0) * (kY1 - kY0) * kZoomFeatures / count;
    const double height = std::sqrt(area * kHeight / kWidth);
    const double width = area / height;
    static const double places[3][2] = { { 0.23, 0.71 }, { 0.62, 0.18 }, { 0.87, 0.55 } };
    const double cx = kX0 + (kX1 - kX0) * places[which][0];
    const double cy = kY0 + (kY1 - kY0) * places[which][1];
    return { cx - width / 2, cy - height / 2, cx + width / 2, cy + height / 2 };
}

qint64 ogrCountIn(const QString& path, const ZoomWindow& window)
{
    const char* options[]
        = { "X_POSSIBLE_NAMES=X", "Y_POSSIBLE_NAMES=Y", "GEOM_POSSIBLE_NAMES=WKT", nullptr };
    const bool csv = path.endsWith(QLatin1String(".csv"));
    GDALDatasetUniquePtr dataset(GDALDataset::FromHandle(
        GDALOpenEx(path.toUtf8().constData(), GDAL_OF_VECTOR, nullptr, csv ? options : nullptr, nullptr)));
    OGRLayer* layer = dataset ? dataset->GetLayer(0) : nullptr;
    if (layer == nullptr)
        return -1;
    layer->SetSpatialFilterRect(window.x0, window.y0, window.x1, window.y1);
    return layer->GetFeatureCount(TRUE);
}

void viewerCase(benchmark::State& state, const Format& format, int count)
{
    const QString path = fileOf(format, count);
    const std::wstring wide = path.toStdWString();
    for (auto _ : state) {
        removeIndexCache(path);
        FrameWaitingHost host;
        Quillmere::Bench::showFrameWaitingHost(host, kWidth, kHeight);
        host.waiting = true;
        const double start = monotonicSeconds();
        const bool added = QuillmereViewer_AddLayerFile(host.handle, wide.c_str());
        state.counters["add_s"] = monotonicSeconds() - start;
        const bool framed = added && waitForFrame(host, start);
        if (framed) {
            state.SetIterationTime(host.end - start);
            // A zoom without a complete frame within the time-out counts as
            // the time-out itself (zoom_timeouts says how many), and the
            // zooms stop there: the viewer is still reading.
            double slowest = 0.0;
            bool zoomed = true;
            for (int which = 0; which < 3 && zoomed; ++which) {
                Quillmere::Bench::settleViewer(*host.viewer, 0.2);
                const ZoomWindow window = zoomWindow(count, which);
                host.done = false;
                host.waiting = true;
                const double zoomStart = monotonicSeconds();
                QuillmereViewer_SetViewExtent(host.handle, window.x0, window.y0, window.x1, window.y1);
                zoomed = waitForFrame(host, zoomStart);
                const double seconds = zoomed ? host.end - zoomStart : kFrameTimeoutSeconds;
                state.counters["zoom" + std::to_string(which + 1) + "_s"] = seconds;
                slowest = std::max(slowest, seconds);
                if (zoomed && which == 2) {
                    state.counters["hits"] = QuillmereViewer_HitTestFeatureCountInExtent(
                        host.handle, window.x0, window.y0, window.x1, window.y1);
                    state.counters["ogr_hits"] = double(ogrCountIn(path, window));
                }
            }
            state.counters["zoom_s"] = slowest;
            state.counters["zoom_timeouts"] = zoomed ? 0.0 : 1.0;
        }
        QuillmereViewer_SetEventCallback(host.handle, nullptr, nullptr);
        QuillmereViewer_Destroy(host.handle);
        QuillmereViewer_ProcessEvents();
        if (!framed) {
            state.SkipWithError(added ? "no complete frame within the time-out" : "the layer was not added");
            break;
        }
    }
}

void ogrCase(benchmark::State& state, const Format& format, int count)
{
    const QString path = fileOf(format, count);
    const QByteArray name = path.toUtf8();
    const char* csvOptions[]
        = { "X_POSSIBLE_NAMES=X", "Y_POSSIBLE_NAMES=Y", "GEOM_POSSIBLE_NAMES=WKT", nullptr };
    const bool csv = QLatin1String(format.driver) == QLatin1String("CSV");
    for (auto _ : state) {
        GDALDatasetUniquePtr dataset(GDALDataset::FromHandle(GDALOpenEx(name.constData(),
            GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, csv ? csvOptions : nullptr, nullptr)));
        if (!dataset || dataset->GetLayerCount() < 1) {
            state.SkipWithError("open failed");
            break;
        }
        long long features = 0;
        long long points = 0;
        for (OGRLayer* layer : dataset->GetLayers()) {
            for (auto& feature : *layer) {
                ++features;
                if (const OGRGeometry* geometry = feature->GetGeometryRef())
                    points += geometry->getDimension() + 1;
                benchmark::DoNotOptimize(feature->GetFieldAsInteger(0));
            }
        }
        benchmark::DoNotOptimize(points);
        state.counters["features"] = double(features);
    }
}

// Medians of each case's time and counters over its repetitions, and the
// table of ratios.
class Reporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            auto& figures = m_figures[run.run_name.function_name];
            figures["time"].push_back(
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit));
            for (const auto& [key, counter] : run.counters)
                figures[key].push_back(counter.value);
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nMedians (s) and ratios; growth is per 10x features\n");
        std::printf("%-12s %9s %9s %9s %9s %7s %9s %8s %7s %7s %7s %8s\n", "format", "features", "first",
            "add", "ogr_read", "first/", "zoom_max", "zoom/", "growth", "ogr", "hits", "ogr_hits");
        std::printf("%-12s %9s %9s %9s %9s %7s %9s %8s %7s %7s %7s %8s\n", "", "", "frame", "", "", "ogr", "",
            "first", "", "growth", "", "");
        for (const Format& format : formats()) {
            for (const int count : { 10000, 100000, 1000000 }) {
                const double first = medianOf(caseName("Viewer", format, count), "time");
                const double ogr = medianOf(caseName("Ogr", format, count), "time");
                if (first <= 0.0 && ogr <= 0.0)
                    continue;
                const double zoom = medianOf(caseName("Viewer", format, count), "zoom_s");
                const double previous = medianOf(caseName("Viewer", format, count / 10), "time");
                const double previousOgr = medianOf(caseName("Ogr", format, count / 10), "time");
                std::printf("%-12s %9d %9.3f %9.3f %9.3f %7.2f %9.3f %8.2f %7.2f %7.2f %7.0f %8.0f\n",
                    format.name, count, first, medianOf(caseName("Viewer", format, count), "add_s"), ogr,
                    ogr > 0 ? first / ogr : 0.0, zoom, first > 0 ? zoom / first : 0.0,
                    previous > 0 ? first / previous : 0.0, previousOgr > 0 ? ogr / previousOgr : 0.0,
                    medianOf(caseName("Viewer", format, count), "hits"),
                    medianOf(caseName("Viewer", format, count), "ogr_hits"));
            }
        }
    }

    static std::string caseName(const char* side, const Format& format, int count)
    {
        return std::string(side) + "/" + format.name + "/" + std::to_string(count);
    }

private:
    double medianOf(const std::string& name, const std::string& key) const
    {
        const auto found = m_figures.find(name);
        if (found == m_figures.end())
            return 0.0;
        const auto values = found->second.find(key);
        if (values == found->second.end() || values->second.empty())
            return 0.0;
        std::vector<double> sorted = values->second;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t middle = sorted.size() / 2;
        return sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2.0;
    }

    std::map<std::string, std::map<std::string, std::vector<double>>> m_figures;
};

void registerCases()
{
    const QStringList chosen = listFromEnvironment("QUILLMERE_FORMATS", QString());
    const QStringList million = listFromEnvironment(
        "QUILLMERE_FORMATS_MILLION", QStringLiteral("gpkg,shp,geojson,geojsonseq,fgb_noindex,csv_xy"));
    const QStringList counts
        = listFromEnvironment("QUILLMERE_FORMAT_COUNTS", QStringLiteral("10000,100000,1000000"));
    for (const Format& format : formats()) {
        const QString name = QString::fromLatin1(format.name);
        if (!chosen.isEmpty() && !chosen.contains(name))
            continue;
        for (const QString& countText : counts) {
            const int count = countText.toInt();
            if (count <= 0 || (count >= 1000000 && !million.contains(name)))
                continue;
            benchmark::RegisterBenchmark(Reporter::caseName("Viewer", format, count).c_str(),
                [&format, count](benchmark::State& state) { viewerCase(state, format, count); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
            benchmark::RegisterBenchmark(Reporter::caseName("Ogr", format, count).c_str(),
                [&format, count](benchmark::State& state) { ogrCase(state, format, count); })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    Quillmere::Formats::Common::Gdal::registerGdalVectorDrivers();
    registerCases();
    return Quillmere::Bench::runWidgetBenchmarks<Reporter>(argc, argv, [] {});
}
