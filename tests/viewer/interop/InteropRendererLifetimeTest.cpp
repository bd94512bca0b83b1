#include "InteropTestSupport.h"
#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/symbology/GisCategorizedSymbolRenderer.h"
#include "viewer/GisViewer.h"
#include "viewer/GisViewerTestAccess.h"
#include "viewer/GisViewerTestSupport.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/QuillmereViewer.h"

#include <gtest/gtest.h>

#include <memory>

// Renderers and layer coordinate systems replaced through the C interface
// while background renders ask the old ones for feature styles and
// transforms. Each replacement must wait until no job can hold the old
// object: a read of a destroyed renderer shows under AddressSanitizer, a
// replacement racing a read under ThreadSanitizer.

namespace {

using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Symbology::GisCategorizedSymbolRenderer;
using Quillmere::Tests::Viewer::processEventsUntil;
using Quillmere::Tests::Viewer::Interop::renderingViewer;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::Interop::InteropBridge;

constexpr int rounds = 12;

// Enough small squares, each with a class, that drawing them takes a while.
std::unique_ptr<GisLayerVector> classifiedLayer(int seed)
{
    auto layer = std::make_unique<GisLayerVector>(QString());
    layer->setName(QStringLiteral("classified %1").arg(seed));
    layer->open();
    for (int i = 0; i < 4000; ++i) {
        const double x = (i * 37 + seed * 11) % 500;
        const double y = (i * 53 + seed * 7) % 500;
        GisShapePolygon square;
        square.parts().append({ GisShapePoint(x, y), GisShapePoint(x + 4, y), GisShapePoint(x + 4, y + 4),
            GisShapePoint(x, y + 4), GisShapePoint(x, y) });
        layer->addPolygon(square);
        layer->setShapeAttributesById(layer->count(),
            { { QStringLiteral("kind"), QStringLiteral("k%1").arg(i % 7) }, { QStringLiteral("value"), i } });
    }
    return layer;
}

TEST(InteropRendererLifetimeTest, RenderersReplacedByDocumentAndByBuilderWhileRendersRun)
{
    const double breaks[] = { 0, 1000, 2000, 4000 };
    for (int round = 0; round < rounds; ++round) {
        QuillmereViewerHandle handle = renderingViewer(classifiedLayer);
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        EXPECT_TRUE(GisViewerTestAccess::renderInProgress(*viewer));
        for (int layer = 0; layer < 3; ++layer) {
            switch ((round + layer) % 3) {
            case 0:
                ASSERT_TRUE(QuillmereViewer_SetLayerSymbolRendererJson(handle, layer,
                    L"{\"type\":\"categorized\",\"field\":\"kind\",\"categories\":["
                    L"{\"value\":\"k1\",\"style\":{\"fillColor\":\"#00ff00\"}},{\"value\":\"k2\"}]}"));
                break;
            case 1:
                ASSERT_TRUE(QuillmereViewer_ApplyLayerCategorizedRenderer(
                    handle, layer, L"kind", L"Plasma", 10, round % 2, 10000, 0, 1, 4));
                break;
            default:
                ASSERT_TRUE(QuillmereViewer_ApplyLayerGraduatedRenderer(handle, layer, L"value",
                    4 * (round % 2), 5, nullptr, breaks, 4, 1, false, 10000, 0, 100, 1, 4));
                break;
            }
            viewer->requestAsyncRender();
        }
        // The renderers stay until a render has drawn with them.
        EXPECT_TRUE(processEventsUntil([viewer] { return !GisViewerTestAccess::renderInProgress(*viewer); }));
        ASSERT_TRUE(QuillmereViewer_SetLayerCoordinateSystemPreset(handle, round % 3, L"wgs84"));
        viewer->requestAsyncRender();
        ASSERT_TRUE(QuillmereViewer_SetLayerSymbolRendererJson(handle, round % 3, L"{}"));
        ASSERT_TRUE(QuillmereViewer_SetLayerCoordinateSystemPreset(handle, round % 3, L"webmercator"));
        EXPECT_EQ(viewer->mapLayerAt(round % 3)->coordinateSystem()->epsgCode(), 3857);
        QuillmereViewer_Destroy(handle);
    }
}

} // namespace
