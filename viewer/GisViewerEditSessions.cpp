#include "formats/gdal/GisLayerGdalVector.h"
#include "viewer/GisViewer.h"
#include "viewer/GisViewerRenderWorkerPool.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"
#include "viewer/feature_sources/GisFeatureSource.h"

#include <QElapsedTimer>

#include <limits>
#include <optional>

namespace Quillmere::Viewer {

using Formats::Common::Gdal::GisLayerGdalVector;

namespace {

QString indexText(int index)
{
    return QString::number(index);
}

QString noLayerDetail(int index)
{
    return QStringLiteral("reason=no-layer;index=%1").arg(index);
}

} // namespace

bool GisViewer::renderJobsIdle()
{
    if (workerPool) {
        std::lock_guard lock(workerPool->mutex);
        if (workerPool->jobActive)
            return false;
    }
    std::lock_guard lock(renderJobMutex);
    return activeRenderJobs == 0;
}

bool GisViewer::quiesceForEdit(const QString& reason, const GisLayer* layer, int index)
{
    // The wait dispatches no events at all, so no click or key can re-enter
    // editing meanwhile; the list is still checked, since the edit must land
    // on exactly the layer it was asked for.
    prepareForEditMutation(reason);
    if (!renderJobsIdle())
        return false;
    return index >= 0 && index < layers.size() && layers.at(index).layer == layer;
}

int GisViewer::editingLayerIndexOfHit(const FeatureHitTestResult& hit) const
{
    if (!hit.layer)
        return -1;
    const int index = mapLayerIndex(hit.layer);
    if (index < 0 || layerAt(index) != hit.layer || !hit.layer->isEditing())
        return -1;
    return index;
}

int GisViewer::layerFeatureIdOfSourceFeature(int index, int featureId) const
{
    if (featureId < 1 || index < 0 || index >= layers.size())
        return -1;
    const auto* source = dynamic_cast<const FeatureSources::GdalShapefileFeatureSource*>(
        layers.at(index).featureSource.get());
    if (source == nullptr)
        return featureId;
    // Where the layer kept the feature id of each row it read, the record's
    // feature names the row: the source may have been opened on a later
    // version of the file (after a refused commit), whose rows are numbered
    // otherwise, and an edit must land on the feature that was hit.
    int layerIndex = -1;
    qint64 fid = 0;
    const auto* gdal = dynamic_cast<const GisLayerGdalVector*>(layers.at(index).layer);
    if (gdal != nullptr && source->featureOfRecord(featureId - 1, layerIndex, fid)) {
        if (const std::optional<int> row = gdal->rowOfReadFeature(layerIndex, fid))
            return *row >= 0 && *row < std::numeric_limits<int>::max() ? *row + 1 : -1;
    }
    const int row = source->layerRowOfRecord(featureId - 1);
    return row >= 0 && row < std::numeric_limits<int>::max() ? row + 1 : -1;
}

int GisViewer::layerFeatureIdOfHit(const FeatureHitTestResult& hit) const
{
    if (!hit.isProviderFeature)
        return hit.featureId;
    return layerFeatureIdOfSourceFeature(hit.layer ? mapLayerIndex(hit.layer) : -1, hit.featureId);
}

void GisViewer::pruneStaleSelection(const GisLayer* renumberedLayer, const GisLayer* steppedLayer)
{
    const qsizetype before = selection.size();
    selection.removeIf([this, renumberedLayer, steppedLayer](const FeatureHitTestResult& hit) {
        if (!hit.layer || mapLayerIndex(hit.layer) < 0)
            return true;
        if (hit.layer == renumberedLayer)
            return true;
        // A dataset row deleted by an edit is no longer a feature to select.
        if (hit.isProviderFeature) {
            if (hit.layer == steppedLayer)
                return true;
            const auto* gdal = dynamic_cast<const GisLayerGdalVector*>(hit.layer);
            return gdal && gdal->isProviderFeatureDeleted(layerFeatureIdOfHit(hit));
        }
        // A hit keeping its own decoded shape stays readable; one pointing
        // into the layer must still be the shape the layer lists under its
        // id (compared by address: a dropped shape may be freed already).
        if (hit.ownedShape && hit.shape == hit.ownedShape.get())
            return false;
        return hit.layer->getShape(hit.featureId) != hit.shape;
    });
    if (selection.size() == before)
        return;
    selectionMembership.rebuild(selection);
    clearActiveEditVertex();
    moveDragFeatures.clear();
    emit selectionChanged(int(selection.size()));
    update();
}

bool GisViewer::canEditLayer(int index) const
{
    const GisLayer* layer = mapLayerAt(index);
    return layer && layer->canEdit();
}

bool GisViewer::isLayerEditing(int index) const
{
    const GisLayer* layer = mapLayerAt(index);
    return layer && layer->isEditing();
}

bool GisViewer::canUndoEditLayer(int index) const
{
    const GisLayerVector* layer = layerAt(index);
    return layer && layer->canUndoEdit();
}

bool GisViewer::canRedoEditLayer(int index) const
{
    const GisLayerVector* layer = layerAt(index);
    return layer && layer->canRedoEdit();
}

bool GisViewer::beginEditLayer(int index)
{
    GisLayer* layer = mapLayerAt(index);
    const QString event = QStringLiteral("edit.session.begin");
    if (!layer) {
        writeEditDiagnosticLog(event, QStringLiteral("error"), noLayerDetail(index), -1);
        return false;
    }
    const QString name = layerDisplayName(*layer);
    if (!layer->beginEdit()) {
        // A layer over a file that cannot be written says why.
        const auto* gdal = dynamic_cast<const GisLayerGdalVector*>(layer);
        const QString why = gdal ? gdal->editRefusal() : QString();
        writeEditDiagnosticLog(event, QStringLiteral("warning"),
            QStringLiteral("reason=beginEdit-failed;index=%1;layer=%2").arg(indexText(index), name)
                + (why.isEmpty() ? QString() : QStringLiteral(";why=%1").arg(why)),
            -1);
        return false;
    }
    if (index != activeEditLayer)
        clearEditSketch();
    activeEditLayer = index;
    writeEditDiagnosticLog(
        event, QStringLiteral("ok"), QStringLiteral("index=%1;layer=%2").arg(indexText(index), name), -1);
    emit layerEditSessionStarted(layer);
    emit layerEditStateChanged(layer);
    return true;
}

bool GisViewer::rollbackEditLayer(int index)
{
    GisLayer* layer = mapLayerAt(index);
    const QString event = QStringLiteral("edit.rollback.end");
    if (!layer) {
        writeEditDiagnosticLog(event, QStringLiteral("error"), noLayerDetail(index), -1);
        return false;
    }
    const QString name = layerDisplayName(*layer);
    if (!quiesceForEdit(QStringLiteral("rollback"), layer, index) || !layer->rollbackEdit()) {
        writeEditDiagnosticLog(event, QStringLiteral("warning"),
            QStringLiteral("reason=rollbackEdit-failed;index=%1;layer=%2").arg(indexText(index), name), -1);
        return false;
    }
    if (index == activeEditLayer) {
        clearEditSketch();
        activeEditLayer = -1;
    }
    // Shapes added in the session went with its history.
    pruneStaleSelection(nullptr);
    invalidateRenderCache(true, true);
    update();
    emit layerEditSessionRolledBack(layer);
    emit layerEditStateChanged(layer);
    writeEditDiagnosticLog(
        event, QStringLiteral("ok"), QStringLiteral("index=%1;layer=%2").arg(indexText(index), name), -1);
    return true;
}

bool GisViewer::stepEditHistory(int index, bool redo)
{
    GisLayerVector* layer = layerAt(index);
    const QString event = redo ? QStringLiteral("edit.redo.end") : QStringLiteral("edit.undo.end");
    if (!layer) {
        writeEditDiagnosticLog(event, QStringLiteral("error"), noLayerDetail(index), -1);
        return false;
    }
    const QString name = layerDisplayName(*layer);
    const bool stepped = quiesceForEdit(redo ? QStringLiteral("redo") : QStringLiteral("undo"), layer, index)
        && (redo ? layer->redoEdit() : layer->undoEdit());
    if (!stepped) {
        writeEditDiagnosticLog(event, QStringLiteral("warning"),
            QStringLiteral("reason=%1;index=%2;layer=%3")
                .arg(redo ? QStringLiteral("redoEdit-failed") : QStringLiteral("undoEdit-failed"),
                    indexText(index), name),
            -1);
        return false;
    }
    // An undone add takes its shape out of the layer, and a hit on a dataset
    // row keeps a copy of the geometry it was made on, which the step may
    // have taken back: such hits of the layer go, so that no later edit made
    // through one brings an undone change back.
    pruneStaleSelection(nullptr, layer);
    invalidateRenderCache(true, true);
    update();
    emit layerEditStateChanged(layer);
    writeEditDiagnosticLog(
        event, QStringLiteral("ok"), QStringLiteral("index=%1;layer=%2").arg(indexText(index), name), -1);
    return true;
}

bool GisViewer::undoEditLayer(int index)
{
    return stepEditHistory(index, false);
}

bool GisViewer::redoEditLayer(int index)
{
    return stepEditHistory(index, true);
}

bool GisViewer::commitEditLayer(int index)
{
    return commitEditLayer(index, {});
}

bool GisViewer::commitEditLayer(int index, const std::function<void(int)>& progress)
{
    QElapsedTimer total;
    total.start();
    GisLayer* layer = mapLayerAt(index);
    const QString endEvent = QStringLiteral("edit.commit.end");
    if (!layer) {
        writeEditDiagnosticLog(endEvent, QStringLiteral("error"), noLayerDetail(index), total.elapsed());
        return false;
    }
    const QString name = layerDisplayName(*layer);
    auto* gdal = dynamic_cast<GisLayerGdalVector*>(layer);
    const bool refreshFeatureSource = gdal != nullptr;
    writeEditDiagnosticLog(QStringLiteral("edit.commit.start"), QStringLiteral("ok"),
        QStringLiteral("index=%1;layer=%2;dirty=%3;gdal=%4;refreshFeatureSource=%5")
            .arg(indexText(index), name, boolText(layer->isDirty()), boolText(gdal != nullptr),
                boolText(refreshFeatureSource)),
        -1);

    // The mutation keeps render requests parked (it suppresses rendering
    // until control is back in the event loop), moves the generation on and
    // waits for the running job and the pool. Nothing may rewrite the files
    // or drop the source while a job still reads them, so a job that outlives
    // the wait refuses the commit instead of letting it go on.
    QElapsedTimer wait;
    wait.start();
    bool committed = false;
    bool sourceRecreated = false;
    if (!quiesceForEdit(QStringLiteral("commit"), layer, index)) {
        writeRenderStepLog(renderGeneration.load(), QStringLiteral("edit.commit.render_wait.timeout"),
            wait.elapsed(), QStringLiteral("layer=%1").arg(name));
        writeEditDiagnosticLog(QStringLiteral("edit.commit.render_wait.timeout"), QStringLiteral("warning"),
            QStringLiteral("layer=%1;elapsed_ms=%2").arg(name).arg(wait.elapsed()), wait.elapsed());
    } else if (gdal) {
        const SpatialIndexType indexType = gdal->spatialIndexType();
        LayerEntry& entry = layers[index];
        if (entry.featureSource) {
            entry.featureSource->releaseResources();
            entry.featureSource.reset();
        }
        committed = gdal->commitEditWithProgress(progress ? GisLayerGdalVector::ProgressCallback(progress)
                                                          : GisLayerGdalVector::ProgressCallback());
        // Whatever the result the dataset is opened again, so the layer keeps
        // drawing from the file as it now is.
        std::shared_ptr<GisFeatureSource> source;
        try {
            source = createFeatureSourceForLayer(*layer, indexType, {}, {});
        } catch (const std::exception&) {
            source.reset();
        }
        layers[index].featureSource = source;
        sourceRecreated = source != nullptr;
        // After a write the dataset's rows are numbered anew and the shapes
        // added in the session are gone: no selected hit of the layer stays
        // meaningful. A failed write changed neither.
        pruneStaleSelection(committed ? layer : nullptr);
    } else {
        committed = layer->commitEdit();
    }

    if (!committed) {
        // The mutation ends from the event loop with an invalidation and a
        // render, so the frame shows the reopened source also after a failure.
        writeEditDiagnosticLog(endEvent, QStringLiteral("error"),
            QStringLiteral(
                "index=%1;layer=%2;committed=false;refreshFeatureSource=%3;featureSourceRecreated=%4")
                .arg(indexText(index), name, boolText(refreshFeatureSource), boolText(sourceRecreated)),
            total.elapsed());
        scheduleRender();
        return false;
    }
    if (index == activeEditLayer) {
        clearEditSketch();
        activeEditLayer = -1;
    }
    invalidateRenderCache(true, true);
    update();
    emit layerEditSessionCommitted(layer);
    emit layerEditStateChanged(layer);
    writeEditDiagnosticLog(endEvent, QStringLiteral("ok"),
        QStringLiteral("index=%1;layer=%2;committed=true;refreshFeatureSource=%3")
            .arg(indexText(index), name, boolText(refreshFeatureSource)),
        total.elapsed());
    return true;
}

} // namespace Quillmere::Viewer
