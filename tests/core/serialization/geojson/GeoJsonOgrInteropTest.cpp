/*
 * Exchanges real polygon geometries with OGR as GeoJSON text in both directions, once per sample
 * file. Text written by OGR goes through GisGeoJsonReader and must match what OGR reads back from
 * it; text from GisGeoJsonWriter is parsed by OGR and must give the vertices that went in. Both
 * sides are reduced to plain Vertices lists, so rings are compared by order and coordinates alone.
 */
#include "../OgrSampleGeometries.h"
#include "core/serialization/geojson/GisGeoJsonReader.h"
#include "core/serialization/geojson/GisGeoJsonWriter.h"

#include <QFileInfo>
#include <cpl_conv.h>
#include <gtest/gtest.h>
#include <ogr_api.h>
#include <ogr_geometry.h>

namespace {

using Quillmere::Core::Serialization::GeoJson::GisGeoJsonReader;
using Quillmere::Core::Serialization::GeoJson::GisGeoJsonWriter;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Shapes::GisShapePolyline;
using namespace Quillmere::Tests;

// OGR's default output keeps 15 significant digits. Even with 17 it trims some
// numbers to a shorter text that is not the nearest form of the double, so the
// text OGR writes is the reference, not OGR's geometry.
QString ogrJson(const OGRGeometry& geometry)
{
    // The list must end with a null pointer, as GDAL option lists carry no length.
    const char* options[] = { "SIGNIFICANT_FIGURES=17", nullptr };
    char* json = OGR_G_ExportToJsonEx(
        OGRGeometry::ToHandle(const_cast<OGRGeometry*>(&geometry)), const_cast<char**>(options));
    // The buffer belongs to the caller, so the text is copied before CPLFree releases it.
    const QString text = QString::fromUtf8(json);
    CPLFree(json);
    return text;
}

// The returned pointer owns the new geometry. Text that OGR cannot parse gives null, which the
// callers assert against.
OGRGeometryUniquePtr ogrFromJson(const QString& text)
{
    return OGRGeometryUniquePtr(
        OGRGeometry::FromHandle(OGR_G_CreateGeometryFromJson(text.toUtf8().constData())));
}

class GeoJsonOgrInterop : public ::testing::TestWithParam<const char*>
{
};

TEST_P(GeoJsonOgrInterop, ReadsOgrGeometries)
{
    QUILLMERE_REQUIRE_SAMPLE(GetParam());
    const auto geometries = readSampleGeometries(GetParam());
    // A file that fails to open yields an empty list, and the loop would then pass without
    // comparing anything.
    ASSERT_FALSE(geometries.empty());
    for (const auto& geometry : geometries) {
        const QString text = ogrJson(*geometry);
        const auto shape = GisGeoJsonReader::read(text);
        // The cast gives null for a failed read as well as for another shape type, so one
        // assertion covers both.
        const auto* polygon = dynamic_cast<const GisShapePolygon*>(shape.get());
        ASSERT_NE(polygon, nullptr);
        // Both sides read the same numbers from the same text.
        const auto ogrBack = ogrFromJson(text);
        ASSERT_NE(ogrBack, nullptr);
        const Vertices read = shapeVertices(polygon->parts());
        ASSERT_EQ(read, ogrVertices(*ogrBack));
        // And they are the original vertices up to OGR's number formatting.
        const Vertices original = ogrVertices(*geometry);
        // The counts are asserted first because a failed ASSERT leaves the test, which keeps the
        // indexing below within range.
        ASSERT_EQ(read.size(), original.size());
        for (size_t ring = 0; ring < read.size(); ++ring) {
            ASSERT_EQ(read[ring].size(), original[ring].size());
            for (size_t i = 0; i < read[ring].size(); ++i) {
                // Near 100, neighbouring doubles are about 1.4e-14 apart, so this allows some 70
                // steps.
                ASSERT_NEAR(read[ring][i].first, original[ring][i].first, 1e-12);
                ASSERT_NEAR(read[ring][i].second, original[ring][i].second, 1e-12);
            }
        }
    }
}

TEST_P(GeoJsonOgrInterop, OgrReadsOurGeometries)
{
    QUILLMERE_REQUIRE_SAMPLE(GetParam());
    for (const auto& geometry : readSampleGeometries(GetParam())) {
        const Vertices rings = ogrVertices(*geometry);

        GisShapePolygon polygon;
        // Rings of all members go into one polygon, so a MultiPolygon of two islands is written as
        // a single Polygon with two rings.
        polygon.parts() = partsFromVertices(rings);
        const auto polygonBack = ogrFromJson(GisGeoJsonWriter::writePolygonString(polygon));
        ASSERT_NE(polygonBack, nullptr);
        EXPECT_EQ(wkbFlatten(polygonBack->getGeometryType()), wkbPolygon);
        // Exact equality, so the written digits must restore each double.
        ASSERT_EQ(ogrVertices(*polygonBack), rings);

        GisShapePolyline line;
        line.parts() = partsFromVertices(rings);
        const auto lineBack = ogrFromJson(GisGeoJsonWriter::writePolylineString(line));
        ASSERT_NE(lineBack, nullptr);
        // A lone part is written as a LineString, several as a MultiLineString.
        EXPECT_EQ(
            wkbFlatten(lineBack->getGeometryType()), rings.size() == 1 ? wkbLineString : wkbMultiLineString);
        ASSERT_EQ(ogrVertices(*lineBack), rings);
    }
}

// Test names may hold only letters, digits and underscores, so the base name is used:
// vector/nc.shp becomes nc. Base names must therefore differ between the files.
INSTANTIATE_TEST_SUITE_P(SampleFiles, GeoJsonOgrInterop, ::testing::ValuesIn(kSamplePolygonFiles),
    [](const auto& info) { return QFileInfo(QString::fromUtf8(info.param)).baseName().toStdString(); });

} // namespace
