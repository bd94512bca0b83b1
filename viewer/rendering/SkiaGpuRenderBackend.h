#pragma once

namespace Quillmere::Viewer::Rendering {

// Placeholder until the GPU backend is written (declaration comes next).
class SkiaGpuRenderBackend
{
};

} // namespace Quillmere::Viewer::Rendering
