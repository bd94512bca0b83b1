/*
 * Drives a viewer widget with synthetic mouse and key events and checks how its tools respond:
 * cursors, clicks, selection, panning, zoom boxes, sketch editing and edit log rows. The helpers
 * build a Qt event and deliver it synchronously, so the next line can already check its effect.
 * The fixture sets up a view in which one pixel is one world unit and records the viewer's click
 * signal for the tests to compare with the viewer's state. Several tests also watch the render
 * debounce timer, which must stand still during a drag and be able to start again afterwards.
 */
#include "GisViewerTestAccess.h"
#include "GisViewerTestSupport.h"
#include "core/common/Logger.h"
#include "core/coordinate_systems/CoordinateSystemFactory.h"
#include "viewer/GisViewer.h"

#include <QCoreApplication>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

namespace {

using Quillmere::Core::Common::Logger;
using Quillmere::Core::Common::LoggingMode;
using Quillmere::Core::CoordinateSystems::CoordinateSystemFactory;
using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Tests::Viewer::expectExtent;
using Quillmere::Tests::Viewer::processEventsUntil;
using Quillmere::Tests::Viewer::TemporaryLog;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::GisViewerTool;

// The constant has the flags type rather than the enum type, so it can stand in table rows beside
// combinations such as ctrl | shift.
constexpr Qt::KeyboardModifiers noModifier = Qt::NoModifier;

// The position is in widget coordinates, and the global one is derived from it so that the two
// agree. The argument button is the one that caused the event, while buttons is the state after
// it, which is why the wrappers below fill them differently.
void sendMouse(GisViewer& viewer, QEvent::Type type, const QPointF& position, Qt::MouseButton button,
    Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    QMouseEvent event(type, position, viewer.mapToGlobal(position), button, buttons, modifiers);
    QCoreApplication::sendEvent(&viewer, &event);
}

// A button already counts as held in its own press event, so it goes into both button arguments.
void press(GisViewer& viewer, const QPointF& position, Qt::KeyboardModifiers modifiers = noModifier,
    Qt::MouseButton button = Qt::LeftButton)
{
    sendMouse(viewer, QEvent::MouseButtonPress, position, button, button, modifiers);
}

// A move is caused by no button. The held buttons default to the left one, which makes a plain
// call part of a left drag; pass NoButton for a hover.
void moveTo(GisViewer& viewer, const QPointF& position, Qt::MouseButtons buttons = Qt::LeftButton,
    Qt::KeyboardModifiers modifiers = noModifier)
{
    sendMouse(viewer, QEvent::MouseMove, position, Qt::NoButton, buttons, modifiers);
}

// The released button no longer counts as held, so the held state is empty. This fits gestures
// with one button at a time.
void release(GisViewer& viewer, const QPointF& position, Qt::KeyboardModifiers modifiers = noModifier,
    Qt::MouseButton button = Qt::LeftButton)
{
    sendMouse(viewer, QEvent::MouseButtonRelease, position, button, Qt::NoButton, modifiers);
}

void click(GisViewer& viewer, const QPointF& position, Qt::KeyboardModifiers modifiers = noModifier)
{
    press(viewer, position, modifiers);
    release(viewer, position, modifiers);
}

// Whether the viewer took the key (the base widget leaves it to the parent).
bool sendKey(GisViewer& viewer, int key)
{
    // A key event starts out accepted, and QWidget's default handler ignores it, so the flag read
    // after delivery tells whether the viewer handled the key itself.
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&viewer, &event);
    return event.isAccepted();
}

// Keeps the order of the viewer's selection instead of sorting by id, because the modifier test
// tells { 1, 2 } from { 2, 1 }.
QList<int> selectedIds(const GisViewer& viewer)
{
    QList<int> ids;
    for (const auto& hit : viewer.selectedFeatures())
        ids << hit.featureId;
    return ids;
}

// One mapClicked emission. The members stand in the order of the signal's arguments, which the
// fixture's aggregate initialisation relies on.
struct Click
{
    GisViewerTool tool;
    QPointF screen;
    GisShapePoint world;
    Qt::KeyboardModifiers modifiers;
};

