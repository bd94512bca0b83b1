#pragma once

#include "viewer/GisViewer.h"

namespace Quillmere::Viewer {

// Reaches the viewer's private state for tests that must set up what only a
// later operation (a routing build, a render job) would otherwise create.
struct GisViewerTestAccess
{
    static void setRoutingLayerIndex(GisViewer& viewer, int index) { viewer.routingLayerIndex = index; }
    static int renderGeneration(const GisViewer& viewer) { return viewer.renderGeneration.load(); }
    static void setRenderInProgress(GisViewer& viewer, bool running) { viewer.renderInProgress = running; }
    static std::size_t retiredLayerCount(const GisViewer& viewer) { return viewer.retiredLayers.size(); }
    // The list as a render context copies it.
    static QList<LayerEntry> layerEntries(const GisViewer& viewer) { return viewer.layers; }
    // Selects without a hit test, so that list operations can be seen to
    // clear the selection.
    static void appendSelection(GisViewer& viewer, const FeatureSources::FeatureHitTestResult& hit)
    {
        viewer.selection.append(hit);
    }
    // Places a sketch vertex and shows the snap marker, as the sketch tools
    // do, so that dropping the sketch can be seen.
    static void seedEditSketch(GisViewer& viewer, const Core::Shapes::GisShapePoint& point)
    {
        viewer.editSketchPoints.append(point);
        viewer.editSketchCursorPoint = point;
        viewer.editSketchCursorValid = true;
        viewer.editSnapPreviewPoint = point;
        viewer.editSnapPreviewVisible = true;
    }
    static bool hasEditSketchState(const GisViewer& viewer)
    {
        return !viewer.editSketchPoints.isEmpty() || viewer.editSketchCursorValid
            || viewer.editSnapPreviewVisible || !viewer.editSketchCursorPoint.isEmpty();
    }

    // Holds a render-job ticket, as a job thread does while it may touch the
    // viewer or the layers of its context.
    using RenderJobTicket = GisViewer::RenderJobTicket;
};

} // namespace Quillmere::Viewer
