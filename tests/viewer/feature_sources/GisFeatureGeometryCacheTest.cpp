// The geometry cache on its own: least recently used by points across its
// shards, the budget, and the one-decoder protocol with waiting readers.

#include "viewer/feature_sources/GisFeatureGeometryCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <list>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Viewer::FeatureSources::GisFeatureGeometry;
using Quillmere::Viewer::FeatureSources::GisFeatureGeometryCache;

// A geometry of `points` points whose first x names the record.
GisFeatureGeometry geometryOf(int record, int points)
{
    GisFeatureGeometry geometry;
    geometry.shapeType = 3;
    geometry.partStarts = { 0 };
    for (int i = 0; i < points; ++i)
        geometry.points.append(GisShapePoint(record, i));
    return geometry;
}

void put(GisFeatureGeometryCache& cache, int record, int points)
{
    GisFeatureGeometry unused;
    GisFeatureGeometryCache::DecodeTicket ticket = cache.prepare(record, unused);
    ASSERT_TRUE(ticket.isDecoder()) << "record " << record << " was cached already";
    const GisFeatureGeometry decoded = geometryOf(record, points);
    ticket.finish(&decoded);
}

// A hit (which counts as a use); a miss registers and drops a decode.
bool cached(GisFeatureGeometryCache& cache, int record)
{
    GisFeatureGeometry out;
    return !cache.prepare(record, out).isDecoder();
}

// The order of use decides, whether the records share a shard (neighbours)
// or not (runs of 64 records apart).
TEST(GisFeatureGeometryCache, EvictsTheLeastRecentlyUsedByPoints)
{
    for (const int stride : { 1, 64, 4097 }) {
        SCOPED_TRACE("records " + std::to_string(stride) + " apart");
        const auto r = [stride](int k) { return k * stride; };
        GisFeatureGeometryCache cache;
        cache.setMaxCost(100);
        put(cache, r(0), 30);
        put(cache, r(1), 30);
        put(cache, r(2), 30);
        ASSERT_TRUE(cached(cache, r(0))); // r(1) is now the oldest
        put(cache, r(3), 30);
        EXPECT_TRUE(cached(cache, r(0)));
        EXPECT_FALSE(cached(cache, r(1)));
        EXPECT_TRUE(cached(cache, r(2)));
        EXPECT_TRUE(cached(cache, r(3)));
        auto snapshot = cache.snapshot();
        EXPECT_EQ(snapshot.entries, 3);
        EXPECT_EQ(snapshot.totalCost, 90);
        EXPECT_EQ(snapshot.maxCost, 100);

        // A large entry pushes out as many of the oldest as it needs.
        put(cache, r(4), 70);
        EXPECT_FALSE(cached(cache, r(0)));
        EXPECT_FALSE(cached(cache, r(2)));
        EXPECT_TRUE(cached(cache, r(3)));
        EXPECT_TRUE(cached(cache, r(4)));
        EXPECT_EQ(cache.snapshot().totalCost, 100);
    }
}

