// What a host waits for when it shows one long line: a GPS track of many
// points, drawn by a shown 1920 x 1080 viewer made through the C interface
// (run under xvfb-run with a screen of at least 1920 x 1080).
//
// Lines, in EPSG:3857 metres, n points each:
//   oneway     a line that goes one way: x runs from 0 to 4,000 m, y is a
//              slow wave three periods long (n / 1,000 m high);
//   backforth  a line that goes back and forth between two places 4,000 m
//              apart (x = 0 and x = 4,000), each visit a millimetre further
//              north, as a walker's track, a boat at anchor or a jittering
//              sensor leaves: the same extent as the one-way line.
//
// Cases, <form>/<line>/<n>, each timed from the host's call to the viewer's
// full frame (the BusyChanged(0) of the job whose commit made the current
// view's frame, checked through the viewer's test access), the host pumping
// QuillmereViewer_ProcessEvents with 1 ms pauses as its main loop does:
//   file   QuillmereViewer_AddLayerFile of a GeoPackage holding the line as
//          one feature (written once, before the timed runs, into
//          QUILLMERE_BENCH_DIR or a temporary folder), then
//          QuillmereViewer_SetViewExtent to the line's extent;
//   shape  QuillmereViewer_SetViewExtent to the same extent, then
//          QuillmereViewer_AddWktShape of the line's WKT (made by the host
//          before the timed part).
// Goals: backforth within 2x of oneway of as many points, in each form; a
// shape within 1.5x of the same line as a file layer; 10,000,000 points
// draw. Counters: first_s (the case's time), add_s (the add call alone),
// jobs (render jobs started until the frame). Repetitions as asked
// (--benchmark_repetitions).

#include "ShownViewerFrames.h"
#include "viewer/GisViewer.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <numbers>
#include <string>

