#pragma once

#include "core/shapes/GisExtent.h"
#include "formats/QuillmereFormatsExport.h"

#include <optional>

class GDALDataset;
class OGRLayer;

namespace Quillmere::Formats::Common::Gdal {

// The extent of a table's data, as a layer shows and fits it.
//
// A GeoPackage keeps bounds of each table in gpkg_contents, and a SpatiaLite
// file in its statistics tables, and GDAL answers GetExtent with them; but
// those bounds are only informative: scripts, other programs and GDAL
// itself (which writes them when its writer closes) leave them smaller than
// the rows, and a program that commits rows in write-ahead mode while it
// stays open leaves them as they were. An extent taken from them leaves
// rows out of the layer's box, out of a zoom to the layer and out of every
// draw clipped to it. The database's spatial index, kept current by its
// triggers in the transaction that changes a row, is the bounds of the data
// as committed: its root node's cells cover the whole tree, so it is read
// in one row whatever the table's size.
class QUILLMERE_FORMATS_EXPORT GdalTableExtent
{
public:
    // The extent of the layer's rows. For a GeoPackage or SQLite table: the
    // bounds of its spatial index when it has one that SQLite keeps
    // (GeoPackage's rtree_<table>_<column>, SpatiaLite's enabled
    // idx_<table>_<column>); else the rows' finite coordinates, read once;
    // never the stored bounds alone. For other drivers ogrLayerExtent(layer,
    // force). Nothing when the rows have no finite coordinate or, for other
    // drivers, when the driver knows none and the read is not forced.
    static std::optional<Core::Shapes::GisExtent> read(GDALDataset& dataset, OGRLayer& layer, bool force);

    // The bounds of the table's spatial index as the dataset's connection
    // sees it (what another connection committed included): nothing when
    // the dataset is no GeoPackage or SQLite file, the table has no index
    // SQLite keeps, the index holds no row, or its bounds are not finite (a
    // vertex at infinity). The index rounds each box outwards to single
    // precision, so the bounds hold the data and exceed it by at most that
    // rounding.
    static std::optional<Core::Shapes::GisExtent> spatialIndexBounds(GDALDataset& dataset, OGRLayer& layer);

    // Whether the dataset is read through SQLite (GDAL's GPKG and SQLite
    // drivers).
    static bool isSqliteDataset(GDALDataset& dataset);
};

} // namespace Quillmere::Formats::Common::Gdal
