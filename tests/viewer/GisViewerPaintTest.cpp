/*
 * Drives a GisViewer through shows, grabs, view changes and mouse events, then compares the pixels
 * it paints with the expected colours. Tests that show a viewer run the event loop until rendering
 * has settled, and reach into the viewer through GisViewerTestAccess to hold rendering back, plant
 * frames and tiles, or fake a running render. Generation numbers tie it together: a committed
 * frame is current when its generation equals the viewer's render generation. Rows of the verbose
 * log tell which frame a paint used and whether it asked for a new render.
 */
#include "GisViewerTestAccess.h"
#include "GisViewerTestSupport.h"
#include "formats/gdal/GisLayerGdalRaster.h"
#include "viewer/GisViewer.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <cmath>

using Quillmere::Core::Common::LoggingMode;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Tests::Viewer::processEventsUntil;
using Quillmere::Tests::Viewer::squareLayer;
using Quillmere::Tests::Viewer::TemporaryLog;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::GisViewerTool;
using Quillmere::Viewer::Rendering::RenderContext;
using Quillmere::Viewer::Rendering::RenderSnapshot;
using Quillmere::Viewer::Rendering::RenderTile;

namespace {

// A shown OpenGL widget needs a real GL context, which only a display server
// gives (the offscreen platform crashes on one).
::testing::AssertionResult onDisplayServer()
{
    // A wrong platform fails the test with a hint on how to run it, rather than skipping it. Tests
    // that show a viewer assert this first, before any GL widget is created.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
        << "painting tests need the xcb platform (run the binary under `xvfb-run -a` with DISPLAY set); the "
           "platform is \""
        << QGuiApplication::platformName().toStdString() << "\"";
}

// Shows the viewer and waits until it has painted its first frame.
bool showAndPaint(GisViewer& viewer)
{
    bool painted = false;
    // Connected before show(), so the first frame cannot slip by unseen. The lambda refers to a
    // local variable, which is why the connection is cut before returning: the viewer outlives
    // this function.
    const QMetaObject::Connection connection
        = QObject::connect(&viewer, &GisViewer::frameRendered, [&painted] { painted = true; });
    viewer.resize(320, 200);
    viewer.show();
    const bool ok = processEventsUntil([&] { return painted && viewer.isVisible(); });
    QObject::disconnect(connection);
    return ok;
}

// The colour expected of a viewer whose background was never set.
const QColor background(228, 228, 228);

// A shown 320 x 200 map whose world units are pixels (y up), with a red
// square from (100, 50) to (200, 150), once its first frame is committed.
class ShownMap
{
public:
    // The size is set before the extent, so 320 x 200 units meet 320 x 200 pixels and one unit is
    // one pixel. The constructor does not wait; a test calls settle() before it relies on a
    // finished frame.
    ShownMap()
    {
        viewer.resize(320, 200);
        viewer.addLayer(squareLayer(100, 50, 200, 150, QStringLiteral("#ff0000")));
        viewer.setViewExtent(GisExtent(0, 0, 320, 200));
        viewer.show();
    }

    // Being idle is not enough: a render may still be waiting in the debounce timer, or the
    // committed frame may belong to an earlier generation. The conditions are checked together so
    // that no render is due when the test goes on.
    bool settle()
    {
        return processEventsUntil([this] {
            return viewer.isVisible() && !GisViewerTestAccess::renderInProgress(viewer)
                && !GisViewerTestAccess::renderDebounceTimer(viewer).isActive()
                && GisViewerTestAccess::committedSnapshot(viewer).generation
                == GisViewerTestAccess::renderGeneration(viewer);
        });
    }

    // The frame's colour where the view puts a world point.
    QColor at(const QImage& frame, double x, double y) const
    {
        // The position comes from the viewer's present view, so a frame has to be read before the
        // view changes again. Rounding down picks the pixel that contains the point, also for
        // negative positions, where a plain cast would move -0.5 to 0.
        const QPointF pixel = viewer.worldToScreen(GisShapePoint(x, y));
        return frame.pixelColor(
            static_cast<int>(std::floor(pixel.x())), static_cast<int>(std::floor(pixel.y())));
    }

