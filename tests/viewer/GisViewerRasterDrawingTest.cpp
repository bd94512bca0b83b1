#include "GisViewerTestAccess.h"
#include "GisViewerTestSupport.h"
#include "core/common/Logger.h"
#include "core/coordinate_systems/CoordinateSystemFactory.h"
#include "formats/gdal/GisLayerGdalRaster.h"
#include "support/GcpRasters.h"
#include "viewer/GisViewer.h"
#include "viewer/rendering/QtPainterRenderBackend.h"
#include "viewer/rendering/RasterTilePreviewStats.h"
#include "viewer/rendering/RenderMetrics.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSet>
#include <QTemporaryDir>
#include <gdal_priv.h>
#include <gdal_utils.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

using Quillmere::Core::Common::LoggingMode;
using Quillmere::Core::CoordinateSystems::CoordinateSystemFactory;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Formats::Common::Gdal::GisLayerGdalRaster;
using Quillmere::Tests::Viewer::TemporaryLog;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::LayerEntry;
using Quillmere::Viewer::Rendering::QtPainterRenderBackend;
using Quillmere::Viewer::Rendering::RasterTilePreviewStats;
using Quillmere::Viewer::Rendering::RenderContext;
using Quillmere::Viewer::Rendering::RenderLayerMetrics;
using Quillmere::Viewer::Rendering::RenderMetrics;

namespace {

const QColor background(228, 228, 228);

// A GeoTIFF of three byte bands: GDAL's corner-based geotransform, an EPSG
// system and one colour per pixel, optionally with averaged overviews.
struct RasterFixture
{
    int width = 0;
    int height = 0;
    std::array<double, 6> geoTransform {};
    int epsg = 3857;
    std::function<QRgb(int, int)> colour;
    std::vector<int> overviews;
};

QString writeGeoTiff(const QTemporaryDir& dir, const QString& name, const RasterFixture& fixture)
{
    GDALAllRegister();
    const QString path = dir.filePath(name);
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    GDALDataset* dataset
        = driver->Create(path.toUtf8().constData(), fixture.width, fixture.height, 3, GDT_Byte, nullptr);
    EXPECT_NE(dataset, nullptr);
    if (dataset == nullptr)
        return path;
    std::array<double, 6> geoTransform = fixture.geoTransform;
    dataset->SetGeoTransform(geoTransform.data());
    OGRSpatialReference srs;
    srs.importFromEPSG(fixture.epsg);
    dataset->SetSpatialRef(&srs);
    std::vector<unsigned char> row(static_cast<size_t>(fixture.width));
    for (int band = 1; band <= 3; ++band) {
        for (int y = 0; y < fixture.height; ++y) {
            for (int x = 0; x < fixture.width; ++x) {
                const QRgb c = fixture.colour(x, y);
                row[static_cast<size_t>(x)] = static_cast<unsigned char>(band == 1 ? qRed(c)
                        : band == 2                                                ? qGreen(c)
                                                                                   : qBlue(c));
            }
            EXPECT_EQ(dataset->GetRasterBand(band)->RasterIO(GF_Write, 0, y, fixture.width, 1, row.data(),
                          fixture.width, 1, GDT_Byte, 0, 0, nullptr),
                CE_None);
        }
    }
    if (!fixture.overviews.empty()) {
        std::vector<int> levels = fixture.overviews;
        EXPECT_EQ(dataset->BuildOverviews("AVERAGE", static_cast<int>(levels.size()), levels.data(), 0,
                      nullptr, nullptr, nullptr),
            CE_None);
    }
    GDALClose(dataset);
    return path;
}

std::unique_ptr<GisLayerGdalRaster> openRaster(const QString& path)
{
    auto layer = std::make_unique<GisLayerGdalRaster>(path);
    layer->open();
    return layer;
}

// Distinct colours for blocks of `block` source pixels, neighbours differing.
QRgb blockColour(int bx, int by)
{
    return qRgb(10 + (9 * bx) % 240, 10 + (11 * by) % 240, 100 + 40 * ((bx + by) % 3));
}

// A view of `size` pixels centred on a world point, `pixelsPerUnit` screen
// pixels per map unit, in the given system.
RenderContext viewContext(double cx, double cy, double pixelsPerUnit, const QSize& size, int epsg)
{
    RenderContext context;
    context.size = size;
    context.target = QRect(QPoint(0, 0), size);
    context.scale = pixelsPerUnit;
    const double halfWidth = size.width() / pixelsPerUnit / 2.0;
    const double halfHeight = size.height() / pixelsPerUnit / 2.0;
    context.extent = GisExtent(cx - halfWidth, cy - halfHeight, cx + halfWidth, cy + halfHeight);
    context.queryExtent = context.extent;
    context.crs = CoordinateSystemFactory::fromEpsg(epsg);
    return context;
}

QImage render(const GisViewer& viewer, const RenderContext& context)
{
    QImage image(context.size, QImage::Format_ARGB32);
    image.fill(Qt::black);
    QtPainterRenderBackend backend;
    EXPECT_TRUE(backend.begin(image));
    viewer.renderMap(backend, context);
    backend.end();
    return image;
}

// World point of a screen pixel's centre.
QPointF worldOfPixel(const RenderContext& context, int px, int py)
{
    return QPointF((px + 0.5 - context.horizontalPadding) / context.scale + context.extent.xMin(),
        context.extent.yMax() - (py + 0.5 - context.verticalPadding) / context.scale);
}

// Counts the calls the raster drawer makes on a backend.
class CountingBackend : public QtPainterRenderBackend
{
public:
    int calls = 0;
    int images = 0;
    void save() override
    {
        ++calls;
        QtPainterRenderBackend::save();
    }
    void restore() override
    {
        ++calls;
        QtPainterRenderBackend::restore();
    }
    void setSmoothImageTransform(bool on) override
    {
        ++calls;
        QtPainterRenderBackend::setSmoothImageTransform(on);
    }
    void drawImage(const QRectF& target, const QImage& image) override
    {
        ++calls;
        ++images;
        QtPainterRenderBackend::drawImage(target, image);
    }
    void drawImage(const QRectF& target, const QImage& image, const QRectF& source) override
    {
        ++calls;
        ++images;
        QtPainterRenderBackend::drawImage(target, image, source);
    }
};

// The value of `key=` in a step row, up to the next ';' or tab.
QString rowValue(const QString& row, const QString& key)
{
    const QString needle = key + QLatin1Char('=');
    int start = row.indexOf(QLatin1Char(';') + needle);
    start = start < 0 ? row.indexOf(QLatin1Char('\t') + needle) : start;
    if (start < 0)
        return {};
    start += needle.size() + 1;
    int end = start;
    while (end < row.size() && row.at(end) != QLatin1Char(';') && row.at(end) != QLatin1Char('\t'))
        ++end;
    return row.mid(start, end - start);
}

class GisViewerRasterDrawingTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // 1300 x 1100 pixels of 10 m in Web Mercator, blocks of 50 pixels: the
    // tile seams at 512 and 1024 fall inside blocks.
    QString blockRaster(const std::vector<int>& overviews = {})
    {
        RasterFixture fixture;
        fixture.width = 1300;
        fixture.height = 1100;
        fixture.geoTransform = { originX, 10.0, 0.0, originY, 0.0, -10.0 };
        fixture.colour = [](int x, int y) { return blockColour(x / 50, y / 50); };
        fixture.overviews = overviews;
        return writeGeoTiff(dir, QStringLiteral("blocks%1.tif").arg(overviews.size()), fixture);
    }

