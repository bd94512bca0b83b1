// Fetching features by FID through a reader that reads on in sequence when it
// can: for every order of requests the feature is the one GetFeature gives,
// also where FIDs have gaps, run backwards, or someone else moved the read
// position.

#include "viewer/feature_sources/GdalFeatureReader.h"

#include "viewer/feature_sources/FeatureSourceTestSupport.h"

#include <QTemporaryDir>
#include <cpl_error.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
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

// A GeoPackage keeps any 64-bit key: FIDs at both ends of the range, negative
// ones and ones far apart are read as GetFeature reads them, in any order of
// requests (the distances between such FIDs overflow 64 bits).
TEST(GdalFeatureReader, GeoPackageFidsOverTheWholeRange)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("parcels.gpkg");
    constexpr GIntBig lowest = std::numeric_limits<GIntBig>::min();
    constexpr GIntBig highest = std::numeric_limits<GIntBig>::max();
    const std::vector<GIntBig> fids { lowest, lowest + 1, -5001, -20, -5, -3, -2, 0, 3, 4, 5, 20, 2147483647,
        5000000000, highest - 1, highest };
    writePolygons("GPKG", path, int(fids.size()), 5);
    {
        GDALDatasetUniquePtr dataset(
            GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_UPDATE));
        ASSERT_TRUE(dataset);
        // Through positive FIDs no row has, so that no two meet.
        for (std::size_t i = 0; i < fids.size(); ++i) {
            OGRLayer* result = dataset->ExecuteSQL(("UPDATE polygons SET fid = " + std::to_string(1000 + i)
                                                       + " WHERE fid = " + std::to_string(i + 1))
                                                       .c_str(),
                nullptr, nullptr);
            ASSERT_EQ(result, nullptr);
        }
        for (std::size_t i = 0; i < fids.size(); ++i) {
            OGRLayer* result = dataset->ExecuteSQL(("UPDATE polygons SET fid = " + std::to_string(fids[i])
                                                       + " WHERE fid = " + std::to_string(1000 + i))
                                                       .c_str(),
                nullptr, nullptr);
            ASSERT_EQ(result, nullptr);
        }
    }
    std::vector<GIntBig> ascending;
    for (const GIntBig fid : fids) {
        if (fid > lowest)
            ascending.push_back(fid - 1);
        ascending.push_back(fid);
        if (fid < highest)
            ascending.push_back(fid + 1);
    }
    std::sort(ascending.begin(), ascending.end());
    ascending.erase(std::unique(ascending.begin(), ascending.end()), ascending.end());
    std::vector<GIntBig> shuffled = ascending;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
    const std::pair<const char*, std::vector<GIntBig>> orders[] = { { "ascending", ascending },
        { "descending", std::vector<GIntBig>(ascending.rbegin(), ascending.rend()) },
        { "shuffled", shuffled } };

    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    GDALDatasetUniquePtr oracle = openWithOgr(path);
    ASSERT_TRUE(oracle);
    OGRLayer* oracleLayer = oracle->GetLayer(0);
    int found = 0;
    for (const auto& [name, order] : orders) {
        SCOPED_TRACE(name);
        GdalFeatureReader reader(openWithOgr(path));
        OGRLayer* layer = reader.dataset()->GetLayer(0);
        for (const GIntBig fid : order) {
            // OGR's "no FID" names no feature.
            OGRFeatureUniquePtr expected(fid != OGRNullFID ? oracleLayer->GetFeature(fid) : nullptr);
            OGRFeatureUniquePtr got = reader.featureByFid(*layer, fid);
            ASSERT_EQ(got != nullptr, expected != nullptr) << "fid " << fid;
            if (got) {
                ++found;
                EXPECT_EQ(got->GetFID(), fid);
                EXPECT_EQ(got->GetFieldAsInteger(0), expected->GetFieldAsInteger(0)) << "fid " << fid;
            }
        }
    }
    EXPECT_EQ(found, 3 * int(fids.size()));
}

