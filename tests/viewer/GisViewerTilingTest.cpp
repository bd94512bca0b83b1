/*
 * Checks how the viewer cuts a frame into 512-pixel tiles, how far past its edges a tile looks for
 * features, and how long the measurements behind that margin stay cached. The first tests call the
 * tiling methods on hand-built contexts and compare exact rectangles and extents. The later ones
 * put classified renderers on layers, in some cases drawing real GeoPackage files, and read the
 * counters of the reach and looks caches. Those counters are static and shared by the whole
 * process, so tests compare a value taken before with one taken after, or first empty the caches.
 * Tests that draw must let the frame settle after each change before they read pixels or counts.
 */
#include "GisViewerTestAccess.h"
#include "GisViewerTestSupport.h"
#include "core/coordinate_systems/CoordinateSystemFactory.h"
#include "core/layers/GisLayerRaster.h"
#include "core/layers/GisLayerVector.h"
#include "core/symbology/GisCategorizedSymbolRenderer.h"
#include "core/symbology/GisGraduatedSymbolRenderer.h"
#include "core/symbology/GisRuleBasedSymbolRenderer.h"
#include "viewer/GisViewer.h"
#include "viewer/rendering/RendererReachCache.h"
#include "viewer/rendering/StyleLooksCache.h"

#include <QImage>
#include <QTemporaryDir>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <functional>
#include <memory>
#include <vector>

using Quillmere::Core::CoordinateSystems::CoordinateSystemFactory;
using Quillmere::Core::Layers::GisLayerRaster;
using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Symbology::GisCategorizedSymbolClass;
using Quillmere::Core::Symbology::GisCategorizedSymbolRenderer;
using Quillmere::Core::Symbology::GisGraduatedSymbolRange;
using Quillmere::Core::Symbology::GisGraduatedSymbolRenderer;
using Quillmere::Core::Symbology::GisRuleBasedSymbolRenderer;
using Quillmere::Core::Symbology::GisSymbolRenderer;
using Quillmere::Core::Symbology::GisSymbolRule;
using Quillmere::Core::Symbology::GisSymbolRuleOperator;
using Quillmere::Tests::Viewer::processEventsUntil;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::LayerEntry;
using Quillmere::Viewer::Rendering::RenderContext;
using Quillmere::Viewer::Rendering::RendererReachCache;
using Quillmere::Viewer::Rendering::StyleLooksCache;

