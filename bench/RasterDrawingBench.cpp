// Drawing a large file raster into a map frame: the viewer's renderMap of a
// 1920 x 1080 frame against GDAL's own gdal_translate -outsize of the same
// source window, both in this process.
//
// Set-up writes, once, a 20000 x 20000 RGB GeoTIFF (tiled 256 x 256,
// uncompressed, a fixed pattern of gradients and bit noise) with GDAL-built
// AVERAGE overviews of factors 2 to 64, named raster-drawing-20000.tif in
// QUILLMERE_BENCH_DIR (else the system's temporary folder); later runs reuse
// it. Beside it a VRT gives the same pixels a rotated geotransform.
//
// Scales (argument): 0 = 1:1 (a 1920 x 1080 window at full resolution),
// 1 = x0.25 (a 7680 x 4320 window), 2 = the whole raster (20000 x 20000 into
// 1080 x 1080, centred in the frame).
//
// Peers, per scale:
// - Viewer: GisViewer::renderMap into a 1920 x 1080 QImage through the
//   painter backend (tile grid, overviews from 0.75 source pixels per screen
//   pixel, the provider's default memory cache).
// - GdalTranslate: GDALTranslate (the C API of gdal_translate, called in
//   process) with -of MEM -srcwin <window> -outsize <frame size>; -r average
//   when zooming out (the viewer's provider averages there too), nearest at
//   1:1. GDAL picks the overview itself.
// Cold: the viewer opens a fresh layer each iteration (empty memory cache,
// fresh GDAL datasets); GDAL opens the file each iteration. Warm: the layer
// and its cache stay from the previous frame; GDAL keeps the dataset open
// (its block cache stays). The ratio table gives Viewer / GdalTranslate; the
// goal is 1.0 or less at every scale. peak_rss_MiB is the peak resident size
// of the process over the case.
//
// RotatedPreview: drawFileRasterTilePreview of the rotated VRT (cold: fresh
// layer; warm: same layer), the preview's one blocking window read and warp
// of a rotated raster, at the same scales; reported on its own.
//
// CachedPreview: what a repaint runs on the GUI thread while a render is
// pending for a north-up raster (collectFileRasterTilePreviewStats, then
// drawFileRasterTilePreview from the provider's cache), after one render
// filled the cache, at the same scales; reported on its own. The whole view
// is the window freeze of zooming out: it must stay near the 1:1 case.

#include "BenchFolder.h"
#include "PeakMemory.h"
#include "RatioReporter.h"
#include "core/coordinate_systems/CoordinateSystemFactory.h"
#include "formats/gdal/GisLayerGdalRaster.h"
#include "viewer/GisViewer.h"
#include "viewer/rendering/QtPainterRenderBackend.h"
#include "viewer/rendering/RenderContext.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <benchmark/benchmark.h>
#include <gdal_priv.h>
#include <gdal_utils.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using Quillmere::Core::CoordinateSystems::CoordinateSystemFactory;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Formats::Common::Gdal::GisLayerGdalRaster;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::LayerEntry;
using Quillmere::Viewer::Rendering::QtPainterRenderBackend;
using Quillmere::Viewer::Rendering::RenderContext;

constexpr int rasterSize = 20000;
constexpr int frameWidth = 1920;
constexpr int frameHeight = 1080;
constexpr double originX = 500000.0;
constexpr double originY = 5000000.0;
constexpr double pixelSize = 0.5;
constexpr double rotationDegrees = 20.0;

QString rasterPath;
QString rotatedPath;

QString dataFolder()
{
    return qEnvironmentVariableIsSet("QUILLMERE_BENCH_DIR") ? qEnvironmentVariable("QUILLMERE_BENCH_DIR")
                                                            : QDir::tempPath();
}

