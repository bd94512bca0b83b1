/*
 * Exercises the viewer's tile cache from three sides: how it stores and evicts, how its keys and
 * layer signatures are built, and when it is emptied, along with the screen geometry cache. The
 * earlier cases call the cache directly and read its inner state through the test access class;
 * the last one drives full asynchronous renders and judges them by log rows and the committed
 * image. A key takes in the layer signature through the render context, so a changed layer leads
 * to a new key and a miss. What the key leaves out, such as the background colour, has to clear
 * the tiles instead.
 */
#include "viewer/GisViewer.h"

#include "GisViewerTestAccess.h"
#include "GisViewerTestSupport.h"

#include "core/coordinate_systems/CoordinateSystem.h"
#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapePolygon.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using Quillmere::Core::CoordinateSystems::CoordinateSystem;
using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Layers::LabelPlacementMode;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::Rendering::RenderTile;
using Quillmere::Core::Common::LoggingMode;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Tests::Viewer::processEventsUntil;
using Quillmere::Tests::Viewer::TemporaryLog;
using Access = GisViewerTestAccess;

// The cache counts pixels, not bytes: one-bit images keep big tiles cheap.
RenderTile tileOf(int width, int height, int generation = 1)
{
    RenderTile tile;
    // The rect starts at 0,0 for all tiles made here, so entries in these tests differ by key and
    // size, not by position.
    tile.rect = QRect(0, 0, width, height);
    // At one bit per pixel a 2048 by 2048 image takes 512 KiB and a 512 by 512 one 32 KiB, so 192
    // of the latter need about 6 MiB. The pixels are left unset, so tests may compare sizes but
    // not image contents.
    tile.image = QImage(width, height, QImage::Format_Mono);
    tile.generation = generation;
    return tile;
}

QString keyOf(int i)
{
    return QStringLiteral("tile-%1").arg(i);
}

TEST(GisViewerRenderCachesTest, SizeAndCountLimitsEvictTheLeastRecentlyUsed)
{
    GisViewer viewer;

    // The limit for a single tile is 2048 * 2048 = 4194304 pixels, inclusive: the square just
    // fits, while one more column gives 4196352 and the store is ignored.
    viewer.storeCachedRenderTile(QStringLiteral("square"), tileOf(2048, 2048));
    viewer.storeCachedRenderTile(QStringLiteral("wide"), tileOf(2049, 2048));
    // An empty key and a tile without an image are ignored too, so neither adds an entry nor
    // changes the pixel total checked below.
    viewer.storeCachedRenderTile(QString(), tileOf(8, 8));
    viewer.storeCachedRenderTile(QStringLiteral("null"), RenderTile());
    EXPECT_EQ(Access::renderTileCacheKeys(viewer), QStringList { QStringLiteral("square") });
    EXPECT_EQ(Access::renderTileCachePixels(viewer), 2048LL * 2048);
    // Starts the next part from nothing: a leftover square would use up one of the 192 places and
    // shift the use stamps.
    viewer.clearRenderTileCache();

    // 512-pixel tiles: the count binds first. The entry just found survives
    // the 193rd store; the next oldest goes.
    for (int i = 0; i < 192; ++i)
        viewer.storeCachedRenderTile(keyOf(i), tileOf(512, 512));
    // Stamps count up from 1 after a clear, so the first of the 192 stores has the lowest one and
    // would be evicted next if the lookups below did not renew it.
    EXPECT_EQ(Access::renderTileCacheLastUse(viewer, keyOf(0)), 1);
    RenderTile found;
    // A hit takes the caller's generation and preview flag, whatever the
    // stored tile had.
    for (const bool preview : { true, false }) {
        ASSERT_TRUE(viewer.tryGetCachedRenderTile(keyOf(0), 77, preview, found));
        EXPECT_EQ(found.generation, 77);
        EXPECT_EQ(found.preview, preview);
        EXPECT_EQ(found.rect, QRect(0, 0, 512, 512));
    }
    // Keys are matched by case, so TILE-1 misses. The failed lookup must not renew tile-1 either,
    // since it has to be the oldest entry at the next store.
    EXPECT_FALSE(viewer.tryGetCachedRenderTile(keyOf(1).toUpper(), 77, false, found));
    // The 193rd entry pushes out one other. The total stays at 192 * 262144 = 50331648 pixels,
    // less than the whole-view tiles below are allowed to hold, so it is the count that forces
    // this eviction.
    viewer.storeCachedRenderTile(keyOf(192), tileOf(512, 512));
    QStringList keys = Access::renderTileCacheKeys(viewer);
    EXPECT_EQ(keys.size(), 192);
    EXPECT_TRUE(keys.contains(keyOf(0)));
    EXPECT_FALSE(keys.contains(keyOf(1)));
    EXPECT_EQ(Access::renderTileCachePixels(viewer), 192LL * 512 * 512);

    // Whole-view tiles: the pixel total binds first at the 33rd store.
    viewer.clearRenderTileCache();
    // One such tile has 2073600 pixels. 32 of them make 66355200 and are kept; a 33rd would make
    // 68428800, so the oldest goes although 33 entries are far below the count limit of 192.
    for (int i = 0; i < 33; ++i)
        viewer.storeCachedRenderTile(keyOf(i), tileOf(1920, 1080));
    keys = Access::renderTileCacheKeys(viewer);
    EXPECT_EQ(keys.size(), 32);
    EXPECT_FALSE(keys.contains(keyOf(0)));
    EXPECT_EQ(Access::renderTileCachePixels(viewer), 32LL * 1920 * 1080);
}

