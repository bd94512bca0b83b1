/*
 * Checks GisWkbReader on bytes put together with WkbBytes, both through read, which picks the
 * shape by the type code, and through the readers for one geometry type. The first tests cover
 * good input: both byte orders, mixed orders inside multi geometries, and empty members. The later
 * ones cover bad input through a table of fixed messages, counts far larger than the data, and a
 * valid geometry cut at each possible length. Vertices are compared as nested lists of parts and
 * points, and expectThrow checks the exception type together with the message.
 */
#include "core/serialization/wkb/GisWkbReader.h"

#include "../ShapeVertices.h"
#include "WkbBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using Quillmere::Core::Serialization::Wkb::GisWkbReader;
using Quillmere::Core::Shapes::GisShape;
using Quillmere::Core::Shapes::GisShapePart;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Shapes::GisShapePolyline;
using Quillmere::Core::Shapes::GisShapeType;
using Quillmere::Tests::WkbBytes;

using Quillmere::Tests::shapeVertices;
using Quillmere::Tests::Vertices;

// Shared by the tests for short input, since running out of bytes must give the same text wherever
// it happens.
const char* const kEndOfData = "Invalid WKB: unexpected end of data.";

// Expects the call to throw exactly the exception type E with the message.
template <typename E>
void expectThrow(const std::function<void()>& call, const std::string& message)
{
    try {
        call();
        // ADD_FAILURE records the failure and goes on, so it is reported even though no handler
        // runs.
        ADD_FAILURE() << "no exception, expected: " << message;
    } catch (const E& error) {
        // The handler for E must precede the general one, which would otherwise take the
        // exception. The tests use runtime_error and invalid_argument; the latter is a
        // logic_error, so neither can pass for the other.
        EXPECT_EQ(error.what(), message);
    } catch (const std::exception& error) {
        ADD_FAILURE() << "wrong exception type: " << error.what() << ", expected: " << message;
    }
}

// Two one-ring polygons: the first in the outer order, the second in the other.
QByteArray multiPolygon(WkbBytes::Order outer, WkbBytes::Order second)
{
    // header() sets the byte order for the counts and points that follow it, up to the next
    // header. The result has 231 bytes: 9 for the outer header and member count, 77 for the first
    // polygon and 145 for the second, which has two rings.
    WkbBytes bytes;
    bytes.header(outer, 6).count(2);
    bytes.header(outer, 3).count(1).points({ { 0, 0 }, { 10, 0 }, { 10, 10 }, { 0, 0 } });
    bytes.header(second, 3).count(2).points({ { 20, 20 }, { 30, 20 }, { 30, 30 }, { 20, 20 } });
    bytes.points({ { 21, 21 }, { 22, 21 }, { 22, 22 }, { 21, 21 } });
    return bytes;
}

// The rings of both polygons in input order, as one flat list. Which ring belonged to which
// polygon is not kept.
const Vertices kMultiPolygonRings = {
    { { 0, 0 }, { 10, 0 }, { 10, 10 }, { 0, 0 } },
    { { 20, 20 }, { 30, 20 }, { 30, 30 }, { 20, 20 } },
    { { 21, 21 }, { 22, 21 }, { 22, 22 }, { 21, 21 } },
};

TEST(GisWkbReader, ReadsPointInBothByteOrdersAndIgnoresTrailingBytes)
{
    for (const auto order : { WkbBytes::Little, WkbBytes::Big }) {
        WkbBytes bytes;
        bytes.header(order, 1).number(1.0).number(2.0);
        // 1 byte for the order, 4 for the type and 8 for each coordinate. A wrong size would mean
        // that the builder is at fault, not the reader.
        ASSERT_EQ(bytes.bytes().size(), 21);
        // The second input has two bytes too many. The length 2 is given explicitly because the
        // first of them is zero and would end a C string.
        for (const QByteArray& input : { bytes.bytes(), bytes.bytes() + QByteArray("\x00\x7f", 2) }) {
            const GisShapePoint point = GisWkbReader::readPoint(input);
            EXPECT_EQ(point.x(), 1.0);
            EXPECT_EQ(point.y(), 2.0);
            const auto shape = GisWkbReader::read(input);
            // Must hold before the static_casts below, which do not check the class themselves.
            ASSERT_NE(dynamic_cast<GisShapePoint*>(shape.get()), nullptr);
            EXPECT_EQ(shape->shapeType(), GisShapeType::Point);
            EXPECT_EQ(static_cast<GisShapePoint&>(*shape).x(), 1.0);
            EXPECT_EQ(static_cast<GisShapePoint&>(*shape).y(), 2.0);
            EXPECT_EQ(shape->id(), 0);
            EXPECT_TRUE(shape->attributes().isEmpty());
        }
    }
}