    QTemporaryDir dir;
    GisViewer viewer;
    static constexpr double originX = 100000.0;
    static constexpr double originY = 200000.0;
};

// Every screen pixel of a north-up raster takes the colour of the source
// pixel under its centre: across the 512-pixel seams, magnified crisp (only
// block colours appear), at 1:1, and from averaged overviews when zoomed out.
TEST_F(GisViewerRasterDrawingTest, NorthUpRasterLandsWhereItsGeotransformPutsIt)
{
    const auto layer = openRaster(blockRaster({ 2, 4, 8 }));
    QSet<QRgb> blockColours;
    for (int by = 0; by < 22; ++by)
        for (int bx = 0; bx < 26; ++bx)
            blockColours.insert(blockColour(bx, by));

    struct Case
    {
        double screenPerSource;
        double sourceX; // view centre in source pixels
        double sourceY;
        double marginSource; // distance from a block edge below which a pixel is not checked
        const char* overview;
        bool crisp;
    };
    const Case cases[] = {
        { 3.0, 512.3, 511.6, 0.5, "-1", true },
        { 1.0, 1020.0, 515.0, 1.5, "-1", false },
        { 0.23, 650.0, 550.0, 8.0, "1", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screenPerSource);
        TemporaryLog log(LoggingMode::Verbose);
        RenderContext context = viewContext(originX + c.sourceX * 10.0, originY - c.sourceY * 10.0,
            c.screenPerSource / 10.0, QSize(320, 240), 3857);
        context.generation = GisViewerTestAccess::renderGeneration(viewer);
        context.layers = { LayerEntry { layer.get(), nullptr } };
        const QImage image = render(viewer, context);

        int checked = 0;
        int wrong = 0;
        int blended = 0;
        for (int py = 0; py < image.height(); ++py) {
            for (int px = 0; px < image.width(); ++px) {
                const QPointF world = worldOfPixel(context, px, py);
                const double u = (world.x() - originX) / 10.0;
                const double v = (originY - world.y()) / 10.0;
                const QRgb actual = image.pixel(px, py);
                const bool inside = u >= 0 && v >= 0 && u < 1300 && v < 1100;
                if (c.crisp && inside && !blockColours.contains(actual))
                    ++blended;
                const double edgeU = std::abs(u - 50.0 * std::round(u / 50.0));
                const double edgeV = std::abs(v - 50.0 * std::round(v / 50.0));
                if (edgeU < c.marginSource || edgeV < c.marginSource)
                    continue;
                const QColor expected = inside ? QColor(blockColour(int(u) / 50, int(v) / 50)) : background;
                ++checked;
                const QColor got(actual);
                if (std::abs(got.red() - expected.red()) > 2 || std::abs(got.green() - expected.green()) > 2
                    || std::abs(got.blue() - expected.blue()) > 2)
                    ++wrong;
            }
        }
        EXPECT_GT(checked, image.width() * image.height() / 3);
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(blended, 0);

        const QStringList rows = log.rows(QStringLiteral("raster.tilegrid.end"));
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rowValue(rows.first(), QStringLiteral("overview")), QLatin1String(c.overview));
        EXPECT_EQ(rowValue(rows.first(), QStringLiteral("smooth")),
            c.crisp ? QStringLiteral("0") : QStringLiteral("1"));
    }
}