TEST(GisViewerRenderCachesTest, ReStoreReplacesInPlaceAndClearRestartsStamps)
{
    GisViewer viewer;
    viewer.storeCachedRenderTile(QStringLiteral("a"), tileOf(100, 100));
    viewer.storeCachedRenderTile(QStringLiteral("b"), tileOf(100, 100));
    // Storing under a known key replaces the tile, so its old pixels must leave the total before
    // the new ones are added: 10000 + 2000 = 12000, where a missed subtraction would give 22000.
    viewer.storeCachedRenderTile(QStringLiteral("a"), tileOf(50, 40, 9));

    EXPECT_EQ(Access::renderTileCacheKeys(viewer), (QStringList { QStringLiteral("a"), QStringLiteral("b") }));
    EXPECT_EQ(Access::renderTileCachePixels(viewer), 100 * 100 + 50 * 40);
    // The three stores took stamps 1, 2 and 3, so replacing a tile also counts as a use and makes
    // it the most recent entry.
    EXPECT_EQ(Access::renderTileCacheLastUse(viewer, QStringLiteral("a")), 3);
    RenderTile found;
    ASSERT_TRUE(viewer.tryGetCachedRenderTile(QStringLiteral("a"), 4, false, found));
    EXPECT_EQ(found.image.size(), QSize(50, 40));
    // The tile was stored with generation 9; the lookup passes 4 and that is what comes back.
    EXPECT_EQ(found.generation, 4);

    viewer.clearRenderTileCache();
    EXPECT_TRUE(Access::renderTileCacheKeys(viewer).isEmpty());
    viewer.storeCachedRenderTile(QStringLiteral("c"), tileOf(10, 10));
    // Without a restart of the counter by the clear, this stamp would continue from the earlier
    // stores and lookups.
    EXPECT_EQ(Access::renderTileCacheLastUse(viewer, QStringLiteral("c")), 1);
}

