#include "viewer/GisViewer.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace Quillmere::Viewer {

namespace {

// A press and a release this close (Manhattan, whole pixels) are a click; a
// Select press that moves farther turns into a box drag.
constexpr int clickTolerancePixels = 4;
// A move-tool or vertex drag must end more than this many pixels from its
// press to move anything, so a shaky click on a selected feature or beside a
// vertex does not nudge it.
constexpr int moveDragThresholdPixels = 2;
// Pick radius of the top feature under the cursor, in pixels.
constexpr int topHitTolerancePixels = 6;
// Grab radius of a vertex or segment of the feature being edited, in pixels.
constexpr int vertexTolerancePixels = 8;

int manhattanDistance(const QPoint& a, const QPoint& b)
{
    return (a - b).manhattanLength();
}

// Whether the hit names a feature of the list, as the selection compares them.
bool containsFeature(
    const QList<GisViewer::FeatureHitTestResult>& hits, const GisViewer::FeatureHitTestResult& hit)
{
    return std::any_of(hits.cbegin(), hits.cend(), [&hit](const GisViewer::FeatureHitTestResult& entry) {
        return GisViewer::sameFeatureHit(entry, hit);
    });
}

bool isSketchTool(GisViewerTool tool)
{
    return tool == GisViewerTool::AddPolyline || tool == GisViewerTool::AddPolygon;
}

// The status after finishing a sketch, by key or double click: the edit's own
// message when it gave one, else that the shape could not be added.
QString sketchFinishedText(bool ok, bool polygon, const QString& editMessage)
{
    if (ok || !editMessage.isEmpty())
        return editMessage;
    return polygon ? QStringLiteral("Polygon could not be added") : QStringLiteral("Polyline could not be added");
}

// Where a pointer edit happened, for the edit log: the widget position and
// the map point it stands for.
QString pointerDiagnosticText(const QPointF& position, const GisViewer::GisShapePoint& point)
{
    return QStringLiteral("screen=%1,%2 world=%3,%4")
        .arg(GisViewer::diagnosticNumber(position.x()), GisViewer::diagnosticNumber(position.y()),
            GisViewer::diagnosticNumber(point.x()), GisViewer::diagnosticNumber(point.y()));
}

} // namespace

GisViewerTool GisViewer::activeTool() const
{
    return currentTool;
}

void GisViewer::setActiveTool(GisViewerTool tool)
{
    if (tool == currentTool)
        return;
    // The sketch survives a switch between the two sketch tools, which only
    // changes what finishing builds.
    if (isSketchTool(currentTool) && !isSketchTool(tool))
        clearEditSketch();

    // A pan or zoom-box press set `interacting` and stopped the debounce
    // timer; with the gesture gone no release will end the interaction, and
    // every later scheduleRender would only record an owed render.
    const bool endInteraction = panning || zoomRectActive;

    currentTool = tool;
    panning = false;
    zoomRectActive = false;
    clickPending = false;
    selectionBoxActive = false;
    moveDragActive = false;
    moveDragFeatures.clear();
    vertexDragActive = false;
    vertexDragHit = FeatureHitTestResult();
    vertexDragPart = -1;
    vertexDragVertex = -1;
    vertexDragPressPos = QPoint();
    vertexDragPastThreshold = false;
    vertexDragPoint = GisShapePoint();
    clearActiveEditVertex();
    clearEditSnapPreview();

    if (endInteraction)
        completeInteraction();

    setCursor(cursorForTool(tool));
    emit activeToolChanged(tool);
    update();
}

QCursor GisViewer::cursorForTool(GisViewerTool tool)
{
    switch (tool) {
    case GisViewerTool::Pan:
        return QCursor(Qt::OpenHandCursor);
    case GisViewerTool::ZoomRect:
    case GisViewerTool::AddPoint:
    case GisViewerTool::AddPolyline:
    case GisViewerTool::AddPolygon:
    case GisViewerTool::PickPoint:
    case GisViewerTool::VertexEdit:
        return QCursor(Qt::CrossCursor);
    case GisViewerTool::Identify:
        return QCursor(Qt::WhatsThisCursor);
    case GisViewerTool::Select:
        return QCursor(Qt::PointingHandCursor);
    case GisViewerTool::MoveFeature:
        return QCursor(Qt::SizeAllCursor);
    }
    // A value a host cast from a number outside the enumeration.
    return QCursor(Qt::ArrowCursor);
}