namespace {

// Stands in for a raster without a file behind it: opening and closing do nothing and the image
// stays null. That is enough here, because the tiling tests need a layer's type and visibility,
// not its pixels.
class StubRaster : public GisLayerRaster
{
public:
    void open() override { }
    void close() override { }
    const QImage& image() const override { return m_image; }

private:
    QImage m_image;
};

// One map unit is one pixel and the world origin is the bottom left corner, so expected extents
// can be worked out straight from pixel numbers. Paddings and layers keep their defaults until a
// test sets them.
RenderContext sizedContext(int width, int height)
{
    RenderContext context;
    context.extent = GisExtent(0, 0, width, height);
    context.queryExtent = context.extent;
    context.size = QSize(width, height);
    context.scale = 1.0;
    return context;
}

// ---- Classified renderers: their entries widen the tile margin ----

enum class Classified
{
    Categorized,
    Graduated,
    RuleBased,
};

// The part that the three kinds of renderer have in common, so one list of entries can be turned
// into classes, ranges or rules.
struct Entry
{
    GisLayerStyle style;
    // On by default, so that a bare { style } makes an entry that counts towards the margin.
    bool enabled = true;
};

// Entries of the renderers below hold for features whose integer field
// "kind" is the entry's index plus one.
QList<GisCategorizedSymbolClass> categoriesOf(const QList<Entry>& entries)
{
    QList<GisCategorizedSymbolClass> result;
    for (int i = 0; i < entries.size(); ++i)
        result.append({ i + 1, entries[i].style, QString(), entries[i].enabled });
    return result;
}

QList<GisGraduatedSymbolRange> rangesOf(const QList<Entry>& entries)
{
    // Neighbouring ranges meet at a shared bound: entry 0 runs from 1.0 to 2.0 and entry 1 from
    // 2.0 to 3.0. The two flags after the bounds differ, so that a whole number on a bound belongs
    // to one entry.
    QList<GisGraduatedSymbolRange> result;
    for (int i = 0; i < entries.size(); ++i)
        result.append({ i + 1.0, i + 2.0, true, false, entries[i].style, QString(), entries[i].enabled });
    return result;
}

QList<GisSymbolRule> rulesOf(const QList<Entry>& entries)
{
    QList<GisSymbolRule> result;
    for (int i = 0; i < entries.size(); ++i)
        result.append({ QStringLiteral("kind"), GisSymbolRuleOperator::Equals, i + 1, entries[i].style,
            QString(), entries[i].enabled });
    return result;
}

// Gives the renderer (of that kind) these entries through its own setter.
void setEntries(GisSymbolRenderer& renderer, Classified kind, const QList<Entry>& entries)
{
    // The casts are unchecked, so the kind must match the renderer's real type; a mismatch is
    // undefined behaviour. The renderer object stays the same and only its entries change, which
    // is what lets tests tell a change through the setter from a replacement.
    switch (kind) {
    case Classified::Categorized:
        static_cast<GisCategorizedSymbolRenderer&>(renderer).setClasses(categoriesOf(entries));
        return;
    case Classified::Graduated:
        static_cast<GisGraduatedSymbolRenderer&>(renderer).setRanges(rangesOf(entries));
        return;
    case Classified::RuleBased:
        static_cast<GisRuleBasedSymbolRenderer&>(renderer).setRules(rulesOf(entries));
        return;
    }
}

// The look for features that match no entry. No entry fill in these tests is this grey, so a pixel
// check that finds an entry's colour also shows that the entry was matched.
GisLayerStyle greyStyle()
{
    GisLayerStyle style;
    style.setFillColor(QStringLiteral("#808080"));
    style.setFillOpacity(255);
    return style;
}

std::unique_ptr<GisSymbolRenderer> classifiedRenderer(Classified kind, const QList<Entry>& entries)
{
    // The switch makes an empty renderer of the right type with its default style; the entries
    // then go in through setEntries, the same path the tests use later to change them.
    std::unique_ptr<GisSymbolRenderer> renderer;
    switch (kind) {
    case Classified::Categorized: {
        auto categorized = std::make_unique<GisCategorizedSymbolRenderer>(QStringLiteral("kind"));
        categorized->setDefaultStyle(greyStyle());
        renderer = std::move(categorized);
        break;
    }
    case Classified::Graduated: {
        auto graduated = std::make_unique<GisGraduatedSymbolRenderer>(QStringLiteral("kind"));
        graduated->setDefaultStyle(greyStyle());
        renderer = std::move(graduated);
        break;
    }
    case Classified::RuleBased: {
        auto ruleBased = std::make_unique<GisRuleBasedSymbolRenderer>();
        ruleBased->setDefaultStyle(greyStyle());
        renderer = std::move(ruleBased);
        break;
    }
    }
    setEntries(*renderer, kind, entries);
    return renderer;
}

// A line this wide, on the default 8 px point: a reach of width + 5 px.
GisLayerStyle lineStyle(float width)
{
    GisLayerStyle style;
    style.setLineWidth(width);
    return style;
}

// The margin a tile of a 1000 x 700 view at one pixel a unit gets with
// that one layer.
double tileMarginWith(const GisViewer& viewer, GisLayerVector& layer)
{
    // The tile starts at pixel column 0, which is world x = 0 at this scale, so its query extent
    // begins at minus the margin: an xMin of -35 gives 35. The context is new on each call, so a
    // measurement that is reused must have been kept outside it.
    RenderContext context = sizedContext(1000, 700);
    context.layers = { { &layer, nullptr } };
    return -viewer.tileWorldExtent(context, QRect(0, 0, 512, 512)).xMin();
}

// Serves events until no job runs or is owed and the frame is of the
// current view.
bool settleFrame(GisViewer& viewer)
{
    // Both conditions are needed: while the debounce timer runs, another render is still to come
    // even if the present frame counts as current. The result is false when the wait times out, so
    // callers assert on it.
    return processEventsUntil([&viewer] {
        return GisViewerTestAccess::frameIsCurrent(viewer)
            && !GisViewerTestAccess::renderDebounceTimer(viewer).isActive();
    });
}

} // namespace

