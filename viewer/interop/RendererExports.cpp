// Layer renderers as JSON, renderers built from a layer's attribute values,
// colour ramps and map themes through the C interface.

#include "core/layers/GisLayerVector.h"
#include "core/symbology/GisColorRamp.h"
#include "core/symbology/GisColorRampRegistry.h"
#include "core/symbology/GisDefaultSymbolStyles.h"
#include "core/symbology/GisSymbolRendererFactory.h"
#include "viewer/GisViewer.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/InteropJson.h"
#include "viewer/interop/InteropRendererJson.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QJsonArray>

#include <memory>
#include <mutex>
#include <optional>

using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Symbology::GisClassificationMethod;
using Quillmere::Core::Symbology::GisColorRamp;
using Quillmere::Core::Symbology::GisColorRampMode;
using Quillmere::Core::Symbology::GisColorRampRegistry;
using Quillmere::Core::Symbology::GisDefaultSymbolStyles;
using Quillmere::Core::Symbology::GisSymbolRenderer;
using Quillmere::Core::Symbology::GisSymbolRendererFactory;
using Quillmere::Core::Symbology::GisSymbolStyleTarget;
using Quillmere::Core::Symbology::GisSymbolTheme;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Interop::InteropBridge;
using Quillmere::Viewer::Interop::InteropJson;
using Quillmere::Viewer::Interop::InteropRendererJson;

namespace {

// A null or blank name is the default ramp; any other name must match one.
bool colorRampFromName(const wchar_t* name, GisColorRamp& ramp)
{
    // Blank names are detected after trimming, so a name of spaces counts as no name and a padded
    // one is looked up without its padding.
    const QString text = InteropBridge::fromWide(name).trimmed();
    if (text.isEmpty()) {
        // Only a blank name takes the default. A mistyped name is looked up below and gives false,
        // so a host learns of it instead of silently getting other colours.
        ramp = GisColorRampRegistry::defaultRamp();
        return true;
    }
    return GisColorRampRegistry::tryGetRamp(text, ramp);
}

// Turns the host's integer into the enum. The range is tested first because the cast itself checks
// nothing: 2 is cast as it stands, while 0, 4 or -1 become Color.
GisSymbolStyleTarget styleTarget(int target)
{
    return target >= 1 && target <= 3 ? static_cast<GisSymbolStyleTarget>(target)
                                      : GisSymbolStyleTarget::Color;
}

// Render workers ask the layer's renderer for styles without a lock, so the
// old renderer is destroyed only once no job can be using it.
bool installRenderer(GisViewer& viewer, GisViewer::GisLayer& layer,
    std::unique_ptr<GisSymbolRenderer> renderer, const QString& reason)
{
    // The lambda holds the renderer by reference and moves it out only when it runs. If
    // changeRenderInput returns without running it, the new renderer is destroyed with this
    // function's parameter and the layer keeps its present one.
    return InteropBridge::changeRenderInput(
        viewer, reason, [&] { layer.setSymbolRenderer(std::move(renderer)); });
}

// A host asks for a document's length first and then for the document, so
// the text written for the first call is kept for the second. It is kept
// under the renderer's revision, which no other renderer and no later state
// of the same renderer ever has, so a kept text is never stale; and only
// until a call has copied it out whole, so no large text stays behind.
class WrittenRenderer
{
public:
    // The renderer's document: the kept text when it was written for this
    // renderer at this revision, else newly written.
    QString take(const GisSymbolRenderer& renderer)
    {
        {
            // The lock covers the comparison and the move of the text. It ends with the inner
            // block, so the writing further down does not hold up other callers.
            const std::lock_guard lock(m_mutex);
            // Both tests are needed: the address tells one renderer from another, and the revision
            // tells whether that renderer has changed since its text was written.
            if (m_renderer == &renderer && m_revision == renderer.revision()) {
                // Clearing the pointer marks the slot as empty, because the text is moved out on
                // the next line and a second match would return a moved-from string.
                m_renderer = nullptr;
                return std::move(m_text);
            }
        }
        return InteropRendererJson::symbolRendererToText(renderer);
    }

