// The vector format classes side by side: what each one hands its base, what
// it writes back with, and how the read-only ones and those whose driver is
// missing here refuse to be saved or edited.

#include "core/common/Logger.h"
#include "core/coordinate_systems/CoordinateSystem.h"
#include "formats/gdal/GdalVectorProvider.h"
#include "formats/gdal/GisLayerGdalVector.h"
#include "formats/gdal/VectorTestSupport.h"
#include "formats/vector/arrow/GisLayerArrow.h"
#include "formats/vector/csv/GisLayerCSV.h"
#include "formats/vector/esrijson/GisLayerESRIJSON.h"
#include "formats/vector/flatgeobuf/GisLayerFlatGeobuf.h"
#include "formats/vector/geojson/GisLayerGeoJSON.h"
#include "formats/vector/geopackage/GisLayerGPKG.h"
#include "formats/vector/georss/GisLayerGeoRSS.h"
#include "formats/vector/gml/GisLayerGML.h"
#include "formats/vector/gpx/GisLayerGPX.h"
#include "formats/vector/kml/GisLayerKML.h"
#include "formats/vector/mapml/GisLayerMapML.h"
#include "formats/vector/mbtiles/GisLayerMBTiles.h"
#include "formats/vector/mif/GisLayerMIF.h"
#include "formats/vector/ogrvrt/GisLayerOGRVRT.h"
#include "formats/vector/openfilegdb/GisLayerOpenFileGDB.h"
#include "formats/vector/parquet/GisLayerParquet.h"
#include "formats/vector/pmtiles/GisLayerPMTiles.h"
#include "formats/vector/shapefile/GisLayerSHP.h"
#include "formats/vector/sqlite/GisLayerSQLite.h"
#include "formats/vector/tab/GisLayerTAB.h"
#include "formats/vector/topojson/GisLayerTopoJSON.h"
#include "support/RuntimeErrorText.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gdal.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Quillmere::Core::Common::Logger;
using Quillmere::Formats::Common::Gdal::GisLayerGdalVector;
using Quillmere::Tests::runtimeErrorText;
namespace Vector = Quillmere::Formats::Vector;
using Progress = std::function<void(int)>;

// One row per format class: the values expected of it, and callables that hide its concrete type
// so that the tests can loop over unrelated classes. The layer passed to save must come from the
// same row's make, because save casts it down to that row's class.
struct FormatRow
{
    std::string className;
    QString format;
    QString suffix;
    // Empty for the classes GDAL only reads.
    QString driver;
    // Compared as a list with writebackSidecars(), so the order counts as well as the content.
    QList<QString> sidecars;
    // The message of a read-only class's saveAs.
    std::string refusal;
    std::function<std::unique_ptr<GisLayerGdalVector>(const QString&)> make;
    std::function<void(const GisLayerGdalVector&, const QString&, const Progress&)> save;
    // These two wrap static functions of the class, so they need no layer.
    std::function<void(const QString&)> setLogPath;
    std::function<void(bool)> setLogEnabled;
};

// Binds the expected values to one class. Layer needs a constructor from a path, both saveAs
// overloads and the two static logging setters, or the row does not compile.
template <typename Layer>
FormatRow formatRow(std::string className, QString format, QString suffix, QString driver,
    QList<QString> sidecars, std::string refusal = {})
{
    // Aggregate initialisation: the values must stay in the order in which FormatRow declares its
    // members. Several neighbours share a type, so a swap could compile unnoticed.
    return { std::move(className), std::move(format), std::move(suffix), std::move(driver),
        std::move(sidecars), std::move(refusal),
        [](const QString& path) { return std::make_unique<Layer>(path); },
        [](const GisLayerGdalVector& layer, const QString& path, const Progress& progress) {
            // An empty std::function tests false, so passing {} as progress reaches the overload
            // without a callback. That way one save member exercises both overloads.
            if (progress)
                static_cast<const Layer&>(layer).saveAs(path, progress);
            else
                static_cast<const Layer&>(layer).saveAs(path);
        },
        &Layer::setLoadMetricsLogPath, &Layer::setLoadMetricsLogEnabled };
}

