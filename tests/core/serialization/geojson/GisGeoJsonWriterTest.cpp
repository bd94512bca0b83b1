/*
 * Checks the text that GisGeoJsonWriter produces and the shapes it refuses to write. Exact string
 * comparisons fix the member order, the number format, the choice of geometry type and the closing
 * of rings. The round-trip test then sends the writer's output through GisGeoJsonReader, which
 * shows what survives and what changes form on the way. The remaining tests cover empty points,
 * coordinates that are not finite, and the ring closing helper on its own.
 */
#include "core/serialization/geojson/GisGeoJsonWriter.h"

#include "../ShapeVertices.h"
#include "core/serialization/geojson/GisGeoJsonReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

using Quillmere::Core::Serialization::GeoJson::GisGeoJsonReader;
using Quillmere::Core::Serialization::GeoJson::GisGeoJsonWriter;
using Quillmere::Core::Shapes::GisShapePart;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Shapes::GisShapePolyline;

using Quillmere::Tests::part;

// Returns the message of a runtime_error. An exception of another type is not caught here and
// leaves the function, so the test fails instead of comparing a text.
std::string failureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no exception";
}

TEST(GisGeoJsonWriter, WritesCompactTextWithMembersInKeyOrder)
{
    // Whole doubles are written without a fraction, so 1.0 becomes 1. QJsonObject keeps its keys
    // sorted, which puts coordinates before type.
    EXPECT_EQ(
        GisGeoJsonWriter::writePointString(GisShapePoint(1, 2)), R"({"coordinates":[1,2],"type":"Point"})");

    // The number of parts decides the type of a polyline: none gives an empty LineString, while
    // the two parts below give a MultiLineString with one more level of nesting.
    GisShapePolyline noParts;
    EXPECT_EQ(GisGeoJsonWriter::writePolylineString(noParts), R"({"coordinates":[],"type":"LineString"})");

    GisShapePolyline two;
    two.parts().append(part({ { 0, 0 }, { 1, 1 } }));
    two.parts().append(part({ { 2.5, -3 }, { 4, 5 } }));
    EXPECT_EQ(GisGeoJsonWriter::writePolylineString(two),
        R"({"coordinates":[[[0,0],[1,1]],[[2.5,-3],[4,5]]],"type":"MultiLineString"})");

    GisShapePolygon polygon;
    polygon.parts().append(part({ { 0, 0 }, { 4, 0 }, { 0, 3 } })); // open: closed on output
    polygon.parts().append(part({ { 1, 1 }, { 2, 1 }, { 1, 2 }, { 1, 1 } })); // closed: unchanged
    EXPECT_EQ(GisGeoJsonWriter::writePolygonString(polygon),
        R"({"coordinates":[[[0,0],[4,0],[0,3],[0,0]],[[1,1],[2,1],[1,2],[1,1]]],"type":"Polygon"})");
    // A polygon without rings stays a valid Polygon with an empty array; unlike an empty point, it
    // is no error.
    EXPECT_EQ(
        GisGeoJsonWriter::writePolygonString(GisShapePolygon()), R"({"coordinates":[],"type":"Polygon"})");
}

