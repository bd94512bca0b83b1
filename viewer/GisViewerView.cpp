#include "core/common/Logger.h"
#include "viewer/GisViewer.h"
#include "viewer/ViewExtentLimit.h"
#include "viewer/ViewScreenMapping.h"

#include <QResizeEvent>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace Quillmere::Viewer {

namespace {

using Core::Shapes::GisExtent;
using Core::Shapes::GisShapePoint;

// Length of one degree of longitude at the equator on the WGS 84 ellipsoid's
// semi-major axis; a geographic view's ground size per degree shrinks with
// the cosine of the latitude.
constexpr double metresPerDegreeAtEquator = 111319.49079327357;
constexpr double metresPerInch = 0.0254;
// Each side of the full extent grows by this share of the extent.
constexpr double fullExtentMargin = 0.05;

// Wheel input. A notch of a mouse wheel is 120 in Qt's angle units; a precise
// touchpad's 240 pixels count as one notch, and less than a twelfth of a
// notch is left to add up. Each notch zooms by a quarter.
constexpr double angleDeltaPerStep = 120.0;
constexpr double pixelDeltaPerStep = 240.0;
constexpr double smallestWheelSteps = 1.0 / 12.0;
constexpr double wheelZoomPerStep = 1.25;
// Wheel events closer together than this zoom once.
constexpr int wheelCoalesceMs = 12;
// The wheel counts as still after this long: the next event starts a new
// gesture about its own position, and the held-back render starts.
constexpr int wheelGestureQuietMs = 180;

// The scale drift between the view and the last finished frame worth a
// diagnostic row, at most one per this many render generations. The render
// threshold and the minimum interval describe catch-up renders, which are
// not made; they are logged for comparison with other builds.
constexpr double scaleDriftThreshold = 1.55;
constexpr double scaleDriftRenderThreshold = 2.25;
constexpr int scaleDriftGenerationGap = 2;
constexpr int scaleDriftMinIntervalMs = 90;

// The world-to-screen mapping of one view extent in a widget of one size:
// computed once per call so that a conversion does not work out the full
// extent three times when no extent was set.
struct ViewTransform
{
    GisExtent extent;
    double scale = 0.0;
    double horizontalPadding = 0.0;
    double verticalPadding = 0.0;
};

ViewTransform viewTransform(const GisExtent& extent, int width, int height)
{
    ViewTransform transform;
    transform.extent = extent;
    if (extent.isEmpty())
        return transform;
    const double w = extent.width();
    const double h = extent.height();
    if (w > 0.0 && h > 0.0 && width >= 1 && height >= 1)
        transform.scale = std::min(double(height) / h, double(width) / w);
    transform.horizontalPadding = (double(width) - transform.scale * w) / 2.0;
    transform.verticalPadding = (double(height) - transform.scale * h) / 2.0;
    return transform;
}

ViewScreenMapping screenMapping(const ViewTransform& transform)
{
    return ViewScreenMapping(
        transform.extent, transform.scale, transform.horizontalPadding, transform.verticalPadding);
}

// The extent with room around it: 5 % of its size on each side, or one map
// unit for a side of no size, so that features on the border stay clear of
// the widget's edge.
GisExtent withFullExtentMargin(const GisExtent& extent)
{
    const double dx = extent.width() > 0.0 ? fullExtentMargin * extent.width() : 1.0;
    const double dy = extent.height() > 0.0 ? fullExtentMargin * extent.height() : 1.0;
    return extent.inflate(dx, dy);
}

// The pixel at the middle of a widget, as whole pixels.
QPoint widgetCentre(int width, int height)
{
    return QPoint((width - 1) / 2, (height - 1) / 2);
}

// Whole pixels, halves away from zero. Positions come from events a host
// may make up, so one far outside any screen is held to the int range, and a
// NaN counts as 0, instead of overflowing the conversion.
int roundedPixel(double value)
{
    if (std::isnan(value))
        return 0;
    constexpr double limit = 1e9;
    return int(std::round(std::clamp(value, -limit, limit)));
}

QPoint roundedPosition(const QPointF& position)
{
    return QPoint(roundedPixel(position.x()), roundedPixel(position.y()));
}

} // namespace

