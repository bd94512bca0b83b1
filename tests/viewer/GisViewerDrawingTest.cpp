/*
 * Draws maps through GisViewer and compares the pixels with known colours, or with what GDAL
 * rasterizes from the same geometries. The tests on memory layers list them topmost first in a
 * RenderContext and call renderMap between a backend's begin and end; a recording backend then
 * shows the batches and lines, and the context's metrics show the counts. The context holds raw
 * pointers to layers and overlay shapes, so their owners must outlive the render. The last test
 * goes through GeoPackage files and the viewer's own loading, image and hit test calls instead.
 */
#include "GdalRasterizeOracle.h"
#include "GisViewerExtentSource.h"
#include "GisViewerTestAccess.h"
#include "RecordingRenderBackend.h"
#include "core/coordinate_systems/CoordinateSystem.h"
#include "core/coordinate_systems/CoordinateSystemFactory.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/symbology/GisSimpleSymbolRenderer.h"
#include "support/OgrTestFiles.h"
#include "viewer/GisViewer.h"
#include "viewer/rendering/QtPainterRenderBackend.h"
#include "viewer/rendering/RenderMetrics.h"

#include <QImage>
#include <QTemporaryDir>
#include <gdal_alg.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <cmath>
#include <memory>
#include <vector>

using Quillmere::Core::CoordinateSystems::CoordinateSystem;
using Quillmere::Core::CoordinateSystems::CoordinateSystemFactory;
using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShape;
using Quillmere::Core::Shapes::GisShapePart;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Shapes::GisShapeType;
using Quillmere::Core::Symbology::GisSimpleSymbolRenderer;
using Quillmere::Tests::Viewer::coverageIoU;
using Quillmere::Tests::Viewer::ExtentSource;
using Quillmere::Tests::Viewer::fittedViewContext;
using Quillmere::Tests::Viewer::rasterizeGeometries;
using Quillmere::Tests::Viewer::readLayerGeometries;
using Quillmere::Tests::Viewer::RecordingRenderBackend;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::LayerEntry;
using Quillmere::Viewer::ShapeEntry;
using Quillmere::Viewer::Rendering::IRenderBackend;
using Quillmere::Viewer::Rendering::QtPainterRenderBackend;
using Quillmere::Viewer::Rendering::RenderContext;
using Quillmere::Viewer::Rendering::RenderLayerMetrics;
using Quillmere::Viewer::Rendering::RenderMetrics;

namespace {

// Has to equal the background that a RenderContext starts with, because pixelContext does not set
// mapBackgroundColor.
const QColor background(228, 228, 228);

// The ring is closed by repeating its first point, so four corners make five points.
GisShapePolygon square(double x0, double y0, double x1, double y1)
{
    GisShapePolygon polygon;
    polygon.parts().append({ GisShapePoint(x0, y0), GisShapePoint(x1, y0), GisShapePoint(x1, y1),
        GisShapePoint(x0, y1), GisShapePoint(x0, y0) });
    return polygon;
}

// Opaque fill and an invisible outline, so that covered pixels are exactly
// the filled ones.
GisLayerStyle fillOnly(const QString& fill)
{
    GisLayerStyle style;
    style.setFillColor(fill);
    style.setFillOpacity(255);
    // In Qt's #AARRGGBB form the leading 00 is the alpha, so the line is fully transparent.
    style.setLineColor(QStringLiteral("#00000000"));
    return style;
}

// The caller owns the layer and has to keep it until the render is over, since contexts are given
// the bare pointer. An empty list yields an open layer without an extent, which the query extent
// test relies on.
std::unique_ptr<GisLayerVector> polygonLayer(const QList<GisShapePolygon>& polygons, const QString& fill)
{
    auto layer = std::make_unique<GisLayerVector>(QString());
    layer->open();
    for (const GisShapePolygon& polygon : polygons)
        layer->addPolygon(polygon);
    layer->style() = fillOnly(fill);
    return layer;
}

// World units equal pixels: the view (0, 0)-(w, h), y up.
RenderContext pixelContext(int width, int height, int generation = 0)
{
    RenderContext context;
    context.extent = GisExtent(0, 0, width, height);
    // Set separately because a context starts with an empty queryExtent, and an empty one asks the
    // layers for nothing.
    context.queryExtent = context.extent;
    context.size = QSize(width, height);
    context.target = QRect(0, 0, width, height);
    context.scale = 1.0;
    // A render stops once the viewer's generation differs from this number. The default 0 suits a
    // viewer whose cache has not been invalidated yet.
    context.generation = generation;
    return context;
}

QImage render(const GisViewer& viewer, const RenderContext& context, IRenderBackend& backend)
{
    QImage image(context.size, QImage::Format_ARGB32);
    // Black differs from the map background, so a pixel the render never painted cannot pass for
    // background.
    image.fill(Qt::black);
    EXPECT_TRUE(backend.begin(image));
    viewer.renderMap(backend, context);
    // Painting has to be finished before the image is returned and read.
    backend.end();
    return image;
}

// For tests that look at the pixels and have no need of the backend's records.
QImage render(const GisViewer& viewer, const RenderContext& context)
{
    QtPainterRenderBackend backend;
    return render(viewer, context, backend);
}

// Screen pixel of a world point in a pixel context (y grows downwards).
QColor at(const QImage& image, double x, double y)
{
    // In an image 100 pixels high, world (5, 50) is column 5, row 100 - 1 - 50 = 49.
    return image.pixelColor(static_cast<int>(x), image.height() - 1 - static_cast<int>(y));
}

// Call this after the layers are listed: it adds one record per entry, and the tests look records
// up by the entry's position. The metrics are shared, so the counts can be read from the context
// after the render.
void withMetricRecords(RenderContext& context)
{
    context.metrics = std::make_shared<RenderMetrics>();
    for (int i = 0; i < context.layers.size(); ++i) {
        RenderLayerMetrics record;
        record.layerIndex = i;
        context.metrics->layers.append(record);
    }
}

} // namespace