// The expected values written out apart from the classes.
std::vector<FormatRow> formatRows()
{
    // Has to come before the table, because the KML row asks GDAL for LIBKML while it is being
    // built. With no drivers registered the lookup would give null and the row would expect "KML"
    // even where LIBKML exists.
    GDALAllRegister();
    return {
        formatRow<Vector::Arrow::GisLayerArrow>(
            "GisLayerArrow", "arrow", ".arrow", "Arrow", { ".arrow", ".feather", ".arrows", ".ipc" }),
        formatRow<Vector::Csv::GisLayerCSV>("GisLayerCSV", "csv", ".csv", "CSV", { ".csv" }),
        formatRow<Vector::EsriJson::GisLayerESRIJSON>("GisLayerESRIJSON", "esrijson", ".json", "", {},
            "ESRIJSON write is not supported by the GDAL driver."),
        formatRow<Vector::FlatGeobuf::GisLayerFlatGeobuf>(
            "GisLayerFlatGeobuf", "flatgeobuf", ".fgb", "FlatGeobuf", { ".fgb" }),
        formatRow<Vector::GeoJson::GisLayerGeoJSON>(
            "GisLayerGeoJSON", "geojson", ".geojson", "GeoJSON", { ".geojson", ".json" }),
        formatRow<Vector::GeoPackage::GisLayerGPKG>(
            "GisLayerGPKG", "geopackage", ".gpkg", "GPKG", { ".gpkg" }),
        formatRow<Vector::GeoRss::GisLayerGeoRSS>(
            "GisLayerGeoRSS", "georss", ".rss", "GeoRSS", { ".rss", ".atom", ".xml" }),
        formatRow<Vector::Gml::GisLayerGML>("GisLayerGML", "gml", ".gml", "GML", { ".gml", ".xsd" }),
        formatRow<Vector::Gpx::GisLayerGPX>("GisLayerGPX", "gpx", ".gpx", "GPX", { ".gpx" }),
        formatRow<Vector::Kml::GisLayerKML>("GisLayerKML", "kml", ".kml",
            GDALGetDriverByName("LIBKML") ? "LIBKML" : "KML", { ".kml", ".kmz" }),
        formatRow<Vector::MBTiles::GisLayerMBTiles>(
            "GisLayerMBTiles", "mbtiles", ".mbtiles", "MBTiles", { ".mbtiles" }),
        formatRow<Vector::MapML::GisLayerMapML>("GisLayerMapML", "mapml", ".mapml", "MapML", { ".mapml" }),
        formatRow<Vector::Mif::GisLayerMIF>("GisLayerMIF", "mif", ".mif", "MapInfo File", { ".mif", ".mid" }),
        formatRow<Vector::OgrVrt::GisLayerOGRVRT>(
            "GisLayerOGRVRT", "ogr_vrt", ".vrt", "OGR_VRT", { ".vrt", ".xml" }),
        formatRow<Vector::OpenFileGDB::GisLayerOpenFileGDB>(
            "GisLayerOpenFileGDB", "openfilegdb", ".gdb", "OpenFileGDB", { ".gdb" }),
        formatRow<Vector::PMTiles::GisLayerPMTiles>(
            "GisLayerPMTiles", "pmtiles", ".pmtiles", "PMTiles", { ".pmtiles" }),
        formatRow<Vector::Parquet::GisLayerParquet>(
            "GisLayerParquet", "parquet", ".parquet", "Parquet", { ".parquet" }),
        formatRow<Vector::Shapefile::GisLayerSHP>("GisLayerSHP", "shapefile", ".shp", "ESRI Shapefile",
            { ".shp", ".shx", ".dbf", ".prj", ".cpg", ".qix" }),
        formatRow<Vector::Sqlite::GisLayerSQLite>(
            "GisLayerSQLite", "sqlite", ".sqlite", "SQLite", { ".sqlite", ".sqlite3", ".db" }),
        formatRow<Vector::Tab::GisLayerTAB>(
            "GisLayerTAB", "tab", ".tab", "MapInfo File", { ".tab", ".dat", ".map", ".id", ".ind" }),
        formatRow<Vector::TopoJson::GisLayerTopoJSON>("GisLayerTopoJSON", "topojson", ".topojson", "", {},
            "TopoJSON write is not supported by the GDAL driver."),
    };
}

