// Vector tile sets: telling tile files, zoom folders and tile set roots
// apart, choosing the zoom folder GDAL opens, the layer class, and a tile set
// written by GDAL's own MVT driver opened as a layer.

#include "formats/vector/mvt/GisLayerMVT.h"

#include "MvtMaxZoomReference.h"
#include "support/ReadOnlyFormatChecks.h"
#include "support/RuntimeErrorText.h"
#include "tests/core/common/LoggerTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Quillmere::Core::Shapes::GisShapeType;
using Quillmere::Formats::Vector::Mvt::GisLayerMVT;
using Quillmere::Tests::runtimeErrorText;

// Creates missing parent folders first, so callers can name a file in a folder that does not exist
// yet. The file closes when the function returns, so its bytes are on disk before the next check
// reads them. ASSERT_TRUE leaves only this helper: a caller carries on after a failed open, with
// the failure recorded.
void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
}

// Both ends are included: range(0, 12) gives 13 names, "0" to "12", without leading zeros. A start
// above the end gives an empty list.
QStringList range(int from, int to)
{
    QStringList names;
    for (int level = from; level <= to; ++level)
        names.append(QString::number(level));
    return names;
}

// One folder layout with its expected choice. The name becomes part of the test's name, so it has
// to be unique and hold only letters, digits and underscores. For metadata, null and "" differ:
// null writes no file, while "" writes an empty one, which still makes the folder a tile set root.
struct RootCase
{
    const char* name;
    QStringList folders; // inside the root
    const char* metadata; // content of metadata.json; null: none
    const char* selected; // the chosen zoom folder; null: not a tile set root
};

// The rows fix one rule: a "maxzoom" that names an existing folder wins, even below the highest
// level (3 among 0 to 12 gives "3"); otherwise the highest level present is taken (14 among 0 to
// 12 gives "12"). Text holding a whole number counts like the number, but 10.5, -3 and 1e300 do
// not. Folder names count as levels up to 30, so "31" is passed over even when "maxzoom" asks for
// it.
const RootCase kRootCases[] = {
    { "MaxZoomPresent", range(0, 14), R"({"maxzoom": 14})", "14" },
    { "MaxZoomAboveLevelsPresent", range(0, 12), R"({"maxzoom": 14})", "12" },
    { "MaxZoomBelowHighest", range(0, 12), R"({"maxzoom": 3})", "3" },
    { "MaxZoomAsText", range(0, 12), R"({"maxzoom": "10"})", "10" },
    { "MaxZoomTextWithBlanks", range(0, 12), R"({"maxzoom": " 7 "})", "7" },
    { "MaxZoomFraction", range(0, 12), R"({"maxzoom": 10.5})", "12" },
    { "MaxZoomNegative", range(0, 12), R"({"maxzoom": -3})", "12" },
    { "MaxZoomHuge", range(0, 12), R"({"maxzoom": 1e300})", "12" },
    { "MaxZoomNotANumber", range(0, 12), R"({"maxzoom": [5]})", "12" },
    { "MaxZoomMissing", range(0, 12), R"({"minzoom": 0})", "12" },
    { "MetadataNotAnObject", range(0, 12), R"([{"maxzoom": 5}])", "12" },
    { "MetadataDoesNotParse", range(0, 12), R"({"maxzoom": 5)", "12" },
    { "MetadataEmpty", range(0, 12), "", "12" },
    // "07" is level 7, but "maxzoom" 7 names the folder "7" only.
    { "LeadingZeroNotMatchedByMaxZoom", { "07", "3" }, R"({"maxzoom": 7})", "07" },
    { "LevelsSortedByValue", { "10", "9", "2" }, R"({})", "10" },
    { "OutOfRangeNamesIgnored", { "-1", "31", "99999999999", "5", "abc" }, R"({"maxzoom": 31})", "5" },
    { "NoZoomFolder", { "abc", "tiles" }, R"({"maxzoom": 3})", nullptr },
    { "OnlyLevel31", { "31" }, R"({"maxzoom": 31})", nullptr },
    { "NoMetadata", range(0, 3), nullptr, nullptr },
};

// Holds no state; it only binds the parameter type, so that each row of kRootCases runs as a test
// of its own with a fresh temporary folder.
class MvtTilesetRoot : public ::testing::TestWithParam<RootCase>
{
};

