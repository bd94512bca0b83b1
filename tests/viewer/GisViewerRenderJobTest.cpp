/*
 * Runs whole render jobs on hidden maps and checks what they leave behind: pixels of the committed
 * frame, log rows, and progress and busy signals. A render is an invalidation followed by a
 * request; its generation is read in between and later selects its rows in the log. The test then
 * pumps the event loop until the viewer is idle and the frame is current. One test needs no viewer
 * and checks the choice of worker counts as a plain function. The others vary the number of
 * workers, overtake a running job, or make a layer's query throw.
 */
#include "GisViewerTestAccess.h"
#include "GisViewerTestSupport.h"
#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisShapePolygon.h"
#include "viewer/GisViewer.h"

#include <QCoreApplication>
#include <QImage>
#include <QSet>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

using Quillmere::Core::Common::LoggingMode;
using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Tests::Viewer::processEventsUntil;
using Quillmere::Tests::Viewer::squareLayer;
using Quillmere::Tests::Viewer::TemporaryLog;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::Rendering::RenderBackendPreference;
using Quillmere::Viewer::Rendering::RenderWorkerPlanInput;

namespace {

// The rows of one step written for one render generation.
QStringList rowsOf(const TemporaryLog& log, const QString& step, int generation)
{
    QStringList result;
    // The tab in front and the semicolons behind both values make the match exact: generation 1
    // does not match 11, and job.commit does not match job.commit.policy.
    const QString tag = QStringLiteral("\tgeneration=%1;step=%2;").arg(generation).arg(step);
    for (const QString& row : log.rows(QStringLiteral("viewer.render.step")))
        if (row.contains(tag))
            result << row;
    return result;
}

// A hidden 1024 x 768 map whose world units are pixels (y up), with three
// squares: red across all four tiles, blue on the seams above it, green in
// the bottom right tile.
class MapUnderRender
{
public:
    MapUnderRender()
    {
        // The widget and the extent have the same size, which gives the scale of one. Layers added
        // later lie on top, so blue covers red where they overlap, and so does green between x 700
        // and 900.
        viewer.resize(1024, 768);
        viewer.addLayer(squareLayer(100, 100, 900, 700, QStringLiteral("#ff0000")));
        viewer.addLayer(squareLayer(700, 20, 1000, 150, QStringLiteral("#00a000")));
        viewer.addLayer(squareLayer(480, 200, 560, 300, QStringLiteral("#0000ff")));
        viewer.setViewExtent(GisExtent(0, 0, 1024, 768));
        settle();
    }

    // Waits until no job runs, none is owed to the debounce, and the last
    // committed frame is of the current generation.
    bool settle()
    {
        return processEventsUntil([this] {
            return !GisViewerTestAccess::renderInProgress(viewer)
                && !GisViewerTestAccess::renderDebounceTimer(viewer).isActive()
                && GisViewerTestAccess::committedSnapshot(viewer).generation
                == GisViewerTestAccess::renderGeneration(viewer);
        });
    }

    // A fresh render of the current view, drawn again rather than taken
    // from the tile cache; its generation.
    int render()
    {
        // The invalidation moves the generation on, so the number is read after it; read before,
        // it would name the previous frame.
        viewer.invalidateRenderCache(true, false);
        const int generation = GisViewerTestAccess::renderGeneration(viewer);
        viewer.requestAsyncRender();
        return generation;
    }

    // Reads the committed frame rather than the widget. The y axis is flipped on the way: world
    // (300, 600) is pixel (300, 168) in a frame 768 pixels high.
    QColor pixelAt(double x, double y) const
    {
        const QPointF screen = viewer.worldToScreen(GisShapePoint(x, y));
        return GisViewerTestAccess::committedSnapshot(viewer).image.pixelColor(screen.toPoint());
    }

    GisViewer viewer;
};

} // namespace

