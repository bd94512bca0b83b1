// Adding data files to a viewer through the C interface.

#include "viewer/interop/QuillmereViewer.h"

#include "viewer/GisViewer.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/InteropLoadOptions.h"
#include "viewer/loading/LayerLoadPipeline.h"

#include <QDebug>

#include <exception>
#include <memory>
#include <utility>
#include <vector>

using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::FeatureSources::SpatialIndexPreparationState;
using Quillmere::Viewer::Interop::InteropBridge;
using Quillmere::Viewer::Interop::InteropLoadOptions;
using Quillmere::Viewer::Loading::LayerLoadOptions;
using Quillmere::Viewer::Loading::LayerLoadPipeline;
using Quillmere::Viewer::Loading::LayerLoadResult;

namespace {

using ProgressCallback = void (*)(int, const wchar_t*, void*);
using CancelCallback = bool (*)(void*);
using IndexStateCallback = void (*)(int, void*);

// Runs the load on the calling thread and lends the layer to the viewer,
// keeping it in the interface's registry. The error text is written for a
// load that did not succeed (empty for a cancelled one).
bool loadInto(GisViewer& viewer, const QString& path, const LayerLoadOptions& options, QString* error)
{
    // Blocks until the pipeline is done, so the callbacks in the options have to be used while
    // this call runs.
    LayerLoadResult result = LayerLoadPipeline::loadFromPath(path, options);
    // An error message makes the load fail even if a layer came with it; that layer is then freed
    // with the result.
    if (result.cancelled || !result.layer || !result.errorMessage.isEmpty()) {
        *error = result.errorMessage;
        return false;
    }
    // Taken before the move below, which leaves result.layer empty; the registry then keeps the
    // object alive behind this pointer.
    GisViewer::GisLayer* layer = result.layer.get();
    std::shared_ptr<GisViewer::GisFeatureSource> source = result.featureSource;
    // The registry takes the layer before the viewer lists it, so that
    // nothing thrown while the viewer announces it can free a listed layer.
    InteropBridge::adoptOwnedLayer(&viewer, std::move(result.layer));
    viewer.addLayer(*layer, std::move(source));
    return true;
}

// Shared by both exports that take options. It turns the host's C callbacks into the pipeline's
// function objects and leaves those unset for which the host passed null. The host's user pointer
// is handed back untouched with each call.
bool loadWithOptions(QuillmereViewerHandle handle, const wchar_t* path, const wchar_t* optionsJson,
    ProgressCallback progress, CancelCallback cancel, IndexStateCallback indexState, void* user)
{
    return InteropBridge::guarded(false, [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        if (!viewer || !path)
            return false;
        // The viewer's own spatial index type is passed along with the host's text when the
        // options are built.
        LayerLoadOptions options
            = InteropLoadOptions::fromJson(InteropBridge::fromWide(optionsJson), viewer->spatialIndexType());
        // One host callback serves two channels: a percentage comes with null text, and a status
        // text comes with -1 as the percentage.
        if (progress) {
            options.progress = [progress, user](int percent) { progress(percent, nullptr, user); };
            options.status = [progress, user](const QString& text) {
                // An empty status reaches the host as a null pointer, not as an empty string.
                if (text.isEmpty()) {
                    progress(-1, nullptr, user);
                    return;
                }
                // The buffer lives only until the callback returns, so a host that wants to keep
                // the text must copy it.
                const std::vector<wchar_t> wide = InteropBridge::toWide(text);
                progress(-1, wide.data(), user);
            };
        }
        if (cancel)
            options.cancel = [cancel, user] { return cancel(user); };
        if (indexState) {
            options.spatialIndexState
                = [indexState, user](SpatialIndexPreparationState state) { indexState(static_cast<int>(state), user); };
        }
        // Filled by loadInto but not passed on: the host learns only that the load failed.
        QString error;
        return loadInto(*viewer, InteropBridge::fromWide(path), options, &error);
    });
}

} // namespace

extern "C" {

// Loads with the default options and no callbacks. Unlike the variants with options, it writes the
// reason for a failed load to the Qt log.
bool QuillmereViewer_AddLayerFile(QuillmereViewerHandle handle, const wchar_t* path)
{
    try {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        if (!viewer || !path)
            return false;
        QString error;
        if (loadInto(*viewer, InteropBridge::fromWide(path), InteropLoadOptions::defaults(viewer->spatialIndexType()),
                &error))
            return true;
        qWarning().noquote() << QStringLiteral("QuillmereViewer_AddLayerFile: ") + error;
        return false;
    } catch (const std::exception& exception) {
        // Building the message allocates and can throw in turn, so it runs under guarded, to keep
        // a second exception from leaving a C function.
        InteropBridge::guarded([&] {
            qWarning().noquote() << QStringLiteral("QuillmereViewer_AddLayerFile exception: ")
                    + QString::fromLocal8Bit(exception.what());
        });
        return false;
    } catch (...) {
        return false;
    }
}

// With all callbacks null, the load can be neither followed nor cancelled by the host.
bool QuillmereViewer_AddLayerFileWithOptionsJson(
    QuillmereViewerHandle handle, const wchar_t* path, const wchar_t* options)
{
    return loadWithOptions(handle, path, options, nullptr, nullptr, nullptr, nullptr);
}

// The callbacks run during this call, and each of them may be null independently of the others.
bool QuillmereViewer_AddLayerFileWithCallbacks(QuillmereViewerHandle handle, const wchar_t* path,
    const wchar_t* options, QuillmereLoadProgressCallback progress, QuillmereLoadCancelCallback cancel,
    QuillmereSpatialIndexStateCallback indexState, void* user)
{
    return loadWithOptions(handle, path, options, progress, cancel, indexState, user);
}

} // extern "C"
