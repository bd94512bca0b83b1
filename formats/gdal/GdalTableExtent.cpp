#include "formats/gdal/GdalTableExtent.h"

#include "formats/gdal/GdalSqliteStatement.h"
#include "formats/gdal/OgrFeatureConversion.h"

#include <QByteArray>
#include <cpl_port.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace Quillmere::Formats::Common::Gdal {

using Core::Shapes::GisExtent;

namespace {

using Statement = GdalSqliteStatement;

std::string quotedIdentifier(const std::string& name)
{
    return GdalSqliteStatement::quotedIdentifier(name);
}

bool isDriver(GDALDataset& dataset, const char* name)
{
    const GDALDriver* driver = dataset.GetDriver();
    return driver != nullptr && EQUAL(driver->GetDescription(), name);
}

// The table a layer reads: GDAL's SQLite driver names a layer over a table
// with several geometry columns "table(column)".
std::string tableOf(OGRLayer& layer, const std::string& column)
{
    std::string name = layer.GetName();
    const std::string suffix = "(" + column + ")";
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.resize(name.size() - suffix.size());
    return name;
}

// The index table that SQLite keeps for the layer's geometry column, with
// the names of its row key and of its x and y bound columns.
struct IndexTable
{
    std::string name;
    const char* key = nullptr;
    const char* minX = nullptr;
    const char* maxX = nullptr;
    const char* minY = nullptr;
    const char* maxY = nullptr;
};

std::optional<IndexTable> indexTableOf(sqlite3* connection, GDALDataset& dataset, OGRLayer& layer)
{
    const char* geometryColumn = layer.GetGeometryColumn();
    if (geometryColumn == nullptr || *geometryColumn == '\0')
        return std::nullopt;
    const std::string column = geometryColumn;
    const std::string table = tableOf(layer, column);
    if (isDriver(dataset, "GPKG"))
        return IndexTable { "rtree_" + table + "_" + column, "id", "minx", "maxx", "miny", "maxy" };
    // A SpatiaLite index is kept by triggers only while it is enabled (1);
    // an index of another kind, or a file without SpatiaLite's columns,
    // has none to read.
    const Statement enabled(connection,
        "SELECT spatial_index_enabled FROM geometry_columns WHERE f_table_name = ?1 COLLATE NOCASE "
        "AND f_geometry_column = ?2 COLLATE NOCASE");
    if (!enabled || !enabled.bind(1, table) || !enabled.bind(2, column) || enabled.step() != SQLITE_ROW
        || sqlite3_column_int(enabled.get(), 0) != 1)
        return std::nullopt;
    return IndexTable { "idx_" + table + "_" + column, "pkid", "xmin", "xmax", "ymin", "ymax" };
}

std::optional<GisExtent> finiteExtent(double minX, double minY, double maxX, double maxY)
{
    if (!std::isfinite(minX) || !std::isfinite(minY) || !std::isfinite(maxX) || !std::isfinite(maxY)
        || minX > maxX || minY > maxY)
        return std::nullopt;
    return GisExtent(minX, minY, maxX, maxY);
}

// Whether the index is SQLite's R*Tree of single-precision boxes in two
// dimensions (columns id, min x, max x, min y, max y), whose nodes this
// file reads as SQLite lays them out.
bool isFloatTreeOfTwoDimensions(sqlite3* connection, const std::string& index)
{
    const Statement declared(
        connection, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE");
    if (!declared || !declared.bind(1, index) || declared.step() != SQLITE_ROW)
        return false;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(declared.get(), 0));
    if (text == nullptr)
        return false;
    QByteArray compact;
    for (const char* c = text; *c != '\0'; ++c) {
        if (!std::isspace(static_cast<unsigned char>(*c)))
            compact.append(char(std::tolower(static_cast<unsigned char>(*c))));
    }
    if (!compact.contains("usingrtree("))
        return false;
    const Statement columns(connection, "SELECT * FROM " + quotedIdentifier(index));
    return columns && sqlite3_column_count(columns.get()) == 5;
}

std::uint32_t bigEndian32(const unsigned char* bytes)
{
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8)
        | std::uint32_t(bytes[3]);
}