// Features found by their place in the layer (for a driver that cannot
// fetch them by FID): places asked in ascending order read the layer once,
// a place behind the last starts again, a place past the end is none, and a
// long way to a place stops when the reader is no longer wanted.
TEST(GdalFeatureReader, FeaturesAtTheirPlaceReadTheLayerOnce)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("parcels.shp");
    constexpr int count = 300;
    writePolygons("ESRI Shapefile", path, count, 5);
    GdalFeatureReader reader(openWithOgr(path));
    OGRLayer* layer = reader.dataset()->GetLayer(0);
    int asked = 0;
    const std::function<bool()> never = [&] {
        ++asked;
        return false;
    };
    // A shapefile numbers its features by their place from 0.
    for (const int place : { 0, 1, 2, 10, 11, 200, 299, 5, 6, 150 }) {
        SCOPED_TRACE(place);
        OGRFeatureUniquePtr feature = reader.featureAtPosition(*layer, place, place, never);
        ASSERT_TRUE(feature);
        EXPECT_EQ(feature->GetFID(), place);
        EXPECT_EQ(feature->GetFieldAsInteger(0), place);
    }
    EXPECT_FALSE(reader.featureAtPosition(*layer, count, OGRNullFID, never));
    EXPECT_GT(asked, 0) << "the long ways asked";
    // A read by FID in between leaves the places right.
    EXPECT_TRUE(reader.featureByFid(*layer, 7));
    EXPECT_EQ(reader.featureAtPosition(*layer, 8, 8, never)->GetFID(), 8);
    int stops = 0;
    EXPECT_FALSE(reader.featureAtPosition(*layer, 250, 250, [&] { return ++stops > 0; }));
    EXPECT_EQ(stops, 1) << "stopped at the first question";
    EXPECT_EQ(reader.featureAtPosition(*layer, 251, 251, never)->GetFID(), 251);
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

namespace {

// Whether another connection can write to the GeoPackage now (SQLite's
// shared lock of a reader's open statement refuses it at once).
bool anotherConnectionWrites(const QString& path, GIntBig fid)
{
    GDALDatasetUniquePtr writer(
        GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_UPDATE));
    if (!writer)
        return false;
    OGRLayer* layer = writer->GetLayer(0);
    OGRFeatureUniquePtr feature(layer->GetFeature(fid));
    if (!feature)
        return false;
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    return layer->SetFeature(feature.get()) == OGRERR_NONE;
}

} // namespace

// A read in sequence holds its statement open (the next FID is read on from
// it); forgetting the read position and the end of a read let go of it, so
// other programs can write to the file.
TEST(GdalFeatureReader, EndOfAReadLetsGoOfTheGeoPackage)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("parcels.gpkg");
    writePolygons("GPKG", path, 60, 5);
    const std::vector<std::pair<const char*, std::function<void(GdalFeatureReader&)>>> ends {
        { "forgetReadPosition", [](GdalFeatureReader& reader) { reader.forgetReadPosition(); } },
        { "endRead", [](GdalFeatureReader& reader) { reader.endRead(); } },
    };
    for (const auto& [name, end] : ends) {
        SCOPED_TRACE(name);
        GdalFeatureReader reader(
            GDALDatasetUniquePtr(GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR)));
        ASSERT_NE(reader.dataset(), nullptr);
        OGRLayer* layer = reader.dataset()->GetLayer(0);
        for (const GIntBig fid : { 1, 2, 3, 20, 21 })
            ASSERT_TRUE(reader.featureByFid(*layer, fid));
        EXPECT_FALSE(anotherConnectionWrites(path, 5)) << "a read in sequence holds the file";
        end(reader);
        EXPECT_TRUE(anotherConnectionWrites(path, 5));
        // Reads go on as before.
        OGRFeatureUniquePtr feature = reader.featureByFid(*layer, 22);
        ASSERT_TRUE(feature);
        EXPECT_EQ(feature->GetFID(), 22);
    }
}
