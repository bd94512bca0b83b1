// The metadata-only open of the GDAL vector layer: shape type, attribute
// definitions and extent of the selected GDAL layers against what OGR reports
// for the same files, the CSV open options, the errors, and the load metric
// row as it lands in the log file.

#include "formats/gdal/GisLayerGdalVector.h"

#include "formats/gdal/GdalVectorLayer.h"
#include "formats/gdal/VectorTestSupport.h"
#include "support/RuntimeErrorText.h"
#include "support/TestData.h"
#include "tests/core/common/LoggerTestSupport.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace Quillmere::Formats::Common::Gdal;
using namespace Quillmere::Tests;
using Quillmere::Core::Layers::Defs::GisAttributeDefinition;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapeType;

// Metadata of the selected layers as OGR gives it: first definition of each
// name ignoring case, extent union (forced or not), in the layers' order.
struct OgrMetadata
{
    QList<GisAttributeDefinition> definitions;
    // Stays empty when none of the selected layers reports an extent, and the comparison then
    // expects the opened layer's extent to be empty too.
    GisExtent extent;
};

// A negative sourceLayerIndex takes in the whole dataset, and an index past the last layer selects
// nothing and gives empty metadata. The layers are walked in dataset order, because the order of
// the definitions is compared as well.
OgrMetadata ogrMetadata(const QString& path, int sourceLayerIndex, bool forceExtent)
{
    OgrMetadata metadata;
    GDALDatasetUniquePtr dataset = openWithOgr(path);
    EXPECT_TRUE(dataset);
    // The ASSERT macros of GoogleTest return without a value and so cannot be used in a function
    // that returns one. The failure is recorded by EXPECT, and this return keeps the null dataset
    // from being used.
    if (!dataset)
        return metadata;
    // Declared outside the loop over the layers so that names are matched across them: after
    // "Name" in the first layer, "NAME" in the second adds no definition.
    QStringList seen;
    for (int index = 0; index < dataset->GetLayerCount(); ++index) {
        if (sourceLayerIndex >= 0 && index != sourceLayerIndex)
            continue;
        OGRLayer* layer = dataset->GetLayer(index);
        OGREnvelope envelope;
        // Without forceExtent OGR may return an error rather than scan the features for an extent.
        // Such a layer adds nothing to the union, just as one without any extent does.
        if (layer->GetExtent(&envelope, forceExtent) == OGRERR_NONE)
            metadata.extent = metadata.extent.expand(
                GisExtent(envelope.MinX, envelope.MinY, envelope.MaxX, envelope.MaxY));
        const OGRFeatureDefn* definition = layer->GetLayerDefn();
        for (int i = 0; i < definition->GetFieldCount(); ++i) {
            const OGRFieldDefn* field = definition->GetFieldDefn(i);
            const QString name = QString::fromUtf8(field->GetNameRef());
            if (seen.contains(name, Qt::CaseInsensitive))
                continue;
            seen.append(name);
            metadata.definitions.append({ name, attributeTypeFromOgrType(field->GetType()), field->GetWidth(),
                field->GetPrecision() });
        }
    }
    return metadata;
}