// The expected lists are compared in order as well as in content: left to right within a row, then
// the next row down.
TEST(GisViewerTiling, TilesFollowTheGridRowByRowUnlessARasterIsVisible)
{
    GisViewer viewer;
    GisLayerVector vector { QString() };
    StubRaster raster;
    StubRaster hiddenRaster;
    // Must not count as a raster for the tiling: the 1100 x 300 case holds it and still expects
    // several tiles.
    hiddenRaster.setVisible(false);

    struct Case
    {
        QSize size;
        QList<LayerEntry> layers;
        QList<QRect> tiles;
    };
    // Tiles at the right and bottom are cut to what is left. A width of 1000 gives 512 + 488 and a
    // height of 700 gives 512 + 188, so four tiles; 1100 gives 512 + 512 + 76 in a single row. A
    // view with a zero or negative side gives no tiles, even with a visible raster, and an empty
    // layer list is tiled like a vector one.
    const QList<Case> cases {
        { QSize(1000, 700), { { &vector, nullptr } },
            { QRect(0, 0, 512, 512), QRect(512, 0, 488, 512), QRect(0, 512, 512, 188),
                QRect(512, 512, 488, 188) } },
        { QSize(1100, 300), { { &vector, nullptr }, { &hiddenRaster, nullptr } },
            { QRect(0, 0, 512, 300), QRect(512, 0, 512, 300), QRect(1024, 0, 76, 300) } },
        { QSize(300, 200), { { &vector, nullptr } }, { QRect(0, 0, 300, 200) } },
        { QSize(1000, 700), {},
            { QRect(0, 0, 512, 512), QRect(512, 0, 488, 512), QRect(0, 512, 512, 188),
                QRect(512, 512, 488, 188) } },
        // A visible raster anywhere in the list: one tile, whatever the size.
        { QSize(1000, 700), { { &vector, nullptr }, { &raster, nullptr } }, { QRect(0, 0, 1000, 700) } },
        { QSize(0, 700), { { &vector, nullptr } }, {} },
        { QSize(1000, -1), { { &raster, nullptr } }, {} },
    };
    for (const Case& c : cases) {
        RenderContext context = sizedContext(c.size.width(), c.size.height());
        context.layers = c.layers;
        EXPECT_EQ(viewer.createRenderTiles(context), c.tiles)
            << c.size.width() << "x" << c.size.height() << " with " << c.layers.size() << " layers";
    }
    // The tile size does not shrink with the view: a 10 x 10 view still reports 512, and the
    // cutting is left to createRenderTiles.
    EXPECT_EQ(GisViewer::renderTileSize(sizedContext(10, 10)), 512);
}

// World y grows upwards and pixel y downwards, so a tile's top edge gives yMax and its bottom edge
// yMin. No layers are set, so the margin is the smallest one, 8 pixels.
TEST(GisViewerTiling, TileExtentsInvertTheViewTransformWithAnEightPixelMargin)
{
    GisViewer viewer;
    struct Case
    {
        GisExtent extent;
        double scale;
        double horizontalPadding;
        double verticalPadding;
        QRect tile;
        GisExtent expected;
    };
    // In the first case the pixels 0 to 511 widen to -8 to 519, so x runs from -8 to 519 and y
    // from 700 - 519 = 181 to 700 + 8 = 708. In the third the left pixel is 0 - 8 - 10 = -18,
    // which at two pixels a unit is 9 units left of 100, so 91; the bottom pixel is 511 + 8 - 4 =
    // 515, so y is 550 - 257.5 = 292.5.
    const QList<Case> cases {
        { GisExtent(0, 0, 1000, 700), 1.0, 0, 0, QRect(0, 0, 512, 512), GisExtent(-8, 181, 519, 708) },
        // Right and bottom edges are the tile's last pixels, not one past.
        { GisExtent(0, 0, 1000, 700), 1.0, 0, 0, QRect(512, 512, 488, 188), GisExtent(504, -7, 1007, 196) },
        // Two pixels a unit, paddings shift the pixels before scaling back.
        { GisExtent(100, 200, 600, 550), 2.0, 10, 4, QRect(0, 0, 512, 512),
            GisExtent(100 - 18 / 2.0, 550 - 515 / 2.0, 100 + 509 / 2.0, 550 + 12 / 2.0) },
        // Without a scale the whole view is queried.
        { GisExtent(0, 0, 1000, 700), 0.0, 0, 0, QRect(512, 0, 488, 512), GisExtent(0, 0, 1000, 700) },
    };
    for (const Case& c : cases) {
        // The size is left unset: the expected values follow from the extent, scale, paddings and
        // tile alone.
        RenderContext context;
        context.extent = c.extent;
        context.scale = c.scale;
        context.horizontalPadding = c.horizontalPadding;
        context.verticalPadding = c.verticalPadding;
        const GisExtent extent = viewer.tileWorldExtent(context, c.tile);
        EXPECT_DOUBLE_EQ(extent.xMin(), c.expected.xMin());
        EXPECT_DOUBLE_EQ(extent.yMin(), c.expected.yMin());
        EXPECT_DOUBLE_EQ(extent.xMax(), c.expected.xMax());
        EXPECT_DOUBLE_EQ(extent.yMax(), c.expected.yMax());
    }
}

