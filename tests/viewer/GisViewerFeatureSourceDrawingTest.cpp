#include "GdalRasterizeOracle.h"
#include "GisViewerTestAccess.h"
#include "GisViewerTestSupport.h"
#include "RecordingRenderBackend.h"
#include "core/coordinate_systems/CoordinateSystemFactory.h"
#include "core/coordinate_systems/CoordinateTransformer.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/symbology/GisCategorizedSymbolRenderer.h"
#include "core/symbology/GisSimpleSymbolRenderer.h"
#include "core/symbology/GisSymbolContext.h"
#include "formats/vector/shapefile/GisLayerSHP.h"
#include "support/OgrTestFiles.h"
#include "support/TestData.h"
#include "viewer/GisViewer.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"
#include "viewer/rendering/QtPainterRenderBackend.h"
#include "viewer/rendering/RenderMetrics.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <cpl_error.h>
#include <gdal_alg.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

using Quillmere::Core::CoordinateSystems::CoordinateSystemFactory;
using Quillmere::Core::CoordinateSystems::CoordinateTransformer;
using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Spatial::SpatialIndexType;
using Quillmere::Core::Symbology::GisCategorizedSymbolClass;
using Quillmere::Core::Symbology::GisCategorizedSymbolRenderer;
using Quillmere::Core::Symbology::GisSimpleSymbolRenderer;
using Quillmere::Core::Symbology::GisSymbolContext;
using Quillmere::Core::Symbology::GisSymbolRenderer;
using Quillmere::Formats::Vector::Shapefile::GisLayerSHP;
using Quillmere::Tests::copySample;
using Quillmere::Tests::Viewer::coverageIoU;
using Quillmere::Tests::Viewer::fittedViewContext;
using Quillmere::Tests::Viewer::rasterizeGeometries;
using Quillmere::Tests::Viewer::readLayerGeometries;
using Quillmere::Tests::Viewer::RecordingRenderBackend;
using Quillmere::Tests::Viewer::TemporaryLog;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::LayerEntry;
using Quillmere::Viewer::FeatureSources::GdalShapefileFeatureSource;
using Quillmere::Viewer::Rendering::IRenderBackend;
using Quillmere::Viewer::Rendering::QtPainterRenderBackend;
using Quillmere::Viewer::Rendering::RenderContext;
using Quillmere::Viewer::Rendering::RenderLayerMetrics;
using Quillmere::Viewer::Rendering::RenderMetrics;

namespace {

const QColor background(228, 228, 228);

// ---- Fixtures written through GDAL ----

struct Feature
{
    std::unique_ptr<OGRGeometry> geometry;
    int category = 0;
};

// A shapefile with an integer field CAT.
void writeShapefile(const QString& path, OGRwkbGeometryType type, const std::vector<Feature>& features)
{
    const auto file = Quillmere::Tests::Viewer::createShapefile(path, type, { { "CAT", OFTInteger } });
    OGRLayer* layer = file.layer;
    ASSERT_NE(layer, nullptr);
    for (const Feature& feature : features) {
        OGRFeature row(layer->GetLayerDefn());
        row.SetField(0, feature.category);
        row.SetGeometry(feature.geometry.get());
        ASSERT_EQ(layer->CreateFeature(&row), OGRERR_NONE);
    }
}

std::unique_ptr<OGRLinearRing> boxRing(double x0, double y0, double x1, double y1)
{
    auto ring = std::make_unique<OGRLinearRing>();
    ring->addPoint(x0, y0);
    ring->addPoint(x0, y1);
    ring->addPoint(x1, y1);
    ring->addPoint(x1, y0);
    ring->addPoint(x0, y0);
    return ring;
}

std::unique_ptr<OGRGeometry> box(double x0, double y0, double x1, double y1)
{
    auto polygon = std::make_unique<OGRPolygon>();
    polygon->addRingDirectly(boxRing(x0, y0, x1, y1).release());
    return polygon;
}

// A square with a square hole of half its size in the middle.
std::unique_ptr<OGRGeometry> boxWithHole(double x0, double y0, double size)
{
    auto polygon = std::make_unique<OGRPolygon>();
    polygon->addRingDirectly(boxRing(x0, y0, x0 + size, y0 + size).release());
    const double q = size / 4.0;
    polygon->addRingDirectly(boxRing(x0 + q, y0 + q, x0 + 3 * q, y0 + 3 * q).release());
    return polygon;
}

// A regular polygon of `corners` corners: corners + 1 points with the
// closing one.
std::unique_ptr<OGRGeometry> regularPolygon(double cx, double cy, double radius, int corners)
{
    auto ring = std::make_unique<OGRLinearRing>();
    for (int i = 0; i < corners; ++i) {
        const double angle = 2.0 * std::numbers::pi * i / corners;
        ring->addPoint(cx + radius * std::cos(angle), cy + radius * std::sin(angle));
    }
    ring->closeRings();
    auto polygon = std::make_unique<OGRPolygon>();
    polygon->addRingDirectly(ring.release());
    return polygon;
}

// A shapefile of columns x rows parcels of 0.8 x 0.8 units, `step` units
// apart, written row by row; the parcels of column x of class classOf(x).
void writeParcelGrid(
    const QString& path, int columns, int rows, int step, const std::function<int(int)>& classOf)
{
    std::vector<Feature> parcels;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < columns; ++x) {
            const double x0 = x * step + 0.1;
            const double y0 = y * step + 0.1;
            parcels.push_back({ box(x0, y0, x0 + 0.8, y0 + 0.8), classOf(x) });
        }
    }
    writeShapefile(path, wkbPolygon, parcels);
}

