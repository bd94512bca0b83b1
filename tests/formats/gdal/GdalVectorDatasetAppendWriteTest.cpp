// Writing new datasets from shapes and appending shapes to existing ones,
// read back with plain OGR for every driver a format class writes with;
// the progress values; fields the driver renames or cannot create; tables that
// keep geometry in columns; and the failures, which leave no file behind.

#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"
#include "formats/gdal/GdalVectorLayer.h"
#include "formats/gdal/VectorDatasetOracle.h"
#include "formats/gdal/VectorTestSupport.h"
#include "support/RuntimeErrorText.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

using namespace Quillmere::Formats::Common::Gdal;
using namespace Quillmere::Tests;
using Quillmere::Core::Layers::Defs::GisAttributeDefinition;
using Quillmere::Core::Layers::Defs::GisAttributeType;
using Quillmere::Core::Shapes::GisShape;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolyline;

// Shapes owned by the test, handed out as the writers take them.
class Shapes
{
public:
    // The returned pointer stays valid for the life of this object: when m_owned grows, the
    // unique_ptrs move but the shapes they point to do not. A test can therefore set attributes or
    // parts on the shape after adding it, and the writers see the change through list().
    GisShape* add(std::unique_ptr<GisShape> shape)
    {
        m_owned.push_back(std::move(shape));
        m_list.append(m_owned.back().get());
        return m_list.back();
    }
    // The three attribute names are those of kDefinitions, so a shape made here can be written
    // with that list as it stands. The assignment replaces the attributes as a whole; a test that
    // needs other names calls add and fills them itself.
    GisShape* point(double x, double y, const QString& name, int count, double value)
    {
        GisShape* shape = add(std::make_unique<GisShapePoint>(x, y));
        shape->attributes() = { { "NAME", name }, { "COUNT", count }, { "VALUE", value } };
        return shape;
    }
    const QList<GisShape*>& list() const { return m_list; }

private:
    // Owns the shapes that m_list points to, in the same order. Both grow together in add, and the
    // pointers in m_list are valid as long as this vector lives, so a Shapes object must outlive
    // the call that is given its list.
    std::vector<std::unique_ptr<GisShape>> m_owned;
    QList<GisShape*> m_list;
};

// Names must match the keys set in Shapes::point. The order matters too: the layer index test
// takes entry 0 alone, as its tables have just the NAME field.
const QList<GisAttributeDefinition> kDefinitions = {
    { "NAME", GisAttributeType::String, 254, 0 },
    { "COUNT", GisAttributeType::Integer, 18, 0 },
    { "VALUE", GisAttributeType::Real, 18, 6 },
};

// A field of a read feature by the name written: drivers change case (SQLite,
// KML) or put their extension prefix in front (GPX, GeoRSS).
int fieldIndex(const OGRFeature& feature, const char* name)
{
    // The exact spelling is tried over all fields before case is ignored, so a field that differs
    // in case cannot hide the right one. With the fields "name" and "NAME", a search for "NAME"
    // gives index 1, not 0.
    for (const Qt::CaseSensitivity sensitivity : { Qt::CaseSensitive, Qt::CaseInsensitive }) {
        for (int i = 0; i < feature.GetFieldCount(); ++i) {
            QString field = QString::fromUtf8(feature.GetFieldDefnRef(i)->GetNameRef());
            // Cuts the four characters of the prefix, so that "ogr_COUNT" compares as "COUNT". It
            // is done on a copy of the name, and for whatever driver the feature came from.
            if (field.startsWith("ogr_"))
                field.remove(0, 4);
            if (field.compare(QLatin1String(name), sensitivity) == 0)
                return i;
        }
    }
    // Callers must test for -1 before they use the index: readPoints gives up on it rather than
    // pass it to the field getters.
    return -1;
}

struct ReadPoint
{
    std::string name;
    long long count;
    double value;
    double x;
    double y;
    // The type of the field as the file declares it, not of the value. GetFieldAsInteger64 also
    // converts real and text fields, so an equal count alone would not show that the field stayed
    // an integer.
    OGRFieldType countType;
};

