// The overlay controls of a viewer through the C interface: the scale bar,
// the mini map and the measure tool. Setters make a control on first use;
// getters never do, and answer with their failure value while there is none.

#include "viewer/GisViewer.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/QuillmereViewer.h"
#include "viewer/interop/ViewerOverlayControls.h"

#include <QColor>
#include <QString>

using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Controls::Measure::GisMeasureMode;
using Quillmere::Viewer::Controls::Measure::GisMeasureTool;
using Quillmere::Viewer::Controls::Minimap::GisMiniMap;
using Quillmere::Viewer::Controls::Minimap::GisMiniMapAnchor;
using Quillmere::Viewer::Controls::ScaleBar::GisScaleBar;
using Quillmere::Viewer::Controls::ScaleBar::GisScaleBarAnchor;
using Quillmere::Viewer::Interop::InteropBridge;
using Quillmere::Viewer::Interop::ViewerOverlayControls;

namespace {

// The existing controls of a viewer, without making any.
template <typename Control>
Control* existingControl(QuillmereViewerHandle handle, QPointer<Control> ViewerOverlayControls::*control)
{
    // The lookup result goes in untested, so a null handle has to come back as a null record, just
    // like a viewer that has no controls yet.
    const ViewerOverlayControls* record
        = Quillmere::Viewer::Interop::overlayControlsIfExists(InteropBridge::viewerFrom(handle));
    // The pointer to member picks the control, so one template serves the three types. The
    // QPointer reads as null once its control is deleted, so callers see a deleted control as
    // absent instead of a dangling pointer.
    return record ? (record->*control).data() : nullptr;
}

GisScaleBar* existingScaleBar(QuillmereViewerHandle handle)
{
    return existingControl(handle, &ViewerOverlayControls::scaleBar);
}

GisMiniMap* existingMiniMap(QuillmereViewerHandle handle)
{
    return existingControl(handle, &ViewerOverlayControls::miniMap);
}

GisMeasureTool* existingMeasureTool(QuillmereViewerHandle handle)
{
    return existingControl(handle, &ViewerOverlayControls::measureTool);
}

// Counterpart of existingScaleBar that makes the bar when needed. It can still yield null, for
// example for a null handle, so every caller tests the result.
GisScaleBar* scaleBarOf(QuillmereViewerHandle handle)
{
    return Quillmere::Viewer::Interop::ensureScaleBar(InteropBridge::viewerFrom(handle));
}

GisMiniMap* miniMapOf(QuillmereViewerHandle handle)
{
    return Quillmere::Viewer::Interop::ensureMiniMap(InteropBridge::viewerFrom(handle));
}

// For calls that set the tool up or start it. Finishing, clearing and reading go through
// existingMeasureTool, since without a tool there is nothing to finish, clear or read.
GisMeasureTool* measureToolOf(QuillmereViewerHandle handle)
{
    return Quillmere::Viewer::Interop::ensureMeasureTool(InteropBridge::viewerFrom(handle));
}

// Anchors 1 to 4 name the corners; anything else stops the placement.
int cornerOrNone(int anchor)
{
    // Keeps the enum casts below within 0 to 4: 3 stays 3, while -1, 0 and 5 all become 0.
    return anchor >= 1 && anchor <= 4 ? anchor : 0;
}

} // namespace

