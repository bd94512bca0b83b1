/*
 * Checks that renderers can be asked for styles from several threads at once without changing
 * their answers. For a simple, a categorized, a graduated and a rule-based renderer, the test
 * first records the fill colour of each context on one thread. Four threads then repeat those
 * lookups on the same renderer object, mixed with legend and clone calls, and count the answers
 * that differ. The count is compared with zero after the threads are joined.
 */
#include "RendererTestSupport.h"
#include "core/symbology/GisCategorizedSymbolRenderer.h"
#include "core/symbology/GisGraduatedSymbolRenderer.h"
#include "core/symbology/GisRuleBasedSymbolRenderer.h"
#include "core/symbology/GisSimpleSymbolRenderer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Quillmere::Core::Symbology::GisCategorizedSymbolClass;
using Quillmere::Core::Symbology::GisCategorizedSymbolRenderer;
using Quillmere::Core::Symbology::GisGraduatedSymbolRange;
using Quillmere::Core::Symbology::GisGraduatedSymbolRenderer;
using Quillmere::Core::Symbology::GisRuleBasedSymbolRenderer;
using Quillmere::Core::Symbology::GisSimpleSymbolRenderer;
using Quillmere::Core::Symbology::GisSymbolContext;
using Quillmere::Core::Symbology::GisSymbolRenderer;
using Quillmere::Core::Symbology::GisSymbolRule;
using Quillmere::Core::Symbology::GisSymbolRuleOperator;
using Quillmere::Tests::namedStyle;
using Quillmere::Tests::sampleValues;

// Also the number the start gate in the test waits for, so exactly this many threads have to be
// launched.
constexpr int kThreads = 4;
constexpr int kRounds = 40;

// The render workers call one renderer from several threads on contexts that
// share their attribute data (implicitly shared hashes and strings), as they
// do when features come from the same layer.
std::vector<GisSymbolContext> sharedContexts()
{
    std::vector<GisSymbolContext> contexts;
    const auto values = sampleValues();
    for (size_t i = 0; i < values.size(); ++i) {
        GisSymbolContext context;
        context.attributes.insert("kind", values[i].value);
        // 7 shares no factor with the 36 sample values, so each value turns up once under "pop"
        // too, mostly beside a different "kind": context 1 pairs nullString with values[7], int5.
        // With a count divisible by 7 only a seventh of the values would be reached.
        context.attributes.insert("pop", values[(i * 7) % values.size()].value);
        context.attributes.insert("name", QString("Place %1").arg(i));
        contexts.push_back(context);
    }
    // A context without attributes makes the field lookups miss altogether, unlike a field that is
    // present but null.
    contexts.push_back(GisSymbolContext());
    return contexts;
}

std::vector<std::unique_ptr<GisSymbolRenderer>> renderers()
{
    std::vector<std::unique_ptr<GisSymbolRenderer>> result;
    result.push_back(std::make_unique<GisSimpleSymbolRenderer>(namedStyle("simple")));

    auto categorized = std::make_unique<GisCategorizedSymbolRenderer>("kind");
    // One class per sample value, the null kinds and NaN included. The style carries the sample's
    // name, so picking another class shows up as another fill colour.
    for (const auto& value : sampleValues()) {
        GisCategorizedSymbolClass symbolClass;
        symbolClass.value = value.value;
        symbolClass.style = namedStyle(QString::fromStdString(value.name));
        categorized->addClass(symbolClass);
    }
    result.push_back(std::move(categorized));

    auto graduated = std::make_unique<GisGraduatedSymbolRenderer>("pop");
    // Twenty unit ranges running from -5 to 15: i = 0 gives -5 to -4 and i = 19 gives 14 to 15.
    // Neighbours share a bound, and the inclusive flags keep their defaults.
    for (int i = 0; i < 20; ++i) {
        GisGraduatedSymbolRange range;
        range.lower = i - 5;
        range.upper = i - 4;
        range.style = namedStyle(QString("range %1").arg(i));
        graduated->addRange(range);
    }
    result.push_back(std::move(graduated));

    auto ruleBased = std::make_unique<GisRuleBasedSymbolRenderer>();
    const QString fields[] = { "kind", "pop", "name" };
    // Operators are reached by number, so one numbered above 10 would not be covered. Field and
    // value vary along with it: op 4 compares "pop" with the number 4, op 5 compares "name" with
    // the text "e".
    for (int op = 0; op <= 10; ++op) {
        GisSymbolRule rule;
        rule.fieldName = fields[op % 3];
        rule.ruleOperator = static_cast<GisSymbolRuleOperator>(op);
        rule.value = op % 2 ? QVariant(QString("e")) : QVariant(op);
        rule.style = namedStyle(QString("rule %1").arg(op));
        ruleBased->addRule(rule);
    }
    result.push_back(std::move(ruleBased));
    return result;
}

TEST(RendererConcurrencyTest, FourThreadsGetTheSingleThreadedStyles)
{
    const std::vector<GisSymbolContext> contexts = sharedContexts();
    for (const auto& renderer : renderers()) {
        SCOPED_TRACE(renderer->type());
        std::vector<QString> expected;
        for (const GisSymbolContext& context : contexts)
            expected.push_back(renderer->styleForFeature(context).fillColor());
        const qsizetype legendSize = renderer->legendItems().size();

        std::atomic<int> mismatches { 0 };
        std::atomic<int> ready { 0 };
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // t is captured by value because the loop goes on changing it; the rest is captured by
            // reference and outlives the threads, which are joined below.
            threads.emplace_back([&, t] {
                ++ready;
                while (ready.load() < kThreads) {
                    // start together
                }
                for (int round = 0; round < kRounds; ++round) {
                    // With 37 contexts the threads start at 0, 5, 10 and 15, and the modulo still
                    // brings each of them past every context once per round.
                    for (size_t i = 0; i < contexts.size(); ++i) {
                        // Each thread walks the contexts from another start.
                        const size_t k = (i + static_cast<size_t>(t) * 5) % contexts.size();
                        if (renderer->styleForFeature(contexts[k]).fillColor() != expected[k])
                            ++mismatches;
                    }
                    // The other const operations run alongside.
                    if (renderer->legendItems().size() != legendSize
                        || renderer->clone()->styleForFeature(contexts[0]).fillColor() != expected[0])
                        ++mismatches;
                }
            });
        }
        // Joining has to come before the count is read and before the captured locals go out of
        // scope; destroying a thread that is still joinable would end the process.
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(mismatches.load(), 0);
    }
}

} // namespace
