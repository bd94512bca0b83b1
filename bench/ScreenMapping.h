#pragma once

// World to screen for the benchmarks' bare drawing loops: the step the
// viewer takes from a view's extent to its frame, repeated with OGR's rings
// and Qt's painter.

#include "core/shapes/GisExtent.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QPolygonF>
#include <ogr_geometry.h>

#include <algorithm>

namespace Quillmere::Bench {

// The viewer's world-to-screen step of a view, as a bare loop repeats it.
struct ScreenMapping
{
    Core::Shapes::GisExtent extent;
    double scale = 0.0;
    double horizontalPadding = 0.0;
    double verticalPadding = 0.0;

    // The view fitted into a frame of that size and centred, as the viewer
    // fits its extent into the widget.
    static ScreenMapping fitted(const Core::Shapes::GisExtent& view, int width, int height)
    {
        ScreenMapping mapping;
        mapping.extent = view;
        mapping.scale = std::min(double(height) / view.height(), double(width) / view.width());
        mapping.horizontalPadding = (double(width) - mapping.scale * view.width()) / 2.0;
        mapping.verticalPadding = (double(height) - mapping.scale * view.height()) / 2.0;
        return mapping;
    }

    QPointF toScreen(double x, double y) const
    {
        return QPointF((x - extent.xMin()) * scale + horizontalPadding, (extent.yMax() - y) * scale + verticalPadding);
    }

    void screenRing(const OGRLinearRing& ring, QPolygonF& out) const
    {
        out.resize(ring.getNumPoints());
        for (int i = 0; i < ring.getNumPoints(); ++i)
            out[i] = toScreen(ring.getX(i), ring.getY(i));
    }

    // One polygon with the painter's brush and pen; one with holes is a path
    // filled with the non-zero rule. ring is scratch space kept by the caller.
    void drawPolygon(QPainter& painter, const OGRPolygon& polygon, QPolygonF& ring) const
    {
        if (polygon.getNumInteriorRings() == 0) {
            screenRing(*polygon.getExteriorRing(), ring);
            painter.drawPolygon(ring, Qt::WindingFill);
            return;
        }
        QPainterPath path;
        path.setFillRule(Qt::WindingFill);
        for (const OGRLinearRing* part : polygon) {
            screenRing(*part, ring);
            path.addPolygon(ring);
            path.closeSubpath();
        }
        painter.drawPath(path);
    }
};

} // namespace Quillmere::Bench
