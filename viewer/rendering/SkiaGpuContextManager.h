#pragma once

#include "viewer/QuillmereViewerExport.h"
#include "viewer/rendering/SkiaGpuRenderTarget.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QString>

#include <memory>

namespace Quillmere::Viewer::Rendering {

// Owner of the GPU contexts the Skia GPU backend would draw with: one on the
// GUI thread, and a surface and context per worker thread. This build carries
// no Skia, so every question is answered "no", nothing is created, and the
// status text says why. The viewer still calls initializeGuiThreadContext
// once, where a GPU build prepares the GUI thread's context.
class QUILLMERE_VIEWER_EXPORT SkiaGpuContextManager
{
public:
    static bool canUseGpuOnCurrentThread();
    static bool initializeGuiThreadContext();
    static bool hasGuiThreadContext();
    static bool isAvailable();
    // Why the GPU backend can or cannot be used, for the diagnostics.
    static QString statusText();
    static void reportRuntimeStatus(const QString& text);
    static void markUnavailable(const QString& reason);
    // The offscreen surface a worker thread's context draws on; empty when
    // there is none to make.
    static std::unique_ptr<QOffscreenSurface> createWorkerSurface();
    // Takes the surface back; it is released here.
    static void destroyWorkerSurface(std::unique_ptr<QOffscreenSurface> surface);
    static std::unique_ptr<QOpenGLContext> createWorkerContext();

    // A new target to draw into, on the context of the calling thread.
    std::unique_ptr<SkiaGpuRenderTarget> createRenderTarget() const;
};

} // namespace Quillmere::Viewer::Rendering
