#pragma once

// GeoPackage tables whose FIDs are not a dense run, made as a user makes
// them: statements through GDAL's own SQL on a table GDAL wrote, so that the
// table's spatial index follows each FID (its triggers), and the count GDAL
// keeps of the rows stays right.

#include <QString>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <initializer_list>
#include <string>

namespace Quillmere::Tests {

// Runs the statements, in order, on the GeoPackage opened for update; false
// (with a failure recorded) when it cannot be opened. GDAL reports a failed
// statement as an error, which is recorded as a failure too.
inline bool runGeoPackageSql(const QString& path, std::initializer_list<std::string> statements)
{
    GDALAllRegister();
    GDALDatasetUniquePtr dataset(GDALDataset::FromHandle(
        GDALOpenEx(path.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr, nullptr, nullptr)));
    EXPECT_TRUE(dataset) << "cannot open " << path.toStdString();
    if (!dataset)
        return false;
    bool ran = true;
    for (const std::string& statement : statements) {
        CPLErrorReset();
        OGRLayer* result = dataset->ExecuteSQL(statement.c_str(), nullptr, nullptr);
        if (result != nullptr)
            dataset->ReleaseResultSet(result);
        if (CPLGetLastErrorType() >= CE_Failure) {
            ADD_FAILURE() << statement << ": " << CPLGetLastErrorMsg();
            ran = false;
        }
    }
    return ran;
}

// The feature of one FID given another (UPDATE ... SET fid).
inline bool moveGeoPackageFid(const QString& path, const char* table, qint64 from, qint64 to)
{
    return runGeoPackageSql(path,
        { "UPDATE \"" + std::string(table) + "\" SET fid = " + std::to_string(to)
            + " WHERE fid = " + std::to_string(from) });
}

// Every FID multiplied by `factor` (through negative ones, so that no FID
// meets one not moved yet), then the file rewritten compact (VACUUM).
inline bool spreadGeoPackageFids(const QString& path, const char* table, qint64 factor)
{
    const std::string quoted = "\"" + std::string(table) + "\"";
    return runGeoPackageSql(path,
        { "UPDATE " + quoted + " SET fid = -fid",
            "UPDATE " + quoted + " SET fid = -fid * " + std::to_string(factor), std::string("VACUUM") });
}

// Puts in place of the table a view of the same rows and columns (`columns`,
// FID first) that GDAL reads as that layer, with one more row past them whose
// FID SQLite cannot compute ("integer overflow"): every statement that looks
// at all FIDs at once fails, while a reader that goes row by row reads every
// real row before it meets that one. The rows stay in a table GDAL does not
// list; the view takes the table's name.
inline bool replaceGeoPackageTableByFailingView(const QString& path, const char* table, const char* columns)
{
    const std::string name(table);
    const std::string rows = "gpkgext_rows_of_" + name;
    const std::string kept(columns);
    if (!runGeoPackageSql(
            path, { "CREATE TABLE \"" + rows + "\" AS SELECT " + kept + " FROM \"" + name + "\"" }))
        return false;
    // The layer goes through GDAL's own means (its index, triggers and
    // entries with it); the view is registered as it was.
    GDALDatasetUniquePtr dataset(GDALDataset::FromHandle(
        GDALOpenEx(path.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr, nullptr, nullptr)));
    EXPECT_TRUE(dataset) << "cannot open " << path.toStdString();
    if (!dataset)
        return false;
    std::string registration;
    std::string geometryColumns;
    for (int i = 0; i < dataset->GetLayerCount(); ++i) {
        OGRLayer* layer = dataset->GetLayer(i);
        if (name != layer->GetName())
            continue;
        std::string srs = "-1";
        if (OGRLayer* result = dataset->ExecuteSQL(
                ("SELECT srs_id FROM gpkg_contents WHERE table_name = '" + name + "'").c_str(), nullptr,
                nullptr)) {
            if (const OGRFeatureUniquePtr row { result->GetNextFeature() })
                srs = std::to_string(row->GetFieldAsInteger64(0));
            dataset->ReleaseResultSet(result);
        }
        registration = "INSERT INTO gpkg_contents (table_name, data_type, identifier, srs_id) VALUES ('"
            + name + "', 'features', '" + name + "', " + srs + ")";
        geometryColumns = "INSERT INTO gpkg_geometry_columns VALUES ('" + name + "', '"
            + layer->GetGeometryColumn() + "', '" + OGRToOGCGeomType(layer->GetGeomType()) + "', " + srs
            + ", 0, 0)";
        EXPECT_EQ(dataset->DeleteLayer(i), OGRERR_NONE);
        break;
    }
    dataset.reset();
    if (registration.empty())
        return false;
    std::string failingRow = "abs(-9223372036854775807 - 1)";
    for (const char c : kept) {
        if (c == ',')
            failingRow += ", NULL";
    }
    return runGeoPackageSql(path,
        { "CREATE VIEW \"" + name + "\" AS SELECT " + kept + " FROM \"" + rows + "\" UNION ALL SELECT "
                + failingRow,
            registration, geometryColumns });
}

} // namespace Quillmere::Tests
