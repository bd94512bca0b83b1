// Layers whose driver has no random read answer a fetch by FID by reading the
// layer from its start. Such layers are read on in sequence instead: a
// reader asked for FIDs in any order gives what OGR has there without one
// fetch by FID, and a window of features spread over the file is read in one
// pass, so that what GDAL reads grows with the file, not with the file times
// the window.

#include "support/CountingFileSystem.h"
#include "support/OgrSquare.h"
#include "viewer/feature_sources/FeatureSourceTestSupport.h"
#include "viewer/feature_sources/GdalFeatureReader.h"

#include <QSet>
#include <QTemporaryDir>
#include <cpl_error.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace Quillmere::Tests;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Viewer::FeatureSources::GdalFeatureReader;
using Quillmere::Viewer::FeatureSources::GdalReadCounts;
using Quillmere::Viewer::FeatureSources::GisFeatureRecord;

// Squares on a grid `columns` wide, row after row (the squares of one column
// lie `columns` features apart in the file); fields id and cls.
void writeGrid(const char* driverName, const QString& path, int columns, int rows,
    const std::vector<const char*>& layerOptions = {})
{
    GDALDatasetUniquePtr dataset = createVectorDataset(driverName, path);
    ASSERT_TRUE(dataset);
    OGRSpatialReference wgs84;
    wgs84.importFromEPSG(4326);
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::vector<const char*> options = layerOptions;
    options.push_back(nullptr);
    OGRLayer* layer = dataset->CreateLayer("grid", &wgs84, wkbPolygon, const_cast<char**>(options.data()));
    ASSERT_NE(layer, nullptr);
    OGRFieldDefn id("id", OFTInteger);
    OGRFieldDefn cls("cls", OFTInteger);
    ASSERT_EQ(layer->CreateField(&id), OGRERR_NONE);
    ASSERT_EQ(layer->CreateField(&cls), OGRERR_NONE);
    for (int index = 0; index < columns * rows; ++index) {
        const double x = (index % columns) * 0.01;
        const double y = (index / columns) * 0.01;
        const OGRPolygon square = ogrSquare(x, y, 0.006);
        OGRFeature feature(layer->GetLayerDefn());
        feature.SetField(0, index);
        feature.SetField(1, index % 10);
        feature.SetGeometry(&square);
        ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
}

} // namespace

// A FlatGeobuf file without its index has no random read: features asked in
// any order come on in sequence from the last one read, or from the start,
// and are those OGR has; none is fetched by its FID, and FIDs asked in
// ascending order read the layer once.
TEST(GdalSequentialRead, FeaturesOfALayerWithoutRandomReadComeInSequence)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("grid.fgb");
    constexpr int count = 400;
    writeGrid("FlatGeobuf", path, 20, count / 20, { "SPATIAL_INDEX=NO" });
    GDALDatasetUniquePtr oracle = openWithOgr(path);
    ASSERT_TRUE(oracle);
    ASSERT_FALSE(oracle->GetLayer(0)->TestCapability(OLCRandomRead));

    std::vector<GIntBig> ascending;
    for (GIntBig fid = 0; fid < count; fid += 3)
        ascending.push_back(fid);
    std::vector<GIntBig> shuffled = ascending;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
    const struct
    {
        const char* name;
        std::vector<GIntBig> fids;
        qint64 passes;
    } orders[] = {
        { "ascending", ascending, 1 },
        { "one twice, then one past the end", { 5, 5, 6, count + 3 }, 2 },
        { "shuffled", shuffled, -1 },
    };
    for (const auto& order : orders) {
        SCOPED_TRACE(order.name);
        GdalReadCounts counts;
        GdalFeatureReader reader(openWithOgr(path));
        reader.countInto(&counts);
        OGRLayer* layer = reader.dataset()->GetLayer(0);
        for (const GIntBig fid : order.fids) {
            OGRFeatureUniquePtr got = reader.featureInSequence(*layer, fid, {});
            if (fid >= count) {
                EXPECT_FALSE(got) << "fid " << fid;
                continue;
            }
            ASSERT_TRUE(got) << "fid " << fid;
            EXPECT_EQ(got->GetFID(), fid);
            EXPECT_EQ(got->GetFieldAsInteger(0), int(fid));
        }
        reader.countInto(nullptr);
        const GdalReadCounts::Snapshot counted = counts.snapshot();
        EXPECT_EQ(counted.fetchesByFid, 0);
        if (order.passes >= 0)
            EXPECT_EQ(counted.sequentialPasses, order.passes);
    }
}

