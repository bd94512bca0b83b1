/*
 * Checks how the viewer moves a cursor position onto the nearest vertex or segment of the active
 * edit layer or of the sketch, if one lies within a tolerance in pixels. The tests ask
 * snappedEditWorldPoint directly, mostly through SnapMap, and get back a point in view coordinates
 * and a flag that tells whether it snapped. Sketch vertices are seeded through the test access and
 * not clicked. Fixed cases come first, then a comparison with a brute force search, a layer in
 * another coordinate system, and a search that throws.
 */
#include "EditInput.h"
#include "EditingTestSupport.h"
#include "core/common/Logger.h"
#include "core/coordinate_systems/CoordinateSystemFactory.h"
#include "core/shapes/GisShapePolyline.h"

#include <QThread>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>

using Quillmere::Core::Common::LoggingMode;
using Quillmere::Core::CoordinateSystems::CoordinateSystemFactory;
using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShape;
using Quillmere::Core::Shapes::GisShapePart;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Shapes::GisShapePolyline;
using Quillmere::Tests::Viewer::TemporaryLog;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::GisViewerTool;
using namespace Quillmere::Tests::Viewer::Editing;

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

double pixelDistance(const QPointF& a, const QPointF& b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

// The viewer's helper returns a squared distance; the root makes it comparable with pixelDistance
// and with the tolerance.
double distanceToSegment(const QPointF& p, const QPointF& a, const QPointF& b)
{
    return std::sqrt(GisViewer::distancePointToSegmentSquared(p, a, b));
}

// Brute force over every feature of the layer and the sketch: the pixel
// distance from the cursor to the nearest vertex or segment.
double nearestCandidatePixels(const GisViewer& viewer, const GisLayerVector* layer,
    const QList<GisShapePoint>& sketch, const QPointF& cursor)
{
    // Stays infinite when there is no candidate at all, which compares as beyond any tolerance.
    double best = infinity;
    const auto screenOf = [&](const GisShapePoint& point) { return viewer.worldToScreen(point); };
    const auto line = [&](const QList<QPointF>& points, bool closed) {
        for (qsizetype i = 0; i < points.size(); ++i) {
            best = std::min(best, pixelDistance(points.at(i), cursor));
            if (i + 1 < points.size())
                best = std::min(best, distanceToSegment(cursor, points.at(i), points.at(i + 1)));
        }
        // Adds the edge from the last point back to the first for rings stored open. In a ring
        // that repeats its first point this edge has no length and changes nothing.
        if (closed && points.size() > 2)
            best = std::min(best, distanceToSegment(cursor, points.last(), points.first()));
    };
    // Layer points are projected to the view's system before they become pixels, so distances are
    // measured on the screen as the cursor sees them.
    const auto part = [&](const GisShapePart& points, bool closed) {
        QList<QPointF> screen;
        for (const GisShapePoint& point : points)
            screen.append(screenOf(viewer.projectPoint(point, layer)));
        line(screen, closed);
    };
    // Sketch vertices are already in view coordinates and need no projection. The sketch counts as
    // an open line, so its last and first vertices are not joined.
    QList<QPointF> sketchScreen;
    for (const GisShapePoint& point : sketch)
        sketchScreen.append(screenOf(point));
    line(sketchScreen, false);
    if (!layer)
        return best;
    // Walks the full list of items rather than calling query, so a feature that the viewer's
    // search overlooks still counts here.
    for (const GisShape* shape : layer->items()) {
        if (const auto* point = dynamic_cast<const GisShapePoint*>(shape))
            part({ *point }, false);
        else if (const auto* polyline = dynamic_cast<const GisShapePolyline*>(shape))
            for (const GisShapePart& p : polyline->parts())
                part(p, false);
        else if (const auto* polygon = dynamic_cast<const GisShapePolygon*>(shape))
            for (const GisShapePart& p : polygon->parts())
                part(p, true);
    }
    return best;
}

GisShapePolyline polyline(const QList<GisShapePoint>& points)
{
    GisShapePolyline line;
    line.parts().append(points);
    return line;
}

// A shown pixel map with an editable, active layer of features that snapping
// is tried against.
class SnapMap : public ShownPixelMap
{
public:
    // The features are in place before the layer is listed and rendered.
    explicit SnapMap(const std::function<void(GisLayerVector&)>& fill)
    {
        auto owned = squaresLayer(QStringLiteral("snap"), {});
        // An extent over the whole view keeps the layer listed while empty
        // and every feature drawn.
        owned->setMetadataExtent(Quillmere::Core::Shapes::GisExtent(0, 0, 200, 200));
        fill(*owned);
        layer = addOwned(viewer, std::move(owned));
        viewer.setViewExtent(GisExtent(0, 0, 200, 200));
        // Starting the session is enough to make this layer the one that snapping looks at; no
        // separate call sets the active index.
        EXPECT_TRUE(viewer.beginEditLayer(0));
        viewer.setEditSnappingEnabled(true);
    }

    GisShapePoint snap(const QPointF& cursor, bool* snapped)
    {
        return viewer.snappedEditWorldPoint(cursor, snapped);
    }

    // Not an owner: the layer was moved into addOwned. It gives the brute force search access to
    // the stored features.
    GisLayerVector* layer = nullptr;
};

// A layer whose search fails, on the GUI thread only, while armed.
class FailingLayer : public GisLayerVector
{
public:
    using GisLayerVector::GisLayerVector;
    QList<GisShape*> query(const GisExtent& extent) override
    {
        // Queries from other threads go on to the base class, so the failure strikes the search
        // made by the test's own call and not work done elsewhere.
        if (armed != 0 && QThread::currentThread() == QCoreApplication::instance()->thread()) {
            if (armed == 1)
                throw std::runtime_error("index unreadable");
            // An int is not a std::exception, so only a catch-all handler can take it.
            throw 7;
        }
        return GisLayerVector::query(extent);
    }
    // 0 lets queries through, 1 throws a std::runtime_error, and other values throw the int.
    int armed = 0;
};

} // namespace