// ---- A layer with its open source, and a pass over it ----

struct SourcedLayer
{
    std::unique_ptr<GisLayerSHP> layer;
    std::shared_ptr<GdalShapefileFeatureSource> source;

    LayerEntry entry() const { return { layer.get(), source }; }
};

SourcedLayer openSourced(const QString& path)
{
    SourcedLayer sourced;
    sourced.layer = std::make_unique<GisLayerSHP>(path);
    sourced.layer->open();
    sourced.source = std::make_shared<GdalShapefileFeatureSource>(
        path, SpatialIndexType::RTree, false, nullptr, nullptr, nullptr, -1);
    EXPECT_TRUE(sourced.source->open()) << path.toStdString();
    return sourced;
}

// Opaque fill and an invisible outline, so that covered pixels are exactly
// the filled ones.
GisLayerStyle fillOnly(const QString& fill)
{
    GisLayerStyle style;
    style.setFillColor(fill);
    style.setFillOpacity(255);
    style.setLineColor(QStringLiteral("#00000000"));
    return style;
}

// A view of the extent that fills the image's width exactly, with metric
// records for the one layer.
RenderContext fittedContext(const GisExtent& extent, const QSize& size, const LayerEntry& entry)
{
    RenderContext context = fittedViewContext(extent, size);
    context.layers = { entry };
    context.metrics = std::make_shared<RenderMetrics>();
    RenderLayerMetrics record;
    record.layerIndex = 0;
    context.metrics->layers.append(record);
    return context;
}

QImage drawPass(const GisViewer& viewer, const RenderContext& context, IRenderBackend& backend)
{
    QImage image(context.size, QImage::Format_ARGB32);
    image.fill(background);
    EXPECT_TRUE(backend.begin(image));
    EXPECT_TRUE(viewer.drawFeatureSourceLayer(backend, context.layers.at(0), 0, context, nullptr));
    backend.end();
    return image;
}

QImage drawPass(const GisViewer& viewer, const RenderContext& context)
{
    QtPainterRenderBackend backend;
    return drawPass(viewer, context, backend);
}

QPoint screenOf(const GisViewer& viewer, double x, double y, const RenderContext& context)
{
    return viewer.worldToScreen(GisShapePoint(x, y), context).toPoint();
}

// ---- The rasterizer as the coverage oracle ----

std::vector<unsigned char> rasterize(const QString& path, const RenderContext& context)
{
    const std::vector<std::unique_ptr<OGRGeometry>> geometries = readLayerGeometries(path);
    EXPECT_FALSE(geometries.empty()) << path.toStdString();
    std::vector<OGRGeometry*> burnt;
    for (const auto& geometry : geometries)
        burnt.push_back(geometry.get());
    return rasterizeGeometries(burnt, context.size, context.extent, context.scale);
}

GisExtent extentOf(const GdalShapefileFeatureSource& source)
{
    return source.extent();
}

// A renderer that reads attributes and runs a hook on every style it gives.
class HookRenderer : public GisSymbolRenderer
{
public:
    explicit HookRenderer(std::function<void(int)> hook)
        : m_hook(std::move(hook))
    {
    }
    int type() const override { return 0; }
    GisLayerStyle styleForFeature(const GisSymbolContext&) const override
    {
        m_hook(++m_calls);
        return fillOnly(QStringLiteral("#203040"));
    }
    std::unique_ptr<GisSymbolRenderer> clone() const override
    {
        return std::make_unique<HookRenderer>(m_hook);
    }
    int calls() const { return m_calls; }

private:
    std::function<void(int)> m_hook;
    mutable std::atomic<int> m_calls { 0 };
};

// Categories 1, 2, ... of the field CAT; with `lines`, outlined in those
// colours, else without outline.
std::unique_ptr<GisCategorizedSymbolRenderer> categories(
    const QStringList& fills, const QStringList& lines = {})
{
    auto renderer = std::make_unique<GisCategorizedSymbolRenderer>(QStringLiteral("CAT"));
    for (int i = 0; i < fills.size(); ++i) {
        GisCategorizedSymbolClass symbolClass;
        symbolClass.value = i + 1;
        symbolClass.style = fillOnly(fills.at(i));
        if (i < lines.size())
            symbolClass.style.setLineColor(lines.at(i));
        renderer->addClass(symbolClass);
    }
    return renderer;
}

} // namespace

TEST(GisViewerFeatureSourceDrawing, PolygonsCoverWhatGdalRasterizesAndHolesStayEmpty)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString holesPath = folder.filePath(QStringLiteral("holes.shp"));
    std::vector<Feature> holed;
    std::vector<QPointF> holeCentres;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 4; ++column) {
            holed.push_back({ boxWithHole(column * 250.0, row * 250.0, 200.0), 1 });
            holeCentres.emplace_back(column * 250.0 + 100.0, row * 250.0 + 100.0);
        }
    }
    writeShapefile(holesPath, wkbPolygon, holed);

    struct Case
    {
        const char* label;
        QString path;
        QSize size;
    };
    const std::vector<Case> cases {
        { "counties", copySample(folder, QStringLiteral("vector/nc.shp")), QSize(900, 320) },
        { "countries", copySample(folder, QStringLiteral("vector/naturalearth_lowres.shp")),
            QSize(900, 450) },
        { "holes", holesPath, QSize(400, 300) },
    };
    GisViewer viewer;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.label);
        SourcedLayer sourced = openSourced(row.path);
        sourced.layer->style() = fillOnly(QStringLiteral("#8040C0"));
        const RenderContext context = fittedContext(extentOf(*sourced.source), row.size, sourced.entry());
        const QImage image = drawPass(viewer, context);
        EXPECT_GE(coverageIoU(image, rasterize(row.path, context), background), 0.98);
        if (QString::fromLatin1(row.label) == QLatin1String("holes")) {
            for (const QPointF& centre : holeCentres)
                EXPECT_EQ(image.pixelColor(screenOf(viewer, centre.x(), centre.y(), context)), background);
            EXPECT_EQ(image.pixelColor(screenOf(viewer, 20.0, 20.0, context)), QColor(0x80, 0x40, 0xC0));
        }
        EXPECT_EQ(context.metrics->layers.at(0).drawCalls, 1);
        EXPECT_EQ(context.metrics->featureCount, sourced.source->featureCount());
    }
}