namespace {

using Quillmere::Bench::FrameWaitingHost;
using Quillmere::Bench::monotonicSeconds;
using Quillmere::Bench::onFrameWaitingHostEvent;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Interop::InteropBridge;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// Far longer than any frame should take: a run that reaches it is reported
// as an error, not timed.
constexpr double kFrameTimeoutSeconds = 180.0;

enum class Line
{
    OneWay,
    BackForth
};

const char* lineName(Line line)
{
    return line == Line::OneWay ? "oneway" : "backforth";
}

// The line's i-th point of n.
void linePoint(Line line, long long i, long long n, double& x, double& y)
{
    if (line == Line::OneWay) {
        x = 4000.0 * double(i) / double(n);
        y = double(n) / 1000.0 * (0.5 + 0.45 * std::sin(6.0 * std::numbers::pi * double(i) / double(n)));
    } else {
        x = (i % 2) ? 4000.0 : 0.0;
        y = double(i) / 1000.0;
    }
}

void lineExtent(long long n, double extent[4])
{
    extent[0] = -200.0;
    extent[1] = -0.05 * double(n) / 1000.0;
    extent[2] = 4200.0;
    extent[3] = 1.05 * double(n) / 1000.0;
}

std::wstring lineWkt(Line line, long long n)
{
    std::string text = "LINESTRING(";
    text.reserve(std::size_t(n) * 16);
    char buffer[64];
    for (long long i = 0; i < n; ++i) {
        double x = 0.0;
        double y = 0.0;
        linePoint(line, i, n, x, y);
        const int length = std::snprintf(buffer, sizeof buffer, "%s%.3f %.3f", i ? "," : "", x, y);
        text.append(buffer, std::size_t(length));
    }
    text += ")";
    return std::wstring(text.begin(), text.end());
}

QString benchFolder()
{
    static std::unique_ptr<QTemporaryDir> temporary;
    const QString chosen = qEnvironmentVariable("QUILLMERE_BENCH_DIR");
    if (!chosen.isEmpty()) {
        QDir().mkpath(chosen);
        return chosen;
    }
    if (!temporary)
        temporary = std::make_unique<QTemporaryDir>();
    return temporary->path();
}

// The GeoPackage of the line, written once.
QString lineFile(Line line, long long n)
{
    const QString path
        = QDir(benchFolder())
              .filePath(QStringLiteral("line-%1-%2.gpkg").arg(QString::fromLatin1(lineName(line))).arg(n));
    if (QFileInfo::exists(path))
        return path;
    const QString partial = path + QStringLiteral(".part.gpkg");
    QFile::remove(partial);
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
    GDALDatasetUniquePtr dataset(driver->Create(partial.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr));
    OGRSpatialReference mercator;
    mercator.importFromEPSG(3857);
    OGRLayer* layer = dataset->CreateLayer("track", &mercator, wkbLineString, nullptr);
    OGRLineString geometry;
    geometry.setNumPoints(int(n), FALSE);
    for (long long i = 0; i < n; ++i) {
        double x = 0.0;
        double y = 0.0;
        linePoint(line, i, n, x, y);
        geometry.setPoint(int(i), x, y);
    }
    OGRFeature feature(layer->GetLayerDefn());
    feature.SetGeometry(&geometry);
    if (layer->CreateFeature(&feature) != OGRERR_NONE) {
        std::fprintf(stderr, "the line's GeoPackage was not written\n");
        std::abort();
    }
    dataset.reset();
    QFile::rename(partial, path);
    return path;
}

void Frame(benchmark::State& state, bool asShape, Line line)
{
    const long long n = state.range(0);
    double extent[4];
    lineExtent(n, extent);
    // What the host holds before it calls: the file, or the text.
    const std::wstring path = asShape ? std::wstring() : lineFile(line, n).toStdWString();
    std::wstring wkt = asShape ? lineWkt(line, n) : std::wstring();

    for (auto _ : state) {
        FrameWaitingHost host;
        host.handle = QuillmereViewer_Create(kWidth, kHeight);
        host.viewer = InteropBridge::viewerFrom(host.handle);
        QuillmereViewer_SetEventCallback(host.handle, &onFrameWaitingHostEvent, &host);
        QuillmereViewer_Show(host.handle);
        Quillmere::Bench::settleViewer(*host.viewer, 1.0);
        if (host.viewer->width() != kWidth || host.viewer->height() != kHeight || !host.viewer->isVisible()) {
            state.SkipWithError(
                "the viewer is not shown at 1920 x 1080 (run under xvfb-run with a large screen)");
            QuillmereViewer_Destroy(host.handle);
            break;
        }
        host.jobsStarted = 0;
        host.done = false;
        host.waiting = true;
        const double start = monotonicSeconds();
        bool added = false;
        if (asShape) {
            QuillmereViewer_SetCoordinateSystemPreset(host.handle, L"epsg:3857");
            QuillmereViewer_SetViewExtent(host.handle, extent[0], extent[1], extent[2], extent[3]);
            added = QuillmereViewer_AddWktShape(host.handle, wkt.c_str());
        } else {
            added = QuillmereViewer_AddLayerFile(host.handle, path.c_str());
            QuillmereViewer_SetViewExtent(host.handle, extent[0], extent[1], extent[2], extent[3]);
        }
        state.counters["add_s"] = monotonicSeconds() - start;
        const double deadline = start + kFrameTimeoutSeconds;
        const timespec pause { 0, 1000000 };
        while (!host.done && monotonicSeconds() < deadline) {
            QuillmereViewer_ProcessEvents();
            if (!host.done)
                nanosleep(&pause, nullptr);
        }
        host.waiting = false;
        if (!added || !host.done) {
            state.SkipWithError(added ? "no full frame within the time-out" : "the line was not added");
        } else {
            state.SetIterationTime(host.end - start);
            state.counters["first_s"] = host.end - start;
            state.counters["jobs"] = host.jobsStarted;
        }
        QuillmereViewer_SetEventCallback(host.handle, nullptr, nullptr);
        QuillmereViewer_Destroy(host.handle);
        if (!host.done)
            break;
    }
    state.SetLabel(std::string(asShape ? "shape, " : "file, ") + lineName(line));
}

void registerCases()
{
    for (const bool asShape : { false, true }) {
        for (const Line line : { Line::OneWay, Line::BackForth }) {
            const std::string name = std::string("Frame/") + (asShape ? "shape/" : "file/") + lineName(line);
            benchmark::RegisterBenchmark(name.c_str(), Frame, asShape, line)
                ->Arg(1000000)
                ->Arg(10000000)
                ->UseManualTime()
                ->Unit(benchmark::kSecond)
                ->Iterations(1);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The viewer's C interface makes the application object, as for any host.
    GDALAllRegister();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    registerCases();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
