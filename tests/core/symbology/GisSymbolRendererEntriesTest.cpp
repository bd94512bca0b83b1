/*
 * Checks the view that GisSymbolRendererEntries::of gives over a renderer's entries. A table of
 * three classifying renderers, each built by a lambda with entries of the same shape, feeds one
 * test that puts the same expectations to them: listing, lookup by field values, and the state
 * after the entries are cleared. A lookup takes an array of value pointers that runs parallel to
 * fieldNames(). The other tests cover renderers for which of() yields nothing, and renderers
 * without a field, where that array may be null.
 */
#include "core/symbology/GisSymbolRendererEntries.h"

#include "QStringPrinting.h"
#include "RendererTestSupport.h"
#include "core/symbology/GisCategorizedSymbolRenderer.h"
#include "core/symbology/GisGraduatedSymbolRenderer.h"
#include "core/symbology/GisRuleBasedSymbolRenderer.h"
#include "core/symbology/GisSimpleSymbolRenderer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using Quillmere::Core::Symbology::GisCategorizedSymbolRenderer;
using Quillmere::Core::Symbology::GisGraduatedSymbolRenderer;
using Quillmere::Core::Symbology::GisRuleBasedSymbolRenderer;
using Quillmere::Core::Symbology::GisSimpleSymbolRenderer;
using Quillmere::Core::Symbology::GisSymbolRenderer;
using Quillmere::Core::Symbology::GisSymbolRendererEntries;
using Quillmere::Core::Symbology::GisSymbolRuleOperator;
using Quillmere::Tests::category;
using Quillmere::Tests::namedStyle;
using Quillmere::Tests::range;
using Quillmere::Tests::rule;

// A renderer of each kind with the entries "a" (enabled), "b" (disabled) and
// "c" (enabled), in that order, and the default style "default"; the values
// 1, 2 and 3 of the field "n" (and, for the rules, 30 of "m") hold for them.
struct Case
{
    const char* name;
    std::function<std::unique_ptr<GisSymbolRenderer>()> make;
    QStringList fields;
    // Clears the entries through the renderer's setter.
    std::function<void(GisSymbolRenderer&)> clear;
};

const std::vector<Case>& cases()
{
    // Built on the first call and kept. The rows hold factories instead of renderers, so a test
    // that clears its renderer leaves the table unchanged. The clear lambdas use static_cast,
    // which checks nothing, so a row's make and clear must name the same class.
    static const std::vector<Case> all {
        { "categorized",
            [] {
                auto renderer = std::make_unique<GisCategorizedSymbolRenderer>(QStringLiteral("n"));
                renderer->setDefaultStyle(namedStyle("default"));
                renderer->setClasses({ category(1, "a"), category(2, "b", false), category(3, "c") });
                return renderer;
            },
            { "n" },
            [](GisSymbolRenderer& r) { static_cast<GisCategorizedSymbolRenderer&>(r).clearClasses(); } },
        { "graduated",
            [] {
                auto renderer = std::make_unique<GisGraduatedSymbolRenderer>(QStringLiteral("n"));
                renderer->setDefaultStyle(namedStyle("default"));
                // The ranges meet at 2 and 3 and exclude their upper ends, so the value 2 belongs
                // to "b" alone; as "b" is disabled, looking up 2 must find no entry, not the
                // neighbour "a".
                renderer->setRanges({ range(1, 2, true, false, "a"), range(2, 3, true, false, "b", false),
                    range(3, 4, true, false, "c") });
                return renderer;
            },
            { "n" },
            [](GisSymbolRenderer& r) { static_cast<GisGraduatedSymbolRenderer&>(r).clearRanges(); } },
        { "rule-based",
            [] {
                auto renderer = std::make_unique<GisRuleBasedSymbolRenderer>();
                renderer->setDefaultStyle(namedStyle("default"));
                // The third rule reads "m" while the others read "n", which makes this the one
                // renderer with two fields, listed in the order the rules name them.
                renderer->setRules({ rule("n", GisSymbolRuleOperator::Equals, 1, "a"),
                    rule("n", GisSymbolRuleOperator::Equals, 2, "b", false),
                    rule("m", GisSymbolRuleOperator::Equals, 30, "c") });
                return renderer;
            },
            { "n", "m" },
            [](GisSymbolRenderer& r) { static_cast<GisRuleBasedSymbolRenderer&>(r).clearRules(); } },
    };
    return all;
}

