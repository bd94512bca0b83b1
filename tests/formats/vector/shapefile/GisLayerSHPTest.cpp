// The shapefile layer: its coordinate system from the .prj, the .prj it
// writes, its source size, and saving through GDAL checked with plain OGR.

#include "formats/vector/shapefile/GisLayerSHP.h"

#include "core/coordinate_systems/CoordinateSystem.h"
#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapePolyline.h"
#include "formats/gdal/VectorTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <memory>
#include <string>

namespace {

using Quillmere::Core::CoordinateSystems::CoordinateSystem;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolyline;
using Quillmere::Formats::Vector::Shapefile::GisLayerSHP;
using Quillmere::Tests::writeTextFile;

// Compared byte for byte with the .prj the layer writes, so spacing and digits count. The literals
// join into one line with no line break at its end.
constexpr char wgs84Prj[]
    = "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
      "PRIMEM[\"Greenwich\",0],UNIT[\"Degree\",0.0174532925199433]]";

// The WKT of an EPSG code in ESRI's form, as a .prj holds it.
QByteArray esriWkt(int epsg)
{
    // The order matters: morphToESRI() rewrites the imported reference in place, so it has to run
    // before the export. exportToWkt() allocates the text, which is copied into the byte array
    // before CPLFree() releases it.
    OGRSpatialReference reference;
    EXPECT_EQ(reference.importFromEPSG(epsg), OGRERR_NONE);
    reference.morphToESRI();
    char* wkt = nullptr;
    reference.exportToWkt(&wkt);
    const QByteArray text(wkt);
    CPLFree(wkt);
    return text;
}

// The same coordinate system as the EPSG code by OGR's own comparison,
// geographic axis order aside (an ESRI .prj states none).
bool isCrs(const CoordinateSystem* crs, int epsg)
{
    // Null counts as a mismatch, so callers can pass the result of
    // tryReadCoordinateSystemFromPrj() straight in, even when no .prj was read.
    if (crs == nullptr)
        return false;
    OGRSpatialReference actual;
    OGRSpatialReference expected;
    if (actual.SetFromUserInput(crs->definition().toUtf8().constData()) != OGRERR_NONE
        || expected.importFromEPSG(epsg) != OGRERR_NONE)
        return false;
    // GDAL expects a null-terminated option list. Without the criterion, EPSG:4326, which puts
    // latitude first, could differ from the same system read from a .prj merely by its axis order.
    const char* const options[] = { "CRITERION=EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS",
        "IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES", nullptr };
    return actual.IsSame(&expected, options) != 0;
}

// A file that cannot be opened gives an empty array, the same as an empty file. Comparing with a
// non-empty text therefore also proves that the file exists.
QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Hidden and system entries are listed too, so leftovers of a save cannot go unnoticed. The order
// is by name with case respected: "B.PRJ" comes before "a.prj".
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// The spatial reference GDAL reads for the shapefile.
std::unique_ptr<OGRSpatialReference> ogrReference(const QString& path)
{
    GDALDatasetUniquePtr dataset = Quillmere::Tests::openWithOgr(path);
    if (!dataset || dataset->GetLayerCount() < 1 || dataset->GetLayer(0)->GetSpatialRef() == nullptr)
        return nullptr;
    // The layer's reference belongs to the dataset, which closes when this function returns; the
    // clone outlives it and is owned by the caller.
    return std::unique_ptr<OGRSpatialReference>(dataset->GetLayer(0)->GetSpatialRef()->Clone());
}

// Writes a line shapefile with two features and one text field, NAME. The ASSERT macros need a
// void function, and a failed one leaves only this helper, not the calling test. The dataset
// closes on return, which flushes the files so that the caller can read or rename them.
void writeRoads(const QString& path, int epsg)
{
    GDALDatasetUniquePtr dataset = Quillmere::Tests::createVectorDataset("ESRI Shapefile", path);
    ASSERT_TRUE(dataset);
    OGRSpatialReference reference;
    ASSERT_EQ(reference.importFromEPSG(epsg), OGRERR_NONE);
    OGRLayer* layer = dataset->CreateLayer("roads", &reference, wkbLineString, nullptr);
    ASSERT_NE(layer, nullptr);
    OGRFieldDefn name("NAME", OFTString);
    ASSERT_EQ(layer->CreateField(&name), OGRERR_NONE);
    for (const char* wkt : { "LINESTRING (500000 0,500100 100)", "LINESTRING (500200 0,500300 50)" }) {
        OGRFeature feature(layer->GetLayerDefn());
        feature.SetField(0, "road");
        OGRGeometry* geometry = nullptr;
        ASSERT_EQ(OGRGeometryFactory::createFromWkt(wkt, nullptr, &geometry), OGRERR_NONE);
        // The feature takes ownership of the geometry here, so it must not be freed separately.
        feature.SetGeometryDirectly(geometry);
        ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
}

TEST(GisLayerSHP, CoordinateSystemComesFromThePrjElseWgs84)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    struct Case
    {
        const char* shp;
        // Null when the case writes no .prj at all, as opposed to an empty one.
        const char* prj;
        QByteArray text;
        int epsg;
    };
    // All cases share one folder and their files stay there, so each needs a base name of its own.
    // "x.y.shp" shows that only the last suffix is exchanged: its partner is "x.y.prj" and the
    // layer's name is "x.y".
    const Case cases[] = {
        { "utm.shp", "utm.prj", esriWkt(32633), 32633 },
        { "none.shp", nullptr, {}, 4326 },
        { "empty.shp", "empty.prj", "", 4326 },
        { "blank.shp", "blank.prj", " \n\t", 4326 },
        { "garbage.shp", "garbage.prj", "not a coordinate system", 4326 },
        // The suffix's case does not hide the .prj.
        { "ROADS.SHP", "ROADS.PRJ", esriWkt(32633), 32633 },
        { "x.y.shp", "x.y.prj", esriWkt(3857), 3857 },
        { "Straße.shp", "Straße.Prj", esriWkt(3857), 3857 },
        // The name itself must match in case, only the suffix may differ.
        { "Rivers.shp", "rivers.PRJ", esriWkt(32633), 4326 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shp);
        if (c.prj)
            writeTextFile(folder.filePath(c.prj), c.text);
        // No .shp is ever written for these cases: the layer has its coordinate system from
        // construction, without open().
        const GisLayerSHP layer(folder.filePath(c.shp));
        EXPECT_TRUE(isCrs(layer.coordinateSystem(), c.epsg));
        // The reader itself has no WGS 84 fallback, so the 4326 rows are let through here whatever
        // it returns; the null results for "none" and "garbage" are checked after the loop. The
        // 32633 and 3857 rows must match.
        EXPECT_TRUE(isCrs(GisLayerSHP::tryReadCoordinateSystemFromPrj(folder.filePath(c.shp)).get(), c.epsg)
            || c.epsg == 4326);
        EXPECT_EQ(layer.name(), QFileInfo(c.shp).completeBaseName());
        EXPECT_EQ(layer.formatName(), "shapefile");
        EXPECT_EQ(layer.loadMetricsChannel(), "shapefile.load");
    }
    EXPECT_EQ(GisLayerSHP::tryReadCoordinateSystemFromPrj(folder.filePath("none.shp")), nullptr);
    EXPECT_EQ(GisLayerSHP::tryReadCoordinateSystemFromPrj(folder.filePath("garbage.shp")), nullptr);
    // A folder of that name is no .prj; a link to one is.
    ASSERT_TRUE(QDir(folder.path()).mkdir("folder.PRJ"));
    EXPECT_EQ(GisLayerSHP::tryReadCoordinateSystemFromPrj(folder.filePath("folder.shp")), nullptr);
    // Relies on the utm.prj that the first case of the loop left in the folder.
    ASSERT_TRUE(QFile::link(folder.filePath("utm.prj"), folder.filePath("linked.PRJ")));
    EXPECT_TRUE(isCrs(GisLayerSHP::tryReadCoordinateSystemFromPrj(folder.filePath("linked.shp")).get(), 32633));
}

TEST(GisLayerSHP, SourceSizeCountsTheShpAndTheDbf)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const GisLayerSHP layer(folder.filePath("roads.shp"));
    EXPECT_EQ(layer.dbfPath(), folder.filePath("roads.dbf"));
    // The same layer object is asked before and after files appear, so the size has to be taken
    // from disk at each call. Missing files add nothing.
    EXPECT_EQ(layer.sourceByteSize(), 0);
    writeTextFile(folder.filePath("roads.shp"), QByteArray(1000, 'x'));
    EXPECT_EQ(layer.sourceByteSize(), 1000);
    writeTextFile(folder.filePath("roads.dbf"), QByteArray(500, 'x'));
    writeTextFile(folder.filePath("roads.shx"), QByteArray(300, 'x'));
    writeTextFile(folder.filePath("roads.prj"), QByteArray(200, 'x'));
    // 1000 for the .shp plus 500 for the .dbf; counting the .shx and the .prj as well would give
    // 2000.
    EXPECT_EQ(layer.sourceByteSize(), 1500);
    EXPECT_EQ(layer.rowIndexForFeatureId(1), 0);
}

