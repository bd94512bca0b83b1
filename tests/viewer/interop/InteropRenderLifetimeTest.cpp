#include "InteropTestSupport.h"
#include "core/coordinate_systems/CoordinateSystemFactory.h"
#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisShapePolygon.h"
#include "support/TestData.h"
#include "support/Watchdog.h"
#include "viewer/GisViewer.h"
#include "viewer/GisViewerTestAccess.h"
#include "viewer/GisViewerTestSupport.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Styles replaced, layers cleared and viewers destroyed through the C
// interface while background renders draw the same layers. A render reads the
// styles and the layers the interface loaded without locks, so each of these
// must wait for it (or leave the layers to the viewer) before changing or
// freeing anything: a read of freed memory shows under AddressSanitizer, a
// write racing a read under ThreadSanitizer.

namespace {

using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Tests::Viewer::processEventsUntil;
using Quillmere::Tests::Viewer::Interop::denseLayer;
using Quillmere::Tests::Viewer::Interop::renderingViewer;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::Interop::InteropBridge;

constexpr int rounds = 12;

using Quillmere::Tests::Watchdog;

TEST(InteropRenderLifetimeTest, StylesReplacedWhileRendersRun)
{
    for (int round = 0; round < rounds; ++round) {
        QuillmereViewerHandle handle = renderingViewer(denseLayer);
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        EXPECT_TRUE(GisViewerTestAccess::renderInProgress(*viewer));
        const wchar_t* style = round % 2 ? L"{\"fillColor\":\"#00ff00\",\"lineWidth\":2}"
                                         : L"{\"fillColor\":\"#0000ff\",\"labelField\":\"x\"}";
        for (int layer = 0; layer < 3; ++layer) {
            ASSERT_TRUE(QuillmereViewer_SetLayerStyleJson(handle, layer, style));
            viewer->requestAsyncRender();
        }
        EXPECT_EQ(viewer->mapLayerAt(2)->style().fillColor(),
            round % 2 ? QStringLiteral("#00ff00") : QStringLiteral("#0000ff"));
        QuillmereViewer_Destroy(handle);
    }
}

TEST(InteropRenderLifetimeTest, LayersClearedWhileRendersRun)
{
    for (int round = 0; round < rounds; ++round) {
        QuillmereViewerHandle handle = renderingViewer(denseLayer);
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        EXPECT_TRUE(GisViewerTestAccess::renderInProgress(*viewer));
        if (round % 2)
            QuillmereViewer_ClearAll(handle);
        else
            QuillmereViewer_ClearLayers(handle);
        EXPECT_EQ(viewer->layerCount(), 0);
        EXPECT_EQ(InteropBridge::ownedLayerCount(viewer), 0);
        // Every other round lets the viewer finish and release what it was
        // handed; the others destroy it with the layers still parked.
        if (round % 2)
            EXPECT_TRUE(
                processEventsUntil([viewer] { return !GisViewerTestAccess::renderInProgress(*viewer); }));
        QuillmereViewer_Destroy(handle);
    }
}

TEST(InteropRenderLifetimeTest, ProjectsOpenedAndClosedWhileRendersRun)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::wstring project = folder.filePath(QStringLiteral("map.qmp")).toStdWString();
    {
        QuillmereViewerHandle source = QuillmereViewer_Create(100, 100);
        const std::wstring lux
            = Quillmere::Tests::copySample(folder, QStringLiteral("vector/lux.shp")).toStdWString();
        ASSERT_TRUE(QuillmereViewer_AddLayerFile(source, lux.c_str()));
        ASSERT_TRUE(QuillmereViewer_SaveProject(source, project.c_str()));
        QuillmereViewer_Destroy(source);
    }
    for (int round = 0; round < rounds; ++round) {
        QuillmereViewerHandle handle = renderingViewer(denseLayer);
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        EXPECT_TRUE(GisViewerTestAccess::renderInProgress(*viewer));
        // The open replaces the map while the loaded layers stay allocated;
        // the close frees them.
        ASSERT_TRUE(QuillmereViewer_OpenProject(handle, project.c_str()));
        EXPECT_EQ(viewer->layerCount(), 1);
        EXPECT_EQ(InteropBridge::ownedLayerCount(viewer), 3);
        viewer->requestAsyncRender();
        QuillmereViewer_CloseProject(handle);
        EXPECT_EQ(viewer->layerCount(), 0);
        EXPECT_EQ(InteropBridge::ownedLayerCount(viewer), 0);
        if (round % 2)
            EXPECT_TRUE(
                processEventsUntil([viewer] { return !GisViewerTestAccess::renderInProgress(*viewer); }));
        QuillmereViewer_Destroy(handle);
    }
}

