#pragma once

#include "viewer/QuillmereViewerExport.h"

#include <QImage>
#include <QSize>

#include <memory>

// Skia's drawing surface; only ever named through pointers here.
class SkCanvas;

namespace Quillmere::Viewer::Rendering {

// A GPU drawing target: an image or a GL framebuffer wrapped for Skia, with
// asynchronous read-back of what was drawn. This build carries no Skia, so
// nothing can begin and there is never a canvas.
class QUILLMERE_VIEWER_EXPORT SkiaGpuRenderTarget
{
public:
    // A read-back in flight, handed out by endAsyncReadback and polled or
    // waited for through the target that started it.
    class AsyncReadback
    {
    };

    SkiaGpuRenderTarget();
    ~SkiaGpuRenderTarget();

    SkiaGpuRenderTarget(const SkiaGpuRenderTarget&) = delete;
    SkiaGpuRenderTarget& operator=(const SkiaGpuRenderTarget&) = delete;

    bool begin(QImage& target);
    // Draws into the GL framebuffer of that id and size, with the given
    // multisample count and stencil bits.
    bool beginFramebuffer(unsigned int framebufferId, const QSize& size, int sampleCount, int stencilBits);
    void end();
    void cancel();
    // Ends drawing and starts reading the pixels back; empty when no read-back
    // was started.
    std::shared_ptr<AsyncReadback> endAsyncReadback();
    bool waitForAsyncReadback(const std::shared_ptr<AsyncReadback>& handle);
    bool isAsyncReadbackReady(const std::shared_ptr<AsyncReadback>& handle);
    // The canvas being drawn on; null while nothing has begun.
    SkCanvas* canvas() const;
};

} // namespace Quillmere::Viewer::Rendering
