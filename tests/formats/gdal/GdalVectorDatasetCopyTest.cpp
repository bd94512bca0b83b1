// Copying datasets with pending edits, checked against plain OGR: every
// feature of every layer of the copy must be the source's feature as OGR reads
// it, with exactly the changes the test names by hand for the rows edited
// (the row rule spelled out per fixture), in the same order. Then the tables
// that keep geometry in columns (CSV, workbooks), the shapefile's text
// encoding, several layers into a one-layer format, GPX's derived layers, and
// the failures, which leave source and target as they were.

#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"
#include "formats/gdal/GdalVectorLayer.h"
#include "formats/gdal/VectorDatasetOracle.h"
#include "formats/gdal/VectorTestSupport.h"
#include "support/RuntimeErrorText.h"
#include "support/TestData.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

using namespace Quillmere::Formats::Common::Gdal;
using namespace Quillmere::Tests;
using Quillmere::Core::Shapes::GisShape;
using Quillmere::Core::Shapes::GisShapePart;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Shapes::GisShapePolyline;

// The result is a pointer to const because the geometryEdits map takes its values in that form. x
// comes before y, as in WKT, so point(7, 8) is expected back as "POINT (7 8)".
std::shared_ptr<const GisShape> point(double x, double y)
{
    return std::make_shared<GisShapePoint>(x, y);
}

// The points are appended in the order given and nothing closes the part. A ring for polygon()
// therefore has to repeat its first point at the end, as the counties edit does with { 0, 0 }.
GisShapePart part(std::initializer_list<std::pair<double, double>> points)
{
    GisShapePart result;
    for (const auto& [x, y] : points)
        result.append(GisShapePoint(x, y));
    return result;
}

// Each list becomes one part of a single shape, so two lists make one edit with two lines and not
// two edits. The GeoJSON case expects such a shape as "MULTILINESTRING ((0 0,2 2),(3 3,4 4))".
std::shared_ptr<const GisShape> polyline(std::initializer_list<GisShapePart> parts)
{
    auto shape = std::make_shared<GisShapePolyline>();
    for (const GisShapePart& p : parts)
        shape->parts().append(p);
    return shape;
}

// Rings keep the order and direction they are passed in, and neither is checked here. The caller
// puts the outer ring first and winds the hole the other way.
std::shared_ptr<const GisShape> polygon(std::initializer_list<GisShapePart> rings)
{
    auto shape = std::make_shared<GisShapePolygon>();
    for (const GisShapePart& ring : rings)
        shape->parts().append(ring);
    return shape;
}

// One change the copy must show against the source: the feature at a
// position of a layer (all features count, in read order) is gone, or has
// these field texts and this geometry.
struct Change
{
    // Zero-based index into the tables in the order ogrTables returns them, not the order in which
    // the fixture created the layers.
    int layer;
    // Position before any deletion of the same test, counting features without geometry. This
    // differs from the row numbers of the edits, which skip those: row 2 of the places fixture is
    // feature 3.
    int feature;
    // When this is set the fields and geometry below make no difference, because applyChanges
    // drops the whole record.
    bool deleted = false;
    std::map<std::string, std::string> fields = {};
    // WKT of the new geometry. Null means the source's geometry is expected unchanged, so a Change
    // cannot express that a geometry was removed.
    const char* geometry = nullptr;
};

// Builds the expected tables in two passes: the first edits records and only marks deletions, the
// second drops the marked ones. Positions thus keep their source meaning throughout. The shapefile
// case deletes feature 0 and can still name features 1, 3 and 4 without shifting them. The tables
// are taken by value, so the caller's "before" stays usable for checking the source afterwards.
std::vector<OgrTable> applyChanges(std::vector<OgrTable> tables, const std::vector<Change>& changes)
{
    std::vector<std::vector<bool>> gone(tables.size());
    for (std::size_t i = 0; i < tables.size(); ++i)
        gone[i].assign(tables[i].records.size(), false);
    for (const Change& change : changes) {
        // at() throws on a wrong layer or feature number, so a mistake in a test's list of changes
        // ends that test instead of writing outside the vectors. The unchecked indexing of gone
        // just below relies on this.
        OgrRecord& record = tables.at(change.layer).records.at(change.feature);
        if (change.deleted)
            gone[change.layer][change.feature] = true;
        // A name the record does not have is added by operator[], so field names in a Change must
        // match the source's spelling and case: layer "a" has "Name" while layer "b" has "name".
        for (const auto& [name, value] : change.fields)
            record.fields[name] = value;
        if (change.geometry)
            record.geometry = normalizedWkt(change.geometry);
    }
    // The kept records are collected in their old order, which makes the later comparison check
    // the order of the copy as well as its content.
    for (std::size_t i = 0; i < tables.size(); ++i) {
        std::vector<OgrRecord> kept;
        for (std::size_t f = 0; f < tables[i].records.size(); ++f) {
            if (!gone[i][f])
                kept.push_back(tables[i].records[f]);
        }
        tables[i].records = std::move(kept);
    }
    return tables;
}

