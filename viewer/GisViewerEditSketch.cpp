#include "viewer/GisViewer.h"
#include "viewer/GisViewerEditGeometry.h"

#include <cmath>

namespace Quillmere::Viewer {

namespace {

// Shape type codes a sketch tool may add to: the layer's kind, its Z and M
// variants, or a layer that does not know its kind yet (0).
bool acceptsSketchOf(GisViewerTool tool, int shapeType)
{
    switch (tool) {
    case GisViewerTool::AddPolyline:
        return shapeType == 0 || shapeType == 3 || shapeType == 13;
    case GisViewerTool::AddPolygon:
        return shapeType == 0 || shapeType == 5 || shapeType == 15;
    default:
        return true;
    }
}

} // namespace

int GisViewer::activeEditLayerIndex() const
{
    return activeEditLayer;
}

bool GisViewer::setActiveEditLayerIndex(int index)
{
    // Clearing the target always succeeds; the sketch belonged to the old one.
    if (index < 0) {
        if (activeEditLayer >= 0)
            clearEditSketch();
        activeEditLayer = -1;
        return true;
    }
    // Only a vector layer in an edit session can take new features.
    const GisLayerVector* layer = layerAt(index);
    if (!layer || !layer->isEditing())
        return false;
    if (index == activeEditLayer)
        return true;
    clearEditSketch();
    activeEditLayer = index;
    return true;
}

bool GisViewer::hasActiveEditSketch() const
{
    return !editSketchPoints.isEmpty();
}

bool GisViewer::appendEditSketchPoint(const GisShapePoint& point)
{
    // The target and the kind are read now: the sketch stores neither.
    const GisLayerVector* layer = layerAt(activeEditLayer);
    if (!layer || !layer->isEditing())
        return false;
    if (!acceptsSketchOf(currentTool, layerShapeType(activeEditLayer)))
        return false;
    // A view without a scale maps the cursor to no point; such a vertex could
    // never be drawn nor added.
    if (!std::isfinite(point.x()) || !std::isfinite(point.y()))
        return false;
    // A second click on the last vertex (the press before a double click)
    // is taken as done, not as a vertex of zero-length segments.
    if (!editSketchPoints.isEmpty() && EditGeometry::sameVertex(editSketchPoints.constLast(), point))
        return true;
    editSketchPoints.append(point);
    editSketchCursorPoint = point;
    editSketchCursorValid = true;
    update();
    return true;
}

bool GisViewer::finishEditSketch()
{
    // The outcome of an earlier add is not this finish's.
    lastEditMessage = QString();
    const bool polygon = currentTool == GisViewerTool::AddPolygon;
    if (polygon && editSketchPoints.size() < 3) {
        lastEditMessage = QStringLiteral("Polygon needs at least three vertices");
        return false;
    }
    if (!polygon && editSketchPoints.size() < 2) {
        lastEditMessage = QStringLiteral("Polyline needs at least two vertices");
        return false;
    }
    // The add maps the vertices to the layer, checks and repairs them and
    // writes its own message.
    const QList<GisShapePoint> points = editSketchPoints;
    const bool added = polygon ? addPolygonToActiveEditLayer(points) : addPolylineToActiveEditLayer(points);
    if (added) {
        clearEditSketch();
        update();
        return true;
    }
    // The sketch stays, so the user can add vertices or cancel.
    if (lastEditMessage.isEmpty())
        lastEditMessage = polygon ? QStringLiteral("Polygon could not be added")
                                  : QStringLiteral("Polyline could not be added");
    return false;
}

void GisViewer::clearEditSketch()
{
    // The snap marker is the cursor's, not the sketch's: it stays until the
    // pointer moves or snapping changes.
    editSketchPoints.clear();
    editSketchCursorPoint = GisShapePoint();
    editSketchCursorValid = false;
}

void GisViewer::cancelEditSketch()
{
    clearEditSketch();
    update();
}

} // namespace Quillmere::Viewer