// A 900 × 600 widget showing world (0, 0, 900, 600) at one pixel per unit, so
// screen (x, y) is world (x, 600 − y). Two points: feature 1 under screen
// (100, 100) and feature 2 under screen (300, 100).
class GisViewerTools : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The size comes before the extent, because the extent is fitted to the widget's aspect.
        // Both have the ratio 1.5, so the extent is taken as it is.
        viewer.resize(900, 600);
        // World y 500 lies at screen y 600 − 500 = 100, which puts the two points under first and
        // second.
        ASSERT_EQ(viewer.addPointLayer(QStringLiteral("Stops"),
                      { GisShapePoint(100, 500), GisShapePoint(300, 500) }, GisLayerStyle(),
                      CoordinateSystemFactory::fromEpsg(3857)),
            0);
        viewer.setViewExtent(GisExtent(0, 0, 900, 600));
        expectExtent(viewer.viewExtent(), 0, 0, 900, 600);
        QObject::connect(&viewer, &GisViewer::mapClicked, &viewer,
            [this](GisViewerTool tool, QPointF screen, const GisShapePoint& world,
                Qt::KeyboardModifiers modifiers) {
                clicks.append({ tool, screen, world, modifiers });
            });
    }

    GisViewer viewer;
    QList<Click> clicks;
    const QPointF first { 100, 100 };
    const QPointF second { 300, 100 };
    const QPointF empty { 600, 400 };
};

// Pan is active from the start, so its row stands last. Placed first, it would set the tool that
// is already active, no signal would come and the check for a non-empty list would stop the test.
TEST_F(GisViewerTools, EachToolHasItsCursorAndASwitchIsAnnouncedOnce)
{
    const struct
    {
        GisViewerTool tool;
        Qt::CursorShape cursor;
    } rows[] = {
        { GisViewerTool::ZoomRect, Qt::CrossCursor },
        { GisViewerTool::Identify, Qt::WhatsThisCursor },
        { GisViewerTool::Select, Qt::PointingHandCursor },
        { GisViewerTool::AddPoint, Qt::CrossCursor },
        { GisViewerTool::AddPolyline, Qt::CrossCursor },
        { GisViewerTool::AddPolygon, Qt::CrossCursor },
        { GisViewerTool::MoveFeature, Qt::SizeAllCursor },
        { GisViewerTool::PickPoint, Qt::CrossCursor },
        { GisViewerTool::VertexEdit, Qt::CrossCursor },
        { GisViewerTool::Pan, Qt::OpenHandCursor },
    };
    QList<GisViewerTool> changes;
    QObject::connect(&viewer, &GisViewer::activeToolChanged, [&](GisViewerTool tool) { changes << tool; });

    EXPECT_EQ(viewer.activeTool(), GisViewerTool::Pan);
    EXPECT_EQ(viewer.cursor().shape(), Qt::OpenHandCursor);
    viewer.setActiveTool(GisViewerTool::Pan);
    EXPECT_TRUE(changes.isEmpty());

    for (const auto& row : rows) {
        SCOPED_TRACE(int(row.tool));
        EXPECT_EQ(GisViewer::cursorForTool(row.tool).shape(), row.cursor);
        viewer.setActiveTool(row.tool);
        // The second call must stay silent: takeFirst removes the signal of the first call, and
        // the list has to be empty after that.
        viewer.setActiveTool(row.tool);
        EXPECT_EQ(viewer.activeTool(), row.tool);
        EXPECT_EQ(viewer.cursor().shape(), row.cursor);
        ASSERT_FALSE(changes.isEmpty());
        EXPECT_EQ(changes.takeFirst(), row.tool);
        EXPECT_TRUE(changes.isEmpty());
    }
    // A number outside the enumeration, as a host may pass one.
    EXPECT_EQ(GisViewer::cursorForTool(GisViewerTool(10)).shape(), Qt::ArrowCursor);
    // The widget falls back to the arrow too, instead of keeping the open hand left by the last
    // row.
    viewer.setActiveTool(GisViewerTool(10));
    EXPECT_EQ(viewer.cursor().shape(), Qt::ArrowCursor);
}

