/*
 * Hands finished tiles to the viewer's render commit, feeds its interaction preview and triggers
 * its retries, then checks the outcome in the committed snapshot, the preview and the rows of a
 * verbose log. The tests settle a map first, so that no running job or pending debounce
 * interferes, and then either pass made-up tiles straight to the viewer or request a real render.
 * The generation number links the parts: it stamps contexts and tiles, selects the log rows and
 * decides whether a tile is still welcome. Jobs end through the event loop, so the tests wait by
 * pumping events until a condition holds.
 */
#include "GisViewerTestAccess.h"
#include "GisViewerTestSupport.h"
#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisShapePolygon.h"
#include "viewer/GisViewer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using Quillmere::Core::Common::LoggingMode;
using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Tests::Viewer::gridCellCentre;
using Quillmere::Tests::Viewer::gridCellSquareLayer;
using Quillmere::Tests::Viewer::processEventsUntil;
using Quillmere::Tests::Viewer::squareLayer;
using Quillmere::Tests::Viewer::TemporaryLog;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::Rendering::RenderContext;
using Quillmere::Viewer::Rendering::RenderTile;

namespace {

// The step names written for one generation, in order; with `details`, each
// followed by its row.
QStringList stepsOf(const TemporaryLog& log, int generation, QStringList* details = nullptr)
{
    // The leading tab and the closing semicolon bound the match, so the captured step is a whole
    // name: job.commit and job.commit.policy stay distinct. The optional minus sign admits a
    // generation of -1.
    static const QRegularExpression pattern(QStringLiteral("\\tgeneration=(-?\\d+);step=([^;\\t]+);"));
    QStringList steps;
    for (const QString& row : log.rows(QStringLiteral("viewer.render.step"))) {
        const QRegularExpressionMatch match = pattern.match(row);
        if (match.hasMatch() && match.captured(1).toInt() == generation) {
            steps << match.captured(2);
            // Filled in step with the names, so one index addresses both lists; rowOf depends on
            // that.
            if (details)
                *details << row;
        }
    }
    return steps;
}

// Returns the last row of the step, because a step can recur within one generation when a job is
// retried. A step that was not logged gives a null string, so a contains check on it fails as an
// expectation instead of reading past the list.
QString rowOf(const TemporaryLog& log, int generation, const QString& step)
{
    QStringList rows;
    const QStringList steps = stepsOf(log, generation, &rows);
    const qsizetype index = steps.lastIndexOf(step);
    return index < 0 ? QString() : rows.at(index);
}

RenderTile tileOf(const QRect& rect, const QColor& colour, int generation)
{
    RenderTile tile;
    tile.rect = rect;
    // QImage leaves the pixels of a new image uninitialised; the fill below gives them the one
    // colour that the pixel checks compare.
    tile.image = QImage(rect.size(), QImage::Format_ARGB32_Premultiplied);
    tile.image.fill(colour);
    tile.generation = generation;
    return tile;
}

// A hidden 256 x 256 map whose world units are pixels, with a red square in
// the middle, rendered once.
class Map
{
public:
    Map()
    {
        // The widget and the extent set below are both 256 by 256, which gives one world unit per
        // pixel. The square then covers 64 to 192 on both axes and leaves a background border of
        // 64 pixels.
        viewer.resize(256, 256);
        viewer.addLayer(squareLayer(64, 64, 192, 192, QStringLiteral("#ff0000")));
        viewer.setViewExtent(GisExtent(0, 0, 256, 256));
        // Keeps just the first value after a reset. The marker is -2 because -1 is a value the
        // viewer itself signals while it prepares a drawing. The first render below already
        // overwrites the marker, so a test must reset it before the step it watches.
        QObject::connect(
            &viewer, &GisViewer::drawingProgressChanged, &viewer, [this](int value, const QString&) {
                if (progress == -2)
                    progress = value;
            });
        // The result is dropped here, as gtest's fatal assertions cannot be used in a constructor;
        // the tests call settle again under ASSERT_TRUE.
        settle();
    }

    bool settle()
    {
        // An idle viewer alone is not enough: a running debounce timer is about to start a job,
        // and a committed frame of an older generation means that a render is still owed.
        return processEventsUntil([this] {
            return !GisViewerTestAccess::renderInProgress(viewer)
                && !GisViewerTestAccess::renderDebounceTimer(viewer).isActive()
                && GisViewerTestAccess::committedSnapshot(viewer).generation
                == GisViewerTestAccess::renderGeneration(viewer);
        });
    }

