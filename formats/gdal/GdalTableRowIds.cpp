#include "formats/gdal/GdalTableRowIds.h"

#include "formats/gdal/GdalSqliteStatement.h"

#include <cpl_port.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace Quillmere::Formats::Common::Gdal {

namespace {

using Statement = GdalSqliteStatement;

std::string quotedIdentifier(const std::string& name)
{
    return GdalSqliteStatement::quotedIdentifier(name);
}

// What OGR makes of a row's geometry, as far as the numbering goes.
enum class RowGeometry
{
    None, // no geometry or an empty one: the row takes no number
    Drawn, // a non-empty geometry: the row takes a number
    Unsure, // something this reader does not follow exactly
};

// A reader of WKB that accepts only what it can follow exactly.
class WkbReader
{
public:
    WkbReader(const unsigned char* bytes, std::size_t size)
        : m_bytes(bytes)
        , m_size(size)
    {
    }

    bool atEnd() const { return m_position == m_size; }

    // Whether the geometry at the reader's place is non-empty; nothing when
    // it is not one this reader follows. `expected` is the base type a
    // collection allows (0 for any simple type), `dimensions` the coordinate
    // class a member must share with its collection (-1 for any).
    std::optional<bool> geometry(std::uint32_t expected, int dimensions, int depth)
    {
        if (m_size - m_position < 5)
            return std::nullopt;
        const unsigned char order = m_bytes[m_position];
        if (order > 1)
            return std::nullopt;
        m_little = order == 1;
        ++m_position;
        const std::uint32_t type = uint32();
        const std::uint32_t base = type % 1000;
        const int typeDimensions = int(type / 1000);
        if (type >= 4000 || base < 1 || base > 7 || (expected != 0 && base != expected)
            || (dimensions >= 0 && typeDimensions != dimensions))
            return std::nullopt;
        const std::size_t pointBytes = 8 * (typeDimensions == 0 ? 2 : typeDimensions == 3 ? 4 : 3);
        switch (base) {
        case 1: {
            if (m_size - m_position < pointBytes)
                return std::nullopt;
            const bool xNaN = std::isnan(float64(m_position));
            const bool yNaN = std::isnan(float64(m_position + 8));
            m_position += pointBytes;
            if (xNaN != yNaN)
                return std::nullopt;
            return !xNaN;
        }
        case 2: {
            const std::optional<std::uint32_t> points = count(pointBytes);
            if (!points)
                return std::nullopt;
            m_position += *points * pointBytes;
            return *points > 0;
        }
        case 3: {
            const std::optional<std::uint32_t> rings = count(4);
            if (!rings)
                return std::nullopt;
            for (std::uint32_t ring = 0; ring < *rings; ++ring) {
                const std::optional<std::uint32_t> points = count(pointBytes);
                // A ring without points: whether OGR counts such a polygon
                // as empty is not followed here.
                if (!points || *points == 0)
                    return std::nullopt;
                m_position += *points * pointBytes;
            }
            return *rings > 0;
        }
        default: {
            // Members of a collection of collections are not followed.
            if (depth > 0)
                return std::nullopt;
            const std::optional<std::uint32_t> members = count(5);
            if (!members)
                return std::nullopt;
            const std::uint32_t memberType = base == 7 ? 0 : base - 3;
            bool drawn = false;
            for (std::uint32_t member = 0; member < *members; ++member) {
                const std::optional<bool> memberDrawn = geometry(memberType, typeDimensions, depth + 1);
                if (!memberDrawn)
                    return std::nullopt;
                drawn = drawn || *memberDrawn;
            }
            return drawn;
        }
        }
    }

private:
    std::uint32_t uint32At(std::size_t at) const
    {
        const unsigned char* b = m_bytes + at;
        return m_little ? (std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16)
                   | (std::uint32_t(b[3]) << 24))
                        : ((std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16)
                            | (std::uint32_t(b[2]) << 8) | std::uint32_t(b[3]));
    }
    std::uint32_t uint32()
    {
        const std::uint32_t value = uint32At(m_position);
        m_position += 4;
        return value;
    }
    double float64(std::size_t at) const
    {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) {
            const std::uint64_t byte = m_bytes[at + (m_little ? i : 7 - i)];
            bits |= byte << (8 * i);
        }
        double value = 0;
        std::memcpy(&value, &bits, sizeof(value));
        return value;
    }
    // A count of items of at least `itemBytes` each that the rest can hold.
    std::optional<std::uint32_t> count(std::size_t itemBytes)
    {
        if (m_size - m_position < 4)
            return std::nullopt;
        const std::uint32_t items = uint32();
        if (items > (m_size - m_position) / itemBytes)
            return std::nullopt;
        return items;
    }

    const unsigned char* m_bytes;
    std::size_t m_size;
    std::size_t m_position = 0;
    bool m_little = true;
};

// A GeoPackage geometry blob: "GP", version 0, flags (standard binary, an
// envelope of 0, 4, 6, 6 or 8 doubles, the empty flag), the system id, the
// envelope, then the WKB.
RowGeometry geoPackageGeometry(const unsigned char* blob, std::size_t size)
{
    if (size < 8 || blob[0] != 'G' || blob[1] != 'P' || blob[2] != 0)
        return RowGeometry::Unsure;
    const unsigned char flags = blob[3];
    const bool extended = (flags & 0x20) != 0;
    const bool flaggedEmpty = (flags & 0x10) != 0;
    const int envelope = (flags >> 1) & 0x07;
    static constexpr std::size_t envelopeBytes[] = { 0, 32, 48, 48, 64 };
    if (extended || envelope > 4 || (flags & 0xc0) != 0)
        return RowGeometry::Unsure;
    const std::size_t header = 8 + envelopeBytes[envelope];
    if (size < header)
        return RowGeometry::Unsure;
    WkbReader reader(blob + header, size - header);
    const std::optional<bool> drawn = reader.geometry(0, -1, 0);
    if (!drawn || !reader.atEnd() || *drawn == flaggedEmpty)
        return RowGeometry::Unsure;
    return *drawn ? RowGeometry::Drawn : RowGeometry::None;
}