TEST(GisViewerDrawing, LayersAreDrawnBottomUpThenTheOverlay)
{
    GisViewer viewer;
    // Hidden and out-of-scale layers cover the whole map, so drawing either by mistake would
    // change the colour at the probes below it.
    auto hidden = polygonLayer({ square(0, 0, 100, 100) }, QStringLiteral("#FFFF00"));
    hidden->setVisible(false);
    auto top = polygonLayer({ square(20, 20, 80, 80) }, QStringLiteral("#FF0000"));
    auto outOfScale = polygonLayer({ square(0, 0, 100, 100) }, QStringLiteral("#00FFFF"));
    // The context draws at scale 1, below this limit of 10.
    outOfScale->setMinVisibleScale(10);
    auto middle = polygonLayer({ square(10, 10, 90, 90) }, QStringLiteral("#00FF00"));
    auto bottom = polygonLayer({ square(0, 0, 100, 100) }, QStringLiteral("#0000FF"));
    const GisShapePolygon overlay = square(45, 45, 55, 55);

    RenderContext context = pixelContext(100, 100);
    // Topmost entry first. The entry for middle also carries a source that draws nothing, so its
    // polygon has to come from the layer's own shapes.
    context.layers = { { hidden.get(), nullptr }, { top.get(), nullptr }, { outOfScale.get(), nullptr },
        { middle.get(), std::make_shared<ExtentSource>(GisExtent(0, 0, 100, 100)) },
        { bottom.get(), nullptr } };
    context.shapes = { ShapeEntry { &overlay, fillOnly(QStringLiteral("#FF00FF")) } };
    withMetricRecords(context);

    const QImage image = render(viewer, context);
    // The probes walk inwards along y = 50: at x = 5 only bottom lies there, middle starts at 10,
    // top at 20 and the overlay at 45.
    EXPECT_EQ(at(image, 5, 50), QColor(Qt::blue));
    EXPECT_EQ(at(image, 15, 50), QColor(Qt::green)) << "a source that draws nothing leaves the shapes";
    EXPECT_EQ(at(image, 30, 50), QColor(Qt::red));
    EXPECT_EQ(at(image, 50, 50), QColor(Qt::magenta)) << "overlay above all layers";

    const RenderMetrics& metrics = *context.metrics;
    // One polygon from each of the three layers that are drawn; the overlay shape is not counted.
    EXPECT_EQ(metrics.featureCount, 3);
    EXPECT_EQ(metrics.drawnFeatureCount, 3);
    EXPECT_EQ(metrics.skippedFeatureCount, 0);
    // Entries 0 and 2 are the hidden and the out-of-scale layer, whose records stay at zero.
    for (int index : { 0, 2 }) {
        EXPECT_EQ(metrics.layers[index].featureCount, 0) << index;
        EXPECT_EQ(metrics.layers[index].drawCalls, 0) << index;
    }
    for (int index : { 1, 3, 4 }) {
        EXPECT_EQ(metrics.layers[index].drawnCount, 1) << index;
        EXPECT_EQ(metrics.layers[index].drawCalls, 1) << index;
    }
}

TEST(GisViewerDrawing, EmptyLayerListStillGetsBackgroundAndOverlay)
{
    GisViewer viewer;
    const GisShapePolygon overlay = square(40, 40, 60, 60);
    RenderContext context = pixelContext(100, 100);
    // Differs from the default, so the two corner probes show that the context's own colour is
    // used.
    context.mapBackgroundColor = QColor(10, 20, 30);
    context.shapes = { ShapeEntry { &overlay, fillOnly(QStringLiteral("#FF00FF")) } };
    const QImage image = render(viewer, context);
    EXPECT_EQ(at(image, 5, 5), QColor(10, 20, 30));
    EXPECT_EQ(at(image, 95, 95), QColor(10, 20, 30));
    EXPECT_EQ(at(image, 50, 50), QColor(Qt::magenta));
}

