// The geometry exports on rings as projected data holds them: the reported
// inputs at the origin and at UTM and national-grid offsets, each answer held
// against GEOS through OGR at the same place.

#include "InteropRingsJson.h"
#include "InteropTestSupport.h"
#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisShapePolygon.h"
#include "viewer/GisViewer.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <ogr_api.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using Quillmere::Core::Shapes::GisShape;
using Quillmere::Core::Shapes::GisShapePart;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Tests::Viewer::Interop::coordinatesOf;
using Quillmere::Tests::Viewer::Interop::InteropViewer;
using Quillmere::Tests::Viewer::Interop::ringsOf;

// x, y pairs as the host passes them.
using Coordinates = std::vector<double>;
using Rings = std::vector<Coordinates>;

// Serves two purposes: where a case's coordinates were reported, and where placed() moves them to.
struct Offset
{
    double x;
    double y;
};

// Magnitude sets how coarse the coordinates are: neighbouring doubles lie about 1.9e-9 apart at
// 1e7, and far closer together near the origin. The signs matter too, since x can be negative
// while y is large.
const Offset offsets[] = { { 0, 0 }, { 5e5, 5e5 }, { 5e5, 5e6 }, { -5e5, 5e6 }, { 5e6, 5e6 }, { 1e7, 1e7 } };

// The reported coordinates less the place they were reported at, put at the
// offset.
Coordinates placed(std::initializer_list<double> xy, Offset reportedAt, Offset offset)
{
    Coordinates result;
    for (auto it = xy.begin(); it + 1 < xy.end(); it += 2) {
        // Subtracting first matters. 10000000.68911959 less 1e7 is an exact difference, so the
        // small shape keeps all its digits. Adding the offset first would round at a larger
        // magnitude. The final sum is rounded here, once, so the library and GEOS both start from
        // the same vertices.
        result.push_back(*it - reportedAt.x + offset.x);
        result.push_back(*(it + 1) - reportedAt.y + offset.y);
    }
    return result;
}

int pointCount(const Coordinates& xy)
{
    // The exports take a count of points, not of numbers: six values are a triangle, count 3.
    return int(xy.size() / 2);
}

// What an answer may be off by at an offset: one part in a million of its
// area, and what rounding the vertices to the coordinate grid there can move
// along the boundaries.
double allowance(double area, Offset offset, double boundary)
{
    // The + 1 keeps the step above zero at the origin, where the shapes themselves still have
    // coordinates around 1. At 1e7 the step comes to about 2.2e-9.
    const double grid
        = (std::max(std::abs(offset.x), std::abs(offset.y)) + 1) * std::numeric_limits<double>::epsilon();
    // The two terms take turns in dominating. For the squares 0.0003 wide (union area 1.5e-7,
    // perimeters 2.4e-3 together) at 1e7, the area term is 1.5e-13 and the boundary term about
    // 4.3e-11, so without the latter mere rounding would fail the case.
    return 1e-6 * area + 8 * grid * boundary;
}

double perimeter(const Coordinates& ring)
{
    double length = 0;
    const std::size_t n = ring.size() / 2;
    for (std::size_t i = 0; i < n; ++i) {
        // Rings here do not repeat their first point, so the modulo supplies the closing edge:
        // with three points, i = 2 pairs with j = 0.
        const std::size_t j = (i + 1) % n;
        length += std::hypot(ring[2 * j] - ring[2 * i], ring[2 * j + 1] - ring[2 * i + 1]);
    }
    return length;
}

// ---- GEOS through OGR ----

struct OgrDeleter
{
    // unique_ptr calls this only for a non-null handle, so an Ogr holding a null result is
    // destroyed without a call.
    void operator()(OGRGeometryH geometry) const { OGR_G_DestroyGeometry(geometry); }
};
using Ogr = std::unique_ptr<std::remove_pointer_t<OGRGeometryH>, OgrDeleter>;

