// Editing through the C interface: edit sessions, adding and deleting
// features, attribute edits, vertex and move edits of the selection, the
// sketch and snapping. Each export is one widget member; attribute text is
// JSON read and written by the shared conversions.

#include "core/shapes/GisShapePoint.h"
#include "viewer/GisViewer.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/InteropGeometryArrays.h"
#include "viewer/interop/InteropJson.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Interop::InteropBridge;
using Quillmere::Viewer::Interop::InteropGeometryArrays;
using Quillmere::Viewer::Interop::InteropJson;

namespace {

using Attributes = QHash<QString, QVariant>;

// The attributes a text holds; nothing when it is not a JSON object (null
// or blank text is an empty set).
std::optional<Attributes> attributesOf(const wchar_t* json)
{
    // The flag, not the size of the set, decides: an empty set is a valid result that callers go
    // on to use, while text such as [1, 2] gives no set and makes them refuse the call.
    bool ok = false;
    Attributes attributes = InteropJson::attributesFromJson(json, &ok);
    if (!ok)
        return std::nullopt;
    return attributes;
}

// Writes a viewer's attribute set as JSON, or "{}" without a viewer.
int writeAttributes(QuillmereViewerHandle handle, wchar_t* buffer, int capacity,
    const std::function<Attributes(const GisViewer&)>& read)
{
    const QString empty = QStringLiteral("{}");
    return InteropBridge::guarded(0, [&] {
        // The viewer is looked up here instead of through onViewer because a missing one must
        // still produce text: the host then gets an empty JSON object it can parse like any other
        // answer.
        const GisViewer* viewer = InteropBridge::viewerFrom(handle);
        const QString text = viewer ? InteropJson::attributesToJson(read(*viewer)) : empty;
        // The result of copyString is returned unchanged, so both attribute getters report to the
        // host by the same convention as the other exports that write text.
        return InteropBridge::copyString(text, buffer, capacity);
    });
}

} // namespace

// The layer index goes on as the host gave it, here and in the exports below, so the viewer's
// member decides what an index out of range means. The false handed to onViewer is its fallback,
// which means a host cannot tell "no" from "no viewer" by this answer alone.
QUILLMERE_C_API bool QuillmereViewer_CanEditLayer(QuillmereViewerHandle viewer, int layerIndex)
{
    return InteropBridge::onViewer(viewer, false, [&](GisViewer& v) { return v.canEditLayer(layerIndex); });
}

QUILLMERE_C_API bool QuillmereViewer_IsLayerEditing(QuillmereViewerHandle viewer, int layerIndex)
{
    return InteropBridge::onViewer(viewer, false, [&](GisViewer& v) { return v.isLayerEditing(layerIndex); });
}

QUILLMERE_C_API bool QuillmereViewer_CanUndoEditLayer(QuillmereViewerHandle viewer, int layerIndex)
{
    // Capturing by reference works because onViewer returns what the lambda returns: the lambda
    // has run before the export's parameters go out of scope.
    return InteropBridge::onViewer(
        viewer, false, [&](GisViewer& v) { return v.canUndoEditLayer(layerIndex); });
}

QUILLMERE_C_API bool QuillmereViewer_CanRedoEditLayer(QuillmereViewerHandle viewer, int layerIndex)
{
    return InteropBridge::onViewer(
        viewer, false, [&](GisViewer& v) { return v.canRedoEditLayer(layerIndex); });
}

// The fallback is -1 and not 0, because 0 would read as the index of a layer.
QUILLMERE_C_API int QuillmereViewer_GetActiveEditLayerIndex(QuillmereViewerHandle viewer)
{
    return InteropBridge::onViewer(viewer, -1, [](GisViewer& v) { return v.activeEditLayerIndex(); });
}

QUILLMERE_C_API bool QuillmereViewer_SetActiveEditLayerIndex(QuillmereViewerHandle viewer, int layerIndex)
{
    return InteropBridge::onViewer(
        viewer, false, [&](GisViewer& v) { return v.setActiveEditLayerIndex(layerIndex); });
}

// Nothing in these exports remembers that a session was begun; that state lives in the viewer. The
// editing exports below don't ask IsLayerEditing first either, so the host keeps the order of
// begin, edits, then commit or rollback, and reads each result.
QUILLMERE_C_API bool QuillmereViewer_BeginEditLayer(QuillmereViewerHandle viewer, int layerIndex)
{
    return InteropBridge::onViewer(viewer, false, [&](GisViewer& v) { return v.beginEditLayer(layerIndex); });
}