namespace {

// Moves the render generation on when it is asked for its shapes, as a view
// change on the GUI thread would while this layer is being drawn.
class GenerationBumpingLayer : public GisLayerVector
{
public:
    explicit GenerationBumpingLayer(GisViewer& viewer)
        : GisLayerVector(QString())
        , m_viewer(viewer)
    {
    }
    QList<GisShape*> query(const GisExtent& extent) override
    {
        // Both flags are false, so the call asks for no cache to be cleared and just moves the
        // generation on. The base query still returns the shapes, so an empty band is the result
        // of the cancellation and not of missing data.
        m_viewer.invalidateRenderCache(false, false);
        return GisLayerVector::query(extent);
    }

private:
    // The viewer is not owned and has to outlive the layer; the test declares it first for that
    // reason to hold.
    GisViewer& m_viewer;
};

} // namespace

TEST(GisViewerDrawing, CancelledRenderStopsBeforeTheLayersAboveAndTheOverlay)
{
    GisViewer viewer;
    // Five bands from the bottom entry (left) to the top entry (right).
    std::vector<std::unique_ptr<GisLayerVector>> layers;
    // Each band is 20 pixels wide and 50 high, and band 2, from x = 40 to 60, is the one that
    // cancels the render.
    for (int band = 0; band < 5; ++band) {
        if (band == 2) {
            auto bumping = std::make_unique<GenerationBumpingLayer>(viewer);
            bumping->open();
            bumping->addPolygon(square(band * 20, 0, band * 20 + 20, 50));
            bumping->style() = fillOnly(QStringLiteral("#FF0000"));
            layers.push_back(std::move(bumping));
        } else {
            layers.push_back(
                polygonLayer({ square(band * 20, 0, band * 20 + 20, 50) }, QStringLiteral("#FF0000")));
        }
    }
    const GisShapePolygon overlay = square(0, 60, 100, 100);

    // Starts from the viewer's present generation, so the render is current until band 2 is
    // queried.
    RenderContext context = pixelContext(100, 100, GisViewerTestAccess::renderGeneration(viewer));
    // layers runs from bottom to top while the context wants the topmost entry first, hence the
    // countdown. Band 2 is the middle of five and keeps index 2 in both orders.
    for (int entry = 4; entry >= 0; --entry)
        context.layers.append({ layers[entry].get(), nullptr });
    context.shapes = { ShapeEntry { &overlay, fillOnly(QStringLiteral("#FF00FF")) } };
    withMetricRecords(context);

    RecordingRenderBackend backend;
    const QImage image = render(viewer, context, backend);
    EXPECT_EQ(at(image, 10, 25), QColor(Qt::red)) << "first layer";
    EXPECT_EQ(at(image, 30, 25), QColor(Qt::red)) << "second layer";
    // x = 50 is the cancelling layer itself; 70 and 90 are the two above it.
    for (double x : { 50.0, 70.0, 90.0 })
        EXPECT_EQ(at(image, x, 25), background) << "layer at " << x;
    EXPECT_EQ(at(image, 50, 80), background) << "overlay";
    // The cancelled layer had begun no batch and counted nothing.
    EXPECT_EQ(backend.batches.size(), 2);
    EXPECT_EQ(context.metrics->featureCount, 2);
    EXPECT_EQ(context.metrics->layers[2].drawCalls, 0);
}

