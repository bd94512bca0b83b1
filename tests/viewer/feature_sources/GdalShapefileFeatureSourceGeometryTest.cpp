// Geometry reads of a GDAL feature source: every record against OGR on real
// and generated data, the conversion of each OGR geometry kind, the
// pixel-size stand-in, the cache budget and what the cache keeps.

#include "core/common/Logger.h"
#include "core/common/LoggerTestSupport.h"
#include "viewer/feature_sources/FeatureSourceTestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using namespace Quillmere::Tests;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Viewer::FeatureSources::GisFeatureRecord;
using Quillmere::Viewer::FeatureSources::GisFeatureRequest;

// Pairs a readable name with a function that puts the dataset into a given folder and returns the
// path to open. The function is stored rather than the path because the parameter list is built
// before a test runs; the files appear once the test body calls make with its own temporary
// folder.
struct DatasetCase
{
    const char* name;
    std::function<QString(const QTemporaryDir&)> make;
};

// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of DatasetCase. It makes a failing run show the dataset name in place of the raw bytes of the
// struct.
void PrintTo(const DatasetCase& c, std::ostream* os)
{
    *os << c.name;
}

class FeatureSourceRecords : public ::testing::TestWithParam<DatasetCase>
{
};

// Every feature OGR reads, by its FID: the decoded parts and points, the
// extent and the shape type are OGR's; FIDs OGR does not have read nothing.
TEST_P(FeatureSourceRecords, EveryRecordMatchesOgr)
{
    // Declared first so that it is destroyed last: the source and the OGR dataset below let go of
    // their files before the folder is removed.
    QTemporaryDir folder;
    const QString path = GetParam().make(folder);
    auto source = makeSource(path);
    ASSERT_TRUE(source->open());

    // A second, independent reading of the same file serves as the reference; nothing expected
    // below comes from the source under test, apart from how records are numbered.
    GDALDatasetUniquePtr dataset = openWithOgr(path);
    ASSERT_TRUE(dataset);
    OGRLayer* layer = dataset->GetLayer(0);
    GIntBig maxFid = -1;
    int features = 0;
    // With a locator table (CSV) the records are the features with a
    // geometry, in order; else the record index is the FID.
    int nextRecord = 0;
    for (auto& feature : *layer) {
        ++features;
        const GIntBig fid = feature->GetFID();
        maxFid = std::max(maxFid, fid);
        SCOPED_TRACE("fid " + std::to_string(fid));
        OGRGeometry* geometry = feature->GetGeometryRef();
        int record = static_cast<int>(fid);
        // Features without a geometry take no record number here. In the CSV dataset the row with
        // id 3 has an empty WKT, so ids 1, 2, 4 and 5 become records 0, 1, 2 and 3. The number is
        // taken before the drawable check below, so the circular string of id 5 still occupies
        // record 3 although reading it must fail.
        if (source->usesFeatureLocatorTable()) {
            if (geometry == nullptr || geometry->IsEmpty())
                continue;
            record = nextRecord++;
        }
        GisFeatureGeometry decoded;
        const bool read = source->readGeometry(record, decoded);
        OgrParts expected;
        if (geometry != nullptr)
            collectOgrParts(OGRGeometry::ToHandle(geometry), expected);
        // The null test comes first because the geometry is dereferenced next. A geometry that OGR
        // has but that yields nothing drawable must fail just like a missing one, and must leave
        // no half-converted points behind.
        if (geometry == nullptr || geometry->IsEmpty() || !expected.drawable) {
            EXPECT_FALSE(read);
            EXPECT_TRUE(decoded.points.isEmpty());
            continue;
        }
        ASSERT_TRUE(read);
        expectSameParts(decoded, OGRGeometry::ToHandle(geometry));
        // A collection takes the type of its last line or polygon member.
        if (wkbFlatten(geometry->getGeometryType()) != wkbGeometryCollection)
            EXPECT_EQ(
                decoded.shapeType, GdalShapefileFeatureSource::mapGeometryType(geometry->getGeometryType()));
        // The comparison is exact, without a tolerance, so an extent that had been rounded on the
        // way, for instance through a float, would fail for coordinates a float cannot hold.
        OGREnvelope envelope;
        geometry->getEnvelope(&envelope);
        EXPECT_EQ(decoded.extent.xMin(), envelope.MinX);
        EXPECT_EQ(decoded.extent.yMin(), envelope.MinY);
        EXPECT_EQ(decoded.extent.xMax(), envelope.MaxX);
        EXPECT_EQ(decoded.extent.yMax(), envelope.MaxY);
        EXPECT_FALSE(decoded.simplified);
    }
    // Without this a layer with no features would pass, since the loop would check nothing.
    EXPECT_GT(features, 0);
    GisFeatureGeometry none;
    // The first index past the end depends on the numbering. Locator records run from 0 to
    // featureCount() - 1. Otherwise the index is a FID, and featureCount() may itself be a valid
    // one: GeoPackage FIDs normally start at 1, so four features occupy 1 to 4 and the first free
    // index is 5.
    EXPECT_FALSE(source->readGeometry(
        source->usesFeatureLocatorTable() ? source->featureCount() : static_cast<int>(maxFid + 1), none));
    EXPECT_FALSE(source->readGeometry(-1, none));
}