// The limit applies to the sum of the horizontal and vertical distances. The delta (2, -2) gives 4
// and is a click, while (3, -2) gives 5 and is a box, although its straight distance is only about
// 3.6.
TEST_F(GisViewerTools, SelectPressIsAClickUpToFourPixelsAndABoxBeyond)
{
    const struct
    {
        QPoint delta;
        bool moveFirst; // the pointer is reported between press and release
        bool box;
        bool click;
    } rows[] = {
        { { 4, 0 }, true, false, true },
        { { 2, -2 }, true, false, true },
        { { 0, 0 }, false, false, true },
        { { 5, 0 }, true, true, false },
        { { 3, -2 }, true, true, false },
        { { -20, 30 }, true, true, false },
        // Without a move the box never started, and the release is too far
        // for a click.
        { { 5, 0 }, false, false, false },
    };
    viewer.setActiveTool(GisViewerTool::Select);
    QList<QPair<QRect, GisExtent>> boxes;
    QObject::connect(&viewer, &GisViewer::mapSelectionBoxFinished,
        [&](const QRect& rect, const GisExtent& world, Qt::KeyboardModifiers) {
            boxes.append({ rect, world });
        });

    for (const auto& row : rows) {
        SCOPED_TRACE(QStringLiteral("delta %1,%2").arg(row.delta.x()).arg(row.delta.y()).toStdString());
        // With feature 2 selected at the start of each row, a click on first shows as a change to
        // { 1 }, and a box must leave { 2 }. In the row (-20, 30) the box has feature 1 on its
        // corner, yet the viewer only reports the box and leaves the selection alone.
        viewer.setSelectedFeature(viewer.hitTestTopFeatureAt(second, 6));
        ASSERT_EQ(selectedIds(viewer), QList<int>({ 2 }));
        clicks.clear();
        boxes.clear();

        const QPointF end = first + QPointF(row.delta);
        press(viewer, first);
        if (row.moveFirst)
            moveTo(viewer, end);
        release(viewer, end);

        EXPECT_EQ(clicks.size(), row.click ? 1 : 0);
        EXPECT_EQ(selectedIds(viewer), row.click ? QList<int>({ 1 }) : QList<int>({ 2 }));
        ASSERT_EQ(boxes.size(), row.box ? 1 : 0);
        if (row.box) {
            // The box spans the pixels from the smaller to the larger
            // coordinate of the two corners, both included.
            const QPoint a = first.toPoint();
            const QPoint b = end.toPoint();
            // QRect takes its second point as the last pixel inside, so right and bottom return it
            // unchanged. For the delta (-20, 30) the corners (100, 100) and (80, 130) give left
            // 80, top 100, right 100 and bottom 130.
            const QRect rect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
            EXPECT_EQ(boxes[0].first, rect);
            // Screen y grows downwards, so the bottom edge gives the lower world y. In the same
            // row that is 600 − 130 = 470, up to 600 − 100 = 500.
            expectExtent(boxes[0].second, rect.left(), 600 - rect.bottom(), rect.right(), 600 - rect.top());
        }
    }
}

// The rows form one sequence: each click works on the selection left by the row before, so a row
// cannot be moved or removed without changing what the later ones expect.
TEST_F(GisViewerTools, SelectClickModifiersToggleAddOrKeepTheSelection)
{
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    const Qt::KeyboardModifiers alt = Qt::AltModifier;
    const struct
    {
        QPointF where;
        Qt::KeyboardModifiers modifiers;
        QList<int> selection;
    } rows[] = {
        { first, noModifier, { 1 } },
        { second, shift, { 1, 2 } },
        { second, shift, { 1, 2 } }, // added once only
        { first, ctrl | shift, { 2 } }, // Ctrl wins: toggled off
        { first, ctrl, { 2, 1 } }, // toggled back on at the end
        { second, alt, { 2 } }, // another modifier replaces
        { empty, shift, { 2 } }, // a miss with any modifier keeps it
        { empty, alt, { 2 } },
        { empty, ctrl, { 2 } },
        { empty, noModifier, {} },
    };
    viewer.setActiveTool(GisViewerTool::Select);
    for (const auto& row : rows) {
        SCOPED_TRACE(QStringLiteral("click at %1,%2 with modifiers %3")
                         .arg(row.where.x())
                         .arg(row.where.y())
                         .arg(int(row.modifiers))
                         .toStdString());
        clicks.clear();
        click(viewer, row.where, row.modifiers);
        EXPECT_EQ(selectedIds(viewer), row.selection);
        // A click is reported once whether it hits or misses a feature, and whatever it does to
        // the selection.
        ASSERT_EQ(clicks.size(), 1);
        EXPECT_EQ(clicks[0].tool, GisViewerTool::Select);
        EXPECT_EQ(clicks[0].screen, row.where);
        EXPECT_DOUBLE_EQ(clicks[0].world.x(), row.where.x());
        EXPECT_DOUBLE_EQ(clicks[0].world.y(), 600 - row.where.y());
        EXPECT_EQ(clicks[0].modifiers, row.modifiers);
    }
}

