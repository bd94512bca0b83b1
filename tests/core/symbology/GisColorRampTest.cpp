/*
 * Checks how colour text is parsed, written and blended, how a ramp stores and samples its stops,
 * and how the registry finds built-in ramps by name. Many of the tests loop over a local table of
 * cases: q turns the literals into QStrings, and SCOPED_TRACE names the row when an expectation
 * fails. An empty expected text in such a table stands for no colour or no match. Whole ramps are
 * compared through stopsOf, so that one comparison covers order, position and colour.
 */
#include "core/symbology/GisColorRamp.h"

#include "core/symbology/GisColorRampRegistry.h"
#include "tests/core/symbology/QStringPrinting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

using namespace Quillmere::Core::Symbology;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Infinity is handled in two ways: as a stop position it drops the stop, but as a blend factor or
// sampling position it clamps to the nearer end.
const double kInf = std::numeric_limits<double>::infinity();

QString q(const char* text)
{
    return QString::fromUtf8(text);
}

// Serves two functions at once: canonical is the text expected from normalizedColor, and its being
// empty or not tells whether parseColor should succeed.
struct ColorTextCase
{
    const char* input;
    const char* canonical; // empty: no colour
};

// Outer white space is trimmed, a missing number sign is added and three digits are doubled, so
// ff8 becomes #FFFF88. The length is judged after the sign is added, so abcd counts as 5
// characters and fails.
TEST(GisColorRampColorText, NormalizesLenientlyAndWritesUpperCase)
{
    const ColorTextCase cases[] = {
        { "#E8F5E9", "#E8F5E9" },
        { "E8F5E9", "#E8F5E9" },
        { "#e8f5e9", "#E8F5E9" },
        { "e8F5e9", "#E8F5E9" },
        { "  #e8f5e9\t\n", "#E8F5E9" },
        { "ff8", "#FFFF88" },
        { "#abc", "#AABBCC" },
        { "#000", "#000000" },
        { " 0a0B0c ", "#0A0B0C" },
        // Lengths other than 4 and 7 once the number sign is there.
        { "", "" },
        { "#", "" },
        { "#ab", "" },
        { "abcd", "" },
        { "#abcd", "" },
        { "#12345", "" },
        { "1234567", "" },
        { "#1234567", "" },
        { "#11223344", "" },
        // Not hexadecimal.
        { "#GG0000", "" },
        { "#00GG00", "" },
        { "#0000GG", "" },
        { "xyz", "" },
        { "##12345", "" },
        { "#12 345", "" },
    };
    for (const ColorTextCase& c : cases) {
        SCOPED_TRACE(c.input);
        const QString result = GisColorRamp::normalizedColor(q(c.input));
        // QString treats null and empty as equal, so this line alone would accept either for a bad
        // input; the isNull check below insists on null.
        EXPECT_EQ(result, q(c.canonical));
        if (q(c.canonical).isEmpty())
            EXPECT_TRUE(result.isNull());
        int r = -1;
        int g = -1;
        int b = -1;
        EXPECT_EQ(GisColorRamp::parseColor(q(c.input), r, g, b), !q(c.canonical).isEmpty());
    }
}

TEST(GisColorRampColorText, ParseStopsAtTheFirstBadGroup)
{
    int r = -1;
    int g = -1;
    int b = -1;
    // 12 is read into r, GG fails and leaves 0 in g, and b is not reached. After a false return
    // the channels may therefore be partly written and must not be used.
    EXPECT_FALSE(GisColorRamp::parseColor(q("#12GG34"), r, g, b));
    EXPECT_EQ(r, 0x12);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(b, -1);

    r = g = b = -1;
    // Six characters fit neither accepted length, so this fails before any channel is written,
    // unlike the bad digit above.
    EXPECT_FALSE(GisColorRamp::parseColor(q("#12345"), r, g, b));
    EXPECT_EQ(r, -1);
    EXPECT_EQ(g, -1);
    EXPECT_EQ(b, -1);

    EXPECT_TRUE(GisColorRamp::parseColor(q("#F0a"), r, g, b));
    EXPECT_EQ(r, 0xFF);
    EXPECT_EQ(g, 0x00);
    EXPECT_EQ(b, 0xAA);
}

