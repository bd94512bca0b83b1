#pragma once

#include <cstdint>

namespace Quillmere::Viewer::Rendering {

// The drawing engine behind a backend object.
enum class RenderBackendKind : std::int32_t
{
    QtPainter = 0,
    SkiaCpu = 1,
    SkiaGpu = 2,
};

} // namespace Quillmere::Viewer::Rendering
