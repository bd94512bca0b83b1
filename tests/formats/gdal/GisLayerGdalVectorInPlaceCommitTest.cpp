// Commits of edits to GeoPackage and SQLite files as programs and people
// leave them (several tables, a table no layer names, a user's index, view,
// triggers and metadata, odd table names, SpatiaLite, another connection in
// WAL mode): the edits go into the layer's own table, and the file's schema
// and every other table stay as they were, read back with sqlite3.

#include "core/common/Logger.h"
#include "core/shapes/GisShapePoint.h"
#include "formats/gdal/GisLayerGdalVector.h"
#include "formats/vector/geopackage/GisLayerGPKG.h"
#include "formats/vector/sqlite/GisLayerSQLite.h"
#include "support/LogRows.h"
#include "support/OgrTestFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gdal_priv.h>
#include <gdal_utils.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Formats::Common::Gdal::GisLayerGdalVector;
using Quillmere::Formats::Vector::GeoPackage::GisLayerGPKG;
using Quillmere::Formats::Vector::Sqlite::GisLayerSQLite;

// ---- The file as sqlite3 reads it --------------------------------------------

void execute(const QString& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "") << "\n" << sql;
    sqlite3_free(error);
    sqlite3_close(db);
}

// Every row of a query, each as its columns' texts joined by '|' (blobs in
// hexadecimal).
std::vector<std::string> rowsOf(sqlite3* db, const std::string& sql)
{
    std::vector<std::string> rows;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db) << "\n" << sql;
        return rows;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            if (i > 0)
                row += '|';
            if (sqlite3_column_type(statement, i) == SQLITE_BLOB) {
                const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, i));
                row += QByteArray(bytes, sqlite3_column_bytes(statement, i)).toHex().toStdString();
            } else if (const unsigned char* text = sqlite3_column_text(statement, i)) {
                row += reinterpret_cast<const char*>(text);
            } else {
                row += "<null>";
            }
        }
        rows.push_back(row);
    }
    sqlite3_finalize(statement);
    return rows;
}

std::string quoted(const std::string& name)
{
    std::string text = "\"";
    for (const char c : name)
        text += c == '"' ? std::string("\"\"") : std::string(1, c);
    return text + "\"";
}

// The schema (sqlite_master) and the rows of every table, in rowid order.
struct DatabaseDump
{
    std::vector<std::string> schema;
    std::map<std::string, std::vector<std::string>> tables;
};

DatabaseDump dump(const QString& path)
{
    DatabaseDump result;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path.toStdString();
        sqlite3_close(db);
        return result;
    }
    // SpatiaLite's functions are not loaded here: its virtual tables are
    // listed in the schema but not read.
    result.schema = rowsOf(db, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name");
    for (const std::string& name : rowsOf(
             db, "SELECT name FROM sqlite_master WHERE type = 'table' AND sql NOT LIKE 'CREATE VIRTUAL%'")) {
        std::string literal;
        for (const char c : name)
            literal += c == '\'' ? std::string("''") : std::string(1, c);
        const bool withoutRowid = !rowsOf(
            db, "SELECT 1 FROM sqlite_master WHERE name = '" + literal + "' AND sql LIKE '%WITHOUT ROWID%'")
                                       .empty();
        result.tables[name]
            = rowsOf(db, "SELECT * FROM " + quoted(name) + (withoutRowid ? "" : " ORDER BY rowid"));
    }
    sqlite3_close(db);
    return result;
}

// The schema is the same, and so is every table but those named (the
// edited table and what the file's own bookkeeping and triggers write).
void expectOnlyTablesChanged(const DatabaseDump& before, const DatabaseDump& after,
    const std::function<bool(const std::string&)>& mayChange)
{
    EXPECT_EQ(after.schema, before.schema);
    std::set<std::string> names;
    for (const auto& [name, rows] : before.tables)
        names.insert(name);
    for (const auto& [name, rows] : after.tables)
        names.insert(name);
    for (const std::string& name : names) {
        if (mayChange(name))
            continue;
        const auto was = before.tables.find(name);
        const auto is = after.tables.find(name);
        ASSERT_TRUE(was != before.tables.end() && is != after.tables.end()) << name;
        EXPECT_EQ(is->second, was->second) << "table " << name;
    }
}

std::vector<std::string> column(const QString& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::vector<std::string> rows = rowsOf(db, sql);
    sqlite3_close(db);
    return rows;
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<cannot read>");
}

