#include "viewer/feature_sources/GisFeatureGeometryCache.h"

#include "core/common/Prefetch.h"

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

// The shards holding the oldest entries, as the last look at every shard of
// one cache by this thread found them (the oldest first), and the oldest tick
// of all other shards at that time (the bound). Ticks only grow, so while one
// of these shards has an entry older than the bound, the oldest of them holds
// the oldest entry of all, and an eviction reads these few shards' ticks
// instead of every shard's. Several of them are kept, not one: threads
// scanning at once leave the oldest entries interleaved over as many shards,
// one for each thread, and a hint of one shard would fail at nearly every
// eviction. Caches are told apart by a number never reused, so a hint left
// from a destroyed cache is never followed.
constexpr std::size_t kEvictionCandidates = 8;
// The most entries one eviction takes under one shard lock.
constexpr std::size_t kEvictionBatch = 8;
// How long evictions go on in batches after two threads were seen evicting
// at once, and the share of the budget a batch may free beyond what its
// caller needs.
constexpr qint64 kCrowdedNanoseconds = 100000000;
constexpr qint64 kAheadShare = 64;
struct EvictionHint
{
    quint64 cacheId = 0;
    std::size_t count = 0;
    void* shards[kEvictionCandidates] = {};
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
        Core::Common::prefetch(reinterpret_cast<const char*>(data) - sizeof(QArrayData));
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
    // The tick of `oldest`, readable without the lock by an evicting thread;
    // on a line of its own, so that the bookkeeping of reads in this shard
    // does not take it away from the threads looking at it.
    alignas(64) std::atomic<qint64> oldestTick { kNoTick };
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
            Core::Common::prefetch(&table[homeSlot(record + 3) & mask]);
        if (position + 2 < kRecordsPerRun) {
            const Slot& slot = table[homeSlot(record + 2) & mask];
            if (slot.record == record + 2)
                Core::Common::prefetch(slot.entry);
        }
        if (position + 1 < kRecordsPerRun) {
            if (const Entry* next = find(record + 1)) {
                prefetchListHeader(next->geometry.points);
                prefetchListHeader(next->geometry.partStarts);
            }
        }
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
    // The cost is counted first and room made for it, so that the memory of
    // what goes is there for what comes, and the total, which every reading
    // thread writes, is changed once for the insert. When nothing was left
    // to evict (other threads' geometries counted but not yet inserted),
    // this thread looks again once its own is in.
    bool lookAgain = false;
    if (caching) {
        const qint64 limit = maxCost();
        const qint64 total = m_totalCost.fetch_add(cost) + cost;
        lookAgain = total > limit && !evictDownTo(limit, spares, total);
    }
    Shard& shard = shardFor(record);
    bool wake = false;
    {
        std::lock_guard lock(shard.mutex);
        if (caching) {
            bool inserted = false;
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
                    inserted = true;
                } catch (const std::bad_alloc&) {
                }
            }
            if (!inserted)
                m_totalCost.fetch_sub(cost);
        }
        auto& inFlight = shard.decodesInFlight;
        inFlight.erase(std::find(inFlight.begin(), inFlight.end(), record));
        wake = shard.waiting > 0;
    }
    if (wake)
        shard.decodeFinished.notify_all();
    if (lookAgain)
        evictDownTo(maxCost(), spares, m_totalCost.load());
}

namespace {

struct EvictionCandidate
{
    qint64 tick;
    void* shard;
};

// Inserts into the list of `count` candidates ordered by tick, keeping at
// most `capacity`.
void insertCandidate(
    EvictionCandidate* list, std::size_t& count, std::size_t capacity, EvictionCandidate added)
{
    if (count == capacity) {
        if (added.tick >= list[capacity - 1].tick)
            return;
        --count;
    }
    std::size_t i = count++;
    for (; i > 0 && list[i - 1].tick > added.tick; --i)
        list[i] = list[i - 1];
    list[i] = added;
}

} // namespace