TEST(GisViewerDrawing, PolygonBatchesAreBoundedAndNeverSplitARing)
{
    GisViewer viewer;
    QList<GisShapePolygon> small;
    // Squares 4 pixels wide on a 6-pixel pitch, 30 to a row, leave gaps of 2 pixels and fill 20
    // rows inside the 200-pixel view.
    for (int i = 0; i < 600; ++i) {
        const double x = (i % 30) * 6.0;
        // The integer division gives the row and has to happen before the multiplication: i = 31
        // lands at (6, 6).
        const double y = (i / 30) * 6.0;
        small.append(square(x, y, x + 4, y + 4));
    }
    auto many = polygonLayer(small, QStringLiteral("#FF0000"));
    RenderContext context = pixelContext(200, 200);
    context.layers = { { many.get(), nullptr } };
    RecordingRenderBackend backend;
    QImage image = render(viewer, context, backend);
    // A batch holds at most 512 of these rings, so 600 split into 512 and 88.
    ASSERT_EQ(backend.batches.size(), 2);
    EXPECT_EQ(backend.batches[0].size(), 512);
    EXPECT_EQ(backend.batches[1].size(), 88);
    EXPECT_EQ(at(image, 2, 2), QColor(Qt::red));
    // x = 5 falls in the gap between the first square, which ends at 4, and the second, which
    // starts at 6.
    EXPECT_EQ(at(image, 5, 2), background);

    // A star of 70,000 vertices on a circle 16,700 pixels across, its spikes
    // 4 pixels deep, keeps every vertex through simplification: too many for
    // any batch with another ring in it. Its top edge crosses the image.
    const int vertices = 70000;
    // Chosen so that neighbouring vertices are 1.5 pixels apart along the circle: 70,000 x 1.5 /
    // (2 pi) gives a radius of about 16,711.
    const double radius = vertices * 1.5 / (2.0 * M_PI);
    GisShapePart teeth;
    for (int k = 0; k < vertices; ++k) {
        const double angle = 2.0 * M_PI * k / vertices;
        // Odd vertices lie 2 pixels outside the circle and even ones 2 pixels inside.
        const double r = radius + ((k % 2) ? 2.0 : -2.0);
        // The circle's centre is at (100, 60 - radius), so angle 0 is its top at about y = 60.
        // Over the 100 pixels to either side the circle falls by just 0.3 pixels, so the lower
        // part of the image is filled.
        teeth.append(GisShapePoint(100.0 + r * std::sin(angle), 60.0 - radius + r * std::cos(angle)));
    }
    teeth.append(teeth.first());
    GisShapePolygon sawtooth;
    sawtooth.parts().append(teeth);
    // The long ring stands between two small ones, so the batch before it has to be closed and a
    // new one begun after it, keeping the drawing order.
    auto mixed = polygonLayer(
        { square(150, 150, 160, 160), sawtooth, square(170, 150, 180, 160) }, QStringLiteral("#FF0000"));
    context.layers = { { mixed.get(), nullptr } };
    RecordingRenderBackend second;
    image = render(viewer, context, second);
    // 35 pixels below the star's top edge, well clear of the spikes.
    EXPECT_EQ(at(image, 100, 25), QColor(Qt::red));
    ASSERT_EQ(second.batches.size(), 3);
    EXPECT_EQ(second.batches[0].size(), 1);
    ASSERT_EQ(second.batches[1].size(), 1) << "the long ring alone";
    // More than 65,536 vertices recorded for one ring shows that it was neither thinned below that
    // nor cut into pieces.
    EXPECT_GT(second.batches[1].first(), 65536);
    EXPECT_EQ(second.batches[2].size(), 1);
}

TEST(GisViewerDrawing, SimpleRendererStyleReplacesTheLayerStyle)
{
    GisViewer viewer;
    auto layer = polygonLayer({ square(10, 10, 90, 90) }, QStringLiteral("#FF0000"));
    // The layer keeps its own red style, so green can come only from the renderer.
    layer->setSymbolRenderer(std::make_unique<GisSimpleSymbolRenderer>(fillOnly(QStringLiteral("#00FF00"))));
    RenderContext context = pixelContext(100, 100);
    context.layers = { { layer.get(), nullptr } };
    EXPECT_EQ(at(render(viewer, context), 50, 50), QColor(Qt::green));
}

TEST(GisViewerDrawing, CollapsedRingsOfALayerAreDrawnAsLines)
{
    GisViewer viewer;
    // Every vertex lies within a pixel of one of two: the ring thins to two.
    GisShapePolygon sliver;
    // The points at x = 10 and 10.2 are 0.28 pixels apart, and so are those at 90 and 90.2.
    sliver.parts().append({ GisShapePoint(10, 50), GisShapePoint(10.2, 50.2), GisShapePoint(90, 50),
        GisShapePoint(90.2, 50.2), GisShapePoint(10, 50) });
    auto layer = polygonLayer({ sliver }, QStringLiteral("#FF0000"));
    // Replaces the transparent line of fillOnly, so the collapsed ring has an outline colour to be
    // drawn in.
    layer->style().setLineColor(QStringLiteral("#0000FF"));
    RenderContext context = pixelContext(100, 100);
    context.layers = { { layer.get(), nullptr } };
    withMetricRecords(context);
    RecordingRenderBackend backend;
    render(viewer, context, backend);
    // Two points enclose no area, so nothing goes to the polygon batches; the shape is one
    // polyline and still counts as drawn.
    EXPECT_TRUE(backend.batches.isEmpty());
    ASSERT_EQ(backend.polylineCalls.size(), 1);
    EXPECT_EQ(backend.polylineCalls.first().pen.color(), QColor(Qt::blue));
    EXPECT_EQ(context.metrics->drawnFeatureCount, 1);
}

