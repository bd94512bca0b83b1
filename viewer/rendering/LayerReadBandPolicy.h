#pragma once

#include "viewer/QuillmereViewerExport.h"
#include "viewer/rendering/LayerReadBanding.h"
#include "viewer/rendering/LayerReadIdentity.h"

#include <QtGlobal>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace Quillmere::Viewer::Rendering {

class JobLayerRead;
class JobLayerReads;

// When a layer's shared read in a render job is read in bands of tiles, and
// how the tiles are cut: the job's read of all tiles, unless the layer's view
// is remembered to take more than the budget leaves; a read that goes over
// budget cuts its tiles anew by what it found of each; a tile that is a band
// of its own and still does not fit is drawn record by record, at once when
// its memory cannot come (it alone is over the budget, or the reads that
// stay while the job runs leave too little), else after a wait for the reads
// on their way out, within one allowance for the whole job.
//
// It remembers what the last read of each layer's view took (or would have
// taken), by the read's identity: how a job first reads the layer while the
// layer's content, style and the scale stay.
//
// Threads: any render thread, and the thread that keeps a job's reads.
class QUILLMERE_VIEWER_EXPORT LayerReadBandPolicy
{
public:
    // The first cut of a layer's tiles in a job, and whether the layer's kept
    // read (the frame before's, of the same size identity) may stay beside
    // the layer's new read.
    struct FirstCut
    {
        LayerReadBanding banding;
        bool keepKept = true;
    };
    // `keptBytes`: what the layer's kept read holds (0 without one); the
    // reads of the process hold JobLayerRead::memoryInUse() with it.
    // `tileShares`: how much of the layer each tile of the job shows (any
    // unit), asked only when the layer is read in bands.
    FirstCut firstCut(const LayerReadIdentity& identity, qint64 keptBytes, const JobLayerReads& reads,
        const std::function<std::vector<double>()>& tileShares) const;

    // What a pass does once its job's read of the layer ended over budget.
    enum class Step
    {
        // The tiles were cut anew (by this pass or another): it asks for its
        // band's read again.
        ReadAgain,
        // It waits for the memory of reads on their way out (waitForMemory),
        // then reads again.
        WaitThenReadAgain,
        // It draws record by record, as a pass without a shared read does.
        ReadOnItsOwn,
    };
    // `pass`: the read that went over budget, of the banding of that version
    // and band; `othersKeptBytes`: what the kept reads of other layers hold
    // (memory that stays while the job runs); `retries`: the pass's count of
    // waits so far, which this counts.
    Step afterOverBudget(JobLayerReads& reads, int layerIndex, int bandingVersion, int band,
        const JobLayerRead& pass, qint64 othersKeptBytes, int& retries);
    // Waits until the reads of the process leave `need` bytes of the budget
    // (or `cancelled` answers true, or the job's allowance is spent); whether
    // they do.
    static bool waitForMemory(qint64 need, JobLayerReads& reads, const std::function<bool()>& cancelled);

    // What the last read of the layer's view of that size identity took, or
    // -1.
    qint64 rememberedSize(const LayerReadIdentity& identity) const;
    // The same for whatever identity was remembered last for the layer: for
    // tests.
    qint64 rememberedSizeOf(const void* layer) const;
    void rememberSize(const LayerReadIdentity& identity, qint64 bytes);
    void forgetSizes();

private:
    mutable std::mutex m_mutex;
    std::map<const void*, std::pair<LayerReadIdentity, qint64>> m_sizes;
};

} // namespace Quillmere::Viewer::Rendering
