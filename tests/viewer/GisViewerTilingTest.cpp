#include "core/layers/GisLayerRaster.h"
#include "core/layers/GisLayerVector.h"
#include "viewer/GisViewer.h"

#include <QImage>
#include <gtest/gtest.h>

#include <memory>

using Quillmere::Core::Layers::GisLayerRaster;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::LayerEntry;
using Quillmere::Viewer::Rendering::RenderContext;

namespace {

class StubRaster : public GisLayerRaster
{
public:
    void open() override {}
    void close() override {}
    const QImage& image() const override { return m_image; }

private:
    QImage m_image;
};

RenderContext sizedContext(int width, int height)
{
    RenderContext context;
    context.extent = GisExtent(0, 0, width, height);
    context.queryExtent = context.extent;
    context.size = QSize(width, height);
    context.scale = 1.0;
    return context;
}

} // namespace

TEST(GisViewerTiling, TilesFollowTheGridRowByRowUnlessARasterIsVisible)
{
    GisViewer viewer;
    GisLayerVector vector { QString() };
    StubRaster raster;
    StubRaster hiddenRaster;
    hiddenRaster.setVisible(false);

    struct Case
    {
        QSize size;
        QList<LayerEntry> layers;
        QList<QRect> tiles;
    };
    const QList<Case> cases {
        { QSize(1000, 700), { { &vector, nullptr } },
            { QRect(0, 0, 512, 512), QRect(512, 0, 488, 512), QRect(0, 512, 512, 188),
                QRect(512, 512, 488, 188) } },
        { QSize(1100, 300), { { &vector, nullptr }, { &hiddenRaster, nullptr } },
            { QRect(0, 0, 512, 300), QRect(512, 0, 512, 300), QRect(1024, 0, 76, 300) } },
        { QSize(300, 200), { { &vector, nullptr } }, { QRect(0, 0, 300, 200) } },
        { QSize(1000, 700), {}, { QRect(0, 0, 512, 512), QRect(512, 0, 488, 512), QRect(0, 512, 512, 188),
                                    QRect(512, 512, 488, 188) } },
        // A visible raster anywhere in the list: one tile, whatever the size.
        { QSize(1000, 700), { { &vector, nullptr }, { &raster, nullptr } }, { QRect(0, 0, 1000, 700) } },
        { QSize(0, 700), { { &vector, nullptr } }, {} },
        { QSize(1000, -1), { { &raster, nullptr } }, {} },
    };
    for (const Case& c : cases) {
        RenderContext context = sizedContext(c.size.width(), c.size.height());
        context.layers = c.layers;
        EXPECT_EQ(viewer.createRenderTiles(context), c.tiles)
            << c.size.width() << "x" << c.size.height() << " with " << c.layers.size() << " layers";
    }
    EXPECT_EQ(GisViewer::renderTileSize(sizedContext(10, 10)), 512);
}

TEST(GisViewerTiling, TileExtentsInvertTheViewTransformWithAnEightPixelMargin)
{
    GisViewer viewer;
    struct Case
    {
        GisExtent extent;
        double scale;
        double horizontalPadding;
        double verticalPadding;
        QRect tile;
        GisExtent expected;
    };
    const QList<Case> cases {
        { GisExtent(0, 0, 1000, 700), 1.0, 0, 0, QRect(0, 0, 512, 512), GisExtent(-8, 181, 519, 708) },
        // Right and bottom edges are the tile's last pixels, not one past.
        { GisExtent(0, 0, 1000, 700), 1.0, 0, 0, QRect(512, 512, 488, 188), GisExtent(504, -7, 1007, 196) },
        // Two pixels a unit, paddings shift the pixels before scaling back.
        { GisExtent(100, 200, 600, 550), 2.0, 10, 4, QRect(0, 0, 512, 512),
            GisExtent(100 - 18 / 2.0, 550 - 515 / 2.0, 100 + 509 / 2.0, 550 + 12 / 2.0) },
        // Without a scale the whole view is queried.
        { GisExtent(0, 0, 1000, 700), 0.0, 0, 0, QRect(512, 0, 488, 512), GisExtent(0, 0, 1000, 700) },
    };
    for (const Case& c : cases) {
        RenderContext context;
        context.extent = c.extent;
        context.scale = c.scale;
        context.horizontalPadding = c.horizontalPadding;
        context.verticalPadding = c.verticalPadding;
        const GisExtent extent = viewer.tileWorldExtent(context, c.tile);
        EXPECT_DOUBLE_EQ(extent.xMin(), c.expected.xMin());
        EXPECT_DOUBLE_EQ(extent.yMin(), c.expected.yMin());
        EXPECT_DOUBLE_EQ(extent.xMax(), c.expected.xMax());
        EXPECT_DOUBLE_EQ(extent.yMax(), c.expected.yMax());
    }
}

TEST(GisViewerTiling, ATileContextKeepsTheViewAndHasAFlagOfItsOwn)
{
    GisViewer viewer;
    RenderContext context = sizedContext(1000, 700);
    context.externalResourcesComplete = std::make_shared<std::atomic<bool>>(true);
    const QRect tile(512, 0, 488, 512);

    const RenderContext first = viewer.createTileRenderContext(context, tile);
    const RenderContext second = viewer.createTileRenderContext(context, tile);
    EXPECT_EQ(first.size, context.size);
    EXPECT_EQ(first.extent.xMin(), 0.0);
    EXPECT_EQ(first.extent.xMax(), 1000.0);
    EXPECT_EQ(first.scale, context.scale);
    EXPECT_EQ(first.target, tile);
    EXPECT_DOUBLE_EQ(first.queryExtent.xMin(), 504.0);
    EXPECT_DOUBLE_EQ(first.queryExtent.yMax(), 708.0);

    ASSERT_TRUE(first.externalResourcesComplete);
    first.externalResourcesComplete->store(false);
    EXPECT_TRUE(context.externalResourcesComplete->load());
    ASSERT_TRUE(second.externalResourcesComplete);
    EXPECT_TRUE(second.externalResourcesComplete->load());
}
