/*
 * Pins what GisWktReader accepts, what it refuses and with which message, largely through tables
 * of text and expected result. The random tests compare it with a short reference:
 * definedParsePoint and definedParsePointList spell out the rule with QRegularExpression and
 * QLocale, NumberGenerator makes odd coordinate texts, and outcome turns a result or an exception
 * into one comparable pair. There, values must agree down to the sign of zero and error messages
 * word for word. A last test feeds in very deep, long or strange input, which has to end in an
 * ordinary result or a runtime_error.
 */
#include "core/serialization/wkt/GisWktReader.h"

#include <QLocale>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

// Readable QString values in failure messages.
static void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

using Quillmere::Core::Serialization::Wkt::GisWktReader;
using namespace Quillmere::Core::Shapes;

using Coordinates = std::vector<std::pair<double, double>>;

::testing::AssertionResult hasParts(
    const QList<GisShapePart>& actual, const std::vector<Coordinates>& expected)
{
    // The sizes are compared first, here and for each part, because the loops index both lists by
    // the expected size.
    if (actual.size() != static_cast<qsizetype>(expected.size()))
        return ::testing::AssertionFailure() << actual.size() << " parts, expected " << expected.size();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const GisShapePart& part = actual[static_cast<qsizetype>(i)];
        if (part.size() != static_cast<qsizetype>(expected[i].size()))
            return ::testing::AssertionFailure() << "part " << i << " has " << part.size() << " points";
        for (std::size_t j = 0; j < expected[i].size(); ++j) {
            const GisShapePoint& p = part[static_cast<qsizetype>(j)];
            // Exact comparison is intended: the reader must give the same double as the literal in
            // the table. A NaN would never match, so expected values have to be numbers.
            if (p.x() != expected[i][j].first || p.y() != expected[i][j].second)
                return ::testing::AssertionFailure()
                    << "part " << i << " point " << j << " is " << p.x() << " " << p.y();
            // Vertices inside lines and rings must look like newly made points too, with id 0 and
            // the type Point.
            if (p.id() != 0 || p.shapeType() != GisShapeType::Point)
                return ::testing::AssertionFailure() << "vertex is not a fresh point";
        }
    }
    return ::testing::AssertionSuccess();
}

// What read gives, as the kind and the parts (a point is one part of one point).
struct ReadCase
{
    // UTF-16 text, as some rows hold characters outside ASCII, such as a non-breaking space or the
    // Unicode minus.
    const char16_t* text;
    GisShapeType kind;
    // An empty list means no parts at all, while a list holding one empty list means one part
    // without points. LINESTRING EMPTY gives the first, LINESTRING () the second.
    std::vector<Coordinates> parts;
};