// Builds one small line layer for either driver, mixing a two-part line, a single line, a row
// without WKT and a one-part multi-line. The row without WKT sits in the middle, so a reader that
// skipped it when counting would return the wrong geometry for the row after it.
QString writeMixedLines(const QTemporaryDir& folder, const char* driver, const char* name)
{
    const QString path = folder.filePath(name);
    writeVectorLayers(driver, path,
        { { "lines", wkbMultiLineString, { { "ID", OFTInteger } },
            { { "MULTILINESTRING ((0 0,1 1,2 0),(5 5,6 6))", { "1" } }, { "LINESTRING (3 3,4 4)", { "2" } },
                { nullptr, { "3" } }, { "MULTILINESTRING ((7 7,8 9,9 7,10 10))", { "4" } } } } });
    return path;
}

// The first four datasets are copies of sample files; the rest are written on the spot to cover
// what is easy to control there: missing geometries, holes, curves and multipoints. Each runs as a
// separate test in a folder of its own.
INSTANTIATE_TEST_SUITE_P(Datasets, FeatureSourceRecords,
    ::testing::Values(DatasetCase { "nc_shapefile",
                          [](const QTemporaryDir& folder) { return copySample(folder, "vector/nc.shp"); } },
        DatasetCase { "lux_shapefile",
            [](const QTemporaryDir& folder) { return copySample(folder, "vector/lux.shp"); } },
        DatasetCase { "world_geopackage",
            [](const QTemporaryDir& folder) { return copySample(folder, "vector/world.gpkg"); } },
        DatasetCase { "cycle_hire_geojson",
            [](const QTemporaryDir& folder) { return copySample(folder, "vector/cycle_hire.geojson"); } },
        DatasetCase { "wkt_csv",
            [](const QTemporaryDir& folder) {
                const QString path = folder.filePath("shapes.csv");
                // The rows cover a polygon with a hole, a line, an empty WKT, a multipoint and a
                // curve. The last two kinds of trouble differ: id 3 gets no record at all, while
                // id 5 gets one that cannot be read.
                writeTextFile(path,
                    "id,WKT\n1,\"POLYGON ((0 0,4 0,4 4,0 0),(1 1,2 1,2 2,1 1))\"\n2,\"LINESTRING (1 2,3 "
                    "4)\"\n"
                    "3,\n4,\"MULTIPOINT ((1 1),(2 2),(3 3))\"\n5,\"CIRCULARSTRING (0 0,1 1,2 0)\"\n");
                return path;
            } },
        DatasetCase { "lines_shapefile",
            [](const QTemporaryDir& folder) {
                return writeMixedLines(folder, "ESRI Shapefile", "lines.shp");
            } },
        DatasetCase { "lines_geopackage",
            [](const QTemporaryDir& folder) { return writeMixedLines(folder, "GPKG", "lines.gpkg"); } },
        DatasetCase { "polygons_with_holes_geopackage", [](const QTemporaryDir& folder) {
                         const QString path = folder.filePath("polygons.gpkg");
                         // The last argument is non-zero here to get the holes; the cache tests
                         // below pass 0 for plain rings.
                         writePolygons("GPKG", path, 300, 9, 3);
                         return path;
                     } }));

