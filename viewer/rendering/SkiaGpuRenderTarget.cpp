/*
 * Implements a drawing target that never starts: both ways to begin return false, ending and
 * cancelling do nothing, and the read-back calls hand out an empty handle.
 */
#include "viewer/rendering/SkiaGpuRenderTarget.h"

namespace Quillmere::Viewer::Rendering {

SkiaGpuRenderTarget::SkiaGpuRenderTarget() = default;

SkiaGpuRenderTarget::~SkiaGpuRenderTarget() = default;

bool SkiaGpuRenderTarget::begin(QImage&)
{
    return false;
}

bool SkiaGpuRenderTarget::beginFramebuffer(unsigned int, const QSize&, int, int)
{
    return false;
}

void SkiaGpuRenderTarget::end() { }

void SkiaGpuRenderTarget::cancel() { }

std::shared_ptr<SkiaGpuRenderTarget::AsyncReadback> SkiaGpuRenderTarget::endAsyncReadback()
{
    return {};
}

bool SkiaGpuRenderTarget::waitForAsyncReadback(const std::shared_ptr<AsyncReadback>&)
{
    // False whatever the handle, so a caller must not take the return from this wait as pixels
    // having arrived.
    return false;
}

bool SkiaGpuRenderTarget::isAsyncReadbackReady(const std::shared_ptr<AsyncReadback>&)
{
    return false;
}

SkCanvas* SkiaGpuRenderTarget::canvas() const
{
    return nullptr;
}

} // namespace Quillmere::Viewer::Rendering
