#pragma once

namespace Quillmere::Viewer::Rendering {

// How a layer tile job ended. Every value but Pending is final. The field is
// an int underneath, and a value outside the list is treated as a failure by
// the scheduler and as nothing to draw by the composer.
enum class RenderLayerTileResultState : int
{
    Pending = 0,
    Rendered = 1,
    Skipped = 2,
    Cancelled = 3,
    Failed = 4,
};

} // namespace Quillmere::Viewer::Rendering