// A fine checkerboard seen from afar reads its averaged overview: grey, not
// an aliased pattern of black and white.
TEST_F(GisViewerRasterDrawingTest, ZoomedOutRasterReadsAveragedOverviewTiles)
{
    RasterFixture fixture;
    fixture.width = 2048;
    fixture.height = 2048;
    fixture.geoTransform = { 0.0, 1.0, 0.0, 2048.0, 0.0, -1.0 };
    fixture.colour = [](int x, int y) { return (x + y) % 2 == 0 ? qRgb(0, 0, 0) : qRgb(255, 255, 255); };
    fixture.overviews = { 2, 4, 8, 16 };
    const auto layer = openRaster(writeGeoTiff(dir, QStringLiteral("checker.tif"), fixture));

    TemporaryLog log(LoggingMode::Verbose);
    RenderContext context = viewContext(1024.0, 1024.0, 1.0 / 8.0, QSize(256, 256), 3857);
    context.generation = GisViewerTestAccess::renderGeneration(viewer);
    context.layers = { LayerEntry { layer.get(), nullptr } };
    const QImage image = render(viewer, context);
    for (int py = 2; py < 254; py += 3) {
        for (int px = 2; px < 254; px += 3) {
            const QColor got = image.pixelColor(px, py);
            ASSERT_NEAR(got.red(), 128, 3) << px << "," << py;
            ASSERT_NEAR(got.green(), 128, 3) << px << "," << py;
        }
    }
    const QStringList rows = log.rows(QStringLiteral("raster.tilegrid.end"));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rowValue(rows.first(), QStringLiteral("overview")), QStringLiteral("2"));
    EXPECT_EQ(rowValue(rows.first(), QStringLiteral("tiles")), QStringLiteral("1"));
    EXPECT_EQ(rowValue(rows.first(), QStringLiteral("smooth")), QStringLiteral("1"));
    // One tile of 512 overview pixels covers the 256 x 256 of the overview.
    EXPECT_EQ(layer->provider().memoryTileCacheStats().costPixels, 256 * 256);

    // Turned by 30 degrees, the same pixels go through one window read,
    // which takes the overview of the view's ratio as well.
    const double angle = 30.0 * M_PI / 180.0;
    fixture.geoTransform
        = { 0.0, std::cos(angle), std::sin(angle), 2048.0, std::sin(angle), -std::cos(angle) };
    const auto turned = openRaster(writeGeoTiff(dir, QStringLiteral("checker-turned.tif"), fixture));
    const double cx = 1024.0 * std::cos(angle) + 1024.0 * std::sin(angle);
    const double cy = 2048.0 + 1024.0 * std::sin(angle) - 1024.0 * std::cos(angle);
    RenderContext turnedContext = viewContext(cx, cy, 1.0 / 8.0, QSize(256, 256), 3857);
    turnedContext.generation = GisViewerTestAccess::renderGeneration(viewer);
    turnedContext.layers = { LayerEntry { turned.get(), nullptr } };
    const QImage turnedImage = render(viewer, turnedContext);
    for (int py = 108; py < 148; py += 3) {
        for (int px = 108; px < 148; px += 3)
            ASSERT_NEAR(turnedImage.pixelColor(px, py).red(), 128, 3) << px << "," << py;
    }
    const QStringList reads = log.rows(QStringLiteral("raster.read.end"));
    ASSERT_EQ(reads.size(), 1);
    EXPECT_EQ(rowValue(reads.first(), QStringLiteral("overview")), QStringLiteral("2"));
}

// The preview counts the visible tiles of the fixed grid as misses before a
// render and as hits after it, touching only the cache and writing only its
// own row; a reprojected raster is visited but counts nothing.
TEST_F(GisViewerRasterDrawingTest, PreviewCountsCacheMissesThenHitsOfTheVisibleTiles)
{
    RasterFixture fixture;
    fixture.width = 1000;
    fixture.height = 1000;
    fixture.geoTransform = { 0.0, 1.0, 0.0, 1000.0, 0.0, -1.0 };
    fixture.colour = [](int x, int y) { return blockColour(x / 100, y / 100); };
    const QString path = writeGeoTiff(dir, QStringLiteral("grid.tif"), fixture);

    struct Case
    {
        double u0, v0, u1, v1; // visible source pixel edges
        int tiles;
    };
    const Case cases[] = {
        { 0, 0, 1000, 1000, 4 }, // two columns, the second 488 pixels wide, and two rows
        { 100, 100, 400, 400, 1 }, { 511.5, 100, 700, 400, 2 }, // starts in column 0
        { 512.5, 100, 700, 400, 1 }, // starts in column 1
        { 100, 100, 511.5, 400, 1 }, // ends in column 0
        { 100, 100, 512.5, 400, 2 }, // ends in column 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.u0 << " " << c.u1 << " " << c.tiles);
        const auto layer = openRaster(path);
        TemporaryLog log(LoggingMode::Verbose);
        const double width = c.u1 - c.u0;
        const double height = c.v1 - c.v0;
        RenderContext context = viewContext(
            (c.u0 + c.u1) / 2.0, 1000.0 - (c.v0 + c.v1) / 2.0, 1.0, QSize(int(width), int(height)), 3857);
        context.generation = GisViewerTestAccess::renderGeneration(viewer);
        context.layers = { LayerEntry { layer.get(), nullptr } };

        const RasterTilePreviewStats before = viewer.collectFileRasterTilePreviewStats(context);
        EXPECT_EQ(before.layers, 1);
        EXPECT_EQ(before.drawnTiles, 0);
        EXPECT_EQ(before.cacheHits, 0);
        EXPECT_EQ(before.cacheMisses, c.tiles);
        EXPECT_EQ(layer->provider().memoryTileCacheStats().inserts, 0);

        render(viewer, context);
        const RasterTilePreviewStats after = viewer.collectFileRasterTilePreviewStats(context);
        EXPECT_EQ(after.layers, 1);
        EXPECT_EQ(after.drawnTiles, c.tiles);
        EXPECT_EQ(after.cacheHits, c.tiles);
        EXPECT_EQ(after.cacheMisses, 0);

        EXPECT_EQ(log.rows(QStringLiteral("raster.preview.tilegrid.collect")).size(), 2);
        EXPECT_EQ(log.rows(QStringLiteral("raster.tilegrid.end")).size(), 1); // the render's only
    }

    // The same raster in another system than the view's.
    const auto layer = openRaster(path);
    TemporaryLog log(LoggingMode::Verbose);
    RenderContext context = viewContext(500.0, 500.0, 0.25, QSize(300, 300), 3857);
    context.crs = CoordinateSystemFactory::fromEpsg(3395);
    context.layers = { LayerEntry { layer.get(), nullptr } };
    const RasterTilePreviewStats stats = viewer.collectFileRasterTilePreviewStats(context);
    EXPECT_EQ(stats.layers, 1);
    EXPECT_EQ(stats.drawnTiles + stats.cacheHits + stats.cacheMisses, 0);
    EXPECT_TRUE(log.rows(QStringLiteral("raster.read.end")).isEmpty());

    // Nothing to preview: no raster, no row.
    context.layers.clear();
    const RasterTilePreviewStats none = viewer.collectFileRasterTilePreviewStats(context);
    EXPECT_EQ(none.layers + none.drawnTiles + none.cacheHits + none.cacheMisses, 0);
    EXPECT_EQ(log.rows(QStringLiteral("raster.preview.tilegrid.collect")).size(), 1);
}