// Channels are clamped, not wrapped: 300 gives FF, where keeping the low byte would give 2C. Each
// is padded to two digits, so 1, 10, 15 becomes #010A0F.
TEST(GisColorRampColorText, WritesClampedChannels)
{
    struct Case
    {
        int r, g, b;
        const char* text;
    };
    const Case cases[] = {
        { -5, 300, 16, "#00FF10" },
        { 0, 0, 0, "#000000" },
        { 255, 255, 255, "#FFFFFF" },
        { 171, 205, 239, "#ABCDEF" },
        { 1, 10, 15, "#010A0F" },
        { std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), 256, "#00FFFF" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = GisColorRamp::colorText(c.r, c.g, c.b);
        EXPECT_EQ(text, q(c.text));
        EXPECT_EQ(text.size(), 7);
    }
}

// The factor is clamped to 0 to 1, then each channel moves linearly and is rounded on its own: 0D
// to F0 is 13 to 240, which gives 126.5 at 0.5 and so 127, or 7F. A NaN factor or an unreadable
// colour on either side yields no colour.
TEST(GisColorRampColorText, BlendsWithHalvesRoundedAwayFromZero)
{
    struct Case
    {
        const char* from;
        const char* to;
        double t;
        const char* result; // empty: no colour
    };
    const Case cases[] = {
        // 126.5 and 128.5 round up; a banker's rounding would give 128 for green.
        { "#0D0887", "#F0F921", 0.5, "#7F8154" },
        { "#0D0887", "#F0F921", -0.5, "#0D0887" },
        { "#0D0887", "#F0F921", 1.5, "#F0F921" },
        { "#0D0887", "#F0F921", -kInf, "#0D0887" },
        { "#0D0887", "#F0F921", kInf, "#F0F921" },
        { "#0D0887", "#F0F921", 0.0, "#0D0887" },
        { "#0D0887", "#F0F921", 1.0, "#F0F921" },
        // Falling channels: 68 -> 59 at 0.5 is 63.5, rounded to 64.
        { "#440154", "#3B528B", 0.5, "#402A70" },
        { "#000000", "#FFFFFF", 0.25, "#404040" }, // 63.75
        { "#000000", "#030303", 0.5, "#020202" }, // 1.5
        { "#000000", "#050505", 0.5, "#030303" }, // 2.5
        { "#FFFFFF", "#000000", 0.5, "#808080" }, // 127.5
        { "fff", "000", 0.5, "#808080" },
        { "#nothex", "#000000", 0.5, "" },
        { "#000000", "", 0.5, "" },
        { "#000000", "#FFFFFF", kNaN, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " " << c.to << " " << c.t);
        EXPECT_EQ(GisColorRamp::interpolateColor(q(c.from), q(c.to), c.t), q(c.result));
    }
}

// Copies stops into pairs, which bring their own equality operator. Positions are then compared
// exactly, without a tolerance.
std::vector<std::pair<double, QString>> stopsOf(const GisColorRamp& ramp)
{
    std::vector<std::pair<double, QString>> result;
    for (const GisColorRampStop& stop : ramp.stops())
        result.emplace_back(stop.position, stop.color);
    return result;
}

