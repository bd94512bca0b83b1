#pragma once

#include "viewer/rendering/UnavailableRenderBackend.h"

namespace Quillmere::Viewer::Rendering {

// The software Skia backend. This build carries no Skia, so the class is a
// stand-in that keeps the interface of the accelerated path: it reports itself
// unavailable, refuses to begin and draws nothing, and the factory never hands
// it out. Callers that hold one take their fallback branches.
class QUILLMERE_VIEWER_EXPORT SkiaCpuRenderBackend : public UnavailableRenderBackend
{
public:
    SkiaCpuRenderBackend();
    ~SkiaCpuRenderBackend() override;

    SkiaCpuRenderBackend(const SkiaCpuRenderBackend&) = delete;
    SkiaCpuRenderBackend& operator=(const SkiaCpuRenderBackend&) = delete;

    // Whether this build can draw with Skia on the CPU: never.
    static bool isAvailable();

    RenderBackendKind kind() const override;
    RenderBackendCapabilities capabilities() const override;

    // A quick solid fill of a rectangle where the engine offers one; false
    // when nothing was filled, so the caller fills the usual way.
    bool tryFillRectFast(const QRect& rect, const QColor& color);
};

} // namespace Quillmere::Viewer::Rendering
