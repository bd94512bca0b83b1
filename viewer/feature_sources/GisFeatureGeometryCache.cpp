#include "viewer/feature_sources/GisFeatureGeometryCache.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <limits>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace Quillmere::Viewer::FeatureSources {

namespace {

// Well above the number of threads that read one source at once (four
// render workers, their per-tile threads and the GUI thread), so that two
// readers rarely meet on one lock; an eviction looks at every shard's
// oldest entry, which bounds the number from above.
constexpr std::size_t kShardCount = 256;
// Runs of consecutive records share a shard: readers go through records in
// ascending order, so a thread keeps one shard's lock in its own cache for a
// while instead of moving on to another shard at every record.
constexpr unsigned kRecordsPerRun = 64;
constexpr qint64 kNoTick = std::numeric_limits<qint64>::max();
// Entries are made this many at a time and reused, not allocated one by one.
constexpr std::size_t kEntriesPerBlock = 256;
// The most of a geometry's points fetched ahead of its eviction.
constexpr std::size_t kPrefetchedPointBytes = 1024;

// The last tick this thread gave a use, in any cache.
thread_local qint64 lastThreadTick = 0;

// Nanoseconds on the coarse monotonic clock (a few milliseconds apart), read
// without asking the hardware: a hit costs well under a reading of the fine
// clock, and marks a use with a tick at every one.
qint64 coarseClockTicks()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<qint64>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Where the probe for a record starts, before the table's mask. Groups of
// four neighbouring records share a cache line of slots, and the groups are
// scattered over the table (Fibonacci hashing): records of one shard that
// come from places far apart (threads reading different parts of a source)
// must not pile up in one stretch of slots, where linear probing would walk
// through all of them.
std::size_t homeSlot(int record)
{
    const std::uint64_t r = static_cast<unsigned>(record);
    return static_cast<std::size_t>((((r >> 2) * 0x9E3779B97F4A7C15ull) >> 32) << 2 | (r & 3));
}

// The lock of a shard. It is held for a lookup and a few pointer moves, far
// shorter than putting a thread to sleep and waking it takes, so a thread
// that finds it taken spins a little first; only then does it sleep on the
// lock word (a futex), as std::mutex would at once.
class ShardMutex
{
public:
    void lock()
    {
        for (int spin = 0; spin < kSpins; ++spin) {
            if (try_lock())
                return;
            pause();
        }
        // 2: held, and someone may be sleeping on it.
        while (m_state.exchange(2, std::memory_order_acquire) != 0)
            m_state.wait(2, std::memory_order_relaxed);
    }

    bool try_lock()
    {
        int expected = 0;
        return m_state.load(std::memory_order_relaxed) == 0
            && m_state.compare_exchange_strong(
                expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
    }

    void unlock()
    {
        if (m_state.exchange(0, std::memory_order_release) == 2)
            m_state.notify_one();
    }

private:
    static constexpr int kSpins = 100;

    static void pause()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#else
        std::this_thread::yield();
#endif
    }

    // 0 free, 1 held, 2 held with possible sleepers.
    std::atomic<int> m_state { 0 };
};

// Where the last eviction of this thread found the oldest entry: the shard
// and the oldest tick of every other shard at that time, as the smallest of
// them. Ticks only grow, so while that shard's oldest entry is older than
// the bound it is still the oldest of all, and the next eviction skips the
// look at every shard (a scan evicts one entry after another, each from
// the same run of records). Caches are told apart by a number never reused,
// so a hint left from a destroyed cache is never followed.
struct EvictionHint
{
    quint64 cacheId = 0;
    void* shard = nullptr;
    qint64 bound = 0;
};
thread_local EvictionHint evictionHint;
std::atomic<quint64> nextCacheId { 1 };

// Fetches the header of a list's data (its count of holders, which a list
// filled by appending keeps right before its elements) for writing.
template <typename T>
void prefetchListHeader(const QList<T>& list)
{
    if (const T* data = list.constData())
        __builtin_prefetch(reinterpret_cast<const char*>(data) - sizeof(QArrayData), 1);
}

// True when no one holds the list's data but `list`. Checking the count of
// holders alone is a relaxed read; taking and dropping a reference first are
// read-modify-writes of that count, which come after whoever dropped the
// last other reference on another thread, so that thread's use of the data
// happened before the caller fills it again.
template <typename T>
bool heldAlone(const QList<T>& list)
{
    {
        const QList<T> probe = list;
    }
    return list.isDetached();
}

} // namespace

struct GisFeatureGeometryCache::Entry
{
    int record = -1;
    GisFeatureGeometry geometry;
    qint64 cost = 0;
    // When the entry was last used (Shard::nextTick).
    qint64 tick = 0;
    Entry* newer = nullptr;
    // Also the link of the shard's unused entries.
    Entry* older = nullptr;
};

