/*
 * Shows a small overview of the viewer's layers with a rectangle for the part in view, and moves
 * the view to where the user clicks or drags. Painting fits the overview extent to the panel, has
 * the layers rendered into a cached image when that is out of date, and draws the rectangle on
 * top. Layer changes mark the cache dirty, while view changes merely repaint. Clicks run the same
 * pixel mapping backwards. Separately, a resize of the parent or of the panel, or a new anchor or
 * margin, moves the panel back to its anchored place.
 */
#include "viewer/controls/GisMiniMap.h"

#include "viewer/GisViewer.h"
#include "viewer/controls/AnchoredPlacement.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace Quillmere::Viewer::Controls::Minimap {

namespace {

// The overview sits inside an 8 px border of the panel.
constexpr int contentInset = 8;

const QColor frameColor(111, 131, 128, 170);
const QColor viewColor(245, 158, 11, 255);
const QColor viewFillColor(245, 158, 11, 38);

// Relative comparison to about one part in 10^12: 1000000 and 1000000.0000001 count as equal.
// Against 0 nothing but 0 matches, since the smaller magnitude is then 0.
bool fuzzyEqual(double u, double v)
{
    return std::abs(u - v) * 1e12 <= std::min(std::abs(u), std::abs(v));
}

} // namespace

GisMiniMap::GisMiniMap(QWidget* parent)
    : QWidget(parent)
{
    setMinimumSize(minimumSizeHint());
    setAttribute(Qt::WA_MouseTracking);
    setAutoFillBackground(false);
    // The placement follows the parent's size from the start.
    if (parent)
        parent->installEventFilter(this);
}

GisMiniMap::~GisMiniMap() = default;

QSize GisMiniMap::sizeHint() const
{
    return { 220, 150 };
}

QSize GisMiniMap::minimumSizeHint() const
{
    return { 140, 90 };
}

void GisMiniMap::setViewer(GisViewer* viewer)
{
    if (m_viewer && m_viewer == viewer)
        return;
    if (m_viewer)
        QObject::disconnect(m_viewer, nullptr, this, nullptr);
    // The picture belongs to the viewer that is leaving, so the cache is marked dirty here as
    // well.
    if (!viewer) {
        m_viewer = nullptr;
        invalidateOverviewCache();
        update();
        return;
    }
    m_viewer = viewer;
    // For changes that alter how the layers look: the cached image has to be rendered again. The
    // plain repaint below serves view changes, where usually only the rectangle moves.
    const auto redraw = [this] {
        invalidateOverviewCache();
        update();
    };
    const auto repaint = [this] { update(); };
    // Passing this as the context object ties each lambda to the panel, which is how the
    // disconnect above finds them when the viewer is replaced.
    QObject::connect(viewer, &GisViewer::layersChanged, this, redraw);
    QObject::connect(viewer, &GisViewer::visibleExtentChanged, this, repaint);
    QObject::connect(viewer, &GisViewer::viewChanged, this, repaint);
    QObject::connect(viewer, &GisViewer::layerVisibilityChanged, this, redraw);
    QObject::connect(viewer, &GisViewer::layerEditStateChanged, this, redraw);
    QObject::connect(viewer, &GisViewer::layerOrderChanged, this, redraw);
    // A new viewer may have the same extent as the last one; without the dirty flag,
    // ensureOverviewCache() would then keep the old viewer's picture.
    invalidateOverviewCache();
    update();
}

GisViewer* GisMiniMap::viewer() const
{
    return m_viewer.data();
}

QColor GisMiniMap::mapBackgroundColor() const
{
    return m_mapBackgroundColor;
}

void GisMiniMap::setMapBackgroundColor(const QColor& color)
{
    if (color == m_mapBackgroundColor)
        return;
    m_mapBackgroundColor = color;
    // The colour is painted into the cached image and is not among the values
    // ensureOverviewCache() compares, so the change has to be flagged here.
    invalidateOverviewCache();
    update();
}

GisMiniMapAnchor GisMiniMap::anchor() const
{
    return m_anchor;
}

void GisMiniMap::setAnchor(GisMiniMapAnchor anchor)
{
    if (anchor == m_anchor)
        return;
    m_anchor = anchor;
    updateAnchoredGeometry();
}

QMargins GisMiniMap::anchorMargins() const
{
    return m_anchorMargins;
}

void GisMiniMap::setAnchorMargins(const QMargins& margins)
{
    if (margins == m_anchorMargins)
        return;
    m_anchorMargins = margins;
    updateAnchoredGeometry();
}

void GisMiniMap::invalidateOverviewCache()
{
    m_overviewCacheDirty = true;
}

void GisMiniMap::updateAnchoredGeometry()
{
    QWidget* parent = parentWidget();
    // With no anchor the panel stays wherever it was last put.
    if (!parent || m_anchor == GisMiniMapAnchor::None)
        return;
    // This only moves the panel and never resizes it, so the call from resizeEvent() cannot set
    // off another resize.
    move(anchoredPosition(int(m_anchor), parent->size(), size(), m_anchorMargins, pos()));
}