// The points of the first layer (of the layer named, for GPX) as read back:
// through the CSV options for CSV, the WKT column for workbooks.
std::vector<ReadPoint> readPoints(const QString& path, const char* driver)
{
    std::vector<ReadPoint> points;
    // Workbook sheets have no geometry of their own, so their points are parsed from the text of a
    // WKT column further down.
    const bool workbook = std::string(driver) == "XLSX" || std::string(driver) == "ODS";
    GDALDatasetUniquePtr dataset = std::string(driver) == "CSV" ? openWithOgr(path)
        : workbook                                              ? openOgr(path, {}, { driver })
                                                                : openOgr(path);
    // EXPECT with a plain return, since the ASSERT macros need a function that returns void. The
    // caller then gets fewer points than it wrote, and its check of the count stops the test.
    EXPECT_TRUE(dataset);
    if (!dataset)
        return points;
    // The GPX driver offers a fixed set of layers named after the kinds of GPX elements, whatever
    // layer name the writer was given; points are in "waypoints".
    OGRLayer* layer = std::string(driver) == "GPX" ? dataset->GetLayerByName("waypoints") : dataset->GetLayer(0);
    for (auto& feature : *layer) {
        ReadPoint point;
        const int name = fieldIndex(*feature, "NAME");
        const int count = fieldIndex(*feature, "COUNT");
        const int value = fieldIndex(*feature, "VALUE");
        EXPECT_GE(name, 0);
        EXPECT_GE(count, 0);
        EXPECT_GE(value, 0);
        // A missing field ends the reading with the points gathered so far, since the getters
        // below need valid indices.
        if (name < 0 || count < 0 || value < 0)
            return points;
        point.name = feature->GetFieldAsString(name);
        point.count = feature->GetFieldAsInteger64(count);
        point.value = feature->GetFieldAsDouble(value);
        point.countType = feature->GetFieldDefnRef(count)->GetType();
        // Two kinds of ownership meet here: GetGeometryRef lends a geometry that belongs to the
        // feature, while createFromWkt makes one that this loop must delete. parsed holds just the
        // second kind and stays null for the other drivers, where deleting it does nothing.
        OGRGeometry* parsed = nullptr;
        const OGRGeometry* geometry = feature->GetGeometryRef();
        if (workbook) {
            const int wkt = fieldIndex(*feature, "WKT");
            EXPECT_GE(wkt, 0);
            if (wkt >= 0)
                OGRGeometryFactory::createFromWkt(feature->GetFieldAsString(wkt), nullptr, &parsed);
            geometry = parsed;
        }
        EXPECT_NE(geometry, nullptr);
        if (geometry) {
            const OGRGeometry* first = geometry;
            // A point may come back as a multipoint with one member, in which case that member is
            // compared. wkbFlatten drops the Z and M flags from the type, so a multipoint with
            // heights is recognised as well.
            if (wkbFlatten(geometry->getGeometryType()) == wkbMultiPoint)
                first = geometry->toMultiPoint()->getGeometryRef(0);
            point.x = first->toPoint()->getX();
            point.y = first->toPoint()->getY();
        }
        // Deleted after x and y have been copied out, because first may point into this geometry.
        delete parsed;
        points.push_back(point);
    }
    return points;
}

