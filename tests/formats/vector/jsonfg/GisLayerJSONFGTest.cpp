// JSON-FG files: telling them from other JSON by name and content, the layer
// class's pattern, and what a GDAL without the JSON-FG driver (GDAL 3.6) does
// with them.

#include "formats/vector/jsonfg/GisLayerJSONFG.h"

#include "core/coordinate_systems/CoordinateSystem.h"
#include "formats/gdal/GdalEnvironment.h"
#include "support/RuntimeErrorText.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gdal.h>
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Asked after the drivers are registered: a test run alone in its process
// has not registered them yet.
bool hasDriver(const char* name)
{
    Quillmere::Formats::Common::Gdal::registerGdalVectorDrivers();
    return GDALGetDriverByName(name) != nullptr;
}

using Quillmere::Formats::Vector::JsonFg::GisLayerJSONFG;
using Quillmere::Tests::runtimeErrorText;

const char* const kPlainFeatureCollection
    = R"({"type":"FeatureCollection","features":[{"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]},"properties":{"a":1}}]})";

const char* const kJsonFgDocument = R"({"type":"FeatureCollection",
 "conformsTo":["http://www.opengis.net/spec/json-fg-1/0.2/conf/core"],
 "coordRefSys":"http://www.opengis.net/def/crs/OGC/0/CRS84",
 "features":[{"type":"Feature","time":null,"place":null,
   "geometry":{"type":"Point","coordinates":[7.1,50.7]},"properties":{"name":"Bonn"}}]})";

void writeText(const QString& path, const char* content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
}

struct DetectionCase
{
    const char* fileName;
    const char* content; // null: the file is not created
    bool expected;
};

const DetectionCase kDetectionCases[] = {
    // By name alone, without reading.
    { "roads.JSONFG", nullptr, true },
    { "roads.fg.json", nullptr, true },
    { "roads.FG.JSON", "not json at all", true },
    // a.b.fg.json has the complete suffix b.fg.json: decided by content.
    { "a.b.fg.json", kPlainFeatureCollection, false },
    { "a.b.fg.json", kJsonFgDocument, true },
    // Never by content for other suffixes.
    { "roads.geojson", kJsonFgDocument, false },
    { "roads.txt", kJsonFgDocument, false },
    { "missing.json", nullptr, false },
    // Content markers.
    { "conforms.json", R"({"conformsTo":["x","http://www.opengis.net/spec/JSON-FG-1/0.2/conf/core"]})",
        true },
    { "conformsother.json",
        R"({"conformsTo":["http://www.opengis.net/spec/ogcapi-features-1/1.0/conf/core",3]})", false },
    { "conformsobject.json", R"({"conformsTo":{"a":"json-fg"}})", false },
    { "crs.json", R"({"coordRefSys":null})", true },
    { "featuretype.json", R"({"featureType":"road"})", true },
    { "xyres.json", R"({"xy_coordinate_resolution_place":5})", true },
    { "zres.json", R"({"z_coordinate_resolution_place":2})", true },
    { "time.json", R"({"features":[{"time":{"date":"2024-01-01"}}]})", true },
    { "place.json", R"({"features":[{"place":null}]})", true },
    { "secondplace.json", R"({"features":[{"geometry":null},{"place":null}]})", false },
    { "firstnotobject.json", R"({"features":[1,{"place":null}]})", false },
    { "nofeatures.json", R"({"features":[]})", false },
    { "plain.json", kPlainFeatureCollection, false },
    { "membercase.json", R"({"CoordRefSys":1,"PLACE":2})", false },
    // Not a JSON object.
    { "array.json", R"([{"coordRefSys":1}])", false },
    { "invalid.json", R"({"coordRefSys":)", false },
    { "empty.json", "", false },
    { "UPPER.JSON", R"({"coordRefSys":1})", true },
};

TEST(JsonFgPaths, NameAndContentDecide)
{
    QTemporaryDir folder;
    for (const DetectionCase& row : kDetectionCases) {
        const QString path = folder.filePath(row.fileName);
        QFile::remove(path);
        if (row.content)
            writeText(path, row.content);
        EXPECT_EQ(GisLayerJSONFG::isJsonFgPath(path), row.expected)
            << row.fileName << ": " << (row.content ? row.content : "(no file)");
    }
}

TEST(JsonFgPaths, FoldersAndPipesAreNotRead)
{
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkdir("folder.json"));
    EXPECT_FALSE(GisLayerJSONFG::isJsonFgPath(folder.filePath("folder.json")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder.filePath("pipe.json")).constData(), 0600), 0);
    EXPECT_FALSE(GisLayerJSONFG::isJsonFgPath(folder.filePath("pipe.json")));
}

