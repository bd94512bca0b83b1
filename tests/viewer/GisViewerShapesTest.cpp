/*
 * Exercises the two ways a GisViewer takes geometry straight from its caller: as overlay shapes,
 * lent, handed over or read from WKT, and as in-memory point, polyline and polygon layers. The
 * overlay tests count what createRenderContext hands out and watch the render generation and the
 * view extent, while a polygon that flags its own destruction shows when the viewer lets go of it.
 * The layer tests check the returned index, or -1 for a refusal, and read the stored shapes back
 * through layerAt and rawShapes. The fixture gives each test a fresh viewer, so overlays, layers
 * and view never carry over.
 */
#include "viewer/GisViewer.h"

#include "GisViewerTestAccess.h"
#include "core/coordinate_systems/CoordinateSystemFactory.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Quillmere::Core::CoordinateSystems::CoordinateSystem;
using Quillmere::Core::CoordinateSystems::CoordinateSystemFactory;
using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShape;
using Quillmere::Core::Shapes::GisShapePart;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Shapes::GisShapePolyline;
using Quillmere::Core::Shapes::GisShapeType;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;

// A polygon that reports its destruction, to see who owns an overlay shape
// and when it goes.
class TrackedPolygon : public GisShapePolygon
{
public:
    // The flag is borrowed and has to outlive the polygon. The fixture's viewer outlives the
    // locals of a test body, so a tracked shape it owns must be gone before the body ends, or the
    // destructor writes to a dead bool.
    explicit TrackedPolygon(bool* destroyed)
        : m_destroyed(destroyed)
    {
        *m_destroyed = false;
    }
    ~TrackedPolygon() override { *m_destroyed = true; }

private:
    bool* m_destroyed;
};

// Keeps the points exactly as listed and closes nothing: a caller who wants a closed ring repeats
// the first point. The same helper therefore serves for lines and for deliberately open rings.
GisShapePart ring(std::initializer_list<std::pair<double, double>> xy)
{
    GisShapePart points;
    for (const auto& [x, y] : xy)
        points.append(GisShapePoint(x, y));
    return points;
}

// With 0, 0, 5 the part runs (0,0), (5,0), (5,5), (0,0): three corners and the closing point,
// whose extent is the full 5 by 5 square.
std::unique_ptr<TrackedPolygon> trackedSquare(bool* destroyed, double x0, double y0, double size)
{
    auto polygon = std::make_unique<TrackedPolygon>(destroyed);
    polygon->parts().append(ring({ { x0, y0 }, { x0 + size, y0 }, { x0 + size, y0 + size }, { x0, y0 } }));
    return polygon;
}

// Counts what a render would be given, so a shape that was cleared but is still kept alive does
// not count.
int overlayCount(const GisViewer& viewer)
{
    return int(viewer.createRenderContext(0).shapes.size());
}

// Edges may coincide, so an extent contains itself.
bool extentContains(const GisExtent& outer, const GisExtent& inner)
{
    return outer.xMin() <= inner.xMin() && outer.yMin() <= inner.yMin() && outer.xMax() >= inner.xMax()
        && outer.yMax() >= inner.yMax();
}

class GisViewerShapes : public ::testing::Test
{
protected:
    // Gives the view a known 3:2 area to fit extents into.
    void SetUp() override { viewer.resize(900, 600); }
    GisViewer viewer;
};

TEST_F(GisViewerShapes, NullAndEmptyShapesChangeNothing)
{
    // Taken before the calls, so that an equal number afterwards shows that neither refused shape
    // asked for a new render.
    const int generation = GisViewerTestAccess::renderGeneration(viewer);
    GisShapePolygon empty;
    viewer.addShape(nullptr, GisLayerStyle());
    viewer.addShape(&empty, GisLayerStyle());
    EXPECT_EQ(overlayCount(viewer), 0);
    EXPECT_EQ(GisViewerTestAccess::renderGeneration(viewer), generation);
    EXPECT_TRUE(viewer.viewExtent().isEmpty());

    // A refused owned shape dies with the argument that still owned it.
    bool destroyed = false;
    // The polygon gets no parts, so it is refused for being empty, like the lent one above.
    viewer.addOwnedShape(std::make_unique<TrackedPolygon>(&destroyed), GisLayerStyle());
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(overlayCount(viewer), 0);
}

