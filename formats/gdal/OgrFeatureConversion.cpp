/*
 * Converts between OGR features and the core's shapes, attributes and extents, in both directions.
 * Reading runs from shapeFromOgrFeature through shapeFromOgrGeometry, which keeps x and y and
 * recurses into collections, and variantFromOgrField for the values. For writing, a shape type and
 * field definitions are inferred from the shapes, createRows lines the attributes up with the
 * definitions, and ogrGeometryFromShape regroups the core's flat list of polygon rings into shells
 * and holes. The extent functions leave out coordinates that are not finite. No state is kept
 * between calls, but ogrFeaturesExtent moves the layer's read cursor.
 */
#include "formats/gdal/OgrFeatureConversion.h"

#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"
#include "formats/gdal/OgrFieldValueConversion.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QTime>
#include <ogr_feature.h>
#include <ogr_geometry.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

namespace Quillmere::Formats::Common::Gdal {

using Core::Layers::Defs::GisAttributeDefinition;
using Core::Layers::Defs::GisAttributeType;
using Core::Shapes::GisAttributes;
using Core::Shapes::GisExtent;
using Core::Shapes::GisShape;
using Core::Shapes::GisShapePart;
using Core::Shapes::GisShapePoint;
using Core::Shapes::GisShapePolygon;
using Core::Shapes::GisShapePolyline;
using Core::Shapes::GisShapeType;

namespace {

// ---- Geometry from OGR ------------------------------------------------------

// Moves every part of a multi-part shape onto another one of the same kind.
template <typename Shape>
void takeParts(Shape& target, GisShape& source)
{
    // The cast is unchecked: the caller must have tested the kind, as shapeFromCollection does
    // with dynamic_cast. The parts are moved out, so source is fit only to be dropped afterwards.
    auto& parts = static_cast<Shape&>(source).parts();
    for (GisShapePart& part : parts)
        target.parts().append(std::move(part));
}

// A core shape holds one kind of geometry, so a mixed collection is reduced to one: all polygons
// merged if there are any, else all polylines, else the first point. Two lines, a polygon and a
// point thus give the polygon alone. Nested collections recurse through shapeFromOgrGeometry and
// are reduced by the same rule before they are merged here.
std::unique_ptr<GisShape> shapeFromCollection(const OGRGeometryCollection& collection)
{
    GisShapePolygon polygon;
    GisShapePolyline polyline;
    std::unique_ptr<GisShape> point;
    for (const OGRGeometry* member : collection) {
        std::unique_ptr<GisShape> converted = shapeFromOgrGeometry(member);
        if (!converted)
            continue;
        if (dynamic_cast<GisShapePolygon*>(converted.get()))
            takeParts(polygon, *converted);
        else if (dynamic_cast<GisShapePolyline*>(converted.get()))
            takeParts(polyline, *converted);
        else if (!point)
            point = std::move(converted);
    }
    if (!polygon.isEmpty())
        return std::make_unique<GisShapePolygon>(std::move(polygon));
    if (!polyline.isEmpty())
        return std::make_unique<GisShapePolyline>(std::move(polyline));
    // Still null when no member could be converted.
    return point;
}

// Turns a shape without content into null, so callers of shapeFromOgrGeometry need one test only.
template <typename Shape>
std::unique_ptr<GisShape> nullWhenEmpty(std::unique_ptr<Shape> shape)
{
    if (shape->isEmpty())
        return nullptr;
    return shape;
}

// ---- Polygon rings to OGR, grouped by containment --------------------------

enum class RingSide
{
    Outside,
    Inside,
    Boundary,
};

// Where a point lies against a ring by the even-odd rule; the ring counts as
// closed either way. A point exactly on an edge or a vertex is on the
// boundary and so says nothing about nesting.
RingSide locate(const GisShapePoint& p, const GisShapePart& ring)
{
    // Follows a ray from p towards greater x and flips at each edge it crosses. In the square
    // (0,0) to (4,4), the point (1,1) crosses only the right side and is inside; (5,1) crosses
    // nothing and is outside.
    bool inside = false;
    const qsizetype n = ring.size();
    // j trails i and starts at the last vertex, so the closing edge is tested whether or not the
    // ring repeats its first vertex. If it does, that edge has no length and the crossing test
    // skips it.
    for (qsizetype i = 0, j = n - 1; i < n; j = i++) {
        const GisShapePoint& a = ring[i];
        const GisShapePoint& b = ring[j];
        // A zero cross product puts p on the edge's infinite line; the range tests then confine it
        // to the segment. The comparison is exact, so a point off the edge by a rounding error
        // counts as inside or outside.
        const double cross = (b.x() - a.x()) * (p.y() - a.y()) - (b.y() - a.y()) * (p.x() - a.x());
        if (cross == 0.0 && p.x() >= std::min(a.x(), b.x()) && p.x() <= std::max(a.x(), b.x())
            && p.y() >= std::min(a.y(), b.y()) && p.y() <= std::max(a.y(), b.y()))
            return RingSide::Boundary;
        // One end must be strictly above p and the other not. A vertex level with p is therefore
        // not counted twice when the ring passes through it, and a horizontal edge never gets in,
        // which keeps the divisor below from being zero.
        if ((a.y() > p.y()) != (b.y() > p.y())) {
            const double xCross = a.x() + (p.y() - a.y()) * (b.x() - a.x()) / (b.y() - a.y());
            if (p.x() < xCross)
                inside = !inside;
        }
    }
    return inside ? RingSide::Inside : RingSide::Outside;
}

// points is borrowed from the polygon's part list, so a Ring must not outlive that polygon or a
// change to its parts.
struct Ring
{
    const GisShapePart* points;
    GisExtent extent;
};

// Equal sides count as within, so a hole that touches its shell's bounds still reaches the vertex
// test.
bool extentWithin(const GisExtent& inner, const GisExtent& outer)
{
    return outer.xMin() <= inner.xMin() && inner.xMax() <= outer.xMax() && outer.yMin() <= inner.yMin()
        && inner.yMax() <= outer.yMax();
}

// Ring a lies inside ring b: its first vertex that is not on b's boundary is
// inside b. A ring lying wholly on the other's boundary (a duplicate) is not
// inside it, so two equal rings never nest in each other.
bool ringWithin(const Ring& a, const Ring& b)
{
    // A ring can lie inside another only if its extent does, which spares unrelated pairs the walk
    // over the vertices.
    if (!extentWithin(a.extent, b.extent))
        return false;
    // One vertex off the boundary settles the matter, which presumes that rings do not cross each
    // other.
    for (const GisShapePoint& vertex : *a.points) {
        const RingSide side = locate(vertex, *b.points);
        if (side != RingSide::Boundary)
            return side == RingSide::Inside;
    }
    return false;
}

// For every ring, the rings that contain it. Only rings whose x ranges
// overlap can nest, so a sweep over the rings in order of their left edge
// compares each ring with the rings still open at that edge, not with all.
std::vector<std::vector<int>> containingRings(const std::vector<Ring>& rings)
{
    const int n = static_cast<int>(rings.size());
    // A ring without a usable extent neither holds nor lies in another (and
    // NaN would break the ordering of the sweep).
    std::vector<int> order;
    order.reserve(n);
    for (int i = 0; i < n; ++i) {
        if (!rings[i].extent.isEmpty())
            order.push_back(i);
    }
    // The early drop in the sweep relies on this order: once a ring ends left of the current one,
    // it also ends left of those that follow.
    std::sort(order.begin(), order.end(),
        [&rings](int a, int b) { return rings[a].extent.xMin() < rings[b].extent.xMin(); });

    // containers[i] lists the rings around ring i, so its size is the nesting depth that
    // ogrMultiPolygon works with.
    std::vector<std::vector<int>> containers(n);
    std::vector<int> open;
    // With x ranges 0..10, 2..5 and 6..8, the third ring drops the second from open, as 5 < 6, and
    // is compared with the first alone.
    for (const int current : order) {
        const Ring& ring = rings[current];
        // open is compacted in place. kept never runs ahead of the read position, so no ring is
        // overwritten before its visit, and the resize waits until the loop is done.
        std::size_t kept = 0;
        for (const int other : open) {
            // Open rings ending left of this one can meet no later ring either.
            if (rings[other].extent.xMax() < ring.extent.xMin())
                continue;
            open[kept++] = other;
            // Both directions are tested because rings with the same left edge may come in either
            // order. With distinct left edges only the first test can succeed.
            if (ringWithin(ring, rings[other]))
                containers[current].push_back(other);
            else if (ringWithin(rings[other], ring))
                containers[other].push_back(current);
        }
        open.resize(kept);
        open.push_back(current);
    }
    return containers;
}

std::unique_ptr<OGRLinearRing> ogrRing(const GisShapePart& part)
{
    // The part must not be empty, as constFirst and constLast need an element; ogrMultiPolygon
    // passes parts of three points or more. Core rings may be open or closed: four distinct
    // corners become five points, while a ring that already ends on its first point keeps its
    // count.
    const bool close
        = part.constFirst().x() != part.constLast().x() || part.constFirst().y() != part.constLast().y();
    auto ring = std::make_unique<OGRLinearRing>();
    const int count = static_cast<int>(part.size());
    // FALSE tells OGR not to zero the new points, since each of them is set below.
    ring->setNumPoints(count + (close ? 1 : 0), FALSE);
    for (int i = 0; i < count; ++i)
        ring->setPoint(i, part[i].x(), part[i].y());
    if (close)
        ring->setPoint(count, part.constFirst().x(), part.constFirst().y());
    return ring;
}

// Bounds of the ring's vertices, NaN coordinates skipped; empty when no
// vertex has any.
GisExtent ringExtent(const GisShapePart& part)
{
    // The bounds start inverted. An axis with nothing but NaN keeps its minimum above its maximum,
    // which the check at the end turns into an empty extent.
    double xMin = std::numeric_limits<double>::infinity(), xMax = -xMin;
    double yMin = xMin, yMax = xMax;
    for (const GisShapePoint& p : part) {
        // Comparisons with NaN are false, so NaN never wins.
        if (p.x() < xMin)
            xMin = p.x();
        // Not an else branch: the first number met has to become minimum and maximum at once.
        if (p.x() > xMax)
            xMax = p.x();
        if (p.y() < yMin)
            yMin = p.y();
        if (p.y() > yMax)
            yMax = p.y();
    }
    if (xMin > xMax || yMin > yMax)
        return GisExtent();
    return GisExtent(xMin, yMin, xMax, yMax);
}

// The core polygon does not tell holes from outer rings, so the rings are
// grouped here: a ring inside an odd number of rings is a hole of the
// innermost of them; every other ring starts a polygon of its own.
std::unique_ptr<OGRGeometry> ogrMultiPolygon(const GisShapePolygon& polygon)
{
    // Parts of fewer than three points enclose nothing and are left out.
    std::vector<Ring> rings;
    for (const GisShapePart& part : polygon.parts()) {
        if (part.size() > 2)
            rings.push_back({ &part, ringExtent(part) });
    }
    const int n = static_cast<int>(rings.size());
    // -1 marks a ring that starts its own polygon. A single ring keeps it without any nesting
    // test.
    std::vector<int> parent(n, -1);
    if (n > 1) {
        const std::vector<std::vector<int>> containers = containingRings(rings);
        for (int i = 0; i < n; ++i) {
            // An even depth makes a shell. With A around B around C, A has depth 0, B has depth 1
            // and is a hole of A, and C has depth 2 and is an island with its own polygon.
            if (containers[i].size() % 2 == 0)
                continue;
            // In regular nesting the containers also lie within each other, so the deepest one is
            // the closest. The list has an odd size here, so it is not empty and the iterator can
            // be dereferenced.
            const auto innermost = std::max_element(containers[i].begin(), containers[i].end(),
                [&containers](int a, int b) { return containers[a].size() < containers[b].size(); });
            // In regular nesting the innermost container is a shell. Duplicated rings can break
            // this: with C inside two equal rings that lie in A, C has depth 3 but its innermost
            // container has depth 1. C then stays a shell, because polygonOfShell has an index for
            // shells only.
            if (containers[*innermost].size() % 2 == 0)
                parent[i] = *innermost;
        }
    }

    std::vector<std::unique_ptr<OGRPolygon>> polygons;
    std::vector<int> polygonOfShell(n, -1);
    // Shells get a pass of their own: a hole may precede its shell in the part list, and OGR takes
    // the first ring added to a polygon as the exterior one.
    for (int i = 0; i < n; ++i) {
        if (parent[i] != -1)
            continue;
        polygonOfShell[i] = static_cast<int>(polygons.size());
        polygons.push_back(std::make_unique<OGRPolygon>());
        // addRingDirectly takes ownership, hence the release(); addGeometryDirectly below works
        // the same way.
        polygons.back()->addRingDirectly(ogrRing(*rings[i].points).release());
    }
    for (int i = 0; i < n; ++i) {
        if (parent[i] != -1)
            polygons[polygonOfShell[parent[i]]]->addRingDirectly(ogrRing(*rings[i].points).release());
    }
    // A multi-polygon even for one shell or none, in step with the layer type from
    // ogrGeometryTypeForShapeType.
    auto multi = std::make_unique<OGRMultiPolygon>();
    for (auto& member : polygons)
        multi->addGeometryDirectly(member.release());
    return multi;
}

// ---- Attribute inference -----------------------------------------------------

GisAttributeType attributeTypeOfValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return GisAttributeType::Boolean;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return GisAttributeType::Integer;
    case QMetaType::Double:
    case QMetaType::Float:
        return GisAttributeType::Real;
    case QMetaType::QDate:
    case QMetaType::QDateTime:
        return GisAttributeType::DateTime;
    // Other contents, a QTime for one, are stored as text through QVariant::toString.
    default:
        return GisAttributeType::String;
    }
}

