#include "viewer/interop/ViewerOverlayControls.h"

#include "viewer/GisViewer.h"

#include <mutex>
#include <unordered_map>

namespace Quillmere::Viewer::Interop {

namespace {

using Controls::Measure::GisMeasureTool;
using Controls::Minimap::GisMiniMap;
using Controls::Minimap::GisMiniMapAnchor;
using Controls::ScaleBar::GisScaleBar;
using Controls::ScaleBar::GisScaleBarAnchor;

// Keyed by the viewer's address. A node map, so a record's address holds
// while other viewers' records are added or erased. The mutex guards the
// map's structure only; controls are made and deleted outside it.
std::mutex g_overlayControlsMutex;
std::unordered_map<GisViewer*, ViewerOverlayControls> g_overlayControls;

} // namespace

ViewerOverlayControls* overlayControlsIfExists(GisViewer* viewer)
{
    std::lock_guard lock(g_overlayControlsMutex);
    auto it = g_overlayControls.find(viewer);
    return it == g_overlayControls.end() ? nullptr : &it->second;
}

ViewerOverlayControls* overlayControlsFor(GisViewer* viewer)
{
    std::lock_guard lock(g_overlayControlsMutex);
    return &g_overlayControls[viewer];
}

GisScaleBar* ensureScaleBar(GisViewer* viewer)
{
    if (!viewer)
        return nullptr;
    ViewerOverlayControls* record = overlayControlsFor(viewer);
    if (!record->scaleBar) {
        auto* scaleBar = new GisScaleBar(viewer);
        scaleBar->setViewer(viewer);
        scaleBar->setAnchor(GisScaleBarAnchor::BottomRight);
        record->scaleBar = scaleBar;
    }
    return record->scaleBar.data();
}

GisMiniMap* ensureMiniMap(GisViewer* viewer)
{
    if (!viewer)
        return nullptr;
    ViewerOverlayControls* record = overlayControlsFor(viewer);
    if (!record->miniMap) {
        auto* miniMap = new GisMiniMap(viewer);
        miniMap->setViewer(viewer);
        miniMap->setAnchor(GisMiniMapAnchor::TopRight);
        record->miniMap = miniMap;
    }
    return record->miniMap.data();
}

GisMeasureTool* ensureMeasureTool(GisViewer* viewer)
{
    if (!viewer)
        return nullptr;
    ViewerOverlayControls* record = overlayControlsFor(viewer);
    if (!record->measureTool) {
        auto* tool = new GisMeasureTool(viewer);
        tool->setViewer(viewer);
        record->measureTool = tool;
    }
    return record->measureTool.data();
}

void clearViewerOverlayControls(GisViewer* viewer)
{
    if (!viewer)
        return;
    ViewerOverlayControls controls;
    {
        std::lock_guard lock(g_overlayControlsMutex);
        auto it = g_overlayControls.find(viewer);
        if (it == g_overlayControls.end())
            return;
        controls = it->second;
        g_overlayControls.erase(it);
    }
    // Deleting one control cannot delete another (all are the viewer's
    // children), and a guarded pointer that reads null is skipped.
    delete controls.scaleBar.data();
    delete controls.miniMap.data();
    delete controls.measureTool.data();
}

} // namespace Quillmere::Viewer::Interop