// The plan depends only on its input, thread count included, so the table gives the same results
// on any machine.
TEST(GisViewerRenderJob, WorkerCountsFollowTheMachineAndTheBackend)
{
    struct Case
    {
        int hardwareThreads;
        int tiles;
        bool useHardware;
        RenderBackendPreference preference;
        int visibleLayers;
        bool allVector;
        int workers;
        bool vectorOnly;
        int limit;
        int readback;
    };
    using P = RenderBackendPreference;
    // Some rows differ in one respect. Rows one and two raise the threads from 4 to 8 and the
    // workers from 2 to 3; rows six and seven below them cut the tiles from 12 to 3, and the
    // workers follow from 4 to 3. The last two have no tiles: one worker remains in the first,
    // none in the vector-only plan. All layers being vector is not enough for that plan when no
    // layer is visible.
    const QList<Case> cases {
        { 4, 20, true, P::Auto, 3, true, 2, true, 2, 0 },
        { 8, 20, true, P::Auto, 3, true, 3, true, 3, 0 },
        { 2, 20, true, P::SkiaGpu, 1, true, 1, true, 1, 0 },
        { 4, 1, true, P::Auto, 1, false, 1, false, 2, 0 },
        { 16, 6, true, P::Auto, 0, true, 2, false, 3, 1 },
        { 16, 12, false, P::QtPainter, 3, true, 4, false, 3, 0 },
        { 16, 3, false, P::QtPainter, 3, true, 3, false, 3, 0 },
        { 8, 20, true, P::QtPainter, 3, true, 2, false, 3, 0 },
        { 9, 20, false, P::Auto, 3, true, 3, false, 3, 0 },
        { 5, 20, false, P::SkiaCpu, 3, true, 1, false, 2, 0 },
        { 0, 0, false, P::QtPainter, 0, true, 1, false, 1, 0 },
        { 8, 0, true, P::Auto, 2, true, 0, true, 3, 0 },
    };
    for (const Case& c : cases) {
        RenderWorkerPlanInput input;
        input.hardwareThreads = c.hardwareThreads;
        input.tileCount = c.tiles;
        input.useHardware = c.useHardware;
        input.backendPreference = c.preference;
        input.visibleLayerCount = c.visibleLayers;
        input.visibleLayersAllVector = c.allVector;
        const auto plan = GisViewer::chooseRenderWorkerPlan(input);
        SCOPED_TRACE(testing::Message() << c.hardwareThreads << " threads, " << c.tiles << " tiles, preference "
                                        << int(c.preference));
        EXPECT_EQ(plan.workers, c.workers);
        EXPECT_EQ(plan.gpuVectorOnlyWorkers, c.vectorOnly);
        EXPECT_EQ(plan.gpuVectorWorkerLimit, c.limit);
        EXPECT_EQ(plan.gpuReadbackPipelineWorkers, c.readback);
    }
}

TEST(GisViewerRenderJob, EveryWorkerCountCommitsTheSameFrameWithEachTileDrawnOnce)
{
    // Holds the frame of one worker, against which the frames of two, three and four are compared.
    QImage first;
    for (int workers = 1; workers <= 4; ++workers) {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        // Generations restart with each viewer, and so does the log.
        TemporaryLog log(LoggingMode::Verbose);
        // The log is created before the map, so it also outlives it and is there for whatever the
        // viewer writes while it is destroyed.
        ASSERT_TRUE(log.isValid());
        MapUnderRender map;
        // Set after the constructor's own render, so it takes effect with the render requested
        // next.
        GisViewerTestAccess::setRenderWorkerCount(map.viewer, workers);
        const int generation = map.render();
        ASSERT_TRUE(map.settle());
        // Makes sure that the pixels below belong to the render whose rows are read, and not to a
        // later one.
        ASSERT_EQ(GisViewerTestAccess::committedSnapshot(map.viewer).generation, generation);

        EXPECT_EQ(map.pixelAt(300, 600), QColor(255, 0, 0));
        EXPECT_EQ(map.pixelAt(890, 600), QColor(255, 0, 0));
        EXPECT_EQ(map.pixelAt(520, 250), QColor(0, 0, 255)) << "on the seams of all four tiles";
        EXPECT_EQ(map.pixelAt(485, 205), QColor(0, 0, 255));
        // World y 80 is below the lower edge of the red square at 100, so only green covers this
        // point; 160 is a0 in hexadecimal.
        EXPECT_EQ(map.pixelAt(850, 80), QColor(0, 160, 0));
        EXPECT_EQ(map.pixelAt(20, 740), map.viewer.mapBackgroundColor());
        EXPECT_EQ(map.pixelAt(1010, 10), map.viewer.mapBackgroundColor());

        const QImage image = GisViewerTestAccess::committedSnapshot(map.viewer).image;
        // The whole image is compared, so a seam or an edge that depends on how tiles are shared
        // among threads fails even where no sample point lies.
        if (first.isNull())
            first = image;
        else
            EXPECT_TRUE(image == first) << "differs from the frame of one worker";

        // The thread that wrote a row is its sixth column.
        const QStringList starts = rowsOf(log, QStringLiteral("tile.render.start"), generation);
        EXPECT_EQ(starts.size(), 4);
        QSet<QString> threads;
        for (const QString& row : starts)
            threads.insert(row.section(QLatin1Char('\t'), 6, 6));
        EXPECT_GE(threads.size(), 1);
        // An upper bound only, because one worker may draw several tiles before another gets its
        // first.
        EXPECT_LE(threads.size(), workers);
        QSet<QString> ended;
        // Cuts the value out of the text: what follows tileIndex= up to the next semicolon. Four
        // start rows together with four different indexes at the end mean that no tile was drawn
        // twice.
        for (const QString& row : rowsOf(log, QStringLiteral("tile.render.end"), generation))
            ended.insert(row.section(QStringLiteral("tileIndex="), 1).section(QLatin1Char(';'), 0, 0));
        EXPECT_EQ(ended, QSet<QString>({ "0", "1", "2", "3" }));
        ASSERT_EQ(rowsOf(log, QStringLiteral("render.worker.plan"), generation).size(), 1);
        EXPECT_TRUE(rowsOf(log, QStringLiteral("render.worker.plan"), generation)
                        .constFirst()
                        .contains(QStringLiteral("workers=%1;").arg(workers)));
        // The job logs its backend once, either as selected or as a fallback, whichever the
        // machine allows.
        EXPECT_EQ(rowsOf(log, QStringLiteral("render.backend.selected"), generation).size()
                + rowsOf(log, QStringLiteral("render.backend.fallback"), generation).size(),
            1);
    }
}