// Under Qt 6, which typeId() belongs to, isNull() does not look inside a string or date. A null
// QString or an invalid QDate therefore counts as a value here and is left to the conversions in
// setOgrFieldValue.
bool hasValue(const QVariant& value)
{
    return value.isValid() && !value.isNull();
}

} // namespace

// The field's subtype is not looked at, so a boolean stored in an integer field comes back as
// Integer. Time, list and binary fields become String, matching the text that variantFromOgrField
// returns for them.
GisAttributeType attributeTypeFromOgrType(OGRFieldType type)
{
    switch (type) {
    case OFTInteger:
    case OFTInteger64:
        return GisAttributeType::Integer;
    case OFTReal:
        return GisAttributeType::Real;
    case OFTDate:
    case OFTDateTime:
        return GisAttributeType::DateTime;
    default:
        return GisAttributeType::String;
    }
}

// Not an exact inverse of attributeTypeFromOgrType: a Boolean becomes an integer field holding 0
// or 1, and a plain date widens to a date with time. Integers get 64 bits because
// integerFieldValue delivers a qlonglong.
OGRFieldType ogrFieldTypeForAttributeDefinition(const GisAttributeDefinition& definition)
{
    switch (definition.type) {
    case GisAttributeType::Integer:
        return OFTInteger64;
    case GisAttributeType::Real:
        return OFTReal;
    case GisAttributeType::Boolean:
        return OFTInteger;
    case GisAttributeType::DateTime:
        return OFTDateTime;
    default:
        return OFTString;
    }
}

