// Geometry between OGR and core shapes. OGR builds the inputs from WKT, reads
// the outputs back (structure, validity through GEOS) and, through a real
// shapefile, decides on its own which rings are holes.

#include "core/serialization/OgrSampleGeometries.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"
#include "formats/gdal/GdalVectorLayer.h"
#include "support/BareShape.h"
#include "support/OgrTestFiles.h"

#include <QTemporaryDir>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_geometry.h>
#include <ogrsf_frmts.h>

#include <limits>
#include <memory>
#include <ostream>
#include <string>

namespace {

using namespace Quillmere::Formats::Common::Gdal;
using namespace Quillmere::Core::Shapes;
using Quillmere::Tests::part;

// The returned pointer owns what the factory allocated. A parse error is only a non-fatal failure
// carrying the WKT, so the caller's loop goes on to the next row.
OGRGeometryUniquePtr fromWkt(const char* wkt)
{
    OGRGeometry* geometry = nullptr;
    EXPECT_EQ(OGRGeometryFactory::createFromWkt(wkt, nullptr, &geometry), OGRERR_NONE) << wkt;
    return OGRGeometryUniquePtr(geometry);
}

// Each part becomes " (x y, x y)" with a leading space, so the text can follow the kind word
// directly; no parts give an empty string. QString::number keeps six significant digits by
// default, so expected texts need short coordinates.
std::string describeParts(const QList<GisShapePart>& parts)
{
    std::string text;
    for (const GisShapePart& points : parts) {
        text += " (";
        for (qsizetype i = 0; i < points.size(); ++i)
            text += (i ? ", " : "") + QString::number(points[i].x()).toStdString() + " "
                + QString::number(points[i].y()).toStdString();
        text += ")";
    }
    return text;
}

// "point 1 2", "polyline (0 0, 1 1) (...)", "polygon (...)" or "null".
std::string describe(const GisShape* shape)
{
    // Null is a regular outcome of the conversion and has to be handled before the shape is
    // dereferenced below.
    if (shape == nullptr)
        return "null";
    // A converted shape carries geometry alone. Checking it here covers every row of the table
    // that gives a shape.
    EXPECT_EQ(shape->id(), 0);
    EXPECT_TRUE(shape->attributes().isEmpty());
    if (const auto* point = dynamic_cast<const GisShapePoint*>(shape))
        return "point " + QString::number(point->x()).toStdString() + " "
            + QString::number(point->y()).toStdString();
    if (const auto* polyline = dynamic_cast<const GisShapePolyline*>(shape))
        return "polyline" + describeParts(polyline->parts());
    if (const auto* polygon = dynamic_cast<const GisShapePolygon*>(shape))
        return "polygon" + describeParts(polygon->parts());
    // No row expects this word, so a shape of another class fails its comparison instead of
    // passing unnoticed.
    return "other";
}

TEST(OgrToShape, EveryGeometryKind)
{
    // The rows fix these rules. A line needs two points and a ring three; a short hole is dropped,
    // a short outer ring gives null. A one-point line inside a multi-line is kept as long as
    // another member is long enough. In a collection, nested ones included, polygons win over
    // lines and lines over points, while several points reduce to the first. Curve and surface
    // types give null even when their content is straight.
    const std::pair<const char*, const char*> rows[] = {
        { "POINT (1 2)", "point 1 2" },
        { "POINT Z (1 2 3)", "point 1 2" },
        { "POINT M (1 2 4)", "point 1 2" },
        { "POINT ZM (1 2 3 4)", "point 1 2" },
        { "POINT EMPTY", "null" },
        { "LINESTRING (0 0, 1 1)", "polyline (0 0, 1 1)" },
        { "LINESTRING ZM (0 0 9 9, 1 1 9 9)", "polyline (0 0, 1 1)" },
        { "LINESTRING (5 5)", "null" },
        { "LINESTRING EMPTY", "null" },
        { "POLYGON ((0 0, 1 0, 0 0))", "polygon (0 0, 1 0, 0 0)" },
        { "POLYGON ((0 0, 1 0))", "null" },
        { "POLYGON Z ((0 0 1, 4 0 1, 4 4 1, 0 0 1), (1 1 1, 2 1 1, 2 2 1, 1 1 1))",
            "polygon (0 0, 4 0, 4 4, 0 0) (1 1, 2 1, 2 2, 1 1)" },
        { "POLYGON ((0 0, 4 0, 4 4, 0 0), (1 1, 2 2))", "polygon (0 0, 4 0, 4 4, 0 0)" },
        { "MULTIPOINT ((1 2), (3 4), (5 6))", "point 1 2" },
        { "MULTIPOINT EMPTY", "null" },
        // An empty first member is no point at the origin.
        { "MULTIPOINT (EMPTY, (3 4))", "null" },
        { "MULTILINESTRING ((0 0), (1 1, 2 2, 3 3, 4 4, 5 5))", "polyline (0 0) (1 1, 2 2, 3 3, 4 4, 5 5)" },
        { "MULTILINESTRING ((0 0))", "null" },
        { "MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)), ((5 5, 9 5, 9 9, 5 5), (6 6, 7 6, 7 7, 6 6)))",
            "polygon (0 0, 1 0, 1 1, 0 0) (5 5, 9 5, 9 9, 5 5) (6 6, 7 6, 7 7, 6 6)" },
        { "GEOMETRYCOLLECTION (POINT (1 1), LINESTRING (0 0, 1 1), POLYGON ((0 0, 1 0, 1 1, 0 0)))",
            "polygon (0 0, 1 0, 1 1, 0 0)" },
        { "GEOMETRYCOLLECTION (POINT (1 1), POINT (2 2))", "point 1 1" },
        { "GEOMETRYCOLLECTION (POINT (3 3), LINESTRING (0 0, 1 1), MULTILINESTRING ((2 2, 3 3)))",
            "polyline (0 0, 1 1) (2 2, 3 3)" },
        { "GEOMETRYCOLLECTION (LINESTRING (0 0), GEOMETRYCOLLECTION (POLYGON ((0 0, 1 0, 1 1, 0 0))), POINT "
          "(1 1))",
            "polygon (0 0, 1 0, 1 1, 0 0)" },
        { "GEOMETRYCOLLECTION (POINT EMPTY, LINESTRING (0 0))", "null" },
        { "GEOMETRYCOLLECTION EMPTY", "null" },
        { "CIRCULARSTRING (0 0, 1 1, 2 0)", "null" },
        { "COMPOUNDCURVE ((0 0, 1 1))", "null" },
        { "CURVEPOLYGON ((0 0, 1 0, 1 1, 0 0))", "null" },
        { "MULTICURVE ((0 0, 1 1))", "null" },
        { "TRIANGLE ((0 0, 1 0, 1 1, 0 0))", "null" },
        { "TIN (((0 0, 1 0, 1 1, 0 0)))", "null" },
    };
    for (const auto& [wkt, expected] : rows) {
        const OGRGeometryUniquePtr geometry = fromWkt(wkt);
        // The temporary shape lives until the end of the full expression, so describe may work on
        // its raw pointer.
        EXPECT_EQ(describe(shapeFromOgrGeometry(geometry.get()).get()), expected) << wkt;
    }
    // A null geometry is accepted like an empty one and gives no shape.
    EXPECT_EQ(shapeFromOgrGeometry(nullptr), nullptr);

    QList<GisShapePoint> points;
    // The append helpers take null as well and must leave their target untouched, without adding
    // even an empty part.
    appendLineStringPart(points, nullptr);
    GisShapePolygon polygon;
    appendPolygonParts(polygon, nullptr);
    EXPECT_TRUE(points.isEmpty());
    EXPECT_TRUE(polygon.parts().isEmpty());
}

// Every polygon of the sample files keeps every vertex, in OGR's order.
TEST(OgrToShape, SampleFilesKeepEveryVertex)
{
    for (const char* file : Quillmere::Tests::kSamplePolygonFiles) {
        QUILLMERE_REQUIRE_SAMPLE(file);
        const auto geometries = Quillmere::Tests::readSampleGeometries(QString::fromLatin1(file));
        // Without this check an unreadable or empty file would pass, since the loop below would
        // have nothing to compare.
        ASSERT_FALSE(geometries.empty()) << file;
        for (const OGRGeometryUniquePtr& geometry : geometries) {
            const std::unique_ptr<GisShape> shape = shapeFromOgrGeometry(geometry.get());
            const auto* polygon = dynamic_cast<const GisShapePolygon*>(shape.get());
            ASSERT_NE(polygon, nullptr) << file;
            EXPECT_EQ(
                Quillmere::Tests::shapeVertices(polygon->parts()), Quillmere::Tests::ogrVertices(*geometry))
                << file;
        }
    }
}

// Returns the base type so that the lambdas of the case table match one function pointer type. The
// rings go in as given, open or too short, because dealing with those is what the cases test.
std::unique_ptr<GisShape> polygonOf(QList<GisShapePart> rings)
{
    auto polygon = std::make_unique<GisShapePolygon>();
    polygon->parts() = std::move(rings);
    return polygon;
}

std::unique_ptr<GisShape> polylineOf(QList<GisShapePart> lines)
{
    auto polyline = std::make_unique<GisShapePolyline>();
    polyline->parts() = std::move(lines);
    return polyline;
}

// Outer, lake, island and pond each lie inside the one before, and apart lies outside them all.
// Every ring here, the bay included, runs counter-clockwise, so holes can be told only by
// containment and not by winding direction.
const GisShapePart kOuter = part({ { 0, 0 }, { 10, 0 }, { 10, 10 }, { 0, 10 }, { 0, 0 } });
const GisShapePart kLake = part({ { 2, 2 }, { 8, 2 }, { 8, 8 }, { 2, 8 }, { 2, 2 } });
const GisShapePart kIsland = part({ { 4, 4 }, { 6, 4 }, { 6, 6 }, { 4, 6 }, { 4, 4 } });
const GisShapePart kPond = part({ { 4.5, 4.5 }, { 5.5, 4.5 }, { 5.5, 5.5 }, { 4.5, 4.5 } });
const GisShapePart kApart = part({ { 20, 0 }, { 30, 0 }, { 30, 10 }, { 20, 0 } });
// A lake touching the outer ring in one vertex is still a hole.
const GisShapePart kBay = part({ { 0, 0 }, { 3, 1 }, { 1, 3 }, { 0, 0 } });

struct ToOgrCase
{
    const char* name;
    // A plain function pointer, which a lambda without captures converts to. The table can then be
    // a constant array, and each call builds a fresh shape although unique_ptr cannot be copied.
    std::unique_ptr<GisShape> (*make)();
    const char* expected; // OGR's WKT, or nullptr for no geometry
};

// Lines come out as a multi-line and polygons as a multi-polygon, even with a single member. A
// ring inside an even number of others starts a polygon; one inside an odd number is a hole of the
// ring directly around it. Polygons keep the order of their outer rings in the input.
const ToOgrCase kToOgrCases[] = {
    { "point", [] { return std::unique_ptr<GisShape>(new GisShapePoint(1.5, -2)); }, "POINT (1.5 -2)" },
    { "emptyPoint", [] { return std::unique_ptr<GisShape>(new GisShapePoint()); }, "POINT EMPTY" },
    { "singleLineIsMulti",
        [] {
            return polylineOf({ part({ { 0, 0 }, { 1, 1 } }) });
        },
        "MULTILINESTRING ((0 0,1 1))" },
    { "shortLinesSkipped",
        [] {
            // The one-point and the empty part are both dropped. This differs from the opposite
            // direction, where a one-point line stays next to a longer one.
            return polylineOf({ part({ { 0, 0 } }), {}, part({ { 1, 1 }, { 2, 2 } }) });
        },
        "MULTILINESTRING ((1 1,2 2))" },
    { "noUsableLine",
        [] {
            // When nothing usable is left the result is an empty geometry, not a null pointer.
            return polylineOf({ part({ { 0, 0 } }) });
        },
        "MULTILINESTRING EMPTY" },
    { "openRingClosed",
        [] {
            // Three vertices are enough for an open ring; the first one is repeated at the end to
            // close it.
            return polygonOf({ part({ { 0, 0 }, { 1, 0 }, { 1, 1 } }) });
        },
        "MULTIPOLYGON (((0 0,1 0,1 1,0 0)))" },
    { "shortRingsSkipped",
        [] {
            return polygonOf({ part({ { 0, 0 }, { 1, 0 } }), kApart });
        },
        "MULTIPOLYGON (((20 0,30 0,30 10,20 0)))" },
    { "separateRingsSeparatePolygons",
        [] {
            return polygonOf({ kOuter, kApart });
        },
        "MULTIPOLYGON (((0 0,10 0,10 10,0 10,0 0)),((20 0,30 0,30 10,20 0)))" },
    { "holeGroupedWithItsRing",
        [] {
            return polygonOf({ kOuter, kLake });
        },
        "MULTIPOLYGON (((0 0,10 0,10 10,0 10,0 0),(2 2,8 2,8 8,2 8,2 2)))" },
    { "holeBeforeItsRing",
        [] {
            // The lake comes before the ring that holds it, so grouping cannot rely on outer rings
            // being listed first. Its polygon takes the place of the outer ring, after the
            // separate one.
            return polygonOf({ kLake, kApart, kOuter });
        },
        "MULTIPOLYGON (((20 0,30 0,30 10,20 0)),((0 0,10 0,10 10,0 10,0 0),(2 2,8 2,8 8,2 8,2 2)))" },
    { "islandInLakeIsAPolygon",
        [] {
            // Nesting depths are 0, 1, 2, 3 and 0. The island at depth 2 starts its own polygon
            // and takes the pond as its hole, which makes three polygons from five rings.
            return polygonOf({ kOuter, kLake, kIsland, kPond, kApart });
        },
        "MULTIPOLYGON (((0 0,10 0,10 10,0 10,0 0),(2 2,8 2,8 8,2 8,2 2)),"
        "((4 4,6 4,6 6,4 6,4 4),(4.5 4.5,5.5 4.5,5.5 5.5,4.5 4.5)),((20 0,30 0,30 10,20 0)))" },
    { "holeTouchingAtVertex",
        [] {
            return polygonOf({ kOuter, kBay });
        },
        "MULTIPOLYGON (((0 0,10 0,10 10,0 10,0 0),(0 0,3 1,1 3,0 0)))" },
    { "equalRingsDoNotNest",
        [] {
            // If equal rings counted as containing each other, both would be holes and no outer
            // ring would be left to carry them.
            return polygonOf({ kApart, kApart });
        },
        "MULTIPOLYGON (((20 0,30 0,30 10,20 0)),((20 0,30 0,30 10,20 0)))" },
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ToOgrCase. Failures then show the row's name instead of raw bytes.
void PrintTo(const ToOgrCase& row, std::ostream* out)
{
    *out << row.name;
}

class ShapeToOgr : public ::testing::TestWithParam<ToOgrCase>
{
};

TEST_P(ShapeToOgr, GivesOgrGeometry)
{
    const ToOgrCase& row = GetParam();
    const std::unique_ptr<GisShape> shape = row.make();
    const std::unique_ptr<OGRGeometry> geometry = ogrGeometryFromShape(*shape);
    ASSERT_NE(geometry, nullptr);
    EXPECT_EQ(geometry->exportToWkt(), row.expected);
    EXPECT_EQ(geometry->getCoordinateDimension(), 2);
    // Flattening strips Z and M flags from the type before the comparison. The equal rings are
    // left out because two polygons covering the same area break the validity rules of a
    // multi-polygon.
    if (wkbFlatten(geometry->getGeometryType()) == wkbMultiPolygon && !geometry->IsEmpty()
        && std::string(row.name) != "equalRingsDoNotNest")
        EXPECT_TRUE(geometry->IsValid()) << "GEOS finds the grouping invalid";
}

// The row names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, ShapeToOgr, ::testing::ValuesIn(kToOgrCases),
    [](const ::testing::TestParamInfo<ToOgrCase>& info) { return std::string(info.param.name); });

// NaN vertices take no part in the nesting tests; nothing is lost or doubled.
TEST(ShapeToOgrRobustness, ForeignClassAndNaNRings)
{
    // A shape class the converter does not know gives null, not an empty geometry.
    EXPECT_EQ(ogrGeometryFromShape(Quillmere::Tests::BareShape()), nullptr);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::unique_ptr<GisShape> shape = polygonOf(
        { part({ { nan, 0 }, { 1, nan }, { 1, 1 } }), kOuter, part({ { 1, 1 }, { nan, nan }, { 2, 2 } }) });
    const std::unique_ptr<OGRGeometry> geometry = ogrGeometryFromShape(*shape);
    ASSERT_NE(geometry, nullptr);
    int rings = 0;
    // One exterior ring plus the holes of each polygon. Only the total is checked, because where a
    // ring with NaN vertices ends up is not fixed here.
    for (const OGRPolygon* polygon : *geometry->toMultiPolygon())
        rings += 1 + polygon->getNumInteriorRings();
    EXPECT_EQ(rings, 3) << "every ring is written once";
}

// Written through a shapefile, whose reader sorts rings into shells and holes
// by itself, the grouping survives: OGR reads back the same polygons, and the
// core reads back every ring.
TEST(ShapeToOgrRoundTrip, ShapefileReadsBackTheSamePolygons)
{
    GDALAllRegister();
    QTemporaryDir folder;
    const QString path = folder.path() + "/rings.shp";
    // The rows cover an island inside a lake, a hole listed before its outer ring, and an open
    // ring that runs clockwise, against the direction of the shared rings.
    const std::unique_ptr<GisShape> shapes[] = {
        polygonOf({ kOuter, kLake, kIsland, kApart }),
        polygonOf({ kLake, kOuter }),
        polygonOf({ part({ { 0, 0 }, { 0, 5 }, { 5, 5 }, { 5, 0 } }) }),
    };
    {
        // The inner block closes the dataset at its end, which flushes the shapefile to disk
        // before it is opened again for reading.
        GDALDatasetUniquePtr dataset = Quillmere::Tests::createVectorDataset("ESRI Shapefile", path);
        ASSERT_TRUE(dataset);
        OGRLayer* layer = dataset->CreateLayer(
            "rings", nullptr, ogrGeometryTypeForShapeType(GisShapeType::Polygon), nullptr);
        ASSERT_NE(layer, nullptr);
        for (const auto& shape : shapes) {
            OGRFeature feature(layer->GetLayerDefn());
            // The feature takes ownership of the geometry, hence the release.
            feature.SetGeometryDirectly(ogrGeometryFromShape(*shape).release());
            ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
        }
    }
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR));
    ASSERT_TRUE(dataset);
    OGRLayer* layer = firstLayer(dataset.get());
    ASSERT_NE(layer, nullptr);
    int row = 0;
    for (const auto& feature : *layer) {
        // Features come back in the order they were written, so row indexes the source shapes. The
        // assertion keeps surplus features from reading past the array.
        ASSERT_LT(row, 3);
        const OGRGeometry* read = feature->GetGeometryRef();
        ASSERT_NE(read, nullptr);
        const std::unique_ptr<OGRGeometry> written = ogrGeometryFromShape(*shapes[row]);
        EXPECT_TRUE(read->IsValid()) << row;
        // The reader may start or wind rings differently, which breaks structural equality.
        // Containment both ways still proves that the two cover the same area.
        EXPECT_TRUE(read->Equals(written.get()) || (read->Contains(written.get()) && written->Contains(read)))
            << row << ": " << read->exportToWkt() << " vs " << written->exportToWkt();
        const std::unique_ptr<GisShape> back = shapeFromOgrGeometry(read);
        ASSERT_NE(back, nullptr);
        // Counts rings over all polygons: 4, 2 and 1 for the three rows. Closing the open ring
        // adds a vertex, not a part.
        EXPECT_EQ(static_cast<const GisShapePolygon&>(*back).parts().size(),
            static_cast<const GisShapePolygon&>(*shapes[row]).parts().size())
            << row;
        ++row;
    }
    // Catches a layer that returned too few features, for which the loop alone would pass.
    EXPECT_EQ(row, 3);
}

} // namespace
