// WKT, WKB and GeoJSON conversions through the C interface with OGR as the
// oracle: WKB written equals OGR's little-endian export byte for byte, text
// written reads back through OGR to the same geometry, and what OGR writes
// (in either byte order) reads to the same coordinates. Malformed input and
// refused arguments give the failure results and leave out-parameters as
// they were.

#include "InteropTestSupport.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <gtest/gtest.h>
#include <ogr_api.h>
#include <ogr_geometry.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Quillmere::Tests::Viewer::Interop::exportedText;

// Stands in for a coordinate that is not a number: its bytes are patched into a WKB point for the
// readers, and the point writers get it as an x they must refuse.
const double nan = std::numeric_limits<double>::quiet_NaN();

// Parses with OGR and no spatial reference, and hands ownership to the caller. A parse error is
// recorded with the text but does not stop the test, so the result may be null; callers that parse
// generated text assert on it before using it.
std::unique_ptr<OGRGeometry> fromWkt(const QString& wkt)
{
    OGRGeometry* geometry = nullptr;
    // The named copy keeps the UTF-8 bytes alive for as long as OGR reads through the raw pointer.
    const QByteArray utf8 = wkt.toUtf8();
    EXPECT_EQ(OGRGeometryFactory::createFromWkt(utf8.constData(), nullptr, &geometry), OGRERR_NONE)
        << wkt.toStdString();
    return std::unique_ptr<OGRGeometry>(geometry);
}

// OGR hands over a geometry the caller must free, hence the unique_ptr. Unlike fromWkt, this
// records no failure itself: bad text gives null, and the callers must assert on it.
std::unique_ptr<OGRGeometry> fromGeoJson(const QString& json)
{
    return std::unique_ptr<OGRGeometry>(
        OGRGeometry::FromHandle(OGR_G_CreateGeometryFromJson(json.toUtf8().constData())));
}

std::string wkbOf(const OGRGeometry& geometry, OGRwkbByteOrder order)
{
    // WkbSize is the exact length of the export, so the string holds no spare bytes and can be
    // compared as a whole. A 2D point takes 1 byte for the order, 4 for the type and 2 * 8 for the
    // coordinates, 21 in all.
    std::string bytes(geometry.WkbSize(), '\0');
    geometry.exportToWkb(order, reinterpret_cast<unsigned char*>(bytes.data()), wkbVariantIso);
    return bytes;
}

// The rings (or, for a line, the one list) of a geometry as the interface's
// JSON: arrays of {"x","y"} objects.
QJsonArray pointsJson(const OGRSimpleCurve& curve)
{
    QJsonArray points;
    for (int i = 0; i < curve.getNumPoints(); ++i)
        points.append(QJsonObject { { "x", curve.getX(i) }, { "y", curve.getY(i) } });
    return points;
}

// Flattens a polygon or multi-polygon into one list of rings in the order OGR stores them. Which
// polygon a ring belongs to is lost, as it is in the interface's own answer. Other geometry types
// must not be passed, because everything that is not a multi-polygon is cast to a polygon.
QJsonArray ringsJson(const OGRGeometry& geometry)
{
    QJsonArray rings;
    // Iterating an OGRPolygon gives the exterior ring first and then the holes, so the order of
    // the rings is part of what the comparisons check.
    const auto addPolygon = [&](const OGRPolygon& polygon) {
        for (const OGRLinearRing* ring : polygon)
            rings.append(pointsJson(*ring));
    };
    if (wkbFlatten(geometry.getGeometryType()) == wkbMultiPolygon)
        for (const OGRPolygon* member : *geometry.toMultiPolygon())
            addPolygon(*member);
    else
        addPolygon(*geometry.toPolygon());
    return rings;
}

// Text that is not a JSON array gives an empty array here, the same as "[]". The failure cases
// therefore compare the raw text instead of going through this helper.
QJsonArray parsed(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).array();
}

// Random polygons of one to three rings (three to twelve points each, some
// closed, some open) as the interface takes them.
struct Rings
{
    // Coordinates of all rings run together as x, y pairs. With sizes {3, 4} there are 14 doubles,
    // and the second ring starts at xy[6].
    std::vector<double> xy;
    // Points in each ring, not doubles; a repeated closing point counts where there is one.
    std::vector<int> sizes;