// One row per OGR geometry kind: what appendGeometry gives for a record whose
// shape type was preset (as readers preset it from the record).
TEST(GdalShapefileFeatureSource, ConversionOfEachGeometryKind)
{
    // partStarts holds indexes into the point list, one for each part. An empty points list in a
    // row means that the points are not compared one by one; rows that convert are still checked
    // in full against OGR by expectSameParts.
    struct Case
    {
        const char* wkt;
        // A failed conversion has to leave this value as it was: the lone circular string is
        // preset to 3 and must still be 3 afterwards. A collection starts at 0 and gets its type
        // from its members.
        int presetType;
        bool appended;
        int shapeType;
        std::vector<int> partStarts;
        std::vector<std::pair<double, double>> points;
    };
    // Outer rings and holes are parts alike: three rings of four points start at 0, 4 and 8, and a
    // second polygon goes on at 12, 16 and 20. Empty members add no part, and Z and M values are
    // dropped. Curve kinds are refused even when they are made of straight segments. TRIANGLE is
    // refused too, although OGRTriangle derives from OGRPolygon, so the choice must rest on the
    // geometry type and not on a class cast.
    const Case cases[] = {
        { "POINT (1 2)", 1, true, 1, { 0 }, { { 1, 2 } } },
        { "POINT Z (1 2 3)", 1, true, 1, { 0 }, { { 1, 2 } } },
        { "MULTIPOINT ((1 2),(3 4),(5 6))", 8, true, 8, { 0, 1, 2 }, { { 1, 2 }, { 3, 4 }, { 5, 6 } } },
        // An empty member has nothing to draw.
        { "MULTIPOINT ((1 2),EMPTY)", 8, true, 8, { 0 }, { { 1, 2 } } },
        { "LINESTRING M (0 0 1,1 1 2)", 3, true, 3, { 0 }, { { 0, 0 }, { 1, 1 } } },
        { "MULTILINESTRING ((0 0,1 1),EMPTY,(2 2,3 3))", 3, true, 3, { 0, 2 },
            { { 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 3 } } },
        { "POLYGON ((0 0,9 0,9 9,0 0),(1 1,2 1,2 2,1 1),(5 5,6 5,6 6,5 5))", 5, true, 5, { 0, 4, 8 },
            { { 0, 0 }, { 9, 0 }, { 9, 9 }, { 0, 0 }, { 1, 1 }, { 2, 1 }, { 2, 2 }, { 1, 1 }, { 5, 5 },
                { 6, 5 }, { 6, 6 }, { 5, 5 } } },
        { "MULTIPOLYGON (((0 0,9 0,9 9,0 0),(1 1,2 1,2 2,1 1),(5 5,6 5,6 6,5 5)),"
          "((20 0,29 0,29 9,20 0),(21 1,22 1,22 2,21 1),(25 5,26 5,26 6,25 5)))",
            5, true, 5, { 0, 4, 8, 12, 16, 20 }, {} },
        // The line sets the type; the point leaves it.
        { "GEOMETRYCOLLECTION (POINT (1 1),LINESTRING (0 0,2 2))", 0, true, 3, { 0, 1 },
            { { 1, 1 }, { 0, 0 }, { 2, 2 } } },
        { "GEOMETRYCOLLECTION (GEOMETRYCOLLECTION (POLYGON ((0 0,1 0,1 1,0 0))))", 0, true, 5, { 0 },
            { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 0 } } },
        { "GEOMETRYCOLLECTION (CIRCULARSTRING (0 0,1 1,2 0))", 0, false, 0, {}, {} },
        { "CIRCULARSTRING (0 0,1 1,2 0)", 3, false, 3, {}, {} },
        { "CURVEPOLYGON ((0 0,1 0,1 1,0 0))", 5, false, 5, {}, {} },
        { "COMPOUNDCURVE ((0 0,1 1))", 0, false, 0, {}, {} },
        { "TRIANGLE ((0 0,1 0,1 1,0 0))", 0, false, 0, {}, {} },
        { "POLYGON EMPTY", 5, false, 5, {}, {} },
        { "MULTIPOLYGON EMPTY", 5, false, 5, {}, {} },
        { "LINESTRING EMPTY", 3, false, 3, {}, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wkt);
        // createFromWkt hands ownership to the caller through a raw pointer, so the result goes
        // into a unique_ptr at once and is released at the end of each row.
        OGRGeometry* parsed = nullptr;
        ASSERT_EQ(OGRGeometryFactory::createFromWkt(c.wkt, nullptr, &parsed), OGRERR_NONE);
        std::unique_ptr<OGRGeometry> geometry(parsed);
        GisFeatureGeometry out;
        out.shapeType = c.presetType;
        EXPECT_EQ(GdalShapefileFeatureSource::appendGeometry(geometry.get(), out), c.appended);
        EXPECT_EQ(out.shapeType, c.shapeType);
        EXPECT_EQ(std::vector<int>(out.partStarts.cbegin(), out.partStarts.cend()), c.partStarts);
        if (!c.points.empty()) {
            ASSERT_EQ(out.points.size(), static_cast<qsizetype>(c.points.size()));
            for (std::size_t i = 0; i < c.points.size(); ++i) {
                EXPECT_EQ(out.points[static_cast<qsizetype>(i)].x(), c.points[i].first);
                EXPECT_EQ(out.points[static_cast<qsizetype>(i)].y(), c.points[i].second);
            }
        }
        if (c.appended)
            expectSameParts(out, OGRGeometry::ToHandle(geometry.get()));
    }
    GisFeatureGeometry out;
    EXPECT_FALSE(GdalShapefileFeatureSource::appendGeometry(nullptr, out));

    // Appending adds to what is there.
    OGRPoint first(1, 1);
    // The line must start at index 1, after the point that is already there, and not at 0. The
    // expected total of three points also shows that the null call above added nothing.
    OGRLineString second;
    second.addPoint(2, 2);
    second.addPoint(3, 3);
    ASSERT_TRUE(GdalShapefileFeatureSource::appendGeometry(&first, out));
    ASSERT_TRUE(GdalShapefileFeatureSource::appendGeometry(&second, out));
    EXPECT_EQ(out.partStarts, QList<int>({ 0, 1 }));
    EXPECT_EQ(out.points.size(), 3);
}