TEST(GisGeoJsonWriter, RoundTripsThroughTheReader)
{
    // A polyline without parts comes back as one empty part; a MultiPolygon
    // comes back as one polygon with all rings and is written as a Polygon.
    const auto noParts = GisGeoJsonReader::read(GisGeoJsonWriter::writePolylineString(GisShapePolyline()));
    // The size has to be asserted first, since constFirst needs a part to return.
    ASSERT_EQ(static_cast<GisShapePolyline&>(*noParts).parts().size(), 1);
    EXPECT_TRUE(static_cast<GisShapePolyline&>(*noParts).parts().constFirst().isEmpty());

    // The first ring is open and the second closed, so the output below shows that the missing
    // vertex is added to the first alone.
    const auto multi = GisGeoJsonReader::read(QStringLiteral(
        R"({"type":"MultiPolygon","coordinates":[[[[0,0],[1,0],[1,1]]],[[[5,5],[6,5],[6,6],[5,5]]]]})"));
    const auto& polygon = static_cast<GisShapePolygon&>(*multi);
    ASSERT_EQ(polygon.parts().size(), 2);
    EXPECT_EQ(polygon.parts().constFirst().size(), 3); // read unclosed
    EXPECT_EQ(GisGeoJsonWriter::writePolygonString(polygon),
        R"({"coordinates":[[[0,0],[1,0],[1,1],[0,0]],[[5,5],[6,5],[6,6],[5,5]]],"type":"Polygon"})");

    // Shortest round-trip number text: every double comes back bit for bit.
    GisShapePolyline awkward;
    // 1.0000000000000002 is the next double above 1 and 1.7976931348623157e308 is the largest
    // finite one, so rounding to fewer digits would change the first and could push the second out
    // of range.
    awkward.parts().append(part({ { 0.1, 1.0000000000000002 }, { -1e-300, 1.7976931348623157e308 } }));
    const auto back = GisGeoJsonReader::read(GisGeoJsonWriter::writePolylineString(awkward));
    // The reference points into the shape owned by back, which must stay alive until the last
    // check.
    const GisShapePart& points = static_cast<GisShapePolyline&>(*back).parts().constFirst();
    ASSERT_EQ(points.size(), 2);
    EXPECT_EQ(points[0].y(), 1.0000000000000002);
    EXPECT_EQ(points[1].x(), -1e-300);
    EXPECT_EQ(points[1].y(), 1.7976931348623157e308);
}

TEST(GisGeoJsonWriter, EmptyPointCannotBeWritten)
{
    EXPECT_EQ(failureOf([] { (void)GisGeoJsonWriter::writePointString(GisShapePoint()); }),
        "Empty POINT cannot be written as GeoJSON geometry.");
    // One NaN coordinate is enough for a point to count as empty, even though y is 1 here.
    EXPECT_EQ(failureOf([] { (void)GisGeoJsonWriter::writePoint(GisShapePoint(std::nan(""), 1)); }),
        "Empty POINT cannot be written as GeoJSON geometry.");
}

// Qt renders NaN and infinity as null, which the reader rejects; a vertex that
// is not finite must fail on writing instead of producing unreadable GeoJSON.
TEST(GisGeoJsonWriter, NonFiniteVertexIsRejectedNotWrittenAsNull)
{
    const char* const message = "Non-finite coordinate cannot be written as GeoJSON geometry.";
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The bad value sits in x or in y, and infinity comes with both signs, so a check of one
    // coordinate or one sign would not pass.
    for (const auto& [x, y] : { std::pair { nan, 0.0 }, std::pair { 0.0, inf }, std::pair { -inf, 1.0 } }) {
        GisShapePolyline line;
        // The first vertex is finite, so the writer has to look beyond it to find the bad one.
        line.parts().append(part({ { 0, 0 }, { x, y } }));
        EXPECT_EQ(failureOf([&] { (void)GisGeoJsonWriter::writePolylineString(line); }), message);

        GisShapePolygon polygon;
        polygon.parts().append(part({ { 0, 0 }, { x, y }, { 1, 1 } }));
        EXPECT_EQ(failureOf([&] { (void)GisGeoJsonWriter::writePolygonString(polygon); }), message);
    }
    // An infinite coordinate does not make the point empty, so this error differs from the one for
    // NaN.
    EXPECT_EQ(failureOf([&] { (void)GisGeoJsonWriter::writePointString(GisShapePoint(inf, 0)); }), message);
}

TEST(GisGeoJsonWriter, EnsureClosedAppendsFirstPointOnlyWhenNeeded)
{
    // An empty part has no first point to repeat, and in a part with one point the first is also
    // the last, so neither grows. A ring that already ends where it starts keeps its 3 points; the
    // open one below goes from 3 to 4.
    EXPECT_TRUE(GisGeoJsonWriter::ensureClosed(GisShapePart()).isEmpty());
    EXPECT_EQ(GisGeoJsonWriter::ensureClosed(part({ { 1, 1 } })).size(), 1);
    EXPECT_EQ(GisGeoJsonWriter::ensureClosed(part({ { 0, 0 }, { 1, 0 }, { 0, 0 } })).size(), 3);
    const GisShapePart closed = GisGeoJsonWriter::ensureClosed(part({ { 0, 0 }, { 1, 0 }, { 0, 1 } }));
    ASSERT_EQ(closed.size(), 4);
    EXPECT_EQ(closed.constLast().x(), 0);
    EXPECT_EQ(closed.constLast().y(), 0);
}

} // namespace
