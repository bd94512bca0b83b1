// Every format of the registry: a small file of it, generated through GDAL or
// written as text, is recognised, created as its layer class and loaded; the
// formats whose GDAL driver this build lacks are recognised and created, and
// their load ends in the layer's open error.

#include "formats/gdal/GisLayerArcInfoAsciiGrid.h"
#include "formats/gdal/GisLayerBMP.h"
#include "formats/gdal/GisLayerDted.h"
#include "formats/gdal/GisLayerECW.h"
#include "formats/gdal/GisLayerJPEG.h"
#include "formats/gdal/GisLayerMrSID.h"
#include "formats/gdal/GisLayerPNG.h"
#include "formats/gdal/GisLayerSrtmHgt.h"
#include "formats/gdal/GisLayerTIFF.h"
#include "formats/gdal/GisLayerUsgsDem.h"
#include "formats/gdal/RasterTestSupport.h"
#include "formats/gdal/VectorTestSupport.h"
#include "formats/vector/arrow/GisLayerArrow.h"
#include "formats/vector/csv/GisLayerCSV.h"
#include "formats/vector/dxf/GisLayerDXF.h"
#include "formats/vector/esrijson/GisLayerESRIJSON.h"
#include "formats/vector/flatgeobuf/GisLayerFlatGeobuf.h"
#include "formats/vector/geojson/GisLayerGeoJSON.h"
#include "formats/vector/geopackage/GisLayerGPKG.h"
#include "formats/vector/georss/GisLayerGeoRSS.h"
#include "formats/vector/gml/GisLayerGML.h"
#include "formats/vector/gpx/GisLayerGPX.h"
#include "formats/vector/gtfs/GisLayerGTFS.h"
#include "formats/vector/jsonfg/GisLayerJSONFG.h"
#include "formats/vector/kml/GisLayerKML.h"
#include "formats/vector/mapml/GisLayerMapML.h"
#include "formats/vector/mbtiles/GisLayerMBTiles.h"
#include "formats/vector/mif/GisLayerMIF.h"
#include "formats/vector/mvt/GisLayerMVT.h"
#include "formats/vector/ogrvrt/GisLayerOGRVRT.h"
#include "formats/vector/openfilegdb/GisLayerOpenFileGDB.h"
#include "formats/vector/osm/GisLayerOSM.h"
#include "formats/vector/parquet/GisLayerParquet.h"
#include "formats/vector/pmtiles/GisLayerPMTiles.h"
#include "formats/vector/shapefile/GisLayerSHP.h"
#include "formats/vector/spreadsheet/GisLayerSpreadsheet.h"
#include "formats/vector/sqlite/GisLayerSQLite.h"
#include "formats/vector/tab/GisLayerTAB.h"
#include "formats/vector/topojson/GisLayerTopoJSON.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"
#include "viewer/loading/LayerLoadPipeline.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>

