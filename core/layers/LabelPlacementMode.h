#pragma once

#include <cstdint>

namespace Quillmere::Core::Layers {

// How the labeling code places a feature's label. The style keeps the number
// as given; the labeling code treats every value other than Horizontal and
// Curved as Automatic.
enum class LabelPlacementMode : std::int32_t
{
    Automatic = 0,
    Horizontal = 1,
    // Along the line.
    Curved = 2,
};

} // namespace Quillmere::Core::Layers
