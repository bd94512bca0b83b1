#pragma once

namespace Quillmere::Viewer::Controls::ScaleBar {

// The corner of its parent the scale bar follows; None leaves it where it is.
enum class GisScaleBarAnchor
{
    None = 0,
    TopLeft = 1,
    TopRight = 2,
    BottomLeft = 3,
    BottomRight = 4,
};

} // namespace Quillmere::Viewer::Controls::ScaleBar