bool writeRaster(const QString& path)
{
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    const char* options[]
        = { "TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", "INTERLEAVE=PIXEL", "BIGTIFF=YES", nullptr };
    const QString partial = path + QStringLiteral(".partial");
    GDALDataset* dataset = driver->Create(
        partial.toLocal8Bit().constData(), rasterSize, rasterSize, 3, GDT_Byte, const_cast<char**>(options));
    if (dataset == nullptr)
        return false;
    double transform[6] = { originX, pixelSize, 0.0, originY, 0.0, -pixelSize };
    dataset->SetGeoTransform(transform);
    OGRSpatialReference srs;
    srs.importFromEPSG(32633);
    dataset->SetSpatialRef(&srs);
    constexpr int rowsPerWrite = 256;
    std::vector<GByte> rows(size_t(rasterSize) * rowsPerWrite * 3);
    bool ok = true;
    for (int y0 = 0; y0 < rasterSize && ok; y0 += rowsPerWrite) {
        const int height = std::min(rowsPerWrite, rasterSize - y0);
        GByte* p = rows.data();
        for (int y = y0; y < y0 + height; ++y) {
            for (int x = 0; x < rasterSize; ++x) {
                const int noise = ((x * 7) ^ (y * 13)) & 31;
                *p++ = GByte((x >> 6) + noise);
                *p++ = GByte((y >> 6) + noise);
                *p++ = GByte(((x + y) >> 7) ^ noise);
            }
        }
        int bands[3] = { 1, 2, 3 };
        ok = dataset->RasterIO(GF_Write, 0, y0, rasterSize, height, rows.data(), rasterSize, height, GDT_Byte,
                 3, bands, 3, GSpacing(rasterSize) * 3, 1, nullptr)
            == CE_None;
    }
    int factors[] = { 2, 4, 8, 16, 32, 64 };
    ok = ok && dataset->BuildOverviews("AVERAGE", 6, factors, 0, nullptr, nullptr, nullptr) == CE_None;
    GDALClose(dataset);
    return ok && QFile::rename(partial, path);
}

// The same pixels turned by 20 degrees about the upper-left corner.
bool writeRotatedVrt(const QString& source, const QString& path)
{
    GDALDataset* input = GDALDataset::Open(source.toLocal8Bit().constData(), GDAL_OF_RASTER);
    if (input == nullptr)
        return false;
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("VRT");
    GDALDataset* vrt
        = driver->CreateCopy(path.toLocal8Bit().constData(), input, FALSE, nullptr, nullptr, nullptr);
    // The copy reads through the source: it goes first.
    if (vrt != nullptr)
        GDALClose(vrt);
    GDALClose(input);
    if (vrt == nullptr)
        return false;
    // The copy keeps the source's geotransform; the turned one is written
    // into its XML.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QString xml = QString::fromUtf8(file.readAll());
    file.close();
    const double angle = rotationDegrees * M_PI / 180.0;
    const QString transform = QStringLiteral("<GeoTransform>%1, %2, %3, %4, %5, %6</GeoTransform>")
                                  .arg(originX, 0, 'g', 17)
                                  .arg(pixelSize * std::cos(angle), 0, 'g', 17)
                                  .arg(pixelSize * std::sin(angle), 0, 'g', 17)
                                  .arg(originY, 0, 'g', 17)
                                  .arg(pixelSize * std::sin(angle), 0, 'g', 17)
                                  .arg(-pixelSize * std::cos(angle), 0, 'g', 17);
    xml.replace(QRegularExpression(QStringLiteral("<GeoTransform>[^<]*</GeoTransform>")), transform);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(xml.toUtf8());
    return true;
}

bool setUp()
{
    GDALAllRegister();
    const QDir folder(dataFolder());
    rasterPath = folder.filePath(QStringLiteral("raster-drawing-20000.tif"));
    rotatedPath = folder.filePath(QStringLiteral("raster-drawing-20000-rotated.vrt"));
    if (!QFileInfo::exists(rasterPath)) {
        std::fprintf(stderr, "Writing %s (once)...\n", qPrintable(rasterPath));
        if (!writeRaster(rasterPath))
            return false;
    }
    if (!writeRotatedVrt(rasterPath, rotatedPath))
        return false;
    return true;
}

// Source window (full-resolution pixels) and frame size of a scale.
struct View
{
    int xOff, yOff, xSize, ySize;
    int outWidth, outHeight;
};

View viewOf(int scale)
{
    switch (scale) {
    case 0:
        return { 9000, 9000, frameWidth, frameHeight, frameWidth, frameHeight };
    case 1:
        return { 6000, 8000, frameWidth * 4, frameHeight * 4, frameWidth, frameHeight };
    default:
        return { 0, 0, rasterSize, rasterSize, frameHeight, frameHeight };
    }
}

