// Features whatever their FIDs: a layer whose FIDs do not fit the source's
// records (GeoPackage FIDs are 64-bit, negative ones included; GeoJSON takes
// them from the features' ids) is read with every feature a record and its
// FID kept: a GeoPackage table numbered by its FIDs' order, other layers
// through the locator table; and a window read whole from a GeoPackage is
// planned in ranges of FIDs that hold rows, however the FIDs are spread,
// while a statement of the plan that fails fails the plan.

#include "support/GeoPackageFids.h"
#include "viewer/feature_sources/FeatureSourceTestSupport.h"

#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <map>
#include <thread>
#include <vector>

namespace {

using namespace Quillmere::Tests;
using Quillmere::Core::Shapes::GisExtent;

constexpr int PolygonCount = 120;

// Per FID of the layer as OGR reads it: the ID field and the geometry's
// bounds, of the features with a geometry.
struct OgrFeatureOfFid
{
    int id = -1;
    OGREnvelope bounds;
};

std::map<qint64, OgrFeatureOfFid> ogrFeaturesByFid(const QString& path)
{
    std::map<qint64, OgrFeatureOfFid> features;
    // A table that fails past its rows ends the read quietly.
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    GDALDatasetUniquePtr dataset = openWithOgr(path);
    EXPECT_TRUE(dataset);
    if (!dataset)
        return features;
    for (auto& feature : *dataset->GetLayer(0)) {
        const OGRGeometry* geometry = feature->GetGeometryRef();
        if (geometry == nullptr || geometry->IsEmpty())
            continue;
        OgrFeatureOfFid& entry = features[feature->GetFID()];
        entry.id = feature->GetFieldAsInteger("ID");
        geometry->getEnvelope(&entry.bounds);
    }
    return features;
}

// Triangles in a row as GeoJSON text whose features carry these ids (OGR's
// FIDs), with an ID field counting from 0.
QByteArray geoJsonWithIds(const std::vector<qint64>& ids)
{
    QByteArray text = "{\"type\":\"FeatureCollection\",\"features\":[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const double x = 100.0 * double(i);
        if (i > 0)
            text += ',';
        text += QStringLiteral(
            "{\"type\":\"Feature\",\"id\":%1,\"properties\":{\"ID\":%2},\"geometry\":{\"type\":"
            "\"Polygon\",\"coordinates\":[[[%3,0],[%4,0],[%4,50],[%3,0]]]}}")
                    .arg(ids[i])
                    .arg(i)
                    .arg(x)
                    .arg(x + 50.0)
                    .toUtf8();
    }
    return text + "]}";
}

struct FidCase
{
    const char* name;
    // Writes the layer into the folder and gives its path.
    std::function<QString(const QTemporaryDir&)> make;
    bool throughLocators;
    // A window too small to read the table whole is planned through a
    // GeoPackage's spatial index; a SQLite table plans no such window, and
    // its reader then goes through the window's query.
    bool smallWindowsPlanned = true;
};

void PrintTo(const FidCase& c, std::ostream* os)
{
    *os << c.name;
}

QString writtenGeoPackage(const QTemporaryDir& folder, int count = PolygonCount)
{
    const QString path = folder.filePath("polygons.gpkg");
    writePolygons("GPKG", path, count, 6);
    return path;
}

// Reads planned parts of a window in order, asking for the geometry (and
// the fields, when named) of every record, and hands each record read to
// `visit`; gives the records read, in the order the parts give them.
QList<int> readParts(const GdalShapefileFeatureSource& source,
    const QList<GdalShapefileFeatureSource::WindowReadPart>& parts, const GisExtent& window,
    const QStringList& fields = {},
    const std::function<void(const GdalShapefileFeatureSource::WindowReadRecord&)>& visit = {})
{
    const int needs = GdalShapefileFeatureSource::ReadGeometry
        | (fields.isEmpty() ? 0 : int(GdalShapefileFeatureSource::ReadFields));
    QList<int> read;
    for (const auto& part : parts) {
        EXPECT_TRUE(source.readWindowPart(
            part, window, fields, [needs](const auto&) { return needs; },
            [&](const GdalShapefileFeatureSource::WindowReadRecord& item) {
                read.append(item.summary.recordIndex);
                if (visit)
                    visit(item);
                return true;
            }));
    }
    return read;
}

class FeatureSourceFids : public ::testing::TestWithParam<FidCase>
{
};

