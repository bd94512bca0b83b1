#include "InteropTestSupport.h"
#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisShapePolygon.h"
#include "support/TestData.h"
#include "viewer/GisViewer.h"
#include "viewer/GisViewerTestAccess.h"
#include "viewer/GisViewerTestSupport.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <string>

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

} // namespace
