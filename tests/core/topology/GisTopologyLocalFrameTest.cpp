// Topology far from the origin: the local frame the computations run in, and
// seeded cases of the hard kinds (shared edges, collinear overlapping edges, a
// vertex on the other's edge, tiny and huge shapes, holes, both orientations)
// answered at the origin and at the offsets projected data has, each held
// against GEOS through OGR at that offset.

#include "core/topology/GisTopologyLocalFrame.h"

#include "TopologyTestShapes.h"
#include "core/topology/GisTopology.h"

#include <gtest/gtest.h>
#include <ogr_api.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Quillmere::Tests::Topology;
using Quillmere::Core::Topology::GisTopology;
using Quillmere::Core::Topology::GisTopologyLocalFrame;

// ---- The frame ------------------------------------------------------------

TEST(GisTopologyLocalFrame, MovesBoxesFarFromTheOriginAndBringsEveryVertexBackExactly)
{
    // x and y are the expected origin: the centre of the box where it lies well away from zero, as
    // (1e7 - 3 + 1e7 + 5) / 2 = 1e7 + 1, and 0 where the box is empty, straddles zero or has a far
    // side several times its near side, as 3 / 0.5 = 6 and 3e6 / 1e6 = 3 in the fifth case.
    const struct
    {
        const char* name;
        GisExtent box;
        double x;
        double y;
    } cases[] = {
        { "national grid", GisExtent(1e7 - 3, 1e7 + 0.1, 1e7 + 5, 1e7 + 0.7), 1e7 + 1, 1e7 + 0.4 },
        { "UTM, west of the meridian", GisExtent(-500001, 5e6, -499999, 5e6 + 2), -5e5, 5e6 + 1 },
        { "longitude and latitude", GisExtent(-122.5, 37.7, -122.3, 37.9), -122.4, 37.8 },
        { "straddling the origin", GisExtent(-1, -2, 3, 4), 0, 0 },
        { "from near zero to far", GisExtent(0.5, 1e6, 3, 3e6), 0, 0 },
        { "empty", GisExtent(), 0, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const GisTopologyLocalFrame frame(c.box);
        // The centre is itself rounded, so the origin may differ by a few units in the last place.
        // The round trip below gets no such slack.
        EXPECT_DOUBLE_EQ(frame.originX(), c.x);
        EXPECT_DOUBLE_EQ(frame.originY(), c.y);
        // An empty box holds no points to sample, so only its origin is checked.
        if (c.box.isEmpty())
            continue;
        // Seeded anew for each box, so a failure in one case does not depend on the cases before
        // it.
        std::mt19937_64 random(7);
        std::uniform_real_distribution<double> u(0, 1);
        for (int i = 0; i < 1000; ++i) {
            // yMin + u * height can round to a value just above yMax, so y is clamped to keep the
            // sample inside the box the frame was made for.
            const GisShapePoint p(c.box.xMin() + u(random) * c.box.width(),
                std::min(c.box.yMax(), c.box.yMin() + u(random) * c.box.height()));
            const GisShapePoint back = frame.toWorld(frame.toLocal(p));
            // Exact equality on purpose: doubles near 1e7 are about 2e-9 apart, and a vertex that
            // came back one step off would no longer coincide with its unmoved neighbour. ASSERT
            // stops at the first bad point instead of reporting a thousand.
            ASSERT_EQ(back.x(), p.x());
            ASSERT_EQ(back.y(), p.y());
        }
    }

    // Whole shapes keep their kind, id and attributes, and come back as they were.
    GisShapePolygon shape = polygon({ square(1e7, 1e7, 1), reversed(square(1e7 + 0.25, 1e7 + 0.25, 0.5)) });
    shape.setId(12);
    shape.attributes().insert(QStringLiteral("name"), QStringLiteral("field"));
    const GisTopologyLocalFrame frame(shape.extent());
    // The copy is a separate shape, so the original stays in world coordinates and can serve as
    // the reference further down.
    std::unique_ptr<GisShape> local = frame.localCopy(shape);
    ASSERT_NE(dynamic_cast<GisShapePolygon*>(local.get()), nullptr);
    EXPECT_EQ(local->id(), 12);
    EXPECT_EQ(local->attributes(), shape.attributes());
    const GisShapePart& localShell = static_cast<GisShapePolygon&>(*local).parts()[0];
    // The extent runs from 1e7 to 1e7 + 1, so the origin is 1e7 + 0.5 and the shell's first vertex
    // becomes 1e7 - (1e7 + 0.5) = -0.5.
    EXPECT_EQ(localShell[0].x(), -0.5);
    EXPECT_EQ(localShell[0].y(), -0.5);
    // Works in place on the local copy, unlike localCopy, which returns a new shape.
    frame.moveToWorld(*local);
    // Both the shell and the hole are compared, coordinate by coordinate and without a tolerance.
    for (qsizetype r = 0; r < shape.parts().size(); ++r)
        EXPECT_EQ(
            coordinatesOf(static_cast<GisShapePolygon&>(*local).parts()[r]), coordinatesOf(shape.parts()[r]));
    // A shape kind the frame cannot copy gives null, so a caller has to test the result before
    // using it.
    EXPECT_EQ(frame.localCopy(ForeignShape()), nullptr);
}

// ---- GEOS through OGR -------------------------------------------------------

struct OgrDeleter
{
    // unique_ptr skips the deleter for a null handle, so an Ogr can hold the null that a failed
    // OGR call returns.
    void operator()(OGRGeometryH geometry) const { OGR_G_DestroyGeometry(geometry); }
};
using Ogr = std::unique_ptr<std::remove_pointer_t<OGRGeometryH>, OgrDeleter>;

using Ring = Coordinates; // open
using Rings = std::vector<Ring>;

// Builds a closed linear ring from an open one by repeating the first vertex at the end. The
// caller owns the returned raw handle and has to hand it on or destroy it.
OGRGeometryH ogrRing(const Ring& ring)
{
    OGRGeometryH r = OGR_G_CreateGeometry(wkbLinearRing);
    for (const auto& [x, y] : ring)
        OGR_G_AddPoint_2D(r, x, y);
    // An empty ring has no first vertex to repeat; reading ring[0] would be out of bounds.
    if (!ring.empty())
        OGR_G_AddPoint_2D(r, ring[0].first, ring[0].second);
    return r;
}

// A shell and its holes.
Ogr ogrPolygon(const Rings& rings)
{
    Ogr polygon(OGR_G_CreateGeometry(wkbPolygon));
    // OGR_G_AddGeometryDirectly takes ownership of the ring, so the handle from ogrRing is not
    // destroyed here. OGR_G_AddGeometry would copy it and leave the original to be freed.
    for (const Ring& ring : rings)
        OGR_G_AddGeometryDirectly(polygon.get(), ogrRing(ring));
    return polygon;
}

// The region of an engine result under the even-odd rule, each ring made
// valid first: validity of the rings is not what these tests look at.
Ogr ogrRegion(const GisShape& shape)
{
    Ogr region(OGR_G_CreateGeometry(wkbPolygon));
    // A result that is not a polygon, such as an empty shape of another kind, counts as an empty
    // region of area 0.
    const auto* polygon = dynamic_cast<const GisShapePolygon*>(&shape);
    if (polygon == nullptr)
        return region;
    for (const GisShapePart& part : polygon->parts()) {
        Ring ring = coordinatesOf(part);
        // A closed ring needs at least four coordinates, three corners and the repeated first one,
        // to enclose any area.
        if (ring.size() < 4)
            continue;
        // Engine rings are closed and ogrRing adds the closing vertex itself, so the repeated one
        // is dropped first. Passing open rings to this function would lose a real corner.
        ring.pop_back();
        const Ogr valid(OGR_G_MakeValid(ogrPolygon({ ring }).get()));
        // Folding the rings together by symmetrical difference gives the even-odd rule whatever
        // their order or orientation: a 10 by 10 shell and a 2 by 2 hole inside it leave 100 - 4 =
        // 96. The new region is computed before reset destroys the old one, so reading region in
        // the argument is valid.
        if (valid)
            region.reset(OGR_G_SymDifference(region.get(), valid.get()));
    }
    return region;
}

// OGR operations return null on failure; such a handle is counted as area 0 instead of being
// passed to OGR_G_Area.
double ogrArea(OGRGeometryH geometry)
{
    return geometry == nullptr ? 0.0 : OGR_G_Area(geometry);
}

// The modulo joins the last vertex to the first, as the rings are open. A closed ring gives the
// same length, because its extra edge has length 0. A two-point line is counted out and back, so
// twice its length.
double perimeter(const Rings& rings)
{
    double length = 0;
    for (const Ring& ring : rings) {
        for (size_t i = 0; i < ring.size(); ++i) {
            const XY& a = ring[i];
            const XY& b = ring[(i + 1) % ring.size()];
            length += std::hypot(b.first - a.first, b.second - a.second);
        }
    }
    return length;
}

GisShapePolygon enginePolygon(const Rings& rings)
{
    GisShapePolygon shape;
    for (const Ring& ring : rings)
        shape.parts().append(part(ring));
    return shape;
}

// Returns a shifted copy and leaves the input alone, so one case can be put at several offsets
// without rounding piling up. Each sum is rounded to the doubles available at the offset, except
// where the coordinates are coarse enough to move exactly.
Rings moved(const Rings& rings, XY offset)
{
    Rings result = rings;
    for (Ring& ring : result) {
        for (XY& p : ring)
            p = { p.first + offset.first, p.second + offset.second };
    }
    return result;
}

// ---- Seeded hard cases -----------------------------------------------------

struct Pair
{
    // Names the construction in failure messages; no check branches on it.
    std::string kind;
    Rings a; // shell first, holes after, each running against its shell
    Rings b;
    // Length of the unit box after scaling. The checks derive their buffer distance, cut length
    // and tolerances from it, so that they fit a pair of 3e-4 as well as one of 2e4.
    double size;
};

// Signed: positive for a counter-clockwise ring, negative for a clockwise one.
double ringArea(const Ring& ring)
{
    return GisTopology::RingArea(part(ring));
}

Ring turned(const Ring& ring, bool reverse)
{
    return reverse ? Ring(ring.rbegin(), ring.rend()) : ring;
}

// Reverses all rings of an operand together, so a hole keeps running against its shell.
Rings oriented(const Rings& rings, bool reverse)
{
    Rings result;
    for (const Ring& ring : rings)
        result.push_back(turned(ring, reverse));
    return result;
}

// Derives size, rotation and kind from i by different divisors, so that 60 consecutive indices
// meet each combination of the four sizes, the three rotation slots and the five kinds once. The
// fixed seed makes a run repeatable with the same standard library; adding, removing or reordering
// a random draw changes the cases that follow.
std::vector<Pair> hardPairs(int count)
{
    std::mt19937_64 random(20261217);
    std::uniform_real_distribution<double> unit(0, 1);
    const double sizes[] = { 3e-4, 1, 250, 2e4 };
    std::vector<Pair> pairs;
    for (int i = 0; i < count; ++i) {
        const double s = sizes[i % 4];
        // On a grid of 2^-28, so that every offset below 2^25 moves the
        // vertices exactly: the pair is the same geometry everywhere.
        const auto snap = [](double v) { return std::ldexp(std::round(std::ldexp(v, 28)), -28); };
        const auto at = [&](double x, double y) { return XY(snap(x * s), snap(y * s)); };
        // Blocks of four indices share a rotation slot: 0 to 3 stay axis-aligned, 4 to 11 are
        // turned, and so on. Axis-aligned pairs keep their shared and collinear edges exact. In
        // turned pairs each vertex is snapped after the rotation, so collinear edges may be off by
        // the rounding to the grid, which is a hard case of its own.
        const double angle = (i / 4) % 3 == 0 ? 0.0 : unit(random) * 6.283185307179586;
        const double c = std::cos(angle);
        const double d = std::sin(angle);
        // A point of the unit box turned by the case's angle.
        const auto turn = [&](double x, double y) { return at(c * x - d * y, d * x + c * y); };
        // Both ratios lie between 0.2 and 0.8, which keeps the derived vertices away from the
        // corners of the unit box.
        const double r1 = 0.2 + 0.6 * unit(random);
        const double r2 = 0.2 + 0.6 * unit(random);
        Pair p;
        p.size = s;
        switch (i % 5) {
        case 0:
            p.kind = "shared edge";
            // The edge from (0, 0) to (1, 0) belongs to both triangles, with identical end points
            // run in opposite directions. The apexes lie on opposite sides of it, at 0.5 + r2
            // above and 0.3 + r1 below, so the two touch without overlapping.
            p.a = { { turn(0, 0), turn(1, 0), turn(r1, 0.5 + r2) } };
            p.b = { { turn(1, 0), turn(0, 0), turn(r2, -0.3 - r1) } };
            break;
        case 1:
            p.kind = "collinear overlapping edges";
            p.a = { { turn(0, 0), turn(1, 0), turn(1, r1), turn(0, r1) } };
            {
                // The bases overlap along one line, from r2 to 1. A positive side puts the second
                // rectangle over the first, so the interiors overlap too; a negative one puts it
                // below, where only the edges touch.
                const double side = unit(random) > 0.5 ? r2 : -r2;
                p.b = { { turn(r2, 0), turn(1 + r2, 0), turn(1 + r2, side), turn(r2, side) } };
            }
            // With a negative side the corners run clockwise. Turning them back gives both
            // operands the same orientation before the random reversal below.
            if (ringArea(p.b[0]) < 0)
                p.b[0] = turned(p.b[0], true);
            break;
        case 2:
            p.kind = "vertex on the other's edge";
            p.a = { { turn(0, 0), turn(1, 0), turn(1, 1), turn(0, 1) } };
            // The vertex (0.5, 1) lies on the top edge of the square and the other two at height
            // 1.6 or more, so the shapes meet in that point alone.
            p.b = { { turn(0.5, 1), turn(0.5 + r1, 1.6), turn(0.5 - r2, 1.4 + r1) } };
            // Half of the cases take a triangle with one vertex on the bottom edge, one on the top
            // edge and the third outside at x = 1.4, so it covers part of the square instead of
            // just touching it.
            if (unit(random) > 0.5)
                p.b = { { turn(r1, 0), turn(1.4, 0.5), turn(r1, 1) } };
            break;
        case 3:
            p.kind = "hole";
            // The hole is listed clockwise inside a counter-clockwise shell.
            p.a = { { turn(0, 0), turn(1, 0), turn(1, 1), turn(0, 1) },
                { turn(0.25, 0.25), turn(0.25, 0.75), turn(0.75, 0.75), turn(0.75, 0.25) } };
            p.b = { { turn(r1, r2), turn(1.3, 0.4 * r1), turn(0.6, 1.2) } };
            break;
        default:
            p.kind = "overlapping triangles";
            p.a = { { turn(0, 0), turn(1, 0.1 * r1), turn(0.3, 1) } };
            p.b = { { turn(r1, r2 - 0.5), turn(1.2, 0.8), turn(0.1, r2 + 0.4) } };
            break;
        }
        // The operands are reversed independently, so equal and opposite orientations both occur.
        // The region covered does not change with the orientation.
        const bool reverseA = unit(random) > 0.5;
        const bool reverseB = unit(random) > 0.5;
        p.a = oriented(p.a, reverseA);
        p.b = oriented(p.b, reverseB);
        // Every pair is made of valid polygons, where GEOS has an answer.
        if (OGR_G_IsValid(ogrPolygon(p.a).get()) && OGR_G_IsValid(ogrPolygon(p.b).get()))
            pairs.push_back(std::move(p));
    }
    // May hold fewer than count pairs, as the invalid ones are dropped. The case numbers in the
    // messages are therefore positions in this list, not values of i.
    return pairs;
}

// What a case may be off by at an offset: one part in a million of the
// answer, and what rounding every vertex to the coordinate grid there (a unit
// in the last place of the offset, about 2e-9 at 1e7) can move along the
// operands' boundaries. GEOS's own answer is rounded to that grid too.
struct Allowance
{
    double grid;
    double boundary;
    // For two unit squares at 1e7 the grid is about 2.2e-9 and the boundary 8, so an answer of
    // area 1 may be off by 1e-6 + 8 * 2.2e-9 * 8, about 1.14e-6. The second term is what remains
    // when the expected area is 0.
    double of(double area) const { return 1e-6 * area + 8 * grid * boundary; }
};

Allowance allowanceAt(XY offset, const Rings& a, const Rings& b)
{
    // The added 1 keeps the grid above zero at the origin, where it comes to about 2.2e-16.
    const double magnitude = std::max(std::abs(offset.first), std::abs(offset.second)) + 1;
    return { magnitude * std::numeric_limits<double>::epsilon(), perimeter(a) + perimeter(b) };
}

// Whether an engine answer covers what GEOS's covers: the areas, and the
// area of the symmetrical difference of the two.
bool sameRegion(const GisShape& ours, OGRGeometryH geos, const Allowance& allowance, std::string& why)
{
    // Without a reference nothing can be confirmed, so a null answer is a disagreement and is not
    // taken for an empty region.
    if (geos == nullptr) {
        why = "GEOS has no answer";
        return false;
    }
    const Ogr region = ogrRegion(ours);
    const double expected = ogrArea(geos);
    const double area = ogrArea(region.get());
    // Equal areas alone prove little: two unit squares in different places have the same area, yet
    // their symmetrical difference has area 2. Both figures must stay within the allowance.
    const Ogr apart(OGR_G_SymDifference(region.get(), geos));
    const double off = ogrArea(apart.get());
    const double allowed = allowance.of(expected);
    if (std::abs(area - expected) <= allowed && off <= allowed)
        return true;
    std::ostringstream text;
    text.precision(10);
    text << "area " << area << " against GEOS " << expected << ", apart " << off << ", allowed " << allowed;
    why = text.str();
    return false;
}

// One engine operation and the way to judge it. agrees gets the pair at the origin and applies the
// offset itself. On a disagreement it leaves the reason in the string; after an agreement the
// string has no meaning.
struct Check
{
    const char* name;
    // True when the engine agrees with GEOS on the pair at the offset.
    std::function<bool(const Pair&, XY, std::string&)> agrees;
};

// The mitred ring buffer has no GEOS peer (OGR buffers with round joins), so
// it is held against the engine's own buffer at the origin, moved.
bool bufferAgrees(const Pair& pair, XY offset, std::string& why)
{
    const GisTopology engine;
    const double distance = 0.1 * pair.size;
    // Only the shell is buffered, so a hole pair is tested here as its outer square.
    const Rings shell { pair.a[0] };
    const std::unique_ptr<GisShape> atOrigin = engine.MakeBuffer(enginePolygon(shell), distance, 8);
    const std::unique_ptr<GisShape> here
        = engine.MakeBuffer(enginePolygon(moved(shell, offset)), distance, 8);
    const auto& originRings = static_cast<const GisShapePolygon&>(*atOrigin).parts();
    Rings expected;
    // The rings are opened again because ogrPolygon closes them.
    for (const GisShapePart& ring : originRings) {
        Ring r = coordinatesOf(ring);
        r.pop_back();
        expected.push_back(r);
    }
    // The expected outline is computed once near zero and then moved, so its error at the offset
    // is a single rounding per vertex. At the origin itself the engine is held against its own
    // answer, so that comparison serves as the baseline and is no independent check.
    const Ogr reference = ogrPolygon(moved(expected, offset));
    return sameRegion(*here, reference.get(), allowanceAt(offset, shell, expected), why);
}

// A boolean of the two rings at the offset, the engine's against GEOS's.
bool booleanAgrees(const Pair& p, XY o, std::string& why,
    std::unique_ptr<GisShape> (GisTopology::*ours)(const GisShape&, const GisShape&) const,
    OGRGeometryH (*geos)(OGRGeometryH, OGRGeometryH))
{
    // The engine and GEOS get the same moved coordinates, so rounding in the move cannot show up
    // as a disagreement between them.
    const Rings a = moved(p.a, o), b = moved(p.b, o);
    const Ogr reference(geos(ogrPolygon(a).get(), ogrPolygon(b).get()));
    return sameRegion(*(GisTopology().*ours)(enginePolygon(a), enginePolygon(b)), reference.get(),
        allowanceAt(o, a, b), why);
}

// The table the seeded test walks through. An entry needs a name for the messages and a function
// that applies the offset to everything it builds, including helper geometry such as the cutting
// line.
const Check checks[] = {
    { "union",
        [](const Pair& p, XY o, std::string& why) {
            return booleanAgrees(p, o, why, &GisTopology::Union, OGR_G_Union);
        } },
    { "intersection",
        [](const Pair& p, XY o, std::string& why) {
            return booleanAgrees(p, o, why, &GisTopology::Intersection, OGR_G_Intersection);
        } },
    { "difference",
        [](const Pair& p, XY o, std::string& why) {
            return booleanAgrees(p, o, why, &GisTopology::Difference, OGR_G_Difference);
        } },
    { "symmetrical difference",
        [](const Pair& p, XY o, std::string& why) {
            return booleanAgrees(p, o, why, &GisTopology::SymmetricalDifference, OGR_G_SymDifference);
        } },
    { "list union",
        [](const Pair& p, XY o, std::string& why) {
            const Rings a = moved(p.a, o), b = moved(p.b, o);
            // The third operand is the shell of b shifted by half a size along x. The list takes
            // pointers, so the three polygons are named locals that outlive the call.
            const Rings c = moved({ p.b[0] }, { o.first + 0.5 * p.size, o.second });
            const GisShapePolygon pa = enginePolygon(a), pb = enginePolygon(b), pc = enginePolygon(c);
            const Ogr geos(
                OGR_G_Union(OGR_G_Union(ogrPolygon(a).get(), ogrPolygon(b).get()), ogrPolygon(c).get()));
            const bool same = sameRegion(*GisTopology().UnionOnList({ &pa, &pb, &pc }), geos.get(),
                allowanceAt(o, a, Rings { b[0], c[0] }), why);
            return same;
        } },
    { "centroid",
        [](const Pair& p, XY o, std::string& why) {
            const Rings shell = moved({ p.a[0] }, o);
            const GisShapePoint ours = enginePolygon(shell).centroid();
            // OGR_G_Centroid writes into an existing point instead of returning one.
            Ogr geos(OGR_G_CreateGeometry(wkbPoint));
            OGR_G_Centroid(ogrPolygon(shell).get(), geos.get());
            // The error here is a distance, not an area, so it is measured against the size of the
            // pair and the grid, without the boundary term.
            const double allowed = 1e-6 * p.size + 4 * allowanceAt(o, shell, {}).grid;
            const double off
                = std::hypot(ours.x() - OGR_G_GetX(geos.get(), 0), ours.y() - OGR_G_GetY(geos.get(), 0));
            why = "centroid off by " + std::to_string(off);
            return off <= allowed;
        } },
    { "ring check",
        [](const Pair& p, XY o, std::string& why) {
            const Rings shell = moved({ p.a[0] }, o);
            const bool ours = GisTopology().CheckShape(enginePolygon(shell));
            const bool geos = OGR_G_IsValid(ogrPolygon(shell).get());
            why = std::string("check ") + (ours ? "true" : "false");
            // The two verdicts have to match; neither value is demanded on its own.
            return ours == geos;
        } },
    { "buffer", bufferAgrees },
    { "split",
        [](const Pair& p, XY o, std::string& why) {
            // A straight cut through the shell's middle at a slant; GEOS's
            // pieces are the shell's intersections with the half-planes.
            const Ring& shell = p.a[0];
            // The mean of the vertices lies inside the shell, as the first rings of the pairs are
            // convex apart from rounding. A line through it therefore cuts the shell into exactly
            // two pieces.
            double cx = 0, cy = 0;
            for (const XY& v : shell) {
                cx += v.first / double(shell.size());
                cy += v.second / double(shell.size());
            }
            // For a pair of size 1 this is 5, so the cut runs from 5 left and 1.5 below the centre
            // to 5 right and 1.5 above, with both ends well outside the shell.
            const double far = 5 * p.size;
            const XY from(cx - far, cy - 0.3 * far), to(cx + far, cy + 0.3 * far);
            const Rings ring = moved({ shell }, o);
            const Ring arc = moved({ { from, to } }, o)[0];
            const auto pieces = GisTopology().SplitByArc(enginePolygon(ring), polyline({ arc }));
            // The half-planes are finite quadrilaterals on either side of the cut. They reach 10 *
            // far, which is 50 sizes, away from it and so cover the whole shell on their side.
            const Ring below { from, to, { to.first, to.second - 10 * far },
                { from.first, from.second - 10 * far } };
            const Ring above { from, to, { to.first, to.second + 10 * far },
                { from.first, from.second + 10 * far } };
            std::vector<Ogr> expected;
            expected.emplace_back(
                OGR_G_Intersection(ogrPolygon(ring).get(), ogrPolygon(moved({ below }, o)).get()));
            expected.emplace_back(
                OGR_G_Intersection(ogrPolygon(ring).get(), ogrPolygon(moved({ above }, o)).get()));
            // The comparisons below index two pieces, so any other count has to end the check
            // here.
            if (pieces.size() != 2) {
                why = std::to_string(pieces.size()) + " pieces";
                return false;
            }
            const Allowance allowance = allowanceAt(o, ring, { arc });
            // Each piece is one of GEOS's two, in either order.
            std::string ignored;
            // Each comparison that fails overwrites why, so the message describes the last one
            // tried and not necessarily the closest match.
            const bool straight = sameRegion(*pieces[0], expected[0].get(), allowance, why)
                && sameRegion(*pieces[1], expected[1].get(), allowance, why);
            return straight
                || (sameRegion(*pieces[0], expected[1].get(), allowance, why)
                    && sameRegion(*pieces[1], expected[0].get(), allowance, why));
        } },
};

// ---- The reported cases ------------------------------------------------------

// Coordinates as reported, less the place they were reported at, so that each
// case can be put at the origin and at every offset.
Ring relative(std::initializer_list<double> xy, XY base)
{
    Ring ring;
    // Reads the flat list as x, y pairs; the bound it + 1 keeps a trailing single value from being
    // read as a pair. The reported coordinates lie so close to their base that the subtraction is
    // exact, and adding the base again restores the very same doubles.
    for (auto it = xy.begin(); it + 1 < xy.end(); it += 2)
        ring.emplace_back(*it - base.first, *(it + 1) - base.second);
    return ring;
}

// Contains the bases that the cases below subtract, so each case also runs at the place it was
// reported at, besides the origin and the other offsets.
const XY reportOffsets[]
    = { { 0, 0 }, { 5e5, 5e5 }, { 5e5, 5e6 }, { -5e5, 5e6 }, { 5e6, 5e6 }, { 1e7, 1e7 } };

std::string at(XY offset)
{
    return "at (" + std::to_string(offset.first) + ", " + std::to_string(offset.second) + ")";
}

TEST(GisTopologyOffsets, ReportedBooleansAnswerAsGeosDoesAtEveryOffset)
{
    const XY grid(1e7, 1e7);
    const XY utm(5e5, 5e6);
    const XY westUtm(-5e5, 5e6);
    using Operation = std::unique_ptr<GisShape> (GisTopology::*)(const GisShape&, const GisShape&) const;
    using Oracle = OGRGeometryH (*)(OGRGeometryH, OGRGeometryH);
    // Each row pairs an engine method with the OGR function for the same operation. The rings are
    // stored relative to their base and moved inside the loop.
    const struct
    {
        const char* name;
        Operation engine;
        Oracle geos;
        Ring a;
        Ring b;
    } cases[] = {
        { "union of overlapping triangles that came back empty", &GisTopology::Union, OGR_G_Union,
            relative({ 10000000.68911959, 10000000.388224263, 9999999.994018784, 9999999.410636287,
                         9999999.604899144, 10000000.529001012 },
                grid),
            relative({ 9999999.605493873, 9999999.412368642, 9999999.951525563, 9999999.532765616,
                         9999999.513119482, 10000000.792783987 },
                grid) },
        { "union of tiny overlapping squares that came back empty", &GisTopology::Union, OGR_G_Union,
            relative({ 0, 0, 3e-4, 0, 3e-4, 3e-4, 0, 3e-4 }, { 0, 0 }),
            relative({ 1.5e-4, 1e-4, 4.5e-4, 1e-4, 4.5e-4, 4e-4, 1.5e-4, 4e-4 }, { 0, 0 }) },
        { "intersection of oblique triangles that came back empty", &GisTopology::Intersection,
            OGR_G_Intersection,
            relative({ 9999999.399236571, 9999999.739543285, 10000000.650948826, 10000000.442278625,
                         10000000.556298893, 9999999.762875153 },
                grid),
            relative({ 10000000.65719274, 9999999.536562914, 10000000.706632918, 9999999.978241386,
                         10000000.50112937, 9999999.886624405 },
                grid) },
        { "intersection of axis-aligned triangles that came back empty", &GisTopology::Intersection,
            OGR_G_Intersection, relative({ 0, 0, 0, 0.25, 1.125, 0.25 }, { 0, 0 }),
            relative({ 0.875, 0.21875, 1.125, 0.21875, 1.125, 0.28125 }, { 0, 0 }) },
        { "difference of disjoint triangles that took in the other", &GisTopology::Difference,
            OGR_G_Difference,
            relative({ -500000.10931450204, 5000000.75288802, -499999.8034881171, 5000000.86789066,
                         -499999.5120179659, 5000000.04680522 },
                westUtm),
            relative({ -499999.9645461192, 5000000.807326574, -500000.6381447244, 5000001.178074704,
                         -499999.702135657, 5000001.530050592 },
                westUtm) },
        { "symmetrical difference of overlapping triangles", &GisTopology::SymmetricalDifference,
            OGR_G_SymDifference,
            relative({ 10000000.68911959, 10000000.388224263, 9999999.994018784, 9999999.410636287,
                         9999999.604899144, 10000000.529001012 },
                grid),
            relative({ 9999999.605493873, 9999999.412368642, 9999999.951525563, 9999999.532765616,
                         9999999.513119482, 10000000.792783987 },
                grid) },
    };
    (void)utm;
    const GisTopology engine;
    for (const auto& c : cases) {
        for (const XY& offset : reportOffsets) {
            SCOPED_TRACE(std::string(c.name) + " " + at(offset));
            const Rings a = moved({ c.a }, offset);
            const Rings b = moved({ c.b }, offset);
            const Ogr expected(c.geos(ogrPolygon(a).get(), ogrPolygon(b).get()));
            // The parentheses are required: a call binds tighter than the member pointer operator.
            const std::unique_ptr<GisShape> ours = (engine.*c.engine)(enginePolygon(a), enginePolygon(b));
            std::string why;
            EXPECT_TRUE(sameRegion(*ours, expected.get(), allowanceAt(offset, a, b), why)) << why;
            // Two empty answers would agree with each other, so this makes sure that the case
            // really has an area to get wrong.
            EXPECT_GT(ogrArea(expected.get()), 0.0);
        }
    }
}

TEST(GisTopologyOffsets, ReportedCentroidsRingChecksBuffersAndSplitsHoldAtEveryOffset)
{
    const XY utm(5e5, 5e6);
    const GisTopology engine;
    // A triangle 1 wide and about 0.001 high. Its apex keeps the rounding of 5000000.001, where
    // doubles are about 9.3e-10 apart.
    const Ring thin = relative({ 500000, 5000000, 500001, 5000000, 500000.5, 5000000.001 }, utm);
    const Ring sliver = relative({ 500014.35909991007, 5000018.647981639, 500029.1540605504,
                                     4999988.794590535, 500029.1540605129, 4999988.794590535 },
        utm);
    const Ring ring = relative({ 500000.5849, 5000000.6384, 500000.7090, 4999999.4935, 500000.4543,
                                   4999999.5326, 500000.4397, 4999999.1849 },
        utm);
    const Ring arc = relative({ 499998.4740, 4999998.8833, 500001.7089, 5000001.2360 }, utm);
    // Split once near zero; these pieces are the reference for every offset in the loop.
    const auto piecesAtOrigin = engine.SplitByArc(enginePolygon({ ring }), polyline({ arc }));
    ASSERT_EQ(piecesAtOrigin.size(), 2u);

    for (const XY& offset : reportOffsets) {
        SCOPED_TRACE(at(offset));
        // Made without rings, so its boundary is 0 and just the grid is used, as a tolerance for
        // single coordinates.
        const Allowance allowance = allowanceAt(offset, {}, {});

        // The centroid of a thin triangle came out 40 km away.
        const Rings triangle = moved({ thin }, offset);
        const GisShapePolygon polygon = enginePolygon(triangle);
        const GisShapePoint centroid = polygon.centroid();
        Ogr geos(OGR_G_CreateGeometry(wkbPoint));
        ASSERT_EQ(OGR_G_Centroid(ogrPolygon(triangle).get(), geos.get()), OGRERR_NONE);
        EXPECT_NEAR(centroid.x(), OGR_G_GetX(geos.get(), 0), 1e-6 + 4 * allowance.grid);
        // The vertical tolerance is a thousandth of the horizontal one, in proportion to the
        // height of the triangle. At 1e7 the grid term, about 8.9e-9, outweighs it.
        EXPECT_NEAR(centroid.y(), OGR_G_GetY(geos.get(), 0), 1e-6 * 1e-3 + 4 * allowance.grid);
        EXPECT_TRUE(polygon.contains(centroid, 0));

        // Valid thin triangles and a sliver whose last two vertices lie 4e-8
        // apart (area 6e-7) check as valid, as GEOS says.
        EXPECT_TRUE(engine.CheckShape(enginePolygon(moved({ thin }, offset))));
        // The same thin shape, with an apex height that was not rounded near 5e6 first.
        EXPECT_TRUE(engine.CheckShape(
            enginePolygon(moved({ relative({ 0, 0, 1, 0, 0.5, 0.001 }, { 0, 0 }) }, offset))));
        EXPECT_TRUE(engine.CheckShape(enginePolygon(moved({ sliver }, offset))));
        EXPECT_TRUE(OGR_G_IsValid(ogrPolygon(moved({ sliver }, offset)).get()));

        // The unit square buffered by 0.1 has its mitred corners 0.1 out.
        const Rings unit = moved({ relative({ 0, 0, 1, 0, 1, 1, 0, 1 }, { 0, 0 }) }, offset);
        const std::unique_ptr<GisShape> buffer = engine.MakeBuffer(enginePolygon(unit), 0.1, 8);
        const Ogr mitred = ogrPolygon(
            moved({ relative({ -0.1, -0.1, 1.1, -0.1, 1.1, 1.1, -0.1, 1.1 }, { 0, 0 }) }, offset));
        std::string why;
        EXPECT_TRUE(sameRegion(*buffer, mitred.get(), allowanceAt(offset, unit, {}), why)) << why;
        const GisShapePart& corners = static_cast<const GisShapePolygon&>(*buffer).parts().at(0);
        // The area check allows more than a millionth of 1.44, which a slightly displaced corner
        // could pass. Here each coordinate has to lie on one of the two lines -0.1 and 1.1 within
        // two grid steps, about 4.4e-9 at 1e7.
        for (const GisShapePoint& corner : corners) {
            const double x = corner.x() - offset.first;
            const double y = corner.y() - offset.second;
            EXPECT_NEAR(std::min(std::abs(x + 0.1), std::abs(x - 1.1)), 0, 2 * allowance.grid);
            EXPECT_NEAR(std::min(std::abs(y + 0.1), std::abs(y - 1.1)), 0, 2 * allowance.grid);
        }

        // A clean cut across a small ring leaves it in two, as at the origin.
        const Rings here = moved({ ring }, offset);
        const auto pieces = engine.SplitByArc(enginePolygon(here), polyline({ moved({ arc }, offset)[0] }));
        ASSERT_EQ(pieces.size(), 2u);
        // Pieces are matched by index, so the order in which the split returns them has to be the
        // same at every offset too.
        for (size_t k = 0; k < 2; ++k) {
            // They have to stay closed, since ogrRegion drops the last vertex of each ring.
            Rings expected; // closed, as the engine gives them
            for (const GisShapePart& r : static_cast<const GisShapePolygon&>(*piecesAtOrigin[k]).parts())
                expected.push_back(coordinatesOf(r));
            // The ring crosses itself, so the pieces are held against the
            // origin's, not against GEOS.
            EXPECT_TRUE(sameRegion(*pieces[k], ogrRegion(enginePolygon(moved(expected, offset))).get(),
                allowanceAt(offset, here, {}), why))
                << "piece " << k << ": " << why;
        }
    }
}

TEST(GisTopologyOffsets, HardCasesThatAgreeWithGeosAtTheOriginAgreeAtEveryOffset)
{
    // 120 indices go twice through the 60 combinations of size, rotation slot and kind, before
    // invalid pairs are dropped.
    const std::vector<Pair> pairs = hardPairs(120);
    // The origin has to come first: its pass fills passedAtOrigin, which the later offsets read by
    // index.
    const XY offsets[] = { { 0, 0 }, { 5e5, 5e5 }, { -5e5, 5e6 }, { 5e6, 5e6 }, { 1e7, 1e7 } };
    for (const Check& check : checks) {
        std::vector<bool> passedAtOrigin;
        int atOrigin = 0;
        for (const XY& offset : offsets) {
            const bool origin = offset.first == 0 && offset.second == 0;
            int passed = 0;
            for (size_t i = 0; i < pairs.size(); ++i) {
                const Pair& pair = pairs[i];
                std::string why;
                const bool agrees = check.agrees(pair, offset, why);
                passed += agrees ? 1 : 0;
                // A disagreement at the origin is printed but does not fail the test. It only
                // excuses the same case at the other offsets, where a failure counts if the case
                // agreed at the origin.
                if (origin) {
                    passedAtOrigin.push_back(agrees);
                    if (!agrees)
                        std::cout << check.name << ", " << pair.kind << " of size " << pair.size << " (case "
                                  << i << ") at the origin: " << why << "\n";
                } else if (!agrees && passedAtOrigin[i])
                    ADD_FAILURE() << check.name << ", " << pair.kind << " of size " << pair.size << " (case "
                                  << i << ") at (" << offset.first << ", " << offset.second << "): " << why;
            }
            if (origin)
                atOrigin = passed;
            // The totals are printed even when everything passes, so a drop in the number of cases
            // that agree at the origin, which fails nothing here, can still be seen in the log.
            std::cout << check.name << " at (" << offset.first << ", " << offset.second << "): " << passed
                      << " of " << pairs.size() << "\n";
            // Every case that agrees at the origin agrees here (checked case
            // by case above), so no offset does worse than the origin.
            EXPECT_GE(passed, atOrigin) << check.name;
        }
    }
}

} // namespace
