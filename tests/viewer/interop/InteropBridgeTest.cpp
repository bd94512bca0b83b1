/*
 * Exercises the C interface's bridge to the Qt viewer: text copied into wide buffers, viewers
 * created and destroyed through handles, and the layers the interface owns on a viewer's behalf.
 * The viewer is given a layer by reference and the bridge then takes ownership of it, so the
 * teardown tests hinge on order: the viewer must let go before the layer is freed. Observed layers
 * run a callback when freed and QPointers turn null when their object dies; together they show
 * what was still alive at that moment. A recorder collects the events a host would hear.
 */
#include "viewer/interop/InteropBridge.h"

#include "InteropTestSupport.h"

#include "viewer/GisViewer.h"
#include "viewer/controls/ControlsTestSupport.h"
#include "viewer/controls/GisScaleBar.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QMainWindow>
#include <QPointer>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using Quillmere::Tests::Viewer::Controls::overlayControlOf;
using Quillmere::Tests::Viewer::Interop::EventRecorder;
using Quillmere::Tests::Viewer::Interop::ObservedLayer;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Controls::ScaleBar::GisScaleBar;
using Quillmere::Viewer::Interop::InteropBridge;

// Fills the buffer before each copy. It differs from each character the cases expect, so a
// position that still holds it was not written.
constexpr wchar_t sentinel = 0x7777;
// U+1D11E (musical G clef): a surrogate pair in UTF-16, one wchar_t in UCS-4.
const QString clefThenA = QString::fromUcs4(U"\U0001D11Ea");

// One call of copyString with the buffer content and return value it must give. The result is the
// full length of the text in UTF-16 units, whatever the capacity, so a caller can ask for the
// length first and allocate afterwards.
struct CopyCase
{
    const char* name;
    QString text;
    bool nullBuffer;
    // Counted in UTF-16 units including the NUL, even where a surrogate pair ends up as a single
    // wchar_t.
    int capacity;
    std::vector<wchar_t> written; // up to and including the NUL; empty: nothing
    int result;
};

TEST(InteropBridgeTest, CopyStringWritesAtMostCapacityLessOneCharactersAndTheNul)
{
    // The clef takes two units and the letter one, hence the result 3. Capacity 3 leaves two units
    // before the NUL, so the whole pair fits and becomes one wchar_t; capacity 2 leaves one unit,
    // and the half pair becomes U+FFFD. A surrogate without its partner in the text itself is
    // replaced in the same way.
    const std::vector<CopyCase> cases = {
        { "length only", QStringLiteral("abc"), true, 0, {}, 3 },
        { "capacity 0", QStringLiteral("abc"), false, 0, {}, 3 },
        { "negative capacity", QStringLiteral("abc"), false, -4, {}, 3 },
        { "capacity 1", QStringLiteral("abc"), false, 1, { 0 }, 3 },
        { "capacity 3", QStringLiteral("abc"), false, 3, { L'a', L'b', 0 }, 3 },
        { "capacity 4", QStringLiteral("abc"), false, 4, { L'a', L'b', L'c', 0 }, 3 },
        { "empty text", QString(), false, 4, { 0 }, 0 },
        { "pair and letter", clefThenA, false, 10, { 0x1D11E, L'a', 0 }, 3 },
        { "pair cut by the limit", clefThenA, false, 2, { 0xFFFD, 0 }, 3 },
        { "whole pair, letter cut", clefThenA, false, 3, { 0x1D11E, 0 }, 3 },
        { "lone surrogate", QString(QChar(0xDC00)) + QLatin1Char('b'), false, 8, { 0xFFFD, L'b', 0 }, 2 },
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Longer than the largest capacity in the table, 10, so that a write past the limit lands
        // in the buffer and is noticed.
        std::vector<wchar_t> buffer(12, sentinel);
        const int result = InteropBridge::copyString(c.text, c.nullBuffer ? nullptr : buffer.data(), c.capacity);
        EXPECT_EQ(result, c.result);
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            // For "abc" with capacity 3, positions 0 to 2 must be a, b and NUL, and positions 3 to
            // 11 must be untouched.
            const wchar_t expected = i < c.written.size() ? c.written[i] : sentinel;
            EXPECT_EQ(buffer[i], expected) << "position " << i;
        }
    }
}