const char* scaleLabel(int scale)
{
    return scale == 0 ? "1:1" : scale == 1 ? "x0.25" : "whole";
}

// The frame: the view's window fills its output size, centred in 1920 x 1080.
// For the rotated raster the frame is centred on the same source pixel,
// wherever the rotation put it.
RenderContext contextOf(const View& view, bool rotated = false)
{
    RenderContext context;
    context.size = QSize(frameWidth, frameHeight);
    context.target = QRect(0, 0, frameWidth, frameHeight);
    context.scale = double(view.outWidth) / (view.xSize * pixelSize);
    const double u = view.xOff + view.xSize / 2.0;
    const double v = view.yOff + view.ySize / 2.0;
    const double angle = rotated ? rotationDegrees * M_PI / 180.0 : 0.0;
    const double cx = originX + (u * std::cos(angle) + v * std::sin(angle)) * pixelSize;
    const double cy = originY + (u * std::sin(angle) - v * std::cos(angle)) * pixelSize;
    const double halfWidth = frameWidth / context.scale / 2.0;
    const double halfHeight = frameHeight / context.scale / 2.0;
    context.extent = GisExtent(cx - halfWidth, cy - halfHeight, cx + halfWidth, cy + halfHeight);
    context.queryExtent = context.extent;
    context.crs = CoordinateSystemFactory::fromEpsg(32633);
    return context;
}

std::unique_ptr<GisLayerGdalRaster> openLayer(const QString& path)
{
    auto layer = std::make_unique<GisLayerGdalRaster>(path);
    layer->open();
    return layer;
}

void drawViewer(const GisViewer& viewer, GisLayerGdalRaster& layer, RenderContext context, QImage& frame)
{
    context.layers = { LayerEntry { &layer, nullptr } };
    QtPainterRenderBackend backend;
    backend.begin(frame);
    viewer.renderMap(backend, context);
    backend.end();
}

void RasterDrawCold_Viewer(benchmark::State& state)
{
    const int scale = int(state.range(0));
    GisViewer viewer;
    const RenderContext context = contextOf(viewOf(scale));
    QImage frame(frameWidth, frameHeight, QImage::Format_ARGB32_Premultiplied);
    Quillmere::Bench::resetPeakMemory(state);
    for (auto _ : state) {
        auto layer = openLayer(rasterPath);
        drawViewer(viewer, *layer, context, frame);
        benchmark::DoNotOptimize(frame.constBits());
    }
    Quillmere::Bench::reportPeakMemory(state);
    state.SetLabel(scaleLabel(scale));
}

void RasterDrawWarm_Viewer(benchmark::State& state)
{
    const int scale = int(state.range(0));
    GisViewer viewer;
    const RenderContext context = contextOf(viewOf(scale));
    QImage frame(frameWidth, frameHeight, QImage::Format_ARGB32_Premultiplied);
    auto layer = openLayer(rasterPath);
    drawViewer(viewer, *layer, context, frame);
    Quillmere::Bench::resetPeakMemory(state);
    for (auto _ : state) {
        drawViewer(viewer, *layer, context, frame);
        benchmark::DoNotOptimize(frame.constBits());
    }
    Quillmere::Bench::reportPeakMemory(state);
    state.SetLabel(scaleLabel(scale));
}

// gdal_translate -of MEM -srcwin ... -outsize ... [-r average].
GDALDatasetH translate(GDALDatasetH source, const View& view, bool average)
{
    const std::vector<std::string> values = { "-of", "MEM", "-srcwin", std::to_string(view.xOff),
        std::to_string(view.yOff), std::to_string(view.xSize), std::to_string(view.ySize), "-outsize",
        std::to_string(view.outWidth), std::to_string(view.outHeight), "-r", average ? "average" : "near" };
    std::vector<char*> arguments;
    for (const std::string& value : values)
        arguments.push_back(const_cast<char*>(value.c_str()));
    arguments.push_back(nullptr);
    GDALTranslateOptions* options = GDALTranslateOptionsNew(arguments.data(), nullptr);
    int usageError = 0;
    GDALDatasetH result = GDALTranslate("", source, options, &usageError);
    GDALTranslateOptionsFree(options);
    return result;
}

