#pragma once

namespace Quillmere::Viewer::Rendering {

// The GPU backends are not available in this system, so the direct GPU paint
// path never holds one of these.
class SkiaGpuRenderBackend
{
};

} // namespace Quillmere::Viewer::Rendering
