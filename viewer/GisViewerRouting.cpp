#include "viewer/GisViewer.h"

namespace Quillmere::Viewer {

bool GisViewer::hasRoutingGraph() const
{
    if (routingLayerIndex < 0 || routingLayerIndex >= layers.size())
        return false;
    if (routingGraphModel.nodeCount() < 1 || routingGraphModel.edgeCount() < 1)
        return false;
    return routingNodeIndex.isBuilt();
}

void GisViewer::clearRoutingGraph()
{
    routingGraphModel.clear();
    routingNodeIndex.clear();
    routingLayerIndex = -1;
    routingDefaultSpeed = 50.0;
}

int GisViewer::routingGraphLayerIndex() const
{
    return routingLayerIndex;
}

} // namespace Quillmere::Viewer
