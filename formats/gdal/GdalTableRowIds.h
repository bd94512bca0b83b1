#pragma once

#include "formats/QuillmereFormatsExport.h"

#include <QtGlobal>

#include <optional>
#include <vector>

class GDALDataset;
class OGRLayer;

namespace Quillmere::Formats::Common::Gdal {

// The feature ids of a GeoPackage table's rows, in the order and with the
// rows GdalVectorRowScan numbers them, read through SQLite without making a
// feature of each row: numbering a table of a million rows through OGR reads
// and decodes every geometry, seconds before the first edit can be placed.
//
// An edit is written to the feature its row's id names, so a wrong id writes
// it onto another feature. The read therefore answers only where it is sure
// to give what the OGR scan gives, and nothing everywhere else (the caller
// then numbers the rows through OGR):
// - Order: GDAL reads a table without filter by one SELECT of the id and
//   geometry columns; SQLite answers it by scanning the table in rowid order
//   unless an index holds both columns, when it may scan that index in its
//   own order instead. The read scans the table itself (NOT INDEXED), and
//   answers nothing for a table with an index on its geometry column, whose
//   OGR scan could follow the index. A table without rowid, or whose id
//   column is not its integer primary key, or a view, is left to OGR too.
// - Rows: a row takes a number when OGR gives it a non-empty geometry. A
//   NULL takes none. A blob is read as GeoPackage binary: header, then
//   ISO WKB of the seven simple types in two to four dimensions, laid out
//   exactly (nothing left over); empty as OGR's IsEmpty reads it (no points,
//   a point whose coordinates are both NaN). Anything else (another
//   encoding, an extended or malformed blob, a header whose empty flag
//   disagrees with its geometry, a ring without points, a point with one
//   NaN coordinate, an id that is no integer) makes the whole read answer
//   nothing rather than guess what OGR makes of it.
class QUILLMERE_FORMATS_EXPORT GdalTableRowIds
{
public:
    // The ids of the layer's rows that take a row number, in number order,
    // read through the dataset's own SQLite connection (what it sees of the
    // file, rows another connection committed included); nothing when the
    // dataset is no GeoPackage or the read is not sure (see above).
    static std::optional<std::vector<qint64>> read(GDALDataset& dataset, OGRLayer& layer);
};

} // namespace Quillmere::Formats::Common::Gdal
