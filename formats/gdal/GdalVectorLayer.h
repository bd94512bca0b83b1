#pragma once

// Conversion between GDAL's vector object model (OGR features, fields and
// geometries) and the core's shapes and attribute definitions. Every vector
// read and write of the formats library goes through these functions.
//
// Geometry crosses in two dimensions only: Z and M values are dropped on
// reading, and lines and polygons are always written as multi geometries.
// The functions keep no state and lock nothing; they may run on any thread as
// long as the GDAL objects passed in are not used elsewhere at the same time.
// Only inferShapeType, the dataset path functions and readVectorDataset throw;
// the others report trouble through a null or invalid result.

#include "core/layers/defs/GisAttributeDefinition.h"
#include "core/layers/defs/GisAttributeType.h"
#include "core/shapes/GisShape.h"
#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapeType.h"
#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GdalVectorDatasetContents.h"
#include "formats/gdal/GdalVectorDatasetEdits.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <gdal_priv.h>
#include <ogr_core.h>

#include <functional>
#include <memory>
#include <optional>

class OGRFeature;
class OGRFieldDefn;
class OGRGeometry;
class OGRLayer;
class OGRLineString;
class OGRPolygon;

namespace Quillmere::Core::Shapes {
class GisShapePolygon;
}

namespace Quillmere::Formats::Common::Gdal {

// OGR field type to attribute type: integers (32 and 64 bit) to Integer, reals
// to Real, dates and date-times to DateTime, everything else (lists, strings,
// binary, times) to String. No OGR type maps to Boolean.
QUILLMERE_FORMATS_EXPORT Core::Layers::Defs::GisAttributeType attributeTypeFromOgrType(OGRFieldType type);

// By the definition's type only: Integer to OFTInteger64, Real to OFTReal,
// Boolean to OFTInteger (0 or 1), DateTime to OFTDateTime, anything else to
// OFTString.
QUILLMERE_FORMATS_EXPORT OGRFieldType ogrFieldTypeForAttributeDefinition(
    const Core::Layers::Defs::GisAttributeDefinition& definition);

// Points (1, 8, 11) to wkbPoint, lines (3, 13) to wkbMultiLineString, polygons
// (5, 15) to wkbMultiPolygon, every other code to wkbUnknown.
QUILLMERE_FORMATS_EXPORT OGRwkbGeometryType ogrGeometryTypeForShapeType(Core::Shapes::GisShapeType type);

// Layer 0 of the dataset, or null for a null dataset or one without layers.
QUILLMERE_FORMATS_EXPORT OGRLayer* firstLayer(GDALDataset* dataset);

// Name (UTF-8), type, width and precision of an OGR field; {"", String, 0, 0}
// for null.
QUILLMERE_FORMATS_EXPORT Core::Layers::Defs::GisAttributeDefinition attributeDefinitionFromOgrField(
    const OGRFieldDefn* field);

// The value of one field: int, double or qlonglong for the numeric types, a
// QDate or a local-time QDateTime (whole seconds, time zone dropped) for
// dates, GDAL's text form decoded as UTF-8 for every other type. An invalid
// QVariant for a null feature, an index outside the fields, an unset or null
// field, or a date GDAL cannot read.
QUILLMERE_FORMATS_EXPORT QVariant variantFromOgrField(const OGRFeature* feature, int index);

// Writes one field from a value interpreted by the definition's type. Nothing
// is written for a null feature or a null or invalid value, so the field keeps
// what it held. A DateTime definition takes a date-time, else a date (at
// midnight), else writes nothing; the time-zone flag is always "unknown".
// Likewise an Integer or Real definition writes nothing for a value that is
// no number (text such as "abc"), and an Integer one for a number beyond the
// 64-bit range; other numbers are rounded half away from zero.
QUILLMERE_FORMATS_EXPORT void setOgrFieldValue(OGRFeature* feature, int index,
    const Core::Layers::Defs::GisAttributeDefinition& definition, const QVariant& value);

// A dBase field name from a free attribute name: keeps ASCII letters, digits,
// the underscore and non-ASCII letters and numbers (other UTF-16 units are
// dropped), "FIELD" when nothing is left, cut to 10 units, then upper-cased.
// Names are not made unique.
QUILLMERE_FORMATS_EXPORT QString sanitizeDbaseFieldName(const QString& name);

// A point, polyline or polygon for an OGR geometry, in 2D, id 0 and no
// attributes; null for a null or empty geometry, for curve and surface types
// and for geometries that leave nothing usable. A multi-point gives its first
// point; a collection gives the polygon of all its polygon members, else the
// polyline of its line members, else its first point. Interior rings become
// ordinary parts; rings keep their closing vertex.
QUILLMERE_FORMATS_EXPORT std::unique_ptr<Core::Shapes::GisShape> shapeFromOgrGeometry(
    const OGRGeometry* geometry);

// Appends one point per vertex of the line (nothing for null).
QUILLMERE_FORMATS_EXPORT void appendLineStringPart(
    QList<Core::Shapes::GisShapePoint>& points, const OGRLineString* line);

// Adds the exterior ring and then each interior ring as a part, skipping rings
// of fewer than 3 points (nothing for null).
QUILLMERE_FORMATS_EXPORT void appendPolygonParts(
    Core::Shapes::GisShapePolygon& polygon, const OGRPolygon* ogrPolygon);

// An OGR geometry for a shape: an OGRPoint (empty for an empty point), an
// OGRMultiLineString of the parts with 2 or more points, or an
// OGRMultiPolygon of the rings with 3 or more points, each closed. Rings are
// grouped by containment with the even-odd rule: a ring inside an odd number
// of other rings is a hole of the innermost of them, any other ring the
// exterior ring of a polygon of its own (an island in a lake is a polygon
// again). Null for a shape of another class.
QUILLMERE_FORMATS_EXPORT std::unique_ptr<OGRGeometry> ogrGeometryFromShape(
    const Core::Shapes::GisShape& shape);

// The type of the first non-null, non-empty point (1), polyline (3) or
// polygon (5) in the list. Throws std::runtime_error("Layer does not contain
// a supported vector geometry type.") when there is none.
QUILLMERE_FORMATS_EXPORT Core::Shapes::GisShapeType inferShapeType(
    const QList<Core::Shapes::GisShape*>& shapes);

// One definition per attribute name met (names differing only in case count
// once, spelled as first met), named by sanitizeDbaseFieldName and typed by
// the first non-null value under exactly that name: bool Boolean, the integral
// types up to 64 bits Integer, double and float Real, QDate and QDateTime
// DateTime, anything else String (length 254; others 18, Real with 6
// decimals).
QUILLMERE_FORMATS_EXPORT QList<Core::Layers::Defs::GisAttributeDefinition> inferAttributeDefinitions(
    const QList<Core::Shapes::GisShape*>& shapes);

// One row per shape (null shapes included), keyed by the definitions' names:
// each takes the value of the first attribute (in hash order) whose name or
// sanitised name equals the definition's name ignoring case; an invalid
// QVariant when none does.
QUILLMERE_FORMATS_EXPORT QList<Core::Shapes::GisAttributes> createRows(
    const QList<Core::Shapes::GisShape*>& shapes,
    const QList<Core::Layers::Defs::GisAttributeDefinition>& definitions);

// ---- Opening vector data paths ------------------------------------------------

// The name under which GDAL opens a vector data path: a spreadsheet workbook
// becomes the path of its generated virtual dataset (written anew on each
// call), else a GTFS feed becomes "GTFS:" plus its folder; any other path is
// returned as it is. The exceptions of the workbook's virtual dataset pass
// through.
QUILLMERE_FORMATS_EXPORT QString gdalVectorDatasetPath(const QString& path);

// Opens a vector data path as every reader of the formats library does:
// registers the drivers, translates the path (gdalVectorDatasetPath) and opens
// the result read-only in vector mode; a translated path with the suffix csv
// (any case) gets the CSV options that type the columns and build points from
// a WKT column or an X/Y column pair. GDAL's error state is reset first, so
// after a null result CPLGetLastErrorMsg() tells why this open failed. The
// translation's exceptions pass through.
QUILLMERE_FORMATS_EXPORT GDALDatasetUniquePtr openGdalVectorDataset(const QString& path);

// The same open for a name that gdalVectorDatasetPath has translated already:
// nothing is translated or written, so a reader that resolved the name once
// may open it again on any thread without throwing.
QUILLMERE_FORMATS_EXPORT GDALDatasetUniquePtr openTranslatedGdalVectorDataset(const QString& datasetPath);

// ---- Features ------------------------------------------------------------------

// Shape type code of an OGR geometry type, Z and M dropped: points and
// multi-points 1, line strings and multi-line strings 3, polygons and
// multi-polygons 5, everything else (unknown, collections, curves) 0.
QUILLMERE_FORMATS_EXPORT Core::Shapes::GisShapeType shapeTypeFromOgrGeometryType(OGRwkbGeometryType type);

// The layer's extent from OGR's GetExtent, computed by a full read when
// forced; nothing when GDAL gives none, or reports success with an envelope
// it left unbounded.
QUILLMERE_FORMATS_EXPORT std::optional<Core::Shapes::GisExtent> ogrLayerExtent(OGRLayer& layer, bool force);

// The feature has a geometry and OGR does not call it empty: the test that
// decides whether a feature takes a row (see GdalVectorRowScan).
QUILLMERE_FORMATS_EXPORT bool hasDrawableGeometry(const OGRFeature* feature);

// Every field of the feature by its UTF-8 name (variantFromOgrField); of two
// fields with the same name the later wins. Empty for null.
QUILLMERE_FORMATS_EXPORT Core::Shapes::GisAttributes attributesFromFeature(const OGRFeature* feature);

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

// ---- Writing vector datasets ----------------------------------------------------
//
// Every dataset written here is created aside, in a private folder beside the
// target under the target's own file names, and moved into place file by file
// (each replacing its predecessor in one rename) only once it is complete and
// closed; a failed call leaves the target and the source as they were and
// nothing behind (GdalDatasetStaging). Files of an earlier dataset at the
// target that the new one does not replace are deleted afterwards, but only
// those that belong to it (GdalDatasetFiles). Paths and names go to GDAL as
// UTF-8; failures are std::runtime_error with the texts given below.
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
// whose selection covers several layers is refused. A single copied layer is
// named layerName. Feature ids are kept where the source layer names an id
// column and the driver takes one; GeoJSON features keep their ids and
// foreign members.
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
QUILLMERE_FORMATS_EXPORT void copyVectorDataset(
    const QString& sourcePath, const QString& targetPath, const QString& driverName, const QString& layerName);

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
    const QList<Core::Layers::Defs::GisAttributeDefinition>& definitions, const std::function<void(int)>& progress);
// The same into the layer a GDAL vector layer with that source layer index
// reads (the first of them for a negative index): a dataset layer, or a layer
// of a workbook's virtual dataset.
QUILLMERE_FORMATS_EXPORT void appendVectorDataset(const QString& targetPath, int sourceLayerIndex,
    const QList<Core::Shapes::GisShape*>& shapes,
    const QList<Core::Layers::Defs::GisAttributeDefinition>& definitions, const std::function<void(int)>& progress);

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

// Deletes, for each suffix (with its dot), the file named by the path's
// absolute folder, its complete base name and the suffix, when it exists and
// belongs to the dataset at the path (GdalDatasetFiles::ownSidecars): the main
// file only when its own suffix is listed, and never a file that is another
// dataset merely sharing the base name (x.json beside x.geojson). Failed
// deletions are ignored.
QUILLMERE_FORMATS_EXPORT void removeSidecars(const QString& path, const QList<QString>& suffixes);

} // namespace Quillmere::Formats::Common::Gdal
