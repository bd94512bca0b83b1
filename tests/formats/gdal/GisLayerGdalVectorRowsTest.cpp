// Row and attribute access of the GDAL vector layer against OGR: every row's
// values and attributes must be those of the feature that plain OGR loops
// find at that position among the features with a non-empty geometry, on the
// sample files and on generated ones (several layers, CSV with WKT and with
// coordinate columns, null, empty and NaN geometries, a workbook). Then the
// column cache, the pending edits laid over the file, the in-memory shapes and
// the hooks.

#include "core/shapes/GisShapePoint.h"
#include "core/symbology/GisSymbolRendererFactory.h"
#include "formats/gdal/GisLayerGdalVector.h"
#include "formats/gdal/VectorTestSupport.h"
#include "formats/vector/spreadsheet/GisLayerSpreadsheet.h"
#include "support/TestData.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace Quillmere::Formats::Common::Gdal;
using namespace Quillmere::Tests;
using Quillmere::Core::Shapes::GisAttributes;

// Writes pending edits the way the edit commands do.
class EditableLayer : public GisLayerGdalVector
{
public:
    using GisLayerGdalVector::GisLayerGdalVector;
    using GisLayerGdalVector::replaceProviderEdits;
};

TEST(GisLayerGdalVectorRows, SampleFilesMatchOgr)
{
    for (const char* file : { "vector/nc.shp", "vector/naturalearth_lowres.shp", "vector/lux.shp",
             "vector/world.gpkg", "vector/cycle_hire.geojson" }) {
        SCOPED_TRACE(file);
        QUILLMERE_REQUIRE_SAMPLE(file);
        expectLayerRowsMatchOgr(testDataPath(file), -1);
    }
}

// Features with and without usable geometry, with an "id" counting them in
// file order.
std::vector<FeatureFixture> mixedGeometries()
{
    return {
        { "POINT (1 1)", { "1", "first" } },
        { nullptr, { "2", "no geometry" } },
        { "POINT (2 2)", { "3", "third" } },
        { "POINT EMPTY", { "4", "empty point" } },
        { "LINESTRING EMPTY", { "5", "empty line" } },
        { "GEOMETRYCOLLECTION EMPTY", { "6", "empty collection" } },
        { "MULTIPOLYGON (((0 0,1 0,1 1,0 0)))", { "7", nullptr } },
        { "CURVEPOLYGON (CIRCULARSTRING (0 0,1 1,2 0,1 -1,0 0))", { "8", "curve" } },
    };
}

TEST(GisLayerGdalVectorRows, GeneratedDatasetsMatchOgr)
{
    QTemporaryDir folder;
    const std::vector<FieldFixture> fields = { { "id", OFTInteger }, { "label", OFTString } };
    const QString mixed = folder.filePath("mixed.gpkg");
    writeVectorLayers("GPKG", mixed, { { "mixed", wkbUnknown, fields, mixedGeometries() } });
    const QString mixedJson = folder.filePath("mixed.geojson");
    writeVectorLayers("GeoJSON", mixedJson, { { "mixed", wkbUnknown, fields, mixedGeometries() } });
    const QString layers = folder.filePath("layers.gpkg");
    writeVectorLayers("GPKG", layers,
        {
            { "a", wkbPoint, { { "Name", OFTString }, { "pop", OFTInteger64 } },
                { { "POINT (1 2)", { "a1", "10" } }, { nullptr, { "a2", "20" } },
                    { "POINT (3 4)", { "a3", "30" } }, { "POINT (5 6)", { "a4", nullptr } } } },
            { "table", wkbNone, { { "note", OFTString } }, { { nullptr, { "n" } } } },
            { "b", wkbLineString, { { "NAME", OFTString }, { "since", OFTDateTime } },
                { { "LINESTRING (0 0,1 1)", { "b1", "2020/05/06 07:08:09" } },
                    { "LINESTRING (2 2,3 3)", { "b2", nullptr } } } },
        });
    const QString wktCsv = folder.filePath("wkt.csv");
    writeTextFile(wktCsv,
        "id,name,WKT\n1,one,\"POINT (1 2)\"\n2,two,\n3,three,\"LINESTRING (0 0,5 5)\"\n4,,\"POLYGON ((0 0,1 "
        "0,1 "
        "1,0 0))\"\n");
    const QString xyCsv = folder.filePath("xy.csv");
    // Ragged rows: one without y (no point), one with cells to spare.
    writeTextFile(xyCsv, "id,x,y,when\n1,10.5,20,2021-01-02\n2,11\n3,12,22,2021-03-04,spare\n4,13,23,\n");

    struct Case
    {
        QString path;
        int sourceLayerIndex;
    };
    const Case cases[] = {
        { mixed, -1 },
        { mixedJson, -1 },
        { layers, -1 },
        { layers, 0 },
        { layers, 1 },
        { layers, 2 },
        { wktCsv, -1 },
        { xyCsv, -1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("%1 layer %2").arg(c.path).arg(c.sourceLayerIndex).toStdString());
        expectLayerRowsMatchOgr(c.path, c.sourceLayerIndex);
    }

    // The rule spelled out: a feature without geometry takes no row, so row 1
    // is the third feature; empty geometries take none either, while a curve
    // polygon (which draws as nothing) takes one.
    GisLayerGdalVector layer(mixed, "geopackage", QString());
    layer.open();
    EXPECT_EQ(layer.attributeValueForRow(1, "id").toInt(), 3);
    EXPECT_EQ(layer.attributeValueForRow(2, "id").toInt(), 7);
    EXPECT_EQ(layer.attributeValueForRow(3, "id").toInt(), 8);
    EXPECT_FALSE(layer.attributeValueForRow(4, "id").isValid());

    // Across layers the rows run on: layer "a" has 3 drawable features, the
    // table none, so row 3 is the first feature of "b".
    GisLayerGdalVector all(layers, "geopackage", QString());
    all.open();
    EXPECT_EQ(all.attributeValueForRow(3, "name").toString(), "b1");
    EXPECT_EQ(all.attributesForFeatureId(4).value("NAME").toString(), "b1");
}

