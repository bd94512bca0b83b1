#include "viewer/GisViewer.h"

namespace Quillmere::Viewer {

int GisViewer::selectedFeatureCount() const
{
    return int(selection.size());
}

QList<GisViewer::FeatureHitTestResult> GisViewer::selectedFeatures() const
{
    return selection;
}

void GisViewer::clearSelectedFeatures()
{
    if (selection.isEmpty())
        return;
    // The highlighted vertex belongs to a selected feature; it goes with it.
    activeEditVertexHit = FeatureHitTestResult();
    activeEditVertexPart = -1;
    activeEditVertexIndex = -1;
    selection.clear();
    emit selectionChanged(0);
    update();
}

} // namespace Quillmere::Viewer
