#pragma once

#include "viewer/QuillmereViewerExport.h"
#include "viewer/feature_sources/GeometryCacheSnapshot.h"
#include "viewer/feature_sources/GisFeatureGeometry.h"

#include <QtGlobal>

#include <atomic>
#include <memory>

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
// entries are spread over shards by record index, each with its own lock,
// recency order and waiting readers; a hit locks one shard only and copies
// no point (the lists are implicitly shared). The budget is one number for
// all shards, and eviction takes the oldest entry across them (each shard
// publishes the time of its oldest use). The lock of a shard is held only
// for bookkeeping: decoding, and freeing an evicted geometry, happen outside.
class QUILLMERE_VIEWER_EXPORT GisFeatureGeometryCache
{
public:
    static constexpr qint64 kDefaultMaxCost = 250000;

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
        // fits the budget, then unregisters the decode and wakes the waiting
        // readers. Only the first call counts.
        void finish(const GisFeatureGeometry* decoded);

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

    // Drops every entry, zeroes the counters and restores the default budget.
    // Only while no thread reads.
    void clear();

private:
    struct Entry;
    struct Shard;

    Shard& shardFor(int record) const;
    void finish(int record, const GisFeatureGeometry* decoded);
    // Evicts the oldest entries across all shards until the total cost is
    // at most the limit, holding one shard's lock at a time.
    void evictDownTo(qint64 limit);

    std::unique_ptr<Shard[]> m_shards;
    std::atomic<qint64> m_maxCost { kDefaultMaxCost };
    std::atomic<qint64> m_totalCost { 0 };
    std::atomic<qint64> m_entryCount { 0 };
};

} // namespace Quillmere::Viewer::FeatureSources