// Only the first two numbers of a coordinate count, so Z, M or even "abc" after them is ignored.
// Empty pieces between commas are skipped: "1 2,,3 4," gives two points. In the row with the stray
// ")", the depth is 0 after (1 1, 2 2) and then drops to -1. The "(" of (3 3) only brings it back
// to 0, so that opens no group and its ")" makes it -1 again. The next "(" restores 0, and the one
// after it opens (5 5, 6 6).
const ReadCase readCases[] = {
    { u"POINT (1 2)", GisShapeType::Point, { { { 1, 2 } } } },
    { u"point (1 2)", GisShapeType::Point, { { { 1, 2 } } } },
    { u" \n\tPoInT(-1.5 2e3)  ", GisShapeType::Point, { { { -1.5, 2000 } } } },
    { u"POINT Z (1 2 3)", GisShapeType::Point, { { { 1, 2 } } } },
    { u"POINT ZM (1 2 3 4)", GisShapeType::Point, { { { 1, 2 } } } },
    { u"POINTZ (1 2 3)", GisShapeType::Point, { { { 1, 2 } } } },
    { u"POINT (1 2 abc)", GisShapeType::Point, { { { 1, 2 } } } },
    { u"POINT (+1 .5)", GisShapeType::Point, { { { 1, 0.5 } } } },
    { u"POINT (1.E2\t\r\n\v\f-0.25e-1)", GisShapeType::Point, { { { 100, -0.025 } } } },
    { u"POINT whatever (1 2) trailing text", GisShapeType::Point, { { { 1, 2 } } } },
    // Forms only the C locale's own number reading takes: a non-breaking
    // space at the end of a number, the Unicode minus, a group separator.
    { u"POINT (1\u00A0 \u22122)", GisShapeType::Point, { { { 1, -2 } } } },
    { u"POINT (1,000 2)", GisShapeType::Point, { { { 1000, 2 } } } },
    // Regression: twenty digits once wrapped the integer the digits are
    // gathered in and read as 0.
    { u"POINT (18446744073709551616 -0.1)", GisShapeType::Point, { { { 18446744073709551616.0, -0.1 } } } },
    { u"LINESTRING (0 0, 1 1, 2 2)", GisShapeType::Polyline, { { { 0, 0 }, { 1, 1 }, { 2, 2 } } } },
    { u"LINESTRING Z (0 0 5, 1 1 6)", GisShapeType::Polyline, { { { 0, 0 }, { 1, 1 } } } },
    { u"LINESTRING (7 8)", GisShapeType::Polyline, { { { 7, 8 } } } },
    { u"LINESTRING ()", GisShapeType::Polyline, { {} } },
    { u"LINESTRING (1 2,,3 4,)", GisShapeType::Polyline, { { { 1, 2 }, { 3, 4 } } } },
    { u"LINESTRING EMPTY", GisShapeType::Polyline, {} },
    { u"linestring empty ", GisShapeType::Polyline, {} },
    { u"MULTILINESTRING ((0 0, 1 1), (2 2, 3 3))", GisShapeType::Polyline,
        { { { 0, 0 }, { 1, 1 } }, { { 2, 2 }, { 3, 3 } } } },
    { u"MULTILINESTRING (( 0 0 ,1 1 ) junk ( ) ,(2 2))", GisShapeType::Polyline,
        { { { 0, 0 }, { 1, 1 } }, {}, { { 2, 2 } } } },
    { u"MULTILINESTRING EMPTY", GisShapeType::Polyline, {} },
    { u"MULTILINESTRING (0 0, 1 1)", GisShapeType::Polyline, {} },
    { u"POLYGON ((0 0, 4 0, 4 4, 0 0), (1 1, 2 1, 2 2, 1 1))", GisShapeType::Polygon,
        { { { 0, 0 }, { 4, 0 }, { 4, 4 }, { 0, 0 } }, { { 1, 1 }, { 2, 1 }, { 2, 2 }, { 1, 1 } } } },
    { u"Polygon ((0 0, 1 0, 1 1))", GisShapeType::Polygon, { { { 0, 0 }, { 1, 0 }, { 1, 1 } } } },
    { u"POLYGON (0 0, 1 0, 1 1, 0 0)", GisShapeType::Polygon, {} },
    { u"POLYGON EMPTY", GisShapeType::Polygon, {} },
    // Unbalanced parentheses are read as far as groups close.
    { u"POLYGON ((0 0, 1 0, 1 1, 0 0)", GisShapeType::Polygon, {} },
    { u"POLYGON ((0 0, 1 0, 1 1, 0 0)))", GisShapeType::Polygon,
        { { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 0 } } } },
    // A stray ")" stops groups until a "(" has brought the depth back to zero.
    { u"POLYGON ((1 1, 2 2) ) (3 3) ((5 5, 6 6)))", GisShapeType::Polygon,
        { { { 1, 1 }, { 2, 2 } }, { { 5, 5 }, { 6, 6 } } } },
    { u"MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)), ((0 0, 1 0", GisShapeType::Polygon, {} },
    { u"POINT (1 2 3, 4 5)", GisShapeType::Point, { { { 1, 2 } } } },
    { u"MULTIPOLYGON (((0 0, 4 0, 4 4, 0 0)), ((5 5, 6 5, 6 6, 5 5), (5.2 5.2, 5.4 5.2, 5.4 5.4, 5.2 5.2)))",
        GisShapeType::Polygon,
        { { { 0, 0 }, { 4, 0 }, { 4, 4 }, { 0, 0 } }, { { 5, 5 }, { 6, 5 }, { 6, 6 }, { 5, 5 } },
            { { 5.2, 5.2 }, { 5.4, 5.2 }, { 5.4, 5.4 }, { 5.2, 5.2 } } } },
    { u"MULTIPOLYGON EMPTY", GisShapeType::Polygon, {} },
    { u"multipolygon (((1 2, 3 4)) x, ((5 6)))", GisShapeType::Polygon,
        { { { 1, 2 }, { 3, 4 } }, { { 5, 6 } } } },
};

TEST(GisWktReaderTest, ReadsEveryKind)
{
    for (const ReadCase& c : readCases) {
        const QString text = QString::fromUtf16(c.text);
        SCOPED_TRACE(text.toStdString());
        std::unique_ptr<GisShape> shape;
        // The shape is declared outside the macro because the assertion runs its statement in a
        // scope of its own, and the checks below still need the result.
        ASSERT_NO_THROW(shape = GisWktReader::read(text));
        ASSERT_NE(shape, nullptr);
        EXPECT_EQ(shape->shapeType(), c.kind);
        EXPECT_EQ(shape->id(), 0);
        EXPECT_TRUE(shape->attributes().isEmpty());
        // A point has no part list, so its coordinates are taken from the first point of the first
        // part. A Point row without one would index past the end.
        if (c.kind == GisShapeType::Point) {
            // The reference cast throws std::bad_cast if the object's real class does not fit the
            // type it reports, so the two are checked against each other.
            const auto& point = dynamic_cast<const GisShapePoint&>(*shape);
            EXPECT_EQ(point.x(), c.parts[0][0].first);
            EXPECT_EQ(point.y(), c.parts[0][0].second);
        } else if (c.kind == GisShapeType::Polyline) {
            EXPECT_TRUE(hasParts(dynamic_cast<const GisShapePolyline&>(*shape).parts(), c.parts));
        } else {
            EXPECT_TRUE(hasParts(dynamic_cast<const GisShapePolygon&>(*shape).parts(), c.parts));
        }
    }
}

