#pragma once

#include "viewer/QuillmereViewerExport.h"

#include <QColor>
#include <QPen>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>

class QPainter;

namespace Quillmere::Viewer::Rendering {

// The drawing surface every painter of the map draws through. Coordinates are
// device pixels of the current target.
class QUILLMERE_VIEWER_EXPORT IRenderBackend
{
public:
    virtual ~IRenderBackend();

    virtual void drawEllipse(const QRectF& rect, const QColor& fill, const QPen& pen) = 0;
    virtual void drawPolyline(const QPolygonF& polyline, const QPen& pen) = 0;
    virtual void drawPolygon(const QPolygonF& polygon, const QColor& fill, const QPen& pen) = 0;
    // The painter underneath, for drawing that needs one; may be null.
    virtual QPainter* qtPainterBridge() = 0;
};

} // namespace Quillmere::Viewer::Rendering
