#include "viewer/controls/GisMiniMap.h"

#include "viewer/GisViewer.h"
#include "viewer/GisViewerTestSupport.h"
#include "viewer/controls/ControlsTestSupport.h"
#include "viewer/controls/GisScaleBar.h"

#include <QImage>
#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using namespace Quillmere::Tests::Viewer::Controls;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolyline;
using Quillmere::Tests::Viewer::expectExtent;
using Quillmere::Tests::Viewer::squareLayer;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Controls::Minimap::GisMiniMap;
using Quillmere::Viewer::Controls::Minimap::GisMiniMapAnchor;
using Quillmere::Viewer::Controls::ScaleBar::GisScaleBar;
using Quillmere::Viewer::Controls::ScaleBar::GisScaleBarAnchor;

const QColor amber(245, 158, 11);
const QColor panel(250, 251, 250, 238);

// A 400 x 300 viewer looking at (0, 0)-(40, 30) of a red square (0, 0)-(100, 100),
// and a 220 x 150 mini map on it, whose content is (8, 8) 203 x 133.
struct Scene
{
    std::unique_ptr<GisViewer> viewer = viewerShowing(QSize(400, 300), nullptr, GisExtent(0, 0, 40, 30));
    GisMiniMap* miniMap = nullptr;

    Scene()
    {
        viewer->addLayer(squareLayer(0, 0, 100, 100, QStringLiteral("#ff0000")));
        viewer->setViewExtent(GisExtent(0, 0, 40, 30));
        miniMap = new GisMiniMap(viewer.get());
        miniMap->setViewer(viewer.get());
        miniMap->resize(220, 150);
    }
};

// The square, widened about its centre to the content's aspect.
GisExtent expectedOverview()
{
    const double width = 100.0 * 203.0 / 133.0;
    return GisExtent(50 - width / 2, 0, 50 + width / 2, 100);
}

QPoint mapped(const GisShapePoint& world)
{
    const GisExtent e = expectedOverview();
    return QPoint(int(8 + 203 * (world.x() - e.xMin()) / e.width()),
        int(8 + 133 - 133 * (world.y() - e.yMin()) / e.height()));
}

TEST(GisMiniMap, DrawsTheOverviewUnderTheAmberViewRectangle)
{
    Scene scene;
    expectExtent(scene.miniMap->adjustedOverviewExtent(QRectF(8, 8, 203, 133)), expectedOverview(), 1e-9);
    const QImage image = rendered(*scene.miniMap);
    // The square away from the view, the view's edge, the wash inside it.
    const QPoint square = mapped(GisShapePoint(80, 20));
    EXPECT_TRUE(colorNear(image, square.x(), square.y(), QColor(255, 0, 0), 3));
    const QRectF view(mapped(GisShapePoint(0, 30)), mapped(GisShapePoint(40, 0)));
    EXPECT_TRUE(colorNear(image, int(view.center().x()), int(view.top()), amber, 10));
    const QColor washed = image.pixelColor(view.center().toPoint());
    EXPECT_GT(washed.red(), 240);
    EXPECT_GE(washed.green(), 15);
    EXPECT_LE(washed.green(), 35);
    // Outside the square the overview's background; the border is the panel.
    const QPoint left = mapped(GisShapePoint(-20, 50));
    // (drawn over the panel's own fill, so nearly opaque)
    EXPECT_TRUE(colorNear(image, left.x(), left.y(), QColor(250, 251, 250, 254), 3));
    EXPECT_TRUE(colorNear(image, 4, 70, panel, 3));

    // Without a viewer only the panel and its border.
    GisMiniMap bare;
    bare.resize(220, 150);
    const QImage empty = rendered(bare);
    EXPECT_TRUE(colorNear(empty, 110, 75, panel, 3));
}