// Whether this GDAL can create datasets with the driver, asked of GDAL
// directly.
bool gdalCanWrite(const QString& driverName)
{
    GDALAllRegister();
    // The read-only classes have an empty driver name, which becomes a null driver and so the
    // answer false, without a lookup.
    GDALDriverH driver
        = driverName.isEmpty() ? nullptr : GDALGetDriverByName(driverName.toUtf8().constData());
    // The metadata item is null for a driver that cannot create datasets. The null check on the
    // driver comes first so that GDAL is never asked about a missing one.
    return driver != nullptr && GDALGetMetadataItem(driver, GDAL_DCAP_CREATE, nullptr) != nullptr;
}

QStringList entriesOf(const QString& folder)
{
    // Hidden and system entries are listed too, so that a leftover temporary or dot file also
    // counts as something written.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

TEST(VectorFormatClasses, EachClassHandsItsBaseItsFormatAndWritesBackWithItsDriver)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::vector<FormatRow> rows = formatRows();
    // Keeps the loops from passing on a shortened table; a row added or removed needs this count
    // changed with it.
    ASSERT_EQ(rows.size(), 21u);
    for (const FormatRow& row : rows) {
        SCOPED_TRACE(row.className);
        // The base name has a dot of its own, so that only the last suffix may be dropped:
        // "a.b.shp" has to give the layer name "a.b". Nothing is created at this path.
        const QString path = folder.filePath("a.b" + row.suffix);
        const std::unique_ptr<GisLayerGdalVector> layer = row.make(path);

        EXPECT_EQ(layer->formatName(), row.format);
        EXPECT_EQ(layer->loadMetricsChannel(), row.format + ".load");
        EXPECT_EQ(layer->layerProvider()->providerName(), "gdal-vector:" + row.format);
        EXPECT_EQ(layer->name(), "a.b");
        // An assertion, as the next line dereferences the pointer. Before any open the layer
        // already has a system, EPSG:4326.
        ASSERT_NE(layer->coordinateSystem(), nullptr);
        EXPECT_EQ(layer->coordinateSystem()->epsgCode(), 4326);
        EXPECT_FALSE(layer->isOpen());
        EXPECT_EQ(layer->sourceLayerIndex(), -1);
        EXPECT_EQ(layer->writebackDriverName(), row.driver);
        EXPECT_EQ(layer->writebackSidecars(), row.sidecars);
        // The layer name comes from the target's file name without its folder and last suffix:
        // "out/x.y.z" gives "x.y".
        EXPECT_EQ(layer->writebackLayerName(folder.filePath("out/x.y.z")), "x.y");
        // On a layer never opened, feature id 1 maps to row 0.
        EXPECT_EQ(layer->rowIndexForFeatureId(1), 0);

        // Edits only where GDAL here can write the format back.
        EXPECT_EQ(layer->canEdit(), gdalCanWrite(row.driver));
        // beginEdit() has to agree with canEdit() even though the layer has not been opened.
        EXPECT_EQ(layer->beginEdit(), gdalCanWrite(row.driver));

        // A missing dataset (or a missing driver) shows at the open.
        EXPECT_EQ(runtimeErrorText([&] {
            // rfind with position 0 looks only at the start of the text, so a result of 0 means
            // the message begins with this prefix. Whatever reason follows the path is left open.
            layer->open();
        }).rfind("Cannot open vector metadata with GDAL: " + path.toStdString(), 0),
            0u);
        EXPECT_FALSE(layer->isOpen());
    }
    // Checked before the next loop, which puts files of its own in the folder. Up to here,
    // constructing, beginning an edit and failing to open must have left nothing behind.
    EXPECT_TRUE(entriesOf(folder.path()).isEmpty());

    // A file of a format whose driver this GDAL lacks fails to open the same
    // way (GDAL gives no reason for a file no driver recognises).
    for (const FormatRow& row : rows) {
        // Passes over the read-only classes and those whose driver is present; where GDAL has all
        // the named drivers, the loop checks nothing.
        if (row.driver.isEmpty() || GDALGetDriverByName(row.driver.toUtf8().constData()) != nullptr)
            continue;
        SCOPED_TRACE(row.className);
        const QString path = folder.filePath("present" + row.suffix);
        // The file exists, so the open cannot fail for want of it. The message is then compared
        // whole, not by its beginning as above.
        Quillmere::Tests::writeTextFile(path, "not readable without the driver");
        const std::unique_ptr<GisLayerGdalVector> layer = row.make(path);
        EXPECT_EQ(runtimeErrorText([&] { layer->open(); }),
            "Cannot open vector metadata with GDAL: " + path.toStdString());
        EXPECT_FALSE(layer->isOpen());
    }

    // A layer naming no write-back driver at all is refused at its commit.
    EXPECT_TRUE(GisLayerGdalVector(folder.filePath("x.any"), "any", {}).canEdit());
}

