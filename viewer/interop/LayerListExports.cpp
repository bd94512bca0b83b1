// Inspecting and managing a viewer's layer list through the C interface.

#include "core/coordinate_systems/CoordinateSystem.h"
#include "core/layers/GisLayer.h"
#include "core/layers/GisLayerVector.h"
#include "core/layers/defs/GisAttributeDefinition.h"
#include "viewer/GisViewer.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/InteropJson.h"
#include "viewer/interop/InteropStyleJson.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QJsonArray>
#include <QJsonObject>

#include <limits>
#include <memory>

using Quillmere::Core::Layers::GisLayer;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Layers::Defs::GisAttributeDefinition;
using Quillmere::Core::Layers::Defs::GisAttributeType;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapeType;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Interop::InteropBridge;
using Quillmere::Viewer::Interop::InteropJson;
using Quillmere::Viewer::Interop::InteropStyleJson;

namespace {

// Resolves a handle and an index to a layer in one step. Null stands for either an unresolved
// handle or an index with no layer. The pointer is only borrowed and must not be deleted by the
// caller.
GisLayer* layerOf(QuillmereViewerHandle handle, int index)
{
    GisViewer* viewer = InteropBridge::viewerFrom(handle);
    return viewer ? viewer->mapLayerAt(index) : nullptr;
}

// A dynamic_cast of null gives null, so an unresolved handle, a missing layer and a layer that is
// not a vector layer all come out the same way.
GisLayerVector* vectorLayerOf(QuillmereViewerHandle handle, int index)
{
    return dynamic_cast<GisLayerVector*>(layerOf(handle, index));
}

// Gives a revision as a JSON number. QJsonValue has no unsigned 64-bit form, so the value goes in
// as signed when it fits and as a double otherwise.
QJsonValue revisionValue(quint64 revision)
{
    // Exact while it fits a signed 64-bit number, as every real counter does.
    if (revision <= quint64(std::numeric_limits<qint64>::max()))
        return QJsonValue(qint64(revision));
    // A double holds 53 significant bits, so neighbouring revisions up here can come out equal:
    // 2^63 + 1 reads as 2^63.
    return QJsonValue(double(revision));
}

// What the host learns about the layer at an index; for a missing layer (or
// viewer) the same members with empty values and "isValid" false.
QJsonObject layerInfoToJsonObject(const GisViewer* viewer, int index)
{
    // A layer is found only through a viewer, so wherever the lines below have tested the layer
    // they can use the viewer without testing it again.
    const GisLayer* layer = viewer ? viewer->mapLayerAt(index) : nullptr;
    // Null for a missing layer as well as for one of another type; it is used only for the path.
    const auto* vector = dynamic_cast<const GisLayerVector*>(layer);
    // May be null even for a layer that exists, so the coordinate system members test this pointer
    // and not the layer.
    const auto* system = layer ? layer->coordinateSystem() : nullptr;
    const GisExtent extent = layer ? viewer->layerProjectedExtent(index) : GisExtent();

    QJsonObject object;
    // The member a host should test first, since zeros and empty strings further down can also
    // belong to a layer that exists.
    object.insert(QStringLiteral("isValid"), layer != nullptr);
    // Echoes the index asked for even when no layer is there, so a failed lookup by name reports
    // -1.
    object.insert(QStringLiteral("index"), index);
    object.insert(QStringLiteral("name"), layer ? layer->name() : QString());
    object.insert(QStringLiteral("displayText"), layer ? viewer->layerDisplayText(index) : QString());
    object.insert(QStringLiteral("visible"), layer && layer->visible());
    object.insert(QStringLiteral("isOpen"), layer && layer->isOpen());
    object.insert(QStringLiteral("canEdit"), layer && layer->canEdit());
    object.insert(QStringLiteral("isEditing"), layer && layer->isEditing());
    object.insert(QStringLiteral("isDirty"), layer && layer->isDirty());
    object.insert(QStringLiteral("contentRevision"), revisionValue(layer ? layer->contentRevision() : 0));
    object.insert(QStringLiteral("shapeType"), layer ? viewer->layerShapeType(index) : 0);
    object.insert(
        QStringLiteral("featureCount"), layer ? InteropBridge::layerFeatureCount(*viewer, index) : 0);
    // Empty for a layer that is not a vector layer, not only for a missing one.
    object.insert(QStringLiteral("path"), vector ? vector->path() : QString());
    object.insert(QStringLiteral("minVisibleScale"), layer ? layer->minVisibleScale() : 0.0);
    object.insert(QStringLiteral("maxVisibleScale"), layer ? layer->maxVisibleScale() : 0.0);
    object.insert(QStringLiteral("hasVisibleScaleRange"), layer && layer->hasVisibleScaleRange());
    // An empty extent is given as {} rather than as coordinates, so a host must check for the
    // members before it reads them.
    object.insert(QStringLiteral("projectedExtent"),
        extent.isEmpty() ? QJsonObject() : InteropJson::extentToJsonObject(extent));
    // The object is present with all four members even when the layer has no coordinate system;
    // epsgCode is then 0 and both flags are false.
    object.insert(QStringLiteral("coordinateSystem"),
        QJsonObject { { QStringLiteral("epsgCode"), system ? system->epsgCode() : 0 },
            { QStringLiteral("name"), system ? system->name() : QString() },
            { QStringLiteral("isGeographic"), system && system->isGeographic() },
            { QStringLiteral("isProjected"), system && system->isProjected() } });
    return object;
}

// Tells which shape type numbers AddEmptyVectorLayer accepts. It works as a gate before that
// function casts the host's int to GisShapeType: 5 passes, while 0, 2 and 4 are refused. A type
// that is to be creatable has to be added to this list.
bool isEmptyLayerShapeType(int shapeType)
{
    switch (shapeType) {
    case 1:
    case 3:
    case 5:
    case 8:
    case 11:
    case 13:
    case 15:
    case 18:
        return true;
    default:
        return false;
    }
}

} // namespace

