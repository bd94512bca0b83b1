// A shown viewer whose host changes the map from inside the busy event. The
// callback runs synchronously inside the operation that started the render;
// that operation must never be a paint, since a resize or a new view there
// would change the widget under the painter that is drawing it.

#include "support/TestData.h"
#include "viewer/GisViewer.h"
#include "viewer/GisViewerTestAccess.h"
#include "viewer/GisViewerTestSupport.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/InteropTestSupport.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Quillmere::Tests::copySample;
using Quillmere::Tests::Viewer::processEventsUntil;
using Quillmere::Tests::Viewer::Interop::EventRecorder;
using Quillmere::Tests::Viewer::Interop::wide;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::Interop::InteropBridge;

struct BusyReaction
{
    const char* name;
    std::function<void(QuillmereViewerHandle, int round)> react;
};

} // namespace

TEST(InteropPaintCallback, AHostThatChangesTheMapOnBusyIsNeverCalledFromAPaint)
{
    ASSERT_EQ(QGuiApplication::platformName(), QLatin1String("xcb"))
        << "a shown viewer needs a display server: run under `xvfb-run -a`";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::wstring counties = wide(copySample(folder, QStringLiteral("vector/nc.shp")));

    const std::vector<BusyReaction> reactions = {
        { "resize", [](auto h, int round) { QuillmereViewer_Resize(h, 300 + 40 * (round % 2), 220); } },
        { "set view extent",
            [](auto h, int round) { QuillmereViewer_SetViewExtent(h, -84 + 0.1 * round, 34, -76, 36.6); } },
        { "zoom in", [](auto h, int) { QuillmereViewer_ZoomIn(h, 1.2); } },
        { "remove layer",
            [](auto h, int) {
                if (QuillmereViewer_GetLayerCount(h) > 1)
                    QuillmereViewer_RemoveLayer(h, QuillmereViewer_GetLayerCount(h) - 1);
            } },
    };

    for (const BusyReaction& reaction : reactions) {
        SCOPED_TRACE(reaction.name);
        QuillmereViewerHandle handle = QuillmereViewer_Create(320, 220);
        ASSERT_NE(handle, nullptr);
        GisViewer& viewer = *InteropBridge::viewerFrom(handle);
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(QuillmereViewer_AddLayerFile(handle, counties.c_str()));
        QuillmereViewer_Show(handle);

        bool painting = false;
        QObject::connect(&viewer, &GisViewer::beforePaint, [&] { painting = true; });
        QObject::connect(&viewer, &GisViewer::frameRendered, [&] { painting = false; });
        int paints = 0;
        QObject::connect(&viewer, &GisViewer::frameRendered, [&] { ++paints; });

        int round = 0;
        int busyInPaint = 0;
        int busyStarts = 0;
        EventRecorder recorder;
        recorder.onEvent = [&](const QuillmereViewerEventData& data) {
            if (data.eventType != QuillmereViewerEvent_BusyChanged || data.intValue1 != 1)
                return;
            ++busyStarts;
            if (painting)
                ++busyInPaint;
            reaction.react(handle, round);
        };
        QuillmereViewer_SetEventCallback(handle, &EventRecorder::callback, &recorder);
        ASSERT_TRUE(processEventsUntil([&] { return paints > 0; }));

        // Each restyle invalidates the frame; the next paint finds it stale
        // and a render starts, with the host's change inside its busy event.
        // A host that changes the view on every start keeps the map
        // rendering, so a round waits for a start, not for the end.
        for (round = 0; round < 4; ++round) {
            const int before = busyStarts;
            const std::wstring style
                = round % 2 ? L"{\"fillColor\":\"#3366cc\"}" : L"{\"fillColor\":\"#cc6633\"}";
            ASSERT_TRUE(QuillmereViewer_SetLayerStyleJson(handle, 0, style.c_str()));
            EXPECT_TRUE(processEventsUntil([&] { return busyStarts > before; }));
        }
        EXPECT_EQ(busyInPaint, 0) << "of " << busyStarts << " busy events";
        QuillmereViewer_SetEventCallback(handle, nullptr, nullptr);
        EXPECT_TRUE(processEventsUntil([&] { return !GisViewerTestAccess::renderInProgress(viewer); }));
        QuillmereViewer_Destroy(handle);
    }
}