// A raster outside the view, or one whose geotransform has no area, draws
// nothing, writes no row of its own and counts nothing; the preview still
// counts the visited layer.
TEST_F(GisViewerRasterDrawingTest, RastersThatCannotShowDrawNothingAndCountNothing)
{
    RasterFixture flat;
    flat.width = 64;
    flat.height = 64;
    flat.geoTransform = { 0.0, 1.0, 1.0, 64.0, 1.0, 1.0 }; // both axes along one line
    flat.colour = [](int, int) { return qRgb(255, 0, 0); };
    const QString flatPath = writeGeoTiff(dir, QStringLiteral("flat.tif"), flat);
    const QString blocks = blockRaster();

    struct Case
    {
        const char* name;
        QString path;
        double cx, cy;
    };
    const Case cases[] = {
        { "outside the view", blocks, originX - 50000.0, originY },
        { "degenerate geotransform", flatPath, 64.0, 64.0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto layer = openRaster(c.path);
        TemporaryLog log(LoggingMode::Verbose);
        RenderContext context = viewContext(c.cx, c.cy, 1.0, QSize(200, 200), 3857);
        context.generation = GisViewerTestAccess::renderGeneration(viewer);
        context.layers = { LayerEntry { layer.get(), nullptr } };
        context.metrics = std::make_shared<RenderMetrics>();
        context.metrics->layers.append(RenderLayerMetrics());
        const QImage image = render(viewer, context);
        EXPECT_EQ(image.pixelColor(100, 100), background);
        EXPECT_EQ(context.metrics->featureCount, 0);
        for (const char* step : { "raster.tilegrid.end", "raster.window", "raster.read.end" })
            EXPECT_TRUE(log.rows(QLatin1String(step)).isEmpty()) << step;

        const RasterTilePreviewStats stats = viewer.collectFileRasterTilePreviewStats(context);
        EXPECT_EQ(stats.layers, 1);
        EXPECT_EQ(stats.drawnTiles + stats.cacheHits + stats.cacheMisses, 0);
    }
}

// A render whose generation has moved on stops before its first tile and says
// so; a preview of the same context ignores the generation; a pass that does
// not draw reads and counts but makes no backend call.
TEST_F(GisViewerRasterDrawingTest, StaleRendersStopAndCountingPassesDrawNothing)
{
    const auto layer = openRaster(blockRaster());
    // Source columns 510..1110 and rows 275..875 at 1:1: three tile columns,
    // two rows.
    RenderContext context
        = viewContext(originX + 810 * 10.0, originY - 575 * 10.0, 0.1, QSize(600, 600), 3857);
    context.generation = GisViewerTestAccess::renderGeneration(viewer) + 1;
    context.layers = { LayerEntry { layer.get(), nullptr } };
    context.metrics = std::make_shared<RenderMetrics>();
    context.metrics->layers.append(RenderLayerMetrics());

    {
        TemporaryLog log(LoggingMode::Verbose);
        QImage image(context.size, QImage::Format_ARGB32_Premultiplied);
        CountingBackend backend;
        ASSERT_TRUE(backend.begin(image));
        viewer.drawRasterLayer(backend, *layer, 0, context, nullptr, true);
        backend.end();
        EXPECT_EQ(backend.images, 0);
        const QStringList rows = log.rows(QStringLiteral("raster.tilegrid.cancelled"));
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rowValue(rows.first(), QStringLiteral("tiles")), QStringLiteral("0"));
        EXPECT_TRUE(log.rows(QStringLiteral("raster.tilegrid.end")).isEmpty());
        EXPECT_EQ(context.metrics->featureCount, 0);
        EXPECT_EQ(layer->provider().memoryTileCacheStats().inserts, 0);
    }

    // Not drawing, not a preview: every visible tile is read (six here), the
    // backend never hears of it, the metrics count the layer.
    context.generation = GisViewerTestAccess::renderGeneration(viewer);
    CountingBackend silent;
    viewer.drawRasterLayer(silent, *layer, 0, context, nullptr, false);
    EXPECT_EQ(silent.calls, 0);
    EXPECT_EQ(layer->provider().memoryTileCacheStats().inserts, 6);
    EXPECT_EQ(context.metrics->featureCount, 1);
    EXPECT_EQ(context.metrics->layers.first().drawnCount, 1);
    EXPECT_EQ(context.metrics->layers.first().drawCalls, 0);

    // A layer index of -1 draws but counts nothing.
    QImage image(context.size, QImage::Format_ARGB32_Premultiplied);
    CountingBackend drawing;
    ASSERT_TRUE(drawing.begin(image));
    viewer.drawRasterLayer(drawing, *layer, -1, context, nullptr, true);
    drawing.end();
    EXPECT_EQ(drawing.images, 6);
    EXPECT_EQ(context.metrics->featureCount, 1);

    // A drawing preview of a stale context still draws the cached tiles.
    context.generation += 1;
    QImage previewImage(context.size, QImage::Format_ARGB32_Premultiplied);
    previewImage.fill(Qt::transparent);
    QPainter painter(&previewImage);
    const RasterTilePreviewStats stats = viewer.drawFileRasterTilePreview(painter, context, true);
    painter.end();
    EXPECT_EQ(stats.drawnTiles, 6);
    EXPECT_EQ(stats.cacheHits, 6);
    EXPECT_EQ(QColor(previewImage.pixel(300, 300)), QColor(blockColour(16, 11)));
}