TEST(GisViewerTiling, ATileContextKeepsTheViewAndHasAFlagOfItsOwn)
{
    GisViewer viewer;
    RenderContext context = sizedContext(1000, 700);
    // A shared pointer, so a plain copy of the context would point to the same flag. It starts
    // true so that a change to false can be seen.
    context.externalResourcesComplete = std::make_shared<std::atomic<bool>>(true);
    const QRect tile(512, 0, 488, 512);

    const RenderContext first = viewer.createTileRenderContext(context, tile);
    // Made from the same context and tile as the first, so anything the two share would show up in
    // the checks below.
    const RenderContext second = viewer.createTileRenderContext(context, tile);
    // Size, extent and scale stay those of the whole view, since they define the transform from
    // world to pixels. What differs for a tile is its target rectangle and its query extent.
    EXPECT_EQ(first.size, context.size);
    EXPECT_EQ(first.extent.xMin(), 0.0);
    EXPECT_EQ(first.extent.xMax(), 1000.0);
    EXPECT_EQ(first.scale, context.scale);
    EXPECT_EQ(first.target, tile);
    // The query extent includes the margin: 512 - 8 = 504 on the left and 700 + 8 = 708 at the
    // top.
    EXPECT_DOUBLE_EQ(first.queryExtent.xMin(), 504.0);
    EXPECT_DOUBLE_EQ(first.queryExtent.yMax(), 708.0);

    ASSERT_TRUE(first.externalResourcesComplete);
    // Clearing one tile's flag must reach neither the view's flag nor that of the other tile.
    first.externalResourcesComplete->store(false);
    EXPECT_TRUE(context.externalResourcesComplete->load());
    ASSERT_TRUE(second.externalResourcesComplete);
    EXPECT_TRUE(second.externalResourcesComplete->load());
}

// The margin grows with the widest symbol among a classified renderer's
// enabled entries, disabled ones aside, and follows a change made through
// the renderer's setter; a class derived from one of them is read through
// its legend instead, and gives the same margin.
TEST(GisViewerTiling, TheMarginFollowsTheEnabledEntriesOfEachClassifiedRenderer)
{
    GisViewer viewer;
    // Adds nothing but the inherited constructors, so it behaves like its base and differs in its
    // type alone.
    struct DerivedCategorized : GisCategorizedSymbolRenderer
    {
        using GisCategorizedSymbolRenderer::GisCategorizedSymbolRenderer;
    };
    // The disabled entry is the wider one, so counting it by mistake would give 105 instead of 35.
    const QList<Entry> wide { { lineStyle(30.0F), true }, { lineStyle(100.0F), false } };
    for (const Classified kind : { Classified::Categorized, Classified::Graduated, Classified::RuleBased }) {
        SCOPED_TRACE(static_cast<int>(kind));
        GisLayerVector layer { QString() };
        layer.setSymbolRenderer(classifiedRenderer(kind, wide));
        // Taken anew for each kind, so the counts below are those of this kind's renderer.
        const qint64 before = RendererReachCache::measuredCount();
        EXPECT_EQ(tileMarginWith(viewer, layer), 35.0);
        // The same question again, with nothing changed: it must be answered from the cache, which
        // the count of 1 confirms.
        EXPECT_EQ(tileMarginWith(viewer, layer), 35.0);
        EXPECT_EQ(RendererReachCache::measuredCount() - before, 1);

        // The renderer is the same object with new entries, so a reach kept for the object alone
        // would still say 35. The wider of the two entries decides: 50 + 5 = 55.
        setEntries(*layer.symbolRenderer(), kind, { { lineStyle(50.0F), true }, { lineStyle(1.0F), true } });
        EXPECT_EQ(tileMarginWith(viewer, layer), 55.0);
        setEntries(*layer.symbolRenderer(), kind, { { lineStyle(30.0F), false } });
        EXPECT_EQ(tileMarginWith(viewer, layer), 8.0) << "no enabled entry: the smallest margin";
        // One measurement for each of the three sets of entries. The set with nothing enabled was
        // measured as well, although its margin falls back to 8.
        EXPECT_EQ(RendererReachCache::measuredCount() - before, 3);
    }

    GisLayerVector derived { QString() };
    auto renderer = std::make_unique<DerivedCategorized>(QStringLiteral("kind"));
    renderer->setClasses(categoriesOf(wide));
    derived.setSymbolRenderer(std::move(renderer));
    const qint64 before = RendererReachCache::measuredCount();
    EXPECT_EQ(tileMarginWith(viewer, derived), 35.0);
    // The margin is right but the count has not moved: a derived class does not go through the
    // measured cache.
    EXPECT_EQ(RendererReachCache::measuredCount(), before);
}

