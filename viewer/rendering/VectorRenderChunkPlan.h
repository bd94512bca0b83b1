#pragma once

#include "viewer/QuillmereViewerExport.h"
#include "viewer/rendering/VectorRenderChunkRange.h"

#include <QList>
#include <QString>

namespace Quillmere::Viewer::Rendering {

// How one vector layer pass groups its record list into chunks. The pass runs
// the chunks one after another on its own thread; the plan fixes what the
// per-chunk timings measure. The planner's proposal is kept beside the plan
// that runs so that the diagnostics can show both.
//
// After build(): both range lists are non-empty, cover offsets 0 .. R-1 once
// each in ascending order, and every range but the last has the same count.
struct QUILLMERE_VIEWER_EXPORT VectorRenderChunkPlan
{
    // Records per chunk the planner aims at; passes below it are never split.
    static constexpr int TargetRecords = 2048;
    // The most chunks a plan proposes, however many records or threads.
    static constexpr int MaxWorkers = 4;

    QList<VectorRenderChunkRange> ranges;
    bool eligible = false;
    // "below-threshold", "preview", "labels-enabled", "eligible" or
    // "single-chunk".
    QString reason;
    int workers = 1;
    int targetRecords = TargetRecords;
    QList<VectorRenderChunkRange> proposedRanges;
    bool proposedEligible = false;
    QString proposedReason;
    int proposedWorkers = 1;

    // The plan for recordCount records. Short passes, preview passes and
    // passes that collect labels stay one chunk, tested in that order.
    // hardwareThreads is std::thread::hardware_concurrency(); 0 (unknown)
    // counts as 1.
    static VectorRenderChunkPlan build(int recordCount, bool preview, bool labels, unsigned hardwareThreads);
};

// "start:count" per range, joined by "," without blanks; empty for no ranges.
QUILLMERE_VIEWER_EXPORT QString vectorRenderChunkRangesText(const QList<VectorRenderChunkRange>& ranges);

} // namespace Quillmere::Viewer::Rendering
