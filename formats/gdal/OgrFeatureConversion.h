#pragma once

// Conversion between GDAL's vector object model (OGR features, fields and
// geometries) and the core's shapes and attribute definitions. Every vector
// read and write of the formats library goes through these functions: the
// GDAL vector layer's reading and its dataset writer alike.
//
// Geometry crosses in two dimensions only: Z and M values are dropped on
// reading, and lines and polygons are always written as multi geometries.
// The functions keep no state and lock nothing; they may run on any thread as
// long as the GDAL objects passed in are not used elsewhere at the same time.
// Only inferShapeType throws; the others report trouble through a null or
// invalid result.

#include "core/layers/defs/GisAttributeDefinition.h"
#include "core/layers/defs/GisAttributeType.h"
#include "core/shapes/GisExtent.h"
#include "core/shapes/GisShape.h"
#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapeType.h"
#include "formats/QuillmereFormatsExport.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <ogr_core.h>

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

// ---- Type tables ----------------------------------------------------------------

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

// Shape type code of an OGR geometry type, Z and M dropped: points and
// multi-points 1, line strings and multi-line strings 3, polygons and
// multi-polygons 5, everything else (unknown, collections, curves) 0.
QUILLMERE_FORMATS_EXPORT Core::Shapes::GisShapeType shapeTypeFromOgrGeometryType(OGRwkbGeometryType type);

// ---- Fields ----------------------------------------------------------------------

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

// Every field of the feature by its UTF-8 name (variantFromOgrField); of two
// fields with the same name the later wins. Empty for null.
QUILLMERE_FORMATS_EXPORT Core::Shapes::GisAttributes attributesFromFeature(const OGRFeature* feature);

// ---- Geometry both ways --------------------------------------------------------

// A point, polyline or polygon for an OGR geometry, in 2D, id 0 and no
// attributes; null for a null or empty geometry, for curve and surface types
// and for geometries that leave nothing usable. A multi-point gives its first
// point; a collection gives the polygon of all its polygon members, else the
// polyline of its line members, else its first point. Interior rings become
// ordinary parts; rings keep their closing vertex.
QUILLMERE_FORMATS_EXPORT std::unique_ptr<Core::Shapes::GisShape> shapeFromOgrGeometry(
    const OGRGeometry* geometry);

// The shape of a feature's geometry (as shapeFromOgrGeometry makes it) with
// the fields at `fieldIndexes` as its attributes, each under the name at the
// same position of `names`; null when the geometry gives no shape.
QUILLMERE_FORMATS_EXPORT std::unique_ptr<Core::Shapes::GisShape> shapeFromOgrFeature(
    const OGRFeature& feature, const QList<QString>& names, const QList<int>& fieldIndexes);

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

// The feature has a geometry and OGR does not call it empty: the test that
// decides whether a feature takes a row (see GdalVectorRowScan).
QUILLMERE_FORMATS_EXPORT bool hasDrawableGeometry(const OGRFeature* feature);

// The geometry's extent: OGR's envelope when it is finite, else the bounds of
// its finite coordinates, each axis on its own, as a shape's extent (a vertex
// at infinity would stretch the envelope over the whole plane); empty for a
// null or empty geometry and for one with no finite coordinate on an axis.
QUILLMERE_FORMATS_EXPORT Core::Shapes::GisExtent finiteGeometryExtent(const OGRGeometry* geometry);

// The layer's extent: OGR's GetExtent as the driver knows it without reading
// the features, when that is finite; otherwise, when forced or when the
// driver's answer is not finite, the extent of the features' finite
// coordinates, read once (a vertex at infinity, or an envelope the driver
// left as initialised, would give one covering the whole plane). Nothing
// when the driver knows none and the read is not forced, or no feature has a
// finite coordinate.
QUILLMERE_FORMATS_EXPORT std::optional<Core::Shapes::GisExtent> ogrLayerExtent(OGRLayer& layer, bool force);

// The extent of the features' finite coordinates, read once from the
// layer's start; nothing when no feature has one. The layer's read position
// is reset.
QUILLMERE_FORMATS_EXPORT std::optional<Core::Shapes::GisExtent> ogrFeaturesExtent(OGRLayer& layer);

// ---- Shapes to rows ------------------------------------------------------------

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

} // namespace Quillmere::Formats::Common::Gdal
