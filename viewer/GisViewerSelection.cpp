#include "core/coordinate_systems/CoordinateTransformer.h"
#include "viewer/GisViewer.h"
#include "viewer/rendering/QtPainterRenderBackend.h"

#include <QHash>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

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

// Where the hit's feature first stands in the selection, or -1.
qsizetype selectionIndexOf(
    const QList<GisViewer::FeatureHitTestResult>& selection, const GisViewer::FeatureHitTestResult& hit)
{
    for (qsizetype i = 0; i < selection.size(); ++i) {
        if (GisViewer::sameFeatureHit(selection.at(i), hit))
            return i;
    }
    return -1;
}

// Moves each valid hit whose feature is not selected yet into the
// selection; how many. A box over a large layer hands over a hundred
// thousand hits: the list grows once, and no hit is copied.
qsizetype appendNewFeatures(QList<GisViewer::FeatureHitTestResult>& selection,
    SelectionMembership& membership, QList<GisViewer::FeatureHitTestResult>& hits)
{
    const qsizetype before = selection.size();
    if (before == 0) {
        // The hits become the selection in place: those kept move up over
        // the ones left out, and the list itself is taken over rather than
        // a second one of the same length filled.
        qsizetype kept = 0;
        for (qsizetype i = 0; i < hits.size(); ++i) {
            GisViewer::FeatureHitTestResult& hit = hits[i];
            if (!hit.isValid() || membership.contains(hit))
                continue;
            membership.insert(hit);
            if (kept != i)
                hits[kept] = std::move(hit);
            ++kept;
        }
        hits.resize(kept);
        selection = std::move(hits);
        return selection.size();
    }
    selection.reserve(before + hits.size());
    for (GisViewer::FeatureHitTestResult& hit : hits) {
        if (!hit.isValid() || membership.contains(hit))
            continue;
        membership.insert(hit);
        selection.append(std::move(hit));
    }
    return selection.size() - before;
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
    selectionMembership.clear();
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
    selectionMembership.clear();
    if (hit.isValid()) {
        selection.append(hit);
        selectionMembership.insert(hit);
    }
    // Also for an invalid hit on an empty selection: a click on nothing is
    // reported, so that hosts can clear their own displays.
    emit selectionChanged(int(selection.size()));
    update();
}

void GisViewer::addSelectedFeature(const FeatureHitTestResult& hit)
{
    if (!hit.isValid() || selectionMembership.contains(hit))
        return;
    selection.append(hit);
    selectionMembership.insert(hit);
    emit selectionChanged(int(selection.size()));
    update();
}

void GisViewer::toggleSelectedFeature(const FeatureHitTestResult& hit)
{
    if (!hit.isValid())
        return;
    const qsizetype found = selectionMembership.contains(hit) ? selectionIndexOf(selection, hit) : -1;
    if (found < 0) {
        selection.append(hit);
        selectionMembership.insert(hit);
    } else {
        // The highlighted vertex goes only with its own feature.
        if (sameFeatureHit(activeEditVertexHit, hit))
            clearActiveEditVertex();
        selectionMembership.remove(selection.at(found));
        selection.removeAt(found);
    }
    emit selectionChanged(int(selection.size()));
    update();
}

void GisViewer::setSelectedFeatures(QList<FeatureHitTestResult> hits)
{
    // As clearSelectedFeatures followed by addSelectedFeatures, heard once.
    const bool wasEmpty = selection.isEmpty();
    if (!wasEmpty) {
        clearActiveEditVertex();
        selection.clear();
        selectionMembership.clear();
    }
    appendNewFeatures(selection, selectionMembership, hits);
    if (wasEmpty && selection.isEmpty())
        return;
    emit selectionChanged(int(selection.size()));
    update();
}

void GisViewer::addSelectedFeatures(QList<FeatureHitTestResult> hits)
{
    if (appendNewFeatures(selection, selectionMembership, hits) == 0)
        return;
    emit selectionChanged(int(selection.size()));
    update();
}

void GisViewer::toggleSelectedFeatures(QList<FeatureHitTestResult> hits)
{
    // Entries toggled off are only marked during the pass and dropped at its
    // end, so that a box over a large selection does not shift the list once
    // for each of them. Where each listed feature stands is looked up by the
    // keys of SelectionMembership, made on the first hit that is selected
    // already; each key's positions rise, and the marked ones at their front
    // are passed over once.
    std::vector<char> dropped(std::size_t(selection.size()), 0);
    QHash<SelectionMembership::Key, std::deque<qsizetype>> positions;
    bool positioned = false;
    const auto file = [&positions](const FeatureHitTestResult& entry, qsizetype position) {
        for (const SelectionMembership::Key& key : SelectionMembership::entryKeys(entry))
            positions[key].push_back(position);
    };
    bool toggled = false;
    for (FeatureHitTestResult& hit : hits) {
        if (!hit.isValid())
            continue;
        toggled = true;
        if (!selectionMembership.contains(hit)) {
            if (positioned)
                file(hit, selection.size());
            selectionMembership.insert(hit);
            selection.append(std::move(hit));
            dropped.push_back(0);
            continue;
        }
        if (!positioned) {
            positions.reserve(selection.size() * 2);
            for (qsizetype i = 0; i < selection.size(); ++i) {
                if (!dropped[std::size_t(i)])
                    file(selection.at(i), i);
            }
            positioned = true;
        }
        // The first entry still listed that names the hit's feature.
        qsizetype first = -1;
        for (const SelectionMembership::Key& key : SelectionMembership::probeKeys(hit)) {
            const auto found = positions.find(key);
            if (found == positions.end())
                continue;
            std::deque<qsizetype>& queue = found.value();
            while (!queue.empty() && dropped[std::size_t(queue.front())])
                queue.pop_front();
            if (!queue.empty() && (first < 0 || queue.front() < first))
                first = queue.front();
        }
        if (first < 0)
            continue;
        if (sameFeatureHit(activeEditVertexHit, hit))
            clearActiveEditVertex();
        dropped[std::size_t(first)] = 1;
        selectionMembership.remove(selection.at(first));
    }
    if (!toggled)
        return;
    if (std::find(dropped.cbegin(), dropped.cend(), 1) != dropped.cend()) {
        QList<FeatureHitTestResult> kept;
        kept.reserve(selection.size());
        for (qsizetype i = 0; i < selection.size(); ++i) {
            if (!dropped[std::size_t(i)])
                kept.append(std::move(selection[i]));
        }
        selection = std::move(kept);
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
