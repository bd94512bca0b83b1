/*
 * Checks how GisLayerDXF turns DXF text into shapes and attributes, and in what state an open, a
 * failed open and a close leave it. Tests hand bytes to a shared fixture, which writes them to a
 * file in a temporary folder, opens a layer on that file and returns the layer for inspection. Two
 * table-driven suites build on the fixture: one feeds short entity lists and compares shape type
 * and vertex counts, the other feeds whole files and compares which entities were found. The
 * remaining tests cover exact coordinates, number parsing, attributes, ids, life cycle, error
 * messages, overlong lines and log switches.
 */
#include "DxfTestSupport.h"

#include "core/common/Logger.h"
#include "core/shapes/GisShapeType.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringList>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace Quillmere::Tests::Dxf {
namespace {

using Core::Shapes::GisShape;
using Core::Shapes::GisShapePart;
using Core::Shapes::GisShapePoint;
using Core::Shapes::GisShapeType;

// Opens bytes written to a file; the message of a failed open, else empty.
class GisLayerDXFTest : public ::testing::Test
{
protected:
    // The layer is returned even when its open failed, so a test can check the closed, empty
    // state. Without an error pointer a failed open fails the test; with one, the message is
    // stored for the caller to compare, and the string stays untouched on success.
    std::unique_ptr<GisLayerDXF> load(const QByteArray& bytes, QString* error = nullptr)
    {
        // Every call overwrites the same drawing.dxf, so a layer from an earlier load would read
        // the newer bytes if it were opened again.
        auto layer = std::make_unique<GisLayerDXF>(m_files.write(QStringLiteral("drawing.dxf"), bytes));
        try {
            layer->open();
        } catch (const std::runtime_error& e) {
            if (error == nullptr)
                ADD_FAILURE() << "open failed: " << e.what();
            else
                *error = QString::fromUtf8(e.what());
        }
        return layer;
    }

    // Lists the "entity" attribute of the shapes in layer order, so one list comparison checks
    // which entities were read, how many, and in what sequence.
    static QStringList entityNames(const GisLayerDXF& layer)
    {
        QStringList names;
        for (const GisShape* shape : layer.items())
            names << shape->attributes().value(QStringLiteral("entity")).toString();
        return names;
    }

