/*
 * Decides whether a finished route search gave a usable result.
 */
#include "viewer/GisViewerRouteResult.h"

namespace Quillmere::Viewer {

bool GisViewerRouteResult::succeeded() const
{
    // A found route can still carry a projection or layer error.
    return errorMessage.isEmpty() && route.found && !route.nodes.isEmpty();
}

} // namespace Quillmere::Viewer