// Each tiny parcel shows as a dot of its own category colour: a categorized
// layer at a small scale keeps its look instead of vanishing.
TEST(GisViewerFeatureSourceDrawing, TinyParcelsShowTheirCategoryColours)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("parcels.shp"));
    // 150 x 60 parcels, one per unit cell, in three bands.
    const int columns = 150;
    const int rows = 60;
    writeParcelGrid(path, columns, rows, 1, [](int x) { return 1 + x / 50; });

    // A dot shows what a polygon of that size shows: its outline, or its fill
    // when it has none.
    const QStringList fills { QStringLiteral("#E03020"), QStringLiteral("#20B040"),
        QStringLiteral("#2040E0") };
    const QStringList lines { QStringLiteral("#701810"), QStringLiteral("#105820"),
        QStringLiteral("#102070") };
    struct Case
    {
        const char* label;
        QStringList lines;
        QStringList expected;
    };
    GisViewer viewer;
    for (const Case& row : { Case { "outlined", lines, lines }, Case { "without outline", {}, fills } }) {
        SCOPED_TRACE(row.label);
        SourcedLayer sourced = openSourced(path);
        sourced.layer->setSymbolRenderer(categories(fills, row.lines));
        const RenderContext context
            = fittedContext(GisExtent(0, 0, columns, rows), QSize(columns, rows), sourced.entry());
        const QImage image = drawPass(viewer, context);

        const auto closest = [&](const QColor& pixel) {
            int best = -1;
            int bestDistance = 0;
            for (int i = 0; i < row.expected.size(); ++i) {
                const QColor colour(row.expected.at(i));
                const int distance = std::abs(pixel.red() - colour.red())
                    + std::abs(pixel.green() - colour.green()) + std::abs(pixel.blue() - colour.blue());
                if (best < 0 || distance < bestDistance) {
                    best = i;
                    bestDistance = distance;
                }
            }
            return best;
        };
        for (int band = 0; band < 3; ++band) {
            int matching = 0;
            for (int y = 0; y < rows; ++y) {
                for (int x = band * 50; x < band * 50 + 50; ++x) {
                    const QColor pixel = image.pixelColor(x, y);
                    matching += pixel != background && closest(pixel) == band;
                }
            }
            EXPECT_GE(matching, 50 * rows * 95 / 100) << "band " << band;
        }
        EXPECT_EQ(context.metrics->drawnFeatureCount, columns * rows);
    }
}

// Tiny parcels of a renderer of many classes, interleaved in record order:
// each dot has its own class's fill, however many classes come and go.
TEST(GisViewerFeatureSourceDrawing, TinyParcelsOfManyClassesEachShowTheirOwnFill)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("many.shp"));
    // 100 columns of 20 parcels, four units apart (a pixel each: their dots
    // do not touch), column c of class c + 1: consecutive records have
    // different classes.
    constexpr int Columns = 100;
    constexpr int Rows = 20;
    constexpr int Step = 4;
    writeParcelGrid(path, Columns, Rows, Step, [](int x) { return 1 + x; });
    QStringList fills;
    for (int c = 0; c < Columns; ++c)
        fills.append(QColor::fromRgb((c * 97) % 256, (c * 29 + 40) % 256, (c * 151 + 90) % 256).name());

    SourcedLayer sourced = openSourced(path);
    sourced.layer->setSymbolRenderer(categories(fills));
    const RenderContext context = fittedContext(
        GisExtent(0, 0, Columns * Step, Rows * Step), QSize(Columns * Step, Rows * Step), sourced.entry());
    GisViewer viewer;
    const QImage image = drawPass(viewer, context);
    for (int x = 0; x < Columns; ++x) {
        for (int y = 0; y < Rows; ++y) {
            // The pixel the dot's centre lies in.
            const QPointF centre
                = viewer.worldToScreen(GisShapePoint(x * Step + 0.5, y * Step + 0.5), context);
            EXPECT_EQ(image.pixelColor(int(std::floor(centre.x())), int(std::floor(centre.y()))),
                QColor(fills.at(x)))
                << "column " << x << ", row " << y;
        }
    }
    EXPECT_EQ(context.metrics->drawnFeatureCount, Columns * Rows);
}

