// The ids of a GeoPackage table's rows read through SQLite against the OGR
// scan that numbers them: on tables as programs leave them (gaps, ids given
// out of order, a user's index in another order, null and empty geometries,
// rows another connection holds in its write-ahead log) the two must agree
// row for row, since an edit is written to the id its row gives; where the
// quick read cannot be sure (an index holding the geometry, a blob of
// another encoding) it answers nothing and the scan numbers the rows.

#include "formats/gdal/GdalTableRowIds.h"

#include "formats/gdal/GdalVectorRowScan.h"
#include "support/OgrTestFiles.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <functional>
#include <optional>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

using Quillmere::Formats::Common::Gdal::GdalTableRowIds;
using Quillmere::Formats::Common::Gdal::GdalVectorRowScan;

void execute(sqlite3* db, const std::string& sql)
{
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "") << "\n"
        << sql;
    sqlite3_free(error);
}

void execute(const QString& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    execute(db, sql);
    sqlite3_close(db);
}

struct Row
{
    qint64 fid; // 0: the one the table gives
    const char* wkt; // null: no geometry
    std::string name;
};

// The table "plots" (geometry of any type, NAME) with the rows in order; no
// spatial index, so that a plain sqlite3 connection can write to it.
void writeTable(const QString& path, const std::vector<Row>& rows)
{
    GDALDatasetUniquePtr dataset = Quillmere::Tests::createVectorDataset("GPKG", path);
    ASSERT_TRUE(dataset);
    char** options = CSLSetNameValue(nullptr, "SPATIAL_INDEX", "NO");
    OGRLayer* layer = dataset->CreateLayer("plots", nullptr, wkbUnknown, options);
    CSLDestroy(options);
    ASSERT_NE(layer, nullptr);
    OGRFieldDefn name("NAME", OFTString);
    ASSERT_EQ(layer->CreateField(&name), OGRERR_NONE);
    for (const Row& row : rows) {
        OGRFeature feature(layer->GetLayerDefn());
        if (row.fid > 0)
            feature.SetFID(row.fid);
        feature.SetField(0, row.name.c_str());
        if (row.wkt != nullptr) {
            OGRGeometry* geometry = nullptr;
            ASSERT_EQ(OGRGeometryFactory::createFromWkt(row.wkt, nullptr, &geometry), OGRERR_NONE) << row.wkt;
            feature.SetGeometryDirectly(geometry);
        }
        ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
}

std::vector<Row> squares(int count)
{
    std::vector<Row> rows;
    for (int i = 1; i <= count; ++i)
        rows.push_back({ 0, "POLYGON ((0 0,1 0,1 1,0 1,0 0))", "plot " + std::to_string(i) });
    return rows;
}

GDALDatasetUniquePtr openRead(const QString& path)
{
    return GDALDatasetUniquePtr(GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR));
}

// The ids in the order the OGR scan numbers the rows, all fields read (as
// the map's feature source reads them) or every field but the geometry
// ignored (as the layer numbers them for its edits).
std::vector<qint64> scannedIds(const QString& path, bool ignoreFields)
{
    std::vector<qint64> ids;
    GDALDatasetUniquePtr dataset = openRead(path);
    EXPECT_TRUE(dataset);
    if (!dataset)
        return ids;
    GdalVectorRowScan scan(*dataset, 0, [ignoreFields](int, OGRLayer& layer) {
        if (!ignoreFields)
            return;
        const char* ignored[] = { "NAME", "OGR_STYLE", nullptr };
        layer.SetIgnoredFields(ignored);
    });
    while (scan.next())
        ids.push_back(scan.feature()->GetFID());
    return ids;
}

std::optional<std::vector<qint64>> quickIds(const QString& path)
{
    GDALDatasetUniquePtr dataset = openRead(path);
    EXPECT_TRUE(dataset);
    if (!dataset)
        return std::nullopt;
    return GdalTableRowIds::read(*dataset, *dataset->GetLayer(0));
}

