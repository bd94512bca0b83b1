// A file layer in an edit session is drawn as its commit would write it: the
// styles and labels of its rows follow their pending attribute edits, and the
// features added in the session are labelled with their own values.

#include "core/layers/GisLayerStyle.h"
#include "core/symbology/GisCategorizedSymbolRenderer.h"
#include "formats/gdal/GisLayerGdalVector.h"
#include "viewer/GisViewerTestAccess.h"
#include "viewer/GisViewerTestSupport.h"
#include "viewer/labeling/LabelCandidate.h"
#include "viewer/labeling/LabelEngine.h"
#include "viewer/rendering/QtPainterRenderBackend.h"

#include <QImage>
#include <QTemporaryDir>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Symbology::GisCategorizedSymbolClass;
using Quillmere::Core::Symbology::GisCategorizedSymbolRenderer;
using Quillmere::Formats::Common::Gdal::GisLayerGdalVector;
using Quillmere::Tests::Viewer::processEventsUntil;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::LayerEntry;
using Quillmere::Viewer::Labeling::LabelCandidate;
using Quillmere::Viewer::Labeling::LabelEngine;
using Quillmere::Viewer::Rendering::QtPainterRenderBackend;
using Quillmere::Viewer::Rendering::RenderContext;

namespace {

struct Format
{
    const char* driver;
    const char* file;
    // A feature without geometry before the second square: it takes a
    // feature id in the file but no row in the layer, so a GeoPackage's
    // records (numbered by feature id) and the layer's rows differ from
    // there on.
    bool unplaced;
};

constexpr Format formats[] = { { "GPKG", "squares.gpkg", false }, { "ESRI Shapefile", "squares.shp", false },
    { "GPKG", "gap.gpkg", true }, { "ESRI Shapefile", "gap.shp", true } };

std::string describe(const Format& format)
{
    return std::string(format.file) + (format.unplaced ? " with a feature without geometry" : "");
}

// Squares 10 units wide at x = 0, 20, 40 (y 0 to 10) with a name and a kind.
QString writeSquares(const QTemporaryDir& folder, const Format& format)
{
    GDALAllRegister();
    const QString path = folder.filePath(QString::fromUtf8(format.file));
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(format.driver);
    if (!driver)
        return {};
    std::unique_ptr<GDALDataset> dataset(
        driver->Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!dataset)
        return {};
    OGRLayer* layer = dataset->CreateLayer("squares", nullptr, wkbPolygon, nullptr);
    OGRFieldDefn name("name", OFTString);
    name.SetWidth(20);
    OGRFieldDefn kind("kind", OFTString);
    kind.SetWidth(4);
    if (!layer || layer->CreateField(&name) != OGRERR_NONE || layer->CreateField(&kind) != OGRERR_NONE)
        return {};
    const char* names[] = { "Alpha", "Beta", "Gamma" };
    const char* kinds[] = { "A", "A", "B" };
    for (int i = 0; i < 3; ++i) {
        if (format.unplaced && i == 1) {
            OGRFeature feature(layer->GetLayerDefn());
            feature.SetField("name", "Nowhere");
            if (layer->CreateFeature(&feature) != OGRERR_NONE)
                return {};
        }
        const double x = 20.0 * i;
        OGRLinearRing ring;
        ring.addPoint(x, 0);
        ring.addPoint(x + 10, 0);
        ring.addPoint(x + 10, 10);
        ring.addPoint(x, 10);
        ring.addPoint(x, 0);
        OGRPolygon polygon;
        polygon.addRing(&ring);
        OGRFeature feature(layer->GetLayerDefn());
        feature.SetField("name", names[i]);
        feature.SetField("kind", kinds[i]);
        feature.SetGeometry(&polygon);
        if (layer->CreateFeature(&feature) != OGRERR_NONE)
            return {};
    }
    return path;
}

GisLayerStyle filled(const char* colour)
{
    GisLayerStyle style;
    style.setFillColor(QString::fromLatin1(colour));
    style.setFillOpacity(255);
    style.setLineColor(QString::fromLatin1(colour));
    return style;
}

// Kind A red, kind B blue, anything else grey.
std::unique_ptr<GisCategorizedSymbolRenderer> kindRenderer()
{
    auto renderer = std::make_unique<GisCategorizedSymbolRenderer>(QStringLiteral("kind"));
    renderer->addClass(GisCategorizedSymbolClass { QStringLiteral("A"), filled("#FF0000"), {}, true });
    renderer->addClass(GisCategorizedSymbolClass { QStringLiteral("B"), filled("#0000FF"), {}, true });
    renderer->setDefaultStyle(filled("#808080"));
    return renderer;
}

// The view of every test: x -5 to 75 and y -5 to 15 at 10 pixels a unit.
const GisExtent view(-5, -5, 75, 15);
const QSize viewSize(800, 200);

QPoint pixelOf(double x, double y)
{
    return QPoint(int((x - view.xMin()) * 10), int((view.yMax() - y) * 10));
}

// The feature id a hit at the point gives, -1 without exactly one hit.
int featureIdAt(GisViewer& viewer, double x, double y)
{
    const auto hits = viewer.hitTestFeatures(GisShapePoint(x, y), 0.01);
    return hits.size() == 1 ? hits.at(0).featureId : -1;
}

struct Loaded
{
    std::unique_ptr<GisViewer> viewer = std::make_unique<GisViewer>();
    GisLayerGdalVector* layer = nullptr;
};

Loaded loadSquares(const QString& path)
{
    Loaded loaded;
    QString error;
    EXPECT_TRUE(loaded.viewer->addLayerFromPath(path, &error)) << error.toStdString();
    loaded.layer = dynamic_cast<GisLayerGdalVector*>(loaded.viewer->layerAt(0));
    EXPECT_NE(loaded.layer, nullptr);
    return loaded;
}

} // namespace

