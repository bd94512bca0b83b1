// Single geometries between the host's numbers and WKT, WKB and GeoJSON
// through the C interface. The core library's readers and writers do the
// work; here inputs are checked, results are written where the host asked,
// and every failure (malformed input included) becomes false, "[]", the
// empty text or 0. No viewer state is read: the handle is only tested for
// null.

#include "core/serialization/geojson/GisGeoJsonReader.h"
#include "core/serialization/geojson/GisGeoJsonWriter.h"
#include "core/serialization/wkb/GisWkbReader.h"
#include "core/serialization/wkb/GisWkbWriter.h"
#include "core/serialization/wkt/GisWktReader.h"
#include "core/serialization/wkt/GisWktWriter.h"
#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/InteropGeometryArrays.h"
#include "viewer/interop/InteropJson.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

using Quillmere::Core::Serialization::GeoJson::GisGeoJsonReader;
using Quillmere::Core::Serialization::GeoJson::GisGeoJsonWriter;
using Quillmere::Core::Serialization::Wkb::GisWkbReader;
using Quillmere::Core::Serialization::Wkb::GisWkbWriter;
using Quillmere::Core::Serialization::Wkt::GisWktReader;
using Quillmere::Core::Serialization::Wkt::GisWktWriter;
using Quillmere::Core::Shapes::GisShape;
using Quillmere::Core::Shapes::GisShapePart;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Shapes::GisShapePolyline;
using Quillmere::Viewer::Interop::InteropBridge;
using Quillmere::Viewer::Interop::InteropGeometryArrays;
using Quillmere::Viewer::Interop::InteropJson;