GisViewer::GisExtent GisViewer::viewExtent() const
{
    return hasViewExtent ? storedViewExtent : calculateFullExtent();
}

void GisViewer::setViewExtent(const GisExtent& extent)
{
    // An infinite side cannot be fitted to the widget: the stored extent
    // would turn NaN and leave the map blank until the next change.
    if (extent.isEmpty() || !std::isfinite(extent.width()) || !std::isfinite(extent.height()))
        return;
    const GisExtent before = viewExtent();
    // Fitted to the widget, then held within what the view's system can
    // transform: a far extent ends at the widest view there is.
    storedViewExtent = ViewExtentLimit::clamp(adjustExtentToViewport(extent), viewCoordinateSystem.get());
    hasViewExtent = true;
    invalidateRenderCache(false, false);
    const int generation = renderGeneration.load();
    writeViewContinuityLog(
        generation, QStringLiteral("setViewExtent"), before, extent, storedViewExtent, nullptr, nullptr, 0.0, {});
    // The detail text needs a whole render context; build it only for a row
    // that will be written.
    if (Core::Common::Logger::isVerbose()) {
        writeRenderStepLog(generation, QStringLiteral("view.extent.changed"), -1,
            QStringLiteral("reason=setViewExtent;%1").arg(diagnosticContext(createRenderContext(generation))));
    }
    emit visibleExtentChanged(storedViewExtent);
    emit zoomChanged(scale());
    emit viewChanged();
    scheduleRender();
}

void GisViewer::resetViewExtent()
{
    storedViewExtent = GisExtent();
    hasViewExtent = false;
    invalidateRenderCache(true, false);
    fullExtent();
}

void GisViewer::fullExtent()
{
    const GisExtent full = calculateFullExtent();
    if (full.isEmpty())
        return;
    setViewExtent(withFullExtentMargin(full));
}

double GisViewer::scale() const
{
    return viewTransform(viewExtent(), width(), height()).scale;
}

double GisViewer::pixelsPerMapUnit() const
{
    return scale();
}

double GisViewer::getMapScale() const
{
    constexpr double undefined = std::numeric_limits<double>::quiet_NaN();
    const ViewTransform transform = viewTransform(viewExtent(), width(), height());
    const double s = transform.scale;
    const int dpi = logicalDpiX();
    if (!(s > 0.0) || !std::isfinite(s) || dpi <= 0)
        return undefined;

    const CoordinateSystem* system = viewCoordinateSystem.get();
    if (system == nullptr)
        return undefined;
    double metresPerUnit = undefined;
    if (system->isGeographic()) {
        const GisExtent& extent = transform.extent;
        if (extent.isEmpty())
            return undefined;
        const double latitude = (extent.yMin() + extent.yMax()) / 2.0;
        metresPerUnit = std::cos(latitude * std::numbers::pi / 180.0) * metresPerDegreeAtEquator;
    } else if (system->metersPerUnit()) {
        metresPerUnit = *system->metersPerUnit();
    }
    if (!(metresPerUnit > 0.0) || !std::isfinite(metresPerUnit))
        return undefined;
    return (metresPerUnit / s) / (metresPerInch / double(dpi));
}

double GisViewer::horizontalPadding() const
{
    return viewTransform(viewExtent(), width(), height()).horizontalPadding;
}

double GisViewer::verticalPadding() const
{
    return viewTransform(viewExtent(), width(), height()).verticalPadding;
}

QPointF GisViewer::worldToScreen(const GisShapePoint& point) const
{
    return screenMapping(viewTransform(viewExtent(), width(), height())).toScreen(point);
}

QPointF GisViewer::worldToScreen(const GisShapePoint& point, const RenderContext& context) const
{
    return ViewScreenMapping(
        context.extent, context.scale, context.horizontalPadding, context.verticalPadding)
        .toScreen(point);
}

QPointF GisViewer::WorldToScreen(const GisShapePoint& point) const
{
    return worldToScreen(point);
}

GisViewer::GisShapePoint GisViewer::screenToWorld(const QPointF& point) const
{
    return screenMapping(viewTransform(viewExtent(), width(), height())).toWorld(point);
}

