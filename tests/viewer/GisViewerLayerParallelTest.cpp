/*
 * Checks that drawing a map tile layer by layer and stacking the layer images gives the same
 * picture as drawing the tile in one pass. The helpers build small vector layers, a render context
 * in which one world unit is one pixel, and a job plan. Some tests pass these straight to the
 * viewer's tile functions, and others let the viewer render a frame and wait on the event loop
 * until it settles. Tiles are stitched into one image and compared pixel by pixel with a
 * reference. Contexts carry the viewer's render generation, so they must be built before the
 * drawing and go stale once that number moves on.
 */
#include "GisViewerTestAccess.h"
#include "GisViewerTestSupport.h"
#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"
#include "core/symbology/GisCategorizedSymbolRenderer.h"
#include "viewer/GisViewer.h"
#include "viewer/rendering/QtPainterRenderBackend.h"
#include "viewer/rendering/RenderJobDependencyGraph.h"
#include "viewer/rendering/RenderMetrics.h"

#include <QImage>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Quillmere::Core::Common::LoggingMode;
using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePart;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Shapes::GisShapePolyline;
using Quillmere::Core::Symbology::GisCategorizedSymbolClass;
using Quillmere::Core::Symbology::GisCategorizedSymbolRenderer;
using Quillmere::Tests::Viewer::gridCellCentre;
using Quillmere::Tests::Viewer::gridCellSquareLayer;
using Quillmere::Tests::Viewer::processEventsUntil;
using Quillmere::Tests::Viewer::TemporaryLog;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::LayerEntry;
using Quillmere::Viewer::Rendering::QtPainterRenderBackend;
using Quillmere::Viewer::Rendering::RenderBackendPreference;
using Quillmere::Viewer::Rendering::RenderComposeResult;
using Quillmere::Viewer::Rendering::RenderContext;
using Quillmere::Viewer::Rendering::RenderJobDependencyGraph;
using Quillmere::Viewer::Rendering::RenderLayerPlanInput;
using Quillmere::Viewer::Rendering::RenderLayerTilePlan;

