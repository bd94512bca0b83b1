/*
 * Checks how the viewer's Qt signals arrive at a host that registered a C callback. Each fixture
 * builds a viewer through the C interface, takes the widget behind its handle and installs a
 * recorder as the callback; the tests then emit signals or edit the layer list and compare what
 * was recorded. The checks follow each emission directly, with no event loop turn, so they also
 * require that forwarding happens during the emit. Recorded events pile up in the recorder, so a
 * test clears them before the step it wants to judge.
 */
#include "viewer/interop/InteropEvents.h"

#include "InteropTestSupport.h"

#include "viewer/GisViewer.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/QuillmereViewer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace {

using Quillmere::Core::Layers::GisLayer;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Tests::Viewer::Interop::EventRecorder;
using Quillmere::Tests::Viewer::Interop::HeardEvent;
using Quillmere::Tests::Viewer::Interop::ObservedLayer;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTool;
using Quillmere::Viewer::Interop::InteropBridge;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The record an emission should produce: the fields an event does not set
// hold 0, NaN and the null rectangle.
struct Expected
{
    // The order of these fields matters: many cases fill them by position, so { 5, 0, 1 } means
    // type 5, intValue1 0 and intValue2 1.
    int type = 0;
    int intValue1 = 0;
    int intValue2 = 0;
    double numberValue = 0.0;
    // In the order xMin, yMin, xMax, yMax, which expectRecord reads by index.
    double extent[4] = { nan, nan, nan, nan };
    // Left, top, right, bottom. A null QRect has right and bottom at -1 because QRect derives them
    // as left + width - 1 with a width of 0.
    int rect[4] = { 0, 0, -1, -1 };
    // Null demands that the host got no text at all, which is a different outcome from an empty
    // string.
    const char* text = nullptr;
};

// NaN compares unequal even to itself, so EXPECT_EQ would fail on every unset field; an expected
// NaN is therefore tested with isnan. Other values must match exactly, without tolerance.
void expectSameDouble(double actual, double expected, const char* field)
{
    if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(actual)) << field;
    else
        EXPECT_EQ(actual, expected) << field;
}

// Compares every field, including those the event leaves unset, so a value that strays into the
// wrong field fails too.
void expectRecord(const HeardEvent& heard, const Expected& e)
{
    const QuillmereViewerEventData& d = heard.data;
    EXPECT_EQ(d.eventType, e.type);
    EXPECT_EQ(d.intValue1, e.intValue1);
    EXPECT_EQ(d.intValue2, e.intValue2);
    expectSameDouble(d.numberValue, e.numberValue, "numberValue");
    expectSameDouble(d.xMin, e.extent[0], "xMin");
    expectSameDouble(d.yMin, e.extent[1], "yMin");
    expectSameDouble(d.xMax, e.extent[2], "xMax");
    expectSameDouble(d.yMax, e.extent[3], "yMax");
    EXPECT_EQ(d.left, e.rect[0]);
    EXPECT_EQ(d.top, e.rect[1]);
    EXPECT_EQ(d.right, e.rect[2]);
    EXPECT_EQ(d.bottom, e.rect[3]);
    // The padding word the host may copy along is zero, byte for byte.
    for (int i = 12; i < 16; ++i)
        EXPECT_EQ(heard.bytes[i], 0) << "padding byte " << i;
    EXPECT_EQ(heard.hasText, e.text != nullptr);
    // The text is compared only when one is expected; the check above has already failed if an
    // unexpected one arrived.
    if (e.text)
        EXPECT_EQ(heard.text, QString::fromUtf8(e.text));
}

