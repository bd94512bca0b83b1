// Fetching features by FID through a reader that reads on in sequence when it
// can: for every order of requests the feature is the one GetFeature gives,
// also where FIDs have gaps, run backwards, or someone else moved the read
// position.

#include "viewer/feature_sources/GdalFeatureReader.h"

#include "viewer/feature_sources/FeatureSourceTestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace Quillmere::Tests;
using Quillmere::Viewer::FeatureSources::GdalFeatureReader;

// Requests of FIDs in several orders over a range somewhat wider than the
// FIDs there are.
std::vector<std::pair<std::string, std::vector<GIntBig>>> requestOrders(GIntBig last)
{
    std::vector<std::pair<std::string, std::vector<GIntBig>>> orders;
    std::vector<GIntBig> ascending;
    for (GIntBig fid = -1; fid <= last + 2; ++fid)
        ascending.push_back(fid);
    orders.emplace_back("ascending", ascending);
    // Starts in the middle, jumps back, and ascends in the middle again.
    std::vector<GIntBig> fromTheMiddle(ascending.begin() + ascending.size() / 2, ascending.end());
    fromTheMiddle.insert(fromTheMiddle.end(), ascending.begin() + ascending.size() / 3, ascending.end());
    orders.emplace_back("ascending from the middle", fromTheMiddle);
    orders.emplace_back("descending", std::vector<GIntBig>(ascending.rbegin(), ascending.rend()));
    std::vector<GIntBig> strided;
    for (GIntBig fid = 0; fid <= last; fid += 7)
        strided.push_back(fid);
    for (GIntBig fid = 3; fid <= last; fid += 40)
        strided.push_back(fid);
    orders.emplace_back("strided", strided);
    std::vector<GIntBig> repeated;
    for (GIntBig fid = 0; fid <= last; ++fid) {
        repeated.push_back(fid);
        repeated.push_back(fid);
        repeated.push_back(std::max<GIntBig>(fid - 2, 0));
    }
    orders.emplace_back("repeated and stepping back", repeated);
    std::vector<GIntBig> shuffled = ascending;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
    orders.emplace_back("shuffled", shuffled);
    return orders;
}

void expectSameAsGetFeature(const QString& path, GIntBig lastFid)
{
    // Fetching a FID the file lacks is a GDAL error: an answer here.
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    GDALDatasetUniquePtr oracle = openWithOgr(path);
    ASSERT_TRUE(oracle);
    for (const auto& [name, order] : requestOrders(lastFid)) {
        SCOPED_TRACE(name);
        GdalFeatureReader reader(openWithOgr(path));
        OGRLayer* layer = reader.dataset()->GetLayer(0);
        OGRLayer* oracleLayer = oracle->GetLayer(0);
        int index = 0;
        for (const GIntBig fid : order) {
            if (name == "shuffled" && ++index % 50 == 0) {
                // Someone else reads the layer without telling the reader.
                layer->ResetReading();
                for (int skip = 0; skip < index % 7; ++skip)
                    OGRFeatureUniquePtr(layer->GetNextFeature());
            }
            OGRFeatureUniquePtr expected(fid >= 0 ? oracleLayer->GetFeature(fid) : nullptr);
            OGRFeatureUniquePtr got = reader.featureByFid(*layer, fid);
            ASSERT_EQ(got != nullptr, expected != nullptr) << "fid " << fid;
            if (got) {
                EXPECT_EQ(got->GetFID(), fid);
                // Features of two datasets: compared by their contents.
                EXPECT_TRUE(got->GetGeometryRef()->Equals(expected->GetGeometryRef())) << "fid " << fid;
                EXPECT_EQ(std::string(got->GetFieldAsString(0)), std::string(expected->GetFieldAsString(0)));
            }
        }
    }
}

TEST(GdalFeatureReader, ShapefileFeaturesAreThoseOfGetFeature)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("parcels.shp");
    writePolygons("ESRI Shapefile", path, 120, 5);
    expectSameAsGetFeature(path, 119);
}

// Deleted rows leave gaps in the FIDs of a GeoPackage.
TEST(GdalFeatureReader, GeoPackageWithGapsInItsFids)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("parcels.gpkg");
    writePolygons("GPKG", path, 150, 5);
    {
        GDALDatasetUniquePtr dataset(
            GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_UPDATE));
        ASSERT_TRUE(dataset);
        OGRLayer* layer = dataset->GetLayer(0);
        for (const GIntBig fid : { 2, 3, 4, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45,
                 46, 47, 48, 49, 50, 99, 150 })
            ASSERT_EQ(layer->DeleteFeature(fid), OGRERR_NONE);
    }
    expectSameAsGetFeature(path, 151);
}

// GeoJSON takes its FIDs from the features' ids, in file order: not
// ascending.
TEST(GdalFeatureReader, GeoJsonWithFidsOutOfOrder)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("points.geojson");
    QByteArray text = R"({"type":"FeatureCollection","features":[)";
    const int ids[] = { 5, 1, 2, 40, 3, 4, 17, 6, 0, 8, 9, 30, 10 };
    for (std::size_t i = 0; i < std::size(ids); ++i) {
        text += (i ? "," : "") + QByteArray(R"({"type":"Feature","id":)") + QByteArray::number(ids[i])
            + R"(,"properties":{},"geometry":{"type":"Point","coordinates":[)" + QByteArray::number(ids[i])
            + ",1]}}";
    }
    text += "]}";
    writeTextFile(path, text);
    expectSameAsGetFeature(path, 40);
}

// Reads of geometry alone leave the attribute fields out, in the sequence
// and by FID alike, and asking for the fields again brings them back.
TEST(GdalFeatureReader, FieldsAreLeftOutForGeometryAlone)
{
    QTemporaryDir folder;
    for (const char* driver : { "ESRI Shapefile", "GPKG" }) {
        SCOPED_TRACE(driver);
        const QString path = folder.filePath(std::string(driver) == "GPKG" ? "fields.gpkg" : "fields.shp");
        writePolygons(driver, path, 40, 5);
        GdalFeatureReader reader(openWithOgr(path));
        OGRLayer* layer = reader.dataset()->GetLayer(0);
        const GIntBig first = std::string(driver) == "GPKG" ? 1 : 0;
        reader.readFields(*layer, false);
        for (const GIntBig fid : { first, first + 1, first + 30 }) {
            OGRFeatureUniquePtr feature = reader.featureByFid(*layer, fid);
            ASSERT_TRUE(feature);
            EXPECT_FALSE(feature->IsFieldSet(0));
            EXPECT_NE(feature->GetGeometryRef(), nullptr);
        }
        reader.readFields(*layer, true);
        OGRFeatureUniquePtr feature = reader.featureByFid(*layer, first + 31);
        ASSERT_TRUE(feature);
        EXPECT_EQ(feature->GetFieldAsInteger(0), 31);
    }
}

} // namespace