// Writes three points with the class under test, appends two more to the same file, and reads the
// five back through OGR, so that an error shared by the project's own writer and reader could not
// cancel out.
TEST(GdalVectorDatasetWrite, EveryWritableDriverWritesAndAppendsWhatReadsBack)
{
    QTemporaryDir folder;
    struct Case
    {
        const char* driver;
        const char* file;
        // Features come back in the order written.
        bool ordered = true;
        // How far coordinates may come back from where they were written: 0
        // for exactly, negative for not checked (vector tiles quantise them
        // to their tile grid).
        double tolerance = 0;
        // Added to every coordinate. A vector tile repeats a feature in every
        // tile whose margin holds it, and the origin is a corner of four
        // tiles at every zoom level: the points go inside one tile instead.
        double offset = 0;
    };
    // The cases share one folder, so file names must differ: both KML drivers write .kml, hence
    // w2.kml for the second. Members left out of a row keep the defaults above: ordered, exact
    // coordinates, no offset.
    const Case cases[] = {
        { "ESRI Shapefile", "w.shp" },
        { "GPKG", "w.gpkg" },
        { "GeoJSON", "w.geojson" },
        { "CSV", "w.csv" },
        // In the order of its spatial index.
        { "FlatGeobuf", "w.fgb", false },
        { "GeoRSS", "w.rss" },
        { "GML", "w.gml" },
        { "GPX", "w.gpx" },
        { "LIBKML", "w.kml" },
        { "KML", "w2.kml" },
        { "MBTiles", "w.mbtiles", false, -1, 500000 },
        { "MapML", "w.mapml" },
        // TAB keeps coordinates as integers over the layer's bounds.
        { "MapInfo File", "w.tab", true, 1e-7 },
        { "MapInfo File", "w.mif" },
        { "OpenFileGDB", "w.gdb" },
        { "SQLite", "w.sqlite" },
        { "XLSX", "w.xlsx" },
        { "ODS", "w.ods" },
    };
    // Must come before the lookups by name below, which find nothing until the drivers are
    // registered.
    GDALAllRegister();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.driver) + " " + c.file);
        if (GetGDALDriverManager()->GetDriverByName(c.driver) == nullptr) {
            // A GDAL build without the driver counts as a failure rather than a skipped case, but
            // the loop goes on to the remaining drivers.
            ADD_FAILURE() << "GDAL lacks the driver";
            continue;
        }
        const QString path = folder.filePath(c.file);
        const double o = c.offset;
        Shapes written;
        // The numbers are chosen to come back exactly: 10.25, 1.5 and -3.75 have exact binary
        // forms, and 2000000000 still fits a signed 32-bit integer, whose largest value is
        // 2147483647. The set also covers a negative count, a zero value and text outside ASCII.
        written.point(o + 10.25, o + 20.5, "first", 1, 1.5);
        written.point(o + 11, o + 21, QString::fromUtf8("zweiter Größe"), -2, 0);
        written.point(o + 12, o + 22, "third", 2000000000, -3.75);
        ASSERT_NO_THROW(writeVectorDataset(path, c.driver, "points", written.list(), kDefinitions, {}, {}));
        Shapes appended;
        appended.point(o + 30, o + 40, "fourth", 40, 4.5);
        appended.point(o + 31, o + 41, "fifth", 50, 5.5);
        // No driver name is passed here, unlike in the write: the append has to work from the
        // existing file.
        ASSERT_NO_THROW(appendVectorDataset(path, appended.list(), kDefinitions, {}));

        std::vector<ReadPoint> points = readPoints(path, c.driver);
        // Fatal, because the loop below indexes expected, which has five entries, by the position
        // of the point read. It ends the whole test, not just this driver's case.
        ASSERT_EQ(points.size(), 5u);
        // The counts are all different, so sorting both lists by count pairs each point with its
        // expectation: -2, 1, 40, 50, 2000000000. A new point needs a count of its own, or the
        // pairing becomes uncertain.
        if (!c.ordered)
            std::sort(points.begin(), points.end(), [](const ReadPoint& a, const ReadPoint& b) { return a.count < b.count; });
        struct Expected
        {
            const char* name;
            long long count;
            double value;
            double x;
            double y;
        };
        // Coordinates stand here without the case's offset, which is added in the comparison. The
        // order is that of writing, with the appended points last.
        std::vector<Expected> expected = { { "first", 1, 1.5, 10.25, 20.5 },
            { "zweiter Größe", -2, 0, 11, 21 }, { "third", 2000000000, -3.75, 12, 22 },
            { "fourth", 40, 4.5, 30, 40 }, { "fifth", 50, 5.5, 31, 41 } };
        if (!c.ordered)
            std::sort(expected.begin(), expected.end(), [](const Expected& a, const Expected& b) { return a.count < b.count; });
        for (std::size_t i = 0; i < points.size(); ++i) {
            SCOPED_TRACE(expected[i].name);
            EXPECT_EQ(points[i].name, expected[i].name);
            EXPECT_EQ(points[i].count, expected[i].count);
            EXPECT_DOUBLE_EQ(points[i].value, expected[i].value);
            // A negative tolerance matches neither branch, so coordinates are skipped while name,
            // count and value are still compared. EXPECT_DOUBLE_EQ allows a difference of 4 units
            // in the last place, which absorbs a round trip through decimal text.
            if (c.tolerance == 0) {
                EXPECT_DOUBLE_EQ(points[i].x, expected[i].x + o);
                EXPECT_DOUBLE_EQ(points[i].y, expected[i].y + o);
            } else if (c.tolerance > 0) {
                EXPECT_NEAR(points[i].x, expected[i].x + o, c.tolerance);
                EXPECT_NEAR(points[i].y, expected[i].y + o, c.tolerance);
            }
            // An integer attribute stays an integer where the driver has one,
            // MapInfo included, which cannot create 64-bit fields.
            if (std::string(c.driver) != "MBTiles")
                EXPECT_TRUE(points[i].countType == OFTInteger || points[i].countType == OFTInteger64);
        }
    }
}

