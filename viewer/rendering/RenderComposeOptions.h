#pragma once

#include <QColor>

namespace Quillmere::Viewer::Rendering {

// How a composed tile starts before its layers are drawn on it.
struct RenderComposeOptions
{
    QColor backgroundColor;
    // Start fully transparent instead of filled with backgroundColor.
    bool transparent = false;
};

} // namespace Quillmere::Viewer::Rendering