// ---- Fixtures made with OGR ------------------------------------------------------

// A point table with NAME (text) and AREA (real): point i at (i, i), named
// "park i", of area 10 i.
OGRLayer* writePointTable(GDALDataset& dataset, const char* name, int count, char** options = nullptr)
{
    OGRSpatialReference wgs84;
    wgs84.importFromEPSG(4326);
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    OGRLayer* layer = dataset.CreateLayer(name, &wgs84, wkbPoint, options);
    EXPECT_NE(layer, nullptr) << name;
    if (layer == nullptr)
        return nullptr;
    OGRFieldDefn text("NAME", OFTString);
    OGRFieldDefn area("AREA", OFTReal);
    EXPECT_EQ(layer->CreateField(&text), OGRERR_NONE);
    EXPECT_EQ(layer->CreateField(&area), OGRERR_NONE);
    for (int i = 1; i <= count; ++i) {
        OGRFeature feature(layer->GetLayerDefn());
        feature.SetField(0, QStringLiteral("park %1").arg(i).toUtf8().constData());
        feature.SetField(1, 10.0 * i);
        feature.SetGeometryDirectly(new OGRPoint(i, i));
        EXPECT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
    return layer;
}

// A GeoPackage as a desktop program leaves it: the point table "parks" and
// a second table "lakes", metadata, a settings table no layer names, an
// index on NAME, a view and an audit table.
void writeTwoTableGeoPackage(const QString& path)
{
    {
        GDALDatasetUniquePtr dataset = Quillmere::Tests::createVectorDataset("GPKG", path);
        ASSERT_TRUE(dataset);
        writePointTable(*dataset, "parks", 6);
        writePointTable(*dataset, "lakes", 3);
        dataset->SetMetadataItem("owner", "city works");
        dataset->GetLayerByName("parks")->SetMetadataItem("survey", "2025");
    }
    execute(path,
        "CREATE TABLE app_settings(key TEXT PRIMARY KEY, value TEXT);"
        "INSERT INTO app_settings VALUES ('zoom', '12'), ('theme', 'dark');"
        "CREATE INDEX parks_name ON parks(NAME);"
        "CREATE VIEW big_parks AS SELECT fid, NAME FROM parks WHERE AREA > 25;"
        "CREATE TABLE audit(fid INTEGER, old_name TEXT, new_name TEXT);");
}

// The GeoPackage above as parks.gpkg in the folder, with the SQL run on it.
QString twoTableGeoPackageWith(const QTemporaryDir& folder, const std::string& sql)
{
    const QString path = folder.filePath("parks.gpkg");
    writeTwoTableGeoPackage(path);
    execute(path, sql);
    return path;
}

std::unique_ptr<GisLayerGdalVector> openTable(const QString& path, const char* table)
{
    std::unique_ptr<GisLayerGdalVector> layer;
    if (QFileInfo(path).suffix() == "gpkg")
        layer = std::make_unique<GisLayerGPKG>(path);
    else
        layer = std::make_unique<GisLayerSQLite>(path);
    GDALAllRegister();
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR));
    EXPECT_TRUE(dataset);
    for (int i = 0; dataset && i < dataset->GetLayerCount(); ++i) {
        if (std::string(dataset->GetLayer(i)->GetName()) == table)
            layer->setSourceLayerIndex(i);
    }
    EXPECT_GE(layer->sourceLayerIndex(), 0) << table;
    layer->open();
    return layer;
}

// The session of every case: a new name on the first feature, the second
// moved, the third deleted and one point added.
void editTable(GisLayerGdalVector& layer, const QString& newName)
{
    ASSERT_TRUE(layer.beginEdit()) << layer.editRefusal().toStdString();
    // As the file spells it (SQLite lower-cases the names it creates).
    QString field = QStringLiteral("NAME");
    for (const auto& definition : layer.attributeDefinitions()) {
        if (definition.name.compare(field, Qt::CaseInsensitive) == 0)
            field = definition.name;
    }
    ASSERT_TRUE(layer.setProviderFeatureAttributesEdit(1, { { field, newName } }));
    ASSERT_TRUE(layer.setProviderFeatureGeometryEdit(2, std::make_unique<GisShapePoint>(20.5, 2.5)));
    ASSERT_TRUE(layer.deleteProviderFeatureEdit(3));
    ASSERT_TRUE(layer.addShapeEdit(
        std::make_unique<GisShapePoint>(7.5, 7.5), { { QStringLiteral("NAME"), QStringLiteral("added") } }));
}

