#include "GisViewerTestAccess.h"
#include "GisViewerTestSupport.h"
#include "core/common/Logger.h"
#include "core/layers/GisLayerVector.h"
#include "viewer/GisViewer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QResizeEvent>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using Quillmere::Core::Common::Logger;
using Quillmere::Core::Common::LoggingMode;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapeType;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Tests::Viewer::TemporaryLog;
using Quillmere::Tests::Viewer::expectExtent;

// Runs the event loop until the condition holds (or two minutes pass: it ends
// as soon as the condition holds, and a busy machine may be slow); the timers
// under test fire from the loop, so waiting alone would see nothing.
bool pumpUntil(const std::function<bool()>& condition, int timeoutMs = 120000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// Runs the event loop for a while, so that pending timers get their chance.
void pumpFor(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

void sendWheel(GisViewer& viewer, const QPointF& position, const QPoint& pixelDelta, const QPoint& angleDelta)
{
    QWheelEvent event(
        position, position, pixelDelta, angleDelta, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    event.ignore();
    QCoreApplication::sendEvent(&viewer, &event);
    EXPECT_TRUE(event.isAccepted());
}

// The view signals in the order they arrive, while the recorder exists.
class ViewSignals
{
public:
    explicit ViewSignals(GisViewer& viewer)
    {
        QObject::connect(&viewer, &GisViewer::visibleExtentChanged, &m_context,
            [this](const GisExtent&) { events << QStringLiteral("visibleExtentChanged"); });
        QObject::connect(&viewer, &GisViewer::zoomChanged, &m_context,
            [this](double) { events << QStringLiteral("zoomChanged"); });
        QObject::connect(&viewer, &GisViewer::viewChanged, &m_context,
            [this] { events << QStringLiteral("viewChanged"); });
    }
    int count(const char* name) const { return int(events.count(QString::fromLatin1(name))); }
    QStringList events;

private:
    QObject m_context;
};

const QStringList zoomSignals { QStringLiteral("visibleExtentChanged"), QStringLiteral("zoomChanged"),
    QStringLiteral("viewChanged") };

// A hidden 900 × 600 viewer showing (-25, 0) – (125, 100) at 6 pixels per
// map unit.
class GisViewerZoom : public ::testing::Test
{
protected:
    void SetUp() override
    {
        viewer.resize(900, 600);
        viewer.setViewExtent(GisExtent(0, 0, 100, 100));
    }

    GisViewer viewer;
};

TEST_F(GisViewerZoom, ZoomBoxNeedsFivePixelsEachWay)
{
    struct Case
    {
        const char* name;
        QRect rect;
        bool zooms;
    };
    const Case cases[] = {
        { "4 pixels wide", QRect(150, 0, 4, 100), false },
        { "4 pixels high", QRect(150, 0, 100, 4), false },
        { "a click", QRect(150, 0, 1, 1), false },
        { "5 by 5 pixels", QRect(150, 0, 5, 5), true },
        { "100 by 50 pixels", QRect(300, 120, 100, 50), true },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        viewer.setViewExtent(GisExtent(0, 0, 100, 100));
        const GisShapePoint topLeft = viewer.screenToWorld(QPointF(row.rect.left(), row.rect.top()));
        const GisShapePoint bottomRight = viewer.screenToWorld(QPointF(row.rect.right(), row.rect.bottom()));
        ViewSignals seen(viewer);
        viewer.zoomTo(row.rect);
        if (!row.zooms) {
            EXPECT_TRUE(seen.events.isEmpty());
            expectExtent(viewer.viewExtent(), GisExtent(-25, 0, 125, 100));
            continue;
        }
        EXPECT_EQ(seen.events, zoomSignals);
        // The box's corner pixels bound the new view, fitted to the widget.
        const GisExtent box(topLeft.x(), topLeft.y(), bottomRight.x(), bottomRight.y());
        expectExtent(viewer.viewExtent(), viewer.adjustExtentToViewport(box));
        EXPECT_GT(viewer.scale(), 6.0);
    }

    // Nothing is shown, so there is nothing to zoom into.
    GisViewer empty;
    empty.resize(900, 600);
    ViewSignals seen(empty);
    empty.zoomTo(QRect(10, 10, 100, 100));
    EXPECT_TRUE(seen.events.isEmpty());
    EXPECT_TRUE(empty.viewExtent().isEmpty());
}

TEST_F(GisViewerZoom, ZoomInAndOutAboutTheWidgetCentre)
{
    struct Case
    {
        const char* name;
        bool in;
        double factor;
        double expectedScale;
    };
    const Case cases[] = {
        { "in by 3", true, 3.0, 18.0 },
        { "in by 0.5 means in by 2", true, 0.5, 12.0 },
        { "in by 1 means in by 2", true, 1.0, 12.0 },
        { "out by 4", false, 4.0, 1.5 },
        { "out by 1 means out by 2", false, 1.0, 3.0 },
        { "out by 0.25 means out by 2", false, 0.25, 3.0 },
    };
    // (899 / 2, 599 / 2) in whole pixels.
    const QPointF centre(449, 299);
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        viewer.setViewExtent(GisExtent(0, 0, 100, 100));
        const GisShapePoint fixed = viewer.screenToWorld(centre);
        ViewSignals seen(viewer);
        if (row.in)
            viewer.zoomIn(row.factor);
        else
            viewer.zoomOut(row.factor);
        EXPECT_EQ(seen.events, zoomSignals);
        EXPECT_NEAR(viewer.scale(), row.expectedScale, 1e-9);
        const GisShapePoint after = viewer.screenToWorld(centre);
        EXPECT_NEAR(after.x(), fixed.x(), 1e-9);
        EXPECT_NEAR(after.y(), fixed.y(), 1e-9);
    }
}

TEST_F(GisViewerZoom, ZoomAtPointKeepsTheWorldPointUnderIt)
{
    const QPoint corner(0, 0);
    viewer.zoomAtPoint(corner, 2.0);
    expectExtent(viewer.viewExtent(), GisExtent(-25, 50, 50, 100));
    viewer.zoomAtPoint(QPoint(900, 600), 0.5);
    expectExtent(viewer.viewExtent(), GisExtent(-100, 50, 50, 150));

    // Factors that mean no zoom are ignored without a signal.
    const GisExtent before = viewer.viewExtent();
    ViewSignals seen(viewer);
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    for (const double factor : { 0.0, -2.0, nan, infinity })
        viewer.zoomAtPoint(QPoint(100, 100), factor);
    viewer.zoomIn(nan);
    viewer.zoomIn(infinity);
    viewer.zoomOut(nan);
    viewer.zoomOut(infinity);
    EXPECT_TRUE(seen.events.isEmpty());
    expectExtent(viewer.viewExtent(), before);
}

TEST_F(GisViewerZoom, ZoomToLayerLeavesAMarginAndRefusesBadIndexes)
{
    auto area = GisLayerVector::createInMemory(
        QStringLiteral("area"), GisShapeType::Point, GisExtent(0, 0, 100, 50));
    area->addPoint(GisShapePoint(50, 25));
    // A north–south line: no width, so a map unit on each side.
    auto line
        = GisLayerVector::createInMemory(QStringLiteral("line"), GisShapeType::Point, GisExtent(5, 0, 5, 10));
    line->addPoint(GisShapePoint(5, 5));
    viewer.addLayer(area.get());
    viewer.addLayer(line.get());
    ASSERT_EQ(viewer.layerCount(), 2);

    viewer.setViewExtent(GisExtent(1000, 1000, 1100, 1100));
    const GisExtent before = viewer.viewExtent();
    ViewSignals seen(viewer);
    for (const int index : { -1, 2, 1000 })
        EXPECT_FALSE(viewer.zoomToLayer(index)) << index;
    EXPECT_TRUE(seen.events.isEmpty());
    expectExtent(viewer.viewExtent(), before);

    EXPECT_TRUE(viewer.zoomToLayer(1));
    EXPECT_EQ(seen.events, zoomSignals);
    expectExtent(viewer.viewExtent(), viewer.adjustExtentToViewport(GisExtent(-5, -2.5, 105, 52.5)));
    EXPECT_TRUE(viewer.zoomToLayer(0));
    expectExtent(viewer.viewExtent(), viewer.adjustExtentToViewport(GisExtent(4, -0.5, 6, 10.5)));
}

TEST_F(GisViewerZoom, WheelZoomsAboutThePointer)
{
    struct Case
    {
        const char* name;
        QPoint pixelDelta;
        QPoint angleDelta;
        double factor; // 1: no zoom
    };
    const Case cases[] = {
        { "one notch forward", {}, { 0, 120 }, 1.25 },
        { "one notch back", {}, { 0, -120 }, 1.0 / 1.25 },
        { "half a notch", {}, { 0, 60 }, std::pow(1.25, 0.5) },
        { "the angle wins over pixels", { 0, 240 }, { 0, -120 }, 1.0 / 1.25 },
        { "horizontal only", {}, { 120, 0 }, 1.0 },
        { "a touchpad's 240 pixels", { 0, 240 }, {}, 1.25 },
        { "a touchpad's 20 pixels", { 0, 20 }, {}, std::pow(1.25, 20.0 / 240.0) },
        { "a touchpad's 19 pixels", { 0, 19 }, {}, 1.0 },
        { "a touchpad's sideways pixels", { 300, 0 }, {}, 1.0 },
    };
    const QPointF pointer(200, 450);
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        GisViewer map;
        map.resize(900, 600);
        map.setViewExtent(GisExtent(0, 0, 100, 100));
        const GisShapePoint under = map.screenToWorld(pointer);
        ViewSignals seen(map);
        sendWheel(map, pointer, row.pixelDelta, row.angleDelta);
        if (row.factor == 1.0) {
            pumpFor(40);
            EXPECT_TRUE(seen.events.isEmpty());
            EXPECT_DOUBLE_EQ(map.scale(), 6.0);
            continue;
        }
        ASSERT_TRUE(pumpUntil([&] { return seen.count("zoomChanged") > 0; }));
        EXPECT_EQ(seen.events, zoomSignals);
        EXPECT_NEAR(map.scale(), 6.0 * row.factor, 1e-9);
        const GisShapePoint after = map.screenToWorld(pointer);
        EXPECT_NEAR(after.x(), under.x(), 1e-9);
        EXPECT_NEAR(after.y(), under.y(), 1e-9);
    }
}

TEST_F(GisViewerZoom, TouchpadPixelsAddUpToATwelfthOfANotch)
{
    ViewSignals seen(viewer);
    sendWheel(viewer, QPointF(450, 300), QPoint(0, 10), {});
    pumpFor(40);
    EXPECT_TRUE(seen.events.isEmpty());
    sendWheel(viewer, QPointF(450, 300), QPoint(0, 10), {});
    ASSERT_TRUE(pumpUntil([&] { return seen.count("zoomChanged") > 0; }));
    EXPECT_NEAR(viewer.scale(), 6.0 * std::pow(1.25, 20.0 / 240.0), 1e-9);

    // The remainder went with that zoom: one more small movement waits again.
    sendWheel(viewer, QPointF(450, 300), QPoint(0, -10), {});
    pumpFor(40);
    EXPECT_EQ(seen.count("zoomChanged"), 1);
}

TEST_F(GisViewerZoom, WheelEventsInOneBurstZoomOnceAboutWhereTheyBegan)
{
    const QPointF start(100, 100);
    const GisShapePoint under = viewer.screenToWorld(start);
    ViewSignals seen(viewer);
    // Sent back to back, well within the coalescing time; the pointer moves
    // but the zoom stays about where the burst began.
    sendWheel(viewer, start, {}, QPoint(0, 120));
    sendWheel(viewer, QPointF(700, 500), {}, QPoint(0, 120));
    sendWheel(viewer, QPointF(800, 550), {}, QPoint(0, 120));
    ASSERT_TRUE(pumpUntil([&] { return seen.count("zoomChanged") > 0; }));
    pumpFor(40);
    EXPECT_EQ(seen.events, zoomSignals);
    EXPECT_NEAR(viewer.scale(), 6.0 * std::pow(1.25, 3), 1e-9);
    const GisShapePoint after = viewer.screenToWorld(start);
    EXPECT_NEAR(after.x(), under.x(), 1e-9);
    EXPECT_NEAR(after.y(), under.y(), 1e-9);

    // Once the wheel has rested, the next turn zooms about its own position.
    pumpFor(220);
    const QPointF next(800, 550);
    const GisShapePoint underNext = viewer.screenToWorld(next);
    sendWheel(viewer, next, {}, QPoint(0, -120));
    ASSERT_TRUE(pumpUntil([&] { return seen.count("zoomChanged") > 1; }));
    const GisShapePoint afterNext = viewer.screenToWorld(next);
    EXPECT_NEAR(afterNext.x(), underNext.x(), 1e-9);
    EXPECT_NEAR(afterNext.y(), underNext.y(), 1e-9);
}

TEST_F(GisViewerZoom, WheelZoomHoldsTheRenderUntilTheWheelRests)
{
    const QTimer& debounce = GisViewerTestAccess::renderDebounceTimer(viewer);
    EXPECT_EQ(debounce.interval(), 150);
    ViewSignals seen(viewer);
    sendWheel(viewer, QPointF(450, 300), {}, QPoint(0, 120));
    ASSERT_TRUE(pumpUntil([&] { return seen.count("zoomChanged") > 0; }));
    EXPECT_TRUE(GisViewerTestAccess::interacting(viewer));
    EXPECT_TRUE(debounce.isActive());
    EXPECT_EQ(debounce.interval(), 180);

    // The quiet wheel ends the interaction, and the longer wait stays.
    ASSERT_TRUE(pumpUntil([&] { return !GisViewerTestAccess::interacting(viewer); }));
    EXPECT_FALSE(GisViewerTestAccess::deferredRender(viewer));
    viewer.setViewExtent(GisExtent(0, 0, 10, 10));
    EXPECT_TRUE(debounce.isActive());
    EXPECT_EQ(debounce.interval(), 180);
}

TEST_F(GisViewerZoom, WheelZoomFarFromTheLastFrameIsLoggedOnce)
{
    TemporaryLog log(LoggingMode::Verbose);
    GisViewerTestAccess::setCommittedFrame(
        viewer, QImage(900, 600, QImage::Format_ARGB32_Premultiplied), 6.0, 7);
    ViewSignals seen(viewer);
    // Two notches about the top-left corner: exactly 1.5625 times the scale.
    sendWheel(viewer, QPointF(0, 0), {}, QPoint(0, 240));
    ASSERT_TRUE(pumpUntil([&] { return seen.count("zoomChanged") == 1; }));
    ASSERT_DOUBLE_EQ(viewer.scale(), 9.375);
    const int generation = GisViewerTestAccess::renderGeneration(viewer);
    QStringList rows = log.rows(QStringLiteral("interaction.catchup.defer"));
    ASSERT_EQ(rows.size(), 1);
    // The log row carries the generation in a column of its own, so the
    // context's own generation field is not repeated in the detail.
    const QString context = GisViewer::diagnosticContext(viewer.createRenderContext(generation));
    ASSERT_TRUE(context.startsWith(QStringLiteral("generation=%1;").arg(generation)));
    const QString expected = QStringLiteral("reason=vector-snapshot-scale-drift;")
        + context.section(QLatin1Char(';'), 1)
        + QStringLiteral(
            ";snapshotGeneration=7;snapshotScale=6;scaleRatio=1.5625;scaleDrift=1.5625;threshold=1.55;"
            "renderThreshold=2.25;generationGap=2;elapsedSinceLastMs=-1;minIntervalMs=90;"
            "catchupEnabled=0;willRender=0");
    EXPECT_TRUE(rows[0].endsWith(expected)) << rows[0].toStdString();
    EXPECT_TRUE(rows[0].contains(QStringLiteral("generation=%1;").arg(generation))) << rows[0].toStdString();

    // The next generation is too close to the logged one; the one after is
    // not, and a zoom back out drifts by the inverse ratio.
    pumpFor(200);
    sendWheel(viewer, QPointF(0, 0), {}, QPoint(0, 240));
    ASSERT_TRUE(pumpUntil([&] { return seen.count("zoomChanged") == 2; }));
    EXPECT_EQ(log.rows(QStringLiteral("interaction.catchup.defer")).size(), 1);
    pumpFor(200);
    // The background renders since have committed frames of their own; the
    // zoom back out is measured against the first frame again.
    ASSERT_TRUE(pumpUntil([&] { return !GisViewerTestAccess::renderInProgress(viewer); }));
    GisViewerTestAccess::setCommittedFrame(
        viewer, QImage(900, 600, QImage::Format_ARGB32_Premultiplied), 6.0, 7);
    sendWheel(viewer, QPointF(0, 0), {}, QPoint(0, -720));
    ASSERT_TRUE(pumpUntil([&] { return seen.count("zoomChanged") == 3; }));
    rows = log.rows(QStringLiteral("interaction.catchup.defer"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(rows[1].contains(QStringLiteral(";scaleDrift=1.562"))) << rows[1].toStdString();

    // Within the threshold nothing is logged (a plain extent change first
    // moves the generation far enough from the logged one).
    viewer.setViewExtent(viewer.viewExtent());
    pumpFor(200);
    GisViewerTestAccess::setCommittedFrame(
        viewer, QImage(900, 600, QImage::Format_ARGB32_Premultiplied), viewer.scale(), 9);
    sendWheel(viewer, QPointF(0, 0), {}, QPoint(0, 120));
    ASSERT_TRUE(pumpUntil([&] { return seen.count("zoomChanged") == 5; }));
    EXPECT_EQ(log.rows(QStringLiteral("interaction.catchup.defer")).size(), 2);
}

TEST_F(GisViewerZoom, PanMovesTheViewByWholePixelsWithoutAZoom)
{
    struct Case
    {
        const char* name;
        QPoint last;
        QPointF pointer;
        QPoint delta;
    };
    const Case cases[] = {
        { "right and up", { 100, 100 }, { 112, 94 }, { 12, -6 } },
        { "halves round away from zero", { 0, 0 }, { -2.5, 3.5 }, { -3, 4 } },
        { "fractions below a half", { 10, 10 }, { 10.4, 9.6 }, { 0, 0 } },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        viewer.setViewExtent(GisExtent(0, 0, 100, 100));
        ViewSignals seen(viewer);
        const int generation = GisViewerTestAccess::renderGeneration(viewer);
        GisViewerTestAccess::panTo(viewer, row.last, row.pointer);
        if (row.delta.isNull()) {
            EXPECT_TRUE(seen.events.isEmpty());
            EXPECT_EQ(GisViewerTestAccess::lastPanPosition(viewer), row.last);
            EXPECT_EQ(GisViewerTestAccess::renderGeneration(viewer), generation);
            continue;
        }
        EXPECT_EQ(seen.events,
            QStringList({ QStringLiteral("visibleExtentChanged"), QStringLiteral("viewChanged") }));
        EXPECT_EQ(GisViewerTestAccess::lastPanPosition(viewer), row.last + row.delta);
        EXPECT_TRUE(GisViewerTestAccess::deferredRender(viewer));
        EXPECT_EQ(GisViewerTestAccess::renderGeneration(viewer), generation + 1);
        EXPECT_DOUBLE_EQ(viewer.scale(), 6.0);
        // The map follows the pointer: a world point moves by the delta.
        const double dx = row.delta.x() / 6.0;
        const double dy = row.delta.y() / 6.0;
        expectExtent(viewer.viewExtent(), GisExtent(-25 - dx, dy, 125 - dx, 100 + dy));
    }

    // The pan keeps the extent as it is, even when it no longer fits the
    // widget's shape.
    viewer.resize(600, 600);
    GisViewerTestAccess::panTo(viewer, QPoint(0, 0), QPointF(4, 0));
    expectExtent(viewer.viewExtent(), GisExtent(-25 - 1, 0, 125 - 1, 100));

    // Nothing shown, nothing to move.
    GisViewer empty;
    empty.resize(900, 600);
    ViewSignals seen(empty);
    GisViewerTestAccess::panTo(empty, QPoint(0, 0), QPointF(30, 30));
    EXPECT_TRUE(seen.events.isEmpty());
    EXPECT_EQ(GisViewerTestAccess::lastPanPosition(empty), QPoint(0, 0));
}

TEST_F(GisViewerZoom, ResizeRefitsOnlyAStoredExtent)
{
    const auto sendResize = [](GisViewer& map, const QSize& size) {
        const QSize old = map.size();
        map.resize(size);
        QResizeEvent event(size, old);
        QCoreApplication::sendEvent(&map, &event);
    };

    ViewSignals seen(viewer);
    int generation = GisViewerTestAccess::renderGeneration(viewer);
    sendResize(viewer, QSize(600, 600));
    EXPECT_EQ(seen.events, zoomSignals);
    // Grown along the axis the new shape needs; nothing shown before is lost.
    expectExtent(viewer.viewExtent(), GisExtent(-25, -25, 125, 125));
    EXPECT_DOUBLE_EQ(viewer.scale(), 4.0);
    EXPECT_GT(GisViewerTestAccess::renderGeneration(viewer), generation);

    // A viewer that follows the full extent refits nothing and says nothing,
    // but still renders again.
    GisViewer following;
    following.resize(900, 600);
    ViewSignals quiet(following);
    generation = GisViewerTestAccess::renderGeneration(following);
    sendResize(following, QSize(400, 300));
    EXPECT_TRUE(quiet.events.isEmpty());
    EXPECT_GT(GisViewerTestAccess::renderGeneration(following), generation);
    EXPECT_TRUE(GisViewerTestAccess::deferredRender(following));
}

} // namespace