// A pan repaints over the kept image; a layer signal draws it again.
TEST(GisMiniMap, KeepsItsOverviewAcrossPansAndRedrawsOnLayerSignals)
{
    Scene scene;
    const QPoint square = mapped(GisShapePoint(80, 20));
    QImage image = rendered(*scene.miniMap);
    ASSERT_TRUE(colorNear(image, square.x(), square.y(), QColor(255, 0, 0), 3));

    // The style changes without telling anyone, so only a redrawn overview
    // can show it.
    scene.viewer->mapLayerAt(0)->style().setFillColor(QStringLiteral("#0000ff"));
    scene.viewer->setViewExtent(GisExtent(50, 60, 90, 90));
    image = rendered(*scene.miniMap);
    EXPECT_TRUE(colorNear(image, square.x(), square.y(), QColor(255, 0, 0), 12));
    const QPoint oldView = mapped(GisShapePoint(20, 15));
    EXPECT_TRUE(colorNear(image, oldView.x(), oldView.y(), QColor(255, 0, 0), 3));

    emit scene.viewer->layerOrderChanged();
    image = rendered(*scene.miniMap);
    EXPECT_TRUE(colorNear(image, oldView.x(), oldView.y(), QColor(0, 0, 255), 3));

    // With no layer shown the view itself is the overview, spanning the
    // content's full width or height, redrawn on each view change.
    scene.viewer->setLayerVisible(0, false);
    expectExtent(scene.miniMap->overviewExtent(), scene.viewer->viewExtent());
    const GisExtent view = scene.viewer->viewExtent();
    const QRectF content(8, 8, 203, 133);
    const QRectF rect
        = scene.miniMap->extentToRect(view, scene.miniMap->adjustedOverviewExtent(content), content);
    EXPECT_TRUE(std::abs(rect.width() - 203) < 1e-9 || std::abs(rect.height() - 133) < 1e-9);
}

TEST(GisMiniMap, GivesALineAnAreaAndComparesExtentsFuzzily)
{
    auto viewer = viewerShowing(QSize(400, 300), nullptr, GisExtent(0, 0, 40, 30));
    auto points = std::make_unique<GisLayerVector>(QString());
    points->open();
    points->addPoint(GisShapePoint(5, 5));
    auto lines = std::make_unique<GisLayerVector>(QString());
    lines->open();
    GisShapePolyline polyline;
    polyline.parts().append({ GisShapePoint(5, 0), GisShapePoint(5, 100) });
    lines->addPolyline(polyline);
    const GisLayerVector* pointLayer = points.get();
    viewer->addLayer(std::move(points));
    viewer->addLayer(std::move(lines));
    GisMiniMap miniMap(viewer.get());
    miniMap.setViewer(viewer.get());
    const QRectF square(0, 0, 100, 100);

    for (int i = 0; i < viewer->layerCount(); ++i)
        viewer->setLayerVisible(i, viewer->mapLayerAt(i) != pointLayer);
    // A vertical line 100 high: 1 each side across, 100 above and below.
    expectExtent(miniMap.adjustedOverviewExtent(square), GisExtent(-145, -100, 155, 200), 1e-6);
    for (int i = 0; i < viewer->layerCount(); ++i)
        viewer->setLayerVisible(i, viewer->mapLayerAt(i) == pointLayer);
    // A point's own extent is a tiny square rather than no area at all: the
    // overview centres on it as it is.
    EXPECT_DOUBLE_EQ(miniMap.adjustedOverviewExtent(square).center().x(), 5.0);
    EXPECT_DOUBLE_EQ(miniMap.adjustedOverviewExtent(square).center().y(), 5.0);

    const GisExtent empty;
    const GisExtent one(0, 1, 2, 3);
    EXPECT_TRUE(GisMiniMap::sameExtent(empty, empty));
    EXPECT_FALSE(GisMiniMap::sameExtent(empty, one));
    EXPECT_TRUE(GisMiniMap::sameExtent(one, GisExtent(0, 1, 2, 3 + 1e-13)));
    EXPECT_FALSE(GisMiniMap::sameExtent(one, GisExtent(0, 1, 2, 3 + 1e-9)));
    EXPECT_FALSE(GisMiniMap::sameExtent(one, GisExtent(1e-300, 1, 2, 3)));
    expectExtent(GisMiniMap::normalizedExtent(5, 1, -2, 7), -2, 1, 5, 7);
}

