#include "core/coordinate_systems/CoordinateTransformer.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"
#include "formats/gdal/GisLayerGdalVector.h"
#include "viewer/GisViewer.h"
#include "viewer/ViewScreenMapping.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <vector>

namespace Quillmere::Viewer {

using Core::CoordinateSystems::CoordinateTransformer;
using Core::Shapes::GisShape;
using Core::Shapes::GisShapePart;
using Core::Shapes::GisShapePoint;
using Core::Shapes::GisShapePolygon;
using Core::Shapes::GisShapePolyline;
using Formats::Common::Gdal::GisLayerGdalVector;

namespace {

// A ring is stored closed when its last point repeats its first this closely.
constexpr double closedRingTolerance = 1e-12;

bool isClosedRing(const GisShapePart& ring)
{
    return ring.size() >= 2 && std::abs(ring.first().x() - ring.last().x()) <= closedRingTolerance
        && std::abs(ring.first().y() - ring.last().y()) <= closedRingTolerance;
}

int ringEditableCount(const GisShapePart& ring)
{
    return int(isClosedRing(ring) ? ring.size() - 1 : ring.size());
}

// A vertex as stored in a part: the coordinates only, none of the point's
// own id or attributes.
GisShapePoint vertexValue(const GisShapePoint& point)
{
    return GisShapePoint(point.x(), point.y());
}

// The parts of a polyline or the rings of a polygon, null for a point or any
// other kind; polygon tells which it was.
QList<GisShapePart>* partsOf(GisShape& shape, bool& polygon)
{
    if (auto* polyline = dynamic_cast<GisShapePolyline*>(&shape)) {
        polygon = false;
        return &polyline->parts();
    }
    if (auto* rings = dynamic_cast<GisShapePolygon*>(&shape)) {
        polygon = true;
        return &rings->parts();
    }
    return nullptr;
}

const QList<GisShapePart>* partsOf(const GisShape& shape, bool& polygon)
{
    return partsOf(const_cast<GisShape&>(shape), polygon);
}

// A copy carrying the shape's id and attributes.
std::unique_ptr<GisShape> copyOf(const GisShape& shape)
{
    std::unique_ptr<GisShape> copy = shape.clone();
    if (copy)
        copy->setId(shape.id());
    return copy;
}

// A copy of the shape to edit one part of: the copy, that part of it, and
// whether the part is a closed ring (then its closing point must go on
// repeating the first vertex). No copy for a shape without parts.
struct PartCopy
{
    std::unique_ptr<GisShape> shape;
    GisShapePart* part = nullptr;
    bool closed = false;
};

PartCopy copyForPartEdit(const GisShape& shape, int part)
{
    PartCopy result;
    result.shape = copyOf(shape);
    bool polygon = false;
    QList<GisShapePart>* parts = result.shape ? partsOf(*result.shape, polygon) : nullptr;
    if (!parts)
        return {};
    result.part = &(*parts)[part];
    result.closed = polygon && isClosedRing(*result.part);
    return result;
}

// The vertex or segment of the selection nearest the cursor, within the
// tolerance (never narrower than one pixel, so a vertex under the cursor is
// found); of equally near places the one offered last wins.
class NearestEditPlace
{
public:
    NearestEditPlace(int tolerancePixels, GisViewer::FeatureHitTestResult& hit, int& part, int& index)
        : m_bestD2(tolerancePixels > 1 ? double(tolerancePixels) * tolerancePixels : 1.0)
        , m_hit(hit)
        , m_part(part)
        , m_index(index)
    {
    }

    void offer(const GisViewer::FeatureHitTestResult& candidate, double d2, int part, int index)
    {
        // A distance that is not a number is never near.
        if (!(d2 <= m_bestD2))
            return;
        m_bestD2 = d2;
        m_hit = candidate;
        m_part = part;
        m_index = index;
        m_found = true;
    }