// Runs the call with a callback that records what it is given, repeats included and in order, so a
// test can compare the whole sequence and not just its end.
std::vector<int> progressOf(const std::function<void(const std::function<void(int)>&)>& call)
{
    std::vector<int> values;
    call([&values](int value) { values.push_back(value); });
    return values;
}

TEST(GdalVectorDatasetWrite, ProgressRunsFromZeroThroughEvery1000thShapeTo100)
{
    QTemporaryDir folder;
    Shapes many;
    for (int i = 0; i < 1500; ++i)
        many.point(i, i, QString("p%1").arg(i), i, i);
    // The numbers depend on the 1500 shapes above. They fit a scale on which the shapes fill 0 to
    // 95: shape 1000 of 1500 gives 1000 * 95 / 1500 = 63.3, cut to 63. The two leading zeros are
    // separate reports, and 100 comes last. Another number of shapes needs another list here.
    const std::vector<int> expected = { 0, 0, 63, 95, 100 };
    // A GeoPackage takes the shapes in a transaction, a shapefile is rewritten.
    for (const char* file : { "many.gpkg", "many.shp" }) {
        SCOPED_TRACE(file);
        const QString path = folder.filePath(file);
        Shapes one;
        // An append needs a dataset that exists, so one shape is written first; it accounts for
        // the odd record in the 1501 counted below.
        one.point(0, 0, "seed", 0, 0);
        writeVectorDataset(path, QFileInfo(path).suffix() == "shp" ? "ESRI Shapefile" : "GPKG", "many", one.list(),
            kDefinitions, {}, {});
        EXPECT_EQ(progressOf([&](const auto& progress) {
            appendVectorDataset(path, many.list(), kDefinitions, progress);
        }),
            expected);
        // Counted before the next call, which writes a new dataset to the same path and so
        // replaces the appended one.
        EXPECT_EQ(ogrTables(path).at(0).records.size(), 1501u);
        EXPECT_EQ(progressOf([&](const auto& progress) {
            writeVectorDataset(path, QFileInfo(path).suffix() == "shp" ? "ESRI Shapefile" : "GPKG", "many",
                many.list(), kDefinitions, {}, progress);
        }),
            expected);
    }

    // Nothing to append: 0 and 100, and the target is not even opened.
    const QString missing = folder.filePath("missing.gpkg");
    // With shapes to append, a missing target is an error, as the failures test shows. An empty
    // list gets past that: it reports 0 and 100 without throwing, and no file appears.
    EXPECT_EQ(progressOf([&](const auto& progress) { appendVectorDataset(missing, {}, kDefinitions, progress); }),
        std::vector<int>({ 0, 100 }));
    EXPECT_FALSE(QFile::exists(missing));
}

