/*
 * Drives the scale bar, minimap and measure tool through the exported C functions and checks the
 * outcome on the widgets behind them. Each test makes a viewer, calls exports on its handle, then
 * resolves the handle to a GisViewer and looks for the control among its children, so both sides
 * of the interface are compared. Controls belong to their viewer and go with it, so raw control
 * pointers end at the destroy call and QPointer guards watch the deletion. One test shows its
 * viewer and needs an xcb display; the others work on viewers that are not shown.
 */
#include "viewer/GisViewer.h"
#include "viewer/GisViewerTestSupport.h"
#include "viewer/controls/ControlsTestSupport.h"
#include "viewer/controls/GisMeasureTool.h"
#include "viewer/controls/GisMiniMap.h"
#include "viewer/controls/GisScaleBar.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QGuiApplication>
#include <QPointer>
#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace Quillmere::Tests::Viewer::Controls;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Tests::Viewer::processEventsUntil;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Controls::Measure::GisMeasureMode;
using Quillmere::Viewer::Controls::Measure::GisMeasureTool;
using Quillmere::Viewer::Controls::Minimap::GisMiniMap;
using Quillmere::Viewer::Controls::Minimap::GisMiniMapAnchor;
using Quillmere::Viewer::Controls::ScaleBar::GisScaleBar;
using Quillmere::Viewer::Controls::ScaleBar::GisScaleBarAnchor;
using Quillmere::Viewer::Interop::InteropBridge;

// The pointer is borrowed: it dies with the viewer, so a test that still needs it as a registry
// key afterwards must fetch it before destroying the handle.
GisViewer* viewerOf(QuillmereViewerHandle handle)
{
    return InteropBridge::viewerFrom(handle);
}

// Looks at direct children only, and needs a handle with a live viewer because the result is
// dereferenced. A control made twice would raise the count, which is how the tests notice
// duplicates.
int controlCount(QuillmereViewerHandle handle)
{
    int count = 0;
    // The conditional binds more loosely than ||, so the three casts are tested together and a
    // child adds 1 at most.
    for (QObject* child : viewerOf(handle)->children())
        count += dynamic_cast<GisScaleBar*>(child) || dynamic_cast<GisMiniMap*>(child)
                || dynamic_cast<GisMeasureTool*>(child)
            ? 1
            : 0;
    return count;
}

TEST(OverlayControlExports, GettersAndNullHandlesMakeNothing)
{
    QuillmereViewerHandle handle = QuillmereViewer_Create(320, 240);
    ASSERT_NE(handle, nullptr);
    // A live viewer without controls and a null handle have to give the same answers.
    for (QuillmereViewerHandle h : { handle, static_cast<QuillmereViewerHandle>(nullptr) }) {
        EXPECT_FALSE(QuillmereViewer_GetScaleBarVisible(h));
        EXPECT_FALSE(QuillmereViewer_GetMiniMapVisible(h));
        EXPECT_FALSE(QuillmereViewer_GetMeasureToolActive(h));
        EXPECT_EQ(QuillmereViewer_GetMeasureMode(h), 0);
        EXPECT_EQ(QuillmereViewer_GetMeasureTotalDistance(h), 0.0);
        EXPECT_EQ(QuillmereViewer_GetMeasureArea(h), 0.0);
        // Filled with x to show what gets written: an empty result puts a terminator at index 0
        // and must leave index 1 alone.
        wchar_t buffer[4] = { L'x', L'x', L'x', L'x' };
        EXPECT_EQ(QuillmereViewer_GetMeasureResultText(h, buffer, 4), 0);
        EXPECT_EQ(buffer[0], L'\0');
        EXPECT_EQ(buffer[1], L'x');
        // Finishing and clearing have nothing to act on here; the checks after the loop prove that
        // they did not make a tool either.
        QuillmereViewer_FinishMeasure(h);
        QuillmereViewer_ClearMeasure(h);
    }
    EXPECT_FALSE(InteropBridge::isRegistered(viewerOf(handle)));
    EXPECT_EQ(controlCount(handle), 0);

    // Every creating export takes a null viewer and does nothing.
    QuillmereViewer_SetScaleBarVisible(nullptr, true);
    QuillmereViewer_SetScaleBarAnchor(nullptr, 1);
    QuillmereViewer_SetScaleBarColors(nullptr, 1, 2, 3);
    QuillmereViewer_SetMiniMapVisible(nullptr, true);
    QuillmereViewer_SetMiniMapAnchor(nullptr, 1);
    QuillmereViewer_SetMiniMapBackgroundColor(nullptr, 1);
    QuillmereViewer_SetMeasureToolActive(nullptr, true);
    QuillmereViewer_SetMeasureMode(nullptr, 1);
    QuillmereViewer_StartMeasureDistance(nullptr);
    QuillmereViewer_StartMeasureArea(nullptr);
    QuillmereViewer_SetMeasureColors(nullptr, 1, 2, 3, 4);
    // The calls above must not have entered null as a viewer in the registry.
    EXPECT_FALSE(InteropBridge::isRegistered(nullptr));

    // Destroying a viewer that never had a control leaves the registry as it was.
    QuillmereViewer_Destroy(handle);
}

