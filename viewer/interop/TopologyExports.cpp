// The geometry engine through the C interface: buffers, booleans, hulls,
// splits, repairs, relations and the information documents, on rings and
// lines the host passes as coordinate arrays.
//
// Every call builds its own default engine, so calls share no state. The
// exports that only compute use the viewer handle only to check it.

#include "core/shapes/GisShape.h"
#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"
#include "core/topology/GisTopology.h"
#include "viewer/GisViewer.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/InteropGeometryArrays.h"
#include "viewer/interop/InteropJson.h"
#include "viewer/interop/InteropStyleJson.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

using Quillmere::Core::Shapes::GisShape;
using Quillmere::Core::Shapes::GisShapePart;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Shapes::GisShapePolyline;
using Quillmere::Core::Topology::GisTopology;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Interop::InteropBridge;
using Quillmere::Viewer::Interop::InteropGeometryArrays;
using Quillmere::Viewer::Interop::InteropJson;
using Quillmere::Viewer::Interop::InteropStyleJson;

namespace {

// The empty documents stand in where a JSON export has no result to write, so a host can parse the
// answer without a special case. Exports that list rings, parts or points use the array, and the
// information documents use the object.
const QString emptyArray = QStringLiteral("[]");
const QString emptyObject = QStringLiteral("{}");

// Two-shape operations of the engine, each giving an owned shape.
using BinaryOperation
    = std::function<std::unique_ptr<GisShape>(const GisTopology&, const GisShape&, const GisShape&)>;

// A polygon whose only ring is the host's points, not closed.
std::unique_ptr<GisShapePolygon> ringPolygon(const double* xy, int count)
{
    // Neither the pointer nor the count is tested here. Callers must have made sure of a non-null
    // array and at least three points.
    auto polygon = std::make_unique<GisShapePolygon>();
    polygon->parts().append(InteropGeometryArrays::pointsFromPairs(xy, count));
    return polygon;
}

// Makes a one-part polyline of the host's points. As with ringPolygon the checks are the callers'
// duty, with a minimum of two points.
std::unique_ptr<GisShapePolyline> linePolyline(const double* xy, int count)
{
    auto polyline = std::make_unique<GisShapePolyline>();
    polyline->parts().append(InteropGeometryArrays::pointsFromPairs(xy, count));
    return polyline;
}

// Narrows an engine result to a polygon worth using; null, another shape type and an empty polygon
// all give null. The pointer is borrowed, so the shape passed in must outlive it.
const GisShapePolygon* nonEmptyPolygon(const GisShape* shape)
{
    const auto* polygon = dynamic_cast<const GisShapePolygon*>(shape);
    return polygon && !polygon->isEmpty() ? polygon : nullptr;
}

// The polyline counterpart of nonEmptyPolygon, with the same borrowed pointer.
const GisShapePolyline* nonEmptyPolyline(const GisShape* shape)
{
    const auto* polyline = dynamic_cast<const GisShapePolyline*>(shape);
    return polyline && !polyline->isEmpty() ? polyline : nullptr;
}

// The result-layer path: one polygon feature per ring of three or more
// points, owned by the viewer; 0 or -1.
int addRingLayer(GisViewer& viewer, const wchar_t* name, const QString& defaultName,
    const QList<GisShapePart>& rings, const wchar_t* styleJson)
{
    return viewer.addPolygonLayer(InteropBridge::nonEmptyOr(name, defaultName), rings,
        InteropStyleJson::styleFromOptionalJson(styleJson), nullptr);
}

// The last step of the calls that turn an engine result into a polygon layer. The result stays the
// caller's; only its rings are passed on.
int addPolygonResultLayer(GisViewer& viewer, const wchar_t* name, const QString& defaultName,
    const GisShape* result, const wchar_t* styleJson)
{
    // An operation on two polygons need not give a polygon: rings that merely touch can meet in a
    // point or a line. Such a result, like an empty or null one, gives -1 and no layer.
    const GisShapePolygon* polygon = nonEmptyPolygon(result);
    return polygon ? addRingLayer(viewer, name, defaultName, polygon->parts(), styleJson) : -1;
}

// The overlay path: the viewer takes any non-empty shape with its style.
bool addOverlayShape(GisViewer& viewer, std::unique_ptr<GisShape> shape, const wchar_t* styleJson)
{
    // Accepts null so that callers can pass an operation's result straight on. The emptiness test
    // must come before the move, after which the pointer holds nothing.
    if (!shape || shape->isEmpty())
        return false;
    viewer.addOwnedShape(std::move(shape), InteropStyleJson::styleFromOptionalJson(styleJson));
    return true;
}

// Both rings must be usable, since a two-ring operation has no meaning with one: counts of 4 and 2
// fail as a pair.
bool ringsUsable(const double* ringA, int countA, const double* ringB, int countB)
{
    return ringA && ringB && countA >= 3 && countB >= 3;
}

// The common path of the two-ring layer calls: check the input, build a polygon from each ring,
// run the given operation and list the result. The calls differ only in the operation and the
// default name.
int addBinaryLayer(QuillmereViewerHandle handle, const wchar_t* name, const double* ringA, int countA,
    const double* ringB, int countB, const wchar_t* styleJson, const QString& defaultName,
    const BinaryOperation& operation)
{
    return InteropBridge::guarded(-1, [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        if (!viewer || !ringsUsable(ringA, countA, ringB, countB))
            return -1;
        const GisTopology topology;
        // The two polygons are temporaries that live until this statement ends. The operation can
        // therefore work on references to them, but its result must be a shape of its own.
        const std::unique_ptr<GisShape> result
            = operation(topology, *ringPolygon(ringA, countA), *ringPolygon(ringB, countB));
        // A null result needs no test here, because addPolygonResultLayer turns it into -1.
        return addPolygonResultLayer(*viewer, name, defaultName, result.get(), styleJson);
    });
}

// Buffers. A distance that is not above 0 (NaN included) fails; segments
// below 1 are raised to 1.
std::unique_ptr<GisShape> buffer(const GisShape& input, double distance, int segments)
{
    // Written as a negated comparison because every comparison with NaN is false. A test for
    // distance <= 0 would let NaN through to the engine.
    if (!(distance > 0))
        return nullptr;
    // With the lower limit, 0 and -5 segments both become 1, and 8 stays 8. No upper limit is
    // applied here.
    return GisTopology().MakeBuffer(input, distance, std::max(1, segments));
}

// Shared by the three overlay buffers. The input comes as a function so that the shape is built
// only once the handle has proved good; a null from it means the host's points were unusable.
bool addBufferShape(QuillmereViewerHandle handle, const std::function<std::unique_ptr<GisShape>()>& input,
    int segments, const wchar_t* styleJson, double distance)
{
    return InteropBridge::guarded(false, [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        if (!viewer)
            return false;
        const std::unique_ptr<GisShape> shape = input();
        if (!shape)
            return false;
        // The buffer may be null, for instance for a distance of 0; addOverlayShape then gives
        // false. The input shape is not added, only its buffer.
        return addOverlayShape(*viewer, buffer(*shape, distance, segments), styleJson);
    });
}

// The layer counterpart of addBufferShape: the same checks and the same buffer, but the result is
// listed as a polygon layer and failure is -1 instead of false.
int addBufferLayer(QuillmereViewerHandle handle, const wchar_t* name, const QString& defaultName,
    const std::function<std::unique_ptr<GisShape>()>& input, int segments, const wchar_t* styleJson,
    double distance)
{
    return InteropBridge::guarded(-1, [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        if (!viewer)
            return -1;
        const std::unique_ptr<GisShape> shape = input();
        if (!shape)
            return -1;
        // Kept in a variable because the next call only borrows the shape, which must live until
        // its rings have been passed on.
        const std::unique_ptr<GisShape> result = buffer(*shape, distance, segments);
        return addPolygonResultLayer(*viewer, name, defaultName, result.get(), styleJson);
    });
}

// The lambda copies the pointer and the count, not the coordinates. It must therefore run while
// the host's array is still there, which holds because the buffer helpers call it before they
// return.
std::function<std::unique_ptr<GisShape>()> lineInput(const double* xy, int count)
{
    return
        [=]() -> std::unique_ptr<GisShape> { return xy && count >= 2 ? linePolyline(xy, count) : nullptr; };
}

// Works like lineInput with a minimum of three points, so two points give null and the buffer call
// fails.
std::function<std::unique_ptr<GisShape>()> ringInput(const double* xy, int count)
{
    return [=]() -> std::unique_ptr<GisShape> { return xy && count >= 3 ? ringPolygon(xy, count) : nullptr; };
}

// The rings of every non-empty polygon piece, piece after piece; nothing
// for bad input.
std::optional<QList<GisShapePart>> splitRings(
    QuillmereViewerHandle handle, const double* ring, int pointCount, const double* arc, int arcPointCount)
{
    // All the input is checked before any geometry is built: the ring needs three points, the arc
    // two. A caller that gets a value back thus also knows that the handle led to a viewer.
    if (!InteropBridge::viewerFrom(handle) || !ring || !arc || pointCount < 3 || arcPointCount < 2)
        return std::nullopt;
    // The vector owns the pieces. Their rings are copied into the list below, so nothing returned
    // depends on the pieces.
    const std::vector<std::unique_ptr<GisShape>> pieces
        = GisTopology().SplitByArc(*ringPolygon(ring, pointCount), *linePolyline(arc, arcPointCount));
    QList<GisShapePart> rings;
    for (const std::unique_ptr<GisShape>& piece : pieces) {
        // Pieces of another type and empty ones are skipped. A piece with two rings adds both,
        // after which the list no longer shows which rings came from the same piece.
        if (const GisShapePolygon* polygon = nonEmptyPolygon(piece.get()))
            rings.append(polygon->parts());
    }
    // The list can be empty although the input was good, which differs from the missing value
    // returned for bad input. The two callers treat that difference in their own ways.
    return rings;
}

// The union of a list of rings, each ring a polygon of its own; nothing for
// bad input or a ring below three points.
std::unique_ptr<GisShape> unionOfRings(
    QuillmereViewerHandle handle, const double* ringsXy, const int* ringSizes, int ringCount)
{
    if (!InteropBridge::viewerFrom(handle))
        return nullptr;
    // The last argument is the least number of points per ring. Sizes of 4 and 2 refuse the whole
    // list, and not just the second ring.
    const std::optional<QList<GisShapePart>> rings
        = InteropGeometryArrays::itemsFromPairs(ringsXy, ringSizes, ringCount, 3);
    if (!rings)
        return nullptr;
    // Created at full size before any address is taken. Growing the vector in the loop could move
    // its elements and leave the pointers in the list dangling.
    std::vector<GisShapePolygon> polygons(static_cast<std::size_t>(rings->size()));
    GisTopology::ShapeList list;
    list.reserve(rings->size());
    for (qsizetype i = 0; i < rings->size(); ++i) {
        polygons[static_cast<std::size_t>(i)].parts().append(rings->at(i));
        // The list holds plain pointers into the vector and owns nothing, so the vector has to
        // stay alive until the union is done.
        list.append(&polygons[static_cast<std::size_t>(i)]);
    }
    return GisTopology().UnionOnList(list);
}

// A polyline of the host's parts repaired as the type asks: 1 keeps parts
// that clean down to nothing, 2 and every other value drop them.
std::unique_ptr<GisShape> fixedPolyline(const GisShapePolyline& polyline, int type)
{
    // One engine with its default settings serves whichever repair is chosen.
    const GisTopology topology;
    if (type == 1)
        return topology.FixShapeEx(polyline, true);
    // Type 2 has an engine call of its own, while 0, 3 or a negative type all go on to FixShape.
    // No type is refused.
    if (type == 2)
        return topology.ClearShape(polyline);
    return topology.FixShape(polyline);
}

// Covers what can be tested without reading the arrays. The single sizes are not looked at, so a
// list that passes may still yield no parts.
bool partListUsable(QuillmereViewerHandle handle, const double* xy, const int* sizes, int count)
{
    return InteropBridge::viewerFrom(handle) && xy && sizes && count > 0;
}

// The two inputs of a relation: rings made polygons (3 points each) or
// lines made polylines (2 points each); nothing for bad input.
using ShapePair = std::pair<std::unique_ptr<GisShape>, std::unique_ptr<GisShape>>;

// Builds both shapes of a relation or neither. The pair owns them, so callers keep it while the
// engine works on the references.
std::optional<ShapePair> relationInputs(
    QuillmereViewerHandle handle, const double* a, int countA, const double* b, int countB, bool rings)
{
    // The minimum follows from the kind of input, so two points per shape pass as lines but fail
    // as rings.
    const int minimum = rings ? 3 : 2;
    if (!InteropBridge::viewerFrom(handle) || !a || !b || countA < minimum || countB < minimum)
        return std::nullopt;
    if (rings)
        return ShapePair(ringPolygon(a, countA), ringPolygon(b, countB));
    return ShapePair(linePolyline(a, countA), linePolyline(b, countB));
}

int relationText(QuillmereViewerHandle handle, const double* a, int countA, const double* b, int countB,
    bool rings, wchar_t* buffer, int capacity)
{
    return InteropGeometryArrays::writeText(buffer, capacity, QString(), [&]() -> std::optional<QString> {
        const std::optional<ShapePair> shapes = relationInputs(handle, a, countA, b, countB, rings);
        if (!shapes)
            return std::nullopt;
        // Without a pattern the engine returns the relation itself; relationMatches uses the
        // overload that takes a pattern and answers yes or no.
        return GisTopology().Relate(*shapes->first, *shapes->second);
    });
}

// False means either that the pattern does not match or that the input was unusable; a host cannot
// tell the two apart from the result.
bool relationMatches(QuillmereViewerHandle handle, const double* a, int countA, const double* b, int countB,
    bool rings, const wchar_t* pattern)
{
    return InteropBridge::guarded(false, [&] {
        // Tested first, so that no shapes are built when there is nothing to match them against.
        if (!pattern)
            return false;
        const std::optional<ShapePair> shapes = relationInputs(handle, a, countA, b, countB, rings);
        // The pattern is matched as given, not trimmed.
        return shapes
            && GisTopology().Relate(*shapes->first, *shapes->second, InteropBridge::fromWide(pattern));
    });
}

} // namespace