TEST(InteropRenderLifetimeTest, ViewersDestroyedWhileRendersRun)
{
    for (int round = 0; round < rounds; ++round) {
        QuillmereViewerHandle handle = renderingViewer(denseLayer);
        EXPECT_TRUE(GisViewerTestAccess::renderInProgress(*InteropBridge::viewerFrom(handle)));
        QuillmereViewer_Destroy(handle);
        QuillmereViewer_ProcessEvents();
    }
}

TEST(InteropRenderLifetimeTest, ExtremeViewExtentsNeitherHangRendersNorDestroy)
{
    // Sanitized builds are slow, and a machine loaded to four times its
    // cores has taken over 120 s here, but a hang would never end at all.
    Watchdog watchdog(std::chrono::seconds(540), "render lifetime test");
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::vector<std::wstring> paths;
    for (const char* sample : { "vector/nc.shp", "vector/naturalearth_lowres.shp", "vector/lux.shp",
             "vector/cycle_hire.geojson", "raster/elev.tif" }) {
        QUILLMERE_REQUIRE_SAMPLE(sample);
        paths.push_back(Quillmere::Tests::copySample(folder, QString::fromUtf8(sample)).toStdWString());
    }

    struct System
    {
        const char* name;
        std::function<bool(QuillmereViewerHandle)> apply;
    };
    const auto preset = [](const wchar_t* name) {
        return [name](QuillmereViewerHandle handle) {
            return QuillmereViewer_SetCoordinateSystemPreset(handle, name);
        };
    };
    const System systems[] = {
        { "Web Mercator", preset(L"webmercator") },
        { "WGS 84", preset(L"wgs84") },
        { "UTM zone 32N",
            [](QuillmereViewerHandle handle) {
                auto utm = Quillmere::Core::CoordinateSystems::CoordinateSystemFactory::fromEpsg(32632);
                if (!utm)
                    return false;
                InteropBridge::viewerFrom(handle)->setCoordinateSystem(std::move(utm));
                return true;
            } },
        { "Mollweide", preset(L"mollweide") },
    };
    // The whole range of doubles, far beyond the system on one side, a sliver
    // reaching from the map out to the limit, a point-sized view far away.
    const GisExtent extents[] = { GisExtent(-1e300, -1e300, 1e300, 1e300), GisExtent(1e15, 1e15, 2e15, 2e15),
        GisExtent(0, -1, 1e300, 1), GisExtent(-1e12, -1e12, -1e12 + 1, -1e12 + 1) };

    for (const System& system : systems) {
        SCOPED_TRACE(system.name);
        QuillmereViewerHandle handle = QuillmereViewer_Create(300, 200);
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        for (const std::wstring& path : paths)
            ASSERT_TRUE(QuillmereViewer_AddLayerFile(handle, path.c_str()));
        ASSERT_TRUE(system.apply(handle));
        for (const GisExtent& extent : extents) {
            SCOPED_TRACE(testing::Message()
                << extent.xMin() << ", " << extent.yMin() << ", " << extent.xMax() << ", " << extent.yMax());
            QuillmereViewer_SetViewExtent(handle, extent.xMin(), extent.yMin(), extent.xMax(), extent.yMax());
            viewer->requestAsyncRender();
            // What the view shows of each layer is found at once, nothing
            // or little: the render ends with a frame of this view.
            EXPECT_TRUE(processEventsUntil([viewer] {
                return !GisViewerTestAccess::renderInProgress(*viewer)
                    && GisViewerTestAccess::committedSnapshot(*viewer).generation
                    == GisViewerTestAccess::renderGeneration(*viewer);
            }));
        }
        // A render of the widest view is under way when the viewer goes.
        QuillmereViewer_SetViewExtent(handle, -1e300, -1e300, 1e300, 1e300);
        viewer->requestAsyncRender();
        EXPECT_TRUE(GisViewerTestAccess::renderInProgress(*viewer));
        // It returns: the workers give up the view at once. A transformation
        // of it that never ends would hold Destroy for good, and the suite's
        // per-test time-out reports that hang; how long Destroy takes is no
        // measure here.
        QuillmereViewer_Destroy(handle);
    }
}

} // namespace
