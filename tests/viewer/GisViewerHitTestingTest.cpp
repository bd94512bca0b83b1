/*
 * Checks the viewer's hit testing, from its static helpers up to searches over several listed
 * layers. The first tests run tables of fixed input through the tolerance box, segment distance,
 * part slicing, shape building and hit comparison. The scene tests write random shapefiles once
 * for the suite, list them in a new viewer for each test, and compare the viewer's ordered pairs
 * of layer index and feature id with answers worked out by OGR from the same geometries. Those
 * pairs depend on the order in which layers are added and on feature ids being the row index plus
 * one. The last tests use small layers of their own for holes, hit order and multipoints.
 */
#include "viewer/GisViewer.h"

#include "core/common/Logger.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"
#include "formats/vector/shapefile/GisLayerSHP.h"
#include "support/OgrTestFiles.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <thread>
#include <utility>
#include <vector>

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

// Used to build a point with one unusable coordinate, which has to count as no point at all.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Also used for rings. It does not close them, so a caller that wants a closed ring repeats the
// first vertex at the end.
QList<GisShapePoint> line(std::initializer_list<std::pair<double, double>> xy)
{
    QList<GisShapePoint> points;
    for (const auto& [x, y] : xy)
        points.append(GisShapePoint(x, y));
    return points;
}

// Each entry of partStarts is an index into points, and a part runs up to the next start or to the
// end of the points. Nothing is checked here, so the tests can pass starts that are negative, out
// of order or too large.
GisFeatureGeometry geometry(int type, QList<int> partStarts, QList<GisShapePoint> points)
{
    GisFeatureGeometry result;
    result.shapeType = type;
    result.partStarts = std::move(partStarts);
    result.points = std::move(points);
    return result;
}

// The x values alone are enough to tell which points were kept and in what order, and they print
// well when a comparison fails.
QList<double> xs(const QList<GisShapePoint>& points)
{
    QList<double> result;
    for (const GisShapePoint& point : points)
        result.append(point.x());
    return result;
}

// The box reaches the tolerance to each side: (10, 20) with 2.5 gives 7.5 to 12.5 in x and 17.5 to
// 22.5 in y. With tolerance 0 the box shrinks to the point but must not count as empty, or an
// exact search would be dropped. A default point or one with a NaN coordinate does give an empty
// box.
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
        // The corners of an empty box carry no promise, so they are not compared.
        if (c.empty)
            continue;
        EXPECT_DOUBLE_EQ(box.xMin(), c.expected.xMin());
        EXPECT_DOUBLE_EQ(box.yMin(), c.expected.yMin());
        EXPECT_DOUBLE_EQ(box.xMax(), c.expected.xMax());
        EXPECT_DOUBLE_EQ(box.yMax(), c.expected.yMax());
    }
}

// The expected values are squared distances, so no root is taken: from (-3, 4) to the start (0, 0)
// it is 9 + 16 = 25. For the diagonal, the foot of (0, 2) on the line is (1, 1), giving 1 + 1 = 2.
// The segment of zero length guards the division by its squared length.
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

// Both ends of a part are clamped to the five points before slicing. Starts { 3, 99 } make part 0
// run from 3 to 5, so points 3 and 4 remain; starts { -4, 2 } make it run from 0 to 2. An end at
// or before the start gives an empty part, not an error. Without starts the part index is ignored.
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
    // A valid start with no points behind it must give an empty part too.
    EXPECT_TRUE(GisViewer::featureGeometryPart(geometry(3, { 0 }, {}), 0).isEmpty());
}

TEST(GisViewerHitTesting, ShapesFromFeatureGeometryKeepOnlyUsableParts)
{
    const QList<GisShapePoint> pts
        = line({ { 0, 0 }, { 4, 0 }, { 4, 4 }, { 9, 9 }, { 1, 1 }, { 2, 1 }, { 2, 2 } });

    // Points and multipoints: the first point only.
    for (int type : { 1, 8 }) {
        auto shape = GisViewer::createShapeFromFeatureGeometry(geometry(type, { 0, 1, 2 }, pts), 17);
        // The cast checks two things at once: that a shape was made, and that it is of the class
        // that belongs to the shape type.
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
        // The single-point part is taken out and not left as an empty entry, so parts()[1] is the
        // third part of the input.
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
        // The ring that is kept has four points and is not closed. It comes through as it stands,
        // with no closing vertex added.
        EXPECT_EQ(xs(polygon->parts()[0]), QList<double>({ 0, 4, 4, 9 }));
        EXPECT_EQ(polygon->id(), 9);
    }

    // A geometry without parts counts as one part of all its points.
    auto whole = GisViewer::createShapeFromFeatureGeometry(geometry(5, {}, pts.mid(0, 3)), 1);
    // Fatal because the next line uses the result of the cast without a check.
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(dynamic_cast<GisShapePolygon*>(whole.get())->parts().size(), 1);

    // Nothing usable.
    EXPECT_EQ(GisViewer::createShapeFromFeatureGeometry(geometry(1, {}, {}), 1), nullptr);
    // Two points split by the starts 0 and 1 make two parts of one point each. Both are dropped,
    // and a polyline with no parts left is reported as null and not as an empty shape.
    EXPECT_EQ(GisViewer::createShapeFromFeatureGeometry(geometry(3, { 0, 1 }, pts.mid(0, 2)), 1), nullptr);
    EXPECT_EQ(GisViewer::createShapeFromFeatureGeometry(geometry(5, {}, pts.mid(0, 2)), 1), nullptr);
    // Types 0 and 11 give no shape even though the seven points would be enough for a line or a
    // ring.
    EXPECT_EQ(GisViewer::createShapeFromFeatureGeometry(geometry(0, {}, pts), 1), nullptr);
    EXPECT_EQ(GisViewer::createShapeFromFeatureGeometry(geometry(11, {}, pts), 1), nullptr);
    // Part starts beyond the points never read past them.
    EXPECT_EQ(GisViewer::createShapeFromFeatureGeometry(geometry(5, { 40, 50 }, pts), 1), nullptr);
}

// A result can be made from a shape that somebody else owns or from one handed over to it. The
// first kind has only the plain pointer and leaves ownedShape empty, so the shape must outlive the
// result; the second keeps the shape itself. Both take the feature id from the shape.
TEST(GisViewerHitTesting, HitResultsOfInMemoryAndOwnedShapes)
{
    GisViewer viewer;
    GisLayerVector layer(QString {});
    GisShapePolygon polygon;
    polygon.setId(4);
    polygon.attributes().insert(QStringLiteral("NAME"), QStringLiteral("before"));

    const FeatureHitTestResult borrowed
        = viewer.createHitTestResult(&layer, &polygon, 2, GisShapePoint(1, 2));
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
    // The provider looks at the live shape, which is why a change made after the hit shows up. The
    // check is fatal because calling an empty std::function throws.
    ASSERT_TRUE(borrowed.attributesProvider);
    EXPECT_EQ(
        borrowed.attributesProvider().value(QStringLiteral("NAME")).toString(), QStringLiteral("after"));

    // A layer alone does not make a hit: without a shape the id is -1 and there is no provider to
    // call.
    const FeatureHitTestResult none = viewer.createHitTestResult(&layer, nullptr, 0, GisShapePoint(1, 2));
    EXPECT_EQ(none.featureId, -1);
    EXPECT_FALSE(none.attributesProvider);
    EXPECT_FALSE(none.isValid());

    auto owned = std::make_unique<GisShapePoint>(3, 4);
    owned->setId(12);
    // Noted before the move so that the test can show the very same object is kept, not a copy.
    GisShape* raw = owned.get();
    const FeatureHitTestResult taken
        = viewer.createHitTestResult(&layer, std::move(owned), 1, GisShapePoint(3, 4));
    EXPECT_EQ(taken.shape, raw);
    EXPECT_EQ(taken.ownedShape.get(), raw);
    EXPECT_EQ(taken.featureId, 12);
    EXPECT_TRUE(taken.isValid());

    // The typed empty pointer selects the call that takes ownership, whereas the plain nullptr
    // above goes to the one taking a raw pointer. Both have to cope with a missing shape.
    const FeatureHitTestResult takenNull
        = viewer.createHitTestResult(&layer, std::unique_ptr<GisShape>(), 1, GisShapePoint(3, 4));
    EXPECT_EQ(takenNull.featureId, -1);
    EXPECT_EQ(takenNull.shape, nullptr);
}