namespace Quillmere::Tests {
namespace {

using Viewer::Loading::LayerLoadOptions;
using Viewer::Loading::LayerLoadPipeline;
namespace Vector = Formats::Vector;
namespace RasterFormats = Formats::Raster;

// One row of the table that the test walks. A null driver means that the load must succeed in any
// build, and extentFromSource picks the rows whose outcome depends on the Shapefile row before
// them.
struct FormatCase
{
    // Path relative to the temporary folder, and at the same time the input of recognition: most
    // rows depend on its suffix, while "feed" and "tiles" have none and are recognised as folders.
    QString name;
    QString format;
    // A pointer because std::type_info cannot be copied. The object it points to lives until the
    // program ends.
    const std::type_info* type;
    // Writes the file or folder at the path.
    std::function<void(const QString&)> write;
    // The GDAL driver the load needs; the load is expected to fail without it.
    const char* driver = nullptr;
    // GDAL reports no extent for the file without reading its features, so
    // the layer has something to draw only once the feature source counts
    // them in its locator table.
    bool extentFromSource = false;
};

// A single point with one text attribute is enough for a layer to have an extent and something to
// draw.
LayerFixture pointLayer(const char* name = "points")
{
    return { name, wkbPoint, { { "name", OFTString } }, { { "POINT (7.1 50.7)", { "a" } } } };
}

// Writing is put off until the test knows its folder, so the closure keeps its own copy of the
// fixture. The driver name is kept as a bare pointer and must therefore be a literal or otherwise
// outlive the table.
std::function<void(const QString&)> vector(const char* driver, LayerFixture layer = pointLayer())
{
    return [driver, layer](const QString& path) { writeVectorLayers(driver, path, { layer }); };
}

// The bytes are captured by value, so the row does not depend on the temporary it was built from.
std::function<void(const QString&)> text(QByteArray content)
{
    return [content](const QString& path) { writeTextFile(path, content); };
}

// ASSERT_TRUE needs a function returning void, which the lambda is. A failure leaves the lambda
// but not the test, which then goes on without the file and fails again at the load.
std::function<void(const QString&)> raster(Raster::RasterSpec spec)
{
    return [spec](const QString& path) { ASSERT_TRUE(Raster::writeRaster(path, spec)); };
}

// A GeoTIFF under the name of a format the stand-in plug-in reads.
std::function<void(const QString&)> tiffNamed(Raster::RasterSpec spec)
{
    // The raster is written under a .tif name and then renamed, so that a.ecw holds TIFF data
    // while recognition sees the .ecw suffix. QFile::rename does not overwrite, so the target must
    // not exist yet.
    return [spec](const QString& path) {
        ASSERT_TRUE(Raster::writeRaster(path + ".tif", spec));
        ASSERT_TRUE(QFile::rename(path + ".tif", path));
    };
}

// west and north are the outer corner of the top left pixel, not its centre. For the SRTM row,
// 5.999583333 is 6 minus half a step of 1/1200, so the first centre lies on 6 degrees east and the
// last of the 1201 on 7. In the same way the rows run from 46 down to 45, which matches the name
// N45E006.
Raster::RasterSpec geographic(int size, double west, double north, double step, const char* driver)
{
    Raster::RasterSpec spec = Raster::sized(size, size);
    spec.driver = driver;
    // GDAL's order is x origin, pixel width, row rotation, y origin, column rotation, pixel
    // height. The height is negative because rows run from north to south.
    spec.geoTransform = { { west, step, 0, north, 0, -step } };
    spec.epsg = 4326;
    spec.type = GDT_Int16;
    // The modulo keeps heights within 0 to 499, which fits Int16 whatever the size; x = 300 and y
    // = 250 give 50. The values vary along both axes, so the grid is not flat.
    spec.value = [](int, int x, int y) { return double((x + y) % 500); };
    return spec;
}

// The result of typeid has static storage duration, so its address may be kept in the table.
template <typename T>
const std::type_info* type()
{
    return &typeid(T);
}

// Builds the table without touching the disk: each row carries a closure that writes its data
// later. The Shapefile row must stay ahead of the rows that set extentFromSource, because the test
// learns from it whether those can load.
std::vector<FormatCase> formatCases()
{
    Raster::RasterSpec tiff = Raster::sized(40, 30, 3);
    // In UTM zone 31N the 40 by 30 pixels of 10 metres cover 400 by 300 metres, starting at the
    // easting of the central meridian.
    tiff.geoTransform = { { 500000, 10, 0, 4600000, 0, -10 } };
    tiff.epsg = 32631;
    // No georeference is set, so the three plain image formats also show that a raster loads
    // without one. The JPEG and PNG specs are copies that differ in the driver.
    Raster::RasterSpec bmp = Raster::sized(30, 20, 3);
    bmp.driver = "BMP";
    Raster::RasterSpec jpeg = bmp;
    jpeg.driver = "JPEG";
    Raster::RasterSpec png = bmp;
    png.driver = "PNG";
    // 20 cells of half a degree span 10 degrees, from 5 to 15 east and from 50 down to 40 north.
    Raster::RasterSpec ascii = geographic(20, 5.0, 50.0, 0.5, "AAIGrid");

    // The lambda of the GTFS row captures this array by value, which copies the pointers; the
    // literals they point to outlive the function, so the closure stays valid after the return.
    const char* gtfsMembers[] = { "stops.txt", "routes.txt", "trips.txt", "stop_times.txt" };
    // Rows that name no driver, such as DXF, BMP and TIFF, must load in every build. GeoJSON and
    // GeoJSON-NL share one layer class but are told apart by format name, so the class check alone
    // would not separate them.
    return {
        { "a.arrow", "Arrow / Feather", type<Vector::Arrow::GisLayerArrow>(), vector("Arrow"), "Arrow" },
        { "a.shp", "Shapefile", type<Vector::Shapefile::GisLayerSHP>(), vector("ESRI Shapefile"), "ESRI Shapefile" },
        { "a.xlsx", "Spreadsheet", type<Vector::Spreadsheet::GisLayerSpreadsheet>(),
            [](const QString& path) {
                // The sheet has no geometry column: the fixture passes a null geometry and puts
                // the position into the real columns x and y. The load can find something to draw
                // only by making points from those columns.
                writeVectorLayers("XLSX", path,
                    { { "S", wkbNone, { { "x", OFTReal }, { "y", OFTReal } }, { { nullptr, { "7.1", "50.7" } } } } });
            },
            "XLSX" },
        { "a.mif", "MIF", type<Vector::Mif::GisLayerMIF>(), vector("MapInfo File"), "MapInfo File" },
        { "a.tab", "TAB", type<Vector::Tab::GisLayerTAB>(), vector("MapInfo File"), "MapInfo File" },
        { "a.csv", "CSV", type<Vector::Csv::GisLayerCSV>(), text("name,lon,lat\na,7.1,50.7\n"), "CSV" },
        { "esri.json", "ESRIJSON", type<Vector::EsriJson::GisLayerESRIJSON>(),
            text(R"({"geometryType":"esriGeometryPoint","spatialReference":{"wkid":4326},)"
                 R"("fields":[{"name":"name","type":"esriFieldTypeString"}],)"
                 R"("features":[{"attributes":{"name":"a"},"geometry":{"x":7.1,"y":50.7}}]})"),
            "ESRIJSON" },
        { "a.fgb", "FlatGeobuf", type<Vector::FlatGeobuf::GisLayerFlatGeobuf>(), vector("FlatGeobuf"), "FlatGeobuf" },
        { "a.gpkg", "GeoPackage", type<Vector::GeoPackage::GisLayerGPKG>(), vector("GPKG"), "GPKG" },
        { "plain.json", "GeoJSON", type<Vector::GeoJson::GisLayerGeoJSON>(),
            text(R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"name":"a"},)"
                 R"("geometry":{"type":"Point","coordinates":[7.1,50.7]}}]})"),
            "GeoJSON", true },
        { "a.geojsonl", "GeoJSON-NL", type<Vector::GeoJson::GisLayerGeoJSON>(),
            text(R"({"type":"Feature","properties":{"name":"a"},"geometry":{"type":"Point","coordinates":[7.1,50.7]}})"
                 "\n"),
            "GeoJSONSeq", true },
        { "a.gml", "GML", type<Vector::Gml::GisLayerGML>(), vector("GML"), "GML" },
        { "a.gpx", "GPX", type<Vector::Gpx::GisLayerGPX>(),
            vector("GPX", { "waypoints", wkbPoint, { { "name", OFTString } }, { { "POINT (7.1 50.7)", { "a" } } } }),
            "GPX" },
        { "feed", "GTFS", type<Vector::Gtfs::GisLayerGTFS>(),
            [gtfsMembers](const QString& path) {
                // A feed is a folder here, so it must exist before its members are written. One
                // header line and one record per member is enough for recognition.
                QDir().mkpath(path);
                for (const char* member : gtfsMembers)
                    writeTextFile(path + "/" + member, "id\n1\n");
            },
            "GTFS" },
        { "a.rss", "GeoRSS", type<Vector::GeoRss::GisLayerGeoRSS>(), vector("GeoRSS", { "georss", wkbPoint, { { "title", OFTString } }, { { "POINT (7.1 50.7)", { "a" } } } }),
            "GeoRSS" },
        { "fg.json", "JSON-FG", type<Vector::JsonFg::GisLayerJSONFG>(),
            text(R"({"type":"FeatureCollection","conformsTo":["http://www.opengis.net/spec/json-fg-1/0.2/conf/core"],)"
                 R"("features":[{"type":"Feature","place":null,"time":null,"properties":{},)"
                 R"("geometry":{"type":"Point","coordinates":[7.1,50.7]}}]})"),
            // GDAL's GeoJSON driver reads the file where the JSON-FG one is
            // missing.
            nullptr },
        { "a.kml", "KML/KMZ", type<Vector::Kml::GisLayerKML>(), vector("KML"), "KML" },
        { "a.mapml", "MapML", type<Vector::MapML::GisLayerMapML>(), vector("MapML"), "MapML" },
        { "a.mbtiles", "MBTiles", type<Vector::MBTiles::GisLayerMBTiles>(), vector("MBTiles"), "MBTiles" },
        { "tiles", "MVT", type<Vector::Mvt::GisLayerMVT>(), vector("MVT"), "MVT" },
        { "a.vrt", "OGR VRT", type<Vector::OgrVrt::GisLayerOGRVRT>(),
            [](const QString& path) {
                // The CSV lies beside the VRT as a.vrt.csv, and relativeToVRT resolves it from the
                // VRT's own folder. The CSV driver names its layer after the file without the last
                // suffix, a.vrt, so the OGRVRTLayer must carry that same name to find its source.
                writeTextFile(path + ".csv", "name,lon,lat\na,7.1,50.7\n");
                writeTextFile(path,
                    "<OGRVRTDataSource><OGRVRTLayer name=\"a.vrt\"><SrcDataSource relativeToVRT=\"1\">a.vrt.csv"
                    "</SrcDataSource><GeometryType>wkbPoint</GeometryType>"
                    "<GeometryField encoding=\"PointFromColumns\" x=\"lon\" y=\"lat\"/></OGRVRTLayer>"
                    "</OGRVRTDataSource>");
            },
            "OGR_VRT", true },
        { "town.osm", "OSM/PBF", type<Vector::Osm::GisLayerOSM>(),
            text(R"(<?xml version="1.0" encoding="UTF-8"?><osm version="0.6" generator="hand">)"
                 R"(<node id="1" lat="50.70" lon="7.10"><tag k="amenity" v="cafe"/></node>)"
                 R"(<node id="2" lat="50.70" lon="7.11"/><node id="3" lat="50.71" lon="7.11"/>)"
                 R"(<way id="10"><nd ref="1"/><nd ref="2"/><nd ref="3"/><tag k="highway" v="residential"/></way>)"
                 "</osm>"),
            "OSM", true },
        { "a.gdb", "OpenFileGDB", type<Vector::OpenFileGDB::GisLayerOpenFileGDB>(), vector("OpenFileGDB"),
            "OpenFileGDB" },
        { "a.parquet", "Parquet / GeoParquet", type<Vector::Parquet::GisLayerParquet>(), vector("Parquet"),
            "Parquet" },
        { "a.pmtiles", "PMTiles", type<Vector::PMTiles::GisLayerPMTiles>(), vector("PMTiles"), "PMTiles" },
        { "a.dxf", "DXF", type<Vector::Dxf::GisLayerDXF>(),
            vector("DXF", { "entities", wkbLineString, {}, { { "LINESTRING (0 0,10 10)", {} } } }) },
        { "a.sqlite", "SQLite", type<Vector::Sqlite::GisLayerSQLite>(), vector("SQLite"), "SQLite", true },
        { "a.topojson", "TopoJSON", type<Vector::TopoJson::GisLayerTopoJSON>(),
            text(R"({"type":"Topology","objects":{"a":{"type":"GeometryCollection","geometries":[)"
                 R"({"type":"Point","coordinates":[7.1,50.7],"properties":{"name":"a"}}]}},"arcs":[]})"),
            "TopoJSON" },
        { "a.bmp", "BMP Raster", type<RasterFormats::Bmp::GisLayerBMP>(), raster(bmp) },
        { "a.jpg", "JPEG Raster", type<RasterFormats::Jpeg::GisLayerJPEG>(), raster(jpeg) },
        { "a.png", "PNG Raster", type<RasterFormats::Png::GisLayerPNG>(), raster(png) },
        { "a.tif", "TIFF Raster", type<RasterFormats::Tiff::GisLayerTIFF>(), raster(tiff) },
        { "a.asc", "Arc/Info ASCII Grid DEM", type<RasterFormats::Dem::GisLayerArcInfoAsciiGrid>(), raster(ascii) },
        { "N45E006.hgt", "SRTM HGT DEM", type<RasterFormats::Dem::GisLayerSrtmHgt>(),
            raster(geographic(1201, 5.999583333, 46.000416667, 1.0 / 1200.0, "SRTMHGT")) },
        { "a.dt0", "DTED DEM", type<RasterFormats::Dem::GisLayerDted>(),
            raster(geographic(121, 5.995833333, 46.004166667, 1.0 / 120.0, "DTED")) },
        { "a.dem", "USGS DEM", type<RasterFormats::Dem::GisLayerUsgsDem>(),
            raster(geographic(121, 5.995833333, 46.004166667, 1.0 / 120.0, "USGSDEM")) },
        { "a.ecw", "ECW / JPEG2000 Raster", type<RasterFormats::Ecw::GisLayerECW>(), tiffNamed(tiff), "ECW" },
        { "a.sid", "MrSID Raster", type<RasterFormats::MrSid::GisLayerMrSID>(), tiffNamed(tiff), "MrSID" },
    };
}