TEST(GisLayerSHP, WritesTheWgs84PrjOnlyWhereThereIsNone)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const GisLayerSHP layer(folder.filePath("a.shp"));
    layer.afterWriteback(folder.filePath("a.shp"));
    EXPECT_EQ(bytesOf(folder.filePath("a.prj")), wgs84Prj);
    EXPECT_TRUE(isCrs(GisLayerSHP::tryReadCoordinateSystemFromPrj(folder.filePath("a.shp")).get(), 4326));
    layer.afterWriteback(folder.filePath("a.shp"));
    EXPECT_EQ(bytesOf(folder.filePath("a.prj")), wgs84Prj);

    // This .prj holds a different system from the one the layer would write, so an overwrite would
    // show in its bytes. A lookup that respected the suffix's case would add a "B.prj", which the
    // list of entries would reveal.
    writeTextFile(folder.filePath("B.PRJ"), esriWkt(32633));
    GisLayerSHP::writePrjIfPossible(folder.filePath("B.SHP"));
    GisLayerSHP::writePrjIfPossible(folder.filePath("B.shp"));
    EXPECT_EQ(entriesOf(folder.path()), QStringList({ "B.PRJ", "a.prj" }));
    EXPECT_EQ(bytesOf(folder.filePath("B.PRJ")), esriWkt(32633));

    // A folder that cannot be written to is skipped silently.
    GisLayerSHP::writePrjIfPossible(folder.filePath("missing/c.shp"));
    EXPECT_FALSE(QFileInfo::exists(folder.filePath("missing")));
}