// Two hits can be the same feature only on the same layer and when both or neither are dataset
// rows. Rows are matched by id alone, and id 0 matches nothing. Shapes are matched by id when both
// have one, so ids 3 and 4 differ even on one pointer; if either id is 0, the pointers decide.
TEST(GisViewerHitTesting, SameFeatureHitComparesProviderIdsAndShapes)
{
    GisLayerVector layerA(QString {});
    GisLayerVector layerB(QString {});
    GisShapePoint shape1(0, 0);
    // Same coordinates as shape1, so that only the id or the pointer can tell them apart.
    GisShapePoint shape2(0, 0);
    // Fills in just the four members the table varies; the others keep their defaults.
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
        { "shapes with id 0, same shape", hit(&layerA, &shape1, 0, false), hit(&layerA, &shape1, 0, false),
            true },
        { "shapes with id 0, other shape", hit(&layerA, &shape1, 0, false), hit(&layerA, &shape2, 0, false),
            false },
        { "one id missing, same shape", hit(&layerA, &shape1, 0, false), hit(&layerA, &shape1, 7, false),
            true },
    };
    for (const Case& c : cases)
        EXPECT_EQ(GisViewer::sameFeatureHit(c.a, c.b), c.expected) << c.what;
}

// The viewer has no layers here, so index 0 is as much out of range as -1. The calls must return
// an empty list or an invalid result and not touch a missing layer.
TEST(GisViewerHitTesting, EmptyInputsGiveNoHits)
{
    GisViewer viewer;
    viewer.resize(900, 600);
    EXPECT_TRUE(viewer.hitTestFeatures(GisShapePoint(), 1.0).isEmpty());
    EXPECT_TRUE(viewer.hitTestFeatures(GisShapePoint(1, 1), -0.5).isEmpty());
    EXPECT_TRUE(viewer.hitTestFeaturesInExtent(GisExtent()).isEmpty());
    // QRect counts both corners as inside, so this one has a width of 5 - 10 + 1 = -4 and the next
    // one a height of -4.
    EXPECT_TRUE(viewer.hitTestFeaturesInScreenRect(QRect(QPoint(10, 10), QPoint(5, 20))).isEmpty());
    EXPECT_TRUE(viewer.hitTestFeaturesInScreenRect(QRect(QPoint(10, 10), QPoint(20, 5))).isEmpty());
    EXPECT_FALSE(viewer.hitTestFirstFeatureInLayer(0, GisShapePoint(1, 1), 1.0).isValid());
    EXPECT_FALSE(viewer.hitTestFirstFeatureInLayer(-1, GisShapePoint(1, 1), 1.0).isValid());
    // No view yet: no scale, so no screen hits.
    EXPECT_TRUE(viewer.hitTestFeaturesAt(QPointF(5, 5), 3).isEmpty());
    EXPECT_FALSE(viewer.hitTestTopFeatureAt(QPointF(5, 5), 3).isValid());
}

// ---- Hit tests over layers, checked against OGR's own geometry ----------------

using Quillmere::Core::Common::Logger;
using Quillmere::Core::Common::LoggingMode;
using Quillmere::Core::Layers::GisLayer;
using Quillmere::Formats::Vector::Shapefile::GisLayerSHP;
using Quillmere::Viewer::FeatureSources::GdalShapefileFeatureSource;

using OgrGeometries = std::vector<std::unique_ptr<OGRGeometry>>;

// A star-shaped ring of `vertices` points around the centre, at radii drawn
// from 0.6 to 1 times `radius`.
OGRLinearRing* ogrRing(double cx, double cy, double radius, int vertices, std::mt19937_64& random)
{
    // The angles rise in even steps and the radius stays above zero, so the ring cannot cross
    // itself. The generator is passed by reference: each ring goes on from where the last one
    // stopped, and one draw more or less changes all geometries after it.
    std::uniform_real_distribution<double> factor(0.6, 1.0);
    // A plain new, because addRingDirectly at the caller takes ownership of the ring.
    auto* ring = new OGRLinearRing();
    for (int i = 0; i < vertices; ++i) {
        const double angle = 2.0 * std::numbers::pi * i / vertices;
        const double r = radius * factor(random);
        ring->addPoint(cx + r * std::cos(angle), cy + r * std::sin(angle));
    }
    // Repeats the first vertex, so a ring of 12 vertices holds 13 points.
    ring->closeRings();
    return ring;
}

// Polygons with centres in [x0, x0 + span]², overlapping each other; every
// third one has a hole around its centre.
OgrGeometries randomPolygons(int count, double x0, double y0, double span, double radius, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    OgrGeometries result;
    for (int i = 0; i < count; ++i) {
        const double cx = x0 + span * unit(random);
        const double cy = y0 + span * unit(random);
        // Between 0.5 and 1.5 times the given radius, so a radius of 60 gives sizes from 30 to 90.
        const double r = radius * (0.5 + unit(random));
        auto polygon = std::make_unique<OGRPolygon>();
        polygon->addRingDirectly(ogrRing(cx, cy, r, 12, random));
        // Starts with index 0, so features 1, 4, 7 and so on have a hole. The hole reaches at most
        // 0.4 r, while the edges of the outer ring stay at least about 0.58 r from the centre, so
        // the hole lies wholly inside and the polygon is valid.
        if (i % 3 == 0)
            polygon->addRingDirectly(ogrRing(cx, cy, r * 0.4, 8, random));
        result.push_back(std::move(polygon));
    }
    return result;
}

// Lines of four vertices. A step moves at most 100 in x and in y, so a line that starts near the
// edge can leave the square by up to 300.
OgrGeometries randomLines(int count, double span, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    OgrGeometries result;
    for (int i = 0; i < count; ++i) {
        auto lineString = std::make_unique<OGRLineString>();
        double x = span * unit(random);
        double y = span * unit(random);
        for (int k = 0; k < 4; ++k) {
            lineString->addPoint(x, y);
            x += 200.0 * (unit(random) - 0.5);
            y += 200.0 * (unit(random) - 0.5);
        }
        result.push_back(std::move(lineString));
    }
    return result;
}

// Points spread evenly over the square from 0 to span. The first of them becomes feature 1, which
// several scene tests aim at.
OgrGeometries randomPoints(int count, double span, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    OgrGeometries result;
    for (int i = 0; i < count; ++i)
        result.push_back(std::make_unique<OGRPoint>(span * unit(random), span * unit(random)));
    return result;
}

