#pragma once

#include "viewer/rendering/UnavailableRenderBackend.h"
#include "viewer/rendering/SkiaGpuRenderTarget.h"

#include <QSize>

#include <memory>

namespace Quillmere::Viewer::Rendering {

// The GPU Skia backend, drawing into an image or straight into a GL
// framebuffer with asynchronous read-back. This build carries no Skia, so the
// class is a stand-in that keeps the interface of the accelerated path: it
// reports itself unavailable, refuses to begin and draws nothing, and the
// factory never hands it out. Callers that hold one take their fallback
// branches.
class QUILLMERE_VIEWER_EXPORT SkiaGpuRenderBackend : public UnavailableRenderBackend
{
public:
    SkiaGpuRenderBackend();
    ~SkiaGpuRenderBackend() override;

    SkiaGpuRenderBackend(const SkiaGpuRenderBackend&) = delete;
    SkiaGpuRenderBackend& operator=(const SkiaGpuRenderBackend&) = delete;

    // Whether this build can draw with Skia on the GPU: never.
    static bool isAvailable();

    RenderBackendKind kind() const override;
    RenderBackendCapabilities capabilities() const override;
    // Also ends or cancels the render target, were one ever made.
    void end() override;
    void cancel() override;

    // Draws straight into the GL framebuffer of that id and size (multisample
    // count, stencil bits); ends any previous drawing first. False: nothing
    // can begin in this build.
    bool beginFramebuffer(unsigned int framebufferId, const QSize& size, int sampleCount, int stencilBits);
    // Sets the map's world-to-screen mapping on the canvas, so world
    // coordinates can be drawn directly: x' = (x - worldXMin) * scale +
    // horizontalPadding, y' = (worldYMax - y) * scale + verticalPadding.
    void concatWorldToScreenTransform(
        double scale, double horizontalPadding, double verticalPadding, double worldXMin, double worldYMax);
    // Ends drawing and starts reading the pixels back; empty when nothing was
    // started.
    std::shared_ptr<SkiaGpuRenderTarget::AsyncReadback> endAsyncReadback();
    bool waitForAsyncReadback(const std::shared_ptr<SkiaGpuRenderTarget::AsyncReadback>& handle);
    bool isAsyncReadbackReady(const std::shared_ptr<SkiaGpuRenderTarget::AsyncReadback>& handle);

private:
    // The target being drawn into; never made in this build.
    std::unique_ptr<SkiaGpuRenderTarget> renderTarget;
};

} // namespace Quillmere::Viewer::Rendering