// NAME and geometry of every feature of the table, as OGR reads them.
std::vector<std::string> ogrRows(const QString& path, const char* table)
{
    std::vector<std::string> rows;
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR));
    OGRLayer* layer = dataset ? dataset->GetLayerByName(table) : nullptr;
    if (layer == nullptr)
        return { "<no table>" };
    for (auto& feature : *layer) {
        std::string row = feature->GetFieldAsString("NAME");
        if (const OGRGeometry* geometry = feature->GetGeometryRef())
            row += " " + geometry->exportToWkt();
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::string> editedRows(const std::string& newName)
{
    return { newName + " POINT (1 1)", "park 2 POINT (20.5 2.5)", "park 4 POINT (4 4)", "park 5 POINT (5 5)",
        "park 6 POINT (6 6)", "added POINT (7.5 7.5)" };
}

bool isBookkeeping(const std::string& table, const std::string& edited)
{
    return table == edited || table.rfind("rtree_" + edited + "_", 0) == 0
        || table.rfind("idx_" + edited + "_", 0) == 0 || table == "gpkg_contents"
        || table == "gpkg_ogr_contents" || table == "audit" || table == "sqlite_sequence"
        || table == "geometry_columns_time" || table == "geometry_columns_statistics"
        || table == "geometry_columns_field_infos" || table == "spatialite_history"
        || table == "sql_statements_log";
}

} // namespace

// Each file is edited the same way and committed; the table takes the edits
// and its name, every other table, index, view, trigger and metadata row and
// the file's form stay.
TEST(GdalVectorInPlaceCommit, TheEditsGoIntoTheTableAndTheRestOfTheFileStays)
{
    struct Case
    {
        const char* name;
        const char* file;
        const char* table;
        std::function<void(const QString&)> make;
    };
    const std::string odd = "Counties \"Ström\" 'Ñandú' Mixed";
    const Case cases[] = {
        { "two tables, settings, index, view, metadata and an audit trigger", "parks.gpkg", "parks",
            [](const QString& path) {
                writeTwoTableGeoPackage(path);
                execute(path,
                    "CREATE TRIGGER parks_audit AFTER UPDATE OF NAME ON parks BEGIN "
                    "INSERT INTO audit VALUES (OLD.fid, OLD.NAME, NEW.NAME); END;");
            } },
        { "an odd table name in a file of another name", "counties.gpkg", odd.c_str(),
            [&odd](const QString& path) {
                GDALDatasetUniquePtr dataset = Quillmere::Tests::createVectorDataset("GPKG", path);
                ASSERT_TRUE(dataset);
                writePointTable(*dataset, odd.c_str(), 6);
            } },
        { "a SpatiaLite file with its spatial index", "places.sqlite", "parks",
            [](const QString& path) {
                char** options = CSLSetNameValue(nullptr, "SPATIALITE", "YES");
                GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("SQLite");
                GDALDatasetUniquePtr dataset(
                    driver->Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, options));
                CSLDestroy(options);
                ASSERT_TRUE(dataset);
                writePointTable(*dataset, "parks", 6);
                writePointTable(*dataset, "lakes", 2);
            } },
        { "a GeoPackage another connection holds open in WAL mode", "wal.gpkg", "parks",
            [](const QString& path) {
                writeTwoTableGeoPackage(path);
                execute(path, "PRAGMA journal_mode = WAL;");
            } },
    };
    GDALAllRegister();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString path = folder.filePath(QString::fromUtf8(c.file));
        c.make(path);
        if (::testing::Test::HasFatalFailure())
            return;
        // Another program's connection, holding its committed rows in the
        // write-ahead log while the commit runs.
        sqlite3* other = nullptr;
        if (std::string(c.file) == "wal.gpkg") {
            ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &other), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(other,
                          "PRAGMA wal_autocheckpoint = 0; "
                          "INSERT INTO app_settings VALUES ('scale', '5000');",
                          nullptr, nullptr, nullptr),
                SQLITE_OK);
            ASSERT_GT(QFileInfo(path + "-wal").size(), 0);
        }
        const DatabaseDump before = dump(path);

        const std::unique_ptr<GisLayerGdalVector> layer = openTable(path, c.table);
        ASSERT_TRUE(layer->canEdit()) << layer->editRefusal().toStdString();
        editTable(*layer, QStringLiteral("Wake ✓"));
        ASSERT_TRUE(layer->commitEdit());
        EXPECT_FALSE(layer->isEditing());

        EXPECT_EQ(ogrRows(path, c.table), editedRows("Wake ✓"));
        expectOnlyTablesChanged(
            before, dump(path), [&](const std::string& table) { return isBookkeeping(table, c.table); });
        if (std::string(c.table) == "parks" && std::string(c.file) == "parks.gpkg")
            // OGR writes every column of an edited row, so the trigger on
            // NAME fires for the moved feature too, with its name as it was.
            EXPECT_EQ(column(path, "SELECT * FROM audit"),
                std::vector<std::string>({ "1|park 1|Wake ✓", "2|park 2|park 2" }));
        if (std::string(c.file) == "places.sqlite")
            EXPECT_EQ(column(path,
                          "SELECT spatial_index_enabled FROM geometry_columns "
                          "WHERE f_table_name = 'parks'"),
                std::vector<std::string>({ "1" }));
        if (other) {
            EXPECT_EQ(column(path, "SELECT value FROM app_settings WHERE key = 'scale'"),
                std::vector<std::string>({ "5000" }));
            sqlite3_close(other);
        }
        // The layer reads the file as it is now.
        EXPECT_EQ(
            layer->attributeValueForRow(0, QStringLiteral("NAME")).toString(), QStringLiteral("Wake ✓"));
    }
}