namespace {

// No frame is being drawn or waiting to be, and the frame shown is the
// latest one asked for.
bool renderSettled(GisViewer& viewer)
{
    // The three conditions are needed together. While the debounce timer runs, no render is in
    // progress yet, and a frame that is already finished can still belong to an older generation
    // than the one now wanted.
    return !GisViewerTestAccess::renderInProgress(viewer)
        && !GisViewerTestAccess::renderDebounceTimer(viewer).isActive()
        && GisViewerTestAccess::committedSnapshot(viewer).generation
        == GisViewerTestAccess::renderGeneration(viewer);
}

// The fill colour is also used as the marker colour, so one helper serves polygons, lines and
// points. The fill is opaque, so two layers stacked in the wrong order change colours by far more
// than the small tolerance the comparisons allow.
GisLayerStyle styleOf(const QString& fill, const QString& line, float lineWidth, float pointSize = 8.0f)
{
    GisLayerStyle style;
    style.setFillColor(fill);
    style.setFillOpacity(255);
    style.setPointColor(fill);
    style.setLineColor(line);
    style.setLineWidth(lineWidth);
    style.setPointSize(pointSize);
    return style;
}

// Takes the ring open, with its corners in order, and closes it here. The list must not be empty,
// because its first point is read without a check.
std::unique_ptr<GisLayerVector> polygonLayer(const QList<GisShapePoint>& ring, const GisLayerStyle& style)
{
    auto layer = std::make_unique<GisLayerVector>(QString());
    layer->open();
    GisShapePolygon polygon;
    GisShapePart part;
    for (const GisShapePoint& point : ring)
        part.append(point);
    // Repeats the first corner to close the ring, so a triangle given as three points is stored as
    // four.
    part.append(ring.first());
    polygon.parts().append(part);
    layer->addPolygon(polygon);
    layer->style() = style;
    return layer;
}

// Unlike the polygon helper, this leaves the part open: the last point is not joined back to the
// first, and an empty list merely gives an empty part.
std::unique_ptr<GisLayerVector> lineLayer(const QList<GisShapePoint>& points, const GisLayerStyle& style)
{
    auto layer = std::make_unique<GisLayerVector>(QString());
    layer->open();
    GisShapePolyline line;
    GisShapePart part;
    for (const GisShapePoint& point : points)
        part.append(point);
    line.parts().append(part);
    layer->addPolyline(line);
    layer->style() = style;
    return layer;
}

std::unique_ptr<GisLayerVector> pointLayer(const QList<GisShapePoint>& points, const GisLayerStyle& style)
{
    auto layer = std::make_unique<GisLayerVector>(QString());
    layer->open();
    for (const GisShapePoint& point : points)
        layer->addPoint(point);
    layer->style() = style;
    return layer;
}

// Five layers with anti-aliased edges crossing the seams of a 700 x 600
// view: slanted polygons, a thick line, round markers.
std::vector<std::unique_ptr<GisLayerVector>> fiveLayers()
{
    // The list runs from the top layer down, and the tests take a prefix of it. Two layers are
    // therefore just the markers and the line over bare background, while the polygon that covers
    // nearly the whole view joins in only as the fifth.
    std::vector<std::unique_ptr<GisLayerVector>> layers;
    // With y up and seams at column 512 and row 512, the 18-pixel marker at x = 505 spans columns
    // 496 to 514 and crosses the vertical seam. The one at (520, 95) is centred on row 600 - 95 =
    // 505 and crosses the horizontal seam.
    layers.push_back(pointLayer({ GisShapePoint(505, 300), GisShapePoint(520, 95), GisShapePoint(100, 520) },
        styleOf(QStringLiteral("#20a040"), QStringLiteral("#000000"), 2.0f, 18.0f)));
    // The first segment rises from (20, 30) to (690, 570). It meets column 512 near y = 427 and
    // row 512, which is y = 88, near x = 92, so it crosses both seams.
    layers.push_back(lineLayer({ GisShapePoint(20, 30), GisShapePoint(690, 570), GisShapePoint(300, 590) },
        styleOf(QStringLiteral("#000000"), QStringLiteral("#2040e0"), 5.0f)));
    layers.push_back(
        polygonLayer({ GisShapePoint(400, 50), GisShapePoint(650, 300), GisShapePoint(430, 560) },
            styleOf(QStringLiteral("#e0c020"), QStringLiteral("#604000"), 1.5f)));
    layers.push_back(polygonLayer({ GisShapePoint(60, 80), GisShapePoint(560, 130), GisShapePoint(300, 500) },
        styleOf(QStringLiteral("#d02020"), QStringLiteral("#00000000"), 1.0f)));
    layers.push_back(polygonLayer(
        { GisShapePoint(0, 0), GisShapePoint(700, 40), GisShapePoint(650, 600), GisShapePoint(30, 560) },
        styleOf(QStringLiteral("#c0d8f0"), QStringLiteral("#406080"), 1.0f)));
    return layers;
}

// World units are pixels: the view (0, 0)-(w, h), y up.
RenderContext pixelContext(const GisViewer& viewer, int width, int height)
{
    // The layer list is left empty for the caller to fill. Since y points up in the world and down
    // in the image, a point at world y lands on row height - y: in a view 600 high, y = 520 is row
    // 80.
    RenderContext context;
    context.extent = GisExtent(0, 0, width, height);
    context.queryExtent = context.extent;
    context.size = QSize(width, height);
    context.target = QRect(0, 0, width, height);
    context.scale = 1.0;
    // A render counts as cancelled once the viewer's generation differs from the one stored here,
    // so a context must be made after the last change that advances it.
    context.generation = GisViewerTestAccess::renderGeneration(viewer);
    context.mapBackgroundColor = QColor(247, 248, 250);
    return context;
}

RenderLayerTilePlan planFor(const RenderContext& context, const QList<QRect>& tiles)
{
    // Inputs are added in list order, hidden layers included, so that layerIndex stays the
    // position in context.layers. Leaving hidden layers out would make later jobs point at the
    // wrong layer.
    QList<RenderLayerPlanInput> inputs;
    for (int i = 0; i < context.layers.size(); ++i) {
        RenderLayerPlanInput input;
        input.layerIndex = i;
        input.layerName = QStringLiteral("layer %1").arg(i);
        input.layerKind = QStringLiteral("vector");
        // Visibility is read at this moment and stored in the plan. Hiding a layer afterwards does
        // not change the plan, which the hidden-layer test depends on.
        input.visible = context.layers.at(i).layer->isVisibleAtScale(context.scale);
        inputs.append(input);
    }
    return RenderJobDependencyGraph::createLayerTilePlan(inputs, tiles, !context.shapes.isEmpty());
}

// One tile drawn whole, as a worker draws it without layer-parallel mode.
QImage drawTileWhole(const GisViewer& viewer, const RenderContext& context, const QRect& tile)
{
    // The image is as large as the tile, not the view, and starts with the map background because
    // the layers are painted over it.
    QImage image(tile.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(context.mapBackgroundColor);
    QtPainterRenderBackend backend;
    EXPECT_TRUE(backend.begin(image));
    backend.setAntialiasing(true);
    // Shifts view coordinates so that the tile's top left corner falls on image pixel (0, 0): for
    // the tile starting at x = 512, view column 520 is drawn in image column 8. The clip is set
    // after the shift because its rectangle is given in view coordinates.
    backend.translate(-tile.left(), -tile.top());
    backend.setClipRect(tile);
    viewer.renderMap(backend, viewer.createTileRenderContext(context, tile));
    // Painting must be finished before the image is returned, as the backend still refers to it
    // until then.
    backend.end();
    return image;
}

// The whole view stitched from its tiles.
QImage stitch(const RenderContext& context, const QList<QRect>& tiles, const QList<QImage>& images)
{
    // Image i must belong to tile i and be at least as large. A pixel that no tile covers stays
    // black, which is far from the light map background, so a gap shows up against a reference
    // without one.
    QImage frame(context.size, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::black);
    for (qsizetype i = 0; i < tiles.size(); ++i) {
        for (int y = 0; y < tiles.at(i).height(); ++y)
            for (int x = 0; x < tiles.at(i).width(); ++x)
                frame.setPixel(tiles.at(i).left() + x, tiles.at(i).top() + y, images.at(i).pixel(x, y));
    }
    return frame;
}

// Takes the largest difference of the four channels, not their sum. For (10, 20, 30) against (12,
// 19, 30) with equal alpha the result is 2.
int channelDifference(QRgb a, QRgb b)
{
    return std::max({ std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
        std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b)) });
}