TEST_F(GisViewerTools, IdentifyAndPickPointReportClicksWithTheWorldPoint)
{
    for (GisViewerTool tool : { GisViewerTool::Identify, GisViewerTool::PickPoint }) {
        SCOPED_TRACE(int(tool));
        viewer.setActiveTool(tool);
        clicks.clear();
        press(viewer, QPointF(200, 150));
        // The distance is measured in whole pixels: (203.4, 151.2) rounds to (203, 151), which is
        // 3 + 1 = 4 from the press and still a click, though the raw sum is 4.6. Shift is held
        // only at the release, so the reported modifiers and the unrounded position must both come
        // from that event.
        release(viewer, QPointF(203.4, 151.2), Qt::ShiftModifier);
        ASSERT_EQ(clicks.size(), 1);
        EXPECT_EQ(clicks[0].tool, tool);
        EXPECT_EQ(clicks[0].screen, QPointF(203.4, 151.2));
        EXPECT_DOUBLE_EQ(clicks[0].world.x(), 203.4);
        EXPECT_DOUBLE_EQ(clicks[0].world.y(), 600 - 151.2);
        EXPECT_EQ(clicks[0].modifiers, Qt::ShiftModifier);
        EXPECT_EQ(viewer.selectedFeatureCount(), 0);

        // Five pixels apart, after rounding, is no click.
        press(viewer, QPointF(200, 150));
        release(viewer, QPointF(204.6, 150));
        // The list still holds the click above, so a size of 1 means that nothing was added.
        EXPECT_EQ(clicks.size(), 1);
    }
}

TEST_F(GisViewerTools, PointerMovesReportScreenAndWorldCoordinates)
{
    QList<QPair<QPointF, QPointF>> coordinates;
    QList<Qt::MouseButtons> buttons;
    QObject::connect(&viewer, &GisViewer::mouseCoordinatesChanged, [&](QPointF screen, QPointF world) {
        coordinates.append({ screen, world });
    });
    // Both signals must come for a bare hover as well as for a move with the right button held.
    // The list gets one entry per move, so comparing it also checks the count.
    QObject::connect(&viewer, &GisViewer::mapMouseMove,
        [&](GisViewerTool tool, QPointF, const GisShapePoint&, Qt::MouseButtons held, Qt::KeyboardModifiers) {
            EXPECT_EQ(tool, GisViewerTool::Identify);
            buttons << held;
        });
    viewer.setActiveTool(GisViewerTool::Identify);
    moveTo(viewer, QPointF(450.5, 300.25), Qt::NoButton);
    moveTo(viewer, QPointF(10, 20), Qt::RightButton);
    ASSERT_EQ(coordinates.size(), 2);
    EXPECT_EQ(coordinates[0].first, QPointF(450.5, 300.25));
    EXPECT_EQ(coordinates[0].second, QPointF(450.5, 299.75));
    EXPECT_EQ(coordinates[1].second, QPointF(10, 580));
    EXPECT_EQ(buttons, QList<Qt::MouseButtons>({ Qt::NoButton, Qt::RightButton }));
}

TEST_F(GisViewerTools, PanDragMovesTheViewAndRendersOnRelease)
{
    const QTimer* debounce = &GisViewerTestAccess::renderDebounceTimer(viewer);
    int extentChanges = 0;
    int viewChanges = 0;
    int zoomChanges = 0;
    QObject::connect(&viewer, &GisViewer::visibleExtentChanged, [&] { ++extentChanges; });
    QObject::connect(&viewer, &GisViewer::viewChanged, [&] { ++viewChanges; });
    QObject::connect(&viewer, &GisViewer::zoomChanged, [&] { ++zoomChanges; });

    EXPECT_TRUE(debounce->isActive()); // the extent set by the fixture
    press(viewer, QPointF(100, 100));
    // The press stops the pending timer, so it cannot start a render in the middle of the drag.
    EXPECT_FALSE(debounce->isActive());
    EXPECT_EQ(viewer.cursor().shape(), Qt::ClosedHandCursor);

    // The position rounds to (110, 95), a move of 10 right and 5 up. The map follows the pointer,
    // so the extent itself goes 10 to the left and 5 down.
    moveTo(viewer, QPointF(110.2, 94.6));
    expectExtent(viewer.viewExtent(), -10, -5, 890, 595);
    EXPECT_EQ(extentChanges, 1);
    EXPECT_EQ(viewChanges, 1);
    // Panning keeps the scale, so zoomChanged stays silent while the other two signals fire.
    EXPECT_EQ(zoomChanges, 0);
    // While the drag lasts a change only records the owed render.
    viewer.scheduleRender();
    EXPECT_FALSE(debounce->isActive());

    // The release lands on the rounded position of the last move, so it must not shift the view
    // again.
    release(viewer, QPointF(110, 95));
    EXPECT_EQ(viewer.cursor().shape(), Qt::OpenHandCursor);
    expectExtent(viewer.viewExtent(), -10, -5, 890, 595);
    viewer.scheduleRender();
    EXPECT_TRUE(debounce->isActive());
}

