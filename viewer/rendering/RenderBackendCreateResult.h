#pragma once

#include "viewer/rendering/IRenderBackend.h"

#include <QString>

#include <memory>

namespace Quillmere::Viewer::Rendering {

// What the backend factory made of a request: the backend itself (never null,
// owned by the result and then by whoever takes it) and the texts the
// diagnostics show about the choice.
struct RenderBackendCreateResult
{
    std::unique_ptr<IRenderBackend> backend;
    // What was asked for: "Qt Painter", "Skia CPU", "Skia GPU", "Auto
    // hardware" or "Auto software".
    QString requestedName;
    // The name the created backend gives in its capabilities.
    QString activeName;
    // Empty, or why another kind than the one asked for was created.
    QString message;
    // The backend created is not the kind asked for (for Auto: not the first
    // choice).
    bool fallbackUsed = false;
};

} // namespace Quillmere::Viewer::Rendering