QRect GisViewer::normalizedRect(const QPoint& a, const QPoint& b)
{
    // The pixels from the smaller to the larger coordinate, both corners
    // included, whichever corner comes first. QRect(a, b).normalized() is
    // a pixel short on each side where b lies left of or above a.
    return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
        QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}

void GisViewer::mousePressEvent(QMouseEvent* event)
{
    if (!event)
        return;
    const QPointF position = event->position();
    const QPoint pixel = position.toPoint();
    const GisShapePoint world = screenToWorld(position);
    emit mapMouseDown(currentTool, position, world, event->button(), event->modifiers());
    if (event->button() != Qt::LeftButton)
        return;

    switch (currentTool) {
    case GisViewerTool::Pan:
        // The pan only repaints the last frame moved; the render waits for
        // the release.
        interacting = true;
        renderDebounceTimer->stop();
        panning = true;
        lastPanPosition = pixel;
        setCursor(Qt::ClosedHandCursor);
        break;
    case GisViewerTool::ZoomRect:
        interacting = true;
        renderDebounceTimer->stop();
        zoomRectActive = true;
        zoomRectStart = pixel;
        zoomRectEnd = pixel;
        update();
        break;
    case GisViewerTool::Identify:
    case GisViewerTool::Select:
    case GisViewerTool::AddPoint:
    case GisViewerTool::PickPoint:
        // Whether this is a click is known only at the release.
        clickPending = true;
        clickStartPosition = pixel;
        if (currentTool == GisViewerTool::Select) {
            selectionBoxStart = pixel;
            selectionBoxEnd = pixel;
        }
        break;
    case GisViewerTool::AddPolyline:
    case GisViewerTool::AddPolygon: {
        const bool polygon = currentTool == GisViewerTool::AddPolygon;
        QElapsedTimer elapsed;
        elapsed.start();
        bool snapped = false;
        const GisShapePoint point = snappedEditWorldPoint(position, &snapped);
        const bool ok = appendEditSketchPoint(point);
        writeEditDiagnosticLog(QStringLiteral("sketch.point.append"),
            ok ? QStringLiteral("ok") : QStringLiteral("failed"),
            pointerDiagnosticText(position, point) + QStringLiteral(" snapped=") + boolText(snapped),
            elapsed.elapsed());
        if (ok) {
            const QString text = polygon
                ? QStringLiteral("Add polygon: %1 vertices%2 (Enter/double-click to finish, Esc to cancel)")
                : QStringLiteral("Add polyline: %1 vertices%2 (Enter/double-click to finish, Esc to cancel)");
            setExtraInfoText(text.arg(editSketchPoints.size()).arg(snapped ? QStringLiteral(" snapped") : QString()));
        } else {
            setExtraInfoText(polygon ? QStringLiteral("No active editable polygon layer")
                                     : QStringLiteral("No active editable polyline layer"));
        }
        event->accept();
        break;
    }
    case GisViewerTool::MoveFeature: {
        // A press on a feature already selected keeps the selection, so the
        // drag moves all of it, as a drag from empty ground does.
        const FeatureHitTestResult hit = hitTestTopFeatureAt(position, topHitTolerancePixels);
        if (hit.isValid() && !containsFeature(selectedFeatures(), hit))
            setSelectedFeature(hit);
        if (canMoveSelectedFeatures()) {
            moveDragActive = true;
            moveDragPressPos = pixel;
            moveDragCurrentPos = pixel;
            moveDragStartWorld = world;
            moveDragCurrentWorld = world;
            moveDragFeatures = selection;
            setCursor(Qt::SizeAllCursor);
        } else {
            setExtraInfoText(QStringLiteral("Select an editable in-memory feature to move"));
        }
        event->accept();
        break;
    }
    case GisViewerTool::VertexEdit: {
        FeatureHitTestResult hit;
        int part = -1;
        int vertex = -1;
        bool found = hitTestEditableVertexAt(position, vertexTolerancePixels, hit, part, vertex);
        if (!found) {
            // One press both selects a feature and grabs its vertex.
            const FeatureHitTestResult top = hitTestTopFeatureAt(position, topHitTolerancePixels);
            if (top.isValid()) {
                setSelectedFeature(top);
                found = hitTestEditableVertexAt(position, vertexTolerancePixels, hit, part, vertex);
            }
        }
        if (found) {
            vertexDragActive = true;
            vertexDragHit = hit;
            vertexDragPart = part;
            vertexDragVertex = vertex;
            vertexDragPressPos = pixel;
            vertexDragPastThreshold = false;
            vertexDragPoint = mapPointToLayerCrs(world, hit.layer);
            setActiveEditVertex(hit, part, vertex);
            setCursor(Qt::SizeAllCursor);
        } else {
            setExtraInfoText(QStringLiteral("Vertex edit: select an editable feature, then drag a vertex"));
        }
        event->accept();
        break;
    }
    }
}