QUILLMERE_C_API bool QuillmereViewer_CommitEditLayer(QuillmereViewerHandle viewer, int layerIndex)
{
    return InteropBridge::onViewer(
        viewer, false, [&](GisViewer& v) { return v.commitEditLayer(layerIndex); });
}

QUILLMERE_C_API bool QuillmereViewer_RollbackEditLayer(QuillmereViewerHandle viewer, int layerIndex)
{
    return InteropBridge::onViewer(
        viewer, false, [&](GisViewer& v) { return v.rollbackEditLayer(layerIndex); });
}

QUILLMERE_C_API bool QuillmereViewer_UndoEditLayer(QuillmereViewerHandle viewer, int layerIndex)
{
    return InteropBridge::onViewer(viewer, false, [&](GisViewer& v) { return v.undoEditLayer(layerIndex); });
}

QUILLMERE_C_API bool QuillmereViewer_RedoEditLayer(QuillmereViewerHandle viewer, int layerIndex)
{
    return InteropBridge::onViewer(viewer, false, [&](GisViewer& v) { return v.redoEditLayer(layerIndex); });
}

// A C interface has no overloads, so the viewer's overloaded member is reached through two export
// names: this one for a point without attributes and the next for one with them.
QUILLMERE_C_API bool QuillmereViewer_AddPointToEditLayer(
    QuillmereViewerHandle viewer, int layerIndex, double x, double y)
{
    return InteropBridge::onViewer(
        viewer, false, [&](GisViewer& v) { return v.addPointToEditLayer(layerIndex, GisShapePoint(x, y)); });
}

// The position of the text is part of the interface: here it comes before the coordinates, while
// the polyline and polygon versions take it last. A host declaration has to follow each order
// exactly.
QUILLMERE_C_API bool QuillmereViewer_AddPointToEditLayerWithAttributes(
    QuillmereViewerHandle viewer, int layerIndex, const wchar_t* attributesJson, double x, double y)
{
    return InteropBridge::onViewer(viewer, false, [&](GisViewer& v) {
        const std::optional<Attributes> attributes = attributesOf(attributesJson);
        // The test must stay on the left: it keeps an empty optional from being dereferenced, and
        // refused text returns false with the layer untouched. Null or blank text passes the test
        // and adds the point with an empty attribute set.
        return attributes && v.addPointToEditLayer(layerIndex, GisShapePoint(x, y), *attributes);
    });
}

QUILLMERE_C_API bool QuillmereViewer_AddPolylineToEditLayer(
    QuillmereViewerHandle viewer, int layerIndex, const double* xy, int pointCount)
{
    return InteropBridge::onViewer(viewer, false, [&](GisViewer& v) {
        // The count is in points, not in numbers: a line from (0, 0) to (10, 5) is the four
        // doubles 0, 0, 10, 5 with a pointCount of 2. No minimum is set here, so a single point
        // also goes on to the viewer.
        return v.addPolylineToEditLayer(layerIndex, InteropGeometryArrays::pointsFromPairs(xy, pointCount));
    });
}

QUILLMERE_C_API bool QuillmereViewer_AddPolylineToEditLayerWithAttributes(QuillmereViewerHandle viewer,
    int layerIndex, const double* xy, int pointCount, const wchar_t* attributesJson)
{
    return InteropBridge::onViewer(viewer, false, [&](GisViewer& v) {
        const std::optional<Attributes> attributes = attributesOf(attributesJson);
        // The text is judged before the coordinates, so when it is refused the array is never
        // read.
        return attributes
            && v.addPolylineToEditLayer(
                layerIndex, InteropGeometryArrays::pointsFromPairs(xy, pointCount), *attributes);
    });
}

QUILLMERE_C_API bool QuillmereViewer_AddPolygonToEditLayer(
    QuillmereViewerHandle viewer, int layerIndex, const double* xy, int pointCount)
{
    return InteropBridge::onViewer(viewer, false, [&](GisViewer& v) {
        // The polygon arrives as one run of points without part sizes, so a host cannot describe a
        // hole or a second part through this export. No closing point is added here.
        return v.addPolygonToEditLayer(layerIndex, InteropGeometryArrays::pointsFromPairs(xy, pointCount));
    });
}