// Each control is made once while it lives, again after someone deleted
// it (with its first colours), and deleted once with its viewer.
TEST(OverlayControlExports, CreatingExportsMakeEachControlOnceAndDestroyDeletesThem)
{
    QuillmereViewerHandle handle = QuillmereViewer_Create(320, 240);
    // Colours are read as 0xAARRGGBB: 0x80445566 becomes red 0x44, green 0x55, blue 0x66 with
    // alpha 0x80, and 0x00000000 is fully transparent. This call makes the scale bar; the next two
    // must reuse it, so the count stays 1.
    QuillmereViewer_SetScaleBarColors(handle, 0x00000000u, 0xFF112233u, 0x80445566u);
    QuillmereViewer_SetScaleBarAnchor(handle, 2);
    QuillmereViewer_SetScaleBarVisible(handle, false);
    GisScaleBar* scaleBar = overlayControlOf<GisScaleBar>(viewerOf(handle));
    ASSERT_NE(scaleBar, nullptr);
    EXPECT_EQ(controlCount(handle), 1);
    EXPECT_TRUE(InteropBridge::isRegistered(viewerOf(handle)));
    EXPECT_EQ(scaleBar->viewer(), viewerOf(handle));
    EXPECT_EQ(scaleBar->mapBackgroundColor().alpha(), 0);
    EXPECT_EQ(scaleBar->lineColor(), QColor(0x11, 0x22, 0x33));
    EXPECT_EQ(scaleBar->textColor(), QColor(0x44, 0x55, 0x66, 0x80));
    EXPECT_EQ(scaleBar->anchor(), GisScaleBarAnchor::TopRight);
    // Anchor 3 is set before each value, so that a None left by the previous pass cannot satisfy
    // the check by itself.
    for (int anchor : { 5, 0, -1 }) {
        QuillmereViewer_SetScaleBarAnchor(handle, 3);
        QuillmereViewer_SetScaleBarAnchor(handle, anchor);
        EXPECT_EQ(scaleBar->anchor(), GisScaleBarAnchor::None) << anchor;
    }

    // Here a colour call makes the minimap. Anchor 9 has no position and falls back to None, while
    // 4 is the bottom right corner.
    QuillmereViewer_SetMiniMapBackgroundColor(handle, 0xFF102030u);
    QuillmereViewer_SetMiniMapAnchor(handle, 9);
    GisMiniMap* miniMap = overlayControlOf<GisMiniMap>(viewerOf(handle));
    ASSERT_NE(miniMap, nullptr);
    EXPECT_EQ(miniMap->mapBackgroundColor(), QColor(0x10, 0x20, 0x30));
    EXPECT_EQ(miniMap->anchor(), GisMiniMapAnchor::None);
    QuillmereViewer_SetMiniMapAnchor(handle, 4);
    EXPECT_EQ(miniMap->anchor(), GisMiniMapAnchor::BottomRight);

    // Setting colours makes the tool but neither activates nor shows it. The second colour ends up
    // as the fill, 0x40040506 being (4, 5, 6) with alpha 0x40, and the fourth as the label
    // background with alpha 0.
    QuillmereViewer_SetMeasureColors(handle, 0xFF010203u, 0x40040506u, 0xFF070809u, 0x000A0B0Cu);
    GisMeasureTool* tool = overlayControlOf<GisMeasureTool>(viewerOf(handle));
    ASSERT_NE(tool, nullptr);
    EXPECT_FALSE(tool->active());
    EXPECT_TRUE(tool->isHidden());
    EXPECT_EQ(tool->fillColor(), QColor(4, 5, 6, 0x40));
    EXPECT_EQ(tool->labelBackgroundColor().alpha(), 0);
    EXPECT_EQ(controlCount(handle), 3);

    // A control deleted by the host comes back fresh, with its first colours
    // and the interface's anchor.
    delete scaleBar;
    // The getter has to notice that the control is gone and must not make a new one, so two
    // remain.
    EXPECT_FALSE(QuillmereViewer_GetScaleBarVisible(handle));
    EXPECT_EQ(controlCount(handle), 2);
    // Asking for a hidden scale bar still makes one. The transparent background and the None
    // anchor of the deleted bar must not carry over.
    QuillmereViewer_SetScaleBarVisible(handle, false);
    scaleBar = overlayControlOf<GisScaleBar>(viewerOf(handle));
    ASSERT_NE(scaleBar, nullptr);
    EXPECT_EQ(scaleBar->mapBackgroundColor(), QColor(250, 251, 250, 210));
    EXPECT_EQ(scaleBar->anchor(), GisScaleBarAnchor::BottomRight);
    EXPECT_EQ(controlCount(handle), 3);

    // A QPointer turns null when its object is destroyed, so it can still be asked after the
    // viewer has gone.
    QPointer<GisScaleBar> scaleBarGuard(scaleBar);
    QPointer<GisMiniMap> miniMapGuard(miniMap);
    // Gone before the viewer: destroy must not delete it again.
    delete tool;
    GisViewer* viewer = viewerOf(handle);
    QuillmereViewer_Destroy(handle);
    EXPECT_TRUE(scaleBarGuard.isNull());
    EXPECT_TRUE(miniMapGuard.isNull());
    EXPECT_FALSE(InteropBridge::isRegistered(viewer));
}