// The largest difference runs from 0 to 255, and a default object describes two identical images.
struct Comparison
{
    int differing = 0;
    int largest = 0;
    // Differing pixels with no colour change around them in the reference.
    int awayFromEdges = 0;
};

// The loops follow the size of the reference, so the actual image must be at least that large. The
// roles are not interchangeable, because edges are looked for in the reference alone.
Comparison compare(const QImage& reference, const QImage& actual)
{
    Comparison result;
    for (int y = 0; y < reference.height(); ++y) {
        for (int x = 0; x < reference.width(); ++x) {
            const QRgb expected = reference.pixel(x, y);
            const int difference = channelDifference(expected, actual.pixel(x, y));
            if (difference == 0)
                continue;
            ++result.differing;
            result.largest = std::max(result.largest, difference);
            // Looks at the 3 x 3 block around the pixel and stops at the first neighbour of
            // another colour, however small the difference. Positions outside the image are left
            // out, so a corner pixel is judged by three neighbours. A pixel inside an evenly
            // coloured area stays a non-edge, and any difference there means more than
            // anti-aliasing went wrong.
            bool edge = false;
            for (int dy = -1; dy <= 1 && !edge; ++dy)
                for (int dx = -1; dx <= 1 && !edge; ++dx) {
                    const int nx = x + dx;
                    const int ny = y + dy;
                    if (nx >= 0 && ny >= 0 && nx < reference.width() && ny < reference.height())
                        edge = reference.pixel(nx, ny) != expected;
                }
            if (!edge)
                ++result.awayFromEdges;
        }
    }
    return result;
}

} // namespace