QUILLMERE_C_API bool QuillmereViewer_AddPolygonToEditLayerWithAttributes(QuillmereViewerHandle viewer,
    int layerIndex, const double* xy, int pointCount, const wchar_t* attributesJson)
{
    return InteropBridge::onViewer(viewer, false, [&](GisViewer& v) {
        const std::optional<Attributes> attributes = attributesOf(attributesJson);
        return attributes
            && v.addPolygonToEditLayer(
                layerIndex, InteropGeometryArrays::pointsFromPairs(xy, pointCount), *attributes);
    });
}

QUILLMERE_C_API bool QuillmereViewer_DeleteShapeFromEditLayer(
    QuillmereViewerHandle viewer, int layerIndex, int shapeId)
{
    return InteropBridge::onViewer(
        viewer, false, [&](GisViewer& v) { return v.deleteShapeFromEditLayer(layerIndex, shapeId); });
}

// Takes neither layer nor shape: what is deleted follows from the selection the viewer holds at
// the time of the call.
QUILLMERE_C_API bool QuillmereViewer_DeleteSelectedFeaturesFromEditLayer(QuillmereViewerHandle viewer)
{
    return InteropBridge::onViewer(
        viewer, false, [](GisViewer& v) { return v.deleteSelectedFeaturesFromEditLayer(); });
}

// The shape id comes before the feature id. Both are plain ints, so swapping them in a host
// declaration or in the call below would still compile and address another feature.
QUILLMERE_C_API bool QuillmereViewer_SetFeatureAttributesInEditLayerJson(
    QuillmereViewerHandle viewer, int layerIndex, int shapeId, int featureId, const wchar_t* attributesJson)
{
    return InteropBridge::onViewer(viewer, false, [&](GisViewer& v) {
        const std::optional<Attributes> attributes = attributesOf(attributesJson);
        return attributes
            && v.setLayerFeatureAttributesInEditLayer(layerIndex, shapeId, featureId, *attributes);
    });
}

QUILLMERE_C_API bool QuillmereViewer_SetShapeAttributesInEditLayerJson(
    QuillmereViewerHandle viewer, int layerIndex, int shapeId, const wchar_t* attributesJson)
{
    return InteropBridge::onViewer(viewer, false, [&](GisViewer& v) {
        const std::optional<Attributes> attributes = attributesOf(attributesJson);
        // Blank text is not a refusal: it reaches the viewer as an empty set, and what that does
        // to the shape's existing values is decided there.
        return attributes && v.setShapeAttributesInEditLayer(layerIndex, shapeId, *attributes);
    });
}

QUILLMERE_C_API int QuillmereViewer_GetDefaultAttributesForLayerJson(
    QuillmereViewerHandle viewer, int layerIndex, wchar_t* buffer, int capacity)
{
    // The capture turns a member that needs a layer index into the one-argument reader
    // writeAttributes expects, which is called just when there is a viewer.
    return writeAttributes(viewer, buffer, capacity,
        [layerIndex](const GisViewer& v) { return v.defaultAttributesForLayer(layerIndex); });
}

QUILLMERE_C_API int QuillmereViewer_GetNewFeatureAttributesJson(
    QuillmereViewerHandle viewer, wchar_t* buffer, int capacity)
{
    return writeAttributes(
        viewer, buffer, capacity, [](const GisViewer& v) { return v.newFeatureAttributes(); });
}

QUILLMERE_C_API void QuillmereViewer_SetNewFeatureAttributesJson(
    QuillmereViewerHandle viewer, const wchar_t* attributesJson)
{
    // There is no result, so a host that wants to know whether its text was taken has to read the
    // attributes back with GetNewFeatureAttributesJson. Null or blank text counts as an empty set
    // and does replace the earlier attributes.
    InteropBridge::onViewer(viewer, [&](GisViewer& v) {
        // Text that is no JSON object keeps the attributes as they were.
        if (const std::optional<Attributes> attributes = attributesOf(attributesJson))
            v.setNewFeatureAttributes(*attributes);
    });
}

QUILLMERE_C_API void QuillmereViewer_ClearNewFeatureAttributes(QuillmereViewerHandle viewer)
{
    InteropBridge::onViewer(viewer, [](GisViewer& v) { v.clearNewFeatureAttributes(); });
}

QUILLMERE_C_API bool QuillmereViewer_CanEditSelectedFeatures(QuillmereViewerHandle viewer)
{
    return InteropBridge::onViewer(viewer, false, [](GisViewer& v) { return v.canEditSelectedFeatures(); });
}

