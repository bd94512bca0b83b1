// The WKT of this system and GDAL's OGR against each other: text written here
// is read by OGR into the same geometry, and OGR's text of real country
// polygons is read here with the same vertices.

#include "core/serialization/wkt/GisWktReader.h"
#include "core/serialization/wkt/GisWktWriter.h"
#include "support/TestData.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_geometry.h>
#include <ogrsf_frmts.h>

#include <cmath>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

using Quillmere::Core::Serialization::Wkt::GisWktReader;
using Quillmere::Core::Serialization::Wkt::GisWktWriter;
using namespace Quillmere::Core::Shapes;

// GDAL needs its drivers registered before a dataset can be opened. The once flag lets each test
// call this itself, in any order, while the registration runs a single time per process.
void registerGdal()
{
    static std::once_flag once;
    std::call_once(once, [] { GDALAllRegister(); });
}

// Parses text with OGR and hands ownership of the result to the caller. A parse error is recorded
// with EXPECT because the fatal ASSERT macros cannot be used in a function that returns a value;
// the pointer starts as null, so it is never uninitialized.
OGRGeometryUniquePtr ogrFromWkt(const std::string& text)
{
    OGRGeometry* geometry = nullptr;
    const OGRErr error = OGRGeometryFactory::createFromWkt(text.c_str(), nullptr, &geometry);
    EXPECT_EQ(error, OGRERR_NONE) << text.substr(0, 200);
    return OGRGeometryUniquePtr(geometry);
}

std::vector<GisShapePart> ogrParts(const OGRGeometry& geometry);

// Takes the common base of line strings and linear rings, so one function serves both. Vertices
// are copied as stored, including a ring's closing vertex; only x and y are kept.
GisShapePart ogrCurve(const OGRSimpleCurve& curve)
{
    GisShapePart part;
    for (int i = 0; i < curve.getNumPoints(); ++i)
        part.append(GisShapePoint(curve.getX(i), curve.getY(i)));
    return part;
}

// Lines and rings in the order this system keeps them: members one after the
// other, each polygon's exterior ring before its holes.
std::vector<GisShapePart> ogrParts(const OGRGeometry& geometry)
{
    std::vector<GisShapePart> parts;
    // Flattening removes the Z and M variants of the type code, so a geometry with heights takes
    // the same branch as a flat one.
    switch (wkbFlatten(geometry.getGeometryType())) {
    case wkbPoint: {
        const auto& point = *geometry.toPoint();
        parts.push_back({ GisShapePoint(point.getX(), point.getY()) });
        break;
    }
    case wkbLineString:
        parts.push_back(ogrCurve(*geometry.toLineString()));
        break;
    case wkbPolygon: {
        const OGRPolygon& polygon = *geometry.toPolygon();
        // An empty polygon has no exterior ring and yields no parts.
        if (polygon.getExteriorRing() != nullptr)
            parts.push_back(ogrCurve(*polygon.getExteriorRing()));
        for (int i = 0; i < polygon.getNumInteriorRings(); ++i)
            parts.push_back(ogrCurve(*polygon.getInteriorRing(i)));
        break;
    }
    case wkbMultiLineString:
    case wkbMultiPolygon: {
        const OGRGeometryCollection& members = *geometry.toGeometryCollection();
        for (int i = 0; i < members.getNumGeometries(); ++i) {
            // Each member goes through this same function and its parts are appended flat: a
            // multipolygon whose members have 1 and 2 rings gives 3 parts, with no mark of where a
            // member began. Moving is fine because the inner vector is a temporary of this loop.
            for (GisShapePart& part : ogrParts(*members.getGeometryRef(i)))
                parts.push_back(std::move(part));
        }
        break;
    }
    // Other types are recorded as a failure and give an empty list, so the caller's comparison
    // still runs.
    default:
        ADD_FAILURE() << "unexpected OGR geometry " << geometry.getGeometryName();
    }
    return parts;
}