    // The same polygon built by OGR, each ring closed as writers close it.
    std::unique_ptr<OGRPolygon> ogr() const
    {
        auto polygon = std::make_unique<OGRPolygon>();
        // Runs on across the rings and is not reset, because the rings share one coordinate array.
        std::size_t offset = 0;
        for (const int size : sizes) {
            OGRLinearRing ring;
            for (int i = 0; i < size; ++i, ++offset)
                ring.addPoint(xy[2 * offset], xy[2 * offset + 1]);
            // Adds the first point again only where the ring is still open, so a ring generated
            // closed keeps its size while an open one grows by one point.
            ring.closeRings();
            // OGR's addRing stores a copy, so the local ring may go out of scope at the end of
            // each pass.
            polygon->addRing(&ring);
        }
        return polygon;
    }
};

// Draws from the caller's generator, so successive calls continue one seeded sequence and give
// different polygons. The points are independent of each other and the rings may cross themselves,
// which does not matter for a conversion that only carries coordinates.
Rings randomRings(std::mt19937& random)
{
    std::uniform_real_distribution<double> coordinate(-1e6, 1e6);
    std::uniform_int_distribution<int> count(3, 12);
    Rings rings;
    const int ringCount = std::uniform_int_distribution<int>(1, 3)(random);
    for (int r = 0; r < ringCount; ++r) {
        const int size = count(random);
        // Index of the ring's first double, kept so that the closing step can copy this ring's
        // start and not the start of the whole array.
        const std::size_t first = rings.xy.size();
        for (int i = 0; i < size; ++i) {
            rings.xy.push_back(coordinate(random));
            rings.xy.push_back(coordinate(random));
        }
        // Closing overwrites the last point instead of adding one, so the size stays as drawn. A
        // closed ring of size 3 thus has only two distinct points.
        if (random() % 2 == 0) { // closed: the last point repeats the first
            rings.xy[rings.xy.size() - 2] = rings.xy[first];
            rings.xy[rings.xy.size() - 1] = rings.xy[first + 1];
        }
        rings.sizes.push_back(size);
    }
    return rings;
}

// Gives each test a fresh viewer without layers, since the conversions need only its handle.
// Teardown also runs after a failed ASSERT, so the viewer is released then too.
class InteropGeometryConversionTest : public ::testing::Test
{
protected:
    void SetUp() override { handle = QuillmereViewer_Create(100, 100); }
    void TearDown() override { QuillmereViewer_Destroy(handle); }

    // The bytes a WKB writer gives, after asking for the size with (null, 0).
    std::string wkb(const std::function<int(void*, int)>& write) const
    {
        // With no buffer the writer only reports how many bytes it needs. The second call must
        // report the same number, and a writer that fails with 0 gives an empty string that no OGR
        // export equals.
        const int size = write(nullptr, 0);
        std::string bytes(static_cast<std::size_t>(size), '\0');
        EXPECT_EQ(write(bytes.data(), size), size);
        return bytes;
    }

    QuillmereViewerHandle handle = nullptr;
};