TEST(GdalShapefileFeatureSource, ShapeTypeOfEachOgrType)
{
    // The Z and M variants share the code of their flat type. Curve and surface kinds, a bare
    // linear ring and the unknown type give 0, which the conversion rows above use as the preset
    // for collections.
    const std::pair<OGRwkbGeometryType, int> rows[] = {
        { wkbPoint, 1 },
        { wkbPoint25D, 1 },
        { wkbPointM, 1 },
        { wkbLineString, 3 },
        { wkbMultiLineString, 3 },
        { wkbMultiLineStringZM, 3 },
        { wkbPolygon, 5 },
        { wkbPolygon25D, 5 },
        { wkbMultiPolygon, 5 },
        { wkbMultiPoint, 8 },
        { wkbMultiPoint25D, 8 },
        { wkbUnknown, 0 },
        { wkbGeometryCollection, 0 },
        { wkbCircularString, 0 },
        { wkbCurvePolygon, 0 },
        { wkbMultiSurface, 0 },
        { wkbNone, 0 },
        { wkbLinearRing, 0 },
    };
    for (const auto& [type, code] : rows)
        EXPECT_EQ(GdalShapefileFeatureSource::mapGeometryType(type), code) << OGRGeometryTypeToName(type);
}

// Calls the rule directly with made-up records, so no file is opened and each condition can be
// varied alone.
TEST(GdalShapefileFeatureSource, PixelSizeStandInRules)
{
    // A polygon record 3 x 2 map units: 1.5 x 1 pixels at 2 units a pixel.
    const GisExtent extent(10, 20, 13, 22);
    struct Case
    {
        const char* name;
        int shapeType;
        GisExtent extent;
        int mode;
        double unitsPerPixel;
        double minimumPixelSize;
        bool collapsed;
    };
    // The larger side in pixels is compared with the minimum, and equality still collapses: 3 /
    // 2.0 = 1.5 passes a limit of 1.5 but not 1.4999999. For the 1 x 3 extent the height of 3
    // pixels exceeds 2.9 although the width would fit. A negative scale needs its own check, since
    // 3 / -100 is below any positive limit. Polygon Z, type 15, is refused here although the cache
    // budget treats it like type 5.
    const Case cases[] = {
        { "exactly the limit", 5, extent, 1, 2.0, 1.5, true },
        { "just above the limit", 5, extent, 1, 2.0, 1.4999999, false },
        { "height decides when taller", 5, GisExtent(0, 0, 1, 3), 1, 1.0, 2.9, false },
        { "well below", 5, extent, 1, 100.0, 1.5, true },
        { "mode 0", 5, extent, 0, 100.0, 1.5, false },
        { "unknown mode", 5, extent, 2, 100.0, 1.5, false },
        { "no scale", 5, extent, 1, 0.0, 1.5, false },
        { "negative scale", 5, extent, 1, -100.0, 1.5, false },
        { "no minimum", 5, extent, 1, 100.0, 0.0, false },
        { "NaN scale", 5, extent, 1, std::numeric_limits<double>::quiet_NaN(), 1.5, false },
        { "line", 3, extent, 1, 100.0, 1.5, false },
        { "point", 1, extent, 1, 100.0, 1.5, false },
        { "polygon Z", 15, extent, 1, 100.0, 1.5, false },
        { "empty extent", 5, GisExtent(), 1, 100.0, 1.5, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GisFeatureRecord record;
        record.recordIndex = 4;
        record.shapeType = c.shapeType;
        record.extent = c.extent;
        GisFeatureRequest request;
        request.mode = c.mode;
        request.unitsPerPixel = c.unitsPerPixel;
        request.minimumPixelSize = c.minimumPixelSize;
        GisFeatureGeometry out;
        // A marker value that no shape type in these tests uses, so a refusal that wrote to the
        // output would show.
        out.shapeType = 42;
        EXPECT_EQ(GdalShapefileFeatureSource::tryCreateSimplifiedGeometry(record, request, out), c.collapsed);
        if (!c.collapsed) {
            EXPECT_EQ(out.shapeType, 42) << "left untouched";
            continue;
        }
        // The type stays polygon although a single point is left; collapsedToPoint is what tells a
        // caller to treat it differently.
        EXPECT_EQ(out.shapeType, 5);
        EXPECT_TRUE(out.simplified);
        EXPECT_TRUE(out.collapsedToPoint);
        EXPECT_EQ(out.partStarts, QList<int>({ 0 }));
        ASSERT_EQ(out.points.size(), 1);
        // The centre of the record's extent: for 10 to 13 by 20 to 22 that is (11.5, 21).
        EXPECT_EQ(out.points[0].x(), (c.extent.xMin() + c.extent.xMax()) * 0.5);
        EXPECT_EQ(out.points[0].y(), (c.extent.yMin() + c.extent.yMax()) * 0.5);
        EXPECT_EQ(out.extent.xMin(), c.extent.xMin());
        EXPECT_EQ(out.extent.yMax(), c.extent.yMax());
    }
}

TEST(GdalShapefileFeatureSource, CacheBudgetTable)
{
    // The expected values follow an estimate of points for each feature: 10 for polygons, 6 for
    // lines and unknown types, 2 for points. The result is kept between 250000 and 1500000, and
    // large sources or those with a locator table get a higher floor.
    struct Case
    {
        qint64 features;
        int shapeType;
        bool locator;
        qint64 budget;
    };
    // Several rows sit on either side of a step. 124999 points give 249998, raised to 250000,
    // while 125001 give 250002. 49999 polygons give 499990, but 50000 jump to the ceiling. 30000
    // polygons give 300000, or 500000 with a locator table. 149999 features of type 0 give 899994,
    // and at 150000 the floor is 1000000. Zero and negative counts get the minimum.
    const Case cases[] = {
        { 0, 5, false, 250000 },
        { -3, 5, true, 250000 },
        { 10000, 1, false, 250000 },
        { 124999, 8, false, 250000 },
        { 125001, 1, false, 250002 },
        { 200000, 1, false, 1000000 },
        { 30000, 5, false, 300000 },
        { 30000, 5, true, 500000 },
        { 30000, 15, false, 300000 },
        { 49999, 5, false, 499990 },
        { 50000, 5, false, 1500000 },
        { 60000, 5, false, 1500000 },
        { 30000, 3, true, 500000 },
        { 30000, 3, false, 250000 },
        { 24999, 3, true, 250000 },
        { 50000, 3, false, 300000 },
        { 149999, 0, false, 899994 },
        { 150000, 11, false, 1000000 },
        { 1000000, 3, false, 1500000 },
        { 1000000, 1, true, 1500000 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            GdalShapefileFeatureSource::geometryCacheBudget(c.features, c.shapeType, c.locator), c.budget)
            << c.features << " features of type " << c.shapeType
            << (c.locator ? " with a locator table" : "");
    }
}

// Built on LoggerTest because its test reads log rows back; the cache tests that look at counters
// alone use plain TEST.
class FeatureSourceCache : public LoggerTest
{
};

// The budget follows the opened source and is logged, in verbose mode only,
// when it changes.
TEST_F(FeatureSourceCache, BudgetSetAtOpenAndLoggedOnChangeInVerboseModeOnly)
{
    using Quillmere::Core::Common::Logger;
    const QString file = path("parcels.shp");
    // 30000 polygons at 10 points each give the budget of 300000 expected below, which differs
    // from the starting 250000 and so counts as a change.
    writePolygons("ESRI Shapefile", file, 30000, 4, 0);
    auto source = makeSource(file);

    ASSERT_TRUE(source->open());
    EXPECT_EQ(source->geometryCacheSnapshot().maxCost, 300000);
    EXPECT_TRUE(rows().isEmpty()) << "not verbose";

    Logger::setMode(Quillmere::Core::Common::LoggingMode::Verbose);
    // Setting the same budget again in verbose mode must stay silent, which separates the effect
    // of the change from the effect of the mode.
    source->configureGeometryCacheBudget();
    EXPECT_TRUE(rows().isEmpty()) << "unchanged";
    // Opening again starts over from the default budget, which is why the logged previous value is
    // 250000 and not the 300000 set by the first open. Without that reset there would be no change
    // to log here.
    ASSERT_TRUE(source->open());
    QList<LogRow> policy;
    // Filtering by channel keeps the count of one valid even if opening logs other rows in verbose
    // mode.
    for (const LogRow& row : rows()) {
        if (row.channel() == "vector.geometry.cache.policy")
            policy.append(row);
    }
    ASSERT_EQ(policy.size(), 1);
    EXPECT_EQ(policy[0].level(), "info");
    // The comparison covers the order of the fields as well as their text, so adding or moving a
    // field in the log call means changing this list.
    EXPECT_EQ(policy[0].fieldItems(),
        QStringList({ "path=" + file, "feature_count=30000", "shape_type=5", "locator=0",
            "previous_max_cost=250000", "max_cost=300000" }));
}

TEST(GdalShapefileFeatureSource, CacheCountsHitsDecodesAndInserts)
{
    QTemporaryDir folder;
    auto source = makeSource(copySample(folder, "vector/nc.shp"));
    ASSERT_TRUE(source->open());
    GisFeatureGeometry first;
    GisFeatureGeometry second;
    ASSERT_TRUE(source->readGeometry(3, first));
    ASSERT_TRUE(source->readGeometry(3, second));
    auto snapshot = source->geometryCacheSnapshot();
    EXPECT_EQ(snapshot.decodes, 1);
    EXPECT_EQ(snapshot.inserts, 1);
    EXPECT_EQ(snapshot.hits, 1);
    EXPECT_EQ(snapshot.entries, 1);
    // An entry costs its number of points, the same unit as the budget; the number of geometries
    // does not matter.
    EXPECT_EQ(snapshot.totalCost, first.points.size());
    EXPECT_TRUE(sameGeometry(second, first));
    // QList shares its data until someone writes to it, so a non-const access to the points on the
    // hit path could detach them and fail here.
    EXPECT_TRUE(second.points.isSharedWith(first.points)) << "a hit copies no point";

    // Records that cannot be read are decoded again every time, never cached.
    GisFeatureGeometry none;
    EXPECT_FALSE(source->readGeometry(500, none));
    EXPECT_FALSE(source->readGeometry(500, none));
    snapshot = source->geometryCacheSnapshot();
    // The one successful decode plus the two failed attempts: a decode is counted when it is
    // tried, not when it succeeds.
    EXPECT_EQ(snapshot.decodes, 3);
    EXPECT_EQ(snapshot.inserts, 1);
}

// A polygon small enough in mode 1 is read (to learn its extent) and comes
// back as its centre, which is never cached; the exact geometry cached by a
// mode 0 read serves later mode 1 reads as the stand-in, and stays exact.
TEST(GdalShapefileFeatureSource, StandInIsNeverCached)
{
    QTemporaryDir folder;
    auto source = makeSource(copySample(folder, "vector/nc.shp"));
    ASSERT_TRUE(source->open());
    // minimumPixelSize keeps its default. At 1000 map units a pixel the record is small enough to
    // fall below it.
    GisFeatureRequest tiny;
    tiny.mode = 1;
    tiny.unitsPerPixel = 1000.0;

    GisFeatureGeometry standIn;
    ASSERT_TRUE(source->readGeometry(0, tiny, standIn));
    EXPECT_TRUE(standIn.simplified);
    EXPECT_EQ(standIn.points.size(), 1);
    ASSERT_TRUE(source->readGeometry(0, tiny, standIn));
    auto snapshot = source->geometryCacheSnapshot();
    EXPECT_EQ(snapshot.decodes, 2);
    EXPECT_EQ(snapshot.inserts, 0);

    GisFeatureGeometry exact;
    // This third decode is the one that fills the cache. The tiny read and the exact read after it
    // are the two hits counted at the end.
    ASSERT_TRUE(source->readGeometry(0, exact));
    EXPECT_FALSE(exact.simplified);
    GisFeatureGeometry fromCache;
    ASSERT_TRUE(source->readGeometry(0, tiny, fromCache));
    EXPECT_TRUE(fromCache.simplified);
    EXPECT_EQ(fromCache.points.size(), 1);
    EXPECT_EQ(fromCache.points[0].x(), (exact.extent.xMin() + exact.extent.xMax()) * 0.5);
    GisFeatureGeometry again;
    ASSERT_TRUE(source->readGeometry(0, again));
    EXPECT_TRUE(sameGeometry(again, exact));
    snapshot = source->geometryCacheSnapshot();
    EXPECT_EQ(snapshot.decodes, 3);
    EXPECT_EQ(snapshot.inserts, 1);
    EXPECT_EQ(snapshot.hits, 2);
}

// One geometry with more points than the whole budget is returned, never
// cached, and decoded again on every read.
TEST(GdalShapefileFeatureSource, GeometryAboveTheBudgetIsReturnedButNotCached)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("big.shp");
    // 260000 corners and the closing point make 260001 points, above the smallest budget of
    // 250000.
    writePolygons("ESRI Shapefile", path, 1, 260000, 0);
    auto source = makeSource(path);
    ASSERT_TRUE(source->open());
    // Checked as a precondition: one polygon is estimated at 10 points, so the minimum applies. If
    // that minimum were raised above 260001, the test would no longer reach the case it is for.
    ASSERT_EQ(source->geometryCacheSnapshot().maxCost, 250000);
    // Two reads are needed, since a single one could not tell a geometry that was kept from one
    // that was dropped. Had it been kept, decodes would stay at 1.
    for (int read = 0; read < 2; ++read) {
        GisFeatureGeometry geometry;
        ASSERT_TRUE(source->readGeometry(0, geometry));
        EXPECT_EQ(geometry.points.size(), 260001);
    }
    const auto snapshot = source->geometryCacheSnapshot();
    EXPECT_EQ(snapshot.decodes, 2);
    EXPECT_EQ(snapshot.inserts, 0);
    EXPECT_EQ(snapshot.entries, 0);
}

TEST(GdalShapefileFeatureSource, ClosedSourceLeavesTheOutputUntouched)
{
    QTemporaryDir folder;
    auto source = makeSource(copySample(folder, "vector/nc.shp"));
    GisFeatureGeometry out;
    // Recognisable contents, so that a reset of the output would show in the checks at the end.
    out.shapeType = 7;
    out.points = { Quillmere::Core::Shapes::GisShapePoint(1, 2) };
    EXPECT_FALSE(source->readGeometry(0, out));
    ASSERT_TRUE(source->open());
    // A negative index on an open source must be turned away before the output is cleared, just
    // like a read on a closed one. The two checks that follow cover both calls.
    EXPECT_FALSE(source->readGeometry(-5, out));
    EXPECT_EQ(out.shapeType, 7);
    EXPECT_EQ(out.points.size(), 1);
}

} // namespace
