#include "viewer/rendering/OsmRenderDiagnostics.h"

namespace Quillmere::Viewer::Rendering {

bool isOsmRenderPath(const QString&)
{
    return false;
}

bool contextHasOsmLayer(const RenderContext&)
{
    return false;
}

void writeOsmRenderDiag(const QString&, int, const QString&, const QString&, const QString&, qint64) {}

} // namespace Quillmere::Viewer::Rendering