// The host's save-as-shapefile path: a layer on a path that does not exist,
// holding only shapes made in memory.
TEST(GisLayerSHP, SavingShapesAloneWritesTheDatasetWithTheWgs84PrjAndUtf8Text)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    GisLayerSHP layer(folder.filePath("new.shp"));
    const QString text = QString::fromUtf8("Москва 東京");
    // Makes the points (10, 50), (11, 49) and (12, 48) with ranks 0 to 2; only the middle one
    // carries the non-ASCII label. The checks on rows 1 and 2 below rest on this order.
    for (int i = 0; i < 3; ++i) {
        GisShapePoint point(10 + i, 50 - i);
        point.attributes().insert("label", i == 1 ? text : QString("p%1").arg(i));
        point.attributes().insert("rank", i);
        ASSERT_TRUE(layer.addShape(point));
    }
    const QString target = folder.filePath("out.shp");
    layer.saveAs(target);

    for (const char* companion : { "out.shp", "out.shx", "out.dbf" })
        EXPECT_TRUE(QFileInfo::exists(folder.filePath(companion))) << companion;
    EXPECT_EQ(bytesOf(folder.filePath("out.prj")), wgs84Prj);
    EXPECT_EQ(bytesOf(folder.filePath("out.cpg")), "UTF-8");
    // Saving elsewhere must not create a file at the layer's own path.
    EXPECT_FALSE(QFileInfo::exists(folder.filePath("new.shp")));

    const std::vector<Quillmere::Tests::OgrRow> rows = Quillmere::Tests::ogrRows(target, -1);
    ASSERT_EQ(rows.size(), 3u);
    // OGR looks field names up without regard to case, so "LABEL" finds the column made from the
    // attribute "label".
    EXPECT_EQ(QString::fromUtf8(rows[1].feature->GetFieldAsString("LABEL")), text);
    EXPECT_EQ(rows[2].feature->GetFieldAsInteger("RANK"), 2);
    EXPECT_EQ(rows[2].feature->GetGeometryRef()->toPoint()->getX(), 12);
}