// Polygons too small to see are dots in their place among the layer's
// records: a dot lies under the polygons after it and over those before it,
// in a layer of one style and in one styled per feature alike.
TEST(GisViewerFeatureSourceDrawing, TinyPolygonsStackInRecordOrder)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("stack.shp"));
    // At a scale of 0.1 pixel per unit the 12 x 8 polygons are 1.2 pixels
    // across, the squares 30: a dot under the first square, and over the
    // second.
    std::vector<Feature> features;
    features.push_back({ box(249, 251, 261, 259), 1 });
    features.push_back({ box(100, 100, 400, 400), 2 });
    features.push_back({ box(600, 600, 900, 900), 2 });
    features.push_back({ box(749, 751, 761, 759), 1 });
    writeShapefile(path, wkbPolygon, features);

    const QColor dotColour(QStringLiteral("#E03020"));
    const QColor squareColour(QStringLiteral("#2040E0"));
    GisViewer viewer;
    for (const bool perFeature : { false, true }) {
        SCOPED_TRACE(perFeature ? "styled per feature" : "one style");
        SourcedLayer sourced = openSourced(path);
        if (perFeature) {
            sourced.layer->setSymbolRenderer(categories({ dotColour.name(), squareColour.name() }));
        } else {
            // One fill; the dots take the outline's colour, which the
            // squares' outline (under their fill at the centre) never shows.
            GisLayerStyle style = fillOnly(squareColour.name());
            style.setLineColor(dotColour.name());
            sourced.layer->style() = style;
        }
        const RenderContext context
            = fittedContext(GisExtent(0, 0, 1000, 1000), QSize(100, 100), sourced.entry());
        const QImage image = drawPass(viewer, context);
        // The pixel a dot's centre lies in (the dots centre on pixels).
        const auto pixelOf = [&](double x, double y) {
            const QPointF screen = viewer.worldToScreen(GisShapePoint(x, y), context);
            return QPoint(int(std::floor(screen.x())), int(std::floor(screen.y())));
        };
        EXPECT_EQ(image.pixelColor(pixelOf(255, 255)), squareColour) << "a dot drawn before a square";
        EXPECT_EQ(image.pixelColor(pixelOf(755, 755)), dotColour) << "a dot drawn after a square";
        EXPECT_EQ(context.metrics->drawnFeatureCount, 4);
    }
}

// A renderer that gives every feature the same style still decides the look,
// for polygons drawn whole and for polygons drawn as dots alike.
TEST(GisViewerFeatureSourceDrawing, ASimpleRendererStyleIsUsed)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("simple.shp"));
    std::vector<Feature> features;
    features.push_back({ box(10, 10, 60, 60), 1 });
    features.push_back({ box(80.1, 80.1, 80.9, 80.9), 1 });
    writeShapefile(path, wkbPolygon, features);

    SourcedLayer sourced = openSourced(path);
    sourced.layer->style() = fillOnly(QStringLiteral("#FF0000"));
    sourced.layer->style().setLineColor(QStringLiteral("#FF00FF"));
    GisLayerStyle rendered = fillOnly(QStringLiteral("#0000FF"));
    rendered.setLineColor(QStringLiteral("#00FF00"));
    sourced.layer->setSymbolRenderer(std::make_unique<GisSimpleSymbolRenderer>(rendered));

    GisViewer viewer;
    RecordingRenderBackend backend;
    const RenderContext context = fittedContext(GisExtent(0, 0, 100, 100), QSize(100, 100), sourced.entry());
    const QImage image = drawPass(viewer, context, backend);
    EXPECT_EQ(image.pixelColor(screenOf(viewer, 35, 35, context)), QColor(0, 0, 255));
    ASSERT_EQ(backend.pointCalls.size(), 1);
    EXPECT_EQ(backend.pointCalls.at(0).count, 1);
    EXPECT_EQ(backend.pointCalls.at(0).pen.color(), QColor(0, 255, 0));
    // The dot covers the pixel holding the polygon, whichever way the painter
    // rounds an aliased point.
    const QPoint dot = screenOf(viewer, 80.5, 80.5, context);
    int green = 0;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx)
            green += image.pixelColor(dot + QPoint(dx, dy)) == QColor(0, 255, 0) ? 1 : 0;
    }
    EXPECT_GE(green, 1);
}

TEST(GisViewerFeatureSourceDrawing, SevenHundredRingsFillTwoBatches)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("rings.shp"));
    std::vector<Feature> features;
    for (int i = 0; i < 700; ++i)
        features.push_back({ regularPolygon(10.0 + (i % 28) * 20.0, 10.0 + (i / 28) * 20.0, 6.0, 9), 1 });
    writeShapefile(path, wkbPolygon, features);

    SourcedLayer sourced = openSourced(path);
    sourced.layer->style() = fillOnly(QStringLiteral("#406080"));
    GisViewer viewer;
    RecordingRenderBackend backend;
    const RenderContext context = fittedContext(GisExtent(0, 0, 560, 500), QSize(560, 500), sourced.entry());
    drawPass(viewer, context, backend);
    ASSERT_EQ(backend.batches.size(), 2);
    EXPECT_EQ(backend.batches.at(0), QList<int>(512, 10));
    EXPECT_EQ(backend.batches.at(1), QList<int>(188, 10));
    EXPECT_EQ(context.metrics->drawnFeatureCount, 700);
}

// At 10 units per pixel a polygon of 12 x 8 units (1.2 pixels) is a dot drawn
// with the line pen from its record alone; one of 16 x 8 (1.6 pixels) is read
// and drawn as a polygon.
TEST(GisViewerFeatureSourceDrawing, TinyPolygonsAreDotsWithoutDecoding)
{
    struct Case
    {
        double width;
        int pointCalls;
        int batches;
        qint64 decodes;
    };
    const Case cases[] = { { 12.0, 1, 0, 0 }, { 16.0, 0, 1, 1 } };
    GisViewer viewer;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.width);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("tiny.shp"));
        std::vector<Feature> features;
        features.push_back({ box(500, 500, 500 + row.width, 508), 1 });
        writeShapefile(path, wkbPolygon, features);

        SourcedLayer sourced = openSourced(path);
        GisLayerStyle style = fillOnly(QStringLiteral("#406080"));
        style.setLineColor(QStringLiteral("#102030"));
        style.setLineWidth(2.0F);
        sourced.layer->style() = style;
        RecordingRenderBackend backend;
        const RenderContext context
            = fittedContext(GisExtent(0, 0, 1000, 1000), QSize(100, 100), sourced.entry());
        ASSERT_DOUBLE_EQ(context.scale, 0.1);
        const qint64 before = sourced.source->geometryCacheSnapshot().decodes;
        drawPass(viewer, context, backend);
        EXPECT_EQ(sourced.source->geometryCacheSnapshot().decodes - before, row.decodes);
        EXPECT_EQ(backend.batches.size(), row.batches);
        ASSERT_EQ(backend.pointCalls.size(), row.pointCalls);
        if (row.pointCalls > 0) {
            EXPECT_EQ(backend.pointCalls.at(0).count, 1);
            // The line pen, widened by the smallest drawn size: a polygon
            // that small spans about that much with its outline.
            QPen dotPen = GisViewer::makeLinePen(style);
            dotPen.setWidthF(dotPen.widthF() + 1.5);
            EXPECT_EQ(backend.pointCalls.at(0).pen, dotPen);
        }
        EXPECT_EQ(context.metrics->drawnFeatureCount, 1);
    }
}

