#pragma once

#include <cstdint>

namespace Quillmere::Viewer {

// The interaction tool of a map widget; the numbers are what hosts pass
// through the C interface and store in project files.
enum class GisViewerTool : std::int32_t
{
    Pan = 0,
    ZoomRect = 1,
    Identify = 2,
    Select = 3,
    AddPoint = 4,
    AddPolyline = 5,
    AddPolygon = 6,
    MoveFeature = 7,
    PickPoint = 8,
    VertexEdit = 9,
};

} // namespace Quillmere::Viewer