TEST_F(GisViewerShapes, FirstShapeOnAnEmptyMapZoomsToIt)
{
    GisShapePolygon square;
    square.parts().append(ring({ { 100, 200 }, { 140, 200 }, { 140, 230 }, { 100, 200 } }));
    viewer.addShape(&square, GisLayerStyle());
    EXPECT_EQ(overlayCount(viewer), 1);
    const GisExtent shown = viewer.viewExtent();
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_TRUE(extentContains(shown, square.extent()));
    // Zoomed to it, not to the world: the margin is a few percent.
    EXPECT_LT(shown.width(), 100.0);

    // With a view set, further shapes leave it where it is.
    viewer.setViewExtent(GisExtent(0, 0, 10, 10));
    // Read back rather than assumed to be 0 to 10, because a square extent does not match the 3:2
    // widget and the view may adjust it.
    const GisExtent before = viewer.viewExtent();
    const int generation = GisViewerTestAccess::renderGeneration(viewer);
    GisShapePolygon far;
    far.parts().append(ring({ { 5000, 5000 }, { 5010, 5000 }, { 5010, 5010 }, { 5000, 5000 } }));
    viewer.addShape(&far, GisLayerStyle());
    EXPECT_EQ(overlayCount(viewer), 2);
    // The new shape lies far outside the view, yet adding it still has to raise the generation.
    EXPECT_GT(GisViewerTestAccess::renderGeneration(viewer), generation);
    EXPECT_EQ(viewer.viewExtent().xMin(), before.xMin());
    EXPECT_EQ(viewer.viewExtent().yMax(), before.yMax());
    // addShape only borrows, and both polygons are locals that die before the fixture's viewer, so
    // the viewer has to drop its pointers to them here.
    viewer.clearShapes();
}

// The result says whether the text could be read, not whether a shape was added: the EMPTY
// geometries return true and add nothing, while cut-off text and an unknown geometry type return
// false.
TEST_F(GisViewerShapes, WktShapesAreOwnedAndEmptyGeometryIsNoError)
{
    struct Case
    {
        const char* wkt;
        bool result;
        int added;
    };
    const Case cases[] = {
        { "POLYGON ((0 0, 10 0, 10 10, 0 0))", true, 1 },
        { "LINESTRING (0 0, 5 5)", true, 1 },
        { "LINESTRING EMPTY", true, 0 },
        { "POLYGON EMPTY", true, 0 },
        { "POINT (1 2)", true, 1 },
        { "POLYGON ((0 0, 10", false, 0 },
        { "CIRCLE (1 2 3)", false, 0 },
        { "", false, 0 },
    };
    for (const Case& c : cases) {
        // Shapes pile up from row to row, so each row is judged by the difference: the two EMPTY
        // rows leave the count at 2 and the point takes it to 3.
        const int before = overlayCount(viewer);
        EXPECT_EQ(viewer.addWktShape(QString::fromLatin1(c.wkt), GisLayerStyle()), c.result) << c.wkt;
        EXPECT_EQ(overlayCount(viewer) - before, c.added) << c.wkt;
    }
}

