#include "viewer/GisViewer.h"

namespace Quillmere::Viewer {

int GisViewer::selectedFeatureCount() const
{
    return -1;
}

QList<GisViewer::FeatureHitTestResult> GisViewer::selectedFeatures() const
{
    return {};
}

void GisViewer::clearSelectedFeatures()
{
}

} // namespace Quillmere::Viewer