// The two kinds are told apart by separate catch blocks. std::invalid_argument derives from
// std::logic_error, not from std::runtime_error, so neither block can take the other's exception.
enum class Failure
{
    InvalidArgument,
    Runtime,
};

struct RejectCase
{
    const char16_t* text;
    Failure failure;
    const char* message;
};

// Coordinate messages quote just the piece that failed, trimmed, while the "Invalid WKT" and
// "Unsupported" ones quote the whole trimmed text. A blank piece is not an empty one: "1 2, , 3 4"
// fails, though "1 2,,3 4" is read. For POLYGON (((0 0, 1 0))) the content is ((0 0, 1 0)); taking
// off one outer pair leaves (0 0, 1 0), and the cut at the comma gives the piece "(0 0" seen in
// the message. Numbers too large or too small for a double, 1e400 and 1e-400, are refused, not
// rounded.
const RejectCase rejectCases[] = {
    { u"", Failure::InvalidArgument, "WKT text cannot be null or empty." },
    { u" \t\n\u00A0", Failure::InvalidArgument, "WKT text cannot be null or empty." },
    { u"MULTIPOINT (1 2, 3 4)", Failure::Runtime, "Unsupported WKT geometry type: MULTIPOINT (1 2, 3 4)" },
    { u"  GEOMETRYCOLLECTION (POINT (1 2))\n", Failure::Runtime,
        "Unsupported WKT geometry type: GEOMETRYCOLLECTION (POINT (1 2))" },
    { u"(1 2)", Failure::Runtime, "Unsupported WKT geometry type: (1 2)" },
    { u"POINT EMPTY", Failure::Runtime,
        "POINT EMPTY is not supported because GisShapePoint requires a point." },
    { u"point Empty", Failure::Runtime,
        "POINT EMPTY is not supported because GisShapePoint requires a point." },
    { u"POINT 1 2", Failure::Runtime, "Invalid WKT: POINT 1 2" },
    // Truncated texts.
    { u"POINT (1 2", Failure::Runtime, "Invalid WKT: POINT (1 2" },
    { u"POINT (", Failure::Runtime, "Invalid WKT: POINT (" },
    { u"LINESTRING (0 0, 1 1", Failure::Runtime, "Invalid WKT: LINESTRING (0 0, 1 1" },
    { u"POLYGON ((0 0, 1 0, 1 1, 0 0", Failure::Runtime, "Invalid WKT: POLYGON ((0 0, 1 0, 1 1, 0 0" },
    { u"LINESTRING (0 0, 1", Failure::Runtime, "Invalid WKT: LINESTRING (0 0, 1" },
    { u"POLYGON ((0 0, 1 0, 1", Failure::Runtime, "Invalid WKT: POLYGON ((0 0, 1 0, 1" },
    // Parentheses in the wrong order.
    { u"POINT )1 2(", Failure::Runtime, "Invalid WKT: POINT )1 2(" },
    { u"LINESTRING )(", Failure::Runtime, "Invalid WKT: LINESTRING )(" },
    // Coordinates.
    { u"POINT ()", Failure::Runtime, "Invalid WKT coordinate: " },
    { u"POINT (1)", Failure::Runtime, "Invalid WKT coordinate: 1" },
    { u"POINT ( 1 abc )", Failure::Runtime, "Invalid WKT coordinate: 1 abc" },
    { u"POINT (abc 1)", Failure::Runtime, "Invalid WKT coordinate: abc 1" },
    { u"POINT (1e400 2)", Failure::Runtime, "Invalid WKT coordinate: 1e400 2" },
    { u"POINT (1e-400 2)", Failure::Runtime, "Invalid WKT coordinate: 1e-400 2" },
    { u"POINT (0x10 2)", Failure::Runtime, "Invalid WKT coordinate: 0x10 2" },
    { u"POINT (1\u00A02)", Failure::Runtime, "Invalid WKT coordinate: 1\u00A02" },
    { u"LINESTRING (1 2, , 3 4)", Failure::Runtime, "Invalid WKT coordinate: " },
    { u"LINESTRING (0 0, 1 x)", Failure::Runtime, "Invalid WKT coordinate: 1 x" },
    { u"LINESTRING (0 0, 1 -)", Failure::Runtime, "Invalid WKT coordinate: 1 -" },
    { u"LINESTRING (0 0, 1 2e)", Failure::Runtime, "Invalid WKT coordinate: 1 2e" },
    { u"MULTILINESTRING ((0 0, 1 1), (2 2, 3))", Failure::Runtime, "Invalid WKT coordinate: 3" },
    { u"POLYGON ((0 0, 1 0, (1 1), 0 0))", Failure::Runtime, "Invalid WKT coordinate: (1 1)" },
    { u"POLYGON (((0 0, 1 0)))", Failure::Runtime, "Invalid WKT coordinate: (0 0" },
    { u"MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)), ((0 0, 1 x, 1 1, 0 0)))", Failure::Runtime,
        "Invalid WKT coordinate: 1 x" },
    { u"POLYGON ((0 0, 1 0, 1 1, 0 0), (\u00E9t\u00E9 1))", Failure::Runtime,
        "Invalid WKT coordinate: \u00E9t\u00E9 1" }, // UTF-8 text
};