// Compares layer by layer and record by record. Pass compareIds as false where the format does not
// preserve ids, such as a shapefile, where the id is the record's position and a deletion moves
// every later record down by one.
void expectTables(const std::vector<OgrTable>& actual, const std::vector<OgrTable>& expected, bool compareIds,
    bool compareNames = true)
{
    // A fatal assertion leaves only this function, not the calling test. It is needed here because
    // the loop indexes both vectors with the same i.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE("layer " + expected[i].name);
        if (compareNames)
            EXPECT_EQ(actual[i].name, expected[i].name);
        expectSameRecords(actual[i].records, expected[i].records, compareIds);
    }
}

// Points with a name and a count; the third has no geometry, so the rows are
// features 0, 1, 3 and 4.
QString writePlaces(const QString& path, const char* driver)
{
    writeVectorLayers(driver, path,
        { { "places", wkbPoint, { { "name", OFTString }, { "count", OFTInteger } },
            { { "POINT (1 1)", { "a", "1" } }, { "POINT (2 2)", { "b", "2" } }, { nullptr, { "c", "3" } },
                { "POINT (4 4)", { "d", "4" } }, { "POINT (5 5)", { "e", "5" } } } } });
    return path;
}

// Layer "a": points, the second without geometry; "b": two lines; "table":
// no geometry at all. GDAL lists a GeoPackage's tables with geometry first,
// so "b" is layer 1 and "table" layer 2.
QString writeLayers(const QString& path)
{
    writeVectorLayers("GPKG", path,
        {
            { "a", wkbPoint, { { "Name", OFTString }, { "pop", OFTInteger64 } },
                { { "POINT (1 2)", { "a1", "10" } }, { nullptr, { "a2", "20" } },
                    { "POINT (3 4)", { "a3", "30" } }, { "POINT (5 6)", { "a4", nullptr } } } },
            { "table", wkbNone, { { "note", OFTString } }, { { nullptr, { "n" } } } },
            { "b", wkbLineString, { { "name", OFTString } },
                { { "LINESTRING (0 0,1 1)", { "b1" } }, { "LINESTRING (2 2,3 3)", { "b2" } } } },
        });
    // Ids with gaps show that they are kept rather than counted anew.
    GDALDatasetUniquePtr dataset(
        GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_UPDATE));
    // With four features numbered from 1 the ids become 10, 20, 30 and 40. The statement works
    // because no new id meets an existing one; with ten or more rows, 1 * 10 would collide with
    // the row that still has id 10.
    dataset->ExecuteSQL("UPDATE a SET fid = fid * 10", nullptr, nullptr);
    // The dataset is closed as the function returns, so the new ids are in the file before a
    // caller opens it by this path.
    return path;
}

// The second feature has no geometry, so rows 0, 1 and 2 are the features with ids 10, 30 and 40.
// The ids have gaps and the geometry types are mixed, so a copy that renumbers features or forces
// one type on the layer is noticed.
QString writeJsonWithIds(const QString& path)
{
    writeTextFile(path,
        R"({"type":"FeatureCollection","features":[
{"type":"Feature","id":10,"properties":{"name":"a","n":1},"geometry":{"type":"Point","coordinates":[1,1]}},
{"type":"Feature","id":20,"properties":{"name":"b","n":2},"geometry":null},
{"type":"Feature","id":30,"properties":{"name":"c","n":3},"geometry":{"type":"LineString","coordinates":[[0,0],[1,1]]}},
{"type":"Feature","id":40,"properties":{"name":"d","n":4},"geometry":{"type":"Point","coordinates":[4,4]}}]})");
    return path;
}