namespace {

// The fallback readJson passes on, so a host that parses the buffer as JSON finds a valid, empty
// list after a failed read.
const QString emptyArray = QStringLiteral("[]");

// Copies the host's bytes, so the reader does not depend on the host's buffer. The length must be
// 1 or more: QByteArray takes a negative one as a request to look for a terminating zero, and
// binary WKB has zeros anywhere. The callers test the length first for this reason.
QByteArray wkbBytes(const char* wkb, int length)
{
    return QByteArray(wkb, length);
}

// Writes the point to the host only when the read succeeded: on any failure
// the host's variables keep what they held.
template <typename Read>
bool readPoint(QuillmereViewerHandle handle, const void* input, double* x, double* y, Read&& read)
{
    // The first argument is the result when the work throws, so a reader that reports malformed
    // text by an exception ends as false here and nothing crosses the C boundary.
    return InteropBridge::guarded(false, [&] {
        // These tests come before read runs, because the lambdas passed in use the input pointer
        // without testing it again.
        if (!handle || !input || !x || !y)
            return false;
        // The point is held locally until the read is complete, so x and y are written together or
        // not at all.
        const std::optional<GisShapePoint> point = read();
        if (!point)
            return false;
        *x = point->x();
        *y = point->y();
        return true;
    });
}

// The points of every part, part after part, in one array.
QString lineJson(const GisShapePolyline& line)
{
    // The breaks between parts are lost: parts of 2 and 3 points come out as one list of 5, and
    // the host cannot tell where the second began.
    GisShapePart points;
    for (const GisShapePart& part : line.parts())
        points.append(part);
    return InteropJson::toText(InteropGeometryArrays::lineToJson(points));
}

// Hands the parts on as a list instead of joining them as lineJson does, since rings run together
// would lose their ends.
QString polygonJson(const GisShapePolygon& polygon)
{
    return InteropJson::toText(InteropGeometryArrays::partListToJson(polygon.parts()));
}

// Geometry JSON of what read gives, or "[]" without a viewer or input, when
// read gives nothing, or when anything throws.
template <typename Read>
int readJson(QuillmereViewerHandle handle, const void* input, wchar_t* buffer, int capacity, Read&& read)
{
    // The lambda's return type is spelled out because its returns differ in type: nullopt here,
    // and from read either a plain QString or an optional one.
    return InteropGeometryArrays::writeText(buffer, capacity, emptyArray, [&]() -> std::optional<QString> {
        if (!handle || !input)
            return std::nullopt;
        return read();
    });
}

// Text of what write gives, or the empty text and 0.
template <typename Write>
int writeText(QuillmereViewerHandle handle, wchar_t* buffer, int capacity, Write&& write)
{
    // Only the handle is tested here, as the point writers have no input pointer. The line and
    // polygon writers test their arrays inside write, through lineFrom and polygonFrom.
    return InteropGeometryArrays::writeText(buffer, capacity, QString(), [&]() -> std::optional<QString> {
        if (!handle)
            return std::nullopt;
        return write();
    });
}

// The full size of the encoding, its first min(size, capacity) bytes copied
// to dst (no terminator); 0, with nothing copied, on any failure.
template <typename Write>
int writeWkb(QuillmereViewerHandle handle, void* dst, int capacity, Write&& write)
{
    return InteropBridge::guarded(0, [&] {
        if (!handle)
            return 0;
        // The whole encoding is made before anything is copied, so its size is known whatever the
        // capacity. A host can call with a null dst to learn the size, then call again with a
        // buffer that fits.
        const std::optional<QByteArray> bytes = write();
        // An encoding too large for the int result is refused outright, since its size could not
        // be told to the host.
        if (!bytes || bytes->isEmpty() || bytes->size() > std::numeric_limits<int>::max())
            return 0;
        // An encoding of 21 bytes with a capacity of 16 copies 16 bytes and still returns 21. A
        // result above the capacity is how the host learns that its copy was cut short.
        if (dst && capacity > 0)
            std::memcpy(dst, bytes->constData(),
                static_cast<std::size_t>(std::min<qsizetype>(bytes->size(), capacity)));
        return static_cast<int>(bytes->size());
    });
}

// Builds a line of a single part from the host's array. The count is of points, not of doubles,
// and the array's real length cannot be checked here, so the host must pass a count that matches
// it.
std::optional<GisShapePolyline> lineFrom(const double* xy, int pointCount)
{
    // A line needs two points. A count of 1, 0 or less gives nothing, which the writers below turn
    // into the empty text or 0.
    if (!xy || pointCount < 2)
        return std::nullopt;
    GisShapePolyline line;
    line.parts().append(InteropGeometryArrays::pointsFromPairs(xy, pointCount));
    return line;
}

// Builds a polygon with the rings laid end to end in xy: sizes 5 and 4 describe nine points, the
// first five for the first ring. The host must supply ringCount sizes and as many points as they
// add up to.
std::optional<GisShapePolygon> polygonFrom(const double* xy, const int* ringSizes, int ringCount)
{
    if (!xy || !ringSizes || ringCount < 1)
        return std::nullopt;
    GisShapePolygon polygon;
    polygon.parts() = InteropGeometryArrays::partsFromPairs(xy, ringSizes, ringCount);
    // Arrays that pass the pointer and count tests can still give no points. That counts as bad
    // input, so no empty polygon is encoded.
    if (polygon.isEmpty())
        return std::nullopt;
    return polygon;
}

} // namespace

