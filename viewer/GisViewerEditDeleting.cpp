#include "formats/gdal/GisLayerGdalVector.h"
#include "viewer/GisViewer.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"

#include <QSet>

#include <algorithm>

namespace Quillmere::Viewer {

using Formats::Common::Gdal::GisLayerGdalVector;

namespace {

struct SelectedEditFeature
{
    GisViewer::GisLayerVector* layer = nullptr;
    int layerIndex = -1;
    int shapeId = 0;
    int featureId = -1;
    bool isProviderFeature = false;
};

} // namespace

// One delete edit of a selected feature: a dataset row through the file
// layer's pending edits, or an in-memory shape.
bool deleteSelectedFeatureFromLayer(
    Core::Layers::GisLayerVector& layer, int shapeId, int featureId, bool isProviderFeature)
{
    if (isProviderFeature) {
        auto* gdal = dynamic_cast<GisLayerGdalVector*>(&layer);
        return gdal && featureId > 0 && gdal->deleteProviderFeatureEdit(featureId);
    }
    return layer.getShape(shapeId) && layer.deleteShapeEdit(shapeId);
}

bool GisViewer::canEditSelectedFeatures() const
{
    if (selection.isEmpty())
        return false;
    for (const FeatureHitTestResult& hit : selection) {
        if (!hit.isValid() || editingLayerIndexOfHit(hit) < 0)
            return false;
        if (hit.isProviderFeature) {
            // The hit names the feature source's record; the edit goes to
            // the layer's row of that record.
            if (!dynamic_cast<const GisLayerGdalVector*>(hit.layer) || layerFeatureIdOfHit(hit) <= 0)
                return false;
        } else if (hit.layer->getShape(hit.shape->id()) != hit.shape) {
            // The shape must still be the one the layer lists under its id;
            // the address is compared first, so a dropped shape is not read.
            return false;
        }
    }
    return true;
}

bool GisViewer::deleteShapeFromEditLayer(int index, int shapeId)
{
    GisLayerVector* layer = layerAt(index);
    if (!layer)
        return false;
    if (!quiesceForEdit(QStringLiteral("delete_shape"), layer, index) || !layer->deleteShapeEdit(shapeId))
        return false;
    // Ids above the deleted shape moved down by one.
    pruneStaleSelection(nullptr);
    invalidateRenderCache(true, true);
    update();
    emit layerEditStateChanged(layer);
    return true;
}

bool GisViewer::deleteSelectedFeaturesFromEditLayer()
{
    if (!canEditSelectedFeatures())
        return false;
    QList<SelectedEditFeature> features;
    for (const FeatureHitTestResult& hit : selection) {
        if (!hit.isValid())
            return false;
        SelectedEditFeature feature;
        feature.layer = hit.layer;
        feature.layerIndex = editingLayerIndexOfHit(hit);
        feature.shapeId = hit.shape->id();
        feature.featureId = hit.isProviderFeature ? layerFeatureIdOfHit(hit) : hit.featureId;
        feature.isProviderFeature = hit.isProviderFeature;
        features.append(feature);
    }
    // Deleting an in-memory shape renumbers the shapes above it, so the
    // highest ids of a layer go first.
    std::sort(
        features.begin(), features.end(), [](const SelectedEditFeature& a, const SelectedEditFeature& b) {
            return a.layerIndex != b.layerIndex ? a.layerIndex > b.layerIndex : a.shapeId > b.shapeId;
        });

    QSet<GisLayerVector*> touched;
    QList<GisLayerVector*> touchedOrder;
    bool complete = true;
    if (!quiesceForEdit(
            QStringLiteral("delete_selected"), features.constFirst().layer, features.constFirst().layerIndex))
        return false;
    for (const SelectedEditFeature& feature : features) {
        // The layer is taken from the hit and checked against the list, so a
        // layer moved since the selection was made is still the one edited.
        if (mapLayerIndex(feature.layer) != feature.layerIndex || !feature.layer->isEditing()
            || !deleteSelectedFeatureFromLayer(
                *feature.layer, feature.shapeId, feature.featureId, feature.isProviderFeature)) {
            complete = false;
            break;
        }
        if (!touched.contains(feature.layer)) {
            touched.insert(feature.layer);
            touchedOrder.append(feature.layer);
        }
    }
    if (complete) {
        clearSelectedFeatures();
    } else {
        // The deletes made so far stay as undoable edits; the selection loses
        // every hit they made stale, and the changed layers are announced,
        // so no one reads a deleted shape through the selection.
        pruneStaleSelection(nullptr);
    }
    if (!touchedOrder.isEmpty() || complete) {
        invalidateRenderCache(true, true);
        update();
    }
    for (GisLayerVector* layer : touchedOrder)
        emit layerEditStateChanged(layer);
    return complete;
}

bool GisViewer::setShapeAttributesInEditLayer(
    int index, int shapeId, const QHash<QString, QVariant>& attributes)
{
    return setFeatureAttributesInEditLayer(index, shapeId, -1, attributes);
}

bool GisViewer::setFeatureAttributesInEditLayer(
    int index, int shapeId, int featureId, const QHash<QString, QVariant>& attributes)
{
    if (featureId >= 1 && dynamic_cast<GisLayerGdalVector*>(layerAt(index)) != nullptr) {
        // Dataset features are named as hits name them (see
        // layerFeatureIdOfSourceFeature).
        const int rowId = layerFeatureIdOfSourceFeature(index, featureId);
        if (rowId < 1)
            return false;
        featureId = rowId;
    }
    return setLayerFeatureAttributesInEditLayer(index, shapeId, featureId, attributes);
}

bool GisViewer::setLayerFeatureAttributesInEditLayer(
    int index, int shapeId, int layerFeatureId, const QHash<QString, QVariant>& attributes)
{
    GisLayerVector* layer = layerAt(index);
    if (!layer || !layer->isEditing())
        return false;
    auto* gdal = dynamic_cast<GisLayerGdalVector*>(layer);
    const bool fileFeature = gdal && layerFeatureId >= 1;
    if (!fileFeature && !layer->getShape(shapeId))
        return false;
    // A number past the file's rows names no feature; the commit would
    // find nothing to write the edit on.
    if (fileFeature) {
        const auto* source = dynamic_cast<const FeatureSources::GdalShapefileFeatureSource*>(
            layers.at(index).featureSource.get());
        if (source && layerFeatureId > source->layerRowCount())
            return false;
    }
    // A value the file cannot hold is refused here, while the user still
    // sees it, rather than cut or dropped by the commit.
    if (gdal) {
        const QString refusal = gdal->attributeEditRefusal(attributes);
        if (!refusal.isEmpty()) {
            writeEditDiagnosticLog(QStringLiteral("edit.attributes.set"), QStringLiteral("error"),
                QStringLiteral("reason=value-refused;index=%1;featureId=%2;shapeId=%3;%4")
                    .arg(index)
                    .arg(fileFeature ? layerFeatureId : -1)
                    .arg(fileFeature ? -1 : shapeId)
                    .arg(refusal),
                -1);
            return false;
        }
    }
    if (!quiesceForEdit(QStringLiteral("set_attributes"), layer, index))
        return false;
    const bool changed = fileFeature ? gdal->setProviderFeatureAttributesEdit(layerFeatureId, attributes)
                                     : layer->setShapeAttributesEdit(shapeId, attributes);
    if (!changed)
        return false;
    invalidateRenderCache(true, true);
    update();
    emit layerEditStateChanged(layer);
    return true;
}

} // namespace Quillmere::Viewer