TEST(EditSnapping, SettingsKeepTheToleranceInRangeAndClearTheMarker)
{
    GisViewer viewer;
    EXPECT_FALSE(viewer.editSnappingEnabled());
    EXPECT_EQ(viewer.editSnappingTolerancePixels(), 10.0);

    viewer.setEditSnappingEnabled(true);
    EXPECT_EQ(viewer.extraInfoText(), QStringLiteral("Snapping enabled"));
    viewer.setExtraInfoText(QStringLiteral("unchanged"));
    // Seeding adds a vertex and also shows the snap marker, which gives the checks below something
    // to see cleared or kept.
    GisViewerTestAccess::seedEditSketch(viewer, GisShapePoint(1, 1));
    viewer.setEditSnappingEnabled(true);
    EXPECT_EQ(viewer.extraInfoText(), QStringLiteral("unchanged")) << "the same value again does nothing";
    EXPECT_TRUE(GisViewerTestAccess::editSnapPreviewVisible(viewer));

    // Finite values are held between 1 and 64: 0.5 and -3 become 1, and 100 becomes 64. The rows
    // depend on their order, because a value that is not finite is ignored and leaves the
    // tolerance of the row before. The second 12.5 therefore follows -3, so that the last three
    // rows have a value away from both limits to keep.
    const struct
    {
        double pixels;
        double stored;
        bool clearsMarker;
    } cases[] = {
        { 0.5, 1, true },
        { 100, 64, true },
        { 12.5, 12.5, true },
        { -3, 1, true },
        { 12.5, 12.5, true },
        { notANumber, 12.5, false },
        { infinity, 12.5, false },
        { -infinity, 12.5, false },
    };
    for (const auto& c : cases) {
        // Shows the marker afresh, since the round before may have cleared it.
        GisViewerTestAccess::seedEditSketch(viewer, GisShapePoint(1, 1));
        viewer.setEditSnappingTolerancePixels(c.pixels);
        EXPECT_EQ(viewer.editSnappingTolerancePixels(), c.stored) << c.pixels;
        EXPECT_EQ(GisViewerTestAccess::editSnapPreviewVisible(viewer), !c.clearsMarker) << c.pixels;
    }

    viewer.setEditSnappingEnabled(false);
    EXPECT_EQ(viewer.extraInfoText(), QStringLiteral("Snapping disabled"));
    EXPECT_FALSE(GisViewerTestAccess::editSnapPreviewVisible(viewer));

    // Dropping the sketch leaves the marker where the cursor found it.
    GisViewerTestAccess::seedEditSketch(viewer, GisShapePoint(1, 1));
    viewer.clearEditSketch();
    EXPECT_TRUE(GisViewerTestAccess::editSnapPreviewVisible(viewer));
}