// Calls the decision function directly on hand-made plans, without drawing anything, and checks
// the reason text along with the answer.
TEST(GisViewerLayerParallel, TheDecisionFollowsBackendWorkerAndPlan)
{
    GisViewer viewer;
    RenderLayerTilePlan plan;
    plan.visibleLayerCount = 2;
    plan.tileCount = 4;
    plan.layerTileJobCount = 8;
    plan.composeJobCount = 4;

    struct Case
    {
        RenderBackendPreference preference;
        bool singleGpuWorker;
        int visibleLayers;
        int tiles;
        int overlayJobs;
        bool expected;
        const char* reason;
    };
    // Each refused row changes one input of an accepted row, so the reason can be traced to that
    // input. The job counts are worked out from the row: 5 layers on 1 tile give 5 layer jobs and
    // 1 compose job.
    const QList<Case> cases {
        { RenderBackendPreference::Auto, false, 2, 4, 0, true, "enabled-deferred-backend" },
        { RenderBackendPreference::QtPainter, false, 2, 4, 0, true, "enabled" },
        { RenderBackendPreference::SkiaCpu, false, 5, 1, 0, true, "enabled" },
        { RenderBackendPreference::SkiaGpu, false, 2, 4, 0, false, "gpu-backend-disabled-by-feature-flag" },
        { static_cast<RenderBackendPreference>(9), false, 2, 4, 0, false, "backend-not-eligible" },
        { RenderBackendPreference::QtPainter, true, 2, 4, 0, false, "single-gpu-worker" },
        { RenderBackendPreference::Auto, false, 1, 4, 0, false, "requires-multiple-visible-layers" },
        { RenderBackendPreference::Auto, false, 2, 0, 0, false, "empty-plan" },
        // Overlay shapes or labels would be lost from the layer images.
        { RenderBackendPreference::Auto, false, 2, 4, 4, false, "overlay-pass-not-supported-yet" },
    };
    for (const Case& c : cases) {
        RenderContext context;
        context.backendPreference = c.preference;
        RenderLayerTilePlan p = plan;
        p.visibleLayerCount = c.visibleLayers;
        p.tileCount = c.tiles;
        p.layerTileJobCount = c.visibleLayers * c.tiles;
        p.composeJobCount = c.tiles;
        p.overlayJobCount = c.overlayJobs;
        QString reason;
        EXPECT_EQ(viewer.shouldUseLayerParallelRendering(context, p, c.singleGpuWorker, &reason), c.expected)
            << c.reason;
        EXPECT_EQ(reason, QString::fromLatin1(c.reason));
        // The reason is an optional output, and leaving it out must not alter the answer.
        EXPECT_EQ(viewer.shouldUseLayerParallelRendering(context, p, c.singleGpuWorker, nullptr), c.expected);
    }

    QString smoke;
    QString passive;
    // The plan with 2 layers and 4 tiles is one the decision above accepts, yet both diagnostics
    // must still refuse it because of their own feature flags.
    EXPECT_FALSE(viewer.shouldRunLayerTileSmokeDiagnostic(RenderContext(), plan, &smoke));
    EXPECT_FALSE(viewer.shouldRunLayerTilePassiveExecutionDiagnostic(RenderContext(), plan, &passive));
    EXPECT_EQ(smoke, QStringLiteral("disabled-by-feature-flag"));
    EXPECT_EQ(passive, QStringLiteral("disabled-by-feature-flag"));
}

