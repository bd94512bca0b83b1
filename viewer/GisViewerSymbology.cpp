#include "viewer/GisViewer.h"

namespace Quillmere::Viewer {

bool GisViewer::layerUsesFeatureDependentSymbology(const GisLayerVector&) const
{
    return false;
}

GisViewer::GisLayerStyle GisViewer::symbolStyleForFeature(
    const GisLayerVector& layer, const GisShape&, const RenderContext&) const
{
    return layer.style();
}

GisViewer::GisLayerStyle GisViewer::symbolStyleForFeature(
    const LayerEntry&, const FeatureSources::GisFeatureGeometry&, int, const RenderContext&) const
{
    return {};
}

GisViewer::GisLayerStyle GisViewer::layerStyleForPass(const GisLayerVector& layer, const RenderContext&) const
{
    return layer.style();
}

QVariant GisViewer::attributeValueForFeature(const LayerEntry&, int, const QString&) const
{
    return {};
}

QColor GisViewer::parseColor(const QString&, const QColor& fallback)
{
    return fallback;
}

QPen GisViewer::makeLinePen(const GisLayerStyle&)
{
    return {};
}

} // namespace Quillmere::Viewer