TEST(GisViewerRenderCachesTest, KeyTextNamesEveryInputOfTheTile)
{
    GisViewer viewer;
    GisViewer::RenderContext ctx;
    ctx.size = QSize(1000, 700);
    // The numbers are picked for their text form: -0.1 needs 17 significant digits to read back as
    // the same double, 2.5 must stay short, and 1e20 must switch to an exponent. With fewer
    // digits, two slightly different extents could share a key and so a tile.
    ctx.extent = GisExtent(-0.1, 2.5, 1000.25, 1e20);
    ctx.scale = 1.0 / 3.0;
    ctx.backendPreference = GisViewer::RenderBackendPreference::QtPainter;
    ctx.useHardware = false;
    ctx.layerCacheSignature = QStringLiteral("layer:0:x");

    // The whole key is compared, so a change in field order, separators or number format fails
    // here. The context has no coordinate system yet, which gives crs=none, and dpr=1 comes from
    // the context's default. The backend text is taken from the viewer's own function, so
    // rewording it does not break the test.
    EXPECT_EQ(viewer.renderTileCacheKey(ctx, QRect(0, 0, 512, 512)),
        QStringLiteral("rect=0,0,512,512;size=1000,700;extent=-0.10000000000000001,2.5,1000.25,1e+20;"
                       "scale=0.33333333333333331;dpr=1;backend=%1;hardware=0;crs=none;layers=layer:0:x")
            .arg(GisViewer::renderBackendPreferenceText(ctx.backendPreference)));

    // With a coordinate system set, the key carries its code and its name, joined by a colon.
    ctx.crs = std::make_shared<CoordinateSystem>(
        3857, QStringLiteral("WGS 84 / Pseudo-Mercator"), false, QString(), 1.0);
    ctx.useHardware = true;
    // A tile at the right edge is narrower: 1000 - 512 = 488 pixels. The rect holds x, y, width
    // and height, so the last two numbers are not a corner.
    const QString key = viewer.renderTileCacheKey(ctx, QRect(512, 0, 488, 512));
    EXPECT_TRUE(key.startsWith(QStringLiteral("rect=512,0,488,512;size=1000,700;"))) << key.toStdString();
    EXPECT_TRUE(key.contains(QStringLiteral(";hardware=1;crs=3857:WGS 84 / Pseudo-Mercator;layers=layer:0:x")))
        << key.toStdString();
}

