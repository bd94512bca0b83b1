// The geometry engine and the arc operations through the C interface,
// checked against GEOS (through OGR) for booleans, list unions, splits,
// centroids and crossings, with the failure results of every export.

#include "InteropRingsJson.h"
#include "InteropTestSupport.h"
#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"
#include "viewer/GisViewer.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <ogr_api.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace {

using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisShape;
using Quillmere::Core::Shapes::GisShapePart;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Shapes::GisShapePolyline;
using Quillmere::Tests::Viewer::Interop::coordinatesOf;
using Quillmere::Tests::Viewer::Interop::InteropViewer;
using Quillmere::Tests::Viewer::Interop::ringsOf;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Interop::InteropBridge;

// Feeds small rings and lines to the C exports as flat coordinate arrays and compares what comes
// back with the same operation run by GEOS. Results return in two ways: as layers, read with
// featureRings, or as text, fetched with textOf and parsed. Areas, ring counts, lengths or sorted
// points are then compared, so the order and starting vertex of result rings mostly do not matter.
// A new layer takes index 0 and pushes older ones up, which is why checks read layer(0) right
// after an add. The last two tests run one table of calls, first against a null viewer and then
// with non-finite and huge coordinates.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Serves both as a tolerance and as a coordinate. JSON has no number for infinity, so a result
// that carries it has to be written in some other way.
constexpr double inf = std::numeric_limits<double>::infinity();

// x, y pairs as the host passes them.
using Coordinates = std::vector<double>;
using Rings = std::vector<Coordinates>;

// Exports take counts of points, not of doubles: 8 values are 4 points. An odd value at the end
// would be dropped by the division.
int pointCount(const Coordinates& xy)
{
    return int(xy.size() / 2);
}

// Gives four corners counter-clockwise with y pointing up, and does not repeat the first:
// square(5, 5, 10) is (5,5), (15,5), (15,15), (5,15). Callers therefore pass a count of 4, and
// ogrPolygon adds the closing point for GEOS.
Coordinates square(double x, double y, double size)
{
    return { x, y, x + size, y, x + size, y + size, x, y + size };
}

// Adds reading helpers to the viewer that the C interface made. layer() dereferences layerAt()
// without a check, so a test first has to assert that the export succeeded; otherwise a failed
// export would end the run instead of failing one test.
struct Viewer : InteropViewer
{
    int layerCount() const { return QuillmereViewer_GetLayerCount(handle); }
    // The shapes are counted in a freshly built render context. The buffer shape exports show up
    // here and not in layerCount(), so the two counts together tell which kind of result an export
    // left behind.
    int overlayCount() const { return int(widget().createRenderContext(0).shapes.size()); }
    GisLayerVector& layer(int index) const { return *widget().layerAt(index); }
};

// ---- GEOS through OGR ----

struct OgrDeleter
{
    // unique_ptr skips the deleter for a null pointer, so an OGR operation that returns null needs
    // no special case here.
    void operator()(OGRGeometryH geometry) const { OGR_G_DestroyGeometry(geometry); }
};
using Ogr = std::unique_ptr<std::remove_pointer_t<OGRGeometryH>, OgrDeleter>;

// The first ring becomes the exterior and later ones become holes. A ring needs at least one
// point, since its first pair is read again to close it. A ring that is already closed gets its
// end point twice, which adds an edge of length zero and leaves area and centroid unchanged.
Ogr ogrPolygon(const Rings& rings)
{
    Ogr polygon(OGR_G_CreateGeometry(wkbPolygon));
    for (const Coordinates& xy : rings) {
        OGRGeometryH ring = OGR_G_CreateGeometry(wkbLinearRing);
        // Written as i + 1 < size because size() is unsigned: size() - 1 would wrap to a huge
        // number for an empty list.
        for (std::size_t i = 0; i + 1 < xy.size(); i += 2)
            OGR_G_AddPoint_2D(ring, xy[i], xy[i + 1]);
        // OGR does not close a linear ring by itself when points are added, and GEOS refuses rings
        // that are left open.
        OGR_G_AddPoint_2D(ring, xy[0], xy[1]);
        // The polygon takes ownership of the ring here, so the ring stays a raw handle. Wrapping
        // it in Ogr as well would free it twice.
        OGR_G_AddGeometryDirectly(polygon.get(), ring);
    }
    return polygon;
}

// Same point loop as for polygons but with no closing point, so length and crossings belong to the
// open line alone.
Ogr ogrLine(const Coordinates& xy)
{
    Ogr line(OGR_G_CreateGeometry(wkbLineString));
    for (std::size_t i = 0; i + 1 < xy.size(); i += 2)
        OGR_G_AddPoint_2D(line.get(), xy[i], xy[i + 1]);
    return line;
}

// Exterior and interior rings of a polygon or multipolygon.
int ogrRingCount(OGRGeometryH geometry)
{
    // Flattening removes the Z and M variants of the type, so a polygon with heights still
    // compares equal to wkbPolygon.
    const OGRwkbGeometryType type = wkbFlatten(OGR_G_GetGeometryType(geometry));
    if (type == wkbPolygon)
        return OGR_G_IsEmpty(geometry) ? 0 : OGR_G_GetGeometryCount(geometry);
    // The children of a polygon are its rings, while those of a multipolygon or collection are
    // geometries that are counted in turn. A polygon with one hole gives 2, and so does a
    // multipolygon of two plain polygons. Points and lines have no children and add 0.
    int count = 0;
    for (int i = 0; i < OGR_G_GetGeometryCount(geometry); ++i)
        count += ogrRingCount(OGR_G_GetGeometryRef(geometry, i));
    return count;
}

// The area rings cover by the even-odd rule (a hole given as a ring of its
// own is taken out of the ring around it), folded through GEOS.
double evenOddArea(const Rings& rings)
{
    // Starting from an empty polygon makes the first ring come through unchanged. A 10 by 10 ring
    // followed by a 4 by 4 ring inside it leaves 100 - 16 = 84. Each reset() frees the old
    // geometry only after the new one has been computed from it.
    Ogr covered(OGR_G_CreateGeometry(wkbPolygon));
    for (const Coordinates& ring : rings)
        covered.reset(OGR_G_SymDifference(covered.get(), ogrPolygon({ ring }).get()));
    return OGR_G_Area(covered.get());
}

// ---- Reading results ----

// A text export called as a host does: sized first, then filled.
QString textOf(const std::function<int(wchar_t*, int)>& call)
{
    // The first call, with no buffer, asks for the length without the terminator; one more element
    // is allocated to hold it.
    const int length = call(nullptr, 0);
    std::vector<wchar_t> buffer(std::size_t(length) + 1);
    // Both calls have to report the same length. A mismatch is recorded but does not stop the
    // helper, because the fatal ASSERT macros cannot be used in a function that returns a value.
    EXPECT_EQ(call(buffer.data(), length + 1), length);
    const QString text = QString::fromWCharArray(buffer.data());
    // fromWCharArray stops at the first NUL, so a text written only in part, or one with a NUL
    // inside, comes out shorter than the promised length and fails here.
    EXPECT_EQ(text.size(), length);
    return text;
}

// Overload beside the imported coordinatesOf, which the crossings test calls with a JSON array.
// This one flattens the points of a shape part into the x, y order that the OGR helpers take.
Coordinates coordinatesOf(const GisShapePart& part)
{
    Coordinates xy;
    for (const GisShapePoint& point : part) {
        xy.push_back(point.x());
        xy.push_back(point.y());
    }
    return xy;
}

