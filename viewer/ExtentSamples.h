#pragma once

#include "core/shapes/GisExtent.h"
#include "viewer/QuillmereViewerExport.h"

#include <cstddef>
#include <vector>

namespace Quillmere::Core::CoordinateSystems {
class CoordinateTransformer;
}

namespace Quillmere::Viewer {

// An extent in another coordinate system, by the points of its boundary
// (samplesPerEdge + 1 along each edge, a corner once) and its centre: the
// bounding box of those points transformed, each widened by its own point
// extent (1e-9 on every side). A point the transformation rejects or sends
// to infinity is left out; the others still count, and none leaves the box
// empty.
//
// The samples of many extents can be made first and transformed together
// (CoordinateTransformer takes arrays), then bounded one extent at a time:
// the answers are those of one extent transformed on its own.
class QUILLMERE_VIEWER_EXPORT ExtentSamples
{
public:
    // Appends the samples of `extent` to x and y (nothing for an empty
    // extent) and answers how many; the centre comes last, as
    // (xMin + xMax) / 2, (yMin + yMax) / 2.
    static std::size_t append(const Core::Shapes::GisExtent& extent, int samplesPerEdge,
        std::vector<double>& x, std::vector<double>& y);

    // The bounding box of `count` transformed samples (NaN for one that was
    // not transformed).
    static Core::Shapes::GisExtent bounds(const double* x, const double* y, std::size_t count);

    // One extent, transformed. The part of it beyond the transformer's
    // source limit (CoordinateTransformer::coordinateLimit) is cut away
    // first, so that an extent reaching past it still gives the bounds of
    // what lies within; one wholly beyond it gives an empty extent.
    static Core::Shapes::GisExtent transformed(const Core::Shapes::GisExtent& extent,
        const Core::CoordinateSystems::CoordinateTransformer& transformer, int samplesPerEdge);
};

} // namespace Quillmere::Viewer