TEST_P(MvtTilesetRoot, ChoosesTheZoomFolder)
{
    const RootCase& row = GetParam();
    QTemporaryDir folder;
    const QString root = folder.filePath("roads");
    for (const QString& name : row.folders)
        ASSERT_TRUE(QDir().mkpath(root + "/" + name));
    // Tests the pointer, not the length, so the row with "" does get its empty metadata.json.
    if (row.metadata)
        writeFile(root + "/metadata.json", row.metadata);

    EXPECT_EQ(GisLayerMVT::isMvtTilesetRoot(root), row.selected != nullptr);
    EXPECT_EQ(GisLayerMVT::isMvtPath(root), row.selected != nullptr);
    // A folder that is no tile set root is expected back unchanged, not as an error or an empty
    // path.
    const QString expected = row.selected ? root + "/" + row.selected : root;
    EXPECT_EQ(GisLayerMVT::resolveDatasetPath(root).toStdString(), expected.toStdString());
    // The same folder spelled with "/./" at its end must give the same clean result, without
    // leftover dots or slashes.
    EXPECT_EQ(GisLayerMVT::resolveDatasetPath(root + "/./").toStdString(), expected.toStdString());
    // Whatever folder is chosen must also pass as a zoom folder by itself, so both functions have
    // to agree on which names are levels, "07" included.
    if (row.selected)
        EXPECT_TRUE(GisLayerMVT::isMvtZoomDirectory(expected));
}

INSTANTIATE_TEST_SUITE_P(Layouts, MvtTilesetRoot, ::testing::ValuesIn(kRootCases),
    [](const ::testing::TestParamInfo<RootCase>& info) { return std::string(info.param.name); });

// The rows carry no expected level: each document is also given to referenceSelectedLevel, with 12
// as the highest folder present, and both answers must match. A new document can be added without
// working out its result by hand.
TEST(MvtPaths, MaxZoomReadAsQtsParserReadsIt)
{
    // 300 arrays nested in each other, with brackets balanced, placed before "maxzoom" so that a
    // reader has to get through the depth to reach the key.
    const QByteArray deep = QByteArray(300, '[') + QByteArray(300, ']');
    const QByteArray documents[] = {
        R"({"name":"t","json":"{\"maxzoom\":3,\"vector_layers\":[]}","maxzoom":5,"minzoom":0})",
        R"({"json":"{\"maxzoom\":3}"})",
        R"({"a":{"maxzoom":3},"b":[{"maxzoom":2}]})",
        R"({"maxzoom":3,"maxzoom":4})",
        R"({"max\u007aoom":4})",
        R"({"max\/zoom":4,"maxzoom":6})",
        "{\"name\":\"a\tb\",\"maxzoom\":4}",
        "{\"name\":\"K\xc3\xb6ln\",\"maxzoom\":4}",
        "{\"name\":\"\xff\",\"maxzoom\":4}",
        R"({"maxzoom":4,})",
        R"({"maxzoom":4} x)",
        R"({"maxzoom":4}})",
        R"({"maxzoom":4.0})",
        R"({"maxzoom":4.25})",
        R"({"maxzoom":-0})",
        R"({"maxzoom":04})",
        R"({"maxzoom":4e0})",
        R"({"maxzoom":0.4e1})",
        R"({"maxzoom":-})",
        R"({"maxzoom":1.})",
        R"({"maxzoom":"4"})",
        R"({"maxzoom":"4\n"})",
        R"({"maxzoom":"+4"})",
        R"({"maxzoom":true})",
        R"({"maxzoom":null,"x":false})",
        R"({"maxzoom":tru})",
        R"({"maxzoom":{}})",
        "{ \"maxzoom\" :\r\n 4 }\n",
        "\xef\xbb\xbf{\"maxzoom\":4}",
        "{\"x\":" + deep + ",\"maxzoom\":4}",
        R"({"x":[1,2,{"y":[true,null,"s"]}],"maxzoom":7})",
        R"({"x":[1,2,],"maxzoom":7})",
        R"({"x":"\q","maxzoom":7})",
        R"({"maxzoom":123456789012345678})",
        R"({"maxzoom":7)",
        R"({})",
    };
    QTemporaryDir folder;
    const QString root = folder.filePath("set");
    for (const QString& level : range(0, 12))
        ASSERT_TRUE(QDir().mkpath(root + "/" + level));
    for (const QByteArray& metadata : documents) {
        // Opening for writing truncates, so a short document leaves no tail of a longer one before
        // it. The folders stay the same through the loop and only this file changes, so the
        // metadata has to be read again on each call; an answer remembered by path would fail
        // here.
        writeFile(root + "/metadata.json", metadata);
        EXPECT_EQ(GisLayerMVT::resolveDatasetPath(root),
            root + "/" + Quillmere::Tests::referenceSelectedLevel(metadata, 12))
            << metadata.left(120).constData();
    }
}

