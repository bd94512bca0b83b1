#pragma once

#include "viewer/QuillmereViewerExport.h"
#include "viewer/rendering/IRenderBackend.h"
#include "viewer/rendering/RenderBackendAvailability.h"
#include "viewer/rendering/RenderBackendCreateResult.h"
#include "viewer/rendering/RenderBackendPreference.h"

#include <QList>

#include <memory>

namespace Quillmere::Viewer::Rendering {

// The one place a drawing backend is chosen. The answer always works: a kind
// that cannot be created falls back, at last to the painter backend, and the
// result says so in fallbackUsed and message. A preference value outside the
// enum is taken as Auto. Keeps no state; safe to call from any thread.
QUILLMERE_VIEWER_EXPORT RenderBackendCreateResult createRenderBackendWithDiagnostics(
    RenderBackendPreference preference, bool hardwareRequested);

// The backend of createRenderBackendWithDiagnostics, without its texts.
QUILLMERE_VIEWER_EXPORT std::unique_ptr<IRenderBackend> createRenderBackend(
    RenderBackendPreference preference, bool hardwareRequested);

// The backend for the Auto preference.
QUILLMERE_VIEWER_EXPORT std::unique_ptr<IRenderBackend> createRenderBackend(bool hardwareRequested);

// One row per backend kind, in kind order, for the diagnostics text.
QUILLMERE_VIEWER_EXPORT QList<RenderBackendAvailability> renderBackendAvailabilityReport();

} // namespace Quillmere::Viewer::Rendering