TEST(GisViewerRenderJob, ProgressRunsFromPreparingToOneHundred)
{
    MapUnderRender map;
    // With a single worker the tiles finish one after another, which makes the sequence of values
    // repeatable.
    GisViewerTestAccess::setRenderWorkerCount(map.viewer, 1);
    std::vector<std::pair<int, QString>> progress;
    std::vector<bool> busy;
    // Connected after the map has settled, so the signals of its first render are not recorded.
    QObject::connect(&map.viewer, &GisViewer::drawingProgressChanged,
        [&](int value, const QString& text) { progress.emplace_back(value, text); });
    QObject::connect(&map.viewer, &GisViewer::busyChanged, [&](bool value) { busy.push_back(value); });
    map.render();
    ASSERT_TRUE(map.settle());

    const QString drawing = QStringLiteral("Drawing... %p%");
    // The text is a format for QProgressBar, which puts the percentage in place of %p. The value
    // -1 comes before any tile is drawn, and 100 comes only after 99.
    const std::vector<std::pair<int, QString>> expected { { -1, QStringLiteral("Preparing drawing... %p%") },
        { 20, drawing }, { 39, drawing }, { 59, drawing }, { 79, drawing }, { 99, drawing }, { 100, drawing } };
    EXPECT_EQ(progress, expected);
    EXPECT_EQ(busy, std::vector<bool>({ true, false }));
}

// Invalidates a view whose job has just started. The job must end as cancelled, and the viewer
// must start the next render by itself, since the test does not request one.
TEST(GisViewerRenderJob, AJobOvertakenRightAfterItsStartCommitsNothingAndTheOwedRenderRuns)
{
    TemporaryLog log(LoggingMode::Verbose);
    ASSERT_TRUE(log.isValid());
    MapUnderRender map;
    const int previous = GisViewerTestAccess::committedSnapshot(map.viewer).generation;
    std::vector<bool> busy;
    QObject::connect(&map.viewer, &GisViewer::busyChanged, [&](bool value) { busy.push_back(value); });

    const int generation = map.render();
    // Called without turning the event loop after the request, so the job cannot have committed
    // before it is overtaken.
    map.viewer.invalidateRenderCache(false, false);
    // Waits for the second render too, because the frame has to match the generation raised by the
    // invalidation.
    ASSERT_TRUE(map.settle());

    EXPECT_EQ(rowsOf(log, QStringLiteral("job.cancelled"), generation).size(), 1);
    EXPECT_TRUE(rowsOf(log, QStringLiteral("job.commit"), generation).isEmpty());
    EXPECT_EQ(rowsOf(log, QStringLiteral("job.start"), generation + 1).size(), 1);
    EXPECT_EQ(rowsOf(log, QStringLiteral("job.commit"), generation + 1).size(), 1);
    EXPECT_EQ(GisViewerTestAccess::committedSnapshot(map.viewer).generation, generation + 1);
    EXPECT_NE(previous, generation);
    // The cancelled job also ends its busy state, so the two jobs give two separate pairs of
    // signals.
    EXPECT_EQ(busy, std::vector<bool>({ true, false, true, false }));
    EXPECT_EQ(map.pixelAt(300, 600), QColor(255, 0, 0));
}