TEST_F(GisViewerTools, ZoomBoxZoomsOnReleaseAndATooSmallBoxOnlyEndsTheInteraction)
{
    const QTimer* debounce = &GisViewerTestAccess::renderDebounceTimer(viewer);
    viewer.setActiveTool(GisViewerTool::ZoomRect);

    // Four pixels wide: ignored by the zoom, yet the interaction ends.
    press(viewer, QPointF(100, 100));
    EXPECT_FALSE(debounce->isActive());
    // Columns 100 to 103 are four pixels with both ends counted. The box is 201 pixels high, so
    // one short side is enough for the zoom to refuse it.
    moveTo(viewer, QPointF(103, 300));
    release(viewer, QPointF(103, 300));
    expectExtent(viewer.viewExtent(), 0, 0, 900, 600);
    // If the interaction were still open, this call would only record the render, as it does
    // during a pan, and the timer would stay idle.
    viewer.scheduleRender();
    EXPECT_TRUE(debounce->isActive());

    int zoomChanges = 0;
    // Connected after the refused box, so the count covers only the accepted one.
    QObject::connect(&viewer, &GisViewer::zoomChanged, [&] { ++zoomChanges; });
    press(viewer, QPointF(100, 100));
    moveTo(viewer, QPointF(150, 160));
    // The box ends where the button goes up, at (280, 220), and not at the last reported move,
    // (150, 160).
    release(viewer, QPointF(280, 220));
    // Screen (100, 100)–(280, 220) is world (100, 380)–(280, 500), already
    // of the widget's aspect.
    expectExtent(viewer.viewExtent(), 100, 380, 280, 500);
    EXPECT_EQ(zoomChanges, 1);
}

// A box dragged up or to the left is the same box as the one dragged down
// to the right between the same two corners, for the zoom and for the
// selection box alike; reversed corners once lost a pixel on each side.
TEST_F(GisViewerTools, BoxesDraggedInAnyDirectionSpanTheSameRectangle)
{
    // Screen (100, 100)-(280, 220), of the widget's aspect: world
    // (100, 380)-(280, 500).
    const QRect dragged(QPoint(100, 100), QPoint(280, 220));
    // The corner functions of QRect return pixels inside the rectangle, such as (280, 100) for
    // topRight and (100, 220) for bottomLeft, so the rows join the same outer pixels in different
    // directions.
    const struct
    {
        const char* name;
        QPoint from;
        QPoint to;
    } rows[] = {
        { "down to the right", dragged.topLeft(), dragged.bottomRight() },
        { "up to the left", dragged.bottomRight(), dragged.topLeft() },
        { "down to the left", dragged.topRight(), dragged.bottomLeft() },
        { "up to the right", dragged.bottomLeft(), dragged.topRight() },
    };
    QList<QPair<QRect, GisExtent>> boxes;
    QObject::connect(&viewer, &GisViewer::mapSelectionBoxFinished,
        [&](const QRect& rect, const GisExtent& world, Qt::KeyboardModifiers) {
            boxes.append({ rect, world });
        });

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(GisViewer::normalizedRect(row.from, row.to), dragged);

        viewer.setActiveTool(GisViewerTool::ZoomRect);
        // The zoom in the previous row changed the view, and the one below changes it again before
        // the Select part. Without these resets the same screen box would map to another world
        // box.
        viewer.setViewExtent(GisExtent(0, 0, 900, 600));
        press(viewer, row.from);
        moveTo(viewer, row.to);
        release(viewer, row.to);
        expectExtent(viewer.viewExtent(), 100, 380, 280, 500);

        viewer.setActiveTool(GisViewerTool::Select);
        viewer.setViewExtent(GisExtent(0, 0, 900, 600));
        boxes.clear();
        press(viewer, row.from);
        moveTo(viewer, row.to);
        release(viewer, row.to);
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_EQ(boxes[0].first, dragged);
        expectExtent(boxes[0].second, 100, 380, 280, 500);
    }
}

