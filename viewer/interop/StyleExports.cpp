// Reading and replacing layer styles as JSON through the C interface.

#include "viewer/interop/QuillmereViewer.h"

#include "viewer/GisViewer.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/InteropJson.h"
#include "viewer/interop/InteropStyleJson.h"

#include <optional>

using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Interop::InteropBridge;
using Quillmere::Viewer::Interop::InteropJson;
using Quillmere::Viewer::Interop::InteropStyleJson;

extern "C" {

// The current style is the base onto which the JSON object is read.
bool QuillmereViewer_SetLayerStyleJson(QuillmereViewerHandle handle, int layerIndex, const wchar_t* styleJson)
{
    return InteropBridge::guarded(false, [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        // A null text is a failure here, whereas the calls that add shapes treat their style text
        // as optional.
        if (!viewer || !styleJson)
            return false;
        GisViewer::GisLayer* layer = viewer->mapLayerAt(layerIndex);
        if (!layer)
            return false;
        // Parsed as given: blank text is a parse error here.
        const std::optional<QJsonObject> object = InteropJson::parseObject(InteropBridge::fromWide(styleJson));
        // Text that is not a JSON object leaves the layer's style as it was.
        if (!object)
            return false;
        // The new style is complete before replaceLayerStyle is entered, so the layer is not seen
        // half changed by the parsing.
        return InteropBridge::replaceLayerStyle(
            *viewer, *layer, InteropStyleJson::styleFromJson(*object, layer->style()));
    });
}

// Without a layer the host still gets a parsable document, an empty object, and the returned
// length is that of this text.
int QuillmereViewer_GetLayerStyleJson(QuillmereViewerHandle handle, int layerIndex, wchar_t* buffer, int capacity)
{
    return InteropBridge::guarded(0, [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        const GisViewer::GisLayer* layer = viewer ? viewer->mapLayerAt(layerIndex) : nullptr;
        const QString text
            = layer ? InteropJson::toText(InteropStyleJson::styleToJson(layer->style())) : QStringLiteral("{}");
        return InteropBridge::copyString(text, buffer, capacity);
    });
}

} // extern "C"