    bool found() const { return m_found; }

private:
    double m_bestD2;
    bool m_found = false;
    GisViewer::FeatureHitTestResult& m_hit;
    int& m_part;
    int& m_index;
};

// Whether the hit still shows what its layer holds. Its layer must still be
// listed and editing (layerIndex, found by address, so a layer that left the
// list, and may be freed, is never read). A hit that points into an in-memory
// layer must point at the shape the layer lists under its id (compared by
// address, so a shape an edit replaced is never read); a hit on a dataset row
// keeps its own copy, and the row (rowId, the layer's own id of it) must be
// one of a file layer's and not deleted.
bool hitShapeIsCurrent(const GisViewer::FeatureHitTestResult& hit, int layerIndex, int rowId)
{
    if (!hit.isValid() || layerIndex < 0)
        return false;
    if (hit.isProviderFeature) {
        const auto* gdal = dynamic_cast<const GisLayerGdalVector*>(hit.layer);
        return gdal && rowId > 0 && hit.ownedShape && hit.shape == hit.ownedShape.get()
            && !gdal->isProviderFeatureDeleted(rowId);
    }
    if (hit.ownedShape && hit.shape == hit.ownedShape.get())
        return true;
    return hit.layer->getShape(hit.featureId) == hit.shape;
}

// A current hit's editable vertices in widget pixels, part by part, as the
// vertex and segment hit tests measure them: a point is one part of one
// vertex, and the closing point of a ring is no vertex of its own. One
// transformation serves the whole hit; as with projectPoint, a point that
// cannot be transformed stays where it is stored, and a vertex that is no
// point has no place (NaN).
struct EditableScreenParts
{
    std::vector<std::vector<QPointF>> parts;
    bool polygon = false;
};

EditableScreenParts editableScreenParts(const GisViewer& viewer, const GisViewer::FeatureHitTestResult& hit)
{
    EditableScreenParts screen;
    std::unique_ptr<CoordinateTransformer> transformer;
    if (viewer.canTransform(hit.layer)) {
        try {
            transformer = std::make_unique<CoordinateTransformer>(
                *hit.layer->coordinateSystem(), *viewer.coordinateSystem());
        } catch (const std::exception&) {
            transformer.reset();
        }
    }
    const auto toScreen = [&](const GisShapePoint& point) {
        GisShapePoint view = point;
        if (transformer) {
            try {
                view = transformer->transform(point);
            } catch (const std::exception&) {
                view = point;
            }
        }
        constexpr double nowhere = std::numeric_limits<double>::quiet_NaN();
        return view.isEmpty() ? QPointF(nowhere, nowhere) : viewer.worldToScreen(view);
    };
    if (const auto* point = dynamic_cast<const GisShapePoint*>(hit.shape)) {
        screen.parts.push_back({ toScreen(*point) });
        return screen;
    }
    const QList<GisShapePart>* parts = partsOf(*hit.shape, screen.polygon);
    if (!parts)
        return screen;
    for (const GisShapePart& points : *parts) {
        const int count = screen.polygon ? ringEditableCount(points) : int(points.size());
        std::vector<QPointF>& mapped = screen.parts.emplace_back();
        mapped.reserve(std::size_t(std::max(count, 0)));
        for (int v = 0; v < count; ++v)
            mapped.push_back(toScreen(points.at(v)));
    }
    return screen;
}

bool hasPlace(const QPointF& point)
{
    return !std::isnan(point.x()) && !std::isnan(point.y());
}

// A vertex edit of the hit as one geometry edit, the vertex then active;
// `edited` reads the hit's shape, so it runs only on a current hit.
template <typename Edited>
bool applyVertexEdit(GisViewer& viewer, bool hitIsCurrent, const GisViewer::FeatureHitTestResult& hit,
    int part, int vertex, const QString& reason, Edited&& edited)
{
    if (!hitIsCurrent)
        return false;
    GisViewer::FeatureHitTestResult updated;
    if (!viewer.replaceFeatureGeometryInEditLayer(hit, edited(), reason, &updated))
        return false;
    viewer.setActiveEditVertex(updated, part, vertex);
    return true;
}

} // namespace

int GisViewer::editableVertexCount(const GisShape& shape, int part)
{
    if (dynamic_cast<const GisShapePoint*>(&shape))
        return part == 0 ? 1 : 0;
    bool polygon = false;
    const QList<GisShapePart>* parts = partsOf(shape, polygon);
    if (!parts || part < 0 || part >= parts->size())
        return 0;
    const GisShapePart& points = parts->at(part);
    return polygon ? ringEditableCount(points) : int(points.size());
}

bool GisViewer::canEditSelectedVertices() const
{
    if (!canEditSelectedFeatures())
        return false;
    for (const FeatureHitTestResult& hit : selection) {
        bool polygon = false;
        if (!dynamic_cast<const GisShapePoint*>(hit.shape) && !partsOf(*hit.shape, polygon))
            return false;
    }
    return true;
}

bool GisViewer::hitTestEditableVertexAt(
    const QPointF& screenPoint, int tolerancePixels, FeatureHitTestResult& hit, int& part, int& vertex) const
{
    NearestEditPlace nearest(tolerancePixels, hit, part, vertex);
    for (const FeatureHitTestResult& candidate : selection) {
        // The hit's own layer, still listed and editing; its list index may
        // have changed since the selection was made.
        if (!hitShapeIsCurrent(candidate, editingLayerIndexOfHit(candidate), layerFeatureIdOfHit(candidate)))
            continue;
        const EditableScreenParts screen = editableScreenParts(*this, candidate);
        for (std::size_t p = 0; p < screen.parts.size(); ++p) {
            const std::vector<QPointF>& points = screen.parts[p];
            for (std::size_t v = 0; v < points.size(); ++v) {
                if (hasPlace(points[v]))
                    nearest.offer(candidate, squaredDistance(points[v], screenPoint), int(p), int(v));
            }
        }
    }
    return nearest.found();
}

bool GisViewer::hitTestEditableSegmentAt(
    const QPointF& screenPoint, int tolerancePixels, FeatureHitTestResult& hit, int& part, int& vertex) const
{
    NearestEditPlace nearest(tolerancePixels, hit, part, vertex);
    for (const FeatureHitTestResult& candidate : selection) {
        if (!hitShapeIsCurrent(candidate, editingLayerIndexOfHit(candidate), layerFeatureIdOfHit(candidate)))
            continue;
        const EditableScreenParts screen = editableScreenParts(*this, candidate);
        const auto consider = [&](const QPointF& a, const QPointF& b, std::size_t candidatePart, int index) {
            if (hasPlace(a) && hasPlace(b))
                nearest.offer(
                    candidate, distancePointToSegmentSquared(screenPoint, a, b), int(candidatePart), index);
        };
        // A point has no segment: its one part holds one vertex.
        for (std::size_t p = 0; p < screen.parts.size(); ++p) {
            const std::vector<QPointF>& points = screen.parts[p];
            const int n = int(points.size());
            if (n < 2)
                continue;
            for (int j = 0; j + 1 < n; ++j)
                consider(points[std::size_t(j)], points[std::size_t(j + 1)], p, j + 1);
            // The segment back to the first vertex inserts after the last one.
            if (screen.polygon && n >= 3)
                consider(points[std::size_t(n - 1)], points.front(), p, n);
        }
    }
    return nearest.found();
}

std::unique_ptr<GisShape> GisViewer::shapeWithMovedVertex(
    const GisShape& shape, int part, int vertex, const GisShapePoint& point)
{
    if (part < 0 || vertex < 0 || point.isEmpty())
        return nullptr;
    if (dynamic_cast<const GisShapePoint*>(&shape)) {
        if (part != 0 || vertex != 0)
            return nullptr;
        std::unique_ptr<GisShape> copy = copyOf(shape);
        auto* moved = dynamic_cast<GisShapePoint*>(copy.get());
        if (!moved)
            return nullptr;
        moved->setX(point.x());
        moved->setY(point.y());
        return copy;
    }
    bool polygon = false;
    const QList<GisShapePart>* parts = partsOf(shape, polygon);
    if (!parts || part >= parts->size())
        return nullptr;
    const GisShapePart& points = parts->at(part);
    if (polygon ? (vertex >= ringEditableCount(points) || points.size() <= 2) : vertex >= points.size())
        return nullptr;

    PartCopy copy = copyForPartEdit(shape, part);
    if (!copy.part)
        return nullptr;
    (*copy.part)[vertex] = vertexValue(point);
    // The closing point follows the first vertex.
    if (copy.closed && vertex == 0)
        copy.part->last() = vertexValue(point);
    return std::move(copy.shape);
}

std::unique_ptr<GisShape> GisViewer::shapeWithInsertedVertex(
    const GisShape& shape, int part, int index, const GisShapePoint& point)
{
    if (part < 0 || index < 0 || point.isEmpty())
        return nullptr;
    bool polygon = false;
    const QList<GisShapePart>* parts = partsOf(shape, polygon);
    if (!parts || part >= parts->size())
        return nullptr;
    const GisShapePart& points = parts->at(part);
    if (index == 0)
        return nullptr;
    if (polygon) {
        const int editable = ringEditableCount(points);
        if (editable < 3 || index > editable)
            return nullptr;
    } else if (index > points.size()) {
        return nullptr;
    }

    PartCopy copy = copyForPartEdit(shape, part);
    if (!copy.part)
        return nullptr;
    // At the editable count of a closed ring this lands before the closing
    // point, which then still repeats the first vertex.
    copy.part->insert(index, vertexValue(point));
    if (copy.closed)
        copy.part->last() = copy.part->first();
    return std::move(copy.shape);
}

std::unique_ptr<GisShape> GisViewer::shapeWithDeletedVertex(const GisShape& shape, int part, int vertex)
{
    if (part < 0 || vertex < 0)
        return nullptr;
    bool polygon = false;
    const QList<GisShapePart>* parts = partsOf(shape, polygon);
    if (!parts || part >= parts->size())
        return nullptr;
    const GisShapePart& points = parts->at(part);
    // A polyline part keeps two points, a ring three vertices.
    if (polygon) {
        const int editable = ringEditableCount(points);
        if (editable < 4 || vertex >= editable)
            return nullptr;
    } else if (points.size() < 3 || vertex >= points.size()) {
        return nullptr;
    }

    PartCopy copy = copyForPartEdit(shape, part);
    if (!copy.part)
        return nullptr;
    copy.part->removeAt(vertex);
    // Deleting the first vertex moves the ring's start; it closes on the new one.
    if (copy.closed && copy.part->size() >= 2)
        copy.part->last() = copy.part->first();
    return std::move(copy.shape);
}

bool GisViewer::moveFeatureVertexInEditLayer(
    const FeatureHitTestResult& hit, int part, int vertex, const GisShapePoint& layerPoint)
{
    return applyVertexEdit(*this,
        hitShapeIsCurrent(hit, editingLayerIndexOfHit(hit), layerFeatureIdOfHit(hit))
            && !layerPoint.isEmpty(),
        hit, part, vertex, QStringLiteral("move_vertex"),
        [&] { return shapeWithMovedVertex(*hit.shape, part, vertex, layerPoint); });
}

bool GisViewer::insertFeatureVertexInEditLayer(
    const FeatureHitTestResult& hit, int part, int vertex, const GisShapePoint& layerPoint)
{
    return applyVertexEdit(*this,
        hitShapeIsCurrent(hit, editingLayerIndexOfHit(hit), layerFeatureIdOfHit(hit))
            && !layerPoint.isEmpty(),
        hit, part, vertex, QStringLiteral("insert_vertex"),
        [&] { return shapeWithInsertedVertex(*hit.shape, part, vertex, layerPoint); });
}

bool GisViewer::deleteFeatureVertexInEditLayer(const FeatureHitTestResult& hit, int part, int vertex)
{
    if (!hitShapeIsCurrent(hit, editingLayerIndexOfHit(hit), layerFeatureIdOfHit(hit)))
        return false;
    FeatureHitTestResult updated;
    if (!replaceFeatureGeometryInEditLayer(
            hit, shapeWithDeletedVertex(*hit.shape, part, vertex), QStringLiteral("delete_vertex"), &updated))
        return false;
    // The vertex that took the deleted one's place, or the new last one.
    const int active = std::min(vertex, editableVertexCount(*updated.shape, part) - 1);
    if (active < 0)
        clearActiveEditVertex();
    else
        setActiveEditVertex(updated, part, active);
    return true;
}

bool GisViewer::deleteSelectedVertexFromEditLayer()
{
    if (!activeEditVertexHit.isValid())
        return false;
    // A copy: the edit replaces the active vertex's hit.
    const FeatureHitTestResult hit = activeEditVertexHit;
    return deleteFeatureVertexInEditLayer(hit, activeEditVertexPart, activeEditVertexIndex);
}

bool GisViewer::replaceFeatureGeometryInEditLayer(const FeatureHitTestResult& hit,
    std::unique_ptr<GisShape> shape, const QString& reason, FeatureHitTestResult* updatedHit)
{
    // The hit may be a selection entry this edit replaces.
    const FeatureHitTestResult target = hit;
    // A dataset feature is named as hits name it (its feature source's
    // record); its pending edits go by the layer's row.
    const int rowId = layerFeatureIdOfHit(target);
    const int index = editingLayerIndexOfHit(target);
    if (!shape || !hitShapeIsCurrent(target, index, rowId))
        return false;
    GisLayerVector* layer = target.layer;
    const int shapeId = target.shape->id();
    if (!quiesceForEdit(reason, layer, index))
        return false;

    FeatureHitTestResult updated;
    if (target.isProviderFeature) {
        auto* gdal = dynamic_cast<GisLayerGdalVector*>(layer);
        shape->setId(rowId);
        if (!gdal->setProviderFeatureGeometryEdit(rowId, std::move(shape)))
            return false;
        const GisShape* stored = gdal->providerFeatureGeometryEdit(rowId);
        std::unique_ptr<GisShape> copy = stored ? stored->clone() : nullptr;
        if (!copy)
            return false;
        copy->setId(target.featureId);
        const GisShapePoint centre = copy->extent().center();
        updated = createHitTestResult(layer, std::move(copy), index, centre);
        updated.isProviderFeature = true;
        updated.featureId = target.featureId;
        // The row's attributes are not changed by a geometry edit.
        if (target.attributesProvider)
            updated.attributesProvider = target.attributesProvider;
    } else {
        shape->setId(shapeId);
        if (!layer->setShapeGeometryEdit(shapeId, std::move(shape)))
            return false;
        GisShape* stored = layer->getShape(shapeId);
        if (!stored)
            return false;
        updated = createHitTestResult(layer, stored, index, stored->extent().center());
    }

    for (FeatureHitTestResult& entry : selection) {
        if (sameFeatureHit(entry, target)) {
            selectionMembership.remove(entry);
            entry = updated;
            selectionMembership.insert(entry);
            break;
        }
    }
    invalidateRenderCache(true, true);
    update();
    emit selectionChanged(int(selection.size()));
    emit layerEditStateChanged(layer);
    if (updatedHit)
        *updatedHit = updated;
    return true;
}

} // namespace Quillmere::Viewer