// Every feature with a geometry is a record, and each record reads the
// feature of its FID: its geometry, its fields and its FID.
TEST_P(FeatureSourceFids, EveryFeatureIsARecordWhateverItsFid)
{
    QTemporaryDir folder;
    const QString path = GetParam().make(folder);
    ASSERT_FALSE(path.isEmpty());
    const std::map<qint64, OgrFeatureOfFid> expected = ogrFeaturesByFid(path);
    ASSERT_EQ(expected.size(), std::size_t(PolygonCount));

    auto source = makeSource(path);
    ASSERT_TRUE(source->open());
    EXPECT_EQ(source->usesFeatureLocatorTable(), GetParam().throughLocators);
    const QList<int> records = source->query(GisExtent());
    ASSERT_EQ(records.size(), PolygonCount);
    EXPECT_EQ(source->query(source->extent()).size(), PolygonCount);
    QSet<qint64> seen;
    for (const int record : records) {
        SCOPED_TRACE(record);
        ASSERT_GE(record, 0);
        ASSERT_LT(record, std::numeric_limits<int>::max());
        const QVariant fid = source->attributeValue(record, "ogr_fid");
        ASSERT_TRUE(fid.isValid());
        const auto found = expected.find(fid.toLongLong());
        ASSERT_NE(found, expected.end()) << fid.toLongLong();
        seen.insert(fid.toLongLong());
        EXPECT_EQ(source->attributeValue(record, "ID").toInt(), found->second.id);
        // SQLite's driver writes field names in lower case.
        const auto fields = source->attributes(record);
        EXPECT_EQ(fields.value(fields.contains("ID") ? "ID" : "id").toInt(), found->second.id);
        GisFeatureGeometry geometry;
        ASSERT_TRUE(source->readGeometry(record, geometry));
        EXPECT_EQ(geometry.extent.xMin(), found->second.bounds.MinX);
        EXPECT_EQ(geometry.extent.yMax(), found->second.bounds.MaxY);
        EXPECT_EQ(source->record(record).recordIndex, record);
    }
    EXPECT_EQ(seen.size(), PolygonCount) << "each feature is one record";
}

INSTANTIATE_TEST_SUITE_P(Layouts, FeatureSourceFids,
    ::testing::Values(FidCase { "dense_geopackage",
                          [](const QTemporaryDir& folder) { return writtenGeoPackage(folder); }, false },
        FidCase { "one_fid_at_2000000000",
            [](const QTemporaryDir& folder) {
                const QString path = writtenGeoPackage(folder);
                return moveGeoPackageFid(path, "polygons", PolygonCount, 2000000000) ? path : QString();
            },
            false },
        FidCase { "ten_fids_past_2_31",
            [](const QTemporaryDir& folder) {
                const QString path = writtenGeoPackage(folder);
                return runGeoPackageSql(path,
                           { "UPDATE polygons SET fid = fid - " + std::to_string(PolygonCount - 10 + 1)
                               + " + 3000000000 WHERE fid > " + std::to_string(PolygonCount - 10) })
                    ? path
                    : QString();
            },
            false },
        FidCase { "negative_fids",
            [](const QTemporaryDir& folder) {
                // -1 among them, which OGR reads as "no FID": only the
                // locator table, which keeps each feature's place, names it.
                const QString path = writtenGeoPackage(folder);
                return runGeoPackageSql(path, { "UPDATE polygons SET fid = -fid WHERE fid <= 5" })
                    ? path
                    : QString();
            },
            true },
        FidCase { "a_fid_at_int_max",
            [](const QTemporaryDir& folder) {
                const QString path = writtenGeoPackage(folder);
                return moveGeoPackageFid(path, "polygons", 7, std::numeric_limits<int>::max()) ? path
                                                                                               : QString();
            },
            false },
        FidCase { "every_fid_negative",
            [](const QTemporaryDir& folder) {
                // As an editor numbers new features: -2, -3, ...
                const QString path = writtenGeoPackage(folder);
                return runGeoPackageSql(path, { "UPDATE polygons SET fid = -fid - 1" }) ? path : QString();
            },
            false },
        FidCase { "large_ids",
            [](const QTemporaryDir& folder) {
                // Keyed by a source's ids past 2^32, 37 apart.
                const QString path = writtenGeoPackage(folder);
                return runGeoPackageSql(path,
                           { "UPDATE polygons SET fid = -fid",
                               "UPDATE polygons SET fid = 5000000000 - 37 * fid" })
                    ? path
                    : QString();
            },
            false },
        FidCase { "fids_minus_5_3_and_int64_max",
            [](const QTemporaryDir& folder) {
                const QString path = writtenGeoPackage(folder);
                return runGeoPackageSql(path,
                           { "UPDATE polygons SET fid = -5 WHERE fid = 1",
                               "UPDATE polygons SET fid = 9223372036854775807 WHERE fid = 2" })
                    ? path
                    : QString();
            },
            false },
        FidCase { "sqlite_large_ids",
            [](const QTemporaryDir& folder) {
                const QString path = folder.filePath("polygons.sqlite");
                writePolygons("SQLite", path, PolygonCount, 6);
                return runGeoPackageSql(path,
                           { "UPDATE polygons SET ogc_fid = -ogc_fid",
                               "UPDATE polygons SET ogc_fid = 5000000000 - 37 * ogc_fid" })
                    ? path
                    : QString();
            },
            false, false },
        FidCase { "geojson_ids_past_2_31",
            [](const QTemporaryDir& folder) {
                std::vector<qint64> ids;
                for (int i = 0; i < PolygonCount; ++i)
                    ids.push_back(i < 100 ? i + 1 : qint64(5000000000) + i);
                const QString path = folder.filePath("polygons.geojson");
                QFile file(path);
                if (!file.open(QIODevice::WriteOnly) || file.write(geoJsonWithIds(ids)) < 0)
                    return QString();
                return path;
            },
            true }));

