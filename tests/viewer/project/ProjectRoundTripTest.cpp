/*
 * Saves maps as project files, opens them in a second viewer and compares the two, looking both at
 * the XML text and at the layers that come back. The first test builds its map with a helper
 * class, moves the project together with its data, reopens it and saves it once more. The others
 * check which layers a project stores and that layers and view return in their own coordinate
 * systems. Styles and renderers are compared as XML text, so one comparison covers everything that
 * is written for them. The list order matters throughout: a newly added layer goes to the front,
 * and the tests reach layers by index.
 */
#include "ProjectTestSupport.h"
#include "core/coordinate_systems/CoordinateSystem.h"
#include "core/symbology/GisCategorizedSymbolRenderer.h"
#include "core/symbology/GisGraduatedSymbolRenderer.h"
#include "core/symbology/GisRuleBasedSymbolRenderer.h"
#include "core/symbology/GisSimpleSymbolRenderer.h"
#include "formats/gdal/GisLayerGdalVector.h"
#include "formats/web/GisLayerXYZ.h"
#include "support/ProjectedSamples.h"
#include "viewer/GisViewer.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using Quillmere::Core::Layers::GisLayer;
using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Spatial::SpatialIndexType;
using Quillmere::Core::Symbology::GisCategorizedSymbolClass;
using Quillmere::Core::Symbology::GisCategorizedSymbolRenderer;
using Quillmere::Core::Symbology::GisGraduatedClassificationMode;
using Quillmere::Core::Symbology::GisGraduatedSymbolRange;
using Quillmere::Core::Symbology::GisGraduatedSymbolRenderer;
using Quillmere::Core::Symbology::GisRuleBasedSymbolRenderer;
using Quillmere::Core::Symbology::GisSimpleSymbolRenderer;
using Quillmere::Core::Symbology::GisSymbolRule;
using Quillmere::Core::Symbology::GisSymbolRuleOperator;
using Quillmere::Formats::Raster::Xyz::GisLayerXYZ;
using Quillmere::Viewer::GisViewer;
using namespace Quillmere::Tests::Viewer::Project;

// The fill and line width tell one style from another, so styles that got swapped between layers
// or classes show up in the comparison; the other values are the same in all of them. 0.1 has no
// exact binary form, unlike 12.5, so both kinds of number pass through the file.
GisLayerStyle colouredStyle(const QString& fill, float lineWidth)
{
    GisLayerStyle style;
    style.setFillColor(fill);
    style.setLineWidth(lineWidth);
    style.setFillOpacity(77);
    style.setShowLabels(true);
    style.setLabelField(QStringLiteral("NAME"));
    style.setLabelMinVisibleScale(0.1);
    style.setLabelRepeatDistance(12.5);
    return style;
}

// A layer without a renderer gives empty text, so two such layers compare as equal, while a
// renderer lost on the way differs from the original's text.
QString rendererText(const GisLayer& layer)
{
    return layer.symbolRenderer() ? symbologyXml(*layer.symbolRenderer()) : QString();
}

