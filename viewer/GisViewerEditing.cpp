#include "viewer/GisViewer.h"

namespace Quillmere::Viewer {

int GisViewer::activeEditLayerIndex() const
{
    return activeEditLayer;
}

bool GisViewer::setActiveEditLayerIndex(int index)
{
    // Clearing the target always succeeds; the sketch belonged to the old one.
    if (index < 0) {
        if (activeEditLayer >= 0)
            clearEditSketch();
        activeEditLayer = -1;
        return true;
    }
    // Only a vector layer in an edit session can take new features.
    const GisLayerVector* layer = layerAt(index);
    if (!layer || !layer->isEditing())
        return false;
    if (index == activeEditLayer)
        return true;
    clearEditSketch();
    activeEditLayer = index;
    return true;
}

void GisViewer::clearEditSketch()
{
    editSketchPoints.clear();
    editSketchCursorPoint = GisShapePoint();
    editSketchCursorValid = false;
    editSnapPreviewPoint = GisShapePoint();
    editSnapPreviewVisible = false;
}

void GisViewer::cancelEditSketch()
{
    clearEditSketch();
    update();
}

bool GisViewer::editSnappingEnabled() const
{
    return editSnapping;
}

double GisViewer::editSnappingTolerancePixels() const
{
    return editSnappingTolerance;
}

} // namespace Quillmere::Viewer