// Runs one table of inputs through the three point readers. Each entry says whether the read
// should succeed, and that one flag decides both the expected return value and whether the
// coordinates change.
TEST_F(InteropGeometryConversionTest, PointsReadFromEveryEncodingOrLeaveTheOutParametersAlone)
{
    const OGRPoint point(1234.5678, -0.000123);
    const std::string little = wkbOf(point, wkbNDR);
    const std::string big = wkbOf(point, wkbXDR);
    // The first WKB byte is 0 for big-endian and 1 for little-endian. Checking it makes sure the
    // two encodings really differ, so the big-endian case does not repeat the little-endian one.
    ASSERT_EQ(big[0], 0);
    // An empty line is well-formed WKB of 9 bytes (order, type and a point count of 0), but not a
    // point.
    const std::string lineBytes = wkbOf(OGRLineString(), wkbNDR);
    std::string nanPoint = little;
    // Offset 5 skips the byte order and the 4-byte type, so only x is replaced and the header
    // stays valid.
    std::memcpy(nanPoint.data() + 5, &nan, sizeof nan);

    struct Case
    {
        const char* name;
        std::function<bool(double*, double*)> read;
        // Chooses between the point's coordinates and the untouched start values in the checks
        // below.
        bool ok;
    };
    const auto wkt = [&](const wchar_t* text) {
        return [=, this](double* x, double* y) { return QuillmereViewer_ReadWktPoint(handle, text, x, y); };
    };
    // The returned reader holds its own copy of the bytes. This is needed because the bad byte
    // order case passes a temporary string that is gone before the loop calls the reader. The
    // length is separate from the string so that a case can claim 0, -1 or 12 bytes of a full
    // point.
    const auto wkbRead = [&](const std::string& bytes, int length) {
        return [=, this](double* x, double* y) {
            return QuillmereViewer_ReadWkbPoint(handle, bytes.data(), length, x, y);
        };
    };
    const auto geojson = [&](const wchar_t* text) {
        return
            [=, this](double* x, double* y) { return QuillmereViewer_ReadGeoJsonPoint(handle, text, x, y); };
    };
    const std::vector<Case> cases = {
        { "wkt", wkt(L"POINT (1234.5678 -0.000123)"), true },
        { "wkt empty", wkt(L"POINT EMPTY"), false },
        { "wkt malformed", wkt(L"POINT (1 x)"), false },
        { "wkt without parentheses", wkt(L"POINT 1 2"), false },
        { "wkt null", wkt(nullptr), false },
        { "wkb little-endian", wkbRead(little, 21), true },
        { "wkb big-endian", wkbRead(big, 21), true },
        { "wkb length 0", wkbRead(little, 0), false },
        { "wkb length -1", wkbRead(little, -1), false },
        { "wkb short", wkbRead(little, 12), false },
        { "wkb line", wkbRead(lineBytes, int(lineBytes.size())), false },
        { "wkb nan", wkbRead(nanPoint, 21), false },
        { "wkb bad byte order", wkbRead(std::string(1, '\x07') + little.substr(1), 21), false },
        { "geojson", geojson(L"{\"type\":\"Point\",\"coordinates\":[1234.5678,-0.000123]}"), true },
        { "geojson line", geojson(L"{\"type\":\"LineString\",\"coordinates\":[[0,0],[1,1]]}"), false },
        { "geojson not json", geojson(L"{\"type\":"), false },
        { "geojson array", geojson(L"[1,2]"), false },
        { "geojson no coordinates", geojson(L"{\"type\":\"Point\"}"), false },
    };
    for (const Case& c : cases) {
        // -777 is neither expected coordinate, so a failed read that wrote anything to x or y
        // shows up.
        double x = -777, y = -777;
        EXPECT_EQ(c.read(&x, &y), c.ok) << c.name;
        // Compared exactly: the decimal text and both byte orders must give the very double that
        // the literal gives.
        EXPECT_EQ(x, c.ok ? 1234.5678 : -777) << c.name;
        EXPECT_EQ(y, c.ok ? -0.000123 : -777) << c.name;
        // A missing out-parameter or viewer is a failure, too.
        EXPECT_FALSE(c.read(nullptr, &y)) << c.name;
        EXPECT_FALSE(c.read(&x, nullptr)) << c.name;
    }
    double x = -777, y = -777;
    // The inputs are valid here except for the null viewer or, in the third call, the null bytes,
    // so that argument alone must cause the refusal.
    EXPECT_FALSE(QuillmereViewer_ReadWktPoint(nullptr, L"POINT (1 2)", &x, &y));
    EXPECT_FALSE(QuillmereViewer_ReadWkbPoint(nullptr, little.data(), 21, &x, &y));
    EXPECT_FALSE(QuillmereViewer_ReadWkbPoint(handle, nullptr, 21, &x, &y));
    EXPECT_FALSE(
        QuillmereViewer_ReadGeoJsonPoint(nullptr, L"{\"type\":\"Point\",\"coordinates\":[1,2]}", &x, &y));
    EXPECT_EQ(x, -777);
}

