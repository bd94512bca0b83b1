#pragma once

#include "viewer/QuillmereViewerExport.h"

#include <QtGlobal>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class GDALDataset;
class OGRLayer;

namespace Quillmere::Viewer::FeatureSources {

// What the key of a GeoPackage or SQLite table tells through SQL, without
// reading its rows: the first and the last FID, and where each run of so
// many rows starts. The FID column is the table's rowid, so SQLite finds
// the first and the last FID at once from the table's key, and steps from
// row to row without reading what a row holds.
//
// Every answer comes from statements of the dataset's own SQL; a statement
// that fails gives no answer (nullopt or false) rather than an empty one, so
// that a caller never takes a table it could not read for an empty one.
// Runs on the thread that holds the dataset; a statement may move the read
// position of the dataset's layers, which a reader of the dataset forgets
// first (GdalFeatureReader::forgetReadPosition).
class QUILLMERE_VIEWER_EXPORT GdalSqlTableKey
{
public:
    // The layer's table and FID column, quoted for SQL; a layer without a
    // FID column (nothing to ask the key for) gives a key that answers
    // nothing.
    GdalSqlTableKey(GDALDataset& dataset, OGRLayer& layer);

    bool usable() const { return !m_table.empty() && !m_column.empty(); }

    struct Range
    {
        // Both -1 and `empty` for a table without rows.
        bool empty = true;
        qint64 first = -1;
        qint64 last = -1;
    };
    // The lowest and the highest FID, asked apart (in one statement SQLite
    // reads every row for them); nullopt when a statement fails.
    std::optional<Range> range() const;

    // The FID that starts every run of `rowsPerRun` rows in FID order, from
    // the first row on (ascending; empty for a table without rows): one
    // statement that steps through the key alone. Through the spatial index's
    // table of ids when `indexedTable` names one (rows without geometry,
    // which it leaves out, are then not counted), else through the table's
    // own key. False when the statement fails.
    bool runStarts(
        qint64 rowsPerRun, std::vector<qint64>& starts, const std::string& indexedTable = {}) const;

    // Whether the table holds a row of that FID (one lookup of the key);
    // nullopt when the statement fails.
    std::optional<bool> holds(qint64 fid) const;

    // Every FID of the table in ascending order, or (`after` set) those past
    // it, appended to `fids`: one statement that steps through the key
    // alone, straight through the dataset's SQLite connection where it
    // gives one (a row costs tens of nanoseconds there, against about a
    // microsecond through an answer layer). Asks stopRequested every 4096
    // rows. Through the spatial index's table of ids when `indexedTable`
    // names one: a small fraction of the table's pages, but without the
    // rows that have no geometry. False when the statement fails or was
    // stopped (`fids` then holds some of them).
    bool fids(std::vector<qint64>& fids, std::optional<qint64> after = std::nullopt,
        const std::function<bool()>& stopRequested = {}, const std::string& indexedTable = {}) const;

    // The shadow table of a GeoPackage spatial index that holds one row per
    // indexed feature, keyed by its FID ("rtree_<table>_<column>_rowid");
    // empty for a layer without a geometry column.
    static std::string spatialIndexIdTable(OGRLayer& layer);

private:
    GDALDataset& m_dataset;
    std::string m_table;
    std::string m_column;
};

} // namespace Quillmere::Viewer::FeatureSources