// The one ring or part of every feature of a layer; a feature with more
// than one is a failure, since result layers split them.
Rings featureRings(const GisLayerVector& layer)
{
    // Rings come back in the order of layer.items(), which matters to tests that look at the first
    // and second piece of a cut arc.
    Rings rings;
    for (const GisShape* shape : layer.items()) {
        // Stays empty for a shape that is neither polygon nor polyline. The size check below then
        // fails for it and no ring is added, so an unexpected shape type cannot slip through as a
        // missing ring.
        QList<GisShapePart> parts;
        if (const auto* polygon = dynamic_cast<const GisShapePolygon*>(shape))
            parts = polygon->parts();
        else if (const auto* polyline = dynamic_cast<const GisShapePolyline*>(shape))
            parts = polyline->parts();
        // Only the first part is kept after a failure, so further checks in the calling test still
        // run on one ring per feature.
        EXPECT_EQ(parts.size(), 1);
        if (!parts.isEmpty())
            rings.push_back(coordinatesOf(parts.constFirst()));
    }
    return rings;
}

// Compares exactly, since a closing point is expected to be a copy of the first. The size test
// keeps a single point from counting as closed, because its first and last pair are the same
// values.
bool closed(const Coordinates& ring)
{
    return ring.size() >= 4 && ring[0] == ring[ring.size() - 2] && ring[1] == ring.back();
}

// ---- Booleans ----

struct BinaryExport
{
    const char* name;
    // The parameters are the viewer, the layer name, each ring with its point count, and a last
    // text that these tests leave null. Sharing one signature is what lets the four exports run in
    // a single loop.
    int (*layer)(
        QuillmereViewerHandle, const wchar_t*, const double*, int, const double*, int, const wchar_t*);
    // The OGR operation returns a new geometry that the caller owns, so the result has to go
    // straight into an Ogr.
    OGRGeometryH (*geos)(OGRGeometryH, OGRGeometryH);
    // The name the layer must get when the caller's name is blank.
    const char* defaultName;
};

const BinaryExport binaryExports[] = {
    { "union", QuillmereViewer_AddPolygonUnionLayer, OGR_G_Union, "Union Result" },
    { "intersection", QuillmereViewer_AddPolygonIntersectionLayer, OGR_G_Intersection,
        "Intersection Result" },
    { "difference", QuillmereViewer_AddPolygonDifferenceLayer, OGR_G_Difference, "Difference Result" },
    { "symmetrical difference", QuillmereViewer_AddPolygonSymmetricalDifferenceLayer, OGR_G_SymDifference,
        "SymDifference Result" },
};

// Runs five pairs of rings through four operations. The one combination with no area is the
// intersection of the disjoint squares, and there the export has to return -1 and add no layer. A
// hole is not stored as a second part of a feature: it arrives as a ring of its own, which is why
// the area is folded by the even-odd rule.
TEST(InteropTopologyExportsTest, BooleanLayersAgreeWithGeosAndSplitHolesIntoFeatures)
{
    struct Pair
    {
        const char* name;
        Coordinates a;
        Coordinates b;
    };
    const Pair pairs[] = {
        { "overlapping squares", square(0, 0, 10), square(5, 5, 10) },
        { "square and triangle", square(0, 0, 10), { 5, -5, 15, 5, 5, 15 } },
        { "square inside a square", square(0, 0, 10), square(3, 3, 4) },
        { "disjoint squares", square(0, 0, 10), square(20, 0, 10) },
        { "L and square", { 0, 0, 10, 0, 10, 2, 2, 2, 2, 10, 0, 10 }, square(1, 1, 4) },
    };
    for (const Pair& pair : pairs) {
        for (const BinaryExport& op : binaryExports) {
            SCOPED_TRACE(std::string(pair.name) + ", " + op.name);
            // Both sides get a before b, because difference depends on the order. The two input
            // polygons are temporaries that live until the end of this statement; the result does
            // not depend on them afterwards.
            const Ogr expected(op.geos(ogrPolygon({ pair.a }).get(), ogrPolygon({ pair.b }).get()));
            const double expectedArea = OGR_G_Area(expected.get());
            // A new viewer for each combination keeps layer 0 and the layer count free of earlier
            // results.
            Viewer viewer;
            // The name made of two blanks has to be treated like a missing one, which the check of
            // the default name below relies on.
            const int result = op.layer(viewer.handle, L"  ", pair.a.data(), pointCount(pair.a),
                pair.b.data(), pointCount(pair.b), nullptr);
            // Comparing with exactly 0 works because an empty geometry has an area of exactly 0,
            // with no rounding involved.
            if (expectedArea == 0) {
                EXPECT_EQ(result, -1);
                EXPECT_EQ(viewer.layerCount(), 0);
                continue;
            }
            ASSERT_EQ(result, 0);
            EXPECT_EQ(viewer.layer(0).name(), QString::fromLatin1(op.defaultName));
            const Rings rings = featureRings(viewer.layer(0));
            for (const Coordinates& ring : rings)
                EXPECT_TRUE(closed(ring));
            // The tolerance scales with the area: for an area of 84 it is 8.4e-8.
            EXPECT_NEAR(evenOddArea(rings), expectedArea, 1e-9 * expectedArea);
            // For the square inside a square, difference gives GEOS one polygon with one hole, so
            // 2 rings, and the layer must hold 2 features. Area alone would not show a ring that
            // was split or repeated in touching pieces.
            EXPECT_EQ(int(rings.size()), ogrRingCount(expected.get()));
        }
    }
}