float bigEndianFloat(const unsigned char* bytes)
{
    const std::uint32_t bits = bigEndian32(bytes);
    float value = 0.0f;
    static_assert(sizeof(value) == sizeof(bits));
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// The union of the root node's cells: each cell of a node covers its
// subtree, so the root's cover the whole tree. A node is a header of the
// tree's depth and the cell count (two bytes each), then per cell an 8-byte
// key and the box as min x, max x, min y, max y, all big-endian. Nothing for
// an empty tree or a node that does not hold its cells.
std::optional<GisExtent> rootNodeBounds(sqlite3* connection, const std::string& index)
{
    const Statement root(
        connection, "SELECT data FROM " + quotedIdentifier(index + "_node") + " WHERE nodeno = 1");
    if (!root || root.step() != SQLITE_ROW)
        return std::nullopt;
    const auto* node = static_cast<const unsigned char*>(sqlite3_column_blob(root.get(), 0));
    const int bytes = sqlite3_column_bytes(root.get(), 0);
    constexpr int header = 4;
    constexpr int cellBytes = 8 + 4 * 4;
    if (node == nullptr || bytes < header)
        return std::nullopt;
    const int cells = (int(node[2]) << 8) | int(node[3]);
    if (cells < 1 || header + cells * cellBytes > bytes)
        return std::nullopt;
    double minX = HUGE_VAL;
    double minY = HUGE_VAL;
    double maxX = -HUGE_VAL;
    double maxY = -HUGE_VAL;
    for (int i = 0; i < cells; ++i) {
        const unsigned char* box = node + header + i * cellBytes + 8;
        minX = std::fmin(minX, bigEndianFloat(box));
        maxX = std::fmax(maxX, bigEndianFloat(box + 4));
        minY = std::fmin(minY, bigEndianFloat(box + 8));
        maxY = std::fmax(maxY, bigEndianFloat(box + 12));
    }
    return finiteExtent(minX, minY, maxX, maxY);
}

// The bounds by SQL over the index's rows: for a tree this file does not
// read node by node (integer boxes, auxiliary columns). It reads every leaf.
std::optional<GisExtent> aggregateBounds(sqlite3* connection, const IndexTable& index)
{
    const Statement bounds(connection,
        std::string("SELECT MIN(") + index.minX + "), MIN(" + index.minY + "), MAX(" + index.maxX + "), MAX("
            + index.maxY + ") FROM " + quotedIdentifier(index.name));
    if (!bounds || bounds.step() != SQLITE_ROW || sqlite3_column_type(bounds.get(), 0) == SQLITE_NULL)
        return std::nullopt;
    return finiteExtent(sqlite3_column_double(bounds.get(), 0), sqlite3_column_double(bounds.get(), 1),
        sqlite3_column_double(bounds.get(), 2), sqlite3_column_double(bounds.get(), 3));
}

// The index's bounds made exact: the index keeps each box rounded outwards
// to single precision, and the rows whose boxes lie on a rounded edge hold
// the exact one in their geometry, whose envelope the database's ST_
// functions read (GDAL's for a GeoPackage, SpatiaLite's for a SpatiaLite
// table: those the index's triggers call). Usually one or a few rows lie on
// an edge, found by the index in a walk down the nodes that touch it. Where
// more than kMaxEdgeRows do (a grid of parcels on a straight border), the
// walk would visit every node along the edge: that edge keeps its rounded
// value, within single precision of the data's and holding it. So does
// every edge when the functions fail.
constexpr int kMaxEdgeRows = 64;

GisExtent exactBounds(sqlite3* connection, OGRLayer& layer, const IndexTable& index, const GisExtent& rounded)
{
    const char* geometryColumn = layer.GetGeometryColumn();
    const char* fidColumn = layer.GetFIDColumn();
    const std::string table = quotedIdentifier(tableOf(layer, geometryColumn));
    const std::string geometry = quotedIdentifier(geometryColumn);
    const std::string key
        = fidColumn != nullptr && *fidColumn != '\0' ? quotedIdentifier(fidColumn) : "ROWID";
    const std::string tree = quotedIdentifier(index.name);
    // The exact edge from the rows on the rounded one, or the rounded one.
    const auto edge = [&](const char* aggregate, const char* function, const char* column, const char* test,
                          double value) {
        const std::string sql = std::string("SELECT ") + aggregate + "(" + function + "(" + geometry
            + ")), COUNT(*) FROM " + table + " WHERE " + key + " IN (SELECT " + index.key + " FROM " + tree
            + " WHERE " + column + " " + test + " ?1 LIMIT " + std::to_string(kMaxEdgeRows + 1) + ")";
        const Statement rows(connection, sql);
        if (!rows || sqlite3_bind_double(rows.get(), 1, value) != SQLITE_OK || rows.step() != SQLITE_ROW
            || sqlite3_column_type(rows.get(), 0) == SQLITE_NULL
            || sqlite3_column_int(rows.get(), 1) > kMaxEdgeRows)
            return value;
        const double exact = sqlite3_column_double(rows.get(), 0);
        // Within the rounded edge, as the index's boxes hold their rows.
        const bool inside = test[0] == '<' ? exact >= value : exact <= value;
        return std::isfinite(exact) && inside ? exact : value;
    };
    return GisExtent(edge("MIN", "ST_MinX", index.minX, "<=", rounded.xMin()),
        edge("MIN", "ST_MinY", index.minY, "<=", rounded.yMin()),
        edge("MAX", "ST_MaxX", index.maxX, ">=", rounded.xMax()),
        edge("MAX", "ST_MaxY", index.maxY, ">=", rounded.yMax()));
}

} // namespace

bool GdalTableExtent::isSqliteDataset(GDALDataset& dataset)
{
    return isDriver(dataset, "GPKG") || isDriver(dataset, "SQLite");
}

std::optional<GisExtent> GdalTableExtent::spatialIndexBounds(GDALDataset& dataset, OGRLayer& layer)
{
    if (!isSqliteDataset(dataset))
        return std::nullopt;
    auto* connection = static_cast<sqlite3*>(dataset.GetInternalHandle("SQLITE_HANDLE"));
    if (connection == nullptr)
        return std::nullopt;
    const std::optional<IndexTable> index = indexTableOf(connection, dataset, layer);
    if (!index)
        return std::nullopt;
    const std::optional<GisExtent> rounded = isFloatTreeOfTwoDimensions(connection, index->name)
        ? rootNodeBounds(connection, index->name)
        : aggregateBounds(connection, *index);
    if (!rounded)
        return std::nullopt;
    return exactBounds(connection, layer, *index, *rounded);
}

std::optional<GisExtent> GdalTableExtent::read(GDALDataset& dataset, OGRLayer& layer, bool force)
{
    if (!isSqliteDataset(dataset))
        return ogrLayerExtent(layer, force);
    if (std::optional<GisExtent> bounds = spatialIndexBounds(dataset, layer))
        return bounds;
    // Without an index the stored bounds may be stale as well: the rows
    // give the extent. A GeoPackage reads them at every open; another
    // SQLite table (whose driver stores no bounds) only when forced, as
    // before.
    if (!force && !isDriver(dataset, "GPKG"))
        return std::nullopt;
    return ogrFeaturesExtent(layer);
}

} // namespace Quillmere::Formats::Common::Gdal