TEST(VectorFormatClasses, ReadOnlyAndDriverlessClassesRefuseToSaveAndWriteNothing)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const FormatRow& row : formatRows()) {
        // Leaves the classes whose saveAs is expected to throw: those without a driver name, those
        // whose driver is missing, and those whose driver cannot create datasets.
        if (gdalCanWrite(row.driver))
            continue;
        SCOPED_TRACE(row.className);
        const std::unique_ptr<GisLayerGdalVector> layer = row.make(folder.filePath("source" + row.suffix));
        const QString target = folder.filePath("target" + row.suffix);
        // The class's own refusal goes first, then a missing driver, then one that cannot write.
        // For example, without a Parquet driver the Parquet row expects "GDAL driver is not
        // available: Parquet". The rows with an empty driver name carry a refusal, so they never
        // reach the lookup.
        std::string expected = row.refusal;
        if (expected.empty() && GDALGetDriverByName(row.driver.toUtf8().constData()) == nullptr)
            expected = "GDAL driver is not available: " + row.driver.toStdString();
        else if (expected.empty())
            expected = "GDAL driver cannot write vector datasets: " + row.driver.toStdString();

        QList<int> reported;
        EXPECT_EQ(runtimeErrorText([&] { row.save(*layer, target, [&](int v) { reported.append(v); }); }),
            expected);
        // The empty callback selects saveAs without progress, which must refuse with the same
        // text.
        EXPECT_EQ(runtimeErrorText([&] { row.save(*layer, target, {}); }), expected);
        // A read-only class reports 0 exactly once before it throws. For the other rows the
        // progress values are not checked, only the message.
        if (!row.refusal.empty())
            EXPECT_EQ(reported, QList<int>({ 0 }));
    }
    // The source files were never created either, so any entry here would come from a refused
    // save.
    EXPECT_TRUE(entriesOf(folder.path()).isEmpty());
}

TEST(VectorFormatClasses, LoggingStaticsAddressOnlyTheirOwnChannel)
{
    // The Logger's settings are shared by the whole process, so the path is kept here and put back
    // at the end for the tests that follow.
    const QString logPath = Logger::logPath();
    for (const FormatRow& row : formatRows()) {
        SCOPED_TRACE(row.className);
        // Reset in each round, or the channels disabled for earlier rows would still be listed and
        // the comparison with a single channel would fail.
        Logger::resetChannelConfiguration();
        row.setLogEnabled(false);
        EXPECT_EQ(Logger::disabledChannels(), QStringList({ row.format + ".load" }));
        // The path differs from row to row, so a value left by the previous class cannot pass for
        // this one's. It is read back from the Logger itself, as the setter has no getter in the
        // row.
        row.setLogPath("/tmp/" + row.format + ".tsv");
        EXPECT_EQ(Logger::logPath(), "/tmp/" + row.format + ".tsv");
    }
    Logger::resetChannelConfiguration();
    // Comes after the reset, so that the saved path is the last one set.
    Logger::setLogPath(logPath);
}

