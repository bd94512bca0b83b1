#include "viewer/GisViewer.h"

namespace Quillmere::Viewer {

GisViewerTool GisViewer::activeTool() const
{
    return currentTool;
}

} // namespace Quillmere::Viewer
