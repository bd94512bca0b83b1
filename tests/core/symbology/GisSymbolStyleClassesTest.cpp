/*
 * Checks that the style classes built from a renderer give each feature the same style as the
 * renderer itself. Three builders make renderers whose entries overlap, are disabled or sit on
 * boundaries, and one helper runs sample values through both paths and compares the results. The
 * remaining tests pin the numbering of classes and fields, the case of no field, the renderers
 * that yield no classes, and the independence of the classes from the renderer they came from.
 * Styles are told apart by their fill colour, which carries the entry's name.
 */
#include "core/symbology/GisSymbolStyleClasses.h"

#include "QStringPrinting.h"
#include "RendererTestSupport.h"
#include "core/symbology/GisCategorizedSymbolRenderer.h"
#include "core/symbology/GisGraduatedSymbolRenderer.h"
#include "core/symbology/GisRuleBasedSymbolRenderer.h"
#include "core/symbology/GisSimpleSymbolRenderer.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace {

using Quillmere::Core::Symbology::GisCategorizedSymbolRenderer;
using Quillmere::Core::Symbology::GisGraduatedSymbolRenderer;
using Quillmere::Core::Symbology::GisRuleBasedSymbolRenderer;
using Quillmere::Core::Symbology::GisSimpleSymbolRenderer;
using Quillmere::Core::Symbology::GisSymbolContext;
using Quillmere::Core::Symbology::GisSymbolRenderer;
using Quillmere::Core::Symbology::GisSymbolRuleOperator;
using Quillmere::Core::Symbology::GisSymbolStyleClasses;
using Quillmere::Tests::category;
using Quillmere::Tests::namedStyle;
using Quillmere::Tests::range;
using Quillmere::Tests::rule;
using Quillmere::Tests::sampleValues;

// The keys mix strings, an int, a double and a bool, and several are close to each other: "forest"
// and "Forest" differ only in case, with the first one disabled, and 5 sits beside the string
// "5.0". A lookup that treated case, number formats or disabled entries differently from the
// renderer would pick another name.
GisCategorizedSymbolRenderer categorized()
{
    GisCategorizedSymbolRenderer renderer("kind");
    renderer.setDefaultStyle(namedStyle("default"));
    for (const auto& entry : { category(QString("forest"), "disabled", false), category(QString("Forest"), "forest"),
             category(5, "five"), category(QString("5.0"), "five again"), category(QString("  "), "blank"),
             category(0.1, "tenth"), category(true, "true") })
        renderer.addClass(entry);
    return renderer;
}

GisGraduatedSymbolRenderer graduated()
{
    GisGraduatedSymbolRenderer renderer("area");
    renderer.setDefaultStyle(namedStyle("default"));
    // A value such as 4.5 lies in both of the first two ranges, so their order matters, and 10 is
    // the end of the second and the start of the disabled third. The last range has no finite
    // lower end.
    renderer.setRanges({ range(0.0, 5.0, true, false, "low"), range(4.0, 10.0, true, true, "overlapping"),
        range(10.0, 20.0, true, false, "disabled", false),
        range(-std::numeric_limits<double>::infinity(), 0.0, true, false, "negative") });
    return renderer;
}

GisRuleBasedSymbolRenderer ruleBased()
{
    GisRuleBasedSymbolRenderer renderer;
    renderer.setDefaultStyle(namedStyle("default"));
    // Both fields are used by more than one rule, and the disabled rule stands in the middle, so
    // skipping it when numbering would shift the rules after it.
    renderer.setRules({ rule("kind", GisSymbolRuleOperator::Equals, QString("forest"), "forest"),
        rule("area", GisSymbolRuleOperator::GreaterThan, 5, "large"),
        rule("kind", GisSymbolRuleOperator::StartsWith, QString("f"), "f", false),
        rule("area", GisSymbolRuleOperator::LessOrEqual, 5.0, "small"),
        rule("kind", GisSymbolRuleOperator::IsNull, QVariant(), "no kind") });
    return renderer;
}