// A window read of a layer read through the locator table gives what the
// queries give: the records of the window in order, each with the geometry
// and the fields a read of the record gives; the whole layer and a part of
// it, in parts of a few records. A read told to stop ends at once.
TEST_P(FeatureSourceFids, AWindowReadGivesWhatTheQueriesGive)
{
    QTemporaryDir folder;
    const QString path = GetParam().make(folder);
    ASSERT_FALSE(path.isEmpty());
    auto source = makeSource(path);
    ASSERT_TRUE(source->open());
    ASSERT_TRUE(source->windowReadable());
    const GisExtent whole = source->extent();
    const GisExtent left(whole.xMin(), whole.yMin(), whole.xMin() + whole.width() / 3.0, whole.yMax());
    // Small enough for a query through the table's own spatial index.
    const GisExtent corner(whole.xMin() + whole.width() / 4.0, whole.yMin() + whole.height() / 4.0,
        whole.xMin() + whole.width() / 2.0, whole.yMin() + whole.height() / 2.0);
    const QList<int> all = source->query(GisExtent());
    for (const GisExtent& window : { whole, left, corner }) {
        SCOPED_TRACE(window.width());
        const QList<int> expected = source->query(window);
        ASSERT_FALSE(expected.isEmpty());
        if (source->usesFeatureLocatorTable()) {
            // The locators' extents decide, however the query finds them.
            QList<int> byExtent;
            for (const int record : all) {
                if (source->record(record).extent.intersects(window))
                    byExtent.append(record);
            }
            EXPECT_EQ(expected, byExtent);
        }
        QList<GdalShapefileFeatureSource::WindowReadPart> parts;
        const bool planned = source->planWindowRead(window, 16, parts);
        if (!GetParam().smallWindowsPlanned && window.xMin() == corner.xMin()) {
            EXPECT_FALSE(planned);
            continue;
        }
        ASSERT_TRUE(planned);
        QList<int> read;
        for (const auto& part : std::as_const(parts)) {
            ASSERT_TRUE(source->readWindowPart(
                part, window, { "ID" },
                [](const auto&) {
                    return GdalShapefileFeatureSource::ReadGeometry | GdalShapefileFeatureSource::ReadFields;
                },
                [&](const GdalShapefileFeatureSource::WindowReadRecord& item) {
                    const int record = item.summary.recordIndex;
                    read.append(record);
                    EXPECT_NE(item.decoded, nullptr) << record;
                    EXPECT_NE(item.values, nullptr) << record;
                    GisFeatureGeometry geometry;
                    EXPECT_TRUE(source->readGeometry(record, geometry));
                    if (item.decoded != nullptr) {
                        EXPECT_EQ(item.decoded->partStarts, geometry.partStarts) << record;
                        EXPECT_EQ(item.decoded->points.size(), geometry.points.size()) << record;
                        for (qsizetype i = 0;
                             i < std::min(item.decoded->points.size(), geometry.points.size()); ++i) {
                            EXPECT_EQ(item.decoded->points.at(i).x(), geometry.points.at(i).x());
                            EXPECT_EQ(item.decoded->points.at(i).y(), geometry.points.at(i).y());
                        }
                    }
                    if (item.values != nullptr)
                        EXPECT_EQ(item.values[0].toInt(), source->attributeValue(record, "ID").toInt())
                            << record;
                    return true;
                }));
        }
        EXPECT_EQ(read, expected);
    }

    // Told to stop, a read either stops short or, passing few features
    // between two records, never asks and reads the window whole.
    if (!GetParam().smallWindowsPlanned)
        return;
    const GisExtent last(whole.xMax() - whole.width() / 10.0, whole.yMin(), whole.xMax(), whole.yMax());
    const QList<int> lastRecords = source->query(last);
    ASSERT_FALSE(lastRecords.isEmpty());
    QList<GdalShapefileFeatureSource::WindowReadPart> parts;
    ASSERT_TRUE(source->planWindowRead(last, PolygonCount, parts));
    ASSERT_EQ(parts.size(), 1);
    int visited = 0;
    const bool done = source->readWindowPart(
        parts.constFirst(), last, {}, [](const auto&) { return GdalShapefileFeatureSource::ReadGeometry; },
        [&](const auto&) {
            ++visited;
            return true;
        },
        [] { return true; });
    EXPECT_EQ(visited, done ? lastRecords.size() : 0);
}

