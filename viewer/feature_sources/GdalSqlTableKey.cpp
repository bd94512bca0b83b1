#include "viewer/feature_sources/GdalSqlTableKey.h"

#include "viewer/feature_sources/GdalFeatureReader.h"

#include <cpl_error.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <functional>
#include <sqlite3.h>

namespace Quillmere::Viewer::FeatureSources {

namespace {

// Runs a statement and hands each row of its answer to `row` until it
// answers false; false when the statement fails, also after some rows (a
// step that fails ends the answer as its last row would, but leaves GDAL's
// error behind), or `row` stopped it. The dataset's own answer set is
// released on every path.
bool eachRowWhile(GDALDataset& dataset, const std::string& sql, const std::function<bool(OGRFeature&)>& row)
{
    CPLErrorReset();
    OGRLayer* result = dataset.ExecuteSQL(sql.c_str(), nullptr, nullptr);
    if (result == nullptr)
        return false;
    bool going = true;
    while (going) {
        OGRFeatureUniquePtr feature(result->GetNextFeature());
        if (!feature)
            break;
        going = row(*feature);
    }
    dataset.ReleaseResultSet(result);
    return going && CPLGetLastErrorType() < CE_Failure;
}

// eachRowWhile for every row.
bool eachRow(GDALDataset& dataset, const std::string& sql, const std::function<void(OGRFeature&)>& row)
{
    return eachRowWhile(dataset, sql, [&row](OGRFeature& feature) {
        row(feature);
        return true;
    });
}

// The one integer of a row of an answer; a driver may take a column it
// reads as an integer key for the row's FID instead of a field.
bool integerOf(const OGRFeature& row, qint64& value)
{
    if (row.GetFieldCount() > 0) {
        if (!row.IsFieldSetAndNotNull(0))
            return false;
        value = row.GetFieldAsInteger64(0);
        return true;
    }
    if (row.GetFID() == OGRNullFID)
        return false;
    value = row.GetFID();
    return true;
}

} // namespace

GdalSqlTableKey::GdalSqlTableKey(GDALDataset& dataset, OGRLayer& layer)
    : m_dataset(dataset)
{
    const char* column = layer.GetFIDColumn();
    if (column == nullptr || *column == '\0')
        return;
    m_table = GdalFeatureReader::quotedIdentifier(layer.GetName());
    m_column = GdalFeatureReader::quotedIdentifier(column);
}

std::optional<GdalSqlTableKey::Range> GdalSqlTableKey::range() const
{
    if (!usable())
        return std::nullopt;
    // The FID at one end; nullopt when the statement fails, -1 in `fid` and
    // false when the table has no rows.
    const auto end = [this](const char* aggregate, qint64& fid) -> std::optional<bool> {
        bool known = false;
        const std::string sql = std::string("SELECT ") + aggregate + "(" + m_column + ") FROM " + m_table;
        if (!eachRow(m_dataset, sql, [&](OGRFeature& row) { known = known || integerOf(row, fid); }))
            return std::nullopt;
        return known;
    };
    Range range;
    const std::optional<bool> first = end("MIN", range.first);
    if (!first)
        return std::nullopt;
    if (!*first)
        return Range();
    const std::optional<bool> last = end("MAX", range.last);
    if (!last)
        return std::nullopt;
    if (!*last)
        return Range();
    range.empty = false;
    return range;
}

bool GdalSqlTableKey::runStarts(
    qint64 rowsPerRun, std::vector<qint64>& starts, const std::string& indexedTable) const
{
    starts.clear();
    if (!usable())
        return false;
    rowsPerRun = std::max<qint64>(rowsPerRun, 1);
    const std::string table
        = indexedTable.empty() ? m_table : GdalFeatureReader::quotedIdentifier(indexedTable.c_str());
    const std::string column = indexedTable.empty() ? m_column : std::string("\"rowid\"");
    // From the first row, each start is the row `rowsPerRun` rows past the
    // one before: SQLite steps the key from the last start on, a run at a
    // time, and the whole walk is one statement with an answer of one row
    // per run.
    const std::string sql = "WITH RECURSIVE run(start) AS (SELECT MIN(" + column + ") FROM " + table
        + " UNION ALL SELECT (SELECT " + column + " FROM " + table + " WHERE " + column
        + " >= run.start ORDER BY " + column + " LIMIT 1 OFFSET " + std::to_string(rowsPerRun)
        + ") FROM run WHERE run.start IS NOT NULL)"
        + " SELECT start AS run_start FROM run WHERE start IS NOT NULL";
    bool ordered = true;
    const bool answered = eachRow(m_dataset, sql, [&](OGRFeature& row) {
        qint64 start = 0;
        if (!integerOf(row, start))
            return;
        ordered = ordered && (starts.empty() || start > starts.back());
        starts.push_back(start);
    });
    if (!answered || !ordered) {
        starts.clear();
        return false;
    }
    return true;
}

std::optional<bool> GdalSqlTableKey::holds(qint64 fid) const
{
    if (!usable())
        return std::nullopt;
    bool found = false;
    const std::string sql
        = "SELECT COUNT(*) FROM " + m_table + " WHERE " + m_column + " = " + std::to_string(fid);
    if (!eachRow(m_dataset, sql, [&](OGRFeature& row) {
            qint64 count = 0;
            found = found || (integerOf(row, count) && count > 0);
        }))
        return std::nullopt;
    return found;
}

bool GdalSqlTableKey::fids(std::vector<qint64>& fids, std::optional<qint64> after,
    const std::function<bool()>& stopRequested, const std::string& indexedTable) const
{
    if (!usable())
        return false;
    const std::string table
        = indexedTable.empty() ? m_table : GdalFeatureReader::quotedIdentifier(indexedTable.c_str());
    const std::string column = indexedTable.empty() ? m_column : std::string("\"rowid\"");
    std::string sql = "SELECT " + column + " FROM " + table;
    if (after)
        sql += " WHERE " + column + " > " + std::to_string(*after);
    sql += " ORDER BY " + column;
    const auto stopped
        = [&](std::size_t rows) { return rows % 4096 == 0 && stopRequested && stopRequested(); };
    std::size_t rows = 0;
    if (auto* connection = static_cast<sqlite3*>(m_dataset.GetInternalHandle("SQLITE_HANDLE"))) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            sqlite3_finalize(statement);
            return false;
        }
        int step = SQLITE_ROW;
        for (;;) {
            step = sqlite3_step(statement);
            if (step != SQLITE_ROW || stopped(++rows))
                break;
            // The key of a rowid table is never null.
            fids.push_back(sqlite3_column_int64(statement, 0));
        }
        sqlite3_finalize(statement);
        return step == SQLITE_DONE;
    }
    return eachRowWhile(m_dataset, sql, [&](OGRFeature& row) {
        qint64 fid = 0;
        if (stopped(++rows))
            return false;
        if (integerOf(row, fid))
            fids.push_back(fid);
        return true;
    });
}

std::string GdalSqlTableKey::spatialIndexIdTable(OGRLayer& layer)
{
    const char* geometryColumn = layer.GetGeometryColumn();
    if (geometryColumn == nullptr || *geometryColumn == '\0')
        return {};
    return std::string("rtree_") + layer.GetName() + "_" + geometryColumn + "_rowid";
}

} // namespace Quillmere::Viewer::FeatureSources