TEST(GisMiniMap, PressesAndDragsInsideTheOverviewRecentreTheView)
{
    Scene scene;
    const GisExtent before = scene.viewer->viewExtent();
    // (8, 8) 204 x 134 is inside, edges included; the border is not.
    for (const QPointF& outside : { QPointF(7.5, 50), QPointF(50, 142.5), QPointF(213, 50) }) {
        sendMouse(*scene.miniMap, QEvent::MouseButtonPress, outside);
        expectExtent(scene.viewer->viewExtent(), before);
    }
    sendMouse(*scene.miniMap, QEvent::MouseButtonPress, QPointF(50, 50), Qt::RightButton, Qt::RightButton);
    expectExtent(scene.viewer->viewExtent(), before);

    const QRectF hit(8, 8, 204, 134);
    const GisExtent overview = scene.miniMap->adjustedOverviewExtent(hit);
    sendMouse(*scene.miniMap, QEvent::MouseButtonPress, QPointF(110, 75));
    GisShapePoint centre = scene.miniMap->miniMapToWorld(QPointF(110, 75), overview, hit);
    expectExtent(scene.viewer->viewExtent(),
        GisExtent(centre.x() - 20, centre.y() - 15, centre.x() + 20, centre.y() + 15), 1e-9);

    sendMouse(*scene.miniMap, QEvent::MouseMove, QPointF(8, 8));
    centre = scene.miniMap->miniMapToWorld(QPointF(8, 8), overview, hit);
    EXPECT_NEAR(scene.viewer->viewExtent().center().x(), centre.x(), 1e-9);
    EXPECT_NEAR(scene.viewer->viewExtent().center().y(), centre.y(), 1e-9);
    const GisExtent dragged = scene.viewer->viewExtent();
    sendMouse(*scene.miniMap, QEvent::MouseMove, QPointF(2, 2));
    expectExtent(scene.viewer->viewExtent(), dragged);
    sendMouse(*scene.miniMap, QEvent::MouseMove, QPointF(100, 100), Qt::NoButton, Qt::NoButton);
    expectExtent(scene.viewer->viewExtent(), dragged);
}

// Both corner controls follow the same placement through parent resizes.
template <typename Control, typename Anchor>
void checkPlacement(const QSize& size)
{
    QWidget parent;
    parent.resize(400, 300);
    auto* control = new Control(&parent);
    control->resize(size);
    parent.show();
    const int w = size.width();
    const int h = size.height();
    struct Case
    {
        int anchor;
        QPoint position;
    };
    for (const Case& c : std::vector<Case> { { 1, QPoint(16, 16) }, { 2, QPoint(400 - w - 16, 16) },
             { 3, QPoint(16, 300 - h - 16) }, { 4, QPoint(400 - w - 16, 300 - h - 16) } }) {
        control->setAnchor(static_cast<Anchor>(c.anchor));
        EXPECT_EQ(control->pos(), c.position) << c.anchor;
    }
    parent.resize(500, 420);
    QApplication::sendPostedEvents();
    EXPECT_EQ(control->pos(), QPoint(500 - w - 16, 420 - h - 16));
    control->setAnchorMargins(QMargins(1, 2, 3, 4));
    EXPECT_EQ(control->pos(), QPoint(500 - w - 3, 420 - h - 4));
    // Too small a parent puts the control at 0.
    parent.resize(w, h);
    QApplication::sendPostedEvents();
    EXPECT_EQ(control->pos(), QPoint(0, 0));
    // A value that names no corner keeps the position and stops following.
    control->move(30, 40);
    control->setAnchor(static_cast<Anchor>(7));
    parent.resize(600, 500);
    QApplication::sendPostedEvents();
    EXPECT_EQ(control->pos(), QPoint(30, 40));
    control->setAnchor(Anchor::None);
    parent.resize(610, 510);
    QApplication::sendPostedEvents();
    EXPECT_EQ(control->pos(), QPoint(30, 40));
}

TEST(GisMiniMap, AnchorsFollowTheParentsCorners)
{
    checkPlacement<GisMiniMap, GisMiniMapAnchor>(QSize(220, 150));
    checkPlacement<GisScaleBar, GisScaleBarAnchor>(QSize(180, 52));
    GisMiniMap miniMap;
    GisScaleBar scaleBar;
    EXPECT_EQ(miniMap.minimumSize(), QSize(140, 90));
    EXPECT_EQ(scaleBar.minimumSize(), QSize(120, 44));
}

} // namespace
