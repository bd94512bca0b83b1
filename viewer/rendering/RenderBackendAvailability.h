#pragma once

#include <QString>

namespace Quillmere::Viewer::Rendering {

// One row of the backend availability report shown by the diagnostics.
struct RenderBackendAvailability
{
    // A RenderBackendKind value.
    int kind = 0;
    QString name;
    bool available = false;
    // The kind draws on the GPU.
    bool hardware = false;
    // Fixed explanatory text; it does not follow availability.
    QString detail;
};

} // namespace Quillmere::Viewer::Rendering
