#pragma once

#include "core/QuillmereCoreExport.h"

#include <limits>

namespace Quillmere::Core::Routing {

// An opening interval of a node in whatever time unit the caller uses; no search
// reads it. The default has no closing time.
struct QUILLMERE_CORE_EXPORT RoutingTimeWindow
{
    double openTime = 0.0;
    double closeTime = std::numeric_limits<double>::max();

    bool isOpen() const { return closeTime == std::numeric_limits<double>::max(); }
    // Both bounds included; a NaN time is never contained.
    bool contains(double t) const { return openTime <= t && t <= closeTime; }
};

} // namespace Quillmere::Core::Routing