TEST(VectorFormatClasses, MapInfoPathsKeepTheFoldersAndBaseNames)
{
    // With an upper-case suffix in the source, the derived paths still get lower-case ones, while
    // folder and base name keep their case.
    const Vector::Tab::GisLayerTAB table("/data/maps/PARCELS.TAB");
    EXPECT_EQ(table.mapPath(), "/data/maps/PARCELS.map");
    EXPECT_EQ(table.datPath(), "/data/maps/PARCELS.dat");
    EXPECT_EQ(table.dbfPath(), "/data/maps/PARCELS.dbf");
    EXPECT_EQ(table.idPath(), "/data/maps/PARCELS.id");
    // siblingPath() works on the path it is given, not on the table's own, and uses the suffix as
    // passed: ".IND" stays upper-case, and only ".tab" is cut from "a.b.tab".
    EXPECT_EQ(table.siblingPath("/x/a.b.tab", ".IND"), "/x/a.b.IND");
    EXPECT_EQ(table.tabSidecars(), table.writebackSidecars());

    const Vector::Mif::GisLayerMIF interchange("/data/x.y.mif");
    EXPECT_EQ(Vector::Mif::GisLayerMIF::defaultMidPath("/data/x.y.mif"), "/data/x.y.mid");
    EXPECT_EQ(interchange.midPath(), "/data/x.y.mid");
    EXPECT_EQ(interchange.mifSidecars(), QList<QString>({ ".mif", ".mid" }));
    ASSERT_NE(Vector::Mif::GisLayerMIF::defaultCoordinateSystem(), nullptr);
    EXPECT_EQ(Vector::Mif::GisLayerMIF::defaultCoordinateSystem()->epsgCode(), 4326);
}

// The layers with geometry, by dataset index, as plain OGR lists them.
QList<Vector::GdalSourceLayerInfo> ogrGeometryLayers(const QString& path)
{
    QList<Vector::GdalSourceLayerInfo> layers;
    // A file that does not open gives a null dataset, and the loop condition then leaves the list
    // empty.
    GDALDatasetUniquePtr dataset = Quillmere::Tests::openWithOgr(path);
    for (int i = 0; dataset && i < dataset->GetLayerCount(); ++i) {
        // wkbFlatten strips the Z and M variants before the comparison. The index stored is the
        // dataset's own and not the position in this list, so a layer left out leaves a gap: with
        // geometry in layers 0 and 2 the list holds 0 and 2.
        if (wkbFlatten(dataset->GetLayer(i)->GetGeomType()) != wkbNone)
            layers.append({ i, QString::fromUtf8(dataset->GetLayer(i)->GetName()) });
    }
    return layers;
}