// Builds a polygon of one ring, owned by the caller. It reads the first pair to close the ring, so
// xy must hold at least one point.
Ogr ogrPolygon(const Coordinates& xy)
{
    Ogr polygon(OGR_G_CreateGeometry(wkbPolygon));
    OGRGeometryH ring = OGR_G_CreateGeometry(wkbLinearRing);
    for (std::size_t i = 0; i + 1 < xy.size(); i += 2)
        OGR_G_AddPoint_2D(ring, xy[i], xy[i + 1]);
    // OGR wants a linear ring to end where it began, while the coordinates here leave the closing
    // point out.
    OGR_G_AddPoint_2D(ring, xy[0], xy[1]);
    // The Directly form hands the ring over to the polygon, which is why the ring is a bare handle
    // and is not destroyed here.
    OGR_G_AddGeometryDirectly(polygon.get(), ring);
    return polygon;
}

// The region the rings cover by the even-odd rule, each ring made valid
// first (whether the rings are valid is not what this file looks at).
Ogr region(const Rings& rings)
{
    // An empty polygon is the neutral start: its symmetric difference with the first ring is that
    // ring.
    Ogr covered(OGR_G_CreateGeometry(wkbPolygon));
    for (const Coordinates& ring : rings) {
        const Ogr valid(OGR_G_MakeValid(ogrPolygon(ring).get()));
        // A ring lying inside another cancels the area they share, so holes come out right
        // whatever their winding or order: a 2 by 2 ring in a 10 by 10 one leaves 96. The new
        // geometry is computed before reset() destroys the old one it was made from.
        covered.reset(OGR_G_SymDifference(covered.get(), valid.get()));
    }
    return covered;
}

double area(OGRGeometryH geometry)
{
    return geometry ? OGR_G_Area(geometry) : 0.0;
}

// The area of what one region covers and the other does not, either way.
double apart(OGRGeometryH a, OGRGeometryH b)
{
    const Ogr difference(OGR_G_SymDifference(a, b));
    return area(difference.get());
}

// ---- Reading results ----

QString textOf(const std::function<int(wchar_t*, int)>& call)
{
    // The first call, with no buffer, only asks for the length. The operation therefore runs twice
    // for each text, and must give the same length both times.
    const int length = call(nullptr, 0);
    // One more than the length, for the terminator that fromWCharArray() reads up to.
    std::vector<wchar_t> buffer(std::size_t(length) + 1);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
    // function has one to return.
    EXPECT_EQ(call(buffer.data(), length + 1), length);
    return QString::fromWCharArray(buffer.data());
}

struct Viewer : InteropViewer
{
    int layerCount() const { return QuillmereViewer_GetLayerCount(handle); }

    // The rings of every feature of the last layer added.
    Rings lastLayerRings() const
    {
        Rings rings;
        // Index 0 is the top of the layer stack, where an export puts its result. Call this only
        // after an export has reported success: otherwise it reads an earlier layer's rings.
        const auto& layer = *widget().layerAt(0);
        for (const GisShape* shape : layer.items()) {
            if (const auto* polygon = dynamic_cast<const GisShapePolygon*>(shape)) {
                // Outer rings and holes of all features go into one flat list, with no mark of
                // which is which. region() sorts them out again by the even-odd rule.
                for (const GisShapePart& part : polygon->parts()) {
                    Coordinates xy;
                    for (const GisShapePoint& p : part) {
                        xy.push_back(p.x());
                        xy.push_back(p.y());
                    }
                    rings.push_back(xy);
                }
            }
        }
        return rings;
    }
};

std::string at(Offset offset)
{
    return "at (" + std::to_string(offset.x) + ", " + std::to_string(offset.y) + ")";
}

// ---- The reported booleans ----

const Offset nationalGrid { 1e7, 1e7 };
// Each place used as a reportedAt is also an entry in offsets, so every case runs on its reported
// numbers as well as on the moved ones.
const Offset westUtm { -5e5, 5e6 };
const Offset origin { 0, 0 };