// Aligned so that the locks of two shards never share a cache line.
struct alignas(64) GisFeatureGeometryCache::Shard
{
    // A slot of the table: a record and its entry, or empty.
    struct Slot
    {
        int record;
        Entry* entry;
    };
    static constexpr int kEmpty = -1;

    ShardMutex mutex;
    std::condition_variable_any decodeFinished;
    // Readers waiting on decodeFinished: a decode finishes at every read
    // of a scan, and waking no one should not cost the condition's own lock.
    int waiting = 0;
    // Open addressing with linear probing over a power-of-two table, kept at
    // most three quarters full: a lookup reads the slots only, not the
    // entries.
    std::vector<Slot> table;
    std::size_t live = 0;
    std::vector<std::unique_ptr<Entry[]>> blocks;
    Entry* unusedEntries = nullptr;
    // Records being decoded: as many as threads decode at once, at most.
    std::vector<int> decodesInFlight;
    Entry* newest = nullptr;
    Entry* oldest = nullptr;
    qint64 lastTick = 0;
    // The tick of `oldest`, readable without the lock by an evicting thread.
    std::atomic<qint64> oldestTick { kNoTick };
    qint64 hits = 0;
    qint64 decodes = 0;
    qint64 inserts = 0;

    Entry* find(int record) const
    {
        if (table.empty())
            return nullptr;
        const std::size_t mask = table.size() - 1;
        for (std::size_t i = homeSlot(record) & mask;; i = (i + 1) & mask) {
            if (table[i].record == record)
                return table[i].entry;
            if (table[i].record == kEmpty)
                return nullptr;
        }
    }

    // A new entry for a record not in the table. Throws std::bad_alloc and
    // then leaves the shard as it was.
    Entry& add(int record)
    {
        if (table.empty() || (live + 1) * 4 > table.size() * 3)
            rehash(std::bit_ceil(std::max<std::size_t>(16, (live + 1) * 2)));
        if (unusedEntries == nullptr) {
            blocks.push_back(std::make_unique<Entry[]>(kEntriesPerBlock));
            Entry* block = blocks.back().get();
            for (std::size_t i = 0; i < kEntriesPerBlock; ++i) {
                block[i].older = unusedEntries;
                unusedEntries = &block[i];
            }
        }
        Entry& entry = *unusedEntries;
        unusedEntries = entry.older;
        entry.older = nullptr;
        entry.record = record;
        place(record, &entry);
        ++live;
        return entry;
    }

    // Takes the entry (its geometry moved out already) out of the table and
    // keeps it for reuse.
    void remove(Entry& entry)
    {
        const std::size_t mask = table.size() - 1;
        for (std::size_t i = homeSlot(entry.record) & mask;; i = (i + 1) & mask) {
            if (table[i].entry == &entry) {
                erase(i);
                break;
            }
        }
        --live;
        entry = Entry();
        entry.older = unusedEntries;
        unusedEntries = &entry;
    }

    void place(int record, Entry* entry)
    {
        const std::size_t mask = table.size() - 1;
        std::size_t i = homeSlot(record) & mask;
        while (table[i].record != kEmpty)
            i = (i + 1) & mask;
        table[i] = { record, entry };
    }

    // Empties slot i and moves back the entries after it that probed past
    // it, so that the table never holds markers of removed entries: a scan
    // through more records than the cache holds removes an entry at every
    // read, and markers would lengthen every lookup of a record not there
    // (the usual lookup then) until the next rehash.
    void erase(std::size_t i)
    {
        const std::size_t mask = table.size() - 1;
        for (std::size_t j = (i + 1) & mask; table[j].record != kEmpty; j = (j + 1) & mask) {
            // The entry at j stays when its home lies cyclically in (i, j].
            const std::size_t home = homeSlot(table[j].record) & mask;
            const bool stays = i <= j ? i < home && home <= j : i < home || home <= j;
            if (!stays) {
                table[i] = table[j];
                i = j;
            }
        }
        table[i] = { kEmpty, nullptr };
    }

    // A table of that many slots holding the live entries. Throws
    // std::bad_alloc and then leaves the table as it was.
    void rehash(std::size_t capacity)
    {
        std::vector<Slot> previous(capacity, Slot { kEmpty, nullptr });
        previous.swap(table);
        for (const Slot& slot : previous) {
            if (slot.record != kEmpty)
                place(slot.record, slot.entry);
        }
    }

    void reset()
    {
        std::vector<Slot>().swap(table);
        blocks.clear();
        unusedEntries = nullptr;
        live = 0;
        newest = oldest = nullptr;
        publishOldest();
        hits = decodes = inserts = 0;
    }