// Expects a layer that has been opened and holds no shapes. It takes the layer index from the
// layer itself, so both sides look at the same selection, while forceExtent has to be passed to
// suit the layer's format. A failing ASSERT here leaves only this function, and the calling test
// goes on.
void expectMetadataMatchesOgr(const GisLayerGdalVector& layer, const QString& path, bool forceExtent)
{
    const OgrMetadata expected = ogrMetadata(path, layer.sourceLayerIndex(), forceExtent);
    // The sizes have to agree before the loop, which indexes both lists by the same i.
    ASSERT_EQ(layer.attributeDefinitions().size(), expected.definitions.size());
    for (int i = 0; i < expected.definitions.size(); ++i) {
        const GisAttributeDefinition& ours = layer.attributeDefinitions()[i];
        EXPECT_EQ(ours.name, expected.definitions[i].name);
        EXPECT_EQ(ours.type, expected.definitions[i].type) << ours.name.toStdString();
        EXPECT_EQ(ours.length, expected.definitions[i].length) << ours.name.toStdString();
        EXPECT_EQ(ours.decimalCount, expected.definitions[i].decimalCount) << ours.name.toStdString();
    }
    const GisExtent extent = layer.extent();
    // Emptiness is settled first, as the corner values are compared only for an extent that holds
    // something.
    ASSERT_EQ(extent.isEmpty(), expected.extent.isEmpty());
    if (!extent.isEmpty()) {
        EXPECT_DOUBLE_EQ(extent.xMin(), expected.extent.xMin());
        EXPECT_DOUBLE_EQ(extent.yMin(), expected.extent.yMin());
        EXPECT_DOUBLE_EQ(extent.xMax(), expected.extent.xMax());
        EXPECT_DOUBLE_EQ(extent.yMax(), expected.extent.yMax());
    }
    EXPECT_TRUE(layer.isOpen());
    EXPECT_TRUE(layer.layerProvider()->isOpen());
    // The open reads metadata only, so no shape is in memory even though the file has features.
    EXPECT_EQ(layer.count(), 0);
}

