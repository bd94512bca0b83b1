#include "core/common/ThreadScratch.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <thread>

using Quillmere::Core::Common::ThreadScratch;
using Quillmere::Core::Common::ThreadScratchBytes;

namespace {

constexpr std::size_t Working = ThreadScratchBytes::WorkingBytes;

// Fills the list with that many bytes of doubles in one use; the room the
// list keeps afterwards.
std::size_t usedFor(ThreadScratch<double>& scratch, std::size_t bytes)
{
    {
        const ThreadScratch<double>::Use use(scratch);
        use->assign(bytes / sizeof(double), 1.0);
    }
    return scratch.bytes();
}

} // namespace

// A stream of parts up to the working size reuses one block; a larger one
// gives its room back as its use ends, and the process's count follows.
TEST(ThreadScratch, KeepsItsWorkingRoomAndGivesBackWhatALargerPartTook)
{
    ThreadScratch<double> scratch;
    const std::size_t before = ThreadScratchBytes::held();

    struct Case
    {
        std::size_t bytes;
        bool kept;
    };
    const Case cases[] = {
        { 1024, true },
        { Working / 2, true },
        { Working, true },
        { Working + sizeof(double), false },
        { 40 * Working, false },
        { 64, true },
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.bytes);
        const std::size_t room = usedFor(scratch, each.bytes);
        if (each.kept) {
            EXPECT_GE(room, each.bytes);
            EXPECT_LE(room, Working);
        } else {
            EXPECT_EQ(room, 0U);
        }
        EXPECT_EQ(ThreadScratchBytes::held(), before + room);
    }

    // While a use lasts, the room is the part's.
    {
        const ThreadScratch<double>::Use use(scratch);
        use->resize(4 * Working / sizeof(double));
        EXPECT_GE(scratch.bytes(), 4 * Working);
    }
    EXPECT_EQ(scratch.bytes(), 0U);
}

// A thread's lists go with the thread, and their room leaves the count.
TEST(ThreadScratch, AThreadsRoomLeavesTheCountWithIt)
{
    const std::size_t before = ThreadScratchBytes::held();
    std::size_t during = 0;
    std::thread([&during] {
        thread_local ThreadScratch<double> scratch;
        during = usedFor(scratch, Working / 2);
    }).join();
    EXPECT_GE(during, Working / 2);
    EXPECT_EQ(ThreadScratchBytes::held(), before);
}