TEST_F(GisViewerShapes, ClearingParksOwnedShapesWhileARenderRuns)
{
    GisShapePolygon lent;
    lent.parts().append(ring({ { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 0 } }));
    bool firstGone = false;
    bool secondGone = false;
    viewer.addShape(&lent, GisLayerStyle());
    viewer.addOwnedShape(trackedSquare(&firstGone, 0, 0, 5), GisLayerStyle());
    viewer.addOwnedShape(trackedSquare(&secondGone, 2, 2, 5), GisLayerStyle());
    ASSERT_EQ(overlayCount(viewer), 3);
    const GisExtent view = viewer.viewExtent();

    // Raised by hand, so the viewer counts as busy for exactly as long as the checks need.
    GisViewerTestAccess::setRenderInProgress(viewer, true);
    viewer.clearShapes();
    EXPECT_EQ(overlayCount(viewer), 0);
    // Render threads may still draw them.
    EXPECT_FALSE(firstGone);
    EXPECT_FALSE(secondGone);
    // Asking for the release too early must do no harm: the shapes stay parked until a call finds
    // the viewer idle.
    viewer.releaseRetiredRenderObjectsIfIdle();
    EXPECT_FALSE(firstGone);

    GisViewerTestAccess::setRenderInProgress(viewer, false);
    viewer.releaseRetiredRenderObjectsIfIdle();
    EXPECT_TRUE(firstGone);
    EXPECT_TRUE(secondGone);
    // The view stays; the lent shape is the caller's.
    EXPECT_EQ(viewer.viewExtent().xMin(), view.xMin());
    EXPECT_EQ(viewer.viewExtent().xMax(), view.xMax());
    EXPECT_FALSE(lent.isEmpty());

    // When idle, clearing destroys at once.
    bool thirdGone = false;
    viewer.addOwnedShape(trackedSquare(&thirdGone, 0, 0, 5), GisLayerStyle());
    EXPECT_FALSE(thirdGone);
    viewer.clearShapes();
    EXPECT_TRUE(thirdGone);
}

TEST_F(GisViewerShapes, OwnedShapesDieWithTheViewer)
{
    bool gone = false;
    {
        // The fixture's viewer dies only after the test body, too late to check, so this one lives
        // in a scope of its own. The flag is declared outside that scope to outlive it.
        GisViewer other;
        other.addOwnedShape(trackedSquare(&gone, 0, 0, 5), GisLayerStyle());
        EXPECT_FALSE(gone);
    }
    EXPECT_TRUE(gone);
}

// ---- In-memory layers ---------------------------------------------------------

TEST_F(GisViewerShapes, EmptyPointLayerSpansTheWorldInTheDefaultSystem)
{
    // Precondition for the fallback: with no system passed in and none on the view, the layer gets
    // EPSG 4326, and the extent checked below is its full range in degrees.
    ASSERT_EQ(viewer.coordinateSystem(), nullptr);
    // An empty list is accepted and gives an open layer without shapes, unlike a list that holds
    // nothing but empty points, which is refused with -1.
    EXPECT_EQ(viewer.addPointLayer(QString(), {}, GisLayerStyle(), nullptr), 0);
    ASSERT_EQ(viewer.layerCount(), 1);
    GisLayerVector* layer = viewer.layerAt(0);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->name(), QStringLiteral("Points"));
    EXPECT_EQ(layer->shapeType(), GisShapeType::Point);
    EXPECT_EQ(layer->count(), 0);
    EXPECT_TRUE(layer->isOpen());
    const GisExtent extent = layer->extent();
    EXPECT_EQ(extent.xMin(), -180.0);
    EXPECT_EQ(extent.yMin(), -90.0);
    EXPECT_EQ(extent.xMax(), 180.0);
    EXPECT_EQ(extent.yMax(), 90.0);
    ASSERT_NE(layer->coordinateSystem(), nullptr);
    EXPECT_EQ(layer->coordinateSystem()->epsgCode(), 4326);
}