// Without an outline a polygon too small to fill a pixel shows in its fill's
// colour: a fill-only layer zoomed out keeps its look instead of vanishing.
TEST(GisViewerDrawing, CollapsedRingsOfAFillOnlyLayerTakeTheFillsColour)
{
    GisViewer viewer;
    // A sliver that thins to a line, and a square a third of a pixel wide.
    GisShapePolygon sliver;
    sliver.parts().append({ GisShapePoint(10, 50), GisShapePoint(10.2, 50.2), GisShapePoint(90, 50),
        GisShapePoint(90.2, 50.2), GisShapePoint(10, 50) });
    // The square runs from 70.3 to 70.6 and so lies within a single pixel.
    auto layer = polygonLayer({ sliver, square(70.3, 20.3, 70.6, 20.6) }, QStringLiteral("#FF0000"));
    RenderContext context = pixelContext(100, 100);
    context.layers = { { layer.get(), nullptr } };
    const QImage image = render(viewer, context);
    // Whichever way the painter rounds a thin line or a point, the pixels
    // about it are red, or half red over the background.
    const auto redAbout = [&](double x, double y) {
        int red = 0;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const QColor pixel = at(image, x + dx, y + dy);
                // Plain background has equal red and green and fails the test. Half red over it
                // gives about 241 against 114, well past the margin of 60.
                red += pixel.red() > pixel.green() + 60 ? 1 : 0;
            }
        }
        return red;
    };
    // Probes near both ends and in the middle show that the line spans the sliver and is not a dot
    // at one vertex.
    for (const double x : { 20.0, 50.0, 80.0 })
        EXPECT_GE(redAbout(x, 50), 1) << x;
    EXPECT_GE(redAbout(70, 20), 1);
}

TEST(GisViewerDrawing, LayerQueryExtentInTheLayersSystem)
{
    GisViewer viewer;
    auto layer = polygonLayer({ square(0, 0, 100, 100) }, QStringLiteral("#FF0000"));
    auto empty = polygonLayer({}, QStringLiteral("#FF0000"));
    RenderContext context = pixelContext(100, 100);

    struct Case
    {
        const char* name;
        const GisLayerVector* layer;
        GisExtent query;
        GisExtent clipped; // layerQueryExtent
        GisExtent viewport; // layerViewportQueryExtent
    };
    const GisExtent far(200, 200, 300, 300);
    // layerQueryExtent cuts the query down to the layer's extent, while layerViewportQueryExtent
    // leaves it whole. When there is no layer, or the layer has no extent, there is nothing to cut
    // against and both return the query. An empty query stays empty in both.
    for (const Case& c : {
             // The layer's extent is widened by a ten-millionth of its
             // largest coordinate: a driver may round it to inside its data.
             Case { "overlapping", layer.get(), GisExtent(50, 50, 150, 150),
                 GisExtent(50, 50, 100 + 1e-5, 100 + 1e-5), GisExtent(50, 50, 150, 150) },
             Case { "apart", layer.get(), far, GisExtent(), far },
             Case { "layer without extent", empty.get(), far, far, far },
             Case { "no layer", nullptr, far, far, far },
             Case { "empty query", layer.get(), GisExtent(), GisExtent(), GisExtent() },
         }) {
        SCOPED_TRACE(c.name);
        context.queryExtent = c.query;
        const GisExtent clipped = viewer.layerQueryExtent(c.layer, context);
        const GisExtent viewport = viewer.layerViewportQueryExtent(c.layer, context);
        ASSERT_EQ(clipped.isEmpty(), c.clipped.isEmpty());
        ASSERT_EQ(viewport.isEmpty(), c.viewport.isEmpty());
        if (!clipped.isEmpty()) {
            // In the overlapping case this side comes unchanged from the query and can be compared
            // exactly. The upper side comes from the widened layer extent, whose arithmetic may
            // round, so it gets a small tolerance.
            EXPECT_EQ(clipped.xMin(), c.clipped.xMin());
            EXPECT_DOUBLE_EQ(clipped.yMax(), c.clipped.yMax());
        }
        if (!viewport.isEmpty()) {
            EXPECT_EQ(viewport.xMin(), c.viewport.xMin());
            EXPECT_EQ(viewport.yMax(), c.viewport.yMax());
        }
    }

    // A geographic layer under Web Mercator is only asked for what Mercator
    // covers, however far north the view reaches.
    auto world = polygonLayer({ square(-180, -90, 180, 90) }, QStringLiteral("#FF0000"));
    world->setCoordinateSystem(CoordinateSystemFactory::fromEpsg(4326));
    context.crs = CoordinateSystemFactory::fromEpsg(3857);
    ASSERT_TRUE(context.crs);
    // Mercator's square ends at about y = 2.0e7, so the top of 4e7 lies far outside and has to be
    // held at 85.05 degrees. The bottom, 1e7, is near 66.4 degrees north, and x = 1e6 is about
    // 8.98 degrees east, which explains the bounds of 60 and 9 below.
    context.queryExtent = GisExtent(-1e6, 1e7, 1e6, 4e7);
    for (const GisExtent& extent : { viewer.layerQueryExtent(world.get(), context),
             viewer.layerViewportQueryExtent(world.get(), context) }) {
        ASSERT_FALSE(extent.isEmpty());
        EXPECT_NEAR(extent.yMax(), 85.0511287798066, 1e-9);
        EXPECT_GT(extent.yMin(), 60.0);
        EXPECT_LT(extent.xMax(), 9.0);
    }

    // A layer system GDAL cannot read leaves nothing to query.
    auto broken = polygonLayer({ square(0, 0, 10, 10) }, QStringLiteral("#FF0000"));
    // The context still has Web Mercator as its system here, so the query would have to be
    // converted into this unreadable one.
    broken->setCoordinateSystem(std::make_shared<CoordinateSystem>(
        0, QStringLiteral("Broken"), false, QStringLiteral("not a coordinate system"), std::nullopt));
    EXPECT_TRUE(viewer.layerQueryExtent(broken.get(), context).isEmpty());
    EXPECT_TRUE(viewer.layerViewportQueryExtent(broken.get(), context).isEmpty());
}

