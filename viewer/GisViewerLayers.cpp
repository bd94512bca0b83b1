#include "core/layers/GisLayerRaster.h"
#include "formats/gdal/GisLayerGdalRaster.h"
#include "formats/gdal/GisLayerGdalVector.h"
#include "formats/vector/csv/GisLayerCSV.h"
#include "formats/vector/dxf/GisLayerDXF.h"
#include "formats/vector/esrijson/GisLayerESRIJSON.h"
#include "formats/vector/flatgeobuf/GisLayerFlatGeobuf.h"
#include "formats/vector/geojson/GisLayerGeoJSON.h"
#include "formats/vector/geopackage/GisLayerGPKG.h"
#include "formats/vector/georss/GisLayerGeoRSS.h"
#include "formats/vector/gml/GisLayerGML.h"
#include "formats/vector/gpx/GisLayerGPX.h"
#include "formats/vector/gtfs/GisLayerGTFS.h"
#include "formats/vector/kml/GisLayerKML.h"
#include "formats/vector/mif/GisLayerMIF.h"
#include "formats/vector/openfilegdb/GisLayerOpenFileGDB.h"
#include "formats/vector/shapefile/GisLayerSHP.h"
#include "formats/vector/spreadsheet/GisLayerSpreadsheet.h"
#include "formats/vector/sqlite/GisLayerSQLite.h"
#include "formats/vector/tab/GisLayerTAB.h"
#include "formats/vector/topojson/GisLayerTopoJSON.h"
#include "formats/web/GisLayerWFS.h"
#include "formats/web/GisLayerWMS.h"
#include "formats/web/GisLayerWMTS.h"
#include "formats/web/GisLayerXYZ.h"
#include "formats/web/PredefinedXyzLayers.h"
#include "viewer/GisViewer.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"
#include "viewer/feature_sources/GisFeatureSource.h"
#include "viewer/loading/LayerLoadOptions.h"
#include "viewer/loading/LayerLoadPipeline.h"
#include "viewer/loading/LayerLoadResult.h"

#include <QFileInfo>

#include <algorithm>
#include <exception>

