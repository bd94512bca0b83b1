#include "viewer/GisViewer.h"

#include "viewer/rendering/QtPainterRenderBackend.h"

#include <QImage>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

namespace Quillmere::Viewer {

namespace {

// Half a world unit on each side of an axis whose extent has no width, so
// that a point-like extent still maps onto the image.
constexpr double degenerateHalfWidth = 0.5;

QImage failExport(QString* errorMessage, const QString& text)
{
    if (errorMessage != nullptr)
        *errorMessage = text;
    return {};
}

} // namespace

QImage GisViewer::renderToImage(const QSize& size, QString* errorMessage) const
{
    return renderToImage(size, viewExtent(), errorMessage);
}

QImage GisViewer::renderToImage(const QSize& size, const GisExtent& extent, QString* errorMessage) const
{
    if (size.width() < 1 || size.height() < 1)
        return failExport(errorMessage, QStringLiteral("Render image size must be greater than zero."));

    GisExtent e = extent.isEmpty() ? calculateFullExtent() : extent;
    if (e.isEmpty()) {
        return failExport(
            errorMessage, QStringLiteral("Render extent is empty and no layer extent is available."));
    }
    if (!std::isfinite(e.xMin()) || !std::isfinite(e.yMin()) || !std::isfinite(e.xMax())
        || !std::isfinite(e.yMax()))
        return failExport(errorMessage, QStringLiteral("Render extent contains non-finite coordinates."));

    double xMin = e.xMin();
    double yMin = e.yMin();
    double xMax = e.xMax();
    double yMax = e.yMax();
    if (xMin == xMax) {
        xMin -= degenerateHalfWidth;
        xMax += degenerateHalfWidth;
    }
    if (yMin == yMax) {
        yMin -= degenerateHalfWidth;
        yMax += degenerateHalfWidth;
    }
    e = GisExtent(xMin, yMin, xMax, yMax);

    // An extent whose width overflows a double, or one so narrow that the
    // scale overflows, cannot be drawn.
    const double scale = std::min(double(size.height()) / e.height(), double(size.width()) / e.width());
    if (!std::isfinite(scale) || !(scale > 0.0)) {
        return failExport(
            errorMessage, QStringLiteral("Render extent could not be mapped to the requested image size."));
    }

    // A size the process cannot allocate gives a null image, which the
    // backend refuses below.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);

    // The context is made here rather than by createRenderContext: the
    // extent and size are the caller's, not the widget's, and the export
    // always draws through the painter backend on this thread. It carries the
    // current generation, so drawing stops only if the view moves on while
    // the export runs; no generation is advanced and no render cache or
    // snapshot is read or written.
    RenderContext context;
    context.extent = e;
    context.queryExtent = e;
    context.size = size;
    context.scale = scale;
    context.horizontalPadding = (double(size.width()) - scale * e.width()) * 0.5;
    context.verticalPadding = (double(size.height()) - scale * e.height()) * 0.5;
    context.target = QRect(QPoint(0, 0), QPoint(size.width() - 1, size.height() - 1));
    context.crs = viewCoordinateSystem;
    context.layers = layers;
    context.shapes = shapes;
    context.layerCacheSignature = renderLayerCacheSignature();
    context.generation = renderGeneration.load();
    context.externalResourcesComplete = std::make_shared<std::atomic<bool>>(true);
    context.metrics = nullptr;
    context.workerCount = 1;
    context.preview = false;
    context.useHardware = false;
    context.backendPreference = RenderBackendPreference::QtPainter;
    context.mapBackgroundColor = backgroundColor;

    Rendering::QtPainterRenderBackend backend;
    if (!backend.begin(image)) {
        return failExport(
            errorMessage, QStringLiteral("Qt painter render backend could not begin the offscreen render."));
    }
    backend.setAntialiasing(true);
    backend.setSmoothImageTransform(true);
    renderMap(backend, context);
    backend.end();

    if (errorMessage != nullptr)
        errorMessage->clear();
    return image;
}

} // namespace Quillmere::Viewer