// Draws the same tiles in both ways for each prefix of the five layers and compares the stitched
// views, first with threads per layer and then with one layer after the other.
TEST(GisViewerLayerParallel, ComposedTilesMatchTilesDrawnWholeForTwoToFiveLayers)
{
    GisViewer viewer;
    // The contexts below hold raw pointers into this vector, so it has to outlive them.
    const std::vector<std::unique_ptr<GisLayerVector>> layers = fiveLayers();
    // The standard library may report 0 when the number of threads is unknown. That counts as
    // unavailable here, and the sequential mode is then expected.
    const bool threadsAvailable = std::thread::hardware_concurrency() >= 2;

    for (int count = 2; count <= 5; ++count) {
        SCOPED_TRACE(testing::Message() << count << " layers");
        RenderContext context = pixelContext(viewer, 700, 600);
        for (int i = 0; i < count; ++i)
            context.layers.append(LayerEntry { layers.at(static_cast<size_t>(i)).get(), nullptr });
        const QList<QRect> tiles = viewer.createRenderTiles(context);
        ASSERT_EQ(tiles.size(), 4);
        const RenderLayerTilePlan plan = planFor(context, tiles);

        QList<QImage> whole;
        for (const QRect& tile : tiles)
            whole.append(drawTileWhole(viewer, context, tile));

        // One render worker leaves a tile the whole machine (threads per
        // layer); many workers leave it none (one layer after the other).
        for (const int workers : { 1, 64 }) {
            SCOPED_TRACE(testing::Message() << workers << " render workers");
            // Set before the tile contexts are derived from this one, since the number of render
            // workers decides how many threads a tile may use for its layers.
            context.workerCount = workers;
            QList<QImage> composed;
            for (const QRect& tile : tiles) {
                const RenderContext tileContext = viewer.createTileRenderContext(context, tile);
                QtPainterRenderBackend backend;
                // The number of tiles composed so far doubles as the index of the compose job.
                // This works because the tiles are visited in the order the plan was made from,
                // and a failed tile ends the test before the two can drift apart.
                const RenderComposeResult result = viewer.renderLayerTileComposeSequential(
                    backend, plan.composeJobs.at(static_cast<int>(composed.size())), plan, tileContext);
                ASSERT_TRUE(result.composed) << result.diagnostic.toStdString();
                ASSERT_EQ(result.image.size(), tile.size());
                EXPECT_TRUE(result.externalComplete);
                // The semicolons on both sides make the match exact, so a count of 2 is not found
                // inside 20.
                EXPECT_TRUE(result.diagnostic.contains(QStringLiteral(";renderedLayers=%1;").arg(count)))
                    << result.diagnostic.toStdString();
                const bool parallel = workers == 1 && threadsAvailable;
                EXPECT_TRUE(result.diagnostic.contains(parallel
                        ? QStringLiteral(";mode=scheduler-controlled-parallel-compose;")
                        : QStringLiteral(";mode=scheduler-controlled-sequential-compose;")))
                    << result.diagnostic.toStdString();
                composed.append(result.image);
            }
            // Going through separate layer images rounds the eight-bit channels once more where
            // anti-aliased edges are blended, so a difference of up to 2 is accepted, but only
            // next to a colour change. At most 8399 of the 420000 pixels may differ at all.
            const Comparison c = compare(stitch(context, tiles, whole), stitch(context, tiles, composed));
            EXPECT_LE(c.largest, 2);
            EXPECT_EQ(c.awayFromEdges, 0);
            EXPECT_LT(c.differing, 700 * 600 / 50);
        }
    }
}

