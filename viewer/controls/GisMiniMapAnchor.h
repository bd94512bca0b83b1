#pragma once

namespace Quillmere::Viewer::Controls::Minimap {

// The corner of its parent the mini map follows; None leaves it where it is.
enum class GisMiniMapAnchor
{
    None = 0,
    TopLeft = 1,
    TopRight = 2,
    BottomLeft = 3,
    BottomRight = 4,
};

} // namespace Quillmere::Viewer::Controls::Minimap