TEST(GisLayerGdalVectorRows, GeometriesWithNaNCoordinatesTakeRows)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("nan.gpkg");
    {
        GDALDatasetUniquePtr dataset = createVectorDataset("GPKG", path);
        ASSERT_TRUE(dataset);
        OGRLayer* layer = dataset->CreateLayer("nan", nullptr, wkbUnknown, nullptr);
        OGRFieldDefn id("id", OFTInteger);
        ASSERT_EQ(layer->CreateField(&id), OGRERR_NONE);
        const double nan = std::numeric_limits<double>::quiet_NaN();
        OGRLineString halfNaN;
        halfNaN.addPoint(0, 0);
        halfNaN.addPoint(nan, 1);
        OGRPoint allNaN(nan, nan);
        OGRPoint plain(3, 4);
        const OGRGeometry* geometries[] = { &plain, &halfNaN, &allNaN, &plain };
        for (int i = 0; i < 4; ++i) {
            OGRFeature feature(layer->GetLayerDefn());
            feature.SetField(0, i + 1);
            feature.SetGeometry(geometries[i]);
            ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
        }
    }
    expectLayerRowsMatchOgr(path, -1);
    // The line with one NaN vertex is not empty for OGR and so takes row 1; a
    // point of two NaNs is stored as an empty point and takes none.
    GisLayerGdalVector layer(path, "geopackage", QString());
    layer.open();
    EXPECT_EQ(layer.attributeValueForRow(1, "id").toInt(), 2);
    EXPECT_EQ(layer.attributeValueForRow(2, "id").toInt(), 4);
}

TEST(GisLayerGdalVectorRows, WorkbooksAreReadThroughTheirVirtualDataset)
{
    QTemporaryDir folder;
    // The virtual dataset goes to a private folder under TMPDIR.
    const QByteArray previous = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(folder.path()));
    const QString book = folder.filePath("book.xlsx");
    writeVectorLayers("XLSX", book,
        { { "S", wkbNone, { { "id", OFTInteger }, { "x", OFTReal }, { "y", OFTReal }, { "name", OFTString } },
            { { nullptr, { "1", "1", "2", "p" } }, { nullptr, { "2", "3", "4", "q" } } } } });

    GisLayerGdalVector layer(book, "spreadsheet", QString());
    layer.open();
    EXPECT_EQ(layer.shapeType(), Quillmere::Core::Shapes::GisShapeType::Point);
    const QString vrt
        = Quillmere::Formats::Vector::Spreadsheet::GisLayerSpreadsheet::virtualDatasetPath(book);
    const std::vector<OgrRow> rows = ogrRows(vrt, -1);
    ASSERT_EQ(rows.size(), 2u);
    for (int row = 0; row < 2; ++row) {
        expectOgrAttributes(layer.attributesForRow(row), *rows[row].feature);
        EXPECT_EQ(layer.attributeValueForRow(row, "NAME"), layer.attributesForRow(row).value("name"));
    }
    if (previous.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", previous);
}