extern "C" {

// Passing false also makes the bar on first use. That has an effect: a widget hidden explicitly
// stays hidden when its parent is shown, whereas an untouched new one would appear with the
// viewer.
void QuillmereViewer_SetScaleBarVisible(QuillmereViewerHandle handle, bool visible)
{
    InteropBridge::guarded([&] {
        if (GisScaleBar* scaleBar = scaleBarOf(handle)) {
            scaleBar->setVisible(visible);
            // Puts the bar above its sibling widgets, so the overlay control set last is on top
            // where two of them overlap.
            scaleBar->raise();
        }
    });
}

bool QuillmereViewer_GetScaleBarVisible(QuillmereViewerHandle handle)
{
    return InteropBridge::guarded(false, [&] {
        GisScaleBar* scaleBar = existingScaleBar(handle);
        // Reports what is on screen, not the last value set: after a set to true this is still
        // false while the viewer itself is not shown.
        return scaleBar && scaleBar->isVisible();
    });
}

void QuillmereViewer_SetScaleBarAnchor(QuillmereViewerHandle handle, int anchor)
{
    InteropBridge::guarded([&] {
        // The range check comes before the cast, so a host's arbitrary integer never reaches
        // setAnchor as an unnamed large or negative value.
        if (GisScaleBar* scaleBar = scaleBarOf(handle))
            scaleBar->setAnchor(static_cast<GisScaleBarAnchor>(cornerOrNone(anchor)));
    });
}

void QuillmereViewer_SetScaleBarColors(
    QuillmereViewerHandle handle, uint32_t background, uint32_t line, uint32_t text)
{
    InteropBridge::guarded([&] {
        if (GisScaleBar* scaleBar = scaleBarOf(handle)) {
            // fromRgba keeps the alpha byte, which the QColor constructor taking a QRgb ignores.
            // For example 0x80FF0000 gives red at alpha 128, about half transparent.
            scaleBar->setMapBackgroundColor(QColor::fromRgba(background));
            scaleBar->setLineColor(QColor::fromRgba(line));
            scaleBar->setTextColor(QColor::fromRgba(text));
        }
    });
}

// Follows the same pattern as the scale bar: made on first use even when hiding, then raised above
// its siblings.
void QuillmereViewer_SetMiniMapVisible(QuillmereViewerHandle handle, bool visible)
{
    InteropBridge::guarded([&] {
        if (GisMiniMap* miniMap = miniMapOf(handle)) {
            miniMap->setVisible(visible);
            miniMap->raise();
        }
    });
}

bool QuillmereViewer_GetMiniMapVisible(QuillmereViewerHandle handle)
{
    return InteropBridge::guarded(false, [&] {
        GisMiniMap* miniMap = existingMiniMap(handle);
        // As for the scale bar, false can mean no mini map, a hidden one, or a viewer that is not
        // shown.
        return miniMap && miniMap->isVisible();
    });
}

void QuillmereViewer_SetMiniMapAnchor(QuillmereViewerHandle handle, int anchor)
{
    InteropBridge::guarded([&] {
        // The mini map has its own anchor enum, but the host's numbers go through the same check
        // as the scale bar's.
        if (GisMiniMap* miniMap = miniMapOf(handle))
            miniMap->setAnchor(static_cast<GisMiniMapAnchor>(cornerOrNone(anchor)));
    });
}

void QuillmereViewer_SetMiniMapBackgroundColor(QuillmereViewerHandle handle, uint32_t color)
{
    InteropBridge::guarded([&] {
        if (GisMiniMap* miniMap = miniMapOf(handle))
            miniMap->setMapBackgroundColor(QColor::fromRgba(color));
    });
}

void QuillmereViewer_SetMeasureToolActive(QuillmereViewerHandle handle, bool active)
{
    InteropBridge::guarded([&] {
        if (GisMeasureTool* tool = measureToolOf(handle)) {
            // Activation is separate from the mode: this call passes on no mode, so the tool
            // measures in whichever one it already has.
            tool->setActive(active);
            tool->raise();
        }
    });
}

bool QuillmereViewer_GetMeasureToolActive(QuillmereViewerHandle handle)
{
    return InteropBridge::guarded(false, [&] {
        GisMeasureTool* tool = existingMeasureTool(handle);
        // Asks for the tool's active state, not its visibility, unlike the getters of the other
        // two controls.
        return tool && tool->active();
    });
}

void QuillmereViewer_SetMeasureMode(QuillmereViewerHandle handle, int mode)
{
    InteropBridge::guarded([&] {
        // Only 1 selects the area mode; 0, 2 and -1 all select distance, so no value is rejected.
        if (GisMeasureTool* tool = measureToolOf(handle))
            tool->setMode(mode == 1 ? GisMeasureMode::Area : GisMeasureMode::Distance);
    });
}

int QuillmereViewer_GetMeasureMode(QuillmereViewerHandle handle)
{
    return InteropBridge::guarded(0, [&] {
        GisMeasureTool* tool = existingMeasureTool(handle);
        // The && binds tighter than the ?:, so the whole test picks the number. A result of 0
        // therefore means distance mode, no tool, or a failed call, and a host cannot tell these
        // apart.
        return tool && tool->mode() == GisMeasureMode::Area ? 1 : 0;
    });
}

void QuillmereViewer_StartMeasureDistance(QuillmereViewerHandle handle)
{
    InteropBridge::guarded([&] {
        // The mode change and the activation both happen inside startDistance, so a host need not
        // call QuillmereViewer_SetMeasureMode or QuillmereViewer_SetMeasureToolActive first.
        if (GisMeasureTool* tool = measureToolOf(handle))
            tool->startDistance();
    });
}

void QuillmereViewer_StartMeasureArea(QuillmereViewerHandle handle)
{
    InteropBridge::guarded([&] {
        if (GisMeasureTool* tool = measureToolOf(handle))
            tool->startArea();
    });
}

void QuillmereViewer_FinishMeasure(QuillmereViewerHandle handle)
{
    InteropBridge::guarded([&] {
        // With no tool made yet this does nothing, and it does not create one as a side effect.
        if (GisMeasureTool* tool = existingMeasureTool(handle))
            tool->finish();
    });
}

void QuillmereViewer_ClearMeasure(QuillmereViewerHandle handle)
{
    InteropBridge::guarded([&] {
        if (GisMeasureTool* tool = existingMeasureTool(handle))
            tool->clear();
    });
}

double QuillmereViewer_GetMeasureTotalDistance(QuillmereViewerHandle handle)
{
    return InteropBridge::guarded(0.0, [&] {
        GisMeasureTool* tool = existingMeasureTool(handle);
        // 0.0 is returned both without a tool and for a measurement with no length, so it is not
        // an error sign by itself.
        return tool ? tool->totalDistance() : 0.0;
    });
}

double QuillmereViewer_GetMeasureArea(QuillmereViewerHandle handle)
{
    return InteropBridge::guarded(0.0, [&] {
        GisMeasureTool* tool = existingMeasureTool(handle);
        return tool ? tool->area() : 0.0;
    });
}

int QuillmereViewer_GetMeasureResultText(QuillmereViewerHandle handle, wchar_t* buffer, int capacity)
{
    return InteropBridge::guarded(0, [&] {
        GisMeasureTool* tool = existingMeasureTool(handle);
        // copyString runs even without a tool, with an empty QString, so the caller's buffer
        // receives the empty text instead of keeping its old content.
        return InteropBridge::copyString(tool ? tool->resultText() : QString(), buffer, capacity);
    });
}

void QuillmereViewer_SetMeasureColors(
    QuillmereViewerHandle handle, uint32_t line, uint32_t fill, uint32_t text, uint32_t labelBackground)
{
    InteropBridge::guarded([&] {
        if (GisMeasureTool* tool = measureToolOf(handle)) {
            // Colours can be set before any measuring, because the tool is made here if needed.
            // All four are replaced together; to change one, a host passes the other three again.
            tool->setLineColor(QColor::fromRgba(line));
            tool->setFillColor(QColor::fromRgba(fill));
            tool->setTextColor(QColor::fromRgba(text));
            tool->setLabelBackgroundColor(QColor::fromRgba(labelBackground));
        }
    });
}

} // extern "C"