TEST_F(GisViewerTools, OnlyTheLeftButtonDrivesGestures)
{
    QList<Qt::MouseButton> downs;
    QList<Qt::MouseButton> ups;
    QObject::connect(&viewer, &GisViewer::mapMouseDown,
        [&](GisViewerTool, QPointF, const GisShapePoint&, Qt::MouseButton button, Qt::KeyboardModifiers) {
            downs << button;
        });
    QObject::connect(&viewer, &GisViewer::mapMouseUp,
        [&](GisViewerTool, QPointF, const GisShapePoint&, Qt::MouseButton button, Qt::KeyboardModifiers) {
            ups << button;
        });
    int extentChanges = 0;
    QObject::connect(&viewer, &GisViewer::visibleExtentChanged, [&] { ++extentChanges; });
    const QTimer* debounce = &GisViewerTestAccess::renderDebounceTimer(viewer);

    for (GisViewerTool tool : { GisViewerTool::Pan, GisViewerTool::ZoomRect, GisViewerTool::Select }) {
        SCOPED_TRACE(int(tool));
        viewer.setActiveTool(tool);
        downs.clear();
        ups.clear();
        for (Qt::MouseButton button : { Qt::RightButton, Qt::MiddleButton }) {
            press(viewer, first, noModifier, button);
            moveTo(viewer, QPointF(400, 300), button);
            release(viewer, QPointF(400, 300), noModifier, button);
            click(viewer, first); // a later left click
            // Setting the current tool again would do nothing, so the detour through Identify
            // makes two real switches. Neither may finish or apply anything left over from the
            // drag.
            viewer.setActiveTool(GisViewerTool::Identify);
            viewer.setActiveTool(tool);
        }
        // Each of the two buttons gives one press of its own and one from the left click that
        // follows, so the recorded order is right, left, middle, left.
        EXPECT_EQ(downs.size(), 4);
        EXPECT_EQ(ups.size(), 4);
        EXPECT_EQ(downs.value(0), Qt::RightButton);
        EXPECT_EQ(ups.value(2), Qt::MiddleButton);
    }
    // The left clicks do not change the view either: a press and release on one spot has no
    // distance to pan, and its box is a single pixel, too small for the zoom.
    expectExtent(viewer.viewExtent(), 0, 0, 900, 600);
    EXPECT_EQ(extentChanges, 0);
    // Only the left clicks of the Select tool selected anything.
    EXPECT_EQ(clicks.size(), 2);
    EXPECT_EQ(selectedIds(viewer), QList<int>({ 1 }));

    // A right press during nothing leaves the render free to start.
    viewer.setActiveTool(GisViewerTool::Pan);
    press(viewer, first, noModifier, Qt::RightButton);
    viewer.scheduleRender();
    EXPECT_TRUE(debounce->isActive());
}

TEST_F(GisViewerTools, ToolChangeDuringPanOrZoomBoxDragLetsTheViewRenderAgain)
{
    const QTimer* debounce = &GisViewerTestAccess::renderDebounceTimer(viewer);
    for (GisViewerTool tool : { GisViewerTool::Pan, GisViewerTool::ZoomRect }) {
        SCOPED_TRACE(int(tool));
        viewer.setActiveTool(tool);
        press(viewer, first);
        moveTo(viewer, QPointF(200, 200));
        ASSERT_FALSE(debounce->isActive());

        ASSERT_TRUE(GisViewerTestAccess::interacting(viewer));
        // The button is still down at this point. The switch itself has to end the interaction,
        // because the release arrives later, under another tool.
        viewer.setActiveTool(GisViewerTool::Identify);
        EXPECT_FALSE(GisViewerTestAccess::interacting(viewer));
        // Read after the switch, because a pan moves the view while the drag is still going on.
        // The comparison below only needs the extent to stay put from then on.
        const GisExtent extent = viewer.viewExtent();
        EXPECT_EQ(viewer.cursor().shape(), Qt::WhatsThisCursor);
        viewer.scheduleRender();
        EXPECT_TRUE(debounce->isActive());
        // The interaction's end fires and nothing holds the next render back.
        ASSERT_TRUE(processEventsUntil([&] { return !debounce->isActive(); }));
        viewer.scheduleRender();
        EXPECT_TRUE(debounce->isActive());

        // The abandoned gesture does nothing on its release.
        moveTo(viewer, QPointF(300, 300));
        release(viewer, QPointF(300, 300));
        expectExtent(viewer.viewExtent(), extent.xMin(), extent.yMin(), extent.xMax(), extent.yMax());
        EXPECT_TRUE(clicks.isEmpty());
    }
}