// Reads the same geometries through the interface and through OGR and compares the resulting
// coordinate lists, for text, for both byte orders and for GeoJSON. The failure table at the end
// checks the text and the length the readers give when they refuse.
TEST_F(InteropGeometryConversionTest, LinesAndPolygonsReadToTheCoordinatesOgrReads)
{
    // The mix of whole, negative, fractional and exponent numbers makes the text reader handle
    // each way of writing a coordinate.
    const QString lineWkt = QStringLiteral("LINESTRING (0 0, 1.25 -3, 2 1e-7, 2 5)");
    const std::unique_ptr<OGRGeometry> line = fromWkt(lineWkt);
    const QJsonArray expectedLine = pointsJson(*line->toLineString());
    const auto lineFromWkb = [&](const std::string& bytes) {
        return parsed(exportedText([&](wchar_t* b, int c) {
            return QuillmereViewer_ReadWkbLineStringJson(handle, bytes.data(), int(bytes.size()), b, c);
        }));
    };
    EXPECT_EQ(parsed(exportedText([&](wchar_t* b, int c) {
        return QuillmereViewer_ReadWktLineStringJson(handle, lineWkt.toStdWString().c_str(), b, c);
    })),
        expectedLine);
    EXPECT_EQ(lineFromWkb(wkbOf(*line, wkbNDR)), expectedLine);
    EXPECT_EQ(lineFromWkb(wkbOf(*line, wkbXDR)), expectedLine);
    // A MultiLineString's parts run together: 2 + 3 points.
    const QString multiLine = QStringLiteral(
        "{\"type\":\"MultiLineString\",\"coordinates\":[[[0,0],[1,1]],[[5,5],[6,6],[7,5]]]}");
    EXPECT_EQ(parsed(exportedText([&](wchar_t* b, int c) {
        return QuillmereViewer_ReadGeoJsonLineStringJson(handle, multiLine.toStdWString().c_str(), b, c);
    })).size(),
        5);

    // Polygons keep their closing points; a multi-polygon's rings come in one list.
    const QString squareWkt = QStringLiteral("POLYGON ((0 0, 4 0, 4 4, 0 4, 0 0), (1 1, 2 1, 2 2, 1 1))");
    const QString multiWkt = QStringLiteral("MULTIPOLYGON (((0 0, 4 0, 4 4, 0 0)), ((10 10, 12 10, 12 12, 10 "
                                            "12, 10 10), (11 11, 11.5 11, 11 11.5, 11 11)))");
    const std::unique_ptr<OGRGeometry> square = fromWkt(squareWkt);
    const std::unique_ptr<OGRGeometry> multi = fromWkt(multiWkt);
    // asMulti tells the reader which of the two types to accept; it does not convert one to the
    // other.
    const auto polygonFromWkt = [&](const QString& wkt, bool asMulti) {
        return exportedText([&](wchar_t* b, int c) {
            return QuillmereViewer_ReadWktPolygonJson(handle, wkt.toStdWString().c_str(), asMulti, b, c);
        });
    };
    const auto polygonFromWkb = [&](const std::string& bytes, bool asMulti) {
        return exportedText([&](wchar_t* b, int c) {
            return QuillmereViewer_ReadWkbPolygonJson(handle, bytes.data(), int(bytes.size()), asMulti, b, c);
        });
    };
    EXPECT_EQ(parsed(polygonFromWkt(squareWkt, false)), ringsJson(*square));
    // Four corners and the repeated first point make 5, so a reader that dropped the closing point
    // would give 4.
    EXPECT_EQ(parsed(polygonFromWkt(squareWkt, false)).at(0).toArray().size(), 5);
    EXPECT_EQ(parsed(polygonFromWkt(multiWkt, true)), ringsJson(*multi));
    for (const OGRwkbByteOrder order : { wkbNDR, wkbXDR }) {
        EXPECT_EQ(parsed(polygonFromWkb(wkbOf(*square, order), false)), ringsJson(*square));
        EXPECT_EQ(parsed(polygonFromWkb(wkbOf(*multi, order), true)), ringsJson(*multi));
        // Neither reader takes the other's type.
        EXPECT_EQ(polygonFromWkb(wkbOf(*square, order), true), QStringLiteral("[]"));
        EXPECT_EQ(polygonFromWkb(wkbOf(*multi, order), false), QStringLiteral("[]"));
    }
    char* json = nullptr;
    // OGR allocates this text and the caller must release it with CPLFree. The check in between is
    // an EXPECT, which does not leave the test early, so the release is still reached.
    json = multi->exportToJson();
    // The GeoJSON reader has no flag for the type and is given a multi-polygon directly.
    EXPECT_EQ(parsed(exportedText([&](wchar_t* b, int c) {
        return QuillmereViewer_ReadGeoJsonPolygonJson(
            handle, QString::fromUtf8(json).toStdWString().c_str(), b, c);
    })),
        ringsJson(*multi));
    CPLFree(json);

    // Failures: "[]" with its length.
    const std::string squareBytes = wkbOf(*square, wkbNDR);
    // Each entry is called twice, once without a buffer for the length and once for the text, so
    // the calls must be repeatable. They capture the local strings by reference, which outlive the
    // table.
    const std::vector<std::pair<const char*, std::function<int(wchar_t*, int)>>> failures = {
        { "wkt line malformed",
            [&](wchar_t* b, int c) {
                // The second position has an x but no y.
                return QuillmereViewer_ReadWktLineStringJson(handle, L"LINESTRING (0 0, 1)", b, c);
            } },
        { "wkt line null",
            [&](wchar_t* b, int c) { return QuillmereViewer_ReadWktLineStringJson(handle, nullptr, b, c); } },
        { "wkb line of a polygon",
            [&](wchar_t* b, int c) {
                return QuillmereViewer_ReadWkbLineStringJson(
                    handle, squareBytes.data(), int(squareBytes.size()), b, c);
            } },
        { "wkb line cut short",
            [&](wchar_t* b, int c) {
                // The first 9 bytes hold only the byte order, the type and a count, so the data
                // ends before any coordinate.
                return QuillmereViewer_ReadWkbLineStringJson(handle, squareBytes.data(), 9, b, c);
            } },
        { "wkb polygon length 0",
            [&](wchar_t* b, int c) {
                return QuillmereViewer_ReadWkbPolygonJson(handle, squareBytes.data(), 0, false, b, c);
            } },
        { "geojson line of a point",
            [&](wchar_t* b, int c) {
                return QuillmereViewer_ReadGeoJsonLineStringJson(
                    handle, L"{\"type\":\"Point\",\"coordinates\":[1,2]}", b, c);
            } },
        { "geojson polygon of a line",
            [&](wchar_t* b, int c) {
                return QuillmereViewer_ReadGeoJsonPolygonJson(
                    handle, L"{\"type\":\"LineString\",\"coordinates\":[[0,0],[1,1]]}", b, c);
            } },
        { "geojson polygon malformed",
            [&](wchar_t* b, int c) {
                return QuillmereViewer_ReadGeoJsonPolygonJson(
                    handle, L"{\"type\":\"Polygon\",\"coordinates\":[[0]]}", b, c);
            } },
        { "null viewer",
            [&](wchar_t* b, int c) {
                return QuillmereViewer_ReadWktPolygonJson(
                    nullptr, squareWkt.toStdWString().c_str(), false, b, c);
            } },
    };
    for (const auto& [name, call] : failures) {
        // 2 is the length of "[]" without its terminator, reported even though there is no buffer
        // to write to.
        EXPECT_EQ(call(nullptr, 0), 2) << name;
        EXPECT_EQ(exportedText(call), QStringLiteral("[]")) << name;
    }
}

