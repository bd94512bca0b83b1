#include "viewer/GisViewer.h"

namespace Quillmere::Viewer {

GisViewer::CoordinateSystem* GisViewer::coordinateSystem() const
{
    return {};
}

void GisViewer::setCoordinateSystem(std::shared_ptr<CoordinateSystem> system)
{
}

void GisViewer::adoptCoordinateSystemFromFirstLayer()
{
}

bool GisViewer::canTransform(const GisLayer* layer) const
{
    return false;
}

bool GisViewer::canTransform(const GisLayer* layer, const RenderContext& context) const
{
    return false;
}

GisViewer::GisShapePoint GisViewer::projectPoint(const GisShapePoint& point, const GisLayer* layer) const
{
    return {};
}

GisViewer::GisShapePoint GisViewer::projectPoint(const GisShapePoint& point, const GisLayer* layer, const RenderContext& context, const CoordinateTransformer* transformer) const
{
    return {};
}

GisViewer::GisShapePoint GisViewer::projectPoint(const GisShapePoint& point, const GisLayer* layer, const RenderContext& context) const
{
    return {};
}

GisViewer::GisShapePoint GisViewer::mapPointToLayerCrs(const GisShapePoint& point, const GisLayer* layer) const
{
    return {};
}

double GisViewer::mapToleranceToLayerCrs(const GisShapePoint& viewPoint, double tolerance, const GisLayer* layer) const
{
    return 0.0;
}

GisViewer::GisExtent GisViewer::transformExtent( const GisExtent& extent, const CoordinateTransformer& transformer, int samplesPerEdge) const
{
    return {};
}

GisViewer::GisExtent GisViewer::projectedVectorExtent(const GisLayerVector& layer, const CoordinateTransformer& transformer) const
{
    return {};
}

GisViewer::GisExtent GisViewer::projectedExtent(const GisLayer& layer) const
{
    return {};
}

GisViewer::GisExtent GisViewer::projectedExtent(const LayerEntry& entry) const
{
    return {};
}

GisViewer::GisExtent GisViewer::layerProjectedExtent(int index) const
{
    return {};
}

GisViewer::GisExtent GisViewer::calculateFullExtent() const
{
    return {};
}

std::shared_ptr<GisViewer::CoordinateSystem> GisViewer::cloneCoordinateSystem(const CoordinateSystem* system)
{
    return {};
}

bool GisViewer::coordinateSystemsEquivalent(const CoordinateSystem* a, const CoordinateSystem* b)
{
    return false;
}

GisViewer::GisExtent GisViewer::geographicAreaOfUse(const CoordinateSystem* system)
{
    return {};
}

GisViewer::GisExtent GisViewer::intersectExtents(const GisExtent& a, const GisExtent& b)
{
    return {};
}

} // namespace Quillmere::Viewer