// Ids count from 1 over the points that are kept. Both inputs carry 70 and an empty point sits
// between them, yet they end up as 1 and 2 without a gap.
TEST_F(GisViewerShapes, PointsAreRenumberedAndKeepTheirAttributes)
{
    GisShapePoint a(1, 2);
    a.setId(70);
    a.attributes().insert(QStringLiteral("NAME"), QStringLiteral("a"));
    GisShapePoint b(3, 4);
    b.setId(70);
    GisLayerStyle style;
    style.setFillOpacity(17);
    EXPECT_EQ(viewer.addPointLayer(QStringLiteral("Stops"), { a, GisShapePoint(), b }, style, nullptr), 0);
    GisLayerVector* layer = viewer.layerAt(0);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->name(), QStringLiteral("Stops"));
    EXPECT_EQ(layer->style().fillOpacity(), 17);
    ASSERT_EQ(layer->count(), 2);
    const QList<GisShape*> shapes = layer->rawShapes();
    EXPECT_EQ(shapes[0]->id(), 1);
    EXPECT_EQ(shapes[1]->id(), 2);
    EXPECT_EQ(shapes[0]->attributes().value(QStringLiteral("NAME")).toString(), QStringLiteral("a"));
    EXPECT_EQ(static_cast<GisShapePoint*>(shapes[1])->x(), 3.0);

    // Only empty points: nothing to show, so nothing is listed.
    EXPECT_EQ(
        viewer.addPointLayer(QString(), { GisShapePoint(), GisShapePoint() }, GisLayerStyle(), nullptr), -1);
    // The refused call must not leave an empty layer behind, so only the first one is counted.
    EXPECT_EQ(viewer.layerCount(), 1);
}

// A ring gets its first point appended whenever the last one differs at all; there is no
// tolerance. Rings too short to form an area are skipped, and the ids count only the rings that
// are kept.
TEST_F(GisViewerShapes, PolygonRingsAreClosedOnAnExactCompare)
{
    const QList<QList<GisShapePoint>> rings {
        ring({ { 0, 0 }, { 1, 1 } }), // too short: skipped
        ring({ { 0, 0 }, { 4, 0 }, { 4, 3 } }), // open: closed
        ring({ { 10, 10 }, { 14, 10 }, { 14, 13 }, { 10, 10 } }), // closed already
        ring({ { 20, 20 }, { 24, 20 }, { 24, 23 }, { 20, 20.000000000001 } }), // a hair open
    };
    EXPECT_EQ(viewer.addPolygonLayer(QString(), rings, GisLayerStyle(), nullptr), 0);
    GisLayerVector* layer = viewer.layerAt(0);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->name(), QStringLiteral("Polygons"));
    EXPECT_EQ(layer->shapeType(), GisShapeType::Polygon);
    ASSERT_EQ(layer->count(), 3);
    // The open ring grows from 3 points to 4 and the closed one stays at 4. The last has 4 points
    // already, but its final y is off by 1e-12, so it gets a fifth.
    const QList<int> expectedSizes { 4, 4, 5 };
    for (int i = 0; i < 3; ++i) {
        auto* polygon = dynamic_cast<GisShapePolygon*>(layer->rawShapes()[i]);
        ASSERT_NE(polygon, nullptr);
        EXPECT_EQ(polygon->id(), i + 1);
        ASSERT_EQ(polygon->parts().size(), 1);
        const GisShapePart& stored = polygon->parts()[0];
        EXPECT_EQ(stored.size(), expectedSizes[i]) << i;
        EXPECT_EQ(stored.constLast().x(), stored.constFirst().x());
        EXPECT_EQ(stored.constLast().y(), stored.constFirst().y());
    }

    EXPECT_EQ(
        viewer.addPolygonLayer(QString(), { ring({ { 0, 0 }, { 1, 1 } }) }, GisLayerStyle(), nullptr), -1);
    EXPECT_EQ(viewer.layerCount(), 1);
}

