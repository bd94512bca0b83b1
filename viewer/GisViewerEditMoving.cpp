#include "core/coordinate_systems/CoordinateTransformer.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"
#include "formats/gdal/GisLayerGdalVector.h"
#include "viewer/GisViewer.h"
#include "viewer/GisViewerEditGeometry.h"

#include <QSet>

#include <cmath>

namespace Quillmere::Viewer {

using Core::CoordinateSystems::CoordinateTransformer;
using Core::Shapes::GisShapePoint;
using Formats::Common::Gdal::GisLayerGdalVector;

namespace {

constexpr double zeroMove = 1e-12;

// Moves one vertex of a layer by a distance measured in the view: to the
// view, translated there, and back. Empty when either mapping fails.
class VertexMover
{
public:
    VertexMover(const GisViewer& viewer, const GisViewer::GisLayer& layer, double dx, double dy)
        : m_dx(dx)
        , m_dy(dy)
    {
        if (!viewer.canTransform(&layer))
            return;
        try {
            m_toView = std::make_unique<CoordinateTransformer>(
                *layer.coordinateSystem(), *viewer.coordinateSystem());
            m_toLayer = std::make_unique<CoordinateTransformer>(
                *viewer.coordinateSystem(), *layer.coordinateSystem());
        } catch (const std::exception&) {
            m_failed = true;
        }
    }

    bool failed() const { return m_failed; }

    bool move(GisShapePoint& point) const
    {
        if (!m_toView) {
            point.setX(point.x() + m_dx);
            point.setY(point.y() + m_dy);
            return true;
        }
        try {
            const GisShapePoint view = m_toView->transform(point);
            const GisShapePoint moved = m_toLayer->transform(GisShapePoint(view.x() + m_dx, view.y() + m_dy));
            if (!std::isfinite(moved.x()) || !std::isfinite(moved.y()))
                return false;
            point.setX(moved.x());
            point.setY(moved.y());
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

private:
    double m_dx;
    double m_dy;
    bool m_failed = false;
    std::unique_ptr<CoordinateTransformer> m_toView;
    std::unique_ptr<CoordinateTransformer> m_toLayer;
};

// A copy of the shape, geometry, id and attributes, with every stored vertex
// moved (closing vertices of rings too, so closed rings stay closed); null
// for other kinds of shape or a vertex that cannot be mapped.
std::unique_ptr<Core::Shapes::GisShape> translatedShape(
    const Core::Shapes::GisShape& shape, const VertexMover& mover)
{
    return EditGeometry::mappedShapeCopy(shape, [&mover](GisShapePoint& point) { return mover.move(point); });
}

} // namespace

bool GisViewer::canMoveSelectedFeatures() const
{
    return canEditSelectedFeatures();
}

bool GisViewer::moveSelectedFeaturesInEditLayer(double dx, double dy)
{
    if (!canMoveSelectedFeatures())
        return false;
    if (std::abs(dx) < zeroMove && std::abs(dy) < zeroMove)
        return true;

    struct SelectedMoveFeature
    {
        GisLayerVector* layer = nullptr;
        int layerIndex = -1;
        int shapeId = 0;
        // As the hit names the feature, and the layer's own id of its row.
        int featureId = -1;
        int rowFeatureId = -1;
        bool isProviderFeature = false;
        std::shared_ptr<GisShape> ownedShape;
    };
    QList<SelectedMoveFeature> features;
    for (const FeatureHitTestResult& hit : selection)
        features.append({ hit.layer, editingLayerIndexOfHit(hit), hit.shape->id(), hit.featureId,
            layerFeatureIdOfHit(hit), hit.isProviderFeature, hit.ownedShape });

    if (!quiesceForEdit(
            QStringLiteral("move_selected"), features.constFirst().layer, features.constFirst().layerIndex))
        return false;

    // Hits of the moved features, in selection order; unmoved ones follow
    // when the move stops part way.
    QList<FeatureHitTestResult> moved;
    QSet<GisLayerVector*> changed;
    QList<GisLayerVector*> changedOrder;
    qsizetype done = 0;
    bool complete = true;
    std::unique_ptr<VertexMover> mover;
    const GisLayer* moverLayer = nullptr;
    for (const SelectedMoveFeature& feature : features) {
        GisLayerVector* layer = feature.layer;
        const int index = mapLayerIndex(layer);
        if (index < 0 || index != feature.layerIndex || !layer->isEditing()) {
            complete = false;
            break;
        }
        // One pair of transformations per layer, not per feature.
        if (!mover || moverLayer != layer) {
            mover = std::make_unique<VertexMover>(*this, *layer, dx, dy);
            moverLayer = layer;
        }
        if (mover->failed()) {
            complete = false;
            break;
        }
        if (feature.isProviderFeature) {
            auto* gdal = dynamic_cast<GisLayerGdalVector*>(layer);
            const GisShape* source = feature.ownedShape.get();
            if (!source && gdal)
                source = gdal->providerFeatureGeometryEdit(feature.rowFeatureId);
            std::unique_ptr<GisShape> shape
                = (gdal && feature.rowFeatureId > 0 && source) ? translatedShape(*source, *mover) : nullptr;
            if (!shape) {
                complete = false;
                break;
            }
            shape->setId(feature.rowFeatureId);
            if (!gdal->setProviderFeatureGeometryEdit(feature.rowFeatureId, std::move(shape))) {
                complete = false;
                break;
            }
            const GisShape* stored = gdal->providerFeatureGeometryEdit(feature.rowFeatureId);
            if (std::unique_ptr<GisShape> copy = stored ? stored->clone() : nullptr) {
                // The hit keeps naming the feature as the other hits do.
                copy->setId(feature.featureId);
                const GisExtent extent = copy->extent();
                FeatureHitTestResult hit
                    = createHitTestResult(layer, std::move(copy), index, extent.center());
                hit.isProviderFeature = true;
                hit.featureId = feature.featureId;
                moved.append(hit);
            }
        } else {
            const GisShape* current = layer->getShape(feature.shapeId);
            std::unique_ptr<GisShape> shape = current ? translatedShape(*current, *mover) : nullptr;
            if (!shape || !layer->setShapeGeometryEdit(feature.shapeId, std::move(shape))) {
                complete = false;
                break;
            }
            if (GisShape* stored = layer->getShape(feature.shapeId))
                moved.append(createHitTestResult(layer, stored, index, stored->extent().center()));
        }
        if (!changed.contains(layer)) {
            changed.insert(layer);
            changedOrder.append(layer);
        }
        ++done;
    }

    if (!complete && done == 0)
        return false;
    // After a move that stopped part way, the features not reached keep
    // their hits (their shapes were not touched); the moved ones are
    // replaced, so the selection never names a superseded geometry.
    QList<FeatureHitTestResult> rebuilt = moved;
    if (!complete)
        rebuilt.append(selection.mid(done));
    clearActiveEditVertex();
    selection = rebuilt;
    selectionMembership.rebuild(selection);
    if (!complete)
        pruneStaleSelection(nullptr);
    invalidateRenderCache(true, true);
    update();
    emit selectionChanged(int(selection.size()));
    for (GisLayerVector* layer : changedOrder)
        emit layerEditStateChanged(layer);
    return complete;
}

} // namespace Quillmere::Viewer
