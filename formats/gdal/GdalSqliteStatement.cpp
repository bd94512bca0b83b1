/*
 * Owns one SQLite statement from prepare to finalise: parameters are bound first, then a step that
 * returns a row lets its columns be read.
 */
#include "formats/gdal/GdalSqliteStatement.h"

namespace Quillmere::Formats::Common::Gdal {

GdalSqliteStatement::GdalSqliteStatement(sqlite3* connection, const std::string& sql)
{
    if (sqlite3_prepare_v2(connection, sql.c_str(), int(sql.size()), &m_statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
    }
}

GdalSqliteStatement::~GdalSqliteStatement()
{
    // Finalising null does nothing, so a failed prepare needs no test here.
    sqlite3_finalize(m_statement);
}

bool GdalSqliteStatement::bind(int index, const std::string& text) const
{
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string may end before the step.
    return sqlite3_bind_text(m_statement, index, text.c_str(), int(text.size()), SQLITE_TRANSIENT)
        == SQLITE_OK;
}

int GdalSqliteStatement::step() const
{
    return sqlite3_step(m_statement);
}

std::string GdalSqliteStatement::text(int column) const
{
    const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    // Copied because SQLite's pointer lasts only until the next step or finalise.
    return value != nullptr ? std::string(value) : std::string();
}

std::string GdalSqliteStatement::quotedIdentifier(const std::string& name)
{
    std::string quoted = "\"";
    for (const char c : name) {
        quoted += c;
        // For example, a"b becomes "a""b".
        if (c == '"')
            quoted += '"';
    }
    quoted += '"';
    return quoted;
}

} // namespace Quillmere::Formats::Common::Gdal