// The counterpart of ogrParts for this system's shapes: both reduce a geometry to a plain list of
// vertex lists, which is what sameParts compares. The parts are copied, so the result outlives a
// temporary shape.
std::vector<GisShapePart> systemParts(const GisShape& shape)
{
    if (const auto* point = dynamic_cast<const GisShapePoint*>(&shape))
        return { GisShapePart { *point } };
    if (const auto* line = dynamic_cast<const GisShapePolyline*>(&shape))
        return { line->parts().begin(), line->parts().end() };
    // A shape that is neither point, line nor polygon makes this reference cast throw.
    const auto& polygon = dynamic_cast<const GisShapePolygon&>(shape);
    return { polygon.parts().begin(), polygon.parts().end() };
}

// Vertex by vertex; `slack` is the largest difference allowed for values
// below 1 in magnitude (those of 1 and more must match exactly).
::testing::AssertionResult sameParts(
    const std::vector<GisShapePart>& actual, const std::vector<GisShapePart>& expected, double slack = 0.0)
{
    // Part and vertex counts are compared before any element, which keeps the indexing below
    // within both lists.
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << actual.size() << " parts, expected " << expected.size();
    // The expected value b decides which rule applies. With the default slack of 0 the second
    // condition adds nothing, so the match is exact; a NaN matches nothing, not even another NaN.
    auto close
        = [slack](double a, double b) { return a == b || (std::abs(b) < 1.0 && std::abs(a - b) <= slack); };
    for (std::size_t p = 0; p < actual.size(); ++p) {
        if (actual[p].size() != expected[p].size())
            return ::testing::AssertionFailure()
                << "part " << p << ": " << actual[p].size() << " vertices, expected " << expected[p].size();
        for (qsizetype i = 0; i < actual[p].size(); ++i) {
            if (!close(actual[p][i].x(), expected[p][i].x()) || !close(actual[p][i].y(), expected[p][i].y()))
                return ::testing::AssertionFailure()
                    << "part " << p << " vertex " << i << ": " << actual[p][i].x() << " " << actual[p][i].y()
                    << " vs " << expected[p][i].x() << " " << expected[p][i].y();
        }
    }
    return ::testing::AssertionSuccess();
}

// Adds the first vertex without checking whether the ring is closed already, so it suits the open
// random rings below; a closed ring would get the vertex twice.
GisShapePart closedRing(GisShapePart ring)
{
    if (!ring.isEmpty())
        ring.append(ring.first());
    return ring;
}

TEST(WktOgrInteropTest, TextWrittenHereIsReadByOgrIntoTheSameGeometry)
{
    registerGdal();
    std::mt19937_64 rng(2718);
    std::uniform_real_distribution<double> longitude(-180.0, 180.0);
    std::uniform_real_distribution<double> tiny(-1.0, 1.0);
    std::uniform_int_distribution<int> count(3, 40);
    // The index selects the kind of number, so one part mixes them all. Rounding can produce -0.0,
    // which is written as "0" and still compares equal.
    auto coordinate = [&](int i) {
        switch (i % 4) {
        case 0:
            return tiny(rng) * 1e-3; // below 1: rounded to the 16th decimal
        case 1:
            return std::round(longitude(rng)); // integers
        default:
            return longitude(rng);
        }
    };
    auto randomPart = [&](int n) {
        GisShapePart part;
        // Shifting the index for y pairs different kinds within a vertex: vertex 0 has a tiny x
        // and an integer y, vertex 3 an arbitrary x and a tiny y.
        for (int i = 0; i < n; ++i)
            part.append(GisShapePoint(coordinate(i), coordinate(i + 1)));
        return part;
    };

    for (int round = 0; round < 300; ++round) {
        const int parts = 1 + round % 4;
        GisShapePolyline line;
        GisShapePolygon polygon;
        for (int p = 0; p < parts; ++p) {
            line.parts().append(randomPart(count(rng)));
            polygon.parts().append(randomPart(count(rng)));
        }
        const GisShapePoint point(coordinate(round), coordinate(round + 2));

        struct Written
        {
            QString text;
            OGRwkbGeometryType ogrType;
            std::vector<GisShapePart> expected;
        };
        // The writer closes polygon rings, so the expected rings need the extra vertex. Points and
        // lines are expected exactly as they were built.
        std::vector<GisShapePart> closedRings;
        for (const GisShapePart& ring : polygon.parts())
            closedRings.push_back(closedRing(ring));
        const Written written[] = {
            { point.toWkt(), wkbPoint, systemParts(point) },
            { line.toWkt(), parts == 1 ? wkbLineString : wkbMultiLineString, systemParts(line) },
            { polygon.toWkt(), wkbPolygon, closedRings },
        };
        for (const Written& w : written) {
            const std::string text = w.text.toStdString();
            SCOPED_TRACE(text.substr(0, 120));
            const OGRGeometryUniquePtr ogr = ogrFromWkt(text);
            // Must be fatal, since the next lines dereference the pointer.
            ASSERT_NE(ogr, nullptr);
            EXPECT_EQ(wkbFlatten(ogr->getGeometryType()), w.ogrType);
            const std::vector<GisShapePart> ogrRead = ogrParts(*ogr);
            // Both readers turn the same decimal text into the same doubles ...
            EXPECT_TRUE(sameParts(ogrRead, systemParts(*GisWktReader::read(w.text))));
            // ... which are the written values (exact from magnitude 1 up).
            EXPECT_TRUE(sameParts(ogrRead, w.expected, 6e-17));
        }
    }
}

