#include "viewer/rendering/JobLayerRead.h"

#include "core/symbology/GisCategorizedSymbolRenderer.h"
#include "core/symbology/GisSymbolStyleClasses.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Symbology::GisCategorizedSymbolClass;
using Quillmere::Core::Symbology::GisCategorizedSymbolRenderer;
using Quillmere::Core::Symbology::GisSymbolStyleClasses;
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

// Every class has its look as soon as the looks are made, each from its own
// style, for a renderer of a few classes and for one of so many that several
// threads make them; classes of the same line share one pen's data.
TEST(JobLayerRead, StyleLooksHoldTheLookOfEveryClass)
{
    for (const int categories : { 3, 20000 }) {
        SCOPED_TRACE(categories);
        GisCategorizedSymbolRenderer renderer(QStringLiteral("f"));
        QList<GisCategorizedSymbolClass> classes;
        for (int i = 0; i < categories; ++i) {
            GisCategorizedSymbolClass symbolClass;
            symbolClass.value = i;
            symbolClass.style.setFillColor(QColor::fromRgb(QRgb(i * 2654435761u) & 0xffffff).name());
            symbolClass.style.setLineColor(
                i % 2 == 0 ? QStringLiteral("#000000") : QStringLiteral("#ff0000"));
            symbolClass.style.setLineWidth(float(1 + i % 3));
            classes.append(symbolClass);
        }
        renderer.setClasses(classes);
        const auto styleClasses = GisSymbolStyleClasses::of(renderer);
        ASSERT_NE(styleClasses, nullptr);
        const auto fillOf = [](const GisLayerStyle& style) { return QColor(style.fillColor()); };
        std::atomic<int> pensMade { 0 };
        const auto linePenOf = [&pensMade](const GisLayerStyle& style) {
            ++pensMade;
            return QPen(QColor(style.lineColor()), double(style.lineWidth()));
        };
        const JobLayerRead::StyleLooks looks(styleClasses, fillOf, linePenOf);
        ASSERT_EQ(styleClasses->count(), categories + 1);
        // The first class's pen of each line: every other class of that
        // line shares its data, whichever thread made its look.
        QHash<QPair<QString, float>, QPen> firstPens;
        for (int styleClass = 0; styleClass < styleClasses->count(); ++styleClass) {
            const JobLayerRead::StyleLooks::Look& look = looks.look(quint32(styleClass));
            const GisLayerStyle& style = styleClasses->style(styleClass);
            ASSERT_EQ(&looks.style(look), &style) << styleClass;
            ASSERT_EQ(look.fillColor(), fillOf(style)) << styleClass;
            ASSERT_EQ(look.linePen, QPen(QColor(style.lineColor()), double(style.lineWidth()))) << styleClass;
            QPen pen = look.linePen;
            const auto line = qMakePair(style.lineColor(), style.lineWidth());
            if (!firstPens.contains(line))
                firstPens.insert(line, pen);
            QPen& first = firstPens[line];
            ASSERT_EQ(pen.data_ptr(), first.data_ptr()) << styleClass;
        }
        // Up to six lines among the categories and the default style's: a
        // pen made for each, once.
        EXPECT_LE(firstPens.size(), 7);
        EXPECT_EQ(pensMade.load(), firstPens.size());
    }
}

} // namespace