// The reaches of the eight renderers used last are kept: a ninth pushes out
// the one used longest ago, not the one kept first.
TEST(GisViewerTiling, ReachesAreKeptForTheRenderersUsedLast)
{
    // The test uses nine renderers, one more than the capacity, and the order of its questions
    // depends on that number. A different capacity must stop the build here until the steps below
    // are worked out again.
    static_assert(RendererReachCache::capacity == 8);
    GisViewer viewer;
    std::vector<std::unique_ptr<GisLayerVector>> layers;
    for (int i = 0; i < 9; ++i) {
        layers.push_back(std::make_unique<GisLayerVector>(QString()));
        // Widths 10 to 18 give margins 15 to 23, all different and all above the minimum of 8, so
        // a reach handed out for the wrong renderer would show as a wrong margin.
        layers.back()->setSymbolRenderer(
            classifiedRenderer(Classified::Categorized, { { lineStyle(10.0F + i) } }));
    }
    // Asks for the layers' margins in the given order and returns how many had to be measured. An
    // answer from the cache adds nothing to the count but does make that renderer the most
    // recently used.
    const auto measuredAsking = [&](std::initializer_list<int> order) {
        const qint64 before = RendererReachCache::measuredCount();
        for (const int i : order)
            EXPECT_EQ(tileMarginWith(viewer, *layers[std::size_t(i)]), 15.0 + i) << i;
        return RendererReachCache::measuredCount() - before;
    };
    EXPECT_EQ(measuredAsking({ 0, 1, 2, 3, 4, 5, 6, 7 }), 8);
    // A hit that refreshes renderer 0, which leaves renderer 1 as the one used longest ago.
    EXPECT_EQ(measuredAsking({ 0 }), 0);
    EXPECT_EQ(measuredAsking({ 8 }), 1);
    // Renderer 1 is left out on purpose: asking for it would measure it and push out another one
    // before the rest were checked.
    EXPECT_EQ(measuredAsking({ 0, 2, 3, 4, 5, 6, 7, 8 }), 0) << "the first kept stays, used since";
    EXPECT_EQ(measuredAsking({ 1 }), 1) << "the one used longest ago went";
}

