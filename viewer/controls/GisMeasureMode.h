#pragma once

namespace Quillmere::Viewer::Controls::Measure {

// What the measure tool sums: the length of a path, or the area (and
// perimeter) of the polygon its points close.
enum class GisMeasureMode
{
    Distance = 0,
    Area = 1,
};

} // namespace Quillmere::Viewer::Controls::Measure