// Five points with NAME "n0".."n4".
QString writeNamedPoints(const QTemporaryDir& folder)
{
    const QString path = folder.filePath("named.gpkg");
    std::vector<FeatureFixture> features;
    static const char* const names[] = { "n0", "n1", "n2", "n3", "n4" };
    for (const char* name : names)
        features.push_back({ "POINT (1 1)", { name, "7" } });
    writeVectorLayers("GPKG", path,
        { { "named", wkbPoint, { { "NAME", OFTString }, { "other", OFTInteger } }, features } });
    return path;
}

TEST(GisLayerGdalVectorRows, ColumnsAreReadOnceAndCachedByTheFoldedName)
{
    QTemporaryDir folder;
    const QString path = writeNamedPoints(folder);
    GisLayerGdalVector layer(path, "geopackage", QString());
    layer.open();

    EXPECT_EQ(layer.attributeValueForRow(0, " NAME "), "n0");
    EXPECT_FALSE(layer.attributeValueForRow(0, "absent").isValid());
    QVariant cached;
    EXPECT_TRUE(layer.tryGetCachedAttributeValue("name", 3, cached));
    EXPECT_EQ(cached, "n3");
    EXPECT_TRUE(layer.tryGetCachedAttributeValue("absent", 4, cached));
    EXPECT_FALSE(cached.isValid());

    // Later rows come from the cache: the file is gone.
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(layer.attributeValueForRow(4, "Name"), "n4");
    EXPECT_FALSE(layer.attributeValueForRow(10000, "name").isValid());
    // A field not cached yet cannot be read now: nothing is cached for it.
    EXPECT_FALSE(layer.attributeValueForRow(0, "other").isValid());
    EXPECT_FALSE(layer.tryGetCachedAttributeValue("other", 0, cached));
    EXPECT_TRUE(layer.attributesForRow(0).isEmpty());

    layer.close();
    EXPECT_FALSE(layer.tryGetCachedAttributeValue("name", 0, cached));
}

TEST(GisLayerGdalVectorRows, PendingEditsLieOverTheFile)
{
    QTemporaryDir folder;
    const QString path = writeNamedPoints(folder);
    EditableLayer layer(path, "geopackage", QString());
    layer.open();
    const GisAttributes row2 = layer.attributesForRow(2);

    GdalVectorDatasetEdits edits;
    edits.deletedRows.insert(1);
    edits.attributeEdits.insert(2, { { "NAME", "renamed" }, { "added", 5 } });
    layer.replaceProviderEdits(edits);

    EXPECT_TRUE(layer.attributesForRow(1).isEmpty());
    EXPECT_TRUE(layer.attributesForFeatureId(2).isEmpty());
    EXPECT_FALSE(layer.attributeValueForRow(1, "NAME").isValid());

    EXPECT_EQ(layer.attributeValueForRow(2, "NAME"), "renamed");
    // The edit is looked up by the exact name: another spelling reads the file.
    EXPECT_EQ(layer.attributeValueForRow(2, "name"), "n2");
    GisAttributes expected = row2;
    expected.insert("NAME", "renamed");
    expected.insert("added", 5);
    EXPECT_EQ(layer.attributesForRow(2), expected);
    EXPECT_EQ(layer.attributesForFeatureId(3), expected);
    EXPECT_EQ(layer.attributeValueForRow(3, "NAME"), "n3");

    // Snapshots taken earlier keep what they saw.
    const auto before = layer.providerEditSnapshot();
    layer.replaceProviderEdits({});
    EXPECT_TRUE(layer.providerDatasetEdits().isEmpty());
    EXPECT_TRUE(before->deletedRows.contains(1));
    EXPECT_EQ(layer.attributesForRow(2), row2);
}

