#pragma once

#include "viewer/controls/GisMeasureTool.h"
#include "viewer/controls/GisMiniMap.h"
#include "viewer/controls/GisScaleBar.h"

#include <QPointer>

namespace Quillmere::Viewer {
class GisViewer;
}

namespace Quillmere::Viewer::Interop {

// The overlay controls the C interface made for one viewer. The viewer is
// their Qt parent; the record only remembers them, and a pointer reads null
// once its control has been deleted by anyone.
struct ViewerOverlayControls
{
    QPointer<Controls::ScaleBar::GisScaleBar> scaleBar;
    QPointer<Controls::Minimap::GisMiniMap> miniMap;
    QPointer<Controls::Measure::GisMeasureTool> measureTool;
};

// The record is found under the registry's mutex and used after it is
// released: every caller runs on the GUI thread, as does the only code that
// erases records, and a record stays where it is while others come and go.
ViewerOverlayControls* overlayControlsIfExists(GisViewer* viewer);
ViewerOverlayControls* overlayControlsFor(GisViewer* viewer);

// The viewer's control, made on first use (or again after it was deleted)
// as a child of the viewer: the scale bar anchored bottom-right, the mini
// map top-right, the measure tool hidden and inactive. Null for no viewer.
Controls::ScaleBar::GisScaleBar* ensureScaleBar(GisViewer* viewer);
Controls::Minimap::GisMiniMap* ensureMiniMap(GisViewer* viewer);
Controls::Measure::GisMeasureTool* ensureMeasureTool(GisViewer* viewer);

// Forgets the viewer's record and deletes the controls that still exist
// (scale bar, mini map, measure tool), before the viewer itself goes.
void clearViewerOverlayControls(GisViewer* viewer);

} // namespace Quillmere::Viewer::Interop