// The totals leave out the point under the cursor, the text counts it; the
// mode is 1 for area and anything else distance.
TEST(OverlayControlExports, MeasureTotalsAndTextThroughTheInterface)
{
    QuillmereViewerHandle handle = QuillmereViewer_Create(400, 300);
    GisViewer* viewer = viewerOf(handle);
    // The extent matches the viewer's 400 by 300 pixels, so one pixel is one map unit and the
    // expected lengths and areas can be read off the mouse positions.
    viewer->setCoordinateSystem(projectedSystem(1.0));
    viewer->setViewExtent(GisExtent(0, 0, 400, 300));

    // One call makes the tool, activates it and selects area mode.
    QuillmereViewer_StartMeasureArea(handle);
    EXPECT_TRUE(QuillmereViewer_GetMeasureToolActive(handle));
    EXPECT_EQ(QuillmereViewer_GetMeasureMode(handle), 1);
    GisMeasureTool* tool = overlayControlOf<GisMeasureTool>(viewer);
    ASSERT_NE(tool, nullptr);
    // Three clicks give a right triangle with legs of 100: its area is 100 * 100 / 2 = 5000 and
    // its perimeter 100 + 100 + 141.42 = 341.42.
    for (const QPointF& p : { QPointF(100, 200), QPointF(200, 200), QPointF(200, 100) })
        sendMouse(*tool, QEvent::MouseButtonPress, p);
    // The move puts (100, 100) under the cursor without placing it. With that corner the shape is
    // a square of 100 by 100, so the text says 10000 and 400 while the totals stay with the
    // triangle.
    sendMouse(*tool, QEvent::MouseMove, QPointF(100, 100), Qt::NoButton, Qt::NoButton);
    EXPECT_DOUBLE_EQ(QuillmereViewer_GetMeasureArea(handle), 5000.0);
    EXPECT_NEAR(QuillmereViewer_GetMeasureTotalDistance(handle), 341.4213562373095, 1e-9);
    const QString text = QStringLiteral("10000.0 m2\nPerimeter: 400.0 m");
    // A null buffer of size 0 asks for the length, which leaves out the terminator; the buffer
    // below is one longer for it.
    EXPECT_EQ(QuillmereViewer_GetMeasureResultText(handle, nullptr, 0), text.size());
    std::vector<wchar_t> buffer(text.size() + 1);
    QuillmereViewer_GetMeasureResultText(handle, buffer.data(), int(buffer.size()));
    // wchar_t has four bytes on Linux, so the buffer can be viewed as UCS-4; -1 makes the
    // conversion stop at the terminator.
    EXPECT_EQ(QString::fromUcs4(reinterpret_cast<const char32_t*>(buffer.data()), -1), text);

    // Finishing drops the point under the cursor, so the text now agrees with the triangle's
    // totals.
    QuillmereViewer_FinishMeasure(handle);
    EXPECT_EQ(QuillmereViewer_GetMeasureResultText(handle, nullptr, 0),
        QStringLiteral("5000.0 m2\nPerimeter: 341.4 m").size());
    // 2 is not the area mode, so it selects distance, where the area reads as 0.
    QuillmereViewer_SetMeasureMode(handle, 2);
    EXPECT_EQ(QuillmereViewer_GetMeasureMode(handle), 0);
    EXPECT_EQ(tool->mode(), GisMeasureMode::Distance);
    EXPECT_EQ(QuillmereViewer_GetMeasureArea(handle), 0.0);
    // Area is selected again first, so that starting a distance has a mode to change.
    QuillmereViewer_SetMeasureMode(handle, 1);
    QuillmereViewer_StartMeasureDistance(handle);
    EXPECT_EQ(QuillmereViewer_GetMeasureMode(handle), 0);
    // The clicks lie 3 and 4 units apart along the axes, which gives a distance of 5.
    sendMouse(*tool, QEvent::MouseButtonPress, QPointF(10, 10));
    sendMouse(*tool, QEvent::MouseButtonPress, QPointF(13, 14));
    EXPECT_DOUBLE_EQ(QuillmereViewer_GetMeasureTotalDistance(handle), 5.0);
    QuillmereViewer_ClearMeasure(handle);
    EXPECT_EQ(QuillmereViewer_GetMeasureTotalDistance(handle), 0.0);
    // Deactivating keeps the tool: it is still the viewer's one control below.
    QuillmereViewer_SetMeasureToolActive(handle, false);
    EXPECT_FALSE(QuillmereViewer_GetMeasureToolActive(handle));
    EXPECT_EQ(controlCount(handle), 1);
    QuillmereViewer_Destroy(handle);
}