// A trigger that forbids the change refuses the commit with its own words;
// the file stays as it was to the byte and the session keeps its edits, so
// that the user can commit them once the file allows it.
TEST(GdalVectorInPlaceCommit, ATriggersAbortRefusesTheCommitAndChangesNothing)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = twoTableGeoPackageWith(folder,
        "CREATE TRIGGER parks_frozen BEFORE UPDATE ON parks BEGIN "
        "SELECT RAISE(ABORT, 'parks are frozen until the survey ends'); END;");
    const QByteArray bytes = fileBytes(path);
    const QString log = folder.filePath("log.tsv");
    using Quillmere::Core::Common::Logger;
    Logger::setLogPath(log);

    const std::unique_ptr<GisLayerGdalVector> layer = openTable(path, "parks");
    editTable(*layer, QStringLiteral("renamed"));
    EXPECT_FALSE(layer->commitEdit());
    EXPECT_EQ(fileBytes(path), bytes);
    EXPECT_FALSE(QFileInfo::exists(path + "-journal"));
    EXPECT_TRUE(layer->isEditing());
    EXPECT_TRUE(layer->isProviderRowDeleted(2));
    EXPECT_EQ(layer->count(), 1);
    EXPECT_TRUE(
        Quillmere::Tests::logRows(log, "commit.error").contains("parks are frozen until the survey ends"));

    // The survey ended.
    execute(path, "DROP TRIGGER parks_frozen;");
    EXPECT_TRUE(layer->commitEdit());
    Logger::setLogPath(QString());
    EXPECT_EQ(ogrRows(path, "parks"), editedRows("renamed"));
}

// A view, even one registered as a table of features, is no table to write:
// the layer is not editable and says why.
TEST(GdalVectorInPlaceCommit, AViewIsNotEditable)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = twoTableGeoPackageWith(folder,
        "CREATE VIEW north_parks AS SELECT fid, geom, NAME FROM parks WHERE fid > 2;"
        "INSERT INTO gpkg_contents (table_name, data_type, identifier, srs_id) "
        "VALUES ('north_parks', 'features', 'north_parks', 4326);"
        "INSERT INTO gpkg_geometry_columns VALUES ('north_parks', 'geom', 'POINT', 4326, 0, 0);");
    const DatabaseDump before = dump(path);

    const std::unique_ptr<GisLayerGdalVector> view = openTable(path, "north_parks");
    EXPECT_FALSE(view->canEdit());
    EXPECT_FALSE(view->beginEdit());
    EXPECT_TRUE(view->editRefusal().contains("view")) << view->editRefusal().toStdString();
    // The table beside it is.
    EXPECT_TRUE(openTable(path, "parks")->canEdit());
    expectOnlyTablesChanged(before, dump(path), [](const std::string&) { return false; });
}

