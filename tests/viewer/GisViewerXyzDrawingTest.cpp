#include "GisViewerTestAccess.h"
#include "GisViewerTestSupport.h"
#include "LocalTileServer.h"
#include "core/coordinate_systems/CoordinateSystemFactory.h"
#include "formats/web/GisLayerXYZ.h"
#include "formats/web/XyzTileProvider.h"
#include "tests/formats/web/XyzTileProviderTestAccess.h"
#include "viewer/GisViewer.h"
#include "viewer/rendering/QtPainterRenderBackend.h"
#include "viewer/rendering/RenderMetrics.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

using Quillmere::Core::Common::LoggingMode;
using Quillmere::Core::CoordinateSystems::CoordinateSystemFactory;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Formats::Raster::Xyz::GisLayerXYZ;
using Quillmere::Formats::Raster::Xyz::XyzTileProvider;
using Quillmere::Formats::Raster::Xyz::XyzTileProviderTestAccess;
using Quillmere::Tests::Viewer::LocalTileServer;
using Quillmere::Tests::Viewer::processEventsUntil;
using Quillmere::Tests::Viewer::squareLayer;
using Quillmere::Tests::Viewer::TemporaryLog;
using Quillmere::Tests::Viewer::TileAddress;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::Rendering::QtPainterRenderBackend;
using Quillmere::Viewer::Rendering::RenderContext;
using Quillmere::Viewer::Rendering::RenderMetrics;

namespace {

constexpr double HalfWorld = 20037508.342789244;
constexpr double WorldWidth = 2.0 * HalfWorld;
const QColor Background(1, 2, 3);

// Width of one tile at the zoom, in Web Mercator metres.
double tileWidth(int zoom)
{
    return WorldWidth / double(1 << zoom);
}

// The Mercator extent from column/row (fractional, counted from the west and
// the north edge) x0, y0 to x1, y1 of the zoom's grid.
GisExtent gridExtent(int zoom, double x0, double y0, double x1, double y1)
{
    const double t = tileWidth(zoom);
    return GisExtent(-HalfWorld + x0 * t, HalfWorld - y1 * t, -HalfWorld + x1 * t, HalfWorld - y0 * t);
}

// A render of the extent at the resolution into an image of the matching
// size, in the coordinate system (Web Mercator unless given).
RenderContext viewContext(
    const GisViewer& viewer, const GisExtent& extent, double metresPerPixel, int crs = 3857)
{
    RenderContext context;
    context.size = QSize(static_cast<int>(std::lround(extent.width() / metresPerPixel)),
        static_cast<int>(std::lround(extent.height() / metresPerPixel)));
    context.target = QRect(QPoint(0, 0), context.size);
    context.scale = 1.0 / metresPerPixel;
    context.extent = extent;
    context.queryExtent = extent;
    context.crs = CoordinateSystemFactory::fromEpsg(crs);
    context.externalResourcesComplete = std::make_shared<std::atomic<bool>>(true);
    context.metrics = std::make_shared<RenderMetrics>();
    context.metrics->layers.resize(1);
    context.generation = GisViewerTestAccess::renderGeneration(viewer);
    return context;
}

QImage draw(
    const GisViewer& viewer, const GisLayerXYZ& layer, const RenderContext& context, int layerIndex = 0)
{
    QImage image(context.size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Background);
    QtPainterRenderBackend backend;
    if (backend.begin(image)) {
        viewer.drawXyzLayer(backend, layer, layerIndex, context);
        backend.end();
    }
    return image;
}

// One "xyz.tiles" row, read by field name.
class TilesRow
{
public:
    explicit TilesRow(QString row = {})
        : m_row(std::move(row))
    {
    }
    bool isValid() const { return !m_row.isEmpty(); }
    QString text(const char* key) const
    {
        const QRegularExpression pattern(
            QStringLiteral("[;\\t=]%1=([^;\\t]*)").arg(QRegularExpression::escape(QLatin1String(key))));
        return pattern.match(m_row).captured(1);
    }
    long long number(const char* key) const { return text(key).toLongLong(); }
    QRect range() const
    {
        const QStringList values = text("range").split(QLatin1Char(','));
        return values.size() == 4 ? QRect(
                   QPoint(values[0].toInt(), values[1].toInt()), QPoint(values[2].toInt(), values[3].toInt()))
                                  : QRect();
    }
    const QString& raw() const { return m_row; }

private:
    QString m_row;
};

QList<TilesRow> tilesRows(const TemporaryLog& log)
{
    QList<TilesRow> rows;
    for (const QString& row : log.rows(QStringLiteral("viewer.render.step")))
        if (row.contains(QLatin1String("step=xyz.tiles;")))
            rows.append(TilesRow(row));
    return rows;
}

// The tiles of the range and, with ring, of the one-tile ring around it,
// within the zoom's grid.
QSet<TileAddress> tilesOf(int zoom, const QRect& range, bool ring)
{
    const int n = 1 << zoom;
    const QRect area = ring ? range.adjusted(-1, -1, 1, 1).intersected(QRect(0, 0, n, n)) : range;
    QSet<TileAddress> tiles;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            tiles.insert({ zoom, x, y });
    return tiles;
}

QSet<TileAddress> requestedTiles(const LocalTileServer& server)
{
    const QList<TileAddress> requests = server.requests();
    return QSet<TileAddress>(requests.begin(), requests.end());
}

// A hidden viewer, a tile server and a fresh layer per case; every download
// ends before the next test.
class XyzDrawing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(log.isValid());
        ASSERT_TRUE(server.isListening());
    }
    void TearDown() override { EXPECT_TRUE(XyzTileProvider::tileDownloadPool()->waitForDone(30000)); }

    std::unique_ptr<GisLayerXYZ> makeLayer(int minZoom, int maxZoom, int tileSize) const
    {
        auto layer = std::make_unique<GisLayerXYZ>(
            QStringLiteral("Base"), server.urlTemplate(), minZoom, maxZoom, tileSize, QString());
        layer->open();
        return layer;
    }

    // The last "xyz.tiles" row, after waiting for every download the draw
    // asked for to reach the server and be answered.
    TilesRow settledRow()
    {
        const QList<TilesRow> rows = tilesRows(log);
        if (rows.isEmpty())
            return TilesRow();
        const TilesRow row = rows.last();
        EXPECT_TRUE(server.waitForRequests(row.number("queued") + row.number("prefetchQueued")));
        EXPECT_TRUE(server.waitUntilQuiet());
        return row;
    }

    TemporaryLog log { LoggingMode::Verbose };
    LocalTileServer server;
    GisViewer viewer;
};

} // namespace

