#pragma once

namespace Quillmere::Viewer::Labeling {

// How labels of lines are placed and drawn. The numbering differs from the
// layer style's own placement value (0 automatic, 1 horizontal, 2 curved);
// convert only through GisViewer::labelSettingsFromStyle, never by a cast.
enum class LabelPlacementMode : int
{
    // Lines are labelled at the centre of their extent.
    Horizontal = 0,
    // Lines are labelled along the line when the style asks for it, the text
    // drawn straight.
    Automatic = 1,
    // Lines are always labelled along the line; the text follows the path
    // where the backend can draw it so.
    Curved = 2,
};

} // namespace Quillmere::Viewer::Labeling
