// A commit that rewrites a file through a temporary copy keeps what GDAL
// reads of the file besides the features: the layer's own name, the styles
// (a KML document's shared <Style>), a GeoJSON collection's own members, the
// dataset's and the layer's metadata. Where the rewrite cannot carry what
// the file holds (KML styles without GDAL's LIBKML driver), the layer is not
// editable and says why.

#include "formats/gdal/GisLayerGdalVector.h"
#include "formats/gdal/VectorTestSupport.h"
#include "formats/vector/geojson/GisLayerGeoJSON.h"
#include "formats/vector/geopackage/GisLayerGPKG.h"
#include "formats/vector/kml/GisLayerKML.h"
#include "support/OgrTestFiles.h"
#include "support/TestBinaryChild.h"

#include <QFile>
#include <QTemporaryDir>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Commits single-attribute edits to GeoJSON, KML and GeoPackage files, then reads each result back
// through GDAL and, for the text formats, as raw bytes, since some losses show in one reading and
// not the other. The table from keepCases gives each format its fixture writer, layer factory,
// edit and checks, and one test walks it, committing twice per file. Another test covers a
// placemark's own icon colour. The last two work as a pair: the parent starts this test binary
// again with LIBKML switched off through the environment, and the child checks which KML layers
// may then be edited.
extern char** environ;

namespace {

using Quillmere::Formats::Common::Gdal::GisLayerGdalVector;
namespace Vector = Quillmere::Formats::Vector;

// A file that cannot be opened gives an empty array, so the searches for expected text fail on it
// instead of stopping the test here.
QByteArray fileText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opens read-only, as GDAL_OF_UPDATE is not passed. The pointer is null when GDAL cannot open the
// file, so callers assert on it before use.
GDALDatasetUniquePtr openForReading(const QString& path)
{
    GDALAllRegister();
    return GDALDatasetUniquePtr(GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR));
}

// ---- Fixtures, as users keep them ----

// A collection named "parks" in a file of another name, with a member of
// its own, a "crs" and features with text ids.
void writeParks(const QString& path)
{
    Quillmere::Tests::writeTextFile(path,
        R"({"type": "FeatureCollection", "name": "parks",
"x-source": {"agency": "City parks", "year": 2026},
"crs": {"type": "name", "properties": {"name": "urn:ogc:def:crs:EPSG::3857"}},
"features": [
{"type": "Feature", "id": "p-1", "properties": {"NAME": "Oak", "AREA": 3}, "geometry": {"type": "Point", "coordinates": [1000, 2000]}},
{"type": "Feature", "id": "p-2", "properties": {"NAME": "Elm", "AREA": 4}, "geometry": {"type": "Point", "coordinates": [3000, 4000]}}
]}
)");
}

// A document named "Trip" whose placemarks share one style; its icon has a
// colour and no image, as many programs write it.
void writeTrip(const QString& path)
{
    Quillmere::Tests::writeTextFile(path, R"(<?xml version="1.0" encoding="UTF-8"?>
<kml xmlns="http://www.opengis.net/kml/2.2">
<Document>
<name>Trip</name>
<Style id="red"><LineStyle><color>ff0000ff</color><width>3</width></LineStyle><IconStyle><color>ff0000ff</color></IconStyle></Style>
<Placemark><name>Start</name><description>first stop</description><styleUrl>#red</styleUrl><Point><coordinates>10,50</coordinates></Point></Placemark>
<Placemark><name>End</name><description>last stop</description><styleUrl>#red</styleUrl><Point><coordinates>11,51</coordinates></Point></Placemark>
</Document>
</kml>
)");
}

// Holds double quotes, single quotes, spaces and non-ASCII letters, so the name has to be quoted
// properly in SQL and cannot be mistaken for one derived from the file name counties.gpkg.
const char* const kCountiesTable = "Counties \"Ström\" 'Ñandú' Mixed";