// A square raster of `size` pixels of 1 m in Web Mercator at the origin,
// black but for a red square over source pixels [size/10, size/5) on both
// axes and a green one over [size/2, size/2 + size/10): tiled and sparse, so
// that even 20,000 pixels square cost a few kilobytes. With `overviews`, the
// pyramid down to a few hundred pixels, painted with the same squares.
QString sparseRaster(const QTemporaryDir& dir, int size, bool overviews, const QString& name)
{
    GDALAllRegister();
    const QString path = dir.filePath(name);
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    const char* options[] = { "TILED=YES", "COMPRESS=DEFLATE", "SPARSE_OK=TRUE", nullptr };
    GDALDataset* dataset
        = driver->Create(path.toUtf8().constData(), size, size, 3, GDT_Byte, const_cast<char**>(options));
    EXPECT_NE(dataset, nullptr);
    if (dataset == nullptr)
        return path;
    std::array<double, 6> geoTransform { 0.0, 1.0, 0.0, double(size), 0.0, -1.0 };
    dataset->SetGeoTransform(geoTransform.data());
    OGRSpatialReference srs;
    srs.importFromEPSG(3857);
    dataset->SetSpatialRef(&srs);
    std::vector<int> factors;
    for (int factor = 2; overviews && size / factor >= 64; factor *= 2)
        factors.push_back(factor);
    // Levels made empty, then painted: computing them would read every pixel.
    if (!factors.empty())
        EXPECT_EQ(dataset->BuildOverviews(
                      "NONE", int(factors.size()), factors.data(), 0, nullptr, nullptr, nullptr),
            CE_None);
    const auto paint = [](GDALRasterBand* band, int level, int factor, int start, int length, int value) {
        const int from = start / factor;
        const int count = std::max(1, length / factor);
        std::vector<unsigned char> pixels(
            static_cast<size_t>(count) * count, static_cast<unsigned char>(value));
        EXPECT_EQ(band->RasterIO(GF_Write, from, from, count, count, pixels.data(), count, count, GDT_Byte, 0,
                      0, nullptr),
            CE_None)
            << level;
    };
    for (int band = 1; band <= 3; ++band) {
        GDALRasterBand* base = dataset->GetRasterBand(band);
        for (int level = -1; level < int(factors.size()); ++level) {
            GDALRasterBand* target = level < 0 ? base : base->GetOverview(level);
            const int factor = level < 0 ? 1 : factors[static_cast<size_t>(level)];
            paint(target, level, factor, size / 10, size / 10, band == 1 ? 255 : 0);
            paint(target, level, factor, size / 2, size / 10, band == 2 ? 255 : 0);
        }
    }
    GDALClose(dataset);
    return path;
}

// Zooming out to a whole large raster froze the window: the paint's preview
// laid tiles of 512 full-resolution pixels over it (1,600 for 20,000 pixels
// square, 6,200 for 40,000) and looked each up. Counted in pixels of the
// level read, a whole-view preview goes through about as many tiles at
// 20,000 pixels square as at 2,000, within what the window holds, draws them
// all from the cache after the render and still shows the raster where it
// is. A mosaic of rasters without overviews visits one tile per raster
// however many pixels each holds.
TEST_F(GisViewerRasterDrawingTest, WholeViewPreviewWorkFollowsTheWindowNotTheRaster)
{
    const QSize window(400, 400);
    // Tiles of at least 256 screen pixels, each cut by the window's edges.
    const int windowBound = (window.width() / 256 + 2) * (window.height() / 256 + 2);
    QList<int> visited;
    for (const int size : { 2000, 20000 }) {
        SCOPED_TRACE(size);
        const auto layer
            = openRaster(sparseRaster(dir, size, true, QStringLiteral("sparse%1.tif").arg(size)));
        ASSERT_GT(layer->provider().metadata().overviews.size(), 2);
        RenderContext context
            = viewContext(size / 2.0, size / 2.0, double(window.width()) / size, window, 3857);
        context.generation = GisViewerTestAccess::renderGeneration(viewer);
        context.layers = { LayerEntry { layer.get(), nullptr } };
        render(viewer, context);

        QImage preview(window, QImage::Format_ARGB32);
        preview.fill(background);
        QPainter painter(&preview);
        const RasterTilePreviewStats stats = viewer.drawFileRasterTilePreview(painter, context, true);
        painter.end();
        EXPECT_EQ(stats.layers, 1);
        EXPECT_GE(stats.drawnTiles, 1);
        EXPECT_EQ(stats.cacheHits, stats.drawnTiles);
        EXPECT_EQ(stats.cacheMisses, 0);
        EXPECT_LE(stats.visitedTiles, windowBound);
        visited.append(stats.visitedTiles);

        // Screen pixel of a source pixel, the source being square and whole.
        const auto at = [&](double fraction) {
            const int p = static_cast<int>(fraction * window.width());
            return QColor(preview.pixel(p, p));
        };
        EXPECT_EQ(at(0.15), QColor(255, 0, 0));
        EXPECT_EQ(at(0.55), QColor(0, 255, 0));
        EXPECT_EQ(at(0.35), QColor(0, 0, 0));
        EXPECT_EQ(at(0.85), QColor(0, 0, 0));
    }
    ASSERT_EQ(visited.size(), 2);
    EXPECT_LE(visited.at(1), 4 * visited.at(0));
    EXPECT_LE(visited.at(0), 4 * visited.at(1));

    // Four by four rasters without overviews, shown whole: counted, not read.
    for (const int size : { 500, 5000 }) {
        SCOPED_TRACE(size);
        const QString path = sparseRaster(dir, size, false, QStringLiteral("tile%1.tif").arg(size));
        std::vector<std::unique_ptr<GisLayerGdalRaster>> layers;
        RenderContext context
            = viewContext(2.0 * size, 2.0 * size, double(window.width()) / (4.0 * size), window, 3857);
        for (int row = 0; row < 4; ++row) {
            for (int column = 0; column < 4; ++column) {
                // The same pixels, placed by a geotransform of their own.
                const QString name = QStringLiteral("tile%1-%2-%3").arg(size).arg(column).arg(row);
                const QString copy = dir.filePath(name + QStringLiteral(".tif"));
                EXPECT_TRUE(QFile::copy(path, copy));
                GDALDataset* dataset = GDALDataset::Open(copy.toUtf8().constData(), GDAL_OF_UPDATE);
                ASSERT_NE(dataset, nullptr);
                std::array<double, 6> geoTransform { double(column) * size, 1.0, 0.0, double(4 - row) * size,
                    0.0, -1.0 };
                dataset->SetGeoTransform(geoTransform.data());
                GDALClose(dataset);
                layers.push_back(openRaster(copy));
                context.layers.append(LayerEntry { layers.back().get(), nullptr });
            }
        }
        const RasterTilePreviewStats stats = viewer.collectFileRasterTilePreviewStats(context);
        EXPECT_EQ(stats.layers, 16);
        EXPECT_EQ(stats.visitedTiles, 16);
        EXPECT_EQ(stats.cacheMisses, 16);
    }
}