// Zoom folders are the root's folders with a level for a name, links to
// folders included, hidden entries, files and broken links not.
TEST(MvtPaths, ZoomFoldersAmongOtherEntries)
{
    QTemporaryDir folder;
    const QString root = folder.filePath("set");
    // No folder is called 99, so the highest accepted level decides, and each wrongly accepted
    // entry above 5 would show in the result.
    writeFile(root + "/metadata.json", R"({"maxzoom": 99})");
    ASSERT_TRUE(QDir().mkpath(root + "/2"));
    ASSERT_TRUE(QDir().mkpath(folder.filePath("elsewhere")));
    // QFile::link takes the target first and the link's own path second. Level 5 is a link to a
    // real folder and counts; level 9 points at nothing and must not, or it would win over 5.
    ASSERT_TRUE(QFile::link(folder.filePath("elsewhere"), root + "/5"));
    ASSERT_TRUE(QFile::link(folder.filePath("missing"), root + "/9"));
    writeFile(root + "/8", "a file");
    ASSERT_TRUE(QDir().mkpath(root + "/.7"));
    EXPECT_EQ(GisLayerMVT::resolveDatasetPath(root), root + "/5");

    // Folders of one level: the last by name wins, 7 over 07.
    ASSERT_TRUE(QDir().mkpath(root + "/7"));
    ASSERT_TRUE(QDir().mkpath(root + "/07"));
    // Level 7 now beats the linked 5. Between the two spellings, "07" sorts before "7" because '0'
    // comes before '7', so "7" is last, although "07" was created after it.
    EXPECT_EQ(GisLayerMVT::resolveDatasetPath(root), root + "/7");
}

TEST(MvtPaths, MetadataThatIsNoReadableFile)
{
    QTemporaryDir folder;
    // A folder named metadata.json still makes a root; the highest level is used.
    const QString root = folder.filePath("a");
    ASSERT_TRUE(QDir().mkpath(root + "/metadata.json"));
    ASSERT_TRUE(QDir().mkpath(root + "/4"));
    ASSERT_TRUE(QDir().mkpath(root + "/6"));
    EXPECT_TRUE(GisLayerMVT::isMvtTilesetRoot(root));
    EXPECT_EQ(GisLayerMVT::resolveDatasetPath(root), root + "/6");

    // A metadata file beyond the size that is read counts as one without
    // "maxzoom", even when it would parse.
    const QString big = folder.filePath("big");
    ASSERT_TRUE(QDir().mkpath(big + "/1"));
    ASSERT_TRUE(QDir().mkpath(big + "/2"));
    QFile file(big + "/metadata.json");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"maxzoom": 1})");
    // Grows the file to one byte past the limit while its start still says level 1. Getting folder
    // 2 below therefore shows that the text was not used.
    ASSERT_TRUE(file.resize(GisLayerMVT::kMaxMetadataBytes + 1));
    // Needed because this QFile lives until the end of the test; unlike in writeFile, nothing else
    // closes it before the path is resolved.
    file.close();
    EXPECT_EQ(GisLayerMVT::resolveDatasetPath(big), big + "/2");
}

