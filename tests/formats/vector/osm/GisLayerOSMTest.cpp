// OpenStreetMap extracts as read-only layers: a hand-written extract, the
// shared sample extract checked against OGR, damaged files, and the class
// pattern. The search for the driver's configuration file runs in a child
// process (see the GDAL environment tests).

#include "formats/vector/osm/GisLayerOSM.h"

#include "formats/gdal/GdalEnvironment.h"
#include "support/ReadOnlyFormatChecks.h"
#include "support/RuntimeErrorText.h"
#include "support/TestData.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <string>
#include <vector>

namespace {

using Quillmere::Core::Shapes::GisShapeType;
using Quillmere::Formats::Vector::Osm::GisLayerOSM;
using Quillmere::Formats::Vector::Osm::OsmSourceLayerInfo;
using Quillmere::Tests::runtimeErrorText;

// A cafe (a tagged node), a street (an open way) and a building (a closed
// way); nodes in ascending order before the ways, as GDAL's driver wants them.
const char* const kExtract = R"(<?xml version="1.0" encoding="UTF-8"?>
<osm version="0.6" generator="hand">
  <node id="1" lat="50.70" lon="7.10"><tag k="amenity" v="cafe"/><tag k="name" v="Cafe"/></node>
  <node id="2" lat="50.70" lon="7.11"/>
  <node id="3" lat="50.71" lon="7.11"/>
  <node id="4" lat="50.71" lon="7.10"/>
  <way id="10"><nd ref="1"/><nd ref="2"/><nd ref="3"/><tag k="highway" v="residential"/><tag k="name" v="Main Street"/></way>
  <way id="11"><nd ref="2"/><nd ref="3"/><nd ref="4"/><nd ref="2"/><tag k="building" v="yes"/></way>
</osm>
)";

QString writeText(const QTemporaryDir& folder, const QString& name, const QByteArray& content)
{
    const QString path = folder.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return path;
}

std::vector<std::pair<int, std::string>> listed(const QList<OsmSourceLayerInfo>& layers)
{
    std::vector<std::pair<int, std::string>> rows;
    for (const OsmSourceLayerInfo& layer : layers)
        rows.emplace_back(layer.index, layer.name.toStdString());
    return rows;
}

// What OGR finds: the four geometry layers that hold a feature with a
// non-empty geometry, with their indexes.
std::vector<std::pair<int, std::string>> ogrGeometryLayers(const QString& path)
{
    std::vector<std::pair<int, std::string>> rows;
    // The drivers and the OSM configuration as the layer has them.
    Quillmere::Formats::Common::Gdal::registerGdalVectorDrivers();
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR));
    if (!dataset)
        return rows;
    for (int i = 0; i < dataset->GetLayerCount(); ++i) {
        OGRLayer* layer = dataset->GetLayer(i);
        const std::string name = layer->GetName();
        if (name != "points" && name != "lines" && name != "multilinestrings" && name != "multipolygons")
            continue;
        for (auto& feature : *layer) {
            const OGRGeometry* geometry = feature->GetGeometryRef();
            if (geometry && !geometry->IsEmpty()) {
                rows.emplace_back(i, name);
                break;
            }
        }
    }
    return rows;
}

TEST(GisLayerOSM, FollowsTheReadOnlyFormatClassPattern)
{
    GisLayerOSM layer("/nowhere/city.latest.osm.pbf");
    EXPECT_EQ(layer.name(), "city.latest.osm");
    Quillmere::Tests::expectReadOnlyFormatClass(
        layer, "osm", "OSM write is not supported by the GDAL driver.");
}

TEST(GisLayerOSM, HandWrittenExtract)
{
    QTemporaryDir folder;
    const QString path = writeText(folder, "town.osm", kExtract);
    const std::vector<std::pair<int, std::string>> expected
        = { { 0, "points" }, { 1, "lines" }, { 3, "multipolygons" } };
    EXPECT_EQ(ogrGeometryLayers(path), expected);
    EXPECT_EQ(listed(GisLayerOSM::sourceLayers(path)), expected);
    EXPECT_EQ(GisLayerOSM::sourceLayerNames(path), (QList<QString> { "points", "lines", "multipolygons" }));

    GisLayerOSM layer(path);
    EXPECT_EQ(layer.name(), "town");
    layer.setSourceLayerIndex(1);
    layer.open();
    EXPECT_TRUE(layer.isOpen());
    EXPECT_EQ(layer.shapeType(), GisShapeType::Polyline);
    EXPECT_EQ(layer.attributeValueForRow(0, "name").toString(), "Main Street");
    EXPECT_EQ(layer.attributeValueForRow(0, "highway").toString(), "residential");
    EXPECT_FALSE(layer.attributeValueForRow(1, "name").isValid());
}

TEST(GisLayerOSM, SharedExtractListsWhatOgrFinds)
{
    QUILLMERE_REQUIRE_SAMPLE("vector/overpass.osm");
    const QString path = Quillmere::Tests::testDataPath("vector/overpass.osm");
    const auto expected = ogrGeometryLayers(path);
    ASSERT_FALSE(expected.empty());
    const auto layers = listed(GisLayerOSM::sourceLayers(path));
    EXPECT_EQ(layers, expected);
    for (const auto& [index, name] : layers)
        EXPECT_NE(name, "other_relations");

    GisLayerOSM layer(path);
    layer.open();
    EXPECT_TRUE(layer.isOpen());
    EXPECT_EQ(layer.name(), "overpass");
}

TEST(GisLayerOSM, DamagedExtracts)
{
    QTemporaryDir folder;
    const QString garbage = writeText(folder, "garbage.osm", "\x01\x02 this is not XML <<<<");
    const QString broken = writeText(folder, "broken.osm",
        "<?xml version=\"1.0\"?>\n<osm version=\"0.6\"><node id=\"1\" lat=\"x\" lon=\"7\"><tag k=");
    const QString empty = writeText(folder, "empty.osm", "");
    const QString fakePbf = writeText(folder, "fake.pbf", QByteArray(4096, '\xff'));
    for (const QString& path : { garbage, empty, fakePbf }) {
        GisLayerOSM layer(path);
        const std::string error = runtimeErrorText([&] { layer.open(); });
        EXPECT_EQ(error.rfind("Cannot open vector metadata with GDAL: " + path.toStdString(), 0), 0u)
            << error;
        EXPECT_FALSE(layer.isOpen());
        EXPECT_TRUE(GisLayerOSM::sourceLayers(path).isEmpty()) << path.toStdString();
    }
    // An extract broken in the middle lists nothing that has no geometry and
    // never crashes; opening it either fails with an error or reads what is
    // there.
    EXPECT_TRUE(GisLayerOSM::sourceLayers(broken).isEmpty());
    GisLayerOSM layer(broken);
    try {
        layer.open();
    } catch (const std::runtime_error&) {
        EXPECT_FALSE(layer.isOpen());
    }
}

} // namespace