// A map of every kind of file layer and a tile layer, each styled away from
// the defaults, one with each renderer kind.
class RoundTripMap
{
public:
    explicit RoundTripMap(const QString& dataFolder)
    {
        QDir().mkpath(dataFolder);
        writeSquares("ESRI Shapefile", dataFolder + QStringLiteral("/squares.shp"), 0, 0, 6);
        writeSquares("GPKG", dataFolder + QStringLiteral("/zones.gpkg"), 0, 3, 4);
        writeGeoTiff(dataFolder + QStringLiteral("/relief.tif"), 2, 5);
        writeSquares("ESRI Shapefile", dataFolder + QStringLiteral("/ruled.shp"), 0, 8, 3);

        viewer.resize(640, 480);
        // The layers are added after this, and none gets an index type of its own here. The test
        // later expects both the viewer and the squares layer to come back with QuadTree.
        viewer.setSpatialIndexType(SpatialIndexType::QuadTree);
        // Runs from the bottom of the list to the top: each layer goes in at index 0, so
        // ruled.shp, added first, ends up last at index 4.
        for (const char* file : { "ruled.shp", "relief.tif", "zones.gpkg", "squares.shp" }) {
            QString error;
            // ASSERT macros return from the function and cannot be used in a constructor, so a
            // failure is only recorded here and the test asserts the layer count again.
            EXPECT_TRUE(viewer.addLayerFromPath(dataFolder + QLatin1Char('/') + QLatin1String(file), &error))
                << file << ": " << error.toStdString();
        }
        // The tiles' address is on the local machine, so the test does not depend on a server
        // elsewhere.
        auto tiles = std::make_unique<GisLayerXYZ>(QStringLiteral("Tiles"),
            QStringLiteral("http://127.0.0.1:9/{z}/{x}/{y}.png"), 2, 15, 512, QStringLiteral("© test"));
        tiles->open();
        tiles->style() = colouredStyle(QStringLiteral("#445566"), 1.5f);
        // The one layer switched off here, so that a stored visibility has something to bring
        // back.
        tiles->setVisible(false);
        // Ownership passes to the viewer and tiles is empty from here on, so it has to be set up
        // before this line. Later changes go through mapLayerAt.
        viewer.addLayer(std::unique_ptr<GisLayer>(std::move(tiles)));
        EXPECT_EQ(viewer.layerCount(), 5);

        // List order now: Tiles, squares, zones, relief, ruled.
        GisLayer& squares = *viewer.mapLayerAt(1);
        // The ampersand and angle brackets have a meaning in XML, so the name survives only if it
        // is escaped on writing.
        squares.setName(QStringLiteral("Squares & <friends>"));
        squares.style() = colouredStyle(QStringLiteral("#102030"), 2.5f);
        auto categorized = std::make_unique<GisCategorizedSymbolRenderer>(QStringLiteral("KIND"));
        categorized->setDefaultStyle(colouredStyle(QStringLiteral("#000001"), 1.0f));
        // The two classes differ in colour, width, label and flag, so each class has to be stored
        // with its own values, also an empty label and a false flag.
        categorized->addClass(GisCategorizedSymbolClass {
            QVariant(1), colouredStyle(QStringLiteral("#FF0000"), 3.0f), "one", true });
        categorized->addClass(GisCategorizedSymbolClass {
            QVariant(2), colouredStyle(QStringLiteral("#00FF00"), 0.5f), "", false });
        squares.setSymbolRenderer(std::move(categorized));
        // 0.25 is exact in binary and is later looked for in the document as that very text.
        squares.setMinVisibleScale(0.25);
        squares.setMaxVisibleScale(1e9);

        GisLayer& zones = *viewer.mapLayerAt(2);
        zones.style() = colouredStyle(QStringLiteral("#203040"), 0.75f);
        auto graduated = std::make_unique<GisGraduatedSymbolRenderer>(QStringLiteral("AREA"));
        graduated->setClassificationMode(GisGraduatedClassificationMode::Quantile);
        graduated->addRange(GisGraduatedSymbolRange { 0.1, 2.5, true, false,
            colouredStyle(QStringLiteral("#0000FF"), 1.0f), QStringLiteral("small"), true });
        zones.setSymbolRenderer(std::move(graduated));
        // The cast is not checked at run time. It relies on index 2 being the GeoPackage layer,
        // which is a vector layer.
        static_cast<GisLayerVector&>(zones).setUseSpatialIndex(false);

        GisLayer& relief = *viewer.mapLayerAt(3);
        relief.style() = colouredStyle(QStringLiteral("#304050"), 4.0f);
        // The renderer's style differs from the layer's own style set above, so the two have to be
        // stored separately.
        relief.setSymbolRenderer(std::make_unique<GisSimpleSymbolRenderer>(colouredStyle("#ABCDEF", 2.0f)));

        GisLayer& ruled = *viewer.mapLayerAt(4);
        auto rules = std::make_unique<GisRuleBasedSymbolRenderer>();
        // The field name belongs to the single rule here, whereas the categorized and graduated
        // renderers above take one field for the whole renderer.
        GisSymbolRule rule;
        rule.fieldName = QStringLiteral("NAME");
        rule.ruleOperator = GisSymbolRuleOperator::StartsWith;
        rule.value = QStringLiteral("f1");
        rule.style = colouredStyle(QStringLiteral("#FEDCBA"), 6.0f);
        rules->addRule(rule);
        ruled.setSymbolRenderer(std::move(rules));

        // Comes last, so that adding layers cannot move the view afterwards.
        viewer.setViewExtent(GisExtent(0.5, 0.5, 6.5, 8.5));
    }

    GisViewer viewer;
};