TEST(InteropTopologyOffsetsTest, BooleansOfReportedRingsAgreeWithGeosAtEveryOffset)
{
    struct Case
    {
        const char* name;
        std::function<Rings(Viewer&, const Coordinates&, const Coordinates&)> ours;
        OGRGeometryH (*geos)(OGRGeometryH, OGRGeometryH);
        // An initializer_list does not own its numbers. Those written inside cases last as long as
        // cases does, but overlapA and overlapB must stay declared for as long as cases is used.
        std::initializer_list<double> a;
        std::initializer_list<double> b;
        Offset reportedAt;
    };
    const auto unionJson = [](Viewer& viewer, const Coordinates& a, const Coordinates& b) {
        return ringsOf(textOf([&](wchar_t* buffer, int capacity) {
            return QuillmereViewer_UnionPolygonsJson(
                viewer.handle, a.data(), pointCount(a), b.data(), pointCount(b), buffer, capacity);
        }));
    };
    // Turns a layer export into the same call shape as unionJson, so the loop treats both kinds
    // alike. The function pointer is captured by value because the parameter is gone once layerOf
    // returns.
    const auto layerOf = [](int (*add)(QuillmereViewerHandle, const wchar_t*, const double*, int,
                             const double*, int, const wchar_t*)) {
        return [add](Viewer& viewer, const Coordinates& a, const Coordinates& b) {
            // A failed export adds no result to read, so it gives no rings and the loop's
            // assertion stops the test. Going on would take the previous case's layer for this
            // one's answer.
            if (add(viewer.handle, nullptr, a.data(), pointCount(a), b.data(), pointCount(b), nullptr) != 0)
                return Rings();
            return viewer.lastLayerRings();
        };
    };
    const std::initializer_list<double> overlapA { 10000000.68911959, 10000000.388224263, 9999999.994018784,
        9999999.410636287, 9999999.604899144, 10000000.529001012 };
    const std::initializer_list<double> overlapB { 9999999.605493873, 9999999.412368642, 9999999.951525563,
        9999999.532765616, 9999999.513119482, 10000000.792783987 };
    // Several inputs meet almost or exactly on an edge. In the axis-aligned case, a's corner
    // (1.125, 0.25) lies on b's vertical side, and the answer is a sliver of area about 0.00366.
    // In the difference case, b's first vertex is within a billionth of a's first edge, so the
    // answer is practically all of a.
    const Case cases[] = {
        { "union of overlapping triangles", unionJson, OGR_G_Union, overlapA, overlapB, nationalGrid },
        { "union of squares 0.0003 wide", unionJson, OGR_G_Union, { 0, 0, 3e-4, 0, 3e-4, 3e-4, 0, 3e-4 },
            { 1.5e-4, 1e-4, 4.5e-4, 1e-4, 4.5e-4, 4e-4, 1.5e-4, 4e-4 }, origin },
        { "intersection of oblique triangles", layerOf(QuillmereViewer_AddPolygonIntersectionLayer),
            OGR_G_Intersection,
            { 9999999.399236571, 9999999.739543285, 10000000.650948826, 10000000.442278625,
                10000000.556298893, 9999999.762875153 },
            { 10000000.65719274, 9999999.536562914, 10000000.706632918, 9999999.978241386, 10000000.50112937,
                9999999.886624405 },
            nationalGrid },
        { "intersection of axis-aligned triangles", layerOf(QuillmereViewer_AddPolygonIntersectionLayer),
            OGR_G_Intersection, { 0, 0, 0, 0.25, 1.125, 0.25 },
            { 0.875, 0.21875, 1.125, 0.21875, 1.125, 0.28125 }, origin },
        { "difference of disjoint triangles", layerOf(QuillmereViewer_AddPolygonDifferenceLayer),
            OGR_G_Difference,
            { -500000.10931450204, 5000000.75288802, -499999.8034881171, 5000000.86789066, -499999.5120179659,
                5000000.04680522 },
            { -499999.9645461192, 5000000.807326574, -500000.6381447244, 5000001.178074704, -499999.702135657,
                5000001.530050592 },
            westUtm },
        { "symmetrical difference of overlapping triangles",
            layerOf(QuillmereViewer_AddPolygonSymmetricalDifferenceLayer), OGR_G_SymDifference, overlapA,
            overlapB, nationalGrid },
        // Edges that run nearly along each other.
        { "intersection of triangles with nearly collinear edges",
            layerOf(QuillmereViewer_AddPolygonIntersectionLayer), OGR_G_Intersection,
            { -257.9958892067869, 498.07836432572446, -837.4930844719796, 191.38172169885172,
                97.42692040243516, 757.7140548744312 },
            { 29.973433442061324, 650.4850112561195, -967.3966347198439, 337.42530723244715,
                -878.5918183795287, 169.63037620719285 },
            origin },
        { "union of quadrilaterals with nearly collinear edges", unionJson, OGR_G_Union,
            { -245.45143458830282, -765.1124020496189, -234.8407578238624, -360.96661933571755,
                667.9775821371169, -81.74833216538177, 332.37081600291486, -310.57351353477065 },
            { -363.38484571143937, -393.15930382250383, -374.81193647227434, -828.401149578983,
                -247.20101648313678, -831.7515203648045, -235.77392572230178, -396.50967460832527 },
            origin },
        { "symmetrical difference of triangles with nearly collinear edges",
            layerOf(QuillmereViewer_AddPolygonSymmetricalDifferenceLayer), OGR_G_SymDifference,
            { -389.2534106242614, 560.8154319437483, -441.31352992400264, 130.59033432576575,
                -844.4247433899279, 57.14107887986613 },
            { -329.8218750634008, 150.9047755131842, -826.9633238090712, 60.32265315614407,
                -369.0715376620566, 366.31851963107044 },
            origin },
    };
    // One viewer for all: each layer export adds its result on top.
    Viewer viewer;
    for (const Case& c : cases) {
        for (const Offset& offset : offsets) {
            SCOPED_TRACE(std::string(c.name) + " " + at(offset));
            const Coordinates a = placed(c.a, c.reportedAt, offset);
            const Coordinates b = placed(c.b, c.reportedAt, offset);
            // The two temporary polygons live until the end of this statement, long enough for the
            // GEOS call, whose result is a new geometry.
            const Ogr expected(c.geos(ogrPolygon(a).get(), ogrPolygon(b).get()));
            const Rings rings = c.ours(viewer, a, b);
            // Every case must have a non-empty answer; one whose true result is empty would fail
            // here.
            ASSERT_FALSE(rings.empty());
            const Ogr ours = region(rings);
            // The boundary of a boolean result is made of pieces of the two inputs' boundaries, so
            // their summed perimeters bound what rounding can move.
            const double allowed = allowance(area(expected.get()), offset, perimeter(a) + perimeter(b));
            EXPECT_NEAR(area(ours.get()), area(expected.get()), allowed);
            // Equal areas alone prove little: two separate unit squares both measure 1, yet are 2
            // apart.
            EXPECT_LE(apart(ours.get(), expected.get()), allowed);
        }
    }
}

