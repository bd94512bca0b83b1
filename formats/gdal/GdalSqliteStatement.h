#pragma once

#include <sqlite3.h>
#include <string>

namespace Quillmere::Formats::Common::Gdal {

// One prepared statement on an SQLite connection (GDAL's own, for a
// GeoPackage or SQLite dataset), finalised on every path. A statement that
// does not prepare converts to false; nothing here throws.
class GdalSqliteStatement
{
public:
    GdalSqliteStatement(sqlite3* connection, const std::string& sql);
    ~GdalSqliteStatement();
    GdalSqliteStatement(const GdalSqliteStatement&) = delete;
    GdalSqliteStatement& operator=(const GdalSqliteStatement&) = delete;

    explicit operator bool() const { return m_statement != nullptr; }
    sqlite3_stmt* get() const { return m_statement; }
    // Binds text to the 1-based parameter; false when SQLite refuses.
    bool bind(int index, const std::string& text) const;
    // SQLite's answer to the step: SQLITE_ROW, SQLITE_DONE or an error.
    int step() const;
    // The column of the current row as text; empty for NULL.
    std::string text(int column) const;

    // A name as an SQL identifier: in double quotes, each double quote
    // doubled, so that no table or column name can change the statement.
    static std::string quotedIdentifier(const std::string& name);

private:
    sqlite3_stmt* m_statement = nullptr;
};

} // namespace Quillmere::Formats::Common::Gdal
