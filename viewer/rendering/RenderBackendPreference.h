#pragma once

#include <cstdint>

namespace Quillmere::Viewer::Rendering {

// Which drawing engine a host asks for. Only the painter backend exists in
// this system; the others are accepted and resolved to it.
enum class RenderBackendPreference : std::int32_t
{
    Auto = 0,
    QtPainter = 1,
    SkiaCpu = 2,
    SkiaGpu = 3,
};

} // namespace Quillmere::Viewer::Rendering