TEST_F(GisViewerTools, EditToolsShowTheirHintsWithoutAnEditableLayer)
{
    // Qt delivers a double click as press, release, double-click event and release, and the lambda
    // repeats that order. For the sketch tools the first press already leaves a hint about the
    // missing layer, so the hint of the double click has to replace it.
    const auto doubleClick = [this](const QPointF& where) {
        press(viewer, where);
        release(viewer, where);
        sendMouse(viewer, QEvent::MouseButtonDblClick, where, Qt::LeftButton, Qt::LeftButton, noModifier);
        release(viewer, where);
    };
    const struct
    {
        GisViewerTool tool;
        std::function<void()> action;
        QString hint;
    } rows[] = {
        { GisViewerTool::AddPoint, [&] { click(viewer, empty); },
            QStringLiteral("No active editable point layer") },
        { GisViewerTool::AddPolyline, [&] { press(viewer, empty); },
            QStringLiteral("No active editable polyline layer") },
        { GisViewerTool::AddPolygon, [&] { press(viewer, empty); },
            QStringLiteral("No active editable polygon layer") },
        // An empty sketch is refused before any layer is asked.
        { GisViewerTool::AddPolyline, [&] { doubleClick(empty); },
            QStringLiteral("Polyline needs at least two vertices") },
        { GisViewerTool::AddPolygon, [&] { doubleClick(empty); },
            QStringLiteral("Polygon needs at least three vertices") },
        { GisViewerTool::AddPolyline, [&] { EXPECT_TRUE(sendKey(viewer, Qt::Key_Return)); },
            QStringLiteral("Polyline needs at least two vertices") },
        { GisViewerTool::AddPolygon, [&] { EXPECT_TRUE(sendKey(viewer, Qt::Key_Enter)); },
            QStringLiteral("Polygon needs at least three vertices") },
        { GisViewerTool::AddPolyline, [&] { EXPECT_TRUE(sendKey(viewer, Qt::Key_Escape)); },
            QStringLiteral("Polyline cancelled") },
        { GisViewerTool::AddPolygon, [&] { EXPECT_TRUE(sendKey(viewer, Qt::Key_Escape)); },
            QStringLiteral("Polygon cancelled") },
        { GisViewerTool::MoveFeature, [&] { press(viewer, empty); },
            QStringLiteral("Select an editable in-memory feature to move") },
        { GisViewerTool::VertexEdit, [&] { press(viewer, empty); },
            QStringLiteral("Vertex edit: select an editable feature, then drag a vertex") },
        { GisViewerTool::VertexEdit, [&] { doubleClick(empty); },
            QStringLiteral("Vertex edit: double-click a selected segment to add a vertex") },
        { GisViewerTool::VertexEdit, [&] { EXPECT_TRUE(sendKey(viewer, Qt::Key_Delete)); },
            QStringLiteral("Vertex could not be deleted") },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.hint.toStdString());
        // Passing through Pan makes the later call a real switch even where neighbouring rows use
        // the same tool. The hint is then cleared, so a row cannot pass on text left by the one
        // before.
        viewer.setActiveTool(GisViewerTool::Pan);
        viewer.setExtraInfoText(QString());
        viewer.setActiveTool(row.tool);
        row.action();
        // Rows that only press need this release to end the gesture; for the others it is an extra
        // one. Either way the hint must outlast it.
        release(viewer, empty);
        EXPECT_EQ(viewer.extraInfoText(), row.hint);
    }
    EXPECT_TRUE(clicks.isEmpty());

    // A press of the move and vertex tools on a feature selects it, even
    // when it cannot be edited.
    for (GisViewerTool tool : { GisViewerTool::MoveFeature, GisViewerTool::VertexEdit }) {
        // Cleared for each tool, so the selection made with the first cannot satisfy the check for
        // the second.
        viewer.clearSelectedFeatures();
        viewer.setActiveTool(tool);
        press(viewer, second);
        release(viewer, second);
        EXPECT_EQ(selectedIds(viewer), QList<int>({ 2 }));
    }

    // Keys that a tool does not use are left to the widget's parent.
    viewer.setActiveTool(GisViewerTool::Pan);
    EXPECT_FALSE(sendKey(viewer, Qt::Key_Escape));
    EXPECT_FALSE(sendKey(viewer, Qt::Key_Delete));
    viewer.setActiveTool(GisViewerTool::AddPolygon);
    EXPECT_FALSE(sendKey(viewer, Qt::Key_A));
}