// A scan through many more records than fit keeps exactly the last ones, and
// hands back the lists of evicted geometries that no one holds and that are
// not large, to be filled again.
TEST(GisFeatureGeometryCache, LongScanKeepsTheLastRecordsAndHandsBackLists)
{
    GisFeatureGeometryCache cache;
    cache.setMaxCost(1000);
    std::vector<GisFeatureGeometry> spares;
    GisFeatureGeometry held;
    for (int record = 0; record < 20000; ++record) {
        GisFeatureGeometry unused;
        GisFeatureGeometryCache::DecodeTicket ticket = cache.prepare(record, unused);
        ASSERT_TRUE(ticket.isDecoder());
        // The first is too large to be handed back.
        const GisFeatureGeometry decoded = geometryOf(record, record == 0 ? 300 : 10);
        if (record == 5000)
            held = decoded; // a reader keeps this one
        ticket.finish(&decoded, &spares);
        ASSERT_LE(spares.size(), GisFeatureGeometryCache::kMaxSpares);
        if (record == 5200) {
            // Spares come from evicted geometries no one else holds.
            ASSERT_EQ(spares.size(), GisFeatureGeometryCache::kMaxSpares);
            for (const GisFeatureGeometry& spare : spares) {
                EXPECT_FALSE(spare.points.isSharedWith(held.points));
                EXPECT_TRUE(spare.points.isDetached());
                EXPECT_LE(spare.points.capacity(), GisFeatureGeometryCache::kMaxSparePoints);
            }
            spares.clear();
        }
    }
    const auto snapshot = cache.snapshot();
    EXPECT_EQ(snapshot.entries, 100);
    EXPECT_EQ(snapshot.totalCost, 1000);
    EXPECT_EQ(spares.size(), GisFeatureGeometryCache::kMaxSpares);
    for (int record : { 0, 5000, 19899 })
        EXPECT_FALSE(cached(cache, record)) << record;
    for (int record : { 19900, 19950, 19999 })
        EXPECT_TRUE(cached(cache, record)) << record;
    EXPECT_EQ(held.points[0].x(), 5000);
}

// Random reads and inserts against a plain model of a least-recently-used
// cache: after every step the cache holds exactly the model's records. The
// records crowd into a few shards and probe sequences, so that entries
// removed from the middle of a sequence and the shard remembered by the last
// eviction are both exercised.
TEST(GisFeatureGeometryCache, AgreesWithAPlainModelUnderChurn)
{
    GisFeatureGeometryCache cache;
    cache.setMaxCost(400);
    std::list<std::pair<int, int>> model; // (record, cost), most recent first
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pick(0, 599);
    std::uniform_int_distribution<int> costOf(1, 40);
    const auto recordOf = [](int k) { return (k % 3) * 64 + (k / 3) * 64 * 128 + k % 5; };
    for (int step = 0; step < 20000; ++step) {
        const int record = recordOf(pick(random));
        const auto found = std::find_if(
            model.begin(), model.end(), [record](const auto& item) { return item.first == record; });
        GisFeatureGeometry out;
        GisFeatureGeometryCache::DecodeTicket ticket = cache.prepare(record, out);
        ASSERT_EQ(ticket.isDecoder(), found == model.end()) << "step " << step << ", record " << record;
        if (found != model.end()) {
            ASSERT_EQ(out.points.first().x(), record);
            model.splice(model.begin(), model, found);
            continue;
        }
        const int cost = costOf(random);
        const GisFeatureGeometry decoded = geometryOf(record, cost);
        ticket.finish(&decoded);
        int total = cost;
        for (const auto& item : model)
            total += item.second;
        while (total > 400) {
            total -= model.back().second;
            model.pop_back();
        }
        model.emplace_front(record, cost);
        ASSERT_EQ(cache.snapshot().totalCost, total) << "step " << step;
        ASSERT_EQ(cache.snapshot().entries, static_cast<qint64>(model.size())) << "step " << step;
    }
}

TEST(GisFeatureGeometryCache, LoweringTheBudgetEvictsTheOldestAtOnce)
{
    GisFeatureGeometryCache cache;
    for (int record = 0; record < 10; ++record)
        put(cache, record * 7, 10);
    ASSERT_TRUE(cached(cache, 0));
    EXPECT_EQ(cache.setMaxCost(35), GisFeatureGeometryCache::kDefaultMaxCost);
    auto snapshot = cache.snapshot();
    EXPECT_EQ(snapshot.entries, 3);
    EXPECT_EQ(snapshot.totalCost, 30);
    EXPECT_TRUE(cached(cache, 0));
    EXPECT_TRUE(cached(cache, 63));
    EXPECT_TRUE(cached(cache, 56));
    EXPECT_FALSE(cached(cache, 7));
    EXPECT_EQ(cache.setMaxCost(-1), 35);
    EXPECT_EQ(cache.snapshot().entries, 0);
}