// Covers the two-ring union first and the list union second, each as JSON and as a layer. The
// failure value is the empty array for text and -1 for layers, and a failed call must leave the
// layer count as it was.
TEST(InteropTopologyExportsTest, UnionsOfTwoRingsAndOfListsAgreeWithGeos)
{
    Viewer viewer;
    const Coordinates a = square(0, 0, 10);
    const Coordinates b = square(20, 0, 10);
    const Rings disjoint = ringsOf(textOf([&](wchar_t* buffer, int capacity) {
        return QuillmereViewer_UnionPolygonsJson(viewer.handle, a.data(), 4, b.data(), 4, buffer, capacity);
    }));
    EXPECT_EQ(disjoint.size(), 2u);
    EXPECT_NEAR(evenOddArea(disjoint), 200, 1e-9);
    // Three points of a still make a triangle, but two points of b are no ring. The whole union
    // fails instead of returning the valid ring alone.
    EXPECT_EQ(textOf([&](wchar_t* buffer, int capacity) {
        return QuillmereViewer_UnionPolygonsJson(viewer.handle, a.data(), 3, b.data(), 2, buffer, capacity);
    }),
        QStringLiteral("[]"));
    EXPECT_EQ(
        QuillmereViewer_AddPolygonUnionLayer(viewer.handle, nullptr, a.data(), 4, b.data(), 2, nullptr), -1);

    // Overlapping squares and triangles, some leaving a hole in the middle.
    Rings rings;
    // The lower left corners lie on a circle of radius 10 at steps of 45 degrees, so i = 0 starts
    // at (10, 0) and i = 1 near (7.07, 7.07).
    for (int i = 0; i < 8; ++i) {
        const double angle = i * M_PI / 4;
        rings.push_back(square(10 * std::cos(angle), 10 * std::sin(angle), 7));
    }
    // This triangle and the next overlap, since (36, 1) lies inside the first. They have to merge
    // into one ring.
    rings.push_back({ 30, 0, 40, 0, 35, 8 });
    rings.push_back({ 36, 1, 45, 3, 38, 9 });
    // The list layout of the interface: the points of all rings one after another, and a separate
    // count of points per ring. The ring at index 2 starts after the points of the first two, here
    // at double 2 * (4 + 4) = 16.
    Coordinates xy;
    std::vector<int> sizes;
    Ogr expected(OGR_G_CreateGeometry(wkbPolygon));
    for (const Coordinates& ring : rings) {
        xy.insert(xy.end(), ring.begin(), ring.end());
        sizes.push_back(pointCount(ring));
        // Folds the rings one at a time, beginning with an empty polygon, so the expected result
        // does not depend on any list operation in GEOS.
        expected.reset(OGR_G_Union(expected.get(), ogrPolygon({ ring }).get()));
    }
    const Rings united = ringsOf(textOf([&](wchar_t* buffer, int capacity) {
        return QuillmereViewer_UnionPolygonsOnListJson(
            viewer.handle, xy.data(), sizes.data(), int(sizes.size()), buffer, capacity);
    }));
    EXPECT_EQ(int(united.size()), ogrRingCount(expected.get()));
    EXPECT_NEAR(evenOddArea(united), OGR_G_Area(expected.get()), 1e-9 * OGR_G_Area(expected.get()));
    ASSERT_EQ(QuillmereViewer_AddPolygonUnionOnListLayer(
                  viewer.handle, nullptr, xy.data(), sizes.data(), int(sizes.size()), nullptr),
        0);
    EXPECT_EQ(viewer.layer(0).name(), QStringLiteral("UnionOnList Result"));
    // The layer and the JSON text must agree on the number of rings; area was already checked on
    // the text.
    EXPECT_EQ(featureRings(viewer.layer(0)).size(), united.size());

    // One short ring fails the list, although the others are valid.
    const int shortList[] = { 4, 4, 2 };
    EXPECT_EQ(textOf([&](wchar_t* buffer, int capacity) {
        return QuillmereViewer_UnionPolygonsOnListJson(
            viewer.handle, xy.data(), shortList, 3, buffer, capacity);
    }),
        QStringLiteral("[]"));
    EXPECT_EQ(
        QuillmereViewer_AddPolygonUnionOnListLayer(viewer.handle, nullptr, xy.data(), shortList, 3, nullptr),
        -1);
    // Only the one successful list union has left a layer. The failed calls, including the
    // two-ring one near the top, must not have added an empty one.
    EXPECT_EQ(viewer.layerCount(), 1);
}

// Both hull layers are added before either is read, which also pins down the layer order: the one
// added first has moved to index 1 by the time of the checks.
TEST(InteropTopologyExportsTest, HullsCoverBothRingsAsGeosDoes)
{
    Viewer viewer;
    const Coordinates a = { 0, 0, 4, 1, 1, 4 };
    const Coordinates b = { 10, 0, 12, 5, 9, 3 };
    ASSERT_EQ(QuillmereViewer_AddPolygonConvexHullTwoLayer(
                  viewer.handle, nullptr, a.data(), 3, b.data(), 3, nullptr),
        0);
    ASSERT_EQ(QuillmereViewer_AddPolygonConvexHullLayer(viewer.handle, L"hull", a.data(), 3, nullptr), 0);
    EXPECT_EQ(viewer.layer(1).name(), QStringLiteral("Convex Hull"));
    EXPECT_EQ(viewer.layer(0).name(), QStringLiteral("hull"));
    // The collection takes over both polygons, so release() has to give up ownership in the Ogr
    // temporaries first. The hull of the collection covers the two triangles together.
    Ogr both(OGR_G_CreateGeometry(wkbGeometryCollection));
    OGR_G_AddGeometryDirectly(both.get(), ogrPolygon({ a }).release());
    OGR_G_AddGeometryDirectly(both.get(), ogrPolygon({ b }).release());
    const Ogr expected(OGR_G_ConvexHull(both.get()));
    EXPECT_NEAR(evenOddArea(featureRings(viewer.layer(1))), OGR_G_Area(expected.get()), 1e-9);
    // A triangle is its own hull, so the area is that of a: (4 * 4 - 1 * 1) / 2 = 7.5.
    EXPECT_NEAR(evenOddArea(featureRings(viewer.layer(0))), 7.5, 1e-9);
}