// A GeoPackage whose one table has a name of its own, with metadata on the
// dataset and on the table.
void writeCounties(const QString& path)
{
    // The dataset closes when this function returns, which writes everything to disk before the
    // layer under test opens the same path.
    GDALDatasetUniquePtr dataset = Quillmere::Tests::createVectorDataset("GPKG", path);
    ASSERT_TRUE(dataset);
    OGRLayer* layer = dataset->CreateLayer(kCountiesTable, nullptr, wkbPoint, nullptr);
    ASSERT_NE(layer, nullptr);
    OGRFieldDefn name("NAME", OFTString);
    ASSERT_EQ(layer->CreateField(&name), OGRERR_NONE);
    for (const char* county : { "Alamance", "Bertie" }) {
        OGRFeature feature(layer->GetLayerDefn());
        feature.SetField("NAME", county);
        // The first letter's character code serves as x, which keeps the two points apart: 'A'
        // puts Alamance at (65, 35) and 'B' puts Bertie at (66, 35).
        OGRPoint point(county[0], 35);
        feature.SetGeometry(&point);
        ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
    ASSERT_EQ(dataset->SetMetadataItem("SURVEY", "county survey 2026"), CE_None);
    ASSERT_EQ(layer->SetMetadataItem("REVIEWED", "yes"), CE_None);
}

// ---- One attribute edit, committed ----

struct KeepCase
{
    const char* name;
    const char* file;
    std::function<void(const QString&)> write;
    // Makes the layer for the path without opening it; the test calls open() itself, and again
    // before the second edit.
    std::function<std::unique_ptr<GisLayerGdalVector>(const QString&)> layer;
    const char* field;
    // The new value for feature 1. It must differ from what the other feature holds in the same
    // field, because the test expects to find it exactly once.
    const char* value;
    // What OGR reads of the committed file, and the file's text.
    std::function<void(GDALDataset&)> checkRead;
    // Strings that must occur byte for byte in the committed file, in the spacing of the writer
    // and not of the fixture: the fixture's {"agency" is looked for as { "agency". Empty for
    // GeoPackage, whose content is checked through GDAL instead.
    std::vector<std::string> textHolds;
};

// Each checkRead runs after both commits, so it may test only what neither edit changes: names,
// counts, styles and metadata, but not the edited values.
std::vector<KeepCase> keepCases()
{
    return {
        { "GeoJSON", "parks_2026.geojson", writeParks,
            [](const QString& path) { return std::make_unique<Vector::GeoJson::GisLayerGeoJSON>(path); },
            "NAME", "Oak Grove",
            [](GDALDataset& dataset) {
                ASSERT_EQ(dataset.GetLayerCount(), 1);
                OGRLayer* layer = dataset.GetLayer(0);
                // The file is parks_2026.geojson, so a layer name rebuilt from the file name would
                // fail here.
                EXPECT_STREQ(layer->GetName(), "parks");
                EXPECT_EQ(layer->GetFeatureCount(), 2);
            },
            { R"("name": "parks")", R"("x-source": { "agency": "City parks", "year": 2026 })",
                "urn:ogc:def:crs:EPSG::3857", R"("id": "p-1")", R"("id": "p-2")", R"("NAME": "Oak Grove")",
                R"("NAME": "Elm")" } },
        { "KML", "trip.kml", writeTrip,
            [](const QString& path) { return std::make_unique<Vector::Kml::GisLayerKML>(path); },
            "description", "first stop, moved",
            [](GDALDataset& dataset) {
                ASSERT_EQ(dataset.GetLayerCount(), 1);
                OGRLayer* layer = dataset.GetLayer(0);
                EXPECT_STREQ(layer->GetName(), "Trip");
                OGRStyleTable* styles = dataset.GetStyleTable();
                ASSERT_NE(styles, nullptr);
                const char* red = styles->Find("red");
                ASSERT_NE(red, nullptr);
                // KML writes colours as alpha, blue, green, red, while OGR style strings use red,
                // green, blue, alpha. The fixture's ff0000ff is therefore opaque red and reads as
                // #FF0000FF.
                EXPECT_NE(std::string(red).find("PEN(c:#FF0000FF"), std::string::npos) << red;
                EXPECT_NE(std::string(red).find("SYMBOL(c:#FF0000FF"), std::string::npos) << red;
                // Counts the features that still refer to the shared style by name. A commit that
                // copied the style into each placemark would keep the colours but give a count of
                // 0.
                int styled = 0;
                for (auto& feature : *layer)
                    styled += feature->GetStyleString() && std::string(feature->GetStyleString()) == "@red";
                EXPECT_EQ(styled, 2);
            },
            { R"(<Style id="red">)", "<color>ff0000ff</color>", "<width>3</width>",
                "<styleUrl>#red</styleUrl>", "<name>Trip</name>", "first stop, moved", "last stop" } },
        { "GeoPackage", "counties.gpkg", writeCounties,
            [](const QString& path) { return std::make_unique<Vector::GeoPackage::GisLayerGPKG>(path); },
            "NAME", "Alamance County",
            [](GDALDataset& dataset) {
                ASSERT_EQ(dataset.GetLayerCount(), 1);
                OGRLayer* layer = dataset.GetLayer(0);
                EXPECT_STREQ(layer->GetName(), kCountiesTable);
                EXPECT_EQ(layer->GetFeatureCount(), 2);
                EXPECT_STREQ(dataset.GetMetadataItem("SURVEY"), "county survey 2026");
                EXPECT_STREQ(layer->GetMetadataItem("REVIEWED"), "yes");
            },
            {} },
    };
}

TEST(GisLayerGdalVectorRewriteKeeps, CommitKeepsNameStylesMembersAndMetadata)
{
    for (const KeepCase& keep : keepCases()) {
        SCOPED_TRACE(keep.name);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString path = folder.filePath(QString::fromLatin1(keep.file));
        keep.write(path);
        const std::unique_ptr<GisLayerGdalVector> layer = keep.layer(path);
        layer->open();
        EXPECT_TRUE(layer->rewriteLossReason().isEmpty());
        ASSERT_TRUE(layer->canEdit());
        ASSERT_TRUE(layer->beginEdit());
        // Features are addressed by the provider's number, here 1 for the first, even in the
        // GeoJSON case, whose own ids are the texts p-1 and p-2.
        ASSERT_TRUE(layer->setProviderFeatureAttributesEdit(
            1, { { QString::fromLatin1(keep.field), QString::fromUtf8(keep.value) } }));
        ASSERT_TRUE(layer->commitEditWithProgress({}));

        GDALDatasetUniquePtr dataset = openForReading(path);
        ASSERT_TRUE(dataset);
        keep.checkRead(*dataset);
        OGRLayer* written = dataset->GetLayer(0);
        ASSERT_NE(written, nullptr);
        // Exactly one match shows both that the edit reached the file and that it did not spread
        // to the other feature.
        int edited = 0;
        for (auto& feature : *written)
            edited += std::string(feature->GetFieldAsString(keep.field)) == keep.value;
        EXPECT_EQ(edited, 1);

        const QByteArray text = fileText(path);
        for (const std::string& held : keep.textHolds)
            EXPECT_TRUE(text.contains(held.c_str())) << held << "\n" << text.constData();
        // The search above is satisfied by a single occurrence, so the count makes sure that both
        // placemarks kept their reference.
        if (std::string(keep.name) == "KML")
            EXPECT_EQ(text.count("<styleUrl>#red</styleUrl>"), 2) << text.constData();

        // A second commit keeps the same.
        layer->open();
        ASSERT_TRUE(layer->beginEdit());
        ASSERT_TRUE(
            layer->setProviderFeatureAttributesEdit(2, { { QString::fromLatin1(keep.field), "again" } }));
        ASSERT_TRUE(layer->commitEditWithProgress({}));
        // A fresh dataset is needed, since the one held so far was opened before the second
        // commit.
        dataset = openForReading(path);
        ASSERT_TRUE(dataset);
        keep.checkRead(*dataset);
    }
}

// A placemark's own style whose icon has only a colour: GDAL's LIBKML writer
// would end the process on it.
TEST(GisLayerGdalVectorRewriteKeeps, KmlIconColourOfItsOwnIsWrittenBack)
{
    // Drivers must be registered before the lookup; otherwise LIBKML would seem to be missing and
    // the test would be skipped.
    GDALAllRegister();
    if (GDALGetDriverByName("LIBKML") == nullptr)
        GTEST_SKIP() << "GDAL has no LIBKML driver here";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("stops.kml");
    Quillmere::Tests::writeTextFile(path, R"(<?xml version="1.0" encoding="UTF-8"?>
<kml xmlns="http://www.opengis.net/kml/2.2"><Document><name>Stops</name>
<Placemark><name>A</name><Style><IconStyle><color>ff00ff00</color></IconStyle></Style><Point><coordinates>10,50</coordinates></Point></Placemark>
</Document></kml>
)");
    Vector::Kml::GisLayerKML layer(path);
    layer.open();
    ASSERT_TRUE(layer.beginEdit());
    // LIBKML exposes a placemark's name element as the field "Name", so this edit should come back
    // in the text as the name B.
    ASSERT_TRUE(layer.setProviderFeatureAttributesEdit(1, { { "Name", "B" } }));
    ASSERT_TRUE(layer.commitEditWithProgress({}));
    const QByteArray text = fileText(path);
    EXPECT_TRUE(text.contains("<color>ff00ff00</color>")) << text.constData();
    EXPECT_TRUE(text.contains("<name>B</name>")) << text.constData();
}

// ---- KML styles where GDAL has no LIBKML driver ----

constexpr char kChildVariable[] = "QUILLMERE_TEST_KML_WITHOUT_LIBKML";

// GDAL reads GDAL_SKIP when it registers its drivers, and other tests in this process may already
// have done that. A new process gets a driver list without LIBKML and leaves this one's alone.
TEST(GisLayerGdalVectorRewriteKeeps, KmlStylesWithoutLibkmlMakeTheLayerReadOnly)
{
    std::vector<std::string> environment;
    // The child gets a copy of this process's environment plus two entries; environ ends with a
    // null pointer.
    for (char** entry = environ; *entry != nullptr; ++entry)
        environment.emplace_back(*entry);
    environment.emplace_back("GDAL_SKIP=LIBKML");
    // Without this variable the child's test would skip itself, and as GoogleTest counts a skip as
    // success, the exit code would be 0 with nothing checked.
    environment.emplace_back(std::string(kChildVariable) + "=1");
    EXPECT_EQ(Quillmere::Tests::runTestBinaryInChild(
                  "GisLayerGdalVectorRewriteKeeps.KmlStylesWithoutLibkmlInChild", environment),
        0);
}

// Does nothing in an ordinary run of the suite, where LIBKML may well be present; the variable set
// by the parent test turns it on.
TEST(GisLayerGdalVectorRewriteKeeps, KmlStylesWithoutLibkmlInChild)
{
    if (!qEnvironmentVariableIsSet(kChildVariable))
        GTEST_SKIP() << "runs in the child of KmlStylesWithoutLibkmlMakeTheLayerReadOnly";
    GDALAllRegister();
    // Confirms that GDAL_SKIP took effect, as the refusals below are expected only when the plain
    // KML driver is the one in use.
    ASSERT_EQ(GDALGetDriverByName("LIBKML"), nullptr);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());

    const QString styled = folder.filePath("trip.kml");
    writeTrip(styled);
    const QByteArray before = fileText(styled);
    Vector::Kml::GisLayerKML layer(styled);
    layer.open();
    EXPECT_NE(layer.rewriteLossReason().indexOf("styles"), -1) << layer.rewriteLossReason().toStdString();
    EXPECT_FALSE(layer.canEdit());
    EXPECT_FALSE(layer.beginEdit());
    // The bytes were read before the layer was opened, so this covers opening as well as the
    // refused beginEdit.
    EXPECT_EQ(fileText(styled), before);

    // Without styles nothing is lost: the plain driver writes it back.
    const QString plain = folder.filePath("plain.kml");
    // Same structure as the styled file but with no Style or styleUrl, which ties the refusal
    // above to the styles and not to KML as such.
    Quillmere::Tests::writeTextFile(plain, R"(<?xml version="1.0" encoding="UTF-8"?>
<kml xmlns="http://www.opengis.net/kml/2.2"><Document><name>Plain</name>
<Placemark><name>A</name><Point><coordinates>10,50</coordinates></Point></Placemark>
</Document></kml>
)");
    Vector::Kml::GisLayerKML plainLayer(plain);
    plainLayer.open();
    EXPECT_TRUE(plainLayer.rewriteLossReason().isEmpty());
    EXPECT_TRUE(plainLayer.canEdit());
}

} // namespace