void GisViewer::mouseMoveEvent(QMouseEvent* event)
{
    if (!event)
        return;
    const QPointF position = event->position();
    const QPoint pixel = position.toPoint();
    const GisShapePoint world = screenToWorld(position);
    emit mapMouseMove(currentTool, position, world, event->buttons(), event->modifiers());
    emit mouseCoordinatesChanged(position, QPointF(world.x(), world.y()));

    // At most one gesture is active; the order settles which one is.
    if (panning) {
        applyPanStep(position);
    } else if (zoomRectActive) {
        zoomRectEnd = pixel;
        update();
    } else if (moveDragActive) {
        // The move overlay draws the features offset by the drag.
        moveDragCurrentPos = pixel;
        moveDragCurrentWorld = world;
        update();
    } else if (vertexDragActive) {
        // Until the pointer is past the drag distance the overlay shows the
        // vertex where it is, as a release there moves nothing.
        vertexDragPastThreshold = manhattanDistance(pixel, vertexDragPressPos) > moveDragThresholdPixels;
        // The dragged feature's layer may have left the list (and been freed)
        // since the press; it is not read then.
        if (mapLayerIndex(vertexDragHit.layer) >= 0)
            vertexDragPoint = mapPointToLayerCrs(world, vertexDragHit.layer);
        update();
    } else if (clickPending && currentTool == GisViewerTool::Select) {
        // Once a box, always a box, even when the pointer comes back.
        if (manhattanDistance(pixel, clickStartPosition) > clickTolerancePixels)
            selectionBoxActive = true;
        if (selectionBoxActive) {
            selectionBoxEnd = pixel;
            update();
        }
    } else if (isSketchTool(currentTool)) {
        // The rubber band follows the cursor from the last vertex.
        if (hasActiveEditSketch()) {
            editSketchCursorPoint = snappedEditWorldPoint(position, nullptr);
            editSketchCursorValid = true;
        }
        updateEditSnapPreview(position);
        update();
    } else if (currentTool == GisViewerTool::AddPoint) {
        updateEditSnapPreview(position);
        update();
    } else if (editSnapPreviewVisible) {
        clearEditSnapPreview();
        update();
    }
}

