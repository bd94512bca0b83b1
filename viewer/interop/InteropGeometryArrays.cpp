/*
 * Turns the host's flat x, y arrays into lists of points, and lists of points into JSON. Incoming
 * arrays are cut up with a running offset, counted in points, that advances by each item's size.
 * Outgoing geometry is built either as a QJsonArray or directly as text through InteropJsonWriter.
 * writeText is the way out to the host: it runs a text-producing function and copies the outcome
 * into the host's buffer without letting an exception pass.
 */
#include "viewer/interop/InteropGeometryArrays.h"

#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/InteropJson.h"
#include "viewer/interop/InteropJsonWriter.h"

namespace Quillmere::Viewer::Interop {

namespace {

// The points at a point offset; offsets and indexes in qsizetype so that a
// large part never overflows the index arithmetic.
InteropGeometryArrays::GisShapePart pointsAt(const double* xy, qsizetype offset, qsizetype count)
{
    InteropGeometryArrays::GisShapePart points;
    points.reserve(count);
    // The offset counts points of two doubles each, so offset 3 starts at xy[6].
    const double* p = xy + 2 * offset;
    for (qsizetype i = 0; i < count; ++i)
        points.append(InteropGeometryArrays::GisShapePoint(p[2 * i], p[2 * i + 1]));
    return points;
}

} // namespace

InteropGeometryArrays::GisShapePart InteropGeometryArrays::pointsFromPairs(const double* xy, int count)
{
    if (xy == nullptr || count <= 0)
        return {};
    return pointsAt(xy, 0, count);
}

QList<InteropGeometryArrays::GisShapePart> InteropGeometryArrays::partsFromPairs(
    const double* xy, const int* sizes, int partCount)
{
    if (sizes == nullptr || partCount <= 0 || xy == nullptr)
        return {};
    QList<GisShapePart> parts;
    parts.reserve(partCount);
    qsizetype offset = 0;
    // Sizes 3, 0, 2 give two parts, made of points 0 to 2 and 3 to 4. The result can be shorter
    // than partCount, so its positions need not match those in sizes.
    for (int i = 0; i < partCount; ++i) {
        const int size = sizes[i];
        if (size <= 0)
            continue;
        parts.append(pointsAt(xy, offset, size));
        offset += size;
    }
    return parts;
}

std::optional<QList<InteropGeometryArrays::GisShapePart>> InteropGeometryArrays::itemsFromPairs(
    const double* xy, const int* sizes, int itemCount, int minimumPoints)
{
    if (xy == nullptr || sizes == nullptr || itemCount <= 0)
        return std::nullopt;
    // Every size is checked before any point is read, so a short item late in
    // the list costs no copying of the items before it.
    for (int i = 0; i < itemCount; ++i) {
        // The second test matters when minimumPoints is 0 or less: an empty or negative item is
        // refused even then.
        if (sizes[i] < minimumPoints || sizes[i] <= 0)
            return std::nullopt;
    }
    QList<GisShapePart> items;
    items.reserve(itemCount);
    qsizetype offset = 0;
    for (int i = 0; i < itemCount; ++i) {
        // With sizes 4 and 3, the second item starts at point 4, which is xy[8].
        items.append(pointsAt(xy, offset, sizes[i]));
        offset += sizes[i];
    }
    return items;
}

QJsonArray InteropGeometryArrays::lineToJson(const GisShapePart& points)
{
    QJsonArray array;
    for (const GisShapePoint& point : points)
        array.append(InteropJson::pointToJsonObject(point));
    return array;
}

QJsonArray InteropGeometryArrays::ringListToJson(const QList<GisShapePart>& rings)
{
    QJsonArray array;
    for (const GisShapePart& ring : rings) {
        if (!ring.isEmpty())
            array.append(lineToJson(ring));
    }
    return array;
}

namespace {

// About what {"x":579538.7057502377,"y":3929459.4329820024} takes.
constexpr qsizetype kUnitsPerPoint = 48;

} // namespace

QString InteropGeometryArrays::ringListToText(const QList<GisShapePart>& rings)
{
    qsizetype points = 0;
    for (const GisShapePart& ring : rings)
        points += ring.size();
    // Two units for the outer brackets, four per ring for its brackets and comma: one ring of 5
    // points reserves 2 + 4 + 240 = 246. The writer grows when this is too little, so only speed
    // depends on the estimate.
    InteropJsonWriter writer(2 + 4 * rings.size() + kUnitsPerPoint * points);
    writer.beginArray();
    for (const GisShapePart& ring : rings) {
        if (ring.isEmpty())
            continue;
        writer.beginArray();
        for (const GisShapePoint& point : ring)
            writer.point(point.x(), point.y());
        writer.endArray();
    }
    writer.endArray();
    return writer.take();
}

QString InteropGeometryArrays::flatRingsToText(const Core::Topology::GisTopology::FlatRings& rings)
{
    const auto ringCount = static_cast<qsizetype>(rings.sizes.size());
    const auto points = static_cast<qsizetype>(rings.xy.size() / 2);
    InteropJsonWriter writer(2 + 4 * ringCount + kUnitsPerPoint * points);
    writer.beginArray();
    const double* xy = rings.xy.data();
    // The xy pointer is never reset: after each ring it stands on the first point of the next. The
    // sizes must therefore add up to no more than the number of pairs held.
    for (const std::size_t size : rings.sizes) {
        if (size == 0)
            continue;
        writer.beginArray();
        for (const double* const end = xy + 2 * size; xy != end; xy += 2)
            writer.point(xy[0], xy[1]);
        writer.endArray();
    }
    writer.endArray();
    return writer.take();
}

// Keeping empty parts means that positions in the JSON match those in the list.
QJsonArray InteropGeometryArrays::partListToJson(const QList<GisShapePart>& parts)
{
    QJsonArray array;
    for (const GisShapePart& part : parts)
        array.append(lineToJson(part));
    return array;
}

int InteropGeometryArrays::writeText(wchar_t* buffer, int capacity, const QString& failureText,
    const std::function<std::optional<QString>()>& body) noexcept
{
    // An exception in body becomes an empty optional here, the same as body returning nothing. An
    // empty string, by contrast, counts as a result and is not replaced by failureText.
    const std::optional<QString> text
        = InteropBridge::guarded(std::optional<QString>(), [&] { return body(); });
    // Copying is guarded separately; if it throws, the host gets a length of 0.
    return InteropBridge::guarded(
        0, [&] { return InteropBridge::copyString(text.value_or(failureText), buffer, capacity); });
}

} // namespace Quillmere::Viewer::Interop
