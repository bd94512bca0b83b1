#pragma once

namespace Quillmere::Viewer::Labeling {

// Where a placement sits relative to the label's anchor point. Point-like
// labels are offered the first nine in the order Center, TopRight, TopLeft,
// BottomRight, BottomLeft, Right, Left, Top, Bottom (diagonals before sides,
// right before left), with rising cost; AlongLine is the placement at the
// middle of a screen path.
enum class LabelPlacementAnchor : int
{
    Center = 0,
    Top = 1,
    TopRight = 2,
    Right = 3,
    BottomRight = 4,
    Bottom = 5,
    BottomLeft = 6,
    Left = 7,
    TopLeft = 8,
    AlongLine = 9,
};

} // namespace Quillmere::Viewer::Labeling