    GisViewer viewer;
};

// The generation and the preview flag are what decide whether a paint uses the tile, so tests vary
// them while the image always fills the rectangle.
RenderTile tileOf(const QRect& rect, const QColor& colour, int generation, bool preview = false)
{
    RenderTile tile;
    tile.rect = rect;
    tile.image = QImage(rect.size(), QImage::Format_ARGB32_Premultiplied);
    tile.image.fill(colour);
    tile.generation = generation;
    tile.preview = preview;
    return tile;
}

// A frame of one colour drawn for the given view.
RenderSnapshot snapshotOf(const QColor& colour, const QSize& size, const GisExtent& extent, double scale,
    int generation, const QString& signature)
{
    // Size, extent and scale are stored as given and not checked against each other, which lets a
    // test build frames that do not fit the view.
    RenderSnapshot snapshot;
    snapshot.image = QImage(size, QImage::Format_ARGB32_Premultiplied);
    snapshot.image.fill(colour);
    snapshot.size = size;
    snapshot.extent = extent;
    snapshot.scale = scale;
    snapshot.generation = generation;
    snapshot.layerCacheSignature = signature;
    return snapshot;
}

// The colour of `fill` over the opaque background, as source-over blending
// gives it.
QColor over(const QColor& fill, const QColor& under)
{
    // For red 80 with alpha 24 over 228, a is 24 / 255, about 0.094, and the mix is 7.5 + 206.5,
    // which rounds to 214. The result is opaque.
    const double a = fill.alphaF();
    const auto mix
        = [a](int top, int bottom) { return static_cast<int>(std::lround(top * a + bottom * (1 - a))); };
    return QColor(
        mix(fill.red(), under.red()), mix(fill.green(), under.green()), mix(fill.blue(), under.blue()));
}

::testing::AssertionResult near(const QColor& actual, const QColor& expected, int tolerance = 1)
{
    // Alpha is not compared. The default tolerance of 1 absorbs rounding in blending and scaling,
    // and the failure message names both colours.
    if (std::abs(actual.red() - expected.red()) <= tolerance
        && std::abs(actual.green() - expected.green()) <= tolerance
        && std::abs(actual.blue() - expected.blue()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
        << actual.name().toStdString() << " is not " << expected.name().toStdString();
}

} // namespace

// The centre and a corner are both read, so a background that fills just part of the widget is
// noticed.
TEST(GisViewerPaint, ShownViewerPaintsItsBackground)
{
    ASSERT_TRUE(onDisplayServer());
    GisViewer viewer;
    ASSERT_TRUE(showAndPaint(viewer));

    QImage frame = viewer.grabFramebuffer();
    ASSERT_FALSE(frame.isNull());
    EXPECT_EQ(frame.pixelColor(frame.width() / 2, frame.height() / 2), QColor(228, 228, 228));
    EXPECT_EQ(frame.pixelColor(0, 0), QColor(228, 228, 228));

    // The alpha of 90 must not reach the frame: the map is expected to show the same colour fully
    // opaque.
    viewer.setMapBackgroundColor(QColor(200, 30, 40, 90));
    frame = viewer.grabFramebuffer();
    EXPECT_EQ(frame.pixelColor(frame.width() / 2, frame.height() / 2), QColor(200, 30, 40));
    EXPECT_EQ(frame.pixelColor(frame.width() - 1, frame.height() - 1), QColor(200, 30, 40));
}

// Paint and update signals are recorded in separate lists, because their order relative to each
// other is not fixed while the order within each group is.
TEST(GisViewerPaint, PaintAndUpdateSignalsComeInTheirOrder)
{
    ASSERT_TRUE(onDisplayServer());
    GisViewer viewer;
    ASSERT_TRUE(showAndPaint(viewer));

    QStringList painting;
    QStringList updating;
    // Builds a slot that appends a fixed name to the given list. The list is captured by
    // reference, so it has to be one of the test's own variables and not a temporary.
    const auto record = [](QStringList& list, const char* name) {
        return [&list, name] { list << QString::fromUtf8(name); };
    };
    QObject::connect(&viewer, &GisViewer::beforePaint, record(painting, "beforePaint"));
    QObject::connect(&viewer, &GisViewer::paintEventOccurred, record(painting, "paintEventOccurred"));
    QObject::connect(&viewer, &GisViewer::afterPaint, record(painting, "afterPaint"));
    QObject::connect(&viewer, &GisViewer::frameRendered, record(painting, "frameRendered"));
    QObject::connect(&viewer, &GisViewer::beforeUpdate, record(updating, "beforeUpdate"));
    QObject::connect(&viewer, &GisViewer::updateEventOccurred, record(updating, "updateEventOccurred"));
    QObject::connect(&viewer, &GisViewer::afterUpdate, record(updating, "afterUpdate"));

    // Qt 6 on xcb composes a shown OpenGL widget on the window's next frame,
    // so the paint need not fall inside the widget's own update request; each
    // group keeps its own order.
    viewer.update();
    ASSERT_TRUE(processEventsUntil([&] { return painting.size() >= 4 && updating.size() >= 3; }));
    // Further paints may have arrived while waiting, so just the first round is compared.
    EXPECT_EQ(painting.mid(0, 4).join(QLatin1Char(' ')).toStdString(),
        "beforePaint paintEventOccurred afterPaint frameRendered");
    EXPECT_EQ(updating.mid(0, 3).join(QLatin1Char(' ')).toStdString(),
        "beforeUpdate updateEventOccurred afterUpdate");

    // Painting through a grab emits the paint signals without an update request.
    painting.clear();
    updating.clear();
    viewer.grabFramebuffer();
    // No events are processed between clearing and this check, so the whole list is compared: the
    // grab must give exactly one round.
    EXPECT_EQ(painting.join(QLatin1Char(' ')).toStdString(),
        "beforePaint paintEventOccurred afterPaint frameRendered");
    EXPECT_TRUE(updating.isEmpty());
}

// The log is opened before the viewer is created, so the empty lists below cover its whole life,
// including the first paint.
TEST(GisViewerPaint, AnEmptyViewPaintsTheBackgroundAndAsksForNoRender)
{
    ASSERT_TRUE(onDisplayServer());
    TemporaryLog log(LoggingMode::Verbose);
    GisViewer viewer;
    ASSERT_TRUE(showAndPaint(viewer));
    const QImage frame = viewer.grabFramebuffer();
    EXPECT_EQ(frame.pixelColor(frame.width() / 2, frame.height() / 2), background);
    EXPECT_TRUE(log.stepRows(QStringLiteral("paint.frame")).isEmpty());
    EXPECT_TRUE(log.stepRows(QStringLiteral("render.graph")).isEmpty());
    EXPECT_FALSE(GisViewerTestAccess::renderInProgress(viewer));
}

// Probes lie one unit inside and one unit outside the square's edges, so a shift of the frame by
// as little as two pixels is caught on some side.
TEST(GisViewerPaint, TheCommittedFrameShowsFeaturesWhereTheViewPutsThem)
{
    ASSERT_TRUE(onDisplayServer());
    TemporaryLog log(LoggingMode::Verbose);
    ShownMap map;
    ASSERT_TRUE(map.settle());
    // Settling has already logged requests of its own, so the count is taken before the grab and
    // must be unchanged after it.
    const qsizetype requestsBefore
        = log.stepRows(QStringLiteral("render.graph")).filter(QStringLiteral("async-render-request")).size();

    const QImage frame = map.viewer.grabFramebuffer();
    for (const QPointF& inside : { QPointF(101, 51), QPointF(150, 100), QPointF(199, 149) })
        EXPECT_EQ(map.at(frame, inside.x(), inside.y()), QColor(Qt::red)) << inside.x() << "," << inside.y();
    for (const QPointF& outside :
        { QPointF(99, 100), QPointF(201, 100), QPointF(150, 49), QPointF(150, 151) })
        EXPECT_EQ(map.at(frame, outside.x(), outside.y()), background) << outside.x() << "," << outside.y();

    const QString row = log.stepRows(QStringLiteral("paint.frame")).last();
    EXPECT_TRUE(row.contains(QStringLiteral(";snapshotMatches=1;"))) << row.toStdString();
    EXPECT_TRUE(row.contains(QStringLiteral(";previewPolicy=matched;"))) << row.toStdString();
    // A frame that matches the view asks for no render.
    EXPECT_EQ(
        log.stepRows(QStringLiteral("render.graph")).filter(QStringLiteral("async-render-request")).size(),
        requestsBefore);
}

// With no new render allowed, the committed frame has to be moved and scaled to each new view, and
// what it does not reach must show the background.
TEST(GisViewerPaint, WithRenderingHeldBackTheLastFrameFollowsPanAndZoom)
{
    ASSERT_TRUE(onDisplayServer());
    TemporaryLog log(LoggingMode::Verbose);
    ShownMap map;
    ASSERT_TRUE(map.settle());
    GisViewerTestAccess::setRenderSuppressed(map.viewer, true);

    struct Case
    {
        const char* name;
        GisExtent view;
        // A view pixel that the old frame does not cover, or (-1, -1).
        QPoint uncovered;
    };
    // After the pan, the old frame's right edge at x = 320 lands on pixel 280, so pixel 300 is
    // bare. Zooming in shows 200 units on 320 pixels, 1.6 pixels each, all within the old frame.
    // Zoomed out, a unit is half a pixel and the old frame spans columns 80 to 240, leaving column
    // 20 bare.
    const QList<Case> cases {
        { "pan", GisExtent(40, 30, 360, 230), QPoint(300, 100) },
        { "zoom in", GisExtent(50, 37.5, 250, 162.5), QPoint(-1, -1) },
        { "zoom out twice", GisExtent(-160, -100, 480, 300), QPoint(20, 100) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        map.viewer.setViewExtent(c.view);
        const QImage frame = map.viewer.grabFramebuffer();
        // The square's inside and outside, 1 and 3 units from its edges
        // (3 for the outside: twice zoomed out, a unit is half a pixel).
        for (const QPointF& inside : { QPointF(103, 53), QPointF(150, 100), QPointF(197, 147) })
            EXPECT_TRUE(near(map.at(frame, inside.x(), inside.y()), Qt::red))
                << inside.x() << "," << inside.y();
        for (const QPointF& outside :
            { QPointF(96, 100), QPointF(204, 100), QPointF(150, 46), QPointF(150, 154) })
            EXPECT_TRUE(near(map.at(frame, outside.x(), outside.y()), background))
                << outside.x() << "," << outside.y();
        if (c.uncovered.x() >= 0)
            EXPECT_EQ(frame.pixelColor(c.uncovered), background);
        // The newest row belongs to the grab just made; "transformed" confirms that the old frame
        // was redrawn for a different view.
        const QString row = log.stepRows(QStringLiteral("paint.frame")).last();
        EXPECT_TRUE(row.contains(QStringLiteral(";previewPolicy=transformed;"))) << row.toStdString();
    }
    EXPECT_FALSE(GisViewerTestAccess::renderInProgress(map.viewer));
    GisViewerTestAccess::setRenderSuppressed(map.viewer, false);
}

// Four tiles are planted side by side above the red square, and each of the last three breaks one
// condition: generation, preview flag or image. Where a tile is refused, the committed frame's
// background must show.
TEST(GisViewerPaint, OnlyProgressiveTilesOfTheRunningGenerationAreDrawn)
{
    ASSERT_TRUE(onDisplayServer());
    ShownMap map;
    ASSERT_TRUE(map.settle());
    const int generation = GisViewerTestAccess::renderGeneration(map.viewer);
    RenderTile withoutImage = tileOf(QRect(120, 0, 20, 20), Qt::blue, generation);
    withoutImage.image = QImage();
    GisViewerTestAccess::setProgressiveTiles(map.viewer,
        { tileOf(QRect(0, 0, 20, 20), Qt::blue, generation),
            tileOf(QRect(40, 0, 20, 20), Qt::green, generation - 1),
            tileOf(QRect(80, 0, 20, 20), Qt::cyan, generation, true), withoutImage });
    const QImage frame = map.viewer.grabFramebuffer();
    EXPECT_EQ(frame.pixelColor(0, 0), QColor(Qt::blue));
    // A 20 x 20 rectangle at the origin ends at pixel 19, so (19, 19) is the tile's last pixel and
    // (20, 20) is already outside.
    EXPECT_EQ(frame.pixelColor(19, 19), QColor(Qt::blue));
    EXPECT_EQ(frame.pixelColor(20, 20), background);
    EXPECT_EQ(frame.pixelColor(50, 10), background) << "an older generation";
    EXPECT_EQ(frame.pixelColor(90, 10), background) << "a preview tile";
    EXPECT_EQ(frame.pixelColor(130, 10), background) << "a tile without image";
    GisViewerTestAccess::setProgressiveTiles(map.viewer, {});
}

// The bands are set directly, without a mouse drag. Both lie clear of the red square in columns
// 100 to 200, so their fills blend with the plain background.
TEST(GisViewerPaint, RubberBandsAreDrawnInTheirColours)
{
    ASSERT_TRUE(onDisplayServer());
    ShownMap map;
    ASSERT_TRUE(map.settle());
    const QRect zoomBox(10, 10, 60, 40);
    const QRect selectionBox(230, 120, 50, 30);
    GisViewerTestAccess::setRubberBands(map.viewer, zoomBox, selectionBox);
    const QImage frame = map.viewer.grabFramebuffer();
    GisViewerTestAccess::setRubberBands(map.viewer, QRect(), QRect());

    // These pixels lie well inside the boxes, where the translucent fill shows without the
    // outline.
    EXPECT_TRUE(near(frame.pixelColor(40, 30), over(QColor(80, 160, 255, 24), background)));
    EXPECT_TRUE(near(frame.pixelColor(255, 135), over(QColor(255, 64, 64, 28), background)));
    // The dashed outlines start with a dash at the top-left corner and run
    // along the rectangle's last row and column.
    for (int x = zoomBox.left(); x < zoomBox.left() + 3; ++x)
        EXPECT_EQ(frame.pixelColor(x, zoomBox.top()), QColor(20, 90, 220)) << x;
    for (int x = selectionBox.left(); x < selectionBox.left() + 3; ++x)
        EXPECT_EQ(frame.pixelColor(x, selectionBox.top()), QColor(220, 30, 30)) << x;
    int dashPixels = 0;
    for (int x = zoomBox.left(); x <= zoomBox.right(); ++x)
        dashPixels += frame.pixelColor(x, zoomBox.top()) == QColor(20, 90, 220) ? 1 : 0;
    // The top edge is 60 pixels long. More than 20 of them must carry the line colour, so there is
    // more than the first dash, and fewer than 60, so there are gaps.
    EXPECT_GT(dashPixels, zoomBox.width() / 3);
    EXPECT_LT(dashPixels, zoomBox.width()) << "the outline is dashed";
    EXPECT_FALSE(frame.pixelColor(zoomBox.right() + 2, zoomBox.top()) == QColor(20, 90, 220));
    bool bottomRowOutlined = false;
    // Where the dashes fall on the bottom edge is not fixed, so one pixel in the line colour on
    // the last row is enough.
    for (int x = zoomBox.left(); x <= zoomBox.right(); ++x)
        bottomRowOutlined = bottomRowOutlined || frame.pixelColor(x, zoomBox.bottom()) == QColor(20, 90, 220);
    EXPECT_TRUE(bottomRowOutlined);
}

// The band of a drag shows the box between its two corners, both included,
// whichever corner the drag began at.
TEST(GisViewerPaint, RubberBandsCoverTheBoxDraggedInAnyDirection)
{
    ASSERT_TRUE(onDisplayServer());
    ShownMap map;
    // A QRect built from two corners includes both, so this box is 71 x 51 pixels and ends at (80,
    // 60), left of the red square.
    const QRect dragged(QPoint(10, 10), QPoint(80, 60));
    const struct
    {
        const char* name;
        QPoint from;
        QPoint to;
    } orders[] = {
        { "down to the right", dragged.topLeft(), dragged.bottomRight() },
        { "up to the left", dragged.bottomRight(), dragged.topLeft() },
        { "down to the left", dragged.topRight(), dragged.bottomLeft() },
        { "up to the right", dragged.bottomLeft(), dragged.topRight() },
    };
    // Sends a mouse event straight to the viewer, handled before the call returns. The changed
    // button and the buttons held are separate arguments: a move changes none but still holds the
    // left one.
    const auto send
        = [&map](QEvent::Type type, const QPoint& at, Qt::MouseButton button, Qt::MouseButtons held) {
              QMouseEvent event(
                  type, QPointF(at), map.viewer.mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
              QCoreApplication::sendEvent(&map.viewer, &event);
          };
    for (const auto tool : { GisViewerTool::ZoomRect, GisViewerTool::Select }) {
        SCOPED_TRACE(int(tool));
        // The frame of the first drag with this tool, against which the other three directions are
        // compared pixel by pixel.
        QImage forward;
        for (const auto& order : orders) {
            SCOPED_TRACE(order.name);
            map.viewer.setActiveTool(tool);
            // A render finishing between two grabs could alter the picture, so each drag starts
            // from a settled map.
            ASSERT_TRUE(map.settle());
            send(QEvent::MouseButtonPress, order.from, Qt::LeftButton, Qt::LeftButton);
            send(QEvent::MouseMove, order.to, Qt::NoButton, Qt::LeftButton);
            const QImage frame = map.viewer.grabFramebuffer();
            // Another tool drops the drag without a release.
            map.viewer.setActiveTool(GisViewerTool::Pan);

            // The band reaches both dragged corners and stops there.
            for (const QPoint& corner : { dragged.topLeft(), dragged.bottomRight() })
                EXPECT_NE(frame.pixelColor(corner), background)
                    << "the background at " << corner.x() << "," << corner.y();
            // One pixel diagonally beyond each corner must be untouched, which catches a band
            // drawn a pixel too large.
            for (const QPoint& outside :
                { dragged.topLeft() - QPoint(1, 1), dragged.bottomRight() + QPoint(1, 1) })
                EXPECT_EQ(frame.pixelColor(outside), background)
                    << frame.pixelColor(outside).name().toStdString() << " at " << outside.x() << ","
                    << outside.y();
            if (forward.isNull())
                forward = frame;
            else
                EXPECT_TRUE(frame == forward) << "the frame differs from that of the drag down to the right";
        }
    }
}

// Each case gets its own settled map and then sets at most one obstacle, so a missing request can
// be put down to that obstacle alone.
TEST(GisViewerPaint, ARepaintAsksForARenderOnlyWhenNothingHoldsItBack)
{
    ASSERT_TRUE(onDisplayServer());
    struct Case
    {
        const char* name;
        bool suppressed;
        bool interacting;
        bool waitingTiles;
        bool rendering;
        bool frameMatches;
        bool requested;
    };
    // The four cases with a flag set also have a stale frame, which would ask for a render if the
    // flag did not hold it back; the first case shows that it does.
    const QList<Case> cases {
        { "stale frame", false, false, false, false, false, true },
        { "matching frame", false, false, false, false, true, false },
        { "suppressed", true, false, false, false, false, false },
        { "interacting", false, true, false, false, false, false },
        { "waiting for web tiles", false, false, true, false, false, false },
        { "render running", false, false, false, true, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShownMap map;
        ASSERT_TRUE(map.settle());
        // Opened after settling, so the requests of the first render are not counted.
        TemporaryLog log(LoggingMode::Verbose);
        GisViewerTestAccess::setRenderSuppressed(map.viewer, c.suppressed);
        GisViewerTestAccess::setInteracting(map.viewer, c.interacting);
        GisViewerTestAccess::setWaitingExternalTiles(map.viewer, c.waitingTiles);
        GisViewerTestAccess::setRenderInProgress(map.viewer, c.rendering);
        // Moving the viewer's generation on leaves the committed frame one behind, which makes it
        // stale without changing what it shows.
        if (!c.frameMatches)
            GisViewerTestAccess::advanceRenderGeneration(map.viewer);
        map.viewer.grabFramebuffer();
        // The paint asks once it is over, in a call queued on the viewer.
        QCoreApplication::sendPostedEvents(&map.viewer, QEvent::MetaCall);
        const qsizetype requests = log.stepRows(QStringLiteral("render.graph"))
                                       .filter(QStringLiteral("async-render-request"))
                                       .size();
        EXPECT_EQ(requests > 0, c.requested);
        // The faked states are taken back before the map is destroyed at the end of the iteration.
        GisViewerTestAccess::setRenderSuppressed(map.viewer, false);
        GisViewerTestAccess::setInteracting(map.viewer, false);
        GisViewerTestAccess::setWaitingExternalTiles(map.viewer, false);
        GisViewerTestAccess::setRenderInProgress(map.viewer, false);
    }
}

// Draws through drawRenderSnapshot into an image without showing the viewer, so this test needs no
// display server. The committed frame is red and the preview blue, so one pixel tells which was
// used.
TEST(GisViewerPaint, ThePreviewFrameIsDrawnOnlyWhenNewerCloseAndOfTheSameLayers)
{
    GisViewer viewer;
    viewer.resize(320, 200);
    viewer.addLayer(squareLayer(100, 50, 200, 150, QStringLiteral("#ff0000")));
    viewer.setViewExtent(GisExtent(0, 0, 320, 200));
    const int generation = 20;
    const RenderContext context = viewer.createRenderContext(generation);
    const QSize size(320, 200);
    const GisExtent extent(0, 0, 320, 200);

    struct Case
    {
        const char* name;
        int committedGeneration;
        double committedScale;
        int previewGeneration;
        double previewScale;
        QSize previewSize;
        QString previewSignature;
        bool previewDrawn;
    };
    const QString same = context.layerCacheSignature;
    // The view is at generation 20. A preview must be newer than the committed frame and not ahead
    // of the view, and may lag by up to three generations. At 16 it lags by four and then wins
    // only with a closer scale: a committed scale of 1 ties with the preview's 1, while 2 loses to
    // it. A different signature, size or an unusable scale rules it out.
    const QList<Case> cases {
        { "newer and close", 15, 1, 19, 1, size, same, true },
        { "as old as the committed frame", 15, 1, 15, 1, size, same, false },
        { "ahead of the view", 15, 1, 21, 1, size, same, false },
        { "three behind", 15, 1, 17, 1, size, same, true },
        { "four behind, no closer in scale", 15, 1, 16, 1, size, same, false },
        { "four behind but closer in scale", 15, 2, 16, 1, size, same, true },
        { "other layers", 15, 1, 19, 1, size, QStringLiteral("other"), false },
        { "other size", 15, 1, 19, 1, QSize(160, 100), same, false },
        { "unusable scale", 15, 1, 19, 0, size, same, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryLog log(LoggingMode::Verbose);
        GisViewerTestAccess::setSnapshots(viewer,
            snapshotOf(Qt::red, size, extent, c.committedScale, c.committedGeneration, same),
            snapshotOf(
                Qt::blue, c.previewSize, extent, c.previewScale, c.previewGeneration, c.previewSignature));
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        {
            // The painter ends with this block, before the image is read.
            QPainter painter(&image);
            viewer.drawRenderSnapshot(painter, context);
        }
        EXPECT_EQ(image.pixelColor(40, 40), c.previewDrawn ? QColor(Qt::blue) : QColor(Qt::red));
        // If the row was not logged, value(0) gives an empty string, so the check below fails
        // instead of reading out of range.
        const QString row = log.stepRows(QStringLiteral("snapshot.preview.draw")).value(0);
        EXPECT_TRUE(row.contains(c.previewDrawn ? QStringLiteral(";source=interaction_progressive")
                                                : QStringLiteral(";source=last_full")))
            << row.toStdString();
    }
}

TEST(GisViewerPaint, AStretchedFrameStaysSharpWhileAFileRasterIsVisible)
{
    // A 2 x 2 checker frame of a 2 x 2 unit world, drawn into a view 100
    // times larger: smoothing blends the cells near their common edge.
    GisViewer viewer;
    viewer.resize(200, 200);
    viewer.setViewExtent(GisExtent(0, 0, 2, 2));
    // The same context serves both draws, so the difference between them comes from the raster
    // layer added to the viewer in between.
    const RenderContext context = viewer.createRenderContext(0);
    RenderSnapshot checker = snapshotOf(Qt::black, QSize(2, 2), GisExtent(0, 0, 2, 2), 1, 0, QString());
    // The two white cells are top right and bottom left; the other two stay black.
    checker.image.setPixelColor(1, 0, Qt::white);
    checker.image.setPixelColor(0, 1, Qt::white);
    const auto draw = [&] {
        QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::red);
        QPainter painter(&image);
        viewer.drawRenderSnapshotImage(painter, checker, context, QStringLiteral("last_full"), false);
        painter.end();
        return image;
    };

    const QImage smooth = draw();
    // Each cell is 100 pixels wide, so column 98 is in the black cell, two pixels from the white
    // one. Smoothing mixes some white into it.
    EXPECT_NE(smooth.pixelColor(98, 40), QColor(Qt::black));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("cells.tif"));
    GDALAllRegister();
    GDALDataset* dataset = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
        path.toUtf8().constData(), 2, 2, 1, GDT_Byte, nullptr);
    ASSERT_NE(dataset, nullptr);
    // The origin is the top left corner (0, 2) with cells of one unit and y falling by row, so the
    // raster covers the world from (0, 0) to (2, 2).
    double geoTransform[6] = { 0, 1, 0, 2, 0, -1 };
    dataset->SetGeoTransform(geoTransform);
    // Closing writes the file out, which has to happen before the layer opens it.
    GDALClose(dataset);
    // Adding a layer would otherwise be free to start a render, which this test has no use for.
    GisViewerTestAccess::setRenderSuppressed(viewer, true);
    auto raster = std::make_unique<Quillmere::Formats::Common::Gdal::GisLayerGdalRaster>(path);
    raster->open();
    ASSERT_TRUE(raster->isOpen());
    viewer.addLayer(std::move(raster));
    ASSERT_EQ(viewer.layerCount(), 1);
    ASSERT_TRUE(viewer.hasVisibleFileRasterLayer());

    const QImage sharp = draw();
    // Without smoothing the colours change exactly at pixel 100, so 98 is pure black and 101 pure
    // white.
    EXPECT_EQ(sharp.pixelColor(98, 40), QColor(Qt::black));
    EXPECT_EQ(sharp.pixelColor(101, 40), QColor(Qt::white));
    EXPECT_EQ(sharp.pixelColor(40, 101), QColor(Qt::white));
}

// Both cases pan a viewer holding one raster while rendering is held back. The raster's cached
// tiles must be drawn either way, and the last frame beneath them only while a render is running.
TEST(GisViewerPaint, WithOnlyFileRastersTheCachedTilesStandInForTheLastFrame)
{
    ASSERT_TRUE(onDisplayServer());
    // A green raster over the left half of a 320 x 200 unit world.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("left.tif"));
    GDALAllRegister();
    GDALDataset* dataset = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
        path.toUtf8().constData(), 32, 40, 3, GDT_Byte, nullptr);
    ASSERT_NE(dataset, nullptr);
    // 32 x 40 cells of 5 units give 160 x 200 units with the top left corner at (0, 200).
    double geoTransform[6] = { 0, 5, 0, 200, 0, -5 };
    dataset->SetGeoTransform(geoTransform);
    const int values[3] = { 0, 160, 0 };
    for (int band = 1; band <= 3; ++band)
        ASSERT_EQ(dataset->GetRasterBand(band)->Fill(values[band - 1]), CE_None);
    GDALClose(dataset);

    struct Case
    {
        const char* name;
        bool rendering;
        bool lastFrameDrawn;
    };
    for (const Case& c : { Case { "idle", false, false }, Case { "render running", true, true } }) {
        SCOPED_TRACE(c.name);
        TemporaryLog log(LoggingMode::Verbose);
        GisViewer viewer;
        viewer.resize(320, 200);
        auto raster = std::make_unique<Quillmere::Formats::Common::Gdal::GisLayerGdalRaster>(path);
        raster->open();
        viewer.addLayer(std::move(raster));
        viewer.setViewExtent(GisExtent(0, 0, 320, 200));
        viewer.show();
        ASSERT_TRUE(processEventsUntil([&] {
            return viewer.isVisible() && !GisViewerTestAccess::renderInProgress(viewer)
                && GisViewerTestAccess::committedSnapshot(viewer).generation
                == GisViewerTestAccess::renderGeneration(viewer);
        }));
        // The last frame, painted magenta, covers the whole old view.
        RenderSnapshot last = GisViewerTestAccess::committedSnapshot(viewer);
        // Magenta occurs nowhere else in the scene, so any pixel of that colour can only come from
        // the last frame and not from the raster's tiles.
        last.image.fill(Qt::magenta);
        GisViewerTestAccess::setSnapshots(viewer, last, RenderSnapshot());
        // Rendering is held back before the view moves, or a fresh frame could replace the magenta
        // one.
        GisViewerTestAccess::setRenderSuppressed(viewer, true);
        GisViewerTestAccess::setRenderInProgress(viewer, c.rendering);
        viewer.setViewExtent(GisExtent(8, 0, 328, 200));

        const QImage frame = viewer.grabFramebuffer();
        EXPECT_EQ(frame.pixelColor(60, 100), QColor(0, 160, 0)) << "the raster's cached tiles";
        // Column 250 shows x = 258, to the right of the raster's edge at 160 but within the old
        // view, which ended at 320. Only the last frame can colour it.
        EXPECT_EQ(frame.pixelColor(250, 100), c.lastFrameDrawn ? QColor(Qt::magenta) : background);
        const QString row = log.stepRows(QStringLiteral("paint.frame")).last();
        EXPECT_TRUE(row.contains(QStringLiteral(";previewPolicy=file_raster_tilegrid;")))
            << row.toStdString();
        EXPECT_TRUE(row.contains(QStringLiteral(";rasterPreviewLayers=1;"))) << row.toStdString();
        EXPECT_TRUE(row.contains(QStringLiteral(";rasterPreviewMisses=0"))) << row.toStdString();
        // No render is really running, so the faked flag is cleared before the viewer is
        // destroyed.
        GisViewerTestAccess::setRenderInProgress(viewer, false);
        GisViewerTestAccess::setRenderSuppressed(viewer, false);
    }
}

// Takes a layer from working to failing and back. While it fails, the number of render jobs must
// stay small and the old frame must remain; once it works again, a new frame must be committed.
TEST(GisViewerPaint, ALayerWhoseQueryThrowsNeverMakesTheShownViewerRenderInALoop)
{
    ASSERT_TRUE(onDisplayServer());
    GisViewer viewer;
    viewer.resize(320, 200);
    auto owned = std::make_unique<Quillmere::Tests::Viewer::FailingQueryLayer>(
        20, 20, 60, 60, QStringLiteral("#0000ff"));
    // Ownership moves to the viewer on the next line, but the object stays where it is, so this
    // reference can still switch the failure on and off.
    auto& layer = *owned;
    viewer.addLayer(std::move(owned));
    viewer.setViewExtent(GisExtent(0, 0, 320, 200));
    viewer.show();
    const auto settled = [&viewer] {
        return viewer.isVisible() && !GisViewerTestAccess::renderInProgress(viewer)
            && GisViewerTestAccess::committedSnapshot(viewer).generation
            == GisViewerTestAccess::renderGeneration(viewer);
    };
    // Reads the committed frame itself rather than the painted widget, so it tells what the last
    // successful render produced. The point (40, 40) is the middle of the layer's box, far from
    // its edges.
    const auto blueAt = [&viewer](double x, double y) {
        const QPointF pixel = viewer.worldToScreen(GisShapePoint(x, y));
        return GisViewerTestAccess::committedSnapshot(viewer).image.pixelColor(pixel.toPoint())
            == QColor(0, 0, 255);
    };
    ASSERT_TRUE(processEventsUntil(settled));
    const int oldGeneration = GisViewerTestAccess::committedSnapshot(viewer).generation;
    EXPECT_TRUE(blueAt(40, 40));

    int jobs = 0;
    // Connected after the first render has settled, so that one is not counted. Each change to
    // busy counts as one job.
    QObject::connect(&viewer, &GisViewer::busyChanged, [&jobs](bool busy) { jobs += busy ? 1 : 0; });
    layer.failing.store(true);
    viewer.invalidateRenderCache(true, false);
    viewer.update();
    // Each repaint of the stale frame could start a render that fails again.
    // The failed render is tried again once at once, then after a growing
    // delay (a quarter, a half, one second): five jobs in these two seconds.
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(processEventsUntil([&jobs] { return jobs >= 2; }));
    // Events keep being processed for the full two seconds, so repaints and delayed retries get
    // their chance to run.
    while (clock.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The limit leaves some room above the five jobs expected, while a render started by every
    // repaint would go far beyond it.
    EXPECT_LE(jobs, 8);
    // A failed render must not replace the committed frame, so its generation is still the one
    // from before the failure.
    EXPECT_EQ(GisViewerTestAccess::committedSnapshot(viewer).generation, oldGeneration);

    layer.failing.store(false);
    // Asks for a new generation now that the query works. The wait below ends only when a frame of
    // that generation is committed, which shows that the earlier failures do not block later
    // renders.
    viewer.invalidateRenderCache(true, false);
    viewer.update();
    ASSERT_TRUE(processEventsUntil(settled));
    EXPECT_TRUE(blueAt(40, 40));
}