TEST_F(XyzDrawing, ZoomFollowsTheResolutionWithinTheLayerRangeAndTheGrid)
{
    struct Case
    {
        const char* name;
        int minZoom;
        int maxZoom;
        int tileSize;
        double metresPerPixel;
        GisShapePoint centre;
        int zoom;
        QRect range; // empty: not checked
    };
    const Case cases[] = {
        { "one tile of 256 px over the world", 0, 18, 256, WorldWidth / 256.0, GisShapePoint(0, 0), 0,
            QRect(QPoint(0, 0), QPoint(0, 0)) },
        { "100 km per pixel", 0, 18, 256, 100000.0, GisShapePoint(0, 0), 1,
            QRect(QPoint(0, 0), QPoint(1, 1)) },
        { "finer than the layer goes", 3, 18, 256, 0.1, GisShapePoint(1000, 1000), 18, QRect() },
        { "coarser than the layer starts", 3, 18, 256, 100000.0, GisShapePoint(0, 0), 3,
            QRect(QPoint(1, 1), QPoint(6, 6)) },
        // Half the view lies east of the antimeridian: the columns stop at
        // the grid's edge instead of wrapping round to column 0.
        { "across the antimeridian", 0, 18, 256, WorldWidth / 1000.0, GisShapePoint(HalfWorld, 0), 2,
            QRect(QPoint(3, 1), QPoint(3, 2)) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<GisLayerXYZ> layer = makeLayer(c.minZoom, c.maxZoom, c.tileSize);
        const double half = 128 * c.metresPerPixel;
        const RenderContext context = viewContext(viewer,
            GisExtent(c.centre.x() - half, c.centre.y() - half, c.centre.x() + half, c.centre.y() + half),
            c.metresPerPixel);
        draw(viewer, *layer, context);

        const TilesRow row = settledRow();
        ASSERT_TRUE(row.isValid());
        EXPECT_EQ(row.number("zoom"), c.zoom);
        if (!c.range.isEmpty())
            EXPECT_EQ(row.range(), c.range) << row.raw().toStdString();
        // Every request is for the chosen zoom, inside the range and its
        // ring, and inside the grid.
        const QSet<TileAddress> allowed = tilesOf(c.zoom, row.range(), true);
        for (const TileAddress& tile : server.requests())
            EXPECT_TRUE(allowed.contains(tile)) << tile.z << "/" << tile.x << "/" << tile.y;
        EXPECT_EQ(server.requestCount(), row.number("queued") + row.number("prefetchQueued"));
        EXPECT_EQ(row.number("queued"), row.number("visible"));
        server.clearLog();
    }
}

TEST_F(XyzDrawing, VisibleRangeAndAOneTileRingOfAtMost24PrefetchesAreRequested)
{
    // 64-px tiles drawn 50 px wide, so zoom 5 is chosen.
    constexpr int Zoom = 5;
    const double metresPerPixel = tileWidth(Zoom) / 50.0;
    struct Case
    {
        const char* name;
        GisExtent view;
        QRect range;
        int prefetches;
    };
    const Case cases[] = {
        { "3 x 3 inside the grid: the whole ring of 16", gridExtent(Zoom, 10.25, 10.25, 12.75, 12.75),
            QRect(QPoint(10, 10), QPoint(12, 12)), 16 },
        { "6 x 6: the 24 nearest of 28", gridExtent(Zoom, 10.25, 10.25, 15.75, 15.75),
            QRect(QPoint(10, 10), QPoint(15, 15)), 24 },
        { "at the west edge: no column left of 0", gridExtent(Zoom, 0.0, 10.25, 2.75, 12.75),
            QRect(QPoint(0, 10), QPoint(2, 12)), 11 },
        { "at the south-east corner: nothing past the grid", gridExtent(Zoom, 29.25, 29.25, 32.0, 32.0),
            QRect(QPoint(29, 29), QPoint(31, 31)), 7 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<GisLayerXYZ> layer = makeLayer(0, 18, 64);
        draw(viewer, *layer, viewContext(viewer, c.view, metresPerPixel));

        const TilesRow row = settledRow();
        ASSERT_TRUE(row.isValid());
        EXPECT_EQ(row.number("zoom"), Zoom);
        EXPECT_EQ(row.range(), c.range);
        EXPECT_EQ(row.number("visible"), c.range.width() * c.range.height());
        EXPECT_EQ(row.number("prefetchQueued"), c.prefetches);

        QSet<TileAddress> expected = tilesOf(Zoom, c.range, true);
        if (c.prefetches == 24) {
            // The ring's corners are farthest from the centre.
            for (const TileAddress corner : { TileAddress { Zoom, 9, 9 }, TileAddress { Zoom, 16, 9 },
                     TileAddress { Zoom, 9, 16 }, TileAddress { Zoom, 16, 16 } })
                expected.remove(corner);
        }
        EXPECT_EQ(requestedTiles(server), expected);
        EXPECT_EQ(server.duplicateRequests(), 0);
        server.clearLog();
    }
}

TEST_F(XyzDrawing, MoreThan256TilesStepDownAZoomUnlessAtTheLayerMinimum)
{
    // 16-px tiles drawn just under 16 px wide pick zoom 10; the 260 x 244 px
    // view then spans 17 x 16 = 272 tiles of it.
    const double metresPerPixel = tileWidth(10) / 16.0 * 1.0001;
    const GisExtent view = gridExtent(10, 100.5, 200.5, 100.5 + 260 * metresPerPixel / tileWidth(10),
        200.5 + 244 * metresPerPixel / tileWidth(10));
    struct Case
    {
        int minZoom;
        int zoom;
        int requested;
    };
    for (const Case& c : { Case { 0, 9, 9 * 8 }, Case { 10, 10, 17 * 16 } }) {
        SCOPED_TRACE(c.minZoom);
        const std::unique_ptr<GisLayerXYZ> layer = makeLayer(c.minZoom, 18, 16);
        const RenderContext context = viewContext(viewer, view, metresPerPixel);
        ASSERT_EQ(context.size, QSize(260, 244));
        draw(viewer, *layer, context);

        const TilesRow row = settledRow();
        EXPECT_EQ(row.number("zoom"), c.zoom);
        EXPECT_EQ(row.number("requested"), c.requested);
        EXPECT_EQ(row.number("visible"), c.requested);
        EXPECT_EQ(row.number("prefetchQueued"), 24);
        EXPECT_EQ(server.requestCount(), c.requested + 24);
        server.clearLog();
    }

    // A layer whose tiles start at zoom 18, seen whole, would need 2^36 of
    // them: nothing is drawn or asked for, and the frame is not held open.
    const std::unique_ptr<GisLayerXYZ> fine = makeLayer(18, 19, 256);
    const qsizetype rows = tilesRows(log).size();
    const RenderContext world
        = viewContext(viewer, GisExtent(-HalfWorld, -HalfWorld, HalfWorld, HalfWorld), WorldWidth / 256.0);
    draw(viewer, *fine, world);
    EXPECT_EQ(tilesRows(log).size(), rows);
    EXPECT_TRUE(world.externalResourcesComplete->load());
    EXPECT_FALSE(server.waitForRequests(1, 300));
}

TEST_F(XyzDrawing, MissingTilesAreRequestedOnceAndDrawnInPlaceWhenTheyArrive)
{
    // 128-px tiles drawn 100 px wide: zoom 3, a view of 3 x 3 tiles.
    constexpr int Zoom = 3;
    const double metresPerPixel = tileWidth(Zoom) / 100.0;
    const std::unique_ptr<GisLayerXYZ> layer = makeLayer(0, 18, 128);
    server.setLatencyMs(300);
    const RenderContext first = viewContext(viewer, gridExtent(Zoom, 2.25, 2.25, 4.75, 4.75), metresPerPixel);

    // Nothing is in memory: nothing is drawn, every tile is missing and the
    // frame is marked incomplete.
    QImage image = draw(viewer, *layer, first);
    TilesRow row = tilesRows(log).value(0);
    EXPECT_EQ(row.range(), QRect(QPoint(2, 2), QPoint(4, 4)));
    EXPECT_EQ(row.number("drawn"), 0);
    EXPECT_EQ(row.number("missing"), 9);
    EXPECT_EQ(row.number("queued"), 9);
    EXPECT_FALSE(first.externalResourcesComplete->load());
    EXPECT_EQ(GisViewerTestAccess::expectedMissingExternalTiles(viewer), 9);
    EXPECT_EQ(image.pixelColor(125, 125), Background);

    // Drawn again before the tiles arrive: the same epoch, so nothing queued
    // is dropped and nothing is asked for twice.
    const RenderContext again = viewContext(viewer, gridExtent(Zoom, 2.25, 2.25, 4.75, 4.75), metresPerPixel);
    draw(viewer, *layer, again);
    const TilesRow second = tilesRows(log).value(1);
    EXPECT_EQ(second.number("requestEpoch"), row.number("requestEpoch"));
    EXPECT_EQ(second.number("queued"), 0);
    EXPECT_EQ(second.number("prefetchQueued"), 0);
    EXPECT_EQ(second.number("missing"), 9);

    // Arrivals reach the viewer as a refresh decision on the GUI thread.
    const long long revision = GisViewerTestAccess::externalTileRefreshRevision(viewer);
    ASSERT_TRUE(processEventsUntil(
        [&] { return GisViewerTestAccess::externalTileRefreshRevision(viewer) > revision; }));
    EXPECT_TRUE(server.waitUntilQuiet());
    EXPECT_EQ(server.duplicateRequests(), 0);

    // Every tile is now drawn where its colour says, with no gap between.
    const RenderContext complete
        = viewContext(viewer, gridExtent(Zoom, 2.25, 2.25, 4.75, 4.75), metresPerPixel);
    image = draw(viewer, *layer, complete);
    row = tilesRows(log).last();
    EXPECT_EQ(row.number("drawn"), 9);
    EXPECT_EQ(row.number("missing"), 0);
    EXPECT_TRUE(complete.externalResourcesComplete->load());
    for (int ty = 2; ty <= 4; ++ty) {
        for (int tx = 2; tx <= 4; ++tx) {
            // Tile tx starts at (tx - 2.25) * 100 px; a quarter and three
            // quarters down it are its two halves.
            const int x = std::clamp(static_cast<int>((tx - 2.25) * 100 + 50), 2, 247);
            const int top = static_cast<int>((ty - 2.25) * 100 + 25);
            const int bottom = static_cast<int>((ty - 2.25) * 100 + 75);
            SCOPED_TRACE(QStringLiteral("tile %1/%2").arg(tx).arg(ty).toStdString());
            if (top >= 0)
                EXPECT_EQ(image.pixelColor(x, top), LocalTileServer::tileColour(Zoom, tx, ty));
            if (bottom < 250)
                EXPECT_EQ(image.pixelColor(x, bottom), LocalTileServer::lowerHalfColour(Zoom, tx, ty));
        }
    }
    int gaps = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            gaps += image.pixelColor(x, y) == Background;
    EXPECT_EQ(gaps, 0);

    // The metrics count the tiles, only for a current render of a listed
    // layer.
    {
        std::lock_guard lock(complete.metrics->mutex);
        EXPECT_EQ(complete.metrics->featureCount, 9);
        EXPECT_EQ(complete.metrics->drawnFeatureCount, 9);
        EXPECT_EQ(complete.metrics->layers[0].drawnCount, 9);
        EXPECT_EQ(complete.metrics->layers[0].drawCalls, 1);
    }
    const RenderContext unlisted
        = viewContext(viewer, gridExtent(Zoom, 2.25, 2.25, 4.75, 4.75), metresPerPixel);
    draw(viewer, *layer, unlisted, -1);
    RenderContext stale = viewContext(viewer, gridExtent(Zoom, 2.25, 2.25, 4.75, 4.75), metresPerPixel);
    stale.generation -= 1;
    draw(viewer, *layer, stale);
    for (const RenderContext* context : { &unlisted, static_cast<const RenderContext*>(&stale) }) {
        std::lock_guard lock(context->metrics->mutex);
        EXPECT_EQ(context->metrics->featureCount, 0);
        EXPECT_EQ(context->metrics->layers[0].drawCalls, 0);
    }
}

TEST_F(XyzDrawing, TilesThatFailToLoadAreHeldBackUntilTheirWaitEndsThenAskedForByAnyDraw)
{
    constexpr int Zoom = 3;
    const double metresPerPixel = tileWidth(Zoom) / 100.0;
    const GisExtent view = gridExtent(Zoom, 2.25, 2.25, 4.75, 4.75);
    // Views after the wait that show the same nine tiles: the view itself, a
    // small pan and a zoom within the level.
    struct LaterView
    {
        const char* name;
        GisExtent extent;
        double metresPerPixel;
    };
    const LaterView laterViews[] = {
        { "same view", view, metresPerPixel },
        { "small pan", gridExtent(Zoom, 2.35, 2.3, 4.85, 4.8), metresPerPixel },
        { "zoom within the level", gridExtent(Zoom, 2.4, 2.4, 4.6, 4.6), metresPerPixel / 1.1 },
    };
    // Every kind of failure is held back alike; the later views are drawn
    // over a plain failure and one with a Retry-After.
    struct FailureRow
    {
        LocalTileServer::Answer answer;
        bool laterViews;
    };
    const FailureRow failures[] = {
        { LocalTileServer::Answer::NotFound, true },
        { LocalTileServer::Answer::ServerError, false },
        { LocalTileServer::Answer::Drop, false },
        { LocalTileServer::Answer::Unavailable, true },
        { LocalTileServer::Answer::ServiceException, false },
    };
    for (const auto& [answer, askLaterViews] : failures) {
        SCOPED_TRACE(static_cast<int>(answer));
        server.setAnswer(answer);
        const std::unique_ptr<GisLayerXYZ> layer = makeLayer(0, 18, 128);
        const XyzTileProvider& provider = *layer->provider();
        const long long revision = GisViewerTestAccess::externalTileRefreshRevision(viewer);
        const RenderContext first = viewContext(viewer, view, metresPerPixel);
        draw(viewer, *layer, first);
        const TilesRow row = settledRow();
        ASSERT_TRUE(XyzTileProvider::tileDownloadPool()->waitForDone(30000));
        EXPECT_EQ(provider.diagnosticsSnapshot().downloadsFailed, 25u);
        EXPECT_FALSE(first.externalResourcesComplete->load());
        EXPECT_EQ(row.number("heldBack"), 0);

        // A failure announces nothing, and a later draw of the same view
        // (the same epoch) before the wait asks for none of the failed tiles
        // again: they are missing, held back, and the frame stays
        // incomplete.
        QEventLoop wait;
        QTimer::singleShot(300, &wait, &QEventLoop::quit);
        wait.exec();
        EXPECT_EQ(GisViewerTestAccess::externalTileRefreshRevision(viewer), revision);
        const qsizetype requested = server.requestCount();
        const RenderContext next = viewContext(viewer, view, metresPerPixel);
        const QImage image = draw(viewer, *layer, next);
        const TilesRow again = tilesRows(log).last();
        EXPECT_EQ(again.number("requestEpoch"), row.number("requestEpoch"));
        EXPECT_EQ(again.number("queued"), 0);
        EXPECT_EQ(again.number("prefetchQueued"), 0);
        EXPECT_EQ(again.number("missing"), 9);
        EXPECT_EQ(again.number("heldBack"), 9);
        EXPECT_FALSE(next.externalResourcesComplete->load());
        EXPECT_EQ(image.pixelColor(125, 125), Background);
        EXPECT_TRUE(server.waitUntilQuiet());
        EXPECT_EQ(server.requestCount(), requested);

        // Once the wait (and any Retry-After) is over, a draw asks for every
        // due tile it shows, and the ring, whether or not its tiles changed;
        // the draw after it finds them on their way or failed again.
        for (const LaterView& later : laterViews) {
            if (!askLaterViews)
                break;
            SCOPED_TRACE(later.name);
            XyzTileProviderTestAccess::advanceClock(provider, XyzTileProvider::LongestRetryWaitMs);
            const qsizetype before = server.requestCount();
            draw(viewer, *layer, viewContext(viewer, later.extent, later.metresPerPixel));
            const TilesRow due = settledRow();
            EXPECT_EQ(due.range(), QRect(QPoint(2, 2), QPoint(4, 4)));
            EXPECT_EQ(due.number("queued"), 9);
            EXPECT_EQ(due.number("prefetchQueued"), 16);
            EXPECT_EQ(due.number("heldBack"), 0);
            ASSERT_TRUE(XyzTileProvider::tileDownloadPool()->waitForDone(30000));
            // (Qt sends a request again, once, when its connection was
            // dropped: the server may see a tile twice.)
            const QList<TileAddress> asked = server.requests().mid(before);
            EXPECT_EQ(QSet<TileAddress>(asked.begin(), asked.end()), tilesOf(Zoom, due.range(), true));
            const qsizetype afterDue = server.requestCount();

            draw(viewer, *layer, viewContext(viewer, later.extent, later.metresPerPixel));
            const TilesRow held = tilesRows(log).last();
            EXPECT_EQ(held.number("queued"), 0);
            EXPECT_EQ(held.number("heldBack"), 9);
            EXPECT_TRUE(server.waitUntilQuiet());
            EXPECT_EQ(server.requestCount(), afterDue);
        }
        server.clearLog();
    }
}

TEST_F(XyzDrawing, TilesBendWithTheProjectionUnderAGeographicMap)
{
    const std::unique_ptr<GisLayerXYZ> layer = makeLayer(0, 18, 256);
    // Longitude -80..80 and latitude 1..85 at four pixels per degree: zoom 2,
    // columns 1 and 2, row 0 (north of 66.51°) and row 1.
    const GisExtent view(-80, 1, 80, 85);
    const RenderContext context = viewContext(viewer, view, 0.25, 4326);
    ASSERT_EQ(context.size, QSize(640, 336));
    draw(viewer, *layer, context);
    const TilesRow row = settledRow();
    ASSERT_TRUE(row.isValid());
    EXPECT_EQ(row.number("zoom"), 2);
    EXPECT_EQ(row.range(), QRect(QPoint(1, 0), QPoint(2, 1)));

    const RenderContext drawn = viewContext(viewer, view, 0.25, 4326);
    const QImage image = draw(viewer, *layer, drawn);
    EXPECT_EQ(tilesRows(log).last().number("drawn"), 4);

    // Row 1 spans 0..66.51° of latitude, but its middle pixel row lies at
    // 40.98° (Mercator is not linear in latitude): 37° is in its lower half,
    // 45° in its upper one. Laid out straight, the middle would be at 33.3°.
    struct Probe
    {
        double lon;
        double lat;
        int x;
        int y;
        bool lower;
    };
    for (const Probe& p :
        { Probe { -45, 37, 1, 1, true }, Probe { 45, 37, 2, 1, true }, Probe { -45, 45, 1, 1, false },
            Probe { 45, 60, 2, 1, false }, Probe { -45, 72, 1, 0, true }, Probe { 45, 83, 2, 0, false } }) {
        SCOPED_TRACE(QStringLiteral("%1, %2").arg(p.lon).arg(p.lat).toStdString());
        const QPointF pixel = viewer.worldToScreen(GisShapePoint(p.lon, p.lat), drawn);
        EXPECT_EQ(image.pixelColor(pixel.toPoint()),
            p.lower ? LocalTileServer::lowerHalfColour(2, p.x, p.y)
                    : LocalTileServer::tileColour(2, p.x, p.y));
    }
}

TEST_F(XyzDrawing, DestroyingTheViewerWithDownloadsInFlightIsSafe)
{
    server.setLatencyMs(400);
    const std::unique_ptr<GisLayerXYZ> layer = makeLayer(0, 18, 256);
    const std::unique_ptr<GisLayerXYZ> otherLayer = makeLayer(0, 18, 256);
    const GisExtent view = gridExtent(3, 2.25, 2.25, 4.75, 4.75);

    // A background render asks for the tiles, and the viewer goes while they
    // download; a second viewer drawing other tiles stays.
    auto doomed = std::make_unique<GisViewer>();
    doomed->resize(256, 256);
    doomed->setCoordinateSystem(CoordinateSystemFactory::fromEpsg(3857));
    doomed->addLayer(layer.get());
    doomed->setViewExtent(view);
    doomed->requestAsyncRender();
    draw(viewer, *otherLayer,
        viewContext(viewer, gridExtent(5, 20.25, 20.25, 22.75, 22.75), tileWidth(5) / 200));
    const long long revision = GisViewerTestAccess::externalTileRefreshRevision(viewer);
    ASSERT_TRUE(
        processEventsUntil([&] { return layer->provider()->diagnosticsSnapshot().downloadsStarted >= 1; }));
    doomed.reset();

    // The arrivals for the gone viewer are posted and do nothing; those for
    // the other one still lead to its refresh.
    ASSERT_TRUE(server.waitUntilQuiet());
    ASSERT_TRUE(XyzTileProvider::tileDownloadPool()->waitForDone(30000));
    EXPECT_TRUE(processEventsUntil(
        [&] { return GisViewerTestAccess::externalTileRefreshRevision(viewer) > revision; }));
    EXPECT_GE(layer->provider()->diagnosticsSnapshot().downloadsSucceeded, 1u);
}

namespace {

// A shown OpenGL widget needs a real GL context, which only a display server
// gives (the offscreen platform crashes on one).
::testing::AssertionResult onDisplayServer()
{
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
        << "shown-widget tests need the xcb platform (run under `xvfb-run -a`)";
}

// Renders started so far ("job.start" rows).
qsizetype jobStarts(const TemporaryLog& log)
{
    qsizetype count = 0;
    for (const QString& row : log.rows(QStringLiteral("viewer.render.step")))
        count += row.contains(QLatin1String(";step=job.start;"));
    return count;
}

} // namespace

TEST(XyzDrawingShown, AServerAnsweringOnly404sNeitherLoopsNorHidesLayersAbove)
{
    ASSERT_TRUE(onDisplayServer());
    TemporaryLog log(LoggingMode::Verbose);
    ASSERT_TRUE(log.isValid());
    LocalTileServer server;
    ASSERT_TRUE(server.isListening());
    server.setAnswer(LocalTileServer::Answer::NotFound);
    GisLayerXYZ layer(QStringLiteral("Base"), server.urlTemplate(), 0, 18, 256, QString());
    layer.open();

    const auto renders = [&log] { return jobStarts(log); };
    const QColor red(255, 0, 0);
    {
        GisViewer viewer;
        viewer.setCoordinateSystem(CoordinateSystemFactory::fromEpsg(3857));
        viewer.addLayer(&layer);
        viewer.resize(320, 200);
        viewer.setViewExtent(gridExtent(4, 6, 6, 9.2, 8));
        viewer.show();
        ASSERT_TRUE(processEventsUntil([&] { return renders() >= 1 && server.requestCount() >= 6; }));

        // Three seconds of a server that never delivers: a few renders on a
        // growing delay, not a render after every render; each asks again for
        // the few tiles of the view, and the widget paints a few frames, not
        // one after the other.
        int paints = 0;
        const QMetaObject::Connection painted
            = QObject::connect(&viewer, &GisViewer::frameRendered, [&paints] { ++paints; });
        const qsizetype rendersBefore = renders();
        const qsizetype requestsBefore = server.requestCount();
        QEventLoop wait;
        QTimer::singleShot(3000, &wait, &QEventLoop::quit);
        wait.exec();
        QObject::disconnect(painted);
        const qsizetype rendered = renders() - rendersBefore;
        const qsizetype requested = server.requestCount() - requestsBefore;
        EXPECT_LE(rendered, 6);
        EXPECT_LE(requested, (rendered + 1) * 32);
        EXPECT_LE(paints, 60);
        RecordProperty("renders", static_cast<int>(rendered));
        RecordProperty("requests", static_cast<int>(requested));
        RecordProperty("paints", paints);

        // A layer put over the basemap shows although its tiles never come.
        const GisExtent view = viewer.viewExtent();
        const GisShapePoint centre = view.center();
        viewer.addLayer(squareLayer(centre.x() - view.width() / 8, centre.y() - view.height() / 8,
            centre.x() + view.width() / 8, centre.y() + view.height() / 8, QStringLiteral("#ff0000")));
        EXPECT_TRUE(processEventsUntil([&] {
            const QImage frame = viewer.grabFramebuffer();
            return frame.pixelColor(frame.width() / 2, frame.height() / 2) == red;
        }));
        viewer.hide();
    }
    EXPECT_TRUE(XyzTileProvider::tileDownloadPool()->waitForDone(30000));
}

namespace {

// Servers that give no tiles, and the Retry-After they ask for.
struct FailingAnswer
{
    const char* name;
    LocalTileServer::Answer answer;
    qint64 retryAfterMs;
};

const FailingAnswer kFailingAnswers[] = {
    { "NotFound", LocalTileServer::Answer::NotFound, 0 },
    { "Unavailable", LocalTileServer::Answer::Unavailable, 60000 },
    { "ServiceException", LocalTileServer::Answer::ServiceException, 0 },
};

void PrintTo(const FailingAnswer& answer, std::ostream* os)
{
    *os << answer.name;
}

class FailedTilesShown : public ::testing::TestWithParam<FailingAnswer>
{
};

} // namespace

// The regression: over a still view, every failed tile ended a render and
// the render after it asked again, hundreds of requests a minute for as
// long as the map was shown. Now the viewer settles with nothing to do
// before the wait ends (a minute here, so that no slow run reaches it).
TEST_P(FailedTilesShown, AreAskedForOnceBeforeTheirWaitAgainAfterARefreshAndShownOnceHealed)
{
    ASSERT_TRUE(onDisplayServer());
    const FailingAnswer& failing = GetParam();
    TemporaryLog log(LoggingMode::Verbose);
    ASSERT_TRUE(log.isValid());
    LocalTileServer server;
    ASSERT_TRUE(server.isListening());
    server.setAnswer(failing.answer);
    GisLayerXYZ layer(QStringLiteral("Base"), server.urlTemplate(), 0, 18, 256, QString());
    layer.open();
    const XyzTileProvider& provider = *layer.provider();
    constexpr qint64 FirstWaitMs = 60000;
    XyzTileProviderTestAccess::setFirstRetryWait(provider, FirstWaitMs);

    const auto renders = [&log] { return jobStarts(log); };
    GisViewer viewer;
    // Nothing in flight, no render running, owed or timed but for the
    // minute of the failed tiles' wait.
    const auto settled = [&] {
        return provider.diagnosticsSnapshot().networkQueueDepth == 0
            && GisViewerTestAccess::renderSettled(viewer);
    };
    const auto requestsSince = [&server](qsizetype from) {
        const QList<TileAddress> all = server.requests();
        return all.mid(from);
    };
    constexpr int SettleTimeoutMs = 20000;

    viewer.setCoordinateSystem(CoordinateSystemFactory::fromEpsg(3857));
    viewer.addLayer(&layer);
    viewer.resize(320, 200);
    // Zoom 3, 200-pixel tiles: columns 3 and 4, rows 3 and 4.
    const GisExtent home = gridExtent(4, 6, 6, 9.2, 8);
    viewer.setViewExtent(home);
    viewer.show();
    ASSERT_TRUE(processEventsUntil(
        [&] { return renders() >= 1 && server.requestCount() > 0 && settled(); }, SettleTimeoutMs))
        << "renders " << renders() << ", requests " << server.requestCount();
    const qsizetype first = server.requestCount();
    EXPECT_EQ(server.duplicateRequests(), 0);

    // Renders of the still view ask for nothing.
    for (int round = 0; round < 3; ++round) {
        const qsizetype before = renders();
        viewer.requestAsyncRender();
        ASSERT_TRUE(processEventsUntil([&] { return renders() > before && settled(); }, SettleTimeoutMs));
    }
    EXPECT_EQ(server.requestCount(), first);

    // A view change before the wait asks for the new tiles only.
    const GisExtent east = gridExtent(4, 8, 6, 11.2, 8);
    viewer.setViewExtent(east);
    ASSERT_TRUE(
        processEventsUntil([&] { return server.requestCount() > first && settled(); }, SettleTimeoutMs));
    EXPECT_EQ(server.duplicateRequests(), 0);

    // A refresh asks for the view's failed tiles again at once, each once.
    const qsizetype beforeRefresh = server.requestCount();
    const QList<TileAddress> earlier = server.requests();
    viewer.refreshLayers();
    ASSERT_TRUE(processEventsUntil(
        [&] { return server.requestCount() > beforeRefresh && settled(); }, SettleTimeoutMs));
    const QList<TileAddress> refreshed = requestsSince(beforeRefresh);
    EXPECT_EQ(QSet<TileAddress>(refreshed.begin(), refreshed.end()).size(), refreshed.size());
    for (const TileAddress& tile : refreshed)
        EXPECT_TRUE(earlier.contains(tile)) << tile.z << "/" << tile.x << "/" << tile.y;

    // The server heals. Once the wait (and its Retry-After) has passed, the
    // next view change asks again and the tiles are shown.
    server.setAnswer(LocalTileServer::Answer::Tiles);
    XyzTileProviderTestAccess::advanceClock(provider, std::max(FirstWaitMs, failing.retryAfterMs));
    viewer.setViewExtent(home);
    // Zoom-4 grid point (7.6, 6.5): the upper half of zoom-3 tile 3/3.
    const GisExtent shown = viewer.viewExtent();
    const double probeX = -HalfWorld + 7.6 * tileWidth(4);
    const double probeY = HalfWorld - 6.5 * tileWidth(4);
    const QPoint probe(static_cast<int>((probeX - shown.xMin()) / shown.width() * viewer.width()),
        static_cast<int>((shown.yMax() - probeY) / shown.height() * viewer.height()));
    EXPECT_TRUE(processEventsUntil([&] {
        const QImage frame = viewer.grabFramebuffer();
        return frame.pixelColor(probe) == LocalTileServer::tileColour(3, 3, 3);
    })) << "probe "
        << probe.x() << "," << probe.y();
    viewer.hide();
    EXPECT_TRUE(XyzTileProvider::tileDownloadPool()->waitForDone(30000));
}

INSTANTIATE_TEST_SUITE_P(Servers, FailedTilesShown, ::testing::ValuesIn(kFailingAnswers),
    [](const ::testing::TestParamInfo<FailingAnswer>& info) { return std::string(info.param.name); });

namespace {

// A shown 320 x 200 map over a failing tile server whose provider waits the
// given time after a first failure (doubling after each further one): zoom
// 3, 200-pixel tiles, columns and rows 3 and 4 in view, with a ring of 12.
class ShownFailingMap
{
public:
    ShownFailingMap(LocalTileServer& server, qint64 firstWaitMs, const QString& name = QStringLiteral("Base"))
        : layer(name, server.urlTemplate(), 0, 18, 256, QString())
    {
        layer.open();
        XyzTileProviderTestAccess::setFirstRetryWait(*layer.provider(), firstWaitMs);
    }

    void show(GisViewer& viewer, bool add = true)
    {
        viewer.setCoordinateSystem(CoordinateSystemFactory::fromEpsg(3857));
        if (add)
            viewer.addLayer(&layer);
        viewer.resize(320, 200);
        viewer.setViewExtent(Home);
        viewer.show();
    }

    // The screen point of a point of the zoom-4 grid in the viewer's view.
    static QPoint screenPoint(const GisViewer& viewer, double x4, double y4)
    {
        const GisExtent shown = viewer.viewExtent();
        const double x = -HalfWorld + x4 * tileWidth(4);
        const double y = HalfWorld - y4 * tileWidth(4);
        return QPoint(static_cast<int>((x - shown.xMin()) / shown.width() * viewer.width()),
            static_cast<int>((shown.yMax() - y) / shown.height() * viewer.height()));
    }
    // Zoom-4 grid point (7.6, 6.8) is in the upper half of tile 3/3/3.
    static bool showsTile333(GisViewer& viewer)
    {
        const QImage frame = viewer.grabFramebuffer();
        return frame.pixelColor(screenPoint(viewer, 7.6, 6.8)) == LocalTileServer::tileColour(3, 3, 3);
    }

    static inline const GisExtent Home = gridExtent(4, 6, 6.5, 9.2, 8.5);
    static inline const QSet<TileAddress> VisibleTiles { { 3, 3, 3 }, { 3, 4, 3 }, { 3, 3, 4 }, { 3, 4, 4 } };
    GisLayerXYZ layer;
};

// How often the server was asked for the least asked of the tiles.
int fewestRequests(const LocalTileServer& server, const QSet<TileAddress>& tiles)
{
    const QHash<TileAddress, int> counts = server.requestCounts();
    int fewest = std::numeric_limits<int>::max();
    for (const TileAddress& tile : tiles)
        fewest = std::min(fewest, counts.value(tile));
    return fewest;
}

// Per tile, the milliseconds between one request and the next, in order.
QHash<TileAddress, QList<qint64>> requestGaps(const LocalTileServer& server)
{
    const QList<TileAddress> tiles = server.requests();
    const QList<qint64> times = server.requestTimesMs();
    QHash<TileAddress, qint64> last;
    QHash<TileAddress, QList<qint64>> gaps;
    for (qsizetype i = 0; i < tiles.size() && i < times.size(); ++i) {
        const auto previous = last.constFind(tiles[i]);
        if (previous != last.constEnd())
            gaps[tiles[i]].append(times[i] - previous.value());
        last.insert(tiles[i], times[i]);
    }
    return gaps;
}

// Failing servers that heal, and when their tiles may first be asked again.
struct HealingServer
{
    const char* name;
    LocalTileServer::Answer answer;
    QByteArray retryAfter;
    qint64 firstWaitMs;
    // The wait, or the Retry-After when that is later.
    qint64 dueMs;
};

const HealingServer kHealingServers[] = {
    { "ServerError", LocalTileServer::Answer::ServerError, {}, 400, 400 },
    { "UnavailableWithRetryAfter", LocalTileServer::Answer::Unavailable, "2", 400, 2000 },
};

void PrintTo(const HealingServer& server, std::ostream* os)
{
    *os << server.name;
}

class HealedServerShown : public ::testing::TestWithParam<HealingServer>
{
};

constexpr qint64 ShownTimeoutMs = 30000;

} // namespace

// A map left alone over a server that failed and came back shows the tiles
// by itself once their wait (or the server's Retry-After) is over, even
// when the view was moved away and back before that, and asks for none of
// them before.
TEST_P(HealedServerShown, ItsTilesComeBackOverAStillViewOnceTheirWaitEnds)
{
    ASSERT_TRUE(onDisplayServer());
    const HealingServer& healing = GetParam();
    TemporaryLog log(LoggingMode::Verbose);
    ASSERT_TRUE(log.isValid());
    LocalTileServer server;
    ASSERT_TRUE(server.isListening());
    server.setAnswer(healing.answer);
    server.setRetryAfter(healing.retryAfter);
    ShownFailingMap map(server, healing.firstWaitMs);
    const XyzTileProvider& provider = *map.layer.provider();
    {
        GisViewer viewer;
        map.show(viewer);
        // The four tiles of the view and the ring fail.
        ASSERT_TRUE(processEventsUntil(
            [&] { return provider.diagnosticsSnapshot().downloadsFailed >= 16; }, ShownTimeoutMs));
        const QList<TileAddress> failed = server.requests();

        // Away and back, which in the Retry-After case is over long before
        // the server's two seconds.
        const qsizetype rendersBefore = jobStarts(log);
        viewer.setViewExtent(gridExtent(4, 12, 6.5, 15.2, 8.5));
        ASSERT_TRUE(processEventsUntil([&] { return jobStarts(log) > rendersBefore; }, ShownTimeoutMs));
        viewer.setViewExtent(ShownFailingMap::Home);

        // The server heals; the map is left alone.
        server.setAnswer(LocalTileServer::Answer::Tiles);
        QElapsedTimer healed;
        healed.start();
        EXPECT_TRUE(
            processEventsUntil([&] { return ShownFailingMap::showsTile333(viewer); }, ShownTimeoutMs));
        RecordProperty("healToTilesMs", static_cast<int>(healed.elapsed()));

        // No failed tile was asked for before it was due.
        const QHash<TileAddress, QList<qint64>> gaps = requestGaps(server);
        for (const TileAddress& tile : failed) {
            const QList<qint64> tileGaps = gaps.value(tile);
            if (!tileGaps.isEmpty())
                EXPECT_GE(tileGaps.first(), healing.dueMs) << tile.z << "/" << tile.x << "/" << tile.y;
        }
        for (const TileAddress& tile : ShownFailingMap::VisibleTiles)
            EXPECT_FALSE(gaps.value(tile).isEmpty()) << tile.z << "/" << tile.x << "/" << tile.y;

        // Every tile of the view came: nothing waits on a timer any more.
        EXPECT_TRUE(processEventsUntil(
            [&] {
                return GisViewerTestAccess::renderSettled(viewer)
                    && GisViewerTestAccess::webTileRetries(viewer).isEmpty();
            },
            ShownTimeoutMs));
        viewer.hide();
    }
    EXPECT_TRUE(XyzTileProvider::tileDownloadPool()->waitForDone(30000));
}

INSTANTIATE_TEST_SUITE_P(Servers, HealedServerShown, ::testing::ValuesIn(kHealingServers),
    [](const ::testing::TestParamInfo<HealingServer>& info) { return std::string(info.param.name); });

// Over a still view a server that has no tiles is asked again by itself,
// each tile at most once per wait as the wait doubles, and no render runs
// between the rounds but the one that finds the round's tiles failed.
TEST(XyzDrawingShown, AServerThatKeepsFailingIsAskedAtMostOncePerTilePerWait)
{
    ASSERT_TRUE(onDisplayServer());
    TemporaryLog log(LoggingMode::Verbose);
    ASSERT_TRUE(log.isValid());
    LocalTileServer server;
    ASSERT_TRUE(server.isListening());
    server.setAnswer(LocalTileServer::Answer::NotFound);
    constexpr qint64 FirstWaitMs = 150;
    constexpr int Rounds = 5;
    ShownFailingMap map(server, FirstWaitMs);
    {
        GisViewer viewer;
        map.show(viewer);
        ASSERT_TRUE(processEventsUntil(
            [&] { return fewestRequests(server, ShownFailingMap::VisibleTiles) >= Rounds; }, ShownTimeoutMs))
            << server.requestCount() << " requests";
        const qsizetype renders = jobStarts(log);
        viewer.hide();

        // Each gap between two requests of a tile is at least the wait its
        // failures in a row had reached.
        const QHash<TileAddress, QList<qint64>> gaps = requestGaps(server);
        for (auto it = gaps.cbegin(); it != gaps.cend(); ++it) {
            qint64 wait = FirstWaitMs;
            for (const qint64 gap : it.value()) {
                EXPECT_GE(gap, wait) << it.key().z << "/" << it.key().x << "/" << it.key().y;
                wait *= 2;
            }
        }
        // The first render and its follow-up, then for each retry the render
        // that asks and at most one that finds the tiles failed.
        EXPECT_LE(renders, 2 * Rounds);
        RecordProperty("renders", static_cast<int>(renders));
        RecordProperty("requests", static_cast<int>(server.requestCount()));
    }
    EXPECT_TRUE(XyzTileProvider::tileDownloadPool()->waitForDone(30000));
}

// A layer hidden or removed while its tiles are held back stops its retry
// timer and asks for nothing, while the layer beside it goes on asking; a
// hidden layer shown again asks for its due tiles at once.
TEST(XyzDrawingShown, AHiddenOrRemovedLayerStopsItsRetryTimer)
{
    ASSERT_TRUE(onDisplayServer());
    TemporaryLog log(LoggingMode::Verbose);
    ASSERT_TRUE(log.isValid());
    for (const bool remove : { false, true }) {
        SCOPED_TRACE(remove ? "removed" : "hidden");
        LocalTileServer stopped;
        LocalTileServer going;
        ASSERT_TRUE(stopped.isListening());
        ASSERT_TRUE(going.isListening());
        stopped.setAnswer(LocalTileServer::Answer::NotFound);
        going.setAnswer(LocalTileServer::Answer::NotFound);
        // The stopped layer's timer, once armed, runs for the whole test;
        // the other one's rounds come quickly.
        ShownFailingMap below(going, 300, QStringLiteral("Going"));
        ShownFailingMap above(stopped, 60000, QStringLiteral("Stopped"));
        {
            GisViewer viewer;
            viewer.addLayer(&below.layer);
            viewer.addLayer(&above.layer);
            above.show(viewer, false);
            ASSERT_TRUE(processEventsUntil(
                [&] { return GisViewerTestAccess::webTileRetries(viewer).contains(&above.layer); },
                ShownTimeoutMs));

            const int index = viewer.mapLayerIndex(&above.layer);
            ASSERT_TRUE(remove ? viewer.removeLayer(index) : viewer.setLayerVisible(index, false));
            EXPECT_FALSE(GisViewerTestAccess::webTileRetries(viewer).contains(&above.layer));
            EXPECT_TRUE(stopped.waitUntilQuiet());
            const qsizetype stoppedRequests = stopped.requestCount();

            // Two more rounds, and their renders, for the layer that stays.
            const int asked = fewestRequests(going, ShownFailingMap::VisibleTiles);
            ASSERT_TRUE(processEventsUntil(
                [&] { return fewestRequests(going, ShownFailingMap::VisibleTiles) >= asked + 2; },
                ShownTimeoutMs));
            EXPECT_FALSE(GisViewerTestAccess::webTileRetries(viewer).contains(&above.layer));
            EXPECT_EQ(stopped.requestCount(), stoppedRequests);

            if (!remove) {
                XyzTileProviderTestAccess::advanceClock(*above.layer.provider(), 60000);
                ASSERT_TRUE(viewer.setLayerVisible(index, true));
                EXPECT_TRUE(processEventsUntil(
                    [&] { return fewestRequests(stopped, ShownFailingMap::VisibleTiles) >= 2; },
                    ShownTimeoutMs));
                EXPECT_TRUE(processEventsUntil(
                    [&] { return GisViewerTestAccess::webTileRetries(viewer).contains(&above.layer); },
                    ShownTimeoutMs));
            }
            viewer.hide();
        }
        EXPECT_TRUE(XyzTileProvider::tileDownloadPool()->waitForDone(30000));
    }
}

// A Retry-After that is garbage, negative, past or absurdly far gives a
// retry timer within bounds: the provider's own wait, or a day at most.
TEST(XyzDrawingShown, ARetryTimerKeepsWithinTheWaitOrADayWhateverTheRetryAfter)
{
    ASSERT_TRUE(onDisplayServer());
    constexpr qint64 FirstWaitMs = 60000;
    struct Row
    {
        QByteArray retryAfter;
        qint64 longestMs;
    };
    const Row rows[] = {
        { "soon", FirstWaitMs },
        { "-5", FirstWaitMs },
        { "Sun, 01 Mar 2026 11:00:00 GMT", FirstWaitMs },
        { "99999999999999999999999", XyzTileProvider::LongestRetryAfterMs },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.retryAfter.constData());
        LocalTileServer server;
        ASSERT_TRUE(server.isListening());
        server.setAnswer(LocalTileServer::Answer::Unavailable);
        server.setRetryAfter(row.retryAfter);
        ShownFailingMap map(server, FirstWaitMs);
        {
            GisViewer viewer;
            map.show(viewer);
            ASSERT_TRUE(processEventsUntil(
                [&] { return GisViewerTestAccess::webTileRetries(viewer).contains(&map.layer); },
                ShownTimeoutMs));
            const int left = GisViewerTestAccess::webTileRetries(viewer).value(&map.layer);
            EXPECT_LE(left, row.longestMs + 1);
            // Only the time the test took to get here has passed.
            EXPECT_GT(left, row.longestMs - ShownTimeoutMs);
            viewer.hide();
        }
        EXPECT_TRUE(XyzTileProvider::tileDownloadPool()->waitForDone(30000));
    }
}