TEST(GisLayerJSONFG, FollowsTheFormatClassPattern)
{
    GisLayerJSONFG layer("/nowhere/a.b.fg.json");
    EXPECT_EQ(layer.name(), "a.b.fg");
    EXPECT_EQ(layer.formatName(), "jsonfg");
    EXPECT_EQ(layer.loadMetricsChannel(), "jsonfg.load");
    EXPECT_FALSE(layer.isOpen());
    ASSERT_NE(layer.coordinateSystem(), nullptr);
    EXPECT_EQ(layer.coordinateSystem()->epsgCode(), 4326);
    EXPECT_EQ(layer.writebackDriverName(), "JSONFG");
    EXPECT_EQ(layer.writebackSidecars(), (QList<QString> { ".fg.json", ".jsonfg", ".json" }));
}

// GDAL 3.6 has no JSON-FG driver. The layer's open takes any driver, so
// GDAL's GeoJSON driver reads the GeoJSON part of a JSON-FG file ("geometry",
// "properties"); a file it cannot read gives the open error. The listing,
// which only the JSON-FG driver may open, is empty, and saving names the
// missing driver and writes nothing.
TEST(GisLayerJSONFG, WithoutTheDriver)
{
    if (hasDriver("JSONFG"))
        GTEST_SKIP() << "this GDAL has the JSONFG driver; the missing-driver behaviour cannot be seen";
    QTemporaryDir folder;
    const QString path = folder.filePath("places.fg.json");
    writeText(path, kJsonFgDocument);
    const QString broken = folder.filePath("broken.jsonfg");
    writeText(broken, R"({"type":"FeatureCollection","conformsTo":["json-fg"],"features":[)");

    GisLayerJSONFG layer(path);
    layer.open();
    EXPECT_TRUE(layer.isOpen());
    EXPECT_EQ(layer.attributeValueForRow(0, "name").toString(), "Bonn");
    EXPECT_TRUE(GisLayerJSONFG::sourceLayers(path).isEmpty());
    EXPECT_TRUE(GisLayerJSONFG::sourceLayerNames(path).isEmpty());

    GisLayerJSONFG brokenLayer(broken);
    const std::string openError = runtimeErrorText([&] { brokenLayer.open(); });
    EXPECT_EQ(openError.rfind("Cannot open vector metadata with GDAL: " + broken.toStdString(), 0), 0u)
        << openError;
    EXPECT_FALSE(brokenLayer.isOpen());

    EXPECT_FALSE(layer.canEdit());
    std::vector<int> reports;
    EXPECT_EQ(runtimeErrorText([&] {
        layer.saveAs(folder.filePath("copy.fg.json"), [&](int v) { reports.push_back(v); });
    }),
        "GDAL driver is not available: JSONFG");
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(
        QDir(folder.path()).entryList(QDir::Files), (QStringList { "broken.jsonfg", "places.fg.json" }));
}

TEST(GisLayerJSONFG, RealOpenNeedsTheDriver)
{
    if (!hasDriver("JSONFG"))
        GTEST_SKIP() << "GDAL " << GDALVersionInfo("RELEASE_NAME")
                     << " has no JSONFG driver (it arrived in GDAL 3.8)";
    QTemporaryDir folder;
    const QString path = folder.filePath("places.fg.json");
    writeText(path, kJsonFgDocument);
    GisLayerJSONFG layer(path);
    layer.open();
    EXPECT_TRUE(layer.isOpen());
    EXPECT_EQ(GisLayerJSONFG::sourceLayers(path).size(), 1);
}

} // namespace
