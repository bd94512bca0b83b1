/*
 * Forwards a viewer's Qt signals to a plain C callback. Installing a callback first clears the
 * viewer's previous bridge, then connects one lambda per signal and hands the list of connections
 * to the bridge. Each lambda reduces its arguments to two integers, a double, an extent, a
 * rectangle and a text, and all of them end in dispatchEvent, which builds the record on its stack
 * and calls the host. No state is kept here: the callback and user pointer live as copies inside
 * the lambdas.
 */
#include "viewer/interop/InteropEvents.h"

#include "core/layers/GisLayer.h"
#include "viewer/GisViewer.h"
#include "viewer/interop/InteropBridge.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace Quillmere::Viewer::Interop {

namespace {

using Core::Layers::GisLayer;
using Core::Shapes::GisExtent;
using Core::Shapes::GisShapePoint;

// The list position of a layer named by a signal; -1 when it is not listed.
int layerIndexOf(const GisViewer* viewer, const GisLayer* layer)
{
    // A null layer takes the same way out as an unlisted one, so handlers can pass on the signal's
    // pointer unchecked.
    if (!viewer || !layer)
        return -1;
    // The search compares pointers, not names, so two layers of the same name stay distinct. With
    // layers A, B, C, the result for B is 1.
    const int count = viewer->layerCount();
    for (int i = 0; i < count; ++i)
        if (viewer->mapLayerAt(i) == layer)
            return i;
    return -1;
}

// Nearest whole pixel, halves away from zero; a coordinate beyond the int
// range is held at its end rather than overflow the conversion.
int roundPixel(double value)
{
    // NaN compares false with both limits below and would reach the cast, where converting it to
    // int is undefined.
    if (std::isnan(value))
        return 0;
    // A double holds both int limits exactly, so the comparisons are exact. Any value strictly
    // between them also rounds to a number that fits: 2147483646.7 becomes 2147483647.
    constexpr double low = std::numeric_limits<int>::min();
    constexpr double high = std::numeric_limits<int>::max();
    if (value <= low)
        return std::numeric_limits<int>::min();
    if (value >= high)
        return std::numeric_limits<int>::max();
    // For example, 2.5 gives 3 and -2.5 gives -3.
    return static_cast<int>(std::round(value));
}

// Both corners are the same pixel, which QRect counts as one pixel wide and high, so dispatchEvent
// does not mistake it for a null rectangle. The point (10.4, 20.6) gives left and right 10, top
// and bottom 21.
QRect pointRect(const QPointF& point)
{
    const int x = roundPixel(point.x());
    const int y = roundPixel(point.y());
    QRect rect;
    rect.setCoords(x, y, x, y);
    return rect;
}

// Minimum and maximum coincide, so the host can read the point from xMin and yMin alone.
GisExtent pointExtent(double x, double y)
{
    return GisExtent(x, y, x, y);
}

} // namespace

// The record and the text are locals of this call. The pointers the host receives are valid only
// until its callback returns, so it must copy whatever it wants to keep.
void InteropEvents::dispatchEvent(QuillmereViewerEventCallback callback, void* user, int type, int intValue1,
    int intValue2, double numberValue, const GisExtent& extent, const QRect& rect, const QString& text)
{
    if (!callback)
        return;
    QuillmereViewerEventData data;
    // Zeroed as a whole, so the padding the host may copy is never garbage.
    std::memset(&data, 0, sizeof data);
    data.eventType = type;
    data.intValue1 = intValue1;
    data.intValue2 = intValue2;
    data.numberValue = numberValue;
    data.xMin = extent.xMin();
    data.yMin = extent.yMin();
    data.xMax = extent.xMax();
    data.yMax = extent.yMax();
    // The null rectangle (0, 0, -1, -1) of events without one stays as it is.
    const QRect normalized = rect.isNull() ? rect : rect.normalized();
    // QRect's right and bottom are inclusive: the width the host should compute is right - left +
    // 1.
    data.left = normalized.left();
    data.top = normalized.top();
    data.right = normalized.right();
    data.bottom = normalized.bottom();
    // Null and empty strings both end here, so a layer with an empty name looks to the host like
    // an event without text.
    if (text.isEmpty()) {
        callback(&data, nullptr, user);
        return;
    }
    // The vector has to be a named local, because it owns the characters that the callback reads.
    const std::vector<wchar_t> wide = InteropBridge::toWide(text);
    callback(&data, wide.data(), user);
}

