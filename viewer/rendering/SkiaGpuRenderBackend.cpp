/*
 * Refuses GPU drawing while keeping the order of a real shutdown. Ending or cancelling goes first
 * to the base class, which settles the polygon batch, and then to the render target if there is
 * one. The read-back calls start nothing and report nothing as ready.
 */
#include "viewer/rendering/SkiaGpuRenderBackend.h"

namespace Quillmere::Viewer::Rendering {

SkiaGpuRenderBackend::SkiaGpuRenderBackend() = default;

SkiaGpuRenderBackend::~SkiaGpuRenderBackend() = default;

bool SkiaGpuRenderBackend::isAvailable()
{
    return false;
}

RenderBackendKind SkiaGpuRenderBackend::kind() const
{
    return RenderBackendKind::SkiaGpu;
}

RenderBackendCapabilities SkiaGpuRenderBackend::capabilities() const
{
    return { QStringLiteral("Skia GPU"), true, 1048576, 67108864 };
}

// Also reached through the base class's begin(), whose call to end() is virtual.
void SkiaGpuRenderBackend::end()
{
    UnavailableRenderBackend::end();
    if (renderTarget)
        renderTarget->end();
}

void SkiaGpuRenderBackend::cancel()
{
    UnavailableRenderBackend::cancel();
    if (renderTarget)
        renderTarget->cancel();
}

bool SkiaGpuRenderBackend::beginFramebuffer(unsigned int, const QSize&, int, int)
{
    // Closes earlier drawing even though the call then fails, so a refused begin still ends what
    // was open.
    end();
    return false;
}

void SkiaGpuRenderBackend::concatWorldToScreenTransform(double, double, double, double, double) { }

std::shared_ptr<SkiaGpuRenderTarget::AsyncReadback> SkiaGpuRenderBackend::endAsyncReadback()
{
    return {};
}

bool SkiaGpuRenderBackend::waitForAsyncReadback(const std::shared_ptr<SkiaGpuRenderTarget::AsyncReadback>&)
{
    return false;
}

bool SkiaGpuRenderBackend::isAsyncReadbackReady(const std::shared_ptr<SkiaGpuRenderTarget::AsyncReadback>&)
{
    return false;
}

} // namespace Quillmere::Viewer::Rendering
