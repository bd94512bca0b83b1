/*
 * Checks fromWkb and toWkb on the shape classes, using byte arrays built with WkbBytes. The
 * reading test puts good and bad input into the same object one after the other, so each check
 * after a failure also shows that the earlier geometry is still there. The writing test compares
 * with GisWkbWriter, with the bytes that were read, or with the shape read back.
 */
#include "WkbBytes.h"
#include "core/serialization/wkb/GisWkbWriter.h"
#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace {

using Quillmere::Core::Serialization::Wkb::GisWkbWriter;
using Quillmere::Core::Shapes::GisShapePart;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Shapes::GisShapePolyline;
using Quillmere::Core::Shapes::GisShapeType;
using Quillmere::Tests::WkbBytes;

// Any standard exception counts, whatever its type; the tests here compare the message alone.
std::string failureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no exception";
}

// A big-endian polygon: count(1) is the number of rings, and points() puts the number of points in
// front of the coordinates itself. A line string has no ring count, so the next constant goes from
// the header straight to points().
const QByteArray kPolygonWkb
    = WkbBytes().header(WkbBytes::Big, 3).count(1).points({ { 0, 0 }, { 4, 0 }, { 4, 4 }, { 0, 0 } });
const QByteArray kLineWkb = WkbBytes().header(WkbBytes::Little, 2).points({ { 1, 1 }, { 2, 3 } });

// Reading replaces the geometry only: id and attributes stay, and a failed
// read leaves the shape as it was.
TEST(GisShapeWkb, ReadingReplacesGeometryAndKeepsIdAndAttributes)
{
    GisShapePolyline line;
    line.setId(42);
    line.attributes().insert(QStringLiteral("name"), QStringLiteral("road"));
    line.setShapeType(GisShapeType::PolylineZ);
    // Members of a multi geometry are complete WKB geometries with their own headers, so kLineWkb
    // can be appended whole, once for each of the 2 members announced.
    line.fromWkb(WkbBytes().header(WkbBytes::Little, 5).count(2).append(kLineWkb).append(kLineWkb));
    EXPECT_EQ(line.parts().size(), 2);
    EXPECT_EQ(line.shapeType(), GisShapeType::Polyline);
    EXPECT_EQ(line.id(), 42);
    EXPECT_EQ(line.attributes().value(QStringLiteral("name")), QStringLiteral("road"));

    EXPECT_EQ(failureOf([&] { line.fromWkb(kPolygonWkb); }), "WKB geometry is not a polyline.");
    // Cuts one byte off the last y value, so everything before it reads well and the failure comes
    // at the very end.
    EXPECT_EQ(failureOf([&] { line.fromWkb(QByteArray(kLineWkb).chopped(1)); }),
        "Invalid WKB: unexpected end of data.");
    EXPECT_EQ(failureOf([&] { line.fromWkb(QByteArray()); }), "WKB data cannot be empty.");
    // Two parts remain from the first read, although the truncated input held most of a valid
    // line.
    EXPECT_EQ(line.parts().size(), 2);
    EXPECT_EQ(line.id(), 42);

    GisShapePolygon polygon;
    polygon.setId(5);
    polygon.fromWkb(kPolygonWkb);
    ASSERT_EQ(polygon.parts().size(), 1);
    // The closing vertex in the input is kept as a vertex of the part.
    EXPECT_EQ(polygon.parts().constFirst().size(), 4);
    EXPECT_EQ(polygon.id(), 5);
    EXPECT_EQ(failureOf([&] { polygon.fromWkb(kLineWkb); }), "WKB geometry is not a polygon.");
    EXPECT_EQ(polygon.parts().size(), 1);

    GisShapePoint point(7, 8);
    point.setId(3);
    // Set to Z so that the plain Point expected at the end must come from the read.
    point.setShapeType(GisShapeType::PointZ);
    EXPECT_EQ(failureOf([&] { point.fromWkb(kLineWkb); }), "WKB geometry is not POINT.");
    EXPECT_EQ(point.x(), 7);
    point.fromWkb(WkbBytes().header(WkbBytes::Big, 1).number(-1.5).number(2.5));
    EXPECT_EQ(point.x(), -1.5);
    EXPECT_EQ(point.y(), 2.5);
    EXPECT_EQ(point.id(), 3);
    EXPECT_EQ(point.shapeType(), GisShapeType::Point);
}

TEST(GisShapeWkb, WritingUsesTheWriter)
{
    EXPECT_EQ(failureOf([] { (void)GisShapePoint().toWkb(); }),
        "POINT EMPTY cannot be written as standard OGC WKB.");
    EXPECT_EQ(GisShapePoint(1, 2).toWkb(), GisWkbWriter::writePoint(GisShapePoint(1, 2)));

    GisShapePolyline line;
    line.fromWkb(kLineWkb);
    // Equal byte for byte, which also fixes the writer's byte order as little-endian, the order of
    // kLineWkb.
    EXPECT_EQ(line.toWkb(), kLineWkb);

    GisShapePolygon polygon;
    // An open ring of 3 vertices, so the fourth one found after reading back was added by the
    // writer.
    polygon.parts().append(GisShapePart { GisShapePoint(0, 0), GisShapePoint(4, 0), GisShapePoint(4, 4) });
    GisShapePolygon back;
    back.fromWkb(polygon.toWkb());
    ASSERT_EQ(back.parts().size(), 1);
    EXPECT_EQ(back.parts().constFirst().size(), 4); // closed on output
}

} // namespace