// Uses a plan that has gone out of date in two ways: first a layer is hidden after planning, then
// the generation moves on.
TEST(GisViewerLayerParallel, AHiddenLayerIsSkippedAndACancelledRenderComposesNothing)
{
    GisViewer viewer;
    const std::vector<std::unique_ptr<GisLayerVector>> layers = fiveLayers();
    RenderContext context = pixelContext(viewer, 300, 200);
    for (int i = 0; i < 3; ++i)
        context.layers.append(LayerEntry { layers.at(static_cast<size_t>(i)).get(), nullptr });
    const QList<QRect> tiles = viewer.createRenderTiles(context);
    const RenderLayerTilePlan plan = planFor(context, tiles);
    // The 300 x 200 view fits in one tile, which is why the first tile and the first compose job
    // are enough below.
    ASSERT_EQ(plan.composeJobs.size(), 1);

    // Hidden after the plan was made: the layer is asked again.
    layers.at(1)->setVisible(false);
    QtPainterRenderBackend backend;
    RenderComposeResult result = viewer.renderLayerTileComposeSequential(
        backend, plan.composeJobs.first(), plan, viewer.createTileRenderContext(context, tiles.first()));
    EXPECT_TRUE(result.composed);
    EXPECT_TRUE(
        result.diagnostic.contains(QStringLiteral(";renderedLayers=2;skippedLayers=1;cancelledLayers=0;")))
        << result.diagnostic.toStdString();
    // With a single tile, tiles.size() is 1 and picks the job of the second layer, the one just
    // hidden. Drawn by itself it must report a skip as well.
    EXPECT_EQ(viewer
                  .renderLayerTileOffscreen(backend, plan.layerTileJobs.at(tiles.size()),
                      viewer.createTileRenderContext(context, tiles.first()))
                  .diagnostic,
        QStringLiteral("state=skipped;reason=hidden-or-null-layer"));
    layers.at(1)->setVisible(true);

    // The context still carries the previous generation, so everything drawn with it now counts as
    // cancelled. The result must have a null image and not a partly composed one.
    GisViewerTestAccess::advanceRenderGeneration(viewer);
    result = viewer.renderLayerTileComposeSequential(
        backend, plan.composeJobs.first(), plan, viewer.createTileRenderContext(context, tiles.first()));
    EXPECT_FALSE(result.composed);
    EXPECT_TRUE(result.image.isNull());
    EXPECT_TRUE(result.diagnostic.startsWith(
        QStringLiteral("state=cancelled;mode=scheduler-controlled;reason=compose-dependencies-not-ready;")))
        << result.diagnostic.toStdString();
}