    // Taken under the lock, and never behind the shard's previous tick, so
    // the recency list stays ordered by tick. Never behind the thread's
    // previous tick either: the uses of one thread are ordered exactly across
    // all shards, while uses by different threads within one step of the
    // coarse clock are ordered only roughly.
    qint64 nextTick()
    {
        lastTick = std::max({ coarseClockTicks(), lastTick + 1, lastThreadTick + 1 });
        lastThreadTick = lastTick;
        return lastTick;
    }

    // Stores only a change: every store takes the line away from the
    // threads that scan the shards for the oldest entry.
    void publishOldest()
    {
        const qint64 tick = oldest ? oldest->tick : kNoTick;
        if (oldestTick.load(std::memory_order_relaxed) != tick)
            oldestTick.store(tick, std::memory_order_relaxed);
    }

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

    // Readers mostly ask for records in ascending order (queries answer
    // them so), and a hit waits for memory far more than it computes: fetch
    // what the next three reads of this run will need, in stages, as a slot
    // must be there before its entry can be found, and an entry before its
    // lists. Only records of the same run, which this shard's lock covers.
    void prefetchFollowing(int record) const
    {
        const unsigned position = static_cast<unsigned>(record) % kRecordsPerRun;
        const std::size_t mask = table.size() - 1;
        if (position + 3 < kRecordsPerRun)
            __builtin_prefetch(&table[homeSlot(record + 3) & mask]);
        if (position + 2 < kRecordsPerRun) {
            const Slot& slot = table[homeSlot(record + 2) & mask];
            if (slot.record == record + 2)
                __builtin_prefetch(slot.entry);
        }
        if (position + 1 < kRecordsPerRun) {
            if (const Entry* next = find(record + 1)) {
                prefetchListHeader(next->geometry.points);
                prefetchListHeader(next->geometry.partStarts);
            }
        }
    }

    // The next entries to go have not been used for long, so their memory
    // has left the processor's caches: start fetching it while the caller
    // decodes, rather than wait for it at the next eviction.
    void prefetchOldest() const
    {
        if (oldest == nullptr)
            return;
        __builtin_prefetch(oldest->newer);
        __builtin_prefetch(&table[homeSlot(oldest->record) & (table.size() - 1)]);
        prefetchListHeader(oldest->geometry.points);
        prefetchListHeader(oldest->geometry.partStarts);
        // Its points too, for a small geometry: it is handed back to be
        // filled again, and writing into memory not in the caches would wait
        // for every line.
        const auto* points = reinterpret_cast<const char*>(oldest->geometry.points.constData());
        const std::size_t bytes = std::min<std::size_t>(
            oldest->geometry.points.size() * sizeof(Core::Shapes::GisShapePoint), kPrefetchedPointBytes);
        for (std::size_t offset = 0; points != nullptr && offset < bytes; offset += 64)
            __builtin_prefetch(points + offset, 1);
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
        finish(nullptr, nullptr);
        m_cache = std::exchange(other.m_cache, nullptr);
        m_record = other.m_record;
    }
    return *this;
}

GisFeatureGeometryCache::DecodeTicket::~DecodeTicket()
{
    finish(nullptr, nullptr);
}

void GisFeatureGeometryCache::DecodeTicket::finish(
    const GisFeatureGeometry* decoded, std::vector<GisFeatureGeometry>* spares)
{
    if (GisFeatureGeometryCache* cache = std::exchange(m_cache, nullptr))
        cache->finish(m_record, decoded, spares);
}

GisFeatureGeometryCache::GisFeatureGeometryCache()
    : m_shards(std::make_unique<Shard[]>(kShardCount))
    , m_id(nextCacheId.fetch_add(1, std::memory_order_relaxed))
{
}

GisFeatureGeometryCache::~GisFeatureGeometryCache() = default;

GisFeatureGeometryCache::Shard& GisFeatureGeometryCache::shardFor(int record) const
{
    // Runs scattered over the shards: threads going through different parts
    // of a source at the same pace do not meet in one shard run after run.
    const std::uint64_t run = static_cast<unsigned>(record) / kRecordsPerRun;
    return m_shards[((run * 0x9E3779B97F4A7C15ull) >> 32) % kShardCount];
}

GisFeatureGeometryCache::DecodeTicket GisFeatureGeometryCache::prepare(int record, GisFeatureGeometry& cached)
{
    Shard& shard = shardFor(record);
    GisFeatureGeometry hit;
    {
        std::unique_lock lock(shard.mutex);
        for (;;) {
            if (Entry* found = shard.find(record)) {
                // The copy below takes a reference to each list: fetch
                // their headers (far apart, and cold for a geometry not read
                // for a while) while the recency list is updated.
                prefetchListHeader(found->geometry.points);
                prefetchListHeader(found->geometry.partStarts);
                shard.prefetchFollowing(record);
                shard.touch(*found);
                ++shard.hits;
                // Shares the lists: no point is copied under the lock.
                hit = found->geometry;
                break;
            }
            if (std::find(shard.decodesInFlight.cbegin(), shard.decodesInFlight.cend(), record)
                == shard.decodesInFlight.cend()) {
                shard.decodesInFlight.push_back(record);
                ++shard.decodes;
                return DecodeTicket(this, record);
            }
            ++shard.waiting;
            shard.decodeFinished.wait(lock);
            --shard.waiting;
        }
    }
    // What the caller's geometry held before is freed here, outside the lock.
    cached = std::move(hit);
    return {};
}

