/*
 * Checks how renderers choose a style for a feature: the simple one, which ignores the feature,
 * and the categorized one, which compares one attribute with its categories in order. valuesEqual
 * is the yardstick: a table pins it down first, and the prepared keys, the number conversion, the
 * text normalisation and the filed lookup are then held to the answers it, or Qt's own
 * conversions, would give. The test styles carry a name in their fill colour, so reading
 * fillColor() back tells which category was chosen. The remaining tests cover keeping the lookup
 * in step with the setters, legends, and the independence of clones and copies.
 */
#include "core/symbology/GisCategorizedSymbolRenderer.h"

#include "QStringPrinting.h"
#include "RendererTestSupport.h"
#include "core/symbology/GisSimpleSymbolRenderer.h"
#include "core/symbology/GisSymbolValueKey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <vector>

namespace {

using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Shapes::GisShapeType;
using Quillmere::Core::Symbology::GisCategorizedSymbolClass;
using Quillmere::Core::Symbology::GisCategorizedSymbolRenderer;
using Quillmere::Core::Symbology::GisSimpleSymbolRenderer;
using Quillmere::Core::Symbology::GisSymbolContext;
using Quillmere::Core::Symbology::GisSymbolLegendItem;
using Quillmere::Core::Symbology::GisSymbolRenderer;
using Quillmere::Core::Symbology::GisSymbolRendererType;
using Quillmere::Core::Symbology::GisSymbolValueKey;
using Quillmere::Tests::category;
using Quillmere::Tests::contextWith;
using Quillmere::Tests::namedStyle;
using Quillmere::Tests::nullInt;
using Quillmere::Tests::nullPointer;
using Quillmere::Tests::nullString;
using Quillmere::Tests::sampleValues;


TEST(GisSimpleSymbolRendererTest, EveryFeatureGetsTheStoredStyle)
{
    // Three different properties are set so that a renderer that passed on only the colour would
    // be noticed.
    GisLayerStyle style = namedStyle("#123456");
    style.setLineWidth(2.5f);
    style.setLabelField("name");
    const GisSimpleSymbolRenderer renderer(style);
    EXPECT_EQ(renderer.type(), static_cast<int>(GisSymbolRendererType::Simple));
    EXPECT_FALSE(renderer.usesFeatureAttributes());
    // Without an argument the renderer holds a default style rather than none.
    EXPECT_EQ(GisSimpleSymbolRenderer().style().fillColor(), GisLayerStyle().fillColor());

    // Filled in as far as possible, and compared below with an empty context: neither attributes,
    // id, shape type nor scale may influence the result.
    GisSymbolContext busy = contextWith("class", "forest");
    busy.featureId = 7;
    busy.shapeType = GisShapeType::Polygon;
    busy.scale = 1e6;
    for (const GisSymbolContext& context : { GisSymbolContext(), busy }) {
        const GisLayerStyle drawn = renderer.styleForFeature(context);
        EXPECT_EQ(drawn.fillColor(), "#123456");
        EXPECT_EQ(drawn.lineWidth(), 2.5f);
        EXPECT_EQ(drawn.labelField(), "name");
    }

    const QList<GisSymbolLegendItem> legend = renderer.legendItems();
    ASSERT_EQ(legend.size(), 1);
    EXPECT_EQ(legend[0].label, "Symbol");
    EXPECT_EQ(legend[0].style.fillColor(), "#123456");
    EXPECT_TRUE(legend[0].enabled);
}

TEST(GisSimpleSymbolRendererTest, CloneIsIndependent)
{
    // The original is restyled and then destroyed before the clone is used, so a clone that still
    // referred to it would show the second colour or read freed memory.
    auto renderer = std::make_unique<GisSimpleSymbolRenderer>(namedStyle("#111111"));
    std::unique_ptr<GisSymbolRenderer> copy = renderer->clone();
    renderer->setStyle(namedStyle("#222222"));
    renderer.reset();
    ASSERT_EQ(copy->type(), static_cast<int>(GisSymbolRendererType::Simple));
    EXPECT_EQ(copy->styleForFeature({}).fillColor(), "#111111");
}

// One pair of values with the expected verdict. The name also becomes the test's suffix, so it
// must be unique and contain only characters gtest allows in names.
struct EqualityCase
{
    const char* name;
    QVariant a;
    QVariant b;
    bool equal;
};

// Found by gtest when it prints the parameter of a failed case, which would otherwise appear as
// raw bytes.
std::ostream& operator<<(std::ostream& os, const EqualityCase& c)
{
    return os << c.name;
}

class ValuesEqualTest : public ::testing::TestWithParam<EqualityCase>
{
};

// Each row is checked in both argument orders, so a rule that looks at only one side's type cannot
// pass unnoticed.
TEST_P(ValuesEqualTest, ComparesBothWays)
{
    const EqualityCase& c = GetParam();
    EXPECT_EQ(GisCategorizedSymbolRenderer::valuesEqual(c.a, c.b), c.equal);
    EXPECT_EQ(GisCategorizedSymbolRenderer::valuesEqual(c.b, c.a), c.equal);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Numbers are compared with a tolerance that grows with their size: 1e15 and 1e15 + 1 are equal,
// 1e6 and 1e6 + 0.5 are not, and near zero 1e-13 counts as 0 but 1e-11 does not. Equality is not
// transitive: a null int equals both 0 and an invalid value, yet those two differ. A lookup
// therefore cannot replace each value by one representative and compare only that.
INSTANTIATE_TEST_SUITE_P(Table, ValuesEqualTest,
    ::testing::Values(EqualityCase { "BothInvalid", QVariant(), QVariant(), true },
        // No value meets the texts that normalise to nothing.
        EqualityCase { "InvalidAndEmptyText", QVariant(), QVariant(QString()), true },
        EqualityCase { "InvalidAndBlankText", QVariant(), QVariant(QString("  \t")), true },
        EqualityCase { "InvalidAndNullText", QVariant(), nullString(), true },
        EqualityCase { "InvalidAndNullPointer", QVariant(), nullPointer(), true },
        EqualityCase { "InvalidAndText", QVariant(), QVariant(QString("x")), false },
        EqualityCase { "InvalidAndZero", QVariant(), QVariant(0), false },
        // Qt converts a null number to 0, so it equals 0 but not the empty text.
        EqualityCase { "NullIntAndZero", nullInt(), QVariant(0.0), true },
        EqualityCase { "NullIntAndInvalid", nullInt(), QVariant(), true },
        EqualityCase { "IntAndText5Point0", QVariant(5), QVariant(QString("5.0")), true },
        EqualityCase { "Text007AndDouble7", QVariant(QString("007")), QVariant(7.0), true },
        EqualityCase { "SpacedTextAndInt", QVariant(QString(" 5 ")), QVariant(5), true },
        EqualityCase { "IntAndDoubleMinusOne", QVariant(-1), QVariant(-1.0), true },
        EqualityCase { "PointOneIsNotPointOneAndABit", QVariant(0.1), QVariant(0.1000001), false },
        EqualityCase { "TinyEqualsZero", QVariant(1e-13), QVariant(0), true },
        EqualityCase { "SmallIsNotZero", QVariant(1e-11), QVariant(0), false },
        EqualityCase { "LargeRelative", QVariant(1e15), QVariant(1e15 + 1), true },
        EqualityCase { "LargeApart", QVariant(1e6), QVariant(1e6 + 0.5), false },
        EqualityCase { "TrueAndOne", QVariant(true), QVariant(1), true },
        EqualityCase { "TrueAndText", QVariant(true), QVariant(QString("TRUE")), true },
        EqualityCase {
            "TextIgnoresCaseAndBlanks", QVariant(QString(" Forest ")), QVariant(QString("forest")), true },
        EqualityCase { "TextCaseFolding", QVariant(QString("ÉCOLE")), QVariant(QString("école")), true },
        EqualityCase { "DifferentTexts", QVariant(QString("forest")), QVariant(QString("forests")), false },
        // Qt reads "nan" and "inf" as numbers: equal texts are equal as values,
        // but the numbers decide as soon as the texts differ.
        EqualityCase { "SameNanText", QVariant(QString("nan")), QVariant(QString("nan")), true },
        EqualityCase { "NanTextsOfDifferentCase", QVariant(QString("NaN")), QVariant(QString("nan")), false },
        EqualityCase { "NanDoubles", QVariant(kNaN), QVariant(kNaN), false },
        EqualityCase { "SameInfText", QVariant(QString("inf")), QVariant(QString("inf")), true },
        EqualityCase { "InfTextAndInfinity", QVariant(QString("inf")), QVariant(kInf), false },
        EqualityCase { "InfinityAndInfinity", QVariant(kInf), QVariant(kInf), true },
        EqualityCase { "OverflowTextIsText", QVariant(QString("1e400")), QVariant(kInf), false },
        EqualityCase { "NumberTextAndWord", QVariant(QString("5")), QVariant(QString("five")), false }),
    [](const ::testing::TestParamInfo<EqualityCase>& info) { return std::string(info.param.name); });

TEST(GisCategorizedSymbolRendererTest, NormalizedValueTrimsAndFoldsAndNullsNothing)
{
    EXPECT_TRUE(GisCategorizedSymbolRenderer::normalizedValue(QVariant()).isNull());
    EXPECT_TRUE(GisCategorizedSymbolRenderer::normalizedValue(nullString()).isNull());
    // Qt would turn a null int into the text \"0\", so the null has to be noticed before the
    // conversion to text.
    EXPECT_TRUE(GisCategorizedSymbolRenderer::normalizedValue(nullInt()).isNull());
    EXPECT_TRUE(GisCategorizedSymbolRenderer::normalizedValue(nullPointer()).isNull());
    // Only the outer blanks go: the tab at the end is dropped, the space between the words stays.
    EXPECT_EQ(
        GisCategorizedSymbolRenderer::normalizedValue(QVariant(QString(" Mixed FOREST\t"))), "mixed forest");
    EXPECT_EQ(GisCategorizedSymbolRenderer::normalizedValue(QVariant(2.5)), "2.5");
}

// The renderer compares against keys prepared by its setters; for every pair
// of sample values it must decide exactly as valuesEqual does.
TEST(GisCategorizedSymbolRendererTest, PreparedKeysDecideLikeValuesEqual)
{
    // Every sample serves once as the category and meets every sample as the feature's value,
    // itself included.
    const auto values = sampleValues();
    for (const auto& category : values) {
        // A new renderer with a single category, so the drawn colour can only be \"match\" or
        // \"default\" and reads as yes or no.
        GisCategorizedSymbolRenderer renderer("f");
        renderer.setDefaultStyle(namedStyle("default"));
        // The helper needs its full name here because the loop variable category hides it.
        renderer.addClass(Quillmere::Tests::category(category.value, "match"));
        for (const auto& feature : values) {
            const bool expected = GisCategorizedSymbolRenderer::valuesEqual(feature.value, category.value);
            const QString drawn = renderer.styleForFeature(contextWith("f", feature.value)).fillColor();
            // Compares the two verdicts rather than expecting a match, so samples that are unequal
            // to themselves, as NaN is, are handled as well.
            EXPECT_EQ(drawn == "match", expected)
                << "feature " << feature.name << ", category " << category.name;
        }
    }
}

// The conversion keys and feature values go through refuses texts that start
// with a letter without asking Qt; it must agree with QVariant::toDouble on
// every first character, whatever follows it.
TEST(GisCategorizedSymbolRendererTest, NumberOfAgreesWithToDouble)
{
    // Values the generated texts below do not cover: other types, byte arrays with and without a
    // number, and texts that start with a letter or a digit outside ASCII.
    std::vector<QVariant> values { QVariant(), QVariant(QString()), QVariant(QString("")), QVariant(7),
        QVariant(2.5), QVariant(true), QVariant(QByteArray("12")), QVariant(QByteArray("x1")),
        QVariant(QString::fromUtf8("\u00e9t\u00e9")), QVariant(QString::fromUtf8("\u0661")) };
    // 127 first characters with 13 endings each. Together they also spell the words Qt reads as
    // numbers, such as i + nf, n + an and i + nfinity, which a plain refusal of leading letters
    // would get wrong.
    for (char16_t first = 1; first < 128; ++first) {
        for (const char* rest :
            { "", "1", "0", "e1", ".5", "nf", "an", "NF", "AN", "nfinity", "x1", "1e5", " " })
            values.emplace_back(QString(QChar(first)) + QString::fromLatin1(rest));
    }
    for (const QVariant& value : values) {
        bool expectedOk = false;
        const double expected = value.toDouble(&expectedOk);
        // Starts as the opposite of the expected flag, so a conversion that forgets to set it
        // fails.
        bool ok = !expectedOk;
        const double number = GisSymbolValueKey::numberOf(value, &ok);
        EXPECT_EQ(ok, expectedOk) << value.toString().toStdString();
        if (expectedOk && ok && !std::isnan(expected))
            EXPECT_EQ(number, expected) << value.toString().toStdString();
        // NaN is unequal to itself, so EXPECT_EQ could not confirm it and it is tested separately.
        if (expectedOk && ok && std::isnan(expected))
            EXPECT_TRUE(std::isnan(number)) << value.toString().toStdString();
    }
}

// Texts that need neither trimming nor folding are taken as they are; every
// other text must still come out trimmed and folded.
TEST(GisCategorizedSymbolRendererTest, NormalizedTextsAreTrimmedAndFoldedTexts)
{
    // Includes non-ASCII blanks at either end and letters whose folding lies outside ASCII, where
    // a shortcut that only knows ASCII has to fall back to the full treatment.
    QStringList texts { "", "a", "abc 12", "ABC", "aBc", "\u00e9t\u00e9", "\u00c9T\u00c9", "a\u00a0",
        "\u3000a", "stra\u00dfe" };
    // Puts each ASCII character at the front, at the end and in the middle of a text, since a
    // blank must be removed in the first two places and kept in the third.
    for (char16_t c = 0; c < 128; ++c) {
        texts << QString(QChar(c)) + "a"
              << "a" + QString(QChar(c)) << "a" + QString(QChar(c)) + "b";
    }
    for (const QString& text : texts) {
        const QString expected = text.trimmed().toCaseFolded();
        EXPECT_EQ(GisCategorizedSymbolRenderer::normalizedValue(QVariant(text)), expected)
            << text.toStdString();
        // Without a copy: the value's own text where it is its normal form
        // (always so for ASCII), else the storage given.
        const QVariant value(text);
        // The returned reference may point into this string or into value, so both have to live as
        // long as it is used.
        QString storage;
        const QString& normal = GisCategorizedSymbolRenderer::normalizedText(value, storage);
        EXPECT_EQ(normal, expected) << text.toStdString();
        // Looks at identity and not just at content: the result is either the storage itself or a
        // string that shares the character data of the value. A fresh copy made elsewhere would
        // fail.
        EXPECT_TRUE(&normal == &storage || (text == expected && normal.constData() == text.constData()))
            << text.toStdString();
        const bool ascii
            = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
        // Only for ASCII is taking the value's own text demanded. Other texts that are already
        // normal may go through the storage.
        if (ascii && text == expected)
            EXPECT_NE(&normal, &storage) << text.toStdString();
        // A category of the text finds a value of the text, and of its
        // normalised form.
        GisCategorizedSymbolRenderer renderer("f");
        // With one category the index found is 0 or -1, so it can be set directly against the
        // verdict of valuesEqual.
        renderer.setClasses({ category(QVariant(text), "match") });
        for (const QVariant& value : { QVariant(text), QVariant(expected) }) {
            const int found = renderer.categoryIndexOf(&value);
            EXPECT_EQ(found, GisCategorizedSymbolRenderer::valuesEqual(value, QVariant(text)) ? 0 : -1)
                << text.toStdString();
            // Gives no result to compare. The call only has to cope with every one of these texts.
            renderer.prefetchCategoryOf(&value);
        }
    }
}

// Many categories at once: the category found among those filed by text
// and by number is the first enabled one valuesEqual accepts, in whatever
// order the categories come and with copies of values in between.
TEST(GisCategorizedSymbolRendererTest, FiledCategoriesFindTheFirstEqualOne)
{
    std::vector<QVariant> values;
    for (const auto& sample : sampleValues())
        values.push_back(sample.value);
    // Numbers just within and just beyond the fuzzy comparison's reach.
    for (const double base : { 0.0, 5.0, -1.0, 12.5, 1e6, 9007199254740993.0 }) {
        // The steps are scaled by 1 + |base|, as the tolerance grows with the size of the numbers:
        // for 5 the step 1e-10 moves the value by 6e-10. The largest base is not representable and
        // rounds to 2^53, where whole numbers next to each other begin to share one double.
        for (const double step : { 0.0, 1e-13, 5e-12, 1e-10 }) {
            values.emplace_back(base + step * (1.0 + std::abs(base)));
            values.emplace_back(base - step * (1.0 + std::abs(base)));
        }
    }
    // Texts short enough to be kept whole in the lookup's slots and longer
    // ones, alike in their first units; enough of them that the table grows.
    for (const char* text : { "abcdefg", "abcdefgh", "abcdefgx", "abcdefghi", "abcdefghx", "ABCDEFGHI",
             "abcdefghij_long", "abcdefghij_lonG", "abcdefghij_lint", " Abcdefgh" })
        values.emplace_back(QString(text));
    // These share a long beginning and differ only in the final digits, so comparing a prefix is
    // not enough to tell them apart.
    for (int i = 0; i < 40; ++i)
        values.emplace_back(QString("a category text of some length %1").arg(i));
    // Meanings that occur elsewhere in the list under another type or case. Several categories
    // then equal one value, and the lookup has to return the one that comes first.
    values.emplace_back(QString("FOREST"));
    values.emplace_back(QString("5"));
    values.emplace_back(qulonglong(5));
    values.emplace_back(float(0.1f));

    std::mt19937 random(20261215);
    for (int round = 0; round < 6; ++round) {
        QList<GisCategorizedSymbolClass> classes;
        // The index serves as the style name only; the expected answers below are positions in the
        // shuffled list.
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Some values twice, some categories disabled.
            classes.append(category(values[i], QString::number(i), random() % 5 != 0));
            if (random() % 4 == 0)
                classes.append(category(values[random() % values.size()], "again"));
        }
        // Mixes the kinds, so the first match is sometimes a category filed by number and
        // sometimes one filed by text. A lookup that always trusted one of the two first would
        // return too late a position.
        std::shuffle(classes.begin(), classes.end(), random);
        // The same categories given at once and one by one, since the two ways fill the lookup
        // differently but must answer alike.
        GisCategorizedSymbolRenderer set("f");
        set.setClasses(classes);
        GisCategorizedSymbolRenderer added("f");
        for (const GisCategorizedSymbolClass& each : classes)
            added.addClass(each);
        for (const QVariant& value : values) {
            // The reference is a plain scan in list order that stops at the first enabled category
            // equal to the value, or leaves -1.
            int expected = -1;
            for (qsizetype i = 0; i < classes.size() && expected < 0; ++i) {
                if (classes.at(i).enabled && GisCategorizedSymbolRenderer::valuesEqual(value, classes.at(i).value))
                    expected = int(i);
            }
            EXPECT_EQ(set.categoryIndexOf(&value), expected) << value.toString().toStdString() << " in round " << round;
            EXPECT_EQ(added.categoryIndexOf(&value), expected) << value.toString().toStdString();
        }
        // A missing field is an invalid value.
        int missing = -1;
        for (qsizetype i = 0; i < classes.size() && missing < 0; ++i) {
            if (classes.at(i).enabled && GisCategorizedSymbolRenderer::valuesEqual(QVariant(), classes.at(i).value))
                missing = int(i);
        }
        EXPECT_EQ(set.categoryIndexOf(nullptr), missing);
    }
}

// A renderer of many categories makes their keys on several threads; it
// must find for every value what a renderer given the same categories one
// by one finds.
TEST(GisCategorizedSymbolRendererTest, ManyCategoriesAreFoundAsWhenAddedOneByOne)
{
    QList<GisCategorizedSymbolClass> classes;
    std::vector<QVariant> values;
    for (int i = 0; i < 20000; ++i) {
        QVariant value;
        // Mixes texts, integers, zero-padded texts and numbers written as text, so that both the
        // text and the number side of the lookup get thousands of entries.
        switch (i % 5) {
        case 0:
            value = QString("Name %1").arg(i);
            break;
        case 1:
            value = i;
            break;
        case 2:
            value = QString("c%1").arg(i, 6, 10, QChar('0'));
            break;
        case 3:
            value = QString::number(i * 0.5);
            break;
        default:
            // Repeats the text of the category two places before. The earlier one normally wins,
            // but where it is disabled this one must: category 7 (c000007) is disabled, so its
            // text is found at 9.
            value = QString("c%1").arg(i - 2, 6, 10, QChar('0'));
        }
        // Every seventh category is disabled, among them the very first.
        classes.append(category(value, QString::number(i), i % 7 != 0));
        values.push_back(value);
    }
    // One value without a category, and one that matches only after case folding.
    values.emplace_back(QString("not a category"));
    values.emplace_back(QString("NAME 5"));
    GisCategorizedSymbolRenderer set("f");
    set.setClasses(classes);
    GisCategorizedSymbolRenderer added("f");
    for (const GisCategorizedSymbolClass& each : classes)
        added.addClass(each);
    // Stops at the first difference, as a broken lookup would otherwise report thousands of them.
    for (const QVariant& value : values)
        ASSERT_EQ(set.categoryIndexOf(&value), added.categoryIndexOf(&value)) << value.toString().toStdString();
    const QVariant name(QString("NAME 5"));
    // Fixes one answer by number, because two lookups that were wrong in the same way would still
    // agree with each other. \"Name 5\" stands at position 5 and is enabled, as 5 is not a
    // multiple of 7.
    EXPECT_EQ(set.categoryIndexOf(&name), 5);
}

// A feature's context and the fill colour expected for it from landUseRenderer().
struct CategoryCase
{
    const char* name;
    GisSymbolContext context;
    QString expected;
};

// Lets gtest print the case's name in failure messages.
std::ostream& operator<<(std::ostream& os, const CategoryCase& c)
{
    return os << c.name;
}

// Categories in an order that shows which one wins.
GisCategorizedSymbolRenderer landUseRenderer()
{
    // Position 0 is disabled, 1 and 2 are equal after folding, and 4 and 5 both stand for no
    // value. Each group thus has a category that must lose to another. CloneIsEqualAndIndependent
    // counts on there being exactly six.
    GisCategorizedSymbolRenderer renderer("landuse");
    renderer.setDefaultStyle(namedStyle("default"));
    renderer.setClasses({ category(QVariant(QString("forest")), "disabled forest", false),
        category(QVariant(QString("Forest")), "forest"),
        category(QVariant(QString("FOREST")), "second forest"), category(QVariant(5), "five"),
        category(QVariant(QString("  ")), "blank"), category(QVariant(), "invalid") });
    return renderer;
}

class CategorizedStyleTest : public ::testing::TestWithParam<CategoryCase>
{
};

TEST_P(CategorizedStyleTest, FirstEnabledMatchingCategoryWins)
{
    const GisCategorizedSymbolRenderer renderer = landUseRenderer();
    EXPECT_EQ(renderer.styleForFeature(GetParam().context).fillColor(), GetParam().expected);
}

// A feature without the field is not sent straight to the default style: it counts as an invalid
// value and so meets \"blank\", which stands before \"invalid\". The default is drawn only if no
// enabled category equals the value, as for nan and inf, which are numbers but not equal to 5.
INSTANTIATE_TEST_SUITE_P(Table, CategorizedStyleTest,
    ::testing::Values(CategoryCase { "DisabledIsSkippedAndTheFirstEqualWins",
                          contextWith("landuse", QString(" forest ")), "forest" },
        CategoryCase { "NumberAcrossTypes", contextWith("landuse", QString("5.0")), "five" },
        CategoryCase { "NumberTextWithBlanks", contextWith("landuse", QString(" 5 ")), "five" },
        // A missing value meets the first category that normalises to nothing.
        CategoryCase { "MissingField", contextWith("other", QString("forest")), "blank" },
        CategoryCase { "EmptyHash", GisSymbolContext(), "blank" },
        CategoryCase { "InvalidValue", contextWith("landuse", QVariant()), "blank" },
        CategoryCase { "NullText", contextWith("landuse", nullString()), "blank" },
        CategoryCase { "EmptyText", contextWith("landuse", QString()), "blank" },
        CategoryCase { "NullPointer", contextWith("landuse", nullPointer()), "blank" },
        CategoryCase { "FieldNamesAreCaseSensitive", contextWith("LandUse", QString("forest")), "blank" },
        CategoryCase { "NoMatch", contextWith("landuse", QString("water")), "default" },
        CategoryCase { "NanText", contextWith("landuse", QString("nan")), "default" },
        CategoryCase { "InfText", contextWith("landuse", QString("inf")), "default" }),
    [](const ::testing::TestParamInfo<CategoryCase>& info) { return std::string(info.param.name); });

TEST(GisCategorizedSymbolRendererTest, EmptyFieldNameGivesTheDefaultStyle)
{
    // A missing attribute would normally match the invalid category added below. That the default
    // style is drawn instead shows that an empty field name ends the search before any category is
    // compared.
    GisCategorizedSymbolRenderer renderer;
    renderer.setDefaultStyle(namedStyle("default"));
    renderer.addClass(category(QVariant(), "invalid"));
    renderer.addClass(category(QVariant(QString("x")), "x"));
    EXPECT_EQ(renderer.type(), static_cast<int>(GisSymbolRendererType::Categorized));
    EXPECT_TRUE(renderer.usesFeatureAttributes());
    EXPECT_EQ(renderer.styleForFeature({}).fillColor(), "default");
    // Even an attribute stored under the empty name is not looked up.
    EXPECT_EQ(renderer.styleForFeature(contextWith("", QString("x"))).fillColor(), "default");
    // The field name is used exactly as given, blanks included.
    GisCategorizedSymbolRenderer spaced(" kind ");
    spaced.addClass(category(QVariant(QString("x")), "x"));
    EXPECT_EQ(spaced.fieldName(), " kind ");
    EXPECT_EQ(spaced.styleForFeature(contextWith(" kind ", QString("x"))).fillColor(), "x");
    // No default style was set on this renderer, so the test only rules out the category's own
    // colour.
    EXPECT_NE(spaced.styleForFeature(contextWith("kind", QString("x"))).fillColor(), "x");
}

TEST(GisCategorizedSymbolRendererTest, EverySetterKeepsTheComparisonKeysInStep)
{
    GisCategorizedSymbolRenderer renderer("f");
    renderer.setDefaultStyle(namedStyle("default"));
    renderer.addClass(category(QVariant(1), "one"));
    renderer.addClass(category(QVariant(2), "two"));
    EXPECT_EQ(renderer.styleForFeature(contextWith("f", 2)).fillColor(), "two");

    // Replaces two categories by two others. The number 2 must now lead to the new style and 1,
    // which is gone, to the default; keys left from before would still find the old positions.
    renderer.setClasses({ category(QVariant(2), "new two"), category(QVariant(QString("a")), "a") });
    EXPECT_EQ(renderer.styleForFeature(contextWith("f", 2)).fillColor(), "new two");
    EXPECT_EQ(renderer.styleForFeature(contextWith("f", QString("A"))).fillColor(), "a");
    EXPECT_EQ(renderer.styleForFeature(contextWith("f", 1)).fillColor(), "default");

    renderer.clearClasses();
    EXPECT_TRUE(renderer.classes().isEmpty());
    EXPECT_EQ(renderer.styleForFeature(contextWith("f", 2)).fillColor(), "default");
    // Adding after clearing must begin again at position 0, with no trace of the earlier keys.
    renderer.addClass(category(QVariant(3), "three"));
    EXPECT_EQ(renderer.styleForFeature(contextWith("f", 3.0)).fillColor(), "three");

    // Copies carry their own keys.
    GisCategorizedSymbolRenderer copy = renderer;
    renderer.setClasses({ category(QVariant(3), "changed") });
    EXPECT_EQ(copy.styleForFeature(contextWith("f", 3)).fillColor(), "three");
    EXPECT_EQ(renderer.styleForFeature(contextWith("f", 3)).fillColor(), "changed");
}

TEST(GisCategorizedSymbolRendererTest, LegendListsEveryCategoryWithItsLabelOrValueText)
{
    GisCategorizedSymbolRenderer renderer("f");
    // A label with visible text is shown exactly as it is, blanks at the ends included.
    GisCategorizedSymbolClass labelled = category(QVariant(QString("a")), "a");
    labelled.label = "  Spaced label ";
    GisCategorizedSymbolClass blankLabel = category(QVariant(QString(" raw value ")), "b", false);
    // A label of blanks alone counts as missing, and the legend falls back to the text of the
    // value. That text is shown untrimmed, not in the normalised form used for matching.
    blankLabel.label = "   ";
    renderer.setClasses({ labelled, blankLabel, category(QVariant(2.5), "c"), category(QVariant(), "d") });
    renderer.setDefaultStyle(namedStyle("default"));

    const QList<GisSymbolLegendItem> legend = renderer.legendItems();
    ASSERT_EQ(legend.size(), 4); // nothing for the default style
    EXPECT_EQ(legend[0].label, "  Spaced label ");
    EXPECT_EQ(legend[1].label, " raw value ");
    // Disabled categories stay in the legend and are marked as such, although they never decide a
    // feature's style.
    EXPECT_FALSE(legend[1].enabled);
    EXPECT_EQ(legend[1].style.fillColor(), "b");
    EXPECT_EQ(legend[2].label, "2.5");
    EXPECT_TRUE(legend[2].enabled);
    // An invalid value has no text to fall back on, so the entry stays but its label is empty.
    EXPECT_EQ(legend[3].label, "");
    EXPECT_TRUE(GisCategorizedSymbolRenderer().legendItems().isEmpty());
}

TEST(GisCategorizedSymbolRendererTest, CloneIsEqualAndIndependent)
{
    auto renderer = std::make_unique<GisCategorizedSymbolRenderer>(landUseRenderer());
    // The categories, the field name and finally the renderer itself are taken away afterwards,
    // and the clone must still answer from its own data.
    std::unique_ptr<GisSymbolRenderer> copy = renderer->clone();
    renderer->clearClasses();
    renderer->setFieldName("other");
    renderer.reset();

    ASSERT_EQ(copy->type(), static_cast<int>(GisSymbolRendererType::Categorized));
    // The cast relies on the type just asserted. ASSERT ends the test there if the clone were of
    // another class.
    const auto& categorized = static_cast<const GisCategorizedSymbolRenderer&>(*copy);
    EXPECT_EQ(categorized.fieldName(), "landuse");
    ASSERT_EQ(categorized.classes().size(), 6);
    EXPECT_FALSE(categorized.classes()[0].enabled);
    EXPECT_EQ(categorized.defaultStyle().fillColor(), "default");
    // Three categories equal this text. The clone must keep both their order and the disabled flag
    // to arrive at the second one.
    EXPECT_EQ(copy->styleForFeature(contextWith("landuse", QString("FOREST"))).fillColor(), "forest");

    // Copies share what they file their categories in until one of them
    // adds a category: each then finds its own.
    GisCategorizedSymbolRenderer original = landUseRenderer();
    // A chain of copies, each extended after it was made: original has 6 categories, added has 8
    // and copied has 9. An addClass that wrote into shared storage would show up in the renderer
    // it was copied from.
    GisCategorizedSymbolRenderer added = original;
    added.addClass(category(QVariant(QString("meadow")), "meadow"));
    added.addClass(category(QVariant(7), "seven"));
    GisCategorizedSymbolRenderer copied = added;
    copied.addClass(category(QVariant(QString("heath")), "heath"));
    const QVariant meadow(QString("Meadow"));
    const QVariant seven(7.0);
    const QVariant heath(QString("heath"));
    // The original must not find what was added to its copy, even though both started from the
    // same lookup.
    EXPECT_EQ(original.categoryIndexOf(&meadow), -1);
    EXPECT_EQ(original.categoryIndexOf(&seven), -1);
    EXPECT_EQ(added.categoryIndexOf(&meadow), 6);
    EXPECT_EQ(added.categoryIndexOf(&seven), 7);
    EXPECT_EQ(added.categoryIndexOf(&heath), -1);
    // The new category takes the next free position, 8, while the ones inherited from added stay
    // at their places, as the next check shows for 6.
    EXPECT_EQ(copied.categoryIndexOf(&heath), 8);
    EXPECT_EQ(copied.categoryIndexOf(&meadow), 6);
    // Asks for an old category once more, as parting from the shared lookup must not damage what
    // the original still uses.
    EXPECT_EQ(original.styleForFeature(contextWith("landuse", QString("FOREST"))).fillColor(), "forest");
}

} // namespace