// Compares whole byte strings with OGR's export, so header, counts, order of rings and closing
// points must all match. An open ring of 3 points is written with 4 and, alone in a polygon, takes
// 9 + 4 + 4 * 16 = 77 bytes.
TEST_F(InteropGeometryConversionTest, WkbWrittenEqualsOgrsLittleEndianExport)
{
    // Points, with the size-then-fill calls and a short buffer.
    const std::string point
        = wkb([&](void* d, int c) { return QuillmereViewer_WriteWkbPoint(handle, d, c, 12.5, -7); });
    EXPECT_EQ(point, wkbOf(OGRPoint(12.5, -7), wkbNDR));
    unsigned char partial[21];
    std::memset(partial, 0xEE, sizeof partial);
    // A short buffer gets as many leading bytes as fit, here 10 of 21, and the return value is
    // still the full size, from which a caller can tell that the output was cut.
    EXPECT_EQ(QuillmereViewer_WriteWkbPoint(handle, partial, 10, 12.5, -7), 21);
    EXPECT_EQ(std::memcmp(partial, point.data(), 10), 0);
    // The 0xEE fill shows that nothing was written past the stated capacity.
    for (int i = 10; i < 21; ++i)
        EXPECT_EQ(partial[i], 0xEE) << i;
    // Without a buffer the capacity is ignored and the call only reports the size.
    EXPECT_EQ(QuillmereViewer_WriteWkbPoint(handle, nullptr, 50, 1, 2), 21);

    // Lines and random polygons, open rings closed as OGR closes them.
    std::mt19937 random(120);
    for (int i = 0; i < 50; ++i) {
        const Rings rings = randomRings(random);
        EXPECT_EQ(wkb([&](void* d, int c) {
            return QuillmereViewer_WriteWkbPolygon(
                handle, rings.xy.data(), rings.sizes.data(), int(rings.sizes.size()), d, c);
        }),
            wkbOf(*rings.ogr(), wkbNDR))
            << i;
        // The first ring's points serve as a line, too. A line is not closed, so the points must
        // come out exactly as given, whether or not the last repeats the first.
        OGRLineString line;
        for (std::size_t p = 0; p < std::size_t(rings.sizes[0]); ++p)
            line.addPoint(rings.xy[2 * p], rings.xy[2 * p + 1]);
        EXPECT_EQ(wkb([&](void* d, int c) {
            return QuillmereViewer_WriteWkbLineString(handle, rings.xy.data(), rings.sizes[0], d, c);
        }),
            wkbOf(line, wkbNDR))
            << i;
    }
}

