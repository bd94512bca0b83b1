#include "viewer/GisViewer.h"

namespace Quillmere::Viewer {

GisViewerTool GisViewer::activeTool() const
{
    return {};
}

} // namespace Quillmere::Viewer
