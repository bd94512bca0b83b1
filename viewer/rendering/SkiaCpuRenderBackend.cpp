/*
 * Answers for the software Skia backend with constants: unavailable, no quick fill, and a kind and
 * capabilities that can be read without anything having begun.
 */
#include "viewer/rendering/SkiaCpuRenderBackend.h"

namespace Quillmere::Viewer::Rendering {

SkiaCpuRenderBackend::SkiaCpuRenderBackend() = default;

SkiaCpuRenderBackend::~SkiaCpuRenderBackend() = default;

bool SkiaCpuRenderBackend::isAvailable()
{
    return false;
}

RenderBackendKind SkiaCpuRenderBackend::kind() const
{
    return RenderBackendKind::SkiaCpu;
}

RenderBackendCapabilities SkiaCpuRenderBackend::capabilities() const
{
    return { QStringLiteral("Skia CPU"), false, 4096, 24576 };
}

bool SkiaCpuRenderBackend::tryFillRectFast(const QRect&, const QColor&)
{
    // The rectangle is untouched, so the caller still has to fill it.
    return false;
}

} // namespace Quillmere::Viewer::Rendering
