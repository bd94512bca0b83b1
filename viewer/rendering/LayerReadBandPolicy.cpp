#include "viewer/rendering/LayerReadBandPolicy.h"

#include "viewer/rendering/JobLayerRead.h"

#include <algorithm>
#include <thread>

namespace Quillmere::Viewer::Rendering {

namespace {

// Of the memory the budget leaves a layer read in bands, what one band is cut
// to take: its bands are read one at a time, and the reckoning of each band
// from a sample of the layer may fall short.
constexpr double BandShare = 0.8;
// How often a tile that is a band of its own reads again after waiting for
// the memory other reads hold, and how long the passes of one job may wait
// for such memory in all.
constexpr int MaxTileReadRetries = 3;
constexpr std::chrono::milliseconds JobReadWait(2000);

} // namespace

LayerReadBandPolicy::FirstCut LayerReadBandPolicy::firstCut(const LayerReadIdentity& identity,
    qint64 keptBytes, const JobLayerReads& reads,
    const std::function<std::vector<double>()>& tileShares) const
{
    FirstCut cut;
    const qint64 size = rememberedSize(identity);
    const qint64 budget = JobLayerRead::memoryBudget();
    const qint64 others = JobLayerRead::memoryInUse() - keptBytes;
    if (size < 0 || others + keptBytes + size <= budget)
        return cut;
    // Not with the last read beside it: that goes (a read in bands takes
    // nothing from it anyway).
    cut.keepKept = false;
    if (others + size <= budget)
        return cut;
    // Each band's share of the view taken from how much of the layer its
    // tiles show.
    std::vector<double> weights = tileShares();
    double area = 0.0;
    for (const double shown : weights)
        area += shown;
    for (double& weight : weights)
        weight = area > 0.0 ? weight / area * double(size) : double(size) / double(weights.size());
    cut.banding.bandOfTile = reads.bandsByWeight(weights, double(budget - others) * BandShare);
    cut.banding.weights = std::move(weights);
    return cut;
}

LayerReadBandPolicy::Step LayerReadBandPolicy::afterOverBudget(JobLayerReads& reads, int layerIndex,
    int bandingVersion, int band, const JobLayerRead& pass, qint64 othersKeptBytes, int& retries)
{
    const LayerReadBanding banding = reads.bandingOf(layerIndex, [] { return LayerReadBanding(); });
    // Another pass of the same read has cut the tiles anew already.
    if (banding.version != bandingVersion)
        return Step::ReadAgain;

    // What the read found of each tile so far (the other tiles as they were).
    const qint64 projected = pass.projectedBytes();
    std::vector<double> weights(std::size_t(reads.tiles().size()), 0.0);
    for (qsizetype w = 0; w < pass.windows().size(); ++w) {
        const int tile = static_cast<int>(reads.tiles().indexOf(pass.windows().at(w).tile));
        if (tile >= 0)
            weights[std::size_t(tile)] = double(pass.projectedWindowBytes(int(w)));
    }
    if (banding.count == 1) {
        // A read of all tiles says what the layer's view takes at this scale.
        rememberSize(pass.identity, projected);
    } else {
        // The tiles of other bands keep the weights they were cut by; those
        // of this band now show theirs.
        for (std::size_t t = 0; t < weights.size(); ++t) {
            if (banding.bandOf(int(t)) != band)
                weights[t] = std::max(weights[t], banding.weights.size() > t ? banding.weights[t] : 0.0);
        }
    }
    // What the budget leaves this layer: its bands are read one at a time,
    // and the memory of other reads is theirs.
    const qint64 budget = JobLayerRead::memoryBudget();
    const qint64 available = budget - std::max<qint64>(0, JobLayerRead::memoryInUse() - pass.bytes());
    if (reads.tilesOfBand(banding, band).size() > 1) {
        reads.rebandLayer(layerIndex, banding.version,
            reads.bandsByWeight(weights, double(available) * BandShare), weights);
        return Step::ReadAgain;
    }
    // A tile alone. Its read cannot fit when it alone takes more than the
    // budget, or more than what the reads that stay while the job runs leave
    // (the reads kept from the frame before, and this job's reads of all
    // tiles of other layers). Else the memory it lacks is held by reads on
    // their way out (a band before, an earlier cut, a job that ends), which
    // it waits for; its band's read is made anew.
    if (++retries > MaxTileReadRetries || projected > budget
        || othersKeptBytes + reads.heldUntilJobEnds(layerIndex) + projected > budget)
        return Step::ReadOnItsOwn;
    reads.rebandLayer(layerIndex, banding.version, banding.bandOfTile, banding.weights);
    return Step::WaitThenReadAgain;
}

bool LayerReadBandPolicy::waitForMemory(
    qint64 need, JobLayerReads& reads, const std::function<bool()>& cancelled)
{
    if (JobLayerRead::memoryInUse() + need <= JobLayerRead::memoryBudget())
        return true;
    const auto deadline = reads.memoryWaitDeadline(JobReadWait);
    JobLayerRead::noteMemoryWait();
    for (;;) {
        if (cancelled() || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (JobLayerRead::memoryInUse() + need <= JobLayerRead::memoryBudget())
            return true;
    }
}

qint64 LayerReadBandPolicy::rememberedSize(const LayerReadIdentity& identity) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_sizes.find(identity.layer);
    return found != m_sizes.end() && found->second.first.sameSizeAs(identity) ? found->second.second : -1;
}

qint64 LayerReadBandPolicy::rememberedSizeOf(const void* layer) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_sizes.find(layer);
    return found != m_sizes.end() ? found->second.second : -1;
}

void LayerReadBandPolicy::rememberSize(const LayerReadIdentity& identity, qint64 bytes)
{
    std::lock_guard lock(m_mutex);
    m_sizes[identity.layer] = { identity, bytes };
}

void LayerReadBandPolicy::forgetSizes()
{
    std::lock_guard lock(m_mutex);
    m_sizes.clear();
}

} // namespace Quillmere::Viewer::Rendering