// Eight stops go in and four come out. A non-finite position or an unreadable colour drops the
// stop, while a finite position out of range moves to the edge, so 1.7 becomes 1 and -3 becomes 0.
TEST(GisColorRampStops, AreSortedClampedCanonicalAndDeduplicated)
{
    const GisColorRamp ramp(q("test"),
        {
            { 0.8, q("#00ff00") },
            { 0.2, q("f00") },
            { kNaN, q("#123456") },
            { kInf, q("#123456") },
            { -kInf, q("#123456") },
            { 0.5, q("not a colour") },
            { 1.7, q("#0000FF") },
            { -3.0, q("#111111") },
        });
    const std::vector<std::pair<double, QString>> expected {
        { 0.0, q("#111111") },
        { 0.2, q("#FF0000") },
        { 0.8, q("#00FF00") },
        { 1.0, q("#0000FF") },
    };
    EXPECT_EQ(stopsOf(ramp), expected);
    EXPECT_EQ(ramp.name(), q("test"));
}

TEST(GisColorRampStops, LaterStopAtTheSamePositionWins)
{
    GisColorRamp ramp(q("same"));
    EXPECT_TRUE(ramp.isEmpty());
    ramp.addStop({ 0.5, q("#111111") });
    ramp.addStop({ 0.5, q("#222222") });
    // Half an epsilon above 0.5 is the next representable double, so this position differs from
    // 0.5 and still counts as the same. The later stop replaces the earlier one whole, position
    // included.
    ramp.addStop({ 0.5 + std::numeric_limits<double>::epsilon() / 2, q("#333333") });
    ramp.addStop({ 0.0, q("#000000") });
    // Clamping brings both onto 1; the one given later wins.
    ramp.addStop({ 2.0, q("#AAAAAA") });
    ramp.addStop({ 1.0, q("#BBBBBB") });
    ramp.addStop({ 0.25, q("#444444") });
    // The unreadable colour is rejected before it can replace anything, so 0.25 keeps #444444.
    ramp.addStop({ 0.25, q("zzz") });

    const std::vector<std::pair<double, QString>> expected {
        { 0.0, q("#000000") },
        { 0.25, q("#444444") },
        { 0.5 + std::numeric_limits<double>::epsilon() / 2, q("#333333") },
        { 1.0, q("#BBBBBB") },
    };
    EXPECT_EQ(stopsOf(ramp), expected);

    // Within one setStops call, input order decides among equal positions even
    // though the later stop sorts first by nothing but its position.
    ramp.setStops({ { 0.3, q("#010101") }, { 0.1, q("#020202") }, { 0.3, q("#030303") } });
    const std::vector<std::pair<double, QString>> reset { { 0.1, q("#020202") }, { 0.3, q("#030303") } };
    EXPECT_EQ(stopsOf(ramp), reset);

    ramp.clearStops();
    EXPECT_TRUE(ramp.isEmpty());
    EXPECT_EQ(ramp.name(), q("same"));
}

