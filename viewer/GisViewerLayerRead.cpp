// The widget's side of the shared reads of file-backed layers
// (Rendering::JobLayerRead, made by Rendering::FileLayerRead): which read a
// pass draws from, what it does when its job's read goes over budget
// (Rendering::LayerReadBandPolicy decides), and the complete reads kept from
// one job for the next.

#include "viewer/GisViewer.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"
#include "viewer/rendering/FileLayerRead.h"
#include "viewer/rendering/JobLayerRead.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

namespace Quillmere::Viewer {

namespace {

using Core::Layers::GisLayerVector;
using Core::Shapes::GisExtent;
using Rendering::JobLayerRead;
using Rendering::LayerReadBandPolicy;
using Rendering::LayerReadIdentity;
using Rendering::RenderContext;

} // namespace

double GisViewer::passUnitsPerPixel(const GisLayer& layer, const RenderContext& context) const
{
    // Map units per pixel become layer units per pixel when the layer has a
    // coordinate system of its own: the view's query extent in the layer's
    // system is compared with the same extent in the map's. The view's
    // extent, not the query cut to the layer's own extent: a layer smaller
    // than the view would otherwise shrink the figure, and polygons too
    // small to see would be read and drawn in full.
    double unitsPerPixel = context.scale > 0.0 ? 1.0 / context.scale : 0.0;
    const GisExtent viewInLayer
        = canTransform(&layer, context) ? layerViewportQueryExtent(&layer, context) : context.queryExtent;
    const GisExtent& mapQuery = context.queryExtent;
    if (viewInLayer.isEmpty() || mapQuery.isEmpty())
        return unitsPerPixel;
    double ratio = 0.0;
    if (mapQuery.width() != 0.0)
        ratio = std::abs(viewInLayer.width()) / std::abs(mapQuery.width());
    if (mapQuery.height() != 0.0)
        ratio = std::max(ratio, std::abs(viewInLayer.height()) / std::abs(mapQuery.height()));
    if (std::isfinite(ratio) && ratio > 0.0)
        unitsPerPixel *= ratio;
    return unitsPerPixel;
}

std::shared_ptr<JobLayerRead> GisViewer::layerReadForPass(const LayerEntry& entry, int layerIndex,
    const RenderContext& context, const GisExtent& layerExtent, double unitsPerPixel, int& window) const
{
    const PassLayerRead pass = passLayerRead(entry, layerIndex, context, layerExtent, unitsPerPixel);
    window = pass.window;
    return pass.read;
}

GisViewer::PassLayerRead GisViewer::passLayerRead(const LayerEntry& entry, int layerIndex,
    const RenderContext& context, const GisExtent& layerExtent, double unitsPerPixel) const
{
    PassLayerRead pass;
    const auto* layer = dynamic_cast<const GisLayerVector*>(entry.layer);
    if (layer == nullptr)
        return pass;
    // A job's read, made for all its tiles, or for the band of tiles the
    // pass's tile lies in, when the first of them asks.
    if (context.layerReads && layerIndex >= 0) {
        Rendering::JobLayerReads& reads = *context.layerReads;
        const int tileIndex = static_cast<int>(reads.tiles().indexOf(context.target));
        if (tileIndex >= 0) {
            const Rendering::JobLayerReads::Banding banding
                = reads.bandingOf(layerIndex, [&]() { return firstBanding(entry, reads); });
            const int band = banding.bandOf(tileIndex);
            std::shared_ptr<JobLayerRead> shared = reads.readFor(
                layerIndex, banding, band,
                [&]() -> std::shared_ptr<JobLayerRead> {
                    QList<JobLayerRead::Window> windows;
                    for (const QRect& tile : reads.tilesOfBand(banding, band)) {
                        const RenderContext tileContext = createTileRenderContext(reads.context(), tile);
                        JobLayerRead::Window each;
                        each.tile = tile;
                        each.layerExtent = layerQueryExtent(layer, tileContext);
                        each.mapExtent = tileContext.queryExtent;
                        each.unitsPerPixel = passUnitsPerPixel(*layer, tileContext);
                        windows.append(each);
                    }
                    // The last complete read of the layer, kept for this job; it
                    // stays kept until a newer read completes, so that a job cut
                    // short leaves it to the next.
                    std::shared_ptr<JobLayerRead> previous;
                    if (banding.count == 1) {
                        std::lock_guard lock(keptLayerReadsMutex);
                        const auto found = keptLayerReads.find(entry.layer);
                        if (found != keptLayerReads.end())
                            previous = found->second;
                    }
                    return Rendering::FileLayerRead::make(
                        *this, entry, reads.context(), std::move(windows), std::move(previous));
                },
                [&]() { return isRenderCancelled(context); });
            if (shared) {
                pass.window
                    = shared->windowOf(context.target, layerExtent, context.queryExtent, unitsPerPixel);
                pass.ofJob = true;
                pass.bandingVersion = banding.version;
                pass.band = band;
                if (pass.window >= 0 && shared->scale == JobLayerRead::mappingScale(context.scale)) {
                    pass.read = std::move(shared);
                    return pass;
                }
                pass = PassLayerRead();
            }
        }
    }
    // Otherwise the pass reads its own window the same way.
    JobLayerRead::Window own;
    own.tile = context.target;
    own.layerExtent = layerExtent;
    own.mapExtent = context.queryExtent;
    own.unitsPerPixel = unitsPerPixel;
    pass.read = Rendering::FileLayerRead::make(*this, entry, context, { own });
    if (pass.read)
        pass.window = 0;
    return pass;
}

Rendering::LayerReadBanding GisViewer::firstBanding(
    const LayerEntry& entry, const Rendering::JobLayerReads& reads) const
{
    const auto* layer = dynamic_cast<const GisLayerVector*>(entry.layer);
    if (layer == nullptr)
        return {};
    // As the layer's reads know their source (FileLayerRead).
    const auto* source
        = dynamic_cast<const FeatureSources::GdalShapefileFeatureSource*>(entry.featureSource.get());
    const LayerReadIdentity identity = LayerReadIdentity::of(*layer, source, reads.context());
    // The layer's kept read stays only for a job of its scale and content:
    // else its memory is better given to this one.
    std::shared_ptr<JobLayerRead> kept;
    {
        std::lock_guard lock(keptLayerReadsMutex);
        const auto found = keptLayerReads.find(entry.layer);
        if (found != keptLayerReads.end()) {
            if (found->second->identity.sameSizeAs(identity))
                kept = found->second;
            else
                keptLayerReads.erase(found);
        }
    }
    const LayerReadBandPolicy::FirstCut cut
        = layerReadBands.firstCut(identity, kept ? kept->bytes() : 0, reads, [&]() {
              // How much of the layer's extent each tile shows.
              const GisExtent layerExtent = layer->extent();
              std::vector<double> shares;
              for (const QRect& tile : reads.tiles()) {
                  const GisExtent window
                      = layerQueryExtent(layer, createTileRenderContext(reads.context(), tile));
                  double shown = 0.0;
                  if (!window.isEmpty() && !layerExtent.isEmpty()) {
                      const double w = std::min(window.xMax(), layerExtent.xMax())
                          - std::max(window.xMin(), layerExtent.xMin());
                      const double h = std::min(window.yMax(), layerExtent.yMax())
                          - std::max(window.yMin(), layerExtent.yMin());
                      shown = w > 0.0 && h > 0.0 ? w * h : 0.0;
                  }
                  shares.push_back(shown);
              }
              return shares;
          });
    if (!cut.keepKept && kept) {
        std::lock_guard lock(keptLayerReadsMutex);
        const auto found = keptLayerReads.find(entry.layer);
        if (found != keptLayerReads.end() && found->second == kept)
            keptLayerReads.erase(found);
    }
    return cut.banding;
}

GisViewer::PassLayerRead GisViewer::readLayerForPass(const LayerEntry& entry, int layerIndex,
    const RenderContext& context, const GisExtent& layerExtent, double unitsPerPixel) const
{
    int retries = 0;
    for (;;) {
        PassLayerRead pass = passLayerRead(entry, layerIndex, context, layerExtent, unitsPerPixel);
        if (!pass.read)
            return pass;
        const JobLayerRead::State state = pass.read->complete();
        pass.complete = state == JobLayerRead::State::Complete;
        pass.cancelled = state == JobLayerRead::State::Cancelled;
        if (state != JobLayerRead::State::OverBudget || !pass.ofJob)
            return pass;

        // The job's read would take more than the budget leaves. The layer's
        // kept read goes; those of other layers stay while the job runs.
        qint64 othersKeptBytes = 0;
        {
            std::lock_guard lock(keptLayerReadsMutex);
            keptLayerReads.erase(entry.layer);
            for (const auto& [keptLayer, kept] : keptLayerReads)
                othersKeptBytes += kept ? kept->bytes() : 0;
        }
        Rendering::JobLayerReads& reads = *context.layerReads;
        switch (layerReadBands.afterOverBudget(
            reads, layerIndex, pass.bandingVersion, pass.band, *pass.read, othersKeptBytes, retries)) {
        case LayerReadBandPolicy::Step::ReadAgain:
            break;
        case LayerReadBandPolicy::Step::ReadOnItsOwn:
            return pass;
        case LayerReadBandPolicy::Step::WaitThenReadAgain: {
            const qint64 need = pass.read->projectedBytes();
            pass = PassLayerRead();
            if (!LayerReadBandPolicy::waitForMemory(
                    need, reads, [&]() { return isRenderCancelled(context); }))
                return pass;
            break;
        }
        }
    }
}

qint64 GisViewer::layerReadMemoryBudget()
{
    return JobLayerRead::memoryBudget();
}

void GisViewer::setLayerReadMemoryBudget(qint64 bytes)
{
    JobLayerRead::setMemoryBudget(bytes);
}

void GisViewer::keepLayerReads(const Rendering::JobLayerReads& reads) const
{
    // The job's reads are gathered before the kept reads' lock is taken: a
    // tile making a read holds the job's lock and then takes the kept reads'.
    std::vector<std::pair<const GisLayer*, std::shared_ptr<JobLayerRead>>> complete;
    reads.forEachRead([&reads, &complete](int layerIndex, const std::shared_ptr<JobLayerRead>& read) {
        if (read && read->state() == JobLayerRead::State::Complete && layerIndex >= 0
            && layerIndex < reads.context().layers.size())
            complete.emplace_back(reads.context().layers.at(layerIndex).layer, read);
    });
    std::lock_guard lock(keptLayerReadsMutex);
    // Under the lock: an invalidation advances the generation before it
    // drops the kept reads, so a stale job keeps nothing.
    if (isRenderCancelled(reads.context()))
        return;
    for (auto& [layer, read] : complete) {
        Rendering::FileLayerRead::forgetPrevious(*read);
        layerReadBands.rememberSize(read->identity, read->bytes());
        keptLayerReads[layer] = std::move(read);
    }
}

void GisViewer::clearKeptLayerReads() const
{
    std::map<const GisLayer*, std::shared_ptr<JobLayerRead>> dropped;
    {
        std::lock_guard lock(keptLayerReadsMutex);
        dropped.swap(keptLayerReads);
        layerReadBands.forgetSizes();
    }
}

} // namespace Quillmere::Viewer
