// The viewer's tool, view, zoom, coordinate conversion and viewer-wide
// settings through the C interface: each export is one widget member, with
// enumerations clamped and colours and texts converted at the boundary.

#include "core/shapes/GisExtent.h"
#include "core/shapes/GisShapePoint.h"
#include "core/spatial/SpatialIndexType.h"
#include "viewer/GisViewer.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QColor>
#include <QPoint>
#include <QPointF>
#include <QRect>

#include <algorithm>
#include <limits>

using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Spatial::SpatialIndexType;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTool;
using Quillmere::Viewer::Interop::InteropBridge;

namespace {

// A screen corner kept where the widget's rectangle arithmetic (the width as
// right - left, normalising by one pixel) cannot overflow an int; no screen
// comes near the limit.
int screenCoordinate(int value)
{
    // The limit is 2147483647 / 2 - 1 = 1073741822. The widest span between two clamped corners is
    // then 2147483644, which still leaves room for the extra pixel that normalising may add. A
    // larger limit would use up that margin.
    constexpr int limit = std::numeric_limits<int>::max() / 2 - 1;
    // The range is symmetric, so the smallest int becomes -1073741822, while ordinary pixel
    // positions such as -50 or 1920 come back unchanged.
    return std::clamp(value, -limit, limit);
}

// Copies a text of the viewer behind the handle out; the empty text without
// a viewer.
template <typename Body>
int copyViewerText(QuillmereViewerHandle handle, wchar_t* buffer, int capacity, Body&& body)
{
    // The handle lookup, the getter and the copy all run inside the one guarded call, so the text
    // getters below need no protection of their own.
    return InteropBridge::guarded(0, [&] {
        const GisViewer* viewer = InteropBridge::viewerFrom(handle);
        // The body is called only with a viewer. Without one, an empty QString takes the same path
        // through copyString, so buffer and capacity are handled in one place. The temporary text
        // lives until copyString returns, and the caller never receives a pointer into Qt's
        // memory.
        return InteropBridge::copyString(viewer ? body(*viewer) : QString(), buffer, capacity);
    });
}

} // namespace

