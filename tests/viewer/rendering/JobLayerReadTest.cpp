#include "viewer/rendering/JobLayerRead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using Quillmere::Viewer::Rendering::JobLayerRead;

// A read whose units hold these records, each unit filled by whichever
// thread takes it.
std::shared_ptr<JobLayerRead> readOfUnits(const std::vector<std::vector<int>>& units)
{
    auto read = std::make_shared<JobLayerRead>(
        QList<JobLayerRead::Window> { JobLayerRead::Window() },
        [count = int(units.size())](JobLayerRead& self) {
            self.setUnitCount(count);
            return true;
        },
        [units](JobLayerRead&, int unit, JobLayerRead::Unit& storage) {
            storage.records = units[std::size_t(unit)];
            return JobLayerRead::UnitOutcome::Read;
        });
    EXPECT_EQ(read->complete(), JobLayerRead::State::Complete);
    return read;
}

std::vector<int> run(int first, int last)
{
    std::vector<int> records;
    for (int record = first; record <= last; ++record)
        records.push_back(record);
    return records;
}

// Every record is found in its unit at its slot, whatever empty units lie
// between, before or after the ones that hold records; records between or
// beyond the runs are not found.
TEST(JobLayerRead, FindsEachRecordWhereverEmptyUnitsLie)
{
    const std::vector<std::vector<std::vector<int>>> layouts = {
        { run(1, 10), {}, run(11, 20), {}, {}, run(21, 30) },
        { {}, {}, run(1, 10), run(11, 20), run(21, 30), {}, {} },
        { run(1, 30) },
        { {}, run(1, 5), {}, {}, {}, {}, run(6, 6), run(7, 30), {} },
        { run(1, 10), { 12, 14, 16, 18 }, {}, run(21, 30) },
        { {}, {}, {} },
        {},
    };
    for (std::size_t layout = 0; layout < layouts.size(); ++layout) {
        SCOPED_TRACE(layout);
        const auto read = readOfUnits(layouts[layout]);
        for (int record = -1; record <= 32; ++record) {
            SCOPED_TRACE(record);
            const JobLayerRead::Place place = read->find(record);
            bool held = false;
            for (std::size_t u = 0; u < layouts[layout].size(); ++u) {
                const std::vector<int>& records = layouts[layout][u];
                for (std::size_t slot = 0; slot < records.size(); ++slot) {
                    if (records[slot] != record)
                        continue;
                    held = true;
                    EXPECT_EQ(place.unit, &read->units()[u]);
                    EXPECT_EQ(place.slot, quint32(slot));
                }
            }
            if (!held)
                EXPECT_EQ(place.unit, nullptr);
        }
    }
}

// A unit that fails by throwing something other than a standard exception
// fails the read on every thread that helps with it: none of them waits for
// ever.
TEST(JobLayerRead, AnythingThrownByAUnitFailsTheReadForEveryThread)
{
    struct NotAnException
    {
    };
    for (const bool inThePlan : { false, true }) {
        SCOPED_TRACE(inThePlan);
        std::atomic<int> started { 0 };
        auto read = std::make_shared<JobLayerRead>(
            QList<JobLayerRead::Window> { JobLayerRead::Window() },
            [inThePlan](JobLayerRead& self) {
                if (inThePlan)
                    throw 42;
                self.setUnitCount(8);
                return true;
            },
            [&started](JobLayerRead&, int unit, JobLayerRead::Unit&) {
                ++started;
                if (unit == 2)
                    throw NotAnException();
                // The others are still reading when the unit fails.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return JobLayerRead::UnitOutcome::Read;
            });
        std::vector<std::future<JobLayerRead::State>> helpers;
        for (int i = 0; i < 4; ++i)
            helpers.push_back(std::async(std::launch::async, [read] { return read->complete(); }));
        for (auto& helper : helpers) {
            ASSERT_EQ(helper.wait_for(std::chrono::minutes(2)), std::future_status::ready);
            EXPECT_EQ(helper.get(), JobLayerRead::State::Failed);
        }
        EXPECT_EQ(read->state(), JobLayerRead::State::Failed);
        EXPECT_EQ(read->complete(), JobLayerRead::State::Failed);
        if (inThePlan)
            EXPECT_EQ(started.load(), 0);
    }
}

} // namespace