TEST(GisLayerGdalVector, SampleFilesOpenWithOgrsMetadata)
{
    struct Case
    {
        const char* file;
        const char* format;
        GisShapeType type;
        // Has to follow the layer's own rule for the format: computed for "geopackage" and "gml",
        // taken only if cheaply known for "shapefile" and "geojson". A wrong flag could make OGR's
        // side hold an extent that the layer lacks, or the reverse.
        bool forceExtent;
    };
    const Case cases[] = {
        { "vector/nc.shp", "shapefile", GisShapeType::Polygon, false },
        { "vector/naturalearth_lowres.shp", "shapefile", GisShapeType::Polygon, false },
        { "vector/lux.shp", "shapefile", GisShapeType::Polygon, false },
        { "vector/world.gpkg", "geopackage", GisShapeType::Polygon, true },
        { "vector/cycle_hire.geojson", "geojson", GisShapeType::Point, false },
        { "vector/fmi_test.gml", "gml", GisShapeType::Point, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        QUILLMERE_REQUIRE_SAMPLE(c.file);
        const QString path = testDataPath(c.file);
        GisLayerGdalVector layer(path, c.format, QString());
        std::vector<int> progress;
        layer.open([&progress](int value) { progress.push_back(value); });
        // A successful open reports exactly the start and the end, with no steps between them.
        EXPECT_EQ(progress, (std::vector<int> { 0, 100 }));
        EXPECT_EQ(layer.shapeType(), c.type);
        expectMetadataMatchesOgr(layer, path, c.forceExtent);
    }
}

TEST(GisLayerGdalVector, ProviderNamesFormatAndFollowsTheOpenState)
{
    QUILLMERE_REQUIRE_SAMPLE("vector/cycle_hire.geojson");
    const QString path = testDataPath("vector/cycle_hire.geojson");
    GisLayerGdalVector layer(path, "geojson", "geojson.load");
    // The pointer is fetched once, before the open, and used again after open and close. The
    // provider therefore has to be the same live object throughout and report the layer's current
    // state, not a copy of it.
    const auto* provider = layer.layerProvider();
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(provider->providerType(), 1);
    EXPECT_EQ(provider->providerName(), "gdal-vector:geojson");
    EXPECT_EQ(provider->source(), path);
    // The provider, its source and the names can be read before any open; only the open state and
    // the metadata depend on it.
    EXPECT_FALSE(provider->isOpen());
    EXPECT_EQ(layer.formatName(), "geojson");
    EXPECT_EQ(layer.loadMetricsChannel(), "geojson.load");
    EXPECT_EQ(layer.sourceLayerIndex(), -1);

    layer.open();
    EXPECT_TRUE(provider->isOpen());
    layer.close();
    EXPECT_FALSE(provider->isOpen());
    EXPECT_FALSE(layer.isOpen());
    // Closing also drops the metadata, so a closed layer answers like one that was never opened.
    EXPECT_TRUE(layer.attributeDefinitions().isEmpty());
    EXPECT_TRUE(layer.extent().isEmpty());
    EXPECT_EQ(layer.shapeType(), GisShapeType::None);
}

// Three layers: points with Name and pop, lines with NAME (the same field in
// another case) and len, points again.
QString writeThreeLayerGeoPackage(const QTemporaryDir& folder)
{
    const QString path = folder.filePath("layers.gpkg");
    // The numbers matter to other tests. The layers hold 2 + 1 + 1 = 4 features, which the load
    // metric expects as its count. The extents (1 2, 3 4), (-10 0, 0 5) and (50 60) join to x from
    // -10 to 50 and y from 0 to 60. The folder must outlive every use of the returned path.
    writeVectorLayers("GPKG", path,
        {
            { "points", wkbPoint, { { "Name", OFTString }, { "pop", OFTInteger } },
                { { "POINT (1 2)", { "a", "1" } }, { "POINT (3 4)", { "b", "2" } } } },
            { "lines", wkbLineString, { { "NAME", OFTString }, { "len", OFTReal } },
                { { "LINESTRING (-10 0, 0 5)", { "l", "1.5" } } } },
            { "more", wkbPoint, { { "extra", OFTString } }, { { "POINT (50 60)", { "m" } } } },
        });
    return path;
}

TEST(GisLayerGdalVector, LayerSelectionDecidesTypeFieldsAndExtent)
{
    QTemporaryDir folder;
    const QString path = writeThreeLayerGeoPackage(folder);
    struct Case
    {
        int sourceLayerIndex;
        GisShapeType type;
        QStringList names;
    };
    // With all layers selected, "NAME" of the second layer is missing because "Name" of the first
    // came before it. Selected alone, the second layer shows its field in its own spelling.
    const Case cases[] = {
        // Points then lines mix to 0, and the third (point) layer leaves it 0.
        { -1, GisShapeType::None, { "Name", "pop", "len", "extra" } },
        { 0, GisShapeType::Point, { "Name", "pop" } },
        { 1, GisShapeType::Polyline, { "NAME", "len" } },
        { 2, GisShapeType::Point, { "extra" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sourceLayerIndex);
        GisLayerGdalVector layer(path, "geopackage", QString());
        // The selection has to be made before the open, which is what reads the type, fields and
        // extent of the chosen layers.
        layer.setSourceLayerIndex(c.sourceLayerIndex);
        layer.open();
        EXPECT_EQ(layer.shapeType(), c.type);
        QStringList names;
        for (const GisAttributeDefinition& definition : layer.attributeDefinitions())
            names.append(definition.name);
        EXPECT_EQ(names, c.names);
        expectMetadataMatchesOgr(layer, path, true);
    }
}

TEST(GisLayerGdalVector, ShapeTypeOfOgrGeometryTypes)
{
    // Multi types map to the same shape type as their single form, and the Z and M variants to
    // that of the flat type. A curve polygon is not taken for a polygon: it gives None, like
    // collections and unknown types.
    const std::pair<OGRwkbGeometryType, GisShapeType> cases[] = {
        { wkbPoint, GisShapeType::Point },
        { wkbMultiPoint, GisShapeType::Point },
        { wkbPoint25D, GisShapeType::Point },
        { wkbLineString, GisShapeType::Polyline },
        { wkbMultiLineStringM, GisShapeType::Polyline },
        { wkbPolygon, GisShapeType::Polygon },
        { wkbMultiPolygonZM, GisShapeType::Polygon },
        { wkbUnknown, GisShapeType::None },
        { wkbGeometryCollection, GisShapeType::None },
        { wkbCurvePolygon, GisShapeType::None },
        { wkbNone, GisShapeType::None },
    };
    for (const auto& [ogrType, type] : cases)
        EXPECT_EQ(shapeTypeFromOgrGeometryType(ogrType), type) << OGRGeometryTypeToName(ogrType);

    // Through an open: a collection layer alone leaves the type 0, a
    // multi-polygon layer gives 5.
    QTemporaryDir folder;
    // The layers have neither fields nor features, so the shape type can come only from the
    // declared geometry type. The type's number names the file, which keeps the cases apart:
    // 7.gpkg for the collection and 6.gpkg for the multi-polygon.
    for (const auto& [ogrType, type] : { std::pair { wkbGeometryCollection, GisShapeType::None },
             std::pair { wkbMultiPolygon, GisShapeType::Polygon } }) {
        const QString path = folder.filePath(QString("%1.gpkg").arg(int(ogrType)));
        writeVectorLayers("GPKG", path, { { "only", ogrType, {}, {} } });
        GisLayerGdalVector layer(path, "geopackage", QString());
        layer.open();
        EXPECT_EQ(layer.shapeType(), type) << OGRGeometryTypeToName(ogrType);
    }
}

TEST(GisLayerGdalVector, CsvFilesOpenWithTheCsvOptionsByTheirSuffix)
{
    struct Case
    {
        const char* file;
        const char* text;
        GisShapeType type;
        // Coordinate columns stay fields.
        const char* firstField;
    };
    using Quillmere::Core::Layers::Defs::GisAttributeType;
    // Coordinate columns always make points, so their type is known at once. A WKT column can hold
    // any kind of geometry, so the type stays None even where the only row is a line or a point.
    // "prefixed.csv" and "suffixed.csv" have column names that match only at their start or their
    // end.
    const Case cases[] = {
        { "xy.csv", "id,x,y\n1,1.5,2\n2,3,-4\n", GisShapeType::Point, "id" },
        { "upper.CSV", "id,Lon,Lat\n7,10,20\n", GisShapeType::Point, "id" },
        { "prefixed.csv", "id,POINT_X1,POINT_Y1\n3,1,2\n", GisShapeType::Point, "id" },
        { "wkt.csv", "id,WKT\n1,\"LINESTRING (0 0,1 1)\"\n", GisShapeType::None, "id" },
        { "suffixed.csv", "id,my_geom\n1,\"POINT (5 6)\"\n", GisShapeType::None, "id" },
        // Without the csv suffix nothing builds geometry or types columns.
        { "xy.tsv", "id\tx\ty\n1\t1.5\t2\n", GisShapeType::None, "id" },
    };
    QTemporaryDir folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = folder.filePath(c.file);
        writeTextFile(path, c.text);
        GisLayerGdalVector layer(path, "csv", QString());
        layer.open();
        // Taken from the path, since the format passed to the layer is "csv" in every case.
        // "upper.CSV" counts as CSV and "xy.tsv" does not, whatever the format name says.
        const bool csv = QFileInfo(path).suffix().compare("csv", Qt::CaseInsensitive) == 0;
        EXPECT_EQ(layer.shapeType(), c.type);
        ASSERT_FALSE(layer.attributeDefinitions().isEmpty());
        EXPECT_EQ(layer.attributeDefinitions().front().name, c.firstField);
        // Types are detected (the id is an integer) only with the options.
        EXPECT_EQ(layer.attributeDefinitions().front().type == GisAttributeType::Integer, csv)
            << int(layer.attributeDefinitions().front().type);
        expectMetadataMatchesOgr(layer, path, true);
        // Plain OGR has to find rows with geometry in the CSV files and none in the other.
        // Otherwise the match above could hold merely because both sides saw no geometry.
        EXPECT_EQ(ogrRows(path, -1).empty(), !csv);
    }
}

TEST(GisLayerGdalVector, ExtentIsComputedOnlyForTheListedFormats)
{
    // GDAL's CSV driver gives an extent only when asked to read the rows.
    QTemporaryDir folder;
    const QString path = folder.filePath("points.csv");
    writeTextFile(path, "id,x,y\n1,1,2\n2,-3,4\n");
    // The same CSV file is opened under each format name, so only the name can make the
    // difference. It is compared without regard to case, as "CSV" shows.
    const std::pair<const char*, bool> cases[] = {
        { "csv", true },
        { "CSV", true },
        { "spreadsheet", true },
        { "geopackage", true },
        { "geojson", false },
        { "shapefile", false },
    };
    for (const auto& [format, computed] : cases) {
        GisLayerGdalVector layer(path, format, QString());
        layer.open();
        EXPECT_EQ(layer.extent().isEmpty(), !computed) << format;
        // The -3 stands in the second data row, so the rows after the first must have been read as
        // well.
        if (computed)
            EXPECT_EQ(layer.extent().xMin(), -3.0) << format;
    }
}

TEST(GisLayerGdalVector, OpenFailuresThrowTheirTexts)
{
    QTemporaryDir folder;
    const QString missing = folder.filePath("missing.shp");
    const QString emptyFolder = folder.filePath("nothing");
    ASSERT_TRUE(QDir(folder.path()).mkdir("nothing"));
    const QString noLayers = folder.filePath("none.vrt");
    // A well-formed virtual dataset without layers: GDAL opens it, so the failure comes later than
    // for the missing file and has another text.
    writeTextFile(noLayers, "<OGRVRTDataSource></OGRVRTDataSource>\n");
    const QString layers = writeThreeLayerGeoPackage(folder);
    // A GTFS feed is opened as "GTFS:<folder>", which this GDAL cannot read;
    // the message names the folder as given and may carry GDAL's reason.
    const QString feed = folder.filePath("feed");
    ASSERT_TRUE(QDir(folder.path()).mkdir("feed"));
    for (const char* member : { "stops.txt", "routes.txt", "trips.txt", "stop_times.txt" })
        writeTextFile(feed + '/' + member, "id\n");

    struct Case
    {
        QString path;
        int sourceLayerIndex;
        QString message;
        bool exact;
    };
    // Two stages can fail. The missing file, the empty folder and the feed do not open at all. The
    // other two open but leave no layer to read: one has none, and index 3 lies past the
    // GeoPackage's layers 0 to 2.
    const Case cases[] = {
        { missing, -1, "Cannot open vector metadata with GDAL: " + missing, true },
        { emptyFolder, -1, "Cannot open vector metadata with GDAL: " + emptyFolder, true },
        { noLayers, -1, "Vector dataset has no readable GDAL layer: " + noLayers, true },
        { layers, 3, "Vector dataset has no readable GDAL layer: " + layers, true },
        { feed, -1, "Cannot open vector metadata with GDAL: " + feed, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        GisLayerGdalVector layer(c.path, "shapefile", "shapefile.load");
        layer.setSourceLayerIndex(c.sourceLayerIndex);
        std::vector<int> progress;
        const std::string message
            = runtimeErrorText([&] { layer.open([&progress](int value) { progress.push_back(value); }); });
        // Searching with rfind from position 0 can match only at the very start, so a result of 0
        // means that the message begins with the expected text. Whatever GDAL adds after it is
        // accepted.
        if (c.exact)
            EXPECT_EQ(message, c.message.toStdString());
        else
            EXPECT_EQ(message.rfind(c.message.toStdString(), 0), 0u) << message;
        // The 100 is reported only on success; a failed open stops after the initial 0.
        EXPECT_EQ(progress, std::vector<int> { 0 });
        EXPECT_FALSE(layer.isOpen());
        // The dataset must be closed on the way out of the exception too. This matters most for
        // the cases that fail after GDAL has opened the file.
        EXPECT_EQ(openFilesUnder(folder.path()), 0);
    }
}

TEST(GisLayerGdalVector, FailedReopenLeavesTheLayerClearedWithItsOpenFlags)
{
    QTemporaryDir folder;
    const QString path = writeThreeLayerGeoPackage(folder);
    GisLayerGdalVector layer(path, "geopackage", QString());
    layer.open();
    ASSERT_FALSE(layer.attributeDefinitions().isEmpty());

    // The file has layers 0 to 2, so 7 selects none. The layer is opened again without a close,
    // which is why the flags of the first open are still set.
    layer.setSourceLayerIndex(7);
    EXPECT_EQ(runtimeErrorText([&] { layer.open(); }),
        "Vector dataset has no readable GDAL layer: " + path.toStdString());
    // After a failed reopen isOpen() stays true while type, fields and extent are gone. A caller
    // that catches the exception cannot take the flag as a sign that metadata is present. A first
    // open that fails leaves the flag false.
    EXPECT_TRUE(layer.isOpen());
    EXPECT_TRUE(layer.layerProvider()->isOpen());
    EXPECT_TRUE(layer.attributeDefinitions().isEmpty());
    EXPECT_TRUE(layer.extent().isEmpty());
    EXPECT_EQ(layer.shapeType(), GisShapeType::None);
}

// Adds nothing to LoggerTest, which supplies m_dir and rows(). TEST_F names the suite after the
// fixture class, so the subclass gives these tests a suite of their own.
class GisLayerGdalVectorLoadMetric : public LoggerTest
{
};

TEST_F(GisLayerGdalVectorLoadMetric, OneRowPerOpenOnTheFormatsChannel)
{
    using Quillmere::Core::Common::Logger;
    // The channel is switched on before the open, as the row is written during it.
    Logger::setEnabled("geopackage.load", true);
    const QString path = writeThreeLayerGeoPackage(m_dir);

    GisLayerGdalVector layer(path, "geopackage", "geopackage.load");
    layer.open();
    QList<LogRow> written = rows();
    ASSERT_EQ(written.size(), 1);
    const LogRow& row = written[0];
    EXPECT_EQ(row.level(), "info");
    EXPECT_EQ(row.channel(), "geopackage.load");
    EXPECT_EQ(row.event(), "open_gdal_metadata");
    // Compared as a list, so the order of the fields is fixed along with their names.
    EXPECT_EQ(row.fieldKeys(),
        QStringList({ "format", "component", "path", "status", "error", "elapsed_ms", "bytes",
            "feature_count", "rebuild_index", "action" }));
    EXPECT_EQ(row.field("format"), "geopackage");
    EXPECT_EQ(row.field("component"), "metadata");
    EXPECT_EQ(row.field("path"), path);
    EXPECT_EQ(row.field("status"), "ok");
    EXPECT_EQ(row.field("error"), "");
    EXPECT_EQ(row.field("elapsed_ms"), row.elapsed());
    EXPECT_GE(row.elapsed().toLongLong(), 0);
    EXPECT_EQ(row.field("bytes"), QString::number(QFileInfo(path).size()));
    // The sum over all three layers, 2 + 1 + 1, since no single layer is selected.
    EXPECT_EQ(row.field("feature_count"), "4");
    EXPECT_EQ(row.field("rebuild_index"), "0");
    EXPECT_EQ(row.field("action"), "open_gdal_metadata");

    // Counts that add up beyond INT_MAX are logged as INT_MAX.
    stateGeoPackageFeatureCount(path, 2000000000);
    // A single count of 2000000000 still fits in an int, and only the sum over the layers passes
    // 2147483647. The adding therefore has to allow for more than an int holds before the result
    // is capped. Opening again without a close writes a second row.
    layer.open();
    // This replaces the list that row refers into, so row must not be used from here on.
    written = rows();
    ASSERT_EQ(written.size(), 2);
    EXPECT_EQ(written[1].field("feature_count"), "2147483647");

    // A failed open writes nothing; neither does a layer without a channel.
    GisLayerGdalVector missing(path + ".missing", "geopackage", "geopackage.load");
    // Makes sure that the open really threw; runtimeErrorText gives "(no exception)" when nothing
    // was thrown.
    EXPECT_NE(runtimeErrorText([&] { missing.open(); }), "(no exception)");
    GisLayerGdalVector silent(path, "geopackage", QString());
    silent.open();
    // Still the two rows of the successful opens on the channel.
    EXPECT_EQ(rows().size(), 2);
}

TEST_F(GisLayerGdalVectorLoadMetric, LayersThatCannotCountCheaplyAddNothing)
{
    using Quillmere::Core::Common::Logger;
    Logger::setEnabled("gml.load", true);
    const QString path = m_dir.filePath("points.gml");
    writeVectorLayers("GML", path,
        { { "points", wkbPoint, { { "id", OFTInteger } },
            { { "POINT (1 2)", { "1" } }, { "POINT (3 4)", { "2" } } } } });
    GisLayerGdalVector layer(path, "gml", "gml.load");
    layer.open();
    const QList<LogRow> written = rows();
    ASSERT_EQ(written.size(), 1);
    // The file holds two features, yet the row is written with 0. In this field 0 can thus mean
    // "not counted" as well as "empty".
    EXPECT_EQ(written[0].field("feature_count"), "0");
}

} // namespace