TEST_F(GisViewerShapes, PolylinesNeedTwoPoints)
{
    // Both lines have a single point and are dropped, and with nothing left the call returns -1
    // and lists no layer.
    EXPECT_EQ(viewer.addPolylineLayer(
                  QString(), { ring({ { 0, 0 } }), ring({ { 5, 5 } }) }, GisLayerStyle(), nullptr),
        -1);
    EXPECT_EQ(viewer.layerCount(), 0);

    EXPECT_EQ(
        viewer.addPolylineLayer(QStringLiteral("Roads"),
            { ring({ { 0, 0 } }), ring({ { 0, 0 }, { 5, 5 } }), ring({ { 1, 0 }, { 2, 0 }, { 3, 1 } }) },
            GisLayerStyle(), nullptr),
        0);
    GisLayerVector* layer = viewer.layerAt(0);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->name(), QStringLiteral("Roads"));
    EXPECT_EQ(layer->shapeType(), GisShapeType::Polyline);
    ASSERT_EQ(layer->count(), 2);
    EXPECT_EQ(layer->rawShapes()[0]->id(), 1);
    EXPECT_EQ(layer->rawShapes()[1]->id(), 2);
    EXPECT_EQ(static_cast<GisShapePolyline*>(layer->rawShapes()[1])->parts()[0].size(), 3);

    // One polyline: a single feature with all its parts.
    GisShapePolyline multi;
    multi.setId(40);
    multi.parts().append(ring({ { 0, 0 }, { 1, 1 } }));
    multi.parts().append(ring({ { 2, 2 }, { 3, 3 }, { 4, 2 } }));
    // The result is 0 although Roads is already listed: a new layer goes in at the front and moves
    // the others down, which is why it is read at index 0 again.
    EXPECT_EQ(viewer.addPolylineLayer(QString(), multi, GisLayerStyle(), nullptr), 0);
    layer = viewer.layerAt(0);
    EXPECT_EQ(layer->name(), QStringLiteral("Polylines"));
    ASSERT_EQ(layer->count(), 1);
    // The id 40 set on the input is replaced, as it is for points.
    EXPECT_EQ(layer->rawShapes()[0]->id(), 1);
    EXPECT_EQ(static_cast<GisShapePolyline*>(layer->rawShapes()[0])->parts().size(), 2);

    EXPECT_EQ(viewer.addPolylineLayer(QString(), GisShapePolyline(), GisLayerStyle(), nullptr), -1);
    EXPECT_EQ(viewer.layerCount(), 2);
}

TEST_F(GisViewerShapes, CoordinateSystemComesFromTheCallerThenTheView)
{
    const QList<QList<GisShapePoint>> lines { ring({ { 0, 0 }, { 1, 1 } }) };

    // Given: kept as given.
    std::shared_ptr<CoordinateSystem> utm = CoordinateSystemFactory::fromEpsg(32633);
    ASSERT_TRUE(utm);
    ASSERT_EQ(viewer.addPolylineLayer(QString(), lines, GisLayerStyle(), utm), 0);
    // Compares pointers: the layer shares the caller's object instead of copying it.
    EXPECT_EQ(viewer.layerAt(0)->coordinateSystem(), utm.get());

    // None given: a copy of the view's, not the view's own object.
    viewer.setCoordinateSystem(CoordinateSystemFactory::fromEpsg(3857));
    ASSERT_NE(viewer.coordinateSystem(), nullptr);
    ASSERT_EQ(viewer.addPointLayer(QString(), { GisShapePoint(1, 1) }, GisLayerStyle(), nullptr), 0);
    const CoordinateSystem* copied = viewer.layerAt(0)->coordinateSystem();
    ASSERT_NE(copied, nullptr);
    // Different objects with the same code and an equivalent definition: this is what tells a copy
    // from a shared pointer.
    EXPECT_NE(copied, viewer.coordinateSystem());
    EXPECT_EQ(copied->epsgCode(), 3857);
    EXPECT_TRUE(GisViewer::coordinateSystemsEquivalent(copied, viewer.coordinateSystem()));
}

} // namespace
