// Reading the first layer of a vector dataset into shapes, against OGR's
// reading of the same files: shapes and their attributes, definitions,
// extent and count, progress, and counts a file states wrongly.

#include "formats/gdal/GdalVectorLayer.h"
#include "formats/gdal/VectorTestSupport.h"
#include "support/RuntimeErrorText.h"
#include "support/TestData.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace Quillmere::Formats::Common::Gdal;
using namespace Quillmere::Tests;

// Reads path twice, once with readVectorDataset and once straight through OGR, and compares
// definitions, extent, shapes and count. forceExtent goes to OGR's GetExtent: when false, a driver
// that would have to scan the layer may decline, and the contents must then have an empty extent.
// A failed ASSERT here ends this helper, not the calling test.
void expectContentsMatchOgr(const QString& path, bool forceExtent)
{
    const GdalVectorDatasetContents contents = readVectorDataset(path, {});
    GDALDatasetUniquePtr dataset = openWithOgr(path);
    ASSERT_TRUE(dataset);
    OGRLayer* layer = dataset->GetLayer(0);

    const OGRFeatureDefn* definition = layer->GetLayerDefn();
    ASSERT_EQ(contents.attributeDefinitions.size(), definition->GetFieldCount());
    for (int i = 0; i < definition->GetFieldCount(); ++i) {
        EXPECT_EQ(contents.attributeDefinitions[i].name,
            QString::fromUtf8(definition->GetFieldDefn(i)->GetNameRef()));
        EXPECT_EQ(contents.attributeDefinitions[i].length, definition->GetFieldDefn(i)->GetWidth());
    }

    OGREnvelope envelope;
    if (layer->GetExtent(&envelope, forceExtent) == OGRERR_NONE) {
        EXPECT_DOUBLE_EQ(contents.extent.xMin(), envelope.MinX);
        EXPECT_DOUBLE_EQ(contents.extent.yMin(), envelope.MinY);
        EXPECT_DOUBLE_EQ(contents.extent.xMax(), envelope.MaxX);
        EXPECT_DOUBLE_EQ(contents.extent.yMax(), envelope.MaxY);
    } else {
        EXPECT_TRUE(contents.extent.isEmpty());
    }

    // Every feature whose geometry converts gives a shape, in read order.
    qint64 features = 0;
    // Index of the next expected shape. It advances just for geometries that convert, so it falls
    // behind the feature count at each feature without a usable geometry.
    std::size_t shape = 0;
    for (auto& feature : *layer) {
        ++features;
        if (!shapeFromOgrGeometry(feature->GetGeometryRef()))
            continue;
        // Must hold before the two indexed reads below; an ASSERT, because going on would read
        // past the end of shapes.
        ASSERT_LT(shape, contents.shapes.size());
        EXPECT_EQ(contents.shapes[shape]->id(), 0);
        expectOgrAttributes(contents.shapes[shape]->attributes(), *feature);
        ++shape;
    }
    // The loop catches missing shapes; this catches surplus ones left over after the last feature.
    EXPECT_EQ(shape, contents.shapes.size());
    // With FALSE, OGR returns -1 when the driver has no cheap count. The number of features
    // iterated is then expected, and the same goes for a stated 0.
    const GIntBig stated = layer->GetFeatureCount(FALSE);
    EXPECT_EQ(contents.featureCount, stated >= 1 ? stated : features);
}

TEST(ReadVectorDataset, FilesMatchOgr)
{
    for (const char* file : { "vector/nc.shp", "vector/naturalearth_lowres.shp", "vector/world.gpkg",
             "vector/cycle_hire.geojson" }) {
        SCOPED_TRACE(file);
        QUILLMERE_REQUIRE_SAMPLE(file);
        expectContentsMatchOgr(testDataPath(file), false);
    }

    QTemporaryDir folder;
    const QString wkt = folder.filePath("wkt.csv");
    // The third row leaves WKT empty, so the file mixes a point, a line and a feature without
    // geometry.
    writeTextFile(wkt, "id,WKT\n1,\"POINT (1 2)\"\n2,\"LINESTRING (-3 0,5 9)\"\n3,\n");
    const QString xy = folder.filePath("xy.CSV");
    writeTextFile(xy, "name,lon,lat\na,10,-20\nb,11,21\n");
    // Only the first layer is read; a curve polygon is counted but gives no
    // shape; the unset field is a key with an invalid value.
    const QString layers = folder.filePath("layers.gpkg");
    // Of the four features in the first layer, the point and the polygon convert. The second
    // layer's point at 100, 100 lies far outside them, so reading it by mistake would show in the
    // extent.
    writeVectorLayers("GPKG", layers,
        { { "first", wkbUnknown, { { "id", OFTInteger }, { "label", OFTString } },
              { { "POINT (1 1)", { "1", nullptr } }, { nullptr, { "2", "none" } },
                  { "CURVEPOLYGON (CIRCULARSTRING (0 0,1 1,2 0,1 -1,0 0))", { "3", "curve" } },
                  { "POLYGON ((0 0,4 0,4 4,0 0))", { "4", "poly" } } } },
            { "second", wkbPoint, { { "other", OFTString } }, { { "POINT (100 100)", { "x" } } } } });
    for (const QString& path : { wkt, xy, layers }) {
        SCOPED_TRACE(path.toStdString());
        // Both CSV files, whichever case their suffix has, get a forced extent, so the contents
        // are compared with a full scan by OGR.
        expectContentsMatchOgr(path, path.endsWith("csv", Qt::CaseInsensitive));
    }
    const GdalVectorDatasetContents contents = readVectorDataset(layers, {});
    ASSERT_EQ(contents.shapes.size(), 2u);
    EXPECT_EQ(contents.featureCount, 4);
    // Checked apart from the value, because value() on an absent key gives an invalid QVariant
    // too.
    EXPECT_TRUE(contents.shapes[0]->attributes().contains("label"));
    EXPECT_FALSE(contents.shapes[0]->attributes().value("label").isValid());
    // The polygon's right edge; the second layer would have made it 100.
    EXPECT_EQ(contents.extent.xMax(), 4.0);
}