// Positions between stops are blended relative to their neighbours. With stops at 0.25 and 0.75,
// position 0.375 is a quarter of the way, giving 63.75 and so hex 40; reversed, it is read at 1 -
// 0.375 = 0.625, giving 191.25 and so BF.
TEST(GisColorRampSampling, ColorAtFollowsStopsAndEnds)
{
    const GisColorRamp ramp(q("two"), { { 0.75, q("#FFFFFF") }, { 0.25, q("#000000") } });
    struct Case
    {
        double position;
        bool reversed;
        const char* color;
    };
    const Case cases[] = {
        { 0.1, false, "#000000" },
        { 0.25, false, "#000000" },
        { 0.9, false, "#FFFFFF" },
        { 0.75, false, "#FFFFFF" },
        { -5.0, false, "#000000" },
        { 5.0, false, "#FFFFFF" },
        { 0.5, false, "#808080" },
        { 0.375, false, "#404040" }, // 63.75
        { 0.375, true, "#BFBFBF" }, // at 0.625: 191.25
        { 0.1, true, "#FFFFFF" },
        { 0.9, true, "#000000" },
        { -kInf, false, "#000000" },
        { kInf, false, "#FFFFFF" },
        { kInf, true, "#000000" },
        { kNaN, false, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << (c.reversed ? " reversed" : ""));
        EXPECT_EQ(ramp.colorAt(c.position, c.reversed), q(c.color));
    }

    // Stops given as 0.8, 0.2: outside them the end colours hold.
    const GisColorRamp unordered(q("unordered"), { { 0.8, q("#FFFFFF") }, { 0.2, q("#000000") } });
    EXPECT_EQ(unordered.colorAt(0.1, false), q("#000000"));
    EXPECT_EQ(unordered.colorAt(0.9, false), q("#FFFFFF"));

    const GisColorRamp viridis = GisColorRampRegistry::ramp(q("Viridis"));
    // The step is a power of two, so p and 1.0 - p are exact, the loop reaches 1.0, and both sides
    // sample the very same position.
    for (double p = 0.0; p <= 1.0; p += 0.0625) {
        SCOPED_TRACE(p);
        EXPECT_EQ(viridis.colorAt(p, true), viridis.colorAt(1.0 - p, false));
    }
    EXPECT_EQ(viridis.colorAt(0.25, true), viridis.colorAt(0.75, false));
    // Halfway between the stops at 0 and 0.25: red 68 and 59 average 63.5, which rounds to 64, or
    // hex 40.
    EXPECT_EQ(viridis.colorAt(0.125, false), q("#402A70"));

    const GisColorRamp single(q("one"), { { 0.7, q("#123456") } });
    EXPECT_EQ(single.colorAt(0.0, false), q("#123456"));
    EXPECT_EQ(single.colorAt(1.0, true), q("#123456"));

    EXPECT_EQ(GisColorRamp().colorAt(0.5, false), QString());
}

// Endpoints spreads the samples from 0 to 1 inclusive, so five samples of this five-stop ramp
// return the stops themselves. ClassCenters reads the middle of each equal class, so two classes
// are read at 0.25 and 0.75.
TEST(GisColorRampSampling, ColorsCountsModesAndDirection)
{
    const GisColorRamp viridis = GisColorRampRegistry::ramp(q("viridis"));
    const QList<QString> stops { q("#440154"), q("#3B528B"), q("#21918C"), q("#5DC863"), q("#FDE725") };
    EXPECT_EQ(viridis.colors(5, GisColorRampMode::Endpoints, false), stops);
    QList<QString> reversedStops(stops.rbegin(), stops.rend());
    EXPECT_EQ(viridis.colors(5, GisColorRampMode::Endpoints, true), reversedStops);

    const QList<QString> centres { viridis.colorAt(0.25, false), viridis.colorAt(0.75, false) };
    EXPECT_EQ(viridis.colors(2, GisColorRampMode::ClassCenters, false), centres);
    const QList<QString> ends { q("#440154"), q("#FDE725") };
    EXPECT_EQ(viridis.colors(2, GisColorRampMode::Endpoints, false), ends);
    // Any mode value but ClassCenters samples the ends.
    EXPECT_EQ(viridis.colors(2, static_cast<GisColorRampMode>(7), false), ends);

    const QList<QString> middle { q("#21918C") };
    // A single colour comes from position 0.5 in both modes; spacing by count - 1 would divide by
    // zero here.
    EXPECT_EQ(viridis.colors(1, GisColorRampMode::Endpoints, false), middle);
    EXPECT_EQ(viridis.colors(1, GisColorRampMode::ClassCenters, true), middle);

    EXPECT_TRUE(viridis.colors(0, GisColorRampMode::Endpoints, false).isEmpty());
    EXPECT_TRUE(viridis.colors(-3, GisColorRampMode::ClassCenters, false).isEmpty());
    // Without stops the list is empty, whatever the count, rather than holding four empty colours.
    EXPECT_TRUE(GisColorRamp(q("empty")).colors(4, GisColorRampMode::Endpoints, false).isEmpty());

    const QList<QString> many = viridis.colors(1000, GisColorRampMode::ClassCenters, false);
    ASSERT_EQ(many.size(), 1000);
    for (qsizetype i = 0; i < many.size(); ++i)
        ASSERT_EQ(many.at(i), viridis.colorAt((static_cast<double>(i) + 0.5) / 1000.0, false));
}