TEST(GdalTableRowIds, NumbersTheRowsAsTheOgrScanDoes)
{
    struct Case
    {
        const char* name;
        std::function<void(const QString&)> make;
        bool quick; // whether the quick read is sure of the table
    };
    const Case cases[] = {
        { "deleted rows leave gaps",
            [](const QString& path) {
                writeTable(path, squares(30));
                execute(path, "DELETE FROM plots WHERE fid IN (1, 7, 8, 20, 30)");
            },
            true },
        { "ids given out of order",
            [](const QString& path) {
                writeTable(path,
                    { { 50, "POINT (5 0)", "a" }, { 3, "POINT (3 0)", "b" }, { 900, "POINT (9 0)", "c" },
                        { 12, "POINT (1 2)", "d" }, { 7, "POINT (7 0)", "e" } });
            },
            true },
        { "a user's index on a text column in another order than the ids",
            [](const QString& path) {
                std::vector<Row> rows = squares(40);
                for (std::size_t i = 0; i < rows.size(); ++i)
                    rows[i].name = "name " + std::to_string(1000 - i);
                rows[5].wkt = nullptr;
                writeTable(path, rows);
                execute(path,
                    "CREATE INDEX plots_name ON plots(NAME);"
                    "CREATE INDEX plots_name_fid ON plots(NAME DESC, fid DESC);");
            },
            true },
        { "null and empty geometries of every kind and dimension",
            [](const QString& path) {
                writeTable(path,
                    { { 0, "POLYGON ((0 0,1 0,1 1,0 0))", "1" }, { 0, nullptr, "2" },
                        { 0, "POLYGON EMPTY", "3" }, { 0, "POINT EMPTY", "4" }, { 0, "POINT (1 2)", "5" },
                        { 0, "LINESTRING EMPTY", "6" }, { 0, "MULTIPOLYGON EMPTY", "7" },
                        { 0, "GEOMETRYCOLLECTION EMPTY", "8" },
                        { 0, "GEOMETRYCOLLECTION (POINT EMPTY)", "9" },
                        { 0, "GEOMETRYCOLLECTION (POINT (1 2))", "10" }, { 0, "MULTIPOINT EMPTY", "11" },
                        { 0, "POINT Z (1 2 3)", "12" }, { 0, "LINESTRING ZM (1 2 3 4,5 6 7 8)", "13" },
                        { 0, "POLYGON M ((0 0 1,1 0 1,1 1 1,0 0 1))", "14" }, { 0, "POINT Z EMPTY", "15" },
                        { 0, "MULTILINESTRING ((0 0,1 1),EMPTY)", "16" },
                        { 0, "MULTIPOLYGON (((0 0,1 0,1 1,0 0)))", "17" }, { 0, nullptr, "18" },
                        { 0, "MULTILINESTRING (EMPTY)", "19" }, { 0, "LINESTRING (0 0,1 1)", "20" } });
            },
            true },
        { "rows another connection committed and holds in its write-ahead log",
            [](const QString& path) {
                writeTable(path, squares(10));
                execute(path, "PRAGMA journal_mode = WAL;");
            },
            true },
        { "an index holding the geometry column, which SQLite may scan instead of the table",
            [](const QString& path) {
                writeTable(path, squares(10));
                execute(path, "CREATE INDEX plots_geometry ON plots(NAME, geom);");
            },
            false },
        { "a geometry that is no GeoPackage blob",
            [](const QString& path) {
                writeTable(path, squares(10));
                execute(path,
                    "UPDATE plots SET geom = X'0101000000000000000000F03F0000000000000040' WHERE fid = 4");
            },
            false },
    };
    GDALAllRegister();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString path = folder.filePath("plots.gpkg");
        c.make(path);
        if (::testing::Test::HasFatalFailure())
            return;
        sqlite3* other = nullptr;
        if (std::string(c.name).find("write-ahead") != std::string::npos) {
            ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &other), SQLITE_OK);
            execute(other,
                "PRAGMA wal_autocheckpoint = 0;"
                "INSERT INTO plots(geom, NAME) SELECT geom, NAME || ' copy' FROM plots WHERE fid % 2 = 0;"
                "INSERT INTO plots(geom, NAME) VALUES (NULL, 'no geometry');"
                "DELETE FROM plots WHERE fid = 3;");
            ASSERT_GT(QFileInfo(path + "-wal").size(), 0);
        }

        const std::vector<qint64> scanned = scannedIds(path, false);
        const std::optional<std::vector<qint64>> quick = quickIds(path);
        if (c.quick) {
            EXPECT_EQ(scannedIds(path, true), scanned);
            ASSERT_TRUE(quick);
            EXPECT_EQ(*quick, scanned);
        } else {
            EXPECT_FALSE(quick);
        }
        sqlite3_close(other);
    }
}

} // namespace