TEST(VectorFormatClasses, SourceLayersListTheLayersWithGeometryByDatasetIndex)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    using Quillmere::Tests::LayerFixture;
    // "notes" has no geometry and stands between two layers that do, so a listing that forgot to
    // filter, or that numbered only what it kept, could be told apart from the right one.
    const std::vector<LayerFixture> layers = {
        { "roads", wkbLineString, { { "name", OFTString } }, { { "LINESTRING (0 0,1 1)", { "a" } } } },
        { "notes", wkbNone, { { "text", OFTString } }, { { nullptr, { "n" } } } },
        { "parcels", wkbPolygon, {}, { { "POLYGON ((0 0,1 0,1 1,0 0))", {} } } },
    };
    const QString gpkg = folder.filePath("layers.gpkg");
    const QString sqlite = folder.filePath("layers.sqlite");
    Quillmere::Tests::writeVectorLayers("GPKG", gpkg, layers);
    Quillmere::Tests::writeVectorLayers("SQLite", sqlite, layers);

    const QList<Vector::GdalSourceLayerInfo> gpkgLayers = ogrGeometryLayers(gpkg);
    // Makes sure the plain OGR listing found both layers; two empty lists would otherwise compare
    // equal, and the elements are indexed below.
    ASSERT_EQ(gpkgLayers.size(), 2);
    EXPECT_EQ(Vector::GeoPackage::GisLayerGPKG::sourceLayers(gpkg), gpkgLayers);
    EXPECT_EQ(Vector::GeoPackage::GisLayerGPKG::sourceLayerNames(gpkg),
        QList<QString>({ gpkgLayers[0].name, gpkgLayers[1].name }));
    const QList<Vector::GdalSourceLayerInfo> sqliteLayers = ogrGeometryLayers(sqlite);
    ASSERT_EQ(sqliteLayers.size(), 2);
    EXPECT_EQ(Vector::Sqlite::GisLayerSQLite::sourceLayers(sqlite), sqliteLayers);

    // A missing file must give an empty list, not an exception, which would fail the test here.
    const QString missing = folder.filePath("missing.gpkg");
    EXPECT_TRUE(Vector::GeoPackage::GisLayerGPKG::sourceLayers(missing).isEmpty());
    EXPECT_TRUE(Vector::Sqlite::GisLayerSQLite::sourceLayerNames(missing).isEmpty());
    EXPECT_TRUE(Vector::MBTiles::GisLayerMBTiles::sourceLayers(folder.filePath("missing.mbtiles")).isEmpty());
    EXPECT_TRUE(Vector::MapML::GisLayerMapML::sourceLayerNames(folder.filePath("missing.mapml")).isEmpty());
}

// Printed by the child test and searched for by its parent, so both take it from here.
constexpr char kmlChoiceMarker[] = "kml writer: ";

TEST(GisLayerKmlDriver, UsesLibkmlWhereGdalHasItAndKmlWithout)
{
    GDALAllRegister();
    const QString expected = GDALGetDriverByName("LIBKML") ? "LIBKML" : "KML";
    EXPECT_EQ(Vector::Kml::GisLayerKML::preferredWriterDriverName(), expected);

    // A GDAL without LIBKML, in a child whose GDAL skips the driver.
    QProcess child;
    // setProcessEnvironment replaces the whole environment, so the child starts from a copy of
    // this one with GDAL_SKIP added. GDAL reads that setting when it registers its drivers, which
    // has already happened in this process; hence the child.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("GDAL_SKIP", "LIBKML");
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Starts this same test program. The filter names only the child test, so the parent does not
    // start itself again, and the flag is needed because a DISABLED_ test is otherwise skipped
    // even when the filter names it.
    child.start(QCoreApplication::applicationFilePath(),
        { "--gtest_also_run_disabled_tests", "--gtest_filter=GisLayerKmlDriver.DISABLED_ChoiceInChild" });
    // False when the child could not be started as well as when it runs longer than a minute.
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    ASSERT_EQ(child.exitCode(), 0) << output.constData();
    // The exit code alone is not enough: googletest may also end with 0 when the filter matches no
    // test, for instance after a rename. This line shows that one test really ran.
    ASSERT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
    // The first name is the preferred writer, the second the driver a layer writes back with; both
    // have to be KML.
    EXPECT_TRUE(output.contains(QByteArray(kmlChoiceMarker) + "KML KML\n")) << output.constData();
}

// Meant for the child process above. The DISABLED_ prefix keeps it out of ordinary runs, where a
// GDAL with LIBKML registered would fail its assertion.
TEST(GisLayerKmlDriver, DISABLED_ChoiceInChild)
{
    const Vector::Kml::GisLayerKML layer("/tmp/none.kml");
    ASSERT_EQ(GDALGetDriverByName("LIBKML"), nullptr);
    // The parent searches for this exact line, so marker, order, the single space and the newline
    // must match what it expects.
    std::printf("%s%s %s\n", kmlChoiceMarker,
        qPrintable(Vector::Kml::GisLayerKML::preferredWriterDriverName()),
        qPrintable(layer.writebackDriverName()));
    // With LIBKML skipped, the layer must still be editable through the KML driver.
    EXPECT_TRUE(layer.canEdit());
}

} // namespace