TEST(GdalVectorDatasetCopy, EditsReachTheFeaturesTheirRowsNameAndNothingElse)
{
    QTemporaryDir folder;
    struct Case
    {
        const char* name;
        // Called inside the loop, so each source is written only when its case runs. The two
        // GeoPackage cases use different file names because all cases share one folder.
        std::function<QString()> source;
        const char* driver;
        const char* target;
        GdalVectorDatasetEdits edits;
        // Written by hand in feature positions, while edits uses row numbers. Keeping the two
        // apart lets the test check the row rule instead of repeating the code under test.
        std::vector<Change> changes;
        // True for GeoPackage and GeoJSON, which store an id with each feature; false for
        // shapefiles, where ids are record positions and shift after a deletion.
        bool compareIds;
    };
    GdalVectorDatasetEdits places;
    places.deletedRows = { 0 };
    // Row 2 is the fourth feature: the third has no geometry. A name no field
    // has changes nothing, a null value leaves the file's.
    places.attributeEdits
        = { { 2, { { "name", QString::fromUtf8("Москва 東京") }, { "nope", 1 }, { "count", QVariant() } } },
              { 3, { { "count", 50 } } } };
    places.geometryEdits = { { 1, point(7, 8) } };

    GdalVectorDatasetEdits lineLayer;
    // Layer 1 is "b", and with a layer chosen the rows count from its first feature. Row 0 is
    // therefore the first line of "b", although over all layers it would be the first point of
    // "a".
    lineLayer.sourceLayerIndex = 1;
    lineLayer.geometryEdits = { { 0, polyline({ part({ { 9, 9 }, { 8, 8 } }) }) } };
    // Layer "b" has only rows 0 and 1. Row 7 matches nothing, and the copy is expected to succeed
    // with no trace of that edit.
    lineLayer.attributeEdits = { { 1, { { "name", "B2" } } }, { 7, { { "name", "no such row" } } } };

    GdalVectorDatasetEdits allLayers;
    // Rows run over a (features 0, 2, 3), then b (rows 3 and 4).
    allLayers.deletedRows = { 4 };
    // With no layer chosen, row 1 is feature 2 of "a", since feature 1 has no geometry. Row 4
    // above is the second line of "b", which is why the expected deletion is { 1, 1, true }.
    allLayers.attributeEdits = { { 1, { { "Name", "x" } } } };

    GdalVectorDatasetEdits json;
    json.attributeEdits = { { 0, { { "name", "z" } } } };
    // Row 1 is feature 2, the line with id 30, because the feature with id 20 has no geometry. The
    // deleted row 2 below is likewise feature 3, with id 40.
    json.geometryEdits = { { 1, polyline({ part({ { 0, 0 }, { 2, 2 } }), part({ { 3, 3 }, { 4, 4 } }) }) } };
    json.deletedRows = { 2 };

    GdalVectorDatasetEdits counties;
    // Rows and features have the same numbers in this sample, as the expected changes show.
    // Deleting row 0 ahead of the edits of rows 10 and 20 shows that rows are counted in the
    // source and not in what remains after deletions.
    counties.deletedRows = { 0, 50 };
    counties.attributeEdits = { { 10, { { "NAME", "Renamed" } } } };
    // Outer ring clockwise, hole counter-clockwise, as a shapefile keeps them.
    counties.geometryEdits = { { 20,
        polygon({ part({ { 0, 0 }, { 0, 1 }, { 1, 1 }, { 1, 0 }, { 0, 0 } }),
            part({ { 0.2, 0.2 }, { 0.8, 0.2 }, { 0.8, 0.8 }, { 0.2, 0.8 }, { 0.2, 0.2 } }) }) } };

    const Case cases[] = {
        { "shapefile", [&] { return writePlaces(folder.filePath("places.shp"), "ESRI Shapefile"); },
            "ESRI Shapefile", "places_copy.shp", places,
            { { 0, 0, true }, { 0, 1, false, {}, "POINT (7 8)" },
                { 0, 3, false, { { "name", "Москва 東京" } } }, { 0, 4, false, { { "count", "50" } } } },
            false },
        { "one layer of a GeoPackage", [&] { return writeLayers(folder.filePath("layers1.gpkg")); }, "GPKG",
            "layers1_copy.gpkg", lineLayer,
            { { 1, 0, false, {}, "MULTILINESTRING ((9 9,8 8))" }, { 1, 1, false, { { "name", "B2" } } } },
            true },
        { "every layer of a GeoPackage", [&] { return writeLayers(folder.filePath("layers2.gpkg")); }, "GPKG",
            "layers2_copy.gpkg", allLayers, { { 0, 2, false, { { "Name", "x" } } }, { 1, 1, true } }, true },
        { "GeoJSON", [&] { return writeJsonWithIds(folder.filePath("ids.geojson")); }, "GeoJSON",
            "ids_copy.geojson", json,
            { { 0, 0, false, { { "name", "z" } } },
                { 0, 2, false, {}, "MULTILINESTRING ((0 0,2 2),(3 3,4 4))" }, { 0, 3, true } },
            true },
        { "sample shapefile", [] { return testDataPath("vector/nc.shp"); }, "ESRI Shapefile", "nc_copy.shp",
            counties,
            { { 0, 0, true }, { 0, 50, true }, { 0, 10, false, { { "NAME", "Renamed" } } },
                { 0, 20, false, {},
                    "MULTIPOLYGON (((0 0,0 1,1 1,1 0,0 0),(0.2 0.2,0.8 0.2,0.8 0.8,0.2 0.8,0.2 0.2)))" } },
            false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = c.source();
        // Read before the copy, because it serves twice: as the base of the expected tables and,
        // at the end of the loop, as proof that the source did not change.
        const std::vector<OgrTable> before = ogrTables(source);
        const QString target = folder.filePath(c.target);
        copyVectorDataset(source, target, c.driver, QFileInfo(target).completeBaseName(), c.edits);
        std::vector<OgrTable> expected = applyChanges(before, c.changes);
        // A dataset of one layer names it after the target.
        if (expected.size() == 1)
            expected[0].name = QFileInfo(target).completeBaseName().toStdString();
        expectTables(ogrTables(target), expected, c.compareIds);
        // The source is read, never written.
        expectTables(ogrTables(source), before, true);
    }
}

TEST(GdalVectorDatasetCopy, WithoutEditsEveryFeatureIsCopiedWithoutGeometryToo)
{
    QTemporaryDir folder;
    const QString source = writePlaces(folder.filePath("places.gpkg"), "GPKG");
    const QString target = folder.filePath("plain.gpkg");
    copyVectorDataset(source, target, "GPKG", "plain");
    std::vector<OgrTable> expected = ogrTables(source);
    // The only layer takes the name passed to the copy, so "places" becomes "plain". All else,
    // including the ids and the feature without geometry, is compared with the source as it is.
    expected[0].name = "plain";
    expectTables(ogrTables(target), expected, true);
}

TEST(GdalVectorDatasetCopy, GeoJsonFeaturesKeepTheirIdsAndForeignMembers)
{
    QTemporaryDir folder;
    const QString source = folder.filePath("members.geojson");
    writeTextFile(source,
        R"({"type":"FeatureCollection","features":[
{"type":"Feature","id":"road-7","properties":{"n":1},"geometry":{"type":"Point","coordinates":[1,1]},"source":"survey"},
{"type":"Feature","properties":{"n":2},"geometry":{"type":"Point","coordinates":[2,2]}}]})");
    GdalVectorDatasetEdits edits;
    // The edits go to the feature that carries the text id and the extra "source" member, since
    // rebuilding an edited feature is where those could get lost.
    edits.attributeEdits = { { 0, { { "n", 5 } } } };
    edits.geometryEdits = { { 0, point(3, 3) } };
    const QString target = folder.filePath("members_copy.geojson");
    copyVectorDataset(source, target, "GeoJSON", "members_copy", edits);

    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The search text has a space after the colon, which the source text does not have. A match
    // therefore comes from a newly written file and not from one duplicated byte for byte.
    EXPECT_TRUE(text.contains("\"id\": \"road-7\"")) << text.constData();
    EXPECT_TRUE(text.contains("\"source\": \"survey\"")) << text.constData();
    // The feature that had no id gets none.
    EXPECT_EQ(text.count("\"id\""), 1) << text.constData();
    const std::vector<OgrTable> tables = ogrTables(target);
    ASSERT_EQ(tables.size(), 1u);
    ASSERT_EQ(tables[0].records.size(), 2u);
    EXPECT_EQ(tables[0].records[0].fields.at("n"), "5");
    EXPECT_EQ(tables[0].records[0].geometry, "POINT (3 3)");
}