// A fill-only layer zoomed out until its polygons are under the smallest
// drawn size keeps its look: each polygon is a dot of the colour it would
// show, its fill (the outline being invisible), where GDAL's rasterizer burns
// the pixels it touches. A GeoPackage in EPSG:4326 of 6000 squares and
// triangles 0.2 to 1.4 pixels across, exported as a host exports it, drawn
// with one style (its dots from the shared read of the pass) and through a
// renderer (each dot from its feature's look) alike. Tolerance: 90 % of the
// pixels GDAL touches differ from the background, and 95 % of the pixels
// nearer the fill than the background touch one that GDAL touches.
TEST(GisViewerFeatureSourceDrawing, SubPixelPolygonsOfAFillOnlyStyleCoverWhatGdalRasterizes)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("small.gpkg"));
    constexpr int Polygons = 6000;
    {
        GDALDatasetUniquePtr dataset = Quillmere::Tests::createVectorDataset("GPKG", path);
        ASSERT_TRUE(dataset);
        OGRSpatialReference geographic;
        ASSERT_EQ(geographic.importFromEPSG(4326), OGRERR_NONE);
        OGRLayer* layer = dataset->CreateLayer("small", &geographic, wkbPolygon, nullptr);
        ASSERT_NE(layer, nullptr);
        OGRFieldDefn category("CAT", OFTInteger);
        ASSERT_EQ(layer->CreateField(&category), OGRERR_NONE);
        std::mt19937 random(17);
        std::uniform_real_distribution<double> longitude(0.5, 39.5);
        std::uniform_real_distribution<double> latitude(0.5, 29.5);
        std::uniform_real_distribution<double> across(0.02, 0.14);
        ASSERT_EQ(layer->StartTransaction(), OGRERR_NONE);
        for (int i = 0; i < Polygons; ++i) {
            const double x = longitude(random);
            const double y = latitude(random);
            const double half = across(random) / 2.0;
            auto ring = std::make_unique<OGRLinearRing>();
            ring->addPoint(x - half, y - half);
            if (i % 2 == 0)
                ring->addPoint(x - half, y + half);
            ring->addPoint(x + half, y + half);
            ring->addPoint(x + half, y - half);
            ring->closeRings();
            OGRPolygon polygon;
            polygon.addRingDirectly(ring.release());
            OGRFeature feature(layer->GetLayerDefn());
            feature.SetField(0, 1);
            feature.SetGeometry(&polygon);
            ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
        }
        ASSERT_EQ(layer->CommitTransaction(), OGRERR_NONE);
    }

    // 400 x 300 pixels of 0.1 degree.
    const GisExtent extent(0.0, 0.0, 40.0, 30.0);
    const QSize size(400, 300);
    const std::vector<std::unique_ptr<OGRGeometry>> geometries = readLayerGeometries(path);
    ASSERT_EQ(geometries.size(), std::size_t(Polygons));
    std::vector<OGRGeometry*> burnt;
    for (const auto& geometry : geometries)
        burnt.push_back(geometry.get());
    const std::vector<unsigned char> touched = rasterizeGeometries(burnt, size, extent, 10.0, true);
    const auto touchedAt = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < size.width() && y < size.height()
            && touched[std::size_t(y) * size.width() + x] != 0;
    };

    const QColor fill(0x20, 0x60, 0xA0);
    const auto distance = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    for (const bool perFeature : { false, true }) {
        SCOPED_TRACE(perFeature ? "through a renderer" : "one style");
        GisViewer viewer;
        QString error;
        ASSERT_TRUE(viewer.addLayerFromPath(path, &error)) << error.toStdString();
        viewer.setMapBackgroundColor(background);
        viewer.layerAt(0)->style() = fillOnly(fill.name());
        if (perFeature)
            viewer.layerAt(0)->setSymbolRenderer(categories({ fill.name() }));
        const QImage image
            = viewer.renderToImage(size, extent, &error).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), size) << error.toStdString();

        long touchedCount = 0;
        long touchedShown = 0;
        long painted = 0;
        long paintedByTouched = 0;
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                const QColor colour = image.pixelColor(x, y);
                if (touchedAt(x, y)) {
                    ++touchedCount;
                    touchedShown += colour != background ? 1 : 0;
                }
                if (distance(colour, fill) >= distance(colour, background))
                    continue;
                ++painted;
                bool nearTouched = false;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        nearTouched = nearTouched || touchedAt(x + dx, y + dy);
                paintedByTouched += nearTouched ? 1 : 0;
            }
        }
        ASSERT_GT(touchedCount, 10000);
        EXPECT_GE(double(touchedShown) / double(touchedCount), 0.9) << touchedShown << " of " << touchedCount;
        ASSERT_GT(painted, 0);
        EXPECT_GE(double(paintedByTouched) / double(painted), 0.95) << paintedByTouched << " of " << painted;
    }
}