// Every pair of sample values, each field also missing: the class's style is
// the renderer's own answer for the feature.
void expectSameStylesAsTheRenderer(const GisSymbolRenderer& renderer)
{
    const std::shared_ptr<const GisSymbolStyleClasses> classes = GisSymbolStyleClasses::of(renderer);
    ASSERT_TRUE(classes);
    const QStringList& fields = classes->fieldNames();
    // The arrays below have two slots, so a renderer that reads more fields must stop here.
    ASSERT_LE(fields.size(), 2);
    // The empty choice stands for a missing attribute, which is a different case from an attribute
    // that is present but holds a null value.
    std::vector<std::optional<QVariant>> choices { std::nullopt };
    for (const auto& sample : sampleValues())
        choices.emplace_back(sample.value);
    for (const auto& first : choices) {
        for (const auto& second : choices) {
            // With fewer than two fields the second value would go unused, so only its missing
            // case is run.
            if (fields.size() < 2 && second)
                continue;
            GisSymbolContext context;
            const QVariant* values[2] = { nullptr, nullptr };
            const std::optional<QVariant>* chosen[2] = { &first, &second };
            for (qsizetype f = 0; f < fields.size(); ++f) {
                if (*chosen[f]) {
                    context.attributes.insert(fields.at(f), **chosen[f]);
                    // Points into choices, which does not change during the loops. A missing field
                    // leaves the pointer null here and the attribute out of the context, so both
                    // paths see the same feature.
                    values[f] = &**chosen[f];
                }
            }
            const int styleClass = classes->classOf(values);
            // The number is checked before it is used as an index into the styles.
            ASSERT_GE(styleClass, 0);
            ASSERT_LT(styleClass, classes->count());
            EXPECT_EQ(classes->style(styleClass).fillColor(), renderer.styleForFeature(context).fillColor())
                << (first ? first->toString().toStdString() : "missing") << ", "
                << (second ? second->toString().toStdString() : "missing");
        }
    }
}

TEST(GisSymbolStyleClassesTest, EveryRendererDecidingByItsFieldsGivesItsOwnStylePerClass)
{
    expectSameStylesAsTheRenderer(categorized());
    expectSameStylesAsTheRenderer(graduated());
    expectSameStylesAsTheRenderer(ruleBased());
}

TEST(GisSymbolStyleClassesTest, ClassesNumberTheDefaultFirstThenEachEntryInOrder)
{
    const auto classes = GisSymbolStyleClasses::of(ruleBased());
    ASSERT_TRUE(classes);
    // Fields are listed in the order the rules first mention them, and the values passed to
    // classOf follow that same order.
    EXPECT_EQ(classes->fieldNames(), QStringList({ "kind", "area" }));
    // Five rules and the default; the disabled rule keeps number 3 although it is never chosen.
    EXPECT_EQ(classes->count(), 6);
    EXPECT_EQ(classes->style(0).fillColor(), "default");
    EXPECT_EQ(classes->style(2).fillColor(), "large");
    const QVariant forest(QString("FOREST"));
    const QVariant small(3);
    const QVariant* values[2] = { &forest, &small };
    // FOREST meets the first rule, written as "forest", so the comparison ignores case.
    EXPECT_EQ(classes->classOf(values), 1);
    values[0] = nullptr;
    // Without a kind the first rule fails, 3 is not greater than 5, and the third rule is
    // disabled, so the fourth, at most 5, decides.
    EXPECT_EQ(classes->classOf(values), 4);

    const auto ranges = GisSymbolStyleClasses::of(graduated());
    ASSERT_TRUE(ranges);
    EXPECT_EQ(ranges->fieldNames(), QStringList({ "area" }));
    EXPECT_EQ(ranges->count(), 5);
}

TEST(GisSymbolStyleClassesTest, ARendererWithoutAFieldGivesEveryFeatureTheDefault)
{
    GisCategorizedSymbolRenderer renderer = categorized();
    renderer.setFieldName(QString());
    const auto classes = GisSymbolStyleClasses::of(renderer);
    ASSERT_TRUE(classes);
    EXPECT_TRUE(classes->fieldNames().isEmpty());
    // No fields means no values to read, so a null array is accepted and the default class comes
    // back, even though the renderer still has its entries.
    EXPECT_EQ(classes->classOf(nullptr), 0);
    EXPECT_EQ(classes->style(0).fillColor(), "default");
}

TEST(GisSymbolStyleClassesTest, OtherRenderersHaveNoClassesAndAChangedRendererLeavesThemAsMade)
{
    EXPECT_FALSE(GisSymbolStyleClasses::of(GisSimpleSymbolRenderer(namedStyle("plain"))));
    // A class derived from one of the three may decide otherwise.
    struct Derived : GisGraduatedSymbolRenderer
    {
    };
    // Derived overrides nothing and would pass a cast to its base, so the choice has to rest on
    // the exact type.
    EXPECT_FALSE(GisSymbolStyleClasses::of(Derived()));

    auto renderer = std::make_unique<GisCategorizedSymbolRenderer>(categorized());
    const auto classes = GisSymbolStyleClasses::of(*renderer);
    renderer->setDefaultStyle(namedStyle("changed"));
    renderer->clearClasses();
    // The renderer is changed, emptied and then destroyed before the lookup, so the classes must
    // hold their own copies of the entries and styles.
    renderer.reset();
    const QVariant five(5);
    const QVariant* values[1] = { &five };
    EXPECT_EQ(classes->style(classes->classOf(values)).fillColor(), "five");
    EXPECT_EQ(classes->style(0).fillColor(), "default");
}

} // namespace
