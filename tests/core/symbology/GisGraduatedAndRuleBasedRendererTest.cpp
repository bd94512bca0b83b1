/*
 * Pins down how the graduated and the rule-based symbol renderers pick a style for a feature,
 * build their legend entries and carry their state into a copy. Styles are told apart by a name
 * stored as their fill colour, so a test reads the decision back through fillColor(), and
 * "default" means that no enabled range or rule matched. Table-driven suites feed one attribute
 * value per row through a freshly built renderer, while the plain tests cover the order of ranges
 * and rules, the setters, labels and clones. In the rule part the static evaluateRule is the
 * yardstick for what the renderer decides, and the categorized renderer is the yardstick for
 * comparing values.
 */
#include "QStringPrinting.h"
#include "RendererTestSupport.h"
#include "core/symbology/GisCategorizedSymbolRenderer.h"
#include "core/symbology/GisGraduatedSymbolRenderer.h"
#include "core/symbology/GisRuleBasedSymbolRenderer.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <ostream>

namespace {

using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Symbology::GisCategorizedSymbolRenderer;
using Quillmere::Core::Symbology::GisGraduatedClassificationMode;
using Quillmere::Core::Symbology::GisGraduatedSymbolRange;
using Quillmere::Core::Symbology::GisGraduatedSymbolRenderer;
using Quillmere::Core::Symbology::GisRuleBasedSymbolRenderer;
using Quillmere::Core::Symbology::GisSymbolContext;
using Quillmere::Core::Symbology::GisSymbolLegendItem;
using Quillmere::Core::Symbology::GisSymbolRenderer;
using Quillmere::Core::Symbology::GisSymbolRendererType;
using Quillmere::Core::Symbology::GisSymbolRule;
using Quillmere::Core::Symbology::GisSymbolRuleOperator;
using Quillmere::Tests::contextWith;
using Quillmere::Tests::range;
using Quillmere::Tests::rule;
using Quillmere::Tests::namedStyle;
using Quillmere::Tests::nullInt;
using Quillmere::Tests::nullPointer;
using Quillmere::Tests::nullString;
using Quillmere::Tests::sampleValues;

// Comparisons with NaN such as <, >= and == are false, even against NaN itself. The rows that use
// it rely on this: a NaN value or bound is contained in no range, and NotEquals of NaN with NaN
// holds.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();


// Tests the static bounds check alone, without a field, a renderer or an enabled flag. Both flags
// matter when the bounds coincide: 5 to 5 holds 5 with both ends inclusive, but nothing once the
// upper end is exclusive. Infinity is accepted here against an inclusive infinite bound, although
// styleForFeature turns the same value away, as InfiniteBoundsAreOpenEndsForFiniteValues shows.
TEST(GisGraduatedSymbolRendererTest, RangeContainsFollowsTheInclusiveFlags)
{
    // One row: the range, the number tried and whether it should be inside. The style name is left
    // empty because the bounds check yields no style.
    struct Case
    {
        GisGraduatedSymbolRange range;
        double value;
        bool contained;
    };
    const Case cases[] = {
        { range(0, 10, true, false, ""), 0, true },
        { range(0, 10, true, false, ""), 10, false },
        { range(0, 10, false, true, ""), 0, false },
        { range(0, 10, false, true, ""), 10, true },
        { range(0, 10, false, false, ""), 5, true },
        { range(5, 5, true, true, ""), 5, true },
        { range(5, 5, true, false, ""), 5, false },
        { range(10, 0, true, true, ""), 5, false }, // reversed bounds hold nothing
        { range(0, 10, true, true, ""), kNaN, false },
        { range(kNaN, 10, true, true, ""), 5, false },
        { range(-kInf, 0, true, false, ""), -1e308, true },
        { range(0, kInf, true, true, ""), 1e308, true },
        { range(0, kInf, true, true, ""), kInf, true },
    };
    for (const Case& c : cases) {
        // A failing row prints lower bound, bracket, upper bound, bracket, value, since the loop
        // gives no other hint of which row failed. The second row would read "0 [10) 10", where
        // the square bracket marks the included bound and the round one the excluded bound.
        EXPECT_EQ(GisGraduatedSymbolRenderer::rangeContains(c.range, c.value), c.contained)
            << c.range.lower << (c.range.lowerInclusive ? " [" : " (") << c.range.upper
            << (c.range.upperInclusive ? "] " : ") ") << c.value;
    }
}

// One feature and the fill colour expected for it; the ranges are the same for the whole table and
// live in the test body.
struct GraduatedCase
{
    // Also becomes part of the generated test name, so it must be unique within the table and use
    // letters and digits, without blanks or punctuation.
    const char* name;
    GisSymbolContext context;
    QString expected;
};

// GoogleTest finds this operator when it prints a parameter; without it, it would fall back to
// dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& os, const GraduatedCase& c)
{
    return os << c.name;
}

class GraduatedStyleTest : public ::testing::TestWithParam<GraduatedCase>
{
};

// Builds the renderer anew for each row, so rows can't influence each other.
TEST_P(GraduatedStyleTest, FirstEnabledRangeContainingTheNumberWins)
{
    GisGraduatedSymbolRenderer renderer("pop");
    renderer.setDefaultStyle(namedStyle("default"));
    // The ranges overlap on purpose of order: 19 lies in "high", "disabled" and "overlap", and the
    // earliest enabled one, "high", wins. At 25 "high" has ended and "disabled" is skipped, so
    // "overlap" is used. The bound 10 is excluded by "low" and included by "high", which leaves
    // neither a gap nor a tie there.
    renderer.setRanges({ range(0, 10, true, false, "low"), range(10, 20, true, true, "high"),
        range(15, 30, true, true, "disabled", false), range(18, 40, true, true, "overlap") });
    EXPECT_EQ(renderer.styleForFeature(GetParam().context).fillColor(), GetParam().expected);
}

// The rows fall into three groups: positions relative to the bounds, values that convert to a
// number, and values that don't classify. Text is converted with surrounding blanks ignored and a
// dot as decimal separator, so " 5 " is 5 while "12,5" is no number. Field names are
// case-sensitive, hence "Pop" counts as missing. NaN, the infinities and 1e400, which exceeds the
// range of a double, end in the default style. An invalid value does too, in contrast to a null
// integer, which lands in "low" as 0.
INSTANTIATE_TEST_SUITE_P(Table, GraduatedStyleTest,
    ::testing::Values(GraduatedCase { "LowerBoundOfTheFirst", contextWith("pop", 0), "low" },
        GraduatedCase { "SharedBoundGoesToTheSecond", contextWith("pop", 10), "high" },
        GraduatedCase { "JustBelowTheSharedBound", contextWith("pop", 9.999999), "low" },
        GraduatedCase { "InclusiveTop", contextWith("pop", 20), "high" },
        GraduatedCase { "OverlapGoesToTheFirst", contextWith("pop", 19), "high" },
        GraduatedCase { "DisabledRangeIsSkipped", contextWith("pop", 25), "overlap" },
        GraduatedCase { "AboveEverything", contextWith("pop", 40.5), "default" },
        GraduatedCase { "BelowEverything", contextWith("pop", -0.5), "default" },
        GraduatedCase { "NumberAsText", contextWith("pop", QString("12.5")), "high" },
        GraduatedCase { "NumberTextWithBlanks", contextWith("pop", QString(" 5 ")), "low" },
        GraduatedCase { "IntegerType", contextWith("pop", qlonglong(7)), "low" },
        GraduatedCase { "TextThatIsNoNumber", contextWith("pop", QString("many")), "default" },
        GraduatedCase { "CommaDecimalIsNoNumber", contextWith("pop", QString("12,5")), "default" },
        GraduatedCase { "MissingField", contextWith("Pop", 5), "default" },
        GraduatedCase { "EmptyHash", GisSymbolContext(), "default" },
        GraduatedCase { "InvalidValue", contextWith("pop", QVariant()), "default" },
        GraduatedCase { "NullText", contextWith("pop", nullString()), "default" },
        GraduatedCase { "NullPointer", contextWith("pop", nullPointer()), "default" },
        // QVariant::toDouble turns a null number into 0, which is then classified.
        GraduatedCase { "NullNumberCountsAsZero", contextWith("pop", nullInt()), "low" },
        GraduatedCase { "NaN", contextWith("pop", kNaN), "default" },
        GraduatedCase { "Infinity", contextWith("pop", kInf), "default" },
        GraduatedCase { "NanText", contextWith("pop", QString("nan")), "default" },
        GraduatedCase { "InfText", contextWith("pop", QString("inf")), "default" },
        GraduatedCase { "MinusInfText", contextWith("pop", QString("-inf")), "default" },
        GraduatedCase { "OverflowingText", contextWith("pop", QString("1e400")), "default" }),
    [](const ::testing::TestParamInfo<GraduatedCase>& info) { return std::string(info.param.name); });

// A range from minus to plus infinity, inclusive at both ends, takes in the lowest finite double,
// yet an infinite attribute still gets the default style. The renderer therefore rejects
// non-finite values itself and doesn't leave them to the bounds check, which would accept them.
TEST(GisGraduatedSymbolRendererTest, InfiniteBoundsAreOpenEndsForFiniteValues)
{
    GisGraduatedSymbolRenderer renderer("v");
    renderer.setDefaultStyle(namedStyle("default"));
    renderer.addRange(range(-kInf, kInf, true, true, "all"));
    EXPECT_EQ(renderer.styleForFeature(contextWith("v", -1.7976931348623157e308)).fillColor(), "all");
    EXPECT_EQ(renderer.styleForFeature(contextWith("v", kInf)).fillColor(), "default");
}

// Starts from a default-constructed renderer, which has no field name and is in Manual mode, and
// changes one setting at a time while the range from 0 to 10 stays in place.
TEST(GisGraduatedSymbolRendererTest, FieldModeAndSettersBehaveAsStored)
{
    GisGraduatedSymbolRenderer renderer;
    EXPECT_EQ(renderer.type(), static_cast<int>(GisSymbolRendererType::Graduated));
    EXPECT_TRUE(renderer.usesFeatureAttributes());
    EXPECT_EQ(renderer.classificationMode(), GisGraduatedClassificationMode::Manual);
    renderer.setDefaultStyle(namedStyle("default"));
    renderer.addRange(range(0, 10, true, true, "r"));
    // No field: nothing is classified.
    EXPECT_EQ(renderer.styleForFeature(contextWith("", 5)).fillColor(), "default");
    // The range was added before the field was named, and it applies as soon as the name is set;
    // the order of these setters doesn't matter.
    renderer.setFieldName("v");
    EXPECT_EQ(renderer.styleForFeature(contextWith("v", 5)).fillColor(), "r");
    // The mode is only recorded.
    for (int mode = 0; mode <= 10; ++mode) {
        // The range must keep matching 5 under each mode, so setting a mode neither recomputes nor
        // drops ranges that were entered by hand.
        renderer.setClassificationMode(static_cast<GisGraduatedClassificationMode>(mode));
        EXPECT_EQ(renderer.styleForFeature(contextWith("v", 5)).fillColor(), "r");
    }
    // Ties the upper limit of the loop above to the enumerator it stands for. If the enumeration
    // is renumbered, this fails and the loop limit needs another look.
    EXPECT_EQ(static_cast<int>(GisGraduatedClassificationMode::KMeansSpatial), 10);
    renderer.clearRanges();
    // Clearing the ranges leaves the default style in place, so the renderer still has an answer.
    EXPECT_EQ(renderer.styleForFeature(contextWith("v", 5)).fillColor(), "default");
}

// A label with visible text is shown untouched, blanks included; an empty or blank one is replaced
// by "lower - upper".
TEST(GisGraduatedSymbolRendererTest, LegendShowsLabelsOrBoundsWithSixDigits)
{
    GisGraduatedSymbolRenderer renderer("v");
    GisGraduatedSymbolRange labelled = range(0, 1, true, false, "a");
    labelled.label = " Few ";
    // Both blank and disabled, to show that a disabled range keeps its place in the legend and
    // carries its flag along.
    GisGraduatedSymbolRange blank = range(0, 2.5e6, true, false, "b", false);
    blank.label = " \t";
    renderer.setRanges(
        { labelled, blank, range(0.5, 2, true, false, "c"), range(1, 1.0000001, true, true, "d"),
            range(-3, 1e-7, true, false, "e"), range(-kInf, kInf, true, true, "f") });

    const QList<GisSymbolLegendItem> legend = renderer.legendItems();
    // ASSERT rather than EXPECT, because the lines below index into the list and must not run if
    // it is shorter.
    ASSERT_EQ(legend.size(), 6);
    EXPECT_EQ(legend[0].label, " Few ");
    // Six significant digits switch to exponent form once the exponent reaches six: 2500000
    // becomes 2.5e+06.
    EXPECT_EQ(legend[1].label, "0 - 2.5e+06");
    EXPECT_FALSE(legend[1].enabled);
    EXPECT_EQ(legend[1].style.fillColor(), "b");
    EXPECT_EQ(legend[2].label, "0.5 - 2");
    // The upper bound 1.0000001 needs eight digits, so it rounds to 1 and both ends look alike.
    // The label is for display and can't be used to recover the bounds.
    EXPECT_EQ(legend[3].label, "1 - 1");
    EXPECT_EQ(legend[4].label, "-3 - 1e-07");
    EXPECT_EQ(legend[5].label, "-inf - inf");
    EXPECT_TRUE(GisGraduatedSymbolRenderer().legendItems().isEmpty());
}

// Checks that a clone keeps field, mode, ranges and default style handling without leaning on its
// source.
TEST(GisGraduatedSymbolRendererTest, CloneIsEqualAndIndependent)
{
    auto renderer = std::make_unique<GisGraduatedSymbolRenderer>("v");
    renderer->setClassificationMode(GisGraduatedClassificationMode::Quantile);
    renderer->setDefaultStyle(namedStyle("default"));
    renderer->addRange(range(0, 10, true, false, "r"));
    std::unique_ptr<GisSymbolRenderer> copy = renderer->clone();
    // The source is first emptied and then destroyed before the clone is examined, so a clone that
    // shared ranges with it or pointed into it would show up here.
    renderer->clearRanges();
    renderer.reset();
    // Must stay ahead of the static_cast, which does no check of its own; a mismatch ends the test
    // before the cast.
    ASSERT_EQ(copy->type(), static_cast<int>(GisSymbolRendererType::Graduated));
    const auto& graduated = static_cast<const GisGraduatedSymbolRenderer&>(*copy);
    EXPECT_EQ(graduated.fieldName(), "v");
    EXPECT_EQ(graduated.classificationMode(), GisGraduatedClassificationMode::Quantile);
    ASSERT_EQ(graduated.ranges().size(), 1);
    EXPECT_EQ(copy->styleForFeature(contextWith("v", 3)).fillColor(), "r");
}

// One operator applied to one rule value and one feature, with the expected truth value. The field
// under test is "f" in each row; a context without "f" stands for a missing attribute.
struct RuleCase
{
    const char* name;
    GisSymbolRuleOperator op;
    QVariant ruleValue;
    GisSymbolContext context;
    bool holds;
};

std::ostream& operator<<(std::ostream& os, const RuleCase& c)
{
    return os << c.name;
}

class RuleOperatorTest : public ::testing::TestWithParam<RuleCase>
{
};

// Both the static test and a renderer holding only that rule.
TEST_P(RuleOperatorTest, EvaluatesAsTheTableSays)
{
    const RuleCase& c = GetParam();
    // The style name "hit" is what tells a match from the default style below.
    const GisSymbolRule tested = rule("f", c.op, c.ruleValue, "hit");
    EXPECT_EQ(GisRuleBasedSymbolRenderer::evaluateRule(tested, c.context), c.holds);
    GisRuleBasedSymbolRenderer renderer;
    renderer.setDefaultStyle(namedStyle("default"));
    renderer.addRule(tested);
    EXPECT_EQ(renderer.styleForFeature(c.context).fillColor(), c.holds ? "hit" : "default");
}

using Op = GisSymbolRuleOperator;

// Equality compares as numbers when both sides are numeric, so 5 equals "5.0", and otherwise as
// trimmed text without regard to case, where a missing value equals a blank one. The ordering
// operators need a number on both sides and fail otherwise; they apply no tolerance, so
// 9.9999999999 isn't >= 10. Unlike the graduated renderer, they accept infinity. Contains,
// StartsWith and EndsWith work on the same trimmed text, so 123 contains 2, and an empty needle
// matches. A null integer is null here, although graduated ranges count it as 0.
INSTANTIATE_TEST_SUITE_P(Table, RuleOperatorTest,
    ::testing::Values(
        RuleCase { "EqualsAcrossTypes", Op::Equals, QVariant(5), contextWith("f", QString("5.0")), true },
        RuleCase { "EqualsText", Op::Equals, QVariant(QString("forest")),
            contextWith("f", QString(" FOREST")), true },
        RuleCase { "EqualsMissingAndBlank", Op::Equals, QVariant(QString(" ")), GisSymbolContext(), true },
        RuleCase { "EqualsFails", Op::Equals, QVariant(5), contextWith("f", 6), false },
        RuleCase { "NotEquals", Op::NotEquals, QVariant(5), contextWith("f", 6), true },
        RuleCase {
            "NotEqualsFails", Op::NotEquals, QVariant(QString("a")), contextWith("f", QString("A")), false },
        RuleCase { "NotEqualsOfNaN", Op::NotEquals, QVariant(kNaN), contextWith("f", kNaN), true },
        RuleCase { "GreaterThan", Op::GreaterThan, QVariant(1000), contextWith("f", 1001), true },
        RuleCase { "GreaterThanEqualFails", Op::GreaterThan, QVariant(1000), contextWith("f", 1000), false },
        RuleCase { "GreaterThanText", Op::GreaterThan, QVariant(QString("999")),
            contextWith("f", QString("1e3")), true },
        RuleCase {
            "GreaterThanNotANumber", Op::GreaterThan, QVariant(0), contextWith("f", QString("big")), false },
        RuleCase { "GreaterThanRuleNotANumber", Op::GreaterThan, QVariant(QString("x")), contextWith("f", 5),
            false },
        RuleCase { "GreaterThanMissing", Op::GreaterThan, QVariant(-1), GisSymbolContext(), false },
        RuleCase {
            "GreaterThanInfText", Op::GreaterThan, QVariant(1e308), contextWith("f", QString("inf")), true },
        RuleCase {
            "GreaterThanNanText", Op::GreaterThan, QVariant(0), contextWith("f", QString("nan")), false },
        RuleCase { "GreaterOrEqual", Op::GreaterOrEqual, QVariant(10), contextWith("f", 10.0), true },
        RuleCase { "GreaterOrEqualHasNoTolerance", Op::GreaterOrEqual, QVariant(10),
            contextWith("f", 9.9999999999), false },
        RuleCase { "LessThan", Op::LessThan, QVariant(0), contextWith("f", -0.5), true },
        RuleCase { "LessThanNaN", Op::LessThan, QVariant(0), contextWith("f", kNaN), false },
        RuleCase { "LessOrEqual", Op::LessOrEqual, QVariant(QString(" 3 ")), contextWith("f", 3), true },
        RuleCase { "LessOrEqualFails", Op::LessOrEqual, QVariant(3), contextWith("f", 3.5), false },
        RuleCase { "Contains", Op::Contains, QVariant(QString("forest")),
            contextWith("f", QString("Mixed Forest")), true },
        RuleCase { "ContainsTrimsTheNeedle", Op::Contains, QVariant(QString(" xed ")),
            contextWith("f", QString("Mixed")), true },
        RuleCase { "ContainsEmptyNeedle", Op::Contains, QVariant(QString()), contextWith("f", QString("abc")),
            true },
        RuleCase { "ContainsFails", Op::Contains, QVariant(QString("wood")),
            contextWith("f", QString("forest")), false },
        RuleCase { "ContainsNumberText", Op::Contains, QVariant(2), contextWith("f", 123), true },
        RuleCase { "StartsWith", Op::StartsWith, QVariant(QString("MIX")),
            contextWith("f", QString(" mixed")), true },
        RuleCase { "StartsWithFails", Op::StartsWith, QVariant(QString("forest")),
            contextWith("f", QString("Mixed Forest")), false },
        RuleCase { "EndsWith", Op::EndsWith, QVariant(QString("FOREST")),
            contextWith("f", QString("Mixed forest ")), true },
        RuleCase { "EndsWithFails", Op::EndsWith, QVariant(QString("mixed")),
            contextWith("f", QString("Mixed Forest")), false },
        RuleCase { "IsNullMissingField", Op::IsNull, QVariant(), contextWith("g", 1), true },
        RuleCase { "IsNullEmptyHash", Op::IsNull, QVariant(), GisSymbolContext(), true },
        RuleCase { "IsNullNullText", Op::IsNull, QVariant(), contextWith("f", nullString()), true },
        RuleCase { "IsNullNullNumber", Op::IsNull, QVariant(), contextWith("f", nullInt()), true },
        RuleCase { "IsNullNullPointer", Op::IsNull, QVariant(), contextWith("f", nullPointer()), true },
        // In Qt 6 an empty text is not null.
        RuleCase { "IsNullEmptyText", Op::IsNull, QVariant(), contextWith("f", QString()), false },
        RuleCase { "IsNullIgnoresTheRuleValue", Op::IsNull, QVariant(5), contextWith("f", 5), false },
        RuleCase { "IsNotNull", Op::IsNotNull, QVariant(), contextWith("f", 0), true },
        RuleCase { "IsNotNullMissing", Op::IsNotNull, QVariant(), GisSymbolContext(), false },
        RuleCase { "IsNotNullNullText", Op::IsNotNull, QVariant(), contextWith("f", nullString()), false },
        RuleCase {
            "UnknownOperatorNeverHolds", static_cast<Op>(11), QVariant(5), contextWith("f", 5), false },
        RuleCase {
            "NegativeOperatorNeverHolds", static_cast<Op>(-1), QVariant(), GisSymbolContext(), false }),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

// The renderer tests against rule values prepared by its setters; for every
// operator and every pair of sample values it must decide as evaluateRule.
TEST(GisRuleBasedSymbolRendererTest, PreparedRulesDecideLikeEvaluateRule)
{
    const auto values = sampleValues();
    // The valid operators run from 0 to 10; -1 and 11 add one unknown value on either side, so
    // that both paths must also agree on those.
    for (int op = -1; op <= 11; ++op) {
        for (const auto& ruleValue : values) {
            const GisSymbolRule tested = rule("f", static_cast<Op>(op), ruleValue.value, "hit");
            GisRuleBasedSymbolRenderer renderer;
            renderer.setDefaultStyle(namedStyle("default"));
            // Goes through setRules, whereas the table test above goes through addRule, so both
            // ways of preparing a rule are held against evaluateRule.
            renderer.setRules({ tested });
            for (const auto& feature : values) {
                const GisSymbolContext context = contextWith("f", feature.value);
                const bool expected = GisRuleBasedSymbolRenderer::evaluateRule(tested, context);
                // Compares two booleans, because the renderer reports a match through the style
                // name and evaluateRule reports it directly.
                EXPECT_EQ(renderer.styleForFeature(context).fillColor() == "hit", expected)
                    << "operator " << op << ", rule " << ruleValue.name << ", feature " << feature.name;
            }
        }
    }
}

// Keeps the two renderers from drifting apart: a value that falls into a category must also
// satisfy an Equals rule with the same value. A change to normalization or equality in one class
// has to be made in the other as well.
TEST(GisRuleBasedSymbolRendererTest, StaticHelpersMatchTheCategorizedComparison)
{
    for (const auto& a : sampleValues()) {
        EXPECT_EQ(GisRuleBasedSymbolRenderer::normalizedString(a.value),
            GisCategorizedSymbolRenderer::normalizedValue(a.value));
        // Runs over ordered pairs, so a is compared with b and b with a, which would reveal a
        // comparison that depends on the argument order in one class.
        for (const auto& b : sampleValues()) {
            EXPECT_EQ(GisRuleBasedSymbolRenderer::valuesEqual(a.value, b.value),
                GisCategorizedSymbolRenderer::valuesEqual(a.value, b.value));
        }
    }
    // The text "1" is converted before comparing, and the first argument is the left side: 2 > 1.
    EXPECT_TRUE(
        GisRuleBasedSymbolRenderer::compareNumbers(QVariant(2), QVariant(QString("1")), Op::GreaterThan));
    EXPECT_FALSE(GisRuleBasedSymbolRenderer::compareNumbers(QVariant(2), QVariant(1), Op::Equals));
    EXPECT_FALSE(GisRuleBasedSymbolRenderer::compareNumbers(QVariant(2), QVariant(), Op::LessThan));
}

// Walks one context through the rule list by changing a single attribute at a time, so each step
// removes the match that won before or adds a new one.
TEST(GisRuleBasedSymbolRendererTest, FirstEnabledRuleThatHoldsWins)
{
    GisRuleBasedSymbolRenderer renderer;
    EXPECT_EQ(renderer.type(), static_cast<int>(GisSymbolRendererType::RuleBased));
    EXPECT_TRUE(renderer.usesFeatureAttributes());
    renderer.setDefaultStyle(namedStyle("default"));
    EXPECT_EQ(renderer.styleForFeature(contextWith("pop", 5)).fillColor(), "default");

    // The order carries meaning: "big" must precede "medium", since a value above 1000 is also
    // above 100 and the first match ends the search.
    renderer.setRules({ rule("pop", Op::GreaterThan, 100, "disabled big", false),
        rule("pop", Op::GreaterThan, 1000, "big"), rule("name", Op::StartsWith, "new", "new town"),
        rule("pop", Op::GreaterThan, 100, "medium"), rule("Pop", Op::IsNotNull, QVariant(), "other case") });
    GisSymbolContext context;
    // 5000 with "New York" satisfies the disabled rule, "big", "new town" and "medium"; "big" is
    // the first enabled one.
    context.attributes = { { "pop", 5000 }, { "name", "New York" } };
    EXPECT_EQ(renderer.styleForFeature(context).fillColor(), "big");
    // 500 no longer exceeds 1000, so the name rule decides, ahead of "medium", which would hold as
    // well.
    context.attributes["pop"] = 500;
    EXPECT_EQ(renderer.styleForFeature(context).fillColor(), "new town");
    context.attributes["name"] = "Old Town";
    EXPECT_EQ(renderer.styleForFeature(context).fillColor(), "medium");
    // At 50 no number rule holds, "Old Town" doesn't start with "new", and there is no "Pop"
    // attribute yet.
    context.attributes["pop"] = 50;
    EXPECT_EQ(renderer.styleForFeature(context).fillColor(), "default");
    // Adds a second attribute beside "pop"; the two keys differ in case and are separate fields.
    context.attributes["Pop"] = 1;
    EXPECT_EQ(renderer.styleForFeature(context).fillColor(), "other case");

    // Every setter keeps the prepared rules in step.
    renderer.clearRules();
    EXPECT_EQ(renderer.styleForFeature(context).fillColor(), "default");
    // "Old Town" ends with "TOWN" because case is ignored, which also shows that a rule can be
    // added after clearing.
    renderer.addRule(rule("name", Op::EndsWith, "TOWN", "town"));
    EXPECT_EQ(renderer.styleForFeature(context).fillColor(), "town");
    renderer.addRule(rule("pop", Op::LessThan, 100, "small"));
    // "Village" fails the "town" rule, so the search goes on to the rule added second, where 50 <
    // 100 holds.
    context.attributes["name"] = "Village";
    EXPECT_EQ(renderer.styleForFeature(context).fillColor(), "small");
    // Copied before the source gets new rules: the copy must go on answering "small" from its own
    // two rules while the source answers "fifty".
    GisRuleBasedSymbolRenderer copy = renderer;
    renderer.setRules({ rule("pop", Op::Equals, 50, "fifty") });
    EXPECT_EQ(renderer.styleForFeature(context).fillColor(), "fifty");
    EXPECT_EQ(copy.styleForFeature(context).fillColor(), "small");
}

// A generated label is field, operator text and value, separated by blanks; the two null operators
// leave the value out, even when the rule has one, such as the 5 below.
TEST(GisRuleBasedSymbolRendererTest, GeneratedLabelsAndLegend)
{
    EXPECT_EQ(GisRuleBasedSymbolRenderer::ruleLabel(rule("population", Op::GreaterThan, 1000, "")),
        "population > 1000");
    EXPECT_EQ(GisRuleBasedSymbolRenderer::ruleLabel(rule("name", Op::IsNull, 5, "")), "name is null");
    EXPECT_EQ(GisRuleBasedSymbolRenderer::ruleLabel(rule("name", Op::IsNotNull, QVariant(), "")),
        "name is not null");
    // The value goes into the label as entered, trailing blank included, although matching trims
    // it.
    EXPECT_EQ(GisRuleBasedSymbolRenderer::ruleLabel(rule("kind", Op::StartsWith, "Mixed ", "")),
        "kind starts with Mixed ");
    // Field and value contain the place markers of QString::arg. Filling them in by chained arg
    // calls would replace markers inside text already inserted, so the label has to be put
    // together in a way that leaves them alone.
    EXPECT_EQ(
        GisRuleBasedSymbolRenderer::ruleLabel(rule("share%1", Op::Equals, "%2 %1", "")), "share%1 = %2 %1");
    // An unknown operator is labelled like Equals, yet evaluates to false; the label alone doesn't
    // tell the two apart.
    EXPECT_EQ(GisRuleBasedSymbolRenderer::ruleLabel(rule("x", static_cast<Op>(11), 3, "")), "x = 3");
    EXPECT_EQ(GisRuleBasedSymbolRenderer::ruleLabel(rule("x", Op::Equals, QVariant(), "")), "x = ");

    // The index is the numeric value of the operator, so this list must keep the order of the
    // enumeration and have an entry for each value from 0 to 10.
    const char* texts[] = { "=", "!=", ">", ">=", "<", "<=", "contains", "starts with", "ends with",
        "is null", "is not null" };
    for (int op = 0; op <= 10; ++op)
        EXPECT_EQ(GisRuleBasedSymbolRenderer::operatorText(static_cast<Op>(op)), texts[op]);
    EXPECT_EQ(GisRuleBasedSymbolRenderer::operatorText(static_cast<Op>(99)), "=");

    GisRuleBasedSymbolRenderer renderer;
    GisSymbolRule labelled = rule("a", Op::Equals, 1, "one");
    // The label has visible text, so its outer blanks must survive; the second rule's label is
    // blank and gives way to the generated "b <= 2.5".
    labelled.label = "  One ";
    GisSymbolRule blank = rule("b", Op::LessOrEqual, 2.5, "two", false);
    blank.label = "  ";
    renderer.setRules({ labelled, blank });
    const QList<GisSymbolLegendItem> legend = renderer.legendItems();
    ASSERT_EQ(legend.size(), 2);
    EXPECT_EQ(legend[0].label, "  One ");
    EXPECT_TRUE(legend[0].enabled);
    EXPECT_EQ(legend[1].label, "b <= 2.5");
    EXPECT_FALSE(legend[1].enabled);
    EXPECT_EQ(legend[1].style.fillColor(), "two");
    EXPECT_TRUE(GisRuleBasedSymbolRenderer().legendItems().isEmpty());
}

// Same sequence as for the graduated renderer: clone, empty the source, destroy it, then question
// the clone.
TEST(GisRuleBasedSymbolRendererTest, CloneIsEqualAndIndependent)
{
    auto renderer = std::make_unique<GisRuleBasedSymbolRenderer>();
    renderer->setDefaultStyle(namedStyle("default"));
    renderer->addRule(rule("v", Op::Contains, "b", "b"));
    std::unique_ptr<GisSymbolRenderer> copy = renderer->clone();
    renderer->clearRules();
    renderer.reset();
    ASSERT_EQ(copy->type(), static_cast<int>(GisSymbolRendererType::RuleBased));
    const auto& ruleBased = static_cast<const GisRuleBasedSymbolRenderer&>(*copy);
    ASSERT_EQ(ruleBased.rules().size(), 1);
    EXPECT_EQ(ruleBased.defaultStyle().fillColor(), "default");
    // "abc" contains "b", so the clone must be able to evaluate its rule, not merely list it;
    // comparing rules() alone wouldn't show whether the prepared rule values came along.
    EXPECT_EQ(copy->styleForFeature(contextWith("v", "abc")).fillColor(), "b");
}

} // namespace
