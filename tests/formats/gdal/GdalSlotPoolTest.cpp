// The idle items of a pool shared by reading threads: a lease that cannot
// open an item of its own waits for one another thread gives back, and gets
// it whatever the moment the item changes hands.

#include "formats/gdal/GdalSlotPool.h"

#include "formats/gdal/GdalOpenFileBudget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using Quillmere::Formats::Common::Gdal::GdalOpenFileBudget;
using Quillmere::Formats::Common::Gdal::GdalSlotPool;

// Stands for a dataset whose file can no longer be opened: the pool holds
// the only one there will ever be, and every lease must reach it.
struct OnlyItem
{
    std::atomic<int> holders { 0 };
};

// Leases as a read does when its open fails: an idle item, else one given
// back. A lease came back empty (an item was in hand between a slot and its
// count) when a waiter gave up while another thread held the only item.
TEST(GdalSlotPool, AWaitingLeaseAlwaysGetsTheItemAnotherThreadGivesBack)
{
    struct Case
    {
        int threads;
        int leasesPerThread;
    };
    for (const Case c : { Case { 2, 50000 }, Case { 4, 25000 }, Case { 16, 5000 } }) {
        SCOPED_TRACE(c.threads);
        GdalSlotPool<OnlyItem> pool;
        auto item = std::make_unique<OnlyItem>();
        OnlyItem* only = item.get();
        const quint64 generation = pool.generation();
        {
            auto first = pool.lease(std::move(item), generation);
        }
        ASSERT_EQ(pool.idleCount(), 1u);

        std::atomic<int> emptyLeases { 0 };
        std::atomic<int> sharedUses { 0 };
        std::vector<std::thread> threads;
        for (int t = 0; t < c.threads; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < c.leasesPerThread; ++i) {
                    auto lease = pool.takeIdle();
                    if (!lease)
                        lease = pool.waitForReturned(generation);
                    if (!lease) {
                        emptyLeases.fetch_add(1);
                        continue;
                    }
                    EXPECT_EQ(lease.get(), only);
                    if (lease.get()->holders.fetch_add(1) != 0)
                        sharedUses.fetch_add(1);
                    lease.get()->holders.fetch_sub(1);
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(emptyLeases.load(), 0) << "a waiting lease gave up while another thread held the item";
        EXPECT_EQ(sharedUses.load(), 0) << "two threads held the item at once";
        EXPECT_EQ(pool.idleCount(), 1u) << "the only item was lost";
    }
}

// A wait bounded by a patience (a reader that would rather wait for a
// dataset in use than open another, but not for ever): it gets the item
// another thread gives back, whenever that happens, and returns empty once
// its patience has run out while the item stays out, as when the waiting
// thread holds it itself.
TEST(GdalSlotPool, APatientWaitGetsTheItemGivenBackAndEndsWhenTheHolderIsItself)
{
    GdalSlotPool<OnlyItem> pool;
    auto item = std::make_unique<OnlyItem>();
    OnlyItem* only = item.get();
    const quint64 generation = pool.generation();
    auto held = pool.lease(std::move(item), generation);

    auto own = pool.waitForReturned(generation, std::chrono::milliseconds(1));
    EXPECT_FALSE(own) << "the only item is this thread's own";

    std::thread giver([&] { held.release(); });
    auto returned = pool.waitForReturned(generation, std::chrono::hours(1));
    giver.join();
    ASSERT_TRUE(returned);
    EXPECT_EQ(returned.get(), only);
}

// Pools holding four times the process's budget of open files between
// them: while threads lease and give back, the budget closes the least
// recently used idle items of other pools, never one a read waits for, and
// never the last item of a pool that cannot open another.
TEST(GdalSlotPool, IdleItemsOfAllPoolsKeepWithinTheBudgetAndWaitingLeasesStillGetTheirs)
{
    GdalOpenFileBudget& budget = GdalOpenFileBudget::instance();
    constexpr int poolCount = 40;
    const int weight = int(budget.limit() / 10) + 1;
    std::vector<std::unique_ptr<GdalSlotPool<OnlyItem>>> pools;
    for (int i = 0; i < poolCount; ++i)
        pools.push_back(std::make_unique<GdalSlotPool<OnlyItem>>());
    std::atomic<int> opened { 0 };
    const auto leaseFrom = [&](GdalSlotPool<OnlyItem>& pool) {
        auto lease = pool.takeIdle();
        if (!lease) {
            opened.fetch_add(1);
            lease = pool.lease(std::make_unique<OnlyItem>(), pool.generation(), weight);
        }
        return lease;
    };

    // The pool of a file that is gone: its one item is all its reads have.
    GdalSlotPool<OnlyItem> gone;
    gone.setReopenCheck([] { return false; });
    {
        auto first = gone.lease(std::make_unique<OnlyItem>(), gone.generation(), weight);
    }

    std::atomic<bool> running { true };
    std::atomic<int> emptyLeases { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            while (running.load()) {
                const GdalSlotPool<OnlyItem>::Pin pin(gone);
                auto lease = gone.takeIdle();
                if (!lease)
                    lease = gone.waitForReturned(gone.generation());
                if (!lease)
                    emptyLeases.fetch_add(1);
            }
        });
    }
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(t));
            for (int i = 0; i < 4000; ++i) {
                auto lease = leaseFrom(*pools[random() % poolCount]);
                EXPECT_TRUE(lease);
            }
        });
    }
    for (std::size_t t = 3; t < threads.size(); ++t)
        threads[t].join();
    running = false;
    for (std::size_t t = 0; t < 3; ++t)
        threads[t].join();

    EXPECT_EQ(emptyLeases.load(), 0) << "a read of the gone file found no item";
    EXPECT_EQ(gone.idleCount(), 1u) << "the gone file's only item was closed";
    EXPECT_LE(budget.idleFiles(), budget.limit());
    // Items were closed and opened again, not kept by the hundred.
    EXPECT_GT(opened.load(), poolCount);
    std::size_t idle = 0;
    for (const auto& pool : pools)
        idle += pool->idleCount();
    EXPECT_LT(idle, std::size_t(poolCount));
    pools.clear();
}

} // namespace