// A shapefile of the geometries in the EPSG system, with an integer ID field
// holding FID + 1 (the feature id the viewer gives the row).
QString writeShapefile(const QTemporaryDir& folder, const char* name, OGRwkbGeometryType type, int epsg,
    const OgrGeometries& geometries)
{
    const QString path = folder.filePath(QString::fromLatin1(name) + QStringLiteral(".shp"));
    GDALDatasetUniquePtr dataset = Quillmere::Tests::createVectorDataset("ESRI Shapefile", path);
    if (!dataset)
        return {};
    OGRSpatialReference srs;
    srs.importFromEPSG(epsg);
    OGRLayer* layer = dataset->CreateLayer(name, &srs, type, nullptr);
    EXPECT_NE(layer, nullptr);
    if (layer == nullptr)
        return {};
    OGRFieldDefn id("ID", OFTInteger);
    EXPECT_EQ(layer->CreateField(&id), OGRERR_NONE);
    for (std::size_t i = 0; i < geometries.size(); ++i) {
        OGRFeatureUniquePtr feature(OGRFeature::CreateFeature(layer->GetLayerDefn()));
        // A new shapefile numbers its rows from 0 in the order they are written, so the row at
        // index i has FID i and the ID value i + 1. Tests compare this field with the feature id
        // to show that a hit reads the attributes of its own row.
        feature->SetField("ID", int(i) + 1);
        feature->SetGeometry(geometries[i].get());
        EXPECT_EQ(layer->CreateFeature(feature.get()), OGRERR_NONE);
    }
    // The dataset is closed when its pointer goes out of scope here, which writes out what is
    // still buffered. The path can then be opened for reading.
    return path;
}

// The shapefile as a listed layer with its feature source; the viewer owns
// the layer.
GisLayerSHP* addShapefile(GisViewer& viewer, const QString& path)
{
    // The layer and its source are opened separately on the same path and only joined in addLayer.
    // The raw pointer is taken before the layer is moved into the viewer and is valid as long as
    // the viewer keeps the layer. The source is opened with the locator table on.
    auto layer = std::make_unique<GisLayerSHP>(path);
    layer->open();
    auto source = std::make_shared<GdalShapefileFeatureSource>(
        path, Quillmere::Core::Spatial::SpatialIndexType::RTree, true, nullptr, nullptr, nullptr, -1);
    EXPECT_TRUE(source->open()) << path.toStdString();
    GisLayerSHP* raw = layer.get();
    const int before = viewer.layerCount();
    viewer.addLayer(std::unique_ptr<GisLayer>(std::move(layer)), source);
    EXPECT_EQ(viewer.layerCount(), before + 1) << path.toStdString();
    return raw;
}

using HitKey = std::pair<int, int>; // layer index, feature id

// Keeps the order of the hits, so comparing two key lists also checks that upper layers come first
// and that ids rise within a layer.
QList<HitKey> keys(const QList<FeatureHitTestResult>& hits)
{
    QList<HitKey> result;
    for (const FeatureHitTestResult& hit : hits)
        result.append({ hit.layerIndex, hit.featureId });
    return result;
}

// What one listed layer holds, as OGR sees it: the geometries by feature id
// (null for a deleted one) and the way from view to layer coordinates.
struct OracleLayer
{
    // The geometry at index i belongs to feature i + 1. The pointers are borrowed, and a null
    // viewToLayer means that the layer is in the view's own system.
    int layerIndex = -1;
    std::vector<const OGRGeometry*> geometries;
    OGRCoordinateTransformation* viewToLayer = nullptr;
};

// The brute-force answer to a point test: per layer from the top, every
// feature in ascending id that contains the point (polygons, holes left out)
// or lies within the tolerance of it (lines and points).
QList<HitKey> expectedPointHits(const std::vector<OracleLayer>& layers, double x, double y, double tolerance)
{
    QList<HitKey> result;
    for (const OracleLayer& layer : layers) {
        OGRPoint point(x, y);
        // The point is made anew for each layer because transform changes it in place. A point
        // that cannot be carried into the layer's system can hit nothing there.
        if (layer.viewToLayer != nullptr && point.transform(layer.viewToLayer) != OGRERR_NONE)
            continue;
        for (std::size_t i = 0; i < layer.geometries.size(); ++i) {
            const OGRGeometry* geometry = layer.geometries[i];
            if (geometry == nullptr)
                continue;
            // Flattening drops the Z and M variants, so a polygon with heights would still be
            // treated as a polygon. Tolerance is applied to lines and points only, and in layer
            // units, which works because the one transformed layer holds polygons.
            const bool polygonal = wkbFlatten(geometry->getGeometryType()) == wkbPolygon;
            const bool hit = polygonal ? geometry->Contains(&point) : geometry->Distance(&point) <= tolerance;
            if (hit)
                result.append({ layer.layerIndex, int(i) + 1 });
        }
    }
    return result;
}

// By the EPSG definition of 4326, GDAL 3 puts latitude first. The traditional order puts longitude
// in x, as the shapefiles here store it; without it the transformed points would have their
// coordinates swapped.
OGRSpatialReference traditionalSrs(int epsg)
{
    OGRSpatialReference srs;
    srs.importFromEPSG(epsg);
    srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return srs;
}

// Four shapefiles listed as 0 polygons in EPSG:4326 (top), 1 points, 2 lines
// and 3 polygons, the last three in EPSG:3857, which the view adopts from the
// first layer added. The view shows (0, 0)-(1000, 1000) metres.
class GisViewerHitTestScene : public ::testing::Test
{
protected:
    // Writing and building the geometries is done once, as the tests only read them. Each set has
    // its own seed, so the layers do not share centres. The geometries stay in memory beside the
    // files because the expected answers point into them.
    static void SetUpTestSuite()
    {
        folder = new QTemporaryDir();
        ASSERT_TRUE(folder->isValid());
        polygons = new OgrGeometries(randomPolygons(40, 0.0, 0.0, 1000.0, 60.0, 11));
        lines = new OgrGeometries(randomLines(25, 1000.0, 12));
        points = new OgrGeometries(randomPoints(60, 1000.0, 13));
        // 0.009° is about 1000 m at the equator, so these overlap the others.
        geographic = new OgrGeometries(randomPolygons(20, 0.0, 0.0, 0.009, 0.0006, 14));
        polygonPath = writeShapefile(*folder, "polygons", wkbPolygon, 3857, *polygons);
        linePath = writeShapefile(*folder, "lines", wkbLineString, 3857, *lines);
        pointPath = writeShapefile(*folder, "points", wkbPoint, 3857, *points);
        geographicPath = writeShapefile(*folder, "geographic", wkbPolygon, 4326, *geographic);
    }

    static void TearDownTestSuite()
    {
        // Deleting the folder object also removes the files. This is done after the last test,
        // when the viewers that had them open are gone, since each viewer is a member of its own
        // test object.
        delete folder;
        delete polygons;
        delete lines;
        delete points;
        delete geographic;
    }