// Lines and polygons map to the multi types because ogrGeometryFromShape builds multi geometries
// whatever the number of parts. The Z kinds share the flat types, as only x and y are written.
OGRwkbGeometryType ogrGeometryTypeForShapeType(GisShapeType type)
{
    switch (type) {
    case GisShapeType::Point:
    case GisShapeType::MultiPoint:
    case GisShapeType::PointZ:
        return wkbPoint;
    case GisShapeType::Polyline:
    case GisShapeType::PolylineZ:
        return wkbMultiLineString;
    case GisShapeType::Polygon:
    case GisShapeType::PolygonZ:
        return wkbMultiPolygon;
    default:
        return wkbUnknown;
    }
}

// A null field gives a default definition. Width and precision are passed on as OGR reports them,
// where a width of 0 means that none is set.
GisAttributeDefinition attributeDefinitionFromOgrField(const OGRFieldDefn* field)
{
    if (field == nullptr)
        return {};
    return { QString::fromUtf8(field->GetNameRef()), attributeTypeFromOgrType(field->GetType()),
        field->GetWidth(), field->GetPrecision() };
}

QVariant variantFromOgrField(const OGRFeature* feature, int index)
{
    // The index is checked first: GDAL's own accessors do not all check it.
    if (feature == nullptr || index < 0 || index >= feature->GetFieldCount()
        || !feature->IsFieldSetAndNotNullUnsafe(index))
        return {};
    const OGRFieldDefn* field = feature->GetFieldDefnRef(index);
    if (field == nullptr)
        return {};
    // Index and type are known here, so the raw value is read directly: GDAL's
    // typed getters would look both up again for every field of every row.
    const OGRField& raw = *feature->GetRawFieldRef(index);
    // The union member read must match the field's type. Unset and null fields, whose markers
    // share these bytes, have been turned away above.
    switch (field->GetType()) {
    case OFTInteger:
        return raw.Integer;
    case OFTReal:
        return raw.Real;
    case OFTInteger64:
        return static_cast<qlonglong>(raw.Integer64);
    case OFTString:
        return raw.String ? QString::fromUtf8(raw.String) : QString();
    case OFTDate:
    case OFTDateTime: {
        // QDate checks the parts itself: a month of 0 gives an invalid date, for which
        // setOgrFieldValue writes nothing.
        const QDate date(raw.Date.Year, raw.Date.Month, raw.Date.Day);
        if (field->GetType() == OFTDate)
            return date;
        // Whole seconds, as GDAL's integer getter gives them. A time no clock
        // shows (a damaged file; seconds beyond any int) is no value: Qt would
        // silently turn it into midnight.
        const float second = raw.Date.Second;
        // Phrased as a negated range so that NaN, which fails both comparisons, is rejected too.
        // 59.9 passes and is cut to 59 below.
        if (!(second >= 0.0f && second < 60.0f))
            return {};
        const QTime time(raw.Date.Hour, raw.Date.Minute, static_cast<int>(second), 0);
        if (!time.isValid())
            return {};
        // The stored clock reading is kept as it stands and labelled local time; the raw value's
        // zone flag is not consulted.
        return QDateTime(date, time, Qt::LocalTime);
    }
    default:
        // GDAL's own text form serves the types without a case above, such as times and lists.
        return QString::fromUtf8(feature->GetFieldAsString(index));
    }
}

