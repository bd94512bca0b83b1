/*
 * Draws shapes into a 100 × 100 image and checks the result twice over: by the calls that reached
 * a recording backend, and by the colour of single pixels. The helpers supply a view of one pixel
 * per unit, a style with a different plain colour for each role, and a drawing that holds the
 * image together with the record. The tests run GisShape objects, raw feature geometry and overlay
 * entries through the viewer's drawing methods. World y points up and image y down, so expected
 * positions are flipped.
 */
#include "RecordingRenderBackend.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"
#include "viewer/GisViewer.h"
#include "viewer/feature_sources/GisFeatureGeometry.h"

#include <QImage>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePart;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Shapes::GisShapePolyline;
using Quillmere::Tests::Viewer::RecordingRenderBackend;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::ShapeEntry;
using Quillmere::Viewer::FeatureSources::GisFeatureGeometry;
using Quillmere::Viewer::Rendering::RenderContext;

namespace {

// World units equal pixels on a 100 × 100 view, y up.
RenderContext pixelContext()
{
    // Query extent and extent start out equal, so nothing in view is culled; the culling test
    // narrows only the query extent. A world point (x, y) lands at (x, 100 - y).
    RenderContext context;
    context.extent = GisExtent(0, 0, 100, 100);
    context.queryExtent = context.extent;
    context.size = QSize(100, 100);
    context.target = QRect(0, 0, 100, 100);
    context.scale = 1.0;
    return context;
}

// Red, blue and green tell point, outline and fill apart in a single pixel. The fill is opaque so
// that colours can be compared exactly.
GisLayerStyle testStyle()
{
    GisLayerStyle style;
    style.setPointColor(QStringLiteral("#FF0000"));
    style.setLineColor(QStringLiteral("#0000FF"));
    style.setLineWidth(1);
    style.setFillColor(QStringLiteral("#00FF00"));
    style.setFillOpacity(255);
    return style;
}

// The image is declared first and so is destroyed last, after the backend that was started on it.
struct Drawing
{
    QImage image { 100, 100, QImage::Format_ARGB32 };
    RecordingRenderBackend backend;
};

// Draws onto a white image through a recording painter backend.
std::unique_ptr<Drawing> draw(const std::function<void(RecordingRenderBackend&)>& paint)
{
    auto drawing = std::make_unique<Drawing>();
    drawing->image.fill(Qt::white);
    EXPECT_TRUE(drawing->backend.begin(drawing->image));
    paint(drawing->backend);
    // Painting must be finished before the caller reads the pixels.
    drawing->backend.end();
    return drawing;
}

// Screen pixel of a world point (y grows downwards on screen).
QColor at(const QImage& image, int x, int y)
{
    // Rows run from 0 to 99, so the unit of world y from 50 to 51 is row 49, and y = 0 is the
    // bottom row, 99.
    return image.pixelColor(x, 99 - y);
}

// Closed by repeating the first point, and always counter-clockwise in world coordinates when x0 <
// x1 and y0 < y1.
GisShapePart ring(double x0, double y0, double x1, double y1)
{
    return { GisShapePoint(x0, y0), GisShapePoint(x1, y0), GisShapePoint(x1, y1), GisShapePoint(x0, y1),
        GisShapePoint(x0, y0) };
}

} // namespace