TEST(GisViewerRenderCachesTest, SignatureAndKeysChangeWithEveryLayerInput)
{
    // Lent to the viewer, so they outlive it.
    GisLayerVector top(QStringLiteral("/data/top.shp"));
    top.setName(QStringLiteral("Top"));
    top.addPoint(GisShapePoint(1, 1));
    top.open();
    GisLayerVector bottom { QString() };
    bottom.addPoint(GisShapePoint(2, 2));
    bottom.open();
    GisShapePoint shape(5, 6);

    GisViewer viewer;
    viewer.resize(400, 300);
    // With no layers or shapes the signature is empty, with no stray separator.
    EXPECT_TRUE(viewer.renderLayerCacheSignature().isEmpty());
    viewer.addLayer(&bottom);
    viewer.addLayer(&top);
    QString signature = viewer.renderLayerCacheSignature();
    // Two layers give two items joined by one bar. The twin check below splits on that bar, so it
    // relies on the names and paths used here not containing one.
    EXPECT_EQ(signature.count(QLatin1Char('|')), 1) << signature.toStdString();
    EXPECT_TRUE(signature.startsWith(QStringLiteral("layer:0:"))) << signature.toStdString();

    using Change = std::function<void(GisLayerVector&)>;
    // Each entry changes one input, and the edits pile up on the same layer without being undone.
    // Many are relative, such as adding 1 or flipping a flag, so they differ from the current
    // value whatever the default is. The first entry hides the layer, so the later ones also show
    // that a hidden layer's settings still count. A new layer or style property that affects
    // drawing needs an entry here.
    const std::vector<std::pair<const char*, Change>> changes {
        { "visible", [](GisLayerVector& l) { l.setVisible(false); } },
        { "minVisibleScale", [](GisLayerVector& l) { l.setMinVisibleScale(1e9); } },
        { "maxVisibleScale", [](GisLayerVector& l) { l.setMaxVisibleScale(1e-9); } },
        { "name", [](GisLayerVector& l) { l.setName(QStringLiteral("Renamed")); } },
        { "contentRevision", [](GisLayerVector& l) { l.markContentDirty(); } },
        { "fillColor", [](GisLayerVector& l) { l.style().setFillColor(QStringLiteral("#010203")); } },
        { "fillOpacity", [](GisLayerVector& l) { l.style().setFillOpacity(l.style().fillOpacity() - 1); } },
        { "lineColor", [](GisLayerVector& l) { l.style().setLineColor(QStringLiteral("#010203")); } },
        { "lineWidth", [](GisLayerVector& l) { l.style().setLineWidth(l.style().lineWidth() + 0.5f); } },
        { "pointColor", [](GisLayerVector& l) { l.style().setPointColor(QStringLiteral("#010203")); } },
        { "pointSize", [](GisLayerVector& l) { l.style().setPointSize(l.style().pointSize() + 0.5f); } },
        { "selectedLineColor",
            [](GisLayerVector& l) { l.style().setSelectedLineColor(QStringLiteral("#010203")); } },
        { "selectedLineWidth",
            [](GisLayerVector& l) { l.style().setSelectedLineWidth(l.style().selectedLineWidth() + 1); } },
        { "showLabels", [](GisLayerVector& l) { l.style().setShowLabels(!l.style().showLabels()); } },
        { "labelField", [](GisLayerVector& l) { l.style().setLabelField(QStringLiteral("NAME")); } },
        { "labelColor", [](GisLayerVector& l) { l.style().setLabelColor(QStringLiteral("#010203")); } },
        { "labelFontSize", [](GisLayerVector& l) { l.style().setLabelFontSize(l.style().labelFontSize() + 1); } },
        { "labelHaloEnabled",
            [](GisLayerVector& l) { l.style().setLabelHaloEnabled(!l.style().labelHaloEnabled()); } },
        { "labelHaloColor", [](GisLayerVector& l) { l.style().setLabelHaloColor(QStringLiteral("#010203")); } },
        { "labelHaloWidth",
            [](GisLayerVector& l) { l.style().setLabelHaloWidth(l.style().labelHaloWidth() + 1); } },
        { "labelFontFamily", [](GisLayerVector& l) { l.style().setLabelFontFamily(QStringLiteral("Serif X")); } },
        { "labelBold", [](GisLayerVector& l) { l.style().setLabelBold(!l.style().labelBold()); } },
        { "labelItalic", [](GisLayerVector& l) { l.style().setLabelItalic(!l.style().labelItalic()); } },
        { "labelMinVisibleScale", [](GisLayerVector& l) { l.style().setLabelMinVisibleScale(123.5); } },
        { "labelMaxVisibleScale", [](GisLayerVector& l) { l.style().setLabelMaxVisibleScale(456.5); } },
        { "labelAllowOverlap",
            [](GisLayerVector& l) { l.style().setLabelAllowOverlap(!l.style().labelAllowOverlap()); } },
        { "labelPriority", [](GisLayerVector& l) { l.style().setLabelPriority(l.style().labelPriority() + 1); } },
        { "labelPriorityField",
            [](GisLayerVector& l) { l.style().setLabelPriorityField(QStringLiteral("RANK")); } },
        { "labelPlacementMode",
            [](GisLayerVector& l) {
                // Picks a mode other than the current one, so the edit is a real change whichever
                // mode is the default.
                l.style().setLabelPlacementMode(l.style().labelPlacementMode() == LabelPlacementMode::Curved
                        ? LabelPlacementMode::Horizontal
                        : LabelPlacementMode::Curved);
            } },
        { "labelOffsetX", [](GisLayerVector& l) { l.style().setLabelOffsetX(l.style().labelOffsetX() + 1); } },
        { "labelOffsetY", [](GisLayerVector& l) { l.style().setLabelOffsetY(l.style().labelOffsetY() + 1); } },
        { "labelRotationDegrees",
            [](GisLayerVector& l) { l.style().setLabelRotationDegrees(l.style().labelRotationDegrees() + 1); } },
        { "labelRepeatDistance",
            [](GisLayerVector& l) { l.style().setLabelRepeatDistance(l.style().labelRepeatDistance() + 7.5); } },
    };
    const QRect rect(0, 0, 400, 300);
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        // The context is built anew before and after the edit because it carries a copy of the
        // layer signature; reusing one would give the same key twice. The argument and the rect
        // stay the same, so a difference can come only from the layer.
        const QString keyBefore = viewer.renderTileCacheKey(viewer.createRenderContext(1), rect);
        const QString before = viewer.renderLayerCacheSignature();
        change(top);
        EXPECT_NE(viewer.renderLayerCacheSignature(), before);
        EXPECT_NE(viewer.renderTileCacheKey(viewer.createRenderContext(1), rect), keyBefore);
    }

    // A different layer object with the same name, path and style: only the
    // address in its item differs.
    const auto withoutAddress = [](QString text) {
        // Drops the digits after the layer index, so layer:1:12345 followed by other text keeps
        // layer:1: and that text. The pattern is anchored at the start, which is why it is applied
        // to one split item and not to the joined signature.
        return text.replace(QRegularExpression(QStringLiteral("^(layer:\\d+:)\\d+")), QStringLiteral("\\1"));
    };
    const QStringList before = viewer.renderLayerCacheSignature().split(QLatin1Char('|'));
    // The layer added last sits at index 0, so index 1 is bottom. It was only lent, so it lives on
    // after removal: its style can still be copied, and the twin cannot be given its address,
    // which the inequality below depends on.
    ASSERT_TRUE(viewer.removeLayer(1));
    // Built by the same steps as bottom, one point and then open, so that the content revision,
    // which is part of the signature, comes out equal too.
    auto twin = std::make_unique<GisLayerVector>(QString());
    twin->addPoint(GisShapePoint(2, 2));
    twin->open();
    twin->style() = bottom.style();
    viewer.addLayer(std::move(twin));
    // The new layer arrives at index 0. The index is part of each item, so the twin must move to
    // place 1 before its text can match the removed layer's.
    ASSERT_TRUE(viewer.moveLayer(0, 1));
    const QStringList after = viewer.renderLayerCacheSignature().split(QLatin1Char('|'));
    ASSERT_EQ(after.size(), 2);
    EXPECT_NE(after.at(1), before.at(1));
    EXPECT_EQ(withoutAddress(after.at(1)), withoutAddress(before.at(1)));
    signature = viewer.renderLayerCacheSignature();

    // Overlay shapes follow the layers.
    signature = viewer.renderLayerCacheSignature();
    viewer.addShape(&shape, GisLayerStyle());
    const QString withShape = viewer.renderLayerCacheSignature();
    // The layer part must stay unchanged in front, with the shape appended as an item of its own,
    // numbered from 0 again.
    EXPECT_TRUE(withShape.startsWith(signature + QStringLiteral("|shape:0:"))) << withShape.toStdString();
}