// The open's cancel callback is asked while the open runs, and never after
// it returned, nor by the threads that read the source then: a host may
// hand its load call a context that ends with the call. The first read of a
// table numbered by its FIDs' order walks its key (thousands of rows), and
// asks no callback for it.
TEST(FeatureSourceFids, TheCancelCallbackIsAskedOnlyWhileTheOpenRuns)
{
    constexpr int Rows = 5000;
    QTemporaryDir folder;
    const QString path = writtenGeoPackage(folder, Rows);
    ASSERT_TRUE(runGeoPackageSql(
        path, { "UPDATE polygons SET fid = -fid", "UPDATE polygons SET fid = 5000000000 - 37 * fid" }));
    std::atomic<bool> returned { false };
    std::atomic<int> askedDuring { 0 };
    std::atomic<int> askedAfter { 0 };
    auto source = makeSource(path, false, -1, {}, {}, [&] {
        ++(returned ? askedAfter : askedDuring);
        return false;
    });
    ASSERT_TRUE(source->open());
    returned = true;
    EXPECT_GT(askedDuring.load(), 0);
    std::thread reader([&] {
        EXPECT_EQ(source->query(GisExtent()).size(), Rows);
        for (const int record : { Rows - 1, 0, Rows / 2 }) {
            GisFeatureGeometry geometry;
            EXPECT_TRUE(source->readGeometry(record, geometry));
            EXPECT_TRUE(source->attributeValue(record, "ID").isValid());
        }
        QList<GdalShapefileFeatureSource::WindowReadPart> parts;
        ASSERT_TRUE(source->planWindowRead(source->extent(), 1024, parts));
        for (const auto& part : std::as_const(parts))
            EXPECT_TRUE(source->readWindowPart(
                part, source->extent(), {},
                [](const auto&) { return GdalShapefileFeatureSource::ReadGeometry; },
                [](const auto&) { return true; }));
    });
    reader.join();
    EXPECT_EQ(askedAfter.load(), 0);
}

// The first plan of a table numbered by its FIDs' order reads that order,
// and stops when told to: the plan fails, and the next one goes on from the
// last FID read, so the records come out whole and in order, each read by
// its own FID, whether the read comes from the table's spatial index or
// from its key (a row without geometry has no entry in the index).
TEST(FeatureSourceFids, AStoppedPlanGoesOnWithItsReadOfTheFidOrder)
{
    constexpr int Rows = 10000;
    QTemporaryDir folder;
    for (const bool rowWithoutGeometry : { false, true }) {
        SCOPED_TRACE(rowWithoutGeometry);
        const QString path = folder.filePath(rowWithoutGeometry ? "key.gpkg" : "index.gpkg");
        writePolygons("GPKG", path, Rows, 4);
        ASSERT_TRUE(runGeoPackageSql(
            path, { "UPDATE polygons SET fid = -fid", "UPDATE polygons SET fid = 5000000000 - 37 * fid" }));
        if (rowWithoutGeometry)
            ASSERT_TRUE(runGeoPackageSql(path, { "UPDATE polygons SET geom = NULL WHERE fid = 5000000037" }));
        auto source = makeSource(path);
        ASSERT_TRUE(source->open());
        ASSERT_FALSE(source->usesFeatureLocatorTable());
        const GisExtent window = source->extent();
        QList<GdalShapefileFeatureSource::WindowReadPart> parts;
        // Each stopped read gets 4095 rows further before its first look.
        EXPECT_FALSE(source->planWindowRead(window, 512, parts, [] { return true; }));
        EXPECT_FALSE(source->planWindowRead(window, 512, parts, [] { return true; }));
        ASSERT_TRUE(source->planWindowRead(window, 512, parts));
        const QList<int> read = readParts(*source, parts, window);
        const QList<int> expected = source->query(window);
        EXPECT_EQ(read, expected);
        EXPECT_EQ(expected.size(), rowWithoutGeometry ? Rows - 1 : Rows);
        EXPECT_EQ(source->featureCount(), Rows);
        for (const int record : { 0, 4094, 4095, 4096, 8190, 8191, 8192, Rows - 1 })
            EXPECT_EQ(
                source->attributeValue(record, "ogr_fid").toLongLong(), 5000000000 + 37 * qint64(record + 1))
                << record;
    }
}

