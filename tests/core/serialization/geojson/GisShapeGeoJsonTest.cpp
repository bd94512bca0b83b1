/*
 * Checks fromGeoJson and toGeoJson on the shape classes themselves, where reading changes an
 * existing shape instead of creating one. Each reading test first gives the shape an id or other
 * state, then mixes good and bad input, and looks at the same object again to see what was
 * replaced and what was kept. The writing test compares toGeoJson with fixed text, including the
 * ring that is closed on output.
 */
#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace {

using Quillmere::Core::Shapes::GisShapePart;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Shapes::GisShapePolyline;
using Quillmere::Core::Shapes::GisShapeType;

// Catches all standard exceptions alike, so these tests fix the message but not the exception
// type.
std::string failureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no exception";
}

// The ring is left open on purpose: it must read as 3 vertices and be written as 4. Both constants
// are valid GeoJSON, so giving one to the wrong shape tests the type check and not the parser.
const QString kPolygon = QStringLiteral(R"({"type":"Polygon","coordinates":[[[0,0],[4,0],[4,4]]]})");
const QString kLine = QStringLiteral(R"({"type":"LineString","coordinates":[[1,1],[2,3]]})");

TEST(GisShapeGeoJson, ReadingReplacesGeometryAndKeepsIdAndAttributes)
{
    GisShapePolygon polygon;
    polygon.setId(9);
    polygon.attributes().insert(QStringLiteral("area"), 16);
    // Starts from a Z type so that the check for plain Polygon below proves that reading sets the
    // type anew.
    polygon.setShapeType(GisShapeType::PolygonZ);
    polygon.fromGeoJson(kPolygon);
    ASSERT_EQ(polygon.parts().size(), 1);
    EXPECT_EQ(polygon.parts().constFirst().size(), 3); // read unclosed
    EXPECT_EQ(polygon.shapeType(), GisShapeType::Polygon);
    EXPECT_EQ(polygon.id(), 9);
    EXPECT_EQ(polygon.attributes().value(QStringLiteral("area")), 16);
    EXPECT_EQ(failureOf([&] { polygon.fromGeoJson(kLine); }), "GeoJSON geometry is not a polygon.");
    EXPECT_EQ(failureOf([&] { polygon.fromGeoJson(QStringLiteral("{")); }).rfind("Invalid GeoJSON: ", 0), 0u);
    // Still the 3 vertices of the first read, after one input of the wrong type and one with
    // broken syntax.
    EXPECT_EQ(polygon.parts().constFirst().size(), 3);

    GisShapePolyline line;
    line.setId(4);
    line.fromGeoJson(kLine);
    ASSERT_EQ(line.parts().size(), 1);
    EXPECT_EQ(line.id(), 4);
    EXPECT_EQ(failureOf([&] { line.fromGeoJson(kPolygon); }), "GeoJSON geometry is not a polyline.");
    EXPECT_EQ(line.parts().size(), 1);
}

// The point reads through a parsed object, so text that is not a JSON object
// is reported as naming no geometry type.
TEST(GisShapeGeoJson, PointReportsUnparsableTextAsMissingType)
{
    GisShapePoint point(7, 8);
    point.setId(2);
    EXPECT_EQ(failureOf([&] { point.fromGeoJson(QStringLiteral("not json")); }),
        "Invalid GeoJSON: missing geometry type.");
    EXPECT_EQ(failureOf([&] { point.fromGeoJson(QStringLiteral("[1,2]")); }),
        "Invalid GeoJSON: missing geometry type.");
    EXPECT_EQ(failureOf([&] { point.fromGeoJson(kLine); }), "GeoJSON geometry is not Point.");
    // None of the three failed reads has touched the point.
    EXPECT_EQ(point.x(), 7);

    // The upper-case type name is accepted here too, as in the reader.
    point.fromGeoJson(QStringLiteral(R"({"type":"POINT","coordinates":[-1.5,2.5]})"));
    EXPECT_EQ(point.x(), -1.5);
    EXPECT_EQ(point.y(), 2.5);
    EXPECT_EQ(point.id(), 2);
}

TEST(GisShapeGeoJson, WritingUsesTheWriter)
{
    EXPECT_EQ(GisShapePoint(1, 2).toGeoJson(), QStringLiteral(R"({"coordinates":[1,2],"type":"Point"})"));
    EXPECT_EQ(failureOf([] { (void)GisShapePoint().toGeoJson(); }),
        "Empty POINT cannot be written as GeoJSON geometry.");

    // Reading keeps the ring open and writing closes it, so the output has one vertex more than
    // the input.
    GisShapePolygon polygon;
    polygon.fromGeoJson(kPolygon);
    EXPECT_EQ(polygon.toGeoJson(),
        QStringLiteral(R"({"coordinates":[[[0,0],[4,0],[4,4],[0,0]]],"type":"Polygon"})"));

    GisShapePolyline line;
    line.fromGeoJson(kLine);
    EXPECT_EQ(line.toGeoJson(), QStringLiteral(R"({"coordinates":[[1,1],[2,3]],"type":"LineString"})"));
}

} // namespace
