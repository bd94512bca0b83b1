#pragma once

#include "core/coordinate_systems/CoordinateSystem.h"
#include "core/coordinate_systems/CoordinateTransformer.h"
#include "core/shapes/GisExtent.h"

#include <algorithm>
#include <cmath>

namespace Quillmere::Viewer {

// How far a view may reach in its coordinate system: no farther than the
// points a transformation of the system takes (CoordinateTransformer::
// coordinateLimit), so that every corner and edge of any view reaches the
// layers' systems at once. A wider extent is clamped rather than refused: a
// host's "show everything" (an extent of ±1e300) and a zoom-out that goes on
// and on both end at the widest view the system allows, with the world in
// it, instead of leaving the view where it was. A view without a system
// transforms nothing and is left as it is.
struct ViewExtentLimit
{
    // The extent shrunk about its centre, keeping its shape, until it fits
    // within ±limit on both axes, then moved inside; one within the limit
    // comes back as it is. An empty extent stays empty.
    static Core::Shapes::GisExtent clamp(
        const Core::Shapes::GisExtent& extent, const Core::CoordinateSystems::CoordinateSystem* system)
    {
        if (extent.isEmpty() || system == nullptr)
            return extent;
        const double limit = Core::CoordinateSystems::CoordinateTransformer::coordinateLimit(*system);
        if (std::abs(extent.xMin()) <= limit && std::abs(extent.xMax()) <= limit
            && std::abs(extent.yMin()) <= limit && std::abs(extent.yMax()) <= limit)
            return extent;
        // Halves taken first: the full width of ±1e308 is beyond a double.
        double halfWidth = extent.xMax() / 2.0 - extent.xMin() / 2.0;
        double halfHeight = extent.yMax() / 2.0 - extent.yMin() / 2.0;
        const double larger = std::max(halfWidth, halfHeight);
        if (larger > limit) {
            const double shrink = limit / larger;
            halfWidth = std::min(halfWidth * shrink, limit);
            halfHeight = std::min(halfHeight * shrink, limit);
        }
        const double centreX = std::min(
            std::max(extent.xMin() / 2.0 + extent.xMax() / 2.0, -limit + halfWidth), limit - halfWidth);
        const double centreY = std::min(
            std::max(extent.yMin() / 2.0 + extent.yMax() / 2.0, -limit + halfHeight), limit - halfHeight);
        // Held to the limit once more: a sum may round a last bit past it.
        return Core::Shapes::GisExtent(std::max(centreX - halfWidth, -limit),
            std::max(centreY - halfHeight, -limit), std::min(centreX + halfWidth, limit),
            std::min(centreY + halfHeight, limit));
    }
};

} // namespace Quillmere::Viewer
