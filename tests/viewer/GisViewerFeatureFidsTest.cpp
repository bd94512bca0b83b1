// Features whatever their FIDs, through the map widget: North Carolina's 100
// counties in a GeoPackage, with FIDs 1..100, with one moved to 2,000,000,000,
// with the last ten past 2^31, with every FID negative, with FIDs that are
// large ids, and with FIDs -5, 3 and the largest 64-bit one among the rest,
// draw the same picture, and every county is hit at a point of its own and
// selected, with its own name.

#include "GisViewerTestAccess.h"
#include "GisViewerTestSupport.h"
#include "support/GeoPackageFids.h"
#include "support/OgrTestFiles.h"
#include "support/TestData.h"
#include "viewer/GisViewer.h"
#include "viewer/feature_sources/GisFeatureSource.h"

#include <QImage>
#include <QSet>
#include <QTemporaryDir>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_api.h>
#include <ogrsf_frmts.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Tests::Viewer::processEventsUntil;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;

// Both the number of counties and, as the FIDs start at 1, the FID of the last one. The SQL of the
// cases below spells out 90, 91, 100 and 102 to match it.
constexpr int CountyCount = 100;

// The counties of the sample shapefile in a GeoPackage table "counties"
// (FIDs 1..100 in the shapefile's order) with their NAME.
bool writeCounties(const QString& path)
{
    GDALAllRegister();
    // Declared before the source dataset, so the dataset is closed first on return and the copied
    // shapefile is deleted after that.
    QTemporaryDir samples;
    const QString shapefile = Quillmere::Tests::copySample(samples, "vector/nc.shp");
    GDALDatasetUniquePtr source(GDALDataset::FromHandle(
        GDALOpenEx(shapefile.toUtf8().constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr)));
    if (!source)
        return false;
    OGRLayer* from = source->GetLayer(0);
    // Owned by this function: its destruction on return closes the GeoPackage, so the caller can
    // change the file by SQL and open it in a viewer.
    GDALDatasetUniquePtr target = Quillmere::Tests::createVectorDataset("GPKG", path);
    if (!target)
        return false;
    OGRLayer* to = target->CreateLayer("counties", from->GetSpatialRef(), wkbMultiPolygon, nullptr);
    OGRFieldDefn name("NAME", OFTString);
    // One transaction holds all the inserts; without it SQLite would commit each row by itself,
    // which is much slower.
    if (to == nullptr || to->CreateField(&name) != OGRERR_NONE || to->StartTransaction() != OGRERR_NONE)
        return false;
    for (auto& feature : *from) {
        // No FID is set, so the table numbers the rows itself in the order they are inserted.
        OGRFeature county(to->GetLayerDefn());
        county.SetField(0, feature->GetFieldAsString("NAME"));
        // The shapefile yields single polygons and multipolygons alike, while the table is
        // declared as multipolygon. Ownership passes along the line: the source feature gives up
        // its geometry, the conversion consumes it, and the new feature owns the result.
        county.SetGeometryDirectly(OGRGeometryFactory::forceToMultiPolygon(feature->StealGeometry()));
        if (to->CreateFeature(&county) != OGRERR_NONE)
            return false;
    }
    return to->CommitTransaction() == OGRERR_NONE;
}

// A point on the surface of each county, by name.
std::vector<std::pair<QString, GisShapePoint>> countyPoints(const QString& path)
{
    // A file that does not open gives an empty list and a county without a point is skipped; the
    // caller's check of the size catches both.
    std::vector<std::pair<QString, GisShapePoint>> points;
    GDALDatasetUniquePtr dataset(GDALDataset::FromHandle(
        GDALOpenEx(path.toUtf8().constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr)));
    if (!dataset)
        return points;
    for (auto& feature : *dataset->GetLayer(0)) {
        // A centroid may fall outside a concave or multipart county; this point lies on it. The
        // handle belongs to the caller, hence the destroy call below.
        OGRGeometryH inside = OGR_G_PointOnSurface(OGRGeometry::ToHandle(feature->GetGeometryRef()));
        if (inside == nullptr)
            continue;
        points.emplace_back(QString::fromUtf8(feature->GetFieldAsString("NAME")),
            GisShapePoint(OGR_G_GetX(inside, 0), OGR_G_GetY(inside, 0)));
        OGR_G_DestroyGeometry(inside);
    }
    return points;
}

// A hidden viewer of 1024 x 768 showing the file's whole layer.
class CountiesMap
{
public:
    explicit CountiesMap(const QString& path)
    {
        viewer.resize(1024, 768);
        QString error;
        loaded = viewer.addLayerFromPath(path, &error);
        EXPECT_TRUE(loaded) << error.toStdString();
        // The first layer entry is read only after a successful load. A constructor cannot use
        // ASSERT macros, so the test checks `loaded` itself.
        if (loaded)
            viewer.setViewExtent(GisViewerTestAccess::layerEntries(viewer).at(0).layer->extent());
    }

    // The current view drawn afresh through a render job.
    QImage frame()
    {
        viewer.invalidateRenderCache(true, false);
        viewer.requestAsyncRender();
        // Waits until no job runs, no debounced request is pending and the committed picture is of
        // the current generation. Without the last condition an earlier picture could be returned.
        EXPECT_TRUE(processEventsUntil([this] {
            return !GisViewerTestAccess::renderInProgress(viewer)
                && !GisViewerTestAccess::renderDebounceTimer(viewer).isActive()
                && GisViewerTestAccess::committedSnapshot(viewer).generation
                == GisViewerTestAccess::renderGeneration(viewer);
        }));
        return GisViewerTestAccess::committedSnapshot(viewer).image.convertToFormat(QImage::Format_ARGB32);
    }