::testing::AssertionResult onDisplay()
{
    // An AssertionResult carries its message into the failed ASSERT_TRUE, so whoever runs the test
    // reads how to start it.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "a shown viewer needs the xcb platform (run under `xvfb-run -a`)";
}

// On a shown viewer: controls made later stay hidden until shown, follow
// the viewer's corners through resizes, and the measure overlay covers it.
TEST(OverlayControlExports, ControlsFollowAShownViewersCorners)
{
    ASSERT_TRUE(onDisplay());
    QuillmereViewerHandle handle = QuillmereViewer_Create(640, 480);
    GisViewer* viewer = viewerOf(handle);
    QuillmereViewer_SetScaleBarColors(handle, 0xFFFFFFFFu, 0xFF000000u, 0xFF000000u);
    QuillmereViewer_Show(handle);
    ASSERT_TRUE(processEventsUntil([&] { return viewer->isVisible(); }));
    auto* scaleBar = overlayControlOf<GisScaleBar>(viewer);
    ASSERT_NE(scaleBar, nullptr);
    // Made before the viewer was shown, it came up with it.
    EXPECT_TRUE(QuillmereViewer_GetScaleBarVisible(handle));
    // The bar is 180 by 52 with a margin of 16, so the bottom right corner puts it at (444, 412).
    EXPECT_TRUE(processEventsUntil([&] { return scaleBar->pos() == QPoint(640 - 180 - 16, 480 - 52 - 16); }))
        << scaleBar->pos().x() << ", " << scaleBar->pos().y();

    QuillmereViewer_SetMiniMapAnchor(handle, 1);
    auto* miniMap = overlayControlOf<GisMiniMap>(viewer);
    ASSERT_NE(miniMap, nullptr);
    EXPECT_FALSE(QuillmereViewer_GetMiniMapVisible(handle));
    QuillmereViewer_SetMiniMapVisible(handle, true);
    EXPECT_TRUE(QuillmereViewer_GetMiniMapVisible(handle));
    EXPECT_TRUE(processEventsUntil([&] { return miniMap->geometry() == QRect(16, 16, 220, 150); }));
    // The new anchor has to move the minimap at once, to x = 404; no events are processed before
    // the check.
    QuillmereViewer_SetMiniMapAnchor(handle, 2);
    EXPECT_EQ(miniMap->pos(), QPoint(640 - 220 - 16, 16));

    QuillmereViewer_StartMeasureDistance(handle);
    auto* tool = overlayControlOf<GisMeasureTool>(viewer);
    ASSERT_NE(tool, nullptr);
    EXPECT_TRUE(tool->isVisible());

    // All three must settle in the same wait: the scale bar at (604, 532), the minimap at (564,
    // 16) and the tool over the whole viewer.
    QuillmereViewer_Resize(handle, 800, 600);
    EXPECT_TRUE(processEventsUntil([&] {
        return scaleBar->pos() == QPoint(800 - 180 - 16, 600 - 52 - 16)
            && miniMap->pos() == QPoint(800 - 220 - 16, 16) && tool->geometry() == QRect(0, 0, 800, 600);
    }));
    // The last shown or activated control is on top.
    QuillmereViewer_SetScaleBarVisible(handle, true);
    // Qt keeps child widgets in stacking order, so a raised one is last in the list.
    EXPECT_EQ(viewer->children().constLast(), scaleBar);

    // Without an anchor the scale bar stays put.
    QuillmereViewer_SetScaleBarAnchor(handle, 0);
    // The minimap is still anchored, so its arrival at x = 464 shows that the resize was handled.
    // Only then does an unmoved scale bar, still placed for 800 by 600, prove anything.
    QuillmereViewer_Resize(handle, 700, 500);
    EXPECT_TRUE(processEventsUntil([&] { return miniMap->pos() == QPoint(700 - 220 - 16, 16); }));
    EXPECT_EQ(scaleBar->pos(), QPoint(800 - 180 - 16, 600 - 52 - 16));
    QuillmereViewer_SetScaleBarVisible(handle, false);
    EXPECT_FALSE(QuillmereViewer_GetScaleBarVisible(handle));
    QuillmereViewer_Destroy(handle);
}