TEST(GisViewerLayerParallel, ALargePointBeyondASeamIsDrawnWhole)
{
    GisViewer viewer;
    RenderContext context = pixelContext(viewer, 1024, 512);
    // Default symbols keep the usual margin.
    auto plain = pointLayer({ GisShapePoint(10, 10) }, GisLayerStyle());
    context.layers.append(LayerEntry { plain.get(), nullptr });
    EXPECT_EQ(viewer.tileQueryMargin(context), 8.0);

    // A 40-pixel marker centred 8 pixels right of the seam at x = 512: the
    // left tile holds 12 of its pixels but not its centre.
    auto large = pointLayer({ GisShapePoint(520.5, 256) },
        styleOf(QStringLiteral("#d02020"), QStringLiteral("#000000"), 1.0f, 40.0f));
    context.layers.prepend(LayerEntry { large.get(), nullptr });
    // With the usual margin of 8 the left tile would search up to x = 520 and just miss the centre
    // at 520.5. Half of the 40-pixel marker is 20, and at least 2 more are required on top, so the
    // search reaches x = 534 or beyond.
    EXPECT_GE(viewer.tileQueryMargin(context), 22.0);

    // A renderer's entries count too, and one changed in place after it was
    // measured counts at once.
    {
        RenderContext styled = pixelContext(viewer, 1024, 512);
        auto layer = pointLayer({ GisShapePoint(10, 10) }, GisLayerStyle());
        layer->setSymbolRenderer(std::make_unique<GisCategorizedSymbolRenderer>(QStringLiteral("f")));
        // The cast is valid because the renderer installed on the line before has exactly this
        // type. The reference allows changing the renderer while the layer goes on using it.
        auto& renderer = static_cast<GisCategorizedSymbolRenderer&>(*layer->symbolRenderer());
        renderer.addClass(GisCategorizedSymbolClass { 1, GisLayerStyle(), QString(), true });
        styled.layers.append(LayerEntry { layer.get(), nullptr });
        // This first call gives the viewer a chance to remember a margin for the layer. The large
        // class added next must raise the answer all the same, so a remembered value may not be
        // reused blindly.
        EXPECT_EQ(viewer.tileQueryMargin(styled), 8.0);
        renderer.addClass(GisCategorizedSymbolClass {
            2, styleOf(QStringLiteral("#d02020"), QStringLiteral("#000000"), 1.0f, 40.0f), QString(), true });
        EXPECT_GE(viewer.tileQueryMargin(styled), 22.0);
    }

    const QList<QRect> tiles = viewer.createRenderTiles(context);
    ASSERT_EQ(tiles, QList<QRect>({ QRect(0, 0, 512, 512), QRect(512, 0, 512, 512) }));
    QList<QImage> images;
    for (const QRect& tile : tiles)
        images.append(drawTileWhole(viewer, context, tile));
    const QImage stitched = stitch(context, tiles, images);
    // The reference treats the whole view as a single tile, so it has no seam at all. Both images
    // come from the same drawing path, which is why no differing pixel is tolerated further down.
    const QImage reference = drawTileWhole(viewer, context, QRect(QPoint(0, 0), context.size));
    // Column 505 lies in the left tile, and the marker starts at 520.5 - 20 = 500.5, so this pixel
    // shows the fill colour only if that tile drew a marker whose centre it does not contain.
    EXPECT_EQ(stitched.pixelColor(505, 255), QColor(0xd0, 0x20, 0x20)) << "the part left of the seam";
    EXPECT_EQ(compare(reference, stitched).differing, 0);
}

// Lets the viewer run a real render job, then reads its log to prove which path was taken and
// compares the frame to show the result is right.
TEST(GisViewerLayerParallel, AJobOfSeveralLayersComposesItsTilesLayerByLayer)
{
    TemporaryLog log(LoggingMode::Verbose);
    ASSERT_TRUE(log.isValid());
    GisViewer viewer;
    viewer.resize(700, 600);
    // The temporary vector lives until the loop ends, so its elements can be moved out one at a
    // time. The viewer owns the layers from then on.
    for (std::unique_ptr<GisLayerVector>& layer : fiveLayers())
        viewer.addLayer(std::move(layer));
    viewer.setViewExtent(GisExtent(0, 0, 700, 600));
    const auto settled = [&viewer] { return renderSettled(viewer); };
    ASSERT_TRUE(processEventsUntil(settled));
    viewer.invalidateRenderCache(true, false);
    // Read after the invalidation and before the request. The check that the settled frame carries
    // this same number ties the log rows picked out below to that frame and not to the one drawn
    // earlier.
    const int generation = GisViewerTestAccess::renderGeneration(viewer);
    viewer.requestAsyncRender();
    ASSERT_TRUE(processEventsUntil(settled));
    ASSERT_EQ(GisViewerTestAccess::committedSnapshot(viewer).generation, generation);

    QStringList decisions;
    int composedTiles = 0;
    // The leading tab and the semicolon after the number keep other generations out: generation 1
    // does not match a row of generation 12.
    const QString tag = QStringLiteral("\tgeneration=%1;step=").arg(generation);
    for (const QString& row : log.rows(QStringLiteral("viewer.render.step"))) {
        if (!row.contains(tag))
            continue;
        if (row.contains(QStringLiteral("step=layer.parallel.decision;")))
            decisions << row;
        if (row.contains(QStringLiteral("step=tile.layer.parallel.compose.end;"))
            && row.contains(";composed=1;"))
            ++composedTiles;
    }
    // The choice is made once for the job, not once per tile, while the 700 x 600 view gives four
    // tiles and so four successful compose rows.
    ASSERT_EQ(decisions.size(), 1);
    EXPECT_TRUE(decisions.first().contains(
        QStringLiteral("enabled=1;reason=enabled-deferred-backend;visibleLayers=5;")))
        << decisions.first().toStdString();
    EXPECT_EQ(composedTiles, 4);

    // The frame is the one the tiles drawn whole give.
    const RenderContext context = viewer.createRenderContext(generation);
    const QList<QRect> tiles = viewer.createRenderTiles(context);
    QList<QImage> whole;
    for (const QRect& tile : tiles)
        whole.append(drawTileWhole(viewer, context, tile));
    const QImage reference = stitch(context, tiles, whole);
    const QImage frame = GisViewerTestAccess::committedSnapshot(viewer).image.convertToFormat(
        QImage::Format_ARGB32_Premultiplied);
    const Comparison c = compare(reference, frame);
    EXPECT_LE(c.largest, 2) << c.differing;
    EXPECT_EQ(c.awayFromEdges, 0);
}

