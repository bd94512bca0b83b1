#include "core/coordinate_systems/CoordinateTransformer.h"
#include "viewer/GisViewer.h"
#include "viewer/rendering/QtPainterRenderBackend.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <memory>

namespace Quillmere::Viewer {

namespace {

// Each side of the selection's extent grows by this share when zooming to
// it, so the highlight does not touch the widget's edge.
constexpr double selectionZoomMargin = 0.08;
// The highlight fill is faint enough to leave the feature's own colours
// readable beneath it.
constexpr int selectionFillOpacity = 48;
// Selected points are drawn larger than the layer's points, and never smaller
// than this, so that the highlight shows around them.
constexpr float selectedPointGrowth = 4.0f;
constexpr float smallestSelectedPointSize = 10.0f;

// Where the hit's feature stands in the selection, or -1.
qsizetype selectionIndexOf(
    const QList<GisViewer::FeatureHitTestResult>& selection, const GisViewer::FeatureHitTestResult& hit)
{
    for (qsizetype i = 0; i < selection.size(); ++i) {
        if (GisViewer::sameFeatureHit(selection.at(i), hit))
            return i;
    }
    return -1;
}

// The box of no size at the point; empty for an empty point or one that a
// transformation sent to infinity.
Core::Shapes::GisExtent pointExtent(const Core::Shapes::GisShapePoint& point)
{
    if (!std::isfinite(point.x()) || !std::isfinite(point.y()))
        return {};
    return Core::Shapes::GisExtent(point.x(), point.y(), point.x(), point.y());
}

} // namespace

int GisViewer::selectedFeatureCount() const
{
    return int(selection.size());
}

QList<GisViewer::FeatureHitTestResult> GisViewer::selectedFeatures() const
{
    return selection;
}

void GisViewer::clearSelectedFeatures()
{
    if (selection.isEmpty())
        return;
    // The highlighted vertex belongs to a selected feature; it goes with it.
    clearActiveEditVertex();
    selection.clear();
    emit selectionChanged(0);
    update();
}

GisViewer::GisExtent GisViewer::selectedFeaturesExtent() const
{
    GisExtent result;
    // Selected features mostly come from one or two layers: the transformer
    // of the previous entry's layer is kept for the next one.
    const GisLayer* transformerLayer = nullptr;
    std::unique_ptr<CoordinateTransformer> transformer;
    for (const FeatureHitTestResult& entry : selection) {
        if (!entry.isValid())
            continue;
        // A point stands for itself. Its shape extent carries a padding of a
        // billionth of a unit on each side, and zooming to that box would
        // show a window a few billionths wide instead of the map unit around
        // the point that a selection of no size gets.
        const auto* point = dynamic_cast<const GisShapePoint*>(entry.shape);
        GisExtent extent = point ? pointExtent(*point) : entry.shape->extent();
        if (extent.isEmpty())
            continue;
        if (canTransform(entry.layer)) {
            try {
                if (transformerLayer != entry.layer || !transformer) {
                    transformer.reset();
                    transformerLayer = entry.layer;
                    transformer = std::make_unique<CoordinateTransformer>(
                        *entry.layer->coordinateSystem(), *viewCoordinateSystem);
                }
                extent = point ? pointExtent(transformer->transform(*point))
                               : transformExtent(extent, *transformer, 8);
            } catch (const std::exception&) {
                extent = GisExtent();
            }
        }
        result = result.expand(extent);
    }
    return result;
}

void GisViewer::setSelectedFeature(const FeatureHitTestResult& hit)
{
    clearActiveEditVertex();
    selection.clear();
    if (hit.isValid())
        selection.append(hit);
    // Also for an invalid hit on an empty selection: a click on nothing is
    // reported, so that hosts can clear their own displays.
    emit selectionChanged(int(selection.size()));
    update();
}

void GisViewer::addSelectedFeature(const FeatureHitTestResult& hit)
{
    if (!hit.isValid())
        return;
    if (selectionIndexOf(selection, hit) >= 0)
        return;
    selection.append(hit);
    emit selectionChanged(int(selection.size()));
    update();
}

void GisViewer::toggleSelectedFeature(const FeatureHitTestResult& hit)
{
    if (!hit.isValid())
        return;
    const qsizetype found = selectionIndexOf(selection, hit);
    if (found < 0) {
        selection.append(hit);
    } else {
        // The highlighted vertex goes only with its own feature.
        if (sameFeatureHit(activeEditVertexHit, hit))
            clearActiveEditVertex();
        selection.removeAt(found);
    }
    emit selectionChanged(int(selection.size()));
    update();
}

bool GisViewer::zoomToSelectedFeatures()
{
    const GisExtent extent = selectedFeaturesExtent();
    if (extent.isEmpty())
        return false;
    // A single point or a straight line has no size along an axis; a map unit
    // each way still shows it with some surroundings.
    const double dx = extent.width() == 0.0 ? 1.0 : selectionZoomMargin * extent.width();
    const double dy = extent.height() == 0.0 ? 1.0 : selectionZoomMargin * extent.height();
    setViewExtent(extent.inflate(dx, dy));
    return true;
}

void GisViewer::drawSelectionOverlay(QPainter& painter, const RenderContext& context) const
{
    if (selection.isEmpty())
        return;
    painter.save();
    {
        Rendering::QtPainterRenderBackend backend(painter);
        for (const FeatureHitTestResult& entry : selection) {
            if (!entry.isValid())
                continue;
            // A copy: the highlight never changes how the layer itself draws.
            GisLayerStyle style = entry.layer->style();
            const QString highlight = style.selectedLineColor();
            style.setFillColor(highlight);
            style.setFillOpacity(selectionFillOpacity);
            style.setLineColor(highlight);
            style.setLineWidth(style.selectedLineWidth());
            style.setPointColor(highlight);
            style.setPointSize(std::max(style.pointSize() + selectedPointGrowth, smallestSelectedPointSize));
            drawShape(backend, *entry.shape, style, entry.layer, context, nullptr, true);
        }
    }
    painter.restore();
}

} // namespace Quillmere::Viewer