TEST(EditPendingDrawing, AttributeEditsRecolourTheirFeaturesBeforeTheCommit)
{
    // Probes in the middle of each square, where the second square was
    // before it is deleted, and beside the third where a move takes it.
    const GisShapePoint probes[] = { { 5, 5 }, { 25, 5 }, { 45, 5 }, { 65, 5 } };
    const QRgb red = qRgb(255, 0, 0);
    const QRgb blue = qRgb(0, 0, 255);
    const QRgb none = 0;

    for (const Format& format : formats) {
        SCOPED_TRACE(describe(format));
        QTemporaryDir folder;
        const QString path = writeSquares(folder, format);
        ASSERT_FALSE(path.isEmpty());
        Loaded loaded = loadSquares(path);
        ASSERT_NE(loaded.layer, nullptr);
        GisViewer& viewer = *loaded.viewer;
        loaded.layer->setSymbolRenderer(kindRenderer());
        ASSERT_TRUE(viewer.beginEditLayer(0));

        const auto expectColours = [&](const std::vector<QRgb>& expected, const char* step) {
            SCOPED_TRACE(step);
            QString error;
            const QImage map = viewer.renderToImage(viewSize, view, &error);
            ASSERT_FALSE(map.isNull()) << error.toStdString();
            // Between the squares nothing is drawn.
            const QRgb background = map.pixel(pixelOf(15, 5));
            for (std::size_t i = 0; i < expected.size(); ++i) {
                const QRgb pixel = map.pixel(pixelOf(probes[i].x(), probes[i].y()));
                EXPECT_EQ(pixel, expected[i] == none ? background : expected[i])
                    << "probe " << i << " is " << QColor(pixel).name().toStdString();
            }
        };
        const auto setKind = [&](double x, const char* kind) {
            const int featureId = featureIdAt(viewer, x, 5);
            ASSERT_GE(featureId, 1);
            ASSERT_TRUE(viewer.setFeatureAttributesInEditLayer(
                0, 0, featureId, { { QStringLiteral("kind"), QString::fromLatin1(kind) } }));
        };
        const auto select = [&](double x) {
            const auto hits = viewer.hitTestFeatures(GisShapePoint(x, 5), 0.01);
            ASSERT_EQ(hits.size(), 1);
            viewer.setSelectedFeature(hits.at(0));
        };

        expectColours({ red, red, blue, none }, "as the file has them");
        setKind(5, "B");
        expectColours({ blue, red, blue, none }, "the first square's kind set to B");
        // The second square deleted: the edits are no longer attribute
        // edits alone.
        select(25);
        ASSERT_TRUE(viewer.deleteSelectedFeaturesFromEditLayer());
        expectColours({ blue, none, blue, none }, "the second square deleted");
        // A moved feature keeps the colour of its values, and follows an
        // edit of them made after the move.
        select(45);
        ASSERT_TRUE(viewer.moveSelectedFeaturesInEditLayer(20, 0));
        viewer.clearSelectedFeatures();
        expectColours({ blue, none, none, blue }, "the third square moved");
        setKind(65, "A");
        expectColours({ blue, none, none, red }, "the moved square's kind set to A");

        ASSERT_TRUE(viewer.undoEditLayer(0));
        expectColours({ blue, none, none, blue }, "undo: the moved square's kind");
        ASSERT_TRUE(viewer.undoEditLayer(0));
        ASSERT_TRUE(viewer.undoEditLayer(0));
        expectColours({ blue, red, blue, none }, "undo: the move and the deletion");
        ASSERT_TRUE(viewer.undoEditLayer(0));
        expectColours({ red, red, blue, none }, "undo: the first square's kind");
        ASSERT_TRUE(viewer.redoEditLayer(0));
        expectColours({ blue, red, blue, none }, "redo: the first square's kind");

        // The commit writes what the map showed.
        ASSERT_TRUE(viewer.commitEditLayer(0));
        expectColours({ blue, red, blue, none }, "committed");
    }
}

