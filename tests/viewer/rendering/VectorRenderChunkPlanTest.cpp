/*
 * Pins down how VectorRenderChunkPlan::build divides a record count into contiguous ranges, and
 * when it leaves the records in one piece. A table of inputs fixes the exact reason, ranges,
 * eligibility and worker count, for the proposal and for the plan that runs. A sweep over larger
 * counts then checks only the form of the ranges: no gaps, no overlaps, equal runs and at most
 * four of them.
 */
#include "viewer/rendering/VectorRenderChunkPlan.h"

#include <gtest/gtest.h>

namespace {

using Quillmere::Viewer::Rendering::VectorRenderChunkPlan;
using Quillmere::Viewer::Rendering::vectorRenderChunkRangesText;

struct PlanCase
{
    int records;
    bool preview;
    bool labels;
    unsigned threads;
    const char* reason;
    // Comma-separated start:count pairs, not start:end; "0:1500,1500:1500" covers records 0 to
    // 2999.
    const char* ranges;
    bool eligible;
    // Can exceed the number of ranges: 3000 records with 8 threads expect two ranges but 4
    // workers.
    int workers;
};

TEST(VectorRenderChunkPlanTest, PlansFollowRecordCountPreviewLabelsAndThreads)
{
    // The expected range count matches records / 2048 rounded up, held to the worker count: 10000
    // gives 5, cut to 4 with 8 threads and to 2 with 2.
    const PlanCase cases[] = {
        { 0, false, false, 8, "below-threshold", "0:0", false, 1 },
        { 2047, false, false, 8, "below-threshold", "0:2047", false, 1 },
        { -5, false, false, 8, "below-threshold", "0:0", false, 1 },
        { 3000, false, false, 8, "eligible", "0:1500,1500:1500", true, 4 },
        { 10000, false, false, 8, "eligible", "0:2500,2500:2500,5000:2500,7500:2500", true, 4 },
        { 10000, false, false, 2, "eligible", "0:5000,5000:5000", true, 2 },
        { 5000, false, false, 1, "single-chunk", "0:5000", false, 1 },
        { 4097, false, false, 3, "eligible", "0:1366,1366:1366,2732:1365", true, 3 },
        { 2048, false, false, 8, "single-chunk", "0:2048", false, 4 },
        { 2049, false, false, 8, "eligible", "0:1025,1025:1024", true, 4 },
        { 5000, false, false, 0, "single-chunk", "0:5000", false, 1 },
        { 100000, false, false, 16, "eligible", "0:25000,25000:25000,50000:25000,75000:25000", true, 4 },
        // Short passes are below the threshold before the preview and label
        // tests are made; labels only decide outside a preview.
        { 1000, true, true, 8, "below-threshold", "0:1000", false, 1 },
        { 5000, true, false, 8, "preview", "0:5000", false, 1 },
        { 5000, true, true, 8, "preview", "0:5000", false, 1 },
        { 5000, false, true, 8, "labels-enabled", "0:5000", false, 1 },
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "records " << c.records << " preview " << c.preview << " labels "
                                        << c.labels << " threads " << c.threads);
        const VectorRenderChunkPlan plan
            = VectorRenderChunkPlan::build(c.records, c.preview, c.labels, c.threads);
        EXPECT_EQ(plan.proposedReason, QString::fromLatin1(c.reason));
        EXPECT_EQ(vectorRenderChunkRangesText(plan.proposedRanges), QString::fromLatin1(c.ranges));
        EXPECT_EQ(plan.proposedEligible, c.eligible);
        EXPECT_EQ(plan.proposedWorkers, c.workers);
        // The plan that runs is the proposal.
        EXPECT_EQ(plan.reason, plan.proposedReason);
        EXPECT_EQ(vectorRenderChunkRangesText(plan.ranges), QString::fromLatin1(c.ranges));
        EXPECT_EQ(plan.eligible, c.eligible);
        EXPECT_EQ(plan.workers, c.workers);
        EXPECT_EQ(plan.targetRecords, 2048);
    }
}

TEST(VectorRenderChunkPlanTest, RangesCoverEveryOffsetOnceInEqualRuns)
{
    // The last value is the largest int, so rounding a division up by adding to it first would
    // overflow in int arithmetic.
    for (int records : { 2048, 2049, 4095, 4096, 6145, 8193, 99999, 1000003, 2147483647 }) {
        for (unsigned threads : { 2u, 3u, 4u, 64u }) {
            SCOPED_TRACE(testing::Message() << "records " << records << " threads " << threads);
            const VectorRenderChunkPlan plan = VectorRenderChunkPlan::build(records, false, false, threads);
            ASSERT_FALSE(plan.ranges.isEmpty());
            EXPECT_LE(plan.ranges.size(), 4);
            // Holds the sum of the counts so far, which each start must equal; a gap or overlap
            // fails at the range where it occurs.
            int next = 0;
            for (qsizetype i = 0; i < plan.ranges.size(); ++i) {
                EXPECT_EQ(plan.ranges[i].start, next);
                EXPECT_GT(plan.ranges[i].count, 0);
                // The last run is exempt because it takes what is left: 2049 records split into
                // 1025 and 1024.
                if (i + 1 < plan.ranges.size())
                    EXPECT_EQ(plan.ranges[i].count, plan.ranges[0].count);
                next += plan.ranges[i].count;
            }
            EXPECT_EQ(next, records);
        }
    }
}

TEST(VectorRenderChunkPlanTest, RangesTextOfNoRangesIsEmpty)
{
    EXPECT_TRUE(vectorRenderChunkRangesText({}).isEmpty());
}

} // namespace