TEST(ProjectRoundTrip, AMovedProjectComesBackWholeAndSavesTheSameElements)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString first = root.filePath(QStringLiteral("first"));
    // The project lies in maps and the files in data beside it, so the stored relative paths have
    // to climb one folder, as in ../data/squares.shp.
    const QString projectPath = first + QStringLiteral("/maps/city.qmp");
    RoundTripMap map(first + QStringLiteral("/data"));
    GisViewer& original = map.viewer;
    ASSERT_EQ(original.layerCount(), 5);

    // Counting starts once the map is complete, so signals sent while building it do not matter.
    int signalsSeen = 0;
    QObject::connect(&original, &GisViewer::layersChanged, [&signalsSeen] { ++signalsSeen; });
    QObject::connect(&original, &GisViewer::viewChanged, [&signalsSeen] { ++signalsSeen; });
    // Read back from the viewer instead of repeating the numbers given to it: a box 6 wide and 8
    // high does not have the shape of a 640 by 480 window, so the extent in use may differ.
    const GisExtent extentBefore = original.viewExtent();
    ASSERT_TRUE(original.saveProject(projectPath));
    // Saving changes nothing and tells nothing.
    EXPECT_EQ(signalsSeen, 0);
    EXPECT_EQ(original.viewExtent().xMin(), extentBefore.xMin());
    EXPECT_EQ(original.layerCount(), 5);

    const QString document = QString::fromUtf8(readBytes(projectPath));
    EXPECT_TRUE(document.startsWith(QLatin1String("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")));
    EXPECT_TRUE(document.contains(QLatin1String("<QuillmereProject version=\"2\" layerCount=\"5\">")));
    // Attributes are matched as running text, so their order and the four-space indent are fixed
    // by this check too.
    EXPECT_TRUE(
        document.contains(QLatin1String("\n    <View hasViewExtent=\"true\" spatialIndexType=\"QuadTree\"")));
    EXPECT_TRUE(document.contains(QLatin1String("relativePath=\"../data/squares.shp\"")));
    EXPECT_TRUE(document.contains(QLatin1String("type=\"xyz\" provider=\"xyz\"")));
    EXPECT_TRUE(document.contains(QLatin1String("minVisibleScale=\"0.25\"")));
    EXPECT_TRUE(document.contains(QLatin1String("crsName=\"WGS 84\" crsType=\"geographic\"")));
    // Four of the five layers have a renderer; the tile layer has none and gets no such element.
    EXPECT_EQ(elementsNamed(document, QStringLiteral("Symbology")).size(), 4);

    // The project and its data move together to another folder.
    const QString second = root.filePath(QStringLiteral("second"));
    // After this the files are gone from their old absolute paths, so the reopened project can
    // find them only through the relative ones.
    ASSERT_TRUE(QDir().rename(first, second));
    const QString movedProject = second + QStringLiteral("/maps/city.qmp");

    GisViewer reopened;
    // The same size as the original, because the extents are compared below and the window's shape
    // can affect them.
    reopened.resize(640, 480);
    ASSERT_TRUE(reopened.openProject(movedProject));
    ASSERT_EQ(reopened.layerCount(), 5);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const GisLayer& before = *original.mapLayerAt(i);
        const GisLayer& after = *reopened.mapLayerAt(i);
        EXPECT_EQ(after.name(), before.name());
        EXPECT_EQ(after.visible(), before.visible());
        // Scales are compared exactly, so the text in the file must carry enough digits to give
        // the same double again.
        EXPECT_EQ(after.minVisibleScale(), before.minVisibleScale());
        EXPECT_EQ(after.maxVisibleScale(), before.maxVisibleScale());
        EXPECT_EQ(styleXml(after.style()), styleXml(before.style()));
        EXPECT_EQ(rendererText(after), rendererText(before));
        EXPECT_EQ(GisViewer::layerTypeForLayer(after, GisViewer::layerPath(after)),
            GisViewer::layerTypeForLayer(before, GisViewer::layerPath(before)));
        // Layer 0 is the tile layer, which comes from a web address and has no file that could
        // have moved.
        if (i > 0)
            EXPECT_TRUE(GisViewer::layerPath(after).startsWith(second))
                << GisViewer::layerPath(after).toStdString();
    }
    // Index 2 is zones, where the spatial index was switched off, and index 1 is squares, which
    // took its type from the viewer. The casts rely on this order.
    EXPECT_FALSE(static_cast<const GisLayerVector&>(*reopened.mapLayerAt(2)).useSpatialIndex());
    EXPECT_EQ(static_cast<const GisLayerVector&>(*reopened.mapLayerAt(1)).spatialIndexType(),
        SpatialIndexType::QuadTree);
    EXPECT_EQ(reopened.spatialIndexType(), SpatialIndexType::QuadTree);
    ASSERT_NE(reopened.coordinateSystem(), nullptr);
    EXPECT_EQ(reopened.coordinateSystem()->name(), original.coordinateSystem()->name());
    const GisExtent extentAfter = reopened.viewExtent();
    // A small tolerance, since fitting the extent to the window again may round differently.
    EXPECT_NEAR(extentAfter.xMin(), extentBefore.xMin(), 1e-9);
    EXPECT_NEAR(extentAfter.yMin(), extentBefore.yMin(), 1e-9);
    EXPECT_NEAR(extentAfter.xMax(), extentBefore.xMax(), 1e-9);
    EXPECT_NEAR(extentAfter.yMax(), extentBefore.yMax(), 1e-9);

    // Saving the reopened map again writes the same styles and renderers.
    const QString again = second + QStringLiteral("/maps/again.qmp");
    ASSERT_TRUE(reopened.saveProject(again));
    const QString secondDocument = QString::fromUtf8(readBytes(again));
    // The first document was saved under the old folder and this one under the new, so only
    // elements that hold no paths are compared.
    for (const QString& element : { QStringLiteral("Style"), QStringLiteral("Symbology") }) {
        // Joining the elements makes their number and order count as well as their text, and
        // std::string lets a failure print readably.
        EXPECT_EQ(elementsNamed(secondDocument, element).join(QLatin1Char('\n')).toStdString(),
            elementsNamed(document, element).join(QLatin1Char('\n')).toStdString());
    }
}

