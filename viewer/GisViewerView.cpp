#include "viewer/GisViewer.h"

namespace Quillmere::Viewer {

GisViewer::GisExtent GisViewer::viewExtent() const
{
    return {};
}

void GisViewer::setViewExtent(const GisExtent& extent)
{
}

void GisViewer::resetViewExtent()
{
}

void GisViewer::fullExtent()
{
}

double GisViewer::scale() const
{
    return 0.0;
}

double GisViewer::pixelsPerMapUnit() const
{
    return 0.0;
}

double GisViewer::getMapScale() const
{
    return 0.0;
}

double GisViewer::horizontalPadding() const
{
    return 0.0;
}

double GisViewer::verticalPadding() const
{
    return 0.0;
}

QPointF GisViewer::worldToScreen(const GisShapePoint& point) const
{
    return {};
}

QPointF GisViewer::worldToScreen(const GisShapePoint& point, const RenderContext& context) const
{
    return {};
}

QPointF GisViewer::WorldToScreen(const GisShapePoint& point) const
{
    return {};
}

GisViewer::GisShapePoint GisViewer::screenToWorld(const QPointF& point) const
{
    return {};
}

GisViewer::GisShapePoint GisViewer::ScreenToWorld(const QPointF& point) const
{
    return {};
}

GisViewer::GisExtent GisViewer::adjustExtentToViewport(const GisExtent& extent) const
{
    return {};
}

} // namespace Quillmere::Viewer