GisViewer::GisShapePoint GisViewer::ScreenToWorld(const QPointF& point) const
{
    return screenToWorld(point);
}

GisViewer::GisExtent GisViewer::adjustExtentToViewport(const GisExtent& extent) const
{
    const int w = width();
    const int h = height();
    if (extent.isEmpty() || w < 1 || h < 1)
        return extent;
    double xMin = extent.xMin();
    double yMin = extent.yMin();
    double xMax = extent.xMax();
    double yMax = extent.yMax();
    // A point or a line along one axis has no size to fit; half a map unit on
    // each side gives it one.
    if (xMax - xMin == 0.0) {
        xMin -= 0.5;
        xMax += 0.5;
    }
    if (yMax - yMin == 0.0) {
        yMin -= 0.5;
        yMax += 0.5;
    }
    const double aspect = double(w) / double(h);
    const double extentWidth = xMax - xMin;
    const double extentHeight = yMax - yMin;
    if (extentWidth / extentHeight > aspect) {
        const double d = (extentWidth / aspect - extentHeight) / 2.0;
        yMin -= d;
        yMax += d;
    } else {
        const double d = (aspect * extentHeight - extentWidth) / 2.0;
        xMin -= d;
        xMax += d;
    }
    return GisExtent(xMin, yMin, xMax, yMax);
}

bool GisViewer::zoomToLayer(int index)
{
    if (index < 0 || index >= layers.size() || layers.at(index).layer == nullptr)
        return false;
    const GisExtent extent = projectedExtent(layers.at(index));
    if (extent.isEmpty())
        return false;
    setViewExtent(withFullExtentMargin(extent));
    return true;
}

void GisViewer::zoomTo(const QRect& rect)
{
    // A rectangle of fewer than five pixels either way is a click that
    // wobbled, not a box the user meant to zoom to.
    if (rect.right() - rect.left() <= 3 || rect.bottom() - rect.top() <= 3)
        return;
    const GisExtent before = viewExtent();
    if (before.isEmpty())
        return;
    const GisShapePoint topLeft = screenToWorld(QPointF(rect.left(), rect.top()));
    const GisShapePoint bottomRight = screenToWorld(QPointF(rect.right(), rect.bottom()));
    if (topLeft.isEmpty() || bottomRight.isEmpty())
        return;
    const GisExtent requested(topLeft.x(), topLeft.y(), bottomRight.x(), bottomRight.y());
    setViewExtent(requested);
    writeViewContinuityLog(renderGeneration.load(), QStringLiteral("zoomToBox"), before, requested, storedViewExtent,
        nullptr, nullptr, 0.0, QStringLiteral("screenRect=") + diagnosticRect(rect));
}

void GisViewer::zoomAtPoint(const QPoint& point, double factor)
{
    if (!(factor > 0.0) || !std::isfinite(factor))
        return;
    const GisExtent before = viewExtent();
    if (before.isEmpty())
        return;
    const GisShapePoint anchor = screenToWorld(QPointF(point));
    // No scale (a widget without pixels): no world point to keep fixed.
    if (anchor.isEmpty())
        return;

    const double newWidth = before.width() / factor;
    const double newHeight = before.height() / factor;
    // The anchor keeps its relative place in the extent, so the world point
    // under the pointer stays under it.
    const double fx = before.width() != 0.0 ? (anchor.x() - before.xMin()) / before.width() : 0.5;
    const double fy = before.height() != 0.0 ? (anchor.y() - before.yMin()) / before.height() : 0.5;
    const GisExtent requested(anchor.x() - fx * newWidth, anchor.y() - fy * newHeight,
        anchor.x() + (1.0 - fx) * newWidth, anchor.y() + (1.0 - fy) * newHeight);
    setViewExtent(requested);
    const QPointF screenAnchor(point);
    writeViewContinuityLog(renderGeneration.load(), QStringLiteral("zoomAtPoint"), before, requested,
        storedViewExtent, &screenAnchor, &anchor, factor, {});
}

void GisViewer::zoomIn(double factor)
{
    zoomAtPoint(widgetCentre(width(), height()), factor <= 1.0 ? 2.0 : factor);
}