void setOgrFieldValue(
    OGRFeature* feature, int index, const GisAttributeDefinition& definition, const QVariant& value)
{
    // Without a value the field is left untouched, so on a new feature it stays unset.
    if (feature == nullptr || !hasValue(value))
        return;
    // The definition picks the conversion, not the field's OGR type, so the field should have been
    // created through ogrFieldTypeForAttributeDefinition.
    switch (definition.type) {
    // A value the field's type cannot take writes nothing, as for dates: the
    // field keeps what it holds rather than a number made up of the text.
    case GisAttributeType::Integer:
        if (const std::optional<qlonglong> integer = integerFieldValue(value))
            feature->SetField(index, static_cast<GIntBig>(*integer));
        return;
    case GisAttributeType::Real:
        if (const std::optional<double> real = realFieldValue(value))
            feature->SetField(index, *real);
        return;
    case GisAttributeType::Boolean:
        // Matches the integer field that ogrFieldTypeForAttributeDefinition chooses for booleans.
        feature->SetField(index, value.toBool() ? 1 : 0);
        return;
    case GisAttributeType::DateTime: {
        // Tried before toDate, which would lose the time of day.
        const QDateTime dateTime = value.toDateTime();
        if (dateTime.isValid()) {
            const QDate date = dateTime.date();
            const QTime time = dateTime.time();
            // The last argument is the zone flag, 0 for unknown. Fractions of a second are
            // dropped, just as variantFromOgrField drops them on reading.
            feature->SetField(index, date.year(), date.month(), date.day(), time.hour(), time.minute(),
                static_cast<float>(time.second()), 0);
            return;
        }
        const QDate date = value.toDate();
        if (date.isValid())
            feature->SetField(index, date.year(), date.month(), date.day(), 0, 0, 0.0f, 0);
        return;
    }
    default:
        // The temporary byte array lives until the end of the statement, so the pointer holds for
        // the whole call.
        feature->SetField(index, value.toString().toUtf8().constData());
        return;
    }
}