    // Replaces whatever was kept before. There is one slot, so when length calls for two renderers
    // alternate, the later text displaces the earlier one, and the displaced document is written
    // anew when it is asked for.
    void keep(const GisSymbolRenderer& renderer, QString text)
    {
        const std::lock_guard lock(m_mutex);
        m_renderer = &renderer;
        m_revision = renderer.revision();
        m_text = std::move(text);
    }

private:
    std::mutex m_mutex;
    // Compared with the caller's renderer but not dereferenced, so it may outlive the renderer it
    // was taken from.
    const GisSymbolRenderer* m_renderer = nullptr;
    quint64 m_revision = 0;
    QString m_text;
};

// A single instance serves every viewer and layer in the process, which is why the class has its
// own mutex. The static is created on the first call, and the language makes that creation
// thread-safe.
WrittenRenderer& writtenRenderer()
{
    static WrittenRenderer written;
    return written;
}

// Finds the layer and also hands back the viewer, which callers need for installing a renderer.
// The viewer pointer is written in all cases, and is null when the handle leads to none.
GisLayerVector* vectorLayerAt(QuillmereViewerHandle handle, int layerIndex, GisViewer** viewer)
{
    *viewer = InteropBridge::viewerFrom(handle);
    // The cast gives null both for an index without a layer and for a layer that is not a vector
    // layer, so callers need one test for all three failures.
    return *viewer ? dynamic_cast<GisLayerVector*>((*viewer)->mapLayerAt(layerIndex)) : nullptr;
}

} // namespace

