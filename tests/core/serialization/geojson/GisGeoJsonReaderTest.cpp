/*
 * Checks that GeoJSON text turns into the expected shape or the expected error. The first two
 * tests run tables of raw text through GisGeoJsonReader::read, while the last one hands parsed
 * objects to the readers that accept a single geometry type. Shapes are compared as nested vertex
 * lists, parts outside and points inside, so points, lines and polygons fit in one table. Errors
 * are compared as strings, which failureOf makes out of exceptions. The tests share no state and
 * can run in any order.
 */
#include "core/serialization/geojson/GisGeoJsonReader.h"

#include "../ShapeVertices.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using Quillmere::Core::Serialization::GeoJson::GisGeoJsonReader;
using Quillmere::Core::Shapes::GisShapePart;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Shapes::GisShapePolyline;
using Quillmere::Core::Shapes::GisShapeType;

using Quillmere::Tests::shapeVertices;
using Quillmere::Tests::Vertices;

// Malformed text gives a null document and so an empty object, not an error. A typo in a test
// literal would therefore show up as a missing geometry type.
QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// Turns the outcome of a call into text that one EXPECT_EQ can check. Another exception type gets
// a prefix, so it cannot match an expected message even when its own text is right.
std::string failureOf(const std::function<void()>& call)
{
    try {
        // runtime_error derives from std::exception, so its handler has to come first; the other
        // way round it would never be reached.
        call();
    } catch (const std::runtime_error& error) {
        return error.what();
    } catch (const std::exception& error) {
        return std::string("wrong exception type: ") + error.what();
    }
    return "no exception";
}

TEST(GisGeoJsonReader, ReadsEveryTypeInAnyLetterCase)
{
    struct Case
    {
        const char* json;
        GisShapeType type;
        // One inner list for each part. A Point is stored here as a single part with a single
        // vertex.
        Vertices vertices;
    };
    // Apart from letter case, the rows fix how coordinates map to parts. A third ordinate is
    // dropped, so [-1e-7,3,99] gives (-1e-7, 3). An empty LineString still has one empty part, and
    // empty members of a MultiLineString or Polygon keep their place. The open ring of the Polygon
    // row stays at three vertices, and the two polygons of the MultiPolygon end up as two parts of
    // one shape.
    const std::vector<Case> cases = {
        { R"({"type":"Point","coordinates":[1,2.5]})", GisShapeType::Point, { { { 1, 2.5 } } } },
        { R"({"type":"point","coordinates":[-1e-7,3,99],"bbox":[0,0,1,1]})", GisShapeType::Point,
            { { { -1e-7, 3 } } } },
        { R"({"type":"LINESTRING","coordinates":[[0,0],[1,1,5]]})", GisShapeType::Polyline,
            { { { 0, 0 }, { 1, 1 } } } },
        { R"({"type":"LineString","coordinates":[]})", GisShapeType::Polyline, { {} } },
        { R"({"type":"multilinestring","coordinates":[[[0,0],[1,1]],[],[[2,2],[3,3]]]})",
            GisShapeType::Polyline, { { { 0, 0 }, { 1, 1 } }, {}, { { 2, 2 }, { 3, 3 } } } },
        { R"({"coordinates":[[[0,0],[4,0],[0,3]],[]],"type":"Polygon"})", GisShapeType::Polygon,
            { { { 0, 0 }, { 4, 0 }, { 0, 3 } }, {} } },
        { R"({"type":"MultiPolygon","coordinates":[[[[0,0],[1,0],[1,1],[0,0]]],[[[5,5],[6,5],[6,6],[5,5]]]]})",
            GisShapeType::Polygon,
            { { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 0 } }, { { 5, 5 }, { 6, 5 }, { 6, 6 }, { 5, 5 } } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const auto shape = GisGeoJsonReader::read(QString::fromUtf8(c.json));
        // Stops the test here on null, because the lines below dereference the shape.
        ASSERT_NE(shape, nullptr);
        EXPECT_EQ(shape->shapeType(), c.type);
        // A bare geometry carries no id or attributes, so the defaults must remain, also for the
        // row with an extra bbox member.
        EXPECT_EQ(shape->id(), 0);
        EXPECT_TRUE(shape->attributes().isEmpty());
        // The casts check the concrete class as well as the reported type; a shape of another
        // class ends in the failure at the bottom.
        if (const auto* point = dynamic_cast<const GisShapePoint*>(shape.get()))
            EXPECT_EQ((Vertices { { { point->x(), point->y() } } }), c.vertices);
        else if (const auto* line = dynamic_cast<const GisShapePolyline*>(shape.get()))
            EXPECT_EQ(shapeVertices(line->parts()), c.vertices);
        else if (const auto* polygon = dynamic_cast<const GisShapePolygon*>(shape.get()))
            EXPECT_EQ(shapeVertices(polygon->parts()), c.vertices);
        else
            ADD_FAILURE() << "unexpected shape class";
    }
}

TEST(GisGeoJsonReader, RejectsBadInputWithFixedTexts)
{
    // The rows also pin the order of the checks: root, type member, supported type, coordinates. A
    // Feature has no coordinates member, yet its type is what gets reported, spelled as in the
    // input. For MultiLineString the text depends on the depth of the bad value: a 3 among the
    // lines names the geometry, while a number in place of a point gives the general array
    // message.
    const std::vector<std::pair<const char*, const char*>> cases = {
        { R"([1,2])", "Invalid GeoJSON: root is not an object." },
        { R"({"coordinates":[1,2]})", "Invalid GeoJSON: missing geometry type." },
        { R"({"type":7,"coordinates":[1,2]})", "Invalid GeoJSON: missing geometry type." },
        { R"({"type":"Point"})", "Invalid GeoJSON: missing coordinates." },
        { R"({"type":"Point","coordinates":{"x":1}})", "Invalid GeoJSON: missing coordinates." },
        { R"({"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]},"properties":{}})",
            "Unsupported GeoJSON geometry type: Feature" },
        { R"({"type":"featureCollection","features":[]})",
            "Unsupported GeoJSON geometry type: featureCollection" },
        { R"({"type":"MultiPoint","coordinates":[[1,2]]})", "Unsupported GeoJSON geometry type: MultiPoint" },
        { R"({"type":"Point","coordinates":[]})", "Invalid GeoJSON coordinate." },
        { R"({"type":"Point","coordinates":[1]})", "Invalid GeoJSON coordinate." },
        { R"({"type":"Point","coordinates":[1,"2"]})", "Invalid GeoJSON coordinate value." },
        { R"({"type":"Point","coordinates":[null,2]})", "Invalid GeoJSON coordinate value." },
        { R"({"type":"LineString","coordinates":[[0,0],5]})", "Invalid GeoJSON coordinate array." },
        { R"({"type":"MultiLineString","coordinates":[[0,0],[1,1]]})", "Invalid GeoJSON coordinate array." },
        { R"({"type":"MultiLineString","coordinates":[[[0,0]],3]})",
            "Invalid GeoJSON MultiLineString coordinates." },
        { R"({"type":"Polygon","coordinates":[{}]})", "Invalid GeoJSON Polygon coordinates." },
        { R"({"type":"MultiPolygon","coordinates":[1]})", "Invalid GeoJSON MultiPolygon coordinates." },
        { R"({"type":"MultiPolygon","coordinates":[[1]]})",
            "Invalid GeoJSON MultiPolygon ring coordinates." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const QString text = QString::fromUtf8(c.first);
        EXPECT_EQ(failureOf([&] { (void)GisGeoJsonReader::read(text); }), c.second);
    }

    // The parser's own message follows the fixed prefix.
    const std::string syntax = failureOf([] { (void)GisGeoJsonReader::read(QStringLiteral("{\"type\":")); });
    // rfind with position 0 can match at the start only, which makes this a starts-with test. The
    // exact parser text is left open because it belongs to Qt.
    EXPECT_EQ(syntax.rfind("Invalid GeoJSON: ", 0), 0u) << syntax;
    EXPECT_GT(syntax.size(), std::string("Invalid GeoJSON: ").size());
}

