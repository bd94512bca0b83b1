#pragma once

#include "core/layers/defs/GisAttributeType.h"
#include "core/shapes/GisShape.h"
#include "formats/QuillmereFormatsExport.h"

#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

namespace Quillmere::Formats::Raster::Wfs {

// One feature between reading and adding to a layer.
struct WfsParsedFeature
{
    std::unique_ptr<Core::Shapes::GisShape> shape;
    Core::Shapes::GisAttributes attributes;
};

// Reads a WFS GeoJSON answer straight into shapes and attribute values, in
// one pass over the bytes without building a JSON document: the answer of a
// large feature type would otherwise be held twice, once as text and once as
// a tree of JSON values, before a single shape exists.
//
// What it reads is what a JSON library's document would give for the same
// text: the root must be an object; a "FeatureCollection" (letter case
// ignored) gives its "features" in order, a "Feature" itself, any other root
// is read as one geometry without attributes. A feature whose geometry is
// missing, null, of an unsupported type or has bad coordinates is skipped
// with its properties. Geometries are read like GisGeoJsonReader reads them
// (Point, LineString, MultiLineString, Polygon, MultiPolygon; only "type" and
// "coordinates" count). Property names are trimmed, empty ones dropped, and
// among members whose names coincide the one a sorted key order puts last
// wins; values become what QJsonValue::toVariant gives (numbers that are
// whole and fit 64 bits as qlonglong, others as double; arrays and objects
// as QVariantList and QVariantMap; null as a null-pointer variant).
//
// Malformed JSON, invalid UTF-8, numbers beyond the range of a double and
// nesting deeper than 1024 levels are errors. Memory is bounded by the text:
// nothing is reserved from counts the text merely claims. Stateless: any
// thread may call.
class QUILLMERE_FORMATS_EXPORT WfsGeoJsonParser
{
public:
    struct Result
    {
        std::vector<WfsParsedFeature> features;
        // Empty when the text was a JSON object; otherwise what is wrong with
        // it ("unterminated string", "the document is not a JSON object" ...).
        QString error;
        // The trimmed name of the root's "crs" member when it is of type
        // "name" (the pre-RFC 7946 form servers still send, such as
        // "urn:ogc:def:crs:EPSG::4326"); empty without one. The coordinates
        // are given as written: the caller decides their axis order.
        QString crsName;
    };

    WfsGeoJsonParser() = delete;

    static Result parse(QByteArrayView json);
    // Exchanges the two coordinates of every point of the parsed shapes, for
    // answers whose system puts latitude or northing first.
    static void swapAxes(std::vector<WfsParsedFeature>& features);

    // The attribute type a value stands for: Boolean for a truth value,
    // Integer for a number within 1e-9 of a whole number, Real for another
    // number, String for anything else.
    static Core::Layers::Defs::GisAttributeType attributeType(const QVariant& value);
    // Equal types stay, Integer and Real give Real, any other pair String.
    static Core::Layers::Defs::GisAttributeType combinedType(
        Core::Layers::Defs::GisAttributeType a, Core::Layers::Defs::GisAttributeType b);
    // The type of every attribute name over all features.
    static QHash<QString, Core::Layers::Defs::GisAttributeType> attributeTypes(
        const std::vector<WfsParsedFeature>& features);
};

} // namespace Quillmere::Formats::Raster::Wfs