// ---- Centroids, ring checks, buffers and splits ----

TEST(InteropTopologyOffsetsTest, CentroidsChecksBuffersAndSplitsOfReportedRingsHoldAtEveryOffset)
{
    const Offset utm { 5e5, 5e6 };
    Viewer viewer;
    for (const Offset& offset : offsets) {
        SCOPED_TRACE(at(offset));
        // The same step as in allowance(), used here as a distance because points are compared,
        // not areas.
        const double ulp
            = (std::max(std::abs(offset.x), std::abs(offset.y)) + 1) * std::numeric_limits<double>::epsilon();

        // A thin triangle's centroid lies inside it, where GEOS puts it.
        const Coordinates thin
            = placed({ 500000, 5000000, 500001, 5000000, 500000.5, 5000000.001 }, utm, offset);
        // Text that does not parse gives an empty object, whose missing values read as 0 and
        // false, so the centroidInside check below fails.
        const QJsonObject info = QJsonDocument::fromJson(textOf([&](wchar_t* buffer, int capacity) {
            return QuillmereViewer_GetPolygonCentroidInfoJson(
                viewer.handle, thin.data(), 3, buffer, capacity);
        }).toUtf8())
                                     .object();
        // OGR_G_Centroid() writes into a point the caller provides, so it has to exist first.
        Ogr centroid(OGR_G_CreateGeometry(wkbPoint));
        ASSERT_EQ(OGR_G_Centroid(ogrPolygon(thin).get(), centroid.get()), OGRERR_NONE);
        const QJsonObject point = info[QStringLiteral("centroid")].toObject();
        EXPECT_NEAR(point[QStringLiteral("x")].toDouble(), OGR_G_GetX(centroid.get(), 0), 1e-6 + 4 * ulp);
        // Tighter than x because the triangle is only 0.001 high: its centroid sits about 0.00033
        // above the base, while even at 1e7 this tolerance is about 1e-8.
        EXPECT_NEAR(point[QStringLiteral("y")].toDouble(), OGR_G_GetY(centroid.get(), 0), 1e-9 + 4 * ulp);
        EXPECT_TRUE(info[QStringLiteral("centroidInside")].toBool());

        // Valid rings check as valid; GEOS agrees.
        const Coordinates flat = placed({ 0, 0, 1, 0, 0.5, 0.001 }, origin, offset);
        // Flat but not degenerate: even at 1e7 the height of 0.001 spans over 500,000 steps
        // between neighbouring doubles.
        EXPECT_TRUE(QuillmereViewer_CheckPolygonRing(viewer.handle, flat.data(), 3));
        EXPECT_TRUE(OGR_G_IsValid(ogrPolygon(flat).get()));
        EXPECT_TRUE(QuillmereViewer_CheckPolygonRing(viewer.handle, thin.data(), 3));

        // The unit square buffered by 0.1 has its mitred corners 0.1 out.
        const Coordinates unit = placed({ 0, 0, 1, 0, 1, 1, 0, 1 }, origin, offset);
        ASSERT_EQ(
            QuillmereViewer_AddPolygonBufferLayer(viewer.handle, nullptr, unit.data(), 4, 8, nullptr, 0.1),
            0);
        const Rings buffered = viewer.lastLayerRings();
        // A single ring means one piece without holes.
        ASSERT_EQ(buffered.size(), 1u);
        const Ogr mitred = ogrPolygon(placed({ -0.1, -0.1, 1.1, -0.1, 1.1, 1.1, -0.1, 1.1 }, origin, offset));
        const Ogr ours = region(buffered);
        // The side grows from 1 to 1.2, giving area 1.44 and perimeter 4.8. Rounded corners would
        // give about 1.4314, far outside the allowance of about 1.5e-6.
        EXPECT_NEAR(area(ours.get()), 1.44, allowance(1.44, offset, 4.8));
        EXPECT_LE(apart(ours.get(), mitred.get()), allowance(1.44, offset, 4.8));

        // A clean cut across a small ring leaves the two pieces it leaves at
        // the origin (the ring crosses itself, so GEOS has no answer to hold
        // it against).
        const auto split = [&](Offset place) {
            const Coordinates ring = placed({ 500000.5849, 5000000.6384, 500000.7090, 4999999.4935,
                                                500000.4543, 4999999.5326, 500000.4397, 4999999.1849 },
                utm, place);
            // Both ends lie well outside the ring's extent, so the line runs right through it.
            const Coordinates arc
                = placed({ 499998.4740, 4999998.8833, 500001.7089, 5000001.2360 }, utm, place);
            return ringsOf(textOf([&](wchar_t* buffer, int capacity) {
                return QuillmereViewer_SplitPolygonByArcJson(
                    viewer.handle, ring.data(), 4, arc.data(), 2, buffer, capacity);
            }));
        };
        const Rings atOrigin = split(origin);
        const Rings pieces = split(offset);
        // Both counts are settled before the loop indexes the lists. Pieces are compared by
        // position, so the export must return them in the same order at each offset.
        ASSERT_EQ(atOrigin.size(), 2u);
        ASSERT_EQ(pieces.size(), 2u);
        for (std::size_t k = 0; k < 2; ++k) {
            // The origin's piece is moved after the cut, so its cut points are found at fine
            // precision and rounded only by this addition.
            Coordinates expected = atOrigin[k];
            for (std::size_t i = 0; i + 1 < expected.size(); i += 2) {
                expected[i] += offset.x;
                expected[i + 1] += offset.y;
            }
            const Ogr ours = region({ pieces[k] });
            const Ogr there = region({ expected });
            // The perimeter counts twice because both outlines, the piece cut in place and the
            // moved one, carry rounding.
            EXPECT_LE(apart(ours.get(), there.get()),
                allowance(area(there.get()), offset, 2 * perimeter(expected)));
            // Two collapsed pieces would be zero apart and pass the comparison above, so the piece
            // must also have some area.
            EXPECT_GT(area(ours.get()), 0.0);
        }
    }
}

} // namespace