TEST(MvtPaths, ZoomFoldersAndTileFiles)
{
    QTemporaryDir folder;
    const QString base = folder.path();
    const QString root = base + "/roads";
    for (const char* name : { "07", "12", "31", "x" })
        ASSERT_TRUE(QDir().mkpath(root + "/" + name));
    writeFile(root + "/metadata.json", "{}");
    ASSERT_TRUE(QDir().mkpath(base + "/loose/5"));
    // The content is a single letter and no real tile, so the answers below can rest on the file
    // names alone.
    for (const char* name :
        { "tile.mvt", "TILE2.MVT", "tile.mvt.gz", "tile.pbf", "a.b.mvt.gz", "tile.MVT.GZ" })
        writeFile(base + "/" + name, "x");
    ASSERT_TRUE(QDir().mkpath(base + "/folder.mvt"));

    // A zoom folder needs both a level for its name and metadata.json beside it in the parent.
    // "loose/5" has the name but not the file; "31" and "x" have the file beside them but no valid
    // level.
    const std::pair<QString, bool> zoomRows[] = {
        { root + "/12", true },
        { root + "/07", true },
        { root + "/12/", true },
        { root + "/31", false },
        { root + "/x", false },
        { root + "/13", false }, // does not exist
        { base + "/loose/5", false }, // no metadata.json beside it
        { root, false },
    };
    for (const auto& [path, expected] : zoomRows)
        EXPECT_EQ(GisLayerMVT::isMvtZoomDirectory(path), expected) << path.toStdString();

    // Suffixes match in either case, but "a.b.mvt.gz" is refused while "tile.mvt.gz" is taken:
    // after its first dot it reads "b.mvt.gz". The entry must also exist and be a file, so
    // "missing.mvt" and the folder "folder.mvt" both fail.
    const std::pair<QString, bool> pathRows[] = {
        { base + "/tile.mvt", true },
        { base + "/TILE2.MVT", true },
        { base + "/tile.mvt.gz", true },
        { base + "/tile.MVT.GZ", true },
        { base + "/tile.pbf", false },
        { base + "/a.b.mvt.gz", false },
        { base + "/missing.mvt", false },
        { base + "/folder.mvt", false },
        { root + "/12", true },
        { base + "/loose/5", false },
        { root, true },
        { QString(), false },
    };
    for (const auto& [path, expected] : pathRows)
        EXPECT_EQ(GisLayerMVT::isMvtPath(path), expected) << path.toStdString();

    // Anything that is no root comes back absolute and clean.
    EXPECT_EQ(GisLayerMVT::resolveDatasetPath(root + "/12/../07/"), root + "/07");
    // The folder "missing" does not exist, so ".." has to be resolved on the text of the path,
    // which is then made absolute from the current folder.
    EXPECT_EQ(GisLayerMVT::resolveDatasetPath("missing/../x.mvt"), QDir::currentPath() + "/x.mvt");
}

TEST(GisLayerMVT, NamesAndTheReadOnlyPattern)
{
    QTemporaryDir folder;
    const QString base = folder.path();
    ASSERT_TRUE(QDir().mkpath(base + "/roads/12"));
    writeFile(base + "/roads/metadata.json", R"({"maxzoom": 12})");
    writeFile(base + "/t/5.mvt.gz", "x");
    writeFile(base + "/t/tile.MVT", "x");

    struct Row
    {
        QString path;
        const char* name;
        QString datasetPath;
    };
    // A zoom folder takes its name from the tile set above it, so "roads/12" is called "roads",
    // not "12". A file loses only its last suffix, which leaves "5.mvt" of "5.mvt.gz". The last
    // row has no file on disk: constructing a layer does not need one.
    const Row rows[] = {
        { base + "/roads", "roads", base + "/roads/12" },
        { base + "/roads/12", "roads", base + "/roads/12" },
        { base + "/t", "t", base + "/t" },
        { base + "/t/5.mvt.gz", "5.mvt", base + "/t/5.mvt.gz" },
        { base + "/t/tile.MVT", "tile", base + "/t/tile.MVT" },
        { base + "/nothing.mvt", "nothing", base + "/nothing.mvt" },
    };
    for (const Row& row : rows) {
        GisLayerMVT layer(row.path);
        EXPECT_EQ(layer.name().toStdString(), row.name) << row.path.toStdString();
        // path() gives the resolved dataset path, not the one passed in: for the root "roads" it
        // already ends in "/12" before any open.
        EXPECT_EQ(layer.path(), row.datasetPath);
    }
    Quillmere::Tests::expectReadOnlyFormatClass(
        GisLayerMVT(base + "/roads"), "mvt", "MVT write is not supported by this adapter.");
}