class EventBridge : public ::testing::Test
{
protected:
    void SetUp() override
    {
        handle = QuillmereViewer_Create(320, 240);
        // A fatal failure here keeps the test body from running with a null viewer.
        ASSERT_NE(handle, nullptr);
        viewer = InteropBridge::viewerFrom(handle);
        // A newly added layer takes index 0, so adding "bottom" first leaves "top" at 0 and
        // "bottom" at 1. The expected indexes in the tests rest on this order.
        for (const char* name : { "bottom", "top" }) {
            layers.push_back(std::make_unique<ObservedLayer>(QString::fromUtf8(name)));
            viewer->addLayer(*layers.back());
        }
        // Installed after the layers are added, so the events of this setup are not recorded.
        QuillmereViewer_SetEventCallback(handle, &EventRecorder::callback, &recorder);
    }
    void TearDown() override { QuillmereViewer_Destroy(handle); }

    QuillmereViewerHandle handle = nullptr;
    GisViewer* viewer = nullptr;
    // Lent to the viewer, so they go after it.
    std::vector<std::unique_ptr<ObservedLayer>> layers;
    // Registered by address as the callback's user data, so it must stay in place while the
    // callback can fire.
    EventRecorder recorder;
};

// Emits the signals by hand instead of causing them, so each record is judged alone and odd
// arguments such as a null layer can be tried.
TEST_F(EventBridge, EachForwardedSignalFillsItsRecord)
{
    GisLayer* top = viewer->mapLayerAt(0);
    GisLayer* bottom = viewer->mapLayerAt(1);
    // Never added to the viewer, so its index comes out as -1 while its name can still be sent.
    ObservedLayer stranger(QStringLiteral("not listed"));
    const auto shift = Qt::KeyboardModifiers(Qt::ShiftModifier);
    const auto shiftControl = Qt::KeyboardModifiers(Qt::ShiftModifier | Qt::ControlModifier);
    // Mouse button events use both integers for tool and button, so the modifiers travel in
    // numberValue. A double holds these bits exactly: Shift is 0x02000000, or 33554432.
    const double shiftBits = static_cast<double>(Qt::ShiftModifier);

    struct Case
    {
        const char* name;
        std::function<void()> emitSignal;
        Expected expected;
    };
    // Event types are written as plain numbers, so renumbering an event breaks a case here even if
    // the constant's name stays the same.
    const std::vector<Case> cases = {
        { "tool", [&] { emit viewer->activeToolChanged(GisViewerTool::Identify); }, { 1, 2 } },
        { "layers", [&] { emit viewer->layersChanged(); }, { 2 } },
        { "added", [&] { emit viewer->layerAdded(bottom); }, { .type = 3, .intValue1 = 1, .text = "bottom" } },
        { "added, not listed", [&] { emit viewer->layerAdded(&stranger); },
            { .type = 3, .intValue1 = -1, .text = "not listed" } },
        { "added, null", [&] { emit viewer->layerAdded(nullptr); }, { .type = 3, .intValue1 = -1 } },
        { "removed", [&] { emit viewer->layerRemoved(QStringLiteral("gone")); },
            { .type = 4, .intValue1 = -1, .text = "gone" } },
        { "removed, empty name", [&] { emit viewer->layerRemoved(QString()); }, { .type = 4, .intValue1 = -1 } },
        { "visibility", [&] { emit viewer->layerVisibilityChanged(top, true); }, { 5, 0, 1 } },
        { "visibility, hidden", [&] { emit viewer->layerVisibilityChanged(bottom, false); }, { 5, 1, 0 } },
        { "edit state", [&] { emit viewer->layerEditStateChanged(bottom); }, { 6, 1 } },
        { "edit started", [&] { emit viewer->layerEditSessionStarted(top); }, { 7, 0 } },
        { "committed", [&] { emit viewer->layerEditSessionCommitted(&stranger); }, { 8, -1 } },
        { "rolled back", [&] { emit viewer->layerEditSessionRolledBack(bottom); }, { 9, 1 } },
        { "order", [&] { emit viewer->layerOrderChanged(); }, { 10 } },
        { "selection", [&] { emit viewer->selectionChanged(7); }, { 11, 7 } },
        { "extent", [&] { emit viewer->visibleExtentChanged(GisExtent(1, 2, 3, 4)); },
            { .type = 12, .extent = { 1, 2, 3, 4 } } },
        { "extent, empty", [&] { emit viewer->visibleExtentChanged(GisExtent()); }, { .type = 12 } },
        { "zoom", [&] { emit viewer->zoomChanged(2.5); }, { .type = 13, .numberValue = 2.5 } },
        { "view", [&] { emit viewer->viewChanged(); }, { 14 } },
        { "busy", [&] { emit viewer->busyChanged(true); }, { 15, 1 } },
        { "project opened", [&] { emit viewer->projectOpened(QStringLiteral("/maps/\u00e9t\u00e9.qmp")); },
            { .type = 16, .text = "/maps/\u00e9t\u00e9.qmp" } },
        { "project closed", [&] { emit viewer->projectClosed(); }, { 17 } },
        { "selection box",
            [&] { emit viewer->mapSelectionBoxFinished(QRect(QPoint(10, 20), QPoint(30, 40)), GisExtent(5, 6, 7, 8), shiftControl); },
            { .type = 18, .intValue1 = static_cast<int>(shiftControl.toInt()), .extent = { 5, 6, 7, 8 },
                .rect = { 10, 20, 30, 40 } } },
        { "mouse coordinates", [&] { emit viewer->mouseCoordinatesChanged(QPointF(10.5, -2.5), QPointF(100.25, -7)); },
            { .type = 19, .extent = { 100.25, -7, 100.25, -7 }, .rect = { 11, -3, 11, -3 } } },
        { "mouse down",
            [&] {
                // Widget positions are rounded to whole pixels: 10.5 becomes 11 and 20.4 becomes
                // 20. A single point fills both corners, so left equals right and xMin equals
                // xMax.
                emit viewer->mapMouseDown(GisViewerTool::Select, QPointF(10.5, 20.4), GisShapePoint(3, 4),
                    Qt::LeftButton, shift);
            },
            { .type = 20, .intValue1 = 3, .intValue2 = 1, .numberValue = shiftBits, .extent = { 3, 4, 3, 4 },
                .rect = { 11, 20, 11, 20 } } },
        { "mouse move",
            [&] {
                // Halves round away from zero, so -0.5 becomes -1, while 1.49 becomes 1. Two held
                // buttons are combined as bits: left 1 and right 2 give 3.
                emit viewer->mapMouseMove(GisViewerTool::Pan, QPointF(-0.5, 1.49), GisShapePoint(-1, 2),
                    Qt::MouseButtons(Qt::LeftButton | Qt::RightButton), Qt::NoModifier);
            },
            { .type = 21, .intValue1 = 0, .intValue2 = 3, .extent = { -1, 2, -1, 2 }, .rect = { -1, 1, -1, 1 } } },
        { "mouse up",
            [&] {
                // A default map point leaves the extent at NaN, but the pixel position (0, 0) is a
                // real one, so its rectangle is spelled out as four zeros rather than left at the
                // null default.
                emit viewer->mapMouseUp(GisViewerTool::ZoomRect, QPointF(0, 0), GisShapePoint(), Qt::MiddleButton, shift);
            },
            { .type = 22, .intValue1 = 1, .intValue2 = 4, .numberValue = shiftBits, .rect = { 0, 0, 0, 0 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.events.clear();
        c.emitSignal();
        // Exactly one record per signal. The check is fatal because front() on an empty list would
        // be undefined.
        ASSERT_EQ(recorder.events.size(), 1u);
        expectRecord(recorder.events.front(), c.expected);
    }

    // Signals that are not forwarded reach the host with nothing.
    recorder.events.clear();
    // These seven share one check at the end, so a failure tells that something was forwarded but
    // not which signal did it.
    emit viewer->mapClicked(GisViewerTool::Pan, QPointF(1, 1), GisShapePoint(1, 1), Qt::NoModifier);
    emit viewer->layerAdding(QStringLiteral("x"));
    emit viewer->layerRemoving(top);
    emit viewer->projectOpening(QStringLiteral("p"));
    emit viewer->projectClosing();
    emit viewer->indexCreated(QStringLiteral("x"));
    emit viewer->frameRendered();
    EXPECT_TRUE(recorder.events.empty());
}

// Real list operations: adding announces the list change and the new top
// layer; removing announces the change and the display name.
TEST_F(EventBridge, AddingAndRemovingLayersReachTheHostInOrder)
{
    recorder.events.clear();
    // The vector owns the layer through a pointer, so its growth moves no layer the viewer already
    // refers to.
    layers.push_back(std::make_unique<ObservedLayer>(QStringLiteral("third")));
    viewer->addLayer(*layers.back());
    const std::vector<int> types = recorder.types();
    ASSERT_GE(types.size(), 2u);
    const auto added = std::find(types.begin(), types.end(), QuillmereViewerEvent_LayerAdded);
    ASSERT_NE(added, types.end());
    // The search ends just before the LayerAdded event and returns that end when it finds nothing,
    // so this requires a LayersChanged ahead of it. Other events may come between or after.
    EXPECT_NE(std::find(types.begin(), added, QuillmereViewerEvent_LayersChanged), added);
    const HeardEvent* event = recorder.first(QuillmereViewerEvent_LayerAdded);
    // The new layer is already in the list, on top, when its event goes out.
    EXPECT_EQ(event->data.intValue1, 0);
    EXPECT_EQ(event->text, QStringLiteral("third"));

    recorder.events.clear();
    // Index 0 is "third", just added on top. The fixture still owns the object; only the viewer's
    // list loses it.
    ASSERT_TRUE(viewer->removeLayer(0));
    const std::vector<int> removal = recorder.types();
    const auto removed = std::find(removal.begin(), removal.end(), QuillmereViewerEvent_LayerRemoved);
    ASSERT_NE(removed, removal.end());
    EXPECT_NE(std::find(removal.begin(), removed, QuillmereViewerEvent_LayersChanged), removed);
    // The removal is announced by name alone, as the layer no longer has a place in the list: the
    // index is -1, not the 0 it had.
    EXPECT_EQ(recorder.first(QuillmereViewerEvent_LayerRemoved)->data.intValue1, -1);
    EXPECT_EQ(recorder.first(QuillmereViewerEvent_LayerRemoved)->text, QStringLiteral("third"));
}

// A viewer has one callback at a time, so setting another is a replacement and not an addition.
TEST_F(EventBridge, ANewCallbackReplacesTheOldOneAndNullRemovesIt)
{
    EventRecorder second;
    QuillmereViewer_SetEventCallback(handle, &EventRecorder::callback, &second);
    recorder.events.clear();
    emit viewer->layersChanged();
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_EQ(second.events.size(), 1u);

    QuillmereViewer_SetEventCallback(handle, nullptr, nullptr);
    // Removal takes the bridge itself away, rather than leaving one in place that calls nothing.
    EXPECT_FALSE(InteropBridge::hasViewerEventBridge(viewer));
    emit viewer->layersChanged();
    emit viewer->viewChanged();
    // Still the one event from before the removal; the two later signals added none.
    EXPECT_EQ(second.events.size(), 1u);
}

// Replacing the callback from inside a callback takes effect at once: the
// rest of that emission reaches neither, the next one only the new callback.
TEST_F(EventBridge, ReplacingFromInsideACallbackTakesEffectForTheNextEmission)
{
    EventRecorder second;
    // Runs while the bridge is still delivering to the recorder, so the bridge has to survive
    // being replaced in the middle of its own call.
    recorder.onEvent = [&](const QuillmereViewerEventData&) {
        QuillmereViewer_SetEventCallback(handle, &EventRecorder::callback, &second);
    };
    recorder.events.clear();
    emit viewer->layersChanged();
    EXPECT_EQ(recorder.events.size(), 1u);
    EXPECT_TRUE(second.events.empty());
    emit viewer->layersChanged();
    EXPECT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(second.events.size(), 1u);
}

} // namespace
