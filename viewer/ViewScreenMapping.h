#pragma once

#include "core/shapes/GisExtent.h"
#include "core/shapes/GisShapePoint.h"

#include <QPointF>

#include <cmath>
#include <limits>

namespace Quillmere::Viewer {

// Map units to widget pixels and back for one view, taken once: drawing and
// snapping map every vertex of a dense feature and must not work the view out
// again for each. The map widget's own worldToScreen and screenToWorld use it
// too, so every pixel lands where they put it.
struct ViewScreenMapping
{
    ViewScreenMapping(
        const Core::Shapes::GisExtent& extent, double viewScale, double leftPadding, double topPadding)
        : xMin(extent.xMin())
        , yMax(extent.yMax())
        , scale(viewScale)
        , horizontalPadding(leftPadding)
        , verticalPadding(topPadding)
    {
    }

    QPointF toScreen(double x, double y) const
    {
        return QPointF(scale * (x - xMin) + horizontalPadding, scale * (yMax - y) + verticalPadding);
    }
    QPointF toScreen(const Core::Shapes::GisShapePoint& point) const
    {
        return toScreen(point.x(), point.y());
    }

    // An empty point while the view has no scale.
    Core::Shapes::GisShapePoint toWorld(const QPointF& point) const
    {
        if (!(scale > 0.0))
            return Core::Shapes::GisShapePoint();
        return Core::Shapes::GisShapePoint(
            (point.x() - horizontalPadding) / scale + xMin, yMax - (point.y() - verticalPadding) / scale);
    }

    double xMin;
    double yMax;
    double scale;
    double horizontalPadding;
    double verticalPadding;
};

// Both coordinates finite: a screen point the painter can take. NaN and
// infinite ones (a point with no place on the map, or whose pixels overflow)
// are left out of what is drawn.
inline bool isFiniteScreenPoint(const QPointF& point)
{
    constexpr double largest = std::numeric_limits<double>::max();
    return std::abs(point.x()) <= largest && std::abs(point.y()) <= largest;
}

inline double squaredDistance(const QPointF& a, const QPointF& b)
{
    const double dx = a.x() - b.x();
    const double dy = a.y() - b.y();
    return dx * dx + dy * dy;
}

} // namespace Quillmere::Viewer