TEST(GdalVectorDatasetCopy, ALineEditIsWrittenAsAMultiLineExceptIntoASingleLineGeoPackageLayer)
{
    QTemporaryDir folder;
    struct Case
    {
        const char* driver;
        const char* file;
        const char* expected;
    };
    // The same one-part edit gives three outcomes. GeoJSON has no declared layer type and shows
    // the multi-line as written. A line shapefile does not distinguish the two, and OGR reads a
    // record with one part back as a single line.
    const Case cases[] = {
        { "GeoJSON", "lines.geojson", "MULTILINESTRING ((0 0,3 4))" },
        { "ESRI Shapefile", "lines.shp", "LINESTRING (0 0,3 4)" },
        // A GeoPackage layer declared for single lines takes single lines only.
        { "GPKG", "lines.gpkg", "LINESTRING (0 0,3 4)" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        const QString source = folder.filePath(c.file);
        writeVectorLayers(c.driver, source,
            { { "lines", wkbLineString, { { "id", OFTInteger } },
                { { "LINESTRING (1 1,2 2)", { "1" } } } } });
        GdalVectorDatasetEdits edits;
        edits.geometryEdits = { { 0, polyline({ part({ { 0, 0 }, { 3, 4 } }) }) } };
        const QString target = folder.filePath(QString("copy_") + c.file);
        copyVectorDataset(source, target, c.driver, "copy", edits);
        GDALDatasetUniquePtr copy = openOgr(target);
        ASSERT_TRUE(copy);
        OGRFeatureUniquePtr feature(copy->GetLayer(0)->GetNextFeature());
        ASSERT_TRUE(feature);
        // The exported text is compared directly, without normalizedWkt, because the difference
        // between LINESTRING and MULTILINESTRING is exactly what this test is about.
        EXPECT_EQ(feature->GetGeometryRef()->exportToWkt(), c.expected);
    }
}

// ---- Tables that keep geometry in columns ------------------------------------

TEST(GdalVectorDatasetCopy, CsvGeometryEditsGoIntoTheColumnsTheGeometryCameFrom)
{
    QTemporaryDir folder;
    struct Case
    {
        const char* name;
        QByteArray text;
        GdalVectorDatasetEdits edits;
        // The file as written: its own separator, line ends and columns, the
        // untouched rows as they were.
        QByteArray expected;
    };
    GdalVectorDatasetEdits wkt;
    // The second line has no geometry, so row 1 is id 3.
    wkt.geometryEdits = { { 1, polyline({ part({ { 0, 0 }, { 1, 1 } }) }) } };
    wkt.attributeEdits = { { 0, { { "name", "A" } } } };
    GdalVectorDatasetEdits xy;
    // Every line here has coordinates, so rows match data lines: row 1 is id 2 and the deleted row
    // 2 is id 3. The values mix a fraction and a negative whole number, expected back as 3.25 and
    // -4 with no padding digits.
    xy.geometryEdits = { { 1, point(3.25, -4) } };
    xy.deletedRows = { 2 };
    GdalVectorDatasetEdits named;
    named.geometryEdits = { { 0, point(6, 7) } };
    // The expected texts quote a value only where it needs it. POINT (1 2) loses the quotes it had
    // in the source, while the MULTILINESTRING keeps them because it contains the comma that
    // separates columns.
    const Case cases[] = {
        { "WKT column", "id,name,WKT\n1,a,\"POINT (1 2)\"\n2,b,\n3,c,\"LINESTRING (0 0,5 5)\"\n", wkt,
            "id,name,WKT\n1,A,POINT (1 2)\n2,b,\n3,c,\"MULTILINESTRING ((0 0,1 1))\"\n" },
        { "X and Y columns, semicolons and CRLF",
            "id;lon;lat;note\r\n1;10.5;20;x\r\n2;11;21;y\r\n3;12;22;z\r\n", xy,
            "id;lon;lat;note\r\n1;10.5;20;x\r\n2;3.25;-4;y\r\n" },
        { "a geometry column by its possible name", "id,the_geom\n1,POINT (1 1)\n", named,
            "id,the_geom\n1,POINT (6 7)\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The loop variable is a reference into the array, so &c - cases is the index of the case
        // and the files are 0.csv, 1.csv and 2.csv. Iterating by value would break this.
        const QString source = folder.filePath(QString("%1.csv").arg(&c - cases));
        writeTextFile(source, c.text);
        const QString target = folder.filePath(QString("%1_copy.csv").arg(&c - cases));
        copyVectorDataset(source, target, "CSV", QFileInfo(target).completeBaseName(), c.edits);
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll().toStdString(), c.expected.toStdString());
        // Read as the layer reads it, the geometry is the edited one.
        const QString readBack = folder.filePath(QString("%1_read.csv").arg(&c - cases));
        QFile::copy(target, readBack);
        const std::vector<OgrRow> rows = ogrRows(readBack, -1);
        // Source row numbers index the rows of the copy directly. That holds only while no case
        // deletes a row before one whose geometry it edits: the second case edits row 1 and
        // deletes row 2. A new case that breaks this order needs its keys shifted.
        for (auto it = c.edits.geometryEdits.cbegin(); it != c.edits.geometryEdits.cend(); ++it) {
            ASSERT_LT(it.key(), static_cast<int>(rows.size()));
            const std::unique_ptr<OGRGeometry> expected = ogrGeometryFromShape(*it.value());
            EXPECT_EQ(normalizedWkt(rows[it.key()].feature->GetGeometryRef()), normalizedWkt(expected.get()));
        }
    }
}

TEST(GdalVectorDatasetCopy, WhatCsvColumnsCannotHoldIsRefusedBeforeAnythingIsWritten)
{
    QTemporaryDir folder;
    const QString source = folder.filePath("xy.csv");
    writeTextFile(source, "id,x,y\n1,1,2\n");
    GdalVectorDatasetEdits edits;
    // An X and a Y column hold one point per line, so a polyline has nowhere to go in this file.
    edits.geometryEdits = { { 0, polyline({ part({ { 0, 0 }, { 1, 1 } }) }) } };
    const QString target = folder.filePath("xy_copy.csv");
    // Listed after the source is written and before the copy is tried, so the later comparison
    // catches a partly written target as well as any temporary file left next to it.
    const QStringList before = folderEntries(folder.path());
    EXPECT_EQ(runtimeErrorText([&] { copyVectorDataset(source, target, "CSV", "xy_copy", edits); }),
        QString("Geometry of row 0 cannot be stored in the geometry columns of %1")
            .arg(source)
            .toStdString());
    EXPECT_EQ(folderEntries(folder.path()), before);
}

// Gives each workbook test its own temporary folder and points TMPDIR at it for the length of the
// test. The variable belongs to the whole process, so it has to be put back for the tests that
// follow.
class WorkbookCopy : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The virtual dataset goes to a private folder under TMPDIR.
        m_previous = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(folder.path()));
    }
    // Runs before the folder member is destroyed, so TMPDIR stops naming the folder before the
    // folder is removed.
    void TearDown() override
    {
        // Null means the variable was not set at all, which differs from set but empty. Testing
        // isEmpty() here would unset a variable that had existed with an empty value.
        if (m_previous.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_previous);
    }

    // Created with the fixture object, ahead of SetUp, which needs its path. The tests also put
    // their workbooks in it.
    QTemporaryDir folder;