namespace {

// Every ring of every polygon of the geometry, in order, as one shape.
GisShapePolygon shapeOf(const OGRGeometry& geometry)
{
    // Outer rings and holes become plain parts with no mark of which is which, so telling them
    // apart is left to the drawing. A geometry that is neither a polygon nor a multipolygon gives
    // a shape without parts.
    GisShapePolygon shape;
    const auto addPolygon = [&](const OGRPolygon& polygon) {
        for (const OGRLinearRing* ring : polygon) {
            GisShapePart part;
            for (const OGRPoint& point : *ring)
                part.append(GisShapePoint(point.getX(), point.getY()));
            shape.parts().append(part);
        }
    };
    // Flattening drops the Z and M variants of the type, so a polygon with heights still matches
    // wkbPolygon.
    const OGRwkbGeometryType type = wkbFlatten(geometry.getGeometryType());
    if (type == wkbPolygon)
        addPolygon(*geometry.toPolygon());
    else if (type == wkbMultiPolygon)
        for (const OGRPolygon* polygon : *geometry.toMultiPolygon())
            addPolygon(*polygon);
    return shape;
}

// Yields an empty list when the file does not open, so callers check the count before they use it.
std::vector<std::unique_ptr<OGRGeometry>> readGeometries(const QString& file)
{
    return readLayerGeometries(QStringLiteral(QUILLMERE_TEST_DATA_DIR) + QStringLiteral("/vector/") + file);
}

RenderContext fittedContext(const OGREnvelope& envelope, const QSize& size)
{
    // The fields are passed by name because OGREnvelope keeps both x values before the y values,
    // while GisExtent takes the lower corner first.
    return fittedViewContext(GisExtent(envelope.MinX, envelope.MinY, envelope.MaxX, envelope.MaxY), size);
}

} // namespace

TEST(GisViewerDrawing, CountiesCoverWhatGdalRasterizesAndHolesStayEmpty)
{
    std::vector<std::unique_ptr<OGRGeometry>> counties = readGeometries(QStringLiteral("nc.shp"));
    ASSERT_EQ(counties.size(), 100u);

    // A hole in every fifth single-ring county: its rim 0.08 degrees wide
    // (about 8 pixels here) is all that stays filled.
    std::vector<OGRPoint> holeProbes;
    for (size_t i = 0; i < counties.size(); i += 5) {
        if (wkbFlatten(counties[i]->getGeometryType()) != wkbPolygon)
            continue;
        OGRPolygon* county = counties[i]->toPolygon();
        // A negative distance shrinks the county. A narrow one may vanish or fall into several
        // pieces, and such counties are passed over below.
        std::unique_ptr<OGRGeometry> hole(county->Buffer(-0.08));
        // Shrunk by a further 0.04 degrees, about 4 pixels here, so that a probe taken inside it
        // is well clear of the hole's edge.
        std::unique_ptr<OGRGeometry> deep(county->Buffer(-0.12));
        if (!hole || hole->IsEmpty() || wkbFlatten(hole->getGeometryType()) != wkbPolygon || !deep
            || deep->IsEmpty())
            continue;
        // addRing copies the ring, so the buffer can be freed. The county itself is changed, and
        // as the layer and the oracle are both filled from it later, they get the same hole.
        county->addRing(hole->toPolygon()->getExteriorRing());
        // OGR hands back a new geometry that the caller must free, hence the unique_ptr. A point
        // on the surface lies inside the shape even where a centroid would fall outside.
        std::unique_ptr<OGRGeometry> probe(
            OGRGeometry::FromHandle(OGR_G_PointOnSurface(OGRGeometry::ToHandle(deep.get()))));
        ASSERT_TRUE(probe && !probe->IsEmpty());
        holeProbes.push_back(*probe->toPoint());
    }
    // Guards against a run in which nearly every county was skipped and the hole check proved
    // little.
    ASSERT_GE(holeProbes.size(), 5u);

    auto layer = std::make_unique<GisLayerVector>(QString());
    layer->open();
    OGREnvelope envelope;
    std::vector<OGRGeometry*> oracleInput;
    for (const auto& county : counties) {
        layer->addPolygon(shapeOf(*county));
        OGREnvelope one;
        county->getEnvelope(&one);
        // A fresh OGREnvelope is empty, so the first merge simply takes over the county's own box.
        envelope.Merge(one);
        oracleInput.push_back(county.get());
    }
    layer->style() = fillOnly(QStringLiteral("#8040C0"));

    GisViewer viewer;
    RenderContext context = fittedContext(envelope, QSize(900, 320));
    context.layers = { { layer.get(), nullptr } };
    const QImage image = render(viewer, context);
    const std::vector<unsigned char> oracle
        = rasterizeGeometries(oracleInput, context.size, context.extent, context.scale);
    // The two rasterizers may decide differently about pixels on a boundary, so 2 percent of the
    // union may disagree.
    EXPECT_GE(coverageIoU(image, oracle, background), 0.98);
    for (const OGRPoint& probe : holeProbes) {
        // Probes are in degrees and go through the viewer's own mapping with the same context that
        // drew the image.
        const QPointF screen = viewer.worldToScreen(GisShapePoint(probe.getX(), probe.getY()), context);
        EXPECT_EQ(image.pixelColor(screen.toPoint()), background) << probe.getX() << " " << probe.getY();
    }
}