extern "C" {

// Returns 0 both for a viewer without layers and for a handle that gives no viewer, so a host
// cannot tell the two apart from the count.
int QuillmereViewer_GetLayerCount(QuillmereViewerHandle handle)
{
    return InteropBridge::guarded(0, [&] {
        const GisViewer* viewer = InteropBridge::viewerFrom(handle);
        return viewer ? viewer->layerCount() : 0;
    });
}

// The indices go to the viewer as given, and its answer is returned. After a move, indices the
// host has kept may point at other layers.
bool QuillmereViewer_MoveLayer(QuillmereViewerHandle handle, int from, int to)
{
    return InteropBridge::guarded(false, [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        return viewer && viewer->moveLayer(from, to);
    });
}

// A layer the interface loaded is freed once the viewer no longer lists it
// (at once when no render runs, else by the viewer when its render has
// ended): the host has no way to reach it again, and kept until the viewer
// went, it would hold its data and its renderer for nothing.
bool QuillmereViewer_RemoveLayer(QuillmereViewerHandle handle, int layerIndex)
{
    return InteropBridge::guarded(false, [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        // Looked up before the removal, because afterwards the same index may belong to another
        // layer or to none.
        const GisLayer* removed = viewer ? viewer->mapLayerAt(layerIndex) : nullptr;
        if (!viewer || !viewer->removeLayer(layerIndex))
            return false;
        // Reached only once the viewer has confirmed the removal, so a refused removal frees
        // nothing.
        InteropBridge::freeOwnedLayer(*viewer, removed);
        return true;
    });
}

// Removes by name, with the surrounding white space of the given name ignored: "  Roads " looks
// for "Roads". A blank name is refused.
bool QuillmereViewer_RemoveLayerByName(QuillmereViewerHandle handle, const wchar_t* name)
{
    return InteropBridge::guarded(false, [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        const QString trimmed = InteropBridge::fromWide(name).trimmed();
        // As in RemoveLayer, the pointer must be fetched while the viewer still lists the layer,
        // since the name no longer leads to it afterwards.
        const GisLayer* removed = viewer ? viewer->mapLayerByName(trimmed) : nullptr;
        if (!viewer || trimmed.isEmpty() || !viewer->removeLayerByName(trimmed))
            return false;
        InteropBridge::freeOwnedLayer(*viewer, removed);
        return true;
    });
}

// Returns nothing, so a handle that gives no viewer passes silently.
void QuillmereViewer_RefreshLayers(QuillmereViewerHandle handle)
{
    InteropBridge::guarded([&] {
        if (GisViewer* viewer = InteropBridge::viewerFrom(handle))
            viewer->refreshLayers();
    });
}

// False for a handle that gives no viewer, otherwise the viewer's own answer for the index.
bool QuillmereViewer_ZoomToLayer(QuillmereViewerHandle handle, int layerIndex)
{
    return InteropBridge::guarded(false, [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        return viewer && viewer->zoomToLayer(layerIndex);
    });
}

bool QuillmereViewer_SetLayerVisible(QuillmereViewerHandle handle, int layerIndex, bool visible)
{
    return InteropBridge::guarded(false, [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        return viewer && viewer->setLayerVisible(layerIndex, visible);
    });
}

// Sets both limits of the layer's visible scale range. The numbers are passed on as given; their
// order is not compared here. False means that no layer was found, not that a value was refused.
bool QuillmereViewer_SetLayerVisibleScaleRange(
    QuillmereViewerHandle handle, int layerIndex, double minScale, double maxScale)
{
    return InteropBridge::guarded(false, [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        // layerOf resolves the same handle again, so a layer found here implies a viewer, and
        // testing the layer alone is enough before the viewer is dereferenced below.
        GisLayer* layer = layerOf(handle, layerIndex);
        if (!layer)
            return false;
        // Both setters run inside a single changeLayer call, so the pair is handed over as one
        // change under one name.
        InteropBridge::changeLayer(*viewer, QStringLiteral("setLayerVisibleScaleRange"), [&] {
            layer->setMinVisibleScale(minScale);
            layer->setMaxVisibleScale(maxScale);
        });
        return true;
    });
}

// Clearing means setting both limits to 0.0. It takes the same path as setting them, so the change
// carries the name "setLayerVisibleScaleRange" here too.
bool QuillmereViewer_ClearLayerVisibleScaleRange(QuillmereViewerHandle handle, int layerIndex)
{
    return QuillmereViewer_SetLayerVisibleScaleRange(handle, layerIndex, 0.0, 0.0);
}

// Writes four doubles in the order xMin, yMin, xMax, yMax; the host must provide room for all of
// them.
bool QuillmereViewer_GetLayerProjectedExtent(QuillmereViewerHandle handle, int layerIndex, double* out)
{
    return InteropBridge::guarded(false, [&] {
        const GisViewer* viewer = InteropBridge::viewerFrom(handle);
        if (!viewer || !out)
            return false;
        const GisExtent extent = viewer->layerProjectedExtent(layerIndex);
        // Tested before the first write, so when false is returned from here the host's array
        // keeps its old contents.
        if (extent.isEmpty())
            return false;
        out[0] = extent.xMin();
        out[1] = extent.yMin();
        out[2] = extent.xMax();
        out[3] = extent.yMax();
        return true;
    });
}

// Returns the viewer's shape type as a number, and 0 for a handle that gives no viewer, the same
// number the layer info uses for a missing layer.
int QuillmereViewer_GetLayerShapeType(QuillmereViewerHandle handle, int layerIndex)
{
    return InteropBridge::guarded(0, [&] {
        const GisViewer* viewer = InteropBridge::viewerFrom(handle);
        return viewer ? viewer->layerShapeType(layerIndex) : 0;
    });
}

// Counts through the same helper as the "featureCount" member of the layer info, so the two agree.
// The count is also the upper bound for rows in GetLayerFeatureAttributesJson.
int QuillmereViewer_GetLayerFeatureCount(QuillmereViewerHandle handle, int layerIndex)
{
    return InteropBridge::guarded(0, [&] {
        const GisViewer* viewer = InteropBridge::viewerFrom(handle);
        return viewer ? InteropBridge::layerFeatureCount(*viewer, layerIndex) : 0;
    });
}

// Returns true whenever the layer exists, whether or not it had a symbol renderer to clear.
bool QuillmereViewer_ClearLayerSymbolRenderer(QuillmereViewerHandle handle, int layerIndex)
{
    return InteropBridge::guarded(false, [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        GisLayer* layer = layerOf(handle, layerIndex);
        if (!layer)
            return false;
        // The viewer needs no test of its own, since a layer was found through the same handle.
        // The clearing runs as a callback under changeLayer, like the other layer edits here.
        InteropBridge::changeLayer(
            *viewer, QStringLiteral("clearLayerSymbolRenderer"), [&] { layer->clearSymbolRenderer(); });
        return true;
    });
}

// False can mean a layer without changes or a handle that gives no viewer.
bool QuillmereViewer_IsLayerDirty(QuillmereViewerHandle handle, int layerIndex)
{
    return InteropBridge::guarded(false, [&] {
        const GisViewer* viewer = InteropBridge::viewerFrom(handle);
        return viewer && viewer->isLayerDirty(layerIndex);
    });
}

// Renames a layer, storing the name without surrounding white space so that the lookups by name,
// which trim as well, can match it. Neither a blank name nor one already in use is refused here.
bool QuillmereViewer_SetLayerName(QuillmereViewerHandle handle, int layerIndex, const wchar_t* name)
{
    return InteropBridge::guarded(false, [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        GisLayer* layer = layerOf(handle, layerIndex);
        if (!layer)
            return false;
        const QString trimmed = InteropBridge::fromWide(name).trimmed();
        InteropBridge::changeLayer(*viewer, QStringLiteral("setLayerName"), [&] { layer->setName(trimmed); });
        // A step of its own after the rename, which the other layer edits here do not take.
        viewer->refreshLayers();
        return true;
    });
}

// A handle that gives no viewer yields an empty text, which still goes through copyString, so
// buffer and capacity are treated the same in either case.
int QuillmereViewer_GetLayerDisplayText(
    QuillmereViewerHandle handle, int layerIndex, wchar_t* buffer, int capacity)
{
    return InteropBridge::guarded(0, [&] {
        const GisViewer* viewer = InteropBridge::viewerFrom(handle);
        return InteropBridge::copyString(
            viewer ? viewer->layerDisplayText(layerIndex) : QString(), buffer, capacity);
    });
}

// Creates a vector layer in memory and returns what addViewerOwnedLayer gives for it, or -1 when
// the viewer or the shape type is not accepted.
int QuillmereViewer_AddEmptyVectorLayer(
    QuillmereViewerHandle handle, const wchar_t* name, int shapeType, const wchar_t* style)
{
    return InteropBridge::guarded(-1, [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        if (!viewer || !isEmptyLayerShapeType(shapeType))
            return -1;
        // A missing or empty name becomes "Vector Layer". The starting extent runs from -180 to
        // 180 in x and from -90 to 90 in y, whatever the host will add later.
        std::unique_ptr<GisLayer> layer
            = GisLayerVector::createInMemory(InteropBridge::nonEmptyOr(name, QStringLiteral("Vector Layer")),
                static_cast<GisShapeType>(shapeType), GisExtent(-180.0, -90.0, 180.0, 90.0));
        // Set before the viewer gets the layer, so it is never listed with another style. Bad
        // style text does not stop the call; the layer then has the default style.
        layer->style() = InteropStyleJson::styleFromOptionalJson(style);
        // Ownership moves on here, so the local pointer must not be used after this line.
        return InteropBridge::addViewerOwnedLayer(*viewer, std::move(layer));
    });
}

// Appends a field definition to a vector layer. Returns false when the layer is missing or of
// another type, or when the name is blank. Names already defined are not looked for here.
bool QuillmereViewer_AddLayerAttributeDefinition(
    QuillmereViewerHandle handle, int layerIndex, const wchar_t* name, int type, int length, int decimalCount)
{
    return InteropBridge::guarded(false, [&] {
        GisLayerVector* layer = vectorLayerOf(handle, layerIndex);
        const QString trimmed = InteropBridge::fromWide(name).trimmed();
        if (!layer || trimmed.isEmpty())
            return false;
        // Kept as given: the layer interprets neither type nor sizes.
        layer->addAttributeDefinition(
            GisAttributeDefinition { trimmed, static_cast<GisAttributeType>(type), length, decimalCount });
        return true;
    });
}

// Lists the field definitions as a JSON array, in the order the layer holds them.
int QuillmereViewer_GetLayerAttributeDefinitionsJson(
    QuillmereViewerHandle handle, int layerIndex, wchar_t* buffer, int capacity)
{
    return InteropBridge::guarded(0, [&] {
        const GisLayerVector* layer = vectorLayerOf(handle, layerIndex);
        // A layer that is missing or not a vector layer gives the same "[]" as one without
        // definitions, so the host always has an array to parse.
        if (!layer)
            return InteropBridge::copyString(QStringLiteral("[]"), buffer, capacity);
        QJsonArray definitions;
        for (const GisAttributeDefinition& definition : layer->attributeDefinitions()) {
            definitions.append(QJsonObject { { QStringLiteral("name"), definition.name },
                { QStringLiteral("type"), static_cast<int>(definition.type) },
                { QStringLiteral("length"), definition.length },
                { QStringLiteral("decimalCount"), definition.decimalCount } });
        }
        return InteropBridge::copyString(InteropJson::toText(definitions), buffer, capacity);
    });
}

// The viewer may be null here: layerInfoToJsonObject allows for it, and the host still gets a
// complete object with "isValid" false.
int QuillmereViewer_GetLayerInfoJson(
    QuillmereViewerHandle handle, int layerIndex, wchar_t* buffer, int capacity)
{
    return InteropBridge::guarded(0, [&] {
        return InteropBridge::copyString(
            InteropJson::toText(layerInfoToJsonObject(InteropBridge::viewerFrom(handle), layerIndex)), buffer,
            capacity);
    });
}

// Finds the layer by its trimmed name and gives the same object as GetLayerInfoJson. The
// comparison is exact and case matters: "roads" does not find "Roads".
int QuillmereViewer_GetLayerInfoByNameJson(
    QuillmereViewerHandle handle, const wchar_t* name, wchar_t* buffer, int capacity)
{
    return InteropBridge::guarded(0, [&] {
        const GisViewer* viewer = InteropBridge::viewerFrom(handle);
        const QString trimmed = InteropBridge::fromWide(name).trimmed();
        // Stays -1 when nothing matches or the name is blank, and is then passed on as the index
        // of a missing layer.
        int index = -1;
        if (viewer && !trimmed.isEmpty()) {
            for (int i = 0; i < viewer->layerCount(); ++i) {
                const GisLayer* layer = viewer->mapLayerAt(i);
                if (layer && layer->name() == trimmed) {
                    index = i;
                    // The first match wins, so of two layers with the same name the one with the
                    // lower index is reported.
                    break;
                }
            }
        }
        return InteropBridge::copyString(
            InteropJson::toText(layerInfoToJsonObject(viewer, index)), buffer, capacity);
    });
}

int QuillmereViewer_GetLayersInfoJson(QuillmereViewerHandle handle, wchar_t* buffer, int capacity)
{
    return InteropBridge::guarded(0, [&] {
        const GisViewer* viewer = InteropBridge::viewerFrom(handle);
        QJsonArray layers;
        // The viewer is tested in the loop condition, so a null one skips the loop and the reply
        // is "[]".
        for (int i = 0; viewer && i < viewer->layerCount(); ++i)
            layers.append(layerInfoToJsonObject(viewer, i));
        return InteropBridge::copyString(InteropJson::toText(layers), buffer, capacity);
    });
}

// Gives one feature's attributes as a JSON object, or "{}" when the row does not exist. A host can
// tell the two cases apart by comparing the row with the feature count.
int QuillmereViewer_GetLayerFeatureAttributesJson(
    QuillmereViewerHandle handle, int layerIndex, int row, wchar_t* buffer, int capacity)
{
    return InteropBridge::guarded(0, [&] {
        const GisViewer* viewer = InteropBridge::viewerFrom(handle);
        // The order of the tests matters: the viewer is dereferenced only after its null test.
        // With 3 features, rows 0 to 2 pass and 3 does not.
        const bool hasRow = viewer && row >= 0 && row < InteropBridge::layerFeatureCount(*viewer, layerIndex);
        const QString text = hasRow
            ? InteropJson::attributesToJson(InteropBridge::layerFeatureAttributes(*viewer, layerIndex, row))
            : QStringLiteral("{}");
        return InteropBridge::copyString(text, buffer, capacity);
    });
}

} // extern "C"
