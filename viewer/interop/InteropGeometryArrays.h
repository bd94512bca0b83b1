#pragma once

#include "core/shapes/GisShapePoint.h"
#include "core/topology/GisTopology.h"
#include "viewer/QuillmereViewerExport.h"

#include <QJsonArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace Quillmere::Viewer::Interop {

// Geometry as the C interface exchanges it: flat arrays of interleaved x, y
// doubles coming in, compact JSON text going out.
//
// Coordinates are taken exactly as passed (no range or NaN check, no
// transformation) and rings are never closed or opened here. A host array
// shorter than the counts it passes cannot be detected; that is the host's
// side of the contract. Counts are added up in 64 bits, so sizes that
// overflow an int never wrap round to a small offset.
class QUILLMERE_VIEWER_EXPORT InteropGeometryArrays
{
public:
    using GisShapePoint = Core::Shapes::GisShapePoint;
    using GisShapePart = Core::Shapes::GisShapePart;

    // count points from xy; empty for a null array or a count of 0 or less.
    static GisShapePart pointsFromPairs(const double* xy, int count);
    // One point list per part of positive size, the parts lying one after
    // another in xy. A size of 0 or less is skipped and consumes no points.
    // Empty for a null array, null sizes or a part count of 0 or less.
    static QList<GisShapePart> partsFromPairs(const double* xy, const int* sizes, int partCount);
    // A list of separate geometries (rings, arcs), one list per item, in the
    // host's order so that positions match the host's indexes. Nothing when an
    // array is null, the item count is 0 or less, or any item has fewer than
    // minimumPoints points: one short item fails the whole list.
    static std::optional<QList<GisShapePart>> itemsFromPairs(
        const double* xy, const int* sizes, int itemCount, int minimumPoints);

    // Points in order, each as {"x","y"}; a non-finite number is written null.
    static QJsonArray lineToJson(const GisShapePart& points);
    // One array per ring; rings without points are left out.
    static QJsonArray ringListToJson(const QList<GisShapePart>& rings);
    // The compact text of ringListToJson(rings), written straight into the
    // string without a JSON object per point (large answers of the
    // booleans spent most of their time there).
    static QString ringListToText(const QList<GisShapePart>& rings);
    // The same text for rings held as x, y pairs.
    static QString flatRingsToText(const Core::Topology::GisTopology::FlatRings& rings);
    // One array per part; an empty part stays as an empty array.
    static QJsonArray partListToJson(const QList<GisShapePart>& parts);

    // Hands the text that body produces to the host buffer, or failureText
    // when body produces nothing or throws; returns the length of what was
    // written (see InteropBridge::copyString). Never throws.
    static int writeText(wchar_t* buffer, int capacity, const QString& failureText,
        const std::function<std::optional<QString>()>& body) noexcept;
};

} // namespace Quillmere::Viewer::Interop