TEST(WktOgrInteropTest, OgrTextOfRealCountriesIsReadWithTheSameVertices)
{
    QUILLMERE_REQUIRE_SAMPLE("vector/naturalearth_lowres.shp");
    registerGdal();
    const std::string path
        = Quillmere::Tests::testDataPath(QStringLiteral("vector/naturalearth_lowres.shp")).toStdString();
    // The dataset owns its layers, so it has to stay open for as long as the layer is used.
    GDALDatasetUniquePtr dataset(
        GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    ASSERT_NE(dataset, nullptr);
    OGRLayer* layer = dataset->GetLayer(0);
    ASSERT_NE(layer, nullptr);

    // In the G format the precision counts significant digits, and 17 are enough to identify any
    // double. OGR's own rounding is switched off because it may alter the last digits.
    OGRWktOptions fullPrecision;
    fullPrecision.precision = 17;
    fullPrecision.round = false;
    fullPrecision.format = OGRWktFormat::G;

    int features = 0;
    int multiPolygons = 0;
    qsizetype vertices = 0;
    for (const auto& feature : *layer) {
        const OGRGeometry* geometry = feature->GetGeometryRef();
        ASSERT_NE(geometry, nullptr);
        ++features;
        multiPolygons += wkbFlatten(geometry->getGeometryType()) == wkbMultiPolygon ? 1 : 0;
        const std::vector<GisShapePart> original = ogrParts(*geometry);

        // Each geometry is read from two texts, one with OGR's default options and one with full
        // precision. The default text may have lost digits, so inside this loop the reader is
        // compared with OGR's reading of the same text and not with the original.
        for (const std::string& text : { geometry->exportToWkt(), geometry->exportToWkt(fullPrecision) }) {
            SCOPED_TRACE(text.substr(0, 80));
            const std::unique_ptr<GisShape> shape = GisWktReader::read(QString::fromStdString(text));
            // The reader returns the polygon type for POLYGON and MULTIPOLYGON alike.
            ASSERT_EQ(shape->shapeType(), GisShapeType::Polygon);
            const std::vector<GisShapePart> read = systemParts(*shape);
            // The same vertices OGR reads back from its own text.
            EXPECT_TRUE(sameParts(read, ogrParts(*ogrFromWkt(text))));
            for (const GisShapePart& ring : read)
                vertices += ring.size();
        }
        // Written with every digit, the text brings back the file's own values.
        const auto exact = GisWktReader::read(QString::fromStdString(geometry->exportToWkt(fullPrecision)));
        // No slack is given: the 17 digits must restore each coordinate exactly, even below
        // magnitude 1.
        EXPECT_TRUE(sameParts(systemParts(*exact), original));
    }
    // The checks above sit inside the loop and would pass on an empty layer; these totals show
    // that real data went through it.
    EXPECT_EQ(features, 177);
    EXPECT_GT(multiPolygons, 10);
    // Vertices are added up for both texts of each geometry, so each one counts twice towards this
    // bound.
    EXPECT_GT(vertices, 20000);
}

} // namespace
