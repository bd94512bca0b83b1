#pragma once

#include <QString>

namespace Quillmere::Viewer::Rendering {

// What a backend can do, read once per pass by the drawing code.
struct RenderBackendCapabilities
{
    // Display name, shown by the diagnostics and the backend report.
    QString name;
    // A GPU backend: workers holding one draw tiles whole, never layer by
    // layer on threads of their own.
    bool gpuAccelerated = false;
    // Most rings one polygon batch may hold, and most points summed over
    // them; the vector painters close a batch before it would exceed either.
    int maxPolygonBatchParts = 0;
    int maxPolygonBatchPoints = 0;
};

} // namespace Quillmere::Viewer::Rendering