TEST(GisGeoJsonReader, TypedReadersCheckTheTypeBeforeTheCoordinates)
{
    // This object has two faults for most readers, a foreign type and no coordinates, so the
    // message shows which check ran first.
    const QJsonObject noCoordinates = object(R"({"type":"Polygon"})");
    EXPECT_EQ(failureOf([&] { (void)GisGeoJsonReader::readPoint(noCoordinates); }),
        "GeoJSON geometry is not Point.");
    EXPECT_EQ(failureOf([&] { (void)GisGeoJsonReader::readLineString(noCoordinates); }),
        "GeoJSON geometry is not LineString.");
    EXPECT_EQ(failureOf([&] { (void)GisGeoJsonReader::readMultiLineString(noCoordinates); }),
        "GeoJSON geometry is not MultiLineString.");
    EXPECT_EQ(failureOf([&] { (void)GisGeoJsonReader::readMultiPolygon(noCoordinates); }),
        "GeoJSON geometry is not MultiPolygon.");
    // Here the type does match, so the reader gets past the first check and reports the
    // coordinates.
    EXPECT_EQ(failureOf([&] { (void)GisGeoJsonReader::readPolygon(noCoordinates); }),
        "Invalid GeoJSON: missing coordinates.");
    EXPECT_EQ(failureOf([&] {
        (void)GisGeoJsonReader::readPolygon(object(R"({"type":"point","coordinates":[1,2]})"));
    }),
        "GeoJSON geometry is not Polygon.");
    // With no type member at all, the message is the one for a missing type, not the one for a
    // type that differs.
    EXPECT_EQ(failureOf([&] { (void)GisGeoJsonReader::readPoint(QJsonObject()); }),
        "Invalid GeoJSON: missing geometry type.");
}

} // namespace