void GisViewer::zoomOut(double factor)
{
    zoomAtPoint(widgetCentre(width(), height()), factor <= 1.0 ? 0.5 : 1.0 / factor);
}

void GisViewer::applyPendingWheelZoom()
{
    const double steps = pendingWheelSteps;
    pendingWheelSteps = 0.0;
    if (steps == 0.0)
        return;
    const double factor = std::pow(wheelZoomPerStep, steps);
    // A burst of thousands of notches would zoom to nothing or to infinity.
    if (!std::isfinite(factor) || factor <= 0.0)
        return;

    // While the wheel turns, scheduled renders wait for the gesture to end;
    // the frame on screen is only transformed to the new view.
    interacting = true;
    zoomAtPoint(wheelAnchor, factor);
    const int generation = renderGeneration.load();

    // How far the view's scale has run from the last finished frame, which
    // is what the screen shows stretched until the next render. Only vector
    // frames are judged: a raster frame is redrawn whatever the drift.
    if (!hasVisibleRasterLayer() && !renderInProgress && !shouldPaintDirectGpuFrame()
        && !committedSnapshot.image.isNull() && committedSnapshot.scale > 0.0) {
        const double ratio = scale() / committedSnapshot.scale;
        const double drift = ratio >= 1.0 ? ratio : (ratio > 0.0 ? 1.0 / ratio : 0.0);
        if (std::isfinite(drift) && drift >= scaleDriftThreshold
            && qint64(generation) - qint64(scaleDriftLoggedGeneration) >= scaleDriftGenerationGap) {
            scaleDriftLoggedGeneration = generation;
            if (Core::Common::Logger::isVerbose()) {
                const qint64 elapsed = scaleDriftTimer.isValid() ? scaleDriftTimer.elapsed() : -1;
                const qint64 sinceLast
                    = elapsed < 0 || scaleDriftLastElapsedMs < 0 ? -1 : elapsed - scaleDriftLastElapsedMs;
                // Catch-up renders are not made: the row records the drift
                // and that the render waits for the gesture's end.
                const QString detail = QStringLiteral("reason=vector-snapshot-scale-drift;")
                    + diagnosticContext(createRenderContext(generation))
                    + QStringLiteral(";snapshotGeneration=") + QString::number(committedSnapshot.generation)
                    + QStringLiteral(";snapshotScale=") + diagnosticNumber(committedSnapshot.scale)
                    + QStringLiteral(";scaleRatio=") + diagnosticNumber(ratio) + QStringLiteral(";scaleDrift=")
                    + diagnosticNumber(drift) + QStringLiteral(";threshold=")
                    + diagnosticNumber(scaleDriftThreshold) + QStringLiteral(";renderThreshold=")
                    + diagnosticNumber(scaleDriftRenderThreshold) + QStringLiteral(";generationGap=")
                    + QString::number(scaleDriftGenerationGap) + QStringLiteral(";elapsedSinceLastMs=")
                    + QString::number(sinceLast) + QStringLiteral(";minIntervalMs=")
                    + QString::number(scaleDriftMinIntervalMs)
                    + QStringLiteral(";catchupEnabled=0;willRender=0");
                writeRenderStepLog(generation, QStringLiteral("interaction.catchup.defer"), -1, detail);
            }
        }
    }

    // Rendered once the wheel has been still for a while; the interval stays
    // as the timer's own for later plain starts.
    if (renderDebounceTimer)
        renderDebounceTimer->start(wheelGestureQuietMs);
}