// Shapes added while editing take the rows after the file's, where a commit
// appends them: a file row keeps answering with its own values and edits,
// whatever the layer holds in memory.
TEST(GisLayerGdalVectorRows, AddedShapesFollowTheFileRows)
{
    QTemporaryDir folder;
    const QString path = writeNamedPoints(folder);
    GdalVectorDatasetEdits edits;
    edits.deletedRows.insert(1);
    edits.attributeEdits.insert(2, { { "NAME", "renamed" } });
    // An edit of a row the file does not have is not the shape's: the
    // commit applies edits to file rows only.
    edits.attributeEdits.insert(5, { { "NAME", "not the shape's" } });
    // Read before the shape comes or not, so that the rows are placed both
    // with the file's row count known from an earlier read and without.
    const auto editedLayer = [&](bool readBefore) {
        auto layer = std::make_unique<EditableLayer>(path, "geopackage", QString());
        layer->open();
        if (readBefore)
            EXPECT_EQ(layer->attributeValueForRow(0, "other"), 7);
        auto shape = std::make_unique<Quillmere::Core::Shapes::GisShapePoint>(1, 2);
        shape->attributes().insert("NAME", "memory");
        EXPECT_TRUE(layer->addShape(std::move(shape)));
        layer->replaceProviderEdits(edits);
        return layer;
    };

    // What a row answers for NAME, "-" for nothing.
    const auto shown = [](const QVariant& value) {
        return value.isValid() ? value.toString().toStdString() : std::string("-");
    };
    const struct
    {
        int row;
        std::string name;
    } rows[] = { { 0, "n0" }, { 1, "-" }, { 2, "renamed" }, { 4, "n4" }, { 5, "memory" }, { 6, "-" },
        { -1, "-" } };
    const auto readAfterwards = editedLayer(true);
    for (const auto& [row, name] : rows) {
        SCOPED_TRACE(testing::Message() << "row " << row);
        const auto readFirst = editedLayer(false);
        EXPECT_EQ(shown(readFirst->attributesForRow(row).value("NAME")), name);
        EXPECT_EQ(shown(editedLayer(false)->attributeValueForRow(row, " NAME ")), name);
        for (const GisLayerGdalVector* layer : { readFirst.get(), readAfterwards.get() }) {
            EXPECT_EQ(shown(layer->attributeValueForRow(row, " NAME ")), name);
            EXPECT_EQ(shown(layer->attributesForRow(row).value("NAME")), name);
            EXPECT_EQ(shown(layer->attributesForFeatureId(row + 1).value("NAME")), name);
        }
    }
    EXPECT_EQ(readAfterwards->attributesForRow(5), (GisAttributes { { "NAME", "memory" } }));
    // A shape's field is found as in any in-memory layer, also in another case.
    EXPECT_EQ(readAfterwards->attributeValueForRow(5, "name"), "memory");
    EXPECT_EQ(readAfterwards->attributesForRow(0).value("other"), 7);

    // Sampling a field reads the file's rows and the shape's.
    std::vector<std::string> sampled;
    for (const QVariant& value :
        Quillmere::Core::Symbology::GisSymbolRendererFactory::sampleUniqueAttributeValues(
            *readAfterwards, "NAME", 100, 100))
        sampled.push_back(shown(value));
    EXPECT_EQ(sampled, (std::vector<std::string> { "n0", "renamed", "n3", "n4", "memory" }));
}

TEST(GisLayerGdalVectorRows, HooksOfTheFormatClasses)
{
    QTemporaryDir folder;
    const QString path = writeNamedPoints(folder);
    GisLayerGdalVector layer(path, "geopackage", QString());
    const std::pair<int, int> ids[]
        = { { 1, 0 }, { 42, 41 }, { 0, -1 }, { -5, -1 }, { std::numeric_limits<int>::min(), -1 },
              { std::numeric_limits<int>::max(), std::numeric_limits<int>::max() - 1 } };
    for (const auto& [id, row] : ids)
        EXPECT_EQ(layer.rowIndexForFeatureId(id), row) << id;
    EXPECT_EQ(layer.sourceByteSize(), QFileInfo(path).size());
    EXPECT_EQ(GisLayerGdalVector(path + ".missing", "x", QString()).sourceByteSize(), 0);
    EXPECT_EQ(layer.writebackLayerName("/data/a.b.gpkg"), "a.b");
    EXPECT_TRUE(layer.writebackDriverName().isEmpty());
    EXPECT_TRUE(layer.writebackSidecars().isEmpty());
}

} // namespace
