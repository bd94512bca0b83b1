// Recognition of paths: the extension table, the order of the path and
// content tests, and XML sniffing by the first start element.

#include "formats/gdal/VectorTestSupport.h"
#include "viewer/loading/LayerFormatRegistry.h"
#include "viewer/loading/LayerLoadPipeline.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace Quillmere::Tests {
namespace {

using Viewer::Loading::LayerFormatRegistry;
using Viewer::Loading::LayerLoadPipeline;

// The folder stays empty, so every path names a missing file and the answer comes from the name
// alone. Three entry points must agree: the format name, the support check and the creation of a
// layer.
TEST(LayerFormatRegistry, ExtensionTable)
{
    // Case is ignored, as a.IPC and TILES.MVT.GZ show. The double suffix mvt.gz counts when it
    // follows the first dot: tiles.mvt.gz is MVT, while tiles.part.mvt.gz is not. With no content
    // to read, .json falls back to GeoJSON and .xml to OGR VRT.
    const struct
    {
        const char* name;
        const char* format;
    } cases[] = {
        { "a.arrow", "Arrow / Feather" }, { "a.IPC", "Arrow / Feather" }, { "Roads.SHP", "Shapefile" },
        { "a.ods", "Spreadsheet" }, { "a.mif", "MIF" }, { "a.tab", "TAB" }, { "a.csv", "CSV" },
        { "a.fgb", "FlatGeobuf" }, { "a.gpkg", "GeoPackage" }, { "a.geojson", "GeoJSON" },
        { "a.geojsonl", "GeoJSON-NL" }, { "a.geojsons", "GeoJSON-NL" }, { "a.gml", "GML" }, { "a.gpx", "GPX" },
        { "feed.zip", "GTFS" }, { "a.atom", "GeoRSS" }, { "a.jsonfg", "JSON-FG" }, { "a.kmz", "KML/KMZ" },
        { "a.mapml", "MapML" }, { "a.mbtiles", "MBTiles" }, { "a.mvt", "MVT" }, { "tiles.mvt.gz", "MVT" },
        { "TILES.MVT.GZ", "MVT" }, { "a.vrt", "OGR VRT" }, { "a.osm", "OSM/PBF" }, { "a.osm.pbf", "OSM/PBF" },
        { "a.gdb", "OpenFileGDB" }, { "a.parquet", "Parquet / GeoParquet" }, { "a.pmtiles", "PMTiles" },
        { "a.dxf", "DXF" }, { "a.db", "SQLite" }, { "a.sqlite3", "SQLite" }, { "a.topojson", "TopoJSON" },
        { "a.bmp", "BMP Raster" }, { "a.jpeg", "JPEG Raster" }, { "a.png", "PNG Raster" },
        { "a.tiff", "TIFF Raster" }, { "a.asc", "Arc/Info ASCII Grid DEM" }, { "N45E006.hgt", "SRTM HGT DEM" },
        { "a.dt2", "DTED DEM" }, { "a.dem", "USGS DEM" }, { "a.j2k", "ECW / JPEG2000 Raster" },
        { "a.sid", "MrSID Raster" }, { "missing.json", "GeoJSON" }, { "missing.xml", "OGR VRT" },
        { "tiles.part.mvt.gz", "Layer" }, { "noextension", "Layer" }, { "a.txt", "Layer" }, { "a.", "Layer" },
    };
    QTemporaryDir folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.filePath(QString::fromLatin1(c.name));
        // "Layer" is the name given to an unrecognised path, and qstrcmp returns 0 on equality, so
        // known is false for exactly those rows.
        const bool known = qstrcmp(c.format, "Layer") != 0;
        EXPECT_EQ(LayerFormatRegistry::formatNameForPath(path), QLatin1String(c.format));
        EXPECT_EQ(LayerLoadPipeline::formatNameForPath(path), QLatin1String(c.format));
        EXPECT_EQ(LayerFormatRegistry::isSupportedPath(path), known);
        // Creation does not need the file to exist; an unknown path yields null rather than a
        // generic layer.
        const auto layer = LayerFormatRegistry::createLayerForPath(path);
        EXPECT_EQ(layer != nullptr, known);
    }
}

