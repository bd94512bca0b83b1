#pragma once

// Internal helpers shared by the multi-part shape classes; not installed API.

#include "core/shapes/GisExtent.h"
#include "core/shapes/GisShapePoint.h"

#include <QList>

#include <limits>

namespace Quillmere::Core::Shapes::Detail {

// Bounds of every vertex of every part. NaN coordinates never win a
// comparison and so are skipped; no vertex at all gives the empty extent.
inline GisExtent partsExtent(const QList<GisShapePart>& parts)
{
    double minX = std::numeric_limits<double>::max();
    double minY = std::numeric_limits<double>::max();
    double maxX = -std::numeric_limits<double>::max();
    double maxY = -std::numeric_limits<double>::max();
    bool visited = false;
    for (const GisShapePart& part : parts) {
        for (const GisShapePoint& p : part) {
            visited = true;
            const double x = p.x();
            const double y = p.y();
            if (x < minX)
                minX = x;
            if (x > maxX)
                maxX = x;
            if (y < minY)
                minY = y;
            if (y > maxY)
                maxY = y;
        }
    }
    return visited ? GisExtent(minX, minY, maxX, maxY) : GisExtent();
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

} // namespace Quillmere::Core::Shapes::Detail