private:
    QByteArray m_previous;
};

TEST_F(WorkbookCopy, EditsReachTheirSheetRowsAndEverySheetStays)
{
    const QString book = folder.filePath("book.xlsx");
    writeVectorLayers("XLSX", book,
        {
            { "Notes", wkbNone, { { "text", OFTString } },
                { { nullptr, { "keep me" } }, { nullptr, { "me too" } } } },
            // Whole-numbered coordinates: GDAL types the columns as integers.
            { "Points", wkbNone, { { "name", OFTString }, { "x", OFTInteger }, { "y", OFTInteger } },
                { { nullptr, { "p", "1", "2" } }, { nullptr, { "q", "3", "4" } },
                    { nullptr, { "r", "5", "6" } } } },
            { "Shapes", wkbNone, { { "label", OFTString }, { "WKT", OFTString }, { "n", OFTInteger } },
                { { nullptr, { "s", "POINT (1 1)", "1" } }, { nullptr, { "t", nullptr, "2" } },
                    { nullptr, { "u", "LINESTRING (0 0,1 1)", "3" } } } },
        });
    // Opened with the XLSX driver, the sheets are plain tables whose coordinates are ordinary
    // fields. The expected changes below therefore set "x", "y" and "WKT" as field texts and never
    // a geometry.
    const std::vector<OgrTable> before = ogrTables(book, {}, { "XLSX" });
    ASSERT_EQ(before.size(), 3u);

    // The virtual dataset holds Points (rows 0 to 2) and Shapes, whose second
    // line has no WKT: rows 3 and 4 are its first and third lines.
    GdalVectorDatasetEdits edits;
    edits.attributeEdits = { { 0, { { "name", "P" } } }, { 4, { { "label", "U" } } } };
    edits.geometryEdits = { { 1, point(-7.25, 8) }, { 4, polyline({ part({ { 2, 2 }, { 3, 3 } }) }) } };
    // Row 2 is line "r" of Points and row 3 is line "s" of Shapes. Line "t" has no WKT and so no
    // row number; it must survive between a deleted and an edited line. The Notes sheet has no
    // coordinate columns and must come through whole.
    edits.deletedRows = { 2, 3 };
    const QString target = folder.filePath("book_copy.xlsx");
    copyVectorDataset(book, target, "XLSX", "book_copy", edits);

    // A point off the whole numbers turns the X column into a real one
    // rather than being cut to an integer.
    const std::vector<Change> changes = {
        { 1, 0, false, { { "name", "P" } } },
        { 1, 1, false, { { "x", "-7.25" }, { "y", "8" } } },
        { 1, 2, true },
        { 2, 0, true },
        { 2, 2, false, { { "label", "U" }, { "WKT", "MULTILINESTRING ((2 2,3 3))" } } },
    };
    expectTables(ogrTables(target, {}, { "XLSX" }), applyChanges(before, changes), false);
}