extern "C" {

// ---- Buffers ----

bool QuillmereViewer_AddPointBufferShape(
    QuillmereViewerHandle handle, int segments, const wchar_t* styleJson, double x, double y, double distance)
{
    // A point has no count or array to check, so its input function never gives null. The call can
    // still fail on the handle, the distance or an empty buffer.
    return addBufferShape(
        handle, [=] { return std::make_unique<GisShapePoint>(x, y); }, segments, styleJson, distance);
}

// Needs at least two points, which lineInput checks when the helper calls it.
bool QuillmereViewer_AddPolylineBufferShape(QuillmereViewerHandle handle, const double* xy, int pointCount,
    int segments, const wchar_t* styleJson, double distance)
{
    return addBufferShape(handle, lineInput(xy, pointCount), segments, styleJson, distance);
}

bool QuillmereViewer_AddPolygonBufferShape(QuillmereViewerHandle handle, const double* xy, int pointCount,
    int segments, const wchar_t* styleJson, double distance)
{
    return addBufferShape(handle, ringInput(xy, pointCount), segments, styleJson, distance);
}

// Same input as the point buffer shape, but the result becomes a layer, named Point Buffer when
// the host gives no name.
int QuillmereViewer_AddPointBufferLayer(QuillmereViewerHandle handle, const wchar_t* name, int segments,
    const wchar_t* styleJson, double x, double y, double distance)
{
    return addBufferLayer(
        handle, name, QStringLiteral("Point Buffer"), [=] { return std::make_unique<GisShapePoint>(x, y); },
        segments, styleJson, distance);
}

// The points are read as one line. Fewer than two of them give -1, as does a buffer that is not a
// polygon.
int QuillmereViewer_AddPolylineBufferLayer(QuillmereViewerHandle handle, const wchar_t* name,
    const double* xy, int pointCount, int segments, const wchar_t* styleJson, double distance)
{
    return addBufferLayer(handle, name, QStringLiteral("Polyline Buffer"), lineInput(xy, pointCount),
        segments, styleJson, distance);
}

// The points are read as one ring, with at least three needed.
int QuillmereViewer_AddPolygonBufferLayer(QuillmereViewerHandle handle, const wchar_t* name, const double* xy,
    int pointCount, int segments, const wchar_t* styleJson, double distance)
{
    return addBufferLayer(handle, name, QStringLiteral("Polygon Buffer"), ringInput(xy, pointCount), segments,
        styleJson, distance);
}

// ---- Booleans and hulls of two rings ----

int QuillmereViewer_AddPolygonUnionLayer(QuillmereViewerHandle handle, const wchar_t* name,
    const double* ringA, int countA, const double* ringB, int countB, const wchar_t* styleJson)
{
    // The lambda only picks the engine's method; checks, polygons and the layer are the work of
    // addBinaryLayer.
    return addBinaryLayer(handle, name, ringA, countA, ringB, countB, styleJson,
        QStringLiteral("Union Result"),
        [](const GisTopology& t, const GisShape& a, const GisShape& b) { return t.Union(a, b); });
}

int QuillmereViewer_AddPolygonIntersectionLayer(QuillmereViewerHandle handle, const wchar_t* name,
    const double* ringA, int countA, const double* ringB, int countB, const wchar_t* styleJson)
{
    // Rings that do not overlap have no common area, so the host gets -1 and no empty layer is
    // listed.
    return addBinaryLayer(handle, name, ringA, countA, ringB, countB, styleJson,
        QStringLiteral("Intersection Result"),
        [](const GisTopology& t, const GisShape& a, const GisShape& b) { return t.Intersection(a, b); });
}

int QuillmereViewer_AddPolygonDifferenceLayer(QuillmereViewerHandle handle, const wchar_t* name,
    const double* ringA, int countA, const double* ringB, int countB, const wchar_t* styleJson)
{
    // The order of the rings matters here: what remains is the first ring without the area of the
    // second. If the second covers the first, nothing remains and the result is -1.
    return addBinaryLayer(handle, name, ringA, countA, ringB, countB, styleJson,
        QStringLiteral("Difference Result"),
        [](const GisTopology& t, const GisShape& a, const GisShape& b) { return t.Difference(a, b); });
}

int QuillmereViewer_AddPolygonSymmetricalDifferenceLayer(QuillmereViewerHandle handle, const wchar_t* name,
    const double* ringA, int countA, const double* ringB, int countB, const wchar_t* styleJson)
{
    // Keeps the areas that belong to exactly one of the two rings, so two identical rings leave
    // nothing and give -1.
    return addBinaryLayer(handle, name, ringA, countA, ringB, countB, styleJson,
        QStringLiteral("SymDifference Result"),
        [](const GisTopology& t, const GisShape& a, const GisShape& b) {
            return t.SymmetricalDifference(a, b);
        });
}

int QuillmereViewer_AddPolygonConvexHullTwoLayer(QuillmereViewerHandle handle, const wchar_t* name,
    const double* ringA, int countA, const double* ringB, int countB, const wchar_t* styleJson)
{
    // One hull is put around both rings together. The stated return type makes the lambda yield a
    // base class pointer, as BinaryOperation expects.
    return addBinaryLayer(handle, name, ringA, countA, ringB, countB, styleJson,
        QStringLiteral("Convex Hull"),
        [](const GisTopology& t, const GisShape& a, const GisShape& b) -> std::unique_ptr<GisShape> {
            return t.ConvexHull(a, b);
        });
}

// The hull of a single ring. It does its own checks, since addBinaryLayer requires two rings, and
// shares its default name with the two-ring call.
int QuillmereViewer_AddPolygonConvexHullLayer(QuillmereViewerHandle handle, const wchar_t* name,
    const double* ring, int pointCount, const wchar_t* styleJson)
{
    return InteropBridge::guarded(-1, [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        if (!viewer || !ring || pointCount < 3)
            return -1;
        // The temporary polygon lasts until the hull has been built, and the hull is owned here
        // until its rings have been passed on.
        const std::unique_ptr<GisShapePolygon> hull
            = GisTopology().ConvexHull(*ringPolygon(ring, pointCount));
        return addPolygonResultLayer(*viewer, name, QStringLiteral("Convex Hull"), hull.get(), styleJson);
    });
}

int QuillmereViewer_UnionPolygonsJson(QuillmereViewerHandle handle, const double* ringA, int countA,
    const double* ringB, int countB, wchar_t* buffer, int capacity)
{
    return InteropGeometryArrays::writeText(buffer, capacity, emptyArray, [&]() -> std::optional<QString> {
        // The same input rules as for the union layer, but the viewer is only checked for and not
        // changed.
        if (!InteropBridge::viewerFrom(handle) || !ringsUsable(ringA, countA, ringB, countB))
            return std::nullopt;
        // Straight from the host's arrays to the text: the union of two
        // rings is always a polygon, and no point list is needed between.
        GisTopology::FlatRings rings;
        // The engine fills the flat rings directly from the arrays, so the checks above are what
        // stands between it and a null pointer or a ring that is too short.
        GisTopology::UnionOfRings(ringA, countA, ringB, countB, rings);
        return InteropGeometryArrays::flatRingsToText(rings);
    });
}

// ---- Splitting by an arc ----

int QuillmereViewer_AddPolygonSplitByArcLayer(QuillmereViewerHandle handle, const wchar_t* name,
    const double* ring, int pointCount, const double* arc, int arcPointCount, const wchar_t* styleJson)
{
    return InteropBridge::guarded(-1, [&] {
        const std::optional<QList<GisShapePart>> rings
            = splitRings(handle, ring, pointCount, arc, arcPointCount);
        // Bad input and a split without polygon pieces both end as -1, because an empty list would
        // make a layer without features.
        if (!rings || rings->isEmpty())
            return -1;
        // The lookup is repeated without a null test, because splitRings gives a value only when
        // the handle led to a viewer.
        return addRingLayer(
            *InteropBridge::viewerFrom(handle), name, QStringLiteral("SplitByArc Result"), *rings, styleJson);
    });
}

int QuillmereViewer_SplitPolygonByArcJson(QuillmereViewerHandle handle, const double* ring, int pointCount,
    const double* arc, int arcPointCount, wchar_t* buffer, int capacity)
{
    return InteropGeometryArrays::writeText(buffer, capacity, emptyArray, [&]() -> std::optional<QString> {
        const std::optional<QList<GisShapePart>> rings
            = splitRings(handle, ring, pointCount, arc, arcPointCount);
        // Only bad input counts as no result here. An empty list is passed on and written as a
        // list without rings.
        if (!rings)
            return std::nullopt;
        return InteropGeometryArrays::ringListToText(*rings);
    });
}

// ---- Union of a list of rings ----

int QuillmereViewer_AddPolygonUnionOnListLayer(QuillmereViewerHandle handle, const wchar_t* name,
    const double* ringsXy, const int* ringSizes, int ringCount, const wchar_t* styleJson)
{
    return InteropBridge::guarded(-1, [&] {
        const std::unique_ptr<GisShape> result = unionOfRings(handle, ringsXy, ringSizes, ringCount);
        // Covers a bad handle, a bad list and a union that gave nothing, so the lookup below can
        // rely on the viewer being there.
        if (!result)
            return -1;
        return addPolygonResultLayer(*InteropBridge::viewerFrom(handle), name,
            QStringLiteral("UnionOnList Result"), result.get(), styleJson);
    });
}

int QuillmereViewer_UnionPolygonsOnListJson(QuillmereViewerHandle handle, const double* ringsXy,
    const int* ringSizes, int ringCount, wchar_t* buffer, int capacity)
{
    return InteropGeometryArrays::writeText(buffer, capacity, emptyArray, [&]() -> std::optional<QString> {
        const std::unique_ptr<GisShape> result = unionOfRings(handle, ringsXy, ringSizes, ringCount);
        // A plain cast instead of nonEmptyPolygon: an empty polygon is still an answer and is
        // written with whatever parts it has. A null or non-polygon result is not.
        const auto* polygon = dynamic_cast<const GisShapePolygon*>(result.get());
        if (!polygon)
            return std::nullopt;
        return InteropGeometryArrays::ringListToText(polygon->parts());
    });
}

// ---- Repairs ----

int QuillmereViewer_AddFixedPolylineLayer(QuillmereViewerHandle handle, const wchar_t* name, const double* xy,
    const int* partSizes, int partCount, int type, const wchar_t* styleJson)
{
    return InteropBridge::guarded(-1, [&] {
        if (!partListUsable(handle, xy, partSizes, partCount))
            return -1;
        GisShapePolyline polyline;
        polyline.parts() = InteropGeometryArrays::partsFromPairs(xy, partSizes, partCount);
        // Usable arrays can still give no parts, and then there is nothing to repair.
        if (polyline.parts().isEmpty())
            return -1;
        const std::unique_ptr<GisShape> result = fixedPolyline(polyline, type);
        // The repair may drop parts, possibly all of them. An empty outcome is reported as -1 and
        // not listed as a layer.
        const GisShapePolyline* fixed = nonEmptyPolyline(result.get());
        if (!fixed)
            return -1;
        // The parts are passed on while the result still owns them. The handle was checked by
        // partListUsable, so the viewer is used without another test.
        return InteropBridge::viewerFrom(handle)->addPolylineLayer(
            InteropBridge::nonEmptyOr(name, QStringLiteral("Fixed Polyline")), fixed->parts(),
            InteropStyleJson::styleFromOptionalJson(styleJson), nullptr);
    });
}

int QuillmereViewer_FixPolylineJson(QuillmereViewerHandle handle, const double* xy, const int* partSizes,
    int partCount, int type, wchar_t* buffer, int capacity)
{
    return InteropGeometryArrays::writeText(buffer, capacity, emptyArray, [&]() -> std::optional<QString> {
        if (!partListUsable(handle, xy, partSizes, partCount))
            return std::nullopt;
        GisShapePolyline polyline;
        polyline.parts() = InteropGeometryArrays::partsFromPairs(xy, partSizes, partCount);
        const std::unique_ptr<GisShape> result = fixedPolyline(polyline, type);
        // Unlike the layer call, this one lets an empty polyline through: a host that asked for
        // text gets the list of remaining parts, even if there are none.
        const auto* fixed = dynamic_cast<const GisShapePolyline*>(result.get());
        if (!fixed)
            return std::nullopt;
        return InteropJson::toText(InteropGeometryArrays::partListToJson(fixed->parts()));
    });
}

// Here the rings form one polygon with several parts, unlike in the union of a list, where each
// ring is a polygon of its own.
int QuillmereViewer_AddPolygonFindAndDeleteLoopsLayer(QuillmereViewerHandle handle, const wchar_t* name,
    const double* xy, const int* ringSizes, int ringCount, const wchar_t* styleJson)
{
    return InteropBridge::guarded(-1, [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        if (!viewer)
            return -1;
        GisShapePolygon polygon;
        polygon.parts() = InteropGeometryArrays::partsFromPairs(xy, ringSizes, ringCount);
        // Also ends the call when the host's arrays gave no rings at all, since a polygon without
        // content has no loops to remove.
        if (polygon.isEmpty())
            return -1;
        const std::unique_ptr<GisShape> result = GisTopology().FindAndDeleteLoops(polygon);
        // The cleaned polygon is split up again for the layer, ring by ring, and gives -1 if
        // nothing is left of it.
        return addPolygonResultLayer(
            *viewer, name, QStringLiteral("FindAndDeleteLoops Result"), result.get(), styleJson);
    });
}

int QuillmereViewer_SimplifyPolygonRingJson(QuillmereViewerHandle handle, const double* ring, int pointCount,
    wchar_t* buffer, int capacity, double tolerance)
{
    return InteropGeometryArrays::writeText(buffer, capacity, emptyArray, [&]() -> std::optional<QString> {
        if (!InteropBridge::viewerFrom(handle) || !ring || pointCount < 3)
            return std::nullopt;
        // The tolerance is handed on as given. The temporary polygon lives until simplify has
        // returned its own shape.
        const std::unique_ptr<GisShape> result = ringPolygon(ring, pointCount)->simplify(tolerance);
        const GisShapePolygon* polygon = nonEmptyPolygon(result.get());
        // A ring simplified away counts as no result, and the test on the parts protects the
        // access to the first one below.
        if (!polygon || polygon->parts().isEmpty())
            return std::nullopt;
        // Only the first ring is written, as a single list of points and not as a list of rings
        // like the other polygon exports.
        return InteropJson::toText(InteropGeometryArrays::lineToJson(polygon->parts().constFirst()));
    });
}

// ---- Relations ----

bool QuillmereViewer_CheckPolygonRing(QuillmereViewerHandle handle, const double* ring, int pointCount)
{
    // Unusable input and a ring that fails the engine's check both give false.
    return InteropBridge::guarded(false, [&] {
        if (!InteropBridge::viewerFrom(handle) || !ring || pointCount < 3)
            return false;
        return GisTopology().CheckShape(*ringPolygon(ring, pointCount));
    });
}

int QuillmereViewer_RelatePolygonRings(QuillmereViewerHandle handle, const double* ringA, int countA,
    const double* ringB, int countB, wchar_t* buffer, int capacity)
{
    // The flag true has the points read as rings, with at least three per side. Argument order
    // matters, since a relation such as containment changes when the sides are swapped.
    return relationText(handle, ringA, countA, ringB, countB, true, buffer, capacity);
}

bool QuillmereViewer_RelatePolygonRingsPattern(QuillmereViewerHandle handle, const double* ringA, int countA,
    const double* ringB, int countB, const wchar_t* pattern)
{
    return relationMatches(handle, ringA, countA, ringB, countB, true, pattern);
}

int QuillmereViewer_RelatePolylines(QuillmereViewerHandle handle, const double* lineA, int countA,
    const double* lineB, int countB, wchar_t* buffer, int capacity)
{
    // The flag false has the points read as open lines, for which two points per side are enough.
    return relationText(handle, lineA, countA, lineB, countB, false, buffer, capacity);
}

bool QuillmereViewer_RelatePolylinesPattern(QuillmereViewerHandle handle, const double* lineA, int countA,
    const double* lineB, int countB, const wchar_t* pattern)
{
    return relationMatches(handle, lineA, countA, lineB, countB, false, pattern);
}

// ---- Crossings and information documents ----

int QuillmereViewer_GetPolylineCrossingsJson(QuillmereViewerHandle handle, const double* lineA, int countA,
    const double* lineB, int countB, wchar_t* buffer, int capacity)
{
    return InteropGeometryArrays::writeText(buffer, capacity, emptyArray, [&]() -> std::optional<QString> {
        if (!InteropBridge::viewerFrom(handle) || !lineA || !lineB || countA < 2 || countB < 2)
            return std::nullopt;
        // The crossings are written as one list of points. Lines that do not cross are good input
        // with an empty list, which the host sees as the same document as for bad input.
        return InteropJson::toText(InteropGeometryArrays::lineToJson(
            GisTopology().GetCrossings(*linePolyline(lineA, countA), *linePolyline(lineB, countB))));
    });
}

int QuillmereViewer_GetLinePointToleranceInfoJson(QuillmereViewerHandle handle, const double* line,
    int pointCount, wchar_t* buffer, int capacity, double x, double y, double tolerance)
{
    return InteropGeometryArrays::writeText(buffer, capacity, emptyObject, [&]() -> std::optional<QString> {
        if (!InteropBridge::viewerFrom(handle) || !line || pointCount < 2)
            return std::nullopt;
        const std::unique_ptr<GisShapePolyline> polyline = linePolyline(line, pointCount);
        const GisShapePoint point(x, y);
        // The engine is local to the call, so the tolerance set on it cannot affect any other
        // call.
        GisTopology topology;
        // The engine stores 0 for a tolerance that is not above 0, NaN too.
        topology.SetTolerance(tolerance);
        // The tolerance is read back from the engine, so the host sees the value in effect: a
        // tolerance of -1 is reported as 0. The other two entries come from the same engine and
        // thus use that value too.
        return InteropJson::toText(QJsonObject {
            { QStringLiteral("tolerance"), topology.Tolerance() },
            { QStringLiteral("intersects"), topology.Intersect(*polyline, point) },
            { QStringLiteral("crossings"),
                InteropGeometryArrays::lineToJson(topology.GetCrossings(*polyline, point)) },
        });
    });
}

int QuillmereViewer_GetPolygonCentroidInfoJson(
    QuillmereViewerHandle handle, const double* ring, int pointCount, wchar_t* buffer, int capacity)
{
    return InteropGeometryArrays::writeText(buffer, capacity, emptyObject, [&]() -> std::optional<QString> {
        if (!InteropBridge::viewerFrom(handle) || !ring || pointCount < 3)
            return std::nullopt;
        const std::unique_ptr<GisShapePolygon> polygon = ringPolygon(ring, pointCount);
        // Both points are computed because a centroid need not lie in its polygon: for a U-shaped
        // ring it can fall into the gap. The two inside flags in the document tell the host which
        // point lies within.
        const GisShapePoint centroid = polygon->centroid();
        const GisShapePoint labelPoint = polygon->labelPoint();
        return InteropJson::toText(QJsonObject {
            { QStringLiteral("centroid"), InteropJson::pointToJsonObject(centroid) },
            { QStringLiteral("labelPoint"), InteropJson::pointToJsonObject(labelPoint) },
            { QStringLiteral("centroidInside"), polygon->contains(centroid, 0) },
            { QStringLiteral("labelPointInside"), polygon->contains(labelPoint, 0) },
        });
    });
}

} // extern "C"