void GisViewer::applyPanStep(const QPointF& pointerPosition)
{
    if (!std::isfinite(pointerPosition.x()) || !std::isfinite(pointerPosition.y()))
        return;
    const QPoint position = roundedPosition(pointerPosition);
    const int dx = position.x() - lastPanPosition.x();
    const int dy = position.y() - lastPanPosition.y();
    if (dx == 0 && dy == 0)
        return;
    const GisExtent before = viewExtent();
    const double s = scale();
    if (before.isEmpty() || !(s > 0.0))
        return;

    // Moved as it is, not refitted: the scale stays exactly the same, so the
    // frame on screen can be shifted instead of redrawn.
    const double moveX = -double(dx) / s;
    const double moveY = double(dy) / s;
    storedViewExtent = ViewExtentLimit::clamp(
        GisExtent(before.xMin() + moveX, before.yMin() + moveY, before.xMax() + moveX, before.yMax() + moveY),
        viewCoordinateSystem.get());
    hasViewExtent = true;

    invalidateRenderCache(false, false);
    const int generation = renderGeneration.load();
    const QString delta = QStringLiteral("delta=%1,%2").arg(dx).arg(dy);
    const GisShapePoint worldUnderPointer = screenToWorld(pointerPosition);
    writeViewContinuityLog(generation, QStringLiteral("pan"), before, storedViewExtent, storedViewExtent,
        &pointerPosition, &worldUnderPointer, 1.0, delta);
    if (Core::Common::Logger::isVerbose()) {
        writeRenderStepLog(generation, QStringLiteral("view.extent.changed"), -1,
            QStringLiteral("reason=pan;") + delta + QLatin1Char(';')
                + diagnosticContext(createRenderContext(generation)));
    }

    deferredRender = true;
    lastPanPosition = position;
    emit visibleExtentChanged(storedViewExtent);
    emit viewChanged();
    update();
}

void GisViewer::wheelEvent(QWheelEvent* event)
{
    double steps = 0.0;
    const QPoint angle = event->angleDelta();
    if (!angle.isNull()) {
        // Only the vertical wheel zooms; a tilt of the wheel is no zoom.
        steps = double(angle.y()) / angleDeltaPerStep;
    } else {
        // Precise touchpads send small pixel movements; fractions are kept
        // until they add up to something worth a zoom.
        wheelDeltaRemainder += double(event->pixelDelta().y()) / pixelDeltaPerStep;
        if (std::abs(wheelDeltaRemainder) < smallestWheelSteps) {
            event->accept();
            return;
        }
        steps = wheelDeltaRemainder;
    }
    wheelDeltaRemainder = 0.0;
    if (steps == 0.0) {
        event->accept();
        return;
    }

    // A burst of wheel events zooms about the point where it began, even if
    // the pointer drifts while the wheel turns.
    if (!wheelAnchorValid || !wheelGestureTimer.isValid() || wheelGestureTimer.elapsed() > wheelGestureQuietMs) {
        wheelAnchor = roundedPosition(event->position());
        wheelAnchorValid = true;
    }
    wheelGestureTimer.start();
    pendingWheelSteps += steps;

    if (!wheelZoomTimer)
        applyPendingWheelZoom();
    else if (!wheelZoomTimer->isActive())
        wheelZoomTimer->start(wheelCoalesceMs); // not restarted: events within it add up
    event->accept();
}

void GisViewer::resizeEvent(QResizeEvent* event)
{
    if (hasViewExtent && !storedViewExtent.isEmpty()) {
        // The stored extent only grows along the axis the new shape needs, so
        // everything shown before stays in view.
        const GisExtent old = storedViewExtent;
        storedViewExtent = ViewExtentLimit::clamp(adjustExtentToViewport(old), viewCoordinateSystem.get());
        const int generation = renderGeneration.load();
        const QString sizes = QStringLiteral("oldSize=") + diagnosticSize(event->oldSize())
            + QStringLiteral(";newSize=") + diagnosticSize(event->size());
        writeViewContinuityLog(
            generation, QStringLiteral("resize"), old, old, storedViewExtent, nullptr, nullptr, 0.0, sizes);
        if (Core::Common::Logger::isVerbose()) {
            writeRenderStepLog(generation, QStringLiteral("view.extent.changed"), -1,
                QStringLiteral("reason=resize;") + sizes + QLatin1Char(';')
                    + diagnosticContext(createRenderContext(generation)));
        }
        emit visibleExtentChanged(storedViewExtent);
        emit zoomChanged(scale());
        emit viewChanged();
    }
    invalidateRenderCache(true, false);
    QOpenGLWidget::resizeEvent(event);
    scheduleRender();
}

} // namespace Quillmere::Viewer