    // Layers keep working on paths inside this folder, and the folder is removed together with the
    // fixture, so files never carry over from one test to the next.
    DxfFiles m_files;
};

// --- Geometry per entity ----------------------------------------------------

struct EntityCase
{
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest demands.
    const char* name;
    // Bare group pairs; the test adds the section around them with drawing().
    QByteArray entities;
    GisShapeType type; // None: the entity yields no shape
    // Vertices per part, counting the closing vertex of a polygon: a closed triangle is 4, not 3.
    QList<int> partSizes;
};

// GoogleTest finds this through the argument's namespace and prints the short name in failure
// reports instead of a dump of the struct.
void PrintTo(const EntityCase& row, std::ostream* os)
{
    *os << row.name;
}

class DxfEntityGeometryTest : public GisLayerDXFTest, public ::testing::WithParamInterface<EntityCase>
{
};

TEST_P(DxfEntityGeometryTest, YieldsTheExpectedShape)
{
    // The error string is passed to load for all rows, because a failed open is the expected
    // outcome for some of them and must not fail the test by itself.
    const EntityCase& row = GetParam();
    QString error;
    const auto layer = load(drawing(row.entities), &error);
    // A drawing whose entities all yield nothing makes open throw, so "no shape" is checked
    // through the message and the closed state. The early return keeps the shape checks below from
    // running on an empty layer.
    if (row.type == GisShapeType::None) {
        EXPECT_EQ(error, "DXF file has no supported drawable entities: " + layer->path());
        EXPECT_EQ(layer->count(), 0);
        EXPECT_FALSE(layer->isOpen());
        return;
    }
    // These two checks must stop the test, since constFirst below needs at least one shape.
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_EQ(layer->count(), 1);
    const GisShape& shape = *layer->items().constFirst();
    EXPECT_EQ(shape.shapeType(), row.type);
    QList<int> sizes;
    for (const GisShapePart& part : partsOf(shape))
        sizes << int(part.size());
    EXPECT_EQ(sizes, row.partSizes);
}

// The four corners of a unit square without a closing vertex. It gives 4 vertices as an open
// polyline and 5 once a closed flag makes the reader add the first corner again.
const QByteArray kSquareLw = "90\n4\n10\n0\n20\n0\n10\n1\n20\n0\n10\n1\n20\n1\n10\n0\n20\n1\n";

// Closing adds a vertex only where the ring does not end on its first one: three corners with flag
// 1 give 4, and the same corners with the first repeated also give 4. Two vertices cannot form a
// ring and stay a polyline despite the flag. In LwPolylineBadYDropsVertex the unreadable y
// discards the pending x of 5, so the later y of 7 finds no partner and two vertices remain. In
// HatchTwoBoundaries the point before the first 93 belongs to no ring; counts of 4 and 3 then give
// rings of 5 and 4.
INSTANTIATE_TEST_SUITE_P(Entities, DxfEntityGeometryTest,
    ::testing::Values(EntityCase { "Point", "0\nPOINT\n10\n1.5\n20\n-2\n30\n9\n", GisShapeType::Point, { 1 } },
        EntityCase { "Text", "0\nTEXT\n10\n1\n20\n2\n1\nHello\n", GisShapeType::Point, { 1 } },
        EntityCase { "MText", "0\nMTEXT\n10\n1\n20\n2\n1\nHello\n", GisShapeType::Point, { 1 } },
        EntityCase { "PointWithoutY", "0\nPOINT\n10\n1\n", GisShapeType::None, {} },
        EntityCase { "Line", "0\nLINE\n10\n0\n20\n0\n11\n3\n21\n4\n", GisShapeType::Polyline, { 2 } },
        EntityCase { "LineWithoutEnd", "0\nLINE\n10\n0\n20\n0\n", GisShapeType::None, {} },
        EntityCase { "LineCoordinateNotANumber", "0\nLINE\n10\nabc\n20\n0\n11\n3\n21\n4\n", GisShapeType::None, {} },
        EntityCase { "LineFirstGroupDecides", "0\nLINE\n10\nx\n10\n1\n20\n0\n11\n3\n21\n4\n", GisShapeType::None, {} },
        EntityCase { "CircleRadius10", "0\nCIRCLE\n10\n0\n20\n0\n40\n10\n", GisShapeType::Polygon, { 73 } },
        EntityCase { "CircleRadiusMillion", "0\nCIRCLE\n10\n0\n20\n0\n40\n1e6\n", GisShapeType::Polygon, { 74 } },
        EntityCase { "CircleRadiusZero", "0\nCIRCLE\n10\n0\n20\n0\n40\n0\n", GisShapeType::None, {} },
        EntityCase { "CircleRadiusNegative", "0\nCIRCLE\n10\n0\n20\n0\n40\n-5\n", GisShapeType::None, {} },
        EntityCase { "Arc", "0\nARC\n10\n0\n20\n0\n40\n5\n50\n350\n51\n10\n", GisShapeType::Polyline, { 33 } },
        EntityCase { "ArcStartEqualsEnd", "0\nARC\n10\n0\n20\n0\n40\n5\n50\n30\n51\n30\n", GisShapeType::Polyline,
            { 33 } },
        EntityCase { "ArcWithoutEndAngle", "0\nARC\n10\n0\n20\n0\n40\n5\n50\n30\n", GisShapeType::None, {} },
        EntityCase { "LwPolylineClosedThree", "0\nLWPOLYLINE\n70\n1\n10\n0\n20\n0\n10\n1\n20\n0\n10\n1\n20\n1\n",
            GisShapeType::Polygon, { 4 } },
        EntityCase { "LwPolylineClosedTwo", "0\nLWPOLYLINE\n70\n1\n10\n0\n20\n0\n10\n1\n20\n0\n",
            GisShapeType::Polyline, { 2 } },
        EntityCase { "LwPolylineClosedAlreadyClosed",
            "0\nLWPOLYLINE\n70\n1\n10\n0\n20\n0\n10\n1\n20\n0\n10\n1\n20\n1\n10\n0\n20\n0\n", GisShapeType::Polygon,
            { 4 } },
        EntityCase { "LwPolylineOpen", "0\nLWPOLYLINE\n70\n0\n" + kSquareLw, GisShapeType::Polyline, { 4 } },
        EntityCase { "LwPolylineNoFlag", "0\nLWPOLYLINE\n" + kSquareLw,
            GisShapeType::Polyline, { 4 } },
        EntityCase { "LwPolylineFlagNotANumberSkipped", "0\nLWPOLYLINE\n70\nx\n70\n3\n" + kSquareLw,
            GisShapeType::Polygon, { 5 } },
        EntityCase { "LwPolylineYWithoutX", "0\nLWPOLYLINE\n20\n9\n10\n0\n20\n0\n10\n1\n20\n1\n",
            GisShapeType::Polyline, { 2 } },
        EntityCase { "LwPolylineBadXDropsVertex", "0\nLWPOLYLINE\n10\nx\n20\n9\n10\n0\n20\n0\n10\n1\n20\n1\n",
            GisShapeType::Polyline, { 2 } },
        EntityCase { "LwPolylineBadYDropsVertex", "0\nLWPOLYLINE\n10\n5\n20\ny\n20\n7\n10\n0\n20\n0\n10\n1\n20\n1\n",
            GisShapeType::Polyline, { 2 } },
        EntityCase { "LwPolylineOneVertex", "0\nLWPOLYLINE\n10\n0\n20\n0\n", GisShapeType::None, {} },
        EntityCase { "Polyline",
            "0\nPOLYLINE\n66\n1\n0\nVERTEX\n10\n0\n20\n0\n0\nVERTEX\n10\n1\n20\n0\n0\nVERTEX\n10\n1\n20\n1\n0\nSEQEND\n8\n"
            "L\n",
            GisShapeType::Polyline, { 3 } },
        EntityCase { "PolylineClosed",
            "0\nPOLYLINE\n70\n1\n0\nVERTEX\n10\n0\n20\n0\n0\nVERTEX\n10\n1\n20\n0\n0\nVERTEX\n10\n1\n20\n1\n0\nSEQEND\n",
            GisShapeType::Polygon, { 4 } },
        EntityCase { "PolylineVertexWithoutYSkipped",
            "0\nPOLYLINE\n0\nVERTEX\n10\n0\n20\n0\n0\nVERTEX\n10\n5\n0\nVERTEX\n10\n1\n20\n1\n0\nSEQEND\n",
            GisShapeType::Polyline, { 2 } },
        EntityCase { "PolylineWithoutVertices", "0\nPOLYLINE\n70\n1\n0\nSEQEND\n", GisShapeType::None, {} },
        EntityCase { "HatchTwoBoundaries",
            "0\nHATCH\n10\n0\n20\n0\n2\nSOLID\n91\n2\n92\n2\n93\n4\n10\n0\n20\n0\n10\n4\n20\n0\n10\n4\n20\n4\n10\n0\n20\n4\n"
            "92\n2\n93\n3\n10\n1\n20\n1\n10\n2\n20\n1\n10\n2\n20\n2\n97\n0\n",
            GisShapeType::Polygon, { 5, 4 } },
        EntityCase { "HatchRingAlreadyClosed", "0\nHATCH\n93\n4\n10\n0\n20\n0\n10\n4\n20\n0\n10\n4\n20\n4\n10\n0\n20\n0\n",
            GisShapeType::Polygon, { 4 } },
        EntityCase { "HatchEdgeBoundaryReadsStartPoints",
            "0\nHATCH\n93\n3\n72\n1\n10\n0\n20\n0\n11\n4\n21\n0\n72\n1\n10\n4\n20\n0\n11\n4\n21\n4\n72\n1\n10\n4\n20\n4\n"
            "11\n0\n21\n0\n",
            GisShapeType::Polygon, { 4 } },
        EntityCase { "HatchCountTwo", "0\nHATCH\n93\n2\n10\n0\n20\n0\n10\n4\n20\n0\n10\n4\n20\n4\n", GisShapeType::None,
            {} },
        EntityCase { "HatchTooFewVertices", "0\nHATCH\n93\n5\n10\n0\n20\n0\n10\n4\n20\n0\n", GisShapeType::None, {} },
        EntityCase { "UnsupportedEntities",
            "0\nINSERT\n2\nBLOCK\n10\n0\n20\n0\n0\nSPLINE\n10\n0\n20\n0\n0\nELLIPSE\n10\n0\n20\n0\n40\n1\n0\nSOLID\n10\n0\n"
            "20\n0\n",
            GisShapeType::None, {} }),
    [](const ::testing::TestParamInfo<EntityCase>& info) { return std::string(info.param.name); });

// An arc from 350 to 10 degrees must cover the 20 degrees through zero, not the 340 degrees the
// other way round, and must list its points in that direction.
TEST_F(GisLayerDXFTest, ArcRunsCounterClockwiseThroughZero)
{
    const auto layer = load(drawing("0\nARC\n10\n100\n20\n200\n40\n5\n50\n350\n51\n10\n"));
    ASSERT_EQ(layer->count(), 1);
    const GisShapePart points = partsOf(*layer->items().constFirst()).constFirst();
    ASSERT_EQ(points.size(), 33);
    for (qsizetype i = 0; i < points.size(); ++i) {
        // 33 points span 32 equal steps, so each step here is 20 / 32 = 0.625 degrees, counted on
        // past 360 instead of wrapping.
        const double degrees = 350.0 + 20.0 * double(i) / 32.0;
        EXPECT_NEAR(points[i].x(), 100 + 5 * std::cos(degrees * M_PI / 180), 1e-9) << i;
        EXPECT_NEAR(points[i].y(), 200 + 5 * std::sin(degrees * M_PI / 180), 1e-9) << i;
    }
    // The middle point lies at 350 + 20 * 16 / 32 = 360 degrees, straight right of the centre: 100
    // + 5 = 105 and 200.
    EXPECT_NEAR(points[16].x(), 105.0, 1e-12);
    EXPECT_NEAR(points[16].y(), 200.0, 1e-12);
}

// The first vertex sits at centre plus radius on the x axis, 3 + 10 = 13. With 73 vertices there
// are 72 steps of 5 degrees, the last vertex being the one that closes the ring.
TEST_F(GisLayerDXFTest, CircleStartsAtZeroDegreesAndCloses)
{
    const auto layer = load(drawing("0\nCIRCLE\n10\n3\n20\n4\n40\n10\n"));
    ASSERT_EQ(layer->count(), 1);
    const GisShapePart ring = partsOf(*layer->items().constFirst()).constFirst();
    ASSERT_EQ(ring.size(), 73);
    EXPECT_DOUBLE_EQ(ring.constFirst().x(), 13.0);
    EXPECT_DOUBLE_EQ(ring.constFirst().y(), 4.0);
    // Index 18 is 18 * 5 = 90 degrees, so the point is straight above the centre at 4 + 10 = 14; a
    // ring running clockwise would give -6 here.
    EXPECT_NEAR(ring[18].x(), 3.0, 1e-12); // 90 degrees
    EXPECT_NEAR(ring[18].y(), 14.0, 1e-12);
}

// --- How the file is read ---------------------------------------------------

struct ReadingCase
{
    const char* name;
    // The complete file contents, unlike the entity table, because these cases vary the sections,
    // encodings and line ends themselves.
    QByteArray bytes;
    QStringList entities; // "entity" attributes of the shapes, in order
    // The x of the first vertex of the first shape. It shows that values were read from the right
    // groups, not just that an entity of the right name turned up.
    double firstX;
};

void PrintTo(const ReadingCase& row, std::ostream* os)
{
    *os << row.name;
}

class DxfReadingTest : public GisLayerDXFTest, public ::testing::WithParamInterface<ReadingCase>
{
};

TEST_P(DxfReadingTest, ReadsTheExpectedEntities)
{
    const ReadingCase& row = GetParam();
    // No error pointer is passed, so a row whose file fails to open is reported right here.
    const auto layer = load(row.bytes);
    EXPECT_EQ(entityNames(*layer), row.entities);
    // The name comparison above does not stop the test, so an empty layer has to be kept away from
    // the constFirst calls.
    if (layer->count() > 0)
        EXPECT_EQ(partsOf(*layer->items().constFirst()).constFirst().constFirst().x(), row.firstX);
}

QByteArray utf16WithBom(const QByteArray& utf8, QStringEncoder::Encoding encoding)
{
    QStringEncoder encoder(encoding, QStringEncoder::Flag::WriteBom);
    // encode gives a lazy result that refers to the encoder. The QByteArray return type converts
    // it here, while the encoder still exists; returning auto would hand out a dangling reference.
    return encoder.encode(QString::fromUtf8(utf8));
}

// The first x differs between the two, 1 for the point and 5 for the line, so the expected firstX
// tells which of them was read first.
const QByteArray kPoint = "0\nPOINT\n10\n1\n20\n2\n";
const QByteArray kLine = "0\nLINE\n10\n5\n20\n0\n11\n3\n21\n4\n";

// Reading goes by pairs of a code line and a value line, and the rows try to upset that rhythm. In
// CodeLineNotANumberDropsItsPair, "abc" takes the following "20" with it, so the next pair is 20
// with value 2 and the point is complete. In GroupsBeforeTheFirstEntitySkipped the 9s belong to no
// entity and must not leak into the point, whose x stays 1. In PolylineWithoutSeqendThenLine the
// LINE ends the polyline and must still be read as an entity itself.
INSTANTIATE_TEST_SUITE_P(Files, DxfReadingTest,
    ::testing::Values(ReadingCase { "Plain", drawing(kPoint + kLine), { "POINT", "LINE" }, 1 },
        ReadingCase { "CrLf", drawing(kPoint + kLine).replace("\n", "\r\n"), { "POINT", "LINE" }, 1 },
        // Text mode drops every CR, also inside a line.
        ReadingCase { "StrayCarriageReturns", drawing("0\nPO\rINT\n1\r0\n1\n20\n2\n"), { "POINT" }, 1 },
        ReadingCase { "Utf8ByteOrderMark", "\xEF\xBB\xBF" + drawing(kPoint), { "POINT" }, 1 },
        ReadingCase { "Utf16LittleEndian", utf16WithBom(drawing(kLine).replace("\n", "\r\n"), QStringEncoder::Utf16LE),
            { "LINE" }, 5 },
        ReadingCase { "Utf16BigEndian", utf16WithBom(drawing(kLine), QStringEncoder::Utf16BE), { "LINE" }, 5 },
        ReadingCase { "LowerCaseNames", "0\nsection\n2\nentities\n0\nline\n10\n5\n20\n0\n11\n3\n21\n4\n0\nendsec\n",
            { "LINE" }, 5 },
        ReadingCase { "PaddedValuesAndCodes", "  0 \n\tSECTION \n2\n ENTITIES\n 0\n POINT \n 10 \n 1 \n+20\n2\n",
            { "POINT" }, 1 },
        ReadingCase { "CodeLineNotANumberDropsItsPair", drawing("0\nPOINT\n10\n1\nabc\n20\n20\n2\n"), { "POINT" }, 1 },
        ReadingCase { "LastCodeLineWithoutValue", "0\nSECTION\n2\nENTITIES\n" + kPoint + "5", { "POINT" }, 1 },
        ReadingCase { "NoLineEndAtEnd", "0\nSECTION\n2\nENTITIES\n0\nPOINT\n10\n1\n20\n2", { "POINT" }, 1 },
        ReadingCase { "SectionFollowedBySection", "0\nSECTION\n0\nSECTION\n2\nENTITIES\n" + kPoint, { "POINT" }, 1 },
        ReadingCase { "OtherSectionsIgnored",
            "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1015\n0\nENDSEC\n0\nSECTION\n2\nBLOCKS\n" + kLine
                + "0\nENDSEC\n" + drawing(kPoint),
            { "POINT" }, 1 },
        ReadingCase { "OnlyTheFirstEntitiesSection", drawing(kPoint) + drawing(kLine), { "POINT" }, 1 },
        ReadingCase { "NothingAfterEndsec", drawing(kPoint) + kLine, { "POINT" }, 1 },
        ReadingCase { "EndOfFileEndsTheSection", "0\nSECTION\n2\nENTITIES\n" + kLine, { "LINE" }, 5 },
        ReadingCase { "PolylineWithoutSeqendThenLine",
            drawing("0\nPOLYLINE\n0\nVERTEX\n10\n7\n20\n0\n0\nVERTEX\n10\n1\n20\n1\n" + kLine), { "POLYLINE", "LINE" },
            7 },
        ReadingCase { "PolylineAtEndOfFile", "0\nSECTION\n2\nENTITIES\n0\nPOLYLINE\n0\nVERTEX\n10\n7\n20\n0\n0\nVERTEX\n10\n1\n20\n1\n",
            { "POLYLINE" }, 7 },
        ReadingCase { "GroupsBeforeTheFirstEntitySkipped", drawing("10\n9\n20\n9\n" + kPoint), { "POINT" }, 1 },
        ReadingCase { "UnsupportedEntitiesSkipped", drawing("0\nINSERT\n10\n9\n20\n9\n" + kPoint + "0\nSPLINE\n" + kLine),
            { "POINT", "LINE" }, 1 }),
    [](const ::testing::TestParamInfo<ReadingCase>& info) { return std::string(info.param.name); });

// Coordinates are numbers exactly when QString::toDouble reads them as finite
// numbers, and code lines are codes exactly when QString::toInt reads them.
TEST_F(GisLayerDXFTest, NumbersAndCodesFollowQtParsing)
{
    const QStringList numbers { "1.5", "+1.5", "-0", "1.", ".5", "1e3", "1E-3", "-2.5e+2", "1e", "0x10", "inf", "-inf",
        "nan", "1e308", "1e309", "-1.7976931348623157e308", "1e-400", "4e-320", "1,5", "1 5", "--1", "+-1", "",
        QString::fromUtf8("\xD9\xA1"), QString::fromUtf8("\xC2\xA0" "3\xC2\xA0"), "123456789012345678901234567890",
        "0000.000001" };
    const QStringList codes { "10", "+10", "010", "0000000010", "10.0", "1e1", "-10", "4294967306",
        QString::fromUtf8("\xC2\xA0" "10"), QString::fromUtf8("\xD9\xA1\xD9\xA0") };
    // Each sample gets a POINT of its own, marked by a handle such as n3. Rejected samples leave
    // no shape, so positions in the layer do not match positions in the lists and the handle is
    // the only link back.
    QByteArray entities;
    for (int i = 0; i < numbers.size(); ++i)
        entities += "0\nPOINT\n5\nn" + QByteArray::number(i) + "\n10\n" + numbers[i].toUtf8() + "\n20\n0\n";
    // Here the sample stands on the code line with 7 as its value. The point gets an x, and so
    // exists, only if the sample was read as code 10.
    for (int i = 0; i < codes.size(); ++i)
        entities += "0\nPOINT\n5\nc" + QByteArray::number(i) + "\n" + codes[i].toUtf8() + "\n7\n20\n0\n";
    QString error;
    const auto layer = load(drawing(entities), &error);

    // Maps handle to x. The cast needs no type check because the drawing holds nothing but POINT
    // entities.
    QHash<QString, double> read;
    for (const GisShape* shape : layer->items())
        read.insert(shape->attributes().value("handle").toString(), static_cast<const GisShapePoint*>(shape)->x());
    for (int i = 0; i < numbers.size(); ++i) {
        bool ok = false;
        const double value = numbers[i].trimmed().toDouble(&ok);
        const QString key = "n" + QString::number(i);
        if (ok && std::isfinite(value)) {
            // value() returns 0 for a missing key, which would equal the expected result for "-0",
            // so presence is checked separately.
            EXPECT_TRUE(read.contains(key)) << numbers[i].toStdString();
            EXPECT_EQ(read.value(key), value) << numbers[i].toStdString();
        } else {
            EXPECT_FALSE(read.contains(key)) << numbers[i].toStdString();
        }
    }
    for (int i = 0; i < codes.size(); ++i) {
        bool ok = false;
        // Base 10 is given so that "010" counts as ten. "4294967306" is 2^32 + 10: toInt refuses
        // it as out of range, while a parser that wraps at 32 bits would take it for 10.
        const bool isTen = codes[i].trimmed().toInt(&ok, 10) == 10 && ok;
        EXPECT_EQ(read.contains("c" + QString::number(i)), isTen) << codes[i].toStdString();
    }
}

// --- Attributes, ids and the layer's type ------------------------------------

TEST_F(GisLayerDXFTest, AttributesComeFromTheFirstGroupOfTheirCode)
{
    // Only the first group of a code counts, even when it is blank: the TEXT with a blank first
    // group 1 gets no text attribute, and "Second" is not used in its place. Values are trimmed,
    // so " Walls " becomes "Walls". Codes apply per entity kind, hence groups 1 and 2 add nothing
    // to the LINE. The layer and handle of a VERTEX must not end up on its POLYLINE.
    const auto layer = load(drawing("0\nLINE\n5\n1A\n8\n Walls \n8\nOther\n1\nnot text\n2\nnot pattern\n"
                                    "10\n0\n20\n0\n11\n1\n21\n1\n"
                                    "0\nTEXT\n5\n \n8\n0\n1\n  Hello  \n10\n0\n20\n0\n"
                                    "0\nMTEXT\n1\n\\PFirst\n3\nmore\n10\n0\n20\n0\n"
                                    "0\nTEXT\n1\n \n1\nSecond\n10\n0\n20\n0\n"
                                    "0\nHATCH\n2\nANSI31\n1\nnot text\n93\n3\n10\n0\n20\n0\n10\n1\n20\n0\n10\n1\n20\n1\n"
                                    "0\nPOLYLINE\n8\nHeader\n0\nVERTEX\n8\nVertex\n5\nV1\n10\n0\n20\n0\n"
                                    "0\nVERTEX\n10\n1\n20\n1\n0\nSEQEND\n"));
    // Stops the test on a wrong count, since the loop below indexes the expected list by layer
    // row.
    ASSERT_EQ(layer->count(), 6);
    using Attributes = Core::Shapes::GisAttributes;
    const QList<Attributes> expected {
        { { "entity", "LINE" }, { "layer", "Walls" }, { "handle", "1A" } },
        { { "entity", "TEXT" }, { "layer", "0" }, { "text", "Hello" } },
        { { "entity", "MTEXT" }, { "text", "\\PFirst" } },
        { { "entity", "TEXT" } },
        { { "entity", "HATCH" }, { "pattern", "ANSI31" } },
        { { "entity", "POLYLINE" }, { "layer", "Header" } },
    };
    for (int row = 0; row < layer->count(); ++row) {
        EXPECT_EQ(layer->attributesForRow(row), expected[row]) << row;
        for (const QVariant& value : layer->attributesForRow(row))
            EXPECT_EQ(value.typeId(), QMetaType::QString);
    }

    // Name and length are joined into one text, so a single comparison covers the names, lengths
    // and order of the definitions.
    QStringList names;
    for (const auto& definition : layer->attributeDefinitions()) {
        names << definition.name + ":" + QString::number(definition.length);
        EXPECT_EQ(definition.type, Core::Layers::Defs::GisAttributeType::String);
        EXPECT_EQ(definition.decimalCount, 0);
    }
    EXPECT_EQ(names, QStringList({ "entity:32", "layer:128", "handle:32", "text:255", "pattern:64" }));
}

// The layer type compares resulting shapes, not entity names: LINE with ARC is still Polyline and
// POINT with TEXT is still Point. Different shape types together give None, whichever comes first.
// Ids start at 1.
TEST_F(GisLayerDXFTest, IdsFollowFileOrderAndMixedKindsGiveTypeNone)
{
    struct Row
    {
        QByteArray entities;
        GisShapeType type;
    };
    const Row rows[] = {
        { kLine + kLine, GisShapeType::Polyline },
        { kLine + "0\nARC\n10\n0\n20\n0\n40\n1\n50\n0\n51\n90\n", GisShapeType::Polyline },
        { kPoint + "0\nTEXT\n10\n0\n20\n0\n", GisShapeType::Point },
        { kLine + "0\nTEXT\n10\n0\n20\n0\n", GisShapeType::None },
        { "0\nCIRCLE\n10\n0\n20\n0\n40\n1\n" + kPoint + kLine, GisShapeType::None },
    };
    for (const Row& row : rows) {
        const auto layer = load(drawing(row.entities));
        EXPECT_EQ(layer->shapeType(), row.type) << row.entities.constData();
        for (int i = 0; i < layer->count(); ++i)
            EXPECT_EQ(layer->items()[i]->id(), i + 1);
    }
}

// --- Life cycle and failures ----------------------------------------------------

TEST_F(GisLayerDXFTest, NewLayerIsClosedEmptyReadOnlyAndNamedAfterTheFile)
{
    // The file does not exist, so the constructor must not need it. Only the last suffix is cut
    // for the name, and the other dots stay.
    const GisLayerDXF layer(m_files.path("site.plan.v2.dxf"));
    EXPECT_EQ(layer.name(), "site.plan.v2");
    EXPECT_FALSE(layer.isOpen());
    EXPECT_EQ(layer.count(), 0);
    EXPECT_TRUE(layer.attributeDefinitions().isEmpty());
    EXPECT_FALSE(layer.canEdit());
    EXPECT_EQ(layer.coordinateSystem(), nullptr);
}

// A second open must replace what the first one read: appending would show 4 shapes and 10
// definitions instead of 2 and 5. The largest x is 5, from the start of the line.
TEST_F(GisLayerDXFTest, OpenReloadsFromScratchAndCloseEmpties)
{
    auto layer = load(drawing(kPoint + kLine));
    EXPECT_TRUE(layer->isOpen());
    EXPECT_FALSE(layer->isDirty());
    layer->open();
    EXPECT_EQ(layer->count(), 2);
    EXPECT_EQ(layer->attributeDefinitions().size(), 5);
    EXPECT_EQ(layer->extent().xMax(), 5.0);

    // Editing is refused even while the layer is open.
    EXPECT_FALSE(layer->beginEdit());
    layer->close();
    EXPECT_FALSE(layer->isOpen());
    EXPECT_EQ(layer->count(), 0);
    EXPECT_TRUE(layer->attributeDefinitions().isEmpty());
    EXPECT_EQ(layer->shapeType(), GisShapeType::None);
}

// The first open succeeds so that there is an old shape to lose. The file is then replaced by one
// with only an unsupported entity, and the second open must not leave the old point behind.
TEST_F(GisLayerDXFTest, FailedOpenLeavesTheLayerClosedAndEmpty)
{
    const QString path = m_files.write("plan.dxf", drawing(kPoint));
    GisLayerDXF layer(path);
    layer.open();
    m_files.write("plan.dxf", drawing("0\nSPLINE\n10\n0\n20\n0\n"));
    try {
        layer.open();
        FAIL() << "open succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), "DXF file has no supported drawable entities: " + path);
    }
    EXPECT_FALSE(layer.isOpen());
    EXPECT_EQ(layer.count(), 0);
    // Unlike after close, the definitions are present here, though no shape was read.
    EXPECT_EQ(layer.attributeDefinitions().size(), 5);
}

// Two failures are told apart: a path that cannot be opened as a drawing, and a readable file that
// yields no shape. Both messages end with the path exactly as it was given to the layer.
TEST_F(GisLayerDXFTest, FilesThatCannotBeReadAreReportedByPath)
{
    // Holds a valid POINT, but in the HEADER section, where it must not be picked up.
    const QString noSection = m_files.write("header.dxf", "0\nSECTION\n2\nHEADER\n" + kPoint + "0\nENDSEC\n");
    const QString emptySection = m_files.write("empty.dxf", drawing(""));
    const QString emptyFile = m_files.write("zero.dxf", "");
    // /dev/zero has to be refused at open, because reading it would never reach an end.
    const struct
    {
        QString path;
        QString message;
    } rows[] = {
        { m_files.path("missing.dxf"), "Cannot open DXF file: " + m_files.path("missing.dxf") },
        { m_files.path(""), "Cannot open DXF file: " + m_files.path("") }, // the folder itself
        { "/dev/zero", "Cannot open DXF file: /dev/zero" },
        { noSection, "DXF file has no supported drawable entities: " + noSection },
        { emptySection, "DXF file has no supported drawable entities: " + emptySection },
        { emptyFile, "DXF file has no supported drawable entities: " + emptyFile },
    };
    for (const auto& row : rows) {
        GisLayerDXF layer(row.path);
        try {
            layer.open();
            ADD_FAILURE() << "opened " << row.path.toStdString();
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), row.message);
        }
        EXPECT_FALSE(layer.isOpen());
    }
}