bool GisMiniMap::sameExtent(const GisExtent& a, const GisExtent& b)
{
    // Two empty extents count as the same whatever their edges hold, and an empty one never
    // matches a filled one.
    if (a.isEmpty() || b.isEmpty())
        return a.isEmpty() && b.isEmpty();
    return fuzzyEqual(a.xMin(), b.xMin()) && fuzzyEqual(a.yMin(), b.yMin()) && fuzzyEqual(a.xMax(), b.xMax())
        && fuzzyEqual(a.yMax(), b.yMax());
}

GisMiniMap::GisExtent GisMiniMap::normalizedExtent(double x1, double y1, double x2, double y2)
{
    return GisExtent(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
}

GisMiniMap::GisExtent GisMiniMap::layerExtentInViewerCoordinates(int index) const
{
    if (!m_viewer)
        return {};
    const auto* layer = m_viewer->mapLayerAt(index);
    // A hidden layer yields an empty extent, so overviewExtent() covers the visible layers.
    if (!layer || !layer->visible())
        return {};
    return m_viewer->layerProjectedExtent(index);
}

GisMiniMap::GisExtent GisMiniMap::overviewExtent() const
{
    if (!m_viewer)
        return {};
    GisExtent extent;
    const int count = m_viewer->layerCount();
    for (int i = 0; i < count; ++i)
        extent = extent.expand(layerExtentInViewerCoordinates(i));
    // With no visible layer extent to show, the overview falls back to the current view.
    return extent.isEmpty() ? m_viewer->viewExtent() : extent;
}

GisMiniMap::GisExtent GisMiniMap::adjustedOverviewExtent(const QRectF& rect) const
{
    GisExtent e = overviewExtent();
    if (e.isEmpty() || !(rect.width() > 0.0) || !(rect.height() > 0.0))
        return e;
    // A single point or a straight line has a zero side, which would spoil the aspect ratio below.
    // An extent 40 wide and 0 high is inflated by 40 and 1.
    if (!(e.width() > 0.0) || !(e.height() > 0.0))
        e = e.inflate(std::max(e.width(), 1.0), std::max(e.height(), 1.0));
    const double aspect = rect.width() / rect.height();
    const double extentAspect = e.width() / e.height();
    const GisShapePoint c = e.center();
    // The extent is only ever widened or heightened about its centre, so no layer is cut off. For
    // a 200 × 100 panel, an extent of 100 × 100 grows to 200 × 100, and one of 400 × 100 grows to
    // 400 × 200.
    if (aspect > extentAspect) {
        const double half = e.height() * aspect / 2.0;
        return GisExtent(c.x() - half, e.yMin(), c.x() + half, e.yMax());
    }
    const double half = e.width() / aspect / 2.0;
    return GisExtent(e.xMin(), c.y() - half, e.xMax(), c.y() + half);
}

QPointF GisMiniMap::worldToMiniMap(
    const GisShapePoint& point, const GisExtent& extent, const QRectF& rect) const
{
    // World y runs up and pixel y runs down, hence the flip. With y from 0 to 100 and a rectangle
    // at y 8 with height 100, world 100 lands on 8 and world 0 on 108. The extent must have a
    // width and a height, as both are divisors.
    return { rect.x() + rect.width() * (point.x() - extent.xMin()) / extent.width(),
        rect.y() + rect.height() - (point.y() - extent.yMin()) / extent.height() * rect.height() };
}

GisMiniMap::GisShapePoint GisMiniMap::miniMapToWorld(
    const QPointF& position, const GisExtent& extent, const QRectF& rect) const
{
    // The exact inverse of worldToMiniMap(), provided both get the same extent and rectangle.
    return GisShapePoint(extent.xMin() + extent.width() * (position.x() - rect.x()) / rect.width(),
        extent.yMin() + extent.height() * (rect.y() + rect.height() - position.y()) / rect.height());
}

QRectF GisMiniMap::extentToRect(const GisExtent& shown, const GisExtent& extent, const QRectF& rect) const
{
    // The upper left pixel comes from the smallest x and the largest y, because of the flipped
    // axis.
    const QPointF topLeft = worldToMiniMap(GisShapePoint(shown.xMin(), shown.yMax()), extent, rect);
    const QPointF bottomRight = worldToMiniMap(GisShapePoint(shown.xMax(), shown.yMin()), extent, rect);
    return QRectF(topLeft, bottomRight).normalized();
}

void GisMiniMap::ensureOverviewCache(const QRectF& rect, const GisExtent& extent)
{
    if (!m_viewer || !(rect.width() > 0.0) || !(rect.height() > 0.0) || extent.isEmpty())
        return;
    const double dpr = devicePixelRatioF();
    const QSize size(std::max(1, int(std::ceil(rect.width()))), std::max(1, int(std::ceil(rect.height()))));
    // The image is reused only if nothing was flagged and the size, pixel ratio and extent all
    // still match. Comparing the extent also catches changes no signal flagged, such as a moving
    // view when the overview falls back to it.
    if (!m_overviewCacheDirty && !m_overviewCache.isNull() && m_cachedSize == size
        && fuzzyEqual(m_cachedDevicePixelRatio, dpr) && sameExtent(m_cachedExtent, extent))
        return;

    // The image is sized in device pixels to stay sharp on scaled screens: content of 203 × 133 at
    // a ratio of 1.5 gives 305 × 200, rounded up.
    QImage image(std::max(1, int(std::ceil(size.width() * dpr))),
        std::max(1, int(std::ceil(size.height() * dpr))), QImage::Format_ARGB32_Premultiplied);
    // Set before painting, so the painter below works in logical units and drawOverview() gets a
    // rectangle of the logical size.
    image.setDevicePixelRatio(dpr);
    image.fill(m_mapBackgroundColor);
    {
        // The inner block ends the painter before the image is moved into the cache; a paint
        // device must not go away under an active painter.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        m_viewer->drawOverview(painter, QRectF(0, 0, size.width(), size.height()), extent);
    }
    m_overviewCache = std::move(image);
    m_cachedExtent = extent;
    m_cachedSize = size;
    m_overviewCacheDirty = false;
    m_cachedDevicePixelRatio = dpr;
}

void GisMiniMap::recenterViewerAt(const QPointF& position)
{
    if (!m_viewer)
        return;
    // One pixel wider and higher than the painted content, edges inside.
    const QRectF hit(contentInset, contentInset, width() - 2 * contentInset, height() - 2 * contentInset);
    // Clicks on the border do nothing, and a drag that leaves the content stops moving the view
    // until it comes back.
    if (position.x() < hit.left() || position.x() > hit.left() + hit.width() || position.y() < hit.top()
        || position.y() > hit.top() + hit.height())
        return;
    const GisExtent overview = adjustedOverviewExtent(hit);
    const GisExtent view = m_viewer->viewExtent();
    if (overview.isEmpty() || view.isEmpty())
        return;
    const GisShapePoint c = miniMapToWorld(position, overview, hit);
    // The view keeps its size and only its centre moves: a 40 × 20 view centred on (100, 50) spans
    // x 80 to 120 and y 40 to 60.
    m_viewer->setViewExtent(normalizedExtent(c.x() - view.width() / 2.0, c.y() - view.height() / 2.0,
        c.x() + view.width() / 2.0, c.y() + view.height() / 2.0));
}

bool GisMiniMap::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        updateAnchoredGeometry();
    return QWidget::eventFilter(watched, event);
}

