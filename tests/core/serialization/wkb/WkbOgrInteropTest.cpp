/*
 * Cross-checks the WKB reader and writer against OGR on sample polygon files, so that a misreading
 * of the format shared by our two classes would still show. Each test loads the geometries of one
 * sample, flattens them to plain vertex lists and compares these exactly after the bytes have
 * passed from one library to the other. The suite is parameterised and runs every test once per
 * sample file.
 */
#include "../OgrSampleGeometries.h"
#include "core/serialization/wkb/GisWkbReader.h"
#include "core/serialization/wkb/GisWkbWriter.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <ogr_geometry.h>

namespace {

using Quillmere::Core::Serialization::Wkb::GisWkbReader;
using Quillmere::Core::Serialization::Wkb::GisWkbWriter;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Shapes::GisShapePolyline;
using namespace Quillmere::Tests;

// The buffer gets its exact size from WkbSize and is left uninitialised, as exportToWkb fills it.
// A failure is recorded with EXPECT, because ASSERT needs a function returning void, so the bytes
// are returned even then.
QByteArray ogrWkb(const OGRGeometry& geometry, OGRwkbByteOrder order)
{
    QByteArray bytes(static_cast<qsizetype>(geometry.WkbSize()), Qt::Uninitialized);
    EXPECT_EQ(geometry.exportToWkb(order, reinterpret_cast<unsigned char*>(bytes.data()), wkbVariantIso),
        OGRERR_NONE);
    return bytes;
}

// Ownership of the parsed geometry passes to the returned pointer. The raw pointer starts as null,
// and callers assert non-null before use.
OGRGeometryUniquePtr ogrFromWkb(const QByteArray& bytes)
{
    OGRGeometry* geometry = nullptr;
    const OGRErr error
        = OGRGeometryFactory::createFromWkb(bytes.constData(), nullptr, &geometry, bytes.size());
    EXPECT_EQ(error, OGRERR_NONE);
    return OGRGeometryUniquePtr(geometry);
}

class WkbOgrInterop : public ::testing::TestWithParam<const char*>
{
};

// OGR writes, we read: the same rings and vertices, bit for bit, in both byte
// orders; multipolygons flatten into one ring list.
TEST_P(WkbOgrInterop, ReadsOgrPolygonsInBothByteOrders)
{
    QUILLMERE_REQUIRE_SAMPLE(GetParam());
    const auto geometries = readSampleGeometries(GetParam());
    ASSERT_FALSE(geometries.empty());
    qsizetype vertices = 0;
    for (const auto& geometry : geometries) {
        const Vertices expected = ogrVertices(*geometry);
        vertices += vertexCount(expected);
        for (const OGRwkbByteOrder order : { wkbNDR, wkbXDR }) {
            const auto shape = GisWkbReader::read(ogrWkb(*geometry, order));
            const auto* polygon = dynamic_cast<const GisShapePolygon*>(shape.get());
            ASSERT_NE(polygon, nullptr);
            ASSERT_EQ(shapeVertices(polygon->parts()), expected);
        }
    }
    // Guards against a sample so small that the exact comparisons above prove little.
    EXPECT_GT(vertices, 1000);
}

// We write, OGR reads: one Polygon holding every ring, the same vertices.
TEST_P(WkbOgrInterop, OgrReadsOurPolygons)
{
    QUILLMERE_REQUIRE_SAMPLE(GetParam());
    for (const auto& geometry : readSampleGeometries(GetParam())) {
        const Vertices rings = ogrVertices(*geometry);
        GisShapePolygon polygon;
        polygon.parts() = partsFromVertices(rings);
        const QByteArray bytes = GisWkbWriter::writePolygon(polygon);
        // Two rings of 5 and 4 vertices would give 9 + 8 + 144 = 161 bytes. The equality needs
        // each sample ring to be closed already, since the writer adds a 16-byte point to an open
        // one.
        ASSERT_EQ(bytes.size(), static_cast<qsizetype>(9 + rings.size() * 4 + vertexCount(rings) * 16));
        const auto back = ogrFromWkb(bytes);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(wkbFlatten(back->getGeometryType()), wkbPolygon);
        ASSERT_EQ(ogrVertices(*back), rings);
    }
}

// The rings as lines exercise LineString and MultiLineString both ways.
TEST_P(WkbOgrInterop, LinesRoundTripThroughOgr)
{
    QUILLMERE_REQUIRE_SAMPLE(GetParam());
    for (const auto& geometry : readSampleGeometries(GetParam())) {
        const Vertices lines = ogrVertices(*geometry);
        GisShapePolyline polyline;
        polyline.parts() = partsFromVertices(lines);
        const auto fromUs = ogrFromWkb(GisWkbWriter::writePolyline(polyline));
        ASSERT_NE(fromUs, nullptr);
        EXPECT_EQ(
            wkbFlatten(fromUs->getGeometryType()), lines.size() == 1 ? wkbLineString : wkbMultiLineString);
        ASSERT_EQ(ogrVertices(*fromUs), lines);

        // OGR's own export of the geometry it read from us goes back through our reader, which
        // closes the loop in both byte orders.
        for (const OGRwkbByteOrder order : { wkbNDR, wkbXDR }) {
            const auto shape = GisWkbReader::read(ogrWkb(*fromUs, order));
            const auto* line = dynamic_cast<const GisShapePolyline*>(shape.get());
            ASSERT_NE(line, nullptr);
            ASSERT_EQ(shapeVertices(line->parts()), lines);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    SampleFiles, WkbOgrInterop, ::testing::ValuesIn(kSamplePolygonFiles), [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores here and needs unique names, so
        // the sample base names must meet both rules.
        std::string name = QFileInfo(QString::fromUtf8(info.param)).baseName().toStdString();
        return name;
    });

} // namespace
