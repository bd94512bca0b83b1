#include "viewer/GisViewer.h"

#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <utility>

namespace {

using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShape;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Shapes::GisShapePolyline;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::FeatureSources::FeatureHitTestResult;
using Quillmere::Viewer::FeatureSources::GisFeatureGeometry;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

QList<GisShapePoint> line(std::initializer_list<std::pair<double, double>> xy)
{
    QList<GisShapePoint> points;
    for (const auto& [x, y] : xy)
        points.append(GisShapePoint(x, y));
    return points;
}

GisFeatureGeometry geometry(int type, QList<int> partStarts, QList<GisShapePoint> points)
{
    GisFeatureGeometry result;
    result.shapeType = type;
    result.partStarts = std::move(partStarts);
    result.points = std::move(points);
    return result;
}

QList<double> xs(const QList<GisShapePoint>& points)
{
    QList<double> result;
    for (const GisShapePoint& point : points)
        result.append(point.x());
    return result;
}

TEST(GisViewerHitTesting, PointToleranceExtentIsTheSquareAroundThePoint)
{
    struct Case
    {
        GisShapePoint point;
        double tolerance;
        bool empty;
        GisExtent expected;
    };
    const Case cases[] = {
        { GisShapePoint(10, 20), 2.5, false, GisExtent(7.5, 17.5, 12.5, 22.5) },
        { GisShapePoint(10, 20), 0.0, false, GisExtent(10, 20, 10, 20) },
        // A negative tolerance searches the point itself, never an inverted box.
        { GisShapePoint(10, 20), -3.0, false, GisExtent(10, 20, 10, 20) },
        { GisShapePoint(), 1.0, true, GisExtent() },
        { GisShapePoint(nan, 4), 1.0, true, GisExtent() },
    };
    for (const Case& c : cases) {
        const GisExtent box = GisViewer::pointToleranceExtent(c.point, c.tolerance);
        ASSERT_EQ(box.isEmpty(), c.empty) << c.tolerance;
        if (c.empty)
            continue;
        EXPECT_DOUBLE_EQ(box.xMin(), c.expected.xMin());
        EXPECT_DOUBLE_EQ(box.yMin(), c.expected.yMin());
        EXPECT_DOUBLE_EQ(box.xMax(), c.expected.xMax());
        EXPECT_DOUBLE_EQ(box.yMax(), c.expected.yMax());
    }
}

TEST(GisViewerHitTesting, DistanceToSegmentIsClampedToItsEnds)
{
    struct Case
    {
        QPointF p, a, b;
        double expected;
    };
    const Case cases[] = {
        { { 5, 3 }, { 0, 0 }, { 10, 0 }, 9.0 }, // foot inside the segment
        { { -3, 4 }, { 0, 0 }, { 10, 0 }, 25.0 }, // before the start: to a
        { { 13, 4 }, { 0, 0 }, { 10, 0 }, 25.0 }, // past the end: to b
        { { 3, 4 }, { 0, 0 }, { 0, 0 }, 25.0 }, // a degenerate segment is its point
        { { 1, 1 }, { 0, 0 }, { 2, 2 }, 0.0 }, // on the segment
        { { 0, 2 }, { 0, 0 }, { 2, 2 }, 2.0 }, // diagonal
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(GisViewer::distancePointToSegmentSquared(c.p, c.a, c.b), c.expected)
            << c.p.x() << "," << c.p.y();
}

TEST(GisViewerHitTesting, GeometryPartsAreClampedToThePoints)
{
    const QList<GisShapePoint> five = line({ { 0, 0 }, { 1, 0 }, { 2, 0 }, { 3, 0 }, { 4, 0 } });
    struct Case
    {
        const char* what;
        QList<int> starts;
        int part;
        QList<double> expectedX;
    };
    const Case cases[] = {
        { "no starts: all points", {}, 0, { 0, 1, 2, 3, 4 } },
        { "no starts, any index", {}, 3, { 0, 1, 2, 3, 4 } },
        { "first of two", { 0, 2 }, 0, { 0, 1 } },
        { "last runs to the end", { 0, 2 }, 1, { 2, 3, 4 } },
        { "index past the parts", { 0, 2 }, 2, {} },
        { "negative index", { 0, 2 }, -1, {} },
        { "negative start clamped to 0", { -4, 2 }, 0, { 0, 1 } },
        { "start past the end", { 0, 9 }, 1, {} },
        { "end past the end clamped", { 3, 99 }, 0, { 3, 4 } },
        { "end before start", { 3, 1 }, 0, {} },
        { "empty part", { 2, 2 }, 0, {} },
    };
    for (const Case& c : cases) {
        const GisFeatureGeometry g = geometry(3, c.starts, five);
        EXPECT_EQ(xs(GisViewer::featureGeometryPart(g, c.part)), c.expectedX) << c.what;
    }
    EXPECT_TRUE(GisViewer::featureGeometryPart(geometry(3, { 0 }, {}), 0).isEmpty());
}

TEST(GisViewerHitTesting, ShapesFromFeatureGeometryKeepOnlyUsableParts)
{
    const QList<GisShapePoint> pts = line({ { 0, 0 }, { 4, 0 }, { 4, 4 }, { 9, 9 }, { 1, 1 }, { 2, 1 }, { 2, 2 } });

    // Points and multipoints: the first point only.
    for (int type : { 1, 8 }) {
        auto shape = GisViewer::createShapeFromFeatureGeometry(geometry(type, { 0, 1, 2 }, pts), 17);
        auto* point = dynamic_cast<GisShapePoint*>(shape.get());
        ASSERT_NE(point, nullptr) << type;
        EXPECT_EQ(point->x(), 0.0);
        EXPECT_EQ(point->y(), 0.0);
        EXPECT_EQ(point->id(), 17);
    }

    // Polylines drop parts under 2 points: parts {0,1,2}, {3}, {4,5,6}.
    for (int type : { 3, 13 }) {
        auto shape = GisViewer::createShapeFromFeatureGeometry(geometry(type, { 0, 3, 4 }, pts), 5);
        auto* polyline = dynamic_cast<GisShapePolyline*>(shape.get());
        ASSERT_NE(polyline, nullptr) << type;
        ASSERT_EQ(polyline->parts().size(), 2);
        EXPECT_EQ(xs(polyline->parts()[0]), QList<double>({ 0, 4, 4 }));
        EXPECT_EQ(xs(polyline->parts()[1]), QList<double>({ 1, 2, 2 }));
        EXPECT_EQ(polyline->id(), 5);
    }

    // Polygons drop rings under 3 points: rings {0,1,2,3}, {4,5}, {6}.
    for (int type : { 5, 15 }) {
        auto shape = GisViewer::createShapeFromFeatureGeometry(geometry(type, { 0, 4, 6 }, pts), 9);
        auto* polygon = dynamic_cast<GisShapePolygon*>(shape.get());
        ASSERT_NE(polygon, nullptr) << type;
        ASSERT_EQ(polygon->parts().size(), 1);
        EXPECT_EQ(xs(polygon->parts()[0]), QList<double>({ 0, 4, 4, 9 }));
        EXPECT_EQ(polygon->id(), 9);
    }

    // A geometry without parts counts as one part of all its points.
    auto whole = GisViewer::createShapeFromFeatureGeometry(geometry(5, {}, pts.mid(0, 3)), 1);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(dynamic_cast<GisShapePolygon*>(whole.get())->parts().size(), 1);

    // Nothing usable.
    EXPECT_EQ(GisViewer::createShapeFromFeatureGeometry(geometry(1, {}, {}), 1), nullptr);
    EXPECT_EQ(GisViewer::createShapeFromFeatureGeometry(geometry(3, { 0, 1 }, pts.mid(0, 2)), 1), nullptr);
    EXPECT_EQ(GisViewer::createShapeFromFeatureGeometry(geometry(5, {}, pts.mid(0, 2)), 1), nullptr);
    EXPECT_EQ(GisViewer::createShapeFromFeatureGeometry(geometry(0, {}, pts), 1), nullptr);
    EXPECT_EQ(GisViewer::createShapeFromFeatureGeometry(geometry(11, {}, pts), 1), nullptr);
    // Part starts beyond the points never read past them.
    EXPECT_EQ(GisViewer::createShapeFromFeatureGeometry(geometry(5, { 40, 50 }, pts), 1), nullptr);
}

TEST(GisViewerHitTesting, HitResultsOfInMemoryAndOwnedShapes)
{
    GisViewer viewer;
    GisLayerVector layer(QString {});
    GisShapePolygon polygon;
    polygon.setId(4);
    polygon.attributes().insert(QStringLiteral("NAME"), QStringLiteral("before"));

    const FeatureHitTestResult borrowed = viewer.createHitTestResult(&layer, &polygon, 2, GisShapePoint(1, 2));
    EXPECT_EQ(borrowed.layer, &layer);
    EXPECT_EQ(borrowed.shape, &polygon);
    EXPECT_EQ(borrowed.ownedShape, nullptr);
    EXPECT_EQ(borrowed.featureId, 4);
    EXPECT_FALSE(borrowed.isProviderFeature);
    EXPECT_EQ(borrowed.layerIndex, 2);
    EXPECT_EQ(borrowed.worldPoint.x(), 1.0);
    EXPECT_EQ(borrowed.worldPoint.y(), 2.0);
    // The attributes are read when asked, not when hit.
    polygon.attributes().insert(QStringLiteral("NAME"), QStringLiteral("after"));
    ASSERT_TRUE(borrowed.attributesProvider);
    EXPECT_EQ(borrowed.attributesProvider().value(QStringLiteral("NAME")).toString(), QStringLiteral("after"));

    const FeatureHitTestResult none = viewer.createHitTestResult(&layer, nullptr, 0, GisShapePoint(1, 2));
    EXPECT_EQ(none.featureId, -1);
    EXPECT_FALSE(none.attributesProvider);
    EXPECT_FALSE(none.isValid());

    auto owned = std::make_unique<GisShapePoint>(3, 4);
    owned->setId(12);
    GisShape* raw = owned.get();
    const FeatureHitTestResult taken = viewer.createHitTestResult(&layer, std::move(owned), 1, GisShapePoint(3, 4));
    EXPECT_EQ(taken.shape, raw);
    EXPECT_EQ(taken.ownedShape.get(), raw);
    EXPECT_EQ(taken.featureId, 12);
    EXPECT_TRUE(taken.isValid());

    const FeatureHitTestResult takenNull
        = viewer.createHitTestResult(&layer, std::unique_ptr<GisShape>(), 1, GisShapePoint(3, 4));
    EXPECT_EQ(takenNull.featureId, -1);
    EXPECT_EQ(takenNull.shape, nullptr);
}

TEST(GisViewerHitTesting, SameFeatureHitComparesProviderIdsAndShapes)
{
    GisLayerVector layerA(QString {});
    GisLayerVector layerB(QString {});
    GisShapePoint shape1(0, 0);
    GisShapePoint shape2(0, 0);
    auto hit = [](GisLayerVector* layer, GisShape* shape, int id, bool provider) {
        FeatureHitTestResult result;
        result.layer = layer;
        result.shape = shape;
        result.featureId = id;
        result.isProviderFeature = provider;
        return result;
    };
    struct Case
    {
        const char* what;
        FeatureHitTestResult a, b;
        bool expected;
    };
    const Case cases[] = {
        { "other layer", hit(&layerA, &shape1, 3, false), hit(&layerB, &shape1, 3, false), false },
        { "rows with one id", hit(&layerA, &shape1, 3, true), hit(&layerA, &shape2, 3, true), true },
        { "rows with other ids", hit(&layerA, &shape1, 3, true), hit(&layerA, &shape1, 4, true), false },
        { "rows with id 0", hit(&layerA, &shape1, 0, true), hit(&layerA, &shape1, 0, true), false },
        { "row and shape", hit(&layerA, &shape1, 3, true), hit(&layerA, &shape1, 3, false), false },
        { "shape and row", hit(&layerA, &shape1, 3, false), hit(&layerA, &shape1, 3, true), false },
        { "shapes with one id", hit(&layerA, &shape1, 3, false), hit(&layerA, &shape2, 3, false), true },
        { "shapes with other ids", hit(&layerA, &shape1, 3, false), hit(&layerA, &shape1, 4, false), false },
        { "shapes with id 0, same shape", hit(&layerA, &shape1, 0, false), hit(&layerA, &shape1, 0, false), true },
        { "shapes with id 0, other shape", hit(&layerA, &shape1, 0, false), hit(&layerA, &shape2, 0, false),
            false },
        { "one id missing, same shape", hit(&layerA, &shape1, 0, false), hit(&layerA, &shape1, 7, false), true },
    };
    for (const Case& c : cases)
        EXPECT_EQ(GisViewer::sameFeatureHit(c.a, c.b), c.expected) << c.what;
}

TEST(GisViewerHitTesting, EmptyInputsGiveNoHits)
{
    GisViewer viewer;
    viewer.resize(900, 600);
    EXPECT_TRUE(viewer.hitTestFeatures(GisShapePoint(), 1.0).isEmpty());
    EXPECT_TRUE(viewer.hitTestFeatures(GisShapePoint(1, 1), -0.5).isEmpty());
    EXPECT_TRUE(viewer.hitTestFeaturesInExtent(GisExtent()).isEmpty());
    EXPECT_TRUE(viewer.hitTestFeaturesInScreenRect(QRect(QPoint(10, 10), QPoint(5, 20))).isEmpty());
    EXPECT_TRUE(viewer.hitTestFeaturesInScreenRect(QRect(QPoint(10, 10), QPoint(20, 5))).isEmpty());
    EXPECT_FALSE(viewer.hitTestFirstFeatureInLayer(0, GisShapePoint(1, 1), 1.0).isValid());
    EXPECT_FALSE(viewer.hitTestFirstFeatureInLayer(-1, GisShapePoint(1, 1), 1.0).isValid());
    // No view yet: no scale, so no screen hits.
    EXPECT_TRUE(viewer.hitTestFeaturesAt(QPointF(5, 5), 3).isEmpty());
    EXPECT_FALSE(viewer.hitTestTopFeatureAt(QPointF(5, 5), 3).isValid());
}

} // namespace