    void SetUp() override
    {
        viewer.resize(900, 600);
        // A new layer goes on top of the list, so the polygons added first end up at index 3 and
        // the geographic layer added last at 0. The indexes in the oracle below rely on this
        // order, as does the view's system, which comes from the first layer.
        polygonLayer = addShapefile(viewer, polygonPath);
        lineLayer = addShapefile(viewer, linePath);
        pointLayer = addShapefile(viewer, pointPath);
        geographicLayer = addShapefile(viewer, geographicPath);
        ASSERT_EQ(viewer.layerCount(), 4);
        ASSERT_NE(viewer.coordinateSystem(), nullptr);
        // The Web Mercator of the first layer's .prj (which names no EPSG code).
        ASSERT_TRUE(viewer.coordinateSystem()->isProjected());
        viewer.setViewExtent(GisExtent(0, 0, 1000, 1000));
        ASSERT_GT(viewer.scale(), 0.0);

        const OGRSpatialReference view = traditionalSrs(3857);
        const OGRSpatialReference wgs84 = traditionalSrs(4326);
        // Leads from view metres to degrees, the way a search point has to go to reach the
        // geographic layer. The other three layers need no transformation.
        toGeographic.reset(OGRCreateCoordinateTransformation(&view, &wgs84));
        ASSERT_TRUE(toGeographic);
        // Listed by layer index, so oracle[3] is the polygon layer. Tests use that to look up or
        // replace the geometries of one layer.
        oracle = { layerOf(0, *geographic, toGeographic.get()), layerOf(1, *points), layerOf(2, *lines),
            layerOf(3, *polygons) };
    }

    // Collects borrowed pointers, so the geometries have to outlive the result. The suite-wide
    // vectors do, as they are not changed after set-up.
    static OracleLayer layerOf(
        int index, const OgrGeometries& geometries, OGRCoordinateTransformation* transform = nullptr)
    {
        OracleLayer layer;
        layer.layerIndex = index;
        for (const auto& geometry : geometries)
            layer.geometries.push_back(geometry.get());
        layer.viewToLayer = transform;
        return layer;
    }

    static inline QTemporaryDir* folder = nullptr;
    static inline OgrGeometries* polygons = nullptr;
    static inline OgrGeometries* lines = nullptr;
    static inline OgrGeometries* points = nullptr;
    static inline OgrGeometries* geographic = nullptr;
    static inline QString polygonPath;
    static inline QString linePath;
    static inline QString pointPath;
    static inline QString geographicPath;

    // GoogleTest makes a new fixture object for each test, so visibility, scale limits and edits
    // made in one test do not reach the next.
    GisViewer viewer;
    GisLayerSHP* polygonLayer = nullptr;
    GisLayerSHP* lineLayer = nullptr;
    GisLayerSHP* pointLayer = nullptr;
    GisLayerSHP* geographicLayer = nullptr;
    // OGR objects of this kind are to be released through DestroyCT, so it is passed as the
    // deleter.
    std::unique_ptr<OGRCoordinateTransformation, decltype(&OGRCoordinateTransformation::DestroyCT)>
        toGeographic { nullptr, &OGRCoordinateTransformation::DestroyCT };
    std::vector<OracleLayer> oracle;
};

TEST_F(GisViewerHitTestScene, PointHitsMatchBruteForceOverEveryLayer)
{
    std::mt19937_64 random(21);
    std::uniform_real_distribution<double> coordinate(0.0, 1000.0);
    const double tolerance = 6.0;
    std::vector<std::pair<double, double>> samples;
    // These take sample indexes 0 to 299, and the hole centres added next start at 300. The check
    // at the end of the test relies on that.
    for (int i = 0; i < 300; ++i)
        samples.emplace_back(coordinate(random), coordinate(random));
    // The centres of the holes: inside the outer ring, yet no hit.
    for (std::size_t i = 0; i < polygons->size(); i += 3) {
        const OGRLinearRing* hole = static_cast<const OGRPolygon*>((*polygons)[i].get())->getInteriorRing(0);
        ASSERT_NE(hole, nullptr);
        // The mean of its vertices (the closing one left out) lies well
        // inside the star-shaped hole.
        double x = 0.0;
        double y = 0.0;
        // A hole of 8 vertices holds 9 points, the last repeating the first. Counting it would
        // pull the mean towards that vertex.
        const int n = hole->getNumPoints() - 1;
        for (int k = 0; k < n; ++k) {
            x += hole->getX(k) / n;
            y += hole->getY(k) / n;
        }
        samples.emplace_back(x, y);
    }

    int nonEmpty = 0;
    for (const auto& [x, y] : samples) {
        const QList<FeatureHitTestResult> hits = viewer.hitTestFeatures(GisShapePoint(x, y), tolerance);
        const QList<HitKey> expected = expectedPointHits(oracle, x, y, tolerance);
        // Compares layers, ids and their order in one go. It is fatal because one wrong rule would
        // otherwise fail at hundreds of points.
        ASSERT_EQ(keys(hits), expected) << "at " << x << ", " << y;
        nonEmpty += hits.isEmpty() ? 0 : 1;
        for (const FeatureHitTestResult& hit : hits) {
            EXPECT_TRUE(hit.isProviderFeature);
            EXPECT_EQ(hit.shape->id(), hit.featureId);
            EXPECT_EQ(hit.worldPoint.x(), x);
            EXPECT_EQ(hit.worldPoint.y(), y);
            // The row's own attributes, read on demand.
            EXPECT_EQ(hit.attributes().value(QStringLiteral("ID")).toInt(), hit.featureId);
        }
    }
    // Two empty lists are equal as well, so this makes sure that a good share of the 314 samples
    // did hit something.
    EXPECT_GT(nonEmpty, 50);

    // A point in a hole of its polygon hits the polygon neither.
    const GisShapePoint holeCentre(samples.at(300).first, samples.at(300).second);
    for (const HitKey& key : keys(viewer.hitTestFeatures(holeCentre, tolerance)))
        EXPECT_NE(key, HitKey(3, 1));
}