// A tile of many layers holds the images of the layers drawn ahead of their
// turn (a batch of parallel ones at most), whatever the number of layers,
// and the frame is still every layer stacked in order. Once a fault, each
// layer's image of a tile stayed until the last layer of the tile was
// drawn: a view-sized picture per layer of the map while a frame was made.
TEST(GisViewerLayerParallel, ATileHoldsAFewLayerImagesWhateverTheLayerCount)
{
    // Both counts must stay below the 256 cells of the grid. The tenfold step shows whether the
    // number of held images grows with the layers.
    for (const int n : { 20, 200 }) {
        SCOPED_TRACE(std::to_string(n) + " layers");
        // Layer i is a square in cell i of a 16 x 16 grid of 16-unit cells,
        // blue on every other cell and red on the rest.
        GisViewer viewer;
        viewer.resize(256, 256);
        for (int cell = 0; cell < n; ++cell) {
            const QString fill = cell % 2 == 0 ? QStringLiteral("#0000ff") : QStringLiteral("#ff0000");
            viewer.addLayer(gridCellSquareLayer(cell, fill));
        }
        viewer.setViewExtent(GisExtent(0, 0, 256, 256));
        const auto settled = [&viewer] { return renderSettled(viewer); };
        ASSERT_TRUE(processEventsUntil(settled));
        viewer.invalidateRenderCache(true, false);
        viewer.requestAsyncRender();
        ASSERT_TRUE(processEventsUntil(settled));

        const auto metrics = GisViewerTestAccess::lastRenderMetrics(viewer);
        ASSERT_TRUE(metrics);
        {
            // The metrics object is shared with the render code, so its fields are read under its
            // mutex. The inner block releases the lock before the frame is examined.
            std::lock_guard lock(metrics->mutex);
            // Requires at least one job per layer. Without this check the limit on held images
            // could pass simply because the layer-by-layer path was not used.
            ASSERT_GE(metrics->layerTileSchedulerJobCount, n) << "the layers were drawn tile by tile";
            EXPECT_GE(metrics->layerTileImagesHeldPeak, 1);
            // The same limit of 4 applies to 20 and to 200 layers.
            EXPECT_LE(metrics->layerTileImagesHeldPeak, 4);
        }
        const QImage frame = GisViewerTestAccess::committedSnapshot(viewer).image;
        int wrong = 0;
        for (int cell = 0; cell < n; ++cell) {
            // Samples the middle of the cell, well away from the anti-aliased border of the
            // square. A layer that was lost leaves its cell without the expected blue or red and
            // is counted as wrong.
            const QPoint at = viewer.worldToScreen(gridCellCentre(cell)).toPoint();
            if (frame.pixelColor(at) != (cell % 2 == 0 ? QColor(Qt::blue) : QColor(Qt::red)))
                ++wrong;
        }
        EXPECT_EQ(wrong, 0);
    }
}