    GisViewer viewer;
    bool loaded = false;
};

// Any difference from the background counts as covered, so blended edge pixels count in full.
int coveredPixels(const QImage& frame, const QColor& background)
{
    int covered = 0;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            covered += frame.pixelColor(x, y) != background;
    return covered;
}

} // namespace

TEST(GisViewerFeatureFids, EveryCountyIsDrawnHitAndSelectedWhateverItsFid)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString dense = folder.filePath("dense.gpkg");
    ASSERT_TRUE(writeCounties(dense));
    CountiesMap reference(dense);
    ASSERT_TRUE(reference.loaded);
    const QImage expected = reference.frame();
    // Two blank pictures would also be equal, so the reference must cover more than an eighth of
    // the view, 98,304 pixels.
    ASSERT_GT(coveredPixels(expected, reference.viewer.mapBackgroundColor()), 1024 * 768 / 8);

    struct Case
    {
        const char* name;
        // Edits the closed file before a viewer opens it; false ends the test.
        std::function<bool(const QString&)> change;
    };
    // Each change keeps the counties in the same FID order, since the pictures are compared pixel
    // by pixel.
    const Case cases[] = {
        { "dense", [](const QString&) { return true; } },
        { "one_far",
            [](const QString& path) {
                return Quillmere::Tests::moveGeoPackageFid(path, "counties", CountyCount, 2000000000);
            } },
        { "ten_past_2_31",
            [](const QString& path) {
                // FID 91 becomes 3,000,000,000 and FID 100 becomes 3,000,000,009.
                return Quillmere::Tests::runGeoPackageSql(
                    path, { "UPDATE counties SET fid = fid - 91 + 3000000000 WHERE fid > 90" });
            } },
        // As an editor numbers new features (-101 .. -2: in the table's
        // order, which is the order they are drawn in, as the dense ones).
        { "every_negative",
            [](const QString& path) {
                return Quillmere::Tests::runGeoPackageSql(path, { "UPDATE counties SET fid = fid - 102" });
            } },
        // Keyed by a source's ids, past 2^32 and 37 apart.
        { "large_ids",
            [](const QString& path) {
                // The sign flips first, so the second step adds: FID 1 goes through -1 to
                // 5,000,000,037, and FID 100 to 5,000,003,700.
                return Quillmere::Tests::runGeoPackageSql(path,
                    { "UPDATE counties SET fid = -fid", "UPDATE counties SET fid = 5000000000 - 37 * fid" });
            } },
        { "minus_5_3_and_int64_max",
            [](const QString& path) {
                // FID 3 is there already, so only the first and last rows move.
                return Quillmere::Tests::runGeoPackageSql(path,
                    { "UPDATE counties SET fid = -5 WHERE fid = 1",
                        "UPDATE counties SET fid = 9223372036854775807 WHERE fid = 100" });
            } },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const QString path = folder.filePath(QString::fromLatin1(row.name) + ".gpkg");
        ASSERT_TRUE(writeCounties(path));
        ASSERT_TRUE(row.change(path));
        CountiesMap map(path);
        ASSERT_TRUE(map.loaded);
        EXPECT_EQ(
            GisViewerTestAccess::layerEntries(map.viewer).at(0).featureSource->featureCount(), CountyCount);
        EXPECT_EQ(map.frame(), expected);

        const GisExtent whole = GisViewerTestAccess::layerEntries(map.viewer).at(0).layer->extent();
        const auto inExtent = map.viewer.hitTestFeaturesInExtent(whole);
        EXPECT_EQ(inExtent.size(), CountyCount);
        // An int cannot hold an FID such as 5,000,000,037, so the test asks for distinct ids, not
        // for the FIDs themselves. One id given to two counties would leave 99.
        QSet<int> ids;
        for (const auto& hit : inExtent)
            ids.insert(hit.featureId);
        EXPECT_EQ(ids.size(), CountyCount) << "each county once";

        const auto points = countyPoints(path);
        ASSERT_EQ(points.size(), std::size_t(CountyCount));
        for (const auto& [name, point] : points) {
            SCOPED_TRACE(name.toStdString());
            QList<Quillmere::Viewer::FeatureSources::FeatureHitTestResult> named;
            // Hits are filtered by name, so a neighbour hit at the same point does no harm; none
            // left means the county was missed or carries another's attributes.
            for (const auto& hit : map.viewer.hitTestFeatures(point, 0.0)) {
                if (hit.attributes().value("NAME").toString() == name)
                    named.append(hit);
            }
            ASSERT_EQ(named.size(), 1);
            map.viewer.setSelectedFeature(named.constFirst());
            // Still one after the second county: each selection replaces the one before.
            ASSERT_EQ(map.viewer.selectedFeatureCount(), 1);
            EXPECT_EQ(map.viewer.selectedFeatures().constFirst().attributes().value("NAME").toString(), name);
            EXPECT_TRUE(map.viewer.selectedFeaturesExtent().intersects(
                GisExtent(point.x(), point.y(), point.x(), point.y())));
        }
    }
}