// A window that takes a new viewer lets the old one go with its controls.
TEST(OverlayControlExports, ReplacingAWindowsViewerDeletesTheOldViewersControls)
{
    QuillmereWindowHandle window = QuillmereWindow_Create(400, 300, L"controls");
    QuillmereViewerHandle first = QuillmereWindow_SetCentralViewer(window);
    QuillmereViewer_SetMiniMapVisible(first, true);
    QuillmereViewer_StartMeasureArea(first);
    QPointer<GisMiniMap> miniMap(overlayControlOf<GisMiniMap>(viewerOf(first)));
    QPointer<GisMeasureTool> tool(overlayControlOf<GisMeasureTool>(viewerOf(first)));
    // Fetched while the first viewer lives; the second SetCentralViewer deletes it, and after that
    // the pointer serves only to ask the registry.
    GisViewer* firstViewer = viewerOf(first);
    ASSERT_FALSE(miniMap.isNull());
    QuillmereViewerHandle second = QuillmereWindow_SetCentralViewer(window);
    EXPECT_TRUE(miniMap.isNull());
    EXPECT_TRUE(tool.isNull());
    EXPECT_FALSE(InteropBridge::isRegistered(firstViewer));
    QuillmereViewer_SetScaleBarVisible(second, true);
    QPointer<GisScaleBar> scaleBar(overlayControlOf<GisScaleBar>(viewerOf(second)));
    // The viewer is not destroyed by itself here: the window has to take it and its scale bar
    // along.
    QuillmereWindow_Destroy(window);
    EXPECT_TRUE(scaleBar.isNull());
}

} // namespace