TEST(GisViewerRenderCachesTest, InvalidationAndBackgroundColourClearTheCaches)
{
    GisViewer viewer;
    // The state of a fresh viewer serves as the reference for an emptied one: the first two
    // figures must return to zero, while the third must still read 1200000 after a clear.
    const auto emptyScreenCache = std::array<qsizetype, 3> { 0, 0, 1200000 };
    EXPECT_EQ(Access::screenGeometryCacheStatistics(viewer), emptyScreenCache);

    viewer.storeCachedRenderTile(QStringLiteral("a"), tileOf(10, 10));
    Access::putScreenGeometry(viewer, QStringLiteral("g"));
    // The first flag clears tiles, the second the screen geometry. Here only the geometry goes and
    // the stored tile has to survive.
    viewer.invalidateRenderCache(false, true);
    EXPECT_EQ(Access::renderTileCacheKeys(viewer).size(), 1);
    EXPECT_EQ(Access::screenGeometryCacheStatistics(viewer), emptyScreenCache);

    viewer.invalidateRenderCache(true, false);
    EXPECT_TRUE(Access::renderTileCacheKeys(viewer).isEmpty());
    EXPECT_EQ(Access::renderTileCachePixels(viewer), 0);
    viewer.clearScreenGeometryCache();
    // The second call meets a cache that is already empty and must leave the figures as they are.
    viewer.clearScreenGeometryCache();
    EXPECT_EQ(Access::screenGeometryCacheStatistics(viewer), emptyScreenCache);

    // The tiles were cleared above, so a new one is needed, or the emptiness check would pass
    // without the colour change doing anything. The key has no field for the background colour, so
    // a kept tile would later be found and shown with the old one.
    viewer.storeCachedRenderTile(QStringLiteral("b"), tileOf(10, 10));
    viewer.setMapBackgroundColor(QColor(10, 20, 30));
    EXPECT_TRUE(Access::renderTileCacheKeys(viewer).isEmpty());

    // A theme restyles what the key does not name (the canvas, renderers).
    for (const bool applyToLayers : { false, true }) {
        // Stored afresh in each pass, since the pass before emptied the cache. The two passes also
        // use different themes, so the second is not a repeat of the first.
        viewer.storeCachedRenderTile(QStringLiteral("c"), tileOf(10, 10));
        viewer.setMapStyle(applyToLayers ? Quillmere::Core::Symbology::GisSymbolTheme::ClassicGIS
                                         : Quillmere::Core::Symbology::GisSymbolTheme::Dark,
            applyToLayers);
        EXPECT_TRUE(Access::renderTileCacheKeys(viewer).isEmpty()) << applyToLayers;
    }
}

