#pragma once

namespace Quillmere::Viewer::Rendering {

// Without GPU backends the GUI thread's GPU context needs no set-up; the
// viewer still calls this once, where a GPU build would prepare it.
class SkiaGpuContextManager
{
public:
    static void initializeGuiThreadContext() {}
};

} // namespace Quillmere::Viewer::Rendering