bool GisFeatureGeometryCache::evictDownTo(qint64 limit, std::vector<GisFeatureGeometry>* spares, qint64 total)
{
    EvictionHint& hint = evictionHint;
    if (total <= limit)
        return true;
    if (hint.cacheId != m_id)
        hint = EvictionHint();
    // Freed, or handed over as spares, after the shard's lock is let go.
    GisFeatureGeometry victims[kEvictionBatch];
    struct Evicting
    {
        std::atomic<int>& count;
        // Threads evicting besides this one when it began.
        const int others;
        explicit Evicting(std::atomic<int>& count)
            : count(count)
            , others(count.fetch_add(1, std::memory_order_relaxed))
        {
        }
        ~Evicting() { count.fetch_sub(1, std::memory_order_relaxed); }
        Evicting(const Evicting&) = delete;
        Evicting& operator=(const Evicting&) = delete;
    };
    const Evicting evicting(m_evicting);
    // Threads evicting at once, now or within the last moments: they then
    // evict in batches (below). Seen once, it holds for a while, since the
    // batches make the threads meet in here seldom.
    const qint64 now = coarseClockTicks();
    if (evicting.others > 0 && now + kCrowdedNanoseconds / 2 > m_crowdedUntil.load(std::memory_order_relaxed))
        m_crowdedUntil.store(now + kCrowdedNanoseconds, std::memory_order_relaxed);
    const bool crowded = evicting.others > 0 || now < m_crowdedUntil.load(std::memory_order_relaxed);
    while (total > limit) {
        // The hinted shards whose oldest entry is older than the bound,
        // oldest first; after a fresh look at every shard, all of them.
        EvictionCandidate eligible[kEvictionCandidates];
        std::size_t count = 0;
        for (const bool fresh : { false, true }) {
            if (fresh) {
                EvictionCandidate oldest[kEvictionCandidates + 1];
                std::size_t found = 0;
                for (std::size_t i = 0; i < kShardCount; ++i) {
                    const qint64 tick = m_shards[i].oldestTick.load(std::memory_order_relaxed);
                    if (tick != kNoTick)
                        insertCandidate(oldest, found, kEvictionCandidates + 1, { tick, &m_shards[i] });
                }
                hint.cacheId = m_id;
                hint.count = std::min(found, kEvictionCandidates);
                for (std::size_t i = 0; i < hint.count; ++i)
                    hint.shards[i] = oldest[i].shard;
                hint.bound = found > kEvictionCandidates ? oldest[kEvictionCandidates].tick : kNoTick;
            }
            for (std::size_t i = 0; i < hint.count; ++i) {
                auto* shard = static_cast<Shard*>(hint.shards[i]);
                const qint64 tick = shard->oldestTick.load(std::memory_order_relaxed);
                if (tick != kNoTick && (fresh || tick < hint.bound))
                    insertCandidate(eligible, count, kEvictionCandidates, { tick, shard });
            }
            if (count > 0)
                break;
        }
        if (count == 0)
            return false;

        // The oldest shard whose lock is free, so that threads evicting at
        // once do not queue on one shard; the oldest when all are taken. One
        // thread alone always gets the oldest.
        std::size_t chosen = 0;
        while (chosen < count && !static_cast<Shard*>(eligible[chosen].shard)->mutex.try_lock())
            ++chosen;
        if (chosen == count) {
            chosen = 0;
            static_cast<Shard*>(eligible[0].shard)->mutex.lock();
        }
        Shard& shard = *static_cast<Shard*>(eligible[chosen].shard);
        // Entries of this shard go on together while they are older than
        // the oldest of every other shard; while threads evict at once, while
        // they are older than the bound (the uses of different threads within
        // one step of the coarse clock are not ordered anyway).
        qint64 stopAt = hint.bound;
        for (std::size_t i = 0; i < count && !crowded; ++i) {
            if (i != chosen)
                stopAt = std::min(stopAt, eligible[i].tick);
        }
        std::size_t taken = 0;
        {
            std::lock_guard lock(shard.mutex, std::adopt_lock);
            // The batch is taken off the total in one step, as every reading
            // thread writes it, and cut back to what the total as it stood
            // then needs: other threads may have made the room meanwhile,
            // and evicting on an old total, several threads at once would
            // empty the cache. While other threads evict too, a batch goes on
            // past what this call needs (by a sixty-fourth of the budget at
            // most), so that the next reads find room: each eviction takes
            // lines of memory away from the other evicting threads, and one
            // for a batch costs far less than one for every read. A thread
            // alone evicts exactly what it needs.
            const auto wantedAt = [&](qint64 seen) {
                const qint64 excess = seen - limit;
                return excess > 0 && crowded ? excess + limit / kAheadShare : excess;
            };
            Entry* batch[kEvictionBatch];
            const qint64 wanted = wantedAt(total);
            qint64 freed = 0;
            for (Entry* entry = shard.oldest; entry != nullptr && taken < kEvictionBatch && freed < wanted;
                 entry = entry->newer) {
                if (taken > 0 && entry->tick >= stopAt)
                    break;
                batch[taken++] = entry;
                freed += entry->cost;
            }
            if (taken == 0) {
                total = m_totalCost.load();
            } else {
                const qint64 before = m_totalCost.fetch_sub(freed);
                const qint64 needed = wantedAt(before);
                std::size_t kept = 0;
                qint64 keptCost = 0;
                while (kept < taken && keptCost < needed)
                    keptCost += batch[kept++]->cost;
                taken = kept;
                // What was taken off beyond that goes back; the total may
                // then be over the limit again (others counted meanwhile).
                total = keptCost < freed ? m_totalCost.fetch_add(freed - keptCost) + (freed - keptCost)
                                         : before - freed;
            }
            for (std::size_t i = 0; i < taken; ++i) {
                Entry& entry = *batch[i];
                victims[i] = std::move(entry.geometry);
                shard.unlink(entry);
                shard.remove(entry);
            }
            shard.publishOldest();
        }
        for (std::size_t i = 0; i < taken; ++i) {
            GisFeatureGeometry& victim = victims[i];
            // Lists no reader holds any more can be filled again; large ones
            // are freed, not kept by a thread for a geometry of their size.
            if (spares != nullptr && spares->size() < kMaxSpares
                && victim.points.capacity() <= kMaxSparePoints && heldAlone(victim.points)
                && heldAlone(victim.partStarts)) {
                try {
                    spares->push_back(std::move(victim));
                } catch (const std::bad_alloc&) {
                }
            }
            victim = GisFeatureGeometry();
        }
    }
    return true;
}

qint64 GisFeatureGeometryCache::setMaxCost(qint64 maxCost)
{
    const qint64 previous = m_maxCost.exchange(std::max<qint64>(maxCost, 0));
    evictDownTo(this->maxCost(), nullptr, m_totalCost.load());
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
    snapshot.decodes += m_decodesOutside.load(std::memory_order_relaxed);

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
    m_decodesOutside.store(0);
}

void GisFeatureGeometryCache::countDecodesOutside(qint64 count)
{
    m_decodesOutside.fetch_add(count, std::memory_order_relaxed);
}

} // namespace Quillmere::Viewer::FeatureSources