TEST(EditPendingDrawing, RenderWorkersDrawThePendingValues)
{
    // The records of a GeoPackage with a feature without geometry are not
    // its rows: the edits are translated on the workers' passes.
    const Format& format = formats[2];
    ASSERT_TRUE(format.unplaced);
    QTemporaryDir folder;
    const QString path = writeSquares(folder, format);
    ASSERT_FALSE(path.isEmpty());
    Loaded loaded = loadSquares(path);
    ASSERT_NE(loaded.layer, nullptr);
    GisViewer& viewer = *loaded.viewer;
    loaded.layer->setSymbolRenderer(kindRenderer());
    // Wide enough for several tiles, so several workers draw the layer.
    viewer.resize(1600, 400);
    viewer.setViewExtent(view);
    ASSERT_TRUE(viewer.beginEditLayer(0));

    const auto frame = [&viewer] {
        const auto settled = [&viewer] {
            return processEventsUntil([&viewer] {
                return !GisViewerTestAccess::renderInProgress(viewer)
                    && !GisViewerTestAccess::renderDebounceTimer(viewer).isActive()
                    && GisViewerTestAccess::committedSnapshot(viewer).generation
                    == GisViewerTestAccess::renderGeneration(viewer);
            });
        };
        EXPECT_TRUE(settled());
        viewer.invalidateRenderCache(true, false);
        viewer.requestAsyncRender();
        EXPECT_TRUE(settled());
        return GisViewerTestAccess::committedSnapshot(viewer).image;
    };
    const auto colourAt = [&viewer](const QImage& image, double x) {
        return image.pixel(viewer.worldToScreen(GisShapePoint(x, 5)).toPoint());
    };
    const auto setKind = [&](double x, const char* kind) {
        const int featureId = featureIdAt(viewer, x, 5);
        ASSERT_GE(featureId, 1);
        ASSERT_TRUE(viewer.setFeatureAttributesInEditLayer(
            0, 0, featureId, { { QStringLiteral("kind"), QString::fromLatin1(kind) } }));
    };

    setKind(5, "B");
    setKind(45, "A");
    QImage image = frame();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(colourAt(image, 5), qRgb(0, 0, 255));
    EXPECT_EQ(colourAt(image, 25), qRgb(255, 0, 0));
    EXPECT_EQ(colourAt(image, 45), qRgb(255, 0, 0));
    ASSERT_TRUE(viewer.undoEditLayer(0));
    image = frame();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(colourAt(image, 5), qRgb(0, 0, 255));
    EXPECT_EQ(colourAt(image, 45), qRgb(0, 0, 255));
}