namespace {

// What a window of one column of squares (k features far apart in the
// file) costs GDAL: the window is planned and read as a drawing reads it,
// with the geometry and a field of each record.
struct WindowCost
{
    qint64 bytes = 0;
    GdalReadCounts::Snapshot counts;
    QSet<int> ids;
    QSet<int> expected;
};

WindowCost readColumn(const char* driver, const char* suffix, int rows)
{
    constexpr int columns = 40;
    WindowCost cost;
    QTemporaryDir folder;
    const QString local = folder.filePath(QStringLiteral("grid.%1").arg(QLatin1String(suffix)));
    writeGrid(driver, local, columns, rows);
    CountingFileSystem::install();
    const QString path = QLatin1String(CountingFileSystem::kPrefix) + local.mid(1);
    auto source = makeSource(path, true);
    EXPECT_TRUE(source->open());
    const GisExtent window(0.0201, -1.0, 0.0205, rows * 0.01 + 1.0);
    for (int row = 0; row < rows; ++row)
        cost.expected.insert(row * columns + 2);

    const qint64 bytesBefore = CountingFileSystem::bytesRead();
    const GdalReadCounts::Snapshot before = source->readCounts();
    QList<GdalShapefileFeatureSource::WindowReadPart> parts;
    EXPECT_TRUE(source->planWindowRead(window, 16384, parts, {}, true));
    for (const auto& part : std::as_const(parts)) {
        EXPECT_TRUE(source->readWindowPart(
            part, window, { QStringLiteral("id") },
            [](const GisFeatureRecord&) {
                return int(GdalShapefileFeatureSource::ReadGeometry | GdalShapefileFeatureSource::ReadFields);
            },
            [&](const GdalShapefileFeatureSource::WindowReadRecord& item) {
                EXPECT_NE(item.decoded, nullptr);
                if (item.values != nullptr)
                    cost.ids.insert(item.values[0].toInt());
                return true;
            }));
    }
    cost.bytes = CountingFileSystem::bytesRead() - bytesBefore;
    const GdalReadCounts::Snapshot after = source->readCounts();
    cost.counts = { after.fetchesByFid - before.fetchesByFid,
        after.sequentialPasses - before.sequentialPasses, after.featuresRead - before.featuresRead };
    return cost;
}

} // namespace

// The growth of what GDAL reads for a window at n and 10n features: a
// column of squares is one feature in forty of the file, so that a read by
// FID of each (each fetch reading the file from its start) would grow with
// the square of the file, and one pass grows with it.
TEST(GdalSequentialRead, AWindowOfSpreadFeaturesReadsTheFileOnce)
{
    const struct
    {
        const char* driver;
        const char* suffix;
    } drivers[] = { { "GML", "gml" }, { "GeoJSONSeq", "geojsonl" } };
    for (const auto& driver : drivers) {
        SCOPED_TRACE(driver.driver);
        const WindowCost small = readColumn(driver.driver, driver.suffix, 25);
        const WindowCost large = readColumn(driver.driver, driver.suffix, 250);
        EXPECT_EQ(small.ids, small.expected);
        EXPECT_EQ(large.ids, large.expected);
        for (const WindowCost* cost : { &small, &large }) {
            EXPECT_EQ(cost->counts.fetchesByFid, 0);
            EXPECT_EQ(cost->counts.sequentialPasses, 1);
        }
        ASSERT_GT(small.bytes, 0);
        EXPECT_LE(large.bytes, 12 * small.bytes) << small.bytes << " bytes, then " << large.bytes;
        EXPECT_LE(large.counts.featuresRead, 12 * small.counts.featuresRead);
    }
}
