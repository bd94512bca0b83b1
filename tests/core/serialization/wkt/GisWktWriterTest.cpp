/*
 * Pins down the text GisWktWriter produces, first for single numbers, then for points, lines and
 * polygons, and last for round trips through GisWktReader. Numbers are held to fixed expected
 * texts and to a second formatter built here on QLocale, which acts as the definition. Shape tests
 * fill parts() and compare complete strings, so separators, brackets and ring closing are checked
 * along with the digits. The round trips rest on the number rules: coordinates of magnitude 1 and
 * more must return exactly, smaller ones within a tiny tolerance. Random input comes from
 * generators with fixed seeds.
 */
#include "core/serialization/wkt/GisWktWriter.h"

#include "../ShapeVertices.h"
#include "core/serialization/wkt/GisWktReader.h"

#include <QLocale>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>

// Readable QString values in failure messages.
static void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

using Quillmere::Core::Serialization::Wkt::GisWktReader;
using Quillmere::Core::Serialization::Wkt::GisWktWriter;
using namespace Quillmere::Core::Shapes;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

using Quillmere::Tests::part;

// The number text as it is defined: the C locale's fixed notation with 16
// decimals, trailing zeros and a bare point removed, "-0" read as "0".
QString definedFormat(double value)
{
    QString text = QLocale::c().toString(value, 'f', 16);
    // The loop ends at the point, so zeros of the integer part survive: "10.0000000000000000"
    // shrinks to "10." here and to "10" below.
    while (text.contains(u'.') && text.endsWith(u'0'))
        text.chop(1);
    if (text.endsWith(u'.'))
        text.chop(1);
    // A negative value that rounds to nothing, such as -1e-20, has been cut down to "-0" by now
    // and must lose its sign. This has to follow the trimming, because before it the text is still
    // "-0.0000000000000000".
    return text == QStringLiteral("-0") ? QStringLiteral("0") : text;
}