// The log is verbose because the snap.end rows are compared too. The tolerance stays at its
// default of 10 pixels throughout.
TEST(EditSnapping, WorkedCases)
{
    ASSERT_TRUE(onDisplayServer());
    TemporaryLog log(LoggingMode::Verbose);
    ASSERT_TRUE(log.isValid());
    SnapMap map([](GisLayerVector& layer) {
        layer.addPolyline(polyline({ GisShapePoint(20, 100), GisShapePoint(180, 100) }));
        layer.addPoint(GisShapePoint(50, 150));
    });
    bool snapped = false;

    // 3 px beside the middle of a segment: the foot of the perpendicular.
    const QPointF beside = map.screen(100, 100) + QPointF(0, 3);
    GisShapePoint result = map.snap(beside, &snapped);
    EXPECT_TRUE(snapped);
    EXPECT_NEAR(result.x(), 100, 1e-9);
    EXPECT_NEAR(result.y(), 100, 1e-9);
    const QStringList rows = log.rows(QStringLiteral("snap.end"));
    // Exactly one row, as only one snap has been asked for so far. Its single hit is the polyline;
    // the point at (50, 150) lies outside the search.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows[0].contains(QStringLiteral(
        "detail=screen=100,103 fallback=100,97 result=100,100 snapped=true hits=1 shapes=1 sketchVertices=0 "
        "vertices=2 segments=1 distancePx=3")))
        << rows[0].toStdString();

    // On a point feature: the point itself.
    result = map.snap(map.screen(50, 150), &snapped);
    EXPECT_TRUE(snapped);
    EXPECT_EQ(result.x(), 50);
    EXPECT_EQ(result.y(), 150);

    // Beyond the tolerance: the point under the cursor, not snapped.
    const QPointF far = map.screen(100, 100) + QPointF(0, 11);
    result = map.snap(far, &snapped);
    EXPECT_FALSE(snapped);
    EXPECT_EQ(result.x(), map.viewer.screenToWorld(far).x());
    EXPECT_EQ(result.y(), map.viewer.screenToWorld(far).y());

    // A tie goes to the candidate examined later: the layer's point after
    // the sketch's vertex, both 4 px away.
    GisViewerTestAccess::seedEditSketch(map.viewer, GisShapePoint(42, 150));
    result = map.snap(map.screen(46, 150), &snapped);
    EXPECT_TRUE(snapped);
    EXPECT_EQ(result.x(), 50);
    // Nearer to the sketch vertex it wins.
    result = map.snap(map.screen(45.5, 150), &snapped);
    EXPECT_EQ(result.x(), 42);

    // With snapping off: the plain point, nothing logged.
    map.viewer.setEditSnappingEnabled(false);
    // The count is taken before the call and compared after it. The cursor, about 1.4 pixels from
    // the point, would have snapped with the setting on.
    const qsizetype logged = log.rows(QStringLiteral("snap.end")).size();
    result = map.snap(map.screen(50, 150) + QPointF(1, 1), &snapped);
    EXPECT_FALSE(snapped);
    EXPECT_EQ(result.x(), 51);
    EXPECT_EQ(log.rows(QStringLiteral("snap.end")).size(), logged);
}