// Unsuitable characters are dropped, not replaced, and the rest is cut to ten, the length of a
// dBASE field name: "Pop. 2020 (total)" becomes "POP2020TOT". Names that agree in their first ten
// kept characters give the same result, and uniqueness is not checked here.
QString sanitizeDbaseFieldName(const QString& name)
{
    QString result;
    result.reserve(name.size());
    for (const QChar unit : name) {
        const char16_t code = unit.unicode();
        const bool asciiWord = (code >= u'A' && code <= u'Z') || (code >= u'a' && code <= u'z')
            || (code >= u'0' && code <= u'9') || code == u'_';
        // Letters and digits beyond ASCII are kept. Surrogates go, because the loop sees one half
        // of the pair at a time and cannot classify it.
        if (asciiWord || (code > 127 && !unit.isSurrogate() && unit.isLetterOrNumber()))
            result.append(unit);
    }
    // A name made up of punctuation or blanks alone still needs some field name.
    if (result.isEmpty())
        return QStringLiteral("FIELD");
    return result.left(10).toUpper();
}

std::unique_ptr<GisShape> shapeFromOgrGeometry(const OGRGeometry* geometry)
{
    if (geometry == nullptr || geometry->IsEmpty())
        return nullptr;
    // Flattening strips the Z and M flags, so a 3D point takes the wkbPoint case and loses its z.
    // Curve types and surfaces have no case and give null. Each downcast below relies on its case
    // label.
    switch (OGR_GT_Flatten(geometry->getGeometryType())) {
    case wkbPoint: {
        const OGRPoint* point = geometry->toPoint();
        return std::make_unique<GisShapePoint>(point->getX(), point->getY());
    }
    case wkbLineString: {
        auto polyline = std::make_unique<GisShapePolyline>();
        GisShapePart part;
        appendLineStringPart(part, geometry->toLineString());
        if (!part.isEmpty())
            polyline->parts().append(std::move(part));
        return nullWhenEmpty(std::move(polyline));
    }
    case wkbPolygon: {
        auto polygon = std::make_unique<GisShapePolygon>();
        appendPolygonParts(*polygon, geometry->toPolygon());
        return nullWhenEmpty(std::move(polygon));
    }
    case wkbMultiPoint: {
        const OGRMultiPoint* points = geometry->toMultiPoint();
        // The other points are dropped; an empty first member gives nothing
        // rather than a point at the origin.
        if (points->getNumGeometries() < 1)
            return nullptr;
        return shapeFromOgrGeometry(points->getGeometryRef(0));
    }
    case wkbMultiLineString: {
        auto polyline = std::make_unique<GisShapePolyline>();
        for (const OGRLineString* line : *geometry->toMultiLineString()) {
            GisShapePart part;
            appendLineStringPart(part, line);
            if (!part.isEmpty())
                polyline->parts().append(std::move(part));
        }
        return nullWhenEmpty(std::move(polyline));
    }
    case wkbMultiPolygon: {
        auto polygon = std::make_unique<GisShapePolygon>();
        // Shells and holes of all members land in one flat part list; ogrMultiPolygon works out
        // the grouping again on writing.
        for (const OGRPolygon* member : *geometry->toMultiPolygon())
            appendPolygonParts(*polygon, member);
        return nullWhenEmpty(std::move(polygon));
    }
    case wkbGeometryCollection:
        return shapeFromCollection(*geometry->toGeometryCollection());
    default:
        return nullptr;
    }
}

std::unique_ptr<GisShape> shapeFromOgrFeature(
    const OGRFeature& feature, const QList<QString>& names, const QList<int>& fieldIndexes)
{
    // Without a convertible geometry the feature is dropped along with its attributes.
    // attributesFromFeature reads them without needing a geometry.
    std::unique_ptr<GisShape> shape = shapeFromOgrGeometry(feature.GetGeometryRef());
    if (!shape)
        return nullptr;
    GisAttributes& attributes = shape->attributes();
    attributes.reserve(names.size());
    // The two lists run in parallel, so fieldIndexes needs at least as many entries as names. An
    // index of -1 is allowed and puts an empty value under the name, since variantFromOgrField
    // checks the range.
    for (qsizetype i = 0; i < names.size(); ++i)
        attributes.insert(names[i], variantFromOgrField(&feature, fieldIndexes[i]));
    return shape;
}

