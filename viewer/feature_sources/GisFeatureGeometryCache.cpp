#include "viewer/feature_sources/GisFeatureGeometryCache.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace Quillmere::Viewer::FeatureSources {

namespace {

// A power of two well above the number of threads that read one source at
// once (four render workers, their per-tile threads and the GUI thread), so
// that two readers rarely meet on one lock.
constexpr std::size_t kShardCount = 16;
constexpr qint64 kNoTick = std::numeric_limits<qint64>::max();

qint64 clockTicks()
{
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

} // namespace

struct GisFeatureGeometryCache::Entry
{
    int record = -1;
    GisFeatureGeometry geometry;
    qint64 cost = 0;
    // When the entry was last used, on the steady clock.
    qint64 tick = 0;
    Entry* newer = nullptr;
    Entry* older = nullptr;
};

// Aligned so that the locks of two shards never share a cache line.
struct alignas(64) GisFeatureGeometryCache::Shard
{
    std::mutex mutex;
    std::condition_variable decodeFinished;
    // Node-based, so an entry stays where it is while the recency list links it.
    std::unordered_map<int, Entry> entries;
    std::unordered_set<int> decodesInFlight;
    Entry* newest = nullptr;
    Entry* oldest = nullptr;
    qint64 lastTick = 0;
    // The tick of `oldest`, readable without the lock by an evicting thread.
    std::atomic<qint64> oldestTick { kNoTick };
    qint64 hits = 0;
    qint64 decodes = 0;
    qint64 inserts = 0;

    // Taken under the lock, and never behind the shard's previous tick, so
    // the recency list stays ordered by tick.
    qint64 nextTick()
    {
        lastTick = std::max(clockTicks(), lastTick + 1);
        return lastTick;
    }

    void publishOldest() { oldestTick.store(oldest ? oldest->tick : kNoTick, std::memory_order_relaxed); }

    void unlink(Entry& entry)
    {
        (entry.newer ? entry.newer->older : newest) = entry.older;
        (entry.older ? entry.older->newer : oldest) = entry.newer;
        entry.newer = entry.older = nullptr;
    }

    void linkNewest(Entry& entry)
    {
        entry.older = newest;
        entry.newer = nullptr;
        (newest ? newest->newer : oldest) = &entry;
        newest = &entry;
    }