TEST_F(GisViewerTools, BackspaceTakesBackSketchVerticesAndOtherToolsDropTheSketch)
{
    viewer.setActiveTool(GisViewerTool::AddPolyline);
    // The vertices are seeded through the test access, because a press adds none without an active
    // editable layer, as the hints in the test above show.
    GisViewerTestAccess::seedEditSketch(viewer, GisShapePoint(10, 10));
    GisViewerTestAccess::seedEditSketch(viewer, GisShapePoint(20, 20));

    EXPECT_TRUE(sendKey(viewer, Qt::Key_Backspace));
    EXPECT_EQ(viewer.extraInfoText(), QStringLiteral("Add polyline: 1 vertices"));
    EXPECT_TRUE(viewer.hasActiveEditSketch());

    // The sketch survives a switch between the two sketch tools.
    viewer.setActiveTool(GisViewerTool::AddPolygon);
    EXPECT_TRUE(viewer.hasActiveEditSketch());
    // Delete works like Backspace while sketching. It takes the one vertex left, and a sketch
    // without vertices no longer counts as active.
    EXPECT_TRUE(sendKey(viewer, Qt::Key_Delete));
    EXPECT_EQ(viewer.extraInfoText(), QStringLiteral("Add polygon: 0 vertices"));
    EXPECT_FALSE(viewer.hasActiveEditSketch());

    // An empty sketch takes the key and changes nothing.
    viewer.setExtraInfoText(QStringLiteral("unchanged"));
    EXPECT_TRUE(sendKey(viewer, Qt::Key_Backspace));
    EXPECT_EQ(viewer.extraInfoText(), QStringLiteral("unchanged"));

    GisViewerTestAccess::seedEditSketch(viewer, GisShapePoint(30, 30));
    // Select is not a sketch tool, so unlike the switch from polyline to polygon above, this one
    // must discard the seeded vertex.
    viewer.setActiveTool(GisViewerTool::Select);
    EXPECT_FALSE(GisViewerTestAccess::hasEditSketchState(viewer));
}

TEST_F(GisViewerTools, EditToolsWriteTheirEditLogRows)
{
    // The optional lets reset end the log at a chosen point, after its rows have been copied and
    // before they are checked.
    std::optional<TemporaryLog> log(std::in_place);
    ASSERT_TRUE(log->isValid());
    const auto editRows = [&] { return log->rows(QStringLiteral("viewer.edit")); };

    // A refused step is a warning, written in either mode; a successful one
    // only in verbose mode.
    Logger::setMode(LoggingMode::None);
    viewer.setActiveTool(GisViewerTool::AddPolyline);
    press(viewer, QPointF(10, 20.5));
    release(viewer, QPointF(10, 20.5));
    // Cancelling counts as a successful step even with no vertex stored, so in this mode it writes
    // no row.
    sendKey(viewer, Qt::Key_Escape);
    const QStringList quiet = editRows();
    Logger::setMode(LoggingMode::Verbose);
    sendKey(viewer, Qt::Key_Escape);
    viewer.setActiveTool(GisViewerTool::AddPoint);
    click(viewer, QPointF(30, 40));
    const QStringList verbose = editRows();
    log.reset();

    // The one row belongs to the refused press, whose world y is 600 − 20.5 = 579.5. It names no
    // active layer, although the fixture has added one to the viewer.
    ASSERT_EQ(quiet.size(), 1);
    for (const QString& part : { QStringLiteral("\tsketch.point.append\t"), QStringLiteral("status=failed;"),
             QStringLiteral("tool=5;"), QStringLiteral("activeLayer=<none>;"),
             QStringLiteral("detail=screen=10,20.5 world=10,579.5 snapped=false") })
        EXPECT_TRUE(quiet[0].contains(part)) << part.toStdString() << " in " << quiet[0].toStdString();
    // The helper reads the log from its beginning, so index 0 is the quiet row again. Index 1 is
    // the cancel made in verbose mode, and index 2 the refused point with world y 600 − 40 = 560.
    ASSERT_EQ(verbose.size(), 3);
    for (const QString& part : { QStringLiteral("\tsketch.cancel\t"), QStringLiteral("\t-1\t"),
             QStringLiteral("status=ok;"), QStringLiteral("detail=key=escape") })
        EXPECT_TRUE(verbose[1].contains(part)) << part.toStdString() << " in " << verbose[1].toStdString();
    for (const QString& part : { QStringLiteral("\tpoint.add\t"), QStringLiteral("status=failed;"),
             QStringLiteral("tool=4;"), QStringLiteral("detail=screen=30,40 world=30,560") })
        EXPECT_TRUE(verbose[2].contains(part)) << part.toStdString() << " in " << verbose[2].toStdString();
}

} // namespace
