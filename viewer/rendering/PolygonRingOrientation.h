#pragma once

#include "viewer/QuillmereViewerExport.h"

#include <QList>
#include <QPolygonF>

namespace Quillmere::Viewer::Rendering {

// Orients the screen rings of one polygon for filling with the non-zero rule:
// a ring enclosed by an even number of the polygon's other rings is a shell
// and runs one way, one enclosed by an odd number is a hole and runs the
// other way. Shells of every polygon run the same way, so polygons drawn
// together still cover each other where they overlap. Shells run clockwise
// on screen (y downwards), so twice their signed area by the shoelace sum is
// positive, and holes counter-clockwise. Rings are reversed in place and put
// in order, every shell followed directly by the holes it encloses (rings of
// fewer than three points last); their points are not changed otherwise.
QUILLMERE_VIEWER_EXPORT void orientPolygonRings(QList<QPolygonF>& rings);
// The same for a polygon of one ring: the ring runs as a shell.
QUILLMERE_VIEWER_EXPORT void orientPolygonShell(QPolygonF& ring);

} // namespace Quillmere::Viewer::Rendering
