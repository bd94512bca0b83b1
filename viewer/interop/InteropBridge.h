#pragma once

#include "viewer/QuillmereViewerExport.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

class QMainWindow;
class QWidget;

namespace Quillmere::Core::Layers {
class GisLayer;
class GisLayerStyle;
} // namespace Quillmere::Core::Layers

namespace Quillmere::Viewer {
class GisViewer;
}

namespace Quillmere::Viewer::FeatureSources {
struct FeatureHitTestResult;
}

namespace Quillmere::Viewer::Interop {

// What every function of the C interface shares: handles, text in and out,
// the boundary that no exception crosses, the process's application object,
// and the four per-viewer registries (each behind a mutex of its own, held
// only while its map is read or written: never while a widget is deleted or
// the host is called).
//
// Everything here runs on the GUI thread, except that the registries may be
// read from any thread.
class QUILLMERE_VIEWER_EXPORT InteropBridge
{
public:
    using GisLayer = Core::Layers::GisLayer;
    using GisLayerStyle = Core::Layers::GisLayerStyle;

    // Runs the body of an exported function; any exception becomes the
    // failure result.
    template <typename Result, typename Body>
    static Result guarded(Result failure, Body&& body) noexcept
    {
        try {
            return body();
        } catch (...) {
            return failure;
        }
    }
    template <typename Body>
    static void guarded(Body&& body) noexcept
    {
        try {
            body();
        } catch (...) {
        }
    }

    static GisViewer* viewerFrom(QuillmereViewerHandle handle);

    // Runs body on the viewer behind the handle; the fallback without one or
    // when body throws.
    template <typename Result, typename Body>
    static Result onViewer(QuillmereViewerHandle handle, Result fallback, Body&& body) noexcept
    {
        return guarded(fallback, [&]() -> Result {
            GisViewer* viewer = viewerFrom(handle);
            return viewer ? static_cast<Result>(body(*viewer)) : fallback;
        });
    }
    // Runs body on the viewer behind the handle, if there is one.
    template <typename Body>
    static void onViewer(QuillmereViewerHandle handle, Body&& body) noexcept
    {
        guarded([&] {
            if (GisViewer* viewer = viewerFrom(handle))
                body(*viewer);
        });
    }
    static QuillmereViewerHandle handleOf(GisViewer* viewer);
    static QWidget* widgetFrom(QuillmereWindowHandle handle);

    // NUL-terminated UCS-4 to text; null is the empty text.
    static QString fromWide(const wchar_t* text);
    // The text as NUL-terminated UCS-4: a surrogate pair becomes one
    // character, a lone surrogate U+FFFD.
    static std::vector<wchar_t> toWide(const QString& text);
    // Copies text out to a host's buffer: at most capacity - 1 characters and
    // a NUL, nothing written after the NUL; returns the whole text's length
    // in UTF-16 code units. A pair cut in half by the limit becomes U+FFFD.
    static int copyString(const QString& text, wchar_t* buffer, int capacity);
    // The trimmed text, or the fallback when it is null or blank.
    static QString nonEmptyOr(const wchar_t* text, const QString& fallback);

    // Makes the process's QApplication when there is no application object
    // at all. True when a QApplication exists afterwards; false when the
    // host runs a QCoreApplication or QGuiApplication of its own, which is
    // never replaced and cannot host widgets.
    static bool ensureApplication();

    // ---- Registries ----
    // The ready-made window that holds a viewer.
    static void registerViewerWindow(GisViewer* viewer, QMainWindow* window);
    static QMainWindow* viewerWindow(GisViewer* viewer);
    // Layers the interface loaded for a viewer, which only lends them to it.
    static void adoptOwnedLayer(GisViewer* viewer, std::unique_ptr<GisLayer> layer);
    static int ownedLayerCount(GisViewer* viewer);
    // The connections that tie a viewer's signals to its host callback.
    static void setViewerEventBridge(GisViewer* viewer, QList<QMetaObject::Connection> connections);
    static void clearViewerEventBridge(GisViewer* viewer);
    static bool hasViewerEventBridge(GisViewer* viewer);
    // The overlay controls made for a viewer (scale bar, mini map, measure
    // tool), deleted before the viewer.
    static void clearViewerOverlayControls(GisViewer* viewer);
    // Whether any registry holds an entry for the viewer.
    static bool isRegistered(GisViewer* viewer);