// A second render of an unchanged view takes every tile from the cache and
// commits the same frame; a change of the view's inputs draws again.
TEST(GisViewerRenderCachesTest, AnUnchangedViewIsTakenFromTheCache)
{
    TemporaryLog log(LoggingMode::Verbose);
    ASSERT_TRUE(log.isValid());
    auto layer = std::make_unique<GisLayerVector>(QString());
    layer->open();
    GisShapePolygon polygon;
    // The ring is closed by repeating its first point. It covers 800 by 600 units inside a view of
    // 1024 by 768, so it reaches into all four tiles and still leaves a margin of background.
    polygon.parts().append({ GisShapePoint(100, 100), GisShapePoint(900, 100), GisShapePoint(900, 700),
        GisShapePoint(100, 700), GisShapePoint(100, 100) });
    layer->addPolygon(polygon);
    layer->style().setFillColor(QStringLiteral("#ff0000"));
    layer->style().setFillOpacity(255);

    GisViewer viewer;
    viewer.resize(1024, 768);
    viewer.addLayer(std::move(layer));
    viewer.setViewExtent(GisExtent(0, 0, 1024, 768));
    // Runs one render to its end and returns its generation, which rows() uses to pick out that
    // render's log lines. The number is read after the invalidation and before the request.
    // Passing false keeps the stored tiles, so the next render can find them.
    const auto render = [&viewer](bool clearTiles) {
        viewer.invalidateRenderCache(clearTiles, false);
        const int generation = Access::renderGeneration(viewer);
        viewer.requestAsyncRender();
        // Being idle is not enough, as the committed frame could still belong to an earlier
        // generation, so the generations must match too. A timeout is reported with EXPECT because
        // the ASSERT macros return without a value and cannot be used in a lambda that returns an
        // int.
        EXPECT_TRUE(processEventsUntil([&] {
            return !Access::renderInProgress(viewer) && !Access::renderDebounceTimer(viewer).isActive()
                && Access::committedSnapshot(viewer).generation == Access::renderGeneration(viewer);
        }));
        return generation;
    };
    const auto rows = [&log](const QString& step, int generation) {
        // The semicolon after each value makes the match exact: generation=1 does not also pick up
        // generation=12, nor a step name that merely begins the same way.
        const QString tag = QStringLiteral("\tgeneration=%1;step=%2;").arg(generation).arg(step);
        return log.rows(QStringLiteral("viewer.render.step")).filter(tag).size();
    };

    // Clears the tiles first, so anything drawn while the view was being set up cannot show up as
    // a hit.
    const int drawn = render(true);
    // Keeps its own QImage, so these pixels remain for comparison after later renders commit new
    // frames.
    const QImage first = Access::committedSnapshot(viewer).image;
    const QStringList keys = Access::renderTileCacheKeys(viewer);
    // Four keys fit a grid of 512-pixel tiles: 1024 / 512 gives 2 columns, and 768 / 512 = 1.5
    // rounds up to 2 rows.
    EXPECT_EQ(keys.size(), 4);
    EXPECT_EQ(rows(QStringLiteral("tile.cache.hit"), drawn), 0);

    const int cached = render(false);
    EXPECT_EQ(rows(QStringLiteral("tile.cache.hit"), cached), 4);
    // Hits alone would not prove that drawing was skipped, so the backend must not have started on
    // a tile in this generation either.
    EXPECT_EQ(rows(QStringLiteral("tile.backend.begin"), cached), 0);
    EXPECT_TRUE(Access::committedSnapshot(viewer).image == first);
    // The same keys as before show that the second render asked for the same four tiles and added
    // none.
    EXPECT_EQ(Access::renderTileCacheKeys(viewer), keys);

    // Visibility is part of the layer signature, so the tile keys change. Even if the four old
    // tiles are still stored, they no longer match, and no clearing is needed to get a fresh
    // drawing.
    ASSERT_TRUE(viewer.setLayerVisible(0, false));
    const int hidden = render(false);
    EXPECT_EQ(rows(QStringLiteral("tile.cache.hit"), hidden), 0);
    // The fill is opaque red, so hiding the layer has to change the pixels; an equal image would
    // mean that stale tiles were used.
    EXPECT_FALSE(Access::committedSnapshot(viewer).image == first);
}

} // namespace