TEST_F(InteropGeometryConversionTest, TextWrittenReadsBackThroughOgr)
{
    // The sign of negative zero is dropped, and 1e-17 lies below the 16 decimals written, so it
    // rounds to 0.
    EXPECT_EQ(exportedText([&](wchar_t* b, int c) {
        return QuillmereViewer_WriteWktPoint(handle, b, c, -0.0, 1e-17);
    }),
        QStringLiteral("POINT (0 0)"));
    EXPECT_EQ(
        exportedText([&](wchar_t* b, int c) { return QuillmereViewer_WriteWktPoint(handle, b, c, 2.5, -3); }),
        QStringLiteral("POINT (2.5 -3)"));
    const std::unique_ptr<OGRGeometry> point = fromGeoJson(exportedText(
        [&](wchar_t* b, int c) { return QuillmereViewer_WriteGeoJsonPoint(handle, b, c, 2.5, -3); }));
    ASSERT_TRUE(point);
    EXPECT_TRUE(point->Equals(std::make_unique<OGRPoint>(2.5, -3).get()));

    // Coordinates with at most 16 decimals round-trip through WKT exactly
    // when they have few digits; random ones to within the last decimal.
    std::mt19937 random(14);
    for (int i = 0; i < 30; ++i) {
        const Rings rings = randomRings(random);
        const int ringCount = int(rings.sizes.size());
        const std::unique_ptr<OGRPolygon> expected = rings.ogr();
        const std::unique_ptr<OGRGeometry> fromWktText = fromWkt(exportedText([&](wchar_t* b, int c) {
            return QuillmereViewer_WriteWktPolygon(
                handle, rings.xy.data(), rings.sizes.data(), ringCount, b, c);
        }));
        ASSERT_TRUE(fromWktText);
        // Equals compares types, point counts and coordinates. The expected polygon has its rings
        // closed, so the writer must have closed the open ones.
        EXPECT_TRUE(fromWktText->Equals(expected.get())) << i;
        const std::unique_ptr<OGRGeometry> fromJsonText = fromGeoJson(exportedText([&](wchar_t* b, int c) {
            return QuillmereViewer_WriteGeoJsonPolygon(
                handle, rings.xy.data(), rings.sizes.data(), ringCount, b, c);
        }));
        ASSERT_TRUE(fromJsonText);
        EXPECT_TRUE(fromJsonText->Equals(expected.get())) << i;

        OGRLineString line;
        for (std::size_t p = 0; p < std::size_t(rings.sizes[0]); ++p)
            line.addPoint(rings.xy[2 * p], rings.xy[2 * p + 1]);
        const std::unique_ptr<OGRGeometry> lineFromWkt = fromWkt(exportedText([&](wchar_t* b, int c) {
            return QuillmereViewer_WriteWktLineString(handle, rings.xy.data(), rings.sizes[0], b, c);
        }));
        ASSERT_TRUE(lineFromWkt);
        EXPECT_TRUE(lineFromWkt->Equals(&line)) << i;
        const std::unique_ptr<OGRGeometry> lineFromJson = fromGeoJson(exportedText([&](wchar_t* b, int c) {
            return QuillmereViewer_WriteGeoJsonLineString(handle, rings.xy.data(), rings.sizes[0], b, c);
        }));
        ASSERT_TRUE(lineFromJson);
        EXPECT_TRUE(lineFromJson->Equals(&line)) << i;
    }

    // An open triangle is written closed; sizes of 0 or less take no points.
    const double triangle[] = { 0, 0, 4, 0, 4, 3 };
    // Three sizes are passed but only the 3 gives a ring. The 0 and the -2 must neither write an
    // empty ring nor shift the place where the triangle's points are read, so its ring starts at
    // the first coordinate.
    const int sizes[] = { 0, 3, -2 };
    EXPECT_EQ(exportedText([&](wchar_t* b, int c) {
        return QuillmereViewer_WriteWktPolygon(handle, triangle, sizes, 3, b, c);
    }),
        QStringLiteral("POLYGON ((0 0, 4 0, 4 3, 0 0))"));
}