TEST_F(GisViewerHitTestScene, BoxHitsMatchBoundingBoxesAlsoInAnotherSystem)
{
    std::mt19937_64 random(22);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 40; ++i) {
        const double x = 1000.0 * unit(random);
        const double y = 1000.0 * unit(random);
        // The sides are 20 to 200 long and start inside the view, so some boxes reach past its
        // edge.
        const GisExtent box(x, y, x + 20.0 + 180.0 * unit(random), y + 20.0 + 180.0 * unit(random));
        const QList<FeatureHitTestResult> hits = viewer.hitTestFeaturesInExtent(box);

        // Layers in the view's system: exactly the features whose bounds
        // meet the box, in ascending id, whatever their exact shape.
        QList<HitKey> expected;
        for (int layer = 1; layer <= 3; ++layer) {
            for (std::size_t k = 0; k < oracle[layer].geometries.size(); ++k) {
                OGREnvelope envelope;
                oracle[layer].geometries[k]->getEnvelope(&envelope);
                // Touching counts as meeting, hence the comparisons with equality.
                if (envelope.MinX <= box.xMax() && box.xMin() <= envelope.MaxX && envelope.MinY <= box.yMax()
                    && box.yMin() <= envelope.MaxY)
                    expected.append({ layer, int(k) + 1 });
            }
        }
        QList<HitKey> viewSystemHits;
        QList<int> geographicIds;
        for (const FeatureHitTestResult& hit : hits) {
            // A box search has no clicked point, so its hits carry the centre of the box.
            EXPECT_DOUBLE_EQ(hit.worldPoint.x(), (box.xMin() + box.xMax()) * 0.5);
            EXPECT_DOUBLE_EQ(hit.worldPoint.y(), (box.yMin() + box.yMax()) * 0.5);
            // The geographic hits are split off because their limits are known only up to the
            // error of the transformation, while the others can be compared exactly.
            if (hit.layerIndex == 0)
                geographicIds.append(hit.featureId);
            else
                viewSystemHits.append({ hit.layerIndex, hit.featureId });
        }
        EXPECT_EQ(viewSystemHits, expected);
        // Top layer first.
        if (!geographicIds.isEmpty())
            EXPECT_EQ(hits.first().layerIndex, 0);

        // The layer in degrees: against the box as OGR transforms it, with a
        // hair of slack for the sampled boundary.
        double minX = 0, minY = 0, maxX = 0, maxY = 0;
        // The edges of the box are sampled at 21 points, since a straight edge in one system may
        // bulge in another and the corners alone could give too small a box.
        ASSERT_TRUE(toGeographic->TransformBounds(
            box.xMin(), box.yMin(), box.xMax(), box.yMax(), &minX, &minY, &maxX, &maxY, 21));
        const double slack = 1e-7;
        EXPECT_TRUE(std::is_sorted(geographicIds.begin(), geographicIds.end()));
        for (std::size_t k = 0; k < geographic->size(); ++k) {
            OGREnvelope e;
            (*geographic)[k]->getEnvelope(&e);
            const int id = int(k) + 1;
            // Two tests with opposite slack: a feature that meets even the shrunken box must be
            // hit, and one that misses even the widened box must not be. Those in between are left
            // open. The slack of 1e-7 degrees is about 1 cm at the equator.
            const bool surely = e.MinX <= maxX - slack && minX + slack <= e.MaxX && e.MinY <= maxY - slack
                && minY + slack <= e.MaxY;
            const bool possibly = e.MinX <= maxX + slack && minX - slack <= e.MaxX && e.MinY <= maxY + slack
                && minY - slack <= e.MaxY;
            if (surely)
                EXPECT_TRUE(geographicIds.contains(id)) << "box " << i << " misses " << id;
            if (!possibly)
                EXPECT_FALSE(geographicIds.contains(id)) << "box " << i << " wrongly hits " << id;
        }
    }
}

// Hits of one search share where their decoded shapes and attribute fetches
// are kept: a few of them kept past the search and its other hits, then read
// and dropped on another thread while this one searches again, stay whole.
TEST_F(GisViewerHitTestScene, KeptBoxHitsOutliveTheirSearchAndAreReadOnAnotherThread)
{
    QList<FeatureHitTestResult> kept;
    {
        const QList<FeatureHitTestResult> hits = viewer.hitTestFeaturesInExtent(GisExtent(0, 0, 1000, 1000));
        // The box covers the view and the scene has 40 + 25 + 60 + 20 = 145 features, so more than
        // 100 hits leave plenty to pick from.
        ASSERT_GT(hits.size(), 100);
        // Only one hit in seven is kept. The rest go with the list at the end of the block, so a
        // kept hit cannot lean on its neighbours being alive.
        for (qsizetype i = 0; i < hits.size(); i += 7)
            kept.append(hits.at(i));
    }
    // Noted before the thread starts, as the reference for what the shapes looked like while
    // nothing else was running.
    std::vector<GisExtent> extents;
    for (const FeatureHitTestResult& hit : kept)
        extents.push_back(hit.shape->extent());

    int wrong = 0;
    // The list is moved into the thread so that the last holders of the hits are there. The
    // counter needs no lock: the thread alone writes it, and it is read after the join. The
    // extents are only read.
    std::thread reader([&wrong, moved = std::move(kept), &extents]() mutable {
        for (qsizetype i = 0; i < moved.size(); ++i) {
            // Taking the hit out of the list leaves an empty one behind, so this hit is dropped at
            // the end of the pass. Release thus happens step by step while the other thread is
            // searching.
            const FeatureHitTestResult hit = std::exchange(moved[i], FeatureHitTestResult());
            const GisExtent extent = hit.shape->extent();
            if (hit.attributes().value(QStringLiteral("ID")).toInt() != hit.featureId
                || extent.xMin() != extents[i].xMin() || extent.yMax() != extents[i].yMax())
                ++wrong;
        }
    });
    // New searches run while the old hits are read and released, so any storage shared between
    // searches would be used from both threads at once.
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(viewer.hitTestFeaturesInExtent(GisExtent(100.0 + i, 100, 600, 600)).isEmpty());
    reader.join();
    EXPECT_EQ(wrong, 0);
}

TEST_F(GisViewerHitTestScene, TopHitIsTheFirstHitOfTheTopmostLayerThatHasOne)
{
    std::mt19937_64 random(23);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Scale is pixels per world unit, so dividing 6 pixels by it gives the same reach in metres
    // that the screen search below uses.
    const double tolerance = 6.0 / viewer.scale();
    int found = 0;
    for (int i = 0; i < 150; ++i) {
        const QPointF screen(900.0 * unit(random), 600.0 * unit(random));
        const GisShapePoint world = viewer.screenToWorld(screen);
        const QList<HitKey> all = expectedPointHits(oracle, world.x(), world.y(), tolerance);
        const FeatureHitTestResult top = viewer.hitTestTopFeatureAt(screen, 6);
        if (all.isEmpty()) {
            EXPECT_FALSE(top.isValid()) << screen.x() << "," << screen.y();
            continue;
        }
        ++found;
        ASSERT_TRUE(top.isValid()) << screen.x() << "," << screen.y();
        // The expected list goes from the top layer down and by rising id, so its first entry is
        // the answer a click should give.
        EXPECT_EQ(HitKey(top.layerIndex, top.featureId), all.first());
        // The same spot asked in world coordinates on that one layer must lead to the same
        // feature.
        const FeatureHitTestResult first
            = viewer.hitTestFirstFeatureInLayer(top.layerIndex, world, tolerance);
        EXPECT_EQ(first.featureId, top.featureId);
    }
    // Keeps the test from passing on clicks that all land on empty ground.
    EXPECT_GT(found, 20);
}

TEST_F(GisViewerHitTestScene, PixelToleranceIsAtLeastOnePixel)
{
    const auto* point = static_cast<const OGRPoint*>((*points)[0].get());
    const QPointF at = viewer.worldToScreen(GisShapePoint(point->getX(), point->getY()));
    // Looks only for the first point, feature 1 of layer 1, since other features near it may be
    // hit too. Tolerances of 0 and -5 pixels are raised to 1: an offset of 0.8 pixels then hits
    // and one of 1.3 does not, until the tolerance is 2.
    auto hitsPoint = [this](const QPointF& screen, int pixels) {
        return keys(viewer.hitTestFeaturesAt(screen, pixels)).contains(HitKey(1, 1));
    };
    EXPECT_TRUE(hitsPoint(at + QPointF(0.8, 0), 0));
    EXPECT_TRUE(hitsPoint(at + QPointF(0.8, 0), -5));
    EXPECT_FALSE(hitsPoint(at + QPointF(1.3, 0), 0));
    EXPECT_TRUE(hitsPoint(at + QPointF(1.3, 0), 2));

    // A world tolerance of 0 still hits a point exactly under it.
    EXPECT_TRUE(keys(viewer.hitTestFeatures(GisShapePoint(point->getX(), point->getY()), 0.0))
                    .contains(HitKey(1, 1)));
}

