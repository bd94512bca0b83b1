#pragma once

#include "viewer/QuillmereViewerExport.h"

#include <functional>

namespace Quillmere::Viewer::Rendering {

// Runs a call on the application's GUI thread, later, in the order calls were
// posted. Safe from any thread; without an application object the call is
// dropped. The call is handed over through a mutex-guarded queue and the
// posted event carries no data, so the hand-over is a plain lock that race
// checkers can follow (Qt's event queue synchronises through primitives of
// its own that they cannot see).
QUILLMERE_VIEWER_EXPORT void postToGuiThread(std::function<void()> call);

} // namespace Quillmere::Viewer::Rendering