TEST(GisViewerDrawing, GeographicLayerLandsWhereOgrProjectsItInWebMercator)
{
    std::vector<std::unique_ptr<OGRGeometry>> cantons = readGeometries(QStringLiteral("lux.shp"));
    ASSERT_FALSE(cantons.empty());
    auto layer = std::make_unique<GisLayerVector>(QString());
    layer->open();
    // The layer is filled in degrees, and this has to happen before the cantons are transformed
    // further down, because that changes them in place.
    layer->setCoordinateSystem(CoordinateSystemFactory::fromEpsg(4326));
    for (const auto& canton : cantons)
        layer->addPolygon(shapeOf(*canton));
    layer->style() = fillOnly(QStringLiteral("#8040C0"));

    OGRSpatialReference geographic;
    OGRSpatialReference mercator;
    geographic.importFromEPSG(4326);
    mercator.importFromEPSG(3857);
    // EPSG:4326 defines latitude as its first axis, and GDAL 3 follows that unless told otherwise.
    // The traditional order puts longitude in x, as the file's points have it.
    geographic.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    mercator.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> toMercator(
        OGRCreateCoordinateTransformation(&geographic, &mercator));
    ASSERT_TRUE(toMercator);
    OGREnvelope envelope;
    std::vector<OGRGeometry*> oracleInput;
    for (const auto& canton : cantons) {
        // From here on the cantons hold metres and serve the oracle alone; the layer keeps the
        // degrees copied earlier.
        ASSERT_EQ(canton->transform(toMercator.get()), OGRERR_NONE);
        OGREnvelope one;
        canton->getEnvelope(&one);
        envelope.Merge(one);
        oracleInput.push_back(canton.get());
    }

    GisViewer viewer;
    RenderContext context = fittedContext(envelope, QSize(300, 400));
    // With the map in Mercator and the layer in degrees, the viewer has to do the projection that
    // OGR did for the oracle.
    context.crs = CoordinateSystemFactory::fromEpsg(3857);
    context.layers = { { layer.get(), nullptr } };
    const QImage image = render(viewer, context);
    EXPECT_GE(coverageIoU(image,
                  rasterizeGeometries(oracleInput, context.size, context.extent, context.scale), background),
        0.98);
}