namespace Quillmere::Viewer {

namespace {

using Core::Layers::GisLayer;
using Core::Layers::GisLayerRaster;
using Core::Layers::GisLayerVector;
using Formats::Common::Gdal::GisLayerGdalRaster;
using Formats::Common::Gdal::GisLayerGdalVector;
using Formats::Raster::Xyz::GisLayerXYZ;

// A vector layer of one of the file formats whose layer path is the data file.
bool isFileVectorLayer(const GisLayer& layer)
{
    namespace V = Formats::Vector;
    return dynamic_cast<const V::Shapefile::GisLayerSHP*>(&layer)
        || dynamic_cast<const V::Kml::GisLayerKML*>(&layer)
        || dynamic_cast<const V::Mif::GisLayerMIF*>(&layer)
        || dynamic_cast<const V::Tab::GisLayerTAB*>(&layer)
        || dynamic_cast<const V::Csv::GisLayerCSV*>(&layer)
        || dynamic_cast<const V::EsriJson::GisLayerESRIJSON*>(&layer)
        || dynamic_cast<const V::FlatGeobuf::GisLayerFlatGeobuf*>(&layer)
        || dynamic_cast<const V::GeoJson::GisLayerGeoJSON*>(&layer)
        || dynamic_cast<const V::GeoPackage::GisLayerGPKG*>(&layer)
        || dynamic_cast<const V::GeoRss::GisLayerGeoRSS*>(&layer)
        || dynamic_cast<const V::Sqlite::GisLayerSQLite*>(&layer)
        || dynamic_cast<const V::Spreadsheet::GisLayerSpreadsheet*>(&layer)
        || dynamic_cast<const V::Gml::GisLayerGML*>(&layer)
        || dynamic_cast<const V::Gpx::GisLayerGPX*>(&layer)
        || dynamic_cast<const V::Gtfs::GisLayerGTFS*>(&layer)
        || dynamic_cast<const V::OpenFileGDB::GisLayerOpenFileGDB*>(&layer)
        || dynamic_cast<const V::TopoJson::GisLayerTopoJSON*>(&layer)
        || dynamic_cast<const V::Dxf::GisLayerDXF*>(&layer);
}

// Where an index kept into the list goes when the entry at `from` moves to
// `to`: the moved entry takes `to`, the ones between shift towards the gap.
int remapMovedIndex(int index, int from, int to)
{
    if (index < 0)
        return index;
    if (index == from)
        return to;
    if (from < to && index > from && index <= to)
        return index - 1;
    if (to < from && index >= to && index < from)
        return index + 1;
    return index;
}

} // namespace

void GisViewer::addLayer(const GisLayer& layer, std::shared_ptr<GisFeatureSource> source)
{
    insertLayer(layer, std::move(source));
}

bool GisViewer::insertLayer(const GisLayer& layer, std::shared_ptr<GisFeatureSource> source)
{
    // The list holds mutable pointers: the viewer shows, hides and restyles
    // the layers it is given, which the caller keeps alive.
    GisLayer* listed = const_cast<GisLayer*>(&layer);
    const auto* vector = dynamic_cast<const GisLayerVector*>(&layer);

    // A layer with nothing to show is not listed. Whether an empty vector
    // layer has data is asked of its feature source, which is kept for the
    // entry when it had to be made here.
    bool sourceAttempted = source != nullptr;
    if (vector) {
        if (vector->count() == 0) {
            if (!source) {
                source = createFeatureSourceForLayer(layer, defaultSpatialIndexType, {}, {});
                sourceAttempted = true;
            }
            const bool sourceHasData = source && source->featureCount() >= 1 && !source->extent().isEmpty();
            if (!sourceHasData && layer.extent().isEmpty())
                return false;
        }
    } else if (layer.extent().isEmpty()) {
        return false;
    }
    if (const auto* raster = dynamic_cast<const GisLayerRaster*>(&layer)) {
        const bool drawsWithoutImage
            = dynamic_cast<const GisLayerGdalRaster*>(&layer) || dynamic_cast<const GisLayerXYZ*>(&layer);
        if (!drawsWithoutImage && raster->image().isNull())
            return false;
    }

    emit layerAdding(layerDisplayName(layer));

    const bool wasEmpty = layers.isEmpty();
    if (auto* vectorLayer = dynamic_cast<GisLayerVector*>(listed))
        vectorLayer->setSpatialIndexType(defaultSpatialIndexType);
    if (!sourceAttempted)
        source = createFeatureSourceForLayer(layer, defaultSpatialIndexType, {}, {});

    layers.prepend(LayerEntry { listed, std::move(source) });
    if (routingLayerIndex >= 0)
        ++routingLayerIndex;
    if (activeEditLayer >= 0)
        ++activeEditLayer;
    // Selected features keep naming their own layer's position, which the
    // host reads back and edits check.
    for (FeatureHitTestResult& hit : selection) {
        if (hit.layerIndex >= 0)
            ++hit.layerIndex;
    }

    if (wasEmpty)
        adoptCoordinateSystemFromFirstLayer();
    invalidateRenderCache(true, true);
    if (hasViewExtent)
        update();
    else
        fullExtent();

    emit layersChanged();
    // Receivers of the signals above (a host callback) may have removed the
    // layer again, and its owner may have freed it since: it is announced
    // only while it is listed.
    if (mapLayerIndex(listed) >= 0)
        emit layerAdded(listed);
    return true;
}

void GisViewer::addLayer(const GisLayer& layer)
{
    addLayer(layer, nullptr);
}

void GisViewer::addLayer(const GisLayerVector* layer)
{
    if (layer)
        addLayer(static_cast<const GisLayer&>(*layer), nullptr);
}

void GisViewer::addLayer(const GisLayer* layer)
{
    if (layer)
        addLayer(*layer, nullptr);
}

void GisViewer::addLayer(std::unique_ptr<GisLayer>&& layer, std::shared_ptr<GisFeatureSource> source)
{
    insertOwnedLayer(std::move(layer), std::move(source));
}

int GisViewer::insertOwnedLayer(std::unique_ptr<GisLayer>&& layer, std::shared_ptr<GisFeatureSource> source)
{
    if (!layer)
        return -1;
    GisLayer* raw = layer.get();
    if (!insertLayer(*raw, std::move(source)))
        return -1;
    // The announcement may have let a host callback remove this layer, or
    // another one (the count then tells nothing); the layer stays in the
    // caller's hands until here, so no removal can have freed it.
    const int index = mapLayerIndex(raw);
    if (index >= 0) {
        ownedLayers.push_back(std::move(layer));
        return index;
    }
    // Listed and removed again: gone, as a removed owned layer goes. A render
    // started meanwhile may still draw it through its copy of the list.
    retiredLayers.push_back(std::move(layer));
    releaseRetiredRenderObjectsIfIdle();
    return -1;
}

void GisViewer::addLayer(std::unique_ptr<GisLayer>&& layer)
{
    addLayer(std::move(layer), nullptr);
}

void GisViewer::addLayer(std::unique_ptr<GisLayer>& layer, std::shared_ptr<GisFeatureSource> source)
{
    insertOwnedLayer(std::move(layer), std::move(source));
}

void GisViewer::addLayer(std::unique_ptr<GisLayer>& layer)
{
    addLayer(std::move(layer), nullptr);
}

bool GisViewer::addLayerFromPath(const QString& path, const LayerLoadOptions& options, QString* errorMessage)
{
    Loading::LayerLoadResult result = Loading::LayerLoadPipeline::loadFromPath(path, options);
    if (result.cancelled) {
        if (errorMessage)
            *errorMessage = QStringLiteral("Layer load cancelled.");
        return false;
    }
    if (!result.layer || !result.errorMessage.isEmpty()) {
        if (errorMessage)
            *errorMessage = result.errorMessage;
        return false;
    }
    // A layer with nothing to draw is not listed and goes with the result;
    // callers that need to know compare the layer count.
    addLayer(std::move(result.layer), result.featureSource);
    return true;
}

bool GisViewer::addLayerFromPath(const QString& path, QString* errorMessage)
{
    return addLayerFromPath(path, LayerLoadOptions(), errorMessage);
}

int GisViewer::addOpenStreetMapLayer(bool localCacheEnabled)
{
    auto tiles = std::make_unique<Formats::Raster::Xyz::GisLayerXyzOpenStreetMap>();
    tiles->setLocalCacheEnabled(localCacheEnabled);
    tiles->open();
    return insertOwnedLayer(std::move(tiles), nullptr);
}

int GisViewer::layerCount() const
{
    return int(layers.size());
}

GisViewer::GisLayer* GisViewer::mapLayerAt(int index) const
{
    if (index < 0 || index >= layers.size())
        return nullptr;
    return layers.at(index).layer;
}

GisViewer::GisLayer* GisViewer::mapLayerByName(const QString& name) const
{
    if (name.isEmpty())
        return nullptr;
    for (const LayerEntry& entry : layers) {
        if (entry.layer && entry.layer->name() == name)
            return entry.layer;
    }
    return nullptr;
}

int GisViewer::mapLayerIndex(const GisLayer* layer) const
{
    if (!layer)
        return -1;
    for (qsizetype i = 0; i < layers.size(); ++i) {
        if (layers.at(i).layer == layer)
            return int(i);
    }
    return -1;
}

GisViewer::GisLayerVector* GisViewer::layerAt(int index) const
{
    return dynamic_cast<GisLayerVector*>(mapLayerAt(index));
}

bool GisViewer::isLayerDirty(int index) const
{
    const GisLayer* layer = mapLayerAt(index);
    return layer && layer->isDirty();
}

int GisViewer::layerShapeType(int index) const
{
    if (index < 0 || index >= layers.size())
        return 0;
    const LayerEntry& entry = layers.at(index);
    if (entry.featureSource) {
        const int sourceType = int(entry.featureSource->shapeType());
        if (sourceType != 0)
            return sourceType;
    }
    const auto* vector = dynamic_cast<const GisLayerVector*>(entry.layer);
    if (!vector)
        return 0;
    if (const int layerType = int(vector->shapeType()); layerType != 0)
        return layerType;
    for (const GisShape* shape : vector->items()) {
        if (shape && shape->shapeType() != Core::Shapes::GisShapeType::None)
            return int(shape->shapeType());
    }
    return 0;
}

bool GisViewer::removeLayer(int index)
{
    if (index < 0 || index >= layers.size())
        return false;
    GisLayer* layer = layers.at(index).layer;
    // Receivers of the signals below (a host callback among them) may change
    // the list; the entry is looked up again rather than taking whatever
    // now sits at the index, and a layer they removed is not removed twice.
    const auto stillListed = [this, &index, layer] {
        if (index < layers.size() && layers.at(index).layer == layer)
            return true;
        index = mapLayerIndex(layer);
        return index >= 0;
    };
    clearSelectedFeatures();
    if (!stillListed())
        return false;

    const QString name = layer ? layerDisplayName(*layer) : QStringLiteral("Layer");
    emit layerRemoving(layer);
    if (!stillListed())
        return false;

    {
        // Render jobs hold raw layer pointers in their copies of the list, and a
        // host frees its layer as soon as this returns: no job may still run.
        RenderInputMutation mutation(*this, QStringLiteral("removeLayer"));
        const std::shared_ptr<CoordinateSystem> previousSystem = viewCoordinateSystem;
        layers.removeAt(index);

        if (index == routingLayerIndex)
            clearRoutingGraph();
        else if (index < routingLayerIndex)
            --routingLayerIndex;

        if (index == activeEditLayer) {
            clearEditSketch();
            activeEditLayer = -1;
        } else if (index < activeEditLayer) {
            --activeEditLayer;
        }

        // An owned layer listed twice stays until its last entry goes.
        if (mapLayerIndex(layer) < 0) {
            stopLayerDownloads(layer);
            stopWebTileRetry(layer);
            const auto owned = std::find_if(ownedLayers.begin(), ownedLayers.end(),
                [layer](const std::unique_ptr<GisLayer>& candidate) { return candidate.get() == layer; });
            if (owned != ownedLayers.end()) {
                if (renderInProgress)
                    retiredLayers.push_back(std::move(*owned));
                ownedLayers.erase(owned);
            }
        }

        adoptCoordinateSystemFromFirstLayer();
        if (layers.isEmpty()) {
            storedViewExtent = GisExtent();
            hasViewExtent = false;
            emit visibleExtentChanged(GisExtent());
            emit zoomChanged(0.0);
            emit viewChanged();
        } else if (!coordinateSystemsEquivalent(previousSystem.get(), viewCoordinateSystem.get())) {
            // The stored view extent is in the old system; kept, it would show
            // some unrelated place of the new one (usually nothing at all).
            resetViewExtent();
        }
    }

    releaseEndedRendererCaches();
    freedMemoryToGiveBack = true;
    // The removed layer vanishes from the frame before the next paint, drawn
    // once for every removal made before the event loop turns. An empty map
    // draws nothing: its frame goes at once.
    if (layers.isEmpty())
        updateRenderSnapshotImmediately();
    queueLayerChangeStep(!layers.isEmpty());
    update();

    emit layersChanged();
    emit layerRemoved(name);
    return true;
}

bool GisViewer::removeLayerByName(const QString& name)
{
    const int index = mapLayerIndex(mapLayerByName(name));
    return index >= 0 && removeLayer(index);
}

bool GisViewer::moveLayer(int from, int to)
{
    const int count = layerCount();
    if (from < 0 || from >= count || to < 0 || to >= count)
        return false;
    if (from == to)
        return true;

    {
        RenderInputMutation mutation(*this, QStringLiteral("moveLayer"));
        layers.move(from, to);
        routingLayerIndex = remapMovedIndex(routingLayerIndex, from, to);
        activeEditLayer = remapMovedIndex(activeEditLayer, from, to);
        for (FeatureHitTestResult& hit : selection)
            hit.layerIndex = remapMovedIndex(hit.layerIndex, from, to);
    }
    emit layersChanged();
    emit layerOrderChanged();
    return true;
}

bool GisViewer::setLayerVisible(int index, bool visible)
{
    GisLayer* layer = mapLayerAt(index);
    if (!layer)
        return false;
    if (layer->visible() == visible)
        return true;

    {
        // Workers read the flag of every layer they draw.
        RenderInputMutation mutation(*this, QStringLiteral("setLayerVisible"));
        layer->setVisible(visible);
    }
    // A hidden layer must vanish from the frame before the next paint, not
    // after the next background render; hidings made before the event loop
    // turns are drawn once.
    if (!visible) {
        queueLayerChangeStep(true);
        stopWebTileRetry(layer);
    }

    emit layerVisibilityChanged(layer, visible);
    emit layersChanged();
    return true;
}

// What clearing the layers and clearing everything share, run inside their
// render input mutation (so no job runs any more): announces each layer's
// removal while the list is intact, so receivers still find it, then empties
// the list.
void GisViewer::removeAllLayers()
{
    clearSelectedFeatures();
    for (qsizetype i = 0; i < layers.size(); ++i) {
        GisLayer* layer = layers.at(i).layer;
        if (!layer)
            continue;
        emit layerRemoving(layer);
        emit layerRemoved(layerDisplayName(*layer));
    }

    for (const LayerEntry& entry : std::as_const(layers)) {
        stopLayerDownloads(entry.layer);
        stopWebTileRetry(entry.layer);
    }
    layers.clear();
    clearRoutingGraph();
    clearEditSketch();
    activeEditLayer = -1;
    if (renderInProgress)
        std::move(ownedLayers.begin(), ownedLayers.end(), std::back_inserter(retiredLayers));
    ownedLayers.clear();
    releaseEndedRendererCaches();
    freedMemoryToGiveBack = true;
    giveFreedMemoryBack();
    // Receivers of the announcements (a host callback) may have selected
    // features of the layers that are gone; the selection goes too. Last,
    // since a receiver of its signal may list new layers, which stay.
    clearSelectedFeatures();
}

// Forgets the view of the layers that are gone and tells the host the map is
// empty.
void GisViewer::resetViewAfterClearing()
{
    viewCoordinateSystem.reset();
    adoptedViewSystem = nullptr;
    storedViewExtent = GisExtent();
    hasViewExtent = false;

    invalidateRenderCache(true, true);
    update();
    emit layersChanged();
    emit visibleExtentChanged(GisExtent());
    emit zoomChanged(0.0);
    emit viewChanged();
}

void GisViewer::clearLayers()
{
    RenderInputMutation mutation(*this, QStringLiteral("clearLayers"));
    removeAllLayers();
    committedSnapshot = Rendering::RenderSnapshot();
    interactionPreviewSnapshot = Rendering::RenderSnapshot();
    resetViewAfterClearing();
}

void GisViewer::clearAll()
{
    // Overlay shapes lent by the host are freed by it after this returns, as
    // its layers are; the mutation has waited for the render jobs, so the
    // wait covers both lists.
    RenderInputMutation mutation(*this, QStringLiteral("clearAll"));
    removeAllLayers();
    shapes.clear();
    if (renderInProgress)
        std::move(ownedShapes.begin(), ownedShapes.end(), std::back_inserter(retiredShapes));
    ownedShapes.clear();
    resetViewAfterClearing();
}

void GisViewer::refreshLayers()
{
    reopenChangedFileLayers();
    retryFailedWebTiles();
    invalidateRenderCache(true, true);
    update();
}

bool GisViewer::reopenChangedFileLayers()
{
    QList<int> changed;
    QList<int> stranded;
    for (int index = 0; index < layers.size(); ++index) {
        const LayerEntry& entry = layers.at(index);
        const auto* source
            = dynamic_cast<const FeatureSources::GdalShapefileFeatureSource*>(entry.featureSource.get());
        const auto* gdal = dynamic_cast<const GisLayerGdalVector*>(entry.layer);
        if (source == nullptr || gdal == nullptr)
            continue;
        if (gdal->isEditing() || gdal->isDirty()) {
            // A session whose edits no commit can place (its commit was
            // refused, as the file changed under rows it cannot follow)
            // would block the layer for good: it ends here, and the layer
            // reads the new version. Other sessions keep what they have.
            if (gdal->isEditing() && !gdal->pendingEditsPlaceable())
                stranded.append(index);
            continue;
        }
        // The layer's own read counts as well as the source's: a refused
        // commit opens a new source over the changed files while the layer
        // still numbers the version it read.
        if (source->filesChangedSinceOpen() || gdal->datasetChangedSinceRead())
            changed.append(index);
    }
    if (changed.isEmpty() && stranded.isEmpty())
        return true;
    // Nothing may drop a source while a job still reads it: the mutation
    // parks render requests and waits for the running job, and its end (from
    // the event loop) invalidates and renders again.
    prepareForEditMutation(QStringLiteral("refreshLayers"));
    if (!renderJobsIdle())
        return false;
    QList<GisLayer*> rolledBack;
    for (const int index : stranded) {
        GisLayer* layer = layers.at(index).layer;
        if (!layer->rollbackEdit())
            continue;
        if (index == activeEditLayer) {
            clearEditSketch();
            activeEditLayer = -1;
        }
        writeEditDiagnosticLog(QStringLiteral("edit.rollback.end"), QStringLiteral("ok"),
            QStringLiteral("index=%1;layer=%2;reason=refresh-of-changed-file")
                .arg(QString::number(index), layerDisplayName(*layer)),
            -1);
        rolledBack.append(layer);
        changed.append(index);
    }
    for (const int index : changed) {
        LayerEntry& entry = layers[index];
        auto* gdal = dynamic_cast<GisLayerGdalVector*>(entry.layer);
        const SpatialIndexType type = gdal->spatialIndexType();
        entry.featureSource->releaseResources();
        entry.featureSource.reset();
        // The layer's own metadata (extent, count, columns) is of the file
        // too; a file that cannot be read now leaves the layer empty.
        try {
            gdal->open();
        } catch (const std::exception&) {
            gdal->close();
        }
        entry.featureSource = createFeatureSourceForLayer(*gdal, type, {}, {});
        // The rows of the new version are numbered anew: no selected hit of
        // the layer names the same feature any more.
        pruneStaleSelection(gdal);
    }
    // Signals go last, when the list is whole again: a handler may change it.
    for (GisLayer* layer : std::as_const(rolledBack)) {
        if (mapLayerIndex(layer) < 0)
            continue;
        emit layerEditSessionRolledBack(layer);
        if (mapLayerIndex(layer) >= 0)
            emit layerEditStateChanged(layer);
    }
    return true;
}

GisViewer::SpatialIndexType GisViewer::spatialIndexType() const
{
    return defaultSpatialIndexType;
}

void GisViewer::setSpatialIndexType(SpatialIndexType type)
{
    if (type == defaultSpatialIndexType)
        return;
    defaultSpatialIndexType = type;
    // Existing feature sources keep the index they were built with.
    for (const LayerEntry& entry : layers) {
        if (auto* vector = dynamic_cast<GisLayerVector*>(entry.layer))
            vector->setSpatialIndexType(type);
    }
    invalidateRenderCache(true, false);
    update();
}

void GisViewer::setMapStyle(GisSymbolTheme theme, bool applyToLayers)
{
    QColor canvas = QColor::fromString(Core::Symbology::GisDefaultSymbolStyles::canvasColor(theme));
    if (canvas.isValid()) {
        canvas.setAlpha(255);
        backgroundColor = canvas;
    }
    if (!applyToLayers) {
        // Render contexts carry their own copy of the background colour.
        invalidateRenderCache(true, true);
        update();
        return;
    }
    RenderInputMutation mutation(*this, QStringLiteral("setMapStyle"));
    for (const LayerEntry& entry : layers) {
        if (auto* vector = dynamic_cast<GisLayerVector*>(entry.layer))
            vector->style()
                = Core::Symbology::GisDefaultSymbolStyles::styleForShapeType(theme, vector->shapeType());
    }
}

QString GisViewer::layerDisplayText(int index) const
{
    const GisLayer* layer = mapLayerAt(index);
    if (!layer)
        return {};
    if (layer->isEditing()) {
        return layer->isDirty() ? QStringLiteral("%1 * [editing]").arg(layer->name())
                                : QStringLiteral("%1 [editing]").arg(layer->name());
    }
    return layer->name();
}

void GisViewer::notifyIndexCreating(const QString& layerName)
{
    emit indexCreating(layerName);
}

void GisViewer::notifyIndexCreated(const QString& layerName)
{
    emit indexCreated(layerName);
}

void GisViewer::notifyIndexLoaded(const QString& layerName)
{
    emit indexLoaded(layerName);
}

QString GisViewer::layerDisplayName(const GisLayer& layer)
{
    if (!layer.name().isEmpty())
        return layer.name();
    const QString path = layerPath(layer);
    if (!path.isEmpty())
        return QFileInfo(path).fileName();
    return QStringLiteral("Layer");
}

QString GisViewer::layerPath(const GisLayer& layer)
{
    // WMS and WMTS derive from the XYZ layer, so they are asked first.
    if (const auto* wms = dynamic_cast<const Formats::Raster::Wms::GisLayerWMS*>(&layer))
        return wms->getMapUrlTemplate();
    if (const auto* wmts = dynamic_cast<const Formats::Raster::Wmts::GisLayerWMTS*>(&layer))
        return wmts->getTileUrlTemplate();
    if (const auto* wfs = dynamic_cast<const Formats::Raster::Wfs::GisLayerWFS*>(&layer))
        return wfs->featureUrl();
    if (isFileVectorLayer(layer))
        return static_cast<const GisLayerVector&>(layer).path();
    if (const auto* raster = dynamic_cast<const GisLayerGdalRaster*>(&layer))
        return raster->path();
    if (const auto* xyz = dynamic_cast<const GisLayerXYZ*>(&layer))
        return xyz->urlTemplate();
    return {};
}

std::shared_ptr<GisViewer::GisFeatureSource> GisViewer::createFeatureSourceForLayer(const GisLayer& layer,
    SpatialIndexType type, const std::function<void(int)>& progress,
    const std::function<void(SpatialIndexPreparationState)>& indexState)
{
    LayerLoadOptions options;
    options.spatialIndexType = type;
    options.progress = progress;
    options.spatialIndexState = indexState;
    try {
        return Loading::LayerLoadPipeline::createFeatureSourceForLayer(layer, options);
    } catch (...) {
        // A layer whose source cannot be made is still listed when it has
        // something of its own to show.
        return nullptr;
    }
}

} // namespace Quillmere::Viewer