TEST(GisSymbolRendererEntries, EachClassifyingRendererListsItsEntriesInOrder)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<GisSymbolRenderer> renderer = c.make();
        const auto entries = GisSymbolRendererEntries::of(*renderer);
        // The fatal checks leave the test at once, so the code below neither dereferences an empty
        // result nor indexes past the third entry.
        ASSERT_TRUE(entries);
        ASSERT_EQ(entries->count(), 3);
        EXPECT_EQ(entries->style(0).fillColor(), "a");
        EXPECT_EQ(entries->style(1).fillColor(), "b");
        EXPECT_EQ(entries->style(2).fillColor(), "c");
        EXPECT_TRUE(entries->enabled(0));
        EXPECT_FALSE(entries->enabled(1));
        EXPECT_TRUE(entries->enabled(2));
        EXPECT_EQ(entries->defaultStyle().fillColor(), "default");
        EXPECT_EQ(entries->fieldNames(), c.fields);

        // The entry of a feature's values, as the renderer decides it; a
        // disabled entry never holds.
        const QVariant one(1);
        const QVariant two(2);
        const QVariant three(3);
        const QVariant thirty(30);
        // One slot per field name, in the same order, with null where a field has no value.
        const QVariant* values[2] = { &one, nullptr };
        EXPECT_EQ(entries->entryOf(values), 0);
        values[0] = &two;
        EXPECT_EQ(entries->entryOf(values), -1);
        // With one field the value 3 goes into slot 0. The rule-based renderer gets null for "n"
        // and 30 for "m", so its third rule must hold although a field of the other rules has no
        // value.
        values[0] = c.fields.size() == 2 ? nullptr : &three;
        values[1] = &thirty;
        EXPECT_EQ(entries->entryOf(values), 2);
        // There is no result to compare; the call just has to cope with the same array that the
        // lookup took, null slot included.
        entries->prefetch(values);

        // A view, not a copy: it answers for the renderer as it is now.
        c.clear(*renderer);
        EXPECT_EQ(entries->count(), 0);
        // The same values matched entry 2 a moment ago.
        EXPECT_EQ(entries->entryOf(values), -1);
    }
}

TEST(GisSymbolRendererEntries, OtherRenderersAndDerivedClassesHaveNone)
{
    EXPECT_FALSE(GisSymbolRendererEntries::of(GisSimpleSymbolRenderer(namedStyle("plain"))));
    // A class derived from one of the three may decide otherwise.
    struct DerivedCategorized : GisCategorizedSymbolRenderer
    {
    };
    struct DerivedGraduated : GisGraduatedSymbolRenderer
    {
    };
    struct DerivedRuleBased : GisRuleBasedSymbolRenderer
    {
    };
    // The derived classes add nothing, so their dynamic type alone sets them apart. A dynamic_cast
    // inside of() would accept them; the check has to be on the exact type.
    EXPECT_FALSE(GisSymbolRendererEntries::of(DerivedCategorized()));
    EXPECT_FALSE(GisSymbolRendererEntries::of(DerivedGraduated()));
    EXPECT_FALSE(GisSymbolRendererEntries::of(DerivedRuleBased()));
}

TEST(GisSymbolRendererEntries, ARendererWithoutAFieldReadsNoValue)
{
    // Default-constructed, so no field is set, yet each renderer gets one enabled entry: a lookup
    // that gives -1 is due to the missing field, not to an empty list.
    GisCategorizedSymbolRenderer categorized;
    categorized.addClass(category(1, "a"));
    GisGraduatedSymbolRenderer graduated;
    graduated.addRange(range(0, 10, true, false, "a"));
    // The casts give both pointers one type, without which the braced list could not be deduced.
    for (const GisSymbolRenderer* renderer : { static_cast<const GisSymbolRenderer*>(&categorized),
             static_cast<const GisSymbolRenderer*>(&graduated) }) {
        const auto entries = GisSymbolRendererEntries::of(*renderer);
        ASSERT_TRUE(entries);
        EXPECT_TRUE(entries->fieldNames().isEmpty());
        EXPECT_EQ(entries->entryOf(nullptr), -1);
        entries->prefetch(nullptr);
    }
}

} // namespace