// A background render draws a north-up and a rotated raster on the render
// workers while the GUI thread previews the same rasters from their caches.
TEST_F(GisViewerRasterDrawingTest, BackgroundRenderDrawsRastersOnWorkersBesideThePreview)
{
    using Quillmere::Tests::Viewer::processEventsUntil;
    RasterFixture rotated;
    rotated.width = 600;
    rotated.height = 600;
    const double angle = 15.0 * M_PI / 180.0;
    rotated.geoTransform = { originX + 14000.0, 10.0 * std::cos(angle), 10.0 * std::sin(angle), originY,
        10.0 * std::sin(angle), -10.0 * std::cos(angle) };
    rotated.colour = [](int x, int y) { return qRgb(250, 20 + (x / 100) * 30, 20 + (y / 100) * 30); };
    auto rotatedLayer = openRaster(writeGeoTiff(dir, QStringLiteral("turned.tif"), rotated));
    auto northUp = openRaster(blockRaster());
    GisLayerGdalRaster* northUpLayer = northUp.get();
    GisLayerGdalRaster* rotatedRaw = rotatedLayer.get();

    viewer.resize(800, 600);
    viewer.setCoordinateSystem(CoordinateSystemFactory::fromEpsg(3857));
    viewer.addLayer(std::unique_ptr<Quillmere::Core::Layers::GisLayer>(std::move(northUp)));
    viewer.addLayer(std::unique_ptr<Quillmere::Core::Layers::GisLayer>(std::move(rotatedLayer)));
    viewer.setViewExtent(GisExtent(originX, originY - 11000.0, originX + 22000.0, originY + 1000.0));
    const auto settled = [&] {
        return !GisViewerTestAccess::renderInProgress(viewer)
            && !GisViewerTestAccess::renderDebounceTimer(viewer).isActive()
            && GisViewerTestAccess::committedSnapshot(viewer).generation
            == GisViewerTestAccess::renderGeneration(viewer);
    };
    ASSERT_TRUE(processEventsUntil(settled));

    for (int round = 0; round < 3; ++round) {
        northUpLayer->provider().clearMemoryTileCache();
        rotatedRaw->provider().clearMemoryTileCache();
        viewer.invalidateRenderCache(true, false);
        viewer.requestAsyncRender();
        while (GisViewerTestAccess::renderInProgress(viewer)) {
            const RenderContext context
                = viewer.createRenderContext(GisViewerTestAccess::renderGeneration(viewer));
            QImage preview(context.size, QImage::Format_ARGB32_Premultiplied);
            QPainter painter(&preview);
            const RasterTilePreviewStats stats = viewer.drawFileRasterTilePreview(painter, context, true);
            EXPECT_EQ(stats.layers, 2);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        ASSERT_TRUE(processEventsUntil(settled));
    }

    const QImage frame = GisViewerTestAccess::committedSnapshot(viewer).image;
    const auto pixelAt = [&](double x, double y) {
        return frame.pixelColor(viewer.worldToScreen(Quillmere::Core::Shapes::GisShapePoint(x, y)).toPoint());
    };
    // Source pixel (275, 275) of the blocks and (250, 250) of the turned raster.
    EXPECT_EQ(pixelAt(originX + 2755.0, originY - 2755.0), QColor(blockColour(5, 5)));
    const double u = 250.5;
    const double v = 250.5;
    EXPECT_EQ(pixelAt(originX + 14000.0 + 10.0 * std::cos(angle) * u + 10.0 * std::sin(angle) * v,
                  originY + 10.0 * std::sin(angle) * u - 10.0 * std::cos(angle) * v),
        QColor(250, 80, 80));
}

// The screen image GDAL's own warper makes of a raster for a view: a MEM
// dataset of the view's pixel grid with an alpha band, nearest neighbour,
// exact transformation.
QImage gdalWarpOracle(const QString& source, const RenderContext& context, int epsg)
{
    GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("MEM");
    GDALDataset* target
        = memory->Create("", context.size.width(), context.size.height(), 4, GDT_Byte, nullptr);
    double geoTransform[6]
        = { context.extent.xMin() - context.horizontalPadding / context.scale, 1.0 / context.scale, 0.0,
              context.extent.yMax() + context.verticalPadding / context.scale, 0.0, -1.0 / context.scale };
    target->SetGeoTransform(geoTransform);
    OGRSpatialReference srs;
    srs.importFromEPSG(epsg);
    // The geotransform names x first in every system, longitude included.
    srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    target->SetSpatialRef(&srs);
    GDALDatasetH input = GDALOpen(source.toUtf8().constData(), GA_ReadOnly);
    const char* arguments[] = { "-r", "near", "-et", "0", "-dstalpha", nullptr };
    GDALWarpAppOptions* options = GDALWarpAppOptionsNew(const_cast<char**>(arguments), nullptr);
    int usageError = 0;
    GDALDatasetH result = GDALWarp(nullptr, GDALDataset::ToHandle(target), 1, &input, options, &usageError);
    EXPECT_NE(result, nullptr);
    GDALWarpAppOptionsFree(options);
    GDALClose(input);

    QImage image(context.size, QImage::Format_ARGB32);
    std::vector<unsigned char> bands[4];
    for (int band = 0; band < 4; ++band) {
        bands[band].resize(static_cast<size_t>(context.size.width()) * context.size.height());
        EXPECT_EQ(target->GetRasterBand(band + 1)->RasterIO(GF_Read, 0, 0, context.size.width(),
                      context.size.height(), bands[band].data(), context.size.width(), context.size.height(),
                      GDT_Byte, 0, 0, nullptr),
            CE_None);
    }
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const size_t i = static_cast<size_t>(y) * image.width() + x;
            image.setPixel(
                x, y, bands[3][i] == 0 ? background.rgb() : qRgb(bands[0][i], bands[1][i], bands[2][i]));
        }
    }
    GDALClose(GDALDataset::ToHandle(target));
    return image;
}

