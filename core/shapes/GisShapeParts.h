#pragma once

// Internal helpers shared by the multi-part shape classes and the readers and
// writers of their text and binary forms; not installed API.

#include "core/shapes/GisExtent.h"
#include "core/shapes/GisShapePoint.h"

#include <QList>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

namespace Quillmere::Core::Shapes::Detail {

// Bounds of the finite coordinates of every vertex of every part, each axis
// on its own: a NaN or an infinite coordinate has no place on the map and is
// skipped, as drawing skips its vertex (a ring with one vertex at infinity
// would otherwise stretch the shape's and its layer's extent over the whole
// plane). No finite coordinate on an axis gives the empty extent.
inline GisExtent partsExtent(const QList<GisShapePart>& parts)
{
    constexpr double largest = std::numeric_limits<double>::max();
    double minX = largest;
    double minY = largest;
    double maxX = -largest;
    double maxY = -largest;
    for (const GisShapePart& part : parts) {
        for (const GisShapePoint& p : part) {
            // False for NaN and both infinities.
            const double x = p.x();
            if (std::abs(x) <= largest) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
            }
            const double y = p.y();
            if (std::abs(y) <= largest) {
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
        }
    }
    return minX <= maxX && minY <= maxY ? GisExtent(minX, minY, maxX, maxY) : GisExtent();
}

// A multi-part shape is empty when no part has two or more vertices.
inline bool partsAreEmpty(const QList<GisShapePart>& parts)
{
    for (const GisShapePart& part : parts) {
        if (part.size() >= 2)
            return false;
    }
    return true;
}

// Whether a ring is written with its first point repeated at the end: it is
// not empty and its last point differs from its first. Plain inequality, so a
// NaN coordinate counts as different and such a ring gets the point again.
inline bool ringNeedsClosing(const GisShapePart& ring)
{
    if (ring.isEmpty())
        return false;
    const GisShapePoint& first = ring.constFirst();
    const GisShapePoint& last = ring.constLast();
    return last.x() != first.x() || last.y() != first.y();
}

// The ring as the writers put it out: with its first point appended when
// ringNeedsClosing holds, else unchanged (and still shared).
inline GisShapePart closedRing(const GisShapePart& ring)
{
    if (!ringNeedsClosing(ring))
        return ring;
    GisShapePart closed = ring;
    closed.append(ring.constFirst());
    return closed;
}

// The parts of a shape that a reader returned, when it is of the expected
// class; otherwise throws std::runtime_error with the given text. Used by the
// reading operations, which replace a shape's geometry only after a good read.
template <typename Shape>
QList<GisShapePart> takePartsOf(const std::unique_ptr<GisShape>& read, const char* wrongKindText)
{
    auto* shape = dynamic_cast<Shape*>(read.get());
    if (shape == nullptr)
        throw std::runtime_error(wrongKindText);
    return std::move(shape->parts());
}

} // namespace Quillmere::Core::Shapes::Detail