// The arc starts and ends outside the square and rises by half a unit per unit of x. It enters at
// (0, 2.5) and leaves at (10, 7.5), so each half has an area of 10 * (2.5 + 7.5) / 2 = 50.
TEST(InteropTopologyExportsTest, SplitHalvesAgreeWithGeosInOneFlatRingList)
{
    Viewer viewer;
    const Coordinates ring = square(0, 0, 10);
    const Coordinates arc = { -1, 2, 11, 8 };
    const QString text = textOf([&](wchar_t* buffer, int capacity) {
        return QuillmereViewer_SplitPolygonByArcJson(
            viewer.handle, ring.data(), 4, arc.data(), 2, buffer, capacity);
    });
    // Rings of both pieces, not one array per piece.
    EXPECT_TRUE(QJsonDocument::fromJson(text.toUtf8()).array().at(0).toArray().at(0).isObject());
    Rings halves = ringsOf(text);
    // Fatal on purpose, because both halves are read by index below.
    ASSERT_EQ(halves.size(), 2u);
    const Ogr square_(ogrPolygon({ ring }));
    // The expected halves are made without a split operation: a large polygon bounded above by the
    // arc and reaching down to y = -100 is intersected with the square, and its mirror case
    // reaches up to 100.
    const Ogr below(
        OGR_G_Intersection(square_.get(), ogrPolygon({ { -1, 2, 11, 8, 11, -100, -1, -100 } }).get()));
    const Ogr above(
        OGR_G_Intersection(square_.get(), ogrPolygon({ { -1, 2, 11, 8, 11, 100, -1, 100 } }).get()));
    std::vector<double> areas { evenOddArea({ halves[0] }), evenOddArea({ halves[1] }) };
    std::vector<double> expected { OGR_G_Area(below.get()), OGR_G_Area(above.get()) };
    // Neither side promises which half comes first, so the areas are paired by size.
    std::sort(areas.begin(), areas.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_NEAR(areas[0], expected[0], 1e-9);
    EXPECT_NEAR(areas[1], expected[1], 1e-9);

    ASSERT_EQ(QuillmereViewer_AddPolygonSplitByArcLayer(
                  viewer.handle, nullptr, ring.data(), 4, arc.data(), 2, nullptr),
        0);
    EXPECT_EQ(viewer.layer(0).name(), QStringLiteral("SplitByArc Result"));
    EXPECT_EQ(featureRings(viewer.layer(0)).size(), 2u);
    EXPECT_EQ(QuillmereViewer_AddPolygonSplitByArcLayer(
                  viewer.handle, nullptr, ring.data(), 4, arc.data(), 1, nullptr),
        -1);
}

TEST(InteropTopologyExportsTest, CentroidsAgreeWithGeosAndTheLabelPointLiesInside)
{
    Viewer viewer;
    struct Case
    {
        const char* name;
        Coordinates ring;
        bool centroidInside;
    };
    // The L shows why a label point is needed. Its parts are 30 at (5, 1.5) and 21 at (1.5, 6.5),
    // so the centroid is at 181.5 / 51, about 3.56, in both x and y. That is beyond the inner
    // corner at (3, 3) and so outside the ring.
    const Case cases[] = {
        { "triangle", { 0, 0, 6, 0, 0, 3 }, true },
        { "closed square", { 0, 0, 4, 0, 4, 4, 0, 4, 0, 0 }, true },
        { "closed L whose centroid is outside", { 0, 0, 10, 0, 10, 3, 3, 3, 3, 10, 0, 10, 0, 0 }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = textOf([&](wchar_t* buffer, int capacity) {
            return QuillmereViewer_GetPolygonCentroidInfoJson(
                viewer.handle, c.ring.data(), pointCount(c.ring), buffer, capacity);
        });
        // Keys in alphabetical order.
        EXPECT_TRUE(text.startsWith(QStringLiteral("{\"centroid\":{\"x\":")));
        // The closing quote in each searched key matters: without it, "labelPoint" would also
        // match the start of "labelPointInside".
        EXPECT_LT(text.indexOf(QStringLiteral("\"centroidInside\"")),
            text.indexOf(QStringLiteral("\"labelPoint\"")));
        EXPECT_LT(text.indexOf(QStringLiteral("\"labelPoint\"")),
            text.indexOf(QStringLiteral("\"labelPointInside\"")));
        const QJsonObject info = QJsonDocument::fromJson(text.toUtf8()).object();
        Ogr centroid(OGR_G_CreateGeometry(wkbPoint));
        // OGR writes the centroid into an existing point instead of returning a new geometry, so
        // the point has to be created first.
        ASSERT_EQ(OGR_G_Centroid(ogrPolygon({ c.ring }).get(), centroid.get()), OGRERR_NONE);
        EXPECT_NEAR(info[QStringLiteral("centroid")][QStringLiteral("x")].toDouble(),
            OGR_G_GetX(centroid.get(), 0), 1e-9);
        EXPECT_NEAR(info[QStringLiteral("centroid")][QStringLiteral("y")].toDouble(),
            OGR_G_GetY(centroid.get(), 0), 1e-9);
        EXPECT_EQ(info[QStringLiteral("centroidInside")].toBool(), c.centroidInside);
        EXPECT_TRUE(info[QStringLiteral("labelPointInside")].toBool());
        Ogr label(OGR_G_CreateGeometry(wkbPoint));
        OGR_G_AddPoint_2D(label.get(), info[QStringLiteral("labelPoint")][QStringLiteral("x")].toDouble(),
            info[QStringLiteral("labelPoint")][QStringLiteral("y")].toDouble());
        // A point on the boundary is not within a polygon by this predicate, so the label point
        // has to be strictly inside. This checks the export's own labelPointInside flag against
        // GEOS.
        EXPECT_TRUE(OGR_G_Within(label.get(), ogrPolygon({ c.ring }).get())) << text.toStdString();
    }
}

// The second line climbs only from 2 to 2.5 and so crosses each of the four zigzag segments once.
// The first crossing solves 2x = 2.05 + 0.05x, which gives x of about 1.051 and y of about 2.103.
TEST(InteropTopologyExportsTest, CrossingsAgreeWithGeos)
{
    Viewer viewer;
    const Coordinates zigzag = { 0, 0, 2, 4, 4, 0, 6, 4, 8, 0 };
    const Coordinates across = { -1, 2, 9, 2.5 };
    const Coordinates found
        = coordinatesOf(QJsonDocument::fromJson(textOf([&](wchar_t* buffer, int capacity) {
              return QuillmereViewer_GetPolylineCrossingsJson(
                  viewer.handle, zigzag.data(), 5, across.data(), 2, buffer, capacity);
          }).toUtf8())
                            .array());
    const Ogr expected(OGR_G_Intersection(ogrLine(zigzag).get(), ogrLine(across).get()));
    std::vector<std::pair<double, double>> ours;
    std::vector<std::pair<double, double>> geos;
    for (std::size_t i = 0; i + 1 < found.size(); i += 2)
        ours.emplace_back(found[i], found[i + 1]);
    for (int i = 0; i < OGR_G_GetGeometryCount(expected.get()); ++i) {
        OGRGeometryH point = OGR_G_GetGeometryRef(expected.get(), i);
        geos.emplace_back(OGR_G_GetX(point, 0), OGR_G_GetY(point, 0));
    }
    // The crossings may be listed in different orders, so both sides are sorted by x and then y.
    // Their x values lie far apart, and rounding cannot swap two neighbours.
    std::sort(ours.begin(), ours.end());
    std::sort(geos.begin(), geos.end());
    // The fixed count of 4 keeps two empty lists from passing as equal.
    ASSERT_EQ(ours.size(), 4u);
    ASSERT_EQ(ours.size(), geos.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
        EXPECT_NEAR(ours[i].first, geos[i].first, 1e-9);
        EXPECT_NEAR(ours[i].second, geos[i].second, 1e-9);
    }

    // A tolerance that is not above 0 is reported as 0; keys alphabetical.
    const Coordinates line = { 0, 0, 10, 0 };
    // The point (5, 1) is one unit from the line. With the tolerance taken as 0 it does not touch,
    // so the crossings stay empty.
    EXPECT_EQ(textOf([&](wchar_t* buffer, int capacity) {
        return QuillmereViewer_GetLinePointToleranceInfoJson(
            viewer.handle, line.data(), 2, buffer, capacity, 5, 1, -1);
    }),
        QStringLiteral(R"({"crossings":[],"intersects":false,"tolerance":0})"));
    const QJsonObject near = QJsonDocument::fromJson(textOf([&](wchar_t* buffer, int capacity) {
        return QuillmereViewer_GetLinePointToleranceInfoJson(
            viewer.handle, line.data(), 2, buffer, capacity, 5, 0, 1);
    }).toUtf8())
                                 .object();
    EXPECT_EQ(near[QStringLiteral("tolerance")].toDouble(), 1);
    EXPECT_TRUE(near[QStringLiteral("intersects")].toBool());
    EXPECT_EQ(near[QStringLiteral("crossings")].toArray().size(), 1);
    // NaN is not above 0; an infinite tolerance is kept and written null.
    for (const auto& [given, written] : { std::pair(nan, "0"), std::pair(inf, "null") }) {
        // A lambda cannot capture a structured binding before C++20, so the value is copied into a
        // plain variable first.
        const double tolerance = given;
        const QString info = textOf([&](wchar_t* buffer, int capacity) {
            return QuillmereViewer_GetLinePointToleranceInfoJson(
                viewer.handle, line.data(), 2, buffer, capacity, 5, 1, tolerance);
        });
        // Checking the end of the text is enough because tolerance is the last key in alphabetical
        // order.
        EXPECT_TRUE(info.endsWith(QStringLiteral("\"tolerance\":%1}").arg(QLatin1String(written))))
            << info.toStdString();
    }
}

TEST(InteropTopologyExportsTest, BuffersRefuseDistancesNotAboveZeroAndRaiseSegmentsToOne)
{
    Viewer viewer;
    const Coordinates line = { 0, 0, 10, 0 };
    const Coordinates ring = square(0, 0, 10);
    // NaN is the case to watch: distance <= 0 is false for it, so a check written that way would
    // let it pass. The refusal has to hold for whatever is not greater than 0.
    for (double distance : { 0.0, -1.0, nan }) {
        SCOPED_TRACE(distance);
        EXPECT_FALSE(QuillmereViewer_AddPointBufferShape(viewer.handle, 4, nullptr, 0, 0, distance));
        EXPECT_FALSE(
            QuillmereViewer_AddPolylineBufferShape(viewer.handle, line.data(), 2, 4, nullptr, distance));
        EXPECT_FALSE(
            QuillmereViewer_AddPolygonBufferShape(viewer.handle, ring.data(), 4, 4, nullptr, distance));
        EXPECT_EQ(
            QuillmereViewer_AddPointBufferLayer(viewer.handle, nullptr, 4, nullptr, 0, 0, distance), -1);
        EXPECT_EQ(QuillmereViewer_AddPolylineBufferLayer(
                      viewer.handle, nullptr, line.data(), 2, 4, nullptr, distance),
            -1);
        EXPECT_EQ(QuillmereViewer_AddPolygonBufferLayer(
                      viewer.handle, nullptr, ring.data(), 4, 4, nullptr, distance),
            -1);
    }
    // A line needs two points and a ring three, even when the distance is valid. The NaN centre
    // two lines down shows that the point's own coordinates are checked too.
    EXPECT_FALSE(QuillmereViewer_AddPolylineBufferShape(viewer.handle, line.data(), 1, 4, nullptr, 1));
    EXPECT_FALSE(QuillmereViewer_AddPolygonBufferShape(viewer.handle, ring.data(), 2, 4, nullptr, 1));
    EXPECT_FALSE(QuillmereViewer_AddPointBufferShape(viewer.handle, 4, nullptr, nan, 0, 1));
    EXPECT_EQ(viewer.overlayCount(), 0);
    EXPECT_EQ(viewer.layerCount(), 0);

    EXPECT_TRUE(QuillmereViewer_AddPointBufferShape(viewer.handle, 4, nullptr, 0, 0, 2));
    EXPECT_TRUE(QuillmereViewer_AddPolylineBufferShape(viewer.handle, line.data(), 2, 4, nullptr, 2));
    EXPECT_TRUE(QuillmereViewer_AddPolygonBufferShape(viewer.handle, ring.data(), 4, 4, nullptr, 2));
    // Three shapes from three successful calls; the refused ones before them left nothing in the
    // overlay.
    EXPECT_EQ(viewer.overlayCount(), 3);

    // Segments of 1, 0 and -3 all give the ring of 8 vertices plus its
    // closing point.
    std::vector<Rings> pointBuffers;
    // The blank name is used for 0 and -3 and null for 1, so both forms must lead to the default
    // name. Each new layer is read at index 0 before the next one is added.
    for (int segments : { 1, 0, -3 }) {
        ASSERT_EQ(QuillmereViewer_AddPointBufferLayer(
                      viewer.handle, segments == 1 ? nullptr : L" ", segments, nullptr, 5, 5, 2),
            0);
        EXPECT_EQ(viewer.layer(0).name(), QStringLiteral("Point Buffer"));
        pointBuffers.push_back(featureRings(viewer.layer(0)));
    }
    ASSERT_EQ(pointBuffers[0].size(), 1u);
    EXPECT_EQ(pointCount(pointBuffers[0][0]), 9);
    EXPECT_TRUE(closed(pointBuffers[0][0]));
    // Compared exactly and not within a tolerance: raising the segment count to 1 has to lead to
    // the very same calculation.
    EXPECT_EQ(pointBuffers[1], pointBuffers[0]);
    EXPECT_EQ(pointBuffers[2], pointBuffers[0]);

    ASSERT_EQ(
        QuillmereViewer_AddPolylineBufferLayer(viewer.handle, nullptr, line.data(), 2, 8, nullptr, 1), 0);
    EXPECT_EQ(viewer.layer(0).name(), QStringLiteral("Polyline Buffer"));
    // The corners of this buffer stay square even with 8 segments: (10 + 2) * (10 + 2) = 144.
    // Rounded corners would give 100 + 40 + pi, about 143.14.
    ASSERT_EQ(
        QuillmereViewer_AddPolygonBufferLayer(viewer.handle, nullptr, ring.data(), 4, 8, nullptr, 1), 0);
    EXPECT_EQ(viewer.layer(0).name(), QStringLiteral("Polygon Buffer"));
    // The offset ring holds the square and is one unit off each side.
    EXPECT_NEAR(evenOddArea(featureRings(viewer.layer(0))), 144, 1e-9);
}

TEST(InteropTopologyExportsTest, RepairsSimplificationAndChecks)
{
    Viewer viewer;
    // A line with a repeated vertex, then a part that cleans down to one point.
    const Coordinates xy = { 0, 0, 0, 0, 5, 5, 7, 7, 7, 7 };
    // Splits the five points into (0,0), (0,0), (5,5) and then (7,7), (7,7).
    const int sizes[] = { 3, 2 };
    const auto fixed = [&](int type) {
        return textOf([&](wchar_t* buffer, int capacity) {
            return QuillmereViewer_FixPolylineJson(
                viewer.handle, xy.data(), sizes, 2, type, buffer, capacity);
        });
    };
    // Type 1 keeps a place for the second part although it has fewer than two points left, so the
    // array still matches the input parts one to one.
    const QJsonArray kept = QJsonDocument::fromJson(fixed(1).toUtf8()).array();
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept.at(0).toArray().size(), 2);
    EXPECT_LT(kept.at(1).toArray().size(), 2);
    // Type 2 drops the part that is too short. Type 7 has to give the same text as type 2.
    EXPECT_EQ(fixed(2), QStringLiteral(R"([[{"x":0,"y":0},{"x":5,"y":5}]])"));
    EXPECT_EQ(fixed(7), fixed(2));
    ASSERT_EQ(
        QuillmereViewer_AddFixedPolylineLayer(viewer.handle, nullptr, xy.data(), sizes, 2, 1, nullptr), 0);
    EXPECT_EQ(viewer.layer(0).name(), QStringLiteral("Fixed Polyline"));
    // Although type 1 keeps the short part in the JSON, the layer gets no feature for it.
    EXPECT_EQ(featureRings(viewer.layer(0)), Rings({ { 0, 0, 5, 5 } }));
    // Skips the first part, which is 3 points or 6 doubles, and passes only the one that
    // collapses. With nothing left to draw, the call fails and adds no layer.
    EXPECT_EQ(QuillmereViewer_AddFixedPolylineLayer(
                  viewer.handle, nullptr, xy.data() + 6, sizes + 1, 1, 2, nullptr),
        -1);

    // A square beside a bow tie: the bow tie goes.
    const Coordinates rings = { 0, 0, 10, 0, 10, 10, 0, 10, 20, 0, 30, 10, 30, 0, 20, 10 };
    // The second ring runs (20,0), (30,10), (30,0), (20,10), so its first and third edges cross at
    // (25, 5). It starts at double 8, which is the offset used below to pass it alone.
    const int ringSizes[] = { 4, 4 };
    ASSERT_EQ(QuillmereViewer_AddPolygonFindAndDeleteLoopsLayer(
                  viewer.handle, nullptr, rings.data(), ringSizes, 2, nullptr),
        0);
    EXPECT_EQ(viewer.layer(0).name(), QStringLiteral("FindAndDeleteLoops Result"));
    EXPECT_EQ(featureRings(viewer.layer(0)).size(), 1u);
    EXPECT_EQ(QuillmereViewer_AddPolygonFindAndDeleteLoopsLayer(
                  viewer.handle, nullptr, rings.data() + 8, ringSizes + 1, 1, nullptr),
        -1);
    EXPECT_TRUE(QuillmereViewer_CheckPolygonRing(viewer.handle, rings.data(), 4));
    EXPECT_FALSE(QuillmereViewer_CheckPolygonRing(viewer.handle, rings.data() + 8, 4));

    // One ring as one array of points, never nested.
    const Coordinates nearlyStraight = { 0, 0, 5, 0.001, 10, 0, 10, 10, 0, 10 };
    // The vertex (5, 0.001) is 0.001 away from the straight edge, well under the tolerance of 0.1,
    // so five points become four.
    const QJsonArray simplified = QJsonDocument::fromJson(textOf([&](wchar_t* buffer, int capacity) {
        return QuillmereViewer_SimplifyPolygonRingJson(
            viewer.handle, nearlyStraight.data(), 5, buffer, capacity, 0.1);
    }).toUtf8())
                                      .array();
    EXPECT_EQ(simplified.size(), 4);
    EXPECT_TRUE(simplified.at(0).isObject());
    // No particular ring is expected for these tolerances, only that the text still parses as an
    // array.
    for (double tolerance : { nan, inf, -1.0 }) {
        SCOPED_TRACE(tolerance);
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(textOf([&](wchar_t* buffer, int capacity) {
            return QuillmereViewer_SimplifyPolygonRingJson(
                viewer.handle, nearlyStraight.data(), 5, buffer, capacity, tolerance);
        }).toUtf8(),
            &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError);
        EXPECT_TRUE(document.isArray());
    }
}

// The relation text holds nine characters, one for each pairing of interior, boundary and exterior
// of the two shapes. Input that is too short gives an empty text, or false from the pattern form.
TEST(InteropTopologyExportsTest, RelationsAndTheirFailures)
{
    Viewer viewer;
    const Coordinates a = square(0, 0, 10);
    const Coordinates b = square(5, 5, 10);
    const auto relateRings = [&](int countB) {
        return textOf([&](wchar_t* buffer, int capacity) {
            return QuillmereViewer_RelatePolygonRings(
                viewer.handle, a.data(), 4, b.data(), countB, buffer, capacity);
        });
    };
    const QString overlap = relateRings(4);
    EXPECT_EQ(overlap.size(), 9);
    EXPECT_EQ(relateRings(2), QString());
    // The empty text has length 0, so the sizing call alone returns the same number for a failed
    // relation as for a text without characters.
    EXPECT_EQ(QuillmereViewer_RelatePolygonRings(viewer.handle, a.data(), 4, b.data(), 2, nullptr, 0), 0);
    EXPECT_TRUE(
        QuillmereViewer_RelatePolygonRingsPattern(viewer.handle, a.data(), 4, b.data(), 4, L"*********"));
    // A relation text is itself a valid pattern, and matching the pair against its own result has
    // to succeed. The temporary wide string lives until the call returns.
    EXPECT_TRUE(QuillmereViewer_RelatePolygonRingsPattern(
        viewer.handle, a.data(), 4, b.data(), 4, overlap.toStdWString().c_str()));
    // The short ring decides the result before the pattern matters, so even a wildcard gives
    // false.
    EXPECT_FALSE(QuillmereViewer_RelatePolygonRingsPattern(viewer.handle, a.data(), 4, b.data(), 2, L"*"));

    const Coordinates lineA = { 0, 0, 10, 10 };
    const Coordinates lineB = { 0, 10, 10, 0 };
    const QString crossing = textOf([&](wchar_t* buffer, int capacity) {
        return QuillmereViewer_RelatePolylines(
            viewer.handle, lineA.data(), 2, lineB.data(), 2, buffer, capacity);
    });
    EXPECT_EQ(crossing.size(), 9);
    EXPECT_NE(crossing, overlap);
    EXPECT_FALSE(
        QuillmereViewer_RelatePolylinesPattern(viewer.handle, lineA.data(), 2, lineB.data(), 2, nullptr));
    // An empty pattern matches while the null one above does not, so the two must not be treated
    // alike.
    EXPECT_TRUE(QuillmereViewer_RelatePolylinesPattern(viewer.handle, lineA.data(), 2, lineB.data(), 2, L""));
    EXPECT_EQ(viewer.layerCount(), 0);
}

// ---- Arcs ----

struct ArcList
{
    Coordinates xy;
    std::vector<int> sizes;
    // Builds the list layout for arcs. The sum of sizes is half the length of xy, and an arc's
    // points start where those of the arcs before it end. A one-point arc is kept as it is, since
    // several tests need a list that has to be refused.
    explicit ArcList(const Rings& arcs)
    {
        for (const Coordinates& arc : arcs) {
            xy.insert(xy.end(), arc.begin(), arc.end());
            sizes.push_back(pointCount(arc));
        }
    }
};

// The result is the index of the matching arc, or -1. The cases place the tolerance between 1e-10,
// which still matches, and 1e-6, which does not. Direction and vertex count must agree as well, so
// the same path with an extra vertex at 0.5 is no match.
TEST(InteropTopologyExportsTest, MatchingArcsKeepTheirDirectionWithinTheTolerance)
{
    Viewer viewer;
    const Coordinates arc = { 0, 0, 1, 0 };
    struct Case
    {
        const char* name;
        Rings list;
        int index;
    };
    const Case cases[] = {
        { "second of two", { { 5, 5, 6, 6 }, { 0, 0, 1, 0 } }, 1 },
        { "reversed", { { 1, 0, 0, 0 } }, -1 },
        { "shifted by 1e-10", { { 1e-10, 0, 1 + 1e-10, 0 } }, 0 },
        { "shifted by 1e-6", { { 1e-6, 0, 1 + 1e-6, 0 } }, -1 },
        { "more vertices", { { 0, 0, 0.5, 0, 1, 0 } }, -1 },
        { "a one-point arc fails the list", { { 0, 0, 1, 0 }, { 3, 3 } }, -1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ArcList list(c.list);
        EXPECT_EQ(QuillmereViewer_FindMatchingArcIndex(viewer.handle, arc.data(), 2, list.xy.data(),
                      list.sizes.data(), int(list.sizes.size())),
            c.index);
    }
    // The list holds an exact match, so each -1 below comes from the one argument that is spoilt:
    // a one-point arc, a count of 0, or null coordinates.
    const ArcList one({ arc });
    EXPECT_EQ(QuillmereViewer_FindMatchingArcIndex(
                  viewer.handle, arc.data(), 1, one.xy.data(), one.sizes.data(), 1),
        -1);
    EXPECT_EQ(QuillmereViewer_FindMatchingArcIndex(
                  viewer.handle, arc.data(), 2, one.xy.data(), one.sizes.data(), 0),
        -1);
    EXPECT_EQ(
        QuillmereViewer_FindMatchingArcIndex(viewer.handle, arc.data(), 2, nullptr, one.sizes.data(), 1), -1);
}

TEST(InteropTopologyExportsTest, ArcsAreCutWhereGeosSeesThemCrossAndJoinedWhereTheyMeet)
{
    Viewer viewer;
    const Coordinates arc = { 0, 0, 10, 0 };
    // Only the first of these arcs meets the x axis segment, at (4, 0). The second is far away and
    // must not add a feature or a cut.
    const ArcList crossing({ { 4, -5, 4, 5 }, { 20, 20, 30, 30 } });
    ASSERT_EQ(QuillmereViewer_AddArcSplitOnCrossLayer(
                  viewer.handle, L"  ", arc.data(), 2, crossing.xy.data(), crossing.sizes.data(), 2, nullptr),
        0);
    EXPECT_EQ(viewer.layer(0).name(), QStringLiteral("Split Arc Result"));
    const Rings pieces = featureRings(viewer.layer(0));
    ASSERT_EQ(pieces.size(), 2u);
    // GEOS gives a single point here, so its x can be read directly from the result.
    const Ogr cut(OGR_G_Intersection(ogrLine(arc).get(), ogrLine({ 4, -5, 4, 5 }).get()));
    // The last x of the first piece and the first x of the second are the cut. This also requires
    // the pieces to keep the direction of the arc, with lengths 4 and 6 that add up to 10.
    EXPECT_NEAR(pieces[0][pieces[0].size() - 2], OGR_G_GetX(cut.get(), 0), 1e-9);
    EXPECT_NEAR(pieces[1][0], OGR_G_GetX(cut.get(), 0), 1e-9);
    EXPECT_NEAR(OGR_G_Length(ogrLine(pieces[0]).get()) + OGR_G_Length(ogrLine(pieces[1]).get()), 10, 1e-9);

    // An arc that meets nothing is still added, as a copy.
    const ArcList apart({ { 20, 20, 30, 30 } });
    ASSERT_EQ(QuillmereViewer_AddArcMakeConnectedLayer(
                  viewer.handle, nullptr, arc.data(), 2, apart.xy.data(), apart.sizes.data(), 1, nullptr),
        0);
    EXPECT_EQ(viewer.layer(0).name(), QStringLiteral("Connected Arc"));
    EXPECT_EQ(featureRings(viewer.layer(0)), Rings({ arc }));
    const ArcList meeting({ { 10, 0, 10, 10 } });
    ASSERT_EQ(QuillmereViewer_AddArcMakeConnectedLayer(
                  viewer.handle, nullptr, arc.data(), 2, meeting.xy.data(), meeting.sizes.data(), 1, nullptr),
        0);
    // The second arc begins where the first one ends, at (10, 0), so the two join into one line of
    // length 10 + 10 = 20.
    const Rings joined = featureRings(viewer.layer(0));
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_NEAR(OGR_G_Length(ogrLine(joined[0]).get()), 20, 1e-9);

    // The first arc alone would cut, but the one-point arc has to make both calls fail. The layer
    // count is remembered because earlier steps have already added layers.
    const ArcList withShort({ { 4, -5, 4, 5 }, { 1, 1 } });
    const int layers = viewer.layerCount();
    EXPECT_EQ(QuillmereViewer_AddArcSplitOnCrossLayer(viewer.handle, nullptr, arc.data(), 2,
                  withShort.xy.data(), withShort.sizes.data(), 2, nullptr),
        -1);
    EXPECT_EQ(QuillmereViewer_AddArcMakeConnectedLayer(viewer.handle, nullptr, arc.data(), 2,
                  withShort.xy.data(), withShort.sizes.data(), 2, nullptr),
        -1);
    EXPECT_EQ(viewer.layerCount(), layers);
}

// ---- Every export at once ----

// One ring, one line, and an item list of the two (as rings or arcs).
struct ExportInputs
{
    Coordinates ring;
    Coordinates line;
    Coordinates items;
    std::vector<int> sizes;
    ExportInputs(Coordinates ring_, Coordinates line_)
        : ring(std::move(ring_))
        , line(std::move(line_))
    {
        // Reads the members and not the parameters, which have been moved from by now. The ring is
        // item 0 and the line item 1, so sizes for a square and a two-point line are 4 and 2.
        items = ring;
        items.insert(items.end(), line.begin(), line.end());
        sizes = { pointCount(ring), pointCount(line) };
    }
};

// Each export called with the given viewer and the inputs, which must
// outlive the calls; the result as text (texts themselves, numbers and bools
// printed).
std::vector<std::pair<const char*, std::function<QString(QuillmereViewerHandle)>>> everyExport(
    const ExportInputs& inputs)
{
    // The lambdas copy these pointers and counts, not the vectors behind them, so building the
    // table is cheap but binds it to the inputs.
    const double* r = inputs.ring.data();
    const double* l = inputs.line.data();
    const int rn = pointCount(inputs.ring);
    const int ln = pointCount(inputs.line);
    const double* t = inputs.items.data();
    const int* s = inputs.sizes.data();
    const auto number = [](int value) { return QString::number(value); };
    const auto flag = [](bool value) { return QString::fromLatin1(value ? "true" : "false"); };
    const auto text = [](auto call) { return textOf(call); };
    // Adding an export means adding a row here. The name also selects the expected failure value
    // in the null viewer test, where the ending Json stands for an empty array unless the name is
    // listed there.
    return {
        { "AddPointBufferShape",
            [=](auto h) { return flag(QuillmereViewer_AddPointBufferShape(h, 2, nullptr, r[0], r[1], 1)); } },
        { "AddPolylineBufferShape",
            [=](auto h) { return flag(QuillmereViewer_AddPolylineBufferShape(h, l, ln, 2, nullptr, 1)); } },
        { "AddPolygonBufferShape",
            [=](auto h) { return flag(QuillmereViewer_AddPolygonBufferShape(h, r, rn, 2, nullptr, 1)); } },
        { "AddPointBufferLayer",
            [=](auto h) {
                // The first point of the ring is the centre, so the non-finite cases reach this
                // export too.
                return number(QuillmereViewer_AddPointBufferLayer(h, nullptr, 2, nullptr, r[0], r[1], 1));
            } },
        { "AddPolylineBufferLayer",
            [=](auto h) {
                return number(QuillmereViewer_AddPolylineBufferLayer(h, nullptr, l, ln, 2, nullptr, 1));
            } },
        { "AddPolygonBufferLayer",
            [=](auto h) {
                return number(QuillmereViewer_AddPolygonBufferLayer(h, nullptr, r, rn, 2, nullptr, 1));
            } },
        { "AddPolygonUnionLayer",
            [=](auto h) {
                return number(QuillmereViewer_AddPolygonUnionLayer(h, nullptr, r, rn, r, rn, nullptr));
            } },
        { "AddPolygonIntersectionLayer",
            [=](auto h) {
                return number(QuillmereViewer_AddPolygonIntersectionLayer(h, nullptr, r, rn, r, rn, nullptr));
            } },
        { "AddPolygonDifferenceLayer",
            [=](auto h) {
                // The line stands in as the second ring. With only two points it is refused for
                // its count, so inputs meant to reach the geometry need a line of three points or
                // more.
                return number(QuillmereViewer_AddPolygonDifferenceLayer(h, nullptr, r, rn, l, ln, nullptr));
            } },
        { "AddPolygonSymmetricalDifferenceLayer",
            [=](auto h) {
                return number(
                    QuillmereViewer_AddPolygonSymmetricalDifferenceLayer(h, nullptr, r, rn, l, ln, nullptr));
            } },
        { "AddPolygonConvexHullTwoLayer",
            [=](auto h) {
                return number(
                    QuillmereViewer_AddPolygonConvexHullTwoLayer(h, nullptr, r, rn, l, ln, nullptr));
            } },
        { "AddPolygonConvexHullLayer",
            [=](auto h) {
                return number(QuillmereViewer_AddPolygonConvexHullLayer(h, nullptr, r, rn, nullptr));
            } },
        { "UnionPolygonsJson",
            [=](auto h) {
                return text([=](wchar_t* b, int c) {
                    return QuillmereViewer_UnionPolygonsJson(h, r, rn, r, rn, b, c);
                });
            } },
        { "AddPolygonSplitByArcLayer",
            [=](auto h) {
                return number(QuillmereViewer_AddPolygonSplitByArcLayer(h, nullptr, r, rn, l, ln, nullptr));
            } },
        { "SplitPolygonByArcJson",
            [=](auto h) {
                return text([=](wchar_t* b, int c) {
                    return QuillmereViewer_SplitPolygonByArcJson(h, r, rn, l, ln, b, c);
                });
            } },
        { "AddPolygonUnionOnListLayer",
            [=](auto h) {
                // The list is the ring followed by the line, both read as rings here; the arc
                // exports further down read the same list as arcs.
                return number(QuillmereViewer_AddPolygonUnionOnListLayer(h, nullptr, t, s, 2, nullptr));
            } },
        { "UnionPolygonsOnListJson",
            [=](auto h) {
                return text([=](wchar_t* b, int c) {
                    return QuillmereViewer_UnionPolygonsOnListJson(h, t, s, 2, b, c);
                });
            } },
        { "AddFixedPolylineLayer",
            [=](auto h) {
                return number(QuillmereViewer_AddFixedPolylineLayer(h, nullptr, t, s, 2, 1, nullptr));
            } },
        { "FixPolylineJson",
            [=](auto h) {
                return text(
                    [=](wchar_t* b, int c) { return QuillmereViewer_FixPolylineJson(h, t, s, 2, 1, b, c); });
            } },
        { "AddPolygonFindAndDeleteLoopsLayer",
            [=](auto h) {
                return number(
                    QuillmereViewer_AddPolygonFindAndDeleteLoopsLayer(h, nullptr, t, s, 2, nullptr));
            } },
        { "SimplifyPolygonRingJson",
            [=](auto h) {
                return text([=](wchar_t* b, int c) {
                    return QuillmereViewer_SimplifyPolygonRingJson(h, r, rn, b, c, 0.5);
                });
            } },
        { "CheckPolygonRing", [=](auto h) { return flag(QuillmereViewer_CheckPolygonRing(h, r, rn)); } },
        { "RelatePolygonRings",
            [=](auto h) {
                return text([=](wchar_t* b, int c) {
                    return QuillmereViewer_RelatePolygonRings(h, r, rn, r, rn, b, c);
                });
            } },
        { "RelatePolygonRingsPattern",
            [=](auto h) { return flag(QuillmereViewer_RelatePolygonRingsPattern(h, r, rn, r, rn, L"*")); } },
        { "RelatePolylines",
            [=](auto h) {
                return text([=](wchar_t* b, int c) {
                    return QuillmereViewer_RelatePolylines(h, l, ln, r, rn, b, c);
                });
            } },
        { "RelatePolylinesPattern",
            [=](auto h) { return flag(QuillmereViewer_RelatePolylinesPattern(h, l, ln, r, rn, L"*")); } },
        { "GetPolylineCrossingsJson",
            [=](auto h) {
                return text([=](wchar_t* b, int c) {
                    return QuillmereViewer_GetPolylineCrossingsJson(h, l, ln, r, rn, b, c);
                });
            } },
        { "GetLinePointToleranceInfoJson",
            [=](auto h) {
                return text([=](wchar_t* b, int c) {
                    // The first ring point is tested against the line, with a tolerance of 1.
                    return QuillmereViewer_GetLinePointToleranceInfoJson(h, l, ln, b, c, r[0], r[1], 1);
                });
            } },
        { "GetPolygonCentroidInfoJson",
            [=](auto h) {
                return text([=](wchar_t* b, int c) {
                    return QuillmereViewer_GetPolygonCentroidInfoJson(h, r, rn, b, c);
                });
            } },
        { "FindMatchingArcIndex",
            [=](auto h) { return number(QuillmereViewer_FindMatchingArcIndex(h, l, ln, t, s, 2)); } },
        { "AddArcMakeConnectedLayer",
            [=](auto h) {
                // The list contains the line itself as its second item, so the arc is also
                // compared with an exact copy of itself.
                return number(QuillmereViewer_AddArcMakeConnectedLayer(h, nullptr, l, ln, t, s, 2, nullptr));
            } },
        { "AddArcSplitOnCrossLayer",
            [=](auto h) {
                return number(QuillmereViewer_AddArcSplitOnCrossLayer(h, nullptr, l, ln, t, s, 2, nullptr));
            } },
    };
}

TEST(InteropTopologyExportsTest, EveryExportFailsForANullViewer)
{
    const Coordinates ring = { 0, 0, 10, 0, 10, 10, 0, 10 };
    // Three points let the line pass the minimum count for a ring as well, so a failure below is
    // due to the null viewer and not to a short input.
    const Coordinates line = { -1, 5, 11, 5, 12, 6 };
    // Exports whose failure text is not the empty array. The relation names do not end in Json,
    // and without an entry they would be held to false or -1.
    const QHash<QString, QString> texts {
        { QStringLiteral("GetLinePointToleranceInfoJson"), QStringLiteral("{}") },
        { QStringLiteral("GetPolygonCentroidInfoJson"), QStringLiteral("{}") },
        { QStringLiteral("RelatePolygonRings"), QString() },
        { QStringLiteral("RelatePolylines"), QString() },
    };
    const ExportInputs inputs(ring, line);
    for (const auto& [name, call] : everyExport(inputs)) {
        SCOPED_TRACE(name);
        const QString result = call(nullptr);
        const QString exportName = QString::fromLatin1(name);
        // Uses contains() because value() returns an empty string for a missing name too, which
        // could not be told from the relation entries.
        if (texts.contains(exportName))
            EXPECT_EQ(result, texts.value(exportName));
        else if (exportName.endsWith(QStringLiteral("Json")))
            EXPECT_EQ(result, QStringLiteral("[]"));
        else
            EXPECT_TRUE(result == QStringLiteral("false") || result == QStringLiteral("-1"))
                << result.toStdString();
    }
}

// Numbers and flags are not judged here, since both a result and a failure are acceptable for such
// input. What is checked is that the calls return and that the JSON exports deliver text that
// parses.
TEST(InteropTopologyExportsTest, NonFiniteCoordinatesGiveResultsOrFailuresButNeverCrash)
{
    const Coordinates square10 = square(0, 0, 10);
    const Coordinates line = { -1, 5, 11, 5 };
    struct Case
    {
        const char* name;
        Coordinates ring;
        Coordinates line;
    };
    // In the huge case the numbers are finite but their differences are not: 1e308 - (-1e308) is
    // beyond the largest double and becomes infinite. Infinite corners in turn give NaN as soon as
    // two of them are subtracted.
    const Case cases[] = {
        { "NaN ring", { nan, nan, nan, nan, nan, nan }, line },
        { "NaN line", square10, { nan, 0, 1, nan } },
        { "a NaN vertex", { 0, 0, 10, 0, nan, 10, 0, 10 }, { -1, 5, nan, 5, 11, 6 } },
        { "infinite", { 0, 0, inf, 0, inf, inf, 0, inf }, { -inf, 5, inf, 5 } },
        { "huge", { -1e308, -1e308, 1e308, -1e308, 1e308, 1e308 }, { -1e308, 0, 1e308, 1 } },
    };
    for (const Case& c : cases) {
        // One viewer serves the whole table for a case, so later exports run with the layers and
        // overlay shapes that earlier ones may have added.
        Viewer viewer;
        const ExportInputs inputs(c.ring, c.line);
        for (const auto& [name, call] : everyExport(inputs)) {
            SCOPED_TRACE(std::string(c.name) + ", " + name);
            const QString result = call(viewer.handle);
            // A text result is still a whole JSON document or the empty text.
            if (QString::fromLatin1(name).endsWith(QStringLiteral("Json"))) {
                // An empty text does not parse, so these exports have to deliver at least an empty
                // array or object. The relation exports, which may return nothing, are left out by
                // the name test.
                QJsonParseError error;
                QJsonDocument::fromJson(result.toUtf8(), &error);
                EXPECT_EQ(error.error, QJsonParseError::NoError) << result.toStdString();
            }
        }
    }
}

} // namespace