// Tool and button already fill both integers, so the modifier bits travel in the double. Nothing
// is lost, since a double holds every 32-bit integer exactly: Shift alone arrives as 33554432.0.
void InteropEvents::dispatchMapMouseEvent(QuillmereViewerEventCallback callback, void* user, int type,
    GisViewerTool tool, const QPointF& screenPoint, const GisShapePoint& worldPoint, int button,
    Qt::KeyboardModifiers modifiers)
{
    dispatchEvent(callback, user, type, static_cast<int>(tool), button,
        static_cast<double>(modifiers.toInt()), pointExtent(worldPoint.x(), worldPoint.y()), pointRect(screenPoint),
        QString());
}

// With the viewer as context, Qt drops the connections when the viewer is destroyed, so the raw
// viewer pointer captured below is not used after that. The user pointer is neither owned nor
// checked; it must stay valid for as long as the connections exist.
QList<QMetaObject::Connection> InteropEvents::connectViewer(
    GisViewer* viewer, QuillmereViewerEventCallback callback, void* user)
{
    using Core::Shapes::GisExtent;
    QList<QMetaObject::Connection> c;
    // Captures by value, because the handlers outlive this function. The defaults let a handler
    // pass only the leading arguments it needs; one that wants a later argument must spell out
    // those before it.
    const auto plain = [callback, user](int type, int i1 = 0, int i2 = 0, double number = 0.0,
                           const GisExtent& extent = GisExtent(), const QRect& rect = QRect(),
                           const QString& text = QString()) {
        dispatchEvent(callback, user, type, i1, i2, number, extent, rect, text);
    };

    c << QObject::connect(viewer, &GisViewer::activeToolChanged, viewer,
        [plain](GisViewerTool tool) { plain(QuillmereViewerEvent_ActiveToolChanged, static_cast<int>(tool)); });
    // Press and release report the single button that caused the event.
    c << QObject::connect(viewer, &GisViewer::mapMouseDown, viewer,
        [callback, user](GisViewerTool tool, QPointF screen, const GisShapePoint& world, Qt::MouseButton button,
            Qt::KeyboardModifiers modifiers) {
            dispatchMapMouseEvent(callback, user, QuillmereViewerEvent_MapMouseDown, tool, screen, world,
                static_cast<int>(button), modifiers);
        });
    // A move has no causing button, so intValue2 holds the combined bits of all buttons held, or 0
    // for none.
    c << QObject::connect(viewer, &GisViewer::mapMouseMove, viewer,
        [callback, user](GisViewerTool tool, QPointF screen, const GisShapePoint& world, Qt::MouseButtons buttons,
            Qt::KeyboardModifiers modifiers) {
            dispatchMapMouseEvent(callback, user, QuillmereViewerEvent_MapMouseMove, tool, screen, world,
                buttons.toInt(), modifiers);
        });
    c << QObject::connect(viewer, &GisViewer::mapMouseUp, viewer,
        [callback, user](GisViewerTool tool, QPointF screen, const GisShapePoint& world, Qt::MouseButton button,
            Qt::KeyboardModifiers modifiers) {
            dispatchMapMouseEvent(callback, user, QuillmereViewerEvent_MapMouseUp, tool, screen, world,
                static_cast<int>(button), modifiers);
        });
    c << QObject::connect(
        viewer, &GisViewer::layersChanged, viewer, [plain] { plain(QuillmereViewerEvent_LayersChanged); });
    // The index is looked up when the signal arrives, so it reflects the list at that moment.
    c << QObject::connect(viewer, &GisViewer::layerAdded, viewer, [plain, viewer](GisLayer* layer) {
        plain(QuillmereViewerEvent_LayerAdded, layerIndexOf(viewer, layer), 0, 0.0, GisExtent(), QRect(),
            layer ? layer->name() : QString());
    });
    // The signal brings only a name, hence the fixed index -1; the host has to identify the layer
    // by the text.
    c << QObject::connect(viewer, &GisViewer::layerRemoved, viewer, [plain](const QString& name) {
        plain(QuillmereViewerEvent_LayerRemoved, -1, 0, 0.0, GisExtent(), QRect(), name);
    });
    c << QObject::connect(viewer, &GisViewer::layerVisibilityChanged, viewer,
        [plain, viewer](GisLayer* layer, bool visible) {
            plain(QuillmereViewerEvent_LayerVisibilityChanged, layerIndexOf(viewer, layer), visible ? 1 : 0);
        });
    // This event and the three edit session events below carry only the index, not the new state.
    c << QObject::connect(viewer, &GisViewer::layerEditStateChanged, viewer, [plain, viewer](GisLayer* layer) {
        plain(QuillmereViewerEvent_LayerEditStateChanged, layerIndexOf(viewer, layer));
    });
    c << QObject::connect(viewer, &GisViewer::layerEditSessionStarted, viewer, [plain, viewer](GisLayer* layer) {
        plain(QuillmereViewerEvent_LayerEditSessionStarted, layerIndexOf(viewer, layer));
    });
    c << QObject::connect(viewer, &GisViewer::layerEditSessionCommitted, viewer, [plain, viewer](GisLayer* layer) {
        plain(QuillmereViewerEvent_LayerEditSessionCommitted, layerIndexOf(viewer, layer));
    });
    c << QObject::connect(viewer, &GisViewer::layerEditSessionRolledBack, viewer, [plain, viewer](GisLayer* layer) {
        plain(QuillmereViewerEvent_LayerEditSessionRolledBack, layerIndexOf(viewer, layer));
    });
    c << QObject::connect(
        viewer, &GisViewer::layerOrderChanged, viewer, [plain] { plain(QuillmereViewerEvent_LayerOrderChanged); });
    c << QObject::connect(viewer, &GisViewer::selectionChanged, viewer,
        [plain](int count) { plain(QuillmereViewerEvent_SelectionChanged, count); });
    c << QObject::connect(viewer, &GisViewer::visibleExtentChanged, viewer, [plain](const GisExtent& extent) {
        plain(QuillmereViewerEvent_VisibleExtentChanged, 0, 0, 0.0, extent);
    });
    c << QObject::connect(viewer, &GisViewer::zoomChanged, viewer,
        [plain](double zoom) { plain(QuillmereViewerEvent_ZoomChanged, 0, 0, zoom); });
    c << QObject::connect(viewer, &GisViewer::viewChanged, viewer, [plain] { plain(QuillmereViewerEvent_ViewChanged); });
    c << QObject::connect(viewer, &GisViewer::busyChanged, viewer,
        [plain](bool busy) { plain(QuillmereViewerEvent_BusyChanged, busy ? 1 : 0); });
    c << QObject::connect(viewer, &GisViewer::projectOpened, viewer, [plain](const QString& path) {
        plain(QuillmereViewerEvent_ProjectOpened, 0, 0, 0.0, GisExtent(), QRect(), path);
    });
    c << QObject::connect(
        viewer, &GisViewer::projectClosed, viewer, [plain] { plain(QuillmereViewerEvent_ProjectClosed); });
    // Here the modifier bits are in intValue1, unlike the mouse events, which carry them in
    // numberValue.
    c << QObject::connect(viewer, &GisViewer::mapSelectionBoxFinished, viewer,
        [plain](const QRect& screenRect, const GisExtent& worldExtent, Qt::KeyboardModifiers modifiers) {
            plain(QuillmereViewerEvent_MapSelectionBoxFinished, modifiers.toInt(), 0, 0.0, worldExtent, screenRect);
        });
    // The points are laid out as in the mouse events, but tool, button and modifiers stay 0.
    c << QObject::connect(viewer, &GisViewer::mouseCoordinatesChanged, viewer, [plain](QPointF screen, QPointF world) {
        plain(QuillmereViewerEvent_MouseCoordinatesChanged, 0, 0, 0.0, pointExtent(world.x(), world.y()),
            pointRect(screen));
    });
    return c;
}

void InteropEvents::setEventCallback(GisViewer* viewer, QuillmereViewerEventCallback callback, void* user)
{
    if (!viewer)
        return;
    // Clearing comes before the callback test, so that passing null still removes the old
    // connections.
    InteropBridge::clearViewerEventBridge(viewer);
    if (!callback)
        return;
    // The bridge needs these handles to disconnect the lambdas when the callback is replaced or
    // removed.
    InteropBridge::setViewerEventBridge(viewer, connectViewer(viewer, callback, user));
}

} // namespace Quillmere::Viewer::Interop