    void touch(Entry& entry)
    {
        entry.tick = nextTick();
        if (newest != &entry) {
            unlink(entry);
            linkNewest(entry);
        }
        publishOldest();
    }
};

GisFeatureGeometryCache::DecodeTicket::DecodeTicket(GisFeatureGeometryCache* cache, int record)
    : m_cache(cache)
    , m_record(record)
{
}

GisFeatureGeometryCache::DecodeTicket::DecodeTicket(DecodeTicket&& other) noexcept
    : m_cache(std::exchange(other.m_cache, nullptr))
    , m_record(other.m_record)
{
}

GisFeatureGeometryCache::DecodeTicket& GisFeatureGeometryCache::DecodeTicket::operator=(
    DecodeTicket&& other) noexcept
{
    if (this != &other) {
        finish(nullptr);
        m_cache = std::exchange(other.m_cache, nullptr);
        m_record = other.m_record;
    }
    return *this;
}

GisFeatureGeometryCache::DecodeTicket::~DecodeTicket()
{
    finish(nullptr);
}

void GisFeatureGeometryCache::DecodeTicket::finish(const GisFeatureGeometry* decoded)
{
    if (GisFeatureGeometryCache* cache = std::exchange(m_cache, nullptr))
        cache->finish(m_record, decoded);
}

GisFeatureGeometryCache::GisFeatureGeometryCache()
    : m_shards(std::make_unique<Shard[]>(kShardCount))
{
}

GisFeatureGeometryCache::~GisFeatureGeometryCache() = default;

GisFeatureGeometryCache::Shard& GisFeatureGeometryCache::shardFor(int record) const
{
    return m_shards[static_cast<unsigned>(record) % kShardCount];
}

GisFeatureGeometryCache::DecodeTicket GisFeatureGeometryCache::prepare(int record, GisFeatureGeometry& cached)
{
    Shard& shard = shardFor(record);
    GisFeatureGeometry hit;
    {
        std::unique_lock lock(shard.mutex);
        for (;;) {
            if (const auto found = shard.entries.find(record); found != shard.entries.end()) {
                shard.touch(found->second);
                ++shard.hits;
                // Shares the lists: no point is copied under the lock.
                hit = found->second.geometry;
                break;
            }
            if (!shard.decodesInFlight.contains(record)) {
                shard.decodesInFlight.insert(record);
                ++shard.decodes;
                return DecodeTicket(this, record);
            }
            shard.decodeFinished.wait(lock);
        }
    }
    // What the caller's geometry held before is freed here, outside the lock.
    cached = std::move(hit);
    return {};
}

void GisFeatureGeometryCache::finish(int record, const GisFeatureGeometry* decoded)
{
    const qint64 cost = decoded && !decoded->points.isEmpty()
        ? std::min<qint64>(decoded->points.size(), std::numeric_limits<int>::max())
        : 0;
    Shard& shard = shardFor(record);
    bool overBudget = false;
    {
        std::lock_guard lock(shard.mutex);
        if (cost > 0 && cost <= maxCost()) {
            if (const auto found = shard.entries.find(record); found != shard.entries.end()) {
                shard.touch(found->second);
            } else {
                // A failed allocation only means the geometry is not cached;
                // the decode must still be unregistered below.
                try {
                    Entry& entry = shard.entries.try_emplace(record).first->second;
                    entry.record = record;
                    entry.geometry = *decoded;
                    entry.cost = cost;
                    entry.tick = shard.nextTick();
                    shard.linkNewest(entry);
                    shard.publishOldest();
                    ++shard.inserts;
                    m_entryCount.fetch_add(1, std::memory_order_relaxed);
                    overBudget = m_totalCost.fetch_add(cost) + cost > maxCost();
                } catch (const std::bad_alloc&) {
                }
            }
        }
        shard.decodesInFlight.erase(record);
    }
    shard.decodeFinished.notify_all();
    if (overBudget)
        evictDownTo(maxCost());
}

void GisFeatureGeometryCache::evictDownTo(qint64 limit)
{
    while (m_totalCost.load() > limit) {
        Shard* victimShard = nullptr;
        qint64 oldestTick = kNoTick;
        for (std::size_t i = 0; i < kShardCount; ++i) {
            const qint64 tick = m_shards[i].oldestTick.load(std::memory_order_relaxed);
            if (tick < oldestTick) {
                oldestTick = tick;
                victimShard = &m_shards[i];
            }
        }
        if (victimShard == nullptr)
            return;
        // Freed after the lock is let go.
        GisFeatureGeometry victim;
        {
            std::lock_guard lock(victimShard->mutex);
            if (m_totalCost.load() <= limit)
                return;
            Entry* entry = victimShard->oldest;
            if (entry == nullptr)
                continue;
            victim = std::move(entry->geometry);
            m_totalCost.fetch_sub(entry->cost);
            m_entryCount.fetch_sub(1, std::memory_order_relaxed);
            victimShard->unlink(*entry);
            victimShard->publishOldest();
            victimShard->entries.erase(entry->record);
        }
    }
}

qint64 GisFeatureGeometryCache::setMaxCost(qint64 maxCost)
{
    const qint64 previous = m_maxCost.exchange(std::max<qint64>(maxCost, 0));
    evictDownTo(this->maxCost());
    return previous;
}

GeometryCacheSnapshot GisFeatureGeometryCache::snapshot() const
{
    GeometryCacheSnapshot snapshot;
    for (std::size_t i = 0; i < kShardCount; ++i) {
        Shard& shard = m_shards[i];
        std::lock_guard lock(shard.mutex);
        snapshot.hits += shard.hits;
        snapshot.decodes += shard.decodes;
        snapshot.inserts += shard.inserts;
    }
    snapshot.entries = m_entryCount.load();
    snapshot.totalCost = m_totalCost.load();
    snapshot.maxCost = maxCost();
    return snapshot;
}

void GisFeatureGeometryCache::clear()
{
    for (std::size_t i = 0; i < kShardCount; ++i) {
        Shard& shard = m_shards[i];
        std::lock_guard lock(shard.mutex);
        shard.entries.clear();
        shard.newest = shard.oldest = nullptr;
        shard.publishOldest();
        shard.hits = shard.decodes = shard.inserts = 0;
    }
    m_totalCost.store(0);
    m_entryCount.store(0);
    m_maxCost.store(kDefaultMaxCost);
}

} // namespace Quillmere::Viewer::FeatureSources