// A point size of 0.5 is raised to a diameter of 1, and a negative line width is treated as 0. The
// marker's centre is (40, 40) because y = 60 is flipped to 100 - 60.
TEST(GisViewerShapeDrawing, PointMarkerSizeAndOutline)
{
    GisViewer viewer;
    const RenderContext context = pixelContext();
    struct Case
    {
        float pointSize;
        float lineWidth;
        double diameter;
        double penWidth;
    };
    for (const Case& c :
        { Case { 0.5f, 1.0f, 1.0, 1.0 }, Case { 8.0f, 0.0f, 8.0, 0.0 }, Case { 8.0f, -2.0f, 8.0, 0.0 } }) {
        SCOPED_TRACE(c.pointSize);
        GisLayerStyle style = testStyle();
        style.setPointSize(c.pointSize);
        style.setLineWidth(c.lineWidth);
        const auto drawing = draw([&](RecordingRenderBackend& backend) {
            EXPECT_TRUE(
                viewer.drawShape(backend, GisShapePoint(40, 60), style, nullptr, context, nullptr, true));
        });
        ASSERT_EQ(drawing->backend.ellipseCalls.size(), 1);
        const auto& call = drawing->backend.ellipseCalls.first();
        EXPECT_EQ(call.rect.center(), QPointF(40, 40));
        EXPECT_DOUBLE_EQ(call.rect.width(), c.diameter);
        EXPECT_DOUBLE_EQ(call.rect.height(), c.diameter);
        EXPECT_EQ(call.fill, QColor(Qt::red));
        EXPECT_EQ(call.pen.color(), QColor(Qt::blue));
        EXPECT_DOUBLE_EQ(call.pen.widthF(), c.penWidth);
        EXPECT_TRUE(call.pen.isCosmetic());
    }

    // A diameter of 8 paints 3 pixels either side of the centre, not 5.
    GisLayerStyle style = testStyle();
    // With the outline in the point's colour, fill and line count as one disc: radius 4 plus half
    // the 1-pixel line reaches from 45.5 to 54.5, which leaves 44 and 56 white. Were the size
    // taken as a radius, both would be red.
    style.setLineColor(QStringLiteral("#FF0000"));
    const auto drawing = draw([&](RecordingRenderBackend& backend) {
        viewer.drawShape(backend, GisShapePoint(50, 50), style, nullptr, context, nullptr, true);
    });
    EXPECT_EQ(at(drawing->image, 50, 50), QColor(Qt::red));
    EXPECT_EQ(at(drawing->image, 47, 50), QColor(Qt::red));
    EXPECT_EQ(at(drawing->image, 44, 50), QColor(Qt::white));
    EXPECT_EQ(at(drawing->image, 56, 50), QColor(Qt::white));
}

// The three rings all turn the same way, so the hole cannot come from their direction; it has to
// come from counting rings. The point at 35 lies in two rings and stays empty, the one at 50 lies
// in three and is filled.
TEST(GisViewerShapeDrawing, PolygonHolesStayEmpty)
{
    GisViewer viewer;
    const RenderContext context = pixelContext();
    GisShapePolygon polygon;
    polygon.parts().append(ring(10, 10, 90, 90));
    polygon.parts().append(ring(30, 30, 70, 70));
    polygon.parts().append(ring(45, 45, 55, 55)); // an island in the hole

    GisFeatureGeometry geometry;
    geometry.shapeType = 5;
    for (const GisShapePart& part : polygon.parts()) {
        // The start is noted before the ring's points are appended. With five points per ring the
        // starts are 0, 5 and 10.
        geometry.partStarts.append(static_cast<int>(geometry.points.size()));
        geometry.points.append(part);
    }

    // The same polygon as a shape object and as raw geometry; both ways must hand over the rings
    // together, since separate calls would paint the hole over.
    const std::function<void(RecordingRenderBackend&)> ways[] = {
        [&](RecordingRenderBackend& backend) {
            viewer.drawShape(backend, polygon, testStyle(), nullptr, context, nullptr, false);
        },
        [&](RecordingRenderBackend& backend) {
            viewer.drawFeatureGeometry(backend, geometry, testStyle(), nullptr, context, nullptr);
        },
    };
    for (const auto& way : ways) {
        const auto drawing = draw(way);
        EXPECT_EQ(drawing->backend.polygonCalls, QList<int> { 3 }) << "one call for all rings";
        EXPECT_EQ(at(drawing->image, 20, 50), QColor(Qt::green));
        EXPECT_EQ(at(drawing->image, 35, 50), QColor(Qt::white)) << "hole";
        EXPECT_EQ(at(drawing->image, 50, 50), QColor(Qt::green)) << "island";
    }
}

TEST(GisViewerShapeDrawing, CollapsedRingsAreDrawnAsLinesInTheLineOrFillColour)
{
    GisViewer viewer;
    const RenderContext context = pixelContext();
    // Every vertex lies within a pixel of one of two: the ring thins to two.
    GisShapePolygon sliver;
    sliver.parts().append({ GisShapePoint(10, 50), GisShapePoint(10.2, 50.2), GisShapePoint(90, 50),
        GisShapePoint(90.2, 50.2), GisShapePoint(10, 50) });
    // Without an outline the collapsed ring is still drawn, as a line in the fill colour, so a
    // very thin polygon does not vanish.
    for (bool outline : { true, false }) {
        SCOPED_TRACE(outline);
        const auto drawing = draw([&](RecordingRenderBackend& backend) {
            viewer.drawShape(backend, sliver, testStyle(), nullptr, context, nullptr, outline);
        });
        EXPECT_TRUE(drawing->backend.polygonCalls.isEmpty());
        ASSERT_EQ(drawing->backend.polylineCalls.size(), 1);
        const QColor expected = outline ? QColor(Qt::blue) : QColor(Qt::green);
        EXPECT_EQ(drawing->backend.polylineCalls.first().pen.color(), expected);
        // A one-pixel line along y = 50 lies on one of the rows beside it.
        EXPECT_TRUE(
            drawing->image.pixelColor(50, 49) == expected || drawing->image.pixelColor(50, 50) == expected);
    }
}