    // The four quarter tiles of the view in one colour.
    QList<RenderTile> quarters(const QColor& colour, int generation) const
    {
        // Filled row by row: (0, 0), (128, 0), (0, 128), (128, 128). Taking the first three
        // therefore leaves out the bottom right quarter.
        QList<RenderTile> tiles;
        for (int y = 0; y < 256; y += 128)
            for (int x = 0; x < 256; x += 128)
                tiles << tileOf(QRect(x, y, 128, 128), colour, generation);
        return tiles;
    }

    GisViewer viewer;
    // The first progress signal since the last reset to -2.
    int progress = -2;
};

} // namespace

// Calls the commit by hand with an expected count of four tiles and varies what arrives: how many
// tiles, whether the external ones are complete, whether the user is interacting and whether the
// generation has moved on.
TEST(GisViewerRenderCommit, CommitPathsWriteTheirRowsAndKeepOrReplaceTheFrame)
{
    struct Case
    {
        const char* name;
        // How many of the four quarter tiles reach the commit.
        int published;
        bool externalComplete;
        bool interacting;
        // The viewer's generation is advanced after the context was made, so the job is out of
        // date when it commits.
        bool obsolete;
        // The first steps logged for the generation; they must be the only ones unless a new job
        // follows.
        QStringList steps;
        bool frameReplaced;
        // Whether another render is already running when the commit returns.
        bool newJob;
        // The first progress value signalled by the commit: 100 for a complete frame, 0 in the
        // other cases.
        int progress;
        // Text expected in the job.incomplete row, or in the row of the last listed step where the
        // case has no such row.
        const char* detail;
    };
    // Missing external tiles and a dropped tile are treated differently: the first still replaces
    // the frame and backs off, the second keeps the old frame and renders again at once, unless
    // the user is interacting.
    const QList<Case> cases {
        { "full", 4, true, false, false,
            { "render.graph", "job.commit.policy", "snapshot.commit", "job.commit" }, true, false, 100,
            "tiles=4;expectedTiles=4;swap=atomic" },
        // Missing web tiles: the partial frame is shown, the next render
        // waits for the tiles or the back-off.
        { "missing web tiles", 4, false, false, false,
            { "render.graph", "job.commit.policy", "snapshot.commit", "job.incomplete", "job.backoff" }, true,
            false, 0,
            "reason=missing-external-tiles;completedTiles=4;expectedTiles=4;externalComplete=0;followUp=0" },
        { "dropped tile", 3, true, false, false,
            { "render.graph", "job.commit.policy", "job.incomplete", "job.followup" }, false, true, 0,
            "reason=incomplete-tile-set;completedTiles=3;expectedTiles=4;externalComplete=1;"
            "followUp=1" },
        { "dropped tile while interacting", 3, true, true, false,
            { "render.graph", "job.commit.policy", "job.incomplete" }, false, false, 0, "followUp=0" },
        { "obsolete", 4, true, false, true, { "job.cancelled" }, false, false, 0,
            "stage=commit;reason=obsolete-generation" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A map for each case, because a viewer remembers failed commits: a second incomplete one
        // of the same generation is no longer followed up at once.
        Map map;
        ASSERT_TRUE(map.settle());
        // Opened after the map has settled. The map's first render ran under the same generation,
        // and its rows would otherwise mix with those of the commit.
        TemporaryLog log(LoggingMode::Verbose);
        const int generation = GisViewerTestAccess::renderGeneration(map.viewer);
        // Made before the generation may be advanced below, so that in the obsolete case the
        // context carries the older number.
        const RenderContext context = map.viewer.createRenderContext(generation);
        const int oldGeneration = GisViewerTestAccess::committedSnapshot(map.viewer).generation;
        if (c.obsolete)
            GisViewerTestAccess::advanceRenderGeneration(map.viewer);
        GisViewerTestAccess::setInteracting(map.viewer, c.interacting);
        // No job was started, so the flag is raised by hand. The commit has to clear it, or leave
        // it raised for the follow-up it starts.
        GisViewerTestAccess::setRenderInProgress(map.viewer, true);

        map.progress = -2;
        GisViewerTestAccess::commitRenderJob(map.viewer, context, 4,
            map.quarters(Qt::blue, generation).mid(0, c.published), c.externalComplete);

        // A follow-up render of the same generation writes its own rows after.
        const QStringList steps = stepsOf(log, generation);
        // Just the leading steps are compared here; the total is checked below for the cases in
        // which no further job can add rows.
        EXPECT_EQ(steps.mid(0, c.steps.size()), c.steps);
        if (!c.newJob)
            EXPECT_EQ(steps.size(), c.steps.size());
        // In the incomplete cases other steps, such as job.backoff or job.followup, may come last,
        // yet the reason and the tile counts stand in the job.incomplete row.
        const QString last = rowOf(log, generation,
            c.steps.contains(QStringLiteral("job.incomplete")) ? QStringLiteral("job.incomplete")
                                                               : c.steps.last());
        EXPECT_TRUE(last.contains(QLatin1String(c.detail))) << last.toStdString();
        const auto snapshot = GisViewerTestAccess::committedSnapshot(map.viewer);
        EXPECT_EQ(snapshot.generation, c.frameReplaced ? generation : oldGeneration);
        // The point (200, 20) lies outside the square, whose edges run from 64 to 192, so it is
        // background in the settled frame and blue only once the new tiles are shown.
        if (c.frameReplaced)
            EXPECT_EQ(snapshot.image.pixelColor(200, 20), QColor(Qt::blue));
        // The tiles collected for the preview are empty after the commit in every case, the
        // cancelled and the incomplete ones included.
        EXPECT_TRUE(GisViewerTestAccess::progressiveTiles(map.viewer).isEmpty());
        EXPECT_EQ(GisViewerTestAccess::renderInProgress(map.viewer), c.newJob);
        EXPECT_EQ(map.progress, c.progress);
        // Interaction is ended first, then a follow-up render gets the time to finish before the
        // map is destroyed.
        GisViewerTestAccess::setInteracting(map.viewer, false);
        EXPECT_TRUE(processEventsUntil([&] { return !GisViewerTestAccess::renderInProgress(map.viewer); }));
    }
}

// Tiles stored during a render go to two places: a list with one entry per rectangle, and a
// preview image that starts as a copy of the committed frame and is painted over tile by tile.
TEST(GisViewerRenderCommit, ProgressiveTilesReplaceTheirRectangleAndSeedThePreviewOnce)
{
    Map map;
    ASSERT_TRUE(map.settle());
    TemporaryLog log(LoggingMode::Verbose);
    const int generation = GisViewerTestAccess::renderGeneration(map.viewer);
    RenderContext context = map.viewer.createRenderContext(generation);

    // Seeded from the committed frame (red square on the background), then
    // overdrawn by the tile.
    map.viewer.storeProgressiveRenderTile(context, tileOf(QRect(0, 0, 128, 128), Qt::blue, generation));
    map.viewer.storeProgressiveRenderTile(context, tileOf(QRect(128, 0, 128, 128), Qt::green, generation));
    // The same rectangle as the first tile: the entry is replaced in place, so the list keeps two
    // tiles and yellow stands at index 0.
    map.viewer.storeProgressiveRenderTile(context, tileOf(QRect(0, 0, 128, 128), Qt::yellow, generation));
    const QList<RenderTile> tiles = GisViewerTestAccess::progressiveTiles(map.viewer);
    ASSERT_EQ(tiles.size(), 2);
    EXPECT_EQ(tiles.at(0).image.pixelColor(0, 0), QColor(Qt::yellow));
    EXPECT_EQ(tiles.at(1).rect, QRect(128, 0, 128, 128));
    const auto preview = GisViewerTestAccess::interactionPreviewSnapshot(map.viewer);
    EXPECT_EQ(preview.image.pixelColor(10, 10), QColor(Qt::yellow));
    // No tile covers the bottom right quarter yet, so (150, 150) shows the red square and (250,
    // 250) the background, both from the seed.
    EXPECT_EQ(preview.image.pixelColor(150, 150), QColor(Qt::red));
    EXPECT_EQ(preview.image.pixelColor(250, 250), map.viewer.mapBackgroundColor());
    // Three tiles arrived but the preview was started once; a second seeding would have wiped the
    // tiles painted before it.
    EXPECT_EQ(stepsOf(log, generation).count(QStringLiteral("snapshot.preview.progressive.start")), 1);
    EXPECT_TRUE(rowOf(log, generation, QStringLiteral("snapshot.preview.progressive.start"))
                    .contains(QStringLiteral("seedGeneration=%1").arg(generation)));

    // A tile of an older generation changes nothing.
    map.viewer.storeProgressiveRenderTile(context, tileOf(QRect(0, 128, 128, 128), Qt::cyan, generation));
    GisViewerTestAccess::advanceRenderGeneration(map.viewer);
    map.viewer.storeProgressiveRenderTile(context, tileOf(QRect(0, 128, 128, 128), Qt::black, generation));
    // The black tile has the rectangle of the cyan one, so accepting it would also leave three
    // entries. Only the colour below tells that it was refused.
    EXPECT_EQ(GisViewerTestAccess::progressiveTiles(map.viewer).size(), 3);
    EXPECT_EQ(
        GisViewerTestAccess::progressiveTiles(map.viewer).at(2).image.pixelColor(0, 0), QColor(Qt::cyan));
    // The discard is logged under the generation of the late tile, while its text names the
    // current one, which is one higher.
    EXPECT_TRUE(
        rowOf(log, generation, QStringLiteral("snapshot.preview.tile.discard"))
            .contains(QStringLiteral("reason=obsolete-not-usable;currentGeneration=%1").arg(generation + 1)));
    // A null image is ignored before any check.
    map.viewer.storeProgressiveRenderTile(context, RenderTile());
    // Still the one discard of the black tile: the null tile was neither stored nor logged.
    EXPECT_EQ(stepsOf(log, generation).count(QStringLiteral("snapshot.preview.tile.discard")), 1);
}

// Paints two tiles into the preview under two contexts that differ in at most one property.
// Whether the first tile is still visible tells if the preview was kept or started again.
TEST(GisViewerRenderCommit, ThePreviewIsReseededOnlyForAnotherGenerationSizeOrSignature)
{
    struct Case
    {
        const char* name;
        // Added to the generation of the second context.
        int generationStep;
        QSize size;
        // A null string keeps the signature of the first context.
        QString signature;
        bool reseeded;
    };
    const QList<Case> cases {
        { "same", 0, QSize(256, 256), QString(), false },
        { "generation", 1, QSize(256, 256), QString(), true },
        { "size", 0, QSize(200, 256), QString(), true },
        { "signature", 0, QSize(256, 256), QStringLiteral("other"), true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Map map;
        ASSERT_TRUE(map.settle());
        const int generation = GisViewerTestAccess::renderGeneration(map.viewer);
        const RenderContext first = map.viewer.createRenderContext(generation);
        map.viewer.updateInteractionPreviewSnapshot(first, tileOf(QRect(0, 0, 16, 16), Qt::blue, generation));

        // Copied, so that the property changed by the case is the only difference between the two
        // contexts.
        RenderContext second = first;
        second.generation += c.generationStep;
        second.size = c.size;
        if (!c.signature.isNull())
            second.layerCacheSignature = c.signature;
        map.viewer.updateInteractionPreviewSnapshot(
            second, tileOf(QRect(32, 0, 16, 16), Qt::green, generation));
        const auto preview = GisViewerTestAccess::interactionPreviewSnapshot(map.viewer);
        EXPECT_EQ(preview.size, c.size);
        // In the generation case the tile still carries the old number, so this also shows that
        // the preview takes its generation from the context and not from the tile.
        EXPECT_EQ(preview.generation, second.generation);
        EXPECT_EQ(preview.image.pixelColor(40, 8), QColor(Qt::green));
        // The first tile survives only in a reused preview.
        EXPECT_EQ(preview.image.pixelColor(8, 8) == QColor(Qt::blue), !c.reseeded);
    }

    // A context without pixels leaves the preview alone.
    Map map;
    ASSERT_TRUE(map.settle());
    RenderContext empty = map.viewer.createRenderContext(GisViewerTestAccess::renderGeneration(map.viewer));
    // A width of zero is enough to leave no pixels, although the height is valid.
    empty.size = QSize(0, 256);
    map.viewer.updateInteractionPreviewSnapshot(empty, tileOf(QRect(0, 0, 16, 16), Qt::blue, 0));
    EXPECT_TRUE(GisViewerTestAccess::interactionPreviewSnapshot(map.viewer).image.isNull());
}

// Unlike the tests above, this one lets a real job deliver its tiles, to check their order
// relative to the commit.
TEST(GisViewerRenderCommit, TilesOfARenderArriveBeforeItsCommit)
{
    Map map;
    ASSERT_TRUE(map.settle());
    TemporaryLog log(LoggingMode::Verbose);
    map.viewer.resize(1100, 600);
    map.viewer.setViewExtent(GisExtent(0, 0, 1100, 600));
    map.viewer.invalidateRenderCache(true, false);
    // Read between the invalidation and the request, so it is the number under which the requested
    // render logs its rows.
    const int generation = GisViewerTestAccess::renderGeneration(map.viewer);
    map.viewer.requestAsyncRender();
    ASSERT_TRUE(map.settle());
    const QStringList steps = stepsOf(log, generation);
    const qsizetype commit = steps.indexOf(QStringLiteral("job.commit"));
    // A missing step has index -1. The two checks for an index of at least 0 keep the order check
    // below from passing on a step that was not logged.
    ASSERT_GE(commit, 0);
    EXPECT_GE(steps.indexOf(QStringLiteral("snapshot.preview.tile")), 0);
    // Compares the last preview tile, so that not one tile may arrive after the commit.
    EXPECT_LT(steps.lastIndexOf(QStringLiteral("snapshot.preview.tile")), commit);
    EXPECT_EQ(steps.count(QStringLiteral("snapshot.preview.progressive.start")), 1);
    // The commit drops the preview, as the committed frame now shows everything.
    EXPECT_TRUE(GisViewerTestAccess::interactionPreviewSnapshot(map.viewer).image.isNull());
}

TEST(GisViewerRenderCommit, MissingWebTilesRenderAgainAfterABackoffNotInALoop)
{
    Map map;
    ASSERT_TRUE(map.settle());
    TemporaryLog log(LoggingMode::Verbose);
    // Set before the invalidation, so that the render requested below already finds its external
    // tiles missing.
    GisViewerTestAccess::forceMissingExternalTiles(map.viewer, true);
    map.viewer.addLayer(squareLayer(0, 0, 32, 32, QStringLiteral("#0000ff")));
    map.viewer.invalidateRenderCache(true, false);
    const int generation = GisViewerTestAccess::renderGeneration(map.viewer);
    map.viewer.requestAsyncRender();

    // 250, 500 and 1000 ms apart: a handful of renders, not hundreds. The
    // third comes however long a busy machine takes to get there; in three
    // seconds there are at most six.
    const auto starts = [&] { return stepsOf(log, generation).count(QStringLiteral("job.start")); };
    QElapsedTimer clock;
    clock.start();
    // The first render starts at once, the second 250 ms after a failed commit and the third 500
    // ms after the next, so the third cannot start before about 750 ms. With the timer tolerance
    // below the bound is 750 * 95 / 100 = 712 ms.
    EXPECT_TRUE(processEventsUntil([&] { return starts() >= 3; }));
    const qint64 third = clock.elapsed();
    // The back-off timers are coarse: Qt may fire each up to 5 % early.
    EXPECT_GE(third, (250 + 500) * 95 / 100);
    // Keeps pumping to the three-second mark, so that a retry loop without delays would show up in
    // the count. By the delays above a fourth start is due after about 1750 ms; the limit of six
    // leaves some room.
    while (clock.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_LE(starts(), 6);
    // The partial frame is shown, with what lies over the missing tiles.
    EXPECT_TRUE(processEventsUntil([&] { return !GisViewerTestAccess::renderInProgress(map.viewer); }));
    const auto snapshot = GisViewerTestAccess::committedSnapshot(map.viewer);
    EXPECT_EQ(snapshot.generation, generation);
    // The centre of the added square, which spans 0 to 32. worldToScreen is needed because world y
    // runs upwards and image rows run downwards.
    const QPointF blue = map.viewer.worldToScreen(GisShapePoint(16, 16));
    EXPECT_EQ(snapshot.image.pixelColor(blue.toPoint()), QColor(Qt::blue));
    // The delay goes from 250 to 500 to 1000 ms over the first three incomplete commits, and at
    // least three renders have ended by now.
    EXPECT_GE(GisViewerTestAccess::renderBackoffMs(map.viewer), 1000);

    // The tiles come back: the next render commits fully and the delay
    // starts afresh; an invalidation also starts it afresh.
    GisViewerTestAccess::forceMissingExternalTiles(map.viewer, false);
    map.viewer.invalidateRenderCache(true, false);
    // Checked before the request, so the reset can only come from the invalidation.
    EXPECT_EQ(GisViewerTestAccess::renderBackoffMs(map.viewer), 0);
    map.viewer.requestAsyncRender();
    ASSERT_TRUE(map.settle());
    EXPECT_EQ(GisViewerTestAccess::renderBackoffMs(map.viewer), 0);
}

TEST(GisViewerRenderCommit, HidingOrRemovingALayerRedrawsTheFrameAtOnce)
{
    Map map;
    ASSERT_TRUE(map.settle());
    map.viewer.addLayer(squareLayer(0, 0, 32, 32, QStringLiteral("#0000ff")));
    map.viewer.requestAsyncRender();
    ASSERT_TRUE(map.settle());
    // Both points are worked out once; the view does not change below, so they stay valid for the
    // later frames.
    const QPoint red = map.viewer.worldToScreen(GisShapePoint(128, 128)).toPoint();
    const QPoint blue = map.viewer.worldToScreen(GisShapePoint(16, 16)).toPoint();
    ASSERT_EQ(GisViewerTestAccess::committedSnapshot(map.viewer).image.pixelColor(blue), QColor(Qt::blue));

    TemporaryLog log(LoggingMode::Verbose);
    // Read before the change, so that the wait below reacts to a new drawing and not to an earlier
    // one.
    const qint64 drawn = GisViewerTestAccess::immediateSnapshotsDrawn(map.viewer);
    // The layer added last is at index 0.
    ASSERT_TRUE(map.viewer.setLayerVisible(0, false));
    // Drawn once at the event loop's next turn, before any background render
    // could run.
    ASSERT_TRUE(
        processEventsUntil([&] { return GisViewerTestAccess::immediateSnapshotsDrawn(map.viewer) > drawn; }));
    EXPECT_EQ(GisViewerTestAccess::immediateSnapshotsDrawn(map.viewer), drawn + 1);
    auto snapshot = GisViewerTestAccess::committedSnapshot(map.viewer);
    // The immediate drawing counts as the current frame: it carries the viewer's generation, so it
    // is not taken for an outdated one.
    EXPECT_EQ(snapshot.generation, GisViewerTestAccess::renderGeneration(map.viewer));
    EXPECT_EQ(snapshot.image.pixelColor(blue), map.viewer.mapBackgroundColor());
    EXPECT_EQ(snapshot.image.pixelColor(red), QColor(Qt::red));
    EXPECT_GE(stepsOf(log, snapshot.generation).indexOf(QStringLiteral("snapshot.immediate")), 0);

    // The higher index goes first, so that the layer at index 0 keeps its place for the second
    // call.
    map.viewer.removeLayer(1);
    map.viewer.removeLayer(0);
    // Read without turning the event loop: removing the last layer clears the frame and the
    // preview within the call, and the snapshot is back to an invalid size and generation -1.
    snapshot = GisViewerTestAccess::committedSnapshot(map.viewer);
    EXPECT_TRUE(snapshot.image.isNull());
    EXPECT_EQ(snapshot.size, QSize(-1, -1));
    EXPECT_EQ(snapshot.generation, -1);
    EXPECT_TRUE(GisViewerTestAccess::interactionPreviewSnapshot(map.viewer).image.isNull());
    map.settle();
}

// A host that removes and hides many layers without the event loop turning
// between its calls has the map drawn once, in its final state, at the next
// turn, and the memory given back once. Once a fault, every removal and
// every hiding drew the whole map on the GUI thread, and every removal
// trimmed the allocator, so a batch cost the square of the layer count.
TEST(GisViewerRenderCommit, RemovalsAndHidingsBetweenTwoTurnsOfTheEventLoopAreDrawnOnce)
{
    // Two sizes, so that a cost or a count that grows with the number of layers shows; both fit in
    // the 256 cells of the grid.
    for (const int n : { 20, 200 }) {
        SCOPED_TRACE(std::to_string(n) + " layers");
        // Layer i is a blue square in cell i of a 16 x 16 grid of 16-unit
        // cells; world units are pixels.
        GisViewer viewer;
        viewer.resize(256, 256);
        for (int cell = 0; cell < n; ++cell)
            viewer.addLayer(gridCellSquareLayer(cell, QStringLiteral("#0000ff")));
        viewer.setViewExtent(GisExtent(0, 0, 256, 256));
        // The condition of Map::settle, written out because this viewer has layers of its own.
        ASSERT_TRUE(processEventsUntil([&viewer] {
            return !GisViewerTestAccess::renderInProgress(viewer)
                && !GisViewerTestAccess::renderDebounceTimer(viewer).isActive()
                && GisViewerTestAccess::committedSnapshot(viewer).generation
                == GisViewerTestAccess::renderGeneration(viewer);
        }));

        const qint64 drawn = GisViewerTestAccess::immediateSnapshotsDrawn(viewer);
        const qint64 trims = GisViewerTestAccess::freedMemoryTrims(viewer);
        // The layer of cell i sits at index n - 1 - i. A quarter goes from
        // the top (the last cells), then every other layer left is hidden.
        std::vector<bool> shown(std::size_t(n), true);
        // Index 0 is the top layer, so removal k takes cell n - 1 - k. With 20 layers, five go:
        // cells 19 down to 15.
        for (int k = 0; k < n / 4; ++k) {
            ASSERT_TRUE(viewer.removeLayer(0));
            shown[std::size_t(n - 1 - k)] = false;
        }
        // Hiding does not change the layer count, so index and cell stay in step. With 15 layers
        // left, indexes 0, 2, ... 14 hide cells 14, 12, ... 0, and the seven odd cells below 15
        // stay blue.
        for (int index = 0; index < viewer.layerCount(); index += 2) {
            ASSERT_TRUE(viewer.setLayerVisible(index, false));
            shown[std::size_t(viewer.layerCount() - 1 - index)] = false;
        }
        // The event loop has not turned since the first removal, so nothing may have been drawn
        // yet.
        EXPECT_EQ(GisViewerTestAccess::immediateSnapshotsDrawn(viewer), drawn) << "while the calls go on";

        ASSERT_TRUE(
            processEventsUntil([&] { return GisViewerTestAccess::immediateSnapshotsDrawn(viewer) > drawn; }));
        EXPECT_EQ(GisViewerTestAccess::immediateSnapshotsDrawn(viewer), drawn + 1);
        // The step's own trim, and one of a render's commit that may follow.
        EXPECT_LE(GisViewerTestAccess::freedMemoryTrims(viewer), trims + 2);

        const auto snapshot = GisViewerTestAccess::committedSnapshot(viewer);
        EXPECT_EQ(snapshot.generation, GisViewerTestAccess::renderGeneration(viewer));
        // Counted rather than expected cell by cell, so that a bad frame gives one message instead
        // of hundreds.
        int wrong = 0;
        for (int cell = 0; cell < n; ++cell) {
            const QPoint at = viewer.worldToScreen(gridCellCentre(cell)).toPoint();
            const QColor expected = shown[std::size_t(cell)] ? QColor(Qt::blue) : viewer.mapBackgroundColor();
            if (snapshot.image.pixelColor(at) != expected)
                ++wrong;
        }
        EXPECT_EQ(wrong, 0) << "cells drawn otherwise than the final state";
    }
}

// Commits three of four tiles twice under one generation. The first time the viewer renders again
// at once; the second time it must wait, or a tile that fails for good would keep it rendering
// without pause.
TEST(GisViewerRenderCommit, ATileThatCannotBeDrawnIsRetriedOnceAtOnceThenAfterADelay)
{
    Map map;
    ASSERT_TRUE(map.settle());
    TemporaryLog log(LoggingMode::Verbose);
    const int generation = GisViewerTestAccess::renderGeneration(map.viewer);
    const RenderContext context = map.viewer.createRenderContext(generation);
    for (int round = 0; round < 2; ++round) {
        GisViewerTestAccess::setRenderInProgress(map.viewer, true);
        GisViewerTestAccess::commitRenderJob(
            map.viewer, context, 4, map.quarters(Qt::blue, generation).mid(0, 3), true);
        // rowOf returns the latest row, so this has to be read in each round right after its
        // commit.
        EXPECT_TRUE(rowOf(log, generation, QStringLiteral("job.incomplete"))
                        .contains(round == 0 ? QLatin1String("followUp=1") : QLatin1String("followUp=0")));
        ASSERT_TRUE(processEventsUntil([&] { return !GisViewerTestAccess::renderInProgress(map.viewer); }));
    }
    // Only the second round backs off, and it does so with the first delay of 250 ms.
    EXPECT_EQ(stepsOf(log, generation).count(QStringLiteral("job.backoff")), 1);
    EXPECT_EQ(GisViewerTestAccess::renderBackoffMs(map.viewer), 250);
}