// Adds to what points already holds instead of replacing it. Rings are accepted as well, because
// OGRLinearRing derives from OGRLineString.
void appendLineStringPart(QList<GisShapePoint>& points, const OGRLineString* line)
{
    if (line == nullptr)
        return;
    const int count = line->getNumPoints();
    points.reserve(points.size() + count);
    for (int i = 0; i < count; ++i)
        points.emplaceBack(line->getX(i), line->getY(i));
}

void appendPolygonParts(GisShapePolygon& polygon, const OGRPolygon* ogrPolygon)
{
    if (ogrPolygon == nullptr)
        return;
    polygon.parts().reserve(polygon.parts().size() + 1 + ogrPolygon->getNumInteriorRings());
    // Yields the exterior ring first, then the interior ones. They are stored without a mark of
    // which is which, and rings too short to enclose an area are skipped.
    for (const OGRLinearRing* ring : *ogrPolygon) {
        if (ring == nullptr || ring->getNumPoints() < 3)
            continue;
        GisShapePart part;
        appendLineStringPart(part, ring);
        polygon.parts().append(std::move(part));
    }
}

// The shape's dynamic class decides, and a class not handled here gives null. The caller owns the
// result.
std::unique_ptr<OGRGeometry> ogrGeometryFromShape(const GisShape& shape)
{
    if (const auto* point = dynamic_cast<const GisShapePoint*>(&shape)) {
        // NaN coordinates would reach the file as they are (GeoJSON then
        // holds "nan", which no reader accepts): an empty point is written
        // as OGR's empty point.
        if (point->isEmpty())
            return std::make_unique<OGRPoint>();
        return std::make_unique<OGRPoint>(point->x(), point->y());
    }
    if (const auto* polyline = dynamic_cast<const GisShapePolyline*>(&shape)) {
        auto lines = std::make_unique<OGRMultiLineString>();
        for (const GisShapePart& part : polyline->parts()) {
            // A single point makes no line. If this skips every part, the result is an empty
            // multi-line, not null.
            if (part.size() < 2)
                continue;
            auto line = std::make_unique<OGRLineString>();
            line->setNumPoints(static_cast<int>(part.size()), FALSE);
            for (int i = 0; i < static_cast<int>(part.size()); ++i)
                line->setPoint(i, part[i].x(), part[i].y());
            lines->addGeometryDirectly(line.release());
        }
        return lines;
    }
    if (const auto* polygon = dynamic_cast<const GisShapePolygon*>(&shape))
        return ogrMultiPolygon(*polygon);
    return nullptr;
}

// The first shape with content speaks for the whole layer, and later ones are not compared with
// it. An empty list, or one with only null and empty shapes, ends in the exception.
GisShapeType inferShapeType(const QList<GisShape*>& shapes)
{
    for (const GisShape* shape : shapes) {
        if (shape == nullptr || shape->isEmpty())
            continue;
        if (dynamic_cast<const GisShapePoint*>(shape))
            return GisShapeType::Point;
        if (dynamic_cast<const GisShapePolyline*>(shape))
            return GisShapeType::Polyline;
        if (dynamic_cast<const GisShapePolygon*>(shape))
            return GisShapeType::Polygon;
    }
    throw std::runtime_error("Layer does not contain a supported vector geometry type.");
}

QList<GisAttributeDefinition> inferAttributeDefinitions(const QList<GisShape*>& shapes)
{
    QStringList names;
    QSet<QString> seen;
    for (const GisShape* shape : shapes) {
        if (shape == nullptr)
            continue;
        for (auto it = shape->attributes().cbegin(); it != shape->attributes().cend(); ++it) {
            // Names that differ only in case make one field, under the spelling met first. The
            // list keeps the order of discovery, which the set alone would lose.
            const QString folded = it.key().toCaseFolded();
            if (!seen.contains(folded)) {
                seen.insert(folded);
                names.append(it.key());
            }
        }
    }

    QList<GisAttributeDefinition> definitions;
    definitions.reserve(names.size());
    for (const QString& name : names) {
        // Stays String when no shape has a value under this name.
        GisAttributeType type = GisAttributeType::String;
        for (const GisShape* shape : shapes) {
            if (shape == nullptr)
                continue;
            const auto found = shape->attributes().constFind(name);
            if (found != shape->attributes().cend() && hasValue(found.value())) {
                // The first value present settles the type. If it is 3 and a later shape has 2.5,
                // the field is Integer.
                type = attributeTypeOfValue(found.value());
                break;
            }
        }
        const bool text = type == GisAttributeType::String;
        // 254 is the widest text field that a shapefile's dBASE table takes. Only Real gets
        // decimals.
        definitions.append(
            { sanitizeDbaseFieldName(name), type, text ? 254 : 18, type == GisAttributeType::Real ? 6 : 0 });
    }
    return definitions;
}

