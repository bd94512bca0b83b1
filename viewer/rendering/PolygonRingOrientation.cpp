#include "viewer/rendering/PolygonRingOrientation.h"

namespace Quillmere::Viewer::Rendering {

void orientPolygonRings(QList<QPolygonF>&) {}

} // namespace Quillmere::Viewer::Rendering