// OGR VRT is the fallback for XML, so rows that expect it cover both a real VRT and content that
// matches nothing else.
TEST(LayerFormatRegistry, XmlIsDecidedByItsFirstStartElement)
{
    // The feed row spells its namespace with HTTP in capitals, so namespaces are compared without
    // regard to case. The mismatched end tag in the last row comes after rss has already decided
    // the format, so it does no harm.
    const struct
    {
        const char* what;
        QByteArray text;
        const char* format;
    } cases[] = {
        { "rss", "<?xml version=\"1.0\"?><!-- c --><rss version=\"2.0\"><channel/></rss>", "GeoRSS" },
        { "FEED without namespace", "<FEED><entry/></FEED>", "GeoRSS" },
        { "Atom feed", "<feed xmlns=\"HTTP://www.w3.org/2005/Atom\"/>", "GeoRSS" },
        { "feed in another namespace", "<feed xmlns=\"urn:other\"/>", "OGR VRT" },
        { "VRT", "<OGRVRTDataSource><OGRVRTLayer name=\"a\"/></OGRVRTDataSource>", "OGR VRT" },
        { "GML namespace, any root", "<x:Things xmlns:x=\"http://www.opengis.net/gml/3.2\"/>", "GML" },
        { "FeatureCollection in any namespace", "<wfs:FeatureCollection xmlns:wfs=\"urn:x\"/>", "GML" },
        { "only the first element counts", "<root><rss/></root>", "OGR VRT" },
        { "byte order mark", "\xEF\xBB\xBF<rss/>", "GeoRSS" },
        { "empty", "", "OGR VRT" },
        { "broken before any element", "<?xml version=\"1.0\"?><!-- unterminated", "OGR VRT" },
        { "broken after the first element", "<rss><channel></rss>", "GeoRSS" },
    };
    QTemporaryDir folder;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The counter gives each row its own file, case0.XML, case1.XML and so on. The capital
        // suffix also shows that sniffing starts whatever the case of the suffix.
        const QString path = folder.filePath(QStringLiteral("case%1.XML").arg(n++));
        writeTextFile(path, c.text);
        EXPECT_EQ(LayerFormatRegistry::formatNameForPath(path), QLatin1String(c.format));
    }
}

// Vector-tile folders and GTFS feeds are recognised by the path before any
// suffix; a .zip that is no feed still reaches the GTFS row by its suffix.
TEST(LayerFormatRegistry, FoldersAndArchivesBeforeTheSuffix)
{
    QTemporaryDir folder;
    QDir root(folder.path());
    // The folder's .json suffix alone would give GeoJSON, so MVT proves that the folder test runs
    // first.
    ASSERT_TRUE(root.mkpath("tiles.json/3"));
    writeTextFile(folder.filePath("tiles.json/metadata.json"), "{}");
    EXPECT_EQ(LayerFormatRegistry::formatNameForPath(folder.filePath("tiles.json")), QStringLiteral("MVT"));
    // The inner folder has no suffix and is empty, yet it is still taken as part of the tile set.
    EXPECT_EQ(LayerFormatRegistry::formatNameForPath(folder.filePath("tiles.json/3")), QStringLiteral("MVT"));

    // An .xml name would otherwise end in the XML fallback, OGR VRT. The four members hold nothing
    // but "x", so their names are enough to make a feed.
    ASSERT_TRUE(root.mkpath("feed.xml"));
    for (const char* name : { "stops.txt", "routes.txt", "trips.txt", "stop_times.txt" })
        writeTextFile(folder.filePath(QStringLiteral("feed.xml/") + name), "x\n");
    EXPECT_EQ(LayerFormatRegistry::formatNameForPath(folder.filePath("feed.xml")), QStringLiteral("GTFS"));

    // The bytes start like a zip archive but list no feed members, which leaves the suffix to
    // decide.
    writeTextFile(folder.filePath("photos.zip"), "PK\x05\x06 not a feed");
    EXPECT_EQ(LayerFormatRegistry::formatNameForPath(folder.filePath("photos.zip")), QStringLiteral("GTFS"));
    ASSERT_TRUE(root.mkpath("plain"));
    EXPECT_EQ(LayerFormatRegistry::formatNameForPath(folder.filePath("plain")), QStringLiteral("Layer"));
}

} // namespace
} // namespace Quillmere::Tests