void GisFeatureGeometryCache::finish(
    int record, const GisFeatureGeometry* decoded, std::vector<GisFeatureGeometry>* spares)
{
    const qint64 cost = decoded && !decoded->points.isEmpty()
        ? std::min<qint64>(decoded->points.size(), std::numeric_limits<int>::max())
        : 0;
    const bool caching = cost > 0 && cost <= maxCost();
    // Room first, so that the memory of what goes is there for what comes.
    if (caching)
        evictDownTo(maxCost() - cost, spares);
    Shard& shard = shardFor(record);
    bool overBudget = false;
    bool wake = false;
    {
        std::lock_guard lock(shard.mutex);
        if (caching) {
            if (Entry* found = shard.find(record)) {
                shard.touch(*found);
            } else {
                // A failed allocation only means the geometry is not cached;
                // the decode must still be unregistered below.
                try {
                    Entry& entry = shard.add(record);
                    entry.geometry = *decoded;
                    entry.cost = cost;
                    entry.tick = shard.nextTick();
                    shard.linkNewest(entry);
                    shard.publishOldest();
                    ++shard.inserts;
                    // Other threads may have filled the room meanwhile.
                    overBudget = m_totalCost.fetch_add(cost) + cost > maxCost();
                } catch (const std::bad_alloc&) {
                }
            }
        }
        auto& inFlight = shard.decodesInFlight;
        inFlight.erase(std::find(inFlight.begin(), inFlight.end(), record));
        wake = shard.waiting > 0;
    }
    if (wake)
        shard.decodeFinished.notify_all();
    if (overBudget)
        evictDownTo(maxCost(), spares);
}

void GisFeatureGeometryCache::evictDownTo(qint64 limit, std::vector<GisFeatureGeometry>* spares)
{
    EvictionHint& hint = evictionHint;
    while (m_totalCost.load() > limit) {
        Shard* victimShard = nullptr;
        if (hint.cacheId == m_id
            && static_cast<Shard*>(hint.shard)->oldestTick.load(std::memory_order_relaxed) < hint.bound) {
            victimShard = static_cast<Shard*>(hint.shard);
        } else {
            qint64 oldestTick = kNoTick;
            qint64 nextOldestTick = kNoTick;
            for (std::size_t i = 0; i < kShardCount; ++i) {
                const qint64 tick = m_shards[i].oldestTick.load(std::memory_order_relaxed);
                if (tick < oldestTick) {
                    nextOldestTick = oldestTick;
                    oldestTick = tick;
                    victimShard = &m_shards[i];
                } else if (tick < nextOldestTick) {
                    nextOldestTick = tick;
                }
            }
            if (victimShard == nullptr)
                return;
            hint = { m_id, victimShard, nextOldestTick };
        }
        // Freed, or handed over as spare, after the lock is let go.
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
            victimShard->unlink(*entry);
            victimShard->publishOldest();
            victimShard->remove(*entry);
            victimShard->prefetchOldest();
        }
        // Lists no reader holds any more can be filled again; large ones are
        // freed, not kept by a thread for a geometry of their size.
        if (spares != nullptr && spares->size() < kMaxSpares && victim.points.capacity() <= kMaxSparePoints
            && heldAlone(victim.points) && heldAlone(victim.partStarts)) {
            try {
                spares->push_back(std::move(victim));
            } catch (const std::bad_alloc&) {
            }
        }
    }
}

qint64 GisFeatureGeometryCache::setMaxCost(qint64 maxCost)
{
    const qint64 previous = m_maxCost.exchange(std::max<qint64>(maxCost, 0));
    evictDownTo(this->maxCost(), nullptr);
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
        snapshot.entries += static_cast<qint64>(shard.live);
    }

    snapshot.totalCost = m_totalCost.load();
    snapshot.maxCost = maxCost();
    return snapshot;
}

void GisFeatureGeometryCache::clear()
{
    for (std::size_t i = 0; i < kShardCount; ++i) {
        Shard& shard = m_shards[i];
        std::lock_guard lock(shard.mutex);
        shard.reset();
    }
    m_totalCost.store(0);
    m_maxCost.store(kDefaultMaxCost);
}

} // namespace Quillmere::Viewer::FeatureSources