// ---- Planning a window read whole -------------------------------------------------

constexpr int PlannedPolygons = 500;
constexpr int RowsPerPart = 64;

struct PlanCase
{
    const char* name;
    std::function<bool(const QString&)> change;
    // Whether the plan succeeds.
    bool planned;
};

void PrintTo(const PlanCase& c, std::ostream* os)
{
    *os << c.name;
}

class WindowReadPlan : public ::testing::TestWithParam<PlanCase>
{
};

// A window over the whole layer is read in ranges of FIDs: together they
// hold every feature once, each holds some, they are about as many as the
// rows ask for whatever the gaps between the FIDs, and reading them gives
// exactly the window's query. A statement of the plan that fails fails it
// (a source then reads on its own, and its queries still answer).
TEST_P(WindowReadPlan, PartsHoldRowsWhateverTheFids)
{
    QTemporaryDir folder;
    const QString path = writtenGeoPackage(folder, PlannedPolygons);
    ASSERT_TRUE(GetParam().change(path));
    std::vector<qint64> fids;
    for (const auto& [fid, feature] : ogrFeaturesByFid(path))
        fids.push_back(fid);

    auto source = makeSource(path);
    ASSERT_TRUE(source->open());
    ASSERT_FALSE(source->usesFeatureLocatorTable());
    const GisExtent window = source->extent();
    const QList<int> expected = source->query(window);
    EXPECT_EQ(expected.size(), qsizetype(fids.size()));
    QList<GdalShapefileFeatureSource::WindowReadPart> parts;
    ASSERT_EQ(source->planWindowRead(window, RowsPerPart, parts), GetParam().planned);
    if (!GetParam().planned) {
        EXPECT_TRUE(parts.isEmpty());
        return;
    }

    const qsizetype most = (qsizetype(fids.size()) + RowsPerPart - 1) / RowsPerPart + 1;
    EXPECT_LE(parts.size(), most);
    qint64 rows = 0;
    std::size_t next = 0;
    qint64 previousLast = std::numeric_limits<qint64>::min();
    for (const auto& part : parts) {
        SCOPED_TRACE(part.firstFid);
        EXPECT_TRUE(part.records.isEmpty());
        EXPECT_TRUE(part.candidates.isEmpty());
        EXPECT_GT(part.firstFid, previousLast);
        EXPECT_LE(part.firstFid, part.lastFid);
        previousLast = part.lastFid;
        std::size_t held = 0;
        while (next < fids.size() && fids[next] <= part.lastFid) {
            EXPECT_GE(fids[next], part.firstFid);
            ++held;
            ++next;
        }
        EXPECT_GT(held, 0u) << "a part holds rows";
        EXPECT_LE(held, std::size_t(RowsPerPart) * 9 / 8 + 1);
        EXPECT_GT(part.rows, 0);
        rows += part.rows;
    }
    EXPECT_EQ(next, fids.size()) << "the parts hold every feature";
    EXPECT_NEAR(double(rows), double(fids.size()), RowsPerPart);

    QList<int> read;
    for (const auto& part : parts) {
        ASSERT_TRUE(source->readWindowPart(
            part, window, {}, [](const auto&) { return GdalShapefileFeatureSource::ReadGeometry; },
            [&read](const GdalShapefileFeatureSource::WindowReadRecord& item) {
                read.append(item.summary.recordIndex);
                return item.decoded != nullptr;
            }));
    }
    EXPECT_EQ(read, expected);
}

INSTANTIATE_TEST_SUITE_P(Layouts, WindowReadPlan,
    ::testing::Values(PlanCase { "dense", [](const QString&) { return true; }, true },
        PlanCase { "a_few_deleted",
            [](const QString& path) {
                return runGeoPackageSql(path, { "DELETE FROM polygons WHERE fid % 17 = 3" });
            },
            true },
        PlanCase { "one_far_fid",
            [](const QString& path) { return moveGeoPackageFid(path, "polygons", PlannedPolygons, 5000000); },
            true },
        PlanCase { "fids_times_1000",
            [](const QString& path) { return spreadGeoPackageFids(path, "polygons", 1000); }, true },
        PlanCase { "fids_in_two_runs_far_apart",
            [](const QString& path) {
                return runGeoPackageSql(path, { "UPDATE polygons SET fid = fid + 3000000 WHERE fid > 250" });
            },
            true },
        PlanCase { "a_failing_statement",
            [](const QString& path) {
                return replaceGeoPackageTableByFailingView(path, "polygons", "fid, geom, ID");
            },
            false }));