QList<GisAttributes> createRows(
    const QList<GisShape*>& shapes, const QList<GisAttributeDefinition>& definitions)
{
    // Definition slots by case-folded name; several definitions may share one.
    QHash<QString, QList<int>> slotsByName;
    for (int i = 0; i < definitions.size(); ++i)
        slotsByName[definitions[i].name.toCaseFolded()].append(i);
    // Attribute names repeat from shape to shape: fold and sanitise each once.
    struct MatchKeys
    {
        // Finds definitions that carry the attribute's own name: "Land use" matches a definition
        // "LAND USE".
        QString folded;
        // Finds definitions from inferAttributeDefinitions, whose names went through
        // sanitizeDbaseFieldName: "Land use" gives "landuse" and matches "LANDUSE".
        QString sanitized;
    };
    QHash<QString, MatchKeys> keysByName;

    QList<GisAttributes> rows;
    rows.reserve(shapes.size());
    std::vector<bool> filled(definitions.size());
    for (const GisShape* shape : shapes) {
        GisAttributes row;
        std::fill(filled.begin(), filled.end(), false);
        // Counts the definitions still without a value, so the attribute loop can stop once it
        // reaches zero.
        qsizetype open = definitions.size();
        // A null shape still gets a row, of empty values, which keeps rows and shapes aligned by
        // index.
        if (shape != nullptr) {
            for (auto it = shape->attributes().cbegin(); it != shape->attributes().cend() && open > 0; ++it) {
                // The iterator points into keysByName and is used only until the next insertion,
                // which could move the entries.
                auto keys = keysByName.constFind(it.key());
                if (keys == keysByName.cend())
                    keys = keysByName.insert(it.key(),
                        { it.key().toCaseFolded(), sanitizeDbaseFieldName(it.key()).toCaseFolded() });
                // Both keys are looked up even if the first one matches, so one attribute can fill
                // a definition with the sanitised name and another with the original name. Where
                // the keys are equal, the second pass finds the slots filled.
                for (const QString* candidate : { &keys->sanitized, &keys->folded }) {
                    const auto matched = slotsByName.constFind(*candidate);
                    if (matched == slotsByName.cend())
                        continue;
                    for (const int slot : *matched) {
                        // The first attribute to reach a slot keeps it. "a b" and "ab" both
                        // sanitise to "AB", so the one iterated first supplies the value.
                        if (filled[slot])
                            continue;
                        filled[slot] = true;
                        --open;
                        row.insert(definitions[slot].name, it.value());
                    }
                }
            }
        }
        for (int i = 0; i < definitions.size(); ++i) {
            // Gives each row an entry for every definition. The contains test protects a value
            // already stored under the same name through another definition.
            if (!filled[i] && !row.contains(definitions[i].name))
                row.insert(definitions[i].name, QVariant());
        }
        rows.append(std::move(row));
    }
    return rows;
}

// Agrees with what shapeFromOgrGeometry makes of each type, so a multi-point counts as Point. A
// collection gives None, because the kind it yields depends on its members.
GisShapeType shapeTypeFromOgrGeometryType(OGRwkbGeometryType type)
{
    switch (OGR_GT_Flatten(type)) {
    case wkbPoint:
    case wkbMultiPoint:
        return GisShapeType::Point;
    case wkbLineString:
    case wkbMultiLineString:
        return GisShapeType::Polyline;
    case wkbPolygon:
    case wkbMultiPolygon:
        return GisShapeType::Polygon;
    default:
        return GisShapeType::None;
    }
}