// A line longer than the cap keeps its first kMaxLineBytes bytes; the rest of
// it is skipped and the lines after it are read as usual.
TEST_F(GisLayerDXFTest, OverlongLineIsCutAndTheRestOfTheFileRead)
{
    // Longer than the cap by 300000 bytes. Were that tail taken for further lines, codes and
    // values would change places and the coordinates of this TEXT and the LINE after it would be
    // lost.
    const QByteArray text(GisLayerDXF::kMaxLineBytes + 300000, 'x');
    const auto layer = load(drawing("0\nTEXT\n1\n" + text + "\n10\n1\n20\n2\n" + kLine));
    ASSERT_EQ(layer->count(), 2);
    // The text is plain ASCII, so its length in characters equals the number of bytes kept.
    EXPECT_EQ(layer->attributesForRow(0).value("text").toString().size(), GisLayerDXF::kMaxLineBytes);
    EXPECT_EQ(layer->attributesForRow(1).value("entity").toString(), "LINE");
}

// The logger's settings are shared by the whole process, so they are saved first and put back at
// the end. The checks in between use EXPECT, which carries on after a failure, so the restoring
// lines still run; an ASSERT would skip them and affect later tests.
TEST_F(GisLayerDXFTest, LogSwitchesGoToTheDxfChannel)
{
    using Core::Common::Logger;
    const QString oldPath = Logger::logPath();
    const auto oldMode = Logger::mode();
    GisLayerDXF::setLoadMetricsLogPath(m_files.path("log.tsv"));
    EXPECT_EQ(Logger::logPath(), m_files.path("log.tsv"));
    GisLayerDXF::setLoadMetricsLogEnabled(true);
    EXPECT_TRUE(Logger::isEnabled("dxf.load"));
    GisLayerDXF::setLoadMetricsLogEnabled(false);
    EXPECT_FALSE(Logger::isEnabled("dxf.load"));
    Logger::resetChannelConfiguration();
    Logger::setMode(oldMode);
    Logger::setLogPath(oldPath);
}

} // namespace
} // namespace Quillmere::Tests::Dxf
