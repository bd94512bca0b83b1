/*
 * Turns the tiles of a background render job into the images the viewer paints, and decides what
 * happens when a frame comes back incomplete. Tiles posted while a job runs are collected in
 * progressiveTiles and painted into interactionPreviewSnapshot; at the job's end commitRenderJob
 * swaps in the full result list and composes committedSnapshot from it. The generation in the
 * context is compared with renderGeneration, so tiles and frames of an outdated view are dropped.
 * An incomplete frame is followed by an immediate render, a delayed one from the back-off timer,
 * or none. The job flags are cleared before a follow-up is requested.
 */
#include "core/common/Logger.h"
#include "viewer/GisViewer.h"
#include "viewer/rendering/QtPainterRenderBackend.h"
#include "viewer/rendering/RenderJobDependencyGraph.h"
#include "viewer/rendering/RenderMetrics.h"

#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

namespace Quillmere::Viewer {

using Core::Common::Logger;
using Rendering::RenderSnapshot;
using Rendering::RenderTile;

namespace {

// The delay doubles from the first value to the longest: 250, 500, 1000, 2000, 4000, 8000
// milliseconds, and then stays at 8000.
constexpr int FirstBackoffMs = 250;
constexpr int LongestBackoffMs = 8000;

// Keeps the view's geometry beside the pixels, because drawRenderSnapshotImage later needs the old
// extent, scale and paddings to place the image in a different view. QImage shares its pixels on
// copying, so no second image is made here.
RenderSnapshot snapshotOf(const Rendering::RenderContext& context, const QImage& image)
{
    RenderSnapshot snapshot;
    snapshot.image = image;
    snapshot.extent = context.extent;
    snapshot.size = context.size;
    snapshot.generation = context.generation;
    snapshot.scale = context.scale;
    snapshot.horizontalPadding = context.horizontalPadding;
    snapshot.verticalPadding = context.verticalPadding;
    snapshot.layerCacheSignature = context.layerCacheSignature;
    return snapshot;
}

// Both sides must be positive; a QImage made with a zero or negative side would be null, and the
// callers leave their snapshots as they are instead.
bool hasDrawableSize(const QSize& size)
{
    return size.width() > 0 && size.height() > 0;
}

} // namespace

// Keeps at most one entry per rectangle: a tile for a rectangle already held replaces the old one,
// whatever generation that had. Otherwise it is appended, so the list is in order of arrival, not
// of position.
void GisViewer::storeRenderTile(RenderTile tile)
{
    for (RenderTile& entry : progressiveTiles) {
        if (entry.rect == tile.rect) {
            entry = std::move(tile);
            return;
        }
    }
    progressiveTiles.append(std::move(tile));
}

// The receiving end of postProgressiveRenderTile. It shows a single tile early; the list it fills
// is replaced as a whole when commitRenderJob shows the job's results.
void GisViewer::storeProgressiveRenderTile(const RenderContext& context, RenderTile tile)
{
    if (tile.image.isNull())
        return;
    // The tile may have waited in the event queue while the view changed, so the generation is
    // compared on delivery and not only when the tile was posted.
    const int current = renderGeneration.load();
    if (context.generation != current) {
        writeRenderStepLog(context.generation, QStringLiteral("snapshot.preview.tile.discard"), -1,
            QStringLiteral("reason=obsolete-not-usable;currentGeneration=%1;tile=%2")
                .arg(QString::number(current), diagnosticRect(tile.rect)));
        return;
    }
    // The preview and the rectangle are taken before the tile is moved into the list; after the
    // move its image can no longer be relied on. Only the tile's own rectangle is repainted.
    updateInteractionPreviewSnapshot(context, tile);
    const QRect rect = tile.rect;
    storeRenderTile(std::move(tile));
    update(rect);
}

// Called from the pool threads. The lambda holds copies of the context and the tile, since the
// worker goes on to its next tile before the call is delivered.
void GisViewer::postProgressiveRenderTile(const RenderContext& context, const RenderTile& tile)
{
    postToViewer(
        this, [context, tile](GisViewer& viewer) { viewer.storeProgressiveRenderTile(context, tile); });
}

// Builds one picture per job out of tiles that arrive one by one. The first tile of a job makes a
// new image and seeds it with the last committed map, moved to the new view; the following tiles
// are painted over that seed.
void GisViewer::updateInteractionPreviewSnapshot(const RenderContext& context, const RenderTile& tile)
{
    if (!hasDrawableSize(context.size) || tile.image.isNull())
        return;
    const RenderSnapshot& preview = interactionPreviewSnapshot;
    // All four conditions must hold for the tile to join the existing image. If the preview is of
    // generation 6 and a tile of generation 7 arrives, a new image is started, so tiles of two
    // views are not mixed.
    const bool reusable = !preview.image.isNull() && preview.generation == context.generation
        && preview.size == context.size && preview.layerCacheSignature == context.layerCacheSignature;
    if (!reusable) {
        // If the image cannot be allocated it is null, and the previous preview is left in place.
        QImage image(context.size, QImage::Format_ARGB32_Premultiplied);
        if (image.isNull())
            return;
        image.fill(context.mapBackgroundColor);
        // The old map, shifted and stretched, fills the places whose tiles have not arrived yet;
        // without it they would show the bare background until the job ends. Before the first
        // commit there is nothing to seed with.
        if (!committedSnapshot.image.isNull()) {
            QPainter painter(&image);
            drawRenderSnapshotImage(
                painter, committedSnapshot, context, QStringLiteral("interaction_seed"), false);
        }
        interactionPreviewSnapshot = snapshotOf(context, image);
        writeRenderStepLog(context.generation, QStringLiteral("snapshot.preview.progressive.start"), -1,
            QStringLiteral("%1;snapshotSize=%2;snapshotExtent=%3;snapshotScale=%4;seedGeneration=%5")
                .arg(diagnosticContext(context), diagnosticSize(interactionPreviewSnapshot.size),
                    diagnosticExtent(interactionPreviewSnapshot.extent),
                    diagnosticNumber(interactionPreviewSnapshot.scale),
                    QString::number(committedSnapshot.generation)));
    }
    {
        // The tile's rectangle is in pixels of the view, and the preview image starts at the
        // view's origin, so its top left corner is the place to paint. The block ends the painter
        // before the image is used again.
        QPainter painter(&interactionPreviewSnapshot.image);
        painter.drawImage(tile.rect.topLeft(), tile.image);
    }
    writeRenderStepLog(context.generation, QStringLiteral("snapshot.preview.tile"), -1,
        QStringLiteral("tile=%1;currentGeneration=%2;previewSnapshotGeneration=%3")
            .arg(diagnosticRect(tile.rect), QString::number(renderGeneration.load()),
                QString::number(interactionPreviewSnapshot.generation)));
}

// Composes the committed frame from progressiveTiles, so commitRenderJob has to swap the job's
// results into that list first and may clear it only afterwards. When the size is not drawable or
// the image cannot be allocated, both snapshots stay as they were.
void GisViewer::updateRenderSnapshot(const RenderContext& context)
{
    if (!hasDrawableSize(context.size))
        return;
    QImage image(context.size, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return;
    image.fill(context.mapBackgroundColor);
    {
        QPainter painter(&image);
        // Only finished tiles of exactly this generation are painted. Any rectangle without such a
        // tile keeps the background colour filled in above.
        for (const RenderTile& tile : std::as_const(progressiveTiles)) {
            if (!tile.image.isNull() && tile.generation == context.generation && !tile.preview)
                painter.drawImage(tile.rect.topLeft(), tile.image);
        }
    }
    committedSnapshot = snapshotOf(context, image);
    // The preview has served its purpose once the committed image covers the same view. It is
    // dropped only here, after the new image has been made, so a failed allocation does not cost
    // the viewer both pictures.
    interactionPreviewSnapshot = RenderSnapshot();
    writeRenderStepLog(context.generation, QStringLiteral("snapshot.commit"), -1,
        QStringLiteral("%1;tiles=%2;snapshotSize=%3;snapshotExtent=%4;snapshotScale=%5;snapshotPadding=%6,%7")
            .arg(diagnosticContext(context), QString::number(progressiveTiles.size()),
                diagnosticSize(committedSnapshot.size), diagnosticExtent(committedSnapshot.extent),
                diagnosticNumber(committedSnapshot.scale),
                diagnosticNumber(committedSnapshot.horizontalPadding),
                diagnosticNumber(committedSnapshot.verticalPadding)));
}

// Places an image drawn for one view into another. It works out which part of the world the whole
// image covers, converts two opposite corners with the scale and extent of the new context, and
// stretches the image between them. With a null image, an empty extent or a scale that is not
// positive it draws nothing, as the scales are divisors below.
void GisViewer::drawRenderSnapshotImage(QPainter& painter, const RenderSnapshot& snapshot,
    const RenderContext& context, const QString& source, bool log) const
{
    if (snapshot.image.isNull() || snapshot.extent.isEmpty() || snapshot.scale <= 0.0 || context.scale <= 0.0)
        return;
    // The world corners of the whole image, paddings included.
    const double left = snapshot.extent.xMin() - snapshot.horizontalPadding / snapshot.scale;
    // The scale is in pixels per world unit. With xMin 1000, scale 2, padding 10 and an image 220
    // pixels wide, left is 1000 - 10/2 = 995 and right is 1000 + 210/2 = 1105: 110 units, which
    // are the 220 pixels again.
    const double right
        = snapshot.extent.xMin() + (snapshot.size.width() - snapshot.horizontalPadding) / snapshot.scale;
    // World y grows upwards while image rows grow downwards, so the top edge is counted from yMax.
    // With yMax 500, scale 2, padding 10 and a height of 120, top is 505 and bottom is 500 - 110/2
    // = 445.
    const double top = snapshot.extent.yMax() + snapshot.verticalPadding / snapshot.scale;
    const double bottom
        = snapshot.extent.yMax() - (snapshot.size.height() - snapshot.verticalPadding) / snapshot.scale;
    const QPointF p1 = worldToScreen(GisShapePoint(left, top), context);
    const QPointF p2 = worldToScreen(GisShapePoint(right, bottom), context);
    // normalized() gives a rectangle with positive width and height whichever way round the two
    // corners come out.
    const QRectF target = QRectF(p1, p2).normalized();

    const bool fileRaster = hasVisibleFileRasterLayer();
    // The row is only formatted when it is written.
    if (log && Logger::isVerbose()) {
        const double ratio = context.scale / snapshot.scale;
        // Measures how far the scales are apart regardless of direction: a ratio of 4 and one of
        // 0.25 both give a drift of 4. The 0.0 is left for a ratio that is not a usable number.
        // Neither drift nor mode changes the drawing; they are only logged.
        const double drift = ratio >= 1.0 ? ratio : (ratio > 0.0 ? 1.0 / ratio : 0.0);
        QString mode = QStringLiteral("transformed");
        if (!fileRaster) {
            if (std::isfinite(drift) && drift > 4.5)
                mode = QStringLiteral("transformed_unclamped");
        } else if (context.target.isValid() && !interacting && !renderInProgress && !fullRenderPending
            && !deferredRender && snapshot.generation == context.generation) {
            // right() and bottom() name the last pixel inside the rectangle, hence the plus one:
            // left 0 and right 799 are 800 pixels.
            const double widthRatio = target.width() / (context.target.right() - context.target.left() + 1);
            const double heightRatio = target.height() / (context.target.bottom() - context.target.top() + 1);
            // The scale is tested first, so a frame that is off in both ways is logged with the
            // scale mode. A ratio of 1.01 passes, 1.03 does not.
            if (ratio < 0.98 || ratio > 1.02)
                mode = QStringLiteral("transformed_scale_placeholder");
            else if (widthRatio < 0.15 || widthRatio > 8.0 || heightRatio < 0.15 || heightRatio > 8.0)
                mode = QStringLiteral("transformed_ratio_out_of_range");
        }
        // Concatenated: the context text may hold '%' and digits.
        writeRenderStepLog(context.generation, QStringLiteral("snapshot.preview.draw"), -1,
            diagnosticContext(context) + QStringLiteral(";targetF=") + diagnosticRectF(target)
                + QStringLiteral(";snapshotGeneration=") + QString::number(snapshot.generation)
                + QStringLiteral(";snapshotSize=") + diagnosticSize(snapshot.size)
                + QStringLiteral(";snapshotExtent=") + diagnosticExtent(snapshot.extent)
                + QStringLiteral(";snapshotScale=") + diagnosticNumber(snapshot.scale)
                + QStringLiteral(";snapshotPadding=") + diagnosticNumber(snapshot.horizontalPadding)
                + QLatin1Char(',') + diagnosticNumber(snapshot.verticalPadding)
                + QStringLiteral(";scaleRatio=") + diagnosticNumber(ratio) + QStringLiteral(";scaleDrift=")
                + diagnosticNumber(drift) + QStringLiteral(";maxScaleDrift=") + diagnosticNumber(4.5)
                + QStringLiteral(";holdEnabled=") + boolText(false) + QStringLiteral(";holdScaleDrift=")
                + diagnosticNumber(8) + QStringLiteral(";mode=") + mode + QStringLiteral(";source=")
                + source);
    }
    // Raster cells stay sharp while a file raster is visible.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !fileRaster);
    // The source rectangle is the whole image, matching the corners computed above, paddings
    // included. The hint set just before stays on the caller's painter after this returns.
    painter.drawImage(target, snapshot.image, QRectF(0, 0, snapshot.image.width(), snapshot.image.height()));
}

// Draws the whole view in one go on the calling thread, without tiles, cache or job, and replaces
// the committed image. It uses the current generation without advancing it. With no layers, no
// area or no extent, both snapshots are emptied so that an old map does not remain; the later
// early returns keep them.
void GisViewer::updateRenderSnapshotImmediately()
{
    if (layers.isEmpty() || width() < 1 || height() < 1 || viewExtent().isEmpty()) {
        committedSnapshot = RenderSnapshot();
        interactionPreviewSnapshot = RenderSnapshot();
        return;
    }
    RenderContext context = createRenderContext(renderGeneration.load());
    context.preview = false;
    if (!hasDrawableSize(context.size))
        return;
    QImage image(context.size, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return;
    image.fill(context.mapBackgroundColor);
    // This path uses the QPainter backend directly, without asking for the preferred one, and
    // paints into a plain image in memory.
    Rendering::QtPainterRenderBackend backend;
    if (!backend.begin(image))
        return;
    // Counted only once painting has begun, so calls that return early do not show up in the
    // number.
    ++immediateSnapshotsDrawn;
    backend.setAntialiasing(true);
    backend.setSmoothImageTransform(true);
    backend.setClipRect(context.target);
    renderMap(backend, context);
    // Painting is ended before the image is handed to the snapshot, which must hold the finished
    // picture.
    backend.end();
    committedSnapshot = snapshotOf(context, image);
    interactionPreviewSnapshot = RenderSnapshot();
    writeRenderStepLog(context.generation, QStringLiteral("snapshot.immediate"), -1,
        QStringLiteral("%1;snapshotSize=%2;snapshotExtent=%3;snapshotScale=%4")
            .arg(diagnosticContext(context), diagnosticSize(committedSnapshot.size),
                diagnosticExtent(committedSnapshot.extent), diagnosticNumber(committedSnapshot.scale)));
}

// A delay of 0 makes the next scheduleRenderBackoff start again at the first value, and generation
// -1 marks that no view is waiting. The timer does not exist until the first back-off, hence the
// null check.
void GisViewer::resetRenderBackoff()
{
    renderBackoffMs = 0;
    renderBackoffGeneration = -1;
    if (renderBackoffTimer != nullptr)
        renderBackoffTimer->stop();
}

// Arms one delayed render for a generation whose frame was incomplete. The timer is made on first
// use, belongs to the viewer and is connected just once; its handler reads the members when it
// fires and so acts on the latest schedule.
void GisViewer::scheduleRenderBackoff(int generation)
{
    if (renderBackoffTimer == nullptr) {
        renderBackoffTimer = new QTimer(this);
        renderBackoffTimer->setSingleShot(true);
        connect(renderBackoffTimer, &QTimer::timeout, this, [this] {
            const int current = renderGeneration.load();
            // A newer view has its own render; a running job arms the delay
            // again if its frame is still incomplete; the end of a gesture
            // renders anyway.
            if (renderBackoffGeneration != current || renderInProgress || interacting)
                return;
            writeRenderStepLog(current, QStringLiteral("job.followup"), -1,
                QStringLiteral("queued render requested after back-off;delayMs=%1")
                    .arg(QString::number(renderBackoffMs)));
            requestAsyncRender();
        });
    }
    // A delay of 0 means none has been used since the last reset. Otherwise it is doubled and
    // capped: 500 becomes 1000, and 8000 stays 8000. A new generation alone does not start the row
    // over here; resetRenderBackoff does.
    renderBackoffMs = renderBackoffMs <= 0 ? FirstBackoffMs : std::min(LongestBackoffMs, renderBackoffMs * 2);
    renderBackoffGeneration = generation;
    // Starting a timer that already runs restarts it, so there is one pending delay at a time, for
    // the generation stored just above.
    renderBackoffTimer->start(renderBackoffMs);
}

// True only while the timer runs for this very generation. A timer still running for an older view
// does not count, since its handler will return without rendering.
bool GisViewer::renderBackoffPending(int generation) const
{
    return renderBackoffTimer != nullptr && renderBackoffTimer->isActive()
        && renderBackoffGeneration == generation;
}

// Takes over a job's result after runRenderJob has posted it to the GUI thread. It first sorts out
// an outdated frame, then a complete one, and last the incomplete ones, where it must choose
// between showing and keeping, and between rendering now, later or not at all.
void GisViewer::commitRenderJob(const RenderContext& context, qint64 elapsedMs, int expectedTiles,
    QList<RenderTile> results, bool jobExternalComplete, bool reportProgress)
{
    const int generation = context.generation;
    const int current = renderGeneration.load();
    // Closes the job's metrics and logs them. The lock is held only while the fields are written
    // and is released before the logging call.
    const auto finishMetrics = [&](bool cancelled) {
        if (context.metrics) {
            std::lock_guard lock(context.metrics->mutex);
            context.metrics->totalMs = elapsedMs;
            context.metrics->cancelled = cancelled;
        }
        writeRenderMetricsLog(context.metrics);
    };
    // Counted now, because endJob swaps the list away and the log rows written after it still need
    // the number.
    const qsizetype completedTiles = results.size();

    if (generation != current) {
        // A newer change made this frame obsolete: its tiles are dropped and
        // the render owed since then starts.
        renderInProgress = false;
        releaseRetiredRenderObjectsIfIdle();
        emit busyChanged(false);
        if (reportProgress)
            emit drawingProgressChanged(0, QStringLiteral("%p%"));
        finishMetrics(true);
        writeRenderStepLog(generation, QStringLiteral("job.cancelled"), elapsedMs,
            QStringLiteral("stage=commit;reason=obsolete-generation;currentGeneration=%1;completedTiles=%2;"
                           "fullRenderPending=%3;interacting=%4")
                .arg(QString::number(current), QString::number(completedTiles),
                    GisViewer::diagnosticFlag(fullRenderPending), GisViewer::diagnosticFlag(interacting)));
        // During a gesture no render is started. fullRenderPending is not cleared on this path, so
        // the render that is owed stays recorded.
        if (fullRenderPending && !interacting)
            requestAsyncRender();
        update();
        return;
    }

    // The job's own result and the flag shared through the context must both say complete; a
    // context without such a flag counts as complete.
    const bool externalComplete = jobExternalComplete
        && (!context.externalResourcesComplete || context.externalResourcesComplete->load());
    // A job that planned no tiles is complete by definition. With 12 planned and 11 delivered the
    // set is incomplete, and its tiles will not be shown.
    const bool tileSetComplete = expectedTiles <= 0 || completedTiles == expectedTiles;

    const Rendering::RenderJobDependencyState state = renderDependencyState(generation, externalComplete);
    // The decision is logged, and its requestRender is read again below for a complete frame. It
    // has to be worked out here, since endJob clears externalTileRenderPending before that branch
    // looks at it. The incomplete path works out its own follow-up.
    Rendering::RenderJobDependencyDecision decision;
    decision.update = true;
    if (externalComplete) {
        decision.action = Rendering::RenderJobDependencyAction::CommitSnapshot;
        decision.requestRender = externalTileRenderPending && !interacting;
        decision.reason = QStringLiteral("all render dependencies completed");
    } else if (externalTileRenderPending && !interacting) {
        decision.action = Rendering::RenderJobDependencyAction::PreserveSnapshotFollowup;
        decision.requestRender = true;
        decision.reason = QStringLiteral("external tiles arrived during incomplete render");
    } else {
        decision.action = Rendering::RenderJobDependencyAction::PreserveSnapshotWaitExternal;
        decision.reason = QStringLiteral("external tiles are still pending");
    }
    writeRenderStepLog(generation, QStringLiteral("render.graph"), -1,
        Rendering::RenderJobDependencyGraph::diagnostic(QStringLiteral("render-commit"), state, decision));
    writeRenderStepLog(generation, QStringLiteral("job.commit.policy"), -1,
        QStringLiteral(
            "mode=atomic-swap;completedTiles=%1;expectedTiles=%2;tileSetComplete=%3;externalComplete=%4;"
            "oldSnapshotGeneration=%5;oldSnapshotSize=%6")
            .arg(QString::number(completedTiles), QString::number(expectedTiles),
                GisViewer::diagnosticFlag(tileSetComplete), GisViewer::diagnosticFlag(externalComplete),
                QString::number(committedSnapshot.generation), diagnosticSize(committedSnapshot.size)));

    const bool wasExternalRenderPending = externalTileRenderPending;
    // What ends every job that reached its commit: its tiles become the frame
    // when they are to be shown, and the viewer is no longer busy. After a
    // gesture's end the next render is asked for anew; otherwise a follow-up
    // or the back-off owns it.
    const auto endJob = [&](bool showTiles) {
        if (showTiles) {
            // The swap comes before the composing because updateRenderSnapshot reads
            // progressiveTiles. Once the snapshot has its own image, the tiles are no longer
            // needed and the list is cleared.
            progressiveTiles.swap(results);
            updateRenderSnapshot(context);
        }
        progressiveTiles.clear();
        fullRenderPending = false;
        externalTileRenderPending = false;
        waitingExternalTiles = false;
        renderInProgress = false;
        releaseRetiredRenderObjectsIfIdle();
        emit busyChanged(false);
    };
    if (externalComplete && tileSetComplete) {
        // A complete frame stops a waiting timer and lets the next incomplete one begin at the
        // shortest delay again.
        resetRenderBackoff();
        endJob(true);
        scheduleWebTileRetries(generation);
        giveFreedMemoryBack();
        if (reportProgress)
            emit drawingProgressChanged(100, QStringLiteral("Drawing... %p%"));
        finishMetrics(false);
        writeRenderStepLog(generation, QStringLiteral("job.commit"), elapsedMs,
            QStringLiteral("full render committed;tiles=%1;expectedTiles=%2;swap=atomic")
                .arg(QString::number(completedTiles), QString::number(expectedTiles)));
        // Web tiles that came in while the job was drawing may be absent from this frame although
        // nothing is reported missing, so one more render is requested after the commit.
        if (decision.requestRender) {
            writeRenderStepLog(generation, QStringLiteral("job.followup"), -1,
                QStringLiteral("queued render requested after external tile refresh"));
            requestAsyncRender();
        }
        update();
        return;
    }

    // Web tiles were missing. Every planned tile arrived, drawn with what
    // was there: the frame is shown (it is never cached), so what lies over
    // the basemap appears although the server may never answer. The next
    // render comes from the arrival of the missing tiles or after the
    // back-off delay, never at once: an immediate render would miss the
    // same tiles again and loop.
    const bool partialCommit = !externalComplete && tileSetComplete;
    // A tile that could not be drawn at all is tried again once at once;
    // after that, and for missing web tiles, only after the back-off delay.
    const bool immediate = externalComplete && !interacting && incompleteFollowUpGeneration != generation;
    // Remembers the generation that has used its one immediate retry. If generation 7 lacks a tile
    // twice, the first time stores 7 and renders at once; the second time the comparison fails and
    // the retry is no longer immediate.
    if (immediate)
        incompleteFollowUpGeneration = generation;
    // Web tiles held back after a failed download are not waited for: a
    // render would find them held back again. When they are all that is
    // missing, no render follows now, so a failure never starts one; their
    // layer's retry timer renders when the first of them comes due.
    const bool onlyHeldBackTiles
        = !externalComplete && expectedMissingExternalTiles.load() <= 0 && heldBackExternalTiles.load() > 0;
    // Two cases with web tiles missing and no gesture: if tiles arrived during the job, followUp
    // is true and backoff false, so it renders at once; if none arrived and some are still
    // expected, backoff is true and the timer takes over. During a gesture both are false.
    const bool backoff = !interacting && !immediate && !wasExternalRenderPending && !onlyHeldBackTiles;
    const bool followUp = immediate || (!externalComplete && wasExternalRenderPending && !interacting);

    // Without a partial commit the tiles are dropped and the committed image stays on screen, so a
    // frame with holes does not replace a whole one.
    endJob(partialCommit);
    scheduleWebTileRetries(generation);
    if (reportProgress)
        emit drawingProgressChanged(0, QStringLiteral("%p%"));
    finishMetrics(false);
    writeRenderStepLog(generation, QStringLiteral("job.incomplete"), elapsedMs,
        QStringLiteral(
            "snapshot %1;reason=%2;completedTiles=%3;expectedTiles=%4;externalComplete=%5;followUp=%6")
            .arg(partialCommit ? QStringLiteral("committed partial") : QStringLiteral("preserved"),
                externalComplete ? QStringLiteral("incomplete-tile-set")
                                 : QStringLiteral("missing-external-tiles"),
                QString::number(completedTiles), QString::number(expectedTiles),
                GisViewer::diagnosticFlag(externalComplete), GisViewer::diagnosticFlag(followUp)));
    if (followUp) {
        writeRenderStepLog(generation, QStringLiteral("job.followup"), -1,
            immediate ? QStringLiteral("queued render requested after incomplete tile set")
                      : QStringLiteral("queued render requested after external tile refresh"));
        requestAsyncRender();
    } else if (backoff) {
        // Scheduled before the log row is written, because this call sets the delay that the row
        // reports.
        scheduleRenderBackoff(generation);
        writeRenderStepLog(generation, QStringLiteral("job.backoff"), -1,
            QStringLiteral("render retried after delay;delayMs=%1").arg(QString::number(renderBackoffMs)));
    }
    update();
}

} // namespace Quillmere::Viewer