// A table without rows plans no part, and its plan succeeds.
TEST(WindowReadPlan, ATableWithoutRowsPlansNoPart)
{
    QTemporaryDir folder;
    const QString path = writtenGeoPackage(folder, 4);
    ASSERT_TRUE(runGeoPackageSql(path, { "DELETE FROM polygons" }));
    auto source = makeSource(path);
    ASSERT_TRUE(source->open());
    QList<GdalShapefileFeatureSource::WindowReadPart> parts;
    parts.append(GdalShapefileFeatureSource::WindowReadPart());
    EXPECT_TRUE(source->planWindowRead(GisExtent(0, 0, 10000, 10000), RowsPerPart, parts));
    EXPECT_TRUE(parts.isEmpty());
}

// The records a window read whole gives, in parts of RowsPerPart rows, in
// the order the parts give them.
void readWholeWindow(const GdalShapefileFeatureSource& source, const GisExtent& window, QList<int>& read)
{
    QList<GdalShapefileFeatureSource::WindowReadPart> parts;
    ASSERT_TRUE(source.planWindowRead(window, RowsPerPart, parts));
    read = readParts(source, parts, window);
}

// Rows another program adds to the open file (another connection of its
// own) are drawn by a window read whole as the window's query finds them:
// the ranges of FIDs the read goes through follow the table.
TEST(WindowReadPlan, RowsAppendedByAnotherConnectionAreRead)
{
    QTemporaryDir folder;
    const QString path = writtenGeoPackage(folder, PlannedPolygons);
    auto source = makeSource(path);
    ASSERT_TRUE(source->open());
    ASSERT_FALSE(source->usesFeatureLocatorTable());
    const GisExtent window = source->extent();
    QList<int> before;
    readWholeWindow(*source, window, before);
    ASSERT_EQ(before, source->query(window));
    ASSERT_EQ(before.size(), PlannedPolygons);

    // Copies of the first rows, placed inside the layer's extent, appended
    // past the last FID and into a gap far beyond it.
    ASSERT_TRUE(runGeoPackageSql(path,
        { "INSERT INTO polygons (geom, ID) SELECT geom, ID + 10000 FROM polygons WHERE fid <= 40",
            "INSERT INTO polygons (fid, geom, ID) SELECT fid + 100000, geom, ID + 20000 FROM polygons "
            "WHERE fid <= 10" }));
    const QList<int> expected = source->query(window);
    ASSERT_EQ(expected.size(), PlannedPolygons + 50) << "the query finds the new rows";
    QList<int> after;
    readWholeWindow(*source, window, after);
    EXPECT_EQ(after, expected);
}

// A GeoPackage table keyed by FIDs that are no records, written as a user's
// layer: points or squares on a grid of 0.01 degrees, with these FIDs in
// this order; a FID of `withoutGeometry` gets no geometry, one of
// `emptyGeometry` an empty one.
struct KeyedTableCase
{
    const char* name;
    OGRwkbGeometryType type;
    std::vector<qint64> fids;
    std::vector<qint64> withoutGeometry;
    std::vector<qint64> emptyGeometry;
};

void PrintTo(const KeyedTableCase& c, std::ostream* os)
{
    *os << c.name;
}

// The table of the case, or (`dense`) its copy keyed 1..n in the order of
// its FIDs: the same rows, each with the FID its place gives.
QString writtenFidTable(const QTemporaryDir& folder, const char* file, const KeyedTableCase& c, bool dense)
{
    const QString path = folder.filePath(file);
    GDALDatasetUniquePtr dataset = createVectorDataset("GPKG", path);
    OGRSpatialReference wgs84;
    wgs84.importFromEPSG(4326);
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    OGRLayer* layer = dataset->CreateLayer("keyed", &wgs84, c.type, nullptr);
    EXPECT_NE(layer, nullptr);
    if (layer == nullptr)
        return QString();
    OGRFieldDefn id("ID", OFTInteger);
    layer->CreateField(&id);
    std::vector<qint64> ordered = c.fids;
    std::sort(ordered.begin(), ordered.end());
    const auto listed = [](const std::vector<qint64>& fids, qint64 fid) {
        return std::find(fids.begin(), fids.end(), fid) != fids.end();
    };
    for (std::size_t i = 0; i < c.fids.size(); ++i) {
        OGRFeature feature(layer->GetLayerDefn());
        const qint64 place = std::lower_bound(ordered.begin(), ordered.end(), c.fids[i]) - ordered.begin();
        feature.SetFID(dense ? place + 1 : c.fids[i]);
        feature.SetField("ID", int(i));
        const double x = -3.0 + 0.01 * double(i % 50);
        const double y = 51.0 + 0.01 * double(i / 50);
        if (listed(c.emptyGeometry, c.fids[i])) {
            feature.SetGeometryDirectly(OGRGeometryFactory::createGeometry(c.type));
        } else if (!listed(c.withoutGeometry, c.fids[i])) {
            if (c.type == wkbPoint) {
                feature.SetGeometryDirectly(new OGRPoint(x, y));
            } else {
                auto* ring = new OGRLinearRing;
                ring->addPoint(x, y);
                ring->addPoint(x + 0.005, y);
                ring->addPoint(x + 0.005, y + 0.0025);
                ring->addPoint(x, y);
                auto* polygon = new OGRPolygon;
                polygon->addRingDirectly(ring);
                feature.SetGeometryDirectly(polygon);
            }
        }
        EXPECT_EQ(layer->CreateFeature(&feature), OGRERR_NONE) << c.fids[i];
    }
    return path;
}

