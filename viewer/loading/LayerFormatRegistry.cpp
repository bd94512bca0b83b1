/*
 * Maps a path to one row of a static format table and builds the layer class which that row names.
 * The three public calls share one lookup, so support, display name and created class agree as
 * long as the file does not change between them. The lookup goes from special cases to the plain
 * one: tile folders, gzipped tiles and GTFS paths, then content for json and xml, then the suffix
 * list. Content checks answer with a format name, which is turned back into a row by name, so
 * those names must match the table's.
 */
#include "viewer/loading/LayerFormatRegistry.h"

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
#include "viewer/loading/JsonFormatSniffer.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStringList>
#include <QXmlStreamReader>

#include <functional>

namespace Quillmere::Viewer::Loading {

namespace {

using Core::Layers::GisLayer;
namespace Raster = Formats::Raster;
namespace Vector = Formats::Vector;

// The name is both the display text and the key by which content-decided formats are found.
// Extensions are written in lower case without a dot, because the lookup compares them exactly
// with a lowered suffix.
struct LayerFormatDefinition
{
    QString name;
    QStringList extensions;
    std::function<std::unique_ptr<GisLayer>(const QString&)> factory;
};

// Gives each row the same function type whatever the layer's class. The layer is only constructed
// here; opening it is a separate step for the caller.
template <typename T>
std::unique_ptr<GisLayer> createTypedLayer(const QString& path)
{
    return std::make_unique<T>(path);
}

// Table order is the tie-break of the extension lookup and of every lookup
// by name. "json" and "xml" are decided by content, never by this order.
const QList<LayerFormatDefinition>& layerFormatDefinitions()
{
    // Built once, on first use, and never changed, so a pointer to a row stays valid and may be
    // read from several threads. A format can be reached without listing the suffix: TopoJSON has
    // no "json" and GML no "xml", yet both are found by name once the content has been read.
    static const QList<LayerFormatDefinition> definitions {
        { QStringLiteral("Arrow / Feather"), { "arrow", "feather", "arrows", "ipc" },
            createTypedLayer<Vector::Arrow::GisLayerArrow> },
        { QStringLiteral("Shapefile"), { "shp" }, createTypedLayer<Vector::Shapefile::GisLayerSHP> },
        { QStringLiteral("Spreadsheet"), { "xlsx", "xls", "ods" },
            createTypedLayer<Vector::Spreadsheet::GisLayerSpreadsheet> },
        { QStringLiteral("MIF"), { "mif" }, createTypedLayer<Vector::Mif::GisLayerMIF> },
        { QStringLiteral("TAB"), { "tab" }, createTypedLayer<Vector::Tab::GisLayerTAB> },
        { QStringLiteral("CSV"), { "csv" }, createTypedLayer<Vector::Csv::GisLayerCSV> },
        { QStringLiteral("ESRIJSON"), { "json" }, createTypedLayer<Vector::EsriJson::GisLayerESRIJSON> },
        { QStringLiteral("FlatGeobuf"), { "fgb" }, createTypedLayer<Vector::FlatGeobuf::GisLayerFlatGeobuf> },
        { QStringLiteral("GeoPackage"), { "gpkg" }, createTypedLayer<Vector::GeoPackage::GisLayerGPKG> },
        { QStringLiteral("GeoJSON"), { "geojson", "json" }, createTypedLayer<Vector::GeoJson::GisLayerGeoJSON> },
        { QStringLiteral("GeoJSON-NL"), { "geojsonl", "geojsons" },
            createTypedLayer<Vector::GeoJson::GisLayerGeoJSON> },
        { QStringLiteral("GML"), { "gml" }, createTypedLayer<Vector::Gml::GisLayerGML> },
        { QStringLiteral("GPX"), { "gpx" }, createTypedLayer<Vector::Gpx::GisLayerGPX> },
        { QStringLiteral("GTFS"), { "zip" }, createTypedLayer<Vector::Gtfs::GisLayerGTFS> },
        { QStringLiteral("GeoRSS"), { "rss", "atom", "xml" }, createTypedLayer<Vector::GeoRss::GisLayerGeoRSS> },
        { QStringLiteral("JSON-FG"), { "jsonfg", "json" }, createTypedLayer<Vector::JsonFg::GisLayerJSONFG> },
        { QStringLiteral("KML/KMZ"), { "kml", "kmz" }, createTypedLayer<Vector::Kml::GisLayerKML> },
        { QStringLiteral("MapML"), { "mapml" }, createTypedLayer<Vector::MapML::GisLayerMapML> },
        { QStringLiteral("MBTiles"), { "mbtiles" }, createTypedLayer<Vector::MBTiles::GisLayerMBTiles> },
        { QStringLiteral("MVT"), { "mvt" }, createTypedLayer<Vector::Mvt::GisLayerMVT> },
        { QStringLiteral("OGR VRT"), { "vrt", "xml" }, createTypedLayer<Vector::OgrVrt::GisLayerOGRVRT> },
        { QStringLiteral("OSM/PBF"), { "osm", "pbf" }, createTypedLayer<Vector::Osm::GisLayerOSM> },
        { QStringLiteral("OpenFileGDB"), { "gdb" }, createTypedLayer<Vector::OpenFileGDB::GisLayerOpenFileGDB> },
        { QStringLiteral("Parquet / GeoParquet"), { "parquet" },
            createTypedLayer<Vector::Parquet::GisLayerParquet> },
        { QStringLiteral("PMTiles"), { "pmtiles" }, createTypedLayer<Vector::PMTiles::GisLayerPMTiles> },
        { QStringLiteral("DXF"), { "dxf" }, createTypedLayer<Vector::Dxf::GisLayerDXF> },
        { QStringLiteral("SQLite"), { "sqlite", "sqlite3", "db" }, createTypedLayer<Vector::Sqlite::GisLayerSQLite> },
        { QStringLiteral("TopoJSON"), { "topojson" }, createTypedLayer<Vector::TopoJson::GisLayerTopoJSON> },
        { QStringLiteral("BMP Raster"), { "bmp" }, createTypedLayer<Raster::Bmp::GisLayerBMP> },
        { QStringLiteral("JPEG Raster"), { "jpg", "jpeg" }, createTypedLayer<Raster::Jpeg::GisLayerJPEG> },
        { QStringLiteral("PNG Raster"), { "png" }, createTypedLayer<Raster::Png::GisLayerPNG> },
        { QStringLiteral("TIFF Raster"), { "tif", "tiff" }, createTypedLayer<Raster::Tiff::GisLayerTIFF> },
        { QStringLiteral("Arc/Info ASCII Grid DEM"), { "asc" },
            createTypedLayer<Raster::Dem::GisLayerArcInfoAsciiGrid> },
        { QStringLiteral("SRTM HGT DEM"), { "hgt" }, createTypedLayer<Raster::Dem::GisLayerSrtmHgt> },
        { QStringLiteral("DTED DEM"), { "dt0", "dt1", "dt2" }, createTypedLayer<Raster::Dem::GisLayerDted> },
        { QStringLiteral("USGS DEM"), { "dem" }, createTypedLayer<Raster::Dem::GisLayerUsgsDem> },
        { QStringLiteral("ECW / JPEG2000 Raster"), { "ecw", "jp2", "j2k", "j2c", "jpc" },
            createTypedLayer<Raster::Ecw::GisLayerECW> },
        { QStringLiteral("MrSID Raster"), { "sid" }, createTypedLayer<Raster::MrSid::GisLayerMrSID> },
    };
    return definitions;
}

// Returns null when no row bears the name, which the callers treat as an unsupported path.
// Renaming a row therefore needs the same change wherever its name is returned or looked up as a
// literal.
const LayerFormatDefinition* definitionNamed(QStringView name)
{
    for (const LayerFormatDefinition& definition : layerFormatDefinitions()) {
        if (definition.name.compare(name, Qt::CaseInsensitive) == 0)
            return &definition;
    }
    return nullptr;
}

// The first start element decides; nothing after it is read.
QString xmlFormatName(const QString& path)
{
    // The answer whenever the content settles nothing: an unreadable file, no start element or an
    // unknown root. A path ending in xml thus counts as supported even when the file is missing,
    // and the failure shows when the layer is opened.
    const QString vrt = QStringLiteral("OGR VRT");
    // As the JSON sniffer: only a regular file is read (a pipe never opens).
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return vrt;
    QXmlStreamReader reader(&file);
    // The reader also counts as at its end after a parse error, so malformed or empty text leaves
    // the loop instead of spinning in it.
    while (!reader.atEnd()) {
        // Passes over what may stand before the root, such as the XML declaration, comments and a
        // document type.
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        // The name comes without its prefix, so gml:FeatureCollection is compared as
        // FeatureCollection. Both views point into the reader and hold only until its next read,
        // which does not happen after this line.
        const QStringView name = reader.name();
        const QStringView ns = reader.namespaceUri();
        if (name.compare(QLatin1String("rss"), Qt::CaseInsensitive) == 0)
            return QStringLiteral("GeoRSS");
        // A feed without a namespace is accepted as Atom. One in a foreign namespace is not, and
        // goes on to the tests below.
        if (name.compare(QLatin1String("feed"), Qt::CaseInsensitive) == 0
            && (ns.isEmpty() || ns.compare(QLatin1String("http://www.w3.org/2005/Atom"), Qt::CaseInsensitive) == 0))
            return QStringLiteral("GeoRSS");
        if (name.compare(QLatin1String("OGRVRTDataSource"), Qt::CaseInsensitive) == 0)
            return vrt;
        // Matched as a part of the namespace, so a versioned one ending in /3.2 passes like the
        // plain one, whatever the root element is called.
        if (ns.contains(QLatin1String("opengis.net/gml"), Qt::CaseInsensitive))
            return QStringLiteral("GML");
        // Catches collections whose root lies in another namespace or in none, such as the WFS
        // one.
        if (name.compare(QLatin1String("FeatureCollection"), Qt::CaseInsensitive) == 0)
            return QStringLiteral("GML");
        return vrt;
    }
    return vrt;
}

// Null means unsupported. The order of the tests is the rule here: each one takes paths that a
// later test would refuse or give to another format.
const LayerFormatDefinition* findDefinitionForPath(const QString& path)
{
    const QFileInfo info(path);
    const QString suffix = info.suffix().toLower();
    // Comes before any use of the suffix, since a folder named without a dot has none and would be
    // turned down further on.
    if (Vector::Mvt::GisLayerMVT::isMvtTilesetRoot(path) || Vector::Mvt::GisLayerMVT::isMvtZoomDirectory(path))
        return definitionNamed(u"MVT");
    // The plain suffix of 12.mvt.gz is gz, which no row lists; the complete one keeps both parts.
    if (info.completeSuffix().compare(QLatin1String("mvt.gz"), Qt::CaseInsensitive) == 0)
        return definitionNamed(u"MVT");
    if (Vector::Gtfs::GisLayerGTFS::isGtfsPath(path))
        return definitionNamed(u"GTFS");
    // Three rows list json, and by table order the first of them, ESRIJSON, would take every such
    // file. The limit of 16 << 20 bytes is 16 MiB.
    if (suffix == QLatin1String("json"))
        return definitionNamed(JsonFormatSniffer::formatNameForFile(path, LayerFormatRegistry::kJsonSniffPrefixBytes));
    // By table order GeoRSS would take every xml file, and GML could not be chosen at all.
    if (suffix == QLatin1String("xml"))
        return definitionNamed(xmlFormatName(path));
    if (suffix.isEmpty())
        return nullptr;
    // The first row listing the suffix wins. Since the suffix was lowered, ROADS.SHP finds "shp".
    for (const LayerFormatDefinition& definition : layerFormatDefinitions()) {
        if (definition.extensions.contains(suffix))
            return &definition;
    }
    return nullptr;
}

} // namespace

// Not a pure test of the name: a json or xml file may be opened and read for the answer.
bool LayerFormatRegistry::isSupportedPath(const QString& path)
{
    return findDefinitionForPath(path) != nullptr;
}

// No row is called "Layer", so that answer cannot be confused with a recognised format.
QString LayerFormatRegistry::formatNameForPath(const QString& path)
{
    const LayerFormatDefinition* definition = findDefinitionForPath(path);
    return definition != nullptr ? definition->name : QStringLiteral("Layer");
}

// The path reaches the layer's constructor as given, so a relative one stays relative.
// LayerLoadPipeline makes it absolute before calling.
std::unique_ptr<GisLayer> LayerFormatRegistry::createLayerForPath(const QString& path)
{
    const LayerFormatDefinition* definition = findDefinitionForPath(path);
    return definition != nullptr ? definition->factory(path) : nullptr;
}

} // namespace Quillmere::Viewer::Loading