TEST(GisWkbReader, NanPointReadsAsEmptyPoint)
{
    // NaN in both coordinates is the usual way to mark an empty point in WKB, which has no count
    // for points. It must read as empty and not as an error.
    const double nan = std::nan("");
    const GisShapePoint point
        = GisWkbReader::readPoint(WkbBytes().header(WkbBytes::Big, 1).number(nan).number(nan));
    EXPECT_TRUE(point.isEmpty());
}

TEST(GisWkbReader, SamePolygonInEitherByteOrderReadsEqual)
{
    // Builds the same two rings in the given order, so the two inputs differ in their bytes but
    // not in their meaning.
    const auto polygonIn = [](WkbBytes::Order order) {
        WkbBytes bytes;
        bytes.header(order, 3).count(2);
        // The bytes of 0.5 or 1e300 give another number when reversed, so a coordinate read in the
        // wrong order cannot pass unnoticed.
        bytes.points({ { 0.5, -1.25 }, { 1e300, 2 }, { -3, 4e-300 }, { 0.5, -1.25 } });
        bytes.points({ { 7, 8 }, { 9, 10 }, { 7, 8 } });
        return QByteArray(bytes);
    };
    const Vertices expected = { { { 0.5, -1.25 }, { 1e300, 2 }, { -3, 4e-300 }, { 0.5, -1.25 } },
        { { 7, 8 }, { 9, 10 }, { 7, 8 } } };
    for (const auto order : { WkbBytes::Little, WkbBytes::Big }) {
        EXPECT_EQ(shapeVertices(GisWkbReader::readPolygon(polygonIn(order)).parts()), expected);
        const auto shape = GisWkbReader::read(polygonIn(order));
        ASSERT_NE(dynamic_cast<GisShapePolygon*>(shape.get()), nullptr);
        EXPECT_EQ(shape->shapeType(), GisShapeType::Polygon);
        EXPECT_EQ(shapeVertices(static_cast<GisShapePolygon&>(*shape).parts()), expected);
    }
}

TEST(GisWkbReader, MembersOfMultiGeometriesKeepTheirOwnByteOrder)
{
    // Counts of the parent are read in the parent's order, each member's body in its own.
    for (const auto outer : { WkbBytes::Little, WkbBytes::Big }) {
        // The opposite of the parent's order, so each pass mixes both, and the two passes together
        // cover a little-endian and a big-endian parent.
        const auto other = outer == WkbBytes::Little ? WkbBytes::Big : WkbBytes::Little;

        WkbBytes lines;
        lines.header(outer, 5).count(3);
        lines.header(other, 2).points({ { 1, 2 }, { 3, 4 } });
        // A member without points adds no part, hence 3 members and 2 expected parts. The reader
        // must still move past it to find the third one, and its order switches back to the
        // parent's in between.
        lines.header(outer, 2).points({});
        lines.header(other, 2).points({ { 5, 6 }, { 7, 8 }, { 9, 10 } });
        const Vertices expectedLines = { { { 1, 2 }, { 3, 4 } }, { { 5, 6 }, { 7, 8 }, { 9, 10 } } };
        EXPECT_EQ(shapeVertices(GisWkbReader::readMultiLineString(lines).parts()), expectedLines);
        const auto line = GisWkbReader::read(lines);
        ASSERT_NE(dynamic_cast<GisShapePolyline*>(line.get()), nullptr);
        EXPECT_EQ(shapeVertices(static_cast<GisShapePolyline&>(*line).parts()), expectedLines);

        EXPECT_EQ(shapeVertices(GisWkbReader::readMultiPolygon(multiPolygon(outer, other)).parts()),
            kMultiPolygonRings);
        const auto polygon = GisWkbReader::read(multiPolygon(outer, other));
        ASSERT_NE(dynamic_cast<GisShapePolygon*>(polygon.get()), nullptr);
        EXPECT_EQ(shapeVertices(static_cast<GisShapePolygon&>(*polygon).parts()), kMultiPolygonRings);
    }
}