// A GeoPackage converted from a Latin-1 shapefile keeps the shapefile's
// encoding among its metadata; its text is UTF-8 all the same.
TEST(GdalVectorInPlaceCommit, AConvertedGeoPackageTakesAnyText)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString shapefile = folder.filePath("parks.shp");
    {
        GDALDatasetUniquePtr dataset = Quillmere::Tests::createVectorDataset("ESRI Shapefile", shapefile);
        ASSERT_TRUE(dataset);
        char** options = CSLSetNameValue(nullptr, "ENCODING", "ISO-8859-1");
        writePointTable(*dataset, "parks", 6, options);
        CSLDestroy(options);
    }
    const QString path = folder.filePath("parks.gpkg");
    {
        GDALDatasetH source
            = GDALOpenEx(shapefile.toUtf8().constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
        char* argv[] = { const_cast<char*>("-f"), const_cast<char*>("GPKG"), nullptr };
        GDALVectorTranslateOptions* options = GDALVectorTranslateOptionsNew(argv, nullptr);
        GDALDatasetH converted
            = GDALVectorTranslate(path.toUtf8().constData(), nullptr, 1, &source, options, nullptr);
        GDALVectorTranslateOptionsFree(options);
        ASSERT_NE(converted, nullptr);
        GDALClose(converted);
        GDALClose(source);
    }
    ASSERT_NE(
        column(path, "SELECT metadata FROM gpkg_metadata").front().find("ISO-8859-1"), std::string::npos);

    const std::unique_ptr<GisLayerGdalVector> layer = openTable(path, "parks");
    const QString text = QStringLiteral("Wake ✓ 日本");
    EXPECT_EQ(layer->attributeEditRefusal({ { QStringLiteral("NAME"), text } }), QString());
    editTable(*layer, text);
    EXPECT_TRUE(layer->commitEdit());
    EXPECT_EQ(ogrRows(path, "parks"), editedRows(text.toStdString()));
}

// An edit placed by row reaches the feature the map numbers at that row
// in a table whose ids have gaps and were given out of order, with rows
// without geometry and a user's index whose order is not the ids': the
// other rows stay as they were.
TEST(GdalVectorInPlaceCommit, AnEditByRowReachesItsFeatureInAnIndexedTable)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("plots.gpkg");
    {
        GDALDatasetUniquePtr dataset = Quillmere::Tests::createVectorDataset("GPKG", path);
        ASSERT_TRUE(dataset);
        OGRLayer* layer = dataset->CreateLayer("plots", nullptr, wkbPoint, nullptr);
        ASSERT_NE(layer, nullptr);
        OGRFieldDefn name("NAME", OFTString);
        ASSERT_EQ(layer->CreateField(&name), OGRERR_NONE);
        const qint64 ids[] = { 50, 3, 900, 12, 7, 400, 5, 61, 2, 333 };
        for (int i = 0; i < 10; ++i) {
            OGRFeature feature(layer->GetLayerDefn());
            feature.SetFID(ids[i]);
            feature.SetField(0, QStringLiteral("plot %1").arg(ids[i]).toUtf8().constData());
            if (i != 4)
                feature.SetGeometryDirectly(new OGRPoint(i, i));
            ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
        }
    }
    execute(path,
        "DELETE FROM plots WHERE fid = 12;"
        "CREATE INDEX plots_name ON plots(NAME DESC);");
    // The rows as the map numbers them: 2, 3, 5, 50, 61, 333, 400, 900 (7
    // has no geometry, 12 is gone), so row 4 is the feature with id 61.
    const DatabaseDump before = dump(path);

    const std::unique_ptr<GisLayerGdalVector> layer = openTable(path, "plots");
    ASSERT_TRUE(layer->beginEdit()) << layer->editRefusal().toStdString();
    EXPECT_EQ(layer->attributeValueForRow(4, QStringLiteral("NAME")).toString(), QStringLiteral("plot 61"));
    ASSERT_TRUE(
        layer->setProviderFeatureAttributesEdit(5, { { QStringLiteral("NAME"), QStringLiteral("edited") } }));
    EXPECT_EQ(layer->featureKeyRowsRead(), 8);
    ASSERT_TRUE(layer->commitEdit());

    EXPECT_EQ(
        column(path, "SELECT fid FROM plots WHERE NAME = 'edited'"), std::vector<std::string>({ "61" }));
    const DatabaseDump after = dump(path);
    std::vector<std::string> expected = before.tables.at("plots");
    std::vector<std::string> rows = after.tables.at("plots");
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].rfind("61|", 0) == 0)
            continue;
        EXPECT_EQ(rows[i], expected[i]);
    }
    expectOnlyTablesChanged(
        before, after, [](const std::string& table) { return isBookkeeping(table, "plots"); });
}
