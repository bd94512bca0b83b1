// A host's own geometry on the map through the C interface: overlay shapes,
// result layers with one feature per part or ring, their default names, and
// null viewers, and shapes and layers changed while renders run.

#include "InteropTestSupport.h"
#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"
#include "viewer/GisViewer.h"
#include "viewer/GisViewerTestAccess.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QImage>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

namespace {

using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisShape;
using Quillmere::Core::Shapes::GisShapePart;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Shapes::GisShapePolyline;
using Quillmere::Tests::Viewer::Interop::InteropViewer;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::Interop::InteropBridge;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The tests act through the C handle and check through the widget behind it, so what an exported
// call reports is compared with what the viewer really holds.
struct Viewer : InteropViewer
{
    // A fresh render context is built on each call, so the count is what a render started now
    // would be given, not a number kept by the interface.
    int overlayCount() const { return int(widget().createRenderContext(0).shapes.size()); }
    // The context is a temporary that ends with this statement. The pointer therefore relies on
    // the viewer still holding the shape and must not be used after the shapes are cleared.
    const GisShape* overlayShape(int i) const { return widget().createRenderContext(0).shapes.at(i).shape; }
    int layerCount() const { return QuillmereViewer_GetLayerCount(handle); }
    GisLayerVector* layer(int index) const { return widget().layerAt(index); }
};

// The parts (polylines) or rings (polygons) of every feature of a layer.
std::vector<QList<GisShapePart>> featureParts(const GisLayerVector& layer)
{
    std::vector<QList<GisShapePart>> result;
    for (const GisShape* shape : layer.items()) {
        // A feature that is neither polygon nor polyline still adds an empty entry, so entry i
        // stays feature i and a point feature later counts as size 0.
        if (const auto* polygon = dynamic_cast<const GisShapePolygon*>(shape))
            result.push_back(polygon->parts());
        else if (const auto* polyline = dynamic_cast<const GisShapePolyline*>(shape))
            result.push_back(polyline->parts());
        else
            result.push_back({});
    }
    return result;
}

TEST(InteropShapeExportsTest, OverlayShapesKeepTheHostsRingsAndDropEmptyShapes)
{
    // One viewer serves all the cases and its overlay keeps growing, so each case is measured
    // against the count just before it, and the order of the cases fixes the index used further
    // down.
    Viewer viewer;
    const double openRing[] = { 0, 0, 10, 0, 10, 10 };
    const double line[] = { 0, 0, 5, 5 };
    struct Case
    {
        const char* name;
        std::function<bool(QuillmereViewerHandle)> call;
        // Success and adding a shape are separate: a NaN point and an empty WKT geometry return
        // true yet add nothing, while malformed WKT or too few points return false.
        bool result;
        int added;
    };
    const std::vector<Case> cases = {
        { "point", [](auto h) { return QuillmereViewer_AddPointShape(h, L"{\"pointSize\":4}", 1, 2); }, true,
            1 },
        { "NaN point", [](auto h) { return QuillmereViewer_AddPointShape(h, nullptr, nan, 2); }, true, 0 },
        { "line", [&](auto h) { return QuillmereViewer_AddPolylineShape(h, line, 2, L"not json"); }, true,
            1 },
        { "one-point line", [&](auto h) { return QuillmereViewer_AddPolylineShape(h, line, 1, nullptr); },
            false, 0 },
        { "null line", [](auto h) { return QuillmereViewer_AddPolylineShape(h, nullptr, 2, nullptr); }, false,
            0 },
        { "open ring", [&](auto h) { return QuillmereViewer_AddPolygonShape(h, openRing, 3, nullptr); }, true,
            1 },
        { "two-point ring", [&](auto h) { return QuillmereViewer_AddPolygonShape(h, openRing, 2, nullptr); },
            false, 0 },
        { "WKT", [](auto h) { return QuillmereViewer_AddWktShape(h, L"LINESTRING (0 0, 1 1)"); }, true, 1 },
        { "not WKT", [](auto h) { return QuillmereViewer_AddWktShape(h, L"LINESTRING (0 0, 1"); }, false, 0 },
        { "empty WKT", [](auto h) { return QuillmereViewer_AddWktShape(h, L"POLYGON EMPTY"); }, true, 0 },
        { "null WKT", [](auto h) { return QuillmereViewer_AddWktShape(h, nullptr); }, false, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = viewer.overlayCount();
        EXPECT_EQ(c.call(viewer.handle), c.result);
        EXPECT_EQ(viewer.overlayCount(), before + c.added);
        // Every case is repeated with a null handle, so arguments that succeed on a real viewer
        // must still give false here.
        EXPECT_FALSE(c.call(nullptr));
    }
    EXPECT_EQ(viewer.layerCount(), 0);

    // The open ring stays open on the overlay; the same ring in a layer is
    // closed by the viewer.
    const auto* polygon = dynamic_cast<const GisShapePolygon*>(viewer.overlayShape(2));
    ASSERT_NE(polygon, nullptr);
    EXPECT_EQ(polygon->parts().constFirst().size(), 3);
    const int ringSize = 3;
    ASSERT_EQ(QuillmereViewer_AddPolygonLayer(viewer.handle, nullptr, openRing, &ringSize, 1, nullptr), 0);
    // The layer repeats the first point at the end of the ring, so three passed points become
    // four.
    EXPECT_EQ(featureParts(*viewer.layer(0)).at(0).constFirst().size(), 4);

    QuillmereViewer_ClearShapes(viewer.handle);
    QuillmereViewer_ClearShapes(nullptr);
    EXPECT_EQ(viewer.overlayCount(), 0);
}

TEST(InteropShapeExportsTest, ResultLayersHoldOneFeaturePerPartOrRing)
{
    // Nine points: a triangle, two points, a square (or parts of those sizes).
    const double xy[] = { 0, 0, 4, 0, 4, 4, 9, 9, 8, 8, 10, 10, 14, 10, 14, 14, 10, 14 };
    struct Case
    {
        const char* name;
        std::function<int(QuillmereViewerHandle)> call;
        // The index of the new layer, which is 0 in an empty viewer, or -1 when no layer was made.
        int result;
        QString layerName;
        // One entry for each expected feature, in order: the points of its single part, with a
        // ring's closing point counted, or 0 for a point feature.
        std::vector<qsizetype> featureSizes;
    };
    // The sizes use up all nine points. As rings, the middle one is too short and is dropped, but
    // its two points are still passed over, so the square starts at the sixth point; with closing
    // points the sizes are 3 + 1 = 4 and 4 + 1 = 5. As polylines all three parts stay.
    const int ringSizes[] = { 3, 2, 4 };
    // Each size is below the three points a ring needs, so no feature is left and the call gives
    // -1 instead of an empty layer.
    const int shortSizes[] = { 2, 1, 2 };
    // Zero and negative sizes must not move the read position. If -4 were added to it, the last
    // part would start at 3 + 0 - 4 = -1, before the array.
    const int zeroSizes[] = { 3, 0, -4, 2 };
    const int onePointSizes[] = { 1, 1 };
    const std::vector<Case> cases = {
        { "rings 3, 2, 4",
            [&](auto h) { return QuillmereViewer_AddPolygonLayer(h, nullptr, xy, ringSizes, 3, nullptr); }, 0,
            QStringLiteral("Polygons"), { 4, 5 } },
        { "rings all short",
            [&](auto h) { return QuillmereViewer_AddPolygonLayer(h, L"x", xy, shortSizes, 3, nullptr); }, -1,
            {}, {} },
        { "rings with null sizes",
            [&](auto h) { return QuillmereViewer_AddPolygonLayer(h, L"x", xy, nullptr, 3, nullptr); }, -1, {},
            {} },
        { "parts 3, 2, 4",
            [&](auto h) { return QuillmereViewer_AddPolylineLayer(h, L"  ", xy, ringSizes, 3, nullptr); }, 0,
            QStringLiteral("Polylines"), { 3, 2, 4 } },
        { "parts 3, 0, -4, 2 without consuming points",
            [&](auto h) {
                // The name is trimmed to "roads". The blank name in an earlier case trims to
                // nothing and so gets the default, just as a null name does.
                return QuillmereViewer_AddPolylineLayer(h, L" roads\t", xy, zeroSizes, 4, nullptr);
            },
            0, QStringLiteral("roads"), { 3, 2 } },
        { "parts 1, 1",
            [&](auto h) {
                return QuillmereViewer_AddPolylineLayer(h, nullptr, xy, onePointSizes, 2, nullptr);
            },
            -1, {}, {} },
        { "points", [&](auto h) { return QuillmereViewer_AddPointLayer(h, nullptr, xy, 4, nullptr); }, 0,
            QStringLiteral("Points"), { 0, 0, 0, 0 } },
        { "NaN points only",
            [&](auto h) {
                // Each point has only one NaN coordinate, which is enough to drop it. Losing every
                // point gives -1, unlike a call with no points at all, which makes an empty layer.
                const double nans[] = { nan, 1, 2, nan };
                return QuillmereViewer_AddPointLayer(h, nullptr, nans, 2, nullptr);
            },
            -1, {}, {} },
        { "no points", [](auto h) { return QuillmereViewer_AddPointLayer(h, L"Later", nullptr, 0, nullptr); },
            0, QStringLiteral("Later"), {} },
        { "null array with a count",
            [](auto h) { return QuillmereViewer_AddPointLayer(h, nullptr, nullptr, 3, nullptr); }, 0,
            QStringLiteral("Points"), {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new viewer for each case keeps the expected index at 0 and the layer count at exactly
        // 1 or 0.
        Viewer viewer;
        EXPECT_EQ(c.call(viewer.handle), c.result);
        EXPECT_EQ(c.call(nullptr), -1);
        // A refused call must not leave an empty layer behind; with no layer to look at, the
        // remaining checks are skipped.
        if (c.result < 0) {
            EXPECT_EQ(viewer.layerCount(), 0);
            continue;
        }
        ASSERT_EQ(viewer.layerCount(), 1);
        const GisLayerVector& layer = *viewer.layer(0);
        EXPECT_EQ(layer.name(), c.layerName);
        std::vector<qsizetype> sizes;
        for (const QList<GisShapePart>& parts : featureParts(layer)) {
            EXPECT_LE(parts.size(), 1);
            sizes.push_back(parts.isEmpty() ? 0 : parts.constFirst().size());
        }
        EXPECT_EQ(sizes, c.featureSizes);
    }
}

TEST(InteropShapeExportsTest, LayersTakeTheStyleAndTheViewsSystemExceptTheEmptyPointLayer)
{
    Viewer viewer;
    const double xy[] = { 0, 0, 1, 1 };
    const int sizes[] = { 2 };
    ASSERT_EQ(QuillmereViewer_AddPolylineLayer(
                  viewer.handle, nullptr, xy, sizes, 1, L"{\"lineColor\":\"#123456\"}"),
        0);
    // This also returns 0, because the new layer takes the top place and the polyline layer moves
    // to index 1.
    ASSERT_EQ(
        QuillmereViewer_AddPointLayer(viewer.handle, nullptr, nullptr, 0, L"{\"pointColor\":\"#abcdef\"}"),
        0);
    // Each new layer goes on top and moves the others down.
    ASSERT_EQ(viewer.layerCount(), 2);
    EXPECT_EQ(viewer.layer(1)->style().lineColor(), QStringLiteral("#123456"));
    EXPECT_NE(viewer.layer(1)->coordinateSystem(), nullptr);
    EXPECT_EQ(viewer.layer(0)->style().pointColor(), QStringLiteral("#abcdef"));
    EXPECT_EQ(viewer.layer(0)->coordinateSystem(), nullptr);
    EXPECT_EQ(viewer.layer(0)->count(), 0);
    // Both belong to the viewer, not to the interface's registry of loaded
    // layers, and leave the list like any other layer.
    EXPECT_EQ(InteropBridge::ownedLayerCount(&viewer.widget()), 0);
    EXPECT_TRUE(QuillmereViewer_RemoveLayer(viewer.handle, 1));
}

// Overlay shapes and result layers come and go while a background render
// draws the map: the render reads the overlay list and the layer list, so a
// cleared shape or a new layer must never be read half made or after it is
// freed (AddressSanitizer, ThreadSanitizer).
TEST(InteropShapeExportsTest, ShapesAndLayersChangeWhileRendersRun)
{
    // 4,000 small squares, dense enough that a render takes a while.
    std::vector<double> squares;
    std::vector<int> sizes;
    for (int i = 0; i < 4000; ++i) {
        // Both coordinates repeat every 500 steps, so the 4,000 squares lie on 500 places, eight
        // on each. For example, i = 1 and i = 501 both start at (37, 53).
        const double x = (i * 37) % 500;
        const double y = (i * 53) % 500;
        squares.insert(squares.end(), { x, y, x + 4, y, x + 4, y + 4, x, y + 4 });
        sizes.push_back(4);
    }
    // This triangle and the next overlap in the one with corners (200, 200), (300, 200) and (300,
    // 300), so the union has a shared area to merge.
    const double ring[] = { 100, 100, 300, 100, 300, 300 };
    const double other[] = { 200, 200, 400, 200, 400, 400 };
    for (int round = 0; round < 8; ++round) {
        // The viewer is destroyed at the end of each round without waiting for the last requested
        // render, so its teardown may overlap a render too.
        Viewer viewer;
        ASSERT_EQ(QuillmereViewer_AddPolygonLayer(
                      viewer.handle, nullptr, squares.data(), sizes.data(), 4000, nullptr),
            0);
        viewer.widget().setViewExtent(Quillmere::Core::Shapes::GisExtent(0, 0, 500, 500));
        viewer.widget().invalidateRenderCache(true, true);
        viewer.widget().requestAsyncRender();
        // Confirms that a render is under way before the changes start; without one, the first
        // changes would overlap nothing.
        EXPECT_TRUE(GisViewerTestAccess::renderInProgress(viewer.widget()));
        for (int step = 0; step < 4; ++step) {
            EXPECT_TRUE(QuillmereViewer_AddPolygonShape(viewer.handle, ring, 3, nullptr));
            EXPECT_TRUE(QuillmereViewer_AddPointBufferShape(viewer.handle, 8, nullptr, 250, 250, 40));
            EXPECT_EQ(
                QuillmereViewer_AddPolygonUnionLayer(viewer.handle, nullptr, ring, 3, other, 3, nullptr), 0);
            viewer.widget().requestAsyncRender();
            // Even rounds clear after steps 0 and 2, odd rounds after steps 1 and 3. A clear thus
            // meets the shapes of one step or of two, and even rounds still hold shapes when the
            // viewer goes.
            if (round % 2 == step % 2)
                QuillmereViewer_ClearShapes(viewer.handle);
            // Index 0 is the union layer just added, so it is removed right after a render that
            // may be reading it was requested. The squares move back up to 0 and are the one layer
            // left after the loop.
            EXPECT_TRUE(QuillmereViewer_RemoveLayer(viewer.handle, 0));
        }
        EXPECT_EQ(viewer.layerCount(), 1);
    }
}

// Coordinates are taken as passed, so shapes and layers may hold NaN,
// infinite or huge values; drawing them must neither crash nor reach
// undefined conversions (UndefinedBehaviorSanitizer).
TEST(InteropShapeExportsTest, NonFiniteGeometryIsDrawnWithoutHarm)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Each row is four x, y points. The values of the third row are finite, but its width, 1e308 -
    // (-1e308), exceeds the largest double and becomes infinite, so checking single coordinates
    // would not be enough. The last row has one NaN among ordinary values.
    const std::vector<std::vector<double>> inputs = {
        { nan, nan, nan, nan, nan, nan, nan, nan },
        { 0, 0, inf, 0, inf, inf, 0, 5 },
        { 0, 0, 1e308, 0, 1e308, 1e308, -1e308, 5 },
        { 0, 0, 10, nan, 10, 10, 0, 10 },
    };
    for (const std::vector<double>& xy : inputs) {
        Viewer viewer;
        const int sizes[] = { 4 };
        EXPECT_TRUE(QuillmereViewer_AddPolylineShape(viewer.handle, xy.data(), 4, nullptr));
        EXPECT_TRUE(QuillmereViewer_AddPolygonShape(viewer.handle, xy.data(), 4, nullptr));
        // Takes the second point of the row, so the point is NaN in both coordinates, infinite in
        // x, huge in x, or NaN in y only.
        EXPECT_TRUE(QuillmereViewer_AddPointShape(viewer.handle, nullptr, xy[2], xy[3]));
        // The results of the three layer calls are not compared, as they can differ by row: points
        // that are all NaN give -1 and no layer.
        QuillmereViewer_AddPolygonLayer(viewer.handle, nullptr, xy.data(), sizes, 1, nullptr);
        QuillmereViewer_AddPolylineLayer(viewer.handle, nullptr, xy.data(), sizes, 1, nullptr);
        QuillmereViewer_AddPointLayer(viewer.handle, nullptr, xy.data(), 4, nullptr);
        QString error;
        EXPECT_FALSE(
            viewer.widget()
                .renderToImage(QSize(200, 100), Quillmere::Core::Shapes::GisExtent(-10, -10, 20, 20), &error)
                .isNull())
            << error.toStdString();
        // No extent is passed here, unlike in the call above, and the image is ignored: the step
        // passes by returning.
        viewer.widget().renderToImage(QSize(200, 100), &error);
        // Run while the odd geometry is still loaded, so working out the full extent has to cope
        // with it as well.
        QuillmereViewer_FullExtent(viewer.handle);
    }
}

} // namespace
