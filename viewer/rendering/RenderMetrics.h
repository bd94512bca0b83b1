#pragma once

#include <mutex>

namespace Quillmere::Viewer::Rendering {

// Counters of one render job, filled by its workers under the mutex.
struct RenderMetrics
{
    std::mutex mutex;
    int generation = 0;
};

} // namespace Quillmere::Viewer::Rendering