extern "C" {

// ---- Tool, view and zoom ----

void QuillmereViewer_SetTool(QuillmereViewerHandle handle, int tool)
{
    // Passed on as it is: the widget treats a number outside its tools as a
    // tool without handlers.
    InteropBridge::onViewer(
        handle, [&](GisViewer& viewer) { viewer.setActiveTool(static_cast<GisViewerTool>(tool)); });
}

int QuillmereViewer_GetTool(QuillmereViewerHandle handle)
{
    // The 0 is the answer for a handle without a viewer. The tool is returned as its plain
    // enumeration number, the same form that SetTool takes.
    return InteropBridge::onViewer(
        handle, 0, [](const GisViewer& viewer) { return static_cast<int>(viewer.activeTool()); });
}

// The array must have room for four doubles, filled in the order xMin, yMin, xMax, yMax.
// SetViewExtent takes its arguments in that same order, so a saved view can be passed back element
// by element.
bool QuillmereViewer_GetViewExtent(QuillmereViewerHandle handle, double* out)
{
    // This uses guarded and not onViewer because the result depends on the output pointer as well
    // as on the viewer.
    return InteropBridge::guarded(false, [&] {
        const GisViewer* viewer = InteropBridge::viewerFrom(handle);
        if (!viewer || !out)
            return false;
        // An empty view (no layers, no extent set) is still an answer: four NaN.
        const GisExtent extent = viewer->viewExtent();
        // Writing starts only once the extent has been fetched, so a call that returns false for a
        // missing viewer or array leaves the caller's values as they were.
        out[0] = extent.xMin();
        out[1] = extent.yMin();
        out[2] = extent.xMax();
        out[3] = extent.yMax();
        return true;
    });
}

// The four numbers go into GisExtent as given. Swapped corners or NaN are not sorted out at this
// boundary, so their treatment is up to GisExtent and the viewer.
void QuillmereViewer_SetViewExtent(
    QuillmereViewerHandle handle, double xMin, double yMin, double xMax, double yMax)
{
    InteropBridge::onViewer(
        handle, [&](GisViewer& viewer) { viewer.setViewExtent(GisExtent(xMin, yMin, xMax, yMax)); });
}

void QuillmereViewer_FullExtent(QuillmereViewerHandle handle)
{
    InteropBridge::onViewer(handle, [](GisViewer& viewer) { viewer.fullExtent(); });
}

// The factor is forwarded unchanged, here and in the two zoom exports that follow. No range is
// imposed on zero, negative or very large factors before the widget sees them.
void QuillmereViewer_ZoomIn(QuillmereViewerHandle handle, double factor)
{
    InteropBridge::onViewer(handle, [&](GisViewer& viewer) { viewer.zoomIn(factor); });
}

void QuillmereViewer_ZoomOut(QuillmereViewerHandle handle, double factor)
{
    InteropBridge::onViewer(handle, [&](GisViewer& viewer) { viewer.zoomOut(factor); });
}

void QuillmereViewer_ZoomAtPoint(QuillmereViewerHandle handle, int x, int y, double factor)
{
    // The position is a whole pixel and is not clamped, as this export builds no rectangle from
    // it.
    InteropBridge::onViewer(handle, [&](GisViewer& viewer) { viewer.zoomAtPoint(QPoint(x, y), factor); });
}

void QuillmereViewer_ZoomToScreenRect(QuillmereViewerHandle handle, int left, int top, int right, int bottom)
{
    // Two corners in any order, not a position and a size.
    InteropBridge::onViewer(handle, [&](GisViewer& viewer) {
        // The clamping has to come before normalizedRect, since that is where the corners are
        // subtracted. Corners (300, 200) and (100, 50) describe the same area as (100, 50) and
        // (300, 200), so a drag in either direction can be passed on directly.
        viewer.zoomTo(GisViewer::normalizedRect(QPoint(screenCoordinate(left), screenCoordinate(top)),
            QPoint(screenCoordinate(right), screenCoordinate(bottom))));
    });
}

// The output pointers come before the input coordinates, and both must be non-null. The screen
// position is returned as doubles, so fractions of a pixel are kept.
bool QuillmereViewer_WorldToScreen(QuillmereViewerHandle handle, double* sx, double* sy, double x, double y)
{
    return InteropBridge::guarded(false, [&] {
        const GisViewer* viewer = InteropBridge::viewerFrom(handle);
        if (!viewer || !sx || !sy)
            return false;
        // The whole point is computed before either output is written. As x and y arrive by value,
        // a caller may let sx and sy point at the very variables it passed in.
        const QPointF point = viewer->worldToScreen(GisShapePoint(x, y));
        *sx = point.x();
        *sy = point.y();
        // True means that a conversion was made, not that the point lies within the visible part
        // of the map; no such test is done here.
        return true;
    });
}

// The counterpart of WorldToScreen with the same argument layout. It accepts fractional screen
// positions, so the output of WorldToScreen can be fed back without rounding.
bool QuillmereViewer_ScreenToWorld(QuillmereViewerHandle handle, double* wx, double* wy, double sx, double sy)
{
    return InteropBridge::guarded(false, [&] {
        const GisViewer* viewer = InteropBridge::viewerFrom(handle);
        if (!viewer || !wx || !wy)
            return false;
        const GisShapePoint point = viewer->screenToWorld(QPointF(sx, sy));
        *wx = point.x();
        *wy = point.y();
        return true;
    });
}

double QuillmereViewer_GetMapScale(QuillmereViewerHandle handle)
{
    // Without a viewer the scale is 0.0, so a caller that divides by it must check first.
    return InteropBridge::onViewer(handle, 0.0, [](const GisViewer& viewer) { return viewer.getMapScale(); });
}

// ---- Settings ----

int QuillmereViewer_GetSpatialIndexType(QuillmereViewerHandle handle)
{
    // The answer without a viewer is 1, unlike the 0 of the other numeric getters. It lies within
    // the 0 to 3 that the setter accepts.
    return InteropBridge::onViewer(
        handle, 1, [](const GisViewer& viewer) { return static_cast<int>(viewer.spatialIndexType()); });
}

// Numbers 0 to 3 are cast to the enumeration, and all others select RTree: 2 passes through, while
// 4 and -1 both end as RTree. An index type numbered 4 or higher would need a larger bound here,
// or it would silently turn into RTree.
void QuillmereViewer_SetSpatialIndexType(QuillmereViewerHandle handle, int type)
{
    // Compared unsigned, so every negative number is out of range too.
    const SpatialIndexType value
        = static_cast<unsigned>(type) >= 4u ? SpatialIndexType::RTree : static_cast<SpatialIndexType>(type);
    InteropBridge::onViewer(handle, [&](GisViewer& viewer) { viewer.setSpatialIndexType(value); });
}

bool QuillmereViewer_GetVerboseMode(QuillmereViewerHandle handle)
{
    // False stands both for a switch that is off and for a handle without a viewer. The same holds
    // for the other boolean getters below, so a caller cannot tell the two apart from the result.
    return InteropBridge::onViewer(
        handle, false, [](const GisViewer& viewer) { return viewer.verboseMode(); });
}

void QuillmereViewer_SetVerboseMode(QuillmereViewerHandle handle, bool on)
{
    InteropBridge::onViewer(handle, [&](GisViewer& viewer) { viewer.setVerboseMode(on); });
}

int QuillmereViewer_GetLoggingModeName(QuillmereViewerHandle handle, wchar_t* buffer, int capacity)
{
    return copyViewerText(
        handle, buffer, capacity, [](const GisViewer& viewer) { return viewer.loggingModeName(); });
}

void QuillmereViewer_SetLoggingModeName(QuillmereViewerHandle handle, const wchar_t* name)
{
    // The wide text is converted inside the callback, so the conversion takes place under onViewer
    // and only when the callback runs. The name is not compared with a list of modes here; the
    // viewer receives it as text.
    InteropBridge::onViewer(
        handle, [&](GisViewer& viewer) { viewer.setLoggingModeName(InteropBridge::fromWide(name)); });
}

bool QuillmereViewer_GetRenderMetricsVisible(QuillmereViewerHandle handle)
{
    return InteropBridge::onViewer(
        handle, false, [](const GisViewer& viewer) { return viewer.renderMetricsVisible(); });
}

void QuillmereViewer_SetRenderMetricsVisible(QuillmereViewerHandle handle, bool on)
{
    InteropBridge::onViewer(handle, [&](GisViewer& viewer) { viewer.setRenderMetricsVisible(on); });
}

bool QuillmereViewer_GetRenderDebugWindow(QuillmereViewerHandle handle)
{
    return InteropBridge::onViewer(
        handle, false, [](const GisViewer& viewer) { return viewer.renderDebugWindow(); });
}

void QuillmereViewer_SetRenderDebugWindow(QuillmereViewerHandle handle, bool on)
{
    InteropBridge::onViewer(handle, [&](GisViewer& viewer) { viewer.setRenderDebugWindow(on); });
}

bool QuillmereViewer_GetRenderDebugFile(QuillmereViewerHandle handle)
{
    return InteropBridge::onViewer(
        handle, false, [](const GisViewer& viewer) { return viewer.renderDebugFile(); });
}

void QuillmereViewer_SetRenderDebugFile(QuillmereViewerHandle handle, bool on)
{
    InteropBridge::onViewer(handle, [&](GisViewer& viewer) { viewer.setRenderDebugFile(on); });
}

bool QuillmereViewer_GetRenderStepLog(QuillmereViewerHandle handle)
{
    return InteropBridge::onViewer(
        handle, false, [](const GisViewer& viewer) { return viewer.renderStepLog(); });
}

void QuillmereViewer_SetRenderStepLog(QuillmereViewerHandle handle, bool on)
{
    // This passes on the switch alone. The log's path has its own setter, SetRenderStepLogPath,
    // and neither export calls the other.
    InteropBridge::onViewer(handle, [&](GisViewer& viewer) { viewer.setRenderStepLog(on); });
}

int QuillmereViewer_GetRenderMetricsLogPath(QuillmereViewerHandle handle, wchar_t* buffer, int capacity)
{
    return copyViewerText(
        handle, buffer, capacity, [](const GisViewer& viewer) { return viewer.renderMetricsLogPath(); });
}

void QuillmereViewer_SetRenderMetricsLogPath(QuillmereViewerHandle handle, const wchar_t* path)
{
    // The path is handed over as plain text; this layer neither opens the file nor checks that it
    // exists.
    InteropBridge::onViewer(
        handle, [&](GisViewer& viewer) { viewer.setRenderMetricsLogPath(InteropBridge::fromWide(path)); });
}

int QuillmereViewer_GetRenderStepLogPath(QuillmereViewerHandle handle, wchar_t* buffer, int capacity)
{
    return copyViewerText(
        handle, buffer, capacity, [](const GisViewer& viewer) { return viewer.renderStepLogPath(); });
}

void QuillmereViewer_SetRenderStepLogPath(QuillmereViewerHandle handle, const wchar_t* path)
{
    InteropBridge::onViewer(
        handle, [&](GisViewer& viewer) { viewer.setRenderStepLogPath(InteropBridge::fromWide(path)); });
}

double QuillmereViewer_GetFPS(QuillmereViewerHandle handle)
{
    return InteropBridge::onViewer(handle, 0.0, [](const GisViewer& viewer) { return viewer.GetFPS(); });
}

bool QuillmereViewer_GetShowFPS(QuillmereViewerHandle handle)
{
    return InteropBridge::onViewer(handle, false, [](const GisViewer& viewer) { return viewer.showFPS(); });
}

void QuillmereViewer_SetShowFPS(QuillmereViewerHandle handle, bool on)
{
    InteropBridge::onViewer(handle, [&](GisViewer& viewer) { viewer.setShowFPS(on); });
}

bool QuillmereViewer_GetShowExtraInfo(QuillmereViewerHandle handle)
{
    return InteropBridge::onViewer(
        handle, false, [](const GisViewer& viewer) { return viewer.showExtraInfo(); });
}

void QuillmereViewer_SetShowExtraInfo(QuillmereViewerHandle handle, bool on)
{
    InteropBridge::onViewer(handle, [&](GisViewer& viewer) { viewer.setShowExtraInfo(on); });
}

int QuillmereViewer_GetExtraInfoText(QuillmereViewerHandle handle, wchar_t* buffer, int capacity)
{
    return copyViewerText(
        handle, buffer, capacity, [](const GisViewer& viewer) { return viewer.extraInfoText(); });
}

void QuillmereViewer_SetExtraInfoText(QuillmereViewerHandle handle, const wchar_t* text)
{
    InteropBridge::onViewer(
        handle, [&](GisViewer& viewer) { viewer.setExtraInfoText(InteropBridge::fromWide(text)); });
}

bool QuillmereViewer_GetUseHardwareAcceleration(QuillmereViewerHandle handle)
{
    return InteropBridge::onViewer(
        handle, false, [](const GisViewer& viewer) { return viewer.useHardwareAcceleration(); });
}

void QuillmereViewer_SetUseHardwareAcceleration(QuillmereViewerHandle handle, bool on)
{
    InteropBridge::onViewer(handle, [&](GisViewer& viewer) { viewer.setUseHardwareAcceleration(on); });
}

int QuillmereViewer_GetRenderBackendPreference(QuillmereViewerHandle handle)
{
    // The 0 given without a viewer is outside the 1 to 3 that the setter casts, so passing it back
    // selects Auto.
    return InteropBridge::onViewer(handle, 0,
        [](const GisViewer& viewer) { return static_cast<int>(viewer.renderBackendPreference()); });
}

void QuillmereViewer_SetRenderBackendPreference(QuillmereViewerHandle handle, int preference)
{
    // Only 1, 2 and 3 are cast; 0, 4 and -1 all become Auto. The check comes before the cast, so
    // the viewer never receives a number outside the enumeration from here. A new backend number
    // needs the upper bound raised.
    const auto value = preference >= 1 && preference <= 3
        ? static_cast<GisViewer::RenderBackendPreference>(preference)
        : GisViewer::RenderBackendPreference::Auto;
    InteropBridge::onViewer(handle, [&](GisViewer& viewer) { viewer.setRenderBackendPreference(value); });
}

int QuillmereViewer_GetRenderBackendPreferenceName(
    QuillmereViewerHandle handle, wchar_t* buffer, int capacity)
{
    return copyViewerText(handle, buffer, capacity,
        [](const GisViewer& viewer) { return viewer.renderBackendPreferenceName(); });
}

void QuillmereViewer_SetRenderBackendPreferenceName(QuillmereViewerHandle handle, const wchar_t* name)
{
    // Unlike the numeric setter, this one has no fallback to Auto of its own; the name reaches the
    // viewer unchecked.
    InteropBridge::onViewer(handle,
        [&](GisViewer& viewer) { viewer.setRenderBackendPreferenceName(InteropBridge::fromWide(name)); });
}

int QuillmereViewer_GetCurrentRenderBackendName(QuillmereViewerHandle handle, wchar_t* buffer, int capacity)
{
    return copyViewerText(
        handle, buffer, capacity, [](const GisViewer& viewer) { return viewer.currentRenderBackendName(); });
}

uint32_t QuillmereViewer_GetMapBackgroundColor(QuillmereViewerHandle handle)
{
    // The colour is packed as 0xAARRGGBB, so opaque red reads 0xFFFF0000. The 0 without a viewer
    // has alpha 0 and therefore differs from an opaque black, 0xFF000000.
    return InteropBridge::onViewer(handle, uint32_t { 0 },
        [](const GisViewer& viewer) { return static_cast<uint32_t>(viewer.mapBackgroundColor().rgba()); });
}

void QuillmereViewer_SetMapBackgroundColor(QuillmereViewerHandle handle, uint32_t argb)
{
    // The viewer makes the colour opaque itself.
    InteropBridge::onViewer(
        handle, [&](GisViewer& viewer) { viewer.setMapBackgroundColor(QColor::fromRgba(argb)); });
}

int QuillmereViewer_GetRenderBackendDiagnostics(QuillmereViewerHandle handle, wchar_t* buffer, int capacity)
{
    // The list becomes one text with a line feed between entries and none at the end: three
    // entries give two line feeds. An empty list gives the empty text, the same as a handle
    // without a viewer.
    return copyViewerText(handle, buffer, capacity,
        [](const GisViewer& viewer) { return viewer.renderBackendDiagnostics().join(QLatin1Char('\n')); });
}

} // extern "C"
