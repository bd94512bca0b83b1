// The idle items of a pool shared by reading threads: a lease that cannot
// open an item of its own waits for one another thread gives back, and gets
// it whatever the moment the item changes hands.

#include "formats/gdal/GdalSlotPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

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
        { auto first = pool.lease(std::move(item), generation); }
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

} // namespace
