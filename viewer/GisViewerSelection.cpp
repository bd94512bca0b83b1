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

GisViewer::GisExtent GisViewer::selectedFeaturesExtent() const
{
    return {};
}

void GisViewer::setSelectedFeature(const FeatureHitTestResult& hit)
{
}

void GisViewer::addSelectedFeature(const FeatureHitTestResult& hit)
{
}

void GisViewer::toggleSelectedFeature(const FeatureHitTestResult& hit)
{
}

bool GisViewer::zoomToSelectedFeatures()
{
    return false;
}

void GisViewer::drawSelectionOverlay(QPainter& painter, const RenderContext& context) const
{
}

} // namespace Quillmere::Viewer
