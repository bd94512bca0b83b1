#include "viewer/GisViewer.h"

#include "core/common/Logger.h"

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

QPointF toScreen(const GisShapePoint& point, const GisExtent& extent, double scale, double horizontalPadding,
    double verticalPadding)
{
    return QPointF(scale * (point.x() - extent.xMin()) + horizontalPadding,
        scale * (extent.yMax() - point.y()) + verticalPadding);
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
    storedViewExtent = adjustExtentToViewport(extent);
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
    const double dx = full.width() > 0.0 ? fullExtentMargin * full.width() : 1.0;
    const double dy = full.height() > 0.0 ? fullExtentMargin * full.height() : 1.0;
    setViewExtent(full.inflate(dx, dy));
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
    const ViewTransform transform = viewTransform(viewExtent(), width(), height());
    return toScreen(point, transform.extent, transform.scale, transform.horizontalPadding, transform.verticalPadding);
}

QPointF GisViewer::worldToScreen(const GisShapePoint& point, const RenderContext& context) const
{
    return toScreen(point, context.extent, context.scale, context.horizontalPadding, context.verticalPadding);
}

QPointF GisViewer::WorldToScreen(const GisShapePoint& point) const
{
    return worldToScreen(point);
}

GisViewer::GisShapePoint GisViewer::screenToWorld(const QPointF& point) const
{
    const ViewTransform transform = viewTransform(viewExtent(), width(), height());
    const double s = transform.scale;
    if (!(s > 0.0))
        return GisShapePoint();
    return GisShapePoint((point.x() - transform.horizontalPadding) / s + transform.extent.xMin(),
        transform.extent.yMax() - (point.y() - transform.verticalPadding) / s);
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
    return false;
}

void GisViewer::zoomTo(const QRect& rect)
{
}

void GisViewer::zoomAtPoint(const QPoint& point, double factor)
{
}

void GisViewer::zoomIn(double factor)
{
}

void GisViewer::zoomOut(double factor)
{
}

void GisViewer::applyPendingWheelZoom()
{
}

void GisViewer::applyPanStep(const QPointF& pointerPosition)
{
}

void GisViewer::wheelEvent(QWheelEvent* event)
{
    QOpenGLWidget::wheelEvent(event);
}

void GisViewer::resizeEvent(QResizeEvent* event)
{
    QOpenGLWidget::resizeEvent(event);
}

} // namespace Quillmere::Viewer