void GisMiniMap::mousePressEvent(QMouseEvent* event)
{
    // Presses never reach the viewer below, whatever the button.
    if (event->button() == Qt::LeftButton)
        recenterViewerAt(event->position());
}

void GisMiniMap::mouseMoveEvent(QMouseEvent* event)
{
    // During a move, button() is always Qt::NoButton; the held buttons are in buttons(). This
    // makes a drag recentre the view continuously.
    if (event->buttons().testFlag(Qt::LeftButton))
        recenterViewerAt(event->position());
}

void GisMiniMap::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // One less than the widget each way, so that the right and bottom border lines still fall
    // inside it.
    const QRectF frame(0, 0, width() - 1, height() - 1);
    painter.fillRect(frame, m_mapBackgroundColor);
    painter.setPen(QPen(frameColor, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(frame);
    if (!m_viewer)
        return;

    const QRectF content(
        contentInset, contentInset, width() - 2 * contentInset - 1, height() - 2 * contentInset - 1);
    const GisExtent overview = adjustedOverviewExtent(content);
    if (overview.isEmpty())
        return;
    // The view can reach beyond the overview, for instance when zoomed far out; the clip keeps its
    // rectangle off the border.
    painter.setClipRect(content, Qt::ReplaceClip);
    ensureOverviewCache(content, overview);
    if (!m_overviewCache.isNull())
        painter.drawImage(content, m_overviewCache);
    const GisExtent view = m_viewer->viewExtent();
    if (!view.isEmpty()) {
        QPen pen(viewColor, 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
        pen.setCosmetic(true);
        painter.setPen(pen);
        painter.setBrush(viewFillColor);
        // Drawn over the image and never into it, so panning the viewer moves the rectangle
        // without rendering the layers again.
        painter.drawRect(extentToRect(view, overview, content));
    }
    painter.setClipping(false);
}

void GisMiniMap::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    invalidateOverviewCache();
    // The position depends on the panel's own size as well as the parent's, for example when it is
    // anchored to the right or bottom.
    updateAnchoredGeometry();
}

} // namespace Quillmere::Viewer::Controls::Minimap