TEST(GisColorRampMake, PlacesColoursEvenly)
{
    const GisColorRamp none = makeRamp(q("none"), {});
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(none.name(), q("none"));

    // A lone colour is placed at 0, since there is no second one to spread towards.
    const GisColorRamp one = makeRamp(q("one"), { q("abc") });
    const std::vector<std::pair<double, QString>> oneStop { { 0.0, q("#AABBCC") } };
    EXPECT_EQ(stopsOf(one), oneStop);

    const GisColorRamp three = makeRamp(q("three"), { q("#000000"), q("zzz"), q("#FFFFFF") });
    const std::vector<std::pair<double, QString>> twoStops { { 0.0, q("#000000") }, { 1.0, q("#FFFFFF") } };
    EXPECT_EQ(stopsOf(three), twoStops);
}

// Order is part of the check: ramps() is compared by index, names() as a list, and the default
// ramp with index 2. Adding or moving a built-in ramp means changing this table and the count
// below.
TEST(GisColorRampRegistry, BuiltInTable)
{
    struct Ramp
    {
        const char* name;
        std::vector<const char*> colors;
    };
    const Ramp expected[] = {
        { "GreenBlue", { "#E8F5E9", "#A5D6A7", "#4DB6AC", "#1E88E5", "#0D47A1" } },
        { "YellowGreenBlue", { "#FFFFCC", "#C7E9B4", "#7FCDBB", "#41B6C4", "#225EA8" } },
        { "Viridis", { "#440154", "#3B528B", "#21918C", "#5DC863", "#FDE725" } },
        { "Plasma", { "#0D0887", "#7E03A8", "#CC4778", "#F89540", "#F0F921" } },
        { "BrownGreen", { "#8C510A", "#DFC27D", "#F5F5F5", "#80CDC1", "#01665E" } },
        { "Unique",
            { "#1F77B4", "#FF7F0E", "#2CA02C", "#D62728", "#9467BD", "#8C564B", "#E377C2", "#7F7F7F",
                "#BCBD22", "#17BECF" } },
    };
    const QList<GisColorRamp> ramps = GisColorRampRegistry::ramps();
    ASSERT_EQ(ramps.size(), 6);
    QList<QString> expectedNames;
    for (std::size_t r = 0; r < std::size(expected); ++r) {
        SCOPED_TRACE(expected[r].name);
        expectedNames.append(q(expected[r].name));
        const GisColorRamp& ramp = ramps.at(static_cast<qsizetype>(r));
        EXPECT_EQ(ramp.name(), q(expected[r].name));
        const std::size_t n = expected[r].colors.size();
        // This has to be fatal, because the loop below indexes the ramp's stops up to n.
        ASSERT_EQ(static_cast<std::size_t>(ramp.stops().size()), n);
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(ramp.stops().at(static_cast<qsizetype>(i)).color, q(expected[r].colors[i]));
            // Colour i of n belongs at i / (n - 1): quarters for five colours, ninths for the ten
            // of Unique. Ninths are not exact in binary, hence the small tolerance here, while the
            // two ends are checked exactly below.
            EXPECT_DOUBLE_EQ(ramp.stops().at(static_cast<qsizetype>(i)).position,
                static_cast<double>(i) / static_cast<double>(n - 1));
        }
        EXPECT_EQ(ramp.stops().first().position, 0.0);
        EXPECT_EQ(ramp.stops().last().position, 1.0);
    }
    EXPECT_EQ(GisColorRampRegistry::names(), expectedNames);
    // Equal addresses show that one shared table is returned, not a new one for each call.
    EXPECT_EQ(&builtInRamps(), &builtInRamps());
    EXPECT_EQ(GisColorRampRegistry::defaultRamp().name(), q("Viridis"));
    EXPECT_EQ(stopsOf(GisColorRampRegistry::defaultRamp()), stopsOf(ramps.at(2)));
}

