#include "GisViewerTestAccess.h"
#include "GisViewerTestSupport.h"
#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisShapePolygon.h"
#include "viewer/GisViewer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>
#include <random>

using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Tests::Viewer::processEventsUntil;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;

namespace {

// A grid of small squares over (0, 0)-(1024, 768): enough features that a
// render is still drawing when the test interrupts it.
std::unique_ptr<GisLayerVector> gridLayer()
{
    auto layer = std::make_unique<GisLayerVector>(QString());
    layer->open();
    for (int y = 0; y < 768; y += 12) {
        for (int x = 0; x < 1024; x += 12) {
            GisShapePolygon polygon;
            polygon.parts().append({ GisShapePoint(x, y), GisShapePoint(x + 9, y), GisShapePoint(x + 9, y + 9),
                GisShapePoint(x, y + 9), GisShapePoint(x, y) });
            layer->addPolygon(polygon);
        }
    }
    GisLayerStyle style;
    style.setFillColor(QStringLiteral("#3060c0"));
    style.setFillOpacity(255);
    style.setLineColor(QStringLiteral("#00000000"));
    layer->style() = style;
    return layer;
}

std::unique_ptr<GisViewer> mapViewer()
{
    auto viewer = std::make_unique<GisViewer>();
    viewer->resize(1024, 768);
    viewer->addLayer(gridLayer());
    viewer->setViewExtent(GisExtent(0, 0, 1024, 768));
    return viewer;
}

void spinMicroseconds(int us)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.nsecsElapsed() < qint64(us) * 1000)
        QCoreApplication::processEvents();
}

} // namespace

TEST(GisViewerRenderJobLifetime, DestroyingTheViewerAtAnyMomentOfARenderIsSafe)
{
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> delay(0, 15000);
    for (int i = 0; i < 100; ++i) {
        auto viewer = mapViewer();
        viewer->requestAsyncRender();
        spinMicroseconds(delay(random));
        // The destructor waits for the job thread and the pool; the calls
        // they posted find the viewer gone and do nothing.
        viewer.reset();
        QCoreApplication::processEvents();
    }
}

TEST(GisViewerRenderJobLifetime, InvalidatingWhileTilesAreDrawnAlwaysEndsInACurrentFrame)
{
    auto viewer = mapViewer();
    ASSERT_TRUE(processEventsUntil([&] { return !GisViewerTestAccess::renderInProgress(*viewer); }));
    std::mt19937 random(7);
    std::uniform_int_distribution<int> delay(0, 3000);
    for (int i = 0; i < 1000; ++i) {
        if (!GisViewerTestAccess::renderInProgress(*viewer))
            viewer->requestAsyncRender();
        spinMicroseconds(delay(random));
        viewer->invalidateRenderCache(false, false);
    }
    viewer->requestAsyncRender();
    ASSERT_TRUE(processEventsUntil([&] {
        return !GisViewerTestAccess::renderInProgress(*viewer)
            && GisViewerTestAccess::committedSnapshot(*viewer).generation
            == GisViewerTestAccess::renderGeneration(*viewer);
    }));
    const QPointF inside = viewer->worldToScreen(GisShapePoint(4.5, 4.5));
    EXPECT_EQ(GisViewerTestAccess::committedSnapshot(*viewer).image.pixelColor(inside.toPoint()),
        QColor(0x30, 0x60, 0xc0));
}