TEST(EditSnapping, OnlyTheActiveEditLayerAttracts)
{
    ASSERT_TRUE(onDisplayServer());
    SnapMap map([](GisLayerVector& layer) { layer.addPoint(GisShapePoint(20, 20)); });
    auto other = squaresLayer(QStringLiteral("other"), {});
    other->setMetadataExtent(GisExtent(0, 0, 200, 200));
    other->addPoint(GisShapePoint(100, 100));
    GisLayerVector* otherLayer = addOwned(map.viewer, std::move(other));
    // Set again after the second layer is added, so the pixel positions below do not depend on
    // what adding a layer does to the view.
    map.viewer.setViewExtent(GisExtent(0, 0, 200, 200));
    // Both in a session, the first one active.
    ASSERT_TRUE(map.viewer.beginEditLayer(0));
    ASSERT_TRUE(map.viewer.setActiveEditLayerIndex(1));
    ASSERT_EQ(map.viewer.layerAt(0), otherLayer);

    // Starts as true so that a false afterwards proves the call wrote the flag.
    bool snapped = true;
    const QPointF onOther = map.screen(100, 100) + QPointF(1, 0);
    GisShapePoint result = map.snap(onOther, &snapped);
    EXPECT_FALSE(snapped);
    EXPECT_EQ(result.x(), map.viewer.screenToWorld(onOther).x());
    result = map.snap(map.screen(20, 20) + QPointF(1, 0), &snapped);
    EXPECT_TRUE(snapped);
    EXPECT_EQ(result.x(), 20);

    // Without an active edit layer only the sketch attracts.
    ASSERT_TRUE(map.viewer.setActiveEditLayerIndex(-1));
    // The same cursor snapped a moment ago; only the active index has changed.
    result = map.snap(map.screen(20, 20) + QPointF(1, 0), &snapped);
    EXPECT_FALSE(snapped);
    // The seeded vertex lies exactly on the layer's point, but with no active layer it can only be
    // the sketch that attracts.
    GisViewerTestAccess::seedEditSketch(map.viewer, GisShapePoint(20, 20));
    result = map.snap(map.screen(20, 20) + QPointF(1, 0), &snapped);
    EXPECT_TRUE(snapped);
    EXPECT_EQ(result.x(), 20);
}

TEST(EditSnapping, AgreesWithABruteForceSearchInPixels)
{
    ASSERT_TRUE(onDisplayServer());
    // A fixed seed repeats the same features and cursors from run to run, so a mismatch can be
    // reproduced.
    std::mt19937 random(45);
    std::uniform_real_distribution<double> coordinate(10.0, 190.0);
    std::uniform_real_distribution<double> step(-25.0, 25.0);
    SnapMap map([&](GisLayerVector& layer) {
        // The remainder by 3 picks point, polyline or polygon, and the remainder by 5 gives 2 to 6
        // vertices. Features 5 and 20 would be polygons of two vertices and are left out. Of the
        // six that remain, 2, 8 and 14 are closed and 11, 17 and 23 stay open.
        for (int feature = 0; feature < 24; ++feature) {
            QList<GisShapePoint> points;
            GisShapePoint at(coordinate(random), coordinate(random));
            for (int i = 0; i < 2 + feature % 5; ++i) {
                points.append(at);
                at = GisShapePoint(at.x() + step(random), at.y() + step(random));
            }
            if (feature % 3 == 0) {
                layer.addPoint(points.first());
            } else if (feature % 3 == 1) {
                layer.addPolyline(polyline(points));
            } else if (points.size() >= 3) {
                // Closed and open rings both.
                if (feature % 2 == 0)
                    points.append(points.first());
                GisShapePolygon polygon;
                polygon.parts().append(points);
                layer.addPolygon(polygon);
            }
        }
    });
    const QList<GisShapePoint> sketch { GisShapePoint(30, 30), GisShapePoint(90, 40),
        GisShapePoint(60, 120) };
    // Each call adds one vertex to the same sketch, in the order that the brute force search gets
    // them.
    for (const GisShapePoint& vertex : sketch)
        GisViewerTestAccess::seedEditSketch(map.viewer, vertex);

    int snaps = 0;
    // The values lie inside the range the setter accepts; one outside it would be changed and no
    // longer match the comparison below.
    for (const double tolerance : { 4.0, 10.0, 25.0 }) {
        map.viewer.setEditSnappingTolerancePixels(tolerance);
        for (int i = 0; i < 400; ++i) {
            const QPointF cursor(coordinate(random), coordinate(random));
            const double nearest = nearestCandidatePixels(map.viewer, map.layer, sketch, cursor);
            bool snapped = false;
            const GisShapePoint result = map.snap(cursor, &snapped);
            // The limit is inclusive: a candidate exactly at the tolerance still snaps.
            ASSERT_EQ(snapped, nearest <= tolerance) << cursor.x() << "," << cursor.y();
            if (!snapped)
                continue;
            ++snaps;
            // The nearest distance, reached on a candidate.
            const QPointF landed = map.viewer.worldToScreen(result);
            EXPECT_NEAR(pixelDistance(landed, cursor), nearest, 1e-6) << cursor.x() << "," << cursor.y();
            EXPECT_NEAR(nearestCandidatePixels(map.viewer, map.layer, sketch, landed), 0.0, 1e-6);
        }
    }
    // Guards against a run that passes because hardly any of the 1200 cursors came near a feature.
    EXPECT_GT(snaps, 200) << "too few cursors near a feature to compare";
}