// Each row passes through four steps: write the file, recognise it, create an unopened layer, and
// load it from the path. What the load must give then depends on the driver and on where the
// extent comes from.
TEST(LayerLoadFormats, EveryFormatIsRecognisedCreatedAsItsClassAndLoaded)
{
    // Kept alive for the whole test, since placeholder files and missing drivers make GDAL errors
    // an expected part of the run.
    Raster::QuietGdalErrors quiet;
    // Must come before the driver lookups in the loop; with nothing registered, each lookup would
    // return null and rows that name a driver would be taken for unsupported ones.
    GDALAllRegister();
    QTemporaryDir folder;
    const std::vector<FormatCase> cases = formatCases();
    ASSERT_EQ(cases.size(), 38u);
    QSet<QString> formats;
    // Set by the Shapefile row, the second of the table, and read by later rows. It stays false
    // when that row finds no usable locator table.
    bool locatorTableBuilt = false;
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        formats.insert(c.format);
        const QString path = folder.filePath(c.name);
        // The null test comes first, so GDAL is never asked for a driver without a name.
        const bool driverPresent = c.driver == nullptr || GDALGetDriverByName(c.driver) != nullptr;
        // GTFS is written even without its driver, because the folder and its member names are
        // what recognition looks at and no GDAL writer is needed. The null driver cannot reach
        // fromLatin1, as driverPresent is already true for it.
        if (driverPresent || QString::fromLatin1(c.driver) == "GTFS")
            c.write(path);
        else
            writeTextFile(path, "placeholder of a format this GDAL cannot write");

        EXPECT_EQ(LayerLoadPipeline::formatNameForPath(path), c.format);
        const auto created = LayerLoadPipeline::createLayerForPath(path);
        ASSERT_TRUE(created);
        // typeid on a reference to a polymorphic object gives its dynamic class. Comparing it
        // exactly also rejects a subclass, which a dynamic_cast would let through.
        const Core::Layers::GisLayer& createdLayer = *created;
        EXPECT_TRUE(typeid(createdLayer) == *c.type) << typeid(createdLayer).name();

        if (c.format == QLatin1String("Shapefile")) {
            // Asks the running build directly whether its feature source counts features in a
            // locator table, so the expectation for later rows follows the build instead of being
            // fixed. The same file is then loaded in the normal way below.
            Viewer::FeatureSources::GdalShapefileFeatureSource probe(
                path, Core::Spatial::SpatialIndexType::RTree, true, {}, {}, {}, -1);
            // The order matters: the table and the count are asked for only once the source has
            // opened.
            locatorTableBuilt = probe.open() && probe.usesFeatureLocatorTable() && probe.featureCount() > 0;
        }
        const Viewer::Loading::LayerLoadResult result = LayerLoadPipeline::loadFromPath(path, LayerLoadOptions());
        EXPECT_FALSE(result.cancelled);
        // Without the table these files open but show no extent, so the load ends as if they were
        // empty. The checks on layer and source below would not hold and are skipped.
        if (c.extentFromSource && !locatorTableBuilt) {
            EXPECT_EQ(result.errorMessage, QStringLiteral("Vector dataset contains no drawable geometry."));
            continue;
        }
        // Holds for a missing driver too: the load reports its error but still hands back the
        // layer it created.
        ASSERT_TRUE(result.layer) << result.errorMessage.toStdString();
        const Core::Layers::GisLayer& loadedLayer = *result.layer;
        EXPECT_TRUE(typeid(loadedLayer) == *c.type) << typeid(loadedLayer).name();
        // With no driver the layer could not open, so an error text is required and the checks for
        // a complete load are left out.
        if (!driverPresent) {
            EXPECT_FALSE(result.errorMessage.isEmpty());
            continue;
        }
        EXPECT_TRUE(result.errorMessage.isEmpty()) << result.errorMessage.toStdString();
        // The cast gives null for raster layers, which have no feature source.
        const bool vectorLayer = dynamic_cast<Core::Layers::GisLayerVector*>(result.layer.get()) != nullptr;
        const bool dxf = *c.type == typeid(Vector::Dxf::GisLayerDXF);
        // For a.shp both conditions hold and a source is required; for a.tif the first fails and
        // for a.dxf the second, and then a source must be absent.
        EXPECT_EQ(result.featureSource != nullptr, vectorLayer && !dxf);
        if (result.featureSource)
            EXPECT_TRUE(result.featureSource->isOpen());
    }
    // The set drops duplicates, so 38 names from 38 rows means that no format is listed twice in
    // the place of another.
    EXPECT_EQ(formats.size(), 38);
}

} // namespace
} // namespace Quillmere::Tests