TEST_F(WorkbookCopy, WithSourceLayerIndexOnlyThatSheetIsEdited)
{
    const QString book = folder.filePath("two.xlsx");
    writeVectorLayers("XLSX", book,
        { { "First", wkbNone, { { "x", OFTReal }, { "y", OFTReal } }, { { nullptr, { "1", "1" } } } },
            { "Second", wkbNone, { { "x", OFTReal }, { "y", OFTReal } }, { { nullptr, { "2", "2" } } } } });
    const std::vector<OgrTable> before = ogrTables(book, {}, { "XLSX" });
    GdalVectorDatasetEdits edits;
    // Both sheets have x and y columns, so without this index row 0 would be the line of First.
    // With it, row 0 is the line of Second, and First must keep its 1 and 1.
    edits.sourceLayerIndex = 1;
    edits.geometryEdits = { { 0, point(9, 9) } };
    const QString target = folder.filePath("two_copy.xlsx");
    copyVectorDataset(book, target, "XLSX", "two_copy", edits);
    expectTables(ogrTables(target, {}, { "XLSX" }),
        applyChanges(before, { { 1, 0, false, { { "x", "9" }, { "y", "9" } } } }), false);
}

// ---- Shapefile text ----------------------------------------------------------

// Writes a one-point shapefile with the text in the encoding.
QString writeEncodedShapefile(const QString& path, const char* encoding, const QString& text)
{
    GDALDatasetUniquePtr dataset = createVectorDataset("ESRI Shapefile", path);
    CPLStringList options;
    // The option sets the encoding in which the table is stored. The text itself is handed over as
    // UTF-8 further down, and the driver converts it.
    options.SetNameValue("ENCODING", encoding);
    OGRLayer* layer = dataset->CreateLayer("t", nullptr, wkbPoint, options.List());
    OGRFieldDefn name("name", OFTString);
    // The width of a DBF text field counts bytes, not characters. The longest text used, "Москва
    // 東京", takes 19 bytes in UTF-8, so 40 leaves room and nothing is cut.
    name.SetWidth(40);
    layer->CreateField(&name);
    OGRFieldDefn count("count", OFTInteger);
    layer->CreateField(&count);
    OGRFeature feature(layer->GetLayerDefn());
    feature.SetField(0, text.toUtf8().constData());
    feature.SetField(1, 1);
    OGRPoint geometry(1, 1);
    feature.SetGeometry(&geometry);
    // A fatal assertion cannot be used in a function that returns a value, so a failed write is
    // only recorded here and the test goes on to read the file.
    EXPECT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    return path;
}