// The same five points are read under different types and starts. Without starts a polygon draws
// nothing, while a polyline takes the points as one part. A multipoint gives five markers, the
// repeated last point included. Starts of 99 and -4 lie outside the five points and must not keep
// the rest from being drawn.
TEST(GisViewerShapeDrawing, FeatureGeometryPartsFollowTheirStarts)
{
    GisViewer viewer;
    const RenderContext context = pixelContext();
    const QList<GisShapePoint> points { GisShapePoint(10, 10), GisShapePoint(90, 10), GisShapePoint(90, 90),
        GisShapePoint(10, 90), GisShapePoint(10, 10) };
    // The last three fields are the numbers of backend calls expected of each kind.
    struct Case
    {
        const char* name;
        int shapeType;
        QList<int> partStarts;
        int polygonCalls;
        int polylineCalls;
        int ellipses;
    };
    for (const Case& c : {
             Case { "polygon without starts", 5, {}, 0, 0, 0 },
             Case { "polyline without starts: one part", 3, {}, 0, 1, 0 },
             Case { "polygon with z", 15, { 0 }, 1, 0, 0 },
             Case { "multipoint", 8, {}, 0, 0, 5 },
             Case { "unknown type", 0, { 0 }, 0, 0, 0 },
             Case { "starts beyond the points", 13, { 0, 3, 99, -4 }, 0, 1, 0 },
         }) {
        SCOPED_TRACE(c.name);
        GisFeatureGeometry geometry;
        geometry.shapeType = c.shapeType;
        geometry.points = points;
        geometry.partStarts = c.partStarts;
        const auto drawing = draw([&](RecordingRenderBackend& backend) {
            viewer.drawFeatureGeometry(backend, geometry, testStyle(), nullptr, context, nullptr);
        });
        EXPECT_EQ(drawing->backend.polygonCalls.size(), c.polygonCalls);
        EXPECT_EQ(drawing->backend.polylineCalls.size(), c.polylineCalls);
        EXPECT_EQ(drawing->backend.ellipseCalls.size(), c.ellipses);
        // The number of calls alone cannot tell one part from several sent together; the count
        // within the call can.
        if (c.shapeType == 3)
            EXPECT_EQ(drawing->backend.polylineCalls.first().count, 1);
    }
}

TEST(GisViewerShapeDrawing, OverlayShapesAreCulledByTheTileQueryExtent)
{
    GisViewer viewer;
    const GisShapePoint inside(20, 20);
    const GisShapePoint outside(80, 80);
    RenderContext tile = pixelContext();
    // Only the query extent shrinks. The point at (80, 80) is still within the drawn extent and
    // would show on the image, so its absence can only come from the query.
    tile.queryExtent = GisExtent(0, 0, 50, 50);
    // The entries hold addresses of the points above, which must live as long as this context is
    // used. The entry without a shape has to be skipped without stopping the one after it.
    tile.shapes = { ShapeEntry { &inside, testStyle() }, ShapeEntry { nullptr, testStyle() },
        ShapeEntry { &outside, testStyle() } };
    const auto drawing
        = draw([&](RecordingRenderBackend& backend) { viewer.renderShapeOverlayPass(backend, tile); });
    ASSERT_EQ(drawing->backend.ellipseCalls.size(), 1);
    EXPECT_EQ(drawing->backend.ellipseCalls.first().rect.center(), QPointF(20, 80));

    // The same query decides whether a layer's own shapes drew anything.
    auto layer = std::make_unique<GisLayerVector>(QString());
    layer->open();
    layer->addPoint(outside);
    draw([&](RecordingRenderBackend& backend) {
        // The layer's only point is (80, 80): outside the narrowed query nothing is drawn and the
        // result is false, while the full view draws it and gives true.
        EXPECT_FALSE(viewer.drawInMemoryVectorLayerShapes(backend, *layer, tile));
        EXPECT_TRUE(viewer.drawInMemoryVectorLayerShapes(backend, *layer, pixelContext()));
    });
}
