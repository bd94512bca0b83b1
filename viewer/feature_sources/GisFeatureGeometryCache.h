#pragma once

#include "viewer/QuillmereViewerExport.h"
#include "viewer/feature_sources/GeometryCacheSnapshot.h"
#include "viewer/feature_sources/GisFeatureGeometry.h"

#include <QtGlobal>

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

namespace Quillmere::Viewer::FeatureSources {

// The decoded geometries of one feature source, shared by every thread that
// reads it, with a protocol that lets exactly one thread decode a record
// while others asking for the same record wait for its result.
//
// The cost of an entry is its number of points; the total cost stays within
// the maximum cost by evicting the least recently used entries. A geometry
// without points or costlier than the whole budget is never cached.
//
// Threads: render workers hit the cache for every record they draw, so the
// entries are spread over shards by runs of consecutive record indexes, each
// shard with its own lock, table, recency order and waiting readers; a hit
// locks one shard only and copies no point (the lists are implicitly
// shared). The budget is one number for all shards, and eviction takes the
// oldest entry across them (each shard publishes the time of its oldest
// use): exactly so for the uses of one thread, roughly for uses by several
// threads within a few milliseconds, and roughly too while threads evict at
// once, when one whose oldest shard is locked takes from the next oldest
// rather than queue. The lock of a shard is held only for bookkeeping:
// decoding, and freeing an evicted geometry, happen outside.
//
// Memory: a scan through more records than the cache holds replaces an
// entry at every read. Entries are reused rather than allocated, and the
// lists of evicted geometries go back to the decoder (finish's spares) to be
// filled again; the next entries to go are fetched into the processor's
// caches ahead of their eviction.
class QUILLMERE_VIEWER_EXPORT GisFeatureGeometryCache
{
public:
    static constexpr qint64 kDefaultMaxCost = 250000;
    // Evicted geometries handed back to one decoder at most, and the most
    // points such a geometry may hold.
    static constexpr std::size_t kMaxSpares = 16;
    static constexpr qsizetype kMaxSparePoints = 256;

    // The right and duty to decode one record, from prepare(). finish()
    // caches the result and wakes the readers waiting for the record; a
    // ticket destroyed without finish() (an early return, an exception
    // passing) finishes without caching, so no reader waits forever. An
    // empty ticket (the read was served) does nothing.
    class QUILLMERE_VIEWER_EXPORT DecodeTicket
    {
    public:
        DecodeTicket() = default;
        DecodeTicket(DecodeTicket&& other) noexcept;
        DecodeTicket& operator=(DecodeTicket&& other) noexcept;
        DecodeTicket(const DecodeTicket&) = delete;
        DecodeTicket& operator=(const DecodeTicket&) = delete;
        ~DecodeTicket();

        // True until finish(): the holder must decode the record.
        bool isDecoder() const { return m_cache != nullptr; }
        // Caches a copy of the geometry when one is given, has points and
        // fits the budget (evicting first what it needs room for), then
        // unregisters the decode and wakes the waiting readers. Evicted
        // geometries of at most kMaxSparePoints points whose lists no one
        // else holds are moved into `spares` while it has fewer than
        // kMaxSpares, for the caller to fill again without allocating. Only
        // the first call counts.
        void finish(const GisFeatureGeometry* decoded, std::vector<GisFeatureGeometry>* spares = nullptr);

    private:
        friend class GisFeatureGeometryCache;
        DecodeTicket(GisFeatureGeometryCache* cache, int record);

        GisFeatureGeometryCache* m_cache = nullptr;
        int m_record = -1;
    };

    GisFeatureGeometryCache();
    ~GisFeatureGeometryCache();
    GisFeatureGeometryCache(const GisFeatureGeometryCache&) = delete;
    GisFeatureGeometryCache& operator=(const GisFeatureGeometryCache&) = delete;

    // For a record in the cache: marks it most recently used, copies it into
    // `cached` and returns an empty ticket. Otherwise waits while another
    // thread decodes the record (then looks again), and finally registers
    // the caller as the record's decoder. record must not be negative.
    DecodeTicket prepare(int record, GisFeatureGeometry& cached);

    qint64 maxCost() const { return m_maxCost.load(std::memory_order_relaxed); }
    // Sets the budget (a negative one counts as 0), evicts until the total
    // fits, and returns the previous budget.
    qint64 setMaxCost(qint64 maxCost);

    // The counters and sizes; each shard is read under its lock in turn.
    GeometryCacheSnapshot snapshot() const;

    // Counts decodes made without the cache (a window read decodes each of
    // its records once, for one pass); the snapshot's decodes include them.
    void countDecodesOutside(qint64 count);
    // Drops every entry, zeroes the counters and restores the default budget.
    // Only while no thread reads.
    void clear();

private:
    struct Entry;
    struct Shard;

    Shard& shardFor(int record) const;
    void finish(int record, const GisFeatureGeometry* decoded, std::vector<GisFeatureGeometry>* spares);
    // Evicts the oldest entries across all shards until the total cost
    // (`total` as last seen) is at most the limit, holding one shard's lock
    // at a time (for a few entries at most); evicted geometries no one else
    // holds go to `spares` while there is room. False when no entry was left
    // to evict before the total came down to the limit.
    bool evictDownTo(qint64 limit, std::vector<GisFeatureGeometry>* spares, qint64 total);

    std::unique_ptr<Shard[]> m_shards;
    // Unique in the process, for the eviction hints of the reading threads.
    const quint64 m_id;
    std::atomic<qint64> m_maxCost { kDefaultMaxCost };
    // Until when (coarse clock) evictions go in batches: set when threads
    // were seen evicting at once, seldom written.
    std::atomic<qint64> m_crowdedUntil { 0 };
    // Written at every decode by every reading thread: padded away from what
    // each read only reads (the shards, the budget) and from whatever follows
    // the cache, without aligning the cache (and its owner) to a cache line.
    [[maybe_unused]] char m_padBefore[64] {};
    std::atomic<qint64> m_totalCost { 0 };
    std::atomic<qint64> m_decodesOutside { 0 };
    // Threads evicting at this moment.
    std::atomic<int> m_evicting { 0 };
    [[maybe_unused]] char m_padAfter[64] {};
};

} // namespace Quillmere::Viewer::FeatureSources