// A vertex that the map's system cannot take (a latitude beyond the pole, on
// a Web Mercator map) is left out of the drawing rather than drawn at its own
// coordinates read as the map's, which would send an edge across the view:
// the polygon keeps its other corners, and GDAL's error handler (whose
// default writes a line to the standard error) hears nothing of it.
TEST(GisViewerFeatureSourceDrawing, AVertexTheMapCannotTakeIsLeftOut)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("beyond.shp"));
    auto ring = std::make_unique<OGRLinearRing>();
    for (const auto& [x, y] :
        { std::pair { 9.0, 49.0 }, { 9.0, 51.0 }, { 10.0, 95.0 }, { 11.0, 51.0 }, { 11.0, 49.0 } })
        ring->addPoint(x, y);
    ring->closeRings();
    auto polygon = std::make_unique<OGRPolygon>();
    polygon->addRingDirectly(ring.release());
    std::vector<Feature> features;
    features.push_back({ std::move(polygon), 1 });
    writeShapefile(path, wkbPolygon, features);

    SourcedLayer sourced = openSourced(path);
    sourced.layer->setCoordinateSystem(CoordinateSystemFactory::fromEpsg(4326));
    const QColor fill(QStringLiteral("#2040E0"));
    sourced.layer->style() = fillOnly(fill.name());
    const auto mercator = CoordinateSystemFactory::fromEpsg(3857);
    ASSERT_TRUE(sourced.layer->coordinateSystem() && mercator);
    const CoordinateTransformer toMap(*sourced.layer->coordinateSystem(), *mercator);
    const auto onMap = [&](double x, double y) { return toMap.transform(GisShapePoint(x, y)); };
    const GisShapePoint low = onMap(8, 48);
    const GisShapePoint high = onMap(12, 52);
    RenderContext context
        = fittedContext(GisExtent(low.x(), low.y(), high.x(), high.y()), QSize(200, 200), sourced.entry());
    context.crs = mercator;

    static std::atomic<int> reports { 0 };
    reports = 0;
    CPLErrorHandler before = CPLSetErrorHandler([](CPLErr, CPLErrorNum, const char*) { ++reports; });
    GisViewer viewer;
    const QImage image = drawPass(viewer, context);
    CPLSetErrorHandler(before);
    EXPECT_EQ(reports.load(), 0);

    const auto screen = [&](const GisShapePoint& point) { return viewer.worldToScreen(point, context); };
    EXPECT_EQ(image.pixelColor(screen(onMap(10, 50)).toPoint()), fill);
    EXPECT_EQ(image.pixelColor(screen(onMap(9.5, 50.5)).toPoint()), fill);
    // Where the vertex would land read as Web Mercator metres (near the map's
    // origin, far below and left of the view), and the way to it from the
    // top of the polygon: beneath the polygon that way lies nothing.
    const QPointF top = screen(onMap(10, 51));
    const QPointF far = screen(GisShapePoint(10, 95));
    const double bottom = screen(onMap(10, 49)).y();
    ASSERT_GT(far.y(), double(image.height()));
    int looked = 0;
    for (double t = 0.0; t <= 1.0; t += 0.001) {
        const QPointF p = top + t * (far - top);
        if (p.y() < bottom + 4.0 || p.y() >= image.height() || p.x() < 0.0 || p.x() >= image.width())
            continue;
        ++looked;
        EXPECT_EQ(image.pixelColor(p.toPoint()), background) << p.x() << ", " << p.y();
    }
    EXPECT_GT(looked, 0);
    EXPECT_EQ(context.metrics->drawnFeatureCount, 1);
}

// Rows deleted in the layer's pending edits are left out without a trace;
// a replaced geometry is drawn where the replacement lies.
TEST(GisViewerFeatureSourceDrawing, PendingProviderEditsAreHonoured)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("edited.shp"));
    std::vector<Feature> features;
    for (int i = 0; i < 10; ++i)
        features.push_back({ box(i * 10.0 + 1, 1, i * 10.0 + 9, 9), 1 });
    writeShapefile(path, wkbPolygon, features);

    struct Case
    {
        int deleted;
        int features;
        int drawn;
    };
    GisViewer viewer;
    for (const Case row : { Case { 10, 0, 0 }, Case { 3, 7, 7 } }) {
        SCOPED_TRACE(row.deleted);
        SourcedLayer sourced = openSourced(path);
        sourced.layer->style() = fillOnly(QStringLiteral("#406080"));
        ASSERT_TRUE(sourced.layer->beginEdit());
        for (int id = 1; id <= row.deleted; ++id)
            ASSERT_TRUE(sourced.layer->deleteProviderFeatureEdit(id));
        RecordingRenderBackend backend;
        const RenderContext context
            = fittedContext(GisExtent(0, 0, 100, 10), QSize(100, 10), sourced.entry());
        const QImage image = drawPass(viewer, context, backend);
        EXPECT_EQ(context.metrics->featureCount, row.features);
        EXPECT_EQ(context.metrics->drawnFeatureCount, row.drawn);
        EXPECT_EQ(context.metrics->skippedFeatureCount, 0);
        EXPECT_EQ(image.pixelColor(screenOf(viewer, 5, 5, context)), background);
        EXPECT_EQ(backend.batches.isEmpty(), row.features == 0);
    }

    SourcedLayer sourced = openSourced(path);
    sourced.layer->style() = fillOnly(QStringLiteral("#406080"));
    ASSERT_TRUE(sourced.layer->beginEdit());
    auto moved = std::make_unique<GisShapePolygon>();
    moved->parts().append({ GisShapePoint(1, 1), GisShapePoint(1, 4), GisShapePoint(4, 4),
        GisShapePoint(4, 1), GisShapePoint(1, 1) });
    ASSERT_TRUE(sourced.layer->setProviderFeatureGeometryEdit(6, std::move(moved)));
    const RenderContext context = fittedContext(GisExtent(0, 0, 100, 10), QSize(100, 10), sourced.entry());
    const QImage image = drawPass(viewer, context);
    EXPECT_EQ(image.pixelColor(screenOf(viewer, 2.5, 2.5, context)), QColor(0x40, 0x60, 0x80));
    EXPECT_EQ(image.pixelColor(screenOf(viewer, 55, 5, context)), background);
    EXPECT_EQ(context.metrics->drawnFeatureCount, 10);
}

