#pragma once

namespace Quillmere::Viewer::Labeling {

// Counters of one LabelEngine::resolveCollisions call, in the order of the
// keys of the label render row.
struct LabelResolveStats
{
    // Candidates visible at the render scale.
    int visible = 0;
    // Candidates after the spatial reordering (equals visible).
    int ordered = 0;
    // Valid alternatives that were tried.
    int alternativesTested = 0;
    // Labels accepted by the placement pass.
    int accepted = 0;
    // Labels in the returned list.
    int drawn = 0;
    // Alternatives rejected by the repeat-distance test.
    int repeatRejected = 0;
    // Alternatives rejected because they overlap an accepted label.
    int collisionRejected = 0;
    // Candidates for which no alternative was accepted.
    int placementRejected = 0;
    // Alternatives that overlap an obstacle and got the obstacle penalty.
    int obstaclePenalized = 0;
    // Labels accepted without collision tests.
    int overlapAccepted = 0;
};

} // namespace Quillmere::Viewer::Labeling