TEST(GdalVectorDatasetWrite, AppendedValuesReachFieldsTheDriverRenamesOrNamesOtherwise)
{
    QTemporaryDir folder;
    const QString shapefile = folder.filePath("short.shp");
    {
        // Made with plain OGR so that the file has a NAME of width 10 and no other field. The
        // enclosing block matters: its end destroys the dataset, which closes the file before the
        // append opens it.
        GDALDatasetUniquePtr dataset = createVectorDataset("ESRI Shapefile", shapefile);
        OGRLayer* layer = dataset->CreateLayer("short", nullptr, wkbPoint, nullptr);
        OGRFieldDefn name("NAME", OFTString);
        name.SetWidth(10);
        ASSERT_EQ(layer->CreateField(&name), OGRERR_NONE);
        OGRFeature feature(layer->GetLayerDefn());
        feature.SetField(0, "old");
        // SetGeometry copies the point, so a local object will do; SetGeometryDirectly would take
        // ownership of it.
        OGRPoint origin(0, 0);
        feature.SetGeometry(&origin);
        ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
    Shapes shapes;
    GisShape* shape = shapes.add(std::make_unique<GisShapePoint>(1, 1));
    shape->attributes() = { { "NAME", "new" }, { "population_total", 12 } };
    // A shapefile cuts the second name to "population": the value still
    // lands there.
    appendVectorDataset(shapefile, shapes.list(),
        { { "NAME", GisAttributeType::String, 20, 0 }, { "population_total", GisAttributeType::Integer, 9, 0 } }, {});
    std::vector<OgrTable> tables = ogrTables(shapefile);
    ASSERT_EQ(tables.at(0).records.size(), 2u);
    // Names in a dBASE table hold at most 10 characters, and "population" is exactly the first 10
    // of "population_total". The append therefore has to find the field by the name the driver
    // gave it, not by the one it asked for.
    EXPECT_EQ(tables[0].records[1].fields, (std::map<std::string, std::string>({ { "NAME", "new" }, { "population", "12" } })));
    // The older record gains no value in the field added by the append: it is still read with NAME
    // alone.
    EXPECT_EQ(tables[0].records[0].fields, (std::map<std::string, std::string>({ { "NAME", "old" } })));

    // SQLite lower-cases field names on creation: "NAME" is its field
    // "name", not a second one it would refuse.
    const QString sqlite = folder.filePath("lower.sqlite");
    Shapes first;
    first.point(0, 0, "a", 1, 1);
    writeVectorDataset(sqlite, "SQLite", "lower", first.list(), kDefinitions, {}, {});
    // Appends the same shape again, so record 1 equals record 0. An "a" in record 1 shows that the
    // value found the lower-cased field.
    appendVectorDataset(sqlite, first.list(), kDefinitions, {});
    tables = ogrTables(sqlite);
    ASSERT_EQ(tables.at(0).records.size(), 2u);
    EXPECT_EQ(tables[0].records[1].fields.at("name"), "a");

    // A longer text than the field was made for widens the field rather
    // than being cut.
    Shapes longer;
    // 30 characters exceed both the width of 10 the file was made with and the 20 in the
    // definition passed below, so neither number is enough to keep the text whole. The record is
    // the third in the file, after "old" and "new".
    longer.point(2, 2, QString(30, 'x'), 1, 1);
    appendVectorDataset(shapefile, longer.list(), { { "NAME", GisAttributeType::String, 20, 0 } }, {});
    EXPECT_EQ(ogrTables(shapefile).at(0).records.at(2).fields.at("NAME"), std::string(30, 'x'));
}

TEST(GdalVectorDatasetWrite, WrittenDefinitionsStayAsGivenInferredOnesAreDbaseNames)
{
    QTemporaryDir folder;
    Shapes shapes;
    GisShape* shape = shapes.add(std::make_unique<GisShapePoint>(1, 2));
    shape->attributes() = { { "road name", "High Street" } };
    const QString given = folder.filePath("given.gpkg");
    writeVectorDataset(given, "GPKG", "given", shapes.list(), { { "road name", GisAttributeType::String, 40, 0 } },
        {}, {});
    EXPECT_EQ(ogrTables(given).at(0).records.at(0).fields.at("road name"), "High Street");
    const QString inferred = folder.filePath("inferred.gpkg");
    // The empty definition list is what makes the writer derive fields from the shapes'
    // attributes. The space is dropped and the letters raised, "road name" to "ROADNAME", even
    // though a GeoPackage accepts the name as it is, as the first half shows.
    writeVectorDataset(inferred, "GPKG", "inferred", shapes.list(), {}, {}, {});
    const std::vector<OgrTable> tables = ogrTables(inferred);
    EXPECT_EQ(tables.at(0).name, "inferred");
    EXPECT_EQ(tables.at(0).records.at(0).fields.at("ROADNAME"), "High Street");
}

// ---- Tables that keep geometry in columns ------------------------------------

TEST(GdalVectorDatasetWrite, AppendedShapesGoIntoTheGeometryColumnsOfATable)
{
    QTemporaryDir folder;
    Shapes points;
    points.add(std::make_unique<GisShapePoint>(5.5, -6))->attributes() = { { "id", 3 } };
    const QList<GisAttributeDefinition> id = { { "id", GisAttributeType::Integer, 0, 0 } };

    struct Case
    {
        const char* name;
        QByteArray text;
        QByteArray expected;
    };
    // Whole files are compared, so the rows already there must keep their text. In the last case
    // the new WKT column gives the old row an empty last value, "1,a,", and the new row leaves
    // note empty, "3,,POINT (5.5 -6)".
    const Case cases[] = {
        { "X and Y columns", "id,x,y\n1,1,2\n", "id,x,y\n1,1,2\n3,5.5,-6\n" },
        { "a WKT column", "id,WKT\n1,POINT (1 2)\n", "id,WKT\n1,POINT (1 2)\n3,POINT (5.5 -6)\n" },
        // A table without geometry columns gets one.
        { "no geometry column", "id,note\n1,a\n", "id,note,WKT\n1,a,\n3,,POINT (5.5 -6)\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The index comes from the address of c within cases, which works because c is a
        // reference; a copy would not lie in the array. It gives t0.csv, t1.csv and t2.csv.
        const QString path = folder.filePath(QString("t%1.csv").arg(&c - cases));
        writeTextFile(path, c.text);
        appendVectorDataset(path, points.list(), id, {});
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll().toStdString(), c.expected.toStdString());
    }

    // A line has no X and Y: refused, and the table stays as it was.
    const QString path = folder.filePath("xy.csv");
    writeTextFile(path, "id,x,y\n1,1,2\n");
    Shapes lines;
    auto line = std::make_unique<GisShapePolyline>();
    line->parts().append({ GisShapePoint(0, 0), GisShapePoint(1, 1) });
    lines.add(std::move(line));
    // Taken after xy.csv has been written, so that the comparison below shows whether the refused
    // append left another file beside it.
    const QStringList before = folderEntries(folder.path());
    EXPECT_EQ(runtimeErrorText([&] { appendVectorDataset(path, lines.list(), id, {}); }),
        QString("Shapes that are not points cannot be stored in the coordinate columns of %1").arg(path).toStdString());
    EXPECT_EQ(folderEntries(folder.path()), before);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("id,x,y\n1,1,2\n"));
}

