#pragma once

#include "core/shapes/GisExtent.h"
#include "core/shapes/GisShapePoint.h"
#include "viewer/QuillmereViewerExport.h"
#include "viewer/controls/GisMiniMapAnchor.h"

#include <QColor>
#include <QImage>
#include <QMargins>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSize>
#include <QWidget>

namespace Quillmere::Viewer {
class GisViewer;
}

namespace Quillmere::Viewer::Controls::Minimap {

// An overview of a viewer's visible layers, placed in a corner of its
// parent, with the viewer's current view drawn over it as a rectangle.
// Pressing or dragging with the left button recentres the viewer there.
//
// The layers are drawn only into a cached image, redrawn when the layers,
// the background, the size, the pixel ratio or the overview extent change;
// a pan or zoom repaints just the view rectangle over it.
//
// A plain widget without signals; GUI thread only.
class QUILLMERE_VIEWER_EXPORT GisMiniMap : public QWidget
{
public:
    using GisExtent = Core::Shapes::GisExtent;
    using GisShapePoint = Core::Shapes::GisShapePoint;

    explicit GisMiniMap(QWidget* parent = nullptr);
    ~GisMiniMap() override;

    GisMiniMap(const GisMiniMap&) = delete;
    GisMiniMap& operator=(const GisMiniMap&) = delete;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    void setViewer(GisViewer* viewer);
    GisViewer* viewer() const;

    QColor mapBackgroundColor() const;
    void setMapBackgroundColor(const QColor& color);
    GisMiniMapAnchor anchor() const;
    // Any value is kept as given; one that names no corner keeps the
    // position.
    void setAnchor(GisMiniMapAnchor anchor);
    QMargins anchorMargins() const;
    void setAnchorMargins(const QMargins& margins);
    void invalidateOverviewCache();
    void updateAnchoredGeometry();

    // Equal when both are empty, or when every bound matches to about twelve
    // significant digits.
    static bool sameExtent(const GisExtent& a, const GisExtent& b);
    static GisExtent normalizedExtent(double x1, double y1, double x2, double y2);

    // World extents are in the viewer's view coordinates.
    GisExtent layerExtentInViewerCoordinates(int index) const;
    // The visible layers' extent, else the view's.
    GisExtent overviewExtent() const;
    // The overview extent widened about its centre to the rectangle's
    // aspect (a point or a line first given some size).
    GisExtent adjustedOverviewExtent(const QRectF& rect) const;
    QPointF worldToMiniMap(const GisShapePoint& point, const GisExtent& extent, const QRectF& rect) const;
    GisShapePoint miniMapToWorld(const QPointF& position, const GisExtent& extent, const QRectF& rect) const;
    QRectF extentToRect(const GisExtent& shown, const GisExtent& extent, const QRectF& rect) const;
    void ensureOverviewCache(const QRectF& rect, const GisExtent& extent);
    void recenterViewerAt(const QPointF& position);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<GisViewer> m_viewer;
    QImage m_overviewCache;
    GisExtent m_cachedExtent;
    QSize m_cachedSize { -1, -1 };
    double m_cachedDevicePixelRatio = 1.0;
    QColor m_mapBackgroundColor { 250, 251, 250, 238 };
    GisMiniMapAnchor m_anchor = GisMiniMapAnchor::None;
    QMargins m_anchorMargins { 16, 16, 16, 16 };
    bool m_overviewCacheDirty = true;
};

} // namespace Quillmere::Viewer::Controls::Minimap