    // ---- Lifecycle ----
    // Empties the viewer's layer list (with the overlay shapes too when all
    // is set), then frees the layers the interface loaded for it.
    static void clearViewer(GisViewer& viewer, bool all);
    // Frees the layers the interface loaded for the viewer, which must no
    // longer list them: at once when no render can read them, else through
    // the viewer, once its running render has ended.
    static void freeOwnedLayers(GisViewer& viewer);
    // The same for one layer the viewer has just let go: freed when the
    // interface loaded it and the viewer lists it no more. Costs what that
    // one layer costs, not what the whole list does.
    static void freeOwnedLayer(GisViewer& viewer, const GisLayer* removed);
    // Disconnects the host, deletes the controls and the viewer (with its
    // window, when it has one), then frees the viewer's loaded layers.
    static void destroyViewer(GisViewer* viewer);
    // Deletes a window with the viewers registered in it.
    static void destroyWindow(QWidget* window);

    // ---- Adding layers ----
    // Hands a layer to the viewer to own. Its index when this very layer is
    // listed once the viewer has announced it (a host callback may have
    // changed the list meanwhile), else -1, the layer then gone.
    static int addViewerOwnedLayer(GisViewer& viewer, std::unique_ptr<GisLayer> layer);

    // ---- Changing what renders read ----
    // Replaces the layer's style once no render job can read it: rendering is
    // held back, the generation moves on and the running job is waited for;
    // afterwards the caches are invalidated. False, with nothing changed,
    // when a job did not stop within the viewer's wait.
    static bool replaceLayerStyle(GisViewer& viewer, GisLayer& layer, const GisLayerStyle& style);
    // Runs change (a renderer or coordinate system swapped in, say) the same
    // way: only once no render job can read what it replaces, then the
    // caches are invalidated. False, with change not run, when a job did not
    // stop within the viewer's wait.
    static bool changeRenderInput(
        GisViewer& viewer, const QString& reason, const std::function<void()>& change);
    // Runs a change of a listed layer's own state (name, scale range,
    // renderer) inside a render input mutation, then invalidates the caches
    // as a style change does.
    static void changeLayer(GisViewer& viewer, const QString& reason, const std::function<void()>& change);

    // ---- Reading listed layers ----
    // The features of the vector layer at the index: its feature source's
    // count when the entry has a source (a file layer opened for metadata
    // holds no shapes of its own), else the layer's; 0 for no vector layer.
    // A file read through GDAL counts its layer rows (features with a
    // drawable geometry), the rows layerFeatureAttributes reads.
    static int layerFeatureCount(const GisViewer& viewer, int index);
    // The "featureId" a host sees in a hit and gives the edit calls: for a
    // feature of a file its layer row + 1 (the row layerFeatureAttributes
    // reads at featureId - 1), whatever the feature source numbers its
    // records by; else the shape's id. -1 for a file feature no row has.
    static int hostFeatureIdOfHit(const GisViewer& viewer, const FeatureSources::FeatureHitTestResult& hit);
    // The attributes of a 0-based row of the vector layer at the index, for
    // rows below layerFeatureCount; empty otherwise. Read through the
    // feature source's cached reader (dates made date values, as the layer
    // gives them) when its records are the layer's rows and the layer has no
    // pending edits; else through the layer. A file layer's rows are its
    // file's features, with their pending edits during an edit session (a
    // deleted one empty until the commit); features added in the session
    // are not among them before the commit, which appends them.
    static QHash<QString, QVariant> layerFeatureAttributes(const GisViewer& viewer, int index, int row);

private:
    // No render job thread may read the viewer's layers, and no job's end is
    // still queued; the viewer's own mutexes, no registry's.
    static bool renderIdle(GisViewer& viewer);
    // What follows freeing loaded layers: the renderers' caches of them go,
    // and the viewer gives the memory back at its next queued step.
    static void afterFreeingOwnedLayers(GisViewer& viewer);
};

} // namespace Quillmere::Viewer::Interop
