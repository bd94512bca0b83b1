#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/shapes/GisShapePoint.h"

#include <QList>

namespace Quillmere::Core::Shapes {
class GisShapePolygon;
}

namespace Quillmere::Core::Topology {

// Result rings as the simple-feature rules want them. A cut or an offset may
// give a ring that passes through one of its own
// points twice: where a hole meets the boundary around it at one point, or
// where two pieces of a region meet at a corner. Such a ring encloses the
// right region but is not a valid ring for other programs, so it is cut at
// every such point into the loops between the two passes (a vertex lying on
// one of the ring's own edges is put into that edge first). Each loop keeps
// the direction it was walked in, so a loop that was a pinched-off hole runs
// opposite to its shell and one that was a second piece runs the same way;
// both stay where they are, touching the other at that one point. Loops
// without area (a spike out and back) are dropped.
class QUILLMERE_CORE_EXPORT GisTopologyValidRings
{
public:
    // The rings cut into loops, ring after ring, each loop closed. A ring that
    // does not meet itself, one of fewer than three points and one with a
    // coordinate that is not a finite number come back unchanged.
    static QList<Shapes::GisShapePart> SplitSelfTouching(const QList<Shapes::GisShapePart>& rings);
    // The same on a polygon's rings, in place.
    static void SplitSelfTouching(Shapes::GisShapePolygon& polygon);
};

} // namespace Quillmere::Core::Topology
