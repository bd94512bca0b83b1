/*
 * Checks the exact bytes GisWkbWriter produces against sequences built separately with WkbBytes,
 * so an error in the writer cannot hide behind a matching error in the reader. Sizes are also
 * worked out by hand from the layout: 9 bytes for byte order, type and count, and 16 for each
 * point. GisWkbReader comes in where the question is what survives a trip through both classes,
 * such as empty parts and polygon grouping.
 */
#include "core/serialization/wkb/GisWkbWriter.h"

#include "../ShapeVertices.h"
#include "WkbBytes.h"
#include "core/serialization/wkb/GisWkbReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

using Quillmere::Core::Serialization::Wkb::GisWkbReader;
using Quillmere::Core::Serialization::Wkb::GisWkbWriter;
using Quillmere::Core::Shapes::GisShapePart;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Shapes::GisShapePolyline;
using Quillmere::Tests::WkbBytes;

using Quillmere::Tests::part;

TEST(GisWkbWriter, WritesLittleEndianPrimitives)
{
    QByteArray out;
    GisWkbWriter::writeGeometryHeader(out, 0x01020304u);
    GisWkbWriter::writeDouble(out, 1.0);
    GisWkbWriter::writeByte(out, 0xAB);
    // One order byte 01, the type as 04 03 02 01, the double 1.0 as 00 00 00 00 00 00 f0 3f, then
    // ab: 14 bytes, with nothing added between the calls.
    EXPECT_EQ(out.toHex(), QByteArray("0104030201000000000000f03fab"));
}

TEST(GisWkbWriter, WritesPointAs21BytesAndRejectsEmptyPoint)
{
    const QByteArray expected = WkbBytes().header(WkbBytes::Little, 1).number(1.5).number(-2.0);
    EXPECT_EQ(GisWkbWriter::writePoint(GisShapePoint(1.5, -2.0)), expected);

    // One NaN coordinate is enough to make a point empty: the second point has a valid x of 1 and
    // is still refused.
    for (const GisShapePoint& empty : { GisShapePoint(), GisShapePoint(1, std::nan("")) }) {
        try {
            (void)GisWkbWriter::writePoint(empty);
            ADD_FAILURE() << "an empty point was written";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "POINT EMPTY cannot be written as standard OGC WKB.");
        }
    }
}

TEST(GisWkbWriter, WritesPolylineAsLineStringOrMultiLineString)
{
    GisShapePolyline noParts;
    EXPECT_EQ(
        GisWkbWriter::writePolyline(noParts), QByteArray(WkbBytes().header(WkbBytes::Little, 2).count(0)));

    GisShapePolyline one;
    one.parts().append(part({ { 0, 0 }, { 1, 2 }, { 3, 4 } }));
    const QByteArray oneBytes = GisWkbWriter::writePolyline(one);
    EXPECT_EQ(oneBytes.size(), 9 + 16 * 3);
    EXPECT_EQ(oneBytes,
        QByteArray(WkbBytes().header(WkbBytes::Little, 2).points({ { 0, 0 }, { 1, 2 }, { 3, 4 } })));

    // An empty second part is written as a 0-point member, never dropped, and
    // the reader then drops it.
    GisShapePolyline two;
    // The part count alone picks the type, so the empty second part already turns type 2 into type
    // 5.
    two.parts().append(part({ { 0, 0 }, { 1, 1 } }));
    two.parts().append(GisShapePart());
    const QByteArray twoBytes = GisWkbWriter::writePolyline(two);
    WkbBytes expected;
    expected.header(WkbBytes::Little, 5).count(2);
    expected.header(WkbBytes::Little, 2).points({ { 0, 0 }, { 1, 1 } });
    expected.header(WkbBytes::Little, 2).count(0);
    EXPECT_EQ(twoBytes, expected.bytes());
    // The outer header takes 9 bytes, the first member 9 + 32 = 41 and the empty member 9, so 59
    // in total.
    EXPECT_EQ(twoBytes.size(), 9 + (9 + 16 * 2) + 9);
    EXPECT_EQ(GisWkbReader::readMultiLineString(twoBytes).parts().size(), 1);
}

TEST(GisWkbWriter, ClosesOpenRingsAndWritesAllRingsAsOnePolygon)
{
    GisShapePolygon polygon;
    polygon.parts().append(part({ { 0, 0 }, { 4, 0 }, { 0, 3 } })); // open: closed on output
    polygon.parts().append(part({ { 1, 1 }, { 2, 1 }, { 1, 2 }, { 1, 1 } })); // closed: unchanged
    polygon.parts().append(GisShapePart()); // empty: count 0
    const QByteArray bytes = GisWkbWriter::writePolygon(polygon);

    WkbBytes expected;
    expected.header(WkbBytes::Little, 3).count(3);
    expected.points({ { 0, 0 }, { 4, 0 }, { 0, 3 }, { 0, 0 } });
    expected.points({ { 1, 1 }, { 2, 1 }, { 1, 2 }, { 1, 1 } });
    expected.count(0);
    EXPECT_EQ(bytes, expected.bytes());
    // Rings carry a 4-byte count but no header of their own: 9 + 68 + 68 + 4 = 149 bytes.
    EXPECT_EQ(bytes.size(), 9 + (4 + 16 * 4) + (4 + 16 * 4) + 4);

    // A ring whose last point has a NaN is closed again, as NaN is unequal to itself.
    GisShapePolygon nanRing;
    nanRing.parts().append(part({ { 0, 0 }, { 1, 0 }, { std::nan(""), 0 } }));
    EXPECT_EQ(GisWkbReader::readPolygon(GisWkbWriter::writePolygon(nanRing)).parts().constFirst().size(), 4);
}

TEST(GisWkbWriter, MultiPolygonReadsAsOnePolygonAndWritesBackAsPolygon)
{
    WkbBytes multi;
    // The two members differ in byte order, so the reader has to take the order from each member's
    // header, not from the outer one.
    multi.header(WkbBytes::Big, 6).count(2);
    multi.header(WkbBytes::Big, 3).count(1).points({ { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 0 } });
    multi.header(WkbBytes::Little, 3).count(1).points({ { 5, 5 }, { 6, 5 }, { 6, 6 }, { 5, 5 } });
    const GisShapePolygon polygon = GisWkbReader::readMultiPolygon(multi);
    ASSERT_EQ(polygon.parts().size(), 2);

    WkbBytes expected;
    // Both outer rings end up side by side in one type 3 geometry. Which polygon a ring came from
    // is not kept.
    expected.header(WkbBytes::Little, 3).count(2);
    expected.points({ { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 0 } });
    expected.points({ { 5, 5 }, { 6, 5 }, { 6, 6 }, { 5, 5 } });
    EXPECT_EQ(GisWkbWriter::writePolygon(polygon), expected.bytes());
}

} // namespace