extern "C" {

// ---- Readers ----

bool QuillmereViewer_ReadWktPoint(QuillmereViewerHandle handle, const wchar_t* wkt, double* x, double* y)
{
    return readPoint(handle, wkt, x, y, [&]() -> std::optional<GisShapePoint> {
        return GisWktReader::readPoint(InteropBridge::fromWide(wkt));
    });
}

bool QuillmereViewer_ReadWkbPoint(
    QuillmereViewerHandle handle, const char* wkb, int length, double* x, double* y)
{
    return readPoint(handle, wkb, x, y, [&]() -> std::optional<GisShapePoint> {
        // Tested before wkbBytes is called, which must not be given a negative length.
        if (length < 1)
            return std::nullopt;
        const GisShapePoint point = GisWkbReader::readPoint(wkbBytes(wkb, length));
        // WKB has no separate form for an empty point and by custom writes it with NaN
        // coordinates, so such a point is reported as a failed read.
        if (std::isnan(point.x()) || std::isnan(point.y()))
            return std::nullopt;
        return point;
    });
}

bool QuillmereViewer_ReadGeoJsonPoint(
    QuillmereViewerHandle handle, const wchar_t* geojson, double* x, double* y)
{
    return readPoint(handle, geojson, x, y, [&]() -> std::optional<GisShapePoint> {
        const std::unique_ptr<GisShape> shape = GisGeoJsonReader::read(InteropBridge::fromWide(geojson));
        // The reader returns whatever geometry the text holds. The cast gives null for another
        // type and for a null shape alike, so the one test below covers both.
        const auto* point = dynamic_cast<const GisShapePoint*>(shape.get());
        if (!point || point->isEmpty())
            return std::nullopt;
        // Returned by value, because the shape that the pointer looks into is freed when this
        // lambda ends.
        return *point;
    });
}

int QuillmereViewer_ReadWktLineStringJson(
    QuillmereViewerHandle handle, const wchar_t* wkt, wchar_t* buffer, int capacity)
{
    return readJson(handle, wkt, buffer, capacity,
        [&] { return lineJson(GisWktReader::readLineString(InteropBridge::fromWide(wkt))); });
}

int QuillmereViewer_ReadWkbLineStringJson(
    QuillmereViewerHandle handle, const char* wkb, int length, wchar_t* buffer, int capacity)
{
    return readJson(handle, wkb, buffer, capacity, [&]() -> std::optional<QString> {
        if (length < 1)
            return std::nullopt;
        return lineJson(GisWkbReader::readLineString(wkbBytes(wkb, length)));
    });
}

int QuillmereViewer_ReadGeoJsonLineStringJson(
    QuillmereViewerHandle handle, const wchar_t* geojson, wchar_t* buffer, int capacity)
{
    return readJson(handle, geojson, buffer, capacity, [&]() -> std::optional<QString> {
        const std::unique_ptr<GisShape> shape = GisGeoJsonReader::read(InteropBridge::fromWide(geojson));
        // A document holding a point or a polygon fails this cast and gives "[]", as does a line
        // without points.
        const auto* line = dynamic_cast<const GisShapePolyline*>(shape.get());
        if (!line || line->isEmpty())
            return std::nullopt;
        return lineJson(*line);
    });
}

int QuillmereViewer_ReadWktPolygonJson(
    QuillmereViewerHandle handle, const wchar_t* wkt, bool multiPolygon, wchar_t* buffer, int capacity)
{
    return readJson(handle, wkt, buffer, capacity, [&] {
        const QString text = InteropBridge::fromWide(wkt);
        // The host's flag alone picks the reader; the text is not examined here to find out which
        // kind it holds.
        return polygonJson(
            multiPolygon ? GisWktReader::readMultiPolygon(text) : GisWktReader::readPolygon(text));
    });
}

int QuillmereViewer_ReadWkbPolygonJson(QuillmereViewerHandle handle, const char* wkb, int length,
    bool multiPolygon, wchar_t* buffer, int capacity)
{
    return readJson(handle, wkb, buffer, capacity, [&]() -> std::optional<QString> {
        if (length < 1)
            return std::nullopt;
        const QByteArray bytes = wkbBytes(wkb, length);
        // Each reader takes its own type only: no fallback to the other.
        return polygonJson(
            multiPolygon ? GisWkbReader::readMultiPolygon(bytes) : GisWkbReader::readPolygon(bytes));
    });
}

int QuillmereViewer_ReadGeoJsonPolygonJson(
    QuillmereViewerHandle handle, const wchar_t* geojson, wchar_t* buffer, int capacity)
{
    return readJson(handle, geojson, buffer, capacity, [&]() -> std::optional<QString> {
        const std::unique_ptr<GisShape> shape = GisGeoJsonReader::read(InteropBridge::fromWide(geojson));
        // There is no multiPolygon flag as in the WKT and WKB calls, because the GeoJSON reader
        // finds the geometry type itself and only the resulting shape's class is tested.
        const auto* polygon = dynamic_cast<const GisShapePolygon*>(shape.get());
        if (!polygon || polygon->isEmpty())
            return std::nullopt;
        return polygonJson(*polygon);
    });
}

// ---- Writers ----

int QuillmereViewer_WriteWktPoint(
    QuillmereViewerHandle handle, wchar_t* buffer, int capacity, double x, double y)
{
    return writeText(handle, buffer, capacity, [&] { return GisWktWriter::writePoint(GisShapePoint(x, y)); });
}

int QuillmereViewer_WriteGeoJsonPoint(
    QuillmereViewerHandle handle, wchar_t* buffer, int capacity, double x, double y)
{
    // The writer refuses a NaN coordinate by throwing: the empty text.
    return writeText(
        handle, buffer, capacity, [&] { return GisGeoJsonWriter::writePointString(GisShapePoint(x, y)); });
}

int QuillmereViewer_WriteWkbPoint(QuillmereViewerHandle handle, void* dst, int capacity, double x, double y)
{
    return writeWkb(handle, dst, capacity,
        [&]() -> std::optional<QByteArray> { return GisWkbWriter::writePoint(GisShapePoint(x, y)); });
}

int QuillmereViewer_WriteWktLineString(
    QuillmereViewerHandle handle, const double* xy, int pointCount, wchar_t* buffer, int capacity)
{
    return writeText(handle, buffer, capacity, [&]() -> std::optional<QString> {
        const std::optional<GisShapePolyline> line = lineFrom(xy, pointCount);
        // Wrapping the text in std::optional gives both branches a common type, which a bare
        // QString and nullopt lack. The other line and polygon writers do the same.
        return line ? std::optional(GisWktWriter::writePolyline(*line)) : std::nullopt;
    });
}

int QuillmereViewer_WriteGeoJsonLineString(
    QuillmereViewerHandle handle, const double* xy, int pointCount, wchar_t* buffer, int capacity)
{
    return writeText(handle, buffer, capacity, [&]() -> std::optional<QString> {
        const std::optional<GisShapePolyline> line = lineFrom(xy, pointCount);
        return line ? std::optional(GisGeoJsonWriter::writePolylineString(*line)) : std::nullopt;
    });
}

int QuillmereViewer_WriteWkbLineString(
    QuillmereViewerHandle handle, const double* xy, int pointCount, void* dst, int capacity)
{
    return writeWkb(handle, dst, capacity, [&]() -> std::optional<QByteArray> {
        const std::optional<GisShapePolyline> line = lineFrom(xy, pointCount);
        // A refused line becomes nullopt, which writeWkb reports as 0 without touching dst.
        return line ? std::optional(GisWkbWriter::writePolyline(*line)) : std::nullopt;
    });
}

int QuillmereViewer_WriteWktPolygon(QuillmereViewerHandle handle, const double* xy, const int* ringSizes,
    int ringCount, wchar_t* buffer, int capacity)
{
    return writeText(handle, buffer, capacity, [&]() -> std::optional<QString> {
        const std::optional<GisShapePolygon> polygon = polygonFrom(xy, ringSizes, ringCount);
        return polygon ? std::optional(GisWktWriter::writePolygon(*polygon)) : std::nullopt;
    });
}

int QuillmereViewer_WriteGeoJsonPolygon(QuillmereViewerHandle handle, const double* xy, const int* ringSizes,
    int ringCount, wchar_t* buffer, int capacity)
{
    return writeText(handle, buffer, capacity, [&]() -> std::optional<QString> {
        const std::optional<GisShapePolygon> polygon = polygonFrom(xy, ringSizes, ringCount);
        return polygon ? std::optional(GisGeoJsonWriter::writePolygonString(*polygon)) : std::nullopt;
    });
}

int QuillmereViewer_WriteWkbPolygon(QuillmereViewerHandle handle, const double* xy, const int* ringSizes,
    int ringCount, void* dst, int capacity)
{
    return writeWkb(handle, dst, capacity, [&]() -> std::optional<QByteArray> {
        // The polygon is rebuilt on each call, so a host that asks for the size first and the
        // bytes second must pass the same arrays both times.
        const std::optional<GisShapePolygon> polygon = polygonFrom(xy, ringSizes, ringCount);
        return polygon ? std::optional(GisWkbWriter::writePolygon(*polygon)) : std::nullopt;
    });
}

} // extern "C"