// Case is folded and ASCII white space removed, inside the name as well as around it. What remains
// must match in full, so a hyphen, an extra digit or a mere prefix finds nothing.
TEST(GisColorRampRegistry, LooksNamesUpForgivingly)
{
    struct Case
    {
        const char* request;
        const char* found; // empty: no match
    };
    const Case cases[] = {
        { "Viridis", "Viridis" },
        { "viridis", "Viridis" },
        { "  VIRIDIS \t", "Viridis" },
        { " plasma ", "Plasma" },
        { "yellow green blue", "YellowGreenBlue" },
        { "Yellow\tGreen\nBlue\r\f\v", "YellowGreenBlue" },
        { "G r e e n B l u e", "GreenBlue" },
        // Case folding, not mere lower-casing: the long s folds to s.
        { "PLA\xC5\xBFMA", "Plasma" },
        // Only ASCII white space is removed inside a name.
        { "Yellow\xC2\xA0GreenBlue", "" },
        { "Green-Blue", "" },
        { "Viridis2", "" },
        { "Virid", "" },
        { "", "" },
        { "   ", "" },
        { "\t\n", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        const std::optional<GisColorRamp> found = GisColorRampRegistry::findByName(q(c.request));
        const bool expectFound = *c.found != '\0';
        // Fatal, because found is dereferenced below when a match is expected.
        ASSERT_EQ(found.has_value(), expectFound);
        EXPECT_EQ(GisColorRampRegistry::contains(q(c.request)), expectFound);
        if (expectFound)
            EXPECT_EQ(found->name(), q(c.found));
    }
    EXPECT_EQ(GisColorRampRegistry::normalizedName(q(" Yellow Green\tBlue ")), q("yellowgreenblue"));
}

TEST(GisColorRampRegistry, FailuresLeaveOutAloneOrThrow)
{
    // Filled with recognisable content, so that a failed lookup that cleared or partly overwrote
    // it would show.
    GisColorRamp out(q("mine"), { { 0.5, q("#010203") } });
    EXPECT_FALSE(GisColorRampRegistry::tryGetRamp(q("no such ramp"), out));
    EXPECT_FALSE(GisColorRampRegistry::tryGetRamp(QString(), out));
    EXPECT_EQ(out.name(), q("mine"));
    ASSERT_EQ(out.stops().size(), 1);
    EXPECT_EQ(out.stops().first().color, q("#010203"));

    EXPECT_TRUE(GisColorRampRegistry::tryGetRamp(q("unique"), out));
    EXPECT_EQ(out.name(), q("Unique"));
    EXPECT_EQ(out.stops().size(), 10);

    // Written out instead of using EXPECT_THROW so that the message can be checked too; FAIL is
    // reached only when nothing is thrown.
    try {
        GisColorRampRegistry::ramp(q("no such ramp"));
        FAIL() << "expected std::invalid_argument";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Unknown Quillmere color ramp.");
    }
    EXPECT_THROW(GisColorRampRegistry::ramp(q("  ")), std::invalid_argument);
}

// Emptying and renaming a returned ramp must not reach the shared table: a new lookup still finds
// Plasma with its five stops.
TEST(GisColorRampRegistry, HandsOutCopies)
{
    GisColorRamp copy = GisColorRampRegistry::ramp(q("Plasma"));
    copy.clearStops();
    copy.setName(q("changed"));
    EXPECT_EQ(GisColorRampRegistry::ramp(q("Plasma")).stops().size(), 5);
    EXPECT_EQ(builtInRamps().at(3).name(), q("Plasma"));
}

} // namespace