TEST(GisWkbReader, EmptyLineStringsAndRingsAreDropped)
{
    // Zero points give no part at all. The GeoJSON reader differs here: it returns one empty part
    // for an empty LineString.
    const GisShapePolyline noParts
        = GisWkbReader::readLineString(WkbBytes().header(WkbBytes::Little, 2).count(0));
    EXPECT_TRUE(noParts.parts().isEmpty());

    // A single point is too short for a real line, but it is kept, as the reader drops empty parts
    // and not short ones.
    const GisShapePolyline onePoint
        = GisWkbReader::readLineString(WkbBytes().header(WkbBytes::Little, 2).points({ { 1, 1 } }));
    EXPECT_EQ(shapeVertices(onePoint.parts()), (Vertices { { { 1, 1 } } }));

    WkbBytes rings;
    rings.header(WkbBytes::Big, 3).count(3);
    rings.points({ { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 0 } });
    // The empty ring stands between two filled ones, so the third can be found only if the reader
    // consumes the zero count correctly.
    rings.points({});
    rings.points({ { 5, 5 }, { 6, 5 }, { 6, 6 }, { 5, 6 }, { 5, 5 } });
    EXPECT_EQ(GisWkbReader::readPolygon(rings).parts().size(), 2);

    WkbBytes members;
    members.header(WkbBytes::Little, 6).count(2);
    // A polygon with no rings contributes nothing, so the 2 members give 1 part. The ring in the
    // other member has 3 points and is accepted.
    members.header(WkbBytes::Little, 3).count(0);
    members.header(WkbBytes::Little, 3).count(1).points({ { 0, 0 }, { 1, 0 }, { 0, 0 } });
    EXPECT_EQ(GisWkbReader::readMultiPolygon(members).parts().size(), 1);
}

// One row of the table of bad input: the bytes, the reader to call and the error it must give. The
// readers return different types, so each is wrapped in a lambda that drops its result and fits
// the same std::function.
struct FailureCase
{
    const char* name;
    QByteArray bytes;
    std::function<void(const QByteArray&)> reader;
    // Selects the expected exception class: true for invalid_argument, false for runtime_error.
    bool invalidArgument;
    const char* message;
};

const auto kRead = [](const QByteArray& b) { (void)GisWkbReader::read(b); };
const auto kReadPoint = [](const QByteArray& b) { (void)GisWkbReader::readPoint(b); };
const auto kReadLineString = [](const QByteArray& b) { (void)GisWkbReader::readLineString(b); };
const auto kReadPolygon = [](const QByteArray& b) { (void)GisWkbReader::readPolygon(b); };
const auto kReadMultiLineString = [](const QByteArray& b) { (void)GisWkbReader::readMultiLineString(b); };
const auto kReadMultiPolygon = [](const QByteArray& b) { (void)GisWkbReader::readMultiPolygon(b); };

// Puts the type code in front of a complete point body. The bytes are long enough for a point, so
// a rejection comes from the type and not from missing data.
QByteArray pointOfType(std::uint32_t type, WkbBytes::Order order = WkbBytes::Little)
{
    return WkbBytes().header(order, type).number(1).number(2);
}