// Each call breaks one rule: too few points, a missing array, no rings, a NaN or a null viewer.
// Text writers must then answer with an empty string, unlike the JSON readers, which give "[]";
// WKB writers must leave the buffer alone.
TEST_F(InteropGeometryConversionTest, WritersGiveTheEmptyTextOrZeroForWhatTheyCannotWrite)
{
    const double xy[] = { 1, 2, 3, 4, 5, 6 };
    const int zero[] = { 0 };
    const int one[] = { 1 };
    const int three[] = { 3 };
    const std::vector<std::pair<const char*, std::function<int(wchar_t*, int)>>> texts = {
        { "wkt line of one point",
            [&](wchar_t* b, int c) { return QuillmereViewer_WriteWktLineString(handle, xy, 1, b, c); } },
        { "geojson line of no array",
            [&](wchar_t* b, int c) {
                return QuillmereViewer_WriteGeoJsonLineString(handle, nullptr, 3, b, c);
            } },
        { "wkt polygon sizes {0}",
            [&](wchar_t* b, int c) { return QuillmereViewer_WriteWktPolygon(handle, xy, zero, 1, b, c); } },
        { "wkt polygon of a one-point ring",
            [&](wchar_t* b, int c) { return QuillmereViewer_WriteWktPolygon(handle, xy, one, 1, b, c); } },
        { "geojson polygon without sizes",
            [&](wchar_t* b, int c) {
                return QuillmereViewer_WriteGeoJsonPolygon(handle, xy, nullptr, 1, b, c);
            } },
        { "geojson polygon of no rings",
            [&](wchar_t* b, int c) {
                // The sizes array is usable, but the ring count of 0 means there is nothing to
                // write.
                return QuillmereViewer_WriteGeoJsonPolygon(handle, xy, three, 0, b, c);
            } },
        { "geojson nan point",
            [&](wchar_t* b, int c) { return QuillmereViewer_WriteGeoJsonPoint(handle, b, c, nan, 1); } },
        { "null viewer wkt point",
            [&](wchar_t* b, int c) { return QuillmereViewer_WriteWktPoint(nullptr, b, c, 1, 1); } },
        { "null viewer wkt polygon",
            [&](wchar_t* b, int c) { return QuillmereViewer_WriteWktPolygon(nullptr, xy, three, 1, b, c); } },
    };
    for (const auto& [name, call] : texts) {
        // Filled with a visible character so that the checks can tell the terminator, which must
        // be written, from the character after it, which must stay.
        wchar_t buffer[4] = { L'x', L'x', L'x', L'x' };
        EXPECT_EQ(call(buffer, 4), 0) << name;
        EXPECT_EQ(buffer[0], L'\0') << name;
        EXPECT_EQ(buffer[1], L'x') << name;
    }
    unsigned char bytes[64];
    std::memset(bytes, 0xEE, sizeof bytes);
    EXPECT_EQ(QuillmereViewer_WriteWkbPoint(handle, bytes, 64, nan, 1), 0);
    EXPECT_EQ(QuillmereViewer_WriteWkbPoint(nullptr, bytes, 64, 1, 1), 0);
    EXPECT_EQ(QuillmereViewer_WriteWkbLineString(handle, xy, 1, bytes, 64), 0);
    EXPECT_EQ(QuillmereViewer_WriteWkbPolygon(handle, xy, one, 1, bytes, 64), 0);
    EXPECT_EQ(QuillmereViewer_WriteWkbPolygon(nullptr, xy, three, 1, bytes, 64), 0);
    // A refused WKB write reports 0 and touches no byte, while a refused text write still puts a
    // terminator in its buffer.
    for (const unsigned char byte : bytes)
        EXPECT_EQ(byte, 0xEE);
}

} // namespace