void GisViewer::mouseReleaseEvent(QMouseEvent* event)
{
    if (!event)
        return;
    const QPointF position = event->position();
    const QPoint pixel = position.toPoint();
    const GisShapePoint world = screenToWorld(position);
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    emit mapMouseUp(currentTool, position, world, event->button(), modifiers);
    if (event->button() != Qt::LeftButton)
        return;

    if (panning) {
        panning = false;
        setCursor(cursorForTool(currentTool));
        // Renders the panned view now rather than after the debounce.
        completeInteraction();
        return;
    }

    if (zoomRectActive) {
        zoomRectActive = false;
        zoomRectEnd = pixel;
        // A box too small to mean a zoom is ignored by zoomTo; the
        // interaction still ends.
        zoomTo(normalizedRect(zoomRectStart, zoomRectEnd));
        completeInteraction();
        update();
        return;
    }

    if (moveDragActive) {
        moveDragActive = false;
        moveDragCurrentPos = pixel;
        moveDragCurrentWorld = world;
        setCursor(cursorForTool(currentTool));
        const double dx = moveDragCurrentWorld.x() - moveDragStartWorld.x();
        const double dy = moveDragCurrentWorld.y() - moveDragStartWorld.y();
        if (manhattanDistance(pixel, moveDragPressPos) > moveDragThresholdPixels
            && (std::abs(dx) >= 1e-12 || std::abs(dy) >= 1e-12)) {
            const bool moved = moveSelectedFeaturesInEditLayer(dx, dy);
            setExtraInfoText(moved ? QStringLiteral("Feature moved") : QStringLiteral("Feature could not be moved"));
        }
        moveDragFeatures.clear();
        update();
        event->accept();
        return;
    }

    if (vertexDragActive) {
        vertexDragActive = false;
        const FeatureHitTestResult hit = vertexDragHit;
        const int part = vertexDragPart;
        const int vertex = vertexDragVertex;
        const bool listed = mapLayerIndex(hit.layer) >= 0;
        vertexDragPoint = listed ? mapPointToLayerCrs(world, hit.layer) : GisShapePoint();
        const GisShapePoint layerPoint = vertexDragPoint;
        setCursor(cursorForTool(currentTool));
        // A click only grabs the vertex (it stays the active one); like a
        // feature move, a drag within the drag distance moves nothing and
        // shows nothing.
        if (manhattanDistance(pixel, vertexDragPressPos) > moveDragThresholdPixels) {
            const bool moved = listed && moveFeatureVertexInEditLayer(hit, part, vertex, layerPoint);
            setExtraInfoText(
                moved ? QStringLiteral("Vertex moved") : QStringLiteral("Vertex could not be moved"));
        }
        vertexDragHit = FeatureHitTestResult();
        vertexDragPart = -1;
        vertexDragVertex = -1;
        vertexDragPressPos = QPoint();
        vertexDragPastThreshold = false;
        vertexDragPoint = GisShapePoint();
        update();
        event->accept();
        return;
    }

    if (!clickPending)
        return;
    clickPending = false;

    if (selectionBoxActive) {
        // The host decides what a box selects.
        selectionBoxActive = false;
        selectionBoxEnd = pixel;
        const QRect rect = normalizedRect(selectionBoxStart, selectionBoxEnd);
        const GisShapePoint topLeft = screenToWorld(QPointF(rect.topLeft()));
        const GisShapePoint bottomRight = screenToWorld(QPointF(rect.bottomRight()));
        const GisExtent box(topLeft.x(), topLeft.y(), bottomRight.x(), bottomRight.y());
        emit mapSelectionBoxFinished(rect, box, modifiers);
        update();
        return;
    }

    if (manhattanDistance(pixel, clickStartPosition) > clickTolerancePixels)
        return;

    const GisShapePoint point = snappedEditWorldPoint(position, nullptr);
    switch (currentTool) {
    case GisViewerTool::AddPoint: {
        QElapsedTimer elapsed;
        elapsed.start();
        const bool ok = addPointToActiveEditLayer(point);
        writeEditDiagnosticLog(QStringLiteral("point.add"), ok ? QStringLiteral("ok") : QStringLiteral("failed"),
            pointerDiagnosticText(position, point),
            elapsed.elapsed());
        setExtraInfoText(ok ? QStringLiteral("Point added") : QStringLiteral("No active editable point layer"));
        break;
    }
    case GisViewerTool::Select: {
        const FeatureHitTestResult hit = hitTestTopFeatureAt(position, topHitTolerancePixels);
        if (hit.isValid()) {
            // Ctrl wins when Shift is held as well.
            if (modifiers.testFlag(Qt::ControlModifier))
                toggleSelectedFeature(hit);
            else if (modifiers.testFlag(Qt::ShiftModifier))
                addSelectedFeature(hit);
            else
                setSelectedFeature(hit);
        } else if (modifiers == Qt::NoModifier) {
            // Any modifier marks a click that extends the selection, so a miss
            // keeps it.
            clearSelectedFeatures();
        }
        emit mapClicked(currentTool, position, point, modifiers);
        break;
    }
    case GisViewerTool::Identify:
    case GisViewerTool::PickPoint:
        emit mapClicked(currentTool, position, point, modifiers);
        break;
    default:
        break;
    }
}

