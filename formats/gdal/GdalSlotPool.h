#pragma once

#include "formats/gdal/GdalOpenFileBudget.h"

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace Quillmere::Formats::Common::Gdal {

// The idle items (GDAL datasets, or readers owning one) of a pool through
// which the threads reading one source reach its file. An item must not be
// used by two threads at once, so each read leases one for its own duration;
// a returned item waits idle for the next lease, preferably by the thread
// that used it last, which finds it as it left it.
//
// At most kMaxIdle stay idle; any more, opened while many threads read at
// once, are closed when they come back, so a stream of short-lived threads
// leaves no dataset and no file descriptor behind. The idle items wait in
// slots with a lock each rather than in one list behind one lock: a thread
// goes first to the slot it used last, which no other thread touches while
// the reading threads are fewer than the slots. A reset starts a new
// generation; an item leased before it is closed when it comes back.
//
// Idle items of all pools together keep within the process's budget of open
// files (GdalOpenFileBudget): past it the least recently used idle ones are
// closed, and their owners open them again when next asked. Never those of a
// pool a read waits on: a read that cannot open an item of its own gets the
// one another thread gives back.
//
// The pool opens nothing itself: its owner opens items, by its own rules,
// when no idle one is left, and weighs each in the files it holds open.
template <typename Item, typename Deleter = std::default_delete<Item>>
class GdalSlotPool : private GdalOpenFileBudget::Holder
{
public:
    // Room for the render workers and the GUI thread, with a few to spare.
    static constexpr std::size_t kMaxIdle = 8;

    using ItemPtr = std::unique_ptr<Item, Deleter>;

    // One item for the lease holder alone, given back when the lease ends.
    class Lease
    {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept
            : m_pool(std::exchange(other.m_pool, nullptr))
            , m_item(std::move(other.m_item))
            , m_generation(other.m_generation)
            , m_weight(other.m_weight)
        {
        }
        Lease& operator=(Lease&& other) noexcept
        {
            if (this != &other) {
                release();
                m_pool = std::exchange(other.m_pool, nullptr);
                m_item = std::move(other.m_item);
                m_generation = other.m_generation;
                m_weight = other.m_weight;
            }
            return *this;
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() { release(); }

        Item* get() const { return m_item.get(); }
        explicit operator bool() const { return m_item != nullptr; }
        // Gives the item back now.
        void release()
        {
            if (m_item && m_pool)
                m_pool->giveBack(std::move(m_item), m_generation, m_weight);
            m_item.reset();
            m_pool = nullptr;
        }
        // Closes the item instead of giving it back: for one left in a state
        // that the next lessee must not find (a read cut short by an
        // exception).
        void discard()
        {
            if (m_item && m_pool) {
                m_item.reset();
                m_pool->giveBack(nullptr, m_generation, m_weight);
            }
            m_pool = nullptr;
        }

    private:
        friend class GdalSlotPool;
        Lease(GdalSlotPool* pool, ItemPtr item, quint64 generation, int weight)
            : m_pool(pool)
            , m_item(std::move(item))
            , m_generation(generation)
            , m_weight(weight)
        {
        }

        GdalSlotPool* m_pool = nullptr;
        ItemPtr m_item;
        quint64 m_generation = 0;
        int m_weight = 1;
    };

    // Keeps the budget from closing this pool's idle items while it lives:
    // held by a read from its look for an idle item until it has one, so
    // that an item given back meanwhile is there for it.
    class Pin
    {
    public:
        explicit Pin(GdalSlotPool& pool)
            : m_pool(pool)
        {
            m_pool.m_pinned.fetch_add(1);
        }
        ~Pin() { m_pool.m_pinned.fetch_sub(1); }
        Pin(const Pin&) = delete;
        Pin& operator=(const Pin&) = delete;

    private:
        GdalSlotPool& m_pool;
    };

    GdalSlotPool() { GdalOpenFileBudget::instance().add(this); }
    ~GdalSlotPool() override
    {
        GdalOpenFileBudget::instance().remove(this);
        for (std::size_t i = 0; i < kMaxIdle; ++i) {
            if (m_slots[i].item)
                GdalOpenFileBudget::instance().leftIdle(m_slots[i].weight);
        }
    }
    GdalSlotPool(const GdalSlotPool&) = delete;
    GdalSlotPool& operator=(const GdalSlotPool&) = delete;

    // Runs `apply` under the pool's lock and returns the generation then
    // current: what an owner reads or changes together with a reset (the
    // path it opens) stays of one generation.
    template <typename F>
    quint64 withLock(F&& apply) const
    {
        std::lock_guard lock(m_mutex);
        apply();
        return m_generation.load();
    }

    // Tells, under the pool's lock, whether the owner could open an item
    // again; without it the budget may close every idle item. Set before
    // the pool is used.
    void setReopenCheck(std::function<bool()> canReopen) { m_canReopen = std::move(canReopen); }

    // The generation now; it changes only under the pool's lock.
    quint64 generation() const { return m_generation.load(); }

    // Starts a new generation: runs `apply` under the pool's lock (the owner
    // changes what it opens there), closes the idle items and keeps `first`,
    // when given, as the first idle one of the new generation. Leases
    // waiting for an item of the old generation give up.
    template <typename F>
    void reset(F&& apply, ItemPtr first = nullptr, int firstWeight = 1)
    {
        std::vector<ItemPtr> closing;
        const bool keepsFirst = first != nullptr;
        {
            std::lock_guard lock(m_mutex);
            const quint64 generation = m_generation.fetch_add(1) + 1;
            apply();
            for (std::size_t i = 0; i < kMaxIdle; ++i) {
                std::lock_guard slotLock(m_slots[i].mutex);
                if (m_slots[i].item) {
                    closing.push_back(std::move(m_slots[i].item));
                    GdalOpenFileBudget::instance().leftIdle(m_slots[i].weight);
                }
            }
            if (first) {
                IdleSlot& slot = m_slots[s_lastSlot % kMaxIdle];
                std::lock_guard slotLock(slot.mutex);
                slot.item = std::move(first);
                slot.generation = generation;
                slot.lastUser = std::this_thread::get_id();
                slot.weight = firstWeight;
                slot.tick = GdalOpenFileBudget::instance().nextTick();
                GdalOpenFileBudget::instance().countIdle(firstWeight);
            }
            m_returned.notify_all();
        }
        // The old items close here, after the locks.
        closing.clear();
        if (keepsFirst)
            GdalOpenFileBudget::instance().closeIfOver();
    }

    // A lease of an idle item of the current generation, this thread's own
    // first; empty when none waits.
    Lease takeIdle()
    {
        const quint64 generation = m_generation.load();
        // Counted before it leaves its slot: an item between the slot and
        // the count would be seen by a waiter as neither idle nor out on
        // lease, and the waiter would give up while this thread holds it.
        m_leased.fetch_add(1);
        if (Taken taken = takeAnyIdle(); taken.item)
            return Lease(this, std::move(taken.item), generation, taken.weight);
        uncountLease();
        return {};
    }

    // A lease of `item`, opened by the owner for generation `generation`;
    // `weight` is the number of files it holds open.
    Lease lease(ItemPtr item, quint64 generation, int weight = 1)
    {
        if (!item)
            return {};
        m_leased.fetch_add(1);
        return Lease(this, std::move(item), generation, std::max(1, weight));
    }

    // Waits for an item another thread gives back, while the generation is
    // `generation`; empty after a reset, when no item is out on lease to
    // wait for, or once `patience` has passed.
    Lease waitForReturned(
        quint64 generation, std::chrono::nanoseconds patience = std::chrono::nanoseconds::max())
    {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = patience == std::chrono::nanoseconds::max()
            ? Clock::time_point::max()
            : Clock::now() + patience;
        // A giver that sees a waiter puts its item back under m_mutex, so the
        // wake-up cannot fall between a look at the slots and the wait; the
        // timeout covers a giver that looked just before this lease began
        // waiting.
        m_waiting.fetch_add(1);
        std::unique_lock lock(m_mutex);
        Lease lease;
        while (m_generation.load() == generation) {
            // Counted before the look, as in takeIdle: other waiters hold
            // the lock, but a taker of an idle item does not.
            m_leased.fetch_add(1);
            Taken taken = takeAnyIdle();
            if (taken.item) {
                lease = Lease(this, std::move(taken.item), generation, taken.weight);
                break;
            }
            // Every item is counted from before it leaves a slot until after
            // it is back in one (or closed), so with this look's own count
            // taken away, none out on lease means none to wait for.
            if (m_leased.fetch_sub(1) == 1) {
                // A giver puts its item back before it stops counting it.
                m_leased.fetch_add(1);
                taken = takeAnyIdle();
                if (taken.item) {
                    lease = Lease(this, std::move(taken.item), generation, taken.weight);
                    break;
                }
                if (m_leased.fetch_sub(1) == 1)
                    break;
            }
            const Clock::time_point now = Clock::now();
            if (now >= deadline)
                break;
            m_returned.wait_for(
                lock, std::min<Clock::duration>(std::chrono::milliseconds(10), deadline - now));
        }
        m_waiting.fetch_sub(1);
        return lease;
    }

    std::size_t idleCount() const
    {
        std::size_t count = 0;
        for (std::size_t i = 0; i < kMaxIdle; ++i) {
            std::lock_guard lock(m_slots[i].mutex);
            count += m_slots[i].item && m_slots[i].generation == m_generation.load() ? 1 : 0;
        }
        return count;
    }

private:
    // Aligned so that two slots never share a cache line.
    struct alignas(64) IdleSlot
    {
        std::mutex mutex;
        ItemPtr item;
        quint64 generation = 0;
        std::thread::id lastUser;
        // Files the item holds open, and when it was given back.
        int weight = 1;
        quint64 tick = 0;
    };

    struct Taken
    {
        ItemPtr item;
        int weight = 1;
    };

    // The idle item of slot `index` when there is one of the current
    // generation and, if `ownOnly`, it was given back by this thread; one
    // from before a reset is closed (outside the slot's lock).
    Taken takeIdleAt(std::size_t index, bool ownOnly)
    {
        IdleSlot& slot = m_slots[index];
        Taken taken;
        bool current = false;
        {
            std::lock_guard lock(slot.mutex);
            if (!slot.item || (ownOnly && slot.lastUser != std::this_thread::get_id()))
                return {};
            current = slot.generation == m_generation.load();
            taken.item = std::move(slot.item);
            taken.weight = slot.weight;
        }
        GdalOpenFileBudget::instance().leftIdle(taken.weight);
        if (!current)
            taken.item.reset();
        return taken;
    }

    Taken takeAnyIdle()
    {
        const std::size_t home = s_lastSlot % kMaxIdle;
        for (const bool ownOnly : { true, false }) {
            for (std::size_t i = 0; i < kMaxIdle; ++i) {
                const std::size_t index = (home + i) % kMaxIdle;
                if (Taken taken = takeIdleAt(index, ownOnly); taken.item) {
                    s_lastSlot = index;
                    return taken;
                }
            }
        }
        return {};
    }

    // Items in the slots, whatever their generation.
    std::size_t idleItems() const
    {
        std::size_t count = 0;
        for (std::size_t i = 0; i < kMaxIdle; ++i) {
            std::lock_guard lock(m_slots[i].mutex);
            count += m_slots[i].item ? 1 : 0;
        }
        return count;
    }

    // What the budget may close of this pool now: nothing while a read waits
    // for an item to come back or looks for one.
    void listIdle(std::vector<GdalOpenFileBudget::IdleEntry>& out) override
    {
        std::lock_guard lock(m_mutex);
        if (m_waiting.load() > 0 || m_pinned.load() > 0)
            return;
        for (std::size_t i = 0; i < kMaxIdle; ++i) {
            std::lock_guard slotLock(m_slots[i].mutex);
            if (m_slots[i].item)
                out.push_back({ m_slots[i].tick, this, i, m_slots[i].weight });
        }
    }

    int closeIdle(std::size_t index, quint64 tick) override
    {
        ItemPtr closing;
        int weight = 0;
        {
            // Under the pool's lock, which a waiting read holds while it
            // looks and givers take while a read waits: no item leaves for
            // the budget between a giver and a waiting read.
            std::lock_guard lock(m_mutex);
            if (m_waiting.load() > 0 || m_pinned.load() > 0)
                return 0;
            // The last item of a file that no longer opens (moved away,
            // replaced) stays: closed, its reads would have none left.
            if (m_canReopen && m_leased.load() == 0 && idleItems() == 1 && !m_canReopen())
                return 0;
            IdleSlot& slot = m_slots[index];
            std::lock_guard slotLock(slot.mutex);
            if (!slot.item || slot.tick != tick)
                return 0;
            closing = std::move(slot.item);
            weight = slot.weight;
            GdalOpenFileBudget::instance().leftIdle(weight);
        }
        // Closed after the locks: closing a dataset may take long.
        closing.reset();
        return weight;
    }

    // Takes back the count of a look at the slots that found nothing; a
    // waiter that saw it as an item out on lease looks again now.
    void uncountLease()
    {
        m_leased.fetch_sub(1);
        if (m_waiting.load() > 0) {
            std::lock_guard lock(m_mutex);
            m_returned.notify_all();
        }
    }

    void giveBack(ItemPtr item, quint64 generation, int weight)
    {
        bool kept = false;
        std::unique_lock waitLock(m_mutex, std::defer_lock);
        if (m_waiting.load() > 0)
            waitLock.lock();
        const std::size_t home = s_lastSlot % kMaxIdle;
        for (std::size_t i = 0; i < kMaxIdle && item; ++i) {
            const std::size_t index = (home + i) % kMaxIdle;
            IdleSlot& slot = m_slots[index];
            std::lock_guard lock(slot.mutex);
            // Checked under the slot's lock: a reset raises the generation
            // before it empties the slots, so an item of an old one is never
            // left here.
            if (generation != m_generation.load())
                break;
            if (slot.item)
                continue;
            slot.item = std::move(item);
            slot.generation = generation;
            slot.lastUser = std::this_thread::get_id();
            slot.weight = weight;
            slot.tick = GdalOpenFileBudget::instance().nextTick();
            s_lastSlot = index;
            kept = true;
            // Counted while the slot's lock is held: the budget's closing
            // takes it out under the same lock.
            GdalOpenFileBudget::instance().countIdle(weight);
        }
        m_leased.fetch_sub(1);
        if (waitLock.owns_lock()) {
            m_returned.notify_all();
            waitLock.unlock();
        }
        // Every slot taken, or a reset came in between: `item` closes here.
        item.reset();
        // Past the budget, the oldest idle items close now, with no lock of
        // this pool held.
        if (kept)
            GdalOpenFileBudget::instance().closeIfOver();
    }

    // The slot a thread went to last, in whichever pool of this kind: where
    // it looks first for the item it gave back, and gives the next one back.
    // Threads start at different slots.
    static inline std::atomic<std::size_t> s_nextFirstSlot { 0 };
    static inline thread_local std::size_t s_lastSlot
        = s_nextFirstSlot.fetch_add(1, std::memory_order_relaxed);

    // Guards the owner's state changed on reset and the wait for an item to
    // come back; a reset takes it first and then every slot's lock.
    mutable std::mutex m_mutex;
    std::condition_variable m_returned;
    // Counts the resets, so that a lease from before one is not kept.
    std::atomic<quint64> m_generation { 0 };
    // Items out on lease, whatever their generation.
    std::atomic<int> m_leased { 0 };
    // Leases waiting for an item to come back; givers skip the wake-up (and
    // its lock) while there are none.
    std::atomic<int> m_waiting { 0 };
    // Reads between their look for an idle item and their lease (Pin).
    std::atomic<int> m_pinned { 0 };
    std::function<bool()> m_canReopen;
    std::unique_ptr<IdleSlot[]> m_slots { std::make_unique<IdleSlot[]>(kMaxIdle) };
};

} // namespace Quillmere::Formats::Common::Gdal
