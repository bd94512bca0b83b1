#pragma once

#include "viewer/rendering/RenderBackendPreference.h"

namespace Quillmere::Viewer::Rendering {

// How many pool threads draw the tiles of one render job, with the figures
// the job's worker row reports beside the count.
struct RenderWorkerPlan
{
    int workers = 1;
    // The GPU rule applied and every visible layer is a vector layer.
    bool gpuVectorOnlyWorkers = false;
    // Most threads a vector-only GPU render uses on this machine.
    int gpuVectorWorkerLimit = 1;
    // Threads that would read GPU tiles back while others draw; 1 only when
    // the GPU rule applies to a mixed render of at least three tiles.
    int gpuReadbackPipelineWorkers = 0;
};

// Inputs of the worker count: the machine's hardware threads (at least 1),
// the job's tile count and what the job's plan and context say.
struct RenderWorkerPlanInput
{
    int hardwareThreads = 1;
    int tileCount = 0;
    bool singleGpuWorker = false;
    bool useHardware = false;
    RenderBackendPreference backendPreference = RenderBackendPreference::Auto;
    int visibleLayerCount = 0;
    // Every visible layer of the plan is a vector layer.
    bool visibleLayersAllVector = true;
};

} // namespace Quillmere::Viewer::Rendering