void GisViewer::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!event)
        return;
    const bool editTool = isSketchTool(currentTool) || currentTool == GisViewerTool::VertexEdit;
    if (event->button() != Qt::LeftButton || !editTool) {
        // Qt treats the second press of a double click as a press.
        QOpenGLWidget::mouseDoubleClickEvent(event);
        return;
    }

    const QPointF position = event->position();
    if (isSketchTool(currentTool)) {
        const bool polygon = currentTool == GisViewerTool::AddPolygon;
        QElapsedTimer elapsed;
        elapsed.start();
        // The press before the double click placed this point already; a
        // repeat of the last vertex is not added again.
        appendEditSketchPoint(snappedEditWorldPoint(position, nullptr));
        const bool ok = finishEditSketch();
        writeEditDiagnosticLog(QStringLiteral("sketch.finish.doubleclick"),
            ok ? QStringLiteral("ok") : QStringLiteral("failed"),
            QStringLiteral("screen=%1,%2 message=%3")
                .arg(diagnosticNumber(position.x()), diagnosticNumber(position.y()), lastEditMessage),
            elapsed.elapsed());
        setExtraInfoText(sketchFinishedText(ok, polygon, lastEditMessage));
        event->accept();
        return;
    }

    FeatureHitTestResult hit;
    int part = -1;
    int vertex = -1;
    if (hitTestEditableSegmentAt(position, vertexTolerancePixels, hit, part, vertex)) {
        const GisShapePoint layerPoint = mapPointToLayerCrs(screenToWorld(position), hit.layer);
        const bool inserted = insertFeatureVertexInEditLayer(hit, part, vertex, layerPoint);
        setExtraInfoText(
            inserted ? QStringLiteral("Vertex inserted") : QStringLiteral("Vertex could not be inserted"));
    } else {
        setExtraInfoText(QStringLiteral("Vertex edit: double-click a selected segment to add a vertex"));
    }
    event->accept();
}

void GisViewer::keyPressEvent(QKeyEvent* event)
{
    if (!event)
        return;
    const int key = event->key();
    const bool deleteKey = key == Qt::Key_Backspace || key == Qt::Key_Delete;

    if (isSketchTool(currentTool)) {
        const bool polygon = currentTool == GisViewerTool::AddPolygon;
        if (key == Qt::Key_Escape) {
            writeEditDiagnosticLog(QStringLiteral("sketch.cancel"), QStringLiteral("ok"), QStringLiteral("key=escape"), -1);
            cancelEditSketch();
            setExtraInfoText(polygon ? QStringLiteral("Polygon cancelled") : QStringLiteral("Polyline cancelled"));
            event->accept();
            return;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            QElapsedTimer elapsed;
            elapsed.start();
            const bool ok = finishEditSketch();
            writeEditDiagnosticLog(QStringLiteral("sketch.finish.key"),
                ok ? QStringLiteral("ok") : QStringLiteral("failed"),
                QStringLiteral("key=enter message=%1").arg(lastEditMessage), elapsed.elapsed());
            setExtraInfoText(sketchFinishedText(ok, polygon, lastEditMessage));
            event->accept();
            return;
        }
        if (deleteKey) {
            // Takes back the last vertex; the rubber band restarts from the
            // one before it.
            if (!editSketchPoints.isEmpty()) {
                editSketchPoints.removeLast();
                if (editSketchPoints.isEmpty())
                    editSketchCursorValid = false;
                else
                    editSketchCursorPoint = editSketchPoints.last();
                const QString text
                    = polygon ? QStringLiteral("Add polygon: %1 vertices") : QStringLiteral("Add polyline: %1 vertices");
                setExtraInfoText(text.arg(editSketchPoints.size()));
                update();
            }
            event->accept();
            return;
        }
    } else if (currentTool == GisViewerTool::VertexEdit && deleteKey) {
        const bool deleted = deleteSelectedVertexFromEditLayer();
        setExtraInfoText(deleted ? QStringLiteral("Vertex deleted") : QStringLiteral("Vertex could not be deleted"));
        event->accept();
        return;
    }
    QOpenGLWidget::keyPressEvent(event);
}

} // namespace Quillmere::Viewer