TEST(GisViewerFeatureSourceDrawing, PointsAreDrawnOverAHalo)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("points.shp"));
    std::vector<Feature> features;
    for (int i = 0; i < 3; ++i)
        features.push_back({ std::make_unique<OGRPoint>(10.0 + i * 20.0, 10.0), 1 });
    writeShapefile(path, wkbPoint, features);

    SourcedLayer sourced = openSourced(path);
    GisLayerStyle style;
    style.setPointColor(QStringLiteral("#FF0000"));
    style.setPointSize(1.0F);
    style.setLineColor(QStringLiteral("#000000"));
    style.setLineWidth(1.0F);
    sourced.layer->style() = style;
    GisViewer viewer;
    RecordingRenderBackend backend;
    const RenderContext context = fittedContext(GisExtent(0, 0, 100, 20), QSize(100, 20), sourced.entry());
    drawPass(viewer, context, backend);
    ASSERT_EQ(backend.pointCalls.size(), 2);
    EXPECT_EQ(backend.pointCalls.at(0).count, 3);
    EXPECT_DOUBLE_EQ(backend.pointCalls.at(0).pen.widthF(), 3.0);
    EXPECT_EQ(backend.pointCalls.at(0).pen.color(), QColor(0, 0, 0));
    EXPECT_EQ(backend.pointCalls.at(1).count, 3);
    EXPECT_DOUBLE_EQ(backend.pointCalls.at(1).pen.widthF(), 1.0);
    EXPECT_EQ(backend.pointCalls.at(1).pen.color(), QColor(255, 0, 0));
}

// A pass whose render was superseded draws nothing and leaves the metrics
// alone; the check runs before every 64th counted record, so a render
// superseded while the first 64 records are drawn stops at the 65th.
TEST(GisViewerFeatureSourceDrawing, CancellationIsNoticedEverySixtyFourRecords)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("many.shp"));
    std::vector<Feature> features;
    for (int i = 0; i < 200; ++i)
        features.push_back(
            { box((i % 20) * 5.0 + 1, (i / 20) * 5.0 + 1, (i % 20) * 5.0 + 4, (i / 20) * 5.0 + 4), 1 });
    writeShapefile(path, wkbPolygon, features);

    GisViewer viewer;
    {
        SourcedLayer sourced = openSourced(path);
        RecordingRenderBackend backend;
        RenderContext context = fittedContext(GisExtent(0, 0, 100, 50), QSize(100, 50), sourced.entry());
        context.generation = GisViewerTestAccess::renderGeneration(viewer) + 1;
        const QImage image = drawPass(viewer, context, backend);
        EXPECT_TRUE(backend.batches.isEmpty());
        EXPECT_TRUE(backend.pointCalls.isEmpty());
        EXPECT_EQ(image.pixelColor(screenOf(viewer, 2.5, 2.5, context)), background);
        EXPECT_EQ(context.metrics->featureCount, 0);
        EXPECT_EQ(context.metrics->layers.at(0).drawCalls, 0);
    }

    struct Case
    {
        int supersededAt;
        int styled;
    };
    for (const Case row : { Case { 1, 64 }, Case { 10, 64 }, Case { 64, 64 }, Case { 65, 128 } }) {
        SCOPED_TRACE(row.supersededAt);
        SourcedLayer sourced = openSourced(path);
        auto renderer = std::make_unique<HookRenderer>([&viewer, row](int call) {
            if (call == row.supersededAt)
                GisViewerTestAccess::advanceRenderGeneration(viewer);
        });
        const HookRenderer* hook = renderer.get();
        sourced.layer->setSymbolRenderer(std::move(renderer));
        RenderContext context = fittedContext(GisExtent(0, 0, 100, 50), QSize(100, 50), sourced.entry());
        context.generation = GisViewerTestAccess::renderGeneration(viewer);
        drawPass(viewer, context);
        EXPECT_EQ(hook->calls(), row.styled);
        EXPECT_EQ(context.metrics->featureCount, 0);
        EXPECT_EQ(context.metrics->layers.at(0).drawCalls, 0);
    }
}