// A GeoPackage layer of points with an "id", count features in all.
QString writePoints(const QTemporaryDir& folder, const char* name, int count)
{
    // Feature i has id i and lies at (i, i). The checks are EXPECTs because ASSERT needs a
    // function returning void. The dataset closes when the function returns, so the caller gets
    // the path of a finished file.
    const QString path = folder.filePath(name);
    GDALDatasetUniquePtr dataset = createVectorDataset("GPKG", path);
    OGRLayer* layer = dataset->CreateLayer("points", nullptr, wkbPoint, nullptr);
    OGRFieldDefn id("id", OFTInteger);
    EXPECT_EQ(layer->CreateField(&id), OGRERR_NONE);
    // One transaction around all inserts, so that thousands of points do not each cost a commit of
    // their own.
    EXPECT_EQ(layer->StartTransaction(), OGRERR_NONE);
    for (int i = 0; i < count; ++i) {
        OGRFeature feature(layer->GetLayerDefn());
        feature.SetField(0, i);
        OGRPoint point(i, i);
        feature.SetGeometry(&point);
        EXPECT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
    EXPECT_EQ(layer->CommitTransaction(), OGRERR_NONE);
    return path;
}

// Collects the progress values of one read in the order reported and drops the contents; an
// exception from the read passes through to the test.
std::vector<int> progressOf(const QString& path)
{
    std::vector<int> reported;
    readVectorDataset(path, [&reported](int value) { reported.push_back(value); });
    return reported;
}

TEST(ReadVectorDataset, ProgressFollowsTheCountGdalKnows)
{
    QTemporaryDir folder;
    const QString counted = writePoints(folder, "counted.gpkg", 2500);
    // The middle values fit steps of 1000 features scaled to 95: 95 * 1000 / 2500 is 38 and 95 *
    // 2000 / 2500 is 76. Then come 95 and the final 100.
    EXPECT_EQ(progressOf(counted), (std::vector<int> { 0, 38, 76, 95, 100 }));

    // GML cannot count without reading: only the ends are reported, and the
    // count is that of the features read, those without geometry included.
    const QString gml = folder.filePath("points.gml");
    writeVectorLayers("GML", gml,
        { { "points", wkbPoint, { { "id", OFTInteger } },
            { { "POINT (1 2)", { "1" } }, { nullptr, { "2" } }, { "POINT (3 4)", { "3" } } } } });
    EXPECT_EQ(progressOf(gml), (std::vector<int> { 0, 100 }));
    const GdalVectorDatasetContents contents = readVectorDataset(gml, {});
    EXPECT_EQ(contents.featureCount, 3);
    EXPECT_EQ(contents.shapes.size(), 2u);
}

TEST(ReadVectorDataset, CountsAFileStatesForItselfReserveNoMoreThanACap)
{
    QTemporaryDir folder;
    // Two billion stated, three held: room for two billion shape pointers
    // would be 16 GB.
    const QString inflated = writePoints(folder, "inflated.gpkg", 3);
    stateGeoPackageFeatureCount(inflated, 2000000000);
    const GdalVectorDatasetContents contents = readVectorDataset(inflated, {});
    EXPECT_EQ(contents.shapes.size(), 3u);
    // Checks capacity, not size, since an oversized reservation would leave the three shapes
    // looking right. 65536 pointers of 8 bytes take 512 KB.
    EXPECT_LE(contents.shapes.capacity(), 65536u);
    // The stated count is reported as it stands, although three shapes were read.
    EXPECT_EQ(contents.featureCount, 2000000000);

    // One stated, 2500 held: progress stays at 95 until the end.
    const QString understated = writePoints(folder, "understated.gpkg", 2500);
    stateGeoPackageFeatureCount(understated, 1);
    // Scaled by a count of 1, the value after 1000 features would be 95000; it is held at 95
    // instead.
    EXPECT_EQ(progressOf(understated), (std::vector<int> { 0, 95, 95, 95, 100 }));
}

TEST(ReadVectorDataset, FailuresThrowTheirTexts)
{
    QTemporaryDir folder;
    const QString missing = folder.filePath("missing.gpkg");
    const QString noLayers = folder.filePath("none.vrt");
    // A VRT without layers is there to be opened, so this failure comes from the missing layer and
    // not from opening.
    writeTextFile(noLayers, "<OGRVRTDataSource></OGRVRTDataSource>\n");
    EXPECT_EQ(runtimeErrorText([&] { readVectorDataset(missing, {}); }),
        "Cannot open vector dataset with GDAL: " + missing.toStdString());
    std::vector<int> progress;
    EXPECT_EQ(runtimeErrorText([&] { readVectorDataset(noLayers, [&](int v) { progress.push_back(v); }); }),
        "Vector dataset has no readable GDAL layer: " + noLayers.toStdString());
    // The start was reported before the failure, and nothing after it.
    EXPECT_EQ(progress, std::vector<int> { 0 });
    // Both failed reads must have let go of their files by now, while the folder still exists.
    EXPECT_EQ(openFilesUnder(folder.path()), 0);
}

} // namespace