namespace {

struct PlacedLabel
{
    QString text;
    QPointF anchor;
};

// The labels the engine places for the layer entry, drawn alone into the
// test's view, in the order the engine gives them.
std::vector<PlacedLabel> placedLabels(const GisViewer& viewer, const LayerEntry& entry)
{
    RenderContext context = viewer.createRenderContext(GisViewerTestAccess::renderGeneration(viewer));
    context.extent = view;
    context.queryExtent = view;
    context.size = viewSize;
    context.target = QRect(QPoint(0, 0), viewSize);
    context.scale = 10.0;
    context.horizontalPadding = 0.0;
    context.verticalPadding = 0.0;
    context.layers = { entry };

    LabelEngine engine;
    QImage image(viewSize, QImage::Format_ARGB32_Premultiplied);
    QtPainterRenderBackend backend;
    EXPECT_TRUE(backend.begin(image));
    viewer.renderLayerPass(backend, entry, 0, context, &engine);
    backend.end();
    std::vector<PlacedLabel> placed;
    for (const LabelCandidate& label : engine.resolveCollisions(context.scale, 4.0, 100, nullptr))
        placed.push_back({ label.text, label.anchorPoint });
    std::sort(placed.begin(), placed.end(),
        [](const PlacedLabel& a, const PlacedLabel& b) { return a.anchor.x() < b.anchor.x(); });
    return placed;
}

// Each label named at the centre of its square (given by its x; every
// square is centred on y = 5).
void expectLabels(
    const std::vector<PlacedLabel>& placed, const std::vector<std::pair<double, QString>>& expected)
{
    ASSERT_EQ(placed.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(placed[i].text.toStdString(), expected[i].second.toStdString()) << "label " << i;
        EXPECT_EQ(placed[i].anchor, QPointF(pixelOf(expected[i].first, 5))) << "label " << i;
    }
}

} // namespace

TEST(EditPendingDrawing, LabelsShowTheSessionsValuesAndAddedFeaturesTheirOwn)
{
    for (const Format& format : formats) {
        SCOPED_TRACE(describe(format));
        QTemporaryDir folder;
        const QString path = writeSquares(folder, format);
        ASSERT_FALSE(path.isEmpty());
        Loaded loaded = loadSquares(path);
        ASSERT_NE(loaded.layer, nullptr);
        GisViewer& viewer = *loaded.viewer;
        GisLayerStyle style = loaded.layer->style();
        style.setShowLabels(true);
        style.setLabelField(QStringLiteral("name"));
        style.setLabelFontFamily(QStringLiteral("DejaVu Sans"));
        style.setLabelFontSize(10.0f);
        style.setLabelAllowOverlap(true);
        loaded.layer->style() = style;
        const LayerEntry withSource = GisViewerTestAccess::layerEntries(viewer).at(0);
        ASSERT_TRUE(withSource.featureSource);
        // The same layer drawn as one whose source is closed: only the
        // shapes it holds.
        const LayerEntry withoutSource { loaded.layer, nullptr };

        ASSERT_TRUE(viewer.beginEditLayer(0));
        const int second = featureIdAt(viewer, 25, 5);
        ASSERT_GE(second, 1);
        ASSERT_TRUE(viewer.setFeatureAttributesInEditLayer(
            0, 0, second, { { QStringLiteral("name"), QStringLiteral("Renamed") } }));
        // Added in the gap between the first two squares, within the file's
        // extent, which a layer drawn without its source is cut to.
        ASSERT_TRUE(viewer.addPolygonToEditLayer(0,
            { GisShapePoint(11, 0), GisShapePoint(19, 0), GisShapePoint(19, 10), GisShapePoint(11, 10) },
            { { QStringLiteral("name"), QStringLiteral("Added") },
                { QStringLiteral("kind"), QStringLiteral("A") } }));

        {
            SCOPED_TRACE("a renamed row and an added feature");
            expectLabels(placedLabels(viewer, withSource),
                { { 5, QStringLiteral("Alpha") }, { 15, QStringLiteral("Added") },
                    { 25, QStringLiteral("Renamed") }, { 45, QStringLiteral("Gamma") } });
            expectLabels(placedLabels(viewer, withoutSource), { { 15, QStringLiteral("Added") } });
        }
        ASSERT_TRUE(viewer.undoEditLayer(0));
        {
            SCOPED_TRACE("the addition undone");
            expectLabels(placedLabels(viewer, withSource),
                { { 5, QStringLiteral("Alpha") }, { 25, QStringLiteral("Renamed") },
                    { 45, QStringLiteral("Gamma") } });
        }
        ASSERT_TRUE(viewer.undoEditLayer(0));
        {
            SCOPED_TRACE("the renaming undone");
            expectLabels(placedLabels(viewer, withSource),
                { { 5, QStringLiteral("Alpha") }, { 25, QStringLiteral("Beta") },
                    { 45, QStringLiteral("Gamma") } });
        }
    }
}