TEST(GisWkbReader, RejectsBadInputWithFixedTexts)
{
    // Empty input is an invalid argument for read, but plain end of data for readPoint. Codes with
    // dimension offsets or flag bits, such as 1001 or 0x80000001, must be refused and not reduced
    // to type 1. The typed readers report any other code as the wrong geometry, so 0, 7 and 1001
    // all give the same text in readPoint. A wrong type inside a multi geometry has a message of
    // its own that names the parent.
    const std::vector<FailureCase> cases = {
        { "empty input to read", QByteArray(), kRead, true, "WKB data cannot be empty." },
        { "empty input to a typed reader", QByteArray(), kReadPoint, false, kEndOfData },
        { "byte-order byte only", QByteArray(1, '\x01'), kRead, false, kEndOfData },
        { "point header only", WkbBytes().header(WkbBytes::Little, 1), kRead, false, kEndOfData },
        { "point with x only", WkbBytes().header(WkbBytes::Little, 1).number(1), kReadPoint, false,
            kEndOfData },
        { "byte order 2", QByteArray("\x02\x01\x00\x00\x00", 5), kRead, false, "Invalid WKB byte order." },
        { "byte order 2 in a member",
            WkbBytes().header(WkbBytes::Little, 5).count(1).byte(2).count(2).count(0), kRead, false,
            "Invalid WKB byte order." },
        { "type 0", pointOfType(0), kRead, false, "Unsupported WKB geometry type." },
        { "type 7 (collection)", pointOfType(7), kRead, false, "Unsupported WKB geometry type." },
        { "ISO point Z", pointOfType(1001), kRead, false, "Unsupported WKB geometry type." },
        { "ISO polygon M", pointOfType(2003, WkbBytes::Big), kRead, false, "Unsupported WKB geometry type." },
        { "ISO multipolygon ZM", pointOfType(3006), kRead, false, "Unsupported WKB geometry type." },
        { "EWKB point Z flag", pointOfType(0x80000001u), kRead, false, "Unsupported WKB geometry type." },
        { "EWKB point M flag", pointOfType(0x40000001u), kRead, false, "Unsupported WKB geometry type." },
        { "EWKB point with SRID flag", pointOfType(0x20000001u), kRead, false,
            "Unsupported WKB geometry type." },
        { "multipoint", pointOfType(4), kRead, false, "MULTIPOINT WKB is not supported yet." },
        { "ISO point Z to readPoint", pointOfType(1001), kReadPoint, false, "WKB geometry is not POINT." },
        { "type 7 to readPoint", pointOfType(7), kReadPoint, false, "WKB geometry is not POINT." },
        { "type 0 to readPoint", pointOfType(0), kReadPoint, false, "WKB geometry is not POINT." },
        { "point to readLineString", pointOfType(1), kReadLineString, false,
            "WKB geometry is not LINESTRING." },
        { "point to readPolygon", pointOfType(1), kReadPolygon, false, "WKB geometry is not POLYGON." },
        { "multipolygon to readMultiLineString", multiPolygon(WkbBytes::Little, WkbBytes::Little),
            kReadMultiLineString, false, "WKB geometry is not MULTILINESTRING." },
        { "polygon to readMultiPolygon", WkbBytes().header(WkbBytes::Little, 3).count(0), kReadMultiPolygon,
            false, "WKB geometry is not MULTIPOLYGON." },
        { "polygon inside a multilinestring",
            WkbBytes().header(WkbBytes::Little, 5).count(1).header(WkbBytes::Little, 3).count(0), kRead,
            false, "Invalid MULTILINESTRING WKB child geometry." },
        { "linestring inside a multipolygon",
            WkbBytes().header(WkbBytes::Big, 6).count(1).header(WkbBytes::Big, 2).count(0), kRead, false,
            "Invalid MULTIPOLYGON WKB child geometry." },
        { "Z member inside a multipolygon",
            WkbBytes().header(WkbBytes::Big, 6).count(1).header(WkbBytes::Big, 1003).count(0),
            kReadMultiPolygon, false, "Invalid MULTIPOLYGON WKB child geometry." },
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto call = [&] { c.reader(c.bytes); };
        // The exception type is a template argument, so the flag has to choose between two calls.
        if (c.invalidArgument)
            expectThrow<std::invalid_argument>(call, c.message);
        else
            expectThrow<std::runtime_error>(call, c.message);
    }
}