TEST(GisLayerSHP, SavingAProjectedShapefileKeepsItsCoordinateSystem)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString source = folder.filePath("roads.shp");
    writeRoads(source, 32633);
    GisLayerSHP layer(source);
    ASSERT_TRUE(isCrs(layer.coordinateSystem(), 32633));
    layer.open();

    const QString copy = folder.filePath("copy.shp");
    layer.saveAs(copy);
    // Both files are read back through GDAL, so the comparison does not depend on the layer's own
    // .prj reader.
    const std::unique_ptr<OGRSpatialReference> sourceReference = ogrReference(source);
    const std::unique_ptr<OGRSpatialReference> copyReference = ogrReference(copy);
    ASSERT_TRUE(sourceReference && copyReference);
    EXPECT_TRUE(copyReference->IsSame(sourceReference.get()));
    EXPECT_TRUE(isCrs(GisLayerSHP(copy).coordinateSystem(), 32633));
    EXPECT_EQ(Quillmere::Tests::ogrRows(copy, -1).size(), 2u);
}

// An upper-case dataset saved over itself: the new files take the places of
// the old ones in their spelling, the projected PARCELS.PRJ is not joined by
// a WGS 84 PARCELS.prj, and stale spatial indexes go.
TEST(GisLayerSHP, UpperCaseDatasetSavedOverItselfKeepsOneSetOfFiles)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    writeRoads(folder.filePath("parcels.shp"), 32633);
    // The list of names is complete before the first rename, so the loop does not meet its own
    // results. The files written next keep the spelling given here, which leaves a mix of
    // upper-case and lower-case suffixes.
    for (const QString& name : entriesOf(folder.path()))
        ASSERT_TRUE(QFile::rename(folder.filePath(name), folder.filePath(name.toUpper())));
    writeTextFile(folder.filePath("PARCELS.SBN"), "stale index");
    writeTextFile(folder.filePath("PARCELS.qix"), "stale index");
    writeTextFile(folder.filePath("PARCELS.txt"), "not part of the dataset");
    const QString source = folder.filePath("PARCELS.SHP");

    GisLayerSHP layer(source);
    ASSERT_TRUE(isCrs(layer.coordinateSystem(), 32633));
    layer.open();
    GisShapePolyline extra;
    extra.parts().append({ GisShapePoint(500500, 10), GisShapePoint(500600, 20) });
    extra.attributes().insert("NAME", "extra");
    ASSERT_TRUE(layer.addShape(extra));
    // The target is the very file the layer was opened from, so its two stored roads must survive
    // their own replacement.
    layer.saveAs(source);

    const QStringList entries = entriesOf(folder.path());
    EXPECT_EQ(entries.filter("SBN", Qt::CaseInsensitive), QStringList());
    EXPECT_EQ(entries.filter("qix", Qt::CaseInsensitive), QStringList());
    // The filter ignores case, so a second file differing only in its suffix's spelling would
    // lengthen the list and fail the comparison. The same holds for the .dbf and the .shx.
    EXPECT_EQ(entries.filter(".prj", Qt::CaseInsensitive), QStringList({ "PARCELS.PRJ" }));
    EXPECT_EQ(entries.filter(".dbf", Qt::CaseInsensitive), QStringList({ "PARCELS.DBF" }));
    EXPECT_EQ(entries.filter(".shx", Qt::CaseInsensitive), QStringList({ "PARCELS.SHX" }));
    EXPECT_TRUE(entries.contains("PARCELS.txt"));
    EXPECT_EQ(entries.filter("__quillmere"), QStringList());
    EXPECT_TRUE(isCrs(GisLayerSHP(source).coordinateSystem(), 32633));
    const std::unique_ptr<OGRSpatialReference> reference = ogrReference(source);
    ASSERT_TRUE(reference);
    // A null key asks for the code of the whole reference, not that of a part such as its datum.
    EXPECT_EQ(QString(reference->GetAuthorityCode(nullptr)), "32633");
    const std::vector<Quillmere::Tests::OgrRow> rows = Quillmere::Tests::ogrRows(source, -1);
    // Two roads from writeRoads() plus the added line; the new shape comes after the stored ones,
    // at index 2.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_STREQ(rows[2].feature->GetFieldAsString("NAME"), "extra");
}

} // namespace