TEST(GisViewerRenderJob, ALayerWhoseQueryThrowsKeepsTheOldFrameAndTheNextRenderDraws)
{
    using Quillmere::Tests::Viewer::FailingQueryLayer;
    // hardware_concurrency may return 0 when the count is unknown; at least one worker is needed.
    const int hardware = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    struct Case
    {
        const char* name;
        bool withOtherLayer;
        // The workers a job counts with: as many as the machine has threads
        // leave a tile no layer threads of its own.
        int workers;
        // The failure reaches the pool thread; a layer drawn on a layer thread
        // of its own fails alone and the tile is composed without it.
        bool failsTheTile;
    };
    // The same failure on three drawing paths. With one worker the layers get threads of their
    // own, except on a machine with a single hardware thread, where the third case behaves like
    // the second.
    const Case cases[] = {
        { "whole map", false, 2, true },
        { "layer by layer on the pool thread", true, hardware, true },
        { "layer by layer on layer threads", true, 1, hardware == 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryLog log(LoggingMode::Verbose);
        ASSERT_TRUE(log.isValid());
        GisViewer viewer;
        viewer.resize(1024, 768);
        // Set before the first layer is added, so the first render already runs with this number
        // of workers.
        GisViewerTestAccess::setRenderWorkerCount(viewer, c.workers);
        if (c.withOtherLayer)
            viewer.addLayer(squareLayer(100, 100, 900, 700, QStringLiteral("#ff0000")));
        auto owned = std::make_unique<FailingQueryLayer>(480, 200, 560, 300, QStringLiteral("#0000ff"));
        // Taken before ownership moves to the viewer. It stays valid because the layer is not
        // removed while the viewer lives.
        FailingQueryLayer& layer = *owned;
        viewer.addLayer(std::move(owned));
        viewer.setViewExtent(GisExtent(0, 0, 1024, 768));
        const auto settled = [&viewer] {
            return !GisViewerTestAccess::renderInProgress(viewer)
                && GisViewerTestAccess::committedSnapshot(viewer).generation
                == GisViewerTestAccess::renderGeneration(viewer);
        };
        // Every pool thread that drew keeps its backend for the next job.
        ASSERT_TRUE(processEventsUntil(settled));
        const int oldGeneration = GisViewerTestAccess::committedSnapshot(viewer).generation;
        // QImage shares its data and copies on write, so this keeps the old pixels even after the
        // viewer commits another frame.
        const QImage oldFrame = GisViewerTestAccess::committedSnapshot(viewer).image;

        // Switched on before the invalidation, so the job requested below meets the failure from
        // its start.
        layer.failing.store(true);
        viewer.invalidateRenderCache(true, false);
        const int generation = GisViewerTestAccess::renderGeneration(viewer);
        viewer.requestAsyncRender();
        if (c.failsTheTile) {
            // The failed job is tried once more at once; after that only later.
            ASSERT_TRUE(processEventsUntil([&] {
                return !GisViewerTestAccess::renderInProgress(viewer)
                    && !rowsOf(log, QStringLiteral("job.backoff"), generation).isEmpty();
            }));
            // One row for the first attempt and one for the immediate retry; the back-off is
            // logged after the second, which is why the wait above looks for it.
            EXPECT_EQ(rowsOf(log, QStringLiteral("job.incomplete"), generation).size(), 2);
            bool exceptionRow = false;
            // These rows have a type of their own and are not filtered by generation; one that
            // names both the reset after an exception and a job is enough.
            for (const QString& row : log.rows(QStringLiteral("viewer.render.worker")))
                exceptionRow = exceptionRow
                    || (row.contains(QStringLiteral("action=backend.reset.exception;"))
                        && row.contains(QStringLiteral("jobId=")));
            EXPECT_TRUE(exceptionRow);
            // The invalidation raised the generation, so an unchanged number here shows that
            // neither attempt replaced the frame.
            EXPECT_EQ(GisViewerTestAccess::committedSnapshot(viewer).generation, oldGeneration);
            EXPECT_TRUE(GisViewerTestAccess::committedSnapshot(viewer).image == oldFrame);
        } else {
            ASSERT_TRUE(processEventsUntil(settled));
            const QImage frame = GisViewerTestAccess::committedSnapshot(viewer).image;
            // The point lies in the failing blue layer, above the red one. Red here means that the
            // tile was committed without the blue layer.
            EXPECT_EQ(
                frame.pixelColor(viewer.worldToScreen(GisShapePoint(520, 250)).toPoint()), QColor(255, 0, 0));
        }

        // The threads whose job failed draw the next one with new backends.
        layer.failing.store(false);
        // Starts a new generation, so the render does not depend on the delay left over from the
        // failed one.
        viewer.invalidateRenderCache(true, false);
        viewer.requestAsyncRender();
        ASSERT_TRUE(processEventsUntil(settled));
        const QImage frame = GisViewerTestAccess::committedSnapshot(viewer).image;
        // Blue is back in all three cases, so an exception does not leave a thread unable to draw.
        EXPECT_EQ(
            frame.pixelColor(viewer.worldToScreen(GisShapePoint(520, 250)).toPoint()), QColor(0, 0, 255));
        if (c.withOtherLayer)
            EXPECT_EQ(
                frame.pixelColor(viewer.worldToScreen(GisShapePoint(300, 600)).toPoint()), QColor(255, 0, 0));
    }
}