TEST(GisWktWriterTest, FormatDouble)
{
    struct Case
    {
        double value;
        const char* expected;
    };
    // 12.3 shows the digits of the nearest double instead of the typed decimal. 4e-17 and 6e-17
    // lie on either side of 5e-17, half a unit of the last decimal. For the ties, 2^-17 is
    // 0.00000762939453125, which has 17 decimals ending in 5: rounding away from zero gives
    // ...313, while rounding half to even would give ...312.
    const Case cases[] = {
        { 10, "10" },
        { 100, "100" },
        { 0.5, "0.5" },
        { 12.3, "12.3000000000000007" },
        { 1.0 / 3.0, "0.3333333333333333" },
        { -2.0 / 3.0, "-0.6666666666666666" },
        { -0.0, "0" },
        { 0.0, "0" },
        { -1e-20, "0" },
        { 4e-17, "0" },
        { 6e-17, "0.0000000000000001" },
        { 1e16, "10000000000000000" },
        { -123456.5, "-123456.5" },
        { 1e22, "10000000000000000000000" },
        // Exact ties at the 16th decimal round away from zero.
        { 0x1p-17, "0.0000076293945313" },
        { 5 * 0x1p-17, "0.0000381469726563" },
        { -5 * 0x1p-17, "-0.0000381469726563" },
        { 1.0 + 0x1p-17, "1.0000076293945313" },
        { nan, "nan" },
        { inf, "inf" },
        { -inf, "-inf" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(GisWktWriter::formatDouble(c.value), QString::fromLatin1(c.expected)) << c.expected;
    // The largest double is about 1.8e308, an integer of 309 digits, so the text has neither point
    // nor sign. Its size shows that no digit is dropped and no exponent is used.
    const QString largest = GisWktWriter::formatDouble(std::numeric_limits<double>::max());
    EXPECT_EQ(largest.size(), 309);
    EXPECT_TRUE(largest.startsWith(QStringLiteral("17976931348623157")));
    EXPECT_EQ(GisWktWriter::formatDouble(std::numeric_limits<double>::denorm_min()), QStringLiteral("0"));
}

TEST(GisWktWriterTest, FormatDoubleMatchesTheCLocaleOverTheWholeRange)
{
    // The fixed seed repeats the same sequence on each run, so a failing value can be reproduced.
    std::mt19937_64 rng(31337);
    std::uniform_real_distribution<double> coordinate(-200.0, 200.0);
    std::uniform_int_distribution<int> decimals(0, 20);
    for (int round = 0; round < 100000; ++round) {
        double value = 0;
        switch (round % 5) {
        case 0: { // any bit pattern: every exponent, subnormals, NaN payloads
            // Copying the bytes reinterprets the 64 bits as a double without breaking the aliasing
            // rules.
            const std::uint64_t bits = rng();
            std::memcpy(&value, &bits, sizeof value);
            break;
        }
        case 1:
            value = coordinate(rng);
            break;
        case 2: // decimal values as typed, and their neighbours
            // Rounds ending in 2 step to the next double above and rounds ending in 7 to the next
            // one below, which puts the value just beside the computed decimal.
            value = std::nextafter(
                std::round(coordinate(rng) * std::pow(10.0, decimals(rng))) / std::pow(10.0, decimals(rng)),
                round % 10 == 2 ? inf : -inf);
            break;
        case 3: // exact ties at the 16th decimal: odd multiples of 2^-17
            // The shift of 11 to 50 leaves at most 53 bits, so the integer converts to double
            // without rounding. Setting the lowest bit makes it odd; an even multiple would reduce
            // to a coarser power of two and end before the 17th decimal.
            value = std::ldexp(static_cast<double>((rng() >> (11 + rng() % 40)) | 1), -17)
                * (rng() % 2 ? 1 : -1);
            break;
        default: // around the rounding point of the 16th decimal
            // A 53-bit integer divided by up to 2^79 covers magnitudes from just under 2^53 down
            // to below 2^-26, so the 16th decimal falls at many different places among the binary
            // digits.
            value = std::ldexp(static_cast<double>(rng() >> 11), -static_cast<int>(rng() % 80));
            break;
        }
        // Texts are compared, not doubles, so NaN inputs can match too. The assertion ends the
        // test at the first mismatch instead of reporting thousands.
        ASSERT_EQ(GisWktWriter::formatDouble(value), definedFormat(value)) << value;
    }
}

TEST(GisWktWriterTest, WritesShapes)
{
    EXPECT_EQ(GisWktWriter::writePoint(GisShapePoint(1, 2)), QStringLiteral("POINT (1 2)"));
    EXPECT_EQ(GisWktWriter::writePoint(GisShapePoint(-0.0, 1e-30)), QStringLiteral("POINT (0 0)"));
    // No emptiness test in the writer: NaN is written as the C locale spells it.
    EXPECT_EQ(GisWktWriter::writePoint(GisShapePoint()), QStringLiteral("POINT (nan nan)"));

    struct LineCase
    {
        QList<GisShapePart> parts;
        const char* expected;
    };
    // The number of parts picks the keyword: none gives EMPTY, one gives LINESTRING, more give
    // MULTILINESTRING. An empty part still counts and is written as "()", so one empty part is not
    // the same as no parts.
    const LineCase lines[] = {
        { {}, "LINESTRING EMPTY" },
        { { {} }, "LINESTRING ()" },
        { { part({ { 0, 0 }, { 1.5, -2 } }) }, "LINESTRING (0 0, 1.5 -2)" },
        { { part({ { 0, 0 }, { 1, 1 } }), part({ { 2, 2 }, { 3, 3 } }) },
            "MULTILINESTRING ((0 0, 1 1), (2 2, 3 3))" },
        { { part({ { 0, 0 } }), {}, part({ { 1, 1 } }) }, "MULTILINESTRING ((0 0), (), (1 1))" },
    };
    for (const LineCase& c : lines) {
        GisShapePolyline line;
        line.parts() = c.parts;
        EXPECT_EQ(GisWktWriter::writePolyline(line), QString::fromLatin1(c.expected));
    }

    struct PolygonCase
    {
        QList<GisShapePart> rings;
        const char* expected;
    };
    // All rings go under one POLYGON keyword, whatever their number. An open ring gets its first
    // vertex again, a closed one is left alone, and rings of no or one vertex stay as they are.
    const PolygonCase polygons[] = {
        { {}, "POLYGON EMPTY" },
        { { part({ { 0, 0 }, { 1, 0 }, { 1, 1 } }) }, "POLYGON ((0 0, 1 0, 1 1, 0 0))" },
        { { part({ { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 0 } }) }, "POLYGON ((0 0, 1 0, 1 1, 0 0))" },
        { { {}, part({ { 5, 5 } }) }, "POLYGON ((), (5 5))" },
        { { part({ { nan, 0 }, { 1, 1 }, { nan, 0 } }) }, "POLYGON ((nan 0, 1 1, nan 0, nan 0))" },
        { { part({ { 0, 0 }, { 4, 0 }, { 4, 4 } }), part({ { 1, 1 }, { 2, 1 }, { 2, 2 } }) },
            "POLYGON ((0 0, 4 0, 4 4, 0 0), (1 1, 2 1, 2 2, 1 1))" },
    };
    for (const PolygonCase& c : polygons) {
        GisShapePolygon polygon;
        polygon.parts() = c.rings;
        EXPECT_EQ(GisWktWriter::writePolygon(polygon), QString::fromLatin1(c.expected));
    }

    EXPECT_EQ(GisWktWriter::formatPoint(GisShapePoint(12.3, -1)), QStringLiteral("12.3000000000000007 -1"));
    // A null QString equals any empty one, so this checks for missing text and not for nullness.
    EXPECT_EQ(GisWktWriter::formatPointList({}), QString());
    EXPECT_EQ(GisWktWriter::formatPointList(part({ { 1, 2 }, { 3, 4 } })), QStringLiteral("1 2, 3 4"));
}

TEST(GisWktWriterTest, TextsLongerOrShorterThanExpectedComeOutWhole)
{
    // Numbers of 300 digits make the text far longer than its first guess.
    GisShapePolygon huge;
    huge.parts().append(part({ { 1e300, -1e300 }, { -2.5e299, 1e-300 }, { 7, 1e301 } }));
    // Ten copies plus the original make 11 rings.
    for (int i = 0; i < 10; ++i)
        huge.parts().append(huge.parts().first());
    // The expected text is assembled from the writer's own smaller functions, so this comparison
    // is about joining the pieces; the digits are checked separately below.
    QString expected = QStringLiteral("POLYGON (");
    for (qsizetype r = 0; r < huge.parts().size(); ++r) {
        expected += (r > 0 ? QStringLiteral(", (") : QStringLiteral("("))
            + GisWktWriter::formatPointList(GisWktWriter::ensureClosed(huge.parts()[r]))
            + QStringLiteral(")");
    }
    expected += QStringLiteral(")");
    const QString written = GisWktWriter::writePolygon(huge);
    EXPECT_EQ(written, expected);
    // Each of the 11 rings has 4 vertices once closed, and each vertex holds at least one number
    // of 300 digits or more, so 13200 characters is a lower bound.
    EXPECT_GT(written.size(), 11 * 4 * 300);
    // The double nearest to 1e300 is not a round number. Fixed notation must give its exact
    // integer digits, not 17 digits padded with zeros.
    EXPECT_TRUE(GisWktWriter::formatDouble(1e300).startsWith(
        QStringLiteral("1000000000000000052504760255204420248704468581108159154915854115511802457988908195786"
                       "3713750804478640437044438328838781769425232353604305756447921847867069828483872009265"
                       "7580373783023379478809005936895323497079994508111903896764088007465274278014249457925"
                       "8788820056842838115669472196386865459400540160")));

    // Short coordinates make it far shorter: the unused room is given back.
    GisShapePolyline small;
    GisShapePart vertices;
    // One-digit coordinates make each vertex exactly five characters with its separator, as in "3
    // 0, ", which the size check below depends on.
    for (int i = 0; i < 100000; ++i)
        vertices.append(GisShapePoint(i % 10, 0));
    small.parts().append(vertices);
    const QString text = GisWktWriter::writePolyline(small);
    EXPECT_TRUE(text.startsWith(QStringLiteral("LINESTRING (0 0, 1 0, 2 0")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("8 0, 9 0)")));
    // 12 characters for "LINESTRING (", five per vertex, less the two of the separator missing
    // after the last vertex, plus the closing bracket: 500011.
    EXPECT_EQ(text.size(), qsizetype(12 + 100000 * 5 - 2 + 1));
    // Room for about a quarter more than the text is tolerated, so an exact fit is not required.
    EXPECT_LT(text.capacity(), text.size() + text.size() / 4 + 64);
}

TEST(GisWktWriterTest, EnsureClosed)
{
    EXPECT_TRUE(GisWktWriter::ensureClosed({}).isEmpty());
    // A single vertex is its own first and last, so nothing is added.
    EXPECT_EQ(GisWktWriter::ensureClosed(part({ { 1, 1 } })).size(), 1);
    EXPECT_EQ(GisWktWriter::ensureClosed(part({ { 0, 0 }, { 1, 0 }, { 0, 0 } })).size(), 3);
    const GisShapePart closed = GisWktWriter::ensureClosed(part({ { 0, 0 }, { 1, 0 }, { 1, 1 } }));
    ASSERT_EQ(closed.size(), 4);
    EXPECT_EQ(closed.last().x(), 0);
    EXPECT_EQ(closed.last().y(), 0);
    // Differs only in y: still open.
    EXPECT_EQ(GisWktWriter::ensureClosed(part({ { 0, 0 }, { 1, 0 }, { 0, 1 } })).size(), 4);
    // A NaN never equals itself, so such a ring always gets its first point again.
    EXPECT_EQ(GisWktWriter::ensureClosed(part({ { nan, 0 }, { 1, 0 }, { nan, 0 } })).size(), 4);
}

TEST(GisWktWriterTest, ShapesRoundTripThroughText)
{
    // A multipolygon comes back as one polygon with all rings, written as POLYGON.
    const GisShapePolygon members
        = GisWktReader::readMultiPolygon(QStringLiteral("MULTIPOLYGON (((0 0, 4 0, 4 4, 0 0)), ((5 5, 6 5, 6 "
                                                        "6, 5 5), (5.2 5.2, 5.4 5.2, 5.4 5.4, 5.2 5.2)))"));
    EXPECT_EQ(members.toWkt(),
        QStringLiteral("POLYGON ((0 0, 4 0, 4 4, 0 0), (5 5, 6 5, 6 6, 5 5), (5.2000000000000002 "
                       "5.2000000000000002, 5.4000000000000004 5.2000000000000002, 5.4000000000000004 "
                       "5.4000000000000004, 5.2000000000000002 5.2000000000000002))"));

    // Unclosed rings stay unclosed on reading and are closed on writing.
    const GisShapePolygon open = GisWktReader::readPolygon(QStringLiteral("POLYGON ((0 0, 1 0, 1 1))"));
    EXPECT_EQ(open.parts().first().size(), 3);
    EXPECT_EQ(open.toWkt(), QStringLiteral("POLYGON ((0 0, 1 0, 1 1, 0 0))"));

    // Values of magnitude 1 and more keep at least 17 significant digits in
    // 16 decimals, so they come back bit for bit.
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> magnitude(1.0, 1e6);
    // Counts start at 1 so that single-vertex rings, which are not closed on writing, take part as
    // well.
    std::uniform_int_distribution<int> count(1, 30);
    for (int round = 0; round < 500; ++round) {
        GisShapePolyline line;
        GisShapePolygon polygon;
        // One to three parts in turn, so both LINESTRING and MULTILINESTRING texts are read back.
        const int parts = 1 + round % 3;
        for (int p = 0; p < parts; ++p) {
            GisShapePart vertices;
            const int n = count(rng);
            for (int i = 0; i < n; ++i)
                vertices.append(GisShapePoint(
                    magnitude(rng) * (rng() % 2 ? 1 : -1), magnitude(rng) * (rng() % 2 ? 1 : -1)));
            line.parts().append(vertices);
            polygon.parts().append(vertices);
        }
        const auto lineBack = GisWktReader::read(line.toWkt());
        if (line.isEmpty()) {
            EXPECT_EQ(line.toWkt(), QStringLiteral("LINESTRING EMPTY"));
            continue;
        }
        // The reference cast throws if the reader returns another shape type, which fails the
        // test. The reference points into lineBack, which must stay alive while it is used.
        const auto& readLine = dynamic_cast<const GisShapePolyline&>(*lineBack);
        ASSERT_EQ(readLine.parts().size(), line.parts().size());
        for (qsizetype p = 0; p < line.parts().size(); ++p) {
            ASSERT_EQ(readLine.parts()[p].size(), line.parts()[p].size());
            for (qsizetype i = 0; i < line.parts()[p].size(); ++i) {
                ASSERT_EQ(readLine.parts()[p][i].x(), line.parts()[p][i].x());
                ASSERT_EQ(readLine.parts()[p][i].y(), line.parts()[p][i].y());
            }
        }
        const auto polygonBack = GisWktReader::read(polygon.toWkt());
        const auto& readPolygon = dynamic_cast<const GisShapePolygon&>(*polygonBack);
        ASSERT_EQ(readPolygon.parts().size(), polygon.parts().size());
        for (qsizetype p = 0; p < polygon.parts().size(); ++p) {
            const GisShapePart& original = polygon.parts()[p];
            const GisShapePart& back = readPolygon.parts()[p];
            ASSERT_EQ(back.size(), original.size() + (original.size() > 1 ? 1 : 0)); // closed on output
            for (qsizetype i = 0; i < back.size(); ++i) {
                // The modulo wraps the closing vertex to the start: a ring of 3 comes back with 4,
                // and index 3 is compared with original vertex 0.
                ASSERT_EQ(back[i].x(), original[i % original.size()].x());
                ASSERT_EQ(back[i].y(), original[i % original.size()].y());
            }
        }
    }

    // Below magnitude 1 the 16 decimals keep the value to within 5e-17.
    std::uniform_real_distribution<double> small(-1.0, 1.0);
    for (int round = 0; round < 2000; ++round) {
        // The factor gives y values below 0.001, where fewer significant digits fit into the 16
        // decimals.
        const GisShapePoint p(small(rng), small(rng) * 1e-3);
        const GisShapePoint back = GisWktReader::readPoint(p.toWkt());
        // The bound is a little above 5e-17 because reading rounds once more to a double. Between
        // 0.25 and 0.5 neighbouring doubles are about 5.55e-17 apart, so a value may come back one
        // step off.
        EXPECT_NEAR(back.x(), p.x(), 6e-17);
        EXPECT_NEAR(back.y(), p.y(), 6e-17);
    }
}

} // namespace