// Null, empty and whitespace-only input all give the fallback; other text comes back without its
// outer blanks.
TEST(InteropBridgeTest, NonEmptyOrTrimsAndFallsBackOnlyForBlankText)
{
    const QString fallback = QStringLiteral("Vector Layer");
    EXPECT_EQ(InteropBridge::nonEmptyOr(nullptr, fallback), fallback);
    EXPECT_EQ(InteropBridge::nonEmptyOr(L"", fallback), fallback);
    EXPECT_EQ(InteropBridge::nonEmptyOr(L" \t\n ", fallback), fallback);
    EXPECT_EQ(InteropBridge::nonEmptyOr(L"  x ", fallback), QStringLiteral("x"));
    // One wide character above U+FFFF must become a surrogate pair, that is, two QChars.
    EXPECT_EQ(InteropBridge::fromWide(L"\U0001D11E"), QString::fromUcs4(U"\U0001D11E"));
}

TEST(InteropBridgeTest, CreateMakesAFramelessNativeViewerOfAtLeastOnePixel)
{
    // Width and height are each raised to 1, for zero as for negative values; Resize below keeps
    // the same minimum.
    QuillmereViewerHandle handle = QuillmereViewer_Create(0, -5);
    ASSERT_NE(handle, nullptr);
    GisViewer* viewer = InteropBridge::viewerFrom(handle);
    EXPECT_EQ(viewer->size(), QSize(1, 1));
    EXPECT_TRUE(viewer->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(viewer->testAttribute(Qt::WA_NativeWindow));
    EXPECT_EQ(viewer->parentWidget(), nullptr);
    EXPECT_FALSE(viewer->isVisible());
    EXPECT_NE(QuillmereViewer_GetNativeHandle(handle), 0u);
    QuillmereViewer_Resize(handle, 300, 200);
    EXPECT_EQ(viewer->size(), QSize(300, 200));
    QuillmereViewer_Resize(handle, 0, 0);
    EXPECT_EQ(viewer->size(), QSize(1, 1));
    // Creating and resizing alone leave no registry entry. This is asked before Destroy, while the
    // viewer still exists.
    EXPECT_FALSE(InteropBridge::isRegistered(viewer));
    QuillmereViewer_Destroy(handle);
}

// Destroying a viewer that a window holds deletes the window with it; the
// layers the interface loaded for it are freed only once it has gone, and
// the registries forget it.
TEST(InteropBridgeTest, DestroyDeletesTheWindowThenFreesLoadedLayers)
{
    auto* window = new QMainWindow;
    QPointer<QMainWindow> windowGuard(window);
    // The window is the viewer's parent, so deleting the window deletes the viewer too.
    auto* viewer = new GisViewer(window);
    window->setCentralWidget(viewer);
    QPointer<GisViewer> viewerGuard(viewer);
    InteropBridge::registerViewerWindow(viewer, window);

    bool freed = false;
    bool viewerGoneWhenFreed = false;
    // The callback runs as the layer is freed and notes whether the viewer had already gone by
    // then.
    auto layer = std::make_unique<ObservedLayer>(QStringLiteral("loaded"), [&] {
        freed = true;
        viewerGoneWhenFreed = viewerGuard.isNull();
    });
    // Must come before the move below, which leaves the pointer null. The viewer receives a
    // reference, so the layer has to outlive its place in the viewer.
    viewer->addLayer(*layer);
    InteropBridge::adoptOwnedLayer(viewer, std::move(layer));
    QuillmereViewer_SetScaleBarVisible(InteropBridge::handleOf(viewer), true);
    QPointer<QWidget> controlGuard(overlayControlOf<GisScaleBar>(viewer));
    ASSERT_FALSE(controlGuard.isNull());
    EventRecorder recorder;
    // Set after the layer and the scale bar are in place, so whatever the recorder hears comes
    // from the teardown.
    QuillmereViewer_SetEventCallback(InteropBridge::handleOf(viewer), &EventRecorder::callback, &recorder);

    QuillmereViewer_Destroy(InteropBridge::handleOf(viewer));
    EXPECT_TRUE(windowGuard.isNull());
    EXPECT_TRUE(viewerGuard.isNull());
    EXPECT_TRUE(controlGuard.isNull());
    EXPECT_TRUE(freed);
    EXPECT_TRUE(viewerGoneWhenFreed);
    // Teardown reached the host with nothing: the callback went first.
    EXPECT_TRUE(recorder.events.empty());
    // The viewer is deleted by now; its pointer serves as an address to look up and must not be
    // dereferenced.
    EXPECT_FALSE(InteropBridge::isRegistered(viewer));
}

TEST(InteropBridgeTest, WindowDestroyDeletesItsViewersOrJustTheWindow)
{
    {
        // A window that was never registered and holds no viewer is simply deleted.
        auto* window = new QMainWindow;
        QPointer<QMainWindow> guard(window);
        QuillmereWindow_Destroy(reinterpret_cast<QuillmereWindowHandle>(window));
        EXPECT_TRUE(guard.isNull());
    }
    auto* window = new QMainWindow;
    auto* viewer = new GisViewer(window);
    window->setCentralWidget(viewer);
    QPointer<GisViewer> viewerGuard(viewer);
    InteropBridge::registerViewerWindow(viewer, window);
    bool freedAfterViewer = false;
    auto layer = std::make_unique<ObservedLayer>(
        QStringLiteral("loaded"), [&] { freedAfterViewer = viewerGuard.isNull(); });
    viewer->addLayer(*layer);
    InteropBridge::adoptOwnedLayer(viewer, std::move(layer));

    // Called on the window rather than the viewer, yet the same order must hold: viewer first,
    // loaded layers after.
    QuillmereWindow_Destroy(reinterpret_cast<QuillmereWindowHandle>(window));
    EXPECT_TRUE(viewerGuard.isNull());
    EXPECT_TRUE(freedAfterViewer);
    EXPECT_FALSE(InteropBridge::isRegistered(viewer));

    // A bare viewer handed in as a window is destroyed as a viewer: its
    // loaded layers are freed and no registry keeps it.
    QuillmereViewerHandle bare = QuillmereViewer_Create(32, 32);
    GisViewer* bareViewer = InteropBridge::viewerFrom(bare);
    bool bareFreed = false;
    auto bareLayer = std::make_unique<ObservedLayer>(QStringLiteral("loaded"), [&] { bareFreed = true; });
    bareViewer->addLayer(*bareLayer);
    InteropBridge::adoptOwnedLayer(bareViewer, std::move(bareLayer));
    QuillmereWindow_Destroy(reinterpret_cast<QuillmereWindowHandle>(bare));
    EXPECT_TRUE(bareFreed);
    EXPECT_FALSE(InteropBridge::isRegistered(bareViewer));
}

// A loaded layer removed from the list stays allocated; clearing frees it
// after the viewer has dropped it and told the host (events 4 and 2).
TEST(InteropBridgeTest, ClearingFreesLoadedLayersAfterTheViewerDroppedThem)
{
    QuillmereViewerHandle handle = QuillmereViewer_Create(64, 64);
    GisViewer* viewer = InteropBridge::viewerFrom(handle);
    EventRecorder recorder;
    QuillmereViewer_SetEventCallback(handle, &EventRecorder::callback, &recorder);

    int freed = 0;
    // Copied from the recorder inside the free callback, so it shows what the host had heard
    // before the layer died, not afterwards. Each freed layer overwrites it.
    std::vector<int> eventsHeardWhenFreed;
    for (int i = 0; i < 2; ++i) {
        auto layer = std::make_unique<ObservedLayer>(QStringLiteral("loaded %1").arg(i), [&] {
            ++freed;
            EXPECT_EQ(viewer->layerCount(), 0);
            eventsHeardWhenFreed = recorder.types();
        });
        viewer->addLayer(*layer);
        InteropBridge::adoptOwnedLayer(viewer, std::move(layer));
    }
    // One of the two layers leaves the list, but both remain owned, so the count below is still 2
    // and nothing is freed.
    ASSERT_TRUE(viewer->removeLayer(0));
    EXPECT_EQ(freed, 0);
    EXPECT_EQ(InteropBridge::ownedLayerCount(viewer), 2);

    // Drops the events of adding and removing, so that those found below can only come from
    // ClearLayers.
    recorder.events.clear();
    QuillmereViewer_ClearLayers(handle);
    // Both are freed, including the one removed from the list earlier.
    EXPECT_EQ(freed, 2);
    EXPECT_EQ(InteropBridge::ownedLayerCount(viewer), 0);
    EXPECT_NE(std::find(eventsHeardWhenFreed.begin(), eventsHeardWhenFreed.end(), QuillmereViewerEvent_LayerRemoved),
        eventsHeardWhenFreed.end());
    EXPECT_NE(std::find(eventsHeardWhenFreed.begin(), eventsHeardWhenFreed.end(), QuillmereViewerEvent_LayersChanged),
        eventsHeardWhenFreed.end());

    // Nothing loaded: clearing only clears the viewer and registers nothing.
    QuillmereViewer_ClearAll(handle);
    EXPECT_EQ(InteropBridge::ownedLayerCount(viewer), 0);
    // The callback is taken off first, so the check below looks at a viewer with neither loaded
    // layers nor a callback.
    QuillmereViewer_SetEventCallback(handle, nullptr, nullptr);
    EXPECT_FALSE(InteropBridge::isRegistered(viewer));
    QuillmereViewer_Destroy(handle);
}

} // namespace