TEST(EditSnapping, ALayerInAnotherSystemSnapsInViewCoordinates)
{
    ASSERT_TRUE(onDisplayServer());
    ShownPixelMap map;
    const int index = map.viewer.addPointLayer(QStringLiteral("wgs84"),
        { GisShapePoint(10, 50), GisShapePoint(10.002, 50.001) }, GisLayerStyle(),
        CoordinateSystemFactory::fromEpsg(4326));
    ASSERT_GE(index, 0);
    // After the layer: the first layer gives an empty map its system.
    map.viewer.setCoordinateSystem(CoordinateSystemFactory::fromEpsg(3857));
    GisLayerVector* layer = map.viewer.layerAt(index);
    // Longitude 10 degrees becomes about 1113195 metres in EPSG:3857, so a result left in degrees
    // could not pass the checks below.
    const GisShapePoint projected = map.viewer.projectPoint(GisShapePoint(10, 50), layer);
    ASSERT_GT(std::abs(projected.x() - 10), 1000) << "the layer is not in the view's units";
    // The view is 800 metres wide, 4 metres to a pixel. The second point, about 223 metres further
    // east, is more than 50 pixels away and cannot take the snap.
    map.viewer.setViewExtent(
        GisExtent(projected.x() - 400, projected.y() - 400, projected.x() + 400, projected.y() + 400));
    ASSERT_TRUE(map.viewer.beginEditLayer(index));
    map.viewer.setEditSnappingEnabled(true);

    bool snapped = false;
    // An offset of (2, -3) is about 3.6 pixels, well inside the default tolerance of 10.
    const GisShapePoint result
        = map.viewer.snappedEditWorldPoint(map.viewer.worldToScreen(projected) + QPointF(2, -3), &snapped);
    EXPECT_TRUE(snapped);
    EXPECT_NEAR(result.x(), projected.x(), 1e-6);
    EXPECT_NEAR(result.y(), projected.y(), 1e-6);
}

// An exception from the layer's search must not reach the caller; the answer is the plain point
// under the cursor, with a row in the log for each failure.
TEST(EditSnapping, AFailedSearchAnswersTheUnsnappedPoint)
{
    TemporaryLog log;
    ASSERT_TRUE(log.isValid());
    GisViewer viewer;
    // The viewer is never shown, so its size is set by hand to give one unit to a pixel.
    viewer.resize(200, 200);
    auto owned = std::make_unique<FailingLayer>(QStringLiteral("failing"));
    owned->setName(QStringLiteral("failing"));
    owned->open();
    owned->addPoint(GisShapePoint(50, 50));
    // Taken before the move below, after which owned is empty; the loop needs it to arm the layer.
    FailingLayer* layer = owned.get();
    addOwned(viewer, std::move(owned));
    viewer.setViewExtent(GisExtent(0, 0, 200, 200));
    ASSERT_TRUE(viewer.beginEditLayer(0));
    viewer.setEditSnappingEnabled(true);
    // The sketch vertex under the cursor would snap; the failure wins.
    GisViewerTestAccess::seedEditSketch(viewer, viewer.screenToWorld(QPointF(50, 150)));

    // 1 throws an exception that carries a text, 2 throws the bare int.
    for (const int failure : { 1, 2 }) {
        layer->armed = failure;
        bool snapped = true;
        const QPointF cursor(51, 150);
        const GisShapePoint result = viewer.snappedEditWorldPoint(cursor, &snapped);
        // Disarmed at once, so that queries outside the tested call work as usual.
        layer->armed = 0;
        EXPECT_FALSE(snapped);
        EXPECT_EQ(result.x(), 51);
        // Screen y 150 is world y 200 - 150 = 50. The x of 51 is the cursor's own; a snap would
        // have given 50.
        EXPECT_EQ(result.y(), 50);
    }
    const QStringList rows = log.rows(QStringLiteral("snap.error"));
    ASSERT_EQ(rows.size(), 2);
    // The rows follow the order of the loop: the first carries the exception's text, and the
    // second says unknown because an int has none.
    EXPECT_TRUE(rows[0].contains(QStringLiteral("detail=screen=51,150 exception=index unreadable")))
        << rows[0].toStdString();
    EXPECT_TRUE(rows[1].contains(QStringLiteral("detail=screen=51,150 exception=unknown")))
        << rows[1].toStdString();
}