TEST(GisFeatureGeometryCache, KeepsNothingWithoutPointsOrAboveTheBudget)
{
    GisFeatureGeometryCache cache;
    cache.setMaxCost(50);
    put(cache, 1, 51);
    put(cache, 2, 0);
    {
        GisFeatureGeometry out;
        cache.prepare(3, out).finish(nullptr);
    }
    put(cache, 4, 50);
    const auto snapshot = cache.snapshot();
    EXPECT_EQ(snapshot.entries, 1);
    EXPECT_EQ(snapshot.inserts, 1);
    EXPECT_EQ(snapshot.decodes, 4);
    EXPECT_FALSE(cached(cache, 1));
    EXPECT_TRUE(cached(cache, 4));

    cache.clear();
    const auto cleared = cache.snapshot();
    EXPECT_EQ(cleared.entries + cleared.hits + cleared.decodes + cleared.inserts + cleared.totalCost, 0);
    EXPECT_EQ(cleared.maxCost, GisFeatureGeometryCache::kDefaultMaxCost);
}

// Readers of a record being decoded wait for the decoder and are then served
// from the cache: one decode in all.
TEST(GisFeatureGeometryCache, ReadersWaitForTheOneDecoder)
{
    GisFeatureGeometryCache cache;
    GisFeatureGeometry unused;
    GisFeatureGeometryCache::DecodeTicket ticket = cache.prepare(9, unused);
    ASSERT_TRUE(ticket.isDecoder());

    std::vector<std::future<GisFeatureGeometry>> readers;
    for (int i = 0; i < 3; ++i) {
        readers.push_back(std::async(std::launch::async, [&cache] {
            GisFeatureGeometry out;
            EXPECT_FALSE(cache.prepare(9, out).isDecoder());
            return out;
        }));
    }
    for (auto& reader : readers)
        EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    const GisFeatureGeometry decoded = geometryOf(9, 5);
    ticket.finish(&decoded);
    for (auto& reader : readers) {
        const GisFeatureGeometry out = reader.get();
        EXPECT_EQ(out.points.size(), 5);
        EXPECT_TRUE(out.points.isSharedWith(decoded.points));
    }
    const auto snapshot = cache.snapshot();
    EXPECT_EQ(snapshot.decodes, 1);
    EXPECT_EQ(snapshot.inserts, 1);
    EXPECT_EQ(snapshot.hits, 3);
}

// A decoder left by an exception hands the decode on: the waiting reader
// becomes the next decoder instead of waiting forever.
TEST(GisFeatureGeometryCache, DecodeEndedByAnExceptionWakesTheWaiters)
{
    GisFeatureGeometryCache cache;
    std::promise<void> registered;
    std::promise<void> thrown;
    auto decoder = std::async(std::launch::async, [&] {
        try {
            GisFeatureGeometry unused;
            GisFeatureGeometryCache::DecodeTicket ticket = cache.prepare(4, unused);
            registered.set_value();
            thrown.get_future().wait();
            throw std::runtime_error("decode failed");
        } catch (const std::runtime_error&) {
        }
    });
    registered.get_future().wait();
    auto waiter = std::async(std::launch::async, [&cache] {
        GisFeatureGeometry out;
        return cache.prepare(4, out).isDecoder();
    });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    thrown.set_value();
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "the waiter hangs";
    EXPECT_TRUE(waiter.get());
    decoder.get();
    EXPECT_EQ(cache.snapshot().decodes, 2);
}