// Pixels where the two images differ by more than `tolerance` in a channel,
// among those whose neighbourhood of `band` pixels is one colour in the
// oracle (edges of blocks and of the raster are left out).
struct Comparison
{
    int compared = 0;
    int differing = 0;
    int rasterPixels = 0;
};
Comparison compare(const QImage& actual, const QImage& oracle, int band, int tolerance)
{
    Comparison result;
    for (int y = band; y < oracle.height() - band; ++y) {
        for (int x = band; x < oracle.width() - band; ++x) {
            const QRgb expected = oracle.pixel(x, y);
            bool uniform = true;
            for (int dy = -band; dy <= band && uniform; ++dy)
                for (int dx = -band; dx <= band && uniform; ++dx)
                    uniform = oracle.pixel(x + dx, y + dy) == expected;
            if (!uniform)
                continue;
            ++result.compared;
            if (expected != background.rgb())
                ++result.rasterPixels;
            const QRgb got = actual.pixel(x, y);
            if (std::abs(qRed(got) - qRed(expected)) > tolerance
                || std::abs(qGreen(got) - qGreen(expected)) > tolerance
                || std::abs(qBlue(got) - qBlue(expected)) > tolerance)
                ++result.differing;
        }
    }
    return result;
}

// A view of a raster, drawn in a view's system (Web Mercator unless the case
// names another) and compared with GDAL's warp.
struct WarpCase
{
    const char* name;
    QString path;
    double cx, cy, pixelsPerUnit;
    int band;
    int tolerance;
    int epsg = 3857;
};

// What drawing a case left behind, for checks of its own.
struct WarpDrawing
{
    int drawCalls = 0;
    QStringList readEnds;
    QStringList windows;
    QStringList tileGrids;
};

// Draws the case's view through the viewer and expects GDAL's warper's
// picture of it: at most one pixel in a thousand of those away from edges
// differs, and at least `rasterPixels` of them show the raster.
WarpDrawing expectPictureAsGdalWarps(GisViewer& viewer, const WarpCase& c, int rasterPixels = 5000)
{
    const auto layer = openRaster(c.path);
    TemporaryLog log(LoggingMode::Verbose);
    RenderContext context = viewContext(c.cx, c.cy, c.pixelsPerUnit, QSize(400, 300), c.epsg);
    context.generation = GisViewerTestAccess::renderGeneration(viewer);
    context.layers = { LayerEntry { layer.get(), nullptr } };
    context.metrics = std::make_shared<RenderMetrics>();
    context.metrics->layers.append(RenderLayerMetrics());
    const QImage image = render(viewer, context);
    const QImage oracle = gdalWarpOracle(c.path, context, c.epsg);

    const Comparison result = compare(image, oracle, c.band, c.tolerance);
    EXPECT_GT(result.rasterPixels, rasterPixels);
    EXPECT_LE(result.differing, result.compared / 1000) << result.differing << " of " << result.compared;
    return { context.metrics->layers.first().drawCalls, log.rows(QStringLiteral("raster.read.end")),
        log.rows(QStringLiteral("raster.window")), log.rows(QStringLiteral("raster.tilegrid.end")) };
}

// As above, drawn once through the window path and never the tile grid.
WarpDrawing expectDrawnAsGdalWarps(GisViewer& viewer, const WarpCase& c)
{
    WarpDrawing drawing = expectPictureAsGdalWarps(viewer, c);
    EXPECT_EQ(drawing.windows.size(), 1);
    EXPECT_TRUE(drawing.tileGrids.isEmpty());
    return drawing;
}

// A rotated raster and a geographic raster under a Web Mercator view land
// where GDAL's warper puts them on the same pixel grid, magnified and
// reduced, and each is read once through the window path.
TEST_F(GisViewerRasterDrawingTest, RotatedAndReprojectedRastersMatchGdalWarp)
{
    const double angle = 30.0 * M_PI / 180.0;
    RasterFixture rotated;
    rotated.width = 400;
    rotated.height = 300;
    rotated.geoTransform = { 50000.0, 10.0 * std::cos(angle), 10.0 * std::sin(angle), 80000.0,
        10.0 * std::sin(angle), -10.0 * std::cos(angle) };
    rotated.colour = [](int x, int y) { return blockColour(x / 16, y / 16); };
    const QString rotatedPath = writeGeoTiff(dir, QStringLiteral("rotated.tif"), rotated);

    RasterFixture geographic;
    geographic.width = 400;
    geographic.height = 300;
    geographic.epsg = 4326;
    geographic.geoTransform = { 5.0, 0.02, 0.0, 58.0, 0.0, -0.02 };
    geographic.colour = [](int x, int y) { return blockColour(x / 16, y / 16); };
    const QString geographicPath = writeGeoTiff(dir, QStringLiteral("geographic.tif"), geographic);

    // Centre of the geographic raster (9 E, 55 N) in Web Mercator.
    const double mercatorX = 9.0 * 20037508.342789244 / 180.0;
    const double mercatorY = std::log(std::tan((90.0 + 55.0) * M_PI / 360.0)) * 6378137.0;
    const WarpCase cases[] = {
        // Two screen pixels per source pixel: nearest on both sides.
        { "rotated, magnified", rotatedPath, 52482.0, 79701.0, 0.2, 1, 0 },
        // Whole raster, about 0.6 screen pixels per source pixel: smoothed.
        { "rotated, whole", rotatedPath, 52482.0, 79701.0, 0.06, 2, 8 },
        { "geographic, magnified", geographicPath, mercatorX, mercatorY, 1.0 / 1000.0, 1, 0 },
        { "geographic, whole", geographicPath, mercatorX, mercatorY, 1.0 / 6000.0, 2, 8 },
    };
    for (const WarpCase& c : cases) {
        SCOPED_TRACE(c.name);
        const WarpDrawing drawing = expectDrawnAsGdalWarps(viewer, c);
        ASSERT_EQ(drawing.readEnds.size(), 1);
        EXPECT_EQ(drawing.drawCalls, 1);
        // The read is bounded by the destination's pixels.
        const QString size = rowValue(drawing.readEnds.first(), QStringLiteral("targetSize"));
        const QStringList parts = size.split(QLatin1Char('x'));
        ASSERT_EQ(parts.size(), 2);
        EXPECT_LE(parts[0].toLongLong() * parts[1].toLongLong(), 2LL * 400 * 300 + 1000);
    }
}