TEST(GdalVectorDatasetWrite, AppendGoesIntoTheLayerTheSourceLayerIndexSelects)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("two.gpkg");
    writeVectorLayers("GPKG", path,
        { { "first", wkbPoint, { { "NAME", OFTString } }, { { "POINT (0 0)", { "a" } } } },
            { "second", wkbPoint, { { "NAME", OFTString } }, { { "POINT (1 1)", { "b" } } } } });
    Shapes shapes;
    shapes.point(2, 2, "c", 1, 1);
    // Layer indices count from zero, so 1 selects "second". The check that "first" still has one
    // record catches an append that ignores the index.
    appendVectorDataset(path, 1, shapes.list(), { kDefinitions[0] }, {});
    const std::vector<OgrTable> tables = ogrTables(path);
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0].records.size(), 1u);
    ASSERT_EQ(tables[1].records.size(), 2u);
    EXPECT_EQ(tables[1].records[1].fields.at("NAME"), "c");
}

// ---- Failures and replaced datasets ---------------------------------------------

TEST(GdalVectorDatasetWrite, FailuresLeaveNothingBehind)
{
    QTemporaryDir folder;
    Shapes emptyLines;
    // A polyline without parts has no coordinates, so the writer finds no geometry type to create
    // the layer with.
    emptyLines.add(std::make_unique<GisShapePolyline>());
    emptyLines.add(std::make_unique<GisShapePolyline>());
    Shapes one;
    one.point(1, 1, "a", 1, 1);
    struct Case
    {
        const char* name;
        std::function<void()> call;
        QString message;
    };
    const QString target = folder.filePath("t.shp");
    // The calls are stored here and run in the loop below. They capture by reference, so the
    // folder, the shapes and target must be declared outside them and live until the loop ends.
    const Case cases[] = {
        { "no usable geometry",
            [&] { writeVectorDataset(target, "ESRI Shapefile", "t", emptyLines.list(), {}, {}, {}); },
            "Layer does not contain a supported vector geometry type." },
        { "no such driver", [&] { writeVectorDataset(target, "Nope", "t", one.list(), {}, {}, {}); },
            "GDAL driver is not available: Nope" },
        { "no folder", [&] { writeVectorDataset(folder.filePath("no/t.shp"), "ESRI Shapefile", "t", one.list(), {}, {}, {}); },
            "Cannot create vector dataset with GDAL: " + folder.filePath("no/t.shp") },
        { "polygons into GPX", [&] {
             Shapes polygons;
             auto ring = std::make_unique<Quillmere::Core::Shapes::GisShapePolygon>();
             ring->parts().append({ GisShapePoint(0, 0), GisShapePoint(1, 0), GisShapePoint(1, 1) });
             polygons.add(std::move(ring));
             writeVectorDataset(folder.filePath("t.gpx"), "GPX", "t", polygons.list(), {}, {}, {});
         },
            "Cannot create vector layer with GDAL: " + folder.filePath("t.gpx") },
        { "append to nothing", [&] { appendVectorDataset(folder.filePath("none.gpkg"), one.list(), {}, {}); },
            "Cannot open target vector dataset for append with GDAL: " + folder.filePath("none.gpkg") },
        { "append to a layer that is not there",
            [&] {
                // The write succeeds and leaves a file with one layer, index 0; the append to
                // index 3 is what fails.
                writeVectorDataset(folder.filePath("one.geojson"), "GeoJSON", "one", one.list(), {}, {}, {});
                appendVectorDataset(folder.filePath("one.geojson"), 3, one.list(), {}, {});
            },
            "Target vector dataset has no writable layer: " + folder.filePath("one.geojson") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Listed anew for each case, so that a leftover is reported under the case that made it.
        QStringList before = folderEntries(folder.path());
        EXPECT_EQ(runtimeErrorText(c.call), c.message.toStdString());
        QStringList after = folderEntries(folder.path());
        // The last case writes this file on purpose before its append fails, so the name is taken
        // out of both lists and the rest must match.
        after.removeAll("one.geojson");
        before.removeAll("one.geojson");
        EXPECT_EQ(after, before);
    }
}

TEST(GdalVectorDatasetWrite, AWriteReplacesOnlyTheFilesOfTheDatasetAtItsTarget)
{
    QTemporaryDir folder;
    Shapes old;
    old.point(1, 1, "old", 1, 1);
    old.point(2, 2, "old too", 2, 2);
    Shapes fresh;
    fresh.point(3, 3, "new", 3, 3);

    // A GeoJSON dataset x.json beside the x.geojson being written is another
    // dataset, not a sidecar.
    const QString json = folder.filePath("x.geojson");
    const QString other = folder.filePath("x.json");
    writeVectorDataset(json, "GeoJSON", "x", old.list(), kDefinitions, {}, {});
    // The copy holds the two old points, while the next write puts one point into x.geojson. The
    // record counts, 1 and 2, thus tell a replaced file from one left alone.
    QFile::copy(json, other);
    // ".json" is passed among the extensions of the dataset, and x.json has the same base name.
    // Removing files by extension alone would delete it.
    writeVectorDataset(json, "GeoJSON", "x", fresh.list(), kDefinitions, { ".geojson", ".json" }, {});
    EXPECT_EQ(ogrTables(json).at(0).records.size(), 1u);
    EXPECT_EQ(ogrTables(other).at(0).records.size(), 2u);

    // The old shapefile's projection and spatial index go with it.
    const QString shapefile = folder.filePath("s.shp");
    writeVectorLayers("ESRI Shapefile", shapefile,
        { { "s", wkbPoint, { { "NAME", OFTString } }, { { "POINT (0 0)", { "a" } } } } });
    // The points written later come with no projection. An s.prj left in place would give them a
    // coordinate system they were not written with, and an old s.qix would index the records that
    // were replaced.
    writeTextFile(folder.filePath("s.prj"), "GEOGCS[\"WGS 84\"]");
    writeTextFile(folder.filePath("s.qix"), "stale");
    const QList<QString> sidecars = { ".shp", ".shx", ".dbf", ".prj", ".cpg", ".qix" };
    writeVectorDataset(shapefile, "ESRI Shapefile", "s", fresh.list(), kDefinitions, sidecars, {});
    EXPECT_FALSE(QFile::exists(folder.filePath("s.qix")));
    EXPECT_FALSE(QFile::exists(folder.filePath("s.prj")));
    const std::vector<OgrTable> tables = ogrTables(shapefile);
    ASSERT_EQ(tables.at(0).records.size(), 1u);
    EXPECT_EQ(tables[0].records[0].fields.at("NAME"), "new");
    // The full listing also catches files the checks above do not name, such as a temporary one
    // left by the write. s.cpg belongs in it although this test did not create it by hand.
    EXPECT_EQ(folderEntries(folder.path()),
        QStringList({ "s.cpg", "s.dbf", "s.shp", "s.shx", "x.geojson", "x.json" }));
}

} // namespace