TEST(ProjectSaving, OnlyLayersWithDataAreCountedAndMissingFoldersAreMade)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString data = root.filePath(QStringLiteral("data"));
    QDir().mkpath(data);
    writeSquares("ESRI Shapefile", data + QStringLiteral("/a.shp"), 0, 0, 2);
    writeSquares("ESRI Shapefile", data + QStringLiteral("/b.shp"), 0, 2, 2);

    GisViewer viewer;
    viewer.resize(300, 200);
    // Neither deep nor er exists yet, so saving has to create both folders.
    const QString empty = root.filePath(QStringLiteral("deep/er/empty.qmp"));
    // An empty path is refused with false and not turned into some default file.
    EXPECT_FALSE(viewer.saveProject(QString()));
    ASSERT_TRUE(viewer.saveProject(empty));
    const QString emptyDocument = QString::fromUtf8(readBytes(empty));
    EXPECT_TRUE(emptyDocument.contains(QLatin1String("layerCount=\"0\""))) << emptyDocument.toStdString();
    // Without layers there is no view to store: the flag says so, the numbers are written as nan
    // and no coordinate system code appears.
    EXPECT_TRUE(emptyDocument.contains(QLatin1String("hasViewExtent=\"false\"")));
    EXPECT_TRUE(emptyDocument.contains(QLatin1String("xMin=\"nan\"")));
    EXPECT_TRUE(emptyDocument.contains(QLatin1String("zoomScale=\"nan\"")));
    EXPECT_FALSE(emptyDocument.contains(QLatin1String("crsEpsg")));

    QString error;
    ASSERT_TRUE(viewer.addLayerFromPath(data + QStringLiteral("/a.shp"), &error));
    // A layer with an empty path: it holds a point, but there is no file from which a reopened
    // project could load it again.
    auto memory = std::make_unique<GisLayerVector>(QString());
    memory->setName(QStringLiteral("memory"));
    memory->open();
    memory->addPoint(Quillmere::Core::Shapes::GisShapePoint(0.5, 0.5));
    viewer.addLayer(std::unique_ptr<GisLayer>(std::move(memory)));
    // Added after the memory layer, which therefore sits between the two file layers: b, memory,
    // a.
    ASSERT_TRUE(viewer.addLayerFromPath(data + QStringLiteral("/b.shp"), &error));
    ASSERT_EQ(viewer.layerCount(), 3);

    const QString project = root.filePath(QStringLiteral("p.qmp"));
    ASSERT_TRUE(viewer.saveProject(project));
    const QString document = QString::fromUtf8(readBytes(project));
    // The viewer has three layers, but the count covers only those that are written, so that it
    // agrees with the Layer elements.
    EXPECT_TRUE(document.contains(QLatin1String("layerCount=\"2\"")));
    const QStringList layers = elementsNamed(document, QStringLiteral("Layer"));
    ASSERT_EQ(layers.size(), 2);
    // The order is numbered over the stored layers without a gap: b is 0, and a, which is at index
    // 2 in the viewer, gets 1.
    EXPECT_TRUE(
        layers[0].startsWith(QLatin1String("<Layer order=\"0\" name=\"b\" type=\"shp\" provider=\"gdal\"")))
        << layers[0].toStdString();
    EXPECT_TRUE(layers[1].startsWith(QLatin1String("<Layer order=\"1\" name=\"a\"")));
    // A reader of all the dataset's layers has no index to store.
    EXPECT_FALSE(document.contains(QLatin1String("sourceLayerIndex")));
}

} // namespace