TEST_F(GisViewerHitTestScene, HiddenAndOutOfScaleLayersGiveNoHits)
{
    const auto* point = static_cast<const OGRPoint*>((*points)[0].get());
    const GisShapePoint at(point->getX(), point->getY());
    // Polygons or lines may lie under the same spot, so what counts is whether layer 1 is among
    // the hits, not whether the list is empty.
    auto hitsPointLayer = [&] {
        for (const HitKey& key : keys(viewer.hitTestFeatures(at, 2.0))) {
            if (key.first == 1)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(hitsPointLayer());
    pointLayer->setVisible(false);
    EXPECT_FALSE(hitsPointLayer());
    // Asking for the layer by its index does not get round its being hidden.
    EXPECT_FALSE(viewer.hitTestFirstFeatureInLayer(1, at, 2.0).isValid());
    pointLayer->setVisible(true);
    // A smallest visible scale of twice the current one puts the view below the range, and a
    // largest one of half the current scale puts it above. Each limit is set back to 0, meaning no
    // limit, before the next is tried, so that only one cause is at work at a time.
    pointLayer->setMinVisibleScale(viewer.scale() * 2.0);
    EXPECT_FALSE(hitsPointLayer());
    pointLayer->setMinVisibleScale(0.0);
    pointLayer->setMaxVisibleScale(viewer.scale() * 0.5);
    EXPECT_FALSE(hitsPointLayer());
    pointLayer->setMaxVisibleScale(0.0);
    EXPECT_TRUE(hitsPointLayer());
}

TEST_F(GisViewerHitTestScene, ScreenRectangleOfOnePixelWidthIsSearched)
{
    const auto* point = static_cast<const OGRPoint*>((*points)[0].get());
    const QPointF at = viewer.worldToScreen(GisShapePoint(point->getX(), point->getY()));
    // The point lies between x and x + 1 in screen coordinates, so a column with these two corners
    // has it inside.
    const int x = int(std::floor(at.x()));
    const QRect column(QPoint(x, int(at.y()) - 10), QPoint(x + 1, int(at.y()) + 10));
    EXPECT_TRUE(keys(viewer.hitTestFeaturesInScreenRect(column)).contains(HitKey(1, 1)));
    // With equal left and right corners QRect still has a width of 1, so the rectangle is valid
    // although the world box it leads to has no width at all.
    const QRect thin(QPoint(x, 0), QPoint(x, 599));
    ASSERT_EQ(thin.width(), 1);
    const GisShapePoint top = viewer.screenToWorld(QPointF(x, 0));
    const GisShapePoint bottom = viewer.screenToWorld(QPointF(x, 599));
    // Screen y grows downwards and world y upwards, so the lower corner supplies the smallest y of
    // the box. Both corners share one x, which makes the box a vertical line. The search must
    // accept that and give the same hits as the screen rectangle.
    EXPECT_EQ(keys(viewer.hitTestFeaturesInScreenRect(thin)),
        keys(viewer.hitTestFeaturesInExtent(GisExtent(top.x(), bottom.y(), bottom.x(), top.y()))));
    EXPECT_FALSE(viewer.hitTestFeaturesInScreenRect(thin).isEmpty());
}

// The logger's mode and path are global, so the test notes the mode, sends the rows to a file of
// its own and sets the mode back afterwards. The row counts below hold because each kind of search
// that gets through is called once.
TEST_F(GisViewerHitTestScene, StepRowsReportTheSearch)
{
    QTemporaryDir logFolder;
    const QString logPath = logFolder.filePath(QStringLiteral("hits.tsv"));
    const LoggingMode mode = Logger::mode();
    Logger::setLogPath(logPath);
    Logger::setMode(LoggingMode::Verbose);

    const QList<FeatureHitTestResult> hits = viewer.hitTestFeatures(GisShapePoint(500, 250), 0.5);
    viewer.hitTestFeaturesInExtent(GisExtent(100, 100, 200, 300));
    // Far outside the widget, so the click finds nothing. Its row must still be written, with -1
    // for layer and feature.
    viewer.hitTestTopFeatureAt(QPointF(-5000, -5000), 3);
    // Early refusals leave no row.
    viewer.hitTestFeatures(GisShapePoint(), 1.0);
    viewer.hitTestFeaturesInExtent(GisExtent());

    // Set back before the first fatal assertion, which would otherwise leave verbose logging on
    // for the tests that follow.
    Logger::setMode(mode);
    Logger::setLogPath(QString());

    QFile file(logPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(file.readAll());
    auto rowsOf = [&log](const QString& step) {
        QStringList rows;
        for (const QString& row : log.split(QLatin1Char('\n'))) {
            if (row.contains(step))
                rows.append(row);
        }
        return rows;
    };
    const QStringList pointRows = rowsOf(QStringLiteral("hitTest.point.end"));
    ASSERT_EQ(pointRows.size(), 1) << log.toStdString();
    EXPECT_TRUE(pointRows[0].contains(QStringLiteral("layers=4")));
    // Compared with the size of the list returned above, so the row has to report what the caller
    // got.
    EXPECT_TRUE(pointRows[0].contains(QStringLiteral("hits=%1").arg(hits.size())));
    EXPECT_TRUE(pointRows[0].contains(QStringLiteral("tolerance=0.5")));
    EXPECT_TRUE(pointRows[0].contains(QStringLiteral("point=500,250")));
    const QStringList extentRows = rowsOf(QStringLiteral("hitTest.extent.end"));
    ASSERT_EQ(extentRows.size(), 1);
    EXPECT_TRUE(extentRows[0].contains(QStringLiteral("extent=100,100,200,300")));
    const QStringList topRows = rowsOf(QStringLiteral("hitTest.top.end"));
    ASSERT_EQ(topRows.size(), 1);
    EXPECT_TRUE(topRows[0].contains(QStringLiteral("layer=-1 feature=-1")));
}

// A copy of the polygon scaled by `factor` about the mean of its outer
// vertices, as OGR geometry and as a shape, so the copy lies within the
// original's bounds.
std::pair<std::unique_ptr<OGRPolygon>, GisShapePolygon> scaledPolygon(
    const OGRPolygon& polygon, double factor)
{
    const OGRLinearRing* outer = polygon.getExteriorRing();
    double cx = 0.0;
    double cy = 0.0;
    // The closing vertex is counted here as well, which only draws the centre a little towards it.
    // The centre is still a mean of ring vertices and so within the bounds, and for a factor
    // between 0 and 1 the scaled vertices are too.
    const int n = outer->getNumPoints();
    for (int k = 0; k < n; ++k) {
        cx += outer->getX(k) / n;
        cy += outer->getY(k) / n;
    }
    auto ogr = std::make_unique<OGRPolygon>();
    GisShapePolygon shape;
    // Ring 0 is the outer one and the holes follow, so ring r is interior ring r - 1.
    for (int r = 0; r < polygon.getNumInteriorRings() + 1; ++r) {
        const OGRLinearRing* ring = r == 0 ? outer : polygon.getInteriorRing(r - 1);
        auto* scaledRing = new OGRLinearRing();
        Quillmere::Core::Shapes::GisShapePart part;
        for (int k = 0; k < ring->getNumPoints(); ++k) {
            // Moves the vertex along the line to the centre: with a centre at 100 and a factor of
            // 0.5, 140 becomes 120. The same numbers go into both results, so the viewer and OGR
            // are asked about identical shapes.
            const double x = cx + factor * (ring->getX(k) - cx);
            const double y = cy + factor * (ring->getY(k) - cy);
            scaledRing->addPoint(x, y);
            part.append(GisShapePoint(x, y));
        }
        ogr->addRingDirectly(scaledRing);
        shape.parts().append(part);
    }
    return { std::move(ogr), shape };
}

// Edits not yet saved have to show in the search results, and layers being edited take a click
// before the others. The edits use feature ids counted from 1, while the oracle is indexed from 0,
// so feature 1 is geometries[0] and feature 2 is geometries[1].
TEST_F(GisViewerHitTestScene, PendingProviderEditsAreSeenAndEditedLayersWinTheClick)
{
    // Feature 1 deleted, feature 2 shrunk to half, feature 3 renumbered in
    // its attributes, none of it written to the file.
    ASSERT_TRUE(polygonLayer->beginEdit());
    ASSERT_TRUE(polygonLayer->deleteProviderFeatureEdit(1));
    auto [shrunkOgr, shrunk] = scaledPolygon(*static_cast<const OGRPolygon*>((*polygons)[1].get()), 0.5);
    ASSERT_TRUE(polygonLayer->setProviderFeatureGeometryEdit(2, std::make_unique<GisShapePolygon>(shrunk)));
    // Changes the ID attribute but not the feature id: the row is still found as feature 3, now
    // with the value 999.
    ASSERT_TRUE(polygonLayer->setProviderFeatureAttributesEdit(3, { { QStringLiteral("ID"), 999 } }));
    // A changed copy, so the fixture's oracle stays as it was. It points to the shrunken polygon,
    // which therefore has to live until the end of the test.
    std::vector<OracleLayer> edited = oracle;
    edited[3].geometries[0] = nullptr;
    edited[3].geometries[1] = shrunkOgr.get();

    std::mt19937_64 random(24);
    std::uniform_real_distribution<double> coordinate(0.0, 1000.0);
    std::vector<std::pair<double, double>> samples;
    for (int i = 0; i < 300; ++i)
        samples.emplace_back(coordinate(random), coordinate(random));
    // A point inside each of the features concerned, found by OGR.
    auto pointInside = [&random](const OGRGeometry* geometry) {
        OGREnvelope envelope;
        geometry->getEnvelope(&envelope);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (;;) {
            OGRPoint candidate(envelope.MinX + unit(random) * (envelope.MaxX - envelope.MinX),
                envelope.MinY + unit(random) * (envelope.MaxY - envelope.MinY));
            if (geometry->Contains(&candidate))
                return std::make_pair(candidate.getX(), candidate.getY());
        }
    };
    // Adds samples 300 to 303: inside the deleted feature 1, inside the old outline of feature 2,
    // inside its shrunken copy, and inside feature 3. The code below picks 302 and 303 by number,
    // so the order matters.
    for (const OGRGeometry* geometry : { (*polygons)[0].get(), (*polygons)[1].get(),
             static_cast<OGRGeometry*>(shrunkOgr.get()), (*polygons)[2].get() })
        samples.push_back(pointInside(geometry));
    const double tolerance = 6.0;
    for (const auto& [x, y] : samples) {
        const QList<FeatureHitTestResult> hits = viewer.hitTestFeatures(GisShapePoint(x, y), tolerance);
        ASSERT_EQ(keys(hits), expectedPointHits(edited, x, y, tolerance)) << "at " << x << ", " << y;
        for (const FeatureHitTestResult& hit : hits) {
            if (hit.layerIndex == 3)
                EXPECT_EQ(hit.attributes().value(QStringLiteral("ID")).toInt(),
                    hit.featureId == 3 ? 999 : hit.featureId);
        }
    }
    // The shrunk feature is hit where it now is.
    const auto& [sx, sy] = samples.at(302);
    EXPECT_TRUE(keys(viewer.hitTestFeatures(GisShapePoint(sx, sy), tolerance)).contains(HitKey(3, 2)));

    // While layers are edited, a click means a feature of an edited layer
    // before anything above it; the active edit layer comes first of all.
    ASSERT_TRUE(lineLayer->beginEdit());
    // States the rule for a click over the ordered list of hits: the first on the active layer, if
    // one is set; else the first on layer 2 or 3, the two being edited; else the first of all.
    // With no hits it gives the pair of -1 that an invalid result holds.
    auto expectedTop = [](const QList<HitKey>& all, int active) -> HitKey {
        for (const HitKey& key : all) {
            if (active >= 0 && key.first == active)
                return key;
        }
        for (const HitKey& key : all) {
            if (key.first == 2 || key.first == 3)
                return key;
        }
        return all.isEmpty() ? HitKey(-1, -1) : all.first();
    };
    const double worldTolerance = 6.0 / viewer.scale();
    // Without an active layer, hits on the lines come before the polygons because their layer is
    // higher. With layer 3 active the polygons win, although they are at the bottom.
    for (const int active : { -1, 3 }) {
        ASSERT_TRUE(viewer.setActiveEditLayerIndex(active));
        int onEditedLayers = 0;
        for (int i = 0; i < 150; ++i) {
            const QPointF screen(
                900.0 * (coordinate(random) / 1000.0), 600.0 * (coordinate(random) / 1000.0));
            const GisShapePoint world = viewer.screenToWorld(screen);
            const HitKey expected
                = expectedTop(expectedPointHits(edited, world.x(), world.y(), worldTolerance), active);
            const FeatureHitTestResult top = viewer.hitTestTopFeatureAt(screen, 6);
            EXPECT_EQ(HitKey(top.layerIndex, top.featureId), expected) << "active " << active;
            // Counts the clicks that should land on layer 2 or 3, so the check after the loop
            // shows that the precedence rule was really put to use.
            onEditedLayers += expected.first >= 2 ? 1 : 0;
        }
        EXPECT_GT(onEditedLayers, 10);
    }

    // A shape the edit session added is the layer's own and wins over its
    // dataset rows, which come first in the full list.
    auto square = std::make_unique<GisShapePolygon>();
    // Larger than the view on all sides, so it contains whichever sample is used.
    square->parts().append({ GisShapePoint(-10, -10), GisShapePoint(1010, -10), GisShapePoint(1010, 1010),
        GisShapePoint(-10, 1010), GisShapePoint(-10, -10) });
    ASSERT_TRUE(polygonLayer->addShapeEdit(std::move(square)));
    const auto& [qx, qy] = samples.at(303);
    const QList<FeatureHitTestResult> hits = viewer.hitTestFeatures(GisShapePoint(qx, qy), tolerance);
    // At least the added square and the row of feature 3, in which sample 303 lies.
    ASSERT_GE(hits.size(), 2);
    EXPECT_FALSE(hits.last().isProviderFeature);
    EXPECT_EQ(hits.last().layerIndex, 3);
    for (qsizetype i = 0; i + 1 < hits.size(); ++i)
        EXPECT_TRUE(hits[i].isProviderFeature) << i;
    EXPECT_TRUE(keys(hits).contains(HitKey(3, 3)));
    for (const int active : { 3, -1 }) {
        ASSERT_TRUE(viewer.setActiveEditLayerIndex(active));
        // The full list has the added shape last, but a click on the same spot must return it,
        // with the layer active or not.
        const FeatureHitTestResult top
            = viewer.hitTestTopFeatureAt(viewer.worldToScreen(GisShapePoint(qx, qy)), 6);
        EXPECT_EQ(top.layerIndex, 3);
        EXPECT_FALSE(top.isProviderFeature);
        EXPECT_EQ(top.shape, polygonLayer->rawShapes().value(0));
    }

    // Both sessions are dropped without saving, so the files that the other tests share keep their
    // contents.
    EXPECT_TRUE(lineLayer->rollbackEdit());
    EXPECT_TRUE(polygonLayer->rollbackEdit());
}

// A point is inside when it lies in an odd number of rings: (20, 20) is in one, (42, 50) in two,
// and (50, 50) in three. The point (101, 50) is in none; it is only 1 unit outside, but the
// tolerance of 5 does not widen a polygon.
TEST(GisViewerHitTestingLayers, HolesOfInMemoryPolygonsAreNotHitButBoxesStillMeetThem)
{
    GisViewer viewer;
    viewer.resize(900, 600);
    auto layer = std::make_unique<GisLayerVector>(QString {});
    auto donut = std::make_unique<GisShapePolygon>();
    donut->parts().append(line({ { 0, 0 }, { 100, 0 }, { 100, 100 }, { 0, 100 }, { 0, 0 } }));
    donut->parts().append(line({ { 40, 40 }, { 60, 40 }, { 60, 60 }, { 40, 60 }, { 40, 40 } }));
    donut->attributes().insert(QStringLiteral("NAME"), QStringLiteral("donut"));
    // An island inside the hole, as a ring of the same shape: filled again.
    donut->parts().append(line({ { 45, 45 }, { 55, 45 }, { 55, 55 }, { 45, 55 }, { 45, 45 } }));
    ASSERT_TRUE(layer->addShape(std::move(donut)));
    // The viewer takes the layer over in the next statement, and this pointer is used later to
    // compare the hit with the shape the layer holds.
    GisLayerVector* raw = layer.get();
    viewer.addLayer(std::unique_ptr<Quillmere::Core::Layers::GisLayer>(std::move(layer)));
    ASSERT_EQ(viewer.layerCount(), 1);
    viewer.setViewExtent(GisExtent(-10, -10, 110, 110));

    struct Case
    {
        double x, y;
        bool hit;
    };
    const Case cases[] = {
        { 20, 20, true }, // in the ring
        { 42, 50, false }, // in the hole
        { 50, 50, true }, // on the island
        { 101, 50, false }, // outside, however large the tolerance
    };
    for (const Case& c : cases) {
        const QList<FeatureHitTestResult> hits = viewer.hitTestFeatures(GisShapePoint(c.x, c.y), 5.0);
        EXPECT_EQ(hits.size(), c.hit ? 1 : 0) << c.x << "," << c.y;
        EXPECT_EQ(viewer.hitTestFirstFeatureInLayer(0, GisShapePoint(c.x, c.y), 5.0).isValid(), c.hit);
        EXPECT_EQ(
            viewer.hitTestTopFeatureAt(viewer.worldToScreen(GisShapePoint(c.x, c.y)), 3).isValid(), c.hit);
    }
    const QList<FeatureHitTestResult> hits = viewer.hitTestFeatures(GisShapePoint(20, 20), 0.0);
    ASSERT_EQ(hits.size(), 1);
    // A layer without a feature source hands out its own shape, so the pointer is the stored one
    // and the result owns nothing.
    EXPECT_EQ(hits[0].shape, raw->rawShapes().value(0));
    EXPECT_EQ(hits[0].ownedShape, nullptr);
    EXPECT_FALSE(hits[0].isProviderFeature);
    EXPECT_EQ(hits[0].featureId, 1);
    EXPECT_EQ(hits[0].attributes().value(QStringLiteral("NAME")).toString(), QStringLiteral("donut"));

    // A box inside the hole meets the polygon's bounds: boxes test bounds only.
    const QList<FeatureHitTestResult> boxed = viewer.hitTestFeaturesInExtent(GisExtent(41, 41, 44, 44));
    ASSERT_EQ(boxed.size(), 1);
    EXPECT_EQ(boxed[0].worldPoint.x(), 42.5);
    EXPECT_EQ(boxed[0].worldPoint.y(), 42.5);
}

// The point is 0.9 from the line added first and 0.1 from the second, so a tolerance of 1 takes in
// both. The search of one layer must return the same shape that leads the full list, whatever the
// distances. Index 1 is past the only layer.
TEST(GisViewerHitTestingLayers, FirstFeatureInLayerIsTheFirstThatPassesNotTheNearest)
{
    GisViewer viewer;
    viewer.resize(900, 600);
    ASSERT_EQ(viewer.addPolylineLayer(QStringLiteral("Lines"),
                  { line({ { 0, 0.9 }, { 10, 0.9 } }), line({ { 0, 0.1 }, { 10, 0.1 } }) },
                  Quillmere::Core::Layers::GisLayerStyle(), nullptr),
        0);
    viewer.setViewExtent(GisExtent(-1, -1, 11, 2));
    const QList<FeatureHitTestResult> both = viewer.hitTestFeatures(GisShapePoint(5, 0), 1.0);
    ASSERT_EQ(both.size(), 2);
    const FeatureHitTestResult first = viewer.hitTestFirstFeatureInLayer(0, GisShapePoint(5, 0), 1.0);
    EXPECT_EQ(first.shape, both[0].shape);
    EXPECT_FALSE(viewer.hitTestFirstFeatureInLayer(1, GisShapePoint(5, 0), 1.0).isValid());
}

// The row holds (100, 100) and (900, 900), but the shape built from it keeps just the first. A
// search 1 unit from the first point hits with tolerance 2, and one 1 unit from the second does
// not, although it lies close to the row's data.
TEST(GisViewerHitTestingLayers, MultipointRowIsHitNearItsFirstPointOnly)
{
    QTemporaryDir folder;
    OgrGeometries geometries;
    auto multipoint = std::make_unique<OGRMultiPoint>();
    OGRPoint first(100, 100);
    OGRPoint second(900, 900);
    // addGeometry stores a copy, so the two points on the stack remain the test's own.
    multipoint->addGeometry(&first);
    multipoint->addGeometry(&second);
    geometries.push_back(std::move(multipoint));
    const QString path = writeShapefile(folder, "multipoints", wkbMultiPoint, 3857, geometries);
    ASSERT_FALSE(path.isEmpty());

    GisViewer viewer;
    viewer.resize(900, 600);
    addShapefile(viewer, path);
    viewer.setViewExtent(GisExtent(0, 0, 1000, 1000));
    EXPECT_EQ(viewer.hitTestFeatures(GisShapePoint(101, 100), 2.0).size(), 1);
    EXPECT_TRUE(viewer.hitTestFeatures(GisShapePoint(901, 900), 2.0).isEmpty());
    // Boxes too meet the shape made of the first point, not the row's bounds.
    EXPECT_EQ(viewer.hitTestFeaturesInExtent(GisExtent(80, 80, 120, 120)).size(), 1);
    EXPECT_TRUE(viewer.hitTestFeaturesInExtent(GisExtent(880, 880, 920, 920)).isEmpty());
}

} // namespace