extern "C" {

int QuillmereViewer_GetLayerSymbolRendererJson(
    QuillmereViewerHandle handle, int layerIndex, wchar_t* buffer, int capacity)
{
    return InteropBridge::guarded(0, [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        const GisViewer::GisLayer* layer = viewer ? viewer->mapLayerAt(layerIndex) : nullptr;
        const GisSymbolRenderer* renderer = layer ? layer->symbolRenderer() : nullptr;
        // A bad handle, a bad index and a layer without a renderer look alike to the host: all of
        // them are answered with an empty text.
        if (!renderer)
            return InteropBridge::copyString(QString(), buffer, capacity);
        // Takes the kept text out of the slot if it still fits this renderer. From here on this
        // call holds the only copy, so it must put it back if the host did not receive it whole.
        QString text = writtenRenderer().take(*renderer);
        const int length = InteropBridge::copyString(text, buffer, capacity);
        // The capacity must exceed the length to leave room for the terminator. For a text of 10
        // characters, a capacity of 10 counts as too small and the text is kept, while 11 is
        // enough and the text is dropped.
        if (!buffer || capacity <= length)
            writtenRenderer().keep(*renderer, std::move(text));
        return length;
    });
}

bool QuillmereViewer_SetLayerSymbolRendererJson(
    QuillmereViewerHandle handle, int layerIndex, const wchar_t* rendererJson)
{
    return InteropBridge::guarded(false, [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        if (!viewer || !rendererJson)
            return false;
        GisViewer::GisLayer* layer = viewer->mapLayerAt(layerIndex);
        if (!layer)
            return false;
        std::unique_ptr<GisSymbolRenderer> renderer
            = InteropRendererJson::symbolRendererFromWide(rendererJson, layer->style());
        // Text that yields no renderer ends the call before anything is installed, so the layer
        // goes on drawing as it did.
        if (!renderer)
            return false;
        return installRenderer(
            *viewer, *layer, std::move(renderer), QStringLiteral("setLayerSymbolRendererJson"));
    });
}

bool QuillmereViewer_ApplyLayerCategorizedRenderer(QuillmereViewerHandle handle, int layerIndex,
    const wchar_t* field, const wchar_t* rampName, int maxCategories, bool reversed, int maxSampleRows,
    int target, double sizeMin, double sizeMax)
{
    return InteropBridge::guarded(false, [&] {
        GisViewer* viewer = nullptr;
        GisLayerVector* layer = vectorLayerAt(handle, layerIndex, &viewer);
        if (!layer || !field)
            return false;
        GisColorRamp ramp;
        // The ramp is settled before the factory is called, so an unknown name fails without a
        // renderer being built.
        if (!colorRampFromName(rampName, ramp))
            return false;
        std::unique_ptr<GisSymbolRenderer> renderer = GisSymbolRendererFactory::createCategorizedRenderer(
            *layer, InteropBridge::fromWide(field), ramp, layer->style(), maxCategories, reversed,
            maxSampleRows, styleTarget(target), sizeMin, sizeMax);
        // The factory may decline with null. The layer has only been read up to this point and
        // keeps its renderer.
        if (!renderer)
            return false;
        return installRenderer(
            *viewer, *layer, std::move(renderer), QStringLiteral("applyLayerCategorizedRenderer"));
    });
}

bool QuillmereViewer_ApplyLayerGraduatedRenderer(QuillmereViewerHandle handle, int layerIndex,
    const wchar_t* field, int method, int classCount, const wchar_t* rampName, const double* breaks,
    int breakCount, int rampMode, bool reversed, int maxSampleRows, int target, double interval,
    double sizeMin, double sizeMax)
{
    return InteropBridge::guarded(false, [&] {
        GisViewer* viewer = nullptr;
        GisLayerVector* layer = vectorLayerAt(handle, layerIndex, &viewer);
        if (!layer || !field)
            return false;
        GisColorRamp ramp;
        if (!colorRampFromName(rampName, ramp))
            return false;
        // Passed as given: the classification sorts and cleans them.
        QList<double> manualBreaks;
        // Null breaks or a count below 1 leave the list empty, and the array is not read.
        // Otherwise breakCount doubles are copied, so the host's array is not needed after the
        // call.
        if (breaks && breakCount > 0)
            manualBreaks = QList<double>(breaks, breaks + breakCount);
        // A method outside 1 to 10 falls back to Manual: 0 and 11 do so, while 4 is cast as it
        // stands.
        const auto classification = method >= 1 && method <= 10 ? static_cast<GisClassificationMethod>(method)
                                                                : GisClassificationMethod::Manual;
        // The layer's current style goes in as the base. A rampMode of 1 selects class centres and
        // every other value the endpoints.
        std::unique_ptr<GisSymbolRenderer> renderer
            = GisSymbolRendererFactory::createGraduatedRenderer(*layer, InteropBridge::fromWide(field),
                classification, classCount, ramp, layer->style(), interval, std::move(manualBreaks),
                rampMode == 1 ? GisColorRampMode::ClassCenters : GisColorRampMode::Endpoints, reversed,
                maxSampleRows, styleTarget(target), sizeMin, sizeMax);
        if (!renderer)
            return false;
        return installRenderer(
            *viewer, *layer, std::move(renderer), QStringLiteral("applyLayerGraduatedRenderer"));
    });
}

// Asks about the name as given. It is not trimmed and a blank one is not taken for the default
// ramp, unlike in the calls that apply a renderer.
bool QuillmereViewer_ContainsColorRamp(const void* unused, const wchar_t* name)
{
    Q_UNUSED(unused);
    return InteropBridge::guarded(
        false, [&] { return GisColorRampRegistry::contains(InteropBridge::fromWide(name)); });
}

int QuillmereViewer_GetColorRampNamesJson(const void* unused, wchar_t* buffer, int capacity)
{
    Q_UNUSED(unused);
    return InteropBridge::guarded(0, [&] {
        return InteropBridge::copyString(
            InteropJson::toText(QJsonArray::fromStringList(GisColorRampRegistry::names())), buffer, capacity);
    });
}

bool QuillmereViewer_SetMapStyleName(
    QuillmereViewerHandle handle, const wchar_t* themeName, bool restyleLayers)
{
    return InteropBridge::guarded(false, [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        if (!viewer || !themeName)
            return false;
        const std::optional<GisSymbolTheme> theme
            = GisDefaultSymbolStyles::findThemeByName(InteropBridge::fromWide(themeName));
        // An unknown theme name fails here, before the viewer is changed.
        if (!theme)
            return false;
        viewer->setMapStyle(*theme, restyleLayers);
        return true;
    });
}

} // extern "C"