// A file that cannot be opened gives the same empty result as an empty one. Comparisons of these
// bytes therefore do not show that a file exists; the failure test compares the folder listing for
// that.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(GdalVectorDatasetCopy, ShapefileTextKeepsTheEncodingItWasWrittenIn)
{
    QTemporaryDir folder;
    struct Case
    {
        const char* name;
        const char* encoding;
        QString text;
        // New text for a second copy of the same source. Empty means there is no second copy, and
        // editedBytes then holds the bytes of the unedited text.
        QString edited;
        // What the copy declares, and the bytes its table holds.
        const char* written;
        QByteArray editedBytes;
    };
    // The byte e8 is "è" in Latin-1, while UTF-8 would need two bytes for it, so finding
    // "Gen\xe8ve" shows the table was really written in Latin-1. "東京" has no Latin-1 form, which
    // forces the change to UTF-8.
    const Case cases[] = {
        { "UTF-8 with non-Latin text", "UTF-8", QString::fromUtf8("Москва 東京"), QString(), "UTF-8",
            QString::fromUtf8("Москва 東京").toUtf8() },
        { "Latin-1 stays Latin-1", "ISO-8859-1", QString::fromUtf8("Zürich"), QString::fromUtf8("Genève"),
            "ISO-8859-1", QByteArray("Gen\xe8ve") },
        { "Latin-1 that an edit outgrows becomes UTF-8", "ISO-8859-1", QString::fromUtf8("Zürich"),
            QString::fromUtf8("東京"), "UTF-8", QString::fromUtf8("東京").toUtf8() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(&c - cases);
        const QString source
            = writeEncodedShapefile(folder.filePath(QString("s%1.shp").arg(n)), c.encoding, c.text);
        GdalVectorDatasetEdits edits;
        // An edit of another field: the text itself travels through the copy.
        edits.attributeEdits = { { 0, { { "count", 2 } } } };
        const QString target = folder.filePath(QString("c%1.shp").arg(n));
        copyVectorDataset(source, target, "ESRI Shapefile", QString("c%1").arg(n), edits);
        std::vector<OgrTable> tables = ogrTables(target);
        ASSERT_EQ(tables.size(), 1u);
        EXPECT_EQ(tables[0].records.at(0).fields.at("name"), c.text.toStdString());
        EXPECT_EQ(tables[0].records.at(0).fields.at("count"), "2");

        if (!c.edited.isEmpty()) {
            edits.attributeEdits = { { 0, { { "name", c.edited } } } };
            // This copy replaces the first one at the same target but reads the untouched source
            // again. The count edit of the first round is therefore gone, and the count is
            // expected to be 1, not 2.
            copyVectorDataset(source, target, "ESRI Shapefile", QString("c%1").arg(n), edits);
            tables = ogrTables(target);
            EXPECT_EQ(tables[0].records.at(0).fields.at("name"), c.edited.toStdString());
            // Nothing else lost either.
            EXPECT_EQ(tables[0].records.at(0).fields.at("count"), "1");
        }
        GDALDatasetUniquePtr copy = openOgr(target);
        // The returned string belongs to the open layer, so copy has to stay alive until the
        // comparison is done.
        const char* declared = copy->GetLayer(0)->GetMetadataItem("SOURCE_ENCODING", "SHAPEFILE");
        EXPECT_STREQ(declared, c.written);
        // The declared encoding alone would not show that the text was converted to it, so the raw
        // table is searched for the expected bytes too.
        EXPECT_TRUE(fileBytes(folder.filePath(QString("c%1.dbf").arg(n))).contains(c.editedBytes));
    }
}

// ---- Layers --------------------------------------------------------------------

TEST(GdalVectorDatasetCopy, IntoAOneLayerFormatOnlyTheLayerTheRowsRunOverGoes)
{
    QTemporaryDir folder;
    const QString source = writeLayers(folder.filePath("layers.gpkg"));
    const std::vector<OgrTable> before = ogrTables(source);
    const QString target = folder.filePath("one.geojson");

    // No layer is chosen here, so all three layers of the GeoPackage would have to go into one
    // GeoJSON file. The copy must refuse instead of picking one, and must do so before the target
    // exists.
    EXPECT_EQ(runtimeErrorText([&] { copyVectorDataset(source, target, "GeoJSON", "one"); }),
        QString("GDAL driver GeoJSON writes one layer per dataset and cannot hold the layers of %1")
            .arg(source)
            .toStdString());
    EXPECT_FALSE(QFile::exists(target));

    GdalVectorDatasetEdits edits;
    // Layer 1 is "b" in GDAL's order. It is the only table expected in the copy, so before[1]
    // becomes layer 0 in the expected list and the change is addressed as { 0, 0 }.
    edits.sourceLayerIndex = 1;
    edits.attributeEdits = { { 0, { { "name", "first" } } } };
    copyVectorDataset(source, target, "GeoJSON", "one", edits);
    // The table keeps its own name, as a copy names no layer after its file.
    const std::vector<OgrTable> expected
        = applyChanges({ before[1] }, { { 0, 0, false, { { "name", "first" } } } });
    expectTables(ogrTables(target), expected, false);
}

TEST(GdalVectorDatasetCopy, GpxRoutesAndTracksAreWrittenOnceAndTheirPointsNotEdited)
{
    QTemporaryDir folder;
    const QString source = folder.filePath("trip.gpx");
    writeTextFile(source, R"(<?xml version="1.0"?>
<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1">
<wpt lat="1" lon="2"><name>camp</name></wpt>
<rte><name>road</name><rtept lat="1" lon="1"/><rtept lat="2" lon="2"/></rte>
<trk><name>walk</name><trkseg><trkpt lat="3" lon="3"/><trkpt lat="4" lon="4"/></trkseg></trk>
</gpx>
)");
    const std::vector<OgrTable> before = ogrTables(source);
    ASSERT_EQ(before.size(), 5u);

    // Rows: the waypoint 0, the route 1, the track 2, route points 3 and 4,
    // track points 5 and 6.
    GdalVectorDatasetEdits edits;
    edits.attributeEdits = { { 0, { { "name", "tent" } } } };
    const QString target = folder.filePath("trip_copy.gpx");
    copyVectorDataset(source, target, "GPX", "trip_copy", edits);
    // All five layers are compared, including the two that GDAL derives from the points of routes
    // and tracks. If those points were also written as features of their own, the copy would have
    // more routes, tracks or points than the source.
    expectTables(ogrTables(target), applyChanges(before, { { 0, 0, false, { { "name", "tent" } } } }), false);

    // Row 6 is the last track point. It belongs to a derived layer, so the copy must fail and name
    // that layer rather than drop the edit silently.
    edits.attributeEdits = { { 6, { { "name", "summit" } } } };
    EXPECT_EQ(runtimeErrorText([&] { copyVectorDataset(source, target, "GPX", "trip_copy", edits); }),
        QString("Edits of layer track_points cannot be written back: %1").arg(source).toStdString());
}

// ---- Failures ------------------------------------------------------------------

TEST(GdalVectorDatasetCopy, FailuresNameTheirCauseAndLeaveSourceAndTargetAsTheyWere)
{
    QTemporaryDir folder;
    const QString source = writePlaces(folder.filePath("places.shp"), "ESRI Shapefile");
    const QString polygons = folder.filePath("polygons.shp");
    writeVectorLayers("ESRI Shapefile", polygons,
        { { "polygons", wkbPolygon, { { "id", OFTInteger } },
            { { "POLYGON ((0 0,0 1,1 1,0 0))", { "1" } } } } });
    // A virtual dataset with no content opens without error but has no layers. This separates the
    // "no layer" failure from the "no source" one, where opening itself fails.
    const QString empty = folder.filePath("empty.vrt");
    writeTextFile(empty, "<OGRVRTDataSource/>\n");
    // An existing target, which a failed copy must not touch.
    const QString target = folder.filePath("target.shp");
    writePlaces(target, "ESRI Shapefile");
    const QByteArray targetTable = fileBytes(folder.filePath("target.dbf"));
    const QByteArray sourceTable = fileBytes(folder.filePath("places.dbf"));

    GdalVectorDatasetEdits pointIntoPolygon;
    // The shapefile was created for polygons, so the driver refuses this point only when the
    // feature is written. That makes it the one case here that fails after copying has begun.
    pointIntoPolygon.geometryEdits = { { 0, point(1, 1) } };
    struct Case
    {
        const char* name;
        std::function<void()> call;
        QString message;
    };
    const Case cases[] = {
        { "no such driver", [&] { copyVectorDataset(source, target, "Nope", "t"); },
            "GDAL driver is not available: Nope" },
        { "no source", [&] { copyVectorDataset(folder.filePath("none.shp"), target, "ESRI Shapefile", "t"); },
            "Cannot open source vector dataset with GDAL: " + folder.filePath("none.shp") },
        { "no layer", [&] { copyVectorDataset(empty, folder.filePath("e.gpkg"), "GPKG", "e"); },
            "Source vector dataset has no readable layer: " + empty },
        { "no folder for the target",
            [&] { copyVectorDataset(source, folder.filePath("missing/t.shp"), "ESRI Shapefile", "t"); },
            "Cannot create target vector dataset with GDAL: " + folder.filePath("missing/t.shp") },
        { "a feature the driver refuses",
            [&] { copyVectorDataset(polygons, target, "ESRI Shapefile", "target", pointIntoPolygon); },
            // With GDAL's own reason, which a host reads in the message.
            "GDAL failed to copy vector feature: " + target
                + " (Attempt to write non-polygon (POINT) geometry to POLYGON type shapefile.)" },
    };
    // Taken once, after all fixtures are in place and before the first case. Every case must leave
    // exactly this listing, so neither e.gpkg, the missing folder nor a temporary file may appear.
    const QStringList entries = folderEntries(folder.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runtimeErrorText(c.call), c.message.toStdString());
        EXPECT_EQ(folderEntries(folder.path()), entries);
        EXPECT_EQ(fileBytes(folder.filePath("target.dbf")), targetTable);
        EXPECT_EQ(fileBytes(folder.filePath("places.dbf")), sourceTable);
    }
}