// A tile set written by GDAL's MVT driver: two layers of points and lines
// over zoom levels 0 to 3.
QString writeTileset(const QString& root)
{
    // Drivers have to be registered before the lookup below, or it finds none when the test runs
    // alone in its process.
    GDALAllRegister();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("MVT");
    // ASSERT macros need a function returning void, so failures are recorded here and an empty
    // path is returned; callers must check for that before using the result.
    if (driver == nullptr) {
        ADD_FAILURE() << "GDAL has no MVT driver";
        return {};
    }
    // The list has to end with a null pointer. MAXZOOM=3 is the reason the tests expect the folder
    // "3".
    const char* options[] = { "MINZOOM=0", "MAXZOOM=3", nullptr };
    // The smart pointer closes the dataset on return, which completes the output; callers read the
    // files only after that.
    GDALDatasetUniquePtr dataset(
        driver->Create(root.toUtf8().constData(), 0, 0, 0, GDT_Unknown, const_cast<char**>(options)));
    EXPECT_TRUE(dataset);
    if (!dataset)
        return {};
    OGRSpatialReference wgs84;
    wgs84.importFromEPSG(4326);
    // EPSG:4326 puts latitude first by definition. This order makes x the longitude, so POINT (7.1
    // 50.7) means 7.1 east and 50.7 north.
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    OGRLayer* places = dataset->CreateLayer("places", &wgs84, wkbPoint, nullptr);
    OGRLayer* roads = dataset->CreateLayer("roads", &wgs84, wkbLineString, nullptr);
    OGRFieldDefn name("name", OFTString);
    EXPECT_EQ(places->CreateField(&name), OGRERR_NONE);
    const std::pair<const char*, const char*> placeRows[]
        = { { "Bonn", "POINT (7.1 50.7)" }, { "Kiel", "POINT (10.1 54.3)" } };
    for (const auto& [label, wkt] : placeRows) {
        OGRFeature feature(places->GetLayerDefn());
        feature.SetField("name", label);
        OGRGeometry* geometry = nullptr;
        OGRGeometryFactory::createFromWkt(wkt, nullptr, &geometry);
        // The feature takes ownership of the geometry, so it must not be freed here.
        feature.SetGeometryDirectly(geometry);
        EXPECT_EQ(places->CreateFeature(&feature), OGRERR_NONE);
    }
    OGRFeature road(roads->GetLayerDefn());
    OGRGeometry* line = nullptr;
    OGRGeometryFactory::createFromWkt("LINESTRING (7.1 50.7, 10.1 54.3)", nullptr, &line);
    road.SetGeometryDirectly(line);
    EXPECT_EQ(roads->CreateFeature(&road), OGRERR_NONE);
    return root;
}

// The layer names GDAL itself finds when it opens the path.
QStringList ogrLayerNames(const QString& path)
{
    QStringList names;
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR));
    // A failed open gives an empty list, which then shows up as a mismatch in the caller's
    // comparison.
    if (!dataset)
        return names;
    for (OGRLayer* layer : dataset->GetLayers())
        names.append(QString::fromUtf8(layer->GetName()));
    return names;
}

TEST(GisLayerMVT, TilesetWrittenByGdalOpensAtItsMaxZoom)
{
    QTemporaryDir folder;
    const QString root = writeTileset(folder.filePath("set"));
    ASSERT_FALSE(root.isEmpty());
    ASSERT_TRUE(QFile::exists(root + "/metadata.json"));
    ASSERT_TRUE(GisLayerMVT::isMvtTilesetRoot(root));
    EXPECT_EQ(GisLayerMVT::resolveDatasetPath(root), root + "/3");

    GisLayerMVT layer(root);
    EXPECT_EQ(layer.name(), "set");
    layer.open();
    EXPECT_TRUE(layer.isOpen());
    EXPECT_EQ(layer.shapeType(), GisShapeType::None); // points and lines
    EXPECT_FALSE(layer.extent().isEmpty());

    const QStringList expected = ogrLayerNames(root + "/3");
    // Pins the names GDAL reports, so that the comparisons below cannot pass with two empty lists.
    EXPECT_EQ(expected, (QStringList { "places", "roads" }));
    EXPECT_EQ(GisLayerMVT::sourceLayerNames(root), expected);
    EXPECT_EQ(GisLayerMVT::sourceLayerNames(root + "/3"), expected);
    const auto layers = GisLayerMVT::sourceLayers(root);
    ASSERT_EQ(layers.size(), 2);
    EXPECT_EQ(layers[1].index, 1);

    // One tile alone, under the suffix mvt.
    QDirIterator tiles(root + "/3", { "*.pbf" }, QDir::Files, QDirIterator::Subdirectories);
    ASSERT_TRUE(tiles.hasNext());
    const QString tile = folder.filePath("one.mvt");
    // The tiles on disk end in .pbf, which isMvtPath refuses, so one is copied under the suffix
    // mvt. Any tile will do, as only opening and a non-empty layer list are checked.
    ASSERT_TRUE(QFile::copy(tiles.next(), tile));
    ASSERT_TRUE(GisLayerMVT::isMvtPath(tile));
    GisLayerMVT tileLayer(tile);
    tileLayer.open();
    EXPECT_TRUE(tileLayer.isOpen());
    EXPECT_FALSE(GisLayerMVT::sourceLayers(tile).isEmpty());
}

class GisLayerMVTLoadMetric : public Quillmere::Tests::LoggerTest
{
};