// Eight threads over overlapping records with a budget that keeps about a
// third of them: never two decoders of one record at once, every read a hit
// or a decode, every answer the record's own geometry.
TEST(GisFeatureGeometryCache, EightThreadsNeverDecodeOneRecordTwiceAtOnce)
{
    constexpr int kRecords = 300;
    constexpr int kReadsPerThread = 4000;
    GisFeatureGeometryCache cache;
    cache.setMaxCost(kRecords * 10 / 3);
    std::vector<std::atomic<int>> decoding(kRecords);
    std::atomic<int> overlaps { 0 };
    std::atomic<int> wrong { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(t));
            std::uniform_int_distribution<int> pick(0, kRecords - 1);
            for (int i = 0; i < kReadsPerThread; ++i) {
                const int record = (pick(random) + t * 20) % kRecords;
                GisFeatureGeometry out;
                GisFeatureGeometryCache::DecodeTicket ticket = cache.prepare(record, out);
                if (ticket.isDecoder()) {
                    if (decoding[record].fetch_add(1) != 0)
                        ++overlaps;
                    out = geometryOf(record, 1 + record % 19);
                    decoding[record].fetch_sub(1);
                    ticket.finish(&out);
                }
                if (out.points.size() != 1 + record % 19 || out.points[0].x() != record)
                    ++wrong;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    const auto snapshot = cache.snapshot();
    EXPECT_EQ(snapshot.hits + snapshot.decodes, 8 * kReadsPerThread);
    EXPECT_EQ(snapshot.inserts, snapshot.decodes);
    EXPECT_LE(snapshot.totalCost, snapshot.maxCost);
    EXPECT_GT(snapshot.hits, 0);
}

// Threads scanning disjoint records, together far more than the budget
// holds: every read answers its own record, and once they are done the total
// is exactly what the entries cost (no room counted for a geometry that was
// never kept, none lost) and within the budget, which the evictions of
// threads meeting each other leave nearly full.
TEST(GisFeatureGeometryCache, ThreadsScanningPastTheBudgetKeepItExactly)
{
    constexpr int kThreads = 8;
    constexpr int kRecordsPerThread = 20000;
    constexpr int kPoints = 10;
    constexpr qint64 kBudget = 5000 * kPoints;
    GisFeatureGeometryCache cache;
    cache.setMaxCost(kBudget);
    std::atomic<int> wrong { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<GisFeatureGeometry> spares;
            for (int record = t * kRecordsPerThread; record < (t + 1) * kRecordsPerThread; ++record) {
                GisFeatureGeometry out;
                GisFeatureGeometryCache::DecodeTicket ticket = cache.prepare(record, out);
                if (ticket.isDecoder()) {
                    out = geometryOf(record, kPoints);
                    ticket.finish(&out, &spares);
                }
                if (out.points.size() != kPoints || out.points[0].x() != record)
                    ++wrong;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    const auto snapshot = cache.snapshot();
    EXPECT_EQ(snapshot.decodes, kThreads * kRecordsPerThread);
    EXPECT_EQ(snapshot.totalCost, snapshot.entries * kPoints);
    EXPECT_LE(snapshot.totalCost, kBudget);
    EXPECT_GE(snapshot.totalCost, kBudget / 2);
}

// Geometries that each take more than half the budget, finished by several
// threads at once before any of them is in the cache (nothing to evict yet
// when each counts its own): once all are done, one of them is kept, within
// the budget.
TEST(GisFeatureGeometryCache, LargeGeometriesFinishedAtOnceStayWithinTheBudget)
{
    constexpr int kThreads = 8;
    for (int round = 0; round < 20; ++round) {
        GisFeatureGeometryCache cache;
        cache.setMaxCost(100);
        std::vector<GisFeatureGeometryCache::DecodeTicket> tickets;
        for (int record = 0; record < kThreads; ++record) {
            GisFeatureGeometry unused;
            tickets.push_back(cache.prepare(record * 64, unused));
            ASSERT_TRUE(tickets.back().isDecoder());
        }
        std::atomic<int> ready { 0 };
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                const GisFeatureGeometry decoded = geometryOf(t * 64, 60);
                ready.fetch_add(1);
                while (ready.load() < kThreads)
                    std::this_thread::yield();
                tickets[t].finish(&decoded);
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        const auto snapshot = cache.snapshot();
        EXPECT_EQ(snapshot.entries, 1) << "round " << round;
        EXPECT_EQ(snapshot.totalCost, 60) << "round " << round;
    }
}

} // namespace