class TableKeyedByIds : public ::testing::TestWithParam<KeyedTableCase>
{
};

void expectSameExtent(const GisExtent& a, const GisExtent& b)
{
    EXPECT_EQ(a.isEmpty(), b.isEmpty());
    if (a.isEmpty() || b.isEmpty())
        return;
    EXPECT_EQ(a.xMin(), b.xMin());
    EXPECT_EQ(a.yMin(), b.yMin());
    EXPECT_EQ(a.xMax(), b.xMax());
    EXPECT_EQ(a.yMax(), b.yMax());
}

// Such a table is read as its copy keyed 1..n is, record r of the one being
// FID r + 1 of the other: the same records in the same order, each of the
// same feature, fields, shape type, extent and geometry, the same answers
// to windows read by query and whole, and the same rows for edits; only
// "ogr_fid" gives each feature's own FID.
TEST_P(TableKeyedByIds, ReadsAsItsCopyKeyedInOrder)
{
    const KeyedTableCase& c = GetParam();
    QTemporaryDir folder;
    const QString keyedPath = writtenFidTable(folder, "keyed.gpkg", c, false);
    const QString densePath = writtenFidTable(folder, "dense.gpkg", c, true);
    ASSERT_FALSE(keyedPath.isEmpty());
    ASSERT_FALSE(densePath.isEmpty());

    auto keyed = makeSource(keyedPath);
    auto dense = makeSource(densePath);
    ASSERT_TRUE(keyed->open());
    ASSERT_TRUE(dense->open());
    EXPECT_FALSE(keyed->usesFeatureLocatorTable());
    ASSERT_FALSE(dense->usesFeatureLocatorTable());
    EXPECT_EQ(keyed->featureCount(), dense->featureCount());
    expectSameExtent(keyed->extent(), dense->extent());
    EXPECT_EQ(keyed->shapeType(), dense->shapeType());
    const auto shifted = [](QList<int> records) {
        for (int& record : records)
            record += 1;
        return records;
    };
    const QList<int> all = keyed->query(GisExtent());
    ASSERT_EQ(shifted(all), dense->query(GisExtent()));

    std::vector<qint64> ordered = c.fids;
    std::sort(ordered.begin(), ordered.end());
    for (int record = 0; record < int(ordered.size()); ++record) {
        SCOPED_TRACE(record);
        EXPECT_EQ(keyed->attributeValue(record, "ogr_fid").toLongLong(), ordered[std::size_t(record)]);
        EXPECT_EQ(keyed->attributeValue(record, "ID"), dense->attributeValue(record + 1, "ID"));
        EXPECT_EQ(keyed->attributes(record), dense->attributes(record + 1));
        const auto a = keyed->record(record);
        const auto b = dense->record(record + 1);
        EXPECT_EQ(a.recordIndex, record);
        EXPECT_EQ(a.shapeType, b.shapeType);
        expectSameExtent(a.extent, b.extent);
        GisFeatureGeometry fromKeyed;
        GisFeatureGeometry fromDense;
        EXPECT_EQ(keyed->readGeometry(record, fromKeyed), dense->readGeometry(record + 1, fromDense));
        EXPECT_EQ(fromKeyed.partStarts, fromDense.partStarts);
        ASSERT_EQ(fromKeyed.points.size(), fromDense.points.size());
        for (qsizetype i = 0; i < fromKeyed.points.size(); ++i) {
            EXPECT_EQ(fromKeyed.points[i].x(), fromDense.points[i].x());
            EXPECT_EQ(fromKeyed.points[i].y(), fromDense.points[i].y());
        }
        EXPECT_EQ(keyed->layerRowOfRecord(record), dense->layerRowOfRecord(record + 1));
        const int row = dense->layerRowOfRecord(record + 1);
        if (row >= 0)
            EXPECT_EQ(keyed->recordOfLayerRow(row), record);
    }
    EXPECT_TRUE(keyed->record(int(ordered.size())).extent.isEmpty()) << "no record past the last";
    EXPECT_EQ(keyed->attributeValue(int(ordered.size()), "ogr_fid"), QVariant());

    // Windows large and small, through the table's own index and read whole.
    const GisExtent whole = dense->extent();
    for (const GisExtent& window : { whole, GisExtent(-2.895, 51.005, -2.705, 51.035) }) {
        SCOPED_TRACE(window.width());
        const QList<int> expected = dense->query(window);
        ASSERT_EQ(shifted(keyed->query(window)), expected);
        QList<GdalShapefileFeatureSource::WindowReadPart> parts;
        ASSERT_TRUE(keyed->planWindowRead(window, 16, parts));
        const QList<int> read = readParts(*keyed, parts, window, { "ID" }, [&](const auto& item) {
            const int record = item.summary.recordIndex;
            EXPECT_NE(item.values, nullptr);
            if (item.values != nullptr)
                EXPECT_EQ(item.values[0], dense->attributeValue(record + 1, "ID")) << record;
        });
        EXPECT_EQ(shifted(read), expected);
    }
}