namespace {

// Layers in their data's systems (UTM in a GeoPackage, Web Mercator in a
// FlatGeobuf, a GeoTIFF whose projection has no code) come back from a
// project in the same systems, and the view in the one it had; the project
// stores only the view's.
TEST(ProjectRoundTrip, LayersComeBackInTheSystemsOfTheirData)
{
    using Quillmere::Tests::vectorSampleFormats;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The formats are picked by position, so entries 0 and 2 of that list have to stay GeoPackage
    // and FlatGeobuf for this test to cover what it says.
    const QString utm = Quillmere::Tests::writeNcSample(folder.path(), vectorSampleFormats().at(0), 32617);
    const QString mercator
        = Quillmere::Tests::writeNcSample(folder.path(), vectorSampleFormats().at(2), 3857);
    const QString raster = folder.filePath(QStringLiteral("grid.tif"));
    {
        // The drivers have to be registered before one is asked for by name, or the lookup gives
        // null. Calling this again later does no harm.
        GDALAllRegister();
        // The pointer closes the dataset at the end of this block. That writes the GeoTIFF out
        // completely, which must happen before a viewer opens it.
        GDALDatasetUniquePtr dataset(GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
            raster.toUtf8().constData(), 20, 20, 1, GDT_Byte, nullptr));
        ASSERT_TRUE(dataset);
        // The upper left corner is at 250000, 400000 and a pixel is 1000 units wide; the height is
        // negative because rows run downwards. With 20 by 20 pixels the grid covers 250000 to
        // 270000 and 380000 to 400000.
        double transform[6] = { 250000.0, 1000.0, 0.0, 400000.0, 0.0, -1000.0 };
        dataset->SetGeoTransform(transform);
        dataset->SetProjection(Quillmere::Tests::customTransverseMercatorWkt().toUtf8().constData());
    }
    ASSERT_FALSE(utm.isEmpty());
    ASSERT_FALSE(mercator.isEmpty());

    GisViewer original;
    original.resize(640, 480);
    QString error;
    // The UTM layer goes in first, and the viewer is expected to stay in its system, 32617,
    // although the layers after it use others.
    for (const QString& path : { utm, mercator, raster })
        ASSERT_TRUE(original.addLayerFromPath(path, &error)) << error.toStdString();
    ASSERT_EQ(original.layerCount(), 3);
    ASSERT_NE(original.coordinateSystem(), nullptr);
    EXPECT_EQ(original.coordinateSystem()->epsgCode(), 32617);
    const QString projectPath = folder.filePath(QStringLiteral("map.qmp"));
    ASSERT_TRUE(original.saveProject(projectPath));
    EXPECT_TRUE(QString::fromUtf8(readBytes(projectPath)).contains(QLatin1String("crsEpsg=\"32617\"")));

    GisViewer reopened;
    reopened.resize(640, 480);
    ASSERT_TRUE(reopened.openProject(projectPath));
    ASSERT_EQ(reopened.layerCount(), 3);
    for (int i = 0; i < 3; ++i) {
        const GisLayer& before = *original.mapLayerAt(i);
        const GisLayer& after = *reopened.mapLayerAt(i);
        SCOPED_TRACE(before.name().toStdString());
        ASSERT_NE(after.coordinateSystem(), nullptr);
        EXPECT_EQ(after.coordinateSystem()->epsgCode(), before.coordinateSystem()->epsgCode());
        // The raster's projection has no code to tell it by, so for that layer the name and the
        // comparison with GDAL below carry the check.
        EXPECT_EQ(after.coordinateSystem()->name(), before.coordinateSystem()->name());
        // The file is also read through GDAL itself. If both viewers gave a layer the same wrong
        // system, comparing them with each other would not show it.
        const std::optional<OGRSpatialReference> gdal
            = Quillmere::Tests::gdalReportedSystem(GisViewer::layerPath(after));
        // The value is dereferenced on the next line, so an empty result has to end the test here.
        ASSERT_TRUE(gdal);
        Quillmere::Tests::expectSystemAsGdalReports(after.coordinateSystem(), *gdal);
    }
    ASSERT_NE(reopened.coordinateSystem(), nullptr);
    // The view returns to its stored system, even though two of the three layers have a different
    // one.
    EXPECT_EQ(reopened.coordinateSystem()->epsgCode(), 32617);
}

} // namespace