// Passes over one source on several threads at once, each with its own
// backend, draw the same image.
TEST(GisViewerFeatureSourceDrawing, ConcurrentPassesDrawTheSameImage)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("shared.shp"));
    std::vector<Feature> features;
    for (int i = 0; i < 400; ++i) {
        const double x = (i % 20) * 20.0;
        const double y = (i / 20) * 20.0;
        features.push_back(
            { i % 3 == 0 ? boxWithHole(x + 2, y + 2, 16) : box(x + 9.6, y + 9.6, x + 10.4, y + 10.4),
                1 + i % 3 });
    }
    writeShapefile(path, wkbPolygon, features);

    SourcedLayer sourced = openSourced(path);
    sourced.layer->setSymbolRenderer(
        categories({ QStringLiteral("#E03020"), QStringLiteral("#20B040"), QStringLiteral("#2040E0") }));
    GisViewer viewer;
    const RenderContext context = fittedContext(GisExtent(0, 0, 400, 400), QSize(400, 400), sourced.entry());

    std::vector<QImage> images(4);
    std::vector<std::thread> threads;
    for (QImage& image : images)
        threads.emplace_back([&viewer, &context, &image] { image = drawPass(viewer, context); });
    for (std::thread& thread : threads)
        thread.join();
    const QImage reference = drawPass(viewer, context);
    EXPECT_NE(reference.pixelColor(screenOf(viewer, 3, 3, context)), background);
    for (const QImage& image : images)
        EXPECT_EQ(image, reference);
    EXPECT_EQ(context.metrics->layers.at(0).drawCalls, 5);
}

// With verbose logging a pass writes its step rows in order; a layer out of
// view stops after the skip row, and a cancelled pass says how far it came.
TEST(GisViewerFeatureSourceDrawing, StepRowsFollowThePass)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("logged.shp"));
    std::vector<Feature> features;
    for (int i = 0; i < 100; ++i)
        features.push_back({ box(i + 0.1, 0.1, i + 0.9, 0.9), 1 });
    writeShapefile(path, wkbPolygon, features);

    // The step names of the rows written since `from`, in order.
    const auto stepsSince = [](const TemporaryLog& log, qsizetype from) {
        QStringList steps;
        const QStringList rows = log.rows(QStringLiteral("viewer.render.step"));
        for (qsizetype i = from; i < rows.size(); ++i) {
            const QStringList columns = rows.at(i).split(QLatin1Char('\t'));
            for (const QString& column : columns) {
                if (column.startsWith(QLatin1String("layer."))
                    || column.startsWith(QLatin1String("vector."))) {
                    steps << column;
                    break;
                }
            }
        }
        return steps;
    };

    TemporaryLog log(Quillmere::Core::Common::LoggingMode::Verbose);
    ASSERT_TRUE(log.isValid());
    GisViewer viewer;
    SourcedLayer sourced = openSourced(path);
    const RenderContext context = fittedContext(GisExtent(0, 0, 100, 10), QSize(100, 10), sourced.entry());
    drawPass(viewer, context);
    EXPECT_EQ(stepsSince(log, 0),
        QStringList({ "layer.query.start", "layer.query.end", "vector.chunk.plan", "vector.clip.policy",
            "vector.chunk.execute.end", "vector.pipeline_timing.end", "vector.geometry.cache.end",
            "vector.screen_geometry.build.end", "vector.polygon_flush.breakdown.end", "vector.detail.guard",
            "layer.render.end" }));

    qsizetype written = log.rows(QStringLiteral("viewer.render.step")).size();
    RecordingRenderBackend backend;
    const RenderContext away = fittedContext(GisExtent(500, 500, 600, 510), QSize(100, 10), sourced.entry());
    drawPass(viewer, away, backend);
    EXPECT_EQ(stepsSince(log, written), QStringList({ "layer.query.start", "layer.query.skip" }));
    EXPECT_TRUE(backend.batches.isEmpty());
    EXPECT_EQ(away.metrics->layers.at(0).drawCalls, 0);

    // A render superseded while the pass draws (at its 30th record) says how
    // far it came; one superseded already when the pass starts (its layer's
    // read stops at once) cancels at the first record's check. Both cancel
    // inside the loop.
    sourced.layer->setSymbolRenderer(std::make_unique<HookRenderer>([&viewer](int call) {
        if (call == 30)
            GisViewerTestAccess::advanceRenderGeneration(viewer);
    }));
    struct Cancellation
    {
        const char* name;
        int generationAhead;
        const char* processed;
    };
    int cancelled = 0;
    for (const Cancellation& row : { Cancellation { "while drawing", 0, "logged processed=64" },
             Cancellation { "before the first record", 1, "logged processed=0" } }) {
        SCOPED_TRACE(row.name);
        written = log.rows(QStringLiteral("viewer.render.step")).size();
        RenderContext context = fittedContext(GisExtent(0, 0, 100, 10), QSize(100, 10), sourced.entry());
        context.generation = GisViewerTestAccess::renderGeneration(viewer) + row.generationAhead;
        drawPass(viewer, context);
        EXPECT_EQ(stepsSince(log, written),
            QStringList({ "layer.query.start", "layer.query.end", "vector.chunk.plan", "vector.clip.policy",
                "layer.cancelled", "vector.chunk.execute.end" }));
        const QStringList rows = log.rows(QStringLiteral("layer.cancelled"));
        ASSERT_EQ(rows.size(), ++cancelled);
        EXPECT_TRUE(rows.constLast().contains(QLatin1String(row.processed)))
            << rows.constLast().toStdString();
        EXPECT_FALSE(rows.constLast().contains(QStringLiteral("before-final-flush")));
        const QStringList chunkEnds = log.rows(QStringLiteral("vector.chunk.execute.end"));
        ASSERT_FALSE(chunkEnds.isEmpty());
        EXPECT_TRUE(chunkEnds.constLast().contains(QStringLiteral("cancelledChunkMs=")))
            << chunkEnds.constLast().toStdString();
        EXPECT_TRUE(chunkEnds.constLast().contains(QStringLiteral("completedChunks=0")))
            << chunkEnds.constLast().toStdString();
        EXPECT_EQ(context.metrics->layers.at(0).drawCalls, 0);
    }
}