TEST(GisWktReaderTest, RejectsMalformedTextWithFixedMessages)
{
    for (const RejectCase& c : rejectCases) {
        const QString text = QString::fromUtf16(c.text);
        SCOPED_TRACE(text.toStdString());
        try {
            (void)GisWktReader::read(text);
            // Without this, a text that is accepted by mistake would pass unnoticed, as the checks
            // sit in the catch blocks. Any other exception type escapes and fails the test.
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(c.failure, Failure::InvalidArgument);
            EXPECT_STREQ(e.what(), c.message);
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(c.failure, Failure::Runtime);
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(GisWktReaderTest, TypedReadersIgnoreTheKeyword)
{
    // The typed readers look at the parentheses and not at the word before them. Choosing a reader
    // by keyword is the work of read, so a direct caller has to know the kind beforehand.
    const GisShapePoint p = GisWktReader::readPoint(QStringLiteral("LINESTRING (3 4)"));
    EXPECT_EQ(p.x(), 3);
    EXPECT_EQ(p.y(), 4);
    EXPECT_EQ(p.shapeType(), GisShapeType::Point);
    EXPECT_TRUE(hasParts(GisWktReader::readLineString(QStringLiteral("POINT (1 2, 3 4)")).parts(),
        { { { 1, 2 }, { 3, 4 } } }));
    EXPECT_TRUE(hasParts(GisWktReader::readPolygon(QStringLiteral("MULTILINESTRING ((0 0, 1 1))")).parts(),
        { { { 0, 0 }, { 1, 1 } } }));
    EXPECT_TRUE(
        hasParts(GisWktReader::readMultiLineString(QStringLiteral("POLYGON ((0 0, 1 1), (2 2))")).parts(),
            { { { 0, 0 }, { 1, 1 } }, { { 2, 2 } } }));
    // A POLYGON given to the multipolygon reader has no ring groups one level down.
    EXPECT_TRUE(GisWktReader::readMultiPolygon(QStringLiteral("POLYGON ((0 0, 1 1))")).parts().isEmpty());
    // The multipolygon reader needs three levels of parentheses, whatever the keyword: one for the
    // text, one for the polygon and one for the ring.
    EXPECT_TRUE(hasParts(GisWktReader::readMultiPolygon(QStringLiteral("X (((0 0, 1 1)))")).parts(),
        { { { 0, 0 }, { 1, 1 } } }));
    // Any text ending in EMPTY is empty, whatever stands before it.
    EXPECT_TRUE(GisWktReader::readPolygon(QStringLiteral("POLYGON ((0 0, 1 1)) EMPTY")).parts().isEmpty());
    // The EMPTY ending wins over the valid coordinates before it, in any letter case. A point
    // cannot be empty, so this throws where the polygon above comes back without parts.
    EXPECT_THROW(GisWktReader::readPoint(QStringLiteral("POINT (1 2) empty")), std::runtime_error);
}

TEST(GisWktReaderTest, Helpers)
{
    struct TextCase
    {
        const char* input;
        const char* expected;
    };
    // Just one pair comes off, with white space trimmed before and after: " ( (a) ) " becomes "(
    // (a) )", then "(a)". A parenthesis on one side only is left alone, so the text stays as it
    // is.
    for (const TextCase& c : std::initializer_list<TextCase> { { " ( (a) ) ", "(a)" }, { "(a", "(a" },
             { "a)", "a)" }, { " plain ", "plain" }, { "()", "" }, { "(( x ))", "( x )" } }) {
        EXPECT_EQ(
            GisWktReader::trimOuterParentheses(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected))
            << c.input;
    }
    // Content runs from the first "(" to the last ")" without matching pairs. That is why "A (b
    // (c) d) e) f" keeps the unbalanced "b (c) d) e".
    for (const TextCase& c : std::initializer_list<TextCase> {
             { "POINT ( 1 2 ) x", "1 2" }, { "A (b (c) d) e) f", "b (c) d) e" }, { "()", "" } }) {
        EXPECT_EQ(GisWktReader::extractContent(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected))
            << c.input;
    }
    // Both parentheses must be there and in the right order. Otherwise the whole input is quoted
    // in the message, even when it is empty.
    for (const char* bad : { "no parentheses", "only (", "only )", ") before (", "" }) {
        try {
            (void)GisWktReader::extractContent(QString::fromUtf8(bad));
            ADD_FAILURE() << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Invalid WKT: ") + bad);
        }
    }

    struct GroupCase
    {
        const char* input;
        QStringList expected;
    };
    // A group is complete when the depth returns from 1 to 0, and text between groups is dropped.
    // In "((a)" the depth ends at 1, so nothing is complete. In "(a)) ((b)) (c)" the stray ")"
    // leaves -1, the next "(" gives 0 and the one after it opens (b). The last ")" of "((b))"
    // makes the depth -1 again, so (c) is never seen as a group.
    const GroupCase groups[] = {
        { "(a), (b (c)),d (e)", { "(a)", "(b (c))", "(e)" } },
        { "  ( a )  ", { "( a )" } },
        { "no groups", {} },
        { "((a)", {} },
        { ")(a)", {} },
        { ")((a))", { "(a)" } },
        { "(a)) ((b)) (c)", { "(a)", "(b)" } },
    };
    for (const GroupCase& c : groups)
        EXPECT_EQ(GisWktReader::splitTopLevelGroups(QString::fromUtf8(c.input)), c.expected) << c.input;

    // The test is a plain suffix match after trailing white space, without regard to case or word
    // boundaries, so "xempty" counts as empty too.
    EXPECT_TRUE(GisWktReader::isEmpty(QStringLiteral("POINT EMPTY \n")));
    EXPECT_TRUE(GisWktReader::isEmpty(QStringLiteral("xempty")));
    EXPECT_FALSE(GisWktReader::isEmpty(QStringLiteral("EMPTY POINT")));
    EXPECT_FALSE(GisWktReader::isEmpty(QStringLiteral("EMPT")));
    EXPECT_TRUE(GisWktReader::startsWith(QStringLiteral("polygon(("), QStringLiteral("POLYGON")));
    // Leading white space is not skipped, so a caller has to trim the text before it looks for a
    // keyword.
    EXPECT_FALSE(GisWktReader::startsWith(QStringLiteral(" POLYGON"), QStringLiteral("POLYGON")));
    EXPECT_FALSE(GisWktReader::startsWith(QStringLiteral("POLY"), QStringLiteral("POLYGON")));

    EXPECT_TRUE(GisWktReader::parsePointList(QString()).isEmpty());
    EXPECT_TRUE(GisWktReader::parsePointList(QStringLiteral(",,,")).isEmpty());
    // Four pieces give three points: the 5 is a third number and is ignored, the empty piece is
    // skipped, and a tab separates as well as a space.
    const QList<GisShapePoint> list = GisWktReader::parsePointList(QStringLiteral(" 1 2 ,3 4 5,, 6\t7"));
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[2].x(), 6);
    EXPECT_EQ(list[2].y(), 7);
    // The piece after the comma holds only white space. It is not empty, so it is parsed as a
    // coordinate and fails.
    EXPECT_THROW(GisWktReader::parsePointList(QStringLiteral("1 2, \t")), std::runtime_error);
    try {
        (void)GisWktReader::parsePoint(QStringLiteral("  7  "));
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid WKT coordinate:   7  "); // the text as given, untrimmed
    }
}

// parsePoint and parsePointList exactly as they are defined: pieces split at
// runs of \s, numbers read by the C locale.
GisShapePoint definedParsePoint(const QString& text)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    const QStringList pieces = text.trimmed().split(whiteSpace, Qt::SkipEmptyParts);
    // Fewer than two pieces is an error; further pieces are never looked at, so "1 2 abc" is
    // valid. The message carries the text as it was passed in, not the trimmed copy.
    if (pieces.size() < 2)
        throw std::runtime_error(("Invalid WKT coordinate: " + text).toStdString());
    bool okX = false;
    bool okY = false;
    const double x = QLocale::c().toDouble(pieces[0], &okX);
    const double y = QLocale::c().toDouble(pieces[1], &okY);
    if (!okX || !okY)
        throw std::runtime_error(("Invalid WKT coordinate: " + text).toStdString());
    return GisShapePoint(x, y);
}

// Each piece is trimmed before parsing, so error messages quote it without its outer white space.
// The first bad piece throws, and the points gathered so far are lost: a list is read whole or not
// at all.
QList<GisShapePoint> definedParsePointList(const QString& text)
{
    QList<GisShapePoint> points;
    for (const QString& piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        points.append(definedParsePoint(piece.trimmed()));
    return points;
}

// Plain equality would reject two NaNs and accept 0 for -0. Here any NaN matches any other,
// whatever its payload, and zeros must agree in sign.
bool sameBits(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
}

// Runs the call and returns an empty message with the result, or the error message with a
// default-made Result. Comparing the first members therefore checks success and wording at once,
// and the second members can be compared even after a failure. Result cannot be deduced and has to
// be named by the caller. Exceptions other than std::runtime_error pass through.
template <typename Result, typename Call>
std::pair<std::string, Result> outcome(Call&& call)
{
    try {
        return { std::string(), call() };
    } catch (const std::runtime_error& e) {
        return { e.what(), Result() };
    }
}

// Numbers in the many spellings coordinates arrive in, plain and odd.
class NumberGenerator
{
public:
    // A fixed seed makes a failure repeatable with the same build. The standard leaves the
    // algorithms of the distributions open, so another standard library may produce other texts
    // from the same seed.
    explicit NumberGenerator(std::uint64_t seed)
        : m_rng(seed)
    {
    }

    QString next()
    {
        // The nine cases are equally likely, and decimal has two of them. What comes out need not
        // be a number: the reference decides whether a text is valid, so no expected value is
        // stored with it.
        switch (pick(9)) {
        case 0:
            // 17 significant digits are enough to identify any finite double. As randomDouble uses
            // raw bits, infinities and NaNs are printed too.
            return QString::asprintf("%.17g", randomDouble());
        case 1:
            return QString::asprintf("%.*f", pick(12), uniform(-1000, 1000));
        case 2:
            return QString::asprintf("%.*e", pick(20), randomDouble());
        case 3:
        case 4:
            return decimal();
        case 5: {
            // Words, broken exponents, hexadecimal forms and foreign digits stand next to values
            // at the edges of double. 9007199254740993 is 2^53 + 1, which a double cannot hold.
            // 1e22 is the largest power of ten a double holds exactly, and 18446744073709551616 is
            // 2^64, one more than a 64-bit integer can take.
            static const char16_t* const odd[] = {
                u"inf",
                u"-inf",
                u"+inf",
                u"nan",
                u"NaN",
                u"-nan",
                u"Infinity",
                u"1,000",
                u"1,00",
                u"12,345,678",
                u"1e",
                u"e1",
                u".",
                u"-.",
                u"+.e1",
                u"+-1",
                u"--1",
                u"0x1p3",
                u"0x10",
                u"1_000",
                u"\u0663",
                u"\uFF11",
                u"1.2.3",
                u"1e5.5",
                u"1d",
                u"4.9e-324",
                u"2.4e-324",
                u"2.5e-324",
                u"1e-310",
                u"1.7976931348623157e308",
                u"1.7976931348623159e308",
                u"-0",
                u"+0",
                u"-0.0e10",
                u"0e99999",
                u"\u22125",
                u"\u00A05",
                u"5\u00A0",
                u"5\u2003",
                u"(1",
                u"1)",
                u"",
                u"-",
                u"+",
                u"E5",
                u"5E",
                // Around the limits of exact integer and power-of-ten arithmetic.
                u"9007199254740992",
                u"9007199254740993",
                u"-9007199254740993e-22",
                u"9007199254740992e22",
                u"1e22",
                u"1e23",
                u"1e-22",
                u"1e-23",
                u"18446744073709551615",
                u"18446744073709551616",
                u"99999999999999999999",
                u"0.00000000000000000000000000001",
                u"1234567890123456789e-40",
                u"0000000000000000000000000000000000012.5",
            };
            return QString::fromUtf16(odd[pick(std::size(odd))]);
        }
        case 6: {
            // Long mantissas, past the length of the quick path.
            QString s = pick(2) ? QStringLiteral("-") : QString();
            // Between 40 and 119 digits.
            const int digits = 40 + pick(80);
            for (int i = 0; i < digits; ++i)
                s += QChar(u'0' + pick(10));
            // The position runs from 1 to digits - 1. Without a sign the point falls between two
            // digits; with one it can come right after the minus, as in "-.123".
            if (pick(2))
                s.insert(1 + pick(digits - 1), u'.');
            if (pick(2))
                s += QStringLiteral("e-%1").arg(pick(400));
            return s;
        }
        // The exponent is from -339 to -290 or from 290 to 319, so results cross into subnormals,
        // zero and overflow. As decimal may already have written an exponent, some texts carry two
        // and are malformed.
        case 7:
            // Near the bottom and the top of the double range.
            return decimal() + QStringLiteral("e%1").arg(pick(2) ? -290 - pick(50) : 290 + pick(30));
        default: {
            QString s;
            const int length = 1 + pick(6);
            static const char16_t junk[] = u"0123456789.eE+-x,n\u00A0\u2212";
            // The size of the array includes the terminating null, which the - 1 keeps out of the
            // draw.
            for (int i = 0; i < length; ++i)
                s += QChar(junk[pick(std::size(junk) - 1)]);
            return s;
        }
        }
    }

    QString separator()
    {
        // The plain space is listed twice to make it more frequent. The empty entry fuses its
        // neighbours, so "12" and "34" become the single number "1234". Several Unicode spaces are
        // trimmed at the ends of a text but do not split it in the middle.
        static const char16_t* const separators[] = { u" ", u" ", u"\t", u"   ", u"\n", u"\r\n", u"\v", u"\f",
            u"\u00A0", u"\u2003", u"\u0085", u" \u00A0 ", u"", u"\u3000 " };
        return QString::fromUtf16(separators[pick(std::size(separators))]);
    }

    // Gives 0 to n - 1. n must be at least 1, because 0 - 1 would wrap to the largest std::size_t.
    // The tests call it as well, so their choices come from the same seeded sequence.
    int pick(std::size_t n)
    {
        return static_cast<int>(std::uniform_int_distribution<std::size_t>(0, n - 1)(m_rng));
    }

private:
    double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(m_rng); }

    // Fills a double with 64 random bits, which spreads the values over all exponents instead of
    // over a range. memcpy copies the bits without breaking the aliasing rules.
    double randomDouble()
    {
        double d = 0;
        const std::uint64_t bits = m_rng();
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

    // Writes an optional sign, 0 to 19 digits, in two of three cases a point with 0 to 24 digits,
    // and in one of three an exponent with 0 to 4 digits. Since each digit count can be 0, it also
    // yields "", "-", "." and "1e".
    QString decimal()
    {
        QString s;
        static const char* const signs[] = { "", "", "-", "+" };
        s += QLatin1String(signs[pick(4)]);
        const int intDigits = pick(20);
        for (int i = 0; i < intDigits; ++i)
            s += QChar(u'0' + pick(10));
        if (pick(3) != 0) {
            s += u'.';
            const int fracDigits = pick(25);
            for (int i = 0; i < fracDigits; ++i)
                s += QChar(u'0' + pick(10));
        }
        if (pick(3) == 0) {
            s += pick(2) ? u'e' : u'E';
            static const char* const expSigns[] = { "", "+", "-" };
            s += QLatin1String(expSigns[pick(3)]);
            const int expDigits = pick(5);
            for (int i = 0; i < expDigits; ++i)
                s += QChar(u'0' + pick(10));
        }
        return s;
    }

    // Every draw moves this one engine on, so a change to a list or a case above changes the texts
    // that follow it.
    std::mt19937_64 m_rng;
};

TEST(GisWktReaderTest, CoordinatesReadExactlyAsTheCLocaleReadsThem)
{
    NumberGenerator gen(424242);
    int readable = 0;
    for (int round = 0; round < 100000; ++round) {
        // The order in which the operands draw from the generator is not fixed by the language.
        // That does not matter to the comparison, as both parsers get the same finished text.
        QString text = gen.separator() + gen.next() + gen.separator() + gen.next();
        if (gen.pick(3) == 0)
            text += gen.separator() + gen.next();
        text += gen.separator();
        const auto expected = outcome<GisShapePoint>([&] { return definedParsePoint(text); });
        const auto actual = outcome<GisShapePoint>([&] { return GisWktReader::parsePoint(text); });
        // Equal messages mean that both succeeded or that both failed with the same wording. The
        // text is printed, as it is all that is needed to repeat a failure.
        ASSERT_EQ(actual.first, expected.first) << text.toStdString();
        ASSERT_TRUE(sameBits(actual.second.x(), expected.second.x())) << text.toStdString();
        ASSERT_TRUE(sameBits(actual.second.y(), expected.second.y())) << text.toStdString();
        readable += expected.first.empty() ? 1 : 0;
    }
    // Both outcomes are well represented.
    EXPECT_GT(readable, 20000);
    // The two bounds keep the test meaningful: if a changed generator made nearly all texts valid
    // or nearly all invalid, one side would hardly be tested.
    EXPECT_LT(readable, 90000);
}

TEST(GisWktReaderTest, CoordinateListsReadExactlyAsDefined)
{
    NumberGenerator gen(77);
    static const char16_t* const commas[] = { u",", u", ", u" ,", u",,", u", ,", u",\u00A0", u"\n,\n" };
    for (int round = 0; round < 20000; ++round) {
        QString text = gen.pick(4) == 0 ? QStringLiteral(",") : QString();
        // 0 to 4 points, so the text can also be empty or a lone comma, for which both sides must
        // give an empty list.
        const int points = gen.pick(5);
        for (int i = 0; i < points; ++i) {
            if (i > 0)
                text += QString::fromUtf16(commas[gen.pick(std::size(commas))]);
            // Mostly valid coordinates, so that lists get long enough to matter.
            if (gen.pick(10) == 0)
                text += gen.next() + gen.separator() + gen.next();
            else
                text += QString::asprintf("%.*f %.*f", gen.pick(17), (gen.pick(2000) - 1000) / 7.0,
                    gen.pick(17), (gen.pick(2000) - 1000) / 3.0);
        }
        const auto expected = outcome<QList<GisShapePoint>>([&] { return definedParsePointList(text); });
        const auto actual = outcome<QList<GisShapePoint>>([&] { return GisWktReader::parsePointList(text); });
        ASSERT_EQ(actual.first, expected.first) << text.toStdString();
        // After a failure both lists are empty, so this and the loop below hold without a special
        // case.
        ASSERT_EQ(actual.second.size(), expected.second.size()) << text.toStdString();
        for (qsizetype i = 0; i < actual.second.size(); ++i) {
            ASSERT_TRUE(sameBits(actual.second[i].x(), expected.second[i].x())) << text.toStdString();
            ASSERT_TRUE(sameBits(actual.second[i].y(), expected.second[i].y())) << text.toStdString();
        }
    }
}

TEST(GisWktReaderTest, HostileInputFailsCleanly)
{
    constexpr int depth = 1'000'000;
    const QString open(depth, u'(');
    const QString close(depth, u')');
    // Deep nesting: no recursion, a plain error.
    for (const QString& keyword : { QStringLiteral("POLYGON "), QStringLiteral("MULTIPOLYGON "),
             QStringLiteral("MULTILINESTRING "), QStringLiteral("LINESTRING ") }) {
        // The readers take off a few levels at most, so the first coordinate still starts with a
        // long run of "(" and is refused as a number.
        EXPECT_THROW(GisWktReader::read(keyword + open + QStringLiteral("0 0") + close), std::runtime_error)
            << keyword.toStdString();
    }
    // Only opening or only closing parentheses.
    EXPECT_TRUE(GisWktReader::readMultiPolygon(QStringLiteral("MULTIPOLYGON ") + open + QStringLiteral(")"))
                    .parts()
                    .isEmpty());
    // Without any "(" there is no content to extract, so this is an error and not an empty
    // polygon.
    EXPECT_THROW(GisWktReader::read(QStringLiteral("POLYGON ") + close), std::runtime_error);
    // A million commas: no points, and no room kept for them.
    const GisShapePolyline commas = GisWktReader::readLineString(
        QStringLiteral("LINESTRING (") + QString(depth, u',') + QStringLiteral(")"));
    ASSERT_EQ(commas.parts().size(), 1);
    EXPECT_TRUE(commas.parts().first().isEmpty());
    // Reserving one place per comma would show here as a capacity of about a million, memory that
    // a small text could make the reader hold for nothing.
    EXPECT_LT(commas.parts().first().capacity(), 16);
    // Very long numbers go to the C locale's own reading, whatever it decides.
    const QString longNumbers[] = { QString(100'000, u'7'),
        QStringLiteral("0.") + QString(100'000, u'0') + QStringLiteral("1e100000") };
    // The first number has 100,000 digits, far beyond the range of double. In the second, the
    // digit 1 stands at decimal place 100,001, and the exponent of 100,000 brings the value back
    // to 0.1. The locale's verdict on each is asked for at run time and the reader must follow it.
    for (const QString& number : longNumbers) {
        bool ok = false;
        const double expected = QLocale::c().toDouble(number, &ok);
        const QString text = QStringLiteral("POINT (") + number + QStringLiteral(" 2)");
        if (ok)
            EXPECT_EQ(GisWktReader::readPoint(text).x(), expected);
        else
            EXPECT_THROW(GisWktReader::readPoint(text), std::runtime_error);
    }
    // Lone surrogates and other odd code units.
    const QChar odd[] = { QChar(0xD800), QChar(0xDFFF), QChar(0xFFFF), QChar(0) };
    // The length is given because the last character is a null, which belongs to the text and does
    // not end it. The four characters form the second piece, and that is no number.
    EXPECT_THROW(GisWktReader::read(QStringLiteral("POINT (1 ") + QString(odd, 4) + QStringLiteral(")")),
        std::runtime_error);
}

} // namespace
