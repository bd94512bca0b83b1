#pragma once

// The data functions of the GDAL vector layer: reading a whole dataset into
// memory, and writing datasets (copies with pending edits, appended shapes,
// new datasets), which GdalVectorDatasetWriter carries out.
//
// The conversions between OGR's and the core's objects and the opening of
// vector data paths, which both reading and writing use, have headers of
// their own; they are included here, so that a reader of GDAL vector data
// needs this header only.

#include "core/layers/defs/GisAttributeDefinition.h"
#include "core/shapes/GisShape.h"
#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GdalVectorDatasetContents.h"
#include "formats/gdal/GdalVectorDatasetEdits.h"
#include "formats/gdal/GdalVectorDatasetOpening.h"
#include "formats/gdal/OgrFeatureConversion.h"

#include <QList>
#include <QString>

#include <functional>

namespace Quillmere::Core::CoordinateSystems {
class CoordinateSystem;
}

namespace Quillmere::Formats::Common::Gdal {

// ---- Reading a whole dataset ----------------------------------------------------

// Reads the first layer of a vector data path into memory: one shape per
// feature whose geometry converts (shapeFromOgrGeometry), in read order, with
// id 0 and every field of the layer as an attribute (unset and null fields as
// invalid values); the layer's field definitions, extent (forced for CSV,
// GTFS and workbook paths; empty when GDAL gives none or an unbounded one) and
// feature count (GDAL's cheap count, else the number of features read, those
// without a shape included). No coordinate system is read.
//
// Progress, when set, gets 0, then (int)(i * 95.0 / count) after every
// 1000th feature i and after the last counted one (only when GDAL knows the
// count cheaply, and never above 95), then 100.
//
// The count a file states for itself reserves room for at most 65536 shapes;
// the list grows as features arrive.
//
// Throws std::runtime_error "Cannot open vector dataset with GDAL: <path>" or
// "Vector dataset has no readable GDAL layer: <path>" with the path as given;
// the path translation's exceptions pass through.
QUILLMERE_FORMATS_EXPORT GdalVectorDatasetContents readVectorDataset(
    const QString& path, const std::function<void(int)>& progress);

// The open of a whole-dataset read (openGdalVectorDataset), shared by
// readVectorDataset and the routing graph builder's read of several layers;
// throws std::runtime_error "Cannot open vector dataset with GDAL: <path>"
// when the path does not open. Not exported.
GDALDatasetUniquePtr openVectorDatasetForReading(const QString& path);

// ---- Writing vector datasets ----------------------------------------------------
//
// Every dataset written here is created aside, in a private folder beside the
// target under the target's own file names, and moved into place file by file
// (each replacing its predecessor in one rename) only once it is complete and
// closed; a failed call leaves the target and the source as they were and
// nothing behind (GdalDatasetStaging). Files of an earlier dataset at the
// target that the new one does not replace are deleted afterwards, but only
// those that belong to it (GdalDatasetFiles). Paths and names go to GDAL as
// UTF-8; failures are std::runtime_error with the texts given below. Each
// call first refuses, touching nothing, a target whose files GDAL could not
// name whole ("Vector dataset path is too long for GDAL to name its files:
// <target>", GdalDatasetStaging::gdalCanName): they would land elsewhere.
//
// Fields are created as the source or the definitions ask, except where that
// would lose values: a type the driver cannot create gives way to the nearest
// one it lists as creatable (a 64-bit integer becomes a 32-bit one when every
// value to be written fits, else a real), a type or width too small for a
// value to be written grows, and a field the driver renames still receives
// its values. A shapefile is written in the text encoding its source
// declared (UTF-8 when none, or when a text to be written needs it).

// Copies a dataset with the pending edits of its GDAL vector layer applied:
// deleted rows are left out, attribute edits (by field name, exactly; names
// no field has are ignored, null values leave the file's value) and geometry
// edits (lines and polygons become multi-lines and multi-polygons) are
// applied to the features the rows name, everything else is copied as it is,
// features without geometry included.
//
// Rows are numbered as the layer reads the dataset (GdalVectorRowScan over
// edits.sourceLayerIndex), and only the layers that selection covers are
// edited. Every layer of the source is copied when the target's driver holds
// several layers in one dataset (a GeoPackage, a SQLite database, a workbook,
// GML, KML, GPX without its derived route and track points), each under its
// own name; otherwise the one layer the rows run over is copied, and a source
// whose selection covers several layers is refused. A single copied layer
// keeps its own name, else (a name that is its file's base name) layerName.
// Feature ids are kept where the source layer names an id column and the
// driver takes one; GeoJSON keeps its members, its features' ids and theirs.
//
// A CSV file or a workbook is copied as the file it is (its columns as they
// are, the separator and line ends of the CSV kept), while its rows are found
// in what the layer reads (the CSV open options, the workbook's virtual
// dataset) and carried over by feature id; a geometry edit is written into the
// columns the geometry came from, as WKT text or as the X and Y of a point. A
// geometry edit those columns cannot hold (a line into X and Y columns), or
// rows that cannot be told apart, are refused before anything is written. A
// table written from a layer that stores its geometry gets it as a WKT column.
//
// Throws "GDAL driver is not available: <driver>", "Cannot open source
// vector dataset with GDAL: <source>", "Source vector dataset has no readable
// layer: <source>", "Cannot create target vector dataset with GDAL:
// <target>", "GDAL failed to create copied vector layer: <target>", "GDAL
// failed to copy vector field: <target>", "GDAL failed to copy vector
// feature: <target>", and for what cannot be written: "GDAL driver <driver>
// writes one layer per dataset and cannot hold the layers of <source>",
// "Edits of layer <name> cannot be written back: <source>", "Geometry of row
// <row> cannot be stored in the geometry columns of <source>", "Cannot tell
// which columns hold the geometry of row <row> of <source>", "Rows of
// <source> cannot be matched to its features", "Cannot replace vector
// dataset file: <file>". No progress is reported.
QUILLMERE_FORMATS_EXPORT void copyVectorDataset(const QString& sourcePath, const QString& targetPath,
    const QString& driverName, const QString& layerName, const GdalVectorDatasetEdits& edits);
// The copy without edits.
QUILLMERE_FORMATS_EXPORT void copyVectorDataset(const QString& sourcePath, const QString& targetPath,
    const QString& driverName, const QString& layerName);

// Adds shapes with their attributes to the first layer of a dataset. The
// definitions (inferred from the shapes when empty) name the values taken
// from each shape (createRows); definitions the layer has no field for (by
// exact name) get one. Null and empty shapes are skipped. A dataset that
// offers transactions (a GeoPackage) takes the shapes in place in one
// transaction; any other is rewritten with them. Into a CSV file or a
// workbook sheet the geometry goes as its columns keep it; shapes other than
// points cannot go into X and Y columns ("Shapes that are not points cannot be
// stored in the coordinate columns of <target>"), and a table without
// geometry columns gets a WKT column.
//
// Progress, when set: 0; for an empty list 100 at once without touching the
// dataset; else (int)((i + 1) * 95.0 / count) after the written shape i when
// i is a multiple of 1000 or the last index, then 100.
//
// Throws "Cannot open target vector dataset for append with GDAL: <target>",
// "Target vector dataset has no writable layer: <target>", "GDAL failed to
// create append field '<name>': <target>", "GDAL failed to append vector
// feature: <target>", and the errors of a copy.
QUILLMERE_FORMATS_EXPORT void appendVectorDataset(const QString& targetPath,
    const QList<Core::Shapes::GisShape*>& shapes,
    const QList<Core::Layers::Defs::GisAttributeDefinition>& definitions,
    const std::function<void(int)>& progress);
// The same into the layer a GDAL vector layer with that source layer index
// reads (the first of them for a negative index): a dataset layer, or a layer
// of a workbook's virtual dataset.
QUILLMERE_FORMATS_EXPORT void appendVectorDataset(const QString& targetPath, int sourceLayerIndex,
    const QList<Core::Shapes::GisShape*>& shapes,
    const QList<Core::Layers::Defs::GisAttributeDefinition>& definitions,
    const std::function<void(int)>& progress);

// Writes a new dataset of one layer from shapes: the layer is named
// layerName, has no coordinate system and the geometry type of the first
// usable shape (inferShapeType), one field per definition (inferred from the
// shapes when empty, kept as given otherwise) and one feature per shape that
// is not null and not empty. A table format (CSV, workbooks) gets the geometry
// as a WKT column in front. The files of an earlier dataset at the target that
// the sidecar suffixes name and that belong to it are replaced. Progress as
// for appendVectorDataset.
//
// Throws "GDAL driver is not available: <driver>", "Cannot create vector
// dataset with GDAL: <target>", "Layer does not contain a supported vector
// geometry type.", "Cannot create vector layer with GDAL: <target>", "GDAL
// failed to create field '<name>': <target>", "GDAL failed to write vector
// feature: <target>", "Cannot replace vector dataset file: <file>".
QUILLMERE_FORMATS_EXPORT void writeVectorDataset(const QString& targetPath, const QString& driverName,
    const QString& layerName, const QList<Core::Shapes::GisShape*>& shapes,
    const QList<Core::Layers::Defs::GisAttributeDefinition>& definitions, const QList<QString>& sidecars,
    const std::function<void(int)>& progress);
// The same with the layer in the coordinate system given (none when null, or
// when GDAL cannot set the system up), as the driver records it: a
// shapefile's .prj, a GeoPackage's gpkg_spatial_ref_sys row ...
QUILLMERE_FORMATS_EXPORT void writeVectorDataset(const QString& targetPath, const QString& driverName,
    const QString& layerName, const QList<Core::Shapes::GisShape*>& shapes,
    const QList<Core::Layers::Defs::GisAttributeDefinition>& definitions, const QList<QString>& sidecars,
    const std::function<void(int)>& progress,
    const Core::CoordinateSystems::CoordinateSystem* coordinateSystem);

// Deletes, for each suffix (with its dot), the file named by the path's
// absolute folder, its complete base name and the suffix, when it exists and
// belongs to the dataset at the path (GdalDatasetFiles::ownSidecars): the main
// file only when its own suffix is listed, and never a file that is another
// dataset merely sharing the base name (x.json beside x.geojson). Failed
// deletions are ignored.
QUILLMERE_FORMATS_EXPORT void removeSidecars(const QString& path, const QList<QString>& suffixes);

} // namespace Quillmere::Formats::Common::Gdal