namespace {

// A GeoPackage of one layer in EPSG:4326 written through GDAL, holding the
// geometries.
void writeGeoPackage(
    const QString& path, OGRwkbGeometryType type, const std::vector<OGRGeometry*>& geometries)
{
    // The dataset is closed when this owner goes out of scope, so the file is complete once the
    // function returns and can be opened again by path.
    GDALDatasetUniquePtr dataset = Quillmere::Tests::createVectorDataset("GPKG", path);
    ASSERT_TRUE(dataset);
    OGRSpatialReference geographic;
    ASSERT_EQ(geographic.importFromEPSG(4326), OGRERR_NONE);
    OGRLayer* layer = dataset->CreateLayer("edge", &geographic, type, nullptr);
    ASSERT_NE(layer, nullptr);
    for (OGRGeometry* geometry : geometries) {
        OGRFeature feature(layer->GetLayerDefn());
        // SetGeometry stores a copy, so the geometries stay with the caller and outlast the
        // feature.
        feature.SetGeometry(geometry);
        ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
}

// The layer extent GDAL reports without reading the features.
OGREnvelope reportedExtent(const QString& path)
{
    OGREnvelope envelope;
    std::unique_ptr<GDALDataset> dataset(
        GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    // EXPECT is used because GoogleTest's ASSERT macros return without a value and do not compile
    // in a function that returns one.
    EXPECT_TRUE(dataset);
    if (dataset)
        EXPECT_EQ(dataset->GetLayer(0)->GetExtent(&envelope, FALSE), OGRERR_NONE);
    return envelope;
}

} // namespace

// GDAL's GeoPackage driver reports a layer's extent to 15 significant digits,
// rounded to the nearest: the lowest row of points (y = 7.416666666666667)
// lies below the reported minimum and the rightmost column right of the
// maximum. Every point is drawn and hit all the same, and so are lines that
// lie along those two edges.
TEST(GisViewerDrawing, FeaturesOnTheEdgeOfAGeoPackageLayerAreDrawnAndHit)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // At 15 significant digits this becomes 7.41666666666667, which is larger, so the reported
    // minimum moves above the lowest points.
    const double bottom = 7.416666666666667;
    // At 15 digits this becomes 9.87654321098765, which is smaller, so the reported maximum moves
    // left of the last column.
    const double right = 9.876543210987654;
    const std::vector<double> columns { 3.1234567890123456, 4.81, 6.5, 8.19, right };
    const std::vector<double> rows { bottom, 8.2, 9.0, 9.75 };
    std::vector<std::unique_ptr<OGRGeometry>> owned;
    std::vector<OGRGeometry*> points;
    for (const double y : rows) {
        for (const double x : columns) {
            owned.push_back(std::make_unique<OGRPoint>(x, y));
            points.push_back(owned.back().get());
        }
    }
    auto alongBottom = std::make_unique<OGRLineString>();
    // This line supplies the lowest y of the line layer and the next one its largest x, so the
    // same two edges are rounded inwards in both files.
    alongBottom->addPoint(columns.front(), bottom);
    alongBottom->addPoint(columns.at(3), bottom);
    auto alongRight = std::make_unique<OGRLineString>();
    alongRight->addPoint(right, rows.at(1));
    alongRight->addPoint(right, rows.back());
    const std::vector<OGRGeometry*> lines { alongBottom.get(), alongRight.get() };

    const QString pointsPath = folder.filePath(QStringLiteral("points.gpkg"));
    const QString linesPath = folder.filePath(QStringLiteral("lines.gpkg"));
    writeGeoPackage(pointsPath, wkbPoint, points);
    writeGeoPackage(linesPath, wkbLineString, lines);
    // What makes the fixture: both edges lie inside the data as reported.
    for (const QString& path : { pointsPath, linesPath }) {
        // If the driver ever reported exact extents, the test would no longer exercise the
        // rounding; these assertions make it fail instead of passing for nothing.
        const OGREnvelope reported = reportedExtent(path);
        ASSERT_GT(reported.MinY, bottom) << path.toStdString();
        ASSERT_LT(reported.MaxX, right) << path.toStdString();
    }

    const QColor red(0xC0, 0x20, 0x20);
    // 400 x 300 pixels of 0.0225 degrees: the extent has the image's shape.
    const GisExtent view(2.0, 6.4, 11.0, 13.15);
    const double scale = 400.0 / view.width();
    // Rows count down from the top edge: the lowest points, at y = 7.41667, fall in row
    // int(5.73333 / 0.0225) = 254.
    const auto pixelOf = [&](double x, double y) {
        return QPoint(int((x - view.xMin()) * scale), int((view.yMax() - y) * scale));
    };
    struct Case
    {
        const char* label;
        QString path;
        // Where the drawing must show.
        std::vector<std::pair<double, double>> probes;
    };
    std::vector<std::pair<double, double>> pointProbes;
    for (const double y : rows)
        for (const double x : columns)
            pointProbes.emplace_back(x, y);
    const std::vector<Case> cases {
        { "points", pointsPath, pointProbes },
        { "lines along the edges", linesPath,
            { { 3.5, bottom }, { 5.0, bottom }, { 7.5, bottom }, { right, 8.5 }, { right, 9.5 } } },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.label);
        // A new viewer for each case makes the layer just loaded the one at index 0.
        GisViewer viewer;
        viewer.resize(400, 300);
        QString error;
        ASSERT_TRUE(viewer.addLayerFromPath(row.path, &error)) << error.toStdString();
        GisLayerStyle style;
        style.setPointColor(red.name());
        style.setPointSize(6.0F);
        style.setLineColor(red.name());
        style.setLineWidth(3.0F);
        viewer.layerAt(0)->style() = style;
        const QImage image = viewer.renderToImage(QSize(400, 300), view, &error);
        // A failed render shows up as a wrong size here, with its message, before any pixel is
        // read.
        ASSERT_EQ(image.size(), QSize(400, 300)) << error.toStdString();
        // renderToImage is given the view as an argument, but the hit test is not, so the viewer
        // itself has to be moved to it first.
        viewer.setViewExtent(view);
        for (const auto& [x, y] : row.probes) {
            EXPECT_EQ(image.pixelColor(pixelOf(x, y)), red) << x << ", " << y;
            EXPECT_FALSE(viewer.hitTestFeatures(GisShapePoint(x, y), 0.01).isEmpty()) << x << ", " << y;
        }
    }
}
