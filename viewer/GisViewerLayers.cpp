#include "viewer/GisViewer.h"

namespace Quillmere::Viewer {

void GisViewer::addLayer(const GisLayer& layer, std::shared_ptr<GisFeatureSource> source)
{
}

void GisViewer::addLayer(const GisLayer& layer)
{
}

void GisViewer::addLayer(const GisLayerVector* layer)
{
}

void GisViewer::addLayer(const GisLayer* layer)
{
}

void GisViewer::addLayer(std::unique_ptr<GisLayer>&& layer, std::shared_ptr<GisFeatureSource> source)
{
}

void GisViewer::addLayer(std::unique_ptr<GisLayer>&& layer)
{
}

void GisViewer::addLayer(std::unique_ptr<GisLayer>& layer, std::shared_ptr<GisFeatureSource> source)
{
}

void GisViewer::addLayer(std::unique_ptr<GisLayer>& layer)
{
}

bool GisViewer::addLayerFromPath(const QString& path, const LayerLoadOptions& options, QString* errorMessage)
{
    return false;
}

bool GisViewer::addLayerFromPath(const QString& path, QString* errorMessage)
{
    return false;
}

int GisViewer::addOpenStreetMapLayer(bool localCacheEnabled)
{
    return -1;
}

int GisViewer::layerCount() const
{
    return -1;
}

GisViewer::GisLayer* GisViewer::mapLayerAt(int index) const
{
    return {};
}

GisViewer::GisLayer* GisViewer::mapLayerByName(const QString& name) const
{
    return {};
}

int GisViewer::mapLayerIndex(const GisLayer* layer) const
{
    return -1;
}

GisViewer::GisLayerVector* GisViewer::layerAt(int index) const
{
    return {};
}

bool GisViewer::isLayerDirty(int index) const
{
    return false;
}

int GisViewer::layerShapeType(int index) const
{
    return -1;
}

bool GisViewer::removeLayer(int index)
{
    return false;
}

bool GisViewer::removeLayerByName(const QString& name)
{
    return false;
}

bool GisViewer::moveLayer(int from, int to)
{
    return false;
}

bool GisViewer::setLayerVisible(int index, bool visible)
{
    return false;
}

void GisViewer::clearLayers()
{
}

void GisViewer::clearAll()
{
}

void GisViewer::refreshLayers()
{
}

GisViewer::SpatialIndexType GisViewer::spatialIndexType() const
{
    return {};
}

void GisViewer::setSpatialIndexType(SpatialIndexType type)
{
}

void GisViewer::setMapStyle(GisSymbolTheme theme, bool applyToLayers)
{
}

QString GisViewer::layerDisplayText(int index) const
{
    return {};
}

void GisViewer::notifyIndexCreating(const QString& layerName)
{
}

void GisViewer::notifyIndexCreated(const QString& layerName)
{
}

void GisViewer::notifyIndexLoaded(const QString& layerName)
{
}

QString GisViewer::layerDisplayName(const GisLayer& layer)
{
    return {};
}

QString GisViewer::layerPath(const GisLayer& layer)
{
    return {};
}

std::shared_ptr<GisViewer::GisFeatureSource> GisViewer::createFeatureSourceForLayer(const GisLayer& layer, SpatialIndexType type, const std::function<void(int)>& progress, const std::function<void(SpatialIndexPreparationState)>& indexState)
{
    return {};
}

} // namespace Quillmere::Viewer