// A raster whose rows run north (south-up, as some scanners and older tools
// write it) or whose columns run west is not drawn through the tile grid,
// which puts row 0 at the top and column 0 on the left, but through the
// window path: in its own system it lands where GDAL's warper puts it,
// magnified and whole.
TEST_F(GisViewerRasterDrawingTest, SouthUpAndMirroredRastersMatchGdalWarp)
{
    RasterFixture southUp;
    southUp.width = 600;
    southUp.height = 400;
    southUp.geoTransform = { 1000000.0, 100.0, 0.0, 1960000.0, 0.0, 100.0 };
    southUp.colour = [](int x, int y) { return blockColour(x / 16, y / 16); };
    const QString southUpPath = writeGeoTiff(dir, QStringLiteral("south-up.tif"), southUp);

    RasterFixture mirrored = southUp;
    mirrored.geoTransform = { 1060000.0, -100.0, 0.0, 2000000.0, 0.0, -100.0 };
    const QString mirroredPath = writeGeoTiff(dir, QStringLiteral("mirrored.tif"), mirrored);

    // Both cover 1,000,000 to 1,060,000 east and 1,960,000 to 2,000,000 north.
    const WarpCase cases[] = {
        // Two screen pixels per source pixel, off the raster's centre, so
        // that a picture turned over shows other blocks.
        { "south-up, magnified", southUpPath, 1021000.0, 1987000.0, 0.02, 1, 0 },
        // The whole raster, about 0.6 screen pixels per source pixel.
        { "south-up, whole", southUpPath, 1030000.0, 1980000.0, 0.006, 2, 8 },
        { "mirrored, magnified", mirroredPath, 1021000.0, 1987000.0, 0.02, 1, 0 },
        { "mirrored, whole", mirroredPath, 1030000.0, 1980000.0, 0.006, 2, 8 },
    };
    for (const WarpCase& c : cases) {
        SCOPED_TRACE(c.name);
        expectDrawnAsGdalWarps(viewer, c);
    }
}

// A raster georeferenced by ground control points alone is drawn where
// GDAL's warp of its GCPs puts it, in the GCPs' system and reprojected:
// affine ones from their own pixels, bent ones through the warp (whose
// pixels beyond the footprint stay transparent, so the background shows).
TEST_F(GisViewerRasterDrawingTest, GcpRastersMatchGdalWarp)
{
    using namespace Quillmere::Tests;
    const auto colour = [](int band, int x, int y) {
        const QRgb c = blockColour(x / 5, y / 5);
        return band == 1 ? qRed(c) : band == 2 ? qGreen(c) : qBlue(c);
    };
    struct Raster
    {
        GcpSet set;
        QString path;
        GdalwarpGrid grid;
    };
    std::vector<Raster> rasters;
    for (const GcpSet& set : { affineGeographicGcps(), residualUtmGcps(), rotatedUtmGcps(), bentUtmGcps() }) {
        const QString path = dir.filePath(QStringLiteral("gcps%1.tif").arg(rasters.size()));
        ASSERT_TRUE(writeGcpRaster(path, set, 3, colour));
        const std::optional<GdalwarpGrid> grid = gdalwarpGrid(path);
        ASSERT_TRUE(grid);
        rasters.push_back({ set, path, *grid });
    }
    // The centre of a raster's footprint in Web Mercator.
    const auto mercatorCentre = [](const Raster& raster) {
        OGRSpatialReference from;
        from.importFromEPSG(raster.set.epsg);
        from.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        OGRSpatialReference to;
        to.importFromEPSG(3857);
        to.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        std::unique_ptr<OGRCoordinateTransformation> transformation(
            OGRCreateCoordinateTransformation(&from, &to));
        double x = (raster.grid.xMin() + raster.grid.xMax()) / 2.0;
        double y = (raster.grid.yMin() + raster.grid.yMax()) / 2.0;
        EXPECT_TRUE(transformation && transformation->Transform(1, &x, &y));
        return QPointF(x, y);
    };

    std::vector<WarpCase> cases;
    for (const Raster& raster : rasters) {
        const double cx = (raster.grid.xMin() + raster.grid.xMax()) / 2.0;
        const double cy = (raster.grid.yMin() + raster.grid.yMax()) / 2.0;
        // Three screen pixels per pixel of gdalwarp's output, in the GCPs'
        // system: blocks of fifteen pixels, whose edges a warp through the
        // bent raster's own grid may move by one of its pixels.
        cases.push_back({ raster.set.name, raster.path, cx, cy, 3.0 / raster.grid.geoTransform[1], 4, 0,
            raster.set.epsg });
    }
    // Reprojected: the geographic raster and the bent one under Web Mercator,
    // about two and a half screen pixels per pixel.
    const QPointF geographic = mercatorCentre(rasters[0]);
    cases.push_back({ "four affine points, in Web Mercator", rasters[0].path, geographic.x(), geographic.y(),
        1.0 / 450.0, 4, 0 });
    const QPointF bent = mercatorCentre(rasters[3]);
    cases.push_back({ "bent scan, in Web Mercator", rasters[3].path, bent.x(), bent.y(), 1.0 / 12.0, 4, 0 });
    for (const WarpCase& c : cases) {
        SCOPED_TRACE(c.name);
        const WarpDrawing drawing = expectPictureAsGdalWarps(viewer, c, 5000);
        EXPECT_EQ(drawing.windows.size() + drawing.tileGrids.size(), 1);
    }

    // Smoothed (about six screen pixels to five of the warp's), the bent
    // raster still lies where the warp puts it.
    const Raster& smoothed = rasters[3];
    expectPictureAsGdalWarps(viewer,
        { "bent scan, smoothed", smoothed.path, (smoothed.grid.xMin() + smoothed.grid.xMax()) / 2.0,
            (smoothed.grid.yMin() + smoothed.grid.yMax()) / 2.0, 1.2 / smoothed.grid.geoTransform[1], 1, 12,
            smoothed.set.epsg },
        3000);
}

} // namespace
