#pragma once

#include "core/shapes/GisExtent.h"
#include "core/shapes/GisShapePoint.h"
#include "viewer/GisViewerTool.h"
#include "viewer/QuillmereViewerExport.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QList>
#include <QMetaObject>
#include <QPointF>
#include <QRect>
#include <QString>

namespace Quillmere::Viewer {
class GisViewer;
}

namespace Quillmere::Viewer::Interop {

// Turns a viewer's notifications into calls of one host callback: each
// emission becomes a zeroed 72-byte record and an optional text, passed to
// the host synchronously on the GUI thread.
class QUILLMERE_VIEWER_EXPORT InteropEvents
{
public:
    using GisExtent = Core::Shapes::GisExtent;
    using GisShapePoint = Core::Shapes::GisShapePoint;

    // Fills the record (fields not given keep 0, NaN extent, rectangle 0, 0,
    // -1, -1) and calls the host; nothing for a null callback. An empty text
    // is passed as a null pointer.
    static void dispatchEvent(QuillmereViewerEventCallback callback, void* user, int type, int intValue1,
        int intValue2, double numberValue, const GisExtent& extent, const QRect& rect, const QString& text);
    // A map mouse event: the tool in intValue1, the button(s) in intValue2,
    // the modifier bits as numberValue, the world point as a degenerate
    // extent and the screen point rounded to the nearest pixel (halves away
    // from zero) as a degenerate rectangle.
    static void dispatchMapMouseEvent(QuillmereViewerEventCallback callback, void* user, int type,
        GisViewerTool tool, const QPointF& screenPoint, const GisShapePoint& worldPoint, int button,
        Qt::KeyboardModifiers modifiers);
    // Connects the 22 forwarded signals to the callback, with the viewer as
    // context of every connection, in the order the bridge keeps them.
    static QList<QMetaObject::Connection> connectViewer(
        GisViewer* viewer, QuillmereViewerEventCallback callback, void* user);
    // Replaces the viewer's bridge: the old one is disconnected first, so no
    // emission reaches both; a null callback leaves none.
    static void setEventCallback(GisViewer* viewer, QuillmereViewerEventCallback callback, void* user);
};

} // namespace Quillmere::Viewer::Interop