namespace {

// Comparisons with NaN are false, so this rejects NaN as well as both infinities.
bool isFinitePoint(double x, double y)
{
    constexpr double largest = std::numeric_limits<double>::max();
    return std::abs(x) <= largest && std::abs(y) <= largest;
}

// Widens the bounds by the geometry's finite coordinates.
void expandByFinitePoints(const OGRGeometry* geometry, double& minX, double& minY, double& maxX, double& maxY)
{
    if (geometry == nullptr || geometry->IsEmpty())
        return;
    // Each axis on its own, as a shape's extent takes its coordinates.
    constexpr double largest = std::numeric_limits<double>::max();
    const auto add = [&](double x, double y) {
        if (std::abs(x) <= largest) {
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
        }
        if (std::abs(y) <= largest) {
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
    };
    // Beyond points the tests go by base type, so one branch serves polygons and curve polygons,
    // and another every multi geometry and collection.
    const OGRwkbGeometryType type = wkbFlatten(geometry->getGeometryType());
    if (type == wkbPoint) {
        const OGRPoint* point = geometry->toPoint();
        add(point->getX(), point->getY());
    } else if (OGR_GT_IsCurve(type)) {
        // The caller owns the iterator. It yields the points that define the curve; an arc is not
        // followed between them.
        const std::unique_ptr<OGRPointIterator> points(geometry->toCurve()->getPointIterator());
        OGRPoint point;
        while (points && points->getNextPoint(&point))
            add(point.getX(), point.getY());
    } else if (OGR_GT_IsSubClassOf(type, wkbCurvePolygon)) {
        for (const OGRCurve* ring : *geometry->toCurvePolygon())
            expandByFinitePoints(ring, minX, minY, maxX, maxY);
    } else if (OGR_GT_IsSubClassOf(type, wkbGeometryCollection)) {
        for (const OGRGeometry* member : *geometry->toGeometryCollection())
            expandByFinitePoints(member, minX, minY, maxX, maxY);
    } else if (OGR_GT_IsSubClassOf(type, wkbPolyhedralSurface)) {
        for (const OGRPolygon* member : *geometry->toPolyhedralSurface())
            expandByFinitePoints(member, minX, minY, maxX, maxY);
    }
}

} // namespace

GisExtent finiteGeometryExtent(const OGRGeometry* geometry)
{
    if (geometry == nullptr || geometry->IsEmpty())
        return GisExtent();
    OGREnvelope envelope;
    geometry->getEnvelope(&envelope);
    // The envelope is enough when all four bounds are finite; only otherwise are the vertices
    // walked one by one.
    if (isFinitePoint(envelope.MinX, envelope.MinY) && isFinitePoint(envelope.MaxX, envelope.MaxY)) [[likely]]
        return GisExtent(envelope.MinX, envelope.MinY, envelope.MaxX, envelope.MaxY);
    constexpr double largest = std::numeric_limits<double>::max();
    // Inverted start, so an axis without a finite coordinate is caught below. The points (1,2) and
    // (infinity,5) give x 1..1 and y 2..5, as the second still counts on the y axis.
    double minX = largest;
    double minY = largest;
    double maxX = -largest;
    double maxY = -largest;
    expandByFinitePoints(geometry, minX, minY, maxX, maxY);
    if (minX > maxX || minY > maxY)
        return GisExtent();
    return GisExtent(minX, minY, maxX, maxY);
}

// Without force, a layer whose extent is not at hand gives nullopt instead of a scan. An extent
// that is reported but not finite leads to the scan even without force.
std::optional<GisExtent> ogrLayerExtent(OGRLayer& layer, bool force)
{
    OGREnvelope envelope;
    // Infinite and inverted, so an envelope that the driver leaves untouched fails the finite test
    // below.
    envelope.MinX = std::numeric_limits<double>::infinity();
    envelope.MinY = envelope.MinX;
    envelope.MaxX = -envelope.MinX;
    envelope.MaxY = -envelope.MinX;
    // FALSE asks only for an extent that GDAL can give without reading all features.
    const bool known = layer.GetExtent(&envelope, FALSE) == OGRERR_NONE;
    if (known && isFinitePoint(envelope.MinX, envelope.MinY) && isFinitePoint(envelope.MaxX, envelope.MaxY))
        return GisExtent(envelope.MinX, envelope.MinY, envelope.MaxX, envelope.MaxY);
    if (!known && !force)
        return std::nullopt;
    // The extent is read from the features: GetExtent may report success yet
    // leave the envelope as initialised, or take in a vertex at infinity,
    // either of which would cover the whole plane; and where a feature has
    // such a vertex, GDAL 3.6's GeoPackage driver answers a forced call with
    // -1e10 .. 1e10 on both axes. The features' finite coordinates give it
    // instead, in the one read that a forced GetExtent makes.
    return ogrFeaturesExtent(layer);
}

// Reads the whole layer from the start, subject to the filters set on it, and rewinds it
// afterwards. A caller in the middle of its own GetNextFeature loop would lose its place.
std::optional<GisExtent> ogrFeaturesExtent(OGRLayer& layer)
{
    GisExtent extent;
    layer.ResetReading();
    while (const OGRFeatureUniquePtr feature { layer.GetNextFeature() })
        extent = extent.expand(finiteGeometryExtent(feature->GetGeometryRef()));
    layer.ResetReading();
    if (extent.isEmpty())
        return std::nullopt;
    return extent;
}

// Tests presence, not type: a curve counts here although shapeFromOgrGeometry gives null for it.
bool hasDrawableGeometry(const OGRFeature* feature)
{
    if (feature == nullptr)
        return false;
    const OGRGeometry* geometry = feature->GetGeometryRef();
    return geometry != nullptr && !geometry->IsEmpty();
}

// Takes every field under its own name, where shapeFromOgrFeature takes a chosen list. A null
// field keeps its name with an empty value, and a null feature gives no attributes at all.
GisAttributes attributesFromFeature(const OGRFeature* feature)
{
    GisAttributes attributes;
    const OGRFeatureDefn* definition = feature ? feature->GetDefnRef() : nullptr;
    if (definition == nullptr)
        return attributes;
    const int count = definition->GetFieldCount();
    attributes.reserve(count);
    for (int i = 0; i < count; ++i) {
        const OGRFieldDefn* field = definition->GetFieldDefn(i);
        if (field == nullptr)
            continue;
        attributes.insert(QString::fromUtf8(field->GetNameRef()), variantFromOgrField(feature, i));
    }
    return attributes;
}

} // namespace Quillmere::Formats::Common::Gdal