QUILLMERE_C_API bool QuillmereViewer_CanMoveSelectedFeatures(QuillmereViewerHandle viewer)
{
    return InteropBridge::onViewer(viewer, false, [](GisViewer& v) { return v.canMoveSelectedFeatures(); });
}

QUILLMERE_C_API bool QuillmereViewer_MoveSelectedFeaturesInEditLayer(
    QuillmereViewerHandle viewer, double dx, double dy)
{
    // CanMoveSelectedFeatures is not asked first; the result of the move itself tells the host
    // whether it was accepted.
    return InteropBridge::onViewer(
        viewer, false, [&](GisViewer& v) { return v.moveSelectedFeaturesInEditLayer(dx, dy); });
}

QUILLMERE_C_API bool QuillmereViewer_CanEditSelectedVertices(QuillmereViewerHandle viewer)
{
    return InteropBridge::onViewer(viewer, false, [](GisViewer& v) { return v.canEditSelectedVertices(); });
}

QUILLMERE_C_API bool QuillmereViewer_InsertSelectedFeatureVertexInEditLayer(
    QuillmereViewerHandle viewer, int part, int vertex, double x, double y)
{
    return InteropBridge::onViewer(viewer, false, [&](GisViewer& v) {
        // A copy: the edit replaces the selected hit it is given.
        const auto selection = v.selectedFeatures();
        // The emptiness test has to come first, as constFirst needs a list with an element. With
        // several features selected, the first one gets the vertex and the others are not passed
        // on. Part and vertex go on unchecked.
        return !selection.isEmpty()
            && v.insertFeatureVertexInEditLayer(selection.constFirst(), part, vertex, GisShapePoint(x, y));
    });
}

QUILLMERE_C_API bool QuillmereViewer_DeleteSelectedFeatureVertexInEditLayer(
    QuillmereViewerHandle viewer, int part, int vertex)
{
    return InteropBridge::onViewer(viewer, false, [&](GisViewer& v) {
        // Held by value for the same reason as in the insertion: constFirst returns a reference
        // into this list, which has to stay valid while the edit changes the viewer's selection.
        const auto selection = v.selectedFeatures();
        return !selection.isEmpty() && v.deleteFeatureVertexInEditLayer(selection.constFirst(), part, vertex);
    });
}

// Unlike the export above, this one names no part or vertex, so the viewer's own state determines
// which vertex goes.
QUILLMERE_C_API bool QuillmereViewer_DeleteSelectedVertexFromEditLayer(QuillmereViewerHandle viewer)
{
    return InteropBridge::onViewer(
        viewer, false, [](GisViewer& v) { return v.deleteSelectedVertexFromEditLayer(); });
}

QUILLMERE_C_API bool QuillmereViewer_HasActiveEditSketch(QuillmereViewerHandle viewer)
{
    return InteropBridge::onViewer(viewer, false, [](GisViewer& v) { return v.hasActiveEditSketch(); });
}

QUILLMERE_C_API void QuillmereViewer_CancelEditSketch(QuillmereViewerHandle viewer)
{
    InteropBridge::onViewer(viewer, [](GisViewer& v) { v.cancelEditSketch(); });
}

QUILLMERE_C_API bool QuillmereViewer_GetEditSnappingEnabled(QuillmereViewerHandle viewer)
{
    return InteropBridge::onViewer(viewer, false, [](GisViewer& v) { return v.editSnappingEnabled(); });
}

QUILLMERE_C_API void QuillmereViewer_SetEditSnappingEnabled(QuillmereViewerHandle viewer, bool enabled)
{
    InteropBridge::onViewer(viewer, [&](GisViewer& v) { v.setEditSnappingEnabled(enabled); });
}

QUILLMERE_C_API double QuillmereViewer_GetEditSnappingTolerancePixels(QuillmereViewerHandle viewer)
{
    return InteropBridge::onViewer(viewer, 0.0, [](GisViewer& v) { return v.editSnappingTolerancePixels(); });
}

QUILLMERE_C_API void QuillmereViewer_SetEditSnappingTolerancePixels(
    QuillmereViewerHandle viewer, double pixels)
{
    // The number is not clamped here: zero or a negative value reaches the viewer's setter as
    // given.
    InteropBridge::onViewer(viewer, [&](GisViewer& v) { v.setEditSnappingTolerancePixels(pixels); });
}