// Three classified layers on a Web Mercator map, drawn, zoomed in, out and in
// again: every tile of every frame asks for each layer's margin, and each
// renderer's reach is measured once; every read of a layer asks for the
// looks of its renderer's classes, and each renderer's are made once. One worker draws the tiles: two
// threads that miss the same renderer at once would both measure it.
TEST(GisViewerTiling, EachClassifiedRenderersReachAndLooksAreMadeOnceOverZooms)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Three squares of a kilometre in a row, from about 9 degrees east and
    // 41 north, each in a file of its own with the field kind = 1.
    constexpr double X0 = 1.0e6;
    constexpr double Y0 = 5.0e6;
    // Squares are 1000 units wide and start 1500 apart, so 500 units lie between them. At about a
    // fifth of a pixel a unit that gap is near 100 pixels, far more than the 12-pixel outlines can
    // bridge.
    const auto squareX = [](int i) { return X0 + 1500.0 * i; };
    GDALAllRegister();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
    ASSERT_NE(driver, nullptr);
    OGRSpatialReference mercator;
    ASSERT_EQ(mercator.importFromEPSG(3857), OGRERR_NONE);
    QStringList paths;
    for (int i = 0; i < 3; ++i) {
        paths << folder.filePath(QStringLiteral("square%1.gpkg").arg(i));
        // Owned by the loop body, so each file is closed and complete at the end of its round,
        // before the viewer opens it.
        GDALDatasetUniquePtr dataset(
            driver->Create(paths.back().toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr));
        ASSERT_TRUE(dataset);
        OGRLayer* layer = dataset->CreateLayer("square", &mercator, wkbPolygon, nullptr);
        ASSERT_NE(layer, nullptr);
        OGRFieldDefn field("kind", OFTInteger);
        ASSERT_EQ(layer->CreateField(&field), OGRERR_NONE);
        OGRLinearRing ring;
        ring.addPoint(squareX(i), Y0);
        ring.addPoint(squareX(i), Y0 + 1000.0);
        ring.addPoint(squareX(i) + 1000.0, Y0 + 1000.0);
        ring.addPoint(squareX(i) + 1000.0, Y0);
        ring.closeRings();
        OGRPolygon polygon;
        // GDAL copies the ring here and the polygon in SetGeometry, so these local objects may go
        // at the end of the round.
        polygon.addRing(&ring);
        OGRFeature feature(layer->GetLayerDefn());
        // Field 0 is "kind". The value 1 matches the entry at index 0 of any of the three
        // renderers.
        feature.SetField(0, 1);
        feature.SetGeometry(&polygon);
        ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }

    GisViewer viewer;
    viewer.resize(1024, 768);
    QString error;
    for (const QString& path : paths)
        ASSERT_TRUE(viewer.addLayerFromPath(path, &error)) << error.toStdString();
    GisViewerTestAccess::setRenderWorkerCount(viewer, 1);
    // Layers and map share one coordinate system, so the squares' coordinates can be used directly
    // for the view and for the pixel checks.
    for (const LayerEntry& entry : GisViewerTestAccess::layerEntries(viewer))
        entry.layer->setCoordinateSystem(CoordinateSystemFactory::fromEpsg(3857));
    viewer.setCoordinateSystem(CoordinateSystemFactory::fromEpsg(3857));
    viewer.setViewExtent(GisExtent(X0 - 500.0, Y0 - 1000.0, X0 + 4500.0, Y0 + 2000.0));
    const auto settle = [&viewer] { return settleFrame(viewer); };
    // Lets the first frame, drawn before the classified renderers are set, finish, so that none of
    // its work falls into the counts taken later.
    ASSERT_TRUE(settle());

    // Entry fills, each with a wide outline, so that the reach counts.
    const QStringList fills { QStringLiteral("#e41a1c"), QStringLiteral("#377eb8"),
        QStringLiteral("#4daf4a") };
    const Classified kinds[] = { Classified::Categorized, Classified::Graduated, Classified::RuleBased };
    const QList<LayerEntry> entries = GisViewerTestAccess::layerEntries(viewer);
    ASSERT_EQ(entries.size(), 3);
    for (const LayerEntry& entry : entries) {
        const auto* vector = dynamic_cast<const GisLayerVector*>(entry.layer);
        ASSERT_NE(vector, nullptr);
        // The order of the viewer's layer list is not assumed: the file path says which square a
        // layer holds, and so which fill and kind it gets. An unknown path gives -1, which must
        // stop the test before it is used as an index.
        const auto i = paths.indexOf(vector->path());
        ASSERT_GE(i, 0) << vector->path().toStdString();
        // A width of 12 gives a reach of 17 pixels, above the minimum margin of 8.
        GisLayerStyle style = lineStyle(12.0F);
        style.setFillColor(fills[i]);
        style.setFillOpacity(255);
        style.setLineColor(fills[i]);
        entry.layer->setSymbolRenderer(classifiedRenderer(kinds[i], { { style } }));
    }
    const qint64 before = RendererReachCache::measuredCount();
    const qint64 looksBefore = StyleLooksCache::madeCount();
    // The renderers were set on the layers directly, so the kept render is dropped and a new one
    // asked for; the frame read below has to show the new fills.
    viewer.invalidateRenderCache(true, false);
    viewer.requestAsyncRender();
    ASSERT_TRUE(settle());
    const QImage frame = GisViewerTestAccess::committedSnapshot(viewer).image;
    for (int i = 0; i < 3; ++i) {
        // The centre is 500 units from every side, well clear of the outline. The fill is opaque,
        // so its colour must match exactly.
        const QPointF centre = viewer.worldToScreen(GisShapePoint(squareX(i) + 500.0, Y0 + 500.0));
        EXPECT_EQ(frame.pixelColor(centre.toPoint()), QColor(fills[i])) << "square " << i;
    }
    // Three renderers give three measurements, however many tiles asked. The same holds for the
    // looks on the next line.
    EXPECT_EQ(RendererReachCache::measuredCount() - before, 3);
    EXPECT_EQ(StyleLooksCache::madeCount() - looksBefore, 3);

    // Waiting after each zoom makes sure that a frame is really drawn at that scale, rather than
    // several zooms ending in a single frame. The renderers do not change, so the totals must stay
    // at 3.
    viewer.zoomIn(2.0);
    ASSERT_TRUE(settle());
    viewer.zoomOut(2.0);
    ASSERT_TRUE(settle());
    viewer.zoomIn(2.0);
    ASSERT_TRUE(settle());
    EXPECT_EQ(RendererReachCache::measuredCount() - before, 3);
    EXPECT_EQ(StyleLooksCache::madeCount() - looksBefore, 3);
}

