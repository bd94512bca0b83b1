#pragma once

#include "core/shapes/GisExtent.h"
#include "core/shapes/GisShapePoint.h"

#include <QList>

namespace Quillmere::Viewer::FeatureSources {

// One record's geometry as plain point lists. Copies share the two lists
// (Qt's implicit sharing), so handing out a cached geometry copies no point;
// moving empties the lists of the source.
struct GisFeatureGeometry
{
    // Shape type code: 1 point, 3 polyline, 5 polygon, 8 multipoint, 0 none.
    int shapeType = 0;
    Core::Shapes::GisExtent extent;
    // Index in points of the first point of each part or ring, in order; part
    // k runs up to the start of part k + 1, the last one to the end. Holes
    // are further rings after their exterior ring.
    QList<int> partStarts;
    QList<Core::Shapes::GisShapePoint> points;
    // The one-point stand-in for a polygon smaller than the requested pixel
    // size; drawing shows such a geometry (one point, type 5 or 15) as a
    // point marker.
    bool simplified = false;
    // Set together with simplified; nothing decides on it.
    bool collapsedToPoint = false;
};

} // namespace Quillmere::Viewer::FeatureSources