// A count is read from the input and never trusted: the largest 32-bit count
// in an input of a few dozen bytes must fail with the end-of-data error, without
// reserving room for four billion entries first.
TEST(GisWkbReader, HugeCountsFailAsEndOfData)
{
    // All four bytes are FF, so the value is the same in either byte order. Taken as a signed
    // 32-bit number it would be -1, and a loop up to it would read nothing and report no error.
    const std::uint32_t huge = 0xFFFFFFFFu;
    // Each row but the last puts the huge count at another level, followed by a few well-formed
    // entries, so reading starts normally and then runs out of data. The last row is the closest
    // miss: 3 points announced and 2 present.
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        { "linestring points", WkbBytes().header(WkbBytes::Little, 2).count(huge).number(1).number(2) },
        { "linestring points, big-endian",
            WkbBytes().header(WkbBytes::Big, 2).count(huge).number(1).number(2) },
        { "polygon rings", WkbBytes().header(WkbBytes::Little, 3).count(huge).count(0).count(0).count(0) },
        { "ring points", WkbBytes().header(WkbBytes::Little, 3).count(1).count(huge).number(1).number(2) },
        { "multilinestring members",
            WkbBytes()
                .header(WkbBytes::Little, 5)
                .count(huge)
                .header(WkbBytes::Little, 2)
                .count(0)
                .header(WkbBytes::Big, 2)
                .count(0) },
        { "multipolygon members",
            WkbBytes()
                .header(WkbBytes::Big, 6)
                .count(huge)
                .header(WkbBytes::Big, 3)
                .count(0)
                .header(WkbBytes::Big, 3)
                .count(0) },
        { "member ring points",
            WkbBytes()
                .header(WkbBytes::Little, 6)
                .count(1)
                .header(WkbBytes::Big, 3)
                .count(1)
                .count(huge)
                .number(0) },
        { "count just one point too large",
            WkbBytes().header(WkbBytes::Little, 2).count(3).number(1).number(2).number(3).number(4) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const QByteArray& bytes = c.second;
        // Keeps the rows small compared with their counts; the longest has 41 bytes, 9 for header
        // and count and 32 for two points.
        ASSERT_LE(bytes.size(), 48);
        expectThrow<std::runtime_error>([&] { (void)GisWkbReader::read(bytes); }, kEndOfData);
    }
}

// Every proper prefix of a valid geometry is truncated somewhere inside a
// field, so it must fail cleanly as end of data, never read past the array.
TEST(GisWkbReader, EveryTruncationOfMultiPolygonFailsAsEndOfData)
{
    // Both orders alone and one mixed pair, so that cuts also fall into a member whose order
    // differs from its parent's.
    for (const auto& [outer, second] : { std::pair { WkbBytes::Little, WkbBytes::Little },
             std::pair { WkbBytes::Big, WkbBytes::Big }, std::pair { WkbBytes::Little, WkbBytes::Big } }) {
        const QByteArray full = multiPolygon(outer, second);
        // The complete input must read well first; otherwise the failures of its prefixes would
        // prove nothing about truncation.
        ASSERT_EQ(shapeVertices(GisWkbReader::readMultiPolygon(full).parts()), kMultiPolygonRings);
        // Starts at 1 because read answers empty input with another exception and text. A cut
        // between members fails as well: 86 bytes hold the whole first polygon, but the count
        // still promises a second.
        for (qsizetype length = 1; length < full.size(); ++length) {
            // A copy of exactly that length, so a read past the end is caught by ASan.
            const QByteArray prefix(full.constData(), length);
            SCOPED_TRACE(length);
            // Both entry points are tried, since read looks at the type before it gets to the
            // multipolygon and readMultiPolygon is called directly.
            expectThrow<std::runtime_error>([&] { (void)GisWkbReader::read(prefix); }, kEndOfData);
            expectThrow<std::runtime_error>(
                [&] { (void)GisWkbReader::readMultiPolygon(prefix); }, kEndOfData);
        }
    }
}

} // namespace