// What the caches kept by renderer revision hold lives no longer than the
// renderer at that revision: a renderer replaced, one changed through its
// setter and a layer removed leave nothing behind once the layer is drawn
// again (or, for the layer, once it went), however many classes they had;
// and a viewer that goes takes its renderers' entries with it.
TEST(GisViewerTiling, RenderersReplacedChangedOrRemovedLeaveNothingInTheCaches)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A square of a kilometre in Web Mercator, its field kind = 1.
    constexpr double X0 = 1.0e6;
    constexpr double Y0 = 5.0e6;
    const QString path = folder.filePath(QStringLiteral("square.gpkg"));
    {
        // The block closes the dataset at its end, so the file is complete before a viewer opens
        // it.
        GDALAllRegister();
        GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
        ASSERT_NE(driver, nullptr);
        OGRSpatialReference mercator;
        ASSERT_EQ(mercator.importFromEPSG(3857), OGRERR_NONE);
        GDALDatasetUniquePtr dataset(
            driver->Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr));
        ASSERT_TRUE(dataset);
        OGRLayer* layer = dataset->CreateLayer("square", &mercator, wkbPolygon, nullptr);
        ASSERT_NE(layer, nullptr);
        OGRFieldDefn field("kind", OFTInteger);
        ASSERT_EQ(layer->CreateField(&field), OGRERR_NONE);
        OGRLinearRing ring;
        ring.addPoint(X0, Y0);
        ring.addPoint(X0, Y0 + 1000.0);
        ring.addPoint(X0 + 1000.0, Y0 + 1000.0);
        ring.addPoint(X0 + 1000.0, Y0);
        ring.closeRings();
        OGRPolygon polygon;
        polygon.addRing(&ring);
        OGRFeature feature(layer->GetLayerDefn());
        feature.SetField(0, 1);
        feature.SetGeometry(&polygon);
        ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }

    // Whatever another test of this process left for renderers that went.
    StyleLooksCache::releaseEnded();
    RendererReachCache::releaseEnded();
    // With both caches empty at the start, the checks below can use plain counts instead of
    // differences.
    ASSERT_EQ(StyleLooksCache::keptCount(), 0U);
    ASSERT_EQ(RendererReachCache::keptCount(), 0U);

    // A renderer of many entries, all of that fill, each with a wide
    // outline (so that its reach is measured).
    const auto entriesOf = [](const char* fill) {
        GisLayerStyle style = lineStyle(12.0F);
        style.setFillColor(QString::fromLatin1(fill));
        style.setFillOpacity(255);
        style.setLineColor(QString::fromLatin1(fill));
        // All 5000 entries share one style, and the square's kind = 1 matches the first of them.
        // The large number makes the looks' size easy to see, and keeping it the same for each
        // fill lets the sizes be compared exactly.
        return QList<Entry>(5000, Entry { style });
    };

    {
        // Lives in a block of its own, so that it is destroyed before the last two checks.
        GisViewer viewer;
        viewer.resize(640, 480);
        QString error;
        ASSERT_TRUE(viewer.addLayerFromPath(path, &error)) << error.toStdString();
        GisViewerTestAccess::setRenderWorkerCount(viewer, 1);
        GisViewerTestAccess::layerEntries(viewer).at(0).layer->setCoordinateSystem(
            CoordinateSystemFactory::fromEpsg(3857));
        viewer.setCoordinateSystem(CoordinateSystemFactory::fromEpsg(3857));
        viewer.setViewExtent(GisExtent(X0 - 1000.0, Y0 - 1000.0, X0 + 2000.0, Y0 + 2000.0));
        const auto settle = [&viewer] { return settleFrame(viewer); };
        ASSERT_TRUE(settle());
        // Looked up on each use, because the layer is removed and added again below and a stored
        // pointer would then dangle.
        const auto layer = [&viewer] { return GisViewerTestAccess::layerEntries(viewer).at(0).layer; };
        // Draws the layer after the change, and checks the square's fill.
        const auto drawnAfter = [&](const std::function<void()>& change, const char* fill) {
            change();
            viewer.invalidateRenderCache(true, false);
            viewer.requestAsyncRender();
            // An ASSERT cannot be used in a lambda that returns a value, so a timeout is reported
            // as false and the caller asserts on it. A wrong colour is recorded as a failure but
            // still returns true, and the test goes on.
            if (!settle())
                return false;
            const QImage frame = GisViewerTestAccess::committedSnapshot(viewer).image;
            const QPointF centre = viewer.worldToScreen(GisShapePoint(X0 + 500.0, Y0 + 500.0));
            EXPECT_EQ(frame.pixelColor(centre.toPoint()), QColor(QString::fromLatin1(fill))) << fill;
            return true;
        };

        const qint64 looksBefore = StyleLooksCache::madeCount();
        ASSERT_TRUE(drawnAfter(
            [&] {
                layer()->setSymbolRenderer(classifiedRenderer(Classified::Categorized, entriesOf("#e41a1c")));
            },
            "#e41a1c"));
        EXPECT_EQ(StyleLooksCache::keptCount(), 1U);
        EXPECT_EQ(RendererReachCache::keptCount(), 1U);
        const std::size_t oneRenderer = StyleLooksCache::keptBytes();
        // A lower bound of 80,000 bytes, which shows that keptBytes counts the looks of the
        // classes and not just one small record for the renderer.
        EXPECT_GT(oneRenderer, 5000U * 16U) << "the looks of 5000 classes";

        struct Change
        {
            const char* what;
            std::function<void()> change;
            const char* fill;
        };
        // The steps build on each other and must keep this order: the second casts the current
        // renderer to the categorized type, which holds because the first has just set one. The
        // last then changes the type.
        const Change changes[] = {
            { "replaced",
                [&] {
                    layer()->setSymbolRenderer(
                        classifiedRenderer(Classified::Categorized, entriesOf("#377eb8")));
                },
                "#377eb8" },
            { "changed through its setter",
                [&] {
                    setEntries(*layer()->symbolRenderer(), Classified::Categorized, entriesOf("#4daf4a"));
                },
                "#4daf4a" },
            { "replaced by another kind",
                [&] {
                    layer()->setSymbolRenderer(
                        classifiedRenderer(Classified::Graduated, entriesOf("#984ea3")));
                },
                "#984ea3" },
        };
        for (const Change& step : changes) {
            SCOPED_TRACE(step.what);
            ASSERT_TRUE(drawnAfter(step.change, step.fill));
            EXPECT_EQ(StyleLooksCache::keptCount(), 1U) << "the looks of the renderer drawn, and no other";
            // The same number of bytes exactly, also for the graduated renderer: looks left over
            // from the previous renderer would make it larger.
            EXPECT_EQ(StyleLooksCache::keptBytes(), oneRenderer);
            EXPECT_EQ(RendererReachCache::keptCount(), 1U);
        }
        // The first renderer and the three changes make four.
        EXPECT_EQ(StyleLooksCache::madeCount() - looksBefore, 4) << "once per renderer drawn";

        ASSERT_TRUE(viewer.removeLayer(0));
        // Checked without drawing again: removing the layer must itself release what was kept for
        // its renderer.
        EXPECT_EQ(StyleLooksCache::keptCount(), 0U) << "the layer went";
        EXPECT_EQ(StyleLooksCache::keptBytes(), 0U);
        EXPECT_EQ(RendererReachCache::keptCount(), 0U);

        ASSERT_TRUE(viewer.addLayerFromPath(path, &error)) << error.toStdString();
        // The layer object is a new one, so the coordinate system set on the removed layer has to
        // be set again.
        layer()->setCoordinateSystem(CoordinateSystemFactory::fromEpsg(3857));
        ASSERT_TRUE(drawnAfter(
            [&] {
                // Covers the third kind, and leaves one entry in each cache so that the end of the
                // viewer has something to clear.
                layer()->setSymbolRenderer(classifiedRenderer(Classified::RuleBased, entriesOf("#ff7f00")));
            },
            "#ff7f00"));
        EXPECT_EQ(StyleLooksCache::keptCount(), 1U);
        EXPECT_EQ(RendererReachCache::keptCount(), 1U);
    }
    // Neither releaseEnded nor a new draw comes before these checks, so the entries must go with
    // the viewer itself.
    EXPECT_EQ(StyleLooksCache::keptCount(), 0U) << "the viewer went with its layer";
    EXPECT_EQ(RendererReachCache::keptCount(), 0U);
}