// A tile set's count comes from opening each of its tiles, so it is asked
// only for the load-metric row; the extent is the one the tile set states,
// which for points is the one a pass over all features finds.
TEST_F(GisLayerMVTLoadMetric, CountOnlyForTheRowAndTheStatedExtent)
{
    using Quillmere::Core::Common::Logger;
    const QString root = writeTileset(m_dir.filePath("set"));
    ASSERT_FALSE(root.isEmpty());

    GDALDatasetUniquePtr dataset(GDALDataset::Open((root + "/3").toUtf8().constData(), GDAL_OF_VECTOR));
    ASSERT_TRUE(dataset);
    OGREnvelope all;
    GIntBig count = 0;
    for (OGRLayer* layer : dataset->GetLayers()) {
        OGREnvelope stated;
        OGREnvelope scanned;
        // FALSE asks only for an extent that is available without a scan and fails otherwise; TRUE
        // on the next call allows the scan.
        ASSERT_EQ(layer->GetExtent(&stated, FALSE), OGRERR_NONE);
        ASSERT_EQ(layer->GetExtent(&scanned, TRUE), OGRERR_NONE);
        EXPECT_DOUBLE_EQ(stated.MinX, scanned.MinX) << layer->GetName();
        EXPECT_DOUBLE_EQ(stated.MinY, scanned.MinY) << layer->GetName();
        EXPECT_DOUBLE_EQ(stated.MaxX, scanned.MaxX) << layer->GetName();
        EXPECT_DOUBLE_EQ(stated.MaxY, scanned.MaxY) << layer->GetName();
        all.Merge(stated);
        // GDAL answers -1 when a count is not known; the floor of 0 keeps that from lowering the
        // sum.
        count += std::max<GIntBig>(0, layer->GetFeatureCount(FALSE));
    }
    // Two points and one line. At zoom 3 a tile is 45 degrees wide, and both places lie in the
    // same tile, so the line is not split and counts once.
    EXPECT_EQ(count, 3);

    GisLayerMVT silent(root);
    // Opened before the channel is switched on; the other way round, this layer would write a row
    // as well and the count of one below would fail.
    silent.open();
    EXPECT_TRUE(rows().isEmpty());

    Logger::setEnabled("mvt.load", true);
    GisLayerMVT logged(root);
    logged.open();
    const QList<Quillmere::Tests::LogRow> written = rows();
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(written[0].field("feature_count"), QString::number(count));
    // Both layers must agree with GDAL's merged extent, so switching the metric on may add a count
    // but must not change what the layer reports.
    for (const GisLayerMVT* layer : { &silent, &logged }) {
        EXPECT_DOUBLE_EQ(layer->extent().xMin(), all.MinX);
        EXPECT_DOUBLE_EQ(layer->extent().yMin(), all.MinY);
        EXPECT_DOUBLE_EQ(layer->extent().xMax(), all.MaxX);
        EXPECT_DOUBLE_EQ(layer->extent().yMax(), all.MaxY);
        EXPECT_EQ(layer->shapeType(), GisShapeType::None);
    }
    // Stops the test on different sizes, since the loop uses one index for both lists.
    ASSERT_EQ(silent.attributeDefinitions().size(), logged.attributeDefinitions().size());
    for (qsizetype i = 0; i < silent.attributeDefinitions().size(); ++i)
        EXPECT_EQ(silent.attributeDefinitions()[i].name, logged.attributeDefinitions()[i].name);
}

TEST(GisLayerMVT, FolderWithoutTilesFailsOnOpen)
{
    QTemporaryDir folder;
    const QString root = folder.filePath("empty");
    ASSERT_TRUE(QDir().mkpath(root + "/2"));
    writeFile(root + "/metadata.json", R"({"maxzoom": 2})");
    GisLayerMVT layer(root);
    EXPECT_EQ(layer.path(), root + "/2");
    // Only asks that open() throws, without fixing the wording. The layout alone makes the folder
    // a valid root, so the lack of tiles first shows here.
    EXPECT_NE(runtimeErrorText([&] { layer.open(); }), "(no exception)");
    EXPECT_FALSE(layer.isOpen());
    // Unlike open(), the listing does not throw for the same folder, nor for a path that does not
    // exist: both give an empty list.
    EXPECT_TRUE(GisLayerMVT::sourceLayers(root).isEmpty());
    EXPECT_TRUE(GisLayerMVT::sourceLayers(folder.filePath("missing")).isEmpty());
}

} // namespace