void RasterDrawCold_GdalTranslate(benchmark::State& state)
{
    const int scale = int(state.range(0));
    const View view = viewOf(scale);
    Quillmere::Bench::resetPeakMemory(state);
    for (auto _ : state) {
        GDALDatasetH source = GDALOpen(rasterPath.toLocal8Bit().constData(), GA_ReadOnly);
        GDALDatasetH result = translate(source, view, scale > 0);
        if (result == nullptr)
            state.SkipWithError("GDALTranslate failed");
        GDALClose(result);
        GDALClose(source);
    }
    Quillmere::Bench::reportPeakMemory(state);
    state.SetLabel(scaleLabel(scale));
}

void RasterDrawWarm_GdalTranslate(benchmark::State& state)
{
    const int scale = int(state.range(0));
    const View view = viewOf(scale);
    GDALDatasetH source = GDALOpen(rasterPath.toLocal8Bit().constData(), GA_ReadOnly);
    GDALClose(translate(source, view, scale > 0));
    Quillmere::Bench::resetPeakMemory(state);
    for (auto _ : state) {
        GDALDatasetH result = translate(source, view, scale > 0);
        if (result == nullptr)
            state.SkipWithError("GDALTranslate failed");
        GDALClose(result);
    }
    Quillmere::Bench::reportPeakMemory(state);
    GDALClose(source);
    state.SetLabel(scaleLabel(scale));
}

void drawPreview(const GisViewer& viewer, GisLayerGdalRaster& layer, RenderContext context, QImage& frame)
{
    context.layers = { LayerEntry { &layer, nullptr } };
    QPainter painter(&frame);
    viewer.drawFileRasterTilePreview(painter, context, true);
}

void RotatedPreview_Viewer(benchmark::State& state)
{
    const int scale = int(state.range(0));
    const bool warm = state.range(1) != 0;
    GisViewer viewer;
    const RenderContext context = contextOf(viewOf(scale), true);
    QImage frame(frameWidth, frameHeight, QImage::Format_ARGB32_Premultiplied);
    auto layer = openLayer(rotatedPath);
    drawPreview(viewer, *layer, context, frame);
    Quillmere::Bench::resetPeakMemory(state);
    for (auto _ : state) {
        if (!warm) {
            state.PauseTiming();
            layer = openLayer(rotatedPath);
            state.ResumeTiming();
        }
        drawPreview(viewer, *layer, context, frame);
        benchmark::DoNotOptimize(frame.constBits());
    }
    Quillmere::Bench::reportPeakMemory(state);
    state.SetLabel(std::string(scaleLabel(scale)) + (warm ? " warm" : " cold"));
}

void CachedPreview_Viewer(benchmark::State& state)
{
    const int scale = int(state.range(0));
    GisViewer viewer;
    RenderContext context = contextOf(viewOf(scale));
    QImage frame(frameWidth, frameHeight, QImage::Format_ARGB32_Premultiplied);
    auto layer = openLayer(rasterPath);
    drawViewer(viewer, *layer, context, frame);
    context.layers = { LayerEntry { layer.get(), nullptr } };
    int visited = 0;
    Quillmere::Bench::resetPeakMemory(state);
    for (auto _ : state) {
        QPainter painter(&frame);
        viewer.collectFileRasterTilePreviewStats(context);
        visited = viewer.drawFileRasterTilePreview(painter, context, true).visitedTiles;
        benchmark::DoNotOptimize(frame.constBits());
    }
    Quillmere::Bench::reportPeakMemory(state);
    state.counters["visited_tiles"] = visited;
    state.SetLabel(scaleLabel(scale));
}

BENCHMARK(RasterDrawCold_Viewer)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RasterDrawCold_GdalTranslate)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RasterDrawWarm_Viewer)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RasterDrawWarm_GdalTranslate)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CachedPreview_Viewer)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RotatedPreview_Viewer)
    ->ArgsProduct({ { 0, 1, 2 }, { 0, 1 } })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    qputenv(
        "QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    if (!setUp()) {
        std::fprintf(stderr, "Cannot write the benchmark raster in %s\n", qPrintable(dataFolder()));
        return 1;
    }
    return Quillmere::Bench::runBenchmarksWithRatios(argc, argv);
}
