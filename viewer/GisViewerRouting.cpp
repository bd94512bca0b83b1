#include "viewer/GisViewer.h"

namespace Quillmere::Viewer {

bool GisViewer::hasRoutingGraph() const
{
    return false;
}

void GisViewer::clearRoutingGraph()
{
}

int GisViewer::routingGraphLayerIndex() const
{
    return -1;
}

} // namespace Quillmere::Viewer
