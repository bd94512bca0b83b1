/*
 * Gives each question about GPU contexts a fixed negative answer and keeps no state, so the calls
 * may come in any order and neither a report nor a mark changes a later answer.
 */
#include "viewer/rendering/SkiaGpuContextManager.h"

namespace Quillmere::Viewer::Rendering {

bool SkiaGpuContextManager::canUseGpuOnCurrentThread()
{
    return false;
}

bool SkiaGpuContextManager::initializeGuiThreadContext()
{
    return false;
}

bool SkiaGpuContextManager::hasGuiThreadContext()
{
    return false;
}

bool SkiaGpuContextManager::isAvailable()
{
    return false;
}

QString SkiaGpuContextManager::statusText()
{
    return QStringLiteral("Skia GPU backend is not compiled");
}

void SkiaGpuContextManager::reportRuntimeStatus(const QString&) { }

void SkiaGpuContextManager::markUnavailable(const QString&) { }

std::unique_ptr<QOffscreenSurface> SkiaGpuContextManager::createWorkerSurface()
{
    return {};
}

// The surface is owned by the parameter, so it is destroyed when the call finishes although the
// body is empty.
void SkiaGpuContextManager::destroyWorkerSurface(std::unique_ptr<QOffscreenSurface>) { }

std::unique_ptr<QOpenGLContext> SkiaGpuContextManager::createWorkerContext()
{
    return {};
}

std::unique_ptr<SkiaGpuRenderTarget> SkiaGpuContextManager::createRenderTarget() const
{
    // Not null, unlike the worker surface and context: whether drawing can start shows only in
    // what the target's begin() returns.
    return std::make_unique<SkiaGpuRenderTarget>();
}

} // namespace Quillmere::Viewer::Rendering