std::vector<qint64> fidsOf(int count, qint64 first, qint64 step)
{
    std::vector<qint64> fids;
    for (int i = 0; i < count; ++i)
        fids.push_back(first + step * i);
    return fids;
}

INSTANTIATE_TEST_SUITE_P(Tables, TableKeyedByIds,
    ::testing::Values(KeyedTableCase { "points_large_ids", wkbPoint, fidsOf(300, 5000000000, 37), {}, {} },
        KeyedTableCase { "polygons_negative_fids", wkbPolygon, fidsOf(200, -2, -1), {}, {} },
        KeyedTableCase { "polygons_written_out_of_order", wkbPolygon,
            { 9, -4, std::numeric_limits<qint64>::max(), 3, 3000000000, -7, 1,
                std::numeric_limits<qint64>::min() + 1 },
            {}, {} },
        KeyedTableCase { "polygons_without_and_with_empty_geometry", wkbPolygon, fidsOf(120, 5000000000, 37),
            { 5000000000 + 37 * 4 }, { 5000000000 + 37 * 60 } }));

// Rows another program appends past the last FID of such a table become
// its next records, drawn by a window read whole as by the window's query,
// while the records before keep their numbers; a row put between two FIDs
// is no record until the table is opened again, for both reads alike.
TEST(TableKeyedByIds, RowsAppendedPastTheLastFidBecomeTheNextRecords)
{
    QTemporaryDir folder;
    const QString path = writtenGeoPackage(folder, PlannedPolygons);
    ASSERT_TRUE(runGeoPackageSql(
        path, { "UPDATE polygons SET fid = -fid", "UPDATE polygons SET fid = 5000000000 - 37 * fid" }));
    auto source = makeSource(path);
    ASSERT_TRUE(source->open());
    ASSERT_FALSE(source->usesFeatureLocatorTable());
    const GisExtent window = source->extent();
    QList<int> before;
    readWholeWindow(*source, window, before);
    ASSERT_EQ(before, source->query(window));
    ASSERT_EQ(before.size(), PlannedPolygons);
    const QVariant lastId = source->attributeValue(PlannedPolygons - 1, "ID");
    const int firstId = source->attributeValue(0, "ID").toInt();

    ASSERT_TRUE(runGeoPackageSql(path,
        { "INSERT INTO polygons (geom, ID) SELECT geom, ID + 10000 FROM polygons WHERE fid <= 5000000000 + "
          "37 * 40",
            "INSERT INTO polygons (fid, geom, ID) SELECT fid + 1, geom, ID + 20000 FROM polygons "
            "WHERE fid <= 5000000000 + 37 * 10" }));
    const QList<int> expected = source->query(window);
    ASSERT_EQ(expected.size(), PlannedPolygons + 40) << "the query finds the rows past the last FID";
    EXPECT_EQ(expected.mid(0, PlannedPolygons), before);
    QList<int> after;
    readWholeWindow(*source, window, after);
    EXPECT_EQ(after, expected);
    EXPECT_EQ(source->attributeValue(PlannedPolygons - 1, "ID"), lastId);
    EXPECT_EQ(source->attributeValue(PlannedPolygons, "ID").toInt(), firstId + 10000);
}

} // namespace