bool isGeoPackage(GDALDataset& dataset)
{
    const GDALDriver* driver = dataset.GetDriver();
    return driver != nullptr && EQUAL(driver->GetDescription(), "GPKG");
}

// Whether the table is one whose OGR scan runs over the table in rowid order
// and names each row by its id column, the integer primary key: a table
// (not a view) with a rowid, no other key column, and no index holding the
// geometry column (which SQLite could scan instead of the table).
bool scansInRowidOrder(sqlite3* connection, const std::string& table, const std::string& idColumn,
    const std::string& geometryColumn)
{
    const Statement kind(connection, "SELECT type FROM sqlite_master WHERE name = ?1");
    if (!kind || !kind.bind(1, table) || kind.step() != SQLITE_ROW || kind.text(0) != "table"
        || kind.step() != SQLITE_DONE)
        return false;
    if (!Statement(connection, "SELECT rowid FROM " + quotedIdentifier(table) + " LIMIT 0"))
        return false;
    const Statement columns(connection, "PRAGMA table_info(" + quotedIdentifier(table) + ")");
    if (!columns)
        return false;
    bool idIsKey = false;
    bool geometryFound = false;
    int rc = SQLITE_ROW;
    while ((rc = columns.step()) == SQLITE_ROW) {
        const std::string name = columns.text(1);
        const int key = sqlite3_column_int(columns.get(), 5);
        if (name == idColumn) {
            if (key != 1 || !EQUAL(columns.text(2).c_str(), "INTEGER"))
                return false;
            idIsKey = true;
        } else if (key != 0) {
            return false;
        }
        if (name == geometryColumn)
            geometryFound = true;
    }
    if (rc != SQLITE_DONE || !idIsKey || !geometryFound)
        return false;
    const Statement indexes(connection, "PRAGMA index_list(" + quotedIdentifier(table) + ")");
    if (!indexes)
        return false;
    while ((rc = indexes.step()) == SQLITE_ROW) {
        const Statement indexColumns(
            connection, "PRAGMA index_info(" + quotedIdentifier(indexes.text(1)) + ")");
        if (!indexColumns)
            return false;
        int columnRc = SQLITE_ROW;
        while ((columnRc = indexColumns.step()) == SQLITE_ROW) {
            if (EQUAL(indexColumns.text(2).c_str(), geometryColumn.c_str()))
                return false;
        }
        if (columnRc != SQLITE_DONE)
            return false;
    }
    return rc == SQLITE_DONE;
}

} // namespace

std::optional<std::vector<qint64>> GdalTableRowIds::read(GDALDataset& dataset, OGRLayer& layer)
{
    if (!isGeoPackage(dataset))
        return std::nullopt;
    const OGRFeatureDefn* definition = layer.GetLayerDefn();
    const char* idColumn = layer.GetFIDColumn();
    const char* geometryColumn = layer.GetGeometryColumn();
    if (definition == nullptr || definition->GetGeomFieldCount() != 1 || idColumn == nullptr
        || *idColumn == '\0' || geometryColumn == nullptr || *geometryColumn == '\0')
        return std::nullopt;
    auto* connection = static_cast<sqlite3*>(dataset.GetInternalHandle("SQLITE_HANDLE"));
    if (connection == nullptr)
        return std::nullopt;
    const std::string table = layer.GetName();
    if (!scansInRowidOrder(connection, table, idColumn, geometryColumn))
        return std::nullopt;

    const Statement rows(connection,
        "SELECT " + quotedIdentifier(idColumn) + ", " + quotedIdentifier(geometryColumn) + " FROM "
            + quotedIdentifier(table) + " NOT INDEXED");
    if (!rows)
        return std::nullopt;
    std::vector<qint64> ids;
    int rc = SQLITE_ROW;
    while ((rc = rows.step()) == SQLITE_ROW) {
        if (sqlite3_column_type(rows.get(), 0) != SQLITE_INTEGER)
            return std::nullopt;
        const int type = sqlite3_column_type(rows.get(), 1);
        if (type == SQLITE_NULL)
            continue;
        if (type != SQLITE_BLOB)
            return std::nullopt;
        const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(rows.get(), 1));
        const int size = sqlite3_column_bytes(rows.get(), 1);
        const RowGeometry geometry
            = blob != nullptr ? geoPackageGeometry(blob, std::size_t(size)) : RowGeometry::Unsure;
        if (geometry == RowGeometry::Unsure)
            return std::nullopt;
        if (geometry == RowGeometry::None)
            continue;
        // The OGR scan ends before a row number would pass INT_MAX - 1;
        // such a table is left to it.
        if (ids.size() + 2 >= std::size_t(std::numeric_limits<int>::max()))
            return std::nullopt;
        ids.push_back(sqlite3_column_int64(rows.get(), 0));
    }
    if (rc != SQLITE_DONE)
        return std::nullopt;
    return ids;
}

} // namespace Quillmere::Formats::Common::Gdal