TEST(GdalVectorDatasetCopy, ACopyOverItsOwnSourceReplacesItWhole)
{
    QTemporaryDir folder;
    const QString source = writePlaces(folder.filePath("places.shp"), "ESRI Shapefile");
    // A spatial index of the old file would no longer match the new one.
    {
        GDALDatasetUniquePtr dataset(
            GDALDataset::Open(source.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_UPDATE));
        // This writes places.qix next to the shapefile. The enclosing block closes the dataset
        // afterwards, so nothing holds the files open when the copy replaces them.
        dataset->ExecuteSQL("CREATE SPATIAL INDEX ON places", nullptr, nullptr);
    }
    // Without this check the final listing would prove nothing: places.qix could be absent because
    // it was never created.
    ASSERT_TRUE(QFile::exists(folder.filePath("places.qix")));
    // Has to be read before the copy, since the source is also the target and its old content is
    // gone afterwards.
    const std::vector<OgrTable> before = ogrTables(source);
    GdalVectorDatasetEdits edits;
    edits.deletedRows = { 1 };
    copyVectorDataset(source, source, "ESRI Shapefile", "places", edits);
    expectTables(ogrTables(source), applyChanges(before, { { 0, 1, true } }), false);
    // The exact listing shows two things: the outdated places.qix was removed together with the
    // old files, and no temporary file of the replacement stayed behind.
    EXPECT_EQ(folderEntries(folder.path()),
        QStringList({ "places.cpg", "places.dbf", "places.shp", "places.shx" }));
}

} // namespace
