#include "viewer/GisViewer.h"

namespace Quillmere::Viewer {

int GisViewer::activeEditLayerIndex() const
{
    return -1;
}

bool GisViewer::setActiveEditLayerIndex(int index)
{
    return false;
}

void GisViewer::clearEditSketch()
{
}

void GisViewer::cancelEditSketch()
{
}

bool GisViewer::editSnappingEnabled() const
{
    return false;
}

double GisViewer::editSnappingTolerancePixels() const
{
    return 0.0;
}

} // namespace Quillmere::Viewer
